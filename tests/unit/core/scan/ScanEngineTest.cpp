/*
 * Plays blocks of sound into a scan engine from the test's own thread and checks what comes out of
 * its ring buffers, its state and its feature set. Captured blocks go into rings, the engine's
 * thread takes them out in chunks and analyses them, and the end of a pass reaches the callback
 * only when the message queue is pumped. The tests therefore follow one order: prepare, start,
 * capture, wait for the rings or the state, then pump. Results are shared with the engine thread,
 * so features are read with the engine's lock held.
 */
#include "core/ZTProcessor.h"
#include "core/scan/ScanEngine.h"
#include "tests/testproduct/TestSupport.h"
#include <gtest/gtest.h>
#include <cmath>
#include <random>

namespace zt
{
namespace
{
    using test::pumpMessages;

    // A sanitizer slows the engine thread several times over; the waits below are bounds, not what
    // is tested, so they grow with it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr int waitScale = 10;
#else
    constexpr int waitScale = 1;
#endif

    // Callers pass the limit for a plain build: 1000 stays 1000 ms there and becomes 10000 ms
    // under a sanitizer. The result says whether the condition was met, so a caller has to assert
    // it.
    template <typename Condition>
    bool pumpUntil (Condition condition, int timeoutMs = 3000)
    {
        return test::pumpUntil (condition, timeoutMs * waitScale);
    }

    // An engine with a completion counter.
    struct Listener
    {
        std::unique_ptr<ScanEngine> engine = std::make_unique<ScanEngine>();
        // Shared rather than a plain int because the callback keeps its own reference. A
        // completion that ran after the engine was destroyed would still count into live memory,
        // and the test could see it.
        std::shared_ptr<int> completions = std::make_shared<int> (0);

        explicit Listener (double fs = 48000.0)
        {
            engine->onComplete = [count = completions] { ++*count; };
            engine->prepare (fs);
        }

        // Captures seconds of a signal in 512-sample blocks, as the audio thread does.
        void play (double seconds, float amplitude, bool noise = true, const float* sidechain = nullptr)
        {
            // Length is rounded up to whole blocks. For 0.5 s at 48 kHz the total is 24000, which
            // takes 47 blocks or 24064 samples, and the chunk counts in the tests rest on that
            // figure.
            const int total = (int) (seconds * engine->sampleRate);
            std::vector<float> block (512);
            for (int done = 0; done < total; done += 512)
            {
                // The sine's phase uses done plus i, so it runs on across block borders without a
                // click. At 48 kHz a step of 0.13 radians per sample is about 993 Hz.
                for (size_t i = 0; i < block.size(); ++i)
                    block[i] = noise ? amplitude * dist (rng)
                                     : amplitude * (float) std::sin (0.13 * (double) (done + (int) i));
                engine->capture (block.data(), block.data(), sidechain, sidechain, 512, 120.0);
            }
        }

        // Waits (up to 3 s, longer under a sanitizer) until the pass has finished its analysis,
        // without delivering its completion.
        bool finished()
        {
            // Sleeps instead of pumping. Pumping here would run the posted callback, and the tests
            // that cancel or destroy the engine between posting and delivery would have nothing
            // left to check.
            for (int i = 0; i < 300 * waitScale && engine->state.load() != scanDone; ++i)
                juce::Thread::sleep (10);
            return engine->state.load() == scanDone;
        }

        // Waits until the engine thread has taken every whole chunk out of the rings.
        bool drained (int timeoutMs = 3000)
        {
            return pumpUntil ([this]
            {
                // In C++ the remainder of a negative number is negative, hence the second step.
                // With a ring of 576000, write at 100 and read at 575000, the first remainder is
                // -574900, and adding the size gives the 1100 samples still waiting. Less than one
                // chunk left means the thread has taken all it can, though the last chunk's
                // analysis may still be running.
                const int size = engine->ringSize;
                return ((engine->writeIndex - engine->readIndex) % size + size) % size < ScanEngine::chunkSize;
            }, timeoutMs);
        }

        std::mt19937 rng { 11 };
        std::uniform_real_distribution<float> dist { -1.0f, 1.0f };
    };
} // namespace

TEST (ScanEngine, RingAndReferenceSizes)
{
    struct Case { double fs; int ringSize; size_t referenceSize; };
    // At 48 and 44.1 kHz the ring holds 12 s and the reference 30 s: 12 x 48000 = 576000 and 30 x
    // 48000 = 1440000. At 192 kHz both sizes equal those seconds at 96 kHz, so the ring holds only
    // 6 s there.
    const Case cases[] = { { 48000.0, 576000, 1440000u }, { 44100.0, 529200, 1323000u }, { 192000.0, 1152000, 2880000u } };
    for (const auto& c : cases)
    {
        ScanEngine e;
        e.prepare (c.fs);
        EXPECT_EQ (e.ringSize, c.ringSize) << c.fs;
        for (auto* ring : { &e.captureLeft, &e.captureRight, &e.captureSidechainLeft, &e.captureSidechainRight })
            EXPECT_EQ (ring->size(), (size_t) c.ringSize);
        e.start (10.0f);
        EXPECT_EQ (e.sidechainReference.size(), c.referenceSize) << c.fs;
        e.cancel();
    }
}

TEST (ScanEngine, CaptureFillsTheFreePartAndDropsTheRest)
{
    // This engine is never started, so no other thread moves readIndex and the test may place both
    // indices by hand.
    ScanEngine e;
    e.prepare (48000.0);
    std::vector<float> left (512), right (512), side (512);
    for (int i = 0; i < 512; ++i)
    {
        // A ramp makes each stored value name the input sample it came from, and the negated right
        // channel shows if the two sides were swapped.
        left[(size_t) i] = (float) i;
        right[(size_t) i] = (float) -i;
        side[(size_t) i] = 0.5f;
    }

    e.capture (left.data(), right.data(), nullptr, nullptr, 512, 98.0);
    EXPECT_EQ (e.writeIndex.load(), 512);
    EXPECT_EQ (e.hostBpm.load(), 98.0);
    EXPECT_EQ (e.captureRight[511], -511.0f);
    EXPECT_FALSE (e.sidechainCaptured.load());

    // 101 empty positions (100 free slots) across the end of the ring: 100 written, wrapping once.
    const int size = e.ringSize;
    e.readIndex = 50;
    // The write position becomes 575949. Input samples 0 to 50 fill the ring up to 575999, samples
    // 51 to 99 fill positions 0 to 48, and the other 412 are dropped. Position 49 has to stay
    // empty, because equal indices mean an empty ring and a completely filled one would look the
    // same.
    e.writeIndex = 50 - 101 + size;
    std::fill (e.captureSidechainLeft.begin(), e.captureSidechainLeft.end(), 9.0f);
    e.capture (left.data(), right.data(), side.data(), nullptr, 512, 0.0);
    EXPECT_EQ (e.writeIndex.load(), 49);
    EXPECT_EQ (e.captureLeft[(size_t) size - 1], 50.0f);
    EXPECT_EQ (e.captureLeft[0], 51.0f);
    EXPECT_EQ (e.captureLeft[48], 99.0f);
    EXPECT_EQ (e.captureSidechainLeft[48], 0.5f);
    EXPECT_EQ (e.captureSidechainRight[48], 0.5f);  // a one-channel sidechain fills both
    EXPECT_EQ (e.captureSidechainLeft[49], 9.0f);   // the free slot stays untouched
    EXPECT_TRUE (e.sidechainCaptured.load());

    // Full: nothing more fits.
    e.capture (left.data(), right.data(), nullptr, nullptr, 512, 0.0);
    EXPECT_EQ (e.writeIndex.load(), 49);

    // Without a sidechain the sidechain rings take zeros; a mono input fills both main rings.
    e.readIndex = 0;
    e.writeIndex = 0;
    e.capture (left.data(), nullptr, nullptr, nullptr, 512, 0.0);
    // Position 48 held 0.5 from the earlier capture, so a zero here proves that the ring was
    // written and not merely skipped.
    EXPECT_EQ (e.captureSidechainLeft[48], 0.0f);
    EXPECT_EQ (e.captureRight[100], 100.0f);
}

TEST (ScanEngine, ListensForNonSilentSecondsThenCompletes)
{
    Listener l;
    l.engine->start (1.0f);
    EXPECT_EQ (l.engine->state.load(), (int) scanListening);
    EXPECT_EQ (l.engine->getThreadName(), "Ziltrane Scan");

    // Quiet audio (well below -58 dBFS) is consumed but never counts.
    l.play (2.0, 0.001f, false);
    // Waiting for the rings first gives the next check its meaning. Without it, zero progress
    // could just mean that the thread had not run yet.
    ASSERT_TRUE (l.drained());
    EXPECT_EQ (l.engine->progress.load(), 0.0f);
    EXPECT_EQ (l.engine->state.load(), (int) scanListening);

    // 0.5 s of noise holds 11 whole chunks; progress follows the last one's analysis.
    l.play (0.5, 0.3f);
    // The 24064 samples played hold 11 chunks of 2048 and leave 1536 over. As the pass asks for
    // one second, progress is the heard time itself: 22528 / 48000 = 0.469.
    const float elevenChunks = 11.0f * 2048.0f / 48000.0f;
    EXPECT_TRUE (pumpUntil ([&] { return l.engine->progress.load() >= elevenChunks - 1e-4f; }));
    // The wait above accepts any progress at or past the target. This pause gives an extra chunk
    // time to show up before the exact value is compared.
    pumpMessages (50);
    EXPECT_NEAR (l.engine->progress.load(), elevenChunks, 1e-4f);
    EXPECT_EQ (*l.completions, 0);

    // These 33792 samples and the 1536 left over make 17 more chunks, 28 in all. One second is
    // reached with the 24th, at 49152 samples or 1.024 s, which is why the seconds below are
    // compared with a tolerance.
    l.play (0.7, 0.3f);
    ASSERT_TRUE (pumpUntil ([&] { return *l.completions == 1; }));
    EXPECT_EQ (l.engine->state.load(), (int) scanDone);
    EXPECT_EQ (l.engine->progress.load(), 1.0f);

    const juce::ScopedLock sl (l.engine->lock);
    EXPECT_TRUE (l.engine->features.valid);
    EXPECT_NEAR (l.engine->features.seconds, 1.0f, 0.05f);
    EXPECT_EQ (l.engine->features.hostBpm, 120.0);
    EXPECT_FALSE (l.engine->features.sidechainValid);
    EXPECT_EQ (l.engine->sidechainAnalyser->frameCount, 0.0);
    EXPECT_TRUE (l.engine->sidechainReference.empty());
}

TEST (ScanEngine, FinishNowDuringSilenceCompletesWithoutEnoughAudio)
{
    Listener l;
    l.engine->start (10.0f);
    l.play (0.5, 0.3f);
    l.play (0.5, 0.0f);
    ASSERT_TRUE (l.drained());
    l.engine->requestFinish();
    ASSERT_TRUE (pumpUntil ([&] { return *l.completions == 1; }, 1000));
    EXPECT_EQ (l.engine->state.load(), (int) scanDone);
    const juce::ScopedLock sl (l.engine->lock);
    EXPECT_FALSE (l.engine->features.valid);
    // The twelfth chunk is part noise, part silence. Counted or not, the result is 0.512 or 0.469
    // s, and both lie within the tolerance.
    EXPECT_NEAR (l.engine->features.seconds, 0.5f, 0.05f);
}

TEST (ScanEngine, TimeLimitEndsAPassOfSilence)
{
    Listener l;
    l.engine->start (10.0f);
    // Nothing is played, so the pass has to end by the clock and not by a count of samples.
    l.engine->timeoutSeconds = 0.2f;
    ASSERT_TRUE (pumpUntil ([&] { return *l.completions == 1; }, 2000));
    const juce::ScopedLock sl (l.engine->lock);
    EXPECT_FALSE (l.engine->features.valid);
    EXPECT_EQ (l.engine->features.seconds, 0.0f);
}

TEST (ScanEngine, CancelEndsWithoutCompletion)
{
    Listener l;
    l.engine->start (10.0f);
    l.play (1.5, 0.3f);
    ASSERT_TRUE (l.drained());
    l.engine->cancel();
    EXPECT_FALSE (l.engine->isThreadRunning());
    EXPECT_EQ (l.engine->state.load(), (int) scanIdle);
    EXPECT_EQ (l.engine->progress.load(), 0.0f);
    pumpMessages (100);
    EXPECT_EQ (*l.completions, 0);
}

TEST (ScanEngine, CompletionOfACancelledOrReplacedPassIsDropped)
{
    for (bool replace : { false, true })
    {
        Listener l;
        l.engine->start (1.0f);
        // This is 57856 samples or 28 chunks, more than the 24 that one second needs, so the pass
        // ends by itself.
        l.play (1.2, 0.3f);
        // The completion is posted but not yet delivered when the pass is cancelled or replaced.
        ASSERT_TRUE (l.finished());
        if (replace)
            l.engine->start (1.0f);
        else
            l.engine->cancel();
        // The replacing pass gets no audio and cannot finish in this time, so a count above zero
        // could only come from the first pass.
        pumpMessages (100);
        EXPECT_EQ (*l.completions, 0) << replace;
        l.engine->cancel();
    }
}

TEST (ScanEngine, PrepareWhileListeningCompletesWithWhatWasHeard)
{
    Listener l;
    l.engine->start (10.0f);
    l.play (2.0, 0.3f);
    ASSERT_TRUE (l.drained());
    // When prepare returns the thread has stopped and the ring has its new size, 12 x 44100. Only
    // the completion is left to come through the message queue, and its features keep the 48 kHz
    // at which the audio was heard.
    l.engine->prepare (44100.0);
    EXPECT_FALSE (l.engine->isThreadRunning());
    EXPECT_EQ (l.engine->state.load(), (int) scanIdle);
    EXPECT_EQ (l.engine->ringSize, 529200);
    ASSERT_TRUE (pumpUntil ([&] { return *l.completions == 1; }, 1000));
    const juce::ScopedLock sl (l.engine->lock);
    EXPECT_TRUE (l.engine->features.valid);
    EXPECT_NEAR (l.engine->features.seconds, 2.0f, 0.05f);
    EXPECT_EQ (l.engine->features.sampleRate, 48000.0);
}

TEST (ScanEngine, CompletionAfterTheEngineIsGoneDoesNothing)
{
    Listener l;
    l.engine->start (1.0f);
    l.play (1.2, 0.3f);
    ASSERT_TRUE (l.finished());
    // Destroys the engine while its completion is still queued. The counter lives on in the
    // Listener and shows whether the callback ran.
    l.engine.reset();
    pumpMessages (100);
    EXPECT_EQ (*l.completions, 0);
}

TEST (ScanEngine, SidechainIsAnalysedAndKeptAsReference)
{
    Listener l;
    std::vector<float> side (512);
    for (size_t i = 0; i < side.size(); ++i)
        side[i] = 0.3f * (float) std::sin (0.05 * (double) i);
    l.engine->start (5.0f);
    l.play (0.6, 0.3f);                // before the sidechain has signal
    l.play (0.6, 0.3f, true, side.data());
    ASSERT_TRUE (l.drained());
    l.engine->requestFinish();
    ASSERT_TRUE (pumpUntil ([&] { return *l.completions == 1; }));
    // Chunks taken after the flag was raised fed the sidechain analyser; the reference is emptied.
    EXPECT_GT (l.engine->sidechainAnalyser->samplesAnalysed, 0.0);
    const juce::ScopedLock sl (l.engine->lock);
    EXPECT_EQ (l.engine->referenceFill, 0u);
    EXPECT_TRUE (l.engine->features.sidechainValid);
}

TEST (ScanEngine, ProcessorDestroyedWithACompletionOnTheWay)
{
    auto p = std::make_unique<ZTProcessor>();
    p->prepareToPlay (48000.0, 512);
    auto& engine = p->scanEngine;
    engine.prepare (48000.0);
    engine.start (1.0f);
    std::vector<float> block (512);
    std::mt19937 rng (2);
    std::uniform_real_distribution<float> dist (-0.3f, 0.3f);
    for (int done = 0; done < 60000; done += 512)
    {
        for (auto& x : block)
            x = dist (rng);
        engine.capture (block.data(), block.data(), nullptr, nullptr, 512, 0.0);
    }
    // Sleeps without pumping, so the completion is still queued when the processor that owns the
    // engine goes.
    for (int i = 0; i < 300 && engine.state.load() != scanDone; ++i)
        juce::Thread::sleep (10);
    ASSERT_EQ (engine.state.load(), (int) scanDone);
    // The engine reference dangles from here on. Nothing is asserted afterwards: the test passes
    // if the queued message can be pumped without touching the destroyed engine.
    p.reset();
    pumpMessages (100);
}
} // namespace zt

namespace zt
{
TEST (ScanEngine, SamplesThatAreNotNumbersCountAsSilence)
{
    // One NaN and one infinite sample early in the pass, on the main input and the sidechain, must
    // not poison the filter state and the sums for the rest of it.
    Listener l;
    l.engine->start (1.0f);
    std::vector<float> block (512), side (512);
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() };
    for (int done = 0; done < 72000; done += 512)
    {
        for (size_t i = 0; i < block.size(); ++i)
        {
            block[i] = 0.3f * (float) std::sin (0.13 * (double) (done + (int) i));
            side[i] = 0.2f * (float) std::sin (0.05 * (double) (done + (int) i));
        }
        // This is the third block, so both bad values fall into the first 2048-sample chunk. The
        // main input and the sidechain take them at different positions, and the rest of the pass
        // has to recover.
        if (done == 1024)
            block[100] = side[7] = bad[0], block[300] = side[400] = bad[1];
        l.engine->capture (block.data(), block.data(), side.data(), side.data(), 512, 0.0);
    }
    ASSERT_TRUE (pumpUntil ([&] { return *l.completions == 1; }));

    const juce::ScopedLock sl (l.engine->lock);
    const auto& f = l.engine->features;
    ASSERT_TRUE (f.valid);
    for (float v : { f.rmsDb, f.peakDb, f.truePeakDb, f.lufs, f.centroidHz, f.tilt, f.octaveDb[5], f.sidechainLufs,
                     f.sidechainOctaveDb[5], f.sidechainTilt })
        EXPECT_TRUE (std::isfinite (v)) << v;
    // The peak stays that of the sine, 20 log10 (0.3) = -10.5 dB, which shows that the infinite
    // sample was not taken as a peak. The pitch expected next is 0.13 x 48000 / 2 pi = 993 Hz.
    EXPECT_NEAR (f.peakDb, 20.0f * std::log10 (0.3f), 0.1f);
    EXPECT_NEAR (f.pitchHz, 0.13f * 48000.0f / juce::MathConstants<float>::twoPi, 5.0f);
    EXPECT_GE (f.key, 0);
    EXPECT_GE (f.sidechainKey, 0);
}
} // namespace zt
