// The preview filters: the composite page as a TIFF file (772), a raster metafile (1293), each at
// the asked depth, gray or in colour, or a colour metafile (1294). As the DCS preview each runs in two calls: the first
// (application settings 0x2004) opens the port the caller has the page drawn into, the second
// (0x4004) writes the file. Called with any other settings a filter draws the page itself and
// writes the file in one call.
#include "platform/platform.h"
#include "refhost/PXTFLT/PxtHost.h"
#include "refhost/filters/FilterParts.h"
#include "refhost/filters/HostFilters.h"
#include "refhost/filters/Metafile.h"
#include "refhost/filters/TiffWriter.h"
#include "refhost/filters/ViewColours.h"

namespace refhost {

namespace {

constexpr int64_t kMaxPixels = int64_t{1} << 26;  // a preview, not a print: 64 million pixels at most
constexpr int32_t kColourBits = 24;  // R G B, 8 bits each
constexpr int64_t kPreviewOverheadBytes = 65536;  // headers, tags, palette and records around the pixels

// The page's colours as they are shown, converted as each strip is drawn and kept until the file
// is written.
class CompositePort final : public pxt::DrawPort, public pxt::FilterSession, public CompositeRaster {
public:
    CompositePort(int32_t width, int32_t height, const ViewColours& view)
        : width_(width), height_(height), view_(view),
          samples_(static_cast<size_t>(width) * static_cast<size_t>(height) * view.shownBytes()) {}
    pxt::PortFormat Format() const override { return {width_, height_, view_.content()}; }
    bool PutRows(int32_t y, int32_t count, const uint8_t* rows) override {
        if (y != next_ || count < 0 || count > height_ - y)
            return false;
        const size_t drawnRow = static_cast<size_t>(width_) * view_.drawnBytes();
        for (int32_t r = 0; r < count; ++r)
            view_.Row(rows + static_cast<size_t>(r) * drawnRow, static_cast<size_t>(width_),
                      samples_.data() + static_cast<size_t>(y + r) * RowBytes());
        next_ += count;
        return true;
    }
    bool Complete() const { return next_ == height_; }
    int32_t width() const override { return width_; }
    int32_t height() const override { return height_; }
    bool gray() const override { return view_.gray(); }
    const uint8_t* Row(int32_t y) const override { return samples_.data() + static_cast<size_t>(y) * RowBytes(); }

private:
    size_t RowBytes() const { return static_cast<size_t>(width_) * view_.shownBytes(); }

    int32_t width_, height_;
    ViewColours view_;
    std::vector<uint8_t> samples_;
    int32_t next_ = 0;
};

// The two-call protocol and the checks every preview shares; a subclass writes the file.
class PreviewFilter : public pxt::HostFilter {
public:
    explicit PreviewFilter(const ColourTransforms* transforms) : transforms_(transforms) {}

    int32_t Run(FLTCLIPDATA* clip, std::unique_ptr<pxt::FilterSession>& session) override {
        if (clip->GetAppSettings() == kPreviewOpenPort)
            return OpenPort(clip, session);
        auto* port = dynamic_cast<CompositePort*>(session.get());
        if (clip->GetAppSettings() == kPreviewWriteFile) {
            if (port == nullptr || !port->Complete())
                return Failed(Name() + ": the page was not drawn into the preview's port");
            return Write(clip, *port);
        }
        if (OpenPort(clip, session) == 0)
            return 0;
        port = static_cast<CompositePort*>(session.get());
        if (clip->GetDrawPageFn() == nullptr || clip->GetAppDocInterface() == nullptr) {
            Finish(clip, session);
            return Failed(Name() + ": no page to draw");
        }
        clip->GetDrawPageFn()(clip->GetUDIPort(), clip->GetFromPage(), clip->GetObjectsSelected(),
                              clip->GetAppDocInterface(), clip->GetTaskProgress());
        const int32_t result = port->Complete() ? Write(clip, *port) : Failed(Name() + ": the page was not drawn whole");
        Finish(clip, session);
        return result;
    }

    int32_t Finish(FLTCLIPDATA* clip, std::unique_ptr<pxt::FilterSession>& session) override {
        clip->SetUDIPort(nullptr);
        session.reset();
        return 1;
    }

protected:
    virtual std::string Name() const = 0;
    virtual int32_t Id() const = 0;
    // Depths the file can carry; the colour metafile chooses its own and checks none.
    virtual bool CheckDepth(int32_t bits, std::string& why) const = 0;
    virtual int32_t Write(FLTCLIPDATA* clip, const CompositePort& port) = 0;
    // Whether the file shows the page in gray.
    virtual bool Gray(const FLTCLIPDATA* clip) const = 0;

private:
    int32_t OpenPort(FLTCLIPDATA* clip, std::unique_ptr<pxt::FilterSession>& session) {
        std::string why;
        if (clip->GetFileName() == nullptr || clip->GetFileName()[0] == 0)
            return Failed(Name() + ": no file name to write to");
        const int32_t width = PreviewSide(clip->GetWidth()), height = PreviewSide(clip->GetHeight());
        if (!CheckRaster(width, height, clip->GetXResolution(), why) || !CheckDepth(clip->GetBitsPerPixel(), why) ||
            !CheckPreviewSize(Id(), width, height, why))
            return Failed(Name() + ": " + why);
        auto port = std::make_unique<CompositePort>(width, height, ViewColours(transforms_, Gray(clip)));
        clip->SetUDIPort(static_cast<pxt::DrawPort*>(port.get()));
        session = std::move(port);
        return 1;
    }

    const ColourTransforms* transforms_;
};

bool GrayDepth(int32_t bits, std::string& why) {
    if (bits == 1 || bits == 4 || bits == 8)
        return true;
    return Refuse(why, "previews have 1, 4 or 8 bits per pixel, not " + std::to_string(bits));
}

// The preview's bits per pixel as the file carries it: the asked gray depth, or 24-bit colour
// where the caller asked 4 or 8 bits and left the image type as the page's rather than gray
// (a 4-bit colour preview would be a 16-colour palette: colour previews are never that coarse).
int32_t PreviewBits(const FLTCLIPDATA* clip) {
    const int32_t bits = clip->GetBitsPerPixel();
    return bits != 1 && clip->GetRImageType() != kImageTypeGray ? kColourBits : bits;
}

void Record(const FLTCLIPDATA* clip, const CompositePort& port, int32_t filterId, int32_t bits) {
    pxt::RecordWrittenFile({clip->GetFileName(), filterId, clip->GetFromPage(), port.width(), port.height(), bits, false});
}

class TiffPreview final : public PreviewFilter {
public:
    using PreviewFilter::PreviewFilter;

private:
    bool Gray(const FLTCLIPDATA* clip) const override { return PreviewBits(clip) != kColourBits; }
    std::string Name() const override { return "TIFF filter"; }
    int32_t Id() const override { return kFilterTiffPreview; }
    bool CheckDepth(int32_t bits, std::string& why) const override { return GrayDepth(bits, why); }
    int32_t Write(FLTCLIPDATA* clip, const CompositePort& port) override {
        const std::u16string path = clip->GetFileName();
        const int32_t bits = PreviewBits(clip);
        TiffImageWriter tiff;
        // The file is the filter's temporary one, no business of the user's: failures name the preview.
        bool ok = tiff.Open(path, port.width(), port.height(), bits,
                            DotsPerInch(clip->GetXResolution()), kPreviewShownAs);
        for (int32_t y = 0; ok && y < port.height(); ++y)
            ok = tiff.WriteRow(port.Row(y));
        if (!tiff.Close()) {
            plat::DeleteFileW(path.c_str());
            return Failed(Name() + ": " + tiff.error());
        }
        Record(clip, port, kFilterTiffPreview, bits);
        return 1;
    }
};

// The extent a metafile spans: the clip rectangle the caller gives, else the raster at its resolution.
MetafileExtent ExtentOf(const FLTCLIPDATA* clip, const CompositePort& port) {
    const RECT& rect = clip->GetClipRect();
    if (rect.right > rect.left && rect.top > rect.bottom)
        return {(int64_t{rect.right} - rect.left) / 254000.0, (int64_t{rect.top} - rect.bottom) / 254000.0};
    const double dpi = DotsPerInch(clip->GetXResolution());
    return {port.width() / dpi, port.height() / dpi};
}

class MetafilePreview final : public PreviewFilter {
public:
    // A raster metafile is at the depth it is asked for, gray or in colour; the other is always in
    // the page's colours.
    MetafilePreview(bool raster, const ColourTransforms* transforms) : PreviewFilter(transforms), raster_(raster) {}

private:
    bool Gray(const FLTCLIPDATA* clip) const override { return raster_ && PreviewBits(clip) != kColourBits; }
    std::string Name() const override { return raster_ ? "raster metafile filter" : "metafile filter"; }
    int32_t Id() const override { return raster_ ? kFilterRasterMetafile : kFilterMetafile; }
    bool CheckDepth(int32_t bits, std::string& why) const override { return !raster_ || GrayDepth(bits, why); }
    int32_t Write(FLTCLIPDATA* clip, const CompositePort& port) override {
        const std::u16string path = clip->GetFileName();
        const int32_t bits = raster_ ? PreviewBits(clip) : kColourBits;
        std::string why;
        if (!WriteMetafile(path, port, bits, ExtentOf(clip, port), why)) {
            plat::DeleteFileW(path.c_str());
            return Failed(Name() + ": " + why);
        }
        Record(clip, port, Id(), bits);
        return 1;
    }

    bool raster_;
};

}  // namespace

int32_t PreviewSide(int32_t side) { return side == 0 ? 1 : side; }

bool CheckPreviewSize(int32_t filterId, int32_t width, int32_t height, std::string& why) {
    const std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
    if (int64_t{width} * height > kMaxPixels)
        return Refuse(why, "a preview of " + size + " is more than the " + std::to_string(kMaxPixels) + " pixels a preview has");
    if (filterId != kFilterTiffPreview && (width > kMaxMetafileSide || height > kMaxMetafileSide))
        return Refuse(why, "a metafile preview of " + size + " is more than " + std::to_string(kMaxMetafileSide) +
                               " pixels on a side");
    return true;
}

int64_t PreviewBytesAtMost(int32_t filterId, int32_t width, int32_t height, int32_t bitsPerPixel) {
    const int64_t bits = filterId == kFilterMetafile ? kColourBits : bitsPerPixel;
    const int64_t rowBytes = (int64_t{width} * bits + 31) / 32 * 4;  // rows padded to 32 bits, as a bitmap's are
    return rowBytes * height + kPreviewOverheadBytes;
}

std::unique_ptr<pxt::HostFilter> MakeTiffFilter(const ColourTransforms* transforms) {
    return std::make_unique<TiffPreview>(transforms);
}
std::unique_ptr<pxt::HostFilter> MakeMetafileFilter(bool raster, const ColourTransforms* transforms) {
    return std::make_unique<MetafilePreview>(raster, transforms);
}

}  // namespace refhost
