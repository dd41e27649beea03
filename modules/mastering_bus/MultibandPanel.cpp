/*
 * Builds and lays out the multiband compressor's editor; createPanel is the way in. The MbPanel
 * constructor makes the controls for all three bands up front, and showBand afterwards only
 * switches which knobs are visible and calls resized, which picks the compact or the full layout.
 * In the compact view a click travels from MbTabs through onChange to showBand. The knobs work on
 * the parameter state by ID, while the reduction bars read the module's atomics directly.
 */
#include "modules/mastering_bus/MultibandPanel.h"

#include "ui/Palette.h"
#include "ui/SpacedText.h"
#include <algorithm>

namespace zt
{
std::unique_ptr<juce::Component> MultibandComp::createPanel (ModuleUIContext& context)
{
    // MbPanel dereferences the state in its constructor, so a context without one gets the base
    // class's panel.
    if (context.state == nullptr)
        return Module::createPanel (context);
    return std::make_unique<ui::MbPanel> (*this, context);
}
} // namespace zt

namespace zt::ui
{
namespace
{
// Indexed by band, in the order of MultibandComp::bands. Key and suffix join to a parameter ID:
// "lo" and "_thresh" give lo_thresh.
const char* const bandKeys[] { "lo", "mid", "hi" };
const char* const bandTitles[] { "LOW BAND", "MID BAND", "HIGH BAND" };
// layOutFull places the knobs by their index here, so a reorder has to change both lists and that
// layout together.
const char* const knobSuffixes[] { "_thresh", "_ratio", "_attack", "_release", "_gain" };
const char* const knobNames[] { "Thresh", "Ratio", "Attack", "Release", "Gain" };
} // namespace

void MbTabs::mouseDown (const juce::MouseEvent& e)
{
    if (getWidth() <= 0)
        return;
    // Truncation picks the segment: at width 90, x = 45 gives 1.5 and so segment 1. The clamp
    // keeps an x at or past an edge on a real band.
    selected = std::clamp ((int) ((float) e.x / (float) getWidth() * 3.0f), 0, 2);
    repaint();
    if (onChange)
        onChange (selected);
}

void MbTabs::paint (juce::Graphics& g)
{
    g.setColour (Palette::surface);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 6.0f);

    const float w = (float) getWidth() / 3.0f;
    const char* const texts[] { "Low", "Mid", "High" };
    for (int i = 0; i < 3; ++i)
    {
        // Each segment is inset by 2 pixels per side; the max stops a very small component from
        // giving negative sizes.
        const juce::Rectangle<float> r ((float) i * w + 2.0f, 2.0f, std::max (w - 4.0f, 0.0f),
                                        std::max ((float) getHeight() - 4.0f, 0.0f));
        const bool on = i == selected;
        if (on)
        {
            g.setColour (accent);
            g.fillRoundedRectangle (r, 4.0f);
        }
        g.setFont (juce::Font (11.0f, on ? juce::Font::bold : juce::Font::plain));
        g.setColour (on ? Palette::background : Palette::text.withAlpha ((juce::uint8) 204));
        g.drawText (texts[i], r, juce::Justification::centred, false);
    }
}

MbPanel::MbPanel (MultibandComp& m, const ModuleUIContext& context) : compact (context.compact)
{
    auto& state = *context.state;
    tabs.accent = context.accent;
    tabs.onChange = [this] (int band) { showBand (band); };
    addAndMakeVisible (tabs);

    lowMidKnob = std::make_unique<Knob> (state, m.paramId ("x1"), "Low/Mid", context.heritage, context.accent, true);
    midHighKnob = std::make_unique<Knob> (state, m.paramId ("x2"), "Mid/High", context.heritage, context.accent, true);
    addAndMakeVisible (*lowMidKnob);
    addAndMakeVisible (*midHighKnob);

    for (int b = 0; b < MultibandComp::numBands; ++b)
        for (int k = 0; k < knobsPerBand; ++k)
        {
            auto& knob = bandKnobs[b][k];
            knob = std::make_unique<Knob> (state, m.paramId (juce::String (bandKeys[b]) + knobSuffixes[k]), knobNames[k],
                                           context.heritage, context.accent, true);
            // Added hidden; showBand decides which knobs are seen.
            addChildComponent (*knob);
        }

    std::vector<std::function<float()>> sources;
    // Each source keeps the address of an atomic inside the module, not a copy, so every call
    // reads the latest stored value.
    for (auto& reduction : m.bandReduction)
        sources.push_back ([r = &reduction] { return r->load (std::memory_order_relaxed); });
    bars = std::make_unique<dynui::GRBars> (std::move (sources), juce::StringArray { "LOW", "MID", "HIGH" },
                                            context.accent, 12.0f);
    addAndMakeVisible (*bars);
    bars->startTimer (33);

    // Has to come last: it reaches resized, which places the bars and all knobs through their
    // pointers. Band 0 agrees with the tabs' initial selection.
    showBand (0);
}

MbPanel::~MbPanel()
{
    // Detaches the children while they still exist, before the members that own them are
    // destroyed.
    removeAllChildren();
}

void MbPanel::showBand (int band)
{
    for (int b = 0; b < MultibandComp::numBands; ++b)
        for (auto& knob : bandKnobs[b])
            knob->setVisible (! compact || b == band);
    resized();
}

void MbPanel::resized()
{
    tabs.setVisible (compact);
    if (compact)
        layOutCompact (getWidth(), getHeight());
    else
        layOutFull (getWidth(), getHeight());
}

void MbPanel::layOutCompact (int w, int h)
{
    // For 308 x 104, d = 300 and e = 100: the top strip is c = 30 high, the bars take b = 174 of
    // its width and each crossover knob 63.
    const int d = std::max (0, w - 8), e = std::max (0, h - 4);
    const int c = std::min (e, 30 * e / 100);
    const int b = std::min (d, 58 * d / 100);
    bars->setBounds (4, 4, b, std::max (0, c - 4));
    const int half = (d - b) / 2;
    lowMidKnob->setBounds (b + 4, 2, half, c);
    midHighKnob->setBounds (b + 4 + half, 2, d - b - half, c);

    // Tab bar and knob row below, each gap only as far as height is left.
    int y = 2 + c, left = e - c;
    const auto take = [&] (int wanted)
    {
        const int got = std::min (wanted, left);
        y += got;
        left -= got;
        return got;
    };
    take (3);
    // Read before the call below, because take moves y and the order in which arguments are
    // evaluated is not fixed.
    const int tabY = y;
    tabs.setBounds (4, tabY, d, take (22));
    take (2);

    const int kw = d / knobsPerBand;
    // The bands share the same five slots, which works because showBand leaves only one band
    // visible here.
    for (auto& band : bandKnobs)
        for (int k = 0; k < knobsPerBand; ++k)
            band[k]->setBounds (4 + k * kw, y, k == knobsPerBand - 1 ? std::min (kw, d - k * kw) : kw, left);
}

void MbPanel::layOutFull (int w, int h)
{
    const int cw = std::max (0, w - 32), ch = std::max (0, h - 20);
    const int L = std::min (cw, 150), R = cw - L;
    const int barsHeight = std::min (ch, 66);
    bars->setBounds (L + 20, 12, std::max (0, R - 8), std::max (0, barsHeight - 4));

    // Crossover knobs centred in the left column, Low/Mid in its top half, Mid/High in its bottom half.
    const int kw = std::min (L, 110);
    const int kx = (L - kw) / 2 + 16;
    const int t = ch / 2, u = ch - t;
    const int lowMidHeight = std::min (u / 2, 150), midHighHeight = std::min (u, 150);
    lowMidKnob->setBounds (kx, (t - lowMidHeight) / 2 + 10, kw, lowMidHeight);
    midHighKnob->setBounds (kx, t + 10 + (u - midHighHeight) / 2, kw, midHighHeight);

    // Height left under the bars is handed out in order: gap, title, then two knob rows. With h =
    // 320, ch is 300 and 234 remain; 14 and 18 go first, leaving two rows of 101.
    int left = ch - barsHeight;
    const int gap = std::min (14, left);
    left -= gap;
    const int titleY = barsHeight + gap + 10;
    const int titleHeight = std::min (18, left);
    left -= titleHeight;
    const int row1Y = titleY + titleHeight, row1 = left / 2, row2 = left - row1;
    const int row2Y = row1Y + row1;

    const int colW = R / 3;
    for (int b = 0; b < MultibandComp::numBands; ++b)
    {
        const int x = L + 24 + b * colW;
        const int col = b == MultibandComp::numBands - 1 ? std::min (colW, R - b * colW) : colW;
        const int usable = std::max (0, col - 16);
        // Kept for paint, which draws the band titles itself instead of using child components.
        titles[b] = { x, titleY, usable, titleHeight };

        auto& k = bandKnobs[b];
        const int threshWidth = usable / 2;
        k[0]->setBounds (x, row1Y, threshWidth, row1);
        k[1]->setBounds (x + threshWidth, row1Y, usable - threshWidth, row1);
        // The last knob of a row takes the division's remainder: 134 usable pixels split into 44,
        // 44 and 46.
        const int third = usable / 3;
        k[2]->setBounds (x, row2Y, third, row2);
        k[3]->setBounds (x + third, row2Y, third, row2);
        k[4]->setBounds (x + 2 * third, row2Y, usable - 2 * third, row2);
    }
}

void MbPanel::paint (juce::Graphics& g)
{
    if (compact)
        return;
    for (int b = 0; b < MultibandComp::numBands; ++b)
        dynui::drawSpacedText (g, titles[b].toFloat(), bandTitles[b], Palette::textDim, 9.5f, juce::Justification::centred);
}
} // namespace zt::ui
