// The front-end configuration file: key and value pairs read by both front-end builds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "feat_frontend.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/zl-fuzz-ravo-feconf-" + std::to_string(getpid());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    ravo_engine::Frontend wake;
    if (wake.Init(path.c_str()) == 0 && wake.GetFeatureDim() > 0) {
        // A configuration that builds must also extract without touching memory it does not own.
        static short pcm[4000];
        static float feat[400 * 120];
        static float out[400 * 120];
        wake.SetBuff(pcm, sizeof pcm, feat, sizeof feat);
        wake.Reset();
        int frames = 0, held = 4000;
        wake.ExtractFeat(pcm, sizeof pcm, &frames, &held, out, 400 * 120, true);
    }
    Frontend classic;
    classic.Init(path.c_str());
    return 0;
}
