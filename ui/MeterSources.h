#pragma once

// What the meter widgets poll on their message-thread timers: one of a module's atomics, read
// with a plain load and optionally scaled. The module outlives every panel made from it, so the
// callable keeps a plain pointer.
#include <atomic>
#include <functional>

namespace zt::ui
{
inline std::function<float()> meterSource (const std::atomic<float>& value, float scale = 1.0f)
{
    const auto* source = &value;
    return [source, scale] { return source->load (std::memory_order_relaxed) * scale; };
}
} // namespace zt::ui
