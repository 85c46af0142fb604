// The four file commands of the tool and the state they work on.
//
// A command asks its host for an input file, runs the codec on it and asks the host where to
// save the result. The window and the command line are hosts; so is the scripted host of the
// tests. Failures are exceptions carrying the user's message; the host's face shows them.
#pragma once

#include "LZSS.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Main {

// What a command needs from its face.
class CommandHost {
public:
    virtual ~CommandHost() = default;
    // The file to read, or nothing when the user cancels.
    virtual std::optional<std::string> AskInputFile() = 0;
    // The file to write, or nothing when the user cancels. Asked only after the codec ran.
    virtual std::optional<std::string> AskOutputFile() = 0;
    // The texts of the "Offset:" and "Size:" fields.
    virtual std::string OffsetText() const = 0;
    virtual std::string SizeText() const = 0;
    // Whether "Big Endian Format" is checked.
    virtual bool BigEndian() const = 0;
};

// NOTE: the state (InFile, OutFile, InData, OutData, DataSize, ResultSize, StartOffset, Codec)
// and the four commands are declared here by the file-commands work.

}  // namespace Main
