// What dcs-export tells of an export in words: the summary of what it wrote, and the message for
// spot inks the command leaves without a colour.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "refhost/PXTFLT/PxtHost.h"

namespace dcsexport {

// The lines printed after an export that wrote `output` (as shown), `bytes` long, with the plates
// of `inks` (UTF-8, in plate order), inside it or, `multiFile`, each in its file beside it (whose
// size is read from the file when it can be); `written` names the composite and the preview the
// host's filters wrote:
//   page.eps: 1.21 MiB (1268734 bytes), DCS 2.0 single file, 5 plates inside it, TIFF preview ...
//     plate 1  Cyan
std::string Summary(const std::string& output, int64_t bytes, const std::vector<std::string>& inks, bool multiFile,
                    const std::vector<pxt::WrittenFile>& written);

// Every spot ink of `uncoloured` (UTF-8) in one message, with the --spot options that would give
// each one a colour: by name when the page's file names its inks (`inksNamed`), else in the order
// of its `spotChannels` channels.
std::string MissingSpotsMessage(const std::vector<std::string>& uncoloured, bool inksNamed, size_t spotChannels);

}  // namespace dcsexport
