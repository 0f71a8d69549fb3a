// Streams, temporary files and checked reads and writes shared by assembly and the output writer.
#include "DcsFilter.h"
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

// Deleting allocates nothing, so this never throws.
TempFile::~TempFile() {
    if (owned_)
        plat::DeleteFileW(path_);
}

bool TempFile::Create(const char16_t* folder) {
    char16_t systemFolder[kPlatePathChars] = {};
    if (folder == nullptr) {
        const uint32_t length = plat::GetTempPathW(kPlatePathChars, systemFolder);
        if (length == 0 || length >= kPlatePathChars)
            return false;
        folder = systemFolder;
    }
    if (plat::GetTempFileNameW(folder, u"~pxt", 0, path_) == 0)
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

TempFolder::~TempFolder() {
    if (made_)
        plat::RemoveDirectoryW(path_);
}

// The reserved file's name with ".d": unique while the file exists, which it does while the folder does.
bool TempFolder::Create(const char16_t* parent) {
    if (!reserved_.Create(parent))
        return false;
    const char16_t* name = reserved_.path();
    size_t n = 0;
    for (; name[n] != 0; ++n)
        path_[n] = name[n];
    if (n + 3 > kPlatePathChars)
        return false;
    path_[n] = u'.';
    path_[n + 1] = u'd';
    path_[n + 2] = 0;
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

int64_t FileLength(FILE* stream) {
    if (stream == nullptr)
        return -1;
#ifdef _WIN32
    if (_fseeki64(stream, 0, SEEK_END) != 0)
        return -1;
    const int64_t length = _ftelli64(stream);
    if (_fseeki64(stream, 0, SEEK_SET) != 0)
        return -1;
#else
    if (fseeko(stream, 0, SEEK_END) != 0)
        return -1;
    const int64_t length = ftello(stream);
    if (fseeko(stream, 0, SEEK_SET) != 0)
        return -1;
#endif
    return length;
}
