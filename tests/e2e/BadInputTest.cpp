// Pages dcs-export cannot export and folders it cannot fill: each is refused with exit status 1
// and one line on stderr saying why (naming no temporary file), and leaves nothing behind, neither in the output's folder
// (no main file, no plate files) nor in the temporary folder (no "~px" files).
#include <gtest/gtest.h>

#include <unistd.h>

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Run.h"
#include "TestTiff.h"

namespace {

using namespace e2e;

// Where a test mounts a tmpfs of its own: over the output's folder or the temporary folder.
enum class Mount { None, Output, Temporary };

struct BadInput {
    const char* what;
    const char* page;  // a file the test folder has (see Refused) or missing.tif, which it does not
    std::vector<std::string> flags;
    Mount mount;
    const char* mountOptions;  // "ro", or the tmpfs's size
    const char* message;       // part of the one line on stderr
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.what; }

class Refused : public ::testing::TestWithParam<BadInput> {
protected:
    Refused() {
        fs::create_directories(tmp);
        fs::create_directories(out);
        EXPECT_TRUE(WriteTestTiff(home / "rgb.tif", 8, 8, 72.0f, PHOTOMETRIC_RGB, 3));
        // Cyan, Magenta, Yellow, Black and two unnamed extra channels: "Spot 1" and "Spot 2".
        EXPECT_TRUE(WriteTestTiff(home / "two-spots.tif", 8, 8, 72.0f, PHOTOMETRIC_SEPARATED, 6));
        // Files a page cannot be read from as they are, each of which a converter can mend.
        TiffStorage storage;
        storage.bits = 4;
        EXPECT_TRUE(WriteTestTiff(home / "gray-4-bit.tif", 8, 8, 72.0f, PHOTOMETRIC_MINISWHITE, 1, {}, storage));
        storage.bits = 32;
        storage.sampleFormat = SAMPLEFORMAT_IEEEFP;
        EXPECT_TRUE(WriteTestTiff(home / "cmyk-float.tif", 8, 8, 72.0f, PHOTOMETRIC_SEPARATED, 4, {}, storage));
        storage = {};
        storage.tile = 2064;  // 17 MB a tile
        storage.compression = COMPRESSION_ADOBE_DEFLATE;
        EXPECT_TRUE(WriteTestTiff(home / "big-tiles.tif", 8, 8, 72.0f, PHOTOMETRIC_SEPARATED, 4, {}, storage));
        EXPECT_TRUE(WriteTestTiff(home / "gray-and-spot.tif", 8, 8, 72.0f, PHOTOMETRIC_MINISBLACK, 2));
        // Files that are no page at all, named as TIFF files.
        WriteFile(home / "notes.tif", "here is the page\n");
        WriteFile(home / "picture.tif", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(24, '\0'));
        WriteFile(home / "empty.tif", "");
    }

    Folder home;
    fs::path tmp = home / "tmp";
    fs::path out = home / "out";
};

TEST_P(Refused, ExitsOneWithOneLineAndLeavesNothing) {
    const BadInput c = GetParam();
    std::unique_ptr<Tmpfs> tmpfs;
    if (c.mount != Mount::None) {
        if (geteuid() != 0)
            GTEST_SKIP() << "mounting a tmpfs needs root";
        tmpfs = std::make_unique<Tmpfs>(c.mount == Mount::Output ? out : tmp, c.mountOptions);
        if (!tmpfs->mounted())
            GTEST_SKIP() << "cannot mount a tmpfs (" << c.mountOptions << "): " << tmpfs->error();
    }
    std::vector<std::string> args{"--quiet"};
    args.push_back(*c.page != '\0' ? (home / c.page).string() : "--sample");
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    args.insert(args.end(), {"-o", (out / "page.eps").string()});
    const RunResult r = e2e::Run(DCS_EXPORT_PATH, args,
                                 {{"XDG_CONFIG_HOME", (home / "config").string()}, {"TMPDIR", tmp.string()}});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err.rfind("dcs-export: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // The line names the user's files, never the temporary ones of the run or of the filter.
    EXPECT_EQ(r.err.find(tmp.string()), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("~px"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Entries(out), std::vector<std::string>{}) << "left in the output's folder";
    EXPECT_EQ(Entries(tmp), std::vector<std::string>{}) << "left in the temporary folder";
}

// At 60 dpi the sample's six plates are about 330 KiB together, each about 55 KiB.
const std::vector<std::string> kSingle{"--dpi", "60", "--layout", "single"};
const std::vector<std::string> kMulti{"--dpi", "60", "--layout", "multi"};

INSTANTIATE_TEST_SUITE_P(
    DcsExport, Refused,
    ::testing::Values(
        BadInput{"MissingTiff", "missing.tif", {}, Mount::None, "", "missing.tif: No such file or directory"},
        BadInput{"RgbTiff", "rgb.tif", {}, Mount::None, "",
                 "a page is a separated (CMYK and spot inks) or a one-sample grayscale image; convert with "
                 "ImageMagick: `convert in.tif -colorspace CMYK out.tif`"},
        BadInput{"FourBitTiff", "gray-4-bit.tif", {}, Mount::None, "",
                 "samples of 4 bits are not read (8 or 16 bits are); convert with ImageMagick: "
                 "`convert in.tif -depth 8 out.tif`"},
        BadInput{"FloatingPointTiff", "cmyk-float.tif", {}, Mount::None, "",
                 "floating-point samples are not read (unsigned 8 or 16 bits are); convert with ImageMagick: "
                 "`convert in.tif -depth 8 out.tif`"},
        BadInput{"TilesTooLarge", "big-tiles.tif", {}, Mount::None, "",
                 "tiles of 2064 x 2064 pixels are larger than this host reads (16 MiB); convert with "
                 "`tiffcp -s -c none -p contig in.tif out.tif`"},
        BadInput{"GrayWithAnExtraInkChannel", "gray-and-spot.tif", {}, Mount::None, "",
                 "a grayscale page prints as Black alone, and this one has 1 more ink channel;"},
        BadInput{"TextNamedTiff", "notes.tif", {}, Mount::None, "",
                 "notes.tif: not a TIFF, PDF or PostScript file: it starts with text"},
        BadInput{"PngNamedTiff", "picture.tif", {}, Mount::None, "", "not a TIFF, PDF or PostScript file: it is a PNG image"},
        BadInput{"EmptyFile", "empty.tif", {}, Mount::None, "", "not a TIFF, PDF or PostScript file: it is empty"},
        BadInput{"FewerSpotsThanExtraChannels", "two-spots.tif", {"--spot", "Spot 1,0,0,0,50"}, Mount::None, "",
                 "the spot ink 'Spot 2' has no CMYK colour"},
        BadInput{"MoreSpotsThanExtraChannels",
                 "two-spots.tif",
                 {"--spot", "Spot 1,0,0,0,50", "--spot", "Spot 2,0,50,0,0", "--spot", "Spot 3,50,0,0,0"},
                 Mount::None,
                 "",
                 "so --spot options name its spot channels in channel order, and it has 2 where 3 --spot options were given"},
        BadInput{"ReadOnlyOutputFolder", "", kSingle, Mount::Output, "ro", "Read-only file system"},
        // A read-only file system refuses root too, where permission bits do not.
        BadInput{"ReadOnlyOutputFolderMultiFile", "", kMulti, Mount::Output, "ro", "Read-only file system"},
        // Single-file: the plates go to the temporary folder, and the output does not fit its own.
        BadInput{"OutputFolderFull", "", kSingle, Mount::Output, "64k", "No space left on device"},
        // The second plate finds the disk full; the first must go again.
        BadInput{"OutputFolderFullOfPlatesMultiFile", "", kMulti, Mount::Output, "64k", "No space left on device"},
        // The plates fit in the temporary folder; the file that holds them all does not.
        BadInput{"TemporaryFolderFullForTheFile", "", kSingle, Mount::Temporary, "512k", "error 26484"},
        // The plates (single-file), the preview and the plug-in's own temporary files have no room.
        BadInput{"TemporaryFolderFull",
                 "",
                 {"--dpi", "60", "--layout", "single", "--preview", "tiff"},
                 Mount::Temporary,
                 "16k",
                 "No space left on device"},
        // The plates go beside the output; the composite, written after them, has no room.
        BadInput{"TemporaryFolderFullForTheComposite",
                 "",
                 {"--dpi", "20", "--layout", "multi", "--composite", "full"},
                 Mount::Temporary,
                 "16k",
                 "EPS filter: cannot write the composite: No space left on device"},
        BadInput{"TemporaryFolderFullMultiFile",
                 "",
                 {"--dpi", "60", "--layout", "multi", "--preview", "tiff"},
                 Mount::Temporary,
                 "16k",
                 "error 26484"}),
    [](const auto& info) { return std::string(info.param.what); });

// A folder the user may not write in says so in both layouts, before anything is written. Root
// writes past permission bits, so the run is an unprivileged user's (setpriv, as nobody).
TEST(UnwritableFolder, SaysPermissionDeniedInEitherLayout) {
    if (geteuid() != 0 || access(SETPRIV_PATH, X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv (util-linux) to run as another user";
    Folder home;
    const fs::path tmp = home / "tmp", out = home / "out";
    fs::create_directories(tmp);
    fs::create_directories(out);
    fs::permissions(home.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(tmp, fs::perms::all | fs::perms::sticky_bit);
    fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const struct {
        const char* layout;
        std::string message;
    } cases[] = {{"multi", "cannot write plate files in " + out.string() + ": Permission denied"},
                 {"single", "cannot create " + (out / "page.eps").string() + ": Permission denied"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        const RunResult r = e2e::Run(SETPRIV_PATH,
                                     {"--reuid=65534", "--regid=65534", "--clear-groups", DCS_EXPORT_PATH, "--quiet",
                                      "--sample", "--dpi", "20", "--layout", c.layout, "-o", (out / "page.eps").string()},
                                     {{"XDG_CONFIG_HOME", (home / "config").string()}, {"TMPDIR", tmp.string()}});
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(Entries(out), std::vector<std::string>{});
        EXPECT_EQ(Entries(tmp), std::vector<std::string>{});
    }
}

}  // namespace
