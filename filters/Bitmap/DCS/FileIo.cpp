// Streams, temporary files and checked reads and writes shared by assembly and the output writer.
#include <string_view>

#include "FileIo.h"

#include "PlatePath.h"
#include "host/FLTCLIPDATA.h"
#include "platform/platform.h"

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        Close();
        stream_ = other.stream_;
        other.stream_ = nullptr;
    }
    return *this;
}

File::~File() { Close(); }

File File::Open(const char16_t* path, const char16_t* mode) {
    if (path == nullptr)
        return File();
    return File(plat::OpenFileW(path, mode));
}

File File::OpenForCopy(const char16_t* path, const char16_t* mode) {
    File file = Open(path, mode);
    if (file && std::setvbuf(file.get(), nullptr, _IONBF, 0) != 0)
        return File();
    return file;
}

bool File::Close() {
    if (stream_ == nullptr)
        return true;
    // Buffered bytes meet a full disk here; the stream is released either way.
    const bool flushed = plat::FlushStream(stream_);
    const bool closed = plat::CloseStream(stream_);
    stream_ = nullptr;
    return flushed && closed;
}

namespace {

// The system's temporary folder into `folder` (kPlatePathChars units).
bool SystemTempFolder(char16_t* folder) {
    const uint32_t length = plat::GetTempPathW(kPlatePathChars, folder);
    return length != 0 && length < kPlatePathChars;
}

// A search or a hold, closed when it goes however the sweep ends.
class Search {
public:
    Search(const char16_t* pattern, plat::FindData* found) : handle_(plat::FindFirstFileW(pattern, found)) {}
    ~Search() {
        if (handle_ != nullptr)
            plat::FindClose(handle_);
    }
    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;
    explicit operator bool() const { return handle_ != nullptr; }
    bool Next(plat::FindData* found) { return plat::FindNextFileW(handle_, found); }

private:
    plat::Handle handle_;
};

class Hold {
public:
    explicit Hold(const char16_t* path) : handle_(plat::HoldFileW(path)) {}
    ~Hold() {
        if (handle_ != nullptr)
            plat::CloseHandle(handle_);
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    explicit operator bool() const { return handle_ != nullptr; }
    plat::Handle Release() {
        plat::Handle handle = handle_;
        handle_ = nullptr;
        return handle;
    }

private:
    plat::Handle handle_;
};

bool IsHexDigit(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// kTempPrefix, one to kTempMaxHexDigits hex digits (in either case, as systems write them),
// kTempSuffix and then `rest`: a name TempFile gives, or with kTempFolderSuffix a TempFolder's.
bool IsTempName(std::u16string_view name, std::u16string_view rest) {
    const std::u16string_view prefix(kTempPrefix), suffix(kTempSuffix);
    if (name.substr(0, prefix.size()) != prefix)
        return false;
    size_t digits = 0;
    while (prefix.size() + digits < name.size() && IsHexDigit(name[prefix.size() + digits]))
        ++digits;
    const std::u16string_view tail = name.substr(prefix.size() + digits);
    return digits >= 1 && digits <= kTempMaxHexDigits && tail.substr(0, suffix.size()) == suffix &&
           tail.substr(suffix.size()) == rest;
}

// "<stem>.<plate number>", the number without a leading zero: the names plates are written under.
// The stem goes to `stem` (kPlatePathChars units).
bool IsPlateName(std::u16string_view name, char16_t* stem) {
    const size_t dot = name.rfind(u'.');
    if (dot == std::u16string_view::npos || dot + 1 == name.size() || name[dot + 1] == u'0')
        return false;
    for (const char16_t c : name.substr(dot + 1)) {
        if (c < u'0' || c > u'9')
            return false;
    }
    name.copy(stem, dot);
    stem[dot] = 0;
    return true;
}

// Whether everything in `folder` is a regular file of this user named as a plate of one output.
bool HoldsOnlyPlates(const char16_t* folder) {
    char16_t pattern[kPlatePathChars], stem[kPlatePathChars], first[kPlatePathChars] = {};
    if (plat::MakePath(pattern, kPlatePathChars, nullptr, folder, u"*", nullptr) != 0)
        return false;
    plat::FindData found;
    Search search(pattern, &found);
    bool seen = false;
    for (bool more = static_cast<bool>(search); more; more = search.Next(&found)) {
        if (found.kind != plat::FindData::Kind::File || !found.mine || !IsPlateName(found.name, stem))
            return false;
        if (!seen)
            std::u16string_view(stem).copy(first, kPlatePathChars - 1);
        else if (std::u16string_view(stem) != std::u16string_view(first))
            return false;
        seen = true;
    }
    return true;
}

// The folder `name` in `parent` and everything in it, when it provably is what an export left:
// its reserved file beside it is an empty file of this user that no export holds (and now this
// sweep holds), and it holds nothing but plates. The reserved name goes last, so that a folder that
// stays keeps its name taken.
void RemoveIfStale(const char16_t* parent, const char16_t* name) {
    char16_t folder[kPlatePathChars], reserved[kPlatePathChars];
    if (plat::MakePath(folder, kPlatePathChars, nullptr, parent, name, nullptr) != 0)
        return;
    const size_t length = std::u16string_view(folder).size() - std::u16string_view(kTempFolderSuffix).size();
    std::u16string_view(folder).copy(reserved, length);
    reserved[length] = 0;
    plat::FindData found;
    if (!Search(reserved, &found) || found.kind != plat::FindData::Kind::File || !found.mine || found.size != 0)
        return;
    Hold hold(reserved);
    if (!hold || !HoldsOnlyPlates(folder))
        return;
    char16_t pattern[kPlatePathChars], plate[kPlatePathChars], stem[kPlatePathChars];
    if (plat::MakePath(pattern, kPlatePathChars, nullptr, folder, u"*", nullptr) != 0)
        return;
    {
        Search search(pattern, &found);
        for (bool more = static_cast<bool>(search); more; more = search.Next(&found)) {
            if (found.kind == plat::FindData::Kind::File && IsPlateName(found.name, stem) &&
                plat::MakePath(plate, kPlatePathChars, nullptr, folder, found.name, nullptr) == 0)
                plat::DeleteFileW(plate);
        }
    }
    if (plat::RemoveDirectoryW(folder))
        plat::DeleteHeldFileW(hold.Release(), reserved);
}

// The folders of exports that ended before they could remove their own (killed, or cut off by a
// power loss) in `parent`; see RemoveIfStale for what is removed.
void SweepStaleTempFolders(const char16_t* parent) {
    char16_t pattern[kPlatePathChars];
    if (plat::MakePath(pattern, kPlatePathChars, nullptr, parent, kTempFolderPattern, nullptr) != 0)
        return;
    plat::FindData found;
    Search search(pattern, &found);
    for (bool more = static_cast<bool>(search); more; more = search.Next(&found)) {
        if (found.kind == plat::FindData::Kind::Folder && found.mine && IsTempName(found.name, kTempFolderSuffix))
            RemoveIfStale(parent, found.name);
    }
}

}  // namespace

// Deleting allocates nothing, so this never throws.
TempFile::~TempFile() {
    if (owned_)
        plat::DeleteFileW(path_);
}

bool TempFile::Create(const char16_t* folder) {
    char16_t systemFolder[kPlatePathChars] = {};
    if (folder == nullptr) {
        if (!SystemTempFolder(systemFolder))
            return false;
        folder = systemFolder;
    }
    if (plat::GetTempFileNameW(folder, kTempPrefix, 0, path_) == 0)
        return false;
    owned_ = true;
    return true;
}

bool TempFile::Name(const char16_t* folder, const char16_t* name) {
    if (plat::MakePath(path_, kPlatePathChars, nullptr, folder, name, nullptr) != 0)
        return false;
    owned_ = true;
    return true;
}

// The reserved name goes only after the folder, and under the hold: a folder that stays keeps its
// name taken, and its reserved file for a later sweep.
TempFolder::~TempFolder() {
    if (made_ && !plat::RemoveDirectoryW(path_)) {
        reserved_.Release();
        plat::CloseHandle(hold_);
        return;
    }
    if (hold_ != nullptr && plat::DeleteHeldFileW(hold_, reserved_.path()))
        reserved_.Release();
}

// The reserved file's name with ".d": unique while the file exists, which it does while the folder
// does. What killed exports left in the same place goes first.
bool TempFolder::Create(const char16_t* parent) {
    char16_t systemFolder[kPlatePathChars] = {};
    if (parent == nullptr) {
        if (!SystemTempFolder(systemFolder))
            return false;
        parent = systemFolder;
    }
    SweepStaleTempFolders(parent);
    if (!reserved_.Create(parent))
        return false;
    hold_ = plat::HoldFileW(reserved_.path());
    if (hold_ == nullptr)
        return false;
    const std::u16string_view name(reserved_.path()), suffix(kTempFolderSuffix);
    if (name.size() + suffix.size() >= kPlatePathChars)
        return false;
    name.copy(path_, name.size());
    suffix.copy(path_ + name.size(), suffix.size());
    path_[name.size() + suffix.size()] = 0;
    made_ = plat::CreateDirectoryW(path_);
    return made_;
}

bool WriteAll(FILE* stream, const void* bytes, size_t count) { return plat::WriteStream(stream, bytes, count); }

int32_t ChunkPercent(float done, float length) {
    if (length <= 0.0f)
        return 100;
    return static_cast<int32_t>(static_cast<double>(done) * 100.0 / static_cast<double>(length));
}

bool ReadChunk(FILE* stream, void* buffer, size_t size, size_t* got) {
    return plat::ReadStream(stream, buffer, size, got);
}

bool SeekFromHere(FILE* stream, int64_t offset) {
#ifdef _WIN32
    return _fseeki64(stream, offset, SEEK_CUR) == 0;
#else
    return fseeko(stream, static_cast<off_t>(offset), SEEK_CUR) == 0;
#endif
}

bool FileLength(FILE* stream, int64_t* length) {
    if (stream == nullptr)
        return false;
#ifdef _WIN32
    if (_fseeki64(stream, 0, SEEK_END) != 0)
        return false;
    const int64_t end = _ftelli64(stream);
    if (_fseeki64(stream, 0, SEEK_SET) != 0)
        return false;
#else
    if (fseeko(stream, 0, SEEK_END) != 0)
        return false;
    const int64_t end = ftello(stream);
    if (fseeko(stream, 0, SEEK_SET) != 0)
        return false;
#endif
    if (end < 0)
        return false;
    *length = end;
    return true;
}
