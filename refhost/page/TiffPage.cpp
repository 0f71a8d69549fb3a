#include "refhost/page/TiffPage.h"

#include <cstdio>

#include <tiffio.h>

#include "platform/platform.h"
#include "refhost/page/TiffMessages.h"

namespace refhost {

namespace {

// Opens for reading with libtiff's complaints captured rather than printed.
TIFF* OpenTiff(const std::string& path) {
    CaptureTiffMessages();
    return TIFFOpen(path.c_str(), "r");
}

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

std::u16string Wide(const std::string& utf8) { return plat::FromUtf8(utf8.c_str()); }

// The names of the separated image's inks: its ink names tag when it names every sample, else the
// process inks for the first four and "Spot n" for the others.
std::vector<Ink> SeparatedInks(TIFF* tiff, uint16_t samples) {
    std::vector<std::string> names;
    const char* tagged = nullptr;
    uint16_t named = 0;
    // libtiff counts the names it holds as the number of inks; no more than that are read.
    if (TIFFGetField(tiff, TIFFTAG_INKNAMES, &tagged) == 1 && tagged != nullptr &&
        TIFFGetField(tiff, TIFFTAG_NUMBEROFINKS, &named) == 1) {
        const char* p = tagged;
        for (uint16_t i = 0; i < named && i < samples; ++i) {
            names.emplace_back(p);
            p += names.back().size() + 1;
        }
    }
    uint16_t inkSet = INKSET_CMYK;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inkSet);
    const char* const process[] = {"Cyan", "Magenta", "Yellow", "Black"};
    std::vector<Ink> inks;
    for (uint16_t i = 0; i < samples; ++i) {
        std::string name;
        if (names.size() == samples)
            name = names[i];
        else if (inkSet == INKSET_CMYK && i < 4)
            name = process[i];
        else
            name = "Spot " + std::to_string(i + 1 - (inkSet == INKSET_CMYK ? 4 : 0));
        inks.push_back({Wide(name), -1, -1, -1, -1});
    }
    for (Ink& ink : inks) {
        if (ink.name == u"Cyan") ink = {ink.name, 255, 0, 0, 0};
        if (ink.name == u"Magenta") ink = {ink.name, 0, 255, 0, 0};
        if (ink.name == u"Yellow") ink = {ink.name, 0, 0, 255, 0};
        if (ink.name == u"Black") ink = {ink.name, 0, 0, 0, 255};
    }
    return inks;
}

double FileDpi(TIFF* tiff) {
    float resolution = 0;
    uint16_t unit = RESUNIT_INCH;
    if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &resolution) != 1 || !(resolution > 0))
        return 72.0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (unit == RESUNIT_CENTIMETER)
        return resolution * 2.54;
    return unit == RESUNIT_NONE ? 72.0 : resolution;
}

}  // namespace

std::unique_ptr<TiffPage> TiffPage::Open(const std::string& path, std::string& why) {
    TiffHandle tiff(OpenTiff(path));
    if (!tiff) {
        why = LastTiffMessage().empty() ? "not a TIFF file" : LastTiffMessage();
        return nullptr;
    }
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_PLANARCONFIG, &planar);
    if (TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric) != 1) {
        why = "the file does not say how its samples print (no photometric interpretation)";
        return nullptr;
    }
    if (width == 0 || height == 0 || width > 100000 || height > 100000) {
        why = "an image of " + std::to_string(width) + " x " + std::to_string(height) +
              " pixels is outside 1 to 100000 on a side";
        return nullptr;
    }
    if (bits != 8 || planar != PLANARCONFIG_CONTIG || TIFFIsTiled(tiff.get())) {
        why = "pages are read from 8-bit, interleaved, strip-organised TIFF files";
        return nullptr;
    }
    Kind kind;
    std::vector<Ink> inks;
    if (photometric == PHOTOMETRIC_SEPARATED) {
        kind = Kind::Separated;
        inks = SeparatedInks(tiff.get(), samples);
    } else if ((photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK) && samples == 1) {
        kind = photometric == PHOTOMETRIC_MINISWHITE ? Kind::Gray : Kind::InvertedGray;
        inks = {{u"Black", 0, 0, 0, 255}};
    } else {
        why = "a page is a separated (CMYK and spot inks) or a one-sample grayscale image";
        return nullptr;
    }
    return std::unique_ptr<TiffPage>(new TiffPage(std::move(inks), path, static_cast<int32_t>(width),
                                                  static_cast<int32_t>(height), FileDpi(tiff.get()), kind));
}

void TiffPage::DrawPage(pxt::DrawPort* port, int32_t page, int32_t, ZebUtl::ITaskProgress*) {
    if (!CheckDraw(port, page))
        return;
    TiffHandle tiff(OpenTiff(path_));
    if (!tiff) {
        pxt::ReportFilterError("cannot read the page " + path_ + ": " + LastTiffMessage());
        return;
    }
    const pxt::PortFormat format = port->Format();
    const size_t samples = inks().size();
    std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tiff.get())));
    std::vector<double> coverage(samples);
    int32_t lineRead = -1;
    // The file's scanline for row y of the port: the nearest one, read in order.
    auto sourceLine = [&](int32_t y) {
        const auto wanted = static_cast<int32_t>(int64_t{y} * height_ / format.height);
        while (lineRead < wanted) {
            if (TIFFReadScanline(tiff.get(), line.data(), static_cast<uint32_t>(++lineRead), 0) < 0) {
                pxt::ReportFilterError("cannot read the page " + path_ + ": " + LastTiffMessage());
                return false;
            }
        }
        return true;
    };
    auto ink = [&](int32_t x, size_t sample) {
        const size_t sx = static_cast<size_t>(int64_t{x} * width_ / format.width);
        const uint8_t v = line[sx * samples + sample];
        return kind_ == Kind::InvertedGray ? static_cast<uint8_t>(255 - v) : v;
    };
    if (format.content == pxt::PortContent::InkCoverage) {
        PushStrips(port, 1, [&](int32_t y, uint8_t* row) {
            if (!sourceLine(y))
                return false;
            for (int32_t x = 0; x < format.width; ++x)
                row[x] = ink(x, static_cast<size_t>(page - 1));
            return true;
        });
        return;
    }
    PushStrips(port, 3, [&](int32_t y, uint8_t* row) {
        if (!sourceLine(y))
            return false;
        for (int32_t x = 0; x < format.width; ++x) {
            for (size_t s = 0; s < samples; ++s)
                coverage[s] = ink(x, s) / 255.0;
            Composite(coverage.data(), row + 3 * static_cast<size_t>(x));
        }
        return true;
    });
}

}  // namespace refhost
