/*
 * Answers folder, environment and clock queries through JUCE and starts xdg-open for folders and
 * web addresses. openFolder() and openUrl() only check their argument; both then go through
 * openWithDefaultHandler(), which owns the started processes in a static list.
 */
#include "platform/Platform.h"
#include <algorithm>
#include <memory>
#include <vector>

namespace zt::platform
{
juce::File getUserMusicFolder()
{
    const auto music = juce::File::getSpecialLocation (juce::File::userMusicDirectory);
    if (music.getFullPathName().isNotEmpty() && juce::File::isAbsolutePath (music.getFullPathName()))
        return music;

    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    if (home.getFullPathName().isNotEmpty() && juce::File::isAbsolutePath (home.getFullPathName()))
        return home.getChildFile ("Music");

    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("Music");
}

juce::String getEnv (const char* name)
{
    // A variable that is set but empty looks the same as one that is not set.
    return juce::SystemStats::getEnvironmentVariable (name, {});
}

double highResMillis() noexcept
{
    return juce::Time::getMillisecondCounterHiRes();
}

bool openWithDefaultHandler (const juce::String& target)
{
    if (target.isEmpty())
        return false;

    // The handlers started so far; asking a finished one whether it runs collects its exit status,
    // so no exited child lingers past the next call. Message thread only.
    static std::vector<std::unique_ptr<juce::ChildProcess>> launched;
    launched.erase (std::remove_if (launched.begin(), launched.end(), [] (auto& p) { return ! p->isRunning(); }),
                    launched.end());

    auto process = std::make_unique<juce::ChildProcess>();
    // With stream flags of 0 no output is captured, so a handler cannot stall on a pipe nobody
    // reads. The call does not wait, so true says nothing about whether the target opened.
    if (! process->start (juce::StringArray { "xdg-open", target }, 0))
        return false;
    launched.push_back (std::move (process));
    return true;
}

bool openFolder (const juce::File& folder)
{
    // A plain file or a missing path returns false without starting a process.
    return folder.isDirectory() && openWithDefaultHandler (folder.getFullPathName());
}

bool openUrl (const juce::String& address)
{
    const juce::URL url (address);
    // The scheme is tested on the raw text, ignoring case, so file and mailto targets never reach
    // the handler.
    if (! url.isWellFormed() || ! (address.startsWithIgnoreCase ("https://") || address.startsWithIgnoreCase ("http://")))
        return false;
    return openWithDefaultHandler (address);
}
} // namespace zt::platform
