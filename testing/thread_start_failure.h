#pragma once
// A test program linked with thread_start_failure.cpp and "LINKER:--wrap=pthread_create" has the
// thread starts of the libraries it links statically pass through this seam: armed, the nth
// start from then on (1 = the next one) and the count - 1 after it fail with EAGAIN, as when
// the system has no thread (or no stack) to give.
namespace zltest {

void failThreadStart(long nth, long count = 1);
void stopFailingThreadStarts();
// Starts that failed since the last arming.
long failedThreadStarts();

}  // namespace zltest
