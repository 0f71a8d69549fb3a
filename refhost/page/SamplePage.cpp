#include "refhost/page/SamplePage.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace refhost {

namespace {

constexpr double kPi = 3.14159265358979323846;

double Clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

bool InRect(double u, double v, double left, double top, double right, double bottom) {
    return u >= left && u < right && v >= top && v < bottom;
}

double Distance(double u, double v, double cu, double cv) { return std::hypot(u - cu, v - cv); }

// Whether (u, v) lies inside a five-pointed star centred at (cu, cv), by the even-odd rule.
bool InStar(double u, double v, double cu, double cv, double outer, double inner) {
    double xs[10], ys[10];
    for (int i = 0; i < 10; ++i) {
        const double r = i % 2 == 0 ? outer : inner;
        const double a = -kPi / 2 + i * kPi / 5;
        xs[i] = cu + r * std::cos(a);
        ys[i] = cv + r * std::sin(a);
    }
    bool inside = false;
    for (int i = 0, j = 9; i < 10; j = i++) {
        if ((ys[i] > v) != (ys[j] > v) && u < (xs[j] - xs[i]) * (v - ys[i]) / (ys[j] - ys[i]) + xs[i])
            inside = !inside;
    }
    return inside;
}

// Coverage of each ink at (u, v), in inches from the page's top left corner, 0 to 1. Each ink has
// shapes of its own, so that no two plates are alike and each plate shows both hard edges and
// smooth ramps.
double Cyan(double u, double v) {
    if (Distance(u, v, 1.1, 1.1) < 0.55)
        return 1.0;
    if (InRect(u, v, 0.25, 0.25, 3.75, 2.2))
        return Clamp01(u / 4.0);
    return 0.0;
}

double Magenta(double u, double v) {
    const double d = Distance(u, v, 2.5, 1.5);
    if (d < 1.0)
        return Clamp01(1.0 - d);
    if (d >= 1.15 && d < 1.3)
        return 0.6;
    return 0.0;
}

double Yellow(double u, double v) {
    // A ramp from the top edge down, with a triangle left unprinted.
    const bool inTriangle = v > 1.4 && v < 2.6 && std::abs(u - 1.0) < (v - 1.4) * 0.5;
    return inTriangle ? 0.0 : Clamp01(v / 3.0);
}

double Black(double u, double v) {
    constexpr double frame = 0.08;
    if (u < frame || v < frame || u > 4.0 - frame || v > 3.0 - frame)
        return 1.0;
    // A step wedge of eleven patches, 0 % to 100 % in tenths.
    if (InRect(u, v, 0.3, 2.45, 3.6, 2.8))
        return std::floor((u - 0.3) / 0.3) / 10.0;
    return 0.0;
}

double WarmRed(double u, double v) {
    if (InStar(u, v, 3.15, 0.85, 0.55, 0.22))
        return 1.0;
    // A checkerboard of half-tint squares along the right edge.
    if (InRect(u, v, 3.7, 0.3, 3.9, 2.3))
        return (static_cast<int>(std::floor(u / 0.1)) + static_cast<int>(std::floor(v / 0.1))) % 2 == 0 ? 0.5 : 0.0;
    return 0.0;
}

double BlueVarnish(double u, double v) {
    // Diagonal stripes whose strength grows towards the bottom of the page.
    const double phase = std::fmod(u + v, 0.3);
    return phase < 0.12 ? Clamp01(0.2 + v / 3.75) : 0.0;
}

using Coverage = double (*)(double, double);
constexpr Coverage kCoverage[] = {Cyan, Magenta, Yellow, Black, WarmRed, BlueVarnish};

uint8_t ToByte(double v) { return static_cast<uint8_t>(std::lround(Clamp01(v) * 255.0)); }

double PixelU(int32_t x, int32_t width) { return (x + 0.5) * SamplePage::kWidthInches / width; }
double PixelV(int32_t y, int32_t height) { return (y + 0.5) * SamplePage::kHeightInches / height; }

}  // namespace

SamplePage::SamplePage(int32_t dpi)
    : Page({{u"Cyan", 255, 0, 0, 0},
            {u"Magenta", 0, 255, 0, 0},
            {u"Yellow", 0, 0, 255, 0},
            {u"Black", 0, 0, 0, 255},
            {u"Pantone 185, warm", 0, 232, 184, 0},
            {u"Голубой лак", 140, 25, 0, 0}}),
      dpi_(dpi) {}

int32_t SamplePage::widthPixels() const { return static_cast<int32_t>(std::lround(kWidthInches * dpi_)); }
int32_t SamplePage::heightPixels() const { return static_cast<int32_t>(std::lround(kHeightInches * dpi_)); }

void SamplePage::InkRow(size_t ink, int32_t y, int32_t width, int32_t height, uint8_t* out) const {
    const Coverage coverage = kCoverage[ink];
    const double v = PixelV(y, height);
    for (int32_t x = 0; x < width; ++x)
        out[x] = ToByte(coverage(PixelU(x, width), v));
}

void SamplePage::CompositeRow(int32_t y, const pxt::PortFormat& format, const CompositeColours& colours,
                              uint8_t* out) const {
    const double v = PixelV(y, format.height);
    const size_t bytes = BytesPerPixel(format.content);
    double coverage[std::size(kCoverage)];
    for (int32_t x = 0; x < format.width; ++x) {
        const double u = PixelU(x, format.width);
        for (size_t i = 0; i < std::size(kCoverage); ++i)
            coverage[i] = Clamp01(kCoverage[i](u, v));
        colours.Pixel(coverage, format.content, out + bytes * static_cast<size_t>(x));
    }
}

void SamplePage::DrawPage(pxt::DrawPort* port, int32_t page, int32_t, ZebUtl::ITaskProgress*) {
    if (!CheckDraw(port, page))
        return;
    const pxt::PortFormat format = port->Format();
    if (format.content == pxt::PortContent::InkCoverage) {
        PlateRows plate(PlateSources(page), static_cast<size_t>(format.width));
        PushStrips(port, 1, [&](int32_t y, uint8_t* row) {
            return plate.Row(row, [&](size_t i, uint8_t* into) {
                InkRow(plate.sources()[i].ink, y, format.width, format.height, into);
                return true;
            });
        });
    } else {
        const CompositeColours colours(fileInks());
        PushStrips(port, BytesPerPixel(format.content), [&](int32_t y, uint8_t* row) {
            CompositeRow(y, format, colours, row);
            return true;
        });
    }
}

}  // namespace refhost
