#pragma once

// Small helpers for tests and benchmarks: the message loop, the environment, a bare X server and a
// minimal processor that holds a parameter state.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>
#include <dlfcn.h>
#include <cstdlib>
#include <string>

namespace juce
{
// JUCE's own dispatch step; the modal dispatch loop is compiled out of this build.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace zt::test
{
// A bare X server without a window manager lacks some of the atoms JUCE sets on a new window; a
// plug-in's JUCE installs no error handler, so Xlib's default one would end the process on that
// error. Call before putting a window on screen.
inline int ignoreXError (void*, void*) { return 0; }
inline void tolerateXErrors()
{
    if (auto* lib = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL))
        if (auto set = (void* (*) (int (*) (void*, void*))) dlsym (lib, "XSetErrorHandler"))
            set (ignoreXError);
}

// The least processor that can own a parameter state, for widgets and declarations under test.
struct ParameterHost : juce::AudioProcessor
{
    explicit ParameterHost (juce::AudioProcessorValueTreeState::ParameterLayout layout)
        : state (*this, nullptr, "ZILTRANE", std::move (layout)) {}

    juce::AudioProcessorValueTreeState state;

    const juce::String getName() const override { return "Host"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

// Runs the message loop for about the given time.
inline void pumpMessages (int ms)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + ms;
    do
    {
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    } while (juce::Time::getMillisecondCounterHiRes() < end);
}

// Runs the message loop until the condition holds; false when it did not within the time-out.
template <typename Condition>
bool pumpUntil (Condition condition, int timeoutMs = 3000)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        pumpMessages (5);
    }
    return true;
}

// Sets (or, with null, unsets) an environment variable for a scope and restores it afterwards.
struct ScopedEnv
{
    ScopedEnv (const char* n, const char* value) : name (n)
    {
        if (const char* old = std::getenv (n))
            previous = old, hadPrevious = true;
        if (value != nullptr)
            setenv (n, value, 1);
        else
            unsetenv (n);
    }
    ~ScopedEnv()
    {
        if (hadPrevious)
            setenv (name, previous.c_str(), 1);
        else
            unsetenv (name);
    }
    ScopedEnv (const ScopedEnv&) = delete;
    ScopedEnv& operator= (const ScopedEnv&) = delete;

    const char* name;
    std::string previous;
    bool hadPrevious = false;
};

// Points HOME (and so the Music folder) at a fresh temporary folder for the life of the object.
struct ScopedHome
{
    ScopedHome()
    {
        if (const char* h = std::getenv ("HOME"))
            previous = h;
        home = juce::File::createTempFile ("zthome");
        home.createDirectory();
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    }
    ~ScopedHome()
    {
        setenv ("HOME", previous.toRawUTF8(), 1);
        home.deleteRecursively();
    }
    juce::String previous;
    juce::File home;
};
} // namespace zt::test
