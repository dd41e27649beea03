#pragma once

// Placeholder until the loudness meter lands.
namespace zt
{
class LufsMeter
{
public:
    void prepare (double, int) {}
    void reset() {}
};
} // namespace zt
