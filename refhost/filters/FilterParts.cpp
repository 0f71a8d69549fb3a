/*
 * Supplies the small helpers the export filters lean on, from size checks and unit conversions to
 * the DOS EPS header and dithering. The free functions keep no state between calls; a check
 * reports through a `why` string its caller owns, while Failed hands a message to the framework.
 * HostFilters ties the filters to that framework, registering them when built and withdrawing them
 * when destroyed.
 */
#include "refhost/filters/FilterParts.h"

#include <cmath>
#include <cstdio>

#include "platform/platform.h"
#include "refhost/filters/HostFilters.h"

namespace refhost {

namespace {
constexpr int32_t kMaxSide = 100000;

// Shifting makes the byte order independent of the machine: 30 is stored as 1E 00 00 00.
void PutLittleEndian32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}
}  // namespace

bool Refuse(std::string& why, const std::string& reason) {
    if (why.empty())
        why = reason;
    return false;
}

int32_t Failed(const std::string& message) {
    pxt::ReportFilterError(message);
    return 0;
}

bool CheckRaster(int32_t width, int32_t height, int32_t resolution, std::string& why) {
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide)
        return Refuse(why, "a raster of " + std::to_string(width) + " x " + std::to_string(height) +
                               " pixels is outside 1 to " + std::to_string(kMaxSide) + " on a side");
    // A zero resolution would make DotsPerInch return 0, a figure BoundingBoxPoints would then
    // divide by.
    if (resolution <= 0)
        return Refuse(why, "a resolution of " + std::to_string(resolution) + " dots per 1000 m");
    return true;
}

// 1000 m is 1,000,000 mm, so 10,000,000 dots per 1000 m gives 254 dpi.
double DotsPerInch(int32_t resolution) { return resolution * 25.4 / 1000000.0; }

int32_t BoundingBoxPoints(int32_t pixels, double dpi) {
    const double points = pixels * 72.0 / dpi;
    // The cast truncates toward zero, hence the half added first: 1000 pixels at 254 dpi are
    // 283.46 points and give 283.
    return static_cast<int32_t>(points > 0 ? points + 0.5 : points - 0.5);
}

std::string Real(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

PreviewSettings ReadPreviewSettings(const char16_t* ini) {
    PreviewSettings settings{72.0, 8};
    if (ini == nullptr)
        return settings;
    const int32_t dpi = static_cast<int32_t>(plat::GetPrivateProfileIntW(u"EPSExport", u"Resolution", 72, ini));
    // Zero or a negative setting leaves the 72 dpi default in place.
    if (dpi > 0)
        settings.dpi = dpi;
    // A missing HeaderType reads as 3 and so falls to the default, 8 bits.
    switch (static_cast<int32_t>(plat::GetPrivateProfileIntW(u"EPSExport", u"HeaderType", 3, ini))) {
    case 0: settings.bitsPerPixel = 1; break;
    case 1:
    case 2: settings.bitsPerPixel = 4; break;
    default: settings.bitsPerPixel = 8; break;
    }
    return settings;
}

void FillDosEpsHeader(uint8_t (&header)[kDosEpsHeaderBytes], uint32_t postScriptBytes, uint32_t metafileBytes, uint32_t tiffBytes) {
    const uint8_t marker[4] = {0xC5, 0xD0, 0xD3, 0xC6};
    for (int i = 0; i < 4; ++i)
        header[i] = marker[i];
    PutLittleEndian32(header + 4, kDosEpsHeaderBytes);
    PutLittleEndian32(header + 8, postScriptBytes);
    // An absent section gets offset 0 as well as length 0. With 1000 bytes of PostScript, a
    // metafile starts at 1030; a TIFF starts there too when there is no metafile.
    PutLittleEndian32(header + 12, metafileBytes != 0 ? kDosEpsHeaderBytes + postScriptBytes : 0);
    PutLittleEndian32(header + 16, metafileBytes);
    PutLittleEndian32(header + 20, tiffBytes != 0 ? kDosEpsHeaderBytes + postScriptBytes + metafileBytes : 0);
    PutLittleEndian32(header + 24, tiffBytes);
    // FFFF in the checksum field tells readers to ignore it.
    header[28] = 0xFF;
    header[29] = 0xFF;
}

uint8_t Luminance(const uint8_t* rgb) {
    // The weights add up to 1000 and 500 rounds to nearest, so white stays exactly 255.
    return static_cast<uint8_t>((299 * rgb[0] + 587 * rgb[1] + 114 * rgb[2] + 500) / 1000);
}

bool DitherWhite(uint8_t gray, int32_t x, int32_t y) {
    static const uint8_t kBayer[8][8] = {
        {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
        {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
        {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
    // Thresholds run from 2 to 254, so gray 0 is black and 255 white at every position; gray 128
    // turns 32 of the 64 cells white.
    return gray >= kBayer[y & 7][x & 7] * 4 + 2;
}

HostFilters::HostFilters(const ColourTransforms* transforms)
    : eps_(MakeEpsPlateFilter(transforms)), tiff_(MakeTiffFilter(transforms)),
      rasterMetafile_(MakeMetafileFilter(true, transforms)), metafile_(MakeMetafileFilter(false, transforms)) {
    pxt::RegisterFilter(kFilterEps, eps_.get());
    pxt::RegisterFilter(kFilterTiffPreview, tiff_.get());
    pxt::RegisterFilter(kFilterRasterMetafile, rasterMetafile_.get());
    pxt::RegisterFilter(kFilterMetafile, metafile_.get());
}

HostFilters::~HostFilters() {
    // This body runs before the members are destroyed, so the framework loses its pointers while
    // the filters still exist.
    for (int32_t id : {kFilterEps, kFilterTiffPreview, kFilterRasterMetafile, kFilterMetafile})
        pxt::RegisterFilter(id, nullptr);
}

}  // namespace refhost
