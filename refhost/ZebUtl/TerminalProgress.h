// ZebUtl, the host's side: a progress display for command-line programs, one bar for a whole
// export in the manner of pv and curl.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "host/ZebUtl.h"

namespace ZebUtl {

// Which part of an export is running; the host's own filters say so as they start each part.
enum class ExportStage { Separation, Plate, Composite, Assembly, Output };

// Host side: the export's display (when a TerminalProgressMgr is installed) learns that `stage`
// began (`plate`: 1 for the first plate) or that the host wrote `bytes` more.
ZEBUTL_API void NoteExportStage(ExportStage stage, int32_t plate);
ZEBUTL_API void NoteBytesWritten(int64_t bytes);

// "512 bytes", "1.50 KiB", "12.3 MiB", "200 GiB": a size in binary units, in three figures.
ZEBUTL_API std::string BinarySize(int64_t bytes);

// Everything one line of the bar shows.
struct ProgressState {
    std::string label;      // "separating page 1 of 2", "plate 3 of 6", "composite", "assembling", "writing"
    double fraction = 0;    // of the whole export, 0 to 1
    int64_t bytes = 0;      // written so far
    double seconds = 0;     // since the export began
};

// The bar's line for a terminal `columns` wide: never longer than columns - 1 characters (a
// line that reaches the last column wraps on some terminals). As the width shrinks the rate,
// then the time left, then the bytes give way; the bar itself shrinks to a minimum and then
// goes too, and the percent stays to the last.
ZEBUTL_API std::string ProgressLine(const ProgressState& state, int columns);

// One task's progress as a bar on one line of `out`, redrawn in place and refitted when the
// terminal's size changes; draws nothing when `draw` is false (output that is not a terminal, or
// a quiet run).
class ZEBUTL_API TerminalProgress final : public ITaskProgress {
public:
    TerminalProgress(FILE* out, bool draw) : out_(out), draw_(draw) {}
    void SetTitle(const char16_t* title) override;
    void SetRange(int64_t low, int64_t high) override;
    int32_t IsCancelled() override { return 0; }
    void Step(int64_t amount) override;
    // Percent of the running stage.
    void ReportProgress(int64_t percent, int32_t reserved) override;

    // The export the bar stands for: `plates` plates and a composite of `composite` plates' worth
    // of samples (0: none), assembled into one file or not; `prefix` comes before each line
    // ("page 2 of 3, " for one page of several). `separation` (0: none): the page's separation,
    // which comes first, in plates' worth of time, labelled `separating` while it runs (its
    // percent reported as a stage's).
    void Plan(int32_t plates, double composite, bool singleFile, const std::string& prefix, double separation = 0,
              const std::string& separating = "");
    void BeginStage(ExportStage stage, int32_t plate);
    void AddBytes(int64_t bytes);
    // Clears the bar's line, leaving the terminal as it was before the task.
    void End();

private:
    double Fraction() const;
    int64_t BytesShown() const;
    void Redraw(bool now);

    FILE* out_;
    bool draw_;
    std::string title_;
    int64_t low_ = 0;
    int64_t high_ = 100;
    int64_t position_ = 0;
    int percent_ = 0;
    // The plan and where the export is in it.
    int32_t plates_ = 0;
    double composite_ = 0;
    double separation_ = 0;
    std::string separating_;
    bool compositeBegun_ = false;
    bool singleFile_ = false;
    std::string prefix_;
    ExportStage stage_ = ExportStage::Plate;
    int32_t plate_ = 0;
    double shown_ = 0;  // the fraction drawn last: the bar never goes back
    // Bytes the host wrote: plates that stay as they are, files later copied into the output,
    // and the output itself.
    int64_t plateBytes_ = 0;
    int64_t copiedBytes_ = 0;
    int64_t outputBytes_ = 0;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point drawn_{};
    int columns_ = 0;
    bool visible_ = false;
    std::string lastLine_;
};

// The manager a command-line host installs with ITaskProgressMgr::SetInst: its active progress is
// a TerminalProgress on `out`.
class ZEBUTL_API TerminalProgressMgr final : public ITaskProgressMgr {
public:
    TerminalProgressMgr(FILE* out, bool draw);
    ~TerminalProgressMgr();
    TerminalProgressMgr(const TerminalProgressMgr&) = delete;
    TerminalProgressMgr& operator=(const TerminalProgressMgr&) = delete;
    ITaskProgress* BeginTask(const char16_t* title) override;
    void EndTask(ITaskProgress* task) override;
    ITaskProgress* GetActiveProgress() override { return &progress_; }
    TerminalProgress& progress() { return progress_; }

    // Whether `stream` is a terminal a bar can be drawn on.
    static bool IsTerminal(FILE* stream);

private:
    TerminalProgress progress_;
};

}  // namespace ZebUtl
