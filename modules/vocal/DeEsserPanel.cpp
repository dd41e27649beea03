/*
 * Builds the de-esser's editor: a spectrum display with a draggable frequency handle, and around
 * it the controls that are bound to parameters by ID. A timer in the display reads the two levels
 * that the audio thread publishes as atomics, smooths them into shownReduction and shownOver, and
 * repaints; the curtain, threshold meter and readout are drawn from those two values. Drawing and
 * dragging share one plot geometry, plotOf, so the handle follows the pointer. The spectra are
 * child components, so the grid is painted beneath them and the band, curtain and handle above
 * them. The compact flag is taken from the context at construction and selects one of two layouts.
 */
#include "modules/vocal/DeEsserPanel.h"
#include "core/FrequencyText.h"

#include "core/ZTProcessor.h"
#include "modules/vocal/DeltaToggle.h"
#include "ui/Palette.h"
#include "ui/SpacedText.h"
#include "ui/ZTLookAndFeel.h"
#include <algorithm>
#include <cmath>

namespace zt
{
std::unique_ptr<juce::Component> DeEsser::createPanel (ModuleUIContext& context)
{
    // The panel keeps references to this module in its meter callbacks and a pointer in its
    // display, so the module must outlive the component returned here.
    return std::make_unique<ui::HushenPanel> (*this, context);
}

PanelSize DeEsser::getPanelSize (bool compact) const
{
    // The layouts are cut for these sizes. At 860 x 400 the full layout has 170 px for the
    // display, history and meter above 202 px of controls; a smaller height shrinks the upper part
    // first.
    return compact ? PanelSize { 300, 230 } : PanelSize { 860, 400 };
}
} // namespace zt

namespace zt::ui
{
namespace
{
// The drag limits equal the range of the freq parameter. The plot itself spans 20 Hz to 20 kHz, so
// a press left of 2 kHz lands on 2 kHz.
constexpr float minDragHz = 2000.0f, maxDragHz = 16000.0f;
constexpr float meterTop = 24.0f;              // the threshold meter's top, below its caption
// A span of 45 dB that puts the threshold, 0 dB, two thirds of the way up. The resting level of
// -60 dB is clamped to the bottom.
constexpr float meterMinDb = -30.0f, meterMaxDb = 15.0f;
// Fixed at the largest value of the range parameter, so that a given curtain height means the same
// number of dB whatever range is set.
constexpr float fullCurtainDb = 24.0f;         // the reduction that fills the curtain to the bottom

const juce::Colour secondSpectrum { 0xffbfd6ffu };

juce::Font sansBold (float height)
{
    return juce::Font (height, juce::Font::bold);
}
} // namespace

//==============================================================================
HushenDisplay::HushenDisplay (DeEsser& m, const ModuleUIContext& context, bool isCompact)
    : module (&m), accent (context.accent), compact (isCompact)
{
    // Without a processor there are no FIFOs to read: both spectra stay null, which resized()
    // allows for, and the rest of the display still works.
    if (auto* processor = context.processor)
    {
        inputSpectrum = std::make_unique<Spectrum> (processor->inputFifo, processor->sampleRate, Palette::meter, true);
        outputSpectrum = std::make_unique<Spectrum> (processor->outputFifo, processor->sampleRate, secondSpectrum, false);
        for (auto* s : { inputSpectrum.get(), outputSpectrum.get() })
        {
            // The spectra cover the whole plot; if they took mouse clicks, the display would never
            // see the drag that moves the frequency.
            s->setInterceptsMouseClicks (false, false);
            addAndMakeVisible (*s);
        }
    }
    if (context.state != nullptr)
        freqParameter = context.state->getParameter (m.paramId ("freq"));
    startTimer (33);
}

HushenDisplay::~HushenDisplay()
{
    // Closing the editor in the middle of a drag brings no mouse-up, so an open gesture is ended
    // here; otherwise the host would go on treating the parameter as being held.
    stopTimer();
    endGesture();
}

// The single source of the plot rectangle, returned as margin, width and height. Full form: an 810
// x 110 display gives a margin of 8, a width of 810 - 16 - 34 = 760 and a height of 94. Neither
// dimension goes negative, however small the component.
HushenDisplay::Plot HushenDisplay::plotOf (int w, int h, bool compactForm) noexcept
{
    const float m = compactForm ? 3.0f : 8.0f;
    float pw = 0.0f;
    if (compactForm)
        pw = (float) std::max (0, w - 6);
    else
    {
        const int w0 = std::max (0, w - 16);
        pw = (float) (w0 - std::min (w0, 34)); // the right 34 px hold the threshold meter
    }
    return { m, pw, std::max (0.0f, (float) h - 2.0f * m) };
}

// Logarithmic axis over three decades, since 20 kHz / 20 Hz = 1000: 200 Hz lies at one third of
// the width and 2 kHz at two thirds. mouseDrag computes the inverse, so the two must change
// together. The frequency must be above zero.
float HushenDisplay::xOf (float hz) const noexcept
{
    const auto p = plotOf (getWidth(), getHeight(), compact);
    return p.margin + p.width * std::log (hz / 20.0f) / std::log (1000.0f);
}

// The edges of the shaded band. Single Vocal spreads a factor of 1.6 to each side, so 6500 Hz
// gives 4062.5 to 10400 Hz; from 12.5 kHz upwards the top edge is held at 20 kHz, the right end of
// the plot.
std::pair<float, float> HushenDisplay::bandHz() const noexcept
{
    const float f = module->freqParam.get (6500.0f);
    if (module->modeParam.get() > 0.5f) // Allround: everything above the frequency
        return { f, 20000.0f };
    return { f / 1.6f, std::min (f * 1.6f, 20000.0f) };
}

// Opacity runs from 0.1 at rest to 0.35 when the reduction reaches the set range; 3 dB of a 6 dB
// range gives 0.225. The range can be set to 0, so the divisor is kept at 1 or more.
float HushenDisplay::bandAlpha() const noexcept
{
    const float range = std::max (1.0f, module->rangeParam.get (6.0f));
    return 0.1f + 0.25f * std::clamp (shownReduction / range, 0.0f, 1.0f);
}

float HushenDisplay::curtainHeight() const noexcept
{
    const auto p = plotOf (getWidth(), getHeight(), compact);
    return std::max (0.0f, p.height * std::clamp (shownReduction / fullCurtainDb, 0.0f, 1.0f));
}

juce::String HushenDisplay::readout() const
{
    return formatFixed (-shownReduction, 1) + " dB";
}

// Listen takes precedence over Delta when both are on, and either replaces the mode name. The mid
// or side note is added in all three cases.
juce::String HushenDisplay::statusLine() const
{
    juce::String line;
    if (module->listenParam.get() > 0.5f)
        line = "LISTENING TO THE DETECTOR";
    else if (module->deltaParam.get() > 0.5f)
        line = "DELTA - HEARING WHAT IS REMOVED";
    else
        line = module->modeParam.get() > 0.5f ? "ALLROUND" : "SINGLE VOCAL";

    const int stereo = juce::roundToInt (module->stereoParam.get());
    if (stereo == 1)
        line << "  |  MID ONLY";
    else if (stereo == 2)
        line << "  |  SIDE ONLY";
    return line;
}

void HushenDisplay::resized()
{
    const auto p = plotOf (getWidth(), getHeight(), compact);
    const auto area = juce::Rectangle<float> (p.margin, p.margin, p.width, p.height).toNearestInt();
    for (auto* s : { inputSpectrum.get(), outputSpectrum.get() })
        if (s != nullptr)
            s->setBounds (area);
}

// Both values jump up at once and fall gradually, so that short peaks stay visible. Each tick
// closes 25 % of the gap for the reduction (12 dB falling to 0 shows 9, then 6.75) and 15 % for
// the level. Relaxed loads suffice because each value is shown on its own and guards no other
// data.
void HushenDisplay::timerCallback()
{
    const float r = module->meter.load (std::memory_order_relaxed);
    shownReduction = r > shownReduction ? r : shownReduction + (r - shownReduction) * 0.25f;
    const float o = module->overThreshold.load (std::memory_order_relaxed);
    shownOver = o > shownOver ? o : shownOver + (o - shownOver) * 0.15f;
    repaint();
}

// Runs before the children are painted, so the grid and its labels lie under the spectra. What
// must stay on top of them belongs in paintOverChildren.
void HushenDisplay::paint (juce::Graphics& g)
{
    g.setColour (Palette::background);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 8.0f);

    const auto p = plotOf (getWidth(), getHeight(), compact);
    constexpr float gridHz[] = { 100.0f, 1000.0f, 2000.0f, 5000.0f, 10000.0f };
    if (p.height > 0.0f)
    {
        g.setColour (Palette::outline.withAlpha ((juce::uint8) 153));
        // Truncating x to a whole pixel keeps the one-pixel line sharp instead of smearing it over
        // two columns.
        for (float hz : gridHz)
            g.fillRect ((float) (int) xOf (hz), p.margin, 1.0f, p.height);
    }
    if (compact)
        return;

    g.setColour (Palette::textDim);
    g.setFont (monoFont (9.0f));
    for (float hz : gridHz)
    {
        const auto label = hz >= 1000.0f ? juce::String (juce::roundToInt (hz / 1000.0f)) + "k" : juce::String ((int) hz);
        g.drawText (label, juce::Rectangle<float> (xOf (hz) + 3.0f, p.margin + p.height - 13.0f, 30.0f, 12.0f),
                    juce::Justification::centredLeft, true);
    }
}

void HushenDisplay::paintThresholdMeter (juce::Graphics& g) const
{
    const float w0 = (float) std::max (0, getWidth() - 16), h0 = (float) std::max (0, getHeight() - 16);
    // The meter takes 22 of the 34 px that plotOf reserves on the right, which leaves a 12 px gap
    // to the plot. Both figures must be changed together.
    const float sw = std::min (w0, 22.0f), sx = 8.0f + w0 - sw;
    const float sh = std::max (0.0f, std::max (0.0f, h0 - 16.0f) - 4.0f), bottom = meterTop + sh;
    // Larger levels give smaller y. With a track 74 px high, 0 dB sits 49.3 px above the bottom
    // and +6 dB 59.2 px.
    const auto yOf = [&] (float db)
    { return bottom - sh * (std::clamp (db, meterMinDb, meterMaxDb) - meterMinDb) / (meterMaxDb - meterMinDb); };
    const float y0 = yOf (0.0f), yOver = yOf (shownOver);
    const float barX = sx + 3.0f, barW = std::max (0.0f, sw - 6.0f);

    g.setColour (Palette::surface);
    g.fillRoundedRectangle (sx, meterTop, sw, sh, 3.0f);
    g.setColour (Palette::raised.brighter (0.4f));
    // The neutral bar stops at the threshold line even when the level is above it; the part beyond
    // is drawn separately in the accent colour. Taking the larger y picks the lower of the two
    // points.
    const float levelTop = std::max (y0, yOver);
    g.fillRect (barX, levelTop, barW, bottom - levelTop);
    if (shownOver > 0.0f)
    {
        g.setColour (accent);
        g.fillRect (barX, yOver, barW, y0 - yOver);
    }
    g.setColour (Palette::text);
    g.fillRect (sx - 2.0f, y0 - 0.75f, sw + 4.0f, 1.5f);

    g.setColour (Palette::textDim);
    g.setFont (sansBold (8.5f));
    g.drawText ("THR", juce::Rectangle<float> (sx, 8.0f, sw, std::min (h0, 14.0f)), juce::Justification::centred, true);
}

void HushenDisplay::paintOverChildren (juce::Graphics& g)
{
    if (! compact)
        paintThresholdMeter (g);

    const auto p = plotOf (getWidth(), getHeight(), compact);
    const float m = p.margin;
    const auto [lo, hi] = bandHz();
    const float xLo = xOf (lo), xHi = xOf (hi);
    g.setColour (accent.withAlpha (bandAlpha()));
    g.fillRect (xLo, m, xHi - xLo, p.height);
    g.setColour (accent.withAlpha ((juce::uint8) 140));
    // The curtain hangs from the top of the plot over the same columns as the band, so it deepens
    // the tint as the reduction grows: 6 dB covers a quarter of the height.
    g.fillRect (xLo, m, xHi - xLo, curtainHeight());

    const float f = module->freqParam.get (6500.0f);
    const float x = xOf (f);
    g.setColour (accent);
    if (p.height > 0.0f)
        g.fillRect ((float) (int) x, m, 1.0f, p.height);
    g.fillEllipse (x - 6.0f, m + 14.0f - 6.0f, 12.0f, 12.0f);
    g.setColour (Palette::background);
    g.drawEllipse (x - 5.0f, m + 14.0f - 5.0f, 10.0f, 10.0f, 1.5f);

    if (compact)
        return;

    g.setColour (Palette::text);
    g.setFont (sansBold (11.0f));
    g.drawText (formatFixed (f / 1000.0f, 1) + " kHz", juce::Rectangle<float> (x + 10.0f, m + 6.0f, 80.0f, 16.0f),
                juce::Justification::centredLeft, true);

    g.setColour (Palette::textDim);
    g.setFont (sansBold (10.0f));
    g.drawText (statusLine(),
                juce::Rectangle<float> (m + 8.0f, m + 6.0f, std::max (0.0f, p.width - 16.0f), std::max (0.0f, p.height - 12.0f)),
                juce::Justification::topLeft, true);

    g.setColour (accent);
    g.setFont (monoFont (12.0f));
    g.drawText (readout(),
                juce::Rectangle<float> (m + 10.0f, m + 6.0f, std::max (0.0f, p.width - 20.0f), std::max (0.0f, p.height - 12.0f)),
                juce::Justification::topRight, true);
}

// Safe to call at any time: the flag ensures that each beginChangeGesture is matched by exactly
// one end. It is set only after freqParameter has been found non-null, so no further check is
// needed. Clearing it first keeps a nested call from ending the gesture twice.
void HushenDisplay::endGesture()
{
    if (gestureOpen)
    {
        gestureOpen = false;
        freqParameter->endChangeGesture();
    }
}

// A display hidden during a drag may not receive the mouse-up, so the gesture is closed here too.
void HushenDisplay::visibilityChanged()
{
    if (! isVisible())
        endGesture();
}

void HushenDisplay::mouseDown (const juce::MouseEvent& e)
{
    if (freqParameter == nullptr)
        return;
    // A second press, for example with another button, can arrive while a gesture is still open;
    // ending that one first keeps begin and end paired.
    endGesture();
    freqParameter->beginChangeGesture();
    gestureOpen = true;
    // A plain click also moves the frequency, because the press is handled as the first drag
    // position.
    mouseDrag (e);
}

void HushenDisplay::mouseDrag (const juce::MouseEvent& e)
{
    if (freqParameter == nullptr)
        return;
    // An empty plot (a very small display) must not divide by zero: at width 0 every press maps
    // to the left edge.
    const auto p = plotOf (getWidth(), getHeight(), compact);
    const float t = std::clamp ((e.position.x - p.margin) / std::max (p.width, 1.0f), 0.0f, 1.0f);
    // Inverse of xOf: t = 0 is 20 Hz, t = 2/3 is 2 kHz and t = 1 is 20 kHz, before the clamp. Only
    // the horizontal position counts.
    const float f = std::clamp (20.0f * std::pow (1000.0f, t), minDragHz, maxDragHz);
    const auto& range = freqParameter->getNormalisableRange();
    // The frequency is snapped to the parameter's step first, then normalised, because the host
    // expects a value from 0 to 1.
    freqParameter->setValueNotifyingHost (freqParameter->convertTo0to1 (range.snapToLegalValue (f)));
}

void HushenDisplay::mouseUp (const juce::MouseEvent&)
{
    endGesture();
}

//==============================================================================
HushenPanel::HushenPanel (DeEsser& module, ModuleUIContext& context) : compact (context.compact)
{
    // The context must carry a state here, since the controls are built on it; only the display
    // checks for its absence.
    auto& state = *context.state;
    const auto accent = context.accent;
    const auto id = [&module] (const char* shortId) { return module.paramId (shortId); };

    display = std::make_unique<HushenDisplay> (module, context, compact);
    freqKnob = std::make_unique<Knob> (state, id ("freq"), "Frequency", false, accent, compact);
    threshKnob = std::make_unique<Knob> (state, id ("thresh"), "Threshold", false, accent, compact);
    rangeKnob = std::make_unique<Knob> (state, id ("range"), "Range", false, accent, compact);
    if (module.maxLookaheadMs > 0.0f) // the module declares a lookahead only then
        lookKnob = std::make_unique<Knob> (state, id ("look"), "Lookahead", false, accent, true);
    modeChoice = std::make_unique<ChoiceBar> (state, id ("mode"), accent);
    bandChoice = std::make_unique<ChoiceBar> (state, id ("band"), accent);
    listenToggle = std::make_unique<Toggle> (state, id ("listen"), "Listen", accent);
    linkToggle = std::make_unique<Toggle> (state, id ("link"), "Link", accent);
    deltaToggle = makeDeltaToggle (state, id ("delta"), accent);
    extscToggle = std::make_unique<Toggle> (state, id ("extsc"), "Ext. Trigger", accent);
    stereoChoice = std::make_unique<ChoiceBar> (state, id ("stereo"), accent);
    // Captures the module by reference and is given to both the bar meter and the history, which
    // therefore show the same unsmoothed block value rather than the display's decaying one.
    const auto reduction = [&module] { return module.meter.load (std::memory_order_relaxed); };
    grMeter = std::make_unique<BarMeter> (reduction, accent, true);
    grHistory = std::make_unique<GRHistory> (reduction, accent);

    // The casts give the list a single element type. lookKnob is null for a module without
    // lookahead, hence the check.
    for (juce::Component* c : { (juce::Component*) display.get(), (juce::Component*) freqKnob.get(),
                                (juce::Component*) threshKnob.get(), (juce::Component*) rangeKnob.get(),
                                (juce::Component*) modeChoice.get(), (juce::Component*) bandChoice.get(),
                                (juce::Component*) listenToggle.get(), (juce::Component*) linkToggle.get(),
                                (juce::Component*) grMeter.get(), (juce::Component*) grHistory.get(),
                                (juce::Component*) deltaToggle.get(), (juce::Component*) extscToggle.get(),
                                (juce::Component*) stereoChoice.get(), (juce::Component*) lookKnob.get() })
        if (c != nullptr)
            addAndMakeVisible (*c);
}

HushenPanel::~HushenPanel() = default;

void HushenPanel::paint (juce::Graphics& g)
{
    if (compact)
        return;
    // Captions are placed from the controls' current bounds, 14 px above each. layoutFull leaves
    // gaps of 14 and 18 px for them, so narrowing those would make text and controls overlap.
    for (auto [control, caption] : { std::pair { (juce::Component*) modeChoice.get(), "DETECTION" },
                                     std::pair { (juce::Component*) bandChoice.get(), "PROCESSING" } })
        dynui::drawSpacedText (g,
                               juce::Rectangle<float> ((float) control->getX(), (float) control->getY() - 14.0f,
                                                       (float) control->getWidth(), 11.0f),
                               caption, Palette::textDim, 8.5f, juce::Justification::centredLeft);
}

void HushenPanel::resized()
{
    if (compact)
        layoutCompact();
    else
        layoutFull();
}

void HushenPanel::layoutFull()
{
    const int cw = std::max (0, getWidth() - 28), ch = std::max (0, getHeight() - 16);
    // 214 is the 202 px control area plus the 12 px gap above it. At a height of 400, ch is 384
    // and tt is 170: the display takes 110, a gap 6 and the history 54.
    const int tt = std::max (0, ch - 214);

    grMeter->setBounds (14 + std::max (0, cw - 14), 12, std::min (cw, 14), std::max (0, tt - 8));
    grHistory->setBounds (14, 8 + std::max (0, tt - 54), std::max (0, cw - 22), std::min (tt, 54));
    display->setBounds (14, 8, std::max (0, cw - 22), std::max (0, tt - 60));

    const int yb = 8 + tt + 12, hb = 202;
    const int columnWidth = std::min (cw, 280);
    // The column is consumed from the top, so the order of the calls below is the order on screen.
    // Its rows and gaps add up to 198 of the 202 px.
    auto column = juce::Rectangle<int> (14 + cw - columnWidth, yb, columnWidth, hb);
    const auto pair = [] (juce::Rectangle<int> row, juce::Component& left, juce::Component& right)
    {
        left.setBounds (row.removeFromLeft (136));
        row.removeFromLeft (8);
        right.setBounds (row.removeFromLeft (136));
    };
    column.removeFromTop (14);
    modeChoice->setBounds (column.removeFromTop (30));
    column.removeFromTop (18);
    bandChoice->setBounds (column.removeFromTop (30));
    column.removeFromTop (8);
    stereoChoice->setBounds (column.removeFromTop (28));
    column.removeFromTop (8);
    pair (column.removeFromTop (28), *listenToggle, *deltaToggle);
    column.removeFromTop (6);
    pair (column.removeFromTop (28), *linkToggle, *extscToggle);

    // The knobs share what the 280 px column and a 16 px gap leave. At a width of 860 that is 536
    // px: four slots of 134 px, or three of 178 px without lookahead, each with a knob of at most
    // 120 px centred in it.
    const int knobsWidth = std::max (0, cw - 280 - 16);
    const int slots = lookKnob != nullptr ? 4 : 3;
    const int slot = knobsWidth / slots;
    const int knobWidth = std::min (slot, 120);
    int i = 0;
    for (auto* knob : { freqKnob.get(), threshKnob.get(), rangeKnob.get(), lookKnob.get() })
        if (knob != nullptr)
            knob->setBounds (14 + slot * i++ + (slot - knobWidth) / 2, yb, knobWidth, hb);
}

void HushenPanel::layoutCompact()
{
    // The compact form has room for the display, mode, Listen and three knobs. The other controls
    // exist all the same and are hidden, as they would otherwise stay visible without a place in
    // the layout.
    for (juce::Component* c : { (juce::Component*) bandChoice.get(), (juce::Component*) linkToggle.get(),
                                (juce::Component*) grMeter.get(), (juce::Component*) grHistory.get(),
                                (juce::Component*) lookKnob.get(), (juce::Component*) deltaToggle.get(),
                                (juce::Component*) extscToggle.get(), (juce::Component*) stereoChoice.get() })
        if (c != nullptr)
            c->setVisible (false);

    auto inner = juce::Rectangle<int> (4, 2, std::max (0, getWidth() - 8), std::max (0, getHeight() - 4));
    const int iw = inner.getWidth(), ih = inner.getHeight();
    // Each step cuts its piece from what is left of inner, so the order matters. At 300 x 230,
    // inner is 292 x 226: the display gets 90 px, the row 22 and the knobs the remaining 111.
    display->setBounds (inner.removeFromTop (ih * 40 / 100));
    inner.removeFromTop (3);
    auto row = inner.removeFromTop (22);
    modeChoice->setBounds (row.removeFromLeft (iw * 60 / 100));
    row.removeFromLeft (4);
    listenToggle->setBounds (row);

    freqKnob->setBounds (inner.removeFromLeft (iw / 3));
    threshKnob->setBounds (inner.removeFromLeft (iw / 3));
    // Takes the remainder, so the rounding of iw / 3 leaves no gap: 292 px split into 97, 97 and
    // 98.
    rangeKnob->setBounds (inner);
}
} // namespace zt::ui
