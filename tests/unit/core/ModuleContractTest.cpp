// The properties every module shares, one row per module (or per module and setting): latency is
// where an impulse comes out, reset then silence is silence, a NaN burst is forgotten within two
// blocks, extreme settings stay finite, settings jumps do not click, process and reset allocate
// nothing. Each module registers its rows in its own test file (ZT_CONTRACT_ROWS); the test
// product's modules, registered here, keep the kit itself honest.
#include "tests/testproduct/TestProduct.h"
#include "tests/unit/ModuleTestKit.h"
#include <gtest/gtest.h>

using namespace zt;

ZT_CONTRACT_ROWS (testProductContractRows)
{
    using zt::test::ContractCase;
    using zt::test::maker;
    std::vector<ContractCase> rows;
    {
        ContractCase c;
        c.name = "test gain";
        c.make = maker<test::GainModule>();
        c.extremes = { { { "gain", 24.0f } }, { { "gain", -24.0f }, { "mode", 2.0f } } };
        rows.push_back (c);
    }
    {
        ContractCase c;
        c.name = "test delay, mono, 44.1 kHz";
        c.make = maker<test::DelayModule> (juce::String ("dly"), juce::String ("Delay"), 300);
        c.channels = 1;
        c.sampleRate = 44100.0;
        c.blockSize = 64;
        rows.push_back (c);
    }
    return rows;
}

TEST (ModuleContract, EveryModuleKeepsTheSharedPromises)
{
    for (auto rows : zt::test::registeredContractRows())
        for (const auto& c : rows())
            zt::test::checkModuleContract (c);
}
