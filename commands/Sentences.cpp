/*
 * Formats counts and offsets for messages; BlockName goes through HexOffset, so offsets look alike
 * everywhere.
 */
#include "Sentences.h"

#include <cstdio>

namespace Images {

std::string ByteCount(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

std::string HexOffset(std::uint64_t offset) {
    // "0x", 16 digits for the largest offset, and the terminator.
    char text[2 + 16 + 1];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(offset));
    return text;
}

std::string BlockName(std::size_t index, std::uint64_t offset) {
    return "block " + std::to_string(index) + " (offset " + HexOffset(offset) + ")";
}

}  // namespace Images
