#include "refhost/dcs-export/Arguments.h"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace dcsexport {

const char kUsage[] =
    "usage: dcs-export [--sample] [--layout single|multi] [--preview none|tiff|wmf|raster-wmf] [--preview-dpi N]\n"
    "                  [--preview-depth 0-4] [--dpi N] [--ini FILE] [--quiet] -o OUTPUT\n"
    "Exports the built-in sample page as a DCS 2.0 file through the VOROD filter.\n"
    "  --layout        single: plates inside OUTPUT; multi: plate files beside it (this run only)\n"
    "  --preview       a DOS EPS binary header with a preview: TIFF, a colour metafile, or a gray\n"
    "                  raster metafile at the preview depth; or none (this run only)\n"
    "  --preview-dpi   preview resolution in dots per inch (1-1200)\n"
    "  --preview-depth preview depth: 0 1-bit, 1 and 2 4-bit, 3 and 4 8-bit\n"
    "  --dpi           resolution of the plates in dots per inch (1-4800, default 150)\n"
    "  --ini           the host's settings (default: $XDG_CONFIG_HOME/vorod/host.ini)\n"
    "  --quiet         no progress bar and no summary\n";

namespace {

bool ParseInt(const std::string& text, int low, int high, int& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && value >= low && value <= high;
}

}  // namespace

bool ParseArguments(const std::vector<std::string>& args, Arguments& parsed, std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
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
        } else if (name == "--sample") {
            if (!flag())
                return false;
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
        } else if (name == "--dpi") {
            if (!number(1, 4800, parsed.dpi))
                return false;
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
        } else {
            error = "unexpected argument '" + name + "'";
            return false;
        }
    }
    if (!parsed.help && parsed.output.empty()) {
        error = "no output file (-o OUTPUT)";
        return false;
    }
    return true;
}

}  // namespace dcsexport
