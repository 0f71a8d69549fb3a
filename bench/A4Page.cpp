// An A4 page for the page-size memory benchmark: an 8-bit CMYK TIFF of 8.27 x 11.69 inches at a
// given resolution, written a strip at a time, so that making a 600 dpi page costs no memory.
//   bench_a4_page <dpi> <out.tif> [noise]
// prints "<width> x <height>", the page's pixels.
// Every row holds the same bands of ink, varying from row to row; Deflate keeps the file small,
// so that reading it back maps little of it and the export's own memory is what is measured.
// With "noise" every sample is random and the file uncompressed: the page that costs an encoder
// the most, read as fast as the disk cache gives it, for the speed benchmarks.
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Bands of ink for the memory benchmark.
void BandsRow(std::vector<uint8_t>& row, uint32_t width, uint32_t y, uint32_t height) {
    for (uint32_t x = 0; x < width; ++x) {
        const uint32_t band = x * 8 / width;
        uint8_t* p = &row[size_t{x} * 4];
        p[0] = static_cast<uint8_t>(band * 32);
        p[1] = static_cast<uint8_t>(y * 255 / height);
        p[2] = static_cast<uint8_t>((band & 1) ? 200 : 0);
        p[3] = static_cast<uint8_t>((y / 64) % 2 ? 60 : 0);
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

}  // namespace

int main(int argc, char** argv) {
    const bool noise = argc == 4 && std::strcmp(argv[3], "noise") == 0;
    const int dpi = argc == 3 || noise ? std::atoi(argv[1]) : 0;
    if (dpi < 1 || dpi > 2400) {
        std::fprintf(stderr, "usage: bench_a4_page <dpi 1-2400> <out.tif> [noise]\n");
        return 2;
    }
    const auto width = static_cast<uint32_t>(8.27 * dpi + 0.5), height = static_cast<uint32_t>(11.69 * dpi + 0.5);
    TIFF* tiff = TIFFOpen(argv[2], "w");
    if (tiff == nullptr)
        return 1;
    constexpr uint32_t kRowsPerStrip = 32;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_CMYK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, noise ? COMPRESSION_NONE : COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, kRowsPerStrip);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<float>(dpi));
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<float>(dpi));
    std::vector<uint8_t> row(size_t{width} * 4);
    uint64_t state = 0x9E3779B97F4A7C15u;
    bool ok = true;
    for (uint32_t y = 0; y < height && ok; ++y) {
        if (noise)
            NoiseRow(row, state);
        else
            BandsRow(row, width, y, height);
        ok = TIFFWriteScanline(tiff, row.data(), y, 0) == 1;
    }
    TIFFClose(tiff);
    if (ok)
        std::printf("%u x %u\n", width, height);
    return ok ? 0 : 1;
}
