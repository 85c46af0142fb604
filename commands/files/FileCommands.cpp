// The four file commands. Each takes its input through one InFile and one TLZ that live only
// until the codec has run (released on every way out), and only then asks where to save, through
// one OutFile that leaves nothing behind unless the whole result was written.
#include "commands/files/FileCommands.h"

#include "commands/common/PackedBlock.h"
#include "commands/common/Sentences.h"
#include "korvane/Inspect.h"
#include "platform/Failures.h"
#include "platform/Number.h"

#include <functional>
#include <new>
#include <span>
#include <utility>

namespace Commands {

namespace {

// At most this many bytes are taken from the offset on: the longest block the packer writes
// (65528 bytes without a repeat give a block of 65536 bytes, with its size header). Bytes after
// the block are taken along and ignored by the unpacker.
constexpr std::uint32_t TakeLimit = LZSS::MaxUnpackedSize + 1;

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

LZSS::ByteArray ReadPackInput(Platform::InputStream& input) {
    const std::string refusal = "Cannot pack \"" + input.Name() + "\": ";
    if (const auto size = input.Size(); size && *size > LZSS::MaxUnpackedSize) {
        throw CommandError(refusal + "its " + ByteCount(static_cast<std::uint64_t>(*size)) +
                           " are" + OverBlockLimitText());
    }
    // One byte more than a block can hold tells a stream that is too long.
    LZSS::ByteArray data(LZSS::MaxUnpackedSize + 1);
    data.resize(input.ReadUpTo(data));
    if (data.size() > LZSS::MaxUnpackedSize) {
        throw CommandError(refusal + "it holds more than " + ByteCount(LZSS::MaxUnpackedSize) +
                           "," + OverBlockLimitText());
    }
    return data;
}

LZSS::ByteArray ReadPackInput(const std::string& name) {
    return ReadPackInput(*Platform::OpenInput(name));
}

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
        InData = ReadPackInput(*InFile);
        DataSize = static_cast<std::uint32_t>(InData.size());
        OutData = LZSS::ByteArray(DataSize);

        Codec = std::make_unique<LZSS::TLZ>();
        const bool bigEndian = Host.BigEndian();
        ResultSize = static_cast<std::int32_t>(
            Host.BestPacking()
                ? Codec->CompressBest(InData, OutData, DataSize, NoSizeHeader, bigEndian)
                : Codec->Compress(InData, OutData, DataSize, NoSizeHeader, bigEndian));
        if (Host.VerifyPacked()) {
            VerifyBlock(std::span(OutData).first(static_cast<std::size_t>(ResultSize)), InData,
                        {NoSizeHeader, bigEndian, DataSize});
        }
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
                throw CommandError("The size " + std::to_string(ResultSize) + " is" +
                                   OverBlockLimitText());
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
            ResultSize =
                static_cast<std::int32_t>(bigEndian ? first << 8 | second : second << 8 | first);
        }
        CheckBlock(NoSizeHeader, bigEndian);
        Codec->Decompress(InData, OutData, NoSizeHeader, bigEndian);
    });
    if (ran) {
        Save(static_cast<std::uint32_t>(ResultSize));
    }
}

void FileCommands::TakeBlockInput(const std::string& inputName, bool NoSizeHeader) {
    InFile = Platform::OpenInput(inputName);
    StartOffset = Host.OffsetValue();
    if (!InFile->Seek(StartOffset)) {
        throw CommandError(OffsetBeforeStartText(StartOffset));
    }
    // The rest of the input from the offset on, but no more than a block can use.
    InData = LZSS::ByteArray(TakeLimit);
    DataSize = static_cast<std::uint32_t>(InFile->ReadUpTo(InData));
    InData.resize(DataSize);
    if (DataSize == 0) {
        // The input has ended, so its size is known. An offset beyond its end asks for bytes
        // that are not there, a failed read.
        const std::int64_t end = InFile->Size().value_or(0);
        if (Host.ExplainOffsetPastEnd()) {
            throw CommandError(OffsetPastEndText(static_cast<std::uint64_t>(StartOffset),
                                                 static_cast<std::uint64_t>(end)));
        }
        if (StartOffset > end) {
            throw Platform::ReadError();
        }
    }
    const std::uint32_t headerLength =
        NoSizeHeader ? LZSS::NoSizeHeaderLength : LZSS::SizeHeaderLength;
    if (DataSize < headerLength) {
        throw CommandError("At offset " + OffsetText(static_cast<std::uint64_t>(StartOffset)) +
                           " the file has only " + ByteCount(DataSize) + " left, too few for the " +
                           std::to_string(headerLength) + "-byte block header");
    }
}

void FileCommands::CheckBlock(bool NoSizeHeader, bool bigEndian) const {
    if (!Host.CheckBlockFirst()) {
        return;
    }
    const LZSS::BlockLayout layout{NoSizeHeader, bigEndian,
                                   NoSizeHeader ? static_cast<std::uint32_t>(ResultSize) : 0};
    const LZSS::BlockReport report = LZSS::InspectBlock(InData, layout);
    if (!report.WellFormed()) {
        const std::string advice = Host.UnpackAnywayAdvice();
        throw CommandError(
            MalformedBlockText(static_cast<std::uint64_t>(StartOffset), InFile->Name(), report) +
            (advice.empty() ? "" : ". " + advice));
    }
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

}  // namespace Commands
