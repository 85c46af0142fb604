// The C face of the codec: each call turns the codec's exceptions into a status value and keeps
// the message for korvane_last_error, so that no exception leaves the library.
#include "bindings/c/korvane.h"

#include "codec/BlockFields.h"
#include "commands/common/Sentences.h"
#include "korvane/Inspect.h"
#include "korvane/LZSS.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <string>

namespace {

constexpr unsigned KnownFlags =
    KORVANE_NO_SIZE_HEADER | KORVANE_LITTLE_ENDIAN | KORVANE_BEST | KORVANE_LENIENT;

// The calling thread's last failure message.
std::string& LastError() {
    thread_local std::string message;
    return message;
}

// A failure found before the codec is called.
class StatusError : public std::exception {
public:
    StatusError(korvane_status status, std::string message)
        : status_(status), message_(std::move(message)) {}
    korvane_status Status() const noexcept { return status_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    korvane_status status_;
    std::string message_;
};

void Require(bool condition, korvane_status status, const char* message) {
    if (!condition)
        throw StatusError(status, message);
}

LZSS::BlockLayout LayoutOf(unsigned flags, std::uint32_t unpackedSize) {
    Require((flags & ~KnownFlags) == 0, KORVANE_ERROR_ARGUMENT, "unknown flag bits");
    return {.noSizeHeader = (flags & KORVANE_NO_SIZE_HEADER) != 0,
            .bigEndian = (flags & KORVANE_LITTLE_ENDIAN) == 0,
            .unpackedSize = unpackedSize};
}

// Runs operation and returns its status; any exception becomes a status and a message.
template <typename Operation>
korvane_status Guarded(Operation operation) noexcept {
    try {
        operation();
        return KORVANE_OK;
    } catch (const StatusError& error) {
        LastError() = error.what();
        return error.Status();
    } catch (const LZSS::LimitError& error) {
        LastError() = error.what();
        return KORVANE_ERROR_LIMIT;
    } catch (const LZSS::CorruptBlockError& error) {
        LastError() = error.what();
        return KORVANE_ERROR_CORRUPT;
    } catch (const std::bad_alloc&) {
        LastError() = "out of memory";
        return KORVANE_ERROR_NO_MEMORY;
    } catch (const std::exception& error) {
        // CodecError and anything else the codec may throw: the caller's request is refused.
        LastError() = error.what();
        return KORVANE_ERROR_ARGUMENT;
    } catch (...) {
        LastError() = "unknown failure";
        return KORVANE_ERROR_ARGUMENT;
    }
}

std::span<const std::uint8_t> InputBytes(const unsigned char* bytes, std::size_t length) {
    Require(bytes != nullptr || length == 0, KORVANE_ERROR_ARGUMENT, "null input pointer");
    return {bytes, length};
}

// Refuses, as the command line does, a block that is not well formed: the inspector's verdict,
// and the unpacked position where it found the fault.
void RequireWellFormed(std::span<const std::uint8_t> block, const LZSS::BlockLayout& layout) {
    const LZSS::BlockReport report = LZSS::InspectBlock(block, layout);
    if (!report.WellFormed())
        throw LZSS::CorruptBlockError(Commands::MalformedBufferBlockText(0, report),
                                      report.faultPosition);
}

}  // namespace

extern "C" {

size_t korvane_pack_bound(size_t size, unsigned flags) {
    return LZSS::PackedLengthBound(size, (flags & KORVANE_NO_SIZE_HEADER) != 0);
}

const char* korvane_version(void) { return KORVANE_VERSION; }

korvane_status korvane_pack(const unsigned char* data, size_t size, unsigned char* block,
                            size_t capacity, unsigned flags, size_t* block_length) {
    return Guarded([&] {
        const auto layout = LayoutOf(flags, 0);
        const auto input = InputBytes(data, size);
        Require(block != nullptr && block_length != nullptr, KORVANE_ERROR_ARGUMENT,
                "null block or length pointer");
        const auto parse = (flags & KORVANE_BEST) != 0 ? LZSS::Parse::Optimal : LZSS::Parse::Greedy;
        const LZSS::ByteArray packed = LZSS::Pack(input, layout, parse);
        if (packed.size() > capacity)
            throw StatusError(KORVANE_ERROR_TARGET_TOO_SMALL,
                              "the block is " + Commands::ByteCount(packed.size()) +
                                  " long and the block array holds " + std::to_string(capacity));
        std::memcpy(block, packed.data(), packed.size());
        *block_length = packed.size();
    });
}

korvane_status korvane_unpack(const unsigned char* block, size_t length, unsigned char* data,
                              size_t capacity, unsigned flags, size_t unpacked_size,
                              size_t* data_size, size_t* block_used) {
    return Guarded([&] {
        const auto input = InputBytes(block, length);
        Require(data != nullptr || capacity == 0, KORVANE_ERROR_ARGUMENT, "null data pointer");
        Require(data_size != nullptr && block_used != nullptr, KORVANE_ERROR_ARGUMENT,
                "null size pointer");
        const bool noSizeHeader = (flags & KORVANE_NO_SIZE_HEADER) != 0;
        auto layout = LayoutOf(flags, 0);
        if (noSizeHeader)
            LZSS::Bits::RequireUnpackableSize(unpacked_size);
        layout.unpackedSize = noSizeHeader ? static_cast<std::uint32_t>(unpacked_size) : 0;
        const auto tooSmall = [&](std::size_t needed) {
            return StatusError(KORVANE_ERROR_TARGET_TOO_SMALL,
                               "the block unpacks to " + Commands::ByteCount(needed) +
                                   " and the data array holds " + std::to_string(capacity));
        };
        // The size field is the codec's to read: a data array that may be too small for it takes
        // the result only once its size is known.
        const bool direct = noSizeHeader || capacity >= LZSS::MaxUnpackedSize;
        if (noSizeHeader && unpacked_size > capacity)
            throw tooSmall(unpacked_size);
        if ((flags & KORVANE_LENIENT) == 0)
            RequireWellFormed(input, layout);
        LZSS::UnpackResult result{};
        if (direct) {
            result = LZSS::Unpack(input, {data, capacity}, layout);
        } else {
            LZSS::ByteArray unpacked(LZSS::MaxUnpackedSize);
            result = LZSS::Unpack(input, unpacked, layout);
            if (result.size > capacity)
                throw tooSmall(result.size);
            std::copy_n(unpacked.begin(), result.size, data);
        }
        *data_size = result.size;
        *block_used = result.consumed;
    });
}

const char* korvane_last_error(void) { return LastError().c_str(); }

}  // extern "C"
