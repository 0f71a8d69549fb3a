#include "refhost/page/TiffRows.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "refhost/page/TiffMessages.h"

namespace refhost {

namespace {

constexpr uint64_t kMaxTileBytes = uint64_t{16} << 20;  // one decoded tile
const char* const kEightBitHint = "convert with ImageMagick: `convert in.tif -depth 8 out.tif`";
const char* const kStripHint = "convert with `tiffcp -s -c none -p contig in.tif out.tif`";

// `count` pixels of `wanted` samples (firsts[i], of `stride` samples a pixel, 8 or 16 bits each)
// into inks[i] as 8-bit ink, in one pass over the pixels: 16-bit values scaled with rounding;
// `invert` turns lightness into ink. Four interleaved 8-bit samples, the CMYK page, go sixteen
// pixels at a time.
void PickInks(const uint8_t* source, size_t stride, const uint16_t* firsts, size_t wanted, size_t count, uint16_t bits,
              bool invert, uint8_t* const* inks) {
    const uint8_t flip = invert ? 0xFF : 0x00;  // 255 - v for a byte
    if (bits == 16) {
        for (size_t x = 0; x < count; ++x) {
            for (size_t i = 0; i < wanted; ++i) {
                uint16_t v;
                std::memcpy(&v, source + 2 * (firsts[i] + x * stride), sizeof v);
                inks[i][x] = static_cast<uint8_t>((uint32_t{v} * 255u + 32767u) / 65535u) ^ flip;
            }
        }
        return;
    }
    size_t x = 0;
    if (stride == 1) {
        for (; x < count; ++x)
            inks[0][x] = source[x] ^ flip;
        return;
    }
#if defined(__SSE2__)
    if (stride == 4) {
        // Sample s of four pixels is byte s of each 32-bit lane: shifted down, masked, packed.
        const __m128i low = _mm_set1_epi32(0xFF), flips = _mm_set1_epi8(static_cast<char>(flip));
        for (; x + 16 <= count; x += 16) {
            const uint8_t* at = source + 4 * x;
            const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16));
            const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 32));
            const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 48));
            for (size_t i = 0; i < wanted; ++i) {
                const __m128i shift = _mm_cvtsi32_si128(8 * firsts[i]);
                const __m128i a = _mm_and_si128(_mm_srl_epi32(v0, shift), low);
                const __m128i b = _mm_and_si128(_mm_srl_epi32(v1, shift), low);
                const __m128i c = _mm_and_si128(_mm_srl_epi32(v2, shift), low);
                const __m128i d = _mm_and_si128(_mm_srl_epi32(v3, shift), low);
                const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(inks[i] + x), _mm_xor_si128(packed, flips));
            }
        }
    }
#endif
    for (; x < count; ++x) {
        const uint8_t* pixel = source + x * stride;
        for (size_t i = 0; i < wanted; ++i)
            inks[i][x] = pixel[firsts[i]] ^ flip;
    }
}

// Strips, through libtiff's scanline reader, which decodes a strip as it goes. Compressed rows
// can only be decoded in order, so every row of a strip is read up to the wanted one; strips
// without a wanted row are skipped. Separate planes get a handle each, so that every plane is
// read front to back.
class StripRows final : public TiffRows {
public:
    StripRows(std::vector<TiffHandle> handles, const TiffLayout& layout, std::vector<uint16_t> samples, bool invert)
        : handles_(std::move(handles)), layout_(layout), samples_(std::move(samples)), invert_(invert),
          scanline_(static_cast<size_t>(TIFFScanlineSize64(handles_.front().get()))),
          inks_(samples_.size(), std::vector<uint8_t>(layout.width)), next_(handles_.size(), 0) {
        for (std::vector<uint8_t>& ink : inks_)
            inkRows_.push_back(ink.data());
        TIFFGetFieldDefaulted(handles_.front().get(), TIFFTAG_ROWSPERSTRIP, &rowsPerStrip_);
        rowsPerStrip_ = std::clamp<uint32_t>(rowsPerStrip_, 1, layout.height);
    }

    bool Read(uint32_t row) override {
        if (row == current_)
            return true;
        if (layout_.planar) {
            const uint16_t first = 0;
            for (size_t i = 0; i < samples_.size(); ++i) {
                if (!Scan(i, row, samples_[i]))
                    return false;
                PickInks(scanline_.data(), 1, &first, 1, layout_.width, layout_.bits, invert_, &inkRows_[i]);
            }
        } else {
            if (!Scan(0, row, 0))
                return false;
            PickInks(scanline_.data(), layout_.samples, samples_.data(), samples_.size(), layout_.width, layout_.bits,
                     invert_, inkRows_.data());
        }
        current_ = row;
        return true;
    }
    const uint8_t* Ink(size_t i) const override { return inks_[i].data(); }

private:
    // Row `row` of plane `sample` into the scanline, through handle h.
    bool Scan(size_t h, uint32_t row, uint16_t sample) {
        const uint32_t stripStart = row - row % rowsPerStrip_;
        for (uint32_t r = std::max(next_[h], stripStart); r <= row; ++r) {
            if (TIFFReadScanline(handles_[h].get(), scanline_.data(), r, sample) < 0)
                return Fail("row " + std::to_string(r + 1) + " cannot be read");
        }
        next_[h] = row + 1;
        return true;
    }

    std::vector<TiffHandle> handles_;
    TiffLayout layout_;
    std::vector<uint16_t> samples_;
    bool invert_;
    std::vector<uint8_t> scanline_;
    std::vector<std::vector<uint8_t>> inks_;
    std::vector<uint8_t*> inkRows_;  // inks_[i].data()
    std::vector<uint32_t> next_;  // per handle, the first row it has not read
    uint32_t rowsPerStrip_ = UINT32_MAX;
    uint32_t current_ = UINT32_MAX;
};

// Tiles, a tile row at a time: each tile across is decoded once, and of it only the rows that
// will be read and the wanted samples are kept.
class TileRows final : public TiffRows {
public:
    TileRows(TiffHandle tiff, const TiffLayout& layout, std::vector<uint16_t> samples, std::vector<uint32_t> rows,
             bool invert)
        : tiff_(std::move(tiff)), layout_(layout), samples_(std::move(samples)), rows_(std::move(rows)),
          invert_(invert), tile_(static_cast<size_t>(TIFFTileSize64(tiff_.get()))) {
        rows_.erase(std::unique(rows_.begin(), rows_.end()), rows_.end());
    }

    bool Read(uint32_t row) override {
        const uint32_t tileRow = row / layout_.tileLength;
        if (band_.empty() || tileRow != tileRow_) {
            if (!Load(tileRow))
                return false;
        }
        while (at_ < bandRows_.size() && bandRows_[at_] < row)
            ++at_;
        if (at_ == bandRows_.size() || bandRows_[at_] != row)
            return Fail("row " + std::to_string(row + 1) + " was not among the rows to read");
        return true;
    }
    const uint8_t* Ink(size_t i) const override { return BandRow(i, at_); }

private:
    const uint8_t* BandRow(size_t i, size_t b) const { return band_.data() + (i * bandRows_.size() + b) * layout_.width; }
    uint8_t* BandRow(size_t i, size_t b) { return band_.data() + (i * bandRows_.size() + b) * layout_.width; }

    // The wanted rows of tile row `tileRow`, decoded into the band.
    bool Load(uint32_t tileRow) {
        const uint32_t top = tileRow * layout_.tileLength;
        const uint32_t end = std::min(layout_.height, top + layout_.tileLength);
        bandRows_.clear();
        for (; next_ < rows_.size() && rows_[next_] < end; ++next_) {
            if (rows_[next_] >= top)
                bandRows_.push_back(rows_[next_]);
        }
        band_.assign(samples_.size() * bandRows_.size() * layout_.width, 0);
        tileRow_ = tileRow;
        at_ = 0;
        for (uint32_t x = 0; x < layout_.width && !bandRows_.empty(); x += layout_.tileWidth) {
            const size_t count = std::min(layout_.tileWidth, layout_.width - x);
            if (layout_.planar) {
                const uint16_t first = 0;
                for (size_t i = 0; i < samples_.size(); ++i) {
                    if (!Decode(x, top, samples_[i]))
                        return false;
                    KeepRows(top, &first, 1, 1, i, x, count);
                }
            } else {
                if (!Decode(x, top, 0))
                    return false;
                KeepRows(top, samples_.data(), samples_.size(), layout_.samples, 0, x, count);
            }
        }
        return !bandRows_.empty() || Fail("tile row " + std::to_string(tileRow + 1) + " has no row to read");
    }

    bool Decode(uint32_t x, uint32_t y, uint16_t sample) {
        const uint32_t tile = TIFFComputeTile(tiff_.get(), x, y, 0, sample);
        if (TIFFReadEncodedTile(tiff_.get(), tile, tile_.data(), static_cast<tmsize_t>(tile_.size())) < 0)
            return Fail("tile " + std::to_string(tile + 1) + " cannot be read");
        return true;
    }

    // Samples firsts[0..wanted) (of `stride`) of the band's rows from the decoded tile at column x,
    // into the band's wanted samples from `into` on.
    void KeepRows(uint32_t top, const uint16_t* firsts, size_t wanted, size_t stride, size_t into, uint32_t x,
                  size_t count) {
        const size_t lineBytes = size_t{layout_.tileWidth} * stride * (layout_.bits / 8);
        std::vector<uint8_t*> inks(wanted);
        for (size_t b = 0; b < bandRows_.size(); ++b) {
            const uint8_t* line = tile_.data() + (bandRows_[b] - top) * lineBytes;
            for (size_t i = 0; i < wanted; ++i)
                inks[i] = BandRow(into + i, b) + x;
            PickInks(line, stride, firsts, wanted, count, layout_.bits, invert_, inks.data());
        }
    }

    TiffHandle tiff_;
    TiffLayout layout_;
    std::vector<uint16_t> samples_;
    std::vector<uint32_t> rows_;  // every row that will be read, each once
    bool invert_;
    std::vector<uint8_t> tile_;
    std::vector<uint32_t> bandRows_;  // the rows the band holds, in order
    std::vector<uint8_t> band_;       // per wanted sample, its band rows of the page's width
    uint32_t tileRow_ = 0;
    size_t next_ = 0;  // the first of rows_ not yet in a band
    size_t at_ = 0;    // the current row's place in the band
};

// Whether libtiff's buffer sizes are those the readers assume from the layout.
bool BuffersFit(TIFF* tiff, const TiffLayout& layout) {
    const uint64_t perPixel = uint64_t{layout.planar ? 1u : layout.samples} * (layout.bits / 8u);
    if (layout.tileWidth != 0)
        return TIFFTileSize64(tiff) == uint64_t{layout.tileWidth} * layout.tileLength * perPixel;
    return TIFFScanlineSize64(tiff) == uint64_t{layout.width} * perPixel;
}

}  // namespace

namespace {
// libtiff reads a file in small pieces (a directory takes two seeks and two reads, and making a
// page current reads the directory of every page before it): read through a buffer of the file,
// pieces that lie close together cost no system call each, so that a file of many small pages
// costs what its size does. Seeks only move the position; large reads go straight to the file.
class BufferedFile {
public:
    static constexpr size_t kBufferBytes = 65536;

    static BufferedFile* Open(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat status;
        if (fd < 0 || fstat(fd, &status) != 0) {
            const int error = errno;
            if (fd >= 0)
                ::close(fd);
            errno = error;
            return nullptr;
        }
        return new BufferedFile(fd, static_cast<uint64_t>(status.st_size));
    }
    ~BufferedFile() { ::close(fd_); }
    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;

    size_t Read(void* data, size_t size) {
        uint8_t* out = static_cast<uint8_t*>(data);
        size_t done = 0;
        while (done < size) {
            if (position_ >= bufferAt_ && position_ < bufferAt_ + buffered_) {
                const size_t n = std::min<uint64_t>(size - done, bufferAt_ + buffered_ - position_);
                std::memcpy(out + done, buffer_.data() + (position_ - bufferAt_), n);
                done += n;
                position_ += n;
                continue;
            }
            const bool large = size - done >= kBufferBytes;
            const ssize_t n = large ? ::pread(fd_, out + done, size - done, static_cast<off_t>(position_))
                                    : ::pread(fd_, buffer_.data(), kBufferBytes, static_cast<off_t>(position_));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            if (large) {
                done += static_cast<size_t>(n);
                position_ += static_cast<uint64_t>(n);
            } else {
                bufferAt_ = position_;
                buffered_ = static_cast<size_t>(n);
            }
        }
        return done;
    }
    uint64_t Seek(uint64_t offset, int whence) {
        const uint64_t base = whence == SEEK_CUR ? position_ : whence == SEEK_END ? size_ : 0;
        position_ = base + offset;
        return position_;
    }
    uint64_t size() const { return size_; }

private:
    BufferedFile(int fd, uint64_t size) : fd_(fd), size_(size), buffer_(kBufferBytes) {}
    int fd_;
    uint64_t size_;
    uint64_t position_ = 0;
    std::vector<uint8_t> buffer_;
    uint64_t bufferAt_ = 0;
    size_t buffered_ = 0;
};

BufferedFile* File(thandle_t handle) { return static_cast<BufferedFile*>(handle); }
tmsize_t FileRead(thandle_t handle, void* data, tmsize_t size) {
    return static_cast<tmsize_t>(File(handle)->Read(data, static_cast<size_t>(size)));
}
tmsize_t FileWrite(thandle_t, void*, tmsize_t) { return 0; }
toff_t FileSeek(thandle_t handle, toff_t offset, int whence) { return File(handle)->Seek(offset, whence); }
int FileClose(thandle_t handle) {
    delete File(handle);
    return 0;
}
toff_t FileSize(thandle_t handle) { return File(handle)->size(); }
int NoMap(thandle_t, void**, toff_t*) { return 0; }
void NoUnmap(thandle_t, void*, toff_t) {}
}  // namespace

TiffHandle OpenTiff(const std::string& path, const std::string& shownAs) {
    CaptureTiffMessages();
    std::unique_ptr<BufferedFile> file(BufferedFile::Open(path));
    if (!file) {
        NoteTiffMessage("TIFFOpen: " + shownAs + ": " + std::strerror(errno));
        return nullptr;
    }
    TIFF* tiff = TIFFClientOpen(shownAs.c_str(), "rm", file.get(), FileRead, FileWrite, FileSeek, FileClose, FileSize,
                                NoMap, NoUnmap);
    // Once the file is open, libtiff closes it with the handle.
    if (tiff != nullptr)
        file.release();
    return TiffHandle(tiff);
}

std::vector<uint8_t> EmbeddedProfile(TIFF* tiff) {
    uint32_t size = 0;
    const uint8_t* bytes = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &size, &bytes) != 1 || bytes == nullptr)
        return {};
    return std::vector<uint8_t>(bytes, bytes + size);
}

namespace {
bool IsReducedImage(TIFF* tiff) {
    uint32_t subfileType = 0;
    return TIFFGetField(tiff, TIFFTAG_SUBFILETYPE, &subfileType) == 1 && (subfileType & FILETYPE_REDUCEDIMAGE) != 0;
}
}  // namespace

std::vector<tdir_t> TiffPageDirectories(TIFF* tiff) {
    std::vector<tdir_t> pages;
    if (TIFFSetDirectory(tiff, 0) != 1)
        return pages;
    // Each step reads the directory after the current one, never counting from the first again.
    do {
        if (!IsReducedImage(tiff))
            pages.push_back(TIFFCurrentDirectory(tiff));
    } while (TIFFReadDirectory(tiff) == 1);
    return pages;
}

bool SelectTiffDirectory(TIFF* tiff, tdir_t directory) {
    if (TIFFCurrentDirectory(tiff) == directory)
        return true;
    // Only the warnings of the page's own image count (PageTagWarning).
    ForgetTiffWarnings();
    return TIFFSetDirectory(tiff, directory) == 1;
}

bool ReadLayout(TIFF* tiff, TiffLayout& layout, std::string& why) {
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samples = 1, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    if (width == 0 || height == 0 || width > kMaxTiffSide || height > kMaxTiffSide) {
        why = "an image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels is outside 1 to " +
              std::to_string(kMaxTiffSide) + " on a side";
        return false;
    }
    if (format != SAMPLEFORMAT_UINT) {
        why = std::string(format == SAMPLEFORMAT_IEEEFP ? "floating-point" : "signed") +
              " samples are not read (unsigned 8 or 16 bits are); " + kEightBitHint;
        return false;
    }
    if (bits != 8 && bits != 16) {
        why = "samples of " + std::to_string(bits) + " bits are not read (8 or 16 bits are); " + kEightBitHint;
        return false;
    }
    if (!TIFFIsCODECConfigured(compression)) {
        why = "its compression (scheme " + std::to_string(compression) +
              ") is not one this host decodes; save it uncompressed or with LZW or Deflate";
        return false;
    }
    layout = {TIFFCurrentDirectory(tiff), width, height, bits, samples, planar == PLANARCONFIG_SEPARATE, 0, 0};
    if (TIFFIsTiled(tiff)) {
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &layout.tileWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &layout.tileLength);
        if (layout.tileWidth == 0 || layout.tileLength == 0 || TIFFTileSize64(tiff) > kMaxTileBytes) {
            why = "tiles of " + std::to_string(layout.tileWidth) + " x " + std::to_string(layout.tileLength) +
                  " pixels are larger than this host reads (" + std::to_string(kMaxTileBytes >> 20) + " MiB); " +
                  kStripHint;
            return false;
        }
    }
    if (!BuffersFit(tiff, layout)) {
        why = std::string("its rows are not stored as its samples say; ") + kStripHint;
        return false;
    }
    return true;
}

bool TiffRows::Fail(const std::string& what) {
    error_ = LastTiffMessage().empty() ? what : what + ": " + LastTiffMessage();
    return false;
}

std::unique_ptr<TiffRows> OpenTiffRows(const std::string& path, const std::string& shownAs, const TiffLayout& layout,
                                       const std::vector<uint16_t>& samples, const std::vector<uint32_t>& rows,
                                       bool invert, std::string& why) {
    const size_t handles = layout.planar && layout.tileWidth == 0 ? samples.size() : 1;
    std::vector<TiffHandle> opened;
    for (size_t i = 0; i < handles; ++i) {
        TiffHandle tiff = OpenTiff(path, shownAs);
        TiffLayout now;
        if (!tiff) {
            why = LastTiffMessage().empty() ? "not a TIFF file" : LastTiffMessage();
            return nullptr;
        }
        if (!SelectTiffDirectory(tiff.get(), layout.directory)) {
            why = "the file changed since it was opened";
            return nullptr;
        }
        if (!ReadLayout(tiff.get(), now, why) || !(now == layout)) {
            why = "the file changed since it was opened";
            return nullptr;
        }

        opened.push_back(std::move(tiff));
    }
    if (layout.tileWidth != 0)
        return std::make_unique<TileRows>(std::move(opened.front()), layout, samples, rows, invert);
    return std::make_unique<StripRows>(std::move(opened), layout, samples, invert);
}

std::vector<uint32_t> NearestPlaces(int32_t count, uint32_t from) {
    std::vector<uint32_t> nearest(static_cast<size_t>(count));
    for (size_t i = 0; i < nearest.size(); ++i)
        nearest[i] = static_cast<uint32_t>(uint64_t{i} * from / nearest.size());
    return nearest;
}

}  // namespace refhost
