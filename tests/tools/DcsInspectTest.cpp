// The inspector's library: files written here byte by byte are read back in full, and files
// with one fault each are refused with that fault's own code and message.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "DcsFixture.h"
#include "DcsInspect.h"
#include "PsText.h"

namespace {

using namespace dcsinspect;
using namespace dcsfixture;

// The span views the string's own bytes without copying them, so the string must outlive every use
// of the span. Callers therefore pass named strings, or ones that last to the end of the full
// expression.
std::span<const uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The report as --json prints it, read back by a JSON parser: output that is not JSON fails here.
nlohmann::json JsonOf(const Report& report, const std::string& source) {
    std::ostringstream out;
    WriteJson(out, report, source);
    // parse throws on text that is not one complete JSON value, and GoogleTest turns the escaped
    // exception into a failure of the running test.
    return nlohmann::json::parse(out.str());
}

// Lists the problems one to a line, code first and message after, to be streamed into a failed
// check. A report without problems gives an empty string.
std::string Faults(const Report& report) {
    std::string text;
    for (const Problem& p : report.problems)
        text += std::to_string(static_cast<int>(p.fault)) + " " + p.message + "\n";
    return text;
}

// The report's faults are exactly `expected`, and the first one's message contains `message`.
void ExpectFaults(const Report& report, const std::vector<Fault>& expected, const std::string& message) {
    // The faults are gathered in report order and compared as a whole list, so an extra, a missing
    // or a swapped fault fails as well.
    std::vector<Fault> faults;
    for (const Problem& p : report.problems)
        faults.push_back(p.fault);
    EXPECT_EQ(faults, expected) << Faults(report);
    // front() on an empty vector is undefined, and the check above does not end the function when
    // the lists differ. An empty `message` is found in any text, so cases that expect no fault can
    // pass "".
    if (!report.problems.empty()) {
        EXPECT_NE(report.problems.front().message.find(message), std::string::npos) << Faults(report);
    }
}

// ---- round trip

struct Layout {
    bool local;
    bool header;
    // Its numeric value also picks the last part of the test name in LayoutName.
    Preview preview;
};

class RoundTrip : public testing::TestWithParam<Layout> {};

// Goes the whole way for one layout: describe a set, build its bytes, write them to a folder,
// inspect the main file there, then extract and compare with what was built. The report is
// compared with the description and the fixture's own offsets and sizes, not with a second
// reading.
TEST_P(RoundTrip, ReadsBackEveryPlateAndExtractsItByteForByte) {
    const Layout layout = GetParam();
    DcsSet set;
    // The first four inks carry no CMYK text and are expected as process plates; the last four
    // carry values and are expected as custom ones. Their names hold a comma, parentheses, a
    // backslash and bytes above 127, which have to survive both the escaped strings in the
    // comments and the cleaning of file names.
    set.inks = {{"Cyan", ""},
                {"Magenta", ""},
                {"Yellow", ""},
                {"Black", ""},
                {"Spot, special", "0.1 0.2 0.3 0.4"},
                {"Rot (hell)", "0 1 1 0"},
                {"Back\\slash", ".5 0.25 0 1.0"},
                {"Gr\xC3\xBCn \xE2\x98\x82", "0.7 0 1 0"}};
    set.local = layout.local;
    set.binaryHeader = layout.header;
    set.preview = layout.preview;
    const Built built = Build(set);

    TempDir dir;
    dir.Write("job.dcs", built.bytes);
    // Plates kept as local files go beside the main file, since the resolver below looks names up
    // in this folder.
    for (const auto& [name, bytes] : built.files)
        dir.Write(name, bytes);
    std::unique_ptr<FileSource> main = FileSource::Open(dir.Path() / "job.dcs");
    ASSERT_TRUE(main);
    const LocalResolver resolver = FolderResolver(dir.Path());
    Report report = Inspect(*main, resolver);

    // Stops the test here on a fault, because the checks below index and dereference what a
    // complete report holds.
    ASSERT_EQ(report.FirstFault(), Fault::None) << Faults(report);
    EXPECT_EQ(report.header.present, layout.header);
    if (layout.header) {
        // The PostScript section follows directly on the 30-byte binary header.
        EXPECT_EQ(report.header.psOffset, 30u);
        EXPECT_EQ(report.header.psLength, built.psLength);
        const bool tiff = layout.preview == Preview::Tiff;
        // The header has one length for each kind of preview. The kind in use must match the
        // preview that was built, and the other must be 0.
        EXPECT_EQ(tiff ? report.header.tiffLength : report.header.metafileLength, built.preview.size());
        EXPECT_EQ(tiff ? report.header.metafileLength : report.header.tiffLength, 0u);
    }
    ASSERT_TRUE(report.boundingBox);
    EXPECT_EQ(report.boundingBox->values, (std::array<int64_t, 4>{0, 0, 612, 792}));
    EXPECT_EQ(report.creator.value_or(""), "VOROD tests");
    EXPECT_EQ(report.title.value_or(""), "job.dcs");
    EXPECT_EQ(report.creationDate.value_or(""), "Mon Jan 01 12:00:00 2024");

    // The values the last four inks should parse to, in the same order. The texts vary in form,
    // such as ".5" and "1.0", yet must give exactly these doubles, as the comparison below has no
    // tolerance.
    const std::vector<std::array<double, 4>> cmyk = {
        {0.1, 0.2, 0.3, 0.4}, {0, 1, 1, 0}, {0.5, 0.25, 0, 1}, {0.7, 0, 1, 0}};
    ASSERT_EQ(report.plates.size(), set.inks.size());
    for (size_t i = 0; i < set.inks.size(); ++i) {
        const Plate& plate = report.plates[i];
        SCOPED_TRACE("plate " + std::to_string(i + 1));
        EXPECT_EQ(plate.name, set.inks[i].name);
        EXPECT_EQ(plate.kind, i < 4 ? PlateKind::Process : PlateKind::Custom);
        if (i >= 4) {
            ASSERT_TRUE(plate.cmyk);
            // Custom inks start at index 4, so ink 4, "Spot, special", is held against entry 0.
            EXPECT_EQ(*plate.cmyk, cmyk[i - 4]);
        }
        EXPECT_EQ(plate.local, layout.local);
        // An offset has a meaning only inside the main file, so it is left unchecked for plates in
        // files of their own.
        if (!layout.local) {
            EXPECT_EQ(plate.offset, built.offsets[i]);
        }
        EXPECT_EQ(plate.size, built.plates[i].size());
        ASSERT_TRUE(plate.boundingBox);
        // Each built plate has its index in its bounding box: the fourth, with i = 3, has 3 0 612
        // 703. Two plates read in swapped order would show here even if their sizes were equal.
        EXPECT_EQ(plate.boundingBox->values, (std::array<int64_t, 4>{static_cast<int64_t>(i), 0, 612, 700 + static_cast<int64_t>(i)}));
    }

    // A folder of its own keeps the extracted files apart from the set they are read from, which
    // Extract still has to read.
    const std::filesystem::path out = dir.Path() / "out";
    std::filesystem::create_directory(out);
    // Extract takes the same source and resolver as Inspect, since the report says where the
    // plates lie and their bytes are read again. It adds its own faults to the report, which is
    // why the report is not const and is checked once more.
    const std::vector<std::filesystem::path> written = Extract(report, *main, resolver, out);
    EXPECT_EQ(report.FirstFault(), Fault::None) << Faults(report);
    // One file for each plate and one more for a preview, if the layout has one: 8 or 9 files
    // here.
    ASSERT_EQ(written.size(), set.inks.size() + (built.preview.empty() ? 0 : 1));
    // File names count plates from 1 while the vectors count from 0.
    for (size_t i = 0; i < set.inks.size(); ++i)
        EXPECT_EQ(dir.Read(out / PlateFileName(i + 1, set.inks[i].name)), built.plates[i]) << i;
    // The preview is expected as the last path returned, after the plates.
    if (!built.preview.empty()) {
        EXPECT_EQ(dir.Read(written.back()), built.preview);
    }
}

std::string LayoutName(const Layout& layout) {
    // Indexed by the value of Preview, so the entries must keep that enum's order. A single file
    // with a TIFF preview becomes "SingleFileTiffPreview".
    const char* preview[] = {"NoHeader", "TiffPreview", "MetafilePreview"};
    // The `header` field is not part of the name. A header with Preview::None would therefore get
    // the same name as the layout without a header, and GoogleTest requires the names within a
    // suite to be unique.
    return std::string(layout.local ? "LocalFiles" : "SingleFile") + preview[static_cast<int>(layout.preview)];
}

// Adapts LayoutName to the signature GoogleTest calls for naming a parameter. The result may hold
// only letters, digits and underscores.
std::string LayoutTestName(const testing::TestParamInfo<Layout>& info) { return LayoutName(info.param); }

// Test names stay the same from one listing to the next (the struct's padding would not).
void PrintTo(const Layout& layout, std::ostream* out) { *out << LayoutName(layout); }

// Both ways of storing plates, each with no header, a TIFF preview and a metafile preview: six
// runs of the test above.
INSTANTIATE_TEST_SUITE_P(Layouts, RoundTrip,
                         testing::Values(Layout{false, false, Preview::None}, Layout{false, true, Preview::Tiff},
                                         Layout{false, true, Preview::Metafile}, Layout{true, false, Preview::None},
                                         Layout{true, true, Preview::Tiff}, Layout{true, true, Preview::Metafile}),
                         LayoutTestName);

TEST(PlateFileName, KeepsOnlyPortableBytesWithinOneHundred) {
    // Replacement works byte by byte, so the two UTF-8 bytes of one letter become two underscores.
    // The limit counts the whole file name: "plate-1-" takes 8 bytes and ".eps" 4, which leaves 88
    // for the ink, while "plate-1024-" takes 11 and leaves 85. The plate number itself is kept
    // whole, even at SIZE_MAX.
    const struct {
        size_t index;
        std::string name;
        std::string file;
    } cases[] = {
        {3, "Spot (1)/a\\b:c.d-e", "plate-3-Spot__1__a_b_c.d-e.eps"},
        {1, "Gr\xC3\xBCn", "plate-1-Gr__n.eps"},
        {2, "../..", "plate-2-.._...eps"},  // dots stay, but no separator is left to climb with
        {4, "", "plate-4-.eps"},
        {1, std::string(300, 'x'), "plate-1-" + std::string(88, 'x') + ".eps"},
        {1024, std::string(300, '/'), "plate-1024-" + std::string(85, '_') + ".eps"},
        {SIZE_MAX, "Cyan", "plate-" + std::to_string(SIZE_MAX) + "-Cyan.eps"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlateFileName(c.index, c.name), c.file) << c.name;
}

// What is already in the folder: replaced when it is an earlier extraction, kept when the set is
// read from it or it is no file; a failed file leaves no temporary file behind.
TEST(Extract, ReplacesOnlyWhatItMayAndLeavesNoTemporaryFile) {
    const struct {
        const char* name;
        bool mainInFolder;  // the main file is out/plate-1-Cyan.eps itself
        // Fills the output folder before the main file is written and read; null when the main
        // file itself is the obstacle.
        std::function<void(const TempDir&)> before;
        // What the report must hold after extraction. The report is known to be empty of faults
        // before it, so these come from Extract alone.
        std::vector<Fault> faults;
        std::string message;
        // Looks at what is in the folder afterwards, with the built set at hand to compare bytes.
        std::function<void(const TempDir&, const Built&)> after;
    } cases[] = {
        {"an earlier extraction", false,
         [](const TempDir& d) { d.Write("out/plate-1-Cyan.eps", "old"); }, {}, "",
         [](const TempDir& d, const Built& b) { EXPECT_EQ(d.Read(d.Path() / "out/plate-1-Cyan.eps"), b.plates[0]); }},
        {"the main file under a plate's name", true, nullptr, {Fault::ExtractFailed},
         "plate-1-Cyan.eps: it is a file this set is read from",
         [](const TempDir& d, const Built& b) { EXPECT_EQ(d.Read(d.Path() / "out/plate-1-Cyan.eps"), b.bytes); }},
        {"a folder under a plate's name", false,
         [](const TempDir& d) { std::filesystem::create_directories(d.Path() / "out/plate-2-Magenta.eps/kept"); },
         {Fault::ExtractFailed}, "plate-2-Magenta.eps: ",
         [](const TempDir& d, const Built&) {
             // Looking for the inner folder shows that neither the folder with the plate's name
             // nor its content was removed to make room.
             EXPECT_TRUE(std::filesystem::is_directory(d.Path() / "out/plate-2-Magenta.eps/kept"));
         }},
#ifndef _WIN32
        {"a link under a plate's name", false,
         [](const TempDir& d) {
             d.Write("elsewhere.eps", "not ours");
             // The link has the name of the third plate's output file and leads to a file outside
             // the output folder. Opening that name for writing would follow the link and
             // overwrite the file it leads to.
             std::filesystem::create_symlink(d.Path() / "elsewhere.eps", d.Path() / "out/plate-3-Spot.eps");
         },
         {}, "",
         [](const TempDir& d, const Built& b) {
             // The link itself has to be replaced: its target keeps its old text, and the name
             // becomes a regular file with the plate's bytes.
             EXPECT_EQ(d.Read(d.Path() / "elsewhere.eps"), "not ours");
             EXPECT_FALSE(std::filesystem::is_symlink(d.Path() / "out/plate-3-Spot.eps"));
             EXPECT_EQ(d.Read(d.Path() / "out/plate-3-Spot.eps"), b.plates[2]);
         }},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::filesystem::path out = dir.Path() / "out";
        // Must come before the preparation step, which creates files, folders and links inside
        // this folder.
        std::filesystem::create_directory(out);
        if (c.before)
            c.before(dir);
        const Built built = Build(SmallSet());
        // In the main-file case the source lies exactly where plate 1 would be written, so
        // replacing it would destroy the set while it is being read.
        const std::filesystem::path mainPath = c.mainInFolder ? out / "plate-1-Cyan.eps" : dir.Path() / "job.dcs";
        // The fixture's Write takes a name within the temporary folder, so the full path is turned
        // back into one such as "out/plate-1-Cyan.eps".
        dir.Write(std::filesystem::relative(mainPath, dir.Path()).string(), built.bytes);
        std::unique_ptr<FileSource> main = FileSource::Open(mainPath);
        ASSERT_TRUE(main);
        // A null resolver is enough here because the set is a single file and names no local
        // files.
        Report report = Inspect(*main, nullptr);
        ASSERT_EQ(report.FirstFault(), Fault::None) << Faults(report);
        const std::vector<std::filesystem::path> written = Extract(report, *main, nullptr, out);

        ExpectFaults(report, c.faults, c.message);
        // A failure costs only its own plate: with one fault, two of the three plates must still
        // be written.
        EXPECT_EQ(written.size(), 3 - c.faults.size());
        // Temporary files are known by their ".dcs-inspect-" prefix. rfind limited to position 0
        // is a test for that prefix, and npos means the name does not have it.
        for (const auto& entry : std::filesystem::directory_iterator(out))
            EXPECT_EQ(entry.path().filename().string().rfind(".dcs-inspect-", 0), std::string::npos) << entry.path();
        c.after(dir, built);
    }
}

// ---- PostScript strings in names

TEST(PsString, DecodesEveryEscapeAndRefusesUnterminatedNames) {
    // The texts are PostScript source with the C++ escapes on top. Octal escapes take one to three
    // digits: \0 before x is a zero byte, \12 is a line feed, and \1234 is \123, the letter S,
    // followed by a plain 4. \777 is 511, whose low byte is 255. In the failing texts the closing
    // parenthesis is absent, escaped, or used up by an inner pair.
    const struct {
        std::string text;
        // Empty when the string must be refused. A decoded name with a zero byte in it is built
        // with an explicit length, as a plain literal would end there.
        std::optional<std::string> name;
    } cases[] = {
        {"(plain)", "plain"},
        {"  (lead) trailing", "lead"},
        {"(a\\(b\\)c)", "a(b)c"},
        {"(balanced (nested) parens)", "balanced (nested) parens"},
        {"(back\\\\slash)", "back\\slash"},
        {"(\\n\\r\\t\\b\\f)", "\n\r\t\b\f"},
        {"(\\101\\102C)", "ABC"},
        {"(\\0x\\12)", std::string("\0x\n", 3)},
        {"(\\1234)", "S4"},  // three octal digits at most
        {"(\\777)", "\xFF"}, // the low byte of a larger value
        {"(\\q\\,)", "q,"},  // any other escaped byte is itself
        {"(abc", std::nullopt},
        {"(abc\\)", std::nullopt},
        {"(a (b)", std::nullopt},
        {"(abc\\", std::nullopt},
        {"abc)", std::nullopt},
    };
    for (const auto& c : cases) {
        Tokens tokens(c.text);
        std::string error;
        EXPECT_EQ(tokens.String(error), c.name) << c.text;
        // Error text and result exclude each other: a decoded name leaves the error empty, and a
        // refused one must say why.
        EXPECT_EQ(error.empty(), c.name.has_value()) << c.text;
    }
}

// ---- broken files: each fault its own code and message

struct Broken {
    const char* name;
    // Changes the description before the set is built, so offsets and lengths are worked out from
    // the changed set; may be null.
    std::function<void(DcsSet&)> set;
    // Damages the finished bytes or the local files, for faults that a description cannot express.
    std::function<void(Built&)> bytes;  // after writing; may be empty
    // A fault can bring on a second one, and both must then be listed.
    std::vector<Fault> faults;          // every fault the report must hold, in order
    const char* message;                // part of the first fault's message
};

// Runs one case: take the small set, change its description, build it, damage the result, inspect
// it and compare the faults. The two change steps are not interchangeable, because whatever
// changes before Build is reflected in the offsets and header fields, and whatever changes after
// it is not.
void Check(const Broken& c) {
    SCOPED_TRACE(c.name);
    DcsSet set = SmallSet();
    if (c.set)
        c.set(set);
    Built built = Build(set);
    // Done before the resolver is made, so a local file erased or replaced here is already gone or
    // changed when the inspector asks for it.
    if (c.bytes)
        c.bytes(built);
    // "job.dcs" is the main file itself, as a folder holding the set would resolve it.
    const LocalResolver files = MapResolver(built.files);
    // Tries the main file's own name first and leaves other names to the map. It refers to `built`
    // and `files` by reference, so it may be used only while this function runs.
    const LocalResolver resolver = [&](std::string_view name, std::string& reason) -> std::unique_ptr<ByteSource> {
        if (name == "job.dcs")
            return std::make_unique<BufferSource>(Bytes(built.bytes));
        return files(name, reason);
    };
    const Report report = Inspect(Bytes(built.bytes), resolver);
    ExpectFaults(report, c.faults, c.message);
}

// A %%PlateFile line pointing somewhere else.
std::string WithLocation(const std::string& line, const std::string& location) {
    // Keeps the line up to the blank before its last "#" and puts the new location there: a line
    // ending in " #1234 567" with "#4 26" ends in " #4 26". In a line without " #", rfind gives
    // npos, adding 1 wraps to 0, and only the location is returned.
    return line.substr(0, line.rfind(" #") + 1) + location;
}

// Overwrites four existing bytes, lowest first, as the binary header stores its numbers: 300
// becomes 2C 01 00 00. The string does not grow, so at + 3 must lie inside it.
void SetLe32(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Shifts are keyed by plate index from 0, while messages count from 1. Adding 30 to all three
// offsets makes the first two plates miss their first line, and pushes the last past the end of
// the file, hence its different code. The huge length shift is 807 below the largest signed 64-bit
// number, so a careless sum of offset and length could overflow and pass a bounds check.
const Broken kBrokenPlates[] = {
    {"offset off by one", [](DcsSet& s) { s.offsetShift[1] = 1; }, nullptr, {Fault::PlateNotEps},
     "plate 2 (Magenta): #"},
    {"the hint names the byte it missed", [](DcsSet& s) { s.offsetShift[1] = 1; }, nullptr, {Fault::PlateNotEps},
     "a plate starts 1 byte earlier"},
    {"offsets counted for a header the file lacks",
     [](DcsSet& s) { s.offsetShift = {{0, 30}, {1, 30}, {2, 30}}; }, nullptr,
     {Fault::PlateNotEps, Fault::PlateNotEps, Fault::PlateOutOfBounds}, "a binary header the file does not have"},
    {"offsets counted from the PostScript section",
     [](DcsSet& s) {
         // The section begins at byte 30 of the file, so an offset counted from the section is 30
         // too small. The message is expected to name that mistake and not just the missed first
         // line.
         s.binaryHeader = true;
         s.offsetShift = {{0, -30}, {1, -30}, {2, -30}};
     },
     nullptr, {Fault::PlateNotEps, Fault::PlateNotEps, Fault::PlateNotEps}, "count from the PostScript section"},
    {"last plate's length too long", [](DcsSet& s) { s.lengthShift[2] = 1; }, nullptr, {Fault::PlateOutOfBounds},
     "plate 3 (Spot): #"},
    {"length past the PostScript section into the preview",
     [](DcsSet& s) {
         // With a header, the preview lies behind the PostScript section, so one byte too many is
         // still inside the file. The bound to check is the end of the section, not that of the
         // file.
         s.binaryHeader = true;
         s.lengthShift[2] = 1;
     },
     nullptr, {Fault::PlateOutOfBounds}, "runs past the end of the PostScript section"},
    {"plate before the PostScript section",
     [](DcsSet& s) {
         // Bytes 4 to 29 lie wholly inside the header, as 4 + 26 = 30 is where the PostScript
         // section starts. The range fits the file, and still no plate may lie there.
         s.binaryHeader = true;
         s.editPlateLine = [](size_t i, std::string line) {
             return i == 0 ? WithLocation(line, "#4 26") : line;
         };
     },
     nullptr, {Fault::PlateOutOfBounds}, "lies before the PostScript section"},
    {"length beyond any file", [](DcsSet& s) { s.lengthShift[0] = 9223372036854775000; }, nullptr,
     {Fault::PlateOutOfBounds}, "runs past the end of the file"},
    {"overlapping plates", [](DcsSet& s) { s.lengthShift[0] = 10; }, nullptr, {Fault::PlatesOverlap},
     "plate 1 (Cyan) at #"},
    {"plate pointing at the main file itself",
     [](DcsSet& s) {
         // The main file begins with an EPS line of its own, so a check of the first line alone
         // would accept offset 0 as a plate. The fault has to come from the place it points to.
         s.editPlateLine = [](size_t i, std::string line) {
             return i == 1 ? WithLocation(line, "#0 100") : line;
         };
     },
     nullptr, {Fault::PlatesOverlap}, "lands on an EPS line inside the main file's header comments"},
    {"missing local plate", [](DcsSet& s) { s.local = true; }, [](Built& b) { b.files.erase("job.2"); },
     {Fault::LocalMissing}, "local file \"job.2\" is missing"},
    {"local plate that is the main file itself",
     [](DcsSet& s) {
         // The name resolves to a file that does begin like an EPS file. The inspector must notice
         // that it is the main file and must not count it as a plate.
         s.local = true;
         s.editPlateLine = [](size_t i, std::string line) { return i == 1 ? ReplaceOnce(line, "job.2", "job.dcs") : line; };
     },
     nullptr, {Fault::PlatesOverlap}, "plate 2 (Magenta): local file \"job.dcs\" is the main file itself"},
    {"local plate that is no EPS", [](DcsSet& s) { s.local = true; },
     [](Built& b) { b.files["job.3"] = "GIF89a\x01\x02"; }, {Fault::LocalNotEps},
     "local file \"job.3\" is not EPS: it does not begin with \"%!PS-Adobe-3.0 EPSF\" (its 8 bytes are not shown)"},
};

const Broken kBrokenComments[] = {
    {"unterminated name",
     [](DcsSet& s) {
         // Without its closing parenthesis the name runs on to the end of the line, so the type
         // and location after it cannot be told from the name.
         s.editPlateLine = [](size_t i, std::string line) { return i == 1 ? ReplaceOnce(line, "(Magenta)", "(Magenta") : line; };
     },
     nullptr, {Fault::MalformedLine, Fault::ColourWithoutPlate}, "line 10: %%PlateFile: unterminated name"},
    {"offset that is no number",
     [](DcsSet& s) {
         // Puts a letter between the "#" and the digits, so the location no longer starts with a
         // number.
         s.editPlateLine = [](size_t i, std::string line) { return i == 0 ? ReplaceOnce(line, " #", " #x") : line; };
     },
     nullptr, {Fault::MalformedLine, Fault::ColourWithoutPlate}, "decimal numbers"},
    {"offset beyond 64 bits",
     [](DcsSet& s) {
         // The nines go in front of the offset's own digits, giving a number above
         // 18446744073709551615, the largest that 64 bits can hold. It has to be refused and not
         // wrapped to some smaller offset.
         s.editPlateLine = [](size_t i, std::string line) { return i == 0 ? ReplaceOnce(line, " #", " #99999999999999999999") : line; };
     },
     nullptr, {Fault::MalformedLine, Fault::ColourWithoutPlate}, "decimal numbers"},
    {"plate of another file type",
     [](DcsSet& s) {
         s.editPlateLine = [](size_t i, std::string line) { return i == 2 ? ReplaceOnce(line, " EPS ", " TIFF ") : line; };
     },
     nullptr, {Fault::MalformedLine, Fault::ColourWithoutPlate}, "\"TIFF\" is not EPS"},
    {"custom colour without CMYK",
     [](DcsSet& s) {
         // Only the line with the values goes. The colour is still listed and its plate still
         // read, so the missing values are the single fault.
         s.editComments = [](std::vector<std::string>& lines) { std::erase_if(lines, [](const std::string& l) { return l.starts_with("%%CMYK"); }); };
     },
     nullptr, {Fault::CustomWithoutCmyk}, "custom colour (Spot) has no %%CMYKCustomColor values"},
    {"CMYK value above 1",
     [](DcsSet& s) { s.inks[2].cmyk = "0 0.5 1.2 0"; }, nullptr, {Fault::MalformedLine, Fault::CustomWithoutCmyk},
     "value 1.2 lies outside 0 to 1"},
    {"CMYK with three values",
     [](DcsSet& s) { s.inks[2].cmyk = "0 0.5 1"; }, nullptr, {Fault::MalformedLine, Fault::CustomWithoutCmyk},
     "needs four numbers"},
    {"plate without a listed colour",
     [](DcsSet& s) {
         // Takes the name out of the process colour list, where a blank stands before it. The
         // plate line has it in parentheses and does not match. Lines without the text come back
         // from ReplaceOnce unchanged.
         s.editComments = [](std::vector<std::string>& lines) {
             for (std::string& l : lines)
                 l = ReplaceOnce(l, " Magenta", "");
         };
     },
     nullptr, {Fault::PlateNotListed}, "plate 2 (Magenta): its colour is listed in neither"},
    {"listed colour without a plate",
     [](DcsSet& s) {
         // The order matters: "%%+" continues the line before it, which is the last CMYK line, so
         // the new colour gets its values there. Only then may another comment follow. With the
         // values in place, the missing plate is the only fault left.
         s.editComments = [](std::vector<std::string>& lines) { lines.push_back("%%+ 1 0 0 0 (Extra)"); lines.push_back("%%DocumentCustomColors: (Extra)"); };
     },
     nullptr, {Fault::ColourWithoutPlate}, "colour (Extra) is listed in %%DocumentCustomColors"},
    {"bounding box with three numbers",
     [](DcsSet& s) { s.editComments = [](std::vector<std::string>& l) { l[0] = "%%BoundingBox: 0 0 612"; }; },
     nullptr, {Fault::MalformedLine}, "line 2: %%BoundingBox needs four integers"},
    {"comment line too long",
     [](DcsSet& s) { s.editComments = [](std::vector<std::string>& l) { l.insert(l.begin(), "%%Title: " + std::string(5000, 'x')); }; },
     nullptr, {Fault::LimitExceeded}, "line 2 is longer than 4096 bytes"},
    {"too many comment lines",
     [](DcsSet& s) { s.editComments = [](std::vector<std::string>& l) { l.insert(l.begin(), 10000, "%%Note"); }; },
     nullptr, {Fault::LimitExceeded}, "more than 10000 lines"},
    // Simple readers end the header comments at any line that holds "%%EndComments".
    {"spot named %%EndComments", [](DcsSet& s) { s.inks[2].name = "%%EndComments"; }, nullptr,
     {Fault::MalformedLine, Fault::MalformedLine, Fault::MalformedLine},
     "line 7 holds \"%%EndComments\" after its start: a reader that looks for it anywhere in a line ends the "
     "header comments there"},
    {"%%EndComments inside a title",
     [](DcsSet& s) { s.editComments = [](std::vector<std::string>& l) { l[2] = "%%Title: (job %%EndComments)"; }; },
     nullptr, {Fault::MalformedLine}, "line 4 holds \"%%EndComments\" after its start"},
    {"document data of no DSC class",
     [](DcsSet& s) { s.editComments = [](std::vector<std::string>& l) { l.insert(l.begin() + 4, "%%DocumentData: binary"); }; },
     nullptr, {Fault::MalformedLine}, "line 6: %%DocumentData is Clean7Bit, Clean8Bit or Binary, not \"binary\""},
    {"no PlateFile line", [](DcsSet& s) { s.inks.clear(); }, nullptr, {Fault::NotDcs}, "no %%PlateFile line"},
    {"not PostScript", nullptr, [](Built& b) { b.bytes[1] = '?'; }, {Fault::NotDcs}, "not a PostScript file"},
    {"empty file", nullptr, [](Built& b) { b.bytes.clear(); }, {Fault::NotDcs}, "the file is empty"},
};

// Numbers are patched by their place in the header: 4 and 8 hold the start and length of the
// PostScript section, 12 the start of the metafile, 24 the length of the TIFF. A length equal to
// the whole file, counted from byte 30, ends 30 bytes too far. The length 0xFFFFFFFF plus 30 would
// wrap to 29 in 32 bits and seem to fit, so the sum needs a wider type.
const Broken kBrokenHeaders[] = {
    {"PostScript section past the end", [](DcsSet& s) { s.binaryHeader = true; },
     [](Built& b) { SetLe32(b.bytes, 8, static_cast<uint32_t>(b.bytes.size())); }, {Fault::HeaderSection},
     "the PostScript section at 30"},
    {"PostScript section over the header", [](DcsSet& s) { s.binaryHeader = true; },
     [](Built& b) { SetLe32(b.bytes, 4, 10); }, {Fault::HeaderSection}, "starts inside the 30-byte binary header"},
    {"PostScript section of 4 GiB", [](DcsSet& s) { s.binaryHeader = true; },
     [](Built& b) { SetLe32(b.bytes, 8, 0xFFFFFFFF); }, {Fault::HeaderSection}, "4294967295 bytes"},
    {"empty PostScript section", [](DcsSet& s) { s.binaryHeader = true; }, [](Built& b) { SetLe32(b.bytes, 8, 0); },
     {Fault::HeaderSection}, "PostScript section is empty"},
    {"TIFF section past the end", [](DcsSet& s) { s.binaryHeader = true; },
     [](Built& b) { SetLe32(b.bytes, 24, static_cast<uint32_t>(b.preview.size() + 1)); }, {Fault::HeaderSection},
     "the TIFF section"},
    {"metafile section inside the PostScript",
     [](DcsSet& s) {
         // Makes the preview a metafile, so that the field at 12 is in use. Its new start, 40,
         // lies inside the PostScript section that begins at 30.
         s.binaryHeader = true;
         s.preview = Preview::Metafile;
     },
     [](Built& b) { SetLe32(b.bytes, 12, 40); }, {Fault::HeaderSection}, "overlaps the PostScript section"},
    {"header cut short", nullptr, [](Built& b) { b.bytes = std::string("\xC5\xD0\xD3\xC6\x1E\0\0", 7); }, {Fault::HeaderSection},
     "the file ends after 7 of the header's 30 bytes"},
};

// The checks behind Check do not stop the test, so one failing case leaves the others running, and
// the trace names the case.
TEST(BrokenFiles, EachPlateFaultHasItsCodeAndMessage) {
    for (const Broken& c : kBrokenPlates)
        Check(c);
}

TEST(BrokenFiles, EachCommentFaultHasItsCodeAndMessage) {
    for (const Broken& c : kBrokenComments)
        Check(c);
}

TEST(BrokenFiles, EachBinaryHeaderFaultHasItsCodeAndMessage) {
    for (const Broken& c : kBrokenHeaders)
        Check(c);
}

// A file that is not DCS is called what it is, in the summary, in the JSON and in the fault.
TEST(NotDcs, EachFileIsCalledWhatItIs) {
    // The signature holds zero bytes, so its length is given; a plain literal would be cut at the
    // first of them.
    const std::string tiff = std::string("II*\0\x08\0\0\0", 8) + std::string(40, '\x7f');
    // Puts any content where the PostScript section should be, behind a header that is itself in
    // order: 4 + 24 + 2 = 30 bytes, with start 30 and the content's length filled in. The other
    // fields stay 0, so there is no preview.
    const auto behindBinaryHeader = [](const std::string& section) {
        std::string bytes = std::string("\xC5\xD0\xD3\xC6", 4) + std::string(24, '\0') + "\xFF\xFF" + section;
        SetLe32(bytes, 4, 30);
        SetLe32(bytes, 8, static_cast<uint32_t>(section.size()));
        return bytes;
    };
    const std::string noPlateFile = " with no %%PlateFile line in its header comments: not a DCS 2.0 main file";
    // The first bytes decide what a file is called: the second TIFF has an EPS line further on and
    // is still a TIFF image. Behind a binary header it is the section that is named, not the file
    // around it.
    const struct {
        const char* name;
        std::string bytes;
        Fault fault;
        // Known even when reading stops early: a comment line over the limit still leaves "EPS
        // file", taken from the first line.
        std::string format;
        std::string message;  // the whole first fault
        // Says "not DCS 2.0" when the format rules it out, and "not read further" when a fault
        // ended the reading before that could be told.
        std::string summary;  // the report's first line after "job: "
    } cases[] = {
        {"TIFF, Intel byte order", tiff, Fault::NotDcs, "TIFF image", "the file is a TIFF image, not a PostScript file",
         "TIFF image, not DCS 2.0: 1 fault"},
        {"TIFF, Motorola byte order", std::string("MM\0*\0\0\0\x08", 8) + "\n%!PS-Adobe-3.0 EPSF-3.0\n", Fault::NotDcs,
         "TIFF image", "the file is a TIFF image, not a PostScript file", "TIFF image, not DCS 2.0: 1 fault"},
        {"PDF", "%PDF-1.4\n%%EOF\n", Fault::NotDcs, "PDF document", "the file is a PDF document, not a PostScript file",
         "PDF document, not DCS 2.0: 1 fault"},
        {"a TIFF behind a binary header", behindBinaryHeader(tiff), Fault::NotDcs, "TIFF image",
         "the PostScript section is a TIFF image, not a PostScript file", "TIFF image, not DCS 2.0: 1 fault"},
        {"plain EPS", PlateEps(0, "x"), Fault::NotDcs, "EPS file", "an EPS file" + noPlateFile,
         "EPS file, not DCS 2.0: 1 fault"},
        {"plain EPS behind a binary header", behindBinaryHeader(PlateEps(0, "x")), Fault::NotDcs, "EPS file",
         "an EPS file" + noPlateFile, "EPS file, not DCS 2.0: 1 fault"},
        {"PostScript document", "%!PS-Adobe-3.0\n%%Pages: 1\n%%EndComments\nshowpage\n", Fault::NotDcs,
         "PostScript file", "a PostScript file" + noPlateFile, "PostScript file, not DCS 2.0: 1 fault"},
        {"DCS 1.0 main file",
         "%!PS-Adobe-3.0 EPSF-3.0\r\n%%CyanPlate: job.C\r\n%%MagentaPlate: job.M\r\n%%EndComments\r\n", Fault::NotDcs,
         "DCS 1.0 file", "a DCS 1.0 file (plates named by %%CyanPlate and the like)" + noPlateFile,
         "DCS 1.0 file, not DCS 2.0: 1 fault"},
        {"text", "hello\n", Fault::NotDcs, "unknown format",
         "the file does not begin with \"%!PS-Adobe-\": not a PostScript file", "unknown format, not DCS 2.0: 1 fault"},
        {"empty", "", Fault::NotDcs, "empty file", "the file is empty", "empty file, not DCS 2.0: 1 fault"},
        {"binary header cut short", std::string("\xC5\xD0\xD3\xC6\x1E\0\0", 7), Fault::HeaderSection, "DOS EPS file",
         "binary header: the file ends after 7 of the header's 30 bytes", "DOS EPS file, not read further: 1 fault"},
        {"endless first comment", "%!PS-Adobe-3.0 EPSF-3.0\n%%Title: " + std::string(5000, 'x'), Fault::LimitExceeded,
         "EPS file", "line 2 is longer than 4096 bytes", "EPS file, not read further: 1 fault"},
        {"a DCS file", Build(SmallSet()).bytes, Fault::None, "DCS 2.0", "",
         "DCS 2.0, single file, 3 plates, no binary header: ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Report report = Inspect(Bytes(c.bytes), nullptr);
        EXPECT_EQ(report.FirstFault(), c.fault) << Faults(report);
        EXPECT_EQ(report.format, c.format);
        // The empty string stands for "no fault", as front() may not be called on an empty list.
        EXPECT_EQ(report.problems.empty() ? "" : report.problems.front().message, c.message);
        std::ostringstream text;
        WriteText(text, report, "job");
        EXPECT_EQ(text.str().substr(0, text.str().find('\n')), "job: " + c.summary);
        const nlohmann::json json = JsonOf(report, "job");
        EXPECT_EQ(json["format"], c.format);
        // The exit code is the number of the fault, with 0 for a file without faults.
        EXPECT_EQ(json["exitCode"], static_cast<int>(c.fault));
    }
}

// A truncated download or copy is the most common broken file: every cut must be caught.
TEST(BrokenFiles, EveryTruncationIsAFault) {
    for (const bool header : {false, true}) {
        DcsSet set = SmallSet();
        set.binaryHeader = header;
        // Without a preview, the bytes end with the PostScript section and its last plate, so even
        // a cut of one byte must take something that an offset, a length or the header accounts
        // for.
        set.preview = Preview::None;
        const Built built = Build(set);
        // Shows that the uncut file has no fault. Otherwise the loop below would pass for a set
        // that was broken from the start.
        ASSERT_EQ(Inspect(Bytes(built.bytes), nullptr).FirstFault(), Fault::None);
        // Starts at 0, the empty file, and ends one byte short of the full length.
        for (size_t n = 0; n < built.bytes.size(); ++n) {
            const std::string cut = built.bytes.substr(0, n);
            EXPECT_NE(Inspect(Bytes(cut), nullptr).FirstFault(), Fault::None) << "cut at " << n;
        }
    }
}

// ---- what other writers do

TEST(OtherWriters, ReadWithoutFaults) {
    // Each case departs from the small set in one habit that is allowed, and the same plates must
    // come out of all of them. The composites include zero bytes, lone CRs and 9000 bytes without
    // any line end, so the limit on comment lines must not be applied to what follows the
    // comments.
    const struct {
        const char* name;
        std::function<void(DcsSet&)> set;
    } cases[] = {
        {"composite image after the comments",
         [](DcsSet& s) { s.composite = "%%BeginProlog\n" + std::string("\0\r\xff binary", 10) + std::string(9000, 'z') + "\n"; }},
        {"binary composite with no line end at all", [](DcsSet& s) { s.composite = std::string(9000, '\x80'); }},
        {"EPSF as the plate type", [](DcsSet& s) { s.type = "EPSF"; }},
        {"offsets with leading zeros", [](DcsSet& s) { s.offsetWidth = 12; }},
        {"plates before the other comments", [](DcsSet& s) { s.platesFirst = true; }},
        {"LF line ends everywhere", [](DcsSet& s) { s.eol = "\n"; }},
        {"CR line ends everywhere",
         [](DcsSet& s) {
             // The fixture keeps a separate line end for the PlateFile lines, so both are set to
             // have CR throughout.
             s.eol = "\r";
             s.plateEol = "\r";
         }},
        {"CR LF in the PlateFile lines too", [](DcsSet& s) { s.plateEol = "\r\n"; }},
        {"blank lines and other comments among them",
         [](DcsSet& s) { s.editComments = [](std::vector<std::string>& l) { l.insert(l.begin() + 2, {"", "%%Pages: 1", "%%DocumentFonts: Times", "%%+ Helvetica", "%AI5_FileFormat 3"}); }; }},
        {"local names with the writer's folders",
         [](DcsSet& s) {
             // The names in the PlateFile lines now carry a folder of the machine that wrote them.
             // The plates must be found regardless of it.
             s.local = true;
             s.localFolderPrefix = "C:\\jobs\\";
         }},
        {"binary header without preview",
         [](DcsSet& s) {
             s.binaryHeader = true;
             s.preview = Preview::None;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DcsSet set = SmallSet();
        c.set(set);
        const Built built = Build(set);
        // Sets without local files get the resolver too; their file map then has nothing to offer
        // and is not needed.
        const Report report = Inspect(Bytes(built.bytes), MapResolver(built.files));
        EXPECT_EQ(report.FirstFault(), Fault::None) << Faults(report);
        ASSERT_EQ(report.plates.size(), 3u);
        EXPECT_EQ(report.plates[2].name, "Spot");
        EXPECT_EQ(report.plates[2].cmyk, (std::array<double, 4>{0, 0.5, 1, 0.2}));
        EXPECT_EQ(report.plates[1].size, built.plates[1].size());
        // Plates in local files have no offset in the main file to compare.
        if (!set.local) {
            EXPECT_EQ(report.plates[1].offset, built.offsets[1]);
        }
    }
}

// The composite a main file carries after its comments: where it lies (up to the first plate of a
// single file, or the end of the PostScript section) and, where its text sets one up, its image.
TEST(OtherWriters, CompositeIsThePostScriptAfterTheComments) {
    // The size and colour space stand in the text before a long run of ASCII85 data, in which "z"
    // means four zero bytes and "~>" marks the end. The image must be described from that text.
    const std::string cmyk = "%%BeginProlog\n%%EndProlog\n%%Page: 1 1\nsave\n/DeviceCMYK setcolorspace\n"
                             "288.000 216.000 scale\n<< /ImageType 1 /Width 600 /Height 450 /BitsPerComponent 8\n"
                             "   /DataSource currentfile /ASCII85Decode filter >>\nimage\n" +
                             std::string(70000, 'z') + "~>\nrestore\nshowpage\n";
    // Blank lines alone do not count as a composite. The last colour space set before the image is
    // the one that counts, so gray wins over RGB. The size is printed width first even where the
    // text gives the height first. With no width or a negative one, the composite is still
    // reported, but only as PostScript.
    const struct {
        const char* what;
        std::string composite;
        bool local, binaryHeader;
        const char* line;  // "" for none
    } cases[] = {
        {"comments only", "", false, false, ""},
        {"blank lines", "\r\n\n  \n", true, false, ""},
        {"CMYK image, single file", cmyk, false, false, "composite: CMYK image 600 x 450"},
        {"CMYK image, local files, binary header", cmyk, true, true, "composite: CMYK image 600 x 450"},
        {"gray image over a colour space set before",
         "/DeviceRGB setcolorspace\n/DeviceGray setcolorspace\n<< /ImageType 1 /Height 3 /Width 4 >> image\n", false,
         true, "composite: gray image 4 x 3"},
        {"no image", "0 0 moveto 72 72 lineto stroke\n", true, false, "composite: PostScript"},
        {"an image without its size", "/DeviceCMYK setcolorspace << /ImageType 1 /Width -4 >> image\n", false, false,
         "composite: PostScript"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DcsSet set = SmallSet();
        set.composite = c.composite;
        set.local = c.local;
        set.binaryHeader = c.binaryHeader;
        const Built built = Build(set);
        const Report report = Inspect(Bytes(built.bytes), MapResolver(built.files));
        EXPECT_EQ(report.FirstFault(), Fault::None) << Faults(report);
        std::ostringstream text;
        WriteText(text, report, "job");
        const nlohmann::json json = JsonOf(report, "job");
        // Without a composite, the text form leaves the line out while the JSON form keeps the key
        // with a null value.
        if (c.line[0] == 0) {
            EXPECT_FALSE(report.composite);
            EXPECT_EQ(text.str().find("composite"), std::string::npos) << text.str();
            EXPECT_TRUE(json.at("composite").is_null()) << json.dump();
            continue;
        }
        ASSERT_TRUE(report.composite);
        // The first byte after the line end of "%%EndComments", worked out from the built bytes
        // and so not dependent on what the inspector found.
        const uint64_t begin = built.bytes.find("%%EndComments") + std::string("%%EndComments").size() + set.eol.size();
        // With local files nothing follows the composite, so it reaches to the end of the
        // PostScript section. In a single file it stops where the first plate starts. A preview
        // behind the section is not part of it.
        const uint64_t end = c.local ? built.psBegin + built.psLength : built.offsets[0];
        EXPECT_EQ(report.composite->offset, begin);
        EXPECT_EQ(report.composite->size, end - begin);
        // The line is matched through to its line end, so anything added after the size would
        // fail.
        EXPECT_NE(text.str().find(std::string(c.line) + " offset " + std::to_string(begin) + " size " +
                                  std::to_string(end - begin) + "\n"),
                  std::string::npos)
            << text.str();
        EXPECT_EQ(json["composite"]["offset"], begin) << json.dump();
        EXPECT_EQ(json["composite"]["size"], end - begin) << json.dump();
    }
}

// The class of data the main file declares, where the export writes it (after the creation date)
// or elsewhere among the comments, is reported as written, and changes nothing else that is read.
TEST(OtherWriters, DocumentDataIsReported) {
    // The value is reported without the blanks around it, and the blank after the colon may be
    // missing: "%%DocumentData:Clean7Bit " gives "Clean7Bit".
    const struct {
        const char* line;  // "" for none
        size_t at;         // its place among the comments after the first line
        // Null when the report must have no such value.
        const char* reported;
    } cases[] = {
        {"", 0, nullptr},
        {"%%DocumentData: Binary", 4, "Binary"},
        {"%%DocumentData: Clean8Bit", 4, "Clean8Bit"},
        {"%%DocumentData:Clean7Bit ", 0, "Clean7Bit"},
        {"%%DocumentData: Binary", 7, "Binary"},  // after the colour lists
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " at " + std::to_string(c.at));
        for (const bool local : {false, true}) {
            DcsSet set = SmallSet();
            set.local = local;
            if (c.line[0] != 0)
                set.editComments = [&](std::vector<std::string>& l) {
                    // The place is limited to the number of lines, since inserting beyond the end
                    // of the vector is undefined.
                    l.insert(l.begin() + static_cast<std::ptrdiff_t>(std::min(c.at, l.size())), c.line);
                };
            const Built built = Build(set);
            const Report report = Inspect(Bytes(built.bytes), MapResolver(built.files));
            EXPECT_EQ(report.FirstFault(), Fault::None) << Faults(report);
            // The values around the inserted line are checked as well: it must not end a colour
            // list early or push out a neighbouring comment.
            EXPECT_EQ(report.creationDate.value_or(""), "Mon Jan 01 12:00:00 2024");
            EXPECT_EQ(report.processColours, (std::vector<std::string>{"Cyan", "Magenta"}));
            ASSERT_EQ(report.customColours.size(), 1u);
            EXPECT_EQ(report.customColours[0].cmyk, (std::array<double, 4>{0, 0.5, 1, 0.2}));
            ASSERT_EQ(report.plates.size(), 3u);
            std::ostringstream text, json;
            WriteText(text, report, "job");
            WriteJson(json, report, "job");
            if (c.reported == nullptr) {
                EXPECT_FALSE(report.documentData);
                EXPECT_EQ(text.str().find("document data"), std::string::npos) << text.str();
                // Compared as raw text, not parsed, so the indentation and the trailing comma
                // count too. The key is present with null and not left out.
                EXPECT_NE(json.str().find("\n  \"documentData\": null,\n"), std::string::npos) << json.str();
                continue;
            }
            EXPECT_EQ(report.documentData.value_or(""), c.reported);
            // The line has a fixed place in the text form, directly before the process colours.
            EXPECT_NE(text.str().find("\ndocument data: " + std::string(c.reported) + "\nprocess colours:"),
                      std::string::npos)
                << text.str();
            EXPECT_NE(json.str().find("\n  \"documentData\": \"" + std::string(c.reported) + "\",\n"), std::string::npos)
                << json.str();
        }
    }
}

// Colour lists as the export writes them once they outgrow a line: the names continue on "%%+"
// lines, and the values carry four decimals.
TEST(OtherWriters, ReadColourListsAcrossContinuationLines) {
    DcsSet set;
    std::vector<std::string> process;
    // The two names alternate and so repeat twenty times each. The list must come back with its
    // repeats and in order, not as a set of distinct names.
    for (int i = 0; i < 40; ++i)
        process.push_back(i % 2 == 0 ? "Cyan" : "Magenta");
    for (const std::string& name : process)
        set.inks.push_back({name, ""});
    set.inks.push_back({"Spot A", "0.0039 0.9020 0.0471 1.0000"});
    set.inks.push_back({"Spot B", "0.0000 0.5020 0.6980 0.0000"});
    set.editComments = [](std::vector<std::string>& lines) {
        for (size_t i = 0; i < lines.size(); ++i) {
            if (!lines[i].starts_with("%%DocumentProcessColors:"))
                continue;
            // Twenty names a line; the second line ends in a blank.
            std::vector<std::string> split = {"%%DocumentProcessColors:", "%%+", "%%+"};
            // Names 0 to 19 go on the first line, 20 to 38 on the second and 39 alone on the
            // third, so the list runs over two continuation lines.
            for (int n = 0; n < 40; ++n)
                split[n < 20 ? 0 : (n < 39 ? 1 : 2)] += n % 2 == 0 ? " Cyan" : " Magenta";
            split[1] += " ";
            // The three lines take the exact place of the old one. A "%%+" line belongs to
            // whatever comment stands before it, so they have to stay together.
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i), split.begin(), split.end());
            return;
        }
    };
    const Built built = Build(set);
    // Proves that the list was really split before anything is concluded from reading it. Name 20
    // is even, so the second line begins with Cyan.
    ASSERT_NE(built.bytes.find("\r\n%%+ Cyan"), std::string::npos);
    const Report report = Inspect(Bytes(built.bytes), nullptr);
    EXPECT_EQ(report.FirstFault(), Fault::None) << Faults(report);
    EXPECT_EQ(report.processColours, process);
    ASSERT_EQ(report.customColours.size(), 2u);
    EXPECT_EQ(report.customColours[0].cmyk, (std::array<double, 4>{0.0039, 0.9020, 0.0471, 1.0}));
    EXPECT_EQ(report.customColours[1].cmyk, (std::array<double, 4>{0.0, 0.5020, 0.6980, 0.0}));
    // 40 process plates and 2 custom ones, the last of which has index 41.
    ASSERT_EQ(report.plates.size(), 42u);
    EXPECT_EQ(report.plates[41].kind, PlateKind::Custom);
}

// A local name can never reach outside the main file's folder.
TEST(FolderResolver, ResolvesOnlyInsideItsFolder) {
    TempDir dir;
    std::filesystem::create_directory(dir.Path() / "set");
    // A complete EPS file one level above the resolver's folder. Being refused below is then due
    // to the place it is in, not to a missing or bad file.
    dir.Write("outside.eps", PlateEps(0, "x"));
    dir.Write("set/job.1", PlateEps(0, "x"));
    const LocalResolver resolver = FolderResolver(dir.Path() / "set");
    // The same string is passed to all the calls, so a check of it has to follow directly on the
    // call it is about.
    std::string reason;
    EXPECT_TRUE(resolver("job.1", reason));
    // Folders of other systems, divided by backslashes or colons, are dropped and the last part is
    // looked up in the resolver's own folder. So D:\jobs\job.1 and HD:jobs:job.1 both find job.1
    // there.
    EXPECT_TRUE(resolver("D:\\jobs\\job.1", reason));
    EXPECT_TRUE(resolver("HD:jobs:job.1", reason));
    EXPECT_FALSE(resolver("../outside.eps", reason));
    EXPECT_FALSE(resolver("..", reason));
    EXPECT_EQ(reason, "not a file name");
    EXPECT_FALSE(resolver("", reason));
    std::filesystem::create_directory(dir.Path() / "set" / "folder");
    // A folder can have a fitting name but cannot be read as a plate, so it must be refused when
    // it is opened.
    EXPECT_FALSE(resolver("folder", reason));
    // The expected text is taken from the standard library, because the wording of system errors
    // differs between platforms.
    EXPECT_EQ(reason, "cannot be opened: " + std::make_error_code(std::errc::is_a_directory).message());
}

// ---- the report's two forms

TEST(ReportOutput, HostileNamesStayOnOneLineAndInValidJson) {
    DcsSet set = SmallSet();
    // A quote, a backslash, a line feed, a control byte and a byte that is not valid UTF-8: each
    // could break a line of text or a JSON string if written as it is.
    set.inks[2].name = "q\"\\\n\x01\xff";
    const Built built = Build(set);
    const Report report = Inspect(Bytes(built.bytes), nullptr);
    ASSERT_EQ(report.FirstFault(), Fault::None) << Faults(report);

    std::ostringstream text;
    WriteText(text, report, "job\n.dcs");
    // The source name is escaped as well. Its line feed, byte 10, appears as octal \012, so the
    // summary stays one line.
    EXPECT_EQ(text.str().substr(0, text.str().find('\n')), "job\\012.dcs: DCS 2.0, single file, 3 plates, no binary header: ok");
    // In the text form the backslash is doubled and control bytes become three octal digits, while
    // the quote and the byte 0xFF are written unchanged.
    EXPECT_NE(text.str().find("\nplate 3: (q\"\\\\\\012\\001\xff) custom cmyk 0 0.5 1 0.2 offset "), std::string::npos)
        << text.str();

    // Each byte that is not printable ASCII is one \u escape, so a byte above 127 reads back as
    // the code point of its value.
    const nlohmann::json json = JsonOf(report, "job.dcs");
    EXPECT_EQ(json["plates"][2]["name"], "q\"\\\n\x01\u00ff") << json.dump();
    EXPECT_EQ(json["plates"][2]["kind"], "custom");
    EXPECT_EQ(json["exitCode"], 0);
}

TEST(ReportOutput, JsonCarriesEveryFaultWithItsCode) {
    DcsSet set = SmallSet();
    // Two separate faults in one file: plate 1 is looked for one byte too late, and plate 3 claims
    // one byte more than there is.
    set.offsetShift[0] = 1;
    set.lengthShift[2] = 1;
    const Built built = Build(set);
    const Report report = Inspect(Bytes(built.bytes), nullptr);
    const nlohmann::json json = JsonOf(report, "job.dcs");
    // Ends the test on a mismatch, as the loop uses the report's indices on the JSON array.
    ASSERT_EQ(json["problems"].size(), report.problems.size()) << json.dump();
    for (size_t i = 0; i < report.problems.size(); ++i) {
        EXPECT_EQ(json["problems"][i]["code"], static_cast<int>(report.problems[i].fault));
        EXPECT_EQ(json["problems"][i]["fault"], Describe(report.problems[i].fault).name);
        EXPECT_EQ(json["problems"][i]["message"], report.problems[i].message);
    }
    // The faults stay in the order of the plates they belong to, with plate 1 first and plate 3
    // last.
    EXPECT_EQ(json["problems"][0]["fault"], "plate-not-eps");
    EXPECT_EQ(json["problems"].back()["fault"], "plate-out-of-bounds");
    // One exit code stands for the whole report, although two faults with different codes are
    // listed.
    EXPECT_EQ(json["exitCode"], 7);
}

}  // namespace
