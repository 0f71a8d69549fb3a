// Rows of a TIFF page's samples as 8-bit ink coverage, read in order and only as far as they are
// asked for: strips through libtiff's scanline reader (one strip's data in hand at a time), tiles
// a tile row at a time keeping only the rows and samples wanted, separate planes only for the
// samples wanted. Memory follows the page's width, never its height.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tiffio.h>

namespace refhost {

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// Opens `path` for reading, never memory-mapped (a mapped page costs its whole size in resident
// memory), with libtiff's complaints captured rather than printed (LastTiffMessage). libtiff knows
// the file only as `shownAs`, so its messages never name a path of the run's temporary folder.
TiffHandle OpenTiff(const std::string& path, const std::string& shownAs);

// The ICC profile the current image carries (tag 34675), as its bytes; empty when it has none.
std::vector<uint8_t> EmbeddedProfile(TIFF* tiff);

// The directories of the open file that are pages, in order (0 is the first directory): its
// images, less the reduced-resolution ones (previews and thumbnails), which are no page. The
// directories are walked once, each read after the one before, so that the cost follows the
// number of pages.
std::vector<tdir_t> TiffPageDirectories(TIFF* tiff);
// Makes directory `directory` (one TiffPageDirectories gave) the file's current image; false when
// it cannot be read.
bool SelectTiffDirectory(TIFF* tiff, tdir_t directory);

// The most pixels on a side of a page the readers take.
constexpr uint32_t kMaxTiffSide = 100000;

// How a file stores its samples: everything the readers rely on, checked again on every read.
struct TiffLayout {
    tdir_t directory = 0;  // the image's directory, 0 first
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bits = 8;  // 8 or 16 per sample
    uint16_t samples = 1;
    bool planar = false;
    uint32_t tileWidth = 0;  // 0: strips
    uint32_t tileLength = 0;
    bool operator==(const TiffLayout&) const = default;
};

// The layout of the open file, or false with what would make it readable in `why`.
bool ReadLayout(TIFF* tiff, TiffLayout& layout, std::string& why);

class TiffRows {
public:
    virtual ~TiffRows() = default;
    // Makes file row `row` current; rows come in non-decreasing order. False when the file
    // cannot be read (the reason in error()).
    virtual bool Read(uint32_t row) = 0;
    // Wanted sample i of the current row: width bytes of coverage, 0 none, 255 full.
    virtual const uint8_t* Ink(size_t i) const = 0;
    const std::string& error() const { return error_; }

protected:
    bool Fail(const std::string& what);
    std::string error_;
};

// A reader of `samples` (the file's sample numbers) of the file at `path` (named `shownAs` in its
// messages), which must still have `layout`. `rows` lists every row that will be read, non-decreasing. `invert`: the file stores
// lightness (255 white) rather than ink. Null with the reason in `why`.
std::unique_ptr<TiffRows> OpenTiffRows(const std::string& path, const std::string& shownAs, const TiffLayout& layout,
                                       const std::vector<uint16_t>& samples, const std::vector<uint32_t>& rows,
                                       bool invert, std::string& why);

// For each of `count` places (rows or columns) of a raster, the nearest of `from` places of the
// file.
std::vector<uint32_t> NearestPlaces(int32_t count, uint32_t from);

}  // namespace refhost
