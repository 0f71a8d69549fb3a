// The options a DCS writer offers beyond the plates themselves, each on a small page and read back
// through Ghostscript: JPEG plates and composites, the halftone screen and transfer curve a plate
// sets up for its device, spot inks moved onto the process plates or merged under one name, and
// the values each refuses.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <cmath>
#include <map>
#include <sstream>

#include "Run.h"
#include "TestTiff.h"

namespace {

using namespace e2e;

class PlateOptions : public ::testing::Test {
protected:
    PlateOptions() {
        fs::create_directories(tmp);
        fs::create_directories(out);
    }
    ~PlateOptions() override { EXPECT_EQ(Entries(tmp), std::vector<std::string>{}) << "temporary files left"; }

    RunResult DcsExport(const std::vector<std::string>& args, const std::string& input = "") {
        return e2e::Run(DCS_EXPORT_PATH, args, {{"XDG_CONFIG_HOME", (home / "config").string()}, {"TMPDIR", tmp.string()}},
                        input);
    }

    Folder home;
    Folder scratch;
    fs::path tmp = home / "tmp";
    fs::path out = home / "out";
};

// A smooth photographic page: broad gradients with a fine, low texture in each ink, as a scanned
// photograph's separations are.
uint8_t PhotoSample(int32_t x, int32_t y, int32_t s) {
    const double broad = 0.5 + 0.35 * std::sin(x / 37.0 + s) * std::cos(y / 29.0 - 0.7 * s);
    const double texture = 0.02 * std::sin(x * 0.9 + y * 0.4 + s) * std::sin(y * 0.7 - x * 0.2);
    return static_cast<uint8_t>(std::lround(std::clamp(broad + texture, 0.0, 1.0) * 255.0));
}

// The photograph as an 8-bit CMYK TIFF.
bool WritePhotoTiff(const fs::path& path, int32_t width, int32_t height, float dpi) {
    TiffStorage storage;
    storage.sample = PhotoSample;
    return WriteTestTiff(path, width, height, dpi, PHOTOMETRIC_SEPARATED, 4, {}, storage);
}

double Psnr(const Raster& a, const Raster& b) {
    if (a.pixels.size() != b.pixels.size() || a.pixels.empty())
        return 0;
    double squares = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
        squares += (a.pixels[i] - b.pixels[i]) * (a.pixels[i] - b.pixels[i]);
    return squares == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.pixels.size()) / squares);
}

constexpr int32_t kPhotoWidth = 400, kPhotoHeight = 300, kPhotoDpi = 100;

// Channel s of the photo as its plate shows it: full ink black.
Raster PhotoPlate(int32_t s) {
    Raster plate{kPhotoWidth, kPhotoHeight, 1, {}};
    for (int32_t y = 0; y < kPhotoHeight; ++y)
        for (int32_t x = 0; x < kPhotoWidth; ++x)
            plate.pixels.push_back(static_cast<uint8_t>(255 - PhotoSample(x, y, s)));
    return plate;
}

// At the default quality each plate renders within 35 dB of its channel and the plates take at
// most a third of the bytes of 8-bit ones; a lower quality takes fewer bytes and less exactness.
TEST_F(PlateOptions, JpegPlatesRenderCloseToTheirInksInAThirdOfTheBytes) {
    const fs::path page = home / "photo.tif";
    ASSERT_TRUE(WritePhotoTiff(page, kPhotoWidth, kPhotoHeight, kPhotoDpi));
    struct Run {
        std::vector<std::string> args;
        uintmax_t bytes = 0;
        double worstPsnr = 99;
    };
    std::map<std::string, Run> runs{{"binary", {{"--plate-encoding", "binary"}}},
                                    {"jpeg", {{"--plate-encoding", "jpeg"}}},
                                    {"jpeg-30", {{"--plate-encoding", "JPEG", "--jpeg-quality", "30"}}}};
    for (auto& [name, run] : runs) {
        SCOPED_TRACE(name);
        const fs::path eps = out / (name + ".eps");
        std::vector<std::string> args{"--quiet", "--layout", "multi", page.string(), "-o", eps.string()};
        args.insert(args.end(), run.args.begin(), run.args.end());
        const RunResult r = DcsExport(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto plates = LocalPlates(ReadFile(eps));
        ASSERT_EQ(plates.size(), 4u);
        for (size_t s = 0; s < plates.size(); ++s) {
            const fs::path plate = out / plates[s].second;
            run.bytes += fs::file_size(plate);
            if (name != "binary") {
                EXPECT_NE(ReadFile(plate).find("/DataSource currentfile /DCTDecode filter"), std::string::npos);
            }
            std::string error;
            const Raster drawn = RenderEps(plate, kPhotoDpi, scratch.path(), error);
            ASSERT_TRUE(error.empty()) << error;
            run.worstPsnr = std::min(run.worstPsnr, Psnr(drawn, PhotoPlate(static_cast<int32_t>(s))));
        }
        const RunResult inspect = e2e::Run(DCS_INSPECT_PATH, {eps.string()});
        EXPECT_EQ(inspect.exitCode, 0) << inspect.out << inspect.err;
    }
    EXPECT_GE(runs["jpeg"].worstPsnr, 35.0);
    EXPECT_LE(runs["jpeg"].bytes * 3, runs["binary"].bytes) << runs["jpeg"].bytes << " of " << runs["binary"].bytes;
    EXPECT_LT(runs["jpeg-30"].bytes, runs["jpeg"].bytes);
    EXPECT_LT(runs["jpeg-30"].worstPsnr, runs["jpeg"].worstPsnr);
}

// A JPEG composite is CMYK, stored inverted as CMYK JPEGs are and flipped back by its Decode
// array: Ghostscript draws the page's colours from the main file, and the single file with its
// JPEG plates reads back whole.
TEST_F(PlateOptions, JpegCompositeDrawsThePagesColours) {
    const fs::path page = home / "photo.tif";
    ASSERT_TRUE(WritePhotoTiff(page, kPhotoWidth, kPhotoHeight, kPhotoDpi));
    const fs::path eps = out / "page.eps";
    const RunResult r = DcsExport({"--quiet", "--layout", "single", "--composite", "full", "--plate-encoding", "jpeg",
                                   page.string(), "-o", eps.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string file = ReadFile(eps);
    EXPECT_NE(file.find("/Decode [1 0 1 0 1 0 1 0]"), std::string::npos);
    const fs::path rendered = scratch / "composite.tif";
    const RunResult gs = e2e::Run(GHOSTSCRIPT_PATH, {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dEPSCrop", "-dLastPage=1",
                                                     "-sDEVICE=tiff32nc", "-r" + std::to_string(kPhotoDpi),
                                                     "-sOutputFile=" + rendered.string(), eps.string()});
    ASSERT_EQ(gs.exitCode, 0) << gs.err << gs.out;
    const Raster drawn = ReadTiffRaster(rendered, 4);
    Raster expected{kPhotoWidth, kPhotoHeight, 4, {}};
    for (int32_t y = 0; y < kPhotoHeight; ++y)
        for (int32_t x = 0; x < kPhotoWidth; ++x)
            for (int32_t s = 0; s < 4; ++s)
                expected.pixels.push_back(PhotoSample(x, y, s));
    EXPECT_GE(Psnr(drawn, expected), 35.0);
    const RunResult inspect = e2e::Run(DCS_INSPECT_PATH, {eps.string()});
    EXPECT_EQ(inspect.exitCode, 0) << inspect.out << inspect.err;
    EXPECT_NE(inspect.out.find("4 plates"), std::string::npos) << inspect.out;
}

// options keeps the plate encoding and the JPEG quality, which later exports then use.
TEST_F(PlateOptions, OptionsSaveTheJpegEncodingAndQuality) {
    const fs::path ini = home / "host.ini";
    RunResult r = DcsExport({"options", "--quiet", "--ini", ini.string(), "--plate-encoding", "jpeg", "--jpeg-quality", "55"},
                            "0\n\n1\n72\n3\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string saved = ReadFile(ini);
    EXPECT_NE(saved.find("PlateEncoding=jpeg\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("JpegQuality=55\n"), std::string::npos) << saved;

    const fs::path eps = out / "page.eps";
    r = DcsExport({"--quiet", "--sample", "--dpi", "20", "--layout", "multi", "--ini", ini.string(), "-o", eps.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(ReadFile(out / "page.1").find("/DCTDecode filter"), std::string::npos);
    const uintmax_t saved55 = fs::file_size(out / "page.1");
    // The saved encoding is JPEG, so --jpeg-quality applies to this run without --plate-encoding.
    r = DcsExport({"--quiet", "--sample", "--dpi", "20", "--layout", "multi", "--ini", ini.string(), "--jpeg-quality", "5",
                   "-o", eps.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_LT(fs::file_size(out / "page.1"), saved55);
}

// What Ghostscript finds set up once a plate's setup has run: the screen's frequency and angle,
// its spot function at (0.5, 0.3), and the transfer of a half gray.
struct SetupCase {
    const char* what;
    std::vector<std::string> args;
    const char* plate;  // the plate file, page.1 to page.6
    bool setup;         // whether the plate has a setup section at all
    double lpi, angle, spot, transfer;  // what Ghostscript gives back
    bool tiffPage = false;  // a CMYK TIFF page, whose plates are drawn together, not the sample
};

void PrintTo(const SetupCase& c, std::ostream* os) { *os << c.what; }

class PlateSetup : public PlateOptions, public ::testing::WithParamInterface<SetupCase> {};

// Prints the spot function's value at (0.5, 0.3), the angle, the frequency, then the transfer of
// a half gray.
constexpr char kSetupQuery[] = "currentscreen 0.5 0.3 3 -1 roll exec = = = 0.5 currenttransfer exec =";

// Ghostscript's own screen and transfer, for a plate that sets up neither.
std::vector<double> GhostscriptDefaults(const fs::path& folder) {
    const RunResult gs = e2e::Run(GHOSTSCRIPT_PATH, {"-q", "-dSAFER", "-dBATCH", "-dNODISPLAY", "-c", kSetupQuery},
                                  {{"TMPDIR", folder.string()}});
    std::istringstream text(gs.out);
    std::vector<double> values;
    for (double v; text >> v;)
        values.push_back(v);
    return values;
}

TEST_P(PlateSetup, GhostscriptFindsTheScreenAndTransferTheUserGave) {
    const SetupCase c = GetParam();
    const fs::path eps = out / "page.eps";
    std::vector<std::string> args{"--quiet", "--layout", "multi", "-o", eps.string()};
    if (c.tiffPage) {
        const fs::path page = home / "cmyk.tif";
        ASSERT_TRUE(WriteTestTiff(page, 24, 16, 24, PHOTOMETRIC_SEPARATED, 4));
        args.push_back(page.string());
    } else {
        args.insert(args.end(), {"--sample", "--dpi", "20"});
    }
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = DcsExport(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const fs::path plate = out / c.plate;
    const std::string text = ReadFile(plate);
    const size_t setup = text.find("\n%%BeginSetup\n");
    EXPECT_EQ(setup != std::string::npos, c.setup) << text.substr(0, 600);
    if (c.setup) {
        // Device settings go in the setup, between the prolog and the page.
        EXPECT_LT(text.find("\n%%EndProlog\n"), setup);
        EXPECT_LT(setup, text.find("\n%%EndSetup\n"));
        EXPECT_LT(text.find("\n%%EndSetup\n"), text.find("\n%%Page: 1 1\n"));
    }
    // -dNOEPS: the plate runs as a PostScript file, without the save and restore Ghostscript puts
    // around an EPS file, so that what its setup did is still in force afterwards.
    const RunResult gs = e2e::Run(GHOSTSCRIPT_PATH,
                                  {"-q", "-dSAFER", "-dBATCH", "-dNODISPLAY", "-dNOEPS", plate.string(), "-c", kSetupQuery},
                                  {{"TMPDIR", scratch.path().string()}});
    ASSERT_EQ(gs.exitCode, 0) << gs.err << gs.out;
    std::istringstream values(gs.out);
    double spot = 0, angle = 0, lpi = 0, transfer = 0;
    ASSERT_TRUE(values >> spot >> angle >> lpi >> transfer) << gs.out;
    const std::vector<double> defaults = GhostscriptDefaults(scratch.path());
    ASSERT_EQ(defaults.size(), 4u);
    if (!c.setup) {
        EXPECT_EQ((std::vector<double>{spot, angle, lpi, transfer}), defaults);
        return;
    }
    // An lpi of 0: the case gives no screen, and Ghostscript's own stays.
    EXPECT_NEAR(lpi, c.lpi == 0 ? defaults[2] : c.lpi, 1e-3);
    EXPECT_NEAR(angle, c.lpi == 0 ? defaults[1] : c.angle, 1e-3);
    EXPECT_NEAR(spot, c.lpi == 0 ? defaults[0] : c.spot, 1e-3);
    EXPECT_NEAR(transfer, c.transfer, 0.005);
}

// The sample's plates: page.1 Cyan ... page.4 Black, page.5 and page.6 its spot inks.
INSTANTIATE_TEST_SUITE_P(
    DcsExport, PlateSetup,
    ::testing::Values(
        // A round dot: 1 - (0.25 + 0.09); no transfer curve leaves a half gray as it is.
        SetupCase{"ScreenForAll", {"--screen", "all=133,45"}, "page.6", true, 133, 45, 0.66, 0.5},
        // A plate's own screen wins over the one for all, whatever their order.
        SetupCase{"OwnScreenOverAll", {"--screen", "Black=150,15,line", "--screen", "all=133,45"}, "page.4", true, 150, 15,
                  -0.3, 0.5},
        SetupCase{"SquareDot", {"--screen", "Magenta=85.5,-15,square"}, "page.2", true, 85.5, -15, -0.5, 0.5},
        SetupCase{"EllipticalDot", {"--screen", "Yellow=120,90,ellipse"}, "page.3", true, 120, 90, 1 - 0.25 - 0.64 * 0.09, 0.5},
        // 50 % printing as 60 % is a half gray printing as 0.4 (within the 256 levels of the curve).
        SetupCase{"TransferCurve", {"--transfer", "Cyan=50:60"}, "page.1", true, 0, 0, 0, 0.4},
        SetupCase{"ScreenAndTransferOfASpotInk",
                  {"--screen", "Pantone 185, warm=100,30,round", "--transfer", "Pantone 185, warm=20:25,50:60,80:85"}, "page.5",
                  true, 100, 30, 0.66, 0.4},
        SetupCase{"APlateWithNeither", {"--screen", "Black=150,15", "--transfer", "Cyan=50:60"}, "page.2", false, 0, 0, 0, 0},
        // A TIFF page's plates are written in one pass, each with its own setup.
        SetupCase{"PlatesDrawnTogether", {"--screen", "Black=150,15,line", "--transfer", "Black=50:60"}, "page.4", true, 150,
                  15, -0.3, 0.4, true},
        SetupCase{"APlateDrawnWithOthersWithNeither", {"--screen", "Black=150,15", "--transfer", "Cyan=50:60"}, "page.2",
                  false, 0, 0, 0, 0, true}),
    [](const auto& info) { return std::string(info.param.what); });

// A page of Cyan, Magenta, Yellow, Black and two spot inks, 24 x 16 pixels at 24 dpi, sample s of
// pixel (x, y) being TestTiffSample(x, y, s).
constexpr int32_t kInkWidth = 24, kInkHeight = 16, kInkDpi = 24;
const std::vector<std::string> kInkNames{"Cyan", "Magenta", "Yellow", "Black", "Gold", "Gold CV"};

// A plate's gray from the inks that print on it: each (sample, share) lays coverage sample x share
// over what the others leave, as the composite combines inks.
Raster MergedPlate(const std::vector<std::pair<int32_t, double>>& inks) {
    Raster plate{kInkWidth, kInkHeight, 1, {}};
    for (int32_t y = 0; y < kInkHeight; ++y) {
        for (int32_t x = 0; x < kInkWidth; ++x) {
            double clear = 1;
            for (const auto& [s, share] : inks)
                clear *= 1 - TestTiffSample(x, y, s) / 255.0 * share;
            plate.pixels.push_back(static_cast<uint8_t>(std::lround(clear * 255)));
        }
    }
    return plate;
}

struct MergeCase {
    const char* what;
    std::vector<std::string> args;
    // Per plate, in order: its name and the page's inks it prints, with their shares.
    std::vector<std::pair<std::string, std::vector<std::pair<int32_t, double>>>> plates;
    std::vector<std::string> customColours;  // the %%CMYKCustomColor names left
};

void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.what; }

class InkMerge : public PlateOptions, public ::testing::WithParamInterface<MergeCase> {};

// --spot 'Gold,0,20,80,0': 20 % is 51 of 255, 80 % is 204.
constexpr double kGoldMagenta = 51 / 255.0, kGoldYellow = 204 / 255.0;

TEST_P(InkMerge, PlatesPrintTheMergedInksAndNameOnlyThemselves) {
    const MergeCase c = GetParam();
    const fs::path page = home / "inks.tif";
    ASSERT_TRUE(WriteTestTiff(page, kInkWidth, kInkHeight, kInkDpi, PHOTOMETRIC_SEPARATED, 6, kInkNames));
    const fs::path eps = out / "page.eps";
    std::vector<std::string> args{"--quiet", "--layout", "multi", "--spot", "Gold,0,20,80,0", page.string(), "-o", eps.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = DcsExport(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string main = ReadFile(eps);
    const auto plates = LocalPlates(main);
    ASSERT_EQ(plates.size(), c.plates.size()) << main;
    for (size_t p = 0; p < plates.size(); ++p) {
        SCOPED_TRACE(plates[p].first);
        EXPECT_EQ(plates[p].first, c.plates[p].first);
        std::string error;
        const Raster drawn = RenderEps(out / plates[p].second, kInkDpi, scratch.path(), error);
        ASSERT_TRUE(error.empty()) << error;
        EXPECT_EQ(FirstDifference(drawn, MergedPlate(c.plates[p].second), 1), "");
    }
    std::vector<std::string> custom;
    std::istringstream lines(main);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("%%CMYKCustomColor: ", 0) == 0)
            custom.push_back(line.substr(line.find('(') + 1, line.rfind(')') - line.find('(') - 1));
    EXPECT_EQ(custom, c.customColours);
    const RunResult inspect = e2e::Run(DCS_INSPECT_PATH, {eps.string()});
    EXPECT_EQ(inspect.exitCode, 0) << inspect.out << inspect.err;
}

INSTANTIATE_TEST_SUITE_P(
    DcsExport, InkMerge,
    ::testing::Values(
        MergeCase{"SpotToProcess",
                  {"--spot", "Gold CV,100,0,0,0", "--spot-to-process", "Gold"},
                  {{"Cyan", {{0, 1}}},
                   {"Magenta", {{1, 1}, {4, kGoldMagenta}}},
                   {"Yellow", {{2, 1}, {4, kGoldYellow}}},
                   {"Black", {{3, 1}}},
                   {"Gold CV", {{5, 1}}}},
                  {"Gold CV"}},
        MergeCase{"EverySpotToProcess",
                  {"--spot", "Gold CV,100,0,0,0", "--spot-to-process", "all"},
                  {{"Cyan", {{0, 1}, {5, 1}}},
                   {"Magenta", {{1, 1}, {4, kGoldMagenta}}},
                   {"Yellow", {{2, 1}, {4, kGoldYellow}}},
                   {"Black", {{3, 1}}}},
                  {}},
        // The alias needs no colour of its own: it prints as the ink it joins.
        MergeCase{"InkAlias",
                  {"--ink-alias", "Gold CV=Gold"},
                  {{"Cyan", {{0, 1}}}, {"Magenta", {{1, 1}}}, {"Yellow", {{2, 1}}}, {"Black", {{3, 1}}}, {"Gold", {{4, 1}, {5, 1}}}},
                  {"Gold"}},
        // Both names of the ink go to the process plates together.
        MergeCase{"AliasThenToProcess",
                  {"--ink-alias", "Gold CV=Gold", "--spot-to-process", "Gold"},
                  {{"Cyan", {{0, 1}}},
                   {"Magenta", {{1, 1}, {4, kGoldMagenta}, {5, kGoldMagenta}}},
                   {"Yellow", {{2, 1}, {4, kGoldYellow}, {5, kGoldYellow}}},
                   {"Black", {{3, 1}}}},
                  {}}),
    [](const auto& info) { return std::string(info.param.what); });

// A spot ink moved to process changes no colour of the page: the composite is the one the page
// had with the spot ink on a plate of its own.
TEST_F(PlateOptions, SpotToProcessKeepsTheComposite) {
    const fs::path page = home / "inks.tif";
    ASSERT_TRUE(WriteTestTiff(page, kInkWidth, kInkHeight, kInkDpi, PHOTOMETRIC_SEPARATED, 6, kInkNames));
    std::vector<Raster> composites;
    for (bool moved : {false, true}) {
        const fs::path eps = out / (moved ? "moved.eps" : "spot.eps");
        std::vector<std::string> args{"--quiet", "--layout", "multi", "--composite", "full", "--spot", "Gold,0,20,80,0",
                                      "--spot", "Gold CV,100,0,0,0", page.string(), "-o", eps.string()};
        if (moved)
            args.insert(args.end(), {"--spot-to-process", "Gold"});
        ASSERT_EQ(DcsExport(args).exitCode, 0);
        const fs::path rendered = scratch / "composite.tif";
        const RunResult gs = e2e::Run(GHOSTSCRIPT_PATH, {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dEPSCrop",
                                                         "-sDEVICE=tiff32nc", "-r" + std::to_string(kInkDpi),
                                                         "-sOutputFile=" + rendered.string(), eps.string()});
        ASSERT_EQ(gs.exitCode, 0) << gs.err;
        composites.push_back(ReadTiffRaster(rendered, 4));
    }
    ASSERT_GT(composites[0].width, 0);
    EXPECT_EQ(FirstDifference(composites[1], composites[0], 0), "");
}

struct BadValue {
    const char* what;
    std::vector<std::string> args;
    std::string message;
    bool usageHint;  // a command line the program cannot read is followed by the hint to --help
};

void PrintTo(const BadValue& c, std::ostream* os) { *os << c.what; }

class BadPlateOption : public PlateOptions, public ::testing::WithParamInterface<BadValue> {};

const char kSampleInks[] = "its inks are 'Cyan', 'Magenta', 'Yellow', 'Black', 'Pantone 185, warm' and 'Голубой лак'";

TEST_P(BadPlateOption, IsRefusedWithOneLineAndExitTwo) {
    const BadValue c = GetParam();
    std::vector<std::string> args{"--quiet", "--sample", "--dpi", "20", "--layout", "multi", "-o", (out / "page.eps").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = DcsExport(args);
    EXPECT_EQ(r.exitCode, 2);
    const std::string expected = "dcs-export: " + c.message + "\n" +
                                 (c.usageHint ? "try 'dcs-export --help' for more information\n" : "");
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Entries(out), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    DcsExport, BadPlateOption,
    ::testing::Values(
        BadValue{"QualityZero", {"--jpeg-quality", "0"}, "--jpeg-quality takes a whole number from 1 to 100, not '0'", true},
        BadValue{"QualityAbove100", {"--jpeg-quality=101"}, "--jpeg-quality takes a whole number from 1 to 100, not '101'", true},
        // The plates are ASCII85 unless --plate-encoding or the settings say otherwise.
        BadValue{"QualityOfPlatesThatAreNoJpegs",
                 {"--jpeg-quality", "50"},
                 "--jpeg-quality is for JPEG plates, and the plates are ascii85 (give --plate-encoding jpeg)",
                 true},
        BadValue{"QualityWithAnotherEncoding",
                 {"--plate-encoding", "rle", "--jpeg-quality", "50"},
                 "--jpeg-quality is for JPEG plates, and the plates are rle (give --plate-encoding jpeg)",
                 true},
        BadValue{"AngleText",
                 {"--screen", "Black=150,steep"},
                 "--screen takes INK=LPI,ANGLE[,round|ellipse|line|square], lines per inch 1 to 1000 and an angle of -360 "
                 "to 360 degrees, not 'Black=150,steep'",
                 true},
        BadValue{"NoLinesPerInch",
                 {"--screen", "Black=0,45"},
                 "--screen takes INK=LPI,ANGLE[,round|ellipse|line|square], lines per inch 1 to 1000 and an angle of -360 "
                 "to 360 degrees, not 'Black=0,45'",
                 true},
        BadValue{"UnknownDot",
                 {"--screen", "Black=150,45,star"},
                 "--screen takes INK=LPI,ANGLE[,round|ellipse|line|square], lines per inch 1 to 1000 and an angle of -360 "
                 "to 360 degrees, not 'Black=150,45,star'",
                 true},
        BadValue{"TransferFalling",
                 {"--transfer", "Cyan=60:50,40:30"},
                 "--transfer takes INK=IN:OUT,... in percent, 0 to 100, IN rising, not 'Cyan=60:50,40:30'",
                 true},
        BadValue{"TransferBeyond100",
                 {"--transfer", "Cyan=50:101"},
                 "--transfer takes INK=IN:OUT,... in percent, 0 to 100, IN rising, not 'Cyan=50:101'",
                 true},
        BadValue{"AliasWithoutTarget", {"--ink-alias", "Gold"}, "--ink-alias takes FROM=TO, two ink names of the page, not 'Gold'",
                 true},
        BadValue{"ScreenOfAnUnknownInk",
                 {"--screen", "Gold=150,45"},
                 std::string("--screen names 'Gold', which is no ink of the page; ") + kSampleInks,
                 false},
        BadValue{"TransferOfAnUnknownInk",
                 {"--transfer", "black=50:55"},
                 std::string("--transfer names 'black', which is no ink of the page; ") + kSampleInks,
                 false},
        BadValue{"AliasOfAnUnknownInk",
                 {"--ink-alias", "Gold=Black"},
                 std::string("--ink-alias names 'Gold', which is no ink of the page; ") + kSampleInks,
                 false},
        BadValue{"AliasOfAnInkToItself", {"--ink-alias", "Black=Black"}, "--ink-alias 'Black=Black' names one ink twice", false},
        BadValue{"ProcessInkToProcess",
                 {"--spot-to-process", "Cyan"},
                 "--spot-to-process names 'Cyan', which is no spot ink of the page; its spot inks are 'Pantone 185, warm' "
                 "and 'Голубой лак'",
                 false},
        // A spot moved to process has no plate left to carry a screen.
        BadValue{"ScreenOfASpotMovedToProcess",
                 {"--spot-to-process", "all", "--screen", "Pantone 185, warm=150,45"},
                 "--screen names 'Pantone 185, warm', which is no ink of the page; its inks are 'Cyan', 'Magenta', "
                 "'Yellow' and 'Black'",
                 false}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
