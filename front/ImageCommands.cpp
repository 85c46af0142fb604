#include "ImageCommands.h"

#include "BlockStartFilter.h"
#include "Failures.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>

namespace Images {

namespace {

std::string Bytes(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

std::string OffsetText(std::uint64_t offset) {
    return std::to_string(offset);
}

// ---- Scanning

// Pieces small enough to keep both workers busy to the end and the progress smooth, large
// enough that taking one costs nothing next to scanning it.
constexpr std::size_t ScanPieceLength = std::size_t{1} << 20;
constexpr auto ProgressInterval = std::chrono::milliseconds(100);

// The blocks starting in image[begin, end); each may reach past end, up to the image's end.
// The filter rules out most offsets, 64 at a time and then one by one; only the rest are inspected.
void ScanPiece(std::span<const std::uint8_t> image, std::size_t begin, std::size_t end,
               const LZSS::BlockStartFilter& filter, bool bigEndian,
               std::vector<FoundBlock>& found) {
    const LZSS::BlockLayout layout{false, bigEndian, 0};
    for (std::size_t first = begin; first < end; first += 64) {
        std::uint64_t candidates =
            filter.Candidates(image, first, std::min<std::size_t>(64, end - first));
        for (; candidates != 0; candidates &= candidates - 1) {
            const std::size_t at = first + static_cast<std::size_t>(std::countr_zero(candidates));
            const LZSS::BlockReport report = LZSS::InspectBlock(image.subspan(at), layout);
            if (report.WellFormed()) {
                found.push_back({at, report.unpackedSize, report.packedLength});
            }
        }
    }
}

// The workers of one scan: they take pieces in turn, keep each piece's finds apart (so that
// joining them in piece order gives offset order) and count the bytes done for the progress.
class Scan {
public:
    Scan(std::span<const std::uint8_t> image, const ScanOptions& options)
        : image_(image),
          options_(options),
          filter_(options.bigEndian, options.minSize),
          pieceCount_((image.size() + ScanPieceLength - 1) / ScanPieceLength),
          found_(pieceCount_) {}

    std::vector<FoundBlock> Run(const ScanProgress& progress) {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const unsigned workerCount = static_cast<unsigned>(
            std::min<std::size_t>(options_.workers == 0 ? cores : options_.workers,
                                  std::max<std::size_t>(pieceCount_, 1)));
        {
            std::vector<std::jthread> workers;
            for (unsigned i = 0; i < workerCount; ++i) {
                workers.emplace_back([this] { Work(); });
            }
            WaitReporting(workerCount, progress);
        }
        if (failure_) {
            std::rethrow_exception(failure_);
        }
        std::vector<FoundBlock> all;
        for (const auto& piece : found_) {
            all.insert(all.end(), piece.begin(), piece.end());
        }
        return all;
    }

private:
    void Work() {
        try {
            for (std::size_t piece = nextPiece_++; piece < pieceCount_ && !stop_;
                 piece = nextPiece_++) {
                const std::size_t begin = piece * ScanPieceLength;
                const std::size_t end = std::min(begin + ScanPieceLength, image_.size());
                ScanPiece(image_, begin, end, filter_, options_.bigEndian, found_[piece]);
                scanned_ += end - begin;
            }
        } catch (...) {
            const std::scoped_lock lock(mutex_);
            if (!failure_) {
                failure_ = std::current_exception();
            }
            stop_ = true;
        }
        const std::scoped_lock lock(mutex_);
        ++finished_;
        done_.notify_all();
    }

    void WaitReporting(unsigned workerCount, const ScanProgress& progress) {
        std::unique_lock lock(mutex_);
        while (!done_.wait_for(lock, ProgressInterval, [&] { return finished_ == workerCount; })) {
            if (progress) {
                lock.unlock();
                progress(scanned_, image_.size());
                lock.lock();
            }
        }
        if (progress) {
            lock.unlock();
            progress(scanned_, image_.size());
        }
    }

    std::span<const std::uint8_t> image_;
    const ScanOptions& options_;
    const LZSS::BlockStartFilter filter_;
    std::size_t pieceCount_;
    std::vector<std::vector<FoundBlock>> found_;
    std::atomic<std::size_t> nextPiece_ = 0;
    std::atomic<std::uint64_t> scanned_ = 0;
    std::atomic<bool> stop_ = false;
    std::mutex mutex_;
    std::condition_variable done_;
    unsigned finished_ = 0;
    std::exception_ptr failure_;
};

// ---- Packing

LZSS::ByteArray Pack(const LZSS::ByteArray& data, const PackChoices& choices) {
    LZSS::ByteArray source = data;  // the codec takes its source by reference
    LZSS::ByteArray block;
    LZSS::TLZ packer;
    const auto size = static_cast<std::uint32_t>(source.size());
    const std::uint32_t length =
        choices.best
            ? packer.CompressBest(source, block, size, choices.noSizeHeader, choices.bigEndian)
            : packer.Compress(source, block, size, choices.noSizeHeader, choices.bigEndian);
    block.resize(length);
    return block;
}

std::size_t FirstDifference(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first -
                                    a.begin());
}

void WriteFill(Platform::OutputStream& out, std::uint8_t value, std::size_t count) {
    const std::vector<std::uint8_t> bytes(count, value);
    out.WriteExactly(bytes);
}

}  // namespace

// ---- WholeInput

WholeInput::WholeInput(const std::string& name, Platform::MappedFile::Locking locking) {
    if (name == Platform::StandardStreamName) {
        const auto input = Platform::OpenInput(name);
        name_ = input->Name();
        read_.resize(static_cast<std::size_t>(input->Size()));
        input->ReadExactly(read_);
        return;
    }
    mapped_.emplace(name, locking);
    name_ = mapped_->Name();
}

std::span<const std::uint8_t> WholeInput::Bytes() const noexcept {
    return mapped_ ? mapped_->Bytes() : std::span<const std::uint8_t>(read_);
}

// ---- Inspecting

LZSS::BlockReport InspectAt(std::span<const std::uint8_t> image, std::int64_t offset,
                            const LZSS::BlockLayout& layout) {
    if (offset < 0) {
        throw ImageError("The offset " + std::to_string(offset) +
                         " lies before the start of the file");
    }
    if (static_cast<std::uint64_t>(offset) >= image.size()) {
        throw ImageError("The offset " + OffsetText(static_cast<std::uint64_t>(offset)) +
                         " lies at or past the end of the file, which has " + Bytes(image.size()));
    }
    return LZSS::InspectBlock(image.subspan(static_cast<std::size_t>(offset)), layout);
}

// ---- Scanning

std::vector<FoundBlock> ScanImage(std::span<const std::uint8_t> image, const ScanOptions& options,
                                  const ScanProgress& progress) {
    return Scan(image, options).Run(progress);
}

// ---- Packing

void VerifyBlock(std::span<const std::uint8_t> block, std::span<const std::uint8_t> data,
                 bool noSizeHeader, bool bigEndian) {
    const std::string failed = "Verification failed: the packed block ";
    const LZSS::BlockReport report = LZSS::InspectBlock(
        block, {noSizeHeader, bigEndian, static_cast<std::uint32_t>(data.size())});
    if (!report.WellFormed()) {
        throw VerifyError(failed + "is not well formed: " + LZSS::FaultText(report));
    }
    if (report.packedLength != block.size() || report.unpackedSize != data.size()) {
        throw VerifyError(failed + "ends after " + Bytes(report.packedLength) + " of its " +
                          Bytes(block.size()) + " and unpacks to " + Bytes(report.unpackedSize) +
                          " instead of " + Bytes(data.size()));
    }
    LZSS::ByteArray source(block.begin(), block.end());
    LZSS::ByteArray unpacked(noSizeHeader ? data.size() : LZSS::MaxUnpackedSize);
    LZSS::TLZ unpacker;
    try {
        unpacker.Decompress(source, unpacked, noSizeHeader, bigEndian);
    } catch (const LZSS::CodecError& failure) {
        throw VerifyError(failed + "does not unpack: " + failure.what());
    }
    const auto result = std::span(unpacked).first(data.size());
    if (const std::size_t at = FirstDifference(result, data); at != data.size()) {
        throw VerifyError(failed + "unpacks to other data from position " + std::to_string(at));
    }
}

LZSS::ByteArray PackVerified(const LZSS::ByteArray& data, const PackChoices& choices) {
    LZSS::ByteArray block = Pack(data, choices);
    VerifyBlock(block, data, choices.noSizeHeader, choices.bigEndian);
    return block;
}

LZSS::ByteArray ReadPackInput(const std::string& name) {
    const auto input = Platform::OpenInput(name);
    const std::int64_t size = input->Size();
    if (size > LZSS::MaxUnpackedSize) {
        throw ImageError("Cannot pack \"" + input->Name() + "\": its " +
                         Bytes(static_cast<std::uint64_t>(size)) + " are over the block limit of " +
                         Bytes(LZSS::MaxUnpackedSize));
    }
    LZSS::ByteArray data(static_cast<std::size_t>(size));
    input->ReadExactly(data);
    return data;
}

void PackFileVerified(const std::string& inputName, const std::string& outputName,
                      const PackChoices& choices, Platform::ExistingTarget existing) {
    const LZSS::ByteArray block = PackVerified(ReadPackInput(inputName), choices);
    const auto out = Platform::CreateOutput(outputName, existing);
    out->WriteExactly(block);
    out->Commit();
}

// ---- Inserting

InsertPlan PlanInsert(std::span<const std::uint8_t> image, const LZSS::ByteArray& data,
                      const InsertRequest& request) {
    if (request.noSizeHeader && !request.oldUnpackedSize) {
        throw ImageError(
            "A block without size header needs its unpacked size: give it with --size");
    }
    if (!request.noSizeHeader && request.oldUnpackedSize) {
        throw ImageError(
            "The old block's unpacked size is only given for a block without size header");
    }
    const LZSS::BlockLayout oldLayout{request.noSizeHeader, request.bigEndian,
                                      request.oldUnpackedSize.value_or(0)};
    InsertPlan plan;
    plan.oldBlock = InspectAt(image, request.offset, oldLayout);
    plan.offset = static_cast<std::uint64_t>(request.offset);
    if (!plan.oldBlock.WellFormed()) {
        throw ImageError(
            "The block at offset " + OffsetText(plan.offset) +
            " is not well formed, so its length is not known: " + LZSS::FaultText(plan.oldBlock));
    }
    plan.newBlock = PackVerified(data, {request.noSizeHeader, request.bigEndian, request.best});
    plan.newUnpackedSize = static_cast<std::uint32_t>(data.size());
    plan.fill = request.fill;
    if (plan.newBlock.size() > plan.oldBlock.packedLength) {
        throw ImageError("The new block of " + Bytes(plan.newBlock.size()) +
                         " does not fit in the old block of " + Bytes(plan.oldBlock.packedLength) +
                         " at offset " + OffsetText(plan.offset) +
                         (request.best ? "" : "; --best may make it smaller"));
    }
    return plan;
}

void WriteInserted(std::span<const std::uint8_t> image, const InsertPlan& plan,
                   Platform::OutputStream& out) {
    const auto offset = static_cast<std::size_t>(plan.offset);
    const std::size_t oldEnd = offset + plan.oldBlock.packedLength;
    const std::size_t newEnd = offset + plan.newBlock.size();
    out.WriteExactly(image.first(offset));
    out.WriteExactly(plan.newBlock);
    if (plan.fill) {
        WriteFill(out, *plan.fill, oldEnd - newEnd);
    } else {
        out.WriteExactly(image.subspan(newEnd, oldEnd - newEnd));
    }
    out.WriteExactly(image.subspan(oldEnd));
}

bool SameFile(const std::string& first, const std::string& second) {
    std::error_code error;
    return std::filesystem::equivalent(first, second, error) && !error;
}

InsertPlan InsertFile(const std::string& imageName, const std::string& inputName,
                      const std::string& outputName, const InsertRequest& request,
                      Platform::ExistingTarget existing) {
    if (imageName == Platform::StandardStreamName && inputName == Platform::StandardStreamName) {
        throw ImageError("The image and the input cannot both be standard input");
    }
    const bool inPlace =
        outputName != Platform::StandardStreamName && SameFile(imageName, outputName);
    if (inPlace && existing == Platform::ExistingTarget::Keep) {
        throw ImageError("The output \"" + Platform::FullPath(outputName) +
                         "\" is the image itself; use -f to replace the image");
    }
    // The input is read whole and let go first, so that it may even be the image itself.
    const LZSS::ByteArray data = ReadPackInput(inputName);
    // Replacing the image: the output takes the image's lock for the whole time, so the mapping
    // must not ask for it again. It goes on showing the old bytes after the rename.
    std::unique_ptr<Platform::OutputStream> out;
    if (inPlace) {
        out = Platform::CreateOutput(outputName, existing);
    }
    const WholeInput image(imageName, inPlace ? Platform::MappedFile::Locking::HeldByCaller
                                              : Platform::MappedFile::Locking::Exclusive);
    InsertPlan plan = PlanInsert(image.Bytes(), data, request);
    if (!out) {
        out = Platform::CreateOutput(outputName, existing);
    }
    WriteInserted(image.Bytes(), plan, *out);
    out->Commit();
    return plan;
}

}  // namespace Images
