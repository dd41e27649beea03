/*
 * Turns a mono recording into a key and mode by running the rhythm stage and then the harmony
 * stage in sequence. Each stage reads the result of the one before, and cancellation is checked
 * after every long one, so a partial result never reaches the next.
 */
#include "core/scan/ReferenceAnalysis.h"
#include "core/scan/ReferenceInternal.h"
#include <cmath>

namespace zt
{
ReferenceResult analyseReference (const float* samples, int count, double sampleRate, double hostBpm,
                                  const AnalysisCancel& shouldCancel)
{
    using refdetail::isCancelled;

    // The negated comparison also rejects a NaN rate. At 48000 Hz at least 96000 samples are
    // needed.
    if (samples == nullptr || ! (sampleRate > 0.0) || ! std::isfinite (sampleRate)
        || (double) count < std::floor (2.0 * sampleRate))
        return {};

    const auto signal = decimateForAnalysis (samples, count, sampleRate, shouldCancel);
    if (isCancelled (shouldCancel))
        return {};
    const auto envelopes = computeOnsetEnvelopes (signal, shouldCancel);
    if (isCancelled (shouldCancel))
        return {};
    const auto rhythm = analyseRhythm (signal, envelopes, hostBpm, shouldCancel);
    if (isCancelled (shouldCancel))
        return {};

    auto frames = collectHarmonyFrames (signal, rhythm, shouldCancel);
    if (isCancelled (shouldCancel) || frames.frames.size() < 2)
        return {};

    const auto notes = trackBassNotes (signal.samples, signal.rate, shouldCancel);
    if (isCancelled (shouldCancel))
        return {};
    // Must run before the summaries, which read the bass it rewrites.
    applyBassNotes (frames, notes, signal.rate);

    HarmonySummary summary;
    summariseChroma (frames, summary);
    summariseBars (frames.frames, summary);
    return chooseMode (evaluateModes (summary));
}
} // namespace zt
