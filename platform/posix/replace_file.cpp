#include "platform/posix/replace_file.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat::posix {

namespace {

constexpr int kMaxLinks = 40;  // as the kernel follows them (ELOOP beyond)
constexpr int kTempAttempts = 100;
constexpr size_t kMaxTempStem = 200;  // within the longest name a folder takes, with the suffix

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

// A fresh file beside `path`, created exclusively; -1 when none can be made.
int CreateBeside(const std::string& path, std::string& temp) {
    const std::string stem = FolderOf(path) + "/." + NameOf(path).substr(0, kMaxTempStem);
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".%ld.%lx.%d.tmp", static_cast<long>(::getpid()),
                      static_cast<unsigned long>(std::time(nullptr)), attempt);
        temp = stem + suffix;
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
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
    const int dirFd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

}  // namespace plat::posix
