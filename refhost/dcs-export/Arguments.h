// The command line of dcs-export.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "refhost/page/GhostscriptPage.h"
#include "refhost/page/Page.h"

namespace dcsexport {

// Exit statuses, as --help and the README list them.
constexpr int kExitWritten = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// A spot ink's printed colour: "Name,c,m,y,k" (the name may hold commas), each component given in
// percent (0 to 100, decimals allowed) and kept as the host's 0-255 value nearest to it.
struct SpotColour {
    std::string name;
    int32_t c, m, y, k;
};

// OUTPUT as it names the DCS file of each page: text around at most one printf-style integer
// conversion that becomes the page number (%d, %02d, %x, ... as Ghostscript's -sOutputFile takes
// them), "%%" standing for "%" outside it.
struct OutputName {
    std::string before, after;  // the text around the conversion, "%%" read as "%"
    std::string conversion;     // flags, width, precision and type, ready for snprintf; empty: none
};

// What --screen or --transfer gives the plate of `ink` ("all": every plate).
struct ScreenOption {
    std::string ink;
    refhost::HalftoneScreen screen;
};
struct TransferOption {
    std::string ink;
    std::vector<refhost::TransferPoint> curve;
};
// --ink-alias FROM=TO.
struct InkAlias {
    std::string from;
    std::string to;
};

// "3" or "1-3" of --pages: first <= last, both from 1.
struct PageRange {
    int first, last;
};

// What the files of one run may take together unless --max-output says otherwise: a small page
// file that asks for a large page (a TIFF at a fraction of a dot per inch) is refused, not written.
constexpr int64_t kDefaultMaxOutput = int64_t{512} << 20;

struct Arguments {
    bool help = false;
    bool version = false;
    bool options = false;              // --options: change the settings, export nothing
    bool sample = false;               // --sample: the built-in sample page
    std::string page;                  // a TIFF, PDF or PostScript page file; empty with `sample`
    // --pages: the pages of a PDF or PostScript file, in order (default all); kept as ranges until
    // the file's page count is known, so that a long list costs no more than its text.
    std::vector<PageRange> pageNumbers;
    std::optional<int> timeLimit;      // --time-limit: seconds Ghostscript may take on a page
    std::optional<refhost::PageBox> pageBox;  // --page-box: which box of a PDF page is the page (default crop)
    std::optional<int> jobs;           // --jobs: pages Ghostscript separates at once (default DefaultJobs)
    std::vector<SpotColour> spots;     // --spot, in order
    std::optional<bool> multiFile;     // --layout multi | single
    std::optional<int> previewFormat;  // --preview: 0 none, else the "HeaderFormat" value
    std::optional<int> previewDpi;     // --preview-dpi
    std::optional<int> previewDepth;   // --preview-depth, the "HeaderType" value
    std::optional<std::string> plateEncoding;  // --plate-encoding, the "PlateEncoding" value
    std::optional<int> jpegQuality;    // --jpeg-quality, the "JpegQuality" value
    std::vector<ScreenOption> screens;      // --screen, in order
    std::vector<TransferOption> transfers;  // --transfer, in order
    std::vector<std::string> spotsToProcess;  // --spot-to-process, in order ("all": every spot ink)
    std::vector<InkAlias> inkAliases;         // --ink-alias, in order
    std::optional<int> composite;      // --composite, the "Composite" value of "DCS Filter"
    std::optional<std::string> cmykProfile;  // --cmyk-profile: an absolute path, or "" for the default
    std::optional<int> dpi;            // the sample's resolution, or a TIFF page's in place of its own
    std::string ini;                   // empty: the per-user default
    bool quiet = false;
    std::string output;     // as given
    OutputName outputName;  // `output` read as the name of each page's file
    int64_t maxOutput = kDefaultMaxOutput;  // --max-output: the bytes all files of the run may take
};

extern const char kUsage[];
// The line that follows a usage error.
extern const char kUsageHint[];

constexpr int kSampleDpi = 150;
constexpr int kGhostscriptDpi = 300;  // a PDF or PostScript page's resolution unless --dpi gives one

// False with the reason in `error` when the command line is not one dcs-export accepts.
bool ParseArguments(const std::vector<std::string>& args, Arguments& parsed, std::string& error);

// The output of page `page` (1 first) of `pages`: the page number in place of the conversion;
// without one, the name itself for one page, else "-<page>" before the file name's extension.
std::string PageOutput(const OutputName& name, int page, int pages);

}  // namespace dcsexport
