// The audio path: preparation, the block loop, the module chain with latency-aligned switching,
// the global mix, the safety stage, output gain and the bypass crossfade.
#include "core/ZTProcessor.h"
#include "core/Levels.h"
#include "core/dsp/BlockPeak.h"
#include <cmath>

namespace zt
{
namespace
{
    constexpr int fifoSize = 32768;

    float gainOf (const FloatParam& decibels) noexcept
    {
        return decibels.isBound() ? std::pow (10.0f, 0.05f * decibels.get()) : 1.0f;
    }

    // The wet share of the global mix; a suite (layout kind 2) always runs fully wet.
    float wetOf (const ProductInfo& info, const FloatParam& mix) noexcept
    {
        return info.layoutKind == 2 ? 1.0f : juce::jlimit (0.0f, 1.0f, mix.get (0.0f) / 100.0f);
    }

    // Applies a smoothed gain: sample by sample while it ramps, as one multiply once it has settled.
    void applyGain (SmoothedGain& gain, float* const* channels, int numChannels, int n) noexcept
    {
        if (! gain.isRamping())
        {
            if (gain.current != 1.0f)
                for (int c = 0; c < numChannels; ++c)
                    juce::FloatVectorOperations::multiply (channels[c], gain.current, n);
            return;
        }
        for (int i = 0; i < n; ++i)
        {
            const float g = gain.next();
            for (int c = 0; c < numChannels; ++c)
                channels[c][i] *= g;
        }
    }

    // Writes a block of frames into a delay line and advances it past them.
    void writeFrames (StereoDelayLine& line, const float* const* channels, int numChannels, int n) noexcept
    {
        for (int c = 0; c < numChannels; ++c)
            writeToRing (line.data.data() + (size_t) (c * line.size), line.size, line.writeIndex, channels[c], n);
        line.writeIndex += (uint32_t) n;
    }

    // Feeds a FIFO with the mono mean of one or two channels.
    void pushMono (SpscFifo& fifo, const float* left, const float* right, int n) noexcept
    {
        if (right == nullptr)
            fifo.push (left, n);
        else
            fifo.pushMean (left, right, n);
    }

    // One step of a linear fade towards 0 or 1 that lands exactly on its target after 1 / step steps.
    float fadeStep (float gain, float target, float step) noexcept
    {
        if (target > gain)
            return gain + step >= 1.0f - 0.5f * step ? 1.0f : gain + step;
        if (target < gain)
            return gain - step <= 0.5f * step ? 0.0f : gain - step;
        return gain;
    }

    // Silence for anything that is not a number, and a soft limit that keeps every sample within
    // +-16: beyond +-8 the excess is bent by a tanh. Returns the block's largest magnitude when it
    // left every sample as it was, or -1 when it changed any.
    float safetyStage (float* x, int n) noexcept
    {
        // Nearly every block has nothing to bend: one pass for the peak and any NaN says so.
        bool nan = false;
        const float peak = peakOf (x, n, &nan);
        if (peak <= 8.0f && ! nan)
            return peak;

        for (int i = 0; i < n; ++i)
        {
            const float a = std::abs (x[i]);
            if (a <= 8.0f)
                continue;
            x[i] = std::isfinite (a) ? std::copysign (8.0f + 8.0f * std::tanh ((a - 8.0f) * 0.125f), x[i]) : 0.0f;
        }
        return -1.0f;
    }
} // namespace

//==============================================================================
void ZTProcessor::LatencyUpdater::handleUpdateNowIfNeeded()
{
    if (! pending.exchange (false, std::memory_order_acquire))
        return;
    const int latency = processor.pendingLatency.load();
    if (latency >= 0 && latency != processor.getLatencySamples())
        processor.setLatencySamples (latency);
    processor.notifyChange();
}

void ZTProcessor::LatencyUpdater::startPolling()
{
    if (! isTimerRunning())
        startTimer (pollMs);
}

//==============================================================================
void ZTProcessor::releaseResources()
{
    const std::lock_guard<std::recursive_mutex> hold (prepareMutex);
}

void ZTProcessor::reprepare (const std::function<bool()>& needed)
{
    // The rate and block size of the last prepareToPlay, written under this lock. The host writes
    // the processor's own figures (getSampleRate, getBlockSize) from its thread before it prepares,
    // so reading those here would race with it.
    const std::lock_guard<std::recursive_mutex> hold (prepareMutex);
    if (! audioPrepared || ! needed())
        return;
    const double rate = sampleRate;
    const int block = maxBlockSize;

    bool wasSuspended;
    {
        const juce::ScopedLock lock (getCallbackLock());
        wasSuspended = isSuspended();
        suspendProcessing (true);
    }
    prepareToPlay (rate, block);
    {
        const juce::ScopedLock lock (getCallbackLock());
        suspendProcessing (wasSuspended);
    }
}

void ZTProcessor::prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock)
{
    const std::lock_guard<std::recursive_mutex> hold (prepareMutex);
    sampleRate = newSampleRate > 0.0 && std::isfinite (newSampleRate) ? newSampleRate : 48000.0;
    maxBlockSize = juce::jmax (16, maximumExpectedSamplesPerBlock);
    const int numChannels = juce::jmax (1, getMainBusNumOutputChannels());

    chain.sampleRate = sampleRate;
    chain.crossfadeSamples = juce::jmax (1, (int) (sampleRate * 0.012));

    // The largest latency the chain can ever report sizes every delay that must follow it.
    int maxChainLatency = 0;
    for (auto& slot : chain.slots)
    {
        auto& module = *slot.module;
        module.prepare (sampleRate, maxBlockSize, numChannels);
        const int most = juce::jmax (0, module.getLatencySamples(), module.getMaxLatencySamples());
        maxChainLatency += most;
        slot.dryDelay.prepare (maxBlockSize + juce::jmax (1, most));
        slot.inputCopy.setSize (2, maxBlockSize);
        slot.inputCopy.clear();
        const bool on = module.isOn();
        slot.gain = on ? 1.0f : 0.0f;
        slot.active = on;
    }
    for (auto& slot : chain.slots)
    {
        slot.module->reset();
        slot.dryDelay.clear();
    }

    sidechainBuffer.setSize (2, maxBlockSize);
    sidechainBuffer.clear();
    dryCopy.setSize (2, maxBlockSize);
    dryCopy.clear();
    meteredInput.setSize (2, maxBlockSize);
    meteredInput.clear();

    const int ramp = juce::jmax (1, (int) (sampleRate * 20.0 * 0.001));
    const auto startAt = [ramp] (SmoothedGain& smoother, const FloatParam& decibels)
    {
        smoother.setRampSamples (ramp);
        smoother.initialised = false;
        smoother.setTarget (gainOf (decibels));
    };
    startAt (inputGainSmoother, inGain);
    startAt (outputGainSmoother, outGain);

    const int latency = chain.getLatencySamples();
    mixer.setWetProportion (wetOf (productInfo, mix));
    mixer.prepare (sampleRate, maxBlockSize, juce::jmin (2, numChannels), juce::jmax (latency, maxChainLatency));
    mixer.setWetLatency (latency, true);

    bypassDelay.prepare (maxBlockSize + maxChainLatency + 8);
    pendingLatency = latency;
    bypassGain = bypass.get() > 0.5f ? 1.0f : 0.0f;

    if (latency != reportedLatency || latency != getLatencySamples())
    {
        if (latency != getLatencySamples())
            setLatencySamples (latency);
        reportedLatency = latency;
    }

    outputLoudness.prepare (sampleRate);
    inputLoudness.prepare (sampleRate);
    for (auto* fifo : { &inputFifo, &outputFifo, &sidechainFifo })
        fifo->prepare (fifoSize);

    scanEngine.prepare (sampleRate);
    latencyUpdater.startPolling();
    audioPrepared = true;
}

//==============================================================================
void ZTProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    if (n <= 0 || ! audioPrepared)
        return;

    auto* hostMidi = productOptions.midiInput ? &midi : nullptr;
    if (n <= maxBlockSize)
    {
        processPart (buffer, hostMidi);
        return;
    }

    // Longer than prepared: in parts, each a view of all channels, never a larger buffer.
    for (int offset = 0; offset < n; offset += maxBlockSize)
    {
        juce::AudioBuffer<float> part (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), offset,
                                       juce::jmin (maxBlockSize, n - offset));
        midiBlockOffset = hostMidi != nullptr ? offset : 0;
        processPart (part, hostMidi);
    }
    midiBlockOffset = 0;
}

void ZTProcessor::processPart (juce::AudioBuffer<float>& buffer, juce::MidiBuffer* midi)
{
    const int n = buffer.getNumSamples();
    const int numChannels = juce::jmin (2, getMainBusNumInputChannels(), buffer.getNumChannels());
    for (int c = getTotalNumInputChannels(); c < juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels()); ++c)
        buffer.clear (c, 0, n);
    if (numChannels <= 0)
        return;

    float* channels[2] = { buffer.getWritePointer (0), buffer.getWritePointer (numChannels - 1) };

    // Sidechain intake: copied whenever the bus delivers it; handed on only once it has carried signal.
    bool sidechainDelivered = false;
    if (productOptions.sidechain && getBusCount (true) >= 2)
    {
        const int busChannels = getChannelCountOfBus (true, 1);
        const int first = busChannels > 0 ? getChannelIndexInProcessBlockBuffer (true, 1, 0) : 0;
        const int available = juce::jmin (busChannels, buffer.getNumChannels() - first);
        if (available > 0)
        {
            float peak = 0.0f;
            for (int c = 0; c < available; ++c)
                peak = std::max (peak, peakOf (buffer.getReadPointer (first + c), n));
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::copy (sidechainBuffer.getWritePointer (c),
                                                   buffer.getReadPointer (first + juce::jmin (c, available - 1)), n);
            if (peak > 1.0e-6f)
                sidechainDetected = true;
            sidechainDelivered = true;
        }
    }
    const bool sidechainLive = sidechainDelivered && sidechainDetected.load (std::memory_order_relaxed);
    juce::AudioBuffer<float> sidechainView (sidechainBuffer.getArrayOfWritePointers(), 2, n);

    // Input gain, then the gained input is kept for bypass, metered, analysed and captured.
    inputGainSmoother.setTarget (gainOf (inGain));
    applyGain (inputGainSmoother, channels, numChannels, n);
    const int bypassStart = (int) (bypassDelay.writeIndex & (uint32_t) bypassDelay.mask);
    writeFrames (bypassDelay, channels, numChannels, n);

    const float inPeak[2] = { peakOf (channels[0], n), numChannels > 1 ? peakOf (channels[1], n) : 0.0f };
    inputPeakDb[0].store (levelDb (inPeak[0]), std::memory_order_relaxed);
    inputPeakDb[1].store (levelDb (inPeak[numChannels - 1]), std::memory_order_relaxed);
    // Measured at the end of the block, beside the output, from the bypass delay that keeps this
    // block unchanged (or from a copy where the block wraps around it).
    const float* metered[2] = { meteredInput.getReadPointer (0), meteredInput.getReadPointer (1) };
    if (bypassStart + n <= bypassDelay.size)
        for (int c = 0; c < numChannels; ++c)
            metered[c] = bypassDelay.data.data() + (size_t) (c * bypassDelay.size + bypassStart);
    else
        for (int c = 0; c < numChannels; ++c)
            juce::FloatVectorOperations::copy (meteredInput.getWritePointer (c), channels[c], n);
    pushMono (inputFifo, channels[0], numChannels > 1 ? channels[1] : nullptr, n);
    if (sidechainDelivered)
        pushMono (sidechainFifo, sidechainBuffer.getReadPointer (0), sidechainBuffer.getReadPointer (1), n);

    double tempo = 0.0, position = 0.0;
    bool playing = false;
    if (auto* head = getPlayHead())
        if (const auto info = head->getPosition())
        {
            tempo = info->getBpm().orFallback (0.0);
            position = info->getPpqPosition().orFallback (0.0);
            playing = info->getIsPlaying();
        }
    if (! std::isfinite (tempo))
        tempo = 0.0;
    if (! std::isfinite (position))
        position = 0.0;

    scanEngine.inputLevelDb.store (levelDb (std::max (inPeak[0], inPeak[1])), std::memory_order_relaxed);
    if (scanEngine.state.load (std::memory_order_acquire) == scanListening)
        scanEngine.capture (channels[0], channels[numChannels - 1],
                            sidechainLive ? sidechainBuffer.getReadPointer (0) : nullptr,
                            sidechainLive ? sidechainBuffer.getReadPointer (1) : nullptr, n, tempo);

    ProcessContext context;
    context.sidechain = sidechainLive ? &sidechainView : nullptr;
    context.bpm = tempo > 0.0 ? tempo : 120.0;
    context.ppqPosition = position;
    context.isPlaying = playing;
    context.sampleRate = sampleRate;
    context.nonRealtime = isNonRealtime();
    if (midi != nullptr)
    {
        context.midi = midi;
        context.midiStartSample = midiBlockOffset;
    }

    // The latency the host must hear about, and the dry path that has to follow it.
    const int latency = chain.getLatencySamples();
    if (latency != pendingLatency.load (std::memory_order_relaxed))
    {
        pendingLatency.store (latency);
        mixer.setWetLatency (latency);
        latencyUpdater.triggerAsyncUpdate(); // a flag only: the message thread's timer reports it
    }
    mixer.setWetProportion (wetOf (productInfo, mix));

    // A hard-switched module is not run while off, so it keeps what it held when it went off.
    // It takes its switch here, before it sees any of this block, and one that turns on starts
    // from a clean state instead of playing that back.
    for (auto& slot : chain.slots)
    {
        auto& module = *slot.module;
        if (! module.switchesHard)
            continue;
        const bool on = module.isOn();
        if (on && ! slot.active)
            module.reset();
        slot.active = on;
        slot.gain = on ? 1.0f : 0.0f;
    }

    // The dry signal goes straight into the mixer's delay when the block fits it unwrapped; the
    // modules shape it there.
    float* dry[2] = { nullptr, nullptr };
    const bool dryInPlace = mixer.dryBlockInPlace (dry, numChannels, n);
    if (! dryInPlace)
        for (int c = 0; c < numChannels; ++c)
            dry[c] = dryCopy.getWritePointer (c);
    for (int c = 0; c < numChannels; ++c)
        juce::FloatVectorOperations::copy (dry[c], channels[c], n);
    juce::AudioBuffer<float> dryView (dry, numChannels, n);
    for (auto& slot : chain.slots)
        if (slot.module->switchesHard ? slot.active : slot.module->isOn())
            slot.module->processDryCopy (dryView);
    if (dryInPlace)
        mixer.commitDrySamples (n);
    else
        mixer.pushDrySamples (dryCopy.getArrayOfReadPointers(), numChannels, n);

    runChain (channels, numChannels, n, context);

    mixer.mixWetSamples (channels, numChannels, n);
    float mixedPeak[2] = { -1.0f, -1.0f };
    for (int c = 0; c < numChannels; ++c)
        mixedPeak[c] = safetyStage (channels[c], n);

    outputGainSmoother.setTarget (gainOf (outGain));
    // A settled gain scales every sample by the same positive factor, and rounding a product is
    // monotonic in it: the scaled block's peak is the old peak scaled, to the bit.
    const bool gainSettled = ! outputGainSmoother.isRamping();
    const float settledGain = outputGainSmoother.current;
    applyGain (outputGainSmoother, channels, numChannels, n);

    // Bypass: a 10 ms crossfade to the gained input, delayed by the chain's latency; the output
    // gain does not apply to it.
    const float bypassTarget = bypass.get() > 0.5f ? 1.0f : 0.0f;
    const bool bypassRuns = bypassTarget != 0.0f || bypassGain != 0.0f;
    if (bypassRuns)
    {
        const int delay = juce::jlimit (0, bypassDelay.size - maxBlockSize - 1, chain.getLatencySamples());
        const float step = 1.0f / (float) juce::jmax (1, (int) (sampleRate * 0.01));
        const auto mask = (uint32_t) bypassDelay.mask;
        const uint32_t start = bypassDelay.writeIndex - (uint32_t) n - (uint32_t) delay;
        for (int i = 0; i < n; ++i)
        {
            bypassGain = fadeStep (bypassGain, bypassTarget, step);
            const size_t pos = (start + (uint32_t) i) & mask;
            for (int c = 0; c < numChannels; ++c)
            {
                const float d = bypassDelay.data[(size_t) (c * bypassDelay.size) + pos];
                const float out = channels[c][i];
                channels[c][i] = bypassGain == 1.0f ? d : out + (d - out) * bypassGain;
            }
        }
    }

    float outPeak[2] = { 0.0f, 0.0f };
    for (int c = 0; c < numChannels; ++c)
    {
        const bool known = mixedPeak[c] >= 0.0f && gainSettled && ! bypassRuns && settledGain > 0.0f;
        outPeak[c] = known ? mixedPeak[c] * settledGain : peakOf (channels[c], n);
    }
    outputPeakDb[0].store (levelDb (outPeak[0]), std::memory_order_relaxed);
    outputPeakDb[1].store (levelDb (outPeak[numChannels - 1]), std::memory_order_relaxed);
    LufsMeter::processPair (outputLoudness, channels, inputLoudness, metered, numChannels, n);
    pushMono (outputFifo, channels[0], numChannels > 1 ? channels[1] : nullptr, n);
}

void ZTProcessor::runChain (float* const* channels, int numChannels, int n, const ProcessContext& context)
{
    juce::AudioBuffer<float> block (channels, numChannels, n);
    for (auto& slot : chain.slots)
    {
        auto& module = *slot.module;
        if (module.switchesHard)
        {
            // Switched for this block before the dry copy.
            if (slot.active)
                module.process (block, context);
            continue;
        }

        const bool on = module.isOn();

        const int latency = module.getLatencySamples();
        const float target = on ? 1.0f : 0.0f;
        if (slot.active == on && slot.gain == target)
        {
            if (on)
            {
                if (latency > 0)
                    writeFrames (slot.dryDelay, channels, numChannels, n);
                module.process (block, context);
                continue;
            }
            if (latency == 0)
                continue;
        }

        // Switching, or off with latency: the module runs, and its output is blended with its own
        // input delayed by its latency, so the plug-in's latency stays the same either way.
        for (int c = 0; c < numChannels; ++c)
            juce::FloatVectorOperations::copy (slot.inputCopy.getWritePointer (c), channels[c], n);
        module.process (block, context);

        auto& line = slot.dryDelay;
        const int delay = juce::jmin (latency, line.size - 1);
        const float step = 1.0f / (float) chain.crossfadeSamples;
        float gain = slot.gain;
        for (int i = 0; i < n; ++i)
        {
            gain = fadeStep (gain, target, step);
            for (int c = 0; c < numChannels; ++c)
            {
                const float x = slot.inputCopy.getSample (c, i);
                line.write (c, x);
                const float aligned = delay == 0 ? x : line.read (c, delay);
                channels[c][i] = aligned + (channels[c][i] - aligned) * gain;
            }
            line.advance();
        }
        slot.gain = gain;
        slot.active = on;
    }
}

//==============================================================================
void ZTProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    if (productOptions.midiInput)
        for (auto& slot : chain.slots)
            slot.module->handleMidi (midi, 0, n);

    if (n <= 0 || ! audioPrepared)
        return;

    // Keeps the reported latency: the input comes out delayed by it.
    const int latency = juce::jmin (chain.getLatencySamples(), bypassDelay.size - 1);
    if (latency <= 0)
        return;

    const int numChannels = juce::jmin (2, getMainBusNumInputChannels(), buffer.getNumChannels());
    if (numChannels <= 0)
        return;
    float* channels[2] = { buffer.getWritePointer (0), buffer.getWritePointer (numChannels - 1) };
    for (int i = 0; i < n; ++i)
    {
        for (int c = 0; c < numChannels; ++c)
            channels[c][i] = bypassDelay.pushAndRead (c, channels[c][i], latency);
        bypassDelay.advance();
    }
}
} // namespace zt
