// Pitch correction measured from outside where it can be: the derived sizes, the parameters and
// scales, the detector on sines, the note decision driven frame by frame, the MIDI note stack and
// its history, and what the panel is handed through the FIFOs.
#include "modules/vocal/PitchCorrect.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "tests/unit/AllocationCounter.h"
#include "tests/unit/ModuleTestKit.h"
#include "tests/unit/ProcessorTestSupport.h"
#include "tests/testproduct/TestSupport.h"
#include <gtest/gtest.h>
#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

using namespace zt;
using Settings = std::vector<std::pair<juce::String, float>>;

namespace
{
constexpr double pi = 3.14159265358979323846;

// Couples a module with the rig that owns its parameters. Most tests below build one, set
// parameters through the rig, and then either render audio or call decideNote, parseMidi and
// analyseFrame directly and read the module's members.
struct Pitch
{
    // The settings go in before prepare because a mode reaches the module's sizes only through a
    // prepare. A "mode" of 1 passed here therefore gives the Live latency at once, while setting
    // it afterwards would leave the Studio sizes in place.
    explicit Pitch (Settings settings = {}, double rate = 48000.0, bool withMidi = false)
        : module ("tune", "Tune", 60.0f), rig (init (module, withMidi))
    {
        rig.set (settings);
        rig.prepare (rate, 512, 2);
    }

    // Runs inside the initialiser list, after the module is constructed and before the rig sees
    // it. That is the one moment at which midiInput can still decide whether the "midi" parameter
    // is declared; setting the flag in the constructor body would come after the rig has been
    // built.
    static PitchCorrect& init (PitchCorrect& m, bool withMidi)
    {
        m.midiInput = withMidi;
        return m;
    }

    // One voiced frame at a pitch (MIDI note units) with the given aperiodicity.
    void sing (float note, int frames = 1, float aperiodicity = 0.0f)
    {
        // A MIDI note becomes a period in samples: note 69 at 48 kHz is 48000 / 440 = 109.09
        // samples, and note 57 is 218.18. Using the prepared rate keeps the sung pitch right at
        // other sample rates.
        const double period = module.preparedSampleRate.load() / (440.0 * std::pow (2.0, (note - 69.0) / 12.0));
        // Each call stands for one analysis hop, so the number of frames is also a time: 750
        // frames at 48 kHz last one second. No audio is involved, and the detector and its voting
        // are bypassed.
        for (int i = 0; i < frames; ++i)
            module.decideNote ((float) period, true, aperiodicity);
    }

    // One hop in seconds, 64 / 48000 = 1.33 ms at the default rate. The timing tests use it to
    // turn frame counts into time.
    float frameSeconds() const { return (float) module.hop / (float) module.preparedSampleRate.load(); }

    // Must stay declared before rig: members are constructed in declaration order, and the rig's
    // initialiser takes a reference to this one.
    PitchCorrect module;
    test::ModuleRig rig;
};

juce::MidiBuffer events (std::initializer_list<std::pair<int, juce::MidiMessage>> list)
{
    juce::MidiBuffer b;
    for (const auto& [pos, message] : list)
        b.addEvent (message, pos);
    return b;
}

// Empties the FIFO into a vector. The vector is first made as large as the FIFO and then cut to
// the count that pop returns, so an empty FIFO gives an empty vector. Since the values are
// consumed, a test that wants to count later pushes has to drain first.
std::vector<float> drain (SpscFifo& fifo)
{
    std::vector<float> values ((size_t) fifo.size);
    values.resize ((size_t) fifo.pop (values.data(), (int) values.size()));
    return values;
}

// Feeds a whole signal through process in 512-sample blocks.
void run (Pitch& p, juce::AudioBuffer<float> signal)
{
    // The signal is a by-value copy, so the rendered audio is dropped here and only the state left
    // in the module matters. Tests that look at the output call render on their own buffer
    // instead.
    p.rig.render (signal, 512);
}

// Index of the first voiced frame record, -1 when none.
std::int64_t firstVoicedRecord (const PitchCorrect& m)
{
    // Record k lives at k & frameMask, so the absolute index is only meaningful while the ring has
    // not wrapped. One second at 48 kHz makes 750 records against a ring of 2048, which leaves the
    // earliest record in place.
    for (std::int64_t k = 0; k < m.frameCount; ++k)
        if (m.frames[(size_t) (k & m.frameMask)].voiced)
            return k;
    return -1;
}
} // namespace

//==============================================================================
TEST (PitchCorrect, PrepareAndVoiceRangeGiveTheDerivedSizes)
{
    // The lags count decimated samples and the other lengths count samples at the full rate. At 48
    // kHz, Alto / Tenor has a maxPeriod of 600 samples, which is 80 Hz; its maxLag of 152 times
    // the decimation of 4 is 608 samples, just past that period, and its minLag of 12 is 48
    // samples or 1000 Hz.
    struct Case
    {
        double rate;
        int mode, input;
        int D, hop, minGrain, latency, minLag, maxLag, maxPeriod, lead;
    };
    // Latency depends on rate and mode but not on the input type: 936 / 48000 and 860 / 44100 are
    // both 19.5 ms, and 514 and 472 samples are both 10.7 ms. The synthesis lead does change with
    // the voice range, so it is listed for each row.
    const Case cases[] {
        { 44100, 0, 1, 4, 64, 176, 860, 11, 140, 552, 473 },
        { 44100, 0, 0, 4, 64, 176, 860, 9, 76, 294, 473 },
        { 44100, 0, 2, 4, 64, 176, 860, 18, 203, 802, 513 },
        { 44100, 1, 1, 4, 64, 110, 472, 11, 140, 552, 353 },
        { 44100, 1, 0, 4, 64, 110, 472, 9, 76, 294, 259 },
        { 44100, 1, 2, 4, 64, 110, 472, 18, 203, 802, 358 },
        { 48000, 0, 1, 4, 64, 192, 936, 12, 152, 600, 514 },
        { 48000, 0, 0, 4, 64, 192, 936, 10, 82, 320, 514 },
        { 48000, 0, 2, 4, 64, 192, 936, 20, 221, 873, 558 },
        { 48000, 1, 1, 4, 64, 120, 514, 12, 152, 600, 384 },
        { 48000, 1, 0, 4, 64, 120, 514, 10, 82, 320, 282 },
        { 48000, 1, 2, 4, 64, 120, 514, 20, 221, 873, 390 },
    };
    for (const auto& c : cases)
    {
        Pitch p ({ { "mode", (float) c.mode }, { "input", (float) c.input } }, c.rate);
        const auto& m = p.module;
        const auto name = ::testing::Message() << c.rate << " Hz, mode " << c.mode << ", input " << c.input;
        EXPECT_EQ (m.decimation, c.D) << name;
        EXPECT_EQ (m.hop, c.hop) << name;
        EXPECT_EQ (m.minGrain, c.minGrain) << name;
        EXPECT_EQ (m.getLatencySamples(), c.latency) << name;
        EXPECT_EQ (m.minLag, c.minLag) << name;
        EXPECT_EQ (m.maxLag, c.maxLag) << name;
        EXPECT_EQ (m.maxPeriod, c.maxPeriod) << name;
        EXPECT_EQ (m.synthesisLead, c.lead) << name;
        EXPECT_EQ (m.preparedMode.load(), c.mode) << name;
        EXPECT_EQ (m.voiceRange, c.input) << name;
    }

    // Changing the input type alone re-derives the voice range at the next block.
    Pitch p;
    // The rig was prepared with the default Alto / Tenor, whose maxLag is 152 and lead 514. No
    // prepare follows, so the new values can only come from the 64-sample block below.
    p.rig.set ("input", 2.0f);
    juce::AudioBuffer<float> block (2, 64);
    block.clear();
    p.rig.render (block, 64);
    EXPECT_EQ (p.module.maxLag, 221);
    EXPECT_EQ (p.module.synthesisLead, 558);
}

TEST (PitchCorrect, RingsRatesAndMixRampFollowTheSampleRate)
{
    // The ring lengths are powers of two, as indexing by a bit mask needs. The mix ramp is 30 ms:
    // 48000 * 0.03 = 1440 samples.
    Pitch p48;
    EXPECT_EQ (p48.module.inputRing[0].size(), 32768u);
    EXPECT_EQ (p48.module.inputRing[1].size(), 32768u);
    EXPECT_EQ (p48.module.analysisRing.size(), 32768u);
    EXPECT_EQ (p48.module.decimatedRing.size(), 1024u);
    EXPECT_EQ (p48.module.outputAcc[0].size(), 8192u);
    EXPECT_EQ (p48.module.windowSum.size(), 8192u);
    EXPECT_EQ (p48.module.mixRampLength, 1440);
    EXPECT_EQ (p48.module.frames.size(), 2048u);
    EXPECT_EQ (p48.module.marks.size(), 4096u);

    struct Case
    {
        double rate;
        int D, hop, studio, live, ramp;
    };
    // These rates cover each decimation from 1 to 8. The hop stays 16 decimated samples (16 * 1,
    // 16 * 2, 16 * 4, 16 * 8). Latencies are rounded to whole samples: 10.7 ms at 16 kHz is 171.2,
    // hence 171, and at 22.05 kHz it is 235.9, hence 236. The ramp is cut down instead: 661.5
    // becomes 661.
    for (const auto& c : { Case { 16000, 1, 16, 312, 171, 480 }, Case { 22050, 2, 32, 430, 236, 661 },
                           Case { 44100, 4, 64, 860, 472, 1323 }, Case { 96000, 8, 128, 1872, 1027, 2880 } })
    {
        Pitch studio ({}, c.rate), live ({ { "mode", 1.0f } }, c.rate);
        EXPECT_EQ (studio.module.decimation, c.D) << c.rate;
        EXPECT_EQ (studio.module.hop, c.hop) << c.rate;
        EXPECT_EQ (studio.module.getLatencySamples(), c.studio) << c.rate;
        EXPECT_EQ (live.module.getLatencySamples(), c.live) << c.rate;
        EXPECT_EQ (studio.module.mixRampLength, c.ramp) << c.rate;
    }
}

TEST (PitchCorrect, ParametersFollowTheTable)
{
    Pitch p;
    auto ids = p.rig.parameterIds();
    // The order is checked along with the names, so adding, removing or moving a parameter breaks
    // this string. The twelve note overrides sit between the scale and the retune speed.
    juce::String expected = "tune_on tune_key tune_scale";
    for (int n = 0; n < 12; ++n)
        expected << " tune_note" << n;
    expected << " tune_retune tune_humanize tune_flex tune_vibrato tune_transpose tune_input tune_mode tune_mix tune_formant";
    EXPECT_EQ (ids.joinIntoString (" "), expected);

    struct Float
    {
        // Only the retune range is skewed: half travel gives 60 ms out of 400, which is also its
        // default. For the other rows the middle value is the plain midpoint of the range, for
        // example 50 of 0 to 100.
        const char* id;
        const char* name;
        float min, max, def, mid;  // mid: the value at half travel
    };
    for (const auto& f : { Float { "retune", "Retune Speed", 0, 400, 60, 60 },
                           Float { "humanize", "Humanize", 0, 100, 30, 50 },
                           Float { "flex", "Flex", 0, 100, 0, 50 },
                           Float { "vibrato", "Natural Vibrato", 0, 100, 100, 50 },
                           Float { "transpose", "Transpose", -12, 12, 0, 0 },
                           Float { "mix", "Mix", 0, 100, 100, 50 },
                           Float { "formant", "Formant", -5, 5, 0, 0 } })
    {
        auto& param = p.rig.parameter (f.id);
        EXPECT_EQ (param.getName (64), f.name) << f.id;
        EXPECT_FLOAT_EQ (param.convertFrom0to1 (0.0f), f.min) << f.id;
        EXPECT_FLOAT_EQ (param.convertFrom0to1 (1.0f), f.max) << f.id;
        EXPECT_NEAR (param.convertFrom0to1 (param.getDefaultValue()), f.def, 1e-4f) << f.id;
        EXPECT_NEAR (param.convertFrom0to1 (0.5f), f.mid, 1e-3f) << f.id;
    }
    // Unrounded, 0.52 of the travel would be -12 + 0.52 * 24 = 0.48 semitones. The parameter has
    // to snap that to 0.
    EXPECT_FLOAT_EQ (p.rig.parameter ("transpose").convertFrom0to1 (0.52f), 0.0f) << "whole semitones";

    struct Choice
    {
        const char* id;
        const char* name;
        juce::StringArray items;
        int def;
    };
    // Three of the twelve note overrides stand in for the row: the first, the last and one with a
    // sharp in its name. The scale items are taken from scaleNames itself, so their content is
    // pinned separately below.
    const Choice choices[] {
        { "key", "Key", { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" }, 0 },
        { "scale", "Scale", PitchCorrect::scaleNames(), 1 },
        { "note0", "Note C", { "Scale", "On", "Off" }, 0 },
        { "note8", "Note G#", { "Scale", "On", "Off" }, 0 },
        { "note11", "Note B", { "Scale", "On", "Off" }, 0 },
        { "input", "Input Type", { "Soprano", "Alto / Tenor", "Low Male" }, 1 },
        { "mode", "Mode", { "Studio", "Live" }, 0 },
    };
    for (const auto& c : choices)
    {
        auto* param = dynamic_cast<juce::AudioParameterChoice*> (&p.rig.parameter (c.id));
        // An assertion rather than an expectation, because the lines after it dereference the
        // pointer; a failure leaves the test at once.
        ASSERT_NE (param, nullptr) << c.id;
        EXPECT_EQ (param->getName (64), c.name) << c.id;
        EXPECT_EQ (param->choices, c.items) << c.id;
        EXPECT_EQ (param->getIndex(), c.def) << c.id;
    }
    EXPECT_EQ (PitchCorrect::scaleNames().size(), 14);
    EXPECT_EQ (PitchCorrect::scaleNames()[13], "Blues");
    // Without midiInput the parameter is never declared, and the module's handle to it stays
    // unbound. Code that reads it has to cope with that state.
    EXPECT_FALSE (p.module.midi.isBound());

    // The product with MIDI input adds "midi" last.
    Pitch withMidi ({}, 48000.0, true);
    // The earlier id list belonged to a module without MIDI and is replaced here. With the
    // parameter in last place, the positions of the others are the same in both kinds of product.
    ids = withMidi.rig.parameterIds();
    EXPECT_EQ (ids[ids.size() - 1], "tune_midi");
    auto* midi = dynamic_cast<juce::AudioParameterChoice*> (&withMidi.rig.parameter ("midi"));
    ASSERT_NE (midi, nullptr);
    EXPECT_EQ (midi->getName (64), "MIDI Notes");
    EXPECT_EQ (midi->choices, (juce::StringArray { "Off", "Any Octave", "As Played" }));
    EXPECT_EQ (midi->getIndex(), 1);

    EXPECT_EQ (p.module.colourTag, "7000K");
    EXPECT_EQ (p.module.getPanelSize (true), (PanelSize { 300, 230 }));
    EXPECT_EQ (p.module.getPanelSize (false), (PanelSize { 956, 556 }));
}

TEST (PitchCorrect, ScalesAndNoteOverridesGiveTheAllowedPitchClasses)
{
    // Names the allowed classes from C upwards whatever the key is, so a scale's root does not
    // show in the result: C major and A minor give the same string.
    const auto classes = [] (const std::array<bool, 12>& mask)
    {
        juce::String s;
        const char* names[] { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
        for (int i = 0; i < 12; ++i)
            if (mask[(size_t) i])
                s << names[i] << " ";
        return s.trimEnd();
    };
    struct Case
    {
        const char* name;
        Settings settings;
        const char* allowed;
    };
    // An override of 1 forces a note on and 2 forces it off, on top of the scale. D Phrygian
    // dominant has the steps 0 1 4 5 7 8 10 above D, which are D D# F# G A A# C; sorted from C,
    // that is the string expected here. B blues is 0 3 5 6 7 10 above B.
    const Case cases[] {
        { "C major", { { "key", 0 }, { "scale", 1 } }, "C D E F G A B" },
        { "A minor", { { "key", 9 }, { "scale", 2 } }, "C D E F G A B" },
        { "A minor, G# on", { { "key", 9 }, { "scale", 2 }, { "note8", 1 } }, "C D E F G G# A B" },
        { "A minor, C off", { { "key", 9 }, { "scale", 2 }, { "note0", 2 } }, "D E F G A B" },
        { "D Phrygian dominant", { { "key", 2 }, { "scale", 7 } }, "C D D# F# G A A#" },
        { "B blues", { { "key", 11 }, { "scale", 13 } }, "D E F F# A B" },
    };
    for (const auto& c : cases)
    {
        Pitch p (c.settings);
        EXPECT_EQ (classes (p.module.allowedPitchClasses()), c.allowed) << c.name;
    }
    // Index 99 is pulled back to 13, the last scale, which is blues, and index -3 below becomes 0,
    // the chromatic scale.
    EXPECT_EQ (classes (PitchCorrect::scaleMask (0, 99)), "C D# F F# G A#") << "scale index clamped";
    EXPECT_EQ (classes (PitchCorrect::scaleMask (0, -3)), "C C# D D# E F F# G G# A A# B") << "scale index clamped";

    // Nothing allowed: the target falls back to the rounded pitch.
    Settings allOff { { "scale", 0 } };
    // The chromatic scale with all twelve overrides off is the one way here to reach an empty
    // mask, since a scale alone leaves some notes allowed.
    for (int n = 0; n < 12; ++n)
        allOff.push_back ({ "note" + juce::String (n), 2.0f });
    Pitch p (allOff);
    // decideNote is about to be called without process, so the settings are taken over into the
    // module's working values by hand. The tests that drive decideNote directly start the same
    // way.
    p.module.captureParameters();
    EXPECT_EQ (classes (p.module.allowed), "");
    EXPECT_EQ (p.module.nearestAllowedNote (61.3f), 61);
    p.sing (61.4f);
    EXPECT_EQ (p.module.currentTarget, 61);

    // A negative note means no pitch and prints a dash. Otherwise the note is rounded first, so
    // 59.6 reads as 60, which is C4, and note 0 is C-1.
    EXPECT_EQ (PitchCorrect::noteText (-1.0f), "-");
    EXPECT_EQ (PitchCorrect::noteText (59.6f), "C4");
    EXPECT_EQ (PitchCorrect::noteText (0.0f), "C-1");
    EXPECT_EQ (PitchCorrect::noteText (69.0f), "A4");
}

//==============================================================================
TEST (PitchCorrect, DetectorFindsTheVoicePeriodOnSines)
{
    // The hop at 48 kHz is 64 samples, so feeding 64 at a time gives one decision per block and
    // pins the onset to the block: 1216 samples is 19 blocks and 1152 is 18. The last case is a
    // clean 220 Hz sine whose level, about -70 dB, is too low to count as a voice.
    struct Case
    {
        double hz;
        float amplitude;
        std::int64_t firstVoiced;  // samples; -1: never voiced
    };
    // The frame decision after each 64-sample block; the first voiced one, counted in samples.
    for (const auto& c : { Case { 220.0, 0.5f, 1216 }, Case { 440.0, 0.5f, 1152 }, Case { 220.0, 0.0003f, -1 } })
    {
        Pitch p;
        auto signal = test::sine (2, 48000, c.hz, 48000.0, c.amplitude);
        std::int64_t firstVoiced = -1;
        for (int start = 0; start < 48000; start += 64)
        {
            // Wraps a slice of the signal without copying it; process then overwrites that slice
            // in place. That does no harm, because the following slices are still untouched input.
            juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), 2, start, 64);
            p.module.process (block, p.rig.context);
            // lastFrameVoiced is the decision of the newest frame by itself, while the records
            // checked further down carry the result of the vote over five frames. The two may
            // differ around an onset.
            if (firstVoiced < 0 && p.module.lastFrameVoiced)
                firstVoiced = start + 64;
        }
        const auto& m = p.module;
        EXPECT_EQ (firstVoiced, c.firstVoiced) << c.hz << " Hz at " << c.amplitude;
        if (c.firstVoiced < 0)
        {
            EXPECT_EQ (firstVoicedRecord (m), -1);
            continue;
        }
        const float expected = (float) (48000.0 / c.hz);
        // Starts at record 40, about 53 ms in, so that the onset is over. From there on no record
        // may drop out, and the period must stay within 0.1 sample of 218.18 for 220 Hz, which is
        // less than one cent.
        for (std::int64_t k = 40; k < m.frameCount; ++k)
        {
            const auto& r = m.frames[(size_t) (k & m.frameMask)];
            ASSERT_TRUE (r.voiced) << c.hz << " record " << k;
            ASSERT_NEAR (r.period, expected, 0.1f) << c.hz << " record " << k;
        }
    }

    // A mono buffer feeds both input rings with the same signal.
    Pitch mono;
    auto signal = test::sine (1, 4096, 220.0, 48000.0);
    mono.rig.render (signal, 512);
    // 4096 samples fit into the 32768-sample ring without wrapping, so the index here is simply
    // the sample number since the prepare.
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ (mono.module.inputRing[1][(size_t) i], mono.module.inputRing[0][(size_t) i]);
}

TEST (PitchCorrect, OctaveGuardHoldsATrackedVoiceButFollowsARealOctaveChange)
{
    // A weak 220 Hz under a strong 440 Hz: a fresh detector takes the first dip, half the period;
    // a detector already tracking 220 Hz (the 440 Hz partial fading in over 0.25 s) stays on it.
    // A real octave down (to 110 Hz, nothing periodic at the old lag) is followed.
    const double fs = 48000.0;
    // Evaluates a function of time in seconds into both channels and runs it through the module.
    // Only the module's state is of interest, so the rendered audio is not returned.
    const auto render = [fs] (Pitch& p, int length, auto&& sample)
    {
        juce::AudioBuffer<float> b (2, length);
        for (int i = 0; i < length; ++i)
            for (int ch = 0; ch < 2; ++ch)
                b.setSample (ch, i, (float) sample (i / fs));
        run (p, b);
    };
    const auto fade = [] (double t) { return std::clamp ((t - 0.5) / 0.25, 0.0, 1.0); };  // 0 until 0.5 s, 1 from 0.75 s
    // Period of the newest record. It needs at least one analysed frame, because frameCount - 1
    // would otherwise point before the first one.
    const auto lastPeriod = [] (const PitchCorrect& m) { return m.frames[(size_t) ((m.frameCount - 1) & m.frameMask)].period; };

    Pitch fresh;
    render (fresh, 48000, [] (double t) { return 0.1 * std::sin (2 * pi * 220 * t) + 0.5 * std::sin (2 * pi * 440 * t); });
    EXPECT_NEAR (lastPeriod (fresh.module), 109.09f, 1.5f) << "without tracking the first dip wins";

    Pitch held;
    // At the end of the fade the amplitudes are 0.1 at 220 Hz and 0.5 at 440 Hz, the very mixture
    // that the fresh detector heard from its first sample. The two therefore differ in their
    // history alone, and the expected periods of 109.09 and 218.18 samples show what the guard
    // does.
    render (held, 48000, [&] (double t)
            { return (0.5 - 0.4 * fade (t)) * std::sin (2 * pi * 220 * t) + 0.5 * fade (t) * std::sin (2 * pi * 440 * t); });
    EXPECT_NEAR (lastPeriod (held.module), 218.18f, 0.3f) << "the guard holds the tracked lag";

    Pitch down;
    // The 220 Hz part fades out completely, so no trace of the old pitch is left to hold on to.
    // The new period of 48000 / 110 = 436.36 samples lies inside the Alto / Tenor limit of 600.
    render (down, 48000, [&] (double t)
            { return (0.5 - 0.5 * fade (t)) * std::sin (2 * pi * 220 * t) + 0.5 * fade (t) * std::sin (2 * pi * 110 * t); });
    EXPECT_NEAR (lastPeriod (down.module), 436.36f, 0.3f) << "a real octave change is followed";
}

TEST (PitchCorrect, MajorityVoteTakesTheMedianRankAndFramesKeepTheirOrder)
{
    // Four voiced slots of five: the smoothed period is the element of rank 2 of the four, not an
    // average; the aperiodicities are ranked on their own. The frame runs on an empty ring, so its
    // own slot is unvoiced.
    Pitch p;
    auto& m = p.module;
    const float periods[] { 130.0f, 100.0f, 0.0f, 120.0f, 110.0f };
    const float aps[] { 0.01f, 0.04f, 1.0f, 0.03f, 0.02f };
    for (int i = 0; i < 5; ++i)
    {
        m.periodHistory[i] = periods[i];
        m.aperiodicityHistory[i] = aps[i];
        m.voicedHistory[i] = i != 2;
    }
    // The next frame writes its result at this index. Slot 2 is the unvoiced one already, so the
    // unvoiced frame that analyseFrame is about to produce leaves the four voiced entries alone.
    m.historyIndex = 2;
    m.lastPeriod = 125.0f;
    // The time of 5000 lies far beyond the frame at 63 analysed next. Lookups by time rely on
    // ascending records, so the new one has to move to 5001 instead of going in before its
    // predecessor.
    m.frames[0] = { 5000, 125.0f, 1.0f, 125.0f, true };  // a record later than this frame's time
    m.frameCount = 1;
    m.analyseFrame (63);
    const auto& r = m.frames[1];
    EXPECT_TRUE (r.voiced);
    EXPECT_FLOAT_EQ (r.period, 120.0f) << "100 110 120 130: rank 2, not the mean 115";
    EXPECT_EQ (r.time, 5001) << "dated one sample after its predecessor";
    EXPECT_NEAR (m.confidenceWeight, 1.0f, 1e-6f) << "aperiodicity of rank 2 (0.03) is below 0.1";

    // Three of five unvoiced: the frame is unvoiced and keeps the last period.
    m.voicedHistory[0] = false;
    // Slot 0 has just been marked unvoiced, slot 2 is unvoiced from the frame before, and this
    // index makes the coming unvoiced frame overwrite slot 3. That leaves only slots 1 and 4
    // voiced, one short of a majority.
    m.historyIndex = 3;
    m.analyseFrame (127);
    EXPECT_FALSE (m.frames[2].voiced);
    // The value kept is lastPeriod, still 125, and not the smoothed 120 of the previous record. A
    // vote that turns out voiced although the frame itself was unvoiced does not update it.
    EXPECT_FLOAT_EQ (m.frames[2].period, 125.0f);
}

TEST (PitchCorrect, FrameLookupInterpolatesBetweenVoicedRecordsAndElseTakesTheNearer)
{
    Pitch p;
    auto& m = p.module;
    // With no record at all the lookup must still give a usable grain length, so it answers
    // unvoiced with a period of minGrain, 192 samples at this rate.
    const auto none = m.frameAt (100.0);
    EXPECT_FALSE (none.voiced);
    EXPECT_FLOAT_EQ (none.period, (float) m.minGrain);

    m.frames[0] = { 1000, 200.0f, 1.0f, 200.0f, true };
    m.frames[1] = { 1064, 220.0f, 1.1f, 200.0f, true };
    m.frames[2] = { 1128, 300.0f, 1.0f, 300.0f, false };
    m.frameCount = 3;
    struct Case
    {
        double x;
        float period, ratio;
        bool voiced;
    };
    // Worked through: 1016 is 16 / 64 of the way from 1000 to 1064, so the period is 200 + 0.25 *
    // 20 = 205 and the ratio 1.025. Between 1064 and 1128 only one side is voiced, so nothing is
    // blended and the middle, 1096, decides: 1090 takes the earlier record and 1100 the later.
    // Outside the records the end values hold.
    for (const auto& c : { Case { 900.0, 200.0f, 1.0f, true },      // before the oldest
                           Case { 1016.0, 205.0f, 1.025f, true },   // a quarter between two voiced
                           Case { 1032.0, 210.0f, 1.05f, true },
                           Case { 1090.0, 220.0f, 1.1f, true },     // nearer the voiced one
                           Case { 1100.0, 300.0f, 1.0f, false },    // nearer the unvoiced one
                           Case { 5000.0, 300.0f, 1.0f, false } })  // after the newest
    {
        const auto s = m.frameAt (c.x);
        EXPECT_NEAR (s.period, c.period, 1e-4f) << c.x;
        EXPECT_NEAR (s.ratio, c.ratio, 1e-6f) << c.x;
        EXPECT_EQ (s.voiced, c.voiced) << c.x;
    }
}

//==============================================================================
TEST (PitchCorrect, NoteDecisionFollowsRetuneHumanizeFlexAndHysteresis)
{
    // Each case sings a pitch sequence into decideNote and checks the target and the correction.
    struct Step
    {
        float note;
        int frames;
        float aperiodicity = 0.0f;
    };
    struct Case
    {
        const char* name;
        Settings settings;
        std::vector<Step> steps;
        int target;
        float correction;
        float tolerance;
    };
    // The correction is the distance from the sung note to the target in semitones, so 60.3
    // against 60 gives -0.3. Flex at 100 % lets through 0.36 of that, -0.108, and nothing at half
    // a semitone. In the two-jump case the sung note is already 62 while the target is still 60,
    // hence -2; the third such frame moves the target and the correction falls to 0.
    const Case cases[] {
        { "retune 0 jumps", { { "retune", 0 } }, { { 60.3f, 1 } }, 60, -0.3f, 1e-4f },
        { "retune 0 ignores a poor confidence", { { "retune", 0 } }, { { 60.3f, 1, 0.3f } }, 60, -0.3f, 1e-4f },
        { "flex 100 % corrects 36 % of 0.3 st", { { "retune", 0 }, { "flex", 100 } }, { { 60.3f, 1 } }, 60, -0.108f, 2e-3f },
        { "flex at 0.5 st does nothing", { { "retune", 0 }, { "flex", 100 } }, { { 60.5f, 1 } }, 60, 0.0f, 1e-4f },
        { "61.0 in C major: the lower of C and D", { { "retune", 0 } }, { { 61.0f, 1 } }, 60, -1.0f, 1e-3f },
        { "two jumps keep the target", { { "retune", 0 } }, { { 60.0f, 20 }, { 62.0f, 2 } }, 60, -2.0f, 1e-3f },
        { "three jumps move it", { { "retune", 0 } }, { { 60.0f, 20 }, { 62.0f, 3 } }, 62, 0.0f, 1e-3f },
        { "transpose is not part of the correction", { { "retune", 0 }, { "transpose", 5 } }, { { 60.2f, 1 } }, 60, -0.2f, 1e-4f },
    };
    for (const auto& c : cases)
    {
        Pitch p (c.settings);
        p.module.captureParameters();
        for (const auto& s : c.steps)
            p.sing (s.note, s.frames, s.aperiodicity);
        EXPECT_EQ (p.module.currentTarget, c.target) << c.name;
        EXPECT_NEAR (p.module.correction, c.correction, c.tolerance) << c.name;
    }

    // Hysteresis with the centre already on the sung pitch and D as the target: 60.95 keeps D for
    // two frames (the third far frame jumps to C); 60.9 switches at once.
    for (const auto& [sung, framesToSwitch] : { std::pair { 60.95f, 3 }, std::pair { 60.9f, 1 } })
    {
        Pitch p ({ { "retune", 0 } });
        p.module.captureParameters();
        p.sing (62.0f, 10);
        // Set by hand so that the centre does not have to glide down from 62 first. Without this
        // the frame count would measure the smoothing of the centre as well as the hysteresis.
        p.module.centreNote = sung;
        int frames = 0;
        // The limit of ten frames stops the loop if the target never moves; the checks after it
        // then fail instead of the test hanging.
        while (p.module.currentTarget == 62 && frames < 10)
        {
            p.sing (sung);
            ++frames;
        }
        EXPECT_EQ (p.module.currentTarget, 60) << sung;
        EXPECT_EQ (frames, framesToSwitch) << sung;
    }

    // A poor frame (aperiodicity 0.24 or more) is not corrected from 10 ms of retune on.
    Pitch poor ({ { "retune", 10 } });
    // The same poor frame is fully corrected at retune 0 in the table above. With 10 ms the
    // confidence weight applies, and at 0 the correction has to stay exactly where it started.
    poor.module.captureParameters();
    poor.sing (60.3f, 1, 0.3f);
    EXPECT_EQ (poor.module.correction, 0.0f);
    EXPECT_EQ (poor.module.confidenceWeight, 0.0f);
}

// The expected times show the rule: the time constant is a third of the retune setting, so 60 ms
// gives 20 ms and 300 ms gives 100 ms. Humanize at 100 % makes it four times as long on a held
// note, 80 ms, while holding alone with humanize at 0 changes nothing.
TEST (PitchCorrect, RetuneSpeedAndHumanizeSetTheTimeConstant)
{
    // Time for the correction to cover 1 - 1/e of a step, in seconds.
    struct Case
    {
        const char* name;
        float retune, humanize, holdSeconds, expectedSeconds;
    };
    for (const auto& c : { Case { "60 ms", 60, 0, 0.0f, 0.020f }, Case { "60 ms held, no humanize", 60, 0, 0.5f, 0.020f },
                           Case { "60 ms, humanize 100 %, held", 60, 100, 0.5f, 0.080f },
                           Case { "300 ms", 300, 0, 0.5f, 0.100f } })
    {
        Pitch p ({ { "retune", c.retune }, { "humanize", c.humanize } });
        p.module.captureParameters();
        const float dt = p.frameSeconds();
        float start = 0.0f, goal = -0.3f;
        if (c.holdSeconds > 0.0f)
        {
            // Half a second is 375 frames, and the 400 extra ones, another 0.53 s, let even the
            // slowest case settle on -0.3 before the step. The step measured next must start from
            // a settled value or the crossing time would be off.
            p.sing (60.3f, (int) (c.holdSeconds / dt) + 400);
            ASSERT_NEAR (p.module.correction, -0.3f, 1e-3f) << c.name;
            start = -0.3f;
            goal = -0.1f;
            // 60.1 keeps the same target, C, so the correction moves from -0.3 to -0.1 with no
            // note change that could restart the hold. This is also the first frame counted in the
            // measurement.
            p.sing (60.1f);
        }
        else
        {
            p.sing (60.3f);
        }
        // The crossing of 1 - 1/e, interpolated between frames.
        const float threshold = (1.0f - std::exp (-1.0f)) * std::abs (goal - start);
        // The distance covered is measured from the starting value, which lets one loop serve both
        // a rise from 0 and a return from -0.3. The threshold is 0.632 of the step: 0.190 of 0.3,
        // or 0.126 of 0.2.
        float before = 0.0f, after = std::abs (p.module.correction - start);
        int frames = 1;
        while (after < threshold && frames < 10000)
        {
            p.sing (c.holdSeconds > 0.0f ? 60.1f : 60.3f);
            before = after;
            after = std::abs (p.module.correction - start);
            ++frames;
        }
        // After the loop, before holds the distance at frame frames - 1 and after the one at frame
        // frames. The fraction between them places the crossing inside that hop, which is what
        // makes a tolerance of a tenth of a hop possible.
        const float crossing = ((float) frames - 1.0f + (threshold - before) / (after - before)) * dt;
        EXPECT_NEAR (crossing, c.expectedSeconds, 0.1f * dt) << c.name;
    }
}

TEST (PitchCorrect, NaturalVibratoIsFollowedAroundItsCentre)
{
    // 5.5 Hz, 0.5 st peak to peak around A3, sung with a 40 ms retune.
    for (const float amount : { 100.0f, 0.0f })
    {
        // The same singing is judged twice, with natural vibrato at 100 % and at 0 %, so the
        // difference in the correction comes from that one parameter.
        Pitch p ({ { "retune", 40 }, { "vibrato", amount } });
        p.module.captureParameters();
        const float dt = p.frameSeconds();
        float largest = 0.0f;
        for (int k = 0; k < (int) (2.0f / dt); ++k)
        {
            p.sing (57.0f + 0.25f * (float) std::sin (2 * pi * 5.5 * k * dt));
            // The first second is left out: the vibrato has to be recognised and the centre has to
            // settle before the size of the correction says anything.
            if (k * dt > 1.0f)
                largest = std::max (largest, std::abs (p.module.correction));
        }
        if (amount > 0.0f)
        {
            EXPECT_GT (p.module.vibratoPresence, 0.95f);
            EXPECT_NEAR (p.module.centreNote, 57.0f, 0.05f);
            EXPECT_LT (largest, 0.05f) << "the correction leaves the vibrato alone";
        }
        else
        {
            // The pitch swings 0.25 semitones to each side, so a correction above 0.15 works
            // against more than half of the swing.
            EXPECT_GT (largest, 0.15f) << "without natural vibrato the correction flattens it";
        }
        EXPECT_EQ (p.module.currentTarget, 57);
    }
}

//==============================================================================
TEST (PitchCorrect, MidiNotesBuildTheStackAndItsHistory)
{
    using M = juce::MidiMessage;
    struct Case
    {
        // stack holds the notes still held, the newest last; ringNotes is the history of the
        // governing note, where -1 means that none is held. The history gets an entry only when
        // the governing note changes, so the two lists can differ in length.
        const char* name;
        juce::MidiBuffer buffer;
        std::vector<int> stack;        // oldest first
        std::vector<int> ringNotes;    // oldest first
    };
    juce::MidiBuffer seventeen;
    // Each note-on has its own position, so the history keeps all seventeen changes even though
    // the stack holds sixteen notes and loses note 40.
    for (int i = 0; i < 17; ++i)
        seventeen.addEvent (M::noteOn (1, 40 + i, (juce::uint8) 100), i);
    std::vector<int> last16, ring17;
    for (int i = 1; i < 17; ++i)
        last16.push_back (40 + i);
    for (int i = 0; i < 17; ++i)
        ring17.push_back (40 + i);

    // The controller cases use channels other than the note's, because a CC 120 or 123 clears
    // notes from whatever channel they came. In the repositioned cases the top of the stack
    // decides: releasing 60 below a held 64 adds no history, while releasing 64 brings 60 back as
    // a new entry. At position 7 the later 67 replaces 62 in the history, yet both remain on the
    // stack.
    const Case cases[] {
        { "seventeen note-ons drop the first", seventeen, last16, ring17 },
        { "CC 123 on channel 9 empties the stack",
          events ({ { 0, M::noteOn (1, 60, (juce::uint8) 90) }, { 1, M::noteOn (2, 64, (juce::uint8) 90) }, { 5, M::controllerEvent (9, 123, 0) } }),
          {}, { 60, 64, -1 } },
        { "CC 120 too", events ({ { 0, M::noteOn (1, 60, (juce::uint8) 90) }, { 3, M::controllerEvent (16, 120, 0) } }), {}, { 60, -1 } },
        { "other controllers are ignored", events ({ { 0, M::noteOn (1, 60, (juce::uint8) 90) }, { 3, M::controllerEvent (1, 121, 0) } }), { 60 }, { 60 } },
        { "a note-off below the top leaves the ring alone",
          events ({ { 0, M::noteOn (1, 60, (juce::uint8) 90) }, { 1, M::noteOn (1, 64, (juce::uint8) 90) }, { 2, M::noteOff (1, 60) } }),
          { 64 }, { 60, 64 } },
        { "a velocity-0 note-on releases",
          events ({ { 0, M::noteOn (1, 60, (juce::uint8) 90) }, { 1, M::noteOn (1, 64, (juce::uint8) 90) }, { 2, M::noteOn (1, 64, (juce::uint8) 0) } }),
          { 60 }, { 60, 64, 60 } },
        { "two note-ons at one position leave one entry",
          events ({ { 4, M::noteOn (1, 60, (juce::uint8) 90) }, { 7, M::noteOn (1, 62, (juce::uint8) 90) }, { 7, M::noteOn (1, 67, (juce::uint8) 90) } }),
          { 60, 62, 67 }, { 60, 67 } },
        { "a repeated note moves to the top",
          events ({ { 0, M::noteOn (1, 60, (juce::uint8) 90) }, { 1, M::noteOn (1, 64, (juce::uint8) 90) }, { 2, M::noteOn (1, 60, (juce::uint8) 90) } }),
          { 64, 60 }, { 60, 64, 60 } },
    };
    for (const auto& c : cases)
    {
        Pitch p ({}, 48000.0, true);
        auto& m = p.module;
        // The arguments are the buffer, the first position and the length of the window, and the
        // time that the window's first position gets on the module's sample count.
        m.parseMidi (c.buffer, 0, 512, 1000);
        std::vector<int> stack (m.heldNotes, m.heldNotes + m.heldCount);
        EXPECT_EQ (stack, c.stack) << c.name;
        std::vector<int> ring;
        // The history is a ring of 64, so only the last 64 entries can be read; starting at 0 or
        // at count - 64 keeps the loop within what is still there.
        for (std::int64_t k = std::max<std::int64_t> (0, m.midiRingCount - 64); k < m.midiRingCount; ++k)
            ring.push_back (m.midiRing[(size_t) (k & 63)].note);
        EXPECT_EQ (ring, c.ringNotes) << c.name;
        EXPECT_EQ (m.midiHeldNote.load(), c.stack.empty() ? -1 : c.stack.back()) << c.name;
    }

    // Only events inside the window count, stamped on the time base.
    Pitch p ({}, 48000.0, true);
    // The window covers positions 20 to 39: the event at 10 lies before it, and the one at 40 is
    // just outside because the end is exclusive. The event at 20 sits on the window's start and so
    // gets the time 5000 unchanged.
    p.module.parseMidi (events ({ { 10, M::noteOn (1, 50, (juce::uint8) 90) }, { 20, M::noteOn (1, 52, (juce::uint8) 90) },
                                  { 40, M::noteOn (1, 54, (juce::uint8) 90) } }),
                        20, 20, 5000);
    EXPECT_EQ (p.module.heldCount, 1);
    EXPECT_EQ (p.module.midiRing[0].time, 5000);
    EXPECT_EQ (p.module.midiRing[0].note, 52);

    // handleMidi before any prepare works on the fixed arrays.
    PitchCorrect unprepared ("tune", "Tune", 60.0f);
    unprepared.handleMidi (events ({ { 3, M::noteOn (1, 70, (juce::uint8) 90) } }), 0, 64);
    EXPECT_EQ (unprepared.midiHeldNote.load(), 70);
    // The 64-sample window is dated as ending at time 0, so an event at position 3 gets 3 - 64 =
    // -61. Negative times are valid in the history.
    EXPECT_EQ (unprepared.midiRing[0].time, -61);
}

TEST (PitchCorrect, FramesTakeTheGoverningMidiNote)
{
    using M = juce::MidiMessage;
    const double fs = 48000.0;
    struct Case
    {
        // The note sounds from sample 0 to 24000, half a second. A frame 100 ms after the release
        // is at 28800 and still gets the note, one at 33600 does not, and -600 ms lands at -4800,
        // before the note-on. With the parameter off, the lookup gives -1 even where the history
        // holds a note.
        const char* name;
        float midiMode;
        double frameAfterReleaseMs;  // the frame time relative to the note-off
        int expected;
    };
    for (const auto& c : { Case { "100 ms after a release the note still counts", 1, 100, 60 },
                           Case { "200 ms after it, none", 1, 200, -1 },
                           Case { "before the note-on, none", 1, -600, -1 },
                           Case { "MIDI off", 0, 100, -1 } })
    {
        Pitch p ({ { "midi", c.midiMode } }, fs, true);
        p.module.parseMidi (events ({ { 0, M::noteOn (1, 60, (juce::uint8) 90) } }), 0, 1, 0);
        p.module.parseMidi (events ({ { 0, M::noteOff (1, 60) } }), 0, 1, 24000);
        EXPECT_EQ (p.module.midiNoteAt (24000 + (std::int64_t) (c.frameAfterReleaseMs * 0.001 * fs)), c.expected) << c.name;
    }

    // "Any Octave": the held note in the octave of the sung centre; "As Played": as held.
    for (const auto& [midiMode, expected] : { std::pair { 1.0f, 72 }, std::pair { 2.0f, 60 } })
    {
        Pitch p ({ { "midi", midiMode }, { "retune", 0 } }, fs, true);
        p.module.captureParameters();
        p.module.parseMidi (events ({ { 0, M::noteOn (1, 60, (juce::uint8) 90) } }), 0, 1, 0);
        // decideNote works from the note stored for the current frame. Since no audio frame is
        // analysed here, the lookup for a frame at sample 100 is stored by hand.
        p.module.frameMidiNote = p.module.midiNoteAt (100);
        p.sing (71.2f);
        EXPECT_EQ (p.module.currentTarget, expected) << midiMode;
        EXPECT_TRUE (p.module.midiActive.load());
        EXPECT_FLOAT_EQ (p.module.targetNote.load(), (float) expected);
    }

    // After a reset the newest of the held notes governs from the first frame.
    Pitch p ({}, fs, true);
    p.module.parseMidi (events ({ { 0, M::noteOn (1, 60, (juce::uint8) 90) }, { 5, M::noteOn (1, 65, (juce::uint8) 90) } }), 0, 10, 0);
    // A reset starts the time base again but must not forget keys that are still down. The history
    // shrinks to one entry, the newest held note, valid from the first frame; leaving it empty
    // would put the voice back on the scale until the next MIDI event.
    p.module.reset();
    EXPECT_EQ (p.module.heldCount, 2);
    EXPECT_EQ (p.module.midiRingCount, 1);
    EXPECT_EQ (p.module.midiNoteAt (0), 65);
    run (p, test::sine (2, 4096, 220.0, fs));
    EXPECT_TRUE (p.module.midiActive.load());
    // 220 Hz is note 57, and the F nearest to it is 53, four semitones down, rather than 65, eight
    // semitones up.
    EXPECT_EQ (p.module.currentTarget, 53) << "65 in the octave of A3";
}

//==============================================================================
TEST (PitchCorrect, FifosGetOneValuePerEighthFrame)
{
    using M = juce::MidiMessage;
    Pitch p ({ { "retune", 0 }, { "transpose", 2 } }, 48000.0, true);
    auto& m = p.module;
    m.captureParameters();
    // The unvoiced frame counts towards the eight as well, so seven sung frames complete the
    // group. The value pushed is that of the eighth frame, not an average over the group, as the
    // detected 60.2 shows.
    m.decideNote (100.0f, false, 1.0f);
    for (int i = 0; i < 7; ++i)
        p.sing (60.2f);  // the 8th frame pushes
    auto detected = drain (m.detectedFifo), corrected = drain (m.correctedFifo), target = drain (m.targetFifo);
    ASSERT_EQ (detected.size(), 1u);
    EXPECT_NEAR (detected[0], 60.2f, 1e-3f);
    // The three FIFOs differ in what they carry: detected is the sung pitch, corrected is the
    // pitch that comes out with the transposition included, and target is the chosen note with the
    // transposition. With C as the target and 2 semitones up, the last two agree on 62.
    EXPECT_NEAR (corrected[0], 62.0f, 1e-3f) << "corrected to C, then transposed";
    EXPECT_FLOAT_EQ (target[0], 62.0f);

    for (int i = 0; i < 8; ++i)
        m.decideNote (100.0f, false, 1.0f);
    // An unvoiced eighth frame still pushes, with 0 in all three, so the panel's time axis keeps
    // moving through pauses and the FIFOs stay in step.
    EXPECT_EQ (drain (m.detectedFifo), std::vector<float> { 0.0f });
    EXPECT_EQ (drain (m.correctedFifo), std::vector<float> { 0.0f });
    EXPECT_EQ (drain (m.targetFifo), std::vector<float> { 0.0f });

    m.parseMidi (events ({ { 0, M::noteOn (1, 64, (juce::uint8) 90) } }), 0, 1, 0);
    m.frameMidiNote = m.midiNoteAt (10);
    for (int i = 0; i < 8; ++i)
        p.sing (60.2f);
    // The target FIFO has one float to carry two facts: 1000 is added while a MIDI note governs,
    // so 64 + 2 becomes 1066. A reader has to take the offset off before using the note.
    EXPECT_EQ (drain (m.targetFifo), std::vector<float> { 1066.0f }) << "E4 + 2 st while MIDI governs";
    drain (m.detectedFifo);
    drain (m.correctedFifo);

    // A value not yet drained survives a prepare: the panel keeps its history and read position.
    for (int i = 0; i < 8; ++i)
        p.sing (60.2f);
    // Changes both the rate and the block size, so the module's sizes are derived afresh. The
    // pushed value must still be there afterwards, which means that prepare may not clear these
    // FIFOs.
    p.rig.prepare (44100.0, 256);
    EXPECT_EQ (drain (m.detectedFifo).size(), 1u);
}


//==============================================================================
// The shifter and the block, measured on the output.
namespace
{
// Sum of harmonics of f0 below 8 kHz with amplitudes amp (harmonic frequency), peak about 0.5.
juce::AudioBuffer<float> harmonicTone (double f0, int length, double fs, const std::function<double (double)>& amp)
{
    juce::AudioBuffer<float> b (2, length);
    b.clear();
    // For 220 Hz this makes 36 harmonics, the last at 7920 Hz. The phase offset of 0.7 per
    // harmonic keeps their peaks from all falling on the same sample.
    for (int k = 1; k * f0 < 8000.0; ++k)
    {
        const double a = amp (k * f0);
        for (int i = 0; i < length; ++i)
        {
            const float v = (float) (0.15 * a * std::sin (2 * pi * k * f0 * i / fs + 0.7 * k));
            b.addSample (0, i, v);
            b.addSample (1, i, v);
        }
    }
    return b;
}

// Amplitude 1 / k for the k-th harmonic, the slope of a sawtooth.
double sawAmplitude (double hz, double f0) { return f0 / hz; }
// A single resonance that is 1 at 1100 Hz and falls to one half at 700 and 1500 Hz. It depends on
// the absolute frequency alone, so the envelope is independent of the pitch of the voice.
double formantAmplitude (double hz) { return 1.0 / (1.0 + std::pow ((hz - 1100.0) / 400.0, 2.0)); }

// Magnitude of one frequency over [start, start + length), Hann-windowed.
double magnitude (const juce::AudioBuffer<float>& b, int ch, double hz, double fs, int start, int length)
{
    std::complex<double> sum;
    for (int i = 0; i < length; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2 * pi * i / length);
        sum += w * b.getSample (ch, start + i) * std::polar (1.0, -2 * pi * hz * i / fs);
    }
    return std::abs (sum);
}

// The strongest frequency between lo and hi Hz, to 0.25 Hz.
double strongestBetween (const juce::AudioBuffer<float>& b, double lo, double hi, double fs, int start, int length)
{
    double best = lo, bestMagnitude = -1.0;
    for (double hz = lo; hz <= hi; hz += 2.0)
        if (const double m = magnitude (b, 0, hz, fs, start, length); m > bestMagnitude)
            bestMagnitude = m, best = hz;
    for (double hz = best - 2.0; hz <= best + 2.0; hz += 0.25)
        if (const double m = magnitude (b, 0, hz, fs, start, length); m > bestMagnitude)
            bestMagnitude = m, best = hz;
    return best;
}

// Magnitude-weighted mean frequency of the first 30 harmonics of f0.
double harmonicCentroid (const juce::AudioBuffer<float>& b, double f0, double fs, int start, int length)
{
    double weighted = 0.0, total = 0.0;
    for (int k = 1; k <= 30; ++k)
    {
        const double m = magnitude (b, 0, k * f0, fs, start, length);
        weighted += m * k * f0;
        total += m;
    }
    return weighted / total;
}
} // namespace

TEST (PitchCorrect, DryPathIsTheInputDelayedByTheLatency)
{
    // Mix 0: exactly the input, latencySamples later, voiced or not, both modes.
    struct Case
    {
        float mode;
        int latency;
    };
    for (const auto& c : { Case { 0, 936 }, Case { 1, 514 } })
        for (const bool voiced : { true, false })
        {
            // A transposition of 7 semitones makes the wet signal clearly different from the dry
            // one, so a trace of it in the output breaks the exact comparison.
            Pitch p ({ { "mode", c.mode }, { "mix", 0 }, { "transpose", 7 } });
            ASSERT_EQ (p.module.getLatencySamples(), c.latency);
            const auto input = voiced ? harmonicTone (220.0, 24000, 48000.0, [] (double hz) { return sawAmplitude (hz, 220.0); })
                                      : test::noise (2, 24000, 7);
            auto output = input;
            // The comparison needs the input afterwards, and render works in place, so it gets a
            // copy. The first latency samples of the output must be exactly 0, because nothing has
            // come through the delay yet.
            p.rig.render (output, 512);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 24000; ++i)
                    ASSERT_EQ (output.getSample (ch, i), i >= c.latency ? input.getSample (ch, i - c.latency) : 0.0f)
                        << "mode " << c.mode << (voiced ? " voiced" : " noise") << " channel " << ch << " sample " << i;
        }
}

TEST (PitchCorrect, UnvoicedInputPassesThroughFillerGrains)
{
    // Noise: every frame unvoiced, so plain grains every minGrain with half-length minGrain, whose
    // windows sum to 1; the output is the input delayed.
    Pitch p;
    const auto input = test::noise (2, 48000, 11, 0.3f);
    auto output = input;
    p.rig.render (output, 256);
    const auto& m = p.module;
    // Unvoiced frames fall back to the fixed spacing, and the read position must show no drift.
    // With any offset left in it, the grains would no longer add up to the plain delayed input.
    EXPECT_EQ (m.lastHop, (float) m.minGrain);
    EXPECT_FALSE (m.lastGrainVoiced);
    EXPECT_EQ (m.readOffset, 0.0);
    const int latency = m.getLatencySamples();
    float worst = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 24000; i < 48000; ++i)
            worst = std::max (worst, std::abs (output.getSample (ch, i) - input.getSample (ch, i - latency)));
    EXPECT_LT (worst, 1e-5f);

    // The window sums already complete (every grain covering them placed) are 1.
    const std::int64_t O = m.sampleCounter - 1 - latency;
    for (std::int64_t t = O + 1; t <= (std::int64_t) m.nextGrainTime - m.minGrain; ++t)
        ASSERT_NEAR (m.windowSum[(size_t) (t & m.outputMask)], 1.0f, 1e-5f) << "time " << t;

    // Silence stays silent.
    Pitch quiet;
    juce::AudioBuffer<float> silence (2, 8192);
    silence.clear();
    quiet.rig.render (silence, 512);
    EXPECT_EQ (test::peak (silence, 0), 0.0f);
    EXPECT_EQ (test::peak (silence, 1), 0.0f);
}

TEST (PitchCorrect, VoicedInputComesOutOnItsTargetPitch)
{
    // A sawtooth-like voice; the output's fundamental measured over its second half second.
    struct Case
    {
        const char* name;
        double inputHz;
        Settings settings;
        double expectedHz;
    };
    // 226 Hz is 0.47 semitones above A3 and 213 Hz is 0.56 below, both still nearest to A, so they
    // must land on 220. Seven semitones down from 220 Hz is 220 * 2^(-7/12) = 146.83 Hz.
    const Case cases[] {
        { "on its target", 220.0, {}, 220.0 },
        { "0.47 st sharp, corrected to A3", 226.0, { { "retune", 0 } }, 220.0 },
        { "0.56 st flat, corrected to A3", 213.0, {}, 220.0 },
        { "transpose +12", 220.0, { { "transpose", 12 } }, 440.0 },
        { "transpose -7", 220.0, { { "transpose", -7 } }, 146.83 },
        { "Live mode, corrected", 226.0, { { "mode", 1 } }, 220.0 },
        { "Low Male, corrected", 113.0, { { "input", 2 } }, 110.0 },
    };
    for (const auto& c : cases)
    {
        Pitch p (c.settings);
        auto signal = harmonicTone (c.inputHz, 48000, 48000.0, [&] (double hz) { return sawAmplitude (hz, c.inputHz); });
        p.rig.render (signal, 512);
        EXPECT_EQ (test::firstNonFinite (signal), -1) << c.name;
        // The search range of 0.6 to 1.6 times the expected pitch leaves out the octaves on both
        // sides, at 0.5 and 2, where a harmonic could be the stronger one. For the correction
        // cases it still includes the input pitch, so an uncorrected voice would be measured as
        // such and fail.
        const double measured = strongestBetween (signal, 0.6 * c.expectedHz, 1.6 * c.expectedHz, 48000.0, 24000, 24000);
        EXPECT_NEAR (measured, c.expectedHz, 0.5) << c.name;
    }
}

TEST (PitchCorrect, TransposeKeepsTheSpectralEnvelopeAndFormantMovesIt)
{
    // A voice with one formant at 1.1 kHz, on a DC offset. Transposing keeps the formant where it
    // is (the harmonic centroid barely moves); a formant shift of +5 st moves it up 1.335 times at
    // the same pitch. The offset is the same in every grain however fast it is read, so its level
    // in the output shows the grains' gain: 1.175 with the formant shift.
    const double fs = 48000.0;
    auto input = harmonicTone (220.0, 48000, fs, formantAmplitude);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::add (input.getWritePointer (ch), 0.2f, 48000);
    const double inputCentroid = harmonicCentroid (input, 220.0, fs, 24000, 24000);
    const auto mean = [] (const juce::AudioBuffer<float>& b)
    {
        // The 24000 samples hold 110 whole periods of 220 Hz and 220 of 440 Hz, so the harmonics
        // cancel and what remains is the offset.
        double sum = 0.0;
        for (int i = 24000; i < 48000; ++i)
            sum += b.getSample (0, i);
        return sum / 24000.0;
    };

    struct Case
    {
        const char* name;
        Settings settings;
        double f0, centroidRatio, centroidTolerance, gain;
    };
    // The ratios are 2^(5/12) = 1.335 and 2^(-5/12) = 0.749. The gain is the same for both
    // directions of the shift, and a shift of 0.04 semitones must behave as none, with neither a
    // moved formant nor the extra gain. The transposed case is measured on harmonics of 440 Hz,
    // its output pitch.
    for (const auto& c : { Case { "transpose +12", { { "transpose", 12 } }, 440.0, 1.0, 0.12, 1.0 },
                           Case { "formant +5", { { "formant", 5 } }, 220.0, 1.335, 0.1, 1.175 },
                           Case { "formant -5", { { "formant", -5 } }, 220.0, 0.749, 0.08, 1.175 },
                           Case { "formant 0.04 is none", { { "formant", 0.04f } }, 220.0, 1.0, 0.02, 1.0 } })
    {
        Pitch p (c.settings);
        auto output = input;
        p.rig.render (output, 512);
        const double ratio = harmonicCentroid (output, c.f0, fs, 24000, 24000) / inputCentroid;
        EXPECT_NEAR (ratio, c.centroidRatio, c.centroidTolerance) << c.name;
        EXPECT_NEAR (mean (output) / 0.2, c.gain, 0.02) << c.name;
    }
}

TEST (PitchCorrect, BlockHandlingMixRampAndExtraChannels)
{
    const double fs = 48000.0;
    const auto tone = harmonicTone (220.0, 48000, fs, [] (double hz) { return sawAmplitude (hz, 220.0); });

    // Mix 100 -> 0 at a block boundary: exactly the dry signal from the mixRampLength-th sample on.
    Pitch p ({ { "transpose", 5 } });
    const int L = p.module.mixRampLength;
    const int latency = p.module.getLatencySamples();
    auto first = tone;
    // 24064 is 47 blocks of 512, so the first render ends on a block boundary and the mix change
    // falls exactly on the start of the next block. The third argument keeps the samples already
    // in the buffer.
    first.setSize (2, 24064, true);
    p.rig.render (first, 512);
    p.rig.set ("mix", 0.0f);
    juce::AudioBuffer<float> next (2, 2048);
    for (int ch = 0; ch < 2; ++ch)
        next.copyFrom (ch, 0, tone, ch, 24064, 2048);
    // Passed as one block of 2048 so that the whole ramp of 1440 samples lies in a single buffer,
    // and index i counts from the start of the ramp.
    p.module.process (next, p.rig.context);
    const auto dry = [&] (int i) { return tone.getSample (0, 24064 + i - latency); };
    EXPECT_NE (next.getSample (0, L - 2), dry (L - 2)) << "still ramping one sample before";
    // Index L - 1 is the L-th sample of the ramp and the first that must be purely dry. The
    // comparison is exact, so a mix that merely comes close to 0 would fail.
    for (int i = L - 1; i < 2048; ++i)
        ASSERT_EQ (next.getSample (0, i), dry (i)) << "sample " << i;

    // Four channels: the first two processed, the others untouched.
    Pitch four ({ { "transpose", 5 } });
    juce::AudioBuffer<float> quad (4, 8192);
    for (int ch = 0; ch < 4; ++ch)
        quad.copyFrom (ch, 0, tone, ch % 2, 0, 8192);
    four.rig.render (quad, 512);
    for (int ch = 2; ch < 4; ++ch)
        for (int i = 0; i < 8192; ++i)
            ASSERT_EQ (quad.getSample (ch, i), tone.getSample (0, i)) << "channel " << ch;
    // Guards against a vacuous pass: the first two channels must really have been changed for the
    // untouched ones to mean anything.
    EXPECT_NE (quad.getSample (0, 4000), tone.getSample (0, 4000));

    // A block of no samples changes nothing, not even the captured values.
    Pitch empty;
    empty.rig.set ("mix", 20.0f);
    juce::AudioBuffer<float> none (2, 0);
    empty.module.process (none, empty.rig.context);
    // The parameter already stands at 20 %, but the captured target is still the 1.0 of the
    // default 100 %. Capturing happens only in blocks that contain samples.
    EXPECT_EQ (empty.module.mixTarget, 1.0f);
    EXPECT_EQ (empty.module.sampleCounter, 0);
}

TEST (PitchCorrect, StereoGivesTheBitsOfMonoOnTheSameSignal)
{
    // Two equal channels run the two-lane grain and output path; one channel runs the per-channel
    // loop. Voiced, transposed (brightness lift on), formant-shifted (fractional reads), half mix.
    const auto tone = harmonicTone (196.0, 24000, 48000.0, [] (double hz) { return sawAmplitude (hz, 196.0); });
    const Settings settings { { "transpose", 3 }, { "formant", 2 }, { "mix", 50 } };
    Pitch stereo (settings), mono (settings);
    auto both = tone;
    both.copyFrom (1, 0, tone, 0, 0, 24000);
    juce::AudioBuffer<float> one (1, 24000);
    one.copyFrom (0, 0, tone, 0, 0, 24000);
    stereo.rig.render (both, 512);
    mono.rig.render (one, 512);
    // Rules out the trivial agreement in which both renders are just the delayed input. The bit
    // comparisons below only say something if the shifter changed the signal.
    EXPECT_NE (one.getSample (0, 20000), tone.getSample (0, 20000 - mono.module.getLatencySamples()));
    for (int i = 0; i < 24000; ++i)
    {
        ASSERT_EQ (both.getSample (0, i), one.getSample (0, i)) << "sample " << i;
        ASSERT_EQ (both.getSample (1, i), one.getSample (0, i)) << "sample " << i;
    }
}

TEST (PitchCorrect, OutputDoesNotDependOnTheBlockSize)
{
    // Blocks shorter and longer than the module's internal runs, and ones that leave a short last
    // run, against single samples: a grain laid late in a run, or a run's input fed early, must
    // not change a sample. Voiced, transposed and formant-shifted (stretched reads).
    const double fs = 48000.0;
    const auto tone = harmonicTone (180.0, 30000, fs, [] (double hz) { return sawAmplitude (hz, 180.0); });
    const Settings settings { { "transpose", -4 }, { "formant", 1.5f } };
    Pitch reference (settings);
    auto want = tone;
    reference.rig.render (want, 1);
    // The sizes lie just below, on and above 256 and 512, and 37 does not divide the hop of 64, so
    // frames and grains fall at shifting positions inside the blocks.
    for (const int blockSize : { 37, 255, 256, 257, 511, 512 })
    {
        Pitch p (settings);
        auto got = tone;
        p.rig.render (got, blockSize);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < got.getNumSamples(); ++i)
                ASSERT_EQ (got.getSample (ch, i), want.getSample (ch, i))
                    << "blocks of " << blockSize << ", channel " << ch << ", sample " << i;
    }
}

TEST (PitchCorrect, OneBadSampleSilencesItsBlockAndCorrectionReturns)
{
    // A sung note 0.47 st sharp; a NaN in the middle of the 40th block.
    Pitch p ({ { "retune", 0 } });
    auto signal = harmonicTone (226.0, 96000, 48000.0, [] (double hz) { return sawAmplitude (hz, 226.0); });
    // Only the left channel gets the bad sample, yet both channels have to be silent for that
    // block. The check that follows over the whole signal shows that the NaN does not survive in a
    // ring and come back later.
    signal.setSample (0, 40 * 512 + 100, std::numeric_limits<float>::quiet_NaN());
    p.rig.render (signal, 512);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (test::peak (signal, ch, 40 * 512, 512), 0.0f) << "the faulty block is silent";
    EXPECT_EQ (test::firstNonFinite (signal), -1);
    // The measurement starts at sample 72000, more than a second after the fault, so the detector
    // and the correction have had time to start again.
    EXPECT_NEAR (strongestBetween (signal, 150.0, 350.0, 48000.0, 72000, 24000), 220.0, 0.5) << "corrected again";
}

//==============================================================================
// "mode" acts through a prepare of the whole processor, from any source, panel or not.
namespace
{
// Records overlapping prepares.
struct PrepareWatch : Module
{
    PrepareWatch() : Module ("watch", "Watch") {}
    std::atomic<int> prepares { 0 }, inside { 0 };
    std::atomic<bool> overlapped { false };
    void addParameters (ParamDeclarer&) override {}
    void prepare (double, int, int) override
    {
        // fetch_add returns the value from before, so anything but 0 means that another prepare is
        // still between this line and the fetch_sub below. The yield in between gives a competing
        // thread a chance to get in and be noticed.
        if (inside.fetch_add (1) != 0)
            overlapped = true;
        ++prepares;
        juce::Thread::yield();
        inside.fetch_sub (1);
    }
    void reset() override {}
    void process (juce::AudioBuffer<float>&, const ProcessContext&) override {}
};

class PitchModeChange : public zt::testing::ProcessorTest
{
protected:
    void SetUp() override
    {
        // The base class sets up first, and the changes to the shared test configuration follow.
        // They have to be in place before a test constructs its ZTProcessor, since that is what
        // builds the chain.
        ProcessorTest::SetUp();
        test::config().withGain = false;
        test::config().withDelays = false;
        // Program 0 leaves the defaults and program 1 sets Live, which the factory preset route
        // selects by index.
        test::config().presets = { { "Default", {} }, { "Live", { { "tune_mode", 1.0f } } } };
        test::config().moreModules = [] (ModuleChain& chain)
        {
            chain.add<PitchCorrect> (juce::String ("tune"), juce::String ("Tune"), 60.0f);
            chain.add<PrepareWatch>();
        };
    }

    // Relies on the order in which SetUp adds the modules, with pitch correction first and the
    // watch second. Casting to a reference throws if that order changes, so a mistake shows at
    // once.
    static PitchCorrect& pitchOf (ZTProcessor& p) { return dynamic_cast<PitchCorrect&> (*p.getChain()[0]); }
    static PrepareWatch& watchOf (ZTProcessor& p) { return dynamic_cast<PrepareWatch&> (*p.getChain()[1]); }

    static void hostPrepare (ZTProcessor& p, double rate, int block = 512)
    {
        // The rate and block size are stored on the processor before prepareToPlay, as a host
        // does. The call also makes getSampleRate return the new rate, which a later prepare on
        // the message thread depends on.
        p.setRateAndBufferSizeDetails (rate, block);
        p.prepareToPlay (rate, block);
    }
};
} // namespace

TEST_F (PitchModeChange, EveryRouteToLiveReprepareOnceWithoutAPanel)
{
    struct Case
    {
        const char* name;
        std::function<void (ZTProcessor&)> change;
    };
    // The state comes from a second processor that is gone again before the cases run, so
    // restoring it shares nothing with the processor under test.
    juce::MemoryBlock liveState;
    {
        ZTProcessor other;
        other.setParameterValue ("tune_mode", 1.0f);
        other.getStateInformation (liveState);
    }
    const Case cases[] {
        { "set as the panel does", [] (ZTProcessor& p) { p.setParameterValue ("tune_mode", 1.0f); } },
        { "factory preset", [] (ZTProcessor& p) { p.setCurrentProgram (1); } },
        { "restored state", [&] (ZTProcessor& p) { p.setStateInformation (liveState.getData(), (int) liveState.getSize()); } },
        { "automation on another thread",
          [] (ZTProcessor& p)
          {
              // Joined straight away, so the change is complete when the checks after it run,
              // although it was made off the message thread.
              std::thread host ([&p] { p.getState().getParameter ("tune_mode")->setValueNotifyingHost (1.0f); });
              host.join();
          } },
    };
    for (const auto& c : cases)
    {
        ZTProcessor p;
        hostPrepare (p, 48000.0);
        ASSERT_EQ (p.getLatencySamples(), 936) << c.name;
        // Clears the count left by the host's own prepare; from here on only prepares caused by
        // the mode change are counted.
        watchOf (p).prepares = 0;

        c.change (p);
        // No messages have been pumped yet, so the prepare cannot have run. The old latency must
        // still be reported, because the audio is still delayed by that amount.
        EXPECT_EQ (p.getLatencySamples(), 936) << c.name << ": only a prepare applies the mode";
        EXPECT_TRUE (test::pumpUntil ([&] { return p.getLatencySamples() == 514; })) << c.name;
        // Pumps on after the latency has changed, so that a second, superfluous prepare would have
        // time to arrive and be counted.
        test::pumpMessages (30);
        EXPECT_EQ (watchOf (p).prepares.load(), 1) << c.name;
        EXPECT_EQ (pitchOf (p).preparedMode.load(), 1) << c.name;
        EXPECT_FALSE (p.isSuspended()) << c.name;
        EXPECT_EQ (p.getSampleRate(), 48000.0) << c.name;
    }

    // Through the processor the reported latency is the delay of the signal.
    ZTProcessor p;
    hostPrepare (p, 48000.0);
    // With the mix at 0 the processor passes the delayed input unchanged, so a single impulse
    // shows the delay directly.
    p.setParameterValue ("tune_mix", 0.0f);
    p.setParameterValue ("tune_mode", 1.0f);
    ASSERT_TRUE (test::pumpUntil ([&] { return p.getLatencySamples() == 514; }));
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    int found = -1;
    for (int b = 0; b < 4 && found < 0; ++b)
    {
        block.clear();
        if (b == 0)
            block.setSample (0, 10, 1.0f);
        p.processBlock (block, midi);
        // The impulse goes in at sample 10 and comes out at 10 + 514 = 524, which is index 12 of
        // the second block; 1 * 512 + 12 - 10 gives 514. Four blocks are enough to find the Studio
        // delay of 936 as well, should the mode not have been applied.
        for (int i = 0; i < 512 && found < 0; ++i)
            if (std::abs (block.getSample (0, i)) > 0.5f)
                found = b * 512 + i - 10;
    }
    EXPECT_EQ (found, 514);
}

// A host automating "mode" calls the listener on its audio thread: there it only raises a flag
// (posting a message would take a lock and allocate); the message thread re-prepares.
TEST_F (PitchModeChange, AutomationOnTheAudioThreadOnlyRaisesAFlag)
{
    ZTProcessor p;
    hostPrepare (p, 48000.0);
    test::pumpMessages (30);
    watchOf (p).prepares = 0;

    // Starts at -1 so that the check for 0 can pass only if the thread really stored a count.
    long allocations = -1;
    std::thread audio ([&p, &allocations]
    {
        // Constructed on the audio thread just before the parameter call and read just after it,
        // so starting and ending the thread do not add to the count.
        test::AllocationCounter counter;
        p.getState().getParameter ("tune_mode")->setValueNotifyingHost (1.0f);
        allocations = counter.count();
    });
    audio.join();
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (watchOf (p).prepares.load(), 0) << "nothing is prepared on the audio thread";

    EXPECT_TRUE (test::pumpUntil ([&] { return p.getLatencySamples() == 514; }));
    test::pumpMessages (50);
    EXPECT_EQ (watchOf (p).prepares.load(), 1);
    EXPECT_EQ (pitchOf (p).preparedMode.load(), 1);
    EXPECT_FALSE (p.isSuspended());
}

TEST_F (PitchModeChange, SuspendedStaysSuspendedAndUnpreparedStaysUnprepared)
{
    ZTProcessor p;
    hostPrepare (p, 48000.0);
    p.suspendProcessing (true);
    p.setParameterValue ("tune_mode", 1.0f);
    EXPECT_TRUE (test::pumpUntil ([&] { return p.getLatencySamples() == 514; }));
    // The re-prepare must restore the suspension that it found. The other tests check the opposite
    // case, in which a running processor ends up running.
    EXPECT_TRUE (p.isSuspended());

    // This processor has never been prepared by a host, so there is no rate or block size to
    // prepare with. The mode change must stay a plain parameter change until the host prepares.
    ZTProcessor fresh;
    fresh.setParameterValue ("tune_mode", 1.0f);
    test::pumpMessages (30);
    EXPECT_EQ (watchOf (fresh).prepares.load(), 0);
}

TEST_F (PitchModeChange, HostPreparesAndModeFlipsNeverOverlap)
{
    ZTProcessor p;
    hostPrepare (p, 48000.0);
    const double rates[] { 44100.0, 96000.0, 48000.0, 88200.0 };
    // Both are atomic because the host thread and the message thread share them: done ends the
    // message loop, and flips lets the host loop see how far the mode changes have got.
    std::atomic<bool> done { false };
    std::atomic<int> flips { 0 };
    std::thread host ([&]
    {
        // At least forty prepares, and on until the message thread has flipped the mode a few
        // times (for twenty seconds at most), ending on the last rate of the list. A short pause
        // between prepares, as a host makes, lets the message thread take the prepare lock too:
        // without it an unfair lock can starve the flips for good.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        // The last condition keeps the loop going until i is a multiple of four, so the final
        // prepare used index 3 of the list, 88200 Hz. This is what makes the rate checked at the
        // end predictable.
        for (int i = 0; i < 40 || (flips.load() < 8 && std::chrono::steady_clock::now() < giveUp) || i % 4 != 0; ++i)
        {
            hostPrepare (p, rates[i % 4], 256 + 64 * (i % 3));
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
        done = true;
    });
    while (! done)
    {
        // The count is raised first and its parity is the value set, so the first flip selects
        // Live and the last mode requested can be read back from flips after the loop.
        p.setParameterValue ("tune_mode", (float) (++flips % 2));
        test::pumpMessages (2);
    }
    host.join();
    // The host thread has ended, but the last flip may still be waiting for its prepare. Without
    // this pump the prepared mode could lag one flip behind.
    test::pumpMessages (50);
    EXPECT_FALSE (watchOf (p).overlapped.load());
    EXPECT_GE (flips.load(), 8);
    EXPECT_EQ (pitchOf (p).preparedSampleRate.load(), 88200.0) << "the host's last rate";
    EXPECT_EQ (pitchOf (p).preparedMode.load(), flips.load() % 2);
    EXPECT_FALSE (p.isSuspended());
}

//==============================================================================
namespace
{
// A voice heard without a key, tempo or pitch range: chromatic pop phrasing.
ScanFeatures scanFixture()
{
    ScanFeatures f;
    // Features without this flag give no proposals at all, so each scan test that expects any has
    // to start from it.
    f.valid = true;
    f.onsetRate = 2.0f;
    f.levelRangeDb = 10.0f;
    return f;
}

float proposed (const ScanResult& result, const char* shortId)
{
    // A missing proposal comes back as NaN, which is unequal to every number, so the caller's
    // comparison fails without a separate check for existence.
    const auto* p = result.find (juce::String ("tune_") + shortId);
    return p != nullptr ? p->value : std::numeric_limits<float>::quiet_NaN();
}
} // namespace

TEST (PitchCorrect, ScanProposesKeyStyleAndInputWithItsNotes)
{
    struct Case
    {
        const char* name;
        std::function<void (ScanFeatures&)> edit;
        int key;        // -1: no key proposal
        int scale;
        float retune, humanize, flex, vibrato;
        int input;
        std::vector<juce::String> notes;
    };
    const juce::String pop = "Retune 35 ms: pop phrasing - in tune, vibrato kept, no robot";
    const juce::String unclear = "Key unclear (confidence 0.00) - chromatic, so no wrong notes are forced";
    // Backing voices take the pop values 35, 30 and 15 for retune, humanize and flex to 49, 45 and
    // 35, and the ballad values 80, 50 and 30 to 112, 65 and 50. A key confidence of 0.12 is
    // accepted but worded as probable, while 0.1 falls back to chromatic without a key proposal. A
    // tempo of 140.5 prints as 140, since the half is rounded to the even number.
    const Case cases[] = {
        { "A minor over a beat in A", [] (ScanFeatures& f) { f.key = 9; f.minor = true; f.keyConfidence = 0.25f;
                                                             f.sidechainValid = true; f.sidechainKey = 9; },
          9, 2, 35, 30, 15, 90, 1, { "A minor - taken from the beat (probable - check it against the song)", pop } },
        { "beat in another key", [] (ScanFeatures& f) { f.key = 9; f.minor = true; f.keyConfidence = 0.3f;
                                                        f.sidechainValid = true; f.sidechainKey = 0; },
          9, 2, 35, 30, 15, 90, 1, { "A minor - from the melody (confidence 0.30)", pop } },
        { "D dorian", [] (ScanFeatures& f) { f.key = 2; f.keyConfidence = 0.6f; f.modeName = "Dorian"; },
          2, 5, 35, 30, 15, 90, 1, { "D dorian - from the melody (confidence 0.60)", pop } },
        { "E major, confidence at the threshold", [] (ScanFeatures& f) { f.key = 4; f.keyConfidence = 0.12f; },
          4, 1, 35, 30, 15, 90, 1, { "E major - from the melody (probable - check it against the song)", pop } },
        { "unsure key", [] (ScanFeatures& f) { f.key = 4; f.keyConfidence = 0.1f; },
          -1, 0, 35, 30, 15, 90, 1, { "Key unclear (confidence 0.10) - chromatic, so no wrong notes are forced", pop } },
        { "urban", [] (ScanFeatures& f) { f.hostBpm = 95.0; f.onsetRate = 3.1f; },
          -1, 0, 30, 35, 15, 70, 1, { unclear, "Retune 30 ms: urban delivery at 95 BPM - tight but still human" } },
        { "urban tempo rounded to even", [] (ScanFeatures& f) { f.hostBpm = 140.5; f.onsetRate = 3.1f; },
          -1, 0, 30, 35, 15, 70, 1, { unclear, "Retune 30 ms: urban delivery at 140 BPM - tight but still human" } },
        { "urban tempo, too few onsets", [] (ScanFeatures& f) { f.hostBpm = 95.0; f.onsetRate = 2.0f; },
          -1, 0, 35, 30, 15, 90, 1, { unclear, pop } },
        { "the beat's onsets count", [] (ScanFeatures& f) { f.hostBpm = 95.0; f.onsetRate = 2.0f;
                                                            f.sidechainValid = true; f.sidechainOnsetRate = 3.0f; },
          -1, 0, 30, 35, 15, 70, 1, { unclear, "Retune 30 ms: urban delivery at 95 BPM - tight but still human" } },
        { "between the urban ranges", [] (ScanFeatures& f) { f.hostBpm = 120.0; f.onsetRate = 3.1f; },
          -1, 0, 35, 30, 15, 90, 1, { unclear, pop } },
        { "ballad without tempo", [] (ScanFeatures& f) { f.onsetRate = 1.2f; f.levelRangeDb = 18.0f; },
          -1, 0, 80, 50, 30, 100, 1, { unclear, "Retune 80 ms: ballad phrasing - natural retune that keeps the vibrato" } },
        { "slow tempo is a ballad", [] (ScanFeatures& f) { f.hostBpm = 70.0; f.onsetRate = 2.9f; },
          -1, 0, 80, 50, 30, 100, 1, { unclear, "Retune 80 ms: ballad phrasing - natural retune that keeps the vibrato" } },
        { "backing voices", [] (ScanFeatures& f) { f.aperiodicity = 0.2f; },
          -1, 0, 49, 45, 35, 90, 1,
          { unclear, "Retune 49 ms: pop phrasing - in tune, vibrato kept, no robot",
            "Backing voices or doubles detected - gentler correction so the harmonies do not warble" } },
        { "backing on a ballad caps humanize and flex", [] (ScanFeatures& f) { f.aperiodicity = 0.5f; f.hostBpm = 70.0; },
          -1, 0, 112, 65, 50, 100, 1,
          { unclear, "Retune 112 ms: ballad phrasing - natural retune that keeps the vibrato",
            "Backing voices or doubles detected - gentler correction so the harmonies do not warble" } },
        { "low male", [] (ScanFeatures& f) { f.pitchLowHz = 70.0f; f.pitchHz = 110.0f; f.pitchHighHz = 220.4f; },
          -1, 0, 35, 30, 15, 90, 2, { unclear, pop, "Range 70-220 Hz: Low Male (19.5 ms latency)" } },
        { "soprano", [] (ScanFeatures& f) { f.pitchLowHz = 170.0f; f.pitchHz = 300.0f; f.pitchHighHz = 700.0f; },
          -1, 0, 35, 30, 15, 90, 0, { unclear, pop, "Range 170-700 Hz: Soprano (19.5 ms latency)" } },
        { "high but not soprano", [] (ScanFeatures& f) { f.pitchLowHz = 170.0f; f.pitchHz = 240.0f; f.pitchHighHz = 500.0f; },
          -1, 0, 35, 30, 15, 90, 1, { unclear, pop, "Range 170-500 Hz: Alto / Tenor (19.5 ms latency)" } },
        { "far off pitch gets no slower retune", [] (ScanFeatures& f) { f.pitchDevCents = 20.0f; f.pitchLowHz = 120.0f;
                                                                        f.pitchHz = 200.0f; f.pitchHighHz = 400.0f; },
          -1, 0, 35, 30, 15, 90, 1,
          { unclear, pop, "Range 120-400 Hz: Alto / Tenor (19.5 ms latency), 20 cents off on average" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Built with MIDI input on purpose: the "midi" parameter exists here, so its absence from
        // the proposals further down shows that the scan leaves it alone.
        Pitch p ({}, 48000.0, true);
        auto f = scanFixture();
        c.edit (f);
        ScanResult result;
        p.module.suggestFromScan (f, result);

        if (c.key < 0)
            EXPECT_EQ (result.find ("tune_key"), nullptr);
        else
            EXPECT_EQ (proposed (result, "key"), (float) c.key);
        EXPECT_EQ (proposed (result, "scale"), (float) c.scale);
        // Every override is proposed as 0, which is Scale, so notes switched on or off earlier do
        // not distort the proposed key.
        for (int n = 0; n < 12; ++n)
            EXPECT_EQ (proposed (result, ("note" + std::to_string (n)).c_str()), 0.0f) << n;
        EXPECT_EQ (proposed (result, "retune"), c.retune);
        EXPECT_EQ (proposed (result, "humanize"), c.humanize);
        EXPECT_EQ (proposed (result, "flex"), c.flex);
        EXPECT_EQ (proposed (result, "vibrato"), c.vibrato);
        EXPECT_EQ (proposed (result, "transpose"), 0.0f);
        EXPECT_EQ (proposed (result, "formant"), 0.0f);
        EXPECT_EQ (proposed (result, "input"), (float) c.input);
        EXPECT_EQ (proposed (result, "mix"), 100.0f);
        EXPECT_EQ (result.find ("tune_midi"), nullptr);
        // Compares the complete list, so the order counts: the key first, then the style, then
        // whatever applies of range and backing voices. An extra note fails as well.
        EXPECT_EQ (result.notes, juce::StringArray (c.notes.data(), (int) c.notes.size()));
    }
}

TEST (PitchCorrect, ScanRetuneFollowsStyleTuningAndBackingVoices)
{
    // Columns: plain, slightly off pitch (x1.3), backing voices (x1.4), both.
    struct Row
    {
        // The factors multiply and the result is rounded once at the end: for a ballad 80 * 1.3 *
        // 1.4 = 145.6 becomes 146, and for pop 35 * 1.3 = 45.5 becomes 46 and 35 * 1.82 = 63.7
        // becomes 64.
        const char* style;
        double bpm;
        float onsets, levelRange;
        float retune[4];
    };
    const Row rows[] = {
        { "ballad", 0.0, 1.2f, 18.0f, { 80, 104, 112, 146 } },
        { "urban", 95.0, 3.1f, 10.0f, { 30, 39, 42, 55 } },
        { "pop", 120.0, 2.0f, 10.0f, { 35, 46, 49, 64 } },
    };
    for (const auto& row : rows)
        for (int column = 0; column < 4; ++column)
        {
            SCOPED_TRACE (juce::String (row.style) + " column " + juce::String (column));
            auto f = scanFixture();
            f.hostBpm = row.bpm;
            f.onsetRate = row.onsets;
            f.levelRangeDb = row.levelRange;
            // The column number works as two bits: bit 0 turns on the pitch deviation of 6 cents
            // and bit 1 the backing voices, so column 3 has both. The deviation matters by size,
            // as the 20 cents in the table above leave the retune time unchanged.
            f.pitchDevCents = (column & 1) != 0 ? 6.0f : 0.0f;
            f.aperiodicity = (column & 2) != 0 ? 0.3f : -1.0f;
            Pitch p;
            ScanResult result;
            p.module.suggestFromScan (f, result);
            EXPECT_EQ (proposed (result, "retune"), row.retune[column]);
            ASSERT_GE (result.notes.size(), 2);
            EXPECT_TRUE (result.notes[1].startsWith ("Retune " + juce::String ((int) row.retune[column]) + " ms: " + row.style));
        }
}

TEST (PitchCorrect, ScanRangeNoteGivesThePreparedLatency)
{
    struct Case
    {
        double rate;
        float mode;
        const char* latency;
    };
    // The text is the latency in samples divided by the rate, to one decimal: 514 / 48000 is 10.71
    // ms and 472 / 44100 is 10.70 ms, so both print 10.7.
    const Case cases[] = { { 48000.0, 0.0f, "19.5" }, { 48000.0, 1.0f, "10.7" }, { 44100.0, 0.0f, "19.5" }, { 44100.0, 1.0f, "10.7" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " mode " + juce::String (c.mode));
        // The mode has to be set before the prepare, because the note quotes the latency the
        // module is running with.
        Pitch p ({ { "mode", c.mode } }, c.rate);
        auto f = scanFixture();
        f.pitchLowHz = 100.0f;
        f.pitchHz = 150.0f;
        f.pitchHighHz = 300.0f;
        ScanResult result;
        p.module.suggestFromScan (f, result);
        // The range note is the third, after the key and the style. The exact count makes sure
        // that index 2 is that note and that nothing follows it.
        ASSERT_EQ (result.notes.size(), 3);
        EXPECT_EQ (result.notes[2], "Range 100-300 Hz: Alto / Tenor (" + juce::String (c.latency) + " ms latency)");
    }
}

TEST (PitchCorrect, ScanGivesNothingForAnInvalidAnalysisAndNoNotesPastTwelve)
{
    Pitch p;
    ScanResult result;
    p.module.suggestFromScan (ScanFeatures {}, result);
    EXPECT_TRUE (result.proposals.empty());
    EXPECT_TRUE (result.notes.isEmpty());

    ScanResult full;
    // Fills the list to its limit, so each note the scan tries to add finds no room. The earlier
    // notes must survive and the proposals must still be made, since only the notes are limited.
    for (int i = 0; i < ScanResult::maxNotes; ++i)
        full.addNote ("earlier " + juce::String (i));
    auto f = scanFixture();
    f.aperiodicity = 0.3f;
    f.pitchLowHz = 100.0f;
    p.module.suggestFromScan (f, full);
    EXPECT_EQ (full.notes.size(), ScanResult::maxNotes);
    EXPECT_EQ (full.notes[11], "earlier 11");
    EXPECT_EQ (proposed (full, "mix"), 100.0f);
}

//==============================================================================
ZT_CONTRACT_ROWS (pitchCorrectContractRows)
{
    using zt::test::ContractCase;
    using zt::test::maker;
    std::vector<ContractCase> rows;
    {
        ContractCase c;
        c.name = "Pitch correction";
        c.make = maker<PitchCorrect> (juce::String ("tune"), juce::String ("Tune"), 60.0f);
        // Two opposite corners of the range: the fastest correction shifted up with the Soprano
        // range, and the slowest shifted down with the Low Male range, whose periods are the
        // longest.
        c.extremes = { { { "retune", 0.0f }, { "transpose", 12.0f }, { "formant", 5.0f }, { "input", 0.0f } },
                       { { "retune", 400.0f }, { "transpose", -12.0f }, { "formant", -5.0f }, { "input", 2.0f } } };
        // The jump from fully wet to fully dry goes through the mix ramp, which keeps the change
        // from being a step in the output.
        c.jumps = { { { { "mix", 100.0f } }, { { "mix", 0.0f } } } };
        rows.push_back (c);
    }
    {
        ContractCase c;
        c.name = "Pitch correction, Live, 44.1 kHz, mono";
        c.make = maker<PitchCorrect> (juce::String ("tune"), juce::String ("Tune"), 20.0f);
        c.settings = { { "mode", 1.0f }, { "transpose", 3.0f } };
        c.sampleRate = 44100.0;
        c.channels = 1;
        // An odd block size that does not divide the hop of 64, combined with one channel and
        // another rate, takes the module through its per-channel path with frames falling at
        // changing places in the block.
        c.blockSize = 37;
        rows.push_back (c);
    }
    return rows;
}
