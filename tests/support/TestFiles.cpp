/*
 * Supplies private folders, file helpers, test data and temporary changes to the process's
 * environment and limits. The scope classes make their change in the constructor and undo it in
 * the destructor, so overlapping ones of a kind must end in reverse order. Reading and writing
 * throw when they fail, while FileExists and ListFolder treat an error as nothing found.
 */
#include "support/TestFiles.h"

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#endif

namespace testing_support {
namespace fs = std::filesystem;

static fs::path FsPath(const std::u16string& path) { return fs::path(path); }

TempDir::TempDir() {
    // Keeps names apart within one process. Another process can draw the same random numbers, so
    // create_directory decides: it returns false for a folder that exists, and the loop tries the
    // next name.
    static std::atomic<int> serial{0};
    char16_t folder[plat::kMaxPath] = {};
    if (plat::GetTempPathW(plat::kMaxPath, folder) == 0)
        throw std::runtime_error("no temporary folder");
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string leaf = "vorod-test-" + std::to_string(std::rand()) + "-" + std::to_string(serial++);
        fs::path candidate = FsPath(folder) / leaf;
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate.u16string();
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
    // With an error code remove_all reports a failure instead of throwing, which a destructor must
    // not do.
    std::error_code ec;
    fs::remove_all(FsPath(path_), ec);
}

std::u16string TempDir::File(const std::u16string& name) const {
    return path_ + plat::kPathSeparator + name;
}

#ifdef _WIN32
ScopedTempFolder::ScopedTempFolder(const std::u16string& folder) {
    wchar_t old[32768];
    DWORD n = GetEnvironmentVariableW(L"TMP", old, 32768);
    // Zero means unset or empty, and a value of 32768 or more means the buffer was too small and
    // holds no usable text. The destructor removes the variable in these cases.
    hadValue_ = n > 0 && n < 32768;
    if (hadValue_)
        saved_.assign(reinterpret_cast<const char16_t*>(old), n);
    SetEnvironmentVariableW(L"TMP", reinterpret_cast<const wchar_t*>(folder.c_str()));
}
ScopedTempFolder::~ScopedTempFolder() {
    SetEnvironmentVariableW(L"TMP", hadValue_ ? reinterpret_cast<const wchar_t*>(saved_.c_str()) : nullptr);
}
#else
ScopedTempFolder::ScopedTempFolder(const std::u16string& folder) {
    // The text is copied before setenv, which may invalidate the pointer. Unlike on Windows, an
    // empty value counts as set and is put back.
    const char* old = std::getenv("TMPDIR");
    hadValue_ = old != nullptr;
    if (hadValue_)
        saved_ = plat::FromUtf8(old);
    setenv("TMPDIR", Utf8(folder).c_str(), 1);
}
ScopedTempFolder::~ScopedTempFolder() {
    if (hadValue_)
        setenv("TMPDIR", Utf8(saved_).c_str(), 1);
    else
        unsetenv("TMPDIR");
}
#endif

std::string ReadFileBytes(const std::u16string& path) {
    std::ifstream in(FsPath(path), std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + Utf8(path));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::u16string& path) {
    std::error_code ec;
    return fs::exists(FsPath(path), ec);
}

void WriteFileBytes(const std::u16string& path, const std::string& bytes) {
    std::ofstream out(FsPath(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in error and makes the write fail too, so one test covers
    // both.
    if (!out)
        throw std::runtime_error("cannot write " + Utf8(path));
}

std::vector<std::u16string> ListFolder(const std::u16string& path) {
    std::vector<std::u16string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(FsPath(path), ec))
        names.push_back(entry.path().filename().u16string());
    // Directory order is unspecified; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::u16string> PxtTempFiles() {
    char16_t folder[plat::kMaxPath] = {};
    plat::GetTempPathW(plat::kMaxPath, folder);
    std::vector<std::u16string> found;
    for (const std::u16string& name : ListFolder(folder)) {
        // Only the all-lower and all-upper spellings match, so "~Px" is passed over.
        if (name.size() >= 3 && (name.compare(0, 3, u"~px") == 0 || name.compare(0, 3, u"~PX") == 0))
            found.push_back(name);
    }
    return found;
}

std::string Utf8(const std::u16string& wide) { return plat::ToUtf8(wide.c_str()); }

// Size 3 with seed 5 gives 5, 12, 19. The sequence repeats every 251 bytes, which is no power of
// two, so data shifted by a 256-byte or 4096-byte block does not compare equal.
std::string Pattern(size_t size, int seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed)) % 251);
    return bytes;
}

// Starts at the highest byte: 01 02 00 00 gives 0x0201, or 513. The cast stops bytes from 0x80 up
// being sign-extended, and the caller must ensure that four bytes exist from `at`.
uint32_t Le32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return value;
}

#ifndef _WIN32
int DescriptorOf(const std::u16string& path) {
    // The links under /proc/self/fd hold resolved absolute paths, so the target is resolved as
    // well; this throws if the file does not exist.
    const fs::path target = fs::canonical(fs::path(path));
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(entry.path(), ec) == target)
            return std::stoi(entry.path().filename().string());
    }
    return -1;
}

// With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the process,
// so the signal is dealt with before the limit drops. Only the soft limit is lowered, because an
// unprivileged process could not raise the hard one again.
FileSizeLimit::FileSizeLimit(unsigned long long bytes) : previousHandler_(std::signal(SIGXFSZ, SIG_IGN)) {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    savedCurrent_ = limit.rlim_cur;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(savedCurrent_);
    // The limit goes back before the handler, so that no write meets the low limit with the signal
    // active.
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previousHandler_);
}
#endif

}  // namespace testing_support
