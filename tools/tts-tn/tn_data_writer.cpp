#include "tn_data_writer.h"

#include <algorithm>
#include <map>

namespace tntool {

std::string map_member(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string out;
    for (const auto& e : entries) out += e.first + " " + e.second + "\n";
    return out;
}

std::string list_member(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) out += w + "\n";
    return out;
}

std::vector<ettstool::ArchiveMember> dictionary_members() {
    struct Text {
        const char* file;
        std::string text;
    };
    const Text texts[] = {
        {"SBC2arabic.txt", map_member({{"\xA3\xB1", "1"}, {"\xA3\xB2", "2"}, {"\xA3\xC1", "A"}})},  // １ ２ Ａ
        {"money.txt", map_member({{"$", "\xC3\xC0\xD4\xAA"}, {"RMB", "\xC8\xCB\xC3\xF1\xB1\xD2"}})},  // 美元 人民币
        {"EngToChnUnit.txt", map_member({{"kg", "\xC7\xA7\xBF\xCB"}, {"km", "\xB9\xAB\xC0\xEF"}})},  // 千克 公里
        {"SpecialDate.txt", map_member({{"9.11", "\xBE\xC5\xD2\xBB\xD2\xBB"}})},                   // 九一一
        {"GreekLetter.txt", map_member({{"\xA6\xC1", "\xB0\xA2\xB6\xFB\xB7\xA8"}})},               // α 阿尔法
        {"ChTone.txt", map_member({{"\xA8\xA1", "a1"}, {"\xA8\xA2", "a2"}})},                      // ā á
        {"PinyinDict.txt", list_member({"zhong", "guo", "ren"})},
        {"areacode.txt", list_member({"010", "021", "0755"})},
        {"provincialcode.txt", list_member({"11", "31", "44"})},
        {"carno.txt", list_member({"\xBE\xA9" "A", "\xBB\xA6" "B"})},                          // 京A 沪B
        {"QuantityWord.txt", list_member({"\xB8\xF6", "\xC3\xD7", "\xBF\xE9"})},                   // 个 米 块
        {"SpecialPhone.txt", list_member({"110", "120", "10086"})},
        {"DateWord.txt", list_member({"\xC8\xD5", "\xBA\xC5", "\xD4\xC2"})},                       // 日 号 月
        {"url_surfix_dict.txt", list_member({"com", "cn", "net"})},
        {"Eng2Len.txt", list_member({"is", "am", "to"})},
        {"NoEng3Len.txt", list_member({"xyz", "qqq"})},
        {"HotelDateWord.txt", list_member({"\xC8\xEB\xD7\xA1", "\xC0\xEB\xB5\xEA"})},              // 入住 离店
    };
    std::vector<ettstool::ArchiveMember> out;
    for (const Text& t : texts) out.push_back({t.file, t.text, true});
    return out;
}

void set_member(std::vector<ettstool::ArchiveMember>& members, const std::string& name, const std::string& text) {
    for (auto& m : members)
        if (m.name == name) {
            m.data = text;
            m.scramble = true;
            return;
        }
    members.push_back({name, text, true});
}

void drop_member(std::vector<ettstool::ArchiveMember>& members, const std::string& name) {
    members.erase(std::remove_if(members.begin(), members.end(),
                                 [&](const ettstool::ArchiveMember& m) { return m.name == name; }),
                  members.end());
}

namespace {
void put32(std::string& out, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}
}  // namespace

std::string rule_member(const std::vector<TnRule>& rules) {
    std::string text;
    for (const TnRule& r : rules) text += r.pattern + "|||" + r.transform + "|||" + std::to_string(r.level) + "\n";
    return text;
}

std::vector<TnRule> sample_rules() {
    return {
        {"(\\d{1,2}:\\d{2})", "&Func_time($1)&", 5},
        {"(\\d{1,2}-\\d{1,2})\xBA\xC5", "&Func_MonthDay($1)&\xBA\xC5", 3},  // 号
        {"(\\d+\\.\\d+)", "&Func_float($1)&", 10},
        {"(\\d{11})", "&Func_pause_sequence_yao($1)&", 2},
        {"(\\d{4})\xC4\xEA", "&Func_year($1)&\xC4\xEA", 1},  // 年
        {"(\\d+)", "&Func_arabic2Integer($1)&", 10},
    };
}

std::string poi_user_member(const PoiUserSpec& spec) {
    std::map<size_t, std::vector<std::string>> by_len;
    for (const auto& w : spec.words) by_len[w.size() / 2].push_back(w);
    std::string out;
    out.push_back(static_cast<char>(spec.min_len));
    out.push_back(static_cast<char>(spec.max_len));
    for (int l = spec.min_len; l <= spec.max_len; ++l) put32(out, static_cast<int32_t>(by_len[l].size()));
    for (int l = spec.min_len; l <= spec.max_len; ++l) {
        auto words = by_len[l];
        // std::string compares as unsigned bytes, as the lookup does.
        std::sort(words.begin(), words.end());
        if (spec.descending) std::reverse(words.begin(), words.end());
        for (const auto& w : words) out += w;
    }
    return out;
}

std::vector<TnRule> sample_pl_rules() {
    // A run of hanzi before "，" becomes a phrase with a pause behind it.
    return {{"((?:[\\x81-\\xFE][\\x40-\\xFE]){2,})\\xA3\\xAC", "%Func_print_origin($1)%<pause=|>\xA3\xAC", 0}};
}

std::vector<TnRule> sample_dh_rules() {
    // 十 between numerals gets a word pause behind it.
    return {{"(\\xCA\\xAE)(?=\\xD2\\xBB|\\xB6\\xFE|\\xC8\\xFD)", "%Func_print_origin($1)%<pause= >", 0}};
}

std::vector<ettstool::ArchiveMember> normaliser_members() {
    auto members = dictionary_members();
    set_member(members, "ruleCHTN.txt", rule_member(sample_rules()));
    set_member(members, "ruleCHPL.txt", rule_member(sample_pl_rules()));
    set_member(members, "ruleCHDH.txt", rule_member(sample_dh_rules()));
    return members;
}

std::string text_model(const std::vector<ettstool::ArchiveMember>& members, const ettstool::TtsConfSpec& conf) {
    ettstool::DataFileSpec spec;
    spec.speaker = "txt_all";
    spec.res_type = 1;
    spec.sections = {ettstool::build_tts_conf(conf), ettstool::build_archive(members)};
    return ettstool::build_data_file(spec);
}

const std::vector<std::string>& rule_feature_names() {
    static const std::vector<std::string> names = {
        "word8l", "word7l", "word6l", "word5l", "word4l", "word3l", "word2l", "word1l", "word0",
        "word1r", "word2r", "word3r", "word4r", "word5r", "word6r", "word7r", "word8r",
        "pos3l",  "pos2l",  "pos1l",  "pos0",   "pos1r",  "pos2r",  "pos3r",
        "ci3l",   "ci2l",   "ci1l",   "ci0",    "ci1r",   "ci2r",   "ci3r",
    };
    return names;
}

std::string rule_template_member(const std::vector<std::string>& names) {
    std::string out = "ident";
    for (const auto& n : names) out += " " + n;
    return out + " sense\n";
}

std::string rule_config_member(const std::string& templ,
                               const std::vector<std::pair<std::string, std::string>>& tables) {
    std::string out = std::to_string(tables.size()) + "\n" + templ + "\n";
    for (const auto& t : tables) out += t.first + " " + t.second + "\n";
    return out;
}

std::string plain_rule_member(const std::vector<TableRule>& rules) {
    std::string out = "GOOD BAD SCORE RULE\n";
    for (const TableRule& r : rules) {
        out += "GOOD:" + std::to_string(r.good) + " BAD:" + std::to_string(r.bad) + " SCORE:" +
               std::to_string(r.score) + " RULE: ";
        for (const auto& f : r.features) out += f.first + "=" + f.second + " ";
        out += "=> sense=" + std::to_string(r.sense) + "\n";
    }
    return out;
}

std::string compressed_rule_member(const std::vector<TableRule>& rules) {
    std::string out;
    put32(out, static_cast<int32_t>(rules.size() + 1));
    const auto& names = rule_feature_names();
    for (const TableRule& r : rules) {
        out.push_back(static_cast<char>(r.features.size() & 0xFF));
        for (const auto& f : r.features) {
            auto it = std::find(names.begin(), names.end(), f.first);
            out.push_back(static_cast<char>(it == names.end() ? 255 : it - names.begin()));
        }
        for (const auto& f : r.features) out += f.second + " ";
        out.push_back(static_cast<char>(r.sense & 0xFF));
    }
    return out;
}

std::vector<ettstool::ArchiveMember> rule_table_members(
    const std::vector<std::pair<std::string, std::vector<TableRule>>>& tables, bool plain) {
    std::vector<std::pair<std::string, std::string>> conf;
    std::vector<ettstool::ArchiveMember> out;
    for (const auto& t : tables) {
        conf.push_back({t.first, t.first + ".txt"});
        out.push_back({t.first, plain ? plain_rule_member(t.second) : compressed_rule_member(t.second), true});
    }
    out.push_back({"regexTN_fntblconfigure.txt", rule_config_member("templ.txt", conf), true});
    out.push_back({"templ.txt", rule_template_member(), true});
    return out;
}

}  // namespace tntool
