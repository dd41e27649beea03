/*
 * Accumulates level, stereo, pitch and spectral measurements from audio delivered in fixed-size
 * chunks. Each chunk first updates the loudness meter and a sliding history, then meets a silence
 * gate; only chunks above it reach the remaining measurements. From there one path low-passes and
 * decimates a mono mix into overlapping pitch windows, and another transforms the history into
 * spectral frames. Results build up as raw sums with their counts and as per-frame histories until
 * a reset. Preparing for a new sample rate rebuilds the rate-dependent tables and also resets, so
 * it must come before the audio it applies to.
 */
#include "core/scan/ScanAnalyser.h"
#include "core/scan/KeyEstimation.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace zt
{
ScanAnalyser::ScanAnalyser()
{
    // Sized and designed for 48 kHz, so an analyser that was never prepared still works.
    prepare (48000.0);
}

void ScanAnalyser::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;

    window.resize (fftSize);
    for (int i = 0; i < fftSize; ++i)
        window[(size_t) i] = 0.5f - 0.5f * std::cos (6.2831855f * (float) i / (float) fftSize);

    fftBuffer.assign (2 * fftSize, 0.0f);
    historyLeft.assign (fftSize, 0.0f);
    historyRight.assign (fftSize, 0.0f);
    powerSpectrumSum.assign (numBins, 0.0);
    brightPowerSum.assign (numBins, 0.0);
    previousMagnitude.assign (numBins, 0.0f);

    // Level blocks last 50 ms, which is 2400 samples at 48 kHz, and never fewer than 64 samples.
    blockLength = std::max (64, (int) (sampleRate * 0.05));

    // Aims for about 16 kHz: 48000 gives a factor of 3 and exactly 16000, while 44100 also gives 3
    // and a rate of 14700. Pitch code must therefore use decimatedRate, not a fixed 16000.
    decimation = std::max (1, (int) std::lround (sampleRate / 16000.0));
    decimatedRate = sampleRate / decimation;

    // Just below half the decimated rate, 7200 Hz at 48 kHz, so that little content folds back
    // when samples are dropped.
    const float cutoff = (float) (0.45 * decimatedRate);
    lowpass1 = StateVariableFilter();
    lowpass2 = StateVariableFilter();
    lowpass1.sampleRate = sampleRate;
    lowpass2.sampleRate = sampleRate;
    lowpass1.setup (0, cutoff, 0.54f, 0.0f);
    lowpass2.setup (0, cutoff, 1.31f, 0.0f);

    pitchBuffer.assign (pitchWindow, 0.0f);
    yinBuffer.assign (yinSize, 0.0f);

    loudness.prepare (sampleRate);

    // Room set aside here lets these histories grow for a while without reallocating. Clearing a
    // vector keeps its capacity, so a reset does not lose it.
    auto reserveAtLeast = [] (std::vector<float>& v, size_t n) { if (v.capacity() < n) v.reserve (n); };
    reserveAtLeast (blockLevels, 8192);
    reserveAtLeast (tiltHistory, 4096);
    reserveAtLeast (pitchHistory, 16384);
    reserveAtLeast (shortTermHistory, 4096);
    reserveAtLeast (fluxHistory, 8192);

    updateBinTables();
    reset();
}

// Works out each bin's band and pitch class once per sample rate, so the spectral loop only does
// lookups. Bins from 3000 to 4000 Hz belong to neither band, and -1 marks a bin without a pitch
// class.
void ScanAnalyser::updateBinTables()
{
    binBand.assign (numBins, bandNone);
    binPitchClass.assign (numBins, -1);
    for (int k = 1; k < numBins; ++k)
    {
        const double f = sampleRate * k / fftSize;
        if (f >= 300.0 && f < 3000.0)
            binBand[(size_t) k] = bandMid;
        else if (f >= 4000.0 && f < 11000.0)
            binBand[(size_t) k] = bandHigh;
        if (f >= 80.0 && f < 5000.0)
            binPitchClass[(size_t) k] = (signed char) pitchClass (std::lround (12.0 * std::log2 (f / 440.0) + 69.0));
    }
}

// Returns to an empty measurement while keeping buffer sizes, filter coefficients and bin tables,
// so the same sample rate can be used again without preparing.
void ScanAnalyser::reset()
{
    // The history samples themselves are not cleared. A zero fill count holds back spectral frames
    // until new audio has replaced them all, and pitchFill does the same for the pitch buffer.
    historyFill = 0;
    frameCount = 0.0;
    blockPower = 0.0;
    blockSamples = 0;
    powerSum = sampleCount = 0.0;
    peak = interSamplePeak = 0.0;
    midPower = sidePower = crossPower = leftPower = rightPower = 0.0;
    spectralChroma.fill (0.0);
    pitchChroma.fill (0.0);
    for (auto* f : { &lowpass1, &lowpass2 })
        for (int c = 0; c < 2; ++c)
            f->ic1eq[c] = f->ic2eq[c] = 0.0f;
    decimationPhase = 0;
    pitchFill = 0;
    centsDeviationSum = pitchedWindows = 0.0;
    voicedWindows = analysedWindows = 0;
    samplesAnalysed = 0.0;

    std::fill (powerSpectrumSum.begin(), powerSpectrumSum.end(), 0.0);
    std::fill (brightPowerSum.begin(), brightPowerSum.end(), 0.0);
    std::fill (previousMagnitude.begin(), previousMagnitude.end(), 0.0f);

    fluxHistory.clear();
    blockLevels.clear();
    tiltHistory.clear();
    pitchHistory.clear();
    aperiodicityHistory.clear();
    shortTermHistory.clear();

    loudness.reset();
}

namespace
{
    // Largest absolute value of the Catmull-Rom curve between x[j-2] and x[j-1] at t = 1/4, 1/2,
    // 3/4, for j = 3..n-1.
    float interpolatedPeak (const float* x, int n) noexcept
    {
        // Finds peaks that fall between samples: 0, 1, 1, 0 reaches 1.125 halfway between the two
        // ones. The samples themselves are not considered, and fewer than four points give 0.
        float peak = 0.0f;
        for (int j = 3; j < n; ++j)
        {
            const float ym1 = x[j - 3], y0 = x[j - 2], y1 = x[j - 1], y2 = x[j];
            const float c1 = 0.5f * (y1 - ym1);
            const float c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
            const float c3 = 0.5f * (y2 - ym1) + 1.5f * (y0 - y1);
            const float a = ((c3 * 0.25f + c2) * 0.25f + c1) * 0.25f + y0;
            const float b = ((c3 * 0.5f + c2) * 0.5f + c1) * 0.5f + y0;
            const float c = ((c3 * 0.75f + c2) * 0.75f + c1) * 0.75f + y0;
            peak = std::max (peak, std::max (std::abs (a), std::max (std::abs (b), std::abs (c))));
        }
        return peak;
    }

    // Sum over l < 1024 of (x[l] - x[l + lag])^2: differences in single precision, squares and
    // sums in double, in eight interleaved partial sums so the loop vectorises.
    double differenceAt (const float* x, int lag) noexcept
    {
        // x must hold at least yinSize + lag samples, and yinSize must be a multiple of 8 for the
        // unrolled loop to stay in range.
        const float* y = x + lag;
        double partial[8] = {};
        for (int l = 0; l < ScanAnalyser::yinSize; l += 8)
            for (int j = 0; j < 8; ++j)
            {
                const double d = (double) (x[l + j] - y[l + j]);
                partial[j] += d * d;
            }
        return ((partial[0] + partial[1]) + (partial[2] + partial[3])) + ((partial[4] + partial[5]) + (partial[6] + partial[7]));
    }
} // namespace

// Consumes exactly chunkSize samples from both pointers, so a mono caller must still supply a
// valid right channel; numChannels only affects the loudness meter. Returns false when the chunk
// was gated as silent.
bool ScanAnalyser::analyseChunk (const float* left, const float* right, int numChannels)
{
    double energy = 0.0;
    for (int i = 0; i < chunkSize; ++i)
        energy += ((double) left[i] * left[i] + (double) right[i] * right[i]) * 0.5;

    const float* channels[2] = { left, right };
    // Runs before the silence gate, so the meter also sees quiet passages and its time windows
    // stay continuous.
    loudness.process (channels, std::min (numChannels, 2), chunkSize);

    // The history slides for silent chunks too, which keeps every spectral frame a contiguous
    // stretch of the input. The ranges overlap, hence memmove.
    std::memmove (historyLeft.data(), historyLeft.data() + chunkSize, sizeof (float) * (fftSize - chunkSize));
    std::memmove (historyRight.data(), historyRight.data() + chunkSize, sizeof (float) * (fftSize - chunkSize));
    std::memcpy (historyLeft.data() + (fftSize - chunkSize), left, sizeof (float) * chunkSize);
    std::memcpy (historyRight.data() + (fftSize - chunkSize), right, sizeof (float) * chunkSize);
    historyFill = std::min (historyFill + chunkSize, fftSize);

    // The small offset turns digital silence into -120 dB instead of minus infinity.
    if ((float) (10.0 * std::log10 (energy / chunkSize + 1e-12)) < silenceDb)
    {
        // The next spectral frame is then compared with silence, so sound returning after a pause
        // registers as a full onset.
        std::fill (previousMagnitude.begin(), previousMagnitude.end(), 0.0f);
        return false;
    }

    samplesAnalysed += chunkSize;

    double chunkPeak = peak;
    for (int i = 0; i < chunkSize; ++i)
    {
        const float l = left[i], r = right[i];
        const double p = ((double) l * l + (double) r * r) * 0.5;

        blockPower += p;
        // Blocks are counted in ungated samples and can span chunks, so one block may join audio
        // from both sides of a silence.
        if (++blockSamples >= blockLength)
        {
            blockLevels.push_back ((float) (10.0 * std::log10 (blockPower / blockSamples + 1e-12)));
            blockPower = 0.0;
            blockSamples = 0;
        }

        powerSum += p;
        chunkPeak = std::max (chunkPeak, (double) std::max (std::abs (l), std::abs (r)));

        const double mid = ((double) l + r) * 0.5, side = ((double) l - r) * 0.5;
        midPower += mid * mid;
        sidePower += side * side;
        // Together with the left and right powers this is enough to derive the channel
        // correlation. Identical channels give zero side power.
        crossPower += (double) l * r;
        leftPower += (double) l * l;
        rightPower += (double) r * r;

        const float mono = (l + r) * 0.5f;
        // Both filters must see every sample to keep their state right, although only the last of
        // each decimation group is stored.
        const float filtered = lowpass2.processSample (lowpass1.processSample (mono, 0), 0);
        if (++decimationPhase >= decimation)
        {
            decimationPhase = 0;
            pitchBuffer[(size_t) pitchFill++] = filtered;
            // The call also lowers pitchFill, which keeps the next write inside the buffer.
            if (pitchFill >= pitchWindow)
                analysePitchWindow();
        }
    }
    sampleCount += chunkSize;
    peak = chunkPeak;

    interSamplePeak = std::max (interSamplePeak, (double) std::max (interpolatedPeak (left, chunkSize),
                                                                     interpolatedPeak (right, chunkSize)));

    // Until the history has filled once there is no spectral frame, yet the chunk still counts as
    // analysed.
    if (historyFill < fftSize)
        return true;

    analyseSpectralFrame();
    return true;
}

// Estimates one pitch per window in the YIN manner: compare the signal with delayed copies, take
// the first delay that matches well, and refine it between samples. Quiet or unpitched windows add
// no pitch but still advance the buffer.
void ScanAnalyser::analysePitchWindow()
{
    const float* x = pitchBuffer.data();
    const double rate = decimatedRate;

    double energy = 0.0;
    for (int l = 0; l < yinSize; ++l)
        energy += (double) x[l] * x[l];
    energy /= yinSize;

    if (energy > 1e-6)
    {
        // The longest delay corresponds to about 70 Hz, 228 samples at 16 kHz. The cap keeps
        // yinBuffer and the delayed reads in range.
        const int lags = std::min ((int) (rate / 70.0), yinSize - 1);
        yinBuffer[0] = 1.0f;
        double running = 0.0;
        for (int k = 1; k <= lags; ++k)
        {
            const double d = differenceAt (x, k);
            running += d;
            // Divides each difference by the mean of all differences so far. Values near 0 mark a
            // period and values around 1 mean no match; a constant signal would give 0 / 0, so it
            // is set to 1.
            yinBuffer[(size_t) k] = running > 0.0 ? (float) (k * d / running) : 1.0f;
        }

        const int kMin = std::max (2, (int) (rate / 1100.0));
        int k = kMin;
        // The first delay under the threshold is taken, not the deepest, because multiples of the
        // true period match as well and would give a pitch an octave or more too low. The walk
        // that follows moves down to the local minimum.
        while (k < lags && ! (yinBuffer[(size_t) k] < 0.15f))
            ++k;
        const bool found = k < lags;
        if (found)
            while (k + 1 < lags && yinBuffer[(size_t) k] > yinBuffer[(size_t) k + 1])
                ++k;

        ++analysedWindows;

        // Needs a stronger signal than the pitch search but no detected pitch, so windows that
        // repeat only loosely are recorded as well.
        if (energy > 1e-4 && kMin < lags)
        {
            float m = 1.0f;
            for (int j = kMin; j < lags; ++j)
                m = std::min (m, yinBuffer[(size_t) j]);
            if (m < 0.5f)
                aperiodicityHistory.push_back (m);
        }

        if (found)
        {
            const double a = yinBuffer[(size_t) k - 1], b = yinBuffer[(size_t) k], c = yinBuffer[(size_t) k + 1];
            const double den = a - 2.0 * b + c;
            // Fits a parabola through three points for a fractional delay. With 0.20, 0.10 and
            // 0.14 the shift is 0.03 / 0.14, about 0.21, so at 16 kHz a delay of 100 becomes
            // 100.21 and the pitch 159.7 Hz. A nearly flat fit leaves the delay unshifted.
            const double shift = std::abs (den) > 1e-9 ? (a - c) * 0.5 / den : 0.0;
            const double f0 = rate / (k + shift);
            if (f0 > 65.0 && f0 < 1100.0)
            {
                ++voicedWindows;
                pitchHistory.push_back ((float) f0);
                const double note = 12.0 * std::log2 (f0 / 440.0) + 69.0;
                // Distance to the nearest semitone in cents, ignoring direction: 446 Hz is about
                // 23 cents above 440 and adds 23.
                centsDeviationSum += std::abs (note - std::round (note)) * 100.0;
                pitchedWindows += 1.0;
                // Weighting by amplitude rather than power lets loud notes count more without
                // drowning out the quiet ones.
                pitchChroma[(size_t) pitchClass (std::lround (note))] += std::sqrt (energy);
            }
        }
    }

    // Keeps the tail so that consecutive windows overlap. This must run for skipped windows too,
    // or pitchFill would stay at the end of the buffer.
    std::memmove (pitchBuffer.data(), pitchBuffer.data() + pitchHop, sizeof (float) * (pitchWindow - pitchHop));
    pitchFill = pitchWindow - pitchHop;
}

// Requires a full history. It runs once per chunk that passes the gate, so successive frames
// overlap by fftSize - chunkSize samples when no silence lies between them.
void ScanAnalyser::analyseSpectralFrame()
{
    float* buffer = fftBuffer.data();
    for (int n = 0; n < fftSize; ++n)
        buffer[n] = (historyLeft[(size_t) n] + historyRight[(size_t) n]) * 0.5f * window[(size_t) n];
    std::fill (buffer + fftSize, buffer + 2 * fftSize, 0.0f);
    fft.performFrequencyOnlyForwardTransform (buffer, true);

    double flux = 0.0, mid = 0.0, high = 0.0;
    for (int k = 1; k < numBins; ++k)
    {
        const float magnitude = buffer[k];
        const double power = (double) magnitude * magnitude;
        powerSpectrumSum[(size_t) k] += power;
        // Sums only the rises in magnitude, so decaying sound does not count as an onset.
        flux += std::max (0.0f, magnitude - previousMagnitude[(size_t) k]);
        previousMagnitude[(size_t) k] = magnitude;

        const auto band = binBand[(size_t) k];
        if (band == bandMid)
            mid += power;
        else if (band == bandHigh)
            high += power;

        const auto pc = binPitchClass[(size_t) k];
        if (pc >= 0)
            spectralChroma[(size_t) pc] += power;
    }

    frameCount += 1.0;
    fluxHistory.push_back ((float) flux);

    // High-to-mid balance in dB; the offsets keep it finite, and two empty bands give 0. Above -6
    // dB, where high power exceeds about a quarter of mid power, the frame also joins the bright
    // sum. That needs a second pass because the ratio is known only after the first.
    const float ratio = (float) (10.0 * std::log10 ((high + 1e-12) / (mid + 1e-12)));
    tiltHistory.push_back (ratio);
    if (ratio > -6.0f)
        for (int k = 1; k < numBins; ++k)
            brightPowerSum[(size_t) k] += (double) buffer[k] * buffer[k];

    // The meter has already taken in this chunk. One entry is added per frame, so this history
    // lines up index by index with the flux and tilt histories.
    shortTermHistory.push_back (loudness.shortTerm.load());
}
} // namespace zt
