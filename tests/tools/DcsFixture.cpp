/*
 * Builds DCS files in memory from a DcsSet and gives the tests a folder to put them in. Build
 * gathers the header comments, makes one small EPS per ink, and repeats the %%PlateFile lines
 * until the offsets in them agree with their own length. It then joins the main file, the plates
 * and, if asked, a binary header with a preview. The hooks and shifts of the set act on the
 * written text only, so the plates' bytes and the positions reported in Built stay true.
 * MapResolver serves local plates from memory in place of a folder.
 */
#include "DcsFixture.h"

#include <fstream>
#include <random>
#include <sstream>

namespace dcsfixture {

namespace {

// Low byte first, so 30 becomes 1E 00 00 00. Bits above the 32nd are dropped.
void PutLe32(std::string& out, uint64_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Padded(42, 6) gives "000042". A negative number, or one already as wide as `width`, is left as
// it is, and width 0 pads nothing.
std::string Padded(int64_t value, int width) {
    std::string text = std::to_string(value);
    if (value >= 0 && static_cast<int>(text.size()) < width)
        text.insert(0, static_cast<size_t>(width) - text.size(), '0');
    return text;
}

// An ink with an empty `cmyk` goes on the process line by its bare name. The others get an entry
// in both custom lists, where the first entry carries the keyword and later ones continue it with
// "%%+". Tests count on this order of lines.
std::vector<std::string> CommentLines(const DcsSet& set) {
    std::vector<std::string> lines = {"%%BoundingBox: 0 0 612 792", "%%Creator: VOROD tests", "%%Title: job.dcs",
                                      "%%CreationDate: Mon Jan 01 12:00:00 2024"};
    std::string process = "%%DocumentProcessColors:";
    std::vector<std::string> names, values;
    for (const Ink& ink : set.inks) {
        if (ink.cmyk.empty()) {
            process += " " + ink.name;
            continue;
        }
        const std::string string = "(" + Escape(ink.name) + ")";
        names.push_back((names.empty() ? "%%DocumentCustomColors: " : "%%+ ") + string);
        values.push_back((values.empty() ? "%%CMYKCustomColor: " : "%%+ ") + ink.cmyk + " " + string);
    }
    lines.push_back(process);
    lines.insert(lines.end(), names.begin(), names.end());
    lines.insert(lines.end(), values.begin(), values.end());
    return lines;
}

}  // namespace

// Plate `index` has index + 1 "% ink" lines, so plates with equally long labels still differ in
// length and a mixed-up offset or length shows.
std::string PlateEps(size_t index, const std::string& label) {
    std::string eps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: " + std::to_string(index) + " 0 612 " +
                      std::to_string(700 + index) + "\n%%Title: (plate)\n%%EndComments\n";
    for (size_t i = 0; i <= index; ++i)
        eps += "% ink " + label + "\n";
    return eps + "showpage\n%%EOF\n";
}

// Makes a name fit for a PostScript string in parentheses. Control bytes become three octal
// digits, so a line feed (0x0A) is written \012; parentheses and backslashes get a backslash in
// front. Bytes from 0x80 up pass unchanged.
std::string Escape(const std::string& name) {
    std::string out;
    for (char c : name) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control bytes
        // without this.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20) {
            const char octal[] = {'\\', static_cast<char>('0' + (u >> 6)), static_cast<char>('0' + ((u >> 3) & 7)),
                                  static_cast<char>('0' + (u & 7))};
            // The array has no terminating zero, so its length must be given.
            out.append(octal, 4);
            continue;
        }
        if (c == '(' || c == ')' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

Built Build(const DcsSet& set) {
    Built built;
    std::vector<std::string> comments = CommentLines(set);
    if (set.editComments)
        set.editComments(comments);
    for (size_t i = 0; i < set.inks.size(); ++i)
        built.plates.push_back(PlateEps(i, set.inks[i].name));

    // The block adds exactly its own size wherever it is placed, so the length measured with an
    // empty block plus block.size() is the final length.
    const auto mainFile = [&](const std::string& block) {
        std::string main = "%!PS-Adobe-3.0 EPSF-3.0" + set.eol;
        if (set.platesFirst)
            main += block;
        for (const std::string& line : comments)
            main += line + set.eol;
        if (!set.platesFirst)
            main += block;
        return main + "%%EndComments" + set.eol + set.composite;
    };
    // Four signature bytes, six 4-byte numbers and two closing bytes make 30.
    const uint64_t headerBytes = set.binaryHeader ? 30 : 0;
    const uint64_t withoutBlock = mainFile("").size();
    // The plates follow the main file, whose length includes the lines that locate them.
    std::string block;
    // The offsets depend on the block's length, and that length on the offsets' digits. Each pass
    // assumes the size found by the one before and ends when it comes out the same. If a plate is
    // first placed at 990 and the block takes 150 bytes, the next pass writes 1140, one digit
    // longer, and a further pass is needed.
    for (size_t previous = 0;; previous = block.size()) {
        block.clear();
        built.offsets.clear();
        uint64_t offset = headerBytes + withoutBlock + previous;
        for (size_t i = 0; i < set.inks.size(); ++i) {
            const int64_t length = static_cast<int64_t>(built.plates[i].size());
            std::string line = "%%PlateFile: (" + Escape(set.inks[i].name) + ") " + set.type;
            if (set.local) {
                line += " Local " + set.localFolderPrefix + "job." + std::to_string(i + 1);
            } else {
                const auto shift = [](const std::map<size_t, int64_t>& m, size_t k) {
                    return m.count(k) ? m.at(k) : 0;
                };
                // A shift changes the written number only: a plate at 1200 with shift 1 reads
                // #1201, while `offsets` keeps 1200.
                line += " #" + Padded(static_cast<int64_t>(offset) + shift(set.offsetShift, i), set.offsetWidth) +
                        " " + Padded(length + shift(set.lengthShift, i), set.offsetWidth);
            }
            // The edited line is what gets measured, so the offsets allow for its new length. The
            // hook runs in every pass and must give the same result for the same line.
            if (set.editPlateLine)
                line = set.editPlateLine(i, line);
            block += line + set.plateEol;
            built.offsets.push_back(offset);
            offset += static_cast<uint64_t>(length);
        }
        if (block.size() == previous)
            break;
    }
    std::string ps = mainFile(block);
    for (size_t i = 0; i < built.plates.size(); ++i) {
        // Local plates are keyed without localFolderPrefix. The others are appended in ink order
        // with nothing between them, as the offsets assume.
        if (set.local)
            built.files["job." + std::to_string(i + 1)] = built.plates[i];
        else
            ps += built.plates[i];
    }
    built.psBegin = headerBytes;
    built.psLength = ps.size();
    // Without the header `preview` stays empty, whatever the set asks for.
    if (!set.binaryHeader) {
        built.bytes = ps;
        return built;
    }
    if (set.preview == Preview::Tiff)
        built.preview = std::string("II*\0\x08\0\0\0", 8) + std::string(40, '\x7f');
    else if (set.preview == Preview::Metafile)
        built.preview = std::string("\xD7\xCD\xC6\x9A\0\0", 6) + std::string(50, '\x01');
    const uint64_t previewAt = built.preview.empty() ? 0 : 30 + ps.size();
    std::string header = "\xC5\xD0\xD3\xC6";
    PutLe32(header, 30);
    PutLe32(header, ps.size());
    // The metafile's position and length come before the TIFF's, and the pair not in use is zero.
    PutLe32(header, set.preview == Preview::Metafile ? previewAt : 0);
    PutLe32(header, set.preview == Preview::Metafile ? built.preview.size() : 0);
    PutLe32(header, set.preview == Preview::Tiff ? previewAt : 0);
    PutLe32(header, set.preview == Preview::Tiff ? built.preview.size() : 0);
    header += "\xFF\xFF";
    built.bytes = header + ps + built.preview;
    return built;
}

DcsSet SmallSet() {
    DcsSet set;
    set.inks = {{"Cyan", ""}, {"Magenta", ""}, {"Spot", "0 0.5 1 0.2"}};
    return set;
}

// The resolver keeps a reference to `files`, and its sources are built on the map's own bytes, so
// the map must outlive them.
dcsinspect::LocalResolver MapResolver(const std::map<std::string, std::string>& files) {
    return [&files](std::string_view name, std::string& reason) -> std::unique_ptr<dcsinspect::ByteSource> {
        // Only the part after the last separator is looked up: "C:\jobs\job.2" finds "job.2".
        const size_t slash = name.find_last_of("/\\:");
        const auto found = files.find(std::string(slash == std::string_view::npos ? name : name.substr(slash + 1)));
        if (found == files.end()) {
            reason = "not in the test's set";
            return nullptr;
        }
        const auto* data = reinterpret_cast<const uint8_t*>(found->second.data());
        return std::make_unique<dcsinspect::BufferSource>(std::span<const uint8_t>(data, found->second.size()));
    };
}

// Changes the first match only; text without a match comes back unchanged.
std::string ReplaceOnce(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

TempDir::TempDir() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() / ("dcs-inspect-test-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    // The error code keeps remove_all from throwing, which in a destructor would end the whole
    // test program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(const std::string& name, const std::string& bytes) const {
    // Binary mode keeps the line ends as given, on which the offsets depend. An existing file is
    // replaced.
    std::ofstream out(path_ / name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Takes a full path, unlike Write, which takes a name inside the folder. A file that can't be
// opened reads as an empty string.
std::string TempDir::Read(const std::filesystem::path& path) const {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace dcsfixture
