// Runs a helper program as a process of its own: started from an argument vector (never through
// a shell), its output into files, ended after a time limit. A crash or a hang of the helper is
// then a reason to report, never our own process dying.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace refhost {

struct ChildResult {
    bool started = false;   // false: the program could not be started (the reason in `why`)
    bool timedOut = false;  // killed at the time limit
    int exitCode = -1;      // -1 when it did not exit normally
    int signal = 0;         // the signal that ended it, 0 for none
    std::string why;
};

// Runs argv[0] (looked up in PATH) with standard input empty and standard output and error in
// the files `out` and `err`, which it creates. `dropEnv` names environment variables the child
// must not see. Waits at most `timeoutSeconds`, then kills it; `waiting` (when given) is called
// every few milliseconds while it runs.
ChildResult RunChild(const std::vector<std::string>& argv, const std::string& out, const std::string& err,
                     const std::vector<std::string>& dropEnv, int timeoutSeconds,
                     const std::function<void()>& waiting = {});

}  // namespace refhost
