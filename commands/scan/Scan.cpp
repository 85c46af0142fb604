#include "commands/scan/Scan.h"

#include "codec/BlockStartFilter.h"
#include "commands/common/CommandError.h"
#include "commands/common/Refusals.h"
#include "commands/image/BlockAt.h"
#include "commands/image/EachInParallel.h"
#include "commands/image/ImagePass.h"
#include "korvane/Inspect.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

namespace Commands {

namespace {

// Pieces small enough to keep both workers busy to the end and the progress smooth, large
// enough that taking one costs nothing next to scanning it.
constexpr std::size_t ScanPieceLength = std::size_t{1} << 20;
constexpr auto ProgressInterval = std::chrono::milliseconds(100);

// The scan filter of one byte order, built once per scan.
struct OrderFilter {
    OrderFilter(bool big, std::uint32_t minSize) : bigEndian(big), filter(big, minSize) {}

    bool bigEndian;
    LZSS::BlockStartFilter filter;
};

std::vector<OrderFilter> FiltersFor(const ScanOptions& options) {
    std::vector<OrderFilter> filters;
    if (options.orders != ScanOrders::Little) {
        filters.emplace_back(true, options.minSize);
    }
    if (options.orders != ScanOrders::Big) {
        filters.emplace_back(false, options.minSize);
    }
    return filters;
}

// Of the count (at most 64) offsets from first on, whose first lies at absoluteFirst in the
// image, those that align divides: bit i for first + i.
std::uint64_t AlignedMask(std::uint64_t absoluteFirst, std::size_t count, std::uint64_t align) {
    std::uint64_t mask = 0;
    for (std::uint64_t i = (align - absoluteFirst % align) % align; i < count; i += align) {
        mask |= std::uint64_t{1} << i;
    }
    return mask;
}

// The blocks of one byte order at the offsets the filter keeps, bit i of candidates[c] for
// first + 64c + i, in offset order. The filter rules out most offsets; only the rest are
// inspected.
void JudgeOffsets(std::span<const std::uint8_t> image, std::size_t first,
                  std::span<const std::uint64_t> candidates, const OrderFilter& order,
                  std::vector<FoundBlock>& found) {
    const LZSS::BlockLayout layout{false, order.bigEndian, 0};
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        for (std::uint64_t bits = candidates[c]; bits != 0; bits &= bits - 1) {
            const std::size_t at =
                first + 64 * c + static_cast<std::size_t>(std::countr_zero(bits));
            const LZSS::BlockReport report = LZSS::InspectBlock(image.subspan(at), layout);
            if (report.WellFormed()) {
                found.push_back({at, report.unpackedSize, report.packedLength, order.bigEndian});
            }
        }
    }
}

// The blocks of one byte order starting in image[begin, end) at offsets that align divides,
// counting from base, the offset of image[0] in the whole image; each may reach past end, up to
// the image's end. Alignments of 64 and more ask the filter about the aligned offsets alone;
// smaller ones let it take its first look at a run of offsets at a time and walk the aligned
// ones, a run long enough that its AVX2 way keeps eight walks busy.
void ScanPieceInOrder(std::span<const std::uint8_t> image, std::uint64_t base, std::size_t begin,
                      std::size_t end, std::uint64_t align, const OrderFilter& order,
                      std::vector<FoundBlock>& found) {
    LZSS::RepeatedWalks repeats;
    if (align >= 64) {
        const std::uint64_t skip = (align - (base + begin) % align) % align;
        for (std::uint64_t at = begin + skip; at < end; at += align) {
            const std::uint64_t kept =
                order.filter.Candidates(image, static_cast<std::size_t>(at), 1, repeats);
            JudgeOffsets(image, static_cast<std::size_t>(at), std::span(&kept, 1), order, found);
        }
        return;
    }
    constexpr std::size_t RunLength = LZSS::BlockStartFilter::RunLength;
    std::array<std::uint64_t, RunLength / 64> wanted;
    wanted.fill(~std::uint64_t{0});
    std::array<std::uint64_t, RunLength / 64> candidates;
    for (std::size_t first = begin; first < end; first += RunLength) {
        const std::size_t count = std::min(RunLength, end - first);
        const std::size_t chunks = (count + 63) / 64;
        if (align != 1) {
            for (std::size_t c = 0; c < chunks; ++c) {
                wanted[c] = AlignedMask(base + first + 64 * c,
                                        std::min<std::size_t>(64, count - 64 * c), align);
            }
        }
        const std::span kept = std::span(candidates).first(chunks);
        order.filter.CandidatesInRun(image, first, count, repeats, std::span(wanted).first(chunks),
                                     kept);
        JudgeOffsets(image, first, kept, order, found);
    }
}

// The same in every byte order of filters, merged into offset order (at one offset in the order
// of filters). Each order scans the whole piece in turn, its bytes still in the cache for the
// second; the filters do not share work, so both orders cost about twice one.
void ScanPiece(std::span<const std::uint8_t> image, std::uint64_t base, std::size_t begin,
               std::size_t end, std::uint64_t align, std::span<const OrderFilter> filters,
               std::vector<FoundBlock>& found) {
    ScanPieceInOrder(image, base, begin, end, align, filters.front(), found);
    for (const OrderFilter& order : filters.subspan(1)) {
        std::vector<FoundBlock> more;
        ScanPieceInOrder(image, base, begin, end, align, order, more);
        std::vector<FoundBlock> merged;
        merged.reserve(found.size() + more.size());
        std::ranges::merge(found, more, std::back_inserter(merged), {}, &FoundBlock::offset,
                           &FoundBlock::offset);
        found.swap(merged);
    }
}

// The workers of one scan: they take pieces in turn and keep each piece's finds apart, while
// the calling thread hands them on in piece order (which is offset order) as soon as every
// earlier piece is done, and reports the progress.
class Scan {
public:
    // Blocks may start in image[0, startsEnd) and reach up to the image's end; image[0] lies at
    // base in the whole image, from whose start the alignment counts.
    Scan(std::span<const std::uint8_t> image, std::uint64_t base, std::size_t startsEnd,
         const ScanOptions& options, std::span<const OrderFilter> filters)
        : image_(image),
          base_(base),
          startsEnd_(startsEnd),
          options_(options),
          filters_(filters),
          pieceCount_((startsEnd + ScanPieceLength - 1) / ScanPieceLength),
          found_(pieceCount_),
          pieceDone_(pieceCount_, false) {}

    // Gives every block found to take, in offset order, on the calling thread. When take or
    // progress throws, the workers stop after their current piece and the exception goes on.
    void Run(const FoundSink& take, const ScanProgress& progress) {
        const unsigned workerCount = WorkerCount(options_.workers, pieceCount_);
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
                ScanPiece(image_, base_, begin, end, options_.align, filters_, found_[piece]);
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
            // The next report is due ProgressInterval after this one, with or without a progress
            // to tell, so that the wait below sleeps until then instead of returning at once.
            if (workersDone || std::chrono::steady_clock::now() >= nextReport) {
                if (progress) {
                    progress(scanned_, startsEnd_);
                }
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
    std::uint64_t base_;
    std::size_t startsEnd_;
    const ScanOptions& options_;
    std::span<const OrderFilter> filters_;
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

}  // namespace

std::optional<ScanOrders> ScanOrdersNamed(std::string_view name) {
    if (name == "big") {
        return ScanOrders::Big;
    }
    if (name == "little") {
        return ScanOrders::Little;
    }
    if (name == "both") {
        return ScanOrders::Both;
    }
    return std::nullopt;
}

void CheckScanOptions(const ScanOptions& options) {
    CheckOptionRange("min-size", options.minSize, 1, LZSS::MaxUnpackedSize);
    CheckOptionRange("align", options.align, 1);
    if (options.alignAuto && options.align != 1) {
        throw OptionError("align", "auto or a number, not both");
    }
}

namespace {

// With alignAuto: every block that scanAll finds is held, then those at the alignment chosen are
// given to take.
AlignmentChoice TakeAtChosenAlignment(const std::function<void(const FoundSink&)>& scanAll,
                                      const FoundSink& take) {
    std::vector<FoundBlock> found;
    scanAll([&](const FoundBlock& block) { found.push_back(block); });
    std::vector<std::uint64_t> offsets(found.size());
    std::transform(found.begin(), found.end(), offsets.begin(),
                   [](const FoundBlock& block) { return block.offset; });
    const AlignmentChoice choice = ChooseAlignment(offsets);
    for (const FoundBlock& block : found) {
        if (block.offset % choice.align == 0) {
            take(block);
        }
    }
    return choice;
}

}  // namespace

void ScanImage(std::span<const std::uint8_t> image, const ScanOptions& options,
               const FoundSink& take, const ScanProgress& progress) {
    CheckScanOptions(options);
    const std::vector<OrderFilter> filters = FiltersFor(options);
    if (!options.alignAuto) {
        Scan(image, 0, image.size(), options, filters).Run(take, progress);
        return;
    }
    TakeAtChosenAlignment(
        [&](const FoundSink& hold) {
            Scan(image, 0, image.size(), options, filters).Run(hold, progress);
        },
        take);
}

std::vector<FoundBlock> ScanImage(std::span<const std::uint8_t> image, const ScanOptions& options,
                                  const ScanProgress& progress) {
    std::vector<FoundBlock> found;
    ScanImage(
        image, options, [&](const FoundBlock& block) { found.push_back(block); }, progress);
    return found;
}

namespace {

void ScanEveryRound(Platform::InputStream& input, const ScanOptions& options, const FoundSink& take,
                    const ScanProgress& progress) {
    const std::uint64_t total = static_cast<std::uint64_t>(input.Size().value_or(0));
    // Each round scans the starts in the first ScanRoundLength bytes of its window; the BlockReach
    // bytes after them, which the blocks found there may use, open the next round's window, which
    // is read while the workers scan this one. The holes of a sparse file are passed over: a
    // block's header holds a stream offset field of at least 2, so a start whose four header
    // bytes lie in a hole, all zeros, holds no block.
    const std::vector<OrderFilter> filters = FiltersFor(options);
    ReadImageOnce(
        input, ScanRoundLength,
        [&](const Platform::Round& round) {
            const ScanProgress roundProgress =
                progress ? ScanProgress([&](std::uint64_t scanned, std::uint64_t) {
                    progress(round.base + scanned, total);
                })
                         : ScanProgress();
            Scan(round.window, round.base, round.starts, options, filters)
                .Run(
                    [&](FoundBlock block) {
                        block.offset += round.base;
                        take(block);
                    },
                    roundProgress);
        },
        ImageDigest::Skipped, LZSS::SizeHeaderLength - 1);
}

}  // namespace

std::optional<AlignmentChoice> ScanInput(Platform::InputStream& input, const ScanOptions& options,
                                         const FoundSink& take, const ScanProgress& progress) {
    CheckScanOptions(options);
    if (!options.alignAuto) {
        ScanEveryRound(input, options, take, progress);
        return std::nullopt;
    }
    return TakeAtChosenAlignment(
        [&](const FoundSink& hold) { ScanEveryRound(input, options, hold, progress); }, take);
}

ScannedFile ScanFile(const std::string& imageName, const ScanOptions& options,
                     const FoundSink& take, const ScanProgress& progress) {
    CheckScanOptions(options);
    const auto image = Platform::OpenInput(imageName, Platform::InputLock::Shared);
    const std::optional<AlignmentChoice> alignment = ScanInput(*image, options, take, progress);
    return {image->Name(), alignment};
}

}  // namespace Commands
