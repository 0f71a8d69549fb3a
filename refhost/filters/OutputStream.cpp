/*
 * Wraps one stdio stream that filters write to: a file at a path, a temporary file, or an unnamed
 * file that Link names afterwards. Failing stream operations pass their reason to Fail, which
 * keeps only the first, and Write does nothing from then on. A caller can therefore write a whole
 * file without checking each step and look once at the result of Close. Written bytes are counted
 * in a tally or reported as progress.
 */
#include "refhost/filters/OutputStream.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "platform/platform.h"
#include "refhost/ZebUtl/TerminalProgress.h"

namespace refhost {

// The result of fclose is dropped here, so a caller that must know the file is whole calls Close
// first.
OutputStream::~OutputStream() {
    if (stream_ != nullptr)
        std::fclose(stream_);
}

bool OutputStream::Create(const std::u16string& path, const std::string& shownAs) {
    name_ = shownAs.empty() ? plat::ToUtf8(path.c_str()) : shownAs;
    stream_ = plat::OpenFileW(path.c_str(), u"wb");
    if (stream_ == nullptr) {
        FailWithErrno("cannot create");
        return false;
    }
    // Writers hand over whole blocks (the image data encoders fill a fixed buffer of their own),
    // so each Write goes to the file in one call, without a second copy through stdio's buffer.
    std::setvbuf(stream_, nullptr, _IONBF, 0);
    return true;
}

bool OutputStream::CreateTemporary() {
    name_ = "a temporary file";
    stream_ = std::tmpfile();
    if (stream_ == nullptr)
        FailWithErrno("cannot create");
    return stream_ != nullptr;
}

bool OutputStream::CreateUnnamed(const std::u16string& folder, const std::string& shownAs) {
#ifdef O_TMPFILE
    name_ = shownAs;
    // O_TMPFILE makes a file with no directory entry. A hard link cannot cross file systems, so
    // `folder` must be on the one where Link will put the name.
    const int fd = ::open(plat::ToUtf8(folder.c_str()).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    stream_ = ::fdopen(fd, "wb");
    if (stream_ == nullptr) {
        ::close(fd);
        return false;
    }
    // Without a stdio buffer, everything written is already in the file when Link gives it a name.
    std::setvbuf(stream_, nullptr, _IONBF, 0);
    return true;
#else
    (void)folder, (void)shownAs;
    return false;
#endif
}

bool OutputStream::Link(const std::u16string& path) {
    if (!ok() || stream_ == nullptr)
        return false;
    // An unnamed file is linked through its descriptor's entry in /proc, which needs no privilege.
    const std::string self = "/proc/self/fd/" + std::to_string(fileno(stream_));
    // The /proc entry is a symbolic link, and AT_SYMLINK_FOLLOW makes linkat name the open file
    // behind it. An existing `path` is not replaced: the call fails, and no error is kept.
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, plat::ToUtf8(path.c_str()).c_str(), AT_SYMLINK_FOLLOW) == 0;
}

void OutputStream::Fail(const std::string& reason) {
    if (error_.empty())
        error_ = reason;
}

void OutputStream::FailWithErrno(const char* what) {
    Fail(std::string(what) + " " + name_ + ": " + std::strerror(errno));
}

void OutputStream::Write(const void* bytes, size_t count) {
    if (!ok() || stream_ == nullptr || count == 0)
        return;
    if (std::fwrite(bytes, 1, count, stream_) != count) {
        FailWithErrno("cannot write");
        return;
    }
    // Relaxed order is enough because only the sum matters; no other data is published through the
    // tally.
    if (tally_ != nullptr)
        tally_->fetch_add(static_cast<int64_t>(count), std::memory_order_relaxed);
    else
        ZebUtl::NoteBytesWritten(static_cast<int64_t>(count));
}

bool OutputStream::Seek(int64_t offset) {
    if (ok() && std::fseek(stream_, static_cast<long>(offset), SEEK_SET) != 0)
        FailWithErrno("cannot seek in");
    return ok();
}

int64_t OutputStream::Position() {
    const long at = ok() ? std::ftell(stream_) : -1;
    if (at < 0)
        FailWithErrno("cannot tell the position in");
    return at;
}

void OutputStream::AppendFrom(FILE* source) {
    if (!ok())
        return;
    // Besides rewinding, the seek writes out what `source` still buffers and allows the change
    // from writing to reading.
    if (std::fseek(source, 0, SEEK_SET) != 0) {
        FailWithErrno("cannot read back");
        return;
    }
    char chunk[32768];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, source)) > 0)
        Write(chunk, got);
    // fread returns 0 both at the end and on an error; ferror tells them apart.
    if (std::ferror(source))
        FailWithErrno("cannot read back");
}

bool OutputStream::Close() {
    if (stream_ == nullptr)
        return ok();
    FILE* stream = stream_;
    // Cleared first, so the destructor cannot close the stream again and a second Close just
    // returns the kept state.
    stream_ = nullptr;
    if (std::fclose(stream) != 0)
        FailWithErrno("cannot write");
    return ok();
}

}  // namespace refhost
