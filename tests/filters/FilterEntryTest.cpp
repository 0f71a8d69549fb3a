// The entry point: which handler each request code reaches, and load/unload notifications.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>

#include "DcsSettings.h"
#include "FilterEntry.h"
#include "FilterResult.h"
#include "host/DcsContract.h"
#include "host/FLTCLIPDATA.h"
#include "host/ZEBFUI.h"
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

// What the host's filter throws from inside a request, for the failing callback below.
std::exception_ptr hostThrows;

intptr_t ThrowingEntry(FLTCLIPDATA*) { std::rethrow_exception(hostThrows); }

struct UnnamedFailureCase {
    const char* name;
    int32_t code;
    int32_t entry;  // the callback that throws
    std::exception_ptr thrown;
    uint32_t error;
};

TEST(FilterEntry, AnExceptionFailsTheRequestWithItsGeneralNumber) {
    // Anything but memory running out is a failure the filter cannot name; a container asked for
    // more than it can hold is memory running out.
    const UnnamedFailureCase cases[] = {
        {"ExportRuntimeError", kRequestExport, PXTLIB_RunFilter, std::make_exception_ptr(std::runtime_error("x")),
         kErrWriteOutput},
        {"ExportInt", kRequestExport, PXTLIB_RunFilter, std::make_exception_ptr(7), kErrWriteOutput},
        {"ExportLengthError", kRequestExport, PXTLIB_RunFilter, std::make_exception_ptr(std::length_error("x")),
         kErrNoMemory},
        {"OptionsRuntimeError", kRequestOptions, PXTLIB_RunFilterOptions,
         std::make_exception_ptr(std::runtime_error("x")), kErrDialogUnavailable},
        {"OptionsInt", kRequestOptions, PXTLIB_RunFilterOptions, std::make_exception_ptr(7), kErrDialogUnavailable},
        {"OptionsLengthError", kRequestOptions, PXTLIB_RunFilterOptions,
         std::make_exception_ptr(std::length_error("x")), kErrNoMemory},
    };
    for (const UnnamedFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        host.SetIni(u"EPSExport", u"IncludeHeader", u"1");
        host.clip.SetAppSettings(kAppSettingsNoDcsDialog);  // the options request: the EPS options only
        hostThrows = c.thrown;
        host.table.entries[c.entry] = ThrowingEntry;
        EXPECT_EQ(FilterEntry(c.code, &host.clip), 0);
        EXPECT_EQ(host.clip.GetErrorNo(), c.error);
        // What the request changed is back, and nothing reached the host's output.
        EXPECT_EQ(host.Ini(u"EPSExport", u"IncludeHeader"), u"1");
        EXPECT_EQ(host.clip.GetTaskProgress(), &host.hostProgress);
        EXPECT_EQ(host.childrenDeleted, host.childrenCreated);
        EXPECT_TRUE(host.hook.empty());
    }
    hostThrows = nullptr;
}

TEST(FilterEntry, TheGuardGivesTheHostOneOrZeroForAPlainFlag) {
    FakeHost host;
    host.clip.SetErrorNo(kErrNamesCollide);
    EXPECT_EQ(RunGuarded(&host.clip, kErrWriteOutput, [](FLTCLIPDATA*) { return true; }), 1);
    EXPECT_EQ(RunGuarded(&host.clip, kErrWriteOutput, [](FLTCLIPDATA*) { return false; }), 0);
    // A refusal's own reason stays; the general number is for exceptions alone.
    EXPECT_EQ(host.clip.GetErrorNo(), kErrNamesCollide);
}

TEST(FilterEntry, LoadNotificationsSucceedForTheFourStandardReasonsOnly) {
    for (uint32_t reason : {0u, 1u, 2u, 3u})
        EXPECT_EQ(LibraryEntryPoint(reason), 1) << reason;
    for (uint32_t reason : {4u, 5u, 100u, 0xFFFFFFFFu})
        EXPECT_EQ(LibraryEntryPoint(reason), 0) << reason;
}

}  // namespace
