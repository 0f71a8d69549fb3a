#include "refhost/page/TiffPage.h"

#include <cstring>

#include "platform/platform.h"
#include "refhost/page/TiffMessages.h"

namespace refhost {

namespace {

const char* const kCmykHint = "convert with ImageMagick: `convert in.tif -colorspace CMYK out.tif`";

std::u16string Wide(const std::string& utf8) { return plat::FromUtf8(utf8.c_str()); }

// The file's samples, split into those that carry ink and those that are alpha: the colour
// samples and the extra samples of unspecified meaning are inks.
struct Channels {
    std::vector<uint16_t> inks;
    std::vector<uint16_t> alpha;
};

bool SplitChannels(TIFF* tiff, uint16_t samples, Channels& channels, std::string& why) {
    uint16_t extras = 0;
    const uint16_t* types = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extras, &types) != 1 || types == nullptr)
        extras = 0;
    if (extras > samples) {
        why = "it names " + std::to_string(extras) + " extra samples of " + std::to_string(samples);
        return false;
    }
    const uint16_t colour = samples - extras;
    for (uint16_t s = 0; s < samples; ++s) {
        const bool alpha = s >= colour && (types[s - colour] == EXTRASAMPLE_ASSOCALPHA ||
                                           types[s - colour] == EXTRASAMPLE_UNASSALPHA);
        (alpha ? channels.alpha : channels.inks).push_back(s);
    }
    return true;
}

// The names of the separated image's inks: its ink names tag when it names every ink (or every
// sample, alpha included; `named` says so), else the process inks for the first four and "Spot n"
// for the others.
std::vector<Ink> SeparatedInks(TIFF* tiff, const std::vector<uint16_t>& inkSamples, uint16_t samples, bool& named) {
    std::vector<std::string> names;
    const char* tagged = nullptr;
    uint16_t count = 0;
    // libtiff counts the names it holds as the number of inks; no more than that are read.
    if (TIFFGetField(tiff, TIFFTAG_INKNAMES, &tagged) == 1 && tagged != nullptr &&
        TIFFGetField(tiff, TIFFTAG_NUMBEROFINKS, &count) == 1) {
        const char* p = tagged;
        for (uint16_t i = 0; i < count && i < samples; ++i) {
            names.emplace_back(p);
            p += names.back().size() + 1;
        }
    }
    uint16_t inkSet = INKSET_CMYK;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inkSet);
    const char* const process[] = {"Cyan", "Magenta", "Yellow", "Black"};
    named = names.size() == inkSamples.size() || names.size() == samples;
    std::vector<Ink> inks;
    for (size_t i = 0; i < inkSamples.size(); ++i) {
        std::string name;
        if (names.size() == inkSamples.size())
            name = names[i];
        else if (names.size() == samples)
            name = names[inkSamples[i]];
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

// "<path>: channel 5 is alpha, not ink: it prints on no plate", channels counted from 1.
std::string AlphaNote(const std::string& path, const std::vector<uint16_t>& alpha) {
    if (alpha.empty())
        return "";
    std::string list;
    for (size_t i = 0; i < alpha.size(); ++i) {
        if (i > 0)
            list += i + 1 == alpha.size() ? " and " : ", ";
        list += std::to_string(alpha[i] + 1);
    }
    return path + (alpha.size() == 1 ? ": channel " + list + " is alpha, not ink: it prints"
                                     : ": channels " + list + " are alpha, not ink: they print") +
           " on no plate";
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

tdir_t TiffPage::CountPages(const std::string& path, std::string& why) {
    TiffHandle tiff = OpenTiff(path);
    if (!tiff) {
        why = LastTiffMessage().empty() ? "not a TIFF file" : LastTiffMessage();
        return 0;
    }
    const tdir_t pages = CountTiffPages(tiff.get());
    if (pages == 0)
        why = "the file holds no page, only reduced-resolution images";
    return pages;
}

std::unique_ptr<TiffPage> TiffPage::Open(const std::string& path, tdir_t page, std::string& why) {
    TiffHandle tiff = OpenTiff(path);
    if (!tiff) {
        why = LastTiffMessage().empty() ? "not a TIFF file" : LastTiffMessage();
        return nullptr;
    }
    if (!SelectTiffPage(tiff.get(), page)) {
        why = "the file has no page " + std::to_string(page + 1);
        return nullptr;
    }
    uint16_t photometric = 0;
    if (TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric) != 1) {
        why = "the file does not say how its samples print (no photometric interpretation)";
        return nullptr;
    }
    TiffLayout layout;
    Channels channels;
    if (!ReadLayout(tiff.get(), layout, why) || !SplitChannels(tiff.get(), layout.samples, channels, why))
        return nullptr;
    std::vector<Ink> inks;
    bool named = true;
    const bool gray = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
    if (photometric == PHOTOMETRIC_SEPARATED && !channels.inks.empty()) {
        inks = SeparatedInks(tiff.get(), channels.inks, layout.samples, named);
    } else if (gray && channels.inks.size() == 1) {
        inks = {{u"Black", 0, 0, 0, 255}};
    } else if (gray && channels.inks.size() > 1) {
        const size_t more = channels.inks.size() - 1;
        why = "a grayscale page prints as Black alone, and this one has " + std::to_string(more) + " more ink channel" +
              (more == 1 ? "" : "s") + "; save it as a separated (CMYK) image with them as spot channels";
        return nullptr;
    } else {
        why = std::string("a page is a separated (CMYK and spot inks) or a one-sample grayscale image; ") + kCmykHint;
        return nullptr;
    }
    return std::unique_ptr<TiffPage>(new TiffPage(std::move(inks), named, std::move(channels.inks), path, layout,
                                                  FileDpi(tiff.get()), photometric == PHOTOMETRIC_MINISBLACK,
                                                  AlphaNote(path, channels.alpha)));
}

void TiffPage::DrawPage(pxt::DrawPort* port, int32_t page, int32_t, ZebUtl::ITaskProgress*) {
    if (!CheckDraw(port, page))
        return;
    const pxt::PortFormat format = port->Format();
    const bool plate = format.content == pxt::PortContent::InkCoverage;
    const std::vector<uint16_t> wanted = plate ? std::vector<uint16_t>{inkSamples_[static_cast<size_t>(page - 1)]}
                                               : inkSamples_;
    const std::vector<uint32_t> rows = NearestPlaces(format.height, layout_.height);
    const std::vector<uint32_t> columns = NearestPlaces(format.width, layout_.width);
    std::string why;
    const std::unique_ptr<TiffRows> source = OpenTiffRows(path_, layout_, wanted, rows, lightness_, why);
    if (!source) {
        pxt::ReportFilterError("cannot read the page " + path_ + ": " + why);
        return;
    }
    auto read = [&](int32_t y) {
        if (source->Read(rows[static_cast<size_t>(y)]))
            return true;
        pxt::ReportFilterError("cannot read the page " + path_ + ": " + source->error());
        return false;
    };
    if (plate) {
        const bool fullWidth = static_cast<uint32_t>(format.width) == layout_.width;
        PushStrips(port, 1, [&](int32_t y, uint8_t* row) {
            if (!read(y))
                return false;
            const uint8_t* ink = source->Ink(0);
            if (fullWidth)
                std::memcpy(row, ink, layout_.width);
            else
                for (size_t x = 0; x < columns.size(); ++x)
                    row[x] = ink[columns[x]];
            return true;
        });
        return;
    }
    const CompositeColours colours(inks());
    std::vector<const uint8_t*> rowInks(wanted.size());
    PushStrips(port, BytesPerPixel(format.content), [&](int32_t y, uint8_t* row) {
        if (!read(y))
            return false;
        for (size_t i = 0; i < rowInks.size(); ++i)
            rowInks[i] = source->Ink(i);
        colours.Row(rowInks.data(), columns.data(), columns.size(), format.content, row);
        return true;
    });
}

}  // namespace refhost
