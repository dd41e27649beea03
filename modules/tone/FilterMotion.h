#pragma once

// A resonant multimode filter whose cutoff moves: an LFO (free or locked to the host's tempo and
// position, six shapes, a phase offset for the right channel) and an envelope follower on the
// input each push the cutoff by up to four octaves. An anti-aliased drive sits in front of the
// filter and a mix blends the result with the untouched input. No latency; off by default; the
// generic module panel.
//
// Parameters (short IDs): type ("Low Pass 12", "Low Pass 24", "Band Pass", "High Pass 12",
// "High Pass 24", "Notch"), cutoff 20..20000 Hz, reso 0..100 %, drive 0..18 dB, sync (LFO to
// tempo), rate 0.05..20 Hz, div (note division), shape ("Sine", "Triangle", "Square", "Saw Up",
// "Saw Down", "Random"), lfo (depth) -100..100 %, phase 0..180 deg, env -100..100 %, mix 0..100 %.
//
// Threads: prepare/reset/process on the audio thread; the handles are read once per block.
// suggestFromScan() reads nothing.
#include "core/Module.h"
#include "core/SignalContainers.h"
#include <cstdint>

namespace zt
{
class FilterMotion : public Module
{
public:
    FilterMotion (juce::String moduleId, juce::String moduleName);
    ~FilterMotion() override;

    enum Type { lowPass12 = 0, lowPass24, bandPass, highPass12, highPass24, notch };
    enum Shape { sine = 0, triangle, square, sawUp, sawDown, random };

    FloatParam cutoff, reso, drive, rate, lfo, env, phase, mix, type, shape, div, sync;

    void addParameters (ParamDeclarer& declarer) override;
    void prepare (double sampleRate, int maxBlockSize, int numChannels) override;
    void reset() override;
    void process (juce::AudioBuffer<float>& buffer, const ProcessContext& context) override;
    double getTailLengthSeconds() const override;
    void suggestFromScan (const ScanFeatures& features, ScanResult& result) override;

    // Audio thread state; public for the tests.
    double sampleRate = 48000.0;
    double lfoPhase = 0.0;       // cycles
    float envelope = 0.0f;       // input follower, linear

private:
    struct Stage
    {
        float ic1 = 0.0f, ic2 = 0.0f;
    };
    struct DriveState
    {
        double previousInput = 0.0, previousAntiderivative = 0.0;
    };

    Stage stage1[2], stage2[2];
    DriveState driveState[2];
    float heldRandom[2] {};
    double heldCycle[2] { -1.0, -1.0 };
    uint32_t randomState = 0x5eed1234u;
    SmoothedGain log2Cutoff, resonance, driveDb, mixAmount, lfoDepth, envAmount;
};
} // namespace zt
