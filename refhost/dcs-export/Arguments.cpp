#include "refhost/dcs-export/Arguments.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "refhost/filters/ImageData.h"

namespace dcsexport {

const char kUsage[] =
    "usage: dcs-export [--sample | PAGE.tif | PAGE.pdf|.ps|.eps [--pages N] [--time-limit S]]\n"
    "                  [--spot NAME,c,m,y,k]... [--layout single|multi]\n"
    "                  [--preview none|tiff|wmf|raster-wmf] [--preview-dpi N] [--preview-depth 0-4]\n"
    "                  [--plate-encoding ascii85|hex|binary|rle] [--dpi N] [--ini FILE] [--quiet]\n"
    "                  -o OUTPUT\n"
    "       dcs-export options [--ini FILE]      (or --options)\n"
    "Exports a page as a DCS 2.0 file through the VOROD filter: the built-in sample page, or a\n"
    "separated (CMYK and spot inks) or grayscale TIFF file of 8 or 16 bits (alpha prints nowhere),\n"
    "or a page of a PDF or PostScript file, separated into its process and spot inks by Ghostscript.\n"
    "  --pages         the page of a PDF or PostScript file to export (default 1)\n"
    "  --time-limit    seconds Ghostscript may take to separate the page (default 300)\n"
    "  --spot          the CMYK colour (0-255 each) a spot ink of the page prints as\n"
    "  --layout        single: plates inside OUTPUT; multi: plate files beside it (this run only)\n"
    "  --preview       a DOS EPS binary header with a preview: TIFF, a colour metafile, or a gray\n"
    "                  raster metafile at the preview depth; or none (this run only)\n"
    "  --preview-dpi   preview resolution in dots per inch (1-1200)\n"
    "  --preview-depth preview depth: 0 1-bit, 1 and 2 4-bit, 3 and 4 8-bit\n"
    "  --plate-encoding how the plates carry their pixels: ASCII85 (the default) or hex text, or\n"
    "                  8-bit data, plain or RunLength-compressed, for smaller plates (this run only)\n"
    "  --dpi           resolution of the plates in dots per inch (1-4800); the sample's is 150,\n"
    "                  a TIFF page's is its own, a PDF or PostScript page's 300\n"
    "  --ini           the host's settings (default: $XDG_CONFIG_HOME/vorod/host.ini)\n"
    "  --quiet         no progress bar and no summary\n"
    "  -o              the output file; - writes a single-file output to standard output\n"
    "  --options       asks the DCS and EPS options on the console (or reads the answers from\n"
    "                  stdin) and saves them in the settings file\n";

namespace {

bool ParseInt(const std::string& text, int low, int high, int& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && value >= low && value <= high;
}

// "Name,c,m,y,k": the last four comma-separated fields are the numbers, the rest is the name.
bool ParseSpot(const std::string& text, SpotColour& spot) {
    int values[4];
    size_t end = text.size();
    for (int i = 3; i >= 0; --i) {
        const size_t comma = end == 0 ? std::string::npos : text.rfind(',', end - 1);
        if (comma == std::string::npos || !ParseInt(text.substr(comma + 1, end - comma - 1), 0, 255, values[i]))
            return false;
        end = comma;
    }
    spot = {text.substr(0, end), values[0], values[1], values[2], values[3]};
    return !spot.name.empty();
}

}  // namespace

bool ParseArguments(const std::vector<std::string>& args, Arguments& parsed, std::string& error) {
    bool sample = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        // "dcs-export options ...": the options request as a command of its own (a page file of
        // that name is given as ./options).
        if (i == 0 && name == "options") {
            parsed.options = true;
            continue;
        }
        std::optional<std::string> inlineValue;
        if (name.rfind("--", 0) == 0 && name.find('=') != std::string::npos) {
            inlineValue = name.substr(name.find('=') + 1);
            name = name.substr(0, name.find('='));
        }
        // The option's value: after "=", or the next argument.
        auto value = [&](std::string& out) {
            if (inlineValue) {
                out = *inlineValue;
                return true;
            }
            if (i + 1 >= args.size()) {
                error = name + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        auto number = [&](int low, int high, int& out) {
            std::string text;
            if (!value(text))
                return false;
            if (!ParseInt(text, low, high, out)) {
                error = name + " takes a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                        ", not '" + text + "'";
                return false;
            }
            return true;
        };
        auto flag = [&]() {
            if (inlineValue) {
                error = name + " takes no value";
                return false;
            }
            return true;
        };
        std::string text;
        int n = 0;
        if (name == "-h" || name == "--help") {
            parsed.help = true;
        } else if (name == "--options") {
            if (!flag())
                return false;
            parsed.options = true;
        } else if (name == "--sample") {
            if (!flag())
                return false;
            sample = true;
        } else if (name == "--spot") {
            if (!value(text))
                return false;
            SpotColour spot;
            if (!ParseSpot(text, spot)) {
                error = "--spot takes NAME,c,m,y,k with components of 0 to 255, not '" + text + "'";
                return false;
            }
            parsed.spots.push_back(spot);
        } else if (name == "--quiet" || name == "-q") {
            if (!flag())
                return false;
            parsed.quiet = true;
        } else if (name == "--layout") {
            if (!value(text))
                return false;
            if (text != "single" && text != "multi") {
                error = "--layout is single or multi, not '" + text + "'";
                return false;
            }
            parsed.multiFile = text == "multi";
        } else if (name == "--preview") {
            if (!value(text))
                return false;
            // The "HeaderFormat" each kind is: 1 TIFF, 2 metafile, 3 raster metafile.
            const char* const kinds[] = {"none", "tiff", "wmf", "raster-wmf"};
            const auto kind = std::find(std::begin(kinds), std::end(kinds), text);
            if (kind == std::end(kinds)) {
                error = "--preview is none, tiff, wmf or raster-wmf, not '" + text + "'";
                return false;
            }
            parsed.previewFormat = static_cast<int>(kind - std::begin(kinds));
        } else if (name == "--preview-dpi") {
            if (!number(1, 1200, n))
                return false;
            parsed.previewDpi = n;
        } else if (name == "--preview-depth") {
            if (!number(0, 4, n))
                return false;
            parsed.previewDepth = n;
        } else if (name == "--plate-encoding") {
            if (!value(text))
                return false;
            refhost::PlateEncoding encoding;
            if (!refhost::ParsePlateEncoding(text, encoding)) {
                error = "--plate-encoding is " + refhost::PlateEncodingNames() + ", not '" + text + "'";
                return false;
            }
            parsed.plateEncoding = refhost::InfoOf(encoding).name;
        } else if (name == "--dpi") {
            if (!number(1, 4800, n))
                return false;
            parsed.dpi = n;
        } else if (name == "--pages") {
            if (!number(1, 1000000, n))
                return false;
            parsed.pageNumber = n;
        } else if (name == "--time-limit") {
            if (!number(1, 86400, n))
                return false;
            parsed.timeLimit = n;
        } else if (name == "--ini") {
            if (!value(parsed.ini))
                return false;
            if (parsed.ini.empty()) {
                error = "--ini needs a file name";
                return false;
            }
        } else if (name == "-o" || name == "--output") {
            if (!value(parsed.output))
                return false;
        } else if (!name.empty() && name[0] == '-') {
            error = "unknown option " + name;
            return false;
        } else if (parsed.page.empty()) {
            parsed.page = name;
        } else {
            error = "unexpected argument '" + name + "' (one page at a time)";
            return false;
        }
    }
    if (sample && !parsed.page.empty()) {
        error = "--sample and a page file " + parsed.page + " are two pages; give one";
        return false;
    }
    if (parsed.options) {
        if (!parsed.output.empty() || !parsed.page.empty() || sample) {
            error = "--options saves settings and exports nothing; give no page and no -o";
            return false;
        }
        return true;
    }
    if (!parsed.help && parsed.output.empty()) {
        error = "no output file (-o OUTPUT)";
        return false;
    }
    return true;
}

}  // namespace dcsexport
