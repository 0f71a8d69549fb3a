// Files by wide name, write handles, deletion and dynamic libraries.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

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
    for (const char16_t* mode : {u"r", u"rt", u"rb", u"rbS", u"r+b", u"rb+", u"at"}) {
        SCOPED_TRACE(plat::ToUtf8(mode));
        FILE* file = plat::OpenFileW(path.c_str(), mode);
        EXPECT_NE(file, nullptr);
        if (file) std::fclose(file);
    }
    EXPECT_EQ(plat::OpenFileW(folder.File(u"missing.txt").c_str(), u"rb"), nullptr);
}

// Write modes empty a file that holds bytes and create a missing one.
TEST_F(FileTest, WriteModesEmptyOrCreateTheFile) {
    const std::u16string path = folder.File(u"main.tmp");
    for (const char16_t* mode : {u"wb", u"w+b", u"wbS"}) {
        SCOPED_TRACE(plat::ToUtf8(mode));
        WriteBytes(path, "an earlier and longer main file\n");
        FILE* file = plat::OpenFileW(path.c_str(), mode);
        ASSERT_NE(file, nullptr);
        ASSERT_GE(std::fputs("new\n", file), 0);
        if (mode[1] == u'+') {  // the stream reads what it wrote
            char back[8] = {};
            std::rewind(file);
            EXPECT_NE(std::fgets(back, sizeof back, file), nullptr);
            EXPECT_STREQ(back, "new\n");
        }
        ASSERT_EQ(std::fclose(file), 0);
        EXPECT_EQ(ReadBytes(path), "new\n");
    }
    const std::u16string fresh = folder.File(u"fresh.tmp");
    FILE* created = plat::OpenFileW(fresh.c_str(), u"wb");
    ASSERT_NE(created, nullptr);
    std::fclose(created);
    EXPECT_TRUE(Exists(fresh));
    EXPECT_EQ(ReadBytes(fresh), "");
    EXPECT_EQ(plat::OpenFileW(folder.File(u"no-such-folder/x.tmp").c_str(), u"wb"), nullptr);
}

// Bytes that differ from one position to the next, so that a copy from a wrong offset shows.
std::string Pattern(size_t length, unsigned seed) {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xFF);
    return bytes;
}

// Chunk by chunk, as assembly copies: full chunks until the last, which is short (empty after an
// exact multiple), the bytes in order behind whatever the destination's stream already holds.
TEST_F(FileTest, CopyFileChunkCopiesWholeChunksFromWhereTheStreamsStand) {
    constexpr size_t kChunk = 32768;
    const size_t sizes[] = {0, 1, kChunk - 1, kChunk, kChunk + 1, 3 * kChunk + 5};
    std::vector<char> buffer(kChunk);
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::u16string from = folder.File(u"plate"), to = folder.File(u"joined");
        const std::string plate = Pattern(size, static_cast<unsigned>(size));
        WriteBytes(from, plate);
        FILE* destination = plat::OpenFileW(to.c_str(), u"wb");
        FILE* source = plat::OpenFileW(from.c_str(), u"rbS");
        ASSERT_NE(destination, nullptr);
        ASSERT_NE(source, nullptr);
        // Bytes still in the destination's stream buffer, and a source measured by seeking.
        ASSERT_GE(std::fputs("main file\n", destination), 0);
        ASSERT_EQ(std::fseek(source, 0, SEEK_END), 0);
        ASSERT_EQ(std::fseek(source, 0, SEEK_SET), 0);
        std::vector<size_t> chunks;
        size_t copied = 0;
        do {
            ASSERT_TRUE(plat::CopyFileChunk(source, destination, buffer.data(), kChunk, &copied));
            chunks.push_back(copied);
        } while (copied == kChunk);
        std::vector<size_t> expected(size / kChunk, kChunk);
        expected.push_back(size % kChunk);
        EXPECT_EQ(chunks, expected);
        // The next file continues where this one ended.
        ASSERT_TRUE(plat::CopyFileChunk(source, destination, buffer.data(), kChunk, &copied));
        EXPECT_EQ(copied, 0u) << "the source is at its end";
        EXPECT_EQ(std::fclose(source), 0);
        EXPECT_GE(std::fputs("end\n", destination), 0);
        EXPECT_EQ(std::fclose(destination), 0);
        EXPECT_TRUE(ReadBytes(to) == "main file\n" + plate + "end\n") << "the copy differs from its source";
    }
}

// A source its stream has already read part of (into its buffer) is copied from the stream's
// position, not from wherever its descriptor got to.
TEST_F(FileTest, CopyFileChunkStartsAtTheStreamsPositionAfterBufferedReads) {
    const std::u16string from = folder.File(u"comments"), to = folder.File(u"rest");
    const std::string rest = Pattern(50000, 3);
    WriteBytes(from, "%%EndComments\n" + rest);
    FILE* source = plat::OpenFileW(from.c_str(), u"rb");
    FILE* destination = plat::OpenFileW(to.c_str(), u"wb");
    ASSERT_NE(source, nullptr);
    ASSERT_NE(destination, nullptr);
    char line[32] = {};
    ASSERT_NE(std::fgets(line, sizeof line, source), nullptr);
    std::vector<char> buffer(65536);
    size_t copied = 0;
    ASSERT_TRUE(plat::CopyFileChunk(source, destination, buffer.data(), buffer.size(), &copied));
    EXPECT_EQ(copied, rest.size());
    std::fclose(source);
    EXPECT_EQ(std::fclose(destination), 0);
    EXPECT_TRUE(ReadBytes(to) == rest) << "the copy differs from the rest of its source";
}

#ifndef _WIN32
// Between two file systems the kernel does not copy; the bytes arrive whole all the same, through
// the buffer (a source in a private folder on the memory file system, when there is one).
TEST_F(FileTest, CopyFileChunkCopiesBetweenFileSystems) {
    char shm[] = "/dev/shm/vorod-platform-XXXXXX";
    if (mkdtemp(shm) == nullptr)
        GTEST_SKIP() << "no /dev/shm";
    const std::string from = std::string(shm) + "/plate";
    const std::string plate = Pattern(100000, 9);
    WriteBytes(plat::FromUtf8(from.c_str()), plate);
    const std::u16string to = folder.File(u"joined");
    FILE* source = std::fopen(from.c_str(), "rb");
    FILE* destination = plat::OpenFileW(to.c_str(), u"wb");
    ASSERT_NE(source, nullptr);
    ASSERT_NE(destination, nullptr);
    std::vector<char> buffer(32768);
    size_t copied = 0, total = 0;
    do {
        ASSERT_TRUE(plat::CopyFileChunk(source, destination, buffer.data(), buffer.size(), &copied));
        total += copied;
    } while (copied == buffer.size());
    std::fclose(source);
    EXPECT_EQ(std::fclose(destination), 0);
    std::remove(from.c_str());
    rmdir(shm);
    EXPECT_EQ(total, plate.size());
    EXPECT_TRUE(ReadBytes(to) == plate) << "the copy differs from its source";
}
#endif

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
