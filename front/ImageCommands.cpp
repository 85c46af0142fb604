#include "ImageCommands.h"

#include "BlockStartFilter.h"
#include "Failures.h"
#include "Sentences.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

namespace Images {

namespace {

std::string OffsetText(std::uint64_t offset) {
    return std::to_string(offset);
}

// ---- Scanning

// Pieces small enough to keep both workers busy to the end and the progress smooth, large
// enough that taking one costs nothing next to scanning it.
constexpr std::size_t ScanPieceLength = std::size_t{1} << 20;
constexpr auto ProgressInterval = std::chrono::milliseconds(100);
// Images are copied through memory in pieces of this length.
constexpr std::size_t CopyPieceLength = std::size_t{1} << 20;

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

// The workers of one scan: they take pieces in turn and keep each piece's finds apart, while
// the calling thread hands them on in piece order (which is offset order) as soon as every
// earlier piece is done, and reports the progress.
class Scan {
public:
    // Blocks may start in image[0, startsEnd) and reach up to the image's end.
    Scan(std::span<const std::uint8_t> image, std::size_t startsEnd, const ScanOptions& options)
        : image_(image),
          startsEnd_(startsEnd),
          options_(options),
          filter_(options.bigEndian, options.minSize),
          pieceCount_((startsEnd + ScanPieceLength - 1) / ScanPieceLength),
          found_(pieceCount_),
          pieceDone_(pieceCount_, false) {}

    // Gives every block found to take, in offset order, on the calling thread. When take or
    // progress throws, the workers stop after their current piece and the exception goes on.
    void Run(const FoundSink& take, const ScanProgress& progress) {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const unsigned workerCount = static_cast<unsigned>(
            std::min<std::size_t>(options_.workers == 0 ? cores : options_.workers,
                                  std::max<std::size_t>(pieceCount_, 1)));
        std::vector<std::jthread> workers;
        try {
            for (unsigned i = 0; i < workerCount; ++i) {
                workers.emplace_back([this] { Work(); });
            }
            HandOn(workerCount, take, progress);
        } catch (...) {
            stop_ = true;
            throw;
        }
        workers.clear();
        if (failure_) {
            std::rethrow_exception(failure_);
        }
    }

private:
    void Work() {
        try {
            for (std::size_t piece = nextPiece_++; piece < pieceCount_ && !stop_;
                 piece = nextPiece_++) {
                const std::size_t begin = piece * ScanPieceLength;
                const std::size_t end = std::min(begin + ScanPieceLength, startsEnd_);
                ScanPiece(image_, begin, end, filter_, options_.bigEndian, found_[piece]);
                scanned_ += end - begin;
                const std::scoped_lock lock(mutex_);
                pieceDone_[piece] = true;
                changed_.notify_all();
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
        changed_.notify_all();
    }

    // Waits for the pieces in turn, giving each one's finds to take once it and all before it
    // are done, and calls progress about every ProgressInterval and once at the end.
    void HandOn(unsigned workerCount, const FoundSink& take, const ScanProgress& progress) {
        auto nextReport = std::chrono::steady_clock::now() + ProgressInterval;
        std::size_t next = 0;  // the first piece not handed on
        std::unique_lock lock(mutex_);
        for (;;) {
            const bool workersDone = finished_ == workerCount;
            std::size_t ready = next;
            while (ready < pieceCount_ && pieceDone_[ready]) {
                ++ready;
            }
            lock.unlock();
            for (; next < ready; ++next) {
                for (const FoundBlock& block : found_[next]) {
                    take(block);
                }
                std::vector<FoundBlock>().swap(found_[next]);
            }
            if (progress && (workersDone || std::chrono::steady_clock::now() >= nextReport)) {
                progress(scanned_, startsEnd_);
                nextReport = std::chrono::steady_clock::now() + ProgressInterval;
            }
            lock.lock();
            if (workersDone) {
                return;
            }
            changed_.wait_until(lock, nextReport, [&] {
                return finished_ == workerCount || (next < pieceCount_ && pieceDone_[next]);
            });
        }
    }

    std::span<const std::uint8_t> image_;
    std::size_t startsEnd_;
    const ScanOptions& options_;
    const LZSS::BlockStartFilter filter_;
    std::size_t pieceCount_;
    // A piece's finds belong to its worker until pieceDone_ says it is done, then to HandOn.
    std::vector<std::vector<FoundBlock>> found_;
    std::vector<bool> pieceDone_;  // guarded by mutex_
    std::atomic<std::size_t> nextPiece_ = 0;
    std::atomic<std::uint64_t> scanned_ = 0;
    std::atomic<bool> stop_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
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

// Refuses an offset before the start, or at or past the end when the size is known.
void CheckOffset(std::int64_t offset, std::optional<std::int64_t> size) {
    if (offset < 0) {
        throw ImageError(Main::OffsetBeforeStartText(offset));
    }
    if (size && offset >= *size) {
        throw ImageError(Main::OffsetPastEndText(offset, *size));
    }
}

std::string ChangedSizeText(const std::string& name, std::int64_t expected, std::uint64_t read) {
    return "The file \"" + name + "\" changed while it was read: it had " +
           ByteCount(static_cast<std::uint64_t>(expected)) + " when it was opened and " +
           ByteCount(read) + " when it was read to its end";
}

// Copies count bytes of input from its read position to out, or all the rest when count is not
// given, in pieces; stops early at the input's end.
void CopyBytes(Platform::InputStream& input, std::optional<std::uint64_t> count,
               Platform::OutputStream& out) {
    LZSS::ByteArray piece(CopyPieceLength);
    std::uint64_t left = count.value_or(UINT64_MAX);
    while (left > 0) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
        const std::size_t got = input.ReadUpTo(std::span(piece).first(wanted));
        out.WriteExactly(std::span(piece).first(got));
        left -= got;
        if (got < wanted) {
            return;
        }
    }
}

// The old block at the start of fromBlock (the bytes of the image from the offset on) checked,
// and the new block packed, verified and checked to fit in its place.
InsertPlan PlanOver(std::span<const std::uint8_t> fromBlock, const LZSS::ByteArray& data,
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
    plan.oldBlock = LZSS::InspectBlock(fromBlock, oldLayout);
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
        throw ImageError("The new block of " + ByteCount(plan.newBlock.size()) +
                         " does not fit in the old block of " +
                         ByteCount(plan.oldBlock.packedLength) + " at offset " +
                         OffsetText(plan.offset) + (request.best ? "" : "; --best may make it smaller"));
    }
    return plan;
}

// Writes fromBlock with the plan carried out: the new block, the rest of the old block's bytes
// as they were or filled, and the bytes after the old block.
void WriteOver(std::span<const std::uint8_t> fromBlock, const InsertPlan& plan,
               Platform::OutputStream& out) {
    const std::size_t oldEnd = plan.oldBlock.packedLength;
    const std::size_t newEnd = plan.newBlock.size();
    out.WriteExactly(plan.newBlock);
    if (plan.fill) {
        WriteFill(out, *plan.fill, oldEnd - newEnd);
    } else {
        out.WriteExactly(fromBlock.subspan(newEnd, oldEnd - newEnd));
    }
    out.WriteExactly(fromBlock.subspan(oldEnd));
}

}  // namespace

// ---- Inspecting

LZSS::BlockReport InspectAt(std::span<const std::uint8_t> image, std::int64_t offset,
                            const LZSS::BlockLayout& layout) {
    CheckOffset(offset, static_cast<std::int64_t>(image.size()));
    return LZSS::InspectBlock(image.subspan(static_cast<std::size_t>(offset)), layout);
}

LZSS::ByteArray ReadBlockBytes(Platform::InputStream& input, std::int64_t offset) {
    CheckOffset(offset, std::nullopt);
    input.Seek(offset);
    LZSS::ByteArray bytes(BlockReach);
    bytes.resize(input.ReadUpTo(bytes));
    if (bytes.empty()) {
        CheckOffset(offset, input.Size());  // known now that the end was read
    }
    return bytes;
}

// ---- Scanning

void ScanImage(std::span<const std::uint8_t> image, const ScanOptions& options,
               const FoundSink& take, const ScanProgress& progress) {
    Scan(image, image.size(), options).Run(take, progress);
}

std::vector<FoundBlock> ScanImage(std::span<const std::uint8_t> image, const ScanOptions& options,
                                  const ScanProgress& progress) {
    std::vector<FoundBlock> found;
    ScanImage(
        image, options, [&](const FoundBlock& block) { found.push_back(block); }, progress);
    return found;
}

void ScanInput(Platform::InputStream& input, const ScanOptions& options, const FoundSink& take,
               const ScanProgress& progress) {
    const std::optional<std::int64_t> expected = input.Size();
    const std::uint64_t total = expected ? static_cast<std::uint64_t>(*expected) : 0;
    // Each round scans the starts in the first ScanRoundLength bytes of its window; the BlockReach
    // bytes after them, which the blocks found there may use, open the next round's window. The
    // next window is read while the workers scan this one, so that the disk and the cores work
    // at the same time.
    LZSS::ByteArray window(ScanRoundLength + BlockReach);
    LZSS::ByteArray next(window.size());
    std::size_t held = input.ReadUpTo(window);
    std::uint64_t base = 0;
    for (;;) {
        const bool last = held < window.size();
        const std::size_t starts = last ? held : ScanRoundLength;
        std::future<std::size_t> reading;
        if (!last) {
            reading = std::async(std::launch::async, [&] {
                std::copy(window.begin() + static_cast<std::ptrdiff_t>(starts), window.end(),
                          next.begin());
                return BlockReach + input.ReadUpTo(std::span(next).subspan(BlockReach));
            });
        }
        const ScanProgress roundProgress =
            progress ? ScanProgress([&](std::uint64_t scanned, std::uint64_t) {
                progress(base + scanned, total);
            })
                     : ScanProgress();
        Scan(std::span(window).first(held), starts, options)
            .Run(
                [&](FoundBlock block) {
                    block.offset += base;
                    take(block);
                },
                roundProgress);
        if (last) {
            break;
        }
        held = reading.get();
        window.swap(next);
        base += starts;
    }
    if (expected && static_cast<std::int64_t>(base + held) != *expected) {
        throw ImageError(ChangedSizeText(input.Name(), *expected, base + held));
    }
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
        throw VerifyError(failed + "ends after " + ByteCount(report.packedLength) + " of its " +
                          ByteCount(block.size()) + " and unpacks to " +
                          ByteCount(report.unpackedSize) + " instead of " + ByteCount(data.size()));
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
    return Main::ReadPackInput(*Platform::OpenInput(name));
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
    CheckOffset(request.offset, static_cast<std::int64_t>(image.size()));
    return PlanOver(image.subspan(static_cast<std::size_t>(request.offset)), data, request);
}

void WriteInserted(std::span<const std::uint8_t> image, const InsertPlan& plan,
                   Platform::OutputStream& out) {
    const auto offset = static_cast<std::size_t>(plan.offset);
    out.WriteExactly(image.first(offset));
    WriteOver(image.subspan(offset), plan, out);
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
    const bool inPlace = !Platform::WritesInPlace(outputName) && SameFile(imageName, outputName);
    if (inPlace && existing == Platform::ExistingTarget::Keep) {
        throw ImageError("The output \"" + Platform::FullPath(outputName) +
                         "\" is the image itself; use -f to replace the image");
    }
    CheckOffset(request.offset, std::nullopt);
    // The input is read whole and let go first, so that it may even be the image itself.
    const LZSS::ByteArray data = ReadPackInput(inputName);
    // Replacing the image: the output takes the image's lock for the whole time, so the image
    // must not ask for it again. Its descriptor goes on reading the old bytes after the rename.
    std::unique_ptr<Platform::OutputStream> out;
    if (inPlace) {
        out = Platform::CreateOutput(outputName, existing);
    }
    const auto image = Platform::OpenInput(
        imageName, inPlace ? Platform::InputLock::HeldByCaller : Platform::InputLock::Shared);
    const std::optional<std::int64_t> expected = image->Size();
    const auto offset = static_cast<std::uint64_t>(request.offset);
    LZSS::ByteArray fromBlock;
    InsertPlan plan;
    if (expected) {
        // A file: the block is looked at first, so that a refusal costs no copy.
        fromBlock = ReadBlockBytes(*image, request.offset);
        plan = PlanOver(fromBlock, data, request);
        if (!out) {
            out = Platform::CreateOutput(outputName, existing);
        }
        image->Seek(0);
        CopyBytes(*image, offset, *out);
        image->Seek(request.offset + static_cast<std::int64_t>(fromBlock.size()));
    } else {
        // A stream reaches the block only through the bytes before it.
        if (!out) {
            out = Platform::CreateOutput(outputName, existing);
        }
        CopyBytes(*image, offset, *out);
        fromBlock = ReadBlockBytes(*image, request.offset);
        plan = PlanOver(fromBlock, data, request);
    }
    WriteOver(fromBlock, plan, *out);
    CopyBytes(*image, std::nullopt, *out);
    if (expected && image->Position() != *expected) {
        throw ImageError(ChangedSizeText(image->Name(), *expected, image->Position()));
    }
    out->Commit();
    return plan;
}

}  // namespace Images
