// Files by wide name, write handles, deletion and dynamic libraries.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/platform.h"
#include "tests/platform/TempFolder.h"

namespace {

using platform_test::Exists;
using platform_test::ReadBytes;
using platform_test::TempFolder;
using platform_test::WriteBytes;

class FileTest : public ::testing::Test {
protected:
    TempFolder folder;
};

// A name no single-byte code page spells: it must reach the file system as it is.
TEST_F(FileTest, OpensFilesByNonAsciiNames) {
    const std::u16string leaf = u"плашка-青色-é.eps";
    const std::u16string path = folder.File(leaf);
    FILE* out = plat::OpenFileW(path.c_str(), u"wb");
    ASSERT_NE(out, nullptr);
    ASSERT_GE(std::fputs("%!PS\n", out), 0);
    ASSERT_EQ(std::fclose(out), 0);
    EXPECT_THAT(folder.Names(), ::testing::ElementsAre(leaf));

    FILE* in = plat::OpenFileW(path.c_str(), u"rb");
    ASSERT_NE(in, nullptr);
    char line[16] = {};
    EXPECT_NE(std::fgets(line, sizeof line, in), nullptr);
    std::fclose(in);
    EXPECT_STREQ(line, "%!PS\n");
}

TEST_F(FileTest, AcceptsWindowsModeLetters) {
    const std::u16string path = folder.File(u"plate.txt");
    WriteBytes(path, "text\n");
    for (const char16_t* mode : {u"r", u"rt", u"rb", u"r+b", u"rb+", u"at"}) {
        SCOPED_TRACE(plat::ToUtf8(mode));
        FILE* file = plat::OpenFileW(path.c_str(), mode);
        EXPECT_NE(file, nullptr);
        if (file) std::fclose(file);
    }
    EXPECT_EQ(plat::OpenFileW(folder.File(u"missing.txt").c_str(), u"rb"), nullptr);
}

TEST_F(FileTest, CreateFileForWriteCreatesOrTruncates) {
    const std::u16string path = folder.File(u"out.eps");
    plat::Handle created = plat::CreateFileForWriteW(path.c_str());
    ASSERT_NE(created, nullptr);
    EXPECT_TRUE(plat::CloseHandle(created));
    EXPECT_EQ(ReadBytes(path), "");

    WriteBytes(path, "old content");
    plat::Handle truncated = plat::CreateFileForWriteW(path.c_str());
    ASSERT_NE(truncated, nullptr);
    EXPECT_TRUE(plat::CloseHandle(truncated));
    EXPECT_EQ(ReadBytes(path), "");

    const std::u16string nowhere = folder.File(u"missing") + plat::kPathSeparator + u"out.eps";
    EXPECT_EQ(plat::CreateFileForWriteW(nowhere.c_str()), nullptr);
    EXPECT_FALSE(plat::CloseHandle(nullptr));
}

TEST_F(FileTest, DeleteFileRemovesOnlyWhatExists) {
    const std::u16string path = folder.File(u"~pxt1.tmp");
    WriteBytes(path, "x");
    EXPECT_TRUE(plat::DeleteFileW(path.c_str()));
    EXPECT_FALSE(Exists(path));
    EXPECT_FALSE(plat::DeleteFileW(path.c_str()));
}

TEST(LibraryTest, LoadsSystemLibraryAndResolvesSymbols) {
#ifdef _WIN32
    const char16_t* library = u"kernel32.dll";
    const char* symbol = "GetTickCount";
#else
    const char16_t* library = u"libc.so.6";
    const char* symbol = "strlen";
#endif
    plat::Module module = plat::LoadLibraryW(library);
    ASSERT_NE(module, nullptr);
    EXPECT_NE(plat::GetProcAddress(module, symbol), nullptr);
    EXPECT_EQ(plat::GetProcAddress(module, "NoSuchExportAnywhere"), nullptr);
    EXPECT_TRUE(plat::FreeLibrary(module));
}

TEST(LibraryTest, MissingLibraryGivesNull) {
    TempFolder folder;
    EXPECT_EQ(plat::LoadLibraryW(folder.File(u"ZEBFUI.DLL").c_str()), nullptr);
    EXPECT_EQ(plat::LoadLibraryW(u"no-such-library-anywhere.dll"), nullptr);
}

#ifndef _WIN32
// Local, not universal, time: under a zone three hours west of UTC the clock reads three hours less.
TEST(LocalTimeTest, PosixFollowsTheTimeZone) {
    const char* saved = std::getenv("TZ");
    const std::string restore = saved ? saved : "";
    setenv("TZ", "XXX3", 1);
    tzset();
    std::tm local = plat::LocalTime();
    const std::time_t now = std::time(nullptr);
    if (saved) setenv("TZ", restore.c_str(), 1);
    else unsetenv("TZ");
    tzset();
    const double offset = std::difftime(timegm(&local), now);
    EXPECT_NEAR(offset, -3 * 3600, 2);
}
#endif

}  // namespace
