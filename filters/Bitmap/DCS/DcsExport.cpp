// The export request: every plate through the host's EPS filter, then assembly of the DCS output.
#include <set>

#include "DcsExport.h"

#include "DcsAssembly.h"
#include "DcsHeader.h"
#include "DcsSettings.h"
#include "FileIo.h"
#include "FilterResult.h"
#include "NarrowText.h"
#include "PlateExport.h"
#include "PlateFiles.h"
#include "host/DcsContract.h"
#include "host/FLTCLIPDATA.h"
#include "host/ZEBFUI.h"
#include "host/ZebUtl.h"
#include "platform/platform.h"

ProgressAccumulator progressAccumulator = {};

namespace {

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

// Separations are told apart by their colour names alone, so two plates whose names come out as
// the same 8-bit text (two names the code page cannot spell both become "???") are refused.
bool CheckColourNames(FLTCLIPDATA* clip) {
    PlateNameArray names;
    // A list too short is the header writer's to refuse.
    if (!ReadPlateNames(clip, names))
        return true;
    std::set<std::string> seen;
    for (const std::u16string& name : names) {
        NarrowText narrow = DupNarrow(name.c_str());
        if (!narrow)  // a name too long for any conversion
            return Refuse(clip, kErrNoMemory);
        if (!seen.insert(narrow.get()).second)
            return Refuse(clip, kErrNamesCollide);
    }
    return true;
}

// Plates 1..count in order; stops at the first that fails.
bool ExportAllPlates(FLTCLIPDATA* clip, PlateFiles& plates, int32_t count) {
    for (int32_t plate = 1; plate <= count; ++plate) {
        const char16_t* path = plates.Make(clip, plate);
        if (path == nullptr || !ExportPlateToFile(clip, plate, path))
            return false;
    }
    return true;
}

void ResetProgress(int32_t count, bool multiFile) {
    progressAccumulator.currentPercent = 0;
    progressAccumulator.basePercent = 0;
    const int64_t files = multiFile ? int64_t{count} + 1 : 2 * int64_t{count} + 1;
    progressAccumulator.sharePercent = static_cast<int32_t>(100 / files);
}

}  // namespace

bool RunDcsExport(FLTCLIPDATA* clip) {
    const int32_t count = clip->GetTotalPages();
    if (count < 0)
        return false;
    PlateFiles plates;
    plates.Allocate(count);
    if (clip->GetInternalFilterData() == nullptr && !LoadDcsSettings(clip))
        return false;
    // Without a file name (none, or a folder's) the plates would be named after nothing.
    const char16_t* output = clip->GetFileName();
    if (output == nullptr || output[0] == 0 || plat::IsPathSeparator(std::u16string_view(output).back()))
        return Refuse(clip, kErrNoOutputName);
    const bool multiFile = static_cast<const DcsSettings*>(clip->GetInternalFilterData())->fileType != 0;
    int32_t composite = kCompositeNone;
    // Everything that can be refused is refused before the first plate is written.
    if (!ReadCompositeSetting(clip, &composite) || !plates.Name(clip, multiFile) || !CheckColourNames(clip))
        return false;
    TempFile compositeFile;
    if (composite != kCompositeNone && !compositeFile.Create())
        return Refuse(clip, kErrTempName);
    ResetProgress(count, multiFile);

    TaskProgressSwap progress(clip);
    // The plates go without the binary header and preview that this key asks for. The user's
    // value, read once here, decides the output's header.
    const char16_t* ini = clip->GetAppIniFile();
    const int32_t includeHeader = ReadEpsSetting(ini, EPS_KEY_INCLUDE_HEADER, 0);
    char16_t keptText[16] = {};
    FormatInt(keptText, 16, includeHeader);
    IncludeHeaderOff headerOff(ini, keptText, includeHeader != 0);
    if (!headerOff.Apply())
        return Refuse(clip, kErrSettingNotWritten);
    // The composite is the host's EPS filter's work too, so it goes without the header as well.
    const bool platesDone = ExportAllPlates(clip, plates, count) &&
                            (composite == kCompositeNone || ExportCompositeToFile(clip, composite, compositeFile.path()));
    const bool restored = headerOff.Restore();
    if (!platesDone)
        return false;
    if (!restored)
        return Refuse(clip, kErrSettingNotWritten);
    if (!AssembleDcs(clip, plates.Referenced(), count, progress.kept(), includeHeader != 0,
                     composite != kCompositeNone ? compositeFile.path() : nullptr))
        return false;
    return plates.Publish(clip);
}
