// The checked stream operations, and the seam that fails the k-th file operation of a kind.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "platform/fault_seam.h"
#include "platform/platform.h"
#include "tests/platform/TempFolder.h"

namespace {

using platform_test::Exists;
using platform_test::ReadBytes;
using platform_test::TempFolder;
using platform_test::WriteBytes;

class StreamTest : public ::testing::Test {
protected:
    TempFolder folder;
};

TEST_F(StreamTest, ReportsWhatTheSystemRefuses) {
    const std::u16string path = folder.File(u"plate.eps");
    WriteBytes(path, "%!PS\n");

#ifndef _WIN32
    // Reading a stream opened only for writing is a read error, not the end of the file. (The
    // Windows C runtime, as Wine has it, calls that read the end of the file and flags nothing.)
    FILE* out = plat::OpenFileW(path.c_str(), u"ab");
    ASSERT_NE(out, nullptr);
    char buffer[8] = {};
    size_t got = 99;
    EXPECT_FALSE(plat::ReadStream(out, buffer, sizeof buffer, &got));
    EXPECT_EQ(got, 0u);
    // The error stays on the stream, so its close reports the loss.
    EXPECT_FALSE(plat::CloseStream(out));
#endif

    FILE* in = plat::OpenFileW(path.c_str(), u"rb");
    ASSERT_NE(in, nullptr);
    EXPECT_FALSE(plat::WriteStream(in, "x", 1));
    EXPECT_FALSE(plat::CloseStream(in));
    EXPECT_EQ(ReadBytes(path), "%!PS\n");
}

TEST_F(StreamTest, ReadsToTheEndAndWritesWhole) {
    const std::u16string path = folder.File(u"main.eps");
    FILE* out = plat::OpenFileW(path.c_str(), u"wb");
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(plat::WriteStream(out, "", 0));
    EXPECT_TRUE(plat::WriteStream(out, "%%EndComments\r\n", 15));
    EXPECT_TRUE(plat::FlushStream(out));
    EXPECT_TRUE(plat::CloseStream(out));

    FILE* in = plat::OpenFileW(path.c_str(), u"rb");
    ASSERT_NE(in, nullptr);
    char buffer[32] = {};
    size_t got = 0;
    EXPECT_TRUE(plat::ReadStream(in, buffer, sizeof buffer, &got));
    EXPECT_EQ(std::string(buffer, got), "%%EndComments\r\n");
    EXPECT_TRUE(plat::ReadStream(in, buffer, sizeof buffer, &got));
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(plat::CloseStream(in));
    EXPECT_FALSE(plat::CloseStream(nullptr));
}

// One operation of a kind, on a file of its own; true when it succeeded.
struct SeamCase {
    const char* name;
    plat::FileOp op;
    std::function<bool(const TempFolder&, int)> run;
    bool namesFile;  // the failed operation reports the file it named
};

// A case prints as its name. Without this GoogleTest prints the case's bytes, padding included,
// reading memory that was never set (valgrind reports it in every run of this program).
void PrintTo(const SeamCase& c, std::ostream* os) { *os << c.name; }

std::u16string NumberedFile(const TempFolder& folder, int n) {
    return folder.File(u"f" + plat::FromUtf8(std::to_string(n).c_str()));
}

// Opens a stream on a fresh file for `use`, and closes it without going through the seam.
bool WithStream(const TempFolder& folder, int n, const char16_t* mode, const std::function<bool(FILE*)>& use) {
    const std::u16string path = NumberedFile(folder, n);
    WriteBytes(path, "bytes");
    FILE* stream = std::fopen(std::filesystem::path(path).string().c_str(), plat::ToUtf8(mode).c_str());
    if (stream == nullptr)
        return false;
    const bool ok = use(stream);
    std::fclose(stream);
    return ok;
}

const SeamCase kSeamCases[] = {
    {"OpenWrite", plat::FileOp::OpenWrite,
     [](const TempFolder& f, int n) {
         FILE* s = plat::OpenFileW(NumberedFile(f, n).c_str(), u"wb");
         return s != nullptr && std::fclose(s) == 0;
     },
     true},
    {"OpenRead", plat::FileOp::OpenRead,
     [](const TempFolder& f, int n) {
         WriteBytes(NumberedFile(f, n), "x");
         FILE* s = plat::OpenFileW(NumberedFile(f, n).c_str(), u"rb");
         return s != nullptr && std::fclose(s) == 0;
     },
     true},
    {"Write", plat::FileOp::Write,
     [](const TempFolder& f, int n) { return WithStream(f, n, u"wb", [](FILE* s) { return plat::WriteStream(s, "x", 1); }); },
     false},
    {"Flush", plat::FileOp::Flush,
     [](const TempFolder& f, int n) { return WithStream(f, n, u"wb", [](FILE* s) { return plat::FlushStream(s); }); },
     false},
    {"Read", plat::FileOp::Read,
     [](const TempFolder& f, int n) {
         return WithStream(f, n, u"rb", [](FILE* s) {
             char c[8];
             size_t got = 0;
             return plat::ReadStream(s, c, sizeof c, &got) && got == 5;
         });
     },
     false},
    {"Close", plat::FileOp::Close,
     [](const TempFolder& f, int n) {
         WriteBytes(NumberedFile(f, n), "x");
         FILE* s = std::fopen(std::filesystem::path(NumberedFile(f, n)).string().c_str(), "rb");
         return s != nullptr && plat::CloseStream(s);
     },
     false},
    {"Delete", plat::FileOp::Delete,
     [](const TempFolder& f, int n) {
         WriteBytes(NumberedFile(f, n), "x");
         return plat::DeleteFileW(NumberedFile(f, n).c_str()) && !Exists(NumberedFile(f, n));
     },
     true},
    {"TempName", plat::FileOp::TempName,
     [](const TempFolder& f, int) {
         char16_t name[plat::kMaxPath] = {};
         return plat::GetTempFileNameW(f.Path().c_str(), u"~pxt", 0, name) != 0 && Exists(name);
     },
     true},
};

class FaultSeamTest : public ::testing::TestWithParam<SeamCase> {
protected:
    TempFolder folder;
};

TEST_P(FaultSeamTest, FailsOnlyTheChosenOperationOfItsKind) {
    const SeamCase& c = GetParam();
    {
        plat::FileOpFailure failure(c.op, 2);
        EXPECT_TRUE(c.run(folder, 1));
        EXPECT_FALSE(plat::FileOpFailure::Failed());
        EXPECT_FALSE(c.run(folder, 2));
        EXPECT_TRUE(plat::FileOpFailure::Failed());
        EXPECT_TRUE(c.run(folder, 3));
        EXPECT_EQ(plat::FileOpFailure::Count(), 3);
        if (c.namesFile) {
            EXPECT_FALSE(plat::FileOpFailure::FailedPath().empty());
        }
    }
    // Counting only, and nothing at all once the failure is gone.
    {
        plat::FileOpFailure counting(c.op, 0);
        EXPECT_TRUE(c.run(folder, 4));
        EXPECT_EQ(plat::FileOpFailure::Count(), 1);
        EXPECT_FALSE(plat::FileOpFailure::Failed());
    }
    EXPECT_TRUE(c.run(folder, 5));
}

// Another kind's operations neither count nor fail.
TEST_P(FaultSeamTest, LeavesOtherKindsAlone) {
    const SeamCase& c = GetParam();
    for (const SeamCase& other : kSeamCases) {
        if (other.op == c.op)
            continue;
        plat::FileOpFailure failure(other.op, 1);
        EXPECT_TRUE(c.run(folder, 1)) << "failing " << other.name;
        EXPECT_EQ(plat::FileOpFailure::Count(), 0) << "failing " << other.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FaultSeamTest, ::testing::ValuesIn(kSeamCases),
                         [](const ::testing::TestParamInfo<SeamCase>& info) { return std::string(info.param.name); });

}  // namespace
