// The report as plain greppable lines and as JSON, and the table of faults both refer to.
#include <charconv>

#include "DcsInspect.h"
#include "PsText.h"

namespace dcsinspect {

namespace {

// Turns a finished Report into text lines for grep or into one JSON object, and holds the table
// that gives a fault its short name and its meaning. WriteText and WriteJson are separate walks
// over the same Report, backed by small helpers that return strings: Summary, BoxText and Cmyk for
// text, and the Json ones for JSON. Both take the report as const and keep no state, so whatever
// is to appear must be in report.problems before the call. The table's order is the order in which
// the help lists the faults, and the first row must stay the "ok" one, because Describe falls back
// to it.
constexpr FaultInfo kFaults[] = {
    {Fault::None, "ok", "the file is a sound DCS 2.0 file (or set of files)"},
    {Fault::Usage, "usage", "bad command line"},
    {Fault::Unreadable, "unreadable", "the file cannot be opened or read"},
    {Fault::NotDcs, "not-dcs", "not a PostScript file, or no %%PlateFile line in its header comments"},
    {Fault::HeaderSection, "header-section", "a section of the DOS EPS binary header lies outside the file"},
    {Fault::MalformedLine, "malformed-line",
     "a comment line cannot be read (unterminated name, bad number, \"%%EndComments\" inside)"},
    {Fault::LimitExceeded, "limit-exceeded", "a line longer than 4096 bytes, or too many lines, colours or plates"},
    {Fault::PlateNotEps, "plate-not-eps", "a plate offset does not land on \"%!PS-Adobe-3.0 EPSF\""},
    {Fault::PlateOutOfBounds, "plate-out-of-bounds", "a plate runs past its section or the end of the file"},
    {Fault::PlatesOverlap, "plates-overlap", "two plates share bytes, or a plate lies in the main file"},
    {Fault::LocalMissing, "local-missing", "a Local plate file is missing beside the main file"},
    {Fault::LocalNotEps, "local-not-eps", "a Local plate file is not EPS"},
    {Fault::CustomWithoutCmyk, "custom-without-cmyk", "a custom colour has no %%CMYKCustomColor values"},
    {Fault::PlateNotListed, "plate-not-listed", "a plate's colour is not in the process or custom colour lists"},
    {Fault::ColourWithoutPlate, "colour-without-plate", "a listed colour has no %%PlateFile"},
    {Fault::ExtractFailed, "extract-failed", "--extract could not write a file"},
    {Fault::ProofFailed, "proof-failed", "--proof could not make the picture"},
};

// The shortest decimal text that reads back as the same double, with a point whatever the locale:
// 0.5 gives "0.5" and 1.0 gives "1". The longest such text has 24 characters, so the 32-byte
// buffer cannot run out and the error code needs no test. to_chars writes no terminating zero,
// hence the string is built from the end pointer.
std::string Number(double value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// The four values in stored order with single spaces, so {0, 0.5, 1, 0} becomes "0 0.5 1 0".
std::string Cmyk(const std::array<double, 4>& cmyk) {
    return Number(cmyk[0]) + " " + Number(cmyk[1]) + " " + Number(cmyk[2]) + " " + Number(cmyk[3]);
}

// The three cases are kept apart: no box at all, a box whose values were deferred with "atend",
// and four whole numbers. atEnd is tested before the values are used, so a deferred box never
// shows numbers.
std::string BoxText(const std::optional<BoundingBox>& box) {
    if (!box)
        return "none";
    if (box->atEnd)
        return "atend";
    return std::to_string(box->values[0]) + " " + std::to_string(box->values[1]) + " " +
           std::to_string(box->values[2]) + " " + std::to_string(box->values[3]);
}

// Counts the local plates and compares with the total: of 4 plates, 0 local gives "single file", 4
// give "local files" and 1 to 3 give both. With no plates it would answer "single file", so
// Summary calls it only when there is at least one.
std::string Layout(const Report& report) {
    size_t local = 0;
    for (const Plate& plate : report.plates)
        local += plate.local ? 1 : 0;
    if (local == 0)
        return "single file";
    return local == report.plates.size() ? "local files" : "single file and local files";
}

// A section counts as a preview when its length is not zero. If both lengths are set, only the
// TIFF is named; the "binary header" line in WriteText still shows both.
std::string PreviewText(const BinaryHeader& h) {
    if (!h.present)
        return "no binary header";
    if (h.tiffLength != 0)
        return "TIFF preview";
    if (h.metafileLength != 0)
        return "metafile preview";
    return "binary header without preview";
}

// What the file is: a DCS file's layout, plates and preview, or what else it was found to be.
std::string Summary(const Report& report) {
    // Anything but the DCS format ends here with its format and a short remark. The first fault
    // picks the remark: NotDcs means the file was recognised as something else, any other fault
    // means reading stopped early.
    if (report.format != kDcsFormat)
        return report.format + (report.FirstFault() == Fault::NotDcs ? ", not DCS 2.0" : ", not read further");
    std::string text = std::string(kDcsFormat) + ", ";
    if (!report.plates.empty())
        text += Layout(report) + ", ";
    return text + std::to_string(report.plates.size()) + " plates, " + PreviewText(report.header);
}

// "CMYK image 600 x 450", or "PostScript" for a composite whose image is not recognised.
std::string CompositeText(const Composite& composite) {
    // One missing part, the colour space or either dimension, is enough to fall back to
    // "PostScript", so a half-known image is never printed with a zero size.
    if (composite.colourSpace.empty() || composite.width == 0 || composite.height == 0)
        return "PostScript";
    return composite.colourSpace + " image " + std::to_string(composite.width) + " x " + std::to_string(composite.height);
}

// The switch has no default, so a compiler can warn when a new PlateKind lacks a case. Unlisted
// leaves the switch and shares the final return with any value outside the enum.
const char* KindName(PlateKind kind) {
    switch (kind) {
    case PlateKind::Process: return "process";
    case PlateKind::Custom: return "custom";
    case PlateKind::Unlisted: break;
    }
    return "unlisted";
}

// The length of the UTF-8 sequence at `text[i]`, or 0 when it is not a well-formed one.
size_t Utf8Sequence(std::string_view text, size_t i) {
    // The caller must pass an index inside the text. The lead byte decides the length and gives
    // the top bits of the code. For E2 82 AC the length is 3 and the code grows from 0x2 to 0x82
    // to 0x20AC.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    uint32_t code = 0;
    if (c < 0x80)
        return 1;
    // C0 and C1 are left out because they could only begin two-byte forms of characters below
    // 0x80, which must be written as one byte.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        code = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused before its later bytes are read. The
    // subtraction cannot wrap, since i is below the size.
    if (text.size() - i < length)
        return 0;
    for (size_t k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (next & 0x3F);
    }
    // The lead byte alone does not rule out every bad form. E0 80 80 decodes to 0, below the 0x800
    // that three bytes must reach; F4 90 80 80 decodes to 0x110000, past the last code point; and
    // D800 to DFFF are surrogates, which UTF-8 may not hold.
    const uint32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

// A JSON string. Names are 8-bit text in whatever encoding their writer used: well-formed UTF-8
// passes through, and any other byte stands for the Latin-1 character of that value.
std::string JsonString(std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t length = Utf8Sequence(text, i);
        // Quote and backslash are tested first: they are well-formed one-byte sequences and would
        // otherwise be copied as they are and break the string.
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20 || c == 0x7F || length == 0) {
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        } else {
            // A whole sequence is copied at once and i moves past it; the continue skips the
            // single step below, which would lose a byte.
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        ++i;
    }
    return out + "\"";
}

// Keeps an absent value apart from an empty one: null for the first, "" for the second.
std::string JsonOptional(const std::optional<std::string>& text) { return text ? JsonString(*text) : "null"; }

std::string JsonCmyk(const std::optional<std::array<double, 4>>& cmyk) {
    if (!cmyk)
        return "null";
    return "[" + Number((*cmyk)[0]) + ", " + Number((*cmyk)[1]) + ", " + Number((*cmyk)[2]) + ", " +
           Number((*cmyk)[3]) + "]";
}

// An array of four numbers, the string "atend" or null, so a reader must check the type before
// using the values.
std::string JsonBox(const std::optional<BoundingBox>& box) {
    if (!box)
        return "null";
    if (box->atEnd)
        return "\"atend\"";
    return "[" + std::to_string(box->values[0]) + ", " + std::to_string(box->values[1]) + ", " +
           std::to_string(box->values[2]) + ", " + std::to_string(box->values[3]) + "]";
}

std::string JsonSection(uint32_t offset, uint32_t length) {
    return "{\"offset\": " + std::to_string(offset) + ", \"length\": " + std::to_string(length) + "}";
}

}  // namespace

// The span points at a constant table of static lifetime, so callers may keep it.
std::span<const FaultInfo> Faults() { return kFaults; }

// A linear search by value, not by index, so rows need not follow the enum's numbers. A fault
// without a row is described as "ok", so a new Fault value needs a row of its own.
const FaultInfo& Describe(Fault fault) {
    for (const FaultInfo& info : kFaults) {
        if (info.fault == fault)
            return info;
    }
    return kFaults[0];
}

void WriteText(std::ostream& out, const Report& report, std::string_view source) {
    const std::string name = Printable(source);
    const size_t faults = report.problems.size();
    // The headline ends in "ok", "1 fault" or "2 faults" and so on, counting each entry in
    // problems even when several share a fault.
    out << name << ": " << Summary(report) << ": "
        << (faults == 0 ? std::string("ok") : std::to_string(faults) + (faults == 1 ? " fault" : " faults")) << "\n";
    out << "size: " << report.fileSize << "\n";
    const BinaryHeader& h = report.header;
    if (h.present) {
        out << "binary header: PostScript " << h.psOffset << " " << h.psLength << ", metafile " << h.metafileOffset
            << " " << h.metafileLength << ", TIFF " << h.tiffOffset << " " << h.tiffLength << ", checksum ";
        // In the DOS EPS header FFFF means that no checksum is given. The JSON report keeps the
        // raw number, 65535.
        if (h.checksum == 0xFFFF) {
            out << "none\n";
        } else {
            out << h.checksum << "\n";
        }
    }
    out << "first line: " << Printable(report.firstLine) << "\n";
    out << "bounding box: " << BoxText(report.boundingBox) << "\n";
    if (report.creator)
        out << "creator: " << Printable(*report.creator) << "\n";
    if (report.title)
        out << "title: " << Printable(*report.title) << "\n";
    if (report.creationDate)
        out << "creation date: " << Printable(*report.creationDate) << "\n";
    if (report.documentData)
        out << "document data: " << *report.documentData << "\n";
    out << "process colours:";
    for (const std::string& colour : report.processColours)
        out << " (" << EscapeName(colour) << ")";
    out << "\n";
    for (const CustomColour& colour : report.customColours)
        out << "custom colour: (" << EscapeName(colour.name) << ") cmyk "
            << (colour.cmyk ? Cmyk(*colour.cmyk) : std::string("none")) << "\n";
    for (size_t i = 0; i < report.plates.size(); ++i) {
        const Plate& plate = report.plates[i];
        // Plates are numbered from 1 in both reports, and the same number goes into PlateFileName,
        // which ties a line here to its extracted file.
        out << "plate " << i + 1 << ": (" << EscapeName(plate.name) << ") " << KindName(plate.kind);
        if (plate.kind == PlateKind::Custom)
            out << " cmyk " << (plate.cmyk ? Cmyk(*plate.cmyk) : std::string("none"));
        // A local plate has its own file and therefore shows a name; a plate inside the main file
        // shows its offset instead.
        if (plate.local)
            out << " local (" << EscapeName(plate.fileName) << ")";
        else
            out << " offset " << plate.offset;
        out << " size " << plate.size << " bbox " << BoxText(plate.boundingBox) << "\n";
    }
    if (report.composite)
        out << "composite: " << CompositeText(*report.composite) << " offset " << report.composite->offset << " size "
            << report.composite->size << "\n";
}

void WriteJson(std::ostream& out, const Report& report, std::string_view source) {
    const BinaryHeader& h = report.header;
    // An object whose top-level keys are always present, with null for what the file lacks. Text
    // from the file goes through JsonString, while key names and kind names are plain literals
    // that need no escaping.
    out << "{\n  \"file\": " << JsonString(source) << ",\n  \"format\": "
        << (report.format.empty() ? std::string("null") : JsonString(report.format)) << ",\n  \"size\": " << report.fileSize
        << ",\n";
    out << "  \"binaryHeader\": ";
    if (h.present) {
        out << "{\"postScript\": " << JsonSection(h.psOffset, h.psLength)
            << ", \"metafile\": " << JsonSection(h.metafileOffset, h.metafileLength)
            << ", \"tiff\": " << JsonSection(h.tiffOffset, h.tiffLength) << ", \"checksum\": " << h.checksum << "}";
    } else {
        out << "null";
    }
    out << ",\n  \"firstLine\": " << JsonString(report.firstLine) << ",\n  \"boundingBox\": "
        << JsonBox(report.boundingBox) << ",\n  \"creator\": " << JsonOptional(report.creator)
        << ",\n  \"title\": " << JsonOptional(report.title)
        << ",\n  \"creationDate\": " << JsonOptional(report.creationDate)
        << ",\n  \"documentData\": " << JsonOptional(report.documentData) << ",\n  \"processColours\": [";
    for (size_t i = 0; i < report.processColours.size(); ++i)
        out << (i ? ", " : "") << JsonString(report.processColours[i]);
    out << "],\n  \"customColours\": [";
    for (size_t i = 0; i < report.customColours.size(); ++i)
        out << (i ? ", " : "") << "{\"name\": " << JsonString(report.customColours[i].name)
            << ", \"cmyk\": " << JsonCmyk(report.customColours[i].cmyk) << "}";
    out << "],\n  \"plates\": [";
    for (size_t i = 0; i < report.plates.size(); ++i) {
        const Plate& p = report.plates[i];
        // The comma goes before each entry but the first, so none trails. Unlike the text report,
        // "cmyk" is written for each kind of plate, as null when it has no values.
        out << (i ? "," : "") << "\n    {\"plate\": " << i + 1 << ", \"name\": " << JsonString(p.name)
            << ", \"kind\": \"" << KindName(p.kind) << "\", \"cmyk\": " << JsonCmyk(p.cmyk);
        if (p.local)
            out << ", \"local\": " << JsonString(p.fileName);
        else
            out << ", \"offset\": " << p.offset;
        out << ", \"size\": " << p.size << ", \"boundingBox\": " << JsonBox(p.boundingBox)
            << ", \"readable\": " << (p.readable ? "true" : "false") << ", \"line\": " << p.line << "}";
    }
    // An empty list closes on the same line as "[]"; otherwise the bracket goes on a line of its
    // own.
    out << (report.plates.empty() ? "" : "\n  ") << "],\n  \"composite\": ";
    if (const auto& c = report.composite) {
        out << "{\"offset\": " << c->offset << ", \"size\": " << c->size << ", \"colourSpace\": "
            << (c->colourSpace.empty() ? std::string("null") : JsonString(c->colourSpace)) << ", \"width\": " << c->width
            << ", \"height\": " << c->height << "}";
    } else {
        out << "null";
    }
    out << ",\n  \"problems\": [";
    for (size_t i = 0; i < report.problems.size(); ++i) {
        const Problem& problem = report.problems[i];
        // "code" is the number the program would exit with if this fault came first, and "fault"
        // is the table's short name for it.
        out << (i ? "," : "") << "\n    {\"code\": " << static_cast<int>(problem.fault) << ", \"fault\": \""
            << Describe(problem.fault).name << "\", \"message\": " << JsonString(problem.message) << "}";
    }
    out << (report.problems.empty() ? "" : "\n  ") << "],\n  \"exitCode\": " << static_cast<int>(report.FirstFault())
        << "\n}\n";
}

}  // namespace dcsinspect
