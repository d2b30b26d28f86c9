// A CRF model read as the analyser reads "crf.model" from the open text model, in both
// layouts, then one labelling with probabilities over a fixed feature table.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "crf_model.h"
#include "etts_data_writer.h"
#include "front_end_tools.h"
#include "fuzz_engine_memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_engine_memory();
    std::string archive =
        ettstool::build_archive({{"crf.model", std::string(reinterpret_cast<const char*>(data), size), false}});
    FILE* fp = fmemopen(&archive[0], archive.size(), "rb");
    if (!fp) return 0;
    etts::tts_handle = fp;
    etts::tts_handle_offset = 0;
    etts::tts_handle_len = static_cast<long>(archive.size());
    // Four rows of four columns, the last row starting with an empty string. The size limits which
    // models may run over it.
    static const char* cols[4][4] = {{"a", "b", "c", "d"}, {"b", "a", "d", "c"}, {"c", "c", "a", "b"}, {"", "x", "y", "z"}};
    const char** rows[4] = {cols[0], cols[1], cols[2], cols[3]};
    // The text file stays open over both passes, since each one reads the member again in the
    // other layout.
    for (int mode = 0; mode < 2; ++mode) {
        etts::CrfModel model;
        // A model asking for more than four columns would index past the end of cols, so it is
        // read and freed but not run.
        if (model.Read("null:crf.model", mode) && model.featureDim <= 4) {
            if (model.ViterbiClassify(rows, 4, model.featureDim)) {
                for (int k = 0; k < 4; ++k) model.GetResultClassify(k);
                model.ForwardAndBackward();
                // The last row and the highest class, the far corner of the probabilities that
                // ForwardAndBackward has just worked out.
                model.GetProb(3, model.classifyNum - 1);
            }
            model.ClearCrfAllMem();
        }
        // Also runs after a failed Read, unlike ClearCrfAllMem, which follows a successful one.
        model.Free();
        fuzz_release_text_pool();
    }
    etts::tts_handle = nullptr;
    fclose(fp);
    mem_stack_release_mem_pool(MEM_COMMON, g_mem_stack_handle);
    return 0;
}
