// Packs with LZSS::Pack and inspects the block through the installed package alone.
#include <korvane/Inspect.h>
#include <korvane/LZSS.h>

#include <cstdio>
#include <string_view>

// Packs 16 bytes with the greedy parse and compares the block byte for byte with a fixed 11-byte
// one, then has InspectBlock confirm that it is well formed and just as long. A mismatch in either
// gives exit status 1.
int main() {
    constexpr std::string_view text = "abcabcabcabcXabc";
    const LZSS::ByteArray data(text.begin(), text.end());
    const LZSS::ByteArray block = LZSS::Pack(data, {}, LZSS::Parse::Greedy);
    const LZSS::ByteArray expected{0x00, 0x10, 0x00, 0x06, 0x61, 0x62,
                                   0x63, 0x58, 0x62, 0xD0, 0x80};
    const auto report = LZSS::InspectBlock(block, {});
    if (block != expected || !report.WellFormed() || report.packedLength != block.size()) {
        std::fprintf(stderr, "LZSS::Pack wrote another block\n");
        return 1;
    }
    std::printf("C++: packed %zu bytes into %zu\n", data.size(), block.size());
    return 0;
}
