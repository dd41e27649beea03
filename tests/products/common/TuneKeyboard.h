#pragma once

// The pitch-correction cell of a product's editor, shown on screen while tones play: which key the
// scale keyboard marks against the note the module targets.
#include "core/ZTProcessor.h"
#include "modules/vocal/PitchCorrect.h"
#include "modules/vocal/PitchCorrectPanel.h"
#include "tests/products/ProductTestSupport.h"
#include "tests/products/common/SungTone.h"
#include "tests/testproduct/TestSupport.h"
#include "ui/ZTEditor.h"
#include <functional>

namespace zt::producttest
{
struct KeyboardReading
{
    int markedKey = -1;   // the key the keyboard last drew as the current note
    int targetKey = -1;   // the pitch class of the module's target note
    juce::String meterNote; // the note meter's name for that target
};

// Opens the editor on the module "tune" in a window, plays a sung tone at firstHz and then one at
// heldHz (one second each, at 48 kHz, with the message loop running between blocks as a host's
// would), and reads the keyboard at the end. The program is loaded first; the module is switched on.
inline KeyboardReading keyboardAfterTones (ZTProcessor& p, int program, double firstHz, double heldHz)
{
    test::tolerateXErrors();
    const double rate = 48000.0;
    hostPrepare (p, rate);
    p.setCurrentProgram (program);
    setPlain (p, "tune_on", 1.0f);

    test::ScopedEnv select ("ZT_SNAPSHOT_SELECT", "tune");
    ui::ZTEditor editor (p);
    editor.addToDesktop (0);
    editor.setVisible (true);
    ui::VrKeyboard* keyboard = nullptr;
    std::function<void (juce::Component&)> find = [&] (juce::Component& c)
    {
        if (auto* k = dynamic_cast<ui::VrKeyboard*> (&c))
            keyboard = k;
        for (auto* child : c.getChildren())
            find (*child);
    };
    find (editor);
    KeyboardReading reading;
    if (keyboard == nullptr)
    {
        ADD_FAILURE() << "no scale keyboard in the tuning cell";
        return reading;
    }
    test::pumpMessages (100);

    juce::MidiBuffer midi;
    for (const double hz : { firstHz, heldHz })
    {
        auto tone = sungTone (hz, (int) rate, rate, 0.0);
        for (int start = 0; start + 512 <= tone.getNumSamples(); start += 512)
        {
            juce::AudioBuffer<float> block (tone.getArrayOfWritePointers(), 2, start, 512);
            p.processBlock (block, midi);
            test::pumpMessages (3);
        }
    }
    test::pumpMessages (150);

    const float target = keyboard->module.targetNote.load();
    reading.markedKey = keyboard->paintedKey;
    reading.targetKey = ui::VrKeyboard::markedKey (target);
    reading.meterNote = PitchCorrect::noteText (target);
    editor.removeFromDesktop();
    return reading;
}

// After a B and then a held A (220 Hz), the scale keyboard marks the A that the module targets and
// the note meter names, not the note it saw first.
inline void expectKeyboardMarksTheHeldA (int program)
{
    ZTProcessor p;
    const auto reading = keyboardAfterTones (p, program, 246.94, 220.0);
    EXPECT_EQ (reading.meterNote, "A3");
    EXPECT_EQ (reading.targetKey, 9);
    EXPECT_EQ (reading.markedKey, 9);
}
} // namespace zt::producttest
