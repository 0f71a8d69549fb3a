/*
 * Carries settings text from the user's file to a private copy and back. SettingsFile::Open reads
 * the text, PrivateIni::Create writes it to a temporary file, the Set and Get calls work on that
 * file by section and key, and PrivateIni::Read returns the whole text for SettingsFile::Save. The
 * two classes share no state: the text passes between them through their caller. Both read through
 * ReadSettings, so the same checks of kind and size apply to the user's file and to the copy.
 * Failures come back as false with a message, usually ending in the errno text.
 */
#include "refhost/dcs-export/Settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/replace_file.h"

namespace dcsexport {

namespace {

// Reads errno as it stands, so call it before any other call that could change it.
std::string Reason() { return std::strerror(errno); }

// `shown`: the file as messages name it.
bool CheckRegular(const std::string& shown, const struct stat& st, std::string& error) {
    if (!S_ISREG(st.st_mode)) {
        error = shown + " is " + KindOf(st.st_mode) + ", not a regular file";
        return false;
    }
    // The limit itself is allowed: 16 << 20 is 16777216 bytes, which pass, and one byte more is
    // refused.
    if (st.st_size > kMaxSettingsBytes) {
        error = shown + " is " + std::to_string(st.st_size) + " bytes; a settings file has at most " +
                std::to_string(kMaxSettingsBytes >> 20) + " MiB";
        return false;
    }
    return true;
}

// Closes the file on every return path of ReadSettings. A negative descriptor may be held too, so
// the result of open can be wrapped first and tested afterwards.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads a settings file whole. Its kind is checked before it is opened (a FIFO or a device is
// never opened) and again on the open file, which is opened without waiting. A missing file reads
// as empty when `missingIsEmpty`; messages name the file as `shown`.
bool ReadSettings(const std::string& path, const std::string& shown, bool missingIsEmpty, std::string& text,
                  std::string& error) {
    // Cleared first, so that a missing file leaves empty text and not what the caller had there.
    // After a failure the text may hold part of the file; use it only when the result is true.
    text.clear();
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        // Only ENOENT counts as missing. A file that exists but cannot be reached, for example for
        // lack of permission, must not pass for empty settings that a save would then write over.
        if (errno == ENOENT && missingIsEmpty)
            return true;
        error = "cannot read " + shown + ": " + Reason();
        return false;
    }
    if (!CheckRegular(shown, st, error))
        return false;
    // The path may name something else by now than it did at the stat above. Without O_NONBLOCK,
    // opening a FIFO put there would hang until a writer came.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    // fstat overwrites `st`, so the second check judges the file really opened. A file that
    // vanished since the first stat is an error here, even with `missingIsEmpty`.
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
        error = "cannot read " + shown + ": " + Reason();
        return false;
    }
    if (!CheckRegular(shown, st, error))
        return false;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = "cannot read " + shown + ": " + Reason();
            return false;
        }
        text.append(buffer, static_cast<size_t>(n));
        // The size checked before was that of one moment, and the file can grow during the loop.
        // Testing after each append keeps the text within one buffer (65536 bytes) of the limit.
        if (static_cast<int64_t>(text.size()) > kMaxSettingsBytes) {
            error = shown + " grew beyond " + std::to_string(kMaxSettingsBytes >> 20) +
                    " MiB while it was read";
            return false;
        }
    }
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // "/etc/host.ini" gives "/etc"; "/host.ini" has its slash at 0 and keeps that one character,
    // "/", where an empty name would not open.
    return path.substr(0, slash == 0 ? 1 : slash);
}

// Locks the folder of `target` for this process (the lock goes with the descriptor). A folder
// rather than the file, because a save replaces the file and a missing file has nothing to lock.
int LockFolder(const std::string& target, std::string& error) {
    const std::string folder = FolderOf(target);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot use the settings folder " + folder + ": " + Reason();
        return -1;
    }
    // Tried without waiting first, so that the notice below appears only when there is something
    // to wait for. Any other failure falls through to the blocking call, which meets it again and
    // reports it.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return fd;
    if (errno == EWOULDBLOCK && ::isatty(STDERR_FILENO))
        std::fprintf(stderr, "dcs-export: waiting for another run that changes the settings in %s\n", folder.c_str());
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            // Built before the close, which could change errno.
            error = "cannot lock the settings folder " + folder + ": " + Reason();
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

}  // namespace

// Ask only about a mode that S_ISREG has refused: the last line answers for whatever no test
// matched.
const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

std::string DefaultIniPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // An unset, empty or relative XDG_CONFIG_HOME is passed over for HOME; with HOME unset too,
    // the path starts at the current folder.
    if (config != nullptr && config[0] == '/')
        return std::string(config) + "/vorod/host.ini";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : ".") + "/.config/vorod/host.ini";
}

SettingsFile::~SettingsFile() {
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

bool SettingsFile::Open(const std::string& path, Use use, std::string& error) {
    path_ = path;
    target_ = plat::posix::ResolveLinks(path);
    // The lock comes before the read, so that the text stays current until Save against other runs
    // that take the same lock. It is on the folder of the resolved target, so runs that reach one
    // file through different links still meet at one lock.
    if (use == Use::Update) {
        lockFd_ = LockFolder(target_, error);
        if (lockFd_ < 0)
            return false;
    }
    return ReadSettings(path, "the settings file " + path, true, text_, error);
}

bool SettingsFile::Save(std::string text, std::string& error) {
    // Compared with the text last read or saved. Empty text for a missing file therefore creates
    // nothing.
    if (text == text_)
        return true;
    if (!plat::posix::ReplaceFileContent(target_, text)) {
        error = "cannot save the settings in " + path_ + ": " + Reason();
        return false;
    }
    // Moved, not copied: nothing may fail once the file is replaced.
    text_ = std::move(text);
    return true;
}

PrivateIni::~PrivateIni() {
    if (!path_.empty())
        plat::DeleteFileW(path_.c_str());
}

bool PrivateIni::Create(const std::string& text, std::string& error) {
    char16_t folder[plat::kMaxPath], name[plat::kMaxPath];
    if (plat::GetTempPathW(plat::kMaxPath, folder) == 0 || plat::GetTempFileNameW(folder, u"ini", 0, name) == 0) {
        error = "cannot make a temporary copy of the settings: " + Reason();
        return false;
    }
    // Set before the file is written, so that the destructor deletes it even when the writing
    // fails.
    path_ = name;
    FILE* out = plat::OpenFileW(name, u"wb");
    bool ok = out != nullptr && std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // fclose stands before `ok` so that it runs after a failed fwrite too. Its result counts
    // because buffered bytes may reach the disk only then.
    ok = out != nullptr && std::fclose(out) == 0 && ok;
    if (!ok)
        error = "cannot make a temporary copy of the settings: " + Reason();
    return ok;
}

bool PrivateIni::Set(const char16_t* section, const char16_t* key, int value, std::string& error) {
    return Set(section, key, std::to_string(value), error);
}

bool PrivateIni::Set(const char16_t* section, const char16_t* key, const std::string& value, std::string& error) {
    const std::u16string text = plat::FromUtf8(value.c_str());
    // Cleared so that a failure that sets no errno is reported without the reason of some earlier
    // call.
    errno = 0;
    if (plat::WritePrivateProfileStringW(section, key, text.c_str(), path_.c_str()))
        return true;
    error = "cannot set " + plat::ToUtf8(key) + " in the temporary copy of the settings" +
            (errno != 0 ? ": " + Reason() : std::string());
    return false;
}

int PrivateIni::Get(const char16_t* section, const char16_t* key, int defaultValue) const {
    return static_cast<int>(plat::GetPrivateProfileIntW(section, key, defaultValue, path_.c_str()));
}

std::string PrivateIni::GetText(const char16_t* section, const char16_t* key) const {
    // Starts as all zeros, so it already reads as an empty, terminated string before the call
    // fills it.
    std::vector<char16_t> value(kMaxTextUnits);
    plat::GetPrivateProfileStringW(section, key, u"", value.data(), static_cast<uint32_t>(value.size()), path_.c_str());
    return plat::ToUtf8(value.data());
}

bool PrivateIni::Read(std::string& text, std::string& error) const {
    // The copy is the run's own file, whose name means nothing to the user; it exists from Create
    // on, so a missing one was lost, and reading it as empty would save nothing over their settings.
    return ReadSettings(plat::ToUtf8(path_.c_str()), "the run's copy of the settings", false, text, error);
}

// A flag not given leaves the copy's value alone. The first failure ends the work, and what was
// set before it stays in the copy.
bool ApplyFlags(const Arguments& args, PrivateIni& ini, std::string& error) {
    if (args.multiFile && !ini.Set(u"DCS Filter", u"File Type", *args.multiFile ? 1 : 0, error))
        return false;
    if (args.previewFormat) {
        if (!ini.Set(u"EPSExport", u"IncludeHeader", *args.previewFormat != 0 ? 1 : 0, error))
            return false;
        // Format 0 turns the preview off and leaves HeaderFormat as it was; format 2 sets
        // IncludeHeader to 1 and HeaderFormat to 2.
        if (*args.previewFormat != 0 && !ini.Set(u"EPSExport", u"HeaderFormat", *args.previewFormat, error))
            return false;
    }
    if (args.previewDpi && !ini.Set(u"EPSExport", u"Resolution", *args.previewDpi, error))
        return false;
    if (args.previewDepth && !ini.Set(u"EPSExport", u"HeaderType", *args.previewDepth, error))
        return false;
    if (args.composite && !ini.Set(u"DCS Filter", u"Composite", *args.composite, error))
        return false;
    if (args.cmykProfile && !ini.Set(kColourSection, kCmykProfileKey, *args.cmykProfile, error))
        return false;
    return SetPlateEncoding(args, ini, error);
}

bool SetPlateEncoding(const Arguments& args, PrivateIni& ini, std::string& error) {
    if (args.plateEncoding && !ini.Set(u"EPSExport", u"PlateEncoding", *args.plateEncoding, error))
        return false;
    // No quality given counts as success; otherwise the result is that of the write.
    return !args.jpegQuality || ini.Set(u"EPSExport", u"JpegQuality", *args.jpegQuality, error);
}

}  // namespace dcsexport
