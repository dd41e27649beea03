// The properties every module shares, one row per module (or per module and setting): latency is
// where an impulse comes out, reset then silence is silence, a NaN burst is forgotten within two
// blocks, extreme settings stay finite, settings jumps do not click, process and reset allocate
// nothing. Each module registers its rows in its own test file (ZT_CONTRACT_ROWS); the test
// product's modules, registered here, keep the kit itself honest.
#include "modules/space/Delay.h"
#include "modules/tone/StereoImager.h"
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

// A float's skew centre sits at mid-travel; a float with none is linear. A centre argument of -1
// only means "none" where -1 lies outside the range, so every float whose range spans -1 is checked
// here: linear, unless its module skews it about -1 on purpose (delay feel and tap pans, imager
// balance), in which case -1 sits at mid-travel.
TEST (ModuleContract, FloatsWithoutSkewCentreAreLinear)
{
    const auto skewedAboutMinusOne = [] (const Module& m, const juce::String& shortId)
    {
        if (dynamic_cast<const Delay*> (&m) != nullptr)
            return shortId == "feel" || (shortId.startsWith ("tap") && shortId.endsWith ("pan"));
        if (dynamic_cast<const StereoImager*> (&m) != nullptr)
            return shortId == "bal";
        return false;
    };

    int checked = 0;
    for (auto rows : zt::test::registeredContractRows())
        for (const auto& c : rows())
        {
            // The rig outlives the module: a module lets go of the state it listens to when it goes.
            std::unique_ptr<zt::test::ModuleRig> rig;
            auto module = c.make();
            rig = std::make_unique<zt::test::ModuleRig> (*module);
            for (const auto& fullId : rig->parameterIds())
            {
                auto* p = dynamic_cast<juce::AudioParameterFloat*> (&rig->parameter (fullId));
                if (p == nullptr)
                    continue;
                const auto& range = p->getNormalisableRange();
                if (! (range.start < -1.0f && range.end > -1.0f))
                    continue;
                const auto shortId = fullId.fromFirstOccurrenceOf (module->id + "_", false, false);
                const float middle = 0.5f * (range.start + range.end);
                ++checked;
                if (skewedAboutMinusOne (*module, shortId))
                    EXPECT_NEAR (p->convertTo0to1 (-1.0f), 0.5f, 1.0e-5f) << c.name << ": " << fullId;
                else
                    EXPECT_NEAR (p->convertTo0to1 (middle), 0.5f, 1.0e-5f)
                        << c.name << ": " << fullId << " puts " << middle << " at " << p->convertTo0to1 (middle);
            }
        }
    EXPECT_GT (checked, 0);
}
