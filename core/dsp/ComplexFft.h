#pragma once

// Complex fast Fourier transform of a power-of-two size, single precision, with the layouts and
// scaling of juce::dsp::FFT: the forward transform unscaled with e^(-i 2 pi k n / N), the inverse
// with e^(+i ...) and scaled by 1 / N.
//
// Stockham autosort in radix-4 passes (one radix-2 pass for odd orders), two complex values per
// SSE2 vector: over the inner index where a pass's stride is at least two, over the twiddle index
// in the first pass. Twiddles are rounded from double precision once, in prepare. The results
// differ from the library's fallback transform in the last bits only (a relative error of a few
// float epsilons times log2 N).
//
// Real-time safe once prepared: no allocation, no lock. One transform at a time per object (it
// ping-pongs through its own two work buffers); input and output may be the same array.
#include <complex>
#include <vector>

namespace zt
{
class ComplexFft
{
public:
    using Complex = std::complex<float>;

    // Sizes 2^order, order 1..16. Allocates.
    void prepare (int order);
    int size() const noexcept { return n; }

    void perform (const Complex* in, Complex* out, bool inverse) noexcept;

    // The library's real forward transform: data holds N real values and room for N complex
    // ones; on return the full spectrum (bins 0..N-1) as interleaved complex values.
    void performRealForward (float* data) noexcept;
    // The library's real inverse transform: data holds bins 0..N/2 (interleaved, 2N floats of
    // room); the upper half is filled from the conjugate mirror, and on return data[0..N) holds
    // the real and data[N..2N) the imaginary parts of the scaled inverse.
    void performRealInverse (float* data) noexcept;

private:
    struct Pass
    {
        int length = 0, stride = 0, radix = 0;
        int twiddleOffset = 0;  // into the tables, length / radix twiddles of each kind
    };

    template <bool inverse>
    void run (const Complex* in, Complex* out) noexcept;

    int n = 0;
    std::vector<Pass> passes;
    // Per twiddle index p: w^p, w^2p, w^3p as four floats each (re, re, -im, im) for the SSE
    // multiply, forward and inverse.
    std::vector<float> forwardTwiddles, inverseTwiddles;
    std::vector<Complex> bufferA, bufferB, bufferC;
};
} // namespace zt
