// Arguments a careless or hostile user gives dcs-export: special files and oversized files as
// settings or as the page, names that cannot be written and read back exactly, pages and previews
// beyond what the host, the clip data's 32-bit fields and the file format hold, PostScript pages
// that reach for the run's own files or print without end. Each is refused with exit status 1
// and one line on stderr that names the limit, before anything is written (nothing new in the
// output's folder or the temporary folder, the settings file and the special files as they
// were), or gives a correct output that dcs-inspect reads back and that is all the output's
// folder holds. Neither takes long, nor much memory when the row bounds it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "Run.h"
#include "TestTiff.h"

namespace {

using namespace e2e;

const std::string kLongName(10000, 'S');
// The limit on file sizes of one row: a settings file a little smaller than it is copied, the
// copy with one more setting is not.
const int64_t kCopyLimit = 8192;
// The settings file every row may name: small, and known byte for byte.
const std::string kSettings = "; the user's settings\n[EPSExport]\nIncludeHeader=0\n";

struct Hostile {
    const char* what;
    std::vector<std::string> args;  // "{home}" and "{out}" stand for the test's folders
    int exitCode;                   // 1: refused; 0: a correct output
    const char* message;            // part of the line on stderr, or of the summary on stdout
    int64_t fileSizeLimit = 0;      // RLIMIT_FSIZE for the run, when not 0
    long peakMib = 0;               // the most memory the run may take, when not 0
};

void PrintTo(const Hostile& c, std::ostream* os) { *os << c.what; }

std::function<bool(const fs::path&)> PostScript(const std::string& text) {
    return [text](const fs::path& p) {
        WriteFile(p, "%!PS\n" + text);
        return true;
    };
}

// 64 KiB of text without a line feed on the operand stack.
const std::string kLine = "65536 string 0 1 65535 { 1 index exch 120 put } for\n";
const std::string kInk = "0 0 0 1 setcmykcolor 0 0 72 72 rectfill\n";

// A page that, while it is separated, finds the files beside Ghostscript's temporary files and
// beside their folder, and does `action` to each of those named like the run's copy of the
// settings: `rewrite` puts a string in place of a file, `grow` adds that many 64 KiB of comment
// to it. Every refusal of the sandbox is ignored: the page prints whatever it could do.
std::string ReachesForTheSettings(const std::string& action) {
    return R"(/cat { exch dup length 2 index length add string dup dup 4 2 roll copy length 4 -1 roll putinterval } def
/dirof { dup length 1 sub -1 0 { 2 copy get 47 eq { 0 exch getinterval exit } { pop } ifelse } for } def
/rewrite { exch (w) file dup 3 -1 roll writestring closefile } def
/grow { exch (a) file 65536 string 0 1 65535 { 1 index exch 59 put } for 3 -1 roll
        { 2 copy writestring } repeat pop closefile } def
currentpagedevice /Name get (bbox) ne {
  (x) (w) .tempfile closefile dirof /here exch def
  [ { here (/ini*) cat { dup length string copy } 1024 string filenameforall } stopped pop
    { here (/../ini*) cat { dup length string copy } 1024 string filenameforall } stopped pop ]
  { { )" + action + R"( } stopped pop } forall
} if
)" + kInk + "showpage\n";
}

// The pages the rows name, made when a row needs one.
const std::map<std::string, std::function<bool(const fs::path&)>>& Pages() {
    static const std::map<std::string, std::function<bool(const fs::path&)>> pages = {
        {"one.tif", [](const fs::path& p) { return WriteTestTiff(p, 1, 1, 72.0f, PHOTOMETRIC_MINISWHITE, 1); }},
        {"wide.tif", [](const fs::path& p) { return WriteTestTiff(p, 20000, 1, 72.0f, PHOTOMETRIC_MINISWHITE, 1); }},
        {"ten-inches.tif", [](const fs::path& p) { return WriteTestTiff(p, 720, 720, 72.0f, PHOTOMETRIC_MINISWHITE, 1); }},
        {"dense.tif", [](const fs::path& p) { return WriteTestTiff(p, 8, 8, 60000.0f, PHOTOMETRIC_MINISWHITE, 1); }},
        {"long-spot.tif",
         [](const fs::path& p) {
             return WriteTestTiff(p, 4, 4, 72.0f, PHOTOMETRIC_SEPARATED, 5, {"Cyan", "Magenta", "Yellow", "Black", kLongName});
         }},
        // 1.76 billion pixels: one plate is beyond 2 GiB in any layout.
        {"huge-gray.tif", [](const fs::path& p) { return WriteFlatTiff(p, 42000, 42000, 1, 72.0f); }},
        // Five plates of 400 million pixels: each fits, all five in one file do not.
        {"big-spot.tif", [](const fs::path& p) { return WriteFlatTiff(p, 20000, 20000, 5, 300.0f); }},
        // Four plates of 100 million pixels: one file holds them at one byte a sample, not at six.
        {"flat-cmyk.tif", [](const fs::path& p) { return WriteFlatTiff(p, 10000, 10000, 4, 300.0f); }},
        // 576 million pixels: a plate fits, a CMYK composite of them (four samples a pixel) does not.
        {"big-gray.tif", [](const fs::path& p) { return WriteFlatTiff(p, 24000, 24000, 1, 300.0f); }},
        // 1333 inches on a side at 18 dpi: a composite at 72 dpi has 16 times the plates' pixels.
        {"coarse-gray.tif", [](const fs::path& p) { return WriteFlatTiff(p, 24000, 24000, 1, 18.0f); }},
        {"rewrites-settings.ps", PostScript(ReachesForTheSettings("([DCS Filter]\\nFile Type=1\\n) rewrite"))},
        {"grows-settings.ps", PostScript(ReachesForTheSettings("2048 grow"))},
        {"prints-256MiB.ps", PostScript(kLine + "4096 { dup print } repeat pop\n" + kInk + "showpage\n")},
        {"fails-after-printing.ps", PostScript(kLine + "256 { dup print } repeat pop (\\n) print\nfailsonpurpose\n")},
        // A4 at the survey's resolution, 720 points square past it.
        {"grows-at-full-resolution.ps",
         PostScript("currentpagedevice /HWResolution get 0 get 19 gt { << /PageSize [720 720] >> setpagedevice } if\n" +
                    kInk + "showpage\n")},
        {"names-a-spot-then-prints.ps",
         PostScript("[/Separation (Late) /DeviceCMYK {dup 0 mul exch dup 0 mul exch dup 0 mul exch}] setcolorspace "
                    "1 setcolor 0 0 72 72 rectfill showpage\n" + kLine + "64 { dup print } repeat pop\n")},
    };
    return pages;
}

class HostileArgument : public ::testing::TestWithParam<Hostile> {
protected:
    HostileArgument() {
        fs::create_directories(tmp);
        fs::create_directories(out);
        fs::create_directories(home / "folder.ini");
        fs::create_directories(home / "folder.pdf");
        EXPECT_EQ(mkfifo((home / "fifo.ini").c_str(), 0600), 0);
        EXPECT_EQ(mkfifo((home / "fifo.pdf").c_str(), 0600), 0);
        // A device node of our own that reads as empty, never one of the system's.
        EXPECT_EQ(mknod((home / "device.pdf").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0) << std::strerror(errno);
        WriteFile(home / "huge.ini", "");
        fs::resize_file(home / "huge.ini", (uintmax_t{16} << 20) + 1);  // sparse: no disk is used
        WriteFile(home / "settings.ini", kSettings);
        WriteFile(home / "padded.ini", "; " + std::string(kCopyLimit - 16, '-') + "\n");
    }

    std::vector<std::string> Arguments(const std::vector<std::string>& args) const {
        std::vector<std::string> result;
        for (std::string arg : args) {
            for (const auto& [name, value] : {std::pair{std::string("{home}"), home.path().string()},
                                              std::pair{std::string("{out}"), out.string()}}) {
                for (size_t at; (at = arg.find(name)) != std::string::npos;)
                    arg.replace(at, name.size(), value);
            }
            const auto page = Pages().find(arg);
            if (page != Pages().end()) {
                arg = (home / arg).string();
                EXPECT_TRUE(page->second(arg)) << "cannot write the page " << arg;
            }
            result.push_back(arg);
        }
        return result;
    }

    // A run that blocks is a failure, not a hung test.
    static RunResult RunWithin(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
        Process run(DCS_EXPORT_PATH, args, env);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (run.Running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (run.Running()) {
            ADD_FAILURE() << "still running after 120 s";
            run.Kill(SIGKILL);
        }
        return run.Wait();
    }

    RunResult RunDcsExport(const Hostile& c) {
        const std::vector<std::string> args = Arguments(c.args);
        const std::map<std::string, std::string> env{{"XDG_CONFIG_HOME", (home / "config").string()},
                                                     {"TMPDIR", tmp.string()}};
        if (c.fileSizeLimit == 0)
            return RunWithin(args, env);
        // A write past the limit fails with EFBIG instead of ending the program.
        struct sigaction ignore = {}, saved = {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &saved);
        rlimit old, limit;
        getrlimit(RLIMIT_FSIZE, &old);
        limit = old;
        limit.rlim_cur = static_cast<rlim_t>(c.fileSizeLimit);
        setrlimit(RLIMIT_FSIZE, &limit);
        RunResult r = RunWithin(args, env);
        setrlimit(RLIMIT_FSIZE, &old);
        sigaction(SIGXFSZ, &saved, nullptr);
        return r;
    }

    Folder home;
    fs::path tmp = home / "tmp";
    fs::path out = home / "out";
};

TEST_P(HostileArgument, IsRefusedOnOneLineOrExportsCorrectly) {
    const Hostile c = GetParam();
    const RunResult r = RunDcsExport(c);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (c.exitCode == 0) {
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        const RunResult inspect = e2e::Run(DCS_INSPECT_PATH, {(out / "page.eps").string()});
        EXPECT_EQ(inspect.exitCode, 0) << inspect.out << inspect.err;
        for (const std::string& name : Entries(out))
            EXPECT_NE(r.out.find((out / name).string()), std::string::npos) << name << " is no file of the summary's";
    } else {
        EXPECT_EQ(r.err.rfind("dcs-export: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(Entries(out), std::vector<std::string>{}) << "written to the output's folder";
    }
    EXPECT_EQ(Entries(tmp), std::vector<std::string>{}) << "left in the temporary folder";
    EXPECT_EQ(ReadFile(home / "settings.ini"), kSettings);
    if (c.peakMib != 0) {
        EXPECT_GT(r.peakKib, 0) << "no peak memory known";
        EXPECT_LT(r.peakKib, c.peakMib * 1024) << "KiB at the most";
    }
    EXPECT_TRUE(fs::is_fifo(home / "fifo.ini"));
    EXPECT_TRUE(fs::is_fifo(home / "fifo.pdf"));
    EXPECT_TRUE(fs::is_character_file(home / "device.pdf"));
    EXPECT_TRUE(fs::is_directory(home / "folder.ini"));
    EXPECT_EQ(fs::file_size(home / "huge.ini"), (uintmax_t{16} << 20) + 1);
}

const std::string kOutput = "{out}/page.eps";

INSTANTIATE_TEST_SUITE_P(
    DcsExport, HostileArgument,
    ::testing::Values(
        Hostile{"SettingsFifo", {"--sample", "--ini", "{home}/fifo.ini", "-o", kOutput}, 1, "fifo.ini is a FIFO, not a regular file"},
        Hostile{"SettingsFolder", {"--sample", "--ini", "{home}/folder.ini", "-o", kOutput}, 1, "is a folder, not a regular file"},
        Hostile{"SettingsOversized", {"--sample", "--ini", "{home}/huge.ini", "-o", kOutput}, 1,
                "16777217 bytes; a settings file has at most 16 MiB"},
        Hostile{"OptionsSettingsFifo", {"options", "--ini", "{home}/fifo.ini"}, 1, "fifo.ini is a FIFO, not a regular file"},
        Hostile{"OptionsSettingsFolder", {"options", "--ini", "{home}/folder.ini"}, 1, "is a folder, not a regular file"},
        Hostile{"OptionsSettingsOversized", {"options", "--ini", "{home}/huge.ini"}, 1, "a settings file has at most 16 MiB"},
        Hostile{"PageFifo", {"{home}/fifo.pdf", "-o", kOutput}, 1, "fifo.pdf is a FIFO, not a regular file"},
        Hostile{"PageDevice", {"{home}/device.pdf", "-o", kOutput}, 1, "device.pdf is a character device, not a regular file"},
        Hostile{"PageFolder", {"{home}/folder.pdf", "-o", kOutput}, 1, "folder.pdf is a folder, not a regular file"},
        // A page reaches no file of the run's: the layout asked for is the one written, and the
        // settings it runs with are never read beyond what they are.
        Hostile{"PageRewritesTheSettingsCopy", {"rewrites-settings.ps", "--layout", "single", "--dpi", "20", "-o", kOutput},
                0, "DCS 2.0 single file, 4 plates inside it"},
        Hostile{"PageGrowsTheSettingsCopy", {"grows-settings.ps", "--layout", "single", "--dpi", "20", "-o", kOutput}, 0,
                "DCS 2.0 single file, 4 plates inside it", 0, 100},
        // Of what Ghostscript prints, its end is kept and a bounded amount read.
        Hostile{"PagePrintsWithoutEnd", {"prints-256MiB.ps", "--dpi", "20", "-o", kOutput}, 1,
                "Ghostscript printed more than 64 MiB to count the file's pages and was stopped", 0, 100},
        Hostile{"PageFailsAfterPrinting", {"fails-after-printing.ps", "--dpi", "20", "-o", kOutput}, 1,
                "Error: /undefined in failsonpurpose"},
        // What the size check passed is what is read back: a page that separates larger than its
        // survey found is refused, not exported at whatever size it drew.
        Hostile{"PageGrowsPastItsSurvey", {"grows-at-full-resolution.ps", "--dpi", "20", "-o", kOutput}, 1,
                "Ghostscript separated page 1 at 20 dpi into 200 x 200 pixels, not the 165 x 234 it found at first"},
        Hostile{"PageNamesASpotThenPrints", {"names-a-spot-then-prints.ps", "--dpi", "20", "-o", kOutput}, 0,
                "plate 5  Late"},
        // Settings that do not exist yet are the defaults: a multi-file export.
        Hostile{"SettingsMissing", {"--sample", "--dpi", "20", "--ini", "{home}/new.ini", "-o", kOutput}, 0,
                "DCS 2.0 main file, 6 plates"},
        // The copy of the settings takes the flags of the run, or the run stops.
        Hostile{"FlagNotWritten",
                {"--sample", "--dpi", "20", "--layout", "single", "--ini", "{home}/padded.ini", "-o", kOutput},
                1,
                "cannot set File Type in the temporary copy of the settings: File too large",
                kCopyLimit},
        Hostile{"OutputWithBackslash", {"--sample", "--dpi", "20", "-o", "{out}/a\\b.eps"}, 1,
                "file name a\\b.eps holds a backslash"},
        Hostile{"OutputNotUtf8", {"--sample", "--dpi", "20", "-o", "{out}/bad\xff.eps"}, 1,
                "bad\\xff.eps is not valid UTF-8"},
        Hostile{"SpotNameOf10KB", {"long-spot.tif", "--spot", kLongName + ",0,0,0,100", "-o", kOutput}, 1,
                "takes 10000 bytes in the DCS comments; an ink name takes at most 200 bytes"},
        Hostile{"PageBeyond32BitUnits", {"wide.tif", "--dpi", "1", "-o", kOutput}, 1,
                "is 20000 inches long; the host describes pages of at most 8454 inches"},
        Hostile{"ResolutionBeyond32Bits", {"dense.tif", "-o", kOutput}, 1, "a resolution of 60000 dpi is outside"},
        Hostile{"PlateBeyond2GiB", {"huge-gray.tif", "--layout", "multi", "-o", kOutput}, 1,
                "a plate of 42000 x 42000 pixels can take up to"},
        Hostile{"SingleFileBeyond2GiB", {"big-spot.tif", "--spot", "Spot 1,0,0,0,50", "--layout", "single", "-o", kOutput},
                1, "the single file with its 5 plates can take up to"},
        // JPEG plates are counted at their 8-bit size, not at six bytes a sample, JPEG's worst.
        Hostile{"SingleFileOfJpegPlatesAtTheir8BitSize",
                {"flat-cmyk.tif", "--layout", "single", "--plate-encoding", "jpeg", "-o", kOutput}, 0,
                "DCS 2.0 single file, 4 plates inside it"},
        // 4 x 3 inches at 4500 dpi: six plates of 243 million pixels fit in one file, not with a
        // CMYK composite of them.
        Hostile{"SingleFileWithCompositeBeyond2GiB",
                {"--sample", "--dpi", "4500", "--layout", "single", "--composite", "full", "-o", kOutput}, 1,
                "the single file with its 6 plates and its CMYK composite of 18000 x 13500 pixels can take up to"},
        Hostile{"MainFileWithCompositeBeyond2GiB", {"big-gray.tif", "--layout", "multi", "--composite", "full", "-o", kOutput},
                1, "the main file with its CMYK composite of 24000 x 24000 pixels can take up to"},
        Hostile{"ProofCompositeOfACoarsePageBeyond2GiB",
                {"coarse-gray.tif", "--layout", "multi", "--composite", "gray72", "-o", kOutput}, 1,
                "the main file with its gray composite of 96000 x 96000 pixels can take up to"},
        // 4 x 3 inches at 4800 dpi: six plates of 276 million pixels and a 1200 dpi colour preview.
        Hostile{"SampleAt4800DpiWithPreview",
                {"--sample", "--dpi", "4800", "--layout", "single", "--preview", "wmf", "--preview-dpi", "1200", "-o", kOutput},
                1,
                "--layout multi writes each plate to a file of its own"},
        Hostile{"MetafilePreviewBeyond16Bits", {"wide.tif", "--preview", "wmf", "--preview-dpi", "144", "-o", kOutput}, 1,
                "a metafile preview of 40000 x 2 pixels is more than 32767 pixels on a side"},
        Hostile{"PreviewOfTooManyPixels", {"ten-inches.tif", "--preview", "tiff", "--preview-dpi", "1200", "-o", kOutput}, 1,
                "a preview of 12000 x 12000 pixels is more than the 67108864 pixels"},
        // A page smaller than one preview pixel still has a preview of one.
        Hostile{"PreviewOfATinyPage", {"one.tif", "--dpi", "4800", "--preview", "tiff", "-o", kOutput}, 0,
                "TIFF preview 1 x 1"},
        Hostile{"PreviewAtOneDpi",
                {"one.tif", "--layout", "single", "--preview", "raster-wmf", "--preview-dpi", "1", "-o", kOutput}, 0,
                "raster metafile preview 1 x 1"}),
    [](const auto& info) { return std::string(info.param.what); });

// The lines of a settings file that set something, in order.
std::vector<std::string> SettingLines(const fs::path& ini) {
    std::vector<std::string> lines;
    std::istringstream text(ReadFile(ini));
    for (std::string line; std::getline(text, line);)
        if (line.find('=') != std::string::npos)
            lines.push_back(line);
    return lines;
}

// Runs that change the settings at the same time take turns: the file ends with all the choices
// of one of them, never a mix, and never loses what the options request only borrows
// ("IncludeHeader" is 0 while the EPS options are asked).
TEST(OptionsSettings, ConcurrentRunsNeverMixOrLoseSettings) {
    constexpr int kRuns = 8;
    Folder home;
    const fs::path ini = home / "host.ini";
    const std::map<std::string, std::string> env{{"TMPDIR", home.path().string()}};
    for (int round = 0; round < 3; ++round) {
        WriteFile(ini, "[EPSExport]\nIncludeHeader=1\n");
        std::vector<RunResult> results(kRuns);
        std::set<std::vector<std::string>> expected;
        std::vector<std::thread> runs;
        for (int i = 0; i < kRuns; ++i) {
            // Layout, version, preview kind; resolution, depth: different for every run.
            const std::string answers = std::to_string(i % 2) + "\n\n" + std::to_string(i % 3 + 1) + "\n" +
                                        std::to_string(100 + i) + "\n" + std::to_string(i % 5) + "\n";
            expected.insert({"IncludeHeader=1", "HeaderFormat=" + std::to_string(i % 3 + 1),
                             "Resolution=" + std::to_string(100 + i), "HeaderType=" + std::to_string(i % 5),
                             "Version Type=1", "File Type=" + std::to_string(i % 2)});
            runs.emplace_back([&, i, answers] {
                results[i] = e2e::Run(DCS_EXPORT_PATH, {"options", "--quiet", "--ini", ini.string()}, env, answers);
            });
        }
        for (std::thread& run : runs)
            run.join();
        for (const RunResult& r : results)
            EXPECT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::string> lines = SettingLines(ini);
        // The options request writes the DCS settings first; compare as sets of lines.
        std::sort(lines.begin(), lines.end());
        bool matched = false;
        for (std::vector<std::string> run : expected) {
            std::sort(run.begin(), run.end());
            matched = matched || run == lines;
        }
        EXPECT_TRUE(matched) << ReadFile(ini);
        EXPECT_EQ(Entries(home.path()), std::vector<std::string>{"host.ini"}) << "left beside the settings";
    }
}

// Settings that do not exist yet are created by the first save, as the profile functions create
// them; a settings file that is a symbolic link stays one, its target takes the new settings.
TEST(OptionsSettings, SaveCreatesAMissingFileAndKeepsALink) {
    Folder home;
    const std::map<std::string, std::string> env{{"TMPDIR", home.path().string()}};
    const std::string answers = "0\n\n1\n200\n4\n";
    const fs::path created = home / "new.ini";
    RunResult r = e2e::Run(DCS_EXPORT_PATH, {"options", "--ini", created.string()}, env, answers);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("options saved in " + created.string()), std::string::npos) << r.out;
    // The DCS dialog saves the preview's choice, "IncludeHeader" as 1 or 0, never empty.
    const std::vector<std::string> saved{"IncludeHeader=1", "HeaderFormat=1", "Resolution=200", "HeaderType=4",
                                         "Version Type=1", "File Type=0"};
    EXPECT_EQ(SettingLines(created), saved);

    fs::create_directories(home / "real");
    WriteFile(home / "real" / "host.ini", "[EPSExport]\nIncludeHeader=1\n");
    fs::create_symlink(home / "real" / "host.ini", home / "link.ini");
    r = e2e::Run(DCS_EXPORT_PATH, {"options", "--ini", (home / "link.ini").string()}, env, answers);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(home / "link.ini"));
    EXPECT_EQ(SettingLines(home / "real" / "host.ini"),
              (std::vector<std::string>{"IncludeHeader=1", "HeaderFormat=1", "Resolution=200", "HeaderType=4",
                                        "Version Type=1", "File Type=0"}));
    EXPECT_EQ(Entries(home / "real"), std::vector<std::string>{"host.ini"});
}

// The processes whose parent is `parent`.
std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> children;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string stat = ReadFile(entry.path() / "stat");
        const size_t close = stat.rfind(')');
        char state = 0;
        int ppid = 0;
        if (close != std::string::npos && std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
            ppid == parent)
            children.push_back(std::stoi(entry.path().filename().string()));
    }
    return children;
}

// Whether `pid` still runs: it exists and has not ended (one that ended and that nobody has
// reaped yet is a zombie).
bool StillRuns(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    char state = 0;
    return close != std::string::npos && std::sscanf(stat.c_str() + close + 1, " %c", &state) == 1 && state != 'Z' &&
           state != 'X';
}

struct EndingSignal {
    const char* name;
    int signal;
};

void PrintTo(const EndingSignal& c, std::ostream* os) { *os << c.name; }

class EndedRun : public ::testing::TestWithParam<EndingSignal> {};

// However dcs-export is ended while Ghostscript separates a page that never ends, Ghostscript
// ends with it rather than run on to its time limit. Signals and /proc: Linux alone, where the
// command is built.
TEST_P(EndedRun, LeavesNoGhostscriptRunning) {
    Folder home;
    fs::create_directories(home / "tmp");
    WriteFile(home / "loop.ps", "%!PS\ncurrentpagedevice /Name get (bbox) ne { {} loop } if showpage\n");
    Process run(DCS_EXPORT_PATH, {(home / "loop.ps").string(), "-o", (home / "page.eps").string()},
                {{"TMPDIR", (home / "tmp").string()}, {"XDG_CONFIG_HOME", (home / "config").string()}});
    // The pages are counted first, at once; the child still there a moment later is the one
    // that separates the page.
    pid_t ghostscript = -1;
    for (int tries = 0; tries < 300 && ghostscript < 0 && run.Running(); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::vector<pid_t> children = ChildrenOf(run.pid());
        if (children.size() != 1)
            continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (ChildrenOf(run.pid()) == children)
            ghostscript = children.front();
    }
    ASSERT_GT(ghostscript, 0) << "no Ghostscript separated the page";
    run.Kill(GetParam().signal);
    run.Wait();
    for (int tries = 0; tries < 100 && StillRuns(ghostscript); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(StillRuns(ghostscript)) << "Ghostscript " << ghostscript << " runs on";
    // The one this test started, found as its run's child: never left to loop.
    if (StillRuns(ghostscript))
        kill(ghostscript, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(DcsExport, EndedRun,
                         ::testing::Values(EndingSignal{"Terminated", SIGTERM}, EndingSignal{"Interrupted", SIGINT},
                                           EndingSignal{"HungUp", SIGHUP}, EndingSignal{"Killed", SIGKILL}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
