// Paths the plug-in makes: their buffer size and their owner.
#pragma once

#include <cstdint>
#include <memory>

constexpr uint32_t kPlatePathChars = 260;  // plate path buffer, terminator included

// A wide path owned by whoever holds it.
using PlatePath = std::unique_ptr<char16_t[]>;
