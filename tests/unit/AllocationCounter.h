#pragma once

// Counts the heap allocations made on the calling thread while an AllocationCounter lives there.
//
// Every allocation of the unit-test binary passes one counter that counts only on a thread that
// asked for it. Under AddressSanitizer or ThreadSanitizer the sanitizer's allocator hooks do the
// counting; otherwise the C allocator entry points are interposed (AllocationCounter.cpp) and
// forward to the C library's own.
namespace zt::test
{
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();
    long count() const;

    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;
};
} // namespace zt::test
