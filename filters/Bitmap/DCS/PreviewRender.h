// The preview the host renders of the page, as a TIFF or metafile.
#pragma once

#include <cstdint>

#include "host/FLTCLIPDATA.h"

// Renders into `previewPath` and gives the "HeaderFormat" it used in `headerFormat`.
int32_t RenderPreview(FLTCLIPDATA* clip, const char16_t* previewPath, int32_t* headerFormat);
