// zthost: a small command-line VST3 host for the suite's bundles.
//
//   zthost info BUNDLE
//   zthost render BUNDLE --in IN.wav --out OUT.wav [--set ID=VALUE]... [--program N]
//                 [--block N] [--rate HZ] [--sidechain SC.wav] [--tail]
//   zthost state BUNDLE [--set ID=VALUE]...      save, restore into a new instance, compare; fails
//                                                on a difference or a setting naming no parameter
//   zthost demo BUNDLE... [--out-dir DIR]        a generated signal through each bundle, with a table
//   zthost bench PLUGIN [--set ID=VALUE]... [--label NAME] PLUGIN ... [--block N] [--rate HZ]
//                [--seconds S] [--rounds N] [--cpu N] [--markdown]
//                                                the cost of each plug-in (VST3 bundle or LV2 URI)
//                                                on one signal, against the first
#include "tools/zthost/Bench.h"
#include <atomic>
#include <iostream>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
// Returns 2 so that a caller can end with "return usage()"; the commands return 1 when the work
// itself fails, so a script can tell the two apart.
int usage()
{
    std::cerr << "usage:\n"
                 "  zthost info BUNDLE\n"
                 "  zthost render BUNDLE --in IN.wav --out OUT.wav [--set ID=VALUE]... [--program N]\n"
                 "                [--block N] [--rate HZ] [--sidechain SC.wav] [--tail]\n"
                 "  zthost state BUNDLE [--set ID=VALUE]...\n"
                 "  zthost demo BUNDLE... [--out-dir DIR]\n"
                 "  zthost bench PLUGIN [--set ID=VALUE]... [--label NAME] [PLUGIN ...]... [--block N] [--rate HZ]\n"
                 "               [--seconds S] [--rounds N] [--cpu N] [--markdown]\n"
                 "               PLUGIN is a VST3 bundle or an LV2 URI; --set and --label apply to the one before\n";
    return 2;
}

// Each option maps to a list because --set may be repeated; the words that belong to no option
// stay in the order they were typed.
struct Args
{
    juce::StringArray positional;
    std::map<juce::String, juce::StringArray> options;

    // Gives the first value when an option was repeated, and the fallback when it is absent.
    juce::String get (const juce::String& key, const juce::String& fallback = {}) const
    {
        auto it = options.find (key);
        return it != options.end() && ! it->second.isEmpty() ? it->second[0] : fallback;
    }
    bool has (const juce::String& key) const { return options.count (key) > 0; }
};

// Starts at 2 because argv[1] is the command. Apart from --tail, a word starting with "--" takes
// the next word as its value, whatever that looks like; with no next word it lands among the
// positionals, so a command that wants exactly one of those answers with the usage text. Option
// names are not checked here.
Args parse (int argc, char** argv)
{
    Args args;
    for (int i = 2; i < argc; ++i)
    {
        juce::String a (argv[i]);
        if (a == "--tail")
            args.options["--tail"].add ("1");
        else if (a.startsWith ("--") && i + 1 < argc)
            args.options[a].add (argv[++i]);
        else
            args.positional.add (a);
    }
    return args;
}

// Splits at the first "=", so "gain=-3.5" becomes {"gain", -3.5}. Text that does not start with a
// number reads as 0, and so does a setting without "=", which keeps its whole text as the ID.
std::vector<std::pair<juce::String, float>> parameterSettings (const Args& args)
{
    std::vector<std::pair<juce::String, float>> settings;
    if (auto it = args.options.find ("--set"); it != args.options.end())
        for (auto& s : it->second)
            settings.emplace_back (s.upToFirstOccurrenceOf ("=", false, false),
                                   s.fromFirstOccurrenceOf ("=", false, false).getFloatValue());
    return settings;
}

// Standard output passed on through a pipe, so zthost sees the SCAN report that a plug-in prints
// from its own message thread and can keep the instance alive until the report has come.
class ScanReportWatch
{
public:
    ScanReportWatch()
    {
        // Text buffered before the switch goes straight to the real output and never passes the
        // reader.
        std::cout << std::flush;
        std::fflush (stdout);
        int fds[2];
        if (pipe (fds) != 0)
            return;
        // Reached only when the pipe exists. Otherwise saved stays -1, no thread starts and output
        // is left as it was.
        readEnd = fds[0];
        saved = dup (STDOUT_FILENO);
        dup2 (fds[1], STDOUT_FILENO);
        // Descriptor 1 is now the pipe's one write end in this process. The destructor counts on
        // that: replacing descriptor 1 is what ends the reader's loop.
        close (fds[1]);
        reader = std::thread ([this]
        {
            char buffer[4096];
            std::string line;
            ssize_t n;
            // A read may stop in the middle of a line, so the unfinished part stays in line until
            // a later read brings the newline.
            while ((n = read (readEnd, buffer, sizeof (buffer))) > 0)
            {
                // The bytes are passed on before they are searched, so the user sees output as it
                // arrives, even without a newline.
                [[maybe_unused]] auto written = write (saved, buffer, (size_t) n);
                for (ssize_t i = 0; i < n; ++i)
                {
                    if (buffer[i] != '\n')
                        line += buffer[i];
                    else
                    {
                        // rfind with position 0 matches only at the start of the line, so "SCAN["
                        // further along does not count. Once set, the flag stays set.
                        if (line.rfind ("SCAN[", 0) == 0)
                            reported = true;
                        line.clear();
                    }
                }
            }
        });
    }

    ~ScanReportWatch()
    {
        // Nothing was redirected and the thread never started; joining it would throw.
        if (saved < 0)
            return;
        // Flushed while descriptor 1 is still the pipe, so that the last buffered text goes
        // through the reader before its input ends.
        std::cout << std::flush;
        std::fflush (stdout);
        dup2 (saved, STDOUT_FILENO);   // closes the pipe's last write end: the reader sees its end
        // The thread reads from readEnd and writes to saved, so both must stay open until it has
        // finished.
        reader.join();
        close (readEnd);
        close (saved);
    }

    // Polls in steps of 10 ms, so 30000 means up to 3000 sleeps, and returns whether a report was
    // seen. The flush in each step matters because a line printed through this process's stdio can
    // sit in its buffer and not reach the pipe.
    bool waitForReport (int timeoutMs)
    {
        for (int waited = 0; ! reported && waited < timeoutMs; waited += 10)
        {
            std::cout << std::flush;
            std::fflush (stdout);
            juce::Thread::sleep (10);
        }
        return reported;
    }

private:
    // A saved of -1 means that standard output was not redirected.
    int readEnd = -1, saved = -1;
    // Set by the reader thread and polled by the waiting one, hence atomic.
    std::atomic<bool> reported { false };
    std::thread reader;
};

// Resolves a relative path against the working directory and leaves an absolute one as it is;
// juce::File itself expects absolute paths.
juce::File argFile (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// Prints the reason for a failure itself, so callers only test for null and turn it into their
// exit code.
std::unique_ptr<juce::AudioPluginInstance> load (const juce::String& path, double rate, int block)
{
    juce::String error;
    auto plugin = zt::host::loadBundle (argFile (path), rate, block, error);
    if (plugin == nullptr)
        std::cerr << "zthost: " << error << "\n";
    return plugin;
}

int info (const Args& args)
{
    if (args.positional.size() != 1)
        return usage();
    auto plugin = load (args.positional[0], 48000.0, 512);
    if (plugin == nullptr)
        return 1;
    // The latency a host sees is the one after preparing at the rate it renders at.
    zt::host::prepareAndSettle (*plugin, 48000.0, 512);
    plugin->releaseResources();
    std::cout << zt::host::describePlugin (argFile (args.positional[0]), *plugin);
    return 0;
}

// The input is read before the plug-in is loaded, because its sample rate is the default for the
// run. With --rate the samples are not resampled: a 48000 Hz file run at 96000 keeps its sample
// count and lasts half as long.
int render (const Args& args)
{
    if (args.positional.size() != 1 || ! args.has ("--in") || ! args.has ("--out"))
        return usage();
    juce::AudioBuffer<float> input;
    double fileRate = 48000.0;
    if (! zt::host::readWav (argFile (args.get ("--in")), input, fileRate))
    {
        std::cerr << "zthost: cannot read " << args.get ("--in") << "\n";
        return 1;
    }
    zt::host::RenderOptions options;
    options.sampleRate = args.get ("--rate", juce::String (fileRate)).getDoubleValue();
    // A size of 0, a negative one or text that is no number ends up as 1, so the render always
    // advances.
    options.blockSize = juce::jmax (1, args.get ("--block", "512").getIntValue());
    options.program = args.get ("--program", "-1").getIntValue();
    options.parameters = parameterSettings (args);
    options.tailToo = args.has ("--tail");

    // The options hold only a pointer to this buffer, so it has to outlive the render call.
    juce::AudioBuffer<float> sidechain;
    if (args.has ("--sidechain"))
    {
        double scRate = 0.0;
        if (! zt::host::readWav (argFile (args.get ("--sidechain")), sidechain, scRate))
        {
            std::cerr << "zthost: cannot read " << args.get ("--sidechain") << "\n";
            return 1;
        }
        options.sidechain = &sidechain;
    }

    auto plugin = load (args.positional[0], options.sampleRate, options.blockSize);
    if (plugin == nullptr)
        return 1;
    if (options.sidechain != nullptr)
    {
        // Fits the second input bus to the file, mono for one channel and stereo otherwise, before
        // the render prepares the plug-in. A plug-in with a single input bus keeps its layout.
        auto layout = plugin->getBusesLayout();
        if (layout.inputBuses.size() > 1)
        {
            layout.inputBuses.getReference (1) = sidechain.getNumChannels() == 1 ? juce::AudioChannelSet::mono()
                                                                                  : juce::AudioChannelSet::stereo();
            plugin->setBusesLayout (layout);
        }
    }
    // A SCAN started by the command reports when its analysis is done, which can be after the
    // render: with the report switched on, the plug-in is kept until it has come.
    std::unique_ptr<ScanReportWatch> watch;
    // The watch needs both a SCAN command set to 0.5 or more and a non-empty ZT_VERBOSE; without
    // them the render ends with no waiting.
    for (auto& [id, value] : options.parameters)
        if (zt::host::isScanCommand (id) && value >= 0.5f && juce::SystemStats::getEnvironmentVariable ("ZT_VERBOSE", {}).isNotEmpty())
            watch = std::make_unique<ScanReportWatch>();
    const auto output = zt::host::render (*plugin, input, options);
    // The plug-in is still loaded here, so its message thread can finish and print. Running out of
    // time only warns: the output is written all the same.
    if (watch != nullptr && ! watch->waitForReport (30000))
        std::cerr << "zthost: no SCAN report within 30 s of the end of the render\n";
    // Puts the real standard output back and drains the pipe before the summary below is printed.
    watch.reset();
    if (! zt::host::writeWav (argFile (args.get ("--out")), output, options.sampleRate))
    {
        std::cerr << "zthost: cannot write " << args.get ("--out") << "\n";
        return 1;
    }
    std::cout << "rendered " << output.getNumSamples() << " samples, latency " << plugin->getLatencySamples()
              << ", peak " << juce::Decibels::gainToDecibels (output.getMagnitude (0, output.getNumSamples()), -120.0f)
              << " dBFS\n";
    return 0;
}

// Only the first instance gets the settings, so the second can hold them only by way of the state
// blob. The exit code is 0 when no parameter differs and every setting named a parameter.
int stateRoundTrip (const Args& args)
{
    if (args.positional.size() != 1)
        return usage();
    auto first = load (args.positional[0], 48000.0, 512);
    auto second = load (args.positional[0], 48000.0, 512);
    if (first == nullptr || second == nullptr)
        return 1;
    const auto settings = parameterSettings (args);
    int unknown = 0;
    for (auto& [id, value] : settings)
        if (! zt::host::setParameterPlain (*first, id, value))
        {
            // An unknown ID does not stop the comparison, but it makes the command fail at the
            // end.
            ++unknown;
            std::cerr << "zthost: no parameter " << id << "\n";
        }

    juce::MemoryBlock blob;
    first->getStateInformation (blob);
    second->setStateInformation (blob.getData(), (int) blob.getSize());

    // What the new instance holds for each setting, so a setting that never took shows.
    for (auto& setting : settings)
        if (auto* restored = zt::host::findParameter (*second, setting.first))
            std::cout << "restored: " << setting.first << " = " << restored->getCurrentValueAsText() << "\n";

    int differences = 0;
    for (auto* p : first->getParameters())
    {
        // Pairs parameters by ID, not by position. Values are compared in normalised form: 0.5
        // against 0.5000005 passes, 0.5 against 0.501 differs, and a parameter the second instance
        // lacks counts as a difference.
        auto* q = zt::host::findParameter (*second, zt::host::parameterId (*p));
        if (q == nullptr || std::abs (q->getValue() - p->getValue()) > 1.0e-6f)
        {
            ++differences;
            std::cout << "differs: " << zt::host::parameterId (*p) << "\n";
        }
    }
    std::cout << "state: " << blob.getSize() << " bytes, " << differences << " parameters differ\n";
    return differences == 0 && unknown == 0 ? 0 : 1;
}

// A bundle that does not load is counted and skipped, so the others still get their row; the exit
// code is 1 if one or more failed.
int demo (const Args& args)
{
    if (args.positional.isEmpty())
        return usage();
    const auto outDir = argFile (args.get ("--out-dir", "zthost-demo"));
    outDir.createDirectory();

    // Two seconds of a decaying chord with a little noise: something every effect has work to do on.
    const double rate = 48000.0;
    juce::AudioBuffer<float> input (2, (int) (2 * rate));
    // The fixed seed gives the same noise on each run, so outputs of different runs can be
    // compared.
    juce::Random random (1234);
    for (int i = 0; i < input.getNumSamples(); ++i)
    {
        const double t = i / rate;
        // The envelope restarts every half second, which makes four strikes in the two seconds.
        // Each falls from 1 to exp(-0.75), about 0.47.
        const double env = std::exp (-1.5 * std::fmod (t, 0.5));
        // The sines add up to at most 0.25 * 2.1 = 0.525 and the noise adds 0.01, so the input
        // stays well below full scale.
        const double v = 0.25 * env * (std::sin (2 * juce::MathConstants<double>::pi * 220.0 * t)
                                       + 0.6 * std::sin (2 * juce::MathConstants<double>::pi * 277.2 * t)
                                       + 0.5 * std::sin (2 * juce::MathConstants<double>::pi * 329.6 * t))
                         + 0.01 * (random.nextFloat() * 2.0f - 1.0f);
        input.setSample (0, i, (float) v);
        // The right channel is about 0.9 dB quieter, so the two sides are not identical.
        input.setSample (1, i, (float) (v * 0.9));
    }
    zt::host::writeWav (outDir.getChildFile ("input.wav"), input, rate);

    // The column widths 24, 8, 8, 10 and 15 have to match those of the rows printed in the loop.
    std::cout << juce::String ("plug-in").paddedRight (' ', 24) << juce::String ("latency").paddedLeft (' ', 8)
              << juce::String ("params").paddedLeft (' ', 8) << juce::String ("programs").paddedLeft (' ', 10)
              << juce::String ("out peak dBFS").paddedLeft (' ', 15) << "\n";
    int failures = 0;
    for (auto& path : args.positional)
    {
        auto plugin = load (path, rate, 512);
        if (plugin == nullptr)
        {
            ++failures;
            continue;
        }
        zt::host::RenderOptions options;
        options.sampleRate = rate;
        const auto output = zt::host::render (*plugin, input, options);
        const float peak = output.getMagnitude (0, output.getNumSamples());
        // The file takes the name the plug-in reports, not that of its bundle.
        zt::host::writeWav (outDir.getChildFile (plugin->getName() + ".wav"), output, rate);
        std::cout << plugin->getName().paddedRight (' ', 24) << juce::String (plugin->getLatencySamples()).paddedLeft (' ', 8)
                  << juce::String (plugin->getParameters().size()).paddedLeft (' ', 8)
                  << juce::String (plugin->getNumPrograms()).paddedLeft (' ', 10)
                  << juce::String (juce::Decibels::gainToDecibels (peak, -120.0f), 1).paddedLeft (' ', 15) << "\n";
        // An infinite or NaN peak counts as a failure, though the file and the row are already
        // written.
        if (! std::isfinite (peak))
            ++failures;
    }
    std::cout << "outputs in " << outDir.getFullPathName() << "\n";
    return failures == 0 ? 0 : 1;
}
// The options after a plug-in belong to it; the others are the run's.
int bench (int argc, char** argv)
{
    // Walks argv itself because parse() drops the order between plug-ins and options, and here
    // that order decides which plug-in a --set or --label applies to.
    std::vector<zt::host::BenchEntry> entries;
    zt::host::BenchOptions options;
    int cpu = -1;
    bool markdown = false;
    for (int i = 2; i < argc; ++i)
    {
        const juce::String a (argv[i]);
        // An option that needs a value but comes last matches no value branch and ends in the
        // usage text.
        const bool hasValue = i + 1 < argc;
        if (a == "--markdown")
            markdown = true;
        else if ((a == "--set" || a == "--label") && hasValue)
        {
            // No plug-in has been named yet that the option could apply to.
            if (entries.empty())
                return usage();
            // The value stays text, unlike in parameterSettings, so it can also be an item's
            // label. Only the first "=" splits: "a=b=c" gives "a" and "b=c".
            const juce::String v (argv[++i]);
            if (a == "--label")
                entries.back().label = v;
            else if (! v.contains ("="))
                return usage();
            else
                entries.back().settings.emplace_back (v.upToFirstOccurrenceOf ("=", false, false),
                                                      v.fromFirstOccurrenceOf ("=", false, false));
        }
        else if (a == "--block" && hasValue) options.blockSize = juce::jmax (1, juce::String (argv[++i]).getIntValue());
        else if (a == "--rate" && hasValue) options.sampleRate = juce::jmax (8000.0, juce::String (argv[++i]).getDoubleValue());
        else if (a == "--seconds" && hasValue) options.seconds = juce::jmax (0.1, juce::String (argv[++i]).getDoubleValue());
        else if (a == "--rounds" && hasValue) options.rounds = juce::jmax (1, juce::String (argv[++i]).getIntValue());
        else if (a == "--cpu" && hasValue) cpu = juce::String (argv[++i]).getIntValue();
        else if (a.startsWith ("--"))
            return usage();
        else
            entries.push_back ({ a, {}, {} });
    }
    if (entries.empty())
        return usage();

    // One thread renders everything; it stays on one core (the one it started on unless told).
    if (cpu < 0)
        cpu = sched_getcpu();
    bool pinned = false;
    // CPU_SET may only be given a number inside the set. The test also covers sched_getcpu()
    // failing with -1; the run then goes on unpinned.
    if (cpu >= 0 && cpu < CPU_SETSIZE)
    {
        cpu_set_t set;
        CPU_ZERO (&set);
        CPU_SET (cpu, &set);
        // Process ID 0 stands for the calling thread.
        pinned = sched_setaffinity (0, sizeof (set), &set) == 0;
    }

    // The heading and the progress go to standard error, so redirected standard output holds only
    // the table.
    std::cerr << "bench: " << options.seconds << " s at " << options.sampleRate << " Hz in blocks of " << options.blockSize
              << ", " << options.rounds << " rounds, " << (pinned ? "pinned to cpu " + juce::String (cpu) : juce::String ("not pinned"))
              << "\n";
    const auto results = zt::host::runBench (entries, options, std::cerr);
    std::cout << zt::host::benchTable (results, markdown);
    // One failed entry makes the exit code 1, but only after the whole table is printed.
    for (auto& r : results)
        if (r.error.isNotEmpty())
            return 1;
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
        return usage();
    // Makes this thread JUCE's message thread. It has to outlive the plug-in instances, which it
    // does because each command destroys its own before returning.
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::String command (argv[1]);
    const auto args = parse (argc, argv);
    if (command == "info") return info (args);
    if (command == "render") return render (args);
    if (command == "state") return stateRoundTrip (args);
    if (command == "demo") return demo (args);
    if (command == "bench") return bench (argc, argv);
    return usage();
}
