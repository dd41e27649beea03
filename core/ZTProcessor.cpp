/*
 * Builds the processor, tears it down and answers the host's simple queries. The module chain is
 * filled and its parameters declared while the parameter state is being constructed; once the
 * state exists, a second pass binds handles to those parameters. The default preset and the SCAN
 * callback are set up after that. Destruction first silences whatever could still call in, then
 * releases the modules while the state they refer to is alive.
 */
#include "core/ZTProcessor.h"
#include "platform/Platform.h"
#include "ui/ZTEditor.h"
#include <cmath>

namespace zt
{
namespace
{
    const juce::Identifier stateType { "ZILTRANE" };
}

// Members are built in declaration order, so chain already exists when the initialiser of state
// calls createParameterLayout and fills it. Members declared after state are not constructed at
// that point and must not be used there.
ZTProcessor::ZTProcessor()
    : juce::AudioProcessor (makeBusesProperties (zt::getProductOptions())),
      productOptions (zt::getProductOptions()),
      productInfo (makeProductInfo()),
      state (*this, nullptr, stateType, createParameterLayout())
{
    chain.addParameters (ParamDeclarer::bindMode, nullptr, &state);

    // The ids, ranges and defaults below repeat those in createParameterLayout, so a change in one
    // place needs the same change in the other.
    ParamDeclarer globals;
    globals.mode = ParamDeclarer::bindMode;
    globals.state = &state;
    globals.groupName = "Global";
    globals.flt (inGain, "in_gain", "Input", -24.0f, 24.0f, 0.0f, "dB", -1.0f, 1, 0.0f);
    globals.flt (outGain, "out_gain", "Output", -24.0f, 24.0f, 0.0f, "dB", -1.0f, 1, 0.0f);
    globals.flt (mix, "mix", "Mix", 0.0f, 100.0f, 100.0f, "%", -1.0f, 1, 0.0f);
    globals.toggle (bypass, "bypass", "Bypass", false);
    globals.choice (scanCmd, "scan_cmd", "Scan", { "Idle", "Listen", "Apply" }, 0);

    // The cast gives null when the parameter is missing or of another type; getBypassParameter
    // hands the host whatever is stored here.
    bypassParameter = dynamic_cast<juce::AudioParameterBool*> (state.getParameter ("bypass"));
    state.addParameterListener ("scan_cmd", this);

    snapshotMode = platform::getEnv ("ZT_SNAPSHOT").isNotEmpty();
    if (snapshotMode)
        snapshotTimer.startTimer (100);

    factoryPresets = makeFactoryPresets();
    // Ensures an entry named "Default" comes first, which also makes front() valid when the
    // product has no presets.
    if (factoryPresets.empty() || factoryPresets.front().name != "Default")
        factoryPresets.insert (factoryPresets.begin(), FactoryPreset { "Default", {} });
    applyPresetValuesAtConstruction (factoryPresets.front());

    scanEngine.onComplete = [this] { onScanAnalysed(); };
}

ZTProcessor::~ZTProcessor()
{
    // Nothing queued may reach a half-destroyed processor: pending async calls and change listeners
    // go first.
    cancelPendingUpdate();
    latencyUpdater.cancelPendingUpdate();
    changeBroadcaster.removeAllChangeListeners();
    state.removeParameterListener ("scan_cmd", this);
    // The callback captures this, so it is dropped before the engine is cancelled.
    scanEngine.onComplete = nullptr;
    scanEngine.cancel();
    snapshotTimer.stopTimer();
    snapshotEditor.reset();

    // The modules hold handles into the parameter state, and some are listed process-wide (and
    // read from other instances' editors) until they are destroyed: they go while the state lives.
    chain.slots.clear();
}

juce::AudioProcessorValueTreeState::ParameterLayout ZTProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    buildModuleChain (chain);

    ParamDeclarer globals;
    globals.mode = ParamDeclarer::declareMode;
    globals.layout = &layout;
    globals.groupName = "Global";
    // There is no state to bind to yet, so one throwaway handle serves all these declarations.
    FloatParam unused;
    globals.flt (unused, "in_gain", "Input", -24.0f, 24.0f, 0.0f, "dB", -1.0f, 1, 0.0f);
    globals.flt (unused, "out_gain", "Output", -24.0f, 24.0f, 0.0f, "dB", -1.0f, 1, 0.0f);
    globals.flt (unused, "mix", "Mix", 0.0f, 100.0f, 100.0f, "%", -1.0f, 1, 0.0f);
    globals.toggle (unused, "bypass", "Bypass", false);
    // Built directly so that it can carry withAutomatable (false).
    globals.parameters.push_back (std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID { "scan_cmd", 1 }, "Scan", juce::StringArray { "Idle", "Listen", "Apply" }, 0,
        juce::AudioParameterChoiceAttributes().withAutomatable (false)));
    globals.addGroupToLayout();

    chain.addParameters (ParamDeclarer::declareMode, &layout, nullptr);
    return layout;
}

void ZTProcessor::applyPresetValuesAtConstruction (const FactoryPreset& preset)
{
    // Unknown ids and non-finite values are skipped. The rest are snapped into range before
    // normalising: a mix of 150 becomes 100, then 1.0.
    for (const auto& v : preset.values)
        if (auto* p = state.getParameter (v.paramId); p != nullptr && std::isfinite (v.value))
            p->setValueNotifyingHost (p->convertTo0to1 (p->getNormalisableRange().snapToLegalValue (v.value)));
}

double ZTProcessor::getTailLengthSeconds() const
{
    // Tails add up along the chain, since one module's tail still feeds the next: 0.5 s and 2 s
    // give 2.5 s.
    double tail = 0.0;
    for (const auto& slot : chain.slots)
        tail += slot.module->getTailLengthSeconds();
    return tail;
}

const juce::String ZTProcessor::getProgramName (int index)
{
    // The unsigned cast turns a negative index into a huge one, so a single comparison rejects
    // both ends.
    if ((size_t) (unsigned) index < factoryPresets.size())
        return factoryPresets[(size_t) index].name;
    return "Default";
}

void ZTProcessor::updateTrackProperties (const TrackProperties& properties)
{
    trackName = properties.name;
}

bool ZTProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return isBusesLayoutAccepted (layouts, productOptions);
}

void ZTProcessor::notifyChange()
{
    // Delivery is asynchronous on the message thread, and calls made before it may merge into one
    // notice.
    changeBroadcaster.sendChangeMessage();
}

juce::AudioProcessorEditor* ZTProcessor::createEditor()
{
    return new ui::ZTEditor (*this);
}
} // namespace zt
