// Colour for people's eyes: previews, the gray composite and dcs-inspect's proof show the page's
// inks through ICC profiles as LittleCMS itself converts them (relative colorimetric, black-point
// compensation), by default through the profile Ghostscript separates with; --cmyk-profile, a
// TIFF's embedded profile and a PDF/X output intent choose another; PDF pages are separated with
// the same profile, as Ghostscript's tiffsep separates them with it. The plates never change
// colour: a PDF's CMYK reaches them as it is.
#include <gtest/gtest.h>

#include <lcms2.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <memory>

#include "Run.h"
#include "TestTiff.h"
#include "refhost/colour/ColourProfiles.h"

namespace {

using namespace e2e;

using Cmyk = std::array<uint8_t, 4>;
using Samples = std::vector<uint8_t>;

constexpr int kSide = 8;  // pixels of a patch, at 72 dpi
// The patch TIFF's spot channel prints as this --spot colour: 0 91 76 0 percent.
const char kSpotOption[] = "Warm,0,91,76,0";
constexpr Cmyk kSpotCmyk = {0, 232, 194, 0};

// One flat patch of the test page: C M Y K and spot coverage, and the CMYK it prints as (the spot
// mixed in as the composite mixes it: 1 - (1 - process)(1 - coverage x share)).
struct Patch {
    std::array<uint8_t, 5> samples;
    Cmyk printed;
};

Cmyk Mixed(const Cmyk& process, uint8_t spot) {
    Cmyk out;
    for (size_t c = 0; c < 4; ++c) {
        const double clear = (1 - process[c] / 255.0) * (1 - spot / 255.0 * kSpotCmyk[c] / 255.0);
        out[c] = static_cast<uint8_t>((1 - clear) * 255 + 0.5);
    }
    return out;
}

// Among them the four the plain formulas showed furthest from a press: (184,92,230), (0,0,0),
// (55,245,135) and (191,95,0) where the default profile shows about (185,116,163), (35,31,32),
// (10,176,159) and (196,117,47).
const std::vector<Patch> kPatches = {
    {{255, 0, 0, 0, 0}, {255, 0, 0, 0}},
    {{0, 0, 0, 255, 0}, {0, 0, 0, 255}},
    {{71, 163, 25, 0, 0}, {71, 163, 25, 0}},
    {{200, 10, 120, 0, 0}, {200, 10, 120, 0}},
    {{64, 160, 255, 0, 0}, {64, 160, 255, 0}},
    {{64, 128, 192, 32, 0}, {64, 128, 192, 32}},
    {{0, 0, 0, 0, 255}, kSpotCmyk},
    {{128, 0, 0, 0, 128}, Mixed({128, 0, 0, 0}, 128)},
    {{0, 0, 0, 0, 0}, {0, 0, 0, 0}},
};

fs::path GhostscriptProfile(const std::string& name) {
    std::string folder, why;
    EXPECT_EQ(refhost::GhostscriptProfileFolder(folder, why), refhost::ProfileSearch::Found) << why;
    return fs::path(folder) / name;
}

Samples Bytes(const fs::path& path) {
    const std::string text = ReadFile(path);
    return Samples(text.begin(), text.end());
}

// What LittleCMS makes of `cmyk` through the CMYK profile `source`: sRGB, or gray through
// Ghostscript's default_gray.icc.
Samples Converted(const Samples& source, const Cmyk& cmyk, bool gray) {
    const Samples grayProfile = Bytes(GhostscriptProfile("default_gray.icc"));
    cmsHPROFILE in = cmsOpenProfileFromMem(source.data(), static_cast<cmsUInt32Number>(source.size()));
    cmsHPROFILE out = gray ? cmsOpenProfileFromMem(grayProfile.data(), static_cast<cmsUInt32Number>(grayProfile.size()))
                           : cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform = cmsCreateTransform(in, TYPE_CMYK_8, out, gray ? TYPE_GRAY_8 : TYPE_RGB_8,
                                                 INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_BLACKPOINTCOMPENSATION);
    Samples shown(gray ? 1 : 3);
    EXPECT_NE(transform, nullptr);
    if (transform != nullptr) {
        cmsDoTransform(transform, cmyk.data(), shown.data(), 1);
        cmsDeleteTransform(transform);
    }
    cmsCloseProfile(in);
    cmsCloseProfile(out);
    return shown;
}

// The patches side by side, kSide pixels each, at 72 dpi: C M Y K and one spot channel, with
// `profile` embedded when it is not empty.
void WritePatchTiff(const fs::path& path, const Samples& profile = {}) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    const uint32_t width = kSide * static_cast<uint32_t>(kPatches.size());
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kSide);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 5);
    const uint16_t extra[] = {EXTRASAMPLE_UNSPECIFIED};
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 72.0f);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 72.0f);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, kSide);
    if (!profile.empty())
        TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(profile.size()), profile.data());
    Samples row;
    for (const Patch& patch : kPatches)
        for (int x = 0; x < kSide; ++x)
            row.insert(row.end(), patch.samples.begin(), patch.samples.end());
    for (uint32_t y = 0; y < kSide; ++y)
        ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), y, 0), 1);
    TIFFClose(tiff);
}

// The TIFF preview behind a DOS EPS binary header, as `channels` samples a pixel.
Raster TiffPreview(const fs::path& eps, const fs::path& scratch, int channels) {
    const std::string file = ReadFile(eps);
    if (file.size() < 30 || Le32(file, 20) == 0 || uint64_t{Le32(file, 20)} + Le32(file, 24) > file.size())
        return {};
    WriteFile(scratch / "preview.tif", file.substr(Le32(file, 20), Le32(file, 24)));
    return ReadTiffRaster(scratch / "preview.tif", channels);
}

// The sample of each patch's centre, `channels` a pixel, from a raster of the patch page (a
// patch being `side` pixels wide).
std::vector<Samples> Centres(const Raster& raster, int side = kSide) {
    std::vector<Samples> centres;
    const size_t channels = static_cast<size_t>(raster.channels);
    for (size_t i = 0; i < kPatches.size(); ++i) {
        const size_t at = (static_cast<size_t>(side / 2) * raster.width + i * side + side / 2) * channels;
        if (at + channels > raster.pixels.size())
            return {};
        centres.emplace_back(raster.pixels.begin() + static_cast<std::ptrdiff_t>(at),
                             raster.pixels.begin() + static_cast<std::ptrdiff_t>(at + channels));
    }
    return centres;
}

// Each patch shown as LittleCMS shows its printed CMYK through `source`, exactly or within
// `tolerance`, and within 2 for the patch the spot is mixed into, whose CMYK byte may round the
// other way.
void ExpectPatchesShownThrough(const std::vector<Samples>& centres, const Samples& source, bool gray,
                               int tolerance = 0) {
    ASSERT_EQ(centres.size(), kPatches.size());
    for (size_t i = 0; i < kPatches.size(); ++i) {
        const Samples want = Converted(source, kPatches[i].printed, gray);
        const bool mixed = kPatches[i].samples[4] != 0 && kPatches[i].samples[4] != 255;
        for (size_t c = 0; c < want.size(); ++c)
            EXPECT_NEAR(centres[i][c], want[c], mixed ? 2 : tolerance) << "patch " << i << " sample " << c;
    }
}

class Colour : public ::testing::Test {
protected:
    Colour() {
        fs::create_directories(tmp);
        fs::create_directories(out);
        WritePatchTiff(page);
    }
    ~Colour() override { EXPECT_EQ(Entries(tmp), std::vector<std::string>{}) << "temporary files left"; }

    RunResult DcsExport(const std::vector<std::string>& args, const std::string& input = "") {
        return e2e::Run(DCS_EXPORT_PATH, args, {{"XDG_CONFIG_HOME", (home / "config").string()}, {"TMPDIR", tmp.string()}},
                        input);
    }
    // The patch page (or `from`) exported with a TIFF preview at the page's resolution and `more`.
    RunResult ExportPatches(const std::vector<std::string>& more, bool gray = false, const fs::path& from = {}) {
        std::vector<std::string> args{"--quiet", (from.empty() ? page : from).string(), "--spot", kSpotOption,
                                      "--preview", "tiff", "--preview-dpi", "72", "--preview-depth", gray ? "3" : "2",
                                      "-o", eps.string()};
        args.insert(args.end(), more.begin(), more.end());
        return DcsExport(args);
    }
    std::vector<Samples> PreviewPatches(bool gray) { return Centres(TiffPreview(eps, scratch.path(), gray ? 1 : 3)); }

    Folder home;
    Folder scratch;
    fs::path tmp = home / "tmp";
    fs::path out = home / "out";
    fs::path page = home / "patches.tif";
    fs::path eps = out / "patches.eps";
    Samples defaultCmyk = Bytes(GhostscriptProfile("default_cmyk.icc"));
    Samples pressCmyk = Bytes(GhostscriptProfile("ps_cmyk.icc"));
};

TEST_F(Colour, PreviewsShowFlatPatchesAsLittleCmsConvertsThem) {
    for (bool gray : {false, true}) {
        SCOPED_TRACE(gray ? "8-bit gray preview" : "24-bit colour preview");
        const RunResult r = ExportPatches({}, gray);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        ExpectPatchesShownThrough(PreviewPatches(gray), defaultCmyk, gray);
    }
}

// The gray composite in the main file, drawn by Ghostscript from the main file alone.
TEST_F(Colour, GrayCompositeShowsThePatchesAsLittleCmsConvertsThem) {
    const RunResult r = DcsExport({"--quiet", page.string(), "--spot", kSpotOption, "--composite", "gray72",
                                   "--layout", "multi", "-o", eps.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const fs::path rendered = scratch / "composite.tif";
    const RunResult gs = e2e::Run(GHOSTSCRIPT_PATH, {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dEPSCrop",
                                                     "-sDEVICE=tiffgray", "-r72", "-sOutputFile=" + rendered.string(),
                                                     eps.string()});
    ASSERT_EQ(gs.exitCode, 0) << gs.err;
    ExpectPatchesShownThrough(Centres(ReadTiffRaster(rendered, 1)), defaultCmyk, true);
}

// --cmyk-profile for one run, saved by options, put back by "default"; a TIFF's embedded profile
// unless a profile is chosen.
TEST_F(Colour, TheChosenProfileChangesThePreview) {
    const std::string press = GhostscriptProfile("ps_cmyk.icc").string();
    ASSERT_EQ(ExportPatches({"--cmyk-profile", press}).exitCode, 0);
    const std::vector<Samples> pressShown = PreviewPatches(false);
    ExpectPatchesShownThrough(pressShown, pressCmyk, false);
    ASSERT_EQ(ExportPatches({}).exitCode, 0);
    EXPECT_NE(PreviewPatches(false), pressShown) << "the two profiles show the patches alike";

    const RunResult saved = DcsExport({"options", "--quiet", "--cmyk-profile", press}, "\n\n\n\n\n");
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    ASSERT_EQ(ExportPatches({}).exitCode, 0);
    EXPECT_EQ(PreviewPatches(false), pressShown) << "the saved profile was not used";
    ASSERT_EQ(ExportPatches({"--cmyk-profile", "default"}).exitCode, 0);
    ExpectPatchesShownThrough(PreviewPatches(false), defaultCmyk, false);
    ASSERT_EQ(DcsExport({"options", "--quiet", "--cmyk-profile", "default"}, "\n\n\n\n\n").exitCode, 0);

    const fs::path embedded = home / "embedded.tif";
    WritePatchTiff(embedded, pressCmyk);
    ASSERT_EQ(ExportPatches({}, false, embedded).exitCode, 0);
    EXPECT_EQ(PreviewPatches(false), pressShown) << "the embedded profile was not used";
    ASSERT_EQ(ExportPatches({"--cmyk-profile", GhostscriptProfile("default_cmyk.icc").string()}, false, embedded).exitCode, 0);
    ExpectPatchesShownThrough(PreviewPatches(false), defaultCmyk, false);

    // An embedded profile that is none: one warning line, and the default.
    const fs::path damaged = home / "damaged.tif";
    WritePatchTiff(damaged, Samples(300, 7));
    const RunResult r = ExportPatches({}, false, damaged);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "dcs-export: warning: the page's own ICC profile is not an ICC profile; it is shown through the default\n");
    ExpectPatchesShownThrough(PreviewPatches(false), defaultCmyk, false);
}

// Where Ghostscript (and with it its profiles) cannot be found, the preview is the plain
// formulas' (the light the inks let through), after one warning line.
TEST_F(Colour, WithoutGhostscriptsProfilesThePreviewUsesThePlainFormulas) {
    const fs::path noPrograms = home / "bin";
    fs::create_directories(noPrograms);
    const RunResult r = e2e::Run(DCS_EXPORT_PATH,
                                 {"--quiet", page.string(), "--spot", kSpotOption, "--preview", "tiff", "--preview-dpi",
                                  "72", "--preview-depth", "2", "-o", eps.string()},
                                 {{"XDG_CONFIG_HOME", (home / "config").string()},
                                  {"TMPDIR", tmp.string()},
                                  {"PATH", noPrograms.string()}});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "dcs-export: warning: Ghostscript's profiles cannot be found: there is no gs in PATH; the "
                     "preview and the gray composite use plain formulas\n");
    const std::vector<Samples> shown = PreviewPatches(false);
    ASSERT_EQ(shown.size(), kPatches.size());
    for (size_t i = 0; i < kPatches.size(); ++i) {
        const Cmyk& p = kPatches[i].printed;
        for (size_t c = 0; c < 3; ++c) {
            const double light = (1 - p[c] / 255.0) * (1 - p[3] / 255.0);
            EXPECT_NEAR(shown[i][c], light * 255, 1) << "patch " << i << " sample " << c;
        }
    }
}

struct BadProfile {
    const char* what;
    const char* name;  // in the test's folder; made by `make`
    void (*make)(const fs::path&);
    const char* reason;
};

void PrintTo(const BadProfile& c, std::ostream* os) { *os << c.what; }

class BadProfiles : public Colour, public ::testing::WithParamInterface<BadProfile> {};

// Refused with one line before anything is written, by an export and by options alike.
TEST_P(BadProfiles, AreRefusedWithOneLineBeforeAnythingIsWritten) {
    const BadProfile& c = GetParam();
    const fs::path profile = home / c.name;
    c.make(profile);
    const RunResult r = ExportPatches({"--cmyk-profile", profile.string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "dcs-export: --cmyk-profile " + profile.string() + ": " + c.reason + "\n");
    EXPECT_EQ(Entries(out), std::vector<std::string>{});

    const fs::path ini = home / "host.ini";
    WriteFile(ini, "[DCS Filter]\nFile Type=0\n");
    const RunResult options =
        DcsExport({"options", "--quiet", "--ini", ini.string(), "--cmyk-profile", profile.string()}, "\n\n\n\n\n");
    EXPECT_EQ(options.exitCode, 1);
    EXPECT_EQ(options.err, r.err);
    EXPECT_EQ(ReadFile(ini), "[DCS Filter]\nFile Type=0\n");
}

INSTANTIATE_TEST_SUITE_P(
    DcsExport, BadProfiles,
    ::testing::Values(
        BadProfile{"NotIcc", "text.icc", [](const fs::path& p) { WriteFile(p, std::string(200, 'x')); }, "not an ICC profile"},
        BadProfile{"RgbProfile", "rgb.icc",
                   [](const fs::path& p) { fs::copy_file(GhostscriptProfile("srgb.icc"), p); },
                   "an ICC profile for RGB, not CMYK"},
        BadProfile{"Folder", "folder.icc", [](const fs::path& p) { fs::create_directory(p); }, "not a regular file"},
        BadProfile{"Missing", "missing.icc", [](const fs::path&) {}, "No such file or directory"},
        BadProfile{"Truncated", "cut.icc",
                   [](const fs::path& p) { WriteFile(p, ReadFile(GhostscriptProfile("default_cmyk.icc")).substr(0, 4096)); },
                   "a damaged ICC profile"}),
    [](const auto& info) { return std::string(info.param.what); });

// A PDF page, made by Ghostscript's pdfwrite from PostScript.
void MakePdf(const fs::path& pdf, const std::string& postscript) {
    const fs::path source = pdf.string() + ".ps";
    WriteFile(source, postscript);
    const RunResult r = e2e::Run(GHOSTSCRIPT_PATH, {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                                                    "-sOutputFile=" + pdf.string(), source.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// A PDF/X page whose output intent is `profile`: two RGB patches and a CMYK one.
std::string PdfXWithOutputIntent(const Samples& profile) {
    const std::string content = "0.8 0.2 0.1 rg 0 0 24 72 re f 0.1 0.7 0.6 rg 24 0 24 72 re f "
                                "0.7 0.45 0.1 0.2 k 48 0 24 72 re f";
    const std::vector<std::string> objects{
        "<< /Type /Catalog /Pages 2 0 R /OutputIntents [5 0 R] >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /OutputIntent /S /GTS_PDFX /OutputConditionIdentifier (Test press) /DestOutputProfile 6 0 R >>",
        "<< /N 4 /Length " + std::to_string(profile.size()) + " >>\nstream\n" +
            std::string(profile.begin(), profile.end()) + "\nendstream"};
    return PdfOf(objects, " /Info << /GTS_PDFXVersion (PDF/X-3:2002) >>");
}

constexpr char kRgbPage[] = R"(%!PS
<< /PageSize [72 72] >> setpagedevice
0.8 0.2 0.1 setrgbcolor 0 0 24 72 rectfill
0.1 0.7 0.6 setrgbcolor 24 0 24 72 rectfill
0.7 0.45 0.1 0.2 setcmykcolor 48 0 24 72 rectfill
showpage
)";

struct Separation {
    const char* what;
    bool outputIntent;   // the page is a PDF/X file whose output intent is the press profile
    bool chooseProfile;  // --cmyk-profile the press profile
};

void PrintTo(const Separation& c, std::ostream* os) { *os << c.what; }

class PdfSeparation : public Colour, public ::testing::WithParamInterface<Separation> {};

// Every process plate equals tiffsep's with the same profile within one level (the press profile
// given as the output profile and as the file's own CMYK, or the output intent); the CMYK patch's
// inks reach the plates as the file gives them (0.7 0.45 0.1 0.2), whatever the profile; the
// preview shows the separated inks through the profile they were separated with.
TEST_P(PdfSeparation, PlatesAreTiffsepsWithTheSameProfile) {
    const Separation& c = GetParam();
    const fs::path pdf = home / "page.pdf";
    const std::string press = GhostscriptProfile("ps_cmyk.icc").string();
    if (c.outputIntent)
        WriteFile(pdf, PdfXWithOutputIntent(pressCmyk));
    else
        MakePdf(pdf, kRgbPage);
    std::vector<std::string> args{"--quiet", pdf.string(), "--dpi", "72", "--layout", "multi", "--preview", "tiff",
                                  "--preview-dpi", "72", "--preview-depth", "2", "-o", eps.string()};
    if (c.chooseProfile)
        args.insert(args.end(), {"--cmyk-profile", press});
    const RunResult r = DcsExport(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;

    const fs::path separations = scratch / "separations";
    fs::create_directories(separations);
    std::vector<std::string> gsArgs{"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=tiffsep", "-r72",
                                    "-sOutputFile=" + (separations / "sep.tif").string()};
    if (c.chooseProfile)
        gsArgs.insert(gsArgs.end(), {"-sOutputICCProfile=" + press, "-sDefaultCMYKProfile=" + press});
    else if (c.outputIntent)
        gsArgs.push_back("-dUsePDFX3Profile");
    gsArgs.push_back(pdf.string());
    const RunResult gs = e2e::Run(GHOSTSCRIPT_PATH, gsArgs);
    ASSERT_EQ(gs.exitCode, 0) << gs.err;

    const auto plates = LocalPlates(ReadFile(eps));
    ASSERT_EQ(plates.size(), 4u);
    std::vector<Raster> rendered, separated;
    for (const auto& [name, file] : plates) {
        SCOPED_TRACE(name);
        std::string error;
        rendered.push_back(RenderEps(out / file, 72, scratch.path(), error));
        ASSERT_EQ(error, "");
        separated.push_back(ReadTiffRaster(separations / ("sep(" + name + ").tif"), 1));
        EXPECT_EQ(FirstDifference(rendered.back(), separated.back(), 1), "");
    }
    const Cmyk cmykPatch = {179, 115, 26, 51};
    Cmyk inks[3];
    for (size_t patch = 0; patch < 3; ++patch)
        for (size_t ink = 0; ink < 4; ++ink)
            inks[patch][ink] = static_cast<uint8_t>(255 - separated[ink].at(static_cast<int32_t>(patch) * 24 + 12, 36));
    for (size_t ink = 0; ink < 4; ++ink)
        EXPECT_NEAR(255 - rendered[ink].at(60, 36), cmykPatch[ink], 1) << "ink " << ink << " of the CMYK patch";

    const Samples& profile = c.outputIntent || c.chooseProfile ? pressCmyk : defaultCmyk;
    const Raster preview = TiffPreview(eps, scratch.path(), 3);
    ASSERT_EQ(preview.width, 72);
    for (size_t patch = 0; patch < 3; ++patch) {
        const Samples want = Converted(profile, inks[patch], false);
        for (size_t s = 0; s < 3; ++s)
            EXPECT_NEAR(preview.pixels[(36 * 72 + patch * 24 + 12) * 3 + s], want[s], 1) << "patch " << patch;
    }
}

INSTANTIATE_TEST_SUITE_P(DcsExport, PdfSeparation,
                         ::testing::Values(Separation{"DefaultProfile", false, false},
                                           Separation{"ChosenProfile", false, true},
                                           Separation{"OutputIntent", true, false},
                                           Separation{"ChosenOverOutputIntent", true, true}),
                         [](const auto& info) { return std::string(info.param.what); });

// An 8-bit RGB PNG read back, with whether it says it is sRGB and its pixels per metre.
struct Png {
    Raster raster;
    bool srgb = false;
    uint32_t perMetre = 0;
};

Png ReadPng(const fs::path& path) {
    Png png;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return png;
    image.format = PNG_FORMAT_RGB;
    png.raster = {static_cast<int32_t>(image.width), static_cast<int32_t>(image.height), 3,
                  Samples(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, png.raster.pixels.data(), 0, nullptr))
        return {};
    // The chunks, for the colour space and resolution the picture declares.
    FILE* file = std::fopen(path.c_str(), "rb");
    png_structp read = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(read);
    if (setjmp(png_jmpbuf(read)) == 0) {
        png_init_io(read, file);
        png_read_info(read, info);
        int intent = 0;
        png.srgb = png_get_sRGB(read, info, &intent) != 0;
        png.perMetre = png_get_x_pixels_per_meter(read, info);
    }
    png_destroy_read_struct(&read, &info, nullptr);
    std::fclose(file);
    return png;
}

// A proof of a known set: the patch page's plates, combined and shown through the profile.
TEST_F(Colour, ProofIsTheSetAsItPrints) {
    for (const char* layout : {"multi", "single"}) {
        SCOPED_TRACE(layout);
        ASSERT_EQ(DcsExport({"--quiet", page.string(), "--spot", kSpotOption, "--dpi", "144", "--layout", layout,
                             "-o", eps.string()})
                      .exitCode,
                  0);
        const fs::path proof = out / "proof.png";
        const RunResult r = e2e::Run(DCS_INSPECT_PATH, {"--proof", proof.string(), eps.string()}, {{"TMPDIR", tmp.string()}});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Png png = ReadPng(proof);
        // At the plates' own resolution, 144 dpi: the page's pixels.
        ASSERT_EQ(png.raster.width, kSide * static_cast<int32_t>(kPatches.size()));
        ASSERT_EQ(png.raster.height, kSide);
        EXPECT_TRUE(png.srgb);
        EXPECT_EQ(png.perMetre, 5669u);  // 144 dpi
        // The plates as Ghostscript renders them: a level may move by one (135 renders as 134).
        ExpectPatchesShownThrough(Centres(png.raster), defaultCmyk, false, 1);

        const RunResult press = e2e::Run(DCS_INSPECT_PATH, {"--proof", proof.string(), "--dpi", "36", "--cmyk-profile",
                                                            GhostscriptProfile("ps_cmyk.icc").string(), eps.string()},
                                         {{"TMPDIR", tmp.string()}});
        ASSERT_EQ(press.exitCode, 0) << press.err;
        const Png small = ReadPng(proof);
        ASSERT_EQ(small.raster.width, kSide / 4 * static_cast<int32_t>(kPatches.size()));
        ExpectPatchesShownThrough(Centres(small.raster, kSide / 4), pressCmyk, false, 1);
        fs::remove_all(out);
        fs::create_directories(out);
    }
}

// A proof that cannot be made says why on one line, exit 16, and leaves no file behind.
TEST_F(Colour, ProofThatCannotBeMadeSaysWhy) {
    ASSERT_EQ(DcsExport({"--quiet", page.string(), "--spot", kSpotOption, "--layout", "multi", "-o", eps.string()}).exitCode, 0);
    const fs::path folder = out / "taken.png";
    fs::create_directory(folder);
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"--proof", folder.string()}, "is not a regular file"},
        {{"--proof", (out / "p.png").string(), "--cmyk-profile", GhostscriptProfile("srgb.icc").string()},
         "an ICC profile for RGB, not CMYK"},
    };
    const std::vector<std::string> before = Entries(out);
    for (const auto& [args, reason] : cases) {
        std::vector<std::string> all = args;
        all.push_back(eps.string());
        const RunResult r = e2e::Run(DCS_INSPECT_PATH, all, {{"TMPDIR", tmp.string()}});
        EXPECT_EQ(r.exitCode, 16) << r.err;
        EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(Entries(out), before);
    }
}

}  // namespace
