// Writes a data image for the images benchmark (bench/images.sh): SIZE MiB with BLOCKS blocks
// with a size header planted at random places that do not overlap, of every shape and of sizes
// from 40 bytes to the largest, spread evenly on a log scale.
//
//   korvane_make_image OUTPUT SIZE_MIB BLOCKS [--sparse]
//
// A dense image is noise, zeros and text in turn, every 64 KiB, as a disc's data looks. A sparse
// one is holes but for 64 KiB of text around each block, as a disc image keeps empty sectors
// when the file system allows: its size on disk is a few tens of MB whatever SIZE_MIB.
#include "commands/common/PackedBlock.h"
#include "korvane/LZSS.h"
#include "tests/support/SampleData.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>

namespace {

using LZSS::ByteArray;

constexpr std::uint64_t Region = std::uint64_t{1} << 20;
constexpr std::uint64_t Stretch = 65536;

bool WriteAt(int fd, const ByteArray& bytes, std::uint64_t at) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written =
            ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
        if (written <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// Region number region of a dense image.
ByteArray DenseRegion(std::uint32_t region) {
    return Samples::ImageBackground(Region, 100 + region, 200 + region);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5 || (argc == 5 && std::string(argv[4]) != "--sparse")) {
        std::fprintf(stderr, "usage: %s OUTPUT SIZE_MIB BLOCKS [--sparse]\n", argv[0]);
        return 2;
    }
    const std::uint64_t size = std::strtoull(argv[2], nullptr, 10) * Region;
    const std::uint64_t blocks = std::strtoull(argv[3], nullptr, 10);
    const bool sparse = argc == 5;
    if (blocks == 0 || size < blocks * 4 * Stretch) {
        std::fprintf(stderr, "%s: the image needs 256 KiB for each block\n", argv[0]);
        return 2;
    }
    const int fd = ::open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    if (!sparse) {
        for (std::uint64_t region = 0; region < size / Region; ++region) {
            if (!WriteAt(fd, DenseRegion(static_cast<std::uint32_t>(region % 64)),
                         region * Region)) {
                std::perror(argv[1]);
                return 1;
            }
        }
    }
    // One block in each slot, at a random place inside its text stretch.
    std::mt19937_64 pick(7);
    const std::uint64_t slot = size / blocks / Stretch * Stretch;
    for (std::uint64_t i = 0; i < blocks; ++i) {
        const Samples::Shape shape = Samples::AllShapes[i % Samples::AllShapes.size()];
        const double spread = static_cast<double>(pick() % 1000) / 999.0;
        auto length = static_cast<std::size_t>(40.0 * std::pow(65535.0 / 40.0, spread));
        // Data that packs past the block's limits (noise near the largest size) is taken shorter.
        ByteArray block;
        for (;; length = length * 7 / 8) {
            try {
                block = Commands::PackVerified(
                    Samples::Make(shape, length, static_cast<std::uint32_t>(i)), {}, false);
                break;
            } catch (const LZSS::LimitError&) {
            }
        }
        const std::uint64_t stretch = i * slot + 2 * Stretch;
        if (sparse) {
            WriteAt(fd, Samples::Make(Samples::Shape::Text, Stretch, static_cast<std::uint32_t>(i)),
                    stretch);
        }
        const std::uint64_t at =
            stretch + pick() % (Stretch - std::min<std::uint64_t>(block.size(), Stretch - 1));
        if (!WriteAt(fd, block, at)) {
            std::perror(argv[1]);
            return 1;
        }
    }
    return ::close(fd) == 0 ? 0 : 1;
}
