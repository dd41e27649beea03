// TRELLIC Live Vox: gate, four-band dynamic EQ, FET compressor, de-esser without lookahead, pitch
// correction (off by default, switched hard, in Live mode), delay and reverb, for a singer on stage.
#include "core/Module.h"
#include "core/Product.h"
#include "core/scan/KeyEstimation.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "modules/eq_dynamics/DynEQ.h"
#include "modules/eq_dynamics/FetComp.h"
#include "modules/eq_dynamics/GateExpander.h"
#include "modules/space/Delay.h"
#include "modules/space/Reverb.h"
#include "core/dsp/TempoHelpers.h"
#include "modules/vocal/DeEsser.h"
#include "modules/vocal/PitchCorrect.h"
#include <algorithm>

namespace zt
{
ProductInfo makeProductInfo()
{
    ProductInfo info;
    info.name = "TRELLIC";
    info.subtitle = "Live Vocal Chain";
    info.modelCode = "ZT-19";
    info.badge = "SUITE";
    info.layoutKind = 2;
    info.accent = 0xff00e5ff;
    info.editorWidth = 1120;
    info.editorHeight = 700;
    info.scanSeconds = 8.0f;
    info.scanPrompt = "Sing a verse into the mic. TRELLIC sets a stage-ready chain with minimal latency.";
    info.tagline = "Stage-ready vocals, minimal latency.";
    info.preferredSource = sourceVocal;
    return info;
}

void buildModuleChain (ModuleChain& chain)
{
    chain.add<GateExpander> ("gate", "Gate");
    chain.add<DynEQ> ("eq", 4, "EQ");
    chain.add<FetComp> ("fet", "Comp", true);
    chain.add<DeEsser> ("ds", "De-Esser", 0.0f, false);   // no lookahead: no "ds_look", no latency

    // Tuning is off until asked for and switches at once, so its latency counts only while it runs.
    auto* tune = chain.add<PitchCorrect> ("tune", "Tune", 30.0f);
    tune->defaultOn = false;
    tune->switchesHard = true;

    chain.add<Delay> ("dly", "Delay", 12.0f, 0);
    chain.add<Reverb> ("verb", "Reverb", 14.0f, 1);
}

namespace
{
// Choices by index: eq band type 3 Low Cut; fet_ratio 1 8:1; tune_mode 1 Live; verb_algo 0 Hall,
// 1 Plate, 2 Room; dly_divl 9 1/8D, 10 1/4.
enum { bandLowCut = 3 };
enum { ratio8to1 = 1 };
enum { modeLive = 1 };
enum { verbHall = 0, verbPlate = 1, verbRoom = 2 };
enum { divEighthDotted = 9, divQuarter = 10 };

float division (const char* name) { return (float) noteDivisionIndex (name); }
} // namespace

std::vector<FactoryPreset> makeFactoryPresets()
{
    return {
        { "Default", { { "tune_mode", modeLive } } },
        { "Stage - Dry", { { "dly_on", 0 }, { "verb_algo", verbRoom }, { "verb_decay", 0.9f }, { "verb_mix", 10 },
                           { "out_gain", 1 } } },
        { "Stage - Tuned", { { "tune_on", 1 }, { "tune_retune", 15 }, { "tune_humanize", 15 }, { "out_gain", 1.5f } } },
        { "Stage - Hard Tune", { { "tune_on", 1 }, { "tune_retune", 0 }, { "tune_humanize", 0 }, { "tune_vibrato", 0 },
                                 { "out_gain", 1.5f } } },
        { "Tracking Monitor", { { "tune_on", 0 }, { "fet_input", -4 }, { "dly_on", 0 }, { "verb_algo", verbPlate },
                                { "verb_decay", 1.2f }, { "verb_mix", 12 }, { "fet_output", 4.5f } } },
        { "Loud Room (gate up)", { { "gate_thresh", -35 }, { "gate_range", 20 }, { "eq_b1_use", 1 }, { "eq_b1_on", 1 },
                                   { "eq_b1_type", bandLowCut }, { "eq_b1_freq", 120 }, { "fet_input", 3 },
                                   { "fet_output", 2 } } },
        { "Rap Live", { { "fet_ratio", ratio8to1 }, { "fet_input", 3 }, { "fet_attack", 0.3f }, { "fet_release", 90 },
                        { "fet_output", 0.5f }, { "ds_range", 10 }, { "dly_divl", division ("1/8") },
                        { "dly_feedback", 12 }, { "dly_mix", 8 }, { "verb_mix", 6 } } },
        { "Ballad Live", { { "fet_input", -3 }, { "fet_output", 4 }, { "dly_divl", division ("1/4") },
                           { "dly_feedback", 30 }, { "dly_mix", 12 }, { "verb_algo", verbHall }, { "verb_decay", 2.2f },
                           { "verb_mix", 18 } } },
        { "Reggaeton Live - Tuned & Bright", { { "tune_on", 1 }, { "tune_retune", 30 }, { "tune_humanize", 25 },
                                               { "dly_divl", divEighthDotted }, { "dly_feedback", 20 }, { "dly_mix", 12 },
                                               { "verb_algo", verbPlate }, { "verb_decay", 1.2f }, { "verb_mix", 12 },
                                               { "out_gain", 1.5f } } },
        { "Pop Live - Polished", { { "tune_on", 1 }, { "tune_retune", 60 }, { "tune_humanize", 40 }, { "dly_divl", divQuarter },
                                   { "dly_feedback", 25 }, { "dly_mix", 10 }, { "verb_algo", verbHall },
                                   { "verb_decay", 1.8f }, { "verb_mix", 14 }, { "out_gain", 1.5f } } },
        { "Rock Live - Gritty", { { "fet_ratio", ratio8to1 }, { "fet_input", 8 }, { "fet_output", 0 }, { "ds_range", 6 },
                                  { "dly_sync", 0 }, { "dly_timel", 110 }, { "dly_feedback", 10 }, { "dly_mix", 12 },
                                  { "verb_algo", verbRoom }, { "verb_decay", 0.9f }, { "verb_mix", 10 } } },
    };
}

// "Live vocal" whatever the source, with the key when it is sure; the EQ in minimum phase; less drive
// into the compressor, a little more make-up, and firmer de-essing than the modules propose.
void finishScan (const ScanFeatures& features, ScanResult& result)
{
    juce::String summary ("Live vocal");
    if (features.key >= 0 && features.keyConfidence > 0.3f)
        summary << " - " << describeKey (features);
    result.summary = summary;

    result.set ("eq_linear", 0.0f);

    for (auto& proposal : result.proposals)
    {
        if (proposal.paramId == "fet_input")
            proposal.value -= 3.0f;
        else if (proposal.paramId == "fet_output")
            proposal.value += 1.0f;
        else if (proposal.paramId == "ds_thresh")
            proposal.value = std::min (proposal.value, -8.0f);
        else if (proposal.paramId == "ds_range")
            proposal.value = std::max (proposal.value, 10.0f);
    }
}
} // namespace zt
