// The built module driven as a host drives it: loaded by path, reached through FilterEntry only,
// its output read back by a parser of its own that follows every "%%PlateFile" reference.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "host/ZEBFUI.h"
#include "host/ZebUtils.h"
#include "platform/platform.h"
#include "support/FakeHost.h"

using namespace testing_support;

namespace {

// The first argument is the request code. As the tests below use it, the result is 1 for success
// and 0 for failure.
typedef int32_t (*FILTERENTRYFN)(int32_t, FLTCLIPDATA*);

// Holds the library for the length of one test and unloads it at the end. Call goes through the
// entry pointer without checking it, so Loaded has to be true first.
class Module {
public:
    Module() {
        const std::u16string path = SystemIO::Path::Combine(INIGetProgramsDir(), plat::FromUtf8(VOROD_MODULE_NAME).c_str());
        module_ = plat::LoadLibraryW(path.c_str());
        // The entry is looked up by its exported name; if the library or the name is not found the
        // pointer stays null and Loaded reports false.
        if (module_ != nullptr)
            entry_ = reinterpret_cast<FILTERENTRYFN>(plat::GetProcAddress(module_, "FilterEntry"));
    }
    ~Module() {
        if (module_ != nullptr)
            plat::FreeLibrary(module_);
    }
    int32_t Call(int32_t code, FLTCLIPDATA* clip) const { return entry_(code, clip); }
    bool Loaded() const { return entry_ != nullptr; }

private:
    plat::Module module_ = nullptr;
    FILTERENTRYFN entry_ = nullptr;
};

// One "%%PlateFile" reference as a reader of the file understands it.
struct PlateRef {
    // local decides which of the other fields count: file when it is true, offset and length when
    // it is false. The name is stored with its escapes already resolved.
    std::string name;
    bool local;
    std::string file;  // local form
    long long offset;  // offset form
    long long length;
};

// Reads the PostScript string at `text`, which starts just after "(".
std::string ReadPsString(const std::string& text, size_t& at) {
    std::string out;
    // The opening parenthesis was consumed by the caller, so one level is already open. Balanced
    // inner pairs, as in "PMS (185)", belong to the name, and only the parenthesis that brings the
    // depth to 0 ends it, leaving `at` just behind it.
    int depth = 1;
    while (at < text.size()) {
        char c = text[at++];
        if (c == '\\') {
            char e = text[at++];
            if (e >= '0' && e <= '7') {
                int v = e - '0';
                // An octal escape has one to three digits. \101 starts at 1, becomes 1 * 8 + 0 =
                // 8, then 8 * 8 + 1 = 65, the letter A.
                for (int i = 0; i < 2 && at < text.size() && text[at] >= '0' && text[at] <= '7'; ++i)
                    v = v * 8 + (text[at++] - '0');
                out += static_cast<char>(v);
            } else {
                // Any other escaped character stands for itself. An escaped parenthesis is added
                // here and skips the depth count below, so it can neither open nor close a level.
                out += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
            }
            continue;
        }
        if (c == '(')
            ++depth;
        if (c == ')' && --depth == 0)
            return out;
        out += c;
    }
    // The text ran out before the closing parenthesis. The test is marked as failed, but reading
    // goes on with what was collected.
    ADD_FAILURE() << "unterminated name";
    return out;
}

std::vector<PlateRef> PlateRefs(const std::string& postscript) {
    std::vector<PlateRef> refs;
    const std::string key = "%%PlateFile: (";
    // Each search resumes behind the name just read, so the key's text inside a plate name would
    // not be taken for another reference.
    for (size_t at = postscript.find(key); at != std::string::npos; at = postscript.find(key, at)) {
        at += key.size();
        PlateRef ref{};
        ref.name = ReadPsString(postscript, at);
        // What follows the name, up to the line feed, tells the two forms apart. A carriage return
        // before the line feed would stay in the local file name and fail the comparison with the
        // expected one.
        const size_t eol = postscript.find('\n', at);
        const std::string rest = postscript.substr(at, eol - at);
        if (rest.rfind(" EPS Local ", 0) == 0) {
            ref.local = true;
            // The prefix " EPS Local " is 11 characters long; all the rest is the file name,
            // spaces included.
            ref.file = rest.substr(11);
        } else {
            EXPECT_EQ(rest.rfind(" EPS #", 0), 0u) << rest;
            // For " EPS #1234 567" the offset is read from behind the 6-character prefix and stops
            // at the space, giving 1234; the length is what follows the last space, 567.
            ref.offset = std::stoll(rest.substr(6));
            ref.length = std::stoll(rest.substr(rest.rfind(' ') + 1));
        }
        refs.push_back(ref);
    }
    return refs;
}

// The first flag puts the plates inside the output instead of in files beside it; the second wraps
// the PostScript in a binary header with a preview. The four combinations change where a plate has
// to be found.
class ModuleExport : public ::testing::TestWithParam<std::tuple<bool, bool>> {};

TEST_P(ModuleExport, EveryPlateReferenceLandsOnItsPlate) {
    const auto [singleFile, withHeader] = GetParam();
    Module module;
    ASSERT_TRUE(module.Loaded());
    FakeHost host;
    // The third name holds a comma, parentheses and a backslash. It comes through whole only if
    // the list is split from its last four numbers and the name is escaped properly in the
    // PostScript string.
    const std::u16string list = u"Cyan,255,0,0,0\nMagenta,0,255,0,0\nPMS (185), red\\special,0,232,184,0\nBlack,0,0,0,255\n";
    std::filesystem::create_directory(std::filesystem::path(host.dir.File(u"Плёнка")));
    host.SetRequest(4, list, u"Плёнка" + std::u16string(1, plat::kPathSeparator) + u"poster.eps");
    host.SetIni(u"DCS Filter", u"File Type", singleFile ? u"0" : u"1");
    host.SetIni(u"EPSExport", u"IncludeHeader", withHeader ? u"1" : u"0");
    // More than 65535 bytes, so a length cut to 16 bits would show.
    host.previewBytes = std::string(70000, 'P');
    ASSERT_EQ(module.Call(2, &host.clip), 1) << host.clip.GetErrorNo();
    // The export must leave the host's own progress object in place when it returns.
    EXPECT_EQ(host.clip.GetTaskProgress(), &host.hostProgress);
    EXPECT_THAT(PxtTempFiles(), ::testing::IsEmpty());

    const std::string output = host.Delivered();
    std::string postscript = output;
    if (withHeader) {
        ASSERT_GE(output.size(), 30u);
        // The 30-byte DOS EPS header, little-endian: signature, then offset and length of the
        // PostScript, of the metafile and of the TIFF preview. The preview must start right behind
        // the PostScript and end the file, with no padding anywhere.
        EXPECT_EQ(Le32(output, 0), 0xC6D3D0C5u);
        const uint32_t psOffset = Le32(output, 4), psLength = Le32(output, 8);
        EXPECT_EQ(psOffset, 30u);
        EXPECT_EQ(Le32(output, 12), 0u);  // TIFF preview: the metafile fields stay empty
        EXPECT_EQ(Le32(output, 20), 30u + psLength);
        EXPECT_EQ(Le32(output, 24), host.previewBytes.size());
        EXPECT_EQ(output.size(), 30u + psLength + host.previewBytes.size());
        EXPECT_EQ(output.substr(30 + psLength), host.previewBytes);
        // From here on only the PostScript section is parsed. In the single-file layout that
        // section includes the plates.
        postscript = output.substr(psOffset, psLength);
    }
    EXPECT_EQ(postscript.rfind("%!PS-Adobe-3.0 EPSF-3.0\r\n", 0), 0u);

    const std::vector<PlateRef> refs = PlateRefs(postscript);
    ASSERT_EQ(refs.size(), 4u);
    const char* names[] = {"Cyan", "Magenta", "PMS (185), red\\special", "Black"};
    std::string plates;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(refs[i].name, names[i]);
        EXPECT_EQ(refs[i].local, !singleFile);
        // Plates are numbered from 1 and follow the order of the list. Their bytes are also joined
        // in that order for the layout check below.
        const std::string expected = FakeHost::PlateBytes(i + 1);
        plates += expected;
        if (singleFile) {
            // Offsets count from the first byte of the whole delivered output.
            ASSERT_LE(refs[i].offset + refs[i].length, static_cast<long long>(output.size()));
            EXPECT_EQ(output.substr(refs[i].offset, refs[i].length), expected) << names[i];
        } else {
            // Local names resolve beside the output file.
            EXPECT_EQ(refs[i].file, "poster." + std::to_string(i + 1));
            EXPECT_EQ(ReadFileBytes(host.dir.File(u"Плёнка" + std::u16string(1, plat::kPathSeparator) +
                                                  plat::FromUtf8(refs[i].file.c_str()))),
                      expected);
        }
    }
    if (singleFile) {
        // Main file, then the plates, then (with the header) the preview: nothing else.
        const size_t mainLength = postscript.size() - plates.size();
        EXPECT_EQ(postscript.substr(mainLength), plates);
        EXPECT_EQ(postscript.substr(mainLength - 15, 15), "%%EndComments\r\n");
        // The plates are in the output already, so none may be left beside it.
        EXPECT_FALSE(FileExists(host.dir.File(u"Плёнка" + std::u16string(1, plat::kPathSeparator) + u"poster.1")));
    } else {
        EXPECT_EQ(postscript.substr(postscript.size() - 15), "%%EndComments\r\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ModuleExport, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "SingleFile" : "MultiFile") +
                                    (std::get<1>(info.param) ? "WithHeader" : "NoHeader");
                         });

TEST(Module, LocalNamesTheCodePageCannotSpellAreRefused) {
    // Whether the thread's code page spells this name depends on the system (UTF-8 here, a
    // single-byte page on most Windows systems); either way no reference that resolves nowhere.
    const std::u16string base = u"плакат-印刷";
    Module module;
    FakeHost host;
    host.SetRequest(1, u"Black,0,0,0,255", base + u".eps");
    host.SetIni(u"DCS Filter", u"File Type", u"1");
    // The plate's name goes to the thread's code page and back. If it returns unchanged the page
    // can spell it; a replaced character makes the two differ.
    const std::u16string plate = base + u".1";
    char narrow[256] = {};
    char16_t back[256] = {};
    plat::WideCharToMultiByte(plat::kCodePageThreadAnsi, 0, plate.c_str(), -1, narrow, sizeof narrow);
    plat::MultiByteToWideChar(plat::kCodePageThreadAnsi, 0, narrow, -1, back, 256);
    const bool spellable = plate == back;
    const int32_t result = module.Call(2, &host.clip);
    if (spellable) {
        EXPECT_EQ(result, 1);
        // The reference must hold exactly the bytes of the code page conversion, followed directly
        // by the line feed.
        EXPECT_THAT(host.Delivered(), ::testing::HasSubstr(std::string("EPS Local ") + narrow + "\n"));
    } else {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(host.clip.GetErrorNo(), 26506u);
        EXPECT_TRUE(host.hook.empty());
    }
}

// Code 2, which runs the export in the tests above, and code 9 both have to answer 0 when given no
// clip data, instead of reading through the null pointer.
TEST(Module, RequestsWithoutClipDataFail) {
    Module module;
    ASSERT_TRUE(module.Loaded());
    EXPECT_EQ(module.Call(2, nullptr), 0);
    EXPECT_EQ(module.Call(9, nullptr), 0);
}

TEST(Module, UnknownCodesLeaveTheClipDataAlone) {
    Module module;
    ASSERT_TRUE(module.Loaded());
    FakeHost host;
    FLTCLIPDATA before;
    // A copy taken before the call is compared property by property afterwards: code 1 answers
    // success but must change nothing.
    before.CopyFrom(&host.clip);
    EXPECT_EQ(module.Call(1, &host.clip), 1);
    EXPECT_THAT(DifferingProperties(before, host.clip), ::testing::IsEmpty());
}

}  // namespace
