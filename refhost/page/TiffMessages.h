// libtiff reports through one process-wide handler; the host keeps the last report as text for
// its own error messages instead of letting the library print it, each thread its own.
#pragma once

#include <string>

namespace refhost {

// Installs the handler (once) and forgets the last report.
void CaptureTiffMessages();
// What libtiff reported last since CaptureTiffMessages, "" when nothing.
std::string LastTiffMessage();
// Reports, as libtiff would, what went wrong before libtiff was called.
void NoteTiffMessage(const std::string& message);

// libtiff ignores a tag it cannot read with no more than a warning, and a page read without a tag
// that decides it (its size, resolution and unit, samples, bits, inks, extra samples, planes)
// would come out wrong without a word. The first such warning since ForgetTiffWarnings (or
// CaptureTiffMessages), as a sentence that names the tag ("its XResolution tag is damaged
// (...)..."), "" when none; other warnings are dropped.
std::string PageTagWarning();
void ForgetTiffWarnings();

}  // namespace refhost
