// The "%%PlateFile" lines: plate file names for the multi-file layout, byte offsets and lengths
// for the single-file layout.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "filters/Bitmap/DCS/DcsHeader.h"
#include "filters/Bitmap/DCS/FileIo.h"
#include "filters/Bitmap/DCS/FilterResult.h"
#include "filters/Bitmap/DCS/OutputWriter.h"
#include "filters/Bitmap/DCS/PlateFileComments.h"
#include "filters/Bitmap/DCS/PlatePath.h"
#include "host/DcsContract.h"
#include "host/FLTCLIPDATA.h"
#include "support/CaseName.h"
#include "support/TestFiles.h"

using testing_support::TempDir;
using testing_support::WriteFileBytes;

namespace {

// Checks the text blocks built by FormatLocalPlateLines and FormatOffsetPlateLines, one line for
// each plate. The local tests need only path strings: a line holds the escaped colour name and the
// last piece of the path. The offset form measures real files, and the block's own length is part
// of every offset it prints, so offsets and length have to be brought into agreement. The fixture
// therefore writes a comments file and plates of chosen sizes, calls Format, and the tests work
// out the expected offsets from the finished block. Helpers turn strings into the owned,
// zero-terminated paths both functions take.
PlatePath MakePlatePath(const std::u16string& path) {
    PlatePath owned(new char16_t[path.size() + 1]);
    std::copy(path.begin(), path.end(), owned.get());
    owned[path.size()] = 0;
    return owned;
}

std::vector<PlatePath> MakePlatePaths(const std::vector<std::u16string>& paths) {
    std::vector<PlatePath> owned;
    for (const std::u16string& path : paths)
        owned.push_back(MakePlatePath(path));
    return owned;
}

// ---- Local form ----

struct LocalNameCase {
    std::u16string path;
    std::string fileName;
};
void PrintTo(const LocalNameCase& c, std::ostream* os) { *os << testing::PrintToString(c.path); }

class PlateFileLocalNames : public testing::TestWithParam<LocalNameCase> {};

TEST_P(PlateFileLocalNames, NamesTheLastPieceOfThePath) {
    const std::vector<PlatePath> paths = MakePlatePaths({GetParam().path});
    FLTCLIPDATA clip;
    std::string block;
    ASSERT_TRUE(FormatLocalPlateLines(&clip, {u"Cyan"}, paths.data(), 1, block));
    EXPECT_EQ(block, "%%PlateFile: (Cyan) EPS Local " + GetParam().fileName + "\n");
}

INSTANTIATE_TEST_SUITE_P(PlateFile, PlateFileLocalNames,
                         testing::Values(LocalNameCase{u"D:\\jobs\\poster.1", "poster.1"},
                                         LocalNameCase{u"D:\\jobs\\\\poster.1", "poster.1"},
                                         LocalNameCase{u"D:\\jobs\\poster.1\\", "poster.1"},
                                         LocalNameCase{u"\\\\server\\share\\Poster.EPS.2", "Poster.EPS.2"},
                                         LocalNameCase{u"/home/ann/jobs/poster.3", "poster.3"},
                                         LocalNameCase{u"/home/ann//jobs/poster.3//", "poster.3"},
                                         LocalNameCase{u"D:\\jobs/mixed.4", "mixed.4"},
                                         LocalNameCase{u"poster.5", "poster.5"}),
                         testing_support::PrintedCaseName());

TEST(PlateFileLocal, WritesOneLinePerPlateWithEscapedColourNames) {
    const std::vector<PlatePath> paths = MakePlatePaths({u"/jobs/p.1", u"/jobs/p.2", u"/jobs/p.3"});
    FLTCLIPDATA clip;
    std::string block;
    // Parentheses and the backslash get a backslash in front, since the name stands in
    // parentheses; the newline becomes octal 012, so it cannot break the line.
    ASSERT_TRUE(FormatLocalPlateLines(&clip, {u"Cyan", u"Spot (a\\b)\n", u"Black"}, paths.data(), 3, block));
    EXPECT_EQ(block,
              "%%PlateFile: (Cyan) EPS Local p.1\n"
              "%%PlateFile: (Spot \\(a\\\\b\\)\\012) EPS Local p.2\n"
              "%%PlateFile: (Black) EPS Local p.3\n");
}

class PlateFileLocalRefused : public testing::TestWithParam<std::u16string> {};

TEST_P(PlateFileLocalRefused, RefusesFileNamesNoReaderCouldResolve) {
    // The first path is good, so one bad plate after it is enough to refuse the whole block.
    const std::vector<PlatePath> paths = MakePlatePaths({u"/jobs/good.1", GetParam()});
    FLTCLIPDATA clip;
    std::string block;
    EXPECT_FALSE(FormatLocalPlateLines(&clip, {u"Cyan", u"Black"}, paths.data(), 2, block));
    EXPECT_EQ(clip.GetErrorNo(), kErrNameNotRepresentable);
}

// The first three leave no name once separators are removed; the next two contain control
// characters.
INSTANTIATE_TEST_SUITE_P(PlateFile, PlateFileLocalRefused,
                         testing::Values(std::u16string(u""), std::u16string(u"\\\\"), std::u16string(u"/"),
                                         std::u16string(u"D:\\jobs\\bad\x01.2"),
                                         std::u16string(u"/jobs/line\nbreak.2"),
                                         // A lone surrogate has no spelling in any code page.
                                         std::u16string(u"/jobs/x\xD800.2")),
                         testing_support::PrintedCaseName());

TEST(PlateFileLocal, GivesEmptyBlockForNoPlates) {
    FLTCLIPDATA clip;
    // The old text shows that the block is replaced, not appended to; with a count of 0 the null
    // path array is accepted.
    std::string block = "old";
    EXPECT_TRUE(FormatLocalPlateLines(&clip, {}, nullptr, 0, block));
    EXPECT_EQ(block, "");
}

// ---- Offset form ----

struct OffsetLine {
    std::string name;
    int64_t offset;
    int64_t length;
};

std::vector<OffsetLine> ParseOffsetLines(const std::string& block) {
    // The name group may itself contain escaped parentheses; the fixed text after it and the two
    // numbers mark where it ends.
    static const std::regex line(R"(%%PlateFile: \((.*)\) EPS #(\d+) (\d+))");
    std::vector<OffsetLine> lines;
    std::istringstream in(block);
    std::string text;
    while (std::getline(in, text)) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(text, m, line)) << text;
        // A line that does not match leaves m empty and is left out, so the caller's comparison of
        // line counts fails as well.
        if (!m.empty())
            lines.push_back({m[1].str(), std::stoll(m[2].str()), std::stoll(m[3].str())});
    }
    return lines;
}

size_t Digits(const std::vector<int64_t>& numbers) {
    size_t digits = 0;
    for (int64_t n : numbers)
        digits += std::to_string(n).size();
    return digits;
}

// A comments file and plate files of chosen sizes in a private folder.
class PlateFileOffsetTest : public testing::Test {
protected:
    void MakeFiles(int64_t commentsBytes, const std::vector<int64_t>& sizes) {
        WriteFileBytes(commentsPath, std::string(static_cast<size_t>(commentsBytes), 'h'));
        std::vector<std::u16string> paths;
        for (size_t i = 0; i < sizes.size(); ++i) {
            // The suffix is one character counted up from '1', which gives digits for at most nine
            // plates.
            paths.push_back(dir.File(u"poster." + std::u16string(1, static_cast<char16_t>(u'1' + i))));
            WriteFileBytes(paths.back(), std::string(static_cast<size_t>(sizes[i]), 'p'));
        }
        platePaths = MakePlatePaths(paths);
    }

    bool Format(int32_t headerBytes) {
        return FormatOffsetPlateLines(&clip, names, platePaths.data(), commentsPath.c_str(),
                                      static_cast<int32_t>(platePaths.size()), headerBytes, block);
    }

    FLTCLIPDATA clip;
    TempDir dir;
    // dir is declared above because members are initialised in that order and this one uses it.
    std::u16string commentsPath = dir.File(u"comments.tmp");
    PlateNameArray names{u"Cyan", u"Magenta", u"Yellow", u"Black"};
    std::vector<PlatePath> platePaths;
    std::string block;
};

struct OffsetCase {
    const char* label;
    int64_t mainStart;  // comments bytes plus header bytes: where the block's own bytes begin
    std::vector<int64_t> sizes;
    bool crossesPowerOfTen;  // the final offsets have more digits than those of the first pass
};
void PrintTo(const OffsetCase& c, std::ostream* os) { *os << c.label; }

class PlateFileOffsets : public PlateFileOffsetTest,
                         public testing::WithParamInterface<std::tuple<OffsetCase, int32_t>> {};

TEST_P(PlateFileOffsets, OffsetsAgreeWithTheFinalBlock) {
    const OffsetCase& c = std::get<0>(GetParam());
    const int32_t headerBytes = std::get<1>(GetParam());
    names.resize(c.sizes.size());
    // The header bytes are taken off the comments, so the block starts at mainStart for both
    // header values and the same offsets are expected.
    MakeFiles(c.mainStart - headerBytes, c.sizes);

    ASSERT_TRUE(Format(headerBytes));
    const int64_t result = static_cast<int64_t>(block.size());
    const std::vector<OffsetLine> lines = ParseOffsetLines(block);
    ASSERT_EQ(lines.size(), c.sizes.size()) << block;
    // The plates follow the main file: the comments, then this block, all after the header bytes.
    int64_t expected = c.mainStart + result;
    std::vector<int64_t> firstPass, final;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].name, testing_support::Utf8(names[i]));
        EXPECT_EQ(lines[i].offset, expected) << "plate " << i + 1;
        EXPECT_EQ(lines[i].length, c.sizes[i]) << "plate " << i + 1;
        firstPass.push_back(expected - result);  // where a pass that counts no block puts it
        final.push_back(lines[i].offset);
        expected += c.sizes[i];
    }
    // Guards the test data: if the line format changed, a case might not gain a digit any more and
    // would test less than its label says.
    if (c.crossesPowerOfTen) {
        EXPECT_LT(Digits(firstPass), Digits(final)) << "the case no longer crosses a power of ten";
    }
}

// For the last case, a first pass that counts no block puts the plates at 990, 9853, 99854 and
// 99864, which makes a block of 144 bytes. Using 144 moves the second to 9997 and gives 146; then
// 9999 gives 147, 10000 gives 148, and 10001 gives 148 again, so length and offsets agree. One
// correction pass would not be enough.
INSTANTIATE_TEST_SUITE_P(
    PlateFile, PlateFileOffsets,
    testing::Combine(
        testing::Values(OffsetCase{"SinglePlate", 100, {640}, false},
                        // 990 + the block moves the first plate past 999.
                        OffsetCase{"FirstOffsetGainsDigit", 990, {10, 10, 10, 10}, true},
                        // Each pass pushes one more offset past a power of ten: the third plate to
                        // 100000 in the third pass, the second to 10000 in the fourth; the fifth agrees.
                        OffsetCase{"LaterOffsetsCrossInLaterPasses", 990, {8863, 90001, 10, 10}, true}),
        testing::Values(0, kBinaryHeaderBytes)),
    [](const testing::TestParamInfo<std::tuple<OffsetCase, int32_t>>& info) {
        return std::string(std::get<0>(info.param).label) + "_header" + std::to_string(std::get<1>(info.param));
    });

TEST_F(PlateFileOffsetTest, SinglePlateLineCountsItsOwnLength) {
    names = {u"Cyan"};
    MakeFiles(100, {640});
    // 100 comments bytes + 30 header bytes + this line's 33 bytes.
    ASSERT_TRUE(Format(30));
    EXPECT_EQ(block.size(), 33u);
    // 163 is 100 + 30 + 33; without the header 133 has as many digits, so the line stays 33 bytes
    // long.
    EXPECT_EQ(block, "%%PlateFile: (Cyan) EPS #163 640\n");
    ASSERT_TRUE(Format(0));
    EXPECT_EQ(block.size(), 33u);
    EXPECT_EQ(block, "%%PlateFile: (Cyan) EPS #133 640\n");
}

TEST_F(PlateFileOffsetTest, EscapesColourNames) {
    names = {u"Ink (A\\B)\r"};
    MakeFiles(10, {5});
    ASSERT_TRUE(Format(0));
    EXPECT_THAT(block, testing::StartsWith("%%PlateFile: (Ink \\(A\\\\B\\)\\015) EPS #"));
}

TEST_F(PlateFileOffsetTest, RefusesFilesThatCannotBeMeasured) {
    names = {u"Cyan", u"Black"};
    MakeFiles(100, {10, 10});
    platePaths[1] = MakePlatePath(dir.File(u"missing.2"));
    EXPECT_FALSE(Format(30));
    EXPECT_EQ(clip.GetErrorNo(), kErrWriteOutput);

    // Writes both plates and resets their paths, so the comments file is now the only one missing.
    MakeFiles(100, {10, 10});
    commentsPath = dir.File(u"missing.tmp");
    // Cleared because the first half left the same error number, which would satisfy the check
    // below without a new error.
    clip.SetErrorNo(0);
    EXPECT_FALSE(Format(30));
    EXPECT_EQ(clip.GetErrorNo(), kErrWriteOutput);
}

TEST_F(PlateFileOffsetTest, GivesEmptyBlockForNoPlates) {
    block = "old";
    // MakeFiles was not called, so the comments file does not exist; with no plates that is no
    // error.
    EXPECT_TRUE(FormatOffsetPlateLines(&clip, {}, nullptr, commentsPath.c_str(), 0, 30, block));
    EXPECT_EQ(block, "");
}

// A file of `size` bytes that takes no room on disk, where the file system allows it.
bool MakeSparseFile(const std::u16string& path, int64_t size) {
    // resize_file needs an existing file, and the error_code form reports a refusal by the file
    // system instead of throwing.
    WriteFileBytes(path, "");
    std::error_code ec;
    std::filesystem::resize_file(std::filesystem::path(path), static_cast<uintmax_t>(size), ec);
    return !ec;
}

TEST_F(PlateFileOffsetTest, RefusesPositionsBeyondThirtyTwoBits) {
    names = {u"Cyan"};
    MakeFiles(0, {0});
    // The one line that ends its plate exactly at the largest 32-bit position.
    const std::string line = "%%PlateFile: (Cyan) EPS #39 2147483608\n";
    // 39 + 2147483608 is 2147483647, the last position that fits, where 39 is the line's own
    // length and thus the plate's offset. One more byte must be refused.
    const int64_t fits = std::numeric_limits<int32_t>::max() - static_cast<int64_t>(line.size());
    struct {
        int64_t size;
        bool fits;
    } const cases[] = {{fits, true},
                       {fits + 1, false},
                       // Would read as 10 if the size were cut to 32 bits.
                       {(int64_t{1} << 32) + 10, false}};
    for (const auto& c : cases) {
        if (!MakeSparseFile(dir.File(u"poster.1"), c.size))
            GTEST_SKIP() << "no file of " << c.size << " bytes can be made here";
        clip.SetErrorNo(0);
        EXPECT_EQ(Format(0), c.fits) << c.size;
        if (c.fits) {
            EXPECT_EQ(block, line);
        } else {
            EXPECT_EQ(clip.GetErrorNo(), kErrWriteOutput) << c.size;
        }
    }
}

}  // namespace
