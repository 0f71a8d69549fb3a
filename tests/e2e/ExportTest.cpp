// dcs-export run as a user runs it, its output read back as a reader of DCS 2.0 files reads it:
// the "%%PlateFile" references followed to their plates, the binary header to its preview, and
// every plate rendered by Ghostscript against the page's own ink coverage.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include <tiffio.h>

#include "Run.h"
#include "TestTiff.h"
#include "refhost/colour/ColourProfiles.h"
#include "refhost/page/SamplePage.h"

namespace {

using namespace e2e;
using refhost::SamplePage;

constexpr int kDpi = 100;  // plates of 400 x 300 pixels
const std::string kEpsMagic = "%!PS-Adobe-3.0 EPSF-3.0";

// The PostScript section and the preview of a file, with or without the binary header.
struct Sections {
    bool binaryHeader = false;
    std::string postScript;
    std::string tiff;
    std::string metafile;
};

Sections Split(const std::string& bytes) {
    Sections s;
    if (bytes.size() < 30 || bytes.compare(0, 4, "\xC5\xD0\xD3\xC6") != 0) {
        s.postScript = bytes;
        return s;
    }
    s.binaryHeader = true;
    EXPECT_EQ(Le32(bytes, 4), 30u);
    s.postScript = bytes.substr(30, Le32(bytes, 8));
    // One preview, right behind the PostScript and ending the file; the other's fields are 0.
    const bool tiff = Le32(bytes, 20) != 0;
    const size_t at = tiff ? 20 : 12;
    EXPECT_EQ(Le32(bytes, tiff ? 12 : 20), 0u);
    EXPECT_EQ(Le32(bytes, tiff ? 16 : 24), 0u);
    EXPECT_EQ(Le32(bytes, at), 30u + Le32(bytes, 8)) << "the preview follows the PostScript";
    EXPECT_EQ(uint64_t{Le32(bytes, at)} + Le32(bytes, at + 4), bytes.size()) << "and ends the file";
    if (Le32(bytes, at) <= bytes.size())
        (tiff ? s.tiff : s.metafile) = bytes.substr(Le32(bytes, at), Le32(bytes, at + 4));
    return s;
}

struct PlateRef {
    std::string name;
    bool local = false;
    std::string file;
    long long offset = 0;
    long long length = 0;
};

// The body of the PostScript string starting after "(" at `at`, escapes resolved.
std::string PsString(const std::string& text, size_t& at) {
    std::string out;
    for (int depth = 1; at < text.size();) {
        char c = text[at++];
        if (c == '\\' && at < text.size()) {
            c = text[at++];
            if (c >= '0' && c <= '7') {
                int v = c - '0';
                for (int i = 0; i < 2 && at < text.size() && text[at] >= '0' && text[at] <= '7'; ++i)
                    v = v * 8 + (text[at++] - '0');
                c = static_cast<char>(v);
            }
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth == 0) {
            return out;
        }
        out += c;
    }
    ADD_FAILURE() << "unterminated colour name";
    return out;
}

std::vector<PlateRef> PlateRefs(const std::string& postScript) {
    std::vector<PlateRef> refs;
    const std::string key = "%%PlateFile: (";
    for (size_t at = postScript.find(key); at != std::string::npos; at = postScript.find(key, at)) {
        at += key.size();
        PlateRef ref;
        ref.name = PsString(postScript, at);
        const std::string rest = postScript.substr(at, postScript.find('\n', at) - at);
        if (rest.rfind(" EPS Local ", 0) == 0) {
            ref.local = true;
            ref.file = rest.substr(11);
        } else if (rest.rfind(" EPS #", 0) == 0) {
            ref.offset = std::stoll(rest.substr(6));
            ref.length = std::stoll(rest.substr(rest.rfind(' ') + 1));
        } else {
            ADD_FAILURE() << "unreadable reference: " << rest;
        }
        refs.push_back(ref);
    }
    return refs;
}

std::string Utf8(const std::u16string& wide) {
    std::string out;
    for (char16_t c : wide) {  // the page's names hold no surrogates
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// What Ghostscript must show for plate `ink`: full ink black, no ink white.
Gray ExpectedPlate(const SamplePage& page, size_t ink, int32_t width, int32_t height) {
    Gray g{width, height, 1, std::vector<uint8_t>(static_cast<size_t>(width) * height)};
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = g.pixels.data() + static_cast<size_t>(y) * width;
        page.InkRow(ink, y, width, height, row);
        for (int32_t x = 0; x < width; ++x)
            row[x] = static_cast<uint8_t>(255 - row[x]);
    }
    return g;
}

// The printed page in R G B, or (channels 1) as its gray levels: its C M Y K shown through the
// host's default profiles.
Raster ExpectedComposite(const SamplePage& page, int32_t width, int32_t height, int32_t channels = 1) {
    Raster g{width, height, channels, std::vector<uint8_t>(static_cast<size_t>(width) * height * channels)};
    std::vector<uint8_t> cmyk(static_cast<size_t>(width) * 4);
    const refhost::CompositeColours colours(page.inks());
    bool missing = false;
    std::string why;
    const auto transforms = refhost::MakeTransforms({}, missing, why);
    EXPECT_TRUE(transforms) << why;
    if (!transforms)
        return g;
    for (int32_t y = 0; y < height; ++y) {
        page.CompositeRow(y, {width, height, pxt::PortContent::CompositeCmyk}, colours, cmyk.data());
        uint8_t* row = g.pixels.data() + static_cast<size_t>(y) * width * channels;
        if (channels == 3)
            transforms->ToRgb(cmyk.data(), row, static_cast<size_t>(width));
        else
            transforms->ToGray(cmyk.data(), row, static_cast<size_t>(width));
    }
    return g;
}

// A grayscale TIFF's pixels as levels of its own depth (0..1, 0..15 or 0..255).
struct Tiff {
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, photometric = 0;
    float xResolution = 0;
    std::vector<uint8_t> levels;
};

Tiff ReadTiff(const fs::path& path) {
    Tiff t;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr)
        return t;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &t.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &t.height);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &t.bits);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &t.photometric);
    TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &t.xResolution);
    std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tiff)));
    for (uint32_t y = 0; y < t.height; ++y) {
        if (TIFFReadScanline(tiff, line.data(), y, 0) < 0)
            break;
        for (uint32_t x = 0; x < t.width; ++x) {
            const size_t bit = static_cast<size_t>(x) * t.bits;
            const int shift = 8 - t.bits - static_cast<int>(bit % 8);
            t.levels.push_back(static_cast<uint8_t>((line[bit / 8] >> shift) & ((1 << t.bits) - 1)));
        }
    }
    TIFFClose(tiff);
    return t;
}

class Export : public ::testing::Test {
protected:
    Export() {
        fs::create_directories(config / "vorod");
        fs::create_directories(tmp);
        fs::create_directories(out);
    }
    ~Export() override {
        EXPECT_TRUE(Entries(tmp).empty()) << "temporary files left: " << Entries(tmp).size();
    }
    RunResult DcsExport(const std::vector<std::string>& args, const std::string& input = "") {
        return e2e::Run(DCS_EXPORT_PATH, args, {{"XDG_CONFIG_HOME", config.string()}, {"TMPDIR", tmp.string()}},
                        input);
    }
    // Every plate reference resolves to a whole EPS plate that renders as the page's ink.
    void CheckPlates(const fs::path& mainFile, const std::string& bytes, const Sections& sections) {
        const std::vector<PlateRef> refs = PlateRefs(sections.postScript);
        ASSERT_EQ(refs.size(), page.inks().size());
        for (size_t i = 0; i < refs.size(); ++i) {
            SCOPED_TRACE("plate " + std::to_string(i + 1));
            EXPECT_EQ(refs[i].name, Utf8(page.inks()[i].name));
            std::string plate;
            if (refs[i].local) {
                // The name is a bare file name beside the main file.
                EXPECT_EQ(refs[i].file.find('/'), std::string::npos);
                plate = ReadFile(mainFile.parent_path() / fs::path(refs[i].file));
            } else {
                ASSERT_GE(refs[i].offset, 0);
                ASSERT_LE(refs[i].offset + refs[i].length, static_cast<long long>(bytes.size()));
                plate = bytes.substr(static_cast<size_t>(refs[i].offset), static_cast<size_t>(refs[i].length));
            }
            ASSERT_EQ(plate.compare(0, kEpsMagic.size(), kEpsMagic), 0) << "no EPS plate where the reference points";
            EXPECT_NE(plate.find("%%BoundingBox: 0 0 288 216"), std::string::npos);
            EXPECT_EQ(plate.rfind("%%EOF\n"), plate.size() - 6) << "the plate ends where its length says";
            const fs::path platePath = scratch / ("plate" + std::to_string(i + 1) + ".eps");
            WriteFile(platePath, plate);
            std::string error;
            const Gray rendered = RenderEps(platePath, kDpi, scratch.path(), error);
            ASSERT_TRUE(error.empty()) << error;
            EXPECT_EQ(FirstDifference(rendered, ExpectedPlate(page, i, 400, 300), 1), "");
        }
    }
    // A metafile preview as a standard reader draws it: converted by libwmf, rendered by Ghostscript.
    void CheckMetafilePreview(const Sections& sections, int channels) {
        ASSERT_TRUE(sections.binaryHeader);
        ASSERT_FALSE(sections.metafile.empty()) << "no metafile preview";
        const fs::path wmf = scratch / "preview.wmf", eps = scratch / "preview.eps";
        WriteFile(wmf, sections.metafile);
        const RunResult convert = e2e::Run(WMF2EPS_PATH, {"-o", eps.string(), wmf.string()});
        ASSERT_EQ(convert.exitCode, 0) << convert.err;
        std::string error;
        const Raster rendered = RenderEps(eps, 72, scratch.path(), error, channels);
        ASSERT_TRUE(error.empty()) << error;
        EXPECT_EQ(FirstDifference(rendered, ExpectedComposite(page, 288, 216, channels), 1), "");
    }
    void CheckPreview(const Sections& sections, uint32_t width, uint32_t height, uint16_t bits) {
        ASSERT_TRUE(sections.binaryHeader);
        ASSERT_FALSE(sections.tiff.empty()) << "no TIFF preview";
        const fs::path path = scratch / "preview.tif";
        WriteFile(path, sections.tiff);
        const Tiff tiff = ReadTiff(path);
        ASSERT_EQ(tiff.width, width);
        ASSERT_EQ(tiff.height, height);
        ASSERT_EQ(tiff.bits, bits);
        EXPECT_EQ(tiff.photometric, PHOTOMETRIC_MINISBLACK);
        ASSERT_EQ(tiff.levels.size(), size_t{width} * height);
        if (bits == 1)
            return;
        const Gray expected = ExpectedComposite(page, static_cast<int32_t>(width), static_cast<int32_t>(height));
        const int maxLevel = (1 << bits) - 1;
        for (size_t i = 0; i < tiff.levels.size(); ++i) {
            const int want = (expected.pixels[i] * maxLevel + 127) / 255;
            ASSERT_LE(std::abs(tiff.levels[i] - want), 1) << "preview pixel " << i;
        }
    }

    Folder home;
    Folder scratch;
    fs::path config = home / "config";
    fs::path tmp = home / "tmp";
    fs::path out = home / "Вывод";
    SamplePage page{kDpi};
};

struct Layout {
    const char* layout;
    const char* preview;
};

void PrintTo(const Layout& c, std::ostream* os) { *os << "--layout " << c.layout << " --preview " << c.preview; }

class EveryLayout : public Export, public ::testing::WithParamInterface<Layout> {};

TEST_P(EveryLayout, PlatesRenderAsThePageAndReferencesResolve) {
    const Layout c = GetParam();
    // Settings that the flags must override for this run only, and leave as they were.
    const std::string ini = "[DCS Filter]\nFile Type=" + std::string(std::string(c.layout) == "multi" ? "0" : "1") +
                            "\n[EPSExport]\nIncludeHeader=" + (std::string(c.preview) == "none" ? "1" : "0") + "\n";
    WriteFile(config / "vorod" / "host.ini", ini);
    const fs::path mainFile = out / "страница.eps";
    const RunResult r = DcsExport({"--sample", "--layout", c.layout, "--preview", c.preview, "--dpi",
                                   std::to_string(kDpi), "-o", mainFile.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("6 plates"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(config / "vorod" / "host.ini"), ini) << "the user's settings changed";

    const std::string bytes = ReadFile(mainFile);
    const Sections sections = Split(bytes);
    ASSERT_EQ(sections.postScript.compare(0, kEpsMagic.size(), kEpsMagic), 0);
    EXPECT_NE(sections.postScript.find("%%DocumentProcessColors: Cyan Magenta Yellow Black\r\n"), std::string::npos);
    EXPECT_NE(sections.postScript.find("%%DocumentCustomColors: (Pantone 185, warm)\r\n"), std::string::npos);
    CheckPlates(mainFile, bytes, sections);
    const std::string preview = c.preview;
    if (preview == "tiff")
        CheckPreview(sections, 288, 216, 8);
    else if (preview == "wmf")
        CheckMetafilePreview(sections, 3);
    else if (preview == "raster-wmf")
        CheckMetafilePreview(sections, 1);
    else
        EXPECT_FALSE(sections.binaryHeader);

    std::vector<std::string> expected{"страница.eps"};
    if (std::string(c.layout) == "multi")
        for (int i = 1; i <= 6; ++i)
            expected.push_back("страница." + std::to_string(i));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(out), expected);
}

INSTANTIATE_TEST_SUITE_P(DcsExport, EveryLayout,
                         ::testing::Values(Layout{"single", "none"}, Layout{"single", "tiff"},
                                           Layout{"multi", "none"}, Layout{"multi", "tiff"},
                                           Layout{"single", "wmf"}, Layout{"multi", "raster-wmf"}),
                         [](const auto& info) {
                             std::string name = std::string(info.param.layout) + "_" + info.param.preview;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

struct Encoding {
    const char* layout;
    const char* preview;
    const char* encoding;
    const char* documentData;
    const char* source;    // the images' data source
    const char* mainData;  // what the main file declares it holds; "" for nothing (7-bit text)
};

void PrintTo(const Encoding& c, std::ostream* os) {
    *os << "--layout " << c.layout << " --preview " << c.preview << " --plate-encoding " << c.encoding;
}

class EveryPlateEncoding : public Export, public ::testing::WithParamInterface<Encoding> {};

// Plates in every encoding render as the page, in one file (where 8-bit plates sit between the
// main file and the preview at their offsets) and beside it; the flag holds for the run only.
TEST_P(EveryPlateEncoding, PlatesRenderAsThePageAndReferencesResolve) {
    const Encoding c = GetParam();
    const std::string ini = "[EPSExport]\nPlateEncoding=hex\n";
    WriteFile(config / "vorod" / "host.ini", ini);
    const fs::path mainFile = out / "page.eps";
    const RunResult r = DcsExport({"--sample", "--layout", c.layout, "--preview", c.preview, "--plate-encoding",
                                   c.encoding, "--dpi", std::to_string(kDpi), "--quiet", "-o", mainFile.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(config / "vorod" / "host.ini"), ini) << "the user's settings changed";
    const std::string bytes = ReadFile(mainFile);
    const Sections sections = Split(bytes);
    CheckPlates(mainFile, bytes, sections);
    std::string plates = sections.postScript;
    if (std::string(c.layout) == "multi")
        for (int i = 1; i <= 6; ++i)
            plates += ReadFile(out / ("page." + std::to_string(i)));
    for (const std::string& mark : {std::string("\n%%DocumentData: ") + c.documentData + "\n",
                                   std::string("/DataSource ") + c.source + " >>\n"}) {
        size_t marked = 0;
        for (size_t at = plates.find(mark); at != std::string::npos; at = plates.find(mark, at + 1))
            ++marked;
        EXPECT_EQ(marked, 6u) << "every plate says what data it carries: " << mark;
    }

    // So does the main file when it carries the plates, right after its creation date; a main
    // file of text keeps its comments as they were.
    const std::string comments = sections.postScript.substr(0, sections.postScript.find("%%EndComments"));
    const size_t afterDate = comments.find("\r\n", comments.find("%%CreationDate: ")) + 2;
    if (c.mainData[0] != 0) {
        EXPECT_EQ(comments.substr(afterDate, comments.find("\r\n", afterDate) + 2 - afterDate),
                  std::string("%%DocumentData: ") + c.mainData + "\r\n");
    } else {
        EXPECT_EQ(comments.find("%%DocumentData"), std::string::npos) << comments;
    }
    const RunResult inspect = e2e::Run(DCS_INSPECT_PATH, {mainFile.string()});
    EXPECT_EQ(inspect.exitCode, 0) << inspect.out << inspect.err;
    EXPECT_EQ(inspect.out.find("\ndocument data: ") == std::string::npos, c.mainData[0] == 0) << inspect.out;
    if (c.mainData[0] != 0) {
        EXPECT_NE(inspect.out.find(std::string("\ndocument data: ") + c.mainData + "\n"), std::string::npos)
            << inspect.out;
    }
    // Ghostscript's DSC parser reads the main file's header comments through to its first page.
    Folder scratch;
    const RunResult gs =
        e2e::Run(GHOSTSCRIPT_PATH, {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dPDFWRDEBUG", "-sDEVICE=pdfwrite",
                                    "-sOutputFile=" + (scratch / "page.pdf").string(), mainFile.string()});
    EXPECT_EQ(gs.exitCode, 0) << gs.err;
    const std::string header = gs.out.substr(0, gs.out.find("**** DSC comment: /Page\n"));
    for (const char* parsed :
         {"/BoundingBox [0 0 288 216]", "**** DSC comment: /Title\n", "**** DSC comment: /CreationDate\n"})
        EXPECT_NE(header.find(parsed), std::string::npos) << parsed << " in\n" << gs.out;
}

INSTANTIATE_TEST_SUITE_P(
    DcsExport, EveryPlateEncoding,
    ::testing::Values(Encoding{"single", "none", "binary", "Binary", "currentfile", "Binary"},
                      Encoding{"single", "tiff", "rle", "Binary", "currentfile /RunLengthDecode filter", "Binary"},
                      Encoding{"multi", "none", "rle", "Binary", "currentfile /RunLengthDecode filter", ""},
                      Encoding{"multi", "wmf", "binary", "Binary", "currentfile", ""},
                      Encoding{"single", "none", "ascii85", "Clean7Bit", "currentfile /ASCII85Decode filter", ""}),
    [](const auto& info) {
        return std::string(info.param.layout) + "_" + info.param.preview + "_" + info.param.encoding;
    });

// Without flags the per-user settings decide: layout, preview, its resolution and depth.
TEST_F(Export, SettingsOfTheUsersIniHoldWithoutFlags) {
    WriteFile(config / "vorod" / "host.ini",
              "[DCS Filter]\nFile Type=0\n[EPSExport]\nIncludeHeader=1\nResolution=36\nHeaderType=1\n");
    const fs::path mainFile = out / "page.eps";
    const RunResult r = DcsExport({"--sample", "--quiet", "--dpi", std::to_string(kDpi), "-o", mainFile.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "") << "--quiet prints nothing";
    const std::string bytes = ReadFile(mainFile);
    const Sections sections = Split(bytes);
    CheckPreview(sections, 144, 108, 4);
    const std::vector<PlateRef> refs = PlateRefs(sections.postScript);
    ASSERT_EQ(refs.size(), 6u);
    EXPECT_FALSE(refs[0].local) << "File Type 0 is the single-file layout";
    EXPECT_EQ(Entries(out), std::vector<std::string>{"page.eps"});
}

TEST_F(Export, BadArgumentsExitWithUsage) {
    const std::string o = (out / "x.eps").string();
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-o"},
        {"--layout", "both", "-o", o},
        {"--preview", "gif", "-o", o},
        {"--dpi", "0", "-o", o},
        {"--dpi", "150dpi", "-o", o},
        {"--preview-depth", "5", "-o", o},
        {"--preview-dpi", "-3", "-o", o},
        {"--plate-encoding", "zip", "-o", o},
        {"--plate-encoding", "-o", o},
        {"--quiet=yes", "-o", o},
        {"--colour", "-o", o},
        {"a.tif", "b.tif", "-o", o},
        {"--sample", "a.tif", "-o", o},
        {"--spot", "Varnish,1,2,3", "-o", o},
        {"--spot", ",1,2,3,4", "-o", o},
        {"--spot", "Varnish,1,2,3,256", "-o", o},
        {"--spot", "Varnish,0,100.01,0,0", "-o", o},
        {"--spot", "Varnish,0,-5,0,0", "-o", o},
        {"--spot", "Varnish,0,5.,0,0", "-o", o},
        {"--spot", "Varnish,0,1e2,0,0", "-o", o},
        {"--spot", "Varnish,0,0.12345,0,0", "-o", o},
        {"--spot", "Varnish,0, 5,0,0", "-o", o},
        {"--options", "-o", o},
        {"-o", o},
        {"--version=2"},
        {"--sample", "--", "--sample", "-o", o},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        const RunResult r = DcsExport(args);
        EXPECT_EQ(r.exitCode, 2);
        // What is wrong on one line, then the way to the help.
        EXPECT_EQ(r.err.rfind("dcs-export: ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), "try 'dcs-export --help' for more information\n") << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(Entries(out).empty());
}

// An 8-bit separated TIFF of `names.size()` inks, compressed with LZW, whose sample s at (x, y)
// is TestTiffSample(x, y, s).
void WriteSeparatedTiff(const fs::path& path, int32_t width, int32_t height, float dpi,
                        const std::vector<std::string>& names) {
    TiffStorage storage;
    storage.compression = COMPRESSION_LZW;
    storage.rowsPerStrip = 4;
    ASSERT_TRUE(WriteTestTiff(path, width, height, dpi, PHOTOMETRIC_SEPARATED, static_cast<uint16_t>(names.size()),
                              names, storage));
}

// A TIFF page prints as its own inks: one plate per sample, named by the file, each plate
// rendering as that sample's values, spot colours from --spot.
// Choices are words in any case, and a mistyped option is answered with the one it nearly is.
TEST_F(Export, ChoicesInAnyCaseAndTheNearestOptionSuggested) {
    const fs::path o = out / "page.eps";
    const RunResult r = DcsExport({"--sample", "--quiet", "--dpi", "20", "--layout", "Multi", "--preview", "TIFF",
                                   "--composite", "Gray72", "--plate-encoding", "BINARY", "-o", o.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string head = ReadFile(o).substr(0, 4);
    EXPECT_EQ(head, "\xC5\xD0\xD3\xC6") << "the TIFF preview's binary header";
    EXPECT_EQ(Entries(out).size(), 7u) << "Multi: six plate files beside the main file";
    const struct {
        const char* option;
        const char* line;
    } cases[] = {
        {"--dpii", "dcs-export: unknown option --dpii: did you mean --dpi?\n"},
        {"--layuot", "dcs-export: unknown option --layuot: did you mean --layout?\n"},
        {"--Sample", "dcs-export: unknown option --Sample: did you mean --sample?\n"},
        {"--preview-dp", "dcs-export: unknown option --preview-dp: did you mean --preview-dpi?\n"},
        {"--frobnicate", "dcs-export: unknown option --frobnicate (a page file whose name starts with - follows --)\n"},
        {"-x", "dcs-export: unknown option -x (a page file whose name starts with - follows --)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        const RunResult bad = DcsExport({"--sample", c.option, "-o", o.string()});
        EXPECT_EQ(bad.exitCode, 2);
        EXPECT_EQ(bad.err.substr(0, bad.err.find('\n') + 1), c.line);
    }
}

TEST_F(Export, TiffPagePlatesAreItsSamples) {
    const fs::path tif = home / "page.tif";
    const std::vector<std::string> names{"Cyan", "Magenta", "Yellow", "Black", "Varnish, gloss"};
    WriteSeparatedTiff(tif, 36, 24, 18.0f, names);
    const fs::path mainFile = out / "page.eps";
    const RunResult r = DcsExport({tif.string(), "--spot", "Varnish, gloss,11.8,0,3.9,0", "--layout", "single",
                                   "--preview", "none", "-o", mainFile.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string bytes = ReadFile(mainFile);
    EXPECT_NE(bytes.find("%%BoundingBox: 0 0 144 96\r\n"), std::string::npos) << "36 x 24 pixels at 18 dpi";
    EXPECT_NE(bytes.find("%%CMYKCustomColor: 0.1176 0.0000 0.0392 0.0000 (Varnish, gloss)\r\n"), std::string::npos);
    const std::vector<PlateRef> refs = PlateRefs(bytes);
    ASSERT_EQ(refs.size(), names.size());
    for (size_t i = 0; i < refs.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(refs[i].name, names[i]);
        const fs::path plate = scratch / ("plate" + std::to_string(i) + ".eps");
        WriteFile(plate, bytes.substr(static_cast<size_t>(refs[i].offset), static_cast<size_t>(refs[i].length)));
        std::string error;
        const Gray rendered = RenderEps(plate, 18, scratch.path(), error);
        ASSERT_TRUE(error.empty()) << error;
        Gray expected{36, 24, 1, std::vector<uint8_t>(36 * 24)};
        for (int32_t y = 0; y < 24; ++y)
            for (int32_t x = 0; x < 36; ++x)
                expected.pixels[static_cast<size_t>(y) * 36 + x] = static_cast<uint8_t>(255 - TestTiffSample(x, y, static_cast<int32_t>(i)));
        EXPECT_EQ(FirstDifference(rendered, expected, 1), "");
    }
}

// --spot gives a spot ink its colour in percent, kept as the nearest of the host's 255 steps
// (91 % is 232, which reads back as 0.9098); a page whose file names no inks takes the names from
// --spot in channel order. A spot ink without a colour, or a --spot for an ink the page does not
// have, stops the export before anything is written, every missing colour in one message.
TEST_F(Export, SpotColoursComeFromTheCommandLine) {
    const fs::path named = home / "named.tif", unnamed = home / "unnamed.tif";
    WriteSeparatedTiff(named, 8, 8, 72.0f, {"Cyan", "Magenta", "Yellow", "Black", "Varnish, gloss", "Gold"});
    ASSERT_TRUE(WriteTestTiff(unnamed, 8, 8, 72.0f, PHOTOMETRIC_SEPARATED, 6));
    struct Case {
        std::string page;  // "" for the sample
        std::vector<std::string> spots;
        int exitCode;
        std::vector<std::string> found;  // in the output on success, on stderr otherwise
    };
    const std::vector<Case> cases = {
        {"", {"Pantone 185, warm,0,91,76,0"}, 0,
         {"%%CMYKCustomColor: 0.0000 0.9098 0.7608 0.0000 (Pantone 185, warm)\r\n"}},
        // 12.5 % is 31.875 steps, 0.5 % 1.275 and 33.3333 % 84.9999: each rounds to the nearest.
        {"", {"Pantone 185, warm,12.5,100,0.5,33.3333"}, 0,
         {"%%CMYKCustomColor: 0.1255 1.0000 0.0039 0.3333 (Pantone 185, warm)\r\n"}},
        {unnamed.string(), {"PANTONE 185 C,0,91,76,0", "Silver,0,0,0,40"}, 0,
         {"%%DocumentCustomColors: (PANTONE 185 C)\r\n%%+ (Silver)\r\n",
          "%%CMYKCustomColor: 0.0000 0.9098 0.7608 0.0000 (PANTONE 185 C)\r\n%%+ 0.0000 0.0000 0.0000 0.4000 (Silver)\r\n",
          "%%PlateFile: (PANTONE 185 C) EPS #", "%%PlateFile: (Silver) EPS #"}},
        {"", {"Cyan,1,2,3,4"}, 1, {"no spot ink 'Cyan'"}},
        {"", {"Gold,0,30,90,10"}, 1, {"no spot ink 'Gold'"}},
        {named.string(), {"Gold,0,30,90,10"}, 1,
         {"the spot ink 'Varnish, gloss' has no CMYK colour: add --spot 'Varnish, gloss,c,m,y,k' (c, m, y and k in "
          "percent, 0 to 100)\n"}},
        {named.string(), {}, 1,
         {"the spot inks 'Varnish, gloss' and 'Gold' have no CMYK colour: add --spot 'Varnish, gloss,c,m,y,k' "
          "--spot 'Gold,c,m,y,k' (c, m, y and k in percent, 0 to 100)\n"}},
        {unnamed.string(), {}, 1,
         {"the spot inks 'Spot 1' and 'Spot 2' have no CMYK colour: the page's file names no inks, so --spot options "
          "name its 2 spot channels in channel order; add --spot 'NAME,c,m,y,k' --spot 'NAME,c,m,y,k'"}},
        {unnamed.string(), {"Black,0,0,0,50"}, 1, {"names a spot channel after a process ink"}},
        {unnamed.string(), {"Gold,0,0,0,50", "Gold,0,10,0,50"}, 1, {"two --spot options name spot channels 'Gold'"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page + " " + (c.spots.empty() ? "" : c.spots.front()));
        std::vector<std::string> args{c.page.empty() ? "--sample" : c.page};
        for (const std::string& spot : c.spots)
            args.insert(args.end(), {"--spot", spot});
        const fs::path mainFile = out / "spot.eps";
        args.insert(args.end(), {"--dpi", "10", "--quiet", "--layout", "single", "-o", mainFile.string()});
        const RunResult r = DcsExport(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        const std::string text = c.exitCode == 0 ? ReadFile(mainFile) : r.err;
        for (const std::string& found : c.found)
            EXPECT_NE(text.find(found), std::string::npos) << found << "\nin:\n" << (c.exitCode == 0 ? "" : text);
        if (c.exitCode != 0) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_TRUE(Entries(out).empty());
        }
        fs::remove(mainFile);
    }
}

// The options request asks the DCS options (through the host's UI library), the preview among
// them, and then the EPS options, and keeps in the user's settings what was answered; a cancelled
// dialog keeps nothing of itself, and "IncludeHeader" is 1 or 0 whatever happens.
TEST_F(Export, OptionsAreAskedAndSavedInTheUsersSettings) {
    const std::string before = "[EPSExport]\nIncludeHeader=1\nResolution=72\n";
    struct Case {
        const char* what;
        std::string answers;  // layout, version, preview; resolution, depth
        int exitCode;
        std::string message;
        std::vector<std::string> after;  // lines of the settings file afterwards
        std::string dialog;              // on stderr
    };
    // Piped answers are echoed after their questions, so that each question ends its own line.
    const std::string layout = "  Layout: 0 one file with the plates inside, 1 main file with plate files beside it [1]: ";
    const std::string version = "  DCS version: 1 DCS 2.0, the version this filter writes [1]: ";
    const std::string preview = "  Preview in a DOS EPS binary header: 0 none, 1 TIFF, 2 metafile, 3 raster metafile [1]: ";
    const std::string resolution = "  Preview resolution in dots per inch, 1 to 1200 [72]: ";
    const std::vector<Case> cases = {
        {"answered", "0\n\n3\n150\n0\n", 0, "options saved",
         {"IncludeHeader=1", "Resolution=150", "HeaderFormat=3", "HeaderType=0", "Version Type=1", "File Type=0"},
         layout + "0\n" + version + "\n" + preview + "3\n" +
             "EPS options (an empty line keeps the value in brackets, q cancels)\n" + resolution + "150\n" +
             "  Preview depth: 0 1-bit, 1 4-bit gray, 2 24-bit colour, 3 8-bit gray, 4 24-bit colour [3]: 0\n"},
        {"preview turned off", "\n\n0\n\n\n", 0, "options saved",
         {"IncludeHeader=0", "Resolution=72", "HeaderType=3", "Version Type=1", "File Type=1"}, preview + "0\n"},
        {"DCS dialog cancelled", "q\n", 1, "error 26493", {"IncludeHeader=1", "Resolution=72"}, layout + "q\n"},
        {"preview question cancelled", "\n\nq\n", 1, "error 26493", {"IncludeHeader=1", "Resolution=72"},
         preview + "q\n"},
        {"no answers", "", 1, "error 26493", {"IncludeHeader=1", "Resolution=72"}, layout + "\n"},
        {"three bad answers", "7\n-1\nx\n", 1, "error 26493", {"IncludeHeader=1", "Resolution=72"},
         layout + "7\n  a number from 0 to 1, an empty line to keep 1, or q to cancel\n" + layout + "-1\n"},
        {"a version no choice stands for", "\n2\nq\n", 1, "error 26493", {"IncludeHeader=1", "Resolution=72"},
         version + "2\n  a number from 1 to 1, an empty line to keep 1, or q to cancel\n"},
        // The DCS choices, the preview's among them, are stored before the EPS options are asked.
        {"EPS options cancelled", "0\n\n2\nq\n", 1, "error 26487",
         {"IncludeHeader=1", "Resolution=72", "HeaderFormat=2", "Version Type=1", "File Type=0"}, resolution + "q\n"},
    };
    const fs::path ini = config / "vorod" / "host.ini";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(ini, before);
        const RunResult r = DcsExport({"--options"}, c.answers);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
        EXPECT_NE(r.err.find(c.dialog), std::string::npos) << r.err;
        std::vector<std::string> lines;
        std::istringstream text(ReadFile(ini));
        for (std::string line; std::getline(text, line);)
            if (line.find('=') != std::string::npos)
                lines.push_back(line);
        EXPECT_EQ(lines, c.after);
    }
    // A stored value that no choice stands for is offered as the nearest choice; a preview never
    // switched on is offered as none and saved as 0, never as an empty value.
    WriteFile(ini, "[DCS Filter]\nVersion Type=5\n[EPSExport]\nResolution=5000\n");
    const RunResult clamped = DcsExport({"--options"}, "\n\n\n\n\n");
    EXPECT_EQ(clamped.exitCode, 0) << clamped.err;
    EXPECT_NE(clamped.err.find(version + "\n"), std::string::npos) << clamped.err;
    EXPECT_NE(clamped.err.find("raster metafile [0]: \n"), std::string::npos) << clamped.err;
    EXPECT_NE(clamped.err.find("1 to 1200 [1200]: \n"), std::string::npos) << clamped.err;
    EXPECT_NE(ReadFile(ini).find("Version Type=1"), std::string::npos);
    EXPECT_NE(ReadFile(ini).find("Resolution=1200"), std::string::npos);
    EXPECT_NE(ReadFile(ini).find("IncludeHeader=0\n"), std::string::npos) << ReadFile(ini);
    // What was saved holds for the next export: one file, a 1-bit raster metafile at 150 dpi.
    WriteFile(ini, before);
    ASSERT_EQ(DcsExport({"--options"}, "0\n\n3\n150\n0\n").exitCode, 0);
    RunResult r = DcsExport({"--sample", "--dpi", "20", "-o", (out / "after.eps").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("single file"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("raster metafile preview 600 x 450 at 1 bit"), std::string::npos) << r.out;
    // The preview switched on where the settings never had it, and off again.
    WriteFile(ini, "[EPSExport]\nResolution=72\n");
    ASSERT_EQ(DcsExport({"--options"}, "0\n\n1\n\n\n").exitCode, 0);
    r = DcsExport({"--sample", "--dpi", "20", "-o", (out / "on.eps").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("TIFF preview 288 x 216 at 8 bits"), std::string::npos) << r.out;
    ASSERT_EQ(DcsExport({"--options"}, "\n\n0\n\n\n").exitCode, 0);
    r = DcsExport({"--sample", "--dpi", "20", "-o", (out / "off.eps").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("no preview"), std::string::npos) << r.out;
}

// A failed export leaves nothing behind: no output, no plate files, no temporary files, and says
// why on one line.
struct Failure {
    const char* what;
    std::string ini;
    std::string outputInside;  // the output's folder, inside the test folder
    const char* message;       // part of the one line on stderr
};

void PrintTo(const Failure& c, std::ostream* os) { *os << c.what; }

class FailedExport : public Export, public ::testing::WithParamInterface<Failure> {};

TEST_P(FailedExport, ExitsOneAndLeavesNothingBehind) {
    const Failure c = GetParam();
    WriteFile(config / "vorod" / "host.ini", c.ini);
    WriteFile(out / "not-a-folder", "x");
    const std::vector<std::string> before = Entries(out);
    const fs::path mainFile = out / c.outputInside / "page.eps";
    const RunResult r = DcsExport({"--sample", "--dpi", "20", "-o", mainFile.string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Entries(out), before);
}

INSTANTIATE_TEST_SUITE_P(
    DcsExport, FailedExport,
    ::testing::Values(Failure{"MissingFolder", "", "missing", "missing: No such file or directory"},
                      Failure{"FolderIsAFile", "", "not-a-folder", "not-a-folder: Not a directory"},
                      Failure{"MissingFolderSingleFile", "[DCS Filter]\nFile Type=0\n", "missing",
                              "missing/page.eps: No such file or directory"},
                      // A depth the preview leaves as the host had it, 32 bits, which no TIFF preview
                      // has: the plates are written, then the preview fails.
                      Failure{"PreviewFails", "[EPSExport]\nIncludeHeader=1\nHeaderType=7\n", ".", "error 26484"},
                      Failure{"UnknownPlateEncoding", "[EPSExport]\nPlateEncoding=ascii86\n", ".",
                              "PlateEncoding is 'ascii86', which is not ascii85, hex, binary, rle or jpeg"},
                      Failure{"JpegQualityOutOfRange", "[EPSExport]\nPlateEncoding=jpeg\nJpegQuality=0\n", ".",
                              "JpegQuality is 0, not 1 to 100"},
                      Failure{"PreviewFailsSingleFile",
                              "[DCS Filter]\nFile Type=0\n[EPSExport]\nIncludeHeader=1\nHeaderType=7\n", ".",
                              "not 32"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
