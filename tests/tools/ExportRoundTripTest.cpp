// Everything dcs-export can write reads back through dcs-inspect with the names, values, offsets
// and sizes that went in: both layouts, with and without the binary header, every preview.
#include <gtest/gtest.h>

#include <cmath>

#include "refhost/page/SamplePage.h"
#include "platform/platform.h"
#include "tests/e2e/Run.h"
#include "tools/dcs-inspect/DcsInspect.h"

namespace {

using dcsinspect::Fault;
using dcsinspect::PlateKind;

// Runs the exporter as a command for each parameter set, then inspects the file it wrote in this
// process and compares the report with a sample page built here. The strings of a case serve
// twice: they go unchanged onto the command line, and they choose what the report must say. Plates
// are matched to the page's inks by position, so order is checked along with names, kinds and
// colour values. A single-file set is checked by chaining plate offsets to the end of the
// PostScript section, a multi-file set by the names and sizes of the files on disk.
struct Case {
    const char* layout;
    const char* preview;
    const char* plateEncoding = "ascii85";
    const char* composite = "none";
};

class ExportRoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(ExportRoundTrip, ReadsBackWhatTheSamplePageHolds) {
    const Case& c = GetParam();
    e2e::Folder folder;
    const auto output = folder / "poster.eps";
    e2e::WriteFile(folder / "host.ini", "");  // the user's settings: none, the defaults hold
    const e2e::RunResult run =
        e2e::Run(DCS_EXPORT_PATH, {"--sample", "--dpi", "40", "--layout", c.layout, "--preview", c.preview,
                                   "--plate-encoding", c.plateEncoding, "--composite", c.composite, "--ini",
                                   (folder / "host.ini").string(),
                                   "--quiet", "-o", output.string()});
    // Fatal, because the steps below need a finished file; the run's error text is shown with the
    // failure.
    ASSERT_EQ(run.exitCode, 0) << run.err;

    auto main = dcsinspect::FileSource::Open(output);
    ASSERT_TRUE(main);
    const dcsinspect::Report report = dcsinspect::Inspect(*main, dcsinspect::FolderResolver(folder.path()));
    // Lists each problem by its message, since the check below would name only the first fault's
    // code.
    for (const auto& problem : report.problems)
        ADD_FAILURE() << problem.message;
    EXPECT_EQ(report.FirstFault(), Fault::None);

    // 8-bit data in the main file, plates inside it or its composite, is declared; text is not.
    const bool eightBit = std::string(c.plateEncoding) == "binary" || std::string(c.plateEncoding) == "rle";
    // With "multi", "binary" and no composite the 8-bit bytes are all in the plate files, so
    // nothing is declared; adding "gray72" puts some in the main file and "Binary" is expected.
    const bool carried = std::string(c.layout) == "single" || std::string(c.composite) != "none";
    EXPECT_EQ(report.documentData, eightBit && carried ? std::optional<std::string>("Binary") : std::nullopt);

    const bool withHeader = std::string(c.preview) != "none";
    EXPECT_EQ(report.header.present, withHeader);
    if (withHeader) {
        const bool tiff = std::string(c.preview) == "tiff";
        EXPECT_EQ(report.header.tiffLength != 0, tiff);
        // Both "wmf" and "raster-wmf" must fill the metafile section, and exactly one of the two
        // previews may be present.
        EXPECT_EQ(report.header.metafileLength != 0, !tiff);
    }

    // The same 40 as the --dpi given to the exporter; change both together.
    const refhost::SamplePage page(40);
    const auto& inks = page.inks();
    // Fatal, because the loop indexes the plates by ink number.
    ASSERT_EQ(report.plates.size(), inks.size());
    const bool single = std::string(c.layout) == "single";
    uint64_t nextOffset = 0;
    for (size_t i = 0; i < inks.size(); ++i) {
        const auto& plate = report.plates[i];
        const std::string name = plat::ToUtf8(inks[i].name.c_str());
        EXPECT_EQ(plate.name, name);
        EXPECT_TRUE(plate.readable) << name;
        const bool process = refhost::IsProcessInk(inks[i].name);
        EXPECT_EQ(plate.kind, process ? PlateKind::Process : PlateKind::Custom) << name;
        if (!process) {
            // Fatal, because the optional is dereferenced below.
            ASSERT_TRUE(plate.cmyk) << name;
            // The report holds fractions of 1, so rounding absorbs digits lost in the text: 0.502
            // * 255 = 128.01 gives 128.
            const int32_t values[4] = {inks[i].c, inks[i].m, inks[i].y, inks[i].k};
            // Each value reads back as the very 0-255 value the host gave.
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(std::lround((*plate.cmyk)[k] * 255.0), values[k]) << name << " component " << k;
        }
        EXPECT_EQ(plate.local, !single);
        if (single) {
            // One plate right behind the other, the last one ending the PostScript section.
            if (i > 0) {
                EXPECT_EQ(plate.offset, nextOffset) << name;
            }
            // A plate at 1000 with size 500 requires the next at exactly 1500, so a gap fails as
            // well as an overlap.
            nextOffset = plate.offset + plate.size;
        } else {
            // Plate files count from 1: the first ink is in "poster.1".
            EXPECT_EQ(plate.fileName, "poster." + std::to_string(i + 1));
            EXPECT_EQ(plate.size, std::filesystem::file_size(folder / plate.fileName));
        }
    }
    if (single) {
        // Widened before adding, so that the sum of two 32-bit fields cannot wrap.
        const uint64_t postScriptEnd = withHeader ? uint64_t{report.header.psOffset} + report.header.psLength
                                                  : report.fileSize;
        EXPECT_EQ(nextOffset, postScriptEnd);
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, ExportRoundTrip,
                         ::testing::Values(Case{"single", "none"}, Case{"single", "tiff"}, Case{"single", "wmf"},
                                           Case{"single", "raster-wmf"}, Case{"multi", "none"},
                                           Case{"multi", "tiff"}, Case{"multi", "wmf"},
                                           // 8-bit plates: their offsets and sizes are bytes all the same
                                           Case{"single", "tiff", "binary"}, Case{"single", "wmf", "rle"},
                                           Case{"single", "none", "rle"}, Case{"multi", "none", "binary"},
                                           Case{"multi", "none", "binary", "gray72"},
                                           Case{"single", "tiff", "ascii85", "cmyk72"}),
                         [](const auto& info) {
                             std::string name = std::string(info.param.layout) + "_" + info.param.preview;
                             if (std::string(info.param.plateEncoding) != "ascii85")
                                 name += std::string("_") + info.param.plateEncoding;
                             if (std::string(info.param.composite) != "none")
                                 name += std::string("_") + info.param.composite;
                             // GoogleTest does not accept "-" in a test name: "raster-wmf" becomes
                             // "single_raster_wmf".
                             for (char& ch : name)
                                 if (ch == '-')
                                     ch = '_';
                             return name;
                         });

}  // namespace
