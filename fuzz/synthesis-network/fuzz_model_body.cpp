// Network model bodies from arbitrary bytes: the reader fails cleanly on damage.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "NNConfig.h"
#include "fuzz_private_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    FILE* fp = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (fp == nullptr) return 0;
    SPEECH::NNConfig config;
    config.readFromBin(fp);
    std::fclose(fp);
    return 0;
}
