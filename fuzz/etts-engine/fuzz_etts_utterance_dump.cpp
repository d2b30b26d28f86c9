// Utterance dumps as the dump reader loads them onto the heap; a tree it accepts is saved over
// the input and loaded once more, then freed.
#include <cstdint>
#include <cstdlib>

#include "fuzz_temp_file.h"
#include "utterance.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* path = etts_fuzz::write_temp(data, size);
    if (!path) return 0;
    TUTTERANCE* utterance = nullptr;
    if (LoadUtterance(&utterance, path) != 0) return 0;
    if (SaveUtterance(utterance, path) == 0) {
        TUTTERANCE* again = nullptr;
        if (LoadUtterance(&again, path) == 0) FreeUtterance(again);
    }
    FreeUtterance(utterance);
    return 0;
}
