// The dynamic equaliser display's analyser and its parameter writes.
#include "modules/eq_dynamics/DynEqDisplay.h"
#include "tests/testproduct/TestSupport.h"
#include <gtest/gtest.h>
#include <cmath>

using namespace zt;

namespace
{
// Pushes a sine of the given level in blocks through a FIFO into the analyser, one update per block.
void feedSine (SpectrumAnalyser& analyser, SpscFifo& fifo, double hz, double levelDb, int updates)
{
    const double amplitude = std::pow (10.0, levelDb / 20.0);
    std::vector<float> block (4096);
    // Runs on across blocks and calls, so the sine has no phase jump at a block edge, which would
    // smear its energy over other bins.
    static long t = 0;
    for (int u = 0; u < updates; ++u)
    {
        for (auto& s : block)
            s = (float) (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * hz * (double) (t++) / 48000.0));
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
    const double binHz = 48000.0 / 8192.0;

    struct Case { double hz, levelDb; };
    // Bins are 5.859375 Hz apart, so these tones sit at bins 100, 700 and 256 (1500 / 5.859375).
    // The last one leaves its level in the bin read below once the input stops.
    for (const auto& c : { Case { 100 * binHz, 0.0 }, Case { 700 * binHz, -20.0 }, Case { 1500.0, -6.0 } })
    {
        feedSine (analyser, fifo, c.hz, c.levelDb, 30);
        // a bin-centred sine reads its level in its bin; between bins the band level still holds it
        EXPECT_NEAR (analyser.levelDb (c.hz - 0.1, c.hz + 0.1, 48000.0), c.levelDb, c.hz == 1500.0 ? 1.5 : 0.05) << c.hz;
        // The range is seven bins wide: 10 log10 (7 / 1.5) is 6.69 dB, so the 0 dB tone reads
        // about -6.7 dB here.
        EXPECT_NEAR (analyser.levelDb (c.hz - 3.0 * binHz, c.hz + 3.0 * binHz, 48000.0),
                     c.levelDb - 10.0 * std::log10 (7.0 / 1.5), 0.3) << c.hz;  // Hann: 1.5 bins of power over 7
        EXPECT_LT (analyser.levelDb (8000.0, 9000.0, 48000.0), c.levelDb - 60.0) << c.hz;
    }

    // Nothing new: 1.2 dB per update, down to -140.
    const float before = analyser.spectrum()[256];
    // No block was pushed since the last pull, so the update that follows can only let the
    // spectrum fall.
    analyser.pull (fifo);
    analyser.update();
    EXPECT_NEAR (analyser.spectrum()[256], std::max (-140.0f, before - 1.2f), 1.0e-4f);
    // 200 updates allow a fall of 240 dB, more than the roughly 134 from -6 dB to the floor, so
    // the exact comparison checks that the level stops at -140.
    for (int i = 0; i < 200; ++i)
        analyser.update();
    EXPECT_EQ (analyser.spectrum()[256], -140.0f);
    EXPECT_EQ (analyser.levelDb (9000.0, 9000.0, 48000.0), -140.0f);
    EXPECT_EQ (analyser.levelDb (30000.0, 40000.0, 48000.0), -140.0f);  // beyond the last bin
}

TEST (DynEqEditing, ParameterWritesGoThroughGesturesAndStayLegal)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "gain", 1 }, "Gain",
                                                             juce::NormalisableRange<float> (-30.0f, 30.0f), 0.0f));
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "type", 1 }, "Type",
                                                              juce::StringArray { "A", "B", "C" }, 0));
    test::ParameterHost host (std::move (layout));

    struct Spy : juce::AudioProcessorListener
    {
        int begins = 0, ends = 0, changes = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begins; }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ends; }
    } spy;
    host.addListener (&spy);
    const auto plain = [&] (const char* id) { return host.state.getRawParameterValue (id)->load(); };

    struct Case { const char* id; float value, expect; int gestures; };
    // The order matters: the NaN row expects the 30 left by the row before it. The last id is in
    // no layout, so it must open no gesture, and its expected value goes unread.
    const Case cases[] = {
        { "gain", 4.5f, 4.5f, 1 },
        { "gain", 99.0f, 30.0f, 1 },                              // clamped to the range
        { "gain", std::numeric_limits<float>::quiet_NaN(), 30.0f, 0 },  // never written
        { "type", 1.6f, 2.0f, 1 },                                // snapped to a choice
        { "none", 1.0f, 0.0f, 0 },
    };
    for (const auto& c : cases)
    {
        spy.begins = spy.ends = 0;
        setParameterWithGesture (host.state, c.id, c.value);
        EXPECT_EQ (spy.begins, c.gestures) << c.id << " " << c.value;
        EXPECT_EQ (spy.ends, c.gestures) << c.id << " " << c.value;
        // An unknown id has no raw value either, and plain would dereference a null pointer.
        if (host.state.getParameter (c.id) != nullptr)
            EXPECT_FLOAT_EQ (plain (c.id), c.expect) << c.id << " " << c.value;
    }

    // A drag: one gesture, many values, an infinite one ignored.
    juce::RangedAudioParameter* slot = nullptr;
    spy.begins = spy.ends = spy.changes = 0;
    beginParameterGesture (slot, host.state, "gain");
    for (float v : { -3.0f, -6.0f, std::numeric_limits<float>::infinity() })
        setGestureValue (slot, v);
    ASSERT_NE (slot, nullptr);
    // setGestureValue leaves the gesture open, so the caller closes it through the slot.
    slot->endChangeGesture();
    EXPECT_EQ (spy.begins, 1);
    EXPECT_EQ (spy.changes, 2);
    EXPECT_FLOAT_EQ (plain ("gain"), -6.0f);

    // slot still points at the gain parameter here; an unknown id has to clear it, or the next
    // write would move the gain.
    beginParameterGesture (slot, host.state, "none");
    EXPECT_EQ (slot, nullptr);
    setGestureValue (slot, 1.0f);  // harmless
    // spy is destroyed before host, so host must let go of it first.
    host.removeListener (&spy);
}

//==================================================================================================
#include "core/ZTProcessor.h"
#include "modules/eq_dynamics/DynEQ.h"
#include "tests/unit/ModuleTestKit.h"
#include "tests/unit/UiTestSupport.h"

namespace
{
// A display of a 24-band equaliser bound to its own parameter state, beside a test processor that
// supplies the sample rate, the FIFOs and the track name.
struct DisplayRig
{
    std::unique_ptr<ZTProcessor> processor = std::make_unique<ZTProcessor>();
    std::unique_ptr<DynEQ> eq = std::make_unique<DynEQ> ("eq", 24, "EQ");
    std::unique_ptr<test::ModuleRig> rig = std::make_unique<test::ModuleRig> (*eq);
    std::unique_ptr<DynEqDisplay> display;

    explicit DisplayRig (bool compact, int width, int height)
    {
        ModuleUIContext context;
        context.processor = processor.get();
        context.state = &rig->state();
        context.compact = compact;
        display = std::make_unique<DynEqDisplay> (*eq, context);
        display->setSize (width, height);
    }
    ~DisplayRig()
    {
        // The display refers to the equaliser and its state, so it goes first. The equaliser is
        // then dropped ahead of the rig, whose state it is bound to; member order alone would
        // destroy the rig before it.
        display.reset();
        eq.reset();
    }
    void band (int b, const char* key, float v) { rig->set (bandParamId (*eq, b, key), v); }
    int gridPointNear (double hz) const
    {
        const auto& f = display->gridFreqs;
        // Nearest by frequency ratio, as on a logarithmic axis: 500 and 2000 Hz are equally far
        // from 1000.
        return (int) (std::min_element (f.begin(), f.end(), [hz] (double a, double b) { return std::abs (std::log (a / hz)) < std::abs (std::log (b / hz)); }) - f.begin());
    }
};
} // namespace

TEST (DynEqDisplayModel, PlotGridAndAxes)
{
    struct Case { bool compact; int w, h; juce::Rectangle<float> plot; };
    // Full size loses 2 pixels of width and 18 of height, compact 4 of each. Where that would go
    // negative, as in 10 - 18, the plot must stop at 0.
    for (const auto& c : { Case { false, 1000, 344, { 1, 1, 998, 326 } }, Case { true, 296, 148, { 2, 2, 292, 144 } },
                           Case { false, 1000, 10, { 1, 1, 998, 0 } }, Case { true, 3, 3, { 2, 2, 0, 0 } } })
    {
        DisplayRig r (c.compact, c.w, c.h);
        auto& d = *r.display;
        SCOPED_TRACE (std::to_string (c.w) + " x " + std::to_string (c.h));
        EXPECT_EQ (d.plotArea, c.plot);
        // One point per two pixels but at least 8: a width of 998 gives 499, an empty plot 8.
        EXPECT_EQ ((int) d.gridX.size(), std::max (8, (int) (c.plot.getWidth() / 2)));
        EXPECT_TRUE (std::isfinite (d.xToFrequency (5.0f)) && std::isfinite (d.yToGain (5.0f)));
        if (c.plot.getWidth() <= 0.0f || c.plot.getHeight() <= 0.0f)
            continue;
        EXPECT_NEAR (d.xToFrequency (c.plot.getX()), 10.0, 1.0e-6);
        EXPECT_NEAR (d.xToFrequency (c.plot.getRight()), 25000.0, 0.01);
        // The axis spans 10 to 25000 Hz logarithmically, so 1000 Hz lies at log (100) / log
        // (2500), 0.589 of the width; on the full plot that is x = 588.4.
        EXPECT_NEAR (d.frequencyToX (1000.0), c.plot.getX() + c.plot.getWidth() * std::log (100.0) / std::log (2500.0), 1.0e-3);
        EXPECT_NEAR (d.gridFreqs.back(), 0.4995 * 48000.0, 0.01);  // the top grid point stops below Nyquist
        // +-R at 44 % of the height; curves cut off at 1.25 R
        const double R = 12.0;
        // On the full plot the centre is 164 and 0.44 x 326 is 143.4, so +12 dB lands at y = 20.6.
        EXPECT_NEAR (d.gainToY (R), c.plot.getCentreY() - 0.44f * c.plot.getHeight(), 1.0e-3);
        EXPECT_EQ (d.gainToY (100.0), d.gainToY (1.25 * R));
        EXPECT_NEAR (d.yToGain (d.gainToY (-7.5)), -7.5, 1.0e-4);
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
    const int k = r.gridPointNear (1000.0);

    d.updateCurves (48000.0);
    // a new band rises from the centre line: its first tick is a little over a quarter of the way
    EXPECT_NEAR (d.bandCurves[0][(size_t) k], 0.28 * 6.0, 0.05);
    for (int tick = 0; tick < 40; ++tick)
        d.updateCurves (48000.0);
    EXPECT_NEAR (d.bandCurves[0][(size_t) k], 6.0, 0.05);
    EXPECT_TRUE (d.anyBandInUse);
    EXPECT_FALSE (d.anyBandDynamic);

    // The band that is off is drawn but not summed.
    for (size_t j = 0; j < d.liveTotal.size(); ++j)
        ASSERT_FLOAT_EQ (d.liveTotal[j], d.bandCurves[0][j]) << j;
    // At the lowest grid frequency the cut band's own curve is deep, so had it been summed, the
    // totals above could not have matched band 0.
    EXPECT_LT (d.bandCurves[1][0], -20.0f);

    // A new type jumps to its target at once.
    r.band (0, "type", 1.0f);
    // Set together with the type, so one tick must reach -9. Gliding from 6 dB at the earlier rate
    // would have stopped near 6 - 0.28 x 15 = 1.8.
    r.band (0, "gain", -9.0f);
    d.updateCurves (48000.0);
    EXPECT_NEAR (d.smoothGainDb[0], -9.0, 1.0e-4);
    EXPECT_NEAR (d.bandCurves[0][0], -9.0, 0.1);  // the low shelf's floor

    // A dynamic band: the live total follows the dynamics, the static total does not.
    r.band (0, "dyn", -6.0f);
    r.eq->bandGainDb[0].store (-6.0f);
    for (int tick = 0; tick < 40; ++tick)
        d.updateCurves (48000.0);
    EXPECT_TRUE (d.anyBandDynamic);
    // At the lowest frequency the shelf stays near -9 dB in the static total while the live one
    // goes to about -15.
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
    // 1250 Hz is 7.6 cents above D#6 (1244.5 Hz) and 130 Hz is 10.8 cents below C3 (130.8 Hz),
    // hence +8c and -11c. Band numbers are shown from 1, and the cut shows a slope where the bell
    // shows gain and Q.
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
    // Equaliser and processor are both moved to 44.1 kHz, since the display takes its sample rate
    // from the processor.
    r.eq->prepare (44100.0, 512, 2);
    r.processor->prepareToPlay (44100.0, 512);
    d.rebuildGrid();
    EXPECT_EQ (d.linearPhaseBadge(), "LINEAR PHASE  192 ms");
    r.rig->set ("autogain", 1.0f);
    // Stored by hand, and exactly halfway between two tenths: the badge rounds away from zero to
    // -3.3.
    r.eq->autoGainDb.store (-3.25f);
    EXPECT_EQ (d.autoGainBadge(), "AUTO GAIN  -3.3 dB");

    r.eq->label = "Lead Vox";
    // Listed before and after one more equaliser is built, so the check is on the growth and not
    // on a total that other live instances would change.
    const auto listed = DynEqDisplay::listedInstances();
    DynEQ unnamed ("eq", 4, "EQ");
    const auto more = DynEqDisplay::listedInstances();
    ASSERT_EQ (more.size(), listed.size() + 1);
    // An instance without a label falls back to "EQ" and its number, and the newest comes last.
    EXPECT_EQ (more.back().second, "EQ " + juce::String (unnamed.instanceNumber));
    EXPECT_NE (std::find_if (more.begin(), more.end(), [] (auto& e) { return e.second == "Lead Vox"; }), more.end());
}

// Apart from the image width nothing is asserted: the drawing code has to get through each state
// without crashing.
TEST (DynEqDisplayModel, PaintsEveryLayerWithoutTrouble)
{
    for (const bool compact : { false, true })
    {
        DisplayRig r (compact, compact ? 296 : 1000, compact ? 148 : 344);
        auto& d = *r.display;
        auto noise = test::noise (1, 8192, 1);
        r.processor->inputFifo.push (noise.getReadPointer (0), 8192);
        r.processor->outputFifo.push (noise.getReadPointer (0), 8192);
        const auto empty = uitest::render (d);  // no band: the hint
        for (int b = 0; b < 6; ++b)
        {
            r.band (b, "use", 1.0f);
            static constexpr float types[] = { 3, 0, 0, 0, 2, 5 };
            r.band (b, "type", types[b]);
            r.band (b, "gain", b % 2 == 0 ? 6.0f : -4.0f);
            r.band (b, "freq", 60.0f * std::pow (3.0f, (float) b));
        }
        r.band (2, "dyn", -6.0f);
        r.eq->selectedBand = 2;
        r.eq->soloBand = 4;
        // The second number stands for an equaliser that is not there, so ticking and painting
        // must cope with an instance they cannot find.
        d.shownInstances = { r.eq->instanceNumber, 99999 };
        for (int tick = 0; tick < 40; ++tick)
            d.timerCallback();
        const auto image = uitest::render (d);
        EXPECT_EQ (image.getWidth(), d.getWidth());
        if (const char* dir = std::getenv ("ZT_DYNEQ_PNG"))
        {
            juce::File file (juce::String (dir) + (compact ? "/dyneq_compact.png" : "/dyneq_full.png"));
            // juce::FileOutputStream appends to an existing file, so an older image has to go
            // first.
            file.deleteFile();
            juce::FileOutputStream out (file);
            juce::PNGImageFormat().writeImageToStream (image, out);
        }
        d.setSize (0, 0);
        uitest::render (d);
    }
}
