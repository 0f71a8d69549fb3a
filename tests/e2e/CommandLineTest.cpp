// dcs-export's command line as users of other command-line tools expect it: a multi-page TIFF
// gives one DCS file per page, an output that is one of the inputs is refused, a page named like
// an option follows "--", and each outcome has its exit status.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "Run.h"
#include "TestTiff.h"

namespace {

using namespace e2e;

class CommandLine : public ::testing::Test {
protected:
    CommandLine() {
        fs::create_directories(tmp);
        fs::create_directories(out);
    }
    ~CommandLine() override { EXPECT_EQ(Entries(tmp), std::vector<std::string>{}) << "temporary files left"; }

    RunResult DcsExport(const std::vector<std::string>& args) {
        return e2e::Run(DCS_EXPORT_PATH, args,
                        {{"XDG_CONFIG_HOME", (home / "config").string()}, {"TMPDIR", tmp.string()}});
    }
    // A TIFF of several pages, joined by libtiff's tiffcp from one-page files: page p (1 first)
    // is a CMYK image of `widths[p - 1]` x 8 pixels at 72 dpi.
    fs::path MultiPageTiff(const std::vector<int32_t>& widths) {
        std::vector<std::string> args;
        for (size_t p = 0; p < widths.size(); ++p) {
            const fs::path one = home / ("page" + std::to_string(p + 1) + ".tif");
            EXPECT_TRUE(WriteTestTiff(one, widths[p], 8, 72.0f, PHOTOMETRIC_SEPARATED, 4));
            args.push_back(one.string());
        }
        const fs::path joined = home / "pages.tif";
        args.push_back(joined.string());
        const RunResult r = e2e::Run(TIFFCP_PATH, args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return joined;
    }

    Folder home;
    const fs::path tmp = home / "tmp", out = home / "out";
};

// The bounding box's width in points of the main file at `path`, -1 without one.
int BoundingBoxWidth(const fs::path& path) {
    std::smatch m;
    const std::string bytes = ReadFile(path);
    static const std::regex box("%%BoundingBox: 0 0 (\\d+) \\d+");
    return std::regex_search(bytes, m, box) ? std::stoi(m[1]) : -1;
}

// Each page becomes a DCS file of its own, named by the page's number, and each holds that page:
// its width tells it from the others.
TEST_F(CommandLine, EveryPageOfAMultiPageTiffIsASetOfItsOwn) {
    const fs::path pages = MultiPageTiff({16, 24, 32});
    struct Case {
        const char* what;
        std::string output;
        std::vector<std::string> layout;
        std::vector<std::string> mainFiles;  // page by page
        std::vector<std::string> entries;    // of the output folder afterwards
    };
    const std::vector<Case> cases = {
        {"the page number before the extension", "job.eps", {"--layout", "single"},
         {"job-1.eps", "job-2.eps", "job-3.eps"}, {"job-1.eps", "job-2.eps", "job-3.eps"}},
        {"the page number for %d", "job%d-final.eps", {"--layout", "single"},
         {"job1-final.eps", "job2-final.eps", "job3-final.eps"},
         {"job1-final.eps", "job2-final.eps", "job3-final.eps"}},
        {"the page number zero-padded, as printf pads it", "p%02d.eps", {"--layout", "single"},
         {"p01.eps", "p02.eps", "p03.eps"}, {"p01.eps", "p02.eps", "p03.eps"}},
        {"flags, width, precision and a length that changes nothing", "p%-4.3ld|%%.eps", {"--layout", "single"},
         {"p001 |%.eps", "p002 |%.eps", "p003 |%.eps"}, {"p001 |%.eps", "p002 |%.eps", "p003 |%.eps"}},
        {"%% is a literal %, and no page number", "50%%.eps", {"--layout", "single"},
         {"50%-1.eps", "50%-2.eps", "50%-3.eps"}, {"50%-1.eps", "50%-2.eps", "50%-3.eps"}},
        {"%% next to the page number", "%%%x%%", {"--layout", "multi"}, {"%1%", "%2%", "%3%"},
         {"%1%", "%1%.1", "%1%.2", "%1%.3", "%1%.4", "%2%", "%2%.1", "%2%.2", "%2%.3", "%2%.4", "%3%", "%3%.1",
          "%3%.2", "%3%.3", "%3%.4"}},
        {"no extension", "job", {"--layout", "single"}, {"job-1", "job-2", "job-3"}, {"job-1", "job-2", "job-3"}},
        {"plate files beside each page's main file", "job.eps", {"--layout", "multi"},
         {"job-1.eps", "job-2.eps", "job-3.eps"},
         {"job-1.1", "job-1.2", "job-1.3", "job-1.4", "job-1.eps", "job-2.1", "job-2.2", "job-2.3", "job-2.4",
          "job-2.eps", "job-3.1", "job-3.2", "job-3.3", "job-3.4", "job-3.eps"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args{pages.string(), "--preview", "none", "-o", (out / c.output).string()};
        args.insert(args.end(), c.layout.begin(), c.layout.end());
        const RunResult r = DcsExport(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(Entries(out), c.entries);
        for (size_t p = 0; p < c.mainFiles.size(); ++p) {
            EXPECT_EQ(BoundingBoxWidth(out / c.mainFiles[p]), 16 + 8 * static_cast<int>(p)) << c.mainFiles[p];
            EXPECT_NE(r.out.find((out / c.mainFiles[p]).string() + ": "), std::string::npos) << r.out;
        }
        fs::remove_all(out);
        fs::create_directories(out);
    }
}

// OUTPUT takes one integer conversion for the page number and "%%" for "%": anything else that
// starts with "%" is refused with one line before anything is read or written. One page takes
// the number too, as Ghostscript's -sOutputFile gives it.
TEST_F(CommandLine, OutputNamesTakeOnePageNumber) {
    const struct {
        const char* output;
        const char* message;  // "" when the name is taken
    } cases[] = {
        {"p%s.eps", "-o OUT/p%s.eps: '%s' is no page number; write the page number as an integer conversion such as "
                    "%d, %02d or %x, and a literal % as %%"},
        {"p%n.eps", "-o OUT/p%n.eps: '%n' is no page number"},
        {"p%5.2f.eps", "'%5.2f' is no page number"},
        {"p%hd.eps", "'%h' is no page number"},
        {"p%*d.eps", "'%*' is no page number"},
        {"50%.eps", "'%.e' is no page number"},
        {"p%", "-o OUT/p%: '%' is no page number"},
        {"p%d-%03d.eps", "-o OUT/p%d-%03d.eps holds two page numbers, '%d' and '%03d'; give one, and a literal % as %%"},
        {"p%d-%s.eps", "'%s' is no page number"},
        {"p%0100d.eps", "-o OUT/p%0100d.eps: '%0100d' pads the page number to more than 99 characters"},
        {"p%.100d.eps", "'%.100d' pads the page number to more than 99 characters"},
        {"p%02d.eps", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const RunResult r = DcsExport({"--sample", "--layout", "single", "-o", (out / c.output).string()});
        if (c.message[0] == 0) {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(Entries(out), std::vector<std::string>{"p01.eps"});
            continue;
        }
        EXPECT_EQ(r.exitCode, 2);
        std::string message = c.message;
        for (size_t at = message.find("OUT"); at != std::string::npos; at = message.find("OUT"))
            message.replace(at, 3, out.string());
        EXPECT_EQ(r.err.rfind("dcs-export: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), "try 'dcs-export --help' for more information\n") << r.err;
        EXPECT_EQ(Entries(out), std::vector<std::string>{});
    }
}

// A page that cannot be exported is found before any page is written; several pages into one
// standard output is a usage error.
TEST_F(CommandLine, AMultiPageTiffIsCheckedWholeFirst) {
    const fs::path pages = MultiPageTiff({16, 24});
    // The second page gets a spot channel without a colour.
    const fs::path spotted = home / "page2.tif";
    ASSERT_TRUE(WriteTestTiff(spotted, 24, 8, 72.0f, PHOTOMETRIC_SEPARATED, 5));
    const fs::path mixed = home / "mixed.tif";
    ASSERT_EQ(e2e::Run(TIFFCP_PATH, {(home / "page1.tif").string(), spotted.string(), mixed.string()}).exitCode, 0);

    RunResult r = DcsExport({mixed.string(), "-o", (out / "job.eps").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("dcs-export: page 2 of 2: the spot ink 'Spot 1' has no CMYK colour", 0), 0u) << r.err;
    EXPECT_EQ(Entries(out), std::vector<std::string>{});

    r = DcsExport({pages.string(), "--layout", "single", "-o", "-"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("has 2 pages, which give 2 DCS files; -o - writes one"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

// The output may not be the page, nor the settings file (given or the default one), under any
// spelling or through a link, and no plate file of a multi-file set may be the page either;
// nothing is written and the inputs are as they were.
TEST_F(CommandLine, AnOutputThatIsAnInputIsRefused) {
    const fs::path page = home / "page.tif", ini = home / "host.ini", art = home / "art.1";
    const fs::path defaultIni = home / "config" / "vorod" / "host.ini";
    ASSERT_TRUE(WriteTestTiff(page, 8, 8, 72.0f, PHOTOMETRIC_SEPARATED, 4));
    ASSERT_TRUE(WriteTestTiff(art, 8, 8, 72.0f, PHOTOMETRIC_SEPARATED, 4));
    WriteFile(ini, "[DCS Filter]\nFile Type=0\n");
    fs::create_directories(defaultIni.parent_path());
    WriteFile(defaultIni, "[DCS Filter]\nFile Type=0\n");
    fs::create_symlink(page, out / "link.eps");
    const std::vector<fs::path> inputs{page, ini, art, defaultIni};
    std::vector<std::string> before;
    for (const fs::path& input : inputs)
        before.push_back(ReadFile(input));
    struct Case {
        std::vector<std::string> args;
        std::string what;    // what the message calls the file written
        std::string output;  // as the message names it
        std::string input;
    };
    const std::vector<Case> cases = {
        {{page.string(), "-o", page.string()}, "output", page.string(), page.string()},
        {{page.string(), "-o", (home / "." / "page.tif").string()}, "output", (home / "." / "page.tif").string(),
         page.string()},
        {{page.string(), "-o", (out / "link.eps").string()}, "output", (out / "link.eps").string(), page.string()},
        {{"--sample", "--ini", ini.string(), "-o", ini.string()}, "output", ini.string(), ini.string()},
        {{"--sample", "-o", defaultIni.string()}, "output", defaultIni.string(), defaultIni.string()},
        {{art.string(), "--layout", "multi", "-o", (home / "art.eps").string()}, "plate file", art.string(),
         art.string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const RunResult r = DcsExport(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, "dcs-export: the " + c.what + " " + c.output + " is the input " + c.input +
                             "; give another -o\ntry 'dcs-export --help' for more information\n");
        for (size_t i = 0; i < inputs.size(); ++i)
            EXPECT_EQ(ReadFile(inputs[i]), before[i]) << inputs[i];
    }
    EXPECT_EQ(Entries(out), std::vector<std::string>{"link.eps"});
    EXPECT_FALSE(fs::exists(home / "art.eps"));
}

// After "--" every argument is the page, even one that starts with "-"; --help and --version
// answer on standard output and exit 0, and the help lists the exit statuses and fits a terminal
// of 80 columns.
TEST_F(CommandLine, OptionsEndAndTheProgramDescribesItself) {
    const fs::path dashed = home / "-page.tif";
    ASSERT_TRUE(WriteTestTiff(dashed, 8, 8, 72.0f, PHOTOMETRIC_SEPARATED, 4));
    RunResult r = DcsExport({"--quiet", "-o", (out / "page.eps").string(), "--", dashed.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Entries(out).size(), 5u) << "main file and four plates";

    r = DcsExport({"--version"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(std::regex_match(r.out, std::regex("dcs-export \\d+\\.\\d+\\.\\d+ .*\n"))) << r.out;
    r = DcsExport({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    for (const char* text : {"Exit status: 0 the output was written; 1 the export failed", "2 the command line",
                             "-q, --quiet", "--output=OUTPUT", "percent (0 to 100", "%d"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 80u) << line;
    EXPECT_EQ(r.err, "");
}

}  // namespace

namespace {

// Options that cannot apply to the page or the request are usage errors, never ignored: one line
// saying what is wrong, the pointer to --help, exit status 2, nothing written.
TEST_F(CommandLine, OptionsThatCannotApplyAreUsageErrors) {
    const fs::path page = home / "page.tif";
    ASSERT_TRUE(WriteTestTiff(page, 8, 8, 72.0f, PHOTOMETRIC_SEPARATED, 4));
    const std::string o = (out / "job.eps").string();
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--sample", "--pages", "2", "-o", o}, "--pages is for a PDF or PostScript page, and the sample is not one"},
        {{"--sample", "--time-limit", "5", "-o", o},
         "--time-limit is for a PDF or PostScript page, and the sample is not one"},
        {{page.string(), "--pages", "1", "-o", o}, "--pages is for a PDF or PostScript page, and " + page.string()},
        {{page.string(), "--page-box", "trim", "-o", o},
         "--page-box is for a PDF or PostScript page, and " + page.string()},
        {{"options", "--page-box", "trim"}, "--page-box is for an export, and options saves settings"},
        {{page.string(), "--jobs", "2", "-o", o}, "--jobs is for a PDF or PostScript page, and " + page.string()},
        {{"options", "--jobs", "2"}, "--jobs is for an export, and options saves settings"},
        {{"--sample", "--layout", "multi", "-o", "-"}, "-o - writes one file to standard output"},
        {{"options", "--pages", "1"}, "--pages is for an export, and options saves settings"},
        {{"options", "--spot", "Gold,0,0,0,50"}, "--spot is for an export"},
        {{"options", "--dpi", "300"}, "--dpi is for an export"},
        {{"options", "--screen", "Black=150,45"}, "--screen is for an export"},
        {{"options", "--transfer", "all=50:55"}, "--transfer is for an export"},
        {{"options", "--spot-to-process", "all"}, "--spot-to-process is for an export"},
        {{"options", "--ink-alias", "A=B"}, "--ink-alias is for an export"},
        {{"-o", o}, "no page to export: give a TIFF, PDF or PostScript file, or --sample"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args[1]);
        const RunResult r = DcsExport(c.args);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_EQ(r.err.rfind("dcs-export: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("\ntry 'dcs-export --help' for more information\n"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(Entries(out), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(home / "config" / "vorod" / "host.ini")) << "options saved nothing";
}

// Pages and files are independent jobs: a batch run through GNU parallel, as the README shows it,
// writes exactly what one run after another writes (the creation dates and the folder in the
// titles aside).
TEST_F(CommandLine, ABatchThroughParallelEqualsOneRunAfterAnother) {
    if (std::string(PARALLEL_PATH).empty())
        GTEST_SKIP() << "GNU parallel is not installed";
    const std::vector<std::string> spots{"--spot", "Spot 1,0,50,0,0", "--spot", "Spot 2,10,0,80,0"};
    std::vector<std::string> pages;
    for (int i = 0; i < 4; ++i) {
        const fs::path page = home / ("art" + std::to_string(i) + ".tif");
        ASSERT_TRUE(WriteTestTiff(page, 16 + 8 * i, 12 + 4 * i, 72.0f, PHOTOMETRIC_SEPARATED, 6));
        pages.push_back(page.string());
        std::vector<std::string> args{"--quiet", page.string()};
        args.insert(args.end(), spots.begin(), spots.end());
        args.insert(args.end(), {"-o", (out / "one-by-one" / page.stem()).string() + ".eps"});
        fs::create_directories(out / "one-by-one");
        const RunResult r = DcsExport(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    fs::create_directories(out / "batch");
    std::vector<std::string> batch{"--will-cite", "-q", "-j", "4", "--halt", "now,fail=1", DCS_EXPORT_PATH, "--quiet", "{}"};
    batch.insert(batch.end(), spots.begin(), spots.end());
    batch.insert(batch.end(), {"-o", (out / "batch").string() + "/{/.}.eps", ":::"});
    batch.insert(batch.end(), pages.begin(), pages.end());
    const RunResult r = e2e::Run(PARALLEL_PATH, batch,
                                 {{"XDG_CONFIG_HOME", (home / "config").string()}, {"TMPDIR", tmp.string()}});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> files = Entries(out / "one-by-one");
    ASSERT_EQ(files.size(), 4u * 7) << "a main file and six plates for each page";
    EXPECT_EQ(Entries(out / "batch"), files);
    const std::regex date("%%CreationDate: [^\\r\\n]*");
    const std::regex folder((out / "batch").string());
    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        const std::string batchBytes = std::regex_replace(ReadFile(out / "batch" / name), folder,
                                                          (out / "one-by-one").string());
        EXPECT_EQ(std::regex_replace(batchBytes, date, ""),
                  std::regex_replace(ReadFile(out / "one-by-one" / name), date, ""));
    }
}

}  // namespace
