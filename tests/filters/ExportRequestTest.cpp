// Whole requests through FilterEntry, as a host makes them: what is refused before the first plate,
// what a failed request leaves in a folder full of earlier jobs, and what the host gets back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "DcsSettings.h"
#include "FileIo.h"
#include "FilterEntry.h"
#include "FilterResult.h"
#include "host/DcsContract.h"
#include "host/FLTCLIPDATA.h"
#include "host/ZEBFUI.h"
#include "platform/platform.h"
#include "support/FakeHost.h"

using namespace testing_support;
using ::testing::Each;
using ::testing::IsEmpty;

namespace {

namespace fs = std::filesystem;

std::u16string Wide(const std::string& text) { return plat::FromUtf8(text.c_str()); }

// A fake host whose requests go through FilterEntry; it owns the settings record an export attaches.
struct RequestHost : FakeHost {
    explicit RequestHost(bool multiFile = true) { SetIni(u"DCS Filter", u"File Type", multiFile ? u"1" : u"0"); }
    int32_t Export() { return FilterEntry(kRequestExport, &clip); }
    // The user's files in the output's folder, name to content: everything but the INI file, the
    // temporary folder and the handles the fake filters open.
    std::map<std::u16string, std::string> UserFiles() const {
        std::map<std::u16string, std::string> files;
        for (const std::u16string& name : ListFolder(dir.path())) {
            if (name == u"host.ini" || name == u"tmp" || name.rfind(u"handle-", 0) == 0)
                continue;
            const std::u16string path = dir.File(name);
            files[name] = fs::is_directory(fs::path(path)) ? "<folder>" : ReadFileBytes(path);
        }
        return files;
    }
    // A previous good set: the main file and plates 1..count, each with its own text.
    void PreviousSet(const std::u16string& stem, int32_t count) {
        WriteFileBytes(dir.File(stem + u".eps"), "old main");
        for (int32_t plate = 1; plate <= count; ++plate)
            WriteFileBytes(dir.File(stem + u"." + Wide(std::to_string(plate))), "old plate " + std::to_string(plate));
    }
};

// ---- Refused before the first plate ----

struct RefusalCase {
    const char* name;
    bool multiFile;
    std::u16string output;
    std::u16string plateList;  // four plates
    uint32_t error;
    bool refusedOnThisSystem = true;
};

class RefusedBeforeTheFirstPlate : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedBeforeTheFirstPlate, WithItsReasonAndNothingTouched) {
    const RefusalCase& c = GetParam();
    RequestHost host(c.multiFile);
    host.SetRequest(4, c.plateList, c.output);
    host.SetIni(u"EPSExport", u"IncludeHeader", u"1");
    host.PreviousSet(u"job", 4);
    const auto before = host.UserFiles();
    const int32_t result = host.Export();
    if (!c.refusedOnThisSystem) {
        EXPECT_EQ(result, 1);
        return;
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(host.clip.GetErrorNo(), c.error);
    EXPECT_TRUE(host.calls.empty());  // no plate, no preview
    EXPECT_TRUE(host.hook.empty());
    EXPECT_EQ(host.UserFiles(), before);
    EXPECT_THAT(PxtTempFiles(), IsEmpty());
    EXPECT_EQ(host.Ini(u"EPSExport", u"IncludeHeader"), u"1");
    EXPECT_EQ(host.clip.GetTaskProgress(), &host.hostProgress);
}

const std::u16string kProcess = u"Cyan,255,0,0,0\nMagenta,0,255,0,0\nYellow,0,0,255,0\nBlack,0,0,0,255";
#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedBeforeTheFirstPlate,
    ::testing::Values(
        // The main file would land on a plate of its own and point at itself.
        RefusalCase{"OutputIsPlateOne", true, u"job.1", kProcess, kErrOutputIsPlate},
        RefusalCase{"OutputIsPlateFour", true, u"job.4", kProcess, kErrOutputIsPlate},
        // Windows drops trailing blanks and dots: "job.2 " is the file job.2 there.
        RefusalCase{"OutputIsPlateTwoBarTrailingBlank", true, u"job.2 ", kProcess, kErrOutputIsPlate, kWindows},
        // An unpaired surrogate has no spelling in any code page: no Local name resolves.
        RefusalCase{"LocalNameTheCodePageCannotSpell", true, u"job\xD800.eps", kProcess, kErrNameNotRepresentable},
        // Two separations that would carry the same name are indistinguishable.
        RefusalCase{"SameColourNameTwice", false, u"job.eps",
                    u"Cyan,255,0,0,0\nSpot,0,255,0,0\nSpot,0,0,255,0\nBlack,0,0,0,255", kErrNamesCollide},
        RefusalCase{"ColourNamesWithTheSameNarrowText", true, u"job.eps",
                    u"Cyan,255,0,0,0\nSpot \xD800,0,255,0,0\nSpot \xDC00,0,0,255,0\nBlack,0,0,0,255",
                    kErrNamesCollide},
        RefusalCase{"NoOutputName", true, u"", kProcess, kErrNoOutputName}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExportRequest, NoFileNameAtAllIsRefused) {
    RequestHost host;
    host.clip.SetFileName(nullptr);
    EXPECT_EQ(host.Export(), 0);
    EXPECT_EQ(host.clip.GetErrorNo(), kErrNoOutputName);
    EXPECT_TRUE(host.calls.empty());
}

TEST(ExportRequest, SingleFileOutputNamedLikeAPlateIsDelivered) {
    // The single-file layout writes no plate file beside the output, so no name can clash.
    RequestHost host(false);
    host.SetRequest(4, kProcess, u"job.1");
    ASSERT_EQ(host.Export(), 1);
    EXPECT_THAT(host.Delivered(), ::testing::HasSubstr("%%PlateFile: (Cyan) EPS #"));
    EXPECT_THAT(host.UserFiles(), IsEmpty());
}

// ---- The user's files ----

TEST(ExportRequest, SingleFilePlatesNeverTakeTheNamesOfUsersFiles) {
    RequestHost host(false);
    host.SetRequest(4, kProcess, u"report.eps");
    WriteFileBytes(host.dir.File(u"report.2"), "notes");
    WriteFileBytes(host.dir.File(u"report.4"), "more notes");
    const auto before = host.UserFiles();
    ASSERT_EQ(host.Export(), 1);
    EXPECT_EQ(host.UserFiles(), before);
    EXPECT_THAT(PxtTempFiles(), IsEmpty());
    // The plates were written in the temporary folder, under names made for them.
    for (const FilterCall* call : host.CallsOf(PXTLIB_RunFilter))
        EXPECT_EQ(call->fileName.rfind(host.tempFolderPath, 0), 0u);
}

struct SetFailureCase {
    const char* name;
    std::function<void(RequestHost&)> arrange;
    uint32_t error;
};

class FailedReExport : public ::testing::TestWithParam<SetFailureCase> {};

TEST_P(FailedReExport, LeavesThePreviousSetWhole) {
    RequestHost host;
    host.SetRequest(4, kProcess, u"job.eps");
    host.PreviousSet(u"job", 4);
    GetParam().arrange(host);
    const auto before = host.UserFiles();
    EXPECT_EQ(host.Export(), 0);
    EXPECT_EQ(host.clip.GetErrorNo(), GetParam().error);
    EXPECT_EQ(host.UserFiles(), before);
    EXPECT_THAT(PxtTempFiles(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FailedReExport,
    ::testing::Values(
        SetFailureCase{"PlateThreeFails", [](RequestHost& h) { h.failRunFilterCall = 3; }, 0},
        SetFailureCase{"HostSaysWhyPlateThreeFails",
                       [](RequestHost& h) {
                           h.runFilter = [&h](FLTCLIPDATA* child) {
                               if (child->GetFromPage() != 3)
                                   return h.DefaultRunFilter(child);
                               child->SetErrorNo(4711);
                               return 0;
                           };
                       },
                       4711},
        SetFailureCase{"PreviewFails",
                       [](RequestHost& h) {
                           h.SetIni(u"EPSExport", u"IncludeHeader", u"1");
                           h.failRunFilterCall = 5;
                       },
                       kErrWriteOutput},
        // The host's filter reports plate 3 written but writes nothing: plates 1 and 2 were already
        // in place when plate 3 could not follow, and go; plate 2 gives way to the previous one
        // again, and plate 1, which the previous set lacks, leaves no file.
        SetFailureCase{"PlateThreeNeverWritten",
                       [](RequestHost& h) {
                           fs::remove(fs::path(h.dir.File(u"job.1")));
                           h.runFilter = [&h](FLTCLIPDATA* child) {
                               return child->GetFromPage() == 3 ? 1 : h.DefaultRunFilter(child);
                           };
                       },
                       kErrWriteOutput},
        // Plate 3's name is taken by a folder, which cannot be moved aside or replaced.
        SetFailureCase{"PlateThreeCannotTakeItsName",
                       [](RequestHost& h) {
                           fs::remove(fs::path(h.dir.File(u"job.3")));
                           fs::create_directory(fs::path(h.dir.File(u"job.3")));
                           WriteFileBytes(h.dir.File(u"job.3") + plat::kPathSeparator + u"inside", "kept");
                       },
                       kErrWriteOutput}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExportRequest, ASuccessfulReExportReplacesTheSetWhole) {
    RequestHost host;
    host.SetRequest(4, kProcess, u"job.eps");
    host.PreviousSet(u"job", 5);
    ASSERT_EQ(host.Export(), 1);
    auto files = host.UserFiles();
    for (int32_t plate = 1; plate <= 4; ++plate)
        EXPECT_EQ(files[u"job." + Wide(std::to_string(plate))], FakeHost::PlateBytes(plate)) << plate;
    // Not this request's: a fifth plate of an earlier job, and the main file the host writes.
    EXPECT_EQ(files[u"job.5"], "old plate 5");
    EXPECT_EQ(files[u"job.eps"], "old main");
    EXPECT_EQ(files.size(), 6u);
}

// ---- "IncludeHeader" that cannot be written ----

#ifndef _WIN32
TEST(ExportRequest, IncludeHeaderThatCannotBeSwitchedOffIsRefusedBeforeAnyPlate) {
    RequestHost host;
    host.SetIni(u"EPSExport", u"IncludeHeader", u"1");
    const std::string ini = ReadFileBytes(host.iniPath);
    int32_t result;
    {
        FileSizeLimit limit(8);  // no INI file can be written
        result = host.Export();
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(host.clip.GetErrorNo(), kErrSettingNotWritten);
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(ReadFileBytes(host.iniPath), ini);
    EXPECT_THAT(host.UserFiles(), IsEmpty());
}
#endif

TEST(ExportRequest, IncludeHeaderThatCannotBePutBackIsReported) {
    // The INI file lives in a folder of its own, which vanishes while the last plate is written.
    RequestHost host;
    const std::u16string folder = host.dir.File(u"config"), moved = host.dir.File(u"config-away");
    fs::create_directory(fs::path(folder));
    host.iniPath = folder + plat::kPathSeparator + u"host.ini";
    host.clip.SetAppIniFile(host.iniPath.c_str());
    host.SetIni(u"DCS Filter", u"File Type", u"1");
    host.SetIni(u"EPSExport", u"IncludeHeader", u"1");
    host.runFilter = [&](FLTCLIPDATA* child) {
        const int32_t result = host.DefaultRunFilter(child);
        if (child->GetFromPage() == 4)
            fs::rename(fs::path(folder), fs::path(moved));
        return result;
    };
    EXPECT_EQ(host.Export(), 0);
    EXPECT_EQ(host.clip.GetErrorNo(), kErrSettingNotWritten);
    EXPECT_TRUE(host.hook.empty());
    EXPECT_THAT(host.UserFiles(), ::testing::ElementsAre(::testing::Key(u"config-away")));
    EXPECT_THAT(PxtTempFiles(), IsEmpty());
}

// A progress object through which the host changes "IncludeHeader" while the single-file output is
// being put together, between the plate offsets and the binary header.
struct FlippingProgress : RecordingProgress {
    void ReportProgress(int64_t percent, int32_t reserved) override {
        RecordingProgress::ReportProgress(percent, reserved);
        host->SetIni(u"EPSExport", u"IncludeHeader", value);
    }
    FakeHost* host = nullptr;
    const char16_t* value = nullptr;
};

TEST(ExportRequest, IncludeHeaderIsReadOnceForTheOffsetsAndTheHeader) {
    // Whatever the key says later, the user's value as the request found it decides both the
    // offsets and the header, so every offset lands on its plate.
    for (const bool withHeader : {true, false}) {
        RequestHost host(false);
        host.SetIni(u"EPSExport", u"IncludeHeader", withHeader ? u"1" : u"0");
        FlippingProgress flipping;
        flipping.host = &host;
        flipping.value = withHeader ? u"0" : u"1";
        host.clip.SetTaskProgress(&flipping);
        ASSERT_EQ(host.Export(), 1) << withHeader;
        ASSERT_FALSE(flipping.reports.empty());
        const std::string output = host.Delivered();
        EXPECT_EQ(output.rfind("\xC5\xD0\xD3\xC6", 0) == 0, withHeader);
        const size_t at = output.find("%%PlateFile: (Cyan) EPS #");
        ASSERT_NE(at, std::string::npos);
        const size_t offset = static_cast<size_t>(std::stoll(output.substr(at + 25)));
        EXPECT_EQ(output.substr(offset, FakeHost::PlateBytes(1).size()), FakeHost::PlateBytes(1)) << withHeader;
    }
}

// ---- What the host gets back ----

TEST(ExportRequest, NoClipDataIsAFailedRequest) {
    EXPECT_EQ(FilterEntry(kRequestExport, nullptr), 0);
    EXPECT_EQ(FilterEntry(kRequestOptions, nullptr), 0);
}

TEST(ExportRequest, EveryHandleAFilterLeavesIsClosedAndCleared) {
    RequestHost host;
    host.SetIni(u"EPSExport", u"IncludeHeader", u"1");  // the preview filter leaves one too
    ASSERT_EQ(host.Export(), 1);
    ASSERT_EQ(host.handlesGiven.size(), 5u);
    for (HANDLE handle : host.handlesGiven)
        EXPECT_FALSE(HandleIsOpen(handle));
    EXPECT_THAT(host.handlesAtDeletion, Each(nullptr));
}

TEST(ExportRequest, AStaleErrorNumberDoesNotFailASuccessfulOptionsRequest) {
    RequestHost host;
    host.clip.SetAppSettings(kAppSettingsNoDcsDialog);  // the EPS options only
    host.clip.SetErrorNo(26484);                        // left from an earlier request
    EXPECT_EQ(FilterEntry(kRequestOptions, &host.clip), 1);
    EXPECT_EQ(host.clip.GetErrorNo(), 0u);
}

}  // namespace
