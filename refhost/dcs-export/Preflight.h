// What dcs-export checks before it runs an export request: a name or a page that the export could
// not write and read back exactly is refused with one line, before anything is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "refhost/dcs-export/Settings.h"
#include "refhost/page/Page.h"

namespace dcsexport {

// An ink name as the DCS comments spell it (UTF-8, with "(", ")" and "\" escaped and the second
// "%" of "%%" in octal) keeps its "%%PlateFile" line, offsets included, within the 255 bytes a
// DSC comment line has.
constexpr size_t kMaxInkNameBytes = 200;
// Every file of an export, and the single file with all plates, stays within what its 32-bit
// signed offsets and lengths reach.
constexpr int64_t kMaxFileBytes = INT32_MAX;

// The output's name is one the filter names its files by exactly: valid UTF-8 (the filter works
// in UTF-16) and, in its last part, no backslash (which the filter reads as a folder separator).
bool CheckOutputName(const std::string& output, std::string& error);

// The page is a regular file, or a link to one: a FIFO or a device would leave its reading waiting
// or reading without end. A page that does not exist is left to its reading, which says so.
bool CheckPageFile(const std::string& page, std::string& error);

// Every ink name is one the DCS comments can carry: no control characters but tabs, and within
// kMaxInkNameBytes as they spell it.
bool CheckInkNames(const refhost::Page& page, std::string& error);

// In the multi-file layout the plates are written beside the output: its folder is one this run
// may write in, else the system's reason ("No such file or directory", "Permission denied"), as
// the output's own creation gives it in the single-file layout.
bool CheckPlateFolder(const std::string& output, std::string& error);

// The page fits the clip data's 32-bit fields, and every file the export writes (each plate, the
// main or single file with its preview) fits within kMaxFileBytes, counted at its largest for
// the settings the request runs with; `exportBytes` is what those files take together at most.
bool CheckExportSize(const refhost::Page& page, const PrivateIni& ini, int64_t& exportBytes, std::string& error);

// Whether a run that has already counted `runBytes` for its earlier pages can take `exportBytes`
// more within `maxOutput` (--max-output); counts them in when it can.
bool CheckRunSize(int64_t exportBytes, int64_t maxOutput, int64_t& runBytes, std::string& error);

// The composite the settings ask for, in plates' worth of samples (4 for CMYK at the plates'
// resolution, 0 for none), so that the progress display can count it.
double CompositeInPlates(const refhost::Page& page, const PrivateIni& ini);

}  // namespace dcsexport
