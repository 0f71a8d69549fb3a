// The main file's header comments, from "%!PS-Adobe-3.0 EPSF-3.0" to "%%EndComments", and the
// colour names of the plates, read from the host's plate list.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string_view>

#include "DcsHeader.h"

#include "FileIo.h"
#include "FilterResult.h"
#include "NarrowText.h"
#include "host/DcsContract.h"
#include "host/FLTCLIPDATA.h"
#include "platform/platform.h"

namespace {

// The comments file is opened in binary mode, so the line end is spelled out: the same bytes on
// every platform.
constexpr std::string_view kLineEnd = "\r\n";

// One entry of the plate list, split into its colour name and its four components (0 to 255).
struct PlateEntry {
    std::u16string_view name;
    int32_t cmyk[4] = {0, 0, 0, 0};
};

// Writes to the comments file and remembers the first failure, so that the header reads as the
// sequence of its lines and the result is decided once, at the close.
class CommentWriter {
public:
    explicit CommentWriter(File& file) : file_(file) {}
    void Put(std::string_view text) {
        if (ok_ && !WriteAll(file_.get(), text.data(), text.size()))
            ok_ = false;
    }
    void Line(std::string_view text) {
        Put(text);
        Put(kLineEnd);
    }
    bool Finish() { return file_.Close() && ok_; }

private:
    File& file_;
    bool ok_ = true;
};

bool IsProcessColour(std::u16string_view name) {
    return name == u"Cyan" || name == u"Magenta" || name == u"Yellow" || name == u"Black";
}

// The plate list's first `count` entries. Entries are separated by line feeds; a run of them is
// one separator, so empty lines are no entries. Fewer than `count` entries give false.
bool SplitPlateList(const char16_t* list, size_t count, std::vector<std::u16string_view>& entries) {
    std::u16string_view rest = list != nullptr ? std::u16string_view(list) : std::u16string_view();
    while (entries.size() < count) {
        const size_t start = rest.find_first_not_of(u'\n');
        if (start == std::u16string_view::npos)
            return false;
        rest.remove_prefix(start);
        const size_t end = std::min(rest.find(u'\n'), rest.size());
        entries.push_back(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    return true;
}

bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// A decimal integer as the C library reads one: leading blanks, an optional sign, the digits up
// to the first other character; no digits read as 0. Values past 32 bits saturate.
int32_t ReadComponent(std::u16string_view text) {
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    const bool negative = i < text.size() && text[i] == u'-';
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        ++i;
    int64_t value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        value = std::min<int64_t>(value * 10 + (text[i] - u'0'), int64_t{1} << 32);
    value = negative ? -value : value;
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// Only the last four comma-separated fields are numbers, so a name may hold commas. An entry
// with fewer commas keeps the text before its first comma as the name; missing values read 0.
PlateEntry ParseEntry(std::u16string_view entry) {
    PlateEntry parsed;
    size_t cut = entry.size();
    for (int found = 0; found < 4 && cut > 0; ++found) {
        const size_t comma = entry.rfind(u',', cut - 1);
        if (comma == std::u16string_view::npos)
            break;
        cut = comma;
    }
    parsed.name = entry.substr(0, cut);
    std::u16string_view numbers = cut < entry.size() ? entry.substr(cut + 1) : std::u16string_view();
    // A run of commas is one separator.
    for (int32_t& component : parsed.cmyk) {
        const size_t start = numbers.find_first_not_of(u',');
        if (start == std::u16string_view::npos)
            break;
        numbers.remove_prefix(start);
        const size_t end = std::min(numbers.find(u','), numbers.size());
        component = ReadComponent(numbers.substr(0, end));
        numbers.remove_prefix(end);
    }
    return parsed;
}

// A component on the 0-to-1 scale with four decimals (0.0000, 0.0510, 0.5020, 1.0000, 1.1765),
// independent of the process's locale: enough that every value from 0 to 255 reads back to
// itself, so a reader that shows spots in a composite gets the colour the host gave.
std::string FormatComponent(int32_t value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value / 255.0, std::chars_format::fixed, 4);
    return std::string(text, result.ptr);
}

// Page size in points from pixels, rounded half away from zero. The steps are fixed (product in
// 32 bits, resolution in single precision) so that every build rounds a given size the same way.
int32_t PixelsToPoints(int32_t pixels, float dpi) {
    const int32_t scaled = static_cast<int32_t>(static_cast<uint32_t>(pixels) * 72u);
    double points = static_cast<float>(scaled) / static_cast<double>(dpi);
    points = points > 0 ? points + 0.5 : points - 0.5;
    if (points >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (points <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(points);
}

std::string BoundingBoxLine(const FLTCLIPDATA* clip) {
    const float dpi = static_cast<float>(clip->GetXResolution() * 2.54 / 100000.0);
    return "%%BoundingBox: 0 0 " + std::to_string(PixelsToPoints(clip->GetWidth(), dpi)) + " " +
           std::to_string(PixelsToPoints(clip->GetHeight(), dpi));
}

// Free text after a comment keyword, cut in whole characters so that the line stays within DSC's
// length: absent or unconvertible text gives nothing, and a control character or the second "%"
// of "%%" becomes "?" so that no text can end the line, start another comment or hold a keyword
// (as "%%EndComments") that a reader searching lines would stop at.
std::string CommentText(std::string_view keyword, const char16_t* wide) {
    NarrowText narrow = DupNarrowFitting(wide, kDscLineBytes - keyword.size());
    if (!narrow)
        return std::string(keyword);
    std::string text = narrow.get();
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || (c == '%' && i > 0 && text[i - 1] == '%'))
            text[i] = '?';
    }
    return std::string(keyword) + text;
}

// "%%DocumentProcessColors:" with one blank and a name for each process plate, continued on
// "%%+" lines where a name would take the line past DSC's length. It is written as the plates
// come, so an export that stops at a plate leaves the names before it.
class ProcessColourLine {
public:
    explicit ProcessColourLine(CommentWriter& out) : out_(out) { Put(kKeyword); }
    void Add(std::string_view name) {
        if (length_ + 1 + name.size() > kDscLineBytes) {
            out_.Put(kLineEnd);
            length_ = 0;
            Put(kContinuation);
        }
        Put(" ");
        Put(name);
    }
    void End() { out_.Put(kLineEnd); }

private:
    static constexpr std::string_view kKeyword = "%%DocumentProcessColors:";
    static constexpr std::string_view kContinuation = "%%+";
    void Put(std::string_view text) {
        out_.Put(text);
        length_ += text.size();
    }
    CommentWriter& out_;
    size_t length_ = 0;
};

// The two growing blocks of custom colours: names, and components with names.
struct CustomBlocks {
    std::string names = "%%DocumentCustomColors: ";
    std::string cmyk = "%%CMYKCustomColor: ";
    bool any = false;

    void Add(const PlateEntry& entry, const std::string& narrowName) {
        if (any) {
            names += "%%+ ";
            cmyk += "%%+ ";
        }
        any = true;
        const std::string quoted = "(" + EscapePsString(narrowName.c_str()) + ")";
        names += quoted;
        names += kLineEnd;
        for (int32_t component : entry.cmyk)
            cmyk += FormatComponent(component) + " ";
        cmyk += quoted;
        cmyk += kLineEnd;
    }
};

// The plate loop: names each plate, adds process colours to the unfinished process-colours line
// and custom colours to the blocks. False when a name cannot be made narrow.
bool WritePlateColours(ProcessColourLine& process, const std::vector<std::u16string_view>& entries,
                       PlateNameArray& names, CustomBlocks& custom) {
    for (size_t i = 0; i < entries.size(); ++i) {
        const PlateEntry entry = ParseEntry(entries[i]);
        names[i].assign(entry.name);
        NarrowText narrow = DupNarrow(names[i].c_str());
        if (!narrow)
            return false;
        if (IsProcessColour(entry.name)) {
            process.Add(narrow.get());
        } else {
            custom.Add(entry, narrow.get());
        }
    }
    return true;
}

// "%%DocumentData" for data that is not 7-bit text, which is what a file without the comment holds,
// so that text stays as it has always been written; empty for none.
std::string_view DocumentDataLine(DocumentData data) {
    switch (data) {
    case DocumentData::Clean7Bit: break;
    case DocumentData::Clean8Bit: return "%%DocumentData: Clean8Bit";
    case DocumentData::Binary: return "%%DocumentData: Binary";
    }
    return {};
}

bool WriteHeaderLines(FLTCLIPDATA* clip, File& file, const std::vector<std::u16string_view>& entries,
                      PlateNameArray& names, DocumentData data) {
    CommentWriter out(file);
    out.Line("%!PS-Adobe-3.0 EPSF-3.0");
    out.Line(BoundingBoxLine(clip));
    out.Line(CommentText("%%Creator: ", clip->GetClientAppName()));
    out.Line(CommentText("%%Title: ", clip->GetFileName()));
    out.Line("%%CreationDate: " + FormatCreationDate(plat::LocalTime()));
    if (!DocumentDataLine(data).empty())
        out.Line(DocumentDataLine(data));
    ProcessColourLine process(out);
    CustomBlocks custom;
    const bool named = WritePlateColours(process, entries, names, custom);
    if (named) {
        process.End();
        if (custom.any) {
            out.Put(custom.names);
            out.Put(custom.cmyk);
        }
        out.Line("%%EndComments");
    }
    if (!out.Finish())
        return Refuse(clip, kErrWriteOutput);
    return named;
}

}  // namespace

std::string FormatCreationDate(const std::tm& time) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char* day = time.tm_wday >= 0 && time.tm_wday < 7 ? kDays[time.tm_wday] : "???";
    const char* month = time.tm_mon >= 0 && time.tm_mon < 12 ? kMonths[time.tm_mon] : "???";
    char text[96];
    std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %lld", day, month, time.tm_mday, time.tm_hour,
                  time.tm_min, time.tm_sec, 1900LL + time.tm_year);
    return text;
}

std::string EscapePsString(const char* text) {
    std::string escaped;
    if (text == nullptr)
        return escaped;
    for (const char* p = text; *p != 0; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        // A '%' right after another is written in octal: no name puts "%%" (as in "%%EndComments")
        // into a comment line, where a reader that searches lines for keywords would stop.
        const bool percentPair = c == '%' && p != text && p[-1] == '%';
        if (c == '(' || c == ')' || c == '\\') {
            escaped += '\\';
            escaped += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F || percentPair) {
            const char octal[] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                                  static_cast<char>('0' + (c & 7))};
            escaped.append(octal, sizeof octal);
        } else {
            escaped += static_cast<char>(c);
        }
    }
    return escaped;
}

bool WriteDcsHeader(FLTCLIPDATA* clip, const char16_t* commentsPath, PlateNameArray& names, DocumentData data) {
    if (clip == nullptr)
        return false;
    const int32_t count = clip->GetTotalPages();
    // No resolution leaves the bounding box without a finite value.
    if (count < 0 || clip->GetXResolution() <= 0)
        return false;
    File file = File::Open(commentsPath, u"wb");
    if (!file)
        return Refuse(clip, kErrWriteOutput);
    // The host's list stays as it is: a second export reads it again.
    std::vector<std::u16string_view> entries;
    if (!SplitPlateList(clip->GetClipReference().plateList, static_cast<size_t>(count), entries))
        return false;
    names.assign(static_cast<size_t>(count), std::u16string());
    return WriteHeaderLines(clip, file, entries, names, data);
}

bool ReadPlateNames(FLTCLIPDATA* clip, PlateNameArray& names) {
    const int32_t count = clip->GetTotalPages();
    std::vector<std::u16string_view> entries;
    if (count < 0 || !SplitPlateList(clip->GetClipReference().plateList, static_cast<size_t>(count), entries))
        return false;
    names.clear();
    for (const std::u16string_view entry : entries)
        names.emplace_back(ParseEntry(entry).name);
    return true;
}
