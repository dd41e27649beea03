/*
 * Turns preset names into file names, finds preset files on disk, and moves the parameter state
 * between the processor and XML. A save runs from the typed name through the legal stem to a file
 * in the user folder; a load checks the file, repairs its tree and only then hands it to the
 * processor. Both change the processor only after every step that can report a failure has
 * succeeded, and both set the preset name before announcing the change.
 */
#include "ui/PresetFiles.h"
#include "core/ZTProcessor.h"
#include <cmath>
#include <map>
#include <set>

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
#endif

namespace zt::ui::presets
{
namespace
{
    const juce::Identifier paramType { "PARAM" };
    const juce::Identifier idProperty { "id" };
    const juce::Identifier valueProperty { "value" };
    const juce::String scanCommandId { "scan_cmd" };

    bool isOnlyDotsAndSpaces (const juce::String& s)
    {
        return s.trim().isEmpty() || s.containsOnly (". ");
    }

    // Cuts the text to at most maxBytes of UTF-8 without splitting a character.
    juce::String truncateUtf8 (const juce::String& s, int maxBytes)
    {
        if ((int) s.getNumBytesAsUTF8() <= maxBytes)
            return s;

        juce::String out;
        int bytes = 0;
        for (auto p = s.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;
            // A code point takes one to four bytes; if 231 of 232 are used and the next needs two,
            // the text ends at 231.
            const int n = (int) juce::CharPointer_UTF8::getBytesRequiredFor (c);
            if (bytes + n > maxBytes)
                break;
            out += juce::String::charToString (c);
            bytes += n;
        }
        return out;
    }

    // A parameter value as stored in a tree: a number, or text that reads wholly as a finite number.
    bool readFiniteValue (const juce::var& v, double& out)
    {
        if (v.isDouble() || v.isInt() || v.isInt64() || v.isBool())
        {
            out = (double) v;
            return std::isfinite (out);
        }
        const auto text = v.toString().trim();
        // getDoubleValue reports no failure, so the text is screened first: "nan" and "12 dB"
        // contain refused characters, and "+" has no digit. A number too large for a double passes
        // here and is stopped by the finite test.
        if (text.isEmpty() || ! text.containsOnly ("0123456789+-.eE") || ! text.containsAnyOf ("0123456789"))
            return false;
        out = text.getDoubleValue();
        return std::isfinite (out);
    }
} // namespace

juce::String legalFileStem (const juce::String& presetName)
{
    juce::String cleaned;
    for (auto p = presetName.trim().getCharPointer(); ! p.isEmpty(); ++p)
        if (*p >= 0x20 && *p != 0x7f)
            cleaned += juce::String::charToString (*p);

    // The byte cap comes on top of the limit in characters, which does not bound bytes: 100
    // three-byte characters are 300 bytes and are cut to 77 characters, or 231 bytes.
    auto stem = truncateUtf8 (juce::File::createLegalFileName (cleaned), maxStemBytes);
    // Tested last, since the removal can leave only dots: "?." becomes ".".
    return isOnlyDotsAndSpaces (stem) ? juce::String() : stem;
}

juce::String presetNameOfFile (const juce::File& file)
{
    const auto fileName = file.getFullPathName().fromLastOccurrenceOf (juce::File::getSeparatorString(), false, false);
    const int lastDot = fileName.lastIndexOfChar ('.');
    return lastDot > 0 ? fileName.substring (0, lastDot) : fileName;
}

bool isReadablePresetFile (const juce::File& file)
{
#if JUCE_WINDOWS
    if (! file.existsAsFile())
        return false;
#else
    struct stat info {};
    // Opening a pipe can block and a device may never end, so the type is checked before anything
    // is read. stat follows links: a link to a regular file passes, a broken one fails.
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return false;
#endif
    return file.getSize() <= maxFileBytes;
}

juce::Array<juce::File> listUserPresets (const juce::File& folder)
{
    juce::Array<juce::File> files;
    if (! folder.isDirectory())
        return files;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
    {
        const auto& file = entry.getFile();
        if (file.getFileName().endsWithIgnoreCase (fileSuffix) && isReadablePresetFile (file))
            files.add (file);
    }

    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b) {
        const int byCase = a.getFullPathName().compareIgnoreCase (b.getFullPathName());
        // Paths that differ only in case tie on the first comparison; the exact one then decides,
        // so the order does not depend on how the folder was enumerated.
        return byCase != 0 ? byCase < 0 : a.getFullPathName() < b.getFullPathName();
    });
    return files;
}

juce::String presetFileText (const juce::XmlElement& stateXml)
{
    return stateXml.toString (juce::XmlElement::TextFormat());
}

juce::ValueTree readPresetTree (const juce::String& text, juce::AudioProcessorValueTreeState& state)
{
    const auto xml = juce::parseXML (text);
    const auto stateType = state.state.getType();
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateType.toString()))
        return {};

    // The file may spell the root in another case: the tree takes the exact state type, so the next
    // state saved from it is still recognised.
    juce::ValueTree tree (stateType);
    tree.copyPropertiesAndChildrenFrom (juce::ValueTree::fromXml (*xml), nullptr);

    // Every child that names a parameter reaches it (whatever its type, and the last of several
    // wins), so each one's value is checked; parameters no child names take their defaults.
    std::map<juce::String, juce::RangedAudioParameter*> parameters;
    for (auto* parameter : state.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            parameters[ranged->paramID] = ranged;

    // Defaults are held normalised to 0..1 while the tree stores real units: with a linear range
    // of 20 to 220, a default of 0.5 is written as 120.
    auto defaultOf = [] (juce::RangedAudioParameter& p) { return (double) p.convertFrom0to1 (p.getDefaultValue()); };
    std::set<juce::String> named;
    for (auto child : tree)
    {
        const auto found = parameters.find (child.getProperty (idProperty).toString());
        if (found == parameters.end())
            continue;
        named.insert (found->first);
        double value = 0.0;
        if (! readFiniteValue (child.getProperty (valueProperty), value) || found->first == scanCommandId)
            value = defaultOf (*found->second);     // a preset never issues a SCAN command
        // The child is a handle onto the same node, so this alters the tree itself; numeric text
        // such as "0.5" becomes a number.
        child.setProperty (valueProperty, value, nullptr);
    }

    for (const auto& [id, parameter] : parameters)
    {
        if (named.count (id) != 0)
            continue;
        juce::ValueTree child (paramType);
        child.setProperty (idProperty, id, nullptr);
        child.setProperty (valueProperty, defaultOf (*parameter), nullptr);
        tree.appendChild (child, nullptr);
    }
    return tree;
}

SaveOutcome saveUserPreset (ZTProcessor& processor, const juce::String& typedName)
{
    SaveOutcome outcome;
    const auto name = typedName.trim();
    if (name.isEmpty())
        return outcome;     // nothing typed: nothing to save and nothing to report

    const auto stem = legalFileStem (name);
    if (stem.isEmpty())
    {
        outcome.error = "\"" + name + "\" cannot be used as a file name. Please choose a name with letters or digits.";
        return outcome;
    }

    const auto folder = processor.getUserPresetFolder();
    // A failed creation shows up in the isDirectory test before the write.
    if (! folder.isDirectory())
        folder.createDirectory();

    // Different names can share a file: "A/B" and "AB" both give the stem "AB", and the later save
    // replaces the earlier.
    outcome.file = folder.getChildFile (stem + fileSuffix);
    const auto xml = processor.getState().copyState().createXml();
    if (xml == nullptr)
    {
        outcome.error = "The current settings could not be converted for saving.";
        return outcome;
    }

    if (! folder.isDirectory() || ! xml->writeTo (outcome.file, juce::XmlElement::TextFormat()))
    {
        outcome.error = "The preset could not be written to\n" + outcome.file.getFullPathName()
                        + "\n\nCheck that the folder exists, is writable and that the disk is not full.";
        return outcome;
    }

    outcome.saved = true;
    // The typed name is kept, not the stem, so "A/B" stays as typed until the file is loaded,
    // which names it "AB".
    processor.presetName = name;
    processor.notifyChange();
    return outcome;
}

bool loadUserPreset (ZTProcessor& processor, const juce::File& file)
{
    if (file == juce::File() || ! isReadablePresetFile (file))
        return false;

    auto tree = readPresetTree (file.loadFileAsString(), processor.getState());
    if (! tree.isValid())
        return false;

    processor.replaceParameterState (tree);
    processor.presetName = presetNameOfFile (file);
    processor.notifyChange();
    return true;
}
} // namespace zt::ui::presets
