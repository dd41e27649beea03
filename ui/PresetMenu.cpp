/*
 * Builds the preset and settings menus and carries out what the preset menu returns. Item ids are
 * the link between building and handling: ranges stand for factory presets and user files, single
 * values above them for commands, so the handler must get the same file list as the builder. Work
 * that needs a window is passed to the callbacks in the actions.
 */
#include "ui/PresetMenu.h"
#include "core/ZTProcessor.h"
#include "ui/PresetFiles.h"
#include <cmath>

namespace zt::ui
{
using namespace presetmenu;

juce::PopupMenu buildPresetMenu (ZTProcessor& processor, const juce::Array<juce::File>& userFiles)
{
    juce::PopupMenu factory;
    // Ids run from 1 to 999 here; a thousandth preset would take id 1000, the first user file's,
    // and is left out.
    for (int i = 0; i < (int) processor.factoryPresets.size() && i < firstUserId - firstFactoryId; ++i)
        factory.addItem (firstFactoryId + i, processor.factoryPresets[(size_t) i].name, true, i == processor.currentProgram);

    juce::PopupMenu user;
    const int shown = juce::jmin (userFiles.size(), (int) maxUserItems);
    for (int i = 0; i < shown; ++i)
        user.addItem (firstUserId + i, presets::presetNameOfFile (userFiles[i]));
    if (userFiles.size() > shown)
        user.addItem (moreUserFilesId, juce::String (userFiles.size() - shown) + " more in the presets folder", false);

    juce::PopupMenu menu;
    menu.addSubMenu ("Factory", factory);
    menu.addSubMenu ("User", user, shown > 0);
    menu.addSeparator();
    menu.addItem (savePresetId, "Save preset...");
    menu.addItem (copyToOtherSlotId, juce::String ("Copy current to ") + (processor.abSlot == 0 ? "B" : "A"));
    menu.addItem (resetToDefaultId, "Reset to default");
    menu.addItem (openFolderId, "Open presets folder");
    return menu;
}

void copyCurrentToOtherSlot (ZTProcessor& processor)
{
    const int other = processor.abSlot == 0 ? 1 : 0;
    // copyState gives a separate tree, so later edits of the current settings do not reach the
    // stored slot.
    processor.abStates[(size_t) other] = processor.getState().copyState();
}

void handlePresetMenuResult (ZTProcessor& processor, int id, const juce::Array<juce::File>& userFiles,
                             const PresetMenuActions& actions)
{
    // A menu dismissed without a choice returns 0.
    if (id <= 0)
        return;

    if (id < firstUserId)
    {
        processor.loadFactoryPreset (id - firstFactoryId);
        return;
    }

    if (id < firstUserId + maxUserItems)
    {
        const int index = id - firstUserId;
        // Id 1002 means userFiles[2]; an index past the list becomes an empty File, which
        // loadUserPreset refuses before touching the processor.
        presets::loadUserPreset (processor, index < userFiles.size() ? userFiles[index] : juce::File());
        return;
    }

    switch (id)
    {
        case savePresetId:
            // Calling an empty std::function throws, so an unset action is skipped.
            if (actions.showSaveDialog)
                actions.showSaveDialog();
            break;

        case copyToOtherSlotId:
            copyCurrentToOtherSlot (processor);
            break;

        case resetToDefaultId:
            processor.resetParametersToDefaults();
            processor.presetName = "Default";
            processor.notifyChange();
            break;

        case openFolderId:
        {
            const auto folder = processor.getUserPresetFolder();
            // The folder may not exist before the first save, so it is made before it is opened.
            if (! folder.isDirectory())
                folder.createDirectory();
            if (actions.openFolder)
                actions.openFolder (folder);
            break;
        }

        default:
            break;
    }
}

juce::PopupMenu buildSettingsMenu (float editorScale, const juce::String& productName)
{
    juce::PopupMenu sizes;
    // The id is the percentage itself, clear of 901 and 902. A scale within 0.01 counts as a
    // match, so 1.25 ticks 125 % and 1.1 ticks nothing.
    for (const int percent : settingsmenu::sizePercents)
        sizes.addItem (percent, juce::String (percent) + " %", true, std::abs (editorScale - (float) percent / 100.0f) < 0.01f);

    juce::PopupMenu menu;
    menu.addSubMenu ("Interface size", sizes);
    menu.addSeparator();
    menu.addItem (settingsmenu::websiteId, "Ziltrane website");
    menu.addItem (settingsmenu::aboutId, "About " + productName);
    return menu;
}

juce::String aboutTitle (const juce::String& productName)
{
    return productName + " 1.0.0";
}

juce::String aboutMessage (const juce::String& subtitle, const juce::String& modelCode, const juce::String& tagline)
{
    return subtitle + " (" + modelCode + ")\n" + tagline + "\n\nZiltrane - " + MakerInfo::slogan + "\n" + MakerInfo::website;
}
} // namespace zt::ui
