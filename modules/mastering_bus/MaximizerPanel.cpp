/*
 * Builds the maximizer's editor and draws its two live displays from values the module publishes.
 * The history view's timer copies fresh entries from the module's ring into a ring of its own,
 * which paint turns into traces; the loudness view keeps no copy and loads the meter values at
 * each repaint. The panel binds its controls to parameters by id, creates them once and leaves
 * their placing to resized, which picks one of two layouts by the fixed compact flag. History
 * entries cross threads without a lock, so the copy reads the write counter both before and after.
 */
#include "modules/mastering_bus/MaximizerPanel.h"
#include "core/FrequencyText.h"

#include "ui/Palette.h"
#include "ui/SpacedText.h"
#include "ui/ZTLookAndFeel.h"
#include <algorithm>
#include <cmath>

namespace zt
{
// The panel's constructor dereferences the state to bind its controls, so a context without one
// has to go to the base class's panel instead.
std::unique_ptr<juce::Component> Maximizer::createPanel (ModuleUIContext& context)
{
    if (context.state == nullptr)
        return Module::createPanel (context);
    return std::make_unique<ui::SummiraPanel> (*this, context);
}

// The layouts adapt to other sizes, but these give each part its room: at 940 by 440 the bottom
// row of layoutFull comes to 102 pixels, which holds four switches of 23 pixels with gaps of 2.
PanelSize Maximizer::getPanelSize (bool compact) const
{
    return compact ? PanelSize { 300, 230 } : PanelSize { 940, 440 };
}
} // namespace zt

namespace zt::ui
{
namespace
{
constexpr juce::uint32 outputLineColour = 0xffbfd6ffu;
constexpr juce::uint32 onTargetColour = 0xff34d399u;

juce::Font sansBold (float height) { return juce::Font (height, juce::Font::bold); }

// A closed path from (left, base) through the points to (right, base).
juce::Path closedTrace (float left, float right, float base, const float* xs, const float* ys, int n)
{
    juce::Path p;
    // The base decides which side is filled: with the bottom edge the area lies under the trace,
    // with the top edge it hangs from above. With n at 0 the path collapses to a line along the
    // base.
    p.startNewSubPath (left, base);
    for (int i = 0; i < n; ++i)
        p.lineTo (xs[i], ys[i]);
    p.lineTo (right, base);
    // Closing also matters to strokePath, which then follows the two sides and the base as well as
    // the trace itself.
    p.closeSubPath();
    return p;
}
} // namespace

//==============================================================================
SummiraHistoryView::SummiraHistoryView (const Maximizer& m, juce::Colour accentColour, bool isCompact)
    : copiedCount (m.historyWriteCount.load (std::memory_order_acquire)), module (m), accent (accentColour), compact (isCompact)
{
    setInterceptsMouseClicks (false, false);
    // With 360 entries covering 3.6 s, one entry stands for 10 ms, so a punctual tick brings three
    // or four of them, far below the 1023 that can still be caught up.
    startTimer (33);
}

SummiraHistoryView::~SummiraHistoryView()
{
    stopTimer();
}

void SummiraHistoryView::timerCallback()
{
    // Counts wrap at 2^32: every comparison is on differences. The audio thread may be writing the
    // entry n (slot n & 1023) while this copies, so the oldest safe entry is n - 1023.
    const uint32_t n = module.historyWriteCount.load (std::memory_order_acquire);
    // Unsigned subtraction gives the true distance across the wrap: n = 5 and copiedCount =
    // 4294967290 differ by 11. After a long stall, say n = 5000 and copiedCount = 3000, the start
    // jumps to 3977 and 1023 entries are copied.
    if (n - copiedCount > (uint32_t) Maximizer::historySize - 1)
        copiedCount = n - (uint32_t) (Maximizer::historySize - 1);

    // The copies wait in a scratch array because whether one is sound is known only after the
    // counter has been read again. The clamp above keeps count below the array's size.
    std::array<Maximizer::HistoryEntry, Maximizer::historySize> copied;
    const uint32_t count = n - copiedCount;
    for (uint32_t k = 0; k < count; ++k)
        copied[k] = module.historyEntry (copiedCount + k);

    // Entries the writer may have reached meanwhile are dropped.
    const uint32_t after = module.historyWriteCount.load (std::memory_order_acquire);
    // Continuing with n = 5000 and a start of 3977: if the counter has reached 5001 by now, entry
    // 3977 is 1024 behind and is dropped, while 3978 is 1023 behind and is kept.
    for (uint32_t k = 0; k < count; ++k)
        if (after - (copiedCount + k) <= (uint32_t) Maximizer::historySize - 1)
        {
            // writeIndex points at the oldest slot, the one to overwrite next, which is why entry
            // (0) starts reading there. If more than 360 entries arrive at once, the later ones
            // simply overwrite the earlier.
            entries[(size_t) writeIndex] = copied[k];
            writeIndex = (writeIndex + 1) % length;
        }
    // This takes n and not the later count: entries written during the copy have not been read yet
    // and belong to the next tick. Dropped entries are not tried again.
    copiedCount = n;
    repaint();
}

juce::String SummiraHistoryView::ceilingText() const
{
    return "CEILING " + formatFixed (module.ceilingParam.get(), 1) + (module.truePeakParam.get() > 0.5f ? " dBTP" : " dBFS");
}

void SummiraHistoryView::paint (juce::Graphics& g)
{
    // The layers go from back to front: grid, input, output, reduction, ceiling line, captions.
    // Most fills are translucent, so changing the order changes the colours where traces overlap.
    const int w = getWidth(), h = getHeight();
    g.setColour (Palette::background);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 8.0f);

    const int mg = compact ? 4 : 10, labels = compact ? 0 : 26;
    // The inner max keeps a view narrower than its margins from going negative before the label
    // column is taken off; the plot then has zero width and the drawing degenerates harmlessly.
    const float pw = (float) std::max (0, std::max (0, w - 2 * mg) - labels), ph = (float) std::max (0, h - 2 * mg);
    const float left = (float) mg, right = left + pw, top = (float) mg, bottom = top + ph;
    // The scale runs from -36 dB at the bottom to +3 dB at the top, 39 dB in all, and clamps
    // values beyond. In a plot 254 pixels high, 0 dB lies 36/39 of the way up, about 234 pixels
    // above the bottom.
    auto yOf = [&] (float db) { return bottom - (std::min (std::max (db, -36.0f), 3.0f) + 36.0f) / 39.0f * ph; };

    for (int db = 0; db >= -30; db -= 6)
    {
        const float y = yOf ((float) db);
        // The cast selects the withAlpha overload that takes 0 to 255; the other takes a float
        // from 0 to 1. 178 is about 70 % opaque.
        g.setColour (Palette::outline.withAlpha ((juce::uint8) 178));
        g.drawLine (left, y, right, y, 1.0f);
        if (! compact)
        {
            g.setColour (Palette::textDim);
            g.setFont (monoFont (9.0f));
            g.drawText (juce::String (db), (int) right + 2, (int) y - 6, 24, 12, juce::Justification::centredLeft, false);
        }
    }

    float xs[length], input[length], output[length], reduction[length];
    for (int i = 0; i < length; ++i)
    {
        const auto& e = entry (i);
        // Dividing by length - 1 puts entry 0 exactly on the left edge and entry 359 exactly on
        // the right.
        xs[i] = left + (float) i * pw / (float) (length - 1);
        input[i] = yOf (e.inputPeakDb);
        output[i] = yOf (e.outputPeakDb);
        // Reduction has its own scale, downwards from the top: 18 dB or more reaches the middle of
        // the plot, and 9 dB a quarter of its height. It can't be read off the dB grid.
        reduction[i] = top + std::min (std::max (e.gainReductionDb / 18.0f, 0.0f), 1.0f) * ph * 0.5f;
    }

    const auto inputPath = closedTrace (left, right, bottom, xs, input, length);
    g.setColour (Palette::raised.withAlpha ((juce::uint8) 230));
    g.fillPath (inputPath);
    g.setColour (Palette::text.withAlpha ((juce::uint8) 71));
    g.strokePath (inputPath, juce::PathStrokeType (1.0f));

    const auto outputPath = closedTrace (left, right, bottom, xs, output, length);
    g.setGradientFill (juce::ColourGradient (Palette::meter.withAlpha ((juce::uint8) 140), 0.0f, top,
                                             Palette::accent.withAlpha ((juce::uint8) 64), 0.0f, bottom, false));
    g.fillPath (outputPath);
    g.setColour (juce::Colour (outputLineColour).withAlpha ((juce::uint8) 204));
    g.strokePath (outputPath, juce::PathStrokeType (1.0f));

    const auto reductionPath = closedTrace (left, right, top, xs, reduction, length);
    // The gradient's rectangle is the upper half, the furthest the reduction trace can reach.
    g.setGradientFill (accentGradient (accent, { left, top, pw, std::max (0.0f, ph / 2.0f) }, 0.55f));
    g.fillPath (reductionPath);
    g.setColour (accent);
    g.strokePath (reductionPath, juce::PathStrokeType (1.3f));

    // The ceiling goes through the same yOf as the peak traces, so an output peak above the dashed
    // line really exceeds the current setting. Older entries are still compared with the setting
    // of now.
    const float yCeiling = yOf (module.ceilingParam.get());
    const float dashes[] = { 5.0f, 4.0f };
    g.setColour (Palette::alert.withAlpha ((juce::uint8) 204));
    g.drawDashedLine ({ left, yCeiling, right, yCeiling }, dashes, 2, 1.0f);

    if (compact)
        return;
    g.setColour (Palette::textDim);
    g.setFont (sansBold (9.5f));
    const int textWidth = std::max (0, (int) pw - 12);
    g.drawText ("GAIN REDUCTION", mg + 6, mg + 4, textWidth, std::max (0, (int) ph - 8), juce::Justification::topLeft, false);
    // The caption sits just under the line, and its box shrinks as the ceiling moves down, so it
    // ends 4 pixels above the plot's bottom or has no height.
    const int ceilingTop = (int) yCeiling + 2;
    g.drawText (ceilingText(), mg + 6, ceilingTop, textWidth, std::max (0, (int) bottom - 4 - ceilingTop),
                juce::Justification::topRight, false);
}

//==============================================================================
SummiraLoudnessView::SummiraLoudnessView (const Maximizer& m, juce::Colour accentColour) : module (m), accent (accentColour)
{
    setInterceptsMouseClicks (false, false);
    startTimer (83);
}

SummiraLoudnessView::~SummiraLoudnessView()
{
    stopTimer();
}

// Each value is loaded on its own with relaxed order, so one reading may mix values from
// neighbouring updates. That suits a display, but nothing here should be taken as a consistent
// set.
SummiraLoudnessView::Reading SummiraLoudnessView::read() const
{
    const auto& meter = module.outputMeter;
    const float integrated = meter.integrated.load (std::memory_order_relaxed);
    const float target = Maximizer::targets[(size_t) Maximizer::targetIndex (module.targetParam.get())].lufs;
    const float ceiling = module.ceilingParam.get();

    Reading r;
    // Integrated loudness at or below -69.9 counts as no measurement. Deviation then stays 0,
    // which gives the bar no length, and the text shows dashes.
    r.valid = integrated > -69.9f;
    r.deviation = r.valid ? integrated - target : 0.0f;
    r.integrated = r.valid ? formatFixed (integrated, 1) : juce::String ("--");

    // The cast prints the target without its fraction, while the deviation is computed from the
    // full value.
    r.targetLine = "Target " + juce::String ((int) target) + " LUFS";
    if (r.valid)
        r.targetLine += "   " + formatFixed (r.deviation, 1, true) + " LU";
    if (module.autoTargetParam.get() > 0.5f)
    {
        const float offset = module.autoTargetOffsetDb.load (std::memory_order_relaxed);
        r.targetLine += "   Auto " + formatFixed (offset, 1, true) + " dB";
    }

    // A deviation of +3 LU fills half of the right side, and -9 LU saturates at the whole left
    // side.
    r.barFraction = std::min (std::max (r.deviation / 6.0f, -1.0f), 1.0f);
    // Within 1 LU either way, limits included, the bar takes the on-target colour; louder turns it
    // to the alert colour, quieter to the accent.
    r.barColour = std::abs (r.deviation) <= 1.0f ? juce::Colour (onTargetColour) : r.deviation > 1.0f ? Palette::alert : accent;

    // Momentary and short-term values are tested on their own, so they can show a number while the
    // integrated loudness is still a dash. The range follows the integrated value's validity
    // instead.
    auto lufs = [] (float v) { return v <= -69.9f ? juce::String ("--") : formatFixed (v, 1); };
    r.momentary = lufs (meter.momentary.load (std::memory_order_relaxed));
    r.shortTerm = lufs (meter.shortTerm.load (std::memory_order_relaxed));
    r.range = r.valid ? formatFixed (meter.loudnessRange.load (std::memory_order_relaxed), 1) : juce::String ("--");
    const float tp = module.truePeakMaxDb.load (std::memory_order_relaxed);
    r.truePeak = tp <= -119.0f ? juce::String ("--") : formatFixed (tp, 1);
    // The margin matches the one decimal shown: with a ceiling of -1.0, a peak of -0.96 reads as
    // -1.0 and raises no alert, while -0.94 reads as -0.9 and does.
    r.truePeakOver = tp > ceiling + 0.05f;
    return r;
}

void SummiraLoudnessView::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    // One reading serves the whole frame, so the number, the bar and its colour agree with each
    // other.
    const auto r = read();

    g.setColour (Palette::background.withAlpha ((juce::uint8) 140));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 8.0f);
    g.setColour (Palette::outline);
    g.drawRoundedRectangle (0.5f, 0.5f, (float) w - 1.0f, (float) h - 1.0f, 8.0f, 1.0f);

    g.setColour (accent.withAlpha ((juce::uint8) 230));
    g.setFont (sansBold (9.5f).withExtraKerningFactor (0.12f));
    g.drawText ("LOUDNESS  -  BS.1770-4", 10, 6, std::max (0, w - 20), std::max (0, std::min (12, h - 12)),
                juce::Justification::topLeft, false);

    // J is the inner width and H the height from y = 28 down to 10 pixels above the bottom edge.
    // At 262 by 222 they are 234 and 184.
    const int x = 14, J = std::max (0, w - 28), H = std::max (0, h - 20) - 18;
    int y = 28;
    g.setColour (Palette::textDim);
    g.setFont (sansBold (10.0f));
    g.drawText ("INTEGRATED", x, y, J, 14, juce::Justification::centredLeft, false);
    y += 14;
    g.setColour (Palette::text);
    g.setFont (monoFont (36.0f));
    g.drawText (r.integrated, x, y, J, 44, juce::Justification::centredLeft, false);
    g.setColour (Palette::textDim);
    g.setFont (sansBold (12.0f));
    g.drawText ("LUFS", x, y, J, 44, juce::Justification::centredRight, false);
    y += 44 + 6;

    const float cx = (float) x + (float) J / 2.0f;
    g.setColour (Palette::surface);
    g.fillRoundedRectangle ((float) x, (float) y, (float) J, 22.0f, 4.0f);
    // The length is signed and grows from the centre. With J = 234 the centre is at 131; a
    // fraction of -0.5 gives -58.5, so the bar starts at 72.5 and is 58.5 wide.
    const float length = (float) J / 2.0f * r.barFraction;
    g.setColour (r.barColour.withAlpha ((juce::uint8) 217));
    g.fillRoundedRectangle (std::min (cx, cx + length), (float) y + 3.0f, std::abs (length), 16.0f, 3.0f);
    g.setColour (Palette::text.withAlpha ((juce::uint8) 153));
    // The centre mark is painted after the bar so that it stays visible whichever way the bar
    // extends.
    g.fillRect (cx, (float) y, 1.0f, 22.0f);
    y += 22 + 3;

    g.setColour (Palette::textDim);
    g.setFont (juce::Font (10.5f));
    g.drawText (r.targetLine, x, y, J, 14, juce::Justification::centred, false);
    y += 14 + 8;

    // The two rows share what is left: with H = 184 and y = 139, (184 - 111) / 2 gives 36 pixels
    // each. Tall views stop at 44, and short ones go down to 0 without turning negative.
    const int rowHeight = std::min (std::max (0, H - (y - 28)) / 2, 44);
    struct Cell
    {
        const char* caption;
        // A reference into r, which therefore has to outlive the cells.
        const juce::String& value;
        bool alert;
    };
    const Cell cells[] = { { "MOMENTARY  LUFS", r.momentary, false }, { "SHORT-TERM  LUFS", r.shortTerm, false },
                           { "RANGE  LU", r.range, false }, { "TRUE PEAK  dBTP", r.truePeak, r.truePeakOver } };
    for (int k = 0; k < 4; ++k)
    {
        const int cellX = 16 + (k % 2) * (J / 2), cellY = y + (k / 2) * rowHeight;
        const int captionHeight = std::min (12, rowHeight);
        g.setColour (Palette::textDim);
        g.setFont (sansBold (9.0f));
        g.drawText (cells[k].caption, cellX, cellY, J / 2, captionHeight, juce::Justification::centredLeft, false);
        g.setColour (cells[k].alert ? Palette::alert : Palette::text);
        g.setFont (monoFont (17.0f));
        g.drawText (cells[k].value, cellX, cellY + captionHeight, J / 2, rowHeight - captionHeight, juce::Justification::centredLeft,
                    false);
    }
}

//==============================================================================
SummiraPanel::SummiraPanel (Maximizer& m, const ModuleUIContext& context) : module (m), compact (context.compact)
{
    // createPanel has already ruled out a null state; other callers must do the same.
    auto& state = *context.state;
    const auto accent = context.accent;
    auto knob = [&] (const char* shortId, const char* text, bool small)
    { return std::make_unique<Knob> (state, module.paramId (shortId), text, false, accent, small); };
    auto bar = [&] (const char* shortId) { return std::make_unique<ChoiceBar> (state, module.paramId (shortId), accent); };
    auto toggle = [&] (const char* shortId, const char* text)
    { return std::make_unique<Toggle> (state, module.paramId (shortId), text, accent); };

    history = std::make_unique<SummiraHistoryView> (module, accent, compact);
    gainKnob = knob ("gain", "Gain", compact);
    ceilingKnob = knob ("ceiling", "Ceiling", true);
    lookKnob = knob ("look", "Lookahead", true);
    releaseKnob = knob ("release", "Release", true);
    linkKnob = knob ("link", "Link", true);
    styleBar = bar ("style");
    ditherBar = bar ("dither");
    targetBar = bar ("target");
    previewBar = bar ("preview");
    autoReleaseToggle = toggle ("auto", "Auto Rel");
    truePeakToggle = toggle ("tp", "True Peak");
    unityToggle = toggle ("unity", "Unity Listen");
    autoTargetToggle = toggle ("autotgt", "Auto");
    lockToggle = toggle ("lock", "Lock");
    // The button only raises a flag for the module and touches no meter value from the interface
    // thread.
    resetButton = std::make_unique<dynui::ActionButton> ("Reset", accent, [this] { module.resetMetersRequest.store (true); });
    resetButton->setTooltip ("Reset the loudness and true-peak measurements");
    // The pointer stays null in compact form. layoutFull dereferences it unchecked, which holds
    // because compact is const and resized picks the layout by it.
    if (! compact)
        loudness = std::make_unique<SummiraLoudnessView> (module, accent);

    for (juce::Component* c : std::initializer_list<juce::Component*> {
             history.get(), gainKnob.get(), ceilingKnob.get(), lookKnob.get(), releaseKnob.get(), linkKnob.get(),
             styleBar.get(), ditherBar.get(), targetBar.get(), autoReleaseToggle.get(), truePeakToggle.get(),
             unityToggle.get(), resetButton.get(), autoTargetToggle.get(), lockToggle.get(), previewBar.get() })
        addAndMakeVisible (c);
    if (loudness != nullptr)
    {
        addAndMakeVisible (*loudness);
        // The loudness view was added after the button and would cover it, since layoutFull places
        // the button inside the view's area. The false leaves keyboard focus where it is.
        resetButton->toFront (false);
    }
}

SummiraPanel::~SummiraPanel() = default;

void SummiraPanel::paint (juce::Graphics& g)
{
    if (compact)
        return;
    // Captions belong to the panel, not to the bars, and are placed from the bars' current bounds,
    // so they follow each layout by themselves.
    auto caption = [&] (const juce::Component& c, const char* text, float above)
    {
        const auto b = c.getBounds().toFloat();
        dynui::drawSpacedText (g, { b.getX(), b.getY() - above, b.getWidth(), 11.0f }, text, Palette::textDim, 8.5f,
                               juce::Justification::centredLeft);
    };
    caption (*styleBar, "STYLE", 13.0f);
    caption (*ditherBar, "DITHER", 13.0f);
    caption (*targetBar, "LOUDNESS TARGET", 14.0f);
}

void SummiraPanel::resized()
{
    if (compact)
        layoutCompact (getWidth(), getHeight());
    else
        layoutFull (getWidth(), getHeight());
}

// Integer arithmetic throughout; no size below 0.
void SummiraPanel::layoutCompact (int w, int h)
{
    using std::max, std::min;
    auto place = [] (juce::Component& c, int x, int y, int width, int height)
    { c.setBounds (x, y, max (0, width), max (0, height)); };

    const int a = w < 9 ? 0 : w - 8;
    const int c = h < 5 ? 0 : h - 4;
    // The history takes 38 % of the height less 4 pixels: 85 of 226 when h is 230. From there each
    // part takes at most what rest still holds, so the heights never add up to more than c.
    const int hv = max (0, min (c, (38 * h - 152) / 100));
    place (*history, 4, 2, a, hv);
    int rest = c - hv;
    const int gap = min (rest, 4);
    rest -= gap;
    const int styleHeight = min (rest, 24);
    const int styleY = 2 + hv + gap;
    place (*styleBar, 4, styleY, a, styleHeight);
    rest -= styleHeight;

    // The constructor makes every control visible, so those without a place here have to be
    // hidden.
    for (juce::Component* hidden : std::initializer_list<juce::Component*> {
             lookKnob.get(), linkKnob.get(), ditherBar.get(), targetBar.get(), autoReleaseToggle.get(), truePeakToggle.get(),
             unityToggle.get(), resetButton.get(), autoTargetToggle.get(), lockToggle.get(), previewBar.get() })
        hidden->setVisible (false);

    const int gap2 = min (rest, 2);
    rest -= gap2;
    const int rowY = styleY + styleHeight + gap2, third = a / 3;
    place (*gainKnob, 4, rowY, third, rest);
    place (*ceilingKnob, 4 + third, rowY, third, rest);
    // Release takes the remainder of the division by three: a width of 292 splits into 97, 97 and
    // 98.
    place (*releaseKnob, 4 + 2 * third, rowY, a - 2 * third, rest);
}

void SummiraPanel::layoutFull (int w, int h)
{
    using std::max, std::min;
    auto place = [] (juce::Component& c, int x, int y, int width, int height)
    { c.setBounds (x, y, max (0, width), max (0, height)); };

    const int c = w < 29 ? 0 : w - 28;
    const int f = h < 17 ? 0 : h - 16;
    // b is the height of the upper block; 166 pixels are held back for margins and the two rows
    // below. For h = 440 it is 274.
    const int b = max (0, min (f, h - 166));
    const int d = min (c, 262);
    const int rightX = 14 + c - d;
    place (*history, 14, 8, c - d - min (c - d, 10), b);
    // The 52 pixels taken off leave room under the loudness view for the target bar's caption and
    // its 30 pixel row.
    const int loudnessHeight = b - min (b, 52);
    place (*loudness, rightX, 8, d, loudnessHeight);
    place (*resetButton, w - 76, 14, 54, 20);

    // Under the loudness view: Lock at the right end, Auto before it, the target bar over the rest.
    const int targetY = loudnessHeight + 28;
    const int lockWidth = min (d, 46);
    const int lockX = 14 + c - lockWidth;
    const int autoWidth = min (max (0, d - lockWidth - 3), 46);
    const int autoX = lockX - 3 - autoWidth;
    place (*lockToggle, lockX, targetY, lockWidth, 30);
    place (*autoTargetToggle, autoX, targetY, autoWidth, 30);
    place (*targetBar, rightX, targetY, autoX - 6 - rightX, 30);

    // Middle row: style and dither.
    const int middleY = b + min (f - b, 10) + 8;
    // Style gets 62 % of the inner width, 565 of 912 at w = 940, and dither the rest after a gap
    // of 10.
    const int styleWidth = max (0, min (c, (62 * w - 1736) / 100));
    const int ditherX = 14 + styleWidth + min (c - styleWidth, 10);
    place (*styleBar, 14, middleY, styleWidth, 30);
    place (*ditherBar, ditherX, middleY, 14 + c - ditherX, 30);

    // Bottom row: Gain, four knobs in equal slots, and a column of switches.
    const int rowY = middleY + 30 + 8;
    const int r = max (0, 8 + f - rowY);
    const int gainWidth = min (c, 130);
    place (*gainKnob, 14, rowY, gainWidth, r);
    const int t = min (max (0, c - gainWidth), 150);
    const int columnX = 14 + c - t;
    // At w = 940 the space between Gain and the switches is 632 pixels, so each slot is 158 and a
    // knob of 96 is centred with 31 on either side.
    const int slot = max (0, columnX - (14 + gainWidth)) / 4;
    int slotX = 14 + gainWidth;
    for (Knob* k : { ceilingKnob.get(), lookKnob.get(), releaseKnob.get(), linkKnob.get() })
    {
        const int kw = min (96, slot);
        place (*k, slotX + (slot - kw) / 2, rowY, kw, r);
        slotX += slot;
    }

    const int ih = min (26, max (0, r - 10) / 4);
    // The spare height is split over five gaps, above, between and below the switches. With r =
    // 200 they are 26 high and 19 apart; with r = 102 they are 23 high and the gap is 2.
    int gp = (r - 4 * ih) / 5;
    if (gp < 3)
        gp = 2;
    int y = rowY + min (r, gp);
    const int bottom = rowY + r;
    for (juce::Component* item : std::initializer_list<juce::Component*> { autoReleaseToggle.get(), truePeakToggle.get(),
                                                                            unityToggle.get(), previewBar.get() })
    {
        // In a row that is too low, bottom - y can turn negative; place then gives the switch no
        // height.
        place (*item, columnX, y, t, min (ih, bottom - y));
        y += ih + gp;
    }
}
} // namespace zt::ui
