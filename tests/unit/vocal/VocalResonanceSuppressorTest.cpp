// The resonance suppressor measured from outside: latency by rate and engine, the dry and
// transparent paths, the engine change and the mix ramp, what a ringing tone loses under the
// frequency weights and caps, stereo and sidechain routing, meters, recovery from bad samples,
// the tail, and SCAN.
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "modules/vocal/ResonanceSuppressor.h"
#include "tests/unit/ModuleTestKit.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>

using namespace zt;
using Settings = std::vector<std::pair<juce::String, float>>;

namespace
{
constexpr double pi = 3.14159265358979323846;

// One module with its rig, ready to process. Tests that compare runs build a new Res for each, so
// no filter, delay or meter state carries over.
struct Res
{
    explicit Res (Settings settings = {}, double rate = 48000.0, int block = 512, int channels = 2, float defaultDepth = 60.0f)
        : module ("res", "Resonance", defaultDepth), rig (module)
    {
        // Settings are applied before prepare, so the module starts in the requested engine. The
        // latency test relies on this, as it reads getLatencySamples before any block has run.
        rig.set (settings);
        rig.prepare (rate, block, channels);
    }

    // Renders [start, start + length) in blocks, with an optional sidechain aligned to the input.
    void render (juce::AudioBuffer<float>& b, int block, const juce::AudioBuffer<float>* side = nullptr,
                 const std::function<void (int)>& afterBlock = {})
    {
        // The last block is shorter when the length is no multiple of the block size: 96000
        // samples in blocks of 512 end with one of 256.
        for (int start = 0, index = 0; start < b.getNumSamples(); start += block, ++index)
        {
            const int len = std::min (block, b.getNumSamples() - start);
            // part refers to b's memory from start on, without copying, so the module's output
            // replaces the input in b.
            juce::AudioBuffer<float> part (b.getArrayOfWritePointers(), b.getNumChannels(), start, len);
            std::unique_ptr<juce::AudioBuffer<float>> sidePart;
            if (side != nullptr)
                sidePart = std::make_unique<juce::AudioBuffer<float>> (const_cast<float* const*> (side->getArrayOfReadPointers()),
                                                                       side->getNumChannels(), start, len);
            // The context holds a plain pointer. It is cleared after process because sidePart dies
            // at the end of the iteration.
            rig.context.sidechain = sidePart.get();
            module.process (part, rig.context);
            rig.context.sidechain = nullptr;
            // Runs once the block is finished, so a parameter set in the callback takes effect
            // from the first sample of the next block.
            if (afterBlock)
                afterBlock (index);
        }
    }

    ResonanceSuppressor module;
    test::ModuleRig rig;
};

// Amplitude of the frequency in [start, start + length) of a channel, by projection on a sine and
// a cosine over a whole number of its periods' worth of samples.
double toneAmplitude (const juce::AudioBuffer<float>& b, int channel, int start, int length, double hz, double rate)
{
    double s = 0.0, c = 0.0;
    for (int i = 0; i < length; ++i)
    {
        // Sine and cosine together make the result independent of the tone's phase, so windows at
        // different positions can be compared directly.
        const double phase = 2.0 * pi * hz * (start + i) / rate;
        const double x = b.getSample (channel, start + i);
        s += x * std::sin (phase);
        c += x * std::cos (phase);
    }
    // A sine of amplitude A adds up to A x length / 2. For 0.3 over 48000 samples the sum is 7200,
    // and 2 x 7200 / 48000 gives 0.3 back.
    return 2.0 * std::sqrt (s * s + c * c) / length;
}

// Noise with a loud sine on top: a ringing resonance over a broad body.
juce::AudioBuffer<float> ringing (int channels, int n, double hz, double rate, float sineAmp = 0.3f, float noiseAmp = 0.05f,
                                  unsigned seed = 7)
{
    // The fixed seed makes the noise repeatable, so two calls with the same arguments give the
    // same input.
    auto b = test::noise (channels, n, seed, noiseAmp);
    auto t = test::sine (channels, n, hz, rate, sineAmp);
    for (int c = 0; c < channels; ++c)
        b.addFrom (c, 0, t, c, 0, n);
    return b;
}

float maxAbsDifference (const juce::AudioBuffer<float>& x, int xStart, const juce::AudioBuffer<float>& y, int yStart, int length)
{
    // The channel count comes from x, so y needs at least as many channels, and both ranges must
    // lie inside their buffers.
    float d = 0.0f;
    for (int c = 0; c < x.getNumChannels(); ++c)
        for (int i = 0; i < length; ++i)
            d = std::max (d, std::abs (x.getSample (c, xStart + i) - y.getSample (c, yStart + i)));
    return d;
}

// How many dB a tone loses through the module at the given settings, measured in the last second.
double toneLossDb (const Settings& settings, double hz, double rate = 48000.0)
{
    // The first two seconds only let the reduction settle. Measuring over exactly one second gives
    // each whole-number frequency a whole number of periods.
    Res r (settings, rate);
    const int n = (int) rate * 3;
    auto in = ringing (2, n, hz, rate);
    auto out = in;
    r.render (out, 512);
    const int N = r.module.getLatencySamples();
    const int len = (int) rate;
    // The input window starts N samples earlier, so both windows hold the same stretch of sound.
    // At 48 kHz the input is read from 93952 and the output from 96000. A reduced tone gives a
    // positive result.
    return 20.0 * std::log10 (toneAmplitude (in, 0, n - len - N, len, hz, rate) / toneAmplitude (out, 0, n - len, len, hz, rate));
}
} // namespace

//==============================================================================
TEST (VocalResonanceSuppressor, LatencyAndTailFollowTheRateAndTheEngine)
{
    struct Case { double rate; int normal, low; };
    // The latency doubles somewhere between 75 and 96 kHz and again between 150 and 192 kHz, which
    // keeps it at 42.7 ms for 48, 96 and 192 kHz alike. Low is always a quarter of Normal.
    const Case cases[] { { 44100, 2048, 512 }, { 48000, 2048, 512 }, { 75000, 2048, 512 },
                         { 96000, 4096, 1024 }, { 150000, 4096, 1024 }, { 192000, 8192, 2048 } };
    for (const auto& c : cases)
    {
        for (int low = 0; low < 2; ++low)
        {
            SCOPED_TRACE (juce::String (c.rate) + " Hz, " + (low ? "Low" : "Normal"));
            Res r ({ { "latency", (float) low } }, c.rate);
            const int expected = low ? c.low : c.normal;
            EXPECT_EQ (r.module.getLatencySamples(), expected);
            // The maximum does not follow the engine in use: at 48 kHz it stays 2048 even while
            // Low reports 512, so it covers a later change back to Normal.
            EXPECT_EQ (r.module.getMaxLatencySamples(), c.normal);
            EXPECT_DOUBLE_EQ (r.module.getTailLengthSeconds(), expected / c.rate);
        }
    }

    // The impulse comes out where the latency says, in both engines.
    for (int low = 0; low < 2; ++low)
    {
        Res r ({ { "latency", (float) low } });
        // The peak is expected at 2148 for Normal and 612 for Low. 6000 samples leave room for
        // both.
        auto b = test::impulse (2, 6000, 100);
        r.render (b, 256);
        EXPECT_EQ (test::peakIndex (b, 0), 100 + r.module.getLatencySamples()) << "latency " << low;
    }
}

TEST (VocalResonanceSuppressor, DryAndTransparentSettingsGiveTheInputDelayed)
{
    // Mix 0 must be a plain delay, hence a tolerance of 0. Depth 0 still goes through the
    // transform and back, which leaves rounding errors, hence 2e-6.
    struct Case { const char* name; Settings settings; int channels; float tolerance; };
    const Case cases[] {
        { "mix 0, stereo", { { "mix", 0.0f }, { "depth", 100.0f } }, 2, 0.0f },
        { "mix 0, Low", { { "mix", 0.0f }, { "latency", 1.0f } }, 2, 0.0f },
        { "depth 0", { { "depth", 0.0f } }, 2, 2.0e-6f },
        { "depth 0, Low", { { "depth", 0.0f }, { "latency", 1.0f } }, 2, 2.0e-6f },
        { "depth 0, mono", { { "depth", 0.0f }, { "stereo", 2.0f } }, 1, 2.0e-6f },
        { "depth 0, Mid", { { "depth", 0.0f }, { "stereo", 1.0f } }, 2, 2.0e-6f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Res r (c.settings, 48000.0, 256, c.channels);
        const int N = r.module.getLatencySamples();
        auto in = ringing (c.channels, 24000, 1500.0, 48000.0);
        auto out = in;
        // The first N outputs hold only the empty delay, and N more are skipped. For N = 2048 the
        // output from 4096 to 24000 is compared with the input from 2048 on.
        r.render (out, 256);
        // Once the rings have filled, out[i + N] = in[i].
        EXPECT_LE (maxAbsDifference (out, N + N, in, N, 24000 - 2 * N), c.tolerance);
    }

    // Depth 0 with Delta: nothing is removed, so nothing is heard.
    Res r ({ { "depth", 0.0f }, { "delta", 1.0f } });
    auto b = ringing (2, 24000, 1500.0, 48000.0);
    r.render (b, 512);
    // The check starts at 4096, twice the latency. It asks for exactly 0, so Delta has to be
    // formed from what is taken away and not from the difference of two nearly equal signals.
    EXPECT_EQ (test::peak (b, 0, 4096), 0.0f);
    EXPECT_EQ (test::peak (b, 1, 4096), 0.0f);
}

// Traces the output sample by sample through an engine change, then through one that is taken back
// halfway. Block sizes matter here, because the engine can change only at a block boundary.
TEST (VocalResonanceSuppressor, EngineChangeFadesOutSwitchesHoldsAndFadesIn)
{
    // Mix 0 and a constant input: the output is the fade envelope itself.
    Res r ({ { "mix", 0.0f } });
    // 8192 is 16 blocks of 512 and well beyond the 2048 samples of latency, so the output has
    // settled at 1 before anything changes.
    const int S = 8192; // the block at which Latency changes
    juce::AudioBuffer<float> b (2, S + 4096);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), 1.0f, b.getNumSamples());
    std::vector<int> latencyAfterBlock;
    r.render (b, 512, nullptr, [&] (int index) {
        // Block index 15 ends at sample 8192, so the change set here is first seen by the block
        // starting at S.
        if ((index + 1) * 512 == S)
            r.rig.set ("latency", 1.0f);
        latencyAfterBlock.push_back (r.module.getLatencySamples());
    });

    EXPECT_EQ (b.getSample (0, S - 1), 1.0f);
    EXPECT_GT (b.getSample (0, S + 574), 0.0f) << "576 samples of fade-out";
    // S + 575 is the 576th sample of the fade, and it has to be exactly 0, because the engine may
    // change only in silence.
    EXPECT_EQ (b.getSample (0, S + 575), 0.0f);
    // The engine changes at the first block boundary after that: S + 1024.
    EXPECT_EQ (latencyAfterBlock[(size_t) (S / 512)], 2048);
    // Block S / 512 + 1 covers S + 512 to S + 1023. The fade ends inside it, so it still finishes
    // in the old engine.
    EXPECT_EQ (latencyAfterBlock[(size_t) (S / 512 + 1)], 2048);
    EXPECT_EQ (latencyAfterBlock[(size_t) (S / 512 + 2)], 512);
    // The new engine gets its first input at S + 1024 and has 512 samples of latency, so nothing
    // valid can come out before S + 1536.
    EXPECT_EQ (test::peak (b, 0, S + 575, 1024 + 512 - 575), 0.0f) << "silent until 512 samples after the change";
    EXPECT_GT (b.getSample (0, S + 1536), 0.0f);
    EXPECT_LT (b.getSample (0, S + 2110), 1.0f) << "576 samples of fade-in";
    // The fade-in starts at S + 1536 and its 576th sample is S + 1536 + 575 = S + 2111, where the
    // gain must be exactly 1 again.
    EXPECT_EQ (b.getSample (0, S + 2111), 1.0f);
    EXPECT_EQ (b.getSample (1, S + 2111), 1.0f);

    // Back before the fade-out ends: the output fades in again and the engine stays.
    Res back ({ { "mix", 0.0f } });
    juce::AudioBuffer<float> c (1, S + 4096);
    juce::FloatVectorOperations::fill (c.getWritePointer (0), 1.0f, c.getNumSamples());
    // Blocks of 256 are shorter than the 576-sample fade, so the parameter can go back while the
    // fade-out is still running.
    back.render (c, 256, nullptr, [&] (int index) {
        if ((index + 1) * 256 == S)
            back.rig.set ("latency", 1.0f);
        if ((index + 1) * 256 == S + 256)
            back.rig.set ("latency", 0.0f);
        // Checked after every block: a change that is withdrawn in time must not move the reported
        // latency even once.
        EXPECT_EQ (back.module.getLatencySamples(), 2048) << "block " << index;
    });
    // After 256 of 576 steps a straight fade is at about 0.56. The same number of steps upwards
    // brings it back to 1 at S + 511.
    EXPECT_GT (c.getSample (0, S + 255), 0.5f);
    EXPECT_LT (c.getSample (0, S + 255), 1.0f);
    EXPECT_EQ (c.getSample (0, S + 511), 1.0f);
}

TEST (VocalResonanceSuppressor, MixRampsStraightOver30msAndRestartsFromWhereItIs)
{
    // Depth 0 with Delta makes the wet path silent: the output is the dry signal times 1 - mix.
    Res r ({ { "depth", 0.0f }, { "delta", 1.0f } }, 48000.0, 240);
    // 4800 samples are 20 blocks of 240 and exceed the latency, so the delayed dry signal is
    // already a steady 1. The 30 ms ramp lasts 1440 samples, or six blocks.
    const int S = 4800;
    juce::AudioBuffer<float> b (1, S + 4800);
    juce::FloatVectorOperations::fill (b.getWritePointer (0), 1.0f, b.getNumSamples());
    r.render (b, 240, nullptr, [&] (int index) {
        if ((index + 1) * 240 == S)
            r.rig.set ("mix", 0.0f);
        // 720 samples is half the ramp, so the new target arrives when mix stands at one half.
        if ((index + 1) * 240 == S + 720)
            r.rig.set ("mix", 100.0f);
    });
    // At 100 % mix the output is the wet path alone, which is silent here.
    EXPECT_EQ (b.getSample (0, S - 1), 0.0f);
    // The first sample of the block already takes a step: k = 0 gives 1 / 1440, and k = 719 gives
    // 0.5.
    for (int k : { 0, 100, 359, 719 })
        EXPECT_NEAR (b.getSample (0, S + k), (k + 1) / 1440.0f, 1.0e-5f) << k;
    // Mid-ramp the target returns to 100 %: from 0.5 down to 0 over another 1440 samples.
    for (int k : { 0, 719, 1000 })
        EXPECT_NEAR (b.getSample (0, S + 720 + k), 0.5f - 0.5f * (k + 1) / 1440.0f, 5.0e-5f) << k;
    // The ramp has to land exactly on its target. An accumulated rounding error would leave a
    // trace of the dry signal.
    EXPECT_EQ (b.getSample (0, S + 720 + 1439), 0.0f);
}

// Reads the meter after each block to check attack, release and ceilings, then measures tone
// losses to check the frequency weights.
TEST (VocalResonanceSuppressor, FrameRulesMeasuredOnARingingTone)
{
    // Release: after the tone stops, silence has no level, every target is 0 and the meter falls
    // by the release coefficient per frame (one frame per 512-sample block at 48 kHz).
    {
        Res r ({ { "depth", 80.0f } });
        auto b = ringing (2, 96000, 2000.0, 48000.0);
        r.render (b, 512);
        // The analysis window is 2048 samples, or four blocks, so from index 5 on it contains
        // nothing but silence.
        juce::AudioBuffer<float> quiet (2, 512 * 12);
        quiet.clear();
        std::vector<float> meters;
        r.render (quiet, 512, nullptr, [&] (int) { meters.push_back (r.module.meter.load()); });
        // Asserted because the next lines divide by these values; a meter already near 0 would
        // make the ratios meaningless.
        ASSERT_GT (meters[5], 0.1f);
        // 512 samples at 48 per millisecond are 10.67 ms. With a release of 90 ms that gives exp
        // (-10.67 / 90) = 0.888 per frame.
        EXPECT_NEAR (meters[6] / meters[5], std::exp (-512.0 / 48.0 / 90.0), 0.002);
        // The same ratio four frames later shows that the fall is exponential and not a fixed
        // number of dB per frame.
        EXPECT_NEAR (meters[10] / meters[9], 0.888, 0.002);
    }
    // Attack: a steady tone whose target doubles (Depth 20 to 40) closes the gap by the attack
    // coefficient per frame.
    {
        Res r ({ { "depth", 20.0f } });
        // The bins are 48000 / 2048 = 23.4375 Hz apart, so 2015.625 Hz is exactly bin 86 and the
        // level is the same from frame to frame. Only the attack then moves the meter.
        auto b = test::sine (2, 96000, 2015.625, 48000.0, 0.5f); // a bin centre of N = 2048
        r.render (b, 512);
        r.rig.set ("depth", 40.0f);
        auto more = test::sine (2, 512 * 6, 2015.625, 48000.0, 0.5f);
        std::vector<float> m;
        r.render (more, 512, nullptr, [&] (int) { m.push_back (r.module.meter.load()); });
        // The gap shrinks by the same factor every frame, so the ratio of two successive steps is
        // that factor, whatever the target is. Here it is exp (-10.67 / 5), about 0.118.
        EXPECT_NEAR ((m[2] - m[1]) / (m[1] - m[0]), std::exp (-512.0 / 48.0 / 5.0), 0.01);
    }

    // Ceilings at Depth 100: 27 x 2.08 dB (Hard), 27 x 1.6 dB (Soft). A pure 6 kHz tone in the
    // short transform, lifted by the full Tilt, stands far above either.
    for (auto [hard, cap] : { std::pair { 1.0f, 56.16f }, std::pair { 0.0f, 43.2f } })
    {
        // Low at 48 kHz has bins 93.75 Hz apart, which puts 6 kHz exactly on bin 64. The range is
        // opened to 20 kHz so that its upper edge does not weaken the result.
        Res r ({ { "depth", 100.0f }, { "mode", hard }, { "tilt", 6.0f }, { "selectivity", 0.0f },
                 { "highfreq", 20000.0f }, { "latency", 1.0f } });
        auto b = test::sine (2, 96000, 6000.0, 48000.0, 0.5f);
        r.render (b, 512);
        EXPECT_NEAR (r.module.meter.load(), cap, 0.01f) << (hard > 0 ? "Hard" : "Soft");
    }

    // Frequency weights: a ringing tone against the same tone with the full range.
    const double full = toneLossDb ({ { "lowfreq", 20.0f }, { "highfreq", 20000.0f } }, 800.0);
    // The full loss is the denominator for every case below, so a small one would make the ratios
    // unreliable.
    ASSERT_GT (full, 6.0);
    struct Case { const char* name; Settings settings; double hz; double weight; double tolerance; };
    // weight is the expected share of the full loss, and tolerance is a share too. With a full
    // loss of 10 dB, the first case accepts 0.1 to 0.9 dB.
    const Case cases[] {
        // About 3.4 % at 800 Hz itself; the bin grid and the smoothing across bins blur the steep edge.
        { "800 Hz a third below Range Low", { { "lowfreq", 1000.0f } }, 800.0, 0.05, 0.04 },
        { "500 Hz well below Range Low", { { "lowfreq", 1000.0f } }, 500.0, 0.0, 1.0e-4 },
        { "inside a full Protect band", { { "lowfreq", 20.0f }, { "protect", 100.0f } }, 800.0, 0.0, 1.0e-4 },
        { "above 20 kHz", { { "lowfreq", 20.0f }, { "highfreq", 20000.0f } }, 21000.0, 0.0, 1.0e-4 },
    };
    for (const auto& c : cases)
    {
        // Each case runs in a new module. The Protect case leaves the band edges at their
        // defaults, so it relies on 800 Hz lying inside them.
        const double loss = toneLossDb (c.settings, c.hz);
        EXPECT_NEAR (loss / full, c.weight, c.tolerance) << c.name << ": " << loss << " dB of " << full;
    }
}

TEST (VocalResonanceSuppressor, SideModeLeavesOrSilencesTheMid)
{
    // A pure mid signal (left equals right) with a ringing tone.
    for (float deltaOn : { 0.0f, 1.0f })
    {
        // Stereo 2 lets only the side signal be reduced. With equal channels the side is 0, so
        // there is nothing to take away however high Depth is.
        Res r ({ { "stereo", 2.0f }, { "depth", 80.0f }, { "delta", deltaOn } });
        auto in = ringing (1, 48000, 1500.0, 48000.0);
        juce::AudioBuffer<float> b (2, 48000);
        // One mono signal is copied to both channels, which makes them identical bit for bit. Any
        // difference would put energy into the side.
        b.copyFrom (0, 0, in, 0, 0, 48000);
        b.copyFrom (1, 0, in, 0, 0, 48000);
        r.render (b, 512);
        const int N = r.module.getLatencySamples();
        if (deltaOn > 0.5f)
            EXPECT_LE (test::peak (b, 0, 2 * N), 1.0e-6f) << "Delta";
        else
        {
            juce::AudioBuffer<float> both (2, 48000);
            both.copyFrom (0, 0, in, 0, 0, 48000);
            both.copyFrom (1, 0, in, 0, 0, 48000);
            // The output must be the untouched input N samples later, apart from the rounding of
            // the transform and back.
            EXPECT_LE (maxAbsDifference (b, 2 * N, both, N, 48000 - 2 * N), 2.0e-6f);
        }
    }
}

TEST (VocalResonanceSuppressor, ExternalSidechainDrivesTheDetectorOnly)
{
    const double rate = 48000.0;
    // A whole number of blocks, 95232 samples, because the hand-written loop at the end advances
    // by 512 and always takes a full block.
    const int n = 512 * 186;
    auto programme = test::noise (2, n, 11, 0.2f);            // nothing rings in it
    auto key = ringing (2, n, 3000.0, rate, 0.4f, 0.02f, 12); // rings at 3 kHz

    // Each run gets its own module and its own copy of the programme. It returns the output and
    // the last meter value, so only the sidechain setup differs.
    auto run = [&] (float scOn, const juce::AudioBuffer<float>* side) {
        Res r ({ { "sc", scOn }, { "depth", 80.0f } });
        auto b = programme;
        r.render (b, 512, side);
        return std::pair { b, r.module.meter.load() };
    };
    auto [alone, meterAlone] = run (0.0f, nullptr);
    auto [keyed, meterKeyed] = run (1.0f, &key);
    // The programme has no peak of its own, so the extra reduction can come only from the key.
    EXPECT_GT (meterKeyed, meterAlone + 6.0f);

    // The programme's own 3 kHz region is cut by the key's detection; far from it, little changes.
    auto bandLevel = [&] (const juce::AudioBuffer<float>& b, int start, double hz) {
        // A single frequency of noise gives an erratic reading, so 13 amplitudes from 60 Hz below
        // to 60 Hz above are added. Over 24000 samples each of them completes a whole number of
        // periods.
        double sum = 0.0;
        for (double f = hz - 60.0; f <= hz + 60.0; f += 10.0)
            sum += toneAmplitude (b, 0, start, 24000, f, rate);
        return sum;
    };
    const int N = 2048;
    // The programme is read N samples earlier than the output, so both levels come from the same
    // passage. The key itself must not be audible, only the cut that it causes.
    const double cut = 20.0 * std::log10 (bandLevel (keyed, n - 24000, 3000.0) / bandLevel (programme, n - 24000 - N, 3000.0));
    const double aside = 20.0 * std::log10 (bandLevel (keyed, n - 24000, 8000.0) / bandLevel (programme, n - 24000 - N, 8000.0));
    EXPECT_LT (cut, -4.0);
    // 8 kHz is the counter-check: it may lose less than 1 dB, so the detection has to act locally
    // and not turn the whole signal down.
    EXPECT_GT (aside, -1.0);

    // A sidechain shorter than the block is ignored: the run equals one without it.
    Res r ({ { "sc", 1.0f }, { "depth", 80.0f } });
    auto b = programme;
    juce::AudioBuffer<float> shortKey (2, 511);
    // Res::render cuts the sidechain to the length of each block, so a key that is too short has
    // to be passed by hand.
    for (int start = 0; start < n; start += 512)
    {
        for (int c = 0; c < 2; ++c)
            shortKey.copyFrom (c, 0, key, c, start, 511);
        juce::AudioBuffer<float> part (b.getArrayOfWritePointers(), 2, start, 512);
        r.rig.context.sidechain = &shortKey;
        r.module.process (part, r.rig.context);
    }
    // alone was made with the sidechain switched off. Equality to the bit means that the detector
    // falls back on the programme itself for such a block.
    EXPECT_EQ (maxAbsDifference (b, 0, alone, 0, n), 0.0f);
}

TEST (VocalResonanceSuppressor, AverageEveryEighthFrameMeterEveryFrame)
{
    // Noise: the loudest reduction differs from frame to frame.
    Res r ({ { "depth", 80.0f } });
    // At 48 kHz one frame falls into each block of 512, so an index into the vectors is also a
    // frame number minus one.
    auto b = test::noise (2, 512 * 48, 31, 0.3f);
    std::vector<float> meters, averages;
    r.render (b, 512, nullptr, [&] (int) {
        meters.push_back (r.module.meter.load());
        averages.push_back (r.module.averageReduction.load());
    });
    int meterChanges = 0;
    // Starts after the first average, which appears with frame 8 (index 7).
    for (size_t i = 8; i < averages.size(); ++i)
    {
        const bool eighth = (i + 1) % 8 == 0;
        // Between two averages the published value must stand still. A change is allowed only at
        // indices 15, 23 and so on.
        if (! eighth)
            EXPECT_EQ (averages[i], averages[i - 1]) << "frame " << i + 1;
        meterChanges += meters[i] != meters[i - 1] ? 1 : 0;
    }
    EXPECT_NE (averages[15], averages[7]);
    EXPECT_NE (averages[23], averages[15]);
    // The loop compares sizes 8 to 47, that is 40 pairs, and each of them has to differ: the meter
    // is published for every frame.
    EXPECT_EQ (meterChanges, (int) meters.size() - 8);
}

// Besides the silenced block, this checks that the bad sample leaves nothing behind in the delays,
// the transform or the smoothed reductions.
TEST (VocalResonanceSuppressor, ABadSampleSilencesOnlyItsBlock)
{
    const int block = 512, n = 512 * 40, badBlock = 20;
    const auto clean = test::noise (2, n, 21, 0.3f);
    // 1e30 is a finite number, so testing for NaN and infinity alone would let it through, yet its
    // square no longer fits into a float.
    for (float bad : { std::numeric_limits<float>::quiet_NaN(), 1.0e30f, std::numeric_limits<float>::infinity() })
    {
        SCOPED_TRACE (bad);
        Res r ({ { "depth", 80.0f } });
        auto b = clean;
        b.setSample (0, badBlock * block + 100, bad);
        r.render (b, block);
        EXPECT_EQ (test::peak (b, 0, badBlock * block, block), 0.0f);
        // Only channel 0 received the bad sample, but the whole block is silenced, so the channels
        // stay together.
        EXPECT_EQ (test::peak (b, 1, badBlock * block, block), 0.0f);

        // From the next block on: the output of a fresh module fed from there.
        Res fresh ({ { "depth", 80.0f } });
        // Block 21 starts at sample 10752. From there on the module must behave as if it had just
        // been prepared, including the silence while its latency fills again.
        const int from = (badBlock + 1) * block;
        juce::AudioBuffer<float> rest (2, n - from);
        for (int c = 0; c < 2; ++c)
            rest.copyFrom (c, 0, clean, c, from, n - from);
        fresh.render (rest, block);
        EXPECT_EQ (maxAbsDifference (b, from, rest, 0, n - from), 0.0f);
        // Two silent outputs would also be equal, so the last block has to show that sound has
        // returned.
        EXPECT_GT (test::rmsDb (b, 0, n - block), -30.0);
    }
}

// Depth 100 in Hard mode gives the strongest reduction, and the input stops abruptly, so whatever
// the engine still holds has to run out within the promised time.
TEST (VocalResonanceSuppressor, OutputEndsWithinLatencyPlusTail)
{
    for (int low = 0; low < 2; ++low)
    {
        Res r ({ { "depth", 100.0f }, { "mode", 1.0f }, { "latency", (float) low } });
        const int burst = 20000;
        auto b = ringing (2, 40000, 1000.0, 48000.0);
        for (int c = 0; c < 2; ++c)
            b.clear (c, burst, 40000 - burst);
        // 300 is no divisor of the transform size, so frames begin and end in the middle of
        // blocks.
        r.render (b, 300);
        // Latency and tail are equal, so Normal ends 4096 samples after the burst, at 24096, and
        // Low 1024 after it, at 21024. Rounding keeps the sum of two quotients from falling one
        // sample short.
        const int end = burst + (int) std::lround ((r.module.getLatencySamples() / 48000.0 + r.module.getTailLengthSeconds()) * 48000.0);
        // Shows that sound is really still coming out after the input has stopped; otherwise the
        // silence checked next would prove nothing.
        EXPECT_GT (test::peak (b, 0, burst, end - burst), 0.0f);
        // Exactly 0 and not merely quiet, because a caller may stop processing once the tail is
        // over.
        EXPECT_EQ (test::peak (b, 0, end), 0.0f) << "latency " << low;
        EXPECT_EQ (test::peak (b, 1, end), 0.0f) << "latency " << low;
    }
}

//==============================================================================
namespace
{
ScanResonance peakAt (float hz, float gainDb, float q = 4.0f) { return { hz, gainDb, q }; }

struct ScanRun
{
    ScanResult result;
    // Returns the proposed value for a short id. -999 stands for a parameter that was not
    // proposed, which lets ScanCases check for absence with the same function.
    float value (const char* shortId) const
    {
        auto* p = result.find (juce::String ("res_") + shortId);
        return p != nullptr ? p->value : -999.0f;
    }
};

// Each call uses a new module, so defaultDepth is the depth that the proposal starts from. No rig
// or prepare is needed: the suggestion depends on the features alone.
ScanRun scan (int source, std::vector<ScanResonance> resonances, float harshDb = -3.0f, float defaultDepth = 60.0f,
              float tilt = 0.0f)
{
    ResonanceSuppressor module ("res", "Resonance", defaultDepth);
    ScanFeatures f;
    // Without this flag suggestFromScan leaves the result empty, as the end of the next test shows
    // with default features.
    f.valid = true;
    f.source = source;
    f.resonances = std::move (resonances);
    f.harshDb = harshDb;
    f.tilt = tilt;
    ScanRun run;
    module.suggestFromScan (f, run.result);
    return run;
}
} // namespace

TEST (VocalResonanceSuppressor, ScanProposesElevenValuesInOrder)
{
    auto run = scan (sourceVocal, { peakAt (2000.0f, 9.0f, 5.0f) }, -3.0f, 35.0f);
    juce::StringArray ids;
    for (auto& p : run.result.proposals)
        ids.add (p.paramId);
    // The order is part of the check. Six parameters are absent from this list, and ScanCases
    // verifies that they never appear.
    EXPECT_EQ (ids.joinIntoString (","), "res_depth,res_sharpness,res_selectivity,res_lowfreq,res_highfreq,res_tilt,"
                                         "res_attack,res_release,res_mode,res_delta,res_mix");
    EXPECT_EQ (run.value ("sharpness"), 60.0f);
    EXPECT_EQ (run.value ("selectivity"), 55.0f);
    EXPECT_EQ (run.value ("lowfreq"), 250.0f);
    EXPECT_EQ (run.value ("highfreq"), 10000.0f);
    EXPECT_EQ (run.value ("depth"), 41.0f); // 35 + 2 x (9 - 6)
    EXPECT_EQ (run.value ("attack"), 3.0f);
    EXPECT_EQ (run.value ("release"), 70.0f);
    EXPECT_EQ (run.value ("mix"), 100.0f);

    ScanResult none;
    ResonanceSuppressor ("res", "Resonance", 60.0f).suggestFromScan (ScanFeatures {}, none);
    EXPECT_TRUE (none.proposals.empty());
    EXPECT_TRUE (none.notes.isEmpty());
}

// Each row gives the features and then the proposals and notes they must lead to. The notes are
// compared word for word, so any change to their wording or number format shows up here.
TEST (VocalResonanceSuppressor, ScanCases)
{
    struct Case
    {
        // An empty notes list means that the notes are not checked for that case, as in "depth
        // capped". Only the listed values are compared.
        const char* name;
        int source;
        std::vector<ScanResonance> resonances;
        float harshDb, defaultDepth;
        std::vector<std::pair<const char*, float>> values;
        juce::StringArray notes;
    };
    // All five count as ringing peaks, but the note names no more than the first three.
    const std::vector<ScanResonance> five { peakAt (3000, 6), peakAt (4000, 5), peakAt (5000, 4), peakAt (6000, 3),
                                            peakAt (7000, 3) };
    // Harshness raises Depth too: the expected values agree with 2 per dB above -2 dB, so 1.5 dB
    // gives 60 + 2 x 3.5 = 67. A peak left alone still counts: the drums get 60 + 2 x (8 - 6) = 64
    // from their 200 Hz peak, while the 7 dB one would give 62. In the vocal case Range Low drops
    // to two thirds of 200 Hz, written as 133 in the note and proposed as 130.
    const Case cases[] {
        { "no candidate", sourceAudio, { peakAt (100.0f, 9.0f), peakAt (2000.0f, 2.4f) }, -3.0f, 60.0f,
          { { "sharpness", 56 }, { "selectivity", 50 }, { "depth", 60 }, { "lowfreq", 800 }, { "highfreq", 12000 } },
          { "No single ringing peak - working on broad harshness instead", "Range 800 Hz - 12.0 kHz, depth 60 %",
            "Attack 5.0 ms / release 90 ms for audio" } },
        { "no candidate, harsh", sourceGuitar, {}, 1.5f, 60.0f, { { "selectivity", 40 }, { "tilt", 1 }, { "depth", 67 } },
          { "No single ringing peak - working on broad harshness instead",
            "Range 700 Hz - 8.0 kHz, depth 67 % (2.5-5 kHz sits 1.5 dB vs the body)",
            "Attack 5.0 ms / release 90 ms for guitar" } },
        { "vocal floor", sourceVocal, {}, -3.0f, 35.0f, { { "depth", 40 } },
          { "No single ringing peak - working on broad harshness instead", "Range 250 Hz - 10.0 kHz, depth 40 %",
            "Attack 3.0 ms / release 70 ms for vocal" } },
        { "five candidates", sourceSynth, five, -1.6f, 60.0f, { { "depth", 61 }, { "selectivity", 50 } },
          { "Ringing peaks at 3.0 kHz (+6.0 dB), 4.0 kHz (+5.0 dB), 5.0 kHz (+4.0 dB)",
            "Range 500 Hz - 12.0 kHz, depth 61 %", "Attack 5.0 ms / release 90 ms for synth" } },
        { "clause from -1.4 dB", sourceKeys, {}, -1.4f, 60.0f, { { "depth", 61 } },
          { "No single ringing peak - working on broad harshness instead",
            "Range 500 Hz - 12.0 kHz, depth 61 % (2.5-5 kHz sits -1.4 dB vs the body)",
            "Attack 5.0 ms / release 90 ms for keys" } },
        { "depth capped", sourceBass, { peakAt (1000, 20) }, 10.0f, 80.0f, { { "depth", 75 }, { "tilt", 1 } }, {} },
        { "drums leave a low peak alone", sourceDrums, { peakAt (200, 8), peakAt (5000, 7) }, -3.0f, 60.0f,
          { { "lowfreq", 250 }, { "highfreq", 14000 }, { "attack", 1.5f }, { "release", 45 } },
          { "Ringing peaks at 5.0 kHz (+7.0 dB)", "200 Hz left alone - in a drums that is a note, not a resonance",
            "Range 250 Hz - 14.0 kHz, depth 64 %", "Attack 1.5 ms / release 45 ms for drums" } },
        { "a vocal never does", sourceVocal, { peakAt (200, 8) }, -3.0f, 60.0f, { { "lowfreq", 130 } },
          { "Ringing peaks at 200 Hz (+8.0 dB)", "Range 133 Hz - 10.0 kHz, depth 64 %",
            "Attack 3.0 ms / release 70 ms for vocal" } },
        { "full mix", sourceFullMix, { peakAt (150, 8) }, -3.0f, 60.0f, { { "lowfreq", 250 } },
          { "No single ringing peak - working on broad harshness instead",
            "150 Hz left alone - in a full mix that is a note, not a resonance",
            "Range 250 Hz - 12.0 kHz, depth 64 %", "Attack 10.0 ms / release 160 ms for full mix" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto run = scan (c.source, c.resonances, c.harshDb, c.defaultDepth);
        for (auto& [id, v] : c.values)
            EXPECT_EQ (run.value (id), v) << id;
        // Joining with line breaks compares number, order and text of the notes in one step.
        if (! c.notes.isEmpty())
            EXPECT_EQ (run.result.notes.joinIntoString ("\n"), c.notes.joinIntoString ("\n"));
        // These concern latency, routing and protection, which a scan must leave as the user set
        // them.
        for (auto* never : { "latency", "stereo", "sc", "protect", "protlo", "prothi" })
            EXPECT_EQ (run.value (never), -999.0f) << never;
    }
}

//==============================================================================
ZT_CONTRACT_ROWS (resonanceContractRows)
{
    using zt::test::ContractCase;
    using zt::test::maker;
    // Each row describes one way to build and run the module for the shared contract tests. Fields
    // that a row does not set keep the defaults of ContractCase.
    std::vector<ContractCase> rows;
    {
        ContractCase c;
        c.name = "Resonance suppressor, Normal";
        c.make = maker<ResonanceSuppressor> (juce::String ("res"), juce::String ("Resonance"), 60.0f);
        // Two corners of the parameter space: the hardest reduction with full upward Tilt, and
        // Delta on the side signal with full downward Tilt.
        c.extremes = { { { "depth", 100.0f }, { "mode", 1.0f }, { "sharpness", 100.0f }, { "attack", 0.5f }, { "tilt", 6.0f } },
                       { { "depth", 100.0f }, { "delta", 1.0f }, { "stereo", 2.0f }, { "selectivity", 0.0f }, { "tilt", -6.0f } } };
        // Each entry holds the settings before and after a jump. They cover Depth from end to end,
        // an engine change with its fades, and a stereo mode change combined with the mix ramp.
        c.jumps = { { { { "depth", 0.0f } }, { { "depth", 100.0f } } },
                    { { { "latency", 0.0f } }, { { "latency", 1.0f } } },
                    { { { "stereo", 0.0f }, { "mix", 100.0f } }, { { "stereo", 1.0f }, { "mix", 0.0f } } } };
        rows.push_back (c);
    }
    {
        ContractCase c;
        c.name = "Resonance suppressor, Low, mono, 44.1 kHz";
        c.make = maker<ResonanceSuppressor> (juce::String ("res"), juce::String ("Resonance"), 35.0f);
        c.settings = { { "latency", 1.0f } };
        c.sampleRate = 44100.0;
        // 37 is odd and shares no factor with the power-of-two transform sizes, so frame
        // boundaries drift through the blocks. The mono signal also covers the path without a
        // second channel.
        c.blockSize = 37;
        c.channels = 1;
        rows.push_back (c);
    }
    {
        ContractCase c;
        c.name = "Resonance suppressor, Mid, 96 kHz";
        c.make = maker<ResonanceSuppressor> (juce::String ("res"), juce::String ("Resonance"), 60.0f);
        c.settings = { { "stereo", 1.0f }, { "mode", 1.0f } };
        // At 96 kHz the engine uses its larger transform, so this row covers the 4096-sample
        // latency.
        c.sampleRate = 96000.0;
        rows.push_back (c);
    }
    return rows;
}

// Switched off, the module still analyses and reduces but puts off the resynthesis while nobody
// hears it; switched back on, it must sound exactly as if it had run all along. Two modules hear
// the same ringing noise: one stays on, the other goes off for stretches longer and shorter than
// the 100 ms after which it stops resynthesising, and comes back on in the middle of a frame. In
// every block where the second is on, its output has the same bits as the first's.
TEST (VocalResonanceSuppressor, SwitchedOffAndOnAgainSoundsAsIfItHadRunThroughout)
{
    struct Case
    {
        const char* name;
        int channels, block;
        Settings settings;
    };
    // With 512 the frames line up with the blocks. 300 and 173 do not divide them, so there the
    // switch falls inside a frame.
    const Case cases[] = {
        { "stereo, 512-sample blocks", 2, 512, { { "depth", 80.0f } } },
        { "mono, 300-sample blocks", 1, 300, { { "depth", 80.0f } } },
        { "stereo, low latency, mid only, 173-sample blocks", 2, 173, { { "depth", 80.0f }, { "latency", 1.0f }, { "stereo", 1.0f } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Both modules get the same settings, including On at the start, so their states are equal
        // until the first switch.
        Res always (c.settings, 48000.0, c.block, c.channels), switched (c.settings, 48000.0, c.block, c.channels);
        const int n = 48000 * 4;
        const auto in = ringing (c.channels, n, 2500.0, 48000.0);
        // Off from 0.2 s to 1.5 s, from 2.0 s to 2.05 s and from 2.5 s to 3.3 s.
        const auto isOn = [] (int sample) {
            // The gaps last 1.3 s, 50 ms and 0.8 s. The middle one is shorter than the 100 ms, so
            // resynthesis never stops there; the other two have to catch up on what was put off.
            const double t = sample / 48000.0;
            return ! ((t >= 0.2 && t < 1.5) || (t >= 2.0 && t < 2.05) || (t >= 2.5 && t < 3.3));
        };
        int blocksCompared = 0, blocksDiffering = 0;
        for (int start = 0; start < n; start += c.block)
        {
            const int len = std::min (c.block, n - start);
            // process works in place, so each module needs its own copy of the block.
            juce::AudioBuffer<float> a (c.channels, len), b (c.channels, len);
            for (int ch = 0; ch < c.channels; ++ch)
            {
                a.copyFrom (ch, 0, in, ch, start, len);
                b.copyFrom (ch, 0, in, ch, start, len);
            }
            // The state is decided once per block from its first sample. At 512 the switch due at
            // sample 9600 therefore happens at 9728.
            const bool on = isOn (start);
            switched.rig.set ("on", on ? 1.0f : 0.0f);
            always.module.process (a, always.rig.context);
            // The module is called while it is off as well. It needs the input of those blocks to
            // keep its analysis and reduction up to date.
            switched.module.process (b, switched.rig.context);
            if (on)
            {
                ++blocksCompared;
                // Comparing memory is stricter than comparing values, as it also tells 0 from -0.
                // A tolerance would hide a frame that was rebuilt in a slightly different way.
                for (int ch = 0; ch < c.channels; ++ch)
                    if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) len) != 0)
                        ++blocksDiffering;
            }
        }
        // Makes sure the comparison really took place: 1.85 s are switched on, about 173 blocks
        // even at the largest block size.
        EXPECT_GT (blocksCompared, 100);
        EXPECT_EQ (blocksDiffering, 0);
        // The meters agree only if the reduction kept running during the gaps, since its smoothing
        // depends on all earlier frames.
        EXPECT_EQ (always.module.meter.load(), switched.module.meter.load());
    }
}
