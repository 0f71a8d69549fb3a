// What the host's filters share: request checks, units, the "EPSExport" preview settings and the
// DOS EPS binary header.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/DcsContract.h"
#include "refhost/PXTFLT/PxtHost.h"

namespace refhost {

class ColourTransforms;

// What a failure calls a preview file: the filters write previews to the plug-in's temporary
// files, whose names mean nothing to the user.
constexpr char kPreviewShownAs[] = "the preview";

// The DOS EPS binary header's length: the PostScript section starts right after it.
constexpr int32_t kDosEpsHeaderBytes = 30;

// Keeps the first reason in `why`; always false, so that a check can end with it.
bool Refuse(std::string& why, const std::string& reason);
// Reports `message` as the filter's failure; always 0, the failed filter's result.
int32_t Failed(const std::string& message);

// A raster the filters are willing to make: each side 1 to 100000 pixels, a resolution above 0.
bool CheckRaster(int32_t width, int32_t height, int32_t resolution, std::string& why);
// Dots per inch of a clip data resolution (dots per 1000 metres).
double DotsPerInch(int32_t resolution);
// Whole points of `pixels` at `dpi`, rounded half away from zero, as the DCS main file counts them.
int32_t BoundingBoxPoints(int32_t pixels, double dpi);
// A PostScript real with three decimals.
std::string Real(double value);

// The most bytes the EPS filter writes for one plate (1 component) or a composite (1 gray, 4
// CMYK) of width x height pixels without a binary header, in the plate encoding the settings file
// `ini` chooses, whatever the page holds: the host can tell before a file is written whether it
// fits. JPEG plates, whose size shows only once encoded, are counted at their 8-bit size; the
// filter refuses a plate file that grows past 2 GiB.
int64_t EpsPlateBytesAtMost(int32_t width, int32_t height, int32_t components, const char16_t* ini);

// A preview side that truncates to 0 (a page smaller than one preview pixel) is drawn as one pixel.
int32_t PreviewSide(int32_t side);
// A preview size the preview filter `filterId` makes (sides already through PreviewSide): at most
// 2^26 pixels, and a metafile's bitmap at most kMaxMetafileSide on a side.
bool CheckPreviewSize(int32_t filterId, int32_t width, int32_t height, std::string& why);
// The most bytes that filter writes for such a preview at `bitsPerPixel` (its own depth for the
// colour metafile).
int64_t PreviewBytesAtMost(int32_t filterId, int32_t width, int32_t height, int32_t bitsPerPixel);

// "Resolution" and "HeaderType" of "EPSExport": the preview's dots per inch and depth.
struct PreviewSettings {
    double dpi;
    int32_t bitsPerPixel;
};
PreviewSettings ReadPreviewSettings(const char16_t* ini);

// The 30-byte DOS EPS binary header for a PostScript section right behind it, then a metafile
// or TIFF section behind that (a length of 0 for the one that is absent).
void FillDosEpsHeader(uint8_t (&header)[kDosEpsHeaderBytes], uint32_t postScriptBytes, uint32_t metafileBytes, uint32_t tiffBytes);

// 8-bit gray of an R G B triple.
uint8_t Luminance(const uint8_t* rgb);
// Whether pixel (x, y) of a 1-bit image of `gray` is white, by an 8 x 8 ordered dither that keeps
// the page's tones.
bool DitherWhite(uint8_t gray, int32_t x, int32_t y);

// The filters show composites through `transforms` (null: by the plain formulas).
std::unique_ptr<pxt::HostFilter> MakeEpsPlateFilter(const ColourTransforms* transforms);
std::unique_ptr<pxt::HostFilter> MakeTiffFilter(const ColourTransforms* transforms);
// 1293 (raster: at the asked depth, gray or in colour) or 1294 (the page's colours).
std::unique_ptr<pxt::HostFilter> MakeMetafileFilter(bool raster, const ColourTransforms* transforms);

}  // namespace refhost
