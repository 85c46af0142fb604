// How the codec words a number of bytes in its messages: "1 byte", "N bytes". Internal to codec/.
#pragma once

#include <cstdint>
#include <string>

namespace LZSS {

inline std::string ByteCount(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

}  // namespace LZSS
