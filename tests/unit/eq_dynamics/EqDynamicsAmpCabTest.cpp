/*
 * Runs the amp and cabinet module against a parameter state and compares it with results reached
 * by a second route, such as a bare resampler, fresh filter cascades or two mono amps. A rig binds
 * the amp to the state; sound then goes through the whole process call or through the cabinet
 * stage alone. User impulse responses travel from a file to a text property on the state tree and
 * from there to the taps that the cabinet plays, so several tests set the property directly. The
 * amp is prepared before sound is rendered, and comparisons of exact samples need a cleared
 * history on both sides.
 */
#include "modules/eq_dynamics/AmpCab.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "tests/unit/ModuleTestKit.h"
#include "tests/unit/DspMeasure.h"
#include "tests/unit/ProcessorTestSupport.h"
#include <gtest/gtest.h>
#include <cmath>
#include <numeric>
#include <sys/stat.h>
#include <thread>

namespace
{
using zt::AmpCab;

// An amp bound to a real parameter state (the module goes first, so it leaves the tree's listeners
// before the state goes).
struct AmpRig
{
    std::unique_ptr<zt::test::ModuleRig> kit;
    std::unique_ptr<AmpCab> amp;

    // kit is declared first but needs the amp, so it stays empty in the initialiser list and is
    // built in the body once the amp exists.
    AmpRig() : amp (std::make_unique<AmpCab> ("amp", "Amp")) { kit = std::make_unique<zt::test::ModuleRig> (*amp); }
    ~AmpRig() { amp.reset(); }

    juce::AudioProcessorValueTreeState& state() { return kit->state(); }
    void set (const juce::String& id, float plain) { kit->set (id, plain); }

    // A quiet, nearly linear amp: Clean, gain 0, flat tone, Auto Level off.
    void quiet (int cab)
    {
        set ("amp", 0.0f);
        set ("gain", 0.0f);
        set ("cab", (float) cab);
        set ("autolevel", 0.0f);
    }

    // Renders the input through process in blocks of blockSize; stereo, both channels equal.
    std::vector<float> render (const std::vector<float>& input, int blockSize, int channels = 2)
    {
        std::vector<float> out (input.size());
        juce::AudioBuffer<float> buffer (channels, blockSize);
        for (size_t start = 0; start < input.size(); start += (size_t) blockSize)
        {
            const int n = (int) std::min<size_t> ((size_t) blockSize, input.size() - start);
            // The last block may be shorter. The final argument keeps the memory already
            // allocated, so only the visible length changes and process sees exactly the samples
            // that are left.
            buffer.setSize (channels, n, false, false, true);
            for (int c = 0; c < channels; ++c)
                std::copy (input.begin() + (long) start, input.begin() + (long) start + n, buffer.getWritePointer (c));
            amp->process (buffer, {});
            std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + n, out.begin() + (long) start);
        }
        return out;
    }

    // The cabinet stage alone on one channel.
    std::vector<float> cabinet (std::vector<float> input)
    {
        // The input was taken by value and is filtered in place, at most chunkLength samples at a
        // time. Preamp, resampling and Auto Level are bypassed, so output sample i belongs to
        // input sample i without any latency to subtract.
        for (size_t start = 0; start < input.size(); start += AmpCab::chunkLength)
        {
            float* channels[1] = { input.data() + start };
            amp->processCabinet (channels, 1, (int) std::min<size_t> (AmpCab::chunkLength, input.size() - start));
        }
        return input;
    }

    // Module properties sit on the state tree behind the prefix of the module's id: "userir" is
    // read as "amp_userir".
    juce::String property (const char* name) { return state().state.getProperty (juce::String ("amp_") + name).toString(); }
};

std::vector<float> sine (double freq, float amplitude, double rate, int n)
{
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * freq * i / rate);
    return x;
}

std::vector<float> impulse (int n, float height = 1.0f)
{
    std::vector<float> x ((size_t) n, 0.0f);
    x[0] = height;
    return x;
}

std::vector<float> noise (int n, int seed, float amplitude = 1.0f)
{
    juce::Random random (seed);
    std::vector<float> x ((size_t) n);
    for (auto& v : x)
        v = amplitude * (random.nextFloat() * 2.0f - 1.0f);
    return x;
}

// Undoes the 5 Hz DC blocker that ends the cabinet stage, so taps can be compared exactly.
std::vector<float> beforeDcBlocker (const std::vector<float>& y, double rate)
{
    // The blocker computes y = x - previous x + c * previous y, so x = y - c * previous y +
    // previous x. At 48 kHz c is about 0.99935, and it is narrowed to float before use. Both
    // memories start at zero, so the output has to come from a cleared stage; otherwise a constant
    // offset stays in the result.
    const double c = (float) (1.0 - 2.0 * juce::MathConstants<double>::pi * 5.0 / rate);
    std::vector<float> x (y.size());
    double previousOut = 0.0, previousIn = 0.0;
    for (size_t i = 0; i < y.size(); ++i)
    {
        previousIn = y[i] - c * previousOut + previousIn;
        previousOut = y[i];
        x[i] = (float) previousIn;
    }
    return x;
}

double rmsDb (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    // The tiny addend makes pure silence read -300 dB instead of minus infinity. The range must
    // not be empty, as its length is the divisor.
    return 10.0 * std::log10 (sum / (double) (to - from) + 1.0e-30);
}

//==============================================================================
// Oversampling, latency
TEST (AmpCab, OversamplingFactorFollowsTheRateAndLatencyIsTheResamplingDelay)
{
    struct Case { double rate; int factor; };
    // The factor halves each time the rate doubles, which keeps the inner rate between 705.6 kHz
    // (16 x 44100) and 768 kHz (4 x 192000).
    for (const auto& c : { Case { 44100.0, 16 }, Case { 48000.0, 16 }, Case { 88200.0, 8 }, Case { 96000.0, 8 },
                           Case { 192000.0, 4 } })
    {
        AmpRig rig;
        EXPECT_EQ (rig.amp->getLatencySamples(), 0) << "before prepare";
        rig.amp->prepare (c.rate, 256, 2);
        EXPECT_EQ (rig.amp->oversamplingFactor, c.factor) << c.rate;
        EXPECT_DOUBLE_EQ (rig.amp->oversampledRate, c.rate * c.factor);

        // The delay of JUCE's resampling pair alone, as the centre of gravity of its impulse response.
        int stages = 0;
        // The JUCE class takes the number of doublings, not the factor: 16 becomes 4 stages.
        while ((1 << stages) < c.factor)
            ++stages;
        juce::dsp::Oversampling<float> pair (1, (size_t) stages, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR,
                                             true, true);
        pair.initProcessing (1024);
        juce::AudioBuffer<float> buffer (1, 1024);
        buffer.clear();
        buffer.setSample (0, 0, 1.0f);
        juce::dsp::AudioBlock<float> block (buffer);
        pair.processSamplesUp (block);
        pair.processSamplesDown (block);
        double moment = 0.0, area = 0.0;
        // The sum of i * h[i] divided by the sum of h[i] is the delay of a filter at low
        // frequencies. The position of the peak would not do, since these recursive half-band
        // filters are not symmetric around it.
        for (int i = 0; i < 1024; ++i)
            moment += i * buffer.getSample (0, i), area += buffer.getSample (0, i);
        EXPECT_EQ (rig.amp->getLatencySamples(), (int) std::lround (moment / area)) << c.rate;
    }
}

TEST (AmpCab, MonoBlocksWorkAndExtraChannelsPassUntouched)
{
    AmpRig rig;
    rig.amp->prepare (48000.0, 256, 3);
    juce::AudioBuffer<float> buffer (3, 256);
    const auto x = sine (220.0, 0.3f, 48000.0, 256);
    for (int block = 0; block < 20; ++block)
    {
        for (int c = 0; c < 3; ++c)
            std::copy (x.begin(), x.end(), buffer.getWritePointer (c));
        rig.amp->process (buffer, {});
    }
    // The amp was prepared for three channels but works on two at most. The third has to come back
    // bit for bit, hence the exact comparison.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (buffer.getSample (2, i), x[(size_t) i]);
    EXPECT_GT (buffer.getMagnitude (0, 0, 256), 1.0e-3f);

    juce::AudioBuffer<float> mono (1, 256);
    for (int block = 0; block < 20; ++block)
    {
        std::copy (x.begin(), x.end(), mono.getWritePointer (0));
        rig.amp->process (mono, {});
    }
    EXPECT_GT (mono.getMagnitude (0, 0, 256), 1.0e-3f);
    EXPECT_TRUE (std::isfinite (mono.getMagnitude (0, 0, 256)));
}

// Both channels run side by side through the preamp's vector lanes: each must have the bits of a
// mono amp fed that channel alone, for every model, with blocks that cut the 32-sample chunks
// anywhere and a tone change (its filter ramp) and a gain glide on the way. Auto Level off, as it
// measures both channels together.
TEST (AmpCab, StereoHasTheBitsOfTwoMonoAmps)
{
    // 256 and 64 fill whole 32-sample chunks, while 1, 7, 31, 33 and 100 leave a part of one.
    // Cycling through the list for 40 passes puts the block borders at many different places
    // within a chunk.
    const int blocks[] = { 256, 1, 7, 31, 33, 100, 64 };
    for (int model = 0; model < 3; ++model)
    {
        SCOPED_TRACE ("model " + std::to_string (model));
        AmpRig stereo, left, right;
        for (auto* rig : { &stereo, &left, &right })
        {
            rig->set ("amp", (float) model);
            rig->set ("autolevel", 0.0f);
            rig->set ("gain", 7.0f);
        }
        stereo.amp->prepare (48000.0, 256, 2);
        left.amp->prepare (48000.0, 256, 1);
        right.amp->prepare (48000.0, 256, 1);

        juce::Random random (model + 3);
        juce::AudioBuffer<float> both (2, 256), one (1, 256), other (1, 256);
        for (int pass = 0; pass < 40; ++pass)
        {
            // The change is made on all three rigs before the same pass, so the filter ramp and
            // the gain glide start at the same sample in each.
            if (pass == 12)
                for (auto* rig : { &stereo, &left, &right })
                {
                    rig->set ("treble", 8.0f);
                    rig->set ("gain", 3.0f);
                }
            const int n = blocks[pass % (int) std::size (blocks)];
            for (auto* b : { &both, &one, &other })
                b->setSize (b->getNumChannels(), n, false, false, true);
            for (int i = 0; i < n; ++i)
            {
                const float l = 0.6f * (random.nextFloat() - 0.5f), r = 0.6f * (random.nextFloat() - 0.5f);
                // Each mono amp gets the very number that its stereo channel gets. Drawing again
                // for the mono buffers would make the comparison pointless.
                both.setSample (0, i, l), one.setSample (0, i, l);
                both.setSample (1, i, r), other.setSample (0, i, r);
            }
            stereo.amp->process (both, {});
            left.amp->process (one, {});
            right.amp->process (other, {});
            for (int i = 0; i < n; ++i)
            {
                // Compared for equality and not within a tolerance: the vector lanes have to do
                // the same arithmetic in the same order as the mono path.
                ASSERT_EQ (both.getSample (0, i), one.getSample (0, i)) << "left, pass " << pass << ", sample " << i;
                ASSERT_EQ (both.getSample (1, i), other.getSample (0, i)) << "right, pass " << pass << ", sample " << i;
            }
        }
    }
}

TEST (AmpCab, NonFiniteInputSilencesTheRestOfTheBlockAndTheNextBlockPlays)
{
    AmpRig rig;
    rig.amp->prepare (48000.0, 256, 2);
    auto x = sine (330.0, 0.5f, 48000.0, 48000);
    // One second of sound gives Auto Level time to leave zero. The check after the bad block would
    // prove nothing if the gain had been zero all along.
    rig.render (x, 256);
    EXPECT_NE (rig.amp->autoGainDb, 0.0f);

    juce::AudioBuffer<float> buffer (2, 256);
    for (int c = 0; c < 2; ++c)
        std::copy (x.begin(), x.begin() + 256, buffer.getWritePointer (c));
    buffer.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
    rig.amp->process (buffer, {});
    // The bad sample at 100 lies in the 32-sample chunk that starts at 96, so silence begins
    // there, four samples before it, and lasts to the end of the block.
    for (int i = 96; i < 256; ++i)
        ASSERT_EQ (buffer.getSample (0, i), 0.0f) << i;
    EXPECT_EQ (rig.amp->autoGainDb, 0.0f) << "Auto Level starts afresh";

    const auto after = rig.render (std::vector<float> (x.begin(), x.begin() + 4096), 256);
    for (float v : after)
        ASSERT_TRUE (std::isfinite (v));
    // The first 2048 samples are left to the restart. The second half has to carry sound again, so
    // an amp that stayed muted fails.
    EXPECT_GT (*std::max_element (after.begin() + 2048, after.end()), 1.0e-3f);
}

//==============================================================================
// Tone stack and cabinet
TEST (AmpCab, ToneStackIsFlatAtFiveAndScoopsTheMidsWhenBassAndTrebleRise)
{
    const double rate = 48000.0;
    struct Case { int model; float bass, mid, treble; double bellHz, bellDb; };
    // With bass and treble both at 10 the bell dips by 2 dB although mid stays at 5. The last row
    // raises mid alone to 10, which lifts the bell by 10 dB at 600 Hz on model 0.
    const Case cases[] = { { 1, 5.0f, 5.0f, 5.0f, 600.0, 0.0 }, { 2, 5.0f, 5.0f, 5.0f, 750.0, 0.0 },
                           { 1, 10.0f, 5.0f, 10.0f, 600.0, -2.0 }, { 2, 10.0f, 5.0f, 10.0f, 750.0, -2.0 },
                           { 0, 5.0f, 10.0f, 5.0f, 600.0, 10.0 } };
    for (const auto& c : cases)
    {
        zt::FilterDesign designs[3];
        AmpCab::toneStackDesigns (c.model, c.bass, c.mid, c.treble, rate, designs);
        zt::SvfCascade bell;
        bell.setDesign (designs[1]);
        const auto r = zt::test::measureImpulse ([&] (double x) { bell.tick(); return bell.processSample (x, 0); }, rate);
        // Looks for the bin furthest from 0 dB in either direction, so it finds a boost as well as
        // a dip. Bin 0 is skipped because it is DC, and the upper half of the transform is left
        // out because it mirrors the lower.
        int deepest = 1;
        for (int b = 1; b < r.size / 2; ++b)
            if (std::abs (r.db (b)) > std::abs (r.db (deepest)))
                deepest = b;
        EXPECT_NEAR (r.db (r.binOf (c.bellHz)), c.bellDb, 0.05) << "model " << c.model << " bass " << c.bass;
        // A flat bell has no real extreme, so its position is compared only when it has gain. 3 %
        // allows 18 Hz around 600 Hz.
        if (c.bellDb != 0.0)
            EXPECT_NEAR (r.binFrequency (deepest), c.bellHz, 0.03 * c.bellHz) << "model " << c.model;

        if (c.bass == 5.0f && c.treble == 5.0f && c.mid == 5.0f)
            for (const auto& d : designs)
            {
                zt::SvfCascade cascade;
                cascade.setDesign (d);
                const auto flat = zt::test::measureImpulse ([&] (double x) { cascade.tick(); return cascade.processSample (x, 0); }, rate);
                for (int b : zt::test::logBins (flat, 20.0, 20000.0, 60))
                    ASSERT_NEAR (flat.db (b), 0.0, 0.01) << "flat at " << flat.binFrequency (b);
            }
    }
}

TEST (AmpCab, CabinetStageIsTheFiveFiltersThenTheMicrophoneComb)
{
    const double rate = 48000.0;
    struct Case { int cab; float mic; int delay; };
    // The delay grows with the microphone setting: at 48 kHz 8 samples are 0.17 ms and 23 are 0.48
    // ms. The middle row checks a value between the ends.
    for (const auto& c : { Case { 0, 0.0f, 8 }, Case { 1, 100.0f, 23 }, Case { 2, 30.0f, 12 } })
    {
        AmpRig rig;
        rig.set ("cab", (float) c.cab);
        rig.set ("mic", c.mic);
        rig.amp->prepare (rate, 256, 1);
        EXPECT_EQ (AmpCab::combDelaySamples (c.mic, rate), c.delay);

        // A second route: the five designs through fresh cascades, then the comb by hand.
        zt::FilterDesign designs[5];
        ASSERT_TRUE (AmpCab::cabinetDesigns (c.cab, c.mic, rate, designs));
        zt::SvfCascade cascades[5];
        for (int i = 0; i < 5; ++i)
            cascades[i].setDesign (designs[i]);
        const int n = 2048;
        std::vector<double> filtered ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            double y = i == 0 ? 1.0 : 0.0;
            for (auto& s : cascades)
                y = s.processSample (y, 0);
            filtered[(size_t) i] = (float) y;
        }
        // The hand-made route has no DC blocker, so the one in the stage is undone before the two
        // are compared.
        const auto measured = beforeDcBlocker (rig.cabinet (impulse (n)), rate);
        for (int i = 0; i < n; ++i)
        {
            // The filtered sound plus 22 % of itself some samples later, all scaled by 0.82. For
            // the first row, samples 0 to 7 are just 0.82 times the filtered value, and from
            // sample 8 on the echo of sample 0 and its successors joins in.
            const double expected = (filtered[(size_t) i] + 0.22 * (i >= c.delay ? filtered[(size_t) (i - c.delay)] : 0.0)) * 0.82;
            ASSERT_NEAR (measured[(size_t) i], expected, 1.0e-5) << "cab " << c.cab << " sample " << i;
        }
    }

    zt::FilterDesign untouched[5];
    // The 3.0 is a marker. It has to survive the call, since the settings without a built-in
    // cabinet return false and leave the caller's array as it was.
    untouched[2].gain = 3.0;
    for (int cab : { AmpCab::noCab, AmpCab::userIrCab })
    {
        EXPECT_FALSE (AmpCab::cabinetDesigns (cab, 50.0f, rate, untouched));
        EXPECT_EQ (untouched[2].gain, 3.0);
    }
}

TEST (AmpCab, SmallMicrophoneMovesRedesignNothing)
{
    const auto x = noise (8192, 3, 0.2f);
    // A new rig for each step, rendered once before the move so that start-up is over. Only the
    // second render is returned, so any difference comes from the step.
    const auto renderWithMicStep = [&] (float step)
    {
        AmpRig rig;
        rig.set ("mic", 30.0f);
        rig.amp->prepare (48000.0, 256, 2);
        rig.render (x, 256);
        rig.set ("mic", 30.0f + step);
        return rig.render (x, 256);
    };
    // A step of 0 gives the reference. 0.05 has to match it bit for bit and 0.2 must not, so the
    // amount that triggers new filters lies between them.
    const auto reference = renderWithMicStep (0.0f);
    EXPECT_EQ (renderWithMicStep (0.05f), reference);
    EXPECT_NE (renderWithMicStep (0.2f), reference);
}

TEST (AmpCab, ToneChangesAreSeenEvenWhenTheirWeightedSumStaysPut)
{
    // Bass 0 / mid 5 and bass 6.5 / mid 4.5 weigh the same as 13 mid + bass, yet sound different.
    const auto x = noise (8192, 4, 0.2f);
    const auto renderAfter = [&] (float bassValue, float midValue)
    {
        AmpRig rig;
        rig.set ("bass", 0.0f);
        rig.set ("mid", 5.0f);
        rig.amp->prepare (48000.0, 256, 2);
        rig.render (x, 256);
        rig.set ("bass", bassValue);
        rig.set ("mid", midValue);
        return rig.render (x, 256);
    };
    // 13 x 5 + 0 and 13 x 4.5 + 6.5 both give 65. A check that watched only this sum would keep
    // the old filters and make the two renders equal.
    EXPECT_NE (renderAfter (6.5f, 4.5f), renderAfter (0.0f, 5.0f));
}

//==============================================================================
// Auto Level
struct AutoLevelRig : AmpRig
{
    static constexpr double rate = 48000.0;
    // 480 samples are 10 ms at 48 kHz, so block counts in these tests read as time: 100 blocks are
    // one second.
    static constexpr int block = 480;

    AutoLevelRig()
    {
        set ("cab", 1.0f);
        amp->prepare (rate, block, 2);
    }

    // Feeds the tap with a block of the reference, as the equaliser before the amp does.
    void feedTap (const float* reference, int n)
    {
        juce::AudioBuffer<float> tapInput (2, n);
        for (int c = 0; c < 2; ++c)
            std::copy (reference, reference + n, tapInput.getWritePointer (c));
        // The amp compares its output with whatever this tap measured, so each tap block goes in
        // before the process call of the same block.
        amp->loudnessTap.feed (tapInput, n);
    }

    // Output loudness relative to the input loudness over the last second.
    std::vector<float> run (const std::vector<float>& input, const std::vector<float>* tap, int blocks)
    {
        std::vector<float> out;
        juce::AudioBuffer<float> buffer (2, block);
        for (int b = 0; b < blocks; ++b)
        {
            // Wraps round within the input so that a full block can be read each time. With 96000
            // samples the positions repeat after 199 blocks (199 x 480 = 95520). Input and tap use
            // the same position and stay in step.
            const size_t start = (size_t) (b * block) % (input.size() - block);
            if (tap != nullptr)
                feedTap (tap->data() + start, block);
            for (int c = 0; c < 2; ++c)
                std::copy (input.begin() + (long) start, input.begin() + (long) start + block, buffer.getWritePointer (c));
            amp->process (buffer, {});
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
        }
        return out;
    }
};

TEST (AmpAutoLevel, WithoutATapTheOutputFollowsTheInputLoudnessFromTheStart)
{
    AutoLevelRig rig;
    const auto input = sine (440.0, 0.05f, AutoLevelRig::rate, 96000);
    const auto out = rig.run (input, nullptr, 600);  // 6 s
    const size_t end = out.size();
    EXPECT_NEAR (rmsDb (out, end - 48000, end), rmsDb (input, 0, 48000), 0.5);
}

TEST (AmpAutoLevel, FirstCorrectionJumpsOnceTwoBlocksAreMeasured)
{
    AutoLevelRig rig;
    const auto input = sine (440.0, 0.05f, AutoLevelRig::rate, 96000);
    rig.run (input, nullptr, 19);  // 190 ms: one 100 ms block measured, the correction only glides
    EXPECT_FALSE (rig.amp->autoStarted);
    EXPECT_LT (std::abs (rig.amp->autoGainDb), 0.5f * std::abs (rig.amp->autoTargetDb));
    rig.run (input, nullptr, 2);   // 210 ms
    EXPECT_TRUE (rig.amp->autoStarted);
    EXPECT_NEAR (rig.amp->autoGainDb, rig.amp->autoTargetDb, 0.05);
    // Guards the checks above: with a target near zero, a glide and a jump would look alike.
    EXPECT_GT (std::abs (rig.amp->autoTargetDb), 3.0f);
}

TEST (AmpAutoLevel, FollowsTheTapAndFallsBackToTheInputWhenTheTapStops)
{
    AutoLevelRig rig;
    const auto input = sine (440.0, 0.05f, AutoLevelRig::rate, 96000);
    // 0.2 / 0.05 is a factor of 4, or 12.04 dB. This gap makes it clear which of the two
    // references the amp follows.
    const auto tap = sine (440.0, 0.2f, AutoLevelRig::rate, 96000);  // 12 dB louder than the input
    const double tapDb = rmsDb (tap, 0, 48000), inputDb = rmsDb (input, 0, 48000);

    auto out = rig.run (input, &tap, 500);
    EXPECT_NEAR (rmsDb (out, out.size() - 48000, out.size()), tapDb, 0.5) << "follows the tap";

    // Up to 8192 samples after the last tap block: still the tap; beyond that the input.
    const float followingTap = rig.amp->autoTargetDb;
    rig.run (input, nullptr, 17);   // 8160 samples
    EXPECT_NEAR (rig.amp->autoTargetDb, followingTap, 0.5);
    rig.run (input, nullptr, 1);    // 8640
    // One block past the limit moves the target by more than half of the 12 dB gap at once. The
    // applied gain glides after it, which is why the sound itself is measured only after 5 more
    // seconds.
    EXPECT_LT (rig.amp->autoTargetDb, followingTap - 6.0f);
    out = rig.run (input, nullptr, 500);
    EXPECT_NEAR (rmsDb (out, out.size() - 48000, out.size()), inputDb, 0.5) << "falls back to the input";

    out = rig.run (input, &tap, 500);
    EXPECT_LE (rig.amp->samplesSinceTapBlock, AutoLevelRig::block);
    EXPECT_NEAR (rmsDb (out, out.size() - 48000, out.size()), tapDb, 0.5) << "returns to the tap";
}

TEST (AmpAutoLevel, SilenceKeepsTheTargetAndSwitchingOffGlidesToZero)
{
    AutoLevelRig rig;
    const auto input = sine (440.0, 0.05f, AutoLevelRig::rate, 96000);
    rig.run (input, nullptr, 300);
    const float target = rig.amp->autoTargetDb;
    ASSERT_GT (std::abs (target), 3.0f);

    // Once both 1 s readings have fallen silent the target stays where the music left it.
    const std::vector<float> silence (96000, 0.0f);
    // 1.5 s is longer than the 1 s readings, so none of the music is left in them. The target may
    // drift slightly while they empty; after that it has to be exactly constant for the next 3 s.
    rig.run (silence, nullptr, 150);
    const float held = rig.amp->autoTargetDb;
    EXPECT_NEAR (held, target, 0.5f);
    rig.run (silence, nullptr, 300);
    EXPECT_EQ (rig.amp->autoTargetDb, held);

    // Plays music again so that the gain has settled near a value well away from zero before Auto
    // Level is switched off.
    rig.run (input, nullptr, 300);
    const float before = rig.amp->autoGainDb;
    rig.set ("autolevel", 0.0f);
    rig.run (input, nullptr, 80);  // 0.8 s: one time constant
    EXPECT_EQ (rig.amp->autoTargetDb, 0.0f);
    // After one time constant 1 / e or 36.8 % of the correction is left: from -10 dB it would have
    // come to about -3.7 dB. The target is zero at once and only the gain glides.
    EXPECT_NEAR (rig.amp->autoGainDb, before * std::exp (-1.0f), 0.02f * std::abs (before));
}

//==============================================================================
// SCAN
zt::ScanResult suggest (zt::ScanFeatures features)
{
    // Without this flag the amp proposes nothing, as the default features at the end of the next
    // test show.
    features.valid = true;
    AmpCab amp ("amp", "Amp");
    zt::ScanResult result;
    amp.suggestFromScan (features, result);
    return result;
}

TEST (AmpCab, ScanProposesAmpCabinetAndGain)
{
    struct Case
    {
        float crest, onsets, rms;
        float amp, gain, cab;
        const char* note;
    };
    // The proposed gain is the computed one rounded to the nearest half, while the note shows it
    // to one decimal: 6.9 becomes 7.0, 5.2 becomes 5.0 and 5.3 becomes 5.5. A low crest or a high
    // onset rate alone is enough for the Crunch amp; the first row has neither and gets Clean.
    const Case cases[] = {
        { 20.0f, 1.0f, -30.0f, 0.0f, 7.0f, 0.0f, "Clean amp, open-back 1x12 - gain 6.9" },
        { 12.0f, 1.0f, -80.0f, 1.0f, 8.0f, 1.0f, "Crunch amp, closed 2x12 - gain 8.0" },
        { 20.0f, 3.0f, -16.0f, 1.0f, 5.0f, 1.0f, "Crunch amp, closed 2x12 - gain 5.2" },
        { 12.0f, 1.0f, -16.6667f, 1.0f, 5.5f, 1.0f, "Crunch amp, closed 2x12 - gain 5.3" },
    };
    for (const auto& c : cases)
    {
        zt::ScanFeatures f;
        f.crestDb = c.crest;
        f.onsetRate = c.onsets;
        f.rmsDb = c.rms;
        const auto result = suggest (f);
        // Has to be an ASSERT: the lines below dereference what find returns, and going on after a
        // null would crash the whole run.
        ASSERT_NE (result.find ("amp_amp"), nullptr);
        EXPECT_EQ (result.find ("amp_amp")->value, c.amp) << c.note;
        EXPECT_EQ (result.find ("amp_gain")->value, c.gain) << c.note;
        EXPECT_EQ (result.find ("amp_cab")->value, c.cab) << c.note;
        EXPECT_EQ (result.find ("amp_mic")->value, 30.0f);
        EXPECT_EQ (result.find ("amp_level")->value, 0.0f);
        ASSERT_EQ (result.notes.size(), 1);
        EXPECT_EQ (result.notes[0], c.note);
    }

    AmpCab amp ("amp", "Amp");
    zt::ScanResult nothing;
    amp.suggestFromScan (zt::ScanFeatures {}, nothing);
    EXPECT_TRUE (nothing.proposals.empty());
    EXPECT_TRUE (nothing.notes.isEmpty());
}

TEST (AmpCab, ScanToneFollowsTheSpectrum)
{
    struct Case { float low, mud, tilt, bass, mid, treble; };
    // The first row has strong lows, much mud and a falling tilt, so bass and mid go down to 4 and
    // treble goes up to 6.5. The second has weak lows and no mud, which raises bass to 5.5 and mid
    // to 6, and its level tilt leaves treble at 5.
    for (const auto& c : { Case { -5.0f, 8.0f, -5.0f, 4.0f, 4.0f, 6.5f }, Case { -15.0f, 0.0f, 0.0f, 5.5f, 6.0f, 5.0f } })
    {
        zt::ScanFeatures f;
        f.lowDb = c.low;
        f.mudDb = c.mud;
        f.tilt = c.tilt;
        const auto result = suggest (f);
        EXPECT_EQ (result.find ("amp_bass")->value, c.bass);
        EXPECT_EQ (result.find ("amp_mid")->value, c.mid);
        EXPECT_EQ (result.find ("amp_treble")->value, c.treble);
    }
}
} // namespace

//==============================================================================
// User impulse responses
namespace
{
struct IrFiles
{
    // Supplies only a unique path, at which a folder is made instead of a file. The destructor
    // removes that folder with all that the tests wrote into it.
    juce::TemporaryFile folderName;
    juce::File folder = folderName.getFile();

    IrFiles() { folder.createDirectory(); }
    ~IrFiles() { folder.deleteRecursively(); }

    // A WAV file of 32-bit float samples, one vector per channel.
    juce::File wav (const juce::String& name, double rate, const std::vector<std::vector<float>>& channels) const
    {
        auto file = folder.getChildFile (name);
        // A JUCE file stream opens an existing file at its end, so an old file of the same name
        // would be appended to instead of replaced.
        file.deleteFile();
        auto stream = std::unique_ptr<juce::OutputStream> (file.createOutputStream().release());
        juce::WavAudioFormat format;
        // The writer takes over the stream only if it could be created. The unique_ptr therefore
        // keeps the stream until the null check has passed and lets go of it afterwards; releasing
        // earlier would leak it on failure, releasing never would delete it twice.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (stream.get(), rate, (unsigned int) channels.size(), 32, {}, 0));
        EXPECT_NE (writer, nullptr) << name;
        if (writer == nullptr)
            return file;
        stream.release();
        const int n = (int) channels[0].size();
        juce::AudioBuffer<float> buffer ((int) channels.size(), n);
        for (size_t c = 0; c < channels.size(); ++c)
            std::copy (channels[c].begin(), channels[c].end(), buffer.getWritePointer ((int) c));
        // The header gets its final length when the writer is destroyed on return, so the file can
        // be read as soon as the caller has it.
        writer->writeFromAudioSampleBuffer (buffer, 0, n);
        return file;
    }

    juce::File mono (const juce::String& name, double rate, const std::vector<float>& x) const { return wav (name, rate, { x }); }
};

// A decaying noise burst: a plausible cabinet response.
std::vector<float> cabinetLike (int n, int seed)
{
    // The decay constant is a tenth of the length, so the burst has fallen to e^-10, about
    // 0.00005, by its end.
    auto x = noise (n, seed);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] *= (float) std::exp (-i / (0.1 * n));
    return x;
}

int storedFrames (AmpRig& rig)
{
    const auto text = rig.property ("userir");
    // The stored text is the rate, the frame count and the data with spaces between. For "48000.0
    // 9600 data" the first cut leaves "48000.0 9600" and the second leaves 9600.
    return text.upToLastOccurrenceOf (" ", false, false).fromFirstOccurrenceOf (" ", false, false).getIntValue();
}
} // namespace

TEST (AmpUserIr, StoredFileBecomesNormalisedFadedTaps)
{
    IrFiles files;
    AmpRig rig;
    rig.amp->prepare (48000.0, 256, 1);
    const auto ir = cabinetLike (9600, 7);  // 0.2 s
    EXPECT_EQ (rig.amp->storeUserIr (files.mono ("My Cab.wav", 48000.0, ir)), "");

    EXPECT_EQ (rig.property ("userirname"), "My Cab");
    EXPECT_TRUE (rig.property ("userir").startsWith ("48000.0 9600 "));
    EXPECT_EQ (storedFrames (rig), 9600);
    EXPECT_EQ (rig.amp->cab.get(), (float) AmpCab::userIrCab);
    // All 9600 frames are stored, but at most 4096 taps are played. Keeping the longer text lets a
    // later change of rate resample from the full recording.
    EXPECT_EQ (rig.amp->activeIrLength(), 4096);
    EXPECT_NEAR (rig.amp->getTailLengthSeconds(), 4096.0 / 48000.0, 1.0e-9);

    // An impulse through the cabinet stage plays the taps back.
    const auto taps = beforeDcBlocker (rig.cabinet (impulse (4096 + 64)), 48000.0);
    double energy = 0.0;
    for (int i = 0; i < 4096; ++i)
        energy += (double) taps[(size_t) i] * taps[(size_t) i];
    EXPECT_NEAR (energy, 1.0, 1.0e-4) << "unit energy";
    // The normalising factor is not known here, so it is taken from the first tap. The loops that
    // follow then check that the same factor holds for the others.
    const double scale = taps[0] / ir[0];
    for (int i = 0; i < 4096 - 144; i += 97)
        ASSERT_NEAR (taps[(size_t) i], scale * ir[(size_t) i], 1.0e-5) << i;
    // j counts back from the last tap, whose gain is 0 / 144 = 0; at j = 143 it is 143 / 144,
    // nearly full. Without the fade, cutting a longer response at 4096 taps would leave a step.
    for (int j : { 0, 36, 72, 108, 143 })  // the last 144 taps fade out linearly
        EXPECT_NEAR (taps[(size_t) (4095 - j)], scale * ir[(size_t) (4095 - j)] * j / 144.0, 1.0e-5) << j;
    for (size_t i = 4096; i < taps.size(); ++i)
        ASSERT_NEAR (taps[i], 0.0f, 1.0e-6f);
}

TEST (AmpUserIr, FilesAreResampledAveragedAndTrimmed)
{
    IrFiles files;
    {
        AmpRig rig;  // 100 frames at 44.1 kHz stretched for a 96 kHz module: step 0.459375
        rig.amp->prepare (96000.0, 256, 2);
        EXPECT_EQ (rig.amp->storeUserIr (files.mono ("short.wav", 44100.0, cabinetLike (100, 1))), "");
        // The last frame sits at index 99, and 99 / 0.459375 = 215.5 is cut to 215. With equal
        // rates the step is 1 and the same rule gives one tap less than there are frames, which is
        // where 1999, 479 and 499 in later tests come from.
        EXPECT_EQ (rig.amp->activeIrLength(), 215);
    }
    {
        AmpRig rig;  // stereo averaged to mono before storing
        rig.amp->prepare (48000.0, 256, 2);
        const auto left = cabinetLike (64, 2), right = cabinetLike (64, 3);
        EXPECT_EQ (rig.amp->storeUserIr (files.wav ("stereo.wav", 48000.0, { left, right })), "");
        const auto stored = AmpCab::parseUserIr (rig.property ("userir"));
        ASSERT_TRUE (stored.has_value());
        ASSERT_EQ (stored->samples.size(), 64u);
        for (size_t i = 0; i < 64; ++i)
            ASSERT_FLOAT_EQ (stored->samples[i], 0.5f * (left[i] + right[i]));
    }
    {
        AmpRig rig;  // only the first half second is kept
        rig.amp->prepare (48000.0, 256, 2);
        EXPECT_EQ (rig.amp->storeUserIr (files.mono ("long.wav", 32000.0, cabinetLike (32000, 4))), "");
        // The file lasts one second at 32 kHz. Half a second is 16000 frames, counted at the
        // file's own rate and not at the module's.
        EXPECT_EQ (storedFrames (rig), 16000);
        EXPECT_TRUE (rig.property ("userir").startsWith ("32000.0 16000 "));
    }
}

TEST (AmpUserIr, AllZeroIrIsSilentAndAMissingIrPassesTheSignal)
{
    IrFiles files;
    AmpRig rig;
    rig.amp->prepare (48000.0, 256, 1);
    const auto x = noise (2048, 9);

    // Choosing the user cabinet before anything is loaded must not mute the amp; the stage hands
    // its input on.
    rig.set ("cab", (float) AmpCab::userIrCab);
    const auto passed = beforeDcBlocker (rig.cabinet (x), 48000.0);
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR (passed[i], x[i], 1.0e-4f) << "no IR yet: only the DC blocker";

    EXPECT_EQ (rig.amp->storeUserIr (files.mono ("zero.wav", 48000.0, std::vector<float> (480, 0.0f))), "");
    EXPECT_GT (rig.amp->activeIrLength(), 0);
    // Clears what the noise above left in the DC blocker. Its slow decay would otherwise keep the
    // output from being exactly zero.
    rig.amp->reset();
    for (float v : rig.cabinet (x))
        ASSERT_EQ (v, 0.0f);
}

TEST (AmpUserIr, BadFilesAreRefusedWithTheirMessageAndChangeNothing)
{
    IrFiles files;
    const auto good = files.mono ("good.wav", 48000.0, cabinetLike (2000, 5));
    auto nan = cabinetLike (64, 6);
    nan[10] = std::numeric_limits<float>::quiet_NaN();
    std::vector<std::vector<float>> nine (9, cabinetLike (64, 8));

    auto text = files.folder.getChildFile ("notes.wav");
    text.replaceWithText ("not audio at all, just some words that look nothing like a RIFF header");
    const auto fifo = files.folder.getChildFile ("pipe.wav");
    // Opening a pipe for reading blocks until somebody writes to it, and here nobody does. The
    // refusal therefore has to come before the file is opened, or this test would hang.
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    auto huge = files.folder.getChildFile ("huge.wav");
    {
        juce::FileOutputStream out (huge);
        ASSERT_TRUE (out.openedOk());
        // Moving past the end and writing one byte gives a file larger than the limit without
        // having to write all the data in between.
        out.setPosition (AmpCab::maxIrFileBytes + 1);
        out.writeByte (0);
    }

    struct Case { juce::File file; juce::String message; };
    // The last three, a folder, a missing file and an empty File, count as nothing chosen and give
    // no message. Fifteen frames are one too few: the sixteen at the end of this test are
    // accepted.
    const Case cases[] = {
        { text, "Not an audio file this plugin can read (use .wav or .aiff)" },
        { fifo, "Not an audio file this plugin can read (use .wav or .aiff)" },
        { huge, "That file is too large to be an impulse response" },
        { files.mono ("fifteen.wav", 48000.0, cabinetLike (15, 1)), "That file is too short to be an impulse response" },
        { files.mono ("slow.wav", 4000.0, cabinetLike (2000, 1)), "That file's sample rate is not supported (8 kHz to 768 kHz)" },
        { files.wav ("nine.wav", 48000.0, nine), "That file has more than 8 channels" },
        { files.mono ("nan.wav", 48000.0, nan), "That file holds samples that are not numbers" },
        { files.folder, "" },
        { files.folder.getChildFile ("missing.wav"), "" },
        { juce::File(), "" },
    };

    AmpRig rig;
    rig.amp->prepare (48000.0, 256, 1);
    ASSERT_EQ (rig.amp->storeUserIr (good), "");
    rig.amp->reset();
    // A successful load switches the cabinet to the user response. Going back to 2 before the
    // snapshot means that a refused file that still switched it would show up in the comparison.
    rig.set ("cab", 2.0f);
    const auto before = rig.state().copyState().toXmlString();
    const auto x = noise (1024, 2);
    rig.set ("cab", (float) AmpCab::userIrCab);
    const auto sound = rig.cabinet (x);
    rig.set ("cab", 2.0f);

    for (const auto& c : cases)
    {
        EXPECT_EQ (rig.amp->storeUserIr (c.file), c.message) << c.file.getFileName();
        // Compares the complete state as text, so a changed name, response or cabinet setting
        // would be noticed for each refused file.
        EXPECT_EQ (rig.state().copyState().toXmlString(), before) << c.file.getFileName();
        EXPECT_EQ (rig.amp->activeIrLength(), 1999) << c.file.getFileName();
    }
    rig.set ("cab", (float) AmpCab::userIrCab);
    // The first recording also began right after a reset, so equal taps have to give equal
    // samples.
    rig.amp->reset();
    EXPECT_EQ (rig.cabinet (x), sound);

    AmpCab unbound ("amp", "Amp");
    EXPECT_EQ (unbound.storeUserIr (good), "Not ready");
    EXPECT_EQ (AmpCab::parseUserIr (rig.property ("userir"))->samples.size(), 2000u);

    EXPECT_EQ (rig.amp->storeUserIr (files.mono ("sixteen.wav", 48000.0, cabinetLike (16, 1))), "");
    EXPECT_EQ (storedFrames (rig), 16);
}

TEST (AmpUserIr, MalformedPropertyKeepsTheIrButAMalformedNewTreeClearsIt)
{
    const auto samples = cabinetLike (480, 3);
    const auto valid = AmpCab::encodeUserIr (48000.0, samples.data(), 480);
    const auto data = valid.fromLastOccurrenceOf (" ", false, false);
    auto withNan = samples;
    withNan[3] = std::numeric_limits<float>::infinity();

    // In order: rates below 8 kHz, above 768 kHz and not finite; frame counts below 16, above
    // 384000, too big for an int and negative; a count that does not match the data; broken,
    // absent and oversized data; and a sample that is infinite. 384000 is half a second at the
    // highest rate.
    const juce::String bad[] = {
        "7999.9 480 " + data,
        "800000.0 480 " + data,
        "nan 480 " + data,
        "inf 480 " + data,
        "48000.0 15 " + data,
        "48000.0 384001 " + data,
        "48000.0 99999999999999999999 " + data,
        "48000.0 -480 " + data,
        "48000.0 481 " + data,
        "48000.0 480 " + data.replaceCharacter ('A', '*'),
        "48000.0 480",
        "48000.0 480 " + juce::String::repeatedString ("AAAA", 600000),
        AmpCab::encodeUserIr (48000.0, withNan.data(), 480),
    };

    AmpRig rig;
    rig.amp->prepare (48000.0, 256, 1);
    auto& tree = rig.state().state;
    tree.setProperty (rig.amp->userIrNameProperty, "Good", nullptr);
    tree.setProperty (rig.amp->userIrProperty, valid, nullptr);
    // The length is right straight after setProperty, so the text is parsed and loaded within that
    // call on the thread that makes it.
    ASSERT_EQ (rig.amp->activeIrLength(), 479);
    rig.set ("cab", (float) AmpCab::userIrCab);
    const auto x = noise (1024, 5);
    const auto sound = rig.cabinet (x);

    for (const auto& text : bad)
    {
        tree.setProperty (rig.amp->userIrProperty, text, nullptr);
        // A bad text stays in the tree as written, but the taps of the last good one go on
        // playing.
        EXPECT_EQ (rig.amp->activeIrLength(), 479) << text.substring (0, 40);
    }
    rig.amp->reset();
    EXPECT_EQ (rig.cabinet (x), sound);

    // A replaced tree (preset, A/B, host state) whose IR fails to load must not keep the old one.
    auto replacement = rig.state().copyState();
    replacement.setProperty (rig.amp->userIrProperty, bad[0], nullptr);
    rig.state().replaceState (replacement);
    EXPECT_EQ (rig.amp->activeIrLength(), 0);

    // An emptied property clears the IR too.
    tree = rig.state().state;
    rig.state().state.setProperty (rig.amp->userIrProperty, valid, nullptr);
    EXPECT_EQ (rig.amp->activeIrLength(), 479);
    rig.state().state.setProperty (rig.amp->userIrProperty, "", nullptr);
    EXPECT_EQ (rig.amp->activeIrLength(), 0);
}

TEST (AmpUserIr, StateRoundTripRestoresTheIrWithoutTheFile)
{
    IrFiles files;
    juce::ValueTree saved;
    std::vector<float> sound;
    const auto x = noise (1024, 11);
    {
        AmpRig rig;
        rig.amp->prepare (48000.0, 256, 1);
        const auto file = files.mono ("gone.wav", 48000.0, cabinetLike (1000, 12));
        ASSERT_EQ (rig.amp->storeUserIr (file), "");
        // With the file gone, the second rig can only get the response from the saved state.
        ASSERT_TRUE (file.deleteFile());
        saved = rig.state().copyState();
        rig.amp->reset();
        sound = rig.cabinet (x);
    }
    AmpRig rig;
    rig.amp->prepare (48000.0, 256, 1);
    EXPECT_EQ (rig.amp->activeIrLength(), 0);
    // The tree goes through XML text and back, as it would in a saved session, so the samples have
    // to survive being written as text without losing a bit.
    rig.state().replaceState (juce::ValueTree::fromXml (saved.toXmlString()));
    EXPECT_EQ (rig.amp->activeIrLength(), 999);
    EXPECT_EQ (rig.amp->cab.get(), (float) AmpCab::userIrCab);
    EXPECT_EQ (rig.cabinet (x), sound);

    // A new rate resamples the stored IR again.
    rig.amp->prepare (96000.0, 256, 1);
    // The step is now 48000 / 96000 = 0.5, and 999 / 0.5 = 1998. No new load is needed, because
    // prepare works from the stored text.
    EXPECT_EQ (rig.amp->activeIrLength(), 1998);
}

TEST (AmpUserIr, SwitchingToTheIrStartsFromAClearHistory)
{
    IrFiles files;
    AmpRig rig;
    rig.amp->prepare (48000.0, 256, 1);
    ASSERT_EQ (rig.amp->storeUserIr (files.mono ("cab.wav", 48000.0, cabinetLike (2000, 13))), "");
    // Taken from a history that is still empty, this is what each later switch has to reproduce.
    const auto response = rig.cabinet (impulse (2048));

    for (int away : { AmpCab::noCab, 0 })
    {
        rig.cabinet (noise (4096, 14));  // history full of noise
        rig.set ("cab", (float) away);
        // After one second the blocker has decayed by a factor of about e^-31. What could still
        // sound after the switch is the noise left in the taps' history.
        rig.cabinet (std::vector<float> (48000, 0.0f));  // long enough for the DC blocker to settle
        rig.set ("cab", (float) AmpCab::userIrCab);
        const auto afterSwitch = rig.cabinet (impulse (2048));
        for (size_t i = 0; i < response.size(); ++i)
            ASSERT_NEAR (afterSwitch[i], response[i], 1.0e-6f) << "away on cab " << away << ", sample " << i;
    }
}

TEST (AmpUserIr, ATreeWithTheSameIrLetsTheCabinetRingOn)
{
    // A/B and presets replace the tree; when the IR text is the same, nothing may be cut off.
    const auto ir = cabinetLike (2000, 31);
    const auto render = [&] (bool replaceBetween)
    {
        AmpRig rig;
        rig.amp->prepare (48000.0, 256, 1);
        rig.state().state.setProperty (rig.amp->userIrProperty, AmpCab::encodeUserIr (48000.0, ir.data(), 2000), nullptr);
        rig.set ("cab", (float) AmpCab::userIrCab);
        rig.cabinet (noise (4096, 32));
        if (replaceBetween)
            rig.state().replaceState (rig.state().copyState());
        // The input is silent, so all that comes out is the ringing of the earlier noise, and a
        // cleared history would show at once.
        return rig.cabinet (std::vector<float> (2048, 0.0f));
    };
    const auto ringing = render (false);
    // Makes sure that there is a tail to compare; two silent renders would be equal as well.
    EXPECT_GT (*std::max_element (ringing.begin(), ringing.end()), 0.01f);
    EXPECT_EQ (render (true), ringing);
}

TEST (AmpUserIr, AudioNeverPlaysASlotThatIsBeingWritten)
{
    // Two one-tap IRs of opposite sign, swapped as fast as a loader can while the cabinet runs on
    // a constant input: every chunk must play exactly one of them, whole.
    AmpRig rig;
    rig.amp->prepare (48000.0, 256, 1);
    rig.set ("cab", (float) AmpCab::userIrCab);
    // Sixteen frames are the fewest that a stored response may have. With only the first one set,
    // a constant input of 1 comes out as +1 or -1, and a mixture of both responses would give
    // something else.
    std::vector<float> plus (16, 0.0f), minus (16, 0.0f);
    plus[0] = 1.0f;
    minus[0] = -1.0f;
    const juce::String texts[2] = { AmpCab::encodeUserIr (48000.0, plus.data(), 16),
                                    AmpCab::encodeUserIr (48000.0, minus.data(), 16) };
    rig.state().state.setProperty (rig.amp->userIrProperty, texts[0], nullptr);

    std::atomic<bool> running { true };
    std::atomic<int> loads { 0 };
    std::thread loader ([&]
    {
        // Starts with the second text, since the first is already loaded, and then alternates. A
        // ValueTree reports only real changes, so setting the same text twice would load nothing.
        for (int i = 1; running.load(); ++i, ++loads)
            rig.state().state.setProperty (rig.amp->userIrProperty, texts[i & 1], nullptr);
    });

    std::vector<float> out;
    const std::vector<float> ones (AmpCab::chunkLength, 1.0f);
    // Runs until there are both a million samples and 2000 loads, so that the two threads meet
    // often. The limit of eight million ends the loop when the loader is slow; the last check then
    // asks for just 100 loads.
    while (out.size() < 1000000 || loads.load() < 2000)
    {
        const auto chunk = rig.cabinet (ones);
        out.insert (out.end(), chunk.begin(), chunk.end());
        if (out.size() > 8000000)
            break;
    }
    // The thread is joined before any assertion. A failing ASSERT returns from the test, and
    // destroying a thread that can still be joined would end the program.
    running = false;
    loader.join();

    const auto played = beforeDcBlocker (out, 48000.0);
    // The first sample of a chunk decides which sign is expected and the rest have to agree. A
    // change of response is thus allowed between chunks but not within one.
    for (size_t start = 0; start < played.size(); start += AmpCab::chunkLength)
        for (size_t i = start; i < start + AmpCab::chunkLength; ++i)
            ASSERT_NEAR (played[i], played[start] > 0.0f ? 1.0f : -1.0f, 0.01f) << "sample " << i << " of a chunk starting " << played[start];
    EXPECT_GT (loads.load(), 100);
}

//==============================================================================
// In a processor
namespace
{
class AmpInProcessor : public zt::testing::ProcessorTest
{
protected:
    void SetUp() override
    {
        ProcessorTest::SetUp();
        // Has to be set before a processor is built, as in the tests below. The amp goes to the
        // end of the chain, which is where ampOf looks for it.
        zt::test::config().moreModules = [] (zt::ModuleChain& chain) { chain.add<AmpCab> ("amp", "Amp"); };
    }

    static AmpCab& ampOf (zt::ZTProcessor& p) { return *dynamic_cast<AmpCab*> (p.getChain()[p.getChain().size() - 1]); }
};

TEST_F (AmpInProcessor, HostStateCarriesTheIrAndTheProcessorClosesCleanly)
{
    const auto ir = cabinetLike (500, 21);
    juce::MemoryBlock saved;
    {
        // The inner scope destroys this processor while a response is loaded, so its shutdown is
        // tested too. Only the saved bytes reach the second one.
        zt::ZTProcessor p;
        p.prepareToPlay (48000.0, 256);
        auto& amp = ampOf (p);
        p.getState().state.setProperty (amp.userIrNameProperty, "Saved", nullptr);
        p.getState().state.setProperty (amp.userIrProperty, AmpCab::encodeUserIr (48000.0, ir.data(), 500), nullptr);
        EXPECT_EQ (amp.activeIrLength(), 499);
        saved = zt::testing::saveState (p);
    }

    zt::ZTProcessor p;
    p.prepareToPlay (48000.0, 256);
    auto& amp = ampOf (p);
    // Shows that the new processor starts without a response, so the 499 taps after the restore
    // come from the saved state.
    EXPECT_EQ (amp.activeIrLength(), 0);
    p.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (amp.activeIrLength(), 499);
    EXPECT_EQ (p.getState().state.getProperty (amp.userIrNameProperty).toString(), "Saved");

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int block = 0; block < 50; ++block)
    {
        const auto x = noise (256, block, 0.3f);
        for (int c = 0; c < 2; ++c)
            std::copy (x.begin(), x.end(), buffer.getWritePointer (c));
        p.processBlock (buffer, midi);
    }
    EXPECT_TRUE (std::isfinite (buffer.getMagnitude (0, 256)));
    EXPECT_GT (buffer.getMagnitude (0, 256), 1.0e-4f);
}
} // namespace

//==============================================================================
// The shared module contract. The preamp's own filters put the impulse's peak a few samples after
// the resampling delay, which is what the amp reports (measured above).
ZT_CONTRACT_ROWS (ampContractRows)
{
    using zt::test::ContractCase;
    ContractCase c;
    c.name = "amp";
    c.make = zt::test::maker<AmpCab> (juce::String ("amp"), juce::String ("Amp"));
    c.latencyIsImpulseDelay = false;
    c.extremes = { { { "amp", 2.0f }, { "gain", 10.0f }, { "bass", 10.0f }, { "mid", 10.0f }, { "treble", 10.0f },
                     { "level", 12.0f }, { "cab", 2.0f }, { "mic", 100.0f } },
                   { { "amp", 0.0f }, { "gain", 0.0f }, { "bass", 0.0f }, { "mid", 0.0f }, { "treble", 0.0f },
                     { "level", -24.0f }, { "cab", 3.0f }, { "autolevel", 0.0f } } };
    // The tone stack ramps over 64 samples at the oversampled rate, so only a modest tone move is
    // click-free in one step; a host moving a knob sends many such steps.
    c.jumps = { { { { "gain", 2.0f } }, { { "gain", 8.0f } } },
                { { { "bass", 4.0f }, { "mid", 6.0f }, { "treble", 4.0f } }, { { "bass", 6.0f }, { "mid", 4.0f }, { "treble", 6.0f } } },
                { { { "level", -12.0f } }, { { "level", 6.0f } } },
                { { { "mic", 0.0f } }, { { "mic", 100.0f } } } };
    // The vector takes a copy of c, so the first row is complete here. The changes that follow
    // affect only the second row, which keeps the extremes and the latency setting of the first.
    std::vector<ContractCase> rows { c };
    c.name = "amp, mono, 96 kHz, short blocks";
    c.channels = 1;
    c.sampleRate = 96000.0;
    // 37 is no multiple of the 32-sample chunk, so each block ends with a short one of 5 samples.
    c.blockSize = 37;
    c.jumps.clear();
    rows.push_back (c);
    return rows;
}
