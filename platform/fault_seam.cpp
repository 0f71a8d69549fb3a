// The test-only side of fault_seam.h: counts the operations of one kind and fails the chosen one.
// Linked into test programs only; the platform library itself never sets the hook.
#include "platform/fault_seam.h"

#include "platform/platform.h"

namespace plat {

namespace {
FileOp watched = FileOp::OpenWrite;
int failAt = 0;
int seen = 0;
bool failed = false;
// A fixed buffer: the operations failed here (a delete in a destructor) must not allocate.
char16_t failedPath[kMaxPath] = {};

bool CountAndFail(FileOp op, const char16_t* path) {
    if (op != watched)
        return false;
    if (++seen != failAt)
        return false;
    failed = true;
    size_t i = 0;
    for (; path != nullptr && path[i] != 0 && i + 1 < kMaxPath; ++i)
        failedPath[i] = path[i];
    failedPath[i] = 0;
    return true;
}
}  // namespace

FileOpFailure::FileOpFailure(FileOp op, int nth) {
    watched = op;
    failAt = nth;
    seen = 0;
    failed = false;
    failedPath[0] = 0;
    detail::fileOpHook = CountAndFail;
}

FileOpFailure::~FileOpFailure() { detail::fileOpHook = nullptr; }

int FileOpFailure::Count() { return seen; }
bool FileOpFailure::Failed() { return failed; }
std::u16string FileOpFailure::FailedPath() { return failedPath; }

}  // namespace plat
