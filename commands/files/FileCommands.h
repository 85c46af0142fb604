// The four file commands of the tool and the state they work on.
//
// A command asks its host for an input file, runs the codec on it and asks the host where to
// save the result. The window and the command line are hosts; so is the scripted host of the
// tests. Failures are exceptions carrying the user's message; the host's face shows them.
#pragma once

#include "commands/common/CommandError.h"
#include "korvane/LZSS.h"
#include "korvane/TLZ.h"
#include "platform/Number.h"
#include "platform/Streams.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Commands {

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
    // The "Offset:" field's value. The window reads it as its 32-bit number fields do; the
    // command line takes offsets over the 64-bit range.
    virtual std::int64_t OffsetValue() const { return Platform::StrToInt(OffsetText()); }
    // Whether "Big Endian Format" is checked.
    virtual bool BigEndian() const = 0;
    // Whether to pack with the optimal parse (fewest bytes) instead of taking each match as it
    // is found. The window packs the default way.
    virtual bool BestPacking() const { return false; }
    // Whether a new block is unpacked and compared with its data before it is saved, so that
    // nothing is saved unless it is proven to give the data back. The window saves the block
    // as packed.
    virtual bool VerifyPacked() const { return false; }
    // Whether an existing output file is replaced. The window replaces it without asking; the
    // command line only when told to.
    virtual bool ReplaceExistingOutput() const { return true; }
    // Whether a block is inspected before it is unpacked and refused (CommandError,
    // MalformedBlockText) when it is not well formed. The window unpacks whatever the bytes say.
    virtual bool CheckBlockFirst() const { return false; }
    // What such a refusal adds: how the face unpacks the block all the same; nothing when empty.
    virtual std::string UnpackAnywayAdvice() const { return {}; }
    // Whether an offset past the end of the input is refused with a sentence that says where the
    // input ends. The window reports it as the failed read it is: "Stream read error".
    virtual bool ExplainOffsetPastEnd() const { return false; }
};

// All of input, which is to be packed. Throws CommandError when it holds more than a block can:
// before reading a file whose size is known, after one byte too many of a stream.
LZSS::ByteArray ReadPackInput(Platform::InputStream& input);

// The same for the file name, or standard input for "-", opened with the exclusive lock.
LZSS::ByteArray ReadPackInput(const std::string& name);

// The four commands over one host, with the state they share for the program's lifetime. Each
// command overwrites the state; the input file is closed and the codec destroyed before the
// output file is asked for, and a failure anywhere ends the command with nothing saved.
class FileCommands {
public:
    explicit FileCommands(CommandHost& host) : Host(host) {}

    // "Compress": packs the whole input file into a block with a size header.
    void Compress();
    // "Compress Wihtout Size": packs the whole input file into a block without a size header.
    void CompressWithoutSize();
    // "Decompress": unpacks the block with a size header found at the "Offset:" of the input.
    void Decompress();
    // "Decompress Without Size": unpacks "Size:" bytes from the block without a size header
    // found at the "Offset:" of the input.
    void DecompressWithoutSize();

private:
    // Asks for the input file and runs the codec step on it; the input file is closed and the
    // codec destroyed when the step ends, however it ends. False when the user cancels.
    bool RunOnInput(const std::function<void(const std::string&)>& codecStep);
    void Pack(bool NoSizeHeader);
    void Unpack(bool NoSizeHeader);
    // Opens the input, checks the "Offset:" and fills InData with the bytes from there on.
    void TakeBlockInput(const std::string& inputName, bool NoSizeHeader);
    // Refuses the block in InData when the host asks for it and it is not well formed.
    void CheckBlock(bool NoSizeHeader, bool bigEndian) const;
    // Asks for the output file and writes the first count bytes of OutData to it.
    void Save(std::uint32_t count);

    CommandHost& Host;

    std::unique_ptr<Platform::InputStream> InFile;
    std::unique_ptr<Platform::OutputStream> OutFile;
    LZSS::ByteArray InData;
    LZSS::ByteArray OutData;
    // Number of input bytes taken.
    std::uint32_t DataSize = 0;
    // Number of output bytes to save.
    std::int32_t ResultSize = 0;
    // The value of the "Offset:" field; 64 bits wide for the command line's offsets.
    std::int64_t StartOffset = 0;
    // The codec of the running command; none between commands.
    std::unique_ptr<LZSS::TLZ> Codec;
};

}  // namespace Commands
