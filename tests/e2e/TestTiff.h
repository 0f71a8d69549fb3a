// TIFF pages for the dcs-export tests, written with libtiff.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Run.h"

namespace e2e {

// Sample s at (x, y) of a test TIFF, in 8 bits: (7x + 13y + 50s) mod 256. At 16 bits the file
// holds that value times 257 and off by 127 up or down, so that it scales back to it only when
// scaled with rounding.
uint8_t TestTiffSample(int32_t x, int32_t y, int32_t s);

// How a test TIFF stores its samples; the default is 8-bit, interleaved, uncompressed strips of
// 8 rows, in the machine's byte order.
struct TiffStorage {
    uint16_t bits = 8;  // other than 8 or 16, every sample is 0
    uint16_t sampleFormat = 1;  // a SAMPLEFORMAT_ value; 1 is unsigned integers
    bool planar = false;  // separate planes
    uint32_t tile = 0;  // square tiles of this side (a multiple of 16); 0: strips
    uint32_t rowsPerStrip = 8;
    uint16_t compression = 1;  // a COMPRESSION_ value; 1 is none
    bool bigEndian = false;
    // EXTRASAMPLE_ values of the samples past the colour ones; those not given are unspecified.
    std::vector<uint16_t> extraSamples = {};
    // The 8-bit value of sample s at (x, y).
    uint8_t (*sample)(int32_t x, int32_t y, int32_t s) = TestTiffSample;
    bool operator==(const TiffStorage&) const = default;
};

// A TIFF of `samples` samples per pixel as `photometric` (a PHOTOMETRIC_ value), at `dpi` (0:
// no resolution tags), with
// `inkNames` when given, stored as `storage` says. False when libtiff would not write it.
bool WriteTestTiff(const std::filesystem::path& path, int32_t width, int32_t height, float dpi,
                   uint16_t photometric, uint16_t samples, const std::vector<std::string>& inkNames = {},
                   const TiffStorage& storage = {});

// A large page in a small file: width x height pixels of `samples` 8-bit samples (separated when
// more than one), every sample 100, deflate-compressed with one strip compressed once and
// written for every strip. False when libtiff or zlib would not write it.
bool WriteFlatTiff(const std::filesystem::path& path, int32_t width, int32_t height, uint16_t samples, float dpi);

// The first page of a TIFF file as 8-bit samples, `channels` a pixel; empty when it is not one.
Raster ReadTiffRaster(const std::filesystem::path& path, int channels);

// How DamageTiffTag spoils a tag, as damaged files have it: its value's offset past the end of
// the file, or a type that no tag has.
enum class TagDamage { ValuePastTheEnd, UnknownType };

// Spoils `tag` in the first directory of the little-endian classic TIFF at `path`; false when the
// file is no such TIFF, has no such tag, or (ValuePastTheEnd) holds the value in the entry itself.
bool DamageTiffTag(const std::filesystem::path& path, uint16_t tag, TagDamage damage);

}  // namespace e2e
