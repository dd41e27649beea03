#include "tests/unit/UiTestSupport.h"
#include "ui/Widgets.h"
#include <gtest/gtest.h>
#include <cmath>

using namespace zt;
using namespace zt::ui;

namespace
{
// Feeds a widget's source from a variable the test changes between ticks.
struct Feed
{
    float value = -120.0f;
    std::function<float()> source() { return [this] { return value; }; }
};

juce::Colour pixel (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y); }

// Counts the repaints a visible widget asks for, without a window.
struct RepaintCount
{
    // The component owns its cached image; this one only counts invalidations.
    struct Spy : juce::CachedComponentImage
    {
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { ++count; return true; }
        bool invalidate (const juce::Rectangle<int>&) override { ++count; return true; }
        void releaseResources() override {}
        int count = 0;
    };

    explicit RepaintCount (juce::Component& c) : spy (new Spy())
    {
        c.setVisible (true);
        c.setCachedComponentImage (spy);
    }

    // Repaints asked for by n ticks of the widget.
    int ticks (juce::Timer& timer, int n)
    {
        spy->count = 0;
        for (int i = 0; i < n; ++i)
            timer.timerCallback();
        return spy->count;
    }

    Spy* spy;
};
} // namespace

TEST (UiBarMeter, LevelFallsAtMostOneAndAHalfDbPerTickAndHoldsItsPeak)
{
    Feed feed;
    BarMeter meter (feed.source(), Palette::meter, false);
    meter.stopTimer();

    feed.value = -6.0f;
    for (int i = 0; i < 5; ++i)
    {
        meter.timerCallback();
        EXPECT_FLOAT_EQ (meter.level, -6.0f) << "a steady reading stays put, tick " << i;
    }

    // The source drops: the bar falls 1.2 dB per tick and lands on -60 after 45 ticks.
    feed.value = -60.0f;
    for (int tick = 1; tick <= 44; ++tick)
    {
        meter.timerCallback();
        EXPECT_NEAR (meter.level, -6.0f - 1.2f * (float) tick, 1.0e-3f) << tick;
    }
    meter.timerCallback();
    EXPECT_FLOAT_EQ (meter.level, -60.0f);
    meter.timerCallback();
    EXPECT_FLOAT_EQ (meter.level, -60.0f);
}

TEST (UiBarMeter, PeakHoldsFortyTicksThenFallsPointEightPerTick)
{
    Feed feed;
    BarMeter meter (feed.source(), Palette::meter, false);
    meter.stopTimer();

    feed.value = -6.0f;
    meter.timerCallback();
    feed.value = -60.0f;
    for (int i = 0; i < 40; ++i)
    {
        meter.timerCallback();
        ASSERT_FLOAT_EQ (meter.peak, -6.0f) << i;
    }
    meter.timerCallback();
    EXPECT_FLOAT_EQ (meter.peak, -6.8f);
    meter.timerCallback();
    EXPECT_FLOAT_EQ (meter.peak, -7.6f);

    feed.value = -3.0f; // a new peak re-arms the hold
    meter.timerCallback();
    EXPECT_FLOAT_EQ (meter.peak, -3.0f);
    EXPECT_EQ (meter.holdTicks, 40);
}

TEST (UiBarMeter, GainReductionRisesAtOnceAndReleasesByAQuarterPerTick)
{
    Feed feed;
    BarMeter meter (feed.source(), Palette::accent, true);
    meter.stopTimer();
    feed.value = 10.0f;
    meter.timerCallback();
    EXPECT_FLOAT_EQ (meter.level, 10.0f);
    feed.value = 0.0f;
    for (float expected : { 7.5f, 5.625f, 4.21875f })
    {
        meter.timerCallback();
        EXPECT_FLOAT_EQ (meter.level, expected);
    }

    // 10 dB of reduction fills the upper half of the bar.
    meter.level = 10.0f;
    meter.setSize (10, 100);
    const auto image = uitest::render (meter);
    EXPECT_EQ (pixel (image, 5, 45), Palette::accent);
    EXPECT_EQ (pixel (image, 5, 55), Palette::background);
}

TEST (UiBarMeter, EmptyOrBrokenSourceReadsAsTheFloor)
{
    BarMeter meter ({}, Palette::meter, false);
    meter.stopTimer();
    meter.timerCallback();
    EXPECT_FLOAT_EQ (meter.level, -120.0f);

    BarMeter broken ([] { return std::nanf (""); }, Palette::meter, false);
    broken.stopTimer();
    broken.timerCallback();
    EXPECT_FLOAT_EQ (broken.level, -120.0f);
}

TEST (UiBarMeter, TopOfTheBarAndPeakLineTurnRedNearFullScale)
{
    BarMeter meter ({}, Palette::meter, false);
    meter.stopTimer();
    meter.setSize (10, 100);

    // The bar's top is near y = 10; a row just below it shows mostly the top colour.
    const auto topColour = [&] (float level)
    {
        meter.level = level;
        meter.peak = -120.0f;
        return pixel (uitest::render (meter), 5, 12);
    };
    const auto hot = topColour (-0.5f), cool = topColour (-1.0f);
    EXPECT_GT (hot.getRed(), hot.getBlue());
    EXPECT_GT (cool.getBlue(), cool.getRed());

    const auto peakLine = [&] (float peak)
    {
        meter.level = -120.0f;
        meter.peak = peak;
        return pixel (uitest::render (meter), 5, 10); // peak at -0.2 or -0.5 sits at y = 9.4 .. 9.8, 1.5 high
    };
    const auto red = peakLine (-0.2f), white = peakLine (-0.5f);
    EXPECT_GT (red.getRed(), 200);
    EXPECT_LT (red.getGreen(), 100);
    EXPECT_GT (white.getGreen(), 200);
}

TEST (UiMeters, RepaintWhenTheDrawingChangesAndStayQuietWhenIdle)
{
    // Gain reduction between 6 and 20 dB is off the level scale but still on the bar's own scale.
    Feed feed;
    feed.value = 8.0f;
    BarMeter reduction (feed.source(), Palette::accent, true);
    reduction.stopTimer();
    RepaintCount reductionRepaints (reduction);
    EXPECT_EQ (reductionRepaints.ticks (reduction, 1), 1);
    feed.value = 15.0f;
    EXPECT_EQ (reductionRepaints.ticks (reduction, 1), 1);
    feed.value = 0.0f; // the release settles and then costs nothing
    EXPECT_GT (reductionRepaints.ticks (reduction, 10), 5);
    reductionRepaints.ticks (reduction, 200);
    EXPECT_EQ (reductionRepaints.ticks (reduction, 100), 0);

    // A level meter at rest below its scale, then a steady reading: repaints stop once the peak holds.
    feed.value = -90.0f;
    BarMeter level (feed.source(), Palette::meter, false);
    level.stopTimer();
    RepaintCount levelRepaints (level);
    EXPECT_EQ (levelRepaints.ticks (level, 50), 0);
    feed.value = -12.0f;
    EXPECT_EQ (levelRepaints.ticks (level, 1), 1);
    EXPECT_EQ (levelRepaints.ticks (level, 50), 0);

    // A needle creeping by less than the per-tick threshold is still redrawn as it adds up.
    feed.value = -20.0f;
    NeedleMeter needle (feed.source(), false, "VU");
    needle.stopTimer();
    RepaintCount needleRepaints (needle);
    EXPECT_EQ (needleRepaints.ticks (needle, 50), 0);
    int repaints = 0;
    for (int i = 1; i <= 400; ++i)
    {
        feed.value = -20.0f + 0.0015f * (float) i; // 6.5e-5 of the scale per tick
        repaints += needleRepaints.ticks (needle, 1);
    }
    EXPECT_GT (repaints, 100);

    GRHistory history (feed.source(), Palette::accent);
    history.stopTimer();
    RepaintCount historyRepaints (history);
    feed.value = 0.0f;
    EXPECT_EQ (historyRepaints.ticks (history, 10), 0);
    feed.value = 3.0f;
    EXPECT_EQ (historyRepaints.ticks (history, 240), 240); // until the step has scrolled off the left edge
    EXPECT_EQ (historyRepaints.ticks (history, 10), 0);
}

TEST (UiNeedleMeter, RestsAtTheScaleEndsAndOvershootsASmallStep)
{
    struct Case { bool gainReduction; float value; float angle; };
    const Case cases[] = {
        { false, -20.0f, -0.85f }, { false, -40.0f, -0.85f }, { false, 3.0f, 0.85f }, { false, 0.0f, 1.7f * 20.0f / 23.0f - 0.85f },
        { true, 0.0f, 0.85f },     { true, 20.0f, -0.85f },   { true, 10.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        Feed feed;
        feed.value = c.value;
        NeedleMeter needle (feed.source(), c.gainReduction, "VU");
        needle.stopTimer();
        for (int i = 0; i < 400; ++i)
            needle.timerCallback();
        EXPECT_NEAR (needle.needleAngle(), c.angle, 1.0e-4f) << c.gainReduction << " " << c.value;
    }

    Feed feed;
    feed.value = 3.0f; // a step from 0 to 1
    NeedleMeter needle (feed.source(), false, "VU");
    needle.stopTimer();
    float highest = 0.0f;
    for (int i = 0; i < 200; ++i)
    {
        needle.timerCallback();
        highest = std::max (highest, needle.position);
    }
    EXPECT_NEAR (highest, 1.044f, 0.002f);
    EXPECT_NEAR (needle.position, 1.0f, 1.0e-4f);
}

TEST (UiSpectrum, CurveSamplesTheSameFrequencyRatioAtEveryRate)
{
    struct Case { float x; double rate; int first, last; };
    const Case cases[] = {
        { 0, 48000, 1, 1 },          // 20 Hz is bin 1.7, 21.2 Hz bin 1.8
        { 720, 48000, 1706, 1809 },  // 20 kHz
        { 720, 44100, 1857, 1969 },
        { 0, 192000, 1, 1 },         // below bin 1: clamped
        { 720, 8000, 2047, 2047 },   // above Nyquist: clamped
    };
    for (const auto& c : cases)
    {
        const auto [first, last] = Spectrum::binsAt (c.x, 720.0f, c.rate);
        EXPECT_EQ (first, c.first) << c.x << " at " << c.rate;
        EXPECT_EQ (last, c.last) << c.x << " at " << c.rate;
    }
}

TEST (UiSpectrum, BinCentredFullScaleSineReadsZeroDbBeforeTheTilt)
{
    SpscFifo fifo;
    fifo.prepare (8192);
    const double rate = 48000.0;
    Spectrum spectrum (fifo, rate, Palette::meter, true);
    spectrum.stopTimer();
    bool self = true, children = true;
    spectrum.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self || children);

    const int bin = 128; // 1500 Hz
    std::vector<float> sine (5000);
    for (size_t n = 0; n < sine.size(); ++n)
        sine[n] = (float) std::sin (juce::MathConstants<double>::twoPi * bin * (double) n / 4096.0);
    ASSERT_EQ (fifo.push (sine.data(), (int) sine.size()), 5000);

    for (int i = 0; i < 60; ++i)
        spectrum.timerCallback();
    EXPECT_EQ (fifo.getNumReady(), 0); // drained in chunks on the first tick

    const auto tilt = [&] (int i) { return 3.0f * (float) std::log2 (rate * i / 4096.0 / 1000.0); };
    EXPECT_NEAR (spectrum.smoothed[(size_t) bin] - tilt (bin), 0.0f, 0.02f);
    EXPECT_NEAR (spectrum.smoothed[(size_t) bin + 1] - tilt (bin + 1), -6.02f, 0.05f); // Hann main lobe
    EXPECT_LT (spectrum.smoothed[(size_t) 400] - tilt (400), -80.0f);
}

TEST (UiSpectrum, SilenceDecaysTowardsTheTiltedFloor)
{
    SpscFifo fifo;
    fifo.prepare (8192);
    double rate = 48000.0;
    Spectrum spectrum (fifo, rate, Palette::meter, false);
    spectrum.stopTimer();
    std::fill (spectrum.smoothed.begin(), spectrum.smoothed.end(), 0.0f);

    spectrum.timerCallback(); // one falling step: 12 % of the gap
    const float floor1k = -120.0f + 3.0f * (float) std::log2 (48000.0 * 85 / 4096.0 / 1000.0);
    EXPECT_NEAR (spectrum.smoothed[85], 0.88f * 0.0f + 0.12f * floor1k, 1.0e-3f);

    for (int i = 0; i < 200; ++i)
        spectrum.timerCallback();
    EXPECT_NEAR (spectrum.smoothed[0], -120.0f + 3.0f * (float) std::log2 (1.0 / 1000.0), 1.0e-3f); // f = 0 counts as 1 Hz
    EXPECT_NEAR (spectrum.smoothed[2000], -120.0f + 3.0f * (float) std::log2 (48000.0 * 2000 / 4096.0 / 1000.0), 1.0e-3f);

    // The rate is read at every tick.
    rate = 96000.0;
    for (int i = 0; i < 200; ++i)
        spectrum.timerCallback();
    EXPECT_NEAR (spectrum.smoothed[2000], -120.0f + 3.0f * (float) std::log2 (96000.0 * 2000 / 4096.0 / 1000.0), 1.0e-3f);
}

TEST (UiGRHistory, ScrollsOldestLeftAndFillsDownFromTheTop)
{
    Feed feed;
    feed.value = 0.0f;
    GRHistory graph (feed.source(), juce::Colour (0xffff0000));
    graph.stopTimer();
    graph.setSize (240, 90);

    const auto filled = [] (juce::Colour c) { return c.getRed() > 60; };
    feed.value = 9.0f;
    for (int i = 0; i < 240; ++i)
        graph.timerCallback();
    EXPECT_EQ (graph.writeIndex, 0);
    auto image = uitest::render (graph);
    for (int x : { 10, 120, 230 })
    {
        EXPECT_TRUE (filled (pixel (image, x, 22))) << x;  // upper half: 9 of 18 dB
        EXPECT_FALSE (filled (pixel (image, x, 67))) << x;
    }

    // 120 readings of 0: the newest half, on the right, is empty.
    feed.value = 0.0f;
    for (int i = 0; i < 120; ++i)
        graph.timerCallback();
    image = uitest::render (graph);
    EXPECT_TRUE (filled (pixel (image, 40, 22)));
    EXPECT_FALSE (filled (pixel (image, 200, 22)));

    // Readings past 18 dB reach the bottom edge and no further.
    feed.value = 40.0f;
    for (int i = 0; i < 240; ++i)
        graph.timerCallback();
    image = uitest::render (graph);
    EXPECT_TRUE (filled (pixel (image, 120, 85)));
}
