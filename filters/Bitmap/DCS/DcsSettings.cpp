// The filter's own settings record, attached to the clip data and stored in the host's INI file.
#include <cstdio>

#include "DcsSettings.h"

#include "FilterResult.h"
#include "PlatePath.h"
#include "host/DcsContract.h"
#include "host/FLTCLIPDATA.h"
#include "host/ZEBFUI.h"
#include "platform/platform.h"

static DcsSettings* AttachedSettings(FLTCLIPDATA* clip) {
    return static_cast<DcsSettings*>(clip->GetInternalFilterData());
}

bool LoadDcsSettings(FLTCLIPDATA* clip) {
    if (clip->GetInternalFilterData() != nullptr)
        return true;
    // From here on the record belongs to the clip data; the plug-in never frees it.
    auto* settings = new DcsSettings{};
    clip->SetInternalFilterData(settings);
    const char16_t* ini = clip->GetAppIniFile();
    if (ini == nullptr) {
        settings->versionType = 1;
        settings->fileType = 1;
        return true;
    }
    settings->versionType =
        static_cast<int32_t>(plat::GetPrivateProfileIntW(DCS_SECTION, DCS_KEY_VERSION_TYPE, 1, ini));
    settings->fileType = static_cast<int32_t>(plat::GetPrivateProfileIntW(DCS_SECTION, DCS_KEY_FILE_TYPE, 1, ini));
    return true;
}

bool ReadCompositeSetting(FLTCLIPDATA* clip, int32_t* composite) {
    *composite = kCompositeNone;
    const char16_t* ini = clip->GetAppIniFile();
    if (ini == nullptr)
        return true;
    const auto value = static_cast<int32_t>(plat::GetPrivateProfileIntW(DCS_SECTION, DCS_KEY_COMPOSITE, kCompositeNone, ini));
    // An unknown choice is refused rather than taken for none: the user asked for some composite.
    if (value < kCompositeNone || value > kCompositeFull)
        return Refuse(clip, kErrBadComposite);
    *composite = value;
    return true;
}

void FormatInt(char16_t* buffer, size_t size, int32_t value) {
    char narrow[16];
    const int n = std::snprintf(narrow, sizeof narrow, "%d", value);
    size_t i = 0;
    for (; i + 1 < size && static_cast<int>(i) < n; ++i)
        buffer[i] = static_cast<char16_t>(narrow[i]);
    buffer[i] = 0;
}

int32_t ReadEpsSetting(const char16_t* ini, const char16_t* key, int32_t defaultValue) {
    if (ini == nullptr)
        return defaultValue;
    return static_cast<int32_t>(plat::GetPrivateProfileIntW(EPS_SECTION, key, defaultValue, ini));
}

static bool WriteDcsInt(const char16_t* ini, const char16_t* key, int32_t value) {
    char16_t text[kPlatePathChars] = {};
    FormatInt(text, kPlatePathChars, value);
    return plat::WritePrivateProfileStringW(DCS_SECTION, key, text, ini);
}

// `key` of "DCS Filter" as it was read, with kAbsentKey as the default; a failed write is not reported,
// the save having failed already.
static void PutBack(const char16_t* ini, const char16_t* key, const char16_t* kept) {
    const bool absent = kept[0] == kAbsentKey[0] && kept[1] == 0;
    plat::WritePrivateProfileStringW(DCS_SECTION, key, absent ? nullptr : kept, ini);
}

bool SaveDcsSettings(FLTCLIPDATA* clip) {
    const char16_t* ini = clip->GetAppIniFile();
    const DcsSettings* settings = AttachedSettings(clip);
    if (ini == nullptr || settings == nullptr)
        return true;
    // A layout saved without its version, or the reverse, is a choice the user never made.
    char16_t kept[kPlatePathChars] = {};
    plat::GetPrivateProfileStringW(DCS_SECTION, DCS_KEY_VERSION_TYPE, kAbsentKey, kept, kPlatePathChars, ini);
    if (!WriteDcsInt(ini, DCS_KEY_VERSION_TYPE, settings->versionType))
        return Refuse(clip, kErrOptionsNotSaved);
    // The second write may run out of memory; the first key goes back before the request ends on it.
    bool written = false;
    try {
        written = WriteDcsInt(ini, DCS_KEY_FILE_TYPE, settings->fileType);
    } catch (...) {
        PutBack(ini, DCS_KEY_VERSION_TYPE, kept);
        throw;
    }
    if (written)
        return true;
    PutBack(ini, DCS_KEY_VERSION_TYPE, kept);
    return Refuse(clip, kErrOptionsNotSaved);
}

// No INI file: the host's filter has no such setting, and the system-wide profile is never written.
static bool WriteIncludeHeader(const char16_t* ini, const char16_t* text) {
    return ini == nullptr || plat::WritePrivateProfileStringW(EPS_SECTION, EPS_KEY_INCLUDE_HEADER, text, ini);
}

IncludeHeaderOff::IncludeHeaderOff(const char16_t* ini, const char16_t* keptText, bool on) : ini_(ini), on_(on) {
    for (size_t i = 0; keptText != nullptr && keptText[i] != 0 && i + 1 < sizeof kept_ / sizeof kept_[0]; ++i)
        kept_[i] = keptText[i];
}

IncludeHeaderOff::~IncludeHeaderOff() {
    // The request is ending on an exception; the write may fail again, and nothing can be reported.
    try {
        Restore();
    } catch (...) {
    }
}

bool IncludeHeaderOff::Apply() {
    applied_ = true;
    return WriteIncludeHeader(ini_, u"0") || !on_;
}

bool IncludeHeaderOff::Restore() {
    if (!applied_)
        return true;
    const bool written = WriteIncludeHeader(ini_, kept_);
    // Left applied when the write throws, so that the destructor tries once more.
    applied_ = false;
    return written || !on_;
}
