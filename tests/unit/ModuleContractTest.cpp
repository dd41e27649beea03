// The properties every module shares, one row per module (or per module and setting): latency is
// where an impulse comes out, reset then silence is silence, a NaN burst is forgotten within two
// blocks, extreme settings stay finite, settings jumps do not click, process and reset allocate
// nothing.
#include "modules/eq_dynamics/FetComp.h"
#include "modules/eq_dynamics/GateExpander.h"
#include "modules/space/Doubler.h"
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
        ContractCase c;
        c.name = "gate";
        c.make = maker<GateExpander> (juce::String ("gate"), juce::String ("Gate"));
        c.settings = { { "thresh", -30.0f }, { "schpf", 2.0f } };
        c.extremes = { { { "thresh", 0.0f }, { "range", 80.0f }, { "attack", 0.05f }, { "hold", 0.0f }, { "release", 5.0f },
                         { "hyst", 12.0f }, { "schpf", 5.0f } },
                       { { "thresh", -80.0f }, { "mode", 1.0f }, { "attack", 50.0f }, { "hold", 500.0f },
                         { "release", 2000.0f }, { "extsc", 1.0f } } };
        c.jumps = { { { { "range", 0.0f } }, { { "range", 80.0f }, { "thresh", 0.0f } } },
                    { { { "mode", 0.0f } }, { { "mode", 1.0f }, { "thresh", 0.0f } } } };
        cases.push_back (c);
    }
    {
        ContractCase c;
        c.name = "expander, 96 kHz, mono";
        c.make = maker<GateExpander> (juce::String ("gate"), juce::String ("Expander"));
        c.settings = { { "mode", 1.0f }, { "thresh", -20.0f }, { "hold", 0.0f } };
        c.sampleRate = 96000.0;
        c.channels = 1;
        c.blockSize = 100;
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
    {
        ContractCase c;
        c.name = "FET with mix";
        c.make = maker<FetComp> (juce::String ("fet"), juce::String ("FET"), true);
        c.settings = { { "mix", 80.0f } };
        c.extremes = { { { "input", 36.0f }, { "output", 24.0f }, { "attack", 0.02f }, { "release", 50.0f }, { "ratio", 4.0f },
                         { "rev", 0.0f } },
                       { { "input", -24.0f }, { "output", -24.0f }, { "attack", 0.8f }, { "release", 1100.0f },
                         { "ratio", 5.0f }, { "schpf", 4.0f }, { "link", 0.0f } } };
        c.jumps = { { { { "ratio", 0.0f } }, { { "ratio", 4.0f } } },
                    { { { "rev", 1.0f }, { "input", 0.0f } }, { { "rev", 0.0f }, { "input", 12.0f }, { "mix", 20.0f } } } };
        cases.push_back (c);
    }
    {
        ContractCase c;
        c.name = "FET all buttons, no mix, 44.1 kHz, mono";
        c.make = maker<FetComp> (juce::String ("fet"), juce::String ("FET"), false);
        c.settings = { { "ratio", 4.0f }, { "schpf", 2.0f } };
        c.sampleRate = 44100.0;
        c.channels = 1;
        c.blockSize = 37;
        cases.push_back (c);
    }
    {
        // A doubler's strongest output is the dry path at its zero latency; its extremes run every
        // style with the most voices, detune and width, and its jumps switch style, voices and mix.
        ContractCase c;
        c.name = "doubler";
        c.make = maker<Doubler> (juce::String ("dbl"), juce::String ("Doubler"), 30.0f, 0);
        for (int style = 0; style < 5; ++style)
            c.extremes.push_back ({ { "style", (float) style }, { "voices", 3.0f }, { "detune", 30.0f }, { "delay", 40.0f }, { "width", 100.0f },
                                    { "humanize", 100.0f }, { "mix", 100.0f }, { "monosafe", 100.0f }, { "lowcut", 20.0f }, { "tone", 20000.0f },
                                    { "v1pitch", 100.0f }, { "v2pitch", -100.0f }, { "v1delay", 100.0f }, { "v2delay", 1.0f } });
        c.jumps = { { { { "style", 0.0f } }, { { "style", 3.0f } } },
                    { { { "style", 1.0f } }, { { "style", 4.0f } } },
                    { { { "voices", 0.0f } }, { { "voices", 3.0f } } },
                    { { { "mix", 0.0f } }, { { "mix", 100.0f } } },
                    { { { "monocheck", 0.0f } }, { { "monocheck", 1.0f } } } };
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
