/*
 * Draws the reverb's response as two graphs and builds and lays out the controls around them. A
 * timer polls the wet level that the audio side publishes and triggers repaints, and each paint
 * derives a fresh settings object from the module, so the graphs follow parameter moves without
 * listeners. The envelope is drawn in the normal paint pass, while the frequency curve waits for
 * the pass after the children because it has to lie over the live spectrum. On the panel, a
 * watcher on the algorithm and the predelay sync reruns visibility, then layout, then painting, in
 * that order. Pixel offsets are shared between layout and painting, so the two have to change
 * together.
 */
#include "modules/space/ReverbPanel.h"
#include "core/FrequencyText.h"

#include "core/ZTProcessor.h"
#include <cmath>
#include <functional>

namespace zt::ui
{

namespace
{
const juce::Colour violet { 0xff8c7bffu };
constexpr float levelFloorDb = -66.0f;

bool isOn (const FloatParam& p) noexcept { return p.get() > 0.5f; }
int algorithmOf (const Reverb& reverb) noexcept
{
    // An unbound parameter gives -1, which matches no algorithm index, so callers need no separate
    // test for it. Rounding comes before the cast because the index is stored as a float and
    // truncation could land one too low.
    return reverb.algorithm.isBound() ? (int) std::round (reverb.algorithm.get()) : -1;
}

// x of a time and y of a level in the envelope view.
struct EnvelopeAxes
{
    juce::Rectangle<float> area;
    // Seconds across the full width. It is a divisor in x(), so it has to be above zero;
    // timeSpan() delivers at least 0.4.
    float span;

    // Times outside the span stick to the left or right edge instead of leaving the area. With a
    // span of 2 s, 0.5 s lands a quarter of the way across.
    float x (float t) const { return area.getX() + area.getWidth() * juce::jlimit (0.0f, 1.0f, t / span); }
    // 0 dB is the top edge and the floor of -66 dB the bottom, so -33 dB gives 33 / 66 and lands
    // in the middle. Levels above 0 dB stay at the top.
    float y (float db) const { return area.getY() + area.getHeight() * juce::jlimit (0.0f, 1.0f, -std::max (db, levelFloorDb) / -levelFloorDb); }
};

juce::PathStrokeType thinStroke (float thickness)
{
    return juce::PathStrokeType (thickness, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
}

juce::String seconds (float t, int decimals) { return juce::String (t, decimals) + " s"; }
} // namespace

//==================================================================================================
NivaleDisplay::NivaleDisplay (Reverb& r, const ModuleUIContext& context, bool isCompact)
    : reverb (r), accent (context.accent), compact (isCompact)
{
    // Static because the display keeps a pointer, not a value: the fallback has to outlive the
    // constructor. Pointing at the processor's own rate lets later paints see a changed sample
    // rate, and requires the processor to outlive the display.
    static const double fallbackRate = 48000.0;
    sampleRate = context.processor != nullptr ? &context.processor->sampleRate : &fallbackRate;
    if (! compact && context.processor != nullptr)
    {
        // Stays null in the compact form or without a processor, which is why resized() tests it
        // before use.
        spectrum = std::make_unique<Spectrum> (context.processor->outputFifo, context.processor->sampleRate,
                                               Palette::meter, true);
        spectrum->minDb = -96.0f;
        spectrum->maxDb = -6.0f;
        addAndMakeVisible (*spectrum);
    }
    // Neither the display nor its spectrum child takes clicks; they pass to whatever lies behind.
    setInterceptsMouseClicks (false, false);
    startTimer (33);
}

NivaleDisplay::~NivaleDisplay()
{
    stopTimer();
    spectrum.reset();
}

float NivaleDisplay::timeSpan (const ReverbSettings& s, double fs)
{
    const float d = s.decaySeconds;
    // The slowest of the three drawn curves sets the span, so a long bass decay is not cut off.
    // For a decay of 2 s, a ratio of 1.5 at 120 Hz and 20 ms of predelay: 3 * 1.15 + 0.02 + 0.05 =
    // 3.52 s.
    const float longest = std::max ({ d, s.decayRatioAt (120.0f, fs) * d, s.decayRatioAt (8000.0f, fs) * d });
    return juce::jlimit (0.4f, 40.0f, longest * 1.15f + s.predelayMs * 0.001f + 0.05f);
}

float NivaleDisplay::timeGridStep (float span)
{
    // Coarser steps for longer spans keep the time labels apart. A span of 3.52 s takes 0.5 s
    // steps and gets 7 lines; the longest, 40 s, takes 4 s steps and gets 9.
    return span > 12.0f ? 4.0f : span > 5.0f ? 1.0f : span > 2.0f ? 0.5f : span > 0.8f ? 0.2f : 0.1f;
}

void NivaleDisplay::timerCallback()
{
    const float v = reverb.wetLevelDb.load (std::memory_order_relaxed);
    // The peak jumps up at once and falls 1.5 dB a tick, about 45 dB per second at 33 ms, so short
    // hits remain readable.
    wetPeakDb = v > wetPeakDb ? v : std::max (wetPeakDb - 1.5f, -120.0f);
    // One-pole smoothing with a time constant of about 0.2 s. A wet level of -30 dB maps to 0.5,
    // so the first tick from silence moves the result to 0.075. It drives only the brightness of
    // the envelope's fill.
    wetLevel = 0.85f * wetLevel + 0.15f * juce::jlimit (0.0f, 1.0f, (v + 60.0f) / 60.0f);
    repaint();
}

void NivaleDisplay::resized()
{
    const float w = (float) std::max (0, getWidth() - 2);
    const float h = (float) std::max (0, getHeight() - 2);
    // Margins are taken off step by step, and a display smaller than its margins ends with empty
    // areas instead of negative sizes.
    const auto pos = [] (float x) { return std::max (0.0f, x); };
    if (compact)
    {
        // The space left free on the right holds the wet meter. At a width of 292 the area ends at
        // x 273 and paintEnvelope() puts the meter at 281 to 286.
        envelopeArea = { 7.0f, 5.0f, pos (pos (w - 12.0f) - 12.0f), pos (h - 8.0f) };
        frequencyArea = {};
        return;
    }
    const float m = std::min (w, 0.38f * w);
    // The 35 px on the left hold the dB labels and the gap on the right holds the meter. In a
    // display of 944 x 196 the envelope spans x 35 to 557 and the frequency area 595 to 933, both
    // ending at y 173 so that their baselines line up.
    envelopeArea = { 35.0f, 23.0f, pos (pos (pos (w - m - 24.0f) - 22.0f) - 16.0f), pos (h - 44.0f) };
    frequencyArea = { w - m + 11.0f, 25.0f, pos (m - 20.0f), pos (pos (h - 44.0f) - 2.0f) };
    // The spectrum has to cover the frequency area exactly, or its bars and the decay curve would
    // disagree about frequency. The literal 25 is that area's y and must move with it.
    if (spectrum != nullptr)
        spectrum->setBounds (juce::roundToInt (frequencyArea.getX()), 25, juce::roundToInt (frequencyArea.getWidth()),
                             juce::roundToInt (frequencyArea.getHeight()));
}

bool NivaleDisplay::isFrozen() const noexcept { return isOn (reverb.freeze); }

void NivaleDisplay::paint (juce::Graphics& g)
{
    spaceui::paintCard (g, getLocalBounds().toFloat(), accent, 8.0f);
    // The last block's tempo is needed because a synced predelay has no length in milliseconds
    // without it.
    const auto s = reverb.makeSettings (reverb.lastBpm.load (std::memory_order_relaxed));
    paintEnvelope (g, s);

    if (! compact)
    {
        const auto& E = envelopeArea;
        const auto& F = frequencyArea;
        g.setColour (Palette::outline);
        g.drawVerticalLine ((int) F.getX() - 12, 10.0f, (float) getHeight() - 10.0f);
        const auto labelArea = [] (const juce::Rectangle<float>& a)
        {
            return juce::Rectangle<int> (juce::roundToInt (a.getX()), juce::roundToInt (a.getY()) - 18, juce::roundToInt (a.getWidth()), 14);
        };
        spaceui::drawLabel (g, "Decay envelope", labelArea (E), Palette::textDim, juce::Justification::centredLeft, 10.0f);
        spaceui::drawLabel (g, "Decay vs frequency", labelArea (F), Palette::textDim, juce::Justification::centredLeft, 10.0f);
    }
}

void NivaleDisplay::paintEnvelope (juce::Graphics& g, const ReverbSettings& s)
{
    const auto& E = envelopeArea;
    const float bottom = E.getBottom(), right = E.getRight();
    const double fs = *sampleRate;
    const float p = s.predelayMs * 0.001f;
    const float d = s.decaySeconds;
    const float low = s.decayRatioAt (120.0f, fs) * d;
    const float high = s.decayRatioAt (8000.0f, fs) * d;
    const float T = timeSpan (s, fs);
    const EnvelopeAxes ax { E, T };

    g.setFont (monoFont (9.0f));

    // Level grid.
    for (float L : { 0.0f, -20.0f, -40.0f, -60.0f })
    {
        // The -60 dB line is stronger because it is the level that defines the decay time. The
        // cast selects the 0..255 form of withAlpha(); the float form takes 0..1.
        g.setColour (Palette::outline.withAlpha ((juce::uint8) (L == -60.0f ? 230 : 115)));
        // Truncating to a whole pixel keeps the one-pixel line sharp instead of smearing it over
        // two rows.
        if (E.getWidth() > 0.0f)
            g.fillRect (E.getX(), (float) (int) ax.y (L), E.getWidth(), 1.0f);
        if (! compact)
        {
            g.setColour (Palette::textDim.withAlpha ((juce::uint8) 153));
            g.drawText (juce::String ((int) L), juce::Rectangle<float> (E.getX() - 34.0f, ax.y (L) - 6.0f, 30.0f, 12.0f),
                        juce::Justification::centredRight, false);
        }
    }

    // Time grid.
    const float step = timeGridStep (T);
    // Starts one step in and stops before the span's end, so no line falls on either edge of the
    // area.
    for (float t = step; t < T; t += step)
    {
        g.setColour (Palette::outline.withAlpha ((juce::uint8) 89));
        if (E.getHeight() > 0.0f)
            g.fillRect ((float) (int) ax.x (t), E.getY(), 1.0f, E.getHeight());
        if (! compact)
        {
            g.setColour (Palette::textDim.withAlpha ((juce::uint8) 140));
            // One decimal is enough for the steps below a second, which are 0.5, 0.2 and 0.1.
            const auto text = (step < 1.0f ? formatFixed (t, 1) : juce::String (juce::roundToInt (t))) + "s";
            g.drawText (text, juce::Rectangle<float> (ax.x (t) + 2.0f, bottom + 2.0f, 40.0f, 12.0f), juce::Justification::centredLeft, false);
        }
    }

    // Predelay marker.
    {
        g.setColour (Palette::textDim.withAlpha ((juce::uint8) 128));
        juce::Path line, dashed;
        line.startNewSubPath (ax.x (p), E.getY());
        line.lineTo (ax.x (p), bottom);
        const float dashes[] { 3.0f, 3.0f };
        // The dashed stroke comes back as an outline, so it is filled, not stroked. The dash array
        // alternates drawn and blank lengths and needs an even count.
        thinStroke (1.0f).createDashedStroke (dashed, line, dashes, 2);
        g.fillPath (dashed);
    }

    // Early reflections, left a little left of right.
    const auto& row = reverbAlgorithm (s.algorithm);
    // Early and late parts cross over without a dip: both are at full level at a balance of 0.5.
    // At 0.75 the early part is halved, and at 1 it is zero and the block below is skipped.
    const float earlyLevel = row.earlyLevel * std::min ((1.0f - s.earlyLate) * 2.0f, 1.0f);
    if (earlyLevel > 0.01f)
    {
        g.setColour (violet.withAlpha ((juce::uint8) 191));
        for (int seed = 0; seed < 2; ++seed)
        {
            float times[numEarlyReflections], gains[numEarlyReflections];
            s.earlyPattern (seed, times, gains);
            for (int j = 0; j < numEarlyReflections; ++j)
            {
                // Reflection times are in ms and count from the end of the predelay. The 0.6 px
                // shift to either side keeps left and right lines visible where their times
                // coincide.
                const float x = ax.x (times[j] * 0.001f + p) + (seed == 0 ? -0.6f : 0.6f);
                const float a = std::abs (gains[j]) * earlyLevel * 2.2f;
                // Gains may be negative, hence the magnitude above, and the threshold keeps zero
                // out of the logarithm. A gain of 0.5 at an early level of 0.8 gives 0.88, or -1.1
                // dB, and the line reaches -3.1 dB.
                const float L = a > 0.000001f ? 20.0f * std::log10 (a) : -120.0f;
                g.drawLine (x, bottom, x, ax.y (L - 2.0f), 1.2f);
            }
        }
    }

    // The tail: build-up, then decay at the nominal, the low and the high decay times.
    const float Z = reverbSizeFactor (s.size);
    // These fields have to be set before the first envelopePath() call below, which reads them
    // instead of taking them as arguments.
    scale.span = T;
    scale.onset = Z * row.lateDelayMs * 0.001f + p;
    // In seconds. More diffusion makes a slower build-up; with none, 12 ms remain.
    scale.buildUp = s.diffusion * 0.06f * row.diffuserScale + 0.012f;
    // The other half of the balance crossover, 3 dB down. From 0.5 upward the tail starts at -3
    // dB, at 0.25 at about -9 dB; the lower limit of 0.02 keeps log10 finite and puts the tail at
    // -37 dB when the balance is 0.
    scale.tailDb = 20.0f * std::log10 (juce::jlimit (0.02f, 1.0f, 2.0f * s.earlyLate)) - 3.0f;
    scale.frozen = s.freeze;

    // The fill goes first and the nominal curve last, so the main line stays on top of the low and
    // high ones. The fill's opacity rises from 0.32 to 0.50 with the wet level.
    spaceui::fillUnderCurve (g, envelopePath (d, true), accent, E, 0.32f + 0.18f * wetLevel);
    g.setColour (violet.withAlpha ((juce::uint8) 178));
    g.strokePath (envelopePath (low, false), thinStroke (1.0f));
    g.setColour (Palette::text.withAlpha ((juce::uint8) 115));
    g.strokePath (envelopePath (high, false), thinStroke (1.0f));
    spaceui::strokeGlow (g, envelopePath (d, false), accent, E, compact ? 1.4f : 2.0f);

    // Wet meter: full at -6 dB.
    const float mx = right + 8.0f;
    g.setColour (Palette::raised.withAlpha ((juce::uint8) 153));
    g.fillRoundedRectangle (mx, E.getY(), 5.0f, E.getHeight(), 2.0f);
    g.setColour (accent.withAlpha ((juce::uint8) 230));
    // Shares the envelope's dB scale, shifted by 6 dB: a peak of -39 dB reads as -33 and fills
    // half the meter, and it is empty from -72 dB down.
    const float top = ax.y (juce::jlimit (levelFloorDb, 0.0f, wetPeakDb + 6.0f));
    g.fillRoundedRectangle (mx, top, 5.0f, std::max (0.0f, bottom - top), 2.0f);
    if (! compact)
    {
        g.setFont (monoFont (8.5f));
        g.setColour (Palette::textDim.withAlpha ((juce::uint8) 178));
        g.drawText ("WET", juce::Rectangle<float> (mx - 8.0f, bottom + 2.0f, 22.0f, 11.0f), juce::Justification::centred, false);
    }

    // Readouts.
    const int X = juce::roundToInt (E.getX()), Y = juce::roundToInt (E.getY());
    const int W = juce::roundToInt (E.getWidth()), H = juce::roundToInt (E.getHeight());
    if (compact)
    {
        g.setFont (monoFont (10.0f));
        g.setColour (accent);
        g.drawText (seconds (d, 2), juce::Rectangle<int> (X + 4, Y, std::max (0, W - 4), std::min (H, 12)), juce::Justification::centredLeft, false);
        return;
    }
    g.setFont (monoFont (11.0f));
    const int h = std::min (H, 16);
    int free = std::max (0, W - 6);
    int x = X + 6;
    const auto field = [&] (const juce::String& text, juce::Colour colour, int widest)
    {
        // Each field takes its width from what is left, so a narrow display shortens the later
        // readouts instead of drawing past the area. With 244 px free the four fields get 120,
        // 110, 14 and 0.
        const int w = std::min (free, widest);
        g.setColour (colour);
        g.drawText (text, juce::Rectangle<int> (x, Y, w, h), juce::Justification::centredLeft, false);
        x += w;
        free -= w;
    };
    field ("RT60 " + seconds (d, d < 10.0f ? 2 : 1), accent, 120);
    field ("LOW " + seconds (low, 2), violet.withAlpha ((juce::uint8) 217), 110);
    field ("HIGH " + seconds (high, 2), Palette::text.withAlpha ((juce::uint8) 153), 110);
    field ("PRE " + juce::String (juce::roundToInt (s.predelayMs)) + " ms", Palette::textDim, 110);
}

juce::Path NivaleDisplay::envelopePath (float decaySeconds, bool closed) const
{
    const EnvelopeAxes ax { envelopeArea, scale.span };
    const float o = scale.onset, T = scale.span;
    juce::Path path;
    // Starts on the baseline at the onset, so even the open curve shows the vertical rise from
    // silence.
    path.startNewSubPath (ax.x (o), envelopeArea.getBottom());
    for (int i = 0; i <= 90; ++i)
    {
        const float t = o + (T - o) * (float) i / 90.0f;
        // Exponential approach to full level. The lower bound of 0.0001, or -80 dB, is needed
        // because the first point has t equal to the onset and would take the logarithm of zero.
        const float rise = std::max (1.0f - std::exp (-(t - o) / std::max (scale.buildUp, 0.002f)), 0.0001f);
        // Falls 60 dB per decay time, counted from the end of the build-up: with a decay of 2 s,
        // one second later the curve is 30 dB down. When frozen there is no fall and the tail runs
        // level to the right edge.
        const float fall = scale.frozen ? 0.0f : std::max (0.0f, t - o - scale.buildUp) * 60.0f / std::max (decaySeconds, 0.05f);
        path.lineTo (ax.x (t), ax.y (20.0f * std::log10 (rise) + scale.tailDb - fall));
    }
    if (closed)
    {
        // Only the filled form runs down to the bottom right corner; closing it then follows the
        // baseline back to the onset.
        path.lineTo (envelopeArea.getRight(), envelopeArea.getBottom());
        path.closeSubPath();
    }
    return path;
}

void NivaleDisplay::paintOverChildren (juce::Graphics& g)
{
    if (! compact)
    {
        const auto& F = frequencyArea;
        const float bottom = F.getBottom(), right = F.getRight();
        // Rebuilt because the settings in paint() are local to that call.
        const auto s = reverb.makeSettings (reverb.lastBpm.load (std::memory_order_relaxed));
        const double fs = *sampleRate;
        const auto X = [&F] (float hz) { return spaceui::frequencyToX (hz, F.getX(), F.getWidth(), 20.0f, 20000.0f); };

        spaceui::paintFrequencyGrid (g, F);

        // The regions the output filters cut.
        g.setColour (Palette::background.withAlpha ((juce::uint8) 140));
        // Veiled with the background colour, so the spectrum still shows faintly where the low and
        // high cuts act.
        g.fillRect (F.getX(), F.getY(), X (s.lowCutHz) - F.getX(), F.getHeight());
        g.fillRect (X (s.highCutHz), F.getY(), right - X (s.highCutHz), F.getHeight());

        // The decay time at the top edge, at least 1 s. The factor of 1.4 keeps the scale steady
        // while the bass multiplier is below it. With a decay of 2 s and a multiplier of 1 the top
        // is 3.22 s and the nominal decay sits at 62% of the height.
        const float top = std::max (1.0f, std::max (s.bassMultiplier, 1.4f) * s.decaySeconds * 1.15f);
        juce::Path curve;
        for (float px = F.getX(); px <= right; px += 2.0f)
        {
            // The inverse of X above: halfway across is 20 * sqrt(1000), about 632 Hz. The minimum
            // width of 1 avoids dividing by zero in an empty area.
            const float f = 20.0f * std::pow (1000.0f, (px - F.getX()) / std::max (F.getWidth(), 1.0f));
            float t = s.decayRatioAt (f, fs) * s.decaySeconds;
            // Beyond a cut the drawn time shrinks with distance: an octave past it, 0.5 to the
            // power 0.8 leaves about 57%. At the cut itself the factor is 1, so the curve has no
            // step.
            if (f < s.lowCutHz)
                t *= std::pow (f / s.lowCutHz, 0.8f);
            if (f > s.highCutHz)
                t *= std::pow (s.highCutHz / f, 0.8f);
            const juce::Point<float> point (px, bottom - juce::jlimit (0.0f, 1.0f, t / top) * F.getHeight());
            // The exact float comparison holds because px was initialised from this same value; it
            // marks the first point.
            if (px == F.getX())
                curve.startNewSubPath (point);
            else
                curve.lineTo (point);
        }
        if (! curve.isEmpty())
        {
            // A copy, because the glow below needs the curve open while the fill needs it closed
            // along the baseline.
            auto fill = curve;
            fill.lineTo (right, bottom);
            fill.lineTo (F.getX(), bottom);
            fill.closeSubPath();
            spaceui::fillUnderCurve (g, fill, accent, F, 0.18f);
            spaceui::strokeGlow (g, curve, accent, F, 2.0f);
        }

        g.setFont (monoFont (9.0f));
        g.setColour (Palette::textDim.withAlpha ((juce::uint8) 178));
        g.drawText (seconds (top, 1), juce::Rectangle<float> (F.getX() + 2.0f, F.getY(), 50.0f, 11.0f), juce::Justification::centredLeft, false);

        g.setColour (violet.withAlpha ((juce::uint8) 128));
        g.fillRect ((float) (int) X (s.bassCrossoverHz), bottom - 8.0f, 1.0f, 8.0f);
    }
    paintFrozenBadge (g);
}

void NivaleDisplay::paintFrozenBadge (juce::Graphics& g)
{
    if (! isFrozen())
        return;
    // Sits in the envelope's top right corner and shrinks with the area. It is drawn in both forms
    // and after the children, so nothing of the display covers it.
    const auto e = envelopeArea.toNearestInt();
    const int w = std::min (e.getWidth(), 70);
    const juce::Rectangle<float> badge ((float) (e.getRight() - w), (float) e.getY(), (float) w, (float) std::min (e.getHeight(), 18));
    g.setColour (accent.withAlpha ((juce::uint8) 46));
    g.fillRoundedRectangle (badge, 5.0f);
    g.setColour (accent);
    g.drawRoundedRectangle (badge, 5.0f, 1.0f);
    g.setFont (juce::Font (juce::Font::getDefaultSansSerifFontName(), 10.0f, juce::Font::bold));
    g.drawText ("FROZEN", badge, juce::Justification::centred, false);
}

//==================================================================================================
NivalePanel::NivalePanel (Reverb& r, const ModuleUIContext& context) : reverb (r), compact (context.compact)
{
    const juce::Colour accent = context.accent;
    // Dereferenced without a test; Reverb::createPanel() builds this panel only when the state
    // exists.
    auto& state = *context.state;
    // Holds the address of the local accent, so the factory must not be kept beyond the
    // constructor.
    const spaceui::KnobFactory knobs { &state, &reverb, &accent, this, compact };
    const auto id = [this] (const char* shortId) { return reverb.paramId (shortId); };

    display = std::make_unique<NivaleDisplay> (reverb, context, compact);
    addAndMakeVisible (*display);

    predelayKnob = knobs.makeMain ("predelay", "Predelay");
    decayKnob = knobs.makeMain ("decay", "Decay");
    sizeKnob = knobs.makeMain ("size", "Size");
    mixKnob = knobs.makeMain ("mix", "Mix");

    // The controls of the other form stay null, so code that touches them has to branch on compact
    // first.
    if (compact)
    {
        algoCombo = std::make_unique<spaceui::ParamCombo> (state, id ("algo"));
        addAndMakeVisible (*algoCombo);
    }
    else
    {
        algoBar = std::make_unique<ChoiceBar> (state, id ("algo"), juce::String(), accent);
        addAndMakeVisible (*algoBar);
        diffusionKnob = knobs.make ("diffusion", "Diffusion");
        earlyLateKnob = knobs.make ("balance", "Early/Late");
        dampingKnob = knobs.make ("damping", "Damping");
        bassDecayKnob = knobs.make ("bassmult", "Bass Decay");
        bassXoverKnob = knobs.make ("bassx", "Bass Xover");
        widthKnob = knobs.make ("width", "Width");
        modDepthKnob = knobs.make ("moddepth", "Mod Depth");
        modRateKnob = knobs.make ("modrate", "Mod Rate");
        lowCutKnob = knobs.make ("lowcut", "Low Cut");
        highCutKnob = knobs.make ("highcut", "High Cut");
        duckKnob = knobs.make ("duck", "Ducking");
        shimmerKnob = knobs.make ("shimmer", "Shimmer");
        shimmerPitchBar = std::make_unique<ChoiceBar> (state, id ("shimint"), juce::String(), accent);
        addAndMakeVisible (*shimmerPitchBar);
        syncToggle = std::make_unique<Toggle> (state, id ("presync"), "Sync", accent);
        addAndMakeVisible (*syncToggle);
        preDivCombo = std::make_unique<spaceui::ParamCombo> (state, id ("prediv"));
        addAndMakeVisible (*preDivCombo);
        eraCombo = std::make_unique<spaceui::ParamCombo> (state, id ("era"));
        addAndMakeVisible (*eraCombo);
    }

    freezeToggle = std::make_unique<Toggle> (state, id ("freeze"), "Freeze", accent);
    addAndMakeVisible (*freezeToggle);

    // Created after the controls because its callback uses them. Visibility is updated before the
    // layout, since the rows divide their width among the visible knobs.
    watcher = std::make_unique<spaceui::ParamWatcher> (state, juce::StringArray { id ("algo"), id ("presync") }, [this]
    {
        update();
        resized();
        repaint();
    });
    update();
}

NivalePanel::~NivalePanel() = default;

void NivalePanel::update()
{
    // The compact form has neither sync nor shimmer controls; their pointers are null here.
    if (compact)
        return;
    const bool synced = isOn (reverb.predelaySync);
    // The knob and the note selector occupy the same spot, so exactly one of them is shown.
    predelayKnob->setVisible (! synced);
    preDivCombo->setVisible (synced);

    const bool shimmering = algorithmOf (reverb) == 5;
    // Dimmed and disabled but not hidden: hiding it would make layRow() widen the other knobs of
    // its row.
    shimmerKnob->setAlpha (shimmering ? 1.0f : 0.35f);
    shimmerKnob->setEnabled (shimmering);
    shimmerPitchBar->setVisible (shimmering);
}

void NivalePanel::resized()
{
    // The knobs of a row that are visible, each an equal share of its width.
    const auto layRow = [] (juce::Rectangle<int> row, std::initializer_list<Knob*> knobs, int shareOf, int trim)
    {
        int visible = 0;
        for (auto* k : knobs)
            visible += k->isVisible() ? 1 : 0;
        // Keeps the division below from dividing by zero.
        if (visible == 0)
            return;
        // Whole pixels only: 490 px over six knobs gives 81 each and leaves 4 px unused at the
        // right end.
        const int share = shareOf / visible;
        for (auto* k : knobs)
            if (k->isVisible())
                k->setBounds (row.removeFromLeft (std::min (row.getWidth(), share)).reduced (0, trim));
    };

    if (compact)
    {
        auto area = getLocalBounds().reduced (4, 2);
        auto top = area.removeFromTop (24);
        freezeToggle->setBounds (top.removeFromRight (78));
        top.removeFromRight (6);
        algoCombo->setBounds (top);
        area.removeFromTop (4);
        display->setBounds (area.removeFromTop (54));
        area.removeFromTop (2);
        // At 300 x 230, 142 px of height remain here and each of the four knobs is 73 px wide.
        layRow (area, { decayKnob.get(), sizeKnob.get(), predelayKnob.get(), mixKnob.get() }, area.getWidth(), 0);
        return;
    }

    auto area = getLocalBounds().reduced (6, 4);
    auto top = area.removeFromTop (32);
    freezeToggle->setBounds (top.removeFromRight (110).reduced (0, 2));
    top.removeFromRight (12);
    eraCombo->setBounds (top.removeFromRight (124).reduced (0, 2));
    top.removeFromRight (8);
    algoBar->setBounds (top.removeFromLeft (470));
    top.removeFromLeft (16);
    auto block = top.removeFromLeft (std::min (190, top.getWidth()));
    block.removeFromLeft (44);  // the caption "Pitch"
    shimmerPitchBar->setBounds (block.reduced (0, 2));

    area.removeFromTop (8);
    display->setBounds (area.removeFromTop (196));
    area.removeFromTop (10);
    const int H = area.getHeight();

    auto left = area.removeFromLeft (440);
    const int c = left.getWidth() / 4;
    // The 34 px kept back hold the sync toggle under the knob: a gap of 6 plus 26 of height. At
    // full size H is 234, so the knobs are 144 px high and start 28 px down.
    const int v = std::min (c + 34, H - 34);
    const int knobTop = area.getY() + (std::max (0, H - 34) - v) / 2;
    Knob* main[] { predelayKnob.get(), decayKnob.get(), sizeKnob.get(), mixKnob.get() };
    for (int i = 0; i < 4; ++i)
        main[i]->setBounds (juce::Rectangle<int> (left.getX() + i * c, knobTop, c, std::max (0, v)).reduced (4, 0));
    // The predelay knob gets its bounds even while hidden, because the note selector and the
    // toggle are placed from them.
    const auto knob = predelayKnob->getBounds();
    preDivCombo->setBounds (knob.withSizeKeepingCentre (std::max (0, knob.getWidth() - 12), 28));
    const int syncWidth = std::min (knob.getWidth() - 16, 90);
    syncToggle->setBounds (knob.getCentreX() - syncWidth / 2, knob.getBottom() + 6, std::max (0, syncWidth), 26);

    area.removeFromLeft (14);
    const int a = area.getWidth();
    auto row1 = area.removeFromTop (H / 2);
    layRow (row1, { diffusionKnob.get(), earlyLateKnob.get(), dampingKnob.get(), bassDecayKnob.get(), bassXoverKnob.get(), widthKnob.get() }, a, 2);
    layRow (area, { modDepthKnob.get(), modRateKnob.get(), lowCutKnob.get(), highCutKnob.get(), duckKnob.get(), shimmerKnob.get() }, a, 2);
}

void NivalePanel::paint (juce::Graphics& g)
{
    if (compact)
        return;
    if (algorithmOf (reverb) == 5)
    {
        const auto bar = shimmerPitchBar->getBounds();
        spaceui::drawLabel (g, "Pitch", { bar.getX() - 44, bar.getY(), 40, bar.getHeight() }, Palette::textDim,
                              juce::Justification::centredRight, 10.0f);
    }
    g.setColour (Palette::outline.withAlpha ((juce::uint8) 153));
    const int top = display->getBottom() + 18, end = getHeight() - 10;
    // 453 is the middle of the 14 px gap between the main knobs, which end at 446, and the two
    // rows, which start at 460. It has to follow the widths in resized().
    if (end > top)
        g.fillRect (453, top, 1, end - top);
    // Replaces the caption of the hidden knob, 4 px below the 28 px high selector.
    if (isOn (reverb.predelaySync))
    {
        g.setColour (Palette::textDim);
        g.setFont (juce::Font (juce::Font::getDefaultSansSerifFontName(), 11.5f, juce::Font::plain));
        const auto combo = preDivCombo->getBounds();
        g.drawText ("Predelay", juce::Rectangle<int> (combo.getX(), combo.getY() + 32, combo.getWidth(), 16), juce::Justification::centred, false);
    }
}
} // namespace zt::ui

//==================================================================================================
namespace zt
{
std::unique_ptr<juce::Component> Reverb::createPanel (ModuleUIContext& context)
{
    // The custom panel needs the parameter state; without one the base class supplies the panel.
    if (context.state == nullptr)
        return Module::createPanel (context);
    return std::make_unique<ui::NivalePanel> (*this, context);
}

PanelSize Reverb::getPanelSize (bool compact) const
{
    return compact ? PanelSize { 300, 230 } : PanelSize { 956, 488 };
}
} // namespace zt
