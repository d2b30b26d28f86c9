// The rule engine over input text: the writer's sample rules and rules that call the context
// readers (with a tagger that makes every character a word, and writer-made rule tables) run
// over the input bytes, into an output buffer of the size the engine gives it, with and
// without the match cache.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "front_end_tools.h"
#include "function.h"
#include "fuzz_engine_memory.h"
#include "fuzz_reader_rules.h"
#include "fuzz_tagger.h"
#include "map_data.h"
#include "regex_tn.h"
#include "pos_tag.h"
#include "templ_rule_tbl.h"
#include "tn_data_writer.h"
#include "tts_text.h"

namespace {

struct Loaded {
    etts::MapData dict;
    TemplRuleTbl tables;
    PosTag postag;
    etts::Function func;
    etts::RegexTN engine;
    bool ok = false;
    std::string archive;
    Loaded() {
        // The sample text model's dictionaries and answer rules beside the readers' rules.
        auto members = tntool::answer_dictionary_members();
        auto rules = fuzz_reader_rules();
        for (const auto& r : tntool::answer_rules()) rules.push_back(r);
        for (const auto& r : tntool::behind_english_rules()) rules.push_back(r);
        tntool::set_member(members, "ruleCHTN.txt", tntool::rule_member(rules));
        for (auto& m : tntool::rule_table_members(fuzz_rule_tables(), false)) members.push_back(m);
        archive = ettstool::build_archive(members);
        FILE* fp = fmemopen(&archive[0], archive.size(), "rb");
        if (!fp) return;
        etts::tts_handle = fp;
        etts::tts_handle_offset = 0;
        etts::tts_handle_len = static_cast<long>(archive.size());
        dict.Initial(0);
        ok = dict.Read("null:") >= 0;
        tables.Initial(0);
        ok = ok && tables.Read("null:");
        etts_analyser_ops ops{};
        ops.Tag = fuzz_tag;
        etts_set_analyser_ops(&ops);
        static int analyser;
        postag.Initial(reinterpret_cast<TAEngine*>(&analyser));
        func.func_initial(&dict, &tables, nullptr, 0, 0);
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
    int rc = loaded->engine.parse_txt(&loaded->postag, text.c_str(), out, sizeof out);
    // The match cache must not change what the rules make of the text.
    loaded->engine.cache_matches = false;
    int rc_fresh = loaded->engine.parse_txt(&loaded->postag, text.c_str(), fresh, sizeof fresh);
    if (rc != rc_fresh || strcmp(out, fresh) != 0) __builtin_trap();
    return 0;
}
