/*
 * Checks a resonance-taming product's factory programs against a list of names, and the summary
 * its scan finisher writes from the resonances found. The program test looks at both sides: the
 * raw preset lists, to see which parameters they name, and the processor after loading, to see the
 * resulting values.
 */
#include "tests/products/ProductTestSupport.h"
#include "core/Product.h"

using namespace zt;
using namespace zt::producttest;

TEST (Calmis, ProgramsDepthAndLatencyOfEachPreset)
{
    ZTProcessor p;
    const juce::StringArray names { "Default", "Vocal - Smooth", "Vocal - Harsh Tamer", "Soft Sibilance", "Boxy Room Fix",
                                    "Acoustic Guitar", "Drum Overheads", "Mix Bus Polish", "Bass Box Tamer", "Synth Fizz",
                                    "Live - Low Latency", "Reggaeton Vocal - Smooth Top", "Trap Vocal - Bright & Clean",
                                    "Pop Vocal - Polished", "R&B Vocal - Silky", "Rock Guitars - Fizz Control" };
    ASSERT_EQ (p.getNumPrograms(), names.size());
    // Must be read before the first setCurrentProgram call, as the presets other than Default set
    // a depth of their own.
    EXPECT_FLOAT_EQ (plainValue (p, "res_depth"), 60.0f) << "the constructor's default depth";

    const auto presets = makeFactoryPresets();
    for (int i = 0; i < names.size(); ++i)
    {
        SCOPED_TRACE (names[i].toStdString());
        EXPECT_EQ (p.getProgramName (i), names[i]);
        bool setsDepth = false;
        for (const auto& v : presets[(size_t) i].values)
            setsDepth = setsDepth || v.paramId == "res_depth";
        // Default alone leaves res_depth out; a new preset that forgets to name it fails here.
        EXPECT_EQ (setsDepth, i != 0);

        // Low only in the live preset, also after loading it first.
        p.setCurrentProgram (programNamed (p, "Live - Low Latency"));
        p.setCurrentProgram (i);
        EXPECT_EQ (plainValue (p, "res_latency"), names[i] == "Live - Low Latency" ? 1.0f : 0.0f);
    }
    p.setCurrentProgram (programNamed (p, "Boxy Room Fix"));
    EXPECT_FLOAT_EQ (plainValue (p, "res_tilt"), -1.5f);
    EXPECT_NEAR (plainValue (p, "res_lowfreq"), 120.0f, 0.01f);
}

TEST (Calmis, FinisherNamesTheCountAndTheStrongestResonance)
{
    struct Case
    {
        int source;
        std::vector<ScanResonance> resonances;
        const char* summary;
    };
    // A peak counts from 2.5 upwards in its second number: 2.5 is counted, 2.49 is not. The
    // largest such number is the strongest, and the tie at 6.5 goes to 500 Hz, which is listed
    // first. The unit is chosen before rounding, so 999.6 reads 1000 Hz while 1000 reads 1.0 kHz;
    // 412.5 rounds to the even 412.
    const Case cases[] = {
        { sourceVocal, { { 3120.0f, 4.0f, 3.0f }, { 500.0f, 6.5f, 5.0f }, { 8000.0f, 6.5f, 2.0f } }, "Vocal - 3 ringing peaks, strongest 500 Hz" },
        { sourceGuitar, { { 412.6f, 2.5f, 4.0f }, { 2000.0f, 2.49f, 4.0f } }, "Guitar - 1 ringing peak, strongest 413 Hz" },
        { sourceDrums, { { 1000.0f, 9.0f, 4.0f } }, "Drums - 1 ringing peak, strongest 1.0 kHz" },
        { sourceKeys, { { 999.6f, 9.0f, 4.0f } }, "Keys - 1 ringing peak, strongest 1000 Hz" },
        { sourceBass, { { 412.5f, 3.0f, 4.0f }, { 300.0f, 2.0f, 4.0f } }, "Bass - 1 ringing peak, strongest 412 Hz" },
        { sourceVocal, { { 3120.0f, 8.0f, 4.0f }, { 6000.0f, 3.0f, 4.0f } }, "Vocal - 2 ringing peaks, strongest 3.1 kHz" },
        { sourceFullMix, { { 2000.0f, 2.49f, 4.0f } }, "Full mix - no ringing peaks, smoothing harshness" },
        { sourceAudio, {}, "Audio - no ringing peaks, smoothing harshness" },
    };
    for (const auto& c : cases)
    {
        auto features = takeOf (c.source);
        features.resonances = c.resonances;
        ScanResult result;
        // Stands in for what a module has already put in the result. Both entries must come
        // through finishScan unchanged and with nothing added beside them.
        result.set ("res_depth", 55.0f);
        result.addNote ("from the module");
        finishScan (features, result);
        EXPECT_EQ (result.summary, c.summary);
        // Has to stop the test on failure, because the next line reads element 0.
        ASSERT_EQ (result.proposals.size(), 1u);
        EXPECT_EQ (result.proposals[0].value, 55.0f);
        EXPECT_EQ (result.notes, juce::StringArray ("from the module"));
    }
}
