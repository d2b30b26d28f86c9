#pragma once
// The runtime appends its reports to "ERROR_LOG" and "INFO_LOG" in the working directory and
// copies them to standard output: fuzz in a private folder, without the copies.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/zl_synthesis_fuzz_XXXXXX";
    if (mkdtemp(dir) != nullptr && chdir(dir) != 0) std::abort();
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    return 0;
}
