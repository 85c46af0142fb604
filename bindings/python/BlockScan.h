// The scan of a buffer as a Python iterator: the image scan runs on threads of its own, over every
// core and without the interpreter's lock, and the iterator hands on each block found, in offset
// order, as soon as the buffer before it has been scanned. With both byte orders, one scan for
// each runs at once and their finds are merged in offset order.
#pragma once

#include "bindings/python/Block.h"
#include "bindings/python/Buffers.h"
#include "commands/Scan.h"

#include <pybind11/pybind11.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace KorvanePython {

class BlockScan {
public:
    // Starts one scan of data for each of the options (their byte orders), holding the buffer
    // until the last scan has ended.
    BlockScan(const pybind11::handle& data, const std::vector<Commands::ScanOptions>& scans);
    // Ends the scans still running (after the pieces they are at) and waits for them.
    ~BlockScan();
    BlockScan(const BlockScan&) = delete;
    BlockScan& operator=(const BlockScan&) = delete;

    // What waiting for the next block gave within the time given.
    enum class Outcome { Found, Finished, Waiting };
    // The next block in offset order into next, Finished when every scan has ended and every block
    // was handed on, Waiting when neither came in time. Rethrows a scan's failure. Called without
    // the interpreter's lock.
    Outcome Next(std::optional<Block>& next, std::chrono::milliseconds wait);

private:
    struct Producer {
        std::deque<Block> found;
        bool finished = false;
        std::exception_ptr failure;
        std::thread thread;
    };

    void Run(Producer& producer, const Commands::ScanOptions& options);
    // The producer whose block comes next, or nullptr when one that may still find an earlier block
    // has none yet. Called with mutex_ held.
    Producer* Earliest();

    BufferView view_;  // first in, last out: the scans read it until they have all ended
    std::mutex mutex_;
    std::condition_variable changed_;
    bool cancelled_ = false;
    std::vector<std::unique_ptr<Producer>> producers_;
};

}  // namespace KorvanePython
