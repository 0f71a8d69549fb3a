// A child clip data of the export's, made by the host for one run of another of its filters, and
// the raster settings such a child is given.
#pragma once

#include <cstdint>

#include "host/FLTCLIPDATA.h"

constexpr int32_t kUnitsPerInch = 254000;  // clip rectangle unit: 0.1 micrometre

// The child the host makes of `parent` (PXTLIB_CreateChildClipData), released on every path with
// the FMInternal record it was handed through SetInternal.
class ChildClip {
public:
    // Holds no child, with 26481 on the parent, when the host makes none.
    explicit ChildClip(FLTCLIPDATA* parent);
    ~ChildClip();
    ChildClip(const ChildClip&) = delete;
    ChildClip& operator=(const ChildClip&) = delete;
    explicit operator bool() const { return child_ != nullptr; }
    FLTCLIPDATA* operator->() const { return child_; }
    FLTCLIPDATA* get() const { return child_; }
    // `record` becomes the child's FMInternal data, deleted with the child.
    template <typename Record>
    void SetInternal(Record* record) {
        Release();
        record_ = record;
        release_ = [](void* owned) { delete static_cast<Record*>(owned); };
        child_->SetFMInternal(record);
    }

private:
    void Release();

    FLTCLIPDATA* child_;
    void* record_ = nullptr;
    void (*release_)(void*) = nullptr;
};

// Closes the file handle a host filter left on a child after a successful run, and clears it.
void CloseChildFileHandle(FLTCLIPDATA* child);
// A child's raster at `dpi`: its pixel size from the clip rectangle, truncated toward zero, and
// its resolution in dots per 1000 metres; false when a value does not fit the clip data's field.
bool SetPixelSize(FLTCLIPDATA* child, const RECT& rect, int32_t dpi);
bool SetResolution(FLTCLIPDATA* child, int32_t dpi);
