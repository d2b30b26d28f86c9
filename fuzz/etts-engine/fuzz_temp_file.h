#pragma once
// One private file per fuzzing process for readers that take a path: each input is written
// to it whole before the reader opens it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace etts_fuzz {

inline const char* temp_path() {
    static std::string path = [] {
        char name[] = "/tmp/etts_fuzz_XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        std::string made = fd >= 0 ? name : "";
        static std::string kept;
        kept = made;
        atexit([] {
            if (!kept.empty()) unlink(kept.c_str());
        });
        return made;
    }();
    return path.empty() ? nullptr : path.c_str();
}

// The path holding exactly these bytes, or null when it cannot be written.
inline const char* write_temp(const uint8_t* data, size_t size) {
    const char* path = temp_path();
    if (!path) return nullptr;
    FILE* fp = fopen(path, "wb");
    if (!fp) return nullptr;
    bool ok = fwrite(data, 1, size, fp) == size;
    ok = fclose(fp) == 0 && ok;
    return ok ? path : nullptr;
}

}  // namespace etts_fuzz
