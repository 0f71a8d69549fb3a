// The options request.
#pragma once

#include <cstdint>

#include "host/FLTCLIPDATA.h"

// The host's options dialog for the filter's settings.
int32_t RunOptionsDialog(FLTCLIPDATA* clip);
