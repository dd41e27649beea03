// The bus compressor's panel: both layouts at their design sizes, the free-timing swap, the
// readout's texts, small sizes.
#include "core/ZTProcessor.h"
#include "modules/mastering_bus/BusCompPanel.h"
#include "tests/unit/ModuleTestKit.h"
#include "tests/unit/UiTestSupport.h"
#include <gtest/gtest.h>

using namespace zt;
using namespace zt::ui;

namespace
{
// Builds the panel as a host would, from the module's own size and factory, without a window.
// Member order matters: rig refers to module, and the panel is created from a context that points
// into rig, so component is declared after all three and destroyed before them. The panel pointer
// owns nothing; it is a typed view of component.
struct PanelRig
{
    // The processor is optional and not owned; a test that passes one must keep it alive longer
    // than the rig.
    explicit PanelRig (bool compact, bool withMix = true, ZTProcessor* processor = nullptr)
        : module ("bus", "Bus", withMix), rig (module)
    {
        context.state = &rig.state();
        context.compact = compact;
        context.processor = processor;
        const auto size = module.getPanelSize (compact);
        component = module.createPanel (context);
        // Gives null if createPanel returns another type. The full-layout test asserts on this
        // first; the other tests dereference the pointer directly.
        panel = dynamic_cast<BusPanel*> (component.get());
        // JUCE calls resized() synchronously when the size changes, so the children have their
        // bounds as soon as the constructor returns.
        component->setSize (size.width, size.height);
    }

    BusComp module;
    test::ModuleRig rig;
    ModuleUIContext context;
    std::unique_ptr<juce::Component> component;
    BusPanel* panel = nullptr;
};

using Bounds = juce::Rectangle<int>;
} // namespace

TEST (BusPanel, FullLayoutAtDesignSize)
{
    for (bool withMix : { true, false })
    {
        SCOPED_TRACE (withMix ? "with mix" : "without mix");
        PanelRig p (false, withMix);
        ASSERT_NE (p.panel, nullptr);
        EXPECT_EQ (p.component->getBounds(), Bounds (0, 0, 860, 380));
        auto& b = *p.panel;
        EXPECT_EQ (b.needle->getBounds(), Bounds (242, 20, 376, 184));
        EXPECT_EQ (b.sidechainKnob->getBounds(), Bounds (73, 14, 100, 118));
        EXPECT_EQ (b.extScToggle->getBounds(), Bounds (31, 142, 89, 28));
        EXPECT_EQ (b.freeToggle->getBounds(), Bounds (126, 142, 89, 28));
        EXPECT_EQ (b.detectBar->getBounds(), Bounds (31, 176, 184, 26));
        EXPECT_EQ (b.consoleKnob->getBounds(), Bounds (689, 14, 96, 100));
        EXPECT_EQ (b.history->getBounds(), Bounds (662, 132, 150, 40));
        EXPECT_EQ (b.readout->getBounds(), Bounds (650, 178, 174, 24));
        EXPECT_EQ (b.thresholdKnob->getBounds(), Bounds (34, 224, 158, 128));
        EXPECT_EQ (b.makeupKnob->getBounds(), Bounds (668, 224, 158, 128));
        // Threshold ends at x = 192 and makeup starts at 668. With mix, four 112 px knobs fill
        // that span at a step of 116, from 200 to 660. Without it, three knobs spread out at a
        // step of 154, from 219 to 639.
        const int xs[] = { withMix ? 200 : 219, withMix ? 316 : 373, withMix ? 432 : 527 };
        EXPECT_EQ (b.ratioKnob->getBounds(), Bounds (xs[0], 224, 112, 128));
        EXPECT_EQ (b.attackKnob->getBounds(), Bounds (xs[1], 224, 112, 128));
        EXPECT_EQ (b.releaseKnob->getBounds(), Bounds (xs[2], 224, 112, 128));
        // The free-timing knobs lie exactly over the fixed ones, so the swap needs only visibility
        // and no new layout.
        EXPECT_EQ (b.freeAttackKnob->getBounds(), b.attackKnob->getBounds());
        EXPECT_EQ (b.freeReleaseKnob->getBounds(), b.releaseKnob->getBounds());
        if (withMix)
        {
            EXPECT_EQ (b.mixKnob->getBounds(), Bounds (548, 224, 112, 128));
            EXPECT_TRUE (b.mixKnob->isVisible());
        }
        else
            EXPECT_EQ (b.mixKnob, nullptr);

        for (juce::Component* c : { (juce::Component*) b.readout.get(), (juce::Component*) b.history.get(),
                                     (juce::Component*) b.detectBar.get(), (juce::Component*) b.consoleKnob.get() })
            EXPECT_TRUE (c->isVisible());
        // The test has not called timerCallback, so the starting visibility must already be right
        // after creation and sizing.
        EXPECT_FALSE (b.freeAttackKnob->isVisible());
        EXPECT_FALSE (b.freeReleaseKnob->isVisible());
        // A knob's compact flag is not the panel's: in the full view threshold is drawn large
        // while ratio is already compact.
        EXPECT_FALSE (b.thresholdKnob->compact);
        EXPECT_TRUE (b.ratioKnob->compact);
    }
}

TEST (BusPanel, CompactShowsTheNeedleAndOneRowOfKnobs)
{
    for (bool withMix : { true, false })
    {
        PanelRig p (true, withMix);
        auto& b = *p.panel;
        EXPECT_EQ (p.component->getBounds(), Bounds (0, 0, 300, 230));
        EXPECT_EQ (b.needle->getBounds(), Bounds (65, 4, 170, 97));
        // Left-to-right order on screen; mix, when present, comes after makeup.
        std::vector<Knob*> row { b.thresholdKnob.get(), b.ratioKnob.get(), b.attackKnob.get(), b.releaseKnob.get(),
                                 b.makeupKnob.get() };
        if (withMix)
            row.push_back (b.mixKnob.get());
        // Integer division: five knobs get 58 px each and end at x = 294, six get 48 px and end at
        // 292. The remainder stays empty at the right.
        const int width = 292 / (int) row.size();
        for (size_t i = 0; i < row.size(); ++i)
        {
            EXPECT_EQ (row[i]->getBounds(), Bounds (4 + (int) i * width, 103, width, 125)) << i;
            EXPECT_TRUE (row[i]->isVisible());
        }
        EXPECT_TRUE (b.thresholdKnob->compact);
        // The readout object exists in the compact view too but is not attached to a parent, so it
        // is checked by parent and not by visibility.
        EXPECT_EQ (b.readout->getParentComponent(), nullptr);
        for (juce::Component* c : { (juce::Component*) b.sidechainKnob.get(), (juce::Component*) b.consoleKnob.get(),
                                     (juce::Component*) b.extScToggle.get(), (juce::Component*) b.history.get(),
                                     (juce::Component*) b.freeToggle.get(), (juce::Component*) b.detectBar.get(),
                                     (juce::Component*) b.freeAttackKnob.get() })
            EXPECT_FALSE (c->isVisible());
    }
}

TEST (BusPanel, FreeTimingSwapsTheKnobsInTheFullViewOnly)
{
    for (bool compact : { false, true })
    {
        SCOPED_TRACE (compact ? "compact" : "full");
        PanelRig p (compact);
        auto& b = *p.panel;
        p.rig.set ("free", 1.0f);
        // The parameter change reaches the knobs through the timer callback; calling it by hand
        // avoids waiting for a running message loop.
        b.timerCallback();
        // The compact view keeps the fixed knobs even with free timing on, so the expected
        // visibility depends on the layout alone.
        EXPECT_EQ (b.freeAttackKnob->isVisible(), ! compact);
        EXPECT_EQ (b.freeReleaseKnob->isVisible(), ! compact);
        EXPECT_EQ (b.attackKnob->isVisible(), compact);
        EXPECT_EQ (b.releaseKnob->isVisible(), compact);

        p.rig.set ("free", 0.0f);
        b.timerCallback();
        EXPECT_FALSE (b.freeAttackKnob->isVisible());
        EXPECT_TRUE (b.attackKnob->isVisible());
        EXPECT_TRUE (b.releaseKnob->isVisible());
    }
}

TEST (BusPanel, ReadoutShowsLoudnessAndCrest)
{
    // Declared before the rig so that it outlives the panel that reads from it.
    ZTProcessor processor;
    PanelRig p (false, true, &processor);
    auto& readout = *p.panel->readout;
    processor.outputLoudness.shortTerm.store (-70.0f);
    EXPECT_EQ (readout.loudnessText(), "-- LUFS");
    // A value slightly above -70 still reads as dashes, so the cut-off is not at -70 itself.
    processor.outputLoudness.shortTerm.store (-69.0f);
    EXPECT_EQ (readout.loudnessText(), "-- LUFS");
    processor.outputLoudness.shortTerm.store (-14.26f);
    EXPECT_EQ (readout.loudnessText(), "-14.3 LUFS");

    // A silent output reads a crest of 0.
    auto silence = juce::AudioBuffer<float> (2, 512);
    silence.clear();
    // Processing needs a prepared module; the silent block then makes the module compute the crest
    // itself, before the next check stores a value by hand.
    p.rig.prepare (48000.0, 512);
    p.module.process (silence, p.rig.context);
    EXPECT_EQ (readout.crestText(), "CREST 0.0 dB");
    p.module.crest.store (11.04f);
    EXPECT_EQ (readout.crestText(), "CREST 11.0 dB");

    // The temporary rig lives until the end of the full expression, so the readout is still valid
    // while its text is made.
    EXPECT_EQ (PanelRig (false).panel->readout->loudnessText(), "-- LUFS"); // no processor
    EXPECT_EQ (p.panel->needle->source(), p.module.meter.load());
}

TEST (BusPanel, SurvivesZeroAndNarrowSizes)
{
    for (bool compact : { false, true })
        for (auto size : { std::pair { 0, 0 }, std::pair { 40, 380 }, std::pair { 5, 3 }, std::pair { 300, 60 } })
        {
            // A fresh rig for each size, so each case shrinks from the design size and not from
            // the previous case.
            PanelRig p (compact);
            p.component->setSize (size.first, size.second);
            for (auto* c : p.component->getChildren())
            {
                EXPECT_TRUE (c->getWidth() >= 0 && c->getHeight() >= 0);
                // In the full view, widths 0, 5 and 40 leave no room for any child, while 300 is
                // exempt. The compact view is not held to this.
                if (! compact && size.first < 56)
                    EXPECT_EQ (c->getWidth(), 0) << c->getName();
            }
            // The callback may change visibility, so it must also cope with children that have no
            // area.
            p.panel->timerCallback();
            // An image needs a non-zero size, so the 0 x 0 case is laid out and ticked but not
            // painted.
            if (size.first > 0)
                uitest::render (*p.component);
        }
}
