#include "core/scan/ScanEngine.h"

namespace zt
{
ScanEngine::ScanEngine() : juce::Thread ("Ziltrane Scan") {}
ScanEngine::~ScanEngine() { stopThread (2000); }
void ScanEngine::prepare (double newSampleRate) { sampleRate = newSampleRate; }
void ScanEngine::start (float) { state = scanListening; }
void ScanEngine::cancel() { state = scanIdle; progress = 0.0f; }
void ScanEngine::capture (const float*, const float*, const float*, const float*, int, double) noexcept {}
void ScanEngine::run() {}

juce::String sourceKindName (int kind)
{
    static const char* names[] = { "Audio", "Vocal", "Drums", "Bass", "Guitar", "Synth", "Keys", "Full mix" };
    return kind >= 0 && kind < 8 ? names[kind] : "Audio";
}

juce::String describeKey (const ScanFeatures&) { return {}; }
} // namespace zt
