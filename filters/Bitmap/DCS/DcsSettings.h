// The filter's settings: its own and the host's EPS filter's keys in the host's INI file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "PlatePath.h"
#include "host/DcsContract.h"
#include "host/FLTCLIPDATA.h"

// Application settings bits.
constexpr uint32_t kAppSettingsNoDcsDialog = 0x4;

// Settings in the host's INI file.
#define DCS_SECTION u"DCS Filter"
#define DCS_KEY_VERSION_TYPE u"Version Type"
#define DCS_KEY_FILE_TYPE u"File Type"
#define DCS_KEY_COMPOSITE u"Composite"
#define EPS_SECTION u"EPSExport"
#define EPS_KEY_INCLUDE_HEADER u"IncludeHeader"
#define EPS_KEY_RESOLUTION u"Resolution"
#define EPS_KEY_HEADER_FORMAT u"HeaderFormat"
#define EPS_KEY_HEADER_TYPE u"HeaderType"
// The default a read is given to tell a key the file does not hold: no INI value is this control character.
constexpr char16_t kAbsentKey[] = u"\x01";

// "Composite": the image the main file carries for devices and programs that do not read the
// plates. None (the default) leaves the main file comments only.
constexpr int32_t kCompositeNone = 0;
constexpr int32_t kCompositeGray72 = 1;
constexpr int32_t kCompositeCmyk72 = 2;
constexpr int32_t kCompositeFull = 3;  // CMYK at the page's own resolution
constexpr int32_t kCompositeProofDpi = 72;
constexpr int32_t kCompositeGrayBits = 8;
constexpr int32_t kCompositeCmykBits = 32;
// The page number that asks the host's EPS filter for the composite rather than a plate.
constexpr int32_t kCompositePage = 0;

// A signed decimal ("%d") into a wide buffer of `size` units, terminated, cut to fit.
void FormatInt(char16_t* buffer, size_t size, int32_t value);
// An integer setting of the host's EPS filter ("EPSExport"); the default when the clip data names
// no INI file, so the system-wide profile is never read in its place.
int32_t ReadEpsSetting(const char16_t* ini, const char16_t* key, int32_t defaultValue);
// The settings record from the INI file, attached to the clip data unless one is attached already.
bool LoadDcsSettings(FLTCLIPDATA* clip);
// Writes the record's two keys, both or neither: false with 26512 when a write fails, the first
// key then put back as the file held it (also when the second write throws). Nothing is written,
// and true returned, without an INI file.
bool SaveDcsSettings(FLTCLIPDATA* clip);
// "Composite" of "DCS Filter" (kCompositeNone when the clip data names no INI file); false with
// 26511 for a value that names no composite. It stays out of the DcsSettings record, whose layout
// the host's dialog knows.
bool ReadCompositeSetting(FLTCLIPDATA* clip, int32_t* composite);

// "IncludeHeader" of the host's EPS filter switched off while that filter works for us, and the
// user's value put back: by Restore, where the caller must know it worked, else when the guard
// goes, on every path. A write matters only when the user has the header on: with it off, the
// filter writes no header whatever the key holds.
class IncludeHeaderOff {
public:
    // keptText: what goes back (cut to kPlatePathChars - 1 units); on: whether it asks for the header.
    IncludeHeaderOff(const char16_t* ini, const char16_t* keptText, bool on);
    ~IncludeHeaderOff();
    IncludeHeaderOff(const IncludeHeaderOff&) = delete;
    IncludeHeaderOff& operator=(const IncludeHeaderOff&) = delete;
    // False when the host's filter would still see the header on.
    bool Apply();
    // False when the user's value could not be put back.
    bool Restore();

private:
    const char16_t* ini_;
    char16_t kept_[kPlatePathChars] = {};
    bool on_;
    bool applied_ = false;
};
