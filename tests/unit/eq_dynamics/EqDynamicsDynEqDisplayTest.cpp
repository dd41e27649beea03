// The dynamic equaliser display's analyser and its parameter writes.
#include "modules/eq_dynamics/DynEqDisplay.h"
#include "tests/testproduct/TestSupport.h"
#include <gtest/gtest.h>
#include <atomic>
#include <cmath>
#include <thread>

using namespace zt;

namespace
{
// Pushes a sine of the given level in blocks through a FIFO into the analyser, one update per block.
void feedSine (SpectrumAnalyser& analyser, SpscFifo& fifo, double hz, double levelDb, int updates)
{
    // Decibels of amplitude: 0 dB gives a peak of 1.0, -20 dB a peak of 0.1.
    const double amplitude = std::pow (10.0, levelDb / 20.0);
    std::vector<float> block (4096);
    // The sample count is static, so the time base runs on over blocks and over calls. Restarting
    // it in each block would put a phase step at the joins and spread the sine's energy over other
    // bins.
    static long t = 0;
    for (int u = 0; u < updates; ++u)
    {
        for (auto& s : block)
            s = (float) (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * hz * (double) (t++) / 48000.0));
        // Each block is pulled and analysed before the next is pushed, so the FIFO holds at most
        // one block of 4096 at a time, well within the 16384 the test prepares.
        fifo.push (block.data(), (int) block.size());
        analyser.pull (fifo);
        analyser.update();
    }
}
} // namespace

TEST (DynEqAnalyser, ReadsASineAtItsLevelRisesFastAndFallsSlowly)
{
    SpectrumAnalyser analyser;
    SpscFifo fifo;
    fifo.prepare (16384);
    // The width of one bin for a transform of 8192 points at 48 kHz, about 5.86 Hz. Multiples of
    // it put a sine exactly on a bin: 100 bins is 585.9 Hz and 700 bins is 4101.6 Hz.
    const double binHz = 48000.0 / 8192.0;

    struct Case { double hz, levelDb; };
    for (const auto& c : { Case { 100 * binHz, 0.0 }, Case { 700 * binHz, -20.0 }, Case { 1500.0, -6.0 } })
    {
        // Thirty updates feed 122880 samples, so the old sine has left the 8192-point window long
        // before the new one is measured. The analyser is kept between cases and falls slowly,
        // which is why each case uses a different frequency.
        feedSine (analyser, fifo, c.hz, c.levelDb, 30);
        // a bin-centred sine reads its level in its bin; between bins the band level still holds it
        EXPECT_NEAR (analyser.levelDb (c.hz - 0.1, c.hz + 0.1, 48000.0), c.levelDb, c.hz == 1500.0 ? 1.5 : 0.05) << c.hz;
        // The band of three bins on either side holds 7 bins, and the level is the mean power over
        // them. A sine at 0 dB should therefore read 10 log10 (7 / 1.5) = 6.7 dB lower, about -6.7
        // dB.
        EXPECT_NEAR (analyser.levelDb (c.hz - 3.0 * binHz, c.hz + 3.0 * binHz, 48000.0),
                     c.levelDb - 10.0 * std::log10 (7.0 / 1.5), 0.3) << c.hz;  // Hann: 1.5 bins of power over 7
        // A band far from the sines must stay 60 dB below the current one, which bounds the
        // leakage of the window. For the -20 dB case that means below -80 dB.
        EXPECT_LT (analyser.levelDb (8000.0, 9000.0, 48000.0), c.levelDb - 60.0) << c.hz;
    }

    // Nothing new: 1.2 dB per update, down to -140.
    const float before = analyser.spectrum()[256];
    // The FIFO is already empty here, so this pull brings no samples and the update that follows
    // can only let the spectrum fall. Bin 256 is at 1500 Hz, the last sine fed, so it starts well
    // above the floor.
    analyser.pull (fifo);
    analyser.update();
    EXPECT_NEAR (analyser.spectrum()[256], std::max (-140.0f, before - 1.2f), 1.0e-4f);
    // 200 updates at 1.2 dB make 240 dB, more than the whole way to -140, so the floor must be
    // reached exactly and then held.
    for (int i = 0; i < 200; ++i)
        analyser.update();
    EXPECT_EQ (analyser.spectrum()[256], -140.0f);
    // A band with equal ends still has to give a finite reading, here the floor.
    EXPECT_EQ (analyser.levelDb (9000.0, 9000.0, 48000.0), -140.0f);
    EXPECT_EQ (analyser.levelDb (30000.0, 40000.0, 48000.0), -140.0f);  // beyond the last bin
}

TEST (DynEqAnalyser, CollisionStrength)
{
    struct Case { double main, sidechain, expect; };
    // With main at -30 the strength follows how far the sidechain lies above it: 0 at 6 dB below,
    // 1 at 3 dB above, and halfway at -1.5 dB, since (-1.5 + 6) / 9 = 0.5. The last two rows have
    // a sidechain 10 and 12 dB louder, yet give 0 and 0.5 because the levels themselves are low.
    for (const auto& c : { Case { -30, -20, 1.0 }, Case { -30, -27, 1.0 }, Case { -30, -38, 0.0 }, Case { -30, -36, 0.0 },
                           Case { -30, -31.5, 0.5 }, Case { -70, -60, 0.0 }, Case { -54, -42, 0.5 } })
        EXPECT_NEAR (DynEqDisplay::collisionStrength (c.main, c.sidechain), c.expect, 1.0e-9) << c.main << " / " << c.sidechain;
}

TEST (DynEqEditing, ParameterWritesGoThroughGesturesAndStayLegal)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "gain", 1 }, "Gain",
                                                             juce::NormalisableRange<float> (-30.0f, 30.0f), 0.0f));
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "type", 1 }, "Type",
                                                              juce::StringArray { "A", "B", "C" }, 0));
    // The layout is moved into the host, which owns the parameters from here on; later code
    // reaches them through host.state.
    test::ParameterHost host (std::move (layout));

    // Counts what a host would see. A write without its gesture, or a gesture left open, shows up
    // as a mismatch between these counters.
    struct Spy : juce::AudioProcessorListener
    {
        int begins = 0, ends = 0, changes = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begins; }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ends; }
    } spy;
    host.addListener (&spy);
    // Reads the value in the parameter's own units. The pointer is null for an unknown id, so
    // callers must ask only for parameters that exist.
    const auto plain = [&] (const char* id) { return host.state.getRawParameterValue (id)->load(); };

    struct Case { const char* id; float value, expect; int gestures; };
    // The rows share one host and run in order: the NaN row expects 30 because the row before it
    // left 30 there. The gestures column also shows that a refused value or an unknown id opens no
    // gesture at all.
    const Case cases[] = {
        { "gain", 4.5f, 4.5f, 1 },
        { "gain", 99.0f, 30.0f, 1 },                              // clamped to the range
        { "gain", std::numeric_limits<float>::quiet_NaN(), 30.0f, 0 },  // never written
        { "type", 1.6f, 2.0f, 1 },                                // snapped to a choice
        { "none", 1.0f, 0.0f, 0 },
    };
    for (const auto& c : cases)
    {
        // Reset for each row, so the counts belong to a single write.
        spy.begins = spy.ends = 0;
        setParameterWithGesture (host.state, c.id, c.value);
        EXPECT_EQ (spy.begins, c.gestures) << c.id << " " << c.value;
        EXPECT_EQ (spy.ends, c.gestures) << c.id << " " << c.value;
        // The unknown id has no value to read, so only its gesture counts are checked.
        if (host.state.getParameter (c.id) != nullptr)
            EXPECT_FLOAT_EQ (plain (c.id), c.expect) << c.id << " " << c.value;
    }

    // A drag: one gesture, many values, an infinite one ignored.
    juce::RangedAudioParameter* slot = nullptr;
    // The change count is cleared as well, because this part counts single writes within one
    // gesture.
    spy.begins = spy.ends = spy.changes = 0;
    // The slot keeps the parameter for the length of the drag, so the following writes need no id.
    beginParameterGesture (slot, host.state, "gain");
    for (float v : { -3.0f, -6.0f, std::numeric_limits<float>::infinity() })
        setGestureValue (slot, v);
    // Stops the test here if the id was not found, since the next line dereferences the slot.
    ASSERT_NE (slot, nullptr);
    // The caller closes the gesture itself; setting values only writes between begin and end.
    slot->endChangeGesture();
    EXPECT_EQ (spy.begins, 1);
    // Two changes for three values: -3 and -6 are written, infinity is dropped, and the parameter
    // stays at -6.
    EXPECT_EQ (spy.changes, 2);
    EXPECT_FLOAT_EQ (plain ("gain"), -6.0f);

    // The slot still points at "gain" here. An unknown id must overwrite it with null, or the
    // write below would land on the old parameter.
    beginParameterGesture (slot, host.state, "none");
    EXPECT_EQ (slot, nullptr);
    setGestureValue (slot, 1.0f);  // harmless
    // The spy is declared after the host and so is destroyed before it; the host must not keep a
    // pointer to it.
    host.removeListener (&spy);
}

//==================================================================================================
#include "tests/unit/eq_dynamics/EqDynamicsDynEqUiRig.h"
#include "tests/unit/UiTestSupport.h"

namespace
{
// A display of the rig's equaliser.
struct DisplayRig : test::DynEqUiRig
{
    // Held by pointer so that a test can destroy the display while the equaliser lives on. As a
    // member of the derived class it also goes before the base's equaliser.
    std::unique_ptr<DynEqDisplay> display;

    DisplayRig (bool compact, int width, int height)
    {
        display = std::make_unique<DynEqDisplay> (*eq, context (compact));
        display->setSize (width, height);
    }
    // Finds the index whose frequency is nearest by ratio, as on a logarithmic axis: for 1000 Hz,
    // 1100 is nearer than 900, although both are 100 Hz away.
    int gridPointNear (double hz) const
    {
        const auto& f = display->gridFreqs;
        return (int) (std::min_element (f.begin(), f.end(), [hz] (double a, double b) { return std::abs (std::log (a / hz)) < std::abs (std::log (b / hz)); }) - f.begin());
    }
};
} // namespace

TEST (DynEqDisplayModel, PlotGridAndAxes)
{
    struct Case { bool compact; int w, h; juce::Rectangle<float> plot; };
    // The full layout loses 1 pixel at the left, right and top and 17 at the bottom, so 1000 x 344
    // leaves 998 x 326. The compact one loses 2 on each side. The last two cases are smaller than
    // their margins and must give a size of zero, not a negative one.
    for (const auto& c : { Case { false, 1000, 344, { 1, 1, 998, 326 } }, Case { true, 296, 148, { 2, 2, 292, 144 } },
                           Case { false, 1000, 10, { 1, 1, 998, 0 } }, Case { true, 3, 3, { 2, 2, 0, 0 } } })
    {
        DisplayRig r (c.compact, c.w, c.h);
        auto& d = *r.display;
        SCOPED_TRACE (std::to_string (c.w) + " x " + std::to_string (c.h));
        EXPECT_EQ (d.plotArea, c.plot);
        // One grid point for every two pixels, with at least 8: 998 pixels give 499 points, and a
        // plot of no width still gives 8.
        EXPECT_EQ ((int) d.gridX.size(), std::max (8, (int) (c.plot.getWidth() / 2)));
        // Checked before the early exit because a plot of zero size is where dividing by the width
        // or height would give infinity or NaN.
        EXPECT_TRUE (std::isfinite (d.xToFrequency (5.0f)) && std::isfinite (d.yToGain (5.0f)));
        if (c.plot.getWidth() <= 0.0f || c.plot.getHeight() <= 0.0f)
            continue;
        EXPECT_NEAR (d.xToFrequency (c.plot.getX()), 10.0, 1.0e-6);
        EXPECT_NEAR (d.xToFrequency (c.plot.getRight()), 25000.0, 0.01);
        // The axis is logarithmic from 10 Hz to 25 kHz, a ratio of 2500. 1 kHz is 100 times the
        // start, so it sits at ln 100 / ln 2500 = 0.589 of the width, x = 588.4 in the full
        // layout.
        EXPECT_NEAR (d.frequencyToX (1000.0), c.plot.getX() + c.plot.getWidth() * std::log (100.0) / std::log (2500.0), 1.0e-3);
        EXPECT_NEAR (d.gridFreqs.back(), 0.4995 * 48000.0, 0.01);  // the top grid point stops below Nyquist
        // +-R at 44 % of the height; curves cut off at 1.25 R
        const double R = 12.0;
        // In the full layout 12 dB lies 0.44 * 326 = 143.4 pixels above the centre line.
        EXPECT_NEAR (d.gainToY (R), c.plot.getCentreY() - 0.44f * c.plot.getHeight(), 1.0e-3);
        // At a range of 12 dB all gains above 15 dB share one y, so a steep curve can't run far
        // out of the plot.
        EXPECT_EQ (d.gainToY (100.0), d.gainToY (1.25 * R));
        EXPECT_NEAR (d.yToGain (d.gainToY (-7.5)), -7.5, 1.0e-4);
        // The range is an index, and 3 means +-30 dB. The new scale must apply to the next
        // conversion, with no rebuild or tick between.
        r.eq->displayRange = 3;
        EXPECT_NEAR (d.gainToY (30.0), c.plot.getCentreY() - 0.44f * c.plot.getHeight(), 1.0e-3);
    }
}

TEST (DynEqDisplayModel, CurvesGlideRiseFromZeroAndJumpOnTypeChange)
{
    DisplayRig r (false, 1000, 344);
    auto& d = *r.display;
    r.band (0, "use", 1.0f);
    r.band (0, "gain", 6.0f);
    r.band (0, "freq", 1000.0f);
    r.band (1, "use", 1.0f);
    r.band (1, "type", 3.0f);  // a low cut at its default frequency
    r.band (1, "on", 0.0f);
    // The grid need not contain 1000 Hz exactly, so the peak is read at the nearest point, with a
    // tolerance to match.
    const int k = r.gridPointNear (1000.0);

    d.updateCurves (48000.0);
    // a new band rises from the centre line: its first tick is a little over a quarter of the way
    EXPECT_NEAR (d.bandCurves[0][(size_t) k], 0.28 * 6.0, 0.05);
    // If each tick covers 28 % of what is left, 40 ticks leave 0.72^40, about two millionths of
    // the way, so the curve counts as arrived.
    for (int tick = 0; tick < 40; ++tick)
        d.updateCurves (48000.0);
    EXPECT_NEAR (d.bandCurves[0][(size_t) k], 6.0, 0.05);
    EXPECT_TRUE (d.anyBandInUse);
    EXPECT_FALSE (d.anyBandDynamic);

    // The band that is off is drawn but not summed.
    for (size_t j = 0; j < d.liveTotal.size(); ++j)
        ASSERT_FLOAT_EQ (d.liveTotal[j], d.bandCurves[0][j]) << j;
    // Index 0 is the lowest grid frequency, deep in the low cut's stop band. The curve is there
    // although the band is off, while the totals above ignore it.
    EXPECT_LT (d.bandCurves[1][0], -20.0f);

    // A new type jumps to its target at once.
    r.band (0, "type", 1.0f);
    // Type and gain change before a single tick. Had the gain glided, it would stand at 6 - 0.28 *
    // 15 = 1.8 dB after it instead of -9.
    r.band (0, "gain", -9.0f);
    d.updateCurves (48000.0);
    EXPECT_NEAR (d.smoothGainDb[0], -9.0, 1.0e-4);
    EXPECT_NEAR (d.bandCurves[0][0], -9.0, 0.1);  // the low shelf's floor

    // A dynamic band: the live total follows the dynamics, the static total does not.
    r.band (0, "dyn", -6.0f);
    // No audio runs in this test, so the gain that the dynamics would apply is stored by hand.
    r.eq->bandGainDb[0].store (-6.0f);
    for (int tick = 0; tick < 40; ++tick)
        d.updateCurves (48000.0);
    EXPECT_TRUE (d.anyBandDynamic);
    // Both totals contain the band's own -9 dB; they differ only by the -6 dB of dynamics. Index 0
    // lies on the shelf's floor, where the full gain shows.
    EXPECT_NEAR (d.liveTotal[0] - d.staticTotal[0], -6.0, 0.1);
}

TEST (DynEqDisplayModel, ReadoutBadgesAndInstanceNames)
{
    DisplayRig r (false, 1000, 344);
    auto& d = *r.display;
    r.band (0, "use", 1.0f);
    r.band (0, "gain", 6.0f);
    r.band (0, "freq", 1250.0f);
    r.band (0, "dyn", -3.0f);
    r.band (1, "use", 1.0f);
    r.band (1, "type", 3.0f);
    r.band (1, "freq", 130.0f);
    r.band (1, "slope", 0.0f);

    struct Case { int band; const char* text; };
    // The fields depend on the type: a cut shows its slope in place of gain and Q. The note is the
    // nearest semitone with the rest in cents: 1250 Hz is 18.08 semitones above A4, so D#6 +8c,
    // and 130 Hz is 21.11 below it, so C3 -11c.
    for (const auto& c : { Case { 0, "1  Bell   1.25 kHz   +6.0 dB   Q 1.00   dyn -3.0   D#6 +8c" },
                           Case { 1, "2  Low Cut   130 Hz   6 dB/oct   C3 -11c" } })
    {
        d.hoverBand = c.band;
        EXPECT_EQ (d.readoutText(), c.text);
    }
    d.hoverBand = -1;
    EXPECT_EQ (d.readoutText(), "");  // the mouse is elsewhere

    EXPECT_EQ (d.linearPhaseBadge(), "");
    r.rig->set ("linear", 1.0f);
    r.eq->prepare (44100.0, 512, 2);
    r.processor->prepareToPlay (44100.0, 512);
    // The test makes no timer tick, so the grid is rebuilt by hand after the change of sample
    // rate.
    d.rebuildGrid();
    EXPECT_EQ (d.linearPhaseBadge(), "LINEAR PHASE  192 ms");
    r.rig->set ("autogain", 1.0f);
    // -3.25 is exact in binary and so a true tie between -3.2 and -3.3; the badge is expected to
    // round it away from zero.
    r.eq->autoGainDb.store (-3.25f);
    EXPECT_EQ (d.autoGainBadge(), "AUTO GAIN  -3.3 dB");

    r.eq->label = "Lead Vox";
    const auto listed = DynEqDisplay::listedInstances();
    // Its construction alone must enter it in the list, where it has to be the last entry. Counts
    // are compared before and after, so other living instances don't matter.
    DynEQ unnamed ("eq", 4, "EQ");
    const auto more = DynEqDisplay::listedInstances();
    ASSERT_EQ (more.size(), listed.size() + 1);
    EXPECT_EQ (more.back().second, "EQ " + juce::String (unnamed.instanceNumber));
    EXPECT_NE (std::find_if (more.begin(), more.end(), [] (auto& e) { return e.second == "Lead Vox"; }), more.end());
}

// The host names the track on a thread of its own while the display's timer copies the name into
// the module's label: every label seen is one of the names the host gave, whole.
TEST (DynEqDisplayModel, TrackNameFromAnotherThreadArrivesWhole)
{
    DisplayRig r (true, 296, 148);
    // The two names differ in length and in every part, so a label mixed from both would equal
    // neither.
    const juce::String names[] = { "Lead Vox", "Backing vocals, doubled and panned wide (take 3)" };
    std::atomic<bool> stop { false };
    std::atomic<int> writes { 0 };
    // The thread captures the test's locals by reference, so it must be joined before they go out
    // of scope.
    std::thread host ([&]
    {
        for (int i = 0; ! stop.load(); ++i)
        {
            juce::AudioProcessor::TrackProperties properties;
            properties.name = names[i % 2];
            r.processor->updateTrackProperties (properties);
            // Counted after the call, so the loop below knows that this many names were handed
            // over completely.
            ++writes;
        }
    });
    int ticks = 0;
    // Runs until there have been at least 50 ticks and at least 1000 names, so a slow start of
    // either thread can't end the test before the two overlap.
    while (ticks < 50 || writes.load() < 1000)
    {
        r.display->timerCallback();
        ++ticks;
        // The label is read on the thread that also runs the timer callback, so only the handover
        // of the name crosses threads.
        const auto& label = r.eq->label;
        // Empty is allowed here because a tick can come before the host has given its first name.
        EXPECT_TRUE (label.isEmpty() || label == names[0] || label == names[1]) << label;
    }
    stop = true;
    host.join();
    // After the join no write is under way, so one more tick must deliver a name and empty is no
    // longer accepted.
    r.display->timerCallback();
    EXPECT_TRUE (r.eq->label == names[0] || r.eq->label == names[1]) << r.eq->label;
}

TEST (DynEqDisplayModel, PaintsEveryLayerWithoutTrouble)
{
    for (const bool compact : { false, true })
    {
        DisplayRig r (compact, compact ? 296 : 1000, compact ? 148 : 344);
        auto& d = *r.display;
        auto noise = test::noise (1, 8192, 1);
        // 8192 samples are one full analysis window, enough to give both spectra something to
        // draw.
        r.processor->inputFifo.push (noise.getReadPointer (0), 8192);
        r.processor->outputFifo.push (noise.getReadPointer (0), 8192);
        const auto empty = uitest::render (d);  // no band: the hint
        for (int b = 0; b < 6; ++b)
        {
            r.band (b, "use", 1.0f);
            // Low cut, three bells and two further types, so that different curve shapes are drawn
            // together. The frequencies below triple from band to band: 60, 180, 540, 1620, 4860
            // and 14580 Hz.
            static constexpr float types[] = { 3, 0, 0, 0, 2, 5 };
            r.band (b, "type", types[b]);
            r.band (b, "gain", b % 2 == 0 ? 6.0f : -4.0f);
            r.band (b, "freq", 60.0f * std::pow (3.0f, (float) b));
        }
        r.band (2, "dyn", -6.0f);
        r.eq->selectedBand = 2;
        r.eq->soloBand = 4;
        // The display is given its own equaliser's number and a very high one that is not expected
        // to exist; painting has to cope with both.
        d.shownInstances = { r.eq->instanceNumber, 99999 };
        // Enough ticks for the gliding curves to settle, so the picture shows the bands at their
        // full gain.
        for (int tick = 0; tick < 40; ++tick)
            d.timerCallback();
        const auto image = uitest::render (d);
        EXPECT_EQ (image.getWidth(), d.getWidth());
        // Pictures are written only when the variable names a directory; a normal run leaves no
        // files behind.
        if (const char* dir = std::getenv ("ZT_DYNEQ_PNG"))
        {
            juce::File file (juce::String (dir) + (compact ? "/dyneq_compact.png" : "/dyneq_full.png"));
            // A JUCE file stream appends to an existing file, so an old picture would otherwise
            // stay in front of the new one.
            file.deleteFile();
            juce::FileOutputStream out (file);
            juce::PNGImageFormat().writeImageToStream (image, out);
        }
        // A component without area is painted too; there is no value to check, only that it gets
        // through.
        d.setSize (0, 0);
        uitest::render (d);
    }
}

//==================================================================================================
namespace
{
using Mods = juce::ModifierKeys;
const Mods left = Mods::leftButtonModifier;

// Reads back from the parameter, not from the display, so the tests see what an edit really wrote.
float plainOf (DisplayRig& r, int b, const char* key) { return r.rig->get (bandParamId (*r.eq, b, key)); }

// A rig whose bands are all in use except the first `free` ones... or, by default, none in use.
void fillBands (DisplayRig& r, int from)
{
    // Starts at `from` and goes to the last band, so 0 leaves no band free for a new one.
    for (int b = from; b < r.eq->bandCount; ++b)
        r.band (b, "use", 1.0f);
}
} // namespace

TEST (DynEqDisplayEditing, DoubleClickAddsByWhereItLands)
{
    struct Case { const char* name; double hz; double gain; int type; float expectGain; bool full; };
    // A type of -1 marks the case where no band may be added. The bell's gain goes to the nearest
    // 0.5 dB, 3.3 to 3.5, while the cuts ignore the height of the click and keep 0.
    const Case cases[] = {
        { "25 Hz: a low cut", 25.0, 5.0, FilterType::lowCut, 0.0f, false },
        { "18 kHz: a high cut", 18000.0, -5.0, FilterType::highCut, 0.0f, false },
        { "1 kHz at +3.3 dB: a bell at +3.5", 1000.0, 3.3, FilterType::bell, 3.5f, false },
        { "every band in use: nothing", 1000.0, 3.3, -1, 0.0f, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DisplayRig r (false, 1000, 344);
        auto& d = *r.display;
        if (c.full)
            fillBands (r, 0);
        int selections = 0;
        d.onSelectionChanged = [&] { ++selections; };
        // The position comes from the display's own axes, so the click lands on the wanted
        // frequency and gain whatever the plot's margins are.
        d.mouseDoubleClick (uitest::mouseAt (d, d.frequencyToX (c.hz), d.gainToY (c.gain), 2, left));
        if (c.type < 0)
        {
            EXPECT_EQ (selections, 0);
            EXPECT_EQ (r.eq->selectedBand, -1);
            continue;
        }
        EXPECT_EQ (plainOf (r, 0, "use"), 1.0f);
        EXPECT_EQ ((int) plainOf (r, 0, "type"), c.type);
        EXPECT_NEAR (plainOf (r, 0, "freq"), c.hz, c.hz * 0.01);
        EXPECT_NEAR (plainOf (r, 0, "gain"), c.expectGain, 1.0e-4f);
        EXPECT_NEAR (plainOf (r, 0, "q"), c.type == FilterType::bell ? 1.0f : 0.71f, 1.0e-3f);
        // With no band in use the first one is taken, and it becomes the selected band with
        // exactly one notification.
        EXPECT_EQ (r.eq->selectedBand, 0);
        EXPECT_EQ (selections, 1);
    }
}

TEST (DynEqDisplayEditing, DraggingHandles)
{
    struct Case { const char* name; int type; Mods mods; float dx, dy; bool gainMoves; };
    const Case cases[] = {
        { "bell: frequency and gain", FilterType::bell, left, 100.0f, -40.0f, true },
        { "bell with Shift: 0.15 as far", FilterType::bell, Mods (Mods::leftButtonModifier | Mods::shiftModifier), 100.0f, -40.0f, true },
        { "low cut: frequency only", FilterType::lowCut, left, 100.0f, -40.0f, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DisplayRig r (false, 1000, 344);
        auto& d = *r.display;
        r.band (0, "use", 1.0f);
        r.band (0, "type", (float) c.type);
        r.band (0, "freq", 500.0f);
        // The handle's position is asked for after a curve update, so that it reflects the
        // parameters just set.
        d.updateCurves (48000.0);
        const auto start = d.handlePosition (0);
        juce::AudioProcessorParameter& freq = r.rig->parameter (bandParamId (*r.eq, 0, "freq"));
        uitest::GestureLog log (freq);

        // The button goes down without Shift in each case; only the drag carries the modifiers, so
        // Shift must take effect in mid-drag.
        d.mouseDown (uitest::mouseAt (d, start.x, start.y, 1, left));
        d.mouseDrag (uitest::mouseAt (d, start.x + c.dx, start.y + c.dy, 1, c.mods));
        const float k = c.mods.isShiftDown() ? 0.15f : 1.0f;
        // The shift is in pixels along the logarithmic axis. 500 Hz lies at x = 500, so 100 pixels
        // lead to about 1095 Hz, and the 15 pixels left with Shift to about 562 Hz.
        EXPECT_NEAR (plainOf (r, 0, "freq"), d.xToFrequency (d.frequencyToX (500.0) + k * c.dx), 2.0);
        // 40 pixels up are 40 * 12 / 143.4 = 3.35 dB, rounded to 3.3 in steps of 0.1; with Shift
        // 0.50 dB, so 0.5. A cut's gain stays at 0.
        const float expectGain = c.gainMoves ? std::round (k * 40.0f * 12.0f / (0.44f * d.plotArea.getHeight()) * 10.0f) / 10.0f : 0.0f;
        EXPECT_NEAR (plainOf (r, 0, "gain"), expectGain, 1.0e-4f);
        EXPECT_EQ (log.events.front().kind, 'b');
        d.mouseUp (uitest::mouseAt (d, start.x + c.dx, start.y + c.dy, 1, c.mods));
        EXPECT_EQ (log.events.back().kind, 'e');
        // One begin for the whole drag lets a host record it as a single edit.
        EXPECT_EQ (std::count_if (log.events.begin(), log.events.end(), [] (auto& e) { return e.kind == 'b'; }), 1);
    }
}

TEST (DynEqDisplayEditing, GesturesEndWithTheDisplayAndAFlatPlotWritesNothingBad)
{
    for (const bool destroy : { true, false })
    {
        DisplayRig r (false, 1000, destroy ? 344 : 150);  // 150 high: no room left for the plot
        auto& d = *r.display;
        // JUCE components start hidden, and hiding one that is already hidden notifies nobody, so
        // the later call would have no effect without this.
        d.setVisible (true);
        r.band (0, "use", 1.0f);
        r.band (0, "dyn", -6.0f);
        d.updateCurves (48000.0);
        juce::AudioProcessorParameter& gain = r.rig->parameter (bandParamId (*r.eq, 0, "gain"));
        uitest::GestureLog log (gain);
        const auto start = d.handlePosition (0);
        d.mouseDown (uitest::mouseAt (d, start.x, start.y, 1, left));
        d.mouseDrag (uitest::mouseAt (d, start.x + 5.0f, start.y - 30.0f, 1, left));
        EXPECT_TRUE (std::isfinite (plainOf (r, 0, "gain")));
        EXPECT_TRUE (std::isfinite (plainOf (r, 0, "freq")));
        // The mouse button is never released, so destroying or hiding the display has to end the
        // gesture itself. After the reset `d` refers to a dead object and must not be used.
        if (destroy)
            r.display.reset();
        else
            d.setVisible (false);
        ASSERT_FALSE (log.events.empty());
        EXPECT_EQ (log.events.back().kind, 'e') << (destroy ? "destroyed" : "hidden") << " mid-drag";
    }
}

TEST (DynEqDisplayEditing, WheelAndKeys)
{
    DisplayRig r (false, 1000, 344);
    auto& d = *r.display;
    r.band (0, "use", 1.0f);
    r.band (0, "dyn", -2.9f);
    d.updateCurves (48000.0);
    const auto at = d.handlePosition (0);
    // The braces clear the remaining fields, so the wheel moves only vertically and carries no
    // flags.
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 1.0f;
    d.mouseWheelMove (uitest::mouseAt (d, at.x, at.y, 1, Mods::shiftModifier), wheel);
    EXPECT_NEAR (plainOf (r, 0, "dyn"), 3.0f, 1.0e-4f);  // -2.9 + 6 = 3.1, to the nearest 0.5
    d.mouseWheelMove (uitest::mouseAt (d, at.x, at.y, 1, {}), wheel);
    // One unit of wheel multiplies Q by 2^1.6, from 1.00 to about 3.03.
    EXPECT_NEAR (plainOf (r, 0, "q"), std::pow (2.0f, 1.6f), 1.0e-3f);
    // 200 pixels to the side no handle is under the mouse, so Q must keep its value.
    d.mouseWheelMove (uitest::mouseAt (d, at.x + 200.0f, at.y, 1, {}), wheel);  // empty space
    EXPECT_NEAR (plainOf (r, 0, "q"), std::pow (2.0f, 1.6f), 1.0e-3f);

    // Solo and selection both point at the band, because deleting it must clear both and not leave
    // them on an unused band.
    r.eq->soloBand = 0;
    r.eq->selectedBand = 0;
    EXPECT_TRUE (d.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey)));
    EXPECT_EQ (plainOf (r, 0, "use"), 0.0f);
    EXPECT_EQ (r.eq->selectedBand, -1);
    EXPECT_EQ (r.eq->soloBand.load(), -1);
    // False tells JUCE the key was not used, so it can be passed on to the parents.
    EXPECT_FALSE (d.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));  // nothing selected
}

TEST (DynEqDisplayEditing, MenuActionsByItem)
{
    struct Case { const char* name; bool band; int id; float gainBefore; std::vector<std::pair<const char*, float>> expect; };
    // In the band menu, 100 plus a type changes the band's type; in the display menu, 10 plus a
    // type adds a band of it. So 103 and 13 both mean type 3.
    const Case cases[] = {
        { "Make dynamic on +6 dB: +3 and auto", true, 1, 6.0f, { { "dyn", 3.0f }, { "auto", 1.0f } } },
        { "Make dynamic at 0 dB: -6", true, 1, 0.0f, { { "dyn", -6.0f }, { "auto", 1.0f } } },
        { "Low Cut chosen again: Q back to 0.71", true, 103, 0.0f, { { "type", 3.0f }, { "q", 0.71f } } },
        { "Air: 10 kHz", true, 108, 0.0f, { { "type", 8.0f }, { "freq", 10000.0f } } },
        { "the top Air frequency is the parameter's 30 kHz", true, 404, 0.0f, { { "freq", 30000.0f } } },
        { "Reset gain", true, 6, 6.0f, { { "gain", 0.0f } } },
        { "dismissed", true, 0, 6.0f, { { "gain", 6.0f }, { "dyn", 0.0f } } },
        { "display menu Air: 10 kHz +3 dB wherever", false, 18, 0.0f, { { "type", 8.0f }, { "freq", 10000.0f }, { "gain", 3.0f } } },
        { "display menu Low Cut: no gain, Q 0.71", false, 13, 0.0f, { { "type", 3.0f }, { "gain", 0.0f }, { "q", 0.71f } } },
        { "display menu Bell above +30 dB", false, 10, 0.0f, { { "type", 0.0f }, { "gain", 30.0f } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DisplayRig r (false, 1000, 344);
        juce::Component::SafePointer<DynEqDisplay> safe (r.display.get());
        if (c.band)
        {
            // Q starts at 4, away from every default, so a reset to 0.71 can be told from a value
            // left alone.
            r.band (0, "use", 1.0f);
            r.band (0, "q", 4.0f);
            r.band (0, "gain", c.gainBefore);
            bandMenuAction (safe, 0, c.id);
        }
        else
        {
            // The click was at 2 kHz and +42 dB. A bell takes the gain clamped to 30, a low cut
            // takes none, and Air replaces both values with its own.
            displayMenuAction (safe, 2000.0, 42.0f, c.id);
        }
        // The tolerance grows with the value: 0.001 for small ones, 10 Hz at 10 kHz.
        for (const auto& [key, v] : c.expect)
            EXPECT_NEAR (plainOf (r, 0, key), v, 1.0e-3f * std::max (1.0f, std::abs (v))) << key;
    }

    // Solo toggles; removing the selected band clears the selection; a gone display is ignored.
    DisplayRig r (false, 1000, 344);
    juce::Component::SafePointer<DynEqDisplay> safe (r.display.get());
    r.band (2, "use", 1.0f);
    bandMenuAction (safe, 2, 4);
    EXPECT_EQ (r.eq->soloBand.load(), 2);
    bandMenuAction (safe, 2, 4);
    EXPECT_EQ (r.eq->soloBand.load(), -1);
    r.eq->selectedBand = 2;
    bandMenuAction (safe, 2, 7);
    EXPECT_EQ (plainOf (r, 2, "use"), 0.0f);
    EXPECT_EQ (r.eq->selectedBand, -1);
    displayMenuAction (safe, 1000.0, 0.0f, 31 + 2);
    EXPECT_EQ (r.eq->displayRange, 3);
    // Ids above 1000 toggle another instance by its number; chosen twice, 77 is added and taken
    // out again.
    displayMenuAction (safe, 1000.0, 0.0f, 1000 + 77);
    displayMenuAction (safe, 1000.0, 0.0f, 1000 + 77);
    EXPECT_TRUE (r.display->shownInstances.empty());
    // A menu can outlive its display. The safe pointer turns null, so both actions must do
    // nothing; id 10 would otherwise have put band 0 in use.
    r.display.reset();
    displayMenuAction (safe, 1000.0, 0.0f, 10);
    bandMenuAction (safe, 0, 6);
    EXPECT_EQ (plainOf (r, 0, "use"), 0.0f);
}

TEST (DynEqDisplayEditing, SketchFit)
{
    struct Case { const char* name; std::vector<std::pair<double, double>> points; std::vector<int> types; };
    // The flat case has four points, so it gets past the limit of the first case and is refused
    // for its flatness alone.
    const Case cases[] = {
        { "three points: nothing", { { 100, 6 }, { 1000, 6 }, { 5000, 6 } }, {} },
        { "flat at 0 dB: nothing", { { 30, 0 }, { 300, 0 }, { 3000, 0 }, { 15000, 0 } }, {} },
        { "a bump in the middle: a bell", { { 100, 0 }, { 700, 0 }, { 1000, 6 }, { 1400, 0 }, { 15000, 0 } }, { FilterType::bell } },
        { "lifted from 20 Hz to 200 Hz: a low shelf", { { 15, 6 }, { 200, 6 }, { 400, 0 }, { 22000, 0 } }, { FilterType::lowShelf } },
        { "lifted from 5 kHz up: a high shelf", { { 15, 0 }, { 3000, 0 }, { 5000, 6 }, { 24000, 6 } }, { FilterType::highShelf } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DisplayRig r (false, 1000, 344);
        auto& d = *r.display;
        d.sketching = true;
        d.sketchPoints.clear();
        // The sketch is stored in pixels, so the curve's points are converted with the display's
        // axes first.
        for (const auto& [hz, db] : c.points)
            d.sketchPoints.push_back ({ d.frequencyToX (hz), d.gainToY (db) });
        // Releasing the button ends the sketch and runs the fit; where the mouse is at that moment
        // doesn't matter here.
        d.mouseUp (uitest::mouseAt (d, 0, 0));
        EXPECT_FALSE (d.sketching);
        int added = 0;
        for (int b = 0; b < r.eq->bandCount; ++b)
            added += plainOf (r, b, "use") > 0.5f ? 1 : 0;
        if (c.types.empty())
        {
            EXPECT_EQ (added, 0);
            continue;
        }
        // The fit may spend more than one band on a curve, so only the first is checked, for its
        // type and for at least half of the 6 dB drawn.
        ASSERT_GE (added, 1);
        EXPECT_EQ ((int) plainOf (r, 0, "type"), c.types[0]);
        EXPECT_GT (plainOf (r, 0, "gain"), 3.0f);
    }
}
