/*
 * Decides for each allocation of the process whether it is to fail, and takes memory from the C
 * runtime otherwise. The global operators forward to four helpers (throwing or not, aligned or
 * not), which all ask AllocationShouldFail before they allocate. The scope classes at the end
 * steer that decision through the file's shared variables. AllocationFailure and
 * AllocationObserver scopes do not nest, since an inner one clears the outer one's setting when it
 * ends; HostAllocations scopes do, being a depth.
 */
#include "support/AllocationFailure.h"

#include <atomic>
#include <cstdlib>
#include <new>

#ifdef _WIN32
#include <malloc.h>
#endif

namespace {

std::atomic<int> allocationsSeen{0};
std::atomic<int> failAt{0};
std::atomic<bool> failAfter{false};
std::atomic<bool> failed{false};
// A depth rather than a flag: a callback that opens a host scope inside another must not end the
// exemption when it leaves.
std::atomic<int> hostDepth{0};
std::function<void(std::size_t)>* allocationObserver = nullptr;

// Where a debugger stops on the failure it injects: "break InjectedAllocationFailure".
__attribute__((noinline)) void InjectedAllocationFailure() { asm volatile(""); }

// Counts the allocation and says whether it is the one to fail. The fake host's own allocations
// and the observer's are left alone.
bool AllocationShouldFail(std::size_t size) {
    if (hostDepth.load() > 0)
        return false;
    if (allocationObserver != nullptr) {
        // Without the raised depth, an observer that allocates would come back here and call
        // itself without end.
        ++hostDepth;
        (*allocationObserver)(size);
        --hostDepth;
    }
    // The observer has already run, so a Count() read inside it does not yet include this
    // allocation. With failAt 3, allocations 1 and 2 pass and 3 fails; 4 fails only if failAfter
    // is set.
    const int n = ++allocationsSeen;
    const int at = failAt.load();
    const bool fail = at != 0 && (n == at || (failAfter && n > at));
    if (fail) {
        failed = true;
        InjectedAllocationFailure();
    }
    return fail;
}

// malloc(0) may return null, which the callers would take for exhausted memory.
void* Allocate(std::size_t size) { return std::malloc(size != 0 ? size : 1); }

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
    const auto align = static_cast<std::size_t>(alignment);
    // aligned_alloc is given a multiple of the alignment: 20 bytes at 16 become (20 + 15) / 16 *
    // 16 = 32, and 0 bytes become 16.
    const std::size_t rounded = ((size != 0 ? size : 1) + align - 1) / align * align;
#ifdef _WIN32
    return _aligned_malloc(rounded, align);
#else
    return std::aligned_alloc(align, rounded);
#endif
}

void FreeAligned(void* p) {
#ifdef _WIN32
    // Memory from _aligned_malloc must not go to free, so the aligned deletes need this route of
    // their own.
    _aligned_free(p);
#else
    std::free(p);
#endif
}

void* ThrowingNew(std::size_t size) {
    void* p = AllocationShouldFail(size) ? nullptr : Allocate(size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void* NothrowNew(std::size_t size) noexcept { return AllocationShouldFail(size) ? nullptr : Allocate(size); }

void* ThrowingAlignedNew(std::size_t size, std::align_val_t alignment) {
    void* p = AllocationShouldFail(size) ? nullptr : AllocateAligned(size, alignment);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void* NothrowAlignedNew(std::size_t size, std::align_val_t alignment) noexcept {
    return AllocationShouldFail(size) ? nullptr : AllocateAligned(size, alignment);
}

}  // namespace

// Every form on the one heap of malloc, so that any delete matches any new.
void* operator new(std::size_t size) { return ThrowingNew(size); }
void* operator new[](std::size_t size) { return ThrowingNew(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return NothrowNew(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return NothrowNew(size); }
void* operator new(std::size_t size, std::align_val_t a) { return ThrowingAlignedNew(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return ThrowingAlignedNew(size, a); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return NothrowAlignedNew(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return NothrowAlignedNew(size, a);
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// The language calls the nothrow deletes when a constructor throws after a nothrow new has
// succeeded.
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { FreeAligned(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { FreeAligned(p); }

namespace testing_support {

AllocationFailure::AllocationFailure(int nth, bool andAfter) {
    allocationsSeen = 0;
    failed = false;
    failAfter = andAfter;
    // Armed last, so that the new number is compared with a count already back at zero.
    failAt = nth;
}
// The count and the failed flag stay as they are, so a test can read them after the scope has
// closed.
AllocationFailure::~AllocationFailure() {
    failAt = 0;
    failAfter = false;
}
int AllocationFailure::Count() { return allocationsSeen.load(); }
bool AllocationFailure::Failed() { return failed.load(); }

HostAllocations::HostAllocations() { ++hostDepth; }
HostAllocations::~HostAllocations() { --hostDepth; }

AllocationObserver::AllocationObserver(std::function<void(std::size_t)> observer) : observer_(std::move(observer)) {
    // Set only once observer_ is complete; the pointer refers into this object, which therefore
    // cannot be copied.
    allocationObserver = &observer_;
}
AllocationObserver::~AllocationObserver() { allocationObserver = nullptr; }

}  // namespace testing_support
