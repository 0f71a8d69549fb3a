// The composite image in the main file: Ghostscript, knowing nothing of the plates, must draw the
// page from the main file alone, in the colours the page prints in, at the size the choice gives;
// the plates and their references must read back as they do without it.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <map>

#include "Run.h"
#include "TestTiff.h"
#include "refhost/colour/ColourProfiles.h"

namespace {

using namespace e2e;

// Printed CMYK as the host shows it, through its default profiles.
Raster PrintedRgb(const Raster& cmyk) {
    Raster rgb{cmyk.width, cmyk.height, 3, std::vector<uint8_t>(cmyk.pixels.size() / 4 * 3)};
    bool missing = false;
    std::string why;
    const auto transforms = refhost::MakeTransforms({}, missing, why);
    EXPECT_TRUE(transforms) << why;
    if (transforms)
        transforms->ToRgb(cmyk.pixels.data(), rgb.pixels.data(), cmyk.pixels.size() / 4);
    return rgb;
}

// The preview behind a DOS EPS binary header, written to `to`.
bool ExtractTiffPreview(const std::string& file, const fs::path& to) {
    if (file.size() < 30 || Le32(file, 20) == 0 || uint64_t{Le32(file, 20)} + Le32(file, 24) > file.size())
        return false;
    WriteFile(to, file.substr(Le32(file, 20), Le32(file, 24)));
    return true;
}

struct CompositeCase {
    const char* what;
    const char* composite;
    const char* layout;
    bool gray;
    int dpi;  // of the composite: 72, or the page's 20
};

void PrintTo(const CompositeCase& c, std::ostream* os) { *os << c.what; }

class Composite : public ::testing::TestWithParam<CompositeCase> {
protected:
    Composite() {
        fs::create_directories(tmp);
        fs::create_directories(out);
    }
    ~Composite() override { EXPECT_EQ(Entries(tmp), std::vector<std::string>{}) << "temporary files left"; }

    RunResult Export(const std::vector<std::string>& extra, const fs::path& eps) {
        std::vector<std::string> args{"--quiet", "--sample", "--dpi", "20", "-o", eps.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return e2e::Run(DCS_EXPORT_PATH, args, {{"XDG_CONFIG_HOME", (home / "config").string()}, {"TMPDIR", tmp.string()}});
    }

    Folder home;
    Folder scratch;
    fs::path tmp = home / "tmp";
    fs::path out = home / "out";
};

// The page is the sample at 20 dpi, 4 x 3 inches. Its own colours come from the TIFF preview of
// the same export at the composite's resolution: in colour for a CMYK composite, gray for a gray one.
TEST_P(Composite, GhostscriptDrawsThePageFromTheMainFile) {
    const CompositeCase c = GetParam();
    const fs::path eps = out / "page.eps";
    const RunResult r = Export({"--layout", c.layout, "--composite", c.composite, "--preview", "tiff",
                                "--preview-dpi", std::to_string(c.dpi), "--preview-depth", c.gray ? "3" : "4"},
                               eps);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const fs::path previewPath = scratch / "preview.tif";
    ASSERT_TRUE(ExtractTiffPreview(ReadFile(eps), previewPath));
    const Raster expected = ReadTiffRaster(previewPath, c.gray ? 1 : 3);
    ASSERT_EQ(expected.width, 4 * c.dpi);
    ASSERT_EQ(expected.height, 3 * c.dpi);

    // Only the first page: behind the main file of a single file come the plates.
    const fs::path rendered = scratch / "rendered.tif";
    const RunResult gs = e2e::Run(GHOSTSCRIPT_PATH, {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dEPSCrop",
                                                     "-dLastPage=1", c.gray ? "-sDEVICE=tiffgray" : "-sDEVICE=tiff32nc",
                                                     "-r" + std::to_string(c.dpi),
                                                     "-sOutputFile=" + rendered.string(), eps.string()});
    ASSERT_EQ(gs.exitCode, 0) << gs.err << gs.out;
    const Raster drawn = ReadTiffRaster(rendered, c.gray ? 1 : 4);
    ASSERT_GT(drawn.width, 0) << "Ghostscript drew no page";
    EXPECT_EQ(FirstDifference(c.gray ? drawn : PrintedRgb(drawn), expected, 3), "");

    // The plates as before: every reference where it says, every plate an EPS file.
    const RunResult inspect = e2e::Run(DCS_INSPECT_PATH, {eps.string()});
    EXPECT_EQ(inspect.exitCode, 0) << inspect.out << inspect.err;
    EXPECT_NE(inspect.out.find(": ok\n"), std::string::npos) << inspect.out;
    EXPECT_NE(inspect.out.find("6 plates"), std::string::npos) << inspect.out;
    const std::string composite = std::string("\ncomposite: ") + (c.gray ? "gray" : "CMYK") + " image " +
                                  std::to_string(4 * c.dpi) + " x " + std::to_string(3 * c.dpi) + " offset ";
    EXPECT_NE(inspect.out.find(composite), std::string::npos) << inspect.out;
}

INSTANTIATE_TEST_SUITE_P(DcsExport, Composite,
                         ::testing::Values(CompositeCase{"Gray72Single", "gray72", "single", true, 72},
                                           CompositeCase{"Gray72Multi", "gray72", "multi", true, 72},
                                           CompositeCase{"Cmyk72Single", "cmyk72", "single", false, 72},
                                           CompositeCase{"Cmyk72Multi", "cmyk72", "multi", false, 72},
                                           CompositeCase{"FullSingle", "full", "single", false, 20},
                                           CompositeCase{"FullMulti", "full", "multi", false, 20}),
                         [](const auto& info) { return std::string(info.param.what); });

// The inked part of a gray rendering: the smallest box holding every pixel darker than paper,
// [left, right) x [top, bottom) in device pixels; all 0 for a blank page.
struct InkedBox {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const InkedBox&) const = default;
};

void PrintTo(const InkedBox& b, std::ostream* os) {
    *os << "x " << b.left << " to " << b.right << ", y " << b.top << " to " << b.bottom;
}

InkedBox InkedBoxOf(const Raster& gray) {
    InkedBox box{gray.width, gray.height, 0, 0};
    for (int32_t y = 0; y < gray.height; ++y) {
        for (int32_t x = 0; x < gray.width; ++x) {
            if (gray.at(x, y) == 255)
                continue;
            box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
                   std::max(box.bottom, y + 1)};
        }
    }
    return box.right == 0 ? InkedBox{} : box;
}

InkedBox Union(const InkedBox& a, const InkedBox& b) {
    if (a == InkedBox{})
        return b;
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// A page whose size is no whole number of points: 157 x 113 samples at 96 dpi, 117.75 x 84.75
// points, inked to its edges on every plate. Rendered at 720 dpi on one fixed sheet of the main
// file's bounding box, with no cropping of its own, the composite the main file draws inks
// exactly the pixels its plates ink together, whatever its own resolution.
TEST_F(Composite, CoversWhatThePlatesCover) {
    const fs::path page = home / "page.tif";
    ASSERT_TRUE(WriteFlatTiff(page, 157, 113, 4, 96.0f));
    for (const char* composite : {"gray72", "cmyk72", "full"}) {
        SCOPED_TRACE(composite);
        const fs::path eps = out / "page.eps";
        const RunResult r =
            e2e::Run(DCS_EXPORT_PATH,
                     {"--quiet", page.string(), "--layout", "multi", "--composite", composite, "-o", eps.string()},
                     {{"XDG_CONFIG_HOME", (home / "config").string()}, {"TMPDIR", tmp.string()}});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ASSERT_NE(ReadFile(eps).find("%%BoundingBox: 0 0 118 85\r\n"), std::string::npos);
        auto inked = [&](const fs::path& file) {
            const fs::path rendered = scratch / (file.filename().string() + ".tif");
            const RunResult gs = e2e::Run(
                GHOSTSCRIPT_PATH, {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dFIXEDMEDIA", "-g1180x850", "-r720",
                                   "-sDEVICE=tiffgray", "-sOutputFile=" + rendered.string(), file.string()});
            EXPECT_EQ(gs.exitCode, 0) << gs.err << gs.out;
            const Raster gray = ReadTiffRaster(rendered, 1);
            EXPECT_EQ(gray.width, 1180) << file;
            EXPECT_EQ(gray.height, 850) << file;
            return InkedBoxOf(gray);
        };
        InkedBox plates;
        for (const auto& [name, file] : LocalPlates(ReadFile(eps)))
            plates = Union(plates, inked(out / file));
        // The page reaches the plates' corner at the sheet's lower left, 117.75 x 84.75 points up.
        EXPECT_EQ(plates, (InkedBox{0, 2, 1177, 850}));
        EXPECT_EQ(inked(eps), plates);
        fs::remove_all(out);
        fs::create_directories(out);
    }
}

// Without a composite, or with "none", the main file holds comments only: Ghostscript draws white.
TEST_F(Composite, NoneLeavesTheMainFileCommentsOnly) {
    for (const char* composite : {"", "none"}) {
        SCOPED_TRACE(composite);
        const fs::path eps = out / "page.eps";
        std::vector<std::string> extra{"--layout", "multi"};
        if (composite[0] != 0)
            extra.insert(extra.end(), {"--composite", composite});
        const RunResult r = Export(extra, eps);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string main = ReadFile(eps);
        EXPECT_EQ(main.find("%%BeginProlog"), std::string::npos);
        EXPECT_EQ(main.substr(main.size() - 15), "%%EndComments\r\n");
    }
}

// The summary's first line names the composite the main file carries, in the kind and size the
// EPS filter wrote, and none where there is none.
TEST_F(Composite, SummaryNamesTheComposite) {
    const struct {
        const char* composite;
        const char* layout;
        const char* line;  // from the plates on
    } cases[] = {
        {"none", "multi", "6 plates in files beside it, no preview\n"},
        {"gray72", "multi", "6 plates in files beside it, gray composite 288 x 216 at 8 bits, no preview\n"},
        {"cmyk72", "single", "6 plates inside it, CMYK composite 288 x 216 at 32 bits, no preview\n"},
        {"full", "single", "6 plates inside it, CMYK composite 80 x 60 at 32 bits, no preview\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.composite);
        const fs::path eps = out / "page.eps";
        const RunResult r = e2e::Run(DCS_EXPORT_PATH, {"--sample", "--dpi", "20", "--layout", c.layout, "--composite",
                                                       c.composite, "-o", eps.string()},
                                     {{"XDG_CONFIG_HOME", (home / "config").string()}, {"TMPDIR", tmp.string()}});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string first = r.out.substr(0, r.out.find('\n') + 1);
        EXPECT_EQ(first.substr(first.find(", DCS 2.0 ") + 10),
                  std::string(c.layout == std::string("multi") ? "main file, " : "single file, ") + c.line);
    }
}

// dcs-export options keeps the choice once the options are saved, and only then; a choice it does
// not know is refused with the choices it has.
TEST(CompositeOption, OptionsSaveTheChoiceAndOnlyWhenConfirmed) {
    Folder home;
    const std::map<std::string, std::string> env{{"TMPDIR", home.path().string()}};
    const fs::path ini = home / "host.ini";
    RunResult r = e2e::Run(DCS_EXPORT_PATH, {"options", "--quiet", "--ini", ini.string(), "--composite", "full"}, env,
                           "0\n\n1\n200\n4\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(ReadFile(ini).find("Composite=3\n"), std::string::npos) << ReadFile(ini);

    r = e2e::Run(DCS_EXPORT_PATH, {"options", "--quiet", "--ini", ini.string(), "--composite", "gray72"}, env, "q\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(ReadFile(ini).find("Composite=3\n"), std::string::npos) << "a cancelled dialog changed the choice";

    r = e2e::Run(DCS_EXPORT_PATH, {"--sample", "--composite", "cmyk", "-o", (home / "page.eps").string()}, env);
    EXPECT_EQ(r.exitCode, 2) << "a usage error";
    EXPECT_NE(r.err.find("--composite is none, gray72, cmyk72 or full, not 'cmyk'"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(home / "page.eps"));
}

}  // namespace
