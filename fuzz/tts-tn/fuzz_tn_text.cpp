// The rule engine over input text: the writer's sample rules run over the input bytes, into an
// output buffer of the size the engine gives it, with and without the match cache.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "front_end_tools.h"
#include "function.h"
#include "fuzz_engine_memory.h"
#include "map_data.h"
#include "regex_tn.h"
#include "tn_data_writer.h"

namespace {

struct Loaded {
    etts::MapData dict;
    etts::Function func;
    etts::RegexTN engine;
    bool ok = false;
    std::string archive;
    Loaded() {
        auto members = tntool::dictionary_members();
        auto rules = tntool::sample_rules();
        rules.push_back({"(\\d+)-(\\d+)", "&Func_arabic2Integer($1)&-&Func_arabic2Integer($2)&", 10});
        rules.push_back({"(\\d{3}\\.\\d+\\.\\d+\\.\\d+)", "&Func_Ip($1)&", 2});
        rules.push_back({"([a-zA-Z]+)", "<punc=english>&Func_print_origin($1)&", 4});
        tntool::set_member(members, "ruleCHTN.txt", tntool::rule_member(rules));
        archive = ettstool::build_archive(members);
        FILE* fp = fmemopen(&archive[0], archive.size(), "rb");
        if (!fp) return;
        etts::tts_handle = fp;
        etts::tts_handle_offset = 0;
        etts::tts_handle_len = static_cast<long>(archive.size());
        dict.Initial(0);
        ok = dict.Read("null:") >= 0;
        func.func_initial(&dict, nullptr, nullptr, 0, 0);
        engine.Initial(&func);
        ok = ok && engine.Read("null:ruleCHTN.txt");
        etts::tts_handle = nullptr;
        fclose(fp);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_engine_memory();
    static Loaded* loaded = new Loaded;
    if (!loaded->ok) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    static char out[4096], fresh[4096];
    loaded->engine.cache_matches = true;
    int rc = loaded->engine.parse_txt(nullptr, text.c_str(), out, sizeof out);
    // The match cache must not change what the rules make of the text.
    loaded->engine.cache_matches = false;
    int rc_fresh = loaded->engine.parse_txt(nullptr, text.c_str(), fresh, sizeof fresh);
    if (rc != rc_fresh || strcmp(out, fresh) != 0) __builtin_trap();
    return 0;
}
