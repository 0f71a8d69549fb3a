// The temporary folder and temporary file names.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/platform.h"
#include "tests/platform/TempFolder.h"

namespace {

using platform_test::Exists;
using platform_test::ReadBytes;
using platform_test::TempFolder;
using platform_test::WriteBytes;

// Lower-case digits without padding, as the temporary names carry them: 0x1B gives "1b".
std::u16string Hex(uint32_t n) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%x", n);
    return plat::FromUtf8(digits);
}

// On success the result is the length without the terminator; when the buffer is too small it is
// the size needed with it. A caller tells the two apart by comparing the result with the size it
// passed.
TEST(TempPathTest, IsAFolderWithTrailingSeparatorAndAnswersSizeQueries) {
    char16_t buffer[plat::kMaxPath];
    const uint32_t length = plat::GetTempPathW(plat::kMaxPath, buffer);
    ASSERT_GT(length, 1u);
    EXPECT_EQ(std::u16string(buffer).size(), length);
    EXPECT_TRUE(plat::IsPathSeparator(buffer[length - 1]));
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(std::u16string(buffer))));

    EXPECT_EQ(plat::GetTempPathW(0, nullptr), length + 1);  // size query: terminator included
    EXPECT_EQ(plat::GetTempPathW(length + 1, buffer), length);  // exact fit
    char16_t small[3] = {u'x', u'x', u'x'};
    EXPECT_EQ(plat::GetTempPathW(3, small), length + 1);
    EXPECT_EQ(small[0], u'\0');  // a buffer too small holds no partial path
}

#ifndef _WIN32
TEST(TempPathTest, PosixFollowsTmpdir) {
    const char* saved = std::getenv("TMPDIR");
    // Copied because setenv and unsetenv may invalidate the pointer from getenv; after the loop,
    // saved is only compared with null.
    const std::string restore = saved ? saved : "";
    struct Case {
        const char* tmpdir;  // null: unset
        const char16_t* expected;
    } const cases[] = {
        {"/var/tmp", u"/var/tmp/"},
        {"/var/tmp/", u"/var/tmp/"},
        {"", u"/tmp/"},
        {nullptr, u"/tmp/"},
    };
    // A separator is added only when TMPDIR lacks one, and an empty TMPDIR counts as unset.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmpdir ? c.tmpdir : "(unset)");
        if (c.tmpdir) setenv("TMPDIR", c.tmpdir, 1);
        else unsetenv("TMPDIR");
        char16_t buffer[plat::kMaxPath];
        const uint32_t length = plat::GetTempPathW(plat::kMaxPath, buffer);
        EXPECT_EQ(std::u16string(buffer), c.expected);
        EXPECT_EQ(length, std::u16string(c.expected).size());
    }
    // The variable belongs to the whole process, so later tests would see the last case's value.
    // Keep the loop free of ASSERT, which would return before this line.
    if (saved) setenv("TMPDIR", restore.c_str(), 1);
    else unsetenv("TMPDIR");
}
#endif

// GoogleTest builds a new fixture for each test, so every test starts with an empty folder. Calls
// within one test share name, which holds the latest result only.
class TempFileNameTest : public ::testing::Test {
protected:
    TempFolder folder;
    char16_t name[plat::kMaxPath] = {};
};

TEST_F(TempFileNameTest, CreatesAnEmptyFileNamedAfterThePrefix) {
    struct Case {
        std::u16string folder;
        const char16_t* prefix;
        const char16_t* expectedPrefix;
    } const cases[] = {
        {folder.Path(), u"~pxt", u"~px"},  // only the first three characters
        {folder.Path() + plat::kPathSeparator, u"~pxtabc", u"~px"},  // trailing separator not doubled
        {folder.Path(), u"ab", u"ab"},
        {folder.Path(), nullptr, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(plat::ToUtf8(c.folder.c_str()) + " " + (c.prefix ? plat::ToUtf8(c.prefix) : "(null)"));
        // Unique 0 asks for a search: the call picks a free number, creates the file and returns
        // the number that stands in the name in hex. With prefix "ab" and number 0x1b the file is
        // ab1b.tmp.
        const uint32_t number = plat::GetTempFileNameW(c.folder.c_str(), c.prefix, 0, name);
        ASSERT_NE(number, 0u);
        EXPECT_LE(number, 0xFFFFu);
        EXPECT_EQ(std::u16string(name), folder.File(c.expectedPrefix + Hex(number) + u".tmp"));
        EXPECT_TRUE(Exists(name));
        EXPECT_EQ(ReadBytes(name), "");
    }
}

TEST_F(TempFileNameTest, SuccessiveCallsGiveDistinctFiles) {
    std::set<std::u16string> names;
    for (int i = 0; i < 25; ++i) {
        ASSERT_NE(plat::GetTempFileNameW(folder.Path().c_str(), u"~pxt", 0, name), 0u);
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 25u);
    // Distinct names alone would not show that each call left a file on disk.
    EXPECT_EQ(folder.Names().size(), 25u);
}

// Numbers wrap from 0xFFFF to 1, skipping 0, which is the result for failure.
uint32_t NextNumber(uint32_t n) { return n == 0xFFFF ? 1 : n + 1; }

// Names already taken are stepped over, never reused or truncated. The files taken are the
// numbers just after the last one used, where the next search starts (on Windows too, when the
// call follows within a few milliseconds).
TEST_F(TempFileNameTest, StepsOverNamesThatExist) {
    const uint32_t first = plat::GetTempFileNameW(folder.Path().c_str(), u"~pxt", 0, name);
    ASSERT_NE(first, 0u);
    std::set<uint32_t> taken = {first};
    uint32_t n = first;
    for (int i = 0; i < 200; ++i) {
        n = NextNumber(n);
        taken.insert(n);
        // The "x" tells these files from one the call creates, which is empty.
        WriteBytes(folder.File(u"~px" + Hex(n) + u".tmp"), "x");
    }
    const uint32_t next = plat::GetTempFileNameW(folder.Path().c_str(), u"~pxt", 0, name);
    ASSERT_NE(next, 0u);
    EXPECT_EQ(taken.count(next), 0u);
    EXPECT_EQ(ReadBytes(name), "");
#ifndef _WIN32
    // The search moves up by one: if first is 0x10, the loop takes 0x11 to 0xD8 and the next
    // number must be 0xD9.
    EXPECT_EQ(next, NextNumber(n));
#endif
    for (uint32_t t : taken) {
        // The first file came from the call itself and is empty, so it has no "x" to keep.
        if (t != first) {
            ASSERT_EQ(ReadBytes(folder.File(u"~px" + Hex(t) + u".tmp")), "x");
        }
    }
}

// With a nonzero number nothing is searched, created or checked: the name comes back even when
// such a file exists, and its bytes stay as they were.
TEST_F(TempFileNameTest, NonzeroUniqueOnlyFormsTheName) {
    EXPECT_EQ(plat::GetTempFileNameW(folder.Path().c_str(), u"~pxt", 0x1234A, name), 0x234Au);  // low 16 bits
    EXPECT_EQ(std::u16string(name), folder.File(u"~px234a.tmp"));
    EXPECT_FALSE(Exists(name));

    WriteBytes(folder.File(u"~px1b.tmp"), "kept");
    EXPECT_EQ(plat::GetTempFileNameW(folder.Path().c_str(), u"~pxt", 0x1B, name), 0x1Bu);
    EXPECT_EQ(std::u16string(name), folder.File(u"~px1b.tmp"));
    EXPECT_EQ(ReadBytes(name), "kept");
}

TEST_F(TempFileNameTest, MissingFolderFails) {
    EXPECT_EQ(plat::GetTempFileNameW(folder.File(u"missing").c_str(), u"~pxt", 0, name), 0u);
    // The missing folder must not be created on the way, nor a file put in its parent.
    EXPECT_TRUE(folder.Names().empty());
}

#ifndef _WIN32
TEST_F(TempFileNameTest, PosixCreatesForOwnerOnly) {
    ASSERT_NE(plat::GetTempFileNameW(folder.Path().c_str(), u"~pxt", 0, name), 0u);
    struct stat st;
    ASSERT_EQ(stat(plat::ToUtf8(name).c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
#endif

}  // namespace
