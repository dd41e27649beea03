// The beat role of the glue: measure and publish the beat, hear the vocal through the link or the
// sidechain, and cut pockets where the vocal needs room.
#include "modules/glue/TethrixGlue.h"

#include <algorithm>
#include <cmath>

namespace zt
{
namespace
{
constexpr float audibleLufs = -60.0f; // a sidechain quieter than this does not override the link
constexpr float flatDb = 1.0e-4f;     // a bell this close to flat is skipped
constexpr int pocketChunk = 16;
} // namespace

float TethrixGlue::analyseSidechainVocal (const juce::AudioBuffer<float>& sc, int n) noexcept
{
    const float* first = sc.getReadPointer (0);
    const float* last = sc.getReadPointer (sc.getNumChannels() - 1);
    const float* pair[2] { first, last };
    sidechainMeter.process (pair, 2, n);

    float mid[maxRun] {};
    midOf (first, last, n, mid);
    tickVocalBands (mid, n);
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (double) mid[i] * mid[i];

    const double dt = n / sampleRate;
    const double g = sum / n;
    fastMeanSquare = g + (fastMeanSquare - g) * std::exp (-dt / 0.05);

    const float shortTerm = sidechainMeter.shortTerm.load (std::memory_order_relaxed);
    const double level = 10.0 * std::log10 (fastMeanSquare + 1.0e-20) + 2.3;
    const double threshold = std::max ((double) shortTerm - (gateOpen ? 28.0 : 24.0), -60.0);
    if (level > threshold)
    {
        gateOpen = true;
        gapTime = 0.0;
    }
    else
    {
        gapTime += dt;
        if (gapTime > 0.15)
            gateOpen = false;
    }
    const float target = gateOpen ? 1.0f : 0.0f;
    activity = target + (activity - target) * (float) std::exp (-dt / (gateOpen ? 0.02 : 0.08));
    return shortTerm;
}

void TethrixGlue::runBeat (juce::AudioBuffer<float>& run, const juce::AudioBuffer<float>* sidechain,
                           const ProcessContext& ctx, LinkSlot& slot, double now, RunReport& report) noexcept
{
    const int n = run.getNumSamples();
    const int C = std::min (2, run.getNumChannels());
    const float* firstIn = run.getReadPointer (0);
    const float* lastIn = run.getReadPointer (run.getNumChannels() - 1);
    report.beatRole = true;

    // Only the vocal role delays; the lines keep the recent input so that a return to the vocal
    // role fades the look-ahead in.
    lookAheadActive.store (false);
    crossfade = 0.0f;
    writeLookAheadLines (run, C);

    // Beat analysis.
    float mid[maxRun] {};
    midOf (firstIn, lastIn, n, mid);
    const float crest = followBeat (mid, n, inputBank);
    followBands (beatBandFilters, beatEnergy, mid, n, beatBandCoef, beatBandCoef);
    const float* chans[2] { run.getReadPointer (0), run.getReadPointer (C - 1) };
    inputMeter.process (chans, C, n);

    // The beat for the vocal instance.
    auto& beat = report.beat;
    report.publishBeat = true;
    beat.loudness = inputMeter.shortTerm.load (std::memory_order_relaxed);
    beat.crest = crest;
    beat.density = densityOf (crest);
    for (int b = 0; b < OctaveBank::numOctaves; ++b)
        beat.bands[(size_t) b] = inputBank.levelDb (b);
    beat.tempo = ctx.bpm > 0.0 && ctx.bpm < 1000.0 ? (float) ctx.bpm : 0.0f; // 0: no tempo to offer

    // The vocal: a sidechain that carries sound, else a fresh publication, else the
    // sidechain as it is (silent but there), else none.
    float a = 0.0f;
    std::array<float, numBands> V;
    V.fill (-120.0f);
    bool present = false;
    LinkSlot::Vocal published;
    const float sidechainLufs = sidechain != nullptr ? analyseSidechainVocal (*sidechain, n) : -70.0f;
    const bool sidechainCounts = sidechain != nullptr && sidechainLufs > audibleLufs;
    if (! sidechainCounts && slot.readVocal (now, this, published))
    {
        a = published.activity;
        V = published.bands;
        present = true;
    }
    else if (sidechain != nullptr)
    {
        a = activity;
        for (int b = 0; b < numBands; ++b)
            V[(size_t) b] = 10.0f * std::log10 (vocalEnergy[(size_t) b] + 1.0e-12f);
        present = true;
    }

    // Pocket targets.
    const float P = pocket.get() * 0.01f;
    std::array<float, numBands> cut;
    float deepest = 0.0f;
    for (int b = 0; b < numBands; ++b)
    {
        const float own = 10.0f * std::log10 (beatEnergy[(size_t) b] + 1.0e-12f);
        const float x = std::clamp ((V[(size_t) b] - own + 9.0f) / 12.0f, 0.0f, 1.0f);
        cut[(size_t) b] = -pocketDepthDb[(size_t) b] * P * x * a;
        deepest = std::min (deepest, cut[(size_t) b]);
    }

    // The pockets, redesigned every 16 samples.
    for (int start = 0; start < n; start += pocketChunk)
    {
        const int m = std::min (pocketChunk, n - start);
        bool any = false;
        for (int b = 0; b < numBands; ++b)
        {
            float& c = pocketCutDb[(size_t) b];
            const float old = c;
            const float goal = cut[(size_t) b];
            const float move = (goal - c) * (goal < c ? pocketAttack : pocketRelease) * (float) m / (float) pocketChunk;
            c += move;
            if (std::abs (move) > flatDb || std::abs (old) > flatDb)
                pocketBells[(size_t) b].setup (4, bandHz[(size_t) b], 1.3f, c);
            any = any || std::abs (c) > flatDb;
        }
        if (! any)
            continue;
        for (int ch = 0; ch < C; ++ch)
        {
            float* x = run.getWritePointer (ch) + start;
            for (int b = 0; b < numBands; ++b)
            {
                if (std::abs (pocketCutDb[(size_t) b]) <= flatDb)
                    continue;
                auto bell = pocketBells[(size_t) b]; // a local copy keeps the state in registers
                for (int i = 0; i < m; ++i)
                    x[i] = bell.processSample (x[i], ch);
                pocketBells[(size_t) b] = bell;
            }
        }
    }

    // Status.
    report.pocketDb = deepest;
    report.beatLufs = beat.loudness;
    report.partnerPresent = present;
    report.linkState = present ? 1 : 0;
}
} // namespace zt
