/*
 * Builds the compressor's editor in a full and a compact layout. The controls are bound to the
 * plug-in state through the module's parameter ids, while the meters and the text readout take
 * values the audio side publishes in atomics. A timer polls the Free switch and swaps the stepped
 * attack and release knobs for the continuous pair, which share their bounds. Both layouts give
 * out space piece by piece, so a small window shrinks components and never yields a negative size.
 */
#include "modules/mastering_bus/BusCompPanel.h"
#include "core/FrequencyText.h"

#include "core/ZTProcessor.h"
#include "ui/MeterSources.h"
#include "ui/Palette.h"
#include "ui/SpacedText.h"
#include "ui/ZTLookAndFeel.h"
#include <algorithm>

namespace zt
{
std::unique_ptr<juce::Component> BusComp::createPanel (ModuleUIContext& context)
{
    // BusPanel dereferences the state in its constructor, so this check must come first. The panel
    // keeps a reference to this module, which therefore has to outlive it.
    if (context.state == nullptr)
        return Module::createPanel (context);
    return std::make_unique<ui::BusPanel> (*this, context);
}

PanelSize BusComp::getPanelSize (bool compact) const
{
    return compact ? PanelSize { 300, 230 } : PanelSize { 860, 380 };
}
} // namespace zt

namespace zt::ui
{
//==============================================================================
BusReadout::BusReadout (const BusComp* m, const ZTProcessor* p) : module (m), processor (p)
{
    setInterceptsMouseClicks (false, false);
    startTimer (125);
}

BusReadout::~BusReadout()
{
    stopTimer();
}

juce::String BusReadout::loudnessText() const
{
    // Without a processor the value is -120, which falls under the -69 limit and shows as "--". A
    // relaxed load is enough, since the number stands alone and orders no other data.
    const float lufs = processor != nullptr ? processor->outputLoudness.shortTerm.load (std::memory_order_relaxed) : -120.0f;
    return (lufs <= -69.0f ? juce::String ("--") : formatFixed (lufs, 1)) + " LUFS";
}

juce::String BusReadout::crestText() const
{
    const float value = module != nullptr ? module->crest.load (std::memory_order_relaxed) : 0.0f;
    return "CREST " + formatFixed (value, 1) + " dB";
}

void BusReadout::paint (juce::Graphics& g)
{
    g.setColour (Palette::background.withAlpha ((juce::uint8) 217));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);

    g.setFont (monoFont (11.0f));
    g.setColour (juce::Colour (0xffbfd6ffu));
    // Two equal halves inside 8 pixel margins: a width of 174 gives 79 each, the second starting
    // at 87. An odd width leaves one pixel spare.
    const int half = std::max (0, getWidth() - 16) / 2, h = std::max (0, getHeight() - 4);
    g.drawText (loudnessText(), 8, 2, half, h, juce::Justification::centredLeft, true);
    g.drawText (crestText(), 8 + half, 2, half, h, juce::Justification::centredRight, true);
}

//==============================================================================
BusPanel::BusPanel (BusComp& m, const ModuleUIContext& context)
    : module (m), compact (context.compact), heritage (context.heritage)
{
    auto& state = *context.state;
    const auto accent = context.accent;
    auto knob = [&] (const char* shortId, const char* text, bool small)
    { return std::make_unique<Knob> (state, module.paramId (shortId), text, heritage, accent, small); };

    // Threshold and makeup are large in the full layout; the other knobs are small in both.
    thresholdKnob = knob ("thresh", "Threshold", compact);
    ratioKnob = knob ("ratio", "Ratio", true);
    attackKnob = knob ("attack", "Attack", true);
    releaseKnob = knob ("release", "Release", true);
    makeupKnob = knob ("makeup", "Makeup", compact);
    sidechainKnob = knob ("schpf", "SC HPF", true);
    consoleKnob = knob ("console", "Console", true);
    // Without a mix parameter the pointer stays null, and the layouts count one knob fewer.
    if (module.hasMix)
        mixKnob = knob ("mix", "Mix", true);
    freeAttackKnob = knob ("attms", "Attack", true);
    freeReleaseKnob = knob ("relms", "Release", true);
    extScToggle = std::make_unique<Toggle> (state, module.paramId ("extsc"), "Ext SC", accent);
    freeToggle = std::make_unique<Toggle> (state, module.paramId ("free"), "Free", accent);
    detectBar = std::make_unique<ChoiceBar> (state, module.paramId ("detect"), accent);
    // Read by the timer rather than by a click handler, so the knobs also follow changes from
    // automation or a preset.
    freeValue = state.getRawParameterValue (module.paramId ("free"));

    readout = std::make_unique<BusReadout> (&module, context.processor);
    needle = std::make_unique<NeedleMeter> (meterSource (module.meter), true, "GAIN REDUCTION");
    history = std::make_unique<GRHistory> (meterSource (module.meter), accent);

    for (juce::Component* c : { (juce::Component*) thresholdKnob.get(), (juce::Component*) ratioKnob.get(),
                                 (juce::Component*) attackKnob.get(), (juce::Component*) releaseKnob.get(),
                                 (juce::Component*) makeupKnob.get(), (juce::Component*) sidechainKnob.get(),
                                 (juce::Component*) consoleKnob.get(), (juce::Component*) extScToggle.get(),
                                 (juce::Component*) needle.get(), (juce::Component*) history.get(),
                                 (juce::Component*) freeToggle.get(), (juce::Component*) detectBar.get() })
        addAndMakeVisible (c);
    // Added hidden: the stepped pair shows first, and the timer swaps them within about 100 ms if
    // Free is on.
    addChildComponent (*freeAttackKnob);
    addChildComponent (*freeReleaseKnob);
    if (! compact)
        addAndMakeVisible (*readout);
    if (mixKnob != nullptr)
        addAndMakeVisible (*mixKnob);

    startTimer (100);
}

BusPanel::~BusPanel()
{
    stopTimer();
}

void BusPanel::timerCallback()
{
    // Compact panels count as not free, so they keep the stepped pair. The visibility of
    // freeAttackKnob stands for all four knobs, which are therefore changed only here and
    // together.
    const bool free = ! compact && freeValue != nullptr && freeValue->load (std::memory_order_relaxed) > 0.5f;
    if (freeAttackKnob->isVisible() == free)
        return;
    freeAttackKnob->setVisible (free);
    freeReleaseKnob->setVisible (free);
    attackKnob->setVisible (! free);
    releaseKnob->setVisible (! free);
}

void BusPanel::paint (juce::Graphics& g)
{
    if (compact)
        return;

    const int w = getWidth(), h = getHeight();
    const auto dim = heritage ? juce::Colours::white.withAlpha ((juce::uint8) 184) : Palette::textDim;
    const int strip = std::min (h, 16);
    dynui::drawSpacedText (g, { 0.0f, (float) (h - strip), (float) w, (float) strip }, "VCA BUS COMPRESSOR  -  ZT-04", dim,
                           9.5f, juce::Justification::centred);

    // The caption hangs 14 pixels above the history, inside the gap of up to 18 that layoutFull
    // leaves there.
    const auto b = history->getBounds().toFloat();
    dynui::drawSpacedText (g, { b.getX(), b.getY() - 14.0f, b.getWidth(), 12.0f }, "HISTORY", dim, 8.5f,
                           juce::Justification::centred);
}

void BusPanel::resized()
{
    if (compact)
        layoutCompact (getWidth(), getHeight());
    else
        layoutFull (getWidth(), getHeight());
}

// Integer arithmetic throughout; divisions round towards zero; no size below 0.
void BusPanel::layoutFull (int W, int H)
{
    using std::max, std::min;
    auto place = [] (juce::Component& c, int x, int y, int width, int height)
    { c.setBounds (x, y, max (0, width), max (0, height)); };

    // At 860 x 380: cw = 804, ch = 380 - 28 - 14 = 338, T = 196, R = 142 - 14 = 128 and rowY =
    // 224. The inner min makes ch 0, not negative, when H is under 28.
    const int cw = max (0, W - 56);
    const int ch = max (0, H - 28 - min (H - 28, 14));
    const int T = min (ch, 196);
    const int R = (ch - T) - min (ch - T, 14);
    const int rowY = T + 14 + min (ch - T, 14);

    const int L = min (cw, 190);
    const int Rw = min (cw - L, 190);
    const int X = 28 + cw - Rw;
    const int C = cw - L - Rw;

    place (*needle, L + 52, 20, C - 48, T - 12);

    // Left column: filter knob, the two switches, the detect bar.
    const int knobY = 14 + (min (T, 118) - 118) / 2;
    place (*sidechainKnob, (L - 100) / 2 + 28, knobY, std::min (100, L), 118); // no wider than its column
    // left is the height still free. Each gap or control takes at most that much, so a short panel
    // squeezes the lowest ones first. At T = 196 it runs 78, 68, 40, 34, and the detect bar gets
    // its full 26.
    int left = max (0, T - 118);
    int y = knobY + 118;
    const int gap1 = min (left, 10);
    left -= gap1;
    y += gap1;
    const int switchH = min (left, 28);
    // With L = 190 the switches span 31 to 120 and 126 to 215, so together they line up with the
    // detect bar below.
    place (*extScToggle, 31, y, L / 2 - 6, switchH);
    place (*freeToggle, L / 2 + 31, y, L - L / 2 - 6, switchH);
    left -= switchH;
    y += switchH;
    const int gap2 = min (left, 6);
    left -= gap2;
    y += gap2;
    place (*detectBar, 31, y, L - 6, min (left, 26));

    // Right column: console knob, history, readout.
    const int consoleY = 14 + (min (T, 100) - 100) / 2;
    place (*consoleKnob, X + (Rw - 96) / 2, consoleY, std::min (96, Rw), 100);
    left = max (0, T - 100);
    y = consoleY + 100;
    const int gap3 = min (left, 18);
    left -= gap3;
    y += gap3;
    const int historyH = min (left, 40);
    place (*history, X + 20, y, Rw - 40, historyH);
    left -= historyH;
    y += historyH;
    const int gap4 = min (left, 6);
    left -= gap4;
    y += gap4;
    place (*readout, X + 8, y, Rw - 16, min (left, 24));

    // Bottom row: threshold, the middle knobs, makeup.
    const int side = min (cw, 170);
    const int right = min (cw - 170, 170);
    place (*thresholdKnob, 34, rowY, side - 12, R);
    place (*makeupKnob, 34 + cw - max (0, right), rowY, right - 12, R);

    Knob* middle[] = { ratioKnob.get(), attackKnob.get(), releaseKnob.get(), mixKnob.get() };
    const int n = mixKnob != nullptr ? 4 : 3;
    // 396 is both margins (56) plus the two side columns (170 each). At W = 860 that leaves 464,
    // or 116 for each of four knobs; without mix it is 154 for each of three, with 2 pixels over.
    int space = max (0, W - 396);
    const int k = space / n;
    int x = side + 28;
    for (int i = 0; i < n; ++i)
    {
        const int slot = min (k, space);
        const int kw = min (slot, 112), kh = min (max (0, R), 136);
        place (*middle[i], x + (slot - kw) / 2, rowY + (R - kh) / 2, kw, kh);
        x += slot;
        space -= slot;
    }

    // The free pair lies exactly over the stepped pair, so the timer can swap them without a new
    // layout.
    freeAttackKnob->setBounds (attackKnob->getBounds());
    freeReleaseKnob->setBounds (releaseKnob->getBounds());
}

void BusPanel::layoutCompact (int W, int H)
{
    using std::max, std::min;

    const int w = max (0, W - 8), h = max (0, H - 4);
    // The needle takes 45 % of the height, rounded down: at 300 x 230, h = 226 and t = 101, which
    // leaves 125 for the knobs.
    const int t = min (h, (45 * h) / 100);
    const int nw = max (0, min (W - 16, 170));
    needle->setBounds ((w - nw) / 2 + 4, 4, nw, max (0, t - 4));

    // The constructor made these visible in either layout, so the compact one hides them here.
    for (juce::Component* c : { (juce::Component*) sidechainKnob.get(), (juce::Component*) consoleKnob.get(),
                                 (juce::Component*) extScToggle.get(), (juce::Component*) history.get(),
                                 (juce::Component*) freeToggle.get(), (juce::Component*) detectBar.get() })
        c->setVisible (false);

    // mixKnob comes last because it may be null; n then stops the loop before it.
    Knob* row[] = { thresholdKnob.get(), ratioKnob.get(), attackKnob.get(), releaseKnob.get(), makeupKnob.get(), mixKnob.get() };
    const int n = mixKnob != nullptr ? 6 : 5;
    int left = w, x = 4;
    for (int i = 0; i < n; ++i)
    {
        const int kw = min (left, w / n);
        row[i]->setBounds (x, t + 2, kw, h - t);
        x += kw;
        left -= kw;
    }
    freeAttackKnob->setBounds (attackKnob->getBounds());
    freeReleaseKnob->setBounds (releaseKnob->getBounds());
}
} // namespace zt::ui
