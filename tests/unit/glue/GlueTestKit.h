#pragma once

// Glue instances for the tests: a module with its parameters bound, block rendering with a
// sidechain cut at the same offsets as the block, and a wait for a link channel to go stale (the
// link table lives as long as the test process and is never reset).
#include "modules/glue/TethrixGlue.h"
#include "platform/Platform.h"
#include "tests/unit/ModuleTestKit.h"
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace zt::test
{
using GlueSettings = std::vector<std::pair<juce::String, float>>;

struct Glue
{
    explicit Glue (const GlueSettings& settings = {}, double rate = 48000.0, int block = 512, int channels = 2)
        : module ("teth"), rig (module)
    {
        rig.set (settings);
        rig.prepare (rate, block, channels);
    }

    // Renders in place in blocks; a sidechain of the same length goes along in views at the same
    // offsets.
    void render (juce::AudioBuffer<float>& buffer, int block, const juce::AudioBuffer<float>* sidechain = nullptr)
    {
        ProcessContext ctx = rig.context;
        for (int start = 0; start < buffer.getNumSamples(); start += block)
        {
            const int n = std::min (block, buffer.getNumSamples() - start);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
            if (sidechain != nullptr)
            {
                juce::AudioBuffer<float> sc (const_cast<float* const*> (sidechain->getArrayOfReadPointers()),
                                             sidechain->getNumChannels(), start, n);
                ctx.sidechain = &sc;
                module.process (view, ctx);
            }
            else
            {
                ctx.sidechain = nullptr;
                module.process (view, ctx);
            }
        }
    }

    // As render(), calling beforeBlock (start sample) ahead of every block: a test publishes its
    // stand-in partner there so that the link stays fresh.
    void renderWith (juce::AudioBuffer<float>& buffer, int block, const juce::AudioBuffer<float>* sidechain,
                     const std::function<void (int)>& beforeBlock)
    {
        for (int start = 0; start < buffer.getNumSamples(); start += block)
        {
            const int n = std::min (block, buffer.getNumSamples() - start);
            beforeBlock (start);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
            std::unique_ptr<juce::AudioBuffer<float>> sc;
            if (sidechain != nullptr)
                sc = std::make_unique<juce::AudioBuffer<float>> (const_cast<float* const*> (sidechain->getArrayOfReadPointers()),
                                                                 sidechain->getNumChannels(), start, n);
            render (view, n, sc.get());
        }
    }

    // Renders a copy of the signal and returns it.
    juce::AudioBuffer<float> run (const juce::AudioBuffer<float>& input, int block = 512,
                                  const juce::AudioBuffer<float>* sidechain = nullptr)
    {
        juce::AudioBuffer<float> b (input);
        render (b, block, sidechain);
        return b;
    }

    TethrixGlue module;
    ModuleRig rig;
};

// Blocks until neither side of the channel has published for more than 600 ms.
inline void waitUntilStale (int channel)
{
    const auto& slot = linkTable().slot (channel);
    for (;;)
    {
        const double last = std::max (slot.beatStamp.load(), slot.vocalStamp.load());
        const double age = platform::highResMillis() - last;
        if (age > LinkSlot::freshMs + 5.0)
            return;
        std::this_thread::sleep_for (std::chrono::milliseconds ((int) (LinkSlot::freshMs + 10.0 - age)));
    }
}

// A stand-in partner on a link channel: publishes as another instance would, with the current clock.
struct FakePartner
{
    int channel = 0;
    LinkSlot::Beat beat;
    LinkSlot::Vocal vocal;

    void publishBeat() { linkTable().slot (channel).publishBeat (beat, platform::highResMillis(), this); }
    void publishVocal() { linkTable().slot (channel).publishVocal (vocal, platform::highResMillis(), this); }
};

// Seeded noise shaped by a gain per sample.
inline juce::AudioBuffer<float> shapedNoise (int channels, int n, unsigned seed, float level,
                                             const std::function<float (int)>& envelope = {})
{
    auto b = noise (channels, n, seed, level);
    if (envelope)
        for (int i = 0; i < n; ++i)
        {
            const float g = envelope (i);
            for (int ch = 0; ch < channels; ++ch)
                b.setSample (ch, i, b.getSample (ch, i) * g);
        }
    return b;
}
} // namespace zt::test
