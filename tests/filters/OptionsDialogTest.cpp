// The options request: the DCS dialog from the UI library, then the host's EPS options.
#include <gmock/gmock.h>

#include <filesystem>
#include <gtest/gtest.h>

#include "FileIo.h"
#include "FilterEntry.h"
#include "FilterResult.h"
#include "host/DcsContract.h"
#include "host/FLTCLIPDATA.h"
#include "host/ZEBFUI.h"
#include "host/ZebUtils.h"
#include "OptionsDialog.h"
#include "platform/fault_seam.h"
#include "platform/platform.h"
#include "support/FakeHost.h"

using namespace testing_support;

namespace {

// Drives the options request against a fake host, with the UI library taken from a folder the test
// picks. OptionsHost fills the INI file and clip data; ProgramsFolder points the programs folder
// at a test build and sets its answer before the request runs. A request has two stages: the
// dialog, skipped when bit 0x4 of the application settings is set, then the host's EPS options
// with IncludeHeader switched off for that call. The checks read the INI values, the clip data and
// the recorded host calls, since a failure in one stage must stop the next.
typedef void (*SETDIALOGFN)(int32_t, int32_t, int32_t);
typedef int32_t (*DIALOGCALLSFN)(tagDIALOGREQUEST*);

// The host's programs folder pointed at one of the test builds of the UI library (or at a folder
// without any), the library held loaded so that the test can tell it what to answer.
class ProgramsFolder {
public:
    explicit ProgramsFolder(const std::u16string& variant) {
        // Read before the folder is replaced, so the variant is looked up under the folder in
        // force now. Two of these objects alive at once would therefore nest their paths.
        const std::u16string bin = INIGetProgramsDir();
        folder_ = SystemIO::Path::Combine(bin.c_str(), variant.c_str());
        INISetProgramsDir(folder_.c_str());
        // Stays null for a folder without the library, and construction still succeeds: Answer
        // then fails the test, while Calls returns 0.
        module_ = plat::LoadLibraryW(SystemIO::Path::Combine(folder_.c_str(), u"ZEBFUI.DLL").c_str());
    }
    ~ProgramsFolder() {
        if (module_ != nullptr)
            plat::FreeLibrary(module_);
        // The next ProgramsFolder builds its path from INIGetProgramsDir, so this override must
        // not outlive the object.
        INISetProgramsDir(nullptr);
    }
    void Answer(int32_t result, int32_t versionType = 0, int32_t fileType = 0) {
        ASSERT_NE(module_, nullptr);
        reinterpret_cast<SETDIALOGFN>(plat::GetProcAddress(module_, "TestSetDialog"))(result, versionType, fileType);
    }
    int32_t Calls(tagDIALOGREQUEST* last) {
        if (module_ == nullptr)
            return 0;
        return reinterpret_cast<DIALOGCALLSFN>(plat::GetProcAddress(module_, "TestDialogCalls"))(last);
    }

private:
    std::u16string folder_;
    plat::Module module_ = nullptr;
};

struct OptionsHost : FakeHost {
    OptionsHost() {
        clip.SetAppSettings(0x1F3);  // bit 0x4 clear; bits above the low 8 set
        clip.SetFilterID(kFilterDcs);
        SetIni(u"EPSExport", u"IncludeHeader", u"1");
        SetIni(u"DCS Filter", u"Version Type", u"1");
        SetIni(u"DCS Filter", u"File Type", u"1");
    }
};

TEST(OptionsDialog, ConfirmedDialogStoresTheChoicesThenRunsTheEpsOptions) {
    OptionsHost host;
    ProgramsFolder ui(u"testui");
    // Result 1 confirms the dialog. The choices 2 and 0 both differ from the 1 that OptionsHost
    // stored, so a skipped write shows up.
    ui.Answer(1, 2, 0);
    EXPECT_EQ(RunOptionsDialog(&host.clip), 1);

    tagDIALOGREQUEST request{};
    EXPECT_EQ(ui.Calls(&request), 1);
    EXPECT_EQ(request.kind, 2);
    EXPECT_EQ(request.clip, &host.clip);
    EXPECT_EQ(request.reserved, 0);
    EXPECT_EQ(host.Ini(u"DCS Filter", u"Version Type"), u"2");
    EXPECT_EQ(host.Ini(u"DCS Filter", u"File Type"), u"0");

    const auto options = host.CallsOf(PXTLIB_RunFilterOptions);
    ASSERT_EQ(options.size(), 1u);
    EXPECT_EQ(options[0]->seen->GetFilterID(), kFilterEps);
    // 0x1F3 with bit 0x4 added gives 0x1F7; the bits above the low 8 are still there during the
    // call.
    EXPECT_EQ(options[0]->seen->GetAppSettings(), 0x1F7u);
    EXPECT_EQ(options[0]->includeHeaderAtCall, u"0");
    EXPECT_EQ(host.Ini(u"EPSExport", u"IncludeHeader"), u"1");
    EXPECT_EQ(host.clip.GetFilterID(), kFilterDcs);
    EXPECT_EQ(host.clip.GetAppSettings(), 0xF3u);  // the kept low 8 bits, 0x4 as it was
}

struct DialogCase {
    const char* name;
    int32_t answer;
    uint32_t error;
    int failingWrite = 0;  // the settings write (1-based) that fails; 0 none
};

class DialogFails : public ::testing::TestWithParam<DialogCase> {};

TEST_P(DialogFails, NothingIsStoredAndTheEpsOptionsAreNotShown) {
    OptionsHost host;
    ProgramsFolder ui(u"testui");
    ui.Answer(GetParam().answer, 7, 7);
    // Whole-file bytes are compared, which also catches a half-finished save. In FileTypeNotSaved
    // the first write succeeds and the second fails, so the file matches only if the old Version
    // Type is back.
    const std::string ini = ReadFileBytes(host.iniPath);
    {
        plat::FileOpFailure failure(plat::FileOp::ProfileWrite, GetParam().failingWrite);
        EXPECT_EQ(RunOptionsDialog(&host.clip), 0);
    }
    EXPECT_EQ(host.clip.GetErrorNo(), GetParam().error);
    EXPECT_EQ(ReadFileBytes(host.iniPath), ini);
    EXPECT_TRUE(host.CallsOf(PXTLIB_RunFilterOptions).empty());
    EXPECT_EQ(host.clip.GetFilterID(), kFilterDcs);
    // Failure leaves the settings uncut, whereas success reduces 0x1F3 to its low 8 bits, 0xF3.
    EXPECT_EQ(host.clip.GetAppSettings(), 0x1F3u);
    // The record keeps what was loaded.
    const auto* settings = static_cast<const DcsSettings*>(host.clip.GetInternalFilterData());
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->fileType, 1);
}

// Answers 0 and 5 give the same error, so an unexpected value is not taken as consent; -1 has an
// error of its own. The last two rows do confirm, and fail in the first or second settings write.
INSTANTIATE_TEST_SUITE_P(Answers, DialogFails,
                         ::testing::Values(DialogCase{"Cancelled", 0, kErrDialogEnded},
                                           DialogCase{"OtherValue", 5, kErrDialogEnded},
                                           DialogCase{"CannotRun", -1, kErrDialogUnavailable},
                                           // Confirmed, but the choices cannot be written.
                                           DialogCase{"VersionTypeNotSaved", 1, kErrOptionsNotSaved, 1},
                                           DialogCase{"FileTypeNotSaved", 1, kErrOptionsNotSaved, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OptionsDialog, MissingLibraryOrEntryIs26487) {
    // A library beside the working folder is not the host's: only the programs folder counts.
    const std::filesystem::path working = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::path(SystemIO::Path::Combine(INIGetProgramsDir(), u"testui")));
    // The first folder has no library to load; the second has one that lacks the dialog's entry
    // point. Both must end in the same error.
    for (const char16_t* variant : {u"no-such-folder", u"testui-noentry"}) {
        OptionsHost host;
        ProgramsFolder ui(variant);
        EXPECT_EQ(RunOptionsDialog(&host.clip), 0);
        EXPECT_EQ(host.clip.GetErrorNo(), kErrDialogUnavailable);
        EXPECT_TRUE(host.CallsOf(PXTLIB_RunFilterOptions).empty());
    }
    std::filesystem::current_path(working);
}

TEST(OptionsDialog, NoDialogBitRunsOnlyTheEpsOptions) {
    OptionsHost host;
    // Bit 0x4 skips the dialog. Bit 0x100 lies above the low 8, so the final value shows the cut:
    // 0x104 becomes 0x04.
    host.clip.SetAppSettings(0x104);
    ProgramsFolder ui(u"testui");
    ui.Answer(1, 9, 9);
    EXPECT_EQ(RunOptionsDialog(&host.clip), 1);
    tagDIALOGREQUEST request{};
    EXPECT_EQ(ui.Calls(&request), 0);
    EXPECT_EQ(host.clip.GetInternalFilterData(), nullptr);  // neither loaded nor saved
    EXPECT_EQ(host.Ini(u"DCS Filter", u"File Type"), u"1");
    EXPECT_EQ(host.CallsOf(PXTLIB_RunFilterOptions).size(), 1u);
    EXPECT_EQ(host.clip.GetAppSettings(), 0x04u);
}

struct EpsCase {
    const char* name;
    uint32_t ownError;  // set by the failing EPS options
    uint32_t expected;
};

class EpsOptionsFail : public ::testing::TestWithParam<EpsCase> {};

TEST_P(EpsOptionsFail, KeepTheEpsFilterAndTheNoDialogBit) {
    OptionsHost host;
    host.clip.SetAppSettings(0x104);
    host.filterOptionsResult = 0;
    host.filterOptionsErrorNo = GetParam().ownError;
    EXPECT_EQ(RunOptionsDialog(&host.clip), 0);
    EXPECT_EQ(host.clip.GetErrorNo(), GetParam().expected);
    // On failure the EPS filter ID stays in the clip data and 0x104 keeps its high bit; only
    // IncludeHeader is put back.
    EXPECT_EQ(host.clip.GetFilterID(), kFilterEps);
    EXPECT_EQ(host.clip.GetAppSettings(), 0x104u);
    EXPECT_EQ(host.Ini(u"EPSExport", u"IncludeHeader"), u"1");
}

// A host failure with error number 0 gets kErrDialogUnavailable in its place, while 31337 passes
// through unchanged.
INSTANTIATE_TEST_SUITE_P(Errors, EpsOptionsFail,
                         ::testing::Values(EpsCase{"WithoutANumber", 0, kErrDialogUnavailable},
                                           EpsCase{"WithTheirOwn", 31337, 31337}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OptionsDialog, AbsentIncludeHeaderComesBackPresentAndEmpty) {
    OptionsHost host;
    host.clip.SetAppSettings(0x4);
    // Replaces the whole file that OptionsHost filled, so IncludeHeader is absent when the request
    // starts.
    WriteFileBytes(host.iniPath, "[EPSExport]\r\nResolution=72\r\n");
    EXPECT_EQ(RunOptionsDialog(&host.clip), 1);
    EXPECT_EQ(host.CallsOf(PXTLIB_RunFilterOptions)[0]->includeHeaderAtCall, u"0");
    EXPECT_EQ(host.Ini(u"EPSExport", u"IncludeHeader"), u"");
    // An empty value reads as the number 0, the same as the default for an absent key, so the
    // header stays off.
    EXPECT_EQ(plat::GetPrivateProfileIntW(u"EPSExport", u"IncludeHeader", 0, host.iniPath.c_str()), 0u);
}

#ifndef _WIN32
TEST(OptionsDialog, IncludeHeaderThatCannotBeSwitchedOffShowsNoEpsOptions) {
    OptionsHost host;
    host.clip.SetAppSettings(0x4);  // the EPS options only
    const std::string ini = ReadFileBytes(host.iniPath);
    // Declared outside the block so that the size limit is lifted before the checks run.
    int32_t result;
    {
        FileSizeLimit limit(8);  // no INI file can be written
        result = FilterEntry(kRequestOptions, &host.clip);
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(host.clip.GetErrorNo(), kErrSettingNotWritten);
    EXPECT_TRUE(host.CallsOf(PXTLIB_RunFilterOptions).empty());
    EXPECT_EQ(ReadFileBytes(host.iniPath), ini);
}
#endif

TEST(OptionsDialog, IncludeHeaderThatCannotBePutBackIsReported) {
    // The host's EPS options take the INI file's folder away while they are shown.
    OptionsHost host;
    const std::u16string folder = host.dir.File(u"config");
    std::filesystem::create_directory(std::filesystem::path(folder));
    host.iniPath = folder + plat::kPathSeparator + u"host.ini";
    host.clip.SetAppIniFile(host.iniPath.c_str());
    host.clip.SetAppSettings(0x4);
    host.SetIni(u"EPSExport", u"IncludeHeader", u"1");
    // Captures nothing and reaches the host through FakeHost::current. It returns 1, so the
    // options themselves succeed and the error can only come from writing IncludeHeader back.
    host.table.entries[PXTLIB_RunFilterOptions] = [](FLTCLIPDATA*) -> intptr_t {
        const std::u16string away = FakeHost::current->dir.File(u"config");
        std::filesystem::rename(std::filesystem::path(away), std::filesystem::path(away + u"-away"));
        return 1;
    };
    EXPECT_EQ(FilterEntry(kRequestOptions, &host.clip), 0);
    EXPECT_EQ(host.clip.GetErrorNo(), kErrSettingNotWritten);
}

TEST(OptionsDialog, NoMemoryForTheRecordLoadsNoLibrary) {
    OptionsHost host;
    ProgramsFolder ui(u"testui");
    ui.Answer(1, 2, 2);
    {
        // The first allocation in the guarded call fails. The error must be kErrNoMemory, not the
        // kErrDialogUnavailable that RunGuarded is given.
        AllocationFailure fail(1);
        EXPECT_EQ(RunGuarded(&host.clip, kErrDialogUnavailable, RunOptionsDialog), 0);
    }
    EXPECT_EQ(host.clip.GetErrorNo(), kErrNoMemory);
    tagDIALOGREQUEST request{};
    EXPECT_EQ(ui.Calls(&request), 0);
    EXPECT_TRUE(host.CallsOf(PXTLIB_RunFilterOptions).empty());
}

}  // namespace
