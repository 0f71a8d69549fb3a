// ZebUtl, the host's side: a progress display for command-line programs.
#pragma once

#include <cstdio>
#include <string>

#include "host/ZebUtl.h"

namespace ZebUtl {

// One task's progress as a bar on one line of `out`, redrawn in place; draws nothing when
// `draw` is false (output that is not a terminal, or a quiet run).
class ZEBUTL_API TerminalProgress final : public ITaskProgress {
public:
    TerminalProgress(FILE* out, bool draw) : out_(out), draw_(draw) {}
    void SetTitle(const char16_t* title) override;
    void SetRange(int64_t low, int64_t high) override;
    int32_t IsCancelled() override { return 0; }
    void Step(int64_t amount) override;
    void ReportProgress(int64_t percent, int32_t reserved) override;
    // Clears the bar's line, leaving the terminal as it was before the task.
    void End();

private:
    void Redraw();

    FILE* out_;
    bool draw_;
    std::string title_;
    int64_t low_ = 0;
    int64_t high_ = 100;
    int64_t position_ = 0;
    int percent_ = 0;
    bool shown_ = false;
    std::string lastLine_;
};

// The manager a command-line host installs with ITaskProgressMgr::SetInst: its active progress is
// a TerminalProgress on `out`.
class ZEBUTL_API TerminalProgressMgr final : public ITaskProgressMgr {
public:
    TerminalProgressMgr(FILE* out, bool draw) : progress_(out, draw) {}
    ITaskProgress* BeginTask(const char16_t* title) override;
    void EndTask(ITaskProgress* task) override;
    ITaskProgress* GetActiveProgress() override { return &progress_; }

    // Whether `stream` is a terminal a bar can be drawn on.
    static bool IsTerminal(FILE* stream);

private:
    TerminalProgress progress_;
};

}  // namespace ZebUtl
