#include "refhost/dcs-export/Summary.h"

#include <filesystem>
#include <system_error>

#include "host/DcsContract.h"
#include "refhost/ZebUtl/TerminalProgress.h"
#include "refhost/dcs-export/PlateSet.h"
#include "refhost/filters/HostFilters.h"
#include "refhost/page/Page.h"

namespace dcsexport {

namespace {

constexpr char kPercentNote[] = "(c, m, y and k in percent, 0 to 100)";

// UTF-8 text padded with blanks to `width` characters, so that columns line up on a terminal.
std::string PadTo(const std::string& text, size_t width) {
    size_t characters = 0;
    for (unsigned char c : text)
        characters += (c & 0xC0) != 0x80;
    return characters >= width ? text : text + std::string(width - characters, ' ');
}

// "649 bytes", or "1.21 MiB (1268734 bytes)".
std::string SizeInWords(int64_t bytes) {
    const std::string binary = ZebUtl::BinarySize(bytes);
    return bytes < 1024 ? binary : binary + " (" + std::to_string(bytes) + " bytes)";
}

// "8 bits" or "1 bit".
std::string Bits(int32_t bits) { return std::to_string(bits) + " bit" + (bits == 1 ? "" : "s"); }

// The composite the EPS filter wrote for the main file, as the summary names it: ", CMYK
// composite 600 x 450 at 32 bits", or "" when there is none.
std::string CompositeInWords(const std::vector<pxt::WrittenFile>& written) {
    for (const pxt::WrittenFile& file : written) {
        if (file.filterId == kFilterEps && file.page == refhost::kCompositePage)
            return std::string(", ") + (file.bitsPerPixel == 8 ? "gray" : "CMYK") + " composite " +
                   std::to_string(file.width) + " x " + std::to_string(file.height) + " at " + Bits(file.bitsPerPixel);
    }
    return "";
}

// The preview the host's filters wrote, as the summary names it: "TIFF preview 300 x 225 at 8
// bits", or "no preview".
std::string PreviewInWords(const std::vector<pxt::WrittenFile>& written) {
    std::string preview = "no preview";
    for (const pxt::WrittenFile& file : written) {
        const char* kind = file.filterId == kFilterTiffPreview      ? "TIFF preview"
                           : file.filterId == kFilterRasterMetafile ? "raster metafile preview"
                           : file.filterId == kFilterMetafile       ? "metafile preview"
                                                                    : nullptr;
        if (kind != nullptr)
            preview = std::string(kind) + " " + std::to_string(file.width) + " x " + std::to_string(file.height) +
                      " at " + Bits(file.bitsPerPixel);
    }
    return preview;
}

// `text` quoted for a POSIX shell, so that a --spot line can be pasted as it is printed.
std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// "'A'", "'A' and 'B'", "'A', 'B' and 'C'".
std::string NameList(const std::vector<std::string>& names) {
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            list += i + 1 == names.size() ? " and " : ", ";
        list += "'" + names[i] + "'";
    }
    return list;
}

}  // namespace

std::string Summary(const std::string& output, int64_t bytes, const std::vector<std::string>& inks, bool multiFile,
                    const std::vector<pxt::WrittenFile>& written) {
    const size_t plates = inks.size();
    std::string text = refhost::Printable(output) + ": " + SizeInWords(bytes) + ", DCS 2.0 " + (multiFile ? "main file" : "single file") +
                       ", " + std::to_string(plates) + " plate" + (plates == 1 ? "" : "s") + " " +
                       (multiFile ? (plates == 1 ? "in a file beside it" : "in files beside it") : "inside it") +
                       CompositeInWords(written) + ", " + PreviewInWords(written) + "\n";
    for (size_t plate = 1; plate <= plates; ++plate) {
        const std::string& name = inks[plate - 1];
        if (!multiFile) {
            text += "  plate " + std::to_string(plate) + "  " + name + "\n";
            continue;
        }
        const std::filesystem::path file = PlateFileOf(output, plate);
        std::error_code ec;
        const auto size = std::filesystem::file_size(file, ec);
        text += "  plate " + std::to_string(plate) + "  " + PadTo(name, 20) + " " + refhost::Printable(file.string()) +
                (ec ? "" : ", " + SizeInWords(static_cast<int64_t>(size))) + "\n";
    }
    return text;
}

std::string MissingSpotsMessage(const std::vector<std::string>& names, bool inksNamed, size_t spotChannels) {
    std::string message = "the spot ink" + std::string(names.size() == 1 ? " " : "s ") + NameList(names) +
                          (names.size() == 1 ? " has" : " have") + " no CMYK colour";
    if (!inksNamed) {
        message += ": the page's file names no inks, so --spot options name its " + std::to_string(spotChannels) +
                   " spot channel" + (spotChannels == 1 ? "" : "s") + " in channel order; add";
        for (size_t i = 0; i < names.size(); ++i)
            message += " --spot 'NAME,c,m,y,k'";
    } else {
        message += ": add";
        for (const std::string& name : names)
            message += " --spot " + ShellQuoted(name + ",c,m,y,k");
    }
    return message + " " + kPercentNote;
}

}  // namespace dcsexport
