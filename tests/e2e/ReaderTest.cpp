// What dcs-export writes, opened by readers that know nothing of this project: Pillow's EPS and
// TIFF plug-ins, libtiff's tiffinfo and libwmf's wmf2svg. Each must open the file and find the
// page and preview sizes the export asked for.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <regex>
#include <sstream>

#include "Run.h"
#include "TestTiff.h"

namespace {

using namespace e2e;

// The preview of a DOS EPS file as the binary header locates it; empty when there is none.
struct Preview {
    bool tiff = false;
    std::string bytes;
};

Preview PreviewOf(const std::string& file) {
    Preview p;
    if (file.size() < 30 || file.compare(0, 4, "\xC5\xD0\xD3\xC6") != 0)
        return p;
    p.tiff = Le32(file, 20) != 0;
    const uint32_t at = Le32(file, p.tiff ? 20 : 12), length = Le32(file, p.tiff ? 24 : 16);
    if (uint64_t{at} + length <= file.size())
        p.bytes = file.substr(at, length);
    return p;
}

// Whether any pixel of an 8-bit RGB TIFF has channels that differ: the page's colours came
// through rather than a gray copied into three samples.
bool HasColouredPixel(const fs::path& tif) {
    TIFF* tiff = TIFFOpen(tif.string().c_str(), "r");
    if (tiff == nullptr)
        return false;
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tiff)));
    uint32_t height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    bool coloured = false;
    for (uint32_t y = 0; !coloured && y < height && TIFFReadScanline(tiff, row.data(), y, 0) == 1; ++y) {
        for (size_t x = 0; x + 2 < row.size(); x += 3)
            coloured = coloured || row[x] != row[x + 1] || row[x + 1] != row[x + 2];
    }
    TIFFClose(tiff);
    return coloured;
}

struct ReaderCase {
    const char* what;
    bool tiffPage;  // the 36 x 24 pixel TIFF page at 18 dpi (2 x 1.33 inches), else the 4 x 3 inch sample
    const char* preview;
    int previewDpi;
    int depth;
    int pageWidthPoints, pageHeightPoints;
    int previewWidth, previewHeight;  // the preview dpi times the page's inches
};

void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.what; }

class StandardReaders : public ::testing::TestWithParam<ReaderCase> {
protected:
    StandardReaders() {
        fs::create_directories(tmp);
        fs::create_directories(out);
    }
    ~StandardReaders() override { EXPECT_EQ(Entries(tmp), std::vector<std::string>{}) << "temporary files left"; }

    // Pillow's line for each file (see open_with_pillow.py), or a failure with its complaint.
    std::vector<std::string> Pillow(const std::vector<std::string>& files) {
        std::vector<std::string> args{PILLOW_SCRIPT};
        args.insert(args.end(), files.begin(), files.end());
        const RunResult r = e2e::Run(DEBIAN_PYTHON, args, {{"TMPDIR", scratch.path().string()}});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::string> lines;
        std::istringstream text(r.out);
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        return lines;
    }

    Folder home;
    Folder scratch;
    fs::path tmp = home / "tmp";
    fs::path out = home / "out";
};

TEST_P(StandardReaders, OpenTheFileAndItsPreviewAtTheirSizes) {
    const ReaderCase c = GetParam();
    std::vector<std::string> args{"--quiet", "--layout", "single", "--preview", c.preview, "--preview-dpi",
                                  std::to_string(c.previewDpi), "--preview-depth", std::to_string(c.depth)};
    if (c.tiffPage) {
        const fs::path page = home / "page.tif";
        ASSERT_TRUE(WriteTestTiff(page, 36, 24, 18.0f, PHOTOMETRIC_SEPARATED, 4));
        args.push_back(page.string());
    } else {
        args.insert(args.end(), {"--sample", "--dpi", "20"});
    }
    const fs::path eps = out / "page.eps";
    args.insert(args.end(), {"-o", eps.string()});
    const RunResult r = e2e::Run(DCS_EXPORT_PATH, args,
                            {{"XDG_CONFIG_HOME", (home / "config").string()}, {"TMPDIR", tmp.string()}});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    const std::string points = std::to_string(c.pageWidthPoints) + " " + std::to_string(c.pageHeightPoints);
    const std::string pixels = std::to_string(c.previewWidth) + " " + std::to_string(c.previewHeight);
    const Preview preview = PreviewOf(ReadFile(eps));
    ASSERT_FALSE(preview.bytes.empty()) << "no preview behind the binary header";
    ASSERT_EQ(preview.tiff, std::string(c.preview) == "tiff");

    if (preview.tiff) {
        const fs::path tif = scratch / "preview.tif";
        WriteFile(tif, preview.bytes);
        const std::vector<std::string> lines = Pillow({eps.string(), tif.string()});
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "EPS " + points + " RGB drawn " + points);
        // Depths 2 and 4 keep the page's colours: RGB, 8 bits a sample whatever the depth.
        const bool colour = c.depth == 2 || c.depth == 4;
        EXPECT_EQ(lines[1], "TIFF " + pixels + (colour ? " RGB" : c.depth == 0 ? " 1" : " L"));
        const RunResult info = e2e::Run(TIFFINFO_PATH, {tif.string()});
        ASSERT_EQ(info.exitCode, 0) << info.err;
        EXPECT_NE(info.out.find("Image Width: " + std::to_string(c.previewWidth) +
                                " Image Length: " + std::to_string(c.previewHeight)),
                  std::string::npos)
            << info.out;
        const char* bits = c.depth == 0                ? "Bits/Sample: 1\n"
                           : c.depth == 1 && !colour ? "Bits/Sample: 4\n"
                                                     : "Bits/Sample: 8\n";
        EXPECT_NE(info.out.find(bits), std::string::npos) << info.out;
        EXPECT_NE(info.out.find(colour ? "Samples/Pixel: 3\n" : "Samples/Pixel: 1\n"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find(colour ? "Photometric Interpretation: RGB color"
                                       : "Photometric Interpretation: min-is-black"),
                  std::string::npos)
            << info.out;
        if (colour) {
            EXPECT_TRUE(HasColouredPixel(tif)) << "the colour preview holds only grays";
        }
        return;
    }

    // A metafile: Pillow reads its frame (in points), wmf2svg converts it and writes the raster it
    // holds as a PNG beside the SVG, at the preview's pixels.
    const fs::path wmf = scratch / "preview.wmf", svg = scratch / "preview.svg";
    WriteFile(wmf, preview.bytes);
    const RunResult convert = e2e::Run(WMF2SVG_PATH, {"-o", svg.string(), wmf.string()});
    ASSERT_EQ(convert.exitCode, 0) << convert.err;
    const std::string text = ReadFile(svg);
    std::smatch size, image;
    ASSERT_TRUE(std::regex_search(text, size, std::regex("<svg width=\"([0-9.]+)\" height=\"([0-9.]+)\"")))
        << text;
    EXPECT_NEAR(std::stod(size[1]) / std::stod(size[2]), double(c.pageWidthPoints) / c.pageHeightPoints, 0.004)
        << "the drawing has the page's proportions";
    ASSERT_TRUE(std::regex_search(text, image, std::regex("xlink:href=\"([^\"]+\\.png)\""))) << text;
    const std::vector<std::string> lines = Pillow({eps.string(), wmf.string(), (scratch / image[1].str()).string()});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "EPS " + points + " RGB drawn " + points);
    EXPECT_EQ(lines[1].substr(0, lines[1].rfind(' ')), "WMF " + points);
    EXPECT_EQ(lines[2].substr(0, lines[2].rfind(' ')), "PNG " + pixels);
}

INSTANTIATE_TEST_SUITE_P(
    DcsExport, StandardReaders,
    ::testing::Values(ReaderCase{"SampleTiff8Bit", false, "tiff", 50, 3, 288, 216, 200, 150},
                      ReaderCase{"SampleTiff1Bit", false, "tiff", 36, 0, 288, 216, 144, 108},
                      ReaderCase{"TiffPageTiff4Bit", true, "tiff", 54, 1, 144, 96, 108, 72},
                      ReaderCase{"SampleTiffColour8Bit", false, "tiff", 50, 4, 288, 216, 200, 150},
                      ReaderCase{"TiffPageTiffColour4Bit", true, "tiff", 54, 2, 144, 96, 108, 72},
                      ReaderCase{"SampleRasterMetafileColour", false, "raster-wmf", 36, 4, 288, 216, 144, 108},
                      ReaderCase{"SampleMetafile", false, "wmf", 36, 3, 288, 216, 144, 108},
                      ReaderCase{"SampleRasterMetafile", false, "raster-wmf", 100, 3, 288, 216, 400, 300},
                      ReaderCase{"TiffPageRasterMetafile1Bit", true, "raster-wmf", 54, 0, 144, 96, 108, 72}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
