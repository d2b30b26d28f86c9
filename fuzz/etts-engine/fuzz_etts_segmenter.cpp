// Application text into the sentence segmenter, as a synthesis call passes it: at most 1024
// bytes copied into a zeroed 1040-byte buffer, room for 512 cuts, the load-time settings.
#include <cstdint>
#include <cstring>

#include "segment.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static long handle = [] {
        long h = 0;
        tag_segment_sent_args args{60, 256, 1280, 0};
        if (init_segment(&h, nullptr) != 0 || set_segment_args(h, &args) != 0) __builtin_trap();
        return h;
    }();
    // A longer text is refused by the call before the segmenter sees it.
    if (size > 1024) return 0;
    char copy[1040] = {};
    memcpy(copy, data, size);
    unsigned short cuts[512];
    int count = 0;
    char forced = 0;
    if (segment_sentence(handle, copy, &count, cuts, 512, &forced) != 0) return 0;
    // The caller hands on copy + from .. copy + cut: every cut must lie inside the text.
    const size_t length = strlen(copy);
    if (count < 0 || count > 512) __builtin_trap();
    for (int k = 0; k < count; ++k) {
        if (cuts[k] > length) __builtin_trap();
    }
    return 0;
}
