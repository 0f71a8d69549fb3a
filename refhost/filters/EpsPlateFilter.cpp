// Filter 1289: one plate of the page as an EPS file, its ink coverage as an 8-bit gray image in
// which full ink prints black; or, asked for page kCompositePage, the page's composite, as a gray
// image at 8 bits per pixel or a CMYK one at 32. With "IncludeHeader" on, the file is a DOS EPS
// binary file that carries a TIFF preview of what it holds.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/platform.h"
#include "refhost/PXTFLT/PxtHost.h"
#include "refhost/ZebUtl/ConsolePrompt.h"
#include "refhost/ZebUtl/TerminalProgress.h"
#include "refhost/filters/FilterParts.h"
#include "refhost/filters/HostFilters.h"
#include "refhost/filters/ImageData.h"
#include "refhost/filters/TiffWriter.h"
#include "refhost/page/Page.h"
#include "refhost/filters/ViewColours.h"

namespace refhost {

namespace {

constexpr char16_t kPlateEncodingKey[] = u"PlateEncoding";
constexpr char16_t kJpegQualityKey[] = u"JpegQuality";
// Room for the byte count of a "%%BeginData" line, which is written before the data is known.
constexpr size_t kDataCountDigits = 10;
constexpr size_t kDscLineBytes = 255;

// What one plate export works from, checked before anything is written.
struct PlateRequest {
    std::u16string path;
    int32_t plate;  // kCompositePage for the composite
    int32_t plates;
    pxt::PortContent content;  // what the page draws: one ink, or the composite in RGB or CMYK
    int32_t components;        // samples per pixel of the image: 1 gray, 4 CMYK
    const ColourTransforms* transforms;  // how a gray composite is shown (null: by the formulas)
    int32_t width;
    int32_t height;
    double dpi;   // across
    double dpiY;  // down: a composite's pixels span the plates' page, so they need not be square
    DRAWPAGEFN draw;
    IOrvaneCmn_Doc* doc;
    int32_t objectsSelected;
    ZebUtl::ITaskProgress* progress;
    const char16_t* ini;
    std::string creator;
    PlateEncoding encoding;
    int jpegQuality = kDefaultJpegQuality;
    PlateSetup setup;  // the screen and transfer curve the plate's ink carries
};

// "PlateEncoding" of "EPSExport"; ASCII85 when it is missing or empty.
bool ReadPlateEncoding(const char16_t* ini, PlateEncoding& encoding, std::string& why) {
    encoding = PlateEncoding::Ascii85;
    if (ini == nullptr)
        return true;
    char16_t value[64] = {};
    plat::GetPrivateProfileStringW(u"EPSExport", kPlateEncodingKey, u"", value, 64, ini);
    const std::string name = plat::ToUtf8(value);
    if (name.empty() || ParsePlateEncoding(name, encoding))
        return true;
    return Refuse(why, "the EPSExport setting PlateEncoding is '" + name + "', which is not " + PlateEncodingNames());
}

// "JpegQuality" of "EPSExport", 1 to 100; kDefaultJpegQuality when it is missing.
bool ReadJpegQuality(const char16_t* ini, int& quality, std::string& why) {
    quality = kDefaultJpegQuality;
    if (ini == nullptr)
        return true;
    quality = static_cast<int>(plat::GetPrivateProfileIntW(u"EPSExport", kJpegQualityKey, kDefaultJpegQuality, ini));
    if (quality >= 1 && quality <= 100)
        return true;
    return Refuse(why, "the EPSExport setting JpegQuality is " + std::to_string(quality) + ", not 1 to 100");
}

// The screen and transfer curve of plate `plate`: the document's, kept with its inks.
PlateSetup SetupOf(const IOrvaneCmn_Doc* doc, int32_t plate) {
    const Page* page = dynamic_cast<const Page*>(doc);
    return page != nullptr ? page->plateSetup(plate) : PlateSetup{};
}

bool ReadRequest(const FLTCLIPDATA* clip, const ColourTransforms* transforms, PlateRequest& request, std::string& why) {
    if (clip->GetFileName() == nullptr || clip->GetFileName()[0] == 0)
        return Refuse(why, "no file name to write the plate to");
    const int32_t bits = clip->GetBitsPerPixel();
    const bool composite = clip->GetFromPage() == kCompositePage && clip->GetToPage() == kCompositePage;
    if (composite && bits != 8 && bits != 32)
        return Refuse(why, "a composite is written at 8 (gray) or 32 (CMYK) bits per pixel, not " + std::to_string(bits));
    if (!composite && bits != 8)
        return Refuse(why, "plates are written at 8 bits per pixel, not " + std::to_string(bits));
    if (!composite && (clip->GetFromPage() < 1 || clip->GetFromPage() != clip->GetToPage() ||
                       clip->GetFromPage() > clip->GetTotalPages()))
        return Refuse(why, "a plate file holds one plate of 1 to " + std::to_string(clip->GetTotalPages()) +
                               ", not " + std::to_string(clip->GetFromPage()) + " to " + std::to_string(clip->GetToPage()));
    if (!CheckRaster(clip->GetWidth(), clip->GetHeight(), std::min(clip->GetXResolution(), clip->GetYResolution()),
                     why))
        return false;
    if (clip->GetDrawPageFn() == nullptr || clip->GetAppDocInterface() == nullptr)
        return Refuse(why, "no page to draw");
    request.path = clip->GetFileName();
    request.plate = clip->GetFromPage();
    request.plates = clip->GetTotalPages();
    request.transforms = transforms;
    request.components = composite && bits == 32 ? 4 : 1;
    request.content = !composite                 ? pxt::PortContent::InkCoverage
                      : request.components == 4 ? pxt::PortContent::CompositeCmyk
                                                 : ViewColours(transforms, true).content();
    request.width = clip->GetWidth();
    request.height = clip->GetHeight();
    request.dpi = DotsPerInch(clip->GetXResolution());
    request.dpiY = DotsPerInch(clip->GetYResolution());
    request.draw = clip->GetDrawPageFn();
    request.doc = clip->GetAppDocInterface();
    request.objectsSelected = clip->GetObjectsSelected();
    request.progress = clip->GetTaskProgress();
    request.ini = clip->GetAppIniFile();
    request.creator = clip->GetClientAppName() != nullptr ? plat::ToUtf8(clip->GetClientAppName()) : "";
    if (!composite)
        request.setup = SetupOf(request.doc, request.plate);
    return ReadPlateEncoding(request.ini, request.encoding, why) &&
           (request.encoding != PlateEncoding::Jpeg || ReadJpegQuality(request.ini, request.jpegQuality, why));
}

// One drawn row of a plate or a gray composite as the image's samples: a plate's gray = 255 -
// ink (the complement of every bit, taken eight samples at a time), a gray composite's its colour
// as it is shown in gray.
void ToImageRow(const ColourTransforms* transforms, pxt::PortContent content, const uint8_t* in, size_t width,
                uint8_t* out) {
    if (content == pxt::PortContent::InkCoverage) {
        size_t x = 0;
        for (uint64_t word = 0; x + sizeof word <= width; x += sizeof word) {
            std::memcpy(&word, in + x, sizeof word);
            word = ~word;
            std::memcpy(out + x, &word, sizeof word);
        }
        for (; x < width; ++x)
            out[x] = static_cast<uint8_t>(255 - in[x]);
        return;
    }
    ViewColours(transforms, true).Row(in, width, out);
}

// Receives the drawn rows and writes them as image data.
class PlateImagePort final : public pxt::DrawPort {
public:
    PlateImagePort(const PlateRequest& request, ImageDataEncoder& encoder)
        : request_(request), encoder_(encoder), row_(static_cast<size_t>(request.width)) {}
    pxt::PortFormat Format() const override { return {request_.width, request_.height, request_.content}; }
    bool PutRows(int32_t y, int32_t count, const uint8_t* rows) override {
        if (y != next_ || count < 0 || count > request_.height - y) {
            outOfOrder_ = true;
            return false;
        }
        const size_t width = static_cast<size_t>(request_.width);
        const size_t inBytes = width * Page::BytesPerPixel(request_.content);
        for (int32_t r = 0; r < count; ++r) {
            const uint8_t* in = rows + static_cast<size_t>(r) * inBytes;
            // A CMYK composite's samples are the drawn bytes as they are: encoded in place.
            if (request_.components == 4) {
                encoder_.Put(in, inBytes);
                continue;
            }
            ToImageRow(request_.transforms, request_.content, in, width, row_.data());
            encoder_.Put(row_.data(), row_.size());
        }
        next_ += count;
        if (request_.progress != nullptr && reportsProgress_)
            request_.progress->ReportProgress(int64_t{next_} * 100 / request_.height, 0);
        return true;
    }
    bool Complete() const { return !outOfOrder_ && next_ == request_.height; }
    // For a port fed on a thread of its own, whose progress the drawing thread reports.
    void ReportNoProgress() { reportsProgress_ = false; }

private:
    const PlateRequest& request_;
    bool reportsProgress_ = true;
    ImageDataEncoder& encoder_;
    std::vector<uint8_t> row_;
    int32_t next_ = 0;
    bool outOfOrder_ = false;
};

std::string CreationDate() {
    const std::tm now = plat::LocalTime();
    char text[64];
    std::strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", &now);
    return text;
}

std::string FileNameOf(const std::u16string& path) {
    size_t cut = path.size();
    while (cut > 0 && !plat::IsPathSeparator(path[cut - 1]))
        --cut;
    return plat::ToUtf8(path.substr(cut).c_str());
}

// The spot function of each dot shape, for x and y from -1 to 1.
const char* SpotFunction(DotShape shape) {
    switch (shape) {
    case DotShape::Ellipse: return "{dup mul .64 mul exch dup mul add 1 exch sub}";
    case DotShape::Line: return "{exch pop abs neg}";
    case DotShape::Square: return "{abs exch abs 2 copy lt {exch} if pop neg}";
    case DotShape::Round: break;
    }
    return "{dup mul exch dup mul add 1 exch sub}";
}

// The curve's coverage out for coverage `in`, both in percent, straight between its points and
// through 0 and 100 where the curve gives no end of its own.
double TransferOf(const std::vector<TransferPoint>& curve, double in) {
    TransferPoint low{0, 0}, high{100, 100};
    for (const TransferPoint& point : curve) {
        if (point.in <= in)
            low = point;
        if (point.in >= in) {
            high = point;
            break;
        }
    }
    return high.in == low.in ? low.out : low.out + (high.out - low.out) * (in - low.in) / (high.in - low.in);
}

// The transfer procedure: the plate's gray (1 white, no ink) looked up in a table of 256 grays
// made from the curve.
std::string TransferProcedure(const std::vector<TransferPoint>& curve) {
    static const char kHex[] = "0123456789abcdef";
    std::string table;
    for (int gray = 0; gray < 256; ++gray) {
        const double out = TransferOf(curve, (255 - gray) * 100.0 / 255.0);
        const int level = static_cast<int>(std::lround(255.0 * (1.0 - out / 100.0)));
        table += kHex[level >> 4];
        table += kHex[level & 15];
        if (gray % 32 == 31 && gray != 255)
            table += "\n";
    }
    return "{255 mul .5 add cvi\n<" + table + ">\nexch get 255 div}";
}

// The document setup of a plate with a screen or a transfer curve, where a conforming reader
// expects device settings; nothing for a plate with neither.
std::string SetupSection(const PlateSetup& setup) {
    if (setup.empty())
        return "";
    std::string text = "%%BeginSetup\n";
    if (setup.screen)
        text += Real(setup.screen->lpi) + " " + Real(setup.screen->angle) + " " + SpotFunction(setup.screen->shape) +
                " setscreen\n";
    if (!setup.transfer.empty())
        text += TransferProcedure(setup.transfer) + " settransfer\n";
    return text + "%%EndSetup\n";
}

// A comment line of `keyword` and outside text (a file or program name): a control character or
// the second "%" of "%%" becomes "?" so that no name ends the line, starts another or holds a
// keyword (as "%%EndComments") that a reader searching lines would stop at; the line is cut on a
// character boundary within DSC's length.
std::string CommentLine(const std::string& keyword, const std::string& text) {
    std::string line = keyword;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        line += control || (c == '%' && i > 0 && text[i - 1] == '%') ? '?' : c;
    }
    if (line.size() > kDscLineBytes) {
        size_t cut = kDscLineBytes;
        while (cut > keyword.size() && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
            --cut;
        line.resize(cut);
    }
    return line + "\n";
}

void WriteComments(OutputStream& out, const PlateRequest& request) {
    const double widthPoints = request.width * 72.0 / request.dpi;
    const double heightPoints = request.height * 72.0 / request.dpiY;
    out.Write("%!PS-Adobe-3.0 EPSF-3.0\n");
    out.Write("%%BoundingBox: 0 0 " + std::to_string(BoundingBoxPoints(request.width, request.dpi)) + " " +
              std::to_string(BoundingBoxPoints(request.height, request.dpiY)) + "\n");
    out.Write("%%HiResBoundingBox: 0 0 " + Real(widthPoints) + " " + Real(heightPoints) + "\n");
    if (!request.creator.empty())
        out.Write(CommentLine("%%Creator: ", request.creator));
    out.Write(CommentLine("%%Title: ", FileNameOf(request.path)));
    out.Write("%%CreationDate: " + CreationDate() + "\n");
    out.Write(std::string("%%DocumentData: ") + (InfoOf(request.encoding).binary ? "Binary" : "Clean7Bit") +
              "\n%%LanguageLevel: 2\n%%Pages: 1\n%%EndComments\n");
    out.Write("%%BeginProlog\n%%EndProlog\n" + SetupSection(request.setup) + "%%Page: 1 1\n");
}

std::string BeginDataLine(int64_t bytes) {
    std::string count = std::to_string(bytes);
    if (count.size() < kDataCountDigits)
        count.insert(0, kDataCountDigits - count.size(), ' ');
    return "%%BeginData: " + count + " Binary Bytes\n";
}

// 8-bit data goes between "%%BeginData" and "%%EndData", so that a reader of the comments can
// step over it: the count is every byte after the "%%BeginData" line up to the "%%EndData" line,
// the "image" line included. It is known only once the data is written, so the line is written
// first with room for it and filled in afterwards.
class BinaryDataSection {
public:
    BinaryDataSection(OutputStream& out, bool binary) : out_(out), binary_(binary) {
        if (!binary_)
            return;
        lineAt_ = out_.Position();
        out_.Write(BeginDataLine(0));
        dataAt_ = out_.Position();
    }
    void End() {
        if (!binary_)
            return;
        out_.Write("\n");
        const int64_t end = out_.Position();
        if (!out_.ok())
            return;
        const std::string line = BeginDataLine(end - dataAt_);
        if (static_cast<int64_t>(line.size()) != dataAt_ - lineAt_) {
            out_.Fail("the plate's data is too large to count in its %%BeginData line");
            return;
        }
        out_.Seek(lineAt_);
        out_.Write(line);
        out_.Seek(end);
        out_.Write("%%EndData\n");
    }

private:
    OutputStream& out_;
    bool binary_;
    int64_t lineAt_ = 0;
    int64_t dataAt_ = 0;
};

// A plate's image: its dictionary up to the data on construction, then the drawn rows through
// port() straight into the encoder, then End for the rest of the file's PostScript.
class ImageWriter {
public:
    ImageWriter(OutputStream& out, const PlateRequest& request) : out_(out), request_(request) {
        const std::string w = std::to_string(request.width), h = std::to_string(request.height);
        const PlateEncodingInfo& encoding = InfoOf(request.encoding);
        const bool cmyk = request.components == 4;
        const bool inverted = cmyk && encoding.invertsCmyk;
        out.Write(std::string("save\n") + (cmyk ? "/DeviceCMYK" : "/DeviceGray") + " setcolorspace\n" +
                  Real(request.width * 72.0 / request.dpi) + " " + Real(request.height * 72.0 / request.dpiY) +
                  " scale\n");
        out.Write("<< /ImageType 1 /Width " + w + " /Height " + h + " /BitsPerComponent 8 /Decode [" +
                  (inverted ? "1 0 1 0 1 0 1 0" : cmyk ? "0 1 0 1 0 1 0 1" : "0 1") + "]\n");
        out.Write("   /ImageMatrix [" + w + " 0 0 -" + h + " 0 " + h + "] /DataSource currentfile" +
                  encoding.decodeFilter + " >>\n");
        section_ = std::make_unique<BinaryDataSection>(out, encoding.binary);
        out.Write("image\n");
        encoder_ = MakeImageDataEncoder(request.encoding, out,
                                        {request.width, request.height, request.components, request.jpegQuality});
        port_ = std::make_unique<PlateImagePort>(request, *encoder_);
    }
    PlateImagePort& port() { return *port_; }

    bool End(std::string& why) {
        if (!port_->Complete())
            return Refuse(why, request_.plate == kCompositePage
                                   ? std::string("the page did not draw its composite whole")
                                   : "the page did not draw plate " + std::to_string(request_.plate) + " whole");
        encoder_->Finish();
        section_->End();
        out_.Write("restore\nshowpage\n%%Trailer\n%%EOF\n");
        // A JPEG plate is counted at its 8-bit size before it is written, and may come out larger.
        if (out_.ok() && out_.Position() > INT32_MAX)
            return Refuse(why, "the plate file would exceed 2 GiB");
        return out_.ok();
    }

private:
    OutputStream& out_;
    const PlateRequest& request_;
    std::unique_ptr<BinaryDataSection> section_;
    std::unique_ptr<ImageDataEncoder> encoder_;
    std::unique_ptr<PlateImagePort> port_;
};

// The plate's image, drawn by the host's document a strip at a time straight into the encoder.
bool WriteImage(OutputStream& out, const PlateRequest& request, std::string& why) {
    ImageWriter image(out, request);
    request.draw(&image.port(), request.plate, request.objectsSelected, request.doc, request.progress);
    return image.End(why);
}

// Rows of the plate, or of the composite in gray, at the preview's size into a TIFF file.
class PlatePreviewPort final : public pxt::DrawPort {
public:
    PlatePreviewPort(int32_t width, int32_t height, bool composite, const ColourTransforms* transforms,
                     TiffImageWriter& tiff)
        : width_(width), height_(height), transforms_(transforms),
          content_(composite ? ViewColours(transforms, true).content() : pxt::PortContent::InkCoverage), tiff_(tiff),
          row_(static_cast<size_t>(width)) {}
    pxt::PortFormat Format() const override { return {width_, height_, content_}; }
    bool PutRows(int32_t, int32_t count, const uint8_t* rows) override {
        const size_t inBytes = row_.size() * Page::BytesPerPixel(content_);
        for (int32_t r = 0; r < count; ++r) {
            ToImageRow(transforms_, content_, rows + static_cast<size_t>(r) * inBytes, row_.size(), row_.data());
            if (!tiff_.WriteRow(row_.data()))
                return false;
        }
        return true;
    }

private:
    int32_t width_, height_;
    const ColourTransforms* transforms_;
    pxt::PortContent content_;
    TiffImageWriter& tiff_;
    std::vector<uint8_t> row_;
};

// The plate's TIFF preview at the "EPSExport" resolution and depth, into a temporary file.
bool WritePlatePreview(OutputStream& preview, const PlateRequest& request, std::string& why) {
    const PreviewSettings settings = ReadPreviewSettings(request.ini);
    const int32_t width = std::max(1, static_cast<int32_t>(std::lround(request.width * settings.dpi / request.dpi)));
    const int32_t height = std::max(1, static_cast<int32_t>(std::lround(request.height * settings.dpi / request.dpiY)));
    if (!preview.CreateTemporary())
        return Refuse(why, preview.error());
    TiffImageWriter tiff;
    if (!tiff.OpenDescriptor(dup(fileno(preview.get())), width, height, settings.bitsPerPixel, settings.dpi))
        return Refuse(why, tiff.error());
    PlatePreviewPort port(width, height, request.plate == kCompositePage, request.transforms, tiff);
    request.draw(&port, request.plate, request.objectsSelected, request.doc, nullptr);
    if (!tiff.Close())
        return Refuse(why, tiff.error());
    return true;
}

bool WritePlateFile(OutputStream& out, const PlateRequest& request, bool binaryHeader, std::string& why) {
    // The plug-in writes its plates in a folder of its own, which is no business of the user's:
    // a failure names the plate, or the composite.
    const std::string shownAs =
        request.plate == kCompositePage ? std::string("the composite") : "plate " + std::to_string(request.plate);
    if (!out.Create(request.path, shownAs))
        return Refuse(why, out.error());
    if (binaryHeader)
        out.Write(std::string(kDosEpsHeaderBytes, '\0'));
    WriteComments(out, request);
    if (!WriteImage(out, request, why))
        return Refuse(why, out.error());
    if (binaryHeader) {
        const int64_t postScriptEnd = out.Position();
        OutputStream preview;
        if (!WritePlatePreview(preview, request, why))
            return false;
        out.AppendFrom(preview.get());
        const int64_t end = out.Position();
        if (end > INT32_MAX)
            return Refuse(why, "the plate file would exceed 2 GiB");
        uint8_t header[kDosEpsHeaderBytes];
        FillDosEpsHeader(header, static_cast<uint32_t>(postScriptEnd - kDosEpsHeaderBytes), 0,
                         static_cast<uint32_t>(end - postScriptEnd));
        out.Seek(0);
        out.Write(header, sizeof header);
    }
    if (!out.Close())
        return Refuse(why, out.error());
    return true;
}

// A plate drawn with the others of its page, encoded and written on a thread of its own: each
// strip the drawing hands over is copied into one of a few slots, so that the drawing goes on with
// the next plate's strip while this one is encoded. The drawing thread reports the progress and,
// from `bytes`, what the plates' threads have written so far.
class ThreadedPlatePort final : public pxt::DrawPort {
public:
    ThreadedPlatePort(PlateImagePort& inner, ZebUtl::ITaskProgress* progress, std::atomic<int64_t>* bytes)
        : inner_(inner), progress_(progress), bytes_(bytes), format_(inner.Format()) {
        inner_.ReportNoProgress();
        worker_ = std::thread([this] { Work(); });
    }
    ~ThreadedPlatePort() { Finish(); }
    ThreadedPlatePort(const ThreadedPlatePort&) = delete;
    ThreadedPlatePort& operator=(const ThreadedPlatePort&) = delete;

    pxt::PortFormat Format() const override { return format_; }
    bool PutRows(int32_t y, int32_t count, const uint8_t* rows) override {
        size_t free;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            room_.wait(lock, [this] { return queued_ < kSlots || stopped_; });
            if (stopped_)
                return false;
            free = (first_ + queued_) % kSlots;
        }
        // The worker touches only queued slots, so the free one is filled outside the lock.
        Strip& strip = slots_[free];
        strip.y = y;
        strip.count = count;
        strip.rows.assign(rows, rows + static_cast<size_t>(count) * static_cast<size_t>(format_.width));
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            ++queued_;
        }
        ready_.notify_one();
        if (bytes_ != nullptr)
            ZebUtl::NoteBytesWritten(bytes_->exchange(0));
        if (progress_ != nullptr)
            progress_->ReportProgress((int64_t{y} + count) * 100 / format_.height, 0);
        return true;
    }
    // Waits until every strip handed over is written; false when the plate stopped.
    bool Finish() {
        if (!worker_.joinable())
            return !stopped_;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        ready_.notify_one();
        worker_.join();
        return !stopped_;
    }

private:
    static constexpr size_t kSlots = 4;
    struct Strip {
        int32_t y = 0;
        int32_t count = 0;
        std::vector<uint8_t> rows;
    };

    void Work() {
        for (;;) {
            Strip* strip;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [this] { return queued_ > 0 || closing_; });
                if (queued_ == 0)
                    return;
                strip = &slots_[first_];
            }
            bool ok = false;
            try {
                ok = inner_.PutRows(strip->y, strip->count, strip->rows.data());
            } catch (const std::exception&) {
                // Stops the plate: it is drawn again on its own when asked for, or fails as drawn.
            }
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                first_ = (first_ + 1) % kSlots;
                --queued_;
                stopped_ = stopped_ || !ok;
            }
            room_.notify_one();
            if (!ok)
                return;
        }
    }

    PlateImagePort& inner_;
    ZebUtl::ITaskProgress* progress_;
    std::atomic<int64_t>* bytes_;
    pxt::PortFormat format_;
    std::array<Strip, kSlots> slots_;
    size_t first_ = 0;   // the oldest queued slot
    size_t queued_ = 0;  // slots handed over and not yet written
    bool closing_ = false;
    bool stopped_ = false;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::thread worker_;
};

// Where plate `plate` of the same set is written, when `path` (plate `asked`'s) ends in its
// number as extension, as a set's plate files are named; empty otherwise.
std::u16string SiblingPlatePath(const std::u16string& path, int32_t asked, int32_t plate) {
    const std::u16string number = plat::FromUtf8(("." + std::to_string(asked)).c_str());
    const std::u16string name = plat::FromUtf8(FileNameOf(path).c_str());
    if (name.size() <= number.size() || name.compare(name.size() - number.size(), number.size(), number) != 0)
        return u"";
    return path.substr(0, path.size() - number.size() + 1) + plat::FromUtf8(std::to_string(plate).c_str());
}

std::u16string FolderOf(const std::u16string& path) {
    size_t cut = path.size();
    while (cut > 0 && !plat::IsPathSeparator(path[cut - 1]))
        --cut;
    return cut == 0 ? u"." : path.substr(0, cut);
}

// Whether two requests draw the same plates alike: the same page, raster and encoding.
bool SameSet(const PlateRequest& a, const PlateRequest& b) {
    return a.doc == b.doc && a.draw == b.draw && a.plates == b.plates && a.content == b.content &&
           a.width == b.width && a.height == b.height && a.dpi == b.dpi && a.dpiY == b.dpiY &&
           a.objectsSelected == b.objectsSelected &&
           a.encoding == b.encoding && a.jpegQuality == b.jpegQuality && a.creator == b.creator;
}

// One plate file of a page's plates drawn together.
struct SetPlate {
    PlateRequest request;  // as its own request will ask for it
    OutputStream out;
    std::unique_ptr<ImageWriter> image;
};

// The plates of a page written in one pass, waiting, unnamed, in the folders their requests will
// name, for those requests.
struct WrittenSet {
    PlateRequest first;  // the request that drew them
    std::vector<std::unique_ptr<SetPlate>> plates;  // by plate number - 1; null: none waits
};

enum class Together { NotDrawn, Written, Failed };

// Every plate of the page in one pass over it, when its document draws them so: the requested one
// into its file, the others into unnamed files of the same folder, kept in `set` for their own
// requests. NotDrawn (nothing written) where the plates are to be drawn one at a time.
Together DrawTogether(const PlateRequest& request, std::unique_ptr<WrittenSet>& set, std::string& why) {
    if (request.plates < 2 || request.content != pxt::PortContent::InkCoverage || !request.doc->DrawsPlatesTogether())
        return Together::NotDrawn;
    auto written = std::make_unique<WrittenSet>();
    written->first = request;
    const std::u16string folder = FolderOf(request.path);
    std::atomic<int64_t> bytes{0};
    for (int32_t plate = 1; plate <= request.plates; ++plate) {
        auto one = std::make_unique<SetPlate>();
        one->request = request;
        one->request.plate = plate;
        one->request.setup = SetupOf(request.doc, plate);
        one->request.path = SiblingPlatePath(request.path, request.plate, plate);
        if (one->request.path.empty())
            return Together::NotDrawn;
        const std::string shownAs = "plate " + std::to_string(plate);
        if (plate != request.plate && !one->out.CreateUnnamed(folder, shownAs))
            return Together::NotDrawn;
        written->plates.push_back(std::move(one));
    }
    SetPlate& asked = *written->plates[static_cast<size_t>(request.plate - 1)];
    if (!asked.out.Create(request.path, "plate " + std::to_string(request.plate)))
        return Refuse(why, asked.out.error()), Together::Failed;
    std::vector<std::unique_ptr<ThreadedPlatePort>> threaded;
    std::vector<pxt::DrawPort*> ports;
    for (const std::unique_ptr<SetPlate>& one : written->plates) {
        one->out.CountBytesInto(&bytes);
        WriteComments(one->out, one->request);
        one->image = std::make_unique<ImageWriter>(one->out, one->request);
        const bool own = one.get() == &asked;
        try {
            threaded.push_back(std::make_unique<ThreadedPlatePort>(one->image->port(), own ? request.progress : nullptr,
                                                                   own ? &bytes : nullptr));
        } catch (const std::system_error&) {
            return Together::NotDrawn;  // no thread to spare: one plate at a time, as before
        }
        ports.push_back(threaded.back().get());
    }
    try {
        request.doc->DrawPlates(ports.data(), request.plates, request.progress);
    } catch (const std::exception& e) {
        pxt::ReportFilterError(std::string("drawing the page failed: ") + e.what());
    }
    for (const std::unique_ptr<ThreadedPlatePort>& port : threaded)
        port->Finish();
    threaded.clear();
    ZebUtl::NoteBytesWritten(bytes.load());
    for (std::unique_ptr<SetPlate>& one : written->plates) {
        std::string failure;
        if (!one->image->End(failure) && one.get() != &asked)
            one.reset();  // drawn again, one at a time, when asked for
        else if (one.get() == &asked)
            why = failure;
    }
    if (!why.empty() || !asked.out.ok())
        return Refuse(why, asked.out.error()), Together::Failed;
    if (!asked.out.Close())
        return Refuse(why, asked.out.error()), Together::Failed;
    written->plates[static_cast<size_t>(request.plate - 1)].reset();
    set = std::move(written);
    return Together::Written;
}

// Plate `request.plate` from the set drawn together, named as the request asks; false (nothing
// written) when the set holds no such plate for it.
bool TakeFromSet(const PlateRequest& request, std::unique_ptr<WrittenSet>& set, std::string& why, bool& failed) {
    failed = false;
    if (!set || !SameSet(set->first, request) || request.plate < 1 || request.plate > request.plates) {
        set.reset();
        return false;
    }
    std::unique_ptr<SetPlate> one = std::move(set->plates[static_cast<size_t>(request.plate - 1)]);
    if (std::all_of(set->plates.begin(), set->plates.end(), [](const auto& p) { return p == nullptr; }))
        set.reset();
    if (!one || one->request.path != request.path || !one->out.Link(request.path))
        return false;
    // A write the system reports only at the close fails the plate as it would have failed it.
    if (!one->out.Close()) {
        failed = true;
        return Refuse(why, one->out.error());
    }
    return true;
}

int32_t ReadEpsInt(const char16_t* ini, const char16_t* key, int32_t defaultValue) {
    return static_cast<int32_t>(plat::GetPrivateProfileIntW(u"EPSExport", key, defaultValue, ini));
}

bool WriteEpsInt(const char16_t* ini, const char16_t* key, int32_t value) {
    return plat::WritePrivateProfileStringW(u"EPSExport", key, plat::FromUtf8(std::to_string(value).c_str()).c_str(), ini);
}

class EpsPlateFilter final : public pxt::HostFilter {
public:
    explicit EpsPlateFilter(const ColourTransforms* transforms) : transforms_(transforms) {}

    // The preview an EPS file carries when its binary header is on: resolution and depth. Whether
    // the header is on at all and of which kind ("IncludeHeader", "HeaderFormat") is the export's
    // own choice, asked by the DCS dialog: the DCS filter switches "IncludeHeader" off while these
    // options are shown.
    int32_t Options(FLTCLIPDATA* clip) override {
        const char16_t* ini = clip->GetAppIniFile();
        if (ini == nullptr)
            return Failed("EPS options: the host names no settings file");
        std::fputs("EPS options (an empty line keeps the value in brackets, q cancels)\n", stderr);
        int32_t dpi = 0, depth = 0;
        if (!ZebUtl::AskNumber("  Preview resolution in dots per inch, 1 to 1200",
                               ReadEpsInt(ini, u"Resolution", 72), 1, 1200, dpi) ||
            !ZebUtl::AskNumber("  Preview depth: 0 1-bit, 1 4-bit gray, 2 24-bit colour, 3 8-bit gray, 4 24-bit colour",
                               ReadEpsInt(ini, u"HeaderType", 3), 0, 4, depth))
        {
            pxt::ReportOptionsCancelled("EPS options: cancelled");
            return 0;
        }
        if (!WriteEpsInt(ini, u"Resolution", dpi) || !WriteEpsInt(ini, u"HeaderType", depth))
            return Failed("EPS options: the answers could not be written to the settings file");
        return 1;
    }

    int32_t Run(FLTCLIPDATA* clip, std::unique_ptr<pxt::FilterSession>&) override {
        std::string why;
        PlateRequest request;
        if (!ReadRequest(clip, transforms_, request, why))
            return Failed("EPS filter: " + why);
        const bool composite = request.plate == kCompositePage;
        ZebUtl::NoteExportStage(composite ? ZebUtl::ExportStage::Composite : ZebUtl::ExportStage::Plate, request.plate);
        if (request.progress != nullptr) {
            const std::string title = composite ? std::string("Composite")
                                                : "Plate " + std::to_string(request.plate) + " of " +
                                                      std::to_string(request.plates);
            request.progress->SetTitle(plat::FromUtf8(title.c_str()).c_str());
            request.progress->ReportProgress(0, 0);
        }
        const bool binaryHeader = request.ini != nullptr &&
                                  plat::GetPrivateProfileIntW(u"EPSExport", u"IncludeHeader", 0, request.ini) != 0;
        // The plates of a page that draws them together come from one pass over it: the first
        // plate asked for draws them all, and the others' requests take theirs.
        bool written = false, failed = false;
        if (!composite && !binaryHeader) {
            written = TakeFromSet(request, set_, why, failed);
            if (!written && !failed) {
                const Together together = DrawTogether(request, set_, why);
                written = together == Together::Written;
                failed = together == Together::Failed;
            }
        } else {
            set_.reset();
        }
        OutputStream out;
        if (failed || (!written && !WritePlateFile(out, request, binaryHeader, why))) {
            out.Close();
            plat::DeleteFileW(request.path.c_str());
            return Failed("EPS filter: " + why);
        }
        pxt::RecordWrittenFile({request.path, kFilterEps, request.plate, request.width, request.height,
                                8 * request.components, binaryHeader});
        // The file is complete and closed; no handle is left for the caller.
        clip->SetFileHandle(nullptr);
        // What the caller reports next is its own work with the plates, until the next plate or
        // the composite.
        if (request.plate == request.plates || composite)
            ZebUtl::NoteExportStage(ZebUtl::ExportStage::Assembly, 0);
        if (request.progress != nullptr)
            request.progress->SetTitle(u"Assembling the DCS file");
        return 1;
    }

private:
    const ColourTransforms* transforms_;
    std::unique_ptr<WrittenSet> set_;  // the plates drawn together that wait for their requests
};

}  // namespace

int64_t EpsPlateBytesAtMost(int32_t width, int32_t height, int32_t components, const char16_t* ini) {
    // The comments, the image dictionary and the trailer, with room for the longest title.
    constexpr int64_t kTextBytes = 8192;
    PlateEncoding encoding;
    std::string why;
    // A setting the filter refuses fails the first plate before anything is written; count it
    // at hex, the widest of the exact encodings, so that the refusal names the setting.
    if (!ReadPlateEncoding(ini, encoding, why))
        encoding = PlateEncoding::Hex;
    // How small a JPEG comes out shows only once it is encoded, and its worst case (six bytes a
    // sample at the bound, 1.6 measured on noise at quality 100) would refuse pages whose plates
    // take a fraction of their 8-bit size: JPEG plates are counted at that size, and one that
    // still grows past 2 GiB fails when it is written.
    if (encoding == PlateEncoding::Jpeg)
        encoding = PlateEncoding::Binary;
    return kTextBytes + EncodedBytesAtMost(encoding, int64_t{width} * components, height);
}

std::unique_ptr<pxt::HostFilter> MakeEpsPlateFilter(const ColourTransforms* transforms) {
    return std::make_unique<EpsPlateFilter>(transforms);
}

}  // namespace refhost
