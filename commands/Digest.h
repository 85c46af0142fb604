// The digest by which a manifest recognises its image and each block's file as extracted.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace Commands {

// The SHA-256 of bytes as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

}  // namespace Commands
