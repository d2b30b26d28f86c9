// Loading both languages of the offline engine (Mandarin text and speech models, then the
// English ones) through the shipped stage table, for counting ARM instructions under qemu-arm.
// The native build (with the benchmarks) writes the writer-made models of the engine benchmark:
//   count_tts_load write DIR [lstm [sample]]   (sample: the Chinese text model is the sample's,
//                                                as zlumo-sample-resources writes it)
// and the device build of this file loads them:
//   count_tts_load 0 DIR   (the stage table only: subtract its count)
//   count_tts_load 1 DIR   (the stage table and one load of both languages)
//   count_tts_load 2 DIR   (two loads, one after the other: the second pays what is not shared)
//   count_tts_load speak DIR [PCM]   (one load, then the Mandarin sentences the writer left in
//                                     DIR/mandarin.txt: subtract mode 1's count; prints each
//                                     sentence's first audio block, the audio seconds and a hash
//                                     of the samples, which PCM receives)
//   count_tts_load first DIR         (one load and the first sentence up to its first audio:
//                                     subtract mode 1's count for the cost of the first audio)
//   qemu-arm -L / -d nochain,exec,in_asm -D log ./count_tts_load 1 DIR; bench/synthesis-network/tb_count.py log
// The device program is linked by hand against the armhf build's libraries (the link line of
// zl_tts_acoustic_tests without the test libraries), as it has no benchmark library there.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "etts_stage_install.h"
#include "tts_engine.h"
#include "zq_etts.h"

#ifdef ZL_COUNT_WRITER
#include <vector>

#include "chinese_lexicon.h"
#include "etts_data_writer.h"
#include "hts_voice_writer.h"
#include "tn_data_writer.h"
#include "whole_engine_models.h"
#include "whole_engine_text.h"
#endif

namespace {

struct Audio {
    FILE* out = nullptr;
    unsigned long long samples = 0;
    uint64_t hash = 1469598103934665603ull;
    bool first_only = false;  // ends the process at the first audio
    unsigned long long first = 0;  // the samples of the current sentence's first block
};

int on_audio(char* data, unsigned int n, int, void* user) {
    Audio* a = static_cast<Audio*>(user);
    if (a->first_only) std::_Exit(0);
    if (a->first == 0) a->first = n;
    a->samples += n;
    for (unsigned int k = 0; k < 2 * n; ++k) a->hash = (a->hash ^ static_cast<unsigned char>(data[k])) * 1099511628211ull;
    if (a->out != nullptr) std::fwrite(data, 2, n, a->out);
    return 0;
}

int speak(const std::string& dir, const char* pcm, bool first_only) {
    t_handle h = 0;
    if (zq_etts_engine_init((dir + "/chs_text.dat").c_str(), (dir + "/chs_speech.dat").c_str(), &h) != 0 ||
        zq_etts_engine_eng_init((dir + "/eng_text.dat").c_str(), (dir + "/eng_speech.dat").c_str(), h) != 0) {
        std::fprintf(stderr, "the engine did not load\n");
        return 1;
    }
    zq_etts_set_param(h, TTS_PARAM_OUTPUT_CALLBACK, reinterpret_cast<unsigned long>(on_audio));
    Audio audio;
    audio.first_only = first_only;
    if (pcm != nullptr && (audio.out = std::fopen(pcm, "wb")) == nullptr) return 1;
    FILE* fp = std::fopen((dir + "/mandarin.txt").c_str(), "rb");
    if (fp == nullptr) return 1;
    char line[1024];
    int rc = 0;
    while (rc == 0 && std::fgets(line, sizeof line, fp) != nullptr) {
        const int n = static_cast<int>(std::strcspn(line, "\n"));
        if (n == 0) continue;
        audio.first = 0;
        rc = zq_etts_synthesis(h, line, n, &audio);
        // What the engine makes before the first audio reaches the application.
        std::printf("first block %.4f s\n", static_cast<double>(audio.first) / 16000.0);
    }
    std::fclose(fp);
    if (audio.out != nullptr) std::fclose(audio.out);
    zq_etts_engine_uninit(h);
    std::printf("%.4f s of audio, hash %016llx\n", static_cast<double>(audio.samples) / 16000.0,
                static_cast<unsigned long long>(audio.hash));
    return rc == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s write|0|1|2|speak|first DIR [lstm [sample]|PCM]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1], dir = argv[2];
    if (mode == "write") {
#ifdef ZL_COUNT_WRITER
        const bool lstm = argc > 3 && std::strcmp(argv[3], "lstm") == 0;
        const acoustic_test::WholeEngineFiles files =
            acoustic_test::write_whole_engine_models(dir, htstool::preset("typical"), lstm);
        if (argc > 4 && std::strcmp(argv[4], "sample") == 0) {
            std::string why;
            const std::vector<std::string> lexicon = ettstool::debian_chinese_lexicon_lines({}, &why);
            if (lexicon.empty()) std::fprintf(stderr, "%s\n", why.c_str());
            if (!ettstool::write_bytes(files.chs_text,
                                       tntool::text_model(ettstool::whole_engine_chs_text_members(lexicon))))
                return 1;
        }
        FILE* fp = std::fopen((dir + "/mandarin.txt").c_str(), "wb");
        if (fp == nullptr) return 1;
        for (const char* s : acoustic_test::kMandarinSentences) std::fprintf(fp, "%s\n", s);
        return std::fclose(fp) == 0 ? 0 : 1;
#else
        std::fprintf(stderr, "this build has no model writers\n");
        return 2;
#endif
    }
    etts_set_stages(nullptr);
    etts_install_shipped_stages();
    if (mode == "speak") return speak(dir, argc > 3 ? argv[3] : nullptr, false);
    if (mode == "first") return speak(dir, nullptr, true);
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
