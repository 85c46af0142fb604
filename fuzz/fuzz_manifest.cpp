// fuzz_manifest: any bytes as a manifest's text, read both as a block list and as a complete
// manifest. The reader must either give a manifest or throw CommandError; any other exception, a
// crash on deep nesting or a hang is a finding. Its message must be short (values are quoted as
// excerpts) and hold no control character a terminal would act on, whatever the text holds. A
// complete manifest it gives must read back the same from the text WriteManifest makes of it.
#include "commands/common/CommandError.h"
#include "commands/image/Manifest.h"
#include "fuzz/FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// Far above any message of the reader: a block's and a pointer's name, a field, a rule, an
// excerpt of 80 bytes, a path of MaxManifestDepth short keys.
constexpr std::size_t LongestMessage = 4096;

bool HoldsControlCharacters(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (byte < 0x20 || byte == 0x7F || (byte == 0xC2 && next >= 0x80 && next <= 0x9F)) {
            return true;
        }
    }
    return false;
}

void Read(std::string_view text, Commands::ManifestFields fields) {
    try {
        const Commands::Manifest manifest = Commands::ReadManifest(text, fields);
        if (fields == Commands::ManifestFields::Complete) {
            const std::string written = Commands::WriteManifest(manifest);
            Fuzz::Require(Commands::ReadManifest(written, fields) == manifest,
                          "a complete manifest does not read back as it was written");
        }
    } catch (const Commands::CommandError& failure) {
        const std::string_view message = failure.what();
        Fuzz::Require(message.size() <= LongestMessage, "a refusal's message is too long");
        Fuzz::Require(!HoldsControlCharacters(message),
                      "a refusal's message holds a control character");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Read(text, Commands::ManifestFields::BlockList);
    Read(text, Commands::ManifestFields::Complete);
    return 0;
}
