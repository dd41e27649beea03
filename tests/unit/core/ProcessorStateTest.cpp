// The plug-in state: blob layout, round trips, what a damaged or foreign blob does (nothing), and
// how missing or non-finite values, the interface scale and the SCAN command are restored.
#include "tests/unit/ProcessorTestSupport.h"
#include <random>
#include <thread>

using namespace zt;
using namespace zt::testing;

using ProcessorState = ProcessorTest;

namespace
{
// Gives null when the magic number, the length or the XML itself is bad, so a test that
// dereferences the result straight away relies on the blob having just been saved.
std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& blob)
{
    return juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
}

// The reverse of xmlOf: lets a test edit the saved XML and wrap it again with a matching header,
// so what is under test is the content and not the framing.
juce::MemoryBlock blobOf (const juce::XmlElement& xml)
{
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (xml, blob);
    return blob;
}

// Hands back a pointer into the tree, still owned by root, or null when no PARAM has that id.
// Elements under another tag are passed over even if their id matches.
juce::XmlElement* paramElement (juce::XmlElement& root, const juce::String& id)
{
    for (auto* child : root.getChildWithTagNameIterator ("PARAM"))
        if (child->getStringAttribute ("id") == id)
            return child;
    return nullptr;
}

// Calls the same entry point a host uses. An empty block arrives as size 0.
void restore (ZTProcessor& p, const juce::MemoryBlock& blob)
{
    p.setStateInformation (blob.getData(), (int) blob.getSize());
}

// Moves every parameter but scan_cmd away from its default.
void moveEverything (ZTProcessor& p)
{
    // 0.7 is a normalised value: mix, which is linear from 0 to 100, lands on 70, and a switch
    // reads as on. The SCAN command is left out because it is restored as idle, so a moved one
    // would not survive a round trip.
    for (auto* parameter : p.getParameters())
        if (parameter != p.getState().getParameter ("scan_cmd"))
            parameter->setValueNotifyingHost (0.7f);
}
} // namespace

TEST_F (ProcessorState, BlobLayout)
{
    ZTProcessor p;
    // The ampersand and the quotes have to be escaped inside an attribute, so reading the name
    // back unchanged proves both directions of the escaping.
    p.presetName = "Warm & \"bright\"";
    p.editorScale = 1.25f;
    auto blob = saveState (p);
    const auto* bytes = static_cast<const uint8_t*> (blob.getData());
    const auto size = blob.getSize();

    // Nine is the fixed overhead: four bytes of magic, four of length and one closing zero. The
    // check has to stop the test, since size - 9 below would wrap round on a shorter blob.
    ASSERT_GT (size, 9u);
    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    // The length is little-endian and counts the text alone, without the eight header bytes or the
    // final zero. A blob of 509 bytes would therefore store 500.
    EXPECT_EQ ((size_t) bytes[4] | (size_t) bytes[5] << 8 | (size_t) bytes[6] << 16 | (size_t) bytes[7] << 24, size - 9);
    EXPECT_EQ (bytes[size - 1], 0);

    // Starts after the header and stops before the closing zero, so the text checks see exactly
    // what the length field covers.
    const juce::String text = juce::String::fromUTF8 ((const char*) bytes + 8, (int) size - 9);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ZILTRANE ")) << text;
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    EXPECT_TRUE (text.contains ("<PARAM id=\"in_gain\" value=\"0.0\"/>")) << text;

    auto xml = xmlOf (blob);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("zt_preset"), "Warm & \"bright\"");
    EXPECT_EQ (xml->getDoubleAttribute ("zt_scale"), 1.25);
    EXPECT_EQ (xml->getStringAttribute ("zt_version"), "1.0.0");
    // Without notes the attribute is left out altogether instead of being written empty. It
    // appears further down, once notes have been set.
    EXPECT_FALSE (xml->hasAttribute ("zt_scan_notes"));
    int params = 0;
    for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
        params += child != nullptr ? 1 : 0;
    // The SCAN command is counted too: it is saved like the other parameters and dealt with on
    // restore.
    EXPECT_EQ (params, p.getParameters().size());

    // The line break must come back from inside an attribute, where an XML reader would turn a raw
    // one into a space.
    p.scanNotes = "Vocal in A minor\nLess mud";
    xml = xmlOf (saveState (p));
    EXPECT_EQ (xml->getStringAttribute ("zt_scan_notes"), "Vocal in A minor\nLess mud");
}

TEST_F (ProcessorState, RoundTripRestoresEveryValueNameAndScale)
{
    ZTProcessor source;
    // A fixed seed gives the same values on each run, so a failure can be repeated.
    std::mt19937 random (7);
    for (auto* parameter : source.getParameters())
        if (parameter != source.getState().getParameter ("scan_cmd"))
            parameter->setValueNotifyingHost (std::uniform_real_distribution<float> (0.0f, 1.0f) (random));
    source.presetName = "Trimmed";
    source.editorScale = 1.5f;
    const auto blob = saveState (source);

    ZTProcessor target;
    // The counter is attached before the restore and expects one message for the whole state, not
    // one for each parameter that moved.
    ChangeCounter changes (target);
    restore (target, blob);
    EXPECT_EQ (snapshot (target), snapshot (source)) << describe (snapshot (target));
    EXPECT_EQ (target.presetName.get(), "Trimmed");
    EXPECT_EQ (target.editorScale.load(), 1.5f);
    EXPECT_EQ (changes.take(), 1);

    // Saved again, the same bytes come out.
    EXPECT_EQ (saveState (target), blob);
}

// A state saved in a factory program restores in that program: the host's program list shows
// it, and saving again gives the same bytes. Moving a parameter or renaming after the program
// keeps the program; a state that only names its program (saved before the index was stored)
// finds it by name; a stored index that is no program leaves the program alone.
TEST_F (ProcessorState, RestoredStateReportsItsProgram)
{
    // program is what the source selects, and rename, when not null, replaces the preset name
    // afterwards. The expected index stays that of the program even where the expected name is the
    // new one.
    struct Case { const char* what; int program; const char* rename; int expected; const char* expectedName; };
    const Case cases[] = {
        { "program 3", 3, nullptr, 3, "Inverted" },
        { "program 1", 1, nullptr, 1, "Quiet" },
        { "program 2, then renamed", 2, "My take", 2, "My take" },
        { "program 0", 0, nullptr, 0, "Default" },
    };
    for (const auto& c : cases)
    {
        ZTProcessor source;
        source.setCurrentProgram (c.program);
        // Moved after the program is chosen, so the values no longer match any untouched program.
        // The index must come from the blob, and selecting it must not put the program's own
        // trim_gain back over the saved 1.5.
        source.setParameterValue ("trim_gain", 1.5f);
        if (c.rename != nullptr)
            source.presetName = c.rename;
        const auto blob = saveState (source);

        ZTProcessor target;
        restore (target, blob);
        EXPECT_EQ (target.getCurrentProgram(), c.expected) << c.what;
        // Compares the name in the program list, not the preset name: after the rename to "My
        // take", program 2 must still be listed under its factory name.
        EXPECT_EQ (target.getProgramName (target.getCurrentProgram()), source.getProgramName (c.program)) << c.what;
        EXPECT_EQ (target.presetName.get(), c.expectedName) << c.what;
        EXPECT_EQ (snapshot (target), snapshot (source)) << c.what;
        EXPECT_EQ (saveState (target), blob) << c.what << ": saved again, the same bytes";
    }

    // A null program means that the attribute is absent. The target starts on program 0, so an
    // expected 0 means it was left there.
    struct Stored { const char* what; const char* program; const char* name; int expected; };
    // The name is searched only when no index is stored. "Quiet" is program 1, so the cases with a
    // bad index would give 1 if they fell back to the name; they expect 0. "Trimmed" without an
    // index is found at 4.
    const Stored stored[] = {
        { "no index, a factory name", nullptr, "Trimmed", 4 },
        { "no index, another name", nullptr, "Mine", 0 },
        { "an index past the list", "9", "Quiet", 0 },
        { "a negative index", "-1", "Quiet", 0 },
        { "not a number", "two", "Quiet", 0 },
    };
    for (const auto& c : stored)
    {
        ZTProcessor source;
        auto xml = xmlOf (saveState (source));
        ASSERT_NE (xml, nullptr);
        // Removed first in each case, because a fresh save already carries an index and the null
        // cases need it gone.
        xml->removeAttribute ("zt_program");
        if (c.program != nullptr)
            xml->setAttribute ("zt_program", c.program);
        xml->setAttribute ("zt_preset", c.name);

        ZTProcessor target;
        restore (target, blobOf (*xml));
        EXPECT_EQ (target.getCurrentProgram(), c.expected) << c.what;
        // The stored name is kept whether or not it led to a program.
        EXPECT_EQ (target.presetName.get(), c.name) << c.what;
    }
}

TEST_F (ProcessorState, ForeignDamagedOrShortBlobsChangeNothing)
{
    // The blobs below derive from a state that differs from the target's in name and values, so
    // even a partly applied one would show up in the comparison.
    ZTProcessor good;
    good.presetName = "Other";
    moveEverything (good);
    const auto valid = saveState (good);
    const auto validText = juce::String::fromUTF8 ((const char*) valid.getData() + 8, (int) valid.getSize() - 9);

    // Overwrites bytes 4 to 7, the length field, and leaves magic and text as they were, so the
    // length is the one thing wrong.
    const auto withLength = [&] (int32_t length)
    {
        auto b = valid;
        std::memcpy ((char*) b.getData() + 4, &length, 4);
        return b;
    };
    const auto cut = [&] (size_t bytes) { return juce::MemoryBlock (valid.getData(), bytes); };

    juce::MemoryBlock otherMagic = valid;
    static_cast<char*> (otherMagic.getData())[3] = '?';
    // 0xff cannot occur in UTF-8. The XML declaration and its space take 39 bytes after the 8-byte
    // header, so the root tag starts at byte 47 and byte 60 falls among its attributes, past
    // anything a check of the tag alone would read.
    juce::MemoryBlock invalidUtf8 = valid;
    static_cast<uint8_t*> (invalidUtf8.getData())[60] = 0xff;
    // The pattern puts 0x77, 0x55, 0x33 and 0x11 in bytes 4 to 7, a length of about 288 million in
    // a block of 4096. With the right magic copied over the start, it is the length and the text
    // that have to be refused.
    juce::MemoryBlock garbage (4096);
    for (size_t i = 0; i < garbage.getSize(); ++i)
        garbage[i] = (char) ((i * 7919u) >> 3);
    std::memcpy (garbage.getData(), "VC2!", 4);

    // A hundred thousand opening tags and no closing one. A parser that recursed without a limit
    // would run out of stack here instead of returning an error.
    std::string nested;
    for (int i = 0; i < 100000; ++i)
        nested += "<ZILTRANE>";

    struct Case { const char* what; juce::MemoryBlock blob; };
    // The damage goes from the frame inwards: size, length and magic first, then the root tag,
    // then the text. The root's case matters here, although replaceParameterState accepts a tree
    // of another case. The last case has a valid frame around text that ends before the root tag
    // is closed.
    const Case cases[] = {
        { "empty", {} },
        { "magic and length only", cut (8) },
        { "zero length", withLength (0) },
        { "negative length", withLength (-5) },
        { "other magic", otherMagic },
        { "other root", blobFromText (validText.replace ("ZILTRANE", "OtherMaker")) },
        { "root differs in case", blobFromText (validText.replace ("ZILTRANE", "Ziltrane")) },
        { "truncated", cut (valid.getSize() / 2) },
        { "length cuts the text", withLength (100) },
        { "garbage", garbage },
        { "invalid UTF-8", invalidUtf8 },
        { "not XML", blobFromText ("ZILTRANE") },
        { "deeply nested", blobFromText (juce::String (nested)) },
        { "cut inside the root's attributes", blobFromText (validText.upToFirstOccurrenceOf ("zt_scale", false, false)) },
    };

    for (const auto& c : cases)
    {
        ZTProcessor p;
        // Program, name and scale all start away from their defaults, so a failed restore that
        // reset the processor would be caught as well as one that applied something.
        p.setCurrentProgram (4);
        p.editorScale = 0.75f;
        const auto before = snapshot (p);
        // Attached after the setup, so that the program change above is not counted.
        ChangeCounter changes (p);
        restore (p, c.blob);
        EXPECT_EQ (snapshot (p), before) << c.what;
        EXPECT_EQ (p.presetName.get(), "Trimmed") << c.what;
        EXPECT_EQ (p.editorScale.load(), 0.75f) << c.what;
        EXPECT_EQ (changes.take(), 0) << c.what;
    }

    // A null pointer with a size is refused too.
    ZTProcessor p;
    // The size alone looks plausible, so the pointer itself has to be checked before the header is
    // read.
    p.setStateInformation (nullptr, 100);
    EXPECT_EQ (p.presetName.get(), "Default");
}

TEST_F (ProcessorState, MissingOrNonFiniteValuesRestoreAsDefaults)
{
    ZTProcessor source;
    // Source and target are both moved away from their defaults, so a default found after the
    // restore cannot be a value left over on either side.
    moveEverything (source);
    auto xml = xmlOf (saveState (source));
    ASSERT_NE (xml, nullptr);

    xml->removeChildElement (paramElement (*xml, "gain_gain"), true);
    xml->removeChildElement (paramElement (*xml, "trim_on"), true);
    paramElement (*xml, "out_gain")->setAttribute ("value", "nan");
    paramElement (*xml, "in_gain")->setAttribute ("value", "-inf");
    // Too large for a double, so it reads as infinity. Mix has a default of 100, which tells a
    // true default from a plain fallback to zero.
    paramElement (*xml, "mix")->setAttribute ("value", "1e999");
    paramElement (*xml, "gain_mode")->setAttribute ("value", "half");
    paramElement (*xml, "gain_invert")->removeAttribute ("value");
    paramElement (*xml, "dly_on")->setAttribute ("value", "7");       // out of range: clamped
    // The tree now names trim_gain twice, once in its PARAM and once here. The bad number in the
    // second must not get through on the strength of the first.
    auto* stray = xml->createNewChildElement ("OTHER");                 // any element with an id is read
    stray->setAttribute ("id", "trim_gain");
    stray->setAttribute ("value", "nan");
    // A missing name must not leave "Before" in place; the end of the test expects "Default".
    xml->removeAttribute ("zt_preset");

    ZTProcessor p;
    moveEverything (p);
    p.presetName = "Before";
    restore (p, blobOf (*xml));

    struct Case { const char* id; float expected; };
    const Case cases[] = {
        { "gain_gain", 0.0f }, { "trim_on", 0.0f }, { "out_gain", 0.0f }, { "in_gain", 0.0f },
        { "mix", 100.0f },     { "gain_mode", 0.0f }, { "gain_invert", 0.0f }, { "dly_on", 1.0f },
        { "trim_gain", 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_EQ (plain (p, c.id), c.expected) << c.id;
    // Sweeps the parameters the table does not name as well, in case a bad number reached a
    // neighbour.
    for (auto& [id, value] : snapshot (p))
        EXPECT_TRUE (std::isfinite (value)) << id;

    // The values are in the tree too, so the next save carries them.
    auto saved = xmlOf (saveState (p));
    // The "nan" from the blob must be replaced in the tree itself, not just in the live parameter,
    // and gain_gain, which had no element, must have gained one.
    EXPECT_EQ (paramElement (*saved, "out_gain")->getDoubleAttribute ("value"), 0.0);
    EXPECT_EQ (paramElement (*saved, "gain_gain")->getDoubleAttribute ("value"), 0.0);
    EXPECT_EQ (p.presetName.get(), "Default");
}

TEST_F (ProcessorState, InterfaceScaleOnlyWithinTheEditorsRange)
{
    // Both 0.6 and 2.0 are accepted as they are. A value outside the range is not clamped: 2.5
    // gives 1.0, not 2.0, as does text that is no number.
    struct Case { const char* stored; float expected; };
    const Case cases[] = {
        { nullptr, 1.0f }, { "1.25", 1.25f }, { "0.6", 0.6f }, { "2.0", 2.0f }, { "0.5", 1.0f },
        { "2.5", 1.0f },   { "nan", 1.0f },   { "inf", 1.0f }, { "-1", 1.0f },  { "big", 1.0f },
    };
    ZTProcessor source;
    const auto xml = xmlOf (saveState (source));
    for (const auto& c : cases)
    {
        // A deep copy, so that each case starts from the untouched save.
        auto copy = *xml;
        if (c.stored != nullptr)
            copy.setAttribute ("zt_scale", c.stored);
        else
            copy.removeAttribute ("zt_scale");
        ZTProcessor p;
        // Neither the default nor an expected value, so a restore that skipped the scale would
        // show.
        p.editorScale = 1.75f;
        restore (p, blobOf (copy));
        EXPECT_EQ (p.editorScale.load(), c.expected) << (c.stored != nullptr ? c.stored : "missing");
    }
}

TEST_F (ProcessorState, SavedScanCommandRestoresIdleAndStartsNothing)
{
    // Records each value the parameter reports. Looking at the final value alone would miss a
    // command that was set and then put back to idle, which could already have started a scan.
    struct Seen : juce::AudioProcessorValueTreeState::Listener
    {
        void parameterChanged (const juce::String&, float value) override { values.push_back (value); }
        std::vector<float> values;
    };

    for (const char* stored : { "1", "2", "1.0" })
    {
        ZTProcessor source;
        auto xml = xmlOf (saveState (source));
        paramElement (*xml, "scan_cmd")->setAttribute ("value", stored);

        ZTProcessor p;
        Seen seen;
        // Attached after construction, so only the restore is observed, and detached by hand
        // because seen is destroyed before p.
        p.getState().addParameterListener ("scan_cmd", &seen);
        restore (p, blobOf (*xml));
        p.getState().removeParameterListener ("scan_cmd", &seen);

        EXPECT_EQ (p.getState().getParameter ("scan_cmd")->getCurrentValueAsText(), "Idle") << stored;
        EXPECT_TRUE (seen.values.empty()) << stored;
        // The engine has not started and no command waits to be picked up later.
        EXPECT_EQ (p.scanEngine.state.load(), scanIdle);
        EXPECT_EQ (p.pendingScanCommand.load(), 0);
    }
}

TEST_F (ProcessorState, ReplacedTreesAreCompletedAndKeepOurType)
{
    // The path that user presets, A/B and Undo SCAN share: a tree lacking parameters, under a
    // tag of another case, holding an extra property that must survive.
    ZTProcessor p;
    // Parameters the tree lacks must go to their defaults, not stay where they were; in_gain at 0
    // further down shows this only because it was moved first.
    moveEverything (p);
    juce::ValueTree tree ("ziltrane");
    tree.setProperty ("amp_ir", "abc", nullptr);
    tree.appendChild (juce::ValueTree ("PARAM", { { "id", "out_gain" }, { "value", -3.0 } }), nullptr);
    p.replaceParameterState (tree);

    EXPECT_EQ (plain (p, "out_gain"), -3.0f);
    EXPECT_EQ (plain (p, "in_gain"), 0.0f);
    EXPECT_EQ (plain (p, "gain_on"), 1.0f);
    EXPECT_EQ (plain (p, "bypass"), 0.0f);
    // The tag has to be put right here, because setStateInformation compares the root's case: a
    // state saved as "ziltrane" would be refused when loaded.
    EXPECT_EQ (p.getState().state.getType().toString(), "ZILTRANE");
    EXPECT_EQ (p.getState().state["amp_ir"].toString(), "abc");
    // A ValueTree is a shared handle, so completing the one passed in would add parameters to the
    // caller's own preset or slot.
    EXPECT_FALSE (tree.getChildWithProperty ("id", "in_gain").isValid()); // the caller's tree is not touched

    auto saved = xmlOf (saveState (p));
    ASSERT_NE (saved, nullptr);
    EXPECT_TRUE (saved->hasTagName ("ZILTRANE"));
}

TEST_F (ProcessorState, SavingWhileTheMessageThreadRenamesIsSafe)
{
    // The preset name, notes and scale are written on one thread and saved on another; run under
    // the sanitizers this shows any unguarded access.
    ZTProcessor p;
    // Set before the thread starts, since the saver checks for this prefix at once and the name
    // "Default" would fail it.
    p.presetName = "Preset before the saver starts";
    std::atomic<bool> done { false };
    std::thread saver ([&]
    {
        while (! done)
        {
            auto xml = xmlOf (saveState (p));
            // A failed assertion returns from the lambda only: the saver stops early, while the
            // loop below runs to its end and still joins it.
            ASSERT_NE (xml, nullptr);
            ASSERT_TRUE (xml->getStringAttribute ("zt_preset").startsWith ("Preset "));
        }
    });
    for (int i = 0; i < 3000; ++i)
    {
        // Each pass replaces a heap buffer, so a saver reading the old one without a lock would
        // touch freed memory. The scale below cycles from 1.0 to 1.9.
        p.presetName = "Preset " + juce::String (i) + " with a name long enough to live on the heap";
        p.scanNotes = juce::String (i) + " notes";
        p.editorScale = 1.0f + (float) (i % 10) * 0.1f;
    }
    // The flag must be set before the join, or the saver would loop for ever.
    done = true;
    saver.join();
}

TEST_F (ProcessorState, RandomlyMutatedBlobsNeverCorruptTheState)
{
    ZTProcessor source;
    moveEverything (source);
    source.presetName = "Fuzz";
    source.scanNotes = "notes";
    const auto seed = saveState (source);

    // One processor takes all the blobs in turn, so a refused one leaves the state of the last
    // accepted one, and damage from any of them carries on into later checks.
    ZTProcessor p;
    ChangeCounter changes (p);
    int accepted = 0;
    std::mt19937 random (20261216);
    // Gives 0 to n - 1. n must not be zero, because n - 1 would wrap round to the largest size.
    const auto pick = [&] (size_t n) { return std::uniform_int_distribution<size_t> (0, n - 1) (random); };
    const char* const tokens[] = { "nan", "inf", "-1e39", "ZILTRANE", "PARAM", "<", ">", "/>", "\"", "&amp;",
                                   "scan_cmd", "value=\"2\"", "zt_scale=\"9\"", "\xc3", "\xf0\x9f", "\0" };

    const int iterations = 20000;
    for (int iteration = 0; iteration < iterations; ++iteration)
    {
        auto blob = seed;
        // Three blobs in four get a single change; the fourth gets one to eight. Light damage
        // keeps many blobs readable, which the count at the end depends on.
        const int mutations = 1 + (pick (4) == 0 ? (int) pick (8) : 0);
        // Stops once the blob is empty, as pick has nothing to choose from then.
        for (int m = 0; m < mutations && blob.getSize() > 0; ++m)
        {
            // Fetched again on each pass, because resizing, inserting and removing can move the
            // block and change its size.
            auto* bytes = static_cast<uint8_t*> (blob.getData());
            const size_t size = blob.getSize();
            switch (pick (6))
            {
                case 0: bytes[pick (size)] ^= (uint8_t) (1u << pick (8)); break;
                case 1: bytes[pick (size)] = (uint8_t) pick (256); break;
                case 2: blob.setSize (pick (size + 1)); break;
                // The last token is a lone zero byte with a string length of 0, so the minimum of
                // 1 makes sure it is inserted. Position size is allowed and appends.
                case 3: { const auto* t = tokens[pick (std::size (tokens))];
                          blob.insert (t, juce::jmax ((size_t) 1, std::strlen (t)), pick (size + 1)); break; }
                case 4: blob.removeSection (pick (size), 1 + pick (16)); break;
                // Lengths run from -16 to twice the size less 17, covering negative, short, right
                // and overlong ones. The guard keeps the write to bytes 4 to 7 inside the block.
                case 5: if (size >= 8) { const auto length = (int32_t) pick (size * 2) - 16; std::memcpy (bytes + 4, &length, 4); } break;
            }
        }

        restore (p, blob);
        // A restore that is taken raises one change message and a refused one raises none, so the
        // sum is the number of blobs accepted.
        accepted += changes.take();
        for (auto& [id, value] : snapshot (p))
        {
            auto* param = p.getState().getParameter (id);
            ASSERT_TRUE (std::isfinite (value)) << id << " at " << iteration;
            ASSERT_GE (value, param->getNormalisableRange().start) << id;
            ASSERT_LE (value, param->getNormalisableRange().end) << id;
        }
        // The tokens can plant a command value, yet the parameter must read idle after each blob.
        ASSERT_EQ (plain (p, "scan_cmd"), 0.0f) << iteration;
        const float scale = p.editorScale.load();
        ASSERT_TRUE (scale >= ZTProcessor::minEditorScale && scale <= ZTProcessor::maxEditorScale) << scale;
    }
    // The mutations must leave enough blobs whole for the restore path itself to be exercised.
    EXPECT_GT (accepted, iterations / 20);
    std::cout << "mutated blobs restored: " << accepted << " of " << iterations << "\n";
}
