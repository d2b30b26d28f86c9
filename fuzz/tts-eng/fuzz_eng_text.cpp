// The English text path over input text as the engine core hands it over (its current-text
// buffer): every segment the normaliser cuts, through the tokeniser, for English-only and
// mixed text, with the writer's sample lexicon loaded.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "eng_lexicon.h"
#include "eng_tokenize.h"
#include "etts_data_writer.h"
#include "front_end_tools.h"
#include "fuzz_engine_memory.h"
#include "lexicon_writer.h"
#include "tts_output.h"

namespace {

bool load_lexicon() {
    std::string archive =
        ettstool::build_archive({{"EngLexicon.dat", g2ptool::lexicon_member(g2ptool::sample_lexicon()), false}});
    FILE* fp = fmemopen(&archive[0], archive.size(), "rb");
    if (!fp) return false;
    etts::tts_handle = fp;
    etts::tts_handle_offset = 0;
    etts::tts_handle_len = static_cast<long>(archive.size());
    bool ok = etts::eng_lexicon_initial("null:EngLexicon.dat") == 0;
    etts::tts_handle = nullptr;
    fclose(fp);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    mem_stack_handle stack = fuzz_engine_memory();
    static bool lexicon = load_lexicon();
    (void)lexicon;
    static etts::TENGLISHTEXT eng{};
    eng.p_mem_stack_handle = stack;
    static callback_position_output pos;
    // The engine's current text holds at most 4095 bytes and its terminator.
    static char text[4096];
    size_t n = size < sizeof text - 1 ? size : sizeof text - 1;
    for (int language : {2, 3}) {
        memset(&pos, 0, sizeof pos);
        pos.m_language_type = language;
        g_position_output = &pos;
        memcpy(text, data, n);
        text[n] = '\0';
        char* rest = text;
        for (int segments = 0; rest && *rest && segments < 4096; ++segments) {
            static char segment[etts::kEngSegmentBytes], tokens[etts::kEngTokenBytes];
            memset(segment, 0, sizeof segment);
            memset(tokens, 0, sizeof tokens);
            char* next = nullptr;
            bool english = false;
            if (etts::eng_text_normalize(&eng, rest, segment, &next, &english) != 0) break;
            etts::eng_text_tokenize(&eng, segment, tokens);
            mem_stack_release_mem_pool(MEM_COMMON, stack);
            // A segment that took nothing: the engine core would hand the rest to the other side.
            if (!next || next == rest) break;
            rest = next;
        }
    }
    g_position_output = nullptr;
    return 0;
}
