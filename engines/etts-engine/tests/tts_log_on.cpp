#include "tts_error.h"

// These tests read the synthesis engine's diagnostic lines, so they run with them switched on;
// the library starts silent, and the test of that switches them off for its scope.
namespace {
const int kLogOn = ttsSetLogLevel(1);
}  // namespace
