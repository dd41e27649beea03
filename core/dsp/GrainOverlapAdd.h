#pragma once

// Overlap-add of one raised-cosine grain, for pitch-synchronous shifting: one or two channels
// read from power-of-two input rings with four-point cubic interpolation, added into
// power-of-two accumulator rings, with the window added into a window-sum ring.
//
// The window's cosine runs as four interleaved rotations in double (each lane steps four samples
// at a time), so no sample waits for the one before it. With AVX2 (VectorKernels.h decides, once
// at load) four samples of a channel go side by side, one per lane, with the operations of the
// plain loop in the same order and no fused multiply-add: both paths give the same bits.
//
// Real-time safe: no allocation, no state.
namespace zt
{
struct GrainRings
{
    const float* input[2] {};  // input[1] unused for one channel
    int inputMask = 0;         // ring size - 1
    float* output[2] {};       // output[1] unused for one channel
    float* windowSum = nullptr;
    int outputMask = 0;
    int numChannels = 2;
};

// For t = ceil(centre - halfLength) .. floor(centre + halfLength), with the phase step
// s = pi / max(halfLength, 1) rounded to float, the window w(t) = 0.5 + 0.5 cos ((t - centre) s)
// and the read position p = (t - centre) stretch + readStart:
//   output[ch][t] += cubic (input[ch], p) (w(t) gain); windowSum[t] += w(t).
// The cubic reads input[ch][floor(p) - 1 .. floor(p) + 2] (Catmull-Rom; a fraction below 1e-6
// reads floor(p) alone). Ring positions are taken modulo the ring sizes; stretch > 0.
void overlapAddGrain (const GrainRings& rings, double centre, double halfLength, double readStart, double stretch,
                      float gain) noexcept;
} // namespace zt
