// The main file's header comments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "host/FLTCLIPDATA.h"

// The longest header comment line readers of DSC comments expect, line end not counted; a line
// that must hold a whole name or file name stays whole beyond it.
constexpr size_t kDscLineBytes = 255;

// Colour names, one per plate, plate 1 first, always at full length.
using PlateNameArray = std::vector<std::u16string>;

// What a PostScript file's data may hold, in the classes of the DSC comment "%%DocumentData",
// narrowest first: lines of 7-bit text, lines of 8-bit text, any bytes. A file that declares no
// class holds the narrowest.
enum class DocumentData { Clean7Bit, Clean8Bit, Binary };

// Header comments of the main file; fills `names` from the plate list. `data` is the widest class
// of what the main file carries: any but 7-bit text is declared in the comments. False when it
// fails, with 26484 set where the file cannot be written; memory running out throws
// std::bad_alloc, for RunGuarded to report.
bool WriteDcsHeader(FLTCLIPDATA* clip, const char16_t* commentsPath, PlateNameArray& names,
                    DocumentData data = DocumentData::Clean7Bit);
// The colour names of the clip data's plates, as the header writer reads them; false when the
// plate list has fewer entries than the clip data has plates.
bool ReadPlateNames(FLTCLIPDATA* clip, PlateNameArray& names);
// The "%%CreationDate" text: "Tue Dec 22 16:09:53 2026" (English names, 24-hour clock).
std::string FormatCreationDate(const std::tm& time);
// The body of a PostScript string for `text`: "(", ")" and backslash escaped, control characters
// and the second "%" of "%%" as \ooo.
std::string EscapePsString(const char* text);
