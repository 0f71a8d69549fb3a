// Runs a helper program as a process of its own: started from an argument vector (never through
// a shell), in a folder of its own, ended after a time limit. A crash or a hang of the helper is
// then a reason to report, never our own process dying. The helper never outlives the run: it
// leads a process group of its own, which is killed on every way out of RunChild, and on Linux
// it is killed when the thread that started it ends (start it from the thread that waits for it).
// A run stopped by a signal (pxt::StopSignal) stops it too, and starts no other.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace refhost {

// Of what a helper prints, only the end is kept (its messages are there), and only this much is
// read before it is stopped.
constexpr size_t kKeptOutputBytes = 64 << 10;
constexpr uint64_t kMaxOutputBytes = uint64_t{64} << 20;
// A line longer than this reaches the line handler cut to it.
constexpr size_t kMaxLineBytes = 64 << 10;

struct ChildResult {
    bool started = false;         // false: the program could not be started (the reason in `why`)
    bool timedOut = false;        // killed at the time limit
    bool printedTooMuch = false;  // killed when its output passed kMaxOutputBytes
    bool stopped = false;         // killed, or not started, because a signal stopped the run
    int exitCode = -1;            // -1 when it did not exit normally
    int signal = 0;               // the signal that ended it, 0 for none
    int readError = 0;            // a read of its output failed (errno): output and errors lack some of it
    int startError = 0;           // not started: the errno of the start (ENOENT: no such program in PATH)
    std::string why;
    std::string output;  // the last kKeptOutputBytes of its standard output
    std::string errors;  // the last kKeptOutputBytes of its standard error
};

// Called with each line the helper prints, on either stream, without its line feed.
using LineHandler = std::function<void(const std::string& line)>;

// Runs argv[0] (looked up in PATH) with standard input empty, in `folder`, which is also its
// temporary folder (TMPDIR, TEMP and TMP name it, whatever ours are). `dropEnv` names environment
// variables the child must not see. Waits at most `timeoutSeconds`, then kills it; `waiting` (when
// given) is called every few milliseconds while it runs.
ChildResult RunChild(const std::vector<std::string>& argv, const std::string& folder,
                     const std::vector<std::string>& dropEnv, int timeoutSeconds, const LineHandler& eachLine = {},
                     const std::function<void()>& waiting = {});

}  // namespace refhost
