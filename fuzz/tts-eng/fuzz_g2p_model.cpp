// The G2P model member as the English library loads it: packed as "EnG2p.dat" in the open
// text file, read with load_g2p_model, then a session translating a few words over it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "etts_data_writer.h"
#include "front_end_tools.h"
#include "g2p_model.h"
#include "g2p_translator.h"
#include "fuzz_engine_memory.h"
#include "mem_stack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_engine_memory();
    std::string archive = ettstool::build_archive({{"EnG2p.dat", std::string(reinterpret_cast<const char*>(data), size), false}});
    FILE* fp = fmemopen(&archive[0], archive.size(), "rb");
    if (!fp) return 0;
    etts::tts_handle = fp;
    etts::tts_handle_offset = 0;
    etts::tts_handle_len = static_cast<long>(archive.size());
    etts::THANDLE model = nullptr;
    int rc = etts::load_g2p_model("null:EnG2p.dat", &model);
    etts::tts_handle = nullptr;
    fclose(fp);
    if (rc != 0) return 0;
    auto* data_handle = static_cast<etts::G2P_DATA_HANDLE>(model);
    etts::G2P_HANDLE session = etts::create_translater(data_handle);
    if (session) {
        // Words of the model's own letters reach the search; the others end at once.
        auto* letters = static_cast<etts::SymbolInventory*>(data_handle->pLeftSym);
        std::string own;
        for (int i = 2; i < letters->count() && own.size() < 12; ++i)
            if (letters->symbol(i)[0]) own += letters->symbol(i)[0];
        std::string words[] = {"hello", "thought", "a", own, own + own};
        for (std::string& w : words) {
            char out[etts::kG2pOutputSize] = "";
            etts::translater(session, &w[0], out, sizeof out);
        }
        etts::close_translater(session);
    }
    etts::close_g2p_model(data_handle);
    mem_stack_release_mem_pool(MEM_COMMON, g_mem_stack_handle);
    return 0;
}
