// The clues to bases nobody gave with AVX2: BySharedBits for aligned 4-byte values, eight places
// at once, giving the portable way's clues in the same order. Compiled for AVX2 function by
// function, as the codec's x86 paths are; a ClueCollector takes this way only where the
// processor has it (LZSS::Cpu::Avx2Available, asked once when the collector is made). Internal to
// commands/pointers/.
#include "commands/pointers/FinderSteps.h"

#include "codec/CpuFeatures.h"

#ifdef KORVANE_X86_PATHS

#include <bit>

namespace Commands::PointerFinding {

// The pair of aligned 4-byte values at place, with the earlier one steps places before (0: none),
// taken as BySharedBits takes it.
void ClueCollector::TakeSharedBitsPair(std::span<const std::uint8_t> bytes, std::uint64_t at,
                                       std::size_t positions, std::size_t p, std::uint32_t steps,
                                       bool bigEndian) {
    if (steps == 0) {
        return;
    }
    const std::size_t earlier = p - 4 * steps;
    const std::uint32_t value = ValueOf<4>(bytes, p, bigEndian);
    const std::uint32_t before = ValueOf<4>(bytes, earlier, bigEndian);
    if (earlier < positions && before != value && differences_.Holds(value - before)) {
        Add({at + earlier, 4 * steps, bigEndian});
    }
}

namespace {

// OffsetDifferences::Near for eight differences at once: the low bits zero, and difference +
// span at most 2 span (unsigned, compared as signed with the top bits flipped).
struct NearTest {
    __m256i lowBits;
    __m256i span;
    __m256i twiceSpanFlipped;
};

// The lanes (one bit each) with a pair (steps not 0) whose difference, not 0, passes Near.
[[gnu::target("avx2"), gnu::always_inline]] inline unsigned NearLanes(__m256i steps, __m256i value,
                                                                      __m256i before,
                                                                      const NearTest& near) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i difference = _mm256_sub_epi32(value, before);
    const __m256i shifted = _mm256_xor_si256(_mm256_add_epi32(difference, near.span),
                                             _mm256_set1_epi32(static_cast<int>(0x80000000u)));
    const __m256i fails = _mm256_or_si256(
        _mm256_cmpgt_epi32(shifted, near.twiceSpanFlipped),
        _mm256_or_si256(_mm256_cmpeq_epi32(difference, zero), _mm256_cmpeq_epi32(steps, zero)));
    const __m256i passes = _mm256_andnot_si256(
        fails, _mm256_cmpeq_epi32(_mm256_and_si256(difference, near.lowBits), zero));
    return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(passes)));
}

}  // namespace

// BySharedBits for aligned 4-byte values with AVX2, eight places at once, one in each 32-bit
// lane: instead of the table of where each low-bit pattern was last seen, the nearest earlier
// place whose value is not 0 and agrees in the low bits is looked for among the 16 places before
// (a stride's worth), the same place the table would give. The first 16 places, whose window
// starts before the bytes, and the last few are looked at one by one.
[[gnu::target("avx2")]] void ClueCollector::BySharedBitsAvx2(std::span<const std::uint8_t> bytes,
                                                             std::uint64_t at,
                                                             std::size_t positions) {
    constexpr std::uint32_t Window = WidestStride / 4;
    const std::size_t first = (4 - at % 4) % 4;
    const std::size_t places = bytes.size() >= first + 4 ? (bytes.size() - first - 4) / 4 + 1 : 0;
    // One by one: the nearest earlier place within the window, in the order's own bits.
    const auto nearest = [&](std::size_t place, bool bigEndian) -> std::uint32_t {
        const std::size_t p = first + 4 * place;
        const std::uint32_t value = ValueOf<4>(bytes, p, bigEndian);
        for (std::uint32_t steps = 1; steps <= Window && steps <= place; ++steps) {
            const std::uint32_t before = ValueOf<4>(bytes, p - 4 * steps, bigEndian);
            if (before != 0 && ((before ^ value) & OffsetDifferences::SharedBitsMask) == 0) {
                return steps;
            }
        }
        return 0;
    };
    const auto oneByOne = [&](std::size_t place) {
        const std::size_t p = first + 4 * place;
        if (ValueOf<4>(bytes, p, false) == 0) {
            return;
        }
        for (const bool bigEndian : {false, true}) {
            TakeSharedBitsPair(bytes, at, positions, p, nearest(place, bigEndian), bigEndian);
        }
    };
    std::size_t place = 0;
    for (; place < std::min<std::size_t>(Window, places); ++place) {
        oneByOne(place);
    }
    const __m256i low = _mm256_set1_epi32(static_cast<int>(OffsetDifferences::SharedBitsMask));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i swap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,  //
                                          3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    alignas(32) std::uint32_t found[2][8];
    const NearTest near{
        _mm256_set1_epi32(static_cast<int>(differences_.LowBits())),
        _mm256_set1_epi32(static_cast<int>(differences_.Span())),
        _mm256_set1_epi32(static_cast<int>((2 * differences_.Span()) ^ 0x80000000u))};
    for (; place + 8 <= places; place += 8) {
        const std::uint8_t* here = bytes.data() + first + 4 * place;
        const __m256i little = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(here));
        const __m256i nonzero =
            _mm256_xor_si256(_mm256_cmpeq_epi32(little, zero), _mm256_set1_epi32(-1));
        if (_mm256_testz_si256(nonzero, nonzero) != 0) {
            continue;  // zeros pair with nothing
        }
        const __m256i big = _mm256_shuffle_epi8(little, swap);
        const __m256i littleBits = _mm256_and_si256(little, low);
        const __m256i bigBits = _mm256_and_si256(big, low);
        __m256i littleSteps = zero;
        __m256i bigSteps = zero;
        __m256i littleBefore = zero;
        __m256i bigBefore = zero;
        // From the farthest place to the nearest, so that the nearest match is the one kept.
        for (std::uint32_t steps = Window; steps >= 1; --steps) {
            const __m256i before = _mm256_loadu_si256(
                reinterpret_cast<const __m256i*>(here - 4 * static_cast<std::size_t>(steps)));
            const __m256i beforeBig = _mm256_shuffle_epi8(before, swap);
            const __m256i candidate =
                _mm256_andnot_si256(_mm256_cmpeq_epi32(before, zero), nonzero);
            const __m256i count = _mm256_set1_epi32(static_cast<int>(steps));
            const __m256i littleMatch = _mm256_and_si256(
                candidate, _mm256_cmpeq_epi32(_mm256_and_si256(before, low), littleBits));
            const __m256i bigMatch = _mm256_and_si256(
                candidate, _mm256_cmpeq_epi32(_mm256_and_si256(beforeBig, low), bigBits));
            littleSteps = _mm256_blendv_epi8(littleSteps, count, littleMatch);
            bigSteps = _mm256_blendv_epi8(bigSteps, count, bigMatch);
            littleBefore = _mm256_blendv_epi8(littleBefore, before, littleMatch);
            bigBefore = _mm256_blendv_epi8(bigBefore, beforeBig, bigMatch);
        }
        // Only the pairs whose difference passes Near (and is not 0) are taken one by one.
        const unsigned littlePass = NearLanes(littleSteps, little, littleBefore, near);
        const unsigned bigPass = NearLanes(bigSteps, big, bigBefore, near);
        if ((littlePass | bigPass) == 0) {
            continue;
        }
        _mm256_store_si256(reinterpret_cast<__m256i*>(found[0]), littleSteps);
        _mm256_store_si256(reinterpret_cast<__m256i*>(found[1]), bigSteps);
        for (unsigned lanes = littlePass | bigPass; lanes != 0; lanes &= lanes - 1) {
            const auto lane = static_cast<std::size_t>(std::countr_zero(lanes));
            const std::size_t p = first + 4 * (place + lane);
            if ((littlePass >> lane & 1) != 0) {
                TakeSharedBitsPair(bytes, at, positions, p, found[0][lane], false);
            }
            if ((bigPass >> lane & 1) != 0) {
                TakeSharedBitsPair(bytes, at, positions, p, found[1][lane], true);
            }
        }
    }
    for (; place < places; ++place) {
        oneByOne(place);
    }
}

}  // namespace Commands::PointerFinding

#endif
