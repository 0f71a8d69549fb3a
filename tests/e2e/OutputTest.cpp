// What dcs-export leaves under the output's name whatever happens to the run: the previous file or
// the whole new one, never a part of either. Through a symbolic link, into a FIFO or a pipe, with
// runs writing the same file at once, failing or killed; and nothing left elsewhere once a later
// run has swept what a killed one could not remove.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "Run.h"

namespace {

using namespace e2e;

// Single-file exports of the sample page; at 20 dpi about 40 KB.
const std::vector<std::string> kSmall{"--quiet", "--sample", "--dpi", "20", "--layout", "single"};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

class Output : public ::testing::Test {
protected:
    Output() {
        fs::create_directories(config / "vorod");
        fs::create_directories(tmp);
        fs::create_directories(out);
    }
    ~Output() override { EXPECT_EQ(Entries(tmp), std::vector<std::string>{}) << "left in the temporary folder"; }

    std::map<std::string, std::string> Environment() const {
        return {{"XDG_CONFIG_HOME", config.string()}, {"TMPDIR", tmp.string()}};
    }
    RunResult DcsExport(const std::vector<std::string>& args) { return e2e::Run(DCS_EXPORT_PATH, args, Environment()); }
    // dcs-inspect's verdict on a file: "" when it reads as a sound DCS 2.0 file.
    std::string Unsound(const fs::path& file) {
        const RunResult r = e2e::Run(DCS_INSPECT_PATH, {file.string()});
        return r.exitCode == 0 ? "" : "dcs-inspect exit " + std::to_string(r.exitCode) + ": " + r.err;
    }
    // The plates of a sound file as dcs-inspect extracts them, in order, each without its title
    // and date lines (the title names the file the plate was first written to, a name of the
    // filter's choosing); "" when the file is not sound.
    std::string Plates(const fs::path& file) {
        const fs::path folder = scratch / "plates";
        fs::remove_all(folder);
        if (e2e::Run(DCS_INSPECT_PATH, {"--extract", folder.string(), file.string()}).exitCode != 0)
            return "";
        std::string plates;
        for (const std::string& name : Entries(folder)) {
            std::string bytes = ReadFile(folder / name);
            for (const char* comment : {"\n%%Title:", "\n%%CreationDate:"}) {
                const size_t at = bytes.find(comment);
                if (at != std::string::npos)
                    bytes.erase(at + 1, bytes.find('\n', at + 1) - at);
            }
            plates += name + "\n" + bytes;
        }
        return plates;
    }
    std::string UnsoundBytes(const std::string& bytes) {
        const fs::path file = scratch / "inspected.eps";
        WriteFile(file, bytes);
        return Unsound(file);
    }

    Folder home;
    Folder scratch;
    fs::path config = home / "config";
    fs::path tmp = home / "tmp";
    fs::path out = home / "out";
};

TEST_F(Output, SymbolicLinkStaysALinkAndTheFileItPointsAtIsReplaced) {
    fs::create_directories(home / "jobs");
    WriteFile(home / "jobs" / "page.eps", "previous");
    fs::create_symlink(home / "jobs" / "page.eps", out / "page.eps");
    const RunResult r = DcsExport(With(kSmall, {"-o", (out / "page.eps").string()}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(out / "page.eps"));
    EXPECT_EQ(fs::read_symlink(out / "page.eps"), home / "jobs" / "page.eps");
    EXPECT_EQ(Unsound(home / "jobs" / "page.eps"), "");
    EXPECT_EQ(Entries(home / "jobs"), std::vector<std::string>{"page.eps"});
    EXPECT_EQ(Entries(out), std::vector<std::string>{"page.eps"});
}

// A FIFO takes the bytes as they come, and stays a FIFO whether the export succeeds or fails.
TEST_F(Output, FifoIsWrittenStraightThroughAndNeverRemoved) {
    const fs::path fifo = out / "page.eps";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::string ini;
        int exitCode;
    };
    for (const Case& c : {Case{"export", "", 0},
                          Case{"failed export", "[EPSExport]\nIncludeHeader=1\nHeaderType=7\n", 1}}) {
        SCOPED_TRACE(c.what);
        WriteFile(config / "vorod" / "host.ini", c.ini);
        std::string received;
        std::thread reader([&] { received = ReadFile(fifo); });
        const RunResult r = DcsExport(With(kSmall, {"-o", fifo.string()}));
        // A run that fails before its first byte never opens the FIFO: let the reader go (a
        // reader already gone makes this open fail instead of wait).
        const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            close(writer);
        reader.join();
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (c.exitCode == 0) {
            EXPECT_EQ(UnsoundBytes(received), "");
        }
        EXPECT_TRUE(fs::is_fifo(fifo));
        EXPECT_EQ(Entries(out), std::vector<std::string>{"page.eps"});
    }
}

// "-o -" writes a single-file output to standard output, here a pipe; the summary goes to
// standard error then, never into the output.
TEST_F(Output, DashWritesTheSingleFileToStandardOutput) {
    const fs::path received = scratch / "received.eps";
    const std::string command = "set -o pipefail; '" + std::string(DCS_EXPORT_PATH) +
                                "' --sample --dpi 20 --layout single -o - | cat > '" + received.string() + "'";
    const RunResult r = e2e::Run("/bin/bash", {"-c", command}, Environment());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string bytes = ReadFile(received);
    EXPECT_EQ(UnsoundBytes(bytes), "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("standard output: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(" (" + std::to_string(bytes.size()) + " bytes), DCS 2.0 single file"), std::string::npos) << r.err;
    EXPECT_EQ(Entries(out), std::vector<std::string>{});

    const RunResult multi = DcsExport({"--sample", "--dpi", "20", "--layout", "multi", "-o", "-"});
    // The command line cannot apply: a usage error.
    EXPECT_EQ(multi.exitCode, 2);
    EXPECT_EQ(multi.out, "");
    EXPECT_NE(multi.err.find("multi-file layout"), std::string::npos) << multi.err;
    EXPECT_EQ(std::count(multi.err.begin(), multi.err.end(), '\n'), 2) << multi.err;
}

// A re-export that fails leaves the previous good file as it was, byte for byte.
struct Refusal {
    const char* what;
    std::string ini;
    const char* outputFolderSize;  // a tmpfs over the output's folder, or null
    std::vector<std::string> flags;
    const char* message;
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.what; }

class FailedReexport : public Output, public ::testing::WithParamInterface<Refusal> {};

TEST_P(FailedReexport, KeepsThePreviousGoodFile) {
    const Refusal c = GetParam();
    std::unique_ptr<Tmpfs> tmpfs;
    if (c.outputFolderSize != nullptr) {
        if (geteuid() != 0)
            GTEST_SKIP() << "mounting a tmpfs needs root";
        tmpfs = std::make_unique<Tmpfs>(out, c.outputFolderSize);
        if (!tmpfs->mounted())
            GTEST_SKIP() << "cannot mount a tmpfs: " << tmpfs->error();
    }
    const fs::path page = out / "page.eps";
    ASSERT_EQ(DcsExport(With(kSmall, {"-o", page.string()})).exitCode, 0);
    const std::string previous = ReadFile(page);
    WriteFile(config / "vorod" / "host.ini", c.ini);
    const RunResult r = DcsExport(With({"--quiet", "--sample", "-o", page.string()}, c.flags));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(ReadFile(page) == previous) << "the previous file changed";
    EXPECT_EQ(Entries(out), std::vector<std::string>{"page.eps"});
}

INSTANTIATE_TEST_SUITE_P(
    DcsExport, FailedReexport,
    ::testing::Values(Refusal{"PreviewFails", "[EPSExport]\nIncludeHeader=1\nHeaderType=7\n", nullptr,
                              {"--dpi", "20", "--layout", "single"}, "error 26484"},
                      // Room for the previous file (40 KB), not for the new one (330 KB) beside it.
                      Refusal{"OutputFolderFills", "", "256k", {"--dpi", "60", "--layout", "single"},
                              "No space left on device"}),
    [](const auto& info) { return std::string(info.param.what); });

// Runs that export different pages to the same file at once: each succeeds, and the file is
// one of them whole.
TEST_F(Output, ConcurrentExportsToOneFileLeaveOneOfThemWhole) {
    const fs::path page = out / "page.eps";
    const std::vector<std::string> resolutions{"20", "21", "22", "23"};
    auto args = [&](const std::string& dpi) {
        return std::vector<std::string>{"--quiet", "--sample", "--dpi", dpi, "--layout", "single", "-o", page.string()};
    };
    std::vector<std::string> whole;
    for (const std::string& dpi : resolutions) {
        const RunResult r = DcsExport(args(dpi));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        whole.push_back(Plates(page));
        ASSERT_NE(whole.back(), "");
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::unique_ptr<Process>> runs;
        for (const std::string& dpi : resolutions)
            runs.push_back(std::make_unique<Process>(DCS_EXPORT_PATH, args(dpi), Environment()));
        for (auto& run : runs) {
            const RunResult r = run->Wait();
            EXPECT_EQ(r.exitCode, 0) << r.err;
        }
        EXPECT_EQ(Unsound(page), "");
        EXPECT_NE(std::find(whole.begin(), whole.end(), Plates(page)), whole.end())
            << "the file's plates are not those of one export";
        EXPECT_EQ(Entries(out), std::vector<std::string>{"page.eps"});
    }
}

// The sweep at the start of a run removes the folders of runs that are gone and nothing else:
// not another name, not a live run's folder, not a link or a file of the same name, not a folder
// of another user or one whose lock is held.
TEST_F(Output, StartSweepsOnlyFoldersOfRunsThatAreGone) {
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    ASSERT_GT(child, 0);
    waitpid(child, nullptr, 0);
    const std::string gone = std::to_string(child), alive = std::to_string(getppid());
    const fs::path shared = home / "shared-tmp";
    fs::create_directories(shared);
    fs::create_directories(home / "elsewhere");
    WriteFile(home / "elsewhere" / "keep", "kept");
    const std::vector<std::string> stale{"dcs-export." + gone + ".AbC123", "dcs-export." + gone + ".zzzzzz"};
    std::vector<std::string> keptFolders{
        "dcs-export." + alive + ".AbC123",   // its run is still going
        "dcs-export." + gone + ".AbC12",     // not a name we make
        "dcs-export." + gone + ".AbC1234",
        "dcs-export." + gone + ".AbC12-",
        "dcs-export.0" + gone + ".AbC123",
        "dcs-export." + gone,
        "xdcs-export." + gone + ".AbC123",
        "dcs-export." + gone + ".Locked",   // locked below
    };
    // Another user's folder can be made by root only.
    const std::string others = "dcs-export." + gone + ".Others";
    if (geteuid() == 0)
        keptFolders.push_back(others);
    for (const std::string& name : stale) {
        fs::create_directories(shared / name / "inner");
        WriteFile(shared / name / "inner" / "~pxt1.tmp", "left");
    }
    for (const std::string& name : keptFolders)
        fs::create_directories(shared / name);
    WriteFile(shared / ("dcs-export." + gone + ".File01"), "a file");
    fs::create_directory_symlink(home / "elsewhere", shared / ("dcs-export." + gone + ".Link01"));
    if (geteuid() == 0) {
        ASSERT_EQ(chown((shared / others).c_str(), 1000, getegid()), 0);
    }
    const int locked = open((shared / ("dcs-export." + gone + ".Locked")).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(flock(locked, LOCK_EX), 0);
    const RunResult r =
        e2e::Run(DCS_EXPORT_PATH, With(kSmall, {"-o", (out / "page.eps").string()}),
                 {{"XDG_CONFIG_HOME", config.string()}, {"TMPDIR", shared.string()}});
    close(locked);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> expected = keptFolders;
    expected.push_back("dcs-export." + gone + ".File01");
    expected.push_back("dcs-export." + gone + ".Link01");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(shared), expected);
    EXPECT_EQ(ReadFile(home / "elsewhere" / "keep"), "kept") << "the sweep followed a link";
}

// kill -9 at several moments of a large export: the output's name holds the previous file (or,
// past the rename, the whole new one), and the next run sweeps what the killed one left.
struct Moment {
    const char* what;
    const char* layout;
    // True once the moment has come; given the output's folder and the temporary folder.
    std::function<bool(const fs::path& out, const fs::path& tmp)> reached;
};

void PrintTo(const Moment& m, std::ostream* os) { *os << m.what; }

// The largest hidden file beside the output: the new file while it is being written.
uintmax_t TemporaryBeside(const fs::path& out) {
    uintmax_t size = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(out, ec))
        if (entry.path().filename().string()[0] == '.')
            size = std::max(size, fs::file_size(entry.path(), ec));
    return size;
}

size_t FilesUnder(const fs::path& folder) {
    size_t files = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        files += it->is_regular_file(ec);
    return files;
}

// The filter's own folders beside the output ("~pxN.tmp.d"), and the files in the fullest.
std::vector<std::string> PlateFolders(const fs::path& out, size_t* fullest = nullptr) {
    std::vector<std::string> folders;
    for (const std::string& name : Entries(out)) {
        if (name.rfind("~px", 0) == 0 && fs::is_directory(fs::symlink_status(out / name))) {
            folders.push_back(name);
            if (fullest != nullptr)
                *fullest = std::max(*fullest, Entries(out / name).size());
        }
    }
    return folders;
}

class KilledExport : public Output, public ::testing::WithParamInterface<Moment> {};

TEST_P(KilledExport, LeavesThePreviousFileAndTheNextRunSweeps) {
    const fs::path page = out / "page.eps";
    const std::vector<std::string> small{"--quiet", "--sample", "--dpi", "20", "--layout", GetParam().layout,
                                         "-o", page.string()};
    ASSERT_EQ(DcsExport(small).exitCode, 0);
    const std::string previous = ReadFile(page);
    const std::vector<std::string> previousFiles = Entries(out);
    // The sample at 600 dpi: about 32 MB, written in a second or two.
    Process run(DCS_EXPORT_PATH,
                {"--quiet", "--sample", "--dpi", "600", "--layout", GetParam().layout, "-o", page.string()},
                Environment());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool reached = false;
    while (run.Running() && std::chrono::steady_clock::now() < deadline && !(reached = GetParam().reached(out, tmp)))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    run.Kill(SIGKILL);
    const RunResult killed = run.Wait();
    ASSERT_TRUE(reached) << "the export ended (exit " << killed.exitCode << ") before the moment came: " << killed.err;
    const std::string after = ReadFile(page);
    EXPECT_TRUE(after == previous || Unsound(page).empty()) << "a part of a file under the output's name";
    if (std::string(GetParam().layout) == "multi") {
        ASSERT_FALSE(PlateFolders(out).empty()) << "the killed run left no folder of the filter's";
    }

    const RunResult next = DcsExport(small);
    ASSERT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(Unsound(page), "");
    EXPECT_EQ(Entries(out), previousFiles) << "the killed run's files beside the output";
    // The fixture checks that the temporary folder is empty again.
}

// The next export's sweep of the filter's folders beside the output leaves what no killed export
// left: a folder of a live export (stopped here while it writes its plates), a folder of the
// user's named like one of the filter's, and a link of such a name with what it leads to.
TEST_F(Output, PlateFolderSweepLeavesALiveExportsFolderAndTheUsersOwn) {
    fs::create_directories(home / "elsewhere");
    WriteFile(home / "elsewhere" / "job.1", "the user's");
    WriteFile(out / "~px1234.tmp", "");
    fs::create_directories(out / "~px1234.tmp.d");
    WriteFile(out / "~px1234.tmp.d" / "notes.txt", "mine");
    WriteFile(out / "~px1235.tmp", "");
    fs::create_directory_symlink(home / "elsewhere", out / "~px1235.tmp.d");
    const std::vector<std::string> users{"~px1234.tmp", "~px1234.tmp.d", "~px1235.tmp", "~px1235.tmp.d"};

    Process live(DCS_EXPORT_PATH,
                 {"--quiet", "--sample", "--dpi", "600", "--layout", "multi", "-o", (out / "live.eps").string()},
                 Environment());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    fs::path liveFolder;
    while (liveFolder.empty() && live.Running() && std::chrono::steady_clock::now() < deadline) {
        for (const std::string& name : PlateFolders(out)) {
            if (std::find(users.begin(), users.end(), name) == users.end() && !Entries(out / name).empty())
                liveFolder = out / name;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    live.Kill(SIGSTOP);
    ASSERT_FALSE(liveFolder.empty()) << "the live export wrote no plate";
    const std::vector<std::string> livePlates = Entries(liveFolder);
    ASSERT_FALSE(livePlates.empty()) << "the live export ended before it was stopped";

    const RunResult next =
        DcsExport({"--quiet", "--sample", "--dpi", "20", "--layout", "multi", "-o", (out / "page.eps").string()});
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(Entries(liveFolder), livePlates) << "the live export's plates";
    EXPECT_EQ(ReadFile(out / "~px1234.tmp.d" / "notes.txt"), "mine");
    EXPECT_TRUE(fs::is_symlink(out / "~px1235.tmp.d"));
    EXPECT_EQ(ReadFile(home / "elsewhere" / "job.1"), "the user's");

    live.Kill(SIGCONT);
    const RunResult finished = live.Wait();
    EXPECT_EQ(finished.exitCode, 0) << finished.err;
    EXPECT_EQ(Unsound(out / "live.eps"), "");
    std::vector<std::string> left;
    for (const std::string& name : Entries(out)) {
        if (name.rfind("~px", 0) == 0)
            left.push_back(name);
    }
    EXPECT_EQ(left, users) << "what is left of the filter's names beside the outputs";
}

INSTANTIATE_TEST_SUITE_P(
    DcsExport, KilledExport,
    ::testing::Values(
        Moment{"RunStarted", "single", [](const fs::path&, const fs::path& tmp) { return !Entries(tmp).empty(); }},
        Moment{"PlatesUnderWay", "single", [](const fs::path& out, const fs::path& tmp) {
                   return FilesUnder(tmp) + Entries(out).size() >= 3;
               }},
        Moment{"OutputStarted", "single", [](const fs::path& out, const fs::path&) { return TemporaryBeside(out) > 0; }},
        Moment{"OutputHalfWritten", "single",
               [](const fs::path& out, const fs::path&) { return TemporaryBeside(out) > 16u * 1024 * 1024; }},
        // Plate 2 of the multi-file layout under way in the filter's folder beside the output.
        Moment{"PlatesBesideTheOutput", "multi", [](const fs::path& out, const fs::path&) {
                   size_t plates = 0;
                   PlateFolders(out, &plates);
                   return plates >= 2;
               }}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace

// Exporting over an earlier set reads the earlier main file's header comments for the plate files
// it names, and only those: a main file that carries a large composite or preview after them costs
// the run no memory of its size.
TEST_F(Output, ReexportReadsOnlyTheEarlierMainFilesComments) {
    const std::vector<std::string> multi{"--quiet", "--sample", "--dpi", "20", "--layout", "multi", "-o"};
    const RunResult fresh = DcsExport(With(multi, {(out / "fresh.eps").string()}));
    ASSERT_EQ(fresh.exitCode, 0) << fresh.err;
    ASSERT_EQ(DcsExport(With(multi, {(out / "job.eps").string()})).exitCode, 0);
    // 12 MiB after the comments, as a composite would be, appended a piece at a time: the test's
    // own memory must stay small, for a child started by fork counts its parent's resident pages
    // in its peak until it runs the program (and the sanitizers keep freed memory resident).
    ASSERT_NE(ReadFile(out / "job.eps").find("%%EndComments"), std::string::npos);
    {
        std::ofstream append(out / "job.eps", std::ios::binary | std::ios::app);
        const std::string piece(64 << 10, 'x');
        for (int i = 0; i < 12 * 16; ++i) append << piece;
        ASSERT_TRUE(append.flush());
    }
    const RunResult again = DcsExport(With(multi, {(out / "job.eps").string()}));
    ASSERT_EQ(again.exitCode, 0) << again.err;
    ASSERT_GT(fresh.peakKib, 0);
    EXPECT_LT(again.peakKib, fresh.peakKib + 4096) << "peak KiB over the earlier set, against a fresh export";
    EXPECT_EQ(Unsound(out / "job.eps"), "");
}
