// The stand-in host's built-in page: four process inks and two spot inks, each with shapes and
// gradients of its own, drawn at any resolution straight from their geometry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "refhost/PXTFLT/PxtHost.h"

namespace refhost {

// One ink of the page and the colour it prints, in CMYK components of 0 to 255.
struct Ink {
    std::u16string name;
    int32_t c, m, y, k;
};

class SamplePage final : public IOrvaneCmn_Doc {
public:
    static constexpr double kWidthInches = 4.0;
    static constexpr double kHeightInches = 3.0;
    static constexpr int32_t kUnitsPerInch = 254000;  // clip rectangle unit, 0.1 micrometre

    explicit SamplePage(int32_t dpi);
    ~SamplePage() = default;

    int32_t dpi() const { return dpi_; }
    int32_t widthPixels() const;
    int32_t heightPixels() const;
    // Dots per 1000 metres, as the clip data's XResolution and YResolution carry it.
    int32_t resolution() const;
    // The page in clip rectangle units, vertical axis up (top > bottom).
    RECT clipRect() const;
    const std::vector<Ink>& inks() const { return inks_; }
    // "Name,c,m,y,k" per ink, plate order, separated by line feeds.
    std::u16string PlateList() const;

    // Row y of ink `ink` (0-based) on a width x height raster of the whole page: coverage per
    // pixel, 0 = no ink, 255 = full ink.
    void InkRow(size_t ink, int32_t y, int32_t width, int32_t height, uint8_t* out) const;
    // Row y of the printed page as R G B triples: every ink laid over the white paper.
    void CompositeRow(int32_t y, int32_t width, int32_t height, uint8_t* rgb) const;

    // Plate `page` (an ink port) or the composite (a colour port), a strip at a time.
    void DrawPage(pxt::DrawPort* port, int32_t page, int32_t objectsSelected,
                  ZebUtl::ITaskProgress* progress) override;

private:
    int32_t dpi_;
    std::vector<Ink> inks_;
};

}  // namespace refhost
