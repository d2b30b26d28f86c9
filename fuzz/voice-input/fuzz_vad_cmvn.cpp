// The voice-activity detector's CMVN text, read by its initialisation; an accepted file
// must also normalise frames.
#include <cstdint>
#include <string>

#include "fuzz_vad_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string cmvn = vad_fuzz::temp_path("vad-cmvn");
    static const std::string net = [] {
        const std::string p = vad_fuzz::temp_path("vad-cmvn-net");
        vad_fuzz::save(p, vad_tools::network_bytes(vad_tools::tone_network(2)));
        return p;
    }();
    if (!vad_fuzz::save(cmvn, std::string(reinterpret_cast<const char*>(data), size))) return 0;
    vad_fuzz::run(net, cmvn);
    return 0;
}
