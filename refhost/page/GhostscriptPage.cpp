#include "refhost/page/GhostscriptPage.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include <pthread.h>
#include <signal.h>

#include "platform/platform.h"
#include "refhost/page/ChildProcess.h"
#include "refhost/page/GhostscriptMessages.h"
#include "refhost/page/TiffMessages.h"

namespace refhost {

namespace {

constexpr char kProgram[] = "gs";
constexpr char kBase[] = "p";                      // the device's file: p.tif, p(Cyan).tif, ...
constexpr double kComponentScale = 32760.0;        // Ghostscript's full ink in what it reports
// Ghostscript's files of a page are written plain while its CMYK composite is at most this large
// (an A4 page up to about 300 dpi), else compressed: several pages' files wait at once in the
// run's temporary folder.
constexpr double kPlainBytes = 64.0 * (1 << 20);
// Surveys run several pages at once, and no fewer than this many in a run.
constexpr size_t kSurveyPagesPerRun = 4;
// A survey separates the page this coarsely: enough for every ink to be met, little to draw.
constexpr int kSurveyDpi = 18;
constexpr double kPointsPerInch = 72.0;
// What Ghostscript spends separating a page grows with its pixels and the planes it writes: one
// per ink, and its CMYK file worth about 1.6 more (measured on an A4 page at 1200 dpi: 5.7 s with
// 4 inks, 9.8 s with 8, about 7.4 ns a pixel for each plane). The progress of a separation is
// guessed from that, Ghostscript saying nothing while it draws.
constexpr double kSecondsPerPixelPlane = 7.4e-9;
constexpr double kCompositePlanes = 1.6;
// The share of a separation the bar shows as it goes when Ghostscript takes the time guessed.
constexpr double kLinearShare = 0.9;
// The line each page's size is reported on, by the PostScript that Arguments installs.
constexpr char kPageSizeLine[] = "%%VorodPageSize: ";
// Variables that would hand Ghostscript options or start-up files other than ours (GS_OPTIONS
// can switch the sandbox off).
const std::vector<std::string> kDroppedEnvironment{"GS_OPTIONS", "GS_LIB", "GS_DEVICE"};
const char* const kProcessInks[] = {"Cyan", "Magenta", "Yellow", "Black"};
constexpr char kSeparationColor[] = "%%SeparationColor: \"";

// Why Ghostscript was stopped when it printed more than is read of it.
std::string TooMuchOutput(const std::string& doing) {
    return "Ghostscript printed more than " + std::to_string(kMaxOutputBytes >> 20) + " MiB " + doing +
           " and was stopped";
}

// What Ghostscript printed could not all be read: nothing it said (its inks, its sizes, its
// complaints) can be taken as whole.
std::string UnreadOutput(int error, const std::string& doing) {
    return "cannot read what Ghostscript printed " + doing + ": " + std::strerror(error);
}

bool ValidUtf8(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        const size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > bytes.size())
            return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

// An ink name's bytes as text: UTF-8 where they are UTF-8, else one character per byte (Latin-1),
// so that every name keeps every byte it has.
std::u16string InkName(const std::string& bytes) {
    if (ValidUtf8(bytes))
        return plat::FromUtf8(bytes.c_str());
    std::u16string name;
    for (unsigned char c : bytes)
        name += static_cast<char16_t>(c);
    return name;
}

// The separation file the device writes for the ink `name`: bytes it cannot put in a file name
// are written as %XX.
std::string SeparationFile(const std::string& folder, const std::string& name, const std::string& base = kBase) {
    std::string file = folder + "/" + base + "(";
    for (unsigned char c : name) {
        if (c >= 0x80 || c == '%' || c == ':' || c == '\\') {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            file += escaped;
        } else {
            file += static_cast<char>(c);
        }
    }
    return file + ").tif";
}

constexpr char kSeparationValues[] = "\" 100% ink = ";

// The device's reports of the spot inks, gathered from the lines Ghostscript prints: a name may
// hold a line break, so a report runs on to the line that gives its values, and the name is read
// whole (and refused as a name) rather than dropped.
class InkReports {
public:
    // The report that `line` completes, with its line end; "" while a report goes on, or for a
    // line that is none.
    std::string Take(const std::string& line) {
        if (pending_.empty() && line.rfind(kSeparationColor, 0) != 0)
            return "";
        pending_ += pending_.empty() ? line : "\n" + line;
        if (line.find(kSeparationValues) == std::string::npos) {
            // A report that never gives its values keeps no more than a line of DSC would.
            if (pending_.size() > kMaxReportBytes)
                pending_.clear();
            return "";
        }
        std::string report = pending_ + "\n";
        pending_.clear();
        return report;
    }

private:
    static constexpr size_t kMaxReportBytes = 4096;
    std::string pending_;
};

// The spot inks Ghostscript reports, in its order:
// %%SeparationColor: "NAME" 100% ink = c m y k CMYK
std::vector<Ink> ReportedSpots(const std::string& text, std::vector<std::string>& names) {
    static const std::string kStart = kSeparationColor, kMiddle = kSeparationValues;
    std::vector<Ink> spots;
    for (size_t at = text.find(kStart); at != std::string::npos; at = text.find(kStart, at + 1)) {
        // A name may hold a line break: the report ends with the line that gives its values, so
        // that such a name is read whole (and refused as a name) rather than dropped.
        const size_t given = text.find(kMiddle, at + kStart.size());
        const size_t end = given == std::string::npos ? std::string::npos : text.find('\n', given);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const size_t middle = line.rfind(kMiddle);
        long values[4];
        if (middle == std::string::npos || middle < kStart.size() ||
            std::sscanf(line.c_str() + middle + kMiddle.size(), "%ld %ld %ld %ld", &values[0], &values[1], &values[2],
                        &values[3]) != 4)
            continue;
        int32_t comps[4];
        for (int i = 0; i < 4; ++i)
            comps[i] = static_cast<int32_t>(
                std::lround(std::clamp(static_cast<double>(values[i]), 0.0, kComponentScale) * 255.0 / kComponentScale));
        names.push_back(line.substr(kStart.size(), middle - kStart.size()));
        spots.push_back({InkName(names.back()), comps[0], comps[1], comps[2], comps[3]});
    }
    return spots;
}

void RemoveFolder(const std::string& folder) {
    std::error_code ec;
    if (!folder.empty())
        std::filesystem::remove_all(folder, ec);
}

struct FolderRemoval {
    std::string folder;
    ~FolderRemoval() { RemoveFolder(folder); }
};

// A fresh folder for Ghostscript's files in the system's temporary folder; "" on failure.
// Absolute: Ghostscript runs inside it and names its files by it.
std::string MakeFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::error_code ec;
    std::string pattern =
        std::filesystem::absolute(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp", ec).string() + "/gs.XXXXXX";
    return !ec && ::mkdtemp(pattern.data()) != nullptr ? pattern : "";
}

// A path for -sOutputFile, where '%' starts a page number format; `numbered`: with the number of
// the page among those written before the extension (p.tif: p1.tif, p2.tif, ...).
std::string OutputFileArgument(const std::string& path, bool numbered = false) {
    std::string escaped;
    for (char c : path)
        escaped += c == '%' ? std::string("%%") : std::string(1, c);
    if (numbered)
        escaped.insert(escaped.rfind('.'), "%d");
    return "-sOutputFile=" + escaped;
}

// The options that make the page the chosen box of a PDF page: with the crop box asked for too,
// Ghostscript falls back from a bleed, trim or art box the page lacks to its crop box, and from
// the crop box to the media box; it clips each box to the media box. An EPS page is its bounding
// box, its %%HiResBoundingBox when it has one.
std::vector<std::string> BoxOptions(PageBox box) {
    std::vector<std::string> options{"-dEPSCrop"};
    if (box != PageBox::Media)
        options.push_back("-dUseCropBox");
    const char* const extra[] = {nullptr, nullptr, "-dUseBleedBox", "-dUseTrimBox", "-dUseArtBox"};
    if (extra[static_cast<int>(box)] != nullptr)
        options.push_back(extra[static_cast<int>(box)]);
    return options;
}

// The CMYK profile the page is separated with: `profile`, which then also describes the file's own
// CMYK (so that its ink values reach the plates unchanged); with none, a PDF/X file's output
// intent, else Ghostscript's default_cmyk.icc.
std::vector<std::string> ProfileArguments(const std::string& profile) {
    if (profile.empty())
        return {"-dUsePDFX3Profile"};
    return {"-sOutputICCProfile=" + profile, "-sDefaultCMYKProfile=" + profile};
}

// Ghostscript's separation of the pages `pages` ("3", or "1,4-6" for several, whose files are then
// numbered from 1 in page order: p1.tif, p1(Cyan).tif, ...), with the CMYK profile file `profile`
// ("": the default).
std::vector<std::string> Arguments(const GhostscriptDocument& document, const std::string& pages, int dpi,
                                   size_t maxSpots, const std::string& folder, const std::string& profile,
                                   bool compress = true) {
    const bool several = pages.find_first_of(",-") != std::string::npos;
    std::vector<std::string> arguments{kProgram,
            "-dSAFER",
            "-dBATCH",
            "-dNOPAUSE",
            "-dNOINTERPOLATE",
            "-sDEVICE=tiffsep",
            "-r" + std::to_string(dpi),
            // Ghostscript builds every ink a default halftone screen whose cells grow with the
            // resolution over the screen's frequency (1.6 MiB for each of 64 inks under 150 dpi).
            // The separations are continuous tone and use no screen: one of a pixel keeps that
            // memory out of the run.
            "-dDITHERPPI=" + std::to_string(dpi),
            "-dMaxSpots=" + std::to_string(maxSpots),
            "-dPrintSpotCMYK",
            // The device writes a CMYK composite beside the separations, which it cannot leave out
            // and nothing reads; of its compressions (one for all its files) LZW keeps it smallest:
            // PackBits finds no runs in interleaved CMYK. A page whose files are small enough is
            // written plain, which costs Ghostscript and the reading of its plates less time.
            std::string("-sCompression=") + (compress ? "lzw" : "none"),
            OutputFileArgument(folder + "/" + kBase + ".tif", several)};
    // One page by its first and last page, whose message for a page the file lacks says how many it has.
    if (several)
        arguments.push_back("-sPageList=" + pages);
    else
        arguments.insert(arguments.end(), {"-dFirstPage=" + pages, "-dLastPage=" + pages});
    for (const std::string& option : BoxOptions(document.box()))
        arguments.push_back(option);
    for (const std::string& option : ProfileArguments(profile))
        arguments.push_back(option);
    // Each page says the size it is drawn at (its box), in PostScript's 9 significant digits, which
    // give the device's single-precision size exactly: the page's pixels at any resolution follow.
    // It says so on standard error, where the device then names the page's inks, so that the
    // lines of several pages come in page order.
    arguments.insert(arguments.end(),
                     {"-c",
                      std::string("<< /EndPage { exch pop 2 ne dup { (%stderr) (w) file dup (") + kPageSizeLine +
                          ") writestring currentpagedevice /PageSize get { 1 index exch write=only dup ( ) "
                          "writestring } forall dup (\\n) writestring flushfile } if } >> setpagedevice",
                      // An absolute path after -f: a file name that starts with '-' is never an option.
                      "-f", document.input()});
    return arguments;
}

// What messages call the separation of ink `name`: its file is in the run's temporary folder,
// which is no business of the user's.
std::string SeparationOf(const std::string& name) {
    return "Ghostscript's separation of the ink '" + Printable(name) + "'";
}

// The page's size in points from the first size line in `said`; false when there is none.
bool ReportedPageSize(const std::string& said, double& wide, double& high) {
    const size_t at = said.find(kPageSizeLine);
    float w = 0, h = 0;
    if (at == std::string::npos ||
        std::sscanf(said.c_str() + at + std::strlen(kPageSizeLine), "%f %f", &w, &h) != 2 || !(w > 0) || !(h > 0))
        return false;
    wide = w;
    high = h;
    return true;
}

// The pixels a side of `points` takes at `dpi`, as Ghostscript sizes its device: the
// single-precision size scaled and rounded half up.
double SidePixels(double points, double dpi) { return std::floor(points * dpi / kPointsPerInch + 0.5); }

// Checks that every separation file is there and of one layout; false with the reason.
bool ReadPlates(const std::vector<std::string>& plates, const std::vector<Ink>& inks, TiffLayout& layout,
                std::string& why) {
    for (size_t i = 0; i < plates.size(); ++i) {
        const std::string name = plat::ToUtf8(inks[i].name.c_str());
        TiffHandle tiff = OpenTiff(plates[i], SeparationOf(name));
        TiffLayout own;
        std::string reason;
        if (!tiff || !ReadLayout(tiff.get(), own, reason) || own.samples != 1) {
            why = "Ghostscript wrote no readable separation of the ink '" + Printable(name) + "'" +
                  (name.find('/') != std::string::npos ? " (it cannot write one for a name with '/' in it)"
                   : reason.empty()                    ? ""
                                                       : " (" + reason + ")");
            return false;
        }
        if (i == 0)
            layout = own;
        else if (!(own == layout)) {
            why = "Ghostscript's separations of the page differ in size";
            return false;
        }
    }
    return true;
}

// The first `bytes` bytes of the file at `path` (fewer when it is shorter or cannot be read).
std::string FileStart(const std::string& path, size_t bytes) {
    std::ifstream in(path, std::ios::binary);
    std::string start(bytes, '\0');
    in.read(start.data(), static_cast<std::streamsize>(bytes));
    start.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return start;
}

}  // namespace

bool IsGhostscriptInput(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char head[5] = {};
    if (in.read(head, sizeof head) || in.gcount() >= 2) {
        const std::string start(head, static_cast<size_t>(in.gcount()));
        if (start.rfind("%PDF-", 0) == 0 || start.rfind("%!", 0) == 0)
            return true;
        // A DOS EPS binary header.
        if (start.size() >= 4 && static_cast<unsigned char>(start[0]) == 0xC5 && static_cast<unsigned char>(start[1]) == 0xD0 &&
            static_cast<unsigned char>(start[2]) == 0xD3 && static_cast<unsigned char>(start[3]) == 0xC6)
            return true;
    }
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".pdf" || extension == ".ps" || extension == ".eps" || extension == ".ai";
}

std::unique_ptr<GhostscriptDocument> GhostscriptDocument::Open(const std::string& path, PageBox box,
                                                               int timeLimitSeconds, std::string& why) {
    std::error_code ec;
    const std::string input = std::filesystem::absolute(path, ec).string();
    const std::string folder = MakeFolder();
    if (folder.empty()) {
        why = std::string("no folder for Ghostscript's output: ") + std::strerror(errno);
        return nullptr;
    }
    FolderRemoval removal{folder};
    auto stopped = [&](const ChildResult& run, const std::string& what) {
        if (run.started && !run.timedOut && !run.printedTooMuch && !run.stopped && run.readError == 0)
            return false;
        why = run.stopped    ? run.why
              : run.timedOut ? "Ghostscript took longer than " + std::to_string(timeLimitSeconds) + " s to " + what +
                                 " and was stopped"
              : run.printedTooMuch   ? TooMuchOutput("to " + what)
              : run.readError != 0   ? UnreadOutput(run.readError, "to " + what)
                                     : run.why + " (PDF and PostScript pages need Ghostscript: the ghostscript package)";
        return true;
    };
    // A PDF's pages are counted from its page tree, as Ghostscript's information on the file
    // gives it (asked for page 1 alone: nothing is drawn, whatever the file's size); a PostScript
    // program's by the bounding box device, which runs it and names every page's box, blank pages
    // too.
    auto countPages = [&](const std::string& file, int& pages) {
        const bool pdf = FileStart(file, 5) == "%PDF-";
        const std::vector<std::string> query =
            pdf ? std::vector<std::string>{kProgram, "-q", "-dSAFER", "-dBATCH", "-dNODISPLAY", "-dPDFINFO",
                                           "-dFirstPage=1", "-dLastPage=1", "-f", file}
                : std::vector<std::string>{kProgram, "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=bbox", "-f", file};
        pages = 0;
        bool counted = false;
        const ChildResult run =
            RunChild(query, folder, kDroppedEnvironment, timeLimitSeconds, [&](const std::string& line) {
                if (!pdf)
                    pages += line.rfind("%%BoundingBox:", 0) == 0;
                else if (!counted && (pages = PdfPageCount(line)) > 0)
                    counted = true;
            });
        return !stopped(run, "count the file's pages");
    };
    int pages = 0;
    if (!countPages(input, pages))
        return nullptr;
    const std::string start = FileStart(input, 4);
    const bool postScript = start.rfind("%!", 0) == 0 || start == "\xC5\xD0\xD3\xC6";  // DOS EPS too
    if (pages <= 1 || !postScript)
        return std::unique_ptr<GhostscriptDocument>(new GhostscriptDocument(input, "", box, pages));
    // Images are kept lossless (Flate) and colours unconverted: the PDF is the program's pages.
    const std::string pdf = folder + "/pages.pdf";
    std::vector<std::string> convert{kProgram, "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                                     "-dAutoFilterColorImages=false", "-dAutoFilterGrayImages=false",
                                     "-sColorImageFilter=FlateEncode", "-sGrayImageFilter=FlateEncode",
                                     "-sColorConversionStrategy=LeaveColorUnchanged", OutputFileArgument(pdf)};
    for (const std::string& option : BoxOptions(box))
        convert.push_back(option);
    convert.insert(convert.end(), {"-f", input});
    const ChildResult run = RunChild(convert, folder, kDroppedEnvironment, timeLimitSeconds);
    if (stopped(run, "turn the PostScript into PDF"))
        return nullptr;
    const std::string said = run.output + "\n" + run.errors;
    if (run.exitCode != 0 || !std::filesystem::is_regular_file(pdf, ec)) {
        const std::string complaint = GhostscriptComplaint(said, 1, GhostscriptPage::kMaxSpots);
        why = complaint.empty() ? "Ghostscript could not turn the PostScript into PDF (exit status " +
                                      std::to_string(run.exitCode) + ")"
                                : complaint;
        return nullptr;
    }
    if (!countPages(pdf, pages))
        return nullptr;
    removal.folder.clear();
    return std::unique_ptr<GhostscriptDocument>(new GhostscriptDocument(pdf, folder, box, pages));
}

GhostscriptDocument::~GhostscriptDocument() { RemoveFolder(folder_); }

std::unique_ptr<GhostscriptPage> GhostscriptPage::Survey(std::shared_ptr<const GhostscriptDocument> document,
                                                         int number, double dpi, int timeLimitSeconds,
                                                         std::string& why) {
    bool crashed = false;
    std::unique_ptr<GhostscriptPage> page =
        Separate(document, number, kSurveyDpi, kMaxSpots, "", timeLimitSeconds, nullptr, 0, why, crashed);
    // The device crashes on a page of about one pixel, which a page a few points wide is at the
    // survey's resolution: such a page is surveyed at its own.
    if (!page && crashed && dpi > kSurveyDpi)
        page = Separate(document, number, dpi, kMaxSpots, "", timeLimitSeconds, nullptr, 0, why, crashed);
    if (!page || !Scale(*page, dpi, why))
        return nullptr;
    return page;
}

bool GhostscriptPage::Scale(GhostscriptPage& page, double dpi, std::string& why) {
    const int number = page.number_;
    // Its size at `dpi`: from the size Ghostscript reported, else the least its survey allows.
    const double surveyDpi = page.dpi_;
    const double wide = page.pointsWide_ > 0 ? page.pointsWide_ : (page.width_ - 0.5) * kPointsPerInch / surveyDpi;
    const double high = page.pointsHigh_ > 0 ? page.pointsHigh_ : (page.height_ - 0.5) * kPointsPerInch / surveyDpi;
    const double width = SidePixels(wide, dpi), height = SidePixels(high, dpi);
    if (width > kMaxTiffSide || height > kMaxTiffSide) {
        const double fits = std::floor(kMaxTiffSide * kPointsPerInch / std::max(wide, high));
        why = "page " + std::to_string(number) + " at " + std::to_string(static_cast<int>(std::lround(dpi))) +
              " dpi is " + std::to_string(static_cast<int64_t>(width)) + " x " +
              std::to_string(static_cast<int64_t>(height)) + " pixels, more than the " + std::to_string(kMaxTiffSide) +
              " a plate has on a side" + (fits >= 1 ? " (at most " + std::to_string(static_cast<int>(fits)) + " dpi fits it)" : "");
        return false;
    }
    page.width_ = static_cast<int32_t>(std::max(width, 1.0));
    page.height_ = static_cast<int32_t>(std::max(height, 1.0));
    // The most its survey allows: its size, when Ghostscript reported one.
    const bool reported = page.pointsWide_ > 0 && page.pointsHigh_ > 0;
    auto most = [&](uint32_t surveyPixels, int32_t size) {
        return reported ? size
                        : static_cast<int32_t>(SidePixels((surveyPixels + 0.5) * kPointsPerInch / surveyDpi, dpi));
    };
    page.mostWide_ = most(page.layout_.width, page.width_);
    page.mostHigh_ = most(page.layout_.height, page.height_);
    page.dpi_ = dpi;
    // The survey's separations have told what they tell.
    RemoveFolder(page.folder_);
    page.folder_.clear();
    page.plates_.clear();
    return true;
}

std::vector<std::unique_ptr<GhostscriptPage>> GhostscriptPage::SurveyPages(
    const std::shared_ptr<const GhostscriptDocument>& document, const std::vector<int>& pages, double dpi,
    int timeLimitSeconds) {
    std::vector<std::unique_ptr<GhostscriptPage>> surveyed(pages.size());
    const std::string folder = MakeFolder();
    if (folder.empty())
        return surveyed;
    FolderRemoval removal{folder};
    std::string list;
    for (int page : pages)
        list += (list.empty() ? "" : ",") + std::to_string(page);
    const auto start = std::chrono::steady_clock::now();
    // Each page's size line, then the inks the device names for it, in page order; of the inks
    // one more than the device separates, and of the pages one more than were asked for, so
    // that a run that says more is still told from one that says what it should.
    std::vector<std::string> said;
    size_t separationLines = 0;
    InkReports reports;
    const ChildResult run = RunChild(Arguments(*document, list, kSurveyDpi, kMaxSpots, folder, ""), folder,
                                     kDroppedEnvironment, timeLimitSeconds, [&](const std::string& line) {
                                         const std::string report = reports.Take(line);
                                         if (report.empty() && line.rfind(kPageSizeLine, 0) == 0 &&
                                             said.size() <= pages.size()) {
                                             said.push_back(line + "\n");
                                             separationLines = 0;
                                         } else if (!report.empty() && !said.empty() &&
                                                    separationLines++ <= kMaxSpots) {
                                             said.back() += report;
                                         }
                                     });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!run.started || run.timedOut || run.printedTooMuch || run.stopped || run.readError != 0 || run.exitCode != 0 ||
        !GhostscriptComplaint(run.output + "\n" + run.errors, pages.front(), kMaxSpots).empty())
        return surveyed;
    if (said.size() != pages.size())
        return surveyed;
    for (size_t i = 0; i < pages.size(); ++i) {
        std::string why;
        const std::string base = pages.size() == 1 ? std::string(kBase) : kBase + std::to_string(i + 1);
        std::unique_ptr<GhostscriptPage> page = Read(folder, base, said[i], kSurveyDpi, why);
        if (!page)
            continue;
        page->document_ = document;
        page->number_ = pages[i];
        page->seconds_ = seconds / static_cast<double>(pages.size());
        if (!ReportedPageSize(said[i], page->pointsWide_, page->pointsHigh_))
            page->pointsWide_ = page->pointsHigh_ = 0;
        if (Scale(*page, dpi, why))
            surveyed[i] = std::move(page);
    }
    return surveyed;
}

std::vector<std::unique_ptr<GhostscriptPage>> GhostscriptPage::SurveyTogether(
    const std::shared_ptr<const GhostscriptDocument>& document, const std::vector<int>& numbers, double dpi,
    int timeLimitSeconds, int jobs) {
    std::vector<std::unique_ptr<GhostscriptPage>> surveyed(numbers.size());
    std::vector<int> pages = numbers;
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    if (pages.size() <= 1)
        return surveyed;
    // The pages in runs of neighbouring pages, one run a job, all at once, each of a few pages at
    // least: a run costs about as much to start and to open the file as surveying three pages.
    const size_t runs = std::min((pages.size() + kSurveyPagesPerRun - 1) / kSurveyPagesPerRun,
                                 static_cast<size_t>(std::max(jobs, 1)));
    const size_t each = (pages.size() + runs - 1) / runs;
    std::vector<std::vector<std::unique_ptr<GhostscriptPage>>> found(runs);
    auto survey = [&](size_t run) {
        const std::vector<int> group(pages.begin() + static_cast<std::ptrdiff_t>(std::min(run * each, pages.size())),
                                     pages.begin() + static_cast<std::ptrdiff_t>(std::min((run + 1) * each, pages.size())));
        // A run that cannot finish (no memory) leaves its pages to be surveyed one by one.
        try {
            if (!group.empty())
                found[run] = SurveyPages(document, group, dpi, timeLimitSeconds);
        } catch (...) {
            found[run].clear();
        }
    };
    // The signals that stop a run go to the thread that writes the pages; the others see the stop
    // while they wait for Ghostscript.
    auto surveyAside = [&survey](size_t run) {
        sigset_t stops;
        sigemptyset(&stops);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&stops, signal);
        pthread_sigmask(SIG_BLOCK, &stops, nullptr);
        survey(run);
    };
    std::vector<std::thread> threads;
    try {
        for (size_t run = 1; run < runs; ++run)
            threads.emplace_back(surveyAside, run);
    } catch (...) {
        // Fewer threads than runs: the rest run here, one after another.
    }
    for (size_t run = threads.size() + 1; run < runs; ++run)
        survey(run);
    survey(0);
    for (std::thread& thread : threads)
        thread.join();
    for (size_t run = 0; run < runs; ++run) {
        for (size_t i = 0; i < found[run].size(); ++i) {
            if (!found[run][i])
                continue;
            // The first place the page is asked for; a page asked again is surveyed on its own.
            const int number = pages[run * each + i];
            const auto place = std::find(numbers.begin(), numbers.end(), number) - numbers.begin();
            surveyed[static_cast<size_t>(place)] = std::move(found[run][i]);
        }
    }
    return surveyed;
}

std::unique_ptr<GhostscriptPage> GhostscriptPage::Open(const GhostscriptPage& surveyed, const std::string& profile,
                                                       int timeLimitSeconds, ZebUtl::ITaskProgress* progress,
                                                       std::string& why) {
    const double dpi = surveyed.dpi_;
    const double planes = static_cast<double>(surveyed.fileInks().size()) + kCompositePlanes;
    const double expected =
        surveyed.seconds_ + kSecondsPerPixelPlane * planes * static_cast<double>(surveyed.width_) * surveyed.height_;
    bool crashed = false;
    // The CMYK composite, the largest of the device's files, written plain up to kPlainBytes.
    const bool compress = 4.0 * static_cast<double>(surveyed.width_) * surveyed.height_ > kPlainBytes;
    std::unique_ptr<GhostscriptPage> page = Separate(surveyed.document_, surveyed.number_, dpi,
                                                     surveyed.spotNames_.size(), profile, timeLimitSeconds, progress,
                                                     expected, why, crashed, compress);
    if (page && page->spotNames_ != surveyed.spotNames_) {
        why = "Ghostscript separated page " + std::to_string(surveyed.number_) + " into other spot inks at " +
              std::to_string(static_cast<int>(std::lround(dpi))) + " dpi than it found at first";
        return nullptr;
    }
    // The size its survey found is the one checked against what the run may write: a page that
    // separates into another (one that says a size it is not, or draws by the resolution) is
    // refused rather than read at whatever size it made.
    if (page && (page->width_ < surveyed.width_ || page->width_ > surveyed.mostWide_ ||
                 page->height_ < surveyed.height_ || page->height_ > surveyed.mostHigh_)) {
        why = "Ghostscript separated page " + std::to_string(surveyed.number_) + " at " +
              std::to_string(static_cast<int>(std::lround(dpi))) + " dpi into " + std::to_string(page->width_) +
              " x " + std::to_string(page->height_) + " pixels, not the " + std::to_string(surveyed.width_) + " x " +
              std::to_string(surveyed.height_) + " it found at first";
        return nullptr;
    }
    return page;
}

double SeparationShare(double seconds, double expectedSeconds) {
    if (!(expectedSeconds > 0))
        return 0;
    const double ratio = seconds / expectedSeconds;
    if (ratio <= kLinearShare)
        return ratio;
    // Past the guess the bar slows down and never arrives before Ghostscript is done.
    return 1.0 - (1.0 - kLinearShare) * std::exp(-(ratio - kLinearShare) / (1.0 - kLinearShare));
}

std::unique_ptr<GhostscriptPage> GhostscriptPage::Separate(std::shared_ptr<const GhostscriptDocument> document,
                                                           int number, double dpi, size_t maxSpots,
                                                           const std::string& profile, int timeLimitSeconds,
                                                           ZebUtl::ITaskProgress* progress, double expectedSeconds,
                                                           std::string& why, bool& crashed, bool compress) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(document->input(), ec)) {
        why = std::string("no such file") + (ec ? ": " + ec.message() : "");
        return nullptr;
    }
    const std::string folder = MakeFolder();
    if (folder.empty()) {
        why = std::string("no folder for Ghostscript's separations: ") + std::strerror(errno);
        return nullptr;
    }
    // Every early return removes the folder; the page owns it once it is made.
    FolderRemoval removal{folder};
    const auto start = std::chrono::steady_clock::now();
    auto seconds = [&start] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    int64_t reported = -1;
    const auto waiting = [&] {
        const int64_t percent = static_cast<int64_t>(100.0 * SeparationShare(seconds(), expectedSeconds));
        if (percent != reported)
            progress->ReportProgress(percent, 0);
        reported = percent;
    };
    // The device names each spot ink on a line of its own, and the page's size is reported on
    // one: those lines are kept wherever they are in what Ghostscript prints, of which only the
    // end is. Spot inks: one more than the device separates, so that a page that prints more of
    // them is still refused.
    std::string separations, sizeLine;
    size_t separationLines = 0;
    InkReports reports;
    const ChildResult run = RunChild(
        Arguments(*document, std::to_string(number), static_cast<int>(std::lround(dpi)), maxSpots, folder, profile,
                  compress),
        folder, kDroppedEnvironment, timeLimitSeconds,
        [&](const std::string& line) {
            const std::string report = reports.Take(line);
            if (!report.empty() && separationLines++ <= maxSpots)
                separations += report;
            if (sizeLine.empty() && line.rfind(kPageSizeLine, 0) == 0)
                sizeLine = line + "\n";
        },
        progress != nullptr ? std::function<void()>(waiting) : std::function<void()>());
    if (run.stopped) {
        why = run.why;
        return nullptr;
    }
    if (!run.started) {
        why = run.why + " (PDF and PostScript pages need Ghostscript: the ghostscript package)";
        return nullptr;
    }
    if (run.timedOut) {
        why = "Ghostscript took longer than " + std::to_string(timeLimitSeconds) + " s on the page and was stopped";
        return nullptr;
    }
    if (run.printedTooMuch) {
        why = TooMuchOutput("on the page");
        return nullptr;
    }
    if (run.readError != 0) {
        why = UnreadOutput(run.readError, "on the page");
        return nullptr;
    }
    const std::string said = run.output + "\n" + run.errors;
    std::string complaint = GhostscriptComplaint(said, number, maxSpots);
    crashed = complaint.empty() && run.signal != 0;
    if (crashed)
        complaint = "Ghostscript crashed (signal " + std::to_string(run.signal) + ")";
    if (complaint.empty() && run.exitCode != 0)
        complaint = "Ghostscript failed (exit status " + std::to_string(run.exitCode) + ")";
    if (complaint.empty() && !std::filesystem::exists(folder + "/" + kBase + ".tif", ec))
        complaint = "the file has no page " + std::to_string(number);
    if (!complaint.empty()) {
        why = complaint;
        return nullptr;
    }
    std::unique_ptr<GhostscriptPage> page = Read(folder, kBase, sizeLine + separations, dpi, why);
    if (!page)
        return nullptr;
    page->folder_ = folder;
    // The composite beside the separations carries the profile they were made with.
    if (TiffHandle composite = OpenTiff(folder + "/" + kBase + ".tif", "Ghostscript's composite"))
        page->SetIccProfile(EmbeddedProfile(composite.get()));
    removal.folder.clear();
    page->document_ = std::move(document);
    page->number_ = number;
    page->seconds_ = seconds();
    if (!ReportedPageSize(sizeLine, page->pointsWide_, page->pointsHigh_))
        page->pointsWide_ = page->pointsHigh_ = 0;
    return page;
}

std::unique_ptr<GhostscriptPage> GhostscriptPage::Read(const std::string& folder, const std::string& base,
                                                       const std::string& said, double dpi, std::string& why) {
    std::vector<Ink> inks;
    std::vector<std::string> plates;
    for (const char* process : kProcessInks) {
        const std::u16string name = plat::FromUtf8(process);
        inks.push_back({name, 0, 0, 0, 0});
        plates.push_back(SeparationFile(folder, process, base));
    }
    inks[0].c = inks[1].m = inks[2].y = inks[3].k = 255;
    std::vector<std::string> spotNames;
    for (Ink& spot : ReportedSpots(said, spotNames))
        inks.push_back(std::move(spot));
    for (const std::string& name : spotNames)
        plates.push_back(SeparationFile(folder, name, base));
    TiffLayout layout;
    if (!ReadPlates(plates, inks, layout, why))
        return nullptr;
    return std::unique_ptr<GhostscriptPage>(
        new GhostscriptPage(std::move(inks), std::move(spotNames), "", std::move(plates), layout, dpi));
}

GhostscriptPage::~GhostscriptPage() { RemoveFolder(folder_); }

void GhostscriptPage::DrawPage(pxt::DrawPort* port, int32_t page, int32_t, ZebUtl::ITaskProgress*) {
    if (!CheckDraw(port, page))
        return;
    if (plates_.empty()) {
        pxt::ReportFilterError("page " + std::to_string(number_) + " was only surveyed, not separated");
        return;
    }
    const pxt::PortFormat format = port->Format();
    const bool plate = format.content == pxt::PortContent::InkCoverage;
    const std::vector<uint32_t> rows = NearestPlaces(format.height, layout_.height);
    const std::vector<uint32_t> columns = NearestPlaces(format.width, layout_.width);
    // The separations store how light each pixel is (255: no ink).
    PlateRows plateRows(plate ? PlateSources(page) : std::vector<PlateSource>{}, static_cast<size_t>(format.width));
    std::vector<size_t> inkFiles;
    for (const PlateSource& source : plateRows.sources())
        inkFiles.push_back(source.ink);
    if (!plate)
        for (size_t i = 0; i < plates_.size(); ++i)
            inkFiles.push_back(i);
    std::vector<std::unique_ptr<TiffRows>> sources;
    for (size_t i : inkFiles) {
        std::string why;
        const std::string shownAs = SeparationOf(plat::ToUtf8(fileInks()[i].name.c_str()));
        sources.push_back(OpenTiffRows(plates_[i], shownAs, layout_, {0}, rows, true, why));
        if (!sources.back()) {
            pxt::ReportFilterError("cannot read " + shownAs + ": " + why);
            return;
        }
    }
    auto read = [&](int32_t y) {
        for (const auto& source : sources) {
            if (!source->Read(rows[static_cast<size_t>(y)])) {
                pxt::ReportFilterError("cannot read Ghostscript's separations: " + source->error());
                return false;
            }
        }
        return true;
    };
    if (plate) {
        PushStrips(port, 1, [&](int32_t y, uint8_t* row) {
            if (!read(y))
                return false;
            return plateRows.Row(row, [&](size_t i, uint8_t* into) {
                const uint8_t* ink = sources[i]->Ink(0);
                for (size_t x = 0; x < columns.size(); ++x)
                    into[x] = ink[columns[x]];
                return true;
            });
        });
        return;
    }
    // A gray or a CMYK composite alike, in the port's own format.
    const CompositeColours colours(fileInks());
    std::vector<const uint8_t*> rowInks(sources.size());
    PushStrips(port, BytesPerPixel(format.content), [&](int32_t y, uint8_t* row) {
        if (!read(y))
            return false;
        for (size_t i = 0; i < rowInks.size(); ++i)
            rowInks[i] = sources[i]->Ink(0);
        colours.Row(rowInks.data(), columns.data(), columns.size(), format.content, row);
        return true;
    });
}

}  // namespace refhost
