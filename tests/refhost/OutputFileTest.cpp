// The stand-in host's output file as WriteHook fills it: a temporary file beside the target while
// the bytes arrive, put in place whole by Commit, and nothing but that temporary file removed
// otherwise. Natively and under Wine, where the rename over an existing file is the real API's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#endif

#include "refhost/PXTFLT/PxtHost.h"
#include "support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ListFolder;
using testing_support::ReadFileBytes;
using testing_support::WriteFileBytes;

// The hook is handed the clip and not the output, so constructing an OutputFile on &clip is what
// connects the two: Write then reaches whichever output is attached. Outputs are locals of the
// tests, so they are gone before clip and folder are destroyed.
class OutputFileTest : public ::testing::Test {
protected:
    // The hook's result is dropped here, so a failed write shows up in a test only through Commit
    // and error().
    void Write(const std::string& bytes) {
        pxt::HookSet().WriteHook(&clip, reinterpret_cast<const uint8_t*>(bytes.data()),
                                 static_cast<int32_t>(bytes.size()), 100);
    }
    std::u16string File(const char16_t* name) const { return folder.File(name); }
    // The entries of the folder that are not the ones the test made.
    std::vector<std::u16string> Extra(const std::vector<std::u16string>& made) const {
        // Filtering by known names lets a test count temporary files without knowing what they are
        // called.
        std::vector<std::u16string> extra;
        for (const std::u16string& name : ListFolder(folder.path()))
            if (std::find(made.begin(), made.end(), name) == made.end())
                extra.push_back(name);
        return extra;
    }

    testing_support::TempDir folder;
    pxt::HostClipData clip;
};

TEST_F(OutputFileTest, TargetHoldsThePreviousFileUntilTheWholeOutputIsCommitted) {
    const std::u16string path = File(u"out.eps");
    {
        // No Commit in this scope: the destructor alone has to remove the temporary file, which
        // the listing after the brace checks.
        pxt::OutputFile output(path.c_str(), &clip);
        Write("abc");
        EXPECT_FALSE(testing_support::FileExists(path)) << "the target appears only when committed";
        EXPECT_EQ(Extra({}).size(), 1u) << "one temporary file beside it";
        EXPECT_EQ(output.bytes(), 3);
    }
    EXPECT_EQ(ListFolder(folder.path()), std::vector<std::u16string>{}) << "an output never committed leaves nothing";

    WriteFileBytes(path, "previous");
    struct Case {
        const char* what;
        std::vector<std::string> chunks;  // "" hands over a negative count
        bool commit;
    };
    // All three cases must end with the old contents in place. The last one delivers "ab"
    // successfully first, so bytes that did arrive must not be committed after a later bad write.
    for (const Case& c : {Case{"never committed", {"abc"}, false}, Case{"nothing arrived", {}, true},
                          Case{"a negative count", {"ab", ""}, true}}) {
        SCOPED_TRACE(c.what);
        pxt::OutputFile output(path.c_str(), &clip);
        for (const std::string& chunk : c.chunks) {
            // An empty chunk bypasses Write, which would pass a count of 0 instead of the negative
            // count this case is about.
            if (chunk.empty())
                pxt::HookSet().WriteHook(&clip, nullptr, -1, 100);
            else
                Write(chunk);
        }
        if (c.commit) {
            EXPECT_FALSE(output.Commit());
            EXPECT_FALSE(output.error().empty());
        }
        // Called while the output is still in scope, so the checks below see the folder before the
        // destructor runs. In the two commit cases it follows a failed Commit and must still leave
        // the target alone.
        output.Discard();
        EXPECT_EQ(ReadFileBytes(path), "previous");
        EXPECT_EQ(Extra({u"out.eps"}), std::vector<std::u16string>{});
    }
    {
        pxt::OutputFile output(path.c_str(), &clip);
        Write("new ");
        Write("bytes");
        // Both chunks have been handed over, yet the target still reads as before; only the Commit
        // below switches it.
        EXPECT_EQ(ReadFileBytes(path), "previous");
        EXPECT_TRUE(output.Commit()) << output.error();
    }
    EXPECT_EQ(ReadFileBytes(path), "new bytes");
    EXPECT_EQ(ListFolder(folder.path()), std::vector<std::u16string>{u"out.eps"});
    // The last output went out of scope above, so the clip has none attached and the hook answers
    // 0.
    EXPECT_EQ(pxt::HookSet().WriteHook(&clip, reinterpret_cast<const uint8_t*>("x"), 1, 0), 0) << "no output attached";
}

TEST_F(OutputFileTest, FolderOrMissingFolderFailsAndLeavesItAlone) {
    fs::create_directories(fs::path(File(u"a-folder.eps")));
    // The first name is taken by a folder, the second lies in a folder that does not exist. Write
    // is called all the same: the failure is held until Commit reports it.
    for (const char16_t* name : {u"a-folder.eps", u"missing/out.eps"}) {
        SCOPED_TRACE(testing_support::Utf8(name));
        pxt::OutputFile output(File(name).c_str(), &clip);
        Write("abc");
        EXPECT_FALSE(output.Commit());
        EXPECT_NE(output.error().find("cannot create"), std::string::npos) << output.error();
    }
    EXPECT_TRUE(fs::is_directory(fs::path(File(u"a-folder.eps"))));
    EXPECT_EQ(ListFolder(folder.path()), std::vector<std::u16string>{u"a-folder.eps"});
    // The folder standing in the target's place must not have received a temporary file either.
    EXPECT_EQ(ListFolder(File(u"a-folder.eps")), std::vector<std::u16string>{});
}

#ifndef _WIN32
TEST_F(OutputFileTest, NewFileKeepsThePermissionsOfTheOneItReplaces) {
    const std::u16string path = File(u"out.eps");
    WriteFileBytes(path, "previous");
    // This is mode 0640. A file newly created under the common umask 022 would get 0644, so a
    // match shows that the mode was carried over.
    const fs::perms kept = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(fs::path(path), kept);
    pxt::OutputFile output(path.c_str(), &clip);
    Write("new");
    ASSERT_TRUE(output.Commit()) << output.error();
    EXPECT_EQ(fs::status(fs::path(path)).permissions(), kept);
}

TEST_F(OutputFileTest, SymbolicLinkStaysAndTheFileItPointsAtIsReplaced) {
    const fs::path here(folder.path());
    fs::create_directories(here / "jobs");
    WriteFileBytes((here / "jobs" / "real.eps").u16string(), "previous");
    // The link stores this relative text as it is, and it resolves against the folder holding the
    // link, not the working directory.
    fs::create_symlink("jobs/real.eps", here / "link.eps");
    fs::create_symlink("link.eps", here / "link-to-link.eps");
    fs::create_symlink("jobs/new.eps", here / "dangling.eps");
    // These two links point at each other, so following them never reaches a file.
    fs::create_symlink("loop-b.eps", here / "loop-a.eps");
    fs::create_symlink("loop-a.eps", here / "loop-b.eps");
    struct Case {
        const char* link;
        const char* file;  // the file the bytes must reach, in the folder
    };
    for (const Case& c : {Case{"link.eps", "jobs/real.eps"}, Case{"link-to-link.eps", "jobs/real.eps"},
                          Case{"dangling.eps", "jobs/new.eps"}}) {
        SCOPED_TRACE(c.link);
        pxt::OutputFile output((here / c.link).u16string().c_str(), &clip);
        // The link's own name serves as the contents. The first two cases both end at
        // jobs/real.eps, and different bytes keep the second from passing on what the first left
        // there.
        Write(c.link);
        ASSERT_TRUE(output.Commit()) << output.error();
        EXPECT_TRUE(fs::is_symlink(here / c.link));
        EXPECT_EQ(ReadFileBytes((here / c.file).u16string()), c.link);
    }
    // The exact listing also shows that no temporary file stayed behind beside the real files.
    EXPECT_EQ(ListFolder((here / "jobs").u16string()), (std::vector<std::u16string>{u"new.eps", u"real.eps"}));
    pxt::OutputFile loop((here / "loop-a.eps").u16string().c_str(), &clip);
    Write("x");
    EXPECT_FALSE(loop.Commit());
    EXPECT_NE(loop.error().find("symbolic links"), std::string::npos) << loop.error();
    EXPECT_TRUE(fs::is_symlink(here / "loop-a.eps"));
}

// A FIFO is written straight through, and stays whether the output succeeds or fails.
TEST_F(OutputFileTest, FifoIsWrittenStraightThroughAndNeverRemoved) {
    const std::u16string fifo = File(u"pipe.eps");
    ASSERT_EQ(mkfifo(testing_support::Utf8(fifo).c_str(), 0600), 0) << std::strerror(errno);
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "committed" : "discarded");
        std::string received;
        // Opening a FIFO for writing normally blocks until someone opens it for reading, so the
        // reader has to be started before the output.
        std::thread reader([&] { received = ReadFileBytes(fifo); });
        {
            pxt::OutputFile output(fifo.c_str(), &clip);
            Write("through ");
            Write("the pipe");
            if (commit) {
                EXPECT_TRUE(output.Commit()) << output.error();
            }
        }
        // The reader finishes only at end of file, once the writing side is closed. Joining inside
        // the output's scope could therefore wait forever.
        reader.join();
        // Expected for the discarded output too: bytes already sent through a pipe cannot be taken
        // back.
        EXPECT_EQ(received, "through the pipe");
        EXPECT_TRUE(fs::is_fifo(fs::path(fifo)));
        EXPECT_EQ(ListFolder(folder.path()), std::vector<std::u16string>{u"pipe.eps"});
    }
}

// A pipe named by a link that leads to no path (as /dev/stdout does when standard output is a
// pipe: /proc/self/fd/1 reads as "pipe:[...]") is still written straight through.
TEST_F(OutputFileTest, PipeBehindAProcessLinkIsWrittenStraightThrough) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::string received;
    std::thread reader([&] {
        char chunk[256];
        // read returns 0 only when every descriptor for the write end is closed, which ends the
        // loop; an error ends it as well.
        for (ssize_t n; (n = read(ends[0], chunk, sizeof chunk)) > 0;)
            received.append(chunk, static_cast<size_t>(n));
    });
    {
        const std::string link = "/proc/self/fd/" + std::to_string(ends[1]);
        pxt::OutputFile output(fs::path(link).u16string().c_str(), &clip);
        Write("through a link");
        EXPECT_TRUE(output.Commit()) << output.error();
    }
    // The test's own write end must be closed before the join, or the reader never sees end of
    // file. The read end is closed after it because the thread is still using it.
    close(ends[1]);
    reader.join();
    close(ends[0]);
    EXPECT_EQ(received, "through a link");
}

// A temporary file left by a run that was killed is swept by the next output to the same target;
// anything else stays: other names, a live run's file, a file whose lock is still held, a folder.
TEST_F(OutputFileTest, LeftoversOfRunsThatAreGoneAreSweptAndNothingElse) {
    // This yields the id of a process that has certainly ended. _exit skips the exit handlers and
    // buffered output inherited from the test, and waitpid reaps the child, since a zombie would
    // still count as existing.
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    ASSERT_GT(child, 0);
    waitpid(child, nullptr, 0);
    // The parent process stands in for a live run. With a child id of 4242, the stale name becomes
    // ".out.eps.4242.0123abcd.tmp".
    const std::string gone = std::to_string(child), alive = std::to_string(getppid());
    const fs::path here(folder.path());
    const std::vector<std::string> stale{".out.eps." + gone + ".0123abcd.tmp"};
    const std::vector<std::string> kept{
        ".out.eps." + alive + ".0123abcd.tmp",  // its run is still going
        ".out.eps." + gone + ".0123ABCD.tmp",   // not a name we make
        ".out.eps." + gone + ".0123abcd.tmp~",
        ".out.eps." + gone + ".tmp",
        ".other.eps." + gone + ".0123abcd.tmp",  // another target's
        "out.eps." + gone + ".0123abcd.tmp",
        ".out.eps." + gone + ".fedcba98.tmp",  // locked below
    };
    for (const std::string& name : stale)
        WriteFileBytes((here / name).u16string(), "left");
    for (const std::string& name : kept)
        WriteFileBytes((here / name).u16string(), "kept");
    // The name fits the pattern and its process is gone, so only being a folder protects it.
    const std::string aFolder = ".out.eps." + gone + ".00000000.tmp";
    fs::create_directories(here / aFolder);
    // Takes the last entry of kept, so the name marked as locked must stay last in that list. A
    // flock lock belongs to this open file, so it conflicts with another open even within the same
    // process.
    const int locked = open((here / kept.back()).c_str(), O_RDONLY);
    ASSERT_EQ(flock(locked, LOCK_EX), 0);
    {
        pxt::OutputFile output(File(u"out.eps").c_str(), &clip);
        Write("new");
        EXPECT_TRUE(output.Commit()) << output.error();
    }
    // Closing releases the lock, so it waits until the output is finished.
    close(locked);
    std::vector<std::u16string> expected{u"out.eps", fs::path(aFolder).u16string()};
    for (const std::string& name : kept)
        expected.push_back(fs::path(name).u16string());
    // The process ids vary from run to run, so the order of the names cannot be written down in
    // advance.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListFolder(folder.path()), expected);
}
#endif

}  // namespace
