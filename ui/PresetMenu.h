#pragma once

// The preset pill's menu and the settings menu: how they are built and what each item does, apart
// from the windows that show them, so every item can be exercised by its id.
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace zt
{
class ZTProcessor;
}

namespace zt::ui
{
namespace presetmenu
{
    enum Ids
    {
        firstFactoryId = 1,
        firstUserId = 1000,
        maxUserItems = 4000,        // user ids stay below savePresetId however many files there are
        savePresetId = 5000,
        copyToOtherSlotId = 5001,
        resetToDefaultId = 5002,
        openFolderId = 5003,
        moreUserFilesId = 5100      // a disabled line that says how many files were left out
    };
}

namespace settingsmenu
{
    enum Ids
    {
        websiteId = 901,
        aboutId = 902
    };
    inline constexpr int sizePercents[] = { 75, 100, 125, 150, 200 };
}

// What the preset menu's items need beyond the processor; the editor fills it, tests replace parts.
struct PresetMenuActions
{
    std::function<void()> showSaveDialog;
    std::function<bool (const juce::File&)> openFolder;
};

juce::PopupMenu buildPresetMenu (ZTProcessor& processor, const juce::Array<juce::File>& userFiles);

// Runs the item with this id; userFiles is the list the menu was built from.
void handlePresetMenuResult (ZTProcessor& processor, int id, const juce::Array<juce::File>& userFiles,
                             const PresetMenuActions& actions);

// "Copy current to A/B": the current settings become the other slot's; nothing is announced.
void copyCurrentToOtherSlot (ZTProcessor& processor);

juce::PopupMenu buildSettingsMenu (float editorScale, const juce::String& productName);

// The maker's settings shown by the settings menu and the About box.
struct MakerInfo
{
    static constexpr const char* website = "https://www.ziltrane.com";
    static constexpr const char* slogan = "tools that listen first";
};

juce::String aboutTitle (const juce::String& productName);
juce::String aboutMessage (const juce::String& subtitle, const juce::String& modelCode, const juce::String& tagline);
} // namespace zt::ui
