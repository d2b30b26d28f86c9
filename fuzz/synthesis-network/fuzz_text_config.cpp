// Text network configurations from arbitrary bytes (with the side files they may name in
// the fuzzing folder): the reader fails cleanly and never ends the process.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "NNConfig.h"
#include "fuzz_private_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* fp = std::fopen("fuzz.cfg", "wb");
    if (fp == nullptr) return 0;
    if (size != 0) std::fwrite(data, 1, size, fp);
    std::fclose(fp);
    SPEECH::NNConfig config;
    config.readFromTxt("fuzz.cfg");
    return 0;
}
