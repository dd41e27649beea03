/*
 * Turns the delay's settings and metered wet peaks into a picture. A timer drains the meter FIFOs
 * into two ring buffers and asks for a repaint; paint then reads tempo and parameters afresh, has
 * makeTimeline work out the echoes in seconds and dB, and stacks a cached grid, the live history
 * and a cached layer of bars and texts. The ring buffers and their write index are shared by
 * timerCallback and paint without a lock, which holds because both run on the message thread.
 */
#include "modules/space/DelayDisplay.h"
#include "core/FrequencyText.h"

#include "ui/PanelKit.h"
#include "ui/Palette.h"
#include "ui/ZTLookAndFeel.h"
#include <algorithm>
#include <cmath>

namespace zt::ui
{
namespace
{
// Amplitude to dB. The cut at 0.000001 is exactly -120 dB, so the curve has no jump there and
// silence gives a finite number instead of minus infinity.
float toDb (float v) noexcept
{
    return v > 0.000001f ? 20.0f * std::log10 (v) : -120.0f;
}

// An unbound parameter counts as off, so its value is not read.
bool switchOn (const FloatParam& p) noexcept
{
    return p.isBound() && p.get() > 0.5f;
}

// The plot inside the card: full layout with room for the texts around it, compact with a thin rim.
struct Plot
{
    float x, y, w, h;

    // The full layout leaves 24 px left, above and below and 16 px on the right (32 + 8 - 24).
    // Sizes stop at zero, because a component may be painted while smaller than its margins.
    Plot (int width, int height, bool compact)
        : x (compact ? 6.0f : 24.0f),
          y (compact ? 5.0f : 24.0f),
          w (compact ? (float) std::max (0, width - 12) : (float) std::max (0, std::max (0, width - 32) - 8)),
          h (compact ? (float) std::max (0, height - 10) : (float) std::max (0, height - 48))
    {
    }

    float right() const noexcept { return x + w; }
    float bottom() const noexcept { return y + h; }
    float centre() const noexcept { return y + h * 0.5f; }
    // Keeps 2 px free at the top and bottom. The result is negative for a plot under 4 px high, so
    // heights built from it need a lower bound of zero.
    float halfHeight() const noexcept { return h * 0.5f - 2.0f; }
    // Times beyond the span land on the right edge rather than outside the plot.
    float xOf (float t, float span) const noexcept { return x + w * std::clamp (t / span, 0.0f, 1.0f); }
};
} // namespace

StrivenDisplay::StrivenDisplay (Delay& d, const ModuleUIContext& context, bool compactLayout)
    : delay (d), accent (context.accent), compact (compactLayout),
      wetLeft ((size_t) historyLength, 0.0f), wetRight ((size_t) historyLength, 0.0f)
{
    setInterceptsMouseClicks (false, false);
    // At about 4 ms per meter value, a 33 ms tick finds roughly eight new values.
    startTimer (33);
}

StrivenDisplay::~StrivenDisplay()
{
    stopTimer();
}

//==============================================================================
StrivenDisplay::Timeline StrivenDisplay::makeTimeline (const DelaySettings& s)
{
    EchoTap taps[DelaySettings::numTaps];
    int numTaps = 0;
    float mainDb = 0.0f;
    // Pattern 7 takes its taps and main echo level from the user's settings; other patterns read a
    // fixed table row and leave the main echo at 0 dB.
    if (s.pattern == 7)
    {
        // A main echo of zero becomes -80 dB, which lies under floorDb and so yields no bar.
        mainDb = 20.0f * std::log10 (std::max (0.0001f, s.mainEcho));
        for (int i = 0; i < DelaySettings::numTaps; ++i)
        {
            if (s.tapLevel[i] <= 0.001f)
                continue;
            // Equal-power pan: -1..1 maps to 0..pi/2. The factor 1.4142 makes the centre neutral:
            // pan 0 gives cos(pi/4) * 1.4142 = 1, so both sides get the tap level, while a
            // hard-panned tap gains 3 dB on its side and drops below the floor on the other.
            const float angle = (s.tapPan[i] + 1.0f) * 0.25f * juce::MathConstants<float>::pi;
            const float g = s.tapLevel[i] * 1.4142f;
            taps[numTaps++] = { s.tapPosition[i], toDb (std::max (0.0001f, std::cos (angle)) * g),
                                toDb (std::max (0.0001f, std::sin (angle)) * g) };
        }
    }
    else
    {
        const auto& row = rhythmPatterns[std::clamp (s.pattern, 0, numRhythmPatterns - 1)];
        for (int i = 0; i < row.taps; ++i)
            taps[numTaps++] = { row.position[i], row.levelDb[i], row.levelDb[i] };
    }

    // The feel offset shifts both channels equally and may be negative, so the period is held at 1
    // ms or more before it becomes seconds.
    const float tL = std::max (1.0f, s.timeLeftMs + s.feelMs) * 0.001f;
    const float tR = std::max (1.0f, s.timeRightMs + s.feelMs) * 0.001f;
    // Loss per repeat in dB. Capping feedback at 1 keeps repeats from growing; zero feedback
    // becomes -80 dB, so the loop below ends after its first pass.
    const float fbDb = 20.0f * std::log10 (std::max (0.0001f, std::min (s.feedback, 1.0f)));

    Timeline timeline;
    auto& echoes = timeline.echoes;
    // Upper bound per repeat: two channels for each tap plus two main echoes. Ping-pong needs
    // about half of it.
    echoes.reserve ((size_t) (repeats * (2 * numTaps + 2)));
    float elapsed = 0.0f;
    for (int k = 0; k < repeats; ++k)
    {
        // Frozen repeats do not decay, so the loop runs through all 32. Otherwise feedback 0.5
        // loses 6.02 dB a pass: k = 8 is at -48.2 dB, k = 9 at -54.2 dB ends the loop.
        const float base = s.freeze ? 0.0f : fbDb * (float) k;
        if (base < floorDb)
            break;
        const float level = base + mainDb;
        if (! s.pingPong)
        {
            // Taps fall inside period k and the main echo closes it at k + 1. With a 0.375 s
            // period, a tap at position 0.5 in pass k = 1 sounds at 1.5 * 0.375 = 0.5625 s. Each
            // channel counts in its own period, so unequal times drift apart.
            for (int i = 0; i < numTaps; ++i)
            {
                const auto& tap = taps[i];
                if (base + tap.leftDb > floorDb)
                    echoes.push_back ({ ((float) k + tap.position) * tL, false, base + tap.leftDb });
                if (base + tap.rightDb > floorDb)
                    echoes.push_back ({ ((float) k + tap.position) * tR, true, base + tap.rightDb });
            }
            if (level > floorDb)
            {
                echoes.push_back ({ (float) (k + 1) * tL, false, level });
                echoes.push_back ({ (float) (k + 1) * tR, true, level });
            }
        }
        else
        {
            // Even passes sound left and odd ones right, each lasting its own side's time. Times
            // of 0.3 and 0.4 s put the main echoes at 0.3 left, 0.7 right and 1.0 left, so the
            // start must be accumulated instead of multiplied.
            const bool right = (k % 2) != 0;
            const float period = right ? tR : tL;
            for (int i = 0; i < numTaps; ++i)
            {
                const float tapLevel = base + (right ? taps[i].rightDb : taps[i].leftDb);
                if (tapLevel > floorDb)
                    echoes.push_back ({ elapsed + taps[i].position * period, right, tapLevel });
            }
            // Advance before adding the main echo, which sits at the end of the period, but after
            // the taps, which count from its start.
            elapsed += period;
            if (level > floorDb)
                echoes.push_back ({ elapsed, right, level });
        }
    }

    if (s.freeze)
    {
        // Without decay the last echo says nothing useful about the span, so it is three
        // left-right rounds: 500 ms on both sides gives 3 s.
        timeline.span = std::clamp (3.0f * (s.timeLeftMs + s.timeRightMs) * 0.001f, 0.25f, 8.0f);
    }
    else
    {
        float maxTime = 0.0f;
        for (const auto& e : echoes)
            maxTime = std::max (maxTime, e.time);
        // Shows at least four periods, or 6 % more than the last echo. With 0.375 s and feedback
        // 0.5 the last main echo is at 9 * 0.375 = 3.375 s, giving a span of 3.58 s.
        timeline.span = std::clamp (std::max (4.0f * std::max (tL, tR), 1.06f * maxTime), 0.25f, 8.0f);
    }
    return timeline;
}

juce::String StrivenDisplay::timeText (const DelaySettings& s, bool right) const
{
    const float value = right ? s.timeRightMs : s.timeLeftMs;
    juce::String text;
    if (switchOn (delay.sync))
    {
        // While linked, the right side names the left division, because that is the one its time
        // follows.
        const auto& division = (right && ! switchOn (delay.link)) ? delay.divRight : delay.divLeft;
        const int index = std::clamp ((int) std::lround (division.get()), 0, numNoteDivisions - 1);
        text << noteDivisions[index].name << "  ";
    }
    if (value >= 1000.0f)
        text << formatFixed (value / 1000.0f, 2) << " s";
    else
        text << juce::String (juce::roundToInt (value)) << " ms";
    return text;
}

juce::String StrivenDisplay::statusText (const DelaySettings& s)
{
    // Later parts are put in front, so the tests run in reverse reading order: style first in the
    // text, feedback last. Style 0 adds nothing.
    auto text = "FB " + juce::String (juce::roundToInt (s.feedback * 100.0f)) + " %";
    if (s.pingPong)
        text = "PING-PONG   " + text;
    if (s.freeze)
        text = "FROZEN   " + text;
    if (s.style > 0)
        text = juce::String (delayStyles[std::min (s.style, numDelayStyles - 1)].name).toUpperCase() + "   " + text;
    return text;
}

//==============================================================================
void StrivenDisplay::timerCallback()
{
    float input[256], left[256], right[256];
    for (;;)
    {
        // The input FIFO only sets the pace here; its values are not stored. Looping until it is
        // empty catches up after a stalled message thread.
        const int n = delay.meterFifos[0].pop (input, 256);
        if (n == 0)
            break;
        // Asks for n values, not 256, so the wet channels cannot run ahead if the audio thread
        // pushes between the pops. Missing values are stored as silence, which keeps both
        // histories the same length.
        const int nl = delay.meterFifos[1].pop (left, n);
        const int nr = delay.meterFifos[2].pop (right, n);
        for (int j = 0; j < n; ++j)
        {
            wetLeft[(size_t) writeIndex] = j < nl ? left[j] : 0.0f;
            wetRight[(size_t) writeIndex] = j < nr ? right[j] : 0.0f;
            writeIndex = (writeIndex + 1) % historyLength;
        }
    }
    repaint();
}

void StrivenDisplay::paint (juce::Graphics& g)
{
    const Plot plot (getWidth(), getHeight(), compact);
    const float cy = plot.centre(), hh = plot.halfHeight();
    const auto variant = accentVariant (accent);

    const double tempo = (double) delay.displayBpm.load (std::memory_order_relaxed);
    // Settings are rebuilt on every paint, so parameter changes show at the next timer tick
    // without a listener.
    const auto s = delay.makeSettings (tempo);
    const auto timeline = makeTimeline (s);
    const float span = timeline.span;
    // The clamp guards the division: a tempo of 0 is treated as 20 BPM, a beat of 3 s.
    const float beat = (float) (60.0 / std::clamp (tempo, 20.0, 400.0));

    // Card, beat grid (every fourth beat stronger) and centre line.
    spaceui::LayerCache::Key backKey;
    // The key must carry each changing value the drawing below uses, or an outdated picture would
    // stay on screen.
    backKey << (int) accent.getARGB() << span << beat;
    background.draw (g, getLocalBounds(), std::move (backKey), [&] (juce::Graphics& layer)
    {
        spaceui::paintCard (layer, getLocalBounds().toFloat(), accent, 8.0f);
        // No grid when a beat fills the span or 64 or more beats would crowd it. At 120 BPM and a
        // 3.58 s span, lines stand at 0.5 to 3.5 s, with the one at 2 s stronger.
        if (span / beat < 64.0f && span > beat)
            for (int i = 1; (float) i * beat < span || i == 1; ++i)
            {
                layer.setColour (Palette::outline.withAlpha (i % 4 == 0 ? 0.9f : 0.4f));
                if (plot.h > 0.0f)
                    layer.fillRect (juce::Rectangle<float> ((float) (int) plot.xOf ((float) i * beat, span), plot.y, 1.0f, plot.h));
            }
        layer.setColour (Palette::outline);
        if (plot.w > 0.0f)
            layer.fillRect (juce::Rectangle<float> (plot.x, (float) (int) cy, plot.w, 1.0f));
    });

    // Wet level history, oldest first: -60 dBFS on the line, -6 dBFS and louder at full height.
    juce::Path leftPath, rightPath;
    leftPath.preallocateSpace (3 * (historyLength + 3));
    rightPath.preallocateSpace (3 * (historyLength + 3));
    leftPath.startNewSubPath (plot.x, cy);
    rightPath.startNewSubPath (plot.x, cy);
    // One step fewer than values, so the newest value lands exactly on the right edge.
    const float step = plot.w / (float) (historyLength - 1);
    for (int i = 0; i < historyLength; ++i)
    {
        const auto index = (size_t) ((writeIndex + i) % historyLength);
        const float x = plot.x + (float) i * step;
        // Linear in dB over a 54 dB range: a peak of 0.1 is -20 dB, so (60 - 20) / 54 = 0.74 of
        // the half height.
        const float nl = std::clamp ((toDb (wetLeft[index]) + 60.0f) / 54.0f, 0.0f, 1.0f);
        const float nr = std::clamp ((toDb (wetRight[index]) + 60.0f) / 54.0f, 0.0f, 1.0f);
        leftPath.lineTo (x, cy - hh * nl);
        rightPath.lineTo (x, cy + hh * nr);
    }
    // Back to the centre line before closing, so the fill is bounded by that line and not by a
    // slope from the last value.
    leftPath.lineTo (plot.right(), cy);
    rightPath.lineTo (plot.right(), cy);
    leftPath.closeSubPath();
    rightPath.closeSubPath();
    g.setColour (accent.withAlpha (0.08f));
    g.fillPath (leftPath);
    g.setColour (variant.withAlpha (0.08f));
    g.fillPath (rightPath);

    // Time-zero marker, echo bars and texts.
    const auto leftText = timeText (s, false);
    // Compact draws no right text; leaving it empty also keeps it from changing the layer key.
    const auto rightText = compact ? juce::String() : timeText (s, true);
    const auto status = compact ? juce::String (s.freeze ? "FROZEN" : "") : statusText (s);
    const auto spanText = juce::String ((double) span, span < 2.0f ? 2 : 1) + " s";
    const auto tempoText = switchOn (delay.sync) ? juce::String (juce::roundToInt (tempo)) + " BPM" : juce::String();

    spaceui::LayerCache::Key frontKey;
    frontKey << (int) accent.getARGB() << span << leftText << rightText << status << spanText << tempoText;
    // Bars depend on the whole echo list, so each echo's time, side and level enters the key.
    for (const auto& echo : timeline.echoes)
        frontKey << echo.time << (echo.right ? 1 : 0) << echo.levelDb;
    foreground.draw (g, getLocalBounds(), std::move (frontKey), [&] (juce::Graphics& layer)
    {
        layer.setColour (Palette::text.withAlpha (0.8f));
        layer.fillRoundedRectangle (plot.x - 1.5f, cy - hh, 3.0f, std::max (0.0f, 2.0f * hh), 1.5f);

        for (const auto& echo : timeline.echoes)
        {
            const float x = plot.xOf (echo.time, span);
            // 0 dB or more fills the half height, -27 dB half of it. Echoes near the floor still
            // get a 2 px bar so they stay visible.
            const float height = std::max (2.0f, hh * std::clamp ((echo.levelDb - floorDb) / -floorDb, 0.0f, 1.0f));
            const float top = echo.right ? cy + 1.0f : cy - 1.0f - height;
            layer.setColour ((echo.right ? variant : accent).withAlpha ((juce::uint8) 0x33));
            layer.fillRoundedRectangle (x - 5.5f, top - 1.5f, 11.0f, std::max (0.0f, height + 3.0f), 3.5f);
            // The gradient is mirrored about the centre line: on both sides the variant colour is
            // at the line and the accent at the tip.
            if (echo.right)
                layer.setGradientFill ({ variant, x, cy, accent, x, cy + height, false });
            else
                layer.setGradientFill ({ accent, x, cy - height, variant, x, cy, false });
            layer.fillRoundedRectangle (x - 2.0f, top, 4.0f, height, 2.0f);
        }

        if (compact)
        {
            layer.setFont (monoFont (9.5f));
            layer.setColour (accent);
            const juce::Rectangle<int> line (juce::roundToInt (plot.x), juce::roundToInt (plot.y), juce::roundToInt (plot.w),
                                             std::min (juce::roundToInt (plot.h), 12));
            layer.drawText (leftText, line, juce::Justification::centredLeft, true);
            layer.drawText (status, line, juce::Justification::centredRight, true);
            // Leaves the drawing lambda; the texts below belong to the full layout.
            return;
        }

        layer.setFont (monoFont (11.0f));
        layer.setColour (accent);
        layer.drawText ("L  " + leftText, juce::Rectangle<float> (plot.x + 6.0f, plot.y + 2.0f, 260.0f, 14.0f),
                        juce::Justification::centredLeft, true);
        layer.setColour (variant);
        layer.drawText ("R  " + rightText, juce::Rectangle<float> (plot.x + 6.0f, plot.bottom() - 16.0f, 260.0f, 14.0f),
                        juce::Justification::centredLeft, true);
        layer.setColour (Palette::textDim);
        layer.drawText (status, juce::Rectangle<float> (plot.right() - 260.0f, plot.y + 2.0f, 254.0f, 14.0f),
                        juce::Justification::centredRight, true);

        layer.setFont (monoFont (9.0f));
        layer.drawText (spanText, juce::Rectangle<float> (plot.right() - 60.0f, plot.bottom() + 4.0f, 60.0f, 12.0f),
                        juce::Justification::centredRight, true);

        // Title and tempo sit in the 24 px margin above the plot, clear of the bars.
        spaceui::drawLabel (layer, "Echoes", { (int) plot.x, 5, 200, 14 }, Palette::textDim, juce::Justification::centredLeft, 10.0f);
        if (tempoText.isNotEmpty())
            spaceui::drawLabel (layer, tempoText, { (int) plot.right() - 200, 5, 200, 14 }, Palette::textDim,
                                juce::Justification::centredRight, 10.0f);
    });
}
} // namespace zt::ui
