// Loading both languages of the offline engine (Mandarin text and speech models, then the
// English ones) through the shipped stage table, for counting ARM instructions under qemu-arm.
// The native build (with the benchmarks) writes the writer-made models of the engine benchmark:
//   count_tts_load write DIR [lstm]
// and the device build of this file loads them:
//   count_tts_load 0 DIR   (the stage table only: subtract its count)
//   count_tts_load 1 DIR   (the stage table and one load of both languages)
//   count_tts_load 2 DIR   (two loads, one after the other: the second pays what is not shared)
//   qemu-arm -L / -d nochain,exec,in_asm -D log ./count_tts_load 1 DIR; bench/synthesis-network/tb_count.py log
// The device program is linked by hand against the armhf build's libraries (the link line of
// zl_tts_acoustic_tests without the test libraries), as it has no benchmark library there.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "etts_stage_install.h"
#include "tts_engine.h"

#ifdef ZL_COUNT_WRITER
#include "hts_voice_writer.h"
#include "whole_engine_models.h"
#endif

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s write|0|1|2 DIR [lstm]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1], dir = argv[2];
    if (mode == "write") {
#ifdef ZL_COUNT_WRITER
        const bool lstm = argc > 3 && std::strcmp(argv[3], "lstm") == 0;
        acoustic_test::write_whole_engine_models(dir, htstool::preset("typical"), lstm);
        return 0;
#else
        std::fprintf(stderr, "this build has no model writers\n");
        return 2;
#endif
    }
    etts_set_stages(nullptr);
    etts_install_shipped_stages();
    const int loads = std::atoi(mode.c_str());
    const std::string chs_text = dir + "/chs_text.dat", chs_speech = dir + "/chs_speech.dat",
                      eng_text = dir + "/eng_text.dat", eng_speech = dir + "/eng_speech.dat";
    for (int n = 0; n < loads; ++n) {
        t_handle h = 0;
        if (zq_etts_engine_init(chs_text.c_str(), chs_speech.c_str(), &h) != 0 ||
            zq_etts_engine_eng_init(eng_text.c_str(), eng_speech.c_str(), h) != 0) {
            std::fprintf(stderr, "the engine did not load\n");
            return 1;
        }
        zq_etts_engine_uninit(h);
    }
    return 0;
}
