#include "tests/host/HostFixture.h"
#include "tests/testproduct/TestSupport.h"
#include <atomic>
#include <chrono>
#include <thread>

using namespace zt;
using namespace zt::hosttest;
using zt::test::pumpMessages;
using zt::test::tolerateXErrors;

namespace
{
// A host's audio thread: 512-sample blocks of noise (the sidechain too) at about twice real time,
// until told to stop.
void playNoiseUntil (juce::AudioPluginInstance& plugin, const std::atomic<bool>& stop)
{
    const auto noise = seededNoise (512, 9, 0.25f);
    juce::AudioBuffer<float> block (std::max (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()), 512);
    juce::MidiBuffer midi;
    while (! stop)
    {
        for (int c = 0; c < block.getNumChannels(); ++c)
            block.copyFrom (c, 0, noise, c % 2, 0, 512);
        plugin.processBlock (block, midi);
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
}
} // namespace

// The host asks each bundle's controller for its view, shows it in a window on screen (which
// attaches the plug-in's editor), lets it run its timers while its audio thread plays noise through
// the plug-in, as a DAW does, then closes it and asks again.
TEST (EditorHost, EveryBundleOpensAndClosesItsEditor)
{
    tolerateXErrors();
    for (auto& bundle : allBundles())
    {
        auto plugin = load (bundle);
        ASSERT_NE (plugin, nullptr) << bundle.getFileName();
        ASSERT_TRUE (plugin->hasEditor());
        host::prepareAndSettle (*plugin, 48000.0, 512);

        for (int round = 0; round < 2; ++round)
        {
            std::unique_ptr<juce::AudioProcessorEditor> view (plugin->createEditorIfNeeded());
            ASSERT_NE (view, nullptr) << bundle.getFileName();
            // The plug-in's editor opens at its design size (the stored scale starts at 1).
            EXPECT_GT (view->getWidth(), 0) << bundle.getFileName();
            if (plugin->getName().startsWith ("ZTTEST"))
                EXPECT_EQ (view->getLocalBounds(), juce::Rectangle<int> (0, 0, 860, 520)) << bundle.getFileName();

            std::atomic<bool> stop { false };
            std::thread audio ([&] { playNoiseUntil (*plugin, stop); });
            view->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
            view->setVisible (true);
            pumpMessages (250);
            EXPECT_TRUE (view->isShowing()) << bundle.getFileName();
            stop = true;
            audio.join();

            view.reset();
            pumpMessages (50);
        }
        EXPECT_EQ (plugin->getActiveEditor(), nullptr);
        plugin.reset();
        pumpMessages (20);
    }
}
