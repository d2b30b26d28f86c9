// Letter-to-sound rules as the English library loads them ("EngLTSP.dat" in the open text
// file, read with ltsp_init), then words sounded out over them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "eng_lts.h"
#include "etts_data_writer.h"
#include "front_end_tools.h"
#include "fuzz_engine_memory.h"
#include "mem_stack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_engine_memory();
    std::string archive =
        ettstool::build_archive({{"EngLTSP.dat", std::string(reinterpret_cast<const char*>(data), size), false}});
    FILE* fp = fmemopen(&archive[0], archive.size(), "rb");
    if (!fp) return 0;
    etts::tts_handle = fp;
    etts::tts_handle_offset = 0;
    etts::tts_handle_len = static_cast<long>(archive.size());
    etts::THANDLE rules = nullptr;
    int count = 0;
    int rc = etts::ltsp_init("null:EngLTSP.dat", &rules, &count);
    etts::tts_handle = nullptr;
    fclose(fp);
    if (rc != 0) return 0;
    std::string words[] = {"cake", "Thompson", "yes", "a", "strengths"};
    for (std::string& w : words) {
        char phone[1024];
        etts::letter_to_sp(rules, &w[0], phone, sizeof phone, count);
    }
    etts::lstp_free(rules);
    return 0;
}
