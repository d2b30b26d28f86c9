// Out-of-lexicon words through the G2P translator (the sample model of the G2P writer, read
// from an in-memory text file), beside Flite's rule-based letter-to-sound for US English on the
// same words: a different method, timed per word in the same binary.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "etts_data_writer.h"
#include "front_end_tools.h"
#include "g2p_model.h"
#include "g2p_model_writer.h"
#include "g2p_translator.h"
#include "mem_stack.h"

#if ZL_BENCH_FLITE
extern "C" {
#include "cst_lexicon.h"
#include "cst_lts.h"
#include "cst_val.h"
// Declared by hand because the Flite headers included above do not declare it; inside extern "C"
// the name links to the C library.
cst_lexicon* cmu_lex_init(void);
}
#endif

namespace {

const char* const kWords[] = {
    "thought",  "knight",   "station",   "quickly",  "ambiguous", "zebra",    "phonetic", "shelter",
    "chocolate", "whisper", "brightness", "thunder", "elephant",  "quantum",  "sheep",    "moonlight",
    "strength", "gadget",   "xylophone", "rhythm",   "breakfast", "juggler",  "vortex",   "plaintiff",
    "squirrel", "caution",  "hallway",   "mischief", "outbound",  "fiction",  "lozenge",  "wharf",
};
// 32 words, the number of items that one iteration adds in either benchmark.
constexpr int kWordCount = sizeof(kWords) / sizeof(kWords[0]);

void BM_G2pTranslater(benchmark::State& state) {
    auto* stack = static_cast<tag_mem_stack_array*>(calloc(1, sizeof(tag_mem_stack_array)));
    mem_stack_init_handle(stack);
    mem_stack_init_handle_eng(stack);
    g_mem_stack_handle = stack;
    // The member name has to match the part after the colon in the load call below.
    std::string file = ettstool::build_archive(
        {{"EnG2p.dat", g2ptool::build_g2p_model(g2ptool::sample_english_model()), false}});
    // The loader takes no stream argument; it reads the archive through this global, which must be
    // open before the call.
    etts::tts_handle = fmemopen(&file[0], file.size(), "rb");
    etts::THANDLE model = nullptr;
    if (!etts::tts_handle || etts::load_g2p_model("null:EnG2p.dat", &model) != 0) {
        state.SkipWithError("model not loaded");
        return;
    }
    // The model is loaded by now, so the stream is closed and the global cleared to leave no
    // pointer to a closed file.
    fclose(etts::tts_handle);
    etts::tts_handle = nullptr;
    // The session works on the loaded model and is reused for all words, so its creation is not
    // part of the time per word.
    etts::G2P_HANDLE session = etts::create_translater(static_cast<etts::G2P_DATA_HANDLE>(model));
    std::string words[kWordCount];
    // Writable copies, since the translator takes a non-const pointer to the word.
    for (int i = 0; i < kWordCount; ++i) words[i] = kWords[i];
    char out[etts::kG2pOutputSize];
    for (auto _ : state) {
        for (std::string& w : words) {
            // Emptied before each call so that a word without output can't show the result of the
            // word before it.
            out[0] = '\0';
            etts::translater(session, &w[0], out, sizeof out);
            benchmark::DoNotOptimize(out[0]);
        }
        mem_stack_release_mem_pool(MEM_COMMON, stack);  // as after every sentence
    }
    state.SetItemsProcessed(state.iterations() * kWordCount);
    // The session goes before the model it was made from, and both go before the memory stack is
    // taken down and freed.
    etts::close_translater(session);
    etts::close_g2p_model(static_cast<etts::G2P_DATA_HANDLE>(model));
    mem_stack_uninit_handle(stack);
    free(stack);
    g_mem_stack_handle = nullptr;
}
BENCHMARK(BM_G2pTranslater);

#if ZL_BENCH_FLITE
void BM_FliteLetterToSound(benchmark::State& state) {
    // The lexicon is set up once, outside the timed loop; only its letter-to-sound rules are used,
    // not a lookup of the words.
    cst_lexicon* lex = cmu_lex_init();
    for (auto _ : state) {
        for (const char* w : kWords) {
            // Each call returns a newly built list of phones that the caller owns. Freeing it is
            // part of the time measured per word.
            cst_val* phones = lts_apply(w, "", lex->lts_rule_set);
            benchmark::DoNotOptimize(phones);
            delete_val(phones);
        }
    }
    state.SetItemsProcessed(state.iterations() * kWordCount);
}
BENCHMARK(BM_FliteLetterToSound);
#endif

}  // namespace
