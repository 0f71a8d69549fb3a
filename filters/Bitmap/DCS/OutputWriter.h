// The delivered output: the PostScript, and the binary header and preview when the user asks for them.
#pragma once

#include <cstdint>

#include "host/FLTCLIPDATA.h"

// The bytes of the binary header in front of the PostScript.
constexpr int32_t kBinaryHeaderBytes = 30;
// withHeader: the user's "IncludeHeader" as the export read it once. False with the reason set;
// memory running out throws std::bad_alloc, for RunGuarded to report.
bool WriteFinalOutput(FLTCLIPDATA* clip, const char16_t* fileName, bool withHeader);
