// The unpacker's copies of runs and matches with AVX-512's masked stores: a run or a match of up
// to 32 bytes is one load and one store of exactly its bytes, with no branch on its length or on
// how far back the match copies from, and a longer one a store for each 32 bytes. Compiled for AVX-512 (BW, VL and VBMI); the unpacker
// takes them only where the processor has it, in its decoder compiled for it. Internal to codec/.
#pragma once

#include "codec/CpuFeatures.h"

#ifdef KORVANE_X86_PATHS

#include <array>
#include <cstddef>
#include <cstdint>

namespace LZSS::MaskedCopies {

// The bytes of one store.
inline constexpr std::uint32_t Bytes = 32;

// For each distance d from 1 to 32, the index of byte i's source among the 32 bytes from d back:
// i mod d, since a match that overlaps the bytes it writes repeats its first d bytes. (From 32 on
// the bytes do not overlap: index i.)
inline constexpr auto RepeatIndices = [] {
    std::array<std::array<std::uint8_t, Bytes>, Bytes + 1> indices{};
    for (std::uint32_t d = 1; d <= Bytes; ++d) {
        for (std::uint32_t i = 0; i < Bytes; ++i) {
            indices[d][i] = static_cast<std::uint8_t>(i % d);
        }
    }
    return indices;
}();

// Writes the first n bytes (n <= 32) of the 32 at from to `to`, and no other byte. Reads all 32,
// so they must lie inside the source.
[[gnu::target("avx512bw,avx512vl,bmi2")]] inline void CopyShort(std::uint8_t* to,
                                                                const std::uint8_t* from,
                                                                std::uint32_t n) noexcept {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    _mm256_mask_storeu_epi8(to, _bzhi_u32(~0u, n), bytes);
}

// Copies n bytes between ranges that do not overlap, 32 at a time; reads up to 31 bytes past the
// end of from's n, which must lie inside the source.
[[gnu::target("avx512bw,avx512vl,bmi2")]] inline void CopyRun(std::uint8_t* to,
                                                              const std::uint8_t* from,
                                                              std::uint32_t n) noexcept {
    CopyShort(to, from, n < Bytes ? n : Bytes);
    for (std::uint32_t done = Bytes; done < n; done += Bytes)
        [[unlikely]] { CopyShort(to + done, from + done, n - done < Bytes ? n - done : Bytes); }
}

// Copies a match of n bytes from distance bytes back (distance >= 1), as the format copies it,
// byte after byte, and writes no other byte. Reads up to 31 bytes past to, which must lie inside
// the target; only bytes already final reach the output. The first 32 bytes repeat the distance
// bytes before them (byte i is the one i mod distance from the source's start); from then on the
// bytes repeat with a period of the first multiple of the distance that is at least 32, so that
// each further 32 bytes are one copy of final bytes.
[[gnu::target("avx512bw,avx512vl,avx512vbmi,bmi2")]] inline void CopyMatch(
    std::uint8_t* to, std::uint32_t distance, std::uint32_t n) noexcept {
    const std::uint32_t d = distance < Bytes ? distance : Bytes;
    const __m256i source = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(to - distance));
    const __m256i indices =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(RepeatIndices[d].data()));
    const __mmask32 mask = _bzhi_u32(~0u, n);
    _mm256_mask_storeu_epi8(to, mask, _mm256_maskz_permutexvar_epi8(mask, indices, source));
    if (n > Bytes) [[unlikely]] {
        const std::uint32_t period = distance >= Bytes ? distance : (Bytes + d - 1) / d * d;
        for (std::uint32_t done = Bytes; done < n; done += Bytes) {
            CopyShort(to + done, to + done - period, n - done < Bytes ? n - done : Bytes);
        }
    }
}

}  // namespace LZSS::MaskedCopies

#endif
