// The domain reader over arbitrary bytes as a domain file, then lookup and playback of every
// entry it accepted, raw PCM delivered to an output callback as the engine delivers it.
#include <cstdint>
#include <cstdio>

#include "domain_synth.h"
#include "fuzz_engine_memory.h"
#include "fuzz_temp_file.h"
#include "tts_output.h"

namespace {

int sink(char*, unsigned int, int, void*) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    mem_stack_handle stack = fuzz_engine_memory();
    static callback_wav_output wav{};
    static callback_position_output pos{};
    wav.m_pfnTTSSynthOutput = sink;
    g_wav_output = &wav;
    g_position_output = &pos;
    // Opened from a file as the engine opens a domain file.
    const char* path = etts_fuzz::write_temp(data, size);
    FILE* fp = path ? fopen(path, "rb") : nullptr;
    if (!fp) return 0;
    tag_domain_msg d{};
    if (domain_init(fp, 0, &d) != 0) {
        fclose(fp);
        return 0;
    }
    for (int i = 0; i < d.n_text_cnt && i < 64; ++i) {
        const tag_domain_text_msg& e = d.p_domain_text_msg[i];
        domain_text_match(e.p_text, static_cast<int>(e.u_text_len), &d);
        RawSynth::raw_voice_synthesis(&d, e.p_text, static_cast<int>(e.u_text_len), stack, 1.5f);
        mem_stack_release_mem_pool(MEM_COMMON, stack);
    }
    domain_uninit(&d);  // closes the stream
    return 0;
}
