// PXTFLT, the host's side: the callback table, child clip data, the hook set that writes the
// output file, the registry of the host's own filters, and the port a page is drawn into.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/FLTCLIPDATA.h"
#include "host/ZebUtl.h"

namespace pxt {

// What a port wants drawn: the coverage of one ink (one byte per pixel, 0 = no ink, 255 = full),
// or the page's composite colour (three bytes per pixel, R G B; or four, the C M Y K the inks
// print together, spot inks by their CMYK colours, 0 = none, 255 = full).
enum class PortContent { InkCoverage, CompositeRgb, CompositeCmyk };

struct PortFormat {
    int32_t width;
    int32_t height;
    PortContent content;
};

// The port a running filter opens (the clip data's UDIPort); the document draws the page into it
// a strip of rows at a time, top row first, so that no filter needs the whole raster at once.
class DrawPort {
public:
    virtual PortFormat Format() const = 0;
    // Rows y .. y+count-1, each Format().width pixels; false asks the document to stop drawing.
    virtual bool PutRows(int32_t y, int32_t count, const uint8_t* rows) = 0;

protected:
    ~DrawPort() = default;
};

// Whatever a filter keeps on a clip data between its calls (an open port, for instance). It is
// released by FinishFilter, or with the clip data.
class PXTFLT_API FilterSession {
public:
    virtual ~FilterSession() = default;
};

// One of the host's own export filters, reached through RunFilter by its filter ID.
class PXTFLT_API HostFilter {
public:
    virtual ~HostFilter() = default;
    // Nonzero on success; on failure the filter says why through ReportFilterError.
    virtual int32_t Run(FLTCLIPDATA* clip, std::unique_ptr<FilterSession>& session) = 0;
    virtual int32_t Finish(FLTCLIPDATA* clip, std::unique_ptr<FilterSession>& session);
    // The filter's options; 0 when they are not accepted.
    virtual int32_t Options(FLTCLIPDATA* clip);
};

// A clip data made by this host: releases the filter session it carries when it is deleted,
// whoever deletes it.
class PXTFLT_API HostClipData : public FLTCLIPDATA {
public:
    HostClipData() = default;
    ~HostClipData() override;
};

// The host's callback table: RunFilter, FinishFilter, RunFilterOptions, CreateChildClipData.
PXTFLT_API PXTLIBSCB* CallbackTable();
// Draws the page through the document the clip data names (AppDocInterface) into a DrawPort.
PXTFLT_API DRAWPAGEFN DrawPageFunction();
// The hook set whose WriteHook appends to the OutputFile attached to the clip data.
PXTFLT_API tag_HOOKSET HookSet();

// Installs `filter` under `id` (null removes it). The host keeps ownership.
PXTFLT_API void RegisterFilter(int32_t id, HostFilter* filter);

// Why a host filter or the framework failed, in UTF-8: the first reason given since BeginRequest
// (the root cause; what fails after it usually follows from it), empty when none was.
PXTFLT_API void ReportFilterError(const std::string& message);
PXTFLT_API std::string FilterError();
// A filter's options that the user cancelled: the reason, as ReportFilterError gives it, and a
// mark that tells this from a failure, after which the host keeps nothing of the request.
PXTFLT_API void ReportOptionsCancelled(const std::string& message);
PXTFLT_API bool OptionsCancelled();

// Files the host's filters wrote during the current request, in order.
struct WrittenFile {
    std::u16string path;
    int32_t filterId;
    int32_t page;
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    bool binaryHeader;  // a DOS EPS binary file with a preview
};
PXTFLT_API void RecordWrittenFile(const WrittenFile& file);
PXTFLT_API std::vector<WrittenFile> WrittenFiles();
// A stop the user asked for with a signal (SIGINT, SIGTERM, SIGHUP): from then on the host's
// filters, the page's drawing and the output fail, so that the request ends as a failed one does
// and cleans up after itself. RequestStop is safe in a signal handler and keeps the first signal.
PXTFLT_API void RequestStop(int signal) noexcept;
// The signal that asked for the stop; 0 when none did.
PXTFLT_API int StopSignal() noexcept;

// Starts a new request: forgets the written files, the last failure and the cancelled options mark.
PXTFLT_API void BeginRequest();

// The output file of one request. WriteHook calls on the attached clip data append to it. A file
// is written into a temporary file beside it (beside the file a symbolic link points at; the
// link stays), created when the first byte arrives, and renamed over it by Commit once synced:
// the name holds the previous file or the whole new one, never a part of it. A special file (a
// FIFO, a terminal) and standard output are written straight through and never removed.
class PXTFLT_API OutputFile {
public:
    struct StandardOutput {};

    OutputFile(const char16_t* path, const FLTCLIPDATA* clip);
    OutputFile(StandardOutput, const FLTCLIPDATA* clip);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Puts the whole output in place; false (with the reason in error()) when any byte could not
    // be written, when nothing arrived, or when the file cannot be synced, closed or renamed.
    // Whatever went wrong, the target is as it was. True with durable() false (and the reason in
    // error()) when the output is in place but its folder could not be synced: a power failure may
    // still bring the previous file back.
    bool Commit();
    bool durable() const { return durable_; }
    // Removes the temporary file; the target is never touched.
    void Discard();
    int64_t bytes() const { return bytes_; }
    const std::string& error() const { return error_; }
    const FLTCLIPDATA* clip() const { return clip_; }

    // Called by WriteHook.
    void Append(const uint8_t* bytes, int32_t count, int32_t percent);

private:
    void Receive(const uint8_t* bytes, int32_t count, int32_t percent);
    void OutOfMemory();
    bool Open();
    bool OpenBeside(bool exists);
    bool Finish();

    std::u16string path_;           // as the request names it, for messages
    std::filesystem::path target_;  // the file replaced: path_ with its symbolic links followed
    std::filesystem::path temp_;    // the temporary file beside target_ while it exists
    const FLTCLIPDATA* clip_;
    bool standardOutput_ = false;
    int fd_ = -1;
    bool opened_ = false;
    bool failed_ = false;
    bool committed_ = false;
    bool durable_ = true;
    int64_t bytes_ = 0;
    int64_t writebackFrom_ = 0;  // where the bytes not yet sent on to disk start
    std::string error_;
};

}  // namespace pxt

// The host's document, as the draw-page function hands it to the host: it draws page `page`
// (the plate number for an ink port) into a port.
class IOrvaneCmn_Doc {
public:
    virtual void DrawPage(pxt::DrawPort* port, int32_t page, int32_t objectsSelected,
                          ZebUtl::ITaskProgress* progress) = 0;
    // Whether DrawPlates can draw the page's plates, all of them in one pass over the page; a
    // document that cannot draws one plate at a time through DrawPage.
    virtual bool DrawsPlatesTogether() const { return false; }
    // Plates 1 to `count` (every plate of the page) in one pass, plate i + 1 into ports[i], ink
    // ports of one size. A port that stops stops its own plate only.
    virtual void DrawPlates(pxt::DrawPort* const* ports, int32_t count, ZebUtl::ITaskProgress* progress) {
        (void)ports, (void)count, (void)progress;
    }

protected:
    ~IOrvaneCmn_Doc() = default;
};
