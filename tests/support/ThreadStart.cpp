// The threads of a Windows test program have all started before the program ends (ThreadStart.h).
#include "support/ThreadStart.h"

#include <windows.h>
#include <tlhelp32.h>

#include <atomic>
#include <cstddef>

namespace testing_support {
namespace {

// How long the end of the program waits for a thread that has not started: far more than a
// start takes on a loaded machine, short enough that a thread left suspended costs little.
constexpr uint32_t kExitWaitMs = 5000;
constexpr size_t kMaxThreads = 256;

// The threads the loader has attached, in the order they started. A thread is attached only
// after the system has set it up, so a thread listed here can be ended safely.
std::atomic<DWORD> startedThreads[kMaxThreads];
std::atomic<size_t> startedCount{0};

void NTAPI OnThreadEvent(PVOID, DWORD reason, PVOID) {
    if (reason != DLL_THREAD_ATTACH) return;
    const size_t slot = startedCount.fetch_add(1);
    if (slot < kMaxThreads) startedThreads[slot].store(GetCurrentThreadId());
}

bool HasStarted(DWORD id) {
    const size_t count = startedCount.load();
    if (count > kMaxThreads) return true;  // more than the list holds: none can be told apart
    for (size_t i = 0; i < count; ++i)
        if (startedThreads[i].load() == id) return true;
    return false;
}

// Whether some thread of this process, other than the caller, has not started yet.
bool SomeThreadNotStarted() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    bool pending = false;
    for (BOOL more = Thread32First(snapshot, &entry); more && !pending; more = Thread32Next(snapshot, &entry))
        pending = entry.th32OwnerProcessID == GetCurrentProcessId() &&
                  entry.th32ThreadID != GetCurrentThreadId() && !HasStarted(entry.th32ThreadID);
    CloseHandle(snapshot);
    return pending;
}

// Runs when the program ends (static objects are destroyed before the process is).
struct WaitAtExit {
    ~WaitAtExit() { WaitForThreadsToStart(kExitWaitMs); }
} waitAtExit;

}  // namespace

bool WaitForThreadsToStart(uint32_t timeoutMs) {
    const DWORD start = GetTickCount();
    while (SomeThreadNotStarted()) {
        if (GetTickCount() - start >= timeoutMs) return false;
        Sleep(1);
    }
    return true;
}

}  // namespace testing_support

// The loader calls the callbacks in this section for every thread that starts.
extern "C" __attribute__((section(".CRT$XLF"), used)) const PIMAGE_TLS_CALLBACK vorodThreadStartCallback =
    testing_support::OnThreadEvent;
