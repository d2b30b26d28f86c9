// The received audio decoder over arbitrary streams: into a buffer of 50 times the stream's
// length, as the offline engine's domain playback sizes it, and through the callback, as the
// online engine decodes received audio.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "TTS/Common/zqs_TTSSpeechDecoder.h"

namespace {

volatile int g_sink;

void take(short* samples, int count, void*) {
    int sum = 0;
    for (int i = 0; i < count; ++i) sum += samples[i];
    g_sink = sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The engine's domain playback bounds a stored stream to what an int capacity can hold.
    if (static_cast<int64_t>(size) * 50 > INT32_MAX) return 0;
    std::vector<char> stream(data, data + size);
    char* p = stream.empty() ? nullptr : stream.data();
    const int length = static_cast<int>(size);
    std::vector<short> out(size * 25 + 1);
    int bytes = 0;
    SpeechDec(p, length, out.data(), &bytes, length * 50, 0);
    zqs::TTSSpeechDecoder::SpeechDecWithCallback(p, length, take, nullptr);
    return 0;
}
