// Legacy model bodies from arbitrary bytes, in both modes: the reader fails cleanly.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fuzz_private_folder.h"
#include "legacy_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    FILE* fp = fmemopen(const_cast<uint8_t*>(data + 1), size - 1, "rb");
    if (fp == nullptr) return 0;
    delete SPEECH::loadGlobalW_old_format(fp, data[0] & 1);
    std::fclose(fp);
    return 0;
}
