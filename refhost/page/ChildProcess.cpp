#include "refhost/page/ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "refhost/PXTFLT/PxtHost.h"

extern char** environ;

namespace refhost {

namespace {

constexpr int kPollMilliseconds = 10;
constexpr auto kDrainTime = std::chrono::seconds(1);
const char* const kTemporaryFolderVariables[] = {"TMPDIR", "TEMP", "TMP"};

// The environment less the variables named in `drop`, with every temporary-folder variable
// naming `folder`.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& drop, const std::string& folder) {
    std::vector<std::string> kept;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool dropped = false;
        for (const std::string& d : drop)
            dropped = dropped || d == name;
        for (const char* variable : kTemporaryFolderVariables)
            dropped = dropped || name == variable;
        if (!dropped)
            kept.push_back(text);
    }
    for (const char* variable : kTemporaryFolderVariables)
        kept.push_back(std::string(variable) + "=" + folder);
    return kept;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// `name` as PATH finds it (as it is when it holds a '/'); "" when no folder of PATH has it.
std::string FindProgram(const std::string& name) {
    if (name.find('/') != std::string::npos)
        return name;
    const char* path = std::getenv("PATH");
    const std::string folders = path != nullptr ? path : "/bin:/usr/bin";
    for (size_t start = 0;;) {
        const size_t end = folders.find(':', start);
        const std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos)
            return "";
        start = end + 1;
    }
}

class Descriptor {
public:
    Descriptor() = default;
    ~Descriptor() { Close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    // Takes `fd`, moved above the standard streams so that the child's dup2 never overwrites one
    // of its own pipes.
    bool Take(int fd) {
        Close();
        if (fd >= 0 && fd <= STDERR_FILENO) {
            const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            ::close(fd);
            fd = moved;
        }
        fd_ = fd;
        return fd_ >= 0;
    }
    void Close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int get() const { return fd_; }

private:
    int fd_ = -1;
};

bool MakePipe(Descriptor& read, Descriptor& write) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    const bool readTaken = read.Take(fds[0]);
    return write.Take(fds[1]) && readTaken;
}

// The started child, the leader of a process group of its own: the whole group is killed and the
// child reaped when this goes, however RunChild ends.
class Child {
public:
    Child() = default;
    ~Child() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    void Started(pid_t pid) { pid_ = pid; }
    // Whether the child has exited, left unreaped so that its group is still its own.
    // (With SIGCHLD ignored the system reaps it at once: gone is exited.)
    bool Exited() const {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            return errno == ECHILD;
        return info.si_pid == pid_;
    }
    // Kills whatever of its group is left and reaps it; its wait status.
    int Reap() {
        ::kill(-pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
};

// What the child runs between fork and exec: only calls that are safe there. Reports a failure
// as its errno on `status`.
[[noreturn]] void BecomeChild(pid_t parent, int input, int output, int errors, int status, const char* folder,
                              const char* program, char* const* argv, char* const* envp) {
    ::setpgid(0, 0);
#ifdef __linux__
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before the signal was asked for.
    if (::getppid() != parent)
        ::_exit(127);
#else
    (void)parent;
#endif
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    if (::dup2(input, STDIN_FILENO) >= 0 && ::dup2(output, STDOUT_FILENO) >= 0 && ::dup2(errors, STDERR_FILENO) >= 0 &&
        ::chdir(folder) == 0)
        ::execve(program, argv, envp);
    const int error = errno;
    [[maybe_unused]] const ssize_t written = ::write(status, &error, sizeof error);
    ::_exit(127);
}

// One stream of the child: its end kept, its lines handed on.
class Stream {
public:
    explicit Stream(const LineHandler& eachLine) : eachLine_(eachLine) {}
    void Add(const char* bytes, size_t count) {
        kept_.append(bytes, count);
        if (kept_.size() > 2 * kKeptOutputBytes)
            kept_.erase(0, kept_.size() - kKeptOutputBytes);
        if (!eachLine_)
            return;
        for (size_t i = 0; i < count; ++i) {
            if (bytes[i] == '\n') {
                eachLine_(line_);
                line_.clear();
            } else if (line_.size() < kMaxLineBytes) {
                line_ += bytes[i];
            }
        }
    }
    // The end of what the child printed.
    std::string Kept() {
        if (eachLine_ && !line_.empty())
            eachLine_(line_);
        line_.clear();
        return kept_.size() > kKeptOutputBytes ? kept_.substr(kept_.size() - kKeptOutputBytes) : kept_;
    }

private:
    const LineHandler& eachLine_;
    std::string kept_, line_;
};

// Reads what is ready on the pipes into their streams, waiting at most `milliseconds`; closes a
// pipe at its end, or when it cannot be read (the errno into `readError`). The bytes read.
uint64_t ReadReady(Descriptor* pipes[2], Stream* streams[2], int milliseconds, int& readError) {
    pollfd polled[2];
    nfds_t count = 0;
    for (int i = 0; i < 2; ++i)
        if (pipes[i]->get() >= 0)
            polled[count++] = {pipes[i]->get(), POLLIN, 0};
    if (count == 0 || ::poll(polled, count, milliseconds) <= 0)
        return 0;
    uint64_t total = 0;
    char buffer[65536];
    for (nfds_t p = 0; p < count; ++p) {
        if (polled[p].revents == 0)
            continue;
        const int i = polled[p].fd == pipes[0]->get() ? 0 : 1;
        const ssize_t n = ::read(polled[p].fd, buffer, sizeof buffer);
        if (n > 0) {
            streams[i]->Add(buffer, static_cast<size_t>(n));
            total += static_cast<uint64_t>(n);
        } else if (n == 0 || errno != EINTR) {
            if (n < 0)
                readError = errno;
            pipes[i]->Close();
        }
    }
    return total;
}

}  // namespace

ChildResult RunChild(const std::vector<std::string>& argv, const std::string& folder,
                     const std::vector<std::string>& dropEnv, int timeoutSeconds, const LineHandler& eachLine,
                     const std::function<void()>& waiting) {
    ChildResult result;
    if (pxt::StopSignal() != 0) {
        result.stopped = true;
        result.why = "stopped by a signal";
        return result;
    }
    const std::string program = FindProgram(argv[0]);
    if (program.empty()) {
        result.startError = ENOENT;
        result.why = "cannot start " + argv[0] + ": " + std::strerror(ENOENT);
        return result;
    }
    std::vector<std::string> args = argv, env = ChildEnvironment(dropEnv, folder);
    std::vector<char*> argp = Pointers(args), envp = Pointers(env);
    Descriptor input, outRead, outWrite, errRead, errWrite, statusRead, statusWrite;
    if (!input.Take(::open("/dev/null", O_RDONLY | O_CLOEXEC)) || !MakePipe(outRead, outWrite) ||
        !MakePipe(errRead, errWrite) || !MakePipe(statusRead, statusWrite)) {
        result.why = "cannot set up the output of " + argv[0] + ": " + std::strerror(errno);
        return result;
    }
    Child child;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        result.startError = errno;
        result.why = "cannot start " + argv[0] + ": " + std::strerror(errno);
        return result;
    }
    if (pid == 0)
        BecomeChild(parent, input.get(), outWrite.get(), errWrite.get(), statusWrite.get(), folder.c_str(),
                    program.c_str(), argp.data(), envp.data());
    child.Started(pid);
    // Also here, so that the group exists before anything could kill it.
    ::setpgid(pid, pid);
    outWrite.Close();
    errWrite.Close();
    statusWrite.Close();
    int error = 0;
    ssize_t got;
    while ((got = ::read(statusRead.get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof error)) {
        child.Reap();
        result.startError = error;
        result.why = "cannot start " + argv[0] + ": " + std::strerror(error);
        return result;
    }
    result.started = true;

    Stream out(eachLine), err(eachLine);
    Descriptor* pipes[2] = {&outRead, &errRead};
    Stream* streams[2] = {&out, &err};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    uint64_t printed = 0;
    while (!child.Exited()) {
        // A run stopped by a signal stops its helper too.
        if (pxt::StopSignal() != 0) {
            result.stopped = true;
            result.why = "stopped by a signal";
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            result.timedOut = true;
            break;
        }
        printed += ReadReady(pipes, streams, kPollMilliseconds, result.readError);
        if (printed > kMaxOutputBytes) {
            result.printedTooMuch = true;
            break;
        }
        if (outRead.get() < 0 && errRead.get() < 0)
            ::poll(nullptr, 0, kPollMilliseconds);
        if (waiting)
            waiting();
    }
    const int status = child.Reap();
    // Its group is gone, and with it every writer it had: what is left is what the pipes hold
    // (a writer that left the group is given a moment, not the time limit).
    const auto drained = std::chrono::steady_clock::now() + kDrainTime;
    while (!result.printedTooMuch && (outRead.get() >= 0 || errRead.get() >= 0) &&
           std::chrono::steady_clock::now() < drained)
        ReadReady(pipes, streams, kPollMilliseconds, result.readError);
    result.output = out.Kept();
    result.errors = err.Kept();
    if (result.timedOut || result.printedTooMuch || result.stopped)
        return result;
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

}  // namespace refhost
