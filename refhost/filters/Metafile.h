// Windows metafiles (placeable WMF) that carry the page as one device-independent bitmap.
#pragma once

#include <cstdint>
#include <string>

namespace refhost {

// The page as it is shown, row by row, top row first: R G B triples, or gray levels.
class CompositeRaster {
public:
    virtual int32_t width() const = 0;
    virtual int32_t height() const = 0;
    virtual bool gray() const = 0;
    virtual const uint8_t* Row(int32_t y) const = 0;

protected:
    ~CompositeRaster() = default;
};

// Metafile coordinates are 16-bit: a bitmap has at most this many pixels on a side.
constexpr int32_t kMaxMetafileSide = 32767;

// The size the picture spans, in inches.
struct MetafileExtent {
    double width;
    double height;
};

// Writes `raster` stretched over `extent`: in gray at 1, 4 or 8 bits per pixel, or in colour at 24
// (a gray raster's levels in all three).
bool WriteMetafile(const std::u16string& path, const CompositeRaster& raster, int32_t bitsPerPixel,
                   MetafileExtent extent, std::string& why);

}  // namespace refhost
