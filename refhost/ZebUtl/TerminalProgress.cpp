#include "refhost/ZebUtl/TerminalProgress.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <vector>

#include "platform/platform.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace ZebUtl {

namespace {

constexpr int kMinBarWidth = 10;
constexpr int kDefaultColumns = 80;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// The share of the whole each part of an export takes, a plate's encoding counting 1: copying a
// plate into the single file, and again to the output, each take about a tenth of the time its
// encoding takes (measured on a 1200 dpi sample page: 4.2 s for the plates, 1.1 s more for both
// copies); the main file alone is a few hundred bytes.
constexpr double kCopyWeight = 0.1;
constexpr double kMainFileWeight = 0.05;
// The time left is guessed only once this much of the export is done.
constexpr double kMinFractionForEstimate = 0.01;

volatile std::sig_atomic_t resized = 0;

#ifndef _WIN32
void OnResize(int) { resized = 1; }
#endif

// Characters of UTF-8 text, for lengths on a terminal.
size_t Characters(const std::string& text) {
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string Duration(double seconds) {
    const long total = std::lround(seconds);
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

int TerminalColumns(FILE* out) {
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    const HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out)));
    if (GetConsoleScreenBufferInfo(console, &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
#else
    struct winsize size{};
    if (ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
#endif
    const char* columns = std::getenv("COLUMNS");
    const int fromEnvironment = columns != nullptr ? std::atoi(columns) : 0;
    return fromEnvironment > 0 ? fromEnvironment : kDefaultColumns;
}

}  // namespace

std::string BinarySize(int64_t bytes) {
    if (bytes < 1024)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024.0;
    size_t unit = 0;
    // 999.5 and above would print as four figures: the next unit says it in three.
    while (value >= 999.5 && unit + 1 < std::size(units)) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    const char* format = value < 9.995 ? "%.2f %s" : value < 99.95 ? "%.1f %s" : "%.0f %s";
    std::snprintf(text, sizeof text, format, value, units[unit]);
    return text;
}

std::string ProgressLine(const ProgressState& state, int columns) {
    const size_t room = static_cast<size_t>(std::max(columns - 1, 1));
    const double fraction = std::clamp(state.fraction, 0.0, 1.0);
    const std::string percent = std::to_string(static_cast<int>(fraction * 100.0)) + "%";
    const double rate = state.seconds > 0 ? static_cast<double>(state.bytes) / state.seconds : 0;
    const std::string left = fraction >= kMinFractionForEstimate && state.seconds > 0
                                 ? Duration(state.seconds * (1.0 - fraction) / fraction) + " left"
                                 : "--:-- left";
    // What follows the percent, as it is shown; the rate gives way first, the bytes last.
    std::vector<std::string> extras{BinarySize(state.bytes), BinarySize(static_cast<int64_t>(rate)) + "/s", left};
    const size_t givingWay[] = {1, 2, 0};
    std::vector<bool> shown(extras.size(), true);
    for (size_t dropped = 0;; ++dropped) {
        std::string tail = " " + percent;
        for (size_t i = 0; i < extras.size(); ++i)
            tail += shown[i] ? " " + extras[i] : "";
        const size_t fixed = Characters(state.label) + Characters(tail) + 3;  // " [" and "]"
        if (fixed + kMinBarWidth <= room) {
            const size_t width = room - fixed;
            const size_t filled = static_cast<size_t>(fraction * static_cast<double>(width));
            return state.label + " [" + std::string(filled, '#') + std::string(width - filled, '.') + "]" + tail;
        }
        if (dropped == extras.size())
            break;
        shown[givingWay[dropped]] = false;
    }
    // No room for a bar: the label and the percent, or the percent alone.
    const std::string line = state.label + " " + percent;
    return Characters(line) <= room ? line : percent;
}

void TerminalProgress::SetTitle(const char16_t* title) {
    title_ = title != nullptr ? plat::ToUtf8(title) : std::string();
    Redraw(true);
}

void TerminalProgress::SetRange(int64_t low, int64_t high) {
    low_ = low;
    high_ = high;
    position_ = low;
}

void TerminalProgress::Step(int64_t amount) {
    position_ += amount;
    if (high_ > low_)
        ReportProgress((position_ - low_) * 100 / (high_ - low_), 0);
}

void TerminalProgress::ReportProgress(int64_t percent, int32_t) {
    percent_ = static_cast<int>(std::clamp<int64_t>(percent, 0, 100));
    Redraw(false);
}

void TerminalProgress::Plan(int32_t plates, double composite, bool singleFile, const std::string& prefix,
                            double separation, const std::string& separating) {
    plates_ = std::max(plates, 0);
    composite_ = std::max(composite, 0.0);
    separation_ = std::max(separation, 0.0);
    separating_ = separating;
    compositeBegun_ = false;
    singleFile_ = singleFile;
    prefix_ = prefix;
    stage_ = separation_ > 0 ? ExportStage::Separation : ExportStage::Plate;
    plate_ = 0;
    percent_ = 0;
    shown_ = 0;
    plateBytes_ = 0;
    copiedBytes_ = 0;
    outputBytes_ = 0;
    start_ = std::chrono::steady_clock::now();
}

void TerminalProgress::BeginStage(ExportStage stage, int32_t plate) {
    stage_ = stage;
    compositeBegun_ = compositeBegun_ || stage == ExportStage::Composite;
    plate_ = plate;
    percent_ = 0;
    Redraw(true);
}

void TerminalProgress::AddBytes(int64_t bytes) {
    if (stage_ == ExportStage::Output)
        outputBytes_ += bytes;
    else if (stage_ == ExportStage::Plate && !singleFile_)
        plateBytes_ += bytes;
    else
        copiedBytes_ += bytes;
    Redraw(false);
}

// What the user's folder will hold, counted once: the plates that stay beside a main file, then
// the output. The single file's plates, the composite and the preview are written first as
// intermediates and then again inside the output; until the output has passed them, they stand
// for it, so the count never goes back and ends at the bytes on disk.
int64_t TerminalProgress::BytesShown() const {
    return plateBytes_ + std::max(copiedBytes_, outputBytes_);
}

// The whole export's share done: the page's separation, the plates, the composite, then the copies
// of what the main or single file holds, then the output, each as far as its stage's percent says. The composite
// counts as the plates its samples would fill, and is copied into the main file as plates are
// into the single file. The host's filters say the plates' assembly begins after the last plate,
// before the composite: until the composite began, it counts as still to come.
double TerminalProgress::Fraction() const {
    const double stage = percent_ / 100.0;
    if (plates_ == 0)
        return stage;
    const double plates = plates_;
    const double copied = (singleFile_ ? plates : 0.0) + composite_;
    const double copy = kCopyWeight * copied;
    const double output = kCopyWeight * copied + (singleFile_ ? 0.0 : kMainFileWeight);
    const double compositeDone = compositeBegun_ ? composite_ : 0.0;
    double done = separation_;
    switch (stage_) {
    case ExportStage::Separation: done = separation_ * stage; break;
    case ExportStage::Plate: done += std::max(plate_ - 1, 0) + stage; break;
    case ExportStage::Composite: done += plates + composite_ * stage; break;
    case ExportStage::Assembly: done += plates + compositeDone + copy * stage; break;
    case ExportStage::Output: done += plates + compositeDone + copy + output * stage; break;
    }
    return done / (separation_ + plates + composite_ + copy + output);
}

void TerminalProgress::Redraw(bool now) {
    if (!draw_)
        return;
    const auto clock = std::chrono::steady_clock::now();
    if (resized != 0 || columns_ == 0) {
        resized = 0;
        columns_ = TerminalColumns(out_);
        now = true;
    }
    // A new whole percent is drawn at once; counts and times only every kRedrawInterval.
    const double fraction = std::max(shown_, Fraction());
    const bool newPercent = static_cast<int>(fraction * 100.0) != static_cast<int>(shown_ * 100.0);
    shown_ = fraction;
    if (!now && !newPercent && clock - drawn_ < kRedrawInterval)
        return;
    ProgressState state;
    if (plates_ == 0)
        state.label = title_;
    else if (stage_ == ExportStage::Separation)
        state.label = separating_;
    else if (stage_ == ExportStage::Plate)
        state.label = "plate " + std::to_string(std::max(plate_, 1)) + " of " + std::to_string(plates_);
    else
        state.label = stage_ == ExportStage::Composite  ? "composite"
                      : stage_ == ExportStage::Assembly ? "assembling"
                                                        : "writing";
    if (stage_ != ExportStage::Separation)
        state.label = prefix_ + state.label;
    state.fraction = shown_;
    state.bytes = BytesShown();
    state.seconds = std::chrono::duration<double>(clock - start_).count();
    const std::string line = ProgressLine(state, columns_);
    if (line == lastLine_)
        return;
    lastLine_ = line;
    drawn_ = clock;
    std::fprintf(out_, "\r%s\x1b[K", line.c_str());
    std::fflush(out_);
    visible_ = true;
}

void TerminalProgress::End() {
    if (visible_) {
        std::fputs("\r\x1b[K", out_);
        std::fflush(out_);
    }
    visible_ = false;
    lastLine_.clear();
    percent_ = 0;
}

TerminalProgressMgr::TerminalProgressMgr(FILE* out, bool draw) : progress_(out, draw) {
#ifndef _WIN32
    if (draw) {
        struct sigaction action{};
        action.sa_handler = OnResize;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGWINCH, &action, nullptr);
    }
#endif
}

TerminalProgressMgr::~TerminalProgressMgr() {
#ifndef _WIN32
    std::signal(SIGWINCH, SIG_DFL);
#endif
}

ITaskProgress* TerminalProgressMgr::BeginTask(const char16_t* title) {
    progress_.SetRange(0, 100);
    progress_.SetTitle(title);
    return &progress_;
}

void TerminalProgressMgr::EndTask(ITaskProgress* task) {
    if (task == &progress_)
        progress_.End();
}

bool TerminalProgressMgr::IsTerminal(FILE* stream) {
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

namespace {
TerminalProgress* InstalledBar() {
    auto* manager = dynamic_cast<TerminalProgressMgr*>(ITaskProgressMgr::GetInst());
    return manager != nullptr ? &manager->progress() : nullptr;
}
}  // namespace

void NoteExportStage(ExportStage stage, int32_t plate) {
    if (TerminalProgress* bar = InstalledBar())
        bar->BeginStage(stage, plate);
}

void NoteBytesWritten(int64_t bytes) {
    if (TerminalProgress* bar = InstalledBar())
        bar->AddBytes(bytes);
}

}  // namespace ZebUtl
