// The corpus replay: a main() for a fuzz target built without libFuzzer, so that the ordinary
// suite runs every committed corpus file through the target with the build's own compiler.
// Usage: replay_<target> [corpus directory or file]...
// It feeds the empty input first (as libFuzzer does), then every regular file of each directory
// in name order, and each file given directly. A failed check aborts the run; a path that does not
// exist or cannot be read fails it with a message.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> InputsIn(const fs::path& path) {
    if (fs::is_regular_file(path)) {
        return {path};
    }
    if (!fs::is_directory(path)) {
        throw std::runtime_error("no corpus file or directory \"" + path.string() + "\"");
    }
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(path)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::uint8_t> ReadAll(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    std::vector<std::uint8_t> bytes(fs::file_size(file));
    const auto length = static_cast<std::streamsize>(bytes.size());
    if (!stream.read(reinterpret_cast<char*>(bytes.data()), length) || stream.gcount() != length) {
        throw std::runtime_error("cannot read \"" + file.string() + "\"");
    }
    return bytes;
}

// An exception escaping the target is a finding too; it is reported with the input's name.
void Replay(const std::vector<std::uint8_t>& input, const std::string& name) {
    try {
        LLVMFuzzerTestOneInput(input.data(), input.size());
    } catch (const std::exception& error) {
        throw std::runtime_error("an exception escaped the target on " + name + ": " +
                                 error.what());
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        Replay({}, "the empty input");
        std::size_t replayed = 1;
        for (int i = 1; i < argc; ++i) {
            for (const fs::path& file : InputsIn(argv[i])) {
                std::cout << "replaying " << file.string() << '\n' << std::flush;
                Replay(ReadAll(file), file.string());
                ++replayed;
            }
        }
        std::cout << "replayed " << replayed << " inputs, the empty one included\n";
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "replay: " << error.what() << '\n';
        return 1;
    }
}
