#include "bench/RealInputs.h"

#include "korvane/LZSS.h"
#include "tests/support/SampleData.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace BenchInputs {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t InputSize = LZSS::MaxUnpackedSize;

// InputSize bytes from the middle of the file, where an executable or a library holds code and a
// font its outlines rather than headers; empty when the file is missing or too short.
Bytes MiddleOf(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::error_code failure;
    const auto size = std::filesystem::file_size(path, failure);
    if (!file || failure || size < InputSize) {
        return {};
    }
    file.seekg(static_cast<std::streamoff>((size - InputSize) / 2));
    Bytes bytes(InputSize);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(InputSize));
    return file ? bytes : Bytes{};
}

// The licences one after another, cut to InputSize; empty when they do not fill it.
Bytes LicenceText() {
    Bytes bytes;
    for (const char* name : {"GPL-3", "GPL-2", "LGPL-2.1", "Apache-2.0"}) {
        std::ifstream file(std::filesystem::path("/usr/share/common-licenses") / name,
                           std::ios::binary);
        bytes.insert(bytes.end(), std::istreambuf_iterator<char>(file), {});
    }
    if (bytes.size() < InputSize) {
        return {};
    }
    bytes.resize(InputSize);
    return bytes;
}

// A real file where this machine has it, else the generated shape closest to it.
Input FromFile(std::string name, const std::filesystem::path& path, Bytes bytes,
               Samples::Shape standIn) {
    if (!bytes.empty()) {
        return {std::move(name), path.string(), std::move(bytes)};
    }
    return {std::move(name), "generated " + std::string(Samples::Name(standIn)),
            Samples::Make(standIn, InputSize, 1)};
}

}  // namespace

std::vector<Input> RealInputs() {
    const std::filesystem::path executable = "/usr/bin/bash";
    const std::filesystem::path library = "/usr/lib/x86_64-linux-gnu/libc.so.6";
    const std::filesystem::path font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    std::vector<Input> inputs;
    inputs.push_back(
        FromFile("executable", executable, MiddleOf(executable), Samples::Shape::Code));
    inputs.push_back(FromFile("library", library, MiddleOf(library), Samples::Shape::Code));
    inputs.push_back(FromFile("font", font, MiddleOf(font), Samples::Shape::Font));
    inputs.push_back(
        FromFile("licences", "/usr/share/common-licenses", LicenceText(), Samples::Shape::Text));
    return inputs;
}

}  // namespace BenchInputs
