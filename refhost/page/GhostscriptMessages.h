// What Ghostscript prints, read for what the host needs of it: why a page could not be had, and
// how many pages a PDF has. Its messages are text for people, so each is matched by the words
// Ghostscript uses, and what is quoted of them is cut to one short line of plain text.
#pragma once

#include <cstddef>
#include <string>

namespace refhost {

// Why Ghostscript gave no usable page `number`, from what it printed (its standard output, a line
// break, its standard error) when it could separate `maxSpots` spot inks; "" when it said nothing
// that tells.
std::string GhostscriptComplaint(const std::string& said, int number, size_t maxSpots);

// The pages a line of Ghostscript's information on a PDF counts ("File has 12 pages."), 0 when it
// gives no count (a file it cannot read: reading its first page then says why). The first line
// that counts is the one: it comes before anything the file says of itself.
int PdfPageCount(const std::string& said);

}  // namespace refhost
