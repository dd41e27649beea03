// The glue module's shell: runs of 32 samples over buffer and sidechain, the status values across a
// role change, latency and tail, recovery from bad samples without telling the partner, SCAN, and
// the module contract.
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "tests/unit/glue/GlueTestKit.h"
#include <gtest/gtest.h>
#include <cmath>
#include <limits>

using namespace zt;
using zt::test::Glue;

namespace
{
// Records the runs it is handed instead of processing them.
struct RunRecorder : TethrixGlue
{
    RunRecorder() : TethrixGlue ("teth") {}

    // Addresses are kept rather than samples, so a test can tell a view into its own buffers from
    // a copy. They are only meaningful while those buffers live.
    struct Run
    {
        int length;
        const float* first;
        const float* sidechain;
        int channels;
    };
    std::vector<Run> runs;

    // Takes the place of the real processing, so what is left of process() under test is the
    // cutting alone. Reading channel 0 needs at least one channel: the case with no channels
    // relies on no run being handed over.
    void processRun (juce::AudioBuffer<float>& run, const ProcessContext& ctx) noexcept override
    {
        runs.push_back ({ run.getNumSamples(), run.getReadPointer (0),
                          ctx.sidechain != nullptr ? ctx.sidechain->getReadPointer (0) : nullptr, run.getNumChannels() });
    }
};
} // namespace

TEST (TethrixGlue, CutsEveryBlockIntoRunsOfAtMost32Samples)
{
    struct Case
    {
        int samples, channels;
        bool sidechain;
        std::vector<int> lengths;
    };
    // 100 samples give three full runs and a rest of 4; 64 divide evenly and must not leave an
    // empty run behind. With no samples or no channels there is no run at all.
    const Case cases[] = {
        { 100, 2, true, { 32, 32, 32, 4 } },
        { 100, 1, false, { 32, 32, 32, 4 } },
        { 64, 2, true, { 32, 32 } },
        { 7, 2, false, { 7 } },
        { 0, 2, true, {} },
        { 100, 0, false, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.samples) + " samples, " + std::to_string (c.channels) + " channels");
        RunRecorder glue;
        test::ModuleRig rig (glue);
        rig.prepare (48000.0, 512, 2);
        // The sidechain has two channels even where the buffer is mono or empty, so its channel
        // count must not be taken from the buffer.
        juce::AudioBuffer<float> buffer (c.channels, c.samples), sidechain (2, c.samples);
        ProcessContext ctx;
        ctx.sidechain = c.sidechain ? &sidechain : nullptr;
        glue.process (buffer, ctx);
        // Stops here on a wrong count, because the loop below indexes the recorded runs by the
        // expected ones.
        ASSERT_EQ (glue.runs.size(), c.lengths.size());
        int offset = 0;
        for (size_t r = 0; r < c.lengths.size(); ++r)
        {
            EXPECT_EQ (glue.runs[r].length, c.lengths[r]);
            EXPECT_EQ (glue.runs[r].channels, c.channels);
            // Equal addresses show that the run is processed in place: in the first case the four
            // runs start at 0, 32, 64 and 96.
            EXPECT_EQ (glue.runs[r].first, buffer.getReadPointer (0) + offset);
            // The sidechain has to move on by the same offset as the buffer, or the detector would
            // hear a different moment than the one being processed. Without a sidechain each run
            // must see null.
            EXPECT_EQ (glue.runs[r].sidechain, c.sidechain ? sidechain.getReadPointer (0) + offset : nullptr);
            offset += c.lengths[r];
        }
    }
}

TEST (TethrixGlue, EachRoleLeavesTheOtherRolesStatusAlone)
{
    // Another test may have published a beat on this channel within the last 600 ms. It would be
    // heard here, and the beat loudness would not stay at -70.
    test::waitUntilStale (2);
    Glue glue ({ { "link", 2.0f } });
    auto vocal = test::sine (2, 48000, 330.0, 48000.0, 0.3f);
    glue.render (vocal, 512);
    // Taken while the vocal role has just run; the exact comparisons further down hold only if the
    // beat role does not write these values at all.
    const float vocalLufs = glue.module.vocalLufs.load(), ride = glue.module.rideDb.load();
    const float air = glue.module.airDb.load(), send = glue.module.spaceSend.load();
    const float pocket = glue.module.pocketDb.load();
    EXPECT_GT (vocalLufs, -30.0f);
    EXPECT_GT (send, 0.0f);
    EXPECT_EQ (glue.module.beatLufs.load(), -70.0f); // no beat heard

    glue.rig.set ("role", 1.0f);
    // Half a second at a low level: quiet, yet well above the -70 that stands for nothing heard.
    auto beat = test::noise (2, 24000, 3, 0.01f);
    glue.render (beat, 512);
    EXPECT_EQ (glue.module.vocalLufs.load(), vocalLufs);
    EXPECT_EQ (glue.module.rideDb.load(), ride);
    EXPECT_EQ (glue.module.airDb.load(), air);
    EXPECT_EQ (glue.module.spaceSend.load(), send);
    EXPECT_GT (glue.module.beatLufs.load(), -70.0f); // its own beat now

    glue.rig.set ("role", 0.0f);
    glue.render (vocal, 512);
    // The pocket value was read before the beat role ran, so this equality spans the beat render
    // as well as the second vocal render.
    EXPECT_EQ (glue.module.pocketDb.load(), pocket);
}

TEST (TethrixGlue, ReportsTheLookAheadOnlyWhileTheVocalRoleDelays)
{
    {
        TethrixGlue unprepared ("teth");
        EXPECT_EQ (unprepared.getMaxLatencySamples(), 9600);
        EXPECT_EQ (unprepared.getTailLengthSeconds(), 3.0);
    }

    Glue glue;
    // A quarter second at the prepared rate: 48000 * 0.25 = 12000. Before prepare() the fixed 9600
    // above is reported instead. The maximum holds whatever the look-ahead switch says, while the
    // current latency starts at 0 with the switch off.
    EXPECT_EQ (glue.module.getMaxLatencySamples(), 12000);
    EXPECT_EQ (glue.module.getLatencySamples(), 0);

    // Switched on while running: the latency follows at the next run, while the fade still runs.
    auto input = test::noise (2, 480, 7, 0.3f);
    glue.rig.set ("look", 1.0f);
    // Blocks of 32 make each block one run, so the first 32 samples of the output are exactly the
    // run in which the switch is noticed. A delay without a fade would leave them silent.
    auto out = glue.run (input, 32);
    EXPECT_EQ (glue.module.getLatencySamples(), 12000);
    EXPECT_GT (test::rms (out, 0, 0, 32), 0.5 * test::rms (input, 0, 0, 32)) << "the first run is still mostly dry";

    // The beat role adds no delay, whatever the switch says.
    glue.rig.set ("role", 1.0f);
    glue.run (input, 32);
    EXPECT_EQ (glue.module.getLatencySamples(), 0);
    // The latency is worked out again in reset() from role and switch together; the switch is
    // still on here, so looking at it alone would bring back 12000.
    glue.module.reset();
    EXPECT_EQ (glue.module.getLatencySamples(), 0);
    EXPECT_EQ (glue.module.getMaxLatencySamples(), 12000);

    // Reset with look-ahead on in the vocal role: fully delayed from the first sample, no fade.
    glue.rig.set ("role", 0.0f);
    glue.module.reset();
    EXPECT_EQ (glue.module.getLatencySamples(), 12000);
    auto delayed = glue.run (input, 32);
    // The 480 samples fed in are far fewer than the 12000 of the delay, so none of them can have
    // come out yet and the output is exactly zero.
    EXPECT_EQ (test::peak (delayed, 0), 0.0f);
    EXPECT_EQ (test::peak (delayed, 1), 0.0f);

    // 96 kHz: a quarter second again.
    Glue fast ({ { "look", 1.0f } }, 96000.0);
    // The settings go in before prepare(), so the latency is already right with no block rendered:
    // 96000 * 0.25 = 24000.
    EXPECT_EQ (fast.module.getLatencySamples(), 24000);
}

TEST (TethrixGlue, ABadSampleSilencesOneRunAndNeverReachesThePartner)
{
    // In the vocal and in the beat role: the run holding the bad sample is silent, the next is
    // finite and sounds, and what the slot holds stays finite.
    for (int role : { 0, 1 })
    {
        SCOPED_TRACE (role == 0 ? "vocal" : "beat");
        const int channel = 3;
        Glue glue ({ { "role", (float) role }, { "link", (float) channel }, { "pocket", 100.0f } });
        // Half a second of ordinary signal first, so that the bad sample meets running detectors
        // and filters and not their start values.
        auto warm = test::noise (2, 24000, 5, 0.3f);
        glue.render (warm, 512);

        auto bad = test::noise (2, 96, 6, 0.3f);
        // Sample 40 lies in the second of the three runs (32 to 63) and on one channel only; both
        // channels of that run must still be silenced, while the runs on either side keep their
        // sound.
        bad.setSample (1, 40, std::numeric_limits<float>::quiet_NaN());
        glue.render (bad, 96);
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_GT (test::peak (bad, ch, 0, 32), 0.0f);
            EXPECT_EQ (test::peak (bad, ch, 32, 32), 0.0f) << "the bad run is silent";
            EXPECT_EQ (test::firstNonFinite (bad), -1);
            EXPECT_GT (test::peak (bad, ch, 64, 32), 0.0f) << "the next run sounds";
        }

        const auto& slot = linkTable().slot (channel);
        // One NaN or infinity among the addends makes the whole sum non-finite, so a single check
        // at the end covers every value read from the slot.
        float sum = slot.beatLoudness.load() + slot.beatDensity.load() + slot.beatTempo.load() + slot.vocalActivity.load();
        for (auto& b : slot.beatBands)
            sum += b.load();
        for (auto& b : slot.vocalBands)
            sum += b.load();
        EXPECT_TRUE (std::isfinite (sum));
        EXPECT_TRUE (std::isfinite (glue.module.beatLufs.load()));
        EXPECT_TRUE (std::isfinite (glue.module.vocalLufs.load()));
        EXPECT_TRUE (std::isfinite (glue.module.pocketDb.load()));
        EXPECT_TRUE (std::isfinite (glue.module.meter.load()));
    }
}

TEST (TethrixGlue, ARunCutByBlockBoundariesSoundsAsTheWholeRun)
{
    // Each role with its partner on the sidechain and every stage at work (the vocal: ride, tone
    // match, glue, plate; the beat: pockets). Blocks of odd sizes, most shorter than a run, give
    // what 512-sample blocks give.
    struct Case
    {
        const char* name;
        bool beatRole;
        test::GlueSettings settings;
    };
    // The vocal cases share channel 3 and the beat case has channel 2 to itself. On a common
    // channel the beat would find the vocal just published there and could follow that until its
    // sidechain is measured.
    const Case cases[] = {
        { "vocal over a beat on the sidechain", false,
          { { "link", 3.0f }, { "space", 100.0f }, { "tone", 100.0f }, { "room", 100.0f }, { "glue", 80.0f } } },
        { "vocal with look-ahead", false, { { "link", 3.0f }, { "space", 100.0f }, { "look", 1.0f } } },
        { "beat under a vocal on the sidechain", true, { { "role", 1.0f }, { "link", 2.0f }, { "pocket", 100.0f } } },
    };
    // Until the sidechain's loudness is measured the link is read: nothing fresh may be there.
    test::waitUntilStale (2);
    test::waitUntilStale (3);
    const int n = 72000;
    // Phrases of 0.3 s with 0.2 s gaps; the partner plays throughout.
    const auto phrases = [] (int i) { return (i % 24000) < 14400 ? 1.0f : 0.0f; };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Input and sidechain use different seeds, so the two are unrelated noise and not scaled
        // copies of each other.
        const auto input = c.beatRole ? test::noise (2, n, 71, 0.3f) : test::shapedNoise (2, n, 72, 0.3f, phrases);
        const auto sidechain = c.beatRole ? test::shapedNoise (2, n, 73, 0.3f, phrases) : test::noise (2, n, 74, 0.3f);

        Glue whole (c.settings);
        const auto reference = whole.run (input, 512, &sidechain);
        // These checks make sure the stages really work on this material. If they were idle, both
        // renders could agree without proving anything. Link state 2 means the beat comes from the
        // sidechain and not from the link.
        if (c.beatRole)
            EXPECT_LT (whole.module.pocketDb.load(), -1.0f);
        else
        {
            EXPECT_EQ (whole.module.linkState.load(), 2);
            EXPECT_GT (whole.module.spaceSend.load(), 0.1f);
        }

        Glue split (c.settings);
        auto out = input;
        // The sizes add up to 128, four whole runs. Within each round the cuts fall at 1, 18, 23,
        // 54, 57 and 121, none on a multiple of 32, so runs are broken at many different places
        // before the pattern meets the grid again.
        const int sizes[] = { 1, 17, 5, 31, 3, 64, 7 };
        for (int start = 0, k = 0; start < n; ++k)
        {
            const int m = std::min (sizes[k % 7], n - start);
            juce::AudioBuffer<float> part (out.getArrayOfWritePointers(), 2, start, m);
            juce::AudioBuffer<float> sc (const_cast<float* const*> (sidechain.getArrayOfReadPointers()), 2, start, m);
            // The part is passed with its own length as block size, so each one reaches process()
            // in a single call.
            split.render (part, m, &sc);
            start += m;
        }

        float largest = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                largest = std::max (largest, std::abs (out.getSample (ch, i) - reference.getSample (ch, i)));
        // State that advances once per run has to carry over from call to call. Stepping it once
        // per block instead would move it far more often here than in the reference and show up
        // well above this tolerance.
        EXPECT_LT (largest, 1.0e-6f);
    }
}

namespace
{
// One scan and what it must propose. The ids in expected go without the instance prefix, and only
// those listed are checked; notes must match in full and in order.
struct ScanCase
{
    const char* name;
    bool valid = true, sidechain = false;
    float crest = 10.0f;
    float onsets = 0.0f, side = 0.0f, lowDb = 0.0f, ambience = 0.5f, lufs = -14.0f;
    int heldNotes = 0;
    std::vector<std::pair<const char*, float>> expected;
    std::vector<juce::String> notes;
};

// A missing proposal comes back as NaN, which equals no number, so the comparison in the test
// fails instead of passing on a default.
float proposal (const ScanResult& r, const char* id)
{
    const auto* p = r.find (juce::String ("teth_") + id);
    return p != nullptr ? p->value : std::numeric_limits<float>::quiet_NaN();
}
} // namespace

TEST (TethrixGlue, ScanProposals)
{
    const juce::String noBeat = "No beat heard. Put TETHRIX on your beat track, set Role to Beat (same link channel), then SCAN again";
    const juce::String heavy = "Heavy low end in the beat: carving vocal low-mids to make room for the 808";
    // The rows sit on both sides of each limit: crest 18 gives glue 40 and 18.1 gives 60; onsets
    // of 3.01 raise sit from 1 to 2, and a side ratio of 0.41 adds another 0.5. Space follows 20 +
    // 50 * ambience, so 0.25 gives 32.5. In the notes 12.5% reads 12 and 37.5% reads 38, as halves
    // round to the even number.
    const std::vector<ScanCase> cases = {
        { "no sidechain, crest 18", true, false, 18.0f, 0, 0, 0, 0.5f, -14, 0,
          { { "role", 0 }, { "teth", 60 }, { "glue", 40 } }, { noBeat } },
        { "no sidechain, crest 18.1", true, false, 18.1f, 0, 0, 0, 0.5f, -14, 0,
          { { "role", 0 }, { "teth", 60 }, { "glue", 60 } }, { noBeat } },
        { "sidechain low 10 dB", true, true, 10.0f, 0, 0, 10.0f, 0.25f, -9.26f, 0,
          { { "role", 0 }, { "teth", 70 }, { "sit", 1.0f }, { "room", 70 }, { "space", 32.5f }, { "glue", 40 } },
          { "Beat at -9.3 LUFS: vocal will sit 1.0 dB above it", heavy, "Space matched to the beat's ambience (25%)" } },
        { "onsets and side just below", true, true, 10.0f, 3.0f, 0.4f, 0.0f, 0.125f, -20, 0,
          { { "sit", 1.0f }, { "room", 40 } },
          { "Beat at -20.0 LUFS: vocal will sit 1.0 dB above it", "Space matched to the beat's ambience (12%)" } },
        { "onsets just above", true, true, 10.0f, 3.01f, 0.4f, 0.0f, 0.375f, -20, 0,
          { { "sit", 2.0f } }, { "Beat at -20.0 LUFS: vocal will sit 2.0 dB above it", "Space matched to the beat's ambience (38%)" } },
        { "both just above, low low end", true, true, 10.0f, 3.01f, 0.41f, -20.0f, 1.0f, -20, 0,
          { { "sit", 2.5f }, { "room", 20 }, { "space", 70 } },
          { "Beat at -20.0 LUFS: vocal will sit 2.5 dB above it", "Space matched to the beat's ambience (100%)" } },
        { "invalid record", false, true, 30.0f, 5, 1, 10, 1, -10, 0, {}, {} },
        { "twelve notes already held", true, true, 20.0f, 0, 0, 10.0f, 0.5f, -14, 12,
          { { "role", 0 }, { "teth", 70 }, { "room", 70 }, { "glue", 60 } }, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TethrixGlue glue ("teth");
        ScanFeatures f;
        f.valid = c.valid;
        f.crestDb = c.crest;
        f.sidechainValid = c.sidechain;
        f.sidechainOnsetRate = c.onsets;
        f.sidechainSideRatio = c.side;
        f.sidechainDensity = c.ambience;
        f.sidechainLufs = c.lufs;
        f.sidechainOctaveDb.fill (-30.0f);
        // The two low bands are set 2 dB apart from their mean on either side, so only their
        // average gives the intended value. For 10 dB they are -18 and -22, averaging -20, which
        // is 10 above the flat -30 of the other bands. Using one band alone would miss by 2 dB.
        f.sidechainOctaveDb[1] = -30.0f + c.lowDb + 2.0f; // 63 Hz
        f.sidechainOctaveDb[2] = -30.0f + c.lowDb - 2.0f; // 125 Hz
        ScanResult r;
        for (int i = 0; i < c.heldNotes; ++i)
            r.addNote ("held");
        glue.suggestFromScan (f, r);

        if (! c.valid)
        {
            EXPECT_TRUE (r.proposals.empty());
            EXPECT_TRUE (r.notes.isEmpty());
            // An invalid record must leave the result untouched, although its other fields would
            // call for proposals and notes.
            continue;
        }
        for (const auto& [id, value] : c.expected)
            EXPECT_FLOAT_EQ (proposal (r, id), value) << id;
        if (c.heldNotes == 0)
        {
            ASSERT_EQ (r.notes.size(), (int) c.notes.size());
            for (size_t i = 0; i < c.notes.size(); ++i)
                EXPECT_EQ (r.notes[(int) i], c.notes[i]);
        }
        else
        {
            // The result holds twelve notes at most: with twelve there already, the new ones are
            // dropped and the old ones stay, while the proposals are still made.
            EXPECT_EQ (r.notes.size(), 12);
            EXPECT_EQ (r.notes[11], "held");
        }
    }
}

//==============================================================================
// The module contract (tests/unit/ModuleTestKit.h).
ZT_CONTRACT_ROWS (glueContractRows)
{
    using zt::test::ContractCase;
    using zt::test::maker;
    std::vector<ContractCase> rows;
    {
        ContractCase c;
        c.name = "Tethrix, vocal";
        c.make = maker<TethrixGlue> (juce::String ("teth"));
        c.settings = { { "link", 3.0f }, { "space", 0.0f } };
        c.extremes = { { { "teth", 100.0f }, { "glue", 100.0f }, { "space", 100.0f }, { "sit", 8.0f }, { "range", 12.0f } },
                       { { "teth", 0.0f }, { "glue", 0.0f }, { "space", 0.0f }, { "autospace", 0.0f } } };
        // Each jump is a pair of settings, the one before and the one after the change.
        c.jumps = { { { { "glue", 0.0f } }, { { "glue", 100.0f } } }, { { { "tone", 0.0f } }, { { "tone", 100.0f } } } };
        rows.push_back (c);
    }
    {
        ContractCase c;
        c.name = "Tethrix, vocal with look-ahead, 44.1 kHz mono";
        c.make = maker<TethrixGlue> (juce::String ("teth"));
        c.settings = { { "link", 3.0f }, { "look", 1.0f }, { "space", 0.0f } };
        c.sampleRate = 44100.0;
        c.channels = 1;
        // 37 is no multiple of 32, so block ends fall inside runs; the mono buffer and 44.1 kHz,
        // where the look-ahead is 11025 samples, also differ from the row above.
        c.blockSize = 37;
        rows.push_back (c);
    }
    {
        ContractCase c;
        c.name = "Tethrix, beat";
        c.make = maker<TethrixGlue> (juce::String ("teth"));
        // A channel of its own: what the vocal rows left on theirs would reach it fresh or stale
        // depending on how fast the machine runs, not on the block split.
        c.settings = { { "role", 1.0f }, { "link", 2.0f }, { "pocket", 100.0f }, { "look", 1.0f } };
        c.extremes = { { { "pocket", 100.0f } }, { { "pocket", 0.0f } } };
        // The jump changes the role itself, and since look is on in this row, going to the vocal
        // role also brings in the look-ahead delay. This row sets its own maxStep; the others keep
        // the default.
        c.jumps = { { { { "role", 1.0f } }, { { "role", 0.0f } } } };
        c.maxStep = 0.2f;
        rows.push_back (c);
    }
    return rows;
}
