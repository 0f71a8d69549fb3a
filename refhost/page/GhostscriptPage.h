// A page of a PDF or PostScript file, separated by Ghostscript into one gray TIFF per ink (the
// process inks, then the spot inks the page uses, named as the file names them and coloured as
// Ghostscript reports them). Ghostscript runs as a process of its own, sandboxed, in a folder of
// the page's own under the system's temporary folder; the plates are then read a strip at a
// time, so the page is never held whole.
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

class GhostscriptPage final : public Page {
public:
    // The most spot inks Ghostscript's separation device separates on one page.
    static constexpr int kMaxSpots = 60;
    static constexpr int kDefaultTimeLimit = 300;  // seconds

    // Page `number` (from 1) of `path` separated at a resolution too low to print, to learn its
    // inks: it costs little beyond reading the file and meets every fault that reading it at full
    // resolution meets (errors, encryption, a missing page, too many spot inks, names the device
    // cannot write). `dpi`: the resolution it is to print at, at which a page too small for the
    // survey's is surveyed. Null with the reason in `why`; Ghostscript is stopped after
    // `timeLimitSeconds`.
    static std::unique_ptr<GhostscriptPage> Survey(const std::string& path, int number, double dpi,
                                                   int timeLimitSeconds, std::string& why);
    // Page `number` of `path` separated at `dpi` into the spot inks `spots` (the bytes of their
    // names, as a survey found them): the device then holds planes for those inks alone, where
    // planes for all the spot inks it can separate would make its memory grow with `dpi`. Null
    // with the reason, also when Ghostscript separates the page into other spot inks.
    static std::unique_ptr<GhostscriptPage> Open(const std::string& path, int number, double dpi,
                                                 const std::vector<std::string>& spots, int timeLimitSeconds,
                                                 std::string& why);
    // How many pages the file has, as Ghostscript reads them (0 when it reads none: the page's
    // own reading then says why); -1 with the reason in `why` when Ghostscript could not run.
    static int CountPages(const std::string& path, int timeLimitSeconds, std::string& why);
    ~GhostscriptPage() override;

    int32_t widthPixels() const override { return static_cast<int32_t>(layout_.width); }
    int32_t heightPixels() const override { return static_cast<int32_t>(layout_.height); }
    double dpi() const override { return dpi_; }
    // The bytes of the spot inks' names, in plate order.
    const std::vector<std::string>& spotNames() const { return spotNames_; }

    void DrawPage(pxt::DrawPort* port, int32_t page, int32_t objectsSelected,
                  ZebUtl::ITaskProgress* progress) override;

private:
    GhostscriptPage(std::vector<Ink> inks, std::vector<std::string> spotNames, std::string folder,
                    std::vector<std::string> plates, const TiffLayout& layout, double dpi)
        : Page(std::move(inks)), spotNames_(std::move(spotNames)), folder_(std::move(folder)),
          plates_(std::move(plates)), layout_(layout), dpi_(dpi) {}
    // Page `number` separated at `dpi` with planes for at most `maxSpots` spot inks; `crashed`:
    // whether Ghostscript died of a signal.
    static std::unique_ptr<GhostscriptPage> Separate(const std::string& path, int number, double dpi,
                                                     size_t maxSpots, int timeLimitSeconds, std::string& why,
                                                     bool& crashed);

    std::vector<std::string> spotNames_;  // the spot inks' names as Ghostscript reports them
    std::string folder_;                  // Ghostscript's output, removed with the page
    std::vector<std::string> plates_;     // each ink's separation file
    TiffLayout layout_;                   // what every separation file is
    double dpi_;
};

}  // namespace refhost
