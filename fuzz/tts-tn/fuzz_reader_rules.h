/*
 * Supplies the rule list and the context tables that fuzz targets pack into a text model before
 * the engine reads it. The list joins three layers in order: one row per reader, the writer's
 * sample rules, then two plain fallbacks. Both functions take no input, so a run differs only by
 * the text under test. The tables' conditions use tags that fuzz_tag can produce, which ties this
 * data to that tagger.
 */
#pragma once
// Rules that call every reader of the normaliser (context, unit, money, code, address, math and
// English readers), and the context rule tables they consult, for the normaliser's fuzz targets.
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tn_data_writer.h"

inline const std::vector<tntool::TnRule>& fuzz_reader_rules() {
    // In each row the outer parentheses are group 1 and span the whole match, so $1 hands the
    // reader the full text; inner groups serve only repeats and options. A pattern may stand
    // twice, as (\d+-\d+) does: the later reader gets its turn only when the earlier one does not
    // read the text.
    static const tntool::TnRule kContextRules[] = {
        // The readers of money, codes, addresses, units and formulas first: at a shared start the
        // first rule in the list that reads its match wins, and the context readers match more.
        {"(\\d{17}[\\dXx]|\\d{15})", "&Func_Identification($1)&", 1},
        {"(ISBN[-: ]?[\\dX-]+)", "&Func_ISBN($1)&", 1},
        {"(\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3})", "&Func_Ip($1)&", 2},
        {"(\\$\\s*\\d+\\.\\d+)", "&Func_moneyDE_float($1)&", 2},
        {"(RMB\\d+(\\xD4\\xAA)?)", "&Func_moneyDE_int($1)&", 2},
        {"(\\w+(://|@)[\\w.@]+)", "&Func_UrlDE($1)&", 2},
        {"([-+]?[\\d.]+([-+*/=<>%x][\\d.]+)+%?)", "&Func_Math($1)&", 2},
        {"(\\d+\\.\\d+-\\d+\\.\\d+\\S*)", "&Func_floatBarfloat_EngUnit($1)&", 2},
        {"(\\d+\\.\\d+-\\d+[a-z/.]+)", "&Func_floatBarint_EngUnit($1)&", 2},
        {"(\\d+-\\d+[a-zA-Z/.]*)", "&Func_intBarint_EngUnit($1)&", 3},
        {"(-\\d+[a-z/.]+)", "&Func_Barint_EngUnit($1)&", 2},
        {"(\\d+[a-zA-Z/.]+)", "&Func_Int_EngUnit($1)&", 3},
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
        {"(\\d+\\.\\d+\\.\\d+)", "&Func_sequence_dot($1)&", 3},
        {"(\\d+\\.\\d+\\.)", "&Func_integer_dot($1)&", 3},
        {"(\\d+)", "&Func_Int_Context_PosTag($1)&", 3},
        {"([\\x80-\\xFE][\\x40-\\xFE][A-Z]-?\\d{5})", "&Func_carNumDE($1)&", 2},
        {"([A-Za-z]+\\d+[-A-Za-z0-9]*)", "&Func_sequence_DE($1)&", 2},
        {"(\\d+[/-][0-9A-Z/-]+)", "&Func_sequence_DE_noEng($1)&", 2},
        {"(\\d+(,\\d+)+)", "&Func_sequence_comma($1)&", 2},
        {"(\\w+(/\\w+){2,})", "&Func_Multislash_sequence($1)&", 2},
        {"(\\d+(/[\\d.]+){2,})", "&Func_Multislash_integer($1)&", 2},
        {"\\b([a-z]+/[a-z]+)\\b", "&Func_EngUnit($1)&", 2},
        {"\\b([a-z]+\\.[a-z]+)\\b", "&Func_Only_EngUnit($1)&", 2},
        {"([#*][\\d#*+=-]+)", "&Func_digitAndsymbol($1)&", 2},
        {"(\\d+[.-]\\d+[.-]?\\d*)", "&Func_BusNum($1)&", 2},
        {"([\\d.]+\\xA1\\xE3\\S*)", "&Func_Location($1)&", 2},
        {"([5x*]{3,})", "&Func_555($1)&", 2},
        {"([\\x80-\\xFE][\\x40-\\xFE]\\([a-z\\xA8-\\xA8][\\x80-\\xFE]*\\d?\\))", "&Func_ZhuYin($1)&", 2},
        {"([A-Z][a-z]{2,12})", "&func_eng_vantoro($1)&", 2},
        {"(\\xA6[\\xA1-\\xD8])", "&Func_GreekLetter($1)&", 2},
        {"([A-Za-z]+)", "&Func_Eng_Context_PosTag($1)&", 5},
    };
    // Built once, on the first call, and shared by reference afterwards; a caller that wants more
    // rules appends to its own copy.
    static const std::vector<tntool::TnRule> rules = [] {
        std::vector<tntool::TnRule> r(std::begin(kContextRules), std::end(kContextRules));
        // Appended behind the reader rows, so a sample rule cannot take a match from a reader that
        // starts at the same place.
        for (const auto& s : tntool::sample_rules()) r.push_back(s);
        // Two groups go through separate calls with a literal hyphen between them: "3-15" converts
        // 3 and 15 on their own.
        r.push_back({"(\\d+)-(\\d+)", "&Func_arabic2Integer($1)&-&Func_arabic2Integer($2)&", 10});
        r.push_back({"([a-zA-Z]+)", "<punc=english>&Func_print_origin($1)&", 4});
        return r;
    }();
    return rules;
}

// The context rule tables under the engine's names, each with two rules.
inline std::vector<std::pair<std::string, std::vector<tntool::TableRule>>> fuzz_rule_tables() {
    const char* kTables[] = {"ymd.rls", "mdd.rls", "ddb.rls", "nn.rls", "sn.rls",
                             "In2.rls", "In3.rls", "In4.rls", "In678.rls", "InDouble.rls"};
    std::vector<std::pair<std::string, std::vector<tntool::TableRule>>> tbls;
    int sense = 0;
    for (const char* t : kTables)
        tbls.push_back({t, {{{{"pos1r", "21"}}, sense++ % 6}, {{{"word1l", "a"}, {"pos0", "20"}}, sense++ % 6}}});
    return tbls;
}
