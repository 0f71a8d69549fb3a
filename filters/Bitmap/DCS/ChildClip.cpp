// The child clip data both of the plug-in's runs of other host filters use: the plates and the
// composite through the EPS filter, the preview through a TIFF or metafile filter.
#include "ChildClip.h"

#include <limits>

#include "host/DcsContract.h"
#include "platform/platform.h"

ChildClip::ChildClip(FLTCLIPDATA* parent)
    : child_(reinterpret_cast<FLTCLIPDATA*>(CallPxtLib(parent->GetPXTLibCB(), PXTLIB_CreateChildClipData, parent))) {
    if (child_ == nullptr)
        parent->SetErrorNo(kErrNoMemory);
}

ChildClip::~ChildClip() {
    if (child_ == nullptr)
        return;
    Release();
    delete child_;
}

void ChildClip::Release() {
    if (record_ == nullptr)
        return;
    // Cleared first, so that the child never points at a record that is gone.
    if (child_->GetFMInternal() == record_)
        child_->SetFMInternal(nullptr);
    release_(record_);
    record_ = nullptr;
}

void CloseChildFileHandle(FLTCLIPDATA* child) {
    // Cleared once closed, so that nothing that sees the child later closes it again.
    if (child->GetFileHandle() != nullptr) {
        plat::CloseHandle(child->GetFileHandle());
        child->SetFileHandle(nullptr);
    }
}

static bool FitsInt32(int64_t value) {
    return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
}

bool SetPixelSize(FLTCLIPDATA* child, const RECT& rect, int32_t dpi) {
    const int64_t width = (int64_t{rect.right} - rect.left) * dpi / kUnitsPerInch;
    const int64_t height = (int64_t{rect.top} - rect.bottom) * dpi / kUnitsPerInch;
    if (!FitsInt32(width) || !FitsInt32(height))
        return false;
    child->SetWidth(static_cast<int32_t>(width));
    child->SetHeight(static_cast<int32_t>(height));
    return true;
}

bool SetResolution(FLTCLIPDATA* child, int32_t dpi) {
    const int64_t resolution = static_cast<int64_t>(static_cast<double>(int64_t{dpi} * 1000000) / 25.4);
    if (!FitsInt32(resolution))
        return false;
    child->SetXResolution(static_cast<int32_t>(resolution));
    child->SetYResolution(child->GetXResolution());
    return true;
}
