// Real-time safety of the audio path: after prepareToPlay, processBlock never touches the heap,
// whatever the modules, their switching, bypass, mix, sidechain, MIDI or a listening SCAN.
//
// Every allocation of this test binary passes a counter that only counts on a thread that asked
// for it. Under AddressSanitizer or ThreadSanitizer the sanitizer's allocator hooks do the counting
// (the sanitizer owns malloc and calls it before this binary could); otherwise the C allocator
// entry points are interposed here and forward to the C library's own.
#include "tests/unit/ProcessorTestSupport.h"
#include <cstdlib>

namespace
{
thread_local bool countingHere = false;
std::atomic<long> allocationsSeen { 0 };

inline void noteAllocation() noexcept
{
    if (countingHere)
        allocationsSeen.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, size_t),
                                                          void (*) (const volatile void*));
namespace
{
void onMalloc (const volatile void*, size_t) { noteAllocation(); }
void onFree (const volatile void*) {}
const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onMalloc, onFree);
} // namespace
#elif defined(__GLIBC__)
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void __libc_free (void*);

__attribute__ ((visibility ("default"))) void* malloc (size_t size) noexcept
{
    noteAllocation();
    return __libc_malloc (size);
}
__attribute__ ((visibility ("default"))) void* calloc (size_t count, size_t size) noexcept
{
    noteAllocation();
    return __libc_calloc (count, size);
}
__attribute__ ((visibility ("default"))) void* realloc (void* pointer, size_t size) noexcept
{
    noteAllocation();
    return __libc_realloc (pointer, size);
}
__attribute__ ((visibility ("default"))) void free (void* pointer) noexcept { __libc_free (pointer); }
}
#endif

using namespace zt;
using namespace zt::testing;

namespace
{
// Counts the allocations made on this thread while it lives.
struct AllocationCounter
{
    AllocationCounter()
    {
        allocationsSeen = 0;
        countingHere = true;
    }
    ~AllocationCounter() { countingHere = false; }
    long count() const { return allocationsSeen.load(); }
};

long allocationsIn (ZTProcessor& p, juce::AudioBuffer<float>& block, juce::MidiBuffer& midi)
{
    AllocationCounter counter;
    p.processBlock (block, midi);
    return counter.count();
}

int probeCalls (ZTProcessor& p)
{
    for (auto& slot : p.getChain().slots)
        if (auto* probe = dynamic_cast<test::ProbeModule*> (slot.module.get()))
            return probe->numCalls;
    return 0;
}

void fillNoise (juce::AudioBuffer<float>& block, juce::Random& random)
{
    for (int c = 0; c < block.getNumChannels(); ++c)
        for (int i = 0; i < block.getNumSamples(); ++i)
            block.setSample (c, i, random.nextFloat() - 0.5f);
}
} // namespace

using ProcessorRealtime = ProcessorTest;

TEST_F (ProcessorRealtime, TheCounterSeesAllocations)
{
    AllocationCounter counter;
    auto* vector = new std::vector<int> (100);
    void* raw = std::malloc (16);
    std::free (raw);
    delete vector;
    EXPECT_GE (counter.count(), 2);
}

TEST_F (ProcessorRealtime, ProcessBlockNeverAllocates)
{
    juce::Random random (11);
    juce::MidiBuffer midi;

    // Every combination of the test modules with and without bypass; on the way the mix passes
    // 100, 50 and 0 %, a crossfaded module switches and bypass fades.
    for (int combo = 0; combo < 16; ++combo)
        for (float bypassed : { 0.0f, 1.0f })
        {
            ZTProcessor p;
            p.setParameterValue ("gain_on", (float) (combo & 1));
            p.setParameterValue ("dly_on", (float) ((combo >> 1) & 1));
            p.setParameterValue ("hard_on", (float) ((combo >> 2) & 1));
            p.setParameterValue ("trim_on", (float) ((combo >> 3) & 1));
            p.setParameterValue ("bypass", bypassed);
            p.prepareToPlay (48000.0, 256);

            juce::AudioBuffer<float> block (2, 256);
            for (int b = 0; b < 10; ++b)
            {
                if (b == 2)
                    p.setParameterValue ("mix", 50.0f);
                if (b == 4)
                    p.setParameterValue ("dly_on", (float) (1 - ((combo >> 1) & 1)));
                if (b == 6)
                    p.setParameterValue ("mix", 0.0f);
                if (b == 7)
                    p.setParameterValue ("bypass", 1.0f - bypassed);
                fillNoise (block, random);
                ASSERT_EQ (allocationsIn (p, block, midi), 0) << "combo " << combo << " bypass " << bypassed << " block " << b;
            }
        }
}

TEST_F (ProcessorRealtime, SidechainMidiSplitBlocksAndListeningNeverAllocate)
{
    juce::Random random (12);
    using Set = juce::AudioChannelSet;

    struct Case { const char* what; bool midiProduct; Set main, sidechain; int hostBlock; };
    const Case cases[] = {
        { "stereo sidechain", false, Set::stereo(), Set::stereo(), 256 },
        { "mono sidechain, mono main", false, Set::mono(), Set::mono(), 256 },
        { "split blocks", false, Set::stereo(), Set::disabled(), 1000 },
        { "MIDI, split blocks", true, Set::stereo(), Set::disabled(), 1000 },
    };
    for (const auto& c : cases)
    {
        test::config().options = { ! c.midiProduct, c.midiProduct };
        test::config().withProbe = true;
        ZTProcessor p;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.main);
        if (! c.midiProduct)
            layout.inputBuses.add (c.sidechain);
        layout.outputBuses.add (c.main);
        ASSERT_TRUE (p.setBusesLayout (layout)) << c.what;
        p.prepareToPlay (44100.0, 256);
        p.startScan();

        juce::AudioBuffer<float> block (std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), c.hostBlock);
        juce::MidiBuffer midi;
        midi.ensureSize (256);
        for (int b = 0; b < 6; ++b)
        {
            fillNoise (block, random);
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 60 + b, 0.8f), 10);
            ASSERT_EQ (allocationsIn (p, block, midi), 0) << c.what << " block " << b;
        }
        EXPECT_GT (probeCalls (p), 0);
        p.cancelScan();
    }
}
