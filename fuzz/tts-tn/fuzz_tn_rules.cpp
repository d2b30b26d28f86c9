// The rule-file reader: a text model whose "ruleCHTN.txt" member is the input bytes (as
// stored, scrambled), read and then run over a fixed text.
#include <cstdint>
#include <cstdio>
#include <string>

#include "front_end_tools.h"
#include "function.h"
#include "fuzz_engine_memory.h"
#include "map_data.h"
#include "regex_tn.h"
#include "tn_data_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_engine_memory();
    auto members = tntool::dictionary_members();
    ettstool::ArchiveMember rules;
    rules.name = "ruleCHTN.txt";
    rules.data.assign(reinterpret_cast<const char*>(data), size);
    rules.scramble = false;
    members.push_back(rules);
    std::string archive = ettstool::build_archive(members);
    FILE* fp = fmemopen(&archive[0], archive.size(), "rb");
    if (!fp) return 0;
    etts::tts_handle = fp;
    etts::tts_handle_offset = 0;
    etts::tts_handle_len = static_cast<long>(archive.size());
    static etts::MapData dict;
    static etts::Function func;
    static etts::RegexTN engine;
    dict.Initial(0);
    if (dict.Read("null:") >= 0) {
        func.func_initial(&dict, nullptr, nullptr, 0, 0);
        engine.Initial(&func);
        if (engine.Read("null:ruleCHTN.txt")) {
            // The engine's own output buffer.
            static char out[4096];
            engine.parse_txt(nullptr, "\xBD\xF1\xCC\xEC 8:05, 12-25\xBA\xC5 3.14 abc 1-2 \xA3\xB1\xA3\xB2", out,
                             sizeof out);
        }
        engine.Free();
        func.func_free();
    }
    dict.Free();
    etts::tts_handle = nullptr;
    fclose(fp);
    return 0;
}
