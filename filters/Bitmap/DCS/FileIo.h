// Files, temporary files and folders of the plug-in's own, and the chunked reads and writes on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "PlatePath.h"

// The plug-in's temporary files are "~px<1 to 4 hex digits>.tmp" (the system keeps three
// characters of a prefix and writes the number in hex), its folders the same name with ".d".
constexpr char16_t kTempPrefix[] = u"~px";
constexpr char16_t kTempSuffix[] = u".tmp";
constexpr char16_t kTempFolderSuffix[] = u".d";
constexpr char16_t kTempFolderPattern[] = u"~px*.tmp.d";
constexpr size_t kTempMaxHexDigits = 4;

constexpr int32_t kCopyChunk = 32768;  // every chunked copy and stream

// Files. Every stream is opened by its wide name; every write, flush and close is checked.
class File {
public:
    File() = default;
    explicit File(FILE* stream) : stream_(stream) {}
    File(File&& other) noexcept : stream_(other.stream_) { other.stream_ = nullptr; }
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // mode as for fopen: u"rb", u"wb".
    static File Open(const char16_t* path, const char16_t* mode);
    // A stream for whole chunks, without stdio's buffer: each chunk is one read or write call, or
    // a copy the system makes itself. Sources are opened with the sequential-reading hint ("S").
    static File OpenForCopy(const char16_t* path, const char16_t* mode);
    FILE* get() const { return stream_; }
    explicit operator bool() const { return stream_ != nullptr; }
    // Closes the stream; false when buffered bytes could not be written or the close failed.
    bool Close();

private:
    FILE* stream_ = nullptr;
};

// A file named with kTempPrefix in the system's temporary folder or in `folder`, created empty
// and exclusively by Create() and deleted by the destructor while the object owns it.
class TempFile {
public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();
    bool Create(const char16_t* folder = nullptr);
    // `name` in `folder`, a folder of our own where no other file can be: owned from now on,
    // whoever writes it. False when the path does not fit.
    bool Name(const char16_t* folder, const char16_t* name);
    const char16_t* path() const { return path_; }
    // The file moved away from this name (Release) or back to it (Reclaim): only a file this
    // object holds is ever deleted under its name.
    void Release() { owned_ = false; }
    void Reclaim() { owned_ = true; }

private:
    char16_t path_[kPlatePathChars] = {};
    bool owned_ = false;
};

// A folder of our own, made exclusively beside a temporary file named as TempFile names them (which
// keeps its name taken) in the system's temporary folder or in `parent`; removed with that file by
// the destructor once empty. The reserved file is held (plat::HoldFileW) while the folder is ours,
// so that an export that ended without removing its folder, killed or cut off by a power loss,
// leaves one that a later Create in the same place can tell from a live export's and removes.
class TempFolder {
public:
    TempFolder() = default;
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();
    bool Create(const char16_t* parent = nullptr);
    const char16_t* path() const { return path_; }
    explicit operator bool() const { return made_; }

private:
    TempFile reserved_;
    void* hold_ = nullptr;  // the hold on the reserved file
    char16_t path_[kPlatePathChars] = {};
    bool made_ = false;
};

bool WriteAll(FILE* stream, const void* bytes, size_t count);
// The percent of a file done after `done` of its `length` bytes, in the float and double steps the
// host's percentages have always been computed with; an empty file is complete at once.
int32_t ChunkPercent(float done, float length);
// Reads up to `size` bytes into `buffer`; false on a read error (end of file is not one).
bool ReadChunk(FILE* stream, void* buffer, size_t size, size_t* got);
// Moves an open file's position by `offset` bytes from where it is; false on failure.
bool SeekFromHere(FILE* stream, int64_t offset);
// The length of an open file (its end position) into `length`, the stream left at its start; false
// on failure.
bool FileLength(FILE* stream, int64_t* length);
