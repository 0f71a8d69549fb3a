// The export driver: plates in order with the EPS binary header off, settings and progress put
// back on every path, and the share each file of the concatenation contributes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DcsFilter.h"
#include "platform/platform.h"
#include "support/FakeHost.h"

using namespace testing_support;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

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
    ~ExportHost() { delete static_cast<DcsSettings*>(clip.GetInternalFilterData()); }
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
        const std::u16string plateFile = host.dir.File(u"poster." + plat::FromUtf8(std::to_string(plate).c_str()));
        EXPECT_EQ(calls[plate - 1]->fileName, plateFile);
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
    EXPECT_EQ(RunDcsExport(&host.clip), 0);
    EXPECT_EQ(host.CallsOf(PXTLIB_RunFilter).size(), 3u);  // plates 4 and 5 not attempted
    EXPECT_THAT(ListFolder(host.dir.path()), ::testing::IsSupersetOf({u"poster.1", u"poster.2"}));
    EXPECT_FALSE(FileExists(host.dir.File(u"poster.3")));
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

TEST(DcsExport, NoMemoryForThePathListOrTheSettings) {
    {
        FakeHost host;
        AllocationFailure fail(1);  // the path list
        EXPECT_EQ(RunDcsExport(&host.clip), 0);
        EXPECT_EQ(host.clip.GetErrorNo(), 0u);
        EXPECT_FALSE(FileExists(host.iniPath));
    }
    {
        FakeHost host;
        AllocationFailure fail(2);  // the settings record
        EXPECT_EQ(RunDcsExport(&host.clip), 0);
        EXPECT_EQ(host.clip.GetErrorNo(), kErrNoMemory);
        EXPECT_EQ(host.clip.GetTaskProgress(), &host.hostProgress);
        EXPECT_EQ(host.manager.activeAsked, 0);
        EXPECT_TRUE(host.calls.empty());
    }
}

TEST(DcsExport, EveryAllocationFailingInTurnFailsCleanly) {
    // Fail each non-throwing allocation of a whole export in turn: the request fails or succeeds,
    // but progress and "IncludeHeader" always come back and no temporary file is left.
    int total = 0;
    {
        ExportHost host;
        AllocationFailure count(0);
        ASSERT_EQ(RunDcsExport(&host.clip), 1);
        total = AllocationFailure::Count();
    }
    ASSERT_GT(total, 4);
    for (int nth = 1; nth <= total; ++nth) {
        ExportHost host;
        host.SetIni(u"EPSExport", u"IncludeHeader", u"1");
        int32_t result;
        {
            AllocationFailure fail(nth);
            result = RunDcsExport(&host.clip);
        }
        EXPECT_EQ(host.clip.GetTaskProgress(), &host.hostProgress) << nth;
        EXPECT_EQ(host.Ini(u"EPSExport", u"IncludeHeader"), u"1") << nth;
        EXPECT_THAT(PxtTempFiles(), IsEmpty()) << nth;
        EXPECT_EQ(host.childrenDeleted, host.childrenCreated) << nth;
        if (result == 0) {
            EXPECT_TRUE(host.hook.empty()) << nth;  // nothing delivered as if complete
        }
    }
}

struct ShareCase {
    int32_t plates;
    int32_t fileType;
    int32_t share;
};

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
                                           ShareCase{50, 0, 0}));

}  // namespace
