#include "platform/posix/replace_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/stale.h"

namespace plat::posix {

namespace {

constexpr int kMaxLinks = 40;  // as the kernel follows them (ELOOP beyond)
constexpr int kTempAttempts = 100;  // so an attempt's number has at most two digits
constexpr size_t kMaxTempStem = 200;  // within the longest name a folder takes, with the suffix
constexpr char kTempSuffix[] = ".tmp";

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return path.substr(0, slash == 0 ? 1 : slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// ".<name>.": the start of the temporary names of replacements of `path`.
std::string TempPrefix(const std::string& path) { return "." + NameOf(path).substr(0, kMaxTempStem) + "."; }

// A fresh file beside `path`, created exclusively and locked while it is written (the lock goes
// with the descriptor); -1 when none can be made.
int CreateBeside(const std::string& path, std::string& temp) {
    const std::string stem = FolderOf(path) + "/" + TempPrefix(path);
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, "%ld.%lx.%d%s", static_cast<long>(::getpid()),
                      static_cast<unsigned long>(std::time(nullptr)), attempt, kTempSuffix);
        temp = stem + suffix;
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::flock(fd, LOCK_EX | LOCK_NB);  // a new file: no one else can hold its lock
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// "<lower-case hex>.<attempt>.tmp": what follows the process id in a temporary name.
bool IsTempRest(const std::string& rest) {
    const size_t dot = rest.find('.');
    const size_t suffix = rest.size() - (sizeof kTempSuffix - 1);
    if (dot == 0 || dot == std::string::npos || rest.size() < sizeof kTempSuffix ||
        rest.compare(suffix, std::string::npos, kTempSuffix) != 0 || dot + 1 >= suffix)
        return false;
    if (!plat::posix::IsLowerHex(rest.substr(0, dot)))
        return false;
    // A decimal number of at most two digits (kTempAttempts), without a leading zero.
    const std::string attempt = rest.substr(dot + 1, suffix - dot - 1);
    return attempt.size() <= 2 && (attempt.size() == 1 || attempt[0] != '0') &&
           std::all_of(attempt.begin(), attempt.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Removes the temporary files that replacements of `path` killed before they could rename or
// remove them left beside it: only names of our pattern, regular files of this user, of a process
// that is gone, whose lock no one holds.
void SweepStaleTemporaries(const std::string& path) {
    const std::string prefix = TempPrefix(path);
    DIR* dir = ::opendir(FolderOf(path).c_str());
    if (dir == nullptr)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        std::string rest;
        if (name.compare(0, prefix.size(), prefix) != 0 || !NamesAGoneProcess(name.substr(prefix.size()), rest) ||
            !IsTempRest(rest))
            continue;
        const int fd = LockIfUnheld(::dirfd(dir), name.c_str(), Entry::RegularFile);
        if (fd < 0)
            continue;
        ::unlinkat(::dirfd(dir), name.c_str(), 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// Removes the temporary file of a replacement that failed, keeping the reason of the failure.
void Abandon(const std::string& temp) {
    const int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
}

}  // namespace

std::string ResolveLinks(const std::string& path) {
    std::string current = path;
    for (int i = 0; i < kMaxLinks; ++i) {
        struct stat st;
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(current.c_str(), target, sizeof target - 1);
        if (n <= 0)
            return current;
        const std::string link(target, static_cast<size_t>(n));
        current = link[0] == '/' ? link : FolderOf(current) + "/" + link;
    }
    return current;
}

bool ReplaceFileContent(const std::string& path, const std::string& content) {
    struct stat existing;
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        errno = S_ISDIR(existing.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    SweepStaleTemporaries(path);
    // Named before the rename: nothing may fail once the file is replaced.
    const std::string folder = FolderOf(path);
    std::string temp;
    const int fd = CreateBeside(path, temp);
    if (fd < 0)
        return false;
    // The new file takes the old one's mode, and its owner where we may set it.
    bool ok = (!exists || ::fchmod(fd, existing.st_mode & 07777) == 0) && WriteAll(fd, content) && ::fsync(fd) == 0;
    if (ok && exists && ::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
        // Only root may give a file away; anyone else's replacement stays their own.
    }
    if (!ok) {
        ::close(fd);
        Abandon(temp);
        return false;
    }
    if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        Abandon(temp);
        return false;
    }
    // The rename is durable once the folder itself is on disk; a folder that cannot be synced
    // (some file systems refuse) does not undo a completed replacement.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

}  // namespace plat::posix
