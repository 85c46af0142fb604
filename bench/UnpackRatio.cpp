// The unpacker against the bit-by-bit reference reader on real data: the largest block each
// (65535 bytes) that the default packer makes of an executable, a library, a font and licence
// text.
//
//   UnpackRatio/Fast/<input>       TLZ::Decompress, as the commands unpack
//   UnpackRatio/Reference/<input>  the reference reader, ReadBits and ReadGamma bit by bit
//
// Both are checked to give back the input. After the runs a table gives each input's median time
// per call, the unpacker's speed in MB/s (millions of unpacked bytes a second) and the ratio of the
// reference's time to the unpacker's, against their goals; the load average before and after tells
// how busy the machine was. --benchmark_enable_random_interleaving=true spreads a change of load
// over all of them.
#include "bench/MedianTimes.h"
#include "bench/RealInputs.h"
#include "korvane/LZSS.h"
#include "korvane/TLZ.h"
#include "tests/reference/ReferenceUnpacker.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

using LZSS::ByteArray;

constexpr int Repetitions = 5;
constexpr double GoalRatio = 4;
constexpr double GoalLicenceMegabytes = 1500;
const std::string LicenceInput = "licences";

struct PackedInput {
    BenchInputs::Input input;
    ByteArray block;  // with size header, big-endian, as the commands write by default
};

std::vector<PackedInput> PackedInputs() {
    std::vector<PackedInput> packed;
    for (BenchInputs::Input& input : BenchInputs::RealInputs()) {
        ByteArray block = LZSS::Pack(input.bytes, {false, true, 0}, LZSS::Parse::Greedy);
        packed.push_back({std::move(input), std::move(block)});
    }
    return packed;
}

using Unpacker = std::uint32_t (*)(LZSS::TLZ&, ByteArray&, ByteArray&);

std::uint32_t UnpackFast(LZSS::TLZ& lz, ByteArray& block, ByteArray& target) {
    return lz.Decompress(block, target, false, true);
}

std::uint32_t UnpackReference(LZSS::TLZ& lz, ByteArray& block, ByteArray& target) {
    return Reference::Decompress(lz, block, target, false, true);
}

void UnpackLoop(benchmark::State& state, const PackedInput& packed, Unpacker unpack) {
    ByteArray block = packed.block;
    ByteArray target(LZSS::MaxUnpackedSize);
    try {
        for (auto _ : state) {
            LZSS::TLZ lz;  // one instance serves one operation
            benchmark::DoNotOptimize(unpack(lz, block, target));
            benchmark::ClobberMemory();
        }
    } catch (const std::exception& failure) {
        state.SkipWithError(failure.what());
        return;
    }
    const auto& data = packed.input.bytes;
    if (!std::equal(data.begin(), data.end(), target.begin())) {
        state.SkipWithError("the unpacked bytes are not the input");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

class RatioTable : public BenchInputs::MedianTimes {
public:
    void Print(const std::vector<PackedInput>& inputs) const {
        std::printf("\n%-12s %8s %12s %12s %10s %8s  source\n", "input", "packed", "fast us",
                    "reference us", "fast MB/s", "ratio");
        double leastRatio = 0;
        double licenceMegabytes = 0;
        for (const PackedInput& packed : inputs) {
            const double fast = Milliseconds("UnpackRatio/Fast/" + packed.input.name);
            const double reference = Milliseconds("UnpackRatio/Reference/" + packed.input.name);
            const double megabytes =
                fast > 0 ? static_cast<double>(packed.input.bytes.size()) / (fast * 1e3) : 0;
            const double ratio = fast > 0 ? reference / fast : 0;
            std::printf("%-12s %7.1f%% %12.1f %12.1f %10.0f %8.2f  %s\n", packed.input.name.c_str(),
                        100.0 * static_cast<double>(packed.block.size()) /
                            static_cast<double>(packed.input.bytes.size()),
                        fast * 1e3, reference * 1e3, megabytes, ratio, packed.input.source.c_str());
            leastRatio = &packed == inputs.data() ? ratio : std::min(leastRatio, ratio);
            if (packed.input.name == LicenceInput) {
                licenceMegabytes = megabytes;
            }
        }
        std::printf("\nleast ratio to the reference  %8.2f times  (goal >= %.0f on each)\n",
                    leastRatio, GoalRatio);
        std::printf("licence text                  %8.0f MB/s   (goal >= %.0f)\n", licenceMegabytes,
                    GoalLicenceMegabytes);
    }
};

void RegisterAll(const std::vector<PackedInput>& inputs) {
    for (const PackedInput& packed : inputs) {
        for (const auto& [operation, unpack] :
             {std::pair{"Fast", &UnpackFast}, std::pair{"Reference", &UnpackReference}}) {
            benchmark::RegisterBenchmark(
                ("UnpackRatio/" + std::string(operation) + "/" + packed.input.name).c_str(),
                UnpackLoop, packed, unpack)
                ->Unit(benchmark::kMicrosecond)
                ->MinTime(0.1)
                ->Repetitions(Repetitions);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<PackedInput> inputs = PackedInputs();
    RegisterAll(inputs);
    return BenchInputs::RunRatioBenchmarks<RatioTable>(argc, argv, inputs);
}
