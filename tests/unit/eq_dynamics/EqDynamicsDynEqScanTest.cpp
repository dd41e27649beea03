// The dynamic equaliser's SCAN proposals and the frequency texts its notes use.
#include "core/FrequencyText.h"
#include "core/dsp/FilterDesigner.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "modules/eq_dynamics/DynEQ.h"
#include <gtest/gtest.h>
#include <cmath>
#include <optional>

using namespace zt;

namespace
{
// Features of a part that sits exactly on its source's reference curve, with a flat spectrum and
// nothing to complain about: every rule but the low cut stays quiet unless a case says otherwise.
ScanFeatures neutral (int source)
{
    ScanFeatures f;
    f.valid = true;
    f.source = source;
    f.lowDb = -20.0f;
    f.truePeakDb = -6.0f;
    f.octaveDb = DynEQ::referenceOctaveCurve (source);
    // Points are spaced evenly in log frequency: k = 0 gives 20 Hz and k = 63 gives 20 x 1000 =
    // 20000 Hz. The cases below address points by index, so a change of spacing moves what they
    // mean.
    for (int k = 0; k < ScanFeatures::numSpectrumPoints; ++k)
        f.spectrumHz[(size_t) k] = (float) (20.0 * std::pow (1000.0, k / 63.0));
    return f;
}

// Field order matters: bandsInUse and the expectation table both fill this by position. In the
// table, type 3 goes with the low cut notes, 0 with the cuts at a resonance, 7 with the tilt and 8
// with the air band; slope 2 goes with 18 dB/oct and 3 with 24 dB/oct.
struct Band
{
    int type;
    float freq, gain, q;
    int slope;
    float dyn;
    bool autoThreshold;
};

// An empty optional means the scan made no proposal for the id, which is a different outcome from
// proposing 0. The checks on spare bands and on eq_linear rely on that difference.
std::optional<float> value (const ScanResult& r, const juce::String& id)
{
    if (auto* p = r.find (id))
        return p->value;
    return std::nullopt;
}

// The bands in use in a result, in band order.
std::vector<Band> bandsInUse (const DynEQ& eq, const ScanResult& r)
{
    std::vector<Band> bands;
    for (int b = 0; b < eq.bandCount; ++b)
    {
        // A band with no "use" proposal reads -999 and counts as off. In a band that is on, a
        // missing number shows up as -999 and fails the comparison.
        const auto v = [&] (const char* key) { return value (r, bandParamId (eq, b, key)).value_or (-999.0f); };
        if (v ("use") > 0.5f)
            bands.push_back ({ (int) v ("type"), v ("freq"), v ("gain"), v ("q"), (int) v ("slope"), v ("dyn"), v ("auto") > 0.5f });
    }
    return bands;
}
} // namespace

TEST (DynEqText, FrequenciesAndNoteNames)
{
    struct Case { double hz; const char* frequency; const char* note; };
    // Numbers keep three significant digits, and the unit is chosen before rounding, so 999.6
    // stays "1000 Hz". 63.25 is exact in binary and must give 63.3, which pins halves to round up.
    // Cents are 1200 x log2 of the ratio to the nearest note: 445 / 440 gives 19.6, shown as +20c,
    // and a zero offset is left out.
    const Case cases[] = {
        { 12000.0, "12.0 kHz", "F#9 +23c" }, { 12500.0, "12.5 kHz", "G9 -6c" }, { 1250.0, "1.25 kHz", "D#6 +8c" },
        { 2370.0, "2.37 kHz", "D7 +15c" },   { 440.0, "440 Hz", "A4" },         { 445.0, "445 Hz", "A4 +20c" },
        { 430.0, "430 Hz", "A4 -40c" },      { 1000.0, "1.00 kHz", "B5 +21c" }, { 350.0, "350 Hz", "F4 +4c" },
        { 999.6, "1000 Hz", "B5 +21c" },     { 63.25, "63.3 Hz", "B1 +42c" },   { 63.0, "63.0 Hz", "B1 +35c" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (formatFrequency (c.hz), c.frequency) << c.hz;
        EXPECT_EQ (formatNoteName (c.hz), c.note) << c.hz;
    }
}

TEST (DynEqScan, ReferenceCurvesAreNormalisedOnTheMiddleOctaves)
{
    // The eight values from index 1 to 8 add up to 0, which is the normalisation. The outermost
    // octaves take the same shift but have no part in the sum.
    const float vocal[] = { -27.25f, -15.25f, -1.25f, 6.75f, 6.75f, 4.75f, 2.75f, -0.25f, -4.25f, -11.25f };
    const auto c = DynEQ::referenceOctaveCurve (sourceVocal);
    for (int i = 0; i < 10; ++i)
        EXPECT_FLOAT_EQ (c[(size_t) i], vocal[i]) << "octave " << i;
    // A source number without a curve of its own gets a flat one.
    for (float v : DynEQ::referenceOctaveCurve (42))
        EXPECT_EQ (v, 0.0f);
}

TEST (DynEqScan, ProposalsByCase)
{
    struct Case
    {
        const char* name;
        int source;
        int bands;
        // Applied on top of neutral(), so a case states just its difference from a part that has
        // nothing to correct.
        std::function<void (ScanFeatures&)> change;
        std::vector<Band> expect;          // the bands in use, low to high
        std::vector<const char*> notes;    // exactly these notes
    };
    // Arguments are the centre frequency, the height above the neighbours in dB and the measured
    // Q, as the expected notes and bands show.
    const auto resonance = [] (float hz, float db, float q) { return ScanResonance { hz, db, q }; };
    // The expected dynamic ranges fit 0.75 x the resonance height, rounded to half a dB: 12 gives
    // 9, 9 gives 6.75 and so 7, 7 gives 5.25 and so 5.5. The band's Q is 1.2 times the measured
    // one, 8 giving 9.6, but a measured 1 becomes 2. The raised low cut is 93 x 1.15 = 106.95,
    // hence 107. With four bands the closing note still counts 4 peaks, although the 900 Hz one
    // finds no free band.
    const Case cases[] = {
        { "vocal, low end quiet", sourceVocal, 8, [] (ScanFeatures& f) { f.pitchLowHz = 150.0f; f.lowDb = -20.0f; },
          { { 3, 93.0f, 0.0f, 0.71f, 2, 0.0f, false } }, { "Low cut 93 Hz, 18 dB/oct - below the voice" } },
        { "vocal, low end loud: the cut moves up 15 %", sourceVocal, 8,
          [] (ScanFeatures& f) { f.pitchLowHz = 150.0f; f.lowDb = -10.0f; },
          { { 3, 107.0f, 0.0f, 0.71f, 2, 0.0f, false } }, { "Low cut 107 Hz, 18 dB/oct - below the voice" } },
        { "bass: a 250 Hz resonance is left, one at 3 kHz cut dynamically", sourceBass, 4,
          [&] (ScanFeatures& f) { f.resonances = { resonance (250.0f, 9.0f, 4.0f), resonance (3000.0f, 8.0f, 5.0f) }; },
          { { 3, 28.0f, 0.0f, 0.71f, 3, 0.0f, false }, { 0, 3000.0f, -1.0f, 6.0f, 3, -6.0f, true } },
          { "Low cut 28 Hz, 24 dB/oct - subsonic rumble only",
            "Dynamic cut 3.00 kHz up to 6.0 dB - resonance 8.0 dB above its neighbours" } },
        { "resonances within a third of an octave of an earlier one are skipped and not counted", sourceAudio, 8,
          [&] (ScanFeatures& f) { f.resonances = { resonance (1000.0f, 12.0f, 8.0f), resonance (1150.0f, 10.0f, 3.0f),
                                                   resonance (5000.0f, 5.0f, 1.0f) }; },
          { { 3, 30.0f, 0.0f, 0.71f, 3, 0.0f, false }, { 0, 1000.0f, -2.0f, 9.6f, 3, -9.0f, true },
            { 0, 5000.0f, -0.5f, 2.0f, 3, -4.0f, true } },
          { "Low cut 30 Hz, 24 dB/oct - clears low-end build-up",
            "Dynamic cut 1.00 kHz up to 9.0 dB - resonance 12.0 dB above its neighbours",
            "2 resonant peaks handled dynamically (auto threshold)" } },
        { "four bands keep the low cut and the three strongest resonances", sourceAudio, 4,
          [&] (ScanFeatures& f) { f.resonances = { resonance (6000.0f, 9.0f, 4.0f), resonance (400.0f, 8.0f, 4.0f),
                                                   resonance (2000.0f, 7.0f, 4.0f), resonance (900.0f, 6.0f, 4.0f) }; },
          { { 3, 30.0f, 0.0f, 0.71f, 3, 0.0f, false }, { 0, 400.0f, -1.0f, 4.8f, 3, -6.0f, true },
            { 0, 2000.0f, -1.0f, 4.8f, 3, -5.5f, true }, { 0, 6000.0f, -1.5f, 4.8f, 3, -7.0f, true } },
          { "Low cut 30 Hz, 24 dB/oct - clears low-end build-up",
            "Dynamic cut 6.00 kHz up to 7.0 dB - resonance 9.0 dB above its neighbours",
            "4 resonant peaks handled dynamically (auto threshold)" } },
        { "boxy and harsh guitar", sourceGuitar, 8,
          [] (ScanFeatures& f)
          {
              f.mudDb = 9.0f;   // 2 over: 0.8 x 2 + 2 = 3.6
              f.harshDb = 3.0f; // 1 over: 0.7 + 2 = 2.7
              // Band frequencies are rounded to three digits, 270.4 to 270 and 3333 to 3330. The
              // depth is rounded to half a dB in the band but not in the note: 3.6 is proposed as
              // -3.5, and 2.7 as -2.5.
              f.spectrumHz[24] = 270.4f;  // the loudest points of the two regions
              f.spectrumDb[24] = 3.0f;
              f.spectrumHz[45] = 3333.0f;
              f.spectrumDb[45] = 2.0f;
              // Point 46 lies near 3101 Hz, so a search that let the last maximum win would
              // propose about 3100 Hz instead of 3330.
              f.spectrumDb[46] = 2.0f;    // a tie: the first point wins
          },
          { { 3, 80.0f, 0.0f, 0.71f, 2, 0.0f, false }, { 0, 270.0f, 0.0f, 1.2f, 3, -3.5f, true },
            { 0, 3330.0f, 0.0f, 1.6f, 3, -2.5f, true } },
          { "Low cut 80 Hz, 18 dB/oct - clears low-end build-up", "Low-mid build-up at 270 Hz: up to -3.6 dB when it gets boxy",
            "Harshness 3.33 kHz: dynamic, up to -2.7 dB on the hard notes" } },
        { "sidechain already matches within 1.5 dB", sourceAudio, 8,
          [] (ScanFeatures& f)
          {
              f.sidechainValid = true;
              // 1.2 dB at each point stays inside the 1.5 dB tolerance, so the match yields a note
              // and no band.
              for (auto& v : f.sidechainSpectrumDb)
                  v = 1.2f;
              for (auto& v : f.octaveDb)
                  v -= 8.0f;  // far off the reference curve: step 5B must not run
          },
          { { 3, 30.0f, 0.0f, 0.71f, 3, 0.0f, false } },
          { "Low cut 30 Hz, 24 dB/oct - clears low-end build-up",
            "Tonal balance already matches the sidechain reference within 1.5 dB" } },
        { "audio a dB per octave too bright: tilt darker", sourceAudio, 8,
          [] (ScanFeatures& f)
          {
              // Adds -5 dB at octave 0 up to +4 dB at octave 9, a straight 1 dB per octave that
              // crosses zero at index 5, the 1 kHz octave.
              for (int i = 0; i < 10; ++i)
                  f.octaveDb[(size_t) i] += (float) (i - 5);
          },
          { { 3, 30.0f, 0.0f, 0.71f, 3, 0.0f, false }, { 7, 1000.0f, -3.0f, 0.35f, 3, 0.0f, false } },
          { "Low cut 30 Hz, 24 dB/oct - clears low-end build-up",
            "Tilt darker 3.0 dB - 1.0 dB/oct brighter than typical material" } },
        { "drums with a dull top: air at 20 kHz", sourceDrums, 8,
          [] (ScanFeatures& f)
          {
              f.octaveDb[8] -= 4.0f;
              f.octaveDb[9] -= 6.0f;
          },
          { { 3, 28.0f, 0.0f, 0.71f, 3, 0.0f, false }, { 8, 20000.0f, 2.5f, 1.0f, 3, 0.0f, false } },
          { "Low cut 28 Hz, 24 dB/oct - clears low-end build-up",
            "Air band 20 kHz +2.5 dB - top octave 5.2 dB under typical drums" } },
        { "vocal with a thin low end gets no shelf; a heavy 500 Hz region a wide cut", sourceVocal, 8,
          [] (ScanFeatures& f)
          {
              // Octaves 1 and 2 are made thin and octave 4, the 500 Hz one, heavy. The expected
              // list has no low shelf, and the cut is half the 6 dB excess, static and without
              // auto threshold.
              f.octaveDb[1] -= 5.0f;
              f.octaveDb[2] -= 5.0f;
              f.octaveDb[4] += 6.0f;
          },
          { { 3, 90.0f, 0.0f, 0.71f, 2, 0.0f, false }, { 0, 500.0f, -3.0f, 0.8f, 3, 0.0f, false } },
          { "Low cut 90 Hz, 18 dB/oct - below the voice", "500 Hz region 6.0 dB heavy for vocals: -3.0 dB, wide" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new module and result for each case keep proposals from carrying over to the next.
        DynEQ eq ("eq", c.bands, "EQ");
        auto f = neutral (c.source);
        c.change (f);
        ScanResult result;
        eq.suggestFromScan (f, result);

        const auto bands = bandsInUse (eq, result);
        // Must be an ASSERT: the loop indexes c.expect by the size of the result.
        ASSERT_EQ (bands.size(), c.expect.size());
        for (size_t i = 0; i < bands.size(); ++i)
        {
            const auto &got = bands[i], &want = c.expect[i];
            EXPECT_EQ (got.type, want.type) << "band " << i;
            EXPECT_FLOAT_EQ (got.freq, want.freq) << "band " << i;
            EXPECT_FLOAT_EQ (got.gain, want.gain) << "band " << i;
            EXPECT_NEAR (got.q, want.q, 1.0e-4f) << "band " << i;
            EXPECT_EQ (got.slope, want.slope) << "band " << i;
            EXPECT_FLOAT_EQ (got.dyn, want.dyn) << "band " << i;
            EXPECT_EQ (got.autoThreshold, want.autoThreshold) << "band " << i;
        }
        // The joined notes are printed on failure, and stopping here keeps the loop below inside
        // c.notes.
        ASSERT_EQ (result.notes.size(), (int) c.notes.size()) << result.notes.joinIntoString (" | ");
        for (int i = 0; i < result.notes.size(); ++i)
            EXPECT_EQ (result.notes[i], c.notes[(size_t) i]);

        // Every band is written: the spare ones are switched off with no gain and no range.
        for (int b = (int) bands.size(); b < c.bands; ++b)
        {
            // Comparing an optional with 0.0f also fails when the proposal is missing, so this
            // proves that the spare bands are written and not merely left out.
            EXPECT_EQ (value (result, bandParamId (eq, b, "use")), 0.0f);
            EXPECT_EQ (value (result, bandParamId (eq, b, "gain")), 0.0f);
            EXPECT_EQ (value (result, bandParamId (eq, b, "dyn")), 0.0f);
        }
        EXPECT_EQ (value (result, "eq_autogain"), 1.0f);
        // Phase mode must stay unproposed for these sources, not be proposed as off.
        EXPECT_FALSE (value (result, "eq_linear").has_value());
    }
}

TEST (DynEqScan, FullMixStaysUnderItsPeakAndGoesLinear)
{
    DynEQ eq ("eq", 24, "EQ");
    auto f = neutral (sourceFullMix);
    f.truePeakDb = -1.0f;
    // Gives +10 dB at octave 0, nothing at octave 5 and -8 dB at octave 9, a fall of 2 dB per
    // octave.
    for (int i = 0; i < 10; ++i)
        f.octaveDb[(size_t) i] -= 2.0f * (float) (i - 5);  // dull: a positive tilt and air
    f.resonances = { { 2500.0f, 10.0f, 6.0f } };
    ScanResult result;
    eq.suggestFromScan (f, result);

    const auto bands = bandsInUse (eq, result);
    ASSERT_GE (bands.size(), 3u);
    for (const auto& b : bands)
    {
        // A spectrum this dull invites boosts, but with the true peak at -1 dB a full mix may only
        // be cut, and by no more than 2 dB per band.
        EXPECT_LE (b.gain, 0.0f);
        EXPECT_GE (b.gain, -2.0f);
    }
    EXPECT_EQ (value (result, "eq_autogain"), 0.0f);
    EXPECT_EQ (value (result, "eq_linear"), 1.0f);
}

TEST (DynEqScan, SidechainMatchMovesBroadlyAndNothingWithoutValidFeatures)
{
    DynEQ eq ("eq", 8, "EQ");
    auto f = neutral (sourceAudio);
    f.sidechainValid = true;
    for (int k = 0; k < ScanFeatures::numSpectrumPoints; ++k)
        f.sidechainSpectrumDb[(size_t) k] = f.spectrumHz[(size_t) k] < 120.0f ? 4.0f : 0.0f;  // more low end
    ScanResult result;
    eq.suggestFromScan (f, result);
    const auto bands = bandsInUse (eq, result);
    ASSERT_EQ (bands.size(), 2u);
    // Band 0 is the low cut, so the match's own move comes second, and its note is notes[1] for
    // the same reason.
    EXPECT_EQ (bands[1].type, FilterType::lowShelf);
    EXPECT_EQ (bands[1].freq, 100.0f);
    // 70 % of the 4 dB difference is 2.8 dB; the bounds leave room for smoothing and rounding.
    EXPECT_GE (bands[1].gain, 1.5f);
    EXPECT_LE (bands[1].gain, 3.0f);
    EXPECT_EQ (result.notes[1], "Matched to the sidechain reference: 1 broad moves at 70 %, never more than 5 dB");

    // The other features stay as they were, so the empty result can come only from the valid flag.
    f.valid = false;
    ScanResult none;
    eq.suggestFromScan (f, none);
    EXPECT_TRUE (none.proposals.empty());
    EXPECT_TRUE (none.notes.isEmpty());
}
