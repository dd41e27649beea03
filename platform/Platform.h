#pragma once

// The few operating-system services the suite needs, behind one small interface.
#include <juce_core/juce_core.h>

namespace zt::platform
{
// The user's Music folder (not created). Never empty or relative: falls back to ~/Music, then to
// the temporary folder.
juce::File getUserMusicFolder();

// An environment variable, empty when it is not set.
juce::String getEnv (const char* name);

// High-resolution milliseconds since an arbitrary start.
double highResMillis() noexcept;

// Hands a folder or an address to the desktop's default handler. The target travels as one
// argument of the handler's process, never through a shell. Returns whether the handler started.
bool openWithDefaultHandler (const juce::String& target);
bool openFolder (const juce::File& folder);
bool openUrl (const juce::String& address);
} // namespace zt::platform
