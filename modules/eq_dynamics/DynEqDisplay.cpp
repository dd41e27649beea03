/*
 * Draws an equaliser's response graph and turns mouse, wheel, key and menu input on it into
 * parameter changes. A 16 ms timer drives the display: it drains the audio fifos into the spectrum
 * analysers, glides each band's values towards its parameters, recomputes the curves on a
 * precomputed frequency grid and asks for a repaint. Painting and hit testing read those smoothed
 * values, so handles sit on the curves as drawn. Edits go the other way, through host change
 * gestures on the parameter state, and show up on a later tick. The grid must match the plot size
 * and sample rate before curves are computed, and each gesture that is begun must be ended.
 */
#include "modules/eq_dynamics/DynEqDisplay.h"

#include "core/FrequencyText.h"
#include "core/ZTProcessor.h"
#include "core/dsp/FilterDesigner.h"
#include "modules/eq_dynamics/DynEQ.h"
#include "ui/Palette.h"
#include "ui/ZTLookAndFeel.h"
#include <algorithm>
#include <cmath>

namespace zt
{
// Writes one value inside a gesture that the caller has already begun. The plain value is limited
// to the parameter's range and snapped to a legal step before it is converted to the host's 0 to 1
// scale.
void setGestureValue (juce::RangedAudioParameter* slot, float plainValue)
{
    // A slot is null when beginParameterGesture found no such parameter, so a drag on it does
    // nothing. NaN and infinity must stop here, because clamping does not remove a NaN.
    if (slot == nullptr || ! std::isfinite (plainValue))
        return;
    const auto& range = slot->getNormalisableRange();
    const float legal = range.snapToLegalValue (std::clamp (plainValue, range.start, range.end));
    slot->setValueNotifyingHost (std::clamp (slot->convertTo0to1 (legal), 0.0f, 1.0f));
}

// Leaves the parameter in the caller's slot, where it marks an open gesture until endGestures
// closes it. An unknown id leaves the slot null, with nothing to close.
void beginParameterGesture (juce::RangedAudioParameter*& slot, juce::AudioProcessorValueTreeState& state,
                            const juce::String& paramId)
{
    slot = state.getParameter (paramId);
    if (slot != nullptr)
        slot->beginChangeGesture();
}

// A whole gesture for one-step edits such as menu choices, wheel steps and new bands. Drags use
// the slots instead, so that the host sees one long gesture.
void setParameterWithGesture (juce::AudioProcessorValueTreeState& state, const juce::String& paramId, float plainValue)
{
    auto* parameter = state.getParameter (paramId);
    // Checked before the gesture begins, so a bad value does not leave the host with an empty
    // gesture.
    if (parameter == nullptr || ! std::isfinite (plainValue))
        return;
    parameter->beginChangeGesture();
    setGestureValue (parameter, plainValue);
    parameter->endChangeGesture();
}

//==================================================================================================
SpectrumAnalyser::SpectrumAnalyser()
{
    // A Hann window: 0 at both ends and 1 in the middle, which fades the block's edges and keeps a
    // loud tone from spreading over distant bins.
    for (int i = 0; i < size; ++i)
        window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / (size - 1)));
}

// Empties the fifo in chunks of up to 1024 samples until it returns nothing. If more than a ring's
// worth arrives, the oldest samples are overwritten and the newest stay.
void SpectrumAnalyser::pull (SpscFifo& fifo) noexcept
{
    float chunk[1024];
    for (;;)
    {
        const int n = fifo.pop (chunk, 1024);
        if (n == 0)
            return;
        for (int i = 0; i < n; ++i)
        {
            ring[(size_t) writePos] = chunk[i];
            // The mask replaces a modulo and works just when size is a power of two. Afterwards
            // writePos points at the oldest sample in the ring.
            writePos = (writePos + 1) & (size - 1);
        }
        newSamples += n;
    }
}

// Turns the ring into smoothed levels per bin. Call it after pull, since newSamples decides
// between a new transform and a plain decay.
void SpectrumAnalyser::update() noexcept
{
    // With no new audio the picture sinks by 1.2 dB per call, about 75 dB a second at the
    // display's timer rate, and rests at -140 dB instead of freezing.
    if (newSamples == 0)
    {
        for (int k = 0; k < bins; ++k)
        {
            auto& v = spectrumDb[(size_t) k];
            v = std::max (-140.0f, v - 1.2f);
            // power is the linear twin of spectrumDb and is what levelDb reads, so both branches
            // must update the two together.
            power[(size_t) k] = std::pow (10.0, v / 10.0);
        }
        return;
    }

    newSamples = 0;
    // Starting at writePos unrolls the ring from oldest to newest. Reading from index 0 would put
    // a jump in the middle of the block, where the window is at its strongest.
    for (int i = 0; i < size; ++i)
        work[(size_t) i] = ring[(size_t) ((writePos + i) & (size - 1))] * window[(size_t) i];
    // The JUCE transform works in place and needs a buffer of twice the block length, so the
    // second half is cleared each time.
    std::fill (work.begin() + size, work.end(), 0.0f);
    fft.performFrequencyOnlyForwardTransform (work.data(), true);

    for (int k = 0; k < bins; ++k)
    {
        // A magnitude of 2048 reads as 0 dB and 204.8 as -20 dB. Values of 1.0e-6 or less go
        // straight to -140 dB, which also keeps zero out of the logarithm.
        const float m = work[(size_t) k] / 2048.0f;
        const float L = m > 1.0e-6f ? 20.0f * std::log10 (m) : -140.0f;
        auto& v = spectrumDb[(size_t) k];
        // Rises fast and falls slowly. From -60 towards -20 dB one update adds 22 dB and gives
        // -38; from -20 towards -60 it takes off 6.4 dB and gives -26.4.
        v += (L - v) * (L > v ? 0.55f : 0.16f);
        power[(size_t) k] = std::pow (10.0, v / 10.0);
    }
}

// Mean level between f1 and f2 in Hz, taken from the linear power so that bins are averaged as
// energy and not as decibels. fs must be the rate of the samples that were pulled.
float SpectrumAnalyser::levelDb (double f1, double f2, double fs) const noexcept
{
    const double width = fs / size;
    const double b1 = f1 / width, b2 = f2 / width;
    const auto power = [this] (int k) { return this->power[(size_t) k]; };

    // At low frequencies a plotted band can be narrower than one bin. Interpolating between two
    // neighbours at the band's centre avoids a staircase there.
    if (b2 - b1 < 1.0)
    {
        const double c = 0.5 * (b1 + b2);
        // The limits skip the DC bin and make sure that k + 1 exists. A centre below bin 1 makes c
        // - k negative, so the line is extended and p can drop below zero; the floor in the return
        // catches that.
        const int k = std::clamp ((int) c, 1, bins - 2);
        const double p = power (k) + (c - k) * (power (k + 1) - power (k));
        return (float) (10.0 * std::log10 (std::max (p, 1.0e-14)));
    }

    // Bin 0 is left out here as well. A band wholly above the last bin gives hi < lo and reads as
    // silence.
    const int lo = std::max (1, (int) b1), hi = std::min ((int) b2, bins - 1);
    if (hi < lo)
        return -140.0f;
    double sum = 0.0;
    for (int k = lo; k <= hi; ++k)
        sum += power (k);
    // Divides by the number of bins, so the level does not grow just because a band at high
    // frequencies covers more of them.
    return (float) (10.0 * std::log10 (std::max (sum / (hi - lo + 1), 1.0e-14)));
}
//==================================================================================================
namespace
{
using ui::Palette;

const double logSpan = std::log (2500.0);  // 10 Hz .. 25 kHz

// Indexed by the type number, so the order must stay in step with the numbers tested in isGainType
// and with the menu ids, which are 10 plus the index.
const char* const typeNames[] = { "Bell", "Low Shelf", "High Shelf", "Low Cut", "High Cut", "Notch", "Band Pass", "Tilt", "Air" };

// Types for which the gain and the dynamic range apply. The two cuts, the notch and the band pass
// are left out; their handles stay on the 0 dB line.
bool isGainType (int type) { return type == 0 || type == 1 || type == 2 || type == 7 || type == 8; }

// Rounds because the parameter is a float, and clamps so that the result can index typeNames.
int typeOf (const FloatParam& p) { return std::clamp ((int) std::lround (p.get()), 0, 8); }

// 10 log10 of a design's squared gain at a grid point, from sin^2 (w / 2).
float curveDb (const FilterDesign& d, double sinSq)
{
    // With p1 = sin^2 (w / 2), p0 is cos^2 (w / 2) and p2 is sin^2 (w). No trigonometry is needed
    // per point, since the grid stores p1.
    const double p1 = sinSq, p0 = 1.0 - sinSq, p2 = 4.0 * p0 * p1;
    double power = d.gain * d.gain;
    for (int i = 0; i < d.count; ++i)
    {
        const auto& s = d.sections[i];
        // The sums are the polynomials' values at DC and the differences those at Nyquist. At p1 =
        // 0 just sumB^2 / sumA^2 remains, at p1 = 1 just diffB^2 / diffA^2; the p2 term corrects
        // the frequencies between.
        const double sumB = s.b0 + s.b1 + s.b2, diffB = s.b0 - s.b1 + s.b2;
        const double sumA = 1.0 + s.a1 + s.a2, diffA = 1.0 - s.a1 + s.a2;
        const double num = sumB * sumB * p0 + diffB * diffB * p1 - 4.0 * s.b0 * s.b2 * p2;
        const double den = sumA * sumA * p0 + diffA * diffA * p1 - 4.0 * s.a2 * p2;
        // Rounding can push num slightly below zero in a deep notch, and den may come close to
        // zero. The two limits keep the product finite and not negative.
        power *= std::max (0.0, num) / std::max (den, 1.0e-30);
    }
    return (float) (10.0 * std::log10 (std::max (power, 1.0e-12)));
}

// The rate can be zero or unset before playback is prepared. Falling back to 48000 keeps the grid
// and the filter designs from dividing by zero.
double rateOr48k (double fs) { return fs > 0.0 ? fs : 48000.0; }
} // namespace

// Looked up by band number modulo 8, so a ninth band would share the first one's colour. Curves of
// other instances use the same table, shifted by three.
const juce::Colour DynEqDisplay::bandColours[8] = {
    juce::Colour (0xff3fd0ffu), juce::Colour (0xff8c7bffu), juce::Colour (0xff2fd3b5u), juce::Colour (0xff7fa2ffu),
    juce::Colour (0xffd78bffu), juce::Colour (0xff34d399u), juce::Colour (0xffbfd6ffu), juce::Colour (0xff5b84ffu),
};

// Dereferences the context's processor and state, so both must be set, and keeps references that
// must outlive the display.
DynEqDisplay::DynEqDisplay (DynEQ& m, const ModuleUIContext& context)
    : module (m), processor (*context.processor), state (*context.state), accent (context.accent), compact (context.compact)
{
    // Allowed because paint fills the whole component with an opaque gradient first.
    setOpaque (true);
    setWantsKeyboardFocus (true);
    startTimer (16);
}

// The timer stops first so that no tick runs during destruction. Then a drag still in progress is
// closed, or the host would keep its parameters marked as being touched.
DynEqDisplay::~DynEqDisplay()
{
    stopTimer();
    endGestures();
}

// Closes the open gestures of a drag and may be called at any time: slots are nulled as they
// close, so a second call does nothing.
void DynEqDisplay::endGestures()
{
    for (auto* slot : { &freqGesture, &gainGesture, &dynGesture, &qGesture })
        if (*slot != nullptr)
        {
            (*slot)->endChangeGesture();
            *slot = nullptr;
        }
    // Also ends the drag itself. From the next tick updateCurves lets this band glide again
    // instead of pinning it to its parameters.
    dragBand = -1;
}

// A band of -1 means no selection. The callback fires just on a real change, so a listener that
// sets the same band again cannot start a loop.
void DynEqDisplay::setSelectedBand (int band)
{
    if (band != module.selectedBand)
    {
        module.selectedBand = band;
        if (onSelectionChanged)
            onSelectionChanged();
    }
    repaint();
}

//== Axes ==========================================================================================
double DynEqDisplay::rangeDb() const noexcept
{
    static constexpr double ranges[] = { 6.0, 12.0, 18.0, 30.0 };
    // displayRange is an index, not a value in dB: 0 to 3 select 6, 12, 18 and 30 dB.
    return ranges[std::clamp (module.displayRange, 0, 3)];
}

// Logarithmic axis from 10 Hz at the left edge to 25 kHz at the right. 500 Hz falls in the exact
// middle, as sqrt (10 * 25000) = 500. The result is not limited to the plot; callers clamp where
// they need to.
float DynEqDisplay::frequencyToX (double hz) const noexcept
{
    return plotArea.getX() + plotArea.getWidth() * (float) (std::log (std::max (hz, 1.0e-3) / 10.0) / logSpan);
}

// Inverse of frequencyToX. An x outside the plot gives a frequency outside 10 Hz to 25 kHz, and an
// empty plot gives 10 Hz instead of a division by zero.
double DynEqDisplay::xToFrequency (float x) const noexcept
{
    if (plotArea.getWidth() <= 0.0f)
        return 10.0;
    return 10.0 * std::exp (logSpan * (x - plotArea.getX()) / plotArea.getWidth());
}

// Puts +R and -R at 44 % of the height from the centre, leaving a margin of 6 %. With R = 12 and a
// height of 200, +12 dB lies 88 pixels above the centre. The limit of 1.25 R ends 110 pixels away,
// just past the edge, so extreme curves leave the plot but stay near it.
float DynEqDisplay::gainToY (double db) const noexcept
{
    const double R = rangeDb();
    const double g = std::clamp (db, -1.25 * R, 1.25 * R);
    return plotArea.getY() + 0.5f * plotArea.getHeight() - (float) (g / R) * 0.44f * plotArea.getHeight();
}

// Inverse of gainToY without its limit, so a y beyond the plot still gives a matching gain. An
// empty plot reads as 0 dB.
double DynEqDisplay::yToGain (float y) const noexcept
{
    if (plotArea.getHeight() <= 0.0f)
        return 0.0;
    return (plotArea.getY() + 0.5 * plotArea.getHeight() - y) / (0.44 * plotArea.getHeight()) * rangeDb();
}

//== Grid and curves ===============================================================================
void DynEqDisplay::resized()
{
    const float inset = compact ? 2.0f : 1.0f;
    plotArea = { inset, inset, std::max (0.0f, (float) getWidth() - 2.0f * inset), std::max (0.0f, (float) getHeight() - 2.0f * inset) };
    // Keeps a strip of 16 pixels under the plot for the frequency labels, which the compact view
    // does not draw.
    if (! compact)
        plotArea.setHeight (std::max (0.0f, plotArea.getHeight() - 16.0f));
    // The grid is laid out from plotArea, so it has to follow the new size at once; the next paint
    // may come before the next timer tick.
    rebuildGrid();
}

// Precomputes one point per two pixels, with at least 8: a plot 800 wide gets 400 points. Storing
// sin^2 (w / 2) here leaves updateCurves with plain arithmetic per point.
void DynEqDisplay::rebuildGrid()
{
    const double fs = rateOr48k (processor.sampleRate);
    gridSampleRate = fs;
    const int n = std::max (8, (int) (0.5f * plotArea.getWidth()));
    gridX.resize ((size_t) n);
    gridFreqs.resize ((size_t) n);
    gridSinSq.resize ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        const float x = plotArea.getX() + plotArea.getWidth() * (float) i / (float) (n - 1);
        // Points past Nyquist are held just below it, at about 22028 Hz for a rate of 44100. The
        // curves therefore run on flat to the right edge instead of mirroring.
        const double f = std::min (0.4995 * fs, xToFrequency (x));
        const double s = std::sin (juce::MathConstants<double>::pi * f / fs);
        gridX[(size_t) i] = x;
        gridFreqs[(size_t) i] = f;
        gridSinSq[(size_t) i] = s * s;
    }
    // All curves take the new length straight away, so a paint before the next updateCurves finds
    // matching sizes and draws flat lines.
    for (auto& c : bandCurves)
        c.assign ((size_t) n, 0.0f);
    liveTotal.assign ((size_t) n, 0.0f);
    staticTotal.assign ((size_t) n, 0.0f);
}

// One animation step. The grid check comes before updateCurves, which takes its point count and
// sin^2 values from the grid.
void DynEqDisplay::timerCallback()
{
    // Keeps the label equal to the track name; listedInstances uses it to name this equaliser in
    // the menus of the others.
    if (auto name = processor.trackName.get(); name != module.label)
        module.label = name;

    const double fs = rateOr48k (processor.sampleRate);
    // The sample rate can change without a resize, and each grid point depends on it. The half
    // hertz of tolerance ignores rounding differences.
    if (std::abs (fs - gridSampleRate) > 0.5 || gridX.empty())
        rebuildGrid();

    if (! compact)
    {
        const bool sidechain = processor.sidechainDetected.load();
        // Pulled even while a spectrum is hidden, so that the fifo keeps draining and a spectrum
        // shows current audio as soon as it is switched on.
        inputAnalyser.pull (processor.inputFifo);
        outputAnalyser.pull (processor.outputFifo);
        if (sidechain)
            sidechainAnalyser.pull (processor.sidechainFifo);
        if (module.showInputSpectrum)
            inputAnalyser.update();
        if (module.showOutputSpectrum)
            outputAnalyser.update();
        if (sidechain)
            sidechainAnalyser.update();
    }

    updateCurves (fs);
    repaint();
}

// Computes each used band's curve and two totals: liveTotal with the current dynamic gain,
// staticTotal without it. Curves are added in dB, which equals multiplying the gains of filters in
// series.
void DynEqDisplay::updateCurves (double fs)
{
    std::fill (liveTotal.begin(), liveTotal.end(), 0.0f);
    std::fill (staticTotal.begin(), staticTotal.end(), 0.0f);
    anyBandInUse = anyBandDynamic = false;
    const size_t n = gridSinSq.size();

    for (int i = 0; i < module.bandCount; ++i)
    {
        const auto& p = module.bandParams[(size_t) i];
        bandInUse[i] = p.use.get() > 0.5f;
        bandOn[i] = p.on.get() > 0.5f;
        // Clearing smoothStarted makes a band that is used again later start afresh, not glide in
        // from where its predecessor stood.
        if (! bandInUse[i])
        {
            shownDynamicGainDb[i] = 0.0f;
            smoothStarted[i] = false;
            continue;
        }
        anyBandInUse = true;

        const int t = typeOf (p.type);
        // Frequency and Q are smoothed as logarithms, so a glide covers equal distances on the
        // logarithmic axis. The lower limits keep the logarithm finite.
        const double logFreq = std::log (std::max (p.freq.get(), 1.0f));
        const double gain = p.gain.get();
        const double logQ = std::log (std::max (p.q.get(), 0.025f));
        if (! smoothStarted[i])
        {
            smoothLogFreq[i] = logFreq;
            smoothGainDb[i] = 0.0;  // a new band's curve rises from the centre line
            smoothLogQ[i] = logQ;
            smoothType[i] = t;
            smoothStarted[i] = true;
        }
        // The dragged band follows the mouse without lag. A change of type also jumps, because the
        // shape of the filter switches at once and the old values belong to the old shape.
        if (i == dragBand || t != smoothType[i])
        {
            smoothLogFreq[i] = logFreq;
            smoothGainDb[i] = gain;
            smoothLogQ[i] = logQ;
            smoothType[i] = t;
        }
        else
        {
            const auto glide = [] (double& v, double target, double snap)
            {
                // Covers 28 % of the remaining way per tick: from 0 towards 6 dB it goes to 1.68,
                // then 2.89. The snap below ends the glide, which would otherwise just keep
                // approaching the target.
                v += 0.28 * (target - v);
                if (std::abs (target - v) < snap)
                    v = target;
            };
            glide (smoothLogFreq[i], logFreq, 1.0e-4);
            glide (smoothGainDb[i], gain, 0.001);
            glide (smoothLogQ[i], logQ, 1.0e-4);
        }

        // Smooths the gain that the module reports for this band, by 45 % of the difference per
        // tick.
        shownDynamicGainDb[i] += 0.45f * (module.bandGainDb[(size_t) i].load() - shownDynamicGainDb[i]);
        // A range of 0.05 dB or less counts as static. The handles, the menu and the readout use
        // the same threshold, so change them together.
        const bool dynamic = isGainType (t) && std::abs (p.dyn.get()) > 0.05f && bandOn[i];
        anyBandDynamic = anyBandDynamic || dynamic;

        const int slope = (int) std::lround (p.slope.get());
        const double F = std::exp (smoothLogFreq[i]), Q = std::exp (smoothLogQ[i]);
        const auto design = designFilter (t, F, smoothGainDb[i] + (dynamic ? shownDynamicGainDb[i] : 0.0), Q, slope, fs);
        auto& curve = bandCurves[(size_t) i];
        curve.resize (n);
        for (size_t j = 0; j < n; ++j)
            curve[j] = curveDb (design, gridSinSq[j]);

        // A band that is switched off still gets its own curve, which paint shows in grey, but it
        // must not count in the totals.
        if (! bandOn[i])
            continue;
        for (size_t j = 0; j < n; ++j)
            liveTotal[j] += curve[j];
        if (dynamic)
        {
            // The second design is needed just for a dynamic band; for the others the live curve
            // is the static one as well.
            const auto still = designFilter (t, F, smoothGainDb[i], Q, slope, fs);
            for (size_t j = 0; j < n; ++j)
                staticTotal[j] += curveDb (still, gridSinSq[j]);
        }
        else
        {
            for (size_t j = 0; j < n; ++j)
                staticTotal[j] += curve[j];
        }
    }
}

//== Handles =======================================================================================
juce::Point<float> DynEqDisplay::handlePosition (int band) const
{
    const auto& p = module.bandParams[(size_t) band];
    const int t = typeOf (p.type);
    // Takes the smoothed values once the first tick has set them, so the handle moves with the
    // drawn curve, and the raw parameters before that.
    const double f = smoothStarted[band] ? std::exp (smoothLogFreq[band]) : (double) p.freq.get();
    const double gd = smoothStarted[band] ? smoothGainDb[band] : (double) p.gain.get();
    float x = frequencyToX (std::clamp (f, 10.0, 24625.0));
    float y = isGainType (t) ? gainToY (gd) : gainToY (0.0);
    // Keeps the handle 6 pixels inside the plot so it can still be grabbed. In a plot narrower
    // than 12 pixels the inner max stops the upper limit from falling below the lower one, which
    // jlimit does not allow.
    x = juce::jlimit (plotArea.getX() + 6.0f, std::max (plotArea.getX() + 6.0f, plotArea.getRight() - 6.0f), x);
    y = juce::jlimit (plotArea.getY() + 6.0f, std::max (plotArea.getY() + 6.0f, plotArea.getBottom() - 6.0f), y);
    return { x, y };
}

// Place of a width handle: side -1 is the lower edge of the band, +1 the upper. The drag code for
// part 2 is the inverse of this formula.
juce::Point<float> DynEqDisplay::qHandlePosition (int band, int side) const
{
    const auto& p = module.bandParams[(size_t) band];
    const int t = typeOf (p.type);
    const double q = smoothStarted[band] ? std::exp (smoothLogQ[band]) : (double) p.q.get();
    const double f = smoothStarted[band] ? std::exp (smoothLogFreq[band]) : (double) p.freq.get();
    const double gd = smoothStarted[band] ? smoothGainDb[band] : (double) p.gain.get();
    // Bandwidth in octaves from Q. Q = 1 gives 2 * 0.481 / 0.693 = 1.39 octaves, so around 1000 Hz
    // the handles lie near 618 and 1618 Hz.
    const double bw = std::asinh (1.0 / (2.0 * std::max (q, 0.025))) * 2.0 / std::log (2.0);
    const float x = frequencyToX (std::clamp (f * std::pow (2.0, side * bw / 2.0), 10.0, 25000.0));
    // A bell's handles sit at half its gain in dB, on its flanks; for the other types they lie on
    // the 0 dB line.
    return { x, t == 0 ? gainToY (gd / 2.0) : gainToY (0.0) };
}

// Draws one band's handle from back to front: dynamic range, width handles, glow, disc, solo ring
// and number. It relies on the state that updateCurves left for this band.
void DynEqDisplay::paintHandle (juce::Graphics& g, int band)
{
    const auto& p = module.bandParams[(size_t) band];
    const int t = typeOf (p.type);
    const auto pos = handlePosition (band);
    const bool on = bandOn[band];
    const bool selected = band == module.selectedBand, hovered = band == hoverBand;
    const auto c = on ? bandColours[band % 8] : Palette::textDim;
    const double gd = smoothStarted[band] ? smoothGainDb[band] : (double) p.gain.get();
    const float dyn = p.dyn.get();

    if (isGainType (t) && std::abs (dyn) > 0.05f)
    {
        const auto bar = [&] (double to, float alpha)
        {
            const float y1 = gainToY (to);
            g.setColour (c.withAlpha (alpha));
            g.fillRoundedRectangle (pos.x - 2.0f, std::min (pos.y, y1), 4.0f, std::abs (y1 - pos.y), 2.0f);
        };
        // The pale bar shows the full range that the dynamics may reach, the stronger one how far
        // they are now. The ring at the far end marks the spot where findHandle picks up the
        // range.
        bar (gd + dyn, 64.0f / 255.0f);
        bar (gd + shownDynamicGainDb[band], 230.0f / 255.0f);
        g.setColour (c);
        g.drawEllipse (pos.x - 4.5f, gainToY (gd + dyn) - 4.5f, 9.0f, 9.0f, 1.5f);
    }

    const float r = selected ? (compact ? 7.0f : 9.5f) : hovered ? (compact ? 6.5f : 8.5f) : (compact ? 5.0f : 6.5f);

    // Must match the condition in findHandle, or width handles would be shown that cannot be
    // grabbed, or the reverse.
    if (selected && ! compact && (t == 0 || t == 5 || t == 6))
    {
        g.setColour (c.withAlpha (204.0f / 255.0f));
        for (int side : { -1, 1 })
        {
            const auto q = qHandlePosition (band, side);
            g.fillRoundedRectangle (q.x - 1.5f, q.y - 6.0f, 3.0f, 12.0f, 1.5f);
        }
    }

    const float glow = r * (selected || hovered ? 3.4f : 2.4f);
    const float glowAlpha = on ? (selected || hovered ? 0.55f : 0.3f) : 0.1f;
    // The last argument makes the gradient radial: full strength at the handle and transparent at
    // the glow's radius, so the disc has no visible rim.
    g.setGradientFill (juce::ColourGradient (c.withAlpha (glowAlpha), pos, c.withAlpha (0.0f), pos.translated (glow, 0.0f), true));
    g.fillEllipse (pos.x - glow, pos.y - glow, 2.0f * glow, 2.0f * glow);

    g.setColour (juce::Colours::black.withAlpha (153.0f / 255.0f));
    g.fillEllipse (pos.x - r - 1.5f, pos.y - r - 1.5f, 2.0f * r + 3.0f, 2.0f * r + 3.0f);
    g.setColour (on ? c : c.withAlpha (128.0f / 255.0f));
    g.fillEllipse (pos.x - r, pos.y - r, 2.0f * r, 2.0f * r);

    if (band == module.soloBand.load())
    {
        g.setColour (Palette::text);
        g.drawEllipse (pos.x - r - 4.0f, pos.y - r - 4.0f, 2.0f * r + 8.0f, 2.0f * r + 8.0f, 1.4f);
    }
    if (selected || hovered)
    {
        g.setColour (Palette::background);
        g.setFont (ui::monoFont (compact ? 8.0f : 10.0f));
        g.drawText (juce::String (band + 1), juce::Rectangle<float> (pos.x - r, pos.y - r, 2.0f * r, 2.0f * r),
                    juce::Justification::centred, false);
    }
}

//== Texts =========================================================================================
juce::String DynEqDisplay::readoutText() const
{
    // A dragged band takes precedence over a hovered one, since the mouse can run ahead of its
    // handle. With neither, the text describes the point under the cursor, and it is empty once
    // the mouse has left the plot.
    const int b = dragBand >= 0 ? dragBand : hoverBand;
    if (b < 0 || b >= module.bandCount)
    {
        if (! (mouseInside && plotArea.contains (mousePos)))
            return {};
        const double f = xToFrequency (mousePos.x), gain = yToGain (mousePos.y);
        return formatFrequency (f) + "   " + formatNoteName (f) + "   " + formatFixed (gain, 1, true) + " dB";
    }

    const auto& p = module.bandParams[(size_t) b];
    const int t = typeOf (p.type);
    // Limited to 0 to 8 because it indexes the nine slopes below.
    const int slope = std::clamp ((int) std::lround (p.slope.get()), 0, 8);
    static constexpr int slopeDb[] = { 6, 12, 18, 24, 30, 36, 48, 72, 96 };
    const bool cut = t == 3 || t == 4;
    auto text = juce::String (b + 1) + "  " + typeNames[t] + "   " + formatFrequency (p.freq.get());
    if (isGainType (t))
        text << "   " << (p.gain.get() > 0.0f ? "+" : "") << formatFixed (p.gain.get(), 1) << " dB";
    // Q is left out for type 8 and for cuts with slope 0, the 6 dB/oct setting.
    if (t != 8 && (! cut || slope != 0))
        text << "   Q " << formatFixed (p.q.get(), 2);
    if (cut)
        text << "   " << slopeDb[slope] << " dB/oct";
    if (isGainType (t) && std::abs (p.dyn.get()) > 0.05f)
        text << "   dyn " << (p.dyn.get() > 0.0f ? "+" : "") << formatFixed (p.dyn.get(), 1);
    return text + "   " + formatNoteName (p.freq.get());
}

juce::String DynEqDisplay::linearPhaseBadge() const
{
    if (module.linearPhase.get() <= 0.5f)
        return {};
    const double fs = rateOr48k (gridSampleRate);
    // Samples to milliseconds at the grid's rate: a latency of 4096 samples at 48000 would show as
    // 85 ms.
    return "LINEAR PHASE  " + juce::String ((int) std::lround (module.getLatencySamples() * 1000.0 / fs)) + " ms";
}

juce::String DynEqDisplay::autoGainBadge() const
{
    if (module.autoGain.get() <= 0.5f)
        return {};
    const float db = module.autoGainDb.load();
    return "AUTO GAIN  " + formatFixed (db, 1, true) + " dB";
}

// Copies numbers and names under the lock, so the menu can be built from the copy without holding
// it. An instance without a label is listed by its number.
std::vector<std::pair<int, juce::String>> DynEqDisplay::listedInstances()
{
    std::vector<std::pair<int, juce::String>> list;
    const juce::ScopedLock lock (DynEQ::instanceListLock());
    for (const auto* eq : DynEQ::instanceList())
        list.emplace_back (eq->instanceNumber, eq->label.isNotEmpty() ? eq->label : "EQ " + juce::String (eq->instanceNumber));
    return list;
}

//== Analyser ======================================================================================
juce::Path DynEqDisplay::spectrumPath (const SpectrumAnalyser& analyser, bool closed) const
{
    juce::Path path;
    const auto& r = plotArea;
    // One point per two pixels, as in rebuildGrid, but each point covers the whole strip between
    // x0 and x1 instead of a single frequency.
    const int n = std::max (8, (int) (0.5f * r.getWidth()));
    const double fs = rateOr48k (gridSampleRate);
    // Maps -96 dB to the bottom and +6 dB to 4 % below the top; -45 dB lands halfway.
    // findCutCandidate repeats this formula and must agree with it.
    const auto ys = [&] (double L)
    {
        return r.getBottom() + (r.getY() + 0.04f * r.getHeight() - r.getBottom()) * (float) ((std::clamp (L, -96.0, 6.0) + 96.0) / 102.0);
    };
    float lastX = r.getX();
    for (int i = 0; i < n; ++i)
    {
        const float x0 = r.getX() + r.getWidth() * (float) i / (float) n;
        const float x1 = r.getX() + r.getWidth() * (float) (i + 1) / (float) n;
        const double f0 = xToFrequency (x0), f1 = xToFrequency (x1);
        // Above half the sample rate there is nothing to show, so the line ends there, possibly
        // short of the right edge.
        if (f0 > 0.5 * fs)
            break;
        const double c = std::sqrt (f0 * f1);
        // Each point averages at least from 0.966 to 1.035 times its centre, about a tenth of an
        // octave, which steadies the line where strips are narrow. The added tilt of 4.5 dB per
        // octave around 1 kHz, +4.5 at 2 kHz and -4.5 at 500 Hz, makes a spectrum that falls at
        // that rate look level.
        const double L = analyser.levelDb (std::min (0.966 * c, f0), std::min (0.5 * fs, std::max (1.035 * c, f1)), fs)
                         + 4.5 * std::log2 (c / 1000.0);
        const juce::Point<float> point (0.5f * (x0 + x1), ys (L));
        if (i == 0)
            path.startNewSubPath (point);
        else
            path.lineTo (point);
        lastX = point.x;
    }
    if (closed && ! path.isEmpty())
    {
        // Drops down from the last point drawn, not from the plot's right edge, so the filled area
        // ends where the data ends.
        path.lineTo (lastX, r.getBottom());
        path.lineTo (r.getX(), r.getBottom());
        path.closeSubPath();
    }
    return path;
}

// From 0 to 1, how strongly the sidechain level B masks the main level A, both in tilted dB. Each
// signal fades in from -66 to -42 dB, and B counts from 6 dB below A up to 3 dB above it. With A =
// B = -54 the factors are 0.5, 0.67 and 0.5, which gives 0.17.
double DynEqDisplay::collisionStrength (double A, double B) noexcept
{
    return std::clamp ((A + 66.0) / 24.0, 0.0, 1.0) * std::clamp ((B - A + 6.0) / 9.0, 0.0, 1.0)
           * std::clamp ((B + 66.0) / 24.0, 0.0, 1.0);
}

// Lays the output spectrum at the back, then the input and the sidechain, and marks the collisions
// last. It leaves early when no sidechain is present.
void DynEqDisplay::paintAnalyser (juce::Graphics& g)
{
    const auto& r = plotArea;
    if (module.showOutputSpectrum)
    {
        g.setGradientFill (juce::ColourGradient (Palette::meter.withAlpha (56.0f / 255.0f), 0.0f, r.getY() + 0.2f * r.getHeight(),
                                                 Palette::meter.withAlpha (5.0f / 255.0f), 0.0f, r.getBottom(), false));
        g.fillPath (spectrumPath (outputAnalyser, true));
        g.setColour (Palette::meter.withAlpha (107.0f / 255.0f));
        g.strokePath (spectrumPath (outputAnalyser, false), juce::PathStrokeType (1.0f));
    }
    if (module.showInputSpectrum)
    {
        g.setColour (Palette::text.withAlpha (51.0f / 255.0f));
        g.strokePath (spectrumPath (inputAnalyser, false), juce::PathStrokeType (1.0f));
    }
    if (! processor.sidechainDetected.load())
        return;

    g.setColour (juce::Colour (0xff8c7bffu).withAlpha (140.0f / 255.0f));
    g.strokePath (spectrumPath (sidechainAnalyser, false), juce::PathStrokeType (1.0f));

    // Where the sidechain competes with the main signal.
    const auto& main = module.showOutputSpectrum ? outputAnalyser : inputAnalyser;
    const double fs = rateOr48k (gridSampleRate);
    const int n = std::max (8, (int) (0.5f * r.getWidth()));
    const float s = r.getWidth() / (float) n;
    bool marked = false;
    for (int i = 0; i < n; ++i)
    {
        const float x = r.getX() + r.getWidth() * (float) i / (float) n;
        const double f = xToFrequency (x + s / 2.0f);
        // Skips the range below 30 Hz and the top end near Nyquist, so no collisions are marked
        // there.
        if (f < 30.0 || f > 0.45 * fs)
            continue;
        // The same band width and tilt as in spectrumPath, so the strength is judged on the levels
        // that the lines show.
        const double lo = 0.966 * f, hi = std::min (0.5 * fs, 1.035 * f), t = 4.5 * std::log2 (f / 1000.0);
        const double A = main.levelDb (lo, hi, fs) + t, B = sidechainAnalyser.levelDb (lo, hi, fs) + t;
        const double E = collisionStrength (A, B);
        if (E < 0.05)
            continue;
        marked = true;
        g.setColour (Palette::alert.withAlpha ((float) (0.1 * E)));
        // The half pixel of overlap closes the seams between neighbouring strips: a faint tint
        // over the full height, then a strong mark along the bottom.
        g.fillRect (x, r.getY(), s + 0.5f, r.getHeight());
        g.setColour (Palette::alert.withAlpha ((float) (0.75 * E)));
        g.fillRect (x, r.getBottom() - 5.0f, s + 0.5f, 5.0f);
    }
    if (marked)
    {
        g.setColour (Palette::alert.withAlpha (204.0f / 255.0f));
        g.setFont (juce::Font (9.5f, juce::Font::bold));
        g.drawText ("COLLISIONS", juce::Rectangle<float> (r.getX() + 8.0f, r.getY() + 9.0f, std::max (0.0f, r.getWidth() - 16.0f),
                                                          std::max (0.0f, r.getHeight() - 18.0f)).toNearestInt(),
                    juce::Justification::bottomLeft, false);
    }
}

// Draws the summed curve of each other equaliser chosen in the display menu. It goes straight to
// that instance's parameters, so these curves neither glide nor include dynamic gain.
void DynEqDisplay::paintOtherInstances (juce::Graphics& g)
{
    for (size_t k = 0; k < shownInstances.size(); ++k)
    {
        bool found = false;
        otherSum.assign (gridFreqs.size(), 0.0f);
        {
            // Held for as long as the other instance is being read. The drawing below works on
            // otherSum alone and runs after the lock is released.
            const juce::ScopedLock lock (DynEQ::instanceListLock());
            for (const auto* other : DynEQ::instanceList())
            {
                if (other->instanceNumber != shownInstances[k])
                    continue;
                found = true;
                // The other instance's filters are designed at its own rate but evaluated at this
                // display's grid frequencies, so the curve fits this axis.
                const double fs = other->getSampleRate();
                for (int b = 0; b < other->bandCount; ++b)
                {
                    const auto& p = other->bandParams[(size_t) b];
                    if (! (p.use.get() > 0.5f && p.on.get() > 0.5f))
                        continue;
                    const auto d = designFilter ((int) std::lround (p.type.get()), p.freq.get(), p.gain.get(), p.q.get(),
                                                 (int) std::lround (p.slope.get()), fs);
                    for (size_t j = 0; j < gridFreqs.size(); ++j)
                        otherSum[j] += (float) d.magnitudeDb (gridFreqs[j], fs);
                }
                break;
            }
        }
        // An instance that no longer exists keeps its entry in shownInstances and is simply not
        // drawn.
        if (! found || gridX.empty())
            continue;

        juce::Path curve;
        curve.startNewSubPath (gridX[0], gainToY (otherSum[0]));
        for (size_t j = 1; j < gridX.size(); ++j)
            curve.lineTo (gridX[j], gainToY (otherSum[j]));
        juce::Path dashed;
        const float dashes[] = { 5.0f, 4.0f };
        // The dashed stroke comes back as an outline of the dashes, so it has to be filled, not
        // stroked.
        juce::PathStrokeType (1.4f).createDashedStroke (dashed, curve, dashes, 2);
        g.setColour (bandColours[(k + 3) % 8].withAlpha (0.55f));
        g.fillPath (dashed);
    }
}

//== Paint =========================================================================================
juce::Path DynEqDisplay::curvePath (const std::vector<float>& curve, int step) const
{
    juce::Path path;
    // Takes the shorter length, so a curve that does not match the grid cannot be read past its
    // end.
    const size_t n = std::min (curve.size(), gridX.size());
    if (n == 0)
        return path;
    path.startNewSubPath (gridX[0], gainToY (curve[0]));
    for (size_t j = (size_t) step; j < n; j += (size_t) step)
        path.lineTo (gridX[j], gainToY (curve[j]));
    // A step above 1 can miss the last point. With 101 points and a step of 3 the loop stops at
    // index 99, and index 100 is added here so the curve reaches the plot's edge.
    if ((n - 1) % (size_t) step != 0)
        path.lineTo (gridX[n - 1], gainToY (curve[n - 1]));
    return path;
}

// Paints in numbered layers, each over the one before, so their order decides what covers what. It
// computes no curves itself but shows what the last timer tick left.
void DynEqDisplay::paint (juce::Graphics& g)
{
    const auto& r = plotArea;
    const float R = (float) rangeDb();

    // 1 background
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff0e1014u), 0.0f, 0.0f, juce::Colour (0xff07080au), 0.0f,
                                             (float) getHeight(), false));
    g.fillAll();

    // 2 clip
    g.saveState();
    // Holds until restoreState. The frequency labels lie below the plot and would be cut off, so
    // they are drawn after it.
    g.reduceClipRegion (r.toNearestInt());

    // 3 frequency grid
    for (int d = 1; d <= 4; ++d)
        for (int k = 1; k <= 9; ++k)
        {
            // Lines at 1 to 9 times each decade from 10 Hz; those above 25 kHz are dropped, so the
            // last decade ends at 20 kHz.
            const double f = k * std::pow (10.0, d);
            if (f < 10.0 || f > 25000.0)
                continue;
            g.setColour (Palette::outline.withAlpha (k == 1 ? 0.55f : (k == 2 || k == 5) ? 0.28f : 0.14f));
            g.fillRect ((float) (int) frequencyToX (f), r.getY(), 1.0f, r.getHeight());
        }

    // 4 gain grid
    {
        // Each step divides its range evenly, so the lines meet both 0 dB and the outer limits.
        // The small slack in the loop's end test keeps rounding from losing the topmost line.
        const float step = R <= 6.0f ? 1.0f : R <= 12.0f ? 3.0f : R <= 18.0f ? 6.0f : 10.0f;
        g.setFont (ui::monoFont (compact ? 8.5f : 9.5f));
        for (float gain = -R; gain <= R + 0.01f; gain += step)
        {
            const float y = gainToY (gain);
            // The 0 dB line is invisible here because layer 6 draws it again above the analyser.
            g.setColour (Palette::outline.withAlpha (std::abs (gain) < 0.01f ? 0.0f : 0.25f));
            g.fillRect (r.getX(), (float) (int) y, r.getWidth(), 1.0f);
            // The compact view labels just the two outermost lines.
            if (compact && std::abs (gain) <= R - 0.1f)
                continue;
            g.setColour (Palette::textDim.withAlpha (0.55f));
            g.drawText ((gain > 0.0f ? "+" : "") + juce::String ((int) std::lround (gain)),
                        juce::Rectangle<float> (r.getRight() - 30.0f, y - 7.0f, 26.0f, 14.0f), juce::Justification::centredRight, false);
        }
    }

    // 5 analyser
    if (! compact)
        paintAnalyser (g);

    // 6 centre line
    g.setColour (Palette::text.withAlpha (0.16f));
    g.drawHorizontalLine ((int) gainToY (0.0), r.getX(), r.getRight());

    // 7 sketch
    if (sketching && sketchPoints.size() >= 2)
    {
        juce::Path sketch;
        sketch.startNewSubPath (sketchPoints[0]);
        for (size_t i = 1; i < sketchPoints.size(); ++i)
            sketch.lineTo (sketchPoints[i]);
        // Moves each channel a third of the way to white: a value of 105 becomes 255 - 150 / 1.5 =
        // 155.
        const auto bright = juce::Colour::fromRGB ((juce::uint8) (255 - (255 - accent.getRed()) / 1.5f),
                                                   (juce::uint8) (255 - (255 - accent.getGreen()) / 1.5f),
                                                   (juce::uint8) (255 - (255 - accent.getBlue()) / 1.5f));
        g.setColour (bright.withAlpha (0.9f));
        g.strokePath (sketch, juce::PathStrokeType (2.2f));
    }

    // 8 other instances
    paintOtherInstances (g);

    // 9 band areas
    const int selected = module.selectedBand;
    const float zeroY = gainToY (0.0);
    // The test for an empty grid protects front() and back() below, which need at least one point.
    for (int i = 0; i < module.bandCount && ! gridX.empty(); ++i)
    {
        if (! bandInUse[i])
            continue;
        const bool isSelected = i == selected, isHovered = i == hoverBand;
        const auto colour = bandColours[i % 8].withMultipliedSaturation (bandOn[i] ? 1.0f : 0.0f);
        // Bands that are neither selected nor hovered use each third point, which is enough for a
        // faint area and makes shorter paths.
        auto area = curvePath (bandCurves[(size_t) i], isSelected || isHovered ? 1 : 3);
        // Runs back along the 0 dB line, so the fill lies between curve and centre: above it for a
        // boost, below it for a cut.
        area.lineTo (gridX.back(), zeroY);
        area.lineTo (gridX.front(), zeroY);
        area.closeSubPath();
        g.setColour (colour.withAlpha (isSelected ? 0.2f : isHovered ? 0.14f : 0.075f));
        g.fillPath (area);
        if (isSelected || isHovered)
        {
            g.setColour (colour.withAlpha (isSelected ? 0.85f : 0.5f));
            g.strokePath (curvePath (bandCurves[(size_t) i], 1), juce::PathStrokeType (1.2f));
        }
    }

    // 10 totals
    if (anyBandInUse && ! gridX.empty())
    {
        // Without a dynamic band both totals are the same line, so the dashed one is left out.
        if (anyBandDynamic)
        {
            juce::Path dashed;
            const float dashes[] = { 4.0f, 4.0f };
            juce::PathStrokeType (1.0f).createDashedStroke (dashed, curvePath (staticTotal, 1), dashes, 2);
            g.setColour (Palette::text.withAlpha (0.28f));
            g.fillPath (dashed);
        }
        const auto total = curvePath (liveTotal, 1);
        auto area = total;
        area.lineTo (gridX.back(), zeroY);
        area.lineTo (gridX.front(), zeroY);
        area.closeSubPath();
        const auto gradient = [&] (float alpha)
        {
            return juce::ColourGradient (accent.withAlpha (alpha), r.getX(), 0.0f, ui::accentVariant (accent).withAlpha (alpha),
                                         r.getRight(), 0.0f, false);
        };
        g.setGradientFill (gradient (0.2f));
        g.fillPath (area);
        const auto stroke = [&] (float width) { return juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded); };
        // Three strokes of falling width and rising strength give a glow with a bright core.
        g.setGradientFill (gradient (0.45f));
        g.strokePath (total, stroke (compact ? 5.0f : 9.0f));
        g.setGradientFill (gradient (0.9f));
        g.strokePath (total, stroke (compact ? 2.2f : 3.4f));
        g.setColour (Palette::text.withAlpha (0.95f));
        g.strokePath (total, stroke (compact ? 1.0f : 1.3f));
    }

    // 11 handles, the selected one last
    for (int i = 0; i < module.bandCount; ++i)
        if (bandInUse[i] && i != selected)
            paintHandle (g, i);
    if (selected >= 0 && selected < module.bandCount && bandInUse[selected])
        paintHandle (g, selected);

    // 12 cut offer
    if (cutCandidate && dragBand < 0)
    {
        g.setColour (Palette::text.withAlpha (0.9f));
        g.drawEllipse (cutPos.x - 6.0f, cutPos.y - 6.0f, 12.0f, 12.0f, 1.4f);
        g.setColour (Palette::text.withAlpha (0.25f));
        g.fillEllipse (cutPos.x - 11.0f, cutPos.y - 11.0f, 22.0f, 22.0f);
        g.setColour (Palette::text.withAlpha (0.8f));
        g.setFont (juce::Font (10.0f, juce::Font::bold));
        g.drawText ("drag to cut " + formatFrequency (cutFreq), juce::Rectangle<float> (cutPos.x - 60.0f, cutPos.y - 30.0f, 120.0f, 14.0f),
                    juce::Justification::centred, false);
    }

    // 13 unclip
    g.restoreState();

    if (! compact)
    {
        // 14 frequency labels
        g.setFont (ui::monoFont (9.5f));
        g.setColour (Palette::textDim.withAlpha (0.7f));
        for (int f : { 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000 })
            g.drawText (f < 1000 ? juce::String (f) : juce::String (f / 1000) + "k",
                        juce::Rectangle<float> (frequencyToX (f) - 20.0f, r.getBottom() + 2.0f, 40.0f, 13.0f),
                        juce::Justification::centred, false);

        // 15 readout
        const auto text = readoutText();
        if (text.isNotEmpty())
        {
            const int b = dragBand >= 0 ? dragBand : hoverBand;
            const auto outline = b >= 0 && b < module.bandCount ? bandColours[b % 8] : Palette::textDim;
            // The vertical guide belongs to the cursor readout, so it is not drawn when the text
            // is about a band.
            if (b < 0)
            {
                g.setColour (Palette::text.withAlpha (26.0f / 255.0f));
                g.drawVerticalLine ((int) mousePos.x, r.getY(), r.getBottom());
            }
            const auto font = ui::monoFont (11.0f);
            g.setFont (font);
            const juce::Rectangle<float> box (r.getX() + 10.0f, r.getY() + 8.0f, font.getStringWidthFloat (text) + 20.0f, 22.0f);
            g.setColour (Palette::background.withAlpha (204.0f / 255.0f));
            g.fillRoundedRectangle (box, 6.0f);
            g.setColour (outline.withAlpha (153.0f / 255.0f));
            g.drawRoundedRectangle (box, 6.0f, 1.0f);
            g.setColour (Palette::text);
            g.drawText (text, box, juce::Justification::centred, false);
        }

        // 16 badges
        g.setFont (juce::Font (10.0f, juce::Font::bold));
        float badgeY = r.getY() + 8.0f;
        const auto badge = [&] (const juce::String& label, juce::Colour colour, float fillAlpha)
        {
            const juce::Rectangle<float> box (r.getRight() - 172.0f, badgeY, 132.0f, 18.0f);
            g.setColour (colour.withAlpha (fillAlpha));
            g.fillRoundedRectangle (box, 9.0f);
            g.setColour (colour);
            g.drawText (label, box, juce::Justification::centred, false);
            // Sets a fixed second row: the first badge sits 8 pixels below the top and the next
            // 30. With just one badge shown, that one takes the first row.
            badgeY = r.getY() + 30.0f;
        };
        if (const auto linear = linearPhaseBadge(); linear.isNotEmpty())
            badge (linear, juce::Colour (0xff3fd0ffu), 0.15f);
        if (const auto gain = autoGainBadge(); gain.isNotEmpty())
            badge (gain, accent, 0.12f);

        // 17 hint
        if (! anyBandInUse)
        {
            const float y = std::round (r.getY() + 0.62f * r.getHeight());
            g.setFont (juce::Font (13.0f));
            g.setColour (Palette::textDim.withAlpha (0.75f));
            g.drawText ("Double-click to add a band", juce::Rectangle<float> (r.getX(), y, r.getWidth(), 20.0f),
                        juce::Justification::centred, false);
            g.setFont (juce::Font (11.0f));
            g.setColour (Palette::textDim.withAlpha (0.45f));
            g.drawText ("drag to move  -  scroll for Q  -  shift+scroll for dynamics  -  right-click for options",
                        juce::Rectangle<float> (r.getX(), y + 22.0f, r.getWidth(), 16.0f), juce::Justification::centred, false);
        }
    }

    // 18 frame
    g.setColour (Palette::outline);
    g.drawRoundedRectangle (r.getX() - 0.5f, r.getY() - 0.5f, std::max (0.0f, r.getWidth() + 1.0f),
                            std::max (0.0f, r.getHeight() + 1.0f), 4.0f, 1.0f);
}
} // namespace zt

//==================================================================================================
// Editing.
namespace zt
{
juce::String DynEqDisplay::bandId (int band, const char* key) const { return bandParamId (module, band, key); }

// Reads the parameter in plain units by its id, so the value is current even before the next tick.
// An unknown id reads as 0.
float DynEqDisplay::bandValue (int band, const char* key) const
{
    const auto* v = state.getRawParameterValue (bandId (band, key));
    return v != nullptr ? v->load() : 0.0f;
}

// Finds the nearest handle within reach: part 0 is the band itself, 1 the end of its dynamic range
// and 2 a width handle. Callers take a negative band to mean that nothing was hit.
DynEqDisplay::Hit DynEqDisplay::findHandle (juce::Point<float> p) const
{
    const float r = compact ? 9.0f : 11.0f;
    Hit hit;
    float best = r;
    for (int i = 0; i < module.bandCount; ++i)
    {
        const auto& bp = module.bandParams[(size_t) i];
        if (! (bp.use.get() > 0.5f))
            continue;
        const auto pos = handlePosition (i);
        // best shrinks with each match, so later candidates must be strictly nearer; at equal
        // distance the earlier band wins.
        if (const float d = p.getDistanceFrom (pos); d < best)
            hit = { i, 0 }, best = d;

        const int t = bp.type.isBound() ? typeOf (bp.type) : 0;
        if (isGainType (t) && std::abs (bp.dyn.get()) > 0.05f)
        {
            const juce::Point<float> dynPos (pos.x, gainToY (bp.gain.get() + bp.dyn.get()));
            // The smaller handles have a shorter reach, 8.8 pixels here and 7.7 for the width
            // handles in the full view, so they do not take clicks meant for a band.
            if (const float d = p.getDistanceFrom (dynPos); d < std::min (0.8f * r, best))
                hit = { i, 1 }, best = d;
        }
        if (i == module.selectedBand && ! compact && (t == 0 || t == 5 || t == 6))
            for (int side : { -1, 1 })
                if (const float d = p.getDistanceFrom (qHandlePosition (i, side)); d < std::min (0.7f * r, best))
                    hit = { i, 2 }, best = d;
    }
    return hit;
}

// Looks for the highest point of the spectrum within 14 pixels of the mouse and offers it as a
// place to cut. It just sets cutCandidate; mouseMove clears it beforehand.
void DynEqDisplay::findCutCandidate (juce::Point<float> p)
{
    const auto& A = module.showOutputSpectrum ? outputAnalyser : inputAnalyser;
    const double fs = rateOr48k (gridSampleRate);
    const auto& r = plotArea;
    bool found = false;
    float bestX = 0.0f, bestY = 0.0f;
    double bestF = 0.0;
    for (float x = p.x - 14.0f; x <= p.x + 14.0f; x += 1.0f)
    {
        const double f = xToFrequency (x);
        if (f < 20.0 || f > 0.45 * fs)
            continue;
        const double L = A.levelDb (0.966 * f, std::min (0.5 * fs, 1.035 * f), fs) + 4.5 * std::log2 (f / 1000.0);
        const float y = r.getBottom() + (r.getY() + 0.04f * r.getHeight() - r.getBottom()) * (float) ((std::clamp (L, -96.0, 6.0) + 96.0) / 102.0);
        // y grows downwards, so the smallest y is the loudest spot.
        if (! found || y < bestY)
            found = true, bestX = x, bestY = y, bestF = f;
    }
    // A maximum at the very edge of the window is just a slope that keeps rising outside it, so it
    // is refused. The peak must also be within 28 pixels of the mouse in height and stand at least
    // 12 pixels above the bottom.
    if (found && std::abs (bestX - p.x) < 13.5f && std::abs (bestY - p.y) < 28.0f && bestY < r.getBottom() - 12.0f)
    {
        cutCandidate = true;
        cutPos = { bestX, bestY };
        cutFreq = bestF;
    }
}

void DynEqDisplay::mouseMove (const juce::MouseEvent& e)
{
    mousePos = e.position;
    mouseInside = true;
    hoverBand = findHandle (e.position).band;
    // Withdrawn on each move and offered again just in the full view, inside the plot, away from
    // handles and with a spectrum shown.
    cutCandidate = false;
    if (hoverBand < 0 && ! compact && plotArea.contains (e.position) && (module.showInputSpectrum || module.showOutputSpectrum))
        findCutCandidate (e.position);
    setMouseCursor (hoverBand >= 0 || cutCandidate ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::CrosshairCursor);
}

void DynEqDisplay::mouseExit (const juce::MouseEvent&)
{
    mouseInside = false;
    hoverBand = -1;
    cutCandidate = false;
}

// Tries the cases in order: menu, cut offer, empty plot, Alt-click to remove, then a drag. Each
// but the cut offer returns, so a press starts at most one action.
void DynEqDisplay::mouseDown (const juce::MouseEvent& e)
{
    mousePos = e.position;
    // Needed for keyPressed to receive Delete and Escape.
    if (! compact)
        grabKeyboardFocus();
    auto hit = findHandle (e.position);

    if (e.mods.isPopupMenu())
    {
        if (hit.band < 0)
            showDisplayMenu (e.position);
        else
        {
            setSelectedBand (hit.band);
            showBandMenu (hit.band);
        }
        return;
    }

    if (hit.band < 0)
    {
        // Accepting the offer adds a flat bell with Q 4 at the peak and treats it as hit, so the
        // same press goes on to drag it down. With no free band the press falls through to the
        // empty plot.
        if (cutCandidate)
            if (const int b = addBand (FilterType::bell, (float) cutFreq, 0.0f, 4.0f); b >= 0)
                hit = { b, 0 };
        cutCandidate = false;
    }
    if (hit.band < 0)
    {
        if (! compact && e.mods.isCommandDown() && plotArea.contains (e.position))
        {
            sketching = true;
            sketchPoints = { e.position };
            setSelectedBand (-1);
            repaint();
        }
        else
        {
            setSelectedBand (-1);
        }
        return;
    }
    if (e.mods.isAltDown())
    {
        removeBand (hit.band);
        return;
    }

    setSelectedBand (hit.band);
    // Must come before dragBand is set, because it resets dragBand to -1. It also closes whatever
    // an unfinished earlier drag left open.
    endGestures();
    dragBand = hit.band;
    dragPart = hit.part;
    // mouseDrag works from these start values and the total distance, not from step to step, so
    // rounding to tenths does not add up.
    dragStartFreq = bandValue (hit.band, "freq");
    dragStartGain = bandValue (hit.band, "gain");
    dragStartDyn = bandValue (hit.band, "dyn");
    dragStartPos = e.position;
    // Opens gestures just for the parameters this part can change, so the host does not record the
    // others.
    if (dragPart == 1)
        beginParameterGesture (dynGesture, state, bandId (hit.band, "dyn"));
    else if (dragPart == 2)
        beginParameterGesture (qGesture, state, bandId (hit.band, "q"));
    else
    {
        beginParameterGesture (freqGesture, state, bandId (hit.band, "freq"));
        beginParameterGesture (gainGesture, state, bandId (hit.band, "gain"));
    }
}

// Either extends the sketch or moves the part picked in mouseDown. Values go through the open
// gesture slots, so nothing is written unless a drag was begun.
void DynEqDisplay::mouseDrag (const juce::MouseEvent& e)
{
    const auto p = e.position;
    mousePos = p;
    const auto& r = plotArea;
    if (sketching)
    {
        sketchPoints.push_back ({ juce::jlimit (r.getX(), r.getRight(), p.x), juce::jlimit (r.getY(), r.getBottom(), p.y) });
        repaint();
        return;
    }
    if (dragBand < 0)
        return;

    // Shift scales the distance from the start to 15 %: 100 pixels of mouse travel count as 15.
    const float k = e.mods.isShiftDown() ? 0.15f : 1.0f;
    const float sx = dragStartPos.x + (p.x - dragStartPos.x) * k;
    const float sy = dragStartPos.y + (p.y - dragStartPos.y) * k;
    const float dy = sy - dragStartPos.y;
    // Pixels for R dB, the same 44 % as in gainToY. With R = 12 and a height of 200 it is 88
    // pixels, so a move of 44 pixels up adds 6 dB.
    const float H = 0.44f * r.getHeight();
    const float R = (float) rangeDb();
    // An empty plot has no scale: the gain and range stay where they are.
    const float dbPerPixel = H > 0.0f ? R / H : 0.0f;
    const auto roundTenth = [] (float v) { return std::round (v * 10.0f) / 10.0f; };
    const int t = typeOf (module.bandParams[(size_t) dragBand].type);

    if (dragPart == 0)
    {
        // Adds the mouse's travel to the place of the start frequency, so the handle does not jump
        // to the cursor when it was grabbed off centre.
        const float x = frequencyToX (dragStartFreq) + (sx - dragStartPos.x);
        double f = xToFrequency (x);
        // This type accepts fixed frequencies, so the drag snaps to the one nearest on screen. For
        // the distance, entries above 24500 count as 24500, which keeps them within reach on an
        // axis that ends at 25 kHz.
        if (t == FilterType::air)
        {
            float nearest = airFrequencies[0];
            for (float candidate : airFrequencies)
                if (std::abs (frequencyToX (std::min (candidate, 24500.0f)) - x) < std::abs (frequencyToX (std::min (nearest, 24500.0f)) - x))
                    nearest = candidate;
            f = nearest;
        }
        setGestureValue (freqGesture, (float) std::clamp (f, 10.0, 30000.0));
        // y grows downwards, hence the minus: moving up raises the gain.
        if (isGainType (t))
            setGestureValue (gainGesture, std::clamp (roundTenth (dragStartGain - dy * dbPerPixel), -30.0f, 30.0f));
    }
    else if (dragPart == 1)
    {
        setGestureValue (dynGesture, std::clamp (roundTenth (dragStartDyn - dy * dbPerPixel), -30.0f, 30.0f));
    }
    else
    {
        const double m = xToFrequency (sx);
        const double c = std::max ((double) bandValue (dragBand, "freq"), 1.0);
        // The distance from the centre in octaves, doubled, is the bandwidth, so either handle may
        // be pulled to either side.
        const double bw = 2.0 * std::abs (std::log2 (m / c));
        // Turns the bandwidth back into Q. With the centre at 1000 Hz and the mouse at 2000 the
        // bandwidth is 2 octaves and Q = 1 / (2 * 0.75) = 0.67. The minimum of 0.02 octaves avoids
        // a division by zero at the centre.
        setGestureValue (qGesture, (float) std::clamp (1.0 / (2.0 * std::sinh (std::log (2.0) / 2.0 * std::max (bw, 0.02))), 0.025, 40.0));
    }
}

void DynEqDisplay::mouseUp (const juce::MouseEvent&)
{
    if (sketching)
    {
        sketching = false;
        // Fewer than four points is taken as a click and adds nothing. fitSketch runs once before
        // the first addBand and returns no more bands than are free.
        if (sketchPoints.size() >= 4)
            for (const auto& b : fitSketch())
                addBand (b.type, b.freq, b.gain, b.q);
        sketchPoints.clear();
        repaint();
        return;
    }
    endGestures();
}

void DynEqDisplay::visibilityChanged()
{
    // A drag cannot outlive the display's being on screen: its gestures end with it.
    if (! isVisible())
    {
        endGestures();
        sketching = false;
        sketchPoints.clear();
    }
}

// On a handle it switches the band on or off. On the empty plot it adds a band whose type depends
// on the place: a low cut below 28 Hz, a high cut above 17 kHz and a bell between.
void DynEqDisplay::mouseDoubleClick (const juce::MouseEvent& e)
{
    const auto hit = findHandle (e.position);
    if (hit.band >= 0)
    {
        setParameterWithGesture (state, bandId (hit.band, "on"), bandValue (hit.band, "on") > 0.5f ? 0.0f : 1.0f);
        return;
    }
    if (! plotArea.contains (e.position))
        return;
    const double f = xToFrequency (e.position.x);
    // Rounds to half a decibel: 3.3 becomes 3.5.
    const float gain = std::round ((float) yToGain (e.position.y) * 2.0f) / 2.0f;
    if (f < 28.0)
        addBand (FilterType::lowCut, (float) f, 0.0f, -1.0f);
    else if (f > 17000.0)
        addBand (FilterType::highCut, (float) f, 0.0f, -1.0f);
    else
        addBand (FilterType::bell, (float) f, gain, -1.0f);
}

void DynEqDisplay::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const auto hit = findHandle (e.position);
    if (hit.band < 0)
        return;
    // Undoes the system's reversed scrolling, so the same movement of the wheel has the same
    // effect in both settings.
    const float d = wheel.isReversed ? -wheel.deltaY : wheel.deltaY;
    if (e.mods.isShiftDown() || e.mods.isCommandDown())
    {
        // 6 dB of range per unit of wheel travel, in steps of 0.5: a delta of 0.1 from 0 gives
        // 0.6, rounded to 0.5.
        const float dyn = std::round ((bandValue (hit.band, "dyn") + 6.0f * d) * 2.0f) / 2.0f;
        setParameterWithGesture (state, bandId (hit.band, "dyn"), std::clamp (dyn, -30.0f, 30.0f));
    }
    else
    {
        // Q changes by a factor, so a step feels alike at low and high values: a delta of 0.1
        // multiplies it by about 1.12.
        const float q = bandValue (hit.band, "q") * std::pow (2.0f, 1.6f * d);
        setParameterWithGesture (state, bandId (hit.band, "q"), std::clamp (q, 0.025f, 40.0f));
    }
}

bool DynEqDisplay::keyPressed (const juce::KeyPress& key)
{
    const int b = module.selectedBand;
    // Returning false passes the key on, so Delete still reaches the rest of the program when no
    // band is selected.
    if (b < 0 || b >= module.bandCount || ! (bandValue (b, "use") > 0.5f))
        return false;
    const auto mods = key.getModifiers();
    if (mods.isShiftDown() || mods.isCtrlDown() || mods.isCommandDown() || mods.isAltDown())
        return false;
    if (key.isKeyCode (juce::KeyPress::deleteKey) || key.isKeyCode (juce::KeyPress::backspaceKey))
    {
        removeBand (b);
        return true;
    }
    if (key.isKeyCode (juce::KeyPress::escapeKey))
    {
        setSelectedBand (-1);
        return true;
    }
    return false;
}

// Takes the first unused band and returns its index, or -1 when all are in use. A q of zero or
// less means the default for the type.
int DynEqDisplay::addBand (int type, float frequency, float gainDb, float q)
{
    int band = -1;
    for (int i = 0; i < module.bandCount && band < 0; ++i)
        if (! (module.bandParams[(size_t) i].use.get() > 0.5f))
            band = i;
    if (band < 0)
        return -1;

    const auto set = [&] (const char* key, float v) { setParameterWithGesture (state, bandId (band, key), v); };
    // Writes the listed settings anew, as the slot may still hold those of a removed band.
    set ("type", (float) type);
    set ("freq", std::clamp (frequency, 10.0f, 30000.0f));
    set ("gain", isGainType (type) ? std::clamp (gainDb, -30.0f, 30.0f) : 0.0f);
    const bool wide = type == FilterType::lowShelf || type == FilterType::highShelf || type == FilterType::lowCut
                      || type == FilterType::highCut;
    set ("q", wide ? 0.71f : type == FilterType::tilt ? 0.5f : 1.0f);
    set ("slope", 3.0f);
    set ("dyn", 0.0f);
    set ("auto", 0.0f);
    set ("place", 0.0f);
    set ("sc", 0.0f);
    set ("on", 1.0f);
    if (q > 0.0f)
        set ("q", q);
    // Comes last, so the band does not come into use while it still has some of its old values.
    set ("use", 1.0f);

    if (band != module.selectedBand)
    {
        module.selectedBand = band;
        if (onSelectionChanged)
            onSelectionChanged();
    }
    repaint();
    return band;
}

// Frees the slot by clearing "use". Most of the other settings stay behind until addBand
// overwrites them.
void DynEqDisplay::removeBand (int band)
{
    int solo = band;
    // Ends the solo just if it belongs to this band, in one atomic step. The local copy is needed
    // because a failed exchange writes the current value into it.
    module.soloBand.compare_exchange_strong (solo, -1);
    setParameterWithGesture (state, bandId (band, "use"), 0.0f);
    setParameterWithGesture (state, bandId (band, "dyn"), 0.0f);
    if (band == module.selectedBand)
    {
        module.selectedBand = -1;
        if (onSelectionChanged)
            onSelectionChanged();
        repaint();
    }
}

// Turns the drawn line into bands, one at a time: find the largest remaining error, fit a shelf or
// bell to it, add that band's real response and repeat. It changes no parameters; mouseUp adds the
// result.
std::vector<DynEqDisplay::SketchBand> DynEqDisplay::fitSketch() const
{
    std::vector<SketchBand> bands;
    const double fs = rateOr48k (processor.sampleRate);
    int free = 0;
    for (int i = 0; i < module.bandCount; ++i)
        free += module.bandParams[(size_t) i].use.get() > 0.5f ? 0 : 1;
    if (sketchPoints.size() < 2 || free == 0)
        return bands;

    // 96 points from 20 Hz to 20 kHz, evenly spaced at about 0.105 octaves.
    constexpr int n = 96;
    double f[n], target[n] {}, current[n] {};
    for (int i = 0; i < n; ++i)
        f[i] = 20.0 * std::pow (1000.0, i / 95.0);

    auto points = sketchPoints;
    // The mouse may have gone back and forth, but the lookup below needs rising x. The stable sort
    // keeps points with the same x in the order they were drawn.
    std::stable_sort (points.begin(), points.end(), [] (auto a, auto b) { return a.x < b.x; });
    const double fFirst = xToFrequency (points.front().x), fLast = xToFrequency (points.back().x);
    for (int i = 0; i < n; ++i)
    {
        // Outside the drawn span the target stays at 0 dB, so the sketch does not affect what it
        // did not cover.
        if (f[i] < fFirst || f[i] > fLast)
            continue;
        const float x = frequencyToX (f[i]);
        size_t k = 0;
        // Stops at the first point that is not left of x, so k - 1 and k enclose it for the
        // interpolation.
        while (k < points.size() && points[k].x < x)
            ++k;
        float y;
        if (k == 0)
            y = points.front().y;
        else if (k >= points.size())
            y = points.back().y;
        else if (points[k].x == points[k - 1].x)
            y = points[k - 1].y;
        else
            y = juce::jmap (x, points[k - 1].x, points[k].x, points[k - 1].y, points[k].y);
        target[i] = yToGain (y);
    }
    // Two passes of a 1-2-1 average remove hand jitter. A lone spike of 8 dB drops to 4 and then
    // to 3. The end points keep their values.
    for (int pass = 0; pass < 2; ++pass)
    {
        double smoothed[n];
        std::copy (target, target + n, smoothed);
        for (int i = 1; i < n - 1; ++i)
            smoothed[i] = 0.25 * target[i - 1] + 0.5 * target[i] + 0.25 * target[i + 1];
        std::copy (smoothed, smoothed + n, target);
    }

    while ((int) bands.size() < free)
    {
        double diff[n];
        int c = 0;
        for (int i = 0; i < n; ++i)
        {
            diff[i] = target[i] - current[i];
            if (std::abs (diff[i]) > std::abs (diff[c]))
                c = i;
        }
        const double u = diff[c];
        // An error under half a decibel is not worth a band. This also ends the loop for a flat
        // sketch, where the error is 0 everywhere.
        if (u == 0.0 || std::abs (u) < 0.5)
            break;
        // Part of the same bump: same sign as the peak and more than half its height. The two
        // loops below widen w and j from the peak while this holds.
        const auto alike = [&] (int i) { return diff[i] * u > 0.0 && std::abs (diff[i]) > std::abs (u) / 2.0; };
        int w = c, j = c;
        while (w > 0 && alike (w - 1))
            --w;
        while (j < n - 1 && alike (j + 1))
            ++j;

        // A bump that reaches just the lowest point becomes a low shelf, one that reaches just the
        // highest a high shelf. One that touches neither end, or both, becomes a bell.
        SketchBand b;
        if (w == 0 && j < n - 1)
            b = { FilterType::lowShelf, (float) std::sqrt (f[j] * f[std::min (j + 2, n - 1)]), 0.0f, 0.71f };
        else if (j == n - 1 && w >= 1)
            b = { FilterType::highShelf, (float) std::sqrt (f[w] * f[w >= 3 ? w - 2 : 0]), 0.0f, 0.71f };
        else
        {
            // The extra term is about one grid step, so a bump of a single point still has some
            // width. A bump one octave wide gives 1.104 octaves and a Q of about 1.28.
            const double bw = std::log2 (f[j] / f[w]) + 0.10416666666666667;
            const double q = std::clamp (1.0 / (2.0 * std::sinh (std::log (2.0) / 2.0 * std::max (bw, 0.3))), 0.3, 12.0);
            b = { FilterType::bell, (float) f[c], 0.0f, (float) q };
        }
        b.gain = std::clamp (std::round ((float) u * 10.0f) / 10.0f, -24.0f, 24.0f);
        bands.push_back (b);

        // Uses the rounded values and slope 3, the same slope that addBand sets, so the next round
        // corrects what this band will really leave over.
        const auto design = designFilter (b.type, b.freq, b.gain, b.q, 3, fs);
        for (int i = 0; i < n; ++i)
            current[i] += design.magnitudeDb (std::min (f[i], 0.4999 * fs), fs);
    }
    return bands;
}

//== Menus =========================================================================================
void DynEqDisplay::showDisplayMenu (juce::Point<float> p)
{
    // Frequency and gain are taken now and handed to the action, because the mouse will have moved
    // by the time an item is chosen.
    const double f = xToFrequency (p.x);
    const float gain = std::round ((float) yToGain (p.y) * 2.0f) / 2.0f;

    juce::PopupMenu menu;
    menu.addSectionHeader ("Add at " + formatFrequency (f));
    // The ids are a contract with displayMenuAction: 10 to 18 add a type, 20 to 22 are switches
    // and the scan, 30 to 33 set the range, and 1000 plus the number stands for an instance.
    for (int t = 0; t < 9; ++t)
        menu.addItem (10 + t, typeNames[t]);
    menu.addSeparator();

    juce::PopupMenu range;
    static constexpr int ranges[] = { 6, 12, 18, 30 };
    for (int i = 0; i < 4; ++i)
        range.addItem (30 + i, "+/- " + juce::String (ranges[i]) + " dB", true, module.displayRange == i);
    menu.addSubMenu ("Display range", range);

    juce::PopupMenu others;
    int count = 0;
    for (const auto& [number, name] : listedInstances())
        if (number != module.instanceNumber)
        {
            const bool shown = std::find (shownInstances.begin(), shownInstances.end(), number) != shownInstances.end();
            others.addItem (1000 + number, name, true, shown);
            ++count;
        }
    menu.addSubMenu ("Show other EQs" + (count > 0 ? " (" + juce::String (count) + ")" : juce::String()), others, count > 0);

    if (! compact)
    {
        menu.addItem (20, "Analyzer: input", true, module.showInputSpectrum);
        menu.addItem (21, "Analyzer: output", true, module.showOutputSpectrum);
        menu.addSeparator();
        menu.addItem (22, "Match the sidechain reference (SCAN)", processor.sidechainDetected.load());
        // Disabled on purpose: it is a hint about the gesture, not a command.
        menu.addItem (23, "Sketch a curve: Cmd/Ctrl-drag on the graph", false);
    }

    // The menu answers later, when the display may already be gone; the pointer is then null and
    // the action returns.
    juce::Component::SafePointer<DynEqDisplay> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withMousePosition(),
                        [safe, f, gain] (int id) { displayMenuAction (safe, f, gain, id); });
}

void DynEqDisplay::showBandMenu (int band)
{
    const auto& p = module.bandParams[(size_t) band];
    const int t = typeOf (p.type);
    const float dyn = p.dyn.get();
    const bool dynamic = std::abs (dyn) > 0.05f;

    juce::PopupMenu menu;
    menu.addSectionHeader ("Band " + juce::String (band + 1));
    // Builds a submenu from the texts of a choice parameter, so names and count follow the
    // parameter. If it is missing or of another kind the submenu stays empty.
    const auto choices = [&] (const char* key, int idBase, int current)
    {
        juce::PopupMenu sub;
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (state.getParameter (bandId (band, key))))
            for (int i = 0; i < choice->choices.size(); ++i)
                sub.addItem (idBase + i, choice->choices[i], true, i == current);
        return sub;
    };
    menu.addSubMenu ("Type", choices ("type", 100, t));
    menu.addSubMenu ("Slope", choices ("slope", 200, (int) std::lround (p.slope.get())), t == FilterType::lowCut || t == FilterType::highCut);
    menu.addSubMenu ("Placement", choices ("place", 300, (int) std::lround (p.place.get())));
    if (t == FilterType::air)
    {
        juce::PopupMenu air;
        for (int i = 0; i < 5; ++i)
        {
            const float hz = airFrequencies[i];
            // Below 10 kHz with one decimal, above it in whole kilohertz: 2500 would read 2.5 kHz
            // and 15000 would read 15 kHz. The tick allows 1 Hz of difference, as the stored value
            // may have been snapped.
            air.addItem (400 + i, (hz < 10000.0f ? formatFixed (hz / 1000.0f, 1) : juce::String ((int) (hz / 1000.0f))) + " kHz",
                         true, std::abs (p.freq.get() - hz) <= 1.0f);
        }
        menu.addSubMenu ("Air frequency", air);
    }
    menu.addSeparator();
    menu.addItem (1, dynamic ? "Make static" : "Make dynamic", ! p.type.isBound() || isGainType (t));
    menu.addItem (2, "Auto threshold", dynamic, p.autoThreshold.get() > 0.5f);
    menu.addItem (3, "External sidechain", dynamic, p.sc.get() > 0.5f);
    menu.addSeparator();
    menu.addItem (4, "Listen (solo)", true, module.soloBand.load() == band);
    menu.addItem (5, p.on.get() > 0.5f ? "Disable band" : "Enable band");
    menu.addItem (6, "Reset gain");
    menu.addItem (7, "Remove band");

    juce::Component::SafePointer<DynEqDisplay> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withMousePosition(), [safe, band] (int id) { bandMenuAction (safe, band, id); });
}

// Carries out a choice from showDisplayMenu. An id of 0 means the menu was closed without a
// choice.
void displayMenuAction (juce::Component::SafePointer<DynEqDisplay> display, double frequency, float gainDb, int id)
{
    if (display == nullptr || id < 1)
        return;
    auto& d = *display;
    if (id >= 10 && id <= 18)
    {
        const int type = id - 10;
        // This type ignores where the click was and starts at 10 kHz with +3 dB.
        if (type == FilterType::air)
            d.addBand (type, 10000.0f, 3.0f, -1.0f);
        else
            d.addBand (type, (float) frequency, isGainType (type) ? gainDb : 0.0f, -1.0f);
    }
    else if (id == 20)
        d.module.showInputSpectrum = ! d.module.showInputSpectrum;
    else if (id == 21)
        d.module.showOutputSpectrum = ! d.module.showOutputSpectrum;
    else if (id == 22)
        d.processor.startScan();
    else if (id >= 30 && id <= 33)
        d.module.displayRange = id - 30;
    else if (id >= 1000)
    {
        // Choosing an instance again removes it. Its place in this list decides its colour, so
        // removing one shifts the colours of those after it.
        auto& shown = d.shownInstances;
        if (const auto it = std::find (shown.begin(), shown.end(), id - 1000); it != shown.end())
            shown.erase (it);
        else
            shown.push_back (id - 1000);
        d.repaint();
    }
}

// Carries out a choice from showBandMenu, whose id ranges it must match: 100 for types, 200 for
// slopes, 300 for placements, 400 for the fixed frequencies and 1 to 7 for single commands.
void bandMenuAction (juce::Component::SafePointer<DynEqDisplay> display, int b, int id)
{
    if (display == nullptr || id < 1)
        return;
    auto& d = *display;
    auto& state = d.state;
    const auto id_ = [&] (const char* key) { return bandParamId (d.module, b, key); };
    const auto value = [&] (const char* key)
    {
        const auto* v = state.getRawParameterValue (id_ (key));
        return v != nullptr ? v->load() : 0.0f;
    };
    const auto set = [&] (const char* key, float v) { setParameterWithGesture (state, id_ (key), v); };
    const auto toggle = [&] (const char* key) { set (key, value (key) > 0.5f ? 0.0f : 1.0f); };

    if (id >= 100 && id <= 199)
    {
        set ("type", (float) (id - 100));
        // Some types need a fitting start value: 108 moves to 10 kHz, and the cuts 103 and 104 get
        // a Q of 0.71 in place of whatever the former type used.
        if (id == 108)
            set ("freq", 10000.0f);
        else if (id == 103 || id == 104)
            set ("q", 0.71f);
    }
    else if (id >= 200 && id <= 299)
        set ("slope", (float) (id - 200));
    else if (id >= 300 && id <= 399)
        set ("place", (float) (id - 300));
    else if (id >= 400 && id <= 404)
        set ("freq", DynEqDisplay::airFrequencies[id - 400]);
    else if (id == 1)
    {
        if (std::abs (value ("dyn")) > 0.05f)
            set ("dyn", 0.0f);
        else
        {
            // A band boosted by more than 3 dB gets a range of +3 dB, any other one -6 dB, and the
            // threshold is set to automatic so that it works without further settings.
            set ("dyn", value ("gain") > 3.0f ? 3.0f : -6.0f);
            set ("auto", 1.0f);
        }
    }
    else if (id == 2)
        toggle ("auto");
    else if (id == 3)
        toggle ("sc");
    else if (id == 4)
        d.module.soloBand.store (d.module.soloBand.load() == b ? -1 : b);
    else if (id == 5)
        toggle ("on");
    else if (id == 6)
        set ("gain", 0.0f);
    else if (id == 7)
        d.removeBand (b);

    // Called after each valid choice even if the selection is the same, so that the listener can
    // pick up the changed settings.
    if (d.onSelectionChanged)
        d.onSelectionChanged();
}
} // namespace zt
