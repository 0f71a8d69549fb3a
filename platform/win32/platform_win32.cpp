// The operating-system services on Windows: forwards to the Windows API. char16_t and wchar_t are
// both UTF-16 code units here, so wide strings pass through as they are.
#include "platform/platform.h"
#include "platform/fault_seam.h"
#include "platform/names.h"

#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <vector>

namespace plat {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wide strings pass to the W functions unconverted");

namespace {

const wchar_t* W(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }
wchar_t* W(char16_t* s) { return reinterpret_cast<wchar_t*>(s); }

size_t Length(const char16_t* s) { return s ? std::wcslen(W(s)) : 0; }

}  // namespace

uint32_t GetPrivateProfileIntW(const char16_t* section, const char16_t* key, int32_t defaultValue,
                               const char16_t* file) {
    return ::GetPrivateProfileIntW(W(section), W(key), defaultValue, W(file));
}

uint32_t GetPrivateProfileStringW(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                                  char16_t* out, uint32_t size, const char16_t* file) {
    return ::GetPrivateProfileStringW(W(section), W(key), W(defaultValue), W(out), size, W(file));
}

bool WritePrivateProfileStringW(const char16_t* section, const char16_t* key, const char16_t* value,
                                const char16_t* file) {
    return !FileOpFails(FileOp::ProfileWrite, file) &&
           ::WritePrivateProfileStringW(W(section), W(key), W(value), W(file)) != FALSE;
}

bool ProfileReadFailed(int&) { return false; }
void ClearProfileReadFailure() {}

uint32_t GetTempPathW(uint32_t size, char16_t* buffer) { return ::GetTempPathW(size, W(buffer)); }

uint32_t GetTempFileNameW(const char16_t* folder, const char16_t* prefix, uint32_t unique, char16_t* out) {
    if (unique == 0 && FileOpFails(FileOp::TempName, folder))
        return 0;
    return ::GetTempFileNameW(W(folder), W(prefix), unique, W(out));
}

bool DeleteFileW(const char16_t* path) {
    return !FileOpFails(FileOp::Delete, path) && ::DeleteFileW(W(path)) != FALSE;
}

bool MoveFileReplaceW(const char16_t* from, const char16_t* to) {
    return !FileOpFails(FileOp::Rename, to) && ::MoveFileExW(W(from), W(to), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

bool CreateDirectoryW(const char16_t* path) {
    return !FileOpFails(FileOp::TempName, path) && ::CreateDirectoryW(W(path), nullptr) != FALSE;
}

bool RemoveDirectoryW(const char16_t* path) {
    return !FileOpFails(FileOp::Delete, path) && ::RemoveDirectoryW(W(path)) != FALSE;
}

bool CloseHandle(Handle handle) { return handle && ::CloseHandle(handle) != FALSE; }

// Opened for deleting and sharing nothing: no other handle can open it to read, write or delete
// it while the hold lives, and the system closes the handle when the process ends.
Handle HoldFileW(const char16_t* path) {
    if (FileOpFails(FileOp::TempName, path))
        return nullptr;
    HANDLE file = ::CreateFileW(W(path), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    BY_HANDLE_FILE_INFORMATION info;
    const DWORD notRegular = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    if (!::GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & notRegular) != 0) {
        ::CloseHandle(file);
        return nullptr;
    }
    return file;
}

// Through the hold itself: a delete by name would have to open the file, which the hold shares with no one.
bool DeleteHeldFileW(Handle hold, const char16_t* path) {
    FILE_DISPOSITION_INFO disposition = {TRUE};
    const bool deleted = hold && !FileOpFails(FileOp::Delete, path) &&
                         ::SetFileInformationByHandle(hold, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
    CloseHandle(hold);
    return deleted;
}

// Every taker opens the lock file for deleting with its last handle, and shares it whole, so
// that the name stays while anyone waits on it and goes with the last of them. A name whose
// deletion is pending refuses new handles for a moment: that is tried again.
Handle LockNameW(const char16_t* path, bool wait, bool& busy) {
    constexpr int kPendingDeleteTries = 100;
    busy = false;
    const std::u16string lockFile = LockFileOf(path);
    if (lockFile.empty())
        return nullptr;
    // Looked at before it is opened: the handle deletes what it opens when it closes.
    const DWORD notRegular = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    WIN32_FILE_ATTRIBUTE_DATA existing;
    if (::GetFileAttributesExW(W(lockFile.c_str()), GetFileExInfoStandard, &existing) &&
        ((existing.dwFileAttributes & notRegular) != 0 || existing.nFileSizeHigh != 0 || existing.nFileSizeLow != 0))
        return nullptr;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int tries = 0; file == INVALID_HANDLE_VALUE && tries < kPendingDeleteTries; ++tries) {
        file = ::CreateFileW(W(lockFile.c_str()), GENERIC_READ | GENERIC_WRITE | DELETE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_ACCESS_DENIED)
            return nullptr;
        if (file == INVALID_HANDLE_VALUE)
            ::Sleep(10);
    }
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    OVERLAPPED at = {};
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY), 0, 1, 0, &at)) {
        busy = ::GetLastError() == ERROR_LOCK_VIOLATION;
        ::CloseHandle(file);
        return nullptr;
    }
    return file;
}

void UnlockNameW(Handle lock) {
    if (lock)
        ::CloseHandle(lock);
}

namespace {

bool IsDotName(const wchar_t* name) { return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0)); }

void Fill(const WIN32_FIND_DATAW& data, FindData* found) {
    static_assert(sizeof data.cFileName == sizeof found->name, "both hold MAX_PATH units");
    std::memcpy(found->name, data.cFileName, sizeof found->name);
    const DWORD attributes = data.dwFileAttributes;
    found->kind = (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0 ? FindData::Kind::Other
                  : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0                             ? FindData::Kind::Folder
                                                                                            : FindData::Kind::File;
    found->size = found->kind == FindData::Kind::File
                      ? (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow
                      : 0;
    found->mine = true;
}

}  // namespace

Handle FindFirstFileW(const char16_t* pattern, FindData* found) {
    WIN32_FIND_DATAW data;
    HANDLE search = ::FindFirstFileW(W(pattern), &data);
    if (search == INVALID_HANDLE_VALUE)
        return nullptr;
    while (IsDotName(data.cFileName)) {
        if (!::FindNextFileW(search, &data)) {
            ::FindClose(search);
            return nullptr;
        }
    }
    Fill(data, found);
    return search;
}

bool FindNextFileW(Handle search, FindData* found) {
    WIN32_FIND_DATAW data;
    do {
        if (!search || !::FindNextFileW(search, &data))
            return false;
    } while (IsDotName(data.cFileName));
    Fill(data, found);
    return true;
}

bool FindClose(Handle search) { return search && ::FindClose(search) != FALSE; }

FILE* OpenFileW(const char16_t* path, const char16_t* mode) {
    const bool reading = mode != nullptr && mode[0] == u'r';
    if (FileOpFails(reading ? FileOp::OpenRead : FileOp::OpenWrite, path))
        return nullptr;
    return ::_wfopen(W(path), W(mode));
}

bool CopyFileChunk(FILE* source, FILE* destination, void* buffer, size_t size, size_t* copied) {
    *copied = 0;
    if (FileOpFails(FileOp::Read) || FileOpFails(FileOp::Write))
        return false;
    *copied = std::fread(buffer, 1, size, source);
    if (*copied < size && std::ferror(source))
        return false;
    return *copied == 0 || std::fwrite(buffer, 1, *copied, destination) == *copied;
}

Handle CreateFileForWriteW(const char16_t* path) {
    HANDLE file = ::CreateFileW(W(path), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

Module LoadLibraryW(const char16_t* path) { return ::LoadLibraryW(W(path)); }

void* GetProcAddress(Module module, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name));
}

bool FreeLibrary(Module module) { return ::FreeLibrary(static_cast<HMODULE>(module)) != FALSE; }

int32_t WideCharToMultiByte(uint32_t codePage, uint32_t flags, const char16_t* src, int32_t srcLength,
                            char* out, int32_t outSize) {
    return ::WideCharToMultiByte(codePage, flags, W(src), srcLength, out, outSize, nullptr, nullptr);
}

int32_t MultiByteToWideChar(uint32_t codePage, uint32_t flags, const char* src, int32_t srcLength,
                            char16_t* out, int32_t outSize) {
    return ::MultiByteToWideChar(codePage, flags, src, srcLength, W(out), outSize);
}

// The CRT's _s functions report a part that does not fit through the invalid-parameter handler,
// which ends the process by default. The path is split (or joined) into buffers that always fit,
// and the size checks happen here, so that the caller gets ERANGE and empty results instead.
namespace {

bool WantedPartsValid(const char16_t* part, size_t size) { return !part == !size; }

// Copies a part into the caller's buffer; false when it does not fit.
bool PutPart(const std::vector<wchar_t>& part, char16_t* out, size_t size) {
    if (!out) return true;
    const size_t n = std::wcslen(part.data());
    if (n >= size) return false;
    std::memcpy(out, part.data(), (n + 1) * sizeof(wchar_t));
    return true;
}

}  // namespace

int SplitPath(const char16_t* path, char16_t* drive, size_t driveSize, char16_t* dir, size_t dirSize,
              char16_t* fname, size_t fnameSize, char16_t* ext, size_t extSize) {
    if (!path || !WantedPartsValid(drive, driveSize) || !WantedPartsValid(dir, dirSize) ||
        !WantedPartsValid(fname, fnameSize) || !WantedPartsValid(ext, extSize))
        return EINVAL;
    // No part is longer than the whole path.
    const size_t room = Length(path) + 1;
    std::vector<wchar_t> d(room), f(room), n(room), e(room);
    const errno_t rc = ::_wsplitpath_s(W(path), d.data(), room, f.data(), room, n.data(), room, e.data(), room);
    if (rc != 0) return rc;
    if (PutPart(d, drive, driveSize) && PutPart(f, dir, dirSize) && PutPart(n, fname, fnameSize) &&
        PutPart(e, ext, extSize))
        return 0;
    for (char16_t* part : {drive, dir, fname, ext})
        if (part) part[0] = 0;
    return ERANGE;
}

int MakePath(char16_t* out, size_t outSize, const char16_t* drive, const char16_t* dir, const char16_t* fname,
             const char16_t* ext) {
    if (!out || !outSize) return EINVAL;
    // Room for every part plus the ':', separator and '.' the join may add.
    const size_t room = Length(drive) + Length(dir) + Length(fname) + Length(ext) + 4;
    std::vector<wchar_t> joined(room);
    const errno_t rc = ::_wmakepath_s(joined.data(), room, W(drive), W(dir), W(fname), W(ext));
    if (rc != 0) {
        out[0] = 0;
        return rc;
    }
    if (!PutPart(joined, out, outSize)) {
        out[0] = 0;
        return ERANGE;
    }
    return 0;
}

bool IsPathSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

std::tm LocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_s(&local, &now);
    return local;
}

std::string ToUtf8(const char16_t* wide) {
    if (!wide || !wide[0]) return {};
    const int length = static_cast<int>(Length(wide));
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, W(wide), length, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, W(wide), length, narrow.data(), bytes, nullptr, nullptr);
    return narrow;
}

std::u16string FromUtf8(const char* narrow) {
    if (!narrow || !narrow[0]) return {};
    const int length = static_cast<int>(std::strlen(narrow));
    const int units = ::MultiByteToWideChar(CP_UTF8, 0, narrow, length, nullptr, 0);
    std::u16string wide(static_cast<size_t>(units), u'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, narrow, length, W(wide.data()), units);
    return wide;
}

}  // namespace plat
