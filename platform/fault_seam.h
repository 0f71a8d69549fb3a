// Failing the k-th file operation of a kind, for the fault-injection tests. The platform layer
// asks FileOpFails before each operation; only the test-only library platform_fault_seam
// (fault_seam.cpp) ever answers yes, so shipped programs and modules never fail an operation here.
#pragma once

#include <string>

namespace plat {

enum class FileOp {
    OpenWrite,  // OpenFileW with "w" or "a"
    OpenRead,   // OpenFileW with "r"
    Write,      // WriteStream, CopyFileChunk
    Flush,      // FlushStream
    Close,      // CloseStream
    Read,       // ReadStream, CopyFileChunk
    Delete,     // DeleteFileW, RemoveDirectoryW
    Rename,     // MoveFileReplaceW
    TempName,   // GetTempFileNameW making a file, CreateDirectoryW
    ProfileWrite,  // WritePrivateProfileStringW
};
constexpr int kFileOpKinds = 10;

namespace detail {
// Set by the seam while a FileOpFailure lives; null otherwise.
extern bool (*fileOpHook)(FileOp op, const char16_t* path);
}  // namespace detail

// Whether the operation about to run must fail; `path` is the file it names, where there is one.
inline bool FileOpFails(FileOp op, const char16_t* path = nullptr) {
    return detail::fileOpHook != nullptr && detail::fileOpHook(op, path);
}

// While it lives, the nth operation of `op` (1-based, counted from construction) fails and
// every other one runs; nth 0 fails none and only counts.
class FileOpFailure {
public:
    FileOpFailure(FileOp op, int nth);
    ~FileOpFailure();
    FileOpFailure(const FileOpFailure&) = delete;
    FileOpFailure& operator=(const FileOpFailure&) = delete;
    // Operations of the kind seen so far, the failed one included.
    static int Count();
    // Whether the nth operation was reached (and failed), and the file it named.
    static bool Failed();
    static std::u16string FailedPath();
};

}  // namespace plat
