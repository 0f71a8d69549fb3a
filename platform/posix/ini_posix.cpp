// Private profile (INI) files on POSIX, read and written as the Windows profile functions do.
//
// The file is UTF-8 (a leading byte-order mark is kept and skipped). A line is a section header
// when its first non-blank character is '[' and a ']' follows; the name is what lies between the
// '[' and the last ']'. Any other line is an entry: the name is the text before the first '='
// (the whole line when there is none), the value what follows it. Names and values are taken
// without surrounding blanks. Comments (";...") and blank lines are kept; blank lines never
// match. The entries before the first header belong to the section named "". Names compare
// without regard to the case of ASCII letters; other characters must match exactly.
//
// Every call scans the file's bytes in place, line by line, and decodes only the names it has to
// compare and the value it returns, so that a large file costs one pass and no copy per line.
//
// A write edits the text in place: only the line it changes, adds or removes differs afterwards,
// every other byte stays as it was. Lines it writes end as the file's first line does (LF in a
// new file); the names in them are the caller's without surrounding blanks. The new text replaces
// the file in one step (replace_file.h); if any step fails, the old file is untouched and the
// write returns false. Only regular files are read or written: a device, a FIFO or a folder
// reads as unreadable (never waited on) and is never replaced.
#include "platform/platform.h"
#include "platform/fault_seam.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/replace_file.h"

namespace plat {

namespace {

const char kUtf8Bom[] = "\xEF\xBB\xBF";
// U+00A0 and U+3000 in UTF-8: blanks that are more than one byte.
const std::string_view kNoBreakSpace = "\xC2\xA0";
const std::string_view kIdeographicSpace = "\xE3\x80\x80";

bool IsBlank(char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r') || c == 0x1A || c == 0xA0 || c == 0x3000;
}

bool IsBlankByte(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x1A; }

// The bytes of the blank that `text` begins (or ends) with; 0 when it does not.
size_t LeadingBlank(std::string_view text) {
    if (!text.empty() && IsBlankByte(text.front())) return 1;
    if (text.starts_with(kNoBreakSpace)) return kNoBreakSpace.size();
    if (text.starts_with(kIdeographicSpace)) return kIdeographicSpace.size();
    return 0;
}

size_t TrailingBlank(std::string_view text) {
    if (!text.empty() && IsBlankByte(text.back())) return 1;
    if (text.ends_with(kNoBreakSpace)) return kNoBreakSpace.size();
    if (text.ends_with(kIdeographicSpace)) return kIdeographicSpace.size();
    return 0;
}

std::string_view TrimBytes(std::string_view text) {
    while (size_t n = LeadingBlank(text)) text.remove_prefix(n);
    while (size_t n = TrailingBlank(text)) text.remove_suffix(n);
    return text;
}

std::u16string Trim(const std::u16string& s) {
    size_t begin = 0, end = s.size();
    while (begin < end && IsBlank(s[begin])) ++begin;
    while (end > begin && IsBlank(s[end - 1])) --end;
    return s.substr(begin, end - begin);
}

std::u16string Decode(std::string_view bytes) { return FromUtf8(std::string(bytes).c_str()); }

// Only ASCII letters fold, as in the Windows profile functions under Wine (our reference).
char16_t FoldCase(char16_t c) { return (c >= u'A' && c <= u'Z') ? c + 0x20 : c; }

bool SameName(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    return true;
}

// A name searched for, in both forms: its UTF-8 bytes compare with a line's directly.
struct SoughtName {
    std::u16string wide;
    std::string utf8;
    explicit SoughtName(std::u16string name) : wide(std::move(name)), utf8(ToUtf8(wide.c_str())) {}
};

bool IsAscii(std::string_view bytes) {
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Whether the name in a line's bytes is `sought`. Folding ASCII letters byte by byte is folding
// them in UTF-16; only a line that is not plain ASCII (and may not be valid UTF-8) is decoded.
bool SameName(std::string_view bytes, const SoughtName& sought) {
    if (bytes.size() == sought.utf8.size()) {
        size_t i = 0;
        while (i < bytes.size() && FoldCase(static_cast<unsigned char>(bytes[i])) ==
                                       FoldCase(static_cast<unsigned char>(sought.utf8[i])))
            ++i;
        if (i == bytes.size()) return true;
    }
    return !IsAscii(bytes) && SameName(Decode(bytes), sought.wide);
}

// One line of the file, as views into its text.
struct Line {
    size_t begin = 0;  // the first byte
    size_t end = 0;    // after the line end
    bool isSection = false;
    bool hasValue = false;  // an entry with '='
    bool blank = false;     // nothing but blanks
    std::string_view name;  // section or entry name, blanks removed
    std::string_view value; // entry value, blanks removed
};

// The file's text: its bytes and where the lines begin (after a byte-order mark).
struct IniText {
    std::string content;
    size_t body = 0;

    // The line that begins at `pos` (< content.size()).
    Line LineAt(size_t pos) const {
        Line line;
        line.begin = pos;
        const size_t nl = content.find('\n', pos);
        line.end = nl == std::string::npos ? content.size() : nl + 1;
        // What a line says stops at a NUL byte, as a C string would.
        std::string_view text(content.data() + pos, line.end - pos);
        text = text.substr(0, text.find('\0'));
        text = TrimBytes(text);
        line.blank = text.empty();
        const size_t close = text.rfind(']');
        if (!text.empty() && text[0] == '[' && close != std::string_view::npos) {
            line.isSection = true;
            line.name = TrimBytes(text.substr(1, close - 1));
            return line;
        }
        const size_t eq = text.find('=');
        line.hasValue = eq != std::string_view::npos;
        line.name = TrimBytes(text.substr(0, eq));
        if (line.hasValue) line.value = TrimBytes(text.substr(eq + 1));
        return line;
    }
};

IniText ParseText(std::string content) {
    IniText ini;
    ini.content = std::move(content);
    if (ini.content.compare(0, 3, kUtf8Bom) == 0) ini.body = 3;
    return ini;
}

// Where a failed read is recorded: the process's environment is the one place every module's
// copy of this layer shares.
const char kReadFailureVariable[] = "VOROD_PROFILE_READ_ERROR";

void RecordReadFailure(int error) {
    if (std::getenv(kReadFailureVariable) == nullptr)
        ::setenv(kReadFailureVariable, std::to_string(error).c_str(), 1);
}

bool ReadWhole(const std::string& path, std::string& content) {
    content.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return false;
    }
    content.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        content.append(buffer, static_cast<size_t>(n));
    }
    const int error = errno;
    ::close(fd);
    errno = error;  // the read's reason, not the close's
    return ok;
}

// Reads the whole file; a missing file reads as empty. False when it exists but cannot be read,
// or is not a regular file (opened without waiting, so a FIFO never blocks). The failure is
// recorded whether a read or a write asked: a write that cannot read the file fails, and a
// request that goes on without it runs with other settings than the user's.
bool ReadFile(const std::string& path, std::string& content) {
    if (ReadWhole(path, content)) return true;
    RecordReadFailure(errno != 0 ? errno : EIO);
    return false;
}

// The lines of a section, as byte offsets: [start, end) holds its header line, if it has one,
// then its entries. The entries before the first header form a section without header whose
// name is empty; it always exists, so a "[]" section further down is never the one found.
struct SectionRange {
    size_t start = 0;
    size_t entries = 0;  // the first line after the header
    size_t end = 0;
    bool found = false;
};

// Whether only blanks come before byte `at` on its line; where that line begins, or npos.
size_t LeadingLineStart(const IniText& ini, size_t at) {
    std::string_view before(ini.content.data() + ini.body, at - ini.body);
    while (!before.empty() && before.back() != '\n') {
        const size_t n = TrailingBlank(before);
        if (n == 0) return std::string::npos;
        before.remove_suffix(n);
    }
    return ini.body + before.size();
}

// Calls visit(line) for every section header, in order, until it returns false. Headers are
// found by their '[', so that the lines between them cost a byte search and nothing more.
template <typename Visit>
void ForEachSection(const IniText& ini, Visit visit) {
    for (size_t at = ini.content.find('[', ini.body); at != std::string::npos; at = ini.content.find('[', at + 1)) {
        const size_t start = LeadingLineStart(ini, at);
        if (start == std::string::npos) continue;
        const Line line = ini.LineAt(start);
        if (line.isSection && !visit(line)) return;
        at = line.end - 1;
    }
}

SectionRange FindSection(const IniText& ini, const std::u16string& wanted) {
    const SoughtName name(wanted);
    SectionRange range;
    range.found = wanted.empty();
    range.start = range.entries = ini.body;
    range.end = ini.content.size();
    ForEachSection(ini, [&](const Line& line) {
        if (range.found) {
            range.end = line.begin;
            return false;
        }
        if (SameName(line.name, name)) {
            range.start = line.begin;
            range.entries = line.end;
            range.found = true;
        }
        return true;
    });
    return range;
}

// The first entry of the section with that name; false when there is none.
bool FindKey(const IniText& ini, const SectionRange& section, const std::u16string& wanted, Line& found) {
    const SoughtName key(wanted);
    for (size_t pos = section.entries; pos < section.end;) {
        const Line line = ini.LineAt(pos);
        const bool blank = line.name.empty() && !line.hasValue;
        if (!blank && SameName(line.name, key)) {
            found = line;
            return true;
        }
        pos = line.end;
    }
    return false;
}

bool LoadIni(const char16_t* file, IniText& ini) {
    std::string content;
    if (!file) return false;
    if (!ReadFile(ToUtf8(file), content)) return false;
    ini = ParseText(std::move(content));
    return true;
}
// Copies text into out (size units) as lstrcpyn does: at most size-1 units and the terminator.
uint32_t CopyTruncated(const std::u16string& text, char16_t* out, uint32_t size) {
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), n * sizeof(char16_t));
    out[n] = 0;
    return static_cast<uint32_t>(n);
}

// Matching quotes around a value are not part of it.
std::u16string Unquote(const std::u16string& value) {
    if (value.size() >= 2 && (value[0] == u'"' || value[0] == u'\'') && value.back() == value[0])
        return value.substr(1, value.size() - 2);
    return value;
}

// Names as a list of strings each with its terminator, the list closed by one more. When it does
// not fit, the last name is cut and the list still closed; the result is then size - 2 (and the
// result of an exact fit is counted the same way, as Windows counts it).
uint32_t CopyList(const std::vector<std::u16string>& names, char16_t* out, uint32_t size) {
    if (size == 1) {
        out[0] = 0;
        return 0;
    }
    uint32_t left = size;
    char16_t* p = out;
    for (const std::u16string& name : names) {
        if (left <= 2) break;
        const size_t n = name.size() < left - 2 ? name.size() : left - 2;
        std::memcpy(p, name.data(), n * sizeof(char16_t));
        p[n] = 0;
        left -= static_cast<uint32_t>(n) + 1;
        p += n + 1;
        if (left < 2) break;
    }
    *p = 0;
    if (left <= 1) {
        p[-1] = 0;
        return size - 2;
    }
    return size - left;
}

std::u16string TrimmedName(const char16_t* name) { return Trim(name ? name : u""); }

// The line end of the file's first line that has one; LF when none has.
std::string LineEnd(const IniText& ini) {
    const size_t nl = ini.content.find('\n', ini.body);
    if (nl != std::string::npos && nl > ini.body && ini.content[nl - 1] == '\r') return "\r\n";
    return "\n";
}

// The line end a line has: CR LF, LF, or none (the last line of a file that does not end in one).
std::string_view EndOf(const IniText& ini, const Line& line) {
    const std::string_view text(ini.content.data() + line.begin, line.end - line.begin);
    if (text.ends_with("\r\n")) return "\r\n";
    if (text.ends_with('\n')) return "\n";
    return "";
}

// After the section's last non-blank line: where a new entry goes, so that blank lines
// separating it from the next section stay after it.
size_t InsertionPoint(const IniText& ini, const SectionRange& section) {
    size_t at = section.entries;
    for (size_t pos = section.entries; pos < section.end;) {
        const Line line = ini.LineAt(pos);
        if (!line.blank) at = line.end;
        pos = line.end;
    }
    return at;
}

// `text` with [begin, end) replaced by `insert`.
std::string Splice(const std::string& text, size_t begin, size_t end, std::string_view insert) {
    std::string out;
    out.reserve(text.size() - (end - begin) + insert.size());
    out.append(text, 0, begin);
    out.append(insert);
    out.append(text, end, std::string::npos);
    return out;
}

// The text after the write, in `out`; false when nothing changes.
bool Edit(const IniText& ini, const std::u16string& sectionName, const char16_t* key, const char16_t* value,
          std::string& out) {
    const SectionRange section = FindSection(ini, sectionName);
    if (!key) {  // remove the whole section
        if (!section.found) return false;
        out = Splice(ini.content, section.start, section.end, "");
        return true;
    }
    const std::u16string keyName = TrimmedName(key);
    Line line;
    const bool keyFound = section.found && FindKey(ini, section, keyName, line);
    if (!value) {  // remove the entry
        if (!keyFound) return false;
        out = Splice(ini.content, line.begin, line.end, "");
        return true;
    }
    // Leading blanks of a value are not written, as on Windows.
    const char16_t* v = value;
    while (*v && IsBlank(*v)) ++v;
    const std::u16string newValue(v);
    const std::string eol = LineEnd(ini);

    if (keyFound) {
        if (line.hasValue && Decode(line.value) == newValue) return false;
        const std::string entry = std::string(line.name) + "=" + ToUtf8(newValue.c_str()) + std::string(EndOf(ini, line));
        out = Splice(ini.content, line.begin, line.end, entry);
        return true;
    }
    const std::string entry = ToUtf8(keyName.c_str()) + "=" + ToUtf8(newValue.c_str()) + eol;
    // A last line without a line end gets one before anything goes after it.
    const auto endsOpen = [&](size_t at) { return at > ini.body && ini.content[at - 1] != '\n'; };
    if (section.found) {
        const size_t at = InsertionPoint(ini, section);
        out = Splice(ini.content, at, at, (endsOpen(at) ? eol : "") + entry);
        return true;
    }
    const size_t at = ini.content.size();
    out = Splice(ini.content, at, at,
                 (endsOpen(at) ? eol : "") + "[" + ToUtf8(sectionName.c_str()) + "]" + eol + entry);
    return true;
}

}  // namespace

uint32_t GetPrivateProfileStringW(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                                  char16_t* out, uint32_t size, const char16_t* file) {
    if (!out || size == 0) return 0;
    // Trailing spaces of the default are not part of it.
    std::u16string fallback = defaultValue ? defaultValue : u"";
    while (!fallback.empty() && fallback.back() == u' ') fallback.pop_back();

    IniText ini;
    if (!LoadIni(file, ini)) return CopyTruncated(fallback, out, size);

    if (!section) {  // the names of all sections
        std::vector<std::u16string> names;
        ForEachSection(ini, [&](const Line& line) {
            if (!line.name.empty()) names.push_back(Decode(line.name));
            return true;
        });
        return CopyList(names, out, size);
    }
    const SectionRange range = FindSection(ini, TrimmedName(section));
    if (!key) {  // the names of the section's entries that have a value
        std::vector<std::u16string> names;
        for (size_t pos = range.entries; range.found && pos < range.end;) {
            const Line line = ini.LineAt(pos);
            if (line.hasValue && !line.name.empty() && line.name[0] != ';') names.push_back(Decode(line.name));
            pos = line.end;
        }
        if (!names.empty()) {
            const uint32_t n = CopyList(names, out, size);
            if (out[0]) return n;
        }
        return CopyTruncated(Unquote(fallback), out, size);
    }
    Line line;
    if (range.found && FindKey(ini, range, TrimmedName(key), line) && line.hasValue)
        return CopyTruncated(Unquote(Decode(line.value)), out, size);
    return CopyTruncated(Unquote(fallback), out, size);
}

uint32_t GetPrivateProfileIntW(const char16_t* section, const char16_t* key, int32_t defaultValue,
                               const char16_t* file) {
    // The value is read into a 30-unit buffer as Windows does, then parsed like its integer
    // conversion: leading blanks and control characters, an optional sign, an optional "0x",
    // "0o" or "0b" base prefix, then digits up to the first that does not belong. No digits at
    // all give 0; an empty or missing value gives the default.
    char16_t buffer[30];
    if (GetPrivateProfileStringW(section, key, u"", buffer, 30, file) == 0)
        return static_cast<uint32_t>(defaultValue);
    const char16_t* p = buffer;
    while (*p && *p <= u' ') ++p;
    bool negative = false;
    if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
    uint32_t base = 10;
    if (p[0] == u'0' && (p[1] == u'x' || p[1] == u'o' || p[1] == u'b')) {
        base = p[1] == u'x' ? 16 : p[1] == u'o' ? 8 : 2;
        p += 2;
    }
    uint32_t result = 0;
    for (;; ++p) {
        uint32_t digit;
        if (*p >= u'0' && *p <= u'9') digit = *p - u'0';
        else if (*p >= u'a' && *p <= u'z') digit = *p - u'a' + 10;
        else if (*p >= u'A' && *p <= u'Z') digit = *p - u'A' + 10;
        else break;
        if (digit >= base) break;
        result = result * base + digit;  // wraps as the Windows conversion does
    }
    return negative ? 0u - result : result;
}

bool WritePrivateProfileStringW(const char16_t* section, const char16_t* key, const char16_t* value,
                                const char16_t* file) {
    if (!section || !file || FileOpFails(FileOp::ProfileWrite, file)) return false;
    const std::string path = posix::ResolveLinks(ToUtf8(file));
    // Windows opens the file for writing before anything else; one we may not write stays as it is.
    if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) return false;
    std::string content;
    if (!ReadFile(path, content)) return false;
    const IniText ini = ParseText(std::move(content));
    std::string text;
    if (!Edit(ini, TrimmedName(section), key, value, text)) {
        // Nothing changes (the same value again, or removing what is not there): the file is
        // left alone and the write has succeeded, as on Windows.
        return true;
    }
    return posix::ReplaceFileContent(path, text);
}

bool ProfileReadFailed(int& error) {
    const char* recorded = std::getenv(kReadFailureVariable);
    if (recorded == nullptr) return false;
    error = std::atoi(recorded);
    return true;
}

void ClearProfileReadFailure() { ::unsetenv(kReadFailureVariable); }

}  // namespace plat
