/*
 * Draws the module chain as a strip of cells along the top, with the panel of one selected module
 * below it. A click on a cell goes through cellAt to selectModule, which has the module create its
 * panel and replaces the old one. Each cell also carries a Toggle bound to its module's "on"
 * parameter. Nothing notifies the view of changes: a timer repaints the strip, and paint reads the
 * on states and meters afresh. Painting, layout and hit testing share cellWidth and cellBounds, so
 * the geometry has to be changed there.
 */
#include "ui/ChainView.h"
#include "core/FrequencyText.h"
#include "core/ZTProcessor.h"
#include "platform/Platform.h"
#include "ui/Widgets.h"

namespace zt::ui
{
ChainView::ChainView (ZTProcessor& p, ModuleUIContext& editorContext)
    : processor (&p), context (editorContext)
{
    // Set before the first selectModule, which hands this context to createPanel.
    context.compact = false;
    auto& chain = processor->getChain();

    // One toggle per module in chain order; resized relies on toggles[i] sitting in cell i.
    for (int i = 0; i < chain.size(); ++i)
    {
        auto* toggle = toggles.add (new Toggle (*context.state, chain[i]->paramId ("on"), juce::String(), context.accent));
        addAndMakeVisible (toggle);
    }

    // Opens on the first module that is on, or on module 0 when none is.
    int firstOn = 0;
    for (int i = 0; i < chain.size(); ++i)
        if (chain[i]->isOn())
        {
            firstOn = i;
            break;
        }
    selectModule (firstOn);

    // A developer switch (used for pictures of a given panel): open on the module with this id.
    const auto wanted = platform::getEnv ("ZT_SNAPSHOT_SELECT");
    if (wanted.isNotEmpty())
        for (int i = 0; i < chain.size(); ++i)
            if (chain[i]->id == wanted)
            {
                selectModule (i);
                break;
            }

    startTimer (100);
}

ChainView::~ChainView()
{
    stopTimer();
}

int ChainView::numModules() const noexcept
{
    return processor->getChain().size();
}

// Clamps the index: with three modules 7 selects 2. An empty chain selects 0 and has no panel.
void ChainView::selectModule (int index)
{
    const int n = numModules();
    selected = juce::jlimit (0, juce::jmax (0, n - 1), index);

    // The new panel exists before the old one goes.
    std::unique_ptr<juce::Component> fresh;
    if (n > 0)
        fresh = processor->getChain()[selected]->createPanel (context);
    std::swap (panel, fresh);
    // After the swap, fresh holds the old panel, which is destroyed here.
    fresh.reset();
    if (panel != nullptr)
        addAndMakeVisible (*panel);

    // The new panel has no bounds until this runs.
    resized();
    repaint();
}

// Shares the width less 12 pixels at either side and 6 between cells. For 624 pixels and 4
// modules: (600 - 24 + 6) / 4 = 145, with 2 pixels left over on the right. A very narrow view
// gives a negative result, so callers clamp what they derive from it.
int ChainView::cellWidth() const noexcept
{
    const int n = numModules();
    return (juce::jmax (0, getWidth() - 24) - 6 * n + 6) / juce::jmax (1, n);
}

juce::Rectangle<int> ChainView::cellBounds (int index) const noexcept
{
    const int cellW = cellWidth();
    return { 12 + index * (cellW + 6), 9, cellW, juce::jmax (0, stripHeight() - 18) };
}

// The left 26 pixels of a cell belong to its toggle and do not select; they and the gaps give -1.
int ChainView::cellAt (juce::Point<int> pos) const noexcept
{
    const int hs = stripHeight();
    for (int i = 0; i < numModules(); ++i)
    {
        const auto cell = cellBounds (i);
        if (pos.x >= cell.getX() && pos.x < cell.getRight() && pos.y >= 9 && pos.y < hs - 9 && pos.x > cell.getX() + 26)
            return i;
    }
    return -1;
}

juce::String ChainView::meterText (int index) const
{
    const auto& module = *processor->getChain()[index];
    const float meter = module.meter.load (std::memory_order_relaxed);
    // The stored value is positive and shown negated, so 3.2 is passed on as -3.2; up to 0.3
    // nothing is shown. The relaxed load is enough for a number that is only displayed.
    return module.isOn() && meter > 0.3f ? formatFixed (-meter, 1) : juce::String();
}

void ChainView::resized()
{
    const int W = getWidth(), H = getHeight();
    const int hs = stripHeight();
    const int cellW = cellWidth();
    // Insets the toggle by 10 pixels above and below within the cell, and gives it 20 pixels of
    // width unless the cell is narrower than 26.
    for (int i = 0; i < toggles.size(); ++i)
        toggles[i]->setBounds (cellBounds (i).getX() + 3, 19, juce::jmax (0, juce::jmin (cellW, 26) - 6), juce::jmax (0, hs - 38));
    if (panel != nullptr)
        panel->setBounds (14, 70, juce::jmax (0, W - 28), juce::jmax (0, H - 76));
}

void ChainView::mouseDown (const juce::MouseEvent& e)
{
    const int cell = cellAt (e.getPosition());
    if (cell >= 0)
        selectModule (cell);
}

void ChainView::timerCallback()
{
    // Only the top 60 pixels are redrawn; the panel starts at 70 and is left alone.
    repaint (0, 0, getWidth(), juce::jmin (getHeight(), 60));
}

void ChainView::paint (juce::Graphics& g)
{
    const int W = getWidth();
    const int hs = stripHeight();
    const int n = numModules();
    const int cellW = cellWidth();
    const int ch = juce::jmax (0, hs - 18);
    const auto accent = context.accent;
    auto& chain = processor->getChain();

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 89));
    g.fillRect (0, 0, W, hs);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 15));
    g.fillRect (0, hs, W, 1);

    for (int i = 0; i < n; ++i)
    {
        const auto& module = *chain[i];
        const bool on = module.isOn();
        const bool isSelected = i == selected;
        const float xi = (float) cellBounds (i).getX();
        const juce::Rectangle<float> b (xi, 9.0f, (float) cellW, (float) ch);

        g.setColour (isSelected ? Palette::raised : Palette::surface);
        g.fillRoundedRectangle (b, 8.0f);

        const juce::Rectangle<float> outline (xi + 0.5f, 9.5f, (float) cellW - 1.0f, (float) ch - 1.0f);
        if (isSelected)
        {
            g.setGradientFill (accentGradient (accent, b, 0.22f));
            g.fillRoundedRectangle (b, 8.0f);
            g.setGradientFill (accentGradient (accent, b, 1.0f));
            g.drawRoundedRectangle (outline, 8.0f, 1.8f);
        }
        else
        {
            g.setColour (on ? accent.withAlpha ((juce::uint8) 89) : Palette::outline);
            g.drawRoundedRectangle (outline, 8.0f, 1.0f);
        }

        if (on)
        {
            g.setGradientFill (accentGradient (accent, b, 1.0f));
            // The cell ends at ch + 9, so this bar lies just inside its lower edge.
            g.fillRect (xi + 10.0f, (float) ch + 6.0f, (float) cellW - 20.0f, 2.0f);
        }

        g.setColour (on ? Palette::text : Palette::textDim);
        g.setFont (juce::Font (juce::jmin ((float) cellW / 9.0f, 12.0f), juce::Font::bold));
        // Starts at 28, clear of the toggle.
        g.drawFittedText (module.name.toUpperCase(), (int) xi + 28, 9, juce::jmax (0, cellW - 30), ch,
                          juce::Justification::centredLeft, 2, 0.8f);

        const auto reading = meterText (i);
        if (reading.isNotEmpty())
        {
            g.setColour (Palette::meter);
            g.setFont (monoFont (9.0f));
            g.drawText (reading, (int) xi + 6, 12, juce::jmax (0, cellW - 12), juce::jmax (0, ch - 6),
                        juce::Justification::topRight, true);
        }
    }

    if (n >= 2)
    {
        g.setColour (Palette::textDim.withAlpha ((juce::uint8) 128));
        for (int i = 0; i + 1 < n; ++i)
        {
            // Centres the arrow in the 6-pixel gap after the cell.
            const float xc = (float) (cellBounds (i).getX() + cellW + 3);
            const float yc = (float) (ch / 2 + 9);
            juce::Path arrow;
            arrow.addTriangle (xc - 2.0f, yc - 3.0f, xc - 2.0f, yc + 3.0f, xc + 2.0f, yc);
            g.fillPath (arrow);
        }
    }
}
} // namespace zt::ui
