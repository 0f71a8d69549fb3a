// DCS assembly: the main file in both layouts, the single-file concatenation and its progress, and
// what is left on disk when a step fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "DcsAssembly.h"
#include "DcsSettings.h"
#include "FileIo.h"
#include "FilterResult.h"
#include "host/DcsContract.h"
#include "host/FLTCLIPDATA.h"
#include "host/ZEBFUI.h"
#include "host/ZebUtl.h"
#include "OutputWriter.h"
#include "PlatePath.h"
#include "platform/platform.h"
#include "support/CaseName.h"
#include "support/FakeHost.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace testing_support;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::IsSubsetOf;
using ::testing::Not;

namespace {

namespace fs = std::filesystem;

// The copy is one char16_t longer than the path for the closing zero, because the plate array is
// handed over as bare zero-terminated strings with no length beside them.
PlatePath MakePlatePath(const std::u16string& path) {
    PlatePath owned(new char16_t[path.size() + 1]);
    std::copy(path.begin(), path.end(), owned.get());
    owned[path.size()] = 0;
    return owned;
}

std::u16string Wide(const std::string& text) { return plat::FromUtf8(text.c_str()); }

// A progress object that records, and lets a test act while the concatenation runs.
struct ActingProgress : RecordingProgress {
    // The base class records first, so onReport already sees the current report in `reports`;
    // ReadErrorIsAFailureNotAnEndOfFile relies on this to act when the size is exactly 1.
    void ReportProgress(int64_t percent, int32_t reserved) override {
        RecordingProgress::ReportProgress(percent, reserved);
        if (onReport)
            onReport();
    }
    // Runs in the middle of the copy, while its files are open. Left empty, the object just
    // records.
    std::function<void()> onReport;
};

// A fake host with a DCS settings record and plate files beside the output: Cyan and a custom
// colour "Spot Red", or none.
struct AssemblyHost : FakeHost {
    // The colour list holds two lines, so `plates` has to be 2 or 0 for the request to be
    // consistent. Plate files are numbered from 1 (poster.1, poster.2), matching PlateBytes, while
    // plateFiles and platePaths are indexed from 0. The platePaths entries are separate copies, so
    // a test can swap one of them without losing track of the file on disk.
    explicit AssemblyHost(bool singleFile, int32_t plates = 2) {
        settings.fileType = singleFile ? 0 : 1;
        SetRequest(plates, plates == 0 ? u"" : u"Cyan,255,0,0,0\nSpot Red,0,255,255,0");
        for (int32_t plate = 1; plate <= plates; ++plate) {
            plateFiles.push_back(dir.File(u"poster." + Wide(std::to_string(plate))));
            WriteFileBytes(plateFiles.back(), PlateBytes(plate));
            platePaths.push_back(MakePlatePath(plateFiles.back()));
        }
    }
    // The header setting is read at the call, not in the constructor, so a test may still change
    // IncludeHeader through SetIni after building the host.
    int32_t Assemble() {
        const bool withHeader = ReadEpsSetting(clip.GetAppIniFile(), u"IncludeHeader", 0) != 0;
        return AssembleDcs(&clip, platePaths.data(), static_cast<int32_t>(platePaths.size()), &progress, withHeader);
    }
    // The plate files on disk and their sizes.
    std::map<std::u16string, uintmax_t> PlatesOnDisk() const {
        // A missing file has no entry, so comparing two of these maps shows a removed plate as
        // well as one whose length changed. Equal lengths with different bytes would not show;
        // tests that care read the contents.
        std::map<std::u16string, uintmax_t> found;
        for (const std::u16string& path : plateFiles) {
            if (FileExists(path))
                found[path] = fs::file_size(fs::path(path));
        }
        return found;
    }
    std::u16string TempPath(const std::u16string& name) const { return tempFolderPath + plat::kPathSeparator + name; }

    // A reference, so the file type set in the constructor body lands in the attached record and
    // not in a copy. Member initialisers run before that body, so the record is there by then.
    DcsSettings& settings = AttachSettings({1, 1});
    std::vector<std::u16string> plateFiles;
    std::vector<PlatePath> platePaths;
    ActingProgress progress;
    // Optional because it is installed by a failure row's arrange step and has to be taken down
    // right after the call, before the checks allocate memory of their own.
    std::optional<AllocationObserver> observer;
    std::shared_ptr<void> held;  // whatever a test keeps alive for the duration of the call
    std::vector<std::u16string> injected;  // temporary names the test itself left behind
    std::vector<std::u16string> removed;   // plate files the test itself removed during the call
};

// The comments the header writer makes for AssemblyHost's two plates, the date left out.
std::string GoldenComments(const FakeHost& host) {
    // The closing comment line is left out so that callers can append the plate lines first. These
    // lines end in CR LF, while the plate lines added later end in a bare LF. Spot Red is
    // requested as 0,255,255,0, and dividing by 255 gives the 0.0000 1.0000 1.0000 0.0000 expected
    // here.
    return "%!PS-Adobe-3.0 EPSF-3.0\r\n"
           "%%BoundingBox: 0 0 612 792\r\n"
           "%%Creator: Test Host\r\n"
           "%%Title: " + Utf8(host.outputPath) + "\r\n"
           "%%CreationDate: DATE\r\n"
           "%%DocumentProcessColors: Cyan\r\n"
           "%%DocumentCustomColors: (Spot Red)\r\n"
           "%%CMYKCustomColor: 0.0000 1.0000 1.0000 0.0000 (Spot Red)\r\n";
}

std::string WithoutDate(const std::string& text) {
    // The pattern spells out the whole date, with a two-digit day and CR LF at the end. A date in
    // another form is not replaced, so the comparison with the golden text then fails instead of
    // hiding the change.
    static const std::regex date(R"(%%CreationDate: [A-Z][a-z]{2} [A-Z][a-z]{2} \d{2} \d{2}:\d{2}:\d{2} \d{4}\r\n)");
    return std::regex_replace(text, date, "%%CreationDate: DATE\r\n", std::regex_constants::format_first_only);
}

// The PostScript section of a delivered output, behind the binary header when there is one.
std::string PostScriptOf(const std::string& output, bool withHeader) {
    // The length of the PostScript section is read from byte 8 of the binary header, so whatever
    // follows the section, such as the preview, is cut off.
    return withHeader ? output.substr(kBinaryHeaderBytes, Le32(output, 8)) : output;
}

// The "%%PlateFile" offset lines of a delivered output, read as a DCS reader reads them.
struct PlateRef {
    std::string name;
    size_t offset;
    size_t length;
};
std::vector<PlateRef> OffsetPlateFiles(const std::string& output) {
    // Matches just the form with a numeric offset and length; the "EPS Local" lines of the
    // multi-file layout give no match. The name may not contain a closing parenthesis, and the
    // line must end in LF without CR.
    static const std::regex line(R"(%%PlateFile: \(([^)]*)\) EPS #(\d+) (\d+)\n)");
    std::vector<PlateRef> refs;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it)
        refs.push_back({(*it)[1].str(), std::stoul((*it)[2].str()), std::stoul((*it)[3].str())});
    return refs;
}

// Every offset, counted from the first byte the host receives, lands on its plate's bytes, and
// the plates follow one another to the end of the PostScript section.
void ExpectPlatesAtTheirOffsets(const std::string& output, size_t postScriptEnd,
                                const std::string& spotName = "Spot Red") {
    const std::vector<PlateRef> refs = OffsetPlateFiles(output);
    // A failed ASSERT leaves this helper but not the test that called it, so a caller that indexes
    // the list afterwards has to check its size again.
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(refs[0].name, "Cyan");
    EXPECT_EQ(refs[1].name, spotName);
    for (size_t i = 0; i < refs.size(); ++i) {
        EXPECT_EQ(output.substr(refs[i].offset, refs[i].length), FakeHost::PlateBytes(static_cast<int32_t>(i + 1)));
        // 23 is the length of the expected signature. Together with the comparison above it shows
        // that the offset hits the very start of an EPS file.
        EXPECT_EQ(output.substr(refs[i].offset, 23), "%!PS-Adobe-3.0 EPSF-3.0");
    }
    // No byte may lie between the plates: the second starts where the first ends, and the second
    // ends where the section does. A separator or a wrong length would break one of the two
    // equations.
    EXPECT_EQ(refs[1].offset, refs[0].offset + refs[0].length);
    EXPECT_EQ(refs[1].offset + refs[1].length, postScriptEnd);
}

struct LayoutCase {
    const char* name;
    bool singleFile;
    bool includeHeader;
};
std::string LayoutName(const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; }

class MainFile : public ::testing::TestWithParam<LayoutCase> {};

// Covers both layouts with and without the binary header. Offsets count from the first delivered
// byte, so with a header they include kBinaryHeaderBytes; the multi-file layout has plain file
// names in place of offsets.
TEST_P(MainFile, IsTheCommentsWithThePlateLinesBeforeTheirClosingLine) {
    const LayoutCase& c = GetParam();
    AssemblyHost host(c.singleFile);
    host.SetIni(u"EPSExport", u"IncludeHeader", c.includeHeader ? u"1" : u"0");
    ASSERT_EQ(host.Assemble(), 1);

    const std::string output = host.Delivered();
    const std::string postScript = PostScriptOf(output, c.includeHeader);
    const size_t headerBytes = c.includeHeader ? kBinaryHeaderBytes : 0;
    if (c.includeHeader) {
        // The preview has to follow the PostScript section directly and be the last thing in the
        // output.
        EXPECT_EQ(output.substr(headerBytes + postScript.size()), host.previewBytes);
    }
    if (c.singleFile) {
        ExpectPlatesAtTheirOffsets(output, headerBytes + postScript.size());
        const std::vector<PlateRef> refs = OffsetPlateFiles(output);
        ASSERT_EQ(refs.size(), 2u);
        // In the single-file layout the main file ends where the first plate begins, so the first
        // offset, less the header, gives its length. The offsets put into the expected text come
        // from the output itself; that they are right was established by
        // ExpectPlatesAtTheirOffsets just before.
        const std::string main = output.substr(headerBytes, refs[0].offset - headerBytes);
        EXPECT_EQ(WithoutDate(main), GoldenComments(host) + "%%PlateFile: (Cyan) EPS #" + std::to_string(refs[0].offset) +
                                         " " + std::to_string(refs[0].length) + "\n%%PlateFile: (Spot Red) EPS #" +
                                         std::to_string(refs[1].offset) + " " + std::to_string(refs[1].length) +
                                         "\n%%EndComments\r\n");
        // Read into the output and left for their owner, who removes them.
        EXPECT_EQ(host.PlatesOnDisk().size(), 2u);
    } else {
        // The plate lines carry the bare file name without its folder.
        EXPECT_EQ(WithoutDate(postScript), GoldenComments(host) +
                                               "%%PlateFile: (Cyan) EPS Local poster.1\n"
                                               "%%PlateFile: (Spot Red) EPS Local poster.2\n"
                                               "%%EndComments\r\n");
        for (size_t i = 0; i < host.plateFiles.size(); ++i)
            EXPECT_EQ(ReadFileBytes(host.plateFiles[i]), FakeHost::PlateBytes(static_cast<int32_t>(i + 1)));
    }
    EXPECT_THAT(PxtTempFiles(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Layouts, MainFile,
                         ::testing::Values(LayoutCase{"MultiFile", false, false},
                                           LayoutCase{"MultiFileWithHeader", false, true},
                                           LayoutCase{"SingleFile", true, false},
                                           LayoutCase{"SingleFileWithHeader", true, true}),
                         LayoutName);

class NoPlates : public ::testing::TestWithParam<LayoutCase> {};

// With a count of 0 both layouts must give identical text: no plate line, no custom colour line,
// and a process colour line with nothing after its colon. IncludeHeader is not set here and falls
// back to 0, so the delivered bytes are compared directly.
TEST_P(NoPlates, GiveTheCommentsClosedAndNothingElse) {
    AssemblyHost host(GetParam().singleFile, 0);
    ASSERT_EQ(host.Assemble(), 1);
    EXPECT_EQ(WithoutDate(host.Delivered()), "%!PS-Adobe-3.0 EPSF-3.0\r\n"
                                             "%%BoundingBox: 0 0 612 792\r\n"
                                             "%%Creator: Test Host\r\n"
                                             "%%Title: " + Utf8(host.outputPath) + "\r\n"
                                             "%%CreationDate: DATE\r\n"
                                             "%%DocumentProcessColors:\r\n"
                                             "%%EndComments\r\n");
    EXPECT_THAT(PxtTempFiles(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Layouts, NoPlates,
                         ::testing::Values(LayoutCase{"MultiFile", false, false}, LayoutCase{"SingleFile", true, false}),
                         LayoutName);

struct CommentLineCase {
    const char* name;
    std::u16string appName;
    std::u16string spotName;
    std::string line;  // the comment line that must arrive whole, without its line end
};

class CommentLine : public ::testing::TestWithParam<CommentLineCase> {};

// A longer or altered comment line shifts everything behind it, so the offsets are checked again
// along with the line. With the 450-character name the same colour must also come back whole from
// its plate line.
TEST_P(CommentLine, IsCopiedWholeAndTheOffsetsStillLand) {
    const CommentLineCase& c = GetParam();
    AssemblyHost host(true);
    host.SetIni(u"EPSExport", u"IncludeHeader", u"1");
    host.SetRequest(2, u"Cyan,255,0,0,0\n" + c.spotName + u",0,255,255,0");
    // The name is stored in the host before its pointer is passed on, so the characters outlive
    // the call to SetClientAppName.
    host.appName = c.appName;
    host.clip.SetClientAppName(host.appName.c_str());
    ASSERT_EQ(host.Assemble(), 1);

    const std::string output = host.Delivered();
    ExpectPlatesAtTheirOffsets(output, kBinaryHeaderBytes + Le32(output, 8), Utf8(c.spotName));
    // Kept whole, and the closing text inside it ends nothing: the colours still follow.
    EXPECT_THAT(output, HasSubstr("\r\n" + c.line + "\r\n"));
    EXPECT_THAT(output, HasSubstr("%%DocumentProcessColors:"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommentLine,
    ::testing::Values(
        // A colour name must match its plate's, so its line is never cut, however long.
        CommentLineCase{"LongerThan400Bytes", u"Test Host", std::u16string(450, u'W'),
                        "%%DocumentCustomColors: (" + std::string(450, 'W') + ")"},
        // The header writer breaks the closing text's "%%" (so that no reader searching lines
        // stops there); the line still arrives whole.
        CommentLineCase{"HoldingTheClosingText", u"Host %%EndComments tail", u"Spot Red",
                        "%%Creator: Host %?EndComments tail"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Assembly, SingleFileReportsEachFileOfTheConcatenation) {
    {
        AssemblyHost host(true);
        // The accumulator is shared global state that carries over from one run to the next, so it
        // is reset before each run. The fields are base, current and the share of one file: three
        // files at 20 each end at 60.
        progressAccumulator = {0, 0, 20};
        ASSERT_EQ(host.Assemble(), 1);
        EXPECT_THAT(host.progress.reports, ElementsAre(20, 40, 60));  // main file, plate 1, plate 2
        EXPECT_EQ(progressAccumulator.basePercent, 60);
        EXPECT_EQ(host.progress.badReserved, 0);
    }
    {
        AssemblyHost host(false);
        progressAccumulator = {0, 0, 20};
        ASSERT_EQ(host.Assemble(), 1);
        EXPECT_THAT(host.progress.reports, IsEmpty());
    }
}

// ---- Failures ----

// The plug-in's temporary file with content (the comments) or without (the main file, not yet written).
std::u16string TempFileWith(const AssemblyHost& host, bool content) {
    // Meant for the moment chosen by BeforeMainFileOpens, when the comments file has content and
    // the main file is still empty, so the size alone tells them apart. Returns the bare name;
    // TempPath adds the folder.
    for (const std::u16string& name : PxtTempFiles()) {
        if ((fs::file_size(fs::path(host.TempPath(name))) > 0) == content)
            return name;
    }
    ADD_FAILURE() << "no such temporary file";
    return u"";
}

// Runs `act` once, when the main-file copy allocates its chunk buffer: after the header comments
// are written and just before the main file is opened.
void BeforeMainFileOpens(AssemblyHost& host, std::function<void()> act) {
    // The moment is recognised by the size of the request, kCopyChunk, so it depends on the copy
    // allocating a buffer of exactly that size.
    host.observer.emplace([act, done = false](std::size_t size) mutable {
        if (done || size != static_cast<std::size_t>(kCopyChunk))
            return;
        // Set before act runs, because act allocates too and comes back into this observer; with
        // the flag still clear, a request of the same size would start it again.
        done = true;
        act();
    });
}

// `error` is the number expected on the clip after the call, and 0 means the failure sets none. A
// row whose `nativeOnlyBecause` is not null is skipped on Windows with that text as the reason.
struct FailureCase {
    const char* name;
    bool singleFile;
    std::function<void(AssemblyHost&)> arrange;
    uint32_t error;
    const char* nativeOnlyBecause = nullptr;
};

class AssemblyFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(AssemblyFailure, LeavesExactlyTheFilesItShould) {
    const FailureCase& c = GetParam();
#ifdef _WIN32
    if (c.nativeOnlyBecause != nullptr)
        GTEST_SKIP() << c.nativeOnlyBecause;
#endif
    AssemblyHost host(c.singleFile);
    c.arrange(host);
    // Taken after arrange, so that a plate which the row removes or resizes beforehand is part of
    // the starting state and is not blamed on the assembly.
    auto platesBefore = host.PlatesOnDisk();

    EXPECT_EQ(host.Assemble(), 0);
    // The observer and the held object go before the checks: a file size limit still in force, or
    // an observer reacting to the checks' own allocations, would disturb them.
    host.observer.reset();
    host.held.reset();
    // Plates that the row deleted while the call ran are taken out of the starting state; what
    // remains must be untouched.
    for (const std::u16string& plate : host.removed)
        platesBefore.erase(plate);
    EXPECT_EQ(host.clip.GetErrorNo(), c.error);
    EXPECT_TRUE(host.hook.empty());
    EXPECT_THAT(PxtTempFiles(), ElementsAreArray(host.injected));
    // The plate files are their owner's: assembly reads them and never removes them.
    EXPECT_EQ(host.PlatesOnDisk(), platesBefore);
}

// The rows follow the order of the work, from the temporary name to the output writer.
// HeaderCommentsFail asks for two plates but describes one colour, and leaves the error number at
// 0. PlateBeyond32Bits grows a plate to 1 << 31 = 2147483648 bytes, one more than a signed 32-bit
// number can hold.
const FailureCase kFailures[] = {
    {"TempNameCannotBeMade", true, [](AssemblyHost& h) { fs::remove_all(fs::path(h.tempFolderPath)); },
     kErrTempName},
    {"HeaderCommentsFail", true, [](AssemblyHost& h) { h.SetRequest(2, u"Cyan,255,0,0,0"); }, 0},
    {"MainFileCannotBeOpened", false,
     [](AssemblyHost& h) {
         BeforeMainFileOpens(h, [&h] {
             // `false` picks the empty file, which is the main file. A folder of the same name
             // makes opening it for writing fail. The file must be removed first, as the folder
             // cannot be created over it. The folder is the test's own leftover, so it is listed
             // in `injected`.
             const std::u16string name = TempFileWith(h, false);
             fs::remove(fs::path(h.TempPath(name)));
             fs::create_directory(fs::path(h.TempPath(name)));
             h.injected.push_back(name);
         });
     },
     kErrWriteOutput},
    {"CommentsCannotBeReopened", false,
     [](AssemblyHost& h) { BeforeMainFileOpens(h, [&h] { fs::remove(fs::path(h.TempPath(TempFileWith(h, true)))); }); },
     kErrReopenTemp},
    // Multi-file, so that a main file cut short would reach the host if the failure went unseen.
    {"MainFileWriteFails", false,
     [](AssemblyHost& h) {
#ifndef _WIN32
         // The limit starts only now, when the header comments are already on disk; set earlier,
         // it would hit them instead. The comments are longer than 100 bytes, so copying them into
         // the main file must run into it. The shared pointer keeps the limit alive until the test
         // resets `held`.
         BeforeMainFileOpens(h, [&h] { h.held = std::make_shared<FileSizeLimit>(100); });
#endif
         (void)h;
     },
     kErrWriteOutput, "limits the file size with RLIMIT_FSIZE"},
    {"PlateNameNotRepresentable", false,
     [](AssemblyHost& h) { h.platePaths[1] = MakePlatePath(h.dir.File(u"poster\x01.2")); }, kErrNameNotRepresentable},
    {"PlateMissing", true, [](AssemblyHost& h) { fs::remove(fs::path(h.plateFiles[1])); }, kErrWriteOutput},
    {"PlateVanishesDuringConcatenation", true,
     [](AssemblyHost& h) {
         // The first report comes once the main file is copied, so the second plate is still there
         // when assembly starts and gone when its turn comes. The callback runs on later reports
         // too, but fs::remove returns true just once, which keeps a single entry in `removed`.
         h.progress.onReport = [&h] {
             if (fs::remove(fs::path(h.plateFiles[1])))
                 h.removed.push_back(h.plateFiles[1]);
         };
     },
     kErrWriteOutput},
    {"PlateBeyond32Bits", true, [](AssemblyHost& h) { fs::resize_file(fs::path(h.plateFiles[1]), uintmax_t{1} << 31); },
     kErrWriteOutput},
    {"OutputWriterFailsSingleFile", true,
     [](AssemblyHost& h) {
         h.SetIni(u"EPSExport", u"IncludeHeader", u"1");
         h.failRunFilterCall = 1;
     },
     kErrWriteOutput},
    {"OutputWriterFailsMultiFile", false,
     [](AssemblyHost& h) {
         // The same failure as in the row before, without the concatenation, so both routes to the
         // output writer are covered.
         h.SetIni(u"EPSExport", u"IncludeHeader", u"1");
         h.failRunFilterCall = 1;
     },
     kErrWriteOutput},
};

INSTANTIATE_TEST_SUITE_P(Rows, AssemblyFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

struct AllocationCase {
    const char* name;
    bool singleFile;
    std::set<uint32_t> errors;  // the error numbers failed allocations give, all of them
};

class AssemblyAllocation : public ::testing::TestWithParam<AllocationCase> {};

// One clean run counts the allocations, then a fresh host is built for every position from 1 to
// that count, and that one allocation fails. This reaches error paths that no arranged file state
// would.
TEST_P(AssemblyAllocation, FailingEachAllocationInTurnFailsCleanly) {
    const bool singleFile = GetParam().singleFile;
    int total = 0;
    {
        AssemblyHost host(singleFile);
        // 0 fails nothing and just counts. It is created after the host so that the host's own
        // allocations stay out of the count; the loop below keeps the same order so that the
        // positions agree.
        AllocationFailure count(0);
        ASSERT_EQ(host.Assemble(), 1);
        total = AllocationFailure::Count();
    }
    std::set<uint32_t> errors;
    for (int nth = 1; nth <= total; ++nth) {
        AssemblyHost host(singleFile);
        int32_t result = 0;
        {
            AllocationFailure fail(nth);
            // The guard is needed because a failed allocation can surface as an exception, which
            // would otherwise end the test. The lambda ignores its argument, as Assemble already
            // uses the same clip.
            result = RunGuarded(&host.clip, kErrWriteOutput, [&](FLTCLIPDATA*) { return host.Assemble(); });
        }
        EXPECT_THAT(PxtTempFiles(), IsEmpty()) << nth;
        EXPECT_EQ(host.PlatesOnDisk().size(), 2u) << nth;
        // A run may still succeed although an allocation failed, so success is accepted. The error
        // number is collected from failed runs alone, and the final comparison demands exactly the
        // expected set, with none missing and none extra.
        if (result == 0) {
            EXPECT_TRUE(host.hook.empty()) << nth;
            errors.insert(host.clip.GetErrorNo());
        }
    }
    // Some allocation is the plate lines' own; none may be taken for a failure of another kind.
    EXPECT_THAT(errors, ElementsAreArray(GetParam().errors));
}

INSTANTIATE_TEST_SUITE_P(Layouts, AssemblyAllocation,
                         ::testing::Values(AllocationCase{"MultiFile", false, {kErrNoMemory}},
                                           // Single-file: the concatenation's buffer (26484).
                                           AllocationCase{"SingleFile", true, {kErrNoMemory, kErrWriteOutput}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The main file's comment lines ----

struct CopyLinesCase {
    const char* name;
    std::string before;   // copied
    std::string closing;  // consumed and dropped
    std::string after;    // left in the stream
};

class CommentLinesCopy : public ::testing::TestWithParam<CopyLinesCase> {};

// Besides the copied text this checks where the input stream stands afterwards: the next read must
// begin right behind the closing line, even though the copy reads ahead in blocks.
TEST_P(CommentLinesCopy, CopiesUpToTheClosingLineAndDropsIt) {
    const CopyLinesCase& c = GetParam();
    TempDir dir;
    WriteFileBytes(dir.File(u"comments"), c.before + c.closing + c.after);
    // Binary mode on both files keeps CR LF and bare LF as they are; a translated line end would
    // change the lengths compared below.
    File comments = File::Open(dir.File(u"comments").c_str(), u"rb");
    File main = File::Open(dir.File(u"main").c_str(), u"wb");
    ASSERT_TRUE(comments && main);

    // Starts at -1 so that a value never stored shows up. Without a closing line the expected
    // length is 0, which must be written too.
    int64_t closing = -1;
    ASSERT_TRUE(CopyCommentLines(comments.get(), main.get(), &closing));
    EXPECT_EQ(closing, static_cast<int64_t>(c.closing.size()));
    // One byte more than expected is asked for, so that surplus data left in the stream would
    // lengthen `rest` and fail the comparison.
    std::string rest(c.after.size() + 1, '\0');
    rest.resize(std::fread(rest.data(), 1, rest.size(), comments.get()));
    EXPECT_EQ(rest, c.after);
    // Closing comes before the file is read back, since buffered bytes may not have reached the
    // disk until then.
    ASSERT_TRUE(main.Close());
    EXPECT_EQ(ReadFileBytes(dir.File(u"main")), c.before);
}

// ClosingLineAcrossABlockEnd puts 4088 + 2 = 4090 bytes before the closing line. That line has 15
// bytes, so 6 of them fall in the first 4096-byte block and 9 in the next. In the two ClosingText
// rows the text stands inside a line and must be copied like any other; a line closes the comments
// only when it begins with it.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommentLinesCopy,
    ::testing::Values(CopyLinesCase{"ClosingLine", "%!PS\r\n%%Title: t\r\n", "%%EndComments\r\n", "rest\r\nmore"},
                      CopyLinesCase{"LinesOf400BytesAndMore", std::string(400, 'x') + "\r\n" + std::string(5000, 'y') + "\r\n",
                                    "%%EndComments\r\n", ""},
                      CopyLinesCase{"ClosingTextInsideALine", "a\r\n%%Creator: x %%EndComments y\r\n", "%%EndComments\r\n",
                                    "b\r\n"},
                      CopyLinesCase{"ClosingTextAfter400Bytes", "a\r\n" + std::string(450, 'z') + " %%EndComments\r\n",
                                    "%%EndComments\r\n", "b"},
                      CopyLinesCase{"BareLineFeeds", "a\nb\n", "%%EndComments\n", "c\n"},
                      // The comments are read in blocks of 4096 bytes: the closing line across
                      // the end of the first, and more than a block after it, left to be read.
                      CopyLinesCase{"ClosingLineAcrossABlockEnd", std::string(4088, 'w') + "\r\n", "%%EndComments\r\n",
                                    std::string(6000, 'v')},
                      CopyLinesCase{"NoClosingLine", "a\r\nb\r\nlast", "", ""},
                      CopyLinesCase{"Empty", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Concatenation ----

struct CopyProgressCase {
    const char* name;
    size_t bytes;
    int32_t share;
    int32_t base;
    std::vector<int64_t> reports;
    int32_t finalBase;
};

class CopyProgress : public ::testing::TestWithParam<CopyProgressCase> {};

// A file adds its share to the base once, however many chunks it takes, and the base then stands
// ready for the next file. No plates are passed, so the source is the single file copied.
TEST_P(CopyProgress, AdvancesByTheFilesShare) {
    const CopyProgressCase& c = GetParam();
    TempDir dir;
    const std::string bytes = Pattern(c.bytes);
    WriteFileBytes(dir.File(u"source"), bytes);
    progressAccumulator = {c.base, 0, c.share};
    RecordingProgress progress;

    ASSERT_EQ(ConcatenateDcsFiles(dir.File(u"source").c_str(), nullptr, dir.File(u"out").c_str(), 0, &progress), 1);
    EXPECT_EQ(progress.reports, c.reports);
    EXPECT_EQ(progressAccumulator.basePercent, c.finalBase);
    EXPECT_EQ(progressAccumulator.currentPercent, c.reports.back());
    EXPECT_EQ(ReadFileBytes(dir.File(u"out")), bytes);
}

// The numbers fit chunks of 32768 bytes with fractions dropped. For 100000 bytes, share 14 and
// base 42: 32768 * 14 / 100000 = 4.58 gives 46, then 9.17 gives 51, 13.76 gives 55, and the end
// gives 56. An exact multiple reports its final value twice, and an empty file goes straight to
// its full share.
INSTANTIATE_TEST_SUITE_P(
    Cases, CopyProgress,
    ::testing::Values(CopyProgressCase{"WorkedExample", 100000, 14, 42, {46, 51, 55, 56}, 56},
                      CopyProgressCase{"ExactMultipleAddsTheShareOnce", 65536, 14, 42, {49, 56, 56}, 56},
                      CopyProgressCase{"EmptyFileIsComplete", 0, 14, 42, {56}, 56},
                      CopyProgressCase{"ZeroShareReportsTheBase", 100000, 0, 7, {7, 7, 7, 7}, 7}),
    [](const auto& info) { return std::string(info.param.name); });

// A source and three plates in a private folder.
struct ConcatFiles {
    ConcatFiles() {
        WriteFileBytes(source, Pattern(40000, 1));
        for (int i = 0; i < 3; ++i) {
            plateFiles.push_back(dir.File(u"plate." + Wide(std::to_string(i + 1))));
            // The plates have 100, 110 and 120 bytes, and the second Pattern argument differs per
            // file, so plates in the wrong order or repeated would change the joined output.
            WriteFileBytes(plateFiles.back(), Pattern(100 + 10 * static_cast<size_t>(i), 2 + i));
            platePaths.push_back(MakePlatePath(plateFiles.back()));
        }
    }
    int32_t Concatenate(ZebUtl::ITaskProgress* progress) {
        return ConcatenateDcsFiles(source.c_str(), platePaths.data(), destination.c_str(), 3, progress);
    }

    // Must stay ahead of `source` and `destination`: members are initialised in the order of
    // declaration, and both call dir.File.
    TempDir dir;
    std::u16string source = dir.File(u"main");
    std::u16string destination = dir.File(u"out");
    std::vector<std::u16string> plateFiles;
    std::vector<PlatePath> platePaths;
};

TEST(Concatenation, JoinsTheSourceAndThePlatesInOrder) {
    for (const bool withProgress : {true, false}) {
        ConcatFiles files;
        progressAccumulator = {0, 0, 24};
        RecordingProgress progress;
        ASSERT_EQ(files.Concatenate(withProgress ? &progress : nullptr), 1);
        std::string expected = ReadFileBytes(files.source);
        for (const std::u16string& plate : files.plateFiles)
            expected += ReadFileBytes(plate);
        EXPECT_EQ(ReadFileBytes(files.destination), expected);
        // Four files at 24 each make 96. The base advances even when no progress object is passed.
        EXPECT_EQ(progressAccumulator.basePercent, 96);
        if (withProgress) {
            EXPECT_THAT(progress.reports, ElementsAre(19, 24, 48, 72, 96));  // the source takes two chunks
        }
    }
}

struct ConcatFailureCase {
    const char* name;
    std::function<void(ConcatFiles&)> arrange;
    // Compared with the number of progress reports. SecondPlateMissing expects 3: two for the
    // 40000-byte source, which takes two chunks, and one for the first plate.
    size_t reports;  // files copied before the failure
};

class ConcatenationFailure : public ::testing::TestWithParam<ConcatFailureCase> {};

TEST_P(ConcatenationFailure, RemovesTheHalfBuiltOutputAndTouchesNoPlate) {
    ConcatFiles files;
    GetParam().arrange(files);
    std::map<std::u16string, std::string> platesBefore;
    for (const std::u16string& plate : files.plateFiles) {
        if (FileExists(plate))
            platesBefore[plate] = ReadFileBytes(plate);
    }
    progressAccumulator = {0, 0, 24};
    RecordingProgress progress;

    EXPECT_EQ(files.Concatenate(&progress), 0);
    EXPECT_FALSE(FileExists(files.destination));
    // Names the file directly instead of using files.source, because the SourceMissing row points
    // that at a file that does not exist.
    EXPECT_TRUE(FileExists(files.dir.File(u"main")));
    for (const auto& [plate, bytes] : platesBefore)
        EXPECT_EQ(ReadFileBytes(plate), bytes);
    EXPECT_EQ(progress.reports.size(), GetParam().reports);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConcatenationFailure,
    ::testing::Values(
        ConcatFailureCase{"DestinationCannotBeOpened", [](ConcatFiles& f) { f.destination = f.dir.File(u"none/out"); }, 0},
        ConcatFailureCase{"SourceMissing", [](ConcatFiles& f) { f.source = f.dir.File(u"absent"); }, 0},
        ConcatFailureCase{"SecondPlateMissing", [](ConcatFiles& f) { fs::remove(fs::path(f.plateFiles[1])); }, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed read and the end of a file both come back as a short count, so a copy that did not tell
// them apart would deliver a cut-off file as a success.
TEST(Concatenation, ReadErrorIsAFailureNotAnEndOfFile) {
#ifdef _WIN32
    GTEST_SKIP() << "swaps an open descriptor through /proc/self/fd";
#else
    ConcatFiles files;
    progressAccumulator = {0, 0, 24};
    ActingProgress progress;
    // After the source's first chunk its descriptor reads a directory: every later read fails.
    progress.onReport = [&] {
        // Later reports are ignored, so the swap happens once, with 40000 - 32768 = 7232 bytes of
        // the source still to come.
        if (progress.reports.size() != 1)
            return;
        const int fd = DescriptorOf(files.source);
        const int folder = ::open(Utf8(files.dir.path()).c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        ASSERT_GE(folder, 0);
        // dup2 puts the folder behind the descriptor number that the open stream keeps using, so
        // the stream itself notices nothing until its next read fails. The extra descriptor can
        // then be closed.
        ASSERT_GE(::dup2(folder, fd), 0);
        ::close(folder);
    };
    EXPECT_EQ(files.Concatenate(&progress), 0);
    EXPECT_FALSE(FileExists(files.destination));
    // The failed chunk must not be reported as progress.
    EXPECT_EQ(progress.reports.size(), 1u);
#endif
}

class ConcatenationWriteFailure : public ::testing::TestWithParam<size_t> {};

TEST_P(ConcatenationWriteFailure, IsAFailureNotAShortFile) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a file size limit";
#else
    // A destination that takes only its first bytes: a short output must fail and be removed,
    // whether the refusal comes in the middle of a chunk or at its first byte.
    TempDir dir;
    WriteFileBytes(dir.File(u"source"), Pattern(GetParam()));
    const std::u16string destination = dir.File(u"destination");
    progressAccumulator = {0, 0, 50};
    {
        // The scope lifts the limit before the checks. Both sizes exceed 64 bytes: 100 fits in a
        // single chunk, while 100000 needs several.
        FileSizeLimit limit(64);
        EXPECT_EQ(ConcatenateDcsFiles(dir.File(u"source").c_str(), nullptr, destination.c_str(), 0, nullptr), 0);
    }
    EXPECT_FALSE(FileExists(destination));
#endif
}

INSTANTIATE_TEST_SUITE_P(Sizes, ConcatenationWriteFailure, ::testing::Values(size_t{100}, size_t{100000}),
                         testing_support::PrintedCaseName());

}  // namespace
