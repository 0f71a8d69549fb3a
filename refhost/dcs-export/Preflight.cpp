#include "refhost/dcs-export/Preflight.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "refhost/filters/FilterParts.h"
#include "refhost/filters/HostFilters.h"

namespace dcsexport {

namespace {

constexpr size_t kQuotedNameBytes = 40;           // of a name too long to quote whole
constexpr int64_t kMainCommentsBytes = 8192;      // the main file's comments without the plates'
constexpr int64_t kCommentsPerPlateBytes = 1024;  // a plate's lines in them, its name at the longest
constexpr int32_t kUnitsPerInch = refhost::Page::kUnitsPerInch;
// "Composite" of "DCS Filter": the image the main file carries. Other values fail the export
// before anything is written.
constexpr int32_t kCompositeGray72 = 1;
constexpr int32_t kCompositeFull = 3;  // CMYK at the page's own resolution; 2 is CMYK at 72 dpi
constexpr int32_t kCompositeProofDpi = 72;
constexpr int32_t kCmykComponents = 4;

std::string Bytes(int64_t n) { return std::to_string(n) + " bytes"; }

// The bytes of `name` as a PostScript string in a DSC comment.
size_t SpelledBytes(const std::string& name) {
    size_t bytes = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool percentPair = c == '%' && i > 0 && name[i - 1] == '%';
        bytes += (c == '(' || c == ')' || c == '\\') ? 2 : (c < 0x20 || c == 0x7F || percentPair) ? 4 : 1;
    }
    return bytes;
}

// The start of a long UTF-8 name, cut on a character boundary, as a terminal may show it.
std::string Quoted(const std::string& name) {
    if (name.size() <= kQuotedNameBytes)
        return "'" + refhost::Printable(name) + "'";
    size_t cut = kQuotedNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    return "'" + refhost::Printable(name.substr(0, cut)) + "...'";
}

// A tab is blank space to a reader and a terminal alike, and the comments carry it in octal; the
// other control characters end lines or command the terminal.
bool HoldsControlCharacter(const std::string& name) {
    return std::any_of(name.begin(), name.end(), [](char c) {
        return c != '\t' && (static_cast<unsigned char>(c) < 0x20 || c == 0x7F);
    });
}

int32_t PreviewFilterFor(int32_t headerFormat) {
    return headerFormat == kHeaderFormatTiff ? kFilterTiffPreview
           : headerFormat == kHeaderFormatRasterMetafile ? kFilterRasterMetafile
                               : kFilterMetafile;
}

int32_t PreviewBits(int32_t headerType) {
    // 2 and 4 keep the page's colours: 24-bit RGB.
    switch (headerType) {
    case 0: return 1;
    case 1: return 4;
    case 2:
    case 4: return 24;
    default: return 8;
    }
}

// The preview the filter will ask for: the page's clip rectangle at the "Resolution" setting,
// truncated, as the filter computes it; false with the reason when the host cannot make it.
bool CheckPreview(const refhost::Page& page, const PrivateIni& ini, int64_t& bytes, std::string& error) {
    const int32_t dpi = ini.Get(u"EPSExport", u"Resolution", 72);
    const int32_t filter = PreviewFilterFor(ini.Get(u"EPSExport", u"HeaderFormat", 1));
    const RECT rect = page.clipRect();
    const int64_t width = (int64_t{rect.right} - rect.left) * dpi / kUnitsPerInch;
    const int64_t height = (int64_t{rect.top} - rect.bottom) * dpi / kUnitsPerInch;
    bytes = 0;
    // A resolution that gives no size at all is the preview filter's to refuse.
    if (width < 0 || height < 0 || width > INT32_MAX || height > INT32_MAX)
        return true;
    const int32_t w = refhost::PreviewSide(static_cast<int32_t>(width));
    const int32_t h = refhost::PreviewSide(static_cast<int32_t>(height));
    std::string why;
    if (!refhost::CheckPreviewSize(filter, w, h, why)) {
        error = why + " (the page at a preview resolution of " + std::to_string(dpi) + " dpi; --preview-dpi sets it)";
        return false;
    }
    bytes = refhost::kDosEpsHeaderBytes + refhost::PreviewBytesAtMost(filter, w, h, PreviewBits(ini.Get(u"EPSExport", u"HeaderType", 3)));
    return true;
}

// The composite the settings ask for, as the filter sizes it: the page's own raster, or its clip
// rectangle at the proof resolution, truncated.
struct CompositeSize {
    int32_t choice = 0;
    int32_t components = 0;  // 0: none
    int64_t width = 0, height = 0;
    int64_t bytes = 0;  // at most, in the main file
};

CompositeSize CompositeOf(const refhost::Page& page, const PrivateIni& ini) {
    const int32_t choice = ini.Get(u"DCS Filter", u"Composite", 0);
    CompositeSize size;
    if (choice < kCompositeGray72 || choice > kCompositeFull)
        return size;
    size.choice = choice;
    size.components = choice == kCompositeGray72 ? 1 : kCmykComponents;
    size.width = page.widthPixels();
    size.height = page.heightPixels();
    if (choice != kCompositeFull) {
        const RECT rect = page.clipRect();
        size.width = (int64_t{rect.right} - rect.left) * kCompositeProofDpi / kUnitsPerInch;
        size.height = (int64_t{rect.top} - rect.bottom) * kCompositeProofDpi / kUnitsPerInch;
    }
    // The main file keeps the composite's body and drops its header comments: its whole file is
    // the bound.
    size.bytes = refhost::EpsPlateBytesAtMost(static_cast<int32_t>(size.width), static_cast<int32_t>(size.height),
                                              size.components, ini.path());
    return size;
}

std::string Describe(const CompositeSize& composite) {
    return std::string(composite.components == 1 ? "gray" : "CMYK") + " composite of " +
           std::to_string(composite.width) + " x " + std::to_string(composite.height) + " pixels";
}

// The --composite choices smaller than `choice`.
const char* SmallerComposites(int32_t choice) {
    return choice == kCompositeFull ? "cmyk72, gray72 or none" : choice == kCompositeGray72 ? "none" : "gray72 or none";
}

}  // namespace

bool CheckOutputName(const std::string& output, std::string& error) {
    if (plat::ToUtf8(plat::FromUtf8(output.c_str()).c_str()) != output) {
        error = "the output name " + refhost::Printable(output) + " is not valid UTF-8, so the filter could not name its files exactly";
        return false;
    }
    const size_t slash = output.rfind('/');
    if (output.find('\\', slash == std::string::npos ? 0 : slash + 1) != std::string::npos) {
        error = "the output's file name " + refhost::Printable(output.substr(slash == std::string::npos ? 0 : slash + 1)) +
                " holds a backslash, which the filter reads as a folder separator; name it without one";
        return false;
    }
    return true;
}

bool CheckPageFile(const std::string& page, std::string& error) {
    struct stat st;
    if (::stat(page.c_str(), &st) != 0 || S_ISREG(st.st_mode))
        return true;
    error = "the page " + page + " is " + KindOf(st.st_mode) + ", not a regular file";
    return false;
}

bool CheckInkNames(const refhost::Page& page, std::string& error) {
    for (const refhost::Ink& ink : page.inks()) {
        const std::string name = plat::ToUtf8(ink.name.c_str());
        // The host lists the plates a line each: a line feed would cut the name and its colour
        // from it, and a name that commands the terminal is no name a user can read or type.
        if (HoldsControlCharacter(name)) {
            error = "the ink name " + Quoted(name) +
                    " holds a control character, which an ink name cannot carry; give the ink a name without one";
            return false;
        }
        const size_t bytes = SpelledBytes(name);
        if (bytes > kMaxInkNameBytes) {
            error = "the ink name " + Quoted(name) + " takes " + Bytes(static_cast<int64_t>(bytes)) +
                    " in the DCS comments; an ink name takes at most " + Bytes(kMaxInkNameBytes) +
                    " there, so that its lines stay within the 255 bytes of a DSC comment";
            return false;
        }
    }
    return true;
}

double CompositeInPlates(const refhost::Page& page, const PrivateIni& ini) {
    const CompositeSize composite = CompositeOf(page, ini);
    const double platePixels = static_cast<double>(page.widthPixels()) * page.heightPixels();
    if (composite.components == 0 || platePixels <= 0)
        return 0;
    return composite.components * static_cast<double>(composite.width) * static_cast<double>(composite.height) /
           platePixels;
}

bool CheckPlateFolder(const std::string& output, std::string& error) {
    std::string folder = std::filesystem::path(output).parent_path().string();
    if (folder.empty())
        folder = ".";
    struct stat st;
    int reason = 0;
    if (::stat(folder.c_str(), &st) != 0)
        reason = errno;
    else if (!S_ISDIR(st.st_mode))
        reason = ENOTDIR;
    else if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        reason = errno;
    if (reason == 0)
        return true;
    error = "cannot write plate files in " + refhost::Printable(folder) + ": " + std::strerror(reason);
    return false;
}

bool CheckExportSize(const refhost::Page& page, const PrivateIni& ini, int64_t& exportBytes, std::string& error) {
    if (!page.CheckGeometry(error))
        return false;
    const int64_t plates = static_cast<int64_t>(page.inks().size());
    const int64_t plate = refhost::EpsPlateBytesAtMost(page.widthPixels(), page.heightPixels(), 1, ini.path());
    const std::string limit = "the " + Bytes(kMaxFileBytes) + " (2 GiB) a file of the export may have";
    if (plate > kMaxFileBytes) {
        error = "a plate of " + std::to_string(page.widthPixels()) + " x " + std::to_string(page.heightPixels()) +
                " pixels can take up to " + Bytes(plate) + ", more than " + limit;
        return false;
    }
    const bool multiFile = ini.Get(u"DCS Filter", u"File Type", 1) != 0;
    const CompositeSize composite = CompositeOf(page, ini);
    int64_t mainFile =
        kMainCommentsBytes + plates * kCommentsPerPlateBytes + (multiFile ? 0 : plates * plate) + composite.bytes;
    if (ini.Get(u"EPSExport", u"IncludeHeader", 0) != 0) {
        int64_t preview = 0;
        if (!CheckPreview(page, ini, preview, error))
            return false;
        mainFile += preview;
    }
    exportBytes = mainFile + (multiFile ? plates * plate : 0);
    if (mainFile <= kMaxFileBytes)
        return true;
    const std::string with = composite.components == 0 ? "" : (multiFile ? " with its " : " and its ") + Describe(composite);
    error = (multiFile ? "the main file" : "the single file with its " + std::to_string(plates) + " plates") + with +
            " can take up to " + Bytes(mainFile) + ", more than " + limit;
    if (!multiFile)
        error += "; --layout multi writes each plate to a file of its own";
    if (composite.components != 0)
        error += std::string("; --composite ") + SmallerComposites(composite.choice) + " carries a smaller composite";
    return false;
}

bool CheckRunSize(int64_t exportBytes, int64_t maxOutput, int64_t& runBytes, std::string& error) {
    if (exportBytes <= maxOutput - runBytes) {
        runBytes += exportBytes;
        return true;
    }
    error = "the export's files can take up to " + Bytes(runBytes + exportBytes) + " together" +
            (runBytes > 0 ? " with the pages before it" : "") + ", more than the " + Bytes(maxOutput) +
            " a run may write (--max-output raises it; a page file's resolution, --dpi and --composite set the size)";
    return false;
}

}  // namespace dcsexport
