/*
 * Routes allocations through noteAllocation, which adds to one process-wide total only while the
 * calling thread's flag is set. The AllocationCounter constructor zeroes that total and raises the
 * flag, its destructor lowers the flag, and count() reads the total. Because the total is shared,
 * a second counter started meanwhile would restart the first one's tally.
 */
#include "tests/unit/AllocationCounter.h"
#include <atomic>
#include <cstddef>

namespace
{
// Constant-initialised like the total below, so an allocation made before any constructor has run
// can already read it.
thread_local bool countingHere = false;
std::atomic<long> allocationsSeen { 0 };

inline void noteAllocation() noexcept
{
    if (countingHere)
        allocationsSeen.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

// Under a sanitizer its allocator owns malloc and calls it before this binary could, so the
// counting goes through its hooks.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, size_t),
                                                          void (*) (const volatile void*));
namespace
{
void onMalloc (const volatile void*, size_t) { noteAllocation(); }
void onFree (const volatile void*) {}
const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onMalloc, onFree);
} // namespace
#elif defined(__GLIBC__)
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void __libc_free (void*);

__attribute__ ((visibility ("default"))) void* malloc (size_t size) noexcept
{
    noteAllocation();
    return __libc_malloc (size);
}
__attribute__ ((visibility ("default"))) void* calloc (size_t count, size_t size) noexcept
{
    noteAllocation();
    return __libc_calloc (count, size);
}
__attribute__ ((visibility ("default"))) void* realloc (void* pointer, size_t size) noexcept
{
    // A realloc counts as one allocation even when the block is shrunk or resized in place.
    noteAllocation();
    return __libc_realloc (pointer, size);
}
__attribute__ ((visibility ("default"))) void free (void* pointer) noexcept { __libc_free (pointer); }
}
#endif

namespace zt::test
{
AllocationCounter::AllocationCounter()
{
    allocationsSeen = 0;
    countingHere = true;
}
AllocationCounter::~AllocationCounter() { countingHere = false; }
long AllocationCounter::count() const { return allocationsSeen.load(); }
} // namespace zt::test
