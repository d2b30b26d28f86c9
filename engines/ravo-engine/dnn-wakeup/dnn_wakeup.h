#pragma once
// DNN wake-up engine: listens to 16 kHz mono 16-bit PCM and reports up to ten wake words.
// The state is process-wide; the caller serialises all four calls (one engine mutex) and
// follows the order WakeUpInitial, WakeUpDecode..., WakeUpFree. Mode 4 ("end2end") reads a
// packed resource with sections f_1 (configuration) and f_3 (network); modes 1 to 3 read a
// scorer model file.

// The four entry points are part of the shared library's interface.
#define RAVO_DNN_WAKEUP_EXPORT __attribute__((visibility("default")))

namespace ravo_engine {

constexpr int kWakeupWordSlots = 10;
constexpr int kWakeupWordBytes = 30;  // a word is 6 to 29 bytes; the caller's buffer holds 30

// words: wake-word texts separated by blanks, commas or tabs, in the order of the model's
// words. 0 when the engine is ready, else -1.
RAVO_DNN_WAKEUP_EXPORT int WakeUpInitial(const char* words, const char* path, int mode);
// 1 when a wake word was detected in this call (its text copied into word, at least 30
// bytes); 0 when the samples were decoded without one; -1 when too few samples have gathered
// for a block (they wait for the next call), or on failure.
RAVO_DNN_WAKEUP_EXPORT int WakeUpDecode(const short* pcm, int n, char* word, int unused, bool last);
// 0; changes nothing.
RAVO_DNN_WAKEUP_EXPORT int WakeUpReset();
// 0; releases the decoder and the buffers.
RAVO_DNN_WAKEUP_EXPORT int WakeUpFree();

}  // namespace ravo_engine
