// The settings record: loaded once from the host's INI file, saved as signed decimal text.
#include <gtest/gtest.h>

#include "DcsSettings.h"
#include "FileIo.h"
#include "FilterResult.h"
#include "host/DcsContract.h"
#include "host/FLTCLIPDATA.h"
#include "host/ZEBFUI.h"
#include "platform/fault_seam.h"
#include "support/FakeHost.h"

using namespace testing_support;

namespace {

// Reads the record through the clip's untyped pointer and does not check it, so a record must have
// been loaded or attached before the call.
const DcsSettings& Settings(const FLTCLIPDATA& clip) {
    return *static_cast<const DcsSettings*>(clip.GetInternalFilterData());
}

// The text of an INI file and the two values that should be read from it.
struct LoadCase {
    const char* name;
    std::string ini;  // empty: no INI file on disk
    int32_t versionType;
    int32_t fileType;
};

class LoadSettings : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadSettings, ReadsTheDcsSectionWithDefaultsOfOne) {
    FakeHost host;
    if (!GetParam().ini.empty())
        WriteFileBytes(host.iniPath, GetParam().ini);
    ASSERT_EQ(LoadDcsSettings(&host.clip), 1);
    // Must be an ASSERT, since Settings() dereferences this pointer in the next lines.
    ASSERT_NE(host.clip.GetInternalFilterData(), nullptr);
    EXPECT_EQ(Settings(host.clip).versionType, GetParam().versionType);
    EXPECT_EQ(Settings(host.clip).fileType, GetParam().fileType);
    EXPECT_EQ(host.clip.GetErrorNo(), 0u);
}

// Each key falls back to 1 by itself: with only "File Type=0" present the result is 1 and 0. The
// zero also shows that a stored 0 is not mistaken for a missing key. Section and key names match
// in any case, blanks around key and value are dropped, and negative numbers are read.
INSTANTIATE_TEST_SUITE_P(
    Ini, LoadSettings,
    ::testing::Values(
        LoadCase{"NoFile", "", 1, 1},
        LoadCase{"NoSection", "[EPSExport]\r\nIncludeHeader=1\r\n", 1, 1},
        LoadCase{"SingleFile", "[DCS Filter]\r\nVersion Type=2\r\nFile Type=0\r\n", 2, 0},
        LoadCase{"CaseAndBlanks", "[dcs filter]\r\n  version type = -3 \r\nFILE TYPE=5\r\n", -3, 5},
        LoadCase{"OneKeyOnly", "[DCS Filter]\r\nFile Type=0\r\n", 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DcsSettings, NoIniFileGivesOneAndOneAndSavingWritesNothing) {
    FakeHost host;
    // The host names no INI file at all, which is different from a name whose file is absent.
    // Loading still attaches a record with the defaults, and saving reports success because there
    // is nowhere to write.
    host.clip.SetAppIniFile(nullptr);
    ASSERT_EQ(LoadDcsSettings(&host.clip), 1);
    EXPECT_EQ(Settings(host.clip).versionType, 1);
    EXPECT_EQ(Settings(host.clip).fileType, 1);
    EXPECT_EQ(SaveDcsSettings(&host.clip), 1);
    EXPECT_FALSE(FileExists(host.iniPath));
}

TEST(DcsSettings, AnAttachedRecordIsKeptAndNotReloaded) {
    FakeHost host;
    WriteFileBytes(host.iniPath, "[DCS Filter]\r\nVersion Type=9\r\nFile Type=9\r\n");
    // 4 and 0 differ both from the file's 9 and from the default 1, so a reload of either kind
    // would show.
    DcsSettings& mine = host.AttachSettings({4, 0});
    ASSERT_EQ(LoadDcsSettings(&host.clip), 1);
    EXPECT_EQ(host.clip.GetInternalFilterData(), &mine);
    EXPECT_EQ(mine.versionType, 4);
    EXPECT_EQ(mine.fileType, 0);
}

TEST(DcsSettings, NoMemoryForTheRecordSets26481AndAttachesNothing) {
    FakeHost host;
    // Created after the host, so that the host's own allocations are not the ones that fail.
    AllocationFailure fail(1);
    // The output error passed in is not the one reported: running out of memory sets its own
    // number.
    EXPECT_EQ(RunGuarded(&host.clip, kErrWriteOutput, LoadDcsSettings), 0);
    EXPECT_EQ(host.clip.GetErrorNo(), kErrNoMemory);
    EXPECT_EQ(host.clip.GetInternalFilterData(), nullptr);
}

TEST(DcsSettings, SaveWritesSignedDecimalAndKeepsTheRestOfTheFile) {
    FakeHost host;
    // "Version Type" is missing here, so saving has to add one key and replace the other, with a
    // foreign section standing before them.
    WriteFileBytes(host.iniPath, "[EPSExport]\r\nIncludeHeader=1\r\n[DCS Filter]\r\nFile Type=1\r\n");
    host.AttachSettings({-1, 0});
    EXPECT_EQ(SaveDcsSettings(&host.clip), 1);
    EXPECT_EQ(host.Ini(u"DCS Filter", u"Version Type"), u"-1");
    EXPECT_EQ(host.Ini(u"DCS Filter", u"File Type"), u"0");
    EXPECT_EQ(host.Ini(u"EPSExport", u"IncludeHeader"), u"1");

    // What was saved loads back.
    host.ReleaseSettings();
    ASSERT_EQ(LoadDcsSettings(&host.clip), 1);
    EXPECT_EQ(Settings(host.clip).versionType, -1);
    EXPECT_EQ(Settings(host.clip).fileType, 0);
}

struct FailedSaveCase {
    const char* name;
    std::string ini;
    int failingWrite;  // 1 "Version Type", 2 "File Type"
};

class FailedSave : public ::testing::TestWithParam<FailedSaveCase> {};

// Both keys or neither: a layout saved without its version is a choice nobody made.
TEST_P(FailedSave, Sets26512AndLeavesTheFileAsItWas) {
    FakeHost host;
    WriteFileBytes(host.iniPath, GetParam().ini);
    // Both values differ from those in the files, so a single key that was saved would change the
    // bytes.
    host.AttachSettings({2, 0});
    {
        // The keys are written in the order version, then file type. When the second write fails,
        // the first has already gone through and must be undone. The block ends the failure before
        // the file is checked.
        plat::FileOpFailure failure(plat::FileOp::ProfileWrite, GetParam().failingWrite);
        EXPECT_EQ(SaveDcsSettings(&host.clip), 0);
    }
    EXPECT_EQ(host.clip.GetErrorNo(), kErrOptionsNotSaved);
    // Compares the whole file byte by byte, so a leftover key or a changed line end counts as
    // well.
    EXPECT_EQ(ReadFileBytes(host.iniPath), GetParam().ini);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, FailedSave,
    ::testing::Values(
        FailedSaveCase{"VersionType", "[DCS Filter]\r\nVersion Type=1\r\nFile Type=1\r\n", 1},
        FailedSaveCase{"FileType", "[DCS Filter]\r\nVersion Type=1\r\nFile Type=1\r\n", 2},
        // The version written first is removed again.
        FailedSaveCase{"FileTypeWithoutAVersionBefore", "[DCS Filter]\r\nFile Type=1\r\n", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The smallest value has no positive counterpart in 32 bits, so a conversion that negates first
// and then takes the digits would overflow on it.
TEST(DcsSettings, ExtremeValuesRoundTrip) {
    FakeHost host;
    host.AttachSettings({INT32_MIN, INT32_MAX});
    SaveDcsSettings(&host.clip);
    EXPECT_EQ(host.Ini(u"DCS Filter", u"Version Type"), u"-2147483648");
    EXPECT_EQ(host.Ini(u"DCS Filter", u"File Type"), u"2147483647");
}

}  // namespace
