// The export request.
#pragma once

#include <cstdint>

#include "host/FLTCLIPDATA.h"

// Writes the page as the settings ask: plates, main file, output.
int32_t RunDcsExport(FLTCLIPDATA* clip);
