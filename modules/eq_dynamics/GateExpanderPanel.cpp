/*
 * Builds the gate's editor and keeps its indicator current. The constructor ties each control to a
 * parameter through the context's state, and the two gain-reduction displays pull their values
 * from the module's meter through callbacks. A 50 ms timer copies the module's open flag into
 * ledOpen, which paint() reads, so painting never touches the module. Resizing picks one of two
 * layouts, which cut strips off the bounds in turn; each cut shrinks the rectangle the next one
 * works on, so their order sets the positions.
 */
#include "modules/eq_dynamics/GateExpanderPanel.h"
#include "ui/Palette.h"

namespace zt
{
std::unique_ptr<juce::Component> GateExpander::createPanel (ModuleUIContext& context)
{
    // The panel's constructor dereferences the state, so a context without one gets the base
    // class's panel.
    if (context.state == nullptr)
        return Module::createPanel (context);
    return std::make_unique<ui::GatePanel> (*this, context);
}
} // namespace zt

namespace zt::ui
{
namespace
{
// Strip cutting that never hands out more than is left and takes a negative size as 0.
using Box = juce::Rectangle<int>;
Box cutTop (Box& area, int size) { return area.removeFromTop (std::max (0, size)); }
Box cutLeft (Box& area, int size) { return area.removeFromLeft (std::max (0, size)); }
Box cutRight (Box& area, int size) { return area.removeFromRight (std::max (0, size)); }
} // namespace

GatePanel::GatePanel (GateExpander& m, ModuleUIContext& context)
    : module (&m), compact (context.compact), accent (context.accent)
{
    auto& state = *context.state;
    const auto knob = [&] (const char* shortId, const char* label)
    {
        return std::make_unique<Knob> (state, m.paramId (shortId), label, context.heritage, accent, true);
    };
    thresholdKnob = knob ("thresh", "Threshold");
    rangeKnob = knob ("range", "Range");
    attackKnob = knob ("attack", "Attack");
    holdKnob = knob ("hold", "Hold");
    releaseKnob = knob ("release", "Release");
    hysteresisKnob = knob ("hyst", "Hyst");

    modeChoice = std::make_unique<ChoiceBar> (state, m.paramId ("mode"), "", accent);
    highPassChoice = std::make_unique<ChoiceBar> (state, m.paramId ("schpf"), "", accent);
    keyToggle = std::make_unique<Toggle> (state, m.paramId ("extsc"), "Key", accent);

    // The callbacks capture the meter's address rather than the panel, so they depend only on the
    // module staying alive.
    auto* reduction = &m.meter;
    reductionMeter = std::make_unique<BarMeter> ([reduction] { return reduction->load (std::memory_order_relaxed); },
                                                 accent, true);
    // The history gets a quarter of the reduction in dB: 12 dB arrives as 3.
    reductionHistory = std::make_unique<GRHistory> (
        [reduction] { return reduction->load (std::memory_order_relaxed) * 0.25f; }, accent);

    // Kept out of the loop below, which would make it visible in the compact layout too, where it
    // gets no bounds.
    addChildComponent (*reductionHistory);
    reductionHistory->setVisible (! compact);
    for (juce::Component* c : { (juce::Component*) thresholdKnob.get(), (juce::Component*) rangeKnob.get(),
                                (juce::Component*) attackKnob.get(), (juce::Component*) holdKnob.get(),
                                (juce::Component*) releaseKnob.get(), (juce::Component*) hysteresisKnob.get(),
                                (juce::Component*) modeChoice.get(), (juce::Component*) highPassChoice.get(),
                                (juce::Component*) keyToggle.get(), (juce::Component*) reductionMeter.get() })
        addAndMakeVisible (*c);

    startTimer (50);
}

GatePanel::~GatePanel()
{
    stopTimer();
}

void GatePanel::timerCallback()
{
    // Relaxed order is enough because no other data is read on the strength of this flag.
    const bool isOpen = module->gateOpen.load (std::memory_order_relaxed);
    if (isOpen != ledOpen)
    {
        ledOpen = isOpen;
        repaint (ledArea);
    }
}

void GatePanel::paint (juce::Graphics& g)
{
    // Centres a 9 pixel dot: in the full layout's 24 by 30 area it starts 7.5 across and 10.5
    // down. The 15 pixel halo also fits inside ledArea, so repainting that area alone clears it.
    const auto dot = juce::Rectangle<float> ((float) ledArea.getX() + (float) (ledArea.getWidth() - 9) / 2.0f,
                                             (float) ledArea.getY() + (float) (ledArea.getHeight() - 9) / 2.0f,
                                             9.0f, 9.0f);
    if (ledOpen)
    {
        g.setColour (accent.withAlpha (0.35f));
        g.fillEllipse (dot.expanded (3.0f));
        g.setColour (accent);
    }
    else
    {
        g.setColour (Palette::raised);
    }
    g.fillEllipse (dot);
}

void GatePanel::resized()
{
    if (compact)
        layOutCompact();
    else
        layOutFull();
}

void GatePanel::layOutFull()
{
    auto area = getLocalBounds().reduced (16, 10);

    auto top = cutTop (area, 30);
    ledArea = cutLeft (top, 24);
    modeChoice->setBounds (cutLeft (top, 220));
    cutLeft (top, 12);
    keyToggle->setBounds (cutRight (top, 110));
    cutRight (top, 12);
    highPassChoice->setBounds (top);
    cutTop (area, 10);

    // Leaves 170 pixels for the gap and knobs, but keeps the history at 60 or more while that much
    // remains. A 400 pixel panel has 340 left here: 170 for history, 10 for the gap, 160 for
    // knobs.
    auto history = cutTop (area, std::min (area.getHeight(), std::max (60, area.getHeight() - 170)));
    reductionMeter->setBounds (cutRight (history, 12));
    cutRight (history, 8);
    reductionHistory->setBounds (history);
    cutTop (area, 10);

    // At a panel width of 900, slots are 144 wide and each 130 pixel knob sits 7 pixels in.
    const int slotWidth = area.getWidth() / 6;
    const int knobWidth = std::min (130, slotWidth);
    for (auto* k : { thresholdKnob.get(), rangeKnob.get(), hysteresisKnob.get(), attackKnob.get(), holdKnob.get(),
                     releaseKnob.get() })
    {
        const auto slot = cutLeft (area, slotWidth);
        k->setBounds (slot.getX() + (slot.getWidth() - knobWidth) / 2, slot.getY(), knobWidth, slot.getHeight());
    }
}

void GatePanel::layOutCompact()
{
    auto area = getLocalBounds().reduced (4, 2);

    reductionMeter->setBounds (cutRight (area, 8).reduced (0, 4));
    cutRight (area, 6);

    auto top = cutTop (area, 24);
    ledArea = cutLeft (top, 20);
    // Half less 2, then a gap of 4, leaves equal halves: 200 splits into 98, 4 and 98.
    modeChoice->setBounds (cutLeft (top, top.getWidth() / 2 - 2));
    cutLeft (top, 4);
    keyToggle->setBounds (top);

    cutTop (area, 3);
    highPassChoice->setBounds (cutTop (area, 22));
    cutTop (area, 2);

    // Taken before the cuts, since area narrows as the lower row is dealt out. A width of 200
    // gives that row 66, 66 and 68, the last knob absorbing the rounding.
    const int w = area.getWidth();
    auto upper = cutTop (area, area.getHeight() / 2);
    thresholdKnob->setBounds (cutLeft (upper, w / 3));
    rangeKnob->setBounds (cutLeft (upper, upper.getWidth() / 2));
    hysteresisKnob->setBounds (upper);
    attackKnob->setBounds (cutLeft (area, w / 3));
    holdKnob->setBounds (cutLeft (area, w / 3));
    releaseKnob->setBounds (area);
}
} // namespace zt::ui
