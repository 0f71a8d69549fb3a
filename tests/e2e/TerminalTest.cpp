// dcs-export on a terminal, in a tmux session of the test's own: the options dialog as a user
// answers it, each prompt awaited on the screen and answered with keys, the next export following
// what was chosen; and the progress bar of a large export as the screen shows it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "Run.h"

namespace {

using namespace e2e;

// A tmux server of the test's own, on a socket in the test's folder, killed with the test.
class Tmux {
public:
    explicit Tmux(fs::path socket) : socket_(std::move(socket)) {}
    ~Tmux() {
        if (started_)
            Command({"kill-server"});
    }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    RunResult Start(const std::string& shellCommand, int columns = 200, int lines = 50) {
        const RunResult r = Command({"new-session", "-d", "-x", std::to_string(columns), "-y", std::to_string(lines),
                                     shellCommand});
        started_ = r.exitCode == 0;
        return r;
    }
    void Keys(const std::vector<std::string>& keys) {
        std::vector<std::string> args{"send-keys", "-t", "0"};
        args.insert(args.end(), keys.begin(), keys.end());
        Command(args);
    }
    std::string Screen() { return Command({"capture-pane", "-p", "-t", "0"}).out; }
    // The screen with the lines the terminal wrapped joined into one.
    std::string JoinedScreen() { return Command({"capture-pane", "-p", "-J", "-t", "0"}).out; }
    void Resize(int columns) { Command({"resize-window", "-t", "0", "-x", std::to_string(columns)}); }
    // The screen once it shows `text`, or "" after ten seconds without it.
    std::string WaitFor(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do {
            const std::string screen = Screen();
            if (screen.find(text) != std::string::npos)
                return screen;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < deadline);
        return "";
    }

private:
    RunResult Command(std::vector<std::string> args) {
        args.insert(args.begin(), {"-S", socket_.string()});
        return e2e::Run(TMUX_PATH, args, {{"TMUX", ""}, {"SHELL", "/bin/sh"}, {"TERM", "xterm"}});
    }

    fs::path socket_;
    bool started_ = false;
};

bool HaveTmux() { return !std::string(TMUX_PATH).empty() && access(TMUX_PATH, X_OK) == 0; }

// The shell command that runs dcs-export with `arguments` (quoted as the shell needs them), with
// the settings and temporary files in `home`, then prints its exit status and keeps the pane open.
std::string ExportCommand(const Folder& home, const std::string& arguments) {
    return "env XDG_CONFIG_HOME='" + (home / "config").string() + "' TMPDIR='" + (home / "tmp").string() + "' '" +
           DCS_EXPORT_PATH + "' " + arguments + "; echo \"dcs-export exit $?\"; exec sleep 600";
}

// Hands each screen to `look` until dcs-export has ended or two minutes have gone by; gives the
// last screen.
template <typename Look>
std::string WatchExport(Tmux& tmux, Look look, std::chrono::milliseconds pause = std::chrono::milliseconds(20)) {
    std::string screen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        screen = tmux.Screen();
        if (screen.find("dcs-export exit ") != std::string::npos)
            break;
        look(screen);
        std::this_thread::sleep_for(pause);
    }
    return screen;
}

// The lines of a screen that show the bar.
std::vector<std::string> BarLines(const std::string& screen) {
    std::vector<std::string> bars;
    std::istringstream lines(screen);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" [") != std::string::npos && line.find("%") != std::string::npos)
            bars.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
    }
    return bars;
}

TEST(OptionsOnATerminal, AnsweredLayoutHoldsForTheNextExport) {
    if (!HaveTmux())
        GTEST_SKIP() << "tmux is not installed (Debian package tmux)";
    Folder home;
    const fs::path config = home / "config", tmp = home / "tmp", out = home / "out";
    fs::create_directories(config / "vorod");
    fs::create_directories(tmp);
    fs::create_directories(out);
    WriteFile(config / "vorod" / "host.ini", "[DCS Filter]\nFile Type=1\n");

    Tmux tmux(home / "tmux.socket");
    const RunResult started = tmux.Start(ExportCommand(home, "options"));
    ASSERT_EQ(started.exitCode, 0) << started.err;

    // Layout: one file (it shows the file's current choice, 1); the rest keep their values.
    const std::string first = tmux.WaitFor("Layout: 0 one file");
    ASSERT_NE(first, "") << tmux.Screen();
    EXPECT_NE(first.find("plate files beside it [1]:"), std::string::npos) << first;
    tmux.Keys({"0", "Enter"});
    for (const char* prompt : {"DCS version: 1 DCS 2.0, the version this filter writes [1]:", "Preview in a DOS EPS binary header: 0 none",
                               "Preview resolution", "Preview depth"}) {
        ASSERT_NE(tmux.WaitFor(prompt), "") << "no prompt '" << prompt << "':\n" << tmux.Screen();
        tmux.Keys({"Enter"});
    }
    const std::string last = tmux.WaitFor("dcs-export exit ");
    ASSERT_NE(last.find("dcs-export exit 0"), std::string::npos) << tmux.Screen();
    EXPECT_NE(last.find("options saved in " + (config / "vorod" / "host.ini").string()), std::string::npos) << last;
    EXPECT_NE(ReadFile(config / "vorod" / "host.ini").find("File Type=0"), std::string::npos);

    const fs::path mainFile = out / "page.eps";
    const RunResult r = e2e::Run(DCS_EXPORT_PATH, {"--sample", "-o", mainFile.string()},
                                 {{"XDG_CONFIG_HOME", config.string()}, {"TMPDIR", tmp.string()}});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("DCS 2.0 single file, 6 plates inside it"), std::string::npos) << r.out;
    EXPECT_EQ(Entries(out), std::vector<std::string>{"page.eps"}) << "no plate files beside it";
    const std::string bytes = ReadFile(mainFile);
    EXPECT_NE(bytes.find("%%PlateFile: (Cyan) EPS #"), std::string::npos) << "plates located by offset";
    EXPECT_EQ(bytes.find(" EPS Local "), std::string::npos);
    EXPECT_EQ(Entries(tmp), std::vector<std::string>{});
}

// A large export draws one line that climbs, says which plate runs, the bytes, and the time left,
// and fits the terminal: at 120 columns with the rate, at 50 without it, and at 50 again once a
// terminal that started at 120 is narrowed while the export runs. The line is gone at the end.
TEST(ProgressOnATerminal, OneBarFitsTheWidthAndFollowsAResize) {
    if (!HaveTmux())
        GTEST_SKIP() << "tmux is not installed (Debian package tmux)";
    struct Case {
        const char* what;
        int columns;
        int resizedTo;  // 0: never resized
        bool rate;      // whether the rate fits at the final width
    };
    const std::vector<Case> cases = {
        {"120 columns", 120, 0, true},
        {"50 columns", 50, 0, false},
        {"120 columns narrowed to 50", 120, 50, false},
    };
    const std::regex bar("(plate [1-6] of 6|assembling|writing) \\[[#.]+\\] \\d+% .*");
    const std::regex bytes("% [0-9.]+ (bytes|KiB|MiB)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder home;
        fs::create_directories(home / "tmp");
        Tmux tmux(home / "tmux.socket");
        const std::string arguments = "--sample --dpi 900 --layout single --preview none -o '" +
                                      (home / "big.eps").string() + "'";
        ASSERT_EQ(tmux.Start(ExportCommand(home, arguments), c.columns, 12).exitCode, 0);
        std::set<std::string> seen;
        std::set<std::string> percents;
        int width = c.columns;
        const std::string screen = WatchExport(tmux, [&](const std::string& screen) {
            const std::vector<std::string> bars = BarLines(screen);
            EXPECT_LE(bars.size(), 1u) << "one line for the whole export:\n" << screen;
            if (!bars.empty() && seen.insert(bars.front()).second) {
                const std::string& line = bars.front();
                // A line drawn before the resize may still show while the first one after it is
                // drawn: only lines that fit the old width are let through then.
                EXPECT_LE(line.size(), static_cast<size_t>(std::max(width, c.columns) - 1)) << line;
                EXPECT_TRUE(std::regex_match(line, bar)) << line;
                EXPECT_TRUE(std::regex_search(line, bytes)) << line;
                EXPECT_NE(line.find(" left"), std::string::npos) << line;
                if (width == c.columns && c.resizedTo == 0) {
                    EXPECT_EQ(line.find("/s") != std::string::npos, c.rate) << line;
                }
                percents.insert(line.substr(line.find("] ") + 2, line.find('%') - line.find("] ") - 2));
                if (c.resizedTo != 0 && width == c.columns && percents.size() >= 2) {
                    tmux.Resize(c.resizedTo);
                    width = c.resizedTo;
                    seen.clear();
                    percents.clear();
                }
            }
        }, std::chrono::milliseconds(30));
        ASSERT_NE(screen.find("dcs-export exit 0"), std::string::npos) << screen;
        EXPECT_GE(percents.size(), 2u) << "the bar climbs (at the final width)";
        EXPECT_EQ(BarLines(screen), std::vector<std::string>{}) << "the bar is cleared:\n" << screen;
        if (c.resizedTo != 0) {
            // Lines drawn after the resize fit the new width.
            for (const std::string& line : seen) {
                EXPECT_LE(line.size(), static_cast<size_t>(c.resizedTo - 1)) << line;
                EXPECT_EQ(line.find("/s"), std::string::npos) << line;
            }
        }
        // The summary's lines, wrapped at the narrow width, joined again.
        EXPECT_TRUE(std::regex_search(tmux.JoinedScreen(), std::regex("big.eps: [0-9.]+ MiB \\(\\d+ bytes\\)")))
            << "the summary's size in MiB:\n" << screen;
    }
}

// While Ghostscript separates a PDF or PostScript page, the bar says so and climbs from the start,
// before the first plate is written.
TEST(ProgressOnATerminal, TheSeparationOfAPageShowsFromItsStart) {
    if (!HaveTmux())
        GTEST_SKIP() << "tmux is not installed (Debian package tmux)";
    Folder home;
    fs::create_directories(home / "tmp");
    // An A4 page at 600 dpi: Ghostscript takes a second or two on it.
    WriteFile(home / "a4.ps", "%!PS\n<< /PageSize [595 842] >> setpagedevice 0.2 0.4 0.6 0.1 setcmykcolor 0 0 595 "
                              "842 rectfill showpage\n");
    Tmux tmux(home / "tmux.socket");
    const std::string arguments =
        "--dpi 600 --layout multi '" + (home / "a4.ps").string() + "' -o '" + (home / "a4.eps").string() + "'";
    ASSERT_EQ(tmux.Start(ExportCommand(home, arguments), 120, 12).exitCode, 0);
    const std::regex separating("separating page 1 of 1 \\[[#.]+\\] (\\d+)% .*");
    std::set<int> percents;  // shown while separating
    bool platesBegun = false, separatedAfterPlates = false;
    const std::string screen = WatchExport(tmux, [&](const std::string& screen) {
        for (const std::string& line : BarLines(screen)) {
            std::smatch m;
            if (std::regex_match(line, m, separating)) {
                percents.insert(std::stoi(m[1]));
                separatedAfterPlates = separatedAfterPlates || platesBegun;
            } else if (line.rfind("plate ", 0) == 0) {
                platesBegun = true;
            }
        }
    });
    ASSERT_NE(screen.find("dcs-export exit 0"), std::string::npos) << screen;
    ASSERT_FALSE(percents.empty()) << "no separation shown";
    EXPECT_LE(*percents.begin(), 5) << "the bar starts with the separation";
    EXPECT_GE(percents.size(), 3u) << "the bar climbs while Ghostscript separates the page";
    EXPECT_FALSE(separatedAfterPlates);
}

// The bar of an export of several pages says how many are done, in page order.
TEST(ProgressOnATerminal, SeveralPagesCountThePagesDone) {
    if (!HaveTmux())
        GTEST_SKIP() << "tmux is not installed (Debian package tmux)";
    Folder home;
    fs::create_directories(home / "tmp");
    // Three A4 pages at 600 dpi: each takes a second or so to write.
    std::string postscript = "%!PS\n";
    for (int page = 0; page < 3; ++page)
        postscript += "<< /PageSize [595 842] >> setpagedevice 0.2 0.4 0.6 0.1 setcmykcolor 0 0 595 842 rectfill "
                      "showpage\n";
    WriteFile(home / "a4.ps", postscript);
    Tmux tmux(home / "tmux.socket");
    const std::string arguments =
        "--dpi 600 --layout multi '" + (home / "a4.ps").string() + "' -o '" + (home / "a4.eps").string() + "'";
    ASSERT_EQ(tmux.Start(ExportCommand(home, arguments), 120, 12).exitCode, 0);
    const std::regex done("(\\d) of 3 pages done, .*");
    std::vector<int> counts;  // as the bar shows them, in turn
    const std::string screen = WatchExport(tmux, [&](const std::string& screen) {
        for (const std::string& line : BarLines(screen)) {
            std::smatch m;
            if (std::regex_match(line, m, done) && (counts.empty() || counts.back() != std::stoi(m[1])))
                counts.push_back(std::stoi(m[1]));
        }
    });
    ASSERT_NE(screen.find("dcs-export exit 0"), std::string::npos) << screen;
    EXPECT_EQ(counts, (std::vector<int>{0, 1, 2}));
}

}  // namespace
