/*
 * Lays a chain of modules out as a grid of cards, or as one bare panel when the chain has a single
 * module. The rack copies the editor's context, sets its compact flag and then builds the cards,
 * which create their panels from that copy. With showEnable off, a card has no header and paints
 * nothing itself, leaving its whole area to the panel.
 */
#include "ui/ModuleRack.h"
#include "core/ZTProcessor.h"
#include "ui/Widgets.h"

namespace zt::ui
{
ModuleRack::Card::Card (Module& m, ModuleUIContext& context, bool enable)
    : module (&m), showEnable (enable), accent (context.accent)
{
    panel = m.createPanel (context);
    if (panel != nullptr)
        addAndMakeVisible (*panel);

    if (showEnable && context.state != nullptr)
    {
        enableToggle = std::make_unique<Toggle> (*context.state, m.paramId ("on"), juce::String(), accent);
        addAndMakeVisible (*enableToggle);
        // The card owns this attachment, so the captured pointer stays valid for as long as the
        // callback can run. Without such a parameter there is no watch.
        if (auto* parameter = context.state->getParameter (m.paramId ("on")))
            enableWatch = std::make_unique<juce::ParameterAttachment> (*parameter, [this] (float) { repaint(); });
    }
}

// Defined here because the header only forward-declares Toggle, and destroying its unique_ptr
// needs the full type.
ModuleRack::Card::~Card() = default;

void ModuleRack::Card::resized()
{
    const int W = getWidth(), H = getHeight();
    if (! showEnable)
    {
        if (panel != nullptr)
            panel->setBounds (0, 0, W, H);
        return;
    }

    const int header = juce::jmin (30, H);
    // In a full 30 px header the inset leaves a 22 x 20 switch. The name in paint starts at x =
    // 38, just past this 34 px slot, so the two numbers belong together.
    if (enableToggle != nullptr)
        enableToggle->setBounds (juce::Rectangle<int> (0, 0, 34, header).reduced (6, 5));
    if (panel != nullptr)
        panel->setBounds (juce::Rectangle<int> (0, header, W, juce::jmax (0, H - header)).reduced (4, 2));
}

void ModuleRack::Card::paint (juce::Graphics& g)
{
    if (! showEnable)
        return;

    const int W = getWidth(), H = getHeight();
    const bool on = module->isOn();
    const auto box = getLocalBounds().toFloat();

    g.setColour (juce::Colour (0xff15171b));
    g.fillRoundedRectangle (box, 10.0f);
    g.setColour (on ? accent.withAlpha ((juce::uint8) 140) : Palette::outline);
    g.drawRoundedRectangle (box.reduced (0.5f), 10.0f, 1.0f);

    const int header = juce::jmin (H, 30);
    g.setColour (on ? Palette::text : Palette::textDim);
    g.setFont (juce::Font (12.5f, juce::Font::bold));
    g.drawText (module->name.toUpperCase(), 38, 0, juce::jmax (0, W - 38), header, juce::Justification::centredLeft, true);

    if (module->colourTag.isNotEmpty())
    {
        g.setColour (on ? accent : Palette::textDim);
        g.setFont (monoFont (10.0f));
        g.drawText (module->colourTag, 0, 0, juce::jmax (0, W - 10), header, juce::Justification::centredRight, false);
    }
}

ModuleRack::ModuleRack (ZTProcessor& processor, ModuleUIContext& editorContext)
    : context (editorContext)
{
    auto& chain = processor.getChain();
    single = chain.size() == 1;
    // Must come before the loop, since the Card constructor already builds its panel from this
    // context.
    context.compact = ! single;
    for (int i = 0; i < chain.size(); ++i)
        addAndMakeVisible (cards.add (new Card (*chain[i], context, ! single)));
}

ModuleRack::~ModuleRack() = default;

int ModuleRack::columnsFor (int n) noexcept
{
    return n <= 4 ? n : n <= 6 ? 3 : n <= 8 ? 4 : 5;
}

void ModuleRack::resized()
{
    const int W = getWidth(), H = getHeight();
    const int n = cards.size();
    // With no cards columnsFor returns 0, and the row count below would divide by it.
    if (n == 0)
        return;

    if (single)
    {
        cards[0]->setBounds (0, 0, W, H);
        return;
    }

    const int cols = columnsFor (n);
    const int rows = (n + cols - 1) / cols;
    // 20 is the 10 px margin on both sides, and cols cells have cols - 1 gaps of 8 px. Six cards
    // at W = 1000 give 3 columns of 321 px, at x = 10, 339 and 668.
    const int cellW = juce::jmax (0, (W - 20 - 8 * cols + 8) / cols);
    const int cellH = juce::jmax (0, (H - 20 - 8 * rows + 8) / rows);
    for (int i = 0; i < n; ++i)
        cards[i]->setBounds (10 + (i % cols) * (cellW + 8), 10 + (i / cols) * (cellH + 8), cellW, cellH);
}
} // namespace zt::ui
