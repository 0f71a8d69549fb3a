// The test-only side of fault_seam.h: counts the operations of one kind and fails the chosen one.
// Linked into test programs only; the platform library itself never sets the hook.
#include "platform/fault_seam.h"

namespace plat {

namespace {
FileOp watched = FileOp::OpenWrite;
int failAt = 0;
int seen = 0;
bool failed = false;
std::u16string failedPath;

bool CountAndFail(FileOp op, const char16_t* path) {
    if (op != watched)
        return false;
    if (++seen != failAt)
        return false;
    failed = true;
    failedPath = path != nullptr ? path : u"";
    return true;
}
}  // namespace

FileOpFailure::FileOpFailure(FileOp op, int nth) {
    watched = op;
    failAt = nth;
    seen = 0;
    failed = false;
    failedPath.clear();
    detail::fileOpHook = CountAndFail;
}

FileOpFailure::~FileOpFailure() { detail::fileOpHook = nullptr; }

int FileOpFailure::Count() { return seen; }
bool FileOpFailure::Failed() { return failed; }
std::u16string FileOpFailure::FailedPath() { return failedPath; }

}  // namespace plat
