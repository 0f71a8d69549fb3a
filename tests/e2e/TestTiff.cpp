#include "TestTiff.h"

#include <tiffio.h>
#include <zlib.h>

namespace e2e {

bool WriteTestTiff(const std::filesystem::path& path, int32_t width, int32_t height, float dpi,
                   uint16_t photometric, uint16_t samples, const std::vector<std::string>& inkNames) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr)
        return false;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
    const uint16_t colourSamples = photometric == PHOTOMETRIC_SEPARATED ? 4
                                   : photometric == PHOTOMETRIC_RGB     ? 3
                                                                        : 1;
    if (samples > colourSamples) {
        const std::vector<uint16_t> extra(samples - colourSamples, EXTRASAMPLE_UNSPECIFIED);
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(extra.size()), extra.data());
    }
    if (photometric == PHOTOMETRIC_SEPARATED)
        TIFFSetField(tiff, TIFFTAG_INKSET, inkNames.empty() ? INKSET_CMYK : INKSET_MULTIINK);
    if (!inkNames.empty()) {
        std::string names;
        for (const std::string& name : inkNames)
            names += name + '\0';
        TIFFSetField(tiff, TIFFTAG_INKNAMES, static_cast<int>(names.size()), names.c_str());
    }
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 8);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, dpi);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, dpi);
    std::vector<uint8_t> line(static_cast<size_t>(width) * samples);
    bool ok = true;
    for (int32_t y = 0; y < height && ok; ++y) {
        for (int32_t x = 0; x < width; ++x)
            for (uint16_t s = 0; s < samples; ++s)
                line[static_cast<size_t>(x) * samples + s] = static_cast<uint8_t>((x * 7 + y * 13 + s * 50) % 256);
        ok = TIFFWriteScanline(tiff, line.data(), static_cast<uint32_t>(y), 0) == 1;
    }
    TIFFClose(tiff);
    return ok;
}

namespace {

// Deflates `rows` rows of the flat page, as a TIFF strip holds them.
std::vector<uint8_t> FlatStrip(int32_t width, int32_t rows, uint16_t samples) {
    const std::vector<uint8_t> raw(static_cast<size_t>(width) * samples * static_cast<size_t>(rows), 100);
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(size);
    if (compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_SPEED) != Z_OK)
        return {};
    packed.resize(size);
    return packed;
}

}  // namespace

bool WriteFlatTiff(const std::filesystem::path& path, int32_t width, int32_t height, uint16_t samples, float dpi) {
    constexpr int32_t kRowsPerStrip = 64;
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr)
        return false;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, samples == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_SEPARATED);
    if (samples > 4) {
        const std::vector<uint16_t> extra(samples - 4, EXTRASAMPLE_UNSPECIFIED);
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(extra.size()), extra.data());
    }
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, kRowsPerStrip);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, dpi);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, dpi);
    const std::vector<uint8_t> full = FlatStrip(width, kRowsPerStrip, samples);
    const std::vector<uint8_t> last = FlatStrip(width, height - (height - 1) / kRowsPerStrip * kRowsPerStrip, samples);
    const uint32_t strips = static_cast<uint32_t>((height + kRowsPerStrip - 1) / kRowsPerStrip);
    bool ok = !full.empty() && !last.empty();
    for (uint32_t strip = 0; ok && strip < strips; ++strip) {
        const std::vector<uint8_t>& data = strip + 1 == strips ? last : full;
        ok = TIFFWriteRawStrip(tiff, strip, const_cast<uint8_t*>(data.data()), static_cast<tmsize_t>(data.size())) ==
             static_cast<tmsize_t>(data.size());
    }
    TIFFClose(tiff);
    return ok;
}

}  // namespace e2e
