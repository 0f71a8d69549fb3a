// The options request.
#pragma once

#include <cstdint>

#include "host/FLTCLIPDATA.h"

// The host's options dialog for the filter's settings; false with the reason set.
bool RunOptionsDialog(FLTCLIPDATA* clip);
