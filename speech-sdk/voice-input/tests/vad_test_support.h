#pragma once
// Files and a driver for the voice-activity detector's tests: the writer's tone network and
// an identity CMVN in a private folder, and a loop that feeds 10 ms blocks as the proxy does.
#include <string>
#include <vector>

#include "core/VAD/MFE/MFE.h"
#include "temp_dir.h"
#include "vad_model_writer.h"

namespace vadtest {

struct Files {
    zltest::TempDir dir;
    std::string net = dir.file("vad.net");
    std::string cmvn = dir.file("vad.cmvn");
    explicit Files(int context = 1) {
        zltest::write_file(net, vad_tools::network_bytes(vad_tools::tone_network(context)));
        zltest::write_file(cmvn, vad_tools::cmvn_text(std::vector<float>(26, 0.0f), std::vector<float>(26, 1.0f)));
    }
};

// What one 10 ms step gave.
struct Step {
    int status;
    int lastSpeech;
    int curFrame;
    int bytes;
};

// Sends `pcm` in blocks of `block` samples, each followed by a pass and a fetch.
inline std::vector<Step> drive(zq_dnnvad::CMFE& mfe, const std::vector<int16_t>& pcm, int block, std::string* audio = nullptr) {
    std::vector<Step> steps;
    std::vector<char> out(1 << 17);
    for (size_t pos = 0; pos < pcm.size(); pos += static_cast<size_t>(block)) {
        const int n = static_cast<int>(std::min(pcm.size() - pos, static_cast<size_t>(block)));
        mfe.mfeSendData(pcm.data() + pos, n);
        const int status = mfe.mfeDNNDetect();
        int len = 0;
        mfe.mfeGetCallbackData(out.data(), &len, static_cast<int>(out.size()));
        if (audio) audio->append(out.data(), static_cast<size_t>(len));
        steps.push_back({status, mfe.lastSpeechFrame(), mfe.curFrame(), len});
    }
    return steps;
}

inline std::vector<int16_t> concat(std::vector<int16_t> a, const std::vector<int16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace vadtest
