// The reverb's panel and display: areas and bounds at the panel sizes, the controls that follow
// the algorithm and the predelay sync, the envelope view's time span, and a rendering of both forms.
#include "modules/space/ReverbPanel.h"
#include "tests/testproduct/TestSupport.h"
#include "tests/unit/ModuleTestKit.h"
#include <gtest/gtest.h>

using namespace zt;
using namespace zt::ui;

namespace
{
// Builds a reverb panel on a parameter rig, without a window, and checks its layout, its reaction
// to parameters and its painting. The constructor creates and sizes the panel, which lays out the
// children, so bounds can be read as soon as the fixture exists. From then on a test changes
// parameters through set(), which also runs pending messages, or stores a wet level in the reverb
// and ticks the display by hand. The reverb is declared before the rig and the component, so it is
// destroyed last.
struct PanelFixture
{
    Reverb reverb { "verb", "Reverb", 30.0f, 0 };
    test::ModuleRig rig { reverb };
    ModuleUIContext context;
    std::unique_ptr<juce::Component> component;
    NivalePanel* panel = nullptr;

    explicit PanelFixture (bool compact)
    {
        context.state = &rig.state();
        context.compact = compact;
        component = reverb.createPanel (context);
        // Null when createPanel returns another type, which the first test asserts before using
        // the pointer.
        panel = dynamic_cast<NivalePanel*> (component.get());
        const auto size = reverb.getPanelSize (compact);
        component->setSize (size.width, size.height);
    }

    // Sets a parameter and lets the watcher's callback run.
    void set (const char* id, float value)
    {
        rig.set (id, value);
        test::pumpMessages (20);
    }
};

juce::Rectangle<float> rect (float x, float y, float w, float h) { return { x, y, w, h }; }

void expectNear (juce::Rectangle<float> actual, juce::Rectangle<float> expected)
{
    EXPECT_NEAR (actual.getX(), expected.getX(), 1.0e-3f);
    EXPECT_NEAR (actual.getY(), expected.getY(), 1.0e-3f);
    EXPECT_NEAR (actual.getWidth(), expected.getWidth(), 1.0e-3f);
    EXPECT_NEAR (actual.getHeight(), expected.getHeight(), 1.0e-3f);
}
} // namespace

TEST (SpaceReverbPanel, BoundsAtThePanelSizes)
{
    PanelFixture full (false);
    ASSERT_NE (full.panel, nullptr);
    auto& p = *full.panel;
    struct Case
    {
        const char* name;
        juce::Component* control;
        juce::Rectangle<int> bounds;
    };
    // The large knobs stand 110 apart (10, 120, 230, 340). The note combo takes the predelay
    // knob's place when synced and shares its centre: 10 + 102 / 2 = 16 + 90 / 2 = 61. The small
    // knobs keep columns of 81, so the last starts at 460 + 5 * 81 = 865, and their second row at
    // 252 + 113 + 4 = 369.
    const Case cases[] {
        { "algo bar", p.algoBar.get(), { 6, 4, 470, 32 } },
        { "era", p.eraCombo.get(), { 704, 6, 124, 28 } },
        { "freeze", p.freezeToggle.get(), { 840, 6, 110, 28 } },
        { "shimmer pitch", p.shimmerPitchBar.get(), { 536, 6, 146, 28 } },
        { "display", p.display.get(), { 6, 44, 944, 196 } },
        { "predelay", p.predelayKnob.get(), { 10, 278, 102, 144 } },
        { "predelay note", p.preDivCombo.get(), { 16, 336, 90, 28 } },
        { "sync", p.syncToggle.get(), { 18, 428, 86, 26 } },
        { "decay", p.decayKnob.get(), { 120, 278, 102, 144 } },
        { "size", p.sizeKnob.get(), { 230, 278, 102, 144 } },
        { "mix", p.mixKnob.get(), { 340, 278, 102, 144 } },
        { "diffusion", p.diffusionKnob.get(), { 460, 252, 81, 113 } },
        { "width", p.widthKnob.get(), { 865, 252, 81, 113 } },
        { "mod depth", p.modDepthKnob.get(), { 460, 369, 81, 113 } },
        { "shimmer", p.shimmerKnob.get(), { 865, 369, 81, 113 } },
    };
    for (const auto& c : cases)
    {
        ASSERT_NE (c.control, nullptr) << c.name;
        EXPECT_EQ (c.control->getBounds(), c.bounds) << c.name;
    }
    // Both areas are in the display's own coordinates, so y 23 is inside a display that itself
    // starts at y 44. The envelope ends at 557.04, which leaves 38 before the frequency view.
    expectNear (p.display->getEnvelopeArea(), rect (35, 23, 522.04f, 150));
    expectNear (p.display->getFrequencyArea(), rect (595.04f, 25, 337.96f, 148));

    // Compact: Decay, Size, Predelay, Mix from the left, and only the envelope view.
    PanelFixture small (true);
    auto& c = *small.panel;
    EXPECT_EQ (c.algoCombo->getBounds(), (juce::Rectangle<int> { 4, 2, 208, 24 }));
    EXPECT_EQ (c.freezeToggle->getBounds(), (juce::Rectangle<int> { 218, 2, 78, 24 }));
    EXPECT_EQ (c.display->getBounds(), (juce::Rectangle<int> { 4, 30, 292, 54 }));
    // Four knobs of 73 fill the 300 wide panel between margins of 4: 4 + 4 * 73 = 296.
    EXPECT_EQ (c.decayKnob->getBounds(), (juce::Rectangle<int> { 4, 86, 73, 142 }));
    EXPECT_EQ (c.sizeKnob->getBounds(), (juce::Rectangle<int> { 77, 86, 73, 142 }));
    EXPECT_EQ (c.predelayKnob->getBounds(), (juce::Rectangle<int> { 150, 86, 73, 142 }));
    EXPECT_EQ (c.mixKnob->getBounds(), (juce::Rectangle<int> { 223, 86, 73, 142 }));
    EXPECT_EQ (c.algoBar, nullptr);
    EXPECT_EQ (c.shimmerKnob, nullptr);
    expectNear (c.display->getEnvelopeArea(), rect (7, 5, 266, 44));
    EXPECT_TRUE (c.display->getFrequencyArea().isEmpty());
}

TEST (SpaceReverbPanel, ControlsFollowAlgorithmAndSync)
{
    PanelFixture f (false);
    auto& p = *f.panel;
    EXPECT_TRUE (p.predelayKnob->isVisible());
    EXPECT_FALSE (p.preDivCombo->isVisible());
    EXPECT_FALSE (p.shimmerKnob->isEnabled());
    // One byte step is 1/255, about 0.004, so 0.35 can read back as 89/255 = 0.349; the tolerance
    // is just over one step.
    EXPECT_NEAR (p.shimmerKnob->getAlpha(), 0.35f, 0.005f);  // stored as a byte
    EXPECT_FALSE (p.shimmerPitchBar->isVisible());

    f.set ("presync", 1.0f);
    EXPECT_FALSE (p.predelayKnob->isVisible());
    EXPECT_TRUE (p.preDivCombo->isVisible());
    f.set ("algo", 5.0f);
    EXPECT_TRUE (p.shimmerKnob->isEnabled());
    EXPECT_FLOAT_EQ (p.shimmerKnob->getAlpha(), 1.0f);
    EXPECT_TRUE (p.shimmerPitchBar->isVisible());
    f.set ("algo", 2.0f);
    f.set ("presync", 0.0f);
    EXPECT_TRUE (p.predelayKnob->isVisible());
    EXPECT_FALSE (p.shimmerPitchBar->isVisible());

    // The combo boxes list the choices in order from item 1 and follow the host.
    ASSERT_EQ (p.eraCombo->getNumItems(), 3);
    EXPECT_EQ (p.eraCombo->getItemText (2), "1970s");
    EXPECT_EQ (p.eraCombo->getItemId (0), 1);
    f.set ("era", 2.0f);
    // Item ids are the choice index plus one, because a ComboBox uses id 0 for no selection; era 2
    // is therefore id 3.
    EXPECT_EQ (p.eraCombo->getSelectedId(), 3);

    // A compact panel keeps its knob order whatever the sync.
    PanelFixture small (true);
    small.set ("presync", 1.0f);
    EXPECT_TRUE (small.panel->predelayKnob->isVisible());
    EXPECT_EQ (small.panel->predelayKnob->getX(), 150);
}

TEST (SpaceReverbPanel, EnvelopeSpanAndGrid)
{
    ReverbSettings s;
    s.damping = 0.4f;
    EXPECT_NEAR (NivaleDisplay::timeSpan (s, 48000.0), 2.83f, 1.0e-3f);
    // Both steps leave five whole divisions in view: 2.83 / 0.5 = 5.7 here and 23.07 / 4 = 5.8
    // below.
    EXPECT_EQ (NivaleDisplay::timeGridStep (2.83f), 0.5f);
    s.decaySeconds = 20.0f;
    EXPECT_NEAR (NivaleDisplay::timeSpan (s, 48000.0), 23.07f, 1.0e-3f);
    EXPECT_EQ (NivaleDisplay::timeGridStep (23.07f), 4.0f);
    s.decaySeconds = 30.0f;
    s.bassMultiplier = 2.5f;
    // The bass would ring for 30 * 2.5 = 75 s, but the span is expected to stop at exactly 40 s,
    // hence no tolerance.
    EXPECT_EQ (NivaleDisplay::timeSpan (s, 48000.0), 40.0f);
}

TEST (SpaceReverbPanel, DisplayFollowsTheWetLevelAndDrawsBothForms)
{
    PanelFixture f (false);
    auto& display = *f.panel->display;
    f.reverb.wetLevelDb.store (-10.0f);
    // Called by hand, so one call is one step of the meter and no timer has to run. A louder level
    // is taken over at once; a quieter one lets the peak sink by 1.5 dB per call.
    display.timerCallback();
    EXPECT_EQ (display.getWetPeakDb(), -10.0f);
    f.reverb.wetLevelDb.store (-120.0f);
    display.timerCallback();
    EXPECT_EQ (display.getWetPeakDb(), -11.5f);

    // Renders in both forms at the defaults (written out when ZT_REVERB_PANEL_PNG names a file
    // stem), then frozen at the extremes, then at zero size.
    PanelFixture small (true);
    // Declared after both fixtures and so destroyed before them; each panel must drop it first,
    // which the end of the loop does.
    ZTLookAndFeel lookAndFeel;
    const auto render = [] (juce::Component& panel)
    {
        // An image needs at least one pixel each way, so a panel of zero size still gets a surface
        // to paint on.
        juce::Image image (juce::Image::ARGB, std::max (1, panel.getWidth()), std::max (1, panel.getHeight()), true);
        juce::Graphics g (image);
        panel.paintEntireComponent (g, true);
        return image;
    };
    for (auto* fixture : { &f, &small })
    {
        auto& panel = *fixture->component;
        panel.setLookAndFeel (&lookAndFeel);
        fixture->reverb.wetLevelDb.store (-12.0f);
        fixture->panel->display->timerCallback();
        const auto image = render (panel);
        if (const auto* stem = std::getenv ("ZT_REVERB_PANEL_PNG"))
        {
            juce::File file (juce::String (stem) + (fixture == &small ? "_compact.png" : ".png"));
            // A FileOutputStream appends to an existing file, so an earlier picture has to go
            // first.
            file.deleteFile();
            juce::FileOutputStream out (file);
            juce::PNGImageFormat().writeImageToStream (image, out);
        }
        fixture->rig.set ({ { "freeze", 1.0f }, { "decay", 30.0f }, { "predelay", 500.0f }, { "highcut", 1000.0f }, { "algo", 5.0f } });
        render (panel);
        panel.setSize (0, 0);
        render (panel);
        panel.setLookAndFeel (nullptr);
    }
}
