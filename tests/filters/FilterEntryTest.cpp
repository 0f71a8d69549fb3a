// The entry point: which handler each request code reaches, and load/unload notifications.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DcsFilter.h"
#include "support/FakeHost.h"

using namespace testing_support;

namespace {

TEST(FilterEntry, OtherCodesDoNothingAndSucceed) {
    FakeHost host;
    host.clip.SetErrorNo(4242);
    FLTCLIPDATA before;
    before.CopyFrom(&host.clip);
    for (int32_t code : {0, 1, 3, 8, 10, -2, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(FilterEntry(code, &host.clip), 1) << code;
        EXPECT_THAT(DifferingProperties(before, host.clip), ::testing::IsEmpty()) << code;
    }
    EXPECT_TRUE(host.calls.empty());
    EXPECT_FALSE(FileExists(host.iniPath));
}

TEST(FilterEntry, ExportReturnsTheDriversResult) {
    FakeHost host;
    EXPECT_EQ(FilterEntry(2, &host.clip), 1);
    EXPECT_FALSE(host.hook.empty());

    FakeHost failing;
    failing.failRunFilterCall = 2;
    EXPECT_EQ(FilterEntry(2, &failing.clip), 0);
    EXPECT_TRUE(failing.hook.empty());
}

TEST(FilterEntry, OptionsReturnTheOptionsHandlersResult) {
    for (int32_t accepted : {1, 0}) {
        FakeHost host;
        host.clip.SetAppSettings(kAppSettingsNoDcsDialog);  // the EPS options only
        host.filterOptionsResult = accepted;
        EXPECT_EQ(FilterEntry(9, &host.clip), accepted);
        EXPECT_EQ(host.CallsOf(PXTLIB_RunFilterOptions).size(), 1u);
    }
}

TEST(FilterEntry, LoadNotificationsSucceedForTheFourStandardReasonsOnly) {
    for (uint32_t reason : {0u, 1u, 2u, 3u})
        EXPECT_EQ(LibraryEntryPoint(reason), 1) << reason;
    for (uint32_t reason : {4u, 5u, 100u, 0xFFFFFFFFu})
        EXPECT_EQ(LibraryEntryPoint(reason), 0) << reason;
}

}  // namespace
