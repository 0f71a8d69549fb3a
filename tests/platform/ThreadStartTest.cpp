// The wait at the end of every Windows test program for its threads to start.
#include <gtest/gtest.h>

#include <windows.h>

#include "support/ThreadStart.h"

namespace {

DWORD WINAPI WaitForEvent(void* event) { return WaitForSingleObject(static_cast<HANDLE>(event), INFINITE); }

TEST(ThreadStartTest, WaitsUntilANewThreadRuns) {
    const HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(release, nullptr);
    const HANDLE thread = CreateThread(nullptr, 0, WaitForEvent, release, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, nullptr);
    // Suspended, it has not started: the wait gives up.
    EXPECT_FALSE(testing_support::WaitForThreadsToStart(50));
    ASSERT_NE(ResumeThread(thread), static_cast<DWORD>(-1));
    // Running (and still alive, waiting for the event), it has.
    EXPECT_TRUE(testing_support::WaitForThreadsToStart(10000));
    SetEvent(release);
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    CloseHandle(thread);
    CloseHandle(release);
}

}  // namespace
