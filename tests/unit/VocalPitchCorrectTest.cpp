// Pitch correction measured from outside where it can be: the derived sizes, the parameters and
// scales, the detector on sines, the note decision driven frame by frame, the MIDI note stack and
// its history, and what the panel is handed through the FIFOs.
#include "modules/vocal/PitchCorrect.h"
#include "tests/unit/ModuleTestKit.h"
#include <gtest/gtest.h>
#include <cmath>
#include <vector>

using namespace zt;
using Settings = std::vector<std::pair<juce::String, float>>;

namespace
{
constexpr double pi = 3.14159265358979323846;

// Bundles a module with the rig that prepares and renders it. Tests either send audio through the
// rig, or call the module's internals directly to drive a single stage without the detector.
struct Pitch
{
    // The settings are applied before prepare, so sizes derived from the mode or input type
    // already follow them when a test first looks.
    explicit Pitch (Settings settings = {}, double rate = 48000.0, bool withMidi = false)
        : module ("tune", "Tune", 60.0f), rig (init (module, withMidi))
    {
        rig.set (settings);
        rig.prepare (rate, 512, 2);
    }

    // Runs inside the constructor's initialiser list, because midiInput has to be set before the
    // rig is built around the module: the flag decides whether the "midi" parameter exists.
    static PitchCorrect& init (PitchCorrect& m, bool withMidi)
    {
        m.midiInput = withMidi;
        return m;
    }

    // One voiced frame at a pitch (MIDI note units) with the given aperiodicity.
    void sing (float note, int frames = 1, float aperiodicity = 0.0f)
    {
        // Inverts the MIDI note formula to get a period in samples at the prepared rate: note 57
        // is 220 Hz, which at 48 kHz gives 218.18 samples.
        const double period = module.preparedSampleRate.load() / (440.0 * std::pow (2.0, (note - 69.0) / 12.0));
        for (int i = 0; i < frames; ++i)
            module.decideNote ((float) period, true, aperiodicity);
    }

    // Duration of one analysis hop, the step at which decideNote advances: 64 / 48000 = 1.33 ms at
    // the default rate.
    float frameSeconds() const { return (float) module.hop / (float) module.preparedSampleRate.load(); }

    // Must stay declared before rig: members are constructed in declaration order and the rig is
    // initialised from this object. Destruction runs in reverse, so the rig goes first.
    PitchCorrect module;
    test::ModuleRig rig;
};

// Takes (position, message) pairs. Messages that share a position keep their list order in the
// buffer, and the stack test for two note-ons at one position depends on that.
juce::MidiBuffer events (std::initializer_list<std::pair<int, juce::MidiMessage>> list)
{
    juce::MidiBuffer b;
    for (const auto& [pos, message] : list)
        b.addEvent (message, pos);
    return b;
}

// Empties the FIFO and returns what it held, oldest first. The vector starts at full capacity and
// is cut down to the count that pop reports, so an empty FIFO gives an empty vector.
std::vector<float> drain (SpscFifo& fifo)
{
    std::vector<float> values ((size_t) fifo.size);
    values.resize ((size_t) fifo.pop (values.data(), (int) values.size()));
    return values;
}

// Feeds a whole signal through process in 512-sample blocks.
void run (Pitch& p, juce::AudioBuffer<float> signal)
{
    // The signal was taken by value, so whatever rendering writes into it stays in this copy.
    p.rig.render (signal, 512);
}

// Index of the first voiced frame record, -1 when none.
std::int64_t firstVoicedRecord (const PitchCorrect& m)
{
    // Scans from record 0, which is right while frameCount has not passed the ring's length;
    // beyond that, low indices would alias newer records. One second at 48 kHz makes about 750
    // records in a ring of 2048.
    for (std::int64_t k = 0; k < m.frameCount; ++k)
        if (m.frames[(size_t) (k & m.frameMask)].voiced)
            return k;
    return -1;
}
} // namespace

//==============================================================================
TEST (PitchCorrect, PrepareAndVoiceRangeGiveTheDerivedSizes)
{
    struct Case
    {
        double rate;
        // Choice indices: mode 0 is Studio and 1 is Live; input 0 is Soprano, 1 is Alto / Tenor
        // and 2 is Low Male.
        int mode, input;
        // The lags count decimated samples, the other sizes full-rate ones. In the table maxLag is
        // maxPeriod / D rounded up, plus 2: 873 / 4 gives 219, plus 2 is 221.
        int D, hop, minGrain, latency, minLag, maxLag, maxPeriod, lead;
    };
    // The latency depends on the mode and rate but not on the input type: 936 samples are 19.5 ms
    // in Studio and 514 are about 10.7 ms in Live. maxPeriod is the longest period of the voice
    // range rounded up: 48000 / 80 Hz = 600, 48000 / 150 Hz = 320 and 48000 / 55 Hz = 873.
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
        // A fresh module per row, so no size can carry over from the previous mode or rate.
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
    // The module was prepared with the default input 1, where maxLag is 152 and the lead 514.
    // There is no second prepare here, so the new values must come from the block itself.
    p.rig.set ("input", 2.0f);
    juce::AudioBuffer<float> block (2, 64);
    block.clear();
    p.rig.render (block, 64);
    // The same 221 and 558 as in the table row for 48 kHz, mode 0, input 2.
    EXPECT_EQ (p.module.maxLag, 221);
    EXPECT_EQ (p.module.synthesisLead, 558);
}

TEST (PitchCorrect, RingsRatesAndMixRampFollowTheSampleRate)
{
    // The ring lengths are powers of two, which lets an index be wrapped with a mask, as the tests
    // do with frames and frameMask. A length that is not a power of two would break that
    // addressing.
    Pitch p48;
    EXPECT_EQ (p48.module.inputRing[0].size(), 32768u);
    EXPECT_EQ (p48.module.inputRing[1].size(), 32768u);
    EXPECT_EQ (p48.module.analysisRing.size(), 32768u);
    EXPECT_EQ (p48.module.decimatedRing.size(), 1024u);
    EXPECT_EQ (p48.module.outputAcc[0].size(), 8192u);
    EXPECT_EQ (p48.module.windowSum.size(), 8192u);
    // 30 ms at 48 kHz.
    EXPECT_EQ (p48.module.mixRampLength, 1440);
    EXPECT_EQ (p48.module.frames.size(), 2048u);
    EXPECT_EQ (p48.module.marks.size(), 4096u);

    struct Case
    {
        double rate;
        // The hop is 16 decimated samples, so it grows with D: 16 x 8 = 128 at 96 kHz. The studio
        // and live columns are latencies in samples. The ramp is 30 ms with the fraction dropped:
        // 661.5 becomes 661 at 22.05 kHz.
        int D, hop, studio, live, ramp;
    };
    for (const auto& c : { Case { 16000, 1, 16, 312, 171, 480 }, Case { 22050, 2, 32, 430, 236, 661 },
                           Case { 44100, 4, 64, 860, 472, 1323 }, Case { 96000, 8, 128, 1872, 1027, 2880 } })
    {
        // Two instances, because the latency belongs to the mode that was in force at prepare.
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
    // Comparing one joined string checks the IDs, their number and their order together. The
    // prefix is the module's ID; the rig's own calls leave it out.
    juce::String expected = "tune_on tune_key tune_scale";
    for (int n = 0; n < 12; ++n)
        expected << " tune_note" << n;
    expected << " tune_retune tune_humanize tune_flex tune_vibrato tune_transpose tune_input tune_mode tune_mix tune_formant";
    EXPECT_EQ (ids.joinIntoString (" "), expected);

    struct Float
    {
        const char* id;
        const char* name;
        float min, max, def, mid;  // mid: the value at half travel
    };
    // Retune Speed is the skewed one: its centre of travel is 60, not the arithmetic middle of
    // 200. The other ranges are linear, so their mid value is the average of min and max.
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
        // getDefaultValue returns the normalised 0 to 1 value, so it has to be converted before it
        // can be compared with the table.
        EXPECT_NEAR (param.convertFrom0to1 (param.getDefaultValue()), f.def, 1e-4f) << f.id;
        EXPECT_NEAR (param.convertFrom0to1 (0.5f), f.mid, 1e-3f) << f.id;
    }
    // 0.52 of the travel from -12 to 12 is 0.48 semitones, which has to snap to 0.
    EXPECT_FLOAT_EQ (p.rig.parameter ("transpose").convertFrom0to1 (0.52f), 0.0f) << "whole semitones";

    struct Choice
    {
        const char* id;
        const char* name;
        juce::StringArray items;
        int def;
    };
    // Three of the twelve note switches stand for the rest; index 8 also checks that the note name
    // follows the pitch class.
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
        // The item list and index exist on the concrete choice type, hence the cast. The ASSERT
        // ends the test before a null pointer could be used.
        auto* param = dynamic_cast<juce::AudioParameterChoice*> (&p.rig.parameter (c.id));
        ASSERT_NE (param, nullptr) << c.id;
        EXPECT_EQ (param->getName (64), c.name) << c.id;
        EXPECT_EQ (param->choices, c.items) << c.id;
        EXPECT_EQ (param->getIndex(), c.def) << c.id;
    }
    // The scale tests below address scales by number, so the count and the last entry pin the
    // order they rely on.
    EXPECT_EQ (PitchCorrect::scaleNames().size(), 14);
    EXPECT_EQ (PitchCorrect::scaleNames()[13], "Blues");
    // Without midiInput the parameter is not declared, so its handle has to remain unbound.
    EXPECT_FALSE (p.module.midi.isBound());

    // The product with MIDI input adds "midi" last.
    Pitch withMidi ({}, 48000.0, true);
    // Being last, "midi" leaves the positions of the other parameters the same in both variants.
    ids = withMidi.rig.parameterIds();
    EXPECT_EQ (ids[ids.size() - 1], "tune_midi");
    auto* midi = dynamic_cast<juce::AudioParameterChoice*> (&withMidi.rig.parameter ("midi"));
    ASSERT_NE (midi, nullptr);
    EXPECT_EQ (midi->getName (64), "MIDI Notes");
    EXPECT_EQ (midi->choices, (juce::StringArray { "Off", "Any Octave", "As Played" }));
    EXPECT_EQ (midi->getIndex(), 1);

    EXPECT_EQ (p.module.colourTag, "7000K");
    // The argument is the compact flag.
    EXPECT_EQ (p.module.getPanelSize (true), (PanelSize { 300, 230 }));
    EXPECT_EQ (p.module.getPanelSize (false), (PanelSize { 956, 556 }));
}

TEST (PitchCorrect, ScalesAndNoteOverridesGiveTheAllowedPitchClasses)
{
    // Lists the mask from C upwards whatever the key, so A minor and C major print the same text.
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
    // For the note switches 1 is On and 2 is Off, and either one overrules the scale. The scale is
    // rotated to the key: D Phrygian dominant is D D# F# G A A# C, which prints from C as "C D D#
    // F# G A A#".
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
    // Index 99 lands on the last scale, Blues, and -3 on scale 0, which allows all twelve classes.
    EXPECT_EQ (classes (PitchCorrect::scaleMask (0, 99)), "C D# F F# G A#") << "scale index clamped";
    EXPECT_EQ (classes (PitchCorrect::scaleMask (0, -3)), "C C# D D# E F F# G G# A A# B") << "scale index clamped";

    // Nothing allowed: the target falls back to the rounded pitch.
    Settings allOff { { "scale", 0 } };
    // Scale 0 allows every class, so the twelve Off switches are what empties the mask.
    for (int n = 0; n < 12; ++n)
        allOff.push_back ({ "note" + juce::String (n), 2.0f });
    Pitch p (allOff);
    // sing calls decideNote directly instead of going through process, so the test has to copy the
    // parameters into the module itself.
    p.module.captureParameters();
    EXPECT_EQ (classes (p.module.allowed), "");
    EXPECT_EQ (p.module.nearestAllowedNote (61.3f), 61);
    p.sing (61.4f);
    EXPECT_EQ (p.module.currentTarget, 61);

    // A negative value means no note. Zero is a real note, C-1, so the two must not be confused;
    // fractions round to the nearest note, 59.6 to 60.
    EXPECT_EQ (PitchCorrect::noteText (-1.0f), "-");
    EXPECT_EQ (PitchCorrect::noteText (59.6f), "C4");
    EXPECT_EQ (PitchCorrect::noteText (0.0f), "C-1");
    EXPECT_EQ (PitchCorrect::noteText (69.0f), "A4");
}

//==============================================================================
TEST (PitchCorrect, DetectorFindsTheVoicePeriodOnSines)
{
    struct Case
    {
        // The last case is as periodic as the first but at about -70 dBFS, so it checks that level
        // alone can keep a frame unvoiced.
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
        // 48000 / 64 is exactly 750 blocks, so the last one ends at the end of the signal.
        for (int start = 0; start < 48000; start += 64)
        {
            // Refers to the signal's memory at an offset and copies nothing. A block is one hop
            // long, so there is one new frame decision to read after each call; the expected 1216
            // samples are 19 blocks and 1152 are 18.
            juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), 2, start, 64);
            p.module.process (block, p.rig.context);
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
        // The first 40 records, about 53 ms, are left out so that the onset does not count. The
        // records of one second fit in the ring, so k still addresses its own record.
        for (std::int64_t k = 40; k < m.frameCount; ++k)
        {
            const auto& r = m.frames[(size_t) (k & m.frameMask)];
            // ASSERT stops at the first bad record; EXPECT would repeat the failure for hundreds
            // of them.
            ASSERT_TRUE (r.voiced) << c.hz << " record " << k;
            ASSERT_NEAR (r.period, expected, 0.1f) << c.hz << " record " << k;
        }
    }

    // A mono buffer feeds both input rings with the same signal.
    Pitch mono;
    // 4096 samples are far fewer than the ring's 32768 slots, so the comparison needs no wrapping.
    auto signal = test::sine (1, 4096, 220.0, 48000.0);
    mono.rig.render (signal, 512);
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ (mono.module.inputRing[1][(size_t) i], mono.module.inputRing[0][(size_t) i]);
}

TEST (PitchCorrect, OctaveGuardHoldsATrackedVoiceButFollowsARealOctaveChange)
{
    // A weak 220 Hz under a strong 440 Hz: a fresh detector takes the first dip, half the period;
    // a detector already tracking 220 Hz (the 440 Hz partial fading in over 0.25 s) stays on it.
    // A real octave down (to 110 Hz, nothing periodic at the old lag) is followed.
    const double fs = 48000.0;
    // Calls sample with the time in seconds and writes the result to both channels, then runs the
    // whole length through process.
    const auto render = [fs] (Pitch& p, int length, auto&& sample)
    {
        juce::AudioBuffer<float> b (2, length);
        for (int i = 0; i < length; ++i)
            for (int ch = 0; ch < 2; ++ch)
                b.setSample (ch, i, (float) sample (i / fs));
        run (p, b);
    };
    const auto fade = [] (double t) { return std::clamp ((t - 0.5) / 0.25, 0.0, 1.0); };  // 0 until 0.5 s, 1 from 0.75 s
    // The newest record sits at frameCount - 1, wrapped by the mask; at least one frame must have
    // been analysed.
    const auto lastPeriod = [] (const PitchCorrect& m) { return m.frames[(size_t) ((m.frameCount - 1) & m.frameMask)].period; };

    Pitch fresh;
    render (fresh, 48000, [] (double t) { return 0.1 * std::sin (2 * pi * 220 * t) + 0.5 * std::sin (2 * pi * 440 * t); });
    // The mix really repeats every 218.18 samples, but half of that is expected here because this
    // detector has no earlier pitch to hold on to.
    EXPECT_NEAR (lastPeriod (fresh.module), 109.09f, 1.5f) << "without tracking the first dip wins";

    Pitch held;
    // From 0.75 s on this is the same 0.1 and 0.5 mix as the fresh case, so the different result
    // can only come from the tracking history.
    render (held, 48000, [&] (double t)
            { return (0.5 - 0.4 * fade (t)) * std::sin (2 * pi * 220 * t) + 0.5 * fade (t) * std::sin (2 * pi * 440 * t); });
    EXPECT_NEAR (lastPeriod (held.module), 218.18f, 0.3f) << "the guard holds the tracked lag";

    Pitch down;
    // The 220 Hz part fades out completely. At its old lag of 218 samples the 110 Hz sine is half
    // a cycle away, in opposite phase, so the guard has nothing to hold.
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
    // Slot 2 is the unvoiced one; its values must not take part in the ranking.
    const float periods[] { 130.0f, 100.0f, 0.0f, 120.0f, 110.0f };
    const float aps[] { 0.01f, 0.04f, 1.0f, 0.03f, 0.02f };
    for (int i = 0; i < 5; ++i)
    {
        m.periodHistory[i] = periods[i];
        m.aperiodicityHistory[i] = aps[i];
        m.voicedHistory[i] = i != 2;
    }
    // The next frame writes its own result into this slot. Pointing it at the slot that is already
    // unvoiced keeps the four voiced ones intact.
    m.historyIndex = 2;
    m.lastPeriod = 125.0f;
    // Analysing sample 63 would normally date the new record before this one. Record times must
    // rise, since frameAt finds its neighbours by time, so the new record is pushed to 5001.
    m.frames[0] = { 5000, 125.0f, 1.0f, 125.0f, true };  // a record later than this frame's time
    m.frameCount = 1;
    m.analyseFrame (63);
    const auto& r = m.frames[1];
    EXPECT_TRUE (r.voiced);
    EXPECT_FLOAT_EQ (r.period, 120.0f) << "100 110 120 130: rank 2, not the mean 115";
    EXPECT_EQ (r.time, 5001) << "dated one sample after its predecessor";
    // The weight is 1 at this aperiodicity; the note decision test shows it reaching 0 for a poor
    // frame.
    EXPECT_NEAR (m.confidenceWeight, 1.0f, 1e-6f) << "aperiodicity of rank 2 (0.03) is below 0.1";

    // Three of five unvoiced: the frame is unvoiced and keeps the last period.
    m.voicedHistory[0] = false;
    // The new unvoiced frame goes to slot 3. With slots 0 and 2 that makes three of five, and the
    // majority turns.
    m.historyIndex = 3;
    m.analyseFrame (127);
    EXPECT_FALSE (m.frames[2].voiced);
    // Still the 125 set above, not the smoothed 120 that the frame before recorded.
    EXPECT_FLOAT_EQ (m.frames[2].period, 125.0f);
}

TEST (PitchCorrect, FrameLookupInterpolatesBetweenVoicedRecordsAndElseTakesTheNearer)
{
    Pitch p;
    auto& m = p.module;
    // With no record yet the lookup has to return something usable: unvoiced, with the smallest
    // grain as its period.
    const auto none = m.frameAt (100.0);
    EXPECT_FALSE (none.voiced);
    EXPECT_FLOAT_EQ (none.period, (float) m.minGrain);

    // Records one hop apart, written straight into the ring; setting frameCount afterwards is what
    // makes them count.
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
    // 1016 is 16 / 64 of the way from the first record to the second: 200 + 0.25 x 20 = 205.
    // Between a voiced and an unvoiced record nothing is blended; the switch is at their midpoint,
    // 1096, so 1090 and 1100 fall on either side. Times outside the records take the end record.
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
        // Pitch in MIDI note units, held for the given number of frames.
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
    // The correction is in semitones and is what gets added to the sung pitch: 60.3 towards 60
    // gives -0.3. In the two jump cases the target stays at 60 for two frames of 62, so the
    // correction is -2, and on the third it moves to 62 and drops to 0.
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
        // A new module per case, because the target, centre and correction carry over from frame
        // to frame.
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
        // The midpoint between C and D is 61. 60.95 is 0.05 below it, too little to leave D by
        // distance alone; 60.9 is 0.1 below, which is enough.
        Pitch p ({ { "retune", 0 } });
        p.module.captureParameters();
        p.sing (62.0f, 10);
        // Placed by hand so that the smoothing of the centre does not add frames to the count.
        p.module.centreNote = sung;
        int frames = 0;
        // The limit of 10 ends the loop, and lets the checks fail, if the target does not change.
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
    poor.module.captureParameters();
    poor.sing (60.3f, 1, 0.3f);
    // The same frame with retune 0 is corrected in full, as the table above shows; with a
    // confidence weight of 0 nothing may move here.
    EXPECT_EQ (poor.module.correction, 0.0f);
    EXPECT_EQ (poor.module.confidenceWeight, 0.0f);
}

TEST (PitchCorrect, RetuneSpeedAndHumanizeSetTheTimeConstant)
{
    // Time for the correction to cover 1 - 1/e of a step, in seconds.
    struct Case
    {
        const char* name;
        // The expected time constant is a third of the retune setting: 60 gives 20 ms and 300
        // gives 100 ms. Full humanize on a held note makes it four times as long, 80 ms.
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
            // About 375 frames for the hold plus 400 more, so that the correction has settled
            // before the step is measured.
            p.sing (60.3f, (int) (c.holdSeconds / dt) + 400);
            ASSERT_NEAR (p.module.correction, -0.3f, 1e-3f) << c.name;
            start = -0.3f;
            goal = -0.1f;
            // The step stays on target 60, so the note still counts as held. The correction now
            // has 0.2 semitones to travel, from -0.3 to -0.1.
            p.sing (60.1f);
        }
        else
        {
            p.sing (60.3f);
        }
        // The crossing of 1 - 1/e, interpolated between frames.
        const float threshold = (1.0f - std::exp (-1.0f)) * std::abs (goal - start);
        // One frame of the new pitch has already been sung, so the count starts at 1 and the
        // movement before it was 0.
        float before = 0.0f, after = std::abs (p.module.correction - start);
        int frames = 1;
        while (after < threshold && frames < 10000)
        {
            p.sing (c.holdSeconds > 0.0f ? 60.1f : 60.3f);
            before = after;
            after = std::abs (p.module.correction - start);
            ++frames;
        }
        // The threshold was passed between frames - 1 and frames; the fraction places it inside
        // that hop. Without it the result could be off by a whole hop, ten times the tolerance.
        const float crossing = ((float) frames - 1.0f + (threshold - before) / (after - before)) * dt;
        EXPECT_NEAR (crossing, c.expectedSeconds, 0.1f * dt) << c.name;
    }
}

TEST (PitchCorrect, NaturalVibratoIsFollowedAroundItsCentre)
{
    // 5.5 Hz, 0.5 st peak to peak around A3, sung with a 40 ms retune.
    for (const float amount : { 100.0f, 0.0f })
    {
        Pitch p ({ { "retune", 40 }, { "vibrato", amount } });
        p.module.captureParameters();
        const float dt = p.frameSeconds();
        float largest = 0.0f;
        for (int k = 0; k < (int) (2.0f / dt); ++k)
        {
            // 57 is A3. An amplitude of 0.25 gives the 0.5 semitones peak to peak, and one cycle
            // lasts about 136 frames.
            p.sing (57.0f + 0.25f * (float) std::sin (2 * pi * 5.5 * k * dt));
            // The first second is left out, because the vibrato has to be recognised and its
            // centre found before the correction can leave it alone.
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
            // Cancelling the vibrato entirely would take 0.25; at a 40 ms retune the correction
            // lags, so a lower bound is checked.
            EXPECT_GT (largest, 0.15f) << "without natural vibrato the correction flattens it";
        }
        // The swing is well inside the note, so the target must hold with or without natural
        // vibrato.
        EXPECT_EQ (p.module.currentTarget, 57);
    }
}

//==============================================================================
TEST (PitchCorrect, MidiNotesBuildTheStackAndItsHistory)
{
    using M = juce::MidiMessage;
    struct Case
    {
        const char* name;
        juce::MidiBuffer buffer;
        std::vector<int> stack;        // oldest first
        std::vector<int> ringNotes;    // oldest first
    };
    // One more note than the stack can hold, each at its own position so that the history gets an
    // entry for every one.
    juce::MidiBuffer seventeen;
    for (int i = 0; i < 17; ++i)
        seventeen.addEvent (M::noteOn (1, 40 + i, (juce::uint8) 100), i);
    std::vector<int> last16, ring17;
    for (int i = 1; i < 17; ++i)
        last16.push_back (40 + i);
    for (int i = 0; i < 17; ++i)
        ring17.push_back (40 + i);

    // The stack lists the held notes; the ring records the governing note, the stack's top, when
    // it changes, with -1 for none. Releasing 64 over a held 60 therefore gives 60, 64, 60. In the
    // shared-position case 62 and 67 both stay in the stack, but 67 replaces 62 in the ring.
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
        // The arguments are the buffer, the window's first position, its length, and the time
        // given to that first position.
        m.parseMidi (c.buffer, 0, 512, 1000);
        std::vector<int> stack (m.heldNotes, m.heldNotes + m.heldCount);
        EXPECT_EQ (stack, c.stack) << c.name;
        std::vector<int> ring;
        // The ring has 64 slots, so at most the newest 64 entries can be read back, oldest first.
        for (std::int64_t k = std::max<std::int64_t> (0, m.midiRingCount - 64); k < m.midiRingCount; ++k)
            ring.push_back (m.midiRing[(size_t) (k & 63)].note);
        EXPECT_EQ (ring, c.ringNotes) << c.name;
        EXPECT_EQ (m.midiHeldNote.load(), c.stack.empty() ? -1 : c.stack.back()) << c.name;
    }

    // Only events inside the window count, stamped on the time base.
    Pitch p ({}, 48000.0, true);
    // The window covers positions 20 to 39. The event at 10 is before it and the one at 40 just
    // past it, so 52 remains, stamped 5000 + 20 - 20.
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
    // handleMidi dates events as if the block had just ended at the current time, 0 here: 3 - 64 =
    // -61.
    EXPECT_EQ (unprepared.midiRing[0].time, -61);
}

TEST (PitchCorrect, FramesTakeTheGoverningMidiNote)
{
    using M = juce::MidiMessage;
    const double fs = 48000.0;
    struct Case
    {
        const char* name;
        float midiMode;
        double frameAfterReleaseMs;  // the frame time relative to the note-off
        int expected;
    };
    // The note-on is at 0 and the note-off at 24000, which is 500 ms. A frame at -600 ms thus
    // falls 100 ms before the note-on.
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
        // The C nearest to the sung 71.2 is 72, so Any Octave moves the held 60 up an octave while
        // As Played leaves it.
        Pitch p ({ { "midi", midiMode }, { "retune", 0 } }, fs, true);
        p.module.captureParameters();
        p.module.parseMidi (events ({ { 0, M::noteOn (1, 60, (juce::uint8) 90) } }), 0, 1, 0);
        // decideNote reads the frame's MIDI note from this field, so it has to be filled before a
        // directly driven frame.
        p.module.frameMidiNote = p.module.midiNoteAt (100);
        p.sing (71.2f);
        EXPECT_EQ (p.module.currentTarget, expected) << midiMode;
        EXPECT_TRUE (p.module.midiActive.load());
        EXPECT_FLOAT_EQ (p.module.targetNote.load(), (float) expected);
    }

    // After a reset the newest of the held notes governs from the first frame.
    Pitch p ({}, fs, true);
    p.module.parseMidi (events ({ { 0, M::noteOn (1, 60, (juce::uint8) 90) }, { 5, M::noteOn (1, 65, (juce::uint8) 90) } }), 0, 10, 0);
    p.module.reset();
    // The keys are still down after a reset, so the stack stays, while the history shrinks to one
    // entry for its top note.
    EXPECT_EQ (p.module.heldCount, 2);
    EXPECT_EQ (p.module.midiRingCount, 1);
    EXPECT_EQ (p.module.midiNoteAt (0), 65);
    run (p, test::sine (2, 4096, 220.0, fs));
    EXPECT_TRUE (p.module.midiActive.load());
    // The sine is note 57: 53 is 4 semitones away and 65 is 8, so the lower octave wins.
    EXPECT_EQ (p.module.currentTarget, 53) << "65 in the octave of A3";
}

//==============================================================================
TEST (PitchCorrect, FifosGetOneValuePerEighthFrame)
{
    using M = juce::MidiMessage;
    Pitch p ({ { "retune", 0 }, { "transpose", 2 } }, 48000.0, true);
    auto& m = p.module;
    m.captureParameters();
    // An unvoiced frame counts towards the eight as well, so seven sung frames complete the first
    // group.
    m.decideNote (100.0f, false, 1.0f);
    for (int i = 0; i < 7; ++i)
        p.sing (60.2f);  // the 8th frame pushes
    auto detected = drain (m.detectedFifo), corrected = drain (m.correctedFifo), target = drain (m.targetFifo);
    ASSERT_EQ (detected.size(), 1u);
    EXPECT_NEAR (detected[0], 60.2f, 1e-3f);
    // 60.2 - 0.2 + 2 = 62.
    EXPECT_NEAR (corrected[0], 62.0f, 1e-3f) << "corrected to C, then transposed";
    EXPECT_FLOAT_EQ (target[0], 62.0f);

    for (int i = 0; i < 8; ++i)
        m.decideNote (100.0f, false, 1.0f);
    // An unvoiced push is 0 in the three FIFOs, which keeps them in step.
    EXPECT_EQ (drain (m.detectedFifo), std::vector<float> { 0.0f });
    EXPECT_EQ (drain (m.correctedFifo), std::vector<float> { 0.0f });
    EXPECT_EQ (drain (m.targetFifo), std::vector<float> { 0.0f });

    m.parseMidi (events ({ { 0, M::noteOn (1, 64, (juce::uint8) 90) } }), 0, 1, 0);
    m.frameMidiNote = m.midiNoteAt (10);
    for (int i = 0; i < 8; ++i)
        p.sing (60.2f);
    // 64 + 2 is the note shown; the extra 1000 marks it as set by MIDI, so a reader has to take it
    // off to get the pitch.
    EXPECT_EQ (drain (m.targetFifo), std::vector<float> { 1066.0f }) << "E4 + 2 st while MIDI governs";
    // Clears the values pushed along with the target, so that the count after the prepare below
    // starts from empty.
    drain (m.detectedFifo);
    drain (m.correctedFifo);

    // A value not yet drained survives a prepare: the panel keeps its history and read position.
    for (int i = 0; i < 8; ++i)
        p.sing (60.2f);
    // Changes both rate and block size, so that a FIFO cleared or rebuilt during prepare would
    // lose the waiting value.
    p.rig.prepare (44100.0, 256);
    EXPECT_EQ (drain (m.detectedFifo).size(), 1u);
}

