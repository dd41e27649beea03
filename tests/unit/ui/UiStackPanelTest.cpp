/*
 * Builds stack panels from short strings of row letters and checks where their items land, who
 * owns them and when the panel itself paints. StackRig holds the module and the parameter host,
 * and its make method turns each letter into one row. Panels point into the rig's state, so the
 * rig must outlive them. itemBounds then flattens the rows into one list to compare with the
 * expected boxes.
 */
#include "tests/unit/UiTestSupport.h"
#include "ui/StackPanel.h"
#include "ui/Widgets.h"
#include <gtest/gtest.h>

using namespace zt;

namespace
{
// Declares no parameters: the rows are given their IDs directly, and only their layout and
// ownership matter here.
struct BareModule : Module
{
    BareModule() : Module ("st", "Stack") {}
    void addParameters (ParamDeclarer&) override {}
    void prepare (double, int, int) override {}
    void reset() override {}
    void process (juce::AudioBuffer<float>&, const ProcessContext&) override {}
};

// Rows described by letters: 'k' a knob row of `knobs` knobs (weight 1), 'c' a choice row,
// 'w' a component row of weight `weight`, 'e' an empty component row.
struct StackRig
{
    BareModule module;
    uitest::ParameterHost host { {} };

    // The weight goes to knob rows as well as component rows, while choice rows take none. An
    // empty string gives a panel without rows.
    std::unique_ptr<toneui::StackPanel> make (const char* rows, bool compact, int knobs = 4, float weight = 1.0f)
    {
        ModuleUIContext context;
        context.state = &host.state;
        context.compact = compact;
        auto panel = std::make_unique<toneui::StackPanel> (module, context);
        for (const char* r = rows; *r != 0; ++r)
        {
            if (*r == 'k')
            {
                // Only 2 and 4 are told apart; any other count gives eight knobs.
                if (knobs == 2)
                    panel->addKnobRow ({ { "a", "A" }, { "b", "B" } }, weight);
                else if (knobs == 4)
                    panel->addKnobRow ({ { "a", "A" }, { "b", "B" }, { "c", "C" }, { "d", "D" } }, weight);
                else
                    panel->addKnobRow ({ { "a", "A" }, { "b", "B" }, { "c", "C" }, { "d", "D" },
                                         { "e", "E" }, { "f", "F" }, { "g", "G" }, { "h", "H" } }, weight);
            }
            else if (*r == 'c')
                panel->addChoiceRow ("mode");
            else if (*r == 'w')
                panel->addComponentRow (std::make_unique<juce::Component>(), weight);
            else
                panel->addComponentRow (nullptr, weight);
        }
        return panel;
    }
};

// Goes row by row and from left to right within a row. A row without items adds nothing, so it
// does not show up in the expected boxes.
std::vector<juce::Rectangle<int>> itemBounds (const toneui::StackPanel& panel)
{
    std::vector<juce::Rectangle<int>> result;
    for (const auto& row : panel.rows)
        for (auto* item : row.items)
            result.push_back (item->getBounds());
    return result;
}

using Boxes = std::vector<juce::Rectangle<int>>;

// In the full card a knob is at most 150 px wide and the group is centred: four take 600, starting
// at (720 - 600) / 2 = 60. Eight would need 1200, so they share 720 - 48 = 672 at 84 each. A lone
// choice bar starts at (1200 - 520) / 2 = 340.
TEST (UiStackPanel, LaysOutRowsInTheFullAndTheCompactCard)
{
    struct Case
    {
        const char* name;
        const char* rows;
        bool compact;
        int knobs;
        float weight;
        int width, height;
        // One box per item, not per row: "cwkc" with four knobs needs 1 + 1 + 4 + 1 = 7.
        Boxes expected;
    };
    // For compact "ckw" at 300 x 230, insets of 2 leave 226 px of height. The bar takes 27 and two
    // gaps take 8, so 191 px are split between two equal weights, 95 each after rounding down. The
    // knob row starts at 2 + 27 + 4 = 33 and the last row at 33 + 95 + 4 = 132. Zero total weight
    // must not lead to a division by zero.
    const Case cases[] = {
        { "four knobs take 600 px centred", "k", false, 4, 1.0f, 720, 360,
          { { 60, 114, 150, 132 }, { 210, 114, 150, 132 }, { 360, 114, 150, 132 }, { 510, 114, 150, 132 } } },
        { "eight knobs take the content width", "k", false, 8, 1.0f, 720, 360,
          { { 24, 114, 84, 132 }, { 108, 114, 84, 132 }, { 192, 114, 84, 132 }, { 276, 114, 84, 132 },
            { 360, 114, 84, 132 }, { 444, 114, 84, 132 }, { 528, 114, 84, 132 }, { 612, 114, 84, 132 } } },
        { "a choice bar is at most 520 px, and tall enough for 11 px text", "c", false, 4, 1.0f, 1200, 200,
          { { 340, 86, 520, 27 } } },
        { "short of height, bars keep theirs and the curve and knobs give way", "cwkc", false, 4, 1.0f, 720, 400,
          { { 100, 21, 520, 27 }, { 24, 59, 672, 204 }, { 60, 270, 150, 71 }, { 210, 270, 150, 71 },
            { 360, 270, 150, 71 }, { 510, 270, 150, 71 }, { 100, 352, 520, 27 } } },
        { "a short panel scales rows and gaps", "kw", false, 2, 0.5f, 720, 200,
          { { 210, 16, 150, 66 }, { 360, 16, 150, 66 }, { 24, 89, 672, 95 } } },
        { "a tiny panel hands out no negative sizes", "ck", false, 2, 1.0f, 30, 20,
          { { 24, 20, 0, 0 }, { 24, 16, 0, 0 }, { 24, 16, 0, 0 } } },
        { "compact rows share the height by weight", "ckw", true, 2, 1.0f, 300, 230,
          { { 4, 2, 292, 27 }, { 4, 33, 146, 95 }, { 150, 33, 146, 95 }, { 4, 132, 292, 95 } } },
        { "compact rows of zero weight get no height", "kw", true, 2, 0.0f, 300, 230,
          { { 4, 2, 146, 0 }, { 150, 2, 146, 0 }, { 4, 6, 292, 0 } } },
    };

    StackRig rig;
    for (const auto& c : cases)
    {
        // A new panel for each case, so no rows or bounds carry over; only the rig is shared.
        auto panel = rig.make (c.rows, c.compact, c.knobs, c.weight);
        panel->setSize (c.width, c.height);
        EXPECT_EQ (itemBounds (*panel), c.expected) << c.name;
    }
}

TEST (UiStackPanel, RowsOwnVisibleChildren)
{
    StackRig rig;
    auto panel = rig.make ("kcwe", false, 2);
    ASSERT_EQ (panel->rows.size(), 4u);
    EXPECT_TRUE (panel->rows[0].knobRow);
    EXPECT_EQ (panel->rows[1].kind, 1);
    // This is the height stored in the row. The layout may give the bar more, as the 27 px in the
    // cases above show.
    EXPECT_EQ (panel->rows[1].height, 22);
    EXPECT_TRUE (panel->rows[3].items.empty());
    // Two knobs, one bar and one plain component make four. That it equals the number of rows is
    // chance, since the empty row owns nothing.
    EXPECT_EQ (panel->owned.size(), 4u);
    for (const auto& owned : panel->owned)
    {
        EXPECT_EQ (owned->getParentComponent(), panel.get());
        EXPECT_TRUE (owned->isVisible());
    }
    // The second item must be the second knob passed in, so the order of the arguments is kept.
    auto* knob = dynamic_cast<ui::Knob*> (panel->rows[0].items[1]);
    ASSERT_NE (knob, nullptr);
    EXPECT_EQ (knob->name, "B");
    EXPECT_NE (dynamic_cast<ui::ChoiceBar*> (panel->rows[1].items[0]), nullptr);
}

TEST (UiStackPanel, OnlyAFullPanelWithATitlePaints)
{
    StackRig rig;
    // Stops at the first pixel that is not transparent. The panels here have no rows, so any ink
    // comes from the panel's own painting.
    const auto painted = [] (toneui::StackPanel& panel)
    {
        const auto image = uitest::render (panel);
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() != 0)
                    return true;
        return false;
    };
    auto empty = rig.make ("", false);
    empty->setSize (400, 200);
    EXPECT_FALSE (painted (*empty));
    // Set after construction and read when painting, so the same panel goes from blank to painted
    // without being rebuilt.
    empty->title = "Tone";
    EXPECT_TRUE (painted (*empty));

    // Has the same size and title as the panel above, which leaves the compact flag as the only
    // difference.
    auto compact = rig.make ("", true);
    compact->setSize (400, 200);
    compact->title = "Tone";
    EXPECT_FALSE (painted (*compact));
}
} // namespace
