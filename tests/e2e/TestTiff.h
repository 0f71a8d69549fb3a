// TIFF pages for the dcs-export tests, written with libtiff.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace e2e {

// An 8-bit, interleaved TIFF of `samples` samples per pixel as `photometric` (a PHOTOMETRIC_
// value), at `dpi`, with `inkNames` when given; sample s at (x, y) is (7x + 13y + 50s) mod 256.
// False when libtiff would not write it.
bool WriteTestTiff(const std::filesystem::path& path, int32_t width, int32_t height, float dpi,
                   uint16_t photometric, uint16_t samples, const std::vector<std::string>& inkNames = {});

// A large page in a small file: width x height pixels of `samples` 8-bit samples (separated when
// more than one), every sample 100, deflate-compressed with one strip compressed once and
// written for every strip. False when libtiff or zlib would not write it.
bool WriteFlatTiff(const std::filesystem::path& path, int32_t width, int32_t height, uint16_t samples, float dpi);

}  // namespace e2e
