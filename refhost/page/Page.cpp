#include "refhost/page/Page.h"

#include <algorithm>
#include <cmath>

namespace refhost {

bool IsProcessInk(const std::u16string& name) {
    return name == u"Cyan" || name == u"Magenta" || name == u"Yellow" || name == u"Black";
}

int32_t Page::resolution() const { return static_cast<int32_t>(dpi() * 1000000.0 / 25.4); }

// Whole units that cover `pixels` at `dpi`: rounded up, so that a raster computed back from the
// rectangle at the same resolution keeps its last row and column.
static int32_t CoveringUnits(int32_t pixels, double dpi) {
    return static_cast<int32_t>(std::ceil(pixels * Page::kUnitsPerInch / dpi - 1e-6));
}

RECT Page::clipRect() const {
    RECT rect{};
    rect.right = CoveringUnits(widthPixels(), dpi());
    rect.top = CoveringUnits(heightPixels(), dpi());
    return rect;
}

std::u16string Page::PlateList() const {
    std::u16string list;
    for (const Ink& ink : inks_) {
        const std::string numbers = "," + std::to_string(ink.c) + "," + std::to_string(ink.m) + "," +
                                    std::to_string(ink.y) + "," + std::to_string(ink.k) + "\n";
        list += ink.name;
        list.append(numbers.begin(), numbers.end());
    }
    return list;
}

bool Page::SetSpotColour(const std::u16string& name, int32_t c, int32_t m, int32_t y, int32_t k) {
    if (IsProcessInk(name))
        return false;
    for (Ink& ink : inks_) {
        if (ink.name == name) {
            ink = {name, c, m, y, k};
            return true;
        }
    }
    return false;
}

std::vector<std::u16string> Page::UncolouredSpots() const {
    std::vector<std::u16string> names;
    for (const Ink& ink : inks_) {
        if (ink.c < 0 || ink.m < 0 || ink.y < 0 || ink.k < 0)
            names.push_back(ink.name);
    }
    return names;
}

size_t Page::SpotCount() const {
    return static_cast<size_t>(std::count_if(inks_.begin(), inks_.end(), [](const Ink& ink) { return !IsProcessInk(ink.name); }));
}

void Page::NameSpot(size_t spot, const std::u16string& name, int32_t c, int32_t m, int32_t y, int32_t k) {
    for (Ink& ink : inks_) {
        if (!IsProcessInk(ink.name) && spot-- == 0) {
            ink = {name, c, m, y, k};
            return;
        }
    }
}

void Page::Composite(const double* coverage, uint8_t* rgb) const {
    // Each ink lets through (1 - coverage x component) of each process colour's light.
    double clear[4] = {1.0, 1.0, 1.0, 1.0};
    for (size_t i = 0; i < inks_.size(); ++i) {
        const int32_t comps[4] = {inks_[i].c, inks_[i].m, inks_[i].y, inks_[i].k};
        for (int c = 0; c < 4; ++c)
            clear[c] *= 1.0 - coverage[i] * std::clamp(comps[c] / 255.0, 0.0, 1.0);
    }
    auto byte = [](double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    rgb[0] = byte(clear[0] * clear[3]);
    rgb[1] = byte(clear[1] * clear[3]);
    rgb[2] = byte(clear[2] * clear[3]);
}

bool Page::CheckDraw(pxt::DrawPort* port, int32_t page) const {
    const pxt::PortFormat format = port->Format();
    if (format.width <= 0 || format.height <= 0) {
        pxt::ReportFilterError("the port asks for an empty raster");
        return false;
    }
    if (format.content == pxt::PortContent::InkCoverage && (page < 1 || static_cast<size_t>(page) > inks_.size())) {
        pxt::ReportFilterError("the page has no plate " + std::to_string(page));
        return false;
    }
    return true;
}

}  // namespace refhost
