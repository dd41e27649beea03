// Parameter setting, factory presets, A/B slots and the plug-in state.
#include "core/ZTProcessor.h"
#include "platform/Platform.h"
#include <cmath>
#include <cctype>
#include <charconv>
#include <cstring>
#include <limits>
#include <map>
#include <set>

namespace zt
{
namespace
{
    const juce::Identifier paramType { "PARAM" };
    const juce::Identifier idKey { "id" };
    const juce::Identifier valueKey { "value" };
    const juce::Identifier presetKey { "zt_preset" };
    const juce::Identifier scaleKey { "zt_scale" };
    const juce::Identifier versionKey { "zt_version" };
    const juce::Identifier scanNotesKey { "zt_scan_notes" };
    const juce::Identifier programKey { "zt_program" };
    const juce::String scanCmdId { "scan_cmd" };
    const juce::String bypassId { "bypass" };

    constexpr char stateMagic[4] = { 'V', 'C', '2', '!' };

    // Our state is two levels deep. A blob nested far deeper is damaged or hostile, and the XML
    // parser recurses once per level, so refuse it before parsing rather than risk the stack.
    bool nestingIsShallow (const char* text, size_t length, int maxDepth)
    {
        int depth = 0;
        for (size_t i = 0; i + 1 < length; ++i)
        {
            if (text[i] == '<')
            {
                const char next = text[i + 1];
                if (next == '/')
                    --depth;
                else if (next != '?' && next != '!' && ++depth > maxDepth)
                    return false;
            }
            else if (text[i] == '/' && text[i + 1] == '>')
            {
                --depth;
            }
        }
        return true;
    }

    // The XML text of a state blob, or an empty string when the blob is not one.
    juce::String textFromBlob (const void* data, int sizeInBytes)
    {
        if (data == nullptr || sizeInBytes <= 8)
            return {};

        const auto* bytes = static_cast<const char*> (data);
        if (std::memcmp (bytes, stateMagic, 4) != 0)
            return {};

        const auto declared = (int32_t) juce::ByteOrder::littleEndianInt (bytes + 4);
        if (declared <= 0)
            return {};

        const size_t available = juce::jmin ((size_t) declared, (size_t) sizeInBytes - 8);
        const char* text = bytes + 8;
        const size_t length = strnlen (text, available);
        if (length == 0 || ! nestingIsShallow (text, length, 64))
            return {};

        // Decoding may look up to three bytes past a cut multi-byte sequence: give it zeros to find.
        juce::HeapBlock<char> padded (length + 4, true);
        std::memcpy (padded.get(), text, length);
        if (! juce::CharPointer_UTF8::isValidString (padded.get(), (int) length))
            return {};
        return juce::String::fromUTF8 (padded.get(), (int) length);
    }

    // A stored number, or NaN when the value is not one. Text (as read from XML) must be a plain
    // decimal number and nothing else; it is read here rather than by JUCE's lenient reader,
    // whose integer arithmetic overflows on long exponents.
    double storedNumber (const juce::var& value)
    {
        constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
        if (value.isString())
        {
            const auto text = value.toString().trim().toStdString();
            const char* begin = text.data();
            const char* end = text.data() + text.size();
            if (begin != end && *begin == '+')
                ++begin;
            if (begin == end || ! (std::isdigit ((unsigned char) *begin) || *begin == '-' || *begin == '.'))
                return notANumber;
            double parsed = 0.0;
            const auto [stop, error] = std::from_chars (begin, end, parsed, std::chars_format::general);
            return error == std::errc() && stop == end ? parsed : notANumber;
        }
        if (value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
            return (double) value;
        return notANumber;
    }

    // The normalised value a plain preset or SCAN value sets: snapped to the parameter's steps
    // and limits, then clamped to 0..1.
    float normalisedFromPlain (const juce::RangedAudioParameter& p, float plainValue)
    {
        return juce::jlimit (0.0f, 1.0f, p.convertTo0to1 (p.getNormalisableRange().snapToLegalValue (plainValue)));
    }

    bool isUsableScale (double scale)
    {
        return std::isfinite (scale) && (float) scale >= ZTProcessor::minEditorScale
               && (float) scale <= ZTProcessor::maxEditorScale;
    }

    // The factory program a saved state was made in, so the host's program list shows it again. A
    // state saved before the index was stored names its program only: the factory program of that
    // name, if there is one. Otherwise the program stays as it was.
    int restoredProgram (const juce::ValueTree& tree, const std::vector<FactoryPreset>& presets, int fallback)
    {
        const auto count = (double) presets.size();
        if (tree.hasProperty (programKey))
        {
            const auto stored = storedNumber (tree[programKey]);
            return stored >= 0.0 && stored < count && stored == std::floor (stored) ? (int) stored : fallback;
        }
        const auto name = tree[presetKey].toString();
        for (size_t i = 0; i < presets.size(); ++i)
            if (name.isNotEmpty() && presets[i].name == name)
                return (int) i;
        return fallback;
    }
} // namespace

//==============================================================================
void ZTProcessor::setParameterValue (const juce::String& paramId, float plainValue)
{
    if (! std::isfinite (plainValue))
        return;

    if (auto* p = state.getParameter (paramId))
    {
        p->beginChangeGesture();
        p->setValueNotifyingHost (normalisedFromPlain (*p, plainValue));
        p->endChangeGesture();
    }
}

void ZTProcessor::resetParametersToDefaults()
{
    for (auto* parameter : getParameters())
        if (auto* p = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (p->paramID != bypassId && p->paramID != scanCmdId)
                p->setValueNotifyingHost (p->getDefaultValue());
}

void ZTProcessor::loadFactoryPreset (int index)
{
    if ((size_t) (unsigned) index >= factoryPresets.size())
        return;

    // Every program sits on "Default", which sits on the declared defaults. The final values are
    // worked out first and only those that differ are set, so no parameter passes through a
    // default on the way: a module that is on in both programs is never switched off in between,
    // and the host records only what the program really changes.
    std::map<juce::RangedAudioParameter*, float> target;
    for (auto* parameter : getParameters())
        if (auto* p = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (p->paramID != bypassId && p->paramID != scanCmdId)
                target[p] = p->getDefaultValue();

    const auto overlay = [this, &target] (const FactoryPreset& preset)
    {
        for (const auto& v : preset.values)
            if (auto* p = state.getParameter (v.paramId); p != nullptr && std::isfinite (v.value))
                target[p] = normalisedFromPlain (*p, v.value);
    };
    if (index != 0)
        overlay (factoryPresets.front());
    overlay (factoryPresets[(size_t) index]);

    for (auto* parameter : getParameters())
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        const auto found = target.find (p);
        if (found == target.end())
            continue;
        // Compared as the parameter will hold it: the value goes in through its own steps.
        const float value = found->second;
        if (p->convertTo0to1 (p->convertFrom0to1 (value)) == p->getValue())
            continue;
        p->beginChangeGesture();
        p->setValueNotifyingHost (value);
        p->endChangeGesture();
    }

    currentProgram = index;
    presetName = factoryPresets[(size_t) index].name;
    // A preset picked in the editor moves the host's program list too.
    updateHostDisplay (ChangeDetails().withProgramChanged (true));
    notifyChange();
}

void ZTProcessor::selectABSlot (int index)
{
    if ((index != 0 && index != 1) || index == abSlot)
        return;

    abStates[(size_t) abSlot] = state.copyState();
    if (abStates[(size_t) index].isValid())
        replaceParameterState (abStates[(size_t) index]);

    abSlot = index;
    notifyChange();
}

juce::File ZTProcessor::getUserPresetFolder() const
{
    return platform::getUserMusicFolder().getChildFile ("Ziltrane").getChildFile ("Presets").getChildFile (productInfo.name);
}

//==============================================================================
void ZTProcessor::replaceParameterState (const juce::ValueTree& newState)
{
    // A deep copy under our own type, so the saved tree is never shared with the live one.
    juce::ValueTree tree (state.state.getType());
    tree.copyPropertiesAndChildrenFrom (newState, nullptr);

    // Every parameter gets a finite value: an entry that holds none takes the default, and a
    // missing entry is added with the default (left out, the parameter would keep its value).
    // The parameter state reads any child that carries a parameter's id, whatever its type, so
    // every such child is checked.
    std::set<juce::String> present;
    for (auto child : tree)
    {
        const auto id = child[idKey].toString();
        auto* p = state.getParameter (id);
        if (p == nullptr)
            continue;
        present.insert (id);

        const auto& range = p->getNormalisableRange();
        const auto defaultValue = p->convertFrom0to1 (p->getDefaultValue());
        // Every value goes back as a number, so nothing later parses the stored text again.
        const auto value = storedNumber (child[valueKey]);
        if (id == scanCmdId || ! std::isfinite (value))
            child.setProperty (valueKey, id == scanCmdId ? 0.0f : defaultValue, nullptr);
        else
            child.setProperty (valueKey, juce::jlimit (range.start, range.end, (float) value), nullptr);
    }

    for (auto* parameter : getParameters())
        if (auto* p = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (present.count (p->paramID) == 0)
                tree.appendChild (juce::ValueTree (paramType, { { idKey, p->paramID },
                                                                { valueKey, p->convertFrom0to1 (p->getDefaultValue()) } }),
                                  nullptr);

    // scan_cmd is Idle in the tree; while the state is swapped its listener is out of the way too.
    state.removeParameterListener (scanCmdId, this);
    state.replaceState (tree);
    state.addParameterListener (scanCmdId, this);
}

//==============================================================================
void ZTProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    auto copy = state.copyState();
    copy.setProperty (presetKey, presetName.get(), nullptr);
    copy.setProperty (scaleKey, (double) editorScale.load(), nullptr);
    copy.setProperty (versionKey, "1.0.0", nullptr);
    copy.setProperty (programKey, currentProgram, nullptr);
    if (const auto notes = scanNotes.get(); notes.isNotEmpty())
        copy.setProperty (scanNotesKey, notes, nullptr);

    if (auto xml = copy.createXml())
        copyXmlToBinary (*xml, destination);
}

void ZTProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto text = textFromBlob (data, sizeInBytes);
    if (text.isEmpty())
        return;

    // The parser forgives a text that stops inside the root's attribute list; we do not.
    if (! text.trimEnd().endsWithChar ('>'))
        return;

    const auto xml = juce::parseXML (text);
    if (xml == nullptr || xml->getTagName() != state.state.getType().toString())
        return;

    const auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return;

    presetName = tree.hasProperty (presetKey) ? tree[presetKey].toString() : juce::String ("Default");
    const auto scale = storedNumber (tree[scaleKey]);
    editorScale = isUsableScale (scale) ? (float) scale : 1.0f;
    currentProgram = restoredProgram (tree, factoryPresets, currentProgram);

    replaceParameterState (tree);

    if (auto* cmd = state.getParameter (scanCmdId); cmd != nullptr && cmd->getValue() != 0.0f)
        cmd->setValueNotifyingHost (0.0f);

    notifyChange();
}
} // namespace zt
