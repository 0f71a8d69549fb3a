// The output file behind WriteHook, written as careful editors save a document: the bytes go to
// a temporary file created exclusively beside the target, which is synced and renamed over the
// target only when the whole output arrived. The target's name therefore holds the previous file
// or the whole new one, never a part, whatever happens to the run; two runs writing the same
// target each write their own temporary file, and the last rename wins whole.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#else
#include <dirent.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "platform/platform.h"
#ifndef _WIN32
#include "platform/posix/stale.h"
#endif
#include "refhost/PXTFLT/PxtHost.h"
#include "refhost/ZebUtl/TerminalProgress.h"

namespace pxt {

namespace {

namespace fs = std::filesystem;

constexpr int kMaxLinks = 40;          // as many symbolic links as the kernel follows in a path
constexpr int kCreateAttempts = 100;   // temporary names tried before giving up
constexpr size_t kMaxNameBytes = 255;  // the longest file name the file systems we meet take
// What a temporary name adds to the target's name: "." before it, ".<pid>.<8 hex digits>.tmp" after.
constexpr size_t kTempNameExtra = 1 + 1 + 10 + 1 + 8 + 4;
constexpr char kTempSuffix[] = ".tmp";
constexpr size_t kTempNumberDigits = 8;
constexpr int64_t kWritebackBytes = int64_t{8} << 20;  // written bytes that go to disk together

std::string Failure(const char* what, const std::u16string& path, int error) {
    return std::string(what) + " " + plat::ToUtf8(path.c_str()) + ": " + std::strerror(error);
}

// Names as UTF-8 bytes, whatever the system's own form of a path.
std::string Narrow(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

fs::path FromNarrow(const std::string& name) { return fs::path(std::u8string(name.begin(), name.end())); }

// The descriptor operations, over the system's own calls.
#ifdef _WIN32
int OpenNew(const fs::path& path, bool) {
    return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
int OpenExisting(const fs::path& path) { return ::_wopen(path.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT); }
long WriteSome(int fd, const uint8_t* bytes, size_t count) {
    return ::_write(fd, bytes, static_cast<unsigned>(std::min<size_t>(count, 1u << 30)));
}
bool Sync(int fd) { return ::_commit(fd) == 0; }
bool Close(int fd) { return ::_close(fd) == 0; }
int ProcessId() { return ::_getpid(); }
#else
// A file that replaces another is private until it takes the old one's permissions; a new one
// gets what the user's file creation mask allows, as any file the user creates.
int OpenNew(const fs::path& path, bool replacing) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, replacing ? 0600 : 0666);
}
int OpenExisting(const fs::path& path) { return ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY); }
long WriteSome(int fd, const uint8_t* bytes, size_t count) { return ::write(fd, bytes, count); }
bool Sync(int fd) { return ::fsync(fd) == 0; }
bool Close(int fd) { return ::close(fd) == 0; }
int ProcessId() { return ::getpid(); }
#endif

// Asks the system to start putting a written range on disk without waiting for it, so that the
// sync at the end waits only for the last of it. A hint: the sync still checks everything.
void StartWriteback(int fd, int64_t from, int64_t count) {
#ifdef __linux__
    ::sync_file_range(fd, from, count, SYNC_FILE_RANGE_WRITE);
#else
    (void)fd, (void)from, (void)count;
#endif
}

bool WriteAll(int fd, const uint8_t* bytes, size_t count) {
    while (count > 0) {
        const long written = WriteSome(fd, bytes, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = EIO;
            return false;
        }
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

// The file a path names once symbolic links in its last part are followed: the file a link
// points at is the one replaced, and the link stays as it is. A dangling link names the file to
// create. False with errno set when the links go round in circles or cannot be read.
bool FollowLinks(const fs::path& path, fs::path& target) {
    target = path;
    for (int hops = 0;; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(target, ec)))
            return true;
        if (hops == kMaxLinks) {
            errno = ELOOP;
            return false;
        }
        const fs::path next = fs::read_symlink(target, ec);
        if (ec) {
            errno = ec.value();
            return false;
        }
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
}

// The start of the temporary names for `target`: "." and its name, cut at a character boundary
// where the whole temporary name would be longer than a file name may be.
std::string TempPrefix(const fs::path& target) {
    std::string name = Narrow(target.filename());
    if (name.size() > kMaxNameBytes - kTempNameExtra) {
        size_t cut = kMaxNameBytes - kTempNameExtra;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
    return "." + name + ".";
}

fs::path FolderOf(const fs::path& target) {
    return target.has_parent_path() ? target.parent_path() : fs::path(".");
}

#ifndef _WIN32
// "<8 lower-case hex digits>.tmp": the end of a temporary name after the process id.
bool IsTempNumber(const std::string& rest) {
    if (rest.size() != kTempNumberDigits + sizeof kTempSuffix - 1 ||
        rest.compare(kTempNumberDigits, std::string::npos, kTempSuffix) != 0)
        return false;
    return plat::posix::IsLowerHex(rest.substr(0, kTempNumberDigits));
}

// Removes the temporary files of `target` that runs killed before they could clean up left
// beside it: only names of our own pattern, only regular files of this user, only when the run
// that made it is gone (its process id is not in use) and its lock was released with it.
void SweepStaleTemporaries(const fs::path& target) {
    const fs::path folder = FolderOf(target);
    const std::string prefix = TempPrefix(target);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        std::string rest;
        if (name.compare(0, prefix.size(), prefix) != 0 ||
            !plat::posix::NamesAGoneProcess(name.substr(prefix.size()), rest) || !IsTempNumber(rest))
            continue;
        const int fd = plat::posix::LockIfUnheld(::dirfd(dir), name.c_str(), plat::posix::Entry::RegularFile);
        if (fd < 0)
            continue;
        ::unlinkat(::dirfd(dir), name.c_str(), 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// The new file takes the place of the old one, so it takes its permissions and, where this user
// may give them, its owner and group. A file that is new keeps what it was created with.
void KeepAttributes(int fd, const struct stat& old) {
    mode_t mode = old.st_mode & 07777;
    if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
        mode &= 0777;  // set-id bits never go to a file of another owner
    ::fchmod(fd, mode);
}
#endif

// A temporary file beside `target`, created exclusively under a name no other file has.
int CreateTemporary(const fs::path& target, bool replacing, fs::path& temp) {
    static std::mt19937 random{std::random_device{}()};
    const std::string stem = TempPrefix(target) + std::to_string(ProcessId()) + ".";
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        char number[kTempNumberDigits + 1];
        std::snprintf(number, sizeof number, "%08x", static_cast<unsigned>(random()));
        temp = FolderOf(target) / FromNarrow(stem + number + kTempSuffix);
        const int fd = OpenNew(temp, replacing);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Makes a rename into `folder` durable. The new file is in place by then and cannot be taken
// back, so a folder that cannot be synced costs only durability across a power loss, and is not
// a failure.
void SyncFolder(const fs::path& folder) {
#ifndef _WIN32
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    (void)folder;
#endif
}

}  // namespace

bool OutputFile::Open() {
    if (standardOutput_) {
        std::fflush(stdout);
#ifdef _WIN32
        ::_setmode(1, _O_BINARY);
#endif
        fd_ = 1;
        return true;
    }
    std::error_code ec;
    const fs::file_status status = fs::status(fs::path(path_), ec);
    if (fs::is_directory(status)) {
        error_ = Failure("cannot create", path_, EISDIR);
        return false;
    }
    // A FIFO, a terminal or another special file (through whatever links lead to it, such as
    // /dev/stdout) takes the bytes as they come and is never replaced or removed.
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        fd_ = OpenExisting(fs::path(path_));
        if (fd_ < 0)
            error_ = Failure("cannot open", path_, errno);
        return fd_ >= 0;
    }
    return OpenBeside(fs::exists(status));
}

// The temporary file beside the file the output replaces, or becomes.
bool OutputFile::OpenBeside(bool exists) {
    fs::path target;
    if (!FollowLinks(fs::path(path_), target)) {
        error_ = Failure("cannot create", path_, errno);
        return false;
    }
    // Links that lead to a file but not to a name it can be replaced under (a link to a file
    // already deleted, as the system shows one): nothing sound to replace.
    std::error_code ec;
    const bool replacing = fs::exists(fs::symlink_status(target, ec));
    if (exists && !replacing) {
        error_ = Failure("cannot create", path_, ENOENT);
        return false;
    }
#ifndef _WIN32
    SweepStaleTemporaries(target);
#endif
    fs::path temp;
    fd_ = CreateTemporary(target, replacing, temp);
    if (fd_ < 0) {
        error_ = Failure("cannot create", path_, errno);
        return false;
    }
    target_ = std::move(target);
    temp_ = std::move(temp);
#ifndef _WIN32
    // The lock tells a later run's sweep that this file belongs to a run still going.
    ::flock(fd_, LOCK_EX | LOCK_NB);
#endif
    return true;
}

// The filter calls in through WriteHook and must never see the host's exceptions: memory that
// runs out fails the output like any other fault.
void OutputFile::Append(const uint8_t* bytes, int32_t count, int32_t percent) {
    try {
        Receive(bytes, count, percent);
    } catch (const std::bad_alloc&) {
        OutOfMemory();
    }
}

void OutputFile::OutOfMemory() {
    failed_ = true;
    error_ = "out of memory";  // short enough to need no allocation
}

void OutputFile::Receive(const uint8_t* bytes, int32_t count, int32_t percent) {
    ZebUtl::ITaskProgress* progress = ZebUtl::ITaskProgressMgr::GetInst()->GetActiveProgress();
    if (!opened_ && !failed_)
        ZebUtl::NoteExportStage(ZebUtl::ExportStage::Output, 0);
    if (progress != nullptr) {
        if (!opened_)
            progress->SetTitle(u"Writing the output");
        progress->ReportProgress(percent, 0);
    }
    if (failed_)
        return;
    if (count < 0 || (count > 0 && bytes == nullptr)) {
        failed_ = true;
        error_ = "the filter handed over " + std::to_string(count) + " bytes";
        return;
    }
    if (!opened_) {
        opened_ = true;
        if (!Open()) {
            failed_ = true;
            return;
        }
    }
    if (!WriteAll(fd_, bytes, static_cast<size_t>(count))) {
        failed_ = true;
        error_ = Failure("cannot write", path_, errno);
        return;
    }
    bytes_ += count;
    if (!temp_.empty() && bytes_ - writebackFrom_ >= kWritebackBytes) {
        StartWriteback(fd_, writebackFrom_, bytes_ - writebackFrom_);
        writebackFrom_ = bytes_;
    }
    ZebUtl::NoteBytesWritten(count);
}

bool OutputFile::Commit() {
    try {
        if (!failed_ && !opened_) {
            failed_ = true;
            error_ = "the filter delivered no output";
        }
        if (!failed_ && !Finish())
            failed_ = true;
    } catch (const std::bad_alloc&) {
        OutOfMemory();
    }
    if (failed_) {
        Discard();
        return false;
    }
    committed_ = true;
    return true;
}

// Closes what was written and, for a file that replaces its target, syncs it and renames it over
// the target; false with the reason in error_.
bool OutputFile::Finish() {
    if (temp_.empty()) {
        // Standard output stays open for the rest of the program; a special file is closed.
        const int fd = fd_;
        fd_ = -1;
        if (standardOutput_ || Close(fd))
            return true;
        error_ = Failure("cannot write", path_, errno);
        return false;
    }
    // Every name is made before the file is let go of: nothing after the rename may fail.
    const fs::path folder = FolderOf(target_);
    const int fd = fd_;
    fd_ = -1;
#ifndef _WIN32
    struct stat old;
    if (::stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        KeepAttributes(fd, old);
#endif
    const bool synced = Sync(fd);
    const int syncError = errno;
    if (!Close(fd) || !synced) {
        error_ = Failure("cannot write", path_, synced ? errno : syncError);
        return false;
    }
    std::error_code ec;
    fs::rename(temp_, target_, ec);
    if (ec) {
        error_ = Failure("cannot replace", path_, ec.value());
        return false;
    }
    temp_.clear();
    SyncFolder(folder);
    return true;
}

void OutputFile::Discard() {
    if (fd_ >= 0) {
        if (!standardOutput_)
            Close(fd_);
        fd_ = -1;
    }
    // Only the temporary file this run made goes: never the target, never a special file.
    if (!temp_.empty()) {
        std::error_code ec;
        fs::remove(temp_, ec);  // never throws: this runs in the destructor too
        temp_.clear();
    }
    bytes_ = 0;
}

}  // namespace pxt
