// Writes a game-like image (tests/support/GameImage.h) of about SIZE_MIB MiB for trying the image
// window on a large image by hand: BLOCKS packed texts among other files, with the file table and
// the sector table, and zeros at the end up to the size asked for, as a disc's end.
//
//   korvane_make_game_image OUTPUT SIZE_MIB BLOCKS
#include "tests/support/GameImage.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s OUTPUT SIZE_MIB BLOCKS\n", argv[0]);
        return 2;
    }
    const std::uint64_t size = std::strtoull(argv[2], nullptr, 10) << 20;
    TestSupport::GameImageOptions options;
    options.blocks = std::strtoull(argv[3], nullptr, 10);
    options.littleEndian = options.blocks * 2 / 5;
    options.withoutSizeHeader = options.blocks / 10;
    options.sectorRows = options.blocks / 10;
    options.decoys = 600;
    options.mostFillerSectors = 20;
    // The file table lies in the first sectors, before the library: it holds 8 bytes a block.
    if (options.blocks == 0 || options.blocks * 9 > 16 * TestSupport::GameSector) {
        std::fprintf(stderr, "%s: BLOCKS must be 1 to %llu\n", argv[0],
                     static_cast<unsigned long long>(16 * TestSupport::GameSector / 9));
        return 2;
    }
    TestSupport::GameImage game = TestSupport::MakeGameImage(options);
    if (game.bytes.size() < size) {
        game.bytes.resize(size, 0);
    }
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(game.bytes.data()),
              static_cast<std::streamsize>(game.bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[1], argv[1]);
        return 1;
    }
    std::printf("%s: %zu bytes, %zu blocks\n", argv[1], game.bytes.size(), game.blocks.size());
    return 0;
}
