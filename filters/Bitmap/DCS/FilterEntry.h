// The module's entry points.
#pragma once

#include <cstdint>

#include "host/FLTCLIPDATA.h"

// The host's requests, and the module's load and unload notifications.
extern "C" int32_t FilterEntry(int32_t code, FLTCLIPDATA* clip);
int32_t LibraryEntryPoint(uint32_t reason);
