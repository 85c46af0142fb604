// The four file commands. Each takes its input through one InFile and one TLZ that live only
// until the codec has run (released on every way out), and only then asks where to save, through
// one OutFile that leaves nothing behind unless the whole result was written.
#include "Commands.h"

#include "Failures.h"
#include "Number.h"

#include <functional>
#include <new>
#include <span>
#include <utility>

namespace Main {

namespace {

// At most this many bytes are taken from the offset on: the largest block the format has.
// Bytes after the block are taken along and ignored by the unpacker.
constexpr std::uint32_t TakeLimit = LZSS::MaxUnpackedSize;

// Runs its action when the scope ends, by return or by exception: the clean-up steps.
template <class Action>
class AtScopeExit {
public:
    explicit AtScopeExit(Action action) : action_(std::move(action)) {}
    AtScopeExit(const AtScopeExit&) = delete;
    AtScopeExit& operator=(const AtScopeExit&) = delete;
    ~AtScopeExit() { action_(); }

private:
    Action action_;
};

std::string Bytes(std::int64_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// Runs a command and turns a failed allocation anywhere in it into the user's message.
template <class Work>
void Run(Work work) {
    try {
        work();
    } catch (const std::bad_alloc&) {
        throw Platform::OutOfMemoryError();
    }
}

}  // namespace

void FileCommands::Compress() {
    Run([this] { Pack(false); });
}

void FileCommands::CompressWithoutSize() {
    Run([this] { Pack(true); });
}

void FileCommands::Decompress() {
    Run([this] { Unpack(false); });
}

void FileCommands::DecompressWithoutSize() {
    Run([this] { Unpack(true); });
}

bool FileCommands::RunOnInput(const std::function<void(const std::string&)>& codecStep) {
    const std::optional<std::string> inputName = Host.AskInputFile();
    if (!inputName) {
        return false;
    }
    const AtScopeExit release([this] {
        InFile.reset();
        Codec.reset();
    });
    codecStep(*inputName);
    return true;
}

void FileCommands::Pack(bool NoSizeHeader) {
    const bool ran = RunOnInput([&](const std::string& inputName) {
        InFile = Platform::OpenInput(inputName);
        // Checked before anything is read: the codec would refuse the input anyway.
        const std::int64_t size = InFile->Size();
        if (size > LZSS::MaxUnpackedSize) {
            throw CommandError("Cannot pack \"" + InFile->Name() + "\": its " + Bytes(size) +
                               " are over the block limit of " + Bytes(LZSS::MaxUnpackedSize));
        }
        DataSize = static_cast<std::uint32_t>(size);
        InData = LZSS::ByteArray(DataSize);
        InFile->ReadExactly(InData);
        OutData = LZSS::ByteArray(DataSize);

        Codec = std::make_unique<LZSS::TLZ>();
        const bool bigEndian = Host.BigEndian();
        ResultSize = static_cast<std::int32_t>(
            Host.BestPacking()
                ? Codec->CompressBest(InData, OutData, DataSize, NoSizeHeader, bigEndian)
                : Codec->Compress(InData, OutData, DataSize, NoSizeHeader, bigEndian));
    });
    if (ran) {
        Save(static_cast<std::uint32_t>(ResultSize));
    }
}

void FileCommands::Unpack(bool NoSizeHeader) {
    const bool ran = RunOnInput([&](const std::string& inputName) {
        TakeBlockInput(inputName, NoSizeHeader);
        const bool bigEndian = Host.BigEndian();

        if (NoSizeHeader) {
            ResultSize = Platform::StrToInt(Host.SizeText());
            if (ResultSize < 0) {
                throw Platform::RangeError();
            }
            if (static_cast<std::uint32_t>(ResultSize) > LZSS::MaxUnpackedSize) {
                throw CommandError("The size " + std::to_string(ResultSize) +
                                   " is over the block limit of " +
                                   Bytes(LZSS::MaxUnpackedSize));
            }
            OutData = LZSS::ByteArray(static_cast<std::size_t>(ResultSize));
            Codec = std::make_unique<LZSS::TLZ>();
        } else {
            // The largest size the size field can hold.
            OutData = LZSS::ByteArray(LZSS::MaxUnpackedSize);
            Codec = std::make_unique<LZSS::TLZ>();
            // The block's size field, in the chosen byte order.
            const std::uint32_t first = InData[0];
            const std::uint32_t second = InData[1];
            ResultSize = static_cast<std::int32_t>(bigEndian ? first << 8 | second
                                                             : second << 8 | first);
        }
        Codec->Decompress(InData, OutData, NoSizeHeader, bigEndian);
    });
    if (ran) {
        Save(static_cast<std::uint32_t>(ResultSize));
    }
}

void FileCommands::TakeBlockInput(const std::string& inputName, bool NoSizeHeader) {
    InFile = Platform::OpenInput(inputName);
    StartOffset = Platform::StrToInt(Host.OffsetText());
    if (!InFile->Seek(StartOffset)) {
        throw CommandError("The offset " + std::to_string(StartOffset) +
                           " lies before the start of the file");
    }
    // The rest of the file from the offset on, but no more than a block can use. Compared in 64
    // bits, so that a data image above 4 GiB is not cut to its low 32 bits; an offset beyond the
    // end asks for the full 65535 bytes and fails reading them.
    const std::int64_t remaining = InFile->Size() - InFile->Position();
    DataSize = remaining < 0 || remaining > TakeLimit ? TakeLimit
                                                      : static_cast<std::uint32_t>(remaining);
    const std::uint32_t headerLength =
        NoSizeHeader ? LZSS::NoSizeHeaderLength : LZSS::SizeHeaderLength;
    if (DataSize < headerLength) {
        throw CommandError("At offset " + std::to_string(StartOffset) + " the file has only " +
                           Bytes(DataSize) + " left, too few for the " +
                           std::to_string(headerLength) + "-byte block header");
    }
    InData = LZSS::ByteArray(DataSize);
    InFile->ReadExactly(InData);
}

void FileCommands::Save(std::uint32_t count) {
    const std::optional<std::string> outputName = Host.AskOutputFile();
    if (!outputName) {
        return;  // the result is discarded
    }
    const AtScopeExit close([this] { OutFile.reset(); });
    OutFile = Platform::CreateOutput(*outputName, Host.ReplaceExistingOutput()
                                                      ? Platform::ExistingTarget::Replace
                                                      : Platform::ExistingTarget::Keep);
    OutFile->WriteExactly(std::span(OutData).first(count));
    OutFile->Commit();
}

}  // namespace Main
