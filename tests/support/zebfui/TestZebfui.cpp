// A test build of the host's UI library: DialogEntry answers what the test asks and edits the
// settings record as the real dialog would. Built twice: with DialogEntry, and without it.
#include <cstdint>

#include "host/FLTCLIPDATA.h"
#include "host/ZEBFUI.h"

#ifdef _WIN32
#define TEST_UI_EXPORT extern "C" __declspec(dllexport)
#else
#define TEST_UI_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {
int32_t answer = 1;
int32_t newVersionType = 0;
int32_t newFileType = 0;
tagDIALOGREQUEST lastRequest{};
int32_t calls = 0;
}  // namespace

// What the next DialogEntry returns and, when it returns 1, the choices it stores.
TEST_UI_EXPORT void TestSetDialog(int32_t result, int32_t versionType, int32_t fileType) {
    answer = result;
    newVersionType = versionType;
    newFileType = fileType;
    calls = 0;
}

TEST_UI_EXPORT int32_t TestDialogCalls(tagDIALOGREQUEST* last) {
    *last = lastRequest;
    return calls;
}

#ifndef TEST_UI_WITHOUT_ENTRY
TEST_UI_EXPORT int32_t DialogEntry(tagDIALOGREQUEST* request) {
    ++calls;
    lastRequest = *request;
    if (answer == 1) {
        auto* settings = static_cast<DcsSettings*>(request->clip->GetInternalFilterData());
        settings->versionType = newVersionType;
        settings->fileType = newFileType;
    }
    return answer;
}
#endif
