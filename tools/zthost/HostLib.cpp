/*
 * Loads plug-ins into this process, describes them, sets their parameters and renders audio
 * through them offline. Factory details are read by opening the module binary directly, while
 * playable instances come from JUCE's format classes. A render applies the program and settings,
 * prepares the plug-in and waits for its latency to settle, gives any scan command, then feeds the
 * input block by block and releases the plug-in. Both waits handle queued messages on the calling
 * thread, which therefore has to be JUCE's message thread.
 */
#include "tools/zthost/HostLib.h"
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <dlfcn.h>
#include <cstdio>

namespace juce
{
// JUCE defines this function but leaves it out of its public headers, so it is declared here by
// hand. With true it returns false at once when the queue is empty instead of waiting for a
// message.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace zt::host
{
namespace
{
    juce::String fromUtf16 (const Steinberg::char16* text)
    {
        return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
    }

    // A class ID is 16 bytes; a group size of 0 puts no spaces between them, giving 32 hex digits.
    juce::String cidToHex (const Steinberg::TUID cid)
    {
        return juce::String::toHexString (cid, 16, 0).toUpperCase();
    }

    // The interface ID of IPluginFactory2, spelled out so no SDK source needs linking.
    const Steinberg::TUID factory2Iid = INLINE_UID (0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
}

// A path that is not a directory is returned unchanged, so a bare binary works as well as a
// bundle. In a bundle only the 64-bit Linux folder is searched, without its subfolders, and an
// empty File means that it holds no .so.
juce::File findModuleBinary (const juce::File& bundle)
{
    if (! bundle.isDirectory())
        return bundle;
    const auto arch = bundle.getChildFile ("Contents").getChildFile ("x86_64-linux");
    auto binaries = arch.findChildFiles (juce::File::findFiles, false, "*.so");
    return binaries.isEmpty() ? juce::File() : binaries.getFirst();
}

// Walks through the VST3 module life cycle by hand: open the library, ModuleEntry, fetch the
// factory, copy its details, ModuleExit, close. On failure it returns false with the reason in
// error.
bool readFactoryInfo (const juce::File& bundle, FactoryInfo& info, juce::String& error)
{
    const auto binary = findModuleBinary (bundle);
    // RTLD_NOW resolves every function at load time, so an unresolved one fails here with a
    // readable message and not later in the middle of a call. RTLD_LOCAL keeps the plug-in's
    // symbols from being used by libraries loaded after it.
    void* handle = dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        error = "cannot open " + binary.getFullPathName() + ": " + juce::String (dlerror());
        return false;
    }

    using EntryFn = bool (*) (void*);
    using ExitFn = bool (*)();
    using FactoryFn = Steinberg::IPluginFactory* (*)();
    auto entry = reinterpret_cast<EntryFn> (dlsym (handle, "ModuleEntry"));
    auto exitFn = reinterpret_cast<ExitFn> (dlsym (handle, "ModuleExit"));
    auto getFactory = reinterpret_cast<FactoryFn> (dlsym (handle, "GetPluginFactory"));
    bool ok = false;

    if (entry == nullptr || exitFn == nullptr || getFactory == nullptr)
        error = "missing VST3 entry points";
    else if (! entry (handle))
        error = "ModuleEntry failed";
    else
    {
        if (auto* factory = getFactory())
        {
            Steinberg::PFactoryInfo fi {};
            factory->getFactoryInfo (&fi);
            info.vendor = fi.vendor;
            info.url = fi.url;
            info.email = fi.email;
            info.flags = (int) fi.flags;

            // The pointer stays null when the factory offers only the older interface, and the
            // loop below then uses the smaller class record.
            Steinberg::IPluginFactory2* factory2 = nullptr;
            factory->queryInterface (factory2Iid, reinterpret_cast<void**> (&factory2));

            for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
            {
                FactoryInfo::ClassInfo ci;
                if (factory2 != nullptr)
                {
                    Steinberg::PClassInfo2 c2 {};
                    factory2->getClassInfo2 (i, &c2);
                    ci.name = c2.name;
                    ci.category = c2.category;
                    ci.subCategories = c2.subCategories;
                    ci.vendor = c2.vendor;
                    ci.version = c2.version;
                    ci.sdkVersion = c2.sdkVersion;
                    ci.classIdHex = cidToHex (c2.cid);
                    ci.cardinality = c2.cardinality;
                    ci.flags = c2.classFlags;
                }
                else
                {
                    // The older record has no vendor, version, subcategories or flags, so those
                    // fields keep their defaults.
                    Steinberg::PClassInfo c {};
                    factory->getClassInfo (i, &c);
                    ci.name = c.name;
                    ci.category = c.category;
                    ci.classIdHex = cidToHex (c.cid);
                    ci.cardinality = c.cardinality;
                }
                info.classes.push_back (ci);
            }
            // A successful queryInterface adds a reference of its own, so both pointers are
            // released. This has to come before ModuleExit and dlclose, because the code behind
            // release() lives in the library.
            if (factory2 != nullptr)
                factory2->release();
            factory->release();
            ok = true;
        }
        else
            error = "GetPluginFactory returned null";
        // Reached only after ModuleEntry has succeeded, and also when no factory came back, so the
        // two calls stay paired.
        exitFn();
    }
    dlclose (handle);
    return ok;
}

// Runs the nm tool on the module binary and keeps the names of its global symbols. The list is
// also empty when nm cannot be started.
juce::StringArray exportedSymbols (const juce::File& bundle)
{
    juce::ChildProcess nm;
    juce::StringArray symbols;
    if (nm.start (juce::StringArray { "nm", "-D", "--defined-only", "--format=posix",
                                      findModuleBinary (bundle).getFullPathName() }))
    {
        for (auto& line : juce::StringArray::fromLines (nm.readAllProcessOutput()))
        {
            // The posix format puts the name first and the type second: "GetPluginFactory T 1a20
            // 3c" splits into four tokens and is kept for its "T". Lower-case types are local
            // symbols and do not match.
            auto tokens = juce::StringArray::fromTokens (line, " ", "");
            // Only functions and data; weak and undefined entries of the C++ runtime are not exports of ours.
            if (tokens.size() >= 2 && (tokens[1] == "T" || tokens[1] == "D" || tokens[1] == "B"))
                symbols.add (tokens[0]);
        }
    }
    return symbols;
}

// The OwnedArray deletes its descriptions when this returns, so they are copied into a plain
// array. One bundle may give several, and none means that no VST3 plug-in was found.
juce::Array<juce::PluginDescription> describeBundle (const juce::File& bundle)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());
    juce::Array<juce::PluginDescription> result;
    for (auto* d : found)
        result.add (*d);
    return result;
}

// Creates an instance of the first description only, even if the bundle holds more. A null result
// comes with the reason in error, either from here or from JUCE.
std::unique_ptr<juce::AudioPluginInstance> loadBundle (const juce::File& bundle, double sampleRate, int blockSize,
                                                       juce::String& error)
{
    const auto descriptions = describeBundle (bundle);
    if (descriptions.isEmpty())
    {
        error = "no VST3 plug-in found in " + bundle.getFullPathName();
        return nullptr;
    }
    juce::VST3PluginFormat format;
    return format.createInstanceFromDescription (descriptions.getFirst(), sampleRate, blockSize, error);
}

// The latency a VST3 plug-in's own processor reports now, or -1 for a plug-in of another format.
static int processorLatency (juce::AudioPluginInstance& plugin)
{
    if (plugin.getPluginDescription().pluginFormatName != "VST3")
        return -1;
    // JUCE calls the visitor back with the client interface that fits the format. If the VST3
    // callback is not made, the pointer stays null and the latency counts as unknown.
    struct ComponentOf final : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;
    plugin.getExtensions (visitor);
    // The component pointer is only borrowed and is not released here. The processor pointer comes
    // from queryInterface with its own reference, hence the release after use.
    auto* component = visitor.component;
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    if (component == nullptr
        || component->queryInterface (Steinberg::Vst::IAudioProcessor::iid, (void**) &processor) != Steinberg::kResultOk
        || processor == nullptr)
        return -1;
    const int latency = (int) processor->getLatencySamples();
    processor->release();
    return latency;
}

void prepareAndSettle (juce::AudioPluginInstance& plugin, double sampleRate, int blockSize)
{
    plugin.prepareToPlay (sampleRate, blockSize);

    // A VST3 plug-in reports its latency by asking the host to restart the component, from its own
    // message thread. Messages are handled for 60 ms, and then until the latency the host holds
    // agrees with the one the plug-in's processor reports (at most 300 ms). JUCE's host keeps a
    // 60 Hz timer running, so waiting for a quiet message queue would always take the full 300 ms.
    // A plug-in that cannot be asked settles when no message has arrived for 60 ms.
    const auto start = juce::Time::getMillisecondCounter();
    // Starting from the same moment lets a plug-in that sends nothing settle at 60 ms. If its last
    // message came at 50 ms, the quiet rule is met at 110 ms.
    auto lastMessage = start;
    for (;;)
    {
        const auto now = juce::Time::getMillisecondCounter();
        // The unsigned difference stays right even if the millisecond counter wraps round during
        // the wait. The limit is tested first, so a plug-in whose two latencies never agree still
        // gets out.
        if (now - start >= 300)
            break;
        if (now - start >= 60)
        {
            const int reported = processorLatency (plugin);
            if (reported >= 0 ? reported == plugin.getLatencySamples() : now - lastMessage >= 60)
                break;
        }
        bool any = false;
        // The whole queue is emptied in each turn, so a burst of messages is not spread over many
        // sleeps.
        while (juce::dispatchNextMessageOnSystemQueue (true))
            any = true;
        if (any)
            lastMessage = juce::Time::getMillisecondCounter();
        // The short sleep gives the plug-in's own threads time to post their messages and keeps
        // this loop from using a full core.
        juce::Thread::sleep (2);
    }
}

juce::String parameterId (juce::AudioProcessorParameter& parameter)
{
    if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (&parameter))
        return withId->getParameterID();
    return {};
}

// Masking the hash to 31 bits keeps the ID below the range that VST3 reserves for hosts. The
// result is decimal text: "ab" hashes to 97 * 31 + 98 = 3105, and a hash of -1 becomes 2147483647.
juce::String vst3ParamId (const juce::String& paramId)
{
    return juce::String ((juce::uint32) paramId.hashCode() & 0x7fffffffu);
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& paramId)
{
    // A VST3 parameter's ID is the hash of its string ID; JUCE names a hosted LV2 control port
    // "sym:" followed by the port's symbol.
    const auto hashed = vst3ParamId (paramId);
    const auto lv2Symbol = "sym:" + paramId;
    // All IDs are compared before any name, so a parameter that happens to be named like another
    // one's ID cannot take its place. Names are matched without regard to case, and the first
    // match wins.
    for (auto* p : plugin.getParameters())
    {
        const auto id = parameterId (*p);
        if (id == paramId || id == hashed || id == lv2Symbol)
            return p;
    }
    for (auto* p : plugin.getParameters())
        if (p->getName (256).equalsIgnoreCase (paramId))
            return p;
    return nullptr;
}

bool setParameterPlain (juce::AudioPluginInstance& plugin, const juce::String& paramId, float plainValue)
{
    auto* p = findParameter (plugin, paramId);
    if (p == nullptr)
        return false;

    // A hosted parameter only knows normalised values and text. A choice or switch takes its item
    // index; a continuous parameter converts the plain value through the plug-in's own text parser.
    const int steps = p->getNumSteps();
    // More than one step is needed because the division below is by steps - 1. The upper bound
    // sends parameters that report a huge step count through the text parser. For a choice of five
    // items, index 2 becomes 2 / 4 = 0.5.
    const bool stepped = p->isDiscrete() && steps > 1 && steps < 10000;
    const float normalised = stepped ? plainValue / (float) (steps - 1)
                                     : p->getValueForText (juce::String (plainValue));
    // Out-of-range values are clamped: index 7 of five items gives 1.75 and is set as 1.0. The
    // result true says that the parameter was found, not that the value was in range.
    p->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, normalised));
    return true;
}

bool setParameterText (juce::AudioPluginInstance& plugin, const juce::String& paramIdOrName, const juce::String& value)
{
    auto* p = findParameter (plugin, paramIdOrName);
    if (p == nullptr)
        return false;
    const auto text = value.trim();
    // "4.5" and "1e3" count as numbers, while "12 dB" or "On" contain other characters and go to
    // the plug-in's own text parser.
    const bool numeric = text.isNotEmpty() && text.containsOnly ("0123456789.-+eE");
    // Passing the parameter's own ID on, not the caller's text, lets the second lookup match by ID
    // even when the first one matched by name. Other formats leave numbers to their text
    // conversion too.
    if (numeric && plugin.getPluginDescription().pluginFormatName == "VST3")
        return setParameterPlain (plugin, parameterId (*p), text.getFloatValue());
    p->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, p->getValueForText (text)));
    return true;
}

juce::String describePlugin (const juce::File& bundle, juce::AudioPluginInstance& plugin)
{
    juce::String out;
    FactoryInfo factory;
    juce::String error;
    // The binary is opened here apart from the running instance. If that fails, the reason
    // replaces the factory lines and the rest of the description is still written.
    if (readFactoryInfo (bundle, factory, error))
    {
        out << "factory: vendor=\"" << factory.vendor << "\" url=\"" << factory.url << "\" email=\"" << factory.email
            << "\" flags=" << factory.flags << "\n";
        for (auto& c : factory.classes)
            out << "class: \"" << c.name << "\" category=\"" << c.category << "\" sub=\"" << c.subCategories
                << "\" vendor=\"" << c.vendor << "\" version=" << c.version << " sdk=\"" << c.sdkVersion
                << "\" cid=" << c.classIdHex << " cardinality=" << c.cardinality << " flags=" << (int) c.flags << "\n";
    }
    else
        out << "factory: " << error << "\n";

    out << "name: " << plugin.getName() << "\n";
    for (bool isInput : { true, false })
        for (int i = 0; i < plugin.getBusCount (isInput); ++i)
            if (auto* bus = plugin.getBus (isInput, i))
                out << (isInput ? "input bus " : "output bus ") << i << ": \"" << bus->getName() << "\" "
                    << bus->getCurrentLayout().getDescription() << (bus->isEnabled() ? " (on)" : " (off)") << "\n";
    out << "midi input: " << (plugin.acceptsMidi() ? "yes" : "no") << "\n";

    const auto& params = plugin.getParameters();
    out << "parameters: " << params.size() << "\n";
    // The default is a normalised value turned into text by the parameter itself, so it reads in
    // the same units as the current value beside it.
    for (auto* p : params)
        out << "  " << parameterId (*p) << " \"" << p->getName (64) << "\" default=" << p->getText (p->getDefaultValue(), 64)
            << " value=" << p->getCurrentValueAsText() << (p->isAutomatable() ? "" : " (not automatable)") << "\n";

    out << "programs: " << plugin.getNumPrograms() << "\n";
    for (int i = 0; i < plugin.getNumPrograms(); ++i)
        out << "  " << i << ": " << plugin.getProgramName (i) << "\n";
    out << "latency: " << plugin.getLatencySamples() << "\n";
    out << "tail: " << plugin.getTailLengthSeconds() << "\n";
    return out;
}

// Works in place: a slice of main is copied into a block of the plug-in's full width, processed,
// and copied back over the same samples.
void processBlock (juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& main, int startSample, int numSamples,
                   const juce::AudioBuffer<float>* sidechain, juce::MidiBuffer& midi)
{
    const int mainIn = plugin.getMainBusNumInputChannels();
    const int mainOut = plugin.getMainBusNumOutputChannels();
    // JUCE passes inputs and outputs in one shared buffer, so it must be as wide as the larger
    // side. Two main inputs, two sidechain inputs and two outputs need four channels.
    const int total = juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());

    juce::AudioBuffer<float> block (total, numSamples);
    // Channels that get no input below, such as those of a sidechain that is absent or narrower
    // than its bus, must reach the plug-in as silence.
    block.clear();
    for (int c = 0; c < juce::jmin (mainIn, main.getNumChannels()); ++c)
        block.copyFrom (c, 0, main, c, startSample, numSamples);

    if (sidechain != nullptr && plugin.getBusCount (true) > 1)
        if (auto* scBus = plugin.getBus (true, 1); scBus != nullptr && scBus->isEnabled())
        {
            // The sidechain follows the main bus in the shared buffer, so after a stereo main
            // input its first channel is channel 2.
            const int offset = plugin.getChannelIndexInProcessBlockBuffer (true, 1, 0);
            for (int c = 0; c < scBus->getNumberOfChannels(); ++c)
                if (c < sidechain->getNumChannels())
                    block.copyFrom (offset + c, 0, *sidechain, c, startSample, numSamples);
        }

    plugin.processBlock (block, midi);

    // Channels of main beyond the plug-in's outputs are not written and keep what they held
    // before.
    for (int c = 0; c < juce::jmin (mainOut, main.getNumChannels()); ++c)
        main.copyFrom (c, startSample, block, c, 0, numSamples);
}

// The command may be given by its plain name or by the hashed ID a hosted VST3 parameter carries,
// and both must be kept out of the ordinary settings.
bool isScanCommand (const juce::String& paramId)
{
    return paramId == "scan_cmd" || paramId == vst3ParamId ("scan_cmd");
}

juce::AudioBuffer<float> render (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input,
                                 const RenderOptions& options)
{
    // The program is loaded first because it would otherwise overwrite the single parameters set
    // after it. A negative number keeps the current program.
    if (options.program >= 0)
        plugin.setCurrentProgram (options.program);
    for (auto& [id, value] : options.parameters)
        if (! isScanCommand (id))
            setParameterPlain (plugin, id, value);

    prepareAndSettle (plugin, options.sampleRate, options.blockSize);

    // The SCAN command is a press of the button, not a setting: given before the prepare, the
    // prepare would stop the SCAN it started. It goes in now that the plug-in is ready to play.
    // The plug-in takes the command on its own message thread and puts the parameter back to 0 when
    // its SCAN has started; an offline render can outrun that thread on a busy machine and be over
    // before the SCAN hears a sample, so the host turns its loop until the command is taken (at
    // most a second), as a user would see the button light before pressing play.
    for (auto& [id, value] : options.parameters)
        if (isScanCommand (id) && setParameterPlain (plugin, id, value) && value != 0.0f)
            if (auto* command = findParameter (plugin, id))
                for (const auto until = juce::Time::getMillisecondCounter() + 1000;
                     command->getValue() != 0.0f && juce::Time::getMillisecondCounter() < until;)
                {
                    while (juce::dispatchNextMessageOnSystemQueue (true))
                        ;
                    juce::Thread::sleep (1);
                }
    // With a latency of 256 samples and a tail of 0.5 s at 48 kHz, this adds 256 + 24000 = 24256
    // samples. The latency is not cut from the start of the output, so without the extra length
    // the delayed end would be lost.
    const int extra = options.tailToo ? plugin.getLatencySamples() + (int) (plugin.getTailLengthSeconds() * options.sampleRate) : 0;
    const int length = input.getNumSamples() + extra;
    const int channels = juce::jmax (1, plugin.getMainBusNumOutputChannels());

    // The clear turns the extra length into silent input. When the input has fewer channels than
    // the output its last one is repeated, so mono feeds both sides; it needs at least one
    // channel.
    juce::AudioBuffer<float> buffer (channels, length);
    buffer.clear();
    for (int c = 0; c < channels; ++c)
        buffer.copyFrom (c, 0, input, juce::jmin (c, input.getNumChannels() - 1), 0, input.getNumSamples());

    juce::AudioBuffer<float> sc;
    if (options.sidechain != nullptr)
    {
        // The sidechain is brought to the same length as the main buffer, padded with silence or
        // cut off, so each block can read the same range from both.
        sc.setSize (options.sidechain->getNumChannels(), length);
        sc.clear();
        for (int c = 0; c < sc.getNumChannels(); ++c)
            sc.copyFrom (c, 0, *options.sidechain, c, 0, juce::jmin (length, options.sidechain->getNumSamples()));
    }

    juce::MidiBuffer midi;
    for (int pos = 0; pos < length; pos += options.blockSize)
    {
        // The last block may be shorter: 1000 samples in blocks of 512 run as 512 and 488.
        const int n = juce::jmin (options.blockSize, length - pos);
        // The plug-in may have left events of its own in the buffer, and they must not come back
        // as input. The events for this block are then shifted to its start, so one at sample 700
        // lands at 188 in the block that begins at 512.
        midi.clear();
        if (options.midi != nullptr)
            midi.addEvents (*options.midi, pos, n, -pos);
        processBlock (plugin, buffer, pos, n, options.sidechain != nullptr ? &sc : nullptr, midi);
    }
    plugin.releaseResources();
    return buffer;
}

// The format is recognised from the file, so other basic JUCE formats can be read too. If no
// reader fits, the buffer and the rate are left as they were.
bool readWav (const juce::File& file, juce::AudioBuffer<float>& buffer, double& sampleRate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return false;
    buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
    sampleRate = reader->sampleRate;
    return true;
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    // A JUCE file stream opens an existing file at its end, so without the delete new audio would
    // be appended to the old file.
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (file);
    if (! static_cast<juce::FileOutputStream*> (stream.get())->openedOk())
        return false;
    juce::WavAudioFormat wav;
    // With 32 bits JUCE's WAV writer stores floating-point samples, so peaks above full scale are
    // kept.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned) buffer.getNumChannels(), 32, {}, 0));
    if (writer == nullptr)
        return false;
    // The writer deletes the stream when it is destroyed, so ownership is given up here to avoid a
    // double delete. Until a writer exists, the early return above still frees the stream.
    // Destroying the writer on return also completes the WAV header.
    stream.release();
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}
} // namespace zt::host
