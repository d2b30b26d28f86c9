// An application linking the shared library that defines functions named like the classic
// engine's generic flat functions: the library's own calls must still reach its own code.
#include <cstdio>

#include "classic_api.h"

// The application's own functions of the same names.
int Initial() { return 99; }
int ReadLM(const char*, const char*, bool) { return 0; }
int KWSDecode(short*, int, char*, int, bool) { return 77; }

int main() {
    int failures = 0;
    // InitialMem runs the library's Initial (memory set-up): 0, never the application's 99.
    if (InitialMem() != 0) ++failures, std::printf("InitialMem did not reach the library's Initial\n");
    // LoadRes runs the library's ReadLM, which refuses a missing path.
    if (LoadRes(nullptr, nullptr, nullptr, nullptr) != -1) ++failures, std::printf("LoadRes reached the application's ReadLM\n");
    // The library's own GetEngineVersion.
    if (GetEngineVersion() != 11009) ++failures, std::printf("GetEngineVersion\n");
    // The keyword form without a capacity runs the library's form with one: not initialised.
    short pcm[16] = {};
    char text[kKwsResultBytes] = {};
    if (KWSDecode(pcm, 16, text, false) != -1) ++failures, std::printf("KWSDecode reached the application's form\n");
    Free();
    if (Initial() != 99) ++failures;
    return failures == 0 ? 0 : 1;
}
