// ZEBFUI.DLL, the host's UI library: the DCS options dialog the filter shows through DialogEntry,
// asked on the console.
#include <algorithm>
#include <cstdio>

#include "host/FLTCLIPDATA.h"
#include "host/ZEBFUI.h"
#include "platform/platform.h"
#include "refhost/ZebUtl/ConsolePrompt.h"

#ifdef _WIN32
#define ZEBFUI_EXPORT extern "C" __declspec(dllexport)
#else
#define ZEBFUI_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// The preview the output carries: whether it has the binary header at all ("IncludeHeader",
// which the filter switches off while the host's EPS options are shown, so it is asked here) and
// of which kind ("HeaderFormat": 1 TIFF, 3 raster metafile, any other value a metafile).
// 0 is none.
int32_t CurrentPreview(const char16_t* ini) {
    if (plat::GetPrivateProfileIntW(u"EPSExport", u"IncludeHeader", 0, ini) == 0)
        return 0;
    const auto format = static_cast<int32_t>(plat::GetPrivateProfileIntW(u"EPSExport", u"HeaderFormat", 1, ini));
    return format == 1 || format == 3 ? format : 2;
}

// "IncludeHeader" as 1 or 0, and the kind when there is a preview; false when a write fails.
bool SavePreview(const char16_t* ini, int32_t preview) {
    const char16_t* const kinds[] = {u"0", u"1", u"2", u"3"};
    return plat::WritePrivateProfileStringW(u"EPSExport", u"IncludeHeader", preview != 0 ? u"1" : u"0", ini) &&
           (preview == 0 || plat::WritePrivateProfileStringW(u"EPSExport", u"HeaderFormat", kinds[preview], ini));
}

}  // namespace

// The record the dialog edits is the clip data's DcsSettings; it is changed only when every
// question was answered, so a cancelled dialog leaves it as it was. The preview's choice goes to
// the settings file then too; a settings file the answer cannot be written to fails the dialog.
ZEBFUI_EXPORT int32_t DialogEntry(tagDIALOGREQUEST* request) {
    if (request == nullptr || request->kind != kDialogRequestDcsOptions || request->clip == nullptr)
        return -1;
    auto* settings = static_cast<DcsSettings*>(request->clip->GetInternalFilterData());
    if (settings == nullptr)
        return -1;
    std::fputs("DCS 2.0 options (an empty line keeps the value in brackets, q cancels)\n", stderr);
    const char16_t* ini = request->clip->GetAppIniFile();
    int32_t layout = 0;
    int32_t version = 0;
    int32_t preview = 0;
    if (!ZebUtl::AskNumber("  Layout: 0 one file with the plates inside, 1 main file with plate files beside it",
                           settings->fileType != 0 ? 1 : 0, 0, 1, layout) ||
        !ZebUtl::AskNumber("  DCS version: 1 DCS 2.0, the version this filter writes", settings->versionType, 1, 1,
                           version) ||
        (ini != nullptr &&
         !ZebUtl::AskNumber("  Preview in a DOS EPS binary header: 0 none, 1 TIFF, 2 metafile, 3 raster metafile",
                            CurrentPreview(ini), 0, 3, preview)))
        return 0;
    if (ini != nullptr && !SavePreview(ini, preview))
        return -1;
    settings->fileType = layout;
    settings->versionType = version;
    return 1;
}
