// Allocation-failure injection for the test programs. Every form of the global operator new is
// replaced (plain, array, non-throwing, aligned): each allocation is counted, and while an
// AllocationFailure lives a chosen one fails as memory running out does: the throwing forms throw
// std::bad_alloc, the non-throwing forms return null. So "every allocation failing in turn" covers
// std::string and std::vector as well as the plug-in's own buffers.
#pragma once

#include <cstddef>
#include <functional>

namespace testing_support {

// While it lives, the nth allocation (1-based, counted from construction) fails, and every one after
// it as well when `andAfter` is set; nth 0 fails none and only counts. Allocations made under a
// HostAllocations scope are neither counted nor failed.
class AllocationFailure {
public:
    explicit AllocationFailure(int nth, bool andAfter = false);
    ~AllocationFailure();
    AllocationFailure(const AllocationFailure&) = delete;
    AllocationFailure& operator=(const AllocationFailure&) = delete;
    // Allocations counted since the last AllocationFailure was made.
    static int Count();
    // Whether an allocation has failed since then.
    static bool Failed();
};

// The fake host's own bookkeeping (records of calls, copies of clip data, the files its filters
// write): a real host allocates on its own, so these never count and never fail.
class HostAllocations {
public:
    HostAllocations();
    ~HostAllocations();
    HostAllocations(const HostAllocations&) = delete;
    HostAllocations& operator=(const HostAllocations&) = delete;
};

// While it lives, `observer` runs with the size of each counted allocation, before the allocation is
// made, so that a test can act at a known point of the plug-in's work (what the observer itself
// allocates is not observed, counted or failed).
class AllocationObserver {
public:
    explicit AllocationObserver(std::function<void(std::size_t)> observer);
    ~AllocationObserver();
    AllocationObserver(const AllocationObserver&) = delete;
    AllocationObserver& operator=(const AllocationObserver&) = delete;

private:
    std::function<void(std::size_t)> observer_;
};

}  // namespace testing_support
