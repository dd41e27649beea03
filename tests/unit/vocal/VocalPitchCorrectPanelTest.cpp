// The pitch correction panel: bounds in both forms, what each form holds and paints, the MIDI row
// and its status line, the mode change, "Reset notes", and sizes too small for the content.
#include "modules/vocal/PitchCorrectPanel.h"
#include "tests/testproduct/TestSupport.h"
#include "tests/unit/ModuleTestKit.h"
#include "tests/unit/DrawRecorder.h"
#include "tests/unit/UiTestSupport.h"
#include <gtest/gtest.h>
#include <cstdlib>

using namespace zt;
using namespace zt::ui;

namespace
{
// Sets the flag and hands the same module back, so it can run inside an initialiser list. The rig
// then takes the module with its MIDI choice already made.
PitchCorrect& withMidi (PitchCorrect& module, bool midi)
{
    module.midiInput = midi;
    return module;
}

// Builds one panel on a live module, at the size the module asks for. Member order matters: the
// module is constructed before the rig that refers to it, and the component is destroyed before
// both. The panel pointer owns nothing and points into the component.
struct PanelFixture
{
    PitchCorrect module { "vr", "Pitch", 20.0f };
    test::ModuleRig rig;
    ModuleUIContext context;
    std::unique_ptr<juce::Component> component;
    VeritonPanel* panel = nullptr;

    PanelFixture (bool compact, bool midi) : rig (withMidi (module, midi))
    {
        context.state = &rig.state();
        context.compact = compact;
        component = module.createPanel (context);
        // The cast yields null if the module returns another kind of component. The bounds test
        // asserts on this first; the other tests use the pointer directly.
        panel = dynamic_cast<VeritonPanel*> (component.get());
        const auto size = module.getPanelSize (compact);
        component->setSize (size.width, size.height);
        component->setVisible (true);
    }

    // Calls only the panel's own paint, so text drawn by child components is not in the result.
    // The recorded text has no spaces, which is why callers look for "MIDInotes" and strip the
    // spaces from what they expect.
    juce::String paintedText()
    {
        auto recording = spacetest::record (panel->getWidth(), panel->getHeight(), [&] (juce::Graphics& g) { panel->paint (g); });
        return recording.recorder->text();
    }
};

void expectBounds (juce::Component* c, juce::Rectangle<int> expected, const char* name)
{
    // The assert leaves this helper only, so a missing control is reported by name and the caller
    // goes on to the next one.
    ASSERT_NE (c, nullptr) << name;
    EXPECT_EQ (c->getBounds(), expected) << name;
}
} // namespace

TEST (VocalPitchCorrectPanel, BoundsInBothForms)
{
    PanelFixture full (false, true);
    ASSERT_NE (full.panel, nullptr);
    auto& p = *full.panel;
    using R = juce::Rectangle<int>;
    // The small knobs sit in three columns at x 502, 651 and 800, and two rows at y 292 and 423,
    // which leaves 4 px between rows. The reset button is centred under the keyboard: 81 + 120 / 2
    // = 141 = 6 + 270 / 2.
    const std::vector<std::tuple<juce::Component*, R, const char*>> rows {
        { p.keyCombo.get(), { 6, 5, 90, 30 }, "key" },        { p.scaleCombo.get(), { 104, 5, 200, 30 }, "scale" },
        { p.inputBar.get(), { 436, 5, 330, 30 }, "input" },   { p.modeBar.get(), { 780, 5, 170, 30 }, "mode" },
        { p.noteMeter.get(), { 6, 44, 270, 236 }, "meter" },  { p.history.get(), { 284, 44, 666, 236 }, "history" },
        { p.keyboard.get(), { 6, 290, 270, 150 }, "keyboard" }, { &p.resetButton, { 81, 446, 120, 24 }, "reset" },
        { p.midiCombo.get(), { 98, 478, 130, 24 }, "midi" },  { p.retuneKnob.get(), { 294, 321, 200, 200 }, "retune" },
        { p.humanizeKnob.get(), { 502, 292, 149, 127 }, "humanize" }, { p.flexKnob.get(), { 651, 292, 149, 127 }, "flex" },
        { p.vibratoKnob.get(), { 800, 292, 149, 127 }, "vibrato" },
        { p.transposeKnob.get(), { 502, 423, 149, 127 }, "transpose" },
        { p.formantKnob.get(), { 651, 423, 149, 127 }, "formant" }, { p.mixKnob.get(), { 800, 423, 149, 127 }, "mix" },
    };
    for (const auto& [c, r, name] : rows)
        expectBounds (c, r, name);
    EXPECT_EQ (p.midiLabelArea, (R { 6, 478, 270, 24 }));
    EXPECT_EQ (p.midiStatusArea, (R { 6, 506, 270, 14 }));
    EXPECT_EQ (p.retuneKnob->name, "Retune Speed");
    EXPECT_EQ (p.vibratoKnob->name, "Natural Vibrato");
    EXPECT_EQ (p.resetButton.getButtonText(), "Reset notes");

    PanelFixture compact (true, true);
    auto& c = *compact.panel;
    expectBounds (c.keyCombo.get(), { 4, 2, 64, 24 }, "key");
    expectBounds (c.scaleCombo.get(), { 72, 2, 224, 24 }, "scale");
    expectBounds (c.noteMeter.get(), { 4, 30, 292, 99 }, "meter");
    expectBounds (c.retuneKnob.get(), { 4, 131, 146, 97 }, "retune");
    // The two knobs split the meter's width: 4 + 146 = 150 is where the second starts, and it ends
    // at 296, level with the meter and the scale box.
    expectBounds (c.humanizeKnob.get(), { 150, 131, 146, 97 }, "humanize");
    // Only the meter, two drop-downs and two knobs, nothing painted of its own, and still a watcher.
    EXPECT_EQ (c.getNumChildComponents(), 5);
    EXPECT_EQ (c.history, nullptr);
    EXPECT_EQ (c.midiCombo, nullptr);
    EXPECT_NE (c.modeWatcher, nullptr);
    EXPECT_TRUE (compact.paintedText().isEmpty());
    // The fixture has MIDI input here, so it is the compact form that keeps the timer off.
    EXPECT_FALSE (c.isTimerRunning());
}

TEST (VocalPitchCorrectPanel, MidiRowAndStatusLine)
{
    PanelFixture noMidi (false, false);
    EXPECT_EQ (noMidi.panel->midiCombo, nullptr);
    // The full form without MIDI input has no held note to watch, so its timer stays off too.
    EXPECT_FALSE (noMidi.panel->isTimerRunning());
    EXPECT_FALSE (noMidi.paintedText().contains ("MIDInotes"));

    PanelFixture f (false, true);
    auto& p = *f.panel;
    EXPECT_TRUE (p.isTimerRunning());
    struct Row
    {
        float mode;
        int held;
        const char* text;
        juce::uint32 colour;
    };
    // The first row holds note 60 with the mode at 0, showing that "off" wins over a held note. In
    // the second, -1 means no note is held. The last two differ only in mode: 1 accepts the note
    // in any octave, 2 only in its own.
    const Row rows[] = {
        { 0.0f, 60, "off - MIDI is ignored", 0xff9a9ea8 },
        { 1.0f, -1, "no notes held - following the scale", 0xff9a9ea8 },
        { 1.0f, 60, "tuning to C4 (any octave)", 0xff8c7bff },
        { 2.0f, 60, "tuning to C4", 0xff8c7bff },
    };
    for (const auto& row : rows)
    {
        f.rig.set ("midi", row.mode);
        f.module.midiHeldNote.store (row.held);
        // Starts as transparent black, so a branch that forgot to write the colour would fail the
        // comparison below.
        juce::Colour colour;
        EXPECT_EQ (p.midiStatusText (&colour), row.text);
        EXPECT_EQ (colour.getARGB(), row.colour) << row.text;
        EXPECT_TRUE (f.paintedText().contains (juce::String (row.text).removeCharacters (" "))) << row.text;
        EXPECT_TRUE (f.paintedText().contains ("MIDInotes"));
    }

    // The timer notes a change once and stays quiet while nothing changes.
    p.timerCallback();
    // Both values are left over from the last table row, so changing the order of the rows changes
    // what is expected here.
    EXPECT_EQ (p.lastHeldNote, 60);
    EXPECT_EQ (p.lastMidiMode, 2);
}

TEST (VocalPitchCorrectPanel, LatencyLineFollowsThePreparedMode)
{
    PanelFixture f (false, true);
    f.rig.prepare (48000.0, 512);
    EXPECT_EQ (f.panel->latencyText(), "latency 19.5 ms");
    // The parameter changes at once, but the latency belongs to the mode that was last prepared.
    // The text asks for a restart until prepare runs again.
    f.rig.set ("mode", 1.0f);
    EXPECT_EQ (f.panel->latencyText(), "restart playback to apply the new latency");
    f.rig.prepare (48000.0, 512);
    EXPECT_EQ (f.panel->latencyText(), "latency 10.7 ms");
    f.rig.prepare (44100.0, 512);
    // The time stays the same at the lower rate, so the latency in samples has to scale with it. A
    // fixed 512 samples would be 10.7 ms at 48 kHz but 11.6 ms at 44.1 kHz.
    EXPECT_EQ (f.panel->latencyText(), "latency 10.7 ms");
    f.module.preparedSampleRate.store (0.0);
    // With a rate of zero the text divides by 1 instead, so the expected figure is simply the
    // sample count times 1000, to one decimal.
    EXPECT_EQ (f.panel->latencyText(), "latency " + juce::String ((double) f.module.getLatencySamples() * 1000.0, 1) + " ms");
}

TEST (VocalPitchCorrectPanel, ResetNotesGivesOneGesturePerNote)
{
    PanelFixture f (false, true);
    // Declared after the fixture, so the logs go away before the parameters they were made for.
    // Holding them by pointer keeps each log at a fixed address while the vector grows.
    std::vector<std::unique_ptr<uitest::GestureLog>> logs;
    for (int n = 0; n < 12; ++n)
    {
        // Every note starts at 1 or 2, never 0, so the reset has a real change to make on all
        // twelve. The log is made after this call, so this change is not among the counted events.
        f.rig.set ("note" + juce::String (n), n % 2 == 0 ? 1.0f : 2.0f);
        logs.push_back (std::make_unique<uitest::GestureLog> (f.rig.parameter ("note" + juce::String (n))));
    }
    f.panel->resetButton.onClick();
    for (int n = 0; n < 12; ++n)
    {
        const auto& events = logs[(size_t) n]->events;
        // Three events are one begin, one change and one end. A second gesture, or a change
        // repeated within the same one, would raise the count.
        ASSERT_EQ (events.size(), 3u) << n;
        EXPECT_EQ (events.front().kind, 'b');
        EXPECT_EQ (events.back().kind, 'e');
        EXPECT_EQ (f.rig.get ("note" + juce::String (n)), 0.0f);
    }
}

TEST (VocalPitchCorrectPanel, SurvivesTinySizesAndRenders)
{
    for (const bool compact : { false, true })
    {
        PanelFixture f (compact, true);
        f.rig.set ("midi", 1.0f);
        f.module.midiHeldNote.store (60);
        f.module.detectedNote.store (64.3f);
        f.module.correctedNote.store (64.05f);
        f.module.targetNote.store (64.0f);
        f.module.midiActive.store (true);
        // Called by hand so the needles take up the stored values before the render, without
        // waiting for a timer tick.
        f.panel->noteMeter->timerCallback();
        if (f.panel->history != nullptr)
        {
            float d[400], c[400], t[400];
            for (int i = 0; i < 400; ++i)
            {
                // The line steps up three semitones halfway, from 64 to 67, so the plot has to
                // draw a jump as well as a gentle wobble.
                const float base = i < 200 ? 64.0f : 67.0f;
                // Zero stands for no pitch. The first 10 of every 97 values are gaps, for example
                // 0 to 9 and 97 to 106, so the curves have to break and start again.
                d[i] = i % 97 < 10 ? 0.0f : base + 0.4f * std::sin ((float) i * 0.15f);
                c[i] = d[i] > 0.0f ? base + 0.1f * std::sin ((float) i * 0.15f) : 0.0f;
                // Adding 1000 marks a target that MIDI governs. From index 301 on, note 67 is
                // therefore sent as 1067.
                t[i] = d[i] > 0.0f ? (i > 300 ? 1000.0f + base : base) : 0.0f;
            }
            f.module.detectedFifo.push (d, 400);
            f.module.correctedFifo.push (c, 400);
            f.module.targetFifo.push (t, 400);
            f.panel->history->drain();
        }
        auto image = uitest::render (*f.component);
        // Writes pictures only when the variable is set. Its value is the start of the path, and
        // the compact form adds "_compact" so the two passes do not overwrite each other.
        if (const auto* stem = std::getenv ("ZT_TUNE_PANEL_PNG"))
        {
            juce::File file (juce::String (stem) + (compact ? "_compact.png" : ".png"));
            // A JUCE file stream appends to a file that exists, so an old picture has to go first
            // or the new one would land behind it.
            file.deleteFile();
            juce::FileOutputStream out (file);
            juce::PNGImageFormat().writeImageToStream (image, out);
        }
        for (const auto size : { juce::Point<int> { 0, 0 }, juce::Point<int> { 12, 6 }, juce::Point<int> { 250, 30 } })
        {
            f.component->setSize (size.x, size.y);
            for (auto* child : f.component->getChildren())
            {
                EXPECT_GE (child->getWidth(), 0) << size.toString();
                EXPECT_GE (child->getHeight(), 0) << size.toString();
            }
            // No pixel is read back. One is enough to give paint a valid target at each size.
            juce::Image small (juce::Image::ARGB, 1, 1, true);
            juce::Graphics g (small);
            f.component->paintEntireComponent (g, false);
        }
    }
}

namespace
{
juce::String meterText (VrNoteMeter& meter)
{
    auto recording = spacetest::record (meter.getWidth(), meter.getHeight(), [&] (juce::Graphics& g) { meter.paint (g); });
    return recording.recorder->text();
}

// Stores the values only. The needles do not move until the meter's timerCallback reads them, so
// each step below is a setPitch followed by one tick.
void setPitch (PitchCorrect& m, float detected, float corrected, float target)
{
    m.detectedNote.store (detected);
    m.correctedNote.store (corrected);
    m.targetNote.store (target);
}
} // namespace

TEST (VocalPitchCorrectPanel, NoteMeterNeedlesAndTexts)
{
    PanelFixture f (false, true);
    auto& meter = *f.panel->noteMeter;
    ASSERT_EQ (meter.getBounds().getWidth(), 270);

    // Silence: the dash, "listening", and no needle texts.
    setPitch (f.module, -1.0f, -1.0f, 60.0f);
    meter.timerCallback();
    auto silent = meterText (meter);
    EXPECT_TRUE (silent.startsWith ("-")) << silent;
    EXPECT_TRUE (silent.contains ("listening"));
    // The word "listening" itself contains "in", so it is taken out before looking for the
    // needle's label.
    EXPECT_FALSE (silent.replace ("listening", "").contains ("in"));
    // The scale's marks are drawn even when there is no voice.
    EXPECT_TRUE (silent.contains ("+50"));

    // The first target snaps both needles; a small move sweeps; a far new target snaps again.
    setPitch (f.module, 60.3f, 60.1f, 60.0f);
    meter.timerCallback();
    // Cents are the distance from the target times 100: (60.3 - 60) * 100 = 30. Floats near 60 are
    // about 4e-6 apart, which becomes a few 1e-4 after the multiplication, hence the tolerance.
    EXPECT_NEAR (meter.inCents, 30.0f, 1.0e-3f);
    EXPECT_NEAR (meter.outCents, 10.0f, 1.0e-3f);
    setPitch (f.module, 60.0f, 60.0f, 60.0f);
    meter.timerCallback();
    // One tick covers 35 % of the way to the new value, so going from 30 toward 0 leaves 19.5.
    EXPECT_NEAR (meter.inCents, 30.0f * 0.65f, 1.0e-3f);
    setPitch (f.module, 61.8f, 61.9f, 62.0f);
    meter.timerCallback();
    // A sweep from 19.5 would have stopped near 5.7. Reaching -20 in one tick shows that the
    // needle snapped.
    EXPECT_NEAR (meter.inCents, -20.0f, 1.0e-3f);
    EXPECT_NEAR (meter.outCents, -10.0f, 1.0e-3f);
    const auto voiced = meterText (meter);
    EXPECT_TRUE (voiced.contains ("D4")) << voiced;
    EXPECT_TRUE (voiced.contains ("in-20c")) << voiced;
    EXPECT_TRUE (voiced.contains ("out-10c")) << voiced;

    // Transposed up two: a voice two below the target is in tune before correction.
    f.rig.set ("transpose", 2.0f);
    setPitch (f.module, 58.0f, 60.0f, 60.0f);
    meter.timerCallback();
    // The transposition is added before comparing: 58 + 2 - 60 = 0. Without it the reading would
    // be -200 cents.
    EXPECT_NEAR (meter.inCents, 0.0f, 1.0e-3f);

    // A non-finite reading leaves the needles where they were.
    setPitch (f.module, std::numeric_limits<float>::quiet_NaN(), 60.0f, 60.0f);
    meter.timerCallback();
    EXPECT_TRUE (std::isfinite (meter.inCents));
    EXPECT_NEAR (meter.inCents, 0.0f, 1.0e-3f);

    // Compact: only the name and the gauge.
    PanelFixture c (true, true);
    setPitch (c.module, 60.3f, 60.1f, 60.0f);
    c.module.midiActive.store (true);
    c.panel->noteMeter->timerCallback();
    // Compares the whole text, so a label, a cents reading or a MIDI mark in the compact meter
    // would fail, even with midiActive set.
    EXPECT_EQ (meterText (*c.panel->noteMeter), "C4");

    // Down to nothing, without a negative gauge.
    for (const auto size : { juce::Point<int> { 0, 0 }, juce::Point<int> { 20, 10 }, juce::Point<int> { 60, 40 } })
    {
        meter.setSize (size.x, size.y);
        EXPECT_NO_THROW (meterText (meter));
    }
}

TEST (VocalPitchCorrectPanel, HistoryDrainsInOrderAndKeepsItsViewFinite)
{
    PanelFixture f (false, false);
    auto& history = *f.panel->history;
    // With the timer stopped, only the calls made here change the history, so the counts and view
    // values can be exact.
    history.stopTimer();

    // An empty history eases from 60 +- 7 toward the fallback 61 +- 7.5.
    auto paintOnce = [&] { spacetest::record (history.getWidth(), history.getHeight(), [&] (juce::Graphics& g) { history.paint (g); }); };
    paintOnce();
    // Each paint covers 8 % of what is left: 60 + 0.08 * (61 - 60) = 60.08, and for the span 14 +
    // 0.08 * (15 - 14) = 14.08.
    EXPECT_NEAR (history.viewCentre, 60.08f, 1.0e-4f);
    EXPECT_NEAR (history.viewSpan, 14.08f, 1.0e-4f);

    // More than one pass of detected values, fewer corrected ones and no targets: made up in order.
    std::vector<float> detected (300), corrected (100, 70.0f);
    for (size_t i = 0; i < detected.size(); ++i)
        detected[i] = 50.0f + (float) (i % 20);
    detected[5] = std::numeric_limits<float>::quiet_NaN();
    detected[6] = std::numeric_limits<float>::infinity();
    // Checks that the queue took all 300 values. A short push would otherwise look like a fault in
    // drain.
    ASSERT_EQ (f.module.detectedFifo.push (detected.data(), 300), 300);
    ASSERT_EQ (f.module.correctedFifo.push (corrected.data(), 100), 100);
    history.drain();
    EXPECT_EQ (history.writeIndex, 300);
    // The first and last values, and both sides of the seam at 100 where the corrected values run
    // out. From there on the sung value stands in for the corrected one, and a missing target
    // becomes 0.
    for (int i : { 0, 99, 100, 299 })
    {
        EXPECT_EQ (history.sung[(size_t) i], detected[(size_t) i]) << i;
        EXPECT_EQ (history.corrected[(size_t) i], i < 100 ? 70.0f : detected[(size_t) i]) << i;
        EXPECT_EQ (history.targets[(size_t) i], 0.0f) << i;
    }
    // NaN and infinity are stored as 0, the same as no pitch, so they cannot reach the view's
    // range.
    EXPECT_EQ (history.sung[5], 0.0f);
    EXPECT_EQ (history.sung[6], 0.0f);

    // A MIDI-governed target counts at its note; the view stays finite after the bad values.
    const float target[] = { 1064.0f };
    f.module.targetFifo.push (target, 1);
    f.module.detectedFifo.push (target, 0);
    // Each paint leaves 92 % of the distance, so after 200 of them practically nothing is left and
    // the view has settled.
    for (int i = 0; i < 200; ++i)
        paintOnce();
    EXPECT_TRUE (std::isfinite (history.viewCentre));
    // The sung values peak at 50 + 19 = 69 and the corrected ones at 70, so the top edge settles
    // 1.5 above that, at 71.5. A target counted as 1064 would push it far higher.
    EXPECT_NEAR (history.viewCentre + history.viewSpan / 2.0f, 70.0f + 1.5f, 0.05f);

    for (const auto size : { juce::Point<int> { 0, 0 }, juce::Point<int> { 30, 12 } })
    {
        history.setSize (size.x, size.y);
        paintOnce();
        EXPECT_TRUE (std::isfinite (history.viewSpan));
    }
}

TEST (VocalPitchCorrectPanel, KeyboardFlipsNotesAndShowsTheTarget)
{
    PanelFixture f (false, false);
    auto& keys = *f.panel->keyboard;
    ASSERT_EQ (keys.getWidth(), 270);
    f.rig.set ("key", 0.0f);
    f.rig.set ("scale", 1.0f); // C major
    // Seven white keys share the width less 1 px on each side: 268 / 7 is about 38.3 px per key.
    const float w = 268.0f / 7.0f;
    // E is the third white key, so its middle is 2.5 keys in. F sharp straddles the line between
    // the fourth and fifth, 4 keys in. At y 140 a click is below the black keys, at y 20 it is on
    // one.
    const float eX = 1.0f + 2.5f * w, fSharpX = 1.0f + 4.0f * w;

    struct Click
    {
        float x, y;
        int clicks;
        const char* note;
        float expected;
    };
    // The rows run in order and build on each other. A note holds 0 to follow the scale, 1 for
    // forced on and 2 for forced off, and a first click picks whichever is the opposite of what
    // the scale says.
    const Click clicks[] = {
        { eX, 140.0f, 1, "note4", 2.0f },       // in the scale: off
        { eX, 140.0f, 1, "note4", 0.0f },       // back to the scale
        { fSharpX, 20.0f, 1, "note6", 1.0f },   // outside it: on (the black key wins over F and G)
        { fSharpX, 20.0f, 2, "note6", 0.0f },   // a double click: back to the scale
    };
    for (const auto& click : clicks)
    {
        // A new log per click, so the three events counted below belong to that click alone.
        uitest::GestureLog log (f.rig.parameter (click.note));
        keys.mouseDown (uitest::mouseAt (keys, click.x, click.y, click.clicks));
        EXPECT_EQ (f.rig.get (click.note), click.expected) << click.note;
        ASSERT_EQ (log.events.size(), 3u);
        EXPECT_EQ (log.events.front().kind, 'b');
        EXPECT_EQ (log.events.back().kind, 'e');
    }

    // The target bar sits at the bottom of its key, only while there is a target.
    auto bottomOfE = [&] (float target)
    {
        f.module.targetNote.store (target);
        juce::Image image (juce::Image::ARGB, keys.getWidth(), keys.getHeight(), true);
        juce::Graphics g (image);
        keys.paint (g);
        return image.getPixelAt ((int) eX, keys.getHeight() - 5);
    };
    EXPECT_NE (bottomOfE (64.0f), bottomOfE (-1.0f));
    EXPECT_EQ (bottomOfE (-1.0f), bottomOfE (62.0f)); // D's bar, not E's

    // Under 2 px wide nothing can be hit.
    keys.setSize (1, 150);
    for (const float x : { 0.0f, 0.5f, 1.0f })
        EXPECT_EQ (keys.keyAt (x, 20.0f), -1);
}
