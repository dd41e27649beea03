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

void TethrixGlue::measureBeat (const juce::AudioBuffer<float>& run, const juce::AudioBuffer<float>* sidechain) noexcept
{
    const int n = run.getNumSamples();
    const int C = std::min (2, run.getNumChannels());

    // The beat.
    float mid[maxRun] {};
    midOf (run.getReadPointer (0), run.getReadPointer (run.getNumChannels() - 1), n, mid);
    followBeat (mid, n, inputBank);
    followBands (beatBandFilters, beatEnergy, mid, n, beatBandCoef, beatBandCoef);
    const float* chans[2] { run.getReadPointer (0), run.getReadPointer (C - 1) };
    inputMeter.process (chans, C, n);
    measuredSamples += n;

    // A vocal on the sidechain: loudness meter, vocal bands and the sum of squares of its mid.
    if (sidechain != nullptr)
    {
        const float* first = sidechain->getReadPointer (0);
        const float* last = sidechain->getReadPointer (sidechain->getNumChannels() - 1);
        const float* pair[2] { first, last };
        sidechainMeter.process (pair, 2, n);

        float scMid[maxRun] {};
        midOf (first, last, n, scMid);
        tickVocalBands (scMid, n);
        double sum = 0.0;
        for (int i = 0; i < n; ++i)
            sum += (double) scMid[i] * scMid[i];
        sidechainSquares += sum;
        measuredSidechain += n;
    }
}

float TethrixGlue::gateSidechainVocal (double dt) noexcept
{
    const double g = sidechainSquares / measuredSidechain;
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

void TethrixGlue::planBeat (const ProcessContext& ctx, LinkSlot& slot, double now, RunReport& report) noexcept
{
    plan.beatRole = true;
    report.beatRole = true;

    // Only the vocal role delays; the lines keep the recent input so that a return to the vocal
    // role fades the look-ahead in.
    lookAheadActive.store (false);
    crossfade = 0.0f;

    // The beat for the vocal instance.
    const float crest = followedCrest();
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
    const bool sidechainHeard = measuredSidechain > 0;
    const float sidechainLufs = sidechainHeard ? gateSidechainVocal (measuredSidechain / sampleRate) : -70.0f;
    const bool sidechainCounts = sidechainHeard && sidechainLufs > audibleLufs;
    if (! sidechainCounts && slot.readVocal (now, this, published))
    {
        a = published.activity;
        V = published.bands;
        present = true;
    }
    else if (sidechainHeard)
    {
        a = activity;
        for (int b = 0; b < numBands; ++b)
            V[(size_t) b] = 10.0f * std::log10 (vocalEnergy[(size_t) b] + 1.0e-12f);
        present = true;
    }

    // Pocket targets.
    const float P = pocket.get() * 0.01f;
    float deepest = 0.0f;
    for (int b = 0; b < numBands; ++b)
    {
        const float own = 10.0f * std::log10 (beatEnergy[(size_t) b] + 1.0e-12f);
        const float x = std::clamp ((V[(size_t) b] - own + 9.0f) / 12.0f, 0.0f, 1.0f);
        plan.cut[(size_t) b] = -pocketDepthDb[(size_t) b] * P * x * a;
        deepest = std::min (deepest, plan.cut[(size_t) b]);
    }

    // Status.
    report.pocketDb = deepest;
    report.beatLufs = beat.loudness;
    report.partnerPresent = present;
    report.linkState = present ? 1 : 0;
}

void TethrixGlue::renderBeat (juce::AudioBuffer<float>& run, int at) noexcept
{
    const int n = run.getNumSamples();
    const int C = std::min (2, run.getNumChannels());
    writeLookAheadLines (run, C);

    // The pockets, redesigned at every 16th sample of the stream.
    for (int i = 0; i < n;)
    {
        const int position = (at + i) % pocketChunk;
        if (position == 0)
        {
            bool any = false;
            for (int b = 0; b < numBands; ++b)
            {
                float& c = pocketCutDb[(size_t) b];
                const float old = c;
                const float goal = plan.cut[(size_t) b];
                const float move = (goal - c) * (goal < c ? pocketAttack : pocketRelease);
                c += move;
                if (std::abs (move) > flatDb || std::abs (old) > flatDb)
                    pocketBells[(size_t) b].setup (4, bandHz[(size_t) b], 1.3f, c);
                any = any || std::abs (c) > flatDb;
            }
            pocketsActive = any;
        }
        const int m = std::min (n - i, pocketChunk - position);
        if (pocketsActive)
            for (int ch = 0; ch < C; ++ch)
            {
                float* x = run.getWritePointer (ch) + i;
                for (int b = 0; b < numBands; ++b)
                {
                    if (std::abs (pocketCutDb[(size_t) b]) <= flatDb)
                        continue;
                    auto bell = pocketBells[(size_t) b]; // a local copy keeps the state in registers
                    for (int k = 0; k < m; ++k)
                        x[k] = bell.processSample (x[k], ch);
                    pocketBells[(size_t) b] = bell;
                }
            }
        i += m;
    }
}
} // namespace zt
