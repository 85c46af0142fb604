/*
 * Turns an inspection report into the Block that Python sees, and a Block into its repr; the
 * fault's text is stored only for a malformed block, and its absence is what WellFormed goes by.
 */
#include "bindings/python/Block.h"

namespace KorvanePython {

Block::Block(std::uint64_t at, const LZSS::BlockLayout& layout, const LZSS::BlockReport& report)
    : offset(at),
      sizeHeader(!layout.noSizeHeader),
      bigEndian(layout.bigEndian),
      size(report.unpackedSize),
      packed(report.packedLength),
      literals(report.literalCount) {
    if (!report.WellFormed())
        fault = LZSS::FaultText(report);
}

std::string Block::Repr() const {
    std::string text = "Block(offset=" + std::to_string(offset) + ", size=" + std::to_string(size) +
                       ", packed=" + std::to_string(packed) +
                       ", literals=" + std::to_string(literals) +
                       ", size_header=" + (sizeHeader ? "True" : "False") +
                       ", big_endian=" + (bigEndian ? "True" : "False");
    if (fault) {
        std::string quoted;
        // A single quote would end the quoted text early, so each gets a backslash: it's becomes
        // it\'s.
        for (const char c : *fault)
            quoted += c == '\'' ? std::string("\\'") : std::string(1, c);
        text += ", fault='" + quoted + "'";
    }
    return text + ")";
}

}  // namespace KorvanePython
