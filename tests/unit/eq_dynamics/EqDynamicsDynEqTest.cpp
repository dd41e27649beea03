// The dynamic equaliser measured from outside: parameters and instance list, settled dynamics,
// the processing stages, and the linear-phase path (latency, response, switching, offline renders).
#include "modules/eq_dynamics/DynEQ.h"
#include "tests/unit/ModuleTestKit.h"
#include <gtest/gtest.h>
#include <chrono>
#include <cmath>
#include <thread>

using namespace zt;
using namespace zt::test;

namespace
{
// One equaliser in a parameter state. The module goes first: its handles point into the state.
struct Eq
{
    // Has to be declared before rig: members are initialised in declaration order, and rig's
    // initialiser dereferences eq.
    std::unique_ptr<DynEQ> eq;
    std::unique_ptr<ModuleRig> rig;

    explicit Eq (int bands = 4, double sampleRate = 48000.0, int block = 512, int channels = 2)
        : eq (std::make_unique<DynEQ> ("eq", bands, "EQ")), rig (std::make_unique<ModuleRig> (*eq))
    {
        rig->prepare (sampleRate, block, channels);
    }
    // Members would otherwise be destroyed in reverse order, rig first. Resetting eq here lets the
    // module go while the parameter state its handles point into still exists.
    ~Eq() { eq.reset(); }

    // b counts from 0, while the ids count from 1: band 0 is "eq_b1_...".
    void band (int b, const char* key, float value) { rig->set (bandParamId (*eq, b, key), value); }
    // A band in use: type, frequency, gain, Q.
    void use (int b, int type, float freq, float gain, float q = 1.0f)
    {
        // Writes these five parameters and no others, so slope, dynamics, placement and the on
        // switch keep their earlier values.
        band (b, "use", 1.0f);
        band (b, "type", (float) type);
        band (b, "freq", freq);
        band (b, "gain", gain);
        band (b, "q", q);
    }
    void set (const char* id, float value) { rig->set (id, value); }
    // Linear phase on or off at a resolution, prepared again so that it starts in that mode, and
    // rendered offline so that the audio thread builds each kernel before the audio it affects.
    void prepareLinear (bool on, int resolution, int block = 512)
    {
        // Both parameters are written before prepare, which picks up the mode and the kernel
        // length from them. The rate is fixed at 48 kHz here, whatever the constructor was given,
        // so tests at other rates call rig->prepare themselves.
        set ("linres", (float) resolution);
        set ("linear", on ? 1.0f : 0.0f);
        rig->prepare (48000.0, block);
        rig->context.nonRealtime = true;
    }
    void render (juce::AudioBuffer<float>& buffer, int block = 512) { rig->render (buffer, block); }
};

// The floor keeps the logarithm finite: a gain of 0 reads as -240 dB.
double dbOf (double gain) { return 20.0 * std::log10 (std::max (gain, 1.0e-12)); }

// Magnitude in dB at a frequency of an impulse response (one channel, from sample `from`).
struct Spectrum
{
    std::vector<float> bins;
    double sampleRate;
    int size;

    Spectrum (const juce::AudioBuffer<float>& b, int from, int order, double rate) : sampleRate (rate), size (1 << order)
    {
        juce::dsp::FFT fft (order);
        // JUCE's frequency-only transform works in place and needs room for twice the transform
        // size. A response shorter than the transform is padded with the zeros set here.
        std::vector<float> data ((size_t) (2 * size), 0.0f);
        for (int i = 0; i < size && from + i < b.getNumSamples(); ++i)
            data[(size_t) i] = b.getSample (0, from + i);
        fft.performFrequencyOnlyForwardTransform (data.data(), true);
        bins.assign (data.begin(), data.begin() + size / 2 + 1);
    }
    // Picks the nearest bin without interpolation. At order 16 and 48 kHz bins are 0.73 Hz apart,
    // so 1000 Hz reads bin 1365, at 999.8 Hz. freq must lie between 0 and half the sample rate.
    double db (double freq) const { return dbOf (bins[(size_t) std::lround (freq * size / sampleRate)]); }
};
} // namespace

//==================================================================================================
TEST (DynEqModule, BandCountsParametersAndIds)
{
    struct Case { int asked, bands; };
    // The count is clamped to 1..24, so zero and negative requests still give one band.
    for (const auto& c : { Case { 0, 1 }, Case { -3, 1 }, Case { 4, 4 }, Case { 24, 24 }, Case { 30, 24 } })
    {
        Eq e (c.asked);
        SCOPED_TRACE ("asked for " + std::to_string (c.asked));
        EXPECT_EQ (e.eq->bandCount, c.bands);
        const auto ids = e.rig->parameterIds();
        // the chain's eq_on, 14 per band, 4 module-wide (with the processor's 5 globals: 346 at 24)
        ASSERT_EQ (ids.size(), 1 + 14 * c.bands + 4);

        // The order of the keys is part of the check, as they are compared by position. Index 0
        // holds the chain's eq_on, so band 1 starts at index 1.
        const juce::StringArray keys { "use", "on", "type", "freq", "gain", "q", "slope",
                                       "dyn", "thr", "auto", "att", "rel", "place", "sc" };
        for (int k = 0; k < keys.size(); ++k)
            EXPECT_EQ (ids[1 + k], "eq_b1_" + keys[k]);
        // With 4 bands the module-wide parameters start at index 1 + 14 x 4 = 57 and end at 60.
        EXPECT_EQ (ids[1 + 14 * c.bands], "eq_autogain");
        EXPECT_EQ (ids[ids.size() - 1], "eq_linres");
    }

    Eq e (8);
    EXPECT_EQ (bandParamId (*e.eq, 2, "gain"), "eq_b3_gain");
    EXPECT_EQ (e.rig->parameter ("eq_b3_freq").getName (64), "Band 3 Freq");
    EXPECT_EQ (e.rig->parameter ("eq_b3_auto").getName (64), "Band 3 Auto Threshold");
    EXPECT_EQ (e.rig->parameter ("eq_linres").getCurrentValueAsText(), "High");
    EXPECT_EQ (e.rig->parameter ("eq_b1_slope").getCurrentValueAsText(), "24 dB/oct");
    EXPECT_FLOAT_EQ (e.rig->get ("eq_b2_thr"), -30.0f);
    EXPECT_EQ (e.eq->colourTag, "10000K");
    EXPECT_EQ (e.eq->getPanelSize (true), (PanelSize { 300, 230 }));
    EXPECT_EQ (e.eq->getPanelSize (false), (PanelSize { 1000, 480 }));
}

TEST (DynEqModule, DefaultFrequenciesSpreadFrom50HzTo12kHz)
{
    struct Case { int bands; std::vector<float> hz; };
    // Bands sit in the middle of equal logarithmic slices of 50 Hz to 12 kHz, at 50 x 240^((b +
    // 0.5) / bands), rounded to two digits. One band gives 50 x sqrt (240) = 774.6, so 770; the
    // first of four gives 99.2, so 99.
    const Case cases[] = {
        { 1, { 770 } },
        { 4, { 99, 390, 1500, 6000 } },
        { 6, { 79, 200, 490, 1200, 3000, 7600 } },
        { 8, { 70, 140, 280, 550, 1100, 2200, 4300, 8500 } },
        { 24, { 56, 70, 88, 110, 140, 180, 220, 280, 350, 440, 550, 690, 870, 1100, 1400, 1700, 2200, 2700,
                3400, 4300, 5400, 6800, 8500, 11000 } },
    };
    for (const auto& c : cases)
    {
        Eq e (c.bands);
        for (int b = 0; b < c.bands; ++b)
            EXPECT_NEAR (e.rig->get (bandParamId (*e.eq, b, "freq")), c.hz[(size_t) b], 0.01f)
                << c.bands << " bands, band " << b + 1;
    }
}

TEST (DynEqModule, InstanceNumbersAreNeverReusedAndTheListFollowsLifetimes)
{
    const auto listed = [] (const DynEQ* eq)
    {
        // The list is shared by the instances in the process, so the lock is held until the search
        // is over.
        const juce::ScopedLock lock (DynEQ::instanceListLock());
        const auto& list = DynEQ::instanceList();
        return std::find (list.begin(), list.end(), eq) != list.end();
    };

    auto a = std::make_unique<DynEQ> ("eq", 4, "EQ");
    auto b = std::make_unique<DynEQ> ("eq", 4, "EQ");
    // Numbers are compared with each other and not with constants, because instances made by
    // earlier tests have already moved the counter on.
    EXPECT_EQ (b->instanceNumber, a->instanceNumber + 1);
    EXPECT_TRUE (listed (a.get()) && listed (b.get()));

    // Kept only as an address to look for; it is not dereferenced once the module is gone.
    const DynEQ* gone = a.get();
    a.reset();
    EXPECT_FALSE (listed (gone));
    DynEQ c ("eq", 4, "EQ");
    // The number freed by a is skipped: if a had 7 and b has 8, c gets 9.
    EXPECT_EQ (c.instanceNumber, b->instanceNumber + 1);
    EXPECT_TRUE (c.label.isEmpty());
}

//==================================================================================================
TEST (DynEqLatency, KernelLengthsAndReportedLatency)
{
    struct Case { double rate; int resolution, taps, latency, maxLatency; };
    // Latency is half the kernel plus 256 samples: 4096 taps give 2048 + 256 = 2304. The taps
    // double with each resolution step and again with each doubling of the rate. The maximum is
    // the latency at resolution 3 for that rate, 65536 / 2 + 256 = 33024 at 96 kHz.
    const Case cases[] = {
        { 44100.0, 2, 16384, 8448, 16640 },
        { 44100.0, 3, 32768, 16640, 16640 },
        { 48000.0, 0, 4096, 2304, 16640 },
        { 96000.0, 0, 8192, 4352, 33024 },
        { 192000.0, 3, 131072, 65792, 65792 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.rate) + " Hz, resolution " + std::to_string (c.resolution));
        EXPECT_EQ (DynEQ::firLengthFor (c.resolution, c.rate), c.taps);

        Eq e (4, c.rate, 256);
        // In minimum phase there is no latency, yet the maximum is already that of the longest
        // kernel at this rate.
        EXPECT_EQ (e.eq->getLatencySamples(), 0);
        EXPECT_EQ (e.eq->getMaxLatencySamples(), c.maxLatency);
        EXPECT_EQ (e.eq->getTailLengthSeconds(), 0.0);

        e.set ("linres", (float) c.resolution);
        e.set ("linear", 1.0f);
        // Prepared again so that the module starts in linear phase instead of switching into it
        // during playback.
        e.rig->prepare (c.rate, 256);
        EXPECT_EQ (e.eq->getLatencySamples(), c.latency);
        // The tail is the half of the kernel after its centre, for example 2048 samples of 4096
        // taps.
        EXPECT_NEAR (e.eq->getTailLengthSeconds() * c.rate, c.taps / 2, 1.0e-6);
    }
}

//==================================================================================================
TEST (DynEqDynamics, BellFollowsTheKneeCurve)
{
    // A steady tone at the band's frequency; the threshold is then set relative to the level the
    // detector reads, and the gain the dynamics add is read from the band and measured in the output.
    struct Case { const char* name; double rate; float range, overshoot, expectDb; };
    // The gain is 0.85 dB per dB over the threshold, with a knee reaching 3 dB to either side, and
    // the range caps it. 20 dB over would give 17 dB, so -6 wins; 2 dB over lies in the knee and
    // gives 25 / 12 x 0.85 = 1.77 dB.
    const Case cases[] = {
        { "20 dB over, cut capped at the range", 48000.0, -6.0f, 20.0f, -6.0f },
        { "20 dB over, 96 kHz", 96000.0, -6.0f, 20.0f, -6.0f },
        { "at the threshold: (3^2 / 12) x 0.85", 48000.0, -6.0f, 0.0f, -0.6375f },
        { "2 dB over, in the knee: (5^2 / 12) x 0.85", 44100.0, -6.0f, 2.0f, -1.7708f },
        { "10 dB over, boost 0.85 x 10", 44100.0, 12.0f, 10.0f, 8.5f },
        { "well below the threshold", 48000.0, -6.0f, -20.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Eq e (4, c.rate, 64);
        // The static gain is 0 dB, so whatever gain shows in the output comes from the dynamics.
        e.use (0, FilterType::bell, 1000.0f, 0.0f);
        e.band (0, "dyn", c.range);
        const int n = (int) (1.5 * c.rate);
        auto warm = sine (2, n, 1000.0, c.rate, 0.1f);
        // 37 samples per call, below the prepared 64 and not a divisor of it, so the dynamics must
        // not depend on the block length.
        e.render (warm, 37);
        const float level = e.eq->bandLevelDb[0].load();
        EXPECT_NEAR (level, -20.0f, 1.0f);  // a peak follower with a 10 ms attack reads a little low

        // Relative to the level just read, so the detector's small reading error drops out: at
        // -20.1 dB and 20 dB over, the threshold becomes -40.1 dB.
        e.band (0, "thr", level - c.overshoot);
        const auto input = sine (2, n, 1000.0, c.rate, 0.1f);
        auto output = input;
        e.render (output, 37);
        EXPECT_NEAR (e.eq->bandGainDb[0].load(), c.expectDb, 0.05);
        // The gain the band reports and the gain measured in the audio must agree with the curve
        // separately; a meter that drifts from the sound fails one of the two.
        EXPECT_NEAR (settledGainDb (input, output, 0), c.expectDb, 0.05);
        EXPECT_NEAR (e.eq->bandThresholdDb[0].load(), level - c.overshoot, 1.0e-3);
    }
}

TEST (DynEqDynamics, BandsWithoutDynamicsAndAutoThreshold)
{
    struct Case { const char* name; int type; float gain, range; };
    for (const auto& c : { Case { "Bell +6, range 0", FilterType::bell, 6.0f, 0.0f },
                           Case { "Low Cut, range -10", FilterType::lowCut, 0.0f, -10.0f } })
    {
        SCOPED_TRACE (c.name);
        Eq e;
        e.use (0, c.type, 1000.0f, c.gain);
        e.band (0, "dyn", c.range);
        auto tone = sine (2, 48000, 1000.0, 48000.0, 0.5f);
        e.render (tone);
        // -120 dB is the idle reading. The tone is at about -6 dB, so a detector that ran for a
        // band without range, or for a cut, would show up here.
        EXPECT_EQ (e.eq->bandLevelDb[0].load(), -120.0f);
        EXPECT_EQ (e.eq->bandGainDb[0].load(), 0.0f);
    }

    // With nothing above -70 dB the auto level stays where it starts: -60 + 3.
    Eq e;
    e.use (0, FilterType::bell, 1000.0f, 0.0f);
    e.band (0, "dyn", -6.0f);
    e.band (0, "auto", 1.0f);
    juce::AudioBuffer<float> silence (2, 48000);
    silence.clear();
    e.render (silence);
    EXPECT_FLOAT_EQ (e.eq->bandThresholdDb[0].load(), -57.0f);
    EXPECT_EQ (e.eq->bandGainDb[0].load(), 0.0f);
}

TEST (DynEqDynamics, ExternalSidechainDrivesTheBandAndForgetsABadSample)
{
    Eq e;
    e.use (0, FilterType::bell, 1000.0f, 0.0f);
    e.band (0, "dyn", -6.0f);
    e.band (0, "sc", 1.0f);

    // The context holds a pointer to this buffer, so edits to key between blocks reach the module
    // directly.
    juce::AudioBuffer<float> key = sine (2, 512, 1000.0, 48000.0, 0.3f);
    e.rig->context.sidechain = &key;
    for (int b = 0; b < 100; ++b)
    {
        // One bad sample in one block. It has to be overwritten in block 21, because the same
        // buffer is the key for all 100 blocks.
        if (b == 20)
            key.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
        if (b == 21)
            key.setSample (0, 100, 0.0f);
        // Made anew for each block because process writes its output into it. At 0.001 it sits at
        // -60 dB, while the key is near -10 dB and the threshold at its default of -30 dB.
        juce::AudioBuffer<float> quiet = sine (2, 512, 1000.0, 48000.0, 0.001f);
        e.eq->process (quiet, e.rig->context);
        ASSERT_EQ (firstNonFinite (quiet), -1) << "block " << b;
    }
    // The main input is far below the threshold; the key is 20 dB over it.
    EXPECT_NEAR (e.eq->bandGainDb[0].load(), -6.0f, 0.05f);
    // key is destroyed before e, as it was declared later, so the context must not keep pointing
    // at it.
    e.rig->context.sidechain = nullptr;
}

//==================================================================================================
TEST (DynEqStages, PlacementOnMonoAndStereo)
{
    const auto run = [] (int placement, int channels, const juce::AudioBuffer<float>& input)
    {
        Eq e (4, 48000.0, 512, channels);
        e.use (0, FilterType::bell, 1000.0f, 12.0f);
        e.band (0, "place", (float) placement);
        auto out = input;
        e.render (out);
        return out;
    };
    const int n = 24000;
    const auto mono = sine (1, n, 1000.0, 48000.0, 0.1f);

    // A mono signal has no side part, so the band must pass it bit for bit, not merely with a
    // small error.
    const auto side = run (DynEQ::side, 1, mono);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ (side.getSample (0, i), mono.getSample (0, i)) << "Side on mono changed sample " << i;

    // With a single channel, Left has the same signal to work on as Stereo, so the two runs must
    // match exactly.
    const auto stereo = run (DynEQ::stereo, 1, mono);
    const auto left = run (DynEQ::left, 1, mono);
    EXPECT_NEAR (settledGainDb (mono, stereo, 0), 12.0, 0.1);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ (left.getSample (0, i), stereo.getSample (0, i)) << "Left on mono differs from Stereo at " << i;

    // Stereo input that is pure side signal: Left lifts the left channel only, Mid leaves it alone
    // and Side lifts both.
    auto pureSide = sine (2, n, 1000.0, 48000.0, 0.1f);
    // With the right channel inverted, the sum of the two is zero and the difference carries the
    // whole signal. A Mid band therefore finds nothing to lift, even at +12 dB.
    pureSide.applyGain (1, 0, n, -1.0f);
    struct Case { int placement; double leftDb, rightDb; };
    for (const auto& c : { Case { DynEQ::left, 12.0, 0.0 }, Case { DynEQ::right, 0.0, 12.0 },
                           Case { DynEQ::mid, 0.0, 0.0 }, Case { DynEQ::side, 12.0, 12.0 } })
    {
        const auto out = run (c.placement, 2, pureSide);
        EXPECT_NEAR (settledGainDb (pureSide, out, 0), c.leftDb, 0.1) << "placement " << c.placement;
        EXPECT_NEAR (settledGainDb (pureSide, out, 1), c.rightDb, 0.1) << "placement " << c.placement;
    }
}

TEST (DynEqStages, TypeChangeFadesOutAndBackIn)
{
    Eq e;
    e.use (0, FilterType::bell, 1000.0f, 12.0f);
    const int rate = 48000, change = rate / 2;
    const auto input = sine (2, rate, 1000.0, rate, 0.1f);
    auto out = input;
    // These two buffers refer to out's own memory, so both renders write into one continuous
    // signal and the change can be examined across the join.
    juce::AudioBuffer<float> before (out.getArrayOfWritePointers(), 2, 0, change);
    juce::AudioBuffer<float> after (out.getArrayOfWritePointers(), 2, change, rate - change);
    e.render (before);
    e.band (0, "type", (float) FilterType::notch);
    e.render (after);

    // 1 ms windows: the bell's +12 dB, then the dry level as the band passes through silence,
    // then the notch.
    const auto windowDb = [&] (int start) { return rmsDb (out, 0, start, 48) - rmsDb (input, 0, start, 48); };
    // A window of 48 samples is one whole period of the 1 kHz tone, so its RMS does not depend on
    // where in the period it starts. This one lies 10 ms before the change.
    EXPECT_NEAR (windowDb (change - 480), 12.0, 0.2);
    double closestToDry = 100.0;
    int when = -1;
    // Searches the 30 ms after the change for the window nearest to the dry level. 240 and 960
    // samples below are 5 and 20 ms.
    for (int w = change; w < change + 1440; w += 48)
        if (std::abs (windowDb (w)) < closestToDry)
            closestToDry = std::abs (windowDb (w)), when = w - change;
    EXPECT_LT (closestToDry, 1.5);
    EXPECT_GT (when, 240);    // not switched at once ...
    EXPECT_LT (when, 960);    // ... but after about 10 ms of fading out
    EXPECT_LT (windowDb (change + 2400), -30.0);

    float largestStep = 0.0f;
    // +12 dB makes the 0.1 sine 0.398 high, which moves by at most 0.398 x 2 x sin (pi / 48) =
    // 0.052 per sample. The limit of 0.06 leaves little room for a click.
    for (int i = change - 480; i < change + 2400; ++i)
        largestStep = std::max (largestStep, std::abs (out.getSample (0, i) - out.getSample (0, i - 1)));
    EXPECT_LT (largestStep, 0.06f);  // the +12 dB sine itself moves up to 0.052 per sample
}

TEST (DynEqStages, LoudnessTapGetsTheInputButNotAnEmptyBlock)
{
    struct Case { int channels, samples; uint64_t serial; int tapChannels; };
    // An empty block must leave the serial at 0, so that a reader of the tap does not take it for
    // new audio.
    for (const auto& c : { Case { 2, 0, 0, 2 }, Case { 2, 64, 1, 2 }, Case { 1, 64, 1, 1 } })
    {
        Eq e (4, 48000.0, 512, c.channels);
        e.use (0, FilterType::bell, 1000.0f, 12.0f);
        LoudnessTap tap;
        tap.prepare (48000.0, 512);
        e.eq->loudnessTap = &tap;

        auto block = noise (c.channels, c.samples, 7);
        // Copied before the call, because process overwrites block with the equalised signal.
        const auto input = block;
        e.eq->process (block, e.rig->context);
        SCOPED_TRACE (std::to_string (c.channels) + " channels, " + std::to_string (c.samples) + " samples");
        EXPECT_EQ (tap.serial, c.serial);
        if (c.samples == 0)
            continue;
        EXPECT_EQ (tap.length, c.samples);
        EXPECT_EQ (tap.channels, c.tapChannels);
        // Channel 1 of the tap is compared with the input's last channel. For mono that is channel
        // 0, so the tap must fill its second channel with a copy even though it reports one.
        for (int i = 0; i < c.samples; ++i)
            ASSERT_EQ (tap.block.getSample (1, i), input.getSample (c.channels - 1, i)) << "the module's input, unprocessed";
    }
}

TEST (DynEqStages, NonFiniteInputSilencesOneBlockOnly)
{
    for (const bool linear : { false, true })
    {
        SCOPED_TRACE (linear ? "linear phase" : "minimum phase");
        Eq e;
        e.use (0, FilterType::bell, 1000.0f, 6.0f);
        e.prepareLinear (linear, 0);
        auto warm = noise (2, 48000, 1);
        e.render (warm);

        auto bad = noise (2, 512, 2);
        // One NaN in the left channel is enough; both channels of the whole block must come out as
        // zero.
        bad.setSample (0, 300, std::numeric_limits<float>::quiet_NaN());
        e.render (bad);
        EXPECT_EQ (peak (bad, 0), 0.0f);
        EXPECT_EQ (peak (bad, 1), 0.0f);

        // The next block is processed; with linear phase an impulse comes out after the latency.
        const int latency = e.eq->getLatencySamples();
        // Long enough to hold the delayed impulse: at resolution 0 the latency is 2304, so the
        // peak is due at sample 2314, or at sample 10 in minimum phase.
        auto next = impulse (2, latency + 1024, 10, 0.5f);
        e.render (next);
        EXPECT_EQ (firstNonFinite (next), -1);
        EXPECT_EQ (peakIndex (next, 0), 10 + latency);
        EXPECT_GT (peak (next, 0), 0.5f);  // the band's +6 dB
    }
}

TEST (DynEqStages, OutputBeyondEightBendsSoftly)
{
    Eq e;
    juce::AudioBuffer<float> b (1, 2);
    b.setSample (0, 0, 40.0f);
    b.setSample (0, 1, -1000.0f);
    e.eq->process (b, e.rig->context);
    // No band is in use, so this is the output stage alone. The bend levels off at 32 in either
    // direction: 40 comes out as 29.42, and -1000 has reached -32.
    EXPECT_NEAR (b.getSample (0, 0), 29.42f, 0.01f);
    EXPECT_NEAR (b.getSample (0, 1), -32.0f, 1.0e-4f);
}

TEST (DynEqStages, DeltaOfFlatBandsIsSilence)
{
    for (const bool linear : { false, true })
    {
        SCOPED_TRACE (linear ? "linear phase" : "minimum phase");
        Eq e;
        e.use (0, FilterType::bell, 200.0f, 0.0f);
        e.use (1, FilterType::lowShelf, 1000.0f, 0.0f, 0.7f);
        e.use (2, FilterType::bell, 5000.0f, 0.0f, 3.0f);
        e.band (2, "dyn", 0.0f);
        // Delta leaves the difference between processed and dry signal. With flat bands that is
        // nothing, provided the dry side is delayed by the same latency in linear phase; otherwise
        // the noise would remain.
        e.set ("delta", 1.0f);
        e.prepareLinear (linear, 0);
        auto x = noise (2, 48000, 3);
        e.render (x);
        // after Delta Listen's own 10 ms fade-in
        EXPECT_LT (peak (x, 0, 480), 2.0e-6f);
        EXPECT_LT (peak (x, 1, 480), 2.0e-6f);
    }
}

TEST (DynEqStages, AutoGainMakesUpForTheStaticBands)
{
    struct Case { const char* name; int type; float freq, gain; double lowest, highest; };
    // Make-up opposes the curve: a boost must turn the level down, a low cut must turn it up a
    // little.
    const Case cases[] = {
        { "Bell +12 dB", FilterType::bell, 1000.0f, 12.0f, -24.0, -0.5 },
        { "Low Cut", FilterType::lowCut, 100.0f, 0.0f, 0.05, 12.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Eq e;
        e.use (0, c.type, c.freq, c.gain, 0.7071f);
        e.set ("autogain", 1.0f);
        // A probe far from the band: what comes out is the make-up gain alone.
        const auto input = sine (2, 48000, c.type == FilterType::lowCut ? 3000.0 : 40.0, 48000.0, 0.1f);
        auto out = input;
        e.render (out);
        const double makeUp = e.eq->autoGainDb.load();
        EXPECT_GT (makeUp, c.lowest);
        EXPECT_LE (makeUp, c.highest);
        // Ties the reported value to the sound, so a figure that is computed but not applied
        // fails.
        EXPECT_NEAR (settledGainDb (input, out, 0), makeUp, 0.1);

        e.set ("autogain", 0.0f);
        out = input;
        e.render (out);
        EXPECT_EQ (e.eq->autoGainDb.load(), 0.0f);
    }

    // Two bands trade gain (+2 dB on band 1, -1 dB on band 2): the curve changed, so does the make-up.
    Eq e;
    e.use (0, FilterType::bell, 300.0f, 4.0f);
    e.use (1, FilterType::bell, 3000.0f, 6.0f);
    e.set ("autogain", 1.0f);
    auto x = noise (2, 512, 1);
    e.render (x);
    const float before = e.eq->autoGainDb.load();
    // Weighted by band number the changes cancel, 1 x 2 - 2 x 1 = 0, so a change check built on
    // such a sum would keep the old make-up.
    e.band (0, "gain", 6.0f);
    e.band (1, "gain", 5.0f);
    e.render (x);
    EXPECT_LT (e.eq->autoGainDb.load(), before - 0.05f);
}

//==================================================================================================
TEST (DynEqLinearPhase, WithoutKernelBandsTheOutputIsTheDelayedInput)
{
    Eq e;
    e.use (0, FilterType::bell, 1000.0f, -9.0f);
    e.band (0, "dyn", 6.0f);  // dynamic: stays minimum phase, and lifts nothing below its threshold
    e.use (1, FilterType::highShelf, 3000.0f, 4.0f);
    // In use but switched off: its +4 dB must not enter the kernel.
    e.band (1, "on", 0.0f);
    e.prepareLinear (true, 0);
    // Changed after prepare. The band is dynamic, so its gain acts outside the kernel, and at 0 dB
    // it must leave the impulse untouched.
    e.band (0, "gain", 0.0f);

    const int latency = 256 + 4096 / 2;
    ASSERT_EQ (e.eq->getLatencySamples(), latency);
    auto x = impulse (2, latency + 4096, 700);
    // Blocks of 100 do not line up with powers of two, so the convolution has to buffer across
    // calls without shifting the delay.
    e.render (x, 100);
    for (int i = 0; i < x.getNumSamples(); ++i)
        ASSERT_NEAR (x.getSample (0, i), i == 700 + latency ? 1.0f : 0.0f, 2.0e-6f) << "sample " << i;
}

TEST (DynEqLinearPhase, KernelFollowsTheAnalogPrototype)
{
    // Responses read from the impulse through the module: a 4th-order Butterworth low cut and a bell.
    struct Case { const char* name; int type; float freq, gain, q; int slope; std::vector<std::pair<double, double>> expect; };
    // The low cut follows 1 / (1 + (100 / f)^8) in power: 3.01 dB down at 100 Hz and about 24.1 dB
    // at 50 Hz, then 24.08 dB more per octave. The points far above the corner check that the
    // kernel stays flat up to 15 kHz.
    const Case cases[] = {
        { "Low Cut 100 Hz, 24 dB/oct", FilterType::lowCut, 100.0f, 0.0f, 0.7071f, 3,
          { { 25.0, -48.16 }, { 50.0, -24.08 }, { 100.0, -3.01 }, { 400.0, 0.0 }, { 2000.0, 0.0 }, { 15000.0, 0.0 } } },
        { "Bell 1 kHz +9 dB", FilterType::bell, 1000.0f, 9.0f, 2.0f, 3,
          { { 1000.0, 9.0 }, { 100.0, 0.0 }, { 12000.0, 0.0 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Eq e;
        e.use (0, c.type, c.freq, c.gain, c.q);
        e.band (0, "slope", (float) c.slope);
        e.prepareLinear (true, 3);
        const int latency = e.eq->getLatencySamples();
        ASSERT_EQ (latency, 256 + 16384);
        auto x = impulse (1, latency + 65536, 0);
        e.render (x);
        // Reads 65536 samples from the start. The response ends near 16640 + 16384 = 33024, so
        // nothing is cut off, and the delay in front does not alter magnitudes.
        const Spectrum s (x, 0, 16, 48000.0);
        for (const auto& [hz, db] : c.expect)
            EXPECT_NEAR (s.db (hz), db, 0.25) << hz << " Hz";
        EXPECT_NEAR (s.db (25.0) - s.db (50.0), c.type == FilterType::lowCut ? -24.08 : 0.0, 0.25);
    }
}

TEST (DynEqLinearPhase, SwitchingMutesHoldsAndFadesInWithoutAClick)
{
    Eq e;
    e.prepareLinear (false, 0);
    // The toggle falls on a block boundary, after 8 blocks of 512, so the fade is expected to
    // start right at this sample.
    const int rate = 48000, toggle = 4096;
    const auto input = sine (2, rate, 440.0, rate, 0.5f);
    auto out = input;
    juce::AudioBuffer<float> before (out.getArrayOfWritePointers(), 2, 0, toggle);
    juce::AudioBuffer<float> after (out.getArrayOfWritePointers(), 2, toggle, rate - toggle);
    e.render (before);
    EXPECT_EQ (e.eq->getLatencySamples(), 0);
    e.set ("linear", 1.0f);
    e.render (after);
    const int latency = e.eq->getLatencySamples();
    EXPECT_EQ (latency, 256 + 2048);

    // Fades out over 12 ms, stays silent at least L / 2 + 320 samples, then comes back delayed.
    int silentFrom = -1, silentTo = -1;
    // Two zeros in a row are required, because a sine can touch exactly 0 on a single sample
    // without the output being muted.
    for (int i = toggle; i < rate; ++i)
        if (out.getSample (0, i) == 0.0f && out.getSample (0, i + 1) == 0.0f)
        {
            if (silentFrom < 0)
                silentFrom = i;
            silentTo = i + 1;
        }
    // 12 ms at 48 kHz is 576 samples. The hold has a lower limit of 2048 + 320 = 2368 and may run
    // up to two blocks of 512 longer.
    EXPECT_NEAR (silentFrom - toggle, 576, 60);
    EXPECT_GE (silentTo - silentFrom, 2048 + 320);
    EXPECT_LT (silentTo - silentFrom, 2048 + 320 + 1024);
    // Leaves 600 samples for the fade-in; from there on the output must be the input delayed by
    // the 2304 samples of latency.
    const int settled = silentTo + 600;
    for (int i = settled; i < rate; ++i)
        ASSERT_NEAR (out.getSample (0, i), input.getSample (0, i - latency), 1.0e-4f) << "sample " << i;

    float largestStep = 0.0f;
    for (int i = 1; i < rate; ++i)
        largestStep = std::max (largestStep, std::abs (out.getSample (0, i) - out.getSample (0, i - 1)));
    // The tone's largest step is 0.5 x 2 pi x 440 / 48000 = 0.0288, so even a small jump at the
    // fade or at the return exceeds the limit.
    EXPECT_LT (largestStep, 0.0295f);  // the sine's own largest step is 0.0288

    // Off again while the switch still holds: the hold runs out and the second switch follows.
    {
        Eq quick;
        quick.prepareLinear (false, 0);
        auto y = input;
        juce::AudioBuffer<float> first (y.getArrayOfWritePointers(), 2, 0, 2048);
        juce::AudioBuffer<float> rest (y.getArrayOfWritePointers(), 2, 2048, rate - 2048);
        // Fade and hold take at least 576 + 2368 = 2944 samples, so after these 2048 the first
        // switch is still under way when the mode is set back.
        quick.set ("linear", 1.0f);
        quick.render (first);
        quick.set ("linear", 0.0f);
        quick.render (rest);
        EXPECT_EQ (quick.eq->getLatencySamples(), 0);
        // Checked from half a second on, when both switches are over: the output must line up with
        // the input without any delay left behind.
        for (int i = rate / 2; i < rate; ++i)
            ASSERT_NEAR (y.getSample (0, i), input.getSample (0, i), 1.0e-6f) << "sample " << i;
    }

    // Back off: minimum phase again, no latency.
    auto more = input;
    e.set ("linear", 0.0f);
    e.render (more);
    EXPECT_EQ (e.eq->getLatencySamples(), 0);
    EXPECT_NEAR (more.getSample (0, rate - 1), input.getSample (0, rate - 1), 1.0e-6f);
}

TEST (DynEqLinearPhase, OnlyKernelBandSettingsRebuildTheKernel)
{
    Eq e;
    e.use (0, FilterType::bell, 1000.0f, 0.0f);
    e.band (0, "dyn", -6.0f);
    e.use (1, FilterType::highShelf, 5000.0f, 3.0f);
    e.prepareLinear (true, 0);

    auto block = [&]
    {
        auto x = noise (2, 512, 9);
        e.render (x);
    };
    // Renders once before counting, so work left over from the set-up is not charged to the first
    // step.
    block();
    struct Change { const char* key; int band; float value; };
    struct Step { const char* name; std::vector<Change> changes; int builds; };
    // Steps build on one another. Band 0 joins the kernel in the sixth step with the 4 dB set in
    // the third, which is why the last step can treat both bands as kernel bands.
    const Step steps[] = {
        { "dynamic band's threshold", { { "thr", 0, -20.0f } }, 0 },
        { "dynamic band's attack", { { "att", 0, 2.0f } }, 0 },
        { "dynamic band's gain", { { "gain", 0, 4.0f } }, 0 },
        { "kernel band's gain", { { "gain", 1, 5.0f } }, 1 },
        { "kernel band's frequency", { { "freq", 1, 6000.0f } }, 1 },
        { "dynamic band loses its range: joins the kernel", { { "dyn", 0, 0.0f } }, 1 },
        { "kernel band's release (not in the kernel)", { { "rel", 1, 500.0f } }, 0 },
        // +2 dB on band 1 and -1 dB on band 2 would cancel in a sum weighted by band number
        { "two kernel bands trade gain", { { "gain", 0, 6.0f }, { "gain", 1, 4.0f } }, 1 },
    };
    for (const auto& s : steps)
    {
        // The counter only has meaning as a difference, since prepare and the earlier steps have
        // added to it.
        const int before = e.eq->kernelsBuilt.load();
        for (const auto& c : s.changes)
            e.band (c.band, c.key, c.value);
        // The second block shows that a change is built once and not again while the settings
        // stand still.
        block();
        block();
        EXPECT_EQ (e.eq->kernelsBuilt.load() - before, s.builds) << s.name;
    }
}

TEST (DynEqLinearPhase, OfflineRendersWithAutomationAreBitIdentical)
{
    const auto renderOnce = [] (Eq& e)
    {
        e.use (0, FilterType::bell, 800.0f, 0.0f, 1.5f);
        e.use (1, FilterType::lowCut, 60.0f, 0.0f, 0.7071f);
        // Kernels are built on the audio thread in this mode, so the result can be compared sample
        // by sample.
        e.prepareLinear (true, 1, 480);
        auto x = noise (2, 96000, 11);
        // Read after prepare, so that a build done there does not count towards the blocks.
        const int builds = e.eq->kernelsBuilt.load();
        for (int start = 0, b = 0; start < x.getNumSamples(); start += 480, ++b)
        {
            e.band (0, "gain", (float) (9.0 * std::sin (b * 0.05)));  // automation
            juce::AudioBuffer<float> block (x.getArrayOfWritePointers(), 2, start, 480);
            e.eq->process (block, e.rig->context);
            // Sleeps 3 ms on one block in seven to disturb the timing; the audio must not depend
            // on how fast the blocks arrive.
            std::this_thread::sleep_for (std::chrono::microseconds (b % 7 == 0 ? 3000 : 0));
        }
        // 96000 / 480 gives 200 blocks. The first sets 0 dB, which the band already has, and near
        // the sine's peaks the gain hardly moves, so slightly fewer builds are accepted.
        EXPECT_GE (e.eq->kernelsBuilt.load() - builds, 190) << "every block's gain is built before its audio";
        return x;
    };

    Eq first, second;
    const auto a = renderOnce (first);
    // The second render on the same instance shows that prepare leaves no old history behind; the
    // third shows that nothing depends on the instance.
    const auto b = renderOnce (first);
    const auto c = renderOnce (second);
    // Guards against a hollow pass: three silent renders would also be identical.
    EXPECT_GT (rms (a, 0, 48000), 0.05);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << "second render, channel " << ch << " sample " << i;
            ASSERT_EQ (a.getSample (ch, i), c.getSample (ch, i)) << "other instance, channel " << ch << " sample " << i;
        }
}

TEST (DynEqLinearPhase, PreparingOrDestroyingDuringABuildIsSafe)
{
    for (int round = 0; round < 4; ++round)
    {
        auto e = std::make_unique<Eq> (24, 192000.0, 512);
        for (int b = 0; b < 24; ++b)
            e->use (b, FilterType::lowCut + (b % 2), 20.0f + 40.0f * b, 0.0f);
        e->set ("linres", 3.0f);
        e->set ("linear", 1.0f);
        e->rig->prepare (192000.0, 512);  // builds a 131072-tap kernel itself
        for (int k = 0; k < 3; ++k)
        {
            // No audio is processed in this test, so the build must be started from elsewhere than
            // process. The frequency differs each time, which makes each write a real change.
            e->band (0, "freq", 30.0f + (float) (round * 3 + k));  // the thread starts a build ...
            // Waits of 16, 23 and 30 ms let prepare arrive at different points of the build.
            std::this_thread::sleep_for (std::chrono::milliseconds (16 + 7 * k));
            // Even rounds keep the rate; odd rounds drop to 96 kHz, which halves the kernel to
            // 65536 taps and so changes sizes while a build may be running.
            e->rig->prepare (round % 2 == 0 ? 192000.0 : 96000.0, 512);  // ... which prepare stops
        }
        e->band (0, "freq", 200.0f);
        std::this_thread::sleep_for (std::chrono::milliseconds (17 + round));
        e.reset();  // ... or which the destructor stops (a hang or a killed thread would end the run)
    }
}

//==================================================================================================
// The shared module contract: bells, a shelf, a cut and a dynamic band; the extremes push every
// band to its limits; the jumps change gain, type, placement and the phase mode.
ZT_CONTRACT_ROWS (dynEqContractRows)
{
    using zt::test::ContractCase;
    using zt::test::maker;
    std::vector<ContractCase> rows;
    const ContractCase::Settings bands {
        { "b1_use", 1.0f }, { "b1_type", 3.0f }, { "b1_freq", 40.0f },
        { "b2_use", 1.0f }, { "b2_gain", 6.0f }, { "b2_freq", 300.0f },
        { "b3_use", 1.0f }, { "b3_gain", -4.0f }, { "b3_dyn", -8.0f }, { "b3_thr", -40.0f },
        { "b4_use", 1.0f }, { "b4_type", 2.0f }, { "b4_gain", 3.0f }, { "b4_place", 3.0f },
    };
    ContractCase::Settings extremeBoost, extremeCuts;
    for (int b = 1; b <= 24; ++b)
    {
        // Makes ids such as "b7_gain", counted from 1 and without the module's own prefix, like
        // the settings above.
        const auto k = [b] (const char* key) { return "b" + juce::String (b) + "_" + key; };
        // Frequencies climb by a factor of 1.33 per band, from 26.6 Hz to about 18.8 kHz. With the
        // threshold at -80 dB and a 0.1 ms attack, the 30 dB of range comes on top of the 30 dB of
        // gain.
        extremeBoost.insert (extremeBoost.end(), { { k ("use"), 1.0f }, { k ("gain"), 30.0f }, { k ("q"), 40.0f },
                                                   { k ("freq"), 20.0f * std::pow (1.33f, (float) b) },
                                                   { k ("dyn"), 30.0f }, { k ("att"), 0.1f }, { k ("thr"), -80.0f } });
        // Types alternate between 3 and 4, and the frequencies run from 1210 to 28810 Hz, so the
        // highest bands ask for more than half of a 48 kHz rate.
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
    rows.push_back (c);

    // The second row starts as a copy of the first, so whatever is not reassigned below, such as
    // the module and its 24 bands, carries over.
    c.name = "dynamic EQ, linear phase, mono, 44.1 kHz";
    c.settings.insert (c.settings.end(), linearMax.begin(), linearMax.end());
    c.channels = 1;
    c.sampleRate = 44100.0;
    c.blockSize = 100;
    c.extremes = { extremeBoost };
    // Linear phase is already part of this row's settings, so the jump goes the other way, back to
    // minimum phase.
    c.jumps = { { {}, { { "linear", 0.0f } } } };
    rows.push_back (c);
    return rows;
}

// A reset on the audio thread with linear phase running (a NaN in the input) zeroes the
// convolution's history a slice per block over the following blocks, silent meanwhile; silence in
// then gives exact silence out for a whole kernel length (nothing stale), and an impulse comes
// out at the latency again.
TEST (DynEqLinearPhase, ResetClearsTheHistoryOverSilentBlocksAndLeavesNothingStale)
{
    constexpr double rate = 96000.0;
    // Small blocks stretch the clearing, which proceeds per block, over enough calls to be
    // observed.
    constexpr int block = 32;
    Eq e (4, rate, block);
    e.use (0, FilterType::bell, 1000.0f, 6.0f);
    e.set ("linres", 3.0f);
    e.set ("linear", 1.0f);
    e.rig->prepare (rate, block);
    e.rig->context.nonRealtime = true;
    const int latency = e.eq->getLatencySamples();
    // One second is 96000 samples, more than the 65536 taps, so the whole history holds noise
    // before the reset.
    auto warm = noise (2, (int) rate, 1);
    e.render (warm, block);

    auto bad = noise (2, block, 2);
    bad.setSample (0, 7, std::numeric_limits<float>::quiet_NaN());
    e.render (bad, block);
    // The NaN reaches the output through the kernel's first partition within a few blocks; from
    // the block after the reset on, the output is silent.
    int uncleanBlocks = 0;
    float tail = 0.0f;
    // About 103000 samples of silence, longer than the latency and a whole kernel together, so
    // anything stale would have time to come out.
    for (int b = 0; b < (latency + 70000) / block; ++b)
    {
        juce::AudioBuffer<float> quiet (2, block);
        quiet.clear();
        e.render (quiet, block);
        // Tested before the count is raised, so the block in which clearing is first seen is
        // exempt and the ones after it must be silent.
        if (uncleanBlocks > 0)
            tail = std::max ({ tail, peak (quiet, 0), peak (quiet, 1) });
        uncleanBlocks += e.eq->isLinearSignalClean() ? 0 : 1;
    }
    // Also protects the next check: if no unclean block were seen, tail would stay 0 without
    // having measured anything.
    EXPECT_GT (uncleanBlocks, 4) << "the history was zeroed within too few blocks";
    EXPECT_EQ (tail, 0.0f);

    auto next = impulse (2, latency + 1024, 10, 0.5f);
    e.render (next, block);
    EXPECT_EQ (peakIndex (next, 0), 10 + latency);
    EXPECT_GT (peak (next, 0), 0.5f);
}
