// A proof of a DCS set: its plates rendered as a RIP renders them, their inks combined as they
// print (spot inks through their CMYK equivalents), shown in sRGB through a CMYK profile and
// written as a PNG picture. Built where LittleCMS 2, libpng and Ghostscript are at hand.
#pragma once

#include <filesystem>
#include <string>

#include "DcsInspect.h"

namespace dcsinspect {

struct ProofRequest {
    std::filesystem::path png;
    int dpi = 0;              // 0: the plates' own resolution
    std::string cmykProfile;  // "": Ghostscript's default_cmyk.icc
};

// The most pixels on a side of a proof, and in all.
constexpr int64_t kMaxProofSide = 100000;
constexpr int64_t kMaxProofPixels = int64_t{1} << 28;

// Writes the proof of the set `report` describes; false with the reason in `why`. The picture
// replaces `request.png` only once it is whole.
bool WriteProof(Report& report, ByteSource& main, const LocalResolver& resolver, const ProofRequest& request,
                std::string& why);

}  // namespace dcsinspect
