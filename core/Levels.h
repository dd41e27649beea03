#pragma once

#include <cmath>

namespace zt
{
// A peak or amplitude in dBFS as every meter of the suite reads it: -120 at or below 1e-6.
inline float levelDb (float peak) noexcept { return peak > 1.0e-6f ? 20.0f * std::log10 (peak) : -120.0f; }
inline double levelDb (double peak) noexcept { return peak > 1.0e-6 ? 20.0 * std::log10 (peak) : -120.0; }
} // namespace zt
