/*
 * Reads a TIFF twice over: first to learn which samples are inks, what they are called and how
 * large the image is, then again by path for each draw. Pages lists the directories that hold
 * pages, and Open turns one of them into a page that keeps the path, layout and sample numbers but
 * no pixels. DrawPage fills one port with a plate or the composite, while DrawPlates fills every
 * plate's port from a single pass. Both drawing calls map port rows and columns to file places up
 * front, so scaling comes down to table lookups. Failures before a page exists come back in `why`;
 * failures while drawing go to ReportFilterError.
 */
#include "refhost/page/TiffPage.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>

#include "platform/platform.h"
#include "refhost/page/TiffMessages.h"

namespace refhost {

namespace {

const char* const kCmykHint = "convert with ImageMagick: `convert in.tif -colorspace CMYK out.tif`";

std::u16string Wide(const std::string& utf8) { return plat::FromUtf8(utf8.c_str()); }

// The file's samples, split into those that carry ink and those that are alpha: the colour
// samples and the extra samples of unspecified meaning are inks.
struct Channels {
    // Zero-based sample numbers in file order, whose position is the ink's index. With four colour
    // samples, an alpha and an unspecified extra, this holds 0, 1, 2, 3, 5 and `alpha` holds 4.
    std::vector<uint16_t> inks;
    std::vector<uint16_t> alpha;
};

// Why a file libtiff cannot open is no page, said as a user knows files: a file that does not
// start as a TIFF does is called what its first bytes say it is, not by libtiff's magic number.
std::string NotOpened(const std::string& path) {
    char head[8] = {};
    std::ifstream in(path, std::ios::binary);
    in.read(head, sizeof head);
    // Only the bytes really read count, so a file shorter than eight bytes gives a shorter string,
    // and an empty or unopened one gives an empty string.
    const std::string start(head, static_cast<size_t>(in.gcount()));
    // The size is passed explicitly because some signatures contain zero bytes; a start shorter
    // than the signature compares unequal.
    const auto startsWith = [&start](const char* magic, size_t size) { return start.compare(0, size, magic, size) == 0; };
    // Classic TIFF and BigTIFF, each in both byte orders.
    const bool tiff = startsWith("II*\0", 4) || startsWith("MM\0*", 4) || startsWith("II+\0", 4) || startsWith("MM\0+", 4);
    // For a file that cannot be opened, or that does start as a TIFF, the bytes explain nothing,
    // so the captured libtiff message is used. Without the is_open test a missing file would be
    // called empty.
    if (!in.is_open() || tiff)
        return LastTiffMessage().empty() ? "not a TIFF file" : LastTiffMessage();
    static const struct {
        const char* magic;
        size_t size;
        const char* what;
    } kKnown[] = {{"\x89PNG", 4, "a PNG image"}, {"\xFF\xD8\xFF", 3, "a JPEG image"}, {"GIF8", 4, "a GIF image"},
                  {"BM", 2, "a BMP image"},      {"8BPS", 4, "a Photoshop document"}, {"PK\x03\x04", 4, "a ZIP archive"}};
    std::string what = start.empty() ? "it is empty" : "it starts with bytes that no page file starts with";
    for (const auto& known : kKnown)
        if (startsWith(known.magic, known.size))
            what = std::string("it is ") + known.what;
    // Tested after the signatures so that it overrides them: a file starting "BMW cars" matches BM
    // but is reported as text. The empty check is needed because all_of is true for an empty
    // range.
    const bool text = !start.empty() && std::all_of(start.begin(), start.end(), [](char c) {
        return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r';
    });
    if (text)
        what = "it starts with text";
    return "not a TIFF, PDF or PostScript file: " + what;
}

bool SplitChannels(TIFF* tiff, uint16_t samples, Channels& channels, std::string& why) {
    uint16_t extras = 0;
    const uint16_t* types = nullptr;
    // No such tag means every sample is a colour sample and therefore an ink.
    if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extras, &types) != 1 || types == nullptr)
        extras = 0;
    // Must come before the subtraction below, which would wrap round in 16 bits and leave `colour`
    // far too large.
    if (extras > samples) {
        why = "it names " + std::to_string(extras) + " extra samples of " + std::to_string(samples);
        return false;
    }
    const uint16_t colour = samples - extras;
    for (uint16_t s = 0; s < samples; ++s) {
        // The type list starts at the first extra sample, so with four colour samples, sample 5 is
        // looked up as types[1].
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
        // The tag is a run of zero-terminated names laid end to end: after "Cyan" the pointer
        // moves on five bytes to the next name.
        const char* p = tagged;
        for (uint16_t i = 0; i < count && i < samples; ++i) {
            names.emplace_back(p);
            p += names.back().size() + 1;
        }
    }
    uint16_t inkSet = INKSET_CMYK;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inkSet);
    const char* const process[] = {"Cyan", "Magenta", "Yellow", "Black"};
    // The tag is used whole or not at all: three names for five samples would leave it unclear
    // which inks they belong to, so they are dropped.
    named = names.size() == inkSamples.size() || names.size() == samples;
    std::vector<Ink> inks;
    // A list with one name per ink is indexed by ink, a list with one per sample by the ink's
    // sample number, so that alpha names are skipped: with inks 0, 1, 2, 3, 5 and six names, the
    // fifth ink takes names[5]. Without usable names, the fifth ink of a CMYK set is "Spot 1", as
    // is the first ink of another set. The first four CMYK inks never reach that subtraction, so
    // it cannot wrap.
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
    // Matched by exact name and not by position, so a file that lists its process inks in another
    // order still gets the right colours. Inks with other names keep -1 in all four components.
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
    // Three alpha samples 4, 5 and 6 read "5, 6 and 7".
    for (size_t i = 0; i < alpha.size(); ++i) {
        if (i > 0)
            list += i + 1 == alpha.size() ? " and " : ", ";
        list += std::to_string(alpha[i] + 1);
    }
    return path + (alpha.size() == 1 ? ": channel " + list + " is alpha, not ink: it prints"
                                     : ": channels " + list + " are alpha, not ink: they print") +
           " on no plate";
}

// Pixels per inch, from the horizontal resolution alone. A missing, zero, negative or NaN value
// gives 72, as does a resolution without a unit, which tells only the proportions of a pixel.
// About 118.11 per centimetre becomes 300.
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

// One ink's row of the file as a row of the port: whole when the widths agree, otherwise the
// nearest column of the file for each of the port's.
void PortInkRow(const uint8_t* ink, const std::vector<uint32_t>& columns, bool fullWidth, uint8_t* into) {
    // The caller must have compared the widths: here `columns` supplies nothing but the number of
    // bytes to copy.
    if (fullWidth) {
        std::memcpy(into, ink, columns.size());
        return;
    }
    for (size_t x = 0; x < columns.size(); ++x)
        into[x] = ink[columns[x]];
}

}  // namespace

std::vector<tdir_t> TiffPage::Pages(const std::string& path, std::string& why) {
    TiffHandle tiff = OpenTiff(path, path);
    if (!tiff) {
        why = NotOpened(path);
        return {};
    }
    std::vector<tdir_t> pages = TiffPageDirectories(tiff.get());
    // The file opened and was read, so libtiff has no error to quote and the reason is given here.
    if (pages.empty())
        why = "the file holds no page, only reduced-resolution images";
    return pages;
}

std::unique_ptr<TiffPage> TiffPage::Open(const std::string& path, tdir_t directory, std::string& why) {
    TiffHandle tiff = OpenTiff(path, path);
    if (!tiff) {
        why = NotOpened(path);
        return nullptr;
    }
    // The directory number comes from an earlier opening of the file, which may have been replaced
    // since.
    if (!SelectTiffDirectory(tiff.get(), directory)) {
        why = "the file changed since its pages were counted";
        return nullptr;
    }
    // Checked before any tag is used: a default would otherwise quietly stand in for the damaged
    // tag, such as 72 dpi for a lost resolution.
    if (!PageTagWarning().empty()) {
        why = PageTagWarning();
        return nullptr;
    }
    uint16_t photometric = 0;
    if (TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric) != 1) {
        why = "the file does not say how its samples print (no photometric interpretation)";
        return nullptr;
    }
    TiffLayout layout;
    Channels channels;
    // The order matters, since SplitChannels needs the sample count that ReadLayout fills in.
    // Whichever fails has put its reason in `why`.
    if (!ReadLayout(tiff.get(), layout, why) || !SplitChannels(tiff.get(), layout.samples, channels, why))
        return nullptr;
    std::vector<Ink> inks;
    bool named = true;
    // Both grayscale kinds become Black; they differ only in the lightness flag passed to the
    // constructor below, which is set when the lowest sample value means black.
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
    std::unique_ptr<TiffPage> opened(new TiffPage(std::move(inks), named, std::move(channels.inks), path, layout,
                                                  FileDpi(tiff.get()), photometric == PHOTOMETRIC_MINISBLACK,
                                                  AlphaNote(path, channels.alpha)));
    opened->SetIccProfile(EmbeddedProfile(tiff.get()));
    return opened;
}

void TiffPage::DrawPage(pxt::DrawPort* port, int32_t page, int32_t, ZebUtl::ITaskProgress*) {
    if (!CheckDraw(port, page))
        return;
    const pxt::PortFormat format = port->Format();
    const bool plate = format.content == pxt::PortContent::InkCoverage;
    // A composite has no plate sources, so the list stays empty and `wanted` is filled with every
    // ink further down.
    PlateRows plateRows(plate ? PlateSources(page) : std::vector<PlateSource>{}, static_cast<size_t>(format.width));
    std::vector<uint16_t> wanted;
    // Samples are requested in the order of the plate's sources, so source->Ink(i) below is source
    // i of this plate and not ink i of the page.
    for (const PlateSource& source : plateRows.sources())
        wanted.push_back(inkSamples_[source.ink]);
    if (!plate)
        wanted = inkSamples_;
    const std::vector<uint32_t> rows = NearestPlaces(format.height, layout_.height);
    const std::vector<uint32_t> columns = NearestPlaces(format.width, layout_.width);
    std::string why;
    const std::unique_ptr<TiffRows> source = OpenTiffRows(path_, path_, layout_, wanted, rows, lightness_, why);
    if (!source) {
        pxt::ReportFilterError("cannot read the page " + path_ + ": " + why);
        return;
    }
    // Takes a row of the port and reads the file row it maps to. A failure is reported here, so
    // the callbacks just pass the false on to PushStrips.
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
            return plateRows.Row(row, [&](size_t i, uint8_t* into) {
                PortInkRow(source->Ink(i), columns, fullWidth, into);
                return true;
            });
        });
        return;
    }
    const CompositeColours colours(fileInks());
    std::vector<const uint8_t*> rowInks(wanted.size());
    PushStrips(port, BytesPerPixel(format.content), [&](int32_t y, uint8_t* row) {
        if (!read(y))
            return false;
        // The row pointers are fetched after each read and used before the next one, so nothing
        // depends on them staying valid between rows.
        for (size_t i = 0; i < rowInks.size(); ++i)
            rowInks[i] = source->Ink(i);
        colours.Row(rowInks.data(), columns.data(), columns.size(), format.content, row);
        return true;
    });
}

void TiffPage::DrawPlates(pxt::DrawPort* const* ports, int32_t count, ZebUtl::ITaskProgress*) {
    if (count != static_cast<int32_t>(inks().size())) {
        pxt::ReportFilterError("the page has " + std::to_string(inks().size()) + " plates, not " +
                               std::to_string(count));
        return;
    }
    const pxt::PortFormat format = ports[0]->Format();
    // Every port is checked before the file is opened, so one unsuitable port means no plate gets
    // any rows. One size is required because a single pair of row and column tables serves them
    // all. Plates count from 1, ports from 0.
    for (int32_t i = 0; i < count; ++i) {
        const pxt::PortFormat own = ports[i]->Format();
        if (!CheckDraw(ports[i], i + 1))
            return;
        if (own.content != pxt::PortContent::InkCoverage || own.width != format.width || own.height != format.height) {
            pxt::ReportFilterError("the plates of a page are drawn together into ink ports of one size");
            return;
        }
    }
    const std::vector<uint32_t> rows = NearestPlaces(format.height, layout_.height);
    const std::vector<uint32_t> columns = NearestPlaces(format.width, layout_.width);
    std::string why;
    const std::unique_ptr<TiffRows> source = OpenTiffRows(path_, path_, layout_, inkSamples_, rows, lightness_, why);
    if (!source) {
        pxt::ReportFilterError("cannot read the page " + path_ + ": " + why);
        return;
    }
    // A strip of rows per plate, as PushStrips hands them to one port, but of no more than 64 KiB
    // on a wide page: the ports of a page drawn together may queue a few strips each, and their
    // memory stays that of a narrow page.
    const size_t width = static_cast<size_t>(format.width);
    // A width of 2000 gives 32 rows, the upper limit; 4000 gives 16; and beyond 65536 the quotient
    // is 0, which the lower limit raises to one row.
    const int32_t rowsPerStrip = static_cast<int32_t>(std::clamp<size_t>((size_t{64} << 10) / width, 1, 32));
    const bool fullWidth = width == layout_.width;
    std::vector<std::vector<uint8_t>> strips(static_cast<size_t>(count), std::vector<uint8_t>(width * rowsPerStrip));
    // Each plate from the file's inks it prints (its own alone, unless inks were merged).
    std::vector<std::unique_ptr<PlateRows>> plates;
    for (int32_t i = 0; i < count; ++i)
        plates.push_back(std::make_unique<PlateRows>(PlateSources(i + 1), width));
    // A port that refuses rows is retired alone while the others go on; the loop ends early once
    // none is left.
    std::vector<bool> drawing(static_cast<size_t>(count), true);
    int32_t live = count;
    for (int32_t y = 0; y < format.height && live > 0; y += rowsPerStrip) {
        // The last strip may be short: 100 rows in strips of 32 end with 4 rows at y = 96.
        const int32_t stripRows = std::min(rowsPerStrip, format.height - y);
        for (int32_t r = 0; r < stripRows; ++r) {
            // A failed read ends all plates at once, and the rows already gathered for the current
            // strip are not handed on.
            if (!source->Read(rows[static_cast<size_t>(y + r)])) {
                pxt::ReportFilterError("cannot read the page " + path_ + ": " + source->error());
                return;
            }
            for (size_t i = 0; i < strips.size(); ++i) {
                if (!drawing[i])
                    continue;
                PlateRows& plate = *plates[i];
                // All inks were requested here, so source->Ink takes the file's ink index, found
                // through the plate's source k. A plate of merged inks has several sources, each
                // fetched from the same file row.
                plate.Row(strips[i].data() + width * static_cast<size_t>(r), [&](size_t k, uint8_t* into) {
                    PortInkRow(source->Ink(plate.sources()[k].ink), columns, fullWidth, into);
                    return true;
                });
            }
        }
        for (size_t i = 0; i < strips.size(); ++i) {
            if (drawing[i] && !ports[i]->PutRows(y, stripRows, strips[i].data())) {
                drawing[i] = false;
                --live;
            }
        }
    }
}

}  // namespace refhost
