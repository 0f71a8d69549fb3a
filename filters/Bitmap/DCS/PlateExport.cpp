// One colour plate of the page, written to its own EPS file by the host's EPS filter.
#include <limits>

#include "PlateExport.h"

#include "ChildClip.h"
#include "DcsSettings.h"
#include "FilterResult.h"
#include "PlatePath.h"
#include "host/DcsContract.h"
#include "host/FLTCLIPDATA.h"
#include "platform/platform.h"

// The output file's drive, folder and base name with the plate number as extension, into a
// buffer of kPlatePathChars; false when a part or the whole does not fit.
static bool MakePlatePath(const char16_t* outputName, int32_t plate, char16_t* path) {
    path[0] = 0;
    char16_t drive[plat::kMaxDrive], dir[plat::kMaxDir], fname[plat::kMaxFname], ext[plat::kMaxExt] = {};
    if (plat::SplitPath(outputName != nullptr ? outputName : u"", drive, plat::kMaxDrive, dir, plat::kMaxDir,
                        fname, plat::kMaxFname, ext, plat::kMaxExt) != 0)
        return false;
    FormatInt(ext, plat::kMaxExt, plate);
    return plat::MakePath(path, kPlatePathChars, drive, dir, fname, ext) == 0;
}

PlatePath PlateFileName(FLTCLIPDATA* clip, int32_t plate) {
    PlatePath path(new char16_t[kPlatePathChars]);
    if (!MakePlatePath(clip->GetFileName(), plate, path.get())) {
        clip->SetErrorNo(kErrPathTooLong);
        return nullptr;
    }
    return path;
}

// Everything of the parent that the host's EPS filter needs to draw the page as the parent would.
static void CopyRequestProperties(const FLTCLIPDATA* parent, FLTCLIPDATA* child) {
#define COPY(N) child->Set##N(parent->Get##N());
    COPY(PlayToPortFn) COPY(PlayToPortExFn) COPY(PlayToPortExData) COPY(DrawPageFn) COPY(DrawPageExFn)
    COPY(ObjectsSelected) COPY(AppSettings) COPY(AppSettings2) COPY(Width) COPY(Height)
    COPY(ActualBitsPerPixel) COPY(XResolution) COPY(YResolution) COPY(Compression) COPY(FileName)
    COPY(InternalType) COPY(ClipRect) COPY(ErrorNo) COPY(ClrUsed) COPY(FileSize) COPY(ExtraFilterData)
    COPY(AppKey) COPY(CompressionRatio) COPY(BuildStamp) COPY(PxtFileVersion) COPY(PxtFileLocalID)
    COPY(ClipReference) COPY(VRXCallBack) COPY(HwndParent) COPY(AppDocInterface) COPY(ClientAppName)
    COPY(LogPageRect) COPY(AppIniFile) COPY(PXTLibCB) COPY(ThumbnailBPP) COPY(DialogData) COPY(Rdisplay)
    COPY(DuotoneData) COPY(AdditionalDll) COPY(FilterBlackBox) COPY(RImageType) COPY(TileInfo)
    COPY(TaskProgress) COPY(AppMFCStateFn) COPY(ResampleFn) COPY(AppAutoSenseFn) COPY(Hooks) COPY(HookSet)
    COPY(VectorMask) COPY(FilterColorContext) COPY(NotLoadBitmap) COPY(EPSFacingPagesLogPageRect)
#undef COPY
}

// What belongs to the parent alone: its settings record, files, memory files, palette and ports.
static void ResetParentOnlyProperties(FLTCLIPDATA* child) {
#define RESET(N) child->Set##N({});
    RESET(FileName1) RESET(FileData) RESET(MemoryFileHandle) RESET(MemoryFile) RESET(SecondaryMemoryFile)
    RESET(UDIPort) RESET(UDIInterface) RESET(ErrorMsg) RESET(RGBPalette) RESET(InternalFilterData)
    RESET(CompressionType) RESET(FilterDescription) RESET(KeyWords) RESET(Notes) RESET(AppPaletteHandle)
    RESET(AppPalette) RESET(UDIImage) RESET(RIMG) RESET(FileHandle) RESET(FMInternal)
#undef RESET
}

// The resolution at which `pixels` cover what `pagePixels` cover at `pageResolution`, rounded to
// the nearest unit; false when it does not fit the clip data's field.
static bool SpanningResolution(int32_t pageResolution, int32_t pagePixels, int32_t pixels, int32_t* resolution) {
    if (pageResolution <= 0 || pagePixels <= 0 || pixels < 0)
        return false;
    const int64_t spanning = (int64_t{pageResolution} * pixels + pagePixels / 2) / pagePixels;
    if (spanning > std::numeric_limits<int32_t>::max())
        return false;
    *resolution = static_cast<int32_t>(spanning);
    return true;
}

// The raster a composite choice asks for: the page's own, or the whole page in the whole pixels
// the proof resolution gives. Those pixels span the page the plates cover, each axis at the
// resolution that makes them do so: at the proof resolution itself a page whose size is no whole
// number of proof pixels would come out smaller than its plates. The page's pixels are square at
// its horizontal resolution, as the main file's bounding box counts them.
static bool SetCompositeRaster(const FLTCLIPDATA* parent, int32_t composite, FLTCLIPDATA* child) {
    child->SetBitsPerPixel(composite == kCompositeGray72 ? kCompositeGrayBits : kCompositeCmykBits);
    if (composite == kCompositeFull)
        return true;
    int32_t x = 0, y = 0;
    if (!SetPixelSize(child, parent->GetClipRect(), kCompositeProofDpi) ||
        !SpanningResolution(parent->GetXResolution(), parent->GetWidth(), child->GetWidth(), &x) ||
        !SpanningResolution(parent->GetXResolution(), parent->GetHeight(), child->GetHeight(), &y))
        return false;
    child->SetXResolution(x);
    child->SetYResolution(y);
    return true;
}

// A child of `parent` for the host's EPS filter writing into `path`: `page` is the plate, or
// kCompositePage for the composite.
static bool RunEpsChild(FLTCLIPDATA* parent, int32_t page, int32_t composite, const char16_t* path) {
    ChildClip child(parent);
    if (!child)
        return false;
    CopyRequestProperties(parent, child.get());
    ResetParentOnlyProperties(child.get());
    child->SetFromPage(page);
    child->SetToPage(page);
    child->SetFileName(path);
    child->SetFilterID(kFilterEps);
    child->SetBitsPerPixel(8);
    if (page == kCompositePage && !SetCompositeRaster(parent, composite, child.get()))
        return Refuse(parent, kErrWriteOutput);
    if (CallPxtLib(parent->GetPXTLibCB(), PXTLIB_RunFilter, child.get()) == 0) {
        // The host's reason, so that it can say why; the child started with the parent's number.
        if (child->GetErrorNo() != 0)
            parent->SetErrorNo(child->GetErrorNo());
        return false;
    }
    CloseChildFileHandle(child.get());
    return true;
}

bool ExportPlateToFile(FLTCLIPDATA* parent, int32_t plate, const char16_t* path) {
    return RunEpsChild(parent, plate, kCompositeNone, path);
}

bool ExportCompositeToFile(FLTCLIPDATA* parent, int32_t composite, const char16_t* path) {
    return RunEpsChild(parent, kCompositePage, composite, path);
}
