// ZebUtils: path helpers of the host.
#pragma once

#include <string>

#include "HostApi.h"

namespace SystemIO {

class ZEBUTILS_API Path {
public:
    // Joins a folder and a file name with exactly one separator between them.
    static std::u16string Combine(const char16_t* folder, const char16_t* name);
};

}  // namespace SystemIO
