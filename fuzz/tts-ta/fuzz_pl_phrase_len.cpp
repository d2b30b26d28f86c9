// A phrase-length member read as the phrasing engine reads it ("pphlen.dat" in the open text
// model), then both searches over a fixed sentence.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "etts_data_writer.h"
#include "front_end_tools.h"
#include "fuzz_engine_memory.h"
#include "phrase_len_prob.h"

// Loads the input as the phrase-length member, then runs both searches with the two weights that
// came out of the load. The file stays open until the model is freed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_engine_memory();
    std::string archive =
        ettstool::build_archive({{"pphlen.dat", std::string(reinterpret_cast<const char*>(data), size), false}});
    FILE* fp = fmemopen(&archive[0], archive.size(), "rb");
    if (!fp) return 0;
    etts::tts_handle = fp;
    etts::tts_handle_offset = 0;
    etts::tts_handle_len = static_cast<long>(archive.size());
    etts::PhraseLenProb model;
    // Passed by address to the read; the searches use whatever values they hold afterwards.
    float alpha = 1, beta = 1;
    if (model.phrase_len_read("null:pphlen.dat", &alpha, &beta)) {
        etts::Utterance_phrase_len words[] = {{0.2f, 2, false}, {0.9f, 1, false}, {0.4f, 3, false},
                                              {0.6f, 2, false}, {0.1f, 1, false}};
        model.ViterbiSearch(words, 5, alpha, beta);
        // Works on the same array as ViterbiSearch, so it starts from whatever that search left in
        // it.
        model.GreedySearch(words, 5, alpha, beta);
    }
    model.Free();
    etts::tts_handle = nullptr;
    fclose(fp);
    // The memory stack outlives the run, so its common pool is emptied here for the next input.
    mem_stack_release_mem_pool(MEM_COMMON, g_mem_stack_handle);
    return 0;
}
