// The properties every module shares, one row per module (or per module and setting): latency is
// where an impulse comes out, reset then silence is silence, a NaN burst is forgotten within two
// blocks, extreme settings stay finite, settings jumps do not click, process and reset allocate
// nothing.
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
    return cases;
}
} // namespace

TEST (ModuleContract, EveryModuleKeepsTheSharedPromises)
{
    for (const auto& c : contractCases())
        zt::test::checkModuleContract (c);
}
