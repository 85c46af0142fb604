// Which processor-specific paths the program may take: the one place that asks the processor. The
// unpacker takes a gamma code's value bits with BMI2's extract and copies short runs and matches
// with AVX-512's masked loads and stores (codec/x86/MaskedCopies.h); the block-start filter takes
// its first look at eight offsets at once with AVX2 and walks with BMI2, in lanes of AVX2 or of
// AVX-512; the pointer finder (commands/pointers/x86/) pairs the values of eight positions at once
// with AVX2. Each has a portable path that gives the same results, taken on other processors and
// whenever PortablePaths is held.
#pragma once

#include <atomic>

// The processor-specific paths are compiled on x86 with a GNU-compatible compiler, which can
// compile single functions for instructions the rest of the program does not assume.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define KORVANE_X86_PATHS 1
// GCC 12 takes the undefined vectors that the AVX-512 intrinsics start from for uninitialised
// variables of ours, once it has inlined them (clang has no such warning).
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
#endif

namespace LZSS::Cpu {

namespace Detail {

// How many PortablePaths are held.
inline std::atomic<int>& PortableHolds() noexcept {
    static std::atomic<int> holds{0};
    return holds;
}

struct Features {
    bool fastPext = false;      // BMI2 and LZCNT, and an extract that is not slow microcode
    bool avx2 = false;          // AVX2 and BMI2 (and with BMI2, LZCNT)
    bool avx512 = false;        // with those, AVX-512 F and BW
    bool maskedCopies = false;  // fastPext, and AVX-512 with byte masks on 256-bit vectors
};

// The processor's features, asked once, the first time.
inline const Features& Processor() noexcept {
    static const Features features = [] {
        Features found;
#ifdef KORVANE_X86_PATHS
        // The AMD cores before Zen 3 run BMI2's extract as slow microcode.
        found.fastPext = __builtin_cpu_supports("bmi2") && !__builtin_cpu_is("znver1") &&
                         !__builtin_cpu_is("znver2");
        found.avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
        // The system saves the 512-bit registers too: the compiler's check asks it.
        found.avx512 =
            found.avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
        found.maskedCopies = found.fastPext && __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vl") &&
                             __builtin_cpu_supports("avx512vbmi");
#endif
        return found;
    }();
    return features;
}

inline bool PortableOnly() noexcept { return PortableHolds().load(std::memory_order_relaxed) != 0; }

}  // namespace Detail

// Whether the unpacker may take BMI2's extract.
inline bool FastPextAvailable() noexcept {
    return Detail::Processor().fastPext && !Detail::PortableOnly();
}

// Whether the unpacker may copy with AVX-512's masked loads and stores (and take the extract).
inline bool MaskedCopiesAvailable() noexcept {
    return Detail::Processor().maskedCopies && !Detail::PortableOnly();
}

// Whether the block-start filter may take its AVX2 way.
inline bool Avx2Available() noexcept { return Detail::Processor().avx2 && !Detail::PortableOnly(); }

// Whether the block-start filter may walk in sixteen lanes with AVX-512.
inline bool Avx512Available() noexcept {
    return Detail::Processor().avx512 && !Detail::PortableOnly();
}

// While one is held, the codec takes its portable paths alone, whatever the processor has: the
// tests check those paths on machines that have the instructions. A filter asks when it is built.
class PortablePaths {
public:
    PortablePaths() noexcept { Detail::PortableHolds().fetch_add(1, std::memory_order_relaxed); }
    ~PortablePaths() { Detail::PortableHolds().fetch_sub(1, std::memory_order_relaxed); }
    PortablePaths(const PortablePaths&) = delete;
    PortablePaths& operator=(const PortablePaths&) = delete;
};

}  // namespace LZSS::Cpu
