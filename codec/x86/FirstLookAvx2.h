// The first look with AVX2: the portable look's rules for eight offsets at once, one offset in
// each 32-bit lane. Compiled for AVX2; the filter calls it only where the processor has it, from
// its own AVX2 way, into which it is inlined. Internal to codec/.
#pragma once

#include "codec/FirstLook.h"

#ifdef KORVANE_X86_PATHS

#include <algorithm>

namespace LZSS::Filter {

namespace Avx2 {

// The same rules for eight offsets from first at once, one offset in each 32-bit lane. The
// header fields of all eight lie in the 16 bytes from first; each lane's stream start and
// table entry come by a gather. It reads 16 bytes from first and the 4 bytes from each stream
// start, so it needs FirstLookReach + 8 bytes from first on.
template <bool BigEndian>
[[gnu::target("avx2")]] std::uint32_t FirstLookEightAvx2(const std::uint8_t* first,
                                                         std::uint32_t minSize,
                                                         const std::uint32_t* streamStarts,
                                                         std::uint32_t* headers,
                                                         std::uint32_t* starts) noexcept {
    // Lane j gets S in its low half and the size field in its high half, from bytes j to j + 3
    // (each 128-bit half shuffles its own copy of the 16 bytes): HeaderFieldsEntry, as handed on.
    const __m256i fieldOrder =
        BigEndian ? _mm256_setr_epi8(3, 2, 1, 0, 4, 3, 2, 1, 5, 4, 3, 2, 6, 5, 4, 3,  //
                                     7, 6, 5, 4, 8, 7, 6, 5, 9, 8, 7, 6, 10, 9, 8, 7)
                  : _mm256_setr_epi8(2, 3, 0, 1, 3, 4, 1, 2, 4, 5, 2, 3, 5, 6, 3, 4,  //
                                     6, 7, 4, 5, 7, 8, 5, 6, 8, 9, 6, 7, 9, 10, 7, 8);
    const __m256i bytes =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first)));
    const __m256i fields = _mm256_shuffle_epi8(bytes, fieldOrder);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(headers), fields);
    const __m256i size = _mm256_srli_epi32(fields, HeaderFieldsEntry::SizeShift);
    const __m256i streamOffset =
        _mm256_and_si256(fields, _mm256_set1_epi32(HeaderFieldsEntry::StreamOffsetMask));
    // size >= minSize, S >= 2 and S - 2 <= size; every figure is below 2^17, so the signed
    // comparisons hold, and a least size over 65535 rules out every lane.
    const auto leastSize = static_cast<int>(std::min<std::uint32_t>(minSize, 0x10000));
    const __m256i sizeHolds = _mm256_cmpgt_epi32(size, _mm256_set1_epi32(leastSize - 1));
    const __m256i offsetHolds = _mm256_andnot_si256(
        _mm256_cmpgt_epi32(_mm256_sub_epi32(streamOffset, _mm256_set1_epi32(2)), size),
        _mm256_cmpgt_epi32(streamOffset, _mm256_set1_epi32(1)));
    const __m256i headerHolds = _mm256_and_si256(sizeHolds, offsetHolds);
    // Where no header holds, as all through zeros, the gathers are not worth their time.
    if (_mm256_testz_si256(headerHolds, headerHolds) != 0) {
        return 0;
    }
    // The stream's first two bytes, high byte first: lane j reads the 4 bytes at
    // first + j + 2 + S.
    const __m256i streamAt =
        _mm256_add_epi32(streamOffset, _mm256_setr_epi32(2, 3, 4, 5, 6, 7, 8, 9));
    const __m256i streamBytes =
        _mm256_i32gather_epi32(reinterpret_cast<const int*>(first), streamAt, 1);
    const __m256i highFirst =
        _mm256_setr_epi8(1, 0, -1, -1, 5, 4, -1, -1, 9, 8, -1, -1, 13, 12, -1, -1, 1, 0, -1, -1, 5,
                         4, -1, -1, 9, 8, -1, -1, 13, 12, -1, -1);
    const __m256i first16 = _mm256_shuffle_epi8(streamBytes, highFirst);
    const __m256i entry =
        _mm256_i32gather_epi32(reinterpret_cast<const int*>(streamStarts), first16, 4);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(starts), entry);
    // size <= StreamStartEntry::LargestSize(entry): no fault in the first bits, or one at or past
    // the size.
    const __m256i fault = _mm256_srli_epi32(entry, StreamStartEntry::FaultShift);
    const __m256i noFault = _mm256_cmpeq_epi32(fault, _mm256_set1_epi32(StreamStartEntry::NoFault));
    const __m256i faultAtOrPastSize =
        _mm256_cmpgt_epi32(_mm256_add_epi32(fault, _mm256_set1_epi32(1)), size);
    const __m256i sizeFits = _mm256_or_si256(noFault, faultAtOrPastSize);
    const __m256i keep = _mm256_and_si256(sizeFits, headerHolds);
    return static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(keep)));
}

template <bool BigEndian>
[[gnu::target("avx2")]] std::uint64_t FirstLookInsideAvx2(const std::uint8_t* first,
                                                          std::size_t count, std::uint32_t minSize,
                                                          const std::uint32_t* streamStarts,
                                                          std::uint32_t* headers,
                                                          std::uint32_t* starts) noexcept {
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < count; i += 8) {
        mask |= std::uint64_t{FirstLookEightAvx2<BigEndian>(first + i, minSize, streamStarts,
                                                            headers + i, starts + i)}
                << i;
    }
    return mask;
}

}  // namespace Avx2

// The AVX2 first look where it can: count a multiple of 8 and FirstLookReach + 8 bytes from each
// offset inside image; the portable look elsewhere.
[[gnu::target("avx2")]] inline std::uint64_t FirstLookAvx2(std::span<const std::uint8_t> image,
                                                           std::size_t first, std::size_t count,
                                                           const FirstLookRules& rules,
                                                           const Tables& tables,
                                                           Handoff& handoff) noexcept {
    if (count % 8 != 0 || first + count + FirstLookReach + 8 > image.size()) {
        return FirstLookPortable(image, first, count, rules, tables, handoff);
    }
    const std::uint32_t* streamStarts = tables.streamStarts.data();
    return rules.bigEndian
               ? Avx2::FirstLookInsideAvx2<true>(image.data() + first, count, rules.minSize,
                                                 streamStarts, handoff.headers.data(),
                                                 handoff.starts.data())
               : Avx2::FirstLookInsideAvx2<false>(image.data() + first, count, rules.minSize,
                                                  streamStarts, handoff.headers.data(),
                                                  handoff.starts.data());
}

}  // namespace LZSS::Filter

#endif
