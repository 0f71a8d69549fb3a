// TIFF pages as image editors and converters write them: strips and tiles, separate planes,
// 16-bit samples, compressed, with alpha channels. Each exports with dcs-export; every plate
// renders with Ghostscript as its channel of the file, alpha channels become no plate, and the
// plates and the preview are those of the same picture stored plainly.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>

#include "Run.h"
#include "TestTiff.h"

namespace {

using namespace e2e;

// The page spans three tiles by two, with 5 columns used in the last column of tiles and 7 rows in
// the last row. In strips of 8 rows it takes 8, 8 and 7 rows, so strips too end on a short one.
constexpr int32_t kWidth = 37, kHeight = 23;  // not a whole number of 16-pixel tiles either way
// 37 pixels * 72 / 18 = 148 points and 23 * 72 / 18 = 92. Rendering at the same 18 dpi gives one
// pixel per sample, which lets a plate be compared with the file pixel by pixel.
constexpr float kDpi = 18.0f;                 // 148 x 92 points

// `plates` and `channels` run in parallel and must be equally long: plate i is called plates[i]
// and prints sample channels[i].
struct InputKind {
    const char* what;
    uint16_t photometric;
    uint16_t samples;
    TiffStorage storage;
    std::vector<std::string> plates;  // their names, in order
    std::vector<int32_t> channels;    // the file's sample each plate prints
    std::string note;                 // stderr after "dcs-export: <page>: ", "" for nothing
};

// GoogleTest finds this by argument-dependent lookup and names the case in its output instead of
// dumping the struct's bytes.
void PrintTo(const InputKind& c, std::ostream* os) { *os << c.what; }

const std::vector<std::string> kCmyk{"Cyan", "Magenta", "Yellow", "Black"};
// These count from 0, while the notes on stderr count from 1: sample 4 is "channel 5" there.
const std::vector<int32_t> kCmykChannels{0, 1, 2, 3};

// Works on a copy, so the shared list of process inks stays as it is for the other cases.
std::vector<std::string> CmykAnd(const std::vector<std::string>& more) {
    std::vector<std::string> names = kCmyk;
    names.insert(names.end(), more.begin(), more.end());
    return names;
}

class TiffInput : public ::testing::TestWithParam<InputKind> {
protected:
    TiffInput() { fs::create_directories(home / "tmp"); }
    // Runs after the test body but before `home` is destroyed, so the folder can still be listed.
    // Export points TMPDIR at it, and a file the exporter leaves there fails the test whatever the
    // body found.
    ~TiffInput() override { EXPECT_EQ(Entries(home / "tmp"), std::vector<std::string>{}) << "temporary files left"; }

    // The file as `storage` says, exported as a plate set with an 8-bit preview at half the
    // page's resolution into folder `name`; the main file's path.
    fs::path Export(const std::string& name, const TiffStorage& storage, RunResult& r) {
        const InputKind& c = GetParam();
        // Each export gets a page file and a folder named after `name`, so one test can export
        // twice and compare the results without one set overwriting the other.
        const fs::path page = home / (name + ".tif"), folder = home / name;
        fs::create_directories(folder);
        // EXPECT rather than ASSERT, because a fatal assertion can stand only in a function
        // returning void. The file is given no ink names, so the "Spot 1" and "Spot 2" that the
        // cases expect do not come from it.
        EXPECT_TRUE(WriteTestTiff(page, kWidth, kHeight, kDpi, c.photometric, c.samples, {}, storage));
        std::vector<std::string> args{"--quiet", page.string(), "--layout", "multi", "--preview", "tiff",
                                      "--preview-dpi", "9", "--preview-depth", "3"};
        // rfind with position 0 is a prefix test. Each expected spot plate gets a colour of its
        // own on the command line, such as "Spot 1,0,50,20,0"; process plates get none.
        for (const std::string& plate : c.plates)
            if (plate.rfind("Spot ", 0) == 0)
                args.insert(args.end(), {"--spot", plate + ",0,50,20,0"});
        args.insert(args.end(), {"-o", (folder / "page.eps").string()});
        // Configuration and temporary files are directed into the test's own folder, which keeps a
        // user's settings out of the result and lets the destructor look for leftovers.
        r = e2e::Run(DCS_EXPORT_PATH, args,
                     {{"XDG_CONFIG_HOME", (home / "config").string()}, {"TMPDIR", (home / "tmp").string()}});
        // The path comes back even when the export failed; callers learn that from r.exitCode.
        return folder / "page.eps";
    }

    Folder home;
    Folder scratch;
};

// What follows a plate's header comments (its creation date differs from run to run).
std::string AfterComments(const std::string& plate) {
    // The result starts at the marker itself, so it is empty just when the marker is missing. The
    // caller rejects an empty result, as two plates without the marker would otherwise compare
    // equal.
    const size_t at = plate.find("%%EndComments");
    return at == std::string::npos ? "" : plate.substr(at);
}

// The TIFF preview the DOS EPS binary header of `file` locates.
std::string TiffPreview(const std::string& file) {
    // The header is 30 bytes long, with the preview's offset at byte 20 and its length at byte 24,
    // both little-endian. The sum is taken in 64 bits because two 32-bit values can wrap:
    // 0xFFFFFFF0 + 0x20 would come out as 0x10 and pass the check.
    if (file.size() < 30 || uint64_t{Le32(file, 20)} + Le32(file, 24) > file.size())
        return "";
    return file.substr(Le32(file, 20), Le32(file, 24));
}

// Compares with values computed from the sample formula rather than with another export, so an
// error common to all ways of storing a page would still show here.
TEST_P(TiffInput, PlatesRenderAsItsInkChannelsAndAlphaPrintsNowhere) {
    const InputKind& c = GetParam();
    RunResult r;
    const fs::path mainFile = Export("page", c.storage, r);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The whole of stderr must match, so an additional warning fails the case just as a missing
    // note does.
    EXPECT_EQ(r.err, c.note.empty() ? "" : "dcs-export: " + (home / "page.tif").string() + ": " + c.note + "\n");

    const std::vector<std::pair<std::string, std::string>> plates = LocalPlates(ReadFile(mainFile));
    // Fatal, because the loop indexes the case's plates and channels by the position of the plate
    // found.
    ASSERT_EQ(plates.size(), c.plates.size());
    for (size_t i = 0; i < plates.size(); ++i) {
        SCOPED_TRACE(c.plates[i]);
        EXPECT_EQ(plates[i].first, c.plates[i]);
        std::string error;
        // The main file gives a plate by file name, which is resolved against the main file's own
        // folder.
        const Gray rendered = RenderEps(mainFile.parent_path() / plates[i].second, static_cast<int>(kDpi),
                                        scratch.path(), error);
        ASSERT_TRUE(error.empty()) << error;
        Gray expected{kWidth, kHeight, 1, std::vector<uint8_t>(size_t{kWidth} * kHeight)};
        for (int32_t y = 0; y < kHeight; ++y) {
            for (int32_t x = 0; x < kWidth; ++x) {
                // For sample 2 at (10, 5) this is 70 + 65 + 100 = 235, and a separated file's
                // plate shows 255 - 235 = 20. The 8-bit formula serves 16-bit files too: 235 is
                // stored as 60395 give or take 127, which rounds back to 235. A minimum-is-white
                // file stores ink, so it takes the same branch as a separated one.
                const uint8_t v = TestTiffSample(x, y, c.channels[i]);
                // A plate is drawn as 255 - ink; a minimum-is-black file stores 255 - ink.
                expected.pixels[static_cast<size_t>(y) * kWidth + x] =
                    c.photometric == PHOTOMETRIC_MINISBLACK ? v : static_cast<uint8_t>(255 - v);
            }
        }
        EXPECT_EQ(FirstDifference(rendered, expected, 1), "");
    }
}

TEST_P(TiffInput, PlatesAndPreviewAreThoseOfThePlainFile) {
    const InputKind& c = GetParam();
    // The comparison covers each field of the storage, extra samples included, so a case that
    // differs from the default by its alpha channel alone still runs. Of the cases below,
    // CmykStrips is the one skipped.
    if (c.storage == TiffStorage{})
        GTEST_SKIP() << "stored plainly already";
    RunResult r, plain;
    const std::string stored = ReadFile(Export("stored", c.storage, r));
    TiffStorage plainStorage;
    // What the extra samples mean is part of the picture, not of how it is stored. Without this an
    // alpha channel would be unspecified in the plain file, and the two exports would no longer be
    // of the same page.
    plainStorage.extraSamples = c.storage.extraSamples;
    const std::string reference = ReadFile(Export("plain", plainStorage, plain));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    // Two missing previews would compare equal, so the reference must have one.
    ASSERT_FALSE(TiffPreview(reference).empty());
    // Compared inside EXPECT_TRUE so that a failure does not print the binary data of both
    // previews.
    EXPECT_TRUE(TiffPreview(stored) == TiffPreview(reference)) << "the previews differ";
    const auto storedPlates = LocalPlates(stored), plainPlates = LocalPlates(reference);
    ASSERT_EQ(storedPlates.size(), plainPlates.size());
    for (size_t i = 0; i < storedPlates.size(); ++i) {
        // Headers are cut from both plates, since the creation dates of two runs may differ.
        // Checking one side for emptiness is enough: an empty plate on the other side then fails
        // the comparison.
        const std::string plate = AfterComments(ReadFile(home / "stored" / storedPlates[i].second));
        ASSERT_FALSE(plate.empty());
        EXPECT_TRUE(plate == AfterComments(ReadFile(home / "plain" / plainPlates[i].second)))
            << "plate " << storedPlates[i].first << " differs";
    }
}

// The sample format and the sample function keep their defaults, so files described here hold
// unsigned integers from TestTiffSample.
TiffStorage Stored(uint16_t bits, bool planar, uint32_t tile, uint16_t compression, uint32_t rowsPerStrip = 8,
                   bool bigEndian = false, std::vector<uint16_t> extraSamples = {}) {
    TiffStorage s;
    s.bits = bits;
    s.planar = planar;
    s.tile = tile;
    s.compression = compression;
    s.rowsPerStrip = rowsPerStrip;
    s.bigEndian = bigEndian;
    s.extraSamples = std::move(extraSamples);
    return s;
}

// Describes the first sample past the colour ones: sample 4 of a five-sample CMYK file, sample 1
// of a two-sample gray one.
const std::vector<uint16_t> kUnassociated{EXTRASAMPLE_UNASSALPHA};

// The channel lists leave out alpha: with extra samples alpha, unspecified, alpha after CMYK,
// "Spot 1" prints sample 5, and samples 4 and 6 print nowhere. CmykAndSpotChannels gives no extra
// sample types, so both of its extras are inks. Strips of 5 rows divide the 23 rows into four full
// strips and one of 3. Each `what` becomes part of a test name, so it must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    DcsExport, TiffInput,
    ::testing::Values(
        InputKind{"CmykStrips", PHOTOMETRIC_SEPARATED, 4, {}, kCmyk, kCmykChannels, ""},
        InputKind{"CmykPlanarLzw", PHOTOMETRIC_SEPARATED, 4, Stored(8, true, 0, COMPRESSION_LZW), kCmyk,
                  kCmykChannels, ""},
        InputKind{"CmykOneDeflateStrip", PHOTOMETRIC_SEPARATED, 4, Stored(8, false, 0, COMPRESSION_ADOBE_DEFLATE, 23),
                  kCmyk, kCmykChannels, ""},
        InputKind{"CmykTiledDeflate", PHOTOMETRIC_SEPARATED, 4, Stored(8, false, 16, COMPRESSION_ADOBE_DEFLATE),
                  kCmyk, kCmykChannels, ""},
        InputKind{"CmykTiledPlanarPackBits", PHOTOMETRIC_SEPARATED, 4, Stored(8, true, 16, COMPRESSION_PACKBITS),
                  kCmyk, kCmykChannels, ""},
        InputKind{"Cmyk16Bit", PHOTOMETRIC_SEPARATED, 4, Stored(16, false, 0, COMPRESSION_NONE), kCmyk,
                  kCmykChannels, ""},
        InputKind{"Cmyk16BitBigEndianPlanarLzw", PHOTOMETRIC_SEPARATED, 4,
                  Stored(16, true, 0, COMPRESSION_LZW, 5, true), kCmyk, kCmykChannels, ""},
        InputKind{"Cmyk16BitTiledPlanar", PHOTOMETRIC_SEPARATED, 4, Stored(16, true, 16, COMPRESSION_NONE), kCmyk,
                  kCmykChannels, ""},
        InputKind{"CmykAndSpotChannels", PHOTOMETRIC_SEPARATED, 6, Stored(8, true, 16, COMPRESSION_LZW),
                  CmykAnd({"Spot 1", "Spot 2"}), {0, 1, 2, 3, 4, 5}, ""},
        // As ImageMagick writes CMYK with transparency.
        InputKind{"CmykAndAlpha", PHOTOMETRIC_SEPARATED, 5, Stored(8, false, 0, COMPRESSION_NONE, 8, false, kUnassociated),
                  kCmyk, kCmykChannels, "channel 5 is alpha, not ink: it prints on no plate"},
        InputKind{"CmykAlphaAndSpotTiled16Bit", PHOTOMETRIC_SEPARATED, 7,
                  Stored(16, false, 16, COMPRESSION_ADOBE_DEFLATE, 8, false,
                         {EXTRASAMPLE_ASSOCALPHA, EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNASSALPHA}),
                  CmykAnd({"Spot 1"}), {0, 1, 2, 3, 5}, "channels 5 and 7 are alpha, not ink: they print on no plate"},
        InputKind{"GrayMinIsBlackAndAlphaPlanar", PHOTOMETRIC_MINISBLACK, 2,
                  Stored(8, true, 0, COMPRESSION_LZW, 8, false, kUnassociated), {"Black"}, {0},
                  "channel 2 is alpha, not ink: it prints on no plate"},
        InputKind{"Gray16BitMinIsWhiteTiled", PHOTOMETRIC_MINISWHITE, 1, Stored(16, false, 16, COMPRESSION_LZW),
                  {"Black"}, {0}, ""}),
    [](const auto& info) { return std::string(info.param.what); });

// A page that cannot be read says what would make it readable: the one command between
// backticks, run as it says on the file, gives a page that exports.
struct Unreadable {
    const char* what;
    uint16_t photometric;
    uint16_t samples;
    TiffStorage storage;
};

void PrintTo(const Unreadable& c, std::ostream* os) { *os << c.what; }

class UnreadableTiff : public ::testing::TestWithParam<Unreadable> {};

// Takes the advice from the error message literally: the export is refused, the command is picked
// out of stderr and run, and its output is exported.
TEST_P(UnreadableTiff, SaysHowToConvertItAndTheConversionExports) {
    const Unreadable& c = GetParam();
    Folder home;
    // These file names matter: the command is expected to spell its files in.tif and out.tif, and
    // the loop below replaces exactly those words with the full paths.
    const fs::path in = home / "in.tif", out = home / "out.tif";
    ASSERT_TRUE(WriteTestTiff(in, 40, 24, kDpi, c.photometric, c.samples, {}, c.storage));
    const std::map<std::string, std::string> env{{"XDG_CONFIG_HOME", (home / "config").string()},
                                                 {"TMPDIR", home.path().string()}};
    const RunResult refused = e2e::Run(DCS_EXPORT_PATH, {"--quiet", in.string(), "-o", (home / "in.eps").string()}, env);
    ASSERT_EQ(refused.exitCode, 1) << refused.err;
    std::smatch hint;
    // Other words may stand between "convert with" and the first backtick; the group takes what
    // lies between the backticks. The match keeps iterators into refused.err, so that string must
    // outlive `hint`.
    ASSERT_TRUE(std::regex_search(refused.err, hint, std::regex("convert with [^`]*`([^`]+)`"))) << refused.err;
    std::vector<std::string> words;
    // Splits at white space without regard to quotes, so the hinted command has to consist of
    // plain words.
    std::istringstream command(hint[1].str());
    for (std::string word; command >> word;)
        words.push_back(word == "in.tif" ? in.string() : word == "out.tif" ? out.string() : word);
    // The first word of the command selects the program to run. A hint that names another program
    // fails at the count below, before at() could throw.
    const std::map<std::string, std::string> programs{{"tiffcp", TIFFCP_PATH}, {"convert", IMAGEMAGICK_PATH}};
    ASSERT_EQ(programs.count(words.front()), 1u) << "a command of an unknown program: " << hint[1];
    const std::string program = programs.at(words.front());
    // The skip comes after the refusal and the hint have been checked, so those are tested even
    // where the converter is absent.
    if (program.empty())
        GTEST_SKIP() << words.front() << " is not installed";
    const RunResult converted = e2e::Run(program, std::vector<std::string>(words.begin() + 1, words.end()));
    ASSERT_EQ(converted.exitCode, 0) << hint[1] << ": " << converted.err;
    const RunResult exported =
        e2e::Run(DCS_EXPORT_PATH, {"--quiet", out.string(), "-o", (home / "out.eps").string()}, env);
    EXPECT_EQ(exported.exitCode, 0) << exported.err;
    // The converted page must export without a note or warning, not merely succeed.
    EXPECT_EQ(exported.err, "");
}

// At depths other than 8 and 16 the writer stores zeros, which is enough here: these cases check
// the refusal and the conversion, not the picture.
TiffStorage Depth(uint16_t bits, uint16_t sampleFormat) {
    TiffStorage s;
    s.bits = bits;
    s.sampleFormat = sampleFormat;
    return s;
}

// A tile of 2064 x 2064 pixels with 4 bytes each is 17,040,384 bytes, just over 16 MiB
// (16,777,216); a side of 2048 would be exactly 16 MiB. Deflate keeps the file small, and one such
// tile covers the whole 40 x 24 page.
INSTANTIATE_TEST_SUITE_P(
    DcsExport, UnreadableTiff,
    ::testing::Values(Unreadable{"Rgb", PHOTOMETRIC_RGB, 3, {}},
                      Unreadable{"FourBitGray", PHOTOMETRIC_MINISWHITE, 1, Depth(4, SAMPLEFORMAT_UINT)},
                      Unreadable{"FloatingPointCmyk", PHOTOMETRIC_SEPARATED, 4, Depth(32, SAMPLEFORMAT_IEEEFP)},
                      Unreadable{"TilesOver16MiB", PHOTOMETRIC_SEPARATED, 4,
                                 Stored(8, false, 2064, COMPRESSION_ADOBE_DEFLATE)}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace

namespace {

// A damaged tag that the page depends on (its size, resolution and unit, samples, bits, inks,
// extra samples, planes) fails the export on one line naming the tag: libtiff drops such a tag
// with no more than a warning, and the page would come out at another size or with other inks
// (an XResolution past the end of the file gave 72 dpi and exit status 0).
TEST(DamagedTiff, ATagThePageDependsOnFailsTheExportNamingIt) {
    struct Case {
        uint16_t tag;
        TagDamage damage;
        const char* name;  // as libtiff and the message name it
    };
    // An entry of a classic TIFF holds up to 4 bytes of value itself, so an offset can be spoiled
    // just for longer values: the resolutions (8 bytes each), the ink names, and BitsPerSample
    // with five 2-byte numbers. The tags with a single short value are given an unknown type
    // instead.
    const Case cases[] = {
        {TIFFTAG_XRESOLUTION, TagDamage::ValuePastTheEnd, "XResolution"},
        {TIFFTAG_YRESOLUTION, TagDamage::ValuePastTheEnd, "YResolution"},
        {TIFFTAG_XRESOLUTION, TagDamage::UnknownType, "XResolution"},
        {TIFFTAG_RESOLUTIONUNIT, TagDamage::UnknownType, "ResolutionUnit"},
        {TIFFTAG_INKNAMES, TagDamage::ValuePastTheEnd, "InkNames"},
        {TIFFTAG_BITSPERSAMPLE, TagDamage::ValuePastTheEnd, "BitsPerSample"},
        {TIFFTAG_SAMPLESPERPIXEL, TagDamage::UnknownType, "SamplesPerPixel"},
        {TIFFTAG_EXTRASAMPLES, TagDamage::UnknownType, "ExtraSamples"},
        {TIFFTAG_PLANARCONFIG, TagDamage::UnknownType, "PlanarConfiguration"},
        {TIFFTAG_IMAGEWIDTH, TagDamage::UnknownType, "ImageWidth"},
    };
    Folder home;
    fs::create_directories(home / "out");
    const std::map<std::string, std::string> env{{"XDG_CONFIG_HOME", (home / "config").string()},
                                                 {"TMPDIR", home.path().string()}};
    const fs::path page = home / "page.tif";
    // Captures by reference and exports whatever the page file holds at the time of the call, so
    // the undamaged and the damaged files go through the same command.
    auto exportPage = [&] {
        return e2e::Run(DCS_EXPORT_PATH,
                        {"--quiet", page.string(), "--spot", "Gold,0,20,80,0", "-o", (home / "out" / "page.eps").string()},
                        env);
    };
    const std::vector<std::string> inks{"Cyan", "Magenta", "Yellow", "Black", "Gold"};
    // Five samples with names give the file the InkNames and ExtraSamples tags that the cases
    // spoil. At 144 dpi the page is 8 x 4 points; falling back to 72 dpi would double it to 16 x
    // 8.
    ASSERT_TRUE(WriteTestTiff(page, 16, 8, 144.0f, PHOTOMETRIC_SEPARATED, 5, inks));
    RunResult r = exportPage();
    // Shows that the command works on the sound file, so that a failure in the loop can be put
    // down to the damaged tag.
    ASSERT_EQ(r.exitCode, 0) << "the undamaged file: " << r.err;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.damage == TagDamage::UnknownType ? " of no known type" : " past the end"));
        // The successful export above has left its files here, and they would fail the check for
        // an empty folder at the end of the loop.
        fs::remove_all(home / "out");
        fs::create_directories(home / "out");
        // Written anew for each case; otherwise the damage would add up, and the message could
        // name a tag spoiled earlier.
        ASSERT_TRUE(WriteTestTiff(page, 16, 8, 144.0f, PHOTOMETRIC_SEPARATED, 5, inks));
        ASSERT_TRUE(DamageTiffTag(page, c.tag, c.damage));
        r = exportPage();
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(r.err.rfind("dcs-export: cannot read the page " + page.string() + ": ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("\"" + std::string(c.name) + "\""), std::string::npos) << r.err;
        // Exactly one line break means that no separate warning accompanies the message.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // A refused page must leave nothing behind, not even a partial plate.
        EXPECT_EQ(Entries(home / "out"), std::vector<std::string>{});
    }
}

// A file that states no resolution is taken at 72 dpi, one pixel a point, unless --dpi says
// otherwise.
TEST(TiffResolution, AFileThatStatesNoneIsTakenAt72Dpi) {
    Folder home;
    const std::map<std::string, std::string> env{{"XDG_CONFIG_HOME", (home / "config").string()},
                                                 {"TMPDIR", home.path().string()}};
    const fs::path page = home / "page.tif";
    // A dpi of 0 makes the writer leave out the resolution tags.
    ASSERT_TRUE(WriteTestTiff(page, 144, 72, 0.0f, PHOTOMETRIC_SEPARATED, 4));
    // The box is pixels * 72 / dpi: 144 x 72 pixels stay 144 x 72 points at 72 dpi and become 72 x
    // 36 with --dpi 144.
    const struct {
        std::vector<std::string> flags;
        const char* box;
    } cases[] = {{{}, "%%BoundingBox: 0 0 144 72"}, {{"--dpi", "144"}, "%%BoundingBox: 0 0 72 36"}};
    for (const auto& c : cases) {
        std::vector<std::string> args{"--quiet", page.string(), "--layout", "single", "-o", (home / "page.eps").string()};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        const RunResult r = e2e::Run(DCS_EXPORT_PATH, args, env);
        // Fatal because both cases write the same page.eps: after a failed second run, the file
        // read below could still be the first one's.
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(ReadFile(home / "page.eps").find(c.box), std::string::npos) << c.box;
    }
}

}  // namespace
