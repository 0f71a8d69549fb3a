// A page of the stand-in host's document: its inks, its size and resolution, and what the host
// tells a filter about it (plate list, clip rectangle). Subclasses draw it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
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

// The shape of a halftone screen's dots.
enum class DotShape { Round, Ellipse, Line, Square };

// A halftone screen a plate asks its device for: lines per inch and angle in degrees.
struct HalftoneScreen {
    double lpi;
    double angle;
    DotShape shape;
};

// A point of a transfer (dot-gain) curve: coverage `in` on the plate prints as `out`, in percent.
struct TransferPoint {
    double in;
    double out;
};

// What a plate's file sets up before its image: a screen, a transfer curve, both or neither.
struct PlateSetup {
    std::optional<HalftoneScreen> screen;
    std::vector<TransferPoint> transfer;  // empty: none; else `in` rising from 0 to 100
    bool empty() const { return !screen && transfer.empty(); }
};

// One ink a plate prints, and its share of it: 1 for the plate's own ink, a spot ink's CMYK
// component (0 to 1) for a spot moved onto the process plates.
struct PlateSource {
    size_t ink;  // in the page file's ink order
    double share;
};

class Page : public IOrvaneCmn_Doc {
public:
    virtual ~Page() = default;
    static constexpr int32_t kUnitsPerInch = 254000;  // clip rectangle unit, 0.1 micrometre

    virtual int32_t widthPixels() const = 0;
    virtual int32_t heightPixels() const = 0;
    virtual double dpi() const = 0;
    // The page's plates, one ink each, in plate order: the page file's inks until MoveSpotToProcess
    // or AliasInk merges some of them.
    const std::vector<Ink>& inks() const { return plates_.empty() ? inks_ : plateInks_; }
    // The page file's inks, whatever plates they print on: what the composite lays over the paper
    // and what a page source reads.
    const std::vector<Ink>& fileInks() const { return inks_; }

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

    // Ink merges come after SetSpotColour and NameSpot. Prints spot ink `name` on the process
    // plates through its CMYK colour, and drops its plate; false when the page has no such
    // spot ink with a colour.
    bool MoveSpotToProcess(const std::u16string& name);
    // Prints ink `from` on the plate of ink `to`, two names of one ink (the composite shows it in
    // `to`'s colour), and drops `from`'s plate; false when either is not a plate of the page or
    // they are one.
    bool AliasInk(const std::u16string& from, const std::u16string& to);
    // The inks plate `plate` (1 first) prints, each with its share.
    std::vector<PlateSource> PlateSources(int32_t plate) const;

    // What plate `plate` (1 first) sets up; empty unless SetPlateSetup gave it one.
    PlateSetup plateSetup(int32_t plate) const;
    void SetPlateSetup(size_t plate, PlateSetup setup);

    // The bytes of one pixel of a port: one for an ink, three for R G B, four for C M Y K.
    static size_t BytesPerPixel(pxt::PortContent content);

    // The ICC profile the page's file says its ink values print by (a TIFF's embedded profile, the
    // one Ghostscript separated a PDF with); empty when it says none. Unchecked bytes of the file.
    const std::vector<uint8_t>& iccProfile() const { return iccProfile_; }

protected:
    explicit Page(std::vector<Ink> inks, bool inksNamed = true) : inks_(std::move(inks)), inksNamed_(inksNamed) {}
    // Pushes rows to the port a strip at a time; `row` fills row y of the port's raster
    // (`bytesPerPixel` a pixel). False when the port stops.
    template <typename RowFn>
    static bool PushStrips(pxt::DrawPort* port, size_t bytesPerPixel, RowFn row);
    // Checks the port and the plate for DrawPage; false (reported) when they do not fit the page.
    bool CheckDraw(pxt::DrawPort* port, int32_t page) const;

    void SetIccProfile(std::vector<uint8_t> profile) { iccProfile_ = std::move(profile); }

private:
    // The plates from the file's inks, once a merge makes them differ.
    void StartMerging();

    std::vector<Ink> inks_;
    bool inksNamed_;
    std::vector<std::vector<PlateSource>> plates_;  // empty: one plate per file ink
    std::vector<Ink> plateInks_;
    std::vector<PlateSetup> setups_;  // by plate, as far as any was given
    std::vector<uint8_t> iccProfile_;
};

// Rows of one plate from the rows of the inks it prints: a plate of its own ink alone is that
// ink's row as it is; several inks combine as they print together, 1 - product of (1 - coverage
// x share).
class PlateRows {
public:
    PlateRows(std::vector<PlateSource> sources, size_t width);
    // The file inks the plate needs, in the order `fill` is asked for them.
    const std::vector<PlateSource>& sources() const { return sources_; }
    // Fills `out` (width bytes); `fill(i, into)` fills source i's row at the plate's width and
    // may fail, which stops.
    template <typename Fill>
    bool Row(uint8_t* out, Fill fill);

private:
    std::vector<PlateSource> sources_;
    bool direct_;  // one ink at full share: filled straight into the plate's row
    std::vector<std::vector<uint8_t>> rows_;
    std::vector<const uint8_t*> pointers_;
    CoverageBlend blend_;
};

template <typename Fill>
bool PlateRows::Row(uint8_t* out, Fill fill) {
    if (direct_)
        return fill(size_t{0}, out);
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (!fill(i, rows_[i].data()))
            return false;
    }
    blend_.Row(pointers_.data(), rows_.empty() ? 0 : rows_[0].size(), out);
    return true;
}

// Outside text (an ink name from a page file, a message quoting one) as it may reach a terminal:
// control characters and DEL as \ooo, bytes that are not UTF-8 as \xNN, everything else as is.
std::string Printable(const std::string& text);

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
