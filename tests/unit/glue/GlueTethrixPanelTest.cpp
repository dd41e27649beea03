// The vocal glue's panel: the layout of both forms as the role switches back and forth with no
// resize in between, the status header and the readouts over role and link state, and sizes too
// small for the content.
#include "modules/glue/TethrixPanel.h"
#include "tests/unit/ModuleTestKit.h"
#include "tests/unit/DrawRecorder.h"
#include "tests/unit/UiTestSupport.h"
#include <gtest/gtest.h>
#include <cstdlib>

using namespace zt;
using namespace zt::ui;
using Bounds = juce::Rectangle<int>;

namespace
{
const juce::Colour accent { 0xff2fd3b5u };

struct PanelFixture
{
    TethrixGlue module { "teth" };
    test::ModuleRig rig { module };
    ModuleUIContext context;
    std::unique_ptr<juce::Component> component;
    TethrixPanel* panel = nullptr;

    // The role is set before the panel exists, as when an editor opens on a saved beat instance.
    PanelFixture (bool compact, int role)
    {
        rig.set ("role", (float) role);
        context.state = &rig.state();
        context.compact = compact;
        context.accent = accent;
        component = module.createPanel (context);
        panel = dynamic_cast<TethrixPanel*> (component.get());
        const auto size = module.getPanelSize (compact);
        component->setSize (size.width, size.height);
    }

    // A host or the role selector switches the role; the panel learns of it on its next tick.
    void switchRole (int role)
    {
        rig.set ("role", (float) role);
        panel->timerCallback();
    }

    spacetest::Recording paint()
    {
        return spacetest::record (panel->getWidth(), panel->getHeight(), [&] (juce::Graphics& g) { panel->paint (g); });
    }
};

// Where each small knob must be for a role: the vocal role's six in two rows of three, the beat
// role's Pocket alone in the first cell; hidden knobs are not checked.
struct Grid
{
    int x0, y0, cellWidth, cellHeight;

    Bounds cell (int index) const
    {
        return { x0 + (index % 3) * cellWidth, y0 + (index / 3) * cellHeight, cellWidth, cellHeight };
    }
};

void expectRoleLayout (PanelFixture& f, int role, const Grid& grid, const std::string& when)
{
    SCOPED_TRACE (when + (role == 1 ? ", beat role" : ", vocal role"));
    auto& p = *f.panel;
    const bool beat = role == 1;
    for (int i = 0; i < TethrixPanel::numSmallKnobs; ++i)
    {
        auto& knob = *p.smallKnobs[(size_t) i];
        const bool pocket = i == TethrixPanel::pocketKnob;
        ASSERT_EQ (knob.isVisible(), beat == pocket) << "small knob " << i;
        if (! knob.isVisible())
            continue;
        EXPECT_EQ (knob.getBounds(), grid.cell (beat ? 0 : i)) << "small knob " << i << " at " << knob.getBounds().toString();
        EXPECT_TRUE (p.getLocalBounds().contains (knob.getBounds())) << "small knob " << i << " leaves the panel";
    }
    EXPECT_TRUE (p.bigKnob->isVisible());
    EXPECT_TRUE (p.roleBar->isVisible());
    EXPECT_TRUE (p.linkBar->isVisible());
    EXPECT_EQ (p.autoSpaceToggle->isVisible(), ! beat && ! f.context.compact);
    EXPECT_EQ (p.lookToggle->isVisible(), ! beat && ! f.context.compact);
}
} // namespace

// Both forms at their design sizes, from either starting role, through two switches of the role and
// no resize: the fixed controls hold their places and the grid always shows the role's knobs in
// order from the first cell, inside the panel.
TEST (GlueTethrixPanel, LayoutOfBothFormsHoldsAcrossRoleSwitches)
{
    struct Case
    {
        bool compact;
        Bounds role, link, bigKnob;
        Grid grid;
    };
    const Case cases[] = {
        { false, { 18, 10, 230, 48 }, { 18, 66, 230, 48 }, { 259, 75, 230, 270 }, { 501, 20, 127, 120 } },
        { true, { 6, 2, 152, 44 }, { 162, 2, 152, 44 }, { 4, 46, 124, 192 }, { 128, 46, 62, 96 } },
    };
    for (const auto& c : cases)
        for (int firstRole : { 0, 1 })
        {
            SCOPED_TRACE (std::string (c.compact ? "compact" : "full") + ", opened in role " + std::to_string (firstRole));
            PanelFixture f (c.compact, firstRole);
            ASSERT_NE (f.panel, nullptr);
            auto& p = *f.panel;
            EXPECT_EQ (p.roleBar->getBounds(), c.role);
            EXPECT_EQ (p.linkBar->getBounds(), c.link);
            EXPECT_EQ (p.bigKnob->getBounds(), c.bigKnob);
            EXPECT_EQ (p.bigKnob->compact, c.compact);
            if (! c.compact)
            {
                EXPECT_EQ (p.autoSpaceToggle->getBounds(), Bounds (18, 122, 110, 28));
                EXPECT_EQ (p.lookToggle->getBounds(), Bounds (136, 122, 112, 28));
                EXPECT_EQ (p.statusArea, Bounds (18, 160, 230, 240));
                EXPECT_EQ (p.readoutArea, Bounds (501, 270, 381, 140));
            }

            expectRoleLayout (f, firstRole, c.grid, "first layout");
            f.switchRole (1 - firstRole);
            expectRoleLayout (f, 1 - firstRole, c.grid, "after one switch");
            f.switchRole (firstRole);
            expectRoleLayout (f, firstRole, c.grid, "after switching back");
            EXPECT_EQ (p.bigKnob->getBounds(), c.bigKnob);
        }
}

// The header over role and link state with every channel letter, and the readouts of each role.
TEST (GlueTethrixPanel, HeaderAndReadoutsFollowRoleAndLinkState)
{
    const juce::Colour dimmed (0xff9a9ea8u);
    struct Case
    {
        int role, linkState, channel;
        const char* title;
        const char* subtitle;
        juce::Colour dot;
    };
    const Case cases[] = {
        { 1, 1, 0, "Vocal linked", "Publishing this beat on channel A", accent },
        { 1, 0, 3, "Waiting for a vocal", "Publishing this beat on channel D", dimmed },
        { 0, 1, 1, "Linked to beat", "-9.3 LUFS on channel B", accent },
        { 0, 2, 2, "Sidechain beat", "-9.3 LUFS", accent },
        { 0, 0, 2, "No beat yet", "Add TETHRIX to your beat track and set Role: Beat", dimmed },
    };
    PanelFixture f (false, 0);
    auto& p = *f.panel;
    f.module.beatLufs.store (-9.26f);
    f.module.vocalLufs.store (-18.26f);
    f.module.rideDb.store (-2.04f);
    f.module.airDb.store (1.75f);
    f.module.spaceSend.store (0.347f);
    f.module.pocketDb.store (-3.21f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.title).toStdString());
        f.switchRole (c.role);
        f.rig.set ("link", (float) c.channel);
        f.module.linkState.store (c.linkState);
        const auto h = p.header();
        EXPECT_EQ (h.title, c.title);
        EXPECT_EQ (h.subtitle, c.subtitle);
        EXPECT_EQ (h.dot, c.dot);

        // What is painted: the title and subtitle glyphs, and the dot centred 5 px in, 10 px down.
        auto recording = f.paint();
        EXPECT_TRUE (recording.recorder->text().contains (juce::String (c.title).removeCharacters (" ")));
        bool dotPainted = false;
        for (const auto& op : recording.recorder->of ('p'))
            dotPainted |= op.colour == c.dot && op.area.getCentre().getDistanceFrom ({ 23.0f, 170.0f }) < 0.5f
                          && std::abs (op.area.getWidth() - 8.0f) < 0.5f;
        EXPECT_TRUE (dotPainted);
    }

    using Rows = std::vector<std::pair<juce::String, juce::String>>;
    auto rowsOf = [&p]
    {
        Rows rows;
        for (const auto& r : p.readouts())
            rows.push_back ({ r.label, r.value });
        return rows;
    };
    f.switchRole (1);
    EXPECT_EQ (rowsOf(), (Rows { { "Pocket", "-3.2 dB" } }));
    f.rig.set ("look", 1.0f);
    EXPECT_EQ (rowsOf(), (Rows { { "Pocket", "-3.2 dB" } })) << "the look-ahead row belongs to the vocal role";

    f.switchRole (0);
    const Rows vocal { { "Vocal", "-18.3 LUFS" }, { "Ride", "-2.0 dB" }, { "Tone", "1.8 dB air" }, { "Space", "35 %" } };
    Rows withLook = vocal;
    withLook.push_back ({ "Look-ahead", "250 ms (mixing)" });
    EXPECT_EQ (rowsOf(), withLook);
    const auto rows = p.readouts();
    ASSERT_EQ (rows.size(), 5u);
    EXPECT_EQ (rows[0].area, Bounds (509, 274, 365, 20));
    EXPECT_EQ (rows[4].area, Bounds (509, 354, 365, 20));
    f.rig.set ("look", 0.0f);
    EXPECT_EQ (rowsOf(), vocal);

    // The rows are drawn in the monospaced face at 12 px.
    auto recording = f.paint();
    EXPECT_TRUE (recording.recorder->text().contains ("-18.3LUFS"));
    const auto mono = monoFont (12.0f);
    bool monoUsed = false;
    for (const auto& op : recording.recorder->of ('g'))
        monoUsed |= op.area.getY() > 270.0f && op.font.getTypefaceName() == mono.getTypefaceName()
                    && std::abs (op.font.getHeight() - 12.0f) < 0.01f;
    EXPECT_TRUE (monoUsed);

    // The readout area must be taller than 29 px inside its 4 px margins: 30 at a height of 318.
    f.rig.set ("look", 1.0f);
    for (const auto& [height, expected] : { std::pair { 317, 0u }, std::pair { 318, 5u } })
    {
        f.component->setSize (900, height);
        EXPECT_EQ (p.readouts().size(), expected) << "panel height " << height;
    }
}

// The compact panel paints nothing of its own; both forms survive sizes too small for anything.
TEST (GlueTethrixPanel, CompactPaintsNothingAndTinySizesAreSafe)
{
    for (bool compact : { false, true })
    {
        SCOPED_TRACE (compact ? "compact" : "full");
        PanelFixture f (compact, 0);
        f.module.linkState.store (1);
        if (compact)
        {
            auto recording = f.paint();
            EXPECT_TRUE (recording.recorder->ops.empty());
            EXPECT_TRUE (f.panel->readouts().empty());
        }

        // Pictures of both roles on the editor's background, as a user sees them.
        if (const auto* stem = std::getenv ("ZT_TETHRIX_PANEL_PNG"))
            for (int role : { 0, 1 })
            {
                f.switchRole (role);
                f.module.pocketDb.store (-2.7f);
                const auto image = uitest::render (*f.component);
                juce::Image onBackground (juce::Image::ARGB, image.getWidth(), image.getHeight(), true);
                juce::Graphics g (onBackground);
                g.fillAll (Palette::surface);
                g.drawImageAt (image, 0, 0);
                juce::File file (juce::String (stem) + (compact ? "_compact" : "") + (role == 1 ? "_beat.png" : ".png"));
                file.deleteFile();
                juce::FileOutputStream out (file);
                juce::PNGImageFormat().writeImageToStream (onBackground, out);
            }

        for (const auto size : { juce::Point<int> { 0, 0 }, juce::Point<int> { 12, 6 }, juce::Point<int> { 250, 30 } })
        {
            f.component->setSize (size.x, size.y);
            f.switchRole (1);
            f.switchRole (0);
            for (auto* child : f.component->getChildren())
            {
                EXPECT_GE (child->getWidth(), 0) << size.toString();
                EXPECT_GE (child->getHeight(), 0) << size.toString();
            }
            EXPECT_GE (f.panel->statusArea.getHeight(), 0);
            juce::Image small (juce::Image::ARGB, 1, 1, true);
            juce::Graphics g (small);
            f.component->paintEntireComponent (g, true);
        }
    }
}
