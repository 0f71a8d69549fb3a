#include "refhost/filters/ImageData.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

namespace refhost {

namespace {

constexpr int kAscii85LineChars = 75;
constexpr int kHexLineChars = 64;
constexpr size_t kRunMax = 128;     // the longest run or literal one RunLength length byte covers
constexpr uint8_t kRunLengthEod = 128;
constexpr uint32_t kPairs = 85 * 85;

const PlateEncodingInfo kEncodings[] = {
    {PlateEncoding::Ascii85, "ascii85", " /ASCII85Decode filter", false},
    {PlateEncoding::Hex, "hex", " /ASCIIHexDecode filter", false},
    {PlateEncoding::Binary, "binary", "", true},
    {PlateEncoding::RunLength, "rle", " /RunLengthDecode filter", true},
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
    }
    return 2 * bytes + 2 * bytes / kHexLineChars + 3;  // the widest of them
}

std::unique_ptr<ImageDataEncoder> MakeImageDataEncoder(PlateEncoding encoding, OutputStream& out) {
    switch (encoding) {
    case PlateEncoding::Hex: return std::make_unique<HexEncoder>(out);
    case PlateEncoding::Binary: return std::make_unique<BinaryEncoder>(out);
    case PlateEncoding::RunLength: return std::make_unique<RunLengthEncoder>(out);
    case PlateEncoding::Ascii85: break;
    }
    return std::make_unique<Ascii85Encoder>(out);
}

}  // namespace refhost
