#include "refhost/page/Page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace refhost {

bool IsProcessInk(const std::u16string& name) {
    return name == u"Cyan" || name == u"Magenta" || name == u"Yellow" || name == u"Black";
}

namespace {

constexpr double kMillimetresPerInch = 25.4;
constexpr double kMaxField = std::numeric_limits<int32_t>::max();

double DotsPerKilometre(double dpi) { return dpi * 1000000.0 / kMillimetresPerInch; }

// Whole units that cover `pixels` at `dpi`: rounded up, so that a raster computed back from the
// rectangle at the same resolution keeps its last row and column. In double precision, where
// every page size is exact, so that nothing overflows before the result is checked.
double CoveringUnits(int32_t pixels, double dpi) {
    return std::ceil(pixels * static_cast<double>(Page::kUnitsPerInch) / dpi - 1e-6);
}

int32_t Saturated(double value) {
    if (!(value > 0))
        return 0;
    return value < kMaxField ? static_cast<int32_t>(value) : std::numeric_limits<int32_t>::max();
}

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

}  // namespace

bool Page::CheckGeometry(std::string& why) const {
    const double resolution = DotsPerKilometre(dpi());
    const double maxDpi = std::floor(kMaxField * kMillimetresPerInch / 1000000.0);
    if (!std::isfinite(dpi()) || resolution < 1.0 || resolution > kMaxField) {
        why = "a resolution of " + Number(dpi()) + " dpi is outside what the host describes (above 0 and at most " +
              Number(maxDpi) + " dpi)";
        return false;
    }
    const double longest = std::max(CoveringUnits(widthPixels(), dpi()), CoveringUnits(heightPixels(), dpi()));
    if (longest > kMaxField) {
        const double maxInches = std::floor(kMaxField / kUnitsPerInch);
        why = "a page of " + std::to_string(widthPixels()) + " x " + std::to_string(heightPixels()) + " pixels at " +
              Number(dpi()) + " dpi is " + Number(longest / kUnitsPerInch) + " inches long; the host describes pages of at most " +
              Number(maxInches) + " inches (2^31 units of 0.1 micrometre) on a side";
        return false;
    }
    return true;
}

int32_t Page::resolution() const { return Saturated(DotsPerKilometre(dpi())); }

RECT Page::clipRect() const {
    RECT rect{};
    rect.right = Saturated(CoveringUnits(widthPixels(), dpi()));
    rect.top = Saturated(CoveringUnits(heightPixels(), dpi()));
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

size_t Page::BytesPerPixel(pxt::PortContent content) {
    switch (content) {
    case pxt::PortContent::InkCoverage: return 1;
    case pxt::PortContent::CompositeRgb: return 3;
    case pxt::PortContent::CompositeCmyk: return 4;
    }
    return 1;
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
