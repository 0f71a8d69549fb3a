#include "refhost/filters/ImageData.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

namespace refhost {

namespace {

constexpr int kAscii85LineChars = 75;
constexpr int kHexLineChars = 64;
constexpr size_t kRunMax = 128;     // the longest run or literal one RunLength length byte covers
constexpr uint8_t kRunLengthEod = 128;
constexpr uint32_t kPairs = 85 * 85;

const PlateEncodingInfo kEncodings[] = {
    {PlateEncoding::Ascii85, "ascii85", " /ASCII85Decode filter", false, false},
    {PlateEncoding::Hex, "hex", " /ASCIIHexDecode filter", false, false},
    {PlateEncoding::Binary, "binary", "", true, false},
    {PlateEncoding::RunLength, "rle", " /RunLengthDecode filter", true, false},
    {PlateEncoding::Jpeg, "jpeg", " /DCTDecode filter", true, true},
};

// Every pair of ASCII85 digits: entry v is the two digits of v (0 to 85 * 85 - 1), so that a group
// of four bytes takes two divisions instead of four.
struct Ascii85Pairs {
    std::array<char, 2 * kPairs> digits{};
    constexpr Ascii85Pairs() {
        for (uint32_t v = 0; v < kPairs; ++v) {
            digits[2 * v] = static_cast<char>('!' + v / 85);
            digits[2 * v + 1] = static_cast<char>('!' + v % 85);
        }
    }
};
constexpr Ascii85Pairs kAscii85Pairs;

struct HexPairs {
    std::array<char, 512> digits{};
    constexpr HexPairs() {
        const char hex[] = "0123456789abcdef";
        for (int v = 0; v < 256; ++v) {
            digits[2 * v] = hex[v >> 4];
            digits[2 * v + 1] = hex[v & 15];
        }
    }
};
constexpr HexPairs kHexPairs;

uint32_t BigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The five digits of a group.
void Ascii85Digits(uint32_t value, char* digits) {
    const uint32_t high = value / kPairs, low = value - high * kPairs;
    const uint32_t first = high / kPairs, middle = high - first * kPairs;
    digits[0] = static_cast<char>('!' + first);
    std::memcpy(digits + 1, &kAscii85Pairs.digits[2 * middle], 2);
    std::memcpy(digits + 3, &kAscii85Pairs.digits[2 * low], 2);
}

// Groups of four bytes into lines of at most 75 characters (77 for the last, which carries "~>"),
// "z" for a group of zeros. A line never starts with "%" (a blank goes in front, which the decoder
// skips), so no data line reads as a comment.
class Ascii85Encoder final : public ImageDataEncoder {
public:
    using ImageDataEncoder::ImageDataEncoder;

    void Put(const uint8_t* bytes, size_t count) override {
        if (count == 0)
            return;
        if (filled_ > 0) {
            const size_t take = std::min(count, size_t{4} - filled_);
            std::memcpy(group_ + filled_, bytes, take);
            filled_ += take;
            bytes += take;
            count -= take;
            if (filled_ < 4)
                return;
            EncodeGroups(group_, 1);
            filled_ = 0;
        }
        EncodeGroups(bytes, count / 4);
        filled_ = count % 4;
        std::memcpy(group_, bytes + count - filled_, filled_);
    }

    void Finish() override {
        if (filled_ > 0) {
            // A last partial group: zeros after its bytes, one digit more than it has bytes.
            std::memset(group_ + filled_, 0, 4 - filled_);
            char digits[5];
            Ascii85Digits(BigEndian32(group_), digits);
            Lines(digits, filled_ + 1);
            filled_ = 0;
        }
        Append("~>\n", 3);
        column_ = 0;
        Flush();
    }

private:
    static constexpr size_t kGroupsPerBatch = 1024;

    void EncodeGroups(const uint8_t* bytes, size_t groups) {
        char text[5 * kGroupsPerBatch];
        while (groups > 0) {
            const size_t batch = std::min(groups, kGroupsPerBatch);
            char* at = text;
            for (size_t g = 0; g < batch; ++g, bytes += 4) {
                const uint32_t value = BigEndian32(bytes);
                if (value == 0) {
                    *at++ = 'z';
                    continue;
                }
                Ascii85Digits(value, at);
                at += 5;
            }
            Lines(text, static_cast<size_t>(at - text));
            groups -= batch;
        }
    }

    // Digits into the current line, a line end before each digit that would pass its end.
    void Lines(const char* digits, size_t count) {
        while (count > 0) {
            if (column_ == kAscii85LineChars) {
                Append("\n", 1);
                column_ = 0;
            }
            if (column_ == 0 && digits[0] == '%') {
                Append(" ", 1);
                column_ = 1;
            }
            const size_t take = std::min(count, static_cast<size_t>(kAscii85LineChars - column_));
            Append(digits, take);
            column_ += static_cast<int>(take);
            digits += take;
            count -= take;
        }
    }

    uint8_t group_[4] = {};
    size_t filled_ = 0;
    int column_ = 0;
};

// Two hex digits a byte, lines of 64 digits, ">" at the end.
class HexEncoder final : public ImageDataEncoder {
public:
    using ImageDataEncoder::ImageDataEncoder;

    void Put(const uint8_t* bytes, size_t count) override {
        while (count > 0) {
            if (column_ == kHexLineChars) {
                Append("\n", 1);
                column_ = 0;
            }
            const size_t take = std::min(count, static_cast<size_t>(kHexLineChars - column_) / 2);
            char* at = Reserve(2 * take);
            for (size_t i = 0; i < take; ++i)
                std::memcpy(at + 2 * i, &kHexPairs.digits[2 * size_t{bytes[i]}], 2);
            used_ += 2 * take;
            column_ += static_cast<int>(2 * take);
            bytes += take;
            count -= take;
        }
    }

    void Finish() override {
        Append(">\n", 2);
        column_ = 0;
        Flush();
    }

private:
    int column_ = 0;
};

// The bytes as they are.
class BinaryEncoder final : public ImageDataEncoder {
public:
    using ImageDataEncoder::ImageDataEncoder;
    void Put(const uint8_t* bytes, size_t count) override { Append(bytes, count); }
    void Finish() override { Flush(); }
};

// Runs of 2 to 128 equal bytes as a length byte (257 - run) and the byte; other bytes as a length
// byte (count - 1) and up to 128 of them; 128 ends the data. Each piece is encoded on its own,
// so a run never spans two rows.
class RunLengthEncoder final : public ImageDataEncoder {
public:
    using ImageDataEncoder::ImageDataEncoder;

    void Put(const uint8_t* bytes, size_t count) override {
        size_t at = 0;
        while (at < count) {
            const size_t run = RunAt(bytes, at, count);
            if (run >= 2) {
                char* out = Reserve(2);
                out[0] = static_cast<char>(257 - run);
                out[1] = static_cast<char>(bytes[at]);
                used_ += 2;
                at += run;
                continue;
            }
            // A literal ends where a run of three begins: a run of two inside it costs no more.
            size_t length = 1;
            while (length < kRunMax && at + length < count &&
                   !(at + length + 2 < count && bytes[at + length] == bytes[at + length + 1] &&
                     bytes[at + length] == bytes[at + length + 2]))
                ++length;
            char* out = Reserve(length + 1);
            out[0] = static_cast<char>(length - 1);
            std::memcpy(out + 1, bytes + at, length);
            used_ += length + 1;
            at += length;
        }
    }

    void Finish() override {
        const char eod = static_cast<char>(kRunLengthEod);
        Append(&eod, 1);
        Flush();
    }

private:
    static size_t RunAt(const uint8_t* bytes, size_t at, size_t count) {
        const size_t limit = std::min(count - at, kRunMax);
        size_t run = 1;
        while (run < limit && bytes[at + run] == bytes[at])
            ++run;
        return run;
    }
};


// libjpeg reports a fault by calling error_exit, which must not return: it jumps back to the
// call that met it, whose frame holds nothing to destroy, and the output fails with the message.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void JumpOnJpegError(j_common_ptr info) {
    JpegErrors* errors = reinterpret_cast<JpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// A baseline JPEG, gray or CMYK, compressed a row at a time into the encoder's buffer: with fixed
// Huffman tables and one scan, libjpeg keeps a few rows of blocks, never the image. CMYK samples
// go in inverted (255 - ink), as CMYK JPEGs with an Adobe marker conventionally hold them.
class JpegEncoder final : public ImageDataEncoder {
public:
    JpegEncoder(OutputStream& out, const ImageShape& shape)
        : ImageDataEncoder(out), shape_(shape),
          row_(static_cast<size_t>(shape.width) * static_cast<size_t>(shape.components)) {
        info_.err = jpeg_std_error(&errors_.manager);
        errors_.manager.error_exit = JumpOnJpegError;
        destination_.init_destination = [](j_compress_ptr) {};
        destination_.empty_output_buffer = [](j_compress_ptr info) -> boolean {
            static_cast<JpegEncoder*>(info->client_data)->TakeBuffer(kBufferBytes);
            return TRUE;
        };
        destination_.term_destination = [](j_compress_ptr info) {
            JpegEncoder* self = static_cast<JpegEncoder*>(info->client_data);
            self->TakeBuffer(kBufferBytes - self->destination_.free_in_buffer);
        };
        started_ = Start();
    }
    ~JpegEncoder() override { jpeg_destroy_compress(&info_); }

    void Put(const uint8_t* bytes, size_t count) override {
        while (count > 0 && started_) {
            const size_t take = std::min(count, row_.size() - filled_);
            if (shape_.components == 4)
                for (size_t i = 0; i < take; ++i)
                    row_[filled_ + i] = static_cast<uint8_t>(255 - bytes[i]);
            else
                std::memcpy(row_.data() + filled_, bytes, take);
            filled_ += take;
            bytes += take;
            count -= take;
            if (filled_ == row_.size()) {
                filled_ = 0;
                started_ = WriteRow();
            }
        }
    }

    void Finish() override {
        if (started_ && !Complete())
            return;
        Flush();
    }

private:
    // Each step under its own jump point: a fault ends the image and fails the output.
    bool Failed() {
        Fail(std::string("the JPEG encoder failed: ") + errors_.message);
        return false;
    }

    bool Start() {
        if (setjmp(errors_.jump) != 0)
            return Failed();
        jpeg_create_compress(&info_);
        info_.client_data = this;
        info_.dest = &destination_;
        info_.image_width = static_cast<JDIMENSION>(shape_.width);
        info_.image_height = static_cast<JDIMENSION>(shape_.height);
        info_.input_components = shape_.components;
        info_.in_color_space = shape_.components == 4 ? JCS_CMYK : JCS_GRAYSCALE;
        jpeg_set_defaults(&info_);
        jpeg_set_quality(&info_, shape_.quality, TRUE);
        info_.optimize_coding = FALSE;
        // No JFIF marker (meaningless for ink) and no resolution of its own: the image's size on
        // the page is the plate's.
        info_.write_JFIF_header = FALSE;
        NextBuffer();
        jpeg_start_compress(&info_, TRUE);
        return true;
    }

    bool WriteRow() {
        if (setjmp(errors_.jump) != 0)
            return Failed();
        JSAMPROW row = row_.data();
        jpeg_write_scanlines(&info_, &row, 1);
        return true;
    }

    bool Complete() {
        if (setjmp(errors_.jump) != 0)
            return Failed();
        jpeg_finish_compress(&info_);
        return true;
    }

    // libjpeg compresses straight into the encoder's buffer; a full one is written out.
    void NextBuffer() {
        Flush();
        destination_.next_output_byte = reinterpret_cast<JOCTET*>(Reserve(kBufferBytes));
        destination_.free_in_buffer = kBufferBytes;
    }
    void TakeBuffer(size_t bytes) {
        used_ += bytes;
        NextBuffer();
    }

    ImageShape shape_;
    jpeg_compress_struct info_{};
    JpegErrors errors_{};
    jpeg_destination_mgr destination_{};
    std::vector<uint8_t> row_;
    size_t filled_ = 0;
    bool started_ = false;
};

}  // namespace

const PlateEncodingInfo& InfoOf(PlateEncoding encoding) {
    for (const PlateEncodingInfo& info : kEncodings)
        if (info.encoding == encoding)
            return info;
    return kEncodings[0];
}

bool ParsePlateEncoding(const std::string& name, PlateEncoding& encoding) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const PlateEncodingInfo& info : kEncodings) {
        if (lower == info.name) {
            encoding = info.encoding;
            return true;
        }
    }
    return false;
}

std::string PlateEncodingNames() {
    std::string names;
    const size_t count = std::size(kEncodings);
    for (size_t i = 0; i < count; ++i)
        names += std::string(i == 0 ? "" : i + 1 == count ? " or " : ", ") + kEncodings[i].name;
    return names;
}

ImageDataEncoder::ImageDataEncoder(OutputStream& out) : out_(out), buffer_(new char[kBufferBytes]) {}

char* ImageDataEncoder::Reserve(size_t count) {
    if (kBufferBytes - used_ < count)
        Flush();
    return buffer_.get() + used_;
}

void ImageDataEncoder::Append(const void* bytes, size_t count) {
    const char* from = static_cast<const char*>(bytes);
    while (count > 0) {
        const size_t take = std::min(count, kBufferBytes);
        std::memcpy(Reserve(take), from, take);
        used_ += take;
        from += take;
        count -= take;
    }
}

void ImageDataEncoder::Fail(const std::string& reason) { out_.Fail(reason); }

void ImageDataEncoder::Flush() {
    out_.Write(buffer_.get(), used_);
    used_ = 0;
}

int64_t EncodedBytesAtMost(PlateEncoding encoding, int64_t width, int64_t rows) {
    const int64_t bytes = width * rows;
    switch (encoding) {
    case PlateEncoding::Ascii85: {
        // Five characters per four bytes (fewer for a group of zeros); a line's leading blank
        // counts among its characters; each line with its line end; then "~>" and one.
        const int64_t characters = (bytes + 3) / 4 * 5;
        return characters + 2 * (characters / (kAscii85LineChars - 1) + 1) + 3;
    }
    case PlateEncoding::Hex: return 2 * bytes + 2 * bytes / kHexLineChars + 3;
    case PlateEncoding::Binary: return bytes;
    case PlateEncoding::RunLength:
        // A literal costs one byte more than it holds, once per 128 bytes or per row at worst; a
        // run costs no more than it holds.
        return bytes + bytes / static_cast<int64_t>(kRunMax) + rows + 1;
    case PlateEncoding::Jpeg: break;
    }
    // Baseline JPEG at its worst (quality 100 on noise, every 0xFF byte stuffed) stays within six
    // bytes a sample of the image padded to whole blocks of four samples a pixel, with its tables
    // and markers: the widest of them.
    return (width + 32) * (rows + 8) * 6 + 4096;
}

std::unique_ptr<ImageDataEncoder> MakeImageDataEncoder(PlateEncoding encoding, OutputStream& out,
                                                       const ImageShape& shape) {
    switch (encoding) {
    case PlateEncoding::Jpeg: return std::make_unique<JpegEncoder>(out, shape);
    case PlateEncoding::Hex: return std::make_unique<HexEncoder>(out);
    case PlateEncoding::Binary: return std::make_unique<BinaryEncoder>(out);
    case PlateEncoding::RunLength: return std::make_unique<RunLengthEncoder>(out);
    case PlateEncoding::Ascii85: break;
    }
    return std::make_unique<Ascii85Encoder>(out);
}

}  // namespace refhost
