// The block-start filter's walks with AVX-512: sixteen walks at once, one in each 32-bit lane of a
// 512-bit vector, over the first look's candidates of a run of offsets. Compiled for AVX-512 (F
// and BW) and BMI2; the filter calls it only where the processor has them, from its own AVX-512
// way, into which it is inlined. Internal to codec/.
//
// The lanes read the tokens exactly as the eight lanes of codec/x86/LaneWalks.h do, step for step,
// with its queue, its limits and its hand-offs to the scalar walk, so that both give TokenWalk's
// verdicts; what differs is only how the instructions say it. Twice the lanes go through each
// instruction, comparisons give masks in place of vectors of all-ones, and a refill or a note of
// the walks done moves the lanes by the processor's expand and compress in place of tables of lane
// orders: on a core whose vector units are 512 bits wide, a step of sixteen walks costs about what
// a step of eight costs with AVX2.
#pragma once

#include "codec/x86/LaneWalks.h"

#ifdef KORVANE_X86_PATHS

namespace LZSS::Filter {

namespace Lanes16 {

using Lanes::Done;
using Lanes::LongestLaneRead;
using Lanes::Queue;
using Lanes::StepReadBytes;

#define KORVANE_AVX512 gnu::target("avx512f,avx512bw,avx2,bmi2,lzcnt")

[[KORVANE_AVX512]] inline __m512i Lanes32(std::int32_t value) noexcept {
    return _mm512_set1_epi32(value);
}

// The 32 bits from each lane's byte, the first in bit 31, read in the lanes of readable (zero in
// the others).
[[KORVANE_AVX512]] inline __m512i BytesAt(const int* bytes, __m512i byte,
                                          __mmask16 readable) noexcept {
    const __m512i byteSwap =
        _mm512_broadcast_i32x4(_mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
    return _mm512_shuffle_epi8(
        _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), readable, byte, bytes, 1), byteSwap);
}

[[KORVANE_AVX512]] inline __m512i WindowBits64(__m512i bit) noexcept {
    return _mm512_sub_epi32(Lanes32(64), _mm512_and_si512(bit, Lanes32(7)));
}

struct LaneGamma {
    __m512i value;
    __m512i length;
};

// Lanes::PeekGammaInLanes, sixteen lanes at once.
[[KORVANE_AVX512]] inline LaneGamma PeekGammaInLanes(__m512i window) noexcept {
    const __m512i continueBits = _mm512_srli_epi32(
        _mm512_and_si512(window, Lanes32(static_cast<std::int32_t>(0xAAAAAAAA))), 1);
    const __m512i exponent =
        _mm512_srli_epi32(_mm512_castps_si512(_mm512_cvtepi32_ps(continueBits)), 23);
    const __m512i pairs = _mm512_srli_epi32(_mm512_sub_epi32(Lanes32(127 + 30), exponent), 1);
    const __m512i nibbleBits =
        _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3));
    const __m512i highNibbleBits = _mm512_slli_epi16(nibbleBits, 2);
    const __m512i nibbleMask = _mm512_set1_epi8(0x0F);
    const __m512i byteBits = _mm512_or_si512(
        _mm512_shuffle_epi8(nibbleBits, _mm512_and_si512(window, nibbleMask)),
        _mm512_shuffle_epi8(highNibbleBits,
                            _mm512_and_si512(_mm512_srli_epi16(window, 4), nibbleMask)));
    const __m512i valueBits =
        _mm512_madd_epi16(_mm512_maddubs_epi16(byteBits, _mm512_set1_epi16(16 << 8 | 1)),
                          _mm512_set1_epi32(256 << 16 | 1));
    const __m512i value = _mm512_srlv_epi32(_mm512_or_si512(valueBits, Lanes32(1 << 16)),
                                            _mm512_sub_epi32(Lanes32(16), pairs));
    return {value, _mm512_add_epi32(_mm512_add_epi32(pairs, pairs), Lanes32(1))};
}

// Lanes::PeekGammaOrOverlongInLanes, sixteen lanes at once.
[[KORVANE_AVX512]] inline LaneGamma PeekGammaOrOverlongInLanes(__m512i window) noexcept {
    const LaneGamma code = PeekGammaInLanes(window);
    const __mmask16 overlong = _mm512_cmpgt_epi32_mask(code.length, Lanes32(Bits::MaxGammaBits));
    return {_mm512_mask_mov_epi32(code.value, overlong,
                                  Lanes32(static_cast<std::int32_t>(Bits::OverlongValue))),
            _mm512_mask_mov_epi32(code.length, overlong,
                                  Lanes32(static_cast<std::int32_t>(Bits::RefusedGammaBits)))};
}

// Stores the lanes of mask at to, lowest first (sixteen values stored, as many wanted as mask
// names lanes). The compress goes through a register: into memory it is slow on some cores.
[[KORVANE_AVX512]] inline void Append(std::int32_t* to, __m512i values, __mmask16 mask) noexcept {
    _mm512_storeu_si512(to, _mm512_maskz_compress_epi32(mask, values));
}

// Lanes::QueueEight for sixteen offsets of a run.
[[KORVANE_AVX512]] inline Lanes::Unqueued QueueSixteen(const std::uint32_t* headers,
                                                       const std::uint32_t* starts,
                                                       const int* bytes, std::int32_t place,
                                                       __mmask16 candidates, std::int32_t runBytes,
                                                       Queue& queue) noexcept {
    const __m512i fields = _mm512_loadu_si512(headers);
    const __m512i start = _mm512_loadu_si512(starts);
    const __m512i byteMask = Lanes32(StreamStartEntry::ByteMask);
    const __m512i size = _mm512_srli_epi32(fields, HeaderFieldsEntry::SizeShift);
    const __m512i streamOffset =
        _mm512_and_si512(fields, Lanes32(HeaderFieldsEntry::StreamOffsetMask));
    const __m512i places = _mm512_add_epi32(
        Lanes32(place), _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    const __m512i streamByte =
        _mm512_add_epi32(_mm512_add_epi32(places, streamOffset), Lanes32(SizeHeaderLength - 2));
    const __m512i literals = _mm512_sub_epi32(streamOffset, Lanes32(2));
    const __m512i resumePosition = _mm512_and_si512(start, byteMask);
    const __mmask16 resumes = _mm512_cmpgt_epi32_mask(size, resumePosition) &
                              _mm512_cmpgt_epi32_mask(resumePosition, _mm512_setzero_si512()) &
                              candidates;
    __m512i position = resumePosition;
    __m512i literalsLeft = _mm512_sub_epi32(
        literals,
        _mm512_and_si512(_mm512_srli_epi32(start, StreamStartEntry::LiteralsShift), byteMask));
    __m512i bit =
        _mm512_add_epi32(_mm512_slli_epi32(streamByte, 3),
                         _mm512_and_si512(_mm512_srli_epi32(start, StreamStartEntry::BitsShift),
                                          Lanes32(StreamStartEntry::BitsMask)));
    __mmask16 queued = resumes;
    Lanes::Unqueued unqueued{0, 0};
    if (const __mmask16 atStart = candidates & ~resumes; atStart != 0) {
        const __mmask16 readable =
            atStart & ~_mm512_cmpgt_epi32_mask(streamByte, Lanes32(runBytes - 4));
        const LaneGamma run = PeekGammaOrOverlongInLanes(BytesAt(bytes, streamByte, readable));
        const __m512i startLiterals = _mm512_sub_epi32(literals, run.value);
        const __mmask16 going = _mm512_cmpgt_epi32_mask(size, run.value) & readable;
        const __mmask16 fits = _mm512_cmpeq_epi32_mask(run.value, size) &
                               _mm512_cmpeq_epi32_mask(startLiterals, _mm512_setzero_si512()) &
                               readable;
        position = _mm512_mask_mov_epi32(position, atStart, run.value);
        literalsLeft = _mm512_mask_mov_epi32(literalsLeft, atStart, startLiterals);
        bit = _mm512_mask_mov_epi32(bit, atStart,
                                    _mm512_add_epi32(_mm512_slli_epi32(streamByte, 3), run.length));
        queued |= going;
        unqueued = {fits, static_cast<unsigned>(atStart & ~readable)};
    }
    const __m512i readLimit = _mm512_min_epi32(
        Lanes32(runBytes - StepReadBytes), _mm512_add_epi32(streamByte, Lanes32(LongestLaneRead)));
    Append(queue.position.data() + queue.count, position, queued);
    Append(queue.size.data() + queue.count, size, queued);
    Append(queue.literalsLeft.data() + queue.count, literalsLeft, queued);
    Append(queue.bit.data() + queue.count, bit, queued);
    Append(queue.readLimit.data() + queue.count, readLimit, queued);
    Append(queue.place.data() + queue.count, places, queued);
    queue.count += static_cast<std::size_t>(std::popcount(static_cast<unsigned>(queued)));
    return unqueued;
}

// Sixteen walks, one in each lane, in TokenWalk's terms.
struct SixteenWalks {
    __m512i position;
    __m512i size;
    __m512i literalsLeft;
    __m512i bit;
    __m512i readLimit;
    __m512i place;
};

struct StepEnd {
    __mmask16 ended;
    __mmask16 handed;
    __mmask16 readsFar;
};

// Sixteen 64-bit values as two vectors of eight, in the order in which the 32-bit lanes unpack
// within each 128-bit part of a vector: lanes 0, 1, 4, 5, 8, 9, 12 and 13, and the others.
struct Wide {
    __m512i even;
    __m512i odd;
};

[[KORVANE_AVX512]] inline Wide Widen(__m512i lanes) noexcept {
    return {_mm512_unpacklo_epi32(lanes, _mm512_setzero_si512()),
            _mm512_unpackhi_epi32(lanes, _mm512_setzero_si512())};
}

[[KORVANE_AVX512]] inline __m512i HighHalves(const Wide& wide) noexcept {
    return _mm512_castps_si512(
        _mm512_shuffle_ps(_mm512_castsi512_ps(wide.even), _mm512_castsi512_ps(wide.odd), 0xDD));
}

[[KORVANE_AVX512]] inline Wide ShiftLeft(const Wide& wide, const Wide& by) noexcept {
    return {_mm512_sllv_epi64(wide.even, by.even), _mm512_sllv_epi64(wide.odd, by.odd)};
}

// The 64 bits from each lane's byte on, the first in bit 63, read in the lanes of readable.
[[KORVANE_AVX512]] inline Wide WideBytesAt(const int* bytes, __m512i byte,
                                           __mmask16 readable) noexcept {
    const __m512i byteSwap =
        _mm512_broadcast_i32x4(_mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8));
    const Wide at = Widen(byte);
    // The lanes of each half: 0, 1, 4, 5, ... and 2, 3, 6, 7, ...
    const auto evenReadable = static_cast<__mmask8>(_pext_u32(readable, 0x3333));
    const auto oddReadable = static_cast<__mmask8>(_pext_u32(readable, 0xCCCC));
    const __m512i even =
        _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), evenReadable, at.even, bytes, 1);
    const __m512i odd =
        _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), oddReadable, at.odd, bytes, 1);
    return {_mm512_shuffle_epi8(even, byteSwap), _mm512_shuffle_epi8(odd, byteSwap)};
}

// Lanes::Step in the live lanes of sixteen.
[[KORVANE_AVX512]] inline StepEnd Step(SixteenWalks& walks, __mmask16 live,
                                       const int* bytes) noexcept {
    const __mmask16 readable =
        live & ~_mm512_cmpgt_epi32_mask(_mm512_srli_epi32(walks.bit, 3), walks.readLimit);
    const __mmask16 unreadable = live & ~readable;
    __mmask16 handed = unreadable;
    const __m512i width = _mm512_sub_epi32(
        _mm512_srli_epi32(_mm512_castps_si512(_mm512_cvtepi32_ps(walks.position)), 23),
        Lanes32(126));
    const Wide bytesRead = WideBytesAt(bytes, _mm512_srli_epi32(walks.bit, 3), readable);
    const __m512i inByte = _mm512_and_si512(walks.bit, Lanes32(7));
    const __m512i offset = _mm512_srlv_epi32(_mm512_sllv_epi32(HighHalves(bytesRead), inByte),
                                             _mm512_sub_epi32(Lanes32(32), width));
    const __mmask16 offsetHolds = _mm512_cmpgt_epi32_mask(walks.position, offset) & readable;
    const __m512i tailBit = _mm512_add_epi32(walks.bit, width);
    const Wide tail = ShiftLeft(bytesRead, Widen(_mm512_add_epi32(inByte, width)));
    const LaneGamma length = PeekGammaInLanes(HighHalves(tail));
    const __m512i matched =
        _mm512_add_epi32(walks.position, _mm512_add_epi32(length.value, Lanes32(2)));
    const __m512i leadBit = _mm512_add_epi32(tailBit, length.length);
    const __mmask16 leads = _mm512_cmpgt_epi32_mask(walks.size, matched) & offsetHolds;
    const __m512i leadWindow = HighHalves(ShiftLeft(tail, Widen(length.length)));
    const __m512i leadWindowBits = _mm512_min_epi32(
        Lanes32(32),
        _mm512_sub_epi32(WindowBits64(walks.bit), _mm512_add_epi32(width, length.length)));
    const __mmask16 flag = _mm512_cmplt_epi32_mask(leadWindow, _mm512_setzero_si512());
    const LaneGamma leadRun = PeekGammaInLanes(_mm512_slli_epi32(leadWindow, 1));
    // Lanes::Seen with the flag's bit left out of the window.
    const __mmask16 runSeen = _mm512_cmpgt_epi32_mask(leadWindowBits, leadRun.length);
    const __m512i runValue = _mm512_maskz_mov_epi32(leads & ~flag, leadRun.value);
    const __m512i leadBits = _mm512_maskz_mov_epi32(
        leads,
        _mm512_mask_blend_epi32(flag, _mm512_add_epi32(leadRun.length, Lanes32(1)), Lanes32(1)));
    const __m512i position = _mm512_add_epi32(matched, runValue);
    walks.literalsLeft = _mm512_sub_epi32(walks.literalsLeft, runValue);
    walks.bit = _mm512_add_epi32(leadBit, leadBits);
    handed |= leads & ~(flag | runSeen);
    handed |= static_cast<__mmask16>(
        _mm512_cmpgt_epi32_mask(length.length, Lanes32(Bits::MaxGammaBits)) & offsetHolds);
    walks.position = _mm512_mask_blend_epi32(
        offsetHolds, Lanes32(static_cast<std::int32_t>(RefusedPosition)), position);
    const __mmask16 ended = readable & ~_mm512_cmpgt_epi32_mask(walks.size, walks.position);
    return {static_cast<__mmask16>(ended & ~handed), handed, unreadable};
}

// Sets the lanes of into to the entries from on, in order.
[[KORVANE_AVX512]] inline void TakeLanes(__m512i& lanes, const std::int32_t* from,
                                         __mmask16 into) noexcept {
    lanes = _mm512_mask_expand_epi32(lanes, into, _mm512_loadu_si512(from));
}

// Gives the lanes of free the queue's next candidates from next on, as far as there are any;
// the lanes left without one are no longer live.
[[KORVANE_AVX512]] inline void Refill(SixteenWalks& walks, const Queue& queue, std::size_t& next,
                                      __mmask16 free, __mmask16& live) noexcept {
    const std::size_t left = queue.count - next;
    const auto taken = static_cast<unsigned>(std::min<std::size_t>(
        left, static_cast<std::size_t>(std::popcount(static_cast<unsigned>(free)))));
    const auto filled = static_cast<__mmask16>(_pdep_u32((1u << taken) - 1, free));
    TakeLanes(walks.position, queue.position.data() + next, filled);
    TakeLanes(walks.size, queue.size.data() + next, filled);
    TakeLanes(walks.literalsLeft, queue.literalsLeft.data() + next, filled);
    TakeLanes(walks.bit, queue.bit.data() + next, filled);
    TakeLanes(walks.readLimit, queue.readLimit.data() + next, filled);
    TakeLanes(walks.place, queue.place.data() + next, filled);
    next += taken;
    live = static_cast<__mmask16>((live & ~free) | filled);
}

// Lanes::Settle for sixteen lanes.
[[KORVANE_AVX512]] inline void Settle(SixteenWalks& walks, StepEnd end, __mmask16& live,
                                      const Queue& queue, std::size_t& next, Done& done) noexcept {
    const auto over = static_cast<__mmask16>((end.ended | end.handed) & live);
    const __mmask16 fits = _mm512_cmpeq_epi32_mask(walks.position, walks.size) &
                           _mm512_cmpeq_epi32_mask(walks.literalsLeft, _mm512_setzero_si512()) &
                           end.ended;
    const __m512i noted = _mm512_or_si512(
        walks.place, _mm512_or_si512(_mm512_maskz_mov_epi32(fits, Lanes32(Done::Fits)),
                                     _mm512_maskz_mov_epi32(end.handed, Lanes32(Done::Handed))));
    Append(done.walks.data() + done.count, noted, over);
    done.count += static_cast<std::size_t>(std::popcount(static_cast<unsigned>(over)));
    Refill(walks, queue, next, over, live);
}

[[KORVANE_AVX512]] inline void HandOn(const SixteenWalks& walks, __mmask16 live,
                                      Done& done) noexcept {
    Append(done.walks.data() + done.count, _mm512_or_si512(walks.place, Lanes32(Done::Handed)),
           live);
    done.count += static_cast<std::size_t>(std::popcount(static_cast<unsigned>(live)));
}

}  // namespace Lanes16

// WalkInLanes in sixteen lanes, two sets of them stepping in turn: the same contract, the same
// bits of kept and handed.
[[KORVANE_AVX512]] inline void WalkInSixteenLanes(std::span<const std::uint8_t> image,
                                                  std::size_t first,
                                                  std::span<const std::uint64_t> candidates,
                                                  std::span<const Handoff> handoffs,
                                                  std::span<std::uint64_t> kept,
                                                  std::span<std::uint64_t> handed) noexcept {
    using namespace Lanes16;
    const auto runBytes =
        static_cast<std::int32_t>(std::min<std::size_t>(image.size() - first, Lanes::MaxLaneBytes));
    const auto* bytes = reinterpret_cast<const int*>(image.data() + first);
    Queue queue;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        for (unsigned group = 0; group < 64; group += 16) {
            const auto sixteen = static_cast<__mmask16>(candidates[c] >> group & 0xFFFF);
            if (sixteen == 0) {
                continue;
            }
            const Lanes::Unqueued unqueued = QueueSixteen(
                handoffs[c].headers.data() + group, handoffs[c].starts.data() + group, bytes,
                static_cast<std::int32_t>(64 * c + group), sixteen, runBytes, queue);
            kept[c] |= std::uint64_t{unqueued.kept} << group;
            handed[c] |= std::uint64_t{unqueued.handed} << group;
        }
    }
    SixteenWalks a{};
    SixteenWalks b{};
    __mmask16 liveA = 0;
    __mmask16 liveB = 0;
    std::size_t next = 0;
    Refill(a, queue, next, 0xFFFF, liveA);
    Refill(b, queue, next, 0xFFFF, liveB);
    Done done;
    while ((liveA | liveB) != 0) {
        const StepEnd endA = Step(a, liveA, bytes);
        const StepEnd endB = Step(b, liveB, bytes);
        Settle(a, endA, liveA, queue, next, done);
        Settle(b, endB, liveB, queue, next, done);
        if ((endA.readsFar | endB.readsFar) != 0) [[unlikely]] {
            // As in WalkInLanes: the scalar walk takes the rest of the run.
            HandOn(a, liveA, done);
            HandOn(b, liveB, done);
            for (; next < queue.count; ++next) {
                done.walks[done.count++] = queue.place[next] | Done::Handed;
            }
            break;
        }
    }
    Lanes::NoteDone(done, kept, handed);
}

#undef KORVANE_AVX512

}  // namespace LZSS::Filter

#endif
