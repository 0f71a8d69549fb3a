// The main file's header comments and the colour names taken from the host's plate list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "filters/Bitmap/DCS/DcsHeader.h"
#include "filters/Bitmap/DCS/FileIo.h"
#include "filters/Bitmap/DCS/NarrowText.h"
#include "host/DcsContract.h"
#include "host/FLTCLIPDATA.h"
#include "platform/platform.h"
#include "support/CaseName.h"
#include "support/TestFiles.h"

using testing_support::ReadFileBytes;
using testing_support::TempDir;

namespace {

// 300 dpi in the clip data's units: the resolution times 2.54 / 100000 gives the dots per inch.
constexpr int32_t k300Dpi = 11811024;

// Holds one complete export request, so that a test changes just the property it is about. The
// writer is called with the clip, the path and the name array. A test then checks the returned 1
// or 0, the bytes of the file, the names and the clip's error number.
class DcsHeaderTest : public testing::Test {
protected:
    DcsHeaderTest() {
        // These values fix the expected bounding box: 2550 pixels at 300 dpi are 8.5 inches or 612
        // points, and 3300 pixels are 11 inches or 792 points. FirstLines() repeats them as text,
        // so both have to change together.
        clip.SetXResolution(k300Dpi);
        clip.SetWidth(2550);   // 8.5 inches
        clip.SetHeight(3300);  // 11 inches
        clip.SetClientAppName(u"Test Paint 2");
        clip.SetFileName(u"D:\\jobs\\poster.eps");
    }

    // Runs the writer over `list` for `pages` plates; the file's bytes go to `written`.
    int32_t Run(const std::u16string& list, int32_t pages) {
        // The request carries a bare pointer to the list, so the text is copied into a member that
        // outlives the call. The copy must come before data() is taken, because assigning to the
        // string can move its buffer. It also lets a test compare the list after the call with the
        // one it passed in.
        plateList = list;
        clip.SetTotalPages(pages);
        clip.SetClipReference(tagCLIPREFERENCE{0, 0, 0, plateList.data()});
        const int32_t result = WriteDcsHeader(&clip, path.c_str(), names);
        // Read back after a failed call too, so tests can check what a refused request leaves
        // behind.
        written = ReadFileBytes(path);
        return result;
    }

    // The file with its date line checked against the date layout and replaced by "<date>".
    static std::string MaskDate(const std::string& bytes) {
        // The whole line is matched, including its CR LF, so a date of another shape or a wrong
        // line end fails here and not in the comparison that follows. Static, so the pattern is
        // compiled once for all tests.
        static const std::regex date(
            "%%CreationDate: (Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
            "[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}\r\n");
        std::smatch found;
        // An ASSERT cannot be used in a function that returns a value. The failure is recorded
        // here and the bytes go back unmasked, which also makes the caller's comparison fail.
        EXPECT_TRUE(std::regex_search(bytes, found, date)) << bytes;
        if (found.empty())
            return bytes;
        return found.prefix().str() + "%%CreationDate: <date>\r\n" + found.suffix().str();
    }

    // The fixed lines 1 to 5 of the fixture's request.
    static std::string FirstLines() {
        // Must agree with the values set in the constructor. The date stands as the placeholder
        // that MaskDate() puts in, so this text compares equal only with masked bytes.
        return "%!PS-Adobe-3.0 EPSF-3.0\r\n"
               "%%BoundingBox: 0 0 612 792\r\n"
               "%%Creator: Test Paint 2\r\n"
               "%%Title: D:\\jobs\\poster.eps\r\n"
               "%%CreationDate: <date>\r\n";
    }

    // Must stay above path, whose initialiser calls it: members are initialised in the order of
    // their declaration.
    TempDir dir;
    std::u16string path = dir.File(u"comments.tmp");
    FLTCLIPDATA clip;
    // The buffer that the clip reference points into. It must not be reassigned between setting
    // the reference and calling the writer.
    std::u16string plateList;
    PlateNameArray names;
    std::string written;
};

// Compares the complete file, so the order of the blocks, the blanks and the line ends are all
// pinned down, not only the values.
TEST_F(DcsHeaderTest, WritesWholeHeaderForProcessAndCustomColours) {
    // The six entries mix the special cases: a comma, parentheses, a backslash and a carriage
    // return inside names, a component above 255, a process name in lower case and a repeated
    // plate.
    const std::u16string list = u"Cyan,255,0,0,0\n"
                                u"Spot, special,0,13,128,255\n"
                                u"Black,0,0,0,255\n"
                                u"Ink (A\\B)\rX,13,128,255,300\n"
                                u"cyan,255,0,0,0\n"
                                u"Cyan,255,0,0,0";
    ASSERT_EQ(Run(list, 6), 1);
    // Both kinds keep the order of the list, and the repeated Cyan is listed twice. Lower-case
    // cyan counts as a custom colour, since process names match by exact case. Components are
    // divided by 255 without a cap: 13 gives 0.0510, 128 gives 0.5020 and 300 gives 1.1765.
    EXPECT_EQ(MaskDate(written), FirstLines() +
                                     "%%DocumentProcessColors: Cyan Black Cyan\r\n"
                                     "%%DocumentCustomColors: (Spot, special)\r\n"
                                     "%%+ (Ink \\(A\\\\B\\)\\015X)\r\n"
                                     "%%+ (cyan)\r\n"
                                     "%%CMYKCustomColor: 0.0000 0.0510 0.5020 1.0000 (Spot, special)\r\n"
                                     "%%+ 0.0510 0.5020 1.0000 1.1765 (Ink \\(A\\\\B\\)\\015X)\r\n"
                                     "%%+ 1.0000 0.0000 0.0000 0.0000 (cyan)\r\n"
                                     "%%EndComments\r\n");
    // The array gets one name for each plate in list order, process and custom alike. The names
    // are the raw ones: the backslash escapes belong to the file only.
    EXPECT_THAT(names, testing::ElementsAre(u"Cyan", u"Spot, special", u"Black", u"Ink (A\\B)\rX", u"cyan", u"Cyan"));
}

struct ColourSetCase {
    const char* label;
    std::u16string list;
    int32_t pages;
    std::string fromLine6;  // the file from line 6 on
};
// Found by gtest through the parameter's type. Without it, a failure message would show the raw
// bytes of the struct.
void PrintTo(const ColourSetCase& c, std::ostream* os) { *os << c.label; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one DcsHeaderTest already has.
class DcsHeaderColourSets : public DcsHeaderTest, public testing::WithParamInterface<ColourSetCase> {};

// The process colour line is written even when it has no names, and then ends right after the
// colon. The two custom colour comments are left out altogether when there is no custom plate.
// With zero pages the list is not used, so its Cyan does not appear.
TEST_P(DcsHeaderColourSets, WritesOnlyTheBlocksThatHaveColours) {
    ASSERT_EQ(Run(GetParam().list, GetParam().pages), 1);
    EXPECT_EQ(MaskDate(written), FirstLines() + GetParam().fromLine6);
}

INSTANTIATE_TEST_SUITE_P(
    DcsHeader, DcsHeaderColourSets,
    testing::Values(
        ColourSetCase{"NoCustom", u"Cyan,255,0,0,0\nMagenta,0,255,0,0\nYellow,0,0,255,0\nBlack,0,0,0,255", 4,
                      "%%DocumentProcessColors: Cyan Magenta Yellow Black\r\n%%EndComments\r\n"},
        ColourSetCase{"NoProcess", u"Spot Red,0,255,255,0\n", 1,
                      "%%DocumentProcessColors:\r\n"
                      "%%DocumentCustomColors: (Spot Red)\r\n"
                      "%%CMYKCustomColor: 0.0000 1.0000 1.0000 0.0000 (Spot Red)\r\n"
                      "%%EndComments\r\n"},
        ColourSetCase{"NoPages", u"Cyan,255,0,0,0", 0, "%%DocumentProcessColors:\r\n%%EndComments\r\n"}),
    [](const testing::TestParamInfo<ColourSetCase>& info) { return info.param.label; });

// One plate entry with the name that should be split off and the colour line that should come from
// its numbers.
struct EntryCase {
    const char* label;
    std::u16string entry;
    std::u16string name;
    std::string cmykLine;  // the "%%CMYKCustomColor" line without its line end
};
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.label; }

class DcsHeaderEntries : public DcsHeaderTest, public testing::WithParamInterface<EntryCase> {};

// Each entry makes a single custom plate, so its colour line must be directly followed by the end
// comment. The line ends on both sides make the substring match a whole line and not a part of
// one.
TEST_P(DcsHeaderEntries, SplitsNameFromTheLastFourNumbers) {
    ASSERT_EQ(Run(GetParam().entry, 1), 1);
    EXPECT_THAT(names, testing::ElementsAre(GetParam().name));
    EXPECT_THAT(written, testing::HasSubstr("\r\n" + GetParam().cmykLine + "\r\n%%EndComments\r\n"));
}

// Numbers are taken from the end of the entry, four at most, and the rest is the name.
// "Name,1,13,128,255,300" therefore gives the name "Name,1" and the components 13, 128, 255 and
// 300. With fewer numbers, those present fill the first components and the others are zero:
// "Few,13,128" gives 0.0510 0.5020 0.0000 0.0000. Blanks around a number and a plus sign are
// accepted.
INSTANTIATE_TEST_SUITE_P(
    DcsHeader, DcsHeaderEntries,
    testing::Values(
        EntryCase{"CommaInName", u"Spot, special,10,20,30,40", u"Spot, special",
                  "%%CMYKCustomColor: 0.0392 0.0784 0.1176 0.1569 (Spot, special)"},
        EntryCase{"FiveNumbers", u"Name,1,13,128,255,300", u"Name,1",
                  "%%CMYKCustomColor: 0.0510 0.5020 1.0000 1.1765 (Name,1)"},
        // A carriage return before the line feed ends the last number's digits.
        EntryCase{"CarriageReturnAfterNumbers", u"Spot,0,13,128,255\r", u"Spot",
                  "%%CMYKCustomColor: 0.0000 0.0510 0.5020 1.0000 (Spot)"},
        EntryCase{"BlanksAndSigns", u"Pad, 13,+128, 255 ,300", u"Pad",
                  "%%CMYKCustomColor: 0.0510 0.5020 1.0000 1.1765 (Pad)"},
        EntryCase{"TwoNumbers", u"Few,13,128", u"Few", "%%CMYKCustomColor: 0.0510 0.5020 0.0000 0.0000 (Few)"},
        EntryCase{"NoNumbers", u"Bare", u"Bare", "%%CMYKCustomColor: 0.0000 0.0000 0.0000 0.0000 (Bare)"},
        EntryCase{"LowerCaseProcessName", u"cyan,255,0,0,0", u"cyan",
                  "%%CMYKCustomColor: 1.0000 0.0000 0.0000 0.0000 (cyan)"}),
    [](const testing::TestParamInfo<EntryCase>& info) { return info.param.label; });

// The name has 125 characters and must arrive uncut in three places: the name array, the custom
// colour list and the colour values.
TEST_F(DcsHeaderTest, KeepsLongNamesWhole) {
    const std::u16string name = u"Spot " + std::u16string(120, u'x');
    const std::string narrow = "Spot " + std::string(120, 'x');
    ASSERT_EQ(Run(name + u",0,0,0,0", 1), 1);
    EXPECT_THAT(names, testing::ElementsAre(name));
    EXPECT_THAT(written, testing::HasSubstr("%%DocumentCustomColors: (" + narrow + ")\r\n"));
    EXPECT_THAT(written, testing::HasSubstr("%%CMYKCustomColor: 0.0000 0.0000 0.0000 0.0000 (" + narrow + ")\r\n"));
}

// The file's lines without their line ends.
std::vector<std::string> Lines(const std::string& bytes) {
    std::vector<std::string> lines;
    // Starting only while bytes are left means that a final CR LF adds no empty line at the end.
    for (size_t start = 0; start < bytes.size();) {
        // For a last line without a line end, find() gives npos, the largest size_t, and the
        // minimum turns that into the end of the text.
        const size_t end = std::min(bytes.find("\r\n", start), bytes.size());
        lines.push_back(bytes.substr(start, end - start));
        // May step past the end of the text after an unterminated line. The loop condition stops
        // before start is used again.
        start = end + 2;
    }
    return lines;
}

// The lines of one comment: the line that starts with `keyword` and its "%%+" continuations.
std::vector<std::string> CommentLines(const std::string& bytes, const std::string& keyword) {
    std::vector<std::string> found;
    for (const std::string& line : Lines(bytes)) {
        // Until the keyword turns up, lines are skipped, continuation lines of earlier comments
        // included.
        if (found.empty()) {
            if (line.starts_with(keyword))
                found.push_back(line);
        } else if (line.starts_with("%%+")) {
            found.push_back(line);
        } else {
            // The first line that is no continuation closes the comment. Going on would collect
            // the "%%+" lines of later comments as well.
            break;
        }
    }
    return found;
}

// Four decimals are enough to recover each byte value. Rounding is off by at most 0.00005, which
// times 255 is about 0.013, far below the half that would make lround() pick a neighbour.
TEST_F(DcsHeaderTest, EveryComponentValueReadsBackToItself) {
    // 64 spots whose components run through 0 to 255.
    std::u16string list;
    for (int spot = 0; spot < 64; ++spot) {
        // The letter keeps the number part of the name and makes a custom colour of the plate.
        // Spot 5 becomes "S5,20,21,22,23", and spot 63 ends the range with 252 to 255.
        list += u"S" + plat::FromUtf8(std::to_string(spot).c_str());
        for (int k = 0; k < 4; ++k)
            list += u"," + plat::FromUtf8(std::to_string(spot * 4 + k).c_str());
        list += u"\n";
    }
    ASSERT_EQ(Run(list, 64), 1);
    const std::vector<std::string> lines = CommentLines(written, "%%CMYKCustomColor: ");
    // One line for each spot. Without this check, the loop below would pass on an empty result.
    ASSERT_EQ(lines.size(), 64u) << written;
    // The first line starts with the keyword and the others with "%%+", so the pattern takes
    // either. Groups 1 to 4 are the components and group 5 is the spot number, from which the
    // expected values are worked out again.
    static const std::regex values(R"((?:%%CMYKCustomColor:|%%\+) (\d\.\d{4}) (\d\.\d{4}) (\d\.\d{4}) (\d\.\d{4}) \(S(\d+)\))");
    for (const std::string& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, values)) << line;
        const int spot = std::stoi(m[5].str());
        for (int k = 0; k < 4; ++k) {
            double read = 0;
            const std::string text = m[k + 1].str();
            // from_chars reads a decimal point whatever the locale is.
            std::from_chars(text.data(), text.data() + text.size(), read);
            EXPECT_EQ(std::lround(read * 255.0), spot * 4 + k) << line;
        }
    }
}

// A run of process plates and the way their names should be spread over the first line and its
// continuations.
struct ProcessLineCase {
    const char* label;
    std::vector<std::u16string> plates;
    std::vector<std::string> lines;  // the "%%DocumentProcessColors" comment, line ends left out
};
void PrintTo(const ProcessLineCase& c, std::ostream* os) { *os << c.label; }

std::vector<std::u16string> Repeated(const std::u16string& name, size_t count) {
    return std::vector<std::u16string>(count, name);
}
std::string RepeatedText(const std::string& word, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += word;
    return text;
}

class DcsHeaderProcessLines : public DcsHeaderTest, public testing::WithParamInterface<ProcessLineCase> {};

// A name that would take the line past 255 bytes moves whole to a "%%+" line. For " Magenta", 8
// bytes each, the first line holds 24 + 28 * 8 = 248 bytes and a continuation holds 3 + 31 * 8 =
// 251. One more name would make 256 or 259. So 100 names split into 28, 31, 31 and 10.
TEST_P(DcsHeaderProcessLines, ContinueWithinTheLineLength) {
    std::u16string list;
    for (const std::u16string& name : GetParam().plates)
        list += name + u",0,0,0,0\n";
    ASSERT_EQ(Run(list, static_cast<int32_t>(GetParam().plates.size())), 1);
    EXPECT_EQ(CommentLines(written, "%%DocumentProcessColors:"), GetParam().lines);
    // The limit is checked on the whole file, not only on the comment under test.
    for (const std::string& line : Lines(written))
        EXPECT_LE(line.size(), 255u) << line;
}

// 24 bytes of keyword and 33 times " Yellow" make exactly 255.
INSTANTIATE_TEST_SUITE_P(
    DcsHeader, DcsHeaderProcessLines,
    testing::Values(
        ProcessLineCase{"ExactlyFull", Repeated(u"Yellow", 33),
                        {"%%DocumentProcessColors:" + RepeatedText(" Yellow", 33)}},
        ProcessLineCase{"OneNameOver", Repeated(u"Yellow", 34),
                        {"%%DocumentProcessColors:" + RepeatedText(" Yellow", 33), "%%+ Yellow"}},
        ProcessLineCase{"ManyLines", Repeated(u"Magenta", 100),
                        {"%%DocumentProcessColors:" + RepeatedText(" Magenta", 28),
                         "%%+" + RepeatedText(" Magenta", 31), "%%+" + RepeatedText(" Magenta", 31),
                         "%%+" + RepeatedText(" Magenta", 10)}}),
    [](const testing::TestParamInfo<ProcessLineCase>& info) { return info.param.label; });

// Empty lines do not count as entries, wherever they stand. The two plates are therefore Cyan and
// Spot, and the third entry is left unread because the page count is 2.
TEST_F(DcsHeaderTest, IgnoresEntriesBeyondThePlatesAndEmptyLines) {
    ASSERT_EQ(Run(u"\n\nCyan,255,0,0,0\n\n\nSpot,0,0,0,0\nExtra,1,2,3,4\n", 2), 1);
    EXPECT_THAT(names, testing::ElementsAre(u"Cyan", u"Spot"));
    EXPECT_THAT(written, testing::HasSubstr("%%DocumentProcessColors: Cyan\r\n%%DocumentCustomColors: (Spot)\r\n"));
    EXPECT_THAT(written, testing::Not(testing::HasSubstr("Extra")));
}

// A list with fewer entries than plates is refused as a whole, and no partial header stays in the
// file. The error number remains 0, because this is a bad request and not a failure to write.
TEST_F(DcsHeaderTest, FailsWithEmptyFileWhenEntriesAreMissing) {
    EXPECT_EQ(Run(u"Cyan,255,0,0,0\n\n", 2), 0);
    EXPECT_EQ(written, "");
    EXPECT_EQ(Run(u"", 1), 0);
    EXPECT_EQ(written, "");
    EXPECT_EQ(clip.GetErrorNo(), 0u);
}

TEST_F(DcsHeaderTest, FailsWithoutPlateList) {
    // One plate is asked for while no clip reference has been set. Run() is not used, since it
    // would set one.
    clip.SetTotalPages(1);
    EXPECT_EQ(WriteDcsHeader(&clip, path.c_str(), names), 0);
    EXPECT_EQ(ReadFileBytes(path), "");
}

// The array is an output only. Five old names shrink to the single plate, and a request for zero
// plates empties it.
TEST_F(DcsHeaderTest, ResizesNameArrayToThePlates) {
    names.assign(5, u"stale");
    ASSERT_EQ(Run(u"Black,0,0,0,255", 1), 1);
    EXPECT_THAT(names, testing::ElementsAre(u"Black"));
    ASSERT_EQ(Run(u"Black,0,0,0,255", 0), 1);
    EXPECT_TRUE(names.empty());
}

// The list belongs to the host and is passed by a writable pointer, so cutting it up in place
// would compile and still be wrong. The line ends, including the CR LF after Spot, must survive
// too.
TEST_F(DcsHeaderTest, LeavesHostsPlateListAsItWas) {
    const std::u16string list = u"Cyan,255,0,0,0\nSpot,1,2,3,4\r\nBlack,0,0,0,255\n";
    ASSERT_EQ(Run(list, 3), 1);
    const std::string first = MaskDate(written);
    EXPECT_EQ(plateList, list);
    // A second export of the same page reads the same list.
    clip.SetTotalPages(3);
    // Calls the writer directly, because Run() would fill the list afresh and hide any change the
    // first call had made.
    ASSERT_EQ(WriteDcsHeader(&clip, path.c_str(), names), 1);
    EXPECT_EQ(MaskDate(ReadFileBytes(path)), first);
    EXPECT_EQ(plateList, list);
}

// These requests are refused with 0 but set no error number, unlike a file that cannot be opened
// or written.
TEST_F(DcsHeaderTest, RefusesNegativePageCountAndMissingResolution) {
    const std::u16string list = u"Cyan,255,0,0,0";
    plateList = list;
    clip.SetClipReference(tagCLIPREFERENCE{0, 0, 0, plateList.data()});
    clip.SetTotalPages(-1);
    EXPECT_EQ(WriteDcsHeader(&clip, path.c_str(), names), 0);
    for (int32_t resolution : {0, -k300Dpi}) {
        // Put back to a valid count, so that the resolution is the only reason left for the
        // refusal.
        clip.SetTotalPages(1);
        clip.SetXResolution(resolution);
        EXPECT_EQ(WriteDcsHeader(&clip, path.c_str(), names), 0) << resolution;
    }
    EXPECT_EQ(clip.GetErrorNo(), 0u);
}

// A picture size in pixels, both resolutions in clip units and the bounding box line they should
// give.
struct BoxCase {
    int32_t width;
    int32_t height;
    int32_t xResolution;
    int32_t yResolution;
    std::string line;
};
void PrintTo(const BoxCase& c, std::ostream* os) {
    *os << c.width << " x " << c.height << " at " << c.xResolution << " / " << c.yResolution;
}

class DcsHeaderBoundingBox : public DcsHeaderTest, public testing::WithParamInterface<BoxCase> {};

// Points are pixels * 72 / dpi, with the horizontal resolution used for both directions. At 300
// dpi a pixel is 0.24 points, so 1 pixel rounds to 0, 5 pixels (1.2) to 1 and 7 pixels (1.68) to
// 2. A negative height keeps its sign. A third of the resolution with a third of the pixels gives
// the same 612 by 792.
TEST_P(DcsHeaderBoundingBox, ConvertsPixelsToPointsAtTheHorizontalResolution) {
    clip.SetWidth(GetParam().width);
    clip.SetHeight(GetParam().height);
    clip.SetXResolution(GetParam().xResolution);
    clip.SetYResolution(GetParam().yResolution);
    ASSERT_EQ(Run(u"Cyan,255,0,0,0", 1), 1);
    EXPECT_THAT(written, testing::HasSubstr("\r\n" + GetParam().line + "\r\n"));
}

INSTANTIATE_TEST_SUITE_P(
    DcsHeader, DcsHeaderBoundingBox,
    testing::Values(BoxCase{2550, 3300, k300Dpi, 0, "%%BoundingBox: 0 0 612 792"},
                    // The vertical resolution plays no part.
                    BoxCase{2550, 3300, k300Dpi, k300Dpi / 2, "%%BoundingBox: 0 0 612 792"},
                    BoxCase{1, 1, k300Dpi, 0, "%%BoundingBox: 0 0 0 0"},
                    // 1.68 and -1.68 points: halves round away from zero on both sides.
                    BoxCase{7, -7, k300Dpi, 0, "%%BoundingBox: 0 0 2 -2"},
                    BoxCase{5, -5, k300Dpi, 0, "%%BoundingBox: 0 0 1 -1"},
                    BoxCase{850, 1100, k300Dpi / 3, 0, "%%BoundingBox: 0 0 612 792"}),
                         testing_support::PrintedCaseName());

// Kept at namespace scope because the cases below store only pointers to the characters, which
// must stay valid until the tests have run.
const std::u16string kLongAppName(300, u'P');
const std::u16string kLongFileName(300, u'f');

// The inputs are plain pointers, so that a null text can be told apart from an empty one.
struct TextLineCase {
    const char* label;
    const char16_t* appName;
    const char16_t* fileName;
    std::string creator;
    std::string title;
};
void PrintTo(const TextLineCase& c, std::ostream* os) { *os << c.label; }

class DcsHeaderTextLines : public DcsHeaderTest, public testing::WithParamInterface<TextLineCase> {};

// Creator, title and date must follow one another directly. A line break let through from either
// text would put another line between them.
TEST_P(DcsHeaderTextLines, WritesCreatorAndTitleOnOneLineEach) {
    clip.SetClientAppName(GetParam().appName);
    clip.SetFileName(GetParam().fileName);
    ASSERT_EQ(Run(u"Cyan,255,0,0,0", 1), 1);
    EXPECT_THAT(written, testing::HasSubstr("\r\n" + GetParam().creator + "\r\n" + GetParam().title +
                                            "\r\n%%CreationDate: "));
}

INSTANTIATE_TEST_SUITE_P(
    DcsHeader, DcsHeaderTextLines,
    testing::Values(TextLineCase{"Absent", nullptr, nullptr, "%%Creator: ", "%%Title: "},
                    TextLineCase{"Empty", u"", u"", "%%Creator: ", "%%Title: "},
                    // Nothing from the host can end the line, start a comment of its own or hold
                    // a keyword a reader searching lines would stop at.
                    TextLineCase{"LineBreaks", u"Paint\r\n%%EndComments", u"/jobs/a\nb%%EndComments.eps",
                                 "%%Creator: Paint??%?EndComments", "%%Title: /jobs/a?b%?EndComments.eps"},
                    // Cut to DSC's 255 bytes a line.
                    TextLineCase{"Long", kLongAppName.c_str(), kLongFileName.c_str(),
                                 "%%Creator: " + std::string(244, 'P'), "%%Title: " + std::string(246, 'f')}),
    [](const testing::TestParamInfo<TextLineCase>& info) { return info.param.label; });

// Titles whose characters take more than one byte in some code pages.
struct LongTitleCase {
    const char* label;
    std::u16string title;
};
void PrintTo(const LongTitleCase& c, std::ostream* os) { *os << c.label; }

// Takes a string and not a character, because a character outside the basic plane needs two UTF-16
// units.
std::u16string RepeatedWide(const std::u16string& text, int count) {
    std::u16string repeated;
    for (int i = 0; i < count; ++i)
        repeated += text;
    return repeated;
}

class DcsHeaderLongTitles : public DcsHeaderTest, public testing::WithParamInterface<LongTitleCase> {};

// Works out the expected cut with the same narrowing function, so the test does not depend on how
// many bytes the platform's code page gives a character.
TEST_P(DcsHeaderLongTitles, AreCutBetweenWholeCharacters) {
    const std::u16string& title = GetParam().title;
    clip.SetFileName(title.c_str());
    ASSERT_EQ(Run(u"Cyan,255,0,0,0", 1), 1);
    const std::vector<std::string> lines = CommentLines(written, "%%Title: ");
    // CommentLines() would also return continuations, so a count of one shows that the title is
    // cut and not carried on to another line.
    ASSERT_EQ(lines.size(), 1u);
    // 9 is the length of "%%Title: ".
    const std::string kept = lines[0].substr(9);
    ASSERT_LE(lines[0].size(), 255u);
    // The kept text is the narrow text of whole characters from the start, and one character more
    // would not fit.
    size_t units = 0;
    std::string prefix;
    size_t longerSize = 0;
    while (units < title.size()) {
        // A high surrogate is taken together with the unit after it. Half a pair is no character
        // and could not be narrowed properly.
        const size_t step = units + 1 < title.size() && title[units] >= 0xD800 && title[units] <= 0xDBFF ? 2 : 1;
        // The whole prefix is converted again each time, so the size is that of the real text and
        // not a sum of single characters.
        NarrowText longer = DupNarrow(title.substr(0, units + step).c_str());
        ASSERT_TRUE(longer);
        if (std::strlen(longer.get()) > kept.size()) {
            // Remembers the size with one character more, which is the first that no longer fits
            // in the kept text.
            longerSize = std::strlen(longer.get());
            break;
        }
        prefix = longer.get();
        units += step;
    }
    EXPECT_EQ(kept, prefix);
    // Shows that the cut was not made too early. If the loop runs out of title first, longerSize
    // is still 0 and this fails, so the titles must be long enough to be cut.
    EXPECT_GT(9 + longerSize, 255u);
}

// In UTF-8 the limit is met in different ways. After 12 bytes of keyword and "D:\", 121 two-byte
// characters reach 254 and one more would make 256, while 81 three-byte characters reach exactly
// 255. After 11 bytes, 61 four-byte characters also reach 255.
INSTANTIATE_TEST_SUITE_P(
    DcsHeader, DcsHeaderLongTitles,
    testing::Values(LongTitleCase{"TwoBytesInUtf8", u"D:\\" + RepeatedWide(u"\u00e9", 300)},
                    LongTitleCase{"TwoOrThreeBytes", u"D:\\" + RepeatedWide(u"\u5370", 300)},
                    LongTitleCase{"SurrogatePairs", u"D:" + RepeatedWide(u"\U0001F3A8", 300)}),
    [](const testing::TestParamInfo<LongTitleCase>& info) { return info.param.label; });

#ifndef _WIN32
// The expected bytes are spelled out in UTF-8, so this holds only where narrow text is UTF-8.
TEST_F(DcsHeaderTest, CutsUtf8TitleBeforeACharacterThatWouldCrossTheLimit) {
    // 9 bytes of keyword, 2 of "a/", then two bytes a character: 122 fit (255), the 123rd would not.
    const std::u16string title = u"a/" + std::u16string(200, u'\u00e9');
    clip.SetFileName(title.c_str());
    ASSERT_EQ(Run(u"Cyan,255,0,0,0", 1), 1);
    std::string expected = "%%Title: a/";
    for (int i = 0; i < 122; ++i)
        expected += "\xC3\xA9";
    EXPECT_THAT(written, testing::HasSubstr("\r\n" + expected + "\r\n%%CreationDate: "));
}
#endif

TEST_F(DcsHeaderTest, ReportsAnUnopenableFileAsOutputError) {
    plateList = u"Cyan,255,0,0,0";
    clip.SetTotalPages(1);
    clip.SetClipReference(tagCLIPREFERENCE{0, 0, 0, plateList.data()});
    // The folder in the middle does not exist, so the file cannot be created there. Run() always
    // writes to the fixture's own path, which is why the request is set up by hand.
    const std::u16string missing = dir.File(u"no-such-folder") + u"/comments.tmp";
    EXPECT_EQ(WriteDcsHeader(&clip, missing.c_str(), names), 0);
    EXPECT_EQ(clip.GetErrorNo(), kErrWriteOutput);
}

TEST_F(DcsHeaderTest, ReportsFailedWritesAsOutputError) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a file size limit";
#else
    // A regular file in the test's folder that takes only the first bytes of the header.
    plateList = u"Cyan,255,0,0,0";
    clip.SetTotalPages(1);
    clip.SetClipReference(tagCLIPREFERENCE{0, 0, 0, plateList.data()});
    const std::u16string comments = dir.File(u"comments.tmp");
    {
        // 16 bytes end inside the first line, which has 25 with its line end. The block confines
        // the limit to the writer's call, so it does not affect anything that runs later.
        testing_support::FileSizeLimit limit(16);
        EXPECT_EQ(WriteDcsHeader(&clip, comments.c_str(), names), 0);
    }
    EXPECT_EQ(clip.GetErrorNo(), kErrWriteOutput);
#endif
}

TEST(DcsHeaderDate, FormatsInAsctimeLayoutWithLeadingZeros) {
    std::tm late{};
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 mean December 2026. The weekday is
    // given in tm_wday, where 0 is Sunday.
    late.tm_year = 126;
    late.tm_mon = 11;
    late.tm_mday = 22;
    late.tm_wday = 2;
    late.tm_hour = 16;
    late.tm_min = 9;
    late.tm_sec = 53;
    EXPECT_EQ(FormatCreationDate(late), "Tue Dec 22 16:09:53 2026");
    std::tm early{};
    early.tm_year = 97;
    early.tm_mon = 0;
    early.tm_mday = 5;
    early.tm_wday = 0;
    early.tm_hour = 0;
    early.tm_min = 0;
    early.tm_sec = 7;
    // The day is padded with a zero, where asctime() itself would put a blank. The date pattern in
    // MaskDate() relies on two digits here.
    EXPECT_EQ(FormatCreationDate(early), "Sun Jan 05 00:00:07 1997");
}

struct EscapeCase {
    std::string text;
    std::string escaped;
};
// PrintToString() shows control bytes as escapes, so they do not reach the output raw.
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << testing::PrintToString(c.text); }

class DcsHeaderPsString : public testing::TestWithParam<EscapeCase> {};

// Parentheses and backslashes get a backslash, and control bytes including 0x7f become three octal
// digits. A percent sign is escaped only right after another one, so "50% %%%" keeps its first two
// signs and becomes "50% %\045\045".
TEST_P(DcsHeaderPsString, EscapesDelimitersAndControlBytes) {
    EXPECT_EQ(EscapePsString(GetParam().text.c_str()), GetParam().escaped);
}

INSTANTIATE_TEST_SUITE_P(DcsHeader, DcsHeaderPsString,
                         testing::Values(EscapeCase{"Plain Name 1", "Plain Name 1"},
                                         EscapeCase{"(a)", "\\(a\\)"},
                                         EscapeCase{"a\\b", "a\\\\b"},
                                         EscapeCase{"a\rb\nc", "a\\015b\\012c"},
                                         EscapeCase{"\x01\x1f\x7f ~", "\\001\\037\\177 ~"},
                                         // No "%%" survives to start a keyword inside a comment line.
                                         EscapeCase{"%%EndComments", "%\\045EndComments"},
                                         EscapeCase{"50% %%%", "50% %\\045\\045"},
                                         // UTF-8 and other high bytes pass unchanged.
                                         EscapeCase{"caf\xc3\xa9 \xff", "caf\xc3\xa9 \xff"}),
                         testing_support::PrintedCaseName());

// A missing name is treated as an empty one.
TEST(DcsHeaderPsStringNull, GivesEmptyText) { EXPECT_EQ(EscapePsString(nullptr), ""); }

}  // namespace
