// ZEBFUI.DLL: the host's UI library, loaded at run time; its export "DialogEntry" shows the DCS options.
#pragma once

#include <cstdint>

class FLTCLIPDATA;

// The DCS filter's settings record, attached to the clip data as its internal filter data;
// the dialog edits it in place.
struct DcsSettings {
    int32_t versionType;  // DCS version choice; stored, not otherwise interpreted
    int32_t fileType;     // nonzero: plate files beside the main file; 0: one file
};
static_assert(sizeof(DcsSettings) == 8, "DcsSettings is two 32-bit integers");

constexpr int32_t kDialogRequestDcsOptions = 2;

// Passed by address to DialogEntry; zeroed, then kind and clip set.
struct tagDIALOGREQUEST {
    int32_t kind;       // always kDialogRequestDcsOptions
    FLTCLIPDATA* clip;  // whose internal filter data is the DcsSettings record
    int32_t reserved;   // always 0
};
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(tagDIALOGREQUEST) == 12, "32-bit dialog request is three 32-bit fields");
#endif

// 1: confirmed, the record holds the choices; -1: the dialog cannot run; anything else: cancelled.
typedef int32_t (*DIALOGENTRYFN)(tagDIALOGREQUEST* request);
#define ZEBFUI_LIBRARY_NAME u"ZEBFUI.DLL"
#define ZEBFUI_DIALOG_ENTRY "DialogEntry"
