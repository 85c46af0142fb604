#include "commands/common/Refusals.h"

#include "commands/common/CommandError.h"
#include "commands/common/Sentences.h"

#include <filesystem>
#include <system_error>

namespace Commands {

void RefuseExistingOutput(const std::string& outputName, Platform::ExistingTarget existing) {
    if (existing == Platform::ExistingTarget::Replace || Platform::WritesInPlace(outputName)) {
        return;
    }
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(outputName, error))) {
        throw ExistingOutputError(OutputExistsText(outputName));
    }
}

}  // namespace Commands
