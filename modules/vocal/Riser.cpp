/*
 * Builds tension in the audio with one amount between 0 and 1, taken from Rise and, while the host
 * plays with Sync on, from the position within the synced bars. process turns that amount into a
 * value per sample, which first sweeps the high-pass, sets the noise and sets the oversampled
 * drive. The values are then delayed by the oversampler's latency, so that the phaser, sends,
 * reverb, echo and widening follow the same audio they were meant for. A slow loudness follower
 * works on the result last. prepare must come before process, because it sizes the buffers and the
 * delay ring and ends in reset, which process also uses to recover from non-finite samples.
 */
#include "modules/vocal/Riser.h"
#include "core/scan/KeyEstimation.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "core/dsp/TempoHelpers.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace zt
{
namespace
{
constexpr float linear = -1.0f;  // no skew
// Ceiling for the count of samples since the reference last moved, so that the int cannot overflow
// in a long session.
constexpr int maxCount = 1 << 30;
// The decay process sets when amount and Space are both full, 8.2 s. Keep it and the feedback
// below in step with the formulas there, since the reported tail length rests on them.
constexpr float maxDecaySeconds = 1.2f + 7.0f;
constexpr float maxEchoFeedback = 0.25f + 0.6f;
// exp (dB * dbToNeper) is the linear gain: 6 dB gives exp (0.69), about 2.0.
constexpr double dbToNeper = 0.11512925464970229;  // ln 10 / 20

bool allFinite (const juce::AudioBuffer<float>& buffer, int channels, int n) noexcept
{
    for (int c = 0; c < channels; ++c)
    {
        const float* x = buffer.getReadPointer (c);
        for (int i = 0; i < n; ++i)
            if (! std::isfinite (x[i]))
                return false;
    }
    return true;
}
} // namespace

// The index follows the order of the Sync choices, so 3 means 4 bars. Index 0 gives 0 bars, which
// must not be used as a divisor; process divides only when the index is above 0.
int Riser::barsOf (int syncIndex) noexcept
{
    constexpr int bars[] = { 0, 1, 2, 4, 8, 16 };
    return bars[std::clamp (syncIndex, 0, 5)];
}

Riser::Riser (juce::String moduleId, juce::String moduleName)
    : Module (std::move (moduleId), std::move (moduleName))
{
    colourTag = "12000K";
    // Looked up here: the look-up makes strings, which the audio thread must not.
    dottedEighth = noteDivisionIndex ("1/8D");
    quarter = noteDivisionIndex ("1/4");
}

Riser::~Riser() = default;

void Riser::addParameters (ParamDeclarer& d)
{
    d.flt (rise, "rise", "Rise", 0.0f, 100.0f, 0.0f, "%", linear, 1);
    // The order of the choices must match the table in barsOf, and suggestFromScan writes an index
    // into it.
    d.choice (sync, "sync", "Sync", { "Manual", "1 bar", "2 bars", "4 bars", "8 bars", "16 bars" }, 0);
    d.flt (curve, "curve", "Curve", 0.0f, 100.0f, 50.0f, "%", linear, 1);
    d.flt (filter, "filter", "Filter", 0.0f, 100.0f, 100.0f, "%", linear, 1);
    d.flt (space, "space", "Space", 0.0f, 100.0f, 70.0f, "%", linear, 1);
    d.flt (echo, "echo", "Echo", 0.0f, 100.0f, 50.0f, "%", linear, 1);
    d.flt (phaser, "phaser", "Phaser", 0.0f, 100.0f, 40.0f, "%", linear, 1);
    d.flt (drive, "drive", "Drive", 0.0f, 100.0f, 30.0f, "%", linear, 1);
    d.flt (width, "width", "Width", 0.0f, 100.0f, 60.0f, "%", linear, 1);
    d.flt (noise, "noise", "Noise", 0.0f, 100.0f, 35.0f, "%", linear, 1);
}

// Does the allocating for process, then measures the oversampler's latency and gain. The latency
// has to be known before the amount ring can be sized.
void Riser::prepare (double newSampleRate, int maxBlockSize, int)
{
    sampleRate = newSampleRate;
    const int maxBlock = std::max (1, maxBlockSize);
    spaceEngine.prepare (sampleRate);
    echoEngine.prepare (sampleRate);

    // Two channels even for mono, because the phaser loop fills both sides of the sends.
    for (auto* b : { &echoSend, &spaceSend, &echoReturn, &spaceReturn })
        b->setSize (2, maxBlock);

    for (auto& f : highpass)
    {
        f.sampleRate = sampleRate;
        f.setup (1, (float) std::min (10.0, 0.49 * sampleRate), 0.7f, 0.0f);
    }

    // 25 ms, or 1200 samples at 48 kHz: long enough to smooth a jump of Rise or the drop when a
    // synced ramp starts over.
    amountRamp.setRampSamples (std::max (1, (int) (sampleRate * 25.0 * 0.001)));
    amountRamp.remaining = 0;
    amountRamp.initialised = false;

    // Four half-band equiripple stages at maximum quality, fractional latency.
    oversampler = std::make_unique<HalfBandOversampler> (2, 4);
    oversampler->initProcessing (maxBlock);

    // The latency may be a fraction of a sample, so it is counted at the oversampled rate and
    // padded up to a whole base-rate sample. For example, 60.3 samples give 965 at sixteen times;
    // 965 % 16 is 5, so 11 are padded and the latency is 976 / 16 = 61.
    osLatency16 = (int) std::lround (oversampler->getLatencyInSamples() * oversamplingFactor);
    padding16 = (oversamplingFactor - osLatency16 % oversamplingFactor) % oversamplingFactor;
    latencySamples = (osLatency16 + padding16) / oversamplingFactor;

    // The round trip's gain at DC, measured once it has settled: 64 blocks, and at least 4096
    // samples, so that a host with tiny blocks gets the correction too.
    {
        juce::AudioBuffer<float> ones (2, maxBlock);
        // The division rounds up: blocks of 16 need 256 passes to reach 4096 samples, while blocks
        // of 512 stay at the minimum of 64.
        const int passes = std::max (64, (4096 + maxBlock - 1) / maxBlock);
        for (int pass = 0; pass < passes; ++pass)
        {
            // Refilled on each pass, because the way down writes its result back into the same
            // buffer.
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (ones.getWritePointer (c), 1.0f, maxBlock);
            juce::dsp::AudioBlock<float> block (ones);
            oversampler->processSamplesUp (block);
            oversampler->processSamplesDown (block);
        }
        const float g = ones.getSample (0, maxBlock - 1);
        // A gain within 5 % of one is inverted, so 0.98 gives about 1.02. Anything further off is
        // not taken as a settled measurement and leaves the signal unscaled.
        dcCorrection = std::abs (g - 1.0f) < 0.05f ? 1.0f / g : 1.0f;
    }

    jassert (padding16 < maxPadding);  // below the factor of sixteen
    // A power of two lets the index wrap with a mask. With a block of 512 and a latency of 61, 581
    // are needed and 1024 are taken.
    int size = 1;
    while (size < maxBlock + latencySamples + 8)
        size <<= 1;
    amountDelay.data.assign ((size_t) size, 0.0f);
    amountDelay.mask = size - 1;
    amountDelay.writeIndex = 0;
    amountBuffer.assign ((size_t) maxBlock, 0.0f);
    outputMeter.prepare (sampleRate);

    // Also clears the measuring signal out of the oversampler, which would otherwise sound in the
    // first block.
    reset();
}

// Clears the signal memory without resizing anything, so process can call it in the middle of a
// stream. The buffers keep the sizes that prepare gave them.
void Riser::reset()
{
    spaceEngine.reset();
    echoEngine.reset();
    for (auto& f : highpass)
        f.ic1eq[0] = f.ic1eq[1] = f.ic2eq[0] = f.ic2eq[1] = 0.0f;
    for (auto& s : driveState)
        s = {};
    if (oversampler != nullptr)
        oversampler->reset();
    for (auto& tail : paddingTail)
        tail.fill (0.0f);
    std::fill (amountDelay.data.begin(), amountDelay.data.end(), 0.0f);
    amountDelay.writeIndex = 0;
    outputMeter.reset();
    followGainDb = followTargetDb = 0.0f;
    followPhase = 0;
    for (auto& channel : phaserState)
        std::fill (std::begin (channel), std::end (channel), 0.0f);
    phaserFeedback[0] = phaserFeedback[1] = 0.0f;
    phaserPhase = 0.0f;
    wetPeak = 0.0f;
    // At zero, the next sample that is not idle retunes the high-pass at once instead of keeping
    // old coefficients.
    sampleCounter = 0;

    // The amount starts at Rise itself rather than ramping up from zero. Sync is not considered
    // here; the next process call sets that target and ramps to it.
    const float g = rise.get() / 100.0f;
    amountRamp.current = amountRamp.target = g;
    amountRamp.remaining = 0;
    amountRamp.initialised = true;
}

// The longer of the two tails, for the loudest settings rather than the current ones. At 120 BPM
// the echo needs about 42.5 repeats of 0.5 s plus 0.5 s, some 21.8 s, against 13.4 s for the
// space. The echo is capped at 60 s for slow tempos.
double Riser::getTailLengthSeconds() const
{
    // Echo: repeats until the loudest feedback has fallen 60 dB, at the longer ("1/4") time.
    const double repeats = std::log (0.001) / std::log ((double) maxEchoFeedback);
    const double echoTime = noteDivisionSeconds (quarter, lastBpm.load (std::memory_order_relaxed));
    const double echoTail = std::min (repeats * echoTime + 0.5, 60.0);
    // Space: predelay, the longest decay with headroom for the bass band, and the output filters.
    const double spaceTail = 0.02 + 1.6 * maxDecaySeconds + 0.3;
    return std::max (echoTail, spaceTail);
}

// Shows the meters at rest; 10 Hz is the bottom of the high-pass sweep.
void Riser::publishIdle() noexcept
{
    amountMeter.store (0.0f, std::memory_order_relaxed);
    highpassMeter.store (10.0f, std::memory_order_relaxed);
    spaceMeter.store (0.0f, std::memory_order_relaxed);
    echoMeter.store (0.0f, std::memory_order_relaxed);
}

// Saturates with tanh, using its antiderivative to keep aliasing down: the output is the mean of
// tanh between the previous input and this one, that is the difference of the antiderivatives over
// the difference of the inputs. State carries over between blocks per channel.
void Riser::processDrive (juce::dsp::AudioBlock<float>& up, int channels, float driveLevel) noexcept
{
    const int N = (int) up.getNumSamples();
    for (int c = 0; c < channels; ++c)
    {
        float* x = up.getChannelPointer ((size_t) c);
        DriveState s = driveState[c];
        for (int j = 0; j < N; ++j)
        {
            // One amount serves sixteen oversampled samples: j = 35 reads amount 2. The amounts
            // must still be undelayed here, so this has to run before alignAmounts.
            const float D = amountBuffer[(size_t) (j / oversamplingFactor)];
            const double p = x[j];
            if (D <= 0.0f)
            {
                // The sample passes unchanged, but the state moves on as for a drive factor of 1,
                // so the next driven sample does not difference against an old input.
                s.previousInput = p;
                s.previousAntiderivative = DelayEngine::logCosh (p);
                continue;
            }
            // The same value sets the gain into tanh, from 1 to 8, and the share of the driven
            // signal. The divisor below offsets part of that gain: at mix 0.5, F is 4.5 and the
            // divisor 2.575.
            const float mix = D * driveLevel;
            const double F = 1.0 + 7.0 * mix;
            const double u = p * F;
            const double G = DelayEngine::logCosh (u);
            const double du = u - s.previousInput;
            // With nearly equal inputs the quotient approaches 0 / 0, so tanh at their midpoint
            // stands in for it.
            const double y = std::abs (du) > 1.0e-6 ? (G - s.previousAntiderivative) / du
                                                     : std::tanh (0.5 * (s.previousInput + u));
            s.previousInput = u;
            s.previousAntiderivative = G;
            x[j] = (float) (p + (y / (0.45 * F + 0.55) - p) * mix);
        }
        driveState[c] = s;
    }
}

// Replaces each amount in amountBuffer with the one from latencySamples earlier and returns the
// largest. It must run exactly once per processed block, idle ones included, or the ring falls out
// of step with the audio.
float Riser::alignAmounts (int n) noexcept
{
    float amax = 0.0f;
    auto& ring = amountDelay;
    for (int i = 0; i < n; ++i)
    {
        ring.data[(size_t) ring.writeIndex] = amountBuffer[(size_t) i];
        // The mask also wraps negative indices: with a ring of 1024, (5 - 61) & 1023 is 968.
        // Writing before reading makes a latency of 0 work too.
        const float a = ring.data[(size_t) ((ring.writeIndex - latencySamples) & ring.mask)];
        ring.writeIndex = (ring.writeIndex + 1) & ring.mask;
        amountBuffer[(size_t) i] = a;
        amax = std::max (amax, a);
    }
    return amax;
}

// Processes in place. The order matters: the drive needs the raw amounts, everything after the
// oversampler the delayed ones, and the follower the finished sum.
void Riser::process (juce::AudioBuffer<float>& buffer, const ProcessContext& context)
{
    const int n = std::min (buffer.getNumSamples(), (int) amountBuffer.size());
    const int c2 = std::min (buffer.getNumChannels(), 2);
    if (n < 1 || c2 < 1 || oversampler == nullptr)
        return;
    lastBpm.store ((float) context.bpm, std::memory_order_relaxed);

    // 1-2. The amount's target and its ramp.
    float g = std::clamp (rise.get() / 100.0f, 0.0f, 1.0f);
    const int syncIndex = std::clamp ((int) std::lround (sync.get()), 0, 5);
    if (syncIndex > 0 && context.isPlaying)
    {
        // A bar counts as four quarter notes. With 2 bars and position 14, fmod (14, 8) is 6, so
        // the ramp stands at 0.75 and a Rise of 80 % gives 0.6. Positions before zero hold the
        // ramp at its start.
        const double beats = 4.0 * barsOf (syncIndex);
        const double position = std::isfinite (context.ppqPosition) ? std::max (context.ppqPosition, 0.0) : 0.0;
        g *= (float) (std::fmod (position, beats) / beats);
    }
    amountRamp.setTarget (g);

    // 3. Stage levels.
    const auto level = [] (const FloatParam& p) { return std::clamp (p.get() / 100.0f, 0.0f, 1.0f); };
    const float curveLevel = level (curve), filterLevel = level (filter), driveLevel = level (drive),
                noiseLevel = level (noise), spaceLevel = level (space), echoLevel = level (echo),
                phaserLevel = level (phaser), widthLevel = level (width);

    // 4-5. Amount per sample, high-pass sweep and noise.
    const bool idle = g <= 0.0f && amountRamp.remaining <= 0 && amountRamp.current <= 0.0f;
    float* left = buffer.getWritePointer (0);
    float* right = c2 > 1 ? buffer.getWritePointer (1) : nullptr;
    if (idle)
    {
        // The zeros are still needed, because alignAmounts feeds them into the ring behind the
        // last audible amounts.
        std::fill (amountBuffer.begin(), amountBuffer.begin() + n, 0.0f);
    }
    else
    {
        // Curve bends the ramp with an exponent from 1 to 3. At 50 % it is 2, so half way up the
        // amount is 0.25; the end points stay at 0 and 1.
        const float power = 1.0f + 2.0f * curveLevel;
        for (int i = 0; i < n; ++i)
        {
            const float t = std::pow (std::clamp (amountRamp.next(), 0.0f, 1.0f), power);
            amountBuffer[(size_t) i] = t;

            // The counter runs on across blocks, so the spacing of the retunes does not depend on
            // the block size.
            if (sampleCounter++ % retuneInterval == 0)
            {
                // An exponential sweep, even to the ear: 10 Hz at 0, about 173 Hz at 0.5 and 3000
                // Hz at 1, with the resonance growing alongside from 0.7 to 2.3.
                highpassCutoff = 10.0f * std::pow (300.0f, t * filterLevel);
                highpassQ = 0.7f + 1.6f * t * filterLevel;
                const float hz = std::clamp (highpassCutoff, 5.0f, (float) (0.49 * sampleRate));
                for (auto& f : highpass)
                    f.setup (1, hz, highpassQ, 0.0f);
            }

            float d = 0.0f;
            if (noiseLevel > 0.0f)
            {
                noiseState = xorshift32 (noiseState);
                // Squaring the amount holds the noise back until late in the rise: half the amount
                // gives a quarter of the level. Both channels get the same draw, added ahead of
                // the high-pass so that the sweep shapes it too.
                d = 0.1f * t * t * noiseLevel * bipolarDraw (noiseState);
            }
            left[i] = highpass[0].processSample (left[i] + d, 0);
            if (right != nullptr)
                right[i] = highpass[1].processSample (right[i] + d, 1);
        }
    }

    // 6-9. Sixteen times up, drive, padding to a whole sample, down.
    {
        juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), (size_t) c2, (size_t) n);
        // Runs when idle as well, which keeps the latency constant and the filters' history
        // unbroken when the effect comes in.
        auto up = oversampler->processSamplesUp (block);
        if (! idle && driveLevel > 0.0f)
            processDrive (up, c2, driveLevel);
        // The padding shifts each channel by padding16 samples (fewer than the factor, so fewer
        // than the block), the last ones kept for the next block.
        const int N = (int) up.getNumSamples();
        if (padding16 > 0 && N > padding16)
        {
            const auto p = (size_t) padding16;
            for (int c = 0; c < c2; ++c)
            {
                float* x = up.getChannelPointer ((size_t) c);
                auto& tail = paddingTail[(size_t) c];
                std::array<float, maxPadding> last;
                // Saved before the move, which overwrites them. The move needs memmove, as source
                // and target overlap.
                std::copy (x + N - padding16, x + N, last.begin());
                std::memmove (x + p, x, ((size_t) N - p) * sizeof (float));
                std::copy (tail.begin(), tail.begin() + padding16, x);
                std::copy (last.begin(), last.begin() + padding16, tail.begin());
            }
        }
        oversampler->processSamplesDown (block);
        if (dcCorrection != 1.0f)
            block.multiplyBy (dcCorrection);
    }

    // 10-11. Amounts in line with the delayed audio; nothing more to do once the tails are gone.
    const float amax = alignAmounts (n);
    // Idle alone would cut off delayed amounts and ringing tails. The full path runs until the
    // ring has delivered zeros for the whole block and the echo and space have died away.
    if (idle && amax <= 0.0f && wetPeak < 1.0e-6f)
    {
        publishIdle();
        // Still called, so that the loudness gain carries on without a jump when the effect goes
        // idle.
        followReferenceLevel (buffer, n, c2);
        if (! allFinite (buffer, c2, n))
        {
            reset();
            for (int c = 0; c < c2; ++c)
                buffer.clear (c, 0, n);
        }
        return;
    }

    // 12. Phaser and sends.
    float* eL = echoSend.getWritePointer (0);
    float* eR = echoSend.getWritePointer (1);
    float* sL = spaceSend.getWritePointer (0);
    float* sR = spaceSend.getWritePointer (1);
    {
        const float twoPi = juce::MathConstants<float>::twoPi;
        const float pi = juce::MathConstants<float>::pi;
        const float topHz = (float) (0.45 * sampleRate);
        const float invRate = (float) (1.0 / sampleRate);
        for (int i = 0; i < n; ++i)
        {
            const float c = amountBuffer[(size_t) i];
            // The sweep quickens with the amount, from 0.15 Hz to 2.35 Hz, and moves the centre
            // between 250 Hz and 2500 Hz.
            phaserPhase += (0.15f + 2.2f * c) * invRate;
            if (phaserPhase >= 1.0f)
                phaserPhase -= 1.0f;
            const float fc = 250.0f * std::pow (10.0f, 0.5f * std::sin (twoPi * phaserPhase) + 0.5f);
            // Staying below 0.45 of the sample rate keeps tan away from its pole at half the rate.
            const float T = std::tan (pi * std::min (topHz, fc) * invRate);
            const float ap = (T - 1.0f) / (T + 1.0f);
            // At most half wet, where dry and phase-shifted signal are equal and the notches are
            // deepest.
            const float wet = 0.5f * c * phaserLevel;

            float out[2];
            for (int w = 0; w < 2; ++w)
            {
                // In mono the second lane runs on the left input too; its output goes to the sends
                // alone.
                const float p = (w == 1 && right != nullptr) ? right[i] : left[i];
                float v = p + 0.45f * phaserFeedback[w];
                // Each pass is a first-order all-pass with a single state value; v runs through
                // them in series, and the last output is fed back one sample later.
                for (float& s : phaserState[w])
                {
                    const float z = v - ap * s;
                    v = ap * z + s;
                    s = z;
                }
                phaserFeedback[w] = v;
                out[w] = p + wet * (v - p);
            }
            left[i] = out[0];
            if (right != nullptr)
                right[i] = out[1];
            // The amount scales what enters the echo and the space, not what leaves them, so their
            // tails ring out when it falls to zero.
            eL[i] = c * echoLevel * out[0];
            eR[i] = c * echoLevel * out[1];
            sL[i] = c * spaceLevel * out[0];
            sR[i] = c * spaceLevel * out[1];
        }
    }

    // 13-14. Echo and space from the block's last amount.
    const float c = amountBuffer[(size_t) (n - 1)];
    DelaySettings echoSettings;
    echoSettings.mode = DelayEngine::digital;
    // At 120 BPM the left side repeats after 375 ms and the right after 500 ms.
    echoSettings.timeLeftMs = 1000.0f * noteDivisionSeconds (dottedEighth, context.bpm);
    echoSettings.timeRightMs = 1000.0f * noteDivisionSeconds (quarter, context.bpm);
    echoSettings.pingPong = true;
    echoSettings.feedback = 0.25f + 0.6f * c * echoLevel;
    echoSettings.lowCutHz = 300.0f;
    echoSettings.highCutHz = 7000.0f;
    echoSettings.drive = 0.1f;
    echoSettings.modDepth = 0.1f;
    echoSettings.width = 1.0f;
    float* rL = echoReturn.getWritePointer (0);
    float* rR = echoReturn.getWritePointer (1);
    echoEngine.process (eL, eR, rL, rR, n, echoSettings);

    ReverbSettings spaceSettings;
    spaceSettings.algorithm = 0;
    spaceSettings.predelayMs = 20.0f;
    spaceSettings.decaySeconds = 1.2f + 7.0f * c * spaceLevel;
    spaceSettings.size = 0.75f;
    spaceSettings.diffusion = 0.85f;
    spaceSettings.earlyLate = 0.85f;
    spaceSettings.damping = 0.35f;
    spaceSettings.bassMultiplier = 1.0f;
    spaceSettings.bassCrossoverHz = 300.0f;
    spaceSettings.modDepth = 0.45f;
    spaceSettings.modRateHz = 0.6f;
    spaceSettings.lowCutHz = 250.0f;
    spaceSettings.highCutHz = 11000.0f;
    spaceSettings.width = 1.2f;
    spaceSettings.freeze = false;
    spaceSettings.shimmer = 0.5f;
    spaceSettings.shimmerPitch = 0;
    float* vL = spaceReturn.getWritePointer (0);
    float* vR = spaceReturn.getWritePointer (1);
    spaceEngine.process (sL, sR, vL, vR, n, spaceSettings);

    // 15. Sum, widen and make up.
    {
        // At full amount and Width the side signal is raised 1.9 times, and the make-up lowers the
        // sum to 0.8 to offset the added energy.
        const float widen = 1.0f + 0.9f * c * widthLevel;
        const float makeup = 1.0f / (1.0f + 0.25f * c);
        float blockPeak = 0.0f;
        for (int i = 0; i < n; ++i)
        {
            const float wetL = 0.8f * rL[i] + 1.2f * vL[i];
            const float wetR = 0.8f * rR[i] + 1.2f * vR[i];
            blockPeak = std::max ({ blockPeak, std::abs (rL[i] + vL[i]), std::abs (rR[i] + vR[i]) });
            const float L = left[i] + wetL;
            // In mono the dry signal stands in for the right channel, so mid is the dry signal
            // plus the mean of both wet sides.
            const float R = (right != nullptr ? right[i] : left[i]) + wetR;
            const float mid = 0.5f * (L + R);
            const float side = 0.5f * (L - R) * widen;
            if (right != nullptr)
            {
                left[i] = (mid + side) * makeup;
                right[i] = (mid - side) * makeup;
            }
            else
            {
                left[i] = mid * makeup;
            }
        }
        // Falls by at most a tenth per block, so a short gap between repeats does not count as the
        // end. From a peak of 1 it takes about 132 silent blocks to get below 1e-6.
        wetPeak = std::max (0.9f * wetPeak, blockPeak);
    }

    // 16. Loudness follower.
    followReferenceLevel (buffer, n, c2);

    // One non-finite sample would latch the high-pass, drive and phaser states.
    if (! allFinite (buffer, c2, n))
    {
        // The bad sample may already sit in filter and delay memory, so clearing the output alone
        // would let it return in the next block.
        reset();
        for (int ch = 0; ch < c2; ++ch)
            buffer.clear (ch, 0, n);
        publishIdle();
        return;
    }

    // 17. Publish.
    amountMeter.store (c, std::memory_order_relaxed);
    highpassMeter.store (highpassCutoff, std::memory_order_relaxed);
    // Zero when the send is practically closed, since the base decay of 1.2 s would otherwise
    // show.
    spaceMeter.store (c * spaceLevel > 0.001f ? spaceSettings.decaySeconds : 0.0f, std::memory_order_relaxed);
    echoMeter.store (c * echoLevel > 0.001f ? echoSettings.feedback : 0.0f, std::memory_order_relaxed);
}

// Moves the output towards the loudness of the reference, by at most 6 dB either way. Without a
// reference the buffer is left alone.
void Riser::followReferenceLevel (juce::AudioBuffer<float>& buffer, int n, int channels) noexcept
{
    if (loudnessReference == nullptr)
        return;
    const LoudnessTap& ref = *loudnessReference;

    // The reference counts as stopped once its serial has stood still for more than 8192 samples,
    // judged on whole blocks: a long block cannot see its own reference as stopped half way.
    if (ref.serial != lastReferenceSerial)
    {
        lastReferenceSerial = ref.serial;
        samplesSinceReferenceChange = 0;
    }
    const bool stopped = samplesSinceReferenceChange > stoppedReferenceSamples;

    // Accumulated in double: a float would stall some hundredths of a dB short of the target.
    const double k = 1.0 - std::exp (-1.0 / (1.5 * sampleRate));
    float* left = buffer.getWritePointer (0);
    float* right = channels > 1 ? buffer.getWritePointer (1) : nullptr;
    double gainDb = followGainDb;

    // Steps on the stream's grid (a step cut by the block boundary goes on in the next block);
    // each takes its target at its start from what both meters had measured by then. The
    // reference's loudness at a grid point of this block is what its tap recorded there, when the
    // tap runs on the same grid; otherwise its meter as it stands.
    const int tapPhaseAtStart = ((ref.gridPhase - ref.position) % followStep + followStep) % followStep;
    const bool tapOnOurGrid = LoudnessTap::stepLength == followStep && tapPhaseAtStart == followPhase;
    for (int o = 0; o < n;)
    {
        const int length = std::min (followStep - followPhase, n - o);
        if (followPhase == 0)
        {
            const float own = outputMeter.getLoudness (LufsMeter::ringSize);
            const size_t step = (size_t) LoudnessTap::stepIndex (o);
            const float reference = (tapOnOurGrid && o < ref.position && step < ref.loudness3s.size())
                                        ? ref.loudness3s[step]
                                        : ref.meter.getLoudness (LufsMeter::ringSize);
            if (stopped)
                followTargetDb = 0.0f;
            else if (reference > -50.0f && own > -70.0f)
                followTargetDb = std::clamp (reference - own, -6.0f, 6.0f);
        }

        const float* pointers[2] = { left + o, right != nullptr ? right + o : left + o };
        // Metered before the gain is applied; otherwise the follower would measure its own
        // correction.
        outputMeter.process (pointers, 2, length);
        for (int i = o; i < o + length; ++i)
        {
            gainDb += (followTargetDb - gainDb) * k;
            const float gain = (float) std::exp (gainDb * dbToNeper);
            left[i] *= gain;
            if (right != nullptr)
                right[i] *= gain;
        }
        followPhase = (followPhase + length) % followStep;
        o += length;
    }
    followGainDb = (float) gainDb;
    // Added after the test for a stopped reference, so this block counts from the next call on.
    // The sum is taken in 64 bits before it is capped.
    samplesSinceReferenceChange = (int) std::min ((int64_t) maxCount, (int64_t) samplesSinceReferenceChange + n);
}

// Fills in starting values by the kind of source. Curve is not among them and keeps its setting;
// an invalid scan changes nothing.
void Riser::suggestFromScan (const ScanFeatures& features, ScanResult& result)
{
    if (! features.valid)
        return;

    struct Stages
    {
        // The lists below fill these by position, in an order that differs from that of the
        // parameters.
        float space, phaser, echo, drive, noise, width;
    };
    Stages s { 70, 40, 50, 30, 35, 60 };
    switch (features.source)
    {
        case sourceVocal:   s = { 90, 20, 70, 15, 20, 60 }; break;
        case sourceDrums:   s = { 50, 30, 35, 50, 60, 60 }; break;
        case sourceBass:    s = { 30, 40, 25, 45, 15, 20 }; break;
        case sourceGuitar:  s = { 75, 45, 60, 35, 35, 60 }; break;
        case sourceSynth:
        case sourceKeys:    s = { 70, 60, 50, 40, 45, 60 }; break;
        case sourceFullMix: s = { 60, 25, 40, 25, 40, 50 }; break;
        default: break;
    }

    const double bpm = features.hostBpm;
    // Faster songs get 4 bars, others 2, which keeps the ramp a few seconds long: 8 s at 120 BPM,
    // 4.8 s at 100. A tempo of 0 falls to 2 bars.
    const int syncIndex = bpm >= 115.0 ? 3 : 2;
    result.set (paramId ("rise"), 0.0f);
    result.set (paramId ("sync"), (float) syncIndex);
    result.set (paramId ("filter"), 100.0f);
    result.set (paramId ("space"), s.space);
    result.set (paramId ("echo"), s.echo);
    result.set (paramId ("phaser"), s.phaser);
    result.set (paramId ("drive"), s.drive);
    result.set (paramId ("width"), s.width);
    result.set (paramId ("noise"), s.noise);

    juce::String note = "Riser armed for " + sourceKindName (features.source).toLowerCase()
                        + ": raise Rise or let Sync ramp it over " + juce::String (barsOf (syncIndex)) + " bars";
    // Leaves out the tempo when it is too low to be a plausible reading, such as 0.
    if (bpm > 30.0)
        note << " at " << juce::String ((int) std::lround (bpm)) << " BPM";
    result.addNote (note);
}
} // namespace zt
