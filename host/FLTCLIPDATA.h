// PXTFLT: the filter framework's description of one filter request, its callback table and hook set.
#pragma once

#include <cstdint>

#include "HostApi.h"
#include "ZebUtl.h"

class FLTCLIPDATA;
class IOrvaneCmn_Doc;  // the host's document; opaque to filters

// Clip reference: four 32-bit members; the fourth points to the page's plate list
// ("Name,c,m,y,k" entries separated by line feeds, UTF-16, terminated).
struct tagCLIPREFERENCE {
    int32_t kind;
    int32_t index;
    int32_t flags;
    char16_t* plateList;
};

struct tagTILEINFO {
    int32_t tileWidth;
    int32_t tileHeight;
    int32_t tilesAcross;
    int32_t tilesDown;
    int32_t tileX;
    int32_t tileY;
    int32_t overlap;
    int32_t flags;
    int32_t reserved[3];
};

// Appends bytes to the output in call order; percent is 0 to 100. The result is ignored.
typedef int32_t (*WRITEHOOKFN)(FLTCLIPDATA* clip, const uint8_t* bytes, int32_t count, int32_t percent);

struct tag_HOOKSET {
    WRITEHOOKFN WriteHook;
    void* otherHooks[10];
};

struct tagFILTERCOLORCONTEXT {
    int32_t intent;
    int32_t flags;
    void* sourceProfile;
    void* targetProfile;
};

typedef int32_t (*PLAYTOPORTFN)(void* port, FLTCLIPDATA* clip);
typedef int32_t (*PLAYTOPORTEXFN)(void* port, FLTCLIPDATA* clip, void* data);
// Draws page `page` into `port`, the port a running filter opened (GetUDIPort).
typedef void (*DRAWPAGEFN)(void* port, int32_t page, int32_t objectsSelected, IOrvaneCmn_Doc* doc,
                           ZebUtl::ITaskProgress* progress);
typedef void (*DRAWPAGEEXFN)(void* port, int32_t page, int32_t objectsSelected, IOrvaneCmn_Doc* doc,
                             ZebUtl::ITaskProgress* progress, void* data);
typedef void* (*APPMFCSTATEFN)();
typedef int32_t (*RESAMPLEFN)(FLTCLIPDATA* clip);
typedef int32_t (*APPAUTOSENSEFN)(FLTCLIPDATA* clip);

// Callback table: entries called by index, each given one clip data. Entry 227 returns a
// clip data pointer; the others return nonzero for success.
typedef intptr_t (*PXTLIBFN)(FLTCLIPDATA* clip);
enum : int32_t {
    PXTLIB_RunFilter = 1,
    PXTLIB_FinishFilter = 4,
    PXTLIB_RunFilterOptions = 6,
    PXTLIB_CreateChildClipData = 227,
    PXTLIB_EntryCount = 256,
};
struct PXTLIBSCB {
    PXTLIBFN entries[PXTLIB_EntryCount];
};

// Every property: (type, name). Getters return scalars by value and records by reference.
#define FLTCLIPDATA_SCALARS(X)                                                                  \
    X(PLAYTOPORTFN, PlayToPortFn) X(PLAYTOPORTEXFN, PlayToPortExFn) X(void*, PlayToPortExData)   \
    X(DRAWPAGEFN, DrawPageFn) X(DRAWPAGEEXFN, DrawPageExFn) X(int32_t, ObjectsSelected)          \
    X(uint32_t, AppSettings) X(uint32_t, AppSettings2) X(int32_t, Width) X(int32_t, Height)      \
    X(int32_t, ActualBitsPerPixel) X(int32_t, XResolution) X(int32_t, YResolution)               \
    X(int32_t, Compression) X(const char16_t*, FileName) X(int32_t, InternalType)                \
    X(uint32_t, ErrorNo) X(int32_t, ClrUsed) X(uint32_t, FileSize) X(void*, ExtraFilterData)     \
    X(void*, AppKey) X(const char16_t*, CompressionRatio) X(const char16_t*, BuildStamp)         \
    X(const char16_t*, PxtFileVersion) X(const char16_t*, PxtFileLocalID) X(void*, VRXCallBack)  \
    X(HWND, HwndParent) X(IOrvaneCmn_Doc*, AppDocInterface) X(const char16_t*, ClientAppName)    \
    X(const char16_t*, AppIniFile) X(PXTLIBSCB*, PXTLibCB) X(int32_t, ThumbnailBPP)              \
    X(void*, DialogData) X(void*, Rdisplay) X(void*, DuotoneData) X(const char16_t*, AdditionalDll) \
    X(void*, FilterBlackBox) X(uint32_t, RImageType) X(ZebUtl::ITaskProgress*, TaskProgress)     \
    X(APPMFCSTATEFN, AppMFCStateFn) X(RESAMPLEFN, ResampleFn) X(APPAUTOSENSEFN, AppAutoSenseFn)  \
    X(int32_t, Hooks) X(uint8_t*, VectorMask) X(int32_t, NotLoadBitmap)                          \
    X(const char16_t*, FileName1) X(void*, FileData) X(HANDLE, MemoryFileHandle)                 \
    X(void*, MemoryFile) X(void*, SecondaryMemoryFile) X(void*, UDIPort) X(void*, UDIInterface)  \
    X(const char16_t*, ErrorMsg) X(void*, RGBPalette) X(void*, InternalFilterData)               \
    X(int32_t, CompressionType) X(const char16_t*, FilterDescription) X(const char16_t*, KeyWords) \
    X(const char16_t*, Notes) X(HANDLE, AppPaletteHandle) X(void*, AppPalette) X(void*, UDIImage) \
    X(void*, RIMG) X(HANDLE, FileHandle) X(void*, FMInternal) X(int32_t, FilterID)               \
    X(int32_t, FromPage) X(int32_t, ToPage) X(int32_t, TotalPages) X(int32_t, BitsPerPixel)      \
    X(int32_t, ClipNo) X(int32_t, NoOfClips)

#define FLTCLIPDATA_RECORDS(X)                                                                  \
    X(RECT, ClipRect) X(tagCLIPREFERENCE, ClipReference) X(RECT, LogPageRect)                    \
    X(tagTILEINFO, TileInfo) X(tag_HOOKSET, HookSet) X(tagFILTERCOLORCONTEXT, FilterColorContext) \
    X(RECT, EPSFacingPagesLogPageRect)

class PXTFLT_API FLTCLIPDATA {
public:
    FLTCLIPDATA();
    virtual ~FLTCLIPDATA();
    // A new clip data describing the same request (the host's child derivation starts here).
    virtual FLTCLIPDATA* Clone() const;
    // Every property back to its initial value.
    virtual void Clear();
    // Copies every property of `source` into this clip data.
    virtual void CopyFrom(const FLTCLIPDATA* source);

    FLTCLIPDATA(const FLTCLIPDATA&) = delete;
    FLTCLIPDATA& operator=(const FLTCLIPDATA&) = delete;

#define FLTCLIPDATA_SCALAR_ACCESS(T, N) \
    T Get##N() const { return props_.N; } \
    void Set##N(T value) { props_.N = value; }
#define FLTCLIPDATA_RECORD_ACCESS(T, N) \
    T& Get##N() { return props_.N; } \
    const T& Get##N() const { return props_.N; } \
    void Set##N(const T& value) { props_.N = value; }
    FLTCLIPDATA_SCALARS(FLTCLIPDATA_SCALAR_ACCESS)
    FLTCLIPDATA_RECORDS(FLTCLIPDATA_RECORD_ACCESS)
#undef FLTCLIPDATA_SCALAR_ACCESS
#undef FLTCLIPDATA_RECORD_ACCESS

private:
    struct Properties {
#define FLTCLIPDATA_FIELD(T, N) T N;
        FLTCLIPDATA_SCALARS(FLTCLIPDATA_FIELD)
        FLTCLIPDATA_RECORDS(FLTCLIPDATA_FIELD)
#undef FLTCLIPDATA_FIELD
    };
    Properties props_;
    // Room the framework keeps for itself; on 32-bit builds the object is 1200 bytes.
    static constexpr unsigned kReserved = sizeof(void*) == 4 ? 1196 - sizeof(Properties) : 64;
    uint8_t reserved_[kReserved];
};

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(FLTCLIPDATA) == 1200, "32-bit FLTCLIPDATA is 1200 bytes");
static_assert(sizeof(tag_HOOKSET) == 44, "32-bit hook set is 44 bytes");
static_assert(sizeof(tagTILEINFO) == 44, "tile info is 44 bytes");
static_assert(sizeof(tagCLIPREFERENCE) == 16, "32-bit clip reference is 16 bytes");
static_assert(sizeof(RECT) == 16, "RECT is 16 bytes");
#endif

// Calls callback table entry `index` of `table` with `clip`; 0 when the table or entry is missing.
inline intptr_t CallPxtLib(const PXTLIBSCB* table, int32_t index, FLTCLIPDATA* clip) {
    if (table == nullptr || index < 0 || index >= PXTLIB_EntryCount || table->entries[index] == nullptr)
        return 0;
    return table->entries[index](clip);
}
