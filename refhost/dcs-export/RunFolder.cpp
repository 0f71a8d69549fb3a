#include "refhost/dcs-export/RunFolder.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/stale.h"

namespace dcsexport {

namespace {

constexpr char kPrefix[] = "dcs-export.";
constexpr size_t kRandomChars = 6;  // what mkdtemp puts in place of its six X
// What a temporary file name of the filter adds to the folder: a three-character prefix, four hex
// digits, ".tmp" and the terminator.
constexpr uint32_t kTempNameRoom = 3 + 4 + 4 + 1;

// A folder a run left behind, by its name: of our naming, made by a process that is gone.
// SweepStale checks the rest: a folder (not a link) of this user, not locked (a run in another
// process namespace shares the folder but not its process ids; its lock still tells).
bool IsStaleName(const std::string& name) {
    std::string rest;
    return name.compare(0, sizeof kPrefix - 1, kPrefix) == 0 &&
           plat::posix::NamesAGoneProcess(name.substr(sizeof kPrefix - 1), rest) && rest.size() == kRandomChars &&
           std::all_of(rest.begin(), rest.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

// Removes a folder and everything in it, never following a link and never throwing (it runs in
// a destructor, and where memory has run out): what cannot be removed stays for a later sweep.
void RemoveTree(int parent, const char* name) {
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            ::close(fd);
        } else {
            while (const dirent* entry = ::readdir(dir)) {
                if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                    continue;
                if (::unlinkat(fd, entry->d_name, 0) != 0 && (errno == EISDIR || errno == EPERM))
                    RemoveTree(fd, entry->d_name);
            }
            ::closedir(dir);
        }
    }
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

void SweepStaleFolders(const std::string& temporary) {
    plat::posix::SweepStale(temporary, plat::posix::Entry::Folder, IsStaleName,
                            [](int parent, const std::string& name) { RemoveTree(parent, name.c_str()); });
}

}  // namespace

RunFolder::~RunFolder() {
    if (path_.empty())
        return;
    RemoveTree(AT_FDCWD, path_.c_str());
    if (lock_ >= 0)
        ::close(lock_);
}

bool RunFolder::Create(std::string& error) {
    char16_t folder[plat::kMaxPath];
    if (plat::GetTempPathW(plat::kMaxPath, folder) == 0) {
        error = "no temporary folder (TMPDIR is longer than " + std::to_string(plat::kMaxPath - 1) + " characters)";
        return false;
    }
    const std::string temporary = plat::ToUtf8(folder);
    // The folder as messages name it: the user's TMPDIR, never a path inside it.
    const std::string shown = temporary.size() > 1 && temporary.back() == '/' ? temporary.substr(0, temporary.size() - 1)
                                                                              : temporary;
    SweepStaleFolders(temporary);
    // Made in place in path_, so that from the moment it exists the destructor removes it.
    path_ = temporary + kPrefix + std::to_string(::getpid()) + "." + std::string(kRandomChars, 'X');
    if (::mkdtemp(path_.data()) == nullptr) {
        path_.clear();
        error = "cannot make a temporary folder in " + shown + ": " + std::strerror(errno);
        return false;
    }
    lock_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock_ < 0 || ::flock(lock_, LOCK_EX) != 0 || ::setenv("TMPDIR", path_.c_str(), 1) != 0) {
        error = "cannot use a temporary folder in " + shown + ": " + std::strerror(errno);
        return false;
    }
    // The filter names its temporary files inside this folder; it must leave room for them.
    const uint32_t length = plat::GetTempPathW(plat::kMaxPath, folder);
    if (length == 0 || length + kTempNameRoom > plat::kMaxPath) {
        error = "the temporary folder " + shown + " has too long a name for the filter's temporary files";
        return false;
    }
    return true;
}

}  // namespace dcsexport
