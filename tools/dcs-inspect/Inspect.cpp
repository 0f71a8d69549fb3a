// Reading a DCS 2.0 main file: the binary header, the header comments, and a check of every
// plate they reference. Each fault found goes on the report with its own message; only the
// faults that leave nothing further to read end the inspection early.
#include <algorithm>
#include <charconv>
#include <set>

#include "DcsInspect.h"
#include "PsText.h"

namespace dcsinspect {

namespace {

// These four bytes open a file that carries a binary header. ReadBinaryHeader compares them with
// the start of the file, and when they are absent it takes the whole file as PostScript.
constexpr uint8_t kMarker[4] = {0xC5, 0xD0, 0xD3, 0xC6};
// The count is 4 marker bytes, six 4-byte offsets and lengths, and a 2-byte checksum: 4 + 24 + 2 =
// 30. It is also the lowest offset at which a section may start, and the distance OffsetHint tries
// when offsets look shifted.
constexpr uint64_t kBinaryHeaderBytes = 30;
// The main file's first line is held only to this prefix, with any version after it, while a plate
// must match the longer signature below in full.
constexpr std::string_view kPostScript = "%!PS-Adobe-";
constexpr std::string_view kEpsSignature = "%!PS-Adobe-3.0 EPSF";
constexpr std::string_view kEndComments = "%%EndComments";
// What a file is found to be when it is no DCS 2.0 file (or not yet known to be one).
constexpr std::string_view kUnknownFormat = "unknown format";
constexpr std::string_view kEmptyFile = "empty file";
constexpr std::string_view kDosEpsFile = "DOS EPS file";
constexpr std::string_view kEpsFile = "EPS file";
constexpr std::string_view kPostScriptFile = "PostScript file";
constexpr std::string_view kDcs1File = "DCS 1.0 file";

// What a file given as a DCS file often turns out to be, told by its first bytes.
struct Signature {
    // The bytes are matched as a prefix of the 8 bytes NotPostScript reads. The PNG entry fills
    // all 8, so a longer signature would never match unless that buffer grows too.
    std::string_view bytes;
    std::string_view format;
};
// The two TIFF entries give their length explicitly because each holds a NUL byte. Built from the
// bare literal, a string_view would stop there, leaving "II*" and "MM", and the second would match
// far too much.
constexpr Signature kSignatures[] = {
    {{"II*\0", 4}, "TIFF image"},
    {{"MM\0*", 4}, "TIFF image"},
    {"%PDF-", "PDF document"},
    {"\x89PNG\r\n\x1A\n", "PNG image"},
    {"\xFF\xD8\xFF", "JPEG image"},
    {"GIF8", "GIF image"},
    {"\xD7\xCD\xC6\x9A", "Windows metafile"},
};

// The comments that name the plates of the older, four-plate DCS format.
constexpr std::string_view kDcs1Comments[] = {"%%CyanPlate:", "%%MagentaPlate:", "%%YellowPlate:", "%%BlackPlate:"};

// Assembles the value byte by byte, so the result does not depend on the host's byte order or on
// alignment. The bytes 1E 00 00 00 give 30. The casts come before the shifts because a byte
// promoted to int could overflow when shifted by 24.
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

std::string Quoted(std::string_view name) { return "(" + EscapeName(name) + ")"; }

// Writes a place the way a %%PlateFile line does, for example "#812 640", so a message can be
// matched against the comment it concerns.
std::string Location(uint64_t offset, uint64_t size) {
    return "#" + std::to_string(offset) + " " + std::to_string(size);
}

// Folds ASCII letters only and ignores the locale. The four-iterator form of std::equal also
// compares lengths, so "EPS" does not match "EPSF" and callers have to test for both.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return (x >= 'a' && x <= 'z' ? x - 32 : x) == (y >= 'a' && y <= 'z' ? y - 32 : y);
    });
}

// Whether bytes [offset, offset + size) of `source` begin with an EPS file's first line.
bool StartsLikeEps(ByteSource& source, uint64_t offset, uint64_t size) {
    // The offset is compared with the source size before the subtraction, since an offset past the
    // end would make the unsigned difference wrap to a huge number and pass the last test.
    if (size < kEpsSignature.size() || offset > source.Size() || source.Size() - offset < kEpsSignature.size())
        return false;
    char start[kEpsSignature.size()];
    // A short read counts as no match, so the comparison never looks at bytes of the buffer that
    // were not filled.
    return source.Read(offset, start, sizeof start) == sizeof start &&
           std::string_view(start, sizeof start) == kEpsSignature;
}

// The first bytes at `offset`, for a message that says what is there instead.
std::string FoundAt(ByteSource& source, uint64_t offset) {
    char start[20];
    const size_t n = offset < source.Size() ? source.Read(offset, start, sizeof start) : 0;
    if (n == 0)
        return "nothing";
    return "\"" + Printable(std::string_view(start, n)) + "\"";
}

// The value of a "%%BoundingBox:" comment: four integers, or "(atend)".
std::optional<BoundingBox> ParseBoundingBox(std::string_view value, std::string& error) {
    BoundingBox box;
    // The deferred form is a success, not an error: only atEnd is set, and callers have to test it
    // before they use the numbers.
    if (Trim(value) == "(atend)") {
        box.atEnd = true;
        return box;
    }
    Tokens tokens(value);
    for (int64_t& v : box.values) {
        const std::optional<int64_t> number = ParseInteger(tokens.Word());
        if (!number) {
            error = "%%BoundingBox needs four integers";
            return std::nullopt;
        }
        v = *number;
    }
    // Four good numbers followed by anything else are rejected as a whole, so a box is either
    // taken from a complete value or not at all.
    if (!tokens.AtEnd()) {
        error = "unexpected text after the four numbers of %%BoundingBox";
        return std::nullopt;
    }
    return box;
}

// Carries one inspection from start to finish. Reading the header sets the section bounds, reading
// the comments fills the plate and colour lists, and the later checks work on those lists.
// Findings go into the caller's report as they are made, so an inspection that ends early still
// leaves what was learned up to then. The source, resolver, limits and report are held by
// reference and must outlive the object.
class Inspector {
public:
    Inspector(ByteSource& main, const LocalResolver& resolver, const Limits& limits, Report& report)
        : main_(main), resolver_(resolver), limits_(limits), report_(report) {}

    void Run() {
        report_.fileSize = main_.Size();
        const bool read = ReadBinaryHeader() && ReadComments();
        // The format is set even when reading stopped early, so the report can still name a PDF or
        // an empty file. It depends on the count of %%PlateFile lines, not on the plates stored: a
        // file whose only plate line is malformed is still reported as DCS 2.0.
        report_.format = plateLines_ > 0 ? std::string(kDcsFormat) : std::string(format_);
        if (!read)
            return;
        if (plateLines_ == 0) {
            NoPlateFile();
            return;
        }
        // The plates are checked first because this sets their readable flag, and CheckOverlaps
        // compares only plates that have it.
        for (size_t i = 0; i < report_.plates.size(); ++i)
            CheckPlate(report_.plates[i], Label(i));
        CheckOverlaps();
        CheckColours();
        ReadComposite();
    }

private:
    // Names the colour list that a "%%+" line continues. None means the comment before it was not
    // one of the three list comments, and the continuation is then ignored.
    enum class List { None, Process, Custom, Cmyk };

    // Only records the problem. Whether work goes on is decided by the caller through its own
    // return, which is how several faults can be reported in one run.
    void Fail(Fault fault, std::string message) { report_.problems.push_back({fault, std::move(message)}); }

    // The number is the plate's position among the stored plates, counted from 1. A %%PlateFile
    // line that could not be parsed stores nothing and therefore takes no number.
    std::string Label(size_t index) const {
        return "plate " + std::to_string(index + 1) + " " + Quoted(report_.plates[index].name);
    }

    std::string SectionName() const { return report_.header.present ? "the PostScript section" : "the file"; }

    // False when the PostScript section cannot be found, which leaves nothing to read.
    bool ReadBinaryHeader() {
        // Until a binary header says otherwise, the section is the whole file. These bounds stay
        // in force when the marker is missing.
        sectionBegin_ = 0;
        sectionEnd_ = main_.Size();
        uint8_t bytes[kBinaryHeaderBytes];
        const size_t n = main_.Read(0, bytes, sizeof bytes);
        // The length test comes first so that a file shorter than the marker is not compared
        // against unread bytes. Such a file is no error here and goes on to ReadComments.
        if (n < sizeof kMarker || !std::equal(kMarker, kMarker + 4, bytes))
            return true;
        BinaryHeader& h = report_.header;
        h.present = true;
        format_ = kDosEpsFile;
        // The marker matched but the header is cut short, so none of its offsets are read; some of
        // their bytes would be uninitialised.
        if (n < sizeof bytes) {
            Fail(Fault::HeaderSection, "binary header: the file ends after " + std::to_string(n) +
                                           " of the header's 30 bytes");
            return false;
        }
        h.psOffset = Le32(bytes + 4);
        h.psLength = Le32(bytes + 8);
        h.metafileOffset = Le32(bytes + 12);
        h.metafileLength = Le32(bytes + 16);
        h.tiffOffset = Le32(bytes + 20);
        h.tiffLength = Le32(bytes + 24);
        h.checksum = static_cast<uint16_t>(bytes[28] | bytes[29] << 8);
        // Unlike a preview, the PostScript section may not be empty, because the comments and
        // offset plates are looked for inside it.
        if (h.psLength == 0) {
            Fail(Fault::HeaderSection, "binary header: the PostScript section is empty");
            return false;
        }
        if (!SectionInFile("PostScript", h.psOffset, h.psLength))
            return false;
        // The bounds are stored before the previews are checked, since PreviewInFile compares
        // against them. A bad preview is reported but does not stop the inspection, as nothing
        // read later depends on it.
        sectionBegin_ = h.psOffset;
        sectionEnd_ = static_cast<uint64_t>(h.psOffset) + h.psLength;
        PreviewInFile("metafile", h.metafileOffset, h.metafileLength);
        PreviewInFile("TIFF", h.tiffOffset, h.tiffLength);
        return true;
    }

    bool SectionInFile(const std::string& what, uint32_t offset, uint32_t length) {
        // The sum is made in 64 bits because two 32-bit fields can overflow. Offset 30 with length
        // 4294967290 would wrap to 24 and seem to fit in any file.
        const uint64_t end = static_cast<uint64_t>(offset) + length;
        if (offset >= kBinaryHeaderBytes && end <= main_.Size())
            return true;
        const std::string section = "binary header: the " + what + " section at " + std::to_string(offset) + ", " +
                                    std::to_string(length) + " bytes, ";
        if (offset < kBinaryHeaderBytes)
            Fail(Fault::HeaderSection, section + "starts inside the 30-byte binary header");
        else
            Fail(Fault::HeaderSection, section + "lies outside the file of " + std::to_string(main_.Size()) + " bytes");
        return false;
    }

    // A preview of length 0 is absent, whatever its offset says.
    void PreviewInFile(const std::string& what, uint32_t offset, uint32_t length) {
        if (length == 0 || !SectionInFile(what, offset, length))
            return;
        const uint64_t end = static_cast<uint64_t>(offset) + length;
        // Both ranges exclude their end, so sections that merely touch do not overlap: a preview
        // covering 30 to 100 is accepted beside PostScript that starts at 100.
        if (offset < sectionEnd_ && end > sectionBegin_)
            Fail(Fault::HeaderSection, "binary header: the " + what + " section at " + std::to_string(offset) +
                                           ", " + std::to_string(length) + " bytes, overlaps the PostScript section");
    }

    // False when the comments cannot be read on, which ends the inspection.
    bool ReadComments() {
        // This can only be a file of zero bytes, because a binary header with an empty PostScript
        // section has already ended the inspection.
        if (sectionBegin_ == sectionEnd_) {
            format_ = kEmptyFile;
            Fail(Fault::NotDcs, "the file is empty");
            return false;
        }
        LineReader reader(main_, sectionBegin_, sectionEnd_, limits_.maxLineBytes);
        std::string line;
        for (size_t number = 1;; ++number) {
            const LineReader::Status status = reader.Next(line);
            if (status == LineReader::Status::End)
                break;
            if (status == LineReader::Status::ReadError) {
                Fail(Fault::Unreadable, "read error near byte " + std::to_string(reader.Position()));
                return false;
            }
            // Tested before the line's length, so that an image or other binary file without early
            // line breaks is reported as what it is and not as an overlong comment.
            if (number == 1 && !std::string_view(line).starts_with(kPostScript)) {
                NotPostScript();
                return false;
            }
            if (status == LineReader::Status::TooLong) {
                // Binary data after the comments is no fault; an endless comment is.
                if (line.front() != '%')
                    break;
                Fail(Fault::LimitExceeded, "line " + std::to_string(number) + " is longer than " +
                                               std::to_string(limits_.maxLineBytes) + " bytes");
                return false;
            }
            // Every line read counts towards the limit, blank ones included, because this test
            // stands before the one that skips them.
            if (number > limits_.maxHeaderLines) {
                Fail(Fault::LimitExceeded, "more than " + std::to_string(limits_.maxHeaderLines) +
                                               " lines of header comments");
                return false;
            }
            if (number == 1) {
                report_.firstLine = line;
                // Replaces the DOS EPS format set by the binary header. Once the first line is
                // known, the PostScript inside decides the format, and NoPlateFile chooses its
                // wording from it.
                format_ = line.find(" EPSF") != std::string::npos ? kEpsFile : kPostScriptFile;
                commentsEnd_ = reader.Position();
                continue;
            }
            // Blank lines neither end the comments nor move commentsEnd_. Skipping them here also
            // guarantees that the line.front() below is not called on an empty string.
            if (Trim(line).empty())
                continue;
            if (line.front() != '%')
                break;
            // Moved past each accepted comment, including %%EndComments itself, before the loop
            // can end. The first line that is not a comment is left outside and becomes the start
            // of the possible composite.
            commentsEnd_ = reader.Position();
            if (std::string_view(line).starts_with(kEndComments))
                break;
            // Reached only by lines that do not begin with "%%EndComments", so a match found in
            // the call lies further along the line.
            CheckCommentText(line, number);
            Comment(line, number);
        }
        return true;
    }

    void NoPlateFile() {
        const std::string what = format_ == kEpsFile    ? "an EPS file"
                                 : format_ == kDcs1File ? "a DCS 1.0 file (plates named by %%CyanPlate and the like)"
                                                        : "a PostScript file";
        Fail(Fault::NotDcs, what + " with no %%PlateFile line in its header comments: not a DCS 2.0 main file");
    }

    void NotPostScript() {
        char start[8];
        // The view is as long as the number of bytes read, so a file shorter than 8 bytes is
        // compared only on what it has.
        const std::string_view bytes(start, main_.Read(sectionBegin_, start, sizeof start));
        const auto known = std::find_if(std::begin(kSignatures), std::end(kSignatures),
                                        [&](const Signature& s) { return bytes.starts_with(s.bytes); });
        const std::string section = report_.header.present ? "the PostScript section" : "the file";
        if (known == std::end(kSignatures)) {
            Fail(Fault::NotDcs, section + " does not begin with \"%!PS-Adobe-\": not a PostScript file");
            return;
        }
        // A recognised signature also becomes the reported format. An unrecognised one leaves the
        // format as it was, which is "DOS EPS file" after a binary header and "unknown format"
        // otherwise.
        format_ = known->format;
        Fail(Fault::NotDcs, section + " is a " + std::string(format_) + ", not a PostScript file");
    }

    void CheckCommentText(std::string_view line, size_t number) {
        // Readers that take any line holding "%%EndComments" for the end of the header comments
        // (as simple ones do) would stop at this line; a name can bring that text into any comment.
        if (line.find(kEndComments) != std::string_view::npos)
            Fail(Fault::MalformedLine, "line " + std::to_string(number) + " holds \"" + std::string(kEndComments) +
                                           "\" after its start: a reader that looks for it anywhere in a line ends "
                                           "the header comments there");
        // A file of the older format, given for a DCS 2.0 file, is told apart by its own comments.
        for (std::string_view keyword : kDcs1Comments) {
            // Only changes the format. It matters when no %%PlateFile line turns up, since Run
            // reports DCS 2.0 as soon as there is one.
            if (line.starts_with(keyword))
                format_ = kDcs1File;
        }
    }

    void Comment(std::string_view line, size_t number) {
        if (line.starts_with("%%+")) {
            ListValue(continued_, line.substr(3), number);
            return;
        }
        // Any comment other than "%%+" ends the current list, and the list comments below set it
        // again. Without this reset, the continuation of an unrelated comment would add its words
        // to the last colour list.
        continued_ = List::None;
        // Only the first colon separates keyword and value, so a title that contains colons is
        // kept whole. A comment without a colon is all keyword, with an empty value.
        const size_t colon = line.find(':');
        const std::string_view keyword = Trim(line.substr(0, colon));
        const std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
        if (keyword == "%%BoundingBox") {
            MainBoundingBox(value, number);
        } else if (keyword == "%%Creator") {
            Text(report_.creator, value);
        } else if (keyword == "%%Title") {
            Text(report_.title, value);
        } else if (keyword == "%%CreationDate") {
            Text(report_.creationDate, value);
        } else if (keyword == "%%DocumentData") {
            DocumentData(value, number);
        } else if (keyword == "%%DocumentProcessColors") {
            continued_ = List::Process;
            ListValue(continued_, value, number);
        } else if (keyword == "%%DocumentCustomColors") {
            continued_ = List::Custom;
            ListValue(continued_, value, number);
        } else if (keyword == "%%CMYKCustomColor") {
            continued_ = List::Cmyk;
            ListValue(continued_, value, number);
        } else if (keyword == "%%PlateFile") {
            PlateFile(value, number);
        }
    }

    // The first of a repeated comment counts, as for any DSC header comment.
    static void Text(std::optional<std::string>& field, std::string_view value) {
        // An empty value also counts as the first one, because the field is then set to an empty
        // string and a later comment cannot replace it.
        if (!field)
            field = std::string(Trim(value));
    }

    void DocumentData(std::string_view value, size_t number) {
        if (report_.documentData)
            return;
        const std::string_view data = Trim(value);
        if (data != "Clean7Bit" && data != "Clean8Bit" && data != "Binary") {
            Fail(Fault::MalformedLine, "line " + std::to_string(number) +
                                           ": %%DocumentData is Clean7Bit, Clean8Bit or Binary, not \"" +
                                           Printable(data) + "\"");
            // The field stays unset after a bad value, so a later valid %%DocumentData line is
            // still accepted.
            return;
        }
        report_.documentData = std::string(data);
    }

    void MainBoundingBox(std::string_view value, size_t number) {
        // Only a box that parsed blocks later ones. After a malformed line the field is still
        // empty, and the next %%BoundingBox gets its turn.
        if (report_.boundingBox)
            return;
        std::string error;
        report_.boundingBox = ParseBoundingBox(value, error);
        if (!report_.boundingBox)
            Fail(Fault::MalformedLine, "line " + std::to_string(number) + ": " + error);
    }

    void ListValue(List list, std::string_view value, size_t number) {
        if (list == List::None)
            return;  // a continuation of a comment the inspector does not read
        const std::string where = "line " + std::to_string(number) + ": ";
        if (Trim(value) == "(atend)") {
            Fail(Fault::MalformedLine, where + "colour lists deferred with (atend) are not supported");
            return;
        }
        Tokens tokens(value);
        std::string error;
        // One comment may hold several entries. For the CMYK list each pass takes four numbers and
        // then a name, as in 0 0.2 1 0 (Gold). An error abandons the rest of the line but keeps
        // the entries already added.
        while (!tokens.AtEnd()) {
            std::array<double, 4> cmyk{};
            if (list == List::Cmyk && !CmykValues(tokens, cmyk, where))
                return;
            std::optional<std::string> name = Name(tokens, error);
            if (!name) {
                Fail(Fault::MalformedLine, where + error);
                return;
            }
            if (list == List::Process)
                Add(report_.processColours, std::move(*name), where);
            else if (list == List::Custom)
                Add(report_.customColours, CustomColour{std::move(*name), std::nullopt}, where);
            else if (list == List::Cmyk)
                Add(cmyk_, CustomColour{std::move(*name), cmyk}, where);
        }
    }

    // A colour name: a PostScript string, or a bare word as process colours are usually written.
    static std::optional<std::string> Name(Tokens& tokens, std::string& error) {
        if (tokens.Peek() == '(')
            return tokens.String(error);
        return std::string(tokens.Word());
    }

    bool CmykValues(Tokens& tokens, std::array<double, 4>& cmyk, const std::string& where) {
        for (double& v : cmyk) {
            // A parenthesis means the name came too early. An empty word is then used in place of
            // a number, so the name is not consumed and the message speaks of the missing number.
            const std::string_view word = tokens.Peek() == '(' ? std::string_view() : tokens.Word();
            const std::optional<double> number = ParseReal(word);
            if (!number) {
                Fail(Fault::MalformedLine, where + "%%CMYKCustomColor needs four numbers before each name");
                return false;
            }
            if (*number < 0 || *number > 1) {
                Fail(Fault::MalformedLine, where + "%%CMYKCustomColor value " + std::string(word) +
                                               " lies outside 0 to 1");
                return false;
            }
            v = *number;
        }
        return true;
    }

    template <typename T>
    void Add(std::vector<T>& list, T item, const std::string& where) {
        // Each list may hold up to maxPlates entries, and further ones are dropped. The three
        // colour lists share one flag, so the limit is reported once per inspection however many
        // lists exceed it.
        if (list.size() < limits_.maxPlates) {
            list.push_back(std::move(item));
        } else if (!listLimitReported_) {
            listLimitReported_ = true;
            Fail(Fault::LimitExceeded, where + "more than " + std::to_string(limits_.maxPlates) + " colours");
        }
    }

    void PlateFile(std::string_view value, size_t number) {
        // Counted before parsing, so a malformed line still marks the file as DCS 2.0 and Run does
        // not claim that there are no plate lines.
        ++plateLines_;
        const std::string where = "line " + std::to_string(number) + ": %%PlateFile: ";
        Tokens tokens(value);
        std::string error;
        Plate plate;
        plate.line = number;
        // The value is read strictly from left to right. For (Cyan) EPS #812 640 the name is Cyan,
        // the type is EPS, the offset is 812 and the size is 640. Each failure returns before the
        // plate is stored, so report_.plates holds only complete entries.
        std::optional<std::string> name = tokens.String(error);
        if (!name) {
            Fail(Fault::MalformedLine, where + error);
            return;
        }
        plate.name = std::move(*name);
        const std::string_view type = tokens.Word();
        if (!EqualsIgnoringCase(type, "EPS") && !EqualsIgnoringCase(type, "EPSF")) {
            Fail(Fault::MalformedLine, where + "the plate's file type \"" + Printable(type) + "\" is not EPS");
            return;
        }
        if (tokens.Peek() == '#') {
            // Drops the leading "#", which Peek has just seen, so only the digits are parsed.
            const std::optional<uint64_t> offset = ParseUnsigned(tokens.Word().substr(1));
            const std::optional<uint64_t> size = ParseUnsigned(tokens.Word());
            if (!offset || !size) {
                Fail(Fault::MalformedLine, where + "the offset and length must be decimal numbers, as in #812 640");
                return;
            }
            if (!tokens.AtEnd()) {
                Fail(Fault::MalformedLine, where + "unexpected text after the length");
                return;
            }
            plate.offset = *offset;
            plate.size = *size;
        } else if (EqualsIgnoringCase(tokens.Word(), "Local")) {
            plate.local = true;
            if (tokens.Peek() == '(') {
                std::optional<std::string> file = tokens.String(error);
                // A name in parentheses has to end the value. The same condition covers a
                // malformed string, and the message is then chosen by whether a name was read.
                if (!file || !tokens.AtEnd()) {
                    Fail(Fault::MalformedLine, where + (file ? "unexpected text after the file name" : error));
                    return;
                }
                plate.fileName = std::move(*file);
            } else {
                plate.fileName = tokens.Rest();
            }
            if (plate.fileName.empty()) {
                Fail(Fault::MalformedLine, where + "no file name after Local");
                return;
            }
        } else {
            Fail(Fault::MalformedLine, where + "expected \"#offset length\" or \"Local filename\" after the type");
            return;
        }
        // Plates beyond the limit are dropped, so none of the later checks see them. The flag
        // keeps a file with thousands of plate lines from producing a message for each.
        if (report_.plates.size() < limits_.maxPlates) {
            report_.plates.push_back(std::move(plate));
        } else if (!plateLimitReported_) {
            plateLimitReported_ = true;
            Fail(Fault::LimitExceeded, where + "more than " + std::to_string(limits_.maxPlates) + " plates");
        }
    }

    void CheckPlate(Plate& plate, const std::string& label) {
        if (plate.local)
            CheckLocalPlate(plate, label);
        else
            CheckOffsetPlate(plate, label);
    }

    void CheckOffsetPlate(Plate& plate, const std::string& label) {
        const std::string where = label + ": " + Location(plate.offset, plate.size);
        // Plate offsets count from the first byte of the file, not from the PostScript section.
        // With a binary header they can therefore point into the header or a preview, which this
        // test catches.
        if (plate.offset < sectionBegin_) {
            Fail(Fault::PlateOutOfBounds, where + " lies before " + SectionName() + ", which starts at byte " +
                                              std::to_string(sectionBegin_));
            return;
        }
        // Compares the size with the room left instead of adding offset and size, which could wrap
        // for huge values. With the section ending at 5000, offset 4900 leaves 100 bytes, so a
        // size of 200 is refused.
        if (plate.offset >= sectionEnd_ || plate.size > sectionEnd_ - plate.offset) {
            Fail(Fault::PlateOutOfBounds, where + " runs past the end of " + SectionName() + " at byte " +
                                              std::to_string(sectionEnd_));
            return;
        }
        if (!StartsLikeEps(main_, plate.offset, plate.size)) {
            Fail(Fault::PlateNotEps, where + " does not land on \"" + std::string(kEpsSignature) + "\" (found " +
                                         FoundAt(main_, plate.offset) + ")" + OffsetHint(plate.offset));
            return;
        }
        // The signature test alone is not enough: in a file without a binary header, offset 0
        // lands on the main file's own first line, which may be a perfect EPS line.
        if (plate.offset < commentsEnd_) {
            Fail(Fault::PlatesOverlap, where + " lands on an EPS line inside the main file's header comments, which end at byte " +
                                           std::to_string(commentsEnd_));
            return;
        }
        // Set only after every test has passed. CheckOverlaps relies on this, since the offset and
        // size of such a plate are known to lie within the section.
        plate.readable = true;
        plate.boundingBox = PlateBoundingBox(main_, plate.offset, plate.size, label);
        plate.imageWidth = PlateImageWidth(main_, plate.offset, plate.size);
    }

    // What a wrong offset most likely came from, when a plate sits at a telling distance from it.
    std::string OffsetHint(uint64_t offset) {
        const auto landsAt = [&](uint64_t at) { return StartsLikeEps(main_, at, kEpsSignature.size()); };
        if (!report_.header.present && offset >= kBinaryHeaderBytes && landsAt(offset - kBinaryHeaderBytes))
            return "; a plate starts 30 bytes earlier: the offsets count a binary header the file does not have";
        if (report_.header.present && landsAt(offset + sectionBegin_))
            return "; a plate starts " + std::to_string(sectionBegin_) +
                   " bytes later: the offsets count from the PostScript section instead of the file's first byte";
        if (offset > 0 && landsAt(offset - 1))
            return "; a plate starts 1 byte earlier";
        if (landsAt(offset + 1))
            return "; a plate starts 1 byte later";
        return "";
    }

    void CheckLocalPlate(Plate& plate, const std::string& label) {
        const std::string where = label + ": local file \"" + Printable(plate.fileName) + "\"";
        // This reason stands when no resolver was given. Otherwise the resolver receives the
        // string by name and can put its own explanation there for the message.
        std::string reason = "nothing resolves local file names";
        std::unique_ptr<ByteSource> file = resolver_ ? resolver_(plate.fileName, reason) : nullptr;
        if (!file) {
            Fail(Fault::LocalMissing, where + " is missing: " + reason);
            return;
        }
        // Stored before the remaining tests, so the report shows the size of a file that was found
        // even when it turns out not to be a usable plate.
        plate.size = file->Size();
        // Has to come before the EPS test, which the main file may well pass, and it would then be
        // accepted as one of its own plates.
        if (file->SameAs(main_)) {
            Fail(Fault::PlatesOverlap, where + " is the main file itself");
            return;
        }
        if (!StartsLikeEps(*file, 0, plate.size)) {
            // A file beside the set may be anything: its bytes are never quoted.
            Fail(Fault::LocalNotEps, where + " is not EPS: it does not begin with \"" + std::string(kEpsSignature) +
                                         "\" (its " + std::to_string(plate.size) + " bytes are not shown)");
            return;
        }
        plate.readable = true;
        plate.boundingBox = PlateBoundingBox(*file, 0, plate.size, label);
        plate.imageWidth = PlateImageWidth(*file, 0, plate.size);
    }

    // The width of the plate's first image, from the dictionary its beginning holds; 0 when none.
    int64_t PlateImageWidth(ByteSource& source, uint64_t begin, uint64_t size) {
        std::string text(static_cast<size_t>(std::min(size, limits_.plateCommentBytes)), '\0');
        // Cuts the buffer to the bytes really read, so the search below does not run over zero
        // padding after a short read.
        text.resize(source.Read(begin, text.data(), text.size()));
        Composite image;
        ReadCompositeImage(text, image);
        return image.width;
    }

    // The plate's own "%%BoundingBox", from its header comments or, for "(atend)", its trailer.
    std::optional<BoundingBox> PlateBoundingBox(ByteSource& source, uint64_t begin, uint64_t size,
                                                const std::string& label) {
        // Bounds both searches, so a large plate is read only at its two ends. With begin 1000,
        // size 500 and a limit of 200, the header search covers 1000 to 1200 and the trailer
        // search 1300 to 1500.
        const uint64_t span = std::min(size, limits_.plateCommentBytes);
        std::optional<BoundingBox> box = FindBoundingBox(source, begin, begin + span, true, label);
        if (box && box->atEnd && size > 0) {
            const uint64_t tail = begin + size - span;
            // When the trailer gives no numbers, the box from the header is kept with atEnd set,
            // which tells "deferred but not found" apart from "no box at all".
            if (std::optional<BoundingBox> late = FindBoundingBox(source, tail, begin + size, false, label))
                box = late;
        }
        return box;
    }

    // In the header (`header`): the first "%%BoundingBox" before the comments end. In a trailer:
    // the last one that gives numbers. A trailer read from the middle of a line skips that line.
    std::optional<BoundingBox> FindBoundingBox(ByteSource& source, uint64_t begin, uint64_t end, bool header,
                                               const std::string& label) {
        LineReader reader(source, begin, end, limits_.maxLineBytes);
        std::string line;
        std::optional<BoundingBox> found;
        for (size_t number = 1; number <= limits_.maxHeaderLines; ++number) {
            if (reader.Next(line) != LineReader::Status::Line)
                break;
            // In the header the first line is the EPS signature that StartsLikeEps has already
            // checked, so passing over it loses nothing.
            if (number == 1)
                continue;
            if (header && !line.empty() && line.front() != '%')
                break;
            if (header && line.starts_with("%%EndComments"))
                break;
            if (!line.starts_with("%%BoundingBox:"))
                continue;
            std::string error;
            // 14 is the length of "%%BoundingBox:", so the value starts right after the colon.
            std::optional<BoundingBox> box = ParseBoundingBox(std::string_view(line).substr(14), error);
            if (!box) {
                Fail(Fault::MalformedLine, label + ": " + error);
                return std::nullopt;
            }
            if (header)
                return box;
            if (!box->atEnd)
                found = box;
        }
        return found;
    }

    void CheckOverlaps() {
        std::vector<size_t> order;
        for (size_t i = 0; i < report_.plates.size(); ++i) {
            if (report_.plates[i].readable && !report_.plates[i].local)
                order.push_back(i);
        }
        // The sum cannot wrap, because order holds only readable offset plates and
        // CheckOffsetPlate has confirmed that they end inside the section.
        const auto end = [&](size_t i) { return report_.plates[i].offset + report_.plates[i].size; };
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return report_.plates[a].offset < report_.plates[b].offset; });
        // The plate reaching furthest so far: any later start before its end overlaps it.
        std::optional<size_t> widest;
        // Comparing neighbours alone would miss cases. With plates at 1000 to 1500, 1200 to 1300
        // and 1400 to 1450, the third does not touch the second but lies inside the first. The
        // first stays widest, so both overlaps are reported against it.
        for (size_t i : order) {
            if (widest && report_.plates[i].offset < end(*widest)) {
                const Plate& a = report_.plates[*widest];
                const Plate& b = report_.plates[i];
                Fail(Fault::PlatesOverlap, Label(*widest) + " at " + Location(a.offset, a.size) + " and " + Label(i) +
                                               " at " + Location(b.offset, b.size) + " overlap");
            }
            if (!widest || end(i) > end(*widest))
                widest = i;
        }
    }

    void CheckColours() {
        // Joins the two custom colour lists by exact name, taking the first matching
        // %%CMYKCustomColor entry. This must run before the plates are classified below, because
        // they copy the values from customColours.
        for (CustomColour& colour : report_.customColours) {
            const auto values = std::find_if(cmyk_.begin(), cmyk_.end(),
                                             [&](const CustomColour& c) { return c.name == colour.name; });
            if (values != cmyk_.end())
                colour.cmyk = values->cmyk;
            else
                Fail(Fault::CustomWithoutCmyk, "custom colour " + Quoted(colour.name) + " has no %%CMYKCustomColor values");
        }
        const std::set<std::string> process(report_.processColours.begin(), report_.processColours.end());
        std::set<std::string> plated;
        for (size_t i = 0; i < report_.plates.size(); ++i) {
            Plate& plate = report_.plates[i];
            plated.insert(plate.name);
            const auto custom = std::find_if(report_.customColours.begin(), report_.customColours.end(),
                                             [&](const CustomColour& c) { return c.name == plate.name; });
            // The process list is asked first, so a name found in both lists makes a process plate
            // and gets no CMYK values.
            if (process.count(plate.name) != 0) {
                plate.kind = PlateKind::Process;
            } else if (custom != report_.customColours.end()) {
                plate.kind = PlateKind::Custom;
                plate.cmyk = custom->cmyk;
            } else {
                Fail(Fault::PlateNotListed,
                     Label(i) + ": its colour is listed in neither %%DocumentProcessColors nor %%DocumentCustomColors");
            }
        }
        std::set<std::string> reported;
        const auto needPlate = [&](const std::string& name, const char* list) {
            // Inserting into the set succeeds only the first time, so a colour that is repeated,
            // or named in both lists, is reported once, under the list looked at first.
            if (plated.count(name) == 0 && reported.insert(name).second)
                Fail(Fault::ColourWithoutPlate,
                     "colour " + Quoted(name) + " is listed in " + list + " but has no %%PlateFile");
        };
        for (const std::string& name : report_.processColours)
            needPlate(name, "%%DocumentProcessColors");
        for (const CustomColour& colour : report_.customColours)
            needPlate(colour.name, "%%DocumentCustomColors");
    }

    // The PostScript after the header comments, up to the first plate inside the section; none
    // when it is only blank space.
    void ReadComposite() {
        uint64_t end = sectionEnd_;
        for (const Plate& plate : report_.plates) {
            // Finds the nearest plate start at or after the comments. Plates that failed their
            // checks count as well, since the offset they claim still bounds the gap, while
            // offsets at or past the section end change nothing.
            if (!plate.local && plate.offset >= commentsEnd_ && plate.offset < end)
                end = plate.offset;
        }
        if (commentsEnd_ >= end)
            return;
        std::string text(static_cast<size_t>(std::min<uint64_t>(end - commentsEnd_, limits_.plateCommentBytes)), '\0');
        text.resize(main_.Read(commentsEnd_, text.data(), text.size()));
        const bool blank = text.find_first_not_of(" \t\r\n") == std::string::npos;
        // Blank text proves the gap empty only when all of it was read. If the byte limit or a
        // short read cut it off, the composite is recorded, because something may follow.
        if (blank && text.size() == end - commentsEnd_)
            return;
        Composite composite;
        composite.offset = commentsEnd_;
        // The size is that of the whole gap, even when only its beginning was read to look for an
        // image.
        composite.size = end - commentsEnd_;
        ReadCompositeImage(text, composite);
        report_.composite = composite;
    }

    // The colour space set before the first image dictionary, and the dictionary's size.
    static void ReadCompositeImage(std::string_view text, Composite& composite) {
        // Everything hangs on this key. Without it the composite keeps its default width, height
        // and colour space, and PlateImageWidth returns that default width.
        const size_t image = text.find("/ImageType");
        if (image == std::string_view::npos)
            return;
        const std::string_view before = text.substr(0, image);
        const struct {
            std::string_view name, space;
        } spaces[] = {{"/DeviceGray", "gray"}, {"/DeviceRGB", "RGB"}, {"/DeviceCMYK", "CMYK"}};
        size_t last = 0;
        for (const auto& s : spaces) {
            const size_t at = before.rfind(s.name);
            // Keeps the name that stands closest before the image, whatever its order in the
            // table. Positions are stored plus one so that 0 can mean none yet: gray at 40 sets
            // last to 41, then CMYK at 120 raises it to 121 and wins.
            if (at != std::string_view::npos && at + 1 > last) {
                last = at + 1;
                composite.colourSpace = s.space;
            }
        }
        // If ">>" is not found, the subtraction still leaves a count larger than the remaining
        // text, and substr cuts it to the end. A dictionary broken off by the byte limit is thus
        // searched as far as it goes.
        const std::string_view dictionary = text.substr(image, text.find(">>", image) - image);
        composite.width = DictionaryNumber(dictionary, "/Width");
        composite.height = DictionaryNumber(dictionary, "/Height");
    }

    // The positive integer after `key` in an image dictionary, or 0.
    static int64_t DictionaryNumber(std::string_view dictionary, std::string_view key) {
        const size_t at = dictionary.find(key);
        if (at == std::string_view::npos)
            return 0;
        std::string_view rest = dictionary.substr(at + key.size());
        // When only blanks follow the key, find_first_not_of returns npos. The min turns that into
        // removing everything, and from_chars then fails on the empty range.
        rest.remove_prefix(std::min(rest.find_first_not_of(" \t\r\n"), rest.size()));
        int64_t value = 0;
        const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
        // Parsing stops at the first character that is no digit, so "/Width 640/Height" gives 640.
        // A missing, negative or overflowing number becomes 0, which stands for unknown.
        return ec == std::errc() && value > 0 ? value : 0;
    }

    ByteSource& main_;
    const LocalResolver& resolver_;
    const Limits& limits_;
    Report& report_;
    // The section is the half-open range from sectionBegin_ to sectionEnd_, in bytes from the
    // start of the file, like the plate offsets it is compared with.
    uint64_t sectionBegin_ = 0;
    uint64_t sectionEnd_ = 0;
    // The file offset just past the last header comment accepted. It divides the comments, where
    // no plate may start, from the space where the composite and the plates lie.
    uint64_t commentsEnd_ = 0;
    // A view that owns nothing, so it may only be given text that lives as long as the program,
    // such as the constants and signature names above.
    std::string_view format_ = kUnknownFormat;  // what the file is as far as it was read
    List continued_ = List::None;
    // The %%CMYKCustomColor entries are kept apart until CheckColours, because they may come
    // before or after the custom colour list they belong to.
    std::vector<CustomColour> cmyk_;
    size_t plateLines_ = 0;
    bool listLimitReported_ = false;
    bool plateLimitReported_ = false;
};

}  // namespace

// The inspector exists only for this one call, so no state passes from one inspection to the next.
// Problems with the file come back in the report's list and not as a return code.
Report Inspect(ByteSource& main, const LocalResolver& resolver, const Limits& limits) {
    Report report;
    Inspector(main, resolver, limits, report).Run();
    return report;
}

// The source made here lives only until the call returns, and the caller's bytes must stay valid
// for that long.
Report Inspect(std::span<const uint8_t> bytes, const LocalResolver& resolver, const Limits& limits) {
    BufferSource source(bytes);
    return Inspect(source, resolver, limits);
}

}  // namespace dcsinspect
