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
// A write edits the text in place: only the line it changes, adds or removes differs afterwards,
// every other byte stays as it was. Lines it writes end as the file's first line does (LF in a
// new file); the names in them are the caller's without surrounding blanks. The new text goes to
// a temporary file beside the INI file, which is flushed to disk and then renamed over it, so the
// file is always either the old or the new version in full; if any step fails, the old file is
// untouched and the write returns false.
#include "platform/platform.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

const char kUtf8Bom[] = "\xEF\xBB\xBF";

bool IsBlank(char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r') || c == 0x1A || c == 0xA0 || c == 0x3000;
}

std::u16string Trim(const std::u16string& s) {
    size_t begin = 0, end = s.size();
    while (begin < end && IsBlank(s[begin])) ++begin;
    while (end > begin && IsBlank(s[end - 1])) --end;
    return s.substr(begin, end - begin);
}

// Only ASCII letters fold, as in the Windows profile functions under Wine (our reference).
char16_t FoldCase(char16_t c) { return (c >= u'A' && c <= u'Z') ? c + 0x20 : c; }

bool SameName(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    return true;
}

// One line of the file: its bytes as read (line end included) and what it means.
struct Line {
    std::string text;
    bool isSection = false;
    bool hasValue = false;     // an entry with '='
    std::u16string name;       // section or entry name
    std::u16string value;      // entry value, blanks removed
};

struct IniText {
    std::string bom;
    std::vector<Line> lines;
};

Line ParseLine(std::string text) {
    Line line;
    std::string body = text;
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
    const std::u16string wide = FromUtf8(body.c_str());
    const std::u16string trimmed = Trim(wide);
    const size_t close = trimmed.rfind(u']');
    if (!trimmed.empty() && trimmed[0] == u'[' && close != std::u16string::npos) {
        line.isSection = true;
        line.name = Trim(trimmed.substr(1, close - 1));
    } else {
        const size_t eq = trimmed.find(u'=');
        line.hasValue = eq != std::u16string::npos;
        line.name = Trim(trimmed.substr(0, eq));
        if (line.hasValue) line.value = Trim(trimmed.substr(eq + 1));
    }
    line.text = std::move(text);
    return line;
}

IniText ParseText(const std::string& content) {
    IniText ini;
    size_t pos = 0;
    if (content.compare(0, 3, kUtf8Bom) == 0) {
        ini.bom = kUtf8Bom;
        pos = 3;
    }
    while (pos < content.size()) {
        const size_t nl = content.find('\n', pos);
        const size_t end = nl == std::string::npos ? content.size() : nl + 1;
        ini.lines.push_back(ParseLine(content.substr(pos, end - pos)));
        pos = end;
    }
    return ini;
}

// Reads the whole file; a missing file reads as empty. False only when it exists but cannot be read.
bool ReadFile(const std::string& path, std::string& content) {
    content.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR;
    char buffer[8192];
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
    ::close(fd);
    return ok;
}

// The lines of a section: [start, end) holds its header line, if it has one, then its entries.
// The entries before the first header form a section without header whose name is empty; it
// always exists, so a "[]" section further down is never the one found.
struct SectionRange {
    size_t start = 0;
    size_t entries = 0;  // the first line after the header
    size_t end = 0;
    bool found = false;
};

SectionRange FindSection(const IniText& ini, const std::u16string& name) {
    SectionRange range;
    range.found = name.empty();
    for (size_t i = 0; i < ini.lines.size(); ++i) {
        if (!ini.lines[i].isSection) continue;
        if (range.found) {
            range.end = i;
            return range;
        }
        if (SameName(ini.lines[i].name, name)) {
            range.start = i;
            range.entries = i + 1;
            range.found = true;
        }
    }
    range.end = ini.lines.size();
    return range;
}

// The first entry of the section with that name; the end of the section when there is none.
size_t FindKey(const IniText& ini, const SectionRange& section, const std::u16string& key) {
    for (size_t i = section.entries; i < section.end; ++i) {
        const Line& line = ini.lines[i];
        const bool blank = line.name.empty() && !line.hasValue;
        if (!blank && SameName(line.name, key)) return i;
    }
    return section.end;
}

bool LoadIni(const char16_t* file, IniText& ini) {
    std::string content;
    if (!file || !ReadFile(ToUtf8(file), content)) return false;
    ini = ParseText(content);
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

std::string LineEnd(const IniText& ini) {
    for (const Line& line : ini.lines) {
        if (line.text.size() >= 2 && line.text.compare(line.text.size() - 2, 2, "\r\n") == 0) return "\r\n";
        if (!line.text.empty() && line.text.back() == '\n') return "\n";
    }
    return "\n";
}

void EnsureLineEnd(IniText& ini, size_t index, const std::string& eol) {
    std::string& text = ini.lines[index].text;
    if (text.empty() || text.back() != '\n') text += eol;
}

// The index after the section's last non-blank line: where a new entry goes, so that blank lines
// separating it from the next section stay after it.
size_t InsertionPoint(const IniText& ini, const SectionRange& section) {
    size_t at = section.end;
    while (at > section.entries && Trim(FromUtf8(ini.lines[at - 1].text.c_str())).empty()) --at;
    return at;
}

// Applies the write to the text; false when nothing changes.
bool Edit(IniText& ini, const std::u16string& sectionName, const char16_t* key, const char16_t* value) {
    const SectionRange section = FindSection(ini, sectionName);
    if (!key) {  // remove the whole section
        if (!section.found) return false;
        ini.lines.erase(ini.lines.begin() + section.start, ini.lines.begin() + section.end);
        return true;
    }
    const std::u16string keyName = TrimmedName(key);
    const size_t found = section.found ? FindKey(ini, section, keyName) : ini.lines.size();
    const bool keyFound = section.found && found < section.end;
    if (!value) {  // remove the entry
        if (!keyFound) return false;
        ini.lines.erase(ini.lines.begin() + found);
        return true;
    }
    // Leading blanks of a value are not written, as on Windows.
    const char16_t* v = value;
    while (*v && IsBlank(*v)) ++v;
    const std::u16string newValue(v);
    const std::string eol = LineEnd(ini);

    if (keyFound) {
        Line& line = ini.lines[found];
        if (line.hasValue && line.value == newValue) return false;
        std::string end;
        const std::string& text = line.text;
        if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) end = "\r\n";
        else if (!text.empty() && text.back() == '\n') end = "\n";
        line = ParseLine(ToUtf8(line.name.c_str()) + "=" + ToUtf8(newValue.c_str()) + end);
        return true;
    }
    const std::string entry = ToUtf8(keyName.c_str()) + "=" + ToUtf8(newValue.c_str()) + eol;
    if (section.found) {
        const size_t at = InsertionPoint(ini, section);
        if (at > 0) EnsureLineEnd(ini, at - 1, eol);
        ini.lines.insert(ini.lines.begin() + at, ParseLine(entry));
        return true;
    }
    if (!ini.lines.empty()) EnsureLineEnd(ini, ini.lines.size() - 1, eol);
    ini.lines.push_back(ParseLine("[" + ToUtf8(sectionName.c_str()) + "]" + eol));
    ini.lines.push_back(ParseLine(entry));
    return true;
}

bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The file a write replaces: the target of a symbolic link rather than the link itself.
std::string ResolveTarget(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// Writes content beside path under a fresh name, flushes it to disk and renames it over path.
bool ReplaceFile(const std::string& path, const std::string& content) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);

    struct stat existing;
    const bool exists = ::stat(path.c_str(), &existing) == 0;

    std::string temp;
    int fd = -1;
    for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".%ld.%lx.%u.tmp", static_cast<long>(::getpid()),
                      static_cast<unsigned long>(std::time(nullptr)), attempt);
        temp = folder + "/." + base.substr(0, 200) + suffix;  // within the longest name a folder takes
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;

    // The new file takes the old one's mode, and its owner where we may set it (as root).
    bool ok = (!exists || ::fchmod(fd, existing.st_mode & 07777) == 0) && WriteAll(fd, content) &&
              ::fsync(fd) == 0;
    if (ok && exists && ::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
        // Only root may give a file away; anyone else's replacement stays their own.
    }
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // The rename is durable once the folder itself is on disk; a folder that cannot be synced
    // (some file systems refuse) does not undo a completed replacement.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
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
        for (const Line& line : ini.lines)
            if (line.isSection && !line.name.empty()) names.push_back(line.name);
        return CopyList(names, out, size);
    }
    const SectionRange range = FindSection(ini, TrimmedName(section));
    if (!key) {  // the names of the section's entries that have a value
        std::vector<std::u16string> names;
        for (size_t i = range.entries; range.found && i < range.end; ++i) {
            const Line& line = ini.lines[i];
            if (line.hasValue && !line.name.empty() && line.name[0] != u';') names.push_back(line.name);
        }
        if (!names.empty()) {
            const uint32_t n = CopyList(names, out, size);
            if (out[0]) return n;
        }
        return CopyTruncated(Unquote(fallback), out, size);
    }
    if (range.found) {
        const size_t at = FindKey(ini, range, TrimmedName(key));
        if (at < range.end && ini.lines[at].hasValue) return CopyTruncated(Unquote(ini.lines[at].value), out, size);
    }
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
    if (!section || !file) return false;
    const std::string path = ResolveTarget(ToUtf8(file));
    // Windows opens the file for writing before anything else; one we may not write stays as it is.
    if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) return false;
    std::string content;
    if (!ReadFile(path, content)) return false;
    IniText ini = ParseText(content);
    if (!Edit(ini, TrimmedName(section), key, value)) {
        // Nothing changes (the same value again, or removing what is not there): the file is
        // left alone and the write has succeeded, as on Windows.
        return true;
    }
    std::string text = ini.bom;
    for (const Line& line : ini.lines) text += line.text;
    return ReplaceFile(path, text);
}

}  // namespace plat
