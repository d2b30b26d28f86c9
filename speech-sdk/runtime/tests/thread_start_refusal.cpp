#include "thread_start_refusal.h"

#include <climits>

#include "thread_start_failure.h"

namespace zqstest {
// Every start fails while refused, through the shared seam the program is linked with.
void refuseNewThreads(bool refuse) {
    if (refuse) {
        zltest::failThreadStart(1, LONG_MAX);
    } else {
        zltest::stopFailingThreadStarts();
    }
}
}  // namespace zqstest
