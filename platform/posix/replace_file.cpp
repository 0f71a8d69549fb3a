#include "platform/posix/replace_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <ctime>

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/names.h"
#include "platform/posix/stale.h"

namespace plat::posix {

namespace {

constexpr int kMaxLinks = 40;          // as the kernel follows them (ELOOP beyond)
constexpr int kCreateAttempts = 100;   // temporary names tried before giving up
constexpr size_t kMaxNameBytes = 255;  // the longest file name the file systems we meet take
// What a temporary name adds to the target's name: "." before it, ".<pid>.<8 hex digits>.tmp" after.
constexpr size_t kTempNameExtra = 1 + 1 + 10 + 1 + 8 + 4;
constexpr size_t kTempNumberDigits = 8;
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

// ".<name>.": the start of the temporary names of replacements of `target`, the name cut at a
// character boundary where the whole temporary name would be longer than a file name may be.
std::string TempPrefix(const std::string& target) {
    return "." + CutName(NameOf(target), kMaxNameBytes - kTempNameExtra) + ".";
}

// "<8 lower-case hex digits>.tmp": the end of a temporary name after the process id.
bool IsTempNumber(const std::string& rest) {
    if (rest.size() != kTempNumberDigits + sizeof kTempSuffix - 1 ||
        rest.compare(kTempNumberDigits, std::string::npos, kTempSuffix) != 0)
        return false;
    return IsLowerHex(rest.substr(0, kTempNumberDigits));
}

// Removes the temporary files that replacements of `target` killed before they could rename or
// remove them left beside it: only names of our pattern, regular files of this user, of a process
// that is gone, whose lock no one holds.
void SweepStaleTemporaries(const std::string& target) {
    const std::string prefix = TempPrefix(target);
    SweepStale(
        FolderOf(target), Entry::RegularFile,
        [&prefix](const std::string& name) {
            std::string rest;
            return name.compare(0, prefix.size(), prefix) == 0 &&
                   NamesAGoneProcess(name.substr(prefix.size()), rest) && IsTempNumber(rest);
        },
        [](int folder, const std::string& name) { ::unlinkat(folder, name.c_str(), 0); });
}

// The new file takes the place of the old one, so it takes its permissions and, where this user
// may give them, its owner and group. A file that is new keeps what it was created with.
void KeepAttributes(int fd, const struct stat& old) {
    mode_t mode = old.st_mode & 07777;
    if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
        mode &= 0777;  // set-id bits never go to a file of another owner
    ::fchmod(fd, mode);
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

int BeginReplacement(const std::string& target, bool replacing, std::string& temp) {
    SweepStaleTemporaries(target);
    // Seeded from the clock and the process id, never failing (no device to open): the name only
    // needs to differ from those of other runs, and the exclusive creation proves it does.
    static uint32_t state = static_cast<uint32_t>(std::time(nullptr)) ^ (static_cast<uint32_t>(::getpid()) << 16);
    const std::string stem = FolderOf(target) + "/" + TempPrefix(target) + std::to_string(::getpid()) + ".";
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        char number[kTempNumberDigits + 1];
        state = state * 1664525u + 1013904223u;
        std::snprintf(number, sizeof number, "%08x", static_cast<unsigned>(state));
        temp = stem + number + kTempSuffix;
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, replacing ? 0600 : 0666);
        if (fd >= 0) {
            // The lock tells a later run's sweep that this file belongs to a run still going; a
            // new file has no other holder.
            ::flock(fd, LOCK_EX | LOCK_NB);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

bool SyncReplacement(int fd, const std::string& temp, const std::string& target) {
    struct stat old;
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        KeepAttributes(fd, old);
    const bool synced = ::fsync(fd) == 0;
    const int syncError = errno;
    const bool closed = ::close(fd) == 0;
    if (synced && closed)
        return true;
    errno = synced ? errno : syncError;
    Abandon(temp);
    return false;
}

ReplaceStep PlaceReplacement(const std::string& temp, const std::string& target) {
    // The folder's name, without allocating, so that the file is never left behind.
    char folder[PATH_MAX] = ".";
    const size_t slash = target.rfind('/');
    if (slash != std::string::npos && slash < sizeof folder) {
        const size_t length = slash == 0 ? 1 : slash;
        target.copy(folder, length);
        folder[length] = 0;
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        Abandon(temp);
        return ReplaceStep::Rename;
    }
    // The rename is durable once the folder itself is on disk.
    const int dirFd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return ReplaceStep::Renamed;
    const bool folderSynced = ::fsync(dirFd) == 0;
    const int folderError = errno;
    ::close(dirFd);
    errno = folderError;
    return folderSynced ? ReplaceStep::Synced : ReplaceStep::Renamed;
}

bool ReplaceFileContent(const std::string& path, const std::string& content) {
    struct stat existing;
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        errno = S_ISDIR(existing.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    std::string temp;
    const int fd = BeginReplacement(path, exists, temp);
    if (fd < 0)
        return false;
    if (!WriteAll(fd, content)) {
        const int error = errno;
        ::close(fd);
        errno = error;
        Abandon(temp);
        return false;
    }
    return SyncReplacement(fd, temp, path) && PlaceReplacement(temp, path) != ReplaceStep::Rename;
}

}  // namespace plat::posix
