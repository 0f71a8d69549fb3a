// Operating-system services the plug-in and the stand-in host use, shaped like the Windows API
// they forward to on Windows. The POSIX backend reproduces that behaviour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace plat {

typedef void* Handle;
typedef void* Module;

constexpr uint32_t kMaxPath = 260;       // MAX_PATH, terminator included
constexpr uint32_t kCodePageThreadAnsi = 3;  // CP_THREAD_ACP
constexpr uint32_t kCodePageUtf8 = 65001;    // CP_UTF8
constexpr uint32_t kMaxDrive = 3;        // _MAX_DRIVE
constexpr uint32_t kMaxDir = 256;        // _MAX_DIR
constexpr uint32_t kMaxFname = 256;      // _MAX_FNAME
constexpr uint32_t kMaxExt = 256;        // _MAX_EXT

// Private profile (INI) files: section and key names compare without regard to (ASCII) case;
// blanks around names and values are ignored, and so are quotes around a value. A missing file,
// section or key gives the default. A string read keeps at most size - 1 characters and returns
// the length it kept; with a null section it lists the section names, with a null key the
// section's keys, each name with its terminator and the list closed by one more. An integer read
// takes an optional sign and digits (after a "0x", "0o" or "0b" prefix in that base), gives 0
// when there are no digits and the default when the value is empty or missing. Writing
// creates the file, section and key as needed and keeps every other line as it was; a null value
// removes the key, a null key the section. A write that fails returns false. On POSIX the file
// is replaced in one step (a flushed temporary file beside it, renamed over it), so a failed
// write, a crash or a full disk leaves it as it was.
uint32_t GetPrivateProfileIntW(const char16_t* section, const char16_t* key, int32_t defaultValue,
                               const char16_t* file);
uint32_t GetPrivateProfileStringW(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                                  char16_t* out, uint32_t size, const char16_t* file);
bool WritePrivateProfileStringW(const char16_t* section, const char16_t* key, const char16_t* value,
                                const char16_t* file);
// Whether a profile read or write since the last ClearProfileReadFailure found its file but could
// not read it (an open or read error, not a missing file): a read then gave its default like a
// missing key, which the profile functions cannot tell their caller, and a write failed. `error` receives the system's error
// number. The record is kept in the process's environment, so the host sees the reads of a module
// that carries its own copy of this layer. Windows reports no failure.
bool ProfileReadFailed(int& error);
void ClearProfileReadFailure();

// The temporary folder with a trailing separator; the length, or 0 on failure, or the size needed.
uint32_t GetTempPathW(uint32_t size, char16_t* buffer);
// "<folder><first three characters of prefix><hex>.tmp" into `out` (kMaxPath characters), the
// number in lower-case hex, a separator added after the folder when it has none. With unique 0
// the number is chosen so that the file does not exist, and the file is created (exclusively;
// mode 0600 on POSIX). With unique nonzero only its low 16 bits are used and only the name is
// formed. Returns the number used, 0 on failure (a folder that does not exist included).
uint32_t GetTempFileNameW(const char16_t* folder, const char16_t* prefix, uint32_t unique, char16_t* out);
// Neither DeleteFileW nor MoveFileReplaceW allocates on any system: both are safe in a destructor
// and when memory has run out.
bool DeleteFileW(const char16_t* path);
// MoveFileExW with MOVEFILE_REPLACE_EXISTING: renames a file within its volume, replacing a file
// of the new name in one step.
bool MoveFileReplaceW(const char16_t* from, const char16_t* to);
// A new folder (mode 0700 on POSIX); false when the name is taken. Removing takes an empty folder
// only. Neither allocates.
bool CreateDirectoryW(const char16_t* path);
bool RemoveDirectoryW(const char16_t* path);
// Closes a handle from CreateFileForWriteW or HoldFileW; false for a null handle.
bool CloseHandle(Handle handle);

// An exclusive hold on an existing regular file (a link is never followed; on POSIX, a file of
// this user), released by CloseHandle or when the process ends however it ends. While it lives no
// other hold on the file can be taken, from this process or another: POSIX locks the file
// (flock), Windows opens it sharing nothing, so that it cannot be deleted either. Null when the
// file is held already, is no regular file, or cannot be opened.
Handle HoldFileW(const char16_t* path);
// Deletes the held file `path` and then releases the hold, so that no one can take the file in
// between; false when it was not deleted. The hold is released either way.
bool DeleteHeldFileW(Handle hold, const char16_t* path);

// An exclusive lock tied to the name of the file `path`, for processes that take turns at
// replacing it: on the lock file ".<name>.lock" beside it (the name cut where it is long), made by
// the first taker and removed by the last one's release. POSIX locks it (flock), never following
// a link, and takes over one a process that ended left behind; Windows locks its first byte
// (LockFileEx) and deletes it with its last handle. With `wait` the call waits for the lock;
// without, it returns at once. Null, with `busy` set, when another holder has it (or a signal
// ended the wait); null with `busy` clear when no lock file can be made there or the name holds
// something else than an empty file of this user (errno on POSIX). Released by UnlockNameW, which
// allocates nothing (null is no lock), or when the process ends however it ends.
Handle LockNameW(const char16_t* path, bool wait, bool& busy);
void UnlockNameW(Handle lock);

// FindFirstFileW / FindNextFileW / FindClose: the entries of a folder whose names match the last
// part of `pattern` ("*" any run of characters, "?" one), "." and ".." left out. A search that
// finds nothing is null, like one that fails.
struct FindData {
    enum class Kind { File, Folder, Other };  // Other: a link (never followed), a device, a FIFO
    char16_t name[kMaxPath];
    Kind kind;
    uint64_t size;
    bool mine;  // POSIX: owned by this user; Windows: always (the folder's ACLs decide)
};
Handle FindFirstFileW(const char16_t* pattern, FindData* found);
bool FindNextFileW(Handle search, FindData* found);
bool FindClose(Handle search);

// Files by wide name, with the Windows mode letters ("t" is accepted and means nothing on POSIX).
// The handle form opens for writing, creating or truncating; null on failure.
// "S" asks for caching suited to reading the file once from start to end (posix_fadvise on POSIX).
FILE* OpenFileW(const char16_t* path, const char16_t* mode);
Handle CreateFileForWriteW(const char16_t* path);

// Checked stream operations. ReadStream reads up to `size` bytes into `buffer` and is false on a
// read error (the end of the file is none); WriteStream is false unless every byte was taken;
// FlushStream is false when buffered bytes could not be written; CloseStream always releases the
// stream and is false when bytes were lost on it or the close failed.
bool ReadStream(FILE* stream, void* buffer, size_t size, size_t* got);
bool WriteStream(FILE* stream, const void* bytes, size_t count);
bool FlushStream(FILE* stream);
bool CloseStream(FILE* stream);

// Copies up to `size` bytes from the position of `source` to that of `destination`, fewer only at
// the end of the source, and puts the count in `copied`; false on a read or write error. Where
// the system copies between files itself (copy_file_range), the bytes never pass through
// `buffer`; elsewhere they go through it (`size` bytes) in one read and one write. Both streams
// are left positioned after the bytes copied.
bool CopyFileChunk(FILE* source, FILE* destination, void* buffer, size_t size, size_t* copied);

Module LoadLibraryW(const char16_t* path);
void* GetProcAddress(Module module, const char* name);
bool FreeLibrary(Module module);

// Wide-to-multibyte conversion of srcLength units (-1: through the terminator, included). With
// outSize 0 returns the bytes needed; otherwise the bytes written, or 0 on failure (including
// a buffer too small). Characters an ANSI code page lacks become '?'; in UTF-8 an unpaired
// surrogate becomes U+FFFD, as Windows writes it (0 instead with WC_ERR_INVALID_CHARS, 0x80).
// The thread ANSI page is UTF-8 on POSIX, where only pages 0, 3 and 65001 are known.
int32_t WideCharToMultiByte(uint32_t codePage, uint32_t flags, const char16_t* src, int32_t srcLength,
                            char* out, int32_t outSize);
// The reverse direction, same conventions; ill-formed UTF-8 becomes U+FFFD (0 instead with
// MB_ERR_INVALID_CHARS, 0x08).
int32_t MultiByteToWideChar(uint32_t codePage, uint32_t flags, const char* src, int32_t srcLength,
                            char16_t* out, int32_t outSize);

// _wsplitpath_s / _wmakepath_s: both separators split on every system, and the drive is the "X:"
// form only. A part not wanted is passed as null with size 0. The join adds kPathSeparator after
// a folder that does not end in a separator, ':' after a drive letter and "." before an
// extension that has none. 0 on success; nonzero when a part does not fit (every result is then
// empty) or the arguments make no sense.
int SplitPath(const char16_t* path, char16_t* drive, size_t driveSize, char16_t* dir, size_t dirSize,
              char16_t* fname, size_t fnameSize, char16_t* ext, size_t extSize);
int MakePath(char16_t* out, size_t outSize, const char16_t* drive, const char16_t* dir, const char16_t* fname,
             const char16_t* ext);

// The separator the system writes between folders.
constexpr char16_t kPathSeparator =
#ifdef _WIN32
    u'\\';
#else
    u'/';
#endif
// '\\' and '/', on every system.
bool IsPathSeparator(char16_t c);

// The current local time, broken down.
std::tm LocalTime();

// UTF-8 <-> UTF-16, independent of any code page (for names handed to the POSIX system, and tools).
std::string ToUtf8(const char16_t* wide);
std::u16string FromUtf8(const char* narrow);

}  // namespace plat
