// The export driver: plates in order with the EPS binary header off, settings and progress put
// back on every path, and the share each file of the concatenation contributes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "DcsAssembly.h"
#include "DcsExport.h"
#include "DcsHeader.h"
#include "FileIo.h"
#include "FilterEntry.h"
#include "host/DcsContract.h"
#include "host/FLTCLIPDATA.h"
#include "platform/platform.h"
#include "support/CaseName.h"
#include "support/FakeHost.h"

using namespace testing_support;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The folder's entries but the handles the fake EPS filter leaves.
std::vector<std::u16string> OutputFolder(const FakeHost& host) {
    std::vector<std::u16string> names = ListFolder(host.dir.path());
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::u16string& name) { return name.rfind(u"handle-", 0) == 0; }),
                names.end());
    return names;
}

// The delivered bytes with the creation date, which differs from run to run, left out.
std::string WithoutDate(const std::string& bytes) {
    const size_t at = bytes.find("%%CreationDate: ");
    if (at == std::string::npos)
        return bytes;
    return bytes.substr(0, at) + bytes.substr(bytes.find('\r', at));
}

std::u16string PlateList(int32_t count) {
    static const char16_t* process[] = {u"Cyan", u"Magenta", u"Yellow", u"Black"};
    std::u16string list;
    for (int32_t i = 0; i < count; ++i) {
        list += i < 4 ? std::u16string(process[i]) : u"Spot " + plat::FromUtf8(std::to_string(i).c_str());
        list += u",10,20,30,40\n";
    }
    return list;
}

// Owns the settings record the driver attaches, as the host would.
struct ExportHost : FakeHost {
};

std::vector<std::u16string> IncludeHeaderDuringPlates(const FakeHost& host) {
    std::vector<std::u16string> seen;
    for (const FilterCall* call : host.CallsOf(PXTLIB_RunFilter)) {
        if (call->seen->GetFilterID() == kFilterEps)
            seen.push_back(call->includeHeaderAtCall);
    }
    return seen;
}

struct IncludeHeaderCase {
    const char* name;
    const char16_t* before;  // null: key absent
    const char16_t* after;
    bool previewRendered;
};

class IncludeHeader : public ::testing::TestWithParam<IncludeHeaderCase> {};

TEST_P(IncludeHeader, IsZeroForThePlatesAndTheUsersValueAgainForAssembly) {
    ExportHost host;
    if (GetParam().before != nullptr)
        host.SetIni(u"EPSExport", u"IncludeHeader", GetParam().before);
    ASSERT_EQ(RunDcsExport(&host.clip), 1);
    EXPECT_THAT(IncludeHeaderDuringPlates(host), ElementsAre(u"0", u"0", u"0", u"0"));
    EXPECT_EQ(host.Ini(u"EPSExport", u"IncludeHeader"), GetParam().after);
    // The output writer reads the key after the driver put it back: the preview is rendered
    // exactly when the user's value asks for it, and sees that value.
    std::vector<std::u16string> previewSaw;
    for (const FilterCall* call : host.CallsOf(PXTLIB_RunFilter)) {
        if (call->seen->GetFilterID() != kFilterEps)
            previewSaw.push_back(call->includeHeaderAtCall);
    }
    if (GetParam().previewRendered)
        EXPECT_THAT(previewSaw, ::testing::AllOf(::testing::Not(IsEmpty()), Each(GetParam().after)));
    else
        EXPECT_THAT(previewSaw, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Values, IncludeHeader,
                         ::testing::Values(IncludeHeaderCase{"On", u"1", u"1", true},
                                           IncludeHeaderCase{"Absent", nullptr, u"0", false},
                                           IncludeHeaderCase{"NotANumber", u"abc", u"0", false},
                                           IncludeHeaderCase{"Off", u"0", u"0", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DcsExport, PlatesGoOutInOrderOnePageEach) {
    ExportHost host;
    host.SetIni(u"DCS Filter", u"File Type", u"1");
    ASSERT_EQ(RunDcsExport(&host.clip), 1);
    const auto calls = host.CallsOf(PXTLIB_RunFilter);
    ASSERT_EQ(calls.size(), 4u);
    for (int32_t plate = 1; plate <= 4; ++plate) {
        const FLTCLIPDATA& child = *calls[plate - 1]->seen;
        EXPECT_EQ(child.GetFromPage(), plate);
        EXPECT_EQ(child.GetToPage(), plate);
        EXPECT_EQ(child.GetTaskProgress(), &host.manager.active);  // the active progress, for the plates
        // Written under its own name (the plate's title) in a folder of the plug-in's own beside the
        // output, then moved out beside the output.
        const std::u16string leaf = u"poster." + plat::FromUtf8(std::to_string(plate).c_str());
        const std::u16string& written = calls[plate - 1]->fileName;
        EXPECT_EQ(written.rfind(host.dir.File(u"~px"), 0), 0u) << plate;
        EXPECT_EQ(written.substr(written.size() - leaf.size() - 1), plat::kPathSeparator + leaf) << plate;
        EXPECT_FALSE(FileExists(written)) << plate;
        const std::u16string plateFile = host.dir.File(leaf);
        EXPECT_EQ(ReadFileBytes(plateFile), FakeHost::PlateBytes(plate));  // kept beside the output
    }
    EXPECT_EQ(host.clip.GetTaskProgress(), &host.hostProgress);
    EXPECT_EQ(host.childrenDeleted, host.childrenCreated);
    EXPECT_THAT(PxtTempFiles(), IsEmpty());
}

TEST(DcsExport, PlateThreeOfFiveFailing) {
    ExportHost host;
    host.SetRequest(5, PlateList(5));
    host.SetIni(u"EPSExport", u"IncludeHeader", u"1");
    host.failRunFilterCall = 3;
    const std::vector<std::u16string> before = OutputFolder(host);
    EXPECT_EQ(RunDcsExport(&host.clip), 0);
    EXPECT_EQ(host.CallsOf(PXTLIB_RunFilter).size(), 3u);  // plates 4 and 5 not attempted
    // The plates written so far were this request's own and go with it.
    EXPECT_EQ(OutputFolder(host), before);
    EXPECT_TRUE(host.hook.empty());
    EXPECT_EQ(host.clip.GetTaskProgress(), &host.hostProgress);
    EXPECT_EQ(host.Ini(u"EPSExport", u"IncludeHeader"), u"1");
    EXPECT_EQ(host.childrenDeleted, 3);
    EXPECT_THAT(PxtTempFiles(), IsEmpty());
}

TEST(DcsExport, NoPlatesStillRoundTripsIncludeHeaderAndAssembles) {
    ExportHost host;
    host.SetRequest(0, u"");
    ASSERT_EQ(RunDcsExport(&host.clip), 1);
    EXPECT_TRUE(host.CallsOf(PXTLIB_RunFilter).empty());
    EXPECT_EQ(host.Ini(u"EPSExport", u"IncludeHeader"), u"0");
    EXPECT_EQ(progressAccumulator.sharePercent, 100);
    EXPECT_THAT(host.Delivered(), ::testing::HasSubstr("%%EndComments"));
}

TEST(DcsExport, NegativePageCountIsRefusedBeforeAnythingHappens) {
    for (int32_t pages : {-1, INT32_MIN}) {
        FakeHost host;
        host.SetRequest(pages, u"");
        EXPECT_EQ(RunDcsExport(&host.clip), 0);
        EXPECT_EQ(host.clip.GetErrorNo(), 0u);
        EXPECT_EQ(host.clip.GetInternalFilterData(), nullptr);
        EXPECT_FALSE(FileExists(host.iniPath));
        EXPECT_EQ(host.manager.activeAsked, 0);
    }
}

TEST(DcsExport, NoMemoryForThePlateListOrTheSettings) {
    // The plate list's two allocations come first, then the settings record's.
    for (const int nth : {1, 2, 3}) {
        FakeHost host;
        int32_t result;
        {
            AllocationFailure fail(nth);
            result = FilterEntry(kRequestExport, &host.clip);
        }
        EXPECT_EQ(result, 0) << nth;
        EXPECT_EQ(host.clip.GetErrorNo(), kErrNoMemory) << nth;
        EXPECT_FALSE(FileExists(host.iniPath)) << nth;
        EXPECT_EQ(host.clip.GetTaskProgress(), &host.hostProgress) << nth;
        EXPECT_EQ(host.manager.activeAsked, 0) << nth;
        EXPECT_TRUE(host.calls.empty()) << nth;
    }
}

struct AllocationSweepCase {
    const char* name;
    const char16_t* fileType;
    const char16_t* includeHeader;
    const char16_t* composite = u"0";
};

class EveryAllocation : public ::testing::TestWithParam<AllocationSweepCase> {};

TEST_P(EveryAllocation, FailingInTurnFailsCleanlyOrChangesNothing) {
    // Fail each allocation of a whole export in turn, throwing and non-throwing alike: the request
    // fails with a reason and leaves nothing, or succeeds with the bytes and files of a clean run;
    // progress and "IncludeHeader" always come back.
    const AllocationSweepCase& c = GetParam();
    // Two plates, a process colour and a spot colour: every kind of step, at half the cost.
    auto prepare = [&](ExportHost& host) {
        host.SetRequest(2, u"Cyan,255,0,0,0\nPMS 185,0,232,184,0");
        host.SetIni(u"DCS Filter", u"File Type", c.fileType);
        host.SetIni(u"EPSExport", u"IncludeHeader", c.includeHeader);
        host.SetIni(u"DCS Filter", u"Composite", c.composite);
    };
    int total = 0;
    {
        ExportHost host;
        prepare(host);
        AllocationFailure count(0);
        ASSERT_EQ(FilterEntry(kRequestExport, &host.clip), 1);
        total = AllocationFailure::Count();
    }
    ASSERT_GT(total, 4);
    for (int nth = 1; nth <= total; ++nth) {
        ExportHost host;
        prepare(host);
        const std::vector<std::u16string> before = OutputFolder(host);
        int32_t result;
        {
            AllocationFailure fail(nth);
            result = FilterEntry(kRequestExport, &host.clip);
        }
        EXPECT_EQ(host.clip.GetTaskProgress(), &host.hostProgress) << nth;
        EXPECT_EQ(host.Ini(u"EPSExport", u"IncludeHeader"), c.includeHeader) << nth;
        EXPECT_THAT(PxtTempFiles(), IsEmpty()) << nth;
        EXPECT_EQ(host.childrenDeleted, host.childrenCreated) << nth;
        if (result == 0) {
            EXPECT_NE(host.clip.GetErrorNo(), 0u) << nth;
            EXPECT_EQ(OutputFolder(host), before) << nth;
            continue;
        }
        // The same request once more, nothing failing: the same bytes, the same files.
        const std::string delivered = WithoutDate(host.Delivered());
        const std::vector<std::u16string> folder = OutputFolder(host);
        host.hook.clear();
        ASSERT_EQ(FilterEntry(kRequestExport, &host.clip), 1) << nth;
        EXPECT_EQ(delivered, WithoutDate(host.Delivered())) << nth;
        EXPECT_EQ(folder, OutputFolder(host)) << nth;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, EveryAllocation,
                         ::testing::Values(AllocationSweepCase{"MultiFile", u"1", u"0"},
                                           AllocationSweepCase{"SingleFileWithComposite", u"0", u"1", u"3"},
                                           AllocationSweepCase{"MultiFileWithHeader", u"1", u"1"},
                                           AllocationSweepCase{"SingleFile", u"0", u"0"},
                                           AllocationSweepCase{"SingleFileWithHeader", u"0", u"1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A page as the host describes it: its pixels, their resolution, and its clip rectangle, the
// pixels' extent rounded up to whole units.
struct PageGeometry {
    int32_t width, height, resolution;
    int32_t rectRight, rectTop;
};
// An 8.5 x 11 inch page at 300 dpi.
constexpr PageGeometry kLetterAt300Dpi{2550, 3300, 11811023, 2159000, 2794000};
// 117.75 x 84.75 points: no whole number of points, or of pixels at 72 dpi.
constexpr PageGeometry kOddAt96Dpi{157, 113, 3779527, 415380, 298980};

void SetPage(FakeHost& host, const PageGeometry& page) {
    RECT rect{};
    rect.right = page.rectRight;
    rect.top = page.rectTop;
    host.clip.SetClipRect(rect);
    host.clip.SetWidth(page.width);
    host.clip.SetHeight(page.height);
    host.clip.SetXResolution(page.resolution);
    host.clip.SetYResolution(page.resolution);
}

// The "%%PlateFile" offsets and lengths of a single file, in order.
std::vector<std::pair<size_t, size_t>> PlateSections(const std::string& output) {
    std::vector<std::pair<size_t, size_t>> sections;
    for (size_t at = output.find("EPS #"); at != std::string::npos; at = output.find("EPS #", at + 1)) {
        size_t used = 0;
        const size_t offset = std::stoul(output.substr(at + 5), &used);
        sections.emplace_back(offset, std::stoul(output.substr(at + 5 + used)));
    }
    return sections;
}

// Points that `pixels` cover at `resolution` (dots per 1000 metres).
double Points(int32_t pixels, int32_t resolution) { return pixels * 72.0 / (resolution * 25.4 / 1000000.0); }

struct CompositeCase {
    const char* name;
    const char16_t* composite;
    const char16_t* fileType;
    const char16_t* includeHeader;
    PageGeometry page;
    int32_t bits, width, height;  // what the composite's child asks the EPS filter for
};

class CompositeImage : public ::testing::TestWithParam<CompositeCase> {};

TEST_P(CompositeImage, IsRenderedOnceAndItsBodyFollowsTheComments) {
    const CompositeCase& c = GetParam();
    ExportHost host;
    host.SetRequest(2, u"Cyan,255,0,0,0\nPMS 185,0,232,184,0");
    SetPage(host, c.page);
    host.SetIni(u"DCS Filter", u"File Type", c.fileType);
    host.SetIni(u"DCS Filter", u"Composite", c.composite);
    host.SetIni(u"EPSExport", u"IncludeHeader", c.includeHeader);
    ASSERT_EQ(FilterEntry(kRequestExport, &host.clip), 1) << host.clip.GetErrorNo();

    std::vector<const FLTCLIPDATA*> composites;
    for (const FilterCall* call : host.CallsOf(PXTLIB_RunFilter)) {
        if (call->seen->GetFilterID() == kFilterEps && call->seen->GetFromPage() == 0) {
            composites.push_back(call->seen.get());
            EXPECT_EQ(call->includeHeaderAtCall, u"0") << "the composite gets no binary header of its own";
        }
    }
    ASSERT_EQ(composites.size(), 1u);
    EXPECT_EQ(composites[0]->GetToPage(), 0);
    EXPECT_EQ(composites[0]->GetBitsPerPixel(), c.bits);
    EXPECT_EQ(composites[0]->GetWidth(), c.width);
    EXPECT_EQ(composites[0]->GetHeight(), c.height);
    // Its pixels cover the page its plates cover, to within the half thousandth of a point the
    // EPS filter rounds sizes to (whole units of resolution are all the field holds).
    EXPECT_NEAR(Points(c.width, composites[0]->GetXResolution()), Points(c.page.width, c.page.resolution), 5e-4);
    EXPECT_NEAR(Points(c.height, composites[0]->GetYResolution()), Points(c.page.height, c.page.resolution), 5e-4);

    // The composite's own comments are gone; its body comes right after the main file's.
    const std::string output = host.Delivered();
    const std::string body = "%%EndComments\r\n" + FakeHost::CompositeBody(c.bits);
    EXPECT_NE(output.find(body), std::string::npos) << output;
    EXPECT_EQ(output.find("%%Pages: 1"), std::string::npos) << output;
    EXPECT_EQ(host.Ini(u"EPSExport", u"IncludeHeader"), c.includeHeader);
    EXPECT_THAT(PxtTempFiles(), IsEmpty());
    if (c.fileType[0] != u'0')
        return;
    // Single file: each offset still finds its plate, the composite in between.
    const auto sections = PlateSections(output);
    ASSERT_EQ(sections.size(), 2u) << output;
    for (size_t i = 0; i < sections.size(); ++i) {
        ASSERT_LE(sections[i].first + sections[i].second, output.size());
        EXPECT_EQ(output.substr(sections[i].first, sections[i].second), FakeHost::PlateBytes(int32_t(i) + 1));
    }
    EXPECT_LT(output.find(body), sections[0].first);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, CompositeImage,
    ::testing::Values(CompositeCase{"Gray72MultiFile", u"1", u"1", u"0", kLetterAt300Dpi, 8, 612, 792},
                      CompositeCase{"Cmyk72SingleFile", u"2", u"0", u"0", kLetterAt300Dpi, 32, 612, 792},
                      CompositeCase{"Cmyk72SingleFileWithHeader", u"2", u"0", u"1", kLetterAt300Dpi, 32, 612, 792},
                      CompositeCase{"FullSingleFile", u"3", u"0", u"0", kLetterAt300Dpi, 32, 2550, 3300},
                      CompositeCase{"FullMultiFile", u"3", u"1", u"0", kLetterAt300Dpi, 32, 2550, 3300},
                      // Whole pixels at 72 dpi fall short of the page: they are spread over it.
                      CompositeCase{"Gray72OddPage", u"1", u"1", u"0", kOddAt96Dpi, 8, 117, 84},
                      CompositeCase{"Cmyk72OddPage", u"2", u"0", u"0", kOddAt96Dpi, 32, 117, 84},
                      CompositeCase{"FullOddPage", u"3", u"1", u"0", kOddAt96Dpi, 32, 157, 113}),
    [](const auto& info) { return std::string(info.param.name); });

// What the plates and the composite declare of their data ("" for nothing), and what the main file
// must then declare.
struct DataCase {
    const char* name;
    const char16_t* fileType;
    const char16_t* composite;
    const char16_t* includeHeader;
    const char* plates[2];
    const char* compositeData;
    const char* declared;  // "" for nothing: the comments as they are without any declaration
};

void PrintTo(const DataCase& c, std::ostream* os) { *os << c.name; }

// `eps` with "%%DocumentData: <data>" after its first line, or as it is for "".
std::string Declaring(const std::string& eps, const std::string& data) {
    if (data.empty())
        return eps;
    const size_t firstLineEnd = eps.find("\r\n") + 2;
    return eps.substr(0, firstLineEnd) + "%%DocumentData: " + data + "\r\n" + eps.substr(firstLineEnd);
}

// The main file's comments before its "%%PlateFile" lines, the title (the output, in each host's
// own folder) and the creation date cut to their keywords.
std::string CommentsBeforePlates(const std::string& output) {
    const size_t begin = output.find("%!PS-Adobe");
    std::string comments = output.substr(begin, output.find("%%PlateFile") - begin);
    for (const std::string keyword : {"%%Title:", "%%CreationDate:"}) {
        const size_t at = comments.find(keyword) + keyword.size();
        comments.erase(at, comments.find('\r', at) - at);
    }
    return comments;
}

class DocumentDataDeclared : public ::testing::TestWithParam<DataCase> {};

// The main file declares the widest class of data it carries (its composite, and its plates when
// they are inside it) right after the creation date; carrying text only, it is written as it is
// without the declaration, byte for byte.
TEST_P(DocumentDataDeclared, IsTheWidestOfWhatTheMainFileCarries) {
    const DataCase& c = GetParam();
    const auto request = [&](FakeHost& host) {
        host.SetRequest(2, u"Cyan,255,0,0,0\nPMS 185,0,232,184,0");
        host.SetIni(u"DCS Filter", u"File Type", c.fileType);
        host.SetIni(u"DCS Filter", u"Composite", c.composite);
        host.SetIni(u"EPSExport", u"IncludeHeader", c.includeHeader);
    };
    ExportHost plain;
    request(plain);
    ASSERT_EQ(FilterEntry(kRequestExport, &plain.clip), 1) << plain.clip.GetErrorNo();

    ExportHost host;
    request(host);
    const auto epsBytes = [&](FLTCLIPDATA* child) {
        const int32_t page = child->GetFromPage();
        return page == 0 ? Declaring(FakeHost::CompositeBytes(child->GetBitsPerPixel()), c.compositeData)
                         : Declaring(FakeHost::PlateBytes(page), c.plates[page - 1]);
    };
    host.runFilter = [&](FLTCLIPDATA* child) {
        if (child->GetFilterID() != kFilterEps)
            return host.DefaultRunFilter(child);
        WriteFileBytes(child->GetFileName(), epsBytes(child));
        return 1;
    };
    ASSERT_EQ(FilterEntry(kRequestExport, &host.clip), 1) << host.clip.GetErrorNo();

    const std::string output = host.Delivered();
    std::string expected = CommentsBeforePlates(plain.Delivered());
    if (c.declared[0] != 0) {
        const size_t afterDate = expected.find("%%CreationDate:\r\n") + std::string("%%CreationDate:\r\n").size();
        expected.insert(afterDate, std::string("%%DocumentData: ") + c.declared + "\r\n");
    }
    EXPECT_EQ(CommentsBeforePlates(output), expected);
    if (c.fileType[0] != u'0')
        return;
    // Single file: the longer comments still put every plate where its offset says.
    const auto sections = PlateSections(output);
    ASSERT_EQ(sections.size(), 2u) << output;
    for (int32_t plate = 1; plate <= 2; ++plate) {
        const auto [offset, length] = sections[static_cast<size_t>(plate - 1)];
        ASSERT_LE(offset + length, output.size());
        EXPECT_EQ(output.substr(offset, length), Declaring(FakeHost::PlateBytes(plate), c.plates[plate - 1]));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Plates, DocumentDataDeclared,
    ::testing::Values(DataCase{"SingleFileBinaryPlate", u"0", u"0", u"0", {"", "Binary"}, "", "Binary"},
                      DataCase{"SingleFileBinaryPlateWithHeader", u"0", u"0", u"1", {"Binary", ""}, "", "Binary"},
                      DataCase{"SingleFileTextPlates", u"0", u"0", u"0", {"Clean7Bit", "Clean7Bit"}, "", ""},
                      DataCase{"SingleFileWidestOfThePlates", u"0", u"0", u"0", {"Clean8Bit", "Binary"}, "", "Binary"},
                      DataCase{"SingleFileEightBitText", u"0", u"0", u"0", {"Clean8Bit", ""}, "", "Clean8Bit"},
                      // A class the filter does not know promises nothing.
                      DataCase{"SingleFileUnknownClass", u"0", u"0", u"0", {"", "Base64"}, "", "Binary"},
                      DataCase{"SingleFileTextCompositeBinaryPlate", u"0", u"2", u"0", {"", "Binary"}, "Clean7Bit",
                               "Binary"},
                      // Beside the main file, plates are files of their own.
                      DataCase{"MultiFileBinaryPlates", u"1", u"0", u"0", {"Binary", "Binary"}, "", ""},
                      DataCase{"MultiFileBinaryComposite", u"1", u"1", u"0", {"", ""}, "Binary", "Binary"},
                      DataCase{"MultiFileTextComposite", u"1", u"3", u"1", {"Binary", "Binary"}, "Clean7Bit", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A choice that names no composite is refused before anything is rendered; "0" or no key renders none.
TEST(CompositeSetting, UnknownChoiceIsRefusedBeforeAnyPlate) {
    struct Case {
        const char16_t* value;  // null: no key
        int32_t result;
        uint32_t errorNo;
        size_t epsRuns;
    };
    for (const Case c : {Case{nullptr, 1, 0, 2}, Case{u"0", 1, 0, 2}, Case{u"4", 0, kErrBadComposite, 0},
                         Case{u"-1", 0, kErrBadComposite, 0}, Case{u"3", 1, 0, 3}}) {
        SCOPED_TRACE(c.value != nullptr ? plat::ToUtf8(c.value) : "absent");
        ExportHost host;
        host.SetRequest(2, u"Cyan,255,0,0,0\nPMS 185,0,232,184,0");
        SetPage(host, kLetterAt300Dpi);
        if (c.value != nullptr)
            host.SetIni(u"DCS Filter", u"Composite", c.value);
        EXPECT_EQ(FilterEntry(kRequestExport, &host.clip), c.result);
        EXPECT_EQ(host.clip.GetErrorNo(), c.errorNo);
        EXPECT_EQ(host.CallsOf(PXTLIB_RunFilter).size(), c.epsRuns);
    }
}

struct ShareCase {
    int32_t plates;
    int32_t fileType;
    int32_t share;
};

void PrintTo(const ShareCase& c, std::ostream* os) {
    *os << c.plates << " plates file type " << c.fileType;
}

class SharePercent : public ::testing::TestWithParam<ShareCase> {};

TEST_P(SharePercent, IsOneFilesShareOfTheOutput) {
    ExportHost host;
    host.SetRequest(GetParam().plates, PlateList(GetParam().plates));
    host.SetIni(u"DCS Filter", u"File Type", GetParam().fileType != 0 ? u"1" : u"0");
    ASSERT_EQ(RunDcsExport(&host.clip), 1);
    EXPECT_EQ(progressAccumulator.sharePercent, GetParam().share);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SharePercent,
                         ::testing::Values(ShareCase{4, 1, 20}, ShareCase{4, 0, 11}, ShareCase{50, 1, 1},
                                           ShareCase{50, 0, 0}),
                         testing_support::PrintedCaseName());

}  // namespace
