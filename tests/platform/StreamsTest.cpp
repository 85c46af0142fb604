// Fails when a file stream opens what another instance holds (or readers lock each other out), misreports a path, reads short without saying so, reads a device or pipe as empty or without bound, or when a failed or interrupted save touches the existing file, leaves a temporary one, or fails on a long name.
#include "platform/Failures.h"
#include "platform/StreamKinds.h"
#include "platform/Streams.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using TestSupport::Bytes;
using TestSupport::BytesOf;

class StreamsTest : public ::testing::Test {
protected:
    // Expects the folder to hold exactly its original file, with the original bytes.
    void ExpectUntouched(const std::string& name, const Bytes& bytes) {
        EXPECT_EQ(folder.Read(name), bytes);
        EXPECT_EQ(folder.Names(), std::set<std::string>{name});
    }

    TestSupport::TemporaryFolder folder;
};

template <class Failure, class Action>
std::string MessageOf(Action action) {
    try {
        action();
    } catch (const Failure& failure) {
        return failure.what();
    }
    return "(no failure)";
}

TEST_F(StreamsTest, OpeningAMissingFileNamesItsFullPath) {
    const std::string relative = "korvane-no-such-file";
    const std::string full = (std::filesystem::current_path() / relative).string();
    EXPECT_EQ(MessageOf<Platform::OpenError>([&] { Platform::OpenInput(relative); }),
              "Cannot open file \"" + full + "\". No such file or directory");
}

TEST_F(StreamsTest, AFileHeldOpenCannotBeOpenedOrReplacedUntilReleased) {
    const std::string path = folder.Write("held", BytesOf("data"));
    {
        const auto holder = Platform::OpenInput(path);
        EXPECT_EQ(MessageOf<Platform::OpenError>([&] { Platform::OpenInput(path); }),
                  "Cannot open file \"" + path + "\". The file is in use by another process");
        EXPECT_EQ(MessageOf<Platform::CreateError>([&] { Platform::CreateOutput(path); }),
                  "Cannot create file \"" + path + "\". The file is in use by another process");
    }
    EXPECT_NO_THROW(Platform::OpenInput(path));
    ExpectUntouched("held", BytesOf("data"));
}

TEST_F(StreamsTest, CreatingInAMissingFolderNamesTheTarget) {
    const std::string target = folder.Path("no-folder/out");
    EXPECT_EQ(MessageOf<Platform::CreateError>([&] { Platform::CreateOutput(target); }),
              "Cannot create file \"" + target + "\". No such file or directory");
}

TEST_F(StreamsTest, ReadsExactlyOrFailsAndRefusesNegativePositions) {
    const auto input = Platform::OpenInput(folder.Write("ten", BytesOf("0123456789")));
    ASSERT_EQ(input->Size(), 10);

    ASSERT_TRUE(input->Seek(4));
    Bytes part(3);
    input->ReadExactly(part);
    EXPECT_EQ(part, BytesOf("456"));
    EXPECT_EQ(input->Position(), 7);

    EXPECT_FALSE(input->Seek(-1));
    EXPECT_EQ(input->Position(), 7);

    Bytes tooMany(4);
    EXPECT_EQ(MessageOf<Platform::ReadError>([&] { input->ReadExactly(tooMany); }),
              "Stream read error");
    ASSERT_TRUE(input->Seek(20));
    Bytes beyondEnd(1);
    EXPECT_EQ(MessageOf<Platform::ReadError>([&] { input->ReadExactly(beyondEnd); }),
              "Stream read error");
}

TEST_F(StreamsTest, ReadersShareAFileThatNobodyMayReplaceMeanwhile) {
    const std::string path = folder.Write("image", BytesOf("data"));
    const auto first = Platform::OpenInput(path, Platform::InputLock::Shared);
    EXPECT_NO_THROW(Platform::OpenInput(path, Platform::InputLock::Shared));
    EXPECT_THROW(Platform::OpenInput(path), Platform::OpenError);
    EXPECT_THROW(Platform::CreateOutput(path), Platform::CreateError);
}

TEST_F(StreamsTest, ADeviceIsReadAsTheStreamItIsAsFarAsAsked) {
    // /dev/zero never ends: the input reads what it is asked for, passing over what it skips.
    const auto input = Platform::OpenInput("/dev/zero");
    EXPECT_FALSE(input->Size().has_value());
    ASSERT_TRUE(input->Seek(1 << 20));
    Bytes part(10, 0xFF);
    EXPECT_EQ(input->ReadUpTo(part), 10U);
    EXPECT_EQ(part, Bytes(10, 0));
    EXPECT_EQ(input->Position(), (1 << 20) + 10);
    // What was passed over is gone.
    ASSERT_TRUE(input->Seek(0));
    EXPECT_THROW(input->ReadExactly(part), Platform::ReadError);

    // An empty device ends at once, and its size is then known.
    const auto empty = Platform::OpenInput("/dev/null");
    EXPECT_EQ(empty->ReadUpTo(part), 0U);
    EXPECT_EQ(empty->Size(), 0);
}

// Whether the folder's file system makes unnamed files (O_TMPFILE).
bool MakesUnnamedFiles(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

const Platform::Detail::NewFile NewFileKinds[] = {Platform::Detail::NewFile::UnnamedFirst,
                                                  Platform::Detail::NewFile::HiddenName};

TEST_F(StreamsTest, ASaveNotCommittedLeavesTheExistingFileAndNoTemporary) {
    const Bytes original = BytesOf("precious");
    const std::string path = folder.Write("out", original);
    for (const auto kind : NewFileKinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        {
            const auto output = Platform::Detail::CreateReplacingFile(
                path, Platform::ExistingTarget::Replace, kind);
            output->WriteExactly(BytesOf("new content that must not appear"));
            // An unnamed new file has no name that could be left behind.
            const bool unnamed = kind == Platform::Detail::NewFile::UnnamedFirst &&
                                 MakesUnnamedFiles(folder.Path(""));
            EXPECT_EQ(folder.Names().size(), unnamed ? 1U : 2U);
        }
        ExpectUntouched("out", original);
    }
}

TEST_F(StreamsTest, ANewFileIsReadBackBeforeItIsCommittedAndAStreamIsNot) {
    const Bytes original = BytesOf("precious");
    const std::string path = folder.Write("out", original);
    // A file that is one hole, in a folder of its own.
    const TestSupport::TemporaryFolder other;
    const std::string holes = other.Write("holes", {});
    std::filesystem::resize_file(holes, 70000);
    const auto source = Platform::OpenInput(holes, Platform::InputLock::Shared);
    for (const auto kind : NewFileKinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        {
            const auto output = Platform::Detail::CreateReplacingFile(
                path, Platform::ExistingTarget::Replace, kind);
            output->WriteExactly(BytesOf("written, "));
            // Zeros copied last may be a hole that does not end the file yet: read back, it
            // holds every byte.
            output->CopyFrom(*source, 0, 70000);
            const auto written = output->ReadWritten();
            ASSERT_NE(written, nullptr);
            EXPECT_EQ(written->Size(), 9 + 70000);
            const Bytes back = Platform::ReadToEnd(*written);
            EXPECT_EQ(Bytes(back.begin(), back.begin() + 9), BytesOf("written, "));
        }
        ExpectUntouched("out", original);
    }
    EXPECT_EQ(Platform::CreateOutput("-")->ReadWritten(), nullptr);
}

TEST_F(StreamsTest, ANewFileIsWrittenAtOffsetsOverAndPastWhatItHolds) {
    const std::string path = folder.Path("out");
    for (const auto kind : NewFileKinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        const auto output =
            Platform::Detail::CreateReplacingFile(path, Platform::ExistingTarget::Replace, kind);
        ASSERT_TRUE(output->WritesAnywhere());
        output->WriteExactly(BytesOf("abcdefgh"));
        output->WriteAt(2, BytesOf("XY"));  // inside: the next append still goes at the end
        output->WriteExactly(BytesOf("ij"));
        output->WriteAt(12, BytesOf("ZZ"));  // past the end, leaving a gap of zeros
        output->WriteExactly(BytesOf("k"));  // after the bytes that ended furthest
        output->Commit();
        const auto input = Platform::OpenInput(path);
        EXPECT_EQ(Platform::ReadToEnd(*input), BytesOf(std::string("abXYefghij\0\0ZZk", 15)));
    }
    // Outputs written in order, or in place, cannot be.
    EXPECT_FALSE(Platform::CreateOutput("-")->WritesAnywhere());
}

TEST_F(StreamsTest, AFatalSignalDuringASaveRemovesTheHiddenFileAndEndsTheProcess) {
    const Bytes original = BytesOf("precious");
    const std::string path = folder.Write("out", original);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) {
        SCOPED_TRACE(signal);
        const auto saveAndDie = [&] {
            const auto output = Platform::Detail::CreateReplacingFile(
                path, Platform::ExistingTarget::Replace, Platform::Detail::NewFile::HiddenName);
            output->WriteExactly(Bytes(1000, 0x55));
            if (signal == SIGXFSZ) {
                // The real thing: a write past the file size limit.
                const rlimit limit{2000, 2000};
                ::setrlimit(RLIMIT_FSIZE, &limit);
                output->WriteExactly(Bytes(5000, 0x55));
            } else {
                ::raise(signal);
            }
            std::exit(0);
        };
        EXPECT_EXIT(saveAndDie(), ::testing::KilledBySignal(signal), "");
        ExpectUntouched("out", original);
    }
}

TEST_F(StreamsTest, TargetNamesOfUpTo255BytesCanBeSaved) {
    for (const auto kind : NewFileKinds) {
        for (const std::size_t length : {248U, 255U}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + ", " + std::to_string(length));
            const std::string name(length, 'n');
            const auto output = Platform::Detail::CreateReplacingFile(
                folder.Path(name), Platform::ExistingTarget::Replace, kind);
            output->WriteExactly(BytesOf("new"));
            output->Commit();
            EXPECT_EQ(folder.Read(name), BytesOf("new"));
            EXPECT_EQ(folder.Names(), std::set<std::string>{name});
            std::filesystem::remove(folder.Path(name));
        }
    }
}

// Saves 1000 bytes to path with files limited to 16 bytes; true when that fails as a write error.
bool SaveUnderASizeLimit(const std::string& path) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
        const auto output = Platform::CreateOutput(path);
        output->WriteExactly(Bytes(1000, 0x55));
        output->Commit();
    } catch (const Platform::WriteError&) {
        return true;
    }
    return false;
}

TEST_F(StreamsTest, AFailedWriteLeavesTheExistingFileAndNoTemporary) {
    const Bytes original = BytesOf("precious");
    const std::string path = folder.Write("out", original);
    // In a child process, a file size limit makes the write fail as a full disk would.
    EXPECT_EXIT(std::exit(SaveUnderASizeLimit(path) ? 0 : 1), ::testing::ExitedWithCode(0), "");
    ExpectUntouched("out", original);
}

TEST_F(StreamsTest, ACommitReplacesTheTargetAndKeepsItsPermissions) {
    const std::string path = folder.Write("out", BytesOf("old"));
    ::chmod(path.c_str(), 0640);
    const auto output = Platform::CreateOutput(path);
    output->WriteExactly(BytesOf("new"));
    output->Commit();
    ExpectUntouched("out", BytesOf("new"));
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640U);
}

TEST_F(StreamsTest, ANewFileGetsTheUsualPermissionsNotThoseOfATemporaryFile) {
    const mode_t mask = ::umask(022);
    const auto output = Platform::CreateOutput(folder.Path("new"));
    output->WriteExactly(BytesOf("x"));
    output->Commit();
    ::umask(mask);
    struct stat status {};
    ASSERT_EQ(::stat(folder.Path("new").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644U);
}

TEST_F(StreamsTest, ALinkedTargetIsReplacedBehindItsLink) {
    folder.Write("real", BytesOf("old"));
    std::filesystem::create_symlink(folder.Path("real"), folder.Path("link"));
    const auto output = Platform::CreateOutput(folder.Path("link"));
    output->WriteExactly(BytesOf("new"));
    output->Commit();
    EXPECT_TRUE(std::filesystem::is_symlink(folder.Path("link")));
    EXPECT_EQ(folder.Read("real"), BytesOf("new"));
}

TEST_F(StreamsTest, KeepingAnExistingTargetRefusesItAtCreateAndAtCommit) {
    const std::string path = folder.Path("out");
    folder.Write("out", BytesOf("precious"));
    EXPECT_EQ(MessageOf<Platform::CreateError>(
                  [&] { Platform::CreateOutput(path, Platform::ExistingTarget::Keep); }),
              "Cannot create file \"" + path + "\". File exists");

    // A file that appears while the output is written is not replaced either.
    std::filesystem::remove(path);
    const auto output = Platform::CreateOutput(path, Platform::ExistingTarget::Keep);
    output->WriteExactly(BytesOf("new"));
    folder.Write("out", BytesOf("precious"));
    EXPECT_EQ(MessageOf<Platform::CreateError>([&] { output->Commit(); }),
              "Cannot create file \"" + path + "\". File exists");
    EXPECT_EQ(folder.Read("out"), BytesOf("precious"));
}

}  // namespace
