// ZebUtl, the host's side: questions asked on the console for the host's option dialogs. The
// question goes to stderr; the answer is a line of stdin, so answers can also be piped in (each
// piped answer is echoed after its question, which then ends its own line).
#pragma once

#include <cstdint>

#include "host/HostApi.h"

namespace ZebUtl {

// Asks for a whole number from `low` to `high`; an empty answer keeps `current` (brought within
// the range first: a stored value no choice stands for is not offered). Asks again after an
// answer out of range, at most three times. False when the question is abandoned: "q", end of
// input, or three bad answers.
ZEBUTL_API bool AskNumber(const char* question, int32_t current, int32_t low, int32_t high, int32_t& answer);

}  // namespace ZebUtl
