// What dcs-export says of an export in words: the summary after it, and the message for spot
// inks left without a colour. The lines are those the sample page's exports print.
#include "refhost/dcs-export/Summary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/DcsContract.h"
#include "refhost/filters/HostFilters.h"

namespace dcsexport {
namespace {

// Compares the whole texts of Summary and MissingSpotsMessage with what dcs-export is to print.
// Summary is given the output's name and size, the ink names, whether the plates are in files of
// their own, and the records of what the filters wrote; Written builds those records. In the
// single-file cases the values passed in suffice, while MultiFileSummary writes plate files of
// known lengths into a folder of its own, because their sizes are looked up beside the output.
const std::vector<std::string> kSampleInks{"Cyan", "Magenta", "Yellow", "Black", "Pantone 185, warm",
                                           "\xD0\x93\xD0\xBE\xD0\xBB\xD1\x83\xD0\xB1\xD0\xBE\xD0\xB9 "
                                           "\xD0\xBB\xD0\xB0\xD0\xBA"};  // "Голубой лак"

// The arguments are plain numbers in the order of the fields, so swapping width and height would
// compile and show only in the text.
pxt::WrittenFile Written(int32_t filterId, int32_t page, int32_t width, int32_t height, int32_t bits) {
    return {u"", filterId, page, width, height, bits, false};
}

struct SingleCase {
    const char* what;
    int64_t bytes;
    std::vector<pxt::WrittenFile> written;
    const char* firstLine;
};

// GoogleTest finds this by its parameter type and prints the case's name in place of the struct's
// raw bytes.
void PrintTo(const SingleCase& c, std::ostream* os) { *os << c.what; }

class SingleFileSummary : public ::testing::TestWithParam<SingleCase> {};

TEST_P(SingleFileSummary, NamesTheFileItsCompositeAndPreviewThenEachPlate) {
    const SingleCase& c = GetParam();
    EXPECT_EQ(Summary("out/page.eps", c.bytes, kSampleInks, false, c.written),
              std::string(c.firstLine) + "\n" +
                  "  plate 1  Cyan\n"
                  "  plate 2  Magenta\n"
                  "  plate 3  Yellow\n"
                  "  plate 4  Black\n"
                  "  plate 5  Pantone 185, warm\n"
                  "  plate 6  " + kSampleInks[5] + "\n");
}

// The main file's size is given in a unit and in bytes: 2373965 / 1048576 is 2.264, printed as
// 2.26 MiB. The depth names the composite: 32 bits is CMYK, 8 bits gray.
INSTANTIATE_TEST_SUITE_P(
    DcsExport, SingleFileSummary,
    ::testing::Values(
        // Plates the EPS filter wrote are no composite; the composite is its page 0.
        SingleCase{"CmykCompositeAndTiffPreview", 2373965,
                   {Written(kFilterEps, 1, 600, 450, 8), Written(kFilterEps, refhost::kCompositePage, 288, 216, 32),
                    Written(kFilterTiffPreview, 0, 288, 216, 8)},
                   "out/page.eps: 2.26 MiB (2373965 bytes), DCS 2.0 single file, 6 plates inside it, CMYK composite "
                   "288 x 216 at 32 bits, TIFF preview 288 x 216 at 8 bits"},
        SingleCase{"GrayCompositeAndMetafilePreview", 2007084,
                   {Written(kFilterEps, refhost::kCompositePage, 288, 216, 8),
                    Written(kFilterMetafile, 0, 288, 216, 24)},
                   "out/page.eps: 1.91 MiB (2007084 bytes), DCS 2.0 single file, 6 plates inside it, gray composite "
                   "288 x 216 at 8 bits, metafile preview 288 x 216 at 24 bits"},
        SingleCase{"OneBitRasterMetafilePreview", 2007084, {Written(kFilterRasterMetafile, 0, 288, 216, 1)},
                   "out/page.eps: 1.91 MiB (2007084 bytes), DCS 2.0 single file, 6 plates inside it, raster metafile "
                   "preview 288 x 216 at 1 bit"},
        // Under a KiB the size is said once.
        SingleCase{"Nothing", 673, {}, "out/page.eps: 673 bytes, DCS 2.0 single file, 6 plates inside it, no preview"}),
    [](const auto& info) { return std::string(info.param.what); });

class MultiFileSummary : public ::testing::Test {
protected:
    MultiFileSummary() {
        const char* tmp = std::getenv("TMPDIR");
        // TMPDIR set to nothing counts as unset. mkdtemp writes the folder's name over the six
        // X's, so it needs a string it can change.
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/summary.XXXXXX";
        folder = ::mkdtemp(pattern.data()) != nullptr ? pattern : "";
    }
    ~MultiFileSummary() override {
        std::error_code ec;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ec);
    }
    // The stream is a temporary, closed at the end of the statement, so the bytes are written out
    // before Summary looks for them.
    void Plate(const std::string& name, size_t bytes) { std::ofstream(folder + "/" + name) << std::string(bytes, 'p'); }
    std::string folder;
};

// Each plate's file and its size beside its name, the names padded to 20 characters (not bytes);
// a plate file that is not there is named without a size.
TEST_F(MultiFileSummary, NamesEachPlateFileAndItsSize) {
    ASSERT_FALSE(folder.empty());
    // Plate files take the output's name with the plate number for its extension, so page.eps has
    // page.1 to page.6. The lengths lie around the steps of the unit: 1023 stays in bytes and 1024
    // is 1.00 KiB; 321434 / 1024 is 313.9, shown as 314 KiB, so three digits are kept.
    Plate("page.1", 321434);
    Plate("page.2", 1);
    Plate("page.3", 1023);
    Plate("page.4", 1268734);
    Plate("page.6", 1024);
    const std::string output = folder + "/page.eps";
    // Plate 6's name has 11 characters in 21 bytes: 9 spaces fill it to 20 and one more separates
    // it from the path, whereas padding by bytes would add none.
    EXPECT_EQ(Summary(output, 673, kSampleInks, true, {Written(kFilterEps, 1, 600, 450, 8)}),
              output + ": 673 bytes, DCS 2.0 main file, 6 plates in files beside it, no preview\n" +
                  "  plate 1  Cyan                 " + folder + "/page.1, 314 KiB (321434 bytes)\n" +
                  "  plate 2  Magenta              " + folder + "/page.2, 1 byte\n" +
                  "  plate 3  Yellow               " + folder + "/page.3, 1023 bytes\n" +
                  "  plate 4  Black                " + folder + "/page.4, 1.21 MiB (1268734 bytes)\n" +
                  "  plate 5  Pantone 185, warm    " + folder + "/page.5\n" +
                  "  plate 6  " + kSampleInks[5] + "          " + folder + "/page.6, 1.00 KiB (1024 bytes)\n");
}

TEST_F(MultiFileSummary, OnePlateIsInAFileBesideIt) {
    const std::string output = folder + "/gray.eps";
    EXPECT_EQ(Summary(output, 2048, {"Black"}, true, {}),
              output + ": 2.00 KiB (2048 bytes), DCS 2.0 main file, 1 plate in a file beside it, no preview\n" +
                  "  plate 1  Black                " + folder + "/gray.1\n");
}

TEST(MissingSpots, NamesEachInkWithTheOptionThatColoursIt) {
    struct Case {
        std::vector<std::string> names;
        // When false, the message asks for NAME in place of the names above, and tells how many
        // spot channels the options have to name.
        bool inksNamed;
        // Shows in the text only when the inks are not named; the first case has 2 channels and
        // one ink without a colour.
        size_t channels;
        const char* message;
    };
    // An apostrophe ends the shell's quote, so in the option it is written as '\'' and Joe's Red
    // becomes 'Joe'\''s Red,c,m,y,k'. In the list of names before it the apostrophe stays as it
    // is.
    const Case cases[] = {
        {{"Varnish, gloss"}, true, 2,
         "the spot ink 'Varnish, gloss' has no CMYK colour: add --spot 'Varnish, gloss,c,m,y,k' (c, m, y and k in "
         "percent, 0 to 100)"},
        {{"Varnish, gloss", "Gold"}, true, 2,
         "the spot inks 'Varnish, gloss' and 'Gold' have no CMYK colour: add --spot 'Varnish, gloss,c,m,y,k' "
         "--spot 'Gold,c,m,y,k' (c, m, y and k in percent, 0 to 100)"},
        // A name is quoted so that the line can be pasted into a shell as it is.
        {{"Joe's Red", "A", "B"}, true, 3,
         "the spot inks 'Joe's Red', 'A' and 'B' have no CMYK colour: add --spot 'Joe'\\''s Red,c,m,y,k' --spot "
         "'A,c,m,y,k' --spot 'B,c,m,y,k' (c, m, y and k in percent, 0 to 100)"},
        {{"Spot 1", "Spot 2"}, false, 2,
         "the spot inks 'Spot 1' and 'Spot 2' have no CMYK colour: the page's file names no inks, so --spot options "
         "name its 2 spot channels in channel order; add --spot 'NAME,c,m,y,k' --spot 'NAME,c,m,y,k' (c, m, y and k "
         "in percent, 0 to 100)"},
        {{"Spot 1"}, false, 1,
         "the spot ink 'Spot 1' has no CMYK colour: the page's file names no inks, so --spot options name its 1 spot "
         "channel in channel order; add --spot 'NAME,c,m,y,k' (c, m, y and k in percent, 0 to 100)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names.front());
        EXPECT_EQ(MissingSpotsMessage(c.names, c.inksNamed, c.channels), c.message);
    }
}

}  // namespace
}  // namespace dcsexport
