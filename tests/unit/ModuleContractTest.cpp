// The properties every module shares, one row per module (or per module and setting): latency is
// where an impulse comes out, reset then silence is silence, a NaN burst is forgotten within two
// blocks, extreme settings stay finite, settings jumps do not click, process and reset allocate
// nothing.
#include "modules/space/Delay.h"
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
        // Tape hiss is written into the lines, so silence gives a faint floor.
        ContractCase c;
        c.name = "delay, tape";
        c.make = maker<Delay> (juce::String ("dly"), juce::String ("Delay"), 30.0f, 1);
        c.silenceFloor = 1.0e-3f;
        c.extremes = { { { "feedback", 110.0f }, { "drive", 100.0f }, { "character", 100.0f }, { "moddepth", 100.0f },
                         { "flutter", 100.0f }, { "sync", 0.0f }, { "timel", 1.0f }, { "feel", -30.0f } },
                       { { "mode", 2.0f }, { "feedback", 110.0f }, { "lofi", 100.0f }, { "style", 12.0f }, { "pattern", 6.0f },
                         { "width", 150.0f }, { "pingpong", 1.0f } },
                       { { "freeze", 1.0f }, { "mode", 3.0f }, { "style", 4.0f }, { "pattern", 7.0f }, { "sync", 0.0f },
                         { "timel", 4000.0f }, { "timer", 1.0f }, { "link", 0.0f }, { "modrate", 10.0f } } };
        c.jumps = { { { { "mode", 1.0f } }, { { "mode", 2.0f } } },
                    { { { "style", 0.0f } }, { { "style", 8.0f } } },
                    { { { "pattern", 0.0f } }, { { "pattern", 7.0f } } },
                    { { { "freeze", 0.0f } }, { { "freeze", 1.0f } } },
                    { { { "mix", 0.0f } }, { { "mix", 100.0f } } } };
        cases.push_back (c);
    }
    {
        ContractCase c;
        c.name = "delay, diffuse with a style and custom taps, mono, 44.1 kHz";
        c.make = maker<Delay> (juce::String ("dly"), juce::String ("Delay"), 25.0f, 3);
        c.settings = { { "style", 15.0f }, { "pattern", 7.0f }, { "pingpong", 1.0f } };
        c.channels = 1;
        c.sampleRate = 44100.0;
        c.blockSize = 100;
        c.extremes = { { { "feedback", 110.0f }, { "drive", 100.0f }, { "styleamt", 100.0f }, { "tap4lvl", 100.0f } } };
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
