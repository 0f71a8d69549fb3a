// The export request: every plate through the host's EPS filter, then assembly of the DCS output.
#include <new>

#include "DcsFilter.h"
#include "platform/platform.h"

ProgressAccumulator progressAccumulator = {};

// The plate list for one request; the paths it holds are released with it.
using PlatePathArray = std::unique_ptr<PlatePath[]>;

// Puts the clip data's own task progress object back on every path.
class TaskProgressSwap {
public:
    explicit TaskProgressSwap(FLTCLIPDATA* clip) : clip_(clip), kept_(clip->GetTaskProgress()) {
        clip_->SetTaskProgress(ZebUtl::ITaskProgressMgr::GetInst()->GetActiveProgress());
    }
    ~TaskProgressSwap() { clip_->SetTaskProgress(kept_); }
    TaskProgressSwap(const TaskProgressSwap&) = delete;
    TaskProgressSwap& operator=(const TaskProgressSwap&) = delete;
    ZebUtl::ITaskProgress* kept() const { return kept_; }

private:
    FLTCLIPDATA* clip_;
    ZebUtl::ITaskProgress* kept_;
};

// A clip data without an INI file has no such setting; the system-wide profile is never written.
static void WriteIncludeHeader(const char16_t* ini, int32_t value) {
    if (ini == nullptr)
        return;
    char16_t text[256] = {};
    FormatInt(text, 256, value);
    plat::WritePrivateProfileStringW(EPS_SECTION, EPS_KEY_INCLUDE_HEADER, text, ini);
}

// Plates 1..count in order; stops at the first that fails, keeping the files already written.
static bool ExportAllPlates(FLTCLIPDATA* clip, PlatePath* paths, int32_t count) {
    for (int32_t plate = 1; plate <= count; ++plate) {
        paths[plate - 1] = ExportPlate(clip, plate);
        if (!paths[plate - 1])
            return false;
    }
    return true;
}

int32_t RunDcsExport(FLTCLIPDATA* clip) {
    const int32_t count = clip->GetTotalPages();
    if (count < 0)
        return 0;
    PlatePathArray paths(new (std::nothrow) PlatePath[static_cast<size_t>(count)]);
    if (!paths)
        return 0;
    if (clip->GetInternalFilterData() == nullptr && LoadDcsSettings(clip) == 0)
        return 0;

    const auto* settings = static_cast<const DcsSettings*>(clip->GetInternalFilterData());
    progressAccumulator.currentPercent = 0;
    progressAccumulator.basePercent = 0;
    const int64_t files = settings->fileType != 0 ? int64_t{count} + 1 : 2 * int64_t{count} + 1;
    progressAccumulator.sharePercent = static_cast<int32_t>(100 / files);

    TaskProgressSwap progress(clip);
    // The plate files go without the binary header and preview that this key asks for; the
    // output writer reads the user's value again, so it goes back before assembly.
    const char16_t* ini = clip->GetAppIniFile();
    const int32_t includeHeader = ReadEpsSetting(ini, EPS_KEY_INCLUDE_HEADER, 0);
    WriteIncludeHeader(ini, 0);
    const bool platesDone = ExportAllPlates(clip, paths.get(), count);
    WriteIncludeHeader(ini, includeHeader);
    if (!platesDone)
        return 0;
    return AssembleDcs(clip, paths.get(), count, progress.kept());
}
