// The properties every module shares, one row per module (or per module and setting): latency is
// where an impulse comes out, reset then silence is silence, a NaN burst is forgotten within two
// blocks, extreme settings stay finite, settings jumps do not click, process and reset allocate
// nothing.
#include "modules/eq_dynamics/DynEQ.h"
#include "modules/eq_dynamics/FetComp.h"
#include "modules/eq_dynamics/GateExpander.h"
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
        // Bells, a shelf, a cut and a dynamic band; the extremes push every band to its limits.
        const ContractCase::Settings bands {
            { "b1_use", 1.0f }, { "b1_type", 3.0f }, { "b1_freq", 40.0f },
            { "b2_use", 1.0f }, { "b2_gain", 6.0f }, { "b2_freq", 300.0f },
            { "b3_use", 1.0f }, { "b3_gain", -4.0f }, { "b3_dyn", -8.0f }, { "b3_thr", -40.0f },
            { "b4_use", 1.0f }, { "b4_type", 2.0f }, { "b4_gain", 3.0f }, { "b4_place", 3.0f },
        };
        ContractCase::Settings extremeBoost, extremeCuts;
        for (int b = 1; b <= 24; ++b)
        {
            const auto k = [b] (const char* key) { return "b" + juce::String (b) + "_" + key; };
            extremeBoost.insert (extremeBoost.end(), { { k ("use"), 1.0f }, { k ("gain"), 30.0f }, { k ("q"), 40.0f },
                                                       { k ("freq"), 20.0f * std::pow (1.33f, (float) b) },
                                                       { k ("dyn"), 30.0f }, { k ("att"), 0.1f }, { k ("thr"), -80.0f } });
            extremeCuts.insert (extremeCuts.end(), { { k ("use"), 1.0f }, { k ("type"), (float) (3 + b % 2) }, { k ("slope"), 8.0f },
                                                     { k ("q"), 40.0f }, { k ("freq"), 10.0f + 1200.0f * (float) b } });
        }
        const ContractCase::Settings linearMax { { "linear", 1.0f }, { "linres", 3.0f } };

        ContractCase c;
        c.name = "dynamic EQ";
        c.make = maker<DynEQ> (juce::String ("eq"), 24, juce::String ("Dynamic EQ"));
        c.settings = bands;
        c.extremes = { extremeBoost, extremeCuts, linearMax };
        c.jumps = { { {}, { { "b2_gain", 12.0f } } },
                    { {}, { { "b2_type", 1.0f } } },
                    { {}, { { "b2_place", 4.0f } } },
                    { {}, { { "linear", 1.0f } } } };
        cases.push_back (c);

        c.name = "dynamic EQ, linear phase, mono, 44.1 kHz";
        c.settings.insert (c.settings.end(), linearMax.begin(), linearMax.end());
        c.channels = 1;
        c.sampleRate = 44100.0;
        c.blockSize = 100;
        c.extremes = { extremeBoost };
        c.jumps = { { {}, { { "linear", 0.0f } } } };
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
    return cases;
}
} // namespace

TEST (ModuleContract, EveryModuleKeepsTheSharedPromises)
{
    for (const auto& c : contractCases())
        zt::test::checkModuleContract (c);
}
