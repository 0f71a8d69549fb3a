/*
 * Turns a command line into a filled Arguments or a message in error, and makes the output file
 * name for a page. ParseArguments walks the arguments once: TakeOption looks a name up in the
 * option table and Apply stores its value by the kind the row gives, while TakePage keeps the page
 * file. Checks that weigh several options against each other run after that walk, so they do not
 * depend on the order on the command line. CheckExport ends by splitting the output text with
 * ParseOutputName, and PageOutput relies on the padding limits applied there.
 */
#include "refhost/dcs-export/Arguments.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "refhost/filters/ImageData.h"
#include "refhost/page/Page.h"

namespace dcsexport {

// NearestOption scans this text for its suggestions, so an option left out here is never
// suggested. Ranges such as 1-4800 for --dpi are written again in OptionTable and have to change
// together. The text holds %d and %%, so it must be printed as data and not as a printf format.
const char kUsage[] =
    "usage: dcs-export [OPTION]... (--sample | PAGE.tif | PAGE.pdf | PAGE.ps) \\\n"
    "                  -o OUTPUT\n"
    "       dcs-export options [--ini FILE] [--composite CHOICE]\n"
    "                  [--plate-encoding E] [--jpeg-quality N]\n"
    "                  [--cmyk-profile FILE]   (or --options)\n"
    "       dcs-export --help | --version\n"
    "Exports a page as a DCS 2.0 file through the VOROD filter: the built-in sample\n"
    "page; a separated (CMYK and spot inks) or grayscale TIFF file of 8 or 16 bits\n"
    "(alpha prints nowhere); or pages of a PDF or PostScript file, separated into\n"
    "their process and spot inks by Ghostscript. A TIFF or PDF of several pages\n"
    "gives one DCS file per page: a printf-style integer conversion in OUTPUT\n"
    "becomes the page number (%d, or %02d as in p%02d.eps: p01.eps, p02.eps, ...;\n"
    "one only, of d, i, u, o, x or X), or without one job.eps becomes job-1.eps,\n"
    "job-2.eps, ...; a literal % in OUTPUT is written %%\n"
    "  --sample        export the built-in sample page (CMYK and two spot inks)\n"
    "  --pages LIST    the pages of a PDF or PostScript file to export, e.g. 1-3,5\n"
    "                  (default all)\n"
    "  --time-limit S  seconds Ghostscript may take to separate a page (default 300)\n"
    "  --jobs N        pages of a PDF or PostScript file separated at once (1-256;\n"
    "                  default: one a core, as many as memory holds at 40 MB each);\n"
    "                  the output is the same for any N\n"
    "  --page-box media|crop|bleed|trim|art\n"
    "                  which box of a PDF page is the page (default crop, as viewers\n"
    "                  show it); a page without it falls back as PDF's do: bleed,\n"
    "                  trim and art to the crop box, the crop box to the media box.\n"
    "                  An EPS page is its bounding box, other PostScript its page\n"
    "                  size (this run only)\n"
    "  --spot NAME,c,m,y,k\n"
    "                  the CMYK colour a spot ink prints as, each component in\n"
    "                  percent (0 to 100, decimals allowed), e.g.\n"
    "                  --spot 'PANTONE 185 C,0,91,76,0'. NAME is one of the page's\n"
    "                  ink names; a TIFF that names no inks takes the --spot\n"
    "                  options as its spot channels' names and colours, in order\n"
    "  --layout single|multi\n"
    "                  single: plates inside OUTPUT; multi: plate files beside it\n"
    "                  (the default, unless the settings say single) (this run only)\n"
    "  --preview none|tiff|wmf|raster-wmf\n"
    "                  a DOS EPS binary header with a preview: a TIFF, a colour\n"
    "                  metafile or a raster metafile at the preview depth (this run\n"
    "                  only)\n"
    "  --preview-dpi N preview resolution in dots per inch (1-1200)\n"
    "  --preview-depth N\n"
    "                  depth of a TIFF or raster metafile preview: 0 1-bit black and\n"
    "                  white (dithered), 1 4-bit gray, 3 8-bit gray (the default),\n"
    "                  2 and 4 24-bit RGB in the page's colours; a wmf preview is\n"
    "                  24-bit RGB at any depth\n"
    "  --plate-encoding ascii85|hex|binary|rle|jpeg\n"
    "                  how the plates carry their pixels: ASCII85 (the default) or\n"
    "                  hex text, or 8-bit data, plain or RunLength-compressed, for\n"
    "                  smaller plates, or JPEG, smallest for photographs but not\n"
    "                  exact (this run only; with options, saved)\n"
    "  --jpeg-quality N\n"
    "                  quality of JPEG plates, 1-100 (default 90): lower for smaller\n"
    "                  files, higher for plates closer to the page (this run only;\n"
    "                  with options, saved)\n"
    "  --screen INK=LPI,ANGLE[,round|ellipse|line|square]\n"
    "                  the halftone screen plate INK (or all) carries, for a device\n"
    "                  that is to honour the file's screens instead of its own,\n"
    "                  e.g. --screen Black=150,45 (repeatable)\n"
    "  --transfer INK=IN:OUT,...\n"
    "                  the transfer curve plate INK (or all) carries, coverage IN\n"
    "                  printing as OUT in percent, to offset a press's dot gain,\n"
    "                  e.g. --transfer all=50:42 (repeatable)\n"
    "  --spot-to-process NAME|all\n"
    "                  prints spot ink NAME (or every spot ink) on the process\n"
    "                  plates through its CMYK colour, for a job printed in four\n"
    "                  colours only (repeatable)\n"
    "  --ink-alias FROM=TO\n"
    "                  prints ink FROM on the plate of ink TO, for a page that names\n"
    "                  one ink two ways (repeatable)\n"
    "  --composite none|gray72|cmyk72|full\n"
    "                  the image the main file carries for devices that do not read\n"
    "                  the plates: none, gray or CMYK at 72 dpi, or CMYK at the\n"
    "                  plates' resolution (this run only; with options, saved)\n"
    "  --cmyk-profile FILE.icc|default\n"
    "                  the ICC profile of the press the plates print on: PDF and\n"
    "                  PostScript pages are separated with it (RGB and Lab content\n"
    "                  becomes its CMYK), and previews, the gray composite and\n"
    "                  dcs-inspect --proof show the inks through it. By default a\n"
    "                  PDF/X file's output intent, a TIFF's embedded profile, else\n"
    "                  Ghostscript's default_cmyk.icc; default goes back to that\n"
    "                  (this run only; with options, saved)\n"
    "  --dpi N         resolution of the plates in dots per inch (1-4800); the\n"
    "                  sample's is 150, a TIFF page's its own, a PDF or PostScript\n"
    "                  page's 300\n"
    "  --ini FILE      the host's settings\n"
    "                  (default: $XDG_CONFIG_HOME/vorod/host.ini)\n"
    "  --max-output SIZE\n"
    "                  the most bytes all files of the run may take together, in\n"
    "                  bytes or with K, M or G (default 512M): a run that could\n"
    "                  take more is refused before anything is written\n"
    "  -q, --quiet     no progress bar and no summary; errors are still reported\n"
    "  -o, --output=OUTPUT\n"
    "                  the output file (never one of the inputs), %d and the like\n"
    "                  for the page number, %% for a %; - writes a single-file\n"
    "                  output to standard output\n"
    "  --options       asks the DCS and EPS options on the console (or reads the\n"
    "                  answers from stdin) and saves them in the settings file\n"
    "  --              ends the options: what follows is the page file, even if it\n"
    "                  starts with -\n"
    "  -h, --help      this text;  --version  the program's version\n"
    "Every option's value may follow it or come after '=' (--dpi=300); choices are\n"
    "words in any case (--preview TIFF).\n"
    "Exit status: 0 the output was written; 1 the export failed (the message says\n"
    "why, with the filter's error number in words); 2 the command line was not\n"
    "understood; 128 + the signal when SIGINT, SIGTERM or SIGHUP stopped the run,\n"
    "which then cleans up as a failed one. Exports to one output take turns: a run\n"
    "waits while another writes it.\n";

const char kUsageHint[] = "try 'dcs-export --help' for more information\n";

namespace {

// Tied to kHundredPercent in ParsePercent, which is 100 followed by this many zeros; changing one
// without the other shifts the scale.
constexpr int kPercentDecimals = 4;

// Bounds each number in a --pages list, not the number of pages a list selects.
constexpr int kMaxPageNumber = 1000000;
constexpr int kMaxJobs = 256;

std::string Lowered(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 can be.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Which of `choices` the value names, in any case (--preview TIFF, --layout Multi); -1: none.
template <typename Words>
int ChoiceIndex(const std::string& text, const Words& choices) {
    // Only the given text is lowered, so the words in `choices` must be lower case already or they
    // can never match.
    const std::string lower = Lowered(text);
    const auto choice = std::find(std::begin(choices), std::end(choices), lower);
    // The position is the result, and callers cast or store it directly; reordering a word list
    // therefore changes what its words mean.
    return choice == std::end(choices) ? -1 : static_cast<int>(choice - std::begin(choices));
}

// Edits (insertions, deletions, substitutions, swaps of neighbours) that make `a` into `b`.
size_t EditDistance(const std::string& a, const std::string& b) {
    // d[i][j] holds the edits that turn the first i characters of `a` into the first j of `b`; the
    // extra row and column stand for the empty prefixes.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    // Reaching an empty prefix from i characters takes i deletions, and the next loop is the same
    // for insertions.
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            // The cheapest of dropping a character of `a`, adding one of `b`, or pairing the two,
            // which is free when they are equal.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // Two neighbours in swapped order count as one edit instead of two substitutions:
            // "--dip" is at distance 1 from "--dpi".
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The documented long option nearest to an unknown `name`, "" when none is near: the options
// are read from the usage text, so every documented option is a suggestion and no other.
std::string NearestOption(const std::string& name) {
    const std::string usage = kUsage;
    std::string best;
    size_t bestDistance = 3;  // two edits at most, and fewer than the name's own length
    // Moving on by two characters steps past the dashes just found, so the same spot is not
    // matched again.
    for (size_t at = usage.find("--"); at != std::string::npos; at = usage.find("--", at + 2)) {
        size_t end = at + 2;
        // The name ends at the first character that is neither a lower-case letter nor a dash, so
        // "--output=OUTPUT" in the usage text yields "--output".
        while (end < usage.size() && (std::islower(static_cast<unsigned char>(usage[end])) || usage[end] == '-'))
            ++end;
        const std::string option = usage.substr(at, end - at);
        // Drops the bare "--" that ends the options, and anything with a single letter after the
        // dashes.
        if (option.size() <= 3)
            continue;
        const size_t distance = EditDistance(Lowered(name), option);
        // The strict comparison keeps the earliest of equally near options. Subtracting the two
        // dashes limits short names: "--dp" has 4 - 2 = 2, so only a distance below 2 counts and
        // "--dpi" at distance 1 is offered, while a two-character name such as "-x" gets no
        // suggestion.
        if (distance < bestDistance && distance < name.size() - 2) {
            best = option;
            bestDistance = distance;
        }
    }
    return best;
}

// Accepts the text only if from_chars consumes it whole, so blanks, a plus sign, trailing
// characters and an empty text are refused, as is a number too large for int. `value` may already
// hold an out-of-range number when this returns false, so callers pass a local.
bool ParseInt(const std::string& text, int low, int high, int& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && value >= low && value <= high;
}

// "1-3,5": pages and ascending ranges of pages, comma-separated, appended in the order given.
bool ParsePageList(const std::string& text, std::vector<PageRange>& pages) {
    // Collected apart from `pages`, so a list that fails halfway leaves the caller's pages
    // untouched.
    std::vector<PageRange> parsed;
    size_t start = 0;
    // With <= the loop also visits the empty item of an empty text or after a trailing comma, and
    // ParseInt then refuses it; "1," fails this way. "1-3,5" gives the items "1-3" and "5", and
    // then start is 6, past the size of 5.
    while (start <= text.size()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, comma - start);
        const size_t dash = item.find('-');
        int first = 0, last = 0;
        // Without a dash, substr(0, npos) is the whole item.
        if (!ParseInt(item.substr(0, dash), 1, kMaxPageNumber, first))
            return false;
        last = first;
        // Refuses "3-1" for falling and "1-" for its empty end. "1-2-3" fails too, because the
        // part after the first dash is "2-3", which is no whole number.
        if (dash != std::string::npos && (!ParseInt(item.substr(dash + 1), 1, kMaxPageNumber, last) || last < first))
            return false;
        parsed.push_back({first, last});
        start = comma + 1;
    }
    // Appending lets a repeated --pages add to the earlier one. Overlaps are kept as given:
    // "1-3,2" becomes the ranges 1 to 3 and 2 to 2.
    pages.insert(pages.end(), parsed.begin(), parsed.end());
    return true;
}

// "512M": bytes, or kibibytes, mebibytes or gibibytes with K, M or G; from 1 byte to 1 TiB.
bool ParseSize(const std::string& text, int64_t& bytes) {
    const char unit = text.empty() ? '\0' : text.back();
    // The shift doubles as the sign that a suffix was present: 0 means the last character is a
    // digit or an error, and the number parser decides which.
    const int shift = unit == 'K' || unit == 'k' ? 10 : unit == 'M' || unit == 'm' ? 20 : unit == 'G' || unit == 'g' ? 30 : 0;
    const std::string digits = shift == 0 ? text : text.substr(0, text.size() - 1);
    int64_t value = 0;
    const char* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
    // The limit is tested before shifting, so the shift cannot overflow. With G the number may
    // reach 2^(40-30) = 1024: "1024G" passes and "1025G" does not. A lone "M" leaves no digits and
    // is refused.
    if (digits.empty() || ec != std::errc() || ptr != end || value < 1 || value > (int64_t{1} << (40 - shift)))
        return false;
    // "512M" becomes 512 << 20 = 536870912.
    bytes = value << shift;
    return true;
}

// A component of --spot in percent as the nearest 0-255 value: digits, then at most
// kPercentDecimals after a point; no sign, exponent or blanks, so that what is accepted is what a
// reader of the command line sees.
bool ParsePercent(const std::string& text, int32_t& value) {
    const size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    // True for an empty part as well, which is why the condition below tests emptiness separately.
    auto digits = [](const std::string& part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Three digits at most keep std::stoi from overflowing or throwing. A point needs digits on
    // both sides, so "5." and ".5" are refused.
    if (whole.empty() || whole.size() > 3 || !digits(whole) || !digits(fraction) ||
        fraction.size() > kPercentDecimals || (point != std::string::npos && fraction.empty()))
        return false;
    // In ten-thousandths of a percent, so that the rounding to 0-255 is exact.
    int64_t scaled = std::stoi(whole);
    // Appends exactly kPercentDecimals digits, with zeros for those not given: "12.5" goes 12,
    // 125, 1250, 12500, 125000.
    for (int i = 0; i < kPercentDecimals; ++i)
        scaled = scaled * 10 + (i < static_cast<int>(fraction.size()) ? fraction[static_cast<size_t>(i)] - '0' : 0);
    constexpr int64_t kHundredPercent = 1000000;
    if (scaled > kHundredPercent)
        return false;
    // Adding half the divisor before dividing rounds to nearest with halves going up. 50 percent
    // is 500000, and (500000 * 510 + 1000000) / 2000000 gives 128, from 127.5.
    value = static_cast<int32_t>((scaled * 255 * 2 + kHundredPercent) / (2 * kHundredPercent));
    return true;
}

// A decimal number from `low` to `high`: digits with at most one point, and a minus sign in front
// where `low` is negative; no exponent, no blanks.
bool ParseDecimal(const std::string& text, double low, double high, double& value) {
    // Where `low` is not negative the minus sign is left in place, and the loop below refuses it
    // as a character that is not a digit.
    const size_t start = !text.empty() && text[0] == '-' && low < 0 ? 1 : 0;
    size_t digits = 0, points = 0;
    for (size_t i = start; i < text.size(); ++i) {
        if (text[i] == '.')
            ++points;
        else if (text[i] >= '0' && text[i] <= '9')
            ++digits;
        else
            return false;
    }
    // Testing `digits` first also covers an empty text and a lone "-", so back() and text[start]
    // are read only when there are characters to read. A point must have a digit on either side.
    if (digits == 0 || points > 1 || text.back() == '.' || text[start] == '.')
        return false;
    // The fixed format and the check that the whole text was consumed keep this in step with the
    // scan above. `value` can be written even when the range test then fails.
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    return ec == std::errc() && ptr == text.data() + text.size() && value >= low && value <= high;
}

// "INK=rest": the ink is all before the last '=' (an ink name may hold one), the rest after it.
bool SplitInk(const std::string& text, std::string& ink, std::string& rest) {
    // Searching from the right works because what follows, numbers and shape words, never holds an
    // '=': "A=B=150,45" gives the ink "A=B" and the rest "150,45".
    const size_t equals = text.rfind('=');
    // An empty ink name is refused here; an empty rest is passed on and fails in the callers' own
    // parsing.
    if (equals == std::string::npos || equals == 0)
        return false;
    ink = text.substr(0, equals);
    rest = text.substr(equals + 1);
    return true;
}

// Keeps empty fields, so n separators give n + 1 fields and an empty text gives one empty field.
// The callers depend on that to refuse a missing or doubled part instead of skipping it.
std::vector<std::string> Fields(const std::string& text, char separator) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1)
        fields.push_back(text.substr(start, at - start));
    fields.push_back(text.substr(start));
    return fields;
}

// "INK=LPI,ANGLE[,SHAPE]".
bool ParseScreen(const std::string& text, ScreenOption& option) {
    // `option` may be partly filled when this returns false; ReadScreen passes a local and drops
    // it.
    std::string rest;
    if (!SplitInk(text, option.ink, rest))
        return false;
    const std::vector<std::string> fields = Fields(rest, ',');
    if (fields.size() < 2 || fields.size() > 3 || !ParseDecimal(fields[0], 1, 1000, option.screen.lpi) ||
        !ParseDecimal(fields[1], -360, 360, option.screen.angle))
        return false;
    option.screen.shape = refhost::DotShape::Round;
    if (fields.size() == 3) {
        // The index is cast to refhost::DotShape below, so the words must stand in the order of
        // that enum.
        const char* const shapes[] = {"round", "ellipse", "line", "square"};
        const int shape = ChoiceIndex(fields[2], shapes);
        if (shape < 0)
            return false;
        option.screen.shape = static_cast<refhost::DotShape>(shape);
    }
    return true;
}

// "INK=IN:OUT,...", IN rising.
bool ParseTransfer(const std::string& text, TransferOption& option) {
    std::string rest;
    if (!SplitInk(text, option.ink, rest))
        return false;
    // An empty rest still gives one field, which fails for want of a colon, so a curve that is
    // accepted has at least one point.
    for (const std::string& field : Fields(rest, ',')) {
        const size_t colon = field.find(':');
        refhost::TransferPoint point{};
        // Each IN must exceed the one before, so a repeated IN is refused as well. OUT is held to
        // 0 to 100 only and may fall: "0:0,50:42,100:95" is accepted, "50:42,50:45" is not.
        if (colon == std::string::npos || !ParseDecimal(field.substr(0, colon), 0, 100, point.in) ||
            !ParseDecimal(field.substr(colon + 1), 0, 100, point.out) ||
            (!option.curve.empty() && point.in <= option.curve.back().in))
            return false;
        option.curve.push_back(point);
    }
    return true;
}

// "Name,c,m,y,k": the last four comma-separated fields are the numbers, the rest is the name.
bool ParseSpot(const std::string& text, SpotColour& spot) {
    // Filled from the last component back to the first, so that commas inside the ink name stay
    // with the name.
    int32_t values[4];
    size_t end = text.size();
    for (int i = 3; i >= 0; --i) {
        // `end` is the comma found in the previous round, and end - 1 keeps it from being found
        // again. At 0 the subtraction would wrap round and search the whole text anew, hence the
        // separate case.
        const size_t comma = end == 0 ? std::string::npos : text.rfind(',', end - 1);
        if (comma == std::string::npos || !ParsePercent(text.substr(comma + 1, end - comma - 1), values[i]))
            return false;
        end = comma;
    }
    // "PANTONE 185 C,0,91,76,0" ends up as the name "PANTONE 185 C" with 0, 232, 194 and 0 on the
    // 0-255 scale.
    spot = {text.substr(0, end), values[0], values[1], values[2], values[3]};
    return !spot.name.empty();
}

// How wide a page number may be padded (a file name holds at most 255 bytes anyway); it also
// bounds what snprintf writes.
constexpr int kMaxNumberWidth = 99;

// The conversion at text[at] (a "%" that does not start "%%"): flags, width, precision, an "l" or
// "ll" that changes nothing for a page number, then d, i, u, o, x or X. Gives it as snprintf takes
// it and how far it reaches; false when it is no integer conversion or pads too wide.
bool ParseConversion(const std::string& text, size_t at, std::string& conversion, size_t& length, std::string& error) {
    size_t i = at + 1;
    const size_t flags = i;
    while (i < text.size() && std::string_view("-+ #0").find(text[i]) != std::string_view::npos)
        ++i;
    // The leading 0 of "%02d" is taken here as a flag, which leaves 2 as the width.
    conversion = "%" + text.substr(flags, i - flags);
    bool fits = true;
    // Reads one run of digits at `i`, for the width and again for the precision, and adds it to
    // the conversion after `lead`.
    const auto digits = [&](const char* lead) {
        const size_t start = i;
        int value = 0;
        // The value is capped at kMaxNumberWidth + 1, so a long run of digits cannot overflow int
        // and is still seen as too wide.
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            value = std::min(value * 10 + (text[i] - '0'), kMaxNumberWidth + 1);
        // Only noted here, because the reading must go on to the type letter: a conversion of the
        // wrong type is reported as such even if it is also too wide.
        fits = fits && value <= kMaxNumberWidth;
        conversion += lead + text.substr(start, i - start);
    };
    digits("");
    // A point without digits is kept as it is; to snprintf it means a precision of zero.
    if (i < text.size() && text[i] == '.') {
        ++i;
        digits(".");
    }
    // The "l" or "ll" is skipped and not copied, because PageOutput passes an int or an unsigned,
    // and a length modifier would make snprintf read another type. "%02ld" becomes "%02d".
    if (text.compare(i, 2, "ll") == 0)
        i += 2;
    else if (i < text.size() && text[i] == 'l')
        ++i;
    const bool integer = i < text.size() && std::string_view("diuoxX").find(text[i]) != std::string_view::npos;
    // Counts through the type letter, or only to the end of the text when that comes first: in
    // "p%" the length is 1.
    length = std::min(i + 1, text.size()) - at;
    const std::string given = text.substr(at, length);
    if (!integer) {
        error = "-o " + refhost::Printable(text) + ": '" + given +
                "' is no page number; write the page number as an integer conversion "
                "such as %d, %02d or %x, and a literal % as %%";
        return false;
    }
    if (!fits) {
        error = "-o " + refhost::Printable(text) + ": '" + given + "' pads the page number to more than " +
                std::to_string(kMaxNumberWidth) + " characters";
        return false;
    }
    conversion += text[i];
    return true;
}

// OUTPUT read as a name for each page. False when it holds a "%" that is neither "%%" nor one
// integer conversion.
bool ParseOutputName(const std::string& text, OutputName& name, std::string& error) {
    // Starts from an empty name, so nothing of an earlier output text survives in it.
    name = {};
    // Non-empty once a conversion has been read, which is what sends the later text to name.after
    // and exposes a second conversion. It keeps the original spelling for the message, while
    // name.conversion holds the form for snprintf.
    std::string first;  // the conversion as given
    for (size_t at = 0; at < text.size(); ++at) {
        std::string& part = first.empty() ? name.before : name.after;
        if (text[at] != '%') {
            part += text[at];
            continue;
        }
        // Tested before ParseConversion, which would take the second '%' for a wrong type letter.
        if (text.compare(at, 2, "%%") == 0) {
            part += '%';
            ++at;
            continue;
        }
        std::string conversion;
        size_t length = 0;
        if (!ParseConversion(text, at, conversion, length, error))
            return false;
        if (!first.empty()) {
            error = "-o " + refhost::Printable(text) + " holds two page numbers, '" + first + "' and '" + text.substr(at, length) +
                    "'; give one, and a literal % as %%";
            return false;
        }
        first = text.substr(at, length);
        name.conversion = conversion;
        // Leaves `at` on the type letter, and the loop's own step then passes it. In "p%02d.eps"
        // it goes from 1 to 4, so reading resumes at the point, giving "p", "%02d" and ".eps".
        at += length - 1;
    }
    return true;
}

}  // namespace

// Expects a name split by ParseOutputName, whose limits on width and precision the buffer size
// relies on. With a conversion the number goes where it stands, even for a single page; without
// one it is added only when there are several pages.
std::string PageOutput(const OutputName& name, int page, int pages) {
    if (!name.conversion.empty()) {
        // Width and precision are each at most kMaxNumberWidth, and the few bytes more leave room
        // for a sign, a prefix and the terminator.
        char number[2 * kMaxNumberWidth + 8];
        const char type = name.conversion.back();
        // The argument type has to match the conversion: d and i read an int, while u, o, x and X
        // read an unsigned.
        if (type == 'd' || type == 'i')
            std::snprintf(number, sizeof number, name.conversion.c_str(), page);
        else
            std::snprintf(number, sizeof number, name.conversion.c_str(), static_cast<unsigned>(page));
        return name.before + number + name.after;
    }
    const std::string& output = name.before;
    if (pages == 1)
        return output;
    const std::string number = std::to_string(page);
    const size_t slash = output.rfind('/');
    const size_t dot = output.rfind('.');
    // A point counts only in the last path component, and not as that component's first character
    // after a slash: "a.b/job" becomes "a.b/job-1", and "out/.eps" becomes "out/.eps-1".
    const bool extension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    // Page 2 of "job.eps" is "job-2.eps", and of "job" it is "job-2".
    return extension ? output.substr(0, dot) + "-" + number + output.substr(dot) : output + "-" + number;
}

namespace {

// What an option reads after it: nothing (a switch), a whole number in a range, one of a few words
// in any case, or a text its own function reads.
enum class Takes { Nothing, Number, Choice, Text };

// One row of the option table; which members count depends on `takes`.
struct Option {
    // Compared with the dashes included, and repeated in that form in error messages by way of the
    // name the user typed.
    const char* name = nullptr;
    const char* shortName = nullptr;  // "-q" beside "--quiet"; null: none
    Takes takes = Takes::Nothing;
    // Nothing: the switch it turns on, and whether "--name=value" is refused or its value ignored.
    bool Arguments::*flag = nullptr;
    bool ignoresValue = false;
    // Number: where it goes and its range.
    std::optional<int> Arguments::*number = nullptr;
    // Both ends are allowed.
    int low = 0, high = 0;
    // Choice: the words, lower case, and what the index of the one given sets.
    std::vector<std::string> words;
    // Plain function pointers, here and in `read`, so a lambda given in the table cannot capture
    // anything; what it needs must come through its parameters.
    void (*choose)(Arguments&, int) = nullptr;
    // Text: what an empty value lacks (null: empty is read like any other), the reading, false
    // when it refuses the value, and what the refusal says of the value's form.
    const char* needs = nullptr;
    bool (*read)(const std::string&, Arguments&) = nullptr;
    // Apply puts this between the option's name and ", not 'value'", so it has to read as the
    // middle of that sentence.
    std::string refusal;
};

// The functions from here to Text build table rows, setting just the members Apply reads for that
// kind. `takes` stays at its default, Nothing, which is what makes this row a switch.
Option Flag(const char* name, bool Arguments::*flag, bool ignoresValue = false) {
    Option option;
    option.name = name;
    option.flag = flag;
    option.ignoresValue = ignoresValue;
    return option;
}

Option Number(const char* name, std::optional<int> Arguments::*number, int low, int high) {
    Option option;
    option.name = name;
    option.takes = Takes::Number;
    option.number = number;
    option.low = low;
    option.high = high;
    return option;
}

Option Choice(const char* name, std::vector<std::string> words, void (*choose)(Arguments&, int)) {
    Option option;
    option.name = name;
    option.takes = Takes::Choice;
    option.words = std::move(words);
    option.choose = choose;
    return option;
}

// With `needs` left null an empty value goes to `read` like any other. An empty refusal fits only
// a `read` that always returns true.
Option Text(const char* name, bool (*read)(const std::string&, Arguments&), std::string refusal,
            const char* needs = nullptr) {
    Option option;
    option.name = name;
    option.takes = Takes::Text;
    option.read = read;
    option.refusal = std::move(refusal);
    option.needs = needs;
    return option;
}

// `option` with a one-letter name beside its long one.
Option Short(const char* shortName, Option option) {
    // Works on its own copy of the row, so it can wrap any of the builders above inside the table.
    option.shortName = shortName;
    return option;
}

// Appends in command-line order, which counts when the spots stand for a TIFF's unnamed spot
// channels. Nothing here merges two entries with the same name.
bool ReadSpot(const std::string& text, Arguments& parsed) {
    SpotColour spot;
    if (!ParseSpot(text, spot))
        return false;
    parsed.spots.push_back(spot);
    return true;
}

bool ReadPlateEncoding(const std::string& text, Arguments& parsed) {
    refhost::PlateEncoding encoding;
    if (!refhost::ParsePlateEncoding(text, encoding))
        return false;
    // Stores the name that goes with the parsed encoding and not the text as typed.
    parsed.plateEncoding = refhost::InfoOf(encoding).name;
    return true;
}

bool ReadScreen(const std::string& text, Arguments& parsed) {
    // A local takes the half-read result of a refused value, so parsed.screens holds complete
    // entries only.
    ScreenOption screen;
    if (!ParseScreen(text, screen))
        return false;
    parsed.screens.push_back(screen);
    return true;
}

bool ReadTransfer(const std::string& text, Arguments& parsed) {
    // A fresh option for each call means an empty curve, so the rule that IN rises starts anew
    // with every --transfer.
    TransferOption transfer;
    if (!ParseTransfer(text, transfer))
        return false;
    parsed.transfers.push_back(transfer);
    return true;
}

bool ReadInkAlias(const std::string& text, Arguments& parsed) {
    // Splits at the first '=', unlike SplitInk: "A=B=C" prints ink "A" on the plate of "B=C". Both
    // names must be non-empty.
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == text.size())
        return false;
    parsed.inkAliases.push_back({text.substr(0, equals), text.substr(equals + 1)});
    return true;
}

bool ReadCmykProfile(const std::string& text, Arguments& parsed) {
    // Saved as an absolute path, so that it means the same file from any folder.
    std::error_code ec;
    // The word is compared exactly, in lower case, and is stored as an empty string; a file of
    // that name can be given as ./default. Whether the file exists or is a profile is not looked
    // at here.
    parsed.cmykProfile = text == "default" ? std::string() : std::filesystem::absolute(text, ec).string();
    return true;
}

// Every option but the "options" command word and "--", which the loop itself reads.
const std::vector<Option>& OptionTable() {
    // Built on the first call and then kept for the whole run, so the pointers FindOption returns
    // stay valid. The order of the rows does not matter, but the order of the words within a
    // Choice does, since its function receives their index.
    static const std::vector<Option> table = {
        // --help=anything still shows the help.
        Short("-h", Flag("--help", &Arguments::help, true)),
        Flag("--version", &Arguments::version),
        Flag("--options", &Arguments::options),
        Flag("--sample", &Arguments::sample),
        Short("-q", Flag("--quiet", &Arguments::quiet)),
        Text("--spot", ReadSpot, "takes NAME,c,m,y,k with each component in percent, 0 to 100"),
        Choice("--layout", {"single", "multi"}, [](Arguments& a, int kind) { a.multiFile = kind == 1; }),
        // The "HeaderFormat" each kind is: 1 TIFF, 2 metafile, 3 raster metafile.
        Choice("--preview", {"none", "tiff", "wmf", "raster-wmf"}, [](Arguments& a, int kind) { a.previewFormat = kind; }),
        Number("--preview-dpi", &Arguments::previewDpi, 1, 1200),
        Number("--preview-depth", &Arguments::previewDepth, 0, 4),
        Text("--plate-encoding", ReadPlateEncoding, "is " + refhost::PlateEncodingNames()),
        Number("--jpeg-quality", &Arguments::jpegQuality, 1, 100),
        Text("--screen", ReadScreen,
             "takes INK=LPI,ANGLE[,round|ellipse|line|square], lines per inch 1 to 1000 and an angle of -360 to 360 "
             "degrees"),
        Text("--transfer", ReadTransfer, "takes INK=IN:OUT,... in percent, 0 to 100, IN rising"),
        Text("--spot-to-process", [](const std::string& text, Arguments& a) { a.spotsToProcess.push_back(text); return true; },
             "", "a spot ink's name, or all"),
        Text("--ink-alias", ReadInkAlias, "takes FROM=TO, two ink names of the page"),
        // The "Composite" value each choice is, in order.
        Choice("--composite", {"none", "gray72", "cmyk72", "full"}, [](Arguments& a, int kind) { a.composite = kind; }),
        Text("--cmyk-profile", ReadCmykProfile, "", "an ICC profile file, or default"),
        Number("--dpi", &Arguments::dpi, 1, 4800),
        Text("--pages", [](const std::string& text, Arguments& a) { return ParsePageList(text, a.pageNumbers); },
             "takes page numbers and ranges from 1, such as 1-3,5"),
        // In the order of refhost::PageBox.
        Choice("--page-box", {"media", "crop", "bleed", "trim", "art"},
               [](Arguments& a, int kind) { a.pageBox = static_cast<refhost::PageBox>(kind); }),
        Number("--jobs", &Arguments::jobs, 1, kMaxJobs),
        Text("--max-output", [](const std::string& text, Arguments& a) { return ParseSize(text, a.maxOutput); },
             "takes a size from 1 byte to 1T, such as 512M or 2G"),
        Number("--time-limit", &Arguments::timeLimit, 1, 86400),
        Text("--ini", [](const std::string& text, Arguments& a) { a.ini = text; return true; }, "", "a file name"),
        Short("-o", Text("--output", [](const std::string& text, Arguments& a) { a.output = text; return true; }, "")),
    };
    return table;
}

// Needs the exact name in the exact case and accepts no abbreviations. "--DPI" is not found,
// though NearestOption lowers it and then suggests "--dpi".
const Option* FindOption(const std::string& name) {
    for (const Option& option : OptionTable()) {
        if (name == option.name || (option.shortName != nullptr && name == option.shortName))
            return &option;
    }
    return nullptr;
}

// "a, b or c".
std::string Alternatives(const std::vector<std::string>& words) {
    std::string text;
    // Puts " or " before the last word and ", " before the others after the first: four words read
    // "a, b, c or d", two read "a or b", and a single word stands alone.
    for (size_t i = 0; i < words.size(); ++i)
        text += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    return text;
}

// `option`, called `name` on the command line, applied with `value` (none: none was given).
bool Apply(const Option& option, const std::string& name, const std::optional<std::string>& value, Arguments& parsed,
           std::string& error) {
    // The kinds other than Nothing read *value unchecked; TakeOption makes sure there is one
    // before calling.
    switch (option.takes) {
    case Takes::Nothing:
        // "--quiet=x" is refused, but "--help=x" passes because its row ignores the value.
        if (value && !option.ignoresValue) {
            error = name + " takes no value";
            return false;
        }
        parsed.*option.flag = true;
        return true;
    case Takes::Number: {
        // Parsed into a local, so a refused number leaves the option unset instead of holding a
        // value out of range.
        int number = 0;
        if (!ParseInt(*value, option.low, option.high, number)) {
            error = name + " takes a whole number from " + std::to_string(option.low) + " to " +
                    std::to_string(option.high) + ", not '" + *value + "'";
            return false;
        }
        // Giving the option again overwrites the earlier number; options whose functions append to
        // a list add up instead.
        parsed.*option.number = number;
        return true;
    }
    case Takes::Choice: {
        const int index = ChoiceIndex(*value, option.words);
        if (index < 0) {
            error = name + " is " + Alternatives(option.words) + ", not '" + *value + "'";
            return false;
        }
        option.choose(parsed, index);
        return true;
    }
    case Takes::Text:
        // Comes before `read`, since the functions of the rows with `needs` would accept an empty
        // text.
        if (option.needs != nullptr && value->empty()) {
            error = name + " needs " + option.needs;
            return false;
        }
        if (!option.read(*value, parsed)) {
            error = name + " " + option.refusal + ", not '" + *value + "'";
            return false;
        }
        return true;
    }
    return true;
}

// The option args[i] names, with its value after '=' or as the next argument (`i` then moves on
// to it, even when it starts with -).
bool TakeOption(const std::vector<std::string>& args, size_t& i, Arguments& parsed, std::string& error) {
    std::string name = args[i];
    std::optional<std::string> value;
    const size_t equals = name.find('=');
    // Only long names are split, and at the first '=': "--screen=Black=150,45" gives "--screen"
    // and "Black=150,45". "-o=x" stays whole and is reported as unknown.
    if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
        value = name.substr(equals + 1);
        name.resize(equals);
    }
    const Option* option = FindOption(name);
    if (option == nullptr) {
        const std::string nearest = NearestOption(name);
        error = "unknown option " + name +
                (nearest.empty() ? " (a page file whose name starts with - follows --)" : ": did you mean " + nearest + "?");
        return false;
    }
    // A switch never takes the next argument, so in "--sample -o x.eps" the -o is still read as an
    // option.
    if (option->takes != Takes::Nothing && !value) {
        if (i + 1 >= args.size()) {
            error = name + " needs a value";
            return false;
        }
        // Advances the caller's index, so the loop in ParseArguments does not read the value again
        // as an argument of its own. This is how "-o -" gets its dash.
        value = args[++i];
    }
    return Apply(*option, name, value, parsed, error);
}

bool TakePage(const std::string& arg, Arguments& parsed, std::string& error) {
    // An empty parsed.page means that no page was given, here and in the later checks.
    if (!parsed.page.empty()) {
        error = "unexpected argument '" + arg + "' (one page file at a time)";
        return false;
    }
    // Without this, an empty argument would look like no page at all and be passed over silently.
    if (arg.empty()) {
        error = "the page file name is empty";
        return false;
    }
    parsed.page = arg;
    return true;
}

bool OnePage(const Arguments& parsed, std::string& error) {
    if (parsed.sample && !parsed.page.empty()) {
        error = "--sample and a page file " + parsed.page + " are two pages; give one";
        return false;
    }
    return true;
}

// The first option of one export's page, which no setting keeps, that the options request was
// given; null: none.
const char* ExportOnlyOption(const Arguments& parsed) {
    // The first row that was given is the one the message names. Lists count as given when they
    // are not empty, which holds because a value that was accepted adds at least one entry. An
    // option without a row here is not refused, so a new one that concerns a single export needs
    // its own.
    const std::pair<const char*, bool> given[] = {
        {"--pages", !parsed.pageNumbers.empty()},
        {"--time-limit", parsed.timeLimit.has_value()},
        {"--page-box", parsed.pageBox.has_value()},
        {"--jobs", parsed.jobs.has_value()},
        {"--spot", !parsed.spots.empty()},
        {"--dpi", parsed.dpi.has_value()},
        {"--screen", !parsed.screens.empty()},
        {"--transfer", !parsed.transfers.empty()},
        {"--spot-to-process", !parsed.spotsToProcess.empty()},
        {"--ink-alias", !parsed.inkAliases.empty()},
    };
    for (const auto& [option, isGiven] : given) {
        if (isGiven)
            return option;
    }
    return nullptr;
}

// Refuses whatever would suggest an export, so that a user who mixes the two learns that nothing
// would be written.
bool CheckOptionsRequest(const Arguments& parsed, std::string& error) {
    if (!parsed.output.empty() || !parsed.page.empty() || parsed.sample) {
        error = "--options saves settings and exports nothing; give no page and no -o";
        return false;
    }
    if (const char* option = ExportOnlyOption(parsed)) {
        error = std::string(option) + " is for an export, and options saves settings and exports nothing";
        return false;
    }
    return true;
}

// Takes `parsed` by non-const reference because the last step fills parsed.outputName;
// parsed.output keeps the text as given.
bool CheckExport(Arguments& parsed, std::string& error) {
    if (!parsed.sample && parsed.page.empty()) {
        error = "no page to export: give a TIFF, PDF or PostScript file, or --sample for the built-in sample page";
        return false;
    }
    // Also catches -o with an empty value, which the table lets through because its row names no
    // `needs`.
    if (parsed.output.empty()) {
        error = "no output file (-o OUTPUT)";
        return false;
    }
    return ParseOutputName(parsed.output, parsed.outputName, error);
}

}  // namespace

// Expects the arguments without the program's name, since the command word is looked for at index
// 0, and a fresh `parsed`, since values are added to what it holds. On false the reason is in
// `error` and `parsed` may be partly filled.
bool ParseArguments(const std::vector<std::string>& args, Arguments& parsed, std::string& error) {
    // Set by the first "--" only; a second one is then taken as the name of the page file.
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // "dcs-export options ...": the options request as a command of its own (a page file of
        // that name is given as ./options).
        if (i == 0 && arg == "options") {
            parsed.options = true;
        } else if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (optionsEnded || arg.empty() || arg[0] != '-') {
            // An empty argument is sent here too, before its first character is looked at, so
            // TakePage can report it.
            if (!TakePage(arg, parsed, error))
                return false;
        } else if (!TakeOption(args, i, parsed, error)) {
            // Reading goes on after --help, so an unknown option or a bad value beside it still
            // ends in an error.
            return false;
        }
    }
    // --help and --version need nothing else.
    if (parsed.help || parsed.version)
        return true;
    // Runs for both kinds of request and comes first, so --sample together with a file gets its
    // own message instead of the general one.
    if (!OnePage(parsed, error))
        return false;
    // An export needs a page and an output, and an options request must have neither, so exactly
    // one of the two checks applies.
    return parsed.options ? CheckOptionsRequest(parsed, error) : CheckExport(parsed, error);
}

}  // namespace dcsexport
