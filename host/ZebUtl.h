// ZebUtl: the host's task progress objects and its programs folder.
#pragma once

#include "HostApi.h"

namespace ZebUtl {

// A running task's progress display. Interfaces carry no virtual destructor so that each
// operation keeps its fixed position in the table; the host owns every object.
class ITaskProgress {
public:
    virtual void SetTitle(const char16_t* title) = 0;
    virtual void SetRange(int64_t low, int64_t high) = 0;
    virtual int32_t IsCancelled() = 0;
    virtual void Step(int64_t amount) = 0;
    // Overall percent, 0 to 100; the second argument is reserved and always 0.
    virtual void ReportProgress(int64_t percent, int32_t reserved) = 0;

protected:
    ~ITaskProgress() = default;
};

class ZEBUTL_API ITaskProgressMgr {
public:
    virtual ITaskProgress* BeginTask(const char16_t* title) = 0;
    virtual void EndTask(ITaskProgress* task) = 0;
    virtual ITaskProgress* GetActiveProgress() = 0;

    static ITaskProgressMgr* GetInst();
    // Host side: installs the manager GetInst returns (null restores the built-in one).
    static void SetInst(ITaskProgressMgr* manager);

protected:
    ~ITaskProgressMgr() = default;
};

}  // namespace ZebUtl

// The folder holding the host's programs and UI libraries, without a trailing separator.
ZEBUTL_API const char16_t* INIGetProgramsDir();
// Host side: overrides the programs folder (null restores the default, the folder of the running program).
ZEBUTL_API void INISetProgramsDir(const char16_t* folder);
