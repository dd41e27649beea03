/*
 * Runs a listening pass from capture to completion. capture() writes audio into the rings and
 * advances writeIndex; run() takes whole chunks out, advances readIndex and feeds the analysers
 * until time, a finish request or the timeout ends the loop. It then builds the features, stores
 * them under the lock and posts a callback to the message thread. prepare, start and cancel first
 * stop a running thread, because they or the next pass touch data it uses without a lock.
 * passSerial lets a callback already queued recognise that its pass was replaced or cancelled.
 */
#include "core/scan/ScanEngine.h"
#include "core/scan/ScanAnalysis.h"
#include "platform/Platform.h"
#include <juce_events/juce_events.h>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace zt
{
ScanEngine::ScanEngine()
    : juce::Thread ("Ziltrane Scan"),
      mainAnalyser (std::make_unique<ScanAnalyser>()),
      sidechainAnalyser (std::make_unique<ScanAnalyser>()),
      completionLink (std::make_shared<CompletionLink>())
{
    completionLink->engine = this;
}

ScanEngine::~ScanEngine()
{
    // The thread has to end before any member it uses is destroyed. Clearing the pointer under the
    // link's lock then waits for a completion running on another thread and turns later ones into
    // no-ops.
    stopAndWait (false);
    const juce::ScopedLock sl (completionLink->lock);
    completionLink->engine = nullptr;
}

void ScanEngine::stopAndWait (bool letAnalysisFinish)
{
    if (! isThreadRunning())
        return;

    // The flag ends the listening loop, while the exit signal also makes run() skip or abandon the
    // final analysis. notify() cuts short the loop's 15 ms wait.
    finishRequested = true;
    if (! letAnalysisFinish)
        signalThreadShouldExit();
    notify();

    // The thread is never killed: when the analysis takes longer than its usual bound it is asked
    // to give up, and the wait goes on until run() has returned.
    if (! waitForThreadToExit (2000))
    {
        signalThreadShouldExit();
        notify();
        while (! waitForThreadToExit (100))
        {
        }
    }
}

// The pass serial is left alone here, so the completion of a pass ended early still gets through.
// If its analysis needs more than two seconds it is abandoned, and no completion follows.
void ScanEngine::prepare (double newSampleRate)
{
    if (isThreadRunning())
    {
        stopAndWait (true);
        state = scanIdle;
    }

    sampleRate = newSampleRate;
    numChannels = 2;
    writeIndex = 0;
    readIndex = 0;

    // Twelve seconds of audio, 576000 samples at 48 kHz. The rate is capped at 96 kHz to bound
    // memory, so at 192 kHz the same ring holds six seconds.
    ringSize = std::max (1, (int) (std::min (96000.0, sampleRate) * 12.0));
    for (auto* ring : { &captureLeft, &captureRight, &captureSidechainLeft, &captureSidechainRight })
        ring->assign ((size_t) ringSize, 0.0f);

    mainAnalyser->prepare (sampleRate);
    sidechainAnalyser->prepare (sampleRate);
}

void ScanEngine::start (float listeningSeconds)
{
    ++passSerial; // whatever a previous pass may still deliver is stale now
    if (isThreadRunning())
    {
        // Going idle before the stop keeps the old pass from entering its final analysis.
        state = scanIdle;
        stopAndWait (false);
    }

    state = scanIdle;
    progress = 0.0f;
    targetSeconds = listeningSeconds;
    timeoutSeconds = 90.0f;

    mainAnalyser->reset();
    sidechainAnalyser->reset();
    sidechainCaptured = false;
    referenceFill = 0;
    // Room for thirty seconds, reserved before the thread starts. finalAnalysis() frees it, so
    // each pass has to size it again; referenceFill tells how much is real audio.
    sidechainReference.resize ((size_t) (std::min (96000.0, sampleRate) * 30.0), 0.0f);

    writeIndex = 0;
    readIndex = 0;
    finishRequested = false;
    progress = 0.0f;

    // Plain fields like this one are written while the thread is stopped, and state turns to
    // listening after the rings and counters are reset.
    runningSerial = passSerial.load();
    startMs = platform::highResMillis();
    state = scanListening;

    if (! isThreadRunning())
        startThread (juce::Thread::Priority::low);
}

void ScanEngine::cancel()
{
    ++passSerial;
    if (isThreadRunning())
    {
        state = scanIdle;
        stopAndWait (false);
    }
    // Set a second time because run() may have stored a later state between the first store and
    // its exit.
    state = scanIdle;
    progress = 0.0f;
}

void ScanEngine::capture (const float* left, const float* right, const float* sidechainLeft,
                          const float* sidechainRight, int numSamples, double bpm) noexcept
{
    hostBpm.store (bpm, std::memory_order_relaxed);

    const int size = ringSize;
    // Before prepare() the rings are empty vectors while ringSize is 1, so nothing may be written
    // yet.
    if ((int) captureLeft.size() < size || numSamples <= 0)
        return;

    const int read = readIndex.load (std::memory_order_acquire);
    const int write = writeIndex.load (std::memory_order_relaxed);
    // One slot stays unused so that equal indices mean empty, not full. With size 10, write 8 and
    // read 3, four samples fit: two at the end, two at the start, and write moves to 2.
    const int free = write < read ? read - write - 1 : size + read - write - 1;
    const int n = std::min (free, numSamples);
    if (n <= 0)
        return;

    const bool withSidechain = sidechainLeft != nullptr;
    const int first = std::min (n, size - write);
    const int second = n - first;

    auto copy = [&] (std::vector<float>& ring, const float* source)
    {
        if (source != nullptr)
        {
            std::memcpy (ring.data() + write, source, sizeof (float) * (size_t) first);
            if (second > 0)
                std::memcpy (ring.data(), source + first, sizeof (float) * (size_t) second);
        }
        else
        {
            std::fill_n (ring.data() + write, first, 0.0f);
            if (second > 0)
                std::fill_n (ring.data(), second, 0.0f);
        }
    };
    // The four rings share one pair of indices, so each gets the same number of samples. An absent
    // sidechain is written as zeros, which also overwrites old audio and keeps it aligned with the
    // main input.
    copy (captureLeft, left);
    copy (captureRight, right != nullptr ? right : left);
    copy (captureSidechainLeft, withSidechain ? sidechainLeft : nullptr);
    copy (captureSidechainRight, withSidechain ? (sidechainRight != nullptr ? sidechainRight : sidechainLeft) : nullptr);

    // The release store comes after the copies; paired with the acquire load in run(), it ensures
    // the reader sees finished samples.
    writeIndex.store ((write + n) % size, std::memory_order_release);
    if (withSidechain)
        sidechainCaptured.store (true, std::memory_order_release);
}

void ScanEngine::run()
{
    std::vector<float> mainLeft (chunkSize), mainRight (chunkSize), sideLeft (chunkSize), sideRight (chunkSize);

    auto elapsedSeconds = [this] { return (platform::highResMillis() - startMs) / 1000.0; };

    while (! threadShouldExit())
    {
        const int size = ringSize;
        const int read = readIndex.load (std::memory_order_relaxed);
        const int write = writeIndex.load (std::memory_order_acquire);
        // The extra addition keeps the result non-negative after a wrap: size 10, write 2 and read
        // 8 give 4.
        const int available = ((write - read) % size + size) % size;

        if (available < chunkSize)
        {
            // Checked when less than a chunk is waiting, so a stalled input cannot hold the pass
            // open; the leftover samples are dropped.
            if (finishRequested || elapsedSeconds() > timeoutSeconds.load())
                break;
            wait (15);
            continue;
        }

        // The sidechain flag is read before the samples, so set means its samples are in.
        const bool sidechain = sidechainCaptured.load (std::memory_order_acquire);
        const int first = std::min (chunkSize, size - read);
        const int second = chunkSize - first;
        auto take = [&] (const std::vector<float>& ring, std::vector<float>& out)
        {
            std::memcpy (out.data(), ring.data() + read, sizeof (float) * (size_t) first);
            if (second > 0)
                std::memcpy (out.data() + first, ring.data(), sizeof (float) * (size_t) second);
        };
        take (captureLeft, mainLeft);
        take (captureRight, mainRight);
        take (captureSidechainLeft, sideLeft);
        take (captureSidechainRight, sideRight);
        readIndex.store ((read + chunkSize) % size, std::memory_order_release);

        // A sample that is not a finite number would stay in the pitch path's filter state and in
        // every power sum for the rest of the pass; it is read as silence.
        for (auto* buffer : { &mainLeft, &mainRight, &sideLeft, &sideRight })
            for (auto& x : *buffer)
                if (! std::isfinite (x))
                    x = 0.0f;

        mainAnalyser->analyseChunk (mainLeft.data(), mainRight.data(), numChannels);
        if (sidechain)
        {
            sidechainAnalyser->analyseChunk (sideLeft.data(), sideRight.data(), numChannels);
            // The fill never passes the size, so this subtraction cannot wrap. Once the reference
            // is full, count is 0 and the analysers carry on without it.
            const auto room = (std::uint64_t) sidechainReference.size() - referenceFill;
            const int count = (int) std::min<std::uint64_t> (room, (std::uint64_t) chunkSize);
            float* destination = sidechainReference.data() + referenceFill;
            for (int i = 0; i < count; ++i)
                destination[i] = (sideLeft[(size_t) i] + sideRight[(size_t) i]) * 0.5f;
            referenceFill += (std::uint64_t) count;
        }

        const double seconds = mainAnalyser->samplesAnalysed / sampleRate;
        // Progress follows analysed audio, so it stands still through silence and the wall-clock
        // timeout ends such a pass. A target of zero reports full progress.
        progress = targetSeconds > 0.0f ? (float) juce::jlimit (0.0, 1.0, seconds / targetSeconds) : 1.0f;
        if (seconds >= targetSeconds || finishRequested || elapsedSeconds() > timeoutSeconds.load())
            break;
    }

    // An idle state or an exit request means the pass was called off, so no features are built and
    // nothing is posted.
    if (state.load() != scanIdle && ! threadShouldExit())
    {
        state = scanAnalysing;
        if (finalAnalysis() && ! threadShouldExit())
        {
            // Features and state are in place before the callback is queued, so onComplete finds
            // the finished result.
            state = scanDone;
            progress = 1.0f;
            postCompletion();
        }
    }
}

bool ScanEngine::finalAnalysis()
{
    FinalAnalysisInput input { *mainAnalyser, *sidechainAnalyser };
    input.sampleRate = sampleRate;
    input.numChannels = numChannels;
    input.hostBpm = hostBpm.load();
    input.sidechainCaptured = sidechainCaptured.load();
    input.reference = sidechainReference.data();
    input.referenceFill = referenceFill;

    ScanFeatures result;
    const bool completed = analyseFeatures (input, result);

    // Released whether or not the analysis completed, since the input's pointer is no longer
    // needed.
    referenceFill = 0;
    sidechainReference.clear();
    sidechainReference.shrink_to_fit();

    if (! completed)
        return false;

    // The slow analysis ran on a local record, so the lock is held just for the move. An abandoned
    // pass leaves the previous features untouched.
    const juce::ScopedLock sl (lock);
    features = std::move (result);
    return true;
}

void ScanEngine::postCompletion()
{
    // The callback holds shared ownership of the link instead of the engine, so it can run after
    // the engine is gone. The serial is copied now and compared on the message thread, where
    // start() or cancel() may have moved it on.
    juce::MessageManager::callAsync ([link = completionLink, serial = runningSerial]
    {
        const juce::ScopedLock sl (link->lock);
        auto* engine = link->engine;
        if (engine != nullptr && engine->passSerial.load() == serial && engine->onComplete)
            engine->onComplete();
    });
}
} // namespace zt
