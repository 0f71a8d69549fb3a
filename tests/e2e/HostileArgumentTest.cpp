// Arguments a careless or hostile user gives dcs-export: special files and oversized files as
// settings, names that cannot be written and read back exactly, pages and previews beyond what
// the host, the clip data's 32-bit fields and the file format hold. Each is refused with exit
// status 1 and one line on stderr that names the limit, before anything is written (nothing
// new in the output's folder or the temporary folder, the settings file and the special files
// as they were), or gives a correct output that dcs-inspect reads back.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tiffio.h>

#include <algorithm>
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
};

void PrintTo(const Hostile& c, std::ostream* os) { *os << c.what; }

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
        // 576 million pixels: a plate fits, a CMYK composite of them (four samples a pixel) does not.
        {"big-gray.tif", [](const fs::path& p) { return WriteFlatTiff(p, 24000, 24000, 1, 300.0f); }},
        // 1333 inches on a side at 18 dpi: a composite at 72 dpi has 16 times the plates' pixels.
        {"coarse-gray.tif", [](const fs::path& p) { return WriteFlatTiff(p, 24000, 24000, 1, 18.0f); }},
    };
    return pages;
}

class HostileArgument : public ::testing::TestWithParam<Hostile> {
protected:
    HostileArgument() {
        fs::create_directories(tmp);
        fs::create_directories(out);
        fs::create_directories(home / "folder.ini");
        EXPECT_EQ(mkfifo((home / "fifo.ini").c_str(), 0600), 0);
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

    RunResult RunDcsExport(const Hostile& c) {
        const std::vector<std::string> args = Arguments(c.args);
        const std::map<std::string, std::string> env{{"XDG_CONFIG_HOME", (home / "config").string()},
                                                     {"TMPDIR", tmp.string()}};
        if (c.fileSizeLimit == 0)
            return e2e::Run(DCS_EXPORT_PATH, args, env);
        // A write past the limit fails with EFBIG instead of ending the program.
        struct sigaction ignore = {}, saved = {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &saved);
        rlimit old, limit;
        getrlimit(RLIMIT_FSIZE, &old);
        limit = old;
        limit.rlim_cur = static_cast<rlim_t>(c.fileSizeLimit);
        setrlimit(RLIMIT_FSIZE, &limit);
        RunResult r = e2e::Run(DCS_EXPORT_PATH, args, env);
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
    } else {
        EXPECT_EQ(r.err.rfind("dcs-export: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(Entries(out), std::vector<std::string>{}) << "written to the output's folder";
    }
    EXPECT_EQ(Entries(tmp), std::vector<std::string>{}) << "left in the temporary folder";
    EXPECT_EQ(ReadFile(home / "settings.ini"), kSettings);
    EXPECT_TRUE(fs::is_fifo(home / "fifo.ini"));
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

}  // namespace
