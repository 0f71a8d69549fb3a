// The ink manager's options of dcs-export: inks merged onto other plates (--ink-alias,
// --spot-to-process) and what a plate sets up for its device (--screen, --transfer).
#pragma once

#include <string>

#include "refhost/dcs-export/Arguments.h"
#include "refhost/page/Page.h"

namespace dcsexport {

// Each option names inks of the page; false with a one-line reason that lists the page's inks
// when one names none of them.

// --ink-alias, before the page's spot colours are checked: a spot ink printed on another ink's
// plate needs no colour of its own.
bool ApplyInkAliases(const Arguments& args, refhost::Page& page, std::string& error);
// --spot-to-process, then --screen and --transfer on the plates left, once every spot ink has
// its colour.
bool ApplyPlateOptions(const Arguments& args, refhost::Page& page, std::string& error);

}  // namespace dcsexport
