/*
 * Writes an uncompressed gray or RGB TIFF through libtiff, one row at a time. Both ways of opening
 * get a libtiff handle and pass it to Begin, which checks the format, sizes the row buffer and
 * sets the tags. WriteRow then packs and writes each row in order, and Close checks that all of
 * them came. The first error is kept and stops further rows, so the result of Close covers the
 * whole file.
 */
#include "refhost/filters/TiffWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <tiffio.h>

#include "platform/platform.h"
#include "refhost/filters/FilterParts.h"
#include "refhost/page/TiffMessages.h"

namespace refhost {

namespace {
constexpr int32_t kRgbBits = 24;
}  // namespace

TiffImageWriter::~TiffImageWriter() {
    if (tiff_ != nullptr)
        TIFFClose(tiff_);
}

// Returns false so that callers can record a reason and leave in one statement.
bool TiffImageWriter::Fail(const std::string& reason) {
    if (error_.empty())
        error_ = reason;
    return false;
}

bool TiffImageWriter::Open(const std::u16string& path, int32_t width, int32_t height, int32_t bitsPerPixel,
                           double dpi, const std::string& shownAs) {
    CaptureTiffMessages();
    const std::string file = plat::ToUtf8(path.c_str());
    const std::string name = shownAs.empty() ? file : shownAs;
    // libtiff knows the file by the name shown, so that its messages never name a temporary path.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return Fail("cannot create " + name + ": " + std::strerror(errno));
    TIFF* tiff = TIFFFdOpen(fd, name.c_str(), "w");
    // libtiff does not close a descriptor it failed to open, so that is done here.
    if (tiff == nullptr) {
        ::close(fd);
        return Fail("cannot create " + name + (LastTiffMessage().empty() ? "" : " (" + LastTiffMessage() + ")"));
    }
    return Begin(tiff, name, width, height, bitsPerPixel, dpi);
}

// Once libtiff accepts `fd`, closing the TIFF closes it too; if it is refused, it stays open and
// remains the caller's.
bool TiffImageWriter::OpenDescriptor(int fd, int32_t width, int32_t height, int32_t bitsPerPixel, double dpi) {
    CaptureTiffMessages();
    TIFF* tiff = TIFFFdOpen(fd, "preview", "w");
    if (tiff == nullptr)
        return Fail("cannot write the preview (" + LastTiffMessage() + ")");
    return Begin(tiff, "the preview", width, height, bitsPerPixel, dpi);
}

bool TiffImageWriter::Begin(TIFF* tiff, const std::string& name, int32_t width, int32_t height,
                           int32_t bitsPerPixel, double dpi) {
    // Stored before the checks, so that a refused format still has its handle closed by Close or
    // the destructor.
    tiff_ = tiff;
    name_ = name;
    if (width <= 0 || height <= 0)
        return Fail("a TIFF image needs a width and a height above 0, not " + std::to_string(width) + " x " +
                    std::to_string(height));
    if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != kRgbBits)
        return Fail("a TIFF image here has 1, 4 or 8 bits per pixel (gray) or 24 (RGB), not " +
                    std::to_string(bitsPerPixel));
    const bool rgb = bitsPerPixel == kRgbBits;
    width_ = width;
    height_ = height;
    bits_ = bitsPerPixel;
    // Bytes per row, rounded up: 10 pixels take 2 bytes at 1 bit, 5 at 4 bits and 30 at 24 bits.
    packed_.assign((static_cast<size_t>(width) * static_cast<size_t>(bitsPerPixel) + 7) / 8, 0);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(rgb ? 8 : bitsPerPixel));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(rgb ? 3 : 1));
    // MINISBLACK makes 0 black, so gray levels are stored without inversion and a set bit is
    // white.
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, rgb ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Uncompressed: the readers of previews inside EPS files are the least capable TIFF readers.
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // libtiff derives the default strip from the row size, so width, depth and samples must be set
    // before this.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<float>(dpi));
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<float>(dpi));
    return true;
}

bool TiffImageWriter::WriteRow(const uint8_t* pixels) {
    if (tiff_ == nullptr || !error_.empty())
        return false;
    if (row_ >= height_)
        return Fail("more rows than the image's " + std::to_string(height_));
    uint8_t* out = packed_.data();
    if (bits_ == 8 || bits_ == kRgbBits) {
        std::copy(pixels, pixels + packed_.size(), out);
    } else {
        // Pixels are ORed in below, so bits left from the previous row must go first; unused bits
        // at the row's end stay 0.
        std::fill(packed_.begin(), packed_.end(), 0);
        for (int32_t x = 0; x < width_; ++x) {
            if (bits_ == 4) {
                // Scales 0..255 to 0..15, rounding to the nearest: 8 gives 0, 9 gives 1, 128 gives
                // 8 and 255 gives 15.
                const uint8_t level = static_cast<uint8_t>((pixels[x] * 15 + 127) / 255);
                // Two pixels share a byte, the left one in the high half.
                out[x / 2] |= x % 2 == 0 ? static_cast<uint8_t>(level << 4) : level;
            } else if (DitherWhite(pixels[x], x, row_)) {
                // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
                out[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            }
        }
    }
    if (TIFFWriteScanline(tiff_, out, static_cast<uint32_t>(row_), 0) < 0)
        return Fail("cannot write " + name_ + " (" + LastTiffMessage() + ")");
    ++row_;
    return true;
}

bool TiffImageWriter::Close() {
    if (tiff_ == nullptr)
        return Fail("no TIFF file is open");
    // Too few rows count as a failure, even if each one was written without error.
    if (error_.empty() && row_ != height_)
        Fail(name_ + " received " + std::to_string(row_) + " of its " + std::to_string(height_) + " rows");
    // TIFFClose returns nothing, so flushing first is what lets a late write error be reported.
    if (error_.empty() && TIFFFlush(tiff_) == 0)
        Fail("cannot write " + name_ + " (" + LastTiffMessage() + ")");
    TIFF* tiff = tiff_;
    // Cleared so the destructor does not close it again. A further Close finds no open file and
    // returns false.
    tiff_ = nullptr;
    TIFFClose(tiff);
    return error_.empty();
}

}  // namespace refhost
