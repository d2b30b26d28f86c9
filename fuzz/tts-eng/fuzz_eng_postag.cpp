// The part-of-speech model as the English library loads it ("EngPosTag.dat" in the open text
// file, read with me_postag_initial, with flat tag bigrams beside it), then the tagger over a
// few sentences.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "eng_analysis.h"
#include "eng_text_writer.h"
#include "etts_data_writer.h"
#include "front_end_tools.h"
#include "fuzz_engine_memory.h"

// Packs the input with a fixed bigram member, loads both into one model while the archive is open,
// then tags three sentences from memory. The sentences share one session, and the pool is released
// once, after the last of them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    mem_stack_handle stack = fuzz_engine_memory();
    // Static because it does not depend on the input: it is built on the first run and reused.
    static const std::string bigram = g2ptool::bigram_member(
        std::vector<int32_t>(39, 10), std::vector<std::vector<int32_t>>(40, std::vector<int32_t>(40, 1)));
    std::string archive = ettstool::build_archive(
        {{"EngPosTag.dat", std::string(reinterpret_cast<const char*>(data), size), false}, {"EngBiagram.dat", bigram, false}});
    FILE* fp = fmemopen(&archive[0], archive.size(), "rb");
    if (!fp) return 0;
    etts::tts_handle = fp;
    etts::tts_handle_offset = 0;
    etts::tts_handle_len = static_cast<long>(archive.size());
    etts::THANDLE model = nullptr;
    int rc = etts::me_postag_initial("null:EngPosTag.dat", &model);
    // Takes the same model pointer, so the bigrams join the model just loaded; it is skipped when
    // that load failed.
    if (rc == 0) rc = etts::me_bigram_initial("null:EngBiagram.dat", &model);
    etts::tts_handle = nullptr;
    fclose(fp);
    if (rc == 0) {
        etts::ENGLISHTEXTLIBHANDLE lib = {};
        lib.m_hPosMeModel = model;
        etts::TENGLISHTEXT session = {};
        // The tagger reaches the model through session and then lib, so both must outlive the
        // loop.
        session.m_nEnTextlib = &lib;
        session.p_mem_stack_handle = stack;
        for (const char* text : {"the cat of the hat ", "a ", "to be or not to be that is the question "}) {
            TUTTERANCE* u = nullptr;
            if (AllocUtterance("", &u, stack) != 0) break;
            // eng_text_to_utterance takes a writable buffer, so each literal is copied first.
            std::string t = text;
            session.m_TextInfo = {};
            if (etts::eng_text_to_utterance(&t[0], u, &session) == 0) etts::me_pos_tagger(&session, u);
        }
    }
    // Tests model and not rc, because a failed bigram load still leaves a loaded model to free.
    if (model) etts::me_postag_free(model);
    mem_stack_release_mem_pool(MEM_COMMON, stack);
    return 0;
}
