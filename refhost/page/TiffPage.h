// A page read from a TIFF file: a separated image (CMYK, with further samples as spot inks named
// by its ink names) or a grayscale image, which prints as Black alone. Strips or tiles,
// interleaved or in separate planes, 8 or 16 bits, any compression libtiff decodes; alpha
// channels are no inks. Drawn from the file a row at a time, at any size (nearest pixel), so
// the image is never held whole.
#pragma once

#include <memory>
#include <string>

#include "refhost/page/Page.h"
#include "refhost/page/TiffRows.h"

namespace refhost {

class TiffPage final : public Page {
public:
    // The page of the file at `path` in directory `directory` (one of those Pages gave); null with
    // the reason in `why` when it is not one this host reads.
    static std::unique_ptr<TiffPage> Open(const std::string& path, tdir_t directory, std::string& why);
    // The directories of the file at `path` that are pages, in page order; none with the reason
    // in `why` when it cannot be read.
    static std::vector<tdir_t> Pages(const std::string& path, std::string& why);

    int32_t widthPixels() const override { return static_cast<int32_t>(layout_.width); }
    int32_t heightPixels() const override { return static_cast<int32_t>(layout_.height); }
    double dpi() const override { return dpi_; }
    // The resolution the image is printed at, in place of the one the file states.
    void SetDpi(double dpi) { dpi_ = dpi; }
    // What of the file prints on no plate (its alpha channels), as one sentence; "" when all of
    // it prints.
    const std::string& note() const { return note_; }

    void DrawPage(pxt::DrawPort* port, int32_t page, int32_t objectsSelected,
                  ZebUtl::ITaskProgress* progress) override;
    // Pages in strips: a pass over every ink of a tiled page would hold every ink's row of tiles
    // across the page (10 MiB at 1200 dpi for CMYK), so a tiled page's plates are drawn one at a
    // time, each keeping only its own ink of a tile row.
    bool DrawsPlatesTogether() const override { return layout_.tileWidth == 0; }
    // Every plate from one read of the file: each row read once and split into its inks.
    void DrawPlates(pxt::DrawPort* const* ports, int32_t count, ZebUtl::ITaskProgress* progress) override;

private:
    TiffPage(std::vector<Ink> inks, bool inksNamed, std::vector<uint16_t> inkSamples, std::string path,
             const TiffLayout& layout, double dpi, bool lightness, std::string note)
        : Page(std::move(inks), inksNamed), inkSamples_(std::move(inkSamples)), path_(std::move(path)), layout_(layout),
          dpi_(dpi), lightness_(lightness), note_(std::move(note)) {}

    std::vector<uint16_t> inkSamples_;  // the file's sample for each ink
    std::string path_;
    TiffLayout layout_;
    double dpi_;
    bool lightness_;  // samples say how light (255 white), not how much ink
    std::string note_;
};

}  // namespace refhost
