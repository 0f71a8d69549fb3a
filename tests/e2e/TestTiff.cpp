/*
 * Writes TIFF files with predictable pixels, reads them back as a Raster and spoils single tags on
 * purpose. WriteTestTiff sets the tags from a TiffStorage, then passes the open file to WriteTiles
 * or WriteStrips, which both draw their pixels through PutPixels and Stored. WriteFlatTiff takes a
 * shorter way for big pages, deflating a strip once and writing it raw many times. ReadTiffRaster
 * goes through libtiff, whereas DamageTiffTag edits the bytes of a finished file directly, since
 * the library would not write such an entry.
 */
#include "TestTiff.h"

#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace e2e {

namespace {

// The stored value of sample s at (x, y), 8 or 16 bits.
uint16_t Stored(int32_t x, int32_t y, int32_t s, const TiffStorage& storage) {
    const int32_t value = storage.sample(x, y, s);
    if (storage.bits == 8)
        return static_cast<uint16_t>(value);
    // Multiplying by 257 spreads 0..255 over 0..65535, and the offset alternates in a checkerboard
    // so that the low byte matters. It stays under half a step: 100 becomes 25827 or 25573, and
    // both round back to 100 when divided by 257. The clamp holds the ends, where 0 - 127 and
    // 65535 + 127 would leave the range.
    const int32_t off = (x + y) % 2 == 0 ? 127 : -127;
    return static_cast<uint16_t>(std::clamp(value * 257 + off, 0, 65535));
}

// Pixels [x0, x0 + count) of row y, of sample `sample` or of all `samples` interleaved when
// `sample` is -1, into `out` (left as it is at other depths than 8 and 16 bits).
void PutPixels(int32_t x0, int32_t count, int32_t y, int32_t sample, uint16_t samples, const TiffStorage& storage,
               uint8_t* out) {
    const uint16_t bits = storage.bits;
    if (bits != 8 && bits != 16)
        return;
    size_t at = 0;
    for (int32_t x = x0; x < x0 + count; ++x) {
        // Runs over all samples for interleaved data, or just once, for `sample`, when one plane
        // is written.
        for (int32_t s = sample < 0 ? 0 : sample; s < (sample < 0 ? samples : sample + 1); ++s) {
            const uint16_t v = Stored(x, y, s, storage);
            if (bits == 8) {
                out[at++] = static_cast<uint8_t>(v);
            } else {
                // Copied in the machine's own byte order; libtiff swaps the bytes if the file uses
                // the other one.
                std::memcpy(out + at, &v, 2);
                at += 2;
            }
        }
    }
}

bool WriteStrips(TIFF* tiff, int32_t width, int32_t height, uint16_t samples, const TiffStorage& storage) {
    const int32_t planes = storage.planar ? samples : 1;
    // Sized for interleaved samples, which is more than a single plane's row needs. Adding 7
    // rounds a partial byte up.
    std::vector<uint8_t> line((static_cast<size_t>(width) * samples * storage.bits + 7) / 8);
    // Planes go outermost because a planar file stores all strips of one plane before those of the
    // next.
    for (int32_t p = 0; p < planes; ++p) {
        for (int32_t y = 0; y < height; ++y) {
            PutPixels(0, width, y, storage.planar ? p : -1, samples, storage, line.data());
            if (TIFFWriteScanline(tiff, line.data(), static_cast<uint32_t>(y), static_cast<uint16_t>(p)) != 1)
                return false;
        }
    }
    return true;
}

bool WriteTiles(TIFF* tiff, int32_t width, int32_t height, uint16_t samples, const TiffStorage& storage) {
    const auto side = static_cast<int32_t>(storage.tile);
    const int32_t planes = storage.planar ? samples : 1;
    // Unlike the strip buffer this must be exact, as it is also the distance between rows within
    // the tile. A side of 64 with 4 interleaved samples of 16 bits gives 512 bytes.
    const size_t lineBytes = (static_cast<size_t>(side) * (storage.planar ? 1 : samples) * storage.bits + 7) / 8;
    std::vector<uint8_t> tile(lineBytes * static_cast<size_t>(side));
    for (int32_t p = 0; p < planes; ++p) {
        for (int32_t y0 = 0; y0 < height; y0 += side) {
            for (int32_t x0 = 0; x0 < width; x0 += side) {
                // The buffer is reused, so without this an edge tile would carry pixels of the
                // previous tile in its padding.
                std::fill(tile.begin(), tile.end(), 0);
                // Tiles at the right and bottom edges are written whole but filled only as far as
                // the image goes: at width 100 and side 64, the second tile gets 36 pixels per
                // row.
                for (int32_t r = 0; r < side && y0 + r < height; ++r)
                    PutPixels(x0, std::min(side, width - x0), y0 + r, storage.planar ? p : -1, samples, storage,
                              tile.data() + static_cast<size_t>(r) * lineBytes);
                if (TIFFWriteTile(tiff, tile.data(), static_cast<uint32_t>(x0), static_cast<uint32_t>(y0), 0,
                                  static_cast<uint16_t>(p)) < 0)
                    return false;
            }
        }
    }
    return true;
}

}  // namespace

// Steps differ by direction and sample, so swapped axes or planes show up. Sample 1 at (3, 2) is
// 21 + 26 + 50 = 97; larger sums wrap at 256.
uint8_t TestTiffSample(int32_t x, int32_t y, int32_t s) { return static_cast<uint8_t>((x * 7 + y * 13 + s * 50) % 256); }

bool WriteTestTiff(const std::filesystem::path& path, int32_t width, int32_t height, float dpi,
                   uint16_t photometric, uint16_t samples, const std::vector<std::string>& inkNames,
                   const TiffStorage& storage) {
    TIFF* tiff = TIFFOpen(path.c_str(), storage.bigEndian ? "wb" : "wl");
    if (tiff == nullptr)
        return false;
    // The tags that describe the layout come before any pixel, because libtiff refuses to change
    // them once writing has begun.
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, storage.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, storage.sampleFormat);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
    const uint16_t colourSamples = photometric == PHOTOMETRIC_SEPARATED ? 4
                                   : photometric == PHOTOMETRIC_RGB     ? 3
                                                                        : 1;
    // Samples beyond the colour model's own must be declared as extra: 6 separated samples leave
    // 2. The types come from `storage.extraSamples` as far as it goes, the rest stay unspecified.
    if (samples > colourSamples) {
        std::vector<uint16_t> extra(samples - colourSamples, EXTRASAMPLE_UNSPECIFIED);
        std::copy_n(storage.extraSamples.begin(), std::min(extra.size(), storage.extraSamples.size()), extra.begin());
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(extra.size()), extra.data());
    }
    if (photometric == PHOTOMETRIC_SEPARATED)
        TIFFSetField(tiff, TIFFTAG_INKSET, inkNames.empty() ? INKSET_CMYK : INKSET_MULTIINK);
    if (!inkNames.empty()) {
        std::string names;
        // The tag holds the names one after another, each ended by a zero byte, so its length has
        // to be passed: "Cyan" and "Gold" take 10 bytes.
        for (const std::string& name : inkNames)
            names += name + '\0';
        TIFFSetField(tiff, TIFFTAG_INKNAMES, static_cast<int>(names.size()), names.c_str());
    }
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, storage.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, storage.compression);
    if (storage.tile != 0) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, storage.tile);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, storage.tile);
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, storage.rowsPerStrip);
    }
    // A `dpi` of 0 or less gives a file without any resolution tags.
    if (dpi > 0) {
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, dpi);
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, dpi);
    }
    // Flushed before the close, which cannot say whether the last strip and the directory arrived.
    const bool ok = (storage.tile != 0 ? WriteTiles(tiff, width, height, samples, storage)
                                       : WriteStrips(tiff, width, height, samples, storage)) &&
                    TIFFFlush(tiff) == 1;
    TIFFClose(tiff);
    return ok;
}

namespace {

// Deflates `rows` rows of the flat page, as a TIFF strip holds them.
std::vector<uint8_t> FlatStrip(int32_t width, int32_t rows, uint16_t samples) {
    const std::vector<uint8_t> raw(static_cast<size_t>(width) * samples * static_cast<size_t>(rows), 100);
    // In and out: the buffer's capacity going into compress2, the packed length coming back, to
    // which the buffer is then cut.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(size);
    if (compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_SPEED) != Z_OK)
        return {};
    packed.resize(size);
    return packed;
}

}  // namespace

// Only two strips are ever held in memory, however tall the page, and each is compressed just
// once.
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
    // The rows left for the last strip, from 1 to 64: height 130 leaves 2, and height 128 leaves a
    // full 64 rather than 0.
    const std::vector<uint8_t> last = FlatStrip(width, height - (height - 1) / kRowsPerStrip * kRowsPerStrip, samples);
    const uint32_t strips = static_cast<uint32_t>((height + kRowsPerStrip - 1) / kRowsPerStrip);
    bool ok = !full.empty() && !last.empty();
    for (uint32_t strip = 0; ok && strip < strips; ++strip) {
        const std::vector<uint8_t>& data = strip + 1 == strips ? last : full;
        // The raw call stores the bytes as they are, so they must already be in the compression
        // the tag declares.
        ok = TIFFWriteRawStrip(tiff, strip, const_cast<uint8_t*>(data.data()), static_cast<tmsize_t>(data.size())) ==
             static_cast<tmsize_t>(data.size());
    }
    TIFFClose(tiff);
    return ok;
}

Raster ReadTiffRaster(const std::filesystem::path& path, int channels) {
    Raster raster;
    TIFF* tiff = TIFFOpen(path.string().c_str(), "r");
    if (tiff == nullptr)
        return raster;
    uint32_t width = 0, height = 0;
    uint16_t samples = 0, bits = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    // The defaulted getter gives 1 when the tag is absent, where the plain one would leave the
    // variable alone.
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    if (samples == channels && bits == 8 && width > 0 && height > 0) {
        std::vector<uint8_t> pixels(size_t{width} * height * samples);
        // Turns down files whose rows are not interleaved: a planar one with several samples has
        // scanlines of just `width` bytes.
        bool ok = static_cast<size_t>(TIFFScanlineSize(tiff)) == size_t{width} * samples;
        for (uint32_t y = 0; ok && y < height; ++y)
            ok = TIFFReadScanline(tiff, pixels.data() + size_t{y} * width * samples, y, 0) == 1;
        // Filled only after every row was read, so a failure midway returns an empty raster, not
        // half an image.
        if (ok) {
            raster.width = static_cast<int32_t>(width);
            raster.height = static_cast<int32_t>(height);
            raster.channels = channels;
            raster.pixels = std::move(pixels);
        }
    }
    TIFFClose(tiff);
    return raster;
}

bool DamageTiffTag(const std::filesystem::path& path, uint16_t tag, TagDamage damage) {
    std::string bytes = ReadFile(path);
    // Bytes past the end count as zero. `put` has no such check and relies on the loop below,
    // which visits only entries that lie wholly within the file.
    auto get = [&bytes](size_t at, size_t size) {
        uint32_t value = 0;
        for (size_t i = 0; i < size && at + i < bytes.size(); ++i)
            value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
        return value;
    };
    auto put = [&bytes](size_t at, size_t size, uint32_t value) {
        for (size_t i = 0; i < size; ++i)
            bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    // Accepts classic little-endian files only, as `get` and `put` work in that order; big-endian
    // files and BigTIFF return false.
    if (bytes.compare(0, 4, "II*\0", 4) != 0)
        return false;
    const size_t directory = get(4, 4);
    const uint32_t entries = get(directory, 2);
    // Walks the first directory, whose entries take 12 bytes: tag 2, type 2, count 4, and 4 for
    // the value or its offset.
    for (size_t at = directory + 2; at + 12 <= bytes.size() && at < directory + 2 + 12 * entries; at += 12) {
        if (get(at, 2) != tag)
            continue;
        // The bytes of a value of each type: BYTE, ASCII, SHORT, LONG, RATIONAL.
        const uint32_t type = get(at + 2, 2), count = get(at + 4, 4);
        const uint32_t typeBytes[] = {0, 1, 1, 2, 4, 8};
        if (damage == TagDamage::UnknownType) {
            put(at + 2, 2, 99);
        } else {
            // Two SHORTs fill the 4 bytes exactly and stay in the entry, three need 6 and are
            // stored elsewhere. The product is taken in 64 bits so that a huge count cannot wrap
            // to a small one.
            if (type >= sizeof typeBytes / sizeof typeBytes[0] || uint64_t{typeBytes[type]} * count <= 4)
                return false;  // the value is in the entry itself: there is no offset to spoil
            // Points 1 MiB past the end of the file: for 1000 bytes, to 1049576. The file keeps
            // its length, only the entry changes.
            put(at + 8, 4, static_cast<uint32_t>(bytes.size() + (1 << 20)));
        }
        WriteFile(path, bytes);
        return true;
    }
    return false;
}

}  // namespace e2e
