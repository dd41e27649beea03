// The maximizer's loudness targets: Auto Target's control loop and what holds it, the drive's
// range, monitoring (Platform Preview, Unity Listen) after the meters, and the SCAN advice.
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "modules/mastering_bus/Maximizer.h"
#include "tests/unit/ModuleTestKit.h"
#include <gtest/gtest.h>
#include <cmath>
#include <limits>

using namespace zt;
using Settings = std::vector<std::pair<juce::String, float>>;

namespace
{
struct Max
{
    explicit Max (Settings settings = {}, double rate = 48000.0, int block = 480)
        : module ("max", "Maximizer"), rig (module)
    {
        rig.set (settings);
        rig.prepare (rate, block, 2);
    }

    // Renders `seconds` of a stereo 997 Hz sine whose loudness is `lufs` (both channels, 0 LUFS at
    // full scale) in 10 ms blocks, calling `each` after every block with the time in seconds.
    void play (double seconds, float lufs, const std::function<void (double)>& each = {})
    {
        const double rate = rig.context.sampleRate;
        const int block = (int) (rate / 100.0);
        const float amplitude = std::pow (10.0f, lufs / 20.0f);
        juce::AudioBuffer<float> b (2, block);
        const int blocks = (int) std::lround (seconds * 100.0);
        for (int k = 0; k < blocks; ++k)
        {
            for (int i = 0; i < block; ++i)
            {
                const float v = amplitude * (float) std::sin (2.0 * 3.14159265358979 * 997.0 * (double) (position + i) / rate);
                b.setSample (0, i, v);
                b.setSample (1, i, v);
            }
            position += block;
            module.process (b, rig.context);
            last = b;
            if (each)
                each ((double) position / rate);
        }
    }

    float offset() const { return module.autoTargetOffsetDb.load(); }

    Maximizer module;
    test::ModuleRig rig;
    int64_t position = 0;
    juce::AudioBuffer<float> last;
};

double toDb (double g) { return 20.0 * std::log10 (std::max (g, 1.0e-12)); }
} // namespace

//==============================================================================
// At -14 with the output at -18 LUFS, the first steps add 0.11 dB each per 100 ms; the loop
// settles where the smoothed output momentary loudness is 0.3 LU over the target.
TEST (MaximizerAutoTarget, StepsTowardsTheTargetAndSettlesJustOverIt)
{
    Max m ({ { "autotgt", 1.0f }, { "ceiling", 0.0f } });
    std::vector<float> perStep;
    m.play (1.0, -18.0f, [&] (double t) {
        if (std::abs (t * 10.0 - std::round (t * 10.0)) < 1.0e-9)
            perStep.push_back (m.offset());
    });
    ASSERT_EQ (perStep.size(), 10u);
    EXPECT_EQ (perStep[2], 0.0f); // the momentary reading needs 400 ms
    for (size_t k = 4; k < 7; ++k)
        EXPECT_NEAR (perStep[k] - perStep[k - 1], 0.11f, 0.01f) << k;

    m.play (40.0, -18.0f);
    EXPECT_NEAR (m.module.getAutoTargetOutputMeter().momentary.load(), -13.7f, 0.1f);
    EXPECT_NEAR (m.offset(), 4.3f, 0.15f);
    EXPECT_NEAR (m.module.outputMeter.momentary.load(), -13.7f, 0.1f);
}

// What holds the offset: output at or under -60 LUFS or more than 20 LU under the target, and an
// input more than 2 LU under its recent loudest.
TEST (MaximizerAutoTarget, QuietOutputAndQuietPassagesHoldTheOffset)
{
    struct Case
    {
        float lufs;
        float target; // choice index
        bool moves;
    };
    const Case cases[] = { { -65.0f, 0.0f, false }, { -35.0f, 0.0f, false }, { -33.0f, 0.0f, true },
                           { -29.5f, 2.0f, false }, { -28.5f, 2.0f, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.lufs) + " LUFS, target " + std::to_string (c.target));
        Max m ({ { "autotgt", 1.0f }, { "target", c.target } });
        m.play (2.0, c.lufs);
        if (c.moves)
            EXPECT_GT (m.offset(), 0.3f);
        else
            EXPECT_EQ (m.offset(), 0.0f);
    }

    // A loud passage, then one 6 LU quieter: once the input's short-term value is more than 2 LU
    // under its loudest, the offset stays.
    Max m ({ { "autotgt", 1.0f } });
    m.play (4.0, -20.0f);
    const float loud = m.offset();
    EXPECT_GT (loud, 0.5f);
    m.play (2.5, -26.0f);
    const float held = m.offset();
    m.play (3.0, -26.0f);
    EXPECT_EQ (m.offset(), held);
}

// Lock freezes the offset and the output meter while the input meter runs on; switching Auto
// Target off zeroes the offset; reset and prepare keep it.
TEST (MaximizerAutoTarget, LockOffResetAndPrepare)
{
    Max m ({ { "autotgt", 1.0f } });
    m.play (3.0, -20.0f);
    const float moved = m.offset();
    EXPECT_GT (moved, 0.5f);

    m.rig.set ("lock", 1.0f);
    m.play (0.01, -20.0f);
    const float locked = m.offset();
    const float outMomentary = m.module.getAutoTargetOutputMeter().momentary.load();
    m.play (2.0, -30.0f);
    EXPECT_EQ (m.offset(), locked);
    EXPECT_EQ (m.module.getAutoTargetOutputMeter().momentary.load(), outMomentary);
    EXPECT_NEAR (m.module.getAutoTargetInputMeter().momentary.load(), -30.0f, 0.1f);

    // The panel's Reset clears the output meter but leaves Auto Target's meters alone.
    const float inputShortTerm = m.module.getAutoTargetInputMeter().shortTerm.load();
    m.module.resetMetersRequest = true;
    m.play (0.01, -30.0f);
    EXPECT_EQ (m.module.outputMeter.integrated.load(), LoudnessMeter::silenceLufs);
    EXPECT_NEAR (m.module.getAutoTargetInputMeter().shortTerm.load(), inputShortTerm, 0.3f);
    EXPECT_EQ (m.module.getAutoTargetOutputMeter().momentary.load(), outMomentary);

    m.module.reset();
    m.play (0.01, -20.0f);
    EXPECT_EQ (m.offset(), locked);
    m.module.prepare (44100.0, 512, 2);
    m.rig.context.sampleRate = 44100.0;
    m.play (0.01, -20.0f);
    EXPECT_EQ (m.offset(), locked);

    m.rig.set ("autotgt", 0.0f);
    m.play (0.01, -20.0f);
    EXPECT_EQ (m.offset(), 0.0f);
}

// The drive stays within -12 .. +30 dB: with `gain` 28 the offset rises to +2 at most and falls
// to -40 at most, also when `gain` rises under a locked offset.
TEST (MaximizerAutoTarget, DriveStaysWithinItsRange)
{
    Max up ({ { "autotgt", 1.0f }, { "target", 3.0f } });
    up.play (6.0, -26.0f);
    EXPECT_GT (up.offset(), 10.0f);
    up.rig.set ("lock", 1.0f);
    up.rig.set ("gain", 28.0f);
    up.play (0.01, -26.0f);
    EXPECT_EQ (up.offset(), 2.0f);

    Max quiet ({ { "autotgt", 1.0f }, { "gain", 28.0f }, { "target", 3.0f } });
    quiet.play (5.0, -40.0f);
    EXPECT_EQ (quiet.offset(), 2.0f);

    Max loud ({ { "autotgt", 1.0f }, { "gain", 28.0f }, { "target", 1.0f } });
    float lowest = 0.0f;
    loud.play (40.0, 12.0f, [&] (double) { lowest = std::min (lowest, loud.offset()); });
    EXPECT_EQ (lowest, -40.0f);
    EXPECT_EQ (loud.offset(), -40.0f);
}

// One NaN in steady programme costs a silent block; the offset stays finite and moves again
// within a second.
TEST (MaximizerAutoTarget, ABadSampleDoesNotStopTheLoop)
{
    Max m ({ { "autotgt", 1.0f } });
    m.play (3.0, -20.0f);
    auto bad = test::noise (2, 480, 4, 0.1f);
    bad.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
    m.module.process (bad, m.rig.context);
    EXPECT_EQ (test::peak (bad, 0) + test::peak (bad, 1), 0.0f);
    const float after = m.offset();
    EXPECT_TRUE (std::isfinite (after));
    m.play (1.0, -20.0f);
    EXPECT_GT (m.offset(), after + 0.05f);
}

// Auto Target moves the drive every 100 ms and Platform Preview the monitor gain with each new
// integrated reading, in the middle of a block: the output must not depend on how the host cuts
// the signal into blocks, bit for bit, with the detector working.
TEST (MaximizerAutoTarget, BlockSizeChangesNothingWhileTheDriveMoves)
{
    const Settings s { { "gain", 12.0f }, { "autotgt", 1.0f }, { "target", 2.0f }, { "preview", 1.0f } };
    juce::AudioBuffer<float> input (2, 72000);
    for (int i = 0; i < input.getNumSamples(); ++i)
    {
        const double t = i / 48000.0;
        input.setSample (0, i, (float) (0.2 * std::sin (2.0 * 3.14159265358979 * 997.0 * t)));
        input.setSample (1, i, (float) (0.15 * std::sin (2.0 * 3.14159265358979 * 1503.0 * t + 0.3)));
    }
    std::vector<juce::AudioBuffer<float>> outputs;
    float offset = 0.0f;
    for (int block : { 1, 1000, 333 })
    {
        Max m (s, 48000.0, block);
        auto b = input;
        m.rig.render (b, block);
        outputs.push_back (b);
        offset = m.offset();
    }
    ASSERT_GT (std::abs (offset), 0.5f); // the drive did move
    for (size_t k = 1; k < outputs.size(); ++k)
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_EQ (outputs[k].getSample (ch, i), outputs[0].getSample (ch, i)) << "render " << k << ", channel " << ch << ", sample " << i;
}

//==============================================================================
// Platform Preview turns a master louder than its level down to it once an integrated reading
// exists; Unity Listen monitors at minus the whole drive and wins over Preview; the meters hear
// the signal before the monitoring gain.
TEST (MaximizerMonitoring, PreviewAndUnityListenComeAfterTheMeters)
{
    struct Case
    {
        float lufs, preview, expectedDb;
    };
    const Case cases[] = { { -9.0f, 1.0f, -5.0f }, { -15.0f, 1.0f, 0.0f }, { -9.0f, 2.0f, -7.0f }, { -12.0f, 0.0f, 0.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.lufs) + " LUFS, preview " + std::to_string (c.preview));
        const Settings s { { "ceiling", 0.0f }, { "tp", 0.0f } };
        Max plain (s), preview (s);
        preview.rig.set ("preview", c.preview);
        // Nothing before an integrated reading exists.
        plain.play (0.2, c.lufs);
        preview.play (0.2, c.lufs);
        EXPECT_EQ (test::peak (preview.last, 0), test::peak (plain.last, 0));
        plain.play (2.0, c.lufs);
        preview.play (2.0, c.lufs);
        EXPECT_NEAR (toDb (test::peak (preview.last, 0) / test::peak (plain.last, 0)), c.expectedDb, 0.05);
        EXPECT_EQ (preview.module.outputMeter.momentary.load(), plain.module.outputMeter.momentary.load());
    }

    // Unity Listen at `gain` 6 with an Auto Target offset, held by Lock.
    const Settings s { { "gain", 6.0f }, { "autotgt", 1.0f }, { "ceiling", 0.0f }, { "tp", 0.0f } };
    Max plain (s), unity (s);
    plain.play (2.0, -12.0f);
    unity.play (2.0, -12.0f);
    for (auto* m : { &plain, &unity })
        m->rig.set ("lock", 1.0f);
    unity.rig.set ("unity", 1.0f);
    unity.rig.set ("preview", 1.0f);
    plain.play (1.0, -12.0f);
    unity.play (1.0, -12.0f);
    const float offset = unity.offset();
    EXPECT_LT (offset, -0.5f); // and Preview alone would turn the -6 LUFS output down by 8 dB
    EXPECT_EQ (offset, plain.offset());
    EXPECT_NEAR (toDb (test::peak (unity.last, 0) / test::peak (plain.last, 0)), -(6.0 + offset), 0.01);
    EXPECT_EQ (unity.module.outputMeter.integrated.load(), plain.module.outputMeter.integrated.load());
}

//==============================================================================
namespace
{
ScanFeatures features (int source, float lufs, float truePeakDb, float crestDb, float lowDb = -10.0f, float range = 2.0f,
                       float sideRatio = 0.2f)
{
    ScanFeatures f;
    f.valid = true;
    f.source = source;
    f.lufs = lufs;
    f.truePeakDb = truePeakDb;
    f.crestDb = crestDb;
    f.lowDb = lowDb;
    f.loudnessRange = range;
    f.sideRatio = sideRatio;
    return f;
}

float proposal (const ScanResult& r, const char* id)
{
    const auto* p = r.find (juce::String ("max_") + id);
    return p != nullptr ? p->value : std::numeric_limits<float>::quiet_NaN();
}
} // namespace

// The drive, the style and the notes for a table of programmes at target -14.
TEST (MaximizerScan, ProposesDriveStyleAndNotes)
{
    struct Case
    {
        const char* name;
        ScanFeatures f;
        int style;
        float gain, look, release;
        const char* styleNote;
        const char* lastNote; // nullptr: the style note is the last
    };
    const Case cases[] = {
        { "drums", features (sourceDrums, -20.0f, -1.0f, 18.0f, -6.0f, 3.0f), 4, 7.5f, 1.5f, 40.0f,
          "Aggressive style - this target needs 7 dB on the peaks", nullptr },
        { "already louder", features (sourceFullMix, -11.0f, -3.0f, 10.0f), 5, 0.0f, 3.0f, 80.0f,
          "Safe style - the target needs almost no limiting",
          "Already 3.0 LU louder than the target - Auto Target turns it down to the target" },
        { "need = headroom + 0.5", features (sourceFullMix, -16.5f, -3.0f, 10.0f), 5, 2.5f, 3.0f, 80.0f,
          "Safe style - the target needs almost no limiting", nullptr },
        { "low share -4.9", features (sourceFullMix, -15.0f, -1.0f, 20.0f, -4.9f), 3, 1.5f, 3.0f, 80.0f,
          "Warm style - the heavy low end is levelled on its own band, no pumping", nullptr },
        { "low share -5", features (sourceFullMix, -15.0f, -1.0f, 20.0f, -5.0f), 1, 1.4f, 1.0f, 80.0f,
          "Punchy style - keeps the drums' attack (crest 20 dB)", nullptr },
        { "crest 16.5", features (sourceDrums, -15.0f, -1.0f, 16.5f), 1, 1.8f, 1.0f, 80.0f,
          "Punchy style - keeps the drums' attack (crest 16 dB)", nullptr },
        { "crest 17.5", features (sourceDrums, -15.0f, -1.0f, 17.5f), 1, 1.6f, 1.0f, 80.0f,
          "Punchy style - keeps the drums' attack (crest 18 dB)", nullptr },
        { "transparent", features (sourceFullMix, -15.0f, -1.0f, 15.0f), 0, 2.8f, 1.5f, 80.0f,
          "Transparent style - 2.8 dB of peak limiting stays invisible", nullptr },
        { "vocal, far from the target", features (sourceVocal, -30.0f, -1.0f, 10.0f), 4, 24.4f, 1.5f, 40.0f,
          "Aggressive style - this target needs 24 dB on the peaks",
          "Heavy: ~24 dB on the peaks. A softer target will sound bigger." },
        { "beyond the drive's range", features (sourceFullMix, -40.0f, -1.0f, 8.0f), 4, 30.0f, 1.5f, 40.0f,
          "Aggressive style - this target needs 65 dB on the peaks",
          "Heavy: ~30 dB on the peaks. A softer target will sound bigger." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Maximizer max ("max", "Maximizer");
        ScanResult r;
        max.suggestFromScan (c.f, r);
        const std::vector<const char*> order { "gain", "ceiling", "style", "look", "auto", "release", "tp", "autotgt", "link" };
        ASSERT_EQ (r.proposals.size(), order.size());
        for (size_t k = 0; k < order.size(); ++k)
            EXPECT_EQ (r.proposals[k].paramId, juce::String ("max_") + order[k]);
        EXPECT_EQ (proposal (r, "style"), (float) c.style);
        EXPECT_NEAR (proposal (r, "gain"), c.gain, 1.0e-5f);
        EXPECT_EQ (proposal (r, "look"), c.look);
        EXPECT_EQ (proposal (r, "release"), c.release);
        EXPECT_EQ (proposal (r, "ceiling"), -1.0f);
        EXPECT_EQ (proposal (r, "auto") + proposal (r, "tp") + proposal (r, "autotgt"), 3.0f);
        EXPECT_EQ (proposal (r, "link"), 100.0f);

        ASSERT_GE (r.notes.size(), 4);
        EXPECT_EQ (r.notes[0], "Gain +" + juce::String (std::clamp (c.gain, 0.0f, 30.0f), 1)
                                   + " dB - about -14 LUFS integrated (Streaming target)");
        EXPECT_EQ (r.notes[1], "Ceiling -1.0 dBTP - no inter-sample overs after lossy encoding");
        EXPECT_EQ (r.notes[2], "Auto Target on - Gain is the starting point; the loudest passages are held at -14 LUFS, "
                               "quieter sections keep their distance");
        EXPECT_EQ (r.notes[3], c.styleNote);
        EXPECT_EQ (r.notes.size(), c.lastNote != nullptr ? 5 : 4);
        if (c.lastNote != nullptr)
            EXPECT_EQ (r.notes[4], c.lastNote);
    }
}

// The target choice names the platform; the side ratio sets the link; invalid features give
// nothing; the notes stop at twelve; the module being off changes nothing.
TEST (MaximizerScan, TargetLinkLimitsAndValidity)
{
    Maximizer max ("max", "Maximizer");
    test::ModuleRig rig (max);
    rig.set ("target", 2.0f);
    rig.set ("on", 0.0f);
    ScanResult r;
    max.suggestFromScan (features (sourceFullMix, -12.0f, -1.0f, 12.0f, -10.0f, 2.0f, 0.51f), r);
    EXPECT_EQ (proposal (r, "link"), 80.0f);
    EXPECT_TRUE (r.notes[0].endsWith ("about -9 LUFS integrated (Club target)"));

    ScanResult even;
    max.suggestFromScan (features (sourceFullMix, -12.0f, -1.0f, 12.0f, -10.0f, 2.0f, 0.5f), even);
    EXPECT_EQ (proposal (even, "link"), 100.0f);

    ScanResult full;
    for (int k = 0; k < 10; ++k)
        full.addNote ("earlier " + juce::String (k));
    max.suggestFromScan (features (sourceFullMix, -12.0f, -1.0f, 12.0f), full);
    EXPECT_EQ (full.notes.size(), 12);
    EXPECT_TRUE (full.notes[10].startsWith ("Gain +"));
    EXPECT_TRUE (full.notes[11].startsWith ("Ceiling -1.0 dBTP"));

    ScanResult none;
    auto invalid = features (sourceDrums, -20.0f, -1.0f, 18.0f);
    invalid.valid = false;
    max.suggestFromScan (invalid, none);
    EXPECT_TRUE (none.proposals.empty());
    EXPECT_TRUE (none.notes.isEmpty());
}
