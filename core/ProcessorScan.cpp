// Placeholder SCAN requests. Replaced by the full implementation.
#include "core/ZTProcessor.h"

namespace zt
{
void ZTProcessor::startScan() {}
void ZTProcessor::applyScan() {}
void ZTProcessor::undoScan() {}
void ZTProcessor::onScanAnalysed() {}
void ZTProcessor::parameterChanged (const juce::String&, float) {}
void ZTProcessor::handleAsyncUpdate() {}
void ZTProcessor::SnapshotTimer::timerCallback() { stopTimer(); }
} // namespace zt
