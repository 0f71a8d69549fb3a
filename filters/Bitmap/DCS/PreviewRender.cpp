// The preview behind the PostScript section: the host renders the page once more, as a TIFF or
// metafile, into a file of ours.
#include <iterator>
#include <limits>
#include <new>

#include "PreviewRender.h"

#include "ChildClip.h"
#include "DcsSettings.h"
#include "host/DcsContract.h"
#include "host/FLTCLIPDATA.h"
#include "platform/platform.h"

// Handed to the preview child as its FMInternal data: the host's preview state.
struct PreviewInternalRecord {
    int32_t leading;
    FLTCLIPDATA embedded;
    int32_t trailing[10];
};
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(PreviewInternalRecord) == 1244, "32-bit preview record is 1244 bytes");
#endif

// The raster marks a host's raster preview filters look for: the clip reference's kind, and the
// preview record's trailing integers set to 1.
constexpr int32_t kRasterReferenceKind = 1;
constexpr int kRasterMarkSlots[] = {5, 7};

// Null when memory runs out: a record that cannot be had is a preview that failed, which the
// output writer reports as such (26484), not an allocation for the entry's guard.
static PreviewInternalRecord* MakePreviewRecord(const PreviewInternalRecord* parent) {
    auto* record = new (std::nothrow) PreviewInternalRecord{};
    if (record == nullptr || parent == nullptr)
        return record;
    record->embedded.CopyFrom(&parent->embedded);
    record->leading = parent->leading;
    for (int i = 0; i < 10; ++i)
        record->trailing[i] = parent->trailing[i];
    return record;
}

// The preview's depth by "HeaderType" 0 to 4; another value leaves the child's depth as it is.
struct PreviewDepth {
    int32_t bitsPerPixel;
    bool gray;  // colour otherwise, or black and white at 1 bit
};
constexpr PreviewDepth kPreviewDepths[] = {{1, false}, {4, true}, {4, false}, {8, true}, {8, false}};

static void SetDepth(FLTCLIPDATA* child, int32_t headerType) {
    if (headerType < 0 || headerType >= static_cast<int32_t>(std::size(kPreviewDepths)))
        return;
    const PreviewDepth& depth = kPreviewDepths[headerType];
    child->SetBitsPerPixel(depth.bitsPerPixel);
    if (depth.gray)
        child->SetRImageType(kImageTypeGray);
}

static void SetRasterMarks(FLTCLIPDATA* child) {
    tagCLIPREFERENCE& reference = child->GetClipReference();
    reference.kind = kRasterReferenceKind;
    reference.flags = 0;
    reference.index = 0;
    auto* record = static_cast<PreviewInternalRecord*>(child->GetFMInternal());
    for (int slot : kRasterMarkSlots)
        record->trailing[slot] = 1;
}

// The filter and its raster settings by header format; false when a value does not fit.
static bool ChooseFilter(FLTCLIPDATA* child, int32_t headerFormat, int32_t dpi, int32_t headerType) {
    if (headerFormat == kHeaderFormatTiff) {
        child->SetFilterID(kFilterTiffPreview);
        if (!SetResolution(child, dpi))
            return false;
    } else if (headerFormat == kHeaderFormatRasterMetafile) {
        if (!SetResolution(child, dpi))
            return false;
        child->SetFilterID(kFilterRasterMetafile);
    } else {
        child->SetFilterID(kFilterMetafile);
        return true;
    }
    SetDepth(child, headerType);
    SetRasterMarks(child);
    return true;
}

static void PrepareChild(FLTCLIPDATA* clip, FLTCLIPDATA* child, const char16_t* previewPath) {
    child->SetCompression(0);
    child->SetFileName(previewPath);
    child->SetAppSettings(clip->GetAppSettings());
    child->SetAppSettings2(0);
    child->SetClipNo(1);
    child->SetNoOfClips(1);
    child->SetClipRect(clip->GetClipRect());
    child->SetPXTLibCB(clip->GetPXTLibCB());
    child->SetAppIniFile(clip->GetAppIniFile());
    child->SetVRXCallBack(clip->GetVRXCallBack());
    child->SetFMInternal(nullptr);
    // Whatever handle the child holds after the run is then the preview filter's, to be closed.
    child->SetFileHandle(nullptr);
    // The settings record belongs to the export's clip data alone; a child that shared it would
    // take it along when it is deleted.
    if (child->GetInternalFilterData() == clip->GetInternalFilterData())
        child->SetInternalFilterData(nullptr);
}

// Open the port, draw the page into it, write the file, finish.
static bool RunPreviewFilter(FLTCLIPDATA* clip, FLTCLIPDATA* child) {
    PXTLIBSCB* table = clip->GetPXTLibCB();
    child->SetAppSettings(kPreviewOpenPort);
    if (CallPxtLib(table, PXTLIB_RunFilter, child) == 0)
        return false;
    DRAWPAGEFN draw = clip->GetDrawPageFn();
    if (draw != nullptr)
        draw(child->GetUDIPort(), clip->GetFromPage(), clip->GetObjectsSelected(), clip->GetAppDocInterface(),
             clip->GetTaskProgress());
    child->SetAppSettings(kPreviewWriteFile);
    if (CallPxtLib(table, PXTLIB_RunFilter, child) == 0)
        return false;
    return CallPxtLib(table, PXTLIB_FinishFilter, child) != 0;
}

bool RenderPreview(FLTCLIPDATA* clip, const char16_t* previewPath, int32_t* headerFormat) {
    ChildClip child(clip);
    if (!child)
        return false;
    PrepareChild(clip, child.get(), previewPath);
    PreviewInternalRecord* record = MakePreviewRecord(static_cast<const PreviewInternalRecord*>(clip->GetFMInternal()));
    if (record == nullptr)
        return false;
    child.SetInternal(record);

    const char16_t* ini = child->GetAppIniFile();
    const int32_t dpi = ReadEpsSetting(ini, EPS_KEY_RESOLUTION, 72);
    if (!SetPixelSize(child.get(), clip->GetClipRect(), dpi))
        return false;
    const int32_t format = ReadEpsSetting(ini, EPS_KEY_HEADER_FORMAT, 1);
    *headerFormat = format;
    if (!ChooseFilter(child.get(), format, dpi, ReadEpsSetting(ini, EPS_KEY_HEADER_TYPE, 3)) ||
        !RunPreviewFilter(clip, child.get()))
        return false;
    CloseChildFileHandle(child.get());
    return true;
}
