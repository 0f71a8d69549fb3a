// dcs-export with each open, write, fsync, close, rename, read and malloc of a run failing in turn
// (a preloaded shim fails the k-th call): a run that exits 0 wrote exactly what a clean run writes,
// and one that fails says so in one line and leaves the earlier output, the output folder and the
// temporary folder as they were.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <tiffio.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Run.h"
#include "TestTiff.h"

using namespace e2e;
using ::testing::IsEmpty;

namespace {

struct ShimCase {
    std::string name;
    const char* kind;
    const char* layout;
    bool earlierOutput;  // the output folder already holds a good output under the same names
};

void PrintTo(const ShimCase& c, std::ostream* out) { *out << c.name; }

using Files = std::map<std::string, std::string>;

Files FilesIn(const fs::path& folder) {
    Files files;
    for (const std::string& name : Entries(folder))
        files[name] = ReadFile(folder / name);
    return files;
}

// Blanks every "%%CreationDate:" value (fixed width), the one text two runs may differ in.
std::string WithoutDates(std::string bytes) {
    const std::string key = "%%CreationDate: ";
    for (size_t at = bytes.find(key); at != std::string::npos; at = bytes.find(key, at + 1)) {
        for (size_t i = at + key.size(); i < bytes.size() && bytes[i] != '\r' && bytes[i] != '\n'; ++i)
            bytes[i] = '-';
    }
    return bytes;
}

Files WithoutDates(Files files) {
    for (auto& [name, bytes] : files)
        bytes = WithoutDates(bytes);
    return files;
}

// A test's folders: the output folder, the temporary folder and the settings beside neither. The
// output's path goes into its title, so every run of a test uses the same folders.
struct Place {
    Folder root;
    fs::path out = root / "out", tmp = root / "tmp", settings = root / "settings";
    Place() { Reset({}); }
    // Empty folders, the output folder holding `files`.
    void Reset(const Files& files) const {
        for (const fs::path& folder : {out, tmp, settings}) {
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
        WriteFile(settings / "host.ini", "");
        for (const auto& [name, bytes] : files)
            WriteFile(out / name, bytes);
    }
    fs::path Output() const { return out / "job.eps"; }
};

// Names and sizes, for a failure message that stays readable.
std::string Describe(const Files& files) {
    std::string text;
    for (const auto& [name, bytes] : files)
        text += " " + name + " (" + std::to_string(bytes.size()) + " bytes)";
    return files.empty() ? " nothing" : text;
}

// Whether `actual` holds exactly `expected`; the first difference goes to the failure message.
::testing::AssertionResult SameFiles(const Files& actual, const Files& expected) {
    if (actual == expected)
        return ::testing::AssertionSuccess();
    for (const auto& [name, bytes] : expected) {
        const auto found = actual.find(name);
        if (found != actual.end() && found->second != bytes)
            return ::testing::AssertionFailure() << name << " differs; folder holds" << Describe(actual);
    }
    return ::testing::AssertionFailure() << "folder holds" << Describe(actual) << ", expected" << Describe(expected);
}

std::vector<std::string> ExportArgs(const Place& p, const char* layout, const char* dpi) {
    return {"--sample", "--quiet", "--dpi", dpi, "--preview", "tiff", "--preview-dpi", "10", "--layout", layout,
            "--ini", (p.settings / "host.ini").string(), "-o", p.Output().string()};
}

// dcs-export with `args` under the shim, failing call `nth` of `kind` (0: none); the calls of
// that kind the run made go to `reached`.
RunResult RunFailing(const char* kind, const Place& p, const std::vector<std::string>& args, int nth, int* reached,
                     const std::string& input = "") {
    const fs::path count = p.root / "count";
    const RunResult run = e2e::Run(DCS_EXPORT_PATH, args,
                                   {{"TMPDIR", p.tmp.string()},
                                    {"LD_PRELOAD", FAULT_SHIM_PATH},
                                    {"VOROD_FAULT_KIND", kind},
                                    {"VOROD_FAULT_AT", std::to_string(nth)},
                                    {"VOROD_FAULT_COUNT", count.string()}},
                                   input);
    *reached = std::atoi(ReadFile(count).c_str());
    return run;
}

RunResult ExportFailing(const ShimCase& c, const Place& p, int nth, int* reached) {
    return RunFailing(c.kind, p, ExportArgs(p, c.layout, "20"), nth, reached);
}

bool IsOneLine(const std::string& text) {
    return !text.empty() && text.back() == '\n' && text.find('\n') == text.size() - 1;
}

class ExportFaultSweep : public ::testing::TestWithParam<ShimCase> {};

TEST_P(ExportFaultSweep, WritesTheCleanOutputOrSaysWhyAndLeavesEverythingAsItWas) {
    const ShimCase& c = GetParam();
    // What a clean run writes, and an earlier good output that differs from it in every plate.
    Place p;
    Files clean, earlier;
    int total = 0;
    {
        const RunResult run = ExportFailing(c, p, 0, &total);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        ASSERT_EQ(e2e::Run(DCS_INSPECT_PATH, {p.Output().string()}).exitCode, 0);
        ASSERT_THAT(Entries(p.tmp), IsEmpty());
        clean = WithoutDates(FilesIn(p.out));
        if (c.earlierOutput) {
            p.Reset({});
            const RunResult good = e2e::Run(DCS_EXPORT_PATH, ExportArgs(p, c.layout, "10"), {{"TMPDIR", p.tmp.string()}});
            ASSERT_EQ(good.exitCode, 0) << good.err;
            earlier = FilesIn(p.out);
        }
    }
    ASSERT_GT(total, 0) << "a run never reached this kind of call";

    for (int nth = 1; nth <= total; ++nth) {
        SCOPED_TRACE("failing " + std::string(c.kind) + " number " + std::to_string(nth) + " of " +
                     std::to_string(total));
        p.Reset(earlier);
        int reached = 0;
        const RunResult run = ExportFailing(c, p, nth, &reached);

        EXPECT_THAT(Entries(p.tmp), IsEmpty()) << "exit " << run.exitCode << ", stderr: " << run.err;
        EXPECT_THAT(Entries(p.settings), ::testing::ElementsAre("host.ini"));
        // A run whose output took its place but whose folder could not be synced says so and
        // fails: the output is whole, yet a power failure may still take it back.
        const bool inPlace = run.err.find("is written but may not survive a power failure") != std::string::npos;
        if (run.exitCode == 0 || inPlace) {
            EXPECT_TRUE(SameFiles(WithoutDates(FilesIn(p.out)), clean));
            const RunResult inspect = e2e::Run(DCS_INSPECT_PATH, {p.Output().string()});
            EXPECT_EQ(inspect.exitCode, 0) << inspect.out << inspect.err;
        }
        if (inPlace) {
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_TRUE(IsOneLine(run.err)) << run.err;
        } else if (run.exitCode != 0) {
            EXPECT_TRUE(IsOneLine(run.err)) << "exit " << run.exitCode << ", stderr: " << run.err;
            EXPECT_TRUE(SameFiles(FilesIn(p.out), earlier)) << "exit " << run.exitCode << ", stderr: " << run.err;
            // The line names the user's files, never one of the run's temporary folder (libtiff's
            // messages about the preview included).
            EXPECT_EQ(run.err.find(p.tmp.string() + "/"), std::string::npos) << run.err;
        }
    }
}

// A PostScript page through Ghostscript with each read failed in turn. The page's inks and sizes
// come from the lines Ghostscript prints: a read of them that fails is said as such, never taken
// for a page with fewer inks or for Ghostscript crashing (it dies of the pipe closed on it), and a
// run that ends well wrote the clean set.
TEST(GhostscriptReadFaults, AreSaidAsSuchAndNeverCostAnInk) {
    Place p;
    const fs::path page = p.root / "page.ps";
    WriteFile(page,
              "%!PS\n<< /PageSize [72 72] >> setpagedevice\n0.2 0.4 0.6 0 setcmykcolor 0 0 72 36 rectfill\n"
              "[/Separation (Spot Red) /DeviceCMYK {dup 0 mul exch dup 0.9 mul exch dup 0.8 mul exch 0 mul}] "
              "setcolorspace 1 setcolor 0 36 72 36 rectfill\nshowpage\n");
    const std::vector<std::string> args{page.string(), "--quiet", "--dpi", "36", "--ini",
                                        (p.settings / "host.ini").string(), "-o", p.Output().string()};
    int total = 0;
    ASSERT_EQ(RunFailing("read", p, args, 0, &total).exitCode, 0);
    const Files clean = WithoutDates(FilesIn(p.out));
    ASSERT_EQ(clean.size(), 6u) << Describe(clean);
    ASSERT_GT(total, 0);
    int saidAsSuch = 0;
    for (int nth = 1; nth <= total; ++nth) {
        SCOPED_TRACE("failing read number " + std::to_string(nth) + " of " + std::to_string(total));
        p.Reset({});
        int reached = 0;
        const RunResult run = RunFailing("read", p, args, nth, &reached);
        if (run.exitCode == 0) {
            EXPECT_TRUE(SameFiles(WithoutDates(FilesIn(p.out)), clean));
            continue;
        }
        EXPECT_TRUE(IsOneLine(run.err)) << run.err;
        EXPECT_EQ(run.err.find("Ghostscript crashed"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("more spot inks"), std::string::npos) << run.err;
        saidAsSuch += run.err.find("cannot read what Ghostscript printed") != std::string::npos;
    }
    EXPECT_GT(saidAsSuch, 0) << "no read of Ghostscript's output was failed";
}

// A multi-file re-export whose main file cannot take its place (its rename, the run's last, fails
// after the filter has moved the new plates to their names) leaves the earlier set byte for byte.
TEST(ExportRollBack, MultiFileReExportWhoseCommitFailsLeavesTheEarlierSet) {
    const ShimCase c{"rename_multi", "rename", "multi", true};
    Place p;
    const RunResult good = e2e::Run(DCS_EXPORT_PATH, ExportArgs(p, c.layout, "10"), {{"TMPDIR", p.tmp.string()}});
    ASSERT_EQ(good.exitCode, 0) << good.err;
    const Files earlier = FilesIn(p.out);
    int renames = 0;
    ASSERT_EQ(ExportFailing(c, p, 0, &renames).exitCode, 0);
    ASSERT_FALSE(SameFiles(FilesIn(p.out), earlier)) << "the re-export wrote the same set";

    p.Reset(earlier);
    int reached = 0;
    const RunResult run = ExportFailing(c, p, renames, &reached);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.err, ::testing::HasSubstr("cannot replace " + p.Output().string()));
    EXPECT_TRUE(IsOneLine(run.err)) << run.err;
    EXPECT_TRUE(SameFiles(FilesIn(p.out), earlier));
    EXPECT_THAT(Entries(p.tmp), IsEmpty());
}

// A run killed between moving the new plates into place and committing its main file leaves its
// folder of kept plates beside the output; the next run to that output settles it before it keeps
// anything of its own. Here that next run fails at its own commit, so what the folder holds
// afterwards is what the sweep made of it: the earlier plates back when the killed run's main file
// never replaced the earlier one, the new plates kept when it did.
TEST(ExportRollBack, NextRunSettlesTheKeptPlatesOfAKilledRun) {
    struct Case {
        const char* name;
        bool mainCommitted;  // the killed run had replaced the main file
    };
    for (const Case& k : {Case{"killed before its commit", false}, Case{"killed after its commit", true}}) {
        SCOPED_TRACE(k.name);
        const ShimCase c{"rename_multi", "rename", "multi", true};
        Place p;
        const RunResult good = e2e::Run(DCS_EXPORT_PATH, ExportArgs(p, c.layout, "10"), {{"TMPDIR", p.tmp.string()}});
        ASSERT_EQ(good.exitCode, 0) << good.err;
        const Files earlier = FilesIn(p.out);
        const pid_t gone = fork();
        if (gone == 0)
            _exit(0);
        ASSERT_GT(gone, 0);
        ASSERT_EQ(waitpid(gone, nullptr, 0), gone);

        // The killed run's state: links to the earlier plates, new plates under their names, the
        // earlier main file (or, committed, another one).
        auto killedRun = [&](Files& now) {
            p.Reset(earlier);
            const fs::path kept = p.out / (".job.eps.plates." + std::to_string(gone) + ".Ab12Cd");
            fs::create_directory(kept);
            struct stat st;
            ASSERT_EQ(::stat(p.Output().c_str(), &st), 0);
            const std::string identity =
                k.mainCommitted ? "0:0" : std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
            fs::create_symlink(identity, kept / "main");
            now = earlier;
            for (const auto& [name, bytes] : earlier) {
                if (name == "job.eps")
                    continue;
                fs::create_hard_link(p.out / name, kept / ("kept." + name));
                fs::remove(p.out / name);
                now[name] = "new plate " + name;
                WriteFile(p.out / name, now[name]);
            }
        };
        Files afterKill;
        killedRun(afterKill);
        int renames = 0;
        ASSERT_EQ(ExportFailing(c, p, 0, &renames).exitCode, 0);
        killedRun(afterKill);
        int reached = 0;
        const RunResult run = ExportFailing(c, p, renames, &reached);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_THAT(run.err, ::testing::HasSubstr("cannot replace " + p.Output().string()));
        EXPECT_TRUE(SameFiles(FilesIn(p.out), k.mainCommitted ? afterKill : earlier));
    }
}

// Each sync of the output folder's files and of the folder itself failing in turn: none is ever
// reported as success. Before the main file is in place the run fails and the earlier set stays;
// once it is in place (its folder's sync) the run says that the output may not survive a power
// failure, and exits 1.
TEST(ExportDurability, NoFailedSyncOfTheOutputIsReportedAsSuccess) {
    for (const char* layout : {"single", "multi"}) {
        for (const bool earlierOutput : {false, true}) {
            SCOPED_TRACE(std::string(layout) + (earlierOutput ? " over an earlier set" : " fresh"));
            Place p;
            const std::vector<std::string> args = ExportArgs(p, layout, "20");
            const fs::path count = p.root / "count";
            auto run = [&](int nth) {
                return e2e::Run(DCS_EXPORT_PATH, args,
                                {{"TMPDIR", p.tmp.string()},
                                 {"LD_PRELOAD", FAULT_SHIM_PATH},
                                 {"VOROD_FAULT_KIND", "fsync"},
                                 {"VOROD_FAULT_AT", std::to_string(nth)},
                                 {"VOROD_FAULT_UNDER", fs::canonical(p.out).string()},
                                 {"VOROD_FAULT_COUNT", count.string()}});
            };
            ASSERT_EQ(run(0).exitCode, 0);
            const int syncs = std::atoi(ReadFile(count).c_str());
            const Files clean = WithoutDates(FilesIn(p.out));
            Files earlier;
            if (earlierOutput) {
                p.Reset({});
                ASSERT_EQ(e2e::Run(DCS_EXPORT_PATH, ExportArgs(p, layout, "10"), {{"TMPDIR", p.tmp.string()}}).exitCode, 0);
                earlier = FilesIn(p.out);
            }
            // The main file and its folder at least; every plate too in the multi-file layout.
            ASSERT_GE(syncs, std::string(layout) == "multi" ? 2 + 6 : 2);
            for (int nth = 1; nth <= syncs; ++nth) {
                SCOPED_TRACE("failing sync " + std::to_string(nth) + " of " + std::to_string(syncs));
                p.Reset(earlier);
                const RunResult failed = run(nth);
                EXPECT_EQ(failed.exitCode, 1) << failed.err;
                EXPECT_TRUE(IsOneLine(failed.err)) << failed.err;
                if (nth == syncs) {
                    EXPECT_THAT(failed.err, ::testing::HasSubstr("is written but may not survive a power failure"));
                    EXPECT_TRUE(SameFiles(WithoutDates(FilesIn(p.out)), clean));
                } else {
                    EXPECT_TRUE(SameFiles(FilesIn(p.out), earlier)) << failed.err;
                }
                EXPECT_THAT(Entries(p.tmp), IsEmpty());
            }
        }
    }
}

// dcs-export under the shim, sending itself `signal` at call `nth` of `kind` (SIGKILL: killed there).
RunResult RunSignalled(const char* kind, const Place& p, const std::vector<std::string>& args, int nth, int signal) {
    return e2e::Run(DCS_EXPORT_PATH, args,
                    {{"TMPDIR", p.tmp.string()},
                     {"LD_PRELOAD", FAULT_SHIM_PATH},
                     {"VOROD_FAULT_KIND", kind},
                     {"VOROD_FAULT_AT", std::to_string(nth)},
                     {"VOROD_FAULT_SIGNAL", std::to_string(signal)}});
}

// Two exports to one output at once, the first (slow) one failing at its main file's sync or at
// its folder's, the second (quick) one started while the first holds the output: the second waits
// for the first, says so once, and then writes its own set whole. The failing run's rollback
// never touches the second run's plates, in either layout, over an earlier set or not.
TEST(ConcurrentExports, OneFailingAtItsLastSyncsCostsTheOtherNothing) {
    for (const char* layout : {"single", "multi"}) {
        for (const bool earlierOutput : {false, true}) {
            Place p;
            const std::vector<std::string> slow = ExportArgs(p, layout, "600"), quick = ExportArgs(p, layout, "20");
            int syncs = 0;
            ASSERT_EQ(RunFailing("fsync", p, slow, 0, &syncs).exitCode, 0);
            ASSERT_GE(syncs, 2);
            p.Reset({});
            ASSERT_EQ(e2e::Run(DCS_EXPORT_PATH, quick, {{"TMPDIR", p.tmp.string()}}).exitCode, 0);
            const Files quickSet = WithoutDates(FilesIn(p.out));
            Files earlier;
            if (earlierOutput) {
                p.Reset({});
                ASSERT_EQ(e2e::Run(DCS_EXPORT_PATH, ExportArgs(p, layout, "10"), {{"TMPDIR", p.tmp.string()}}).exitCode, 0);
                earlier = FilesIn(p.out);
            }
            // The main file's sync, then its folder's: the last two syncs of a run.
            for (const int nth : {syncs - 1, syncs}) {
                SCOPED_TRACE(std::string(layout) + (earlierOutput ? " over an earlier set" : " fresh") +
                             ", the slow run failing sync " + std::to_string(nth) + " of " + std::to_string(syncs));
                p.Reset(earlier);
                Process first(DCS_EXPORT_PATH, slow,
                              {{"TMPDIR", p.tmp.string()},
                               {"LD_PRELOAD", FAULT_SHIM_PATH},
                               {"VOROD_FAULT_KIND", "fsync"},
                               {"VOROD_FAULT_AT", std::to_string(nth)}});
                // Half a second, or until the first run holds the output.
                for (int i = 0; i < 50 && !fs::exists(p.out / ".job.eps.lock"); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                std::vector<std::string> loud = quick;
                loud.erase(std::find(loud.begin(), loud.end(), "--quiet"));
                const RunResult second = e2e::Run(DCS_EXPORT_PATH, loud, {{"TMPDIR", p.tmp.string()}});
                const RunResult failed = first.Wait();

                EXPECT_EQ(failed.exitCode, 1) << failed.err;
                EXPECT_EQ(second.exitCode, 0) << second.err;
                EXPECT_EQ(second.err, "dcs-export: waiting for another export to " + p.Output().string() + "\n");
                EXPECT_TRUE(SameFiles(WithoutDates(FilesIn(p.out)), quickSet));
                const RunResult inspect = e2e::Run(DCS_INSPECT_PATH, {p.Output().string()});
                EXPECT_EQ(inspect.exitCode, 0) << inspect.out << inspect.err;
                EXPECT_THAT(Entries(p.tmp), IsEmpty());
            }
        }
    }
}

// Eight exports at once to one output that holds an earlier set, each at another resolution: every
// run succeeds (none fails for a plate another run moved away), and the folder then holds the
// whole set of one of them, never plates of two.
TEST(ConcurrentExports, EightAtOnceLeaveOneWholeSet) {
    constexpr int kRuns = 8, kRounds = 10;
    Place p;
    std::vector<Files> sets;
    for (int run = 0; run < kRuns; ++run) {
        p.Reset({});
        const std::string dpi = std::to_string(12 + run);
        ASSERT_EQ(e2e::Run(DCS_EXPORT_PATH, ExportArgs(p, "multi", dpi.c_str()), {{"TMPDIR", p.tmp.string()}}).exitCode, 0);
        sets.push_back(WithoutDates(FilesIn(p.out)));
    }
    p.Reset({});
    ASSERT_EQ(e2e::Run(DCS_EXPORT_PATH, ExportArgs(p, "multi", "10"), {{"TMPDIR", p.tmp.string()}}).exitCode, 0);
    const Files earlier = FilesIn(p.out);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round + 1));
        p.Reset(earlier);
        std::vector<std::unique_ptr<Process>> runs;
        for (int run = 0; run < kRuns; ++run) {
            const std::string dpi = std::to_string(12 + run);
            runs.push_back(std::make_unique<Process>(DCS_EXPORT_PATH, ExportArgs(p, "multi", dpi.c_str()),
                                                     std::map<std::string, std::string>{{"TMPDIR", p.tmp.string()}}));
        }
        for (const auto& run : runs) {
            const RunResult result = run->Wait();
            EXPECT_EQ(result.exitCode, 0) << result.err;
        }
        const Files now = WithoutDates(FilesIn(p.out));
        EXPECT_TRUE(std::any_of(sets.begin(), sets.end(), [&now](const Files& set) { return set == now; }))
            << "the folder holds no one run's set";
        const RunResult inspect = e2e::Run(DCS_INSPECT_PATH, {p.Output().string()});
        EXPECT_EQ(inspect.exitCode, 0) << inspect.out << inspect.err;
        EXPECT_THAT(Entries(p.tmp), IsEmpty());
    }
}

// A multi-file export killed at each call of the kinds that put its set in place (the plates'
// moves and the main file's, the syncs, the files opened on the way, the removal of what the
// earlier set and the run's own folders leave), fresh or over an earlier set, followed by one more
// run of the same export: the folder then holds that run's set and nothing else, the filter's own
// plate folder and its reserved file included, and the temporary folder nothing.
TEST(KilledExports, OneMoreRunLeavesOnlyItsSet) {
    for (const bool earlierOutput : {false, true}) {
        for (const char* kind : {"rename", "fsync", "open", "unlink"}) {
            Place p;
            const std::vector<std::string> args = ExportArgs(p, "multi", "20");
            int total = 0;
            ASSERT_EQ(RunFailing(kind, p, args, 0, &total).exitCode, 0);
            ASSERT_GT(total, 0) << kind;
            const Files clean = WithoutDates(FilesIn(p.out));
            p.Reset({});
            Files earlier;
            if (earlierOutput) {
                ASSERT_EQ(e2e::Run(DCS_EXPORT_PATH, ExportArgs(p, "multi", "10"), {{"TMPDIR", p.tmp.string()}}).exitCode, 0);
                earlier = FilesIn(p.out);
            }
            for (int nth = 1; nth <= total; ++nth) {
                SCOPED_TRACE(std::string(earlierOutput ? "over an earlier set" : "fresh") + ", killed at " + kind +
                             " number " + std::to_string(nth) + " of " + std::to_string(total));
                p.Reset(earlier);
                const RunResult killed = RunSignalled(kind, p, args, nth, SIGKILL);
                ASSERT_EQ(killed.exitCode, -1) << "the run was not killed: " << killed.err;
                const RunResult next = e2e::Run(DCS_EXPORT_PATH, args, {{"TMPDIR", p.tmp.string()}});
                EXPECT_EQ(next.exitCode, 0) << next.err;
                EXPECT_TRUE(SameFiles(WithoutDates(FilesIn(p.out)), clean));
                EXPECT_THAT(Entries(p.tmp), IsEmpty());
            }
        }
    }
}

// SIGINT, SIGTERM and SIGHUP, arriving while the page is drawn, while the plates move into place or
// while the main file is synced (the run's last sync but its folder's): the run cleans up as a failed one does (the earlier set as it
// was, no temporary file, no run folder) and exits with 128 plus the signal, saying so on one line.
TEST(StoppedExports, EachSignalLeavesWhatAFailedRunLeaves) {
    struct Point {
        const char* kind;
        bool beforeLast;  // the call before the run's last of the kind, else its first
    };
    for (const char* layout : {"single", "multi"}) {
        Place p;
        const std::vector<std::string> args = ExportArgs(p, layout, "20");
        ASSERT_EQ(e2e::Run(DCS_EXPORT_PATH, ExportArgs(p, layout, "10"), {{"TMPDIR", p.tmp.string()}}).exitCode, 0);
        const Files earlier = FilesIn(p.out);
        for (const Point& point : {Point{"write", false}, Point{"rename", false}, Point{"fsync", true}}) {
            int total = 0;
            p.Reset(earlier);
            ASSERT_EQ(RunFailing(point.kind, p, args, 0, &total).exitCode, 0);
            for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
                const int nth = point.beforeLast ? total - 1 : 1;
                SCOPED_TRACE(std::string(layout) + ": signal " + std::to_string(signal) + " at " + point.kind +
                             " number " + std::to_string(nth) + " of " + std::to_string(total));
                p.Reset(earlier);
                const RunResult run = RunSignalled(point.kind, p, args, nth, signal);
                EXPECT_EQ(run.exitCode, 128 + signal) << run.err;
                EXPECT_TRUE(IsOneLine(run.err)) << run.err;
                EXPECT_THAT(run.err, ::testing::HasSubstr("stopped by SIG"));
                EXPECT_TRUE(SameFiles(FilesIn(p.out), earlier)) << run.err;
                EXPECT_THAT(Entries(p.tmp), IsEmpty());
            }
        }
    }
}

// A signal from outside while a large export runs, as a user's Ctrl-C or a batch system's
// SIGTERM comes: the same clean end.
TEST(StoppedExports, TerminatedMidwayLeavesTheEarlierSet) {
    Place p;
    ASSERT_EQ(e2e::Run(DCS_EXPORT_PATH, ExportArgs(p, "multi", "10"), {{"TMPDIR", p.tmp.string()}}).exitCode, 0);
    const Files earlier = FilesIn(p.out);
    Process run(DCS_EXPORT_PATH, ExportArgs(p, "multi", "900"), {{"TMPDIR", p.tmp.string()}});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(run.Running()) << "the export ended before the signal";
    run.Kill(SIGTERM);
    const RunResult stopped = run.Wait();
    EXPECT_EQ(stopped.exitCode, 128 + SIGTERM) << stopped.err;
    EXPECT_EQ(stopped.err, "dcs-export: stopped by SIGTERM, " + p.Output().string() + " not written\n");
    EXPECT_TRUE(SameFiles(FilesIn(p.out), earlier));
    EXPECT_THAT(Entries(p.tmp), IsEmpty());
}

// The options dialog asks on standard error; the program's own messages are the lines that start
// with its name.
int ErrorLines(const std::string& err) {
    int lines = 0;
    for (size_t at = 0; at < err.size(); at = err.find('\n', at) + 1) {
        lines += err.compare(at, 11, "dcs-export:") == 0;
        if (err.find('\n', at) == std::string::npos)
            break;
    }
    return lines;
}

// dcs-export options with each read failing in turn, the answers keeping every value the user
// had: the settings file then holds exactly what a clean run saves, or the run fails on one line
// and the settings file is as it was. The filter reading the settings as defaults would save
// those over the user's choices.
TEST(OptionsReadFaultSweep, SavesWhatACleanRunSavesOrLeavesTheSettingsAsTheyWere) {
    const char* kind = "read";
    const std::string user = "[DCS Filter]\nFile Type=0\n[EPSExport]\nIncludeHeader=1\nResolution=150\nHeaderFormat=3\n";
    const std::string keepAll = "\n\n\n\n\n";
    Place p;
    const fs::path ini = p.settings / "host.ini";
    const std::vector<std::string> args{"options", "--quiet", "--ini", ini.string()};
    WriteFile(ini, user);
    int total = 0;
    const RunResult clean = RunFailing(kind, p, args, 0, &total, keepAll);
    ASSERT_EQ(clean.exitCode, 0) << clean.err;
    const std::string saved = ReadFile(ini);
    ASSERT_NE(saved.find("File Type=0"), std::string::npos) << saved;
    ASSERT_GT(total, 0) << "a run never reached this kind of call";

    for (int nth = 1; nth <= total; ++nth) {
        SCOPED_TRACE("failing " + std::string(kind) + " number " + std::to_string(nth) + " of " + std::to_string(total));
        p.Reset({});
        WriteFile(ini, user);
        int reached = 0;
        const RunResult run = RunFailing(kind, p, args, nth, &reached, keepAll);
        EXPECT_THAT(Entries(p.tmp), IsEmpty()) << "exit " << run.exitCode << ", stderr: " << run.err;
        EXPECT_THAT(Entries(p.settings), ::testing::ElementsAre("host.ini")) << run.err;
        if (run.exitCode == 0) {
            EXPECT_EQ(ReadFile(ini), saved);
        } else {
            EXPECT_EQ(run.exitCode, 1) << run.err;
            EXPECT_EQ(ErrorLines(run.err), 1) << "stderr: " << run.err;
            EXPECT_EQ(ReadFile(ini), user) << "stderr: " << run.err;
        }
    }
}

// dcs-export options with each call of a kind failing in turn: the settings file then holds
// exactly what a clean run saves, or the run fails on one line and the settings file is as it
// was, never with the "IncludeHeader" the filter switches off while the EPS options are asked,
// nor with some of the answers and not the rest. The line names the user's file, never the
// run's copy of it.
class OptionsFaultSweep : public ::testing::TestWithParam<const char*> {};

TEST_P(OptionsFaultSweep, SavesWhatACleanRunSavesOrLeavesTheSettingsAsTheyWere) {
    const char* kind = GetParam();
    const std::string user = "[EPSExport]\nIncludeHeader=1\n";
    Place p;
    const fs::path ini = p.settings / "host.ini";
    const std::vector<std::string> args{"options", "--quiet", "--ini", ini.string()};
    int total = 0;
    WriteFile(ini, user);
    ASSERT_EQ(RunFailing(kind, p, args, 0, &total, "\n\n\n\n\n").exitCode, 0);
    const std::string saved = ReadFile(ini);
    ASSERT_THAT(saved, ::testing::HasSubstr("IncludeHeader=1"));
    std::string lines;  // what the failed runs said
    for (int nth = 1; nth <= total; ++nth) {
        SCOPED_TRACE("failing " + std::string(kind) + " number " + std::to_string(nth) + " of " + std::to_string(total));
        p.Reset({});
        WriteFile(ini, user);
        int reached = 0;
        const RunResult run = RunFailing(kind, p, args, nth, &reached, "\n\n\n\n\n");
        if (run.exitCode == 0) {
            EXPECT_EQ(ReadFile(ini), saved);
            continue;
        }
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_EQ(ErrorLines(run.err), 1) << "stderr: " << run.err;
        EXPECT_EQ(ReadFile(ini), user) << "stderr: " << run.err;
        EXPECT_THAT(run.err, ::testing::Not(::testing::ContainsRegex("ini[0-9A-Fa-f]+\\.tmp"))) << run.err;
        if (run.err.find("options not saved") != std::string::npos) {
            EXPECT_THAT(run.err, ::testing::HasSubstr(ini.string())) << run.err;
        }
        lines += run.err;
    }
    // Replacing a file makes calls of each of these kinds, so the dialog's writes and the EPS
    // options' own each failed somewhere in the sweep, and said so.
    if (std::string(kind) != "read" && std::string(kind) != "malloc") {
        EXPECT_THAT(lines, ::testing::HasSubstr("error 26512"));
        EXPECT_THAT(lines, ::testing::HasSubstr("EPS options: the answers could not be written to the settings file"));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, OptionsFaultSweep,
                         ::testing::Values("open", "write", "fsync", "close", "rename", "read", "malloc"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// A TIFF page with every allocation of the run failing in turn, over an earlier output. libtiff
// 4.5 itself crashes (SIGSEGV in TIFFFreeDirectory, inside TIFFReadDirectory) when an allocation
// fails while it reads a directory, which every opening of the page does: the run dies then as a
// killed one does, and like a killed one it costs the user nothing. Every earlier file stays byte
// for byte, beside at most the run's own leftovers (its temporary files, dot-named and "~px"),
// which the next run sweeps; a run that exits says why in one line or writes the clean output.
// The runs are shared among a few workers, each in folders of its own.
TEST(TiffPageMallocSweep, NothingOfTheUsersIsTouchedWhateverFails) {
    constexpr int kWorkers = 4;
    for (const char* layout : {"single", "multi"}) {
        SCOPED_TRACE(layout);
        Folder pages;
        const fs::path page = pages / "page.tif";
        ASSERT_TRUE(WriteTestTiff(page, 24, 16, 72.0f, PHOTOMETRIC_SEPARATED, 4));
        const std::string pageBytes = ReadFile(page);
        auto args = [&](const Place& p, const char* dpi) {
            return std::vector<std::string>{page.string(), "--quiet", "--dpi", dpi, "--layout", layout, "--ini",
                                            (p.settings / "host.ini").string(), "-o", p.Output().string()};
        };
        // The output's path is in its title: each worker's clean output and earlier one are its own.
        std::vector<std::unique_ptr<Place>> places;
        std::vector<Files> cleanOf, earlierOf;
        int total = 0;
        for (int w = 0; w < kWorkers; ++w) {
            places.push_back(std::make_unique<Place>());
            ASSERT_EQ(RunFailing("malloc", *places[w], args(*places[w], "20"), 0, &total).exitCode, 0);
            cleanOf.push_back(WithoutDates(FilesIn(places[w]->out)));
            places[w]->Reset({});
            ASSERT_EQ(e2e::Run(DCS_EXPORT_PATH, args(*places[w], "10"), {{"TMPDIR", places[w]->tmp.string()}}).exitCode,
                      0);
            earlierOf.push_back(FilesIn(places[w]->out));
        }
        ASSERT_GT(total, 0);

        std::vector<std::vector<std::string>> faults(kWorkers);
        std::vector<std::thread> workers;
        for (int w = 0; w < kWorkers; ++w) {
            workers.emplace_back([&, w] {
                const Place& p = *places[static_cast<size_t>(w)];
                const Files& clean = cleanOf[static_cast<size_t>(w)];
                const Files& earlier = earlierOf[static_cast<size_t>(w)];
                std::vector<std::string>& found = faults[static_cast<size_t>(w)];
                for (int nth = 1 + w; nth <= total; nth += kWorkers) {
                    p.Reset(earlier);
                    int reached = 0;
                    const RunResult run = RunFailing("malloc", p, args(p, "20"), nth, &reached);
                    const Files after = FilesIn(p.out);
                    const std::string at = "malloc " + std::to_string(nth) + " of " + std::to_string(total) +
                                           ", exit " + std::to_string(run.exitCode) + ": ";
                    if (run.exitCode == 0 && !SameFiles(WithoutDates(after), clean))
                        found.push_back(at + "not the clean output");
                    if (run.exitCode > 0 && (!IsOneLine(run.err) || !SameFiles(after, earlier)))
                        found.push_back(at + "the earlier output changed or no one line: " + run.err);
                    for (const auto& [name, bytes] : earlier)
                        if (run.exitCode < 0 && (after.count(name) == 0 || after.at(name) != bytes))
                            found.push_back(at + name + " changed by a crash");
                    for (const auto& [name, bytes] : after)
                        if (run.exitCode < 0 && earlier.count(name) == 0 && name[0] != '.' && name.rfind("~px", 0) != 0)
                            found.push_back(at + name + " left by a crash");
                    if (ReadFile(page) != pageBytes)
                        found.push_back(at + "the page changed");
                }
            });
        }
        for (std::thread& worker : workers)
            worker.join();
        for (const std::vector<std::string>& found : faults)
            EXPECT_EQ(found, std::vector<std::string>{});
    }
}

std::vector<ShimCase> AllCases() {
    std::vector<ShimCase> cases;
    for (const char* kind : {"open", "write", "fsync", "close", "rename", "read", "malloc"}) {
        for (const char* layout : {"single", "multi"}) {
            for (bool earlierOutput : {false, true}) {
                std::string name = std::string(kind) + "_" + layout + (earlierOutput ? "_over_earlier" : "_fresh");
                cases.push_back({name, kind, layout, earlierOutput});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Kinds, ExportFaultSweep, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<ShimCase>& info) { return info.param.name; });

}  // namespace
