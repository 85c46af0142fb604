// Packs one generated block and prints its length: a small driver to run under a heap profiler,
// for the working memory of one pack.
//
//   korvane_pack_once SHAPE [best] [SIZE]
//
// SHAPE is a sample shape name (text, code, ...), "best" selects CompressBest, SIZE defaults to
// 65535 bytes. For example: valgrind --tool=massif --pages-as-heap=no korvane_pack_once text best
#include "korvane/LZSS.h"
#include "korvane/TLZ.h"
#include "tests/support/SampleData.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string_view>

namespace {

std::optional<Samples::Shape> ShapeNamed(std::string_view name) {
    for (const Samples::Shape shape : Samples::AllShapes) {
        if (Samples::Name(shape) == name) {
            return shape;
        }
    }
    return std::nullopt;
}

int Usage() {
    std::fputs("usage: korvane_pack_once SHAPE [best] [SIZE]\nshapes:", stderr);
    for (const Samples::Shape shape : Samples::AllShapes) {
        std::fprintf(stderr, " %.*s", static_cast<int>(Samples::Name(shape).size()),
                     Samples::Name(shape).data());
    }
    std::fputs("\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        return Usage();
    }
    const std::optional<Samples::Shape> shape = ShapeNamed(argv[1]);
    if (!shape) {
        std::fprintf(stderr, "korvane_pack_once: unknown shape '%s'\n", argv[1]);
        return Usage();
    }
    int next = 2;
    const bool best = argc > next && std::string_view(argv[next]) == "best";
    next += best ? 1 : 0;
    std::size_t size = LZSS::MaxUnpackedSize;
    if (argc > next) {
        char* end = nullptr;
        size = std::strtoul(argv[next], &end, 10);
        if (*end != '\0' || size > LZSS::MaxUnpackedSize) {
            std::fprintf(stderr, "korvane_pack_once: '%s' is not a size from 0 to %u\n", argv[next],
                         LZSS::MaxUnpackedSize);
            return 2;
        }
    }
    try {
        LZSS::ByteArray data = Samples::Make(*shape, size, 1);
        LZSS::ByteArray packed;
        LZSS::TLZ codec;
        const auto length = static_cast<std::uint32_t>(data.size());
        const std::uint32_t packedLength =
            best ? codec.CompressBest(data, packed, length, false, true)
                 : codec.Compress(data, packed, length, false, true);
        std::printf("%zu bytes packed to %u\n", data.size(), packedLength);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "korvane_pack_once: %s\n", failure.what());
        return 1;
    }
    return 0;
}
