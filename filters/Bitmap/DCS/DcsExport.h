// The export request.
#pragma once

#include <cstdint>

#include "host/FLTCLIPDATA.h"

// Writes the page as the settings ask: plates, main file, output; false with the reason set.
bool RunDcsExport(FLTCLIPDATA* clip);
