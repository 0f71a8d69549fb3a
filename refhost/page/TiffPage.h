// A page read from an 8-bit TIFF file: a separated image (CMYK, with further samples as spot inks
// named by its ink names) or a grayscale image, which prints as Black alone. Drawn from the file
// a scanline at a time, at any size (nearest pixel), so the image is never held whole.
#pragma once

#include <memory>
#include <string>

#include "refhost/page/Page.h"

namespace refhost {

class TiffPage final : public Page {
public:
    // The page in `path`; null with the reason in `why` when it is not one this host reads.
    static std::unique_ptr<TiffPage> Open(const std::string& path, std::string& why);

    int32_t widthPixels() const override { return width_; }
    int32_t heightPixels() const override { return height_; }
    double dpi() const override { return dpi_; }
    // The resolution the image is printed at, in place of the one the file states.
    void SetDpi(double dpi) { dpi_ = dpi; }

    void DrawPage(pxt::DrawPort* port, int32_t page, int32_t objectsSelected,
                  ZebUtl::ITaskProgress* progress) override;

private:
    enum class Kind { Separated, Gray, InvertedGray };
    TiffPage(std::vector<Ink> inks, std::string path, int32_t width, int32_t height, double dpi, Kind kind)
        : Page(std::move(inks)), path_(std::move(path)), width_(width), height_(height), dpi_(dpi), kind_(kind) {}

    std::string path_;
    int32_t width_;
    int32_t height_;
    double dpi_;
    Kind kind_;
};

}  // namespace refhost
