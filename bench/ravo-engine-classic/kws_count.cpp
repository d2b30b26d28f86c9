// The keyword spotter's set-up and its passes over speech, for counting ARM instructions under
// qemu-arm. The native build (with the benchmarks) writes the inputs of kws_bench.cpp and
// passes_bench.cpp into DIR: the resource (res.bin), 11 s of espeak-ng speech (speech.pcm, 16 kHz
// native-endian samples; the fixture's tones without espeak-ng) and keyword texts of N keywords:
//   count_kws write DIR
// and the device build of this file runs them:
//   count_kws setup N DIR    (set-up with N keywords, ten to a line; N = 0: the program alone)
//   count_kws passes P DIR   (set-up with the passes benchmark's keywords, then P passes)
//   qemu-arm -L / -d nochain,exec,in_asm -D log ./count_kws passes 1 DIR; bench/synthesis-network/tb_count.py log
// The device program is linked by hand against the armhf build's libraries (zl_ravo_classic,
// zl_ravo_apm, zl_ravo_engine, zl_scorer_plain), as it has no benchmark library there.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "classic_api.h"
#include "kws.h"

#define C1 "\xe4\xb8\x80"
#define C2 "\xe4\xb8\x81"
#define C3 "\xe4\xb8\x82"

#ifdef ZL_COUNT_WRITER
#include "classic_fixture.h"
#include "echo_scene.h"
#endif

namespace {

std::string keywords(int n) {
    const char* chars[3] = {C1, C2, C3};
    std::string text = "<dev>=";
    for (int k = 0; k < n; ++k) {
        std::string w;
        int v = k;
        for (int d = 0; d < 4 || v > 0; ++d, v /= 3) w += chars[v % 3];
        text += (k ? (k % 10 == 0 ? "|\n" : "|") : "") + w;
    }
    return text + ";\n_SCENE_ID_ 0\n(" C3 C1 "<dev>)\n";
}

#ifdef ZL_COUNT_WRITER
int write_inputs(const std::string& dir) {
    std::string lm;
    if (!ravo_tools::lm_section(ravo_tools::synthetic_arpa(3, 2, 1, 5), 1, &lm)) return 1;
    ravo_tools::ResourcePacker p;
    if (!classic_bench::add_acoustic_sections(p, "silx c b a\nw0 a b\nw1 b c\nw2 c a\n" C1 " a b c\n" C1 C2 " a b c b a c\n" C2
                                                 " b a c\n" C2 C3 " b a c c a b\n" C3 " c a b\n" C3 C1 " c a b a b c\n"))
        return 1;
    p.add("f_a", lm);
    if (!p.write(dir + "/res.bin")) return 1;
    std::vector<int16_t> s = apm_scene::espeak_speech(
        dir,
        "Turn on the light in the kitchen, then play some music. What is the weather tomorrow? "
        "Call my sister and tell her I will be late. Set an alarm for seven in the morning.",
        {"-s", "150"});
    std::remove((dir + "/espeak.wav").c_str());
    if (s.empty()) {
        const std::vector<short> tones = classic_bench::audio();
        s.assign(tones.begin(), tones.end());
    }
    std::ofstream(dir + "/speech.pcm", std::ios::binary).write(reinterpret_cast<const char*>(s.data()),
                                                                 static_cast<std::streamsize>(s.size() * 2));
    return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string mode = argv[1];
#ifdef ZL_COUNT_WRITER
    if (mode == "write") return write_inputs(argv[2]);
#endif
    if (argc < 4) return 2;
    const int n = std::atoi(argv[2]);
    const std::string dir = argv[3], res = dir + "/res.bin";
    ClassicKws().SetDumpFolder(dir);
    if (mode == "setup") {
        if (n > 0 && KWSInitial(keywords(n).c_str(), res.c_str(), nullptr, 0) != 0) return 1;
    } else if (mode == "passes") {
        std::ifstream f(dir + "/speech.pcm", std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::vector<short> pcm(bytes.size() / 2);
        std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
        const char* text = "<dev>=" C1 C2 "|" C2 C3 ";\n_SCENE_ID_ 0\n(" C3 C1 "<dev>)\n";
        if (KWSInitial(text, res.c_str(), nullptr, 0) != 0) return 1;
        int ids[1] = {0};
        char buf[kKwsResultBytes];
        for (int pass = 0; pass < n; ++pass) {
            KWSReset(ids, 1);
            for (size_t at = 0; at < pcm.size(); at += 1280)
                KWSDecode(pcm.data() + at, static_cast<int>(std::min<size_t>(1280, pcm.size() - at)), buf, false);
        }
    } else {
        return 2;
    }
    KWSFree();
    std::remove((dir + "/user_kws.syn").c_str());
    return 0;
}
