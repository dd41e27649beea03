// The properties every module shares, one row per module (or per module and setting): latency is
// where an impulse comes out, reset then silence is silence, a NaN burst is forgotten within two
// blocks, extreme settings stay finite, settings jumps do not click, process and reset allocate
// nothing.
#include "modules/eq_dynamics/AmpCab.h"
#include "modules/space/Reverb.h"
#include "tests/testproduct/TestProduct.h"
#include "tests/unit/ModuleTestKit.h"
#include <gtest/gtest.h>

using namespace zt;
using zt::test::ContractCase;

namespace
{
template <typename ModuleType, typename... Args>
std::function<std::unique_ptr<Module>()> maker (Args... args)
{
    return [=] { return std::make_unique<ModuleType> (args...); };
}

std::vector<ContractCase> contractCases()
{
    std::vector<ContractCase> cases;

    // The test product's own modules keep the kit itself honest.
    {
        ContractCase c;
        c.name = "test gain";
        c.make = maker<test::GainModule>();
        c.extremes = { { { "gain", 24.0f } }, { { "gain", -24.0f }, { "mode", 2.0f } } };
        cases.push_back (c);
    }
    {
        ContractCase c;
        c.name = "test delay, mono, 44.1 kHz";
        c.make = maker<test::DelayModule> (juce::String ("dly"), juce::String ("Delay"), 300);
        c.channels = 1;
        c.sampleRate = 44100.0;
        c.blockSize = 64;
        cases.push_back (c);
    }
    {
        // The preamp's own filters put the impulse's peak a few samples after the resampling delay,
        // which is what the amp reports (its unit tests measure that delay).
        ContractCase c;
        c.name = "amp";
        c.make = maker<AmpCab> (juce::String ("amp"), juce::String ("Amp"));
        c.latencyIsImpulseDelay = false;
        c.extremes = { { { "amp", 2.0f }, { "gain", 10.0f }, { "bass", 10.0f }, { "mid", 10.0f }, { "treble", 10.0f },
                         { "level", 12.0f }, { "cab", 2.0f }, { "mic", 100.0f } },
                       { { "amp", 0.0f }, { "gain", 0.0f }, { "bass", 0.0f }, { "mid", 0.0f }, { "treble", 0.0f },
                         { "level", -24.0f }, { "cab", 3.0f }, { "autolevel", 0.0f } } };
        // The tone stack ramps over 64 samples at the oversampled rate, so only a modest tone move is
        // click-free in one step; a host moving a knob sends many such steps.
        c.jumps = { { { { "gain", 2.0f } }, { { "gain", 8.0f } } },
                    { { { "bass", 4.0f }, { "mid", 6.0f }, { "treble", 4.0f } }, { { "bass", 6.0f }, { "mid", 4.0f }, { "treble", 6.0f } } },
                    { { { "level", -12.0f } }, { { "level", 6.0f } } },
                    { { { "mic", 0.0f } }, { { "mic", 100.0f } } } };
        cases.push_back (c);
        c.name = "amp, mono, 96 kHz, short blocks";
        c.channels = 1;
        c.sampleRate = 96000.0;
        c.blockSize = 37;
        c.jumps.clear();
        cases.push_back (c);
    }
    {
        // A reverb's peak response is not at its latency; its extremes run every algorithm's
        // longest, fullest setting, and its jumps switch algorithm, predelay and freeze.
        ContractCase c;
        c.name = "reverb";
        c.make = maker<Reverb> (juce::String ("verb"), juce::String ("Reverb"), 30.0f, 0);
        c.latencyIsImpulseDelay = false;
        for (int algorithm = 0; algorithm < 6; ++algorithm)
            c.extremes.push_back ({ { "algo", (float) algorithm }, { "decay", 30.0f }, { "size", 100.0f }, { "bassmult", 2.5f },
                                    { "damping", 0.0f }, { "shimmer", 100.0f }, { "width", 150.0f }, { "mix", 100.0f }, { "era", 2.0f } });
        c.jumps = { { { { "algo", 0.0f } }, { { "algo", 1.0f } } },
                    { { { "predelay", 0.0f } }, { { "predelay", 500.0f } } },
                    { { { "mix", 0.0f } }, { { "mix", 100.0f } } },
                    { { { "freeze", 0.0f } }, { { "freeze", 1.0f } } } };
        cases.push_back (c);
    }
    return cases;
}
} // namespace

TEST (ModuleContract, EveryModuleKeepsTheSharedPromises)
{
    for (const auto& c : contractCases())
        zt::test::checkModuleContract (c);
}
