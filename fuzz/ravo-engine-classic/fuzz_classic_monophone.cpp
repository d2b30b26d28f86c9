// Phone lists arrive as plain files (build tools) and as scrambled names at the end of a
// dictionary section; neither may overrun the name buffers.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "monophone.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/zl-fuzz-classic-phones-" + std::to_string(getpid());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    MONOPHONE phones;
    phones.Read(path.c_str());
    phones.Free();
    // The first byte is the name count the dictionary header would give.
    f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return 0;
    int n = size > 0 ? std::fgetc(f) : 0;
    if (phones.ReadFromDict(f, n, static_cast<long>(size) - 1) > 1) phones.GetIdx("sil");
    std::fclose(f);
    phones.Free();
    return 0;
}
