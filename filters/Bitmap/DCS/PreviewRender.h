// The preview the host renders of the page, as a TIFF or metafile.
#pragma once

#include <cstdint>

#include "host/FLTCLIPDATA.h"

// Renders into `previewPath` and gives the "HeaderFormat" it used in `headerFormat`. False when
// the host makes no child (26481), or a setting or the host's preview filter fails (no number:
// the caller says what the failure costs).
bool RenderPreview(FLTCLIPDATA* clip, const char16_t* previewPath, int32_t* headerFormat);
