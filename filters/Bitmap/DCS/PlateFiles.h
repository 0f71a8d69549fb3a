// One export's plate files, from their naming to their publication.
#pragma once

#include <cstdint>
#include <memory>

#include "FileIo.h"
#include "PlatePath.h"
#include "host/FLTCLIPDATA.h"

// One export's plate files. The plates are written under their own names (so that each plate's
// title is its name) in a folder made for this export alone, never where a user's file may be:
// in the system's temporary folder for the single-file layout, beside the output for the
// multi-file layout, where Publish moves the whole set out to the output's folder once the export
// has succeeded. Every file not published goes with the object.
class PlateFiles {
public:
    PlateFiles() = default;
    PlateFiles(const PlateFiles&) = delete;
    PlateFiles& operator=(const PlateFiles&) = delete;
    // Room for `count` plates, not negative.
    void Allocate(int32_t count);
    // Names the plates for the layout and checks the names before anything is written; false with
    // the reason set.
    bool Name(FLTCLIPDATA* clip, bool multiFile);
    // The file plate `plate` (1-based) is written to, made empty; null with the reason set.
    const char16_t* Make(FLTCLIPDATA* clip, int32_t plate);
    // What the main file refers to, plate 1 first: the plates' own names (multi-file) or their
    // files (single-file).
    const PlatePath* Referenced() const { return names_.get(); }
    // Multi-file: every plate to its own name, the previous set's files first moved aside and
    // removed only once all the new ones are in place; on failure what was moved goes back, so the
    // folder holds the previous set or the new one. False with the reason set, 26481 when memory
    // ran out while the previous set was being moved aside.
    bool Publish(FLTCLIPDATA* clip);

private:
    int32_t count_ = 0;
    bool multiFile_ = false;
    char16_t outputFolder_[kPlatePathChars] = {};
    char16_t baseName_[kPlatePathChars] = {};  // the output's name without its extension
    TempFolder folder_;
    std::unique_ptr<TempFile[]> written_;
    std::unique_ptr<PlatePath[]> names_;
};
