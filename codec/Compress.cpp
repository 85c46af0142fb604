// TLZ::Compress and CompressBest: a parse chooses the tokens, then one encoder writes them as a
// bit stream, collects the literal bytes apart and assembles header, literal area and bit stream.
#include "LZSS.h"
#include "MatchIndex.h"
#include "OptimalParse.h"
#include "Tokens.h"

#include <algorithm>
#include <span>
#include <stdexcept>
#include <string>

namespace LZSS {

namespace {

// Needs actual to be above limit, as both callers check first: the excess is an unsigned
// difference and would wrap round otherwise. An actual of 70 with a limit of 64 ends in "by 6".
std::string OverLimit(const std::string& what, std::uint32_t actual, std::uint32_t limit) {
    return what + " of " + std::to_string(actual) + " bytes is over the block limit of " +
           std::to_string(limit) + " bytes by " + std::to_string(actual - limit);
}

// Pack runs this before it builds a span of size bytes over the source, which would otherwise
// reach past its end. A size below the source's length is fine: only that many leading bytes are
// packed.
void CheckInput(const ByteArray& source, std::uint32_t size) {
    if (size > source.size()) {
        throw std::invalid_argument("Compress: " + std::to_string(size) +
                                    " bytes asked for, the source holds " +
                                    std::to_string(source.size()));
    }
    if (size > MaxUnpackedSize) {
        throw LimitError(OverLimit("An input", size, MaxUnpackedSize));
    }
}

// Writes the low 16 bits of value and drops higher ones silently, so the limits must be checked
// beforehand. 0x1234 is stored as 12 34 in big-endian order and as 34 12 otherwise.
void StoreField(std::uint8_t* at, std::uint32_t value, bool bigEndian) {
    const auto high = static_cast<std::uint8_t>(value >> 8);
    const auto low = static_cast<std::uint8_t>(value);
    at[0] = bigEndian ? high : low;
    at[1] = bigEndian ? low : high;
}

// Points a TLZ at an index for the length of one parse.
class IndexBinding {
public:
    // Holds a reference to the caller's pointer, not a copy, so that the destructor can clear it
    // even when a parse ends by an exception; the index itself lives only as long as Pack's call.
    IndexBinding(const MatchIndex*& slot, const MatchIndex& index) : slot_(slot) { slot_ = &index; }
    IndexBinding(const IndexBinding&) = delete;
    IndexBinding& operator=(const IndexBinding&) = delete;
    ~IndexBinding() { slot_ = nullptr; }

private:
    const MatchIndex*& slot_;
};

}  // namespace

std::uint32_t TLZ::Compress(ByteArray& Source, ByteArray& Target, std::uint32_t Size,
                            bool NoSizeHeader, bool BigEndian) {
    return Pack(Source, Target, Size, NoSizeHeader, BigEndian, Parse::Greedy);
}

std::uint32_t TLZ::CompressBest(ByteArray& Source, ByteArray& Target, std::uint32_t Size,
                                bool NoSizeHeader, bool BigEndian) {
    return Pack(Source, Target, Size, NoSizeHeader, BigEndian, Parse::Optimal);
}

std::uint32_t TLZ::Pack(ByteArray& Source, ByteArray& Target, std::uint32_t Size,
                        bool NoSizeHeader, bool BigEndian, Parse parse) {
    CheckInput(Source, Size);
    // Both fields must be set before the parse and the encoding: GreedyParse stops at
    // UnpackedSize, and Encode copies its literals out of Unpacked.
    Unpacked = &Source;
    UnpackedSize = Size;
    const std::span data(Source.data(), Size);
    const MatchIndex index(data);
    const TokenList tokens = parse == Parse::Greedy ? GreedyParse(index) : OptimalParse(data, index);
    return Encode(tokens, Target, NoSizeHeader, BigEndian);
}

// A match is taken as soon as FindMatch reports one, at the length it reports; a literal run
// lasts until a match begins or the data ends.
TokenList TLZ::GreedyParse(const MatchIndex& index) {
    const IndexBinding binding(Index, index);
    TokenList tokens;
    Position = 0;
    const auto literalRunAndMatch = [&] {
        std::uint32_t run = 0;
        while (Position < UnpackedSize && !FindMatch()) {
            ++run;
            ++Position;
        }
        tokens.push_back(Token::LiteralRun(run));
        if (Position < UnpackedSize) {  // the loop stopped at a match
            tokens.push_back(Token::Match(MatchOffset, MatchLength));
            Position += MatchLength;
        }
    };
    // A block opens with a literal run that no flag announces, so the first token has to be a run.
    literalRunAndMatch();
    // A run ends only at a match or at the end of the data, so two runs never stand side by side;
    // Encode relies on this, as it writes no flag after a run.
    while (Position < UnpackedSize) {
        if (FindMatch()) {
            tokens.push_back(Token::Match(MatchOffset, MatchLength));
            Position += MatchLength;
        } else {
            literalRunAndMatch();
        }
    }
    return tokens;
}

std::uint32_t TLZ::Encode(const TokenList& tokens, ByteArray& Target, bool NoSizeHeader,
                          bool BigEndian) {
    ByteArray literals;
    ByteArray bitStream;
    literals.reserve(UnpackedSize);
    bitStream.reserve(UnpackedSize / 2 + 16);
    // The stream is gathered in its own buffer because its place in the block, behind the
    // literals, is known only once all of them are counted.
    Packed = &bitStream;
    Position = 0;
    PackedIndex = 0;

    bool afterMatch = false;
    for (const Token& token : tokens) {
        if (token.IsMatch()) {
            // The flag is written ahead of the following token, not behind the match, so a match
            // that ends the data gets none; Decode likewise stops at the unpacked size before
            // reading one.
            if (afterMatch) {
                WriteBit(1);  // another match follows
            }
            MatchOffset = token.offset;
            MatchLength = token.length;
            // Must precede the change of Position: the reader derives the offset's width from
            // where the match starts, for example 3 bits at position 5.
            WriteOffset();
            Position += MatchLength;
            // The reader adds the 2 back: a match of 9 bytes is coded as 7, which takes 5 bits.
            WriteGamma(MatchLength - 2);
        } else {
            if (afterMatch) {
                WriteBit(0);  // a literal run follows
            }
            const auto run = Unpacked->begin() + Position;
            literals.insert(literals.end(), run, run + token.length);
            Position += token.length;
            WriteGamma(token.length);
        }
        afterMatch = token.IsMatch();
    }
    // Has to come before PackedIndex is used below as the stream's length in bytes.
    FlushBits();

    const auto literalCount = static_cast<std::uint32_t>(literals.size());
    if (literalCount > MaxLiteralCount) {
        throw LimitError(OverLimit("A literal area", literalCount, MaxLiteralCount));
    }
    const std::uint32_t headerLength = NoSizeHeader ? NoSizeHeaderLength : SizeHeaderLength;
    const std::uint32_t packedLength = headerLength + literalCount + PackedIndex;
    if (packedLength > MaxPackedLength) {
        throw LimitError(OverLimit("A packed block", packedLength, MaxPackedLength));
    }

    ByteArray block(packedLength);
    std::uint8_t* field = block.data();
    if (!NoSizeHeader) {
        StoreField(field, UnpackedSize, BigEndian);
        field += 2;
    }
    // The field counts from 2 with either header. Ten literals store 12: without a size the stream
    // starts at byte 12, and with one the reader adds the 2 bytes of the size field and finds it
    // at 14.
    StoreField(field, literalCount + 2, BigEndian);
    const auto literalArea = std::copy(literals.begin(), literals.end(), block.begin() + headerLength);
    std::copy_n(bitStream.begin(), PackedIndex, literalArea);
    // Target is replaced only here, after both limit checks, so a LimitError leaves its old
    // contents in place.
    Target = std::move(block);
    // Packed still points at the local bitStream, which is gone after the return.
    Packed = &Target;
    return packedLength;
}

}  // namespace LZSS
