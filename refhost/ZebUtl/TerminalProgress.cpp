#include "refhost/ZebUtl/TerminalProgress.h"

#include <algorithm>

#include "platform/platform.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace ZebUtl {

namespace {
constexpr int kBarWidth = 30;
constexpr size_t kTitleWidth = 32;

// The first `width` characters of UTF-8 text (never cutting a character), padded with blanks.
std::string Fit(const std::string& text, size_t width) {
    std::string out;
    size_t shown = 0;
    for (size_t i = 0; i < text.size() && shown < width;) {
        size_t n = 1;
        while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80)
            ++n;
        out.append(text, i, n);
        i += n;
        ++shown;
    }
    out.append(width - shown, ' ');
    return out;
}
}  // namespace

void TerminalProgress::SetTitle(const char16_t* title) {
    title_ = title != nullptr ? plat::ToUtf8(title) : std::string();
    Redraw();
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
    Redraw();
}

void TerminalProgress::Redraw() {
    if (!draw_)
        return;
    const int filled = percent_ * kBarWidth / 100;
    std::string line = Fit(title_, kTitleWidth) + " [" + std::string(filled, '#') +
                       std::string(kBarWidth - filled, '.') + "] " + std::to_string(percent_) + "%";
    if (line == lastLine_)
        return;
    lastLine_ = line;
    std::fprintf(out_, "\r%s\x1b[K", line.c_str());
    std::fflush(out_);
    shown_ = true;
}

void TerminalProgress::End() {
    if (shown_) {
        std::fputs("\r\x1b[K", out_);
        std::fflush(out_);
    }
    shown_ = false;
    lastLine_.clear();
    percent_ = 0;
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

}  // namespace ZebUtl
