/*
 * Builds and lays out the transient shaper's editor. The constructor ties three knobs and a choice
 * bar to the module's parameters through the context's state and gives the history a callback that
 * polls the module's gain. resized then picks one of two layouts by the compact flag, which is
 * fixed at construction.
 */
#include "modules/mastering_bus/TransientPanel.h"
#include <algorithm>
#include <cmath>

namespace zt
{
std::unique_ptr<juce::Component> TransientShaper::createPanel (ModuleUIContext& context)
{
    // The panel dereferences the state, so a context without one gets the base class's panel
    // instead.
    if (context.state == nullptr)
        return Module::createPanel (context);
    return std::make_unique<ui::TransientPanel> (*this, context);
}
} // namespace zt

namespace zt::ui
{
TransientPanel::TransientPanel (TransientShaper& m, const ModuleUIContext& context) : compact (context.compact)
{
    auto& state = *context.state;
    attackKnob = std::make_unique<Knob> (state, m.paramId ("attack"), "Attack", context.heritage, context.accent, context.compact);
    sustainKnob = std::make_unique<Knob> (state, m.paramId ("sustain"), "Sustain", context.heritage, context.accent, context.compact);
    outputKnob = std::make_unique<Knob> (state, m.paramId ("output"), "Output", context.heritage, context.accent, true);
    focusBar = std::make_unique<ChoiceBar> (state, m.paramId ("focus"), juce::String(), context.accent);
    // The sign is dropped, so a cut of 6 dB and a boost of 6 dB draw alike.
    auto* gain = &m.shapeGainDb;
    history = std::make_unique<GRHistory> ([gain] { return std::abs (gain->load (std::memory_order_relaxed)); }, context.accent);

    for (juce::Component* c : { (juce::Component*) attackKnob.get(), (juce::Component*) sustainKnob.get(),
                                (juce::Component*) outputKnob.get(), (juce::Component*) focusBar.get(),
                                (juce::Component*) history.get() })
        addAndMakeVisible (c);
}

TransientPanel::~TransientPanel() = default;

void TransientPanel::resized()
{
    if (compact)
        layOutCompact (getWidth(), getHeight());
    else
        layOutFull (getWidth(), getHeight());
}

void TransientPanel::layOutCompact (int w, int h)
{
    // History, Focus bar and the knob row from top to bottom, each gap only as far as height is left.
    const int cw = std::max (0, w - 8), ch = std::max (0, h - 4);
    const int hh = std::min (ch, 28 * ch / 100);
    history->setBounds (4, 2, cw, hh);
    int y = 2 + hh, left = ch - hh;
    // Hands out the wanted height or whatever is left. At h = 104 the history gets 28, the gap 4,
    // the bar 22 and the next gap 2, which leaves 44 for the knobs.
    const auto take = [&] (int wanted)
    {
        const int got = std::min (wanted, left);
        y += got;
        left -= got;
        return got;
    };
    take (4);
    // Saved first because take moves y and the order in which the arguments of setBounds are
    // evaluated is unspecified.
    const int barY = y;
    focusBar->setBounds (4, barY, cw, take (22));
    take (2);

    // With cw = 203 Attack and Sustain get 80 each and Output the remaining 43, rounding included.
    const int aw = 2 * (cw / 5);
    const int sw = std::min (aw, cw - aw);
    attackKnob->setBounds (4, y, aw, left);
    sustainKnob->setBounds (4 + aw, y, sw, left);
    outputKnob->setBounds (4 + aw + sw, y, cw - aw - sw, left);
}

void TransientPanel::layOutFull (int w, int h)
{
    // The history over the whole width; below it a band with Attack and Sustain on the left and a
    // column of the Focus bar over the Output knob on the right.
    const int cw = std::max (0, w - 32), ch = std::max (0, h - 20);
    // At h = 400 the band is 190 high from y = 200, and the history runs from 14 to 196, 4 above
    // it.
    const int e = std::min (ch / 2, 190);
    const int bandY = h - 10 - e;
    history->setBounds (16, 14, cw, std::max (0, ch - e - 8));

    const int m = cw / 4;
    const int x = w - 16 - m;
    const int barHeight = std::min (e, 32);
    focusBar->setBounds (x + 4, bandY, std::max (0, m - 8), barHeight);
    // The gap gives way before the knob's height can turn negative: e = 35 leaves a gap of 3 and a
    // height of 0.
    const int gap = std::min (8, e - barHeight);
    const int outputWidth = std::min (m, 110);
    outputKnob->setBounds (x + (m - outputWidth) / 2, bandY + barHeight + gap, outputWidth, e - barHeight - gap);

    const int L = cw - m;
    const int first = L / 2, second = L - first;
    const int attackWidth = std::min (second / 2, 180), sustainWidth = std::min (second, 180);
    attackKnob->setBounds (16 + (first - attackWidth) / 2, bandY, attackWidth, e);
    sustainKnob->setBounds (16 + first + (second - sustainWidth) / 2, bandY, sustainWidth, e);
}
} // namespace zt::ui
