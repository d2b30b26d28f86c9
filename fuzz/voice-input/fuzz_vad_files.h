#pragma once
// Shared by the voice-activity fuzz targets: a per-process file for the input, and a short
// run of the detector as its caller drives it once mfeInit has accepted the files.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/VAD/MFE/MFE.h"
#include "vad_model_writer.h"

namespace vad_fuzz {

inline std::string temp_path(const char* name) {
    return std::string("/tmp/zl-fuzz-") + name + "-" + std::to_string(getpid());
}

inline bool save(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    return std::fclose(f) == 0;
}

inline void run(const std::string& net, const std::string& cmvn) {
    zq_dnnvad::CMFE mfe;
    if (mfe.mfeInit(net.c_str(), cmvn.c_str()) != 0) return;
    const std::vector<int16_t> pcm = vad_tools::tone_sweep(1200, 6000);
    std::vector<char> out(4096);
    for (size_t pos = 0; pos < pcm.size(); pos += 400) {
        mfe.mfeSendData(pcm.data() + pos, 400);
        mfe.mfeDNNDetect();
        int len = 0;
        mfe.mfeGetCallbackData(out.data(), &len, static_cast<int>(out.size()));
    }
    mfe.mfeSendData(nullptr, 0);
    mfe.mfeDNNDetect();
    mfe.mfeExit();
}

}  // namespace vad_fuzz
