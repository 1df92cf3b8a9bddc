#pragma once
// Per-input limits that grow with the input's size, for fuzz targets over
// the readers a user's file reaches: an input whose CPU time or peak heap
// outgrows its size stops the fuzzer (abort), which reports the shape. A
// fixed -timeout or -rss_limit_mb would let a small input that costs the
// square of its size pass as long as the fuzzer's inputs stay short.
#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace fuzzlimits {

inline std::atomic<size_t> gPeak{0};

inline void notePeak(const volatile void *, size_t)
{
    const size_t now = __sanitizer_get_current_allocated_bytes();
    size_t seen = gPeak.load(std::memory_order_relaxed);
    while (now > seen && !gPeak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

inline void noteFree(const volatile void *) {}

inline double cpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Watches one input from construction to destruction: at most `seconds`
// plus `secondsPerByte` a byte of CPU time, and a heap that grows by at most
// `bytes` plus `bytesPerByte` a byte over what it held at the start. The
// rates are far above linear work on the input (under the sanitizers), far
// below work that grows with its square at the fuzzer's input sizes.
class ScaledLimits {
public:
    ScaledLimits(size_t inputSize, double seconds, double secondsPerByte, size_t bytes,
                 size_t bytesPerByte)
        : mSize(inputSize), mSeconds(seconds + secondsPerByte * double(inputSize)),
          mBytes(bytes + bytesPerByte * inputSize)
    {
        static const bool installed =
            __sanitizer_install_malloc_and_free_hooks(notePeak, noteFree) != 0;
        (void)installed;
        mHeldBefore = __sanitizer_get_current_allocated_bytes();
        gPeak.store(mHeldBefore, std::memory_order_relaxed);
        mStart = cpuSeconds();
    }
    ~ScaledLimits()
    {
        const double spent = cpuSeconds() - mStart;
        const size_t peak = gPeak.load(std::memory_order_relaxed);
        const size_t grown = peak > mHeldBefore ? peak - mHeldBefore : 0;
        if (spent > mSeconds || grown > mBytes) {
            std::fprintf(stderr,
                         "input of %zu bytes took %.3f s of CPU (limit %.3f) and %zu heap bytes "
                         "(limit %zu)\n",
                         mSize, spent, mSeconds, grown, mBytes);
            std::abort();
        }
    }
    ScaledLimits(const ScaledLimits &) = delete;
    ScaledLimits &operator=(const ScaledLimits &) = delete;

private:
    size_t mSize;
    double mSeconds;
    size_t mBytes;
    size_t mHeldBefore = 0;
    double mStart = 0;
};

} // namespace fuzzlimits
