#pragma once

// The accumulator of one SCAN input (main or sidechain): running sums, histories and the pitch
// path that every 2048-sample chunk adds to while a SCAN listens, and that the final analysis
// turns into a ScanFeatures record.
#include "core/dsp/LufsMeter.h"
#include "core/dsp/StateVariableFilter.h"
#include <juce_dsp/juce_dsp.h>
#include <array>
#include <vector>

namespace zt
{
class ScanAnalyser
{
public:
    static constexpr int chunkSize = 2048;
    static constexpr int fftOrder = 12;
    static constexpr int fftSize = 1 << fftOrder;     // 4096
    static constexpr int numBins = fftSize / 2 + 1;   // 2049, bin 0 unused
    static constexpr int pitchWindow = 2048;          // decimated samples per pitch analysis
    static constexpr int pitchHop = 256;
    static constexpr int yinSize = 1024;
    static constexpr float silenceDb = -58.0f;        // chunks below this mean power are skipped

    ScanAnalyser();

    // Sizes and designs everything for a rate, then resets. Never while a SCAN runs.
    void prepare (double sampleRate);
    // Empties every accumulator for a new SCAN; sizes and reserves stay.
    void reset();

    // Adds one stereo chunk of chunkSize samples. Returns false when the chunk was skipped as
    // silent (it then only keeps the sample histories and the loudness meter running).
    bool analyseChunk (const float* left, const float* right, int numChannels = 2);

    juce::dsp::FFT fft { fftOrder };
    std::vector<float> window;
    std::vector<float> fftBuffer;
    std::vector<float> historyLeft, historyRight;
    int historyFill = 0;
    std::vector<double> powerSpectrumSum;
    double frameCount = 0.0;
    std::vector<float> previousMagnitude;
    std::vector<float> fluxHistory;
    std::vector<float> blockLevels;
    double blockPower = 0.0;
    int blockSamples = 0;
    int blockLength = 2400;
    double powerSum = 0.0, sampleCount = 0.0;
    double peak = 0.0, interSamplePeak = 0.0;
    double midPower = 0.0, sidePower = 0.0;
    double crossPower = 0.0, leftPower = 0.0, rightPower = 0.0;
    std::vector<float> tiltHistory;
    std::vector<double> brightPowerSum;
    std::array<double, 12> spectralChroma {};
    std::array<double, 12> pitchChroma {};
    int decimation = 3;
    double decimatedRate = 16000.0;
    StateVariableFilter lowpass1, lowpass2;
    int decimationPhase = 0;
    std::vector<float> pitchBuffer;
    int pitchFill = 0;
    std::vector<float> yinBuffer;
    std::vector<float> pitchHistory;
    std::vector<float> aperiodicityHistory;
    double centsDeviationSum = 0.0, pitchedWindows = 0.0;
    int voicedWindows = 0, analysedWindows = 0;
    LufsMeter loudness;
    std::vector<float> shortTermHistory;
    double samplesAnalysed = 0.0;

    // The rate the analyser was prepared for, and per bin the band and pitch class it adds to
    // (derived from that rate in prepare).
    double sampleRate = 48000.0;

private:
    enum BinBand : signed char { bandNone = 0, bandMid, bandHigh };
    std::vector<signed char> binBand;        // 300-3000 Hz mid, 4-11 kHz high
    std::vector<signed char> binPitchClass;  // 80 Hz - 5 kHz: 0..11, else -1

    void updateBinTables();
    void analysePitchWindow();
    void analyseSpectralFrame();
};
} // namespace zt
