// Arguments a careless or hostile user gives dcs-export: special files and oversized files as
// settings, as the page or as the output beside which plates do not belong, names that cannot be
// written and read back exactly or that would become PostScript or reach the terminal raw, pages
// and previews beyond what the host, the clip data's 32-bit fields and the file format hold or
// whose cost would not follow their size, PostScript pages that reach for the run's own files or
// print without end. Each is refused with exit status 1 (2 for a usage error, with the line
// pointing to --help) and one line on stderr that names the limit, before anything is written
// (nothing new in the output's folder or the temporary folder, the settings file and the special
// files as they were), or gives a correct output that dcs-inspect reads back and that is all the
// output's folder holds. Sets that dcs-inspect reads are here too: it writes and quotes no more
// than they hold. No row takes long, nor much memory when the row bounds it, and nothing any row
// prints holds a control character but the line feeds that end lines.
#include <gtest/gtest.h>

#include <fcntl.h>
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
    std::vector<std::string> args;  // "{home}", "{out}" and "{special}" stand for the test's folders
    int exitCode;                   // 1: refused; 2: a usage error; 0: a correct output (dcs-inspect: its fault)
    const char* message;            // part of the line on stderr, or of the summary on stdout
    int64_t fileSizeLimit = 0;      // RLIMIT_FSIZE for the run, when not 0
    long peakMib = 0;               // the most memory the run may take, when not 0
    const char* program = DCS_EXPORT_PATH;   // or DCS_INSPECT_PATH
    const char* inspect = "{out}/page.eps";  // the main file a correct export wrote; null: none
    const char* absentLine = nullptr;        // a line no file in {out} may hold
    double maxSeconds = 0;                   // a bound on the run's time, when not 0
    int64_t maxWrittenBytes = -1;            // a bound on what the run writes into {out}, when not -1
    const char* unprinted = nullptr;         // text that nothing printed may hold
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

const char* const kProcess[] = {"Cyan", "Magenta", "Yellow", "Black"};

// `pages` pages of one gray pixel, then a last page with one spot ink the file gives no colour:
// the run surveys every page before it refuses the last.
bool WriteManyPages(const fs::path& path, int pages) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr)
        return false;
    bool ok = true;
    for (int page = 0; page <= pages && ok; ++page) {
        const uint16_t samples = page < pages ? 1 : 5;
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 1u);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 1u);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, samples == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_SEPARATED);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 1u);
        uint8_t row[5] = {10, 20, 30, 40, 50};
        ok = TIFFWriteScanline(tiff, row, 0, 0) == 1 && TIFFWriteDirectory(tiff) == 1;
    }
    TIFFClose(tiff);
    return ok;
}

// A page of four by four pixels, the four process inks and one spot ink named `spot`.
std::function<bool(const fs::path&)> SpotPage(const std::string& spot) {
    return [spot](const fs::path& p) {
        return WriteTestTiff(p, 4, 4, 72.0f, PHOTOMETRIC_SEPARATED, 5,
                             {kProcess[0], kProcess[1], kProcess[2], kProcess[3], spot});
    };
}

// A DCS main file of `plateLines` %%PlateFile lines, every one naming the same 1 KiB plate inside
// it, and a local plate line naming `localName`.
std::string OverlappingSet(int plateLines, const std::string& localName) {
    std::string plate = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n%%EndComments\n";
    plate += std::string(1024 - plate.size() - 1, '%') + "\n";
    std::string head = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n%%DocumentProcessColors: Black\n";
    // Every line points at the plate's offset, which the header's size fixes: a fixed width keeps
    // the numbers stable while the header is built.
    std::string lines;
    for (int i = 0; i < plateLines; ++i)
        lines += "%%PlateFile: (Black) EPS #OFFSETXX 00001024\n";
    if (!localName.empty())
        lines += "%%PlateFile: (Black) EPS Local " + localName + "\n";
    std::string main = head + lines + "%%EndComments\n";
    const std::string offset = std::to_string(main.size());
    const std::string padded = std::string(8 - offset.size(), '0') + offset;
    for (size_t at; (at = main.find("OFFSETXX")) != std::string::npos;)
        main.replace(at, 8, padded);
    return main + plate;
}

std::function<bool(const fs::path&)> Text(const std::string& text) {
    return [text](const fs::path& p) {
        WriteFile(p, text);
        return true;
    };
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
        {"line-feed.tif", SpotPage("Spot\nBlue")},
        {"escape.tif", SpotPage("A\x1b]0;title\x07")},
        {"end-comments.tif", SpotPage("%%EndComments")},
        // A PostScript page whose spot ink's name holds a line feed, which Ghostscript reports as is.
        {"line-feed.ps", PostScript("[/Separation (Spot\\nBlue) /DeviceCMYK {dup 0 exch 0 0}] setcolorspace\n"
                                    "1 setcolor 10 10 50 50 rectfill showpage\n")},
        // A few hundred bytes for a page of 200 inches on a side: its composite at 72 dpi is 1 GB.
        {"coarse.tif", [](const fs::path& p) { return WriteTestTiff(p, 4, 4, 0.02f, PHOTOMETRIC_MINISWHITE, 1); }},
        {"unnamed.tif", [](const fs::path& p) { return WriteTestTiff(p, 4, 4, 72.0f, PHOTOMETRIC_SEPARATED, 5); }},
        {"many-pages.tif", [](const fs::path& p) { return WriteManyPages(p, 400); }},
        {"three-pages.ps", Text("%!PS\n%%Pages: 3\nshowpage\nshowpage\nshowpage\n")},
        {"overlapping.eps", Text(OverlappingSet(100, ""))},
        // A local plate beside the set that is some other file.
        {"not-a-plate.eps",
         [](const fs::path& p) {
             WriteFile(p.parent_path() / "notes.1", "SECRET-BYTES-0123456789\n");
             WriteFile(p, OverlappingSet(0, "notes.1"));
             return true;
         }},
        // A local plate that is a link out of the set's folder, to a file that is no plate.
        {"linked.eps",
         [](const fs::path& p) {
             const fs::path set = p.parent_path() / "set";
             fs::create_directories(set);
             WriteFile(p.parent_path() / "secret.txt", "SECRET-BYTES-0123456789\n");
             fs::create_symlink("../secret.txt", set / "linked.1");
             WriteFile(set / "linked.eps", OverlappingSet(0, "linked.1"));
             return true;
         }},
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
        // Outputs beside which no plate may go: a FIFO and a null device of the test's own.
        fs::create_directories(special);
        EXPECT_EQ(mkfifo((special / "fifo").c_str(), 0600), 0);
        EXPECT_EQ(mknod((special / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0) << std::strerror(errno);
        // Held open for reading, so that a run that writes into the FIFO never waits for a reader.
        fifoReader = open((special / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    }
    ~HostileArgument() override {
        if (fifoReader >= 0)
            close(fifoReader);
    }

    std::vector<std::string> Arguments(const std::vector<std::string>& args) const {
        std::vector<std::string> result;
        for (std::string arg : args) {
            for (const auto& [name, value] : {std::pair{std::string("{home}"), home.path().string()},
                                              std::pair{std::string("{out}"), out.string()},
                                              std::pair{std::string("{special}"), special.string()}}) {
                for (size_t at; (at = arg.find(name)) != std::string::npos;)
                    arg.replace(at, name.size(), value);
            }
            const auto page = Pages().find(arg);
            if (page != Pages().end()) {
                arg = (home / arg).string();
                EXPECT_TRUE(page->second(arg)) << "cannot write the page " << arg;
                if (arg.ends_with("linked.eps"))
                    arg = (home / "set" / "linked.eps").string();
            }
            result.push_back(arg);
        }
        return result;
    }

    // A run that blocks is a failure, not a hung test.
    static RunResult RunWithin(const char* program, const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& env) {
        Process run(program, args, env);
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
            return RunWithin(c.program, args, env);
        // A write past the limit fails with EFBIG instead of ending the program.
        struct sigaction ignore = {}, saved = {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &saved);
        rlimit old, limit;
        getrlimit(RLIMIT_FSIZE, &old);
        limit = old;
        limit.rlim_cur = static_cast<rlim_t>(c.fileSizeLimit);
        setrlimit(RLIMIT_FSIZE, &limit);
        RunResult r = RunWithin(c.program, args, env);
        setrlimit(RLIMIT_FSIZE, &old);
        sigaction(SIGXFSZ, &saved, nullptr);
        return r;
    }

    Folder home;
    fs::path tmp = home / "tmp";
    fs::path out = home / "out";
    fs::path special = home / "special";
    int fifoReader = -1;
};

// `text` as the programs print outside text: control characters as \ooo.
std::string Shown(const std::string& text) {
    std::string shown;
    for (unsigned char c : text) {
        char octal[8];
        std::snprintf(octal, sizeof octal, "\\%03o", c);
        shown += c < 0x20 || c == 0x7F ? std::string(octal) : std::string(1, static_cast<char>(c));
    }
    return shown;
}

// The files under `folder`, with their sizes added up.
int64_t WrittenBytes(const fs::path& folder) {
    int64_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            bytes += static_cast<int64_t>(entry.file_size());
    return bytes;
}

bool AnyFileHoldsLine(const fs::path& folder, const std::string& line) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        const std::string text = ReadFile(entry.path());
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
            const bool starts = at == 0 || text[at - 1] == '\n' || text[at - 1] == '\r';
            const size_t end = at + line.size();
            if (starts && (end == text.size() || text[end] == '\n' || text[end] == '\r'))
                return true;
        }
    }
    return false;
}

TEST_P(HostileArgument, IsRefusedOnOneLineOrExportsCorrectly) {
    const Hostile c = GetParam();
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = RunDcsExport(c);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    const std::string printed = r.out + r.err;
    if (std::string(c.program) == DCS_INSPECT_PATH) {
        EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
    } else if (c.exitCode == 0) {
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        if (c.inspect != nullptr) {
            const RunResult inspect = e2e::Run(DCS_INSPECT_PATH, Arguments({c.inspect}));
            EXPECT_EQ(inspect.exitCode, 0) << inspect.out << inspect.err;
        }
        for (const std::string& name : Entries(out))
            EXPECT_NE(r.out.find(Shown((out / name).string())), std::string::npos)
                << name << " is no file of the summary's";
    } else {
        EXPECT_EQ(r.err.rfind("dcs-export: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // A usage error is followed by the line that points to --help.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.exitCode == 2 ? 2 : 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(Entries(out), std::vector<std::string>{}) << "written to the output's folder";
    }
    const auto control = std::find_if(printed.begin(), printed.end(), [](char ch) {
        return ch != '\n' && (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F);
    });
    EXPECT_EQ(control, printed.end()) << "a control character reaches the terminal: " << printed;
    if (c.maxSeconds > 0) {
        EXPECT_LT(seconds, c.maxSeconds);
    }
    if (c.maxWrittenBytes >= 0) {
        EXPECT_LE(WrittenBytes(out), c.maxWrittenBytes);
    }
    if (c.absentLine != nullptr) {
        EXPECT_FALSE(AnyFileHoldsLine(out, c.absentLine)) << "a written file holds the line " << c.absentLine;
    }
    if (c.unprinted != nullptr) {
        EXPECT_EQ(printed.find(c.unprinted), std::string::npos) << printed;
    }
    // Nothing is ever created beside the special outputs.
    EXPECT_EQ(Entries(special), (std::vector<std::string>{"fifo", "null"}));
    EXPECT_TRUE(fs::is_character_file(special / "null"));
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
                "raster metafile preview 1 x 1"},
        // Names never become PostScript: the plates' own titles come from the output's name, as the
        // main file's does.
        Hostile{.what = "OutputNameWithLinesOfPostScript",
                .args = {"--sample", "--dpi", "20", "--layout", "single", "-o", "{out}/a\n(INJECTED) =\n%%.eps"},
                .exitCode = 0,
                .message = "6 plates inside it",
                .inspect = "{out}/a\n(INJECTED) =\n%.eps",
                .absentLine = "(INJECTED) ="},
        // The multi-file layout cannot name plates so: refused, the name printed on one line.
        Hostile{"OutputNameWithLineFeedsForPlateFiles",
                {"--sample", "--dpi", "20", "-o", "{out}/a\n(INJECTED) =\n%%.eps"}, 1,
                "a\\012(INJECTED) =\\012%.eps not written"},
        // A "%" that is no page number is a usage error, which names the output on one line too.
        Hostile{"OutputNameWithLinesAndNoPageNumber", {"--sample", "--dpi", "20", "-o", "{out}/a\n(INJECTED) =\n%.eps"},
                2, "a\\012(INJECTED) =\\012%.eps: '%.e' is no page number"},
        Hostile{"PageNameSettingTheTerminalsTitle", {"{home}/missing\x1b]0;title\x07.tif", "-o", kOutput}, 1,
                "missing\\033]0;title\\007.tif: No such file or directory"},
        Hostile{"InkNameWithLineFeed", {"line-feed.tif", "--spot", "Spot\nBlue,0,0,0,50", "-o", kOutput}, 1,
                "the ink name 'Spot\\012Blue' holds a control character"},
        Hostile{"SeparationNameWithLineFeed", {"line-feed.ps", "--dpi", "20", "-o", kOutput}, 1,
                "the ink name 'Spot\\012Blue' holds a control character"},
        Hostile{"InkNameSettingTheTerminalsTitle", {"escape.tif", "-o", kOutput}, 1,
                "the ink name 'A\\033]0;title\\007' holds a control character"},
        Hostile{"SpotOptionWithLineFeed", {"unnamed.tif", "--spot", "A\nB,0,0,0,50", "-o", kOutput}, 1,
                "the ink name 'A\\012B' holds a control character"},
        Hostile{"SpotNamedLikeTheEndOfComments", {"end-comments.tif", "--spot", "%%EndComments,0,0,0,50", "-o", kOutput},
                0, "5 plates in files beside it"},
        // Plates never go beside a device or a FIFO.
        Hostile{"PlatesBesideADevice", {"--sample", "--dpi", "20", "-o", "{special}/null"}, 2,
                "null is a device, and the multi-file layout would write its plate files beside it"},
        Hostile{"PlatesBesideAFifo", {"--sample", "--dpi", "20", "-o", "{special}/fifo"}, 2,
                "fifo is a FIFO, and the multi-file layout would write its plate files beside it"},
        // Cost follows the input. 401 pages: surveyed in well under a second when each page is
        // found without counting from the first again (16 s when it is, and the time grows with
        // the cube of the pages).
        Hostile{.what = "ManyPagesWalkedOnce",
                .args = {"many-pages.tif", "-o", kOutput},
                .exitCode = 1,
                .message = "the spot ink 'Spot 1' has no CMYK colour",
                .maxSeconds = 5.0},
        Hostile{"PagesListedMoreOftenThanTheFileHasThem", {"three-pages.ps", "--pages", "1-3,2-3", "-o", kOutput}, 1,
                "--pages lists 5 pages, and"},
        Hostile{"SmallPageAskingForAGigabyte", {"coarse.tif", "--composite", "cmyk72", "-o", kOutput}, 1,
                "more than the 536870912 bytes a run may write (--max-output raises it"},
        Hostile{"RunBoundGivenOnTheCommandLine", {"--sample", "--dpi", "300", "--max-output", "1M", "-o", kOutput}, 1,
                "can take up to 8382434 bytes together, more than the 1048576 bytes a run may write"},
        // Each page fits, the three together do not: refused before the first page is written.
        Hostile{"RunBoundAcrossPages", {"three-pages.ps", "--dpi", "20", "--max-output", "300K", "-o", kOutput}, 1,
                "with the pages before it, more than the 307200 bytes a run may write"},
        Hostile{.what = "RunBoundInTheHelp",
                .args = {"--help"},
                .exitCode = 0,
                .message = "--max-output SIZE\n                  the most bytes all files of the run may take together",
                .inspect = nullptr},
        // dcs-inspect: 100 plate lines, one plate of 1 KiB, extracted once, in no more than the
        // file holds.
        Hostile{.what = "OverlappingPlatesExtracted",
                .args = {"--extract", "{out}", "overlapping.eps"},
                .exitCode = 9,
                .message = "plate 100 (Black) not extracted: it shares its bytes with plate 1, extracted once",
                .program = DCS_INSPECT_PATH,
                .maxWrittenBytes = 5518},
        Hostile{.what = "LocalPlateLinkedOutOfTheFolder",
                .args = {"--extract", "{out}", "linked.eps"},
                .exitCode = 10,
                .message = "is missing: it is a link that leads out of the main file's folder, and is not followed",
                .program = DCS_INSPECT_PATH,
                .maxWrittenBytes = 0,
                .unprinted = "SECRET-BYTES"},
        Hostile{.what = "LocalFileThatIsNoPlate",
                .args = {"not-a-plate.eps"},
                .exitCode = 11,
                .message = "is not EPS: it does not begin with",
                .program = DCS_INSPECT_PATH,
                .unprinted = "SECRET-BYTES"}),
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
