/*
 * Builds the amp's editor panel and draws its two custom parts, the response curve and the strip
 * that loads a user impulse response. Both parts hold a reference to the AmpCab and poll it from
 * timers, so the processor never calls into the interface. The curve redoes the filter designs
 * from the current parameter values through AmpCab's static functions and takes the IR response
 * and preamp peak from atomics. The strip hands a chosen file to AmpCab::storeUserIr and reads the
 * stored name back from the parameter state.
 */
#include "modules/eq_dynamics/AmpPanel.h"
#include "core/FrequencyText.h"
#include "ui/Palette.h"
#include "ui/Widgets.h"
#include <cmath>

namespace zt
{
// Defined here rather than beside the audio code, so that the processor's own source need not
// include the panel's types.
std::unique_ptr<juce::Component> AmpCab::createPanel (ModuleUIContext& context)
{
    return std::make_unique<ui::AmpPanel> (*this, context);
}
} // namespace zt

namespace zt::ui
{
AmpPanel::AmpPanel (AmpCab& amp, const ModuleUIContext& c) : StackPanel (amp, c)
{
    // The timer is started from here, not in the constructor of AmpCurve, so a curve created
    // elsewhere stays still until its owner starts it.
    if (! context.compact)
    {
        auto curve = std::make_unique<AmpCurve> (amp);
        curve->startTimer (66);
        addComponentRow (std::move (curve), 0.42f);
    }
    addChoiceRow ("amp");
    addKnobRow ({ { "gain", "Gain" }, { "bass", "Bass" }, { "mid", "Mid" }, { "treble", "Treble" } }, 1.0f);
    addChoiceRow ("cab");
    // The loader needs the parameter state by reference, so without a state the strip is left out.
    if (! context.compact && context.state != nullptr)
    {
        auto loader = std::make_unique<IrLoader> (amp, *context.state, context.accent);
        loader->startTimer (250);
        addComponentRow (std::move (loader), 0.14f);
    }
    addKnobRow ({ { "mic", "Mic" }, { "level", "Level" } }, 0.8f);

    // The row is added even when there is no state to attach the toggle to; it then keeps its
    // height but holds no item.
    Row row;
    row.kind = 1;
    row.height = 24;
    if (context.state != nullptr)
        row.items.push_back (adopt (std::make_unique<Toggle> (*context.state, amp.paramId ("autolevel"), "Auto Level",
                                                              context.accent)));
    rows.push_back (std::move (row));
}

//==============================================================================
AmpCurve::AmpCurve (AmpCab& m) : module (m) {}

// Stopping the timer first keeps a last callback from reaching a component that is being taken
// apart.
AmpCurve::~AmpCurve() { stopTimer(); }

// A user IR counts as soon as it has taps; the choice alone is not enough. For the other choices
// the return value of cabinetDesigns tells whether a built-in cabinet is in use. The designs
// themselves are thrown away, so the fixed rate has no effect on the text.
juce::String AmpCurve::caption() const
{
    const int cab = (int) std::lround (module.cab.get());
    if (cab == AmpCab::userIrCab)
        return module.activeIrLength() > 0 ? "TONE STACK + YOUR CABINET IR" : "TONE STACK (load an IR)";
    FilterDesign unused[5];
    return AmpCab::cabinetDesigns (cab, module.mic.get(), 48000.0, unused) ? "TONE STACK + CABINET" : "TONE STACK";
}

// The readout stops at -60 dB, so the meter's starting value of -120 shows as "PREAMP -60.0 dB".
juce::String AmpCurve::preampText (float peakDb)
{
    return "PREAMP " + formatFixed (std::max (peakDb, -60.0f), 1) + " dB";
}

void AmpCurve::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const auto bounds = getLocalBounds().toFloat();
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff101216u), 0.0f, 0.0f, juce::Colour (0xff060708u), 0.0f,
                                             (float) h, false));
    g.fillRoundedRectangle (bounds, 6.0f);
    g.setColour (juce::Colour (0xff000000u));
    g.drawRoundedRectangle (bounds, 6.0f, 1.5f);
    g.setColour (juce::Colour (0x0dffffffu));
    g.drawRoundedRectangle (bounds.getX() + 1.5f, bounds.getY() + 1.5f, std::max (0.0f, bounds.getWidth() - 3.0f),
                            std::max (0.0f, bounds.getHeight() - 3.0f), 5.0f, 1.0f);

    // The plot is inset by 8 pixels on the left and right. Clamping at zero keeps the sizes usable
    // before the component has been laid out.
    const int PW = std::max (0, w - 16), PH = std::max (0, h - 12);
    const double sr = module.getSampleRate();

    const int model = (int) std::lround (module.amp.get());
    const int cab = (int) std::lround (module.cab.get());
    FilterDesign tone[3], cabinet[5];
    AmpCab::toneStackDesigns (model, module.bass.get(), module.mid.get(), module.treble.get(), sr, tone);
    const bool cabinetCounts = AmpCab::cabinetDesigns (cab, module.mic.get(), sr, cabinet);
    const bool irCounts = cab == AmpCab::userIrCab && module.activeIrLength() > 0;

    // The width covers 40 Hz to 20 kHz, a ratio of 500, on a logarithmic scale. 1 kHz lies at
    // log(25) / log(500), about 0.52 of the width. Grid and curve must use the same mapping.
    const double span = std::log (500.0);
    g.setColour (juce::Colour (0x12ffffffu));
    if (PH > 0)
        for (double f : { 100.0, 1000.0, 10000.0 })
            g.fillRect ((int) (std::log (f / 40.0) / span * PW + 8), 6, 1, PH);
    // The height covers 48 dB, from +18 at y = 20 down to -30. In a component 192 pixels high, PH
    // is 180 and the 0 dB line falls at 162 * 18 / 48 + 20 = 80.75, drawn at 80.
    if (PW > 0)
        for (int db : { 12, 0, -12, -24 })
            g.fillRect (8, (int) ((PH - 18) * (18 - db) / 48.0 + 20), PW, 1);

    juce::Path curve;
    // This must stay the frequency grid on which irCurveDb is stored, because the IR level is
    // looked up by index p and not by frequency. At 48 kHz the top is 20 kHz; at 32 kHz it is
    // 15680 Hz and the curve ends short of the right edge.
    const double top = std::min (0.49 * sr, 20000.0);
    for (int p = 0; p < AmpCab::curvePoints; ++p)
    {
        const double f = 40.0 * std::pow (top / 40.0, p / 120.0);
        const double at = std::min (f, 0.4999 * sr);
        // The stages run in series, so their levels in dB add up. At most one of the cabinet and
        // the IR contributes.
        double level = 0.0;
        for (const auto& d : tone)
            level += d.magnitudeDb (at, sr);
        if (cabinetCounts)
            for (const auto& d : cabinet)
                level += d.magnitudeDb (at, sr);
        if (irCounts)
            level += module.irCurveDb[(size_t) p].load (std::memory_order_relaxed);
        const auto x = (float) (std::log (f / 40.0) / span * PW + 8.0);
        const auto y = (float) ((PH - 18) * (18.0 - std::clamp (level, -30.0, 18.0)) / 48.0 + 20.0);
        if (p == 0)
            curve.startNewSubPath (x, y);
        else
            curve.lineTo (x, y);
    }
    if (! curve.isEmpty())
    {
        // A wide translucent stroke under a thin bright one gives the line its glow.
        g.setColour (juce::Colour (0x4c3d6bffu));
        g.strokePath (curve, juce::PathStrokeType (5.0f));
        g.setColour (juce::Colour (0xffbfd6ffu));
        g.strokePath (curve, juce::PathStrokeType (1.6f));
    }

    const juce::Rectangle<int> textArea (10, 8, std::max (0, PW - 4), std::max (0, PH - 4));
    const float textHeight = PH > 80 ? 11.0f : 9.0f;
    g.setColour (Palette::textDim);
    g.setFont (juce::Font (textHeight, juce::Font::bold));
    g.drawText (caption(), textArea, juce::Justification::topLeft, true);

    const float peak = module.preampPeakDb.load (std::memory_order_relaxed);
    g.setColour (peak > 0.0f ? juce::Colour (0xff3fd0ffu) : Palette::textDim);
    g.setFont (monoFont (textHeight));
    g.drawText (preampText (peak), textArea, juce::Justification::topRight, true);
}

//==============================================================================
IrLoader::IrLoader (AmpCab& m, juce::AudioProcessorValueTreeState& s, juce::Colour a) : module (m), state (s), accent (a)
{
    button.setButtonText ("Load cabinet IR...");
    button.setColour (juce::TextButton::buttonColourId, Palette::surface);
    button.setColour (juce::TextButton::textColourOffId, Palette::text);
    button.onClick = [this] { choose(); };
    addAndMakeVisible (button);
}

// An open file dialog can outlive this strip. Its callback holds a SafePointer, which turns null
// once the component is gone.
IrLoader::~IrLoader()
{
    stopTimer();
    chooser.reset();
}

void IrLoader::resized()
{
    const int AW = std::max (0, getWidth() - 8);
    button.setBounds (4, 2, std::min (AW / 2, 170), std::max (0, getHeight() - 4));
}

// Repeats the button width from resized, so the two must change together. At a width of 308 the
// button takes 150 pixels and the text starts at 162 and is 142 wide. The outer minimum keeps the
// text width from going negative in a very narrow strip.
juce::Rectangle<int> IrLoader::textArea() const
{
    const int AW = std::max (0, getWidth() - 8);
    const int skip = std::min (AW, std::min (AW / 2, 170) + 8);
    return { skip + 4, 2, AW - skip, std::max (0, getHeight() - 4) };
}

juce::String IrLoader::nameText() const
{
    const auto name = module.parameterState != nullptr
                          ? module.parameterState->state.getProperty (module.userIrNameProperty).toString()
                          : juce::String();
    if (name.isEmpty())
        return "No IR loaded";
    // A name can be present in the state while no IR is active; the suffix tells the user that the
    // cabinet is not being heard.
    return module.activeIrLength() > 0 ? name : name + " (not loaded)";
}

void IrLoader::paint (juce::Graphics& g)
{
    const bool named = module.parameterState != nullptr
                       && module.parameterState->state.getProperty (module.userIrNameProperty).toString().isNotEmpty();
    if (named)
    {
        // Moves each colour channel two sevenths of the way to white, so that a dark accent stays
        // readable: 45 becomes 255 - 210 * 5 / 7 = 105, and 255 stays 255.
        const auto lift = [] (juce::uint8 c) { return (juce::uint8) (255 - (255 - c) * 5 / 7); };
        g.setColour (juce::Colour (lift (accent.getRed()), lift (accent.getGreen()), lift (accent.getBlue()),
                                   accent.getAlpha()));
        g.setFont (juce::Font (12.0f, juce::Font::bold));
        g.drawText (nameText(), textArea(), juce::Justification::centredLeft, true);
    }
    else
    {
        g.setColour (Palette::textDim);
        g.setFont (juce::Font (12.0f));
        g.drawText (nameText(), textArea(), juce::Justification::centredLeft, true);
    }
}

void IrLoader::choose()
{
    // The chooser is a member because launchAsync returns at once and the object has to live until
    // the dialog closes.
    chooser = std::make_unique<juce::FileChooser> ("Choose a cabinet impulse response", juce::File(), "*.wav;*.aif;*.aiff",
                                                   true);
    juce::Component::SafePointer<IrLoader> safe (this);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [safe] (const juce::FileChooser& fc)
                          {
                              if (safe != nullptr)
                                  safe->store (fc.getResult());
                          });
}

void IrLoader::store (const juce::File& file)
{
    // A cancelled dialog yields an empty file, for which storeUserIr returns no message, so
    // nothing pops up. The repaint shows a new name without waiting for the next timer tick.
    const auto message = module.storeUserIr (file);
    if (message.isNotEmpty())
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Cabinet IR", message);
    repaint();
}
} // namespace zt::ui
