#include "Failures.h"

#include <system_error>

namespace Platform {

OpenError::OpenError(const std::string& fullPath, const std::string& reason)
    : Failure("Cannot open file \"" + fullPath + "\". " + reason) {}

CreateError::CreateError(const std::string& fullPath, const std::string& reason)
    : Failure("Cannot create file \"" + fullPath + "\". " + reason) {}

ReadError::ReadError() : Failure("Stream read error") {}

WriteError::WriteError() : Failure("Stream write error") {}

ConvertError::ConvertError(std::string_view text)
    : Failure("'" + std::string(text) + "' is not a valid integer value") {}

RangeError::RangeError() : Failure("Range check error") {}

OutOfMemoryError::OutOfMemoryError() : Failure("Out of memory") {}

std::string SystemText(int error) { return std::system_category().message(error); }

}  // namespace Platform
