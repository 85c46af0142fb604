// The block-start filter's walks with AVX2: eight walks at once, one in each 32-bit lane, over the
// first look's candidates of a run of offsets. Compiled for AVX2 and BMI2; the filter calls it
// only where the processor has them, from its own AVX2 way, into which it is inlined. Internal to
// codec/.
//
// A scalar walk is a chain of dependent loads that ends at an unpredictable token: one walk at a
// time waits on memory and on mispredicted branches. Here each lane walks one candidate, the
// steps of all eight go through the same instructions (a gather for the bit windows, masks where
// the scalar walk branches), and a lane whose walk ended takes the next candidate of the run at
// once, so that all eight stay busy to the run's last few candidates.
//
// A lane reads the tokens exactly as TokenWalk does and gives the same verdict. It decodes the
// gamma codes itself rather than by TokenWalk's tables, since a gather from a table costs more
// than the arithmetic: the stop bit by a float's exponent, the value bits put together by a
// nibble table and multiplies, as Bits::PeekGammaOrOverlong reads them. What it cannot read that
// way it hands back to the scalar walk, which walks that candidate anew from its start:
//   - a code that does not lie in the bits a lane reads;
//   - a walk that would read bytes past the image's end (which the scalar walk reads as zeros);
//   - a walk that reads so far that it may be long enough for the memory of repeated walks,
//     which must see every such walk.
// So a lane that ends by itself read only bytes inside the image, and fewer than LongWalkBytes of
// tokens.
#pragma once

#include "codec/BlockStartFilter.h"
#include "codec/CpuFeatures.h"
#include "codec/FirstLook.h"
#include "codec/RepeatedWalks.h"
#include "codec/TokenWalk.h"

#ifdef KORVANE_X86_PATHS

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

namespace LZSS::Filter {

namespace Lanes {

// Bit positions in a lane count from the run's first offset, so that they fit 32 bits: a walk
// reads at most 4 + 65535 bytes of header and literal area and a bit stream after them, and a
// lane reads no further than the image's end or MaxLaneBytes from the run's start.
inline constexpr std::int32_t MaxLaneBytes = std::int32_t{1} << 28;

// A step reads the 8 bytes from its first bit's byte, which hold the offset and what follows it
// (a code that does not lie in them goes to the scalar walk). So a step whose first bit lies in
// byte b reads no byte from b + StepReadBytes on, and its next token starts at byte
// b + StepReadBytes at most.
inline constexpr std::int32_t StepReadBytes = 8;

// A lane goes on only while its next token's byte lies at most this far after the stream's
// start: then the walk, even should it end in this step, read fewer than LongWalkBytes of tokens
// (TokenWalk::ReadEnd is the byte of the last bit position + 8), so none the memory of repeated
// walks must see ends in a lane.
inline constexpr std::int32_t LongestLaneRead =
    static_cast<std::int32_t>(RepeatedWalks::LongWalkBytes) - 1 - StepReadBytes - 8;
static_assert(LongestLaneRead > 0);

// The candidates waiting for a lane, in the state a lane starts them in: TokenWalk's at its first
// match. Sixteen entries of slack after the last, so that a refill may load a vector of lanes at
// any index (eight here, sixteen in codec/x86/LaneWalksAvx512.h).
struct Queue {
    static constexpr std::size_t Capacity = BlockStartFilter::RunLength + 16;
    std::array<std::int32_t, Capacity> position;
    std::array<std::int32_t, Capacity> size;
    std::array<std::int32_t, Capacity> literalsLeft;
    std::array<std::int32_t, Capacity> bit;
    std::array<std::int32_t, Capacity> readLimit;  // the last byte the lane may start a step in
    std::array<std::int32_t, Capacity> place;      // the offset's index in the run
    std::size_t count = 0;
};

// For each mask of eight lanes, the index of each lane among those set below it, one byte each:
// where a refilled lane takes its entry from the next queue entries.
inline constexpr std::array<std::uint64_t, 256> ExpandOrder = [] {
    std::array<std::uint64_t, 256> order{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        for (unsigned lane = 0; lane < 8; ++lane) {
            const auto rank = static_cast<std::uint64_t>(std::popcount(mask & ((1u << lane) - 1)));
            order[mask] |= rank << (8 * lane);
        }
    }
    return order;
}();

// For each mask of eight lanes, the lanes set, lowest first, one byte each: how the set lanes'
// values go to the front of a vector.
inline constexpr std::array<std::uint64_t, 256> CompressOrder = [] {
    std::array<std::uint64_t, 256> order{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        unsigned rank = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            if ((mask >> lane & 1) != 0) {
                order[mask] |= std::uint64_t{lane} << (8 * rank++);
            }
        }
    }
    return order;
}();

[[gnu::target("avx2")]] inline __m256i LaneOrder(const std::array<std::uint64_t, 256>& table,
                                                 unsigned mask) noexcept {
    return _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(table[mask])));
}

// All bits set in the lanes whose bit is set in mask.
[[gnu::target("avx2")]] inline __m256i LanesOf(unsigned mask) noexcept {
    const __m256i laneBits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    return _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(static_cast<int>(mask)), laneBits),
                              laneBits);
}

[[gnu::target("avx2")]] inline unsigned MaskOf(__m256i lanes) noexcept {
    return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(lanes)));
}

[[gnu::target("avx2")]] inline __m256i Lanes32(std::int32_t value) noexcept {
    return _mm256_set1_epi32(value);
}

// The 32 bits from each lane's byte, the first in bit 31, read in the lanes of readable (zero in
// the others).
[[gnu::target("avx2")]] inline __m256i BytesAt(const int* bytes, __m256i byte,
                                               __m256i readable) noexcept {
    const __m256i byteSwap =
        _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,  //
                         3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    return _mm256_shuffle_epi8(
        _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), bytes, byte, readable, 1), byteSwap);
}

// How many bits of a lane's 64-bit window are the stream's: those from its bit position on.
[[gnu::target("avx2")]] inline __m256i WindowBits64(__m256i bit) noexcept {
    return _mm256_sub_epi32(Lanes32(64), _mm256_and_si256(bit, Lanes32(7)));
}

// The gamma code at the top of each lane's window, as Bits::PeekGamma reads it: a code without a
// stop bit among the window's first 31 bits has a length over 32, which no window holds.
struct LaneGamma {
    __m256i value;
    __m256i length;
};

[[gnu::target("avx2")]] inline LaneGamma PeekGammaInLanes(__m256i window) noexcept {
    // The continue bits sit at the even places from the top, bits 31, 29, ..., 1, moved one down
    // so that the lane's value is positive. No two of them are neighbours, so as a float the
    // value's exponent is exactly the place of the highest: the first 1, the stop bit.
    const __m256i continueBits = _mm256_srli_epi32(
        _mm256_and_si256(window, Lanes32(static_cast<std::int32_t>(0xAAAAAAAA))), 1);
    const __m256i exponent =
        _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(continueBits)), 23);
    // The bits below the leading 1: a stop bit at bit 30 - 2k (exponent 127 + 30 - 2k) ends a code
    // of k value bits.
    const __m256i pairs = _mm256_srli_epi32(_mm256_sub_epi32(Lanes32(127 + 30), exponent), 1);
    // The value bits at the odd places, bits 30, 28, ..., 0, gathered into the low 16 bits, the
    // first one highest: those of each nibble by a table of 16, then the bytes' four each put
    // together by multiplies that add neighbours.
    const __m256i nibbleBits = _mm256_setr_epi8(0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3,  //
                                                0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3);
    const __m256i highNibbleBits = _mm256_slli_epi16(nibbleBits, 2);
    const __m256i nibbleMask = _mm256_set1_epi8(0x0F);
    const __m256i byteBits = _mm256_or_si256(
        _mm256_shuffle_epi8(nibbleBits, _mm256_and_si256(window, nibbleMask)),
        _mm256_shuffle_epi8(highNibbleBits,
                            _mm256_and_si256(_mm256_srli_epi16(window, 4), nibbleMask)));
    const __m256i valueBits =
        _mm256_madd_epi16(_mm256_maddubs_epi16(byteBits, _mm256_set1_epi16(16 << 8 | 1)),
                          _mm256_set1_epi32(256 << 16 | 1));
    const __m256i value = _mm256_srlv_epi32(_mm256_or_si256(valueBits, Lanes32(1 << 16)),
                                            _mm256_sub_epi32(Lanes32(16), pairs));
    return {value, _mm256_add_epi32(_mm256_add_epi32(pairs, pairs), Lanes32(1))};
}

// The same as Bits::PeekGammaOrOverlong reads it, from a window of 32 bits of the stream: a code
// too long for any block stands for OverlongValue and takes RefusedGammaBits.
[[gnu::target("avx2")]] inline LaneGamma PeekGammaOrOverlongInLanes(__m256i window) noexcept {
    const LaneGamma code = PeekGammaInLanes(window);
    const __m256i overlong = _mm256_cmpgt_epi32(code.length, Lanes32(Bits::MaxGammaBits));
    return {_mm256_blendv_epi8(code.value, Lanes32(static_cast<std::int32_t>(Bits::OverlongValue)),
                               overlong),
            _mm256_blendv_epi8(
                code.length, Lanes32(static_cast<std::int32_t>(Bits::RefusedGammaBits)), overlong)};
}

// Whether each lane's code lies in the bits of its window.
[[gnu::target("avx2")]] inline __m256i Seen(const LaneGamma& code, __m256i windowBits) noexcept {
    return _mm256_cmpgt_epi32(_mm256_add_epi32(windowBits, Lanes32(1)), code.length);
}

// Stores the lanes that order puts first at to (eight values, as many of them wanted as order
// names lanes).
[[gnu::target("avx2")]] inline void Append(std::int32_t* to, __m256i values,
                                           __m256i order) noexcept {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_permutevar8x32_epi32(values, order));
}

// What the queue could not take of eight candidates.
struct Unqueued {
    unsigned kept;    // walks that ended with the stream's first run, and fit
    unsigned handed;  // walks left to the scalar walk
};

// Puts the candidates of eight offsets of a run at the queue's end, in TokenWalk's state at
// their first match: those of candidates (bit j for the offset at place + j) whose stream start
// entry holds a resume point, and the others once their stream's first run is read. A walk
// that the first run ends is settled here (as one whose stream lies in zeros, where the first
// run is too long for any block).
[[gnu::target("avx2")]] inline Unqueued QueueEight(const std::uint32_t* headers,
                                                   const std::uint32_t* starts, const int* bytes,
                                                   std::int32_t place, unsigned candidates,
                                                   std::int32_t runBytes, Queue& queue) noexcept {
    const __m256i fields = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(headers));
    const __m256i start = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(starts));
    const __m256i byteMask = Lanes32(StreamStartEntry::ByteMask);
    const __m256i size = _mm256_srli_epi32(fields, HeaderFieldsEntry::SizeShift);
    const __m256i streamOffset =
        _mm256_and_si256(fields, Lanes32(HeaderFieldsEntry::StreamOffsetMask));
    const __m256i places =
        _mm256_add_epi32(Lanes32(place), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    // TokenWalk's constructor: the stream starts SizeHeaderLength + S - 2 bytes after the offset,
    // and the walk takes up its tokens at the resume point when there is one (a resume position
    // of 0 is none) below the size.
    const __m256i streamByte =
        _mm256_add_epi32(_mm256_add_epi32(places, streamOffset), Lanes32(SizeHeaderLength - 2));
    const __m256i literals = _mm256_sub_epi32(streamOffset, Lanes32(2));
    const __m256i resumePosition = _mm256_and_si256(start, byteMask);
    const unsigned resumes =
        MaskOf(_mm256_and_si256(_mm256_cmpgt_epi32(size, resumePosition),
                                _mm256_cmpgt_epi32(resumePosition, _mm256_setzero_si256()))) &
        candidates;
    __m256i position = resumePosition;
    __m256i literalsLeft = _mm256_sub_epi32(
        literals,
        _mm256_and_si256(_mm256_srli_epi32(start, StreamStartEntry::LiteralsShift), byteMask));
    __m256i bit =
        _mm256_add_epi32(_mm256_slli_epi32(streamByte, 3),
                         _mm256_and_si256(_mm256_srli_epi32(start, StreamStartEntry::BitsShift),
                                          Lanes32(StreamStartEntry::BitsMask)));
    unsigned queued = resumes;
    Unqueued unqueued{0, 0};
    if (const unsigned atStart = candidates & ~resumes; atStart != 0) {
        // TokenWalk::Lead at the stream's start, whose first bit is its byte's first: the 32 bits
        // read hold any first run.
        const __m256i readable = _mm256_andnot_si256(
            _mm256_cmpgt_epi32(streamByte, Lanes32(runBytes - 4)), LanesOf(atStart));
        const LaneGamma run = PeekGammaOrOverlongInLanes(BytesAt(bytes, streamByte, readable));
        const __m256i startPosition = run.value;
        const __m256i startLiterals = _mm256_sub_epi32(literals, run.value);
        const __m256i going = _mm256_and_si256(_mm256_cmpgt_epi32(size, startPosition), readable);
        const __m256i fits = _mm256_and_si256(
            _mm256_and_si256(_mm256_cmpeq_epi32(startPosition, size),
                             _mm256_cmpeq_epi32(startLiterals, _mm256_setzero_si256())),
            readable);
        const __m256i fromStart = LanesOf(atStart);
        position = _mm256_blendv_epi8(position, startPosition, fromStart);
        literalsLeft = _mm256_blendv_epi8(literalsLeft, startLiterals, fromStart);
        bit = _mm256_blendv_epi8(
            bit, _mm256_add_epi32(_mm256_slli_epi32(streamByte, 3), run.length), fromStart);
        queued |= MaskOf(going);
        unqueued = {MaskOf(fits), atStart & ~MaskOf(readable)};
    }
    const __m256i readLimit = _mm256_min_epi32(
        Lanes32(runBytes - StepReadBytes), _mm256_add_epi32(streamByte, Lanes32(LongestLaneRead)));
    const __m256i order = LaneOrder(CompressOrder, queued);
    Append(queue.position.data() + queue.count, position, order);
    Append(queue.size.data() + queue.count, size, order);
    Append(queue.literalsLeft.data() + queue.count, literalsLeft, order);
    Append(queue.bit.data() + queue.count, bit, order);
    Append(queue.readLimit.data() + queue.count, readLimit, order);
    Append(queue.place.data() + queue.count, places, order);
    queue.count += static_cast<std::size_t>(std::popcount(queued));
    return unqueued;
}

// Eight walks, one in each lane, in TokenWalk's terms.
struct EightWalks {
    __m256i position;
    __m256i size;
    __m256i literalsLeft;
    __m256i bit;  // the next token's first bit, counted from the run's first offset
    __m256i readLimit;
    __m256i place;
};

// What one step leaves for the lanes' bookkeeping.
struct StepEnd {
    unsigned ended;     // lanes whose walk is over: complete or an offset refused
    unsigned handed;    // lanes handed to the scalar walk
    unsigned readsFar;  // of those, lanes that would read past the image's end or the lane's limit
};

// Eight 64-bit values as two vectors of four, in the order in which the 32-bit lanes unpack
// within each half of a vector: lanes 0, 1, 4 and 5, and 2, 3, 6 and 7. So the lanes go to 64
// bits and back without a move across the halves.
struct Wide {
    __m256i even;  // lanes 0, 1, 4, 5
    __m256i odd;   // lanes 2, 3, 6, 7
};

// Each 32-bit lane's value as a 64-bit one.
[[gnu::target("avx2")]] inline Wide Widen(__m256i lanes) noexcept {
    return {_mm256_unpacklo_epi32(lanes, _mm256_setzero_si256()),
            _mm256_unpackhi_epi32(lanes, _mm256_setzero_si256())};
}

// The high 32 bits of each 64-bit lane, back in eight 32-bit lanes.
[[gnu::target("avx2")]] inline __m256i HighHalves(const Wide& wide) noexcept {
    return _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castsi256_ps(wide.even), _mm256_castsi256_ps(wide.odd), 0xDD));
}

[[gnu::target("avx2")]] inline Wide ShiftLeft(const Wide& wide, const Wide& by) noexcept {
    return {_mm256_sllv_epi64(wide.even, by.even), _mm256_sllv_epi64(wide.odd, by.odd)};
}

// The 64 bits from each lane's byte on, the first in bit 63, read in the lanes of readable.
[[gnu::target("avx2")]] inline Wide WideBytesAt(const int* bytes, __m256i byte,
                                                __m256i readable) noexcept {
    const __m256i byteSwap =
        _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,  //
                         7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    const auto* base = reinterpret_cast<const long long*>(bytes);
    const Wide at = Widen(byte);
    const __m256i even = _mm256_mask_i64gather_epi64(_mm256_setzero_si256(), base, at.even,
                                                     _mm256_unpacklo_epi32(readable, readable), 1);
    const __m256i odd = _mm256_mask_i64gather_epi64(_mm256_setzero_si256(), base, at.odd,
                                                    _mm256_unpackhi_epi32(readable, readable), 1);
    return {_mm256_shuffle_epi8(even, byteSwap), _mm256_shuffle_epi8(odd, byteSwap)};
}

// TokenWalk::Step in each of the live lanes, all at a match, over the run's bytes. The 64 bits
// read at the step's first byte hold the offset and at least 41 bits after it: any length code,
// and mostly the lead after it.
[[gnu::target("avx2")]] inline StepEnd Step(EightWalks& walks, __m256i live,
                                            const int* bytes) noexcept {
    const __m256i readable = _mm256_andnot_si256(
        _mm256_cmpgt_epi32(_mm256_srli_epi32(walks.bit, 3), walks.readLimit), live);
    const __m256i unreadable = _mm256_andnot_si256(readable, live);
    __m256i handed = unreadable;
    // The offset width, the bit length of the position (1 to 65535), from the exponent of the
    // position as a float, which holds it exactly.
    const __m256i width = _mm256_sub_epi32(
        _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(walks.position)), 23),
        Lanes32(126));
    // The 8 bytes from the step's first byte; the offset lies in their first 32 bits (at most 7
    // + 16 of them).
    const Wide bytesRead = WideBytesAt(bytes, _mm256_srli_epi32(walks.bit, 3), readable);
    const __m256i inByte = _mm256_and_si256(walks.bit, Lanes32(7));
    const __m256i offset = _mm256_srlv_epi32(_mm256_sllv_epi32(HighHalves(bytesRead), inByte),
                                             _mm256_sub_epi32(Lanes32(32), width));
    const __m256i offsetHolds =
        _mm256_and_si256(_mm256_cmpgt_epi32(walks.position, offset), readable);
    const __m256i tailBit = _mm256_add_epi32(walks.bit, width);
    const Wide tail = ShiftLeft(bytesRead, Widen(_mm256_add_epi32(inByte, width)));
    // The length code (the window holds 32 bits of it), then the lead after it (the flag and,
    // when it asks for one, the run) unless the data ends with the match.
    const LaneGamma length = PeekGammaInLanes(HighHalves(tail));
    const __m256i matched =
        _mm256_add_epi32(walks.position, _mm256_add_epi32(length.value, Lanes32(2)));
    const __m256i leadBit = _mm256_add_epi32(tailBit, length.length);
    const __m256i leads = _mm256_and_si256(_mm256_cmpgt_epi32(walks.size, matched), offsetHolds);
    const __m256i leadWindow = HighHalves(ShiftLeft(tail, Widen(length.length)));
    // The window's bits from the lead on: 64 - (bit % 8) - width - the length's bits.
    const __m256i leadWindowBits = _mm256_min_epi32(
        Lanes32(32),
        _mm256_sub_epi32(WindowBits64(walks.bit), _mm256_add_epi32(width, length.length)));
    const __m256i flag = _mm256_srai_epi32(leadWindow, 31);  // 1: another match follows
    const LaneGamma leadRun = PeekGammaInLanes(_mm256_slli_epi32(leadWindow, 1));
    const __m256i runSeen = Seen(leadRun, _mm256_sub_epi32(leadWindowBits, Lanes32(1)));
    const __m256i runValue = _mm256_andnot_si256(flag, _mm256_and_si256(leadRun.value, leads));
    const __m256i leadBits = _mm256_and_si256(
        _mm256_blendv_epi8(_mm256_add_epi32(leadRun.length, Lanes32(1)), Lanes32(1), flag), leads);
    const __m256i position = _mm256_add_epi32(matched, runValue);
    const __m256i literalsLeft = _mm256_sub_epi32(walks.literalsLeft, runValue);
    const __m256i bit = _mm256_add_epi32(leadBit, leadBits);
    // A run beyond the bits read, or a length code too long for any block (whose 31 bits without
    // a stop bit the window holds), goes to the scalar walk.
    handed = _mm256_or_si256(handed, _mm256_andnot_si256(_mm256_or_si256(flag, runSeen), leads));
    handed = _mm256_or_si256(
        handed, _mm256_and_si256(_mm256_cmpgt_epi32(length.length, Lanes32(Bits::MaxGammaBits)),
                                 offsetHolds));
    // A refused offset ends the walk at RefusedPosition, which no size reaches.
    walks.position = _mm256_blendv_epi8(Lanes32(static_cast<std::int32_t>(RefusedPosition)),
                                        position, offsetHolds);
    walks.literalsLeft = literalsLeft;
    walks.bit = bit;
    const __m256i ended =
        _mm256_andnot_si256(_mm256_cmpgt_epi32(walks.size, walks.position), readable);
    return {MaskOf(ended) & ~MaskOf(handed), MaskOf(handed), MaskOf(unreadable)};
}

// Sets the lanes of into to the entries from that order names for them.
[[gnu::target("avx2")]] inline void TakeLanes(__m256i& lanes, const std::int32_t* from,
                                              __m256i order, __m256i into) noexcept {
    const __m256i entries = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    lanes = _mm256_blendv_epi8(lanes, _mm256_permutevar8x32_epi32(entries, order), into);
}

// Gives the lanes of free (whose walks ended, or none yet) the queue's next candidates from
// next on, as far as there are any; the lanes left without one are no longer live.
[[gnu::target("avx2,bmi2")]] inline void Refill(EightWalks& walks, const Queue& queue,
                                                std::size_t& next, unsigned free,
                                                unsigned& liveMask) noexcept {
    const std::size_t left = queue.count - next;
    const auto taken = static_cast<unsigned>(
        std::min<std::size_t>(left, static_cast<std::size_t>(std::popcount(free))));
    // The lowest free lanes, one for each entry taken.
    const unsigned filled = _pdep_u32((1u << taken) - 1, free);
    const __m256i order = LaneOrder(ExpandOrder, free);
    const __m256i into = LanesOf(filled);
    TakeLanes(walks.position, queue.position.data() + next, order, into);
    TakeLanes(walks.size, queue.size.data() + next, order, into);
    TakeLanes(walks.literalsLeft, queue.literalsLeft.data() + next, order, into);
    TakeLanes(walks.bit, queue.bit.data() + next, order, into);
    TakeLanes(walks.readLimit, queue.readLimit.data() + next, order, into);
    TakeLanes(walks.place, queue.place.data() + next, order, into);
    next += taken;
    liveMask = (liveMask & ~free) | filled;
}

// The walks the lanes are done with, in the order they ended: each one's place in the run, with
// a flag for a walk that fits and one for a walk handed to the scalar walk.
struct Done {
    static constexpr std::int32_t Fits = 1 << 29;
    static constexpr std::int32_t Handed = 1 << 30;
    static constexpr std::int32_t PlaceMask = 0xFFFF;
    std::array<std::int32_t, Queue::Capacity> walks;
    std::size_t count = 0;
};

// Notes the live lanes whose walks ended in a step, or which the step handed to the scalar walk,
// and refills them: without a branch on which lanes are done, which no processor predicts.
[[gnu::target("avx2,bmi2")]] inline void Settle(EightWalks& walks, StepEnd end, unsigned& liveMask,
                                                const Queue& queue, std::size_t& next,
                                                Done& done) noexcept {
    const unsigned over = (end.ended | end.handed) & liveMask;
    // A walk that ended fits when its tokens end exactly at the size and take exactly the
    // literal area; it read only bytes inside the image (TokenWalk::Fits).
    const __m256i fits = _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpeq_epi32(walks.position, walks.size),
                         _mm256_cmpeq_epi32(walks.literalsLeft, _mm256_setzero_si256())),
        LanesOf(end.ended));
    const __m256i noted = _mm256_or_si256(
        walks.place, _mm256_or_si256(_mm256_and_si256(fits, Lanes32(Done::Fits)),
                                     _mm256_and_si256(LanesOf(end.handed), Lanes32(Done::Handed))));
    Append(done.walks.data() + done.count, noted, LaneOrder(CompressOrder, over));
    done.count += static_cast<std::size_t>(std::popcount(over));
    Refill(walks, queue, next, over, liveMask);
}

// Sets the bits of kept and handed for the walks done, by their places in the run.
inline void NoteDone(const Done& done, std::span<std::uint64_t> kept,
                     std::span<std::uint64_t> handed) noexcept {
    for (std::size_t i = 0; i < done.count; ++i) {
        const std::int32_t walk = done.walks[i];
        const auto place = static_cast<std::uint32_t>(walk & Done::PlaceMask);
        kept[place / 64] |= std::uint64_t{(walk & Done::Fits) != 0} << (place % 64);
        handed[place / 64] |= std::uint64_t{(walk & Done::Handed) != 0} << (place % 64);
    }
}

// Hands the walks of the live lanes to the scalar walk.
[[gnu::target("avx2")]] inline void HandOn(const EightWalks& walks, unsigned liveMask,
                                           Done& done) noexcept {
    Append(done.walks.data() + done.count, _mm256_or_si256(walks.place, Lanes32(Done::Handed)),
           LaneOrder(CompressOrder, liveMask));
    done.count += static_cast<std::size_t>(std::popcount(liveMask));
}

}  // namespace Lanes

// Walks the candidates of a run of offsets from first in eight lanes: bit i of candidates[c] for
// the offset first + 64c + i, whose first look filled handoffs[c]. Sets bit i of kept[c] when the
// walk of that offset keeps every rule the walk checks, as WalkCandidates does, and bit i of
// handed[c] when the lanes leave the walk to the scalar walk instead (kept[c] and handed[c] start
// at zero). Two sets of eight lanes step in turn, so that the processor overlaps their gathers.
[[gnu::target("avx2,bmi2")]] inline void WalkInLanes(std::span<const std::uint8_t> image,
                                                     std::size_t first,
                                                     std::span<const std::uint64_t> candidates,
                                                     std::span<const Handoff> handoffs,
                                                     std::span<std::uint64_t> kept,
                                                     std::span<std::uint64_t> handed) noexcept {
    using namespace Lanes;
    const auto runBytes =
        static_cast<std::int32_t>(std::min<std::size_t>(image.size() - first, MaxLaneBytes));
    const auto* bytes = reinterpret_cast<const int*>(image.data() + first);
    Queue queue;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        for (unsigned group = 0; group < 64; group += 8) {
            const auto eight = static_cast<unsigned>(candidates[c] >> group & 0xFF);
            if (eight == 0) {
                continue;
            }
            const Unqueued unqueued = QueueEight(
                handoffs[c].headers.data() + group, handoffs[c].starts.data() + group, bytes,
                static_cast<std::int32_t>(64 * c + group), eight, runBytes, queue);
            kept[c] |= std::uint64_t{unqueued.kept} << group;
            handed[c] |= std::uint64_t{unqueued.handed} << group;
        }
    }
    EightWalks a{};
    EightWalks b{};
    unsigned liveA = 0;
    unsigned liveB = 0;
    std::size_t next = 0;
    Refill(a, queue, next, 0xFF, liveA);
    Refill(b, queue, next, 0xFF, liveB);
    Done done;
    while ((liveA | liveB) != 0) {
        const StepEnd endA = Step(a, LanesOf(liveA), bytes);
        const StepEnd endB = Step(b, LanesOf(liveB), bytes);
        Settle(a, endA, liveA, queue, next, done);
        Settle(b, endB, liveB, queue, next, done);
        if ((endA.readsFar | endB.readsFar) != 0) [[unlikely]] {
            // A walk that reads this far is mostly one of a fill of one pattern, whose other
            // offsets read as far: the scalar walk takes the rest of the run, and the memory of
            // repeated walks that it tells gives their verdicts at once.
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

}  // namespace LZSS::Filter

#endif
