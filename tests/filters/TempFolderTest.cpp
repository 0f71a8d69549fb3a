// The plug-in's own folders ("~pxN.tmp.d" beside the file "~pxN.tmp" that keeps the name taken):
// the next folder made in the same place removes those of exports that ended without removing
// theirs, and nothing that such an export did not leave.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "FileIo.h"
#include "platform/platform.h"
#include "support/TestFiles.h"

using namespace testing_support;

namespace {

namespace fs = std::filesystem;

// Every file and folder under a folder, by its path relative to it ("a/b"), with a file's bytes;
// a folder shows as "name/".
using Tree = std::map<std::string, std::string>;

Tree TreeOf(const std::u16string& folder) {
    Tree tree;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(fs::path(folder), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().lexically_relative(fs::path(folder)).generic_string();
        if (it->is_symlink())
            tree[name + "@"] = "";
        else if (it->is_directory())
            tree[name + "/"] = "";
        else
            tree[name] = ReadFileBytes(it->path().u16string());
    }
    return tree;
}

void Put(const TempDir& dir, const Tree& tree) {
    for (const auto& [name, bytes] : tree) {
        const fs::path path = fs::path(dir.path()) / fs::path(name);
        if (name.back() == '/')
            fs::create_directories(path);
        else
            WriteFileBytes(path.u16string(), bytes);
    }
}

struct LeftBehind {
    const char* what;
    Tree before;
    bool removed;  // all of it goes; otherwise all of it stays as it was
};

void PrintTo(const LeftBehind& c, std::ostream* out) { *out << c.what; }

class SweepOfLeftFolders : public ::testing::TestWithParam<LeftBehind> {};

TEST_P(SweepOfLeftFolders, RemovesOnlyWhatAnExportProvablyLeft) {
    const LeftBehind& c = GetParam();
    const TempDir dir;
    Put(dir, c.before);
    {
        TempFolder made;
        ASSERT_TRUE(made.Create(dir.path().c_str()));
        EXPECT_TRUE(fs::is_directory(fs::path(made.path())));
    }
    EXPECT_EQ(TreeOf(dir.path()), c.removed ? Tree{} : c.before);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, SweepOfLeftFolders,
    ::testing::Values(
        LeftBehind{"PlatesOfAKilledExport", {{"~px1a.tmp", ""}, {"~px1a.tmp.d/", ""},
                                             {"~px1a.tmp.d/job.1", "plate 1"}, {"~px1a.tmp.d/job.12", "plate 12"}},
                   true},
        LeftBehind{"KilledBeforeItsFirstPlate", {{"~pxffff.tmp", ""}, {"~pxffff.tmp.d/", ""}}, true},
        LeftBehind{"StemWithDots", {{"~px7.tmp", ""}, {"~px7.tmp.d/", ""}, {"~px7.tmp.d/job.v2.1", "p"}}, true},
        LeftBehind{"AFileOfTheUsersOwn", {{"~px1234.tmp", ""}, {"~px1234.tmp.d/", ""},
                                          {"~px1234.tmp.d/notes.txt", "mine"}},
                   false},
        LeftBehind{"AnEarlierSetMovedAside", {{"~px2b.tmp", ""}, {"~px2b.tmp.d/", ""},
                                              {"~px2b.tmp.d/job.1", "new"}, {"~px2b.tmp.d/~px2c.tmp", "earlier"}},
                   false},
        LeftBehind{"PlatesOfTwoOutputs", {{"~px3.tmp", ""}, {"~px3.tmp.d/", ""}, {"~px3.tmp.d/job.1", "a"},
                                          {"~px3.tmp.d/art.1", "b"}},
                   false},
        LeftBehind{"NoPlateNumber", {{"~px4.tmp", ""}, {"~px4.tmp.d/", ""}, {"~px4.tmp.d/job.01", "a"}}, false},
        LeftBehind{"AFolderInside", {{"~px5.tmp", ""}, {"~px5.tmp.d/", ""}, {"~px5.tmp.d/job.1/", ""}}, false},
        LeftBehind{"NoReservedFile", {{"~px6.tmp.d/", ""}, {"~px6.tmp.d/job.1", "a"}}, false},
        LeftBehind{"AReservedFileWithBytes", {{"~px8.tmp", "mine"}, {"~px8.tmp.d/", ""}, {"~px8.tmp.d/job.1", "a"}},
                   false},
        LeftBehind{"AReservedFolder", {{"~px9.tmp/", ""}, {"~px9.tmp.d/", ""}, {"~px9.tmp.d/job.1", "a"}}, false},
        LeftBehind{"FiveHexDigits", {{"~px12345.tmp", ""}, {"~px12345.tmp.d/", ""}}, false},
        LeftBehind{"NotHex", {{"~pxg.tmp", ""}, {"~pxg.tmp.d/", ""}}, false},
        LeftBehind{"MoreAfterTheName", {{"~px1.tmp", ""}, {"~px1.tmp.d.old/", ""}}, false},
        LeftBehind{"AFileOfTheFoldersName", {{"~pxa.tmp", ""}, {"~pxa.tmp.d", "mine"}}, false}),
    [](const auto& info) { return std::string(info.param.what); });

// A live export holds its folder's reserved file: a folder made beside it leaves its plates alone,
// however stale the folder looks.
TEST(SweepOfLeftFolders, LeavesTheFolderOfALiveExport) {
    const TempDir dir;
    TempFolder live;
    ASSERT_TRUE(live.Create(dir.path().c_str()));
    const std::u16string plate = std::u16string(live.path()) + plat::kPathSeparator + u"job.1";
    WriteFileBytes(plate, "plate 1");
    {
        TempFolder next;
        ASSERT_TRUE(next.Create(dir.path().c_str()));
    }
    EXPECT_EQ(ReadFileBytes(plate), "plate 1");
    // Another hold on the live export's reserved file, as a sweep in another process would take
    // it, is refused too.
    const std::u16string reserved(live.path(), std::u16string(live.path()).size() - 2);
    EXPECT_EQ(plat::HoldFileW(reserved.c_str()), nullptr);
}

// The single-file layout's folders live in the system's temporary folder, swept the same way.
TEST(SweepOfLeftFolders, SystemTemporaryFolderIsSweptToo) {
    const TempDir dir;
    const ScopedTempFolder temporary(dir.path());
    Put(dir, {{"~pxbeef.tmp", ""}, {"~pxbeef.tmp.d/", ""}, {"~pxbeef.tmp.d/job.1", "plate 1"}});
    {
        TempFolder made;
        ASSERT_TRUE(made.Create());
    }
    EXPECT_EQ(TreeOf(dir.path()), Tree{});
}

#ifndef _WIN32
// A link named like a folder of ours is never followed: the folder it leads to keeps its files.
TEST(SweepOfLeftFolders, NeverFollowsALink) {
    const TempDir dir, elsewhere;
    Put(elsewhere, {{"job.1", "the user's"}});
    Put(dir, {{"~px11.tmp", ""}});
    fs::create_directory_symlink(fs::path(elsewhere.path()), fs::path(dir.File(u"~px11.tmp.d")));
    {
        TempFolder made;
        ASSERT_TRUE(made.Create(dir.path().c_str()));
    }
    EXPECT_EQ(TreeOf(dir.path()), (Tree{{"~px11.tmp", ""}, {"~px11.tmp.d@", ""}}));
    EXPECT_EQ(TreeOf(elsewhere.path()), (Tree{{"job.1", "the user's"}}));
}
#endif

}  // namespace
