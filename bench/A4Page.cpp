// An A4 page for the benchmarks: a CMYK TIFF of 8.27 x 11.69 inches at a given resolution,
// written a strip or a tile at a time, so that making a 1200 dpi page costs no memory.
//   bench_a4_page <dpi> <out.tif> [strips|tiles|noise]
// strips (the default): bands of ink, 8-bit, interleaved, uncompressed, the file a memory-mapped
// reader would hold whole; tiles: the same bands at 16 bits, in separate planes, in 256-pixel
// Deflate tiles; noise: every sample random, in uncompressed strips, the page that costs an
// encoder the most, read as fast as the disk cache gives it, for the speed benchmarks.
// Prints "<width> x <height>", the page's pixels.
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kRowsPerStrip = 32;
constexpr uint32_t kTile = 256;

// Ink s at (x, y): every row the same bands of ink, varying from row to row.
uint8_t Ink(uint32_t x, uint32_t y, uint32_t s, uint32_t width, uint32_t height) {
    const uint32_t band = x * 8 / width;
    switch (s) {
    case 0: return static_cast<uint8_t>(band * 32);
    case 1: return static_cast<uint8_t>(y * 255 / height);
    case 2: return static_cast<uint8_t>((band & 1) ? 200 : 0);
    default: return static_cast<uint8_t>((y / 64) % 2 ? 60 : 0);
    }
}

// Random samples (xorshift, the same page on every run).
void NoiseRow(std::vector<uint8_t>& row, uint64_t& state) {
    for (size_t at = 0; at < row.size(); at += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(&row[at], &state, std::min<size_t>(8, row.size() - at));
    }
}

bool WriteStrips(TIFF* tiff, uint32_t width, uint32_t height, bool noise) {
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, kRowsPerStrip);
    std::vector<uint8_t> row(size_t{width} * 4);
    uint64_t state = 0x9E3779B97F4A7C15u;
    for (uint32_t y = 0; y < height; ++y) {
        if (noise) {
            NoiseRow(row, state);
        } else {
            for (uint32_t x = 0; x < width; ++x)
                for (uint32_t s = 0; s < 4; ++s)
                    row[size_t{x} * 4 + s] = Ink(x, y, s, width, height);
        }
        if (TIFFWriteScanline(tiff, row.data(), y, 0) != 1)
            return false;
    }
    return true;
}

bool WriteTiles(TIFF* tiff, uint32_t width, uint32_t height) {
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tiff, TIFFTAG_ZIPQUALITY, 1);
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, kTile);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, kTile);
    std::vector<uint16_t> tile(size_t{kTile} * kTile);
    for (uint32_t s = 0; s < 4; ++s) {
        for (uint32_t y0 = 0; y0 < height; y0 += kTile) {
            for (uint32_t x0 = 0; x0 < width; x0 += kTile) {
                for (uint32_t r = 0; r < kTile; ++r)
                    for (uint32_t c = 0; c < kTile; ++c)
                        tile[size_t{r} * kTile + c] =
                            y0 + r < height && x0 + c < width ? Ink(x0 + c, y0 + r, s, width, height) * 257 : 0;
                if (TIFFWriteTile(tiff, tile.data(), x0, y0, 0, static_cast<uint16_t>(s)) < 0)
                    return false;
            }
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int dpi = argc == 3 || argc == 4 ? std::atoi(argv[1]) : 0;
    const std::string layout = argc == 4 ? argv[3] : "strips";
    if (dpi < 1 || dpi > 2400 || (layout != "strips" && layout != "tiles" && layout != "noise")) {
        std::fprintf(stderr, "usage: bench_a4_page <dpi 1-2400> <out.tif> [strips|tiles|noise]\n");
        return 2;
    }
    const auto width = static_cast<uint32_t>(8.27 * dpi + 0.5), height = static_cast<uint32_t>(11.69 * dpi + 0.5);
    TIFF* tiff = TIFFOpen(argv[2], "w");
    if (tiff == nullptr)
        return 1;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_CMYK);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<float>(dpi));
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<float>(dpi));
    const bool ok = layout == "tiles" ? WriteTiles(tiff, width, height) : WriteStrips(tiff, width, height, layout == "noise");
    TIFFClose(tiff);
    if (ok)
        std::printf("%u x %u\n", width, height);
    return ok ? 0 : 1;
}
