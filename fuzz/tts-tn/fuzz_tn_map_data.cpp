// The normaliser's dictionaries loaded from a text model whose map and list members are the
// input bytes (as stored, scrambled).
#include <cstdint>
#include <cstdio>
#include <string>

#include "front_end_tools.h"
#include "fuzz_engine_memory.h"
#include "map_data.h"
#include "tn_data_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_engine_memory();
    std::string member(reinterpret_cast<const char*>(data), size);
    auto members = tntool::dictionary_members();
    // Both members get the same bytes, so one input exercises the map and the list loader;
    // scrambling is off because the input counts as already stored.
    for (auto& m : members)
        if (m.name == "money.txt" || m.name == "QuantityWord.txt") {
            m.data = member;
            m.scramble = false;
        }
    std::string archive = ettstool::build_archive(members);
    FILE* fp = fmemopen(&archive[0], archive.size(), "rb");
    if (!fp) return 0;
    etts::tts_handle = fp;
    etts::tts_handle_offset = 0;
    etts::tts_handle_len = static_cast<long>(archive.size());
    static etts::MapData dict;
    dict.Initial(0);
    if (dict.Read("null:") >= 0) {
        char value[etts::MapData::kValueBytes];
        // The key is the raw input up to its first space or newline, or all of it when neither
        // occurs; "ab 7" gives "ab".
        std::string key = member.substr(0, member.find_first_of(" \n"));
        dict.Get("money", key.c_str(), value);
        dict.Get("QuantityWord", key.c_str());
    }
    // The dictionary is static, so it is emptied after every run, also when Read failed.
    dict.Free();
    etts::tts_handle = nullptr;
    fclose(fp);
    return 0;
}
