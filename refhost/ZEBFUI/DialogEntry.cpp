// ZEBFUI.DLL, the host's UI library: the DCS options dialog the filter shows through DialogEntry,
// asked on the console.
#include <cstdio>

#include "host/FLTCLIPDATA.h"
#include "host/ZEBFUI.h"
#include "refhost/ZebUtl/ConsolePrompt.h"

#ifdef _WIN32
#define ZEBFUI_EXPORT extern "C" __declspec(dllexport)
#else
#define ZEBFUI_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// The record the dialog edits is the clip data's DcsSettings; it is changed only when every
// question was answered, so a cancelled dialog leaves it as it was.
ZEBFUI_EXPORT int32_t DialogEntry(tagDIALOGREQUEST* request) {
    if (request == nullptr || request->kind != kDialogRequestDcsOptions || request->clip == nullptr)
        return -1;
    auto* settings = static_cast<DcsSettings*>(request->clip->GetInternalFilterData());
    if (settings == nullptr)
        return -1;
    std::fputs("DCS 2.0 options (an empty line keeps the value in brackets, q cancels)\n", stderr);
    int32_t layout = 0;
    int32_t version = 0;
    if (!ZebUtl::AskNumber("  Layout: 0 one file with the plates inside, 1 main file with plate files beside it",
                           settings->fileType != 0 ? 1 : 0, 0, 1, layout) ||
        !ZebUtl::AskNumber("  DCS version: 1 DCS 2.0, the version this filter writes", settings->versionType, 1, 1,
                           version))
        return 0;
    settings->fileType = layout;
    settings->versionType = version;
    return 1;
}
