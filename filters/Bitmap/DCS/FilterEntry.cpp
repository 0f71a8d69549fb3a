// The module's one entry: the host calls FilterEntry once per request.
#include "FilterEntry.h"

#include "DcsExport.h"
#include "FilterResult.h"
#include "OptionsDialog.h"
#include "host/DcsContract.h"
#include "host/FLTCLIPDATA.h"

extern "C"
#ifndef _WIN32
    __attribute__((visibility("default")))
#endif
    int32_t FilterEntry(int32_t code, FLTCLIPDATA* clip) {
    if (code != kRequestExport && code != kRequestOptions)
        return 1;
    if (clip == nullptr)
        return 0;
    if (code == kRequestExport)
        return RunGuarded(clip, kErrWriteOutput, RunDcsExport);
    return RunGuarded(clip, kErrDialogUnavailable, RunOptionsDialog);
}

// Load and unload notifications: nothing to set up or tear down; unknown reasons fail.
int32_t LibraryEntryPoint(uint32_t reason) { return reason <= 3 ? 1 : 0; }

#ifdef _WIN32
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) { return LibraryEntryPoint(reason); }
#endif
