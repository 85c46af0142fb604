// The scan of a buffer as a Python iterator: the image scan runs on a thread of its own, over every
// core and without the interpreter's lock, and the iterator hands on each block found, in offset
// order, as soon as the buffer before it has been scanned.
#pragma once

#include "bindings/python/Block.h"
#include "bindings/python/Buffers.h"
#include "commands/scan/Scan.h"

#include <pybind11/pybind11.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

namespace KorvanePython {

// What the module's align keyword takes: a number, or "auto".
using ScanAlign = std::variant<std::uint64_t, std::string>;

// The scan options of the module's keywords: order "big", "little" or "both", and align, the
// stride of the offsets judged (1: every offset) or "auto", the alignment the blocks found share
// (Commands::ChooseAlignment). Throws CommandError for any other order or word; the scan checks
// the rest (Commands::CheckScanOptions).
Commands::ScanOptions ScanOptionsOf(const std::string& order, const ScanAlign& align,
                                    std::uint32_t minSize);

class BlockScan {
public:
    // Starts the scan of data, holding the buffer until the scan has ended. Options out of range
    // are refused here, before the scan's thread starts, so that the call raises at once.
    BlockScan(const pybind11::handle& data, const Commands::ScanOptions& options);
    // Ends the scan if it still runs (after the pieces it is at) and waits for it.
    ~BlockScan();
    BlockScan(const BlockScan&) = delete;
    BlockScan& operator=(const BlockScan&) = delete;

    // What waiting for the next block gave within the time given.
    enum class Outcome { Found, Finished, Waiting };
    // The next block in offset order into next, Finished when the scan has ended and every block
    // was handed on, Waiting when neither came in time. Rethrows the scan's failure once the
    // blocks before it were handed on. Called without the interpreter's lock.
    Outcome Next(std::optional<Block>& next, std::chrono::milliseconds wait);

private:
    void Run(const Commands::ScanOptions& options);

    BufferView view_;  // first in, last out: the scan reads it until it has ended
    std::mutex mutex_;
    std::condition_variable changed_;
    bool cancelled_ = false;
    std::deque<Block> found_;
    bool finished_ = false;
    std::exception_ptr failure_;
    std::thread thread_;  // last in, first out: joined before the rest goes
};

}  // namespace KorvanePython
