// BlockStartFilter keeps most offsets of a scan away from the inspector: one look at the header
// and a table for every offset (eight at a time with AVX2), then a walk of the tokens for the
// few left, two walks side by side, a match and what follows it read by one table lookup.
#include "codec/BlockStartFilter.h"

#include "codec/BitStream.h"

#include <algorithm>
#include <bit>

// The AVX2 first look and the walks compiled for BMI2, chosen at run time, on x86 with a
// GNU-compatible compiler, unless KORVANE_UNPACK_PORTABLE asks for the portable code alone.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && \
    !defined(KORVANE_UNPACK_PORTABLE)
#define KORVANE_SCAN_AVX2 1
#include <immintrin.h>
#endif

namespace LZSS {

namespace {

using Bits::GammaCode;
using Bits::PeekGammaOrOverlong;

// The codes of up to 9 bits, which are nearly all codes in noise, come from a table of 512 entries.
constexpr std::uint32_t ShortGammaBits = 9;

std::vector<std::uint16_t> MakeShortGammaTable() {
    std::vector<std::uint16_t> table(std::size_t{1} << ShortGammaBits);
    for (std::uint64_t bits = 0; bits < table.size(); ++bits) {
        const GammaCode code = PeekGammaOrOverlong(bits << (64 - ShortGammaBits));
        if (code.length <= ShortGammaBits) {
            table[bits] = static_cast<std::uint16_t>(code.value << 4 | code.length);
        }
    }
    return table;
}

// The code an entry of the table stands for (none for the entry 0).
GammaCode ShortGamma(std::uint32_t entry) { return {entry >> 4, entry & 15}; }

// What starts a walk's step: after a match its flag, and the literal run when the flag (or the
// stream's start) asks for one. A table gives both from the next 10 bits and whether a match's
// flag comes first, as run value << 5 | bits they take (a flag of 1 alone: value 0 and 1 bit),
// or 0 when the run's code is longer than the table reads.
constexpr std::uint32_t LeadBits = 10;

// The lead at the top of window, read without a table: after a match (afterMatch 1) its flag and
// the literal run when the flag asks for one, or the stream's first run (afterMatch 0). Gives
// the run's value (0 when another match follows) and the bits the lead takes.
GammaCode PeekLead(std::uint64_t window, std::uint32_t afterMatch) {
    if (afterMatch != 0 && (window >> 63) != 0) {
        return {0, 1};
    }
    const GammaCode run = PeekGammaOrOverlong(window << afterMatch);
    return {run.value, afterMatch + run.length};
}

std::vector<std::uint16_t> MakeLeadTable() {
    std::vector<std::uint16_t> table(std::size_t{2} << LeadBits);
    for (std::uint32_t afterMatch = 0; afterMatch <= 1; ++afterMatch) {
        for (std::uint64_t bits = 0; bits < (std::uint64_t{1} << LeadBits); ++bits) {
            const GammaCode lead = PeekLead(bits << (64 - LeadBits), afterMatch);
            if (lead.length <= LeadBits) {
                table[afterMatch << LeadBits | bits] =
                    static_cast<std::uint16_t>(lead.value << 5 | lead.length);
            }
        }
    }
    return table;
}

// What follows a match's offset: its length code, then the flag and, when the flag asks for
// one, the literal run. A table gives all three from the next 13 bits, so that a walk's step
// reads a whole match and the run after it with one lookup. An entry holds the length + 2 (the
// match's bytes), the run's value (0 when another match follows), the length code's bits and the
// bits of all three; it is 0 when they take more than the 13 bits.
constexpr std::uint32_t MatchTailBits = 13;

struct MatchTail {
    static constexpr std::uint32_t FieldMask = 0x7F;
    static constexpr std::uint32_t RunShift = 7;
    static constexpr std::uint32_t LengthBitsShift = 14;
    static constexpr std::uint32_t BitsShift = 18;

    static constexpr std::uint32_t Pack(std::uint32_t matchBytes, std::uint32_t run,
                                        std::uint32_t lengthBits, std::uint32_t bits) {
        return matchBytes | run << RunShift | lengthBits << LengthBitsShift | bits << BitsShift;
    }
    static constexpr std::uint32_t MatchBytes(std::uint32_t entry) { return entry & FieldMask; }
    static constexpr std::uint32_t Run(std::uint32_t entry) {
        return entry >> RunShift & FieldMask;
    }
    static constexpr std::uint32_t LengthBits(std::uint32_t entry) {
        return entry >> LengthBitsShift & 0xF;
    }
    static constexpr std::uint32_t Bits(std::uint32_t entry) { return entry >> BitsShift; }
};

std::vector<std::uint32_t> MakeMatchTailTable() {
    std::vector<std::uint32_t> table(std::size_t{1} << MatchTailBits);
    for (std::uint64_t bits = 0; bits < table.size(); ++bits) {
        const std::uint64_t window = bits << (64 - MatchTailBits);
        const GammaCode length = PeekGammaOrOverlong(window);
        const GammaCode lead = PeekLead(window << length.length, 1);
        const std::uint32_t used = length.length + lead.length;
        // Each code leaves room for the flag and a bit of the other, so in 13 bits it takes at
        // most 11 (a gamma code's length is odd): its value lies below 64 and fits its 7 bits.
        static_assert(MatchTailBits <= 13);
        if (used <= MatchTailBits) {
            table[bits] = MatchTail::Pack(length.value + 2, lead.value, length.length, used);
        }
    }
    return table;
}

// How many leading bits of a bit stream the filter's table looks at, and the entry for "no match
// in them copies from at or after itself".
constexpr std::uint32_t FilterBits = 16;
constexpr std::uint8_t NoFault = 255;
// Where an entry of the table of stream starts keeps the fault position, above the resume point.
constexpr std::uint32_t FaultShift = 24;

// The largest size of a block whose stream starts as the entry says: the position of the match
// that copies from at or after itself, or any size when there is none.
constexpr std::uint32_t LargestSize(std::uint32_t entry) {
    const std::uint32_t fault = entry >> FaultShift;
    return fault == NoFault ? MaxUnpackedSize : fault;
}

// Where a walk may take up a block's tokens: at a match, before its offset (the literal run or
// the flag before it read).
struct ResumePoint {
    std::uint32_t position = 0;
    std::uint32_t literals = 0;
    std::uint32_t bits = 0;

    // Packed for the table: position, literals and bits.
    std::uint32_t Packed() const { return position | literals << 8 | bits << 16; }
};

// What the first 16 bits of a bit stream tell by themselves: the position of the first match in
// them whose offset is not below its position (NoFault when there is none), and the last resume
// point before which every token lies wholly inside them, below position 255. Sizes and the
// literal area are not known here.
struct StreamStart {
    std::uint32_t faultPosition = NoFault;
    ResumePoint resume;
};

StreamStart ReadStreamStart(std::uint32_t first16) {
    const std::uint64_t window = std::uint64_t{first16} << (64 - FilterBits);
    StreamStart start;
    ResumePoint done;  // the tokens read so far
    bool literalRun = true;
    for (;;) {
        const std::uint64_t rest = window << done.bits;
        ResumePoint next = done;
        if (literalRun) {
            const GammaCode run = PeekGammaOrOverlong(rest);
            next.bits += run.length;
            next.position += run.value;
            next.literals += run.value;
        } else {
            const std::uint32_t width = Bits::OffsetWidth(done.position);
            if (done.bits + width > FilterBits) {
                return start;
            }
            if (rest >> (64 - width) >= done.position) {
                start.faultPosition = done.position;
                return start;
            }
            const GammaCode length = PeekGammaOrOverlong(rest << width);
            next.bits += width + length.length;
            next.position += length.value + 2;
        }
        if (next.bits > FilterBits || next.position >= NoFault) {
            return start;
        }
        done = next;
        if (literalRun) {
            // A match comes next.
            start.resume = done;
            literalRun = false;
            continue;
        }
        if (done.bits == FilterBits) {
            return start;
        }
        // The flag: 1 for another match, 0 for a run.
        literalRun = ((window << done.bits) >> 63) == 0;
        done.bits += 1;
        if (!literalRun) {
            start.resume = done;
        }
    }
}

}  // namespace

namespace {

// Whether the processor runs the AVX2 way: AVX2 and BMI2 (and with BMI2, LZCNT). It is asked
// once, the first time.
bool Avx2Available() noexcept {
#ifdef KORVANE_SCAN_AVX2
    static const bool available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
    return available;
#else
    return false;
#endif
}

}  // namespace

BlockStartFilter::BlockStartFilter(bool bigEndian, std::uint32_t minSize, Instructions instructions)
    : bigEndian_(bigEndian),
      minSize_(minSize),
      avx2_(instructions == Instructions::Fastest && Avx2Available()),
      streamStarts_(std::size_t{1} << FilterBits),
      shortGamma_(MakeShortGammaTable()),
      leadCodes_(MakeLeadTable()),
      matchTails_(MakeMatchTailTable()) {
    for (std::uint32_t bits = 0; bits < streamStarts_.size(); ++bits) {
        const StreamStart start = ReadStreamStart(bits);
        streamStarts_[bits] = start.resume.Packed() | start.faultPosition << FaultShift;
    }
}

namespace {

// The bytes the first look reads from an offset on: the header, up to 65535 literal bytes after
// the stream offset field, and the stream's first two bytes.
constexpr std::size_t FirstLookReach = SizeHeaderLength + 0xFFFF;

template <bool BigEndian>
std::uint32_t FieldAt(const std::uint8_t* at) noexcept {
    return BigEndian ? std::uint32_t{at[0]} << 8 | at[1] : std::uint32_t{at[1]} << 8 | at[0];
}

// The header's two fields as the first look hands them to the walks.
constexpr std::uint32_t HeaderFields(std::uint32_t size, std::uint32_t streamOffset) {
    return size << 16 | streamOffset;
}

// The first look for count offsets from first whose every byte it reads lies in the image, as
// for all but the last 64 KiB of it: the rules of MayStart without a bounds test, in the byte
// order fixed at compile time, so that one offset costs a few instructions.
template <bool BigEndian>
std::uint64_t MayStartInside(const std::uint8_t* first, std::size_t count, std::uint32_t minSize,
                             const std::uint32_t* streamStarts, std::uint32_t* headers,
                             std::uint32_t* starts) noexcept {
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* at = first + i;
        const std::uint32_t size = FieldAt<BigEndian>(at);
        const std::uint32_t streamOffset = FieldAt<BigEndian>(at + 2);
        const std::uint8_t* stream = at + 2 + streamOffset;
        const std::uint32_t entry = streamStarts[std::uint32_t{stream[0]} << 8 | stream[1]];
        headers[i] = HeaderFields(size, streamOffset);
        starts[i] = entry;
        const std::uint32_t keep = static_cast<std::uint32_t>(size >= minSize) &
                                   static_cast<std::uint32_t>(streamOffset - 2 <= size) &
                                   static_cast<std::uint32_t>(size <= LargestSize(entry));
        mask |= std::uint64_t{keep} << i;
    }
    return mask;
}

#ifdef KORVANE_SCAN_AVX2
// The same rules for eight offsets from first at once, one offset in each 32-bit lane. The
// header fields of all eight lie in the 16 bytes from first; each lane's stream start and
// table entry come by a gather. It reads 16 bytes from first and the 4 bytes from each stream
// start, so it needs FirstLookReach + 8 bytes from first on.
template <bool BigEndian>
[[gnu::target("avx2")]] std::uint32_t MayStartEightAvx2(const std::uint8_t* first,
                                                        std::uint32_t minSize,
                                                        const std::uint32_t* streamStarts,
                                                        std::uint32_t* headers,
                                                        std::uint32_t* starts) noexcept {
    // Lane j gets S in its low half and the size field in its high half, from bytes j to j + 3
    // (each 128-bit half shuffles its own copy of the 16 bytes): HeaderFields, as handed on.
    const __m256i fieldOrder =
        BigEndian ? _mm256_setr_epi8(3, 2, 1, 0, 4, 3, 2, 1, 5, 4, 3, 2, 6, 5, 4, 3,  //
                                     7, 6, 5, 4, 8, 7, 6, 5, 9, 8, 7, 6, 10, 9, 8, 7)
                  : _mm256_setr_epi8(2, 3, 0, 1, 3, 4, 1, 2, 4, 5, 2, 3, 5, 6, 3, 4,  //
                                     6, 7, 4, 5, 7, 8, 5, 6, 8, 9, 6, 7, 9, 10, 7, 8);
    const __m256i bytes =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first)));
    const __m256i fields = _mm256_shuffle_epi8(bytes, fieldOrder);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(headers), fields);
    const __m256i size = _mm256_srli_epi32(fields, 16);
    const __m256i streamOffset = _mm256_and_si256(fields, _mm256_set1_epi32(0xFFFF));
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
    // size <= LargestSize(entry): no fault in the first bits, or one at or past the size.
    const __m256i fault = _mm256_srli_epi32(entry, FaultShift);
    const __m256i noFault = _mm256_cmpeq_epi32(fault, _mm256_set1_epi32(NoFault));
    const __m256i faultAtOrPastSize =
        _mm256_cmpgt_epi32(_mm256_add_epi32(fault, _mm256_set1_epi32(1)), size);
    const __m256i sizeFits = _mm256_or_si256(noFault, faultAtOrPastSize);
    const __m256i keep = _mm256_and_si256(sizeFits, headerHolds);
    return static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(keep)));
}

template <bool BigEndian>
[[gnu::target("avx2")]] std::uint64_t MayStartInsideAvx2(const std::uint8_t* first,
                                                         std::size_t count, std::uint32_t minSize,
                                                         const std::uint32_t* streamStarts,
                                                         std::uint32_t* headers,
                                                         std::uint32_t* starts) noexcept {
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < count; i += 8) {
        mask |= std::uint64_t{MayStartEightAvx2<BigEndian>(first + i, minSize, streamStarts,
                                                           headers + i, starts + i)}
                << i;
    }
    return mask;
}
#endif

}  // namespace

template <bool Avx2>
std::uint64_t BlockStartFilter::MayStart(std::span<const std::uint8_t> image, std::size_t first,
                                         std::size_t count, Handoff& handoff) const noexcept {
    const std::size_t length = image.size();
    const std::uint32_t* table = streamStarts_.data();
    std::uint32_t* headers = handoff.headers.data();
    std::uint32_t* starts = handoff.starts.data();
#ifdef KORVANE_SCAN_AVX2
    if constexpr (Avx2) {
        if (count % 8 == 0 && first + count + FirstLookReach + 8 <= length) {
            return bigEndian_ ? MayStartInsideAvx2<true>(image.data() + first, count, minSize_,
                                                         table, headers, starts)
                              : MayStartInsideAvx2<false>(image.data() + first, count, minSize_,
                                                          table, headers, starts);
        }
    }
#endif
    if (first + count + FirstLookReach <= length) {
        return bigEndian_ ? MayStartInside<true>(image.data() + first, count, minSize_, table,
                                                 headers, starts)
                          : MayStartInside<false>(image.data() + first, count, minSize_, table,
                                                  headers, starts);
    }
    // Near the end: every read checked, bytes past the end read as zeros.
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < count && first + i + SizeHeaderLength <= length; ++i) {
        const std::size_t at = first + i;
        const std::uint32_t size = Bits::ReadField(image, at, bigEndian_);
        const std::uint32_t streamOffset = Bits::ReadField(image, at + 2, bigEndian_);
        const std::size_t streamAt = at + 2 + streamOffset;
        // S - 2 wraps around for S below 2, which then fails the literal count test too.
        const std::uint32_t headerHolds = static_cast<std::uint32_t>(size >= minSize_) &
                                          static_cast<std::uint32_t>(streamOffset - 2 <= size) &
                                          static_cast<std::uint32_t>(streamAt <= length);
        // The stream's first two bytes, zero past the end: a token that needs them fails there
        // anyway. The index is clamped and the byte masked, so that nothing is read past the end.
        const auto byteAt = [&](std::size_t index) {
            const std::uint32_t inside = 0u - static_cast<std::uint32_t>(index < length);
            return image[std::min(index, length - 1)] & inside;
        };
        const std::uint32_t high = byteAt(streamAt);
        const std::uint32_t low = byteAt(streamAt + 1);
        headers[i] = HeaderFields(size, streamOffset);
        starts[i] = table[high << 8 | low];
        const std::uint32_t keep =
            headerHolds & static_cast<std::uint32_t>(size <= LargestSize(starts[i]));
        mask |= std::uint64_t{keep} << i;
    }
    return mask;
}

namespace {

// A position no block reaches: where a walk goes when a match breaks the offset rule, so that
// the one test of the position ends it.
constexpr std::uint32_t RefusedPosition = 0x40000;

// The filter's second look at one block: where its next token starts and what its tokens have
// produced so far. It reads the tokens by the rules that decide nearly every block of noise or
// text (runs and matches in place of each other, offsets below their positions) and stops at
// once when one is broken; the other rules it checks once, at the end: that the tokens end
// exactly at the size, take exactly the literal area and lie inside the bytes. A token past the
// size or the literal area is thus found at the end instead of where it is read, which changes
// no verdict: positions and literals taken only grow. The image and the tables come with every
// call, so that two walks side by side share them in registers.
class TokenWalk {
public:
    // The walk of the block at image[at], whose header MayStart passed (so S is at least 2),
    // with the header fields and the entry of the table of stream starts that MayStart handed
    // on. The tokens before the entry's resume point passed MayStart's offset test already; when
    // they do not reach the end of the data, the walk starts there, at a match.
    TokenWalk(std::size_t at, std::uint32_t headerFields, std::uint32_t resume)
        : size_(headerFields >> 16),
          literalsLeft_((headerFields & 0xFFFF) - 2),
          bit_((at + SizeHeaderLength + literalsLeft_) * 8) {
        const std::uint32_t position = resume & 0xFF;
        if (position < size_) {
            position_ = position;
            literalsLeft_ -= resume >> 8 & 0xFF;
            bit_ += resume >> 16 & 0x1F;
        }
    }

    // Whether the walk stands at the stream's start, before its first literal run: when the
    // resume point was none or lay past the end of the data.
    bool AtStart() const { return position_ == 0; }

    // Whether the walk is still reading: no offset refused and the data not complete yet.
    bool Going() const { return position_ < size_; }

    // Whether the tokens read keep every rule the walk checks. Bits past the end read as zeros,
    // and zeros break a rule at once (a length code without its stop bit), so a walk that strays
    // past the end fails there or ends past it: one look at the end suffices. A match's flag is
    // read with the token after it, so none is counted after the last match.
    bool Fits(std::span<const std::uint8_t> image) const {
        return position_ == size_ && literalsLeft_ == 0 && bit_ <= std::uint64_t{image.size()} * 8;
    }

    // Reads the flag after a match (afterMatch) and the literal run when the flag asks for one,
    // or the stream's first run: afterwards the walk stands at a match, or is done.
    void Lead(std::span<const std::uint8_t> image, const std::uint16_t* leadTable,
              std::uint32_t afterMatch) {
        const std::uint64_t window = Bits::WindowAt(image, bit_);
        const auto nextBits = static_cast<std::uint32_t>(window >> (64 - LeadBits));
        const std::uint32_t lead = leadTable[afterMatch << LeadBits | nextBits];
        std::uint32_t runValue = lead >> 5;
        std::uint32_t leadLength = lead & 31;
        if (lead == 0) [[unlikely]] {
            const GammaCode longLead = PeekLead(window, afterMatch);
            runValue = longLead.value;
            leadLength = longLead.length;
        }
        position_ += runValue;
        literalsLeft_ -= runValue;
        bit_ += leadLength;
    }

    // Reads the match the walk stands at (position_ is at least 1: every stream starts with a
    // run of at least 1), and the flag and literal run after it, when the data goes on. The
    // window holds at least 57 bits: the widest offset and the 13 bits of the match tail table.
    void Step(std::span<const std::uint8_t> image, const std::uint16_t* gammaTable,
              const std::uint16_t* leadTable, const std::uint32_t* tailTable) {
        const std::uint64_t window = Bits::WindowAt(image, bit_);
        const std::uint32_t width = Bits::OffsetWidth(position_);
        const auto offset = static_cast<std::uint32_t>(window >> (64 - width));
        if (offset >= position_) {
            position_ = RefusedPosition;
            return;
        }
        const std::uint64_t tail = window << width;
        const std::uint32_t entry = tailTable[tail >> (64 - MatchTailBits)];
        if (entry == 0) [[unlikely]] {
            // A long code: the length by the gamma table or read again, then the lead.
            const std::uint32_t lengthEntry = gammaTable[tail >> (64 - ShortGammaBits)];
            const GammaCode length = lengthEntry != 0
                                         ? ShortGamma(lengthEntry)
                                         : PeekGammaOrOverlong(Bits::WindowAt(image, bit_ + width));
            position_ += length.value + 2;
            bit_ += width + length.length;
            if (position_ < size_) {
                Lead(image, leadTable, 1);
            }
            return;
        }
        position_ += MatchTail::MatchBytes(entry);
        if (position_ >= size_) [[unlikely]] {
            // The data ends with this match: its flag and what follows are not the block's.
            bit_ += width + MatchTail::LengthBits(entry);
            return;
        }
        const std::uint32_t run = MatchTail::Run(entry);
        position_ += run;
        literalsLeft_ -= run;
        bit_ += width + MatchTail::Bits(entry);
    }

private:
    std::uint32_t size_;
    std::uint32_t literalsLeft_;  // the literal area's bytes not yet taken (wraps when overtaken)
    std::uint64_t bit_;           // the next token's first bit, counted from the image's start
    std::uint32_t position_ = 0;
};

}  // namespace

// A walk is a chain in which each token waits for the one before; two walks side by side let the
// processor overlap their chains, and when one ends the next candidate takes its place, so that
// both chains stay busy to the last candidates.
// Inlined into both ways of Candidates, so that the AVX2 way compiles it for BMI2.
[[gnu::always_inline]] inline std::uint64_t BlockStartFilter::Sift(
    std::span<const std::uint8_t> image, std::size_t first, std::uint64_t candidates,
    const Handoff& handoff) const noexcept {
    if (candidates == 0) {
        return 0;
    }
    const std::uint16_t* gammaTable = shortGamma_.data();
    const std::uint16_t* leadTable = leadCodes_.data();
    const std::uint32_t* tailTable = matchTails_.data();
    const auto next = [&] {
        const int place = std::countr_zero(candidates);
        candidates &= candidates - 1;
        return place;
    };
    const auto walkAt = [&](int place) {
        const auto i = static_cast<std::size_t>(place);
        TokenWalk walk(first + i, handoff.headers[i], handoff.starts[i]);
        if (walk.AtStart()) [[unlikely]] {
            walk.Lead(image, leadTable, 0);
        }
        return walk;
    };
    const auto step = [&](TokenWalk& walk) {
        walk.Step(image, gammaTable, leadTable, tailTable);
    };
    std::uint64_t kept = 0;
    // Walks one to its end and keeps its offset when it fits.
    const auto finish = [&](TokenWalk& walk, int place) {
        while (walk.Going()) {
            step(walk);
        }
        kept |= std::uint64_t{walk.Fits(image)} << place;
    };
    int placeA = next();
    TokenWalk a = walkAt(placeA);
    if (candidates == 0) {
        finish(a, placeA);
        return kept;
    }
    int placeB = next();
    TokenWalk b = walkAt(placeB);
    // The walk that ended gives its place to the next candidate; when there is none, the other
    // walk is the last. False when the candidates are done.
    const auto replace = [&](TokenWalk& ended, int& endedPlace, TokenWalk& other, int otherPlace) {
        kept |= std::uint64_t{ended.Fits(image)} << endedPlace;
        if (candidates == 0) {
            finish(other, otherPlace);
            return false;
        }
        endedPlace = next();
        ended = walkAt(endedPlace);
        return true;
    };
    for (;;) {
        while (a.Going() && b.Going()) {
            step(a);
            step(b);
        }
        // Two calls rather than one through a reference to either walk, which would keep both
        // walks in memory instead of registers.
        const bool more =
            !a.Going() ? replace(a, placeA, b, placeB) : replace(b, placeB, a, placeA);
        if (!more) {
            return kept;
        }
    }
}

std::uint64_t BlockStartFilter::CandidatesPortable(std::span<const std::uint8_t> image,
                                                   std::size_t first,
                                                   std::size_t count) const noexcept {
    Handoff handoff;
    return Sift(image, first, MayStart<false>(image, first, count, handoff), handoff);
}

#ifdef KORVANE_SCAN_AVX2
// Compiled for AVX2, BMI2 and LZCNT, with the walks inlined, so that their shifts and bit
// counts take one instruction each.
[[gnu::target("avx2,bmi2,lzcnt"), gnu::flatten]] std::uint64_t BlockStartFilter::CandidatesAvx2(
    std::span<const std::uint8_t> image, std::size_t first, std::size_t count) const noexcept {
    Handoff handoff;
    return Sift(image, first, MayStart<true>(image, first, count, handoff), handoff);
}
#else
std::uint64_t BlockStartFilter::CandidatesAvx2(std::span<const std::uint8_t> image,
                                               std::size_t first,
                                               std::size_t count) const noexcept {
    return CandidatesPortable(image, first, count);
}
#endif

std::uint64_t BlockStartFilter::FirstLook(std::span<const std::uint8_t> image, std::size_t first,
                                          std::size_t count) const noexcept {
    Handoff handoff;
    return avx2_ ? MayStart<true>(image, first, count, handoff)
                 : MayStart<false>(image, first, count, handoff);
}

std::uint64_t BlockStartFilter::Candidates(std::span<const std::uint8_t> image, std::size_t first,
                                           std::size_t count) const noexcept {
    return avx2_ ? CandidatesAvx2(image, first, count) : CandidatesPortable(image, first, count);
}

}  // namespace LZSS
