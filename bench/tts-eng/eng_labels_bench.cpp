// English sentences to full-context labels through the whole English pipeline (normaliser,
// tokeniser, tagger, pronunciations, phrase breaks, labels) over the writers' sample library,
// beside espeak-ng's text-to-phonemes on the same sentences (Debian's libespeak-ng-dev).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "eng_analysis.h"
#include "eng_text_writer.h"
#include "etts_data_writer.h"
#include "front_end_tools.h"
#include "mem_pool_tts.h"
#include "mem_stack.h"
#include "tts_engine.h"
#include "tts_output.h"

#if ZL_BENCH_ESPEAK
#include <espeak-ng/speak_lib.h>
#endif

namespace {

const char* const kSentences[] = {
    "Hello world, the data is here.",
    "The quick brown fox jumps over the lazy dog.",
    "Speech data of the world is a hello to the future.",
    "She sells sea shells by the sea shore.",
    "Turn the lights off in the kitchen at ten.",
    "A rhythm of thunder rolled over the quiet station.",
};
// Taken from the array, so the copies and the item count below follow when a sentence is added.
constexpr int kSentenceCount = sizeof(kSentences) / sizeof(kSentences[0]);

void BM_EnglishTextToLabels(benchmark::State& state) {
    // One memory stack serves the whole benchmark. It is zeroed, then set up by the general and
    // the English initialiser, and published in the global before any text code runs.
    auto* stack = static_cast<tag_mem_stack_array*>(calloc(1, sizeof(tag_mem_stack_array)));
    mem_stack_init_handle(stack);
    mem_stack_init_handle_eng(stack);
    g_mem_stack_handle = stack;
    etts::mem_tts.AddMemChuckType(etts::NODE_MEM, 128);
    callback_position_output pos{};
    pos.m_language_type = 2;
    // The global points at a local variable, so it is set back to null at the end, before pos goes
    // out of scope.
    g_position_output = &pos;
    std::string file = g2ptool::eng_text_model(g2ptool::sample_eng_text_members());
    // The stream reads the string's own buffer, so file must stay unchanged until fclose.
    FILE* fp = fmemopen(&file[0], file.size(), "rb");
    TTS_RES_SEC* table = nullptr;
    int n = 0;
    etts::THANDLE lib = nullptr, text = nullptr;
    TTSRESOURCE res{};
    res.p_mem_stack_arr = stack;
    // The order matters: the section table is the input of the library, and the library is the
    // input of the text instance. The first failure stops the chain.
    if (!fp || read_section_table(fp, stack, MEM_COMMON, &table, &n) != 0 ||
        etts::text_lib_initial_eng(fp, table, n, stack, &lib) != 0 || etts::text_initial_eng(lib, &text, &res) != 0) {
        state.SkipWithError("English library not loaded");
        return;
    }
    fclose(fp);
    etts::tts_handle = nullptr;
    static_cast<etts::TENGLISHTEXT*>(text)->p_mem_stack_handle = stack;
    std::string sentences[kSentenceCount];
    // The analysis takes a pointer to writable characters, so it gets copies instead of the
    // literals.
    for (int i = 0; i < kSentenceCount; ++i) sentences[i] = kSentences[i];
    int64_t labels = 0;
    for (auto _ : state) {
        for (std::string& s : sentences) {
            TUTTERANCE* utt = nullptr;
            AllocUtterance("", &utt, stack);
            char* next = nullptr;
            // Clearing the whole struct also clears the language type, which is why it is set
            // again for each sentence.
            pos = callback_position_output{};
            pos.m_language_type = 2;
            // A sentence counts only if its analysis succeeded, and it adds its phone amount as
            // its number of labels.
            if (etts::text_analysis_eng(text, &s[0], utt, &next) == 0) labels += utt->m_uPhoneAmount;
            // The utterance and the analysis draw on the stack, so the pool is released after each
            // sentence; otherwise memory would grow with the iteration count.
            mem_stack_release_mem_pool(MEM_COMMON, stack);
        }
    }
    // An item is a sentence: 100 iterations over 6 sentences are 600 items.
    state.SetItemsProcessed(state.iterations() * kSentenceCount);
    state.counters["labels"] = benchmark::Counter(static_cast<double>(labels), benchmark::Counter::kIsRate);
    // Reverse order of creation: the text instance was made from the library, so it goes first.
    etts::text_handle_eng_free(text, stack);
    etts::text_lib_uninitial_eng(lib);
    g_position_output = nullptr;
}
BENCHMARK(BM_EnglishTextToLabels);

#if ZL_BENCH_ESPEAK
void BM_EspeakTextToPhonemes(benchmark::State& state) {
    // espeak_Initialize returns the sample rate, or a negative value on failure. The option keeps
    // it from ending the process when its data is missing.
    if (espeak_Initialize(AUDIO_OUTPUT_RETRIEVAL, 0, nullptr, espeakINITIALIZE_DONT_EXIT) < 0 || espeak_SetVoiceByName("en-us") != EE_OK) {
        state.SkipWithError("espeak-ng not available");
        return;
    }
    for (auto _ : state) {
        for (const char* s : kSentences) {
            // Each call converts one clause and moves p past it, setting it to null at the end of
            // the text. The loop therefore covers whole sentences, and s itself stays unchanged.
            const void* p = s;
            while (p) benchmark::DoNotOptimize(espeak_TextToPhonemes(&p, espeakCHARS_AUTO, 0));
        }
    }
    state.SetItemsProcessed(state.iterations() * kSentenceCount);
    // No espeak_Terminate: it waits for an audio thread that retrieval mode never starts.
}
BENCHMARK(BM_EspeakTextToPhonemes);
#endif

}  // namespace
