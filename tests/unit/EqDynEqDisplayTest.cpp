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
    for (const auto& c : { Case { 100 * binHz, 0.0 }, Case { 700 * binHz, -20.0 }, Case { 1500.0, -6.0 } })
    {
        feedSine (analyser, fifo, c.hz, c.levelDb, 30);
        // a bin-centred sine reads its level in its bin; between bins the band level still holds it
        EXPECT_NEAR (analyser.levelDb (c.hz - 0.1, c.hz + 0.1, 48000.0), c.levelDb, c.hz == 1500.0 ? 1.5 : 0.05) << c.hz;
        EXPECT_NEAR (analyser.levelDb (c.hz - 3.0 * binHz, c.hz + 3.0 * binHz, 48000.0),
                     c.levelDb - 10.0 * std::log10 (7.0 / 1.5), 0.3) << c.hz;  // Hann: 1.5 bins of power over 7
        EXPECT_LT (analyser.levelDb (8000.0, 9000.0, 48000.0), c.levelDb - 60.0) << c.hz;
    }

    // Nothing new: 1.2 dB per update, down to -140.
    const float before = analyser.spectrum()[256];
    analyser.pull (fifo);
    analyser.update();
    EXPECT_NEAR (analyser.spectrum()[256], std::max (-140.0f, before - 1.2f), 1.0e-4f);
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
    slot->endChangeGesture();
    EXPECT_EQ (spy.begins, 1);
    EXPECT_EQ (spy.changes, 2);
    EXPECT_FLOAT_EQ (plain ("gain"), -6.0f);

    beginParameterGesture (slot, host.state, "none");
    EXPECT_EQ (slot, nullptr);
    setGestureValue (slot, 1.0f);  // harmless
    host.removeListener (&spy);
}
