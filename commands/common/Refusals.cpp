/*
 * Turns numbers outside their limits and outputs that already exist into typed errors. Each check
 * returns silently when the request is acceptable and throws otherwise, with the wording taken
 * from the shared sentences.
 */
#include "commands/common/Refusals.h"

#include "commands/common/CommandError.h"
#include "commands/common/Sentences.h"

#include <filesystem>
#include <system_error>

namespace Commands {

void CheckOptionRange(const std::string& option, std::uint64_t value, std::uint64_t low,
                      std::uint64_t high) {
    if (value >= low && value <= high) {
        return;
    }
    const std::string given = std::to_string(value);
    // The largest 64-bit value as high means no upper limit. Cast to a signed number it would be
    // shown as -1, so that case gets the sentence that names only the lower limit.
    throw OptionError(option, high == std::numeric_limits<std::uint64_t>::max()
                                  ? BelowLeastText(given, static_cast<std::int64_t>(low))
                                  : OutOfRangeText(given, static_cast<std::int64_t>(low),
                                                   static_cast<std::int64_t>(high)));
}

void CheckSignedOptionRange(const std::string& option, std::int64_t value, std::int64_t low,
                            std::int64_t high) {
    if (value < low || value > high) {
        throw OptionError(option, OutOfRangeText(std::to_string(value), low, high));
    }
}

void RefuseExistingOutput(const std::string& outputName, Platform::ExistingTarget existing) {
    if (existing == Platform::ExistingTarget::Replace || Platform::WritesInPlace(outputName)) {
        return;
    }
    std::error_code error;
    // symlink_status does not follow a link, so a link whose target is missing still counts as
    // existing.
    if (std::filesystem::exists(std::filesystem::symlink_status(outputName, error))) {
        throw ExistingOutputError(OutputExistsText(outputName));
    }
}

}  // namespace Commands
