#pragma once
// The runtime appends its reports to "ERROR_LOG" and "INFO_LOG" in the working directory and
// copies them to standard output: fuzz in a private folder, removed at exit, without the copies.
#include <dirent.h>
#include <climits>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zl_fuzz {

inline char* folder() {
    static char dir[] = "/tmp/zl_synthesis_fuzz_XXXXXX";
    return dir;
}

// Removes every file a target left in the folder (reports, configurations, side files), then
// the folder itself.
inline void remove_folder() {
    if (DIR* d = opendir(folder())) {
        while (const dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            char path[PATH_MAX];
            std::snprintf(path, sizeof path, "%s/%s", folder(), e->d_name);
            unlink(path);
        }
        closedir(d);
    }
    rmdir(folder());
}

// Corpus folders and inputs on the command line are named from where the fuzzer started:
// they become absolute before the move into the private folder (libFuzzer reads them after).
inline void absolute_inputs(int* argc, char*** argv) {
    for (int i = 1; i < *argc; ++i) {
        const char* a = (*argv)[i];
        if (a[0] == '-' || a[0] == '/') continue;
        if (char* full = realpath(a, nullptr)) (*argv)[i] = full;  // kept for the process's life
    }
}

}  // namespace zl_fuzz

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    zl_fuzz::absolute_inputs(argc, argv);
    if (mkdtemp(zl_fuzz::folder()) == nullptr || chdir(zl_fuzz::folder()) != 0) std::abort();
    std::atexit(zl_fuzz::remove_folder);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    return 0;
}
