// The DNN wake-up engine's configuration text (section f_1): the section reader on both
// sections, then the whole decoder set-up with a small pass-through network; a configuration
// that is accepted must also decode.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "conf_paser.h"
#include "dnn_wakeup_fixtures.h"
#include "general_wakeup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    FILE* mem = fmemopen(const_cast<char*>(text.data()), text.size() ? text.size() : 1, "rb");
    if (mem) {
        ravo_engine::ConfPaser conf;
        conf.read(mem, 0, static_cast<long>(size), "OTHER_CONF");
        conf.read(mem, 0, static_cast<long>(size), "E2E_CONF");
        int v = 0;
        conf.get_value("SMOOTH_WINDOW", v);
        std::fclose(mem);
    }
    static const std::string model = dnn_wakeup_tools::tap_model(4, 4);
    static const std::string path = "/tmp/zl-fuzz-dnn-wakeup-" + std::to_string(getpid());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    const std::string bytes = dnn_wakeup_tools::wakeup_resource(text, model);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    ravo_engine::GeneralWakeup d;
    if (d.init(path.c_str()) == 0) {
        d.reset();
        std::vector<float> frames(40 * 4);
        for (size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<float>(i % 7) * 0.25f;
        int word = -1;
        d.decode(word, frames.data(), 40, false);
        d.decode(word, frames.data(), 3, true);
    }
    d.free_wakeup();
    return 0;
}
