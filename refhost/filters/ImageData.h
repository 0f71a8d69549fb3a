// Image data of a plate for the PostScript "image" operator, encoded as it arrives into a fixed
// buffer that goes to the output in large writes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "refhost/filters/OutputStream.h"

namespace refhost {

// How a plate carries its pixels: ASCII85 (the default) or hex text, which any channel passes,
// or 8-bit data, plain or RunLength-compressed, for smaller plates, or a baseline JPEG, smallest
// of all for photographs at the cost of some exactness.
enum class PlateEncoding { Ascii85, Hex, Binary, RunLength, Jpeg };

// JPEG quality, 1 to 100, when the settings give none.
constexpr int kDefaultJpegQuality = 90;

// What a JPEG encoder needs to know of the image before its first row: its size, its samples per
// pixel (1 gray, 4 CMYK, kept inverted as CMYK JPEGs conventionally are) and the quality.
struct ImageShape {
    int32_t width = 0;
    int32_t height = 0;
    int32_t components = 1;
    int quality = kDefaultJpegQuality;
};

struct PlateEncodingInfo {
    PlateEncoding encoding;
    const char* name;          // as the "PlateEncoding" setting and dcs-export spell it
    const char* decodeFilter;  // what follows "currentfile" as the image's data source
    bool binary;               // 8-bit data: "%%DocumentData: Binary" and a "%%BeginData" section
    bool invertsCmyk;          // CMYK samples are stored inverted (0 full ink): the image's Decode array flips them
};

const PlateEncodingInfo& InfoOf(PlateEncoding encoding);
// The encoding called `name`, in any case; false when there is none.
bool ParsePlateEncoding(const std::string& name, PlateEncoding& encoding);
// "ascii85, hex, binary, rle or jpeg", for messages and usage.
std::string PlateEncodingNames();

class ImageDataEncoder {
public:
    explicit ImageDataEncoder(OutputStream& out);
    virtual ~ImageDataEncoder() = default;
    ImageDataEncoder(const ImageDataEncoder&) = delete;
    ImageDataEncoder& operator=(const ImageDataEncoder&) = delete;

    virtual void Put(const uint8_t* bytes, size_t count) = 0;
    // What is held back, the end-of-data marker where the encoding has one, then the buffer out.
    virtual void Finish() = 0;

protected:
    static constexpr size_t kBufferBytes = 65536;
    // Stops the output with `reason` (every later write is skipped).
    void Fail(const std::string& reason);
    // Room for `count` bytes (at most kBufferBytes) at the end of the buffer, writing the buffer
    // out first when it has less; the caller fills them and moves `used_` on.
    char* Reserve(size_t count);
    void Append(const void* bytes, size_t count);
    void Flush();

    size_t used_ = 0;

private:
    OutputStream& out_;
    std::unique_ptr<char[]> buffer_;
};

// `shape` matters to the JPEG encoder only, which takes whole rows of it (in pieces of any size).
std::unique_ptr<ImageDataEncoder> MakeImageDataEncoder(PlateEncoding encoding, OutputStream& out,
                                                       const ImageShape& shape = {});
// The most bytes that encoder writes for `rows` rows of `width` bytes, each row put on its own,
// whatever they hold (at any JPEG quality).
int64_t EncodedBytesAtMost(PlateEncoding encoding, int64_t width, int64_t rows);

}  // namespace refhost
