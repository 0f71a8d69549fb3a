// TIFF images, grayscale of 1, 4 or 8 bits per pixel or RGB of 24, written a row at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef struct tiff TIFF;

namespace refhost {

class TiffImageWriter {
public:
    TiffImageWriter() = default;
    TiffImageWriter(const TiffImageWriter&) = delete;
    TiffImageWriter& operator=(const TiffImageWriter&) = delete;
    ~TiffImageWriter();

    // A new file at `path`, or into the open descriptor `fd` (which the writer closes), for a
    // width x height image of `bitsPerPixel` (1, 4 or 8: gray; 24: RGB) at `dpi`.
    // Failures name the file `shownAs` when it is given, else by its path.
    bool Open(const std::u16string& path, int32_t width, int32_t height, int32_t bitsPerPixel, double dpi,
              const std::string& shownAs = "");
    bool OpenDescriptor(int fd, int32_t width, int32_t height, int32_t bitsPerPixel, double dpi);
    // The next row: one 8-bit gray level per pixel (0 black, 255 white; 1-bit images are
    // dithered), or R G B triples for a 24-bit image.
    bool WriteRow(const uint8_t* pixels);
    // Writes the directory and closes; false unless every row was written.
    bool Close();
    const std::string& error() const { return error_; }

private:
    bool Begin(TIFF* tiff, const std::string& name, int32_t width, int32_t height, int32_t bitsPerPixel, double dpi);
    bool Fail(const std::string& reason);

    TIFF* tiff_ = nullptr;
    std::string name_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t bits_ = 8;
    int32_t row_ = 0;
    std::vector<uint8_t> packed_;
    std::string error_;
};

}  // namespace refhost
