#include "platform/posix/stale.h"

#include <cerrno>
#include <cstdint>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat::posix {

namespace {

constexpr size_t kMaxPidDigits = 10;  // INT32_MAX

bool SameEntry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool IsKind(const struct stat& st, Entry kind) {
    return (kind == Entry::Folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) && st.st_uid == ::geteuid();
}

}  // namespace

bool IsLowerHex(const std::string& text) {
    if (text.empty())
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

bool NamesAGoneProcess(const std::string& name, std::string& rest) {
    const size_t dot = name.find('.');
    if (dot == std::string::npos || dot == 0 || dot > kMaxPidDigits || name[0] == '0')
        return false;
    long long pid = 0;
    for (size_t i = 0; i < dot; ++i) {
        if (name[i] < '0' || name[i] > '9')
            return false;
        pid = pid * 10 + (name[i] - '0');
    }
    if (pid > INT32_MAX || pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
        return false;
    rest = name.substr(dot + 1);
    return true;
}

int LockIfUnheld(int parent, const char* name, Entry kind) {
    // Looked at before it is opened, so that nothing but a folder or a regular file (never a
    // device) is ever opened, and again once open, in case the name changed hands in between.
    struct stat named, opened;
    if (::fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !IsKind(named, kind))
        return -1;
    const int flags = kind == Entry::Folder ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NONBLOCK | O_NOCTTY;
    const int fd = ::openat(parent, name, flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // The lock taken, the name must still be that entry: one that another sweep removed just
    // before is no longer the entry of that name.
    if (::fstat(fd, &opened) == 0 && SameEntry(opened, named) && IsKind(opened, kind) &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::fstat(fd, &opened) == 0 && opened.st_nlink > 0 && SameEntry(opened, named))
        return fd;
    ::close(fd);
    return -1;
}

void SweepStale(const std::string& folder, Entry kind, const std::function<bool(const std::string&)>& isStale,
                const std::function<void(int folder, const std::string& name)>& settle) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!isStale(name))
            continue;
        const int fd = LockIfUnheld(::dirfd(dir), name.c_str(), kind);
        if (fd < 0)
            continue;
        settle(::dirfd(dir), name);
        ::close(fd);
    }
    ::closedir(dir);
}

}  // namespace plat::posix
