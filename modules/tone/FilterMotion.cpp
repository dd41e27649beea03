/*
 * Filters the signal with a resonant state-variable filter whose cutoff is moved in octaves by an
 * LFO and an envelope follower. For each sample the smoothed controls advance once, a follower
 * shared by both channels updates, and then each channel computes its LFO value and cutoff, runs
 * the optional drive and one or two filter stages, and blends with its dry input. prepare() has to
 * come first, since it sets the sample rate and ramp lengths and then resets the state. reset()
 * puts the smoothed controls directly on their current values, so playback does not start with a
 * glide.
 */
#include "modules/tone/FilterMotion.h"
#include "core/Shapers.h"
#include "core/scan/ScanResult.h"
#include "core/dsp/TempoHelpers.h"
#include <algorithm>
#include <cmath>

namespace zt
{
namespace
{
constexpr float linearTravel = 1.0e9f;  // a control centre outside every range: no skew
constexpr double pi = juce::MathConstants<double>::pi;

// The drive's shaper, the mean of the rational tanh and the algebraic sigmoid, and its antiderivative.
double shaper (double v) noexcept
{
    // Has to stay the exact derivative of shaperIntegral(), because process() mixes results from
    // both.
    return 0.5 * (rationalTanh (v) + v / std::sqrt (1.0 + v * v));
}
double shaperIntegral (double v) noexcept
{
    // The -1 makes the sigmoid's part of the antiderivative zero at v = 0.
    return 0.5 * (rationalTanhIntegral (v) + std::sqrt (1.0 + v * v) - 1.0);
}

struct StageOut
{
    float low, band;
};

// One trapezoidal state-variable stage with damping kd.
inline StageOut runStage (float z, float g, float kd, float& ic1, float& ic2) noexcept
{
    // Solves the stage's feedback loop directly, without a unit delay in it. g is the tangent of
    // the prewarped cutoff, and a smaller kd means more resonance.
    const float a1 = 1.0f / (1.0f + g * (g + kd));
    const float v3 = z - ic2;
    const float band = a1 * ic1 + g * a1 * v3;
    const float low = ic2 + g * a1 * ic1 + g * g * a1 * v3;
    // The integrator states move only after both outputs exist, since the low output still needs
    // the old ic1 and ic2.
    ic1 = 2.0f * band - ic1;
    ic2 = 2.0f * low - ic2;
    return { low, band };
}

float pick (int type, float z, float kd, const StageOut& s) noexcept
{
    // The responses are combined from the two outputs and the input. Scaling the band output by kd
    // holds its peak at unity for any resonance; the notch is the input minus that band. The
    // default covers both low-pass types.
    switch (type)
    {
        case FilterMotion::bandPass:   return kd * s.band;
        case FilterMotion::highPass12:
        case FilterMotion::highPass24: return z - kd * s.band - s.low;
        case FilterMotion::notch:      return z - kd * s.band;
        default:                       return s.low;
    }
}
} // namespace

FilterMotion::FilterMotion (juce::String moduleId, juce::String moduleName)
    : Module (std::move (moduleId), std::move (moduleName))
{
    colourTag = "6500K";
    defaultOn = false;
}

FilterMotion::~FilterMotion() = default;

void FilterMotion::addParameters (ParamDeclarer& d)
{
    // The list order is the index that process() compares with the type constants, so entries
    // cannot be reordered alone. The same holds for the LFO shapes below.
    d.choice (type, "type", "Filter Type", { "Low Pass 12", "Low Pass 24", "Band Pass", "High Pass 12", "High Pass 24", "Notch" }, 1);
    d.flt (cutoff, "cutoff", "Cutoff", 20.0f, 20000.0f, 2000.0f, "Hz", 1000.0f, 0);
    d.flt (reso, "reso", "Resonance", 0.0f, 100.0f, 25.0f, "%", linearTravel, 1);
    d.flt (drive, "drive", "Drive", 0.0f, 18.0f, 0.0f, "dB", linearTravel, 1);
    d.toggle (sync, "sync", "LFO Sync", true);
    d.flt (rate, "rate", "LFO Rate", 0.05f, 20.0f, 1.0f, "Hz", 1.0f, 2);
    d.choice (div, "div", "LFO Note", noteDivisionNames(), noteDivisionIndex ("1/4"));
    d.choice (shape, "shape", "LFO Shape", { "Sine", "Triangle", "Square", "Saw Up", "Saw Down", "Random" }, 0);
    d.flt (lfo, "lfo", "LFO Depth", -100.0f, 100.0f, 0.0f, "%", linearTravel, 1);
    d.flt (phase, "phase", "Stereo Phase", 0.0f, 180.0f, 0.0f, "deg", linearTravel, 0);
    d.flt (env, "env", "Envelope", -100.0f, 100.0f, 0.0f, "%", linearTravel, 1);
    d.flt (mix, "mix", "Mix", 0.0f, 100.0f, 100.0f, "%", linearTravel, 1);
}

void FilterMotion::prepare (double newSampleRate, int, int)
{
    sampleRate = newSampleRate;
    // At 48 kHz, 720 samples for cutoff and resonance and 960 for the others; at least one sample
    // at any rate.
    const int fast = std::max (1, (int) (sampleRate * 15.0 / 1000.0));
    const int slow = std::max (1, (int) (sampleRate * 20.0 / 1000.0));
    for (auto* r : { &log2Cutoff, &resonance })
        r->setRampSamples (fast);
    for (auto* r : { &driveDb, &mixAmount, &lfoDepth, &envAmount })
        r->setRampSamples (slow);
    for (auto* r : { &log2Cutoff, &resonance, &driveDb, &mixAmount, &lfoDepth, &envAmount })
    {
        r->initialised = false;
        r->remaining = 0;
    }
    reset();
}

void FilterMotion::reset()
{
    for (int c = 0; c < 2; ++c)
    {
        stage1[c] = stage2[c] = {};
        driveState[c] = {};
        heldRandom[c] = 0.0f;
        // Marks that no cycle has been seen, so from a phase of 0 upward the random shape draws a
        // value on its first sample.
        heldCycle[c] = -1.0;
    }
    lfoPhase = 0.0;
    // A fixed seed repeats the same random sequence after each reset. It must not be zero, because
    // xorshift never leaves zero.
    randomState = 0x5eed1234u;
    envelope = 0.0f;

    const auto snap = [] (SmoothedGain& r, float value)
    {
        r.current = r.target = value;
        r.remaining = 0;
        r.initialised = true;
    };
    snap (log2Cutoff, std::log2 (std::clamp (cutoff.get (2000.0f), 20.0f, 20000.0f)));
    snap (resonance, reso.get (25.0f) * 0.01f);
    snap (driveDb, drive.get());
    snap (mixAmount, mix.get (100.0f) * 0.01f);
    snap (lfoDepth, lfo.get() * 0.01f);
    snap (envAmount, env.get() * 0.01f);
}

double FilterMotion::getTailLengthSeconds() const
{
    // The 60 dB ring-out of the resonance at the 20 Hz floor of the cutoff.
    const double r = std::clamp ((double) reso.get (25.0f) * 0.01, 0.0, 1.0);
    // The same damping formula as in process(), and the two must agree. 6.91 is ln(1000), a fall
    // of 60 dB: full resonance gives k = 0.04 and a tail of about 2.75 s, the default 25% about
    // 0.07 s.
    const double k = 2.0 - 1.96 * r;
    return 6.91 / (pi * 20.0 * k);
}

void FilterMotion::process (juce::AudioBuffer<float>& buffer, const ProcessContext& context)
{
    const int n = buffer.getNumSamples();
    const int C = std::min (buffer.getNumChannels(), 2);
    if (n < 1 || C < 1)
        return;

    // Block set-up.
    const int b = std::clamp ((int) std::lround (type.get (1.0f)), 0, 5);
    const int shapeIndex = std::clamp ((int) std::lround (shape.get()), 0, 5);
    const int noteIndex = std::clamp ((int) std::lround (div.get ((float) defaultNoteDivision)), 0, numNoteDivisions - 1);
    const bool synced = sync.get (1.0f) > 0.5f;
    double increment;
    if (synced)
    {
        const double beats = std::max ((double) noteDivisions[noteIndex].beats, 0.001);
        // Cycles per sample: at 120 bpm a division of one beat runs at 2 Hz.
        increment = (context.bpm / 60.0) / (beats * sampleRate);
        // While the host plays, each block takes its phase from the song position, so the same
        // passage gets the same movement. When stopped, the LFO runs on freely.
        if (context.isPlaying && std::isfinite (context.ppqPosition))
            lfoPhase = context.ppqPosition / beats;
    }
    else
    {
        increment = rate.get (1.0f) / sampleRate;
    }
    if (! std::isfinite (increment))
        increment = 0.0;
    const double offset = phase.get() / 360.0;

    // Ramped as a logarithm, so a cutoff change glides evenly in octaves.
    log2Cutoff.setTarget (std::log2 (std::clamp (cutoff.get (2000.0f), 20.0f, 20000.0f)));
    resonance.setTarget (std::clamp (reso.get (25.0f) * 0.01f, 0.0f, 1.0f));
    driveDb.setTarget (drive.get());
    mixAmount.setTarget (std::clamp (mix.get (100.0f) * 0.01f, 0.0f, 1.0f));
    lfoDepth.setTarget (lfo.get() * 0.01f);
    envAmount.setTarget (env.get() * 0.01f);

    // The follower rises with a time constant of 5 ms and falls with 150 ms.
    const float rise = (float) std::exp (-1.0 / (0.005 * sampleRate));
    const float fall = (float) std::exp (-1.0 / (0.15 * sampleRate));
    // Stays below half the sample rate, where the tangent used for g would grow without bound. At
    // 44.1 kHz the limit is 19845 Hz.
    const float top = (float) std::min (0.45 * sampleRate, 20000.0);
    const float piOverRate = (float) (pi / sampleRate);
    const bool twoStage = b == lowPass24 || b == highPass24;
    float* channel[2] = { buffer.getWritePointer (0), C > 1 ? buffer.getWritePointer (1) : nullptr };

    for (int i = 0; i < n; ++i)
    {
        const float logCutoff = log2Cutoff.next();
        const float res = resonance.next();
        const float dB = driveDb.next();
        const float wet = mixAmount.next();
        const float depth = lfoDepth.next();
        const float envDepth = envAmount.next();

        float peak = 0.0f;
        for (int c = 0; c < C; ++c)
            peak = std::max (peak, std::abs (channel[c][i]));
        if (! std::isfinite (peak))
            peak = 0.0f;  // a bad sample must not latch the follower
        envelope = peak + (envelope - peak) * (peak > envelope ? rise : fall);
        const float level = envelope > 1.0e-6f ? 20.0f * std::log10 (envelope) : -120.0f;
        // Input from -40 to 0 dB maps to 0..1: a level of -20 dB gives 0.5, and with an envelope
        // depth of 50% that leaves 0.25, one octave after the factor of 4 below.
        const float E = std::clamp ((level + 40.0f) / 40.0f, 0.0f, 1.0f) * envDepth;

        const float G = std::pow (10.0f, dB / 20.0f);
        // Runs from 2 without resonance to 0.04 at full; staying above zero keeps the filter from
        // oscillating endlessly.
        const float k = 2.0f - 1.96f * res;

        for (int c = 0; c < C; ++c)
        {
            const double p = lfoPhase + (c == 1 ? offset : 0.0);
            const double cycle = std::floor (p);
            const float f = (float) (p - cycle);
            float value;
            switch (shapeIndex)
            {
                case triangle: value = f < 0.5f ? 4.0f * f - 1.0f : 3.0f - 4.0f * f; break;
                case square:   value = f < 0.5f ? 1.0f : -1.0f; break;
                case sawUp:    value = 2.0f * f - 1.0f; break;
                case sawDown:  value = 1.0f - 2.0f * f; break;
                case random:
                    // Each channel holds its own value until its own cycle number changes, so a
                    // stereo phase offset also separates the moments of change.
                    if (cycle != heldCycle[c])
                    {
                        heldCycle[c] = cycle;
                        randomState = xorshift32 (randomState);
                        // The upper 24 bits fit a float exactly and scale to -1 up to just below
                        // 1.
                        heldRandom[c] = (float) (randomState >> 8) * (1.0f / 8388608.0f) - 1.0f;
                    }
                    value = heldRandom[c];
                    break;
                default:       value = std::sin (juce::MathConstants<float>::twoPi * f); break;
            }

            // Full modulation moves the cutoff by four octaves either way. A sum of 0.25 adds one
            // octave, taking 1000 Hz to 2000 Hz.
            float fc = std::exp2 ((value * depth + E) * 4.0f + logCutoff);
            fc = fc < 20.0f ? 20.0f : std::min (fc, top);  // NaN goes to the top
            const float g = std::tan (fc * piOverRate);

            const float x = channel[c][i];
            float u = x;
            if (dB > 0.01f)
            {
                auto& s = driveState[c];
                const double v = (double) x * G;
                const double A = shaperIntegral (v);
                // Averages the shaper over the step from the previous to the current input, which
                // reduces aliasing. For nearly equal inputs the quotient would lose its precision,
                // so the shaper is evaluated at their midpoint.
                const double dv = v - s.previousInput;
                const double y = std::abs (dv) > 1.0e-7 ? (A - s.previousAntiderivative) / dv
                                                         : shaper (0.5 * (v + s.previousInput));
                s.previousInput = v;
                s.previousAntiderivative = A;
                // Dividing by the gain takes the boost out again, leaving the curve's saturation.
                u = (float) (y / G);
            }

            float out;
            if (twoStage)
            {
                // The first stage has a fixed damping of about the square root of 2 and so no
                // resonant peak; only the second follows the resonance control.
                const StageOut first = runStage (u, g, 1.4142f, stage1[c].ic1, stage1[c].ic2);
                const float z = pick (b, u, 1.4142f, first);
                out = pick (b, z, k, runStage (z, g, k, stage2[c].ic1, stage2[c].ic2));
            }
            else
            {
                out = pick (b, u, k, runStage (u, g, k, stage1[c].ic1, stage1[c].ic2));
            }
            if (! std::isfinite (out))
            {
                // The drive's memory goes too: a non-finite input would otherwise stay in it.
                stage1[c] = stage2[c] = {};
                driveState[c] = {};
                out = 0.0f;
            }
            channel[c][i] = x + (out - x) * wet;
        }

        lfoPhase += increment;
        // Dropping whole cycles keeps the fraction precise over long runs without changing the
        // LFO's position.
        if (lfoPhase > 1.0e6)
            lfoPhase -= std::floor (lfoPhase);
    }
}

void FilterMotion::suggestFromScan (const ScanFeatures&, ScanResult& result)
{
    result.set (paramId ("on"), 0.0f);
}
} // namespace zt
