/*
 * Builds the compressor's editor panel and places its controls. The knobs, bars and toggles are
 * each built from the plugin state and a parameter ID, while the needles and the history draw from
 * the module's two atomics, so the module must outlive the panel. Both needles share one
 * rectangle, and a timer polls the meter parameter to choose which one shows. The compact flag is
 * taken once at construction and then decides the visible controls, the caption and the layout
 * used on resize.
 */
#include "modules/vocal/OptoCompPanel.h"

#include "ui/MeterSources.h"
#include <algorithm>
#include <cmath>

namespace zt
{
std::unique_ptr<juce::Component> OptoComp::createPanel (ModuleUIContext& context)
{
    // The panel's constructor dereferences the state unchecked, so a context without one gets the
    // base class's panel instead.
    if (context.state == nullptr)
        return Module::createPanel (context);
    return std::make_unique<ui::OptoPanel> (*this, context);
}

PanelSize OptoComp::getPanelSize (bool compact) const
{
    return compact ? PanelSize { 300, 230 } : PanelSize { 760, 380 };
}
} // namespace zt

namespace zt::ui
{
OptoPanel::OptoPanel (OptoComp& m, const ModuleUIContext& context) : module (m), compact (context.compact)
{
    auto& state = *context.state;
    const auto accent = context.accent;
    auto id = [this] (const char* shortId) { return module.paramId (shortId); };

    // The knobs keep the heritage look whatever the product's layout.
    gainKnob = std::make_unique<Knob> (state, id ("gain"), "Gain", true, accent, compact);
    peakKnob = std::make_unique<Knob> (state, id ("peak"), "Peak Reduction", true, accent, compact);
    emphasisKnob = std::make_unique<Knob> (state, id ("emph"), "Emphasis", true, accent, true);
    // The label is the cell's name, "Tube" for variant 0 and "Iron" for 1. The array index is not
    // checked, so the variant must be one of those two.
    colourKnob = std::make_unique<Knob> (state, id ("color"), OptoComp::cells[(size_t) module.getVariant()].colourName,
                                         true, accent, true);
    memoryKnob = std::make_unique<Knob> (state, id ("memory"), "Memory", true, accent, true);
    modeBar = std::make_unique<ChoiceBar> (state, id ("mode"), accent);
    linkToggle = std::make_unique<Toggle> (state, id ("link"), "Link", accent);
    extScToggle = std::make_unique<Toggle> (state, id ("extsc"), "Ext SC", accent);
    meterBar = std::make_unique<ChoiceBar> (state, id ("meter"), accent);
    grNeedle = std::make_unique<NeedleMeter> (meterSource (module.meter), true, "GAIN REDUCTION");
    vuNeedle = std::make_unique<NeedleMeter> (meterSource (module.vuDb), false, "OUTPUT VU");
    history = std::make_unique<GRHistory> (meterSource (module.meter), accent);

    // Null when the ID is not registered; timerCallback then reads the choice as 0.
    meterValue = state.getRawParameterValue (id ("meter"));

    for (juce::Component* c : { (juce::Component*) gainKnob.get(), (juce::Component*) peakKnob.get(),
                                 (juce::Component*) emphasisKnob.get(), (juce::Component*) colourKnob.get(),
                                 (juce::Component*) memoryKnob.get(), (juce::Component*) modeBar.get(),
                                 (juce::Component*) linkToggle.get(), (juce::Component*) extScToggle.get(),
                                 (juce::Component*) meterBar.get(), (juce::Component*) grNeedle.get(),
                                 (juce::Component*) history.get() })
        addAndMakeVisible (c);
    // Added hidden, so the gain reduction needle shows until the first timer tick reads the saved
    // choice.
    addChildComponent (*vuNeedle);

    // This must follow the loop above, which makes them visible. layoutCompact gives these four no
    // bounds.
    if (compact)
        for (juce::Component* c : { (juce::Component*) linkToggle.get(), (juce::Component*) extScToggle.get(),
                                    (juce::Component*) meterBar.get(), (juce::Component*) history.get() })
            c->setVisible (false);

    startTimer (100);
}

OptoPanel::~OptoPanel()
{
    // Stops callbacks before the needles that timerCallback dereferences are destroyed.
    stopTimer();
}

void OptoPanel::timerCallback()
{
    // The raw value is the choice's index as a float: 0 is "GR", 1 is "+4" and 2 is "+10". Both
    // output choices show the VU needle.
    const int m = meterValue != nullptr ? (int) std::lround (meterValue->load (std::memory_order_relaxed)) : 0;
    const bool showOutput = m > 0;
    // Testing one needle is enough because the two are always switched together.
    if (vuNeedle->isVisible() != showOutput)
    {
        vuNeedle->setVisible (showOutput);
        grNeedle->setVisible (! showOutput);
    }
}

void OptoPanel::paint (juce::Graphics& g)
{
    if (compact)
        return;
    const int w = getWidth(), h = getHeight();
    const int strip = std::min (h, 14);
    g.setColour (juce::Colour (0x99ffffffu));
    g.setFont (juce::Font (10.0f, juce::Font::bold));
    g.drawText (caption, juce::Rectangle<int> (0, h - strip, w, strip), juce::Justification::centred, true);
}

void OptoPanel::resized()
{
    if (compact)
        layoutCompact (getWidth(), getHeight());
    else
        layoutFull (getWidth(), getHeight());
}

// Integer arithmetic throughout; divisions round towards zero. Each row takes what it can of the
// height that is left.
void OptoPanel::layoutFull (int w, int h)
{
    using std::max, std::min;

    const int x0 = 24, y0 = 18;
    const int A = max (0, w - 48), B = max (0, h - 36);
    // The side columns take a quarter each and the centre gets the rest with the rounding: w = 760
    // gives A = 712, L = M = 178 and R = 356.
    const int L = A / 4, M = min (A - L, L), R = A - L - M;

    const int gainHeight = min (B, L + 40), peakHeight = min (B, M + 40);
    gainKnob->setBounds (x0, y0 + (B - gainHeight) / 2, L, gainHeight);
    peakKnob->setBounds (x0 + L + R, y0 + (B - peakHeight) / 2, M, peakHeight);

    const int xc = x0 + L;
    const int I = max (0, R - 32);
    const int needleHeight = min (B, (int) (0.44 * B));
    const juce::Rectangle<int> needles (xc + 28, y0, R <= 32 ? 0 : max (0, R - 56), needleHeight);
    grNeedle->setBounds (needles);
    vuNeedle->setBounds (needles);

    int y = y0 + needleHeight, left = B - needleHeight;
    // Hands out the next slice as its top and height, cut to what is left, so y + left stays at y0
    // + B. With 10 left, take (26) returns 10 and later rows get 0.
    auto take = [&] (int size)
    {
        const int taken = max (0, min (size, left));
        const int at = y;
        y += taken;
        left -= taken;
        return std::pair { at, taken };
    };

    take (6);
    const auto [selectorY, selectorH] = take (26);
    modeBar->setBounds (xc + 20, selectorY, max (0, I / 2 - 8), selectorH);
    meterBar->setBounds (xc + 20 + I / 2, selectorY, max (0, I - I / 2 - 8), selectorH);

    take (4);
    const auto [switchY, switchH] = take (24);
    linkToggle->setBounds (xc + 20, switchY, max (0, I / 2 - 8), switchH);
    extScToggle->setBounds (xc + 20 + I / 2, switchY, max (0, I - I / 2 - 8), switchH);

    take (6);
    const int knobsY = y;
    // Holds back 30 pixels for the history. At h = 380, left is 127 here, so the knobs get 96 and
    // the history 127 - 96 - 8 = 23; with left at 100 they get 70 and 22.
    const int KH = max (0, min (left, min (96, left - 30)));
    emphasisKnob->setBounds (xc + 16, knobsY, I / 3, KH);
    colourKnob->setBounds (xc + 16 + I / 3, knobsY, I / 3, KH);
    // The last knob takes the remainder of the division by three: I = 325 gives 108, 108 and 109.
    memoryKnob->setBounds (xc + 16 + 2 * (I / 3), knobsY, I - 2 * (I / 3), KH);

    history->setBounds (xc + 20, knobsY + KH + 4, R <= 32 ? 0 : max (0, R - 40), max (0, left - KH - 8));
}

void OptoPanel::layoutCompact (int w, int h)
{
    using std::max, std::min;

    const int x0 = 4, y0 = 2;
    const int A = max (0, w - 8), B = max (0, h - 4);
    const int T = B / 2;

    const int needleArea = min (T, 70);
    const int needleW = min (A, 150), needleH = min (T - needleArea, 70);
    const juce::Rectangle<int> needles (x0 + (A - needleW) / 2, y0 + (needleArea - needleH) / 2, needleW, needleH);
    grNeedle->setBounds (needles);
    vuNeedle->setBounds (needles);

    const int modeH = min (T - needleArea, 26);
    modeBar->setBounds (24, y0 + T - modeH, max (0, A - 40), modeH);

    Knob* row[] = { gainKnob.get(), peakKnob.get(), emphasisKnob.get(), colourKnob.get(), memoryKnob.get() };
    // Each knob gets a fifth of the width, rounded down: at w = 300, A is 292 and each is 58 wide,
    // leaving 2 pixels at the right.
    for (int i = 0; i < 5; ++i)
        row[i]->setBounds (x0 + i * (A / 5), y0 + T, A / 5, B - T);
}
} // namespace zt::ui
