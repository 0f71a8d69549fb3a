// The stand-in host's built-in page: four process inks and two spot inks, each with shapes and
// gradients of its own, drawn at any resolution straight from their geometry.
#pragma once

#include <cstdint>

#include "refhost/page/Page.h"

namespace refhost {

class SamplePage final : public Page {
public:
    static constexpr double kWidthInches = 4.0;
    static constexpr double kHeightInches = 3.0;

    explicit SamplePage(int32_t dpi);

    int32_t widthPixels() const override;
    int32_t heightPixels() const override;
    double dpi() const override { return dpi_; }

    // Row y of ink `ink` (0-based) on a width x height raster of the whole page: coverage per
    // pixel, 0 = no ink, 255 = full ink.
    void InkRow(size_t ink, int32_t y, int32_t width, int32_t height, uint8_t* out) const;
    // Row y of the printed page as R G B triples: every ink laid over the white paper.
    void CompositeRow(int32_t y, const pxt::PortFormat& format, const CompositeColours& colours, uint8_t* out) const;

    // Plate `page` (an ink port) or the composite (a colour port), a strip at a time.
    void DrawPage(pxt::DrawPort* port, int32_t page, int32_t objectsSelected,
                  ZebUtl::ITaskProgress* progress) override;

private:
    int32_t dpi_;
};

}  // namespace refhost
