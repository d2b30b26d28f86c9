// Segmenter tables from a stream of file bytes, read one after another as a loader reads
// the eleven of a segmenter until one fails.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "segment.h"

namespace {

void release(tag_segsent_static_array& t) {
    if (t.byClass == 2 && t.pArr) {
        char** strings = static_cast<char**>(t.pArr);
        for (int i = 0; i < t.uArrElementCnt; ++i) free(strings[i]);
    }
    free(t.pArr);
    t = tag_segsent_static_array{};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<uint8_t> copy(data, data + size);
    FILE* fp = fmemopen(copy.data(), copy.size(), "rb");
    if (!fp) return 0;
    tag_segsent_static_array tables[kSegTableCnt] = {};
    for (int i = 0; i < kSegTableCnt; ++i) {
        if (read_one_array(fp, &tables[i]) != 0) break;
        // Every entry of a string table is a whole text.
        if (tables[i].byClass == 2) {
            char** strings = static_cast<char**>(tables[i].pArr);
            for (int k = 0; k < tables[i].uArrElementCnt; ++k) {
                if (!strings[k]) __builtin_trap();
            }
        }
    }
    fclose(fp);
    for (tag_segsent_static_array& t : tables) release(t);
    return 0;
}
