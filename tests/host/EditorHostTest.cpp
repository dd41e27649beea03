#include "tests/host/HostFixture.h"
#include "tests/testproduct/TestSupport.h"

using namespace zt;
using namespace zt::hosttest;
using zt::test::pumpMessages;
using zt::test::tolerateXErrors;

// The host asks each bundle's controller for its view, shows it in a window on screen (which
// attaches the plug-in's editor), lets it run its timers, then closes it and asks again.
TEST (EditorHost, EveryBundleOpensAndClosesItsEditor)
{
    tolerateXErrors();
    for (auto& bundle : allBundles())
    {
        auto plugin = load (bundle);
        ASSERT_NE (plugin, nullptr) << bundle.getFileName();
        ASSERT_TRUE (plugin->hasEditor());

        for (int round = 0; round < 2; ++round)
        {
            std::unique_ptr<juce::AudioProcessorEditor> view (plugin->createEditorIfNeeded());
            ASSERT_NE (view, nullptr) << bundle.getFileName();
            // The plug-in's editor opens at its design size (the stored scale starts at 1).
            EXPECT_GT (view->getWidth(), 0) << bundle.getFileName();
            if (plugin->getName().startsWith ("ZTTEST"))
                EXPECT_EQ (view->getLocalBounds(), juce::Rectangle<int> (0, 0, 860, 520)) << bundle.getFileName();

            view->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
            view->setVisible (true);
            pumpMessages (250);
            EXPECT_TRUE (view->isShowing()) << bundle.getFileName();

            view.reset();
            pumpMessages (50);
        }
        EXPECT_EQ (plugin->getActiveEditor(), nullptr);
        plugin.reset();
        pumpMessages (20);
    }
}
