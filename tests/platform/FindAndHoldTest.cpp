// Searching a folder by a wildcard name, and holding a file so that no one else can take it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/platform.h"
#include "tests/platform/TempFolder.h"

namespace {

using platform_test::Exists;
using platform_test::TempFolder;
using platform_test::WriteBytes;
using Kind = plat::FindData::Kind;

// Runs wildcard searches and file holds against real entries in temporary folders. FindAll takes a
// search from first entry to close and gathers it into a map from name to Found, so the find tests
// compare a whole result with one equality check, whatever order the entries arrive in. The hold
// tests take a handle, then give it up by closing it or by deleting the file through it, and check
// whether the name can be held again.
struct Found {
    Kind kind;
    uint64_t size;
    bool operator==(const Found& other) const { return kind == other.kind && size == other.size; }
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Found; a
// mismatch then reads "file of 5" instead of raw bytes.
void PrintTo(const Found& f, std::ostream* out) {
    *out << (f.kind == Kind::File ? "file" : f.kind == Kind::Folder ? "folder" : "other") << " of " << f.size;
}

// Everything a search for `pattern` finds, by name.
std::map<std::u16string, Found> FindAll(const std::u16string& pattern) {
    std::map<std::u16string, Found> all;
    plat::FindData found;
    plat::Handle search = plat::FindFirstFileW(pattern.c_str(), &found);
    // A null search skips the loop and leaves the map empty. Each step refills the same `found`,
    // so its values are copied out before the next one.
    for (bool more = search != nullptr; more; more = plat::FindNextFileW(search, &found)) {
        // EXPECT, not ASSERT: a failing ASSERT returns without a value, which a function returning
        // a map cannot do.
        EXPECT_TRUE(found.mine) << plat::ToUtf8(found.name);
        all[found.name] = {found.kind, found.size};
    }
    if (search != nullptr) {
        EXPECT_TRUE(plat::FindClose(search));
    }
    return all;
}

TEST(FindTest, MatchesTheLastPartOfThePatternAndTellsWhatEachEntryIs) {
    TempFolder folder;
    WriteBytes(folder.File(u"~px1a.tmp"), "");
    std::filesystem::create_directory(std::filesystem::path(folder.File(u"~px1a.tmp.d")));
    WriteBytes(folder.File(u"job.1"), "plate");
    WriteBytes(folder.File(u"job.12"), "twelve bytes");
    // File sizes are the bytes written above: "plate" is 5, "twelve bytes" is 12. A folder is
    // expected to report 0.
    const Found reserved{Kind::File, 0}, plateFolder{Kind::Folder, 0}, one{Kind::File, 5}, twelve{Kind::File, 12};
    // "job.?" must leave out job.12, since ? stands for one character, and "*" must not list "."
    // or "..".
    struct Case {
        const char16_t* pattern;
        std::map<std::u16string, Found> expected;
    } const cases[] = {
        {u"*", {{u"~px1a.tmp", reserved}, {u"~px1a.tmp.d", plateFolder}, {u"job.1", one}, {u"job.12", twelve}}},
        {u"~px*.tmp.d", {{u"~px1a.tmp.d", plateFolder}}},
        {u"job.?", {{u"job.1", one}}},
        {u"j*2", {{u"job.12", twelve}}},
        {u"job.1", {{u"job.1", one}}},
        {u"nothing*", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(plat::ToUtf8(c.pattern));
        EXPECT_EQ(FindAll(folder.File(c.pattern)), c.expected);
    }
    EXPECT_THAT(FindAll(folder.File(u"missing") + plat::kPathSeparator + u"*"), ::testing::IsEmpty());
}

#ifndef _WIN32
TEST(FindTest, ALinkIsNeitherFileNorFolder) {
    TempFolder folder, elsewhere;
    // The link points at a real folder, so a search that followed it would report Kind::Folder.
    std::filesystem::create_directory_symlink(std::filesystem::path(elsewhere.Path()),
                                              std::filesystem::path(folder.File(u"link")));
    EXPECT_EQ(FindAll(folder.File(u"*")), (std::map<std::u16string, Found>{{u"link", {Kind::Other, 0}}}));
}
#endif

TEST(HoldTest, OneHoldAtATimeUntilItIsReleasedOrTheFileDeletedThroughIt) {
    TempFolder folder;
    const std::u16string file = folder.File(u"~px2.tmp");
    WriteBytes(file, "");
    plat::Handle hold = plat::HoldFileW(file.c_str());
    ASSERT_NE(hold, nullptr);
    EXPECT_EQ(plat::HoldFileW(file.c_str()), nullptr) << "a second hold while the first lives";
    ASSERT_TRUE(plat::CloseHandle(hold));

    hold = plat::HoldFileW(file.c_str());
    ASSERT_NE(hold, nullptr) << "the file is free again once released";
    // The handle is not closed after this call; the variable is reused for the next hold.
    EXPECT_TRUE(plat::DeleteHeldFileW(hold, file.c_str()));
    EXPECT_FALSE(Exists(file));
    // A new file under the name is free to hold.
    WriteBytes(file, "");
    hold = plat::HoldFileW(file.c_str());
    EXPECT_NE(hold, nullptr);
    EXPECT_TRUE(plat::CloseHandle(hold));
}

TEST(HoldTest, HoldsOnlyARegularFileThatExists) {
    TempFolder folder;
    std::filesystem::create_directory(std::filesystem::path(folder.File(u"folder")));
    EXPECT_EQ(plat::HoldFileW(folder.File(u"folder").c_str()), nullptr);
    EXPECT_EQ(plat::HoldFileW(folder.File(u"missing").c_str()), nullptr);
#ifndef _WIN32
    WriteBytes(folder.File(u"target"), "");
    // The target is a regular file that could itself be held, so a refusal must come from the
    // link.
    std::filesystem::create_symlink(std::filesystem::path(folder.File(u"target")),
                                    std::filesystem::path(folder.File(u"link")));
    EXPECT_EQ(plat::HoldFileW(folder.File(u"link").c_str()), nullptr) << "a link is never followed";
#endif
}

}  // namespace
