// Fails when a working folder that a writer killed outright left is kept, or when anything that
// cannot be proven to be one is removed: a live writer's, one without its marker or with another
// text in it, one holding a folder, one that is a link or a file, one of another user.
#include "platform/Folders.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using TestSupport::BytesOf;

std::set<std::string> NamesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(FolderWrite, AWorkingFolderAKilledWriterLeftIsRemovedAndNothingElse) {
    const TestSupport::TemporaryFolder temporary;
    const fs::path target = temporary.Path("out");
    fs::create_directory(target);
    const auto writeAndDie = [&] {
        Platform::FolderWrite write(target.string(), target.string());
        write.Write("0x00000800.bin", BytesOf("block"));
        ::raise(SIGKILL);
    };
    EXPECT_EXIT(writeAndDie(), ::testing::KilledBySignal(SIGKILL), "");
    ASSERT_EQ(NamesIn(target).size(), 1u);
    const fs::path dead = target / *NamesIn(target).begin();
    EXPECT_TRUE(fs::exists(dead / "0x00000800.bin"));

    // Look-alikes made from the dead one, each short of a proof that it is a dead writer's.
    const auto copyOfDead = [&](const fs::path& to) {
        fs::copy(dead, to);
        return to;
    };
    const auto markerOf = [&](const fs::path& folder) {
        for (const std::string& name : NamesIn(folder)) {
            if (name != "0x00000800.bin") {
                return folder / name;
            }
        }
        return fs::path();
    };
    fs::remove(markerOf(copyOfDead(target / ".korvane-NoMark")));
    std::ofstream(markerOf(copyOfDead(target / ".korvane-Others")), std::ios::trunc) << "mine\n";
    fs::create_directory(copyOfDead(target / ".korvane-Nested") / "inner");
    fs::create_directory_symlink(copyOfDead(temporary.Path("elsewhere")),
                                 target / ".korvane-Linked");
    std::ofstream(target / ".korvane-AFile") << "a file of that name\n";
    copyOfDead(target / ".korvane-Longer1");
    copyOfDead(target / ".korvane-Dot.ab");
    if (::geteuid() == 0) {
        const fs::path foreign = copyOfDead(target / ".korvane-Theirs");
        for (const auto& entry : fs::recursive_directory_iterator(foreign)) {
            ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
        }
        ASSERT_EQ(::lchown(foreign.c_str(), 65534, 65534), 0);
    }
    std::set<std::string> kept = NamesIn(target);
    kept.erase(dead.filename().string());
    {
        // A live writer's working folder, whose marker it holds locked, is kept too.
        Platform::FolderWrite live(target.string(), target.string());
        live.Write("0x00001000.bin", BytesOf("live"));
        std::set<std::string> withLive = NamesIn(target);
        withLive.erase(dead.filename().string());
        Platform::FolderWrite::RemoveDeadWorkingFolders(target.string());
        EXPECT_EQ(NamesIn(target), withLive);
        live.Commit(Platform::ExistingTarget::Keep);
    }
    // Every look-alike is left whole, and the live writer's file is in place.
    kept.insert("0x00001000.bin");
    EXPECT_EQ(NamesIn(target), kept);
    EXPECT_EQ(temporary.Read("out/0x00001000.bin"), BytesOf("live"));
    EXPECT_TRUE(fs::exists(temporary.Path("elsewhere/0x00000800.bin")));
    EXPECT_EQ(NamesIn(target / ".korvane-Nested").size(), 3u);
}

}  // namespace
