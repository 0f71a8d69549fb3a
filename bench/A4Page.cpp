// An A4 page for the page-size memory benchmark: an 8-bit CMYK TIFF of 8.27 x 11.69 inches at a
// given resolution, written a strip at a time, so that making a 600 dpi page costs no memory.
//   bench_a4_page <dpi> <out.tif>
// prints "<width> x <height>", the page's pixels.
// Every row holds the same bands of ink, varying from row to row; Deflate keeps the file small,
// so that reading it back maps little of it and the export's own memory is what is measured.
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    const int dpi = argc == 3 ? std::atoi(argv[1]) : 0;
    if (dpi < 1 || dpi > 2400) {
        std::fprintf(stderr, "usage: bench_a4_page <dpi 1-2400> <out.tif>\n");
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
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, kRowsPerStrip);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<float>(dpi));
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<float>(dpi));
    std::vector<uint8_t> row(size_t{width} * 4);
    bool ok = true;
    for (uint32_t y = 0; y < height && ok; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t band = x * 8 / width;
            uint8_t* p = &row[size_t{x} * 4];
            p[0] = static_cast<uint8_t>(band * 32);
            p[1] = static_cast<uint8_t>(y * 255 / height);
            p[2] = static_cast<uint8_t>((band & 1) ? 200 : 0);
            p[3] = static_cast<uint8_t>((y / 64) % 2 ? 60 : 0);
        }
        ok = TIFFWriteScanline(tiff, row.data(), y, 0) == 1;
    }
    TIFFClose(tiff);
    if (ok)
        std::printf("%u x %u\n", width, height);
    return ok ? 0 : 1;
}
