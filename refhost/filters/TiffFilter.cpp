// Filter 772: the composite page as a grayscale TIFF file of 1, 4 or 8 bits per pixel. As the
// DCS preview it runs in two calls: the first (application settings 0x2004) opens the port the
// caller has the page drawn into, the second (0x4004) writes the file. Called with any other
// settings it draws the page itself and writes the file in one call.
#include "platform/platform.h"
#include "refhost/PXTFLT/PxtHost.h"
#include "refhost/filters/FilterParts.h"
#include "refhost/filters/HostFilters.h"
#include "refhost/filters/TiffWriter.h"

namespace refhost {

namespace {

constexpr uint32_t kOpenPort = 0x2004;
constexpr uint32_t kWriteFile = 0x4004;
constexpr int64_t kMaxPixels = int64_t{1} << 26;  // a preview, not a print: 64 million pixels at most

// The page's gray levels as they are drawn, kept until the file is written.
class CompositePort final : public pxt::DrawPort, public pxt::FilterSession {
public:
    // One byte is kept per pixel; both sides are widened to size_t before they are multiplied.
    CompositePort(int32_t width, int32_t height)
        : width_(width), height_(height), gray_(static_cast<size_t>(width) * static_cast<size_t>(height)) {}
    pxt::PortFormat Format() const override { return {width_, height_, pxt::PortContent::CompositeRgb}; }
    bool PutRows(int32_t y, int32_t count, const uint8_t* rows) override {
        // Strips must arrive from the top down without gaps or repeats. With 100 rows and 40
        // already in, y = 40 with 60 rows is taken, while 61 rows, or any other y, is refused.
        // Comparing with height_ - y avoids a sum that could overflow.
        if (y != next_ || count < 0 || count > height_ - y)
            return false;
        uint8_t* out = gray_.data() + static_cast<size_t>(y) * static_cast<size_t>(width_);
        // The input has three bytes per pixel and the output one, so pixel i is read at 3 * i.
        // Rows lie end to end on both sides, so one loop covers the strip.
        for (size_t i = 0; i < static_cast<size_t>(count) * static_cast<size_t>(width_); ++i)
            out[i] = Luminance(rows + 3 * i);
        next_ += count;
        return true;
    }
    // next_ moves only over consecutive rows, so reaching the height means that each row came
    // exactly once.
    bool Complete() const { return next_ == height_; }
    const uint8_t* Row(int32_t y) const { return gray_.data() + static_cast<size_t>(y) * static_cast<size_t>(width_); }

private:
    int32_t width_, height_;
    std::vector<uint8_t> gray_;
    int32_t next_ = 0;
};

bool CheckRequest(const FLTCLIPDATA* clip, std::string& why) {
    if (clip->GetFileName() == nullptr || clip->GetFileName()[0] == 0)
        return Refuse(why, "no file name to write the TIFF file to");
    if (!CheckRaster(clip->GetWidth(), clip->GetHeight(), clip->GetXResolution(), why))
        return false;
    // Widened before multiplying, since 65536 x 65536 would overflow 32 bits. The limit itself is
    // allowed: 8192 x 8192 is exactly 2^26 pixels.
    if (int64_t{clip->GetWidth()} * clip->GetHeight() > kMaxPixels)
        return Refuse(why, "a preview of " + std::to_string(clip->GetWidth()) + " x " +
                               std::to_string(clip->GetHeight()) + " pixels is too large");
    const int32_t bits = clip->GetBitsPerPixel();
    if (bits != 1 && bits != 4 && bits != 8)
        return Refuse(why, "TIFF previews have 1, 4 or 8 bits per pixel, not " + std::to_string(bits));
    return true;
}

// Rows are read from the port by the clip's height and width, so these must still be the ones the
// port was opened with.
bool WriteTiff(const FLTCLIPDATA* clip, const CompositePort& port, std::string& why) {
    const std::u16string path = clip->GetFileName();
    TiffGrayWriter tiff;
    if (!tiff.Open(path, clip->GetWidth(), clip->GetHeight(), clip->GetBitsPerPixel(),
                   DotsPerInch(clip->GetXResolution())))
        return Refuse(why, tiff.error());
    // A failed row only ends the loop. The writer keeps the error, so Close returns false and the
    // partial file is deleted in one place below.
    for (int32_t y = 0; y < clip->GetHeight(); ++y) {
        if (!tiff.WriteRow(port.Row(y)))
            break;
    }
    if (!tiff.Close()) {
        plat::DeleteFileW(path.c_str());
        return Refuse(why, tiff.error());
    }
    // Recorded only after Close has succeeded, so a file that was deleted is never listed.
    pxt::RecordWrittenFile({path, kFilterTiff, clip->GetFromPage(), clip->GetWidth(), clip->GetHeight(),
                            clip->GetBitsPerPixel(), false});
    return true;
}

class TiffFilter final : public pxt::HostFilter {
public:
    // In the two-call form the port lives in `session` between the calls, and writing does not
    // release it: that is left to Finish. The one-call form calls Finish itself once the file is
    // written or has failed.
    int32_t Run(FLTCLIPDATA* clip, std::unique_ptr<pxt::FilterSession>& session) override {
        std::string why;
        if (clip->GetAppSettings() == kOpenPort)
            return OpenPort(clip, session);
        // Null when there is no session or it holds another kind of object; the write call below
        // tests for that.
        auto* port = dynamic_cast<CompositePort*>(session.get());
        if (clip->GetAppSettings() == kWriteFile) {
            if (port == nullptr || !port->Complete())
                return Failed("TIFF filter: the page was not drawn into the preview's port");
            return WriteTiff(clip, *port, why) ? 1 : Failed("TIFF filter: " + why);
        }
        // One call: open, draw, write.
        if (OpenPort(clip, session) == 0)
            return 0;
        // The static cast holds because OpenPort has just put a CompositePort into the session.
        port = static_cast<CompositePort*>(session.get());
        if (clip->GetDrawPageFn() == nullptr || clip->GetAppDocInterface() == nullptr)
            return Failed("TIFF filter: no page to draw");
        // The drawing function's outcome is not looked at here; Complete() decides whether the
        // page arrived.
        clip->GetDrawPageFn()(clip->GetUDIPort(), clip->GetFromPage(), clip->GetObjectsSelected(),
                              clip->GetAppDocInterface(), clip->GetTaskProgress());
        // This must come before Finish, which destroys the port. If the page is incomplete,
        // WriteTiff is not run and `why` stays empty, which selects the "not drawn whole" message
        // below.
        const bool written = port->Complete() && WriteTiff(clip, *port, why);
        Finish(clip, session);
        if (!written)
            return Failed("TIFF filter: " + (why.empty() ? std::string("the page was not drawn whole") : why));
        return 1;
    }

    int32_t Finish(FLTCLIPDATA* clip, std::unique_ptr<pxt::FilterSession>& session) override {
        // The clip holds a plain pointer to the port the session owns, so it is cleared before the
        // port is destroyed.
        clip->SetUDIPort(nullptr);
        session.reset();
        return 1;
    }

private:
    int32_t OpenPort(FLTCLIPDATA* clip, std::unique_ptr<pxt::FilterSession>& session) {
        std::string why;
        if (!CheckRequest(clip, why))
            return Failed("TIFF filter: " + why);
        auto port = std::make_unique<CompositePort>(clip->GetWidth(), clip->GetHeight());
        // CompositePort has two bases, whose addresses can differ; the cast hands over the
        // DrawPort one. Ownership goes to `session` on the next line, and moving the unique_ptr
        // leaves the object where it is.
        clip->SetUDIPort(static_cast<pxt::DrawPort*>(port.get()));
        session = std::move(port);
        return 1;
    }
};

}  // namespace

std::unique_ptr<pxt::HostFilter> MakeTiffFilter() { return std::make_unique<TiffFilter>(); }

}  // namespace refhost
