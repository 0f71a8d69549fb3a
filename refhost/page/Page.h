// A page of the stand-in host's document: its inks, its size and resolution, and what the host
// tells a filter about it (plate list, clip rectangle). Subclasses draw it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "refhost/PXTFLT/PxtHost.h"
#include "refhost/page/Composite.h"

namespace refhost {

// One ink of the page and the colour it prints, in CMYK components of 0 to 255 (-1: not known
// yet, for a spot ink the page file does not describe).
struct Ink {
    std::u16string name;
    int32_t c, m, y, k;
};

class Page : public IOrvaneCmn_Doc {
public:
    virtual ~Page() = default;
    static constexpr int32_t kUnitsPerInch = 254000;  // clip rectangle unit, 0.1 micrometre

    virtual int32_t widthPixels() const = 0;
    virtual int32_t heightPixels() const = 0;
    virtual double dpi() const = 0;
    const std::vector<Ink>& inks() const { return inks_; }

    // Whether the page's size and resolution fit the 32-bit fields a clip data describes it in;
    // the reason in `why` when they do not. resolution() and clipRect() hold only for a page
    // that passes (they saturate otherwise).
    bool CheckGeometry(std::string& why) const;
    // Dots per 1000 metres, as the clip data's XResolution and YResolution carry it.
    int32_t resolution() const;
    // The page in clip rectangle units, vertical axis up (top > bottom).
    RECT clipRect() const;
    // "Name,c,m,y,k" per ink, plate order, separated by line feeds.
    std::u16string PlateList() const;
    // Gives the spot ink `name` the CMYK colour it prints as; false when the page has no such
    // spot ink (process inks keep their colours).
    bool SetSpotColour(const std::u16string& name, int32_t c, int32_t m, int32_t y, int32_t k);
    // Spot inks whose colour is not known: the page cannot be exported until each has one.
    std::vector<std::u16string> UncolouredSpots() const;
    // Whether the page's file names its inks. When it does not, its spot inks carry stand-ins
    // ("Spot 1", "Spot 2", ...) until NameSpot gives them the names they print under.
    bool inksNamed() const { return inksNamed_; }
    size_t SpotCount() const;
    // Names and colours spot ink `spot` (0 is the first spot ink, in channel order).
    void NameSpot(size_t spot, const std::u16string& name, int32_t c, int32_t m, int32_t y, int32_t k);

    // The bytes of one pixel of a port: one for an ink, three for R G B, four for C M Y K.
    static size_t BytesPerPixel(pxt::PortContent content);

protected:
    explicit Page(std::vector<Ink> inks, bool inksNamed = true) : inks_(std::move(inks)), inksNamed_(inksNamed) {}
    // Pushes rows to the port a strip at a time; `row` fills row y of the port's raster
    // (`bytesPerPixel` a pixel). False when the port stops.
    template <typename RowFn>
    static bool PushStrips(pxt::DrawPort* port, size_t bytesPerPixel, RowFn row);
    // Checks the port and the plate for DrawPage; false (reported) when they do not fit the page.
    bool CheckDraw(pxt::DrawPort* port, int32_t page) const;

private:
    std::vector<Ink> inks_;
    bool inksNamed_;
};

// Whether `name` is one of the four process inks, whose colours are fixed.
bool IsProcessInk(const std::u16string& name);

template <typename RowFn>
bool Page::PushStrips(pxt::DrawPort* port, size_t bytesPerPixel, RowFn row) {
    constexpr int32_t kStripRows = 32;
    const pxt::PortFormat format = port->Format();
    const size_t rowBytes = static_cast<size_t>(format.width) * bytesPerPixel;
    std::vector<uint8_t> strip(rowBytes * kStripRows);
    for (int32_t y = 0; y < format.height; y += kStripRows) {
        const int32_t rows = std::min(kStripRows, format.height - y);
        for (int32_t r = 0; r < rows; ++r) {
            if (!row(y + r, strip.data() + rowBytes * static_cast<size_t>(r)))
                return false;
        }
        if (!port->PutRows(y, rows, strip.data()))
            return false;
    }
    return true;
}

}  // namespace refhost
