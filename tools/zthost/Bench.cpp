#include "tools/zthost/Bench.h"
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <ostream>

namespace zt::host
{
namespace
{
    double median (std::vector<double> values)
    {
        if (values.empty())
            return 0.0;
        std::sort (values.begin(), values.end());
        const auto mid = values.size() / 2;
        return values.size() % 2 != 0 ? values[mid] : 0.5 * (values[mid - 1] + values[mid]);
    }

    // A string with a scheme ("urn:", "http:") that names no file is taken for an LV2 URI.
    bool isLv2Uri (const juce::String& text)
    {
        const auto scheme = text.upToFirstOccurrenceOf (":", false, false);
        return text.contains (":") && scheme.isNotEmpty() && scheme.containsOnly ("abcdefghijklmnopqrstuvwxyz+-.")
               && ! juce::File::getCurrentWorkingDirectory().getChildFile (text).exists();
    }

    // CPU time of the whole process: time lost to other work on a busy machine is not counted, and
    // work that a plug-in hands to a helper thread of its own still is.
    double processCpuNs()
    {
        timespec t {};
        clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
        return (double) t.tv_sec * 1.0e9 + (double) t.tv_nsec;
    }

    struct Runner
    {
        BenchEntry entry;
        std::unique_ptr<juce::AudioPluginInstance> plugin;
        juce::AudioBuffer<float> work;      // every channel the plug-in processes, the signal's length
        juce::MidiBuffer midi;
        std::vector<double> nsPerSample;
        std::vector<double> fastestBlockNs; // per block of the signal: its wall-clock time in its fastest round

        // Renders the first `length` samples of the signal and returns the CPU time of all blocks in ns.
        // When `timeBlocks` is set, each block's wall-clock time lowers that block's entry in
        // fastestBlockNs: a block slowed in one round by the machine is not slow in all, while work a
        // plug-in does in particular blocks costs there in every round. The first block is not timed:
        // it follows the other plug-ins' rounds and finds the caches cold.
        double render (const juce::AudioBuffer<float>& signal, int blockSize, int length, bool timeBlocks)
        {
            using Clock = std::chrono::steady_clock;
            work.clear();
            const int inputs = juce::jmin (plugin->getMainBusNumInputChannels(), work.getNumChannels());
            for (int c = 0; c < inputs; ++c)
                work.copyFrom (c, 0, signal, juce::jmin (c, signal.getNumChannels() - 1), 0, length);

            const double cpuStart = processCpuNs();
            for (int pos = 0, index = 0; pos < length; pos += blockSize, ++index)
            {
                juce::AudioBuffer<float> block (work.getArrayOfWritePointers(), work.getNumChannels(), pos,
                                                juce::jmin (blockSize, length - pos));
                midi.clear();
                const auto start = Clock::now();
                plugin->processBlock (block, midi);
                if (timeBlocks && index > 0)
                {
                    auto& fastest = fastestBlockNs[(size_t) index - 1];
                    fastest = std::min (fastest, (double) std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now() - start).count());
                }
            }
            return processCpuNs() - cpuStart;
        }
    };
} // namespace

juce::AudioBuffer<float> benchSignal (double sampleRate, double seconds)
{
    const int length = juce::jmax (1, (int) std::lround (sampleRate * seconds));
    juce::AudioBuffer<float> signal (2, length);
    juce::Random random (0x5eed);

    // Pink noise: white noise through Paul Kellett's sum of one-pole filters, then set to -18 dBFS RMS.
    for (int c = 0; c < 2; ++c)
    {
        double b[7] {};
        double sumSquares = 0.0;
        auto* x = signal.getWritePointer (c);
        for (int i = 0; i < length; ++i)
        {
            const double white = random.nextDouble() * 2.0 - 1.0;
            b[0] = 0.99886 * b[0] + white * 0.0555179;
            b[1] = 0.99332 * b[1] + white * 0.0750759;
            b[2] = 0.96900 * b[2] + white * 0.1538520;
            b[3] = 0.86650 * b[3] + white * 0.3104856;
            b[4] = 0.55000 * b[4] + white * 0.5329522;
            b[5] = -0.7616 * b[5] - white * 0.0168980;
            const double pink = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + white * 0.5362;
            b[6] = white * 0.115926;
            x[i] = (float) pink;
            sumSquares += pink * pink;
        }
        const double rms = std::sqrt (sumSquares / length);
        signal.applyGain (c, 0, length, (float) (std::pow (10.0, -18.0 / 20.0) / std::max (rms, 1.0e-12)));
    }

    // The hit: a sine falling from 150 to 50 Hz under a 40 ms decay, and a 3 ms click of noise.
    const int period = juce::jmax (1, (int) std::lround (sampleRate * 0.25));
    const int hitLength = juce::jmin (period, (int) std::lround (sampleRate * 0.2));
    std::vector<float> hit ((size_t) hitLength);
    double phase = 0.0;
    for (int i = 0; i < hitLength; ++i)
    {
        const double t = i / sampleRate;
        const double frequency = 50.0 + 100.0 * std::exp (-t / 0.03);
        phase += 2.0 * juce::MathConstants<double>::pi * frequency / sampleRate;
        hit[(size_t) i] = (float) (0.55 * std::exp (-t / 0.04) * std::sin (phase)
                                   + 0.15 * std::exp (-t / 0.003) * (random.nextDouble() * 2.0 - 1.0));
    }
    for (int start = 0; start < length; start += period)
        for (int c = 0; c < 2; ++c)
            signal.addFrom (c, start, hit.data(), juce::jmin (hitLength, length - start));
    return signal;
}

std::vector<BenchResult> runBench (const std::vector<BenchEntry>& entries, const BenchOptions& options, std::ostream& log)
{
    const auto signal = benchSignal (options.sampleRate, options.seconds);
    const int blockSize = juce::jmax (1, options.blockSize);

    // The formats outlive the instances: an LV2 instance keeps using the format's world.
    juce::VST3PluginFormat vst3;
    juce::LV2PluginFormat lv2;
    std::vector<Runner> runners (entries.size());
    std::vector<BenchResult> results (entries.size());

    for (size_t e = 0; e < entries.size(); ++e)
    {
        auto& runner = runners[e];
        auto& result = results[e];
        runner.entry = entries[e];
        result.label = entries[e].label;

        const bool isLv2 = isLv2Uri (entries[e].plugin);
        juce::AudioPluginFormat& format = isLv2 ? static_cast<juce::AudioPluginFormat&> (lv2) : vst3;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, isLv2 ? entries[e].plugin
                                                 : juce::File::getCurrentWorkingDirectory().getChildFile (entries[e].plugin).getFullPathName());
        if (found.isEmpty())
        {
            result.error = "no " + format.getName() + " plug-in at " + entries[e].plugin;
            continue;
        }
        runner.plugin = format.createInstanceFromDescription (*found.getFirst(), options.sampleRate, blockSize, result.error);
        if (runner.plugin == nullptr)
            continue;
        if (result.label.isEmpty())
            result.label = runner.plugin->getName();

        for (auto& [id, value] : entries[e].settings)
            if (! setParameterText (*runner.plugin, id, value))
                log << result.label << ": no parameter " << id << "\n";

        prepareAndSettle (*runner.plugin, options.sampleRate, blockSize);
        result.latency = runner.plugin->getLatencySamples();
        runner.work.setSize (juce::jmax (2, runner.plugin->getTotalNumInputChannels(), runner.plugin->getTotalNumOutputChannels()),
                             signal.getNumSamples());
        runner.render (signal, blockSize, juce::jmin (signal.getNumSamples(), (int) (options.warmUpSeconds * options.sampleRate)), false);
        runner.fastestBlockNs.assign ((size_t) ((signal.getNumSamples() - 1) / blockSize),
                                      std::numeric_limits<double>::max());
    }

    // Rounds interleave the plug-ins, so drift in the machine's load touches each of them alike.
    for (int round = 0; round < options.rounds; ++round)
    {
        for (auto& runner : runners)
        {
            if (runner.plugin == nullptr)
                continue;
            runner.nsPerSample.push_back (runner.render (signal, blockSize, signal.getNumSamples(), true) / signal.getNumSamples());
        }
        log << "round " << round + 1 << " of " << options.rounds << " done\n";
    }

    for (size_t e = 0; e < runners.size(); ++e)
    {
        if (runners[e].plugin == nullptr)
            continue;
        results[e].nsPerSample = median (runners[e].nsPerSample);
        results[e].corePercent = results[e].nsPerSample * options.sampleRate * 1.0e-7;
        const auto& blocks = runners[e].fastestBlockNs;
        if (! blocks.empty())
            results[e].worstBlockUs = *std::max_element (blocks.begin(), blocks.end()) * 1.0e-3;
        results[e].medianBlockUs = median (blocks) * 1.0e-3;
        runners[e].plugin->releaseResources();
    }
    return results;
}

juce::String benchTable (const std::vector<BenchResult>& results, bool markdown)
{
    const juce::StringArray header { "plug-in", "ns/sample", "% core", "worst block us", "worst / median", "ratio to first", "latency" };
    std::vector<juce::StringArray> rows;
    const double first = results.empty() ? 0.0 : results.front().nsPerSample;
    for (auto& r : results)
    {
        if (r.error.isNotEmpty())
            rows.push_back ({ r.label.isNotEmpty() ? r.label : juce::String ("?"), "-", "-", "-", "-", "-", r.error });
        else
            rows.push_back ({ r.label, juce::String (r.nsPerSample, 2), juce::String (r.corePercent, 3),
                              juce::String (r.worstBlockUs, 1),
                              r.medianBlockUs > 0.0 ? juce::String (r.worstBlockUs / r.medianBlockUs, 2) : juce::String ("-"),
                              first > 0.0 ? juce::String (r.nsPerSample / first, 2) : juce::String ("-"),
                              juce::String (r.latency) });
    }

    juce::String out;
    if (markdown)
    {
        out << "| " << header.joinIntoString (" | ") << " |\n|" << juce::String::repeatedString ("---|", header.size())
            << "\n";
        for (auto& row : rows)
            out << "| " << row.joinIntoString (" | ") << " |\n";
        return out;
    }

    std::vector<int> widths ((size_t) header.size());
    for (int i = 0; i < header.size(); ++i)
    {
        widths[(size_t) i] = header[i].length();
        for (auto& row : rows)
            widths[(size_t) i] = juce::jmax (widths[(size_t) i], row[i].length());
    }
    const auto line = [&] (const juce::StringArray& cells)
    {
        for (int i = 0; i < cells.size(); ++i)
            out << (i == 0 ? cells[i].paddedRight (' ', widths[0]) : "  " + cells[i].paddedLeft (' ', widths[(size_t) i]));
        out << "\n";
    };
    line (header);
    for (auto& row : rows)
        line (row);
    return out;
}
} // namespace zt::host
