// The main file's "%%PlateFile" comments, in the local and the offset forms.
#pragma once

#include <cstdint>
#include <string>

#include "DcsHeader.h"
#include "PlatePath.h"

// "%%PlateFile" blocks: the block's length in bytes, or one of the negative reasons.
constexpr int32_t kPlateLinesNoMemory = -1;
constexpr int32_t kPlateLinesNotRepresentable = -2;  // a plate file name the code page cannot spell
constexpr int32_t kPlateLinesBadFile = -3;  // a file that cannot be measured, or a position beyond 32 bits
// A plate file's name as the local form writes it: 0, or kPlateLinesNotRepresentable for a name
// the code page cannot spell exactly or that would break the line, kPlateLinesNoMemory.
int32_t LocalPlateFileName(const char16_t* path, std::string& narrowName);
int32_t FormatLocalPlateLines(const PlateNameArray& names, const PlatePath* platePaths, int32_t count,
                              std::string& block);
// headerBytes: the bytes that go in front of the main file in the delivered output (0 or 30).
int32_t FormatOffsetPlateLines(const PlateNameArray& names, const PlatePath* platePaths,
                               const char16_t* commentsPath, int32_t count, int32_t headerBytes,
                               std::string& block);
