// Files and folders for tests: a private temporary folder per test, whole-file reads and writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // The folder, without a trailing separator.
    const std::u16string& path() const { return path_; }
    // `name` inside the folder.
    std::u16string File(const std::u16string& name) const;

private:
    std::u16string path_;
};

// Points the system's temporary folder at `folder` for the object's lifetime, so that a test sees
// only the temporary files of its own process.
class ScopedTempFolder {
public:
    explicit ScopedTempFolder(const std::u16string& folder);
    ~ScopedTempFolder();
    ScopedTempFolder(const ScopedTempFolder&) = delete;
    ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;

private:
    std::u16string saved_;
    bool hadValue_ = false;
};

std::string ReadFileBytes(const std::u16string& path);
bool FileExists(const std::u16string& path);
void WriteFileBytes(const std::u16string& path, const std::string& bytes);
// Names of the entries of a folder (files and folders), sorted.
std::vector<std::u16string> ListFolder(const std::u16string& path);
// The plug-in's temporary files ("~px" names) currently in the system's temporary folder.
std::vector<std::u16string> PxtTempFiles();
std::string Utf8(const std::u16string& wide);
// Distinct bytes for a file of `size` bytes, so that a misplaced or repeated chunk shows.
std::string Pattern(size_t size, int seed = 0);
// The little-endian 32-bit number at `at` (binary header fields).
uint32_t Le32(const std::string& bytes, size_t at);
#ifndef _WIN32
// The descriptor this process has open on `path`, or -1.
int DescriptorOf(const std::u16string& path);

// While it lives, no file of this process grows past `bytes`: a write beyond fails (EFBIG).
class FileSizeLimit {
public:
    explicit FileSizeLimit(unsigned long long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    void (*previousHandler_)(int);
    unsigned long long savedCurrent_;
};
#endif

}  // namespace testing_support
