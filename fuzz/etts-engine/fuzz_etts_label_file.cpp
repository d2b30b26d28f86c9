// Label files of each of the four forms into an utterance, as the offline label path reads
// them: the first byte picks the form, the rest is the file.
#include <cstdint>
#include <cstdlib>

#include "fuzz_engine_memory.h"
#include "fuzz_temp_file.h"
#include "tts_common.h"
#include "utterance.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    mem_stack_handle stack = fuzz_engine_memory();
    if (size == 0) return 0;
    const int form = data[0] % 4 + 1;
    const char* path = etts_fuzz::write_temp(data + 1, size - 1);
    if (!path) return 0;
    TUTTERANCE* utterance = nullptr;
    if (AllocUtterance("label", &utterance, stack) == 0) {
        utterance->m_Content.sGlobalP.m_nRATE = 16000;
        utterance->m_Content.sGlobalP.m_nFPERIOD = 80;
        ReadFullLabFile(path, utterance, form, stack);
    }
    mem_stack_release_mem_pool(MEM_COMMON, stack);
    return 0;
}
