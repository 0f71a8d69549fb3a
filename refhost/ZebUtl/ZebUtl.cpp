/*
 * Keeps two process-wide settings, the progress manager and the programs folder, each with a
 * fallback while none is set. Without an installed manager, callers get a silent one whose
 * progress ignores what it is told, so they need no null check. The folder is worked out from the
 * running executable on first request and then cached.
 */
#include <string>

#include "host/ZebUtl.h"
#include "platform/platform.h"

namespace ZebUtl {
namespace {

// The built-in manager: a task that reports nowhere. The stand-in host's programs install
// their own through SetInst.
class SilentProgress final : public ITaskProgress {
public:
    void SetTitle(const char16_t*) override {}
    void SetRange(int64_t, int64_t) override {}
    int32_t IsCancelled() override { return 0; }
    void Step(int64_t) override {}
    void ReportProgress(int64_t, int32_t) override {}
};

class SilentManager final : public ITaskProgressMgr {
public:
    ITaskProgress* BeginTask(const char16_t*) override { return &progress_; }
    void EndTask(ITaskProgress*) override {}
    ITaskProgress* GetActiveProgress() override { return &progress_; }

private:
    SilentProgress progress_;
};

SilentManager silentManager;
ITaskProgressMgr* installedManager = nullptr;

}  // namespace

ITaskProgressMgr* ITaskProgressMgr::GetInst() {
    return installedManager != nullptr ? installedManager : &silentManager;
}

// Only the pointer is kept: the manager must outlive its installation, and null brings the silent
// one back.
void ITaskProgressMgr::SetInst(ITaskProgressMgr* manager) { installedManager = manager; }

}  // namespace ZebUtl

namespace {
std::u16string programsDir;
bool programsDirSet = false;

std::u16string FolderOfRunningProgram();
}  // namespace

// The returned pointer lasts only until INISetProgramsDir changes the string.
const char16_t* INIGetProgramsDir() {
    if (!programsDirSet) {
        programsDir = FolderOfRunningProgram();
        programsDirSet = true;
    }
    return programsDir.c_str();
}

// Null clears the flag too, so the next INIGetProgramsDir looks the folder up again.
void INISetProgramsDir(const char16_t* folder) {
    programsDirSet = folder != nullptr;
    programsDir = folder != nullptr ? folder : u"";
}

#ifdef _WIN32
#include <windows.h>
namespace {
std::u16string FolderOfRunningProgram() {
    wchar_t path[32768];
    DWORD n = GetModuleFileNameW(nullptr, path, 32768);
    std::u16string p(reinterpret_cast<const char16_t*>(path), n);
    size_t cut = p.find_last_of(u"\\/");
    return cut == std::u16string::npos ? std::u16string() : p.substr(0, cut);
}
}  // namespace
#else
#include <unistd.h>
namespace {
std::u16string FolderOfRunningProgram() {
    std::string path(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0)
        return std::u16string();
    // readlink adds no terminating null; its count alone marks the end.
    path.resize(static_cast<size_t>(n));
    size_t cut = path.find_last_of('/');
    // "/opt/app/tool" gives "/opt/app".
    return cut == std::string::npos ? std::u16string() : plat::FromUtf8(path.substr(0, cut).c_str());
}
}  // namespace
#endif
