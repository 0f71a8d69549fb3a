#include "refhost/page/ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "refhost/PXTFLT/PxtHost.h"

extern char** environ;

namespace refhost {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(10);

// The environment less the variables named in `drop`.
std::vector<std::string> FilteredEnvironment(const std::vector<std::string>& drop) {
    std::vector<std::string> kept;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool dropped = false;
        for (const std::string& d : drop)
            dropped = dropped || d == name;
        if (!dropped)
            kept.push_back(text);
    }
    return kept;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

class FileActions {
public:
    FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~FileActions() {
        if (ok_)
            ::posix_spawn_file_actions_destroy(&actions_);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    bool Open(int fd, const std::string& path, int flags) {
        ok_ = ok_ && ::posix_spawn_file_actions_addopen(&actions_, fd, path.c_str(), flags, 0600) == 0;
        return ok_;
    }
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
    bool ok_ = false;
};

}  // namespace

ChildResult RunChild(const std::vector<std::string>& argv, const std::string& out, const std::string& err,
                     const std::vector<std::string>& dropEnv, int timeoutSeconds,
                     const std::function<void()>& waiting) {
    ChildResult result;
    std::vector<std::string> args = argv, env = FilteredEnvironment(dropEnv);
    std::vector<char*> argp = Pointers(args), envp = Pointers(env);
    FileActions actions;
    const int created = O_WRONLY | O_CREAT | O_EXCL;
    if (!actions.Open(STDIN_FILENO, "/dev/null", O_RDONLY) || !actions.Open(STDOUT_FILENO, out, created) ||
        !actions.Open(STDERR_FILENO, err, created)) {
        result.why = "cannot set up the output files of " + argv[0];
        return result;
    }
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argp[0], actions.get(), nullptr, argp.data(), envp.data());
    if (spawned != 0) {
        result.why = "cannot start " + argv[0] + ": " + std::strerror(spawned);
        return result;
    }
    result.started = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR) {
            result.why = std::string("lost track of ") + argv[0] + ": " + std::strerror(errno);
            return result;
        }
        // A run stopped by a signal stops its helper too.
        const bool stopped = pxt::StopSignal() != 0;
        if (stopped || std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            result.timedOut = !stopped;
            result.why = stopped ? "stopped by a signal" : result.why;
            return result;
        }
        if (waiting)
            waiting();
        std::this_thread::sleep_for(kPollInterval);
    }
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

}  // namespace refhost
