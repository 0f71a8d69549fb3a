/*
 * Checks the target, the inks and the size before anything is rendered, then copies the plates
 * into a temporary folder, has Ghostscript turn each into a gray picture, and merges those
 * pictures row by row into one sRGB PNG. WriteProof drives the steps; a helper that can fail
 * returns false and leaves its reason in `why`. ProofRows pulls one row at a time from every open
 * GrayFile, so the plates must agree in size and the rows must be taken in order. PublishPng puts
 * the picture in place by a rename, so a failed run leaves an earlier proof as it was.
 */
#include "Proof.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <vector>

#include <png.h>
#include <unistd.h>

#include "PsText.h"
#include "refhost/colour/ColourProfiles.h"
#include "refhost/page/ChildProcess.h"
#include "refhost/page/Page.h"

namespace dcsinspect {

namespace {

namespace fs = std::filesystem;

// Limits the run for one plate, not the run for the whole set.
constexpr int kGhostscriptSeconds = 300;
// One pixel per point, for a set where no plate gives both an image width and a usable box.
constexpr int kFallbackDpi = 72;
// Caps the resolution worked out from the plates; a requested one goes to CheckSize without this
// cap.
constexpr int kMaxDpi = 4800;
constexpr double kPointsPerInch = 72.0;
constexpr double kInchesPerMetre = 1 / 0.0254;

// Deletes the folder when it leaves scope, whichever return is taken. A copy would delete the
// folder at its own end too, so keep a single object per folder.
struct FolderRemoval {
    fs::path folder;
    ~FolderRemoval() {
        // With an error code, a file that cannot be deleted is passed over instead of throwing out
        // of a destructor.
        std::error_code ec;
        if (!folder.empty())
            fs::remove_all(folder, ec);
    }
};

// A folder of the proof's own in the system's temporary folder; empty on failure.
fs::path MakeFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/dcs-proof.XXXXXX";
    // mkdtemp overwrites the X's in `pattern` itself, so afterwards the string holds the real
    // folder name.
    return ::mkdtemp(pattern.data()) != nullptr ? fs::path(pattern) : fs::path();
}

// The plate's ink as the host mixes it: a process ink, or a custom one by its CMYK equivalent.
bool PlateInk(const Plate& plate, refhost::Ink& ink, std::string& why) {
    const std::u16string name(plate.name.begin(), plate.name.end());
    const struct {
        const char* name;
        int32_t c, m, y, k;
    } process[] = {{"Cyan", 255, 0, 0, 0}, {"Magenta", 0, 255, 0, 0}, {"Yellow", 0, 0, 255, 0}, {"Black", 0, 0, 0, 255}};
    // The name must match exactly, case included. A process plate with another name falls through
    // to the refusal below, even if it has a CMYK equivalent.
    if (plate.kind == PlateKind::Process) {
        for (const auto& p : process) {
            if (plate.name == p.name) {
                ink = {name, p.c, p.m, p.y, p.k};
                return true;
            }
        }
    }
    if (plate.kind != PlateKind::Custom || !plate.cmyk) {
        why = "the plate " + Printable(plate.name) + " has no CMYK equivalent to show it by";
        return false;
    }
    int32_t values[4];
    // Fractions are clamped and then scaled to 0..255: 0.5 gives 127.5, which lround takes to 128,
    // and 1.2 gives 255.
    for (size_t i = 0; i < 4; ++i)
        values[i] = static_cast<int32_t>(std::lround(std::clamp((*plate.cmyk)[i], 0.0, 1.0) * 255.0));
    ink = {name, values[0], values[1], values[2], values[3]};
    return true;
}

// The resolution the plates were made at: the first image's pixels over the plate's width.
int PlatesDpi(const Report& report) {
    for (const Plate& plate : report.plates) {
        if (plate.imageWidth <= 0 || !plate.boundingBox || plate.boundingBox->atEnd)
            continue;
        const int64_t points = plate.boundingBox->values[2] - plate.boundingBox->values[0];
        // An image 2550 pixels wide over a 612 point box gives 2550 * 72 / 612 = 300 dpi. The
        // clamp is done in double, before the cast, so a huge ratio cannot overflow the int.
        if (points > 0)
            return static_cast<int>(std::clamp<double>(std::round(plate.imageWidth * kPointsPerInch / points), 1, kMaxDpi));
    }
    return kFallbackDpi;
}

// The proof's size at `dpi`, from the first plate's bounding box; false with the reason when it is
// larger than a proof is.
bool CheckSize(const Report& report, int dpi, std::string& why) {
    for (const Plate& plate : report.plates) {
        if (!plate.boundingBox || plate.boundingBox->atEnd)
            continue;
        const auto& v = plate.boundingBox->values;
        // A box of 612 x 792 points at 300 dpi comes to 2550 x 3300 pixels. The sides stay doubles
        // so that their product cannot overflow before it is compared.
        const double width = std::ceil((v[2] - v[0]) * dpi / kPointsPerInch);
        const double height = std::ceil((v[3] - v[1]) * dpi / kPointsPerInch);
        if (width > kMaxProofSide || height > kMaxProofSide || width * height > static_cast<double>(kMaxProofPixels)) {
            why = "a proof of " + std::to_string(static_cast<int64_t>(width)) + " x " +
                  std::to_string(static_cast<int64_t>(height)) + " pixels at " + std::to_string(dpi) +
                  " dpi is larger than a proof is (give a lower --dpi)";
            return false;
        }
        return true;
    }
    // Without a usable box on any plate there is nothing to measure, and the size passes.
    return true;
}

// A binary PGM file as Ghostscript writes it, read a row at a time.
class GrayFile {
public:
    // Reads the header and leaves the stream at the first sample. Requiring a maximum of 255 means
    // one byte per sample, which is why Read can take `width_` bytes as a row.
    bool Open(const fs::path& path) {
        in_.open(path, std::ios::binary);
        std::string magic;
        int64_t maxValue = 0;
        if (!(in_ >> magic) || magic != "P5" || !Number(width_) || !Number(height_) || !Number(maxValue) ||
            maxValue != 255 || width_ <= 0 || height_ <= 0)
            return false;
        // Exactly one byte is skipped: skipping all white space would also swallow leading samples
        // whose value happens to be one, such as gray level 32.
        in_.get();  // the one white-space byte before the samples
        return in_.good();
    }
    // Rows come in file order with no way back; `row` must have room for width() bytes, and a
    // short row returns false.
    bool Read(uint8_t* row) {
        return static_cast<bool>(in_.read(reinterpret_cast<char*>(row), static_cast<std::streamsize>(width_)));
    }
    int64_t width() const { return width_; }
    int64_t height() const { return height_; }

private:
    // The next number, past white space and comments.
    bool Number(int64_t& value) {
        // Loops because several comment lines may follow one another, with white space between
        // them.
        while (in_ >> std::ws && in_.peek() == '#')
            in_.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        return static_cast<bool>(in_ >> value);
    }

    std::ifstream in_;
    int64_t width_ = 0, height_ = 0;
};

// The plate EPS file at `eps` rendered by Ghostscript at `dpi` over its bounding box into `pgm`.
bool RenderPlate(const fs::path& eps, const fs::path& pgm, int dpi, std::string& why) {
    std::string output = "-sOutputFile=";
    // Ghostscript reads % in an output name as the start of a page number format, so a literal
    // one, perhaps from TMPDIR, is doubled.
    for (char c : pgm.string())
        output += c == '%' ? std::string("%%") : std::string(1, c);
    const refhost::ChildResult run =
        refhost::RunChild({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pgmraw", "-r" + std::to_string(dpi),
                           "-dEPSCrop", output, "-f", eps.string()},
                          pgm.parent_path().string(), {"GS_OPTIONS", "GS_LIB", "GS_DEVICE"}, kGhostscriptSeconds);
    // Checked first because a child that never started has no exit code to judge; its own reason
    // is passed on.
    if (!run.started) {
        why = run.why + " (a proof needs Ghostscript: the ghostscript package)";
        return false;
    }
    if (run.timedOut || run.printedTooMuch || run.stopped || run.exitCode != 0) {
        why = "Ghostscript could not render the plate " + eps.filename().string() +
              (run.timedOut ? " within " + std::to_string(kGhostscriptSeconds) + " s" : "");
        return false;
    }
    return true;
}

// Rows of the proof: the plates' rows combined into the inks' C M Y K, shown in sRGB.
class ProofRows {
public:
    // Needs at least one plate, already opened, since the width comes from plates[0]. `plates` and
    // `transforms` are kept by reference and must outlive this object, and `inks` must be in the
    // order of `plates`.
    ProofRows(std::vector<GrayFile>& plates, const std::vector<refhost::Ink>& inks,
              const refhost::ColourTransforms& transforms)
        : plates_(plates), colours_(inks), transforms_(transforms), width_(static_cast<size_t>(plates[0].width())),
          coverage_(plates.size(), std::vector<uint8_t>(width_)), columns_(width_), cmyk_(4 * width_) {
        // Column x maps to itself: 0, 1, 2 and so on up to the width less one.
        for (size_t x = 0; x < width_; ++x)
            columns_[x] = static_cast<uint32_t>(x);
    }
    // Reads one row from each plate, turns gray into coverage (level 200 becomes 55), mixes to
    // four bytes a pixel and converts to three, so `rgb` needs 3 * width bytes. After a false
    // return some plates may be a row ahead of others, so the call cannot be repeated.
    bool Next(uint8_t* rgb) {
        std::vector<const uint8_t*> inks;
        for (size_t i = 0; i < plates_.size(); ++i) {
            if (!plates_[i].Read(coverage_[i].data()))
                return false;
            // Ghostscript renders full ink black: coverage is what the gray level lacks of white.
            for (uint8_t& level : coverage_[i])
                level = static_cast<uint8_t>(255 - level);
            inks.push_back(coverage_[i].data());
        }
        colours_.Row(inks.data(), columns_.data(), width_, pxt::PortContent::CompositeCmyk, cmyk_.data());
        transforms_.ToRgb(cmyk_.data(), rgb, width_);
        return true;
    }

private:
    std::vector<GrayFile>& plates_;
    refhost::CompositeColours colours_;
    const refhost::ColourTransforms& transforms_;
    // Declared before the buffers because members are initialised in declaration order and their
    // sizes use it.
    size_t width_;
    std::vector<std::vector<uint8_t>> coverage_;
    std::vector<uint32_t> columns_;
    std::vector<uint8_t> cmyk_;
};

// Shared between WritePng and PngError through libpng's error pointer: where to jump back to, and
// the message that has to survive the jump.
struct PngFailure {
    jmp_buf jump;
    char message[256];
};

// libpng requires that an error handler does not return, hence the jump. The text is copied first,
// cut to 255 characters if longer.
void PngError(png_structp png, png_const_charp message) {
    auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
    std::snprintf(failure->message, sizeof failure->message, "%s", message);
    std::longjmp(failure->jump, 1);
}

// Passing an empty handler keeps libpng's default one from printing warnings to stderr.
void PngWarning(png_structp, png_const_charp) {}

// The proof as an 8-bit sRGB PNG into `file`. Nothing that owns memory lives in this frame, which
// libpng's errors jump back to.
bool WritePng(FILE* file, uint32_t width, uint32_t height, int dpi, ProofRows& rows, uint8_t* row,
              std::string& why) {
    PngFailure failure{};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, PngError, PngWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // Covers both failures at once: `info` is also null when `png` is, and the destroy call
    // accepts a null structure.
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        why = "libpng cannot start";
        return false;
    }
    // Errors in the libpng calls below arrive here. `png` and `info` are not changed between
    // setjmp and such a jump, so their values still hold for the clean-up.
    if (setjmp(failure.jump) != 0) {
        png_destroy_write_struct(&png, &info);
        why = std::string("libpng: ") + failure.message;
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_RELATIVE);
    // PNG stores resolution per metre: 300 dpi is 300 / 0.0254 = 11811.02, stored as 11811.
    const auto perMetre = static_cast<png_uint_32>(std::lround(dpi * kInchesPerMetre));
    png_set_pHYs(png, info, perMetre, perMetre, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; ++y) {
        if (!rows.Next(row)) {
            png_destroy_write_struct(&png, &info);
            why = "a rendered plate ends early";
            return false;
        }
        png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// `rows` as the PNG `target`: written into a temporary file beside it, synced, renamed over it.
bool PublishPng(const fs::path& target, uint32_t width, uint32_t height, int dpi, ProofRows& rows, std::string& why) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // The row buffer belongs to this frame rather than WritePng's, so a libpng jump cannot skip
    // its destructor. The size_t factor keeps 3 * width out of 32-bit arithmetic.
    std::vector<uint8_t> row(size_t{3} * width);
    // The same folder as the target keeps the rename within one file system, where it replaces the
    // target in one step.
    std::string temporary = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        why = "cannot write in " + Printable(folder.string()) + ": " + std::strerror(errno);
        return false;
    }
    FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        // The reason is taken before close and unlink, which may change errno.
        why = std::strerror(errno);
        ::close(fd);
        ::unlink(temporary.c_str());
        return false;
    }
    bool ok = WritePng(file, width, height, dpi, rows, row.data(), why);
    // The flush hands stdio's buffer to the system, and only then can fsync put all of it on disk;
    // both come before the rename.
    if (ok && (std::fflush(file) != 0 || ::fsync(fd) != 0)) {
        why = std::strerror(errno);
        ok = false;
    }
    // Closes the file, and `fd` with it, after a failure too; an earlier reason is not
    // overwritten.
    if (std::fclose(file) != 0 && ok) {
        why = std::strerror(errno);
        ok = false;
    }
    if (ok && std::rename(temporary.c_str(), target.c_str()) != 0) {
        why = std::strerror(errno);
        ok = false;
    }
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}

}  // namespace

bool WriteProof(Report& report, ByteSource& main, const LocalResolver& resolver, const ProofRequest& request,
                std::string& why) {
    std::error_code ec;
    // Looks at the link itself, not at what it points to, so a symbolic link is refused instead of
    // being replaced by the rename. A path that does not exist yet passes.
    const fs::file_status status = fs::symlink_status(request.png, ec);
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        why = Printable(request.png.string()) + " is not a regular file; a proof replaces only a file";
        return false;
    }
    std::vector<uint8_t> profile;
    if (!request.cmykProfile.empty() &&
        !refhost::ReadProfile(request.cmykProfile, refhost::ProfileSpace::Cmyk, profile, why)) {
        why = "--cmyk-profile " + Printable(request.cmykProfile) + ": " + why;
        return false;
    }
    // inks[i] belongs to report.plates[i]; the rendered plates below keep the same order.
    std::vector<refhost::Ink> inks(report.plates.size());
    for (size_t i = 0; i < report.plates.size(); ++i) {
        if (!report.plates[i].readable) {
            why = "the plate " + Printable(report.plates[i].name) + " cannot be read";
            return false;
        }
        if (!PlateInk(report.plates[i], inks[i], why))
            return false;
    }
    if (inks.empty()) {
        why = "the set has no plates";
        return false;
    }
    const int dpi = request.dpi > 0 ? request.dpi : PlatesDpi(report);
    if (!CheckSize(report, dpi, why))
        return false;
    bool missing = false;
    const std::unique_ptr<refhost::ColourTransforms> transforms = refhost::MakeTransforms(profile, missing, why);
    if (!transforms)
        return false;
    const FolderRemoval removal{MakeFolder()};
    if (removal.folder.empty()) {
        why = std::string("no temporary folder for the plates: ") + std::strerror(errno);
        return false;
    }
    // Extract reports trouble by adding to the report, so the count from before shows whether this
    // call added anything. On failure the additions move into `why` and the list is cut back to
    // that count.
    const size_t faults = report.problems.size();
    Extract(report, main, resolver, removal.folder);
    if (report.problems.size() > faults) {
        why = "the plates cannot be copied out: " + report.problems.back().message;
        report.problems.resize(faults);
        return false;
    }
    // Declared after `removal`, so the files are closed before their folder is deleted.
    std::vector<GrayFile> plates(report.plates.size());
    for (size_t i = 0; i < report.plates.size(); ++i) {
        const fs::path pgm = removal.folder / ("plate-" + std::to_string(i + 1) + ".pgm");
        if (!RenderPlate(removal.folder / PlateFileName(i + 1, report.plates[i].name), pgm, dpi, why))
            return false;
        if (!plates[i].Open(pgm)) {
            why = "Ghostscript rendered the plate " + Printable(report.plates[i].name) + " as no gray picture";
            return false;
        }
        // ProofRows uses the first plate's width for every row buffer, and the first plate's
        // height sets how many rows are read from each.
        if (plates[i].width() != plates[0].width() || plates[i].height() != plates[0].height()) {
            why = "the plates differ in size: " + Printable(report.plates[i].name) + " renders other than " +
                  Printable(report.plates[0].name);
            return false;
        }
    }
    ProofRows rows(plates, inks, *transforms);
    return PublishPng(request.png, static_cast<uint32_t>(plates[0].width()), static_cast<uint32_t>(plates[0].height()),
                      dpi, rows, why);
}

}  // namespace dcsinspect
