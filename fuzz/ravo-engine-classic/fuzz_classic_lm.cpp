// Language-model sections come from the device's resource files. The first byte picks the
// format; a section that reads must answer every lookup inside its tables.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "lm.h"

// Writes everything after the first byte to a per-process temporary file that each run overwrites,
// then loads it as a model. Scores, offsets and the word filter are exercised only if the load
// succeeds, but the model is freed either way.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/zl-fuzz-classic-lm-" + std::to_string(getpid());
    if (size == 0) return 0;
    const int format = data[0] & 1;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    LM lm;
    if (lm.Read(path.c_str(), format)) {
        const int w = lm.m_wordNum;
        for (int a = 0; a < w && a < 12; ++a) {
            for (int b = 0; b < w && b < 12; ++b) {
                lm.GetScore(static_cast<uint16_t>(a), static_cast<uint16_t>(b));
                // The modulo keeps the third id below the word count: with w = 5, a = 2, b = 3 it
                // is 17 % 5 = 2.
                lm.GetScore(static_cast<uint16_t>(a), static_cast<uint16_t>(b), static_cast<uint16_t>((a * 7 + b) % w));
            }
            lm.GetScore_2(static_cast<uint16_t>(a));
            lm.GetScore_3(static_cast<uint16_t>(a));
        }
        // The bound is inclusive: counts of 3 and 5 give indices 0 to 8.
        for (int i = 0; i <= lm.m_gram[0] + lm.m_gram[1]; ++i) lm.GetOffsetValue(i);
        lm.GetWdIdx("</s>");
        lm.SetFilter("<s> a", 0);
        for (int a = 0; a < w && a < 12; ++a) lm.Filter(static_cast<uint16_t>(a));
        lm.ReverseOffsetLMDict("/dev/null");
    }
    lm.Free();
    return 0;
}
