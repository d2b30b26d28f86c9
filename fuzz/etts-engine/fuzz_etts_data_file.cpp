// Head, info-block and section-table readers over arbitrary data-file bytes, and the readers
// that take the file by its path (the kind of a model checked at engine creation, and the
// file's JSON description, and what is wrong with it when it does not load).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "data_version.h"
#include "fuzz_temp_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static mem_stack_handle stack = [] {
        auto* h = static_cast<tag_mem_stack_array*>(calloc(1, sizeof(tag_mem_stack_array)));
        mem_stack_init_handle(h);
        return h;
    }();
    if (size == 0) return 0;
    std::vector<uint8_t> copy(data, data + size);
    FILE* fp = fmemopen(copy.data(), copy.size(), "rb");
    if (!fp) return 0;
    const char* keys[] = {"md5", "date", "speaker", "language", "category", "gender", "quality", "version"};
    for (const char* k : keys) {
        rewind(fp);
        char out[64];
        data_version_get_param_pf(fp, k, out);
    }
    for (int t = 1; t <= 6; ++t) {
        rewind(fp);
        TTS_LITE_RES_TYPE type = static_cast<TTS_LITE_RES_TYPE>(t);
        zq_tts_engine_read_file_head(fp, type);
    }
    TTS_RES_SEC* table = nullptr;
    int count = 0;
    if (read_section_table(fp, stack, MEM_COMMON, &table, &count) == 0)
        mem_stack_release_buf(table, 0, MEM_COMMON, stack);
    fclose(fp);
    mem_stack_release_mem_pool(MEM_COMMON, stack);
    if (const char* path = etts_fuzz::write_temp(data, size)) {
        TTS_LITE_RES_TYPE type = TTS_LITE_RES_TEXT_ANALYSIS;
        // The kind is compared as the engine compares it: a value outside the enumeration
        // would be undefined here.
        if (read_resource_type(path, type) == 0 && (type == TTS_LITE_RES_TEXT_ANALYSIS || type == TTS_LITE_RES_TEXT_ANALYSIS_ENG))
            type = TTS_LITE_RES_SPEECH_MODEL;
        if (zq_tts_engine_just_mode_type(path, &type) == 0 && type == TTS_LITE_RES_SPEECH_MODEL_ENG) type = TTS_LITE_RES_SPEECH_MODEL;
        // What the synthesis module tells of a voice file that does not load, for each place
        // a file may be given in, and for a reload (any kind).
        for (unsigned kinds : {0u, 1u << 1, (1u << 2) | (1u << 3), 1u << 5, 1u << 6}) data_file_fault(path, kinds);
        // The data-file query as the synthesis module sizes it.
        std::vector<char> json(2048, '\0');
        DataVersion_GetJsonParam(path, json.data(), static_cast<int>(json.size()));
    }
    return 0;
}
