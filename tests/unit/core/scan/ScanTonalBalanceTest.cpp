#include "core/scan/ScanTonalBalance.h"
#include <gtest/gtest.h>
#include <cmath>

namespace zt
{
namespace
{
    using Power = std::vector<double>;
    constexpr int J = scan::lastBin;

    Power flat (double value = 1.0) { return Power (J + 1, value); }

    // Raises every bin within a fraction of an octave around hz by gainDb.
    void addPeak (Power& p, double fs, double hz, double gainDb, double octaves)
    {
        const double binHz = fs / 4096.0;
        for (int k = 1; k <= J; ++k)
            if (std::abs (std::log2 (k * binHz / hz)) <= octaves / 2.0)
                p[(size_t) k] *= std::pow (10.0, gainDb / 10.0);
    }

    std::array<float, 10> octaves (const Power& p, double fs)
    {
        std::array<float, 10> o {};
        std::array<float, 64> curve {};
        float tilt = 0.0f;
        scan::spectrumShape (p.data(), 1.0, fs, o.data(), curve.data(), nullptr, tilt);
        return o;
    }
} // namespace

TEST (ScanSpectrum, Percentile)
{
    EXPECT_EQ (scan::percentile ({}, 0.5f), -120.0f);
    EXPECT_EQ (scan::percentile ({ 3.0f }, 0.95f), 3.0f);
    // Five values: q 0.5 picks index 2, q 0.1 rounds 0.4 down, q 0.125 rounds 0.5 up (away from zero).
    const std::vector<float> v { 5.0f, 1.0f, 4.0f, 2.0f, 3.0f };
    EXPECT_EQ (scan::percentile (v, 0.5f), 3.0f);
    EXPECT_EQ (scan::percentile (v, 0.1f), 1.0f);
    EXPECT_EQ (scan::percentile (v, 0.125f), 2.0f);
    EXPECT_EQ (scan::percentile (v, 1.0f), 5.0f);
}

TEST (ScanSpectrum, OctaveBandEdges)
{
    // Energy in one bin raises the band that holds it; bins outside leave the band where it was.
    struct Case { double fs; int bin; int band; bool inside; };
    const Case cases[] = {
        { 48000.0, 1, 0, true },  { 48000.0, 3, 0, true },     { 48000.0, 4, 0, false },
        { 48000.0, 964, 9, false }, { 48000.0, 965, 9, true }, { 48000.0, 1930, 9, true },
        { 48000.0, 1931, 9, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.fs << " bin " << c.bin);
        const auto base = octaves (flat(), c.fs);
        auto p = flat();
        p[(size_t) c.bin] += 1.0e6;
        const auto raised = octaves (p, c.fs);
        if (c.inside)
            EXPECT_GT (raised[(size_t) c.band] - base[(size_t) c.band], 10.0f);
        else
            EXPECT_LT (raised[(size_t) c.band] - base[(size_t) c.band], 0.01f);
    }

    // At 22.05 kHz the 16 kHz band lies above the last bin and reads as 1e-12 of power.
    const auto o = octaves (flat(), 22050.0);
    EXPECT_LT (o[9], -100.0f);
    EXPECT_GT (o[8], -10.0f);
}

TEST (ScanSpectrum, CurveAndTiltOfAPinkSpectrum)
{
    // Power per bin falling as 1/f: equal power per octave, so a flat curve and flat octaves;
    // white power per bin rises 3 dB per octave.
    for (auto [slope, expectedTilt] : { std::pair { -1.0, 0.0f }, std::pair { 0.0, 3.01f } })
    {
        Power p (J + 1);
        for (int k = 1; k <= J; ++k)
            p[(size_t) k] = std::pow ((double) k, slope);
        std::array<float, 10> o {};
        std::array<float, 64> curve {}, hz {};
        float tilt = 99.0f;
        scan::spectrumShape (p.data(), 4.0, 48000.0, o.data(), curve.data(), hz.data(), tilt);
        EXPECT_NEAR (tilt, expectedTilt, 0.15f) << slope;
        EXPECT_NEAR (hz[0], 20.0f, 1e-3f);
        EXPECT_NEAR (hz[63], 20000.0f, 0.1f);
        if (slope < 0.0)
        {
            EXPECT_NEAR (o[5], 0.0f, 0.5f);
            EXPECT_NEAR (curve[40], 0.0f, 0.5f);
        }
    }

    // With no point between 100 Hz and 10 kHz qualifying the tilt is left alone; with all-zero
    // power it is computed from equal values and reads 0.
    Power zero (J + 1, 0.0);
    std::array<float, 10> o {};
    std::array<float, 64> curve {};
    float tilt = 5.0f;
    scan::spectrumShape (zero.data(), 0.0, 48000.0, o.data(), curve.data(), nullptr, tilt);
    EXPECT_NEAR (tilt, 0.0f, 1e-6f);
}

TEST (ScanSpectrum, BandShares)
{
    ScanFeatures f;
    auto p = flat (0.0);
    scan::bandShares (p.data(), 48000.0, f);
    EXPECT_EQ (f.centroidHz, 1000.0f);

    // All power in the bin nearest 2 kHz (bin 171 at 48 kHz).
    p[171] = 1.0;
    scan::bandShares (p.data(), 48000.0, f);
    EXPECT_NEAR (f.centroidHz, 171 * 48000.0 / 4096.0, 1e-3);
    EXPECT_LT (f.lowDb, -100.0f);
    EXPECT_LT (f.mudDb, -100.0f);
    EXPECT_LT (f.harshDb, -100.0f);

    p[5] = 1.0; // 58.6 Hz: below 60 and below 120
    scan::bandShares (p.data(), 48000.0, f);
    EXPECT_NEAR (f.lowDb, -3.01f, 0.01f);
    EXPECT_NEAR (f.subDb, -3.01f, 0.01f);
}

TEST (ScanSpectrum, FindsOneResonanceAndSkipsItsNeighbour)
{
    auto p = flat();
    addPeak (p, 48000.0, 1000.0, 10.0, 1.0 / 12.0);
    addPeak (p, 48000.0, 1150.0, 6.0, 1.0 / 12.0);
    const auto found = scan::findResonances (p.data(), 48000.0);
    ASSERT_EQ (found.size(), 1u);
    EXPECT_NEAR (found[0].hz, 1000.0f, 40.0f);
    EXPECT_NEAR (found[0].gainDb, 9.5f, 1.5f);
    EXPECT_GE (found[0].q, 5.0f);
    EXPECT_LE (found[0].q, 18.0f);

    // Further apart (more than a third of an octave) both are kept, strongest first.
    auto two = flat();
    addPeak (two, 48000.0, 1000.0, 6.0, 1.0 / 12.0);
    addPeak (two, 48000.0, 3000.0, 10.0, 1.0 / 12.0);
    const auto both = scan::findResonances (two.data(), 48000.0);
    ASSERT_EQ (both.size(), 2u);
    EXPECT_NEAR (both[0].hz, 3000.0f, 100.0f);
    EXPECT_NEAR (both[1].hz, 1000.0f, 40.0f);

    EXPECT_TRUE (scan::findResonances (flat().data(), 48000.0).empty());
}

TEST (ScanSpectrum, ResonanceSearchEndsBelowTheGridLimit)
{
    // At 22.05 kHz the grid stops below 0.45 fs (9922.5 Hz).
    for (auto [hz, expected] : { std::pair { 6000.0, 1u }, std::pair { 10300.0, 0u } })
    {
        auto p = flat();
        addPeak (p, 22050.0, hz, 12.0, 1.0 / 12.0);
        EXPECT_EQ (scan::findResonances (p.data(), 22050.0).size(), expected) << hz;
    }
}

TEST (ScanSpectrum, SibilanceFrequency)
{
    EXPECT_EQ (scan::sibilanceFrequency (flat (0.0).data(), 48000.0), 6500.0f);
    auto b = flat (0.0);
    b[640] = 1.0; // 7500 Hz
    EXPECT_NEAR (scan::sibilanceFrequency (b.data(), 48000.0), 7500.0f, 6 * 11.72f + 0.01f);
    b[640] = 0.0;
    b[100] = 1.0; // 1.2 kHz lies outside the 4-11 kHz search
    EXPECT_EQ (scan::sibilanceFrequency (b.data(), 48000.0), 6500.0f);
}

TEST (ScanSpectrum, MusicalPeaksAreDropped)
{
    struct Case { const char* name; float hz; int source; float voiced; float pitchHz; float devCents; bool kept; };
    const Case cases[] = {
        { "8 cents from A4 is a note", 442.0f, sourceSynth, 0.0f, 0.0f, 0.0f, false },
        { "58 cents from A4 is kept", 455.0f, sourceSynth, 0.0f, 0.0f, 0.0f, true },
        { "second harmonic of the voice", 455.0f, sourceSynth, 0.5f, 227.5f, 0.0f, false },
        { "harmonic ignored when barely voiced", 455.0f, sourceSynth, 0.2f, 227.5f, 0.0f, true },
        { "loose vocal: 25 cents is no note", 1002.0f, sourceVocal, 0.5f, 0.0f, 40.0f, true },
        { "loose vocal: notes only below 1 kHz", 1760.0f, sourceVocal, 0.5f, 0.0f, 40.0f, true },
        { "tight vocal: 25 cents is a note", 1002.0f, sourceVocal, 0.8f, 0.0f, 10.0f, false },
    };
    for (const auto& c : cases)
    {
        ScanFeatures f;
        f.source = c.source;
        f.voiced = c.voiced;
        f.pitchHz = c.pitchHz;
        f.pitchDevCents = c.devCents;
        const auto kept = scan::dropMusicalPeaks ({ { c.hz, 8.0f, 4.0f } }, f);
        EXPECT_EQ (kept.size(), c.kept ? 1u : 0u) << c.name;
    }
}
} // namespace zt
