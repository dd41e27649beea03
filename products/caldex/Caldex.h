#pragma once

#include "core/Product.h"
#include <utility>
#include <vector>

namespace zt
{
// Appends one band of the dynamic EQ ("eq" prefix) to a preset: use 1, type, frequency, gain and Q,
// then each extra as eq_b<band>_<key> in the order given. Returns the preset, so that the bands of
// one preset chain.
FactoryPreset& bandSetup (FactoryPreset& preset, int band, int type, float freqHz, float gainDb, float q,
                          std::initializer_list<std::pair<const char*, float>> extras = {});
} // namespace zt
