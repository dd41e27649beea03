// The stereo imager measured from outside: transparency, band widths against the analog
// Linkwitz-Riley responses, the band fade, Mono Bass, balance, the meters, bad samples and SCAN.
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "modules/tone/StereoImager.h"
#include "tests/unit/ModuleTestKit.h"
#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>
#include <cmath>
#include <complex>

using namespace zt;
using Settings = std::vector<std::pair<juce::String, float>>;

namespace
{
constexpr double fs = 48000.0;

// Always 48 kHz and two channels; only the settings and the block size vary.
struct Rig : test::PreparedModule<StereoImager>
{
    explicit Rig (const Settings& settings = {}, int block = 256)
        : PreparedModule ("img", "Imager", settings, fs, block, 2)
    {
    }
};

// A stereo buffer of mid and side sines: left = mid + side, right = mid - side.
juce::AudioBuffer<float> midSide (int n, double midHz, float midAmp, double sideHz, float sideAmp)
{
    juce::AudioBuffer<float> b (2, n);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / fs;
        const float m = midAmp * (float) std::sin (2.0 * juce::MathConstants<double>::pi * midHz * t);
        // The 0.3 rad offset keeps the side from starting at zero together with the mid.
        const float s = sideAmp * (float) std::sin (2.0 * juce::MathConstants<double>::pi * sideHz * t + 0.3);
        b.setSample (0, i, m + s);
        b.setSample (1, i, m - s);
    }
    return b;
}

// RMS in dB of the side (L - R) / 2 over [start, start + length).
double sideDb (const juce::AudioBuffer<float>& b, int start, int length)
{
    double sum = 0.0;
    for (int i = start; i < start + length; ++i)
        sum += std::pow (0.5 * (b.getSample (0, i) - b.getSample (1, i)), 2.0);
    // The tiny offset turns silence into -300 dB instead of minus infinity.
    return 10.0 * std::log10 (sum / length + 1.0e-30);
}

// Analog fourth-order Linkwitz-Riley bands at f for a crossover at fc.
using Complex = std::complex<double>;
// s is the frequency relative to the crossover. At f = fc it is j, the denominator becomes j *
// sqrt 2 and the magnitude is 0.707, about -3 dB.
Complex butterLow (double f, double fc) { const Complex s (0.0, f / fc); return 1.0 / (s * s + std::sqrt (2.0) * s + 1.0); }
Complex butterHigh (double f, double fc) { const Complex s (0.0, f / fc); return s * s / (s * s + std::sqrt (2.0) * s + 1.0); }
// Squaring the Butterworth response gives -6 dB at the crossover. Low and high are in phase at
// every frequency, and their sum is an all-pass of magnitude 1; the expected values below build on
// both facts.
Complex lrLow (double f, double fc) { return butterLow (f, fc) * butterLow (f, fc); }
Complex lrHigh (double f, double fc) { return butterHigh (f, fc) * butterHigh (f, fc); }
double db (Complex h) { return 20.0 * std::log10 (std::abs (h)); }
} // namespace

// The comparison is sample by sample, so it also catches a phase shift. The band path's all-pass
// sums would fail it even with a flat magnitude, so the defaults have to stay clear of that path.
TEST (ToneStereoImager, DefaultsPassTheInputUnchanged)
{
    Rig r;
    const auto in = test::noise (2, 48000, 3, 0.5f);
    const auto out = r.run (in);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 48000; ++i)
            ASSERT_NEAR (out.getSample (c, i), in.getSample (c, i), 1.0e-6f) << "channel " << c << " sample " << i;
}

// Side-only tones through band widths, against the analog crossover tree: the low band goes
// through the all-pass of the upper split (its LR4 low + high), the upper band through the upper split.
TEST (ToneStereoImager, BandWidthsFollowTheCrossoverTree)
{
    struct Case
    {
        const char* name;
        Settings settings;
        double toneHz;
        // The splits used for the analog reference, not always those in the settings: the third
        // case asks for 1000 Hz but expects 1.5 * 800 = 1200 Hz.
        double x1, x2;
        // Widths as factors, so a setting of 200 is 2.0 here.
        double wlo, wmid, whi;
    };
    // Expected side levels: about -49.6 dB for the first case, since 60 Hz only leaks through the
    // 250 Hz high-pass; -6 dB for the second, where the mid band keeps half at the split; +5.8 dB
    // for the last, (2 * 16 + 1) / 17 = 1.94.
    const Case cases[] = {
        { "low width 0 at 60 Hz", { { "wlo", 0.0f } }, 60.0, 250.0, 4000.0, 0.0, 1.0, 1.0 },
        { "high width 0 at the 4 kHz split", { { "whi", 0.0f } }, 4000.0, 250.0, 4000.0, 1.0, 1.0, 0.0 },
        { "splits 800 / 1000 run at 1200 Hz", { { "whi", 0.0f }, { "x1", 800.0f }, { "x2", 1000.0f } }, 1200.0, 800.0, 1200.0, 1.0, 1.0, 0.0 },
        { "high width 200 at 8 kHz", { { "whi", 200.0f } }, 8000.0, 250.0, 4000.0, 1.0, 1.0, 2.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig r (c.settings);
        // With no mid the channels are opposite, so the level change of the side comes from the
        // widths and crossovers alone.
        const auto out = r.run (midSide (48000, 100.0, 0.0f, c.toneHz, 0.25f));
        const Complex low = (lrLow (c.toneHz, c.x2) + lrHigh (c.toneHz, c.x2)) * lrLow (c.toneHz, c.x1);
        const Complex upper = lrHigh (c.toneHz, c.x1);
        // The bands are added as complex values because their phases decide how they sum near a
        // split.
        const Complex h = c.wlo * low + upper * (c.wmid * lrLow (c.toneHz, c.x2) + c.whi * lrHigh (c.toneHz, c.x2));
        // RMS of a sine with peak 0.25, about -15.05 dB.
        const double inputDb = 20.0 * std::log10 (0.25 / std::sqrt (2.0));
        // Only the second half is measured, after the filters and the fade-in of the band path
        // have settled.
        EXPECT_NEAR (sideDb (out, 24000, 24000) - inputDb, db (h), 0.3);
    }
}

// The mid/high split is held at 1.5 times the low/mid split, also below its own range (as handles
// that are not bound to the parameter state can ask).
TEST (ToneStereoImager, MidHighSplitStaysAboveOneAndAHalfTimesTheLowMidSplit)
{
    StereoImager imager ("img", "Imager");
    // The upper split asks for 300 Hz, below 1.5 * 250 = 375 Hz, so the limit has to act.
    std::atomic<float> x1 { 250.0f }, x2 { 300.0f }, wide { 100.0f }, none { 0.0f }, below { 120.0f };
    // The handles keep pointers to these atomics, so the atomics must stay alive while process
    // runs. One atomic can serve several handles, as the shared width and the shared zero do.
    imager.lowMidSplit.value = &x1;
    imager.midHighSplit.value = &x2;
    imager.lowWidth.value = &wide;
    imager.midWidth.value = &wide;
    imager.highWidth.value = &none;
    imager.monoBelow.value = &below;
    imager.balance.value = &none;
    imager.monoBass.value = &none;
    imager.prepare (fs, 256, 2);
    // A tone right at the expected split reacts strongly to where the split really is: about -4.7
    // dB with it at 375 Hz, but about -7.8 dB if it ran at the requested 300 Hz.
    auto out = midSide (48000, 100.0, 0.0f, 375.0, 0.25f);
    ProcessContext context;
    for (int start = 0; start < 48000; start += 256)
    {
        // 48000 is not a multiple of 256: after 187 full blocks the last one has 128 samples.
        juce::AudioBuffer<float> block (out.getArrayOfWritePointers(), 2, start, std::min (256, 48000 - start));
        imager.process (block, context);
    }
    const Complex low = (lrLow (375.0, 375.0) + lrHigh (375.0, 375.0)) * lrLow (375.0, 250.0);
    // The high band has width 0 and so has no term here; low and mid count in full.
    const Complex h = low + lrHigh (375.0, 250.0) * lrLow (375.0, 375.0);
    EXPECT_NEAR (sideDb (out, 24000, 24000) - 20.0 * std::log10 (0.25 / std::sqrt (2.0)), db (h), 0.3);
}

// At the defaults the input passes directly; setting the low width to 0 brings in the band path
// while audio runs. The change falls on a block boundary, after 100 blocks of 240 samples.
TEST (ToneStereoImager, BandPathFadesInOver40ms)
{
    Rig r;
    const auto in = midSide (48000, 1000.0, 0.2f, 60.0, 0.25f);
    auto out = in;
    // Both buffers are views into out, so the two renders write one continuous signal and the seam
    // can be inspected afterwards.
    juce::AudioBuffer<float> before (out.getArrayOfWritePointers(), 2, 0, 24000);
    juce::AudioBuffer<float> after (out.getArrayOfWritePointers(), 2, 24000, 24000);
    r.rig.render (before, 240);
    r.rig.set ("wlo", 0.0f);
    r.rig.render (after, 240);

    // The reference is taken from the second half of the part before the change.
    const double full = sideDb (out, 12000, 12000);
    EXPECT_GT (sideDb (out, 24000 + 120, 240), full - 3.0);  // 2.5 .. 7.5 ms in: mostly still wide
    // The 250 Hz crossover leaves the 60 Hz side at about -49.6 dB, so a limit of -40 dB has room
    // to spare.
    EXPECT_LT (sideDb (out, 24000 + 4800, 19200), full - 40.0);  // from 100 ms: mono
    // The search starts at sample 24000 and compares it with 23999, so the very first step after
    // the change counts too.
    float step = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 24000; i < 24000 + 4800; ++i)
            step = std::max (step, std::abs (out.getSample (c, i) - out.getSample (c, i - 1)));
    EXPECT_LT (step, 0.05f);  // no click: a 1 kHz tone of 0.45 moves by up to 0.03 per sample
}

TEST (ToneStereoImager, MonoBassLeavesWhatTheCrossoverPassesAbove)
{
    // All widths stay at 100 %, so the band splits add only phase and the Mono Below crossover
    // alone sets the remaining side level.
    Rig r ({ { "mono", 1.0f }, { "monof", 120.0f } });
    const auto out = r.run (midSide (48000, 100.0, 0.0f, 50.0, 0.25f));
    const double inputDb = 20.0 * std::log10 (0.25 / std::sqrt (2.0));
    EXPECT_NEAR (sideDb (out, 24000, 24000) - inputDb, db (lrHigh (50.0, 120.0)), 0.3);  // about -30.7 dB
}

// With Mono Bass on at equal widths the mid runs through the band path: the all-pass sums of the two
// splits and of the Mono Below crossover. No bulk delay (latency 0): the response is flat, starts at
// sample 0 and has the analog all-passes' group delay at 100 Hz. Its largest sample is where the
// mid/high split's all-pass puts it: one sample late at 44.1 and 48 kHz with the 4 kHz split (its
// second sample outweighs its first), on time at 96 kHz or with a 1 kHz split.
TEST (ToneStereoImager, MonoBassMidIsAnAllPassWithoutDelay)
{
    struct Case
    {
        double rate, x2;
        int peak;
    };
    const Case cases[] = { { 44100.0, 4000.0, 1 }, { 48000.0, 4000.0, 1 }, { 96000.0, 4000.0, 0 }, { 48000.0, 1000.0, 0 } };
    // Group delay of the analog second-order all-pass (Q 1/sqrt 2: a Linkwitz-Riley low + high) at f.
    auto allPassDelay = [] (double f, double fc)
    {
        const double w = 2.0 * juce::MathConstants<double>::pi * f, w0 = 2.0 * juce::MathConstants<double>::pi * fc, k = std::sqrt (2.0);
        return 2.0 * k * w0 * (w0 * w0 + w * w) / (std::pow (w0 * w0 - w * w, 2.0) + std::pow (k * w * w0, 2.0));
    };
    constexpr int order = 16, n = 1 << order;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string ((int) c.rate) + " Hz, split at " + std::to_string ((int) c.x2) + " Hz");
        StereoImager module ("img", "Imager");
        test::ModuleRig rig (module);
        // The widths are left equal, so it is Mono Bass that brings in the band path.
        rig.set ({ { "mono", 1.0f }, { "monof", 120.0f }, { "x1", 250.0f }, { "x2", (float) c.x2 } });
        rig.prepare (c.rate, 512);
        EXPECT_EQ (module.getLatencySamples(), 0);
        // The same impulse in both channels is pure mid, which Mono Bass must not attenuate.
        auto response = test::impulse (2, n);
        rig.render (response, 512);

        EXPECT_EQ (test::peakIndex (response, 0), c.peak);
        // A strong first sample rules out a bulk delay also in the cases where the peak comes one
        // sample later.
        EXPECT_GT (std::abs (response.getSample (0, 0)), 0.3f);

        std::vector<std::complex<float>> in ((size_t) n), spectrum ((size_t) n);
        for (int i = 0; i < n; ++i)
            in[(size_t) i] = response.getSample (0, i);
        // The input was a unit impulse, so the spectrum of the output is the response itself and
        // flat means 0 dB, with no reference to subtract.
        juce::dsp::FFT (order).perform (in.data(), spectrum.data(), false);
        float deviation = 0.0f;
        // DC and the Nyquist bin are left out.
        for (int k = 1; k < n / 2; ++k)
            deviation = std::max (deviation, std::abs (20.0f * std::log10 (std::abs (spectrum[(size_t) k]))));
        EXPECT_LT (deviation, 0.05f);

        // The nearest bin is close to 100 Hz but not on it: at 48 kHz, 136.5 rounds to 137, which
        // is 100.3 Hz. The 2 % tolerance below covers this.
        const int bin = (int) std::lround (100.0 * n / c.rate);
        // Dividing the two neighbouring bins gives their phase difference directly, without
        // unwrapping. It works as long as the difference stays below half a turn; here it is about
        // 0.06 rad.
        const double dPhase = std::arg (spectrum[(size_t) bin + 1] / spectrum[(size_t) bin - 1]);
        // The two bins lie 2 * 2 pi / n radians per sample apart. The first division gives the
        // delay in samples, the second turns it into seconds.
        const double delay = -dPhase / (2.0 * juce::MathConstants<double>::twoPi / n) / c.rate;
        const double expected = allPassDelay (100.0, 250.0) + allPassDelay (100.0, c.x2) + allPassDelay (100.0, 120.0);
        EXPECT_NEAR (delay, expected, 0.02 * expected);
    }
}

// At +100 the mid is gone and the channels cancel when added; at -100 the side is gone and they
// are equal.
TEST (ToneStereoImager, BalanceKeepsOnlySideOrOnlyMid)
{
    for (const float bal : { 100.0f, -100.0f })
    {
        SCOPED_TRACE (bal);
        Rig r ({ { "bal", bal } });
        const auto out = r.run (test::noise (2, 9600, 4, 0.5f));
        float worst = 0.0f;
        // The first 100 ms are skipped so that the balance has reached its end value.
        for (int i = 4800; i < 9600; ++i)
        {
            const float l = out.getSample (0, i), rr = out.getSample (1, i);
            worst = std::max (worst, std::abs (bal > 0.0f ? l + rr : l - rr));
        }
        EXPECT_LT (worst, 1.0e-6f);
        // Silence would also pass the check above, so the output must still carry signal.
        EXPECT_GT (test::peak (out, 0, 4800), 0.1f);
    }
}

TEST (ToneStereoImager, MetersReadCorrelationAndWidth)
{
    struct Case
    {
        const char* name;
        float leftGain, rightGain;
        float correlation, width;
    };
    // A single channel has equal mid and side and reads width 1, the same as pure side. Silence
    // has no defined correlation and must read as centred, 1 and 0, not as NaN.
    const Case cases[] = {
        { "left = right", 1.0f, 1.0f, 1.0f, 0.0f },
        { "left = -right", 1.0f, -1.0f, -1.0f, 1.0f },
        { "left only", 1.0f, 0.0f, 0.0f, 1.0f },
        { "right only", 0.0f, 1.0f, 0.0f, 1.0f },
        { "silence", 0.0f, 0.0f, 1.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig r;
        // Both channels are scaled copies of one noise, so the expected correlation is exact apart
        // from rounding.
        const auto source = test::noise (1, 24000, 8, 0.4f);
        juce::AudioBuffer<float> in (2, 24000);
        for (int i = 0; i < 24000; ++i)
        {
            in.setSample (0, i, c.leftGain * source.getSample (0, i));
            in.setSample (1, i, c.rightGain * source.getSample (0, i));
        }
        r.run (in);
        EXPECT_NEAR (r.module.correlationMeter.load(), c.correlation, 1.0e-5f);
        EXPECT_NEAR (r.module.widthMeter.load(), c.width, 1.0e-5f);
    }

    // The scope keeps every second sample.
    Rig r;
    auto in = test::noise (2, 512, 2);
    // The whole buffer goes in at once although the rig was prepared for blocks of 256. Processing
    // is in place, so the scope is compared below with what leaves the module.
    r.module.process (in, r.rig.context);
    // 512 / 2 = 256 points were written; point 1 holds sample 2 and point 255 holds sample 510.
    EXPECT_EQ (r.module.scopeWriteIndex.load(), 256);
    EXPECT_EQ (r.module.scopeLeft[1].load(), in.getSample (0, 2));
    EXPECT_EQ (r.module.scopeRight[255].load(), in.getSample (1, 510));

    // A mono buffer passes untouched and reads as centred.
    auto mono = test::noise (1, 512, 5);
    const auto copy = mono;
    // The same module has just metered stereo noise, so the mono call must set the meters to
    // centred itself; old readings would fail the checks below.
    r.module.process (mono, r.rig.context);
    EXPECT_EQ (test::peak (mono, 0), test::peak (copy, 0));
    EXPECT_EQ (r.module.correlationMeter.load(), 1.0f);
    EXPECT_EQ (r.module.widthMeter.load(), 0.0f);
}

TEST (ToneStereoImager, NonFiniteBlockIsSilencedThenAudioReturns)
{
    // These settings keep the crossovers running. They are recursive filters, in which a NaN would
    // stay for good unless their state is cleared.
    Rig r ({ { "wlo", 0.0f }, { "mono", 1.0f } });
    r.run (test::noise (2, 4800, 1, 0.5f));
    auto bad = test::noise (2, 256, 2, 0.5f);
    // One bad sample in the left channel must silence the whole block in both channels.
    bad.setSample (0, 50, std::numeric_limits<float>::quiet_NaN());
    r.module.process (bad, r.rig.context);
    EXPECT_EQ (test::peak (bad, 0), 0.0f);
    EXPECT_EQ (test::peak (bad, 1), 0.0f);
    EXPECT_EQ (r.module.correlationMeter.load(), 1.0f);
    EXPECT_EQ (r.module.widthMeter.load(), 0.0f);

    auto next = test::noise (2, 256, 3, 0.5f);
    r.module.process (next, r.rig.context);
    // -1 means that every sample is finite. Together with the level check it shows that the very
    // next block plays again.
    EXPECT_EQ (test::firstNonFinite (next), -1);
    EXPECT_GT (test::peak (next, 0), 0.1f);
    EXPECT_TRUE (std::isfinite (r.module.correlationMeter.load()));
}

TEST (ToneStereoImager, ScanCentresTheLowsAndSetsTheWidths)
{
    struct Case
    {
        const char* name;
        bool stereo;
        int source;
        float sideRatio, correlation;
        // Ids without the "img_" prefix, in the order in which the module has to add them.
        Settings proposals;
        juce::StringArray notes;
    };
    // The drum loop and the vocal share a side ratio of 0.08, yet only the drums are widened, so
    // the source matters as well as the measurement. It also moves the mono frequency: 120 Hz for
    // a full mix, 150 Hz for the other stereo cases. The mono capture gets no frequency or balance
    // proposal at all.
    const Case cases[] = {
        { "narrow drum loop", true, sourceDrums, 0.08f, 0.9f,
          { { "mono", 1 }, { "monof", 150 }, { "wlo", 100 }, { "wmid", 108 }, { "whi", 120 }, { "bal", 0 } },
          { "Mono below 150 Hz - the low end stays centred and translates to clubs and phones",
            "Highs widened to 120% - the image is narrow (side/mid 0.08)" } },
        { "narrow full mix", true, sourceFullMix, 0.05f, 0.9f,
          { { "mono", 1 }, { "monof", 120 }, { "wlo", 100 }, { "wmid", 108 }, { "whi", 120 }, { "bal", 0 } },
          { "Mono below 120 Hz - the low end stays centred and translates to clubs and phones",
            "Highs widened to 120% - the image is narrow (side/mid 0.05)" } },
        { "phasey guitar", true, sourceGuitar, 0.3f, 0.15f,
          { { "mono", 1 }, { "monof", 150 }, { "wlo", 100 }, { "wmid", 85 }, { "whi", 90 }, { "bal", 0 } },
          { "Mono below 150 Hz - the low end stays centred and translates to clubs and phones",
            "Width trimmed - correlation 0.15, risk of mono collapse" } },
        { "ordinary vocal", true, sourceVocal, 0.08f, 0.8f,
          { { "mono", 1 }, { "monof", 150 }, { "wlo", 100 }, { "wmid", 100 }, { "whi", 100 }, { "bal", 0 } },
          { "Mono below 150 Hz - the low end stays centred and translates to clubs and phones" } },
        { "mono capture", false, sourceDrums, 0.0f, 1.0f,
          { { "mono", 0 }, { "wlo", 100 }, { "wmid", 100 }, { "whi", 100 } },
          { "Mono source: width left alone" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        StereoImager imager ("img", "Imager");
        ScanFeatures f;
        f.valid = true;
        f.stereo = c.stereo;
        f.source = c.source;
        f.sideRatio = c.sideRatio;
        f.correlation = c.correlation;
        ScanResult result;
        imager.suggestFromScan (f, result);
        // Stops the case on a wrong count, before the loop indexes both lists together.
        ASSERT_EQ (result.proposals.size(), c.proposals.size());
        for (size_t i = 0; i < c.proposals.size(); ++i)
        {
            EXPECT_EQ (result.proposals[i].paramId, "img_" + c.proposals[i].first);
            EXPECT_EQ (result.proposals[i].value, c.proposals[i].second) << c.proposals[i].first;
        }
        EXPECT_EQ (result.notes, c.notes);
    }

    StereoImager imager ("img", "Imager");
    ScanResult result;
    // Features without the valid flag set must lead to no proposals.
    imager.suggestFromScan (ScanFeatures {}, result);
    EXPECT_TRUE (result.proposals.empty());
}

ZT_CONTRACT_ROWS (stereoImagerContractRows)
{
    using zt::test::ContractCase;
    using zt::test::maker;
    ContractCase c;
    c.name = "Stereo imager, band path and Mono Bass";
    c.make = maker<StereoImager> (juce::String ("img"), juce::String ("Imager"));
    // Unequal widths and Mono Bass keep the band path in use.
    c.settings = { { "wlo", 40.0f }, { "whi", 150.0f }, { "mono", 1.0f } };
    // Both splits ask for 1000 Hz, so the upper one has to give way to 1500 Hz, 1.5 times the
    // lower.
    c.extremes = { { { "wlo", 200.0f }, { "wmid", 0.0f }, { "whi", 200.0f }, { "x1", 1000.0f }, { "x2", 1000.0f }, { "bal", 100.0f } } };
    // The jump changes low width, Mono Bass and balance together, so their transitions overlap.
    c.jumps = { { { { "wlo", 100.0f }, { "mono", 0.0f } }, { { "wlo", 0.0f }, { "mono", 1.0f }, { "bal", -60.0f } } } };
    c.latencyIsImpulseDelay = false;  // the crossovers' all-pass phase moves the impulse's peak
    return { c };
}
