// The options dialog as a user answers it on a terminal: dcs-export options runs in a tmux
// session, each prompt is awaited on the screen and answered with keys, and the next export
// without flags follows what was chosen.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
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

    RunResult Start(const std::string& shellCommand) {
        const RunResult r = Command({"new-session", "-d", "-x", "200", "-y", "50", shellCommand});
        started_ = r.exitCode == 0;
        return r;
    }
    void Keys(const std::vector<std::string>& keys) {
        std::vector<std::string> args{"send-keys", "-t", "0"};
        args.insert(args.end(), keys.begin(), keys.end());
        Command(args);
    }
    std::string Screen() { return Command({"capture-pane", "-p", "-t", "0"}).out; }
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

TEST(OptionsOnATerminal, AnsweredLayoutHoldsForTheNextExport) {
    if (std::string(TMUX_PATH).empty() || access(TMUX_PATH, X_OK) != 0)
        GTEST_SKIP() << "tmux is not installed (Debian package tmux)";
    Folder home;
    const fs::path config = home / "config", tmp = home / "tmp", out = home / "out";
    fs::create_directories(config / "vorod");
    fs::create_directories(tmp);
    fs::create_directories(out);
    WriteFile(config / "vorod" / "host.ini", "[DCS Filter]\nFile Type=1\n");

    Tmux tmux(home / "tmux.socket");
    const std::string command = "env XDG_CONFIG_HOME='" + config.string() + "' TMPDIR='" + tmp.string() + "' '" +
                                DCS_EXPORT_PATH + "' options; echo \"dcs-export exit $?\"; exec sleep 600";
    const RunResult started = tmux.Start(command);
    ASSERT_EQ(started.exitCode, 0) << started.err;

    // Layout: one file (it shows the file's current choice, 1); the rest keep their values.
    const std::string first = tmux.WaitFor("Layout: 0 one file");
    ASSERT_NE(first, "") << tmux.Screen();
    EXPECT_NE(first.find("plate files beside it [1]:"), std::string::npos) << first;
    tmux.Keys({"0", "Enter"});
    for (const char* prompt : {"DCS version type [1]:", "Preview: 1 TIFF", "Preview resolution", "Preview depth"}) {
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

}  // namespace
