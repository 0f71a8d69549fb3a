// Outside input that must not change what a run does: names that would become PostScript or
// reach the terminal raw, outputs beside which plates do not belong, pages whose cost would not
// follow their size, and sets that dcs-inspect must read without writing or quoting more than
// they hold. Each row is refused with one line (a usage error with the line pointing to --help),
// or gives output that dcs-inspect reads back; in
// every row nothing printed holds a control character but the line feeds that end lines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>

#include "Run.h"
#include "TestTiff.h"

namespace {

using namespace e2e;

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
    std::string plates;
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
    std::string padded = std::string(8 - offset.size(), '0') + offset;
    for (size_t at; (at = main.find("OFFSETXX")) != std::string::npos;)
        main.replace(at, 8, padded);
    return main + plate;
}

struct HostileInput {
    const char* what;
    const char* program;            // DCS_EXPORT_PATH or DCS_INSPECT_PATH
    std::vector<std::string> args;  // "{home}", "{out}" and "{special}" stand for the test's folders
    int exitCode;                   // dcs-export: 1 refused, 0 written; dcs-inspect: its fault's code
    const char* message;            // part of what is printed
    const char* inspect = nullptr;  // a written main file that dcs-inspect must read back as sound
    const char* absentLine = nullptr;  // a line no written file may hold
    double maxSeconds = 0;             // a bound on the run's time, when not 0
    int64_t maxWrittenBytes = -1;      // a bound on what the run writes into {out}, when not -1
    const char* unprinted = nullptr;   // text that nothing printed may hold
};

void PrintTo(const HostileInput& c, std::ostream* os) { *os << c.what; }

// The pages and sets the rows name, made in the test's folder when a row names one.
const std::map<std::string, std::function<bool(const fs::path&)>>& Inputs() {
    static const std::map<std::string, std::function<bool(const fs::path&)>> inputs = {
        {"line-feed.tif", SpotPage("Spot\nBlue")},
        {"escape.tif", SpotPage("A\x1b]0;title\x07")},
        {"end-comments.tif", SpotPage("%%EndComments")},
        // A few hundred bytes for a page of 200 inches on a side: its composite at 72 dpi is 1 GB.
        {"coarse.tif", [](const fs::path& p) { return WriteTestTiff(p, 4, 4, 0.02f, PHOTOMETRIC_MINISWHITE, 1); }},
        // A PostScript page whose spot ink's name holds a line feed, which Ghostscript reports as is.
        {"line-feed.ps",
         [](const fs::path& p) {
             WriteFile(p, "%!PS\n[/Separation (Spot\\nBlue) /DeviceCMYK {dup 0 exch 0 0}] setcolorspace\n"
                          "1 setcolor 10 10 50 50 rectfill showpage\n");
             return true;
         }},
        {"unnamed.tif", [](const fs::path& p) { return WriteTestTiff(p, 4, 4, 72.0f, PHOTOMETRIC_SEPARATED, 5); }},
        {"many-pages.tif", [](const fs::path& p) { return WriteManyPages(p, 400); }},
        {"three-pages.ps",
         [](const fs::path& p) {
             WriteFile(p, "%!PS\n%%Pages: 3\nshowpage\nshowpage\nshowpage\n");
             return true;
         }},
        {"overlapping.eps",
         [](const fs::path& p) {
             WriteFile(p, OverlappingSet(100, ""));
             return true;
         }},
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
    return inputs;
}

class HostileInputRun : public ::testing::TestWithParam<HostileInput> {
protected:
    HostileInputRun() {
        fs::create_directories(tmp);
        fs::create_directories(out);
        fs::create_directories(special);
        EXPECT_EQ(mkfifo((special / "fifo").c_str(), 0600), 0);
        // The null device's numbers, as a node of the test's own.
        EXPECT_EQ(mknod((special / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
        // Held open for reading, so that a run that writes into the FIFO never waits for a reader.
        fifoReader = open((special / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    }
    ~HostileInputRun() override {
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
            const auto input = Inputs().find(arg);
            if (input != Inputs().end()) {
                arg = (home / arg).string();
                EXPECT_TRUE(input->second(arg)) << "cannot write " << arg;
                if (arg.ends_with("linked.eps"))
                    arg = (home / "set" / "linked.eps").string();
            }
            result.push_back(arg);
        }
        return result;
    }

    Folder home;
    fs::path tmp = home / "tmp";
    fs::path out = home / "out";
    fs::path special = home / "special";
    int fifoReader = -1;
};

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

TEST_P(HostileInputRun, IsRefusedOrWrittenAsItMustBe) {
    const HostileInput c = GetParam();
    const std::vector<std::string> args = Arguments(c.args);
    const std::map<std::string, std::string> env{{"XDG_CONFIG_HOME", (home / "config").string()},
                                                 {"TMPDIR", tmp.string()}};
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = e2e::Run(c.program, args, env);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    const std::string printed = r.out + r.err;
    EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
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
    if (c.unprinted != nullptr) {
        EXPECT_EQ(printed.find(c.unprinted), std::string::npos) << printed;
    }
    if (c.absentLine != nullptr) {
        EXPECT_FALSE(AnyFileHoldsLine(out, c.absentLine)) << "a written file holds the line " << c.absentLine;
    }
    if (c.inspect != nullptr) {
        const RunResult inspect = e2e::Run(DCS_INSPECT_PATH, Arguments({c.inspect}));
        EXPECT_EQ(inspect.exitCode, 0) << inspect.out << inspect.err;
    }
    if (std::string(c.program) == DCS_EXPORT_PATH && c.exitCode != 0) {
        EXPECT_EQ(r.err.rfind("dcs-export: ", 0), 0u) << r.err;
        // A usage error (status 2) is followed by the line that points to --help.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.exitCode == 2 ? 2 : 1) << r.err;
        EXPECT_EQ(Entries(out), std::vector<std::string>{}) << "written to the output's folder";
    }
    // Nothing is ever created beside the special files.
    EXPECT_EQ(Entries(special), (std::vector<std::string>{"fifo", "null"}));
    EXPECT_TRUE(fs::is_character_file(special / "null"));
    EXPECT_EQ(Entries(tmp), std::vector<std::string>{}) << "left in the temporary folder";
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, HostileInputRun,
    ::testing::Values(
        // The plates' own titles come from the output's name, as the main file's does.
        HostileInput{"OutputNameWithLinesOfPostScript",
                     DCS_EXPORT_PATH,
                     {"--sample", "--dpi", "20", "--layout", "single", "-o", "{out}/a\n(INJECTED) =\n%%.eps"},
                     0,
                     "6 plates inside it",
                     "{out}/a\n(INJECTED) =\n%.eps",
                     "(INJECTED) ="},
        // The multi-file layout cannot name plates so: refused, the name printed on one line.
        HostileInput{"OutputNameWithLineFeedsForPlateFiles", DCS_EXPORT_PATH,
                     {"--sample", "--dpi", "20", "-o", "{out}/a\n(INJECTED) =\n%%.eps"}, 1,
                     "a\\012(INJECTED) =\\012%.eps not written"},
        HostileInput{"PageNameSettingTheTerminalsTitle", DCS_EXPORT_PATH,
                     {"{home}/missing\x1b]0;title\x07.tif", "-o", "{out}/page.eps"}, 1,
                     "missing\\033]0;title\\007.tif: No such file or directory"},
        HostileInput{"InkNameWithLineFeed", DCS_EXPORT_PATH,
                     {"line-feed.tif", "--spot", "Spot\nBlue,0,0,0,50", "-o", "{out}/page.eps"}, 1,
                     "the ink name 'Spot\\012Blue' holds a control character"},
        HostileInput{"SeparationNameWithLineFeed", DCS_EXPORT_PATH, {"line-feed.ps", "--dpi", "20", "-o", "{out}/page.eps"},
                     1, "the ink name 'Spot\\012Blue' holds a control character"},
        HostileInput{"InkNameSettingTheTerminalsTitle", DCS_EXPORT_PATH, {"escape.tif", "-o", "{out}/page.eps"}, 1,
                     "the ink name 'A\\033]0;title\\007' holds a control character"},
        HostileInput{"SpotOptionWithLineFeed", DCS_EXPORT_PATH,
                     {"unnamed.tif", "--spot", "A\nB,0,0,0,50", "-o", "{out}/page.eps"}, 1,
                     "the ink name 'A\\012B' holds a control character"},
        HostileInput{"SpotNamedLikeTheEndOfComments", DCS_EXPORT_PATH,
                     {"end-comments.tif", "--spot", "%%EndComments,0,0,0,50", "-o", "{out}/page.eps"}, 0,
                     "5 plates in files beside it", "{out}/page.eps"},
        HostileInput{"PlatesBesideADevice", DCS_EXPORT_PATH, {"--sample", "--dpi", "20", "-o", "{special}/null"}, 2,
                     "null is a device, and the multi-file layout would write its plate files beside it"},
        HostileInput{"PlatesBesideAFifo", DCS_EXPORT_PATH, {"--sample", "--dpi", "20", "-o", "{special}/fifo"}, 2,
                     "fifo is a FIFO, and the multi-file layout would write its plate files beside it"},
        // 401 pages: surveyed in well under a second when each page is found without counting
        // from the first again (16 s when it is, and the time grows with the cube of the pages).
        HostileInput{"ManyPagesWalkedOnce", DCS_EXPORT_PATH, {"many-pages.tif", "-o", "{out}/page.eps"}, 1,
                     "the spot ink 'Spot 1' has no CMYK colour", nullptr, nullptr, 5.0},
        HostileInput{"PagesListedMoreOftenThanTheFileHasThem", DCS_EXPORT_PATH,
                     {"three-pages.ps", "--pages", "1-3,2-3", "-o", "{out}/page.eps"}, 1,
                     "--pages lists 5 pages, and"},
        HostileInput{"SmallPageAskingForAGigabyte", DCS_EXPORT_PATH,
                     {"coarse.tif", "--composite", "cmyk72", "-o", "{out}/page.eps"}, 1,
                     "more than the 536870912 bytes a run may write (--max-output raises it"},
        HostileInput{"RunBoundGivenOnTheCommandLine", DCS_EXPORT_PATH,
                     {"--sample", "--dpi", "300", "--max-output", "1M", "-o", "{out}/page.eps"}, 1,
                     "can take up to 8382434 bytes together, more than the 1048576 bytes a run may write"},
        // Each page fits, the three together do not: refused before the first page is written.
        HostileInput{"RunBoundAcrossPages", DCS_EXPORT_PATH,
                     {"three-pages.ps", "--dpi", "20", "--max-output", "300K", "-o", "{out}/page.eps"}, 1,
                     "with the pages before it, more than the 307200 bytes a run may write"},
        HostileInput{"RunBoundInTheHelp", DCS_EXPORT_PATH, {"--help"}, 0,
                     "--max-output SIZE\n                  the most bytes all files of the run may take together"},
        // 100 plate lines, one plate of 1 KiB: extracted once, in no more than the file holds.
        HostileInput{"OverlappingPlatesExtracted", DCS_INSPECT_PATH, {"--extract", "{out}", "overlapping.eps"}, 9,
                     "plate 100 (Black) not extracted: it shares its bytes with plate 1, extracted once", nullptr,
                     nullptr, 0, 5518},
        HostileInput{"LocalPlateLinkedOutOfTheFolder", DCS_INSPECT_PATH, {"--extract", "{out}", "linked.eps"}, 10,
                     "is missing: it is a link that leads out of the main file's folder, and is not followed", nullptr,
                     nullptr, 0, 0, "SECRET-BYTES"},
        HostileInput{"LocalFileThatIsNoPlate", DCS_INSPECT_PATH, {"not-a-plate.eps"}, 11,
                     "is not EPS: it does not begin with", nullptr, nullptr, 0, -1, "SECRET-BYTES"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
