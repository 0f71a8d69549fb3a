// The options request: the filter's own DCS dialog from the host's UI library, then the options of
// the host's EPS filter, which the plate exports use.
#include "OptionsDialog.h"

#include "DcsSettings.h"
#include "PlatePath.h"
#include "host/DcsContract.h"
#include "host/FLTCLIPDATA.h"
#include "host/ZEBFUI.h"
#include "host/ZebUtils.h"
#include "platform/platform.h"

// The UI library, loaded from the host's programs folder by full path only (never by a bare name a
// search path could redirect) and released on every path.
class UiLibrary {
public:
    UiLibrary() {
        const std::u16string path = SystemIO::Path::Combine(INIGetProgramsDir(), ZEBFUI_LIBRARY_NAME);
        module_ = plat::LoadLibraryW(path.c_str());
    }
    ~UiLibrary() {
        if (module_ != nullptr)
            plat::FreeLibrary(module_);
    }
    UiLibrary(const UiLibrary&) = delete;
    UiLibrary& operator=(const UiLibrary&) = delete;
    DIALOGENTRYFN DialogEntry() const {
        if (module_ == nullptr)
            return nullptr;
        return reinterpret_cast<DIALOGENTRYFN>(plat::GetProcAddress(module_, ZEBFUI_DIALOG_ENTRY));
    }

private:
    plat::Module module_ = nullptr;
};

// Shows the DCS dialog and stores its choices; false (with an error number) when the request ends here.
static bool RunDcsDialog(FLTCLIPDATA* clip) {
    if (!LoadDcsSettings(clip))
        return false;
    DcsSettings* settings = static_cast<DcsSettings*>(clip->GetInternalFilterData());
    const DcsSettings loaded = *settings;
    UiLibrary library;
    DIALOGENTRYFN entry = library.DialogEntry();
    if (entry == nullptr) {
        clip->SetErrorNo(kErrDialogUnavailable);
        return false;
    }
    tagDIALOGREQUEST request{};
    request.kind = kDialogRequestDcsOptions;
    request.clip = clip;
    const int32_t result = entry(&request);
    // Choices that could not be saved end the request, and the record forgets them like a
    // cancelled dialog's: the EPS options would be asked, and saved, for a layout the next export
    // does not use.
    if (result == 1) {
        if (SaveDcsSettings(clip))
            return true;
        *settings = loaded;
        return false;
    }
    clip->SetErrorNo(result == -1 ? kErrDialogUnavailable : kErrDialogEnded);
    return false;
}

// The host's EPS options under the EPS filter's ID, with its binary header switched off meanwhile.
static void RunEpsOptions(FLTCLIPDATA* clip) {
    const uint32_t keptSettings = clip->GetAppSettings() & 0xFF;
    clip->SetAppSettings(clip->GetAppSettings() | kAppSettingsNoDcsDialog);
    clip->SetFilterID(kFilterEps);

    const char16_t* ini = clip->GetAppIniFile();
    char16_t includeHeader[kPlatePathChars] = {};
    if (ini != nullptr)
        plat::GetPrivateProfileStringW(EPS_SECTION, EPS_KEY_INCLUDE_HEADER, u"", includeHeader, kPlatePathChars, ini);
    IncludeHeaderOff headerOff(ini, includeHeader, ReadEpsSetting(ini, EPS_KEY_INCLUDE_HEADER, 0) != 0);
    if (!headerOff.Apply()) {
        clip->SetErrorNo(kErrSettingNotWritten);
        return;
    }
    const bool accepted = CallPxtLib(clip->GetPXTLibCB(), PXTLIB_RunFilterOptions, clip) != 0;
    if (!headerOff.Restore() && clip->GetErrorNo() == 0)
        clip->SetErrorNo(kErrSettingNotWritten);
    if (accepted) {
        clip->SetFilterID(kFilterDcs);
        clip->SetAppSettings(keptSettings);
    } else if (clip->GetErrorNo() == 0) {
        clip->SetErrorNo(kErrDialogUnavailable);
    }
}

bool RunOptionsDialog(FLTCLIPDATA* clip) {
    // The result is read from the error number, so one left from an earlier request must not count.
    clip->SetErrorNo(0);
    if ((clip->GetAppSettings() & kAppSettingsNoDcsDialog) != 0 || RunDcsDialog(clip))
        RunEpsOptions(clip);
    return clip->GetErrorNo() == 0;
}
