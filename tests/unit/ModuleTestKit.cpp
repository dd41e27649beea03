/*
 * Gives a module under test a stand-alone home and checks the behaviour that modules share. A rig
 * declares the module's parameters into a real parameter state, binds the module to that state,
 * and then feeds it audio block by block in place. Signal makers supply the input, and measures
 * reduce the result to a number or an index. Test files register functions that build contract
 * cases, and the contract check runs one case through a series of scenarios. Within a rig the
 * order is fixed: construct, set parameters, prepare, then render.
 */
#include "tests/unit/ModuleTestKit.h"
#include "tests/unit/AllocationCounter.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <random>

namespace zt::test
{
namespace
{
// The smallest processor that can own a parameter state.
class RigProcessor : public juce::AudioProcessor
{
public:
    const juce::String getName() const override { return "ModuleRig"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    // Stays empty because the rig calls the module's process directly; audio does not pass through
    // this processor.
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    bool hasEditor() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

// Declares or binds the module's parameters as the chain does: the enable switch first.
void declare (Module& module, ParamDeclarer& declarer)
{
    declarer.prefix = module.id;
    declarer.groupName = module.name;
    declarer.toggle (module.on, "on", module.name + " On", module.defaultOn);
    module.addParameters (declarer);
}

// A negative length means "from start to the end": with 48000 samples, start 24000 and length -1
// it gives 24000. A start past the end gives a negative result, which the callers treat as nothing
// to measure. An explicit length is passed on unclamped, so start + length must stay within the
// buffer.
int lengthOf (const juce::AudioBuffer<float>& b, int start, int length)
{
    return length < 0 ? b.getNumSamples() - start : length;
}
} // namespace

//==============================================================================
struct ModuleRig::Host
{
    // Declared before the state, which refers to it, so that it is destroyed after the state.
    RigProcessor processor;
    std::unique_ptr<juce::AudioProcessorValueTreeState> state;
    juce::StringArray ids;
};

// Runs the same declare function twice: first to collect the parameters into a layout, then, once
// the state exists, to bind the module's handles to it. Sharing one function keeps the IDs of both
// passes the same.
ModuleRig::ModuleRig (Module& moduleToTest) : module (moduleToTest), host (std::make_unique<Host>())
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    ParamDeclarer declarer;
    declarer.mode = ParamDeclarer::declareMode;
    declarer.layout = &layout;
    declare (module, declarer);
    // Has to come before the layout is moved into the state below; whatever is added later would
    // not reach it.
    declarer.addGroupToLayout();
    module.paramIds = declarer.ids;
    host->ids = declarer.ids;

    host->state = std::make_unique<juce::AudioProcessorValueTreeState> (host->processor, nullptr, "ZILTRANE",
                                                                         std::move (layout));
    ParamDeclarer binder;
    binder.mode = ParamDeclarer::bindMode;
    binder.state = host->state.get();
    declare (module, binder);
    // Turns the module on whatever its defaultOn says, so a test that wants it off must set that
    // itself.
    set ("on", 1.0f);
}

ModuleRig::~ModuleRig() = default;

juce::AudioProcessorValueTreeState& ModuleRig::state() { return *host->state; }

// An ID that was declared is taken as it stands; anything else goes through the module's paramId.
// A misspelt name therefore passes here and only fails at the lookup in parameter().
juce::String ModuleRig::fullId (const juce::String& id) const
{
    return host->ids.contains (id) ? id : module.paramId (id);
}

// Throws on an unknown ID, so a typo in a test shows up as an error naming the ID instead of a
// null pointer.
juce::RangedAudioParameter& ModuleRig::parameter (const juce::String& id) const
{
    auto* p = host->state->getParameter (fullId (id));
    if (p == nullptr)
        throw std::invalid_argument ("no parameter " + id.toStdString());
    return *p;
}

void ModuleRig::set (const juce::String& id, float plainValue)
{
    auto& p = parameter (id);
    p.setValueNotifyingHost (p.convertTo0to1 (plainValue));
}

// Applied in order, so the last entry wins when an ID occurs twice. An unknown ID throws and
// leaves the entries before it applied.
void ModuleRig::set (const std::vector<std::pair<juce::String, float>>& values)
{
    for (const auto& [id, value] : values)
        set (id, value);
}

// Converts back from the stored 0 to 1 value, so after set it returns the clamped and snapped
// value, which may differ from the number passed in.
float ModuleRig::get (const juce::String& id) const
{
    auto& p = parameter (id);
    return p.convertFrom0to1 (p.getValue());
}

juce::StringArray ModuleRig::parameterIds() const { return host->ids; }

void ModuleRig::prepare (double sampleRate, int maxBlockSize, int numChannels)
{
    context.sampleRate = sampleRate;
    module.prepare (sampleRate, maxBlockSize, numChannels);
    module.reset();
}

// With 600 samples and a blockSize of 256 the module sees 256, 256 and 88 samples. An empty buffer
// leads to no process call at all. blockSize must be above zero or the loop would not end, and
// should not exceed the size given to prepare.
void ModuleRig::render (juce::AudioBuffer<float>& buffer, int blockSize)
{
    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        const int n = std::min (blockSize, buffer.getNumSamples() - start);
        // This buffer only refers to the caller's samples from start onwards, so the module writes
        // its output straight into them.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
        module.process (block, context);
    }
}

//==============================================================================
juce::AudioBuffer<float> noise (int numChannels, int numSamples, unsigned seed, float peakLevel)
{
    // One generator fills channel 0 completely, then channel 1, so the channels carry different
    // noise. Changing numSamples also changes what the later channels receive.
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> uniform (-peakLevel, peakLevel);
    juce::AudioBuffer<float> b (numChannels, numSamples);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            b.setSample (c, i, uniform (generator));
    return b;
}

juce::AudioBuffer<float> sine (int numChannels, int numSamples, double frequency, double sampleRate, float amplitude)
{
    juce::AudioBuffer<float> b (numChannels, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        // The phase comes from the sample index in double precision, so no rounding error builds
        // up over long buffers. All channels get the same value.
        const auto v = (float) (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / sampleRate));
        for (int c = 0; c < numChannels; ++c)
            b.setSample (c, i, v);
    }
    return b;
}

juce::AudioBuffer<float> impulse (int numChannels, int numSamples, int at, float height)
{
    juce::AudioBuffer<float> b (numChannels, numSamples);
    // A new AudioBuffer of a given size holds uninitialised samples, so it has to be cleared
    // before the single sample is set.
    b.clear();
    for (int c = 0; c < numChannels; ++c)
        b.setSample (c, at, height);
    return b;
}

juce::AudioBuffer<float> constant (int numChannels, int numSamples, float value)
{
    juce::AudioBuffer<float> b (numChannels, numSamples);
    for (int c = 0; c < numChannels; ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), value, numSamples);
    return b;
}

// Repeats the render loop because the meter has to be read after each block, the short last one
// included. The result starts at zero, so it is never negative, and a NaN reading leaves it
// unchanged.
float renderMaxMeter (ModuleRig& rig, juce::AudioBuffer<float>& buffer, int blockSize)
{
    float most = 0.0f;
    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        const int len = std::min (blockSize, buffer.getNumSamples() - start);
        juce::AudioBuffer<float> part (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, len);
        rig.module.process (part, rig.context);
        most = std::max (most, rig.module.meter.load());
    }
    return most;
}

float peak (const juce::AudioBuffer<float>& b, int channel, int start, int length)
{
    const int n = lengthOf (b, start, length);
    return n > 0 ? b.getMagnitude (channel, start, n) : 0.0f;
}

double rms (const juce::AudioBuffer<float>& b, int channel, int start, int length)
{
    const int n = lengthOf (b, start, length);
    if (n <= 0)
        return 0.0;
    double sum = 0.0;
    for (int i = start; i < start + n; ++i)
        sum += (double) b.getSample (channel, i) * b.getSample (channel, i);
    return std::sqrt (sum / n);
}

double rmsDb (const juce::AudioBuffer<float>& b, int channel, int start, int length)
{
    // The floor of 1e-12 turns silence into -240 dB instead of minus infinity. A NaN level passes
    // through std::max here, so a comparison against the result fails.
    return 20.0 * std::log10 (std::max (rms (b, channel, start, length), 1.0e-12));
}

// Leaving out the first half skips the module's start-up. A sine of amplitude 0.5 that comes out
// at 0.25 gives about -6.02 dB. Both buffers should have the same length, since the midpoint is
// taken from the input.
double settledGainDb (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, int channel)
{
    const int half = input.getNumSamples() / 2;
    return rmsDb (output, channel, half) - rmsDb (input, channel, half);
}

int firstNonFinite (const juce::AudioBuffer<float>& b)
{
    int first = -1;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (c, i)))
            {
                // Each channel stops at its own first bad sample and the smallest index wins:
                // sample 40 in channel 0 and 12 in channel 1 give 12.
                if (first < 0 || i < first)
                    first = i;
                break;
            }
    return first;
}

int peakIndex (const juce::AudioBuffer<float>& b, int channel)
{
    const auto* data = b.getReadPointer (channel);
    const auto* end = data + b.getNumSamples();
    // Compares magnitudes, so a negative peak counts too. Ties give the earliest index; a silent
    // or empty channel gives 0.
    return (int) (std::max_element (data, end, [] (float x, float y) { return std::abs (x) < std::abs (y); }) - data);
}

//==============================================================================
namespace
{
// Declared after the rig, the module is destroyed first: its handles point into the rig's
// parameter state, and a module may still read them while it is destroyed (a thread being stopped).
struct Instance
{
    std::unique_ptr<ModuleRig> rig;
    std::unique_ptr<Module> module;
};

// The extra settings come after the case's own and override them where the IDs match. Both are in
// place before prepare, so the module starts with them. The rig's reference stays valid when the
// instance is returned, because the module lives on the heap and only its pointer moves.
Instance makeInstance (const ContractCase& c, const ContractCase::Settings& extra = {})
{
    Instance x;
    x.module = c.make();
    x.rig = std::make_unique<ModuleRig> (*x.module);
    x.rig->set (c.settings);
    x.rig->set (extra);
    x.rig->prepare (c.sampleRate, c.blockSize, c.channels);
    return x;
}

// Noise in bursts that start sharply and die away, over a quiet bed: onsets for every envelope,
// detector and level follower to react to.
juce::AudioBuffer<float> bursts (int numChannels, int numSamples, double sampleRate)
{
    auto b = noise (numChannels, numSamples, 11, 0.5f);
    // At 48000 Hz a burst starts every 11040 samples. Within it the envelope falls from 1.02 to
    // about 0.04, then jumps back up at the next onset.
    const int period = (int) (0.23 * sampleRate);
    for (int i = 0; i < numSamples; ++i)
    {
        const double t = (double) (i % period) / sampleRate;
        const float envelope = (float) (0.02 + std::exp (-t / 0.06));
        for (int ch = 0; ch < numChannels; ++ch)
            b.setSample (ch, i, b.getSample (ch, i) * envelope);
    }
    return b;
}

// The energy of the difference over the energy of the reference, in dB (-400 when equal).
double relativeErrorDb (const juce::AudioBuffer<float>& reference, const juce::AudioBuffer<float>& other)
{
    double error = 0.0, energy = 0.0;
    for (int ch = 0; ch < reference.getNumChannels(); ++ch)
        for (int i = 0; i < reference.getNumSamples(); ++i)
        {
            const double r = reference.getSample (ch, i), d = other.getSample (ch, i) - r;
            energy += r * r;
            error += d * d;
        }
    // Equal buffers would take the logarithm of zero, hence the fixed -400. The floor under the
    // energy avoids a division by zero for a silent reference. A difference of 1/10000 of the
    // reference's amplitude gives -80 dB.
    return error == 0.0 ? -400.0 : 10.0 * std::log10 (error / std::max (energy, 1.0e-30));
}

float largestStep (const juce::AudioBuffer<float>& b, int from)
{
    float largest = 0.0f;
    // Starts at 1 at the earliest because each sample is compared with the one before it.
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = std::max (1, from); i < b.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (b.getSample (ch, i) - b.getSample (ch, i - 1)));
    return largest;
}
} // namespace

namespace
{
// A static inside a function is built on first use, so rows can register from static initialisers
// in other files whatever order those run in.
std::vector<ContractRows>& contractRegistry()
{
    static std::vector<ContractRows> registry;
    return registry;
}
} // namespace

// Stores the function, not its rows; the cases are built only when somebody calls it. The return
// value exists so that a namespace-scope constant can be initialised with the call, which is how
// ZT_CONTRACT_ROWS registers before the tests run.
bool registerContractRows (ContractRows rows)
{
    contractRegistry().push_back (rows);
    return true;
}

const std::vector<ContractRows>& registeredContractRows() { return contractRegistry(); }

// Each check builds its own instance, so no state carries over from one to the next. A failed
// EXPECT lets the remaining checks run, while the ASSERT in the NaN check leaves the whole
// function.
void checkModuleContract (const ContractCase& c)
{
    SCOPED_TRACE ("contract case: " + c.name);
    const int block = c.blockSize;
    const int rate = (int) c.sampleRate;

    // Latency: constant, within its maximum, and where an impulse's peak comes out.
    {
        auto x = makeInstance (c);
        const int latency = x.module->getLatencySamples();
        EXPECT_GE (latency, 0);
        EXPECT_LE (latency, x.module->getMaxLatencySamples());
        if (c.latencyIsImpulseDelay)
        {
            // The impulse sits at sample 0, so the index of the output's peak is the delay itself.
            // With blocks of 256 the buffer leaves 3072 samples beyond the latency.
            auto buffer = impulse (c.channels, latency + 8 * block + 1024);
            x.rig->render (buffer, block);
            for (int ch = 0; ch < c.channels; ++ch)
                EXPECT_EQ (peakIndex (buffer, ch), latency) << "channel " << ch;
        }
        EXPECT_EQ (x.module->getLatencySamples(), latency) << "latency changed while running";
    }

    // An empty block is harmless.
    {
        auto x = makeInstance (c);
        juce::AudioBuffer<float> empty (c.channels, 0);
        // Called directly, since render would skip an empty buffer without calling process.
        x.module->process (empty, x.rig->context);
        EXPECT_TRUE (std::isfinite (x.module->meter.load()));
    }

    // Reset, then silence in gives silence out.
    {
        auto x = makeInstance (c);
        auto loud = noise (c.channels, rate / 2, 1, 0.5f);
        x.rig->render (loud, block);
        x.module->reset();
        juce::AudioBuffer<float> quiet (c.channels, rate / 2);
        quiet.clear();
        x.rig->render (quiet, block);
        for (int ch = 0; ch < c.channels; ++ch)
            EXPECT_LE (peak (quiet, ch), c.silenceFloor) << "channel " << ch << " after reset";
    }

    // A burst of NaN and infinity is forgotten: from the second block after it, counting the
    // latency (a pure delay hands the burst on once), every block is finite and the module sounds.
    {
        auto x = makeInstance (c);
        auto before = noise (c.channels, 8 * block, 2, 0.25f);
        x.rig->render (before, block);

        auto bad = noise (c.channels, block, 3, 0.25f);
        // Puts NaN into samples 5 to 20 of the first channel, or fewer when the block is shorter.
        // The infinity goes into the middle of the last channel, so a stereo module meets a
        // different bad value on each side.
        for (int i = 5; i < std::min (block, 21); ++i)
            bad.setSample (0, i, std::numeric_limits<float>::quiet_NaN());
        bad.setSample (c.channels - 1, block / 2, std::numeric_limits<float>::infinity());
        x.rig->render (bad, block);

        // Rounds the latency up to whole blocks: 300 samples in blocks of 256 count as 2. That
        // gives 12 blocks, of which 4 to 12 must be finite and the last four, 9 to 12, must also
        // be audible.
        const int latencyBlocks = (x.module->getLatencySamples() + block - 1) / block;
        const int afterBlocks = 2 + latencyBlocks + 8;
        for (int b = 0; b < afterBlocks; ++b)
        {
            auto next = noise (c.channels, block, 4 + (unsigned) b, 0.25f);
            x.rig->render (next, block);
            if (b + 1 >= 2 + latencyBlocks)
                ASSERT_EQ (firstNonFinite (next), -1) << "block " << b + 1 << " after the NaN block";
            if (c.soundsAfterRecovery && b >= afterBlocks - 4)
                EXPECT_GT (rmsDb (next, 0), -80.0) << "silent in block " << b + 1 << " after the NaN block";
        }
    }

    // Extreme settings on loud noise stay finite, alone and switched one after another.
    {
        // Keeps one module running through all the extremes, while x below is new for each. Its
        // settings pile up: a value stays until a later extreme sets the same ID.
        auto chained = makeInstance (c);
        for (size_t e = 0; e < c.extremes.size(); ++e)
        {
            auto x = makeInstance (c, c.extremes[e]);
            auto loud = noise (c.channels, rate, 5 + (unsigned) e, 1.0f);
            x.rig->render (loud, block);
            EXPECT_EQ (firstNonFinite (loud), -1) << "extreme setting " << e;

            chained.rig->set (c.extremes[e]);
            auto more = noise (c.channels, rate / 4, 50 + (unsigned) e, 1.0f);
            chained.rig->render (more, block);
            EXPECT_EQ (firstNonFinite (more), -1) << "switching to extreme setting " << e;
        }
    }

    // process allocates nothing, also while settings change between blocks; nor does reset, which
    // the processor calls on the audio thread when a hard-switched module turns back on.
    {
        auto x = makeInstance (c);
        juce::AudioBuffer<float> buffer (c.channels, block);
        long allocations = 0;
        for (int b = 0; b < 16; ++b)
        {
            // Changes settings before blocks 2, 6, 10 and 14, taking the extremes in turn; with
            // three of them the order is 0, 1, 2, 0.
            if (! c.extremes.empty() && b % 4 == 2)
                x.rig->set (c.extremes[(size_t) (b / 4) % c.extremes.size()]);
            auto input = noise (c.channels, block, 100 + (unsigned) b, 0.5f);
            for (int ch = 0; ch < c.channels; ++ch)
                buffer.copyFrom (ch, 0, input, ch, 0, block);
            // Created only after the settings change and the new noise, whose own allocations must
            // not be counted against process.
            AllocationCounter counter;
            x.module->process (buffer, x.rig->context);
            allocations += counter.count();
        }
        EXPECT_EQ (allocations, 0) << "allocations in process";

        AllocationCounter counter;
        x.module->reset();
        EXPECT_EQ (counter.count(), 0) << "allocations in reset";
    }

    // The output does not depend on how the host splits its blocks: blocks of 1, 17, 5 and the
    // prepared size in turn give what whole blocks give.
    if (c.blockSplitInvariant)
    {
        const auto input = bursts (c.channels, rate, c.sampleRate);
        auto whole = input;
        // The temporary instance lives until the end of this statement, long enough for the
        // render.
        makeInstance (c).rig->render (whole, block);

        auto split = input;
        auto x = makeInstance (c);
        // With blocks of 256 one round covers 282 samples, so the block starts drift away from
        // multiples of 256. The minimum below keeps each part within the prepared size and the
        // samples left.
        const int sizes[] = { 1, 17, 5, block, 3 };
        for (int start = 0, k = 0; start < split.getNumSamples(); ++k)
        {
            const int n = std::min ({ sizes[k % 5], block, split.getNumSamples() - start });
            juce::AudioBuffer<float> part (split.getArrayOfWritePointers(), c.channels, start, n);
            x.module->process (part, x.rig->context);
            start += n;
        }
        EXPECT_LE (relativeErrorDb (whole, split), -80.0) << "blocks split differently";
    }

    // Settings jumps do not click.
    for (size_t j = 0; j < c.jumps.size(); ++j)
    {
        auto x = makeInstance (c, c.jumps[j].first);
        auto buffer = sine (c.channels, rate, 100.0, c.sampleRate, 0.5f);
        // Rounds down to whole blocks so the switch falls on a block boundary: at 48000 Hz with
        // blocks of 256 it comes at sample 23808. The two buffers below view the same memory, so
        // the sine runs on unbroken across the switch.
        const int half = (rate / 2 / block) * block;
        juce::AudioBuffer<float> first (buffer.getArrayOfWritePointers(), c.channels, 0, half);
        juce::AudioBuffer<float> second (buffer.getArrayOfWritePointers(), c.channels, half, rate - half);
        x.rig->render (first, block);
        x.rig->set (c.jumps[j].second);
        x.rig->render (second, block);
        // Starts a tenth of a second before the switch, which leaves out the module's start-up but
        // includes the seam. At 48000 Hz the sine itself moves by at most about 0.0065 per sample,
        // far below the default maxStep of 0.1.
        EXPECT_LE (largestStep (buffer, half - rate / 10), c.maxStep) << "jump " << j;
    }
}
} // namespace zt::test
