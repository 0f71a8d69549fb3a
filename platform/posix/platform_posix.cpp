// The operating-system services on POSIX, behaving as their Windows counterparts do. The INI
// functions live in ini_posix.cpp.
//
// Handles from CreateFileForWriteW and HoldFileW carry the file descriptor plus one, so that a
// valid descriptor 0 is never mistaken for the null handle that reports failure; a search's handle
// is its own record.
#include "platform/platform.h"
#include "platform/fault_seam.h"
#include "platform/names.h"
#include "platform/posix/stale.h"

#include <atomic>
#include <climits>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

constexpr uint32_t kFlagErrInvalidChars = 0x80;  // WC_ERR_INVALID_CHARS
constexpr uint32_t kFlagMbErrInvalidChars = 0x08;  // MB_ERR_INVALID_CHARS
constexpr uint32_t kCodePageAnsi = 0;             // CP_ACP
constexpr char16_t kReplacement = 0xFFFD;

size_t Length(const char16_t* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Encodes n units as UTF-8 into out (when not null) and returns the bytes it takes. An unpaired
// surrogate becomes U+FFFD, as the Windows conversion writes it; `invalid` reports that it happened.
size_t EncodeUtf8(const char16_t* src, size_t n, char* out, bool* invalid) {
    size_t bytes = 0;
    auto put = [&](unsigned char b) {
        if (out) out[bytes] = static_cast<char>(b);
        ++bytes;
    };
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = src[i];
        if (IsHighSurrogate(src[i]) && i + 1 < n && IsLowSurrogate(src[i + 1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (src[i + 1] - 0xDC00);
            ++i;
        } else if (IsHighSurrogate(src[i]) || IsLowSurrogate(src[i])) {
            c = kReplacement;
            if (invalid) *invalid = true;
        }
        if (c < 0x80) {
            put(static_cast<unsigned char>(c));
        } else if (c < 0x800) {
            put(0xC0 | (c >> 6));
            put(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            put(0xE0 | (c >> 12));
            put(0x80 | ((c >> 6) & 0x3F));
            put(0x80 | (c & 0x3F));
        } else {
            put(0xF0 | (c >> 18));
            put(0x80 | ((c >> 12) & 0x3F));
            put(0x80 | ((c >> 6) & 0x3F));
            put(0x80 | (c & 0x3F));
        }
    }
    return bytes;
}

// Decodes n bytes of UTF-8 into out (when not null) and returns the units it takes. Ill-formed
// input becomes U+FFFD the way the Windows conversion (under Wine, our reference) does it: the
// lead byte gives the length; continuation bytes are taken one by one while the value so far
// can still be valid, and one U+FFFD stands for what was taken when it cannot; a sequence cut
// short by the end of the input is one U+FFFD for the rest.
size_t DecodeUtf8(const char* src, size_t n, char16_t* out, bool* invalid) {
    const auto* s = reinterpret_cast<const unsigned char*>(src);
    size_t units = 0;
    auto put = [&](char16_t u) {
        if (out) out[units] = u;
        ++units;
    };
    auto isContinuation = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    size_t i = 0;
    while (i < n) {
        const unsigned char lead = s[i++];
        if (lead < 0x80) {
            put(lead);
            continue;
        }
        const size_t length = (lead >= 0xC2 && lead <= 0xDF) ? 1 : (lead >= 0xE0 && lead <= 0xEF) ? 2
                              : (lead >= 0xF0 && lead <= 0xF4) ? 3 : 0;
        uint32_t c = lead & (length == 1 ? 0x1F : length == 2 ? 0x0F : 0x07);
        bool ok = length > 0;
        if (ok && n - i < length) {
            i = n;
            ok = false;
        }
        if (ok && length == 3) {  // four-byte form: the first continuation rules out overlong forms
            ok = isContinuation(s[i]);
            if (ok) {
                c = (c << 6) | (s[i++] & 0x3F);
                ok = c >= 0x10;
            }
        }
        if (ok && length >= 2) {  // the next continuation rules out values past U+10FFFF, surrogates
            ok = isContinuation(s[i]) && ((c << 6) | (s[i] & 0x3F)) < (0x110000 >> 6);
            if (ok) {
                c = (c << 6) | (s[i++] & 0x3F);
                ok = c >= 0x20 && !(c >= (0xD800 >> 6) && c <= (0xDFFF >> 6));
            }
        }
        if (ok) {
            ok = isContinuation(s[i]);
            if (ok) c = (c << 6) | (s[i++] & 0x3F);
            ok = ok && c >= 0x80;
        }
        if (!ok) {
            put(kReplacement);
            if (invalid) *invalid = true;
        } else if (c >= 0x10000) {
            put(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            put(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            put(static_cast<char16_t>(c));
        }
    }
    return units;
}

// The thread's ANSI page is UTF-8 here, so every page we accept converts as UTF-8. For UTF-8 by
// name Windows accepts no flag but the invalid-characters one; the ANSI page's best-fit flags
// have nothing to act on and are ignored.
bool AcceptCodePage(uint32_t codePage, uint32_t flags, uint32_t strictFlag) {
    if (codePage == kCodePageUtf8) return (flags & ~strictFlag) == 0;
    return codePage == kCodePageThreadAnsi || codePage == kCodePageAnsi;
}

std::string NarrowPath(const char16_t* path) { return ToUtf8(path); }

// The UTF-8 name into a buffer of PATH_MAX bytes, allocating nothing, so that deleting and
// renaming work in a destructor and when memory has run out; false when it does not fit.
bool NarrowPathInto(const char16_t* path, char (&out)[PATH_MAX]) {
    if (!path) return false;
    const size_t n = Length(path);
    if (EncodeUtf8(path, n, nullptr, nullptr) >= PATH_MAX) return false;
    out[EncodeUtf8(path, n, out, nullptr)] = 0;
    return true;
}

bool IsFolder(const char16_t* path) {
    struct stat st;
    return ::stat(NarrowPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Where the search for a free temporary name starts: first a number from the clock and the
// process id, so that processes start apart; then one past the number last used, so that the
// names of one process never repeat and a call seldom probes a name already taken.
std::atomic<uint32_t> nextTempNumber{0};

uint32_t FirstTempNumber() {
    uint32_t number = nextTempNumber.load();
    if (number == 0) {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        number = (static_cast<uint32_t>(ts.tv_nsec / 1000) ^ static_cast<uint32_t>(ts.tv_sec) ^
                  (static_cast<uint32_t>(::getpid()) << 4)) & 0xFFFF;
    }
    return number == 0 ? 1 : number;
}

uint32_t NextTempNumber(uint32_t number) { return number == 0xFFFF ? 1 : number + 1; }

void AppendHex(std::u16string& s, uint32_t value) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%x", value);
    for (const char* p = digits; *p; ++p) s += static_cast<char16_t>(*p);
}

bool HasLetter(const char16_t* mode, char16_t letter) {
    for (; *mode; ++mode)
        if (*mode == letter)
            return true;
    return false;
}

bool WriteWholeAt(int fd, const char* bytes, size_t count, off_t at) {
    while (count > 0) {
        const ssize_t n = ::pwrite(fd, bytes, count, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        at += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// "w" modes: the file is emptied only when it holds something. Truncating an empty file (one the
// plug-in has just created under a temporary name) would still make ext4 treat it as a file being
// replaced, write it back whole at close and so put every byte on disk twice.
FILE* OpenForWriting(const char* path, const std::string& mode) {
    const bool update = mode.find('+') != std::string::npos;
    const int fd = ::open(path, O_CREAT | O_CLOEXEC | (update ? O_RDWR : O_WRONLY), 0666);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    FILE* file = nullptr;
    if (::fstat(fd, &st) == 0 && (st.st_size == 0 || ::ftruncate(fd, 0) == 0))
        file = ::fdopen(fd, update ? "w+" : "w");
    if (file == nullptr) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return file;
}

}  // namespace

uint32_t GetTempPathW(uint32_t size, char16_t* buffer) {
    const char* env = std::getenv("TMPDIR");
    std::u16string folder = FromUtf8(env && *env ? env : "/tmp");
    if (!IsPathSeparator(folder.back())) folder += u'/';
    const uint32_t needed = static_cast<uint32_t>(folder.size()) + 1;
    if (needed > kMaxPath) return 0;
    if (size >= needed && buffer) {
        std::memcpy(buffer, folder.c_str(), needed * sizeof(char16_t));
        return needed - 1;
    }
    // As on Windows, a buffer too small is cleared rather than left holding part of a path.
    if (buffer && size) std::memset(buffer, 0, size * sizeof(char16_t));
    return needed;
}

uint32_t GetTempFileNameW(const char16_t* folder, const char16_t* prefix, uint32_t unique, char16_t* out) {
    if (!folder || !out || !IsFolder(folder)) return 0;
    std::u16string base(folder);
    if (base.empty() || !IsPathSeparator(base.back())) base += u'/';
    for (int i = 0; prefix && i < 3 && prefix[i]; ++i) base += prefix[i];
    // Room for four hex digits, ".tmp" and the terminator.
    if (base.size() + 9 > kMaxPath) return 0;

    auto nameFor = [&](uint32_t number) {
        std::u16string name = base;
        AppendHex(name, number);
        name += u".tmp";
        std::memcpy(out, name.c_str(), (name.size() + 1) * sizeof(char16_t));
        return name;
    };

    unique &= 0xFFFF;
    if (unique) {
        nameFor(unique);
        return unique;
    }
    if (FileOpFails(FileOp::TempName, folder)) return 0;
    const uint32_t start = FirstTempNumber();
    uint32_t number = start;
    do {
        const std::string path = ToUtf8(nameFor(number).c_str());
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            nextTempNumber.store(NextTempNumber(number));
            return number;
        }
        if (errno != EEXIST) break;
        number = NextTempNumber(number);
    } while (number != start);
    return 0;
}

bool DeleteFileW(const char16_t* path) {
    char narrow[PATH_MAX];
    return !FileOpFails(FileOp::Delete, path) && NarrowPathInto(path, narrow) && ::unlink(narrow) == 0;
}

bool MoveFileReplaceW(const char16_t* from, const char16_t* to) {
    char narrowFrom[PATH_MAX], narrowTo[PATH_MAX];
    return !FileOpFails(FileOp::Rename, to) && NarrowPathInto(from, narrowFrom) && NarrowPathInto(to, narrowTo) &&
           ::rename(narrowFrom, narrowTo) == 0;
}

bool CreateDirectoryW(const char16_t* path) {
    char narrow[PATH_MAX];
    return !FileOpFails(FileOp::TempName, path) && NarrowPathInto(path, narrow) && ::mkdir(narrow, 0700) == 0;
}

bool RemoveDirectoryW(const char16_t* path) {
    char narrow[PATH_MAX];
    return !FileOpFails(FileOp::Delete, path) && NarrowPathInto(path, narrow) && ::rmdir(narrow) == 0;
}

bool CloseHandle(Handle handle) {
    if (!handle) return false;
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(handle) - 1);
    return ::close(fd) == 0;
}

Handle HoldFileW(const char16_t* path) {
    char narrow[PATH_MAX];
    if (FileOpFails(FileOp::TempName, path) || !NarrowPathInto(path, narrow)) return nullptr;
    const int fd = posix::LockIfUnheld(AT_FDCWD, narrow, posix::Entry::RegularFile);
    return fd < 0 ? nullptr : reinterpret_cast<Handle>(static_cast<intptr_t>(fd) + 1);
}

bool DeleteHeldFileW(Handle hold, const char16_t* path) {
    char narrow[PATH_MAX];
    const bool deleted =
        hold && !FileOpFails(FileOp::Delete, path) && NarrowPathInto(path, narrow) && ::unlink(narrow) == 0;
    CloseHandle(hold);
    return deleted;
}

// The lock file is made (never through a link) or taken over as it is: an empty regular file of
// this user. A holder that released it removed its name first, so a lock taken on a file no
// longer under the name is worth nothing: the name is made again and locked afresh. The handle
// keeps the lock file's name, so that the release allocates nothing.
namespace {

struct NameLock {
    int fd;
    char lockFile[PATH_MAX];
};

}  // namespace

Handle LockNameW(const char16_t* path, bool wait, bool& busy) {
    busy = false;
    const std::u16string lockFile = LockFileOf(path);
    NameLock* lock = new (std::nothrow) NameLock;
    if (lock == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    if (lockFile.empty() || !NarrowPathInto(lockFile.c_str(), lock->lockFile)) {
        delete lock;
        errno = lockFile.empty() ? EINVAL : ENAMETOOLONG;
        return nullptr;
    }
    for (;;) {
        lock->fd = ::open(lock->lockFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
        if (lock->fd < 0)
            break;
        struct stat opened, named;
        if (::fstat(lock->fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid() ||
            opened.st_size != 0) {
            ::close(lock->fd);
            errno = EEXIST;
            break;
        }
        if (::flock(lock->fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
            const int error = errno;
            busy = error == EWOULDBLOCK || error == EINTR;
            ::close(lock->fd);
            errno = error;
            break;
        }
        if (::lstat(lock->lockFile, &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
            return lock;
        ::close(lock->fd);
    }
    const int error = errno;
    delete lock;
    errno = error;
    return nullptr;
}

void UnlockNameW(Handle handle) {
    NameLock* lock = static_cast<NameLock*>(handle);
    if (lock == nullptr)
        return;
    ::unlink(lock->lockFile);
    ::close(lock->fd);
    delete lock;
}

namespace {

// A search: the open folder and the last part of the pattern.
struct Search {
    DIR* folder;
    char16_t pattern[kMaxPath];
};

// The wildcards of a Windows search: "*" any run of characters, "?" one.
bool Matches(const char16_t* pattern, const char16_t* name) {
    const char16_t* star = nullptr;
    const char16_t* resume = nullptr;
    while (*name) {
        if (*pattern == u'?' || (*pattern != u'*' && *pattern == *name)) {
            ++pattern;
            ++name;
        } else if (*pattern == u'*') {
            star = pattern++;
            resume = name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == u'*') ++pattern;
    return *pattern == 0;
}

bool NextMatch(Search& search, FindData* found) {
    while (const dirent* entry = ::readdir(search.folder)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        // A name too long for the buffer cannot be one a path of kMaxPath names.
        if (MultiByteToWideChar(kCodePageUtf8, 0, entry->d_name, -1, found->name, kMaxPath) == 0) continue;
        if (!Matches(search.pattern, found->name)) continue;
        struct stat st;
        if (::fstatat(::dirfd(search.folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone since
        found->kind = S_ISREG(st.st_mode) ? FindData::Kind::File
                      : S_ISDIR(st.st_mode) ? FindData::Kind::Folder
                                            : FindData::Kind::Other;
        found->size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
        found->mine = st.st_uid == ::geteuid();
        return true;
    }
    return false;
}

}  // namespace

// Allocates nothing that can throw: a search that cannot get its memory finds nothing.
Handle FindFirstFileW(const char16_t* pattern, FindData* found) {
    if (!pattern || !found) return nullptr;
    const size_t length = Length(pattern);
    if (length >= kMaxPath) return nullptr;
    size_t cut = length;
    while (cut > 0 && !IsPathSeparator(pattern[cut - 1])) --cut;
    char16_t folder[kMaxPath] = {u'.'};
    std::memcpy(folder, pattern, cut * sizeof(char16_t));
    folder[cut == 0 ? 1 : cut] = 0;
    char narrow[PATH_MAX];
    if (!NarrowPathInto(folder, narrow)) return nullptr;
    Search* search = new (std::nothrow) Search{};
    if (!search) return nullptr;
    std::memcpy(search->pattern, pattern + cut, (length - cut + 1) * sizeof(char16_t));
    search->folder = ::opendir(narrow);
    if (!search->folder || !NextMatch(*search, found)) {
        FindClose(search);
        return nullptr;
    }
    return search;
}

bool FindNextFileW(Handle search, FindData* found) {
    return search && found && NextMatch(*static_cast<Search*>(search), found);
}

bool FindClose(Handle search) {
    if (!search) return false;
    Search* open = static_cast<Search*>(search);
    const bool closed = !open->folder || ::closedir(open->folder) == 0;
    delete open;
    return closed;
}

// Windows mode letters: "t" (text) means nothing here; nor do the hints "c", "n", "N", "S",
// "R" and "T" ("N", not inherited, holds for every file opened here). "r", "w", "a", "+" and "b"
// pass through. Letters that would change what the file does ("D", delete on close;
// "ccs=", an encoding) are refused rather than silently ignored.
FILE* OpenFileW(const char16_t* path, const char16_t* mode) {
    if (!path || !mode) {
        errno = EINVAL;
        return nullptr;
    }
    std::string narrowMode;
    for (const char16_t* m = mode; *m; ++m) {
        if (*m < 0x80 && std::strchr("tcnNSRT", static_cast<char>(*m))) continue;
        if (*m >= 0x80 || !std::strchr("rwa+b", static_cast<char>(*m))) {
            errno = EINVAL;
            return nullptr;
        }
        narrowMode += static_cast<char>(*m);
    }
    if (narrowMode.empty() || !std::strchr("rwa", narrowMode[0])) {
        errno = EINVAL;
        return nullptr;
    }
    if (FileOpFails(narrowMode[0] == 'r' ? FileOp::OpenRead : FileOp::OpenWrite, path)) return nullptr;
    FILE* file = narrowMode[0] == 'w' ? OpenForWriting(NarrowPath(path).c_str(), narrowMode)
                                      : std::fopen(NarrowPath(path).c_str(), (narrowMode + 'e').c_str());
    if (file != nullptr && HasLetter(mode, u'S'))
        ::posix_fadvise(fileno(file), 0, 0, POSIX_FADV_SEQUENTIAL);  // a hint: its failure changes nothing
    return file;
}

bool CopyFileChunk(FILE* source, FILE* destination, void* buffer, size_t size, size_t* copied) {
    *copied = 0;
    if (FileOpFails(FileOp::Read) || FileOpFails(FileOp::Write)) return false;
    // The copy reads and writes the descriptors at the streams' positions, and then moves the
    // streams past what it copied, so that their own reads, writes and seeks stay right.
    if (std::fflush(destination) != 0)
        return false;
    off_t from = ftello(source), to = ftello(destination);
    if (from < 0 || to < 0)
        return false;
    const int in = fileno(source), out = fileno(destination);
    auto* bytes = static_cast<char*>(buffer);
#ifdef __linux__
    bool kernelCopy = true;
#endif
    while (*copied < size) {
        ssize_t n = -1;
#ifdef __linux__
        if (kernelCopy) {
            n = ::copy_file_range(in, &from, out, &to, size - *copied, 0);
            // Files the kernel does not copy between (two file systems, for one): through the buffer.
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                kernelCopy = false;
                continue;
            }
        } else
#endif
        {
            n = ::pread(in, bytes, size - *copied, from);
            if (n > 0) {
                if (!WriteWholeAt(out, bytes, static_cast<size_t>(n), to))
                    return false;
                from += n;
                to += n;
            }
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        *copied += static_cast<size_t>(n);
    }
    return fseeko(source, from, SEEK_SET) == 0 && fseeko(destination, to, SEEK_SET) == 0;
}

Handle CreateFileForWriteW(const char16_t* path) {
    if (!path) return nullptr;
    const int fd = ::open(NarrowPath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    return reinterpret_cast<Handle>(static_cast<intptr_t>(fd) + 1);
}

Module LoadLibraryW(const char16_t* path) {
    if (!path) return nullptr;
    return ::dlopen(NarrowPath(path).c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* GetProcAddress(Module module, const char* name) {
    if (!module || !name) return nullptr;
    return ::dlsym(module, name);
}

bool FreeLibrary(Module module) { return module && ::dlclose(module) == 0; }

int32_t WideCharToMultiByte(uint32_t codePage, uint32_t flags, const char16_t* src, int32_t srcLength,
                            char* out, int32_t outSize) {
    if (!src || srcLength == 0 || outSize < 0 || (outSize > 0 && !out)) return 0;
    if (!AcceptCodePage(codePage, flags, kFlagErrInvalidChars)) return 0;
    const size_t n = srcLength < 0 ? Length(src) + 1 : static_cast<size_t>(srcLength);
    bool invalid = false;
    const size_t needed = EncodeUtf8(src, n, nullptr, &invalid);
    if ((invalid && (flags & kFlagErrInvalidChars)) || needed > INT32_MAX) return 0;
    if (outSize == 0) return static_cast<int32_t>(needed);
    if (needed > static_cast<size_t>(outSize)) return 0;
    EncodeUtf8(src, n, out, nullptr);
    return static_cast<int32_t>(needed);
}

int32_t MultiByteToWideChar(uint32_t codePage, uint32_t flags, const char* src, int32_t srcLength,
                            char16_t* out, int32_t outSize) {
    if (!src || srcLength == 0 || outSize < 0 || (outSize > 0 && !out)) return 0;
    if (!AcceptCodePage(codePage, flags, kFlagMbErrInvalidChars)) return 0;
    const size_t n = srcLength < 0 ? std::strlen(src) + 1 : static_cast<size_t>(srcLength);
    bool invalid = false;
    const size_t needed = DecodeUtf8(src, n, nullptr, &invalid);
    if ((invalid && (flags & kFlagMbErrInvalidChars)) || needed > INT32_MAX) return 0;
    if (outSize == 0) return static_cast<int32_t>(needed);
    if (needed > static_cast<size_t>(outSize)) return 0;
    DecodeUtf8(src, n, out, nullptr);
    return static_cast<int32_t>(needed);
}

namespace {

// Copies [begin, end) with its terminator into part when the caller asked for that part.
bool PutPart(const char16_t* begin, const char16_t* end, char16_t* part, size_t size) {
    if (!part) return true;
    const size_t n = static_cast<size_t>(end - begin);
    if (n >= size) return false;
    std::memcpy(part, begin, n * sizeof(char16_t));
    part[n] = 0;
    return true;
}

}  // namespace

int SplitPath(const char16_t* path, char16_t* drive, size_t driveSize, char16_t* dir, size_t dirSize,
              char16_t* fname, size_t fnameSize, char16_t* ext, size_t extSize) {
    // A part is either wanted (buffer and size) or not (neither); anything else is a caller error.
    if (!path || !drive != !driveSize || !dir != !dirSize || !fname != !fnameSize || !ext != !extSize)
        return EINVAL;

    const char16_t* p = path;
    const char16_t* driveEnd = p;
    if (p[0] && p[1] == u':') driveEnd = p + 2;
    const char16_t* dirEnd = driveEnd;
    for (const char16_t* q = driveEnd; *q; ++q)
        if (IsPathSeparator(*q)) dirEnd = q + 1;
    const char16_t* end = dirEnd + Length(dirEnd);
    const char16_t* dot = end;
    for (const char16_t* q = dirEnd; *q; ++q)
        if (*q == u'.') dot = q;

    if (PutPart(p, driveEnd, drive, driveSize) && PutPart(driveEnd, dirEnd, dir, dirSize) &&
        PutPart(dirEnd, dot, fname, fnameSize) && PutPart(dot, end, ext, extSize))
        return 0;
    for (char16_t* part : {drive, dir, fname, ext})
        if (part) part[0] = 0;
    return ERANGE;
}

// Joins as _wmakepath_s does; the separator it adds after a folder is this system's own.
int MakePath(char16_t* out, size_t outSize, const char16_t* drive, const char16_t* dir, const char16_t* fname,
             const char16_t* ext) {
    if (!out || !outSize) return EINVAL;
    std::u16string path;
    if (drive && drive[0]) {
        path += drive[0];
        path += u':';
    }
    if (dir && dir[0]) {
        path += dir;
        if (!IsPathSeparator(path.back())) path += kPathSeparator;
    }
    if (fname) path += fname;
    if (ext && ext[0]) {
        if (ext[0] != u'.') path += u'.';
        path += ext;
    }
    if (path.size() >= outSize) {
        out[0] = 0;
        return ERANGE;
    }
    std::memcpy(out, path.c_str(), (path.size() + 1) * sizeof(char16_t));
    return 0;
}

bool IsPathSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

std::tm LocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

std::string ToUtf8(const char16_t* wide) {
    if (!wide) return {};
    const size_t n = Length(wide);
    std::string narrow(EncodeUtf8(wide, n, nullptr, nullptr), '\0');
    EncodeUtf8(wide, n, narrow.data(), nullptr);
    return narrow;
}

std::u16string FromUtf8(const char* narrow) {
    if (!narrow) return {};
    const size_t n = std::strlen(narrow);
    std::u16string wide(DecodeUtf8(narrow, n, nullptr, nullptr), u'\0');
    DecodeUtf8(narrow, n, wide.data(), nullptr);
    return wide;
}

}  // namespace plat
