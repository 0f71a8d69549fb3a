// The recording fake host: a parent clip data with a callback table whose filters write known
// bytes or fail on demand, a WriteHook that records chunks and percents, progress objects that
// record their reports, and an INI file and temporary folder private to the test.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/FLTCLIPDATA.h"
#include "host/ZebUtl.h"
#include "support/AllocationFailure.h"
#include "support/TestFiles.h"

struct DcsSettings;

namespace testing_support {

class FakeHost;

// A child clip data that tells its host when it is deleted.
class RecordingClipData : public FLTCLIPDATA {
public:
    explicit RecordingClipData(FakeHost* host) : host_(host) {}
    ~RecordingClipData() override;

private:
    FakeHost* host_;
};

class RecordingProgress : public ZebUtl::ITaskProgress {
public:
    void SetTitle(const char16_t*) override {}
    void SetRange(int64_t, int64_t) override {}
    int32_t IsCancelled() override { return 0; }
    void Step(int64_t) override {}
    void ReportProgress(int64_t percent, int32_t reserved) override;

    std::vector<int64_t> reports;
    int badReserved = 0;  // reports whose second argument was not 0
};

class RecordingProgressMgr : public ZebUtl::ITaskProgressMgr {
public:
    ZebUtl::ITaskProgress* BeginTask(const char16_t*) override { return &active; }
    void EndTask(ZebUtl::ITaskProgress*) override {}
    ZebUtl::ITaskProgress* GetActiveProgress() override {
        ++activeAsked;
        return &active;
    }

    RecordingProgress active;
    int activeAsked = 0;
};

// One call of a callback table entry, with a copy of the clip data as it was at the call.
struct FilterCall {
    int32_t entry;
    FLTCLIPDATA* clip;
    std::unique_ptr<FLTCLIPDATA> seen;
    std::u16string fileName;           // the clip data's file name at the call
    std::u16string includeHeaderAtCall;  // "IncludeHeader" of "EPSExport" at the call
};

struct HookChunk {
    std::string bytes;
    int32_t percent;
};

class FakeHost {
public:
    FakeHost();
    ~FakeHost();
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    // The bytes every plate file of the default EPS filter holds.
    static std::string PlateBytes(int32_t plate);
    // The bytes of the composite it writes when asked for page 0 at `bits` per pixel: header
    // comments, then CompositeBody.
    static std::string CompositeBytes(int32_t bits);
    static std::string CompositeBody(int32_t bits);
    // Sets every property of `clip` to a value derived from `seed`, different for each property.
    static void FillDistinct(FLTCLIPDATA& clip, uint32_t seed);

    // Gives every property a distinct value, then puts back what the host needs to export plates
    // (the internal filter data too is scrambled, so this suits plate exports only).
    void ScrambleOtherProperties();
    // A settings record of `values` attached to the request, as the filter's loader attaches one;
    // the host frees whatever record is attached when it goes, and ReleaseSettings at once.
    DcsSettings& AttachSettings(const DcsSettings& values);
    void ReleaseSettings();
    // The request: `pages` plates named by `plateList` ("Name,c,m,y,k" lines), output `outputName`
    // inside the test folder.
    void SetRequest(int32_t pages, const std::u16string& plateList, const std::u16string& outputName = u"poster.eps");
    std::u16string Ini(const char16_t* section, const char16_t* key);
    void SetIni(const char16_t* section, const char16_t* key, const char16_t* value);
    // Everything WriteHook received, in order.
    std::string Delivered() const;
    // Calls of one entry (1 RunFilter, 4 FinishFilter, 6 RunFilterOptions).
    std::vector<const FilterCall*> CallsOf(int32_t entry) const;

    TempDir dir;
    std::u16string tempFolderPath;  // the system's temporary folder during the test
    std::u16string iniPath;
    std::u16string outputPath;
    std::u16string plateList;
    std::u16string appName = u"Test Host";
    FLTCLIPDATA clip;
    PXTLIBSCB table{};
    RecordingProgress hostProgress;  // the clip data's own progress object
    RecordingProgressMgr manager;

    // Behaviour on demand.
    bool childCreationFails = false;
    int failRunFilterCall = 0;  // the n-th RunFilter call (1-based) returns 0
    int32_t finishFilterResult = 1;
    int32_t filterOptionsResult = 1;
    uint32_t filterOptionsErrorNo = 0;  // set on the clip data when the options fail
    bool epsFilterGivesHandle = true;  // the EPS filter leaves an open handle on the child
    bool previewFilterGivesHandle = true;  // so does the preview filter, on its writing run
    std::string previewBytes = "PREVIEW";
    // The RunFilter behaviour; DefaultRunFilter unless a test replaces it.
    std::function<int32_t(FLTCLIPDATA*)> runFilter;

    // Records.
    std::vector<FilterCall> calls;
    int childrenCreated = 0;
    int childrenDeleted = 0;
    std::vector<HANDLE> handlesGiven;  // handles the EPS and preview filters left on children
    std::vector<HANDLE> handlesAtDeletion;  // the handle each child held when it was deleted
    std::vector<HookChunk> hook;
    struct DrawCall {
        void* port;
        int32_t page;
        int32_t objectsSelected;
        IOrvaneCmn_Doc* doc;
        ZebUtl::ITaskProgress* progress;
    };
    std::vector<DrawCall> draws;

    // The EPS filter writes PlateBytes(FromPage), or for page 0 CompositeBytes, to the child's
    // file name; preview filters open a
    // port on the first run and write previewBytes on the second.
    int32_t DefaultRunFilter(FLTCLIPDATA* clip);

    static FakeHost* current;

private:
    void InstallServices();
    // The made-up internal filter data ScrambleOtherProperties gave the clip data: no record.
    void* scrambledFilterData_ = nullptr;
    // An open handle on a file of the test's own, left on the child as a filter leaves one.
    void GiveHandle(FLTCLIPDATA* child);
    // The page count, plate list and output name of the request onto the clip data.
    void ApplyRequest(int32_t pages);
    ScopedTempFolder tempFolder_;
};

// Whether a handle from the platform layer is still open.
bool HandleIsOpen(HANDLE handle);

// The names of the properties in which two clip data differ (empty when they agree).
std::vector<std::string> DifferingProperties(const FLTCLIPDATA& a, const FLTCLIPDATA& b);

}  // namespace testing_support
