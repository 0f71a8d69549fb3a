// A page of a PDF or PostScript file, separated by Ghostscript into one gray TIFF per ink (the
// process inks, then the spot inks the page uses, named as the file names them and coloured as
// Ghostscript reports them). Ghostscript runs as a process of its own, sandboxed, in a folder of
// its own inside the run's temporary folder: its temporary folder too, the one place the
// sandbox lets a page write, where nothing of the host's is. Of what it prints, the end is kept
// and a bounded amount read. The plates are then read a strip at a time, so the page is never
// held whole. The page is the chosen box of a PDF page, the bounding box of an EPS file (its
// %%HiResBoundingBox when it has one), the page size of other PostScript.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "refhost/page/Page.h"
#include "refhost/page/TiffRows.h"

namespace refhost {

// Whether `path` is one for Ghostscript: a PDF or PostScript file by its first bytes, or by its
// extension when it cannot be read.
bool IsGhostscriptInput(const std::string& path);

// Which of a PDF page's boxes is the page. One the page does not give falls back as PDF readers
// fall back: bleed, trim and art to the crop box, the crop box to the media box. A PostScript page
// is its page size whatever the choice, an EPS page its bounding box.
enum class PageBox { Media, Crop, Bleed, Trim, Art };

// The share of a page's separation done after `seconds` when Ghostscript is guessed to take
// `expectedSeconds`: in step with the time up to nine tenths, then slower and slower, below 1
// until it is done.
double SeparationShare(double seconds, double expectedSeconds);

// A PDF or PostScript file as Ghostscript reads it: how many pages it has, and the file its pages
// are separated from. A PostScript file of several pages is a program that runs them all, its
// spot inks gathered from page to page, so it is turned into PDF once (in a folder of the
// document's own) and each page separated from that with its own inks alone; other files are
// separated as they are.
class GhostscriptDocument {
public:
    // Null with the reason in `why` when Ghostscript could not run or turn the file into PDF.
    static std::unique_ptr<GhostscriptDocument> Open(const std::string& path, PageBox box, int timeLimitSeconds,
                                                     std::string& why);
    ~GhostscriptDocument();
    GhostscriptDocument(const GhostscriptDocument&) = delete;
    GhostscriptDocument& operator=(const GhostscriptDocument&) = delete;

    // How many pages the file has, as Ghostscript reads them (0 when it reads none: the page's
    // own reading then says why).
    int pages() const { return pages_; }
    const std::string& input() const { return input_; }  // absolute: what the pages are separated from
    PageBox box() const { return box_; }

private:
    GhostscriptDocument(std::string input, std::string folder, PageBox box, int pages)
        : input_(std::move(input)), folder_(std::move(folder)), box_(box), pages_(pages) {}
    std::string input_;
    std::string folder_;  // the PDF made of a PostScript file, "" for none
    PageBox box_;
    int pages_;
};

class GhostscriptPage final : public Page {
public:
    // The most spot inks Ghostscript's separation device separates on one page.
    static constexpr int kMaxSpots = 60;
    static constexpr int kDefaultTimeLimit = 300;  // seconds

    // Page `number` (from 1) of `document` separated at a resolution too low to print, to learn its
    // inks and its size: it costs little beyond reading the file and meets every fault that
    // reading it at full resolution meets (errors, encryption, a missing page, too many spot inks,
    // names the device cannot write). The page returned describes the page at `dpi`, the
    // resolution it is to print at, and holds no separations: a page too large to be separated
    // at `dpi` is refused here, before Ghostscript spends the time. Null with the reason in `why`;
    // Ghostscript is stopped after `timeLimitSeconds`.
    static std::unique_ptr<GhostscriptPage> Survey(std::shared_ptr<const GhostscriptDocument> document, int number,
                                                   double dpi, int timeLimitSeconds, std::string& why);
    // Pages `numbers` of `document`, each surveyed as Survey surveys it, from one Ghostscript run
    // over them all, or with `jobs` above 1 from up to as many runs at once, each over its share
    // of neighbouring pages (four at least): a file of many pages is read once a run, not once a
    // page. An entry is
    // null where its run cannot tell (it failed, or the page is refused): Survey then surveys the
    // page on its own and says why. Each run is stopped after `timeLimitSeconds`, as for one page.
    static std::vector<std::unique_ptr<GhostscriptPage>> SurveyTogether(
        const std::shared_ptr<const GhostscriptDocument>& document, const std::vector<int>& numbers, double dpi,
        int timeLimitSeconds, int jobs);
    // The page `surveyed` separated at its resolution into the spot inks its survey found: the
    // device then holds planes for those inks alone, where planes for all the spot inks it can
    // separate would make its memory grow with the resolution. `progress` (may be null) hears the
    // separation's estimated percent while Ghostscript runs. Null with the reason, also when
    // Ghostscript separates the page into other spot inks or into another size. `profile`: the
    // CMYK profile file to separate with ("": a PDF/X file's output intent, else Ghostscript's
    // default); iccProfile() then holds the profile it separated with.
    static std::unique_ptr<GhostscriptPage> Open(const GhostscriptPage& surveyed, const std::string& profile,
                                                 int timeLimitSeconds, ZebUtl::ITaskProgress* progress,
                                                 std::string& why);
    ~GhostscriptPage() override;

    int32_t widthPixels() const override { return width_; }
    int32_t heightPixels() const override { return height_; }
    double dpi() const override { return dpi_; }
    int number() const { return number_; }
    // The bytes of the spot inks' names, in plate order.
    const std::vector<std::string>& spotNames() const { return spotNames_; }

    void DrawPage(pxt::DrawPort* port, int32_t page, int32_t objectsSelected,
                  ZebUtl::ITaskProgress* progress) override;

private:
    GhostscriptPage(std::vector<Ink> inks, std::vector<std::string> spotNames, std::string folder,
                    std::vector<std::string> plates, const TiffLayout& layout, double dpi)
        : Page(std::move(inks)), spotNames_(std::move(spotNames)), folder_(std::move(folder)),
          plates_(std::move(plates)), layout_(layout), width_(static_cast<int32_t>(layout.width)),
          height_(static_cast<int32_t>(layout.height)), dpi_(dpi) {}
    // Pages `pages` (ascending) surveyed in one Ghostscript run; null entries where it cannot tell.
    static std::vector<std::unique_ptr<GhostscriptPage>> SurveyPages(
        const std::shared_ptr<const GhostscriptDocument>& document, const std::vector<int>& pages, double dpi,
        int timeLimitSeconds);
    // The surveyed page at `dpi`; false with the reason when it is too large to be separated at it.
    static bool Scale(GhostscriptPage& page, double dpi, std::string& why);
    // The page Ghostscript separated at `dpi` into `folder` as BASE.tif and a BASE(INK).tif for
    // each ink, with the spot inks `said` names; it owns no folder. Null with the reason.
    static std::unique_ptr<GhostscriptPage> Read(const std::string& folder, const std::string& base,
                                                 const std::string& said, double dpi, std::string& why);
    // Page `number` separated at `dpi` with planes for at most `maxSpots` spot inks, its files
    // LZW-compressed or not; `crashed`: whether Ghostscript died of a signal.
    static std::unique_ptr<GhostscriptPage> Separate(std::shared_ptr<const GhostscriptDocument> document, int number,
                                                     double dpi, size_t maxSpots, const std::string& profile,
                                                     int timeLimitSeconds, ZebUtl::ITaskProgress* progress,
                                                     double expectedSeconds, std::string& why, bool& crashed,
                                                     bool compress = true);

    std::shared_ptr<const GhostscriptDocument> document_;
    int number_ = 0;
    std::vector<std::string> spotNames_;  // the spot inks' names as Ghostscript reports them
    std::string folder_;                  // Ghostscript's folder and output, removed with the page; "" once surveyed
    std::vector<std::string> plates_;     // each ink's separation file
    TiffLayout layout_;                   // what every separation file is
    int32_t width_, height_;              // in pixels at dpi_
    int32_t mostWide_ = 0, mostHigh_ = 0;  // surveyed: the largest size in pixels its separation may have
    double dpi_;
    double pointsWide_ = 0, pointsHigh_ = 0;  // the page's size as Ghostscript reports it, 0 when it did not
    double seconds_ = 0;                  // how long Ghostscript took on the page
};

}  // namespace refhost
