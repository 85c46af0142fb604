// Fails when reading in rounds skips, repeats or reorders a byte, gives a window without the
// reach it promises or more than two rounds' worth, marks the wrong round last, refills a buffer
// before a slow digest has taken its bytes or loses the digest's failure; or when copying a
// range between files changes a byte, fills a hole of a sparse file, or fails where the kernel
// cannot copy and bytes must be read; or when a regular-file-only input waits on a FIFO.
#include "platform/Failures.h"
#include "platform/Rounds.h"
#include "platform/Streams.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <numeric>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using TestSupport::Bytes;

Bytes Counting(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    }
    return bytes;
}

// A stream that hands out at most a few bytes per read and knows no size, as a pipe does.
class TrickleInput final : public Platform::InputStream {
public:
    explicit TrickleInput(const Bytes& bytes) : bytes_(bytes) {}
    const std::string& Name() const override { return name_; }
    std::optional<std::int64_t> Size() const override { return std::nullopt; }
    std::size_t ReadUpTo(std::span<std::uint8_t> buffer) override {
        std::size_t done = 0;
        while (done < buffer.size() && static_cast<std::size_t>(position_) < bytes_.size()) {
            const std::size_t count =
                std::min({buffer.size() - done, std::size_t{5},
                          bytes_.size() - static_cast<std::size_t>(position_)});
            std::copy_n(bytes_.begin() + position_, count, buffer.begin() + done);
            done += count;
            position_ += static_cast<std::int64_t>(count);
        }
        return done;
    }

private:
    const Bytes& bytes_;
    std::string name_ = "trickle";
};

TEST(ReadInRounds, GivesEveryByteOnceInWindowsThatReachPastTheirStarts) {
    struct Case {
        const char* name;
        std::size_t size;
    };
    constexpr std::size_t Round = 100;
    constexpr std::size_t Reach = 30;
    const Case cases[] = {{"Empty", 0},
                          {"ShorterThanAWindow", 57},
                          {"ExactlyOneWindow", Round + Reach},
                          {"OneWindowAndOneByte", Round + Reach + 1},
                          {"SeveralRounds", 5 * Round + 17}};
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const Bytes bytes = Counting(row.size);
        for (const bool stream : {false, true}) {
            for (const bool slowDigest : {false, true}) {
                SCOPED_TRACE(stream ? "stream" : "memory");
                SCOPED_TRACE(slowDigest ? "slow digest" : "digest");
                TrickleInput trickle(bytes);
                const auto memory = Platform::ReadMemory("memory", bytes);
                Platform::InputStream& input =
                    stream ? static_cast<Platform::InputStream&>(trickle) : *memory;
                Bytes seen;
                Bytes starts;
                std::size_t rounds = 0;
                bool lastSeen = false;
                const Platform::RoundReading reading{
                    Round,
                    Reach,
                    [&](std::span<const std::uint8_t> read) {
                        // Slow, the digest is still behind when the next round is read.
                        if (slowDigest) {
                            std::this_thread::sleep_for(std::chrono::milliseconds(2));
                        }
                        seen.insert(seen.end(), read.begin(), read.end());
                    },
                    {}};
                const std::uint64_t total =
                    Platform::ReadInRounds(input, reading, [&](const Platform::Round& round) {
                        ++rounds;
                        EXPECT_FALSE(lastSeen);
                        lastSeen = round.last;
                        EXPECT_EQ(round.base, starts.size());
                        // The window holds the input from base on, Reach bytes past its starts
                        // or up to the end.
                        const std::size_t expected =
                            std::min(Round + Reach, row.size - starts.size());
                        ASSERT_EQ(round.window.size(), expected);
                        EXPECT_TRUE(
                            std::equal(round.window.begin(), round.window.end(),
                                       bytes.begin() + static_cast<std::ptrdiff_t>(round.base)));
                        EXPECT_EQ(round.starts, round.last ? round.window.size() : Round);
                        starts.insert(
                            starts.end(), round.window.begin(),
                            round.window.begin() + static_cast<std::ptrdiff_t>(round.starts));
                    });
                EXPECT_TRUE(lastSeen);
                EXPECT_EQ(total, row.size);
                EXPECT_EQ(starts, bytes);
                EXPECT_EQ(seen, bytes);
                EXPECT_GE(rounds, 1u);
            }
        }
    }
}

// A file that grew after its size was taken: its rounds are as long as the size then said, and
// the reading goes on in rounds of that length to the end.
TEST(ReadInRounds, ReadsWholeAnInputThatGrewPastItsSize) {
    class GrownInput final : public Platform::InputStream {
    public:
        GrownInput(const Bytes& bytes, std::int64_t sizeSaid)
            : bytes_(bytes), sizeSaid_(sizeSaid) {}
        const std::string& Name() const override { return name_; }
        std::optional<std::int64_t> Size() const override { return sizeSaid_; }
        std::size_t ReadUpTo(std::span<std::uint8_t> buffer) override {
            const std::size_t count =
                std::min(buffer.size(), bytes_.size() - static_cast<std::size_t>(position_));
            std::copy_n(bytes_.begin() + position_, count, buffer.begin());
            position_ += static_cast<std::int64_t>(count);
            return count;
        }

    private:
        const Bytes& bytes_;
        std::int64_t sizeSaid_;
        std::string name_ = "grown";
    };
    const Bytes bytes = Counting(1000);
    GrownInput input(bytes, 40);
    Bytes starts;
    bool lastSeen = false;
    const Platform::RoundReading reading{100, 30, {}, {}};
    const std::uint64_t total =
        Platform::ReadInRounds(input, reading, [&](const Platform::Round& round) {
            EXPECT_FALSE(lastSeen);
            lastSeen = round.last;
            EXPECT_EQ(round.base, starts.size());
            EXPECT_TRUE(std::equal(round.window.begin(), round.window.end(),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(round.base)));
            starts.insert(starts.end(), round.window.begin(),
                          round.window.begin() + static_cast<std::ptrdiff_t>(round.starts));
        });
    EXPECT_TRUE(lastSeen);
    EXPECT_EQ(total, bytes.size());
    EXPECT_EQ(starts, bytes);
}

TEST(ReadInRounds, AFailingRoundOrDigestEndsTheReadingWithItsException) {
    const Bytes bytes = Counting(1000);
    const auto input = Platform::ReadMemory("memory", bytes);
    std::size_t rounds = 0;
    EXPECT_THROW(Platform::ReadInRounds(*input, {100, 10, {}, {}},
                                        [&](const Platform::Round&) {
                                            if (++rounds == 3) {
                                                throw std::runtime_error("stop");
                                            }
                                        }),
                 std::runtime_error);
    EXPECT_EQ(rounds, 3u);
    std::uint64_t digested = 0;
    const Platform::RoundReading failingDigest{100,
                                               10,
                                               [&](std::span<const std::uint8_t> read) {
                                                   digested += read.size();
                                                   if (digested > 500) {
                                                       throw std::runtime_error("digest");
                                                   }
                                               },
                                               {}};
    input->Seek(0);
    EXPECT_THROW(Platform::ReadInRounds(*input, failingDigest, [](const Platform::Round&) {}),
                 std::runtime_error);
}

// The blocks of a file that hold data, in bytes: what a hole does not cost.
std::uint64_t AllocatedBytes(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return static_cast<std::uint64_t>(status.st_blocks) * 512;
}

TEST(CopyFrom, CopiesRangesOfAFileExactlyAndKeepsItsHolesHoles) {
    const TestSupport::TemporaryFolder folder;
    constexpr std::size_t Mib = std::size_t{1} << 20;
    constexpr std::size_t Size = 16 * Mib;
    // A sparse image: data at 1 MiB and at 10 MiB, holes elsewhere, a hole at the end.
    const Bytes data = Counting(Mib);
    const std::string imagePath = folder.Path("sparse.img");
    {
        const int fd = ::open(imagePath.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, Size), 0);
        ASSERT_EQ(::pwrite(fd, data.data(), data.size(), 1 * Mib), static_cast<ssize_t>(Mib));
        ASSERT_EQ(::pwrite(fd, data.data(), data.size(), 10 * Mib), static_cast<ssize_t>(Mib));
        ::close(fd);
    }
    Bytes expected(Size, 0);
    std::copy(data.begin(), data.end(), expected.begin() + Mib);
    std::copy(data.begin(), data.end(), expected.begin() + 10 * Mib);
    const Bytes patch(100, 0xAB);
    std::copy(patch.begin(), patch.end(), expected.begin() + 10 * Mib + 12345);

    const auto image = Platform::OpenInput(imagePath, Platform::InputLock::Shared);
    const std::string outPath = folder.Path("out.img");
    {
        const auto out = Platform::CreateOutput(outPath);
        out->CopyFrom(*image, 0, 10 * Mib + 12345);
        out->WriteExactly(patch);
        out->CopyFrom(*image, 10 * Mib + 12345 + patch.size(),
                      Size - (10 * Mib + 12345 + patch.size()));
        out->Commit();
    }
    EXPECT_EQ(folder.Read("out.img"), expected);
    // The data and the blocks at its edges; a filled copy would take all 16 MiB.
    EXPECT_LE(AllocatedBytes(outPath), 4 * Mib);

    // Into an output that cannot take a file's bytes from the kernel, read and written instead.
    struct Collecting final : Platform::OutputStream {
        void WriteExactly(std::span<const std::uint8_t> more) override {
            bytes.insert(bytes.end(), more.begin(), more.end());
        }
        void Commit() override {}
        Bytes bytes;
    } collecting;
    collecting.CopyFrom(*image, Mib - 10, Mib + 20);
    EXPECT_EQ(collecting.bytes,
              Bytes(expected.begin() + Mib - 10, expected.begin() + 2 * Mib + 10));
    EXPECT_EQ(image->Position(), static_cast<std::int64_t>(2 * Mib + 10));
}

TEST(OpenRegularFile, RefusesAFifoWithoutWaitingForItsWriter) {
    const TestSupport::TemporaryFolder folder;
    const std::string fifo = folder.Path("block.bin");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    try {
        Platform::OpenRegularFile(fifo);
        ADD_FAILURE() << "a FIFO was opened";
    } catch (const Platform::OpenError& failure) {
        EXPECT_EQ(std::string(failure.what()),
                  "Cannot open file \"" + fifo + "\". It is not a regular file");
    }
    const std::string file = folder.Write("file.bin", Counting(10));
    EXPECT_EQ(Platform::OpenRegularFile(file)->Size(), 10);
}

}  // namespace
