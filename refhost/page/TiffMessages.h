// libtiff reports through one process-wide handler; the host keeps the last report as text for
// its own error messages instead of letting the library print it.
#pragma once

#include <string>

namespace refhost {

// Installs the handler (once) and forgets the last report.
void CaptureTiffMessages();
// What libtiff reported last since CaptureTiffMessages, "" when nothing.
const std::string& LastTiffMessage();

}  // namespace refhost
