// Reading a DCS 2.0 file back: the main file's binary header and comments, every plate it
// references, and the faults a RIP would trip over. The input is untrusted: every length in it is
// checked against the bytes that are really there before anything is read or allocated.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dcsinspect {

// Where bytes come from: a main file, a plate file, or a buffer in memory.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t Size() const = 0;
    // Up to `count` bytes from `offset` into `out`; fewer only at the end or on a read error.
    virtual size_t Read(uint64_t offset, void* out, size_t count) = 0;
    // Whether `other` reads the very same bytes: the same buffer, or the same file through any
    // name or link. A plate that is its own main file is told apart this way.
    virtual bool SameAs(const ByteSource& other) const = 0;
    // Whether this source reads the file at `path` (never true for a buffer).
    virtual bool Reads(const std::filesystem::path& path) const = 0;
};

// A view of bytes the caller keeps alive.
class BufferSource : public ByteSource {
public:
    explicit BufferSource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    uint64_t Size() const override { return bytes_.size(); }
    size_t Read(uint64_t offset, void* out, size_t count) override;
    bool SameAs(const ByteSource& other) const override;
    bool Reads(const std::filesystem::path&) const override { return false; }

private:
    std::span<const uint8_t> bytes_;
};

// A file on disk, read in bounded pieces: it is never loaded whole.
class FileSource : public ByteSource {
public:
    // Null when the file cannot be opened or is not a regular file; `reason` (when given) then
    // says why, in the system's words where the system gave a reason.
    static std::unique_ptr<FileSource> Open(const std::filesystem::path& path, std::string* reason = nullptr);
    uint64_t Size() const override { return size_; }
    size_t Read(uint64_t offset, void* out, size_t count) override;
    bool SameAs(const ByteSource& other) const override { return other.Reads(path_); }
    bool Reads(const std::filesystem::path& path) const override;

private:
    FileSource(std::ifstream file, uint64_t size, std::filesystem::path path)
        : file_(std::move(file)), size_(size), path_(std::move(path)) {}
    std::ifstream file_;
    uint64_t size_;
    std::filesystem::path path_;
};

// Finds the plate file that a local "%%PlateFile" line names. Returns null when there is none and
// says why in `reason`.
using LocalResolver = std::function<std::unique_ptr<ByteSource>(std::string_view name, std::string& reason)>;

// Plate files beside a main file in `folder`. Only the last piece of a name counts (after "/",
// "\" or ":"), and a link that leads out of the folder is not followed, so a reference can never
// reach outside the folder.
LocalResolver FolderResolver(std::filesystem::path folder);

// Each fault has its own exit code of the command; the values are part of its interface.
enum class Fault : int {
    None = 0,
    Usage = 1,               // bad command line
    Unreadable = 2,          // the file cannot be opened or read
    NotDcs = 3,              // not PostScript, or no "%%PlateFile" line
    HeaderSection = 4,       // a section of the binary header lies outside the file
    MalformedLine = 5,       // a comment line that cannot be read (unterminated name, bad number)
    LimitExceeded = 6,       // a line too long, too many lines or plates
    PlateNotEps = 7,         // a plate offset that does not land on an EPS file's first line
    PlateOutOfBounds = 8,    // a plate that runs past its section or the file
    PlatesOverlap = 9,       // two plates share bytes, or a plate lies in the main file
    LocalMissing = 10,       // a local plate file that cannot be found or opened
    LocalNotEps = 11,        // a local plate file that is not EPS
    CustomWithoutCmyk = 12,  // a custom colour with no "%%CMYKCustomColor" values
    PlateNotListed = 13,     // a plate whose colour no colour comment lists
    ColourWithoutPlate = 14, // a listed colour that has no plate
    ExtractFailed = 15,      // --extract could not write a file
    ProofFailed = 16,        // --proof could not make the picture
};

// A fault's short name (for JSON) and what it means (for --help).
struct FaultInfo {
    Fault fault;
    const char* name;
    const char* meaning;
};
std::span<const FaultInfo> Faults();
const FaultInfo& Describe(Fault fault);

struct Problem {
    Fault fault;
    std::string message;
};

// Guards against hostile input; the defaults are far above anything a real writer produces.
struct Limits {
    size_t maxLineBytes = 4096;
    size_t maxHeaderLines = 10000;
    size_t maxPlates = 1024;
    // How much of a plate's beginning is searched for its own "%%BoundingBox", and of the
    // composite's for its image.
    uint64_t plateCommentBytes = 65536;
};

struct BinaryHeader {
    bool present = false;
    uint32_t psOffset = 0, psLength = 0;
    uint32_t metafileOffset = 0, metafileLength = 0;
    uint32_t tiffOffset = 0, tiffLength = 0;
    uint16_t checksum = 0;  // 0xFFFF: none
};

struct BoundingBox {
    bool atEnd = false;  // "(atend)": the values come later in the file
    std::array<int64_t, 4> values{};
};

struct CustomColour {
    std::string name;
    std::optional<std::array<double, 4>> cmyk;
};

enum class PlateKind { Process, Custom, Unlisted };

struct Plate {
    std::string name;  // the decoded colour name, 8-bit text as written
    PlateKind kind = PlateKind::Unlisted;
    std::optional<std::array<double, 4>> cmyk;  // custom colours only
    bool local = false;
    std::string fileName;  // local form: the name as written
    uint64_t offset = 0;   // offset form: from the first byte of the whole file
    uint64_t size = 0;     // offset form: the length written; local form: the file's size
    std::optional<BoundingBox> boundingBox;
    int64_t imageWidth = 0;  // pixels across its first image, where its text names one; else 0
    bool readable = false;  // the plate's bytes exist and start like an EPS file
    size_t line = 0;        // the main file's line that references it, from 1
};

// What the main file draws after its header comments, for devices and programs that do not read
// the plates: the bytes from the end of the comments to the end of the PostScript section or to
// the first plate inside it.
struct Composite {
    uint64_t offset = 0, size = 0;
    // Of its first image, where its text names one: "gray", "RGB" or "CMYK", and the image's size
    // in pixels; empty and 0 when it draws something else.
    std::string colourSpace;
    int64_t width = 0, height = 0;
};

// The format of a file that has %%PlateFile lines.
inline constexpr std::string_view kDcsFormat = "DCS 2.0";

struct Report {
    // What the file is: "DCS 2.0" once a %%PlateFile line is read, else what it was found to be as
    // far as it was read ("TIFF image", "EPS file", ...); empty when it was not read at all.
    std::string format;
    uint64_t fileSize = 0;
    BinaryHeader header;
    std::string firstLine;  // the main file's "%!PS-Adobe-..." line
    std::optional<BoundingBox> boundingBox;
    std::optional<std::string> creator, title, creationDate;
    // The class of data "%%DocumentData" declares: "Clean7Bit", "Clean8Bit" or "Binary"; none
    // when the comments declare none, which DSC reads as 7-bit text.
    std::optional<std::string> documentData;
    std::vector<std::string> processColours;
    std::vector<CustomColour> customColours;
    std::vector<Plate> plates;
    std::optional<Composite> composite;  // none: the main file is its header comments alone
    std::vector<Problem> problems;

    // The first fault found, or None: the command's exit code.
    Fault FirstFault() const { return problems.empty() ? Fault::None : problems.front().fault; }
};

// Reads and checks the DCS 2.0 main file in `main`; never throws for any input (but may for
// lack of memory). Local plate files are looked up through `resolver`, which may be empty.
Report Inspect(ByteSource& main, const LocalResolver& resolver, const Limits& limits = {});
Report Inspect(std::span<const uint8_t> bytes, const LocalResolver& resolver, const Limits& limits = {});

// The report as plain lines and as one JSON object. `source` is the name shown for the file.
void WriteText(std::ostream& out, const Report& report, std::string_view source);
void WriteJson(std::ostream& out, const Report& report, std::string_view source);

// A name as the body of a PostScript string, with (, ), \ and control bytes escaped, so that
// any name prints on one line and reads back unchanged.
std::string EscapeName(std::string_view name);

// Writes every readable plate as an EPS file of its own, and the preview, into `folder` (which
// must exist). Returns the names written; problems go to `report.problems` as ExtractFailed.
std::vector<std::filesystem::path> Extract(Report& report, ByteSource& main, const LocalResolver& resolver,
                                           const std::filesystem::path& folder);

// The name a plate gets in --extract: "plate-<n>-<name>.eps", with every byte of the name that
// is not a letter, digit, "-" or "." replaced by "_", so it is a safe file name everywhere.
std::string PlateFileName(size_t index, std::string_view name);

}  // namespace dcsinspect
