#include "bindings/python/BlockScan.h"

#include "codec/Inspect.h"

#include <utility>

namespace KorvanePython {

namespace {

// Thrown into a scan from its own callbacks to end it once nobody waits for its blocks.
struct ScanCancelled {};

}  // namespace

BlockScan::BlockScan(const pybind11::handle& data, const std::vector<Commands::ScanOptions>& scans)
    : view_(data) {
    for (const Commands::ScanOptions& options : scans) {
        producers_.push_back(std::make_unique<Producer>());
        Producer& producer = *producers_.back();
        producer.thread = std::thread([this, &producer, options] { Run(producer, options); });
    }
}

BlockScan::~BlockScan() {
    {
        const std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    for (const auto& producer : producers_)
        producer->thread.join();
}

void BlockScan::Run(Producer& producer, const Commands::ScanOptions& options) {
    const std::span<const std::uint8_t> image = view_.Bytes();
    const LZSS::BlockLayout layout{.noSizeHeader = false, .bigEndian = options.bigEndian};
    const auto stopWhenCancelled = [this] {
        const std::lock_guard lock(mutex_);
        if (cancelled_)
            throw ScanCancelled{};
    };
    std::exception_ptr failure;
    try {
        Commands::ScanImage(
            image, options,
            [&](const Commands::FoundBlock& found) {
                Block block(found.offset, layout,
                            LZSS::InspectBlock(image.subspan(found.offset), layout));
                stopWhenCancelled();
                const std::lock_guard lock(mutex_);
                producer.found.push_back(std::move(block));
                changed_.notify_all();
            },
            [&](std::uint64_t, std::uint64_t) { stopWhenCancelled(); });
    } catch (const ScanCancelled&) {
    } catch (...) {
        failure = std::current_exception();
    }
    const std::lock_guard lock(mutex_);
    producer.failure = failure;
    producer.finished = true;
    changed_.notify_all();
}

BlockScan::Producer* BlockScan::Earliest() {
    Producer* earliest = nullptr;
    for (const auto& producer : producers_) {
        if (producer->found.empty()) {
            if (!producer->finished)
                return nullptr;  // its next block may come before any other's
            continue;
        }
        if (!earliest || producer->found.front().offset < earliest->found.front().offset)
            earliest = producer.get();
    }
    return earliest;
}

BlockScan::Outcome BlockScan::Next(std::optional<Block>& next, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // Ready when a scan failed, or every scan has a block to offer or has ended.
    const auto ready = [this] {
        bool waiting = false;
        for (const auto& producer : producers_) {
            if (producer->failure)
                return true;
            waiting = waiting || (producer->found.empty() && !producer->finished);
        }
        return !waiting;
    };
    if (!changed_.wait_for(lock, wait, ready))
        return Outcome::Waiting;
    for (const auto& producer : producers_) {
        if (producer->failure)
            std::rethrow_exception(std::exchange(producer->failure, nullptr));
    }
    Producer* const earliest = Earliest();
    if (!earliest)
        return Outcome::Finished;
    next.emplace(std::move(earliest->found.front()));
    earliest->found.pop_front();
    return Outcome::Found;
}

}  // namespace KorvanePython
