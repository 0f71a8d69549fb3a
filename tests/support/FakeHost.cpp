/*
 * Plays the application around the plug-in: it builds a request in `clip`, offers a table of
 * callbacks and records what arrives through them. The callbacks are plain functions, so they find
 * their host through FakeHost::current, and only one host can be in use at a time. Each opens a
 * HostAllocations scope first, then notes the call or its result, and the filter entries answer
 * from the behaviour fields a test has set. Anything that overwrites the clip's properties must be
 * followed by InstallServices, the progress object and ApplyRequest, as ScrambleOtherProperties
 * does.
 */
#include "support/FakeHost.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <filesystem>
#include <type_traits>

#include "host/ZEBFUI.h"
#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#endif

namespace testing_support {

// The answer comes from the operating system, not from the host's records, so it also notices a
// handle the plug-in has closed. Because of the offset of one, descriptor 0 is handle 1 and null
// is left to mean no handle.
bool HandleIsOpen(HANDLE handle) {
    if (handle == nullptr)
        return false;
#ifdef _WIN32
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) != 0;
#else
    // The platform layer's handles carry the descriptor plus one.
    return fcntl(static_cast<int>(reinterpret_cast<intptr_t>(handle) - 1), F_GETFD) != -1;
#endif
}

namespace {
// Pointers count as scalars and are compared by address, not by what they point to. Records are
// compared byte for byte, padding included.
template <typename T>
bool SameValue(const T& a, const T& b) {
    if constexpr (std::is_scalar_v<T>)
        return a == b;
    else
        return std::memcmp(&a, &b, sizeof(T)) == 0;
}
}  // namespace

std::vector<std::string> DifferingProperties(const FLTCLIPDATA& a, const FLTCLIPDATA& b) {
    std::vector<std::string> names;
// Expanded once per entry of the property lists, so a property added to a list is compared without
// a change here; #N turns its name into the text reported.
#define COMPARE(T, N) \
    if (!SameValue(a.Get##N(), b.Get##N())) \
        names.push_back(#N);
    FLTCLIPDATA_SCALARS(COMPARE)
    FLTCLIPDATA_RECORDS(COMPARE)
#undef COMPARE
    return names;
}

FakeHost* FakeHost::current = nullptr;

RecordingClipData::~RecordingClipData() {
    if (host_ == nullptr)
        return;
    // A destructor may not throw, so an injected bad_alloc from the push_back below would end the
    // program. The handle is read here, while the base class part still exists.
    HostAllocations own;
    ++host_->childrenDeleted;
    host_->handlesAtDeletion.push_back(GetFileHandle());
}

void RecordingProgress::ReportProgress(int64_t percent, int32_t reserved) {
    HostAllocations own;
    reports.push_back(percent);
    if (reserved != 0)
        ++badReserved;
}

namespace {

// Made-up pointers are multiples of 16, so 3 becomes address 0x30. They serve for comparison and
// must not be followed.
template <typename T>
T Distinct(uint32_t value) {
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<T>(static_cast<uintptr_t>(value) * 16);
    else
        return static_cast<T>(value);
}

// Returns its argument so that the constructor's initializer list can create the folder before
// tempFolder_ makes it the temporary one.
std::u16string MakeFolder(const std::u16string& path) {
    std::filesystem::create_directories(std::filesystem::path(path));
    return path;
}

// The snapshot is a separate object, because the child may be deleted before the test looks;
// `clip` in the record then serves only as an identity. The INI value is read now, since it can
// change between calls.
FilterCall Record(int32_t entry, FLTCLIPDATA* clip, FakeHost& host) {
    auto seen = std::make_unique<FLTCLIPDATA>();
    seen->CopyFrom(clip);
    FilterCall call{entry, clip, std::move(seen), u"", u""};
    if (clip->GetFileName() != nullptr)
        call.fileName = clip->GetFileName();
    call.includeHeaderAtCall = host.Ini(u"EPSExport", u"IncludeHeader");
    return call;
}

intptr_t RunFilterEntry(FLTCLIPDATA* clip) {
    HostAllocations own;
    FakeHost& host = *FakeHost::current;
    host.calls.push_back(Record(PXTLIB_RunFilter, clip, host));
    // The current call is already recorded and counts itself: with failRunFilterCall at 2, the
    // second call finds n = 2 and returns 0 without running the filter. The default 0 matches no
    // call, as n starts at 1.
    const int n = static_cast<int>(host.CallsOf(PXTLIB_RunFilter).size());
    if (n == host.failRunFilterCall)
        return 0;
    return host.runFilter(clip);
}

intptr_t FinishFilterEntry(FLTCLIPDATA* clip) {
    HostAllocations own;
    FakeHost& host = *FakeHost::current;
    host.calls.push_back(Record(PXTLIB_FinishFilter, clip, host));
    return host.finishFilterResult;
}

intptr_t RunFilterOptionsEntry(FLTCLIPDATA* clip) {
    HostAllocations own;
    FakeHost& host = *FakeHost::current;
    host.calls.push_back(Record(PXTLIB_RunFilterOptions, clip, host));
    // The error number is written only for a failing result with a number chosen; otherwise the
    // clip's own value stays.
    if (host.filterOptionsResult == 0 && host.filterOptionsErrorNo != 0)
        clip->SetErrorNo(host.filterOptionsErrorNo);
    return host.filterOptionsResult;
}

// The child passes to the caller, who has to delete it; its destructor then reports back to this
// host. A refused creation is not counted.
intptr_t CreateChildEntry(FLTCLIPDATA* parent) {
    HostAllocations own;
    FakeHost& host = *FakeHost::current;
    if (host.childCreationFails)
        return 0;
    // A real host derives the child from the parent; this one starts it with values of its own,
    // so that a test sees exactly which properties the plug-in copied, reset or set.
    auto* child = new RecordingClipData(&host);
    // The first child is filled from 50001 upwards and the second from 51001, so values of
    // different children can be told apart too.
    FakeHost::FillDistinct(*child, 50000 + 1000 * static_cast<uint32_t>(host.childrenCreated));
    (void)parent;
    ++host.childrenCreated;
    return reinterpret_cast<intptr_t>(child);
}

int32_t WriteHookEntry(FLTCLIPDATA*, const uint8_t* bytes, int32_t count, int32_t percent) {
    HostAllocations own;
    // The chunk is copied by its length, so zero bytes inside it are kept.
    FakeHost::current->hook.push_back(
        {std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count)), percent});
    return 1;
}

void DrawPageEntry(void* port, int32_t page, int32_t objectsSelected, IOrvaneCmn_Doc* doc,
                   ZebUtl::ITaskProgress* progress) {
    HostAllocations own;
    FakeHost::current->draws.push_back({port, page, objectsSelected, doc, progress});
}

// The host's own files stay out of the platform layer, so that a test failing the plug-in's file
// operations never fails the host's in their place.
void WriteWholeFile(const char16_t* path, const std::string& bytes) {
    // A failed write must not throw through the plug-in that called the filter. The filter still
    // returns 1, and the plug-in meets a missing or incomplete file.
    try {
        WriteFileBytes(path, bytes);
    } catch (const std::runtime_error&) {
    }
}

}  // namespace

// `n` grows by one per property in list order, so seed 1 gives the first the value 2. A record has
// all its bytes set to the low seven bits of `n`: 130 fills it with 2.
void FakeHost::FillDistinct(FLTCLIPDATA& clip, uint32_t seed) {
    uint32_t n = seed;
#define FILL_SCALAR(T, N) clip.Set##N(Distinct<T>(++n));
#define FILL_RECORD(T, N)                                     \
    {                                                         \
        T value;                                              \
        std::memset(&value, static_cast<int>(++n & 0x7F), sizeof value); \
        clip.Set##N(value);                                   \
    }
    FLTCLIPDATA_SCALARS(FILL_SCALAR)
    FLTCLIPDATA_RECORDS(FILL_RECORD)
#undef FILL_SCALAR
#undef FILL_RECORD
}

FakeHost::FakeHost()
    : tempFolderPath(MakeFolder(dir.File(u"tmp"))),
      iniPath(dir.File(u"host.ini")),
      tempFolder_(tempFolderPath) {
    // The callbacks read this pointer, so it has to be set before the plug-in is given the clip.
    current = this;
    table.entries[PXTLIB_RunFilter] = RunFilterEntry;
    table.entries[PXTLIB_FinishFilter] = FinishFilterEntry;
    table.entries[PXTLIB_RunFilterOptions] = RunFilterOptionsEntry;
    table.entries[PXTLIB_CreateChildClipData] = CreateChildEntry;
    runFilter = [this](FLTCLIPDATA* child) { return DefaultRunFilter(child); };
    InstallServices();
    clip.SetTaskProgress(&hostProgress);
    SetRequest(4, u"Cyan,255,0,0,0\nMagenta,0,255,0,0\nYellow,0,0,255,0\nBlack,0,0,0,255");
    ZebUtl::ITaskProgressMgr::SetInst(&manager);
}

void FakeHost::ScrambleOtherProperties() {
    // The fill overwrites the page count, which is kept nowhere else; the plate list and output
    // path survive in members.
    const int32_t pages = clip.GetTotalPages();
    FillDistinct(clip, 1);
    // Remembered so that ReleaseSettings can tell this made-up address from a record it must
    // delete.
    scrambledFilterData_ = clip.GetInternalFilterData();
    InstallServices();
    clip.SetTaskProgress(&hostProgress);
    ApplyRequest(pages);
}

void FakeHost::InstallServices() {
    clip.SetPXTLibCB(&table);
    clip.SetAppIniFile(iniPath.c_str());
    clip.SetClientAppName(appName.c_str());
    clip.SetDrawPageFn(DrawPageEntry);
    tag_HOOKSET hooks{};
    hooks.WriteHook = WriteHookEntry;
    clip.SetHookSet(hooks);
    // In thousandths of a pixel per metre: 72 / 0.0254 is 2834.645. At that resolution 612 by 792
    // pixels are 8.5 by 11 inches.
    clip.SetXResolution(2834645);  // 72 dpi
    clip.SetYResolution(2834645);
    clip.SetWidth(612);
    clip.SetHeight(792);
    clip.SetBitsPerPixel(24);
}

// A record attached earlier is freed first, so references returned by previous calls end here.
DcsSettings& FakeHost::AttachSettings(const DcsSettings& values) {
    ReleaseSettings();
    auto* record = new DcsSettings(values);
    clip.SetInternalFilterData(record);
    return *record;
}

// The settings record attached to the request (by the filter or by AttachSettings) is the host's
// to free; the made-up pointer of ScrambleOtherProperties is no record.
void FakeHost::ReleaseSettings() {
    // The property is an untyped pointer, so the cast is needed for the right destructor to run.
    // Setting it to null afterwards makes a second call do nothing.
    if (clip.GetInternalFilterData() != scrambledFilterData_)
        delete static_cast<DcsSettings*>(clip.GetInternalFilterData());
    clip.SetInternalFilterData(nullptr);
}

// Handles the plug-in has already closed are skipped. The rest are closed before the members go,
// since `dir` then deletes the folder and Windows does not normally remove files that are open.
FakeHost::~FakeHost() {
    ReleaseSettings();
    ZebUtl::ITaskProgressMgr::SetInst(nullptr);
    for (HANDLE h : handlesGiven) {
        if (HandleIsOpen(h))
            plat::CloseHandle(h);
    }
    current = nullptr;
}

void FakeHost::SetRequest(int32_t pages, const std::u16string& list, const std::u16string& outputName) {
    plateList = list;
    outputPath = dir.File(outputName);
    ApplyRequest(pages);
}

void FakeHost::ApplyRequest(int32_t pages) {
    clip.SetTotalPages(pages);
    clip.SetFromPage(1);
    clip.SetToPage(pages);
    clip.SetFileName(outputPath.c_str());
    tagCLIPREFERENCE ref{};
    // Points into the member string, so a changed plateList has to be applied again through
    // SetRequest.
    ref.plateList = plateList.data();
    clip.SetClipReference(ref);
}

std::string FakeHost::PlateBytes(int32_t plate) {
    return "%!PS-Adobe-3.0 EPSF-3.0\r\n%%BoundingBox: 0 0 612 792\r\n% plate " + std::to_string(plate) +
           "\r\n%%EOF\r\n";
}

std::string FakeHost::CompositeBody(int32_t bits) {
    return "%%BeginProlog\r\n%%EndProlog\r\n%%Page: 1 1\r\n% composite at " + std::to_string(bits) +
           " bits\r\nshowpage\r\n%%Trailer\r\n%%EOF\r\n";
}

std::string FakeHost::CompositeBytes(int32_t bits) {
    return "%!PS-Adobe-3.0 EPSF-3.0\r\n%%BoundingBox: 0 0 612 792\r\n%%Pages: 1\r\n%%EndComments\r\n" +
           CompositeBody(bits);
}

// Page 0 selects the composite and any other FromPage a plate, so page 3 writes PlateBytes(3).
int32_t FakeHost::DefaultRunFilter(FLTCLIPDATA* child) {
    const int32_t filter = child->GetFilterID();
    if (filter == 1289) {
        WriteWholeFile(child->GetFileName(), child->GetFromPage() == 0 ? CompositeBytes(child->GetBitsPerPixel())
                                                                       : PlateBytes(child->GetFromPage()));
        if (epsFilterGivesHandle)
            GiveHandle(child);
        return 1;
    }
    // Preview filters: the first run opens the port the page is drawn into, the second writes the file.
    if (child->GetAppSettings() == 0x2004) {
        // A made-up port that only has to be recognised when it comes back in DrawPageEntry. This
        // run writes no file and leaves no handle.
        child->SetUDIPort(reinterpret_cast<void*>(static_cast<uintptr_t>(0x5000)));
        return 1;
    }
    WriteWholeFile(child->GetFileName(), previewBytes);
    if (previewFilterGivesHandle)
        GiveHandle(child);
    return 1;
}

// The handle belongs to a file of its own (handle-0, handle-1 and so on), not to the output, so an
// open one does not hinder reading or deleting what the filter wrote.
void FakeHost::GiveHandle(FLTCLIPDATA* child) {
    const std::u16string path = dir.File(u"handle-" + plat::FromUtf8(std::to_string(handlesGiven.size()).c_str()));
    HANDLE h = plat::CreateFileForWriteW(path.c_str());
    handlesGiven.push_back(h);
    child->SetFileHandle(h);
}

std::u16string FakeHost::Ini(const char16_t* section, const char16_t* key) {
    char16_t value[1024] = {};
    // The default text lets a test tell a missing key from one with an empty value.
    plat::GetPrivateProfileStringW(section, key, u"<absent>", value, 1024, iniPath.c_str());
    return value;
}

void FakeHost::SetIni(const char16_t* section, const char16_t* key, const char16_t* value) {
    plat::WritePrivateProfileStringW(section, key, value, iniPath.c_str());
}

std::string FakeHost::Delivered() const {
    std::string all;
    for (const HookChunk& chunk : hook)
        all += chunk.bytes;
    return all;
}

// The pointers lead into `calls` and are good only until the next call is recorded, which may move
// the vector's elements.
std::vector<const FilterCall*> FakeHost::CallsOf(int32_t entry) const {
    std::vector<const FilterCall*> found;
    for (const FilterCall& call : calls) {
        if (call.entry == entry)
            found.push_back(&call);
    }
    return found;
}

}  // namespace testing_support
