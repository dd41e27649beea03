// The linear-phase path of the dynamic equaliser: the kernel design from the static stereo bands,
// the thread that rebuilds it, the uniformly partitioned convolution that runs it and the muted
// switch between minimum and linear phase.

#include "modules/eq_dynamics/DynEQ.h"

#include "core/dsp/FilterDesigner.h"
#include "core/dsp/PartitionedConvolution.h"
#include <algorithm>
#include <cmath>

namespace zt
{
namespace
{
// Static stereo bands become one symmetric FIR kernel: their analog power responses are multiplied
// on an FFT grid, inverse transformed, windowed and cut into partition spectra. The build writes
// the spare of two kernel slots and raises kernelPending; the convolution fades to that slot,
// flips activeSlot and lowers the flag, so the flag decides who may touch the spare slot. A change
// of phase mode clears the signal state, and the output then stays muted until a kernel of the
// right length is running and the hold has run out.
constexpr double pi = 3.14159265358979323846;

// One kernel band's analog prototype, its constants worked out once per build; power (f) is its
// squared magnitude at f Hz.
struct BandShape
{
    int type = -1;
    double fc = 1000.0, A = 1.0, sqrtA = 1.0, q = 1.0;
    bool odd = false;           // cuts: a first-order factor
    int pairs = 0;              // cuts: second-order factors
    double inverseQ[8] {};      // cuts: 1 / Q of each second-order factor

    BandShape (int bandType, double freq, double gainDb, double bandQ, int slope, double sampleRate) noexcept
        : type (bandType)
    {
        // The prototype is evaluated directly in analog frequency, so the shelving types may keep
        // a corner above Nyquist and still shape the audible top. The other types stay just below
        // Nyquist.
        const bool wideTop = type == FilterType::highShelf || type == FilterType::tilt || type == FilterType::air;
        fc = std::clamp (freq, 5.0, wideTop ? 48000.0 : 0.995 * sampleRate / 2.0);
        q = std::clamp (bandQ, 0.025, 60.0);
        if (type == FilterType::air)
            q = 0.42;
        // A is the fourth root of the power gain, so a bell reaches A^4 at its centre: +6 dB gives
        // A = 1.413 and A^4 = 3.98, which is a magnitude of about 2.
        A = std::pow (10.0, gainDb / 40.0);
        sqrtA = std::sqrt (A);

        if (type == FilterType::lowCut || type == FilterType::highCut)
        {
            // Butterworth of order n; the last pair takes the band's Q relative to 0.7071.
            static constexpr int orders[] = { 1, 2, 3, 4, 5, 6, 8, 12, 16 };
            // The slope choice picks the order: index 3 gives order 4, so two pairs and 24 dB per
            // octave. Order 16 needs eight pairs, which is exactly the size of inverseQ; a longer
            // order would need a larger array.
            const int n = orders[std::clamp (slope, 0, 8)];
            odd = n % 2 != 0;
            pairs = n / 2;
            for (int k = 1; k <= pairs; ++k)
            {
                // Pole angles differ for odd and even orders. Order 4 gives 22.5 and 67.5 degrees,
                // so Q is 0.541 and 1.307; the last pair is the most resonant one, which is why
                // the band's Q scales that pair alone. A first-order cut has no pair and ignores
                // Q.
                const double theta = odd ? k * pi / n : (2 * k - 1) * pi / (2.0 * n);
                double qk = 1.0 / (2.0 * std::cos (theta));
                if (k == pairs)
                    qk *= q / 0.70710678;
                inverseQ[k - 1] = 1.0 / qk;
            }
        }
    }

    static double ratio (double num, double den) noexcept { return num / std::max (den, 1.0e-30); }

    double highShelf (double w) const noexcept
    {
        // Well below the corner this tends to 1 and well above it to A^4, the full shelf gain; at
        // the corner itself it is A * A, half the gain in dB.
        const double w2 = w * w;
        const double n1 = A - A * A * w2, n2 = A * sqrtA * w / q;
        const double d1 = A - w2, d2 = sqrtA * w / q;
        return ratio (n1 * n1 + n2 * n2, d1 * d1 + d2 * d2);
    }

    double cut (double w) const noexcept
    {
        const bool low = type == FilterType::lowCut;
        const double w2 = w * w, a = 1.0 - w2;
        double power = odd ? ratio (low ? w2 : 1.0, 1.0 + w2) : 1.0;
        for (int k = 0; k < pairs; ++k)
        {
            // At the corner a is 0, so each pair contributes its Q squared. A single pair with Q
            // 0.7071 therefore gives half power, the usual -3 dB.
            const double b = w * inverseQ[k];
            power *= ratio (low ? w2 * w2 : 1.0, a * a + b * b);
        }
        return power;
    }

    double power (double f) const noexcept
    {
        const double w = std::max (f / fc, 1.0e-9);
        const double w2 = w * w, a = 1.0 - w2;
        switch (type)
        {
            case FilterType::bell:
            {
                const double n = A * w / q, d = w / (A * q);
                return ratio (a * a + n * n, a * a + d * d);
            }
            case FilterType::lowShelf:
            {
                const double n1 = A * A - A * w2, n2 = A * sqrtA * w / q;
                const double d1 = 1.0 - A * w2, d2 = sqrtA * w / q;
                return ratio (n1 * n1 + n2 * n2, d1 * d1 + d2 * d2);
            }
            case FilterType::highShelf:
            case FilterType::air: return highShelf (w);
            // Dividing by A * A centres the shelf on 0 dB: a gain of 6 dB ends at -3 dB in the
            // lows and +3 dB in the highs, with no change at fc.
            case FilterType::tilt: return highShelf (w) / (A * A);
            case FilterType::notch:
            {
                const double d = w / q;
                return ratio (a * a, a * a + d * d);
            }
            case FilterType::bandPass:
            {
                const double b = w / q;
                return ratio (b * b, b * b + a * a);
            }
            case FilterType::lowCut:
            case FilterType::highCut: return cut (w);
            // An unknown type contributes a factor of 1 and so leaves the product of the bands
            // unchanged.
            default: return 1.0;
        }
    }
};

int log2Of (int n) noexcept
{
    int order = 0;
    while ((1 << order) < n)
        ++order;
    return order;
}
} // namespace

// Sums the power series, getting each term from the last by the factor (x / 2k) squared. For x = 0
// the first term is already 0 and the result is 1; otherwise it stops once a term no longer
// matters at double precision, or after 39 terms.
double besselI0 (double x) noexcept
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k <= 39; ++k)
    {
        const double r = x / (2.0 * k);
        term *= r * r;
        sum += term;
        if (term < 1.0e-14 * sum)
            break;
    }
    return sum;
}

int DynEQ::firLengthFor (int resolution, double rate) noexcept
{
    // The length grows with the rate so that the frequency spacing stays alike: 48000 / 4096 and
    // 96000 / 8192 are both 11.7 Hz. Each resolution step doubles it, up to eight times the base,
    // and it stays a power of two as the FFT needs.
    const int base = rate <= 50000.0 ? 4096 : (rate <= 100000.0 ? 8192 : 16384);
    return resolution < 0 ? base : base << std::min (resolution, 3);
}

bool DynEQ::isLinearPhaseBand (int band) const noexcept
{
    if (band < 0 || band >= bandCount)
        return false;
    // A band must be in use, switched on, placed in stereo and free of dynamics, because one fixed
    // kernel is applied alike to each channel and can't follow a moving gain.
    const auto& p = bandParams[(size_t) band];
    if (! (p.use.get() > 0.5f && p.on.get (1.0f) > 0.5f))
        return false;
    return choiceIndex (p.place.get(), 4) == stereo && ! isDynamicBand (choiceIndex (p.type.get(), 8), p.dyn.get());
}

DynEQ::KernelSettings DynEQ::currentKernelSettings() const noexcept
{
    KernelSettings s;
    s.sampleRate = sampleRate;
    s.length = kernelLength.load();
    for (int b = 0; b < bandCount; ++b)
    {
        // A skipped band keeps its default entry, so turning the controls of a band outside the
        // kernel leaves the settings equal and causes no rebuild.
        if (! isLinearPhaseBand (b))
            continue;
        const auto& p = bandParams[(size_t) b];
        auto& k = s.bands[(size_t) b];
        k.included = true;
        k.type = choiceIndex (p.type.get(), 8);
        k.slope = choiceIndex (p.slope.get (3.0f), 8);
        k.freq = p.freq.get (1000.0f);
        k.gain = p.gain.get();
        k.q = p.q.get (1.0f);
    }
    return s;
}

void DynEQ::buildKernel (bool force)
{
    // A second caller finds the flag set and returns at once with nothing built; it doesn't wait.
    // The guard below lowers the flag on each way out, including an exception from an allocation,
    // which would otherwise block later builds for good.
    if (kernelBusy.exchange (true))
        return;
    struct Release
    {
        std::atomic<bool>& flag;
        ~Release() { flag.store (false); }
    } release { kernelBusy };
    buildKernelLocked (force, false);
}

void DynEQ::buildKernelLocked (bool force, bool mayReplacePending)
{
    // The caller must hold kernelBusy, since the last settings and the builder's FFT are used here
    // without a lock. With mayReplacePending the spare slot is overwritten even while a kernel is
    // waiting in it, so convolveBlock must not run at the same time.
    const KernelSettings settings = currentKernelSettings();
    if (! force && kernelSettingsValid && settings == lastKernelSettings)
        return;
    lastKernelSettings = settings;
    kernelSettingsValid = true;

    const int L = settings.length;
    const double fs = settings.sampleRate;

    // Zero-phase magnitude on the FFT grid.
    std::vector<BandShape> shapes;
    shapes.reserve ((size_t) maxBands);
    for (const auto& band : settings.bands)
        if (band.included)
            shapes.emplace_back (band.type, band.freq, band.gain, band.q, band.slope, fs);

    // The real-only transforms of JUCE work in place and need room for twice the FFT size. The
    // imaginary parts stay 0, which is what makes the impulse symmetric.
    std::vector<float> data ((size_t) (2 * L), 0.0f);
    for (int k = 0; k <= L / 2; ++k)
    {
        // Lets stopKernelThread end a long build early; forced builds ignore the abort. The
        // settings are marked invalid because they were stored before the work was done, and the
        // next poll would otherwise take them as built.
        if (! force && k % 256 == 0 && kernelAbort.load (std::memory_order_relaxed))
        {
            kernelSettingsValid = false;
            return;
        }
        const double f = std::max (0.5, fs * k / L);
        double M = 1.0;
        // Powers multiply where decibels would add, so one square root at the end turns the whole
        // product into a magnitude.
        for (const auto& shape : shapes)
            M *= shape.power (f);
        data[(size_t) (2 * k)] = (float) std::sqrt (M);
    }

    juce::dsp::FFT inverse (log2Of (L));
    inverse.performRealOnlyInverseTransform (data.data());

    // Kaiser window (beta 8), centred on tap L / 2.
    std::vector<float> taps ((size_t) L);
    const double norm = 1.0 / besselI0 (8.0);
    for (int n = 0; n < (L + 1) / 2; ++n)
    {
        // the window is symmetric: w (n) = w (L - 1 - n)
        const double x = 2.0 * n / (L - 1) - 1.0;
        const double w = besselI0 (8.0 * std::sqrt (std::max (0.0, 1.0 - x * x))) * norm;
        const int m = L - 1 - n;
        // The inverse transform puts the peak at sample 0 with its left half wrapped to the end.
        // Rotating by L / 2 moves the peak to the middle: for L = 4096, tap 2048 reads sample 0.
        // That rotation is the delay of 2048 samples the kernel adds.
        taps[(size_t) n] = (float) (data[(size_t) ((n + L / 2) % L)] * w);
        taps[(size_t) m] = (float) (data[(size_t) ((m + L / 2) % L)] * w);
    }

    // Hand-over into the spare slot, unless the audio thread has not taken the previous kernel.
    auto& cv = convolver;
    if (cv.kernelPending.load (std::memory_order_acquire) != 0 && ! mayReplacePending)
    {
        // The finished taps are dropped, and marking the settings invalid makes a later poll build
        // them again from the values current by then.
        kernelSettingsValid = false;
        return;
    }
    const int slot = 1 - cv.activeSlot.load (std::memory_order_relaxed);
    const int parts = std::min ((L + partitionLength - 1) / partitionLength, cv.partitionLimit);
    std::vector<float> scratch ((size_t) (4 * partitionLength));
    for (int p = 0; p < parts; ++p)
    {
        std::fill (scratch.begin(), scratch.end(), 0.0f);
        // Each partition holds 256 taps followed by as many zeros, which leaves half of every
        // 512-point product free of wrap-around. A kernel of 4096 taps takes 16 partitions.
        const int first = p * partitionLength;
        const int count = std::min (partitionLength, L - first);
        std::copy_n (taps.begin() + first, count, scratch.begin());
        builderFft->performRealOnlyForwardTransform (scratch.data(), true);
        auto* dest = cv.kernel[slot].data() + (size_t) (p * partitionBins);
        for (int k = 0; k < partitionBins; ++k)
            dest[k] = { scratch[(size_t) (2 * k)], scratch[(size_t) (2 * k + 1)] };
    }
    cv.partitions[slot] = parts;
    cv.lengths[slot] = L;
    // The release store comes last: convolveBlock reads the flag with acquire, so once it sees 1
    // it also sees the spectra, the partition count and the length.
    cv.kernelPending.store (1, std::memory_order_release);
    kernelsBuilt.fetch_add (1, std::memory_order_relaxed);
}

void DynEQ::IrThread::run()
{
    while (! threadShouldExit())
    {
        // While rendering offline the audio thread builds every kernel itself.
        if (! owner.offlineRendering.load (std::memory_order_relaxed)
            && (owner.linearPhase.get() > 0.5f || owner.linearActive.load()))
        {
            try
            {
                owner.buildKernel (false);
            }
            catch (const std::exception&)
            {
                // the next poll tries again once the settings change
            }
        }
        wait (15);
    }
}

void DynEQ::stopKernelThread()
{
    if (irThread == nullptr)
        return;
    // The abort is raised before the join so that a build in progress gives up, and lowered only
    // after it; lowered earlier, that build could run to its end. The notify cuts short the wait
    // between polls.
    kernelAbort.store (true);
    irThread->signalThreadShouldExit();
    irThread->notify();
    irThread->stopThread (-1);  // joins: a build ends within a few milliseconds of the abort
    kernelAbort.store (false);
}

//==================================================================================================
void DynEQ::Convolver::reset() noexcept
{
    for (auto& line : fdl)
        std::fill (line.begin(), line.end(), std::complex<float> {});
    resetBlocks();
}

void DynEQ::Convolver::resetBlocks() noexcept
{
    for (auto& b : inBlock)
        b.fill (0.0f);
    for (auto& b : outBlock)
        b.fill (0.0f);
    blockPos = 0;
    fdlPos = 0;
}

// The blocks and positions go at once; the history and the dry delay, when they have been written
// since they were last clean, over the next blocks (megabytes at high rates).
void DynEQ::clearLinearPhaseSignal() noexcept
{
    convolver.resetBlocks();
    dryDelay.writeIndex = 0;
    // The flag is dropped once the clearing has begun, so a second call with nothing written in
    // between doesn't start the clearing again.
    if (signalWritten)
    {
        signalClear.begin();
        signalWritten = false;
    }
}

void DynEQ::convolve (float* const* channels, int C, int n) noexcept
{
    auto& cv = convolver;
    for (int i = 0; i < n;)
    {
        // The chunk ends at the partition border, whatever the size of the host's block. With
        // blockPos = 100 and n = 300 it takes 156 samples, runs a block, then takes the other 144.
        const int m = std::min (n - i, partitionLength - cv.blockPos);
        for (int c = 0; c < C; ++c)
        {
            // Processing is in place, so the input is saved before the output overwrites it. The
            // output comes from the block computed last, which delays the signal by one partition.
            std::copy_n (channels[c] + i, m, cv.inBlock[(size_t) c].begin() + partitionLength + cv.blockPos);
            std::copy_n (cv.outBlock[(size_t) c].begin() + cv.blockPos, m, channels[c] + i);
        }
        cv.blockPos += m;
        i += m;
        if (cv.blockPos == partitionLength)
        {
            convolveBlock (C);
            cv.blockPos = 0;
        }
    }
}

void DynEQ::convolveBlock (int C) noexcept
{
    auto& cv = convolver;
    const int P = cv.partitionLimit;
    const int pending = cv.kernelPending.load (std::memory_order_acquire);
    const int active = cv.activeSlot.load (std::memory_order_relaxed);
    // The ring runs backwards, so the newest spectrum is at fdlPos and the one from p blocks ago
    // at fdlPos + p, modulo P. With P = 16 the position goes from 0 to 15, then to 14.
    cv.fdlPos = (cv.fdlPos + P - 1) % P;

    // The output of one kernel slot for the newest input block, into work[w] (samples 256..511).
    const auto runSlot = [&] (int c, int slot, int w)
    {
        auto* accF = reinterpret_cast<float*> (cv.accumulator[(size_t) w].data());
        partitionedMultiplyAccumulate (accF, reinterpret_cast<const float*> (cv.fdl[c].data()), cv.fdlPos, P,
                                       reinterpret_cast<const float*> (cv.kernel[slot].data()), cv.partitions[slot],
                                       partitionBins);
        auto& work = cv.work[(size_t) w];
        std::copy_n (accF, 2 * partitionBins, work.begin());
        cv.fft->performRealOnlyInverseTransform (work.data());
    };

    for (int c = 0; c < C; ++c)
    {
        auto& in = cv.inBlock[(size_t) c];
        auto& work = cv.work[0];
        // The transform covers the previous partition and the new one together. That overlap is
        // why the second half of the result is a valid linear convolution, while the first half
        // holds wrapped samples and is discarded.
        std::copy (in.begin(), in.end(), work.begin());
        std::fill (work.begin() + 2 * partitionLength, work.end(), 0.0f);
        cv.fft->performRealOnlyForwardTransform (work.data(), true);
        std::copy_n (work.begin(), 2 * partitionBins,
                     reinterpret_cast<float*> (cv.fdl[c].data() + (size_t) (cv.fdlPos * partitionBins)));

        auto& out = cv.outBlock[(size_t) c];
        runSlot (c, active, 0);
        const float* previous = cv.work[0].data() + partitionLength;
        if (pending != 0)
        {
            // A new kernel fades in over one block.
            runSlot (c, 1 - active, 1);
            const float* next = cv.work[1].data() + partitionLength;
            for (int i = 0; i < partitionLength; ++i)
            {
                const float x = (float) (i + 1) / (float) partitionLength;
                out[(size_t) i] = previous[i] + fadeCurve (x) * (next[i] - previous[i]);
            }
        }
        else
        {
            std::copy_n (previous, partitionLength, out.begin());
        }

        // The newest partition becomes the overlap for the next block.
        std::copy (in.begin() + partitionLength, in.end(), in.begin());
    }

    if (pending != 0)
    {
        // This waits until each channel has faded, so that they all use the same pair of kernels.
        // The slot flips before the flag drops; the other way round, the builder could pick the
        // slot that is now playing.
        cv.activeSlot.store (1 - active, std::memory_order_relaxed);
        cv.kernelPending.store (0, std::memory_order_release);
    }
}

//==================================================================================================
void DynEQ::switchPhaseMode (bool linear, int resolution) noexcept
{
    // A new length makes the current settings differ from those last built, which causes the next
    // unforced build to design a kernel of that length.
    if (resolution != activeResolution)
    {
        activeResolution = resolution;
        kernelLength.store (firLengthFor (resolution, sampleRate));
        halfLength = kernelLength.load() / 2;
    }
    linearActive.store (linear);
    switchPending = false;
    // History is dropped in one go here, which would click if the output were audible, so the fade
    // must already be down.
    clearLinearPhaseSignal();
    refillAfterClean = ! signalClear.isClean();
    for (auto& st : bands)
    {
        st.fade = 0.0f;
        st.cascade.clear();
        st.smoothingStarted = false;
    }
    // After the clear, the kernel's centre is reached L / 2 samples later and the block buffering
    // adds a partition. For 4096 taps the hold is 2048 + 256 + 64 = 2368 samples, about 49 ms at
    // 48 kHz. Minimum phase needs none.
    holdoff = linear ? halfLength + partitionLength + 64 : 0;
}

void DynEQ::switchFadeStage (float* const* channels, int C, int n) noexcept
{
    const bool linear = linearActive.load (std::memory_order_relaxed);
    // A kernel of the old length would play with the wrong delay, so the output stays muted until
    // convolveBlock has moved to one of the current length.
    const bool wrongKernel = linear && convolver.lengths[convolver.activeSlot.load (std::memory_order_relaxed)] != kernelLength.load();
    const bool waiting = linear && signalCleaning;
    if (! (switchPending || switchFade < 1.0f || holdoff > 0 || wrongKernel || waiting))
        return;

    for (int i = 0; i < n; ++i)
    {
        const float target = (switchPending || holdoff > 0 || wrongKernel || waiting) ? 0.0f : 1.0f;
        // The hold runs out also while another switch waits; that switch waits for it.
        if (holdoff > 0)
            --holdoff;
        // The fade moves by a fixed step per sample and can turn back halfway, so a new switch
        // request during the fade-in starts from the present level without a jump.
        switchFade = moveTowards (switchFade, target, switchFadeStep);
        const float g = fadeCurve (switchFade);
        for (int c = 0; c < C; ++c)
            channels[c][i] *= g;
    }
}
} // namespace zt
