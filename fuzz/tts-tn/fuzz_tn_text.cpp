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
#include "fuzz_tagger.h"
#include "map_data.h"
#include "regex_tn.h"
#include "pos_tag.h"
#include "templ_rule_tbl.h"
#include "tn_data_writer.h"
#include "tts_text.h"

namespace {


const tntool::TnRule kContextRules[] = {
    {"(\\d+\\.\\d+-\\d+\\.\\d+)", "&Func_floatBarfloat_Context_PosTag($1)&", 3},
    {"(\\d+\\.\\d+-\\d+)", "&Func_floatBarint_Context_PosTag($1)&", 3},
    {"(\\d+[.~]?\\d*\\S{0,2}[-~]\\d+\\S{0,2})", "&Func_digiUnit_Bar_digiUnit_PosTag($1)&", 3},
    {"(\\d{4}[-~]\\d{4})", "&Func_yearBaryear_Context_PosTag($1)&", 3},
    {"(\\d+-\\d+)", "&Func_intBarint_Context_PosTag($1)&", 3},
    {"(\\d+\\.\\d+)", "&Func_monthDotday_Context_PosTag($1)&", 3},
    {"(\\d{4}\\.\\d+)", "&Func_yearDotmonth_Context_PosTag($1)&", 3},
    {"(\\d+-\\d+)", "&Func_monthGangday_Context_PosTag($1)&", 3},
    {"(-\\d+\\.\\d+)", "&Func_Barfloat_Context_PosTag($1)&", 3},
    {"(-\\d+)", "&Func_Barint_Context_PosTag($1)&", 3},
    {"(\\d+/\\d+\\.\\d+)", "&Func_Slashfloat_Context_PosTag($1)&", 3},
    {"(/\\d+)", "&Func_Slashint_Context_PosTag($1)&", 3},
    {"(\\d+:\\d+)", "&Func_Ratio_Context_PosTag($1)&", 3},
    {"(\\w/\\w)", "&Func_onlySlash_Context_PosTag($1)&", 3},
    {"(\\w-+\\w)", "&Func_onlyBar_Context_PosTag($1)&", 3},
    {"(\\d{11})", "&Func_Phone_Context_PosTag($1)&", 3},
    {"(\\d{4})", "&Func_Year_Context_PosTag($1)&", 3},
    {"(\\d+[a-zA-Z/.]+)", "&Func_Int_EngUnit($1)&", 3},
    {"(\\d+-\\d+[a-zA-Z/.]*)", "&Func_intBarint_EngUnit($1)&", 3},
    {"(\\d+\\.\\d+\\.\\d+)", "&Func_sequence_dot($1)&", 3},
    {"(\\d+\\.\\d+\\.)", "&Func_integer_dot($1)&", 3},
    {"(\\d+)", "&Func_Int_Context_PosTag($1)&", 3},
    {"(\\$\\s*\\d+\\.\\d+)", "&Func_moneyDE_float($1)&", 2},
    {"(RMB\\d+(\\xD4\\xAA)?)", "&Func_moneyDE_int($1)&", 2},
    {"([\\x80-\\xFE][\\x40-\\xFE][A-Z]-?\\d{5})", "&Func_carNumDE($1)&", 2},
    {"([A-Za-z]+\\d+[-A-Za-z0-9]*)", "&Func_sequence_DE($1)&", 2},
    {"(\\d+[/-][0-9A-Z/-]+)", "&Func_sequence_DE_noEng($1)&", 2},
    {"(\\d+(,\\d+)+)", "&Func_sequence_comma($1)&", 2},
    {"(\\w+(/\\w+){2,})", "&Func_Multislash_sequence($1)&", 2},
    {"(\\d+(/[\\d.]+){2,})", "&Func_Multislash_integer($1)&", 2},
    {"(\\w+(://|@)[\\w.@]+)", "&Func_UrlDE($1)&", 2},
    {"\\b([a-z]+/[a-z]+)\\b", "&Func_EngUnit($1)&", 2},
    {"\\b([a-z]+\\.[a-z]+)\\b", "&Func_Only_EngUnit($1)&", 2},
    {"(-\\d+[a-z/.]+)", "&Func_Barint_EngUnit($1)&", 2},
    {"(\\d+\\.\\d+-\\d+[a-z/.]+)", "&Func_floatBarint_EngUnit($1)&", 2},
    {"(\\d+\\.\\d+-\\d+\\.\\d+\\S*)", "&Func_floatBarfloat_EngUnit($1)&", 2},
    {"([-+]?[\\d.]+([-+*/=<>%x][\\d.]+)+%?)", "&Func_Math($1)&", 2},
    {"([#*][\\d#*+=-]+)", "&Func_digitAndsymbol($1)&", 2},
    {"(\\d+[.-]\\d+[.-]?\\d*)", "&Func_BusNum($1)&", 2},
    {"([\\d.]+\\xA1\\xE3\\S*)", "&Func_Location($1)&", 2},
    {"([5x*]{3,})", "&Func_555($1)&", 2},
    {"([\\x80-\\xFE][\\x40-\\xFE]\\([a-z\\xA8-\\xA8][\\x80-\\xFE]*\\d?\\))", "&Func_ZhuYin($1)&", 2},
    {"([A-Z][a-z]{2,12})", "&func_eng_vantoro($1)&", 2},
    {"(\\xA6[\\xA1-\\xD8])", "&Func_GreekLetter($1)&", 2},
    {"([A-Za-z]+)", "&Func_Eng_Context_PosTag($1)&", 5},
};

struct Loaded {
    etts::MapData dict;
    TemplRuleTbl tables;
    PosTag postag;
    etts::Function func;
    etts::RegexTN engine;
    bool ok = false;
    std::string archive;
    Loaded() {
        auto members = tntool::dictionary_members();
        std::vector<tntool::TnRule> rules(std::begin(kContextRules), std::end(kContextRules));
        for (const auto& r : tntool::sample_rules()) rules.push_back(r);
        rules.push_back({"(\\d+)-(\\d+)", "&Func_arabic2Integer($1)&-&Func_arabic2Integer($2)&", 10});
        rules.push_back({"(\\d{3}\\.\\d+\\.\\d+\\.\\d+)", "&Func_Ip($1)&", 2});
        rules.push_back({"([a-zA-Z]+)", "<punc=english>&Func_print_origin($1)&", 4});
        tntool::set_member(members, "ruleCHTN.txt", tntool::rule_member(rules));
        const char* kTables[] = {"ymd.rls", "mdd.rls", "ddb.rls", "nn.rls", "sn.rls",
                                 "In2.rls", "In3.rls", "In4.rls", "In678.rls", "InDouble.rls"};
        std::vector<std::pair<std::string, std::vector<tntool::TableRule>>> tbls;
        int sense = 0;
        for (const char* t : kTables)
            tbls.push_back({t, {{{{"pos1r", "21"}}, sense++ % 6}, {{{"word1l", "a"}, {"pos0", "20"}}, sense++ % 6}}});
        for (auto& m : tntool::rule_table_members(tbls, false)) members.push_back(m);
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
