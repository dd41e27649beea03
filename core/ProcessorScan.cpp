// SCAN on the processor's side: requests from the editor and the host, the result of a completed
// analysis, Apply with its Undo copy, Undo, and the developer report.
#include "core/ZTProcessor.h"
#include "core/scan/KeyEstimation.h"
#include "platform/Platform.h"
#include <cmath>
#include <iostream>
#include <sstream>
#include <utility>

namespace zt
{
namespace
{
    const juce::String scanCommandId { "scan_cmd" };

    constexpr int commandNone = 0, commandListen = 1, commandApply = 2;

    // The report a developer sees on standard output after every completed analysis: the summary
    // line, the notes, optionally the features, then the proposals.
    std::string formatScanReport (const juce::String& productName, const ScanResult& result,
                                  const ScanFeatures& features, bool withFeatures)
    {
        std::ostringstream out;
        out << "SCAN[" << productName << "] " << result.summary << " (" << features.seconds << " s analysed)\n";

        for (const auto& note : result.notes)
            out << "  - " << note << "\n";

        if (withFeatures)
        {
            out << "    [features] source=" << sourceKindName (features.source)
                << " voiced=" << features.voiced
                << " pitch=" << features.pitchHz
                << " dev=" << features.pitchDevCents
                << " onsets=" << features.onsetRate
                << " low=" << features.lowDb
                << " cent=" << features.centroidHz
                << " lufs=" << features.lufs
                << " crest=" << features.crestDb
                << " tilt=" << features.tilt
                << " sib=" << features.sibilanceDb << "@" << features.sibilanceHz << "\n";

            for (const auto& r : features.resonances)
                out << "    [res] " << r.hz << " Hz +" << r.gainDb << " dB q" << r.q << "\n";
        }

        for (const auto& p : result.proposals)
            out << "    " << p.paramId << " = " << p.value << "\n";

        return out.str();
    }

} // namespace

// A new SCAN, from the editor or the host, drops a host "Apply" still waiting for an earlier pass;
// the host's own request re-arms it after the start. A host may prepare on its own thread while the
// message thread starts a SCAN (a VST3 plug-in on Linux runs its own message thread): the start
// waits for a prepare in progress, which would otherwise stop the new pass before it hears a
// sample, and the engine is never prepared and started at once.
void ZTProcessor::startScan()
{
    const std::lock_guard<std::recursive_mutex> hold (prepareMutex);
    pendingScanCommand.store (commandNone);
    scanResult.clear();
    scanResultReady = false;
    scanEngine.start (productInfo.scanSeconds);
    notifyChange();
}

// Cancelling also withdraws a host "Apply": the user has said no to this pass.
void ZTProcessor::cancelScan()
{
    const std::lock_guard<std::recursive_mutex> hold (prepareMutex);
    pendingScanCommand.store (commandNone);
    scanEngine.cancel();
    scanResult.clear();
    scanResultReady = false;
    notifyChange();
}

void ZTProcessor::requestScanFinish()
{
    scanEngine.requestFinish();
}

void ZTProcessor::discardScanResult()
{
    scanResultReady = false;
    notifyChange();
}

// Any thread: only records the command and hands it to the message thread. The reset to "Idle"
// calls back here with 0, which is ignored.
void ZTProcessor::parameterChanged (const juce::String& parameterId, float newValue)
{
    if (parameterId != scanCommandId)
        return;

    const int command = juce::roundToInt (newValue);
    if (command != commandListen && command != commandApply)
        return;

    pendingScanCommand.store (command);
    triggerAsyncUpdate();
}

void ZTProcessor::handleAsyncUpdate()
{
    const int command = pendingScanCommand.exchange (commandNone);
    if (command == commandListen || command == commandApply)
    {
        startScan();
        // "Apply" stays pending until the completion arrives. A command that came in meanwhile
        // wins; it has triggered another update of its own.
        int none = commandNone;
        if (command == commandApply)
            pendingScanCommand.compare_exchange_strong (none, commandApply);
    }

    if (auto* parameter = state.getParameter (scanCommandId))
        parameter->setValueNotifyingHost (0.0f);
}

void ZTProcessor::onScanAnalysed()
{
    {
        const juce::ScopedLock sl (scanEngine.lock);
        scanFeatures = scanEngine.features;
    }

    const int preferred = productInfo.preferredSource;
    if (preferred != sourceAudio && scanFeatures.source != preferred && scanFeatures.source != sourceFullMix
        && scanFeatures.sourceConfidence < 0.75f)
    {
        scanFeatures.source = preferred;
        scanFeatures.sourceConfidence = 0.6f;
    }

    scanResult.clear();

    if (scanFeatures.valid)
    {
        for (auto& slot : chain.slots)
            slot.module->suggestFromScan (scanFeatures, scanResult);

        finishScan (scanFeatures, scanResult);

        if (scanResult.summary.isEmpty())
        {
            scanResult.summary = sourceKindName (scanFeatures.source);
            if (scanFeatures.key >= 0 && scanFeatures.keyConfidence > 0.3f)
                scanResult.summary << " - " << describeKey (scanFeatures);
        }
    }
    else
    {
        scanResult.summary = "Not enough audio";
        scanResult.addNote ("SCAN needs at least 2 seconds of playing audio. Press play and try again.");
    }

    scanResultReady = true;

    const auto verbose = platform::getEnv ("ZT_VERBOSE");
    if (verbose.isNotEmpty())
        std::cout << formatScanReport (productInfo.name, scanResult, scanFeatures, verbose == "2") << std::flush;

    if (pendingScanCommand.exchange (commandNone) == commandApply)
        applyScan();

    notifyChange();
}

void ZTProcessor::applyScan()
{
    if (! scanResultReady)
        return;

    // copyState flushes the parameter values into the tree under the state's lock, then copies it.
    undoSnapshot = state.copyState();

    // A proposal is never a command, and a value that is not a number never reaches a parameter.
    for (const auto& proposal : scanResult.proposals)
        if (proposal.paramId != scanCommandId && std::isfinite (proposal.value))
            setParameterValue (proposal.paramId, proposal.value);

    scanNotes = scanResult.summary + "\n" + scanResult.notes.joinIntoString ("\n");
    scanResultReady = false;
    presetName = "SCAN: " + scanResult.summary;
    notifyChange();
}

void ZTProcessor::undoScan()
{
    if (! undoSnapshot.isValid())
        return;

    const auto restored = std::exchange (undoSnapshot, {});
    replaceParameterState (restored);

    presetName = "Before SCAN";
    notifyChange();
}
} // namespace zt
