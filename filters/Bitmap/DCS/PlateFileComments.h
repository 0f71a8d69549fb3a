// The main file's "%%PlateFile" comments, in the local and the offset forms.
#pragma once

#include <cstdint>
#include <string>

#include "DcsHeader.h"
#include "PlatePath.h"
#include "host/FLTCLIPDATA.h"

// Each fails with false and the reason on the clip data: 26506 (kErrNameNotRepresentable) for a
// name the code page cannot spell exactly or a file name that would break the line, 26484
// (kErrWriteOutput) for a file that cannot be measured or a position beyond 32 bits. Memory running
// out throws std::bad_alloc, for RunGuarded to report.

// A plate file's name as the local form writes it.
bool LocalPlateFileName(FLTCLIPDATA* clip, const char16_t* path, std::string& narrowName);
// "%%PlateFile" blocks into `block`; a plate without a path is refused as a name (local form) or as
// a file (offset form).
bool FormatLocalPlateLines(FLTCLIPDATA* clip, const PlateNameArray& names, const PlatePath* platePaths,
                           int32_t count, std::string& block);
// headerBytes: the bytes that go in front of the main file in the delivered output (0 or 30).
bool FormatOffsetPlateLines(FLTCLIPDATA* clip, const PlateNameArray& names, const PlatePath* platePaths,
                            const char16_t* commentsPath, int32_t count, int32_t headerBytes, std::string& block);
