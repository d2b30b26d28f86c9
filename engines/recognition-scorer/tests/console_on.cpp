#include "scorer_log.h"

// These tests read the scorer's console copies, so they run with them switched on; the library
// starts silent, and the test of that switches them off for its scope.
namespace {
const int kConsoleOn = SCORER_NS::set_console_level(1);
}  // namespace
