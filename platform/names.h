// Names the backends and the host make from a file's name.
#pragma once

#include <string>

namespace plat {

// ".<name>.lock" in the folder of `path`, the name cut (never inside a surrogate pair) where it is
// long; empty for a path that names no file.
std::u16string LockFileOf(const char16_t* path);

// The UTF-8 file name `name` cut to at most `bytes` bytes, never inside a character, so that the
// longer names made from it still fit where a file name must.
std::string CutName(std::string name, size_t bytes);

}  // namespace plat
