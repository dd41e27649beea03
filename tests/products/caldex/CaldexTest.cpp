/*
 * Tests an equaliser product from its preset builder up to its rendered sound. The first two tests
 * check the values bandSetup appends and what loaded programs leave in the parameters. The third
 * gives finishScan hand-made features and an otherwise empty result, so whatever it proposes is
 * its own. The last renders a sine through a series of phase-mode switches, joins the parts into
 * one buffer and looks for the largest jump between neighbouring samples.
 */
#include "Caldex.h"
#include "tests/products/ProductTestSupport.h"

using namespace zt;
using namespace zt::producttest;

TEST (Caldex, BandSetupAppendsUseTypeFrequencyGainQThenTheExtrasInOrder)
{
    FactoryPreset preset { "P", {} };
    // The inner call runs first, so band 12 comes before band 2: entries keep call order, not band
    // order. The checks read preset itself, so bandSetup has to change it in place and hand the
    // same object on to the outer call.
    bandSetup (bandSetup (preset, 12, 3, 90.0f, -1.5f, 0.71f, { { "slope", 3 }, { "place", 4 } }), 2, 0, 300.0f, 0.0f, 1.0f);
    const std::vector<std::pair<const char*, float>> expected {
        { "eq_b12_use", 1 }, { "eq_b12_type", 3 }, { "eq_b12_freq", 90 }, { "eq_b12_gain", -1.5f }, { "eq_b12_q", 0.71f },
        { "eq_b12_slope", 3 }, { "eq_b12_place", 4 },
        { "eq_b2_use", 1 }, { "eq_b2_type", 0 }, { "eq_b2_freq", 300 }, { "eq_b2_gain", 0 }, { "eq_b2_q", 1 },
    };
    // Stops here on a length mismatch, because the loop indexes both lists by the expected size.
    ASSERT_EQ (preset.values.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (preset.values[i].paramId, expected[i].first) << i;
        EXPECT_EQ (preset.values[i].value, expected[i].second) << i;
    }
}

TEST (Caldex, PresetsSetOutputGainAndTheSidechainBandAsListed)
{
    ZTProcessor p;
    const int tamer = programNamed (p, "Resonance Tamer (Auto)");
    // The programs load one after another on the same processor, so the 1 dB of the tamer must be
    // taken back by whichever program follows it.
    for (int i = 0; i < p.getNumPrograms(); ++i)
    {
        p.setCurrentProgram (i);
        EXPECT_FLOAT_EQ (plainValue (p, "out_gain"), i == tamer ? 1.0f : 0.0f) << p.getProgramName (i);
    }

    p.setCurrentProgram (programNamed (p, "Bass - Duck the Kick (Sidechain)"));
    EXPECT_EQ (plainValue (p, "eq_b2_sc"), 1.0f);
    EXPECT_FLOAT_EQ (plainValue (p, "eq_b2_thr"), -30.0f);
    EXPECT_EQ (plainValue (p, "eq_b2_auto"), 0.0f);
    EXPECT_EQ (plainValue (p, "eq_b6_use"), 0.0f);

    // Loaded on top of the sidechain preset, so a band which that preset switched on has to be
    // switched off again.
    p.setCurrentProgram (0);
    for (int band = 1; band <= 24; ++band)
        EXPECT_EQ (plainValue (p, "eq_b" + juce::String (band) + "_use"), 0.0f) << band;
}

TEST (Caldex, FinisherSummaryAndLinearPhaseRule)
{
    struct Case
    {
        const char* name;
        int source;
        float tilt;
        bool reference;
        int resonances;
        float truePeakDb;
        // Notes already in the result when the finisher runs. At twelve there is no room for
        // another: linear phase is still proposed, but its note is dropped.
        int notesHeld;
        const char* summary;
        bool linear;
        const char* note;   // the finisher's own note, or null
    };
    // Linear phase needs a true peak strictly above -3 dBTP (-2.94 passes, -3.0 does not) and a
    // source other than the full mix, which is refused even at 0 dBTP. In the summary a reference
    // replaces the resonance count, and a count of zero is left out.
    const Case cases[] = {
        { "plain vocal", sourceVocal, -3.04f, false, 0, -12.0f, 0, "Vocal - tilt -3.0 dB/oct", false, nullptr },
        { "one resonance", sourceGuitar, 1.26f, false, 1, -12.0f, 0, "Guitar - tilt 1.3 dB/oct - 1 resonances", false, nullptr },
        { "reference wins over resonances", sourceDrums, -4.5f, true, 3, -12.0f, 0,
          "Drums - tilt -4.5 dB/oct - matched to reference", false, nullptr },
        { "hot vocal", sourceVocal, 0.0f, false, 2, -2.94f, 0, "Vocal - tilt 0.0 dB/oct - 2 resonances", true,
          "Linear phase: the take already peaks at -2.9 dBTP - the cuts will not push it over" },
        { "exactly -3 dBTP", sourceVocal, 0.0f, false, 0, -3.0f, 0, "Vocal - tilt 0.0 dB/oct", false, nullptr },
        { "full mix at 0 dBTP", sourceFullMix, -4.0f, false, 0, 0.0f, 0, "Full mix - tilt -4.0 dB/oct", false, nullptr },
        { "twelve notes held", sourceBass, 0.0f, false, 0, -1.0f, 12, "Bass - tilt 0.0 dB/oct", true, nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto features = takeOf (c.source);
        features.tilt = c.tilt;
        features.sidechainValid = c.reference;
        features.resonances.assign ((size_t) c.resonances, ScanResonance { 1000.0f, 6.0f, 4.0f });
        features.truePeakDb = c.truePeakDb;

        ScanResult result;
        for (int i = 0; i < c.notesHeld; ++i)
            result.addNote ("module note " + juce::String (i));
        finishScan (features, result);

        EXPECT_EQ (result.summary, c.summary);
        const auto* linear = result.find ("eq_linear");
        EXPECT_EQ (linear != nullptr, c.linear);
        if (linear != nullptr)
            EXPECT_EQ (linear->value, 1.0f);
        EXPECT_EQ (result.proposals.size(), c.linear ? 1u : 0u);
        EXPECT_EQ (result.notes.size(), c.notesHeld + (c.note != nullptr ? 1 : 0));
        // The finisher's note must come last. An index of -1 on an empty StringArray yields an
        // empty string, so a missing note fails here without a crash.
        if (c.note != nullptr)
            EXPECT_EQ (result.notes[result.notes.size() - 1], c.note);
    }
}

// At Mix 50 % the dry path follows the latency that Linear Phase and its resolution set: it must
// not jump to the new delay at the switch. A 440 Hz sine through every switch never steps by more
// than the steepest slope of the output's own sine.
TEST (Caldex, LinearPhaseSwitchesAtHalfMixLeaveNoStepInTheDryPath)
{
    constexpr double rate = 48000.0, hz = 440.0;
    ZTProcessor p;
    p.setNonRealtime (true);   // each kernel is built before the audio it affects
    setPlain (p, "mix", 50.0f);
    setPlain (p, "eq_b1_use", 1.0f);
    setPlain (p, "eq_b1_gain", 4.0f);
    hostPrepare (p, rate);
    double phase = 0.0;
    juce::AudioBuffer<float> out (2, 0);
    const auto play = [&] (double seconds)
    {
        const auto part = renderSine (p, hz, (int) (seconds * rate), rate, phase);
        const int at = out.getNumSamples();
        // The true keeps the samples gathered so far while the buffer grows; without it the
        // earlier parts would be lost. Joining the parts also lets the scan below measure the step
        // across each switch.
        out.setSize (2, at + part.getNumSamples(), true);
        for (int c = 0; c < 2; ++c)
            out.copyFrom (c, at, part, c, 0, part.getNumSamples());
    };

    play (0.3);
    // Both resolution changes fall between turning linear phase on and turning it off, so they act
    // while that mode is running.
    for (auto [id, value] : { std::pair { "eq_linear", 1.0f }, std::pair { "eq_linres", 0.0f },
                              std::pair { "eq_linres", 3.0f }, std::pair { "eq_linear", 0.0f } })
    {
        setPlain (p, id, value);
        play (1.2);
    }

    // The output is at most 0.3 (dry and wet halves of the 0.3 sine, the band adding at most
    // 4 dB to the wet half): its sine changes by at most 2 pi f / fs x peak per sample.
    const float bound = 1.1f * (float) (juce::MathConstants<double>::twoPi * hz / rate) * 0.15f * (1.0f + std::pow (10.0f, 0.2f));
    // The bound comes to about 0.0246: 0.0576 radians per sample x 0.15 x 2.585, plus a tenth as
    // margin. If the dry half, with its peak of 0.15, jumped from crest to trough, the step would
    // be 0.3, far above it.
    for (int c = 0; c < 2; ++c)
    {
        float largest = 0.0f;
        int at = 0;
        for (int i = 1; i < out.getNumSamples(); ++i)
        {
            const float step = std::abs (out.getSample (c, i) - out.getSample (c, i - 1));
            if (step > largest)
                largest = step, at = i;
        }
        EXPECT_LE (largest, bound) << "channel " << c << " at sample " << at;
    }
}
