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
#include <unistd.h>
#endif

#include "platform/names.h"
#include "platform/platform.h"
#ifndef _WIN32
#include "platform/posix/replace_file.h"
#endif
#include "refhost/PXTFLT/PxtHost.h"
#include "refhost/ZebUtl/TerminalProgress.h"

namespace pxt {

namespace {

namespace fs = std::filesystem;

constexpr int kMaxLinks = 40;  // as many symbolic links as the kernel follows in a path
constexpr int64_t kWritebackBytes = int64_t{8} << 20;  // written bytes that go to disk together
#ifdef _WIN32
constexpr int kCreateAttempts = 100;   // temporary names tried before giving up
constexpr size_t kMaxNameBytes = 255;  // the longest file name the file systems we meet take
// What a temporary name adds to the target's name: "." before it, ".<pid>.<8 hex digits>.tmp" after.
constexpr size_t kTempNameExtra = 1 + 1 + 10 + 1 + 8 + 4;
constexpr char kTempSuffix[] = ".tmp";
constexpr size_t kTempNumberDigits = 8;

enum class ReplaceStep { Synced, Rename, Renamed };
#else
using plat::posix::PlaceReplacement;
using plat::posix::ReplaceStep;
using plat::posix::SyncReplacement;
#endif

std::string Failure(const char* what, const std::u16string& path, int error) {
    return std::string(what) + " " + plat::ToUtf8(path.c_str()) + ": " + std::strerror(error);
}

// The descriptor operations, over the system's own calls.
#ifdef _WIN32
int OpenExisting(const fs::path& path) { return ::_wopen(path.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT); }
long WriteSome(int fd, const uint8_t* bytes, size_t count) {
    return ::_write(fd, bytes, static_cast<unsigned>(std::min<size_t>(count, 1u << 30)));
}
bool Close(int fd) { return ::_close(fd) == 0; }
#else
int OpenExisting(const fs::path& path) { return ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY); }
long WriteSome(int fd, const uint8_t* bytes, size_t count) { return ::write(fd, bytes, count); }
bool Close(int fd) { return ::close(fd) == 0; }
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

#ifdef _WIN32
// Names as UTF-8 bytes, whatever the system's own form of a path.
std::string Narrow(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

fs::path FromNarrow(const std::string& name) { return fs::path(std::u8string(name.begin(), name.end())); }

fs::path FolderOf(const fs::path& target) {
    return target.has_parent_path() ? target.parent_path() : fs::path(".");
}

// The start of the temporary names for `target`: "." and its name, cut at a character boundary
// where the whole temporary name would be longer than a file name may be.
std::string TempPrefix(const fs::path& target) {
    return "." + plat::CutName(Narrow(target.filename()), kMaxNameBytes - kTempNameExtra) + ".";
}

// A temporary file beside `target`, created exclusively under a name no other file has.
int CreateTemporary(const fs::path& target, fs::path& temp) {
    static std::mt19937 random{std::random_device{}()};
    const std::string stem = TempPrefix(target) + std::to_string(::_getpid()) + ".";
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        char number[kTempNumberDigits + 1];
        std::snprintf(number, sizeof number, "%08x", static_cast<unsigned>(random()));
        temp = FolderOf(target) / FromNarrow(stem + number + kTempSuffix);
        const int fd = ::_wopen(temp.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                                _S_IREAD | _S_IWRITE);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Syncs and closes the file on `fd`; on failure the temporary file goes.
bool SyncReplacement(int fd, const fs::path& temp, const fs::path&) {
    const bool synced = ::_commit(fd) == 0;
    const int syncError = errno;
    const bool closed = ::_close(fd) == 0;
    if (synced && closed)
        return true;
    errno = synced ? errno : syncError;
    std::error_code ec;
    fs::remove(temp, ec);
    return false;
}

// Renames `temp` over `target`: all there is to it on Windows, which keeps a folder's entries on
// disk itself.
ReplaceStep PlaceReplacement(const fs::path& temp, const fs::path& target) {
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (!ec)
        return ReplaceStep::Synced;
    errno = ec.value();
    fs::remove(temp, ec);
    return ReplaceStep::Rename;
}
#endif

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
    fs::path temp;
#ifdef _WIN32
    fd_ = CreateTemporary(target, temp);
#else
    std::string name;
    fd_ = plat::posix::BeginReplacement(target.string(), replacing, name);
    try {
        temp = fs::path(name);
    } catch (const std::bad_alloc&) {
        // The file exists and nothing names it yet: it goes before the failure is told.
        ::close(fd_);
        fd_ = -1;
        ::unlink(name.c_str());
        throw;
    }
#endif
    if (fd_ < 0) {
        error_ = Failure("cannot create", path_, errno);
        return false;
    }
    target_ = std::move(target);
    temp_ = std::move(temp);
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
    if (StopSignal() != 0) {
        failed_ = true;
        error_ = "stopped by a signal";
        return;
    }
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
#ifdef _WIN32
    const fs::path& temp = temp_;
    const fs::path& target = target_;
#else
    const std::string temp = temp_.string(), target = target_.string();
#endif
    const int fd = fd_;
    fd_ = -1;
    if (!SyncReplacement(fd, temp, target)) {
        error_ = Failure("cannot write", path_, errno);
        temp_.clear();  // removed by the sync that failed
        return false;
    }
    // The last moment a stop can still leave the previous file in place.
    if (StopSignal() != 0) {
        error_ = "stopped by a signal";
        return false;
    }
    const ReplaceStep step = PlaceReplacement(temp, target);
    const int error = errno;
    temp_.clear();  // renamed, or removed by the rename that failed
    if (step == ReplaceStep::Rename) {
        error_ = Failure("cannot replace", path_, error);
        return false;
    }
    if (step == ReplaceStep::Renamed) {
        durable_ = false;
        error_ = Failure("cannot sync the folder of", path_, error);
    }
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
