/*
 * Runs an image scan on its own thread and hands its blocks one by one to a waiting caller. Run
 * inspects each block found and queues it under the mutex, Next takes from the front of the queue,
 * and the condition variable wakes Next for a block or for the end. The destructor sets a flag
 * that the scan's callbacks poll, then joins the thread.
 */
#include "bindings/python/BlockScan.h"

#include "commands/common/CommandError.h"
#include "korvane/Inspect.h"

#include <utility>

namespace KorvanePython {

namespace {

// Thrown into the scan from its own callbacks to end it once nobody waits for its blocks.
struct ScanCancelled {};

Commands::ScanOrders OrdersOf(const std::string& order) {
    if (const std::optional<Commands::ScanOrders> orders = Commands::ScanOrdersNamed(order))
        return *orders;
    throw Commands::CommandError("the byte order is \"big\", \"little\" or \"both\", not \"" +
                                 order + "\"");
}

}  // namespace

Commands::ScanOptions ScanOptionsOf(const std::string& order, const ScanAlign& align,
                                    std::uint32_t minSize) {
    // No worker count is asked for here: 0 leaves it to the scan.
    Commands::ScanOptions options{.orders = OrdersOf(order), .minSize = minSize, .workers = 0};
    if (const auto* word = std::get_if<std::string>(&align)) {
        if (*word != "auto")
            throw Commands::CommandError("align is a number or \"auto\", not \"" + *word + "\"");
        options.alignAuto = true;
    } else {
        options.align = std::get<std::uint64_t>(align);
    }
    return options;
}

BlockScan::BlockScan(const pybind11::handle& data, const Commands::ScanOptions& options)
    : view_(data) {
    Commands::CheckScanOptions(options);
    // The options are captured by copy, because the thread outlives the constructor's reference.
    thread_ = std::thread([this, options] { Run(options); });
}

BlockScan::~BlockScan() {
    {
        const std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    // Joined after the lock is released; Run needs the mutex to see the flag and to finish.
    thread_.join();
}

void BlockScan::Run(const Commands::ScanOptions& options) {
    const std::span<const std::uint8_t> image = view_.Bytes();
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
                const LZSS::BlockLayout layout{.noSizeHeader = false, .bigEndian = found.bigEndian};
                Block block(found.offset, layout,
                            LZSS::InspectBlock(image.subspan(found.offset), layout));
                // Takes and releases the mutex by itself, before the lock below: std::mutex cannot
                // be locked twice by one thread.
                stopWhenCancelled();
                const std::lock_guard lock(mutex_);
                found_.push_back(std::move(block));
                changed_.notify_all();
            },
            [&](std::uint64_t, std::uint64_t) { stopWhenCancelled(); });
    } catch (const ScanCancelled&) {
    } catch (...) {
        failure = std::current_exception();
    }
    const std::lock_guard lock(mutex_);
    failure_ = failure;
    finished_ = true;
    changed_.notify_all();
}

BlockScan::Outcome BlockScan::Next(std::optional<Block>& next, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wake-ups and a block queued before the wait.
    if (!changed_.wait_for(lock, wait, [this] { return !found_.empty() || finished_; }))
        return Outcome::Waiting;
    if (found_.empty()) {
        // Emptied as it is thrown, so a further call gives Finished.
        if (failure_)
            std::rethrow_exception(std::exchange(failure_, nullptr));
        return Outcome::Finished;
    }
    next.emplace(std::move(found_.front()));
    found_.pop_front();
    return Outcome::Found;
}

}  // namespace KorvanePython
