#pragma once

// User preset files: one XML file per preset in the product's preset folder, named after the preset.
#include <juce_audio_processors/juce_audio_processors.h>

namespace zt
{
class ZTProcessor;
}

namespace zt::ui::presets
{
inline constexpr const char* fileSuffix = ".ztpreset";

// Files larger than this are not presets (the largest carry a cabinet impulse response).
inline constexpr juce::int64 maxFileBytes = 64 * 1024 * 1024;

// Longest file stem in UTF-8 bytes: the stem, the suffix and the suffix of the temporary file that
// a save writes first ("_temp" and eight hexadecimal digits) stay below 255 bytes.
inline constexpr int maxStemBytes = 232;

// The preset name made legal as a file name (characters that file systems refuse are removed, the
// length is capped in characters and in UTF-8 bytes), without the suffix. Empty when nothing usable
// is left (an empty name, or one made only of dots and spaces).
juce::String legalFileStem (const juce::String& presetName);

// The name a file stands for: its file name without the part from the last dot; a name without a
// dot, or whose only dot is its first character, is taken whole.
juce::String presetNameOfFile (const juce::File& file);

// True for a regular file (not a folder, pipe or device) of at most maxFileBytes.
bool isReadablePresetFile (const juce::File& file);

// The preset files directly in the folder (suffix matched ignoring case), sorted by full path
// ignoring case. Folders, pipes and devices are left out.
juce::Array<juce::File> listUserPresets (const juce::File& folder);

// The text a preset file holds: the XML of the state tree with its declaration and CR LF line ends.
juce::String presetFileText (const juce::XmlElement& stateXml);

// A state tree read from preset text, with the exact state type as its root and every parameter of
// the state present with a finite value (missing or unusable values take the parameter's default).
// Invalid when the text is not XML of the state type (whose tag is compared ignoring case).
juce::ValueTree readPresetTree (const juce::String& text, juce::AudioProcessorValueTreeState& state);

struct SaveOutcome
{
    bool saved = false;
    juce::File file;
    juce::String error;     // for the user, when not saved
};

// Saves the processor's current state under the name (trimmed). On success the preset takes that
// name and the change is announced; on failure nothing changes and the outcome says why.
SaveOutcome saveUserPreset (ZTProcessor& processor, const juce::String& typedName);

// Applies a preset file to the processor: the state is replaced, the preset takes the file's name
// and the change is announced. False (and nothing changed) when the file is not a usable preset.
bool loadUserPreset (ZTProcessor& processor, const juce::File& file);
} // namespace zt::ui::presets
