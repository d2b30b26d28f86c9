#pragma once
// A test program that links alloc_failure.cpp has its global operator new replaced: armed, the
// nth allocation of the library from then on (1 = the next one) and the spell - 1 after it
// throw std::bad_alloc (the nothrow forms return null), as on a board whose memory runs out for
// a moment. The library's allocations are those of its own threads (named "zlumo-…" and
// "zqs-…") and of a caller's thread inside a LibraryCall scope (a post); the test's fakes and
// bookkeeping are not failed. Disarmed it allocates as always.
namespace zltest {

// False where the hook cannot be had (ThreadSanitizer brings its own operator new): the tests
// that fail allocations skip there, the sanitizer-free and AddressSanitizer builds run them.
bool allocationFailuresAvailable();

void failAllocation(long nth, long spell = 1);
void stopFailingAllocations();
// Allocations that failed since the last arming.
long failedAllocations();
// Of them, those of the calling thread (since its last arming of the hook).
long failedAllocationsHere();
// True when the nth allocation has been reached (the failures have begun).
bool allocationFailureReached();

// The calling thread's allocations count as the library's for the scope (around a post).
class LibraryCall {
public:
    LibraryCall();
    ~LibraryCall();
    LibraryCall(const LibraryCall&) = delete;
    LibraryCall& operator=(const LibraryCall&) = delete;
};

// Disarms the hook on this thread for its scope (the application's callbacks).
class AllocationsAllowed {
public:
    AllocationsAllowed();
    ~AllocationsAllowed();
    AllocationsAllowed(const AllocationsAllowed&) = delete;
    AllocationsAllowed& operator=(const AllocationsAllowed&) = delete;
};

}  // namespace zltest
