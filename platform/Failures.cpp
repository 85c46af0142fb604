/*
 * Puts together each failure's text while it is constructed, so that what() only hands back a
 * finished string. A write failure also keeps its target and errno, from which the longer text is
 * made on request.
 */
#include "platform/Failures.h"

#include "platform/Text.h"

#include <initializer_list>
#include <system_error>
#include <utility>

namespace Platform {

namespace {

// The parts one after the other. Appending, rather than chaining operator+ on a literal, also
// keeps GCC 12 from a false -Wrestrict warning.
std::string Joined(std::initializer_list<std::string_view> parts) {
    // The views may point into the caller's temporaries, which live until its full expression
    // ends; the bytes are copied into text before that.
    std::string text;
    for (const std::string_view part : parts) {
        text.append(part);
    }
    return text;
}

}  // namespace

OpenError::OpenError(const std::string& fullPath, const std::string& reason)
    : Failure(Joined({"Cannot open file \"", EscapedText(fullPath), "\". ", reason})) {}

CreateError::CreateError(const std::string& fullPath, const std::string& reason)
    : Failure(Joined({"Cannot create file \"", EscapedText(fullPath), "\". ", reason})) {}

ReadError::ReadError() : Failure("Stream read error") {}

// The error number comes in as an argument and is stored, so later calls that change errno do not
// alter the reason.
WriteError::WriteError(std::string target, int error)
    : Failure("Stream write error"), target_(std::move(target)), error_(error) {}

std::string WriteError::Explained() const {
    return Joined({"Cannot write to ", target_, ". ", SystemText(error_)});
}

std::string FileTarget(const std::string& fullPath) {
    return Joined({"file \"", EscapedText(fullPath), "\""});
}

ConvertError::ConvertError(std::string_view text)
    : Failure(Joined({"'", text, "' is not a valid integer value"})) {}

RangeError::RangeError() : Failure("Range check error") {}

OutOfMemoryError::OutOfMemoryError() : Failure("Out of memory") {}

std::string SystemText(int error) { return std::system_category().message(error); }

}  // namespace Platform
