// The plates and the composite, each written to its own EPS file by the host's EPS filter.
#pragma once

#include <cstdint>

#include "PlatePath.h"
#include "host/FLTCLIPDATA.h"

// The plate's own file name: the output's drive, folder and base name with the plate number as
// extension; null with 26505 when it does not fit.
PlatePath PlateFileName(FLTCLIPDATA* clip, int32_t plate);
// The host's EPS filter writes the plate into `path`; false with the reason it gives for a
// failure on the parent.
bool ExportPlateToFile(FLTCLIPDATA* parent, int32_t plate, const char16_t* path);
// The host's EPS filter writes the page's composite for the choice `composite` into `path`.
bool ExportCompositeToFile(FLTCLIPDATA* parent, int32_t composite, const char16_t* path);
