#include "tests/host/HostFixture.h"
#include "tests/testproduct/TestSupport.h"
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

using namespace zt;
using namespace zt::hosttest;
using zt::test::pumpUntil;

namespace
{
// Redirects this process's standard output (the plug-in's too: it shares the process) into a
// file that can be read while the capture runs. Stop it before asserting: the test framework
// reports failures on standard output.
struct StdoutCapture
{
    StdoutCapture()
    {
        std::fflush (stdout);
        saved = dup (STDOUT_FILENO);
        const int fd = ::open (file.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2 (fd, STDOUT_FILENO);
        ::close (fd);
    }
    ~StdoutCapture() { stop(); }
    void stop()
    {
        if (saved < 0)
            return;
        std::cout << std::flush;
        std::fflush (stdout);
        dup2 (saved, STDOUT_FILENO);
        ::close (saved);
        saved = -1;
    }
    juce::String text() const
    {
        std::cout << std::flush;
        std::fflush (stdout);
        return file.getFile().loadFileAsString();
    }

    juce::TemporaryFile file;
    int saved = -1;
};

// The plug-in's own state blob, unwrapped from the VST3 host's envelope.
std::unique_ptr<juce::XmlElement> savedState (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock blob;
    plugin.getStateInformation (blob);
    auto envelope = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    if (envelope == nullptr || envelope->getChildByName ("IComponent") == nullptr)
        return {};
    juce::MemoryBlock component;
    if (! component.fromBase64Encoding (envelope->getChildByName ("IComponent")->getAllSubText()))
        return {};
    return juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
}

juce::String paramText (juce::AudioPluginInstance& plugin, const char* id)
{
    auto* p = host::findParameter (plugin, id);
    return p != nullptr ? p->getCurrentValueAsText() : juce::String ("missing");
}

int countReports (const juce::String& output)
{
    int n = 0;
    for (const auto& line : juce::StringArray::fromLines (output))
        n += line.startsWith ("SCAN[ZTTEST] ") ? 1 : 0;
    return n;
}

// A harmonic tone at about -12 dBFS: well above the level SCAN treats as silence.
void fillTone (juce::AudioBuffer<float>& block, juce::int64 start)
{
    for (int i = 0; i < block.getNumSamples(); ++i)
    {
        const double t = (double) (start + i) / 48000.0;
        const float v = (float) (0.2 * std::sin (juce::MathConstants<double>::twoPi * 220.0 * t)
                                 + 0.05 * std::sin (juce::MathConstants<double>::twoPi * 660.0 * t));
        for (int c = 0; c < block.getNumChannels(); ++c)
            block.setSample (c, i, v);
    }
}
} // namespace

TEST (ScanCommand, ListenWaitsAndApplyAppliesWhileRendering)
{
    zt::test::ScopedEnv verbose ("ZT_VERBOSE", "1");
    auto plugin = load (testBundle());
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 512);

    auto* command = host::findParameter (*plugin, "scan_cmd");
    ASSERT_NE (command, nullptr);
    const auto gainBefore = paramText (*plugin, "gain_gain");

    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    juce::int64 position = 0;
    auto renderBlock = [&]
    {
        fillTone (block, position);
        position += block.getNumSamples();
        midi.clear();
        host::processBlock (*plugin, block, 0, block.getNumSamples(), nullptr, midi);
        zt::test::pumpMessages (0);
    };

    struct Case { const char* name; float value; bool applies; };
    const Case cases[] = { { "Listen", 1.0f, false }, { "Apply", 2.0f, true } };
    for (const auto& c : cases)
    {
        StdoutCapture capture;
        ASSERT_TRUE (host::setParameterPlain (*plugin, "scan_cmd", c.value));
        // The command arrives with the next block; the plug-in starts SCAN and puts the switch back.
        const bool started = pumpUntil ([&] { renderBlock(); return command->getValue() == 0.0f; }, 5000);

        // The test product listens for 2 s; keep playing until the report appears.
        const bool reported = started && pumpUntil ([&] { renderBlock(); return countReports (capture.text()) > 0; }, 30000);
        const auto output = capture.text();
        capture.stop();

        ASSERT_TRUE (started) << c.name;
        EXPECT_EQ (command->getCurrentValueAsText(), "Idle");
        ASSERT_TRUE (reported) << c.name << ":\n" << output;
        EXPECT_EQ (countReports (output), 1) << output;
        EXPECT_TRUE (output.contains ("\n    gain_gain = -3\n")) << output;

        // "Listen" leaves the result waiting; "Apply" applies it at completion.
        zt::test::pumpMessages (100);
        EXPECT_EQ (paramText (*plugin, "gain_gain"), c.applies ? juce::String ("-3.0 dB") : gainBefore) << c.name;
    }

    auto saved = savedState (*plugin);
    ASSERT_NE (saved, nullptr);
    EXPECT_TRUE (saved->getStringAttribute ("zt_scan_notes").contains ("Test product finisher ran."))
        << saved->toString();
    auto* gain = saved->getChildByAttribute ("id", "gain_gain");
    ASSERT_NE (gain, nullptr);
    EXPECT_EQ (gain->getDoubleAttribute ("value"), -3.0);
    auto* trim = saved->getChildByAttribute ("id", "trim_gain");
    ASSERT_NE (trim, nullptr);
    EXPECT_EQ (trim->getDoubleAttribute ("value"), -3.0);
}

// Every product, rendered offline as zthost renders: the SCAN command given with the other
// settings starts a SCAN that hears the product's listening time (at most 20 s) and reports it.
// The plug-in's own message thread starts the SCAN while the host prepares, and the host's prepare
// must not stop it.
TEST (ScanCommand, EveryProductAnalysesItsListeningTimeInAnOfflineRender)
{
    zt::test::ScopedEnv verbose ("ZT_VERBOSE", "1");
    juce::AudioBuffer<float> signal (2, (int) (20.5 * 48000.0));
    fillTone (signal, 0);

    const auto bundles = allBundles();
    ASSERT_FALSE (bundles.isEmpty());
    for (const auto& bundle : bundles)
    {
        const auto name = bundle.getFileNameWithoutExtension();
        if (name.startsWith ("ZTTEST"))
            continue;   // the test product listens for 2 s; the test above covers it
        auto plugin = load (bundle);
        ASSERT_NE (plugin, nullptr) << name;

        StdoutCapture capture;
        host::RenderOptions options;
        options.parameters = { { "scan_cmd", 1.0f } };
        host::render (*plugin, signal, options);
        const auto reportOf = [&]
        {
            for (const auto& line : juce::StringArray::fromLines (capture.text()))
                if (line.startsWith ("SCAN["))
                    return line;
            return juce::String();
        };
        // The render outruns the low-priority engine thread. On a loaded machine the analysis can
        // end long after the render, and a product that listens longer than the capture rings hold
        // (12 s) can lose what the render fed beyond them: it then completes at the engine's 90 s
        // limit with what it heard, the rings' 12 s at least.
        pumpUntil ([&] { return reportOf().isNotEmpty(); }, 100000);
        const auto report = reportOf();
        capture.stop();

        ASSERT_TRUE (report.isNotEmpty()) << name << ": no report";
        EXPECT_FALSE (report.contains ("Not enough audio")) << name << ": " << report;
        const auto seconds = report.fromLastOccurrenceOf ("(", false, false).upToFirstOccurrenceOf (" s analysed", false, false);
        EXPECT_GE (seconds.getDoubleValue(), 8.0) << name << ": " << report;
    }
}
