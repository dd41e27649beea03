// TETHRIX Vox Glue: the vocal glue on its own. One instance on the beat (role "Beat"), one on the
// vocal (role "Vocal"), on the same link channel, in one host process; either side may take its
// partner from the sidechain instead.
#include "core/Module.h"
#include "core/Product.h"
#include "core/scan/KeyEstimation.h"
#include "core/scan/ScanFeatures.h"
#include "core/scan/ScanResult.h"
#include "modules/glue/TethrixGlue.h"

namespace zt
{
ProductInfo makeProductInfo()
{
    ProductInfo info;
    info.name = "TETHRIX";
    info.subtitle = "Vocal-to-Beat Glue";
    info.modelCode = "ZT-14";
    info.badge = "LINK";
    info.layoutKind = 1;
    info.accent = 0xff2fd3b5;
    info.editorWidth = 980;
    info.editorHeight = 560;
    info.scanSeconds = 12.0f;
    info.scanPrompt = "Play the song with your vocal. TETHRIX listens to the beat and your voice and ties them together.";
    info.tagline = "Your vocal, tied to the beat. No routing, no guesswork.";
    return info;
}

void buildModuleChain (ModuleChain& chain)
{
    chain.add<TethrixGlue> ("teth");
}

std::vector<FactoryPreset> makeFactoryPresets()
{
    // Choices by index.
    constexpr float beat = 1.0f;

    return {
        { "Default", {} },
        { "Reggaeton - Up Front", { { "teth_teth", 75 }, { "teth_sit", 2.5f }, { "teth_room", 70 }, { "teth_space", 25 },
                                    { "teth_glue", 55 }, { "out_gain", 1 } } },
        { "Trap - Tight & Dry", { { "teth_teth", 70 }, { "teth_sit", 2 }, { "teth_room", 80 }, { "teth_space", 12 },
                                  { "teth_glue", 65 }, { "out_gain", 1 } } },
        { "R&B - Silky", { { "teth_teth", 60 }, { "teth_sit", 1 }, { "teth_tone", 75 }, { "teth_space", 50 }, { "teth_glue", 40 } } },
        { "Pop - Polished", { { "teth_teth", 65 }, { "teth_sit", 1.5f }, { "teth_space", 35 }, { "teth_glue", 50 }, { "out_gain", 1 } } },
        { "Lo-fi - Inside the Beat", { { "teth_teth", 80 }, { "teth_sit", -1 }, { "teth_tone", 90 }, { "teth_space", 60 } } },
        { "Beat Track (Role: Beat)", { { "teth_role", beat }, { "teth_pocket", 50 } } },
        { "Beat Track - Deep Pocket", { { "teth_role", beat }, { "teth_pocket", 85 } } },
        { "Rock - Vocal on Top", { { "teth_teth", 55 }, { "teth_sit", 3 }, { "teth_room", 30 }, { "teth_space", 25 },
                                   { "teth_glue", 50 }, { "teth_tone", 50 }, { "out_gain", 1 } } },
        { "Drill / Rap - Dry & Loud", { { "teth_teth", 75 }, { "teth_sit", 2.5f }, { "teth_room", 85 }, { "teth_space", 8 },
                                        { "teth_glue", 70 }, { "out_gain", 1 } } },
        { "Pop Hook - Airy", { { "teth_teth", 60 }, { "teth_sit", 2 }, { "teth_tone", 70 }, { "teth_space", 45 },
                               { "teth_glue", 40 }, { "out_gain", 1 } } },
        { "Mixing - Look-Ahead Rider", { { "teth_teth", 70 }, { "teth_look", 1 } } },
    };
}

// The module's proposals and notes stand; the summary names the beat the vocal sits on (its tempo
// and, when sure, the key), or without a beat on the sidechain the vocal's own loudness.
void finishScan (const ScanFeatures& features, ScanResult& result)
{
    if (! features.sidechainValid)
    {
        result.summary = "Vocal - " + juce::String (features.lufs, 1) + " LUFS";
        return;
    }
    juce::String summary ("Vocal on ");
    if (features.hostBpm > 0.0)
        summary << "a " << juce::String (juce::roundToInt (features.hostBpm)) << " BPM beat";
    else
        summary << "the beat";
    if (features.key >= 0 && features.keyConfidence > 0.3f)
        summary << " - " << describeKey (features);
    result.summary = summary;
}
} // namespace zt
