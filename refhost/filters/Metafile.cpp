/*
 * Writes a composite raster as a placeable Windows metafile whose one drawing record stretches a
 * bitmap over the whole picture. WriteMetafile checks the request, picks the logical units, and
 * has Dib build the entire bitmap in memory, because the record and file headers must state sizes
 * that depend on it. The pieces are gathered in Bytes buffers, and the output file is created only
 * once the bitmap and records are ready. They then go out in a fixed order: placeable header,
 * metafile header, records, bitmap, end record.
 */
#include "refhost/filters/Metafile.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "refhost/filters/FilterParts.h"
#include "refhost/filters/OutputStream.h"

namespace refhost {

namespace {

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr uint16_t kSetWindowOrg = 0x020B;
constexpr uint16_t kSetWindowExt = 0x020C;
constexpr uint16_t kStretchDib = 0x0F43;
constexpr uint32_t kSourceCopy = 0x00CC0020;
constexpr int32_t kTwipsPerInch = 1440;

// Little-endian bytes, in the order they are added.
class Bytes {
public:
    // Keeps the low 16 bits only; higher bits are dropped without notice, so callers must pass
    // values that fit.
    void U16(uint32_t v) {
        data_.push_back(static_cast<uint8_t>(v));
        data_.push_back(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v) {
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    void Byte(uint8_t v) { data_.push_back(v); }
    void Zeros(size_t n) { data_.insert(data_.end(), n, 0); }
    const std::vector<uint8_t>& data() const { return data_; }
    size_t size() const { return data_.size(); }

private:
    std::vector<uint8_t> data_;
};

// The 22-byte header that tells readers the picture's size: its box in units of 1/`inch` inch.
Bytes PlaceableHeader(int32_t right, int32_t bottom, int32_t inch) {
    Bytes b;
    b.U32(kPlaceableKey);
    b.U16(0);  // HWmf
    // Left and top of the box are 0, which is why only right and bottom are parameters.
    b.U16(0);
    b.U16(0);
    b.U16(static_cast<uint32_t>(right));
    b.U16(static_cast<uint32_t>(bottom));
    b.U16(static_cast<uint32_t>(inch));
    b.U32(0);
    // The checksum is the XOR of the ten words already added, so it must be computed after all of
    // them and appended last.
    uint16_t checksum = 0;
    for (size_t i = 0; i < b.size(); i += 2)
        checksum ^= static_cast<uint16_t>(b.data()[i] | (b.data()[i + 1] << 8));
    b.U16(checksum);
    return b;
}

// A BITMAPINFOHEADER, its gray palette (up to 8 bits) and the rows, bottom row first.
Bytes Dib(const CompositeRaster& raster, int32_t bits, MetafileExtent extent) {
    const int32_t w = raster.width(), h = raster.height();
    // Rows are padded to a multiple of four bytes: 5 pixels at 24 bits take 15 bytes and get a
    // stride of 16.
    const size_t stride = ((static_cast<size_t>(w) * static_cast<size_t>(bits) + 31) / 32) * 4;
    const uint32_t colours = bits <= 8 ? 1u << bits : 0;
    Bytes b;
    b.U32(40);
    b.U32(static_cast<uint32_t>(w));
    b.U32(static_cast<uint32_t>(h));
    b.U16(1);
    b.U16(static_cast<uint32_t>(bits));
    b.U32(0);  // uncompressed
    b.U32(static_cast<uint32_t>(stride * static_cast<size_t>(h)));
    // The extent is in inches and the field in pixels per metre: 720 pixels across 10 inches give
    // 720 / 0.254, rounded to 2835.
    b.U32(static_cast<uint32_t>(std::lround(w / (extent.width * 0.0254))));
    b.U32(static_cast<uint32_t>(std::lround(h / (extent.height * 0.0254))));
    b.U32(colours);
    b.U32(0);
    for (uint32_t i = 0; i < colours; ++i) {
        // Spreads the entries evenly from black to white: steps of 17 at 4 bits, just 0 and 255 at
        // 1 bit. Each entry is blue, green, red and a reserved zero.
        const uint8_t level = static_cast<uint8_t>(i * 255 / (colours - 1));
        b.Byte(level);
        b.Byte(level);
        b.Byte(level);
        b.Byte(0);
    }
    std::vector<uint8_t> row(stride);
    // A positive height in the header means bottom-up rows, so the last raster row is stored
    // first.
    for (int32_t y = h - 1; y >= 0; --y) {
        // The 4-bit and 1-bit cases OR their pixels in, so leftovers from the previous row would
        // show through; clearing also zeroes the padding.
        std::fill(row.begin(), row.end(), 0);
        const uint8_t* samples = raster.Row(y);
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* p = samples + (raster.gray() ? 1 : 3) * static_cast<size_t>(x);
            const uint8_t gray = raster.gray() ? p[0] : Luminance(p);
            switch (bits) {
            case 24:
                // Bitmaps store blue, green, red, the reverse of the raster's order.
                row[3 * static_cast<size_t>(x)] = raster.gray() ? gray : p[2];
                row[3 * static_cast<size_t>(x) + 1] = raster.gray() ? gray : p[1];
                row[3 * static_cast<size_t>(x) + 2] = raster.gray() ? gray : p[0];
                break;
            case 8: row[static_cast<size_t>(x)] = gray; break;
            // Rounds to the nearest of 16 levels, and the even pixel takes the high half of the
            // byte: gray 128 becomes (1920 + 127) / 255 = 8, which the palette shows as 136.
            case 4: row[static_cast<size_t>(x) / 2] |= static_cast<uint8_t>(((gray * 15 + 127) / 255) << (x % 2 == 0 ? 4 : 0)); break;
            default:
                // A set bit selects palette entry 1, white; the leftmost pixel is the top bit.
                if (DitherWhite(gray, x, y))
                    row[static_cast<size_t>(x) / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                break;
            }
        }
        for (uint8_t v : row)
            b.Byte(v);
    }
    return b;
}

}  // namespace

bool WriteMetafile(const std::u16string& path, const CompositeRaster& raster, int32_t bits, MetafileExtent extent,
                   std::string& why) {
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24)
        return Refuse(why, "a metafile bitmap has 1, 4, 8 or 24 bits per pixel, not " + std::to_string(bits));
    if (!(extent.width > 0 && extent.height > 0))
        return Refuse(why, "the picture has no size");
    // Twips, or coarser units for a page too large for 16-bit coordinates.
    const double longest = std::max(extent.width, extent.height);
    // Truncating the quotient keeps the longest side within kMaxMetafileSide units. A 10 inch side
    // at the full 1440 units an inch is 14400 units long.
    const int32_t inch = std::max(1, std::min(kTwipsPerInch, static_cast<int32_t>(kMaxMetafileSide / longest)));
    const int32_t right = std::max(1, static_cast<int32_t>(std::lround(extent.width * inch)));
    const int32_t bottom = std::max(1, static_cast<int32_t>(std::lround(extent.height * inch)));
    if (raster.width() > kMaxMetafileSide || raster.height() > kMaxMetafileSide)
        return Refuse(why, "a metafile bitmap is at most " + std::to_string(kMaxMetafileSide) + " pixels on a side");

    const Bytes dib = Dib(raster, bits, extent);
    // Record sizes count 16-bit words: 6 bytes of size and function, 22 of parameters, then the
    // bitmap. The bitmap's length is a multiple of four, so halving loses nothing.
    const size_t stretchWords = (6 + 22 + dib.size()) / 2;
    Bytes records;
    records.U32(5);
    records.U16(kSetWindowOrg);
    records.U16(0);
    records.U16(0);
    records.U32(5);
    records.U16(kSetWindowExt);
    // Metafile records hold their parameters in reverse order, so height comes before width and y
    // before x, here and in the stretch record.
    records.U16(static_cast<uint32_t>(bottom));
    records.U16(static_cast<uint32_t>(right));
    records.U32(static_cast<uint32_t>(stretchWords));
    records.U16(kStretchDib);
    records.U32(kSourceCopy);
    records.U16(0);  // colours are RGB values
    // The source rectangle is the whole bitmap in pixels; the destination below is the whole
    // window in logical units.
    records.U16(static_cast<uint32_t>(raster.height()));
    records.U16(static_cast<uint32_t>(raster.width()));
    records.U16(0);
    records.U16(0);
    records.U16(static_cast<uint32_t>(bottom));
    records.U16(static_cast<uint32_t>(right));
    records.U16(0);
    records.U16(0);
    Bytes header;
    // Counts the 9-word header, the records, the bitmap and the 3-word end record. The placeable
    // header stands outside the metafile proper and is left out.
    const size_t totalWords = 9 + records.size() / 2 + dib.size() / 2 + 3;
    header.U16(1);       // in memory
    header.U16(9);       // header words
    header.U16(0x0300);  // version
    header.U32(static_cast<uint32_t>(totalWords));
    header.U16(0);       // objects
    // This field is the largest record's size; the others have only 5, 5 and 3 words.
    header.U32(static_cast<uint32_t>(stretchWords));
    header.U16(0);
    Bytes end;
    end.U32(3);
    end.U16(0);

    OutputStream out;
    // Metafiles are previews, written to the filter's temporary file: failures name the preview.
    if (!out.Create(path, kPreviewShownAs))
        return Refuse(why, out.error());
    const Bytes placeable = PlaceableHeader(right, bottom, inch);
    // The bitmap must directly follow `records`, whose last entry is the stretch record that it
    // completes.
    const Bytes* parts[] = {&placeable, &header, &records, &dib, &end};
    for (const Bytes* part : parts)
        out.Write(part->data().data(), part->size());
    // Single writes are not checked here; the result of Close decides whether the metafile counts
    // as written.
    if (!out.Close())
        return Refuse(why, out.error());
    return true;
}

}  // namespace refhost
