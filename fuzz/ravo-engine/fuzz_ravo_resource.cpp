// Packed resource files come from the device's resource folder: the lookup, the version
// block and the digest check must reject any damaged file without reading outside it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "res_container.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/zl-fuzz-ravo-res-" + std::to_string(getpid());
    if (size == 0) return 0;
    // An odd first byte puts the rest behind a zeroed header, so short inputs reach the
    // directory; an even one writes the input as it is (header and version block included).
    const bool behind_header = data[0] & 1;
    ++data;
    --size;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    if (behind_header) {
        static const char zeros[kResHeaderBytes] = {};
        std::fwrite(zeros, 1, sizeof zeros, f);
    }
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    // Section names the engines use, plus one taken from the input's first directory slot.
    std::string first;
    const size_t dir_at = behind_header ? 0 : kResHeaderBytes;
    if (size > dir_at) {
        const char* slot = reinterpret_cast<const char*>(data) + dir_at;
        size_t n = 0;
        while (n < size - dir_at && n < 60 && slot[n] != '\0' && slot[n] != ' ') ++n;
        first.assign(slot, n);
    }
    for (const std::string& section : {std::string("f_1"), std::string("f_7"), first}) {
        std::string res = path + ":" + section;
        FILE* sf = nullptr;
        long off = 0, len = 0;
        if (ParseFileName(res.c_str(), &sf, off, len)) {
            char buf[64];
            std::fseek(sf, off, SEEK_SET);
            size_t want = len < static_cast<long>(sizeof buf) ? static_cast<size_t>(len) : sizeof buf;
            if (std::fread(buf, 1, want, sf) != want) __builtin_trap();  // a section lies inside its file
            std::fclose(sf);
        }
        char out[33];
        ASR_DataVersion_GetParam(res.c_str(), "version", out);
        ASR_DataVersion_CheckMD5(res.c_str());
    }
    ASR_DataVersion_CheckMD5(path.c_str());
    return 0;
}
