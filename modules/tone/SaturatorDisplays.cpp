/*
 * Draws the saturator panel's controls and turns mouse input on them into edits. The transfer view
 * and the band strip are polled: a timer repaints them, and each paint reads parameters, meters
 * and the selected band straight from the Saturator. Edits to a style or a crossover go through
 * parameters inside change gestures, while the solo mask and the selected band are written
 * directly on the module. Smoothing of the glow, the live dot and the analysis level happens
 * inside the paint code, so it advances per repaint and not by elapsed time. In the strip, edge()
 * supplies the band positions for both drawing and hit tests, which keeps the two in step.
 */
#include "modules/tone/SaturatorDisplays.h"

#include "core/FrequencyText.h"
#include "core/ZTProcessor.h"
#include "modules/tone/SaturationStyles.h"
#include "ui/Palette.h"
#include "ui/ZTLookAndFeel.h"
#include <cmath>

namespace zt::toneui
{
using ui::Palette;

namespace
{
constexpr double pi = 3.14159265358979323846;
const juce::Colour cardTop { 0xff101216u }, cardBottom { 0xff050608u };

juce::Font boldFont (float height) { return juce::Font (height, juce::Font::bold); }

// Rounds the choice's float value to an index, so 1.6 picks entry 2. An index outside the list
// gives an empty string instead of a bad lookup.
juce::String styleName (float value)
{
    const auto names = saturationStyleNames();
    const int i = (int) std::lround (value);
    return i >= 0 && i < names.size() ? names[i] : juce::String();
}

int roundedStyle (const FloatParam& p) { return (int) std::lround (p.get()); }
} // namespace

// Returns a reference to a single static, so assigning through it recolours everything that asks
// for the accent afterwards. SatStyleGrid is the exception: it keeps the colour passed to its
// constructor.
juce::Colour& satAccent()
{
    static juce::Colour accent { 0xffe040fbu };
    return accent;
}

juce::Colour satBandColour (int band)
{
    // C++ keeps the sign of the dividend in a remainder, hence the second step: band -1 gives -1,
    // then 3, and lands on the last case instead of missing the cycle.
    switch (((band % 4) + 4) % 4)
    {
        case 0: return satAccent();
        case 1: return ui::accentVariant (satAccent());
        case 2: return juce::Colour (0xff3fd0ffu);
        default: return juce::Colour (0xff2fd3b5u);
    }
}

void paintSatCard (juce::Graphics& g, juce::Rectangle<float> r)
{
    // The shadow is 1 px wider than the card on each side and reaches 3 px below it. It has to be
    // painted before the body, which covers its middle.
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 46));
    g.fillRoundedRectangle (r.getX() - 1.0f, r.getY() + 1.0f, r.getWidth() + 2.0f, r.getHeight() + 2.0f, 8.0f);
    g.setGradientFill (juce::ColourGradient (cardTop, 0.0f, r.getY(), cardBottom, 0.0f, r.getBottom(), false));
    g.fillRoundedRectangle (r, 7.0f);
    g.setColour (juce::Colours::black);
    g.drawRoundedRectangle (r, 7.0f, 2.0f);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 13));
    // The black outline is centred on the card's edge and covers 1 px inside it, so the highlight
    // is inset by 2 px to stay visible.
    g.drawRoundedRectangle (r.reduced (2.0f), 6.0f, 1.0f);
}

//==================================================================================================
SatStyleGrid::SatStyleGrid (juce::AudioProcessorValueTreeState& state, const juce::String& paramId, juce::Colour c, int cols)
    : colour (c), columns (std::max (1, cols))
{
    // An unknown id leaves the attachment null. The grid then still draws, with cell 0 lit, and
    // mouseDown ignores clicks.
    if (auto* parameter = state.getParameter (paramId))
    {
        attachment = std::make_unique<juce::ParameterAttachment> (
            *parameter,
            [this] (float v)
            {
                selected = (int) std::lround (v);
                repaint();
            },
            nullptr);
        // Runs the callback once with the current value. Without it the grid would show style 0
        // until the parameter next changed.
        attachment->sendInitialUpdate();
    }
}

// The callback captures this, so the attachment is dropped before the rest of the object goes
// away.
SatStyleGrid::~SatStyleGrid() { attachment.reset(); }

// Splits the component evenly and trims 3 px from each side of a cell. The row count is 8 /
// columns rounded up: 4 columns give 2 rows, 3 give 3. In a 400 by 80 grid with 4 columns, cell 5
// is column 1, row 1, and its rectangle starts at (103, 43) and measures 94 by 34. The 8 is
// written into the formula, so it must agree with numSaturationStyles.
juce::Rectangle<float> SatStyleGrid::cellBounds (int i) const
{
    const int rows = (columns + 7) / columns;
    const float cw = (float) getWidth() / (float) columns, chh = (float) getHeight() / (float) rows;
    const int column = i % columns, row = i / columns;
    return { (float) column * cw + 3.0f, (float) row * chh + 3.0f, std::max (0.0f, cw - 6.0f), std::max (0.0f, chh - 6.0f) };
}

void SatStyleGrid::paint (juce::Graphics& g)
{
    const auto names = saturationStyleNames();
    g.setFont (boldFont (11.5f));
    for (int i = 0; i < numSaturationStyles; ++i)
    {
        const auto r = cellBounds (i);
        const bool on = i == selected;
        g.setColour (on ? colour : Palette::surface);
        g.fillRoundedRectangle (r, 6.0f);
        g.setColour (on ? colour.brighter (0.3f) : juce::Colours::black.withAlpha ((juce::uint8) 153));
        g.drawRoundedRectangle (r, 6.0f, 1.0f);
        g.setColour (on ? Palette::text : Palette::text.withAlpha ((juce::uint8) 191));
        g.drawFittedText (names[i], juce::roundToInt (r.getX()) + 4, juce::roundToInt (r.getY()),
                          std::max (0, juce::roundToInt (r.getWidth()) - 8), std::max (0, juce::roundToInt (r.getHeight())),
                          juce::Justification::centred, 1, 0.7f);
    }
}

void SatStyleGrid::mouseDown (const juce::MouseEvent& e)
{
    if (attachment == nullptr)
        return;
    for (int i = 0; i < numSaturationStyles; ++i)
    {
        const auto r = cellBounds (i);
        // Right and bottom edges are exclusive, and a click in the 6 px gap between cells changes
        // nothing.
        if (e.position.x >= r.getX() && e.position.x < r.getRight() && e.position.y >= r.getY() && e.position.y < r.getBottom())
        {
            // Takes the plain style index, not a normalised value, and wraps the change in its own
            // gesture. The selection is not set here: the attachment's callback does that, so
            // clicks and host changes share one path.
            attachment->setValueAsCompleteGesture ((float) i);
            return;
        }
    }
}

//==================================================================================================
SatTransferView::SatTransferView (Saturator& module, bool compactForm) : saturator (&module), compact (compactForm)
{
    // About 30 repaints a second. The decay and smoothing factors in paint are per repaint, so
    // changing this interval changes their speed too.
    startTimer (33);
}

SatTransferView::~SatTransferView() { stopTimer(); }

int SatTransferView::band() const noexcept
{
    // Clamps to the bands the module has, not to the active ones. The result is a valid index for
    // band[] and bandDriveDb[] even when nothing is selected (-1 becomes 0).
    return saturator->selectedBand < 0 ? 0 : std::min (saturator->maxBands - 1, saturator->selectedBand);
}

juce::String SatTransferView::thdText (float percent)
{
    // The number of decimals is chosen before rounding, so 0.999 prints as 1.00.
    return "THD " + juce::String (percent, percent < 1.0f ? 2 : 1) + " %";
}

// Measures the shaper's distortion by feeding it one sine cycle of 256 samples and correlating the
// output with harmonics 1 to 9. Because the window holds exactly one period, each harmonic falls
// on its own bin and no window function is needed. The results stay in harmonicDb and thdPercent
// until paint finds them stale.
void SatTransferView::analyse (int style, float gain, float amplitude)
{
    // These are the keys paint compares against. Their initial value of -1 matches no real gain or
    // amplitude, which forces an analysis on the first full-size paint.
    cachedStyle = style;
    cachedDriveGain = gain;
    cachedAmplitude = amplitude;

    float y[256];
    double mean = 0.0;
    for (int i = 0; i < 256; ++i)
    {
        y[i] = styleShape (style, std::sin (2.0f * juce::MathConstants<float>::pi * (float) i / 256.0f) * amplitude * gain);
        mean += y[i];
    }
    // An asymmetric curve adds a constant offset. It is removed so that it cannot reach the
    // harmonic sums through rounding.
    mean /= 256.0;

    // Indexed by harmonic number, with slot 0 left at zero. The sums are not scaled by the sample
    // count, since only ratios to M[1] are used below.
    double M[10] {};
    for (int m = 1; m <= 9; ++m)
    {
        double re = 0.0, im = 0.0;
        for (int i = 0; i < 256; ++i)
        {
            const double phase = 2.0 * pi * m * i / 256.0;
            re += (y[i] - mean) * std::cos (phase);
            im -= (y[i] - mean) * std::sin (phase);
        }
        M[m] = std::sqrt (re * re + im * im);
    }
    // Keeps the divisions below finite when the shaper's output has no fundamental.
    const double F = std::max (M[1], 1.0e-12);
    double sum = 0.0;
    for (int k = 0; k < 8; ++k)
    {
        // Entry k holds harmonic k + 2 relative to the fundamental. A second harmonic at a tenth
        // of it reads -20 dB and, if alone, gives 10 % THD. The added 1.0e-12 avoids the log of
        // zero and bottoms out at -240 dB.
        harmonicDb[k] = (float) (20.0 * std::log10 (M[k + 2] / F + 1.0e-12));
        sum += M[k + 2] * M[k + 2];
    }
    thdPercent = (float) (100.0 * std::sqrt (sum) / F);
}

void SatTransferView::paint (juce::Graphics& g)
{
    const float W = (float) getWidth(), H = (float) getHeight();
    paintSatCard (g, { 0.0f, 0.0f, W, H });

    const float m = compact ? 6.0f : 12.0f;
    const float pw = std::max (0.0f, W - 2.0f * m), ph = std::max (0.0f, H - 2.0f * m);
    const int b = band();
    const auto& p = saturator->band[b];
    const int style = roundedStyle (p.style);
    // Decibels to linear gain: 20 dB of drive becomes 10.
    const float gain = std::pow (10.0f, p.drive.get() * 0.05f);
    const auto c = satBandColour (b);

    // The plot takes the full inner height in the compact form and 64 % of it otherwise, and is at
    // most 1.25 times as wide as high. A full view of 324 by 224 has an inner area of 300 by 200,
    // so the plot is 160 by 128 and starts at x = 82.
    const float ch = compact ? ph : 0.64f * ph;
    const float cw = std::min (1.25f * ch, pw);
    const float x0 = m + (pw - cw) / 2.0f, y0 = m;

    g.setColour (juce::Colours::white.withAlpha (0.07f));
    for (int i = 1; i <= 3; ++i)
    {
        // Truncating to a whole pixel keeps these 1 px lines sharp.
        if (ch > 0.0f)
            g.fillRect ((float) (int) (x0 + (float) i * cw / 4.0f), y0, 1.0f, ch);
        if (cw > 0.0f)
            g.fillRect (x0, (float) (int) (y0 + (float) i * ch / 4.0f), cw, 1.0f);
    }
    g.setColour (juce::Colours::white.withAlpha (0.14f));
    g.drawLine (x0, y0 + ch, x0 + cw, y0, 1.0f);

    // K is the curve's peak, found on the same 161 inputs the path uses, plus 5 % headroom. More
    // drive therefore changes the bend and not the height: a peak of 0.8 gives K = 0.84 and is
    // drawn at about 95 % of the half height. The 0.001 start prevents a division by zero for a
    // flat curve.
    float K = 0.001f;
    for (int j = 0; j <= 160; ++j)
        K = std::max (K, std::abs (styleShape (style, (2.0f * (float) j / 160.0f - 1.0f) * gain)));
    K *= 1.05f;
    // Maps an input u from -1 to 1, before drive, to a point on the curve. Screen y grows
    // downwards, hence the subtraction. The path and the live dot both use it, which keeps the dot
    // on the line.
    auto pointAt = [&] (float u) {
        return juce::Point<float> (x0 + (u + 1.0f) * cw / 2.0f,
                                   y0 + ch / 2.0f - ch * juce::jlimit (-1.0f, 1.0f, styleShape (style, u * gain) / K) / 2.0f);
    };
    juce::Path curve;
    for (int k = 0; k <= 160; ++k)
    {
        const auto pt = pointAt (2.0f * (float) k / 160.0f - 1.0f);
        if (k == 0)
            curve.startNewSubPath (pt);
        else
            curve.lineTo (pt);
    }
    const auto variant = ui::accentVariant (c);
    const juce::PathStrokeType::JointStyle joint = juce::PathStrokeType::curved;
    const juce::PathStrokeType::EndCapStyle cap = juce::PathStrokeType::rounded;
    // The same path is stroked three times from wide to narrow, as glow, body and white core. The
    // order matters because each stroke covers the middle of the one before.
    g.setGradientFill (juce::ColourGradient (c.withAlpha ((juce::uint8) 115), x0, y0 + ch, variant.withAlpha ((juce::uint8) 115),
                                             x0 + cw, y0, false));
    g.strokePath (curve, juce::PathStrokeType (8.0f, joint, cap));
    g.setGradientFill (juce::ColourGradient (c.brighter (0.3f), x0, y0 + ch, variant.brighter (0.3f), x0 + cw, y0, false));
    g.strokePath (curve, juce::PathStrokeType (2.6f, joint, cap));
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 217));
    g.strokePath (curve, juce::PathStrokeType (1.0f, joint, cap));

    // Turns the meter's decibels into a linear level and divides the drive out, because pointAt
    // applies the gain again. With 12 dB of drive and a reading of -6 dB this is 0.501 / 3.98,
    // about 0.126.
    const float v = juce::jlimit (0.0f, 1.0f, std::pow (10.0f, saturator->bandDriveDb[b].load (std::memory_order_relaxed) * 0.05f) / gain);
    // Rises at once and falls by 8 % per repaint, so after a full-scale peak the dot takes about
    // 70 repaints to fade below the drawing threshold.
    heldLevel = v >= heldLevel ? v : heldLevel * 0.92f; // a steady level holds still
    if (heldLevel > 0.003f)
    {
        dot = pointAt (heldLevel);
        g.setColour (c.withAlpha ((juce::uint8) 89));
        g.fillEllipse (dot.x - 7.0f, dot.y - 7.0f, 14.0f, 14.0f);
        g.setColour (Palette::text);
        g.fillEllipse (dot.x - 3.0f, dot.y - 3.0f, 6.0f, 6.0f);
    }

    g.setColour (Palette::textDim.withAlpha ((juce::uint8) 204));
    g.setFont (boldFont (compact ? 9.0f : 10.0f));
    g.drawText ("TRANSFER", juce::roundToInt (x0 + 4.0f), juce::roundToInt (y0 + 4.0f), juce::roundToInt (std::max (0.0f, cw - 8.0f)),
                juce::roundToInt (std::max (0.0f, ch - 8.0f)), juce::Justification::topLeft, true);

    if (! compact)
    {
        const float top = m + ch;
        const float r = ph - ch;
        const float skip = std::min (r, 10.0f);
        // At or below 0.01 (-40 dB) the analysis aims for -12 dB, so the bars still describe the
        // style when no signal is playing.
        const float L = heldLevel > 0.01f ? juce::jlimit (-40.0f, 0.0f, 20.0f * std::log10 (heldLevel)) : -12.0f;
        // Moves a quarter of the way per repaint: from -12 towards 0 the next values are -9 and
        // -6.75.
        analysisLevelDb += (L - analysisLevelDb) * 0.25f;
        const float A = std::pow (10.0f, analysisLevelDb * 0.05f);
        // The 2 % amplitude tolerance is about 0.17 dB. Without it the gliding level would trigger
        // the 256-sample analysis on nearly every repaint. It must run before paintHarmonics,
        // which reads its results.
        if (style != cachedStyle || std::abs (gain - cachedDriveGain) >= 1.0e-4f || std::abs (A - cachedAmplitude) >= 0.02f * A)
            analyse (style, gain, A);
        paintHarmonics (g, { m, top + skip, pw, r - skip }, m, pw);
    }
}

void SatTransferView::paintHarmonics (juce::Graphics& g, juce::Rectangle<float> section, float m, float pw)
{
    const float rowHeight = std::min (section.getHeight(), 14.0f);
    const juce::Rectangle<int> row (juce::roundToInt (m), juce::roundToInt (section.getY()), juce::roundToInt (pw), juce::roundToInt (rowHeight));
    g.setColour (Palette::textDim.withAlpha ((juce::uint8) 204));
    g.setFont (boldFont (10.0f));
    g.drawText ("HARMONICS  @ " + formatFixed (analysisLevelDb, 1) + " dBFS", row, juce::Justification::centredLeft, true);
    g.setColour (Palette::text.withAlpha ((juce::uint8) 204));
    g.setFont (ui::monoFont (10.0f));
    g.drawText (thdText (thdPercent), row, juce::Justification::centredRight, true);

    // Stacks the header row, a gap, the bars and the labels from top to bottom. A section 62 px
    // high leaves q = 48, a = 40 and hb = 26, and the labels start 27 px below barTop. The max
    // calls turn a section that is too small into empty bars instead of negative heights.
    const float barTop = section.getY() + rowHeight + 4.0f;
    const float q = section.getHeight() - rowHeight;
    const float a = std::max (0.0f, q - 8.0f);
    const float hb = std::max (0.0f, a - 14.0f);
    const float baseline = barTop + hb;
    const float s = std::max (0.0f, pw - 4.0f) / 8.0f;
    // A bar fills 64 % of its slot, and the 0.18 offset used below centres it.
    const float bw = std::max (0.0f, 0.64f * s);
    const auto even = satAccent(), odd = ui::accentVariant (satAccent());
    for (int k = 0; k < 8; ++k)
    {
        const float x = m + 2.0f + (float) k * s + 0.18f * s;
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 13));
        g.fillRoundedRectangle (x, barTop, bw, hb, 2.0f);

        // Maps -90..0 dB to the bar height, so -45 dB fills half. A harmonic louder than the
        // fundamental stops at the top.
        const float v = juce::jlimit (0.0f, 1.0f, (harmonicDb[k] + 90.0f) / 90.0f) * hb;
        const auto colour = (k % 2 == 0) ? even : odd; // H2, H4, ... are even
        if (v > 0.0f)
        {
            g.setGradientFill (juce::ColourGradient (colour.brighter (0.25f), 0.0f, baseline - v, colour.withAlpha ((juce::uint8) 140), 0.0f,
                                                     baseline, false));
            g.fillRoundedRectangle (x, baseline - v, bw, v, 2.0f);
        }
        g.setColour (Palette::textDim);
        g.setFont (ui::monoFont (9.0f));
        g.drawText ("H" + juce::String (k + 2), juce::Rectangle<float> (x - 4.0f, barTop + a - 13.0f, bw + 8.0f, 12.0f),
                    juce::Justification::centred, false);
    }
}

//==================================================================================================
SatBandStrip::SatBandStrip (Saturator& module, const ModuleUIContext& ctx) : saturator (&module), context (ctx)
{
    // Without a processor the strip works as usual, only with no spectrum behind the bands.
    if (context.processor != nullptr)
    {
        spectrum = std::make_unique<ui::Spectrum> (context.processor->outputFifo, context.processor->sampleRate, Palette::meter, true);
        // The spectrum covers nearly the whole strip, so it must let the mouse through or no press
        // would reach the bands and handles.
        spectrum->setInterceptsMouseClicks (false, false);
        addAndMakeVisible (*spectrum);
    }
    startTimer (33);
}

SatBandStrip::~SatBandStrip()
{
    stopTimer();
    // Closes a gesture still open if the strip is destroyed in the middle of a drag.
    endDrag();
}

// Logarithmic position, where 1000 is the ratio of 20 kHz to 20 Hz. With a plot width of 600, 200
// Hz lies a third of the way along, at x = 204. The frequency must be above zero.
float SatBandStrip::xOf (double hz) const noexcept
{
    return 4.0f + plotWidth() * (float) (std::log (hz / 20.0) / std::log (1000.0));
}

// Inverse of xOf, so x = 204 in a 600 px plot gives back 200 Hz. Positions outside the plot give
// values beyond the axis, and the caller limits them.
double SatBandStrip::frequencyAt (float x) const noexcept
{
    const float pw = plotWidth();
    return pw > 0.0f ? 20.0 * std::pow (1000.0, (double) (x - 4.0f) / pw) : 20.0;
}

// With n active bands there are n + 1 edges, and band b spans edge b to edge b + 1. Crossover i -
// 1 therefore sits at edge i, and handle i at edge i + 1.
float SatBandStrip::edge (int i) const noexcept
{
    const int n = saturator->numActiveBands();
    if (i <= 0)
        return 4.0f;
    if (i >= n)
        return (float) getWidth() - 4.0f;
    // The floor of 1 Hz keeps the logarithm finite.
    return xOf (std::max (1.0f, crossoverValue (i - 1)));
}

// Looks at x only, so a handle can be grabbed at any height. Where two handles are both in reach,
// the lower one wins.
int SatBandStrip::handleAt (float x) const noexcept
{
    if (plotWidth() <= 0.0f)
        return -1;
    const int n = saturator->numActiveBands();
    for (int i = 0; i < n - 1; ++i)
        if (std::abs (edge (i + 1) - x) < 7.0f)
            return i;
    return -1;
}

// A point exactly on a crossover belongs to the band on its right. Points beyond either end fall
// to the first or last band.
int SatBandStrip::bandAt (float x) const noexcept
{
    const int n = saturator->numActiveBands();
    for (int b = 0; b < n - 1; ++b)
        if (edge (b + 1) > x)
            return b;
    return n - 1;
}

// The drawn badge grown by 3 px on each side. Its position repeats the formula in
// paintOverChildren, so change both together. In a band narrower than 30 px the badge is held 4 px
// from the left edge.
juce::Rectangle<float> SatBandStrip::badgeHitArea (int b) const noexcept
{
    const float hx = std::max (edge (b + 1) - 26.0f, edge (b) + 4.0f) - 3.0f;
    return { hx, 8.0f, 24.0f, 22.0f };
}

// Centred on the handle, but shifted near the ends so that the 64 px box keeps 4 px from the
// strip's border.
juce::Rectangle<float> SatBandStrip::valueBox (int i) const noexcept
{
    const float x = edge (i + 1);
    const float W = (float) getWidth();
    const float bx = (x < 36.0f ? 36.0f : std::min (W - 36.0f, x)) - 32.0f;
    return { bx, (float) getHeight() - 24.0f, 64.0f, 16.0f };
}

juce::String SatBandStrip::valueText (int i) const { return formatFrequency ((double) crossoverValue (i)); }

juce::String SatBandStrip::titleText (int b) const
{
    return juce::String (b + 1) + "  " + styleName (saturator->band[b].style.get());
}

juce::String SatBandStrip::statusText (int b) const
{
    const auto& p = saturator->band[b];
    if (p.byp.get() > 0.5f)
        return "BYPASS";
    return formatFixed (p.drive.get(), 1, true) + " dB";
}

void SatBandStrip::resized()
{
    // The same 4 px inset as plotWidth() and xOf(), so the spectrum covers the span the crossovers
    // are placed on.
    if (spectrum != nullptr)
        spectrum->setBounds (4, 4, std::max (0, getWidth() - 8), std::max (0, getHeight() - 8));
}

// Only the card goes here, because the spectrum child is drawn next. Everything that must lie
// above it is in paintOverChildren.
void SatBandStrip::paint (juce::Graphics& g) { paintSatCard (g, getLocalBounds().toFloat()); }

void SatBandStrip::paintOverChildren (juce::Graphics& g)
{
    const int n = saturator->numActiveBands();
    const float W = (float) getWidth(), H = (float) getHeight();
    const float pw = plotWidth(), ph = (float) std::max (0, getHeight() - 8);
    const int selected = saturator->selectedBand;
    const int solo = saturator->soloMask.load (std::memory_order_relaxed);

    for (int b = 0; b < n; ++b)
    {
        const float L = edge (b), R = edge (b + 1), w = R - L;
        const auto c = satBandColour (b);
        const bool isSelected = b == selected;

        // A reading of 6 dB gives the full glow. The value then closes 30 % of the gap per
        // repaint: 0, 0.3, 0.51. bandGlow has four entries, so no more than four bands may be
        // active.
        const float target = juce::jlimit (0.0f, 1.0f, saturator->bandSaturationDb[b].load (std::memory_order_relaxed) / 6.0f);
        bandGlow[b] += 0.3f * (target - bandGlow[b]);
        g.setColour (c.withAlpha (bandGlow[b] * 0.22f + (isSelected ? 0.16f : 0.06f)));
        g.fillRect (L, 4.0f, w, ph);
        if (isSelected)
        {
            const float bar = std::min (ph, 3.0f);
            g.setColour (c);
            g.fillRect (L, 4.0f + ph - bar, w, bar);
        }

        const int textX = juce::roundToInt (L + 8.0f), textW = juce::roundToInt (std::max (w - 16.0f, 10.0f));
        g.setColour (Palette::text.withAlpha ((juce::uint8) (isSelected ? 255 : 153)));
        g.setFont (boldFont (12.0f));
        g.drawFittedText (titleText (b), textX, 10, textW, 16, juce::Justification::centredLeft, 1, 0.6f);

        // A lone band gets no badge, and mouseDown applies the same condition before it accepts a
        // solo click.
        if (n >= 2)
        {
            const juce::Rectangle<float> badge (std::max (R - 26.0f, L + 4.0f), 11.0f, 18.0f, 16.0f);
            const bool soloed = (solo & (1 << b)) != 0;
            g.setColour (soloed ? c : Palette::background.withAlpha (0.7f));
            g.fillRoundedRectangle (badge, 4.0f);
            const auto ink = soloed ? Palette::background : Palette::text.withAlpha (0.6f);
            g.setColour (ink);
            g.drawRoundedRectangle (badge, 4.0f, 1.0f);
            g.setFont (boldFont (10.0f));
            g.drawText ("S", badge, juce::Justification::centred, false);
        }

        const bool bypassed = saturator->band[b].byp.get() > 0.5f;
        g.setColour (bypassed ? Palette::textDim : c.brighter (0.3f));
        g.setFont (ui::monoFont (10.5f));
        g.drawFittedText (statusText (b), textX, 26, textW, 18, juce::Justification::centredLeft, 1, 0.6f);
    }

    // A second pass, after all the bands, so that the fill of the next band cannot cover a handle
    // or its value box.
    for (int i = 0; i < n - 1; ++i)
    {
        const float x = edge (i + 1);
        const bool active = i == hoverHandle || i == dragHandle;
        g.setColour (Palette::text.withAlpha (active ? 0.95f : 0.55f));
        g.drawLine (x, 4.0f, x, H - 4.0f, active ? 2.0f : 1.2f);

        const auto box = valueBox (i);
        g.setColour (Palette::background.withAlpha ((juce::uint8) 217));
        g.fillRoundedRectangle (box, 8.0f);
        g.setColour (Palette::text.withAlpha ((juce::uint8) 217));
        g.setFont (ui::monoFont (10.0f));
        g.drawText (valueText (i), box, juce::Justification::centred, false);
    }

    if (n == 1)
    {
        g.setColour (Palette::textDim);
        g.setFont (juce::Font (11.0f));
        g.drawText (singleBandHint(), 14, 10, (int) std::max (0.0f, pw - 20.0f),
                    (int) std::max (0.0f, ph - 12.0f), juce::Justification::bottomRight, true);
    }
    juce::ignoreUnused (W);
}

juce::String SatBandStrip::singleBandHint() const
{
    // Offers only the band counts this module was built with.
    const int most = saturator->maxBands;
    // The wording follows the maximum: 1 offers no split, 2 reads "choose 2 bands" and 4 reads
    // "choose 2-4 bands".
    if (most < 2)
        return "Single band";
    return "Single band - choose " + (most == 2 ? juce::String ("2") : "2-" + juce::String (most))
           + " bands to split the spectrum";
}

void SatBandStrip::mouseMove (const juce::MouseEvent& e)
{
    const int h = handleAt (e.position.x);
    if (h != hoverHandle)
    {
        hoverHandle = h;
        repaint();
    }
    setMouseCursor (h >= 0 ? juce::MouseCursor::LeftRightResizeCursor : juce::MouseCursor::PointingHandCursor);
}

void SatBandStrip::mouseExit (const juce::MouseEvent&)
{
    // Clears only the hover state. A handle being dragged stays highlighted through dragHandle
    // when the pointer leaves the strip.
    hoverHandle = -1;
    repaint();
}

void SatBandStrip::mouseDown (const juce::MouseEvent& e)
{
    endDrag(); // a press never leaves an earlier gesture open
    const float x = e.position.x, y = e.position.y;
    // Handles are tested before badges. The two overlap slightly: a badge's click area ends 5 px
    // left of the crossover and a handle reaches almost 7 px, so the handle takes that sliver.
    dragHandle = handleAt (x);
    if (dragHandle >= 0)
    {
        // Parameter names count from 1 and handles from 0, so handle 0 drives "x1". If no
        // parameter is found, the press still counts as a handle press but moves nothing.
        if (context.state != nullptr)
            dragParameter = context.state->getParameter (saturator->paramId ("x" + juce::String (dragHandle + 1)));
        if (dragParameter != nullptr)
            dragParameter->beginChangeGesture();
        return;
    }

    const int n = saturator->numActiveBands();
    const int f = bandAt (x);
    const auto badge = badgeHitArea (f);
    if (n > 1 && x >= badge.getX() && x < badge.getRight() && y >= badge.getY() && y < badge.getBottom())
    {
        const int mask = saturator->soloMask.load();
        // Flips one bit, so several bands can be soloed together: mask 5 with band 1 clicked
        // becomes 7.
        saturator->soloMask.store (mask ^ (1 << f));
    }
    else
    {
        // Set before the callback, so a listener that reads selectedBand sees the new band. The
        // callback also runs when the selected band is clicked again.
        saturator->selectedBand = f;
        if (onBandSelected)
            onBandSelected();
    }
    repaint();
}

void SatBandStrip::mouseDrag (const juce::MouseEvent& e)
{
    if (dragHandle < 0 || dragParameter == nullptr)
        return;
    const int n = saturator->numActiveBands();
    if (dragHandle > n - 2 || plotWidth() <= 0.0f)
    {
        // The band count went down under the drag (or the strip has no width): the handle is gone.
        endDrag();
        return;
    }

    const double f = frequencyAt (e.position.x);
    // Neighbouring crossovers are kept a factor of 1.25 apart, and the outer limits are 30 Hz and
    // 16 kHz. With crossovers at 200 and 2000 Hz, handle 0 can move from 30 to 1600 Hz and handle
    // 1 from 250 to 16000 Hz.
    const double lower = dragHandle == 0 ? 30.0 : 1.25 * crossoverValue (dragHandle - 1);
    const double upper = dragHandle == n - 2 ? 16000.0 : crossoverValue (dragHandle + 1) / 1.25;
    const double value = f < lower ? lower : (f > upper ? upper : f);
    // The host expects a normalised value, hence the conversion. The handle is not moved here: the
    // next repaint reads its position back from the crossover parameter.
    dragParameter->setValueNotifyingHost (dragParameter->convertTo0to1 ((float) value));
}

void SatBandStrip::mouseUp (const juce::MouseEvent&) { endDrag(); }

void SatBandStrip::visibilityChanged()
{
    // A strip hidden during a drag may not receive the mouse release, so the gesture is closed
    // here.
    if (! isVisible())
        endDrag();
}

// Balances the beginChangeGesture in mouseDown. Clearing the pointer makes repeated calls
// harmless, so the press, release, hide and destructor paths can call it without checking for a
// drag.
void SatBandStrip::endDrag()
{
    if (dragParameter != nullptr)
        dragParameter->endChangeGesture();
    dragParameter = nullptr;
    dragHandle = -1;
}
} // namespace zt::toneui
