// A dictionary body walked record by record as the loader and the decoder walk it, each entry
// decoded in both modes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dict_code.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const char* body = reinterpret_cast<const char*>(data);
    int len = static_cast<int>(size);
    unsigned int count = 0;
    int pos = 0;
    if (etts::GetEntryCount(body, len, count, pos) != 0) return 0;
    char entry[256];
    static std::vector<char> text(16384);
    int entryLen = 0;
    while (etts::GetBinEntry(entry, body, pos, entryLen, len) == 0) {
        unsigned int prop = 0;
        etts::GetPropByDict(entry, entryLen, prop);
        etts::GetTextByDict(entry, entryLen, text.data(), static_cast<int>(text.size()), 0);
        etts::GetTextByDict(entry, entryLen, text.data(), static_cast<int>(text.size()), 1);
    }
    return 0;
}
