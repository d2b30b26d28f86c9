// Frames per second of the classic token-passing decoder on a 100-keyword grammar with
// scripted state scores (the keyword spotter's search settings), beside Debian's pocketsphinx
// in keyword-spotting mode on ten seconds of synthetic audio.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "hmm_dec.h"
#include "hmm_map.h"
#include "monophone.h"
#include "net.h"
#include "pron_dict.h"
#include "resource_packer.h"

#if defined(ZL_BENCH_POCKETSPHINX)
#include "pocketsphinx_peer.h"
#endif

namespace {

// At 10 ms a frame this is 10 s of audio, which is why the rtf counters use kFrames / 100.0.
constexpr int kFrames = 1000;  // ten seconds
constexpr int kKeywords = 100;

// Order matters: indices 3 to 7 (a to e) are the phones that tree_text() and the dictionary pick
// by arithmetic, while the first three are special entries.
const std::vector<std::string> kPhones = {"sil", "sp", "*", "a", "b", "c", "d", "e"};

// Every centre phone's states depend on its right neighbour, so the 100 words use many models.
std::string tree_text() {
    std::string t = "STATES";
    for (int s = 0; s < 40; ++s) t += " s" + std::to_string(s);
    t += "\nTEE s39\nSIL s0 s1 s2\n";
    for (int p = 3; p < 8; ++p) t += "QS R" + kPhones[p] + " *+" + kPhones[p] + "\n";
    for (int c = 3; c < 8; ++c)
        for (int st = 0; st < 3; ++st) {
            // Each phone gets a stride of seven states and uses six, two per position. The base
            // runs from 3 (phone a, position 0) to 35 (phone e, position 2), so the modulo never
            // wraps and the leaves stay clear of silence states s0 to s2 and of s39.
            const int base = 3 + (c - 3) * 7 + st * 2;
            // The question rotates with the position: for phone a (c = 3) the three trees ask
            // about d, e and a as right neighbour.
            t += "TREE " + kPhones[c] + " " + std::to_string(st) + "\n0 R" + kPhones[(c + st) % 5 + 3] + " s" +
                 std::to_string(base % 39) + " s" + std::to_string((base + 1) % 39) + "\n";
        }
    return t;
}

// Three-byte characters U+4E00.. as the keyword texts.
std::string word(int i) {
    // The three-byte UTF-8 form holds for U+0800 to U+FFFF. For i = 99 the code point is U+4E63,
    // giving the bytes E4 B9 A3.
    const int cp = 0x4E00 + i;
    std::string w;
    w += static_cast<char>(0xE0 | (cp >> 12));
    w += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    w += static_cast<char>(0x80 | (cp & 0x3F));
    return w;
}

// Replaces acoustic scoring with a table lookup, so the benchmark's time goes to the search.
struct Scripted : ObvScoreSource {
    std::vector<int> table;
    Scripted() {
        std::mt19937 rng(7);
        table.resize(static_cast<size_t>(kFrames) * 40);
        // The fixed seed repeats the same scores in every run, each between -619 and -20.
        for (int& v : table) v = -static_cast<int>(rng() % 600) - 20;
    }
    int Score(int output, int frame) override {
        // One row of 40 scores per frame: frame 3, output 5 reads entry 125. The frame modulo also
        // covers a last block that runs past kFrames.
        return table[static_cast<size_t>(frame % kFrames) * 40 + static_cast<size_t>(output % 40)];
    }
};

// Keeps the phone set, model map, dictionary and network together because the later ones are given
// pointers to the earlier ones. The constructor builds them in that order, and an early return
// leaves ok false.
struct World {
    std::string dir;
    MONOPHONE phones;
    HMMMap map;
    PRONDICT dict;
    NET net;
    bool ok = false;
    World() {
        char tmpl[] = "/tmp/zl_classic_decoder_benchXXXXXX";
        if (mkdtemp(tmpl) == nullptr) return;
        dir = tmpl;
        mem.AddMemChuckType(NODE_MEM, 1024);
        std::string list;
        for (const auto& p : kPhones) list += p + "\n";
        write(dir + "/phones.txt", list);
        if (phones.Read((dir + "/phones.txt").c_str()) <= 0) return;
        std::string tree, dict_bytes, d;
        ravo_tools::tree_section(tree_text(), kPhones, &tree);
        ravo_tools::ResourcePacker pack;
        // The 40 matches the states s0 to s39 in the tree text and the row width of Scripted.
        pack.add("f_3", ravo_tools::other_model_section(4, 4, 40));
        pack.add("f_4", tree);
        write(dir + "/am.bin", pack.build());
        const std::string am = dir + "/am.bin";
        if (map.Read((am + ":f_3").c_str(), (am + ":f_4").c_str(), &phones, 0, 0) != 1) return;
        // 100 words of four or five phones over a .. e.
        std::string grammar = "$kw = ";
        for (int i = 0; i < kKeywords; ++i) {
            d += word(i);
            // The base-5 digits of v, shifted by the position k, choose the phones. For i = 1, v
            // starts at 10 and n is 5, which spells "a d c d e"; for i = 0 it spells "d b c d".
            int v = i * 7 + 3;
            const int n = 4 + i % 2;
            for (int k = 0; k < n; ++k, v /= 5) d += " " + kPhones[static_cast<size_t>(3 + (v + k) % 5)];
            d += "\n";
            // Alternatives are joined by a bar and the last one closes the rule with a semicolon.
            grammar += word(i) + (i + 1 < kKeywords ? " |\n" : ";\n");
        }
        grammar += "#\nNET_TREE_ID 0\n( $kw )\n";
        if (!ravo_tools::dict_section(d, kPhones, &dict_bytes)) return;
        write(dir + "/dict.bin", dict_bytes);
        if (dict.Read((dir + "/dict.bin").c_str()) != 1) return;
        net.SetHMMSet(&map, &dict, nullptr);
        ok = net.BuildNet(-1, &grammar[0], static_cast<long>(grammar.size())) >= 1;
    }
    static void write(const std::string& path, const std::string& bytes) {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) return;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
};

World& world() {
    // Built on the first call and then reused, since the library may enter the benchmark function
    // several times while it settles the iteration count.
    static World w;
    return w;
}

void BM_ClassicDecoder100Keywords(benchmark::State& state) {
    World& w = world();
    if (!w.ok) {
        state.SkipWithError("the keyword network was not built");
        return;
    }
    HMMDec dec;
    // The keyword spotter's search settings.
    dec.InitialDecoder(&w.net, 1000, 15000);
    // Parameters are given by number and cast, so renumbering ENUM_DECODER_PARAM would silently
    // redirect these values.
    const std::pair<int, float> kws[] = {{2, 10}, {3, 4}, {4, 8}, {5, 4}, {10, -1500}, {9, 0}, {12, 2}, {0, -1500}, {13, 200}, {20, 200}, {19, 200}};
    for (const auto& p : kws) dec.SetParam(static_cast<ENUM_DECODER_PARAM>(p.first), p.second);
    Scripted script;
    OBVSEQ obs;
    obs.SetScoreSource(&script);
    long long frames = 0;
    for (auto _ : state) {
        // The decoder is reused and frame numbers restart at 0, so the previous pass has to be
        // cleared first.
        dec.Clean();
        int n = 0;
        for (int f = 0; f < kFrames; f += 16) {
            // There are 63 calls per pass. Only the one starting at frame 992 sets the last flag;
            // it asks for frames up to 1007, and Scripted wraps 1000 to 1007 onto 0 to 7.
            benchmark::DoNotOptimize(dec.Dy2Decode(&obs, static_cast<uint16_t>(f), 16, n, f + 16 >= kFrames));
            frames += 16;
        }
    }
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    // The inverted rate yields processing time over audio time: 0.05 s for one pass would give
    // 0.005.
    state.counters["rtf"] = benchmark::Counter(kFrames / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    dec.Free();
}
BENCHMARK(BM_ClassicDecoder100Keywords)->Unit(benchmark::kMillisecond);

#if defined(ZL_BENCH_POCKETSPHINX)
std::vector<short> synthetic_audio() {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> u(-600, 600);
    // 160 samples a frame at 16 kHz, the same ten seconds as the decoder's run.
    std::vector<short> pcm(static_cast<size_t>(kFrames) * 160);
    // The integer division raises the tone's step every two seconds, from 0.2 to 0.4 radians a
    // sample. Tone and noise together peak at 4600, well within a short.
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<short>(u(rng) + 4000 * std::sin(static_cast<double>(i) * (0.2 + 0.05 * static_cast<double>(i / 32000))));
    return pcm;
}

void BM_PocketsphinxKeywordSpotting(benchmark::State& state) {
    zlbench::PocketsphinxKws ps;
    if (!ps.ok()) {
        state.SkipWithError("pocketsphinx did not start");
        return;
    }
    const std::vector<short> pcm = synthetic_audio();
    // Blocks of 1280 samples are 80 ms, so a pass makes 125 calls.
    for (auto _ : state) ps.run(pcm, 1280);
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(kFrames), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["rtf"] = benchmark::Counter(kFrames / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PocketsphinxKeywordSpotting)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
