// The failures of the platform layer. Each carries the exact text the user sees; the faces show
// what() (through MessageText) and add nothing of their own. A path quoted in one has its control
// characters escaped (EscapedText), so that a file's name cannot act on the user's terminal.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace Platform {

// Every failure raised by the platform layer.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "Cannot open file "<full path>". <reason>"
class OpenError : public Failure {
public:
    OpenError(const std::string& fullPath, const std::string& reason);
};

// "Cannot create file "<full path>". <reason>"
class CreateError : public Failure {
public:
    CreateError(const std::string& fullPath, const std::string& reason);
};

// "Stream read error": fewer bytes could be read than asked for.
class ReadError : public Failure {
public:
    ReadError();
};

// "Stream write error": fewer bytes could be written than asked for, or they did not reach the
// disk. It also keeps what was written to and the system's reason, which the command line shows
// (Explained()) where the window shows the short text.
class WriteError : public Failure {
public:
    // target as it reads in a sentence: StandardOutputTarget or FileTarget(full path).
    WriteError(std::string target, int error);

    // "Cannot write to file "<full path>". No space left on device"
    std::string Explained() const;

private:
    std::string target_;
    int error_;
};

// The target of a WriteError.
inline constexpr std::string_view StandardOutputTarget = "standard output";
std::string FileTarget(const std::string& fullPath);

// "'<text>' is not a valid integer value"
class ConvertError : public Failure {
public:
    explicit ConvertError(std::string_view text);
};

// "Range check error": a size below zero was asked for.
class RangeError : public Failure {
public:
    RangeError();
};

// "Out of memory": an array could not be made as large as asked for.
class OutOfMemoryError : public Failure {
public:
    OutOfMemoryError();
};

// The system's text for an errno value, e.g. "No such file or directory".
std::string SystemText(int error);

// The reason given when another running instance holds a file.
inline constexpr std::string_view InUseText = "The file is in use by another process";

// The reason given when a file that must be a regular file is a FIFO, a device or a socket.
inline constexpr std::string_view NotARegularFileText = "It is not a regular file";

}  // namespace Platform
