// The voice-activity network's model file, read by the detector's initialisation; an
// accepted network must also score frames.
#include <cstdint>
#include <string>

#include "fuzz_vad_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string net = vad_fuzz::temp_path("vad-net");
    static const std::string cmvn = [] {
        const std::string p = vad_fuzz::temp_path("vad-net-cmvn");
        vad_fuzz::save(p, vad_tools::cmvn_text(std::vector<float>(26, 0.0f), std::vector<float>(26, 1.0f)));
        return p;
    }();
    if (!vad_fuzz::save(net, std::string(reinterpret_cast<const char*>(data), size))) return 0;
    vad_fuzz::run(net, cmvn);
    return 0;
}
