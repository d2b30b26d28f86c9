// "config.json" comes from the device's file system and is read at start-up.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "lumo_global.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The reader lists every member on standard output.
    if (!freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string folder = "/tmp/zl-fuzz-config-" + std::to_string(getpid()) + "-";
    FILE* f = fopen((folder + "config.json").c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    zlumo::Global::get_instance()->read_config_json_params(folder);
    return 0;
}
