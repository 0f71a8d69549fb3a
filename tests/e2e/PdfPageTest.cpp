// PDF and PostScript pages, made in the test from PostScript it writes (the PDFs by Ghostscript's
// pdfwrite): every plate of the DCS set rendered back by Ghostscript is Ghostscript's own
// separation of the page, spot inks keep the names and colours the file gives them, an
// overprinting object leaves the inks under it, a page is chosen with --pages, and files that
// cannot be separated are refused with one line, leaving nothing behind.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <regex>
#include <sstream>

#include "Run.h"
#include "TestTiff.h"

namespace {

using namespace e2e;

constexpr int kDpi = 100;
constexpr int kPageWidth = 144, kPageHeight = 108;  // points

// Process colours, a ramp of Magenta tints, two spot inks (one knocking out, one overprinting
// everything under it) and a Black patch.
const char kArtwork[] = R"(%!PS-Adobe-3.0
<< /PageSize [144 108] >> setpagedevice
0.2 0.4 0.6 0.1 setcmykcolor 0 0 144 108 rectfill
0 1 31 { dup 31 div 0 exch 0 0 setcmykcolor 4 mul 90 4 18 rectfill } for
[/Separation (PANTONE 185 C) /DeviceCMYK {dup 0 mul exch dup 0.9 mul exch dup 0.8 mul exch 0 mul}] setcolorspace
0.75 setcolor 10 10 60 40 rectfill
[/Separation (Gold \(metal\)) /DeviceCMYK {dup 0 mul exch dup 0.2 mul exch dup 0.9 mul exch 0.1 mul}] setcolorspace
true setoverprint 1 setcolor 50 30 60 50 rectfill false setoverprint
0 0 0 1 setcmykcolor 115 5 25 20 rectfill
showpage
)";

// The pixel of the point (x, y) of the page, y up, at kDpi.
std::pair<int32_t, int32_t> Pixel(double x, double y) {
    return {static_cast<int32_t>(x * kDpi / 72.0), static_cast<int32_t>((kPageHeight - y) * kDpi / 72.0)};
}

RunResult Ghostscript(const std::vector<std::string>& args) {
    std::vector<std::string> all{"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE"};
    all.insert(all.end(), args.begin(), args.end());
    return Run(GHOSTSCRIPT_PATH, all);
}

// `postscript` written to `path`, or made into a PDF there (with `more` options for pdfwrite).
void MakePage(const fs::path& path, const std::string& postscript, const std::vector<std::string>& more = {}) {
    if (path.extension() != ".pdf") {
        WriteFile(path, postscript);
        return;
    }
    const fs::path source = path.string() + ".source.ps";
    WriteFile(source, postscript);
    std::vector<std::string> args{"-sDEVICE=pdfwrite", "-sOutputFile=" + path.string()};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(source.string());
    const RunResult r = Ghostscript(args);
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    fs::remove(source);
}

// `name` as a DSC comment carries it: a PostScript string's text.
std::string DscText(const std::string& name) {
    std::string text;
    for (unsigned char c : name) {
        if (c == '(' || c == ')' || c == '\\')
            text += '\\';
        if (c < 0x20) {
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            text += octal;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

// The CMYK values of `name` in the main file's %%CMYKCustomColor comment (its first line or a
// %%+ line after it); empty when it has none.
std::vector<double> CustomColour(const std::string& mainFile, const std::string& name) {
    const std::string tail = " (" + DscText(name) + ")";
    std::istringstream lines(mainFile);
    bool inComment = false;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t values = std::string::npos;
        if (line.rfind("%%CMYKCustomColor: ", 0) == 0)
            values = sizeof "%%CMYKCustomColor: " - 1;
        else if (inComment && line.rfind("%%+ ", 0) == 0)
            values = 4;
        inComment = values != std::string::npos;
        double c, m, y, k;
        if (inComment && line.size() > tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0 &&
            std::sscanf(line.c_str() + values, "%lf %lf %lf %lf", &c, &m, &y, &k) == 4)
            return {c, m, y, k};
    }
    return {};
}

// A well-formed PDF whose page tree is empty.
std::string ZeroPagePdf() {
    return PdfOf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"});
}

class PdfPage : public ::testing::Test {
protected:
    PdfPage() {
        fs::create_directories(tmp);
        fs::create_directories(out);
    }
    ~PdfPage() override { EXPECT_EQ(Entries(tmp), std::vector<std::string>{}) << "temporary files left"; }

    RunResult Export(const fs::path& page, const std::vector<std::string>& flags,
                     const std::map<std::string, std::string>& env = {}) {
        std::vector<std::string> args{"--quiet", page.string(), "--dpi", std::to_string(kDpi), "--layout", "multi"};
        args.insert(args.end(), flags.begin(), flags.end());
        args.insert(args.end(), {"-o", (out / "page.eps").string()});
        std::map<std::string, std::string> all{{"XDG_CONFIG_HOME", (home / "config").string()},
                                               {"TMPDIR", tmp.string()}};
        all.insert(env.begin(), env.end());
        return e2e::Run(DCS_EXPORT_PATH, args, all);
    }

    // Each plate of the exported set as Ghostscript renders it, by its name as the main file
    // writes it.
    std::map<std::string, Gray> RenderedPlates(const std::vector<std::pair<std::string, std::string>>& plates) {
        std::map<std::string, Gray> rendered;
        for (const auto& [name, file] : plates) {
            std::string error;
            rendered[name] = RenderEps(out / file, kDpi, scratch.path(), error);
            EXPECT_EQ(error, "") << name;
        }
        return rendered;
    }

    Folder home;
    Folder scratch;
    fs::path tmp = home / "tmp";
    fs::path out = home / "out";
};

TEST_F(PdfPage, PlatesAreGhostscriptsOwnSeparations) {
    for (const char* kind : {"page.pdf", "page.ps"}) {
        SCOPED_TRACE(kind);
        const fs::path page = home / kind;
        MakePage(page, kArtwork);
        const RunResult r = Export(page, {});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string mainFile = ReadFile(out / "page.eps");
        const auto plates = LocalPlates(mainFile);
        const std::vector<std::string> names{"Cyan", "Magenta", "Yellow", "Black", "PANTONE 185 C", "Gold (metal)"};
        std::vector<std::string> written;
        for (const auto& plate : plates)
            written.push_back(plate.first);
        std::vector<std::string> expectedNames;
        for (const std::string& name : names)
            expectedNames.push_back(DscText(name));
        ASSERT_EQ(written, expectedNames);

        const fs::path separations = scratch / "separations";
        fs::create_directories(separations);
        const RunResult gs = Ghostscript({"-sDEVICE=tiffsep", "-r" + std::to_string(kDpi),
                                          "-sOutputFile=" + (separations / "sep.tif").string(), page.string()});
        ASSERT_EQ(gs.exitCode, 0) << gs.err;
        const std::map<std::string, Gray> rendered = RenderedPlates(plates);
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            const Gray expected = ReadTiffRaster(separations / ("sep(" + name + ").tif"), 1);
            ASSERT_GT(expected.width, 0);
            EXPECT_EQ(FirstDifference(rendered.at(DscText(name)), expected, 1), "");
        }
        // The overprinting gold leaves the background's Cyan under it; the knocking-out spot
        // leaves none. Both are 255 minus the ink, as Ghostscript draws a plate.
        const auto [gx, gy] = Pixel(90, 60);
        const auto [px, py] = Pixel(20, 20);
        EXPECT_EQ(rendered.at("Cyan").at(gx, gy), 204);
        EXPECT_EQ(rendered.at(DscText("Gold (metal)")).at(gx, gy), 0);
        EXPECT_EQ(rendered.at("Cyan").at(px, py), 255);
        EXPECT_EQ(rendered.at("PANTONE 185 C").at(px, py), 64);

        const std::map<std::string, std::vector<double>> colours{{"PANTONE 185 C", {0, 0.9, 0.8, 0}},
                                                                 {"Gold (metal)", {0, 0.2, 0.9, 0.1}}};
        for (const auto& [name, cmyk] : colours) {
            const std::vector<double> written = CustomColour(mainFile, name);
            ASSERT_EQ(written.size(), 4u) << name;
            for (size_t i = 0; i < 4; ++i)
                EXPECT_NEAR(written[i], cmyk[i], 1.0 / 255) << name << " component " << i;
        }
        fs::remove_all(out);
        fs::create_directories(out);
    }
}

// A CMYK composite at the page's resolution is the printed page: process inks as their plates
// have them, a spot ink by its CMYK colour at its plate's coverage.
TEST_F(PdfPage, CmykCompositeIsThePrintedPage) {
    const fs::path page = home / "page.ps";
    MakePage(page, kArtwork);
    const RunResult r = Export(page, {"--composite", "full"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string mainFile = ReadFile(out / "page.eps");
    const std::map<std::string, Gray> plates = RenderedPlates(LocalPlates(mainFile));
    const fs::path rendered = scratch / "composite.tif";
    const RunResult gs = Ghostscript({"-dEPSCrop", "-sDEVICE=tiff32nc", "-r" + std::to_string(kDpi),
                                      "-sOutputFile=" + rendered.string(), (out / "page.eps").string()});
    ASSERT_EQ(gs.exitCode, 0) << gs.err;
    const Raster composite = ReadTiffRaster(rendered, 4);
    ASSERT_EQ(composite.width, plates.at("Cyan").width);
    ASSERT_EQ(composite.height, plates.at("Cyan").height);
    auto component = [&](std::pair<int32_t, int32_t> at, size_t c) {
        return composite.pixels[(static_cast<size_t>(at.second) * composite.width + at.first) * 4 + c];
    };
    const char* process[] = {"Cyan", "Magenta", "Yellow", "Black"};
    // The background, the Black patch and a Magenta tint of the ramp.
    for (const auto& at : {Pixel(130, 60), Pixel(127, 15), Pixel(61, 100)}) {
        for (size_t c = 0; c < 4; ++c)
            EXPECT_EQ(component(at, c), 255 - plates.at(process[c]).at(at.first, at.second))
                << process[c] << " at " << at.first << ", " << at.second;
    }
    const auto spot = Pixel(20, 20);
    const double coverage = (255 - plates.at("PANTONE 185 C").at(spot.first, spot.second)) / 255.0;
    const std::vector<double> colour = CustomColour(mainFile, "PANTONE 185 C");
    ASSERT_EQ(colour.size(), 4u);
    for (size_t c = 0; c < 4; ++c)
        EXPECT_NEAR(component(spot, c), coverage * colour[c] * 255, 1.0) << process[c] << " of the spot ink";
}

// A spot ink of a PostScript page moved onto the process plates: each process plate is
// Ghostscript's separation of its ink with the spot's coverage laid over it at the spot's share
// of that ink, the spot's plate is gone, and the composite is the page's as it was.
TEST_F(PdfPage, ASpotInkMovedToProcessPrintsThroughItsColour) {
    const fs::path page = home / "page.ps";
    MakePage(page, kArtwork);
    const fs::path separations = scratch / "separations";
    fs::create_directories(separations);
    const RunResult gs = Ghostscript({"-sDEVICE=tiffsep", "-r" + std::to_string(kDpi),
                                      "-sOutputFile=" + (separations / "sep.tif").string(), page.string()});
    ASSERT_EQ(gs.exitCode, 0) << gs.err;
    auto separation = [&](const std::string& name) { return ReadTiffRaster(separations / ("sep(" + name + ").tif"), 1); };
    std::vector<Raster> composites;
    for (bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "moved" : "as it is");
        std::vector<std::string> flags{"--composite", "full"};
        if (moved)
            flags.insert(flags.end(), {"--spot-to-process", "PANTONE 185 C"});
        const RunResult r = Export(page, flags);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string mainFile = ReadFile(out / "page.eps");
        const std::vector<double> colour = CustomColour(mainFile, "PANTONE 185 C");
        const Gray spot = separation("PANTONE 185 C");
        const std::map<std::string, Gray> plates = RenderedPlates(LocalPlates(mainFile));
        EXPECT_EQ(plates.size(), moved ? 5u : 6u);
        EXPECT_EQ(plates.count("PANTONE 185 C"), moved ? 0u : 1u);
        EXPECT_EQ(colour.empty(), moved);
        const char* process[] = {"Cyan", "Magenta", "Yellow", "Black"};
        const double shares[] = {0, 0.9, 0.8, 0};  // the spot's colour in the artwork
        for (size_t c = 0; c < 4; ++c) {
            SCOPED_TRACE(process[c]);
            Gray expected = separation(process[c]);
            ASSERT_EQ(expected.pixels.size(), spot.pixels.size());
            for (size_t i = 0; moved && i < expected.pixels.size(); ++i) {
                // The share is the colour as the main file wrote it without the move, in 255 steps.
                const double share = std::lround(shares[c] * 255) / 255.0;
                const double clear = expected.pixels[i] / 255.0 * (1 - (255 - spot.pixels[i]) / 255.0 * share);
                expected.pixels[i] = static_cast<uint8_t>(std::lround(clear * 255));
            }
            EXPECT_EQ(FirstDifference(plates.at(process[c]), expected, 1), "");
        }
        const fs::path rendered = scratch / "composite.tif";
        const RunResult drawn = Ghostscript({"-dEPSCrop", "-sDEVICE=tiff32nc", "-r" + std::to_string(kDpi),
                                             "-sOutputFile=" + rendered.string(), (out / "page.eps").string()});
        ASSERT_EQ(drawn.exitCode, 0) << drawn.err;
        composites.push_back(ReadTiffRaster(rendered, 4));
        fs::remove_all(out);
        fs::create_directories(out);
    }
    ASSERT_GT(composites[0].width, 0);
    EXPECT_EQ(FirstDifference(composites[1], composites[0], 0), "");
}

TEST_F(PdfPage, SpotInksKeepTheNamesTheFileGivesThem) {
    // Each name paints its own square; its plate has ink there and nowhere else.
    const std::vector<std::string> names{"Gr\xC3\xBCn \xE2\x80\x94 spot", "50% tint: (warm)", std::string(200, 'L'),
                                         "Tab\there"};
    std::string postscript = "%!PS\n<< /PageSize [144 108] >> setpagedevice\n";
    for (size_t i = 0; i < names.size(); ++i) {
        std::string escaped;
        for (char c : names[i])
            escaped += c == '(' || c == ')' || c == '\\' ? std::string("\\") + c : std::string(1, c);
        postscript += "[/Separation (" + escaped + ") /DeviceCMYK {dup 0.1 mul exch dup 0.2 mul exch dup 0.3 mul "
                      "exch 0.4 mul}] setcolorspace 1 setcolor " + std::to_string(10 + 30 * i) + " 40 20 20 rectfill\n";
    }
    postscript += "showpage\n";
    for (const char* kind : {"names.pdf", "names.ps"}) {
        SCOPED_TRACE(kind);
        MakePage(home / kind, postscript);
        const RunResult r = Export(home / kind, {});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string mainFile = ReadFile(out / "page.eps");
        const auto plates = LocalPlates(mainFile);
        ASSERT_EQ(plates.size(), 4 + names.size());
        const std::map<std::string, Gray> rendered = RenderedPlates(plates);
        for (size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(plates[4 + i].first, DscText(names[i]));
            const std::vector<double> written = CustomColour(mainFile, names[i]);
            ASSERT_EQ(written.size(), 4u);
            for (size_t c = 0; c < 4; ++c)
                EXPECT_NEAR(written[c], 0.1 * (c + 1), 1.0 / 255);
            const Gray& plate = rendered.at(plates[4 + i].first);
            ASSERT_GT(plate.width, 0);
            for (size_t j = 0; j < names.size(); ++j) {
                const auto [x, y] = Pixel(20 + 30 * j, 50);
                EXPECT_EQ(plate.at(x, y), i == j ? 0 : 255) << "square " << j;
            }
        }
        fs::remove_all(out);
        fs::create_directories(out);
    }
}

TEST_F(PdfPage, EachChosenPageIsASetOfItsOwn) {
    // Page 1 is Cyan all over, page 2 Magenta, page 3 Yellow.
    std::string postscript = "%!PS\n<< /PageSize [144 108] >> setpagedevice\n";
    for (const char* colour : {"1 0 0 0", "0 1 0 0", "0 0 1 0"})
        postscript += std::string(colour) + " setcmykcolor 0 0 144 108 rectfill showpage\n";
    const char* const inks[] = {"", "Cyan", "Magenta", "Yellow"};  // by page number
    struct Case {
        std::vector<std::string> flags;
        std::vector<std::pair<std::string, int>> outputs;  // file in the output folder, its page
    };
    const std::vector<Case> cases{
        {{}, {{"page-1.eps", 1}, {"page-2.eps", 2}, {"page-3.eps", 3}}},
        {{"--pages", "3,1"}, {{"page-3.eps", 3}, {"page-1.eps", 1}}},
        {{"--pages", "2-3"}, {{"page-2.eps", 2}, {"page-3.eps", 3}}},
        {{"--pages", "2"}, {{"page.eps", 2}}},
    };
    for (const char* kind : {"pages.pdf", "pages.ps"}) {
        MakePage(home / kind, postscript);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind) + " " + (c.flags.empty() ? "all pages" : c.flags[1]));
            const RunResult r = Export(home / kind, c.flags);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            size_t files = 0;
            for (const auto& [output, number] : c.outputs) {
                const auto plates = LocalPlates(ReadFile(out / output));
                files += 1 + plates.size();
                const std::map<std::string, Gray> rendered = RenderedPlates(plates);
                ASSERT_EQ(rendered.size(), 4u) << output;
                for (const auto& [name, plate] : rendered) {
                    ASSERT_GT(plate.width, 0) << name;
                    EXPECT_EQ(plate.at(plate.width / 2, plate.height / 2), name == inks[number] ? 0 : 255)
                        << output << " " << name;
                }
            }
            EXPECT_EQ(Entries(out).size(), files) << "only the chosen pages' sets";
            fs::remove_all(out);
            fs::create_directories(out);
        }
    }
}

TEST_F(PdfPage, APageOfAFewPointsIsExported) {
    // A pixel across when it is first checked, at a coarse resolution.
    WriteFile(home / "tiny.ps", "%!PS\n<< /PageSize [4 4] >> setpagedevice 0 0 0 1 setcmykcolor 0 0 4 4 rectfill "
                                "showpage\n");
    const RunResult r = Export(home / "tiny.ps", {});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto plates = LocalPlates(ReadFile(out / "page.eps"));
    const std::map<std::string, Gray> rendered = RenderedPlates(plates);
    ASSERT_EQ(rendered.size(), 4u);
    ASSERT_GT(rendered.at("Black").width, 0);
    EXPECT_EQ(rendered.at("Black").at(0, 0), 0);
    EXPECT_EQ(rendered.at("Cyan").at(0, 0), 255);
}

// The page is the box a viewer shows: a PDF page's crop box unless --page-box chooses another,
// with PDF's fallbacks for a box the page lacks, and an EPS page its bounding box. Each box has a
// Black mark at its lower left corner, which the page's lower left pixel shows.
TEST_F(PdfPage, ThePageIsTheChosenBox) {
    struct Box {
        const char* name;
        int x0, y0, x1, y1;  // points
    };
    // 6 x 4, 5 x 3, 4 x 2, 3 x 2 and 2 x 1 inches.
    const Box media{"MediaBox", 0, 0, 432, 288}, crop{"CropBox", 36, 36, 396, 252}, bleed{"BleedBox", 72, 72, 360, 216},
        trim{"TrimBox", 108, 72, 324, 216}, art{"ArtBox", 144, 108, 288, 180};
    auto pdf = [](const std::vector<Box>& boxes) {
        std::string page = "<< /Type /Page /Parent 2 0 R /Contents 4 0 R";
        std::string content = "0 0 0 1 k";
        for (const Box& b : boxes) {
            page += " /" + std::string(b.name) + " [" + std::to_string(b.x0) + " " + std::to_string(b.y0) + " " +
                    std::to_string(b.x1) + " " + std::to_string(b.y1) + "]";
            content += " " + std::to_string(b.x0) + " " + std::to_string(b.y0) + " 4 4 re f";
        }
        return PdfOf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", page + " >>",
                      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"});
    };
    const struct {
        const char* what;
        std::vector<Box> boxes;
        const char* choice;  // nullptr: no --page-box
        Box page;
    } cases[] = {
        {"crop box by default", {media, crop, bleed, trim, art}, nullptr, crop},
        {"media box", {media, crop, bleed, trim, art}, "media", media},
        {"crop box", {media, crop, bleed, trim, art}, "crop", crop},
        {"bleed box", {media, crop, bleed, trim, art}, "bleed", bleed},
        {"trim box", {media, crop, bleed, trim, art}, "trim", trim},
        {"art box", {media, crop, bleed, trim, art}, "art", art},
        {"no trim box: the crop box", {media, crop}, "trim", crop},
        {"no crop box: the media box", {media}, nullptr, media},
        {"no art or crop box: the media box", {media, trim}, "art", media},
        {"a trim box without a crop box", {media, trim}, "trim", trim},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(home / "boxes.pdf", pdf(c.boxes));
        std::vector<std::string> flags;
        if (c.choice != nullptr)
            flags = {"--page-box", c.choice};
        const RunResult r = Export(home / "boxes.pdf", flags);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::map<std::string, Gray> rendered = RenderedPlates(LocalPlates(ReadFile(out / "page.eps")));
        const Gray& black = rendered.at("Black");
        EXPECT_EQ(black.width, (c.page.x1 - c.page.x0) * kDpi / 72);
        EXPECT_EQ(black.height, (c.page.y1 - c.page.y0) * kDpi / 72);
        ASSERT_GT(black.width, 0);
        // What lies outside the crop box is clipped, as PDF has it: the media box's mark too.
        const bool clipped = c.page.name == media.name &&
                             std::any_of(c.boxes.begin(), c.boxes.end(), [&](const Box& b) { return b.name == crop.name; });
        EXPECT_EQ(black.at(0, black.height - 1), clipped ? 255 : 0) << "the box's own mark at the lower left";
        EXPECT_EQ(black.at(black.width - 1, 0), 255);
        fs::remove_all(out);
        fs::create_directories(out);
    }
}

TEST_F(PdfPage, AnEpsPageIsItsBoundingBox) {
    // A Black mark at the box's lower left corner, Cyan over the rest of the box.
    const std::string art = "0 0 0 1 setcmykcolor 251 331 10 10 rectfill 1 0 0 0 setcmykcolor 261 341 110 171 "
                            "rectfill showpage\n";
    const struct {
        const char* what;
        std::string comments;
        int width, height;  // pixels at kDpi
    } cases[] = {
        // 120 x 181 points.
        {"bounding box", "%%BoundingBox: 251 331 371 512\n", 167, 251},
        // 119.25 x 180.25 points.
        {"high-resolution bounding box",
         "%%BoundingBox: 251 331 371 512\n%%HiResBoundingBox: 251 331 370.25 511.25\n", 166, 250},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(home / "art.eps", "%!PS-Adobe-3.0 EPSF-3.0\n" + c.comments + "%%EndComments\n" + art);
        const RunResult r = Export(home / "art.eps", {});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::map<std::string, Gray> rendered = RenderedPlates(LocalPlates(ReadFile(out / "page.eps")));
        const Gray& black = rendered.at("Black");
        EXPECT_EQ(black.width, c.width);
        EXPECT_EQ(black.height, c.height);
        ASSERT_GT(black.width, 0);
        EXPECT_EQ(black.at(0, black.height - 1), 0) << "the mark at the box's lower left";
        EXPECT_EQ(rendered.at("Cyan").at(black.width / 2, black.height / 2), 0);
        fs::remove_all(out);
        fs::create_directories(out);
    }
}

// A PostScript file is a program that draws all its pages: each page's set has that page's inks
// alone, overprinting spot objects of later pages included, and the inks under them stay.
TEST_F(PdfPage, EachPostScriptPageHasItsOwnInks) {
    const std::string artwork = kArtwork;
    const std::string second =
        "0.5 0 0 0 setcmykcolor 0 0 144 108 rectfill\n"
        "[/Separation (Silver) /DeviceCMYK {dup 0.3 mul exch dup 0.2 mul exch dup 0.2 mul exch 0 mul}] setcolorspace\n"
        "true setoverprint 1 setcolor 20 20 40 40 rectfill false setoverprint\nshowpage\n";
    MakePage(home / "pages.ps", artwork + second);
    const RunResult r = Export(home / "pages.ps", {});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const struct {
        const char* output;
        std::vector<std::string> inks;
    } sets[] = {
        {"page-1.eps", {"Cyan", "Magenta", "Yellow", "Black", "PANTONE 185 C", DscText("Gold (metal)")}},
        {"page-2.eps", {"Cyan", "Magenta", "Yellow", "Black", "Silver"}},
    };
    std::map<std::string, std::map<std::string, Gray>> rendered;
    for (const auto& set : sets) {
        SCOPED_TRACE(set.output);
        const auto plates = LocalPlates(ReadFile(out / set.output));
        std::vector<std::string> names;
        for (const auto& plate : plates)
            names.push_back(plate.first);
        EXPECT_EQ(names, set.inks);
        rendered[set.output] = RenderedPlates(plates);
    }
    const auto [sx, sy] = Pixel(40, 40);
    const std::map<std::string, Gray>& page2 = rendered["page-2.eps"];
    ASSERT_EQ(page2.count("Silver"), 1u);
    EXPECT_EQ(page2.at("Silver").at(sx, sy), 0);
    EXPECT_NEAR(page2.at("Cyan").at(sx, sy), 127, 1) << "the Cyan under the overprinting Silver";
    const auto [gx, gy] = Pixel(90, 60);
    ASSERT_EQ(rendered["page-1.eps"].count(DscText("Gold (metal)")), 1u);
    EXPECT_EQ(rendered["page-1.eps"].at(DscText("Gold (metal)")).at(gx, gy), 0);
    EXPECT_EQ(rendered["page-1.eps"].at("Cyan").at(gx, gy), 204);
}

// Pages separated several at once are written in page order, each as one job alone writes it:
// the first page takes Ghostscript longest, so later ones are separated before it.
TEST_F(PdfPage, EveryNumberOfJobsWritesTheSameBytes) {
    std::string postscript = "%!PS\n<< /PageSize [144 108] >> setpagedevice\n"
                             "0 1 40000 { dup 1000 mod 0.001 mul 0 0 0 setcmykcolor 7 mod 20 mul 5 20 20 rectfill } for "
                             "showpage\n";
    std::string body = kArtwork;
    body = body.substr(body.find("0.2 0.4 0.6 0.1"));
    postscript += body + "showpage\n" + body;
    postscript += "[/Separation (Silver) /DeviceCMYK {dup 0.3 mul exch dup 0.2 mul exch dup 0.2 mul exch 0 mul}] "
                  "setcolorspace 1 setcolor 20 20 40 40 rectfill showpage\n";
    MakePage(home / "pages.pdf", postscript);
    // Each run's files, their creation dates (the main file's and each plate's) left out.
    auto exported = [&](const std::vector<std::string>& flags) {
        const RunResult r = Export(home / "pages.pdf", flags);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::map<std::string, std::string> files;
        for (const std::string& name : Entries(out)) {
            std::string bytes = ReadFile(out / name);
            for (size_t date = bytes.find("%%CreationDate: "); date != std::string::npos;
                 date = bytes.find("%%CreationDate: ", date))
                bytes.erase(date, bytes.find('\n', date) - date);
            files[name] = bytes;
        }
        fs::remove_all(out);
        fs::create_directories(out);
        return files;
    };
    for (const char* layout : {"multi", "single"}) {
        SCOPED_TRACE(layout);
        const auto one = exported({"--layout", layout, "--jobs", "1"});
        // Five pages: the long one, the artwork, a blank page, the artwork, Silver alone.
        ASSERT_EQ(one.size(), std::string(layout) == "multi" ? 5u + 7 + 5 + 7 + 6 : 5u) << "a set for each page";
        EXPECT_EQ(exported({"--layout", layout, "--jobs", "4"}), one);
        EXPECT_EQ(exported({"--layout", layout}), one) << "as many jobs as the machine takes";
    }
}

// A page that fails while later ones are being separated ends the run there: the pages before it
// stay written, nothing of the later ones is left anywhere, and one line says why.
TEST_F(PdfPage, APageThatFailsAmongJobsStopsTheRest) {
    std::string postscript = "%!PS\n<< /PageSize [144 108] >> setpagedevice\n";
    for (int page = 1; page <= 6; ++page)
        postscript += "0 0 1 0 setcmykcolor 0 0 144 108 rectfill showpage\n";
    MakePage(home / "pages.pdf", postscript);
    fs::create_directories(out / "page-3.eps");  // where page 3 is to be written
    const RunResult r = Export(home / "pages.pdf", {"--jobs", "4"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err.rfind("dcs-export: page 3: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    const std::vector<std::string> written{"page-1.1", "page-1.2", "page-1.3", "page-1.4", "page-1.eps",
                                           "page-2.1", "page-2.2", "page-2.3", "page-2.4", "page-2.eps", "page-3.eps"};
    EXPECT_EQ(Entries(out), written);
}

TEST_F(PdfPage, JobCountsThatAreNoneAreUsageErrors) {
    MakePage(home / "page.pdf", kArtwork);
    for (const char* jobs : {"0", "-1", "257", "two", "", "1.5", "4 "}) {
        SCOPED_TRACE(jobs);
        const RunResult r = Export(home / "page.pdf", {"--jobs", jobs});
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_EQ(r.err, "dcs-export: --jobs takes a whole number from 1 to 256, not '" + std::string(jobs) +
                             "'\ntry 'dcs-export --help' for more information\n");
        EXPECT_EQ(Entries(out), std::vector<std::string>{});
    }
}

TEST_F(PdfPage, PageBoxesThatAreNoneAreUsageErrors) {
    MakePage(home / "page.pdf", kArtwork);
    for (const char* box : {"", "cropbox", "bleed,trim", "none", "crop "}) {
        SCOPED_TRACE(box);
        const RunResult r = Export(home / "page.pdf", {"--page-box", box});
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_EQ(r.err.rfind("dcs-export: --page-box is media, crop, bleed, trim or art, not '" + std::string(box) +
                                  "'\n",
                              0),
                  0u)
            << r.err;
        EXPECT_EQ(Entries(out), std::vector<std::string>{});
    }
}

TEST_F(PdfPage, PageListsThatAreNoneAreUsageErrors) {
    MakePage(home / "page.ps", kArtwork);
    for (const char* list : {"0", "3-1", "1,,2", "2-", "-2", "one", "", "1 2", "1-2-3"}) {
        SCOPED_TRACE(list);
        const RunResult r = Export(home / "page.ps", {"--pages", list});
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_EQ(r.err.rfind("dcs-export: --pages takes page numbers and ranges from 1, such as 1-3,5, not '" +
                                  std::string(list) + "'\n",
                              0),
                  0u)
            << r.err;
        EXPECT_EQ(Entries(out), std::vector<std::string>{});
    }
}

struct BadPage {
    const char* what;
    const char* file;
    std::function<void(const fs::path&)> make;
    std::vector<std::string> flags;
    std::map<std::string, std::string> env;
    const char* message;  // part of the one line on stderr
};

void PrintTo(const BadPage& c, std::ostream* os) { *os << c.what; }

class PdfRefused : public PdfPage, public ::testing::WithParamInterface<BadPage> {};

TEST_P(PdfRefused, ExitsOneWithOneLineAndLeavesNothing) {
    const BadPage& c = GetParam();
    const fs::path page = home / c.file;
    c.make(page);
    const RunResult r = Export(page, c.flags, c.env);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err.rfind("dcs-export: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(Entries(out), std::vector<std::string>{}) << "left in the output's folder";
    EXPECT_FALSE(fs::exists(home / "escaped")) << "Ghostscript wrote outside its folder";
}

std::function<void(const fs::path&)> Artwork(const std::vector<std::string>& more = {}) {
    return [more](const fs::path& path) { MakePage(path, kArtwork, more); };
}

std::function<void(const fs::path&)> Bytes(const std::string& bytes) {
    return [bytes](const fs::path& path) { WriteFile(path, bytes); };
}

// A PostScript page with `count` spot inks, each painting a sliver.
std::string ManySpots(int count) {
    std::string postscript = "%!PS\n<< /PageSize [400 20] >> setpagedevice\n";
    for (int i = 0; i < count; ++i)
        postscript += "[/Separation (S" + std::to_string(i) + ") /DeviceCMYK {dup 0 mul exch dup 0.5 mul exch dup 0.9 "
                      "mul exch 0 mul}] setcolorspace 1 setcolor " + std::to_string(i * 5) + " 0 5 5 rectfill\n";
    return postscript + "showpage\n";
}

// A PostScript page of `width` x `height` points with a Black mark.
std::string Sheet(int width, int height) {
    return "%!PS\n<< /PageSize [" + std::to_string(width) + " " + std::to_string(height) +
           "] >> setpagedevice 0 0 0 1 setcmykcolor 0 0 9 9 rectfill showpage\n";
}

// A PostScript page that paints the spot inks `coarse` when drawn under 50 dpi, else `fine`.
std::string InksByResolution(const std::vector<std::string>& coarse, const std::vector<std::string>& fine) {
    auto paint = [](const std::vector<std::string>& names) {
        std::string procedure = "{";
        for (const std::string& name : names)
            procedure += " [/Separation (" + name + ") /DeviceCMYK {pop 0 0 0 1}] setcolorspace 1 setcolor 0 0 9 9 "
                         "rectfill";
        return procedure + " }";
    };
    return "%!PS\ncurrentpagedevice /HWResolution get 0 get 50 lt " + paint(coarse) + " " + paint(fine) +
           " ifelse showpage\n";
}

// PostScript that tries to write a file beside the page: the sandbox refuses it.
std::function<void(const fs::path&)> WritesBesideItself() {
    return [](const fs::path& path) {
        WriteFile(path, "%!PS\n(" + (path.parent_path() / "escaped").string() + ") (w) file closefile showpage\n");
    };
}

INSTANTIATE_TEST_SUITE_P(
    DcsExport, PdfRefused,
    ::testing::Values(
        BadPage{"NotAPdf", "letter.pdf", Bytes("Dear printer,\nplease print this.\n"), {}, {},
                "Ghostscript cannot read it as PDF or PostScript: Error: /undefined in Dear"},
        BadPage{"Truncated", "cut.pdf",
                [](const fs::path& path) {
                    MakePage(path, kArtwork);
                    fs::resize_file(path, 600);
                },
                {}, {}, "the PDF is damaged (Ghostscript: "},
        BadPage{"EncryptedWithoutPassword", "locked.pdf",
                Artwork({"-sOwnerPassword=owner", "-sUserPassword=user", "-dEncryptionR=3", "-dKeyLength=128"}), {}, {},
                "the PDF is encrypted and needs a password to be opened"},
        BadPage{"ZeroPages", "empty.pdf", Bytes(ZeroPagePdf()), {}, {}, "the file has no pages"},
        BadPage{"PageBeyondTheEnd", "page.pdf", Artwork(), {"--pages", "2"}, {}, "the file has 1 page, so no page 2"},
        // Counted from the page tree, blank pages too.
        BadPage{"PageBeyondTheEndOfBlankPages", "blank.pdf",
                [](const fs::path& path) {
                    MakePage(path, "%!PS\n<< /PageSize [144 108] >> setpagedevice showpage 0 0 0 1 setcmykcolor 0 0 9 "
                                   "9 rectfill showpage showpage\n");
                },
                {"--pages", "2,5"}, {}, "the file has 3 pages, so no page 5"},
        BadPage{"PostScriptPageBeyondTheEnd", "page.ps", Artwork(), {"--pages", "1,2"}, {},
                "the file has 1 page, so no page 2"},
        BadPage{"MoreSpotsThanTheDeviceSeparates", "spots.ps", Bytes(ManySpots(61)), {}, {},
                "the page has more spot inks than Ghostscript separates (at most 60 on a page)"},
        // Every page is checked before the first set is written.
        BadPage{"ALaterPageWithMoreSpotsThanTheDeviceSeparates", "spots.pdf",
                [](const fs::path& path) {
                    MakePage(path, "%!PS\n0 0 0 1 setcmykcolor 0 0 9 9 rectfill showpage\n" + ManySpots(61).substr(5));
                },
                {}, {}, "page 2: cannot read the page"},
        // A PostScript file runs every page: the page that fails is named all the same.
        BadPage{"ALaterPostScriptPageWithMoreSpotsThanTheDeviceSeparates", "spots.ps",
                Bytes("%!PS\n0 0 0 1 setcmykcolor 0 0 9 9 rectfill showpage\n" + ManySpots(61).substr(5)), {}, {},
                "page 2: cannot read the page"},
        // A page too large at the resolution asked for is refused from its survey, long before
        // Ghostscript would have separated it at full resolution (the time limit says when).
        BadPage{"PlateOverTheFileBound", "a4.ps", Bytes(Sheet(595, 842)), {"--dpi", "4800", "--time-limit", "5"}, {},
                "a plate of 39667 x 56133 pixels can take up to "},
        BadPage{"SingleFileOverTheFileBound", "a4.ps", Bytes(Sheet(595, 842)),
                {"--dpi", "2400", "--layout", "single", "--time-limit", "5"}, {},
                "the single file with its 4 plates can take up to "},
        BadPage{"PlateSideOverTheLimit", "poster.ps", Bytes(Sheet(2400, 1200)), {"--dpi", "4800", "--time-limit", "5"},
                {}, "page 1 at 4800 dpi is 160000 x 80000 pixels, more than the 100000 a plate has on a side (at "
                    "most 3000 dpi fits it)"},
        // The page is checked coarsely first, then separated into the inks found then.
        BadPage{"OtherInksAtFullResolution", "inks.ps", Bytes(InksByResolution({"Coarse"}, {"Fine"})), {}, {},
                "Ghostscript separated page 1 into other spot inks at 100 dpi than it found at first"},
        BadPage{"MoreInksAtFullResolution", "inks.ps", Bytes(InksByResolution({"Coarse"}, {"Coarse", "Fine"})), {},
                {}, "Ghostscript found more spot inks on page 1 than the 1 it found at first"},
        BadPage{"SpotNameNoFileCanHave", "slash.ps",
                Bytes("%!PS\n[/Separation (Cut/Crease) /DeviceCMYK {pop 0 0 0 1}] setcolorspace 1 setcolor "
                      "0 0 9 9 rectfill showpage\n"),
                {}, {}, "no readable separation of the ink 'Cut/Crease' (it cannot write one for a name with '/'"},
        BadPage{"NeverEnds", "loop.ps", Bytes("%!PS\n{} loop\n"), {"--time-limit", "1"}, {},
                "Ghostscript took longer than 1 s to count the file's pages and was stopped"},
        // Counted at once, but never done drawing on the separation device.
        BadPage{"NeverEndsOnTheSeparations", "slow.ps",
                Bytes("%!PS\ncurrentpagedevice /Name get (bbox) ne { {} loop } if showpage\n"), {"--time-limit", "1"},
                {}, "Ghostscript took longer than 1 s on the page and was stopped"},
        BadPage{"WritesAFile", "escape.ps", WritesBesideItself(), {}, {}, "invalidfileaccess"},
        // Options from the environment never reach Ghostscript: the sandbox stays on.
        BadPage{"WritesAFileWithTheSandboxOffInTheEnvironment", "escape.ps", WritesBesideItself(), {},
                {{"GS_OPTIONS", "-dNOSAFER"}}, "invalidfileaccess"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
