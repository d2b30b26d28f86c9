// An LSTM voice section of a speech-model file, loaded as the engine loads it (the networks
// through the synthesis network runtime), then freed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dnn_lib.h"
#include "etts_data_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ettstool::DataFileSpec spec;
    spec.res_type = 2;
    spec.sections = {"", "", "", "", "", "", "", std::string(reinterpret_cast<const char*>(data), size)};
    std::string file = ettstool::build_data_file(spec);
    FILE* fp = fmemopen(&file[0], file.size(), "rb");
    if (!fp) return 0;
    auto* stack = static_cast<tag_mem_stack_array*>(calloc(1, sizeof(tag_mem_stack_array)));
    auto* resource = static_cast<TTSRESOURCE*>(calloc(1, sizeof(TTSRESOURCE)));
    if (stack && resource && mem_stack_init_handle(stack) == 0) {
        g_mem_stack_handle = stack;
        resource->p_mem_stack_arr = stack;
        TTS_RES_SEC* table = nullptr;
        int count = 0;
        // The character-vector files are looked for in a folder that does not exist.
        if (read_section_table(fp, stack, MEM_SPEECH_INIT, &table, &count) == 0 &&
            DnnLibInitial_fromfile(fp, table, count, resource, stack, "/nonexistent-lstm-voice-folder") == 0) {
            TDNN* h = nullptr;
            if (BasicDnnInitial(resource, static_cast<DNNLIB*>(resource->m_hDnnLibArr[0][0]), 0, 0, &h) == 0)
                basic_dnn_free(h, stack);
        }
        DnnLibFree(resource);
        mem_stack_uninit_handle(stack);
        g_mem_stack_handle = nullptr;
    }
    free(resource);
    free(stack);
    fclose(fp);
    return 0;
}
