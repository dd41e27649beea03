/*
 * Draws and operates the editor of the pitch corrector. The module's atomics and FIFOs carry
 * readings from the audio thread to timers here, which smooth or store them and ask for a repaint;
 * edits travel the other way as parameter changes through the state tree, and the module's fields
 * are then read back for drawing. The main panel owns a note meter and, in its full size, a
 * scrolling history and a clickable keyboard. Layout has to run before painting, because the
 * panel's own text is placed from rectangles and child bounds that the layout sets.
 */
#include "modules/vocal/PitchCorrectPanel.h"
#include "core/FrequencyText.h"
#include "ui/Palette.h"
#include "ui/ZTLookAndFeel.h"
#include <algorithm>
#include <cmath>

namespace zt
{
std::unique_ptr<juce::Component> PitchCorrect::createPanel (ModuleUIContext& context)
{
    // The full panel dereferences the state in its constructor, so without one the base class
    // supplies the panel instead.
    if (context.state == nullptr)
        return Module::createPanel (context);
    return std::make_unique<ui::VeritonPanel> (*this, context);
}

PanelSize PitchCorrect::getPanelSize (bool compact) const
{
    // The full size suits the fixed strips in resized: 556 less 8 of margin less 286 for the top
    // strip, middle row and gaps leaves 262 for the lower row, and the keyboard column with its
    // MIDI lines needs 230 of that.
    return compact ? PanelSize { 300, 230 } : PanelSize { 956, 556 };
}
} // namespace zt

namespace zt::ui
{
namespace
{
// Removes a strip that never exceeds what is left and never has a negative size.
juce::Rectangle<int> takeTop (juce::Rectangle<int>& area, int height)
{
    // std::clamp needs its lower bound not above its upper one, so the area must come in with a
    // height of zero or more. A negative request, such as a computed remainder below zero, yields
    // an empty strip and leaves the area as it was.
    return area.removeFromTop (std::clamp (height, 0, area.getHeight()));
}

juce::Rectangle<int> takeLeft (juce::Rectangle<int>& area, int width)
{
    return area.removeFromLeft (std::clamp (width, 0, area.getWidth()));
}

juce::Rectangle<int> takeRight (juce::Rectangle<int>& area, int width)
{
    return area.removeFromRight (std::clamp (width, 0, area.getWidth()));
}

// The visible controls side by side over the area's width, each min(equal share, what is left) wide.
void shareRow (juce::Rectangle<int> area, std::initializer_list<juce::Component*> controls)
{
    int visible = 0;
    // Counting comes first because the share depends on it. Null or hidden controls take no share,
    // so the remaining ones grow wider; with none visible the early return also avoids dividing by
    // zero.
    for (auto* c : controls)
        visible += c != nullptr && c->isVisible() ? 1 : 0;
    if (visible == 0)
        return;
    // Integer division: 448 pixels for three knobs gives 149 each, and the odd pixel stays empty
    // at the right.
    const int share = area.getWidth() / visible;
    for (auto* c : controls)
        if (c != nullptr && c->isVisible())
            c->setBounds (takeLeft (area, share));
}
} // namespace

//==============================================================================
namespace
{
// Marks MIDI-driven elements: the meter's badge and the history's bars and legend entry.
// midiStatusText spells out the same value, so a change of colour has to be made there too.
const juce::Colour violet { 0xff8c7bffu };

juce::Point<float> onDial (float cx, float cy, float radius, float angle)
{
    // Angles are radians clockwise from straight up, the same convention as juce::Path arcs. The
    // cosine is subtracted because y grows downward: angle 0 gives the point directly above the
    // centre.
    return { cx + radius * std::sin (angle), cy - radius * std::cos (angle) };
}
} // namespace

VrNoteMeter::VrNoteMeter (const PitchCorrect& m, juce::Colour accentColour, bool isCompact)
    : module (m), accent (accentColour), compact (isCompact)
{
    setInterceptsMouseClicks (false, false);
    // The interval also sets the speed of the needles, since timerCallback smooths by a fixed
    // fraction per tick.
    startTimer (25);
}

VrNoteMeter::~VrNoteMeter()
{
    stopTimer();
}

void VrNoteMeter::timerCallback()
{
    // The three values are loaded one after another without a lock, so a tick may combine readings
    // from neighbouring frames.
    const float d = module.detectedNote.load (std::memory_order_relaxed);
    const float c = module.correctedNote.load (std::memory_order_relaxed);
    const float t = module.targetNote.load (std::memory_order_relaxed);
    // A non-finite reading would latch the needles for good: it is skipped like silence.
    if (d >= 0.0f && std::isfinite (d) && std::isfinite (c) && std::isfinite (t))
    {
        const float transpose = std::round (module.transpose.get());
        // The published target and corrected notes already contain the transpose while the
        // detected note does not, so it is added here before comparing. Sung 60.2 with transpose
        // +2 and target 62 reads +20 cents in; corrected 62.05 reads +5 cents out.
        const float in = (d + transpose - t) * 100.0f, out = (c - t) * 100.0f;
        // On a new target the needles jump straight to their new offsets, as easing from the old
        // note's offsets would sweep through values that belong to neither note. The threshold of
        // 0.5 lies below a one-semitone step and ignores rounding noise.
        if (std::abs (t - lastTarget) > 0.5f)
        {
            inCents = in;
            outCents = out;
            lastTarget = t;
        }
        // One-pole smoothing: 65 % of the gap remains after a tick, so about 12 % is left after
        // five ticks, or 125 ms. Right after a jump the gap is zero and these lines change
        // nothing.
        inCents += (in - inCents) * 0.35f;
        outCents += (out - outCents) * 0.35f;
    }
    // Repaints even when the needles hold still, because the change from voiced to unvoiced has to
    // show as well.
    repaint();
}

void VrNoteMeter::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    // Loaded once, so the name, the frequency and the needles agree on voicing within one paint
    // even if the audio thread publishes a new frame meanwhile.
    const float detected = module.detectedNote.load (std::memory_order_relaxed);
    const bool voiced = detected >= 0.0f && std::isfinite (detected);
    // The card's drawing depends on the bounds and the accent, and both are handed to the cache.
    // Anything further the lambda comes to use must join the key, or a stale card could be shown.
    card.draw (g, getLocalBounds(), spaceui::LayerCache::Key() << (int) accent.getARGB(),
               [&] (juce::Graphics& cg) { spaceui::paintCard (cg, b, accent, 8.0f); });

    auto inner = b.reduced (compact ? 6.0f : 14.0f);
    const auto nameRow = inner.removeFromTop (std::min (compact ? 30.0f : 64.0f, inner.getHeight()));
    g.setFont (juce::Font (compact ? 26.0f : 52.0f, juce::Font::bold));
    g.setColour (voiced ? Palette::text : Palette::textDim.withAlpha (0.5f));
    // The large name is the target including transpose, not the sung pitch. The module keeps the
    // last target while unvoiced, so the dash has to hang on voicing rather than on the target's
    // value.
    g.drawText (voiced ? PitchCorrect::noteText (module.targetNote.load (std::memory_order_relaxed)) : juce::String ("-"),
                nameRow, juce::Justification::centred, false);

    if (! compact && module.midiInput && voiced && module.midiActive.load (std::memory_order_relaxed))
    {
        const juce::Rectangle<float> badge (b.getRight() - 54.0f, 12.0f, 40.0f, 16.0f);
        g.setColour (violet.withAlpha (0.25f));
        g.fillRoundedRectangle (badge, 4.0f);
        g.setColour (violet);
        g.drawRoundedRectangle (badge, 4.0f, 1.0f);
        g.setFont (monoFont (10.0f));
        g.drawText ("MIDI", badge, juce::Justification::centred, false);
    }

    if (! compact)
    {
        const auto row = inner.removeFromTop (std::min (16.0f, inner.getHeight()));
        g.setFont (monoFont (11.0f));
        g.setColour (Palette::textDim);
        // Equal temperament from note 69 = 440 Hz: note 57 gives 220 Hz, note 81 gives 880 Hz. The
        // detected note carries no transpose, so this is the frequency actually sung. For an
        // unvoiced -1 the result is computed but not shown.
        const double hz = 440.0 * std::pow (2.0, (detected - 69.0) / 12.0);
        g.drawText (voiced ? "sung " + formatFixed (hz, 1) + " Hz" : juce::String ("listening"), row,
                    juce::Justification::centred, false);
    }

    const auto gauge = compact ? inner.reduced (4.0f, 0.0f) : inner.reduced (10.0f, 6.0f);
    const float cx = gauge.getCentreX(), cy = gauge.getBottom() - 4.0f;
    // The radius takes the tighter of height and half width. In the full layout the meter is 270
    // by 236, which leaves a gauge of 222 by 116 and a radius of min (108, 111) = 108.
    const float r = std::min (gauge.getHeight() - 8.0f, gauge.getWidth() / 2.0f);

    // A meter too small for a gauge keeps only its centre dot.
    if (r > 0.0f)
    {
        juce::Path arc;
        // The arc spans -1 to 1 radian, and that stands for -50 to 50 cents: one cent is 0.02
        // radian, so the 25-cent tick sits at 0.5.
        arc.addCentredArc (cx, cy, r, r, 0.0f, -1.0f, 1.0f, true);
        g.setColour (Palette::raised);
        g.strokePath (arc, juce::PathStrokeType (4.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

        for (const int cents : { -50, -25, 0, 25, 50 })
        {
            const float a = (float) cents / 50.0f;
            g.setColour (cents == 0 ? accent : Palette::outline);
            g.drawLine ({ onDial (cx, cy, r - 9.0f, a), onDial (cx, cy, r + 4.0f, a) }, cents == 0 ? 2.0f : 1.0f);
            if (! compact)
            {
                const auto at = onDial (cx, cy, r + 16.0f, a);
                g.setFont (monoFont (9.0f));
                g.setColour (Palette::textDim.withAlpha (0.6f));
                g.drawText ((cents > 0 ? "+" : "") + juce::String (cents), juce::Rectangle<float> (at.x - 13.0f, at.y - 6.0f, 26.0f, 12.0f),
                            juce::Justification::centred, false);
            }
        }

        if (voiced)
        {
            auto needle = [&] (float cents, juce::Colour colour, float thickness)
            {
                g.setColour (colour);
                // Offsets beyond 50 cents pin the needle at the end of the arc: 70 cents gives
                // 1.4, clamped to 1. The figures printed below are not clamped and still say 70.
                g.drawLine ({ { cx, cy }, onDial (cx, cy, r - 4.0f, std::clamp (cents / 50.0f, -1.0f, 1.0f)) }, thickness);
            };
            needle (inCents, Palette::textDim.withAlpha (0.8f), 1.5f);
            // The output needle is drawn twice, wide and translucent under thin and solid, for a
            // halo. Both come after the input needle, so the corrected reading stays on top where
            // they cross.
            needle (outCents, accentVariant (accent).withAlpha (0.35f), 7.0f);
            needle (outCents, accent, 2.6f);
        }
    }

    if (voiced && ! compact)
    {
        g.setFont (monoFont (11.0f));
        g.setColour (Palette::textDim);
        g.drawText ("in " + juce::String ((int) std::lround (inCents)) + " c",
                    juce::Rectangle<float> (gauge.getX(), gauge.getBottom() - 14.0f, 80.0f, 14.0f),
                    juce::Justification::centredLeft, false);
        g.setColour (accent);
        g.drawText ("out " + juce::String ((int) std::lround (outCents)) + " c",
                    juce::Rectangle<float> (gauge.getRight() - 80.0f, gauge.getBottom() - 14.0f, 80.0f, 14.0f),
                    juce::Justification::centredRight, false);
    }

    // Drawn last to cover the roots of the needles, and outside the radius test so that it appears
    // at any size.
    g.setColour (Palette::text);
    g.fillEllipse (cx - 3.5f, cy - 3.5f, 7.0f, 7.0f);
}

//==============================================================================
VrHistory::VrHistory (PitchCorrect& m, juce::Colour accentColour)
    : module (m), accent (accentColour), sung ((size_t) size, 0.0f), corrected ((size_t) size, 0.0f),
      targets ((size_t) size, 0.0f)
{
    setInterceptsMouseClicks (false, false);
    startTimer (33);
}

VrHistory::~VrHistory()
{
    stopTimer();
}

// Moves what the audio thread has queued into the three rings. It loops until the detected FIFO is
// empty, so a delayed tick catches up in one go.
void VrHistory::drain()
{
    const int block = (int) detectedBlock.size();
    for (;;)
    {
        const int n = module.detectedFifo.pop (detectedBlock.data(), block);
        if (n <= 0)
            break;
        // The detected FIFO decides how many frames are taken, and the other two are asked for no
        // more than that, so index i means the same frame in the three blocks.
        const int nc = module.correctedFifo.pop (correctedBlock.data(), n);
        const int nt = module.targetFifo.pop (targetBlock.data(), n);
        for (int i = 0; i < n; ++i)
        {
            // A non-finite value is stored as unvoiced, so it can never take over the view range.
            auto clean = [] (float v) { return std::isfinite (v) ? v : 0.0f; };
            const float detected = clean (detectedBlock[(size_t) i]);
            sung[(size_t) writeIndex] = detected;
            // A corrected value that has not arrived falls back to the sung one, which keeps the
            // curve continuous; a target that has not arrived becomes 0, which draws no bar.
            corrected[(size_t) writeIndex] = i < nc ? clean (correctedBlock[(size_t) i]) : detected;
            targets[(size_t) writeIndex] = i < nt ? clean (targetBlock[(size_t) i]) : 0.0f;
            // After the step writeIndex points at the oldest entry, the next to be overwritten.
            // The paint code relies on this: (k + writeIndex) % size runs from oldest at k = 0 to
            // newest at k = size - 1.
            writeIndex = (writeIndex + 1) % size;
        }
    }
}

void VrHistory::timerCallback()
{
    drain();
    repaint();
}

void VrHistory::paint (juce::Graphics& g)
{
    card.draw (g, getLocalBounds(), spaceui::LayerCache::Key() << (int) accent.getARGB(),
               [&] (juce::Graphics& cg) { spaceui::paintCard (cg, getLocalBounds().toFloat(), accent, 8.0f); });
    const juce::Rectangle<float> plot (42.0f, 10.0f, (float) std::max (0, getWidth() - 54), (float) std::max (0, getHeight() - 20));

    // Starting with the bounds crossed lets hi < lo below mean that no ring held a usable value.
    float hi = -1.0e9f, lo = 1.0e9f;
    for (int k = 0; k < size; ++k)
    {
        const float s = sung[(size_t) k], c = corrected[(size_t) k], v = targets[(size_t) k];
        if (s > 0.0f)
        {
            hi = std::max ({ hi, s, c });
            lo = std::min ({ lo, s, c });
        }
        if (v > 0.0f)
        {
            // A target governed by MIDI is stored with 1000 added, so the remainder recovers the
            // note: 1064 becomes 64, while a plain 64 is unchanged.
            const float note = std::fmod (v, 1000.0f);
            hi = std::max (hi, note);
            lo = std::min (lo, note);
        }
    }
    if (hi < lo)
    {
        hi = 67.0f;
        lo = 55.0f;
    }
    // The view glides toward the new range by 8 % per paint, so about half the distance is covered
    // after eight paints. Extra repaints speed it up, since the step is not tied to time.
    viewCentre += ((hi + lo) / 2.0f - viewCentre) * 0.08f;
    // The range gets three semitones of margin and aims for at least an octave: notes 60 to 62 ask
    // for max (5, 12) = 12. The floor also keeps the divisor in yOf from shrinking toward zero on
    // a steady note.
    viewSpan += (std::max (hi - lo + 3.0f, 12.0f) - viewSpan) * 0.08f;
    const float top = viewCentre + viewSpan / 2.0f, bottom = viewCentre - viewSpan / 2.0f;
    // Maps a note to a height with higher notes further up: in a view from 55 to 67, note 61 falls
    // on the middle of the plot.
    auto yOf = [&] (float v) { return plot.getY() + plot.getHeight() - (v - bottom) * plot.getHeight() / (top - bottom); };

    auto allowed = PitchCorrect::scaleMask ((int) std::lround (module.key.get()), (int) std::lround (module.scale.get()));
    for (int n = 0; n < 12; ++n)
    {
        // Overrides apply on top of the scale: 1 forces the pitch class on, 2 forces it off, and
        // any other value leaves the scale's answer. The index is the absolute pitch class with C
        // = 0, not the distance from the key.
        const int choice = (int) std::lround (module.note[n].get());
        if (choice == 1)
            allowed[(size_t) n] = true;
        else if (choice == 2)
            allowed[(size_t) n] = false;
    }

    // Rows of whole notes; the view is at most a few octaves tall, the bound keeps it so.
    const int firstRow = (int) std::floor (bottom), lastRow = std::min ((int) std::ceil (top), firstRow + 256);
    for (int i = firstRow; i <= lastRow; ++i)
    {
        const float y = yOf ((float) i);
        if (y < plot.getY() - 1.0f || y > plot.getBottom() + 1.0f)
            continue;
        // The remainder of a negative number is negative in C++, so 12 is added before the second
        // remainder: row -1 gives 11 instead of an index outside the array.
        const bool inScale = allowed[(size_t) (((i % 12) + 12) % 12)];
        g.setColour (inScale ? Palette::outline : Palette::outline.withAlpha (0.25f));
        // Dropping the fraction of y puts the line on a whole pixel, so it stays one pixel thick
        // instead of blurring over two while the view glides.
        g.fillRect (juce::Rectangle<float> (plot.getX(), (float) (int) y, plot.getWidth(), 1.0f));
        if (inScale)
        {
            g.setFont (monoFont (9.0f));
            g.setColour (Palette::textDim.withAlpha (0.7f));
            g.drawText (i < 0 ? juce::String ("-") : PitchCorrect::noteText ((float) i),
                        juce::Rectangle<float> (4.0f, y - 6.0f, 34.0f, 12.0f), juce::Justification::centredLeft, false);
        }
    }

    // There are size - 1 gaps between size points, so the newest point lands exactly on the right
    // edge.
    const float step = plot.getWidth() / (float) (size - 1);
    const float barHeight = std::max (3.0f, plot.getHeight() * 0.62f / (top - bottom));
    for (int e = 0; e < size;)
    {
        const float value = targets[(size_t) ((e + writeIndex) % size)];
        int j = e + 1;
        // Merges a run of equal targets into one bar. The exact comparison also splits at a change
        // between scale and MIDI, as 64 and 1064 differ. Because j starts at e + 1, the outer loop
        // advances even when the run is a single entry.
        while (j < size && targets[(size_t) ((j + writeIndex) % size)] == value)
            ++j;
        if (value > 0.0f)
        {
            const bool midiBar = value >= 1000.0f;
            const float note = midiBar ? value - 1000.0f : value;
            const float x = plot.getX() + (float) e * step;
            // The width reaches from the run's first point to its last, which is zero for a single
            // entry, hence the minimum of two pixels.
            const juce::Rectangle<float> bar (x, yOf (note) - barHeight / 2.0f,
                                              std::max (2.0f, plot.getX() + (float) (j - 1) * step - x), barHeight);
            g.setColour (midiBar ? violet.withAlpha (0.3f) : accent.withAlpha (0.13f));
            g.fillRoundedRectangle (bar, 2.0f);
            if (midiBar)
            {
                g.setColour (violet.withAlpha (0.75f));
                g.drawRoundedRectangle (bar, 2.0f, 1.0f);
            }
        }
        e = j;
    }

    // Builds a line from one ring, oldest to newest. Zero means unvoiced and breaks the line, and
    // a leap of more than six semitones starts a new piece, so an octave jump leaves no vertical
    // stroke across the plot.
    auto curve = [&] (const std::vector<float>& ring)
    {
        juce::Path path;
        bool drawing = false;
        float previous = 0.0f;
        for (int k = 0; k < size; ++k)
        {
            const float v = ring[(size_t) ((k + writeIndex) % size)];
            if (v <= 0.0f)
            {
                drawing = false;
                continue;
            }
            const juce::Point<float> point (plot.getX() + (float) k * step, yOf (v));
            if (! drawing || std::abs (v - previous) > 6.0f)
                path.startNewSubPath (point);
            else
                path.lineTo (point);
            drawing = true;
            previous = v;
        }
        return path;
    };
    g.setColour (Palette::text.withAlpha (0.35f));
    g.strokePath (curve (sung), juce::PathStrokeType (1.3f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    spaceui::strokeGlow (g, curve (corrected), accent, plot, 2.2f);

    spaceui::drawLabel (g, "Pitch over time", juce::Rectangle<int> ((int) plot.getX(), 2, 160, 12), Palette::textDim,
                        juce::Justification::centredLeft, 10.0f);

    struct Item
    {
        const char* text;
        juce::Colour colour;
        bool box;
    };
    std::vector<Item> items { { "sung", Palette::text.withAlpha (0.5f), false },
                              { "corrected", accent, false },
                              { "scale note", accent.withAlpha (0.4f), true } };
    if (module.midiInput)
        items.push_back ({ "MIDI note", violet.withAlpha (0.8f), true });
    juce::Rectangle<float> row (plot.getRight() - 300.0f, 3.0f, 300.0f, 10.0f);
    g.setFont (monoFont (9.0f));
    for (const auto& item : items)
    {
        // Items take what is left of the 300 pixels: with the MIDI entry the widths are 74, 74, 78
        // and then 74, since a fourth slot of 78 would overrun the row.
        const auto slot = row.removeFromLeft (std::min (item.box ? 78.0f : 74.0f, row.getWidth()));
        const auto swatchArea = slot.withWidth (std::min (slot.getWidth(), 14.0f));
        g.setColour (item.colour);
        g.fillRoundedRectangle (swatchArea.withSizeKeepingCentre (12.0f, item.box ? 6.0f : 2.0f), item.box ? 1.5f : 1.0f);
        g.setColour (Palette::textDim.withAlpha (0.8f));
        g.drawText (item.text, slot.withTrimmedLeft (std::min (slot.getWidth(), 18.0f)), juce::Justification::centredLeft, true);
    }
}

//==============================================================================
namespace
{
// Both position tables are indexed by pitch class from C = 0. whiteSlot is the place among the
// seven white keys, with -1 marking a black key; blackPosition is the border, in white-key widths,
// on which a black key is centred. The zeros in blackPosition belong to white keys and are not
// read.
constexpr int whiteSlot[12] = { 0, -1, 1, -1, 2, 3, -1, 4, -1, 5, -1, 6 };
constexpr float blackPosition[12] = { 0, 1, 0, 2, 0, 0, 4, 0, 5, 0, 6, 0 };
const char* const whiteLetter[12] = { "C", "", "D", "", "E", "F", "", "G", "", "A", "", "B" };
} // namespace

VrKeyboard::VrKeyboard (PitchCorrect& m, juce::AudioProcessorValueTreeState& s, juce::Colour accentColour)
    : module (m), state (s), accent (accentColour)
{
    juce::StringArray ids { module.paramId ("key"), module.paramId ("scale") };
    for (int n = 0; n < 12; ++n)
        ids.add (module.paramId ("note" + juce::String (n)));
    // Edits of key, scale or the twelve overrides repaint through this watcher. The moving target
    // note is no parameter, so the timer polls it.
    watcher = std::make_unique<spaceui::ParamWatcher> (state, ids, [this] { repaint(); });
    startTimer (33);
}

VrKeyboard::~VrKeyboard()
{
    stopTimer();
}

int VrKeyboard::markedKey (float targetNote) noexcept
{
    // Reduces a target to its pitch class, 61.4 rounding to 61 and giving 1. A negative or
    // non-finite target gives -1, which matches no key.
    return targetNote >= 0.0f && std::isfinite (targetNote) ? (((int) std::lround (targetNote) % 12) + 12) % 12 : -1;
}

void VrKeyboard::timerCallback()
{
    // Compares with the key marked by the last paint, so a steady note, or the same note in
    // another octave, costs no repaint.
    if (markedKey (module.targetNote.load (std::memory_order_relaxed)) != paintedKey)
        repaint();
}

bool VrKeyboard::isBlack (int p) noexcept
{
    return whiteSlot[p] < 0;
}

juce::Rectangle<float> VrKeyboard::keyArea (int p) const
{
    // One pixel is kept free on each side for the outline. At a width of 270 a white key is 268 /
    // 7 = 38.3 wide, and the first black key starts at 1 + 38.3 - 12.3 = 27 and is 24.5 wide.
    const float w = (float) std::max (0, getWidth() - 2) / 7.0f, h = (float) std::max (0, getHeight() - 2);
    if (isBlack (p))
        return { 1.0f + blackPosition[p] * w - 0.32f * w, 1.0f, 0.64f * w, 0.6f * h };
    return { 1.0f + (float) whiteSlot[p] * w, 1.0f, w, h };
}

int VrKeyboard::keyAt (float x, float y) const
{
    // Black keys are tested first because they lie over the white ones, whose rectangles run
    // underneath. The right edge is excluded, so a point on the border of two white keys belongs
    // to the right one.
    for (const bool black : { true, false })
        for (int p = 0; p < 12; ++p)
            if (isBlack (p) == black)
            {
                const auto r = keyArea (p);
                if (r.getX() <= x && x < r.getRight() && 1.0f <= y && y < r.getHeight() + 1.0f)
                    return p;
            }
    return -1;
}

void VrKeyboard::mouseDown (const juce::MouseEvent& e)
{
    const int p = keyAt (e.position.x, e.position.y);
    if (p < 0)
        return;
    auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (state.getParameter (module.paramId ("note" + juce::String (p))));
    if (parameter == nullptr)
        return;
    const bool lit = module.allowedPitchClasses()[(size_t) p];
    const bool inScale = PitchCorrect::scaleMask ((int) std::lround (module.key.get()),
                                                  (int) std::lround (module.scale.get()))[(size_t) p];
    // A click flips the key and goes back to 0, follow the scale, where that is enough. With C
    // major, a click on F sharp stores 1 and the next stores 0; a click on G stores 2 and the next
    // 0. The second press of a double click ends at 0, whatever the first one set.
    const int choice = e.getNumberOfClicks() >= 2 ? 0 : (lit ? (inScale ? 2 : 0) : (inScale ? 0 : 1));
    // The gesture pair lets the host record the click as one edit, and the host expects a
    // normalised value, hence the conversion.
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) choice));
    parameter->endChangeGesture();
}

void VrKeyboard::paint (juce::Graphics& g)
{
    const auto lit = module.allowedPitchClasses();
    const auto scale = PitchCorrect::scaleMask ((int) std::lround (module.key.get()), (int) std::lround (module.scale.get()));
    const int current = markedKey (module.targetNote.load (std::memory_order_relaxed));
    // Remembered for the timer, which repaints when the target's key no longer matches this one.
    paintedKey = current;
    const juce::Colour ivory (0xffe2e0dau), ink (0xff111214u);

    // White keys go first so that the black ones are painted over them, the reverse of the order
    // in keyAt.
    for (const bool black : { false, true })
        for (int p = 0; p < 12; ++p)
        {
            if (isBlack (p) != black)
                continue;
            const auto key = keyArea (p);
            const juce::Rectangle<float> r (key.getX() + 1.0f, 1.0f, std::max (0.0f, key.getWidth() - 2.0f), key.getHeight());
            const bool on = lit[(size_t) p];
            if (black)
                g.setColour (on ? accent.withMultipliedBrightness (0.75f) : juce::Colour (0xff0d0e10u));
            else
                g.setColour (on ? ivory.interpolatedWith (accent, 0.18f) : juce::Colour (0xff23262cu));
            g.fillRoundedRectangle (r, 3.0f);

            if (p == current)
            {
                const auto bar = r.withTop (r.getBottom() - std::min (6.0f, r.getHeight())).reduced (std::min (3.0f, r.getWidth() / 2.0f), 0.0f);
                g.setColour (black ? Palette::text
                                   : juce::Colour ((juce::uint8) (accent.getRed() / 1.3f), (juce::uint8) (accent.getGreen() / 1.3f),
                                                   (juce::uint8) (accent.getBlue() / 1.3f), accent.getAlpha()));
                g.fillRoundedRectangle (bar, 2.0f);
            }
            g.setColour (Palette::outline);
            g.drawRoundedRectangle (r, 3.0f, 1.0f);

            // A dot marks a key whose state departs from the scale: accent for one that was added,
            // alert for one that was taken out.
            if (on != scale[(size_t) p])
            {
                g.setColour (on ? accent : Palette::alert);
                g.fillEllipse (r.getCentreX() - 2.5f, 5.5f, 5.0f, 5.0f);
            }
            if (! black)
            {
                g.setFont (juce::Font (10.0f, on ? juce::Font::bold : juce::Font::plain));
                g.setColour (on ? ink : Palette::textDim.withAlpha (0.5f));
                g.drawText (whiteLetter[p], r.withTop (r.getBottom() - 20.0f).getSmallestIntegerContainer(),
                            juce::Justification::centred, false);
            }
        }
}

//==============================================================================
VeritonPanel::VeritonPanel (PitchCorrect& m, const ModuleUIContext& context)
    : module (m), processor (context.processor), state (*context.state), compact (context.compact)
{
    const auto accent = context.accent;

    noteMeter = std::make_unique<VrNoteMeter> (module, accent, compact);
    addAndMakeVisible (*noteMeter);

    keyCombo = std::make_unique<spaceui::ParamCombo> (state, module.paramId ("key"));
    addAndMakeVisible (*keyCombo);
    scaleCombo = std::make_unique<spaceui::ParamCombo> (state, module.paramId ("scale"));
    addAndMakeVisible (*scaleCombo);

    retuneKnob = std::make_unique<Knob> (state, module.paramId ("retune"), "Retune Speed", false, accent, compact);
    addAndMakeVisible (*retuneKnob);

    // The factory holds the address of the local accent, so it must not outlive this constructor.
    const spaceui::KnobFactory knobs { &state, &module, &accent, this, compact };
    humanizeKnob = knobs.make ("humanize", "Humanize");

    // In the compact form these children stay null; resized and paint return before touching them,
    // and a new use elsewhere needs the same test.
    if (! compact)
    {
        history = std::make_unique<VrHistory> (module, accent);
        addAndMakeVisible (*history);
        keyboard = std::make_unique<VrKeyboard> (module, state, accent);
        addAndMakeVisible (*keyboard);

        inputBar = std::make_unique<ChoiceBar> (state, module.paramId ("input"), juce::String(), accent);
        addAndMakeVisible (*inputBar);
        modeBar = std::make_unique<ChoiceBar> (state, module.paramId ("mode"), juce::String(), accent);
        addAndMakeVisible (*modeBar);

        flexKnob = knobs.make ("flex", "Flex");
        vibratoKnob = knobs.make ("vibrato", "Natural Vibrato");
        transposeKnob = knobs.make ("transpose", "Transpose");
        mixKnob = knobs.make ("mix", "Mix");
        formantKnob = knobs.make ("formant", "Formant");

        resetButton.setButtonText ("Reset notes");
        resetButton.onClick = [this] { resetNotes(); };
        resetButton.getProperties().set ("zt_accent", accent.toString());
        addAndMakeVisible (resetButton);

        // The parameter exists only if midiInput was set before the parameters were declared, so
        // both are checked. From here on a non-null midiCombo is the sign that the MIDI rows are
        // present, and the polling timer runs just in that case.
        if (module.midiInput && state.getParameter (module.paramId ("midi")) != nullptr)
        {
            midiCombo = std::make_unique<spaceui::ParamCombo> (state, module.paramId ("midi"));
            addAndMakeVisible (*midiCombo);
            startTimer (100);
        }
    }

    modeWatcher = std::make_unique<spaceui::ParamWatcher> (
        state, juce::StringArray { module.paramId ("mode"), module.paramId ("input") }, [this] { applyModeChange(); });
}

VeritonPanel::~VeritonPanel()
{
    stopTimer();
    // The watcher's callback captures this panel, so it is dropped while the members are still
    // intact.
    modeWatcher.reset();
    midiCombo.reset();
}

int VeritonPanel::midiMode() const
{
    return (int) std::lround (module.midi.get());
}

void VeritonPanel::resized()
{
    if (compact)
    {
        auto area = getLocalBounds().withTrimmedLeft (4).withTrimmedRight (4).withTrimmedTop (2).withTrimmedBottom (2);
        area.setSize (std::max (0, area.getWidth()), std::max (0, area.getHeight()));
        auto top = takeTop (area, 24);
        keyCombo->setBounds (takeLeft (top, 64));
        takeLeft (top, 4);
        scaleCombo->setBounds (top);
        takeTop (area, 4);
        // At 300 by 230 the strips leave 198 pixels: 99 for the meter, a gap of 2 and 97 for the
        // two knobs.
        noteMeter->setBounds (takeTop (area, area.getHeight() / 2));
        takeTop (area, 2);
        shareRow (area, { retuneKnob.get(), humanizeKnob.get() });
        return;
    }

    auto area = getLocalBounds().reduced (6, 4);
    area.setSize (std::max (0, getWidth() - 12), std::max (0, getHeight() - 8));

    auto top = takeTop (area, 32);
    // Captures the strip by reference but uses just its y and height, which the takeLeft and
    // takeRight calls in the arguments leave unchanged.
    auto placeInStrip = [&top] (juce::Component& c, juce::Rectangle<int> r)
    { c.setBounds (r.getX(), top.getY() + 1, r.getWidth(), std::max (0, top.getHeight() - 2)); };
    placeInStrip (*keyCombo, takeLeft (top, 90));
    takeLeft (top, 8);
    placeInStrip (*scaleCombo, takeLeft (top, 200));
    takeLeft (top, 20);
    placeInStrip (*modeBar, takeRight (top, 170));
    takeRight (top, 14);
    // Taken last, so in a narrow window this bar is the first to shrink. At a width of 956 the
    // strip has 112 pixels to spare.
    placeInStrip (*inputBar, takeRight (top, 330));

    takeTop (area, 8);
    auto middle = takeTop (area, 236);
    noteMeter->setBounds (takeLeft (middle, 270));
    takeLeft (middle, 8);
    history->setBounds (middle);
    takeTop (area, 10);

    auto column = takeLeft (area, 270);
    // Holds back 34 pixels for the reset row. In a very short column the difference goes negative
    // and takeTop turns it into an empty strip.
    keyboard->setBounds (takeTop (column, std::min (150, column.getHeight() - 34)));
    auto resetRow = takeTop (column, 30);
    takeTop (resetRow, 6);
    resetButton.setBounds (resetRow.withSizeKeepingCentre (std::min (120, resetRow.getWidth()),
                                                           std::min (24, resetRow.getHeight())));
    if (midiCombo != nullptr)
    {
        takeTop (column, 8);
        // Stored for paint, which draws the label 88 wide from x = 6. It ends at 94, just before
        // the combo box at 98, so these numbers have to change together.
        midiLabelArea = takeTop (column, 24);
        midiCombo->setBounds (98, midiLabelArea.getY(), 130, midiLabelArea.getHeight());
        midiStatusArea = takeTop (column, 18);
        takeTop (midiStatusArea, 4);
    }

    takeLeft (area, 18);
    auto knobColumn = takeLeft (area, 200);
    const int knobHeight = std::min (200, knobColumn.getHeight());
    retuneKnob->setBounds (knobColumn.getX(), knobColumn.getY() + (knobColumn.getHeight() - knobHeight) / 2,
                           knobColumn.getWidth(), knobHeight);
    takeLeft (area, 8);

    auto upper = takeTop (area, area.getHeight() / 2);
    for (auto* half : { &upper, &area })
    {
        // Works on a copy, trimmed by two pixels at the top and two at the bottom: a half of 131
        // gives knobs 127 high.
        auto row = *half;
        takeTop (row, 2);
        row.setHeight (std::max (0, half->getHeight() - 4));
        if (half == &upper)
            shareRow (row, { humanizeKnob.get(), flexKnob.get(), vibratoKnob.get() });
        else
            shareRow (row, { transposeKnob.get(), formantKnob.get(), mixKnob.get() });
    }
}

juce::String VeritonPanel::latencyText() const
{
    // Until the module has been prepared again the published latency still belongs to the previous
    // mode, so a notice takes the place of the number while the two modes differ.
    if ((int) std::lround (module.mode.get()) != module.preparedMode.load (std::memory_order_relaxed))
        return "restart playback to apply the new latency";
    const double rate = module.preparedSampleRate.load (std::memory_order_relaxed);
    // 480 samples at 48000 Hz give 10.0 ms. The floor of 1 keeps a rate of zero from dividing.
    const double ms = module.getLatencySamples() * 1000.0 / (rate > 1.0 ? rate : 1.0);
    return "latency " + formatFixed (ms, 1) + " ms";
}

juce::String VeritonPanel::midiStatusText (juce::Colour* colour) const
{
    const int mode = midiMode();
    const int held = module.midiHeldNote.load (std::memory_order_relaxed);
    // Set before the early returns, so a caller passing a colour gets one on each path; null means
    // the caller wants just the text.
    if (colour != nullptr)
        *colour = Palette::textDim;
    // Tested before the held note, so a key held down while MIDI is off is not reported as the
    // tuning target.
    if (mode == 0)
        return "off - MIDI is ignored";
    if (held < 0)
        return "no notes held - following the scale";
    if (colour != nullptr)
        *colour = juce::Colour (0xff8c7bffu);
    return "tuning to " + PitchCorrect::noteText ((float) held) + (mode == 1 ? " (any octave)" : "");
}

void VeritonPanel::paint (juce::Graphics& g)
{
    // The compact panel has no history, whose bottom edge positions the text below.
    if (compact)
        return;

    g.setFont (monoFont (10.5f));
    g.setColour (Palette::textDim);
    const int right = 6 + std::max (0, getWidth() - 12);
    g.drawText (latencyText(), juce::Rectangle<int> (right - 360, history->getBottom() + 2, 360, 14),
                juce::Justification::centredRight, true);

    if (midiCombo != nullptr)
    {
        g.setFont (juce::Font (11.0f, juce::Font::bold));
        g.drawText ("MIDI notes", midiLabelArea.withWidth (88), juce::Justification::centredLeft, true);
        juce::Colour colour;
        const auto status = midiStatusText (&colour);
        g.setFont (monoFont (10.0f));
        g.setColour (colour);
        g.drawText (status, midiStatusArea, juce::Justification::centredLeft, true);
    }
}

void VeritonPanel::timerCallback()
{
    const int held = module.midiHeldNote.load (std::memory_order_relaxed);
    const int mode = midiMode();
    // The held note is a plain atomic that sends no notification, so it is polled, and just the
    // status strip is redrawn when the note or the mode has changed.
    if (held != lastHeldNote || mode != lastMidiMode)
    {
        lastHeldNote = held;
        lastMidiMode = mode;
        repaint (midiStatusArea);
    }
}

void VeritonPanel::applyModeChange()
{
    // The latency text is computed during paint, so a repaint is enough to refresh it. Preparing
    // the module again is not done here but by the module's own mode listener and timer.
    repaint();
}

void VeritonPanel::resetNotes()
{
    for (int n = 0; n < 12; ++n)
        if (auto* p = state.getParameter (module.paramId ("note" + juce::String (n))))
        {
            p->beginChangeGesture();
            // Normalised 0 is the first choice, follow the scale, so no conversion is needed. The
            // twelve parameters are reset one by one, each in its own gesture.
            p->setValueNotifyingHost (0.0f);
            p->endChangeGesture();
        }
}
} // namespace zt::ui
