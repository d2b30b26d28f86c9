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

std::vector<TnRule> answer_rules() {
    // The readings an assistant's answers need most: temperatures, telephone and service
    // numbers, codes read digit by digit, dates, money, units, ordinals, 两 and signs. A rule
    // wins where its match starts first; of rules starting alike, the first listed wins.
    return {
        // a web address with its scheme goes to the English voice without it (the scheme is not
        // said), its path after it with 斜杠; with the Chinese voice alone the rules behind the
        // English run read it
        {"[Hh][Tt][Tt][Pp][Ss]?://((?:[A-Za-z0-9-]+\\.)+(?:com|cn|net|org|gov|edu|io|cc|tv|info|top)(?![A-Za-z0-9]))",
         "<punc=english>&Func_print_origin($1)&", 0},
        // below zero to below zero, 度
        {"(?<![0-9.])(?:-|\xC1\xE3\xCF\xC2)(\\d+\\.\\d+)(?:~|-|\xD6\xC1|\xB5\xBD)(?:-|\xC1\xE3\xCF\xC2)(\\d+\\.\\d+)(?:\xA1\xE6|\xA1\xE3" "C|\xB6\xC8)",
         "\xC1\xE3\xCF\xC2&Func_float($1)&\xB5\xBD\xC1\xE3\xCF\xC2&Func_float($2)&\xB6\xC8", 10},
        // below zero to above, 度
        {"(?<![0-9.])(?:-|\xC1\xE3\xCF\xC2)(\\d+\\.\\d+)(?:~|-|\xD6\xC1|\xB5\xBD)(\\d+\\.\\d+)(?:\xA1\xE6|\xA1\xE3" "C|\xB6\xC8)",
         "\xC1\xE3\xCF\xC2&Func_float($1)&\xB5\xBD&Func_float($2)&\xB6\xC8", 10},
        // range, 度
        {"(?<![0-9.])(\\d+\\.\\d+)(?:~|-|\xD6\xC1|\xB5\xBD)(\\d+\\.\\d+)(?:\xA1\xE6|\xA1\xE3" "C|\xB6\xC8)",
         "&Func_float($1)&\xB5\xBD&Func_float($2)&\xB6\xC8", 10},
        // below zero, 度
        {"(?<![0-9.])(?:-|\xC1\xE3\xCF\xC2)(\\d+\\.\\d+)(?:\xA1\xE6|\xA1\xE3" "C|\xB6\xC8)",
         "\xC1\xE3\xCF\xC2&Func_float($1)&\xB6\xC8", 10},
        // degrees
        {"(?<![0-9.])(\\d+\\.\\d+)(?:\xA1\xE6|\xA1\xE3" "C)",
         "&Func_float($1)&\xB6\xC8", 10},
        // below zero to below zero, 度
        {"(?<![0-9.])(?:-|\xC1\xE3\xCF\xC2)(\\d+)(?:~|-|\xD6\xC1|\xB5\xBD)(?:-|\xC1\xE3\xCF\xC2)(\\d+)(?:\xA1\xE6|\xA1\xE3" "C|\xB6\xC8)",
         "\xC1\xE3\xCF\xC2&Func_arabic2Integer($1)&\xB5\xBD\xC1\xE3\xCF\xC2&Func_arabic2Integer($2)&\xB6\xC8", 10},
        // below zero to above, 度
        {"(?<![0-9.])(?:-|\xC1\xE3\xCF\xC2)(\\d+)(?:~|-|\xD6\xC1|\xB5\xBD)(\\d+)(?:\xA1\xE6|\xA1\xE3" "C|\xB6\xC8)",
         "\xC1\xE3\xCF\xC2&Func_arabic2Integer($1)&\xB5\xBD&Func_arabic2Integer($2)&\xB6\xC8", 10},
        // range, 度
        {"(?<![0-9.])(\\d+)(?:~|-|\xD6\xC1|\xB5\xBD)(\\d+)(?:\xA1\xE6|\xA1\xE3" "C|\xB6\xC8)",
         "&Func_arabic2Integer($1)&\xB5\xBD&Func_arabic2Integer($2)&\xB6\xC8", 10},
        // below zero, 度
        {"(?<![0-9.])(?:-|\xC1\xE3\xCF\xC2)(\\d+)(?:\xA1\xE6|\xA1\xE3" "C|\xB6\xC8)",
         "\xC1\xE3\xCF\xC2&Func_arabic2Integer($1)&\xB6\xC8", 10},
        // degrees
        {"(?<![0-9.])(\\d+)(?:\xA1\xE6|\xA1\xE3" "C)",
         "&Func_arabic2Integer($1)&\xB6\xC8", 10},
        // below zero to below zero, 摄氏度
        {"(?<![0-9.])(?:-|\xC1\xE3\xCF\xC2)(\\d+\\.\\d+)(?:~|-|\xD6\xC1|\xB5\xBD)(?:-|\xC1\xE3\xCF\xC2)(\\d+\\.\\d+)\xC9\xE3\xCA\xCF\xB6\xC8",
         "\xC1\xE3\xCF\xC2&Func_float($1)&\xB5\xBD\xC1\xE3\xCF\xC2&Func_float($2)&\xC9\xE3\xCA\xCF\xB6\xC8", 10},
        // below zero to above, 摄氏度
        {"(?<![0-9.])(?:-|\xC1\xE3\xCF\xC2)(\\d+\\.\\d+)(?:~|-|\xD6\xC1|\xB5\xBD)(\\d+\\.\\d+)\xC9\xE3\xCA\xCF\xB6\xC8",
         "\xC1\xE3\xCF\xC2&Func_float($1)&\xB5\xBD&Func_float($2)&\xC9\xE3\xCA\xCF\xB6\xC8", 10},
        // range, 摄氏度
        {"(?<![0-9.])(\\d+\\.\\d+)(?:~|-|\xD6\xC1|\xB5\xBD)(\\d+\\.\\d+)\xC9\xE3\xCA\xCF\xB6\xC8",
         "&Func_float($1)&\xB5\xBD&Func_float($2)&\xC9\xE3\xCA\xCF\xB6\xC8", 10},
        // below zero, 摄氏度
        {"(?<![0-9.])(?:-|\xC1\xE3\xCF\xC2)(\\d+\\.\\d+)\xC9\xE3\xCA\xCF\xB6\xC8",
         "\xC1\xE3\xCF\xC2&Func_float($1)&\xC9\xE3\xCA\xCF\xB6\xC8", 10},
        // degrees, 摄氏度
        {"(?<![0-9.])(\\d+\\.\\d+)\xC9\xE3\xCA\xCF\xB6\xC8",
         "&Func_float($1)&\xC9\xE3\xCA\xCF\xB6\xC8", 10},
        // below zero to below zero, 摄氏度
        {"(?<![0-9.])(?:-|\xC1\xE3\xCF\xC2)(\\d+)(?:~|-|\xD6\xC1|\xB5\xBD)(?:-|\xC1\xE3\xCF\xC2)(\\d+)\xC9\xE3\xCA\xCF\xB6\xC8",
         "\xC1\xE3\xCF\xC2&Func_arabic2Integer($1)&\xB5\xBD\xC1\xE3\xCF\xC2&Func_arabic2Integer($2)&\xC9\xE3\xCA\xCF\xB6\xC8", 10},
        // below zero to above, 摄氏度
        {"(?<![0-9.])(?:-|\xC1\xE3\xCF\xC2)(\\d+)(?:~|-|\xD6\xC1|\xB5\xBD)(\\d+)\xC9\xE3\xCA\xCF\xB6\xC8",
         "\xC1\xE3\xCF\xC2&Func_arabic2Integer($1)&\xB5\xBD&Func_arabic2Integer($2)&\xC9\xE3\xCA\xCF\xB6\xC8", 10},
        // range, 摄氏度
        {"(?<![0-9.])(\\d+)(?:~|-|\xD6\xC1|\xB5\xBD)(\\d+)\xC9\xE3\xCA\xCF\xB6\xC8",
         "&Func_arabic2Integer($1)&\xB5\xBD&Func_arabic2Integer($2)&\xC9\xE3\xCA\xCF\xB6\xC8", 10},
        // below zero, 摄氏度
        {"(?<![0-9.])(?:-|\xC1\xE3\xCF\xC2)(\\d+)\xC9\xE3\xCA\xCF\xB6\xC8",
         "\xC1\xE3\xCF\xC2&Func_arabic2Integer($1)&\xC9\xE3\xCA\xCF\xB6\xC8", 10},
        // degrees, 摄氏度
        {"(?<![0-9.])(\\d+)\xC9\xE3\xCA\xCF\xB6\xC8",
         "&Func_arabic2Integer($1)&\xC9\xE3\xCA\xCF\xB6\xC8", 10},
        // below zero to below zero, 华氏度
        {"(?<![0-9.])(?:-|\xC1\xE3\xCF\xC2)(\\d+\\.\\d+)(?:~|-|\xD6\xC1|\xB5\xBD)(?:-|\xC1\xE3\xCF\xC2)(\\d+\\.\\d+)(?:\\xA8\\x48|\xA1\xE3" "F|\xBB\xAA\xCA\xCF\xB6\xC8)",
         "\xC1\xE3\xCF\xC2&Func_float($1)&\xB5\xBD\xC1\xE3\xCF\xC2&Func_float($2)&\xBB\xAA\xCA\xCF\xB6\xC8", 10},
        // below zero to above, 华氏度
        {"(?<![0-9.])(?:-|\xC1\xE3\xCF\xC2)(\\d+\\.\\d+)(?:~|-|\xD6\xC1|\xB5\xBD)(\\d+\\.\\d+)(?:\\xA8\\x48|\xA1\xE3" "F|\xBB\xAA\xCA\xCF\xB6\xC8)",
         "\xC1\xE3\xCF\xC2&Func_float($1)&\xB5\xBD&Func_float($2)&\xBB\xAA\xCA\xCF\xB6\xC8", 10},
        // range, 华氏度
        {"(?<![0-9.])(\\d+\\.\\d+)(?:~|-|\xD6\xC1|\xB5\xBD)(\\d+\\.\\d+)(?:\\xA8\\x48|\xA1\xE3" "F|\xBB\xAA\xCA\xCF\xB6\xC8)",
         "&Func_float($1)&\xB5\xBD&Func_float($2)&\xBB\xAA\xCA\xCF\xB6\xC8", 10},
        // below zero, 华氏度
        {"(?<![0-9.])(?:-|\xC1\xE3\xCF\xC2)(\\d+\\.\\d+)(?:\\xA8\\x48|\xA1\xE3" "F|\xBB\xAA\xCA\xCF\xB6\xC8)",
         "\xC1\xE3\xCF\xC2&Func_float($1)&\xBB\xAA\xCA\xCF\xB6\xC8", 10},
        // degrees, 华氏度
        {"(?<![0-9.])(\\d+\\.\\d+)(?:\\xA8\\x48|\xA1\xE3" "F|\xBB\xAA\xCA\xCF\xB6\xC8)",
         "&Func_float($1)&\xBB\xAA\xCA\xCF\xB6\xC8", 10},
        // below zero to below zero, 华氏度
        {"(?<![0-9.])(?:-|\xC1\xE3\xCF\xC2)(\\d+)(?:~|-|\xD6\xC1|\xB5\xBD)(?:-|\xC1\xE3\xCF\xC2)(\\d+)(?:\\xA8\\x48|\xA1\xE3" "F|\xBB\xAA\xCA\xCF\xB6\xC8)",
         "\xC1\xE3\xCF\xC2&Func_arabic2Integer($1)&\xB5\xBD\xC1\xE3\xCF\xC2&Func_arabic2Integer($2)&\xBB\xAA\xCA\xCF\xB6\xC8", 10},
        // below zero to above, 华氏度
        {"(?<![0-9.])(?:-|\xC1\xE3\xCF\xC2)(\\d+)(?:~|-|\xD6\xC1|\xB5\xBD)(\\d+)(?:\\xA8\\x48|\xA1\xE3" "F|\xBB\xAA\xCA\xCF\xB6\xC8)",
         "\xC1\xE3\xCF\xC2&Func_arabic2Integer($1)&\xB5\xBD&Func_arabic2Integer($2)&\xBB\xAA\xCA\xCF\xB6\xC8", 10},
        // range, 华氏度
        {"(?<![0-9.])(\\d+)(?:~|-|\xD6\xC1|\xB5\xBD)(\\d+)(?:\\xA8\\x48|\xA1\xE3" "F|\xBB\xAA\xCA\xCF\xB6\xC8)",
         "&Func_arabic2Integer($1)&\xB5\xBD&Func_arabic2Integer($2)&\xBB\xAA\xCA\xCF\xB6\xC8", 10},
        // below zero, 华氏度
        {"(?<![0-9.])(?:-|\xC1\xE3\xCF\xC2)(\\d+)(?:\\xA8\\x48|\xA1\xE3" "F|\xBB\xAA\xCA\xCF\xB6\xC8)",
         "\xC1\xE3\xCF\xC2&Func_arabic2Integer($1)&\xBB\xAA\xCA\xCF\xB6\xC8", 10},
        // degrees, 华氏度
        {"(?<![0-9.])(\\d+)(?:\\xA8\\x48|\xA1\xE3" "F|\xBB\xAA\xCA\xCF\xB6\xC8)",
         "&Func_arabic2Integer($1)&\xBB\xAA\xCA\xCF\xB6\xC8", 10},
        // degrees of angles
        {"(?<![0-9.])(\\d+\\.\\d+)\xA1\xE3(?![CF])",
         "&Func_float($1)&\xB6\xC8", 10},
        // degrees of angles
        {"(?<![0-9.])(\\d+)\xA1\xE3(?![CF])",
         "&Func_arabic2Integer($1)&\xB6\xC8", 10},
        // area code and number
        {"(?<![0-9.])(0\\d{2,3}-\\d{7,8})(?![0-9])",
         "&Func_pause_sequence_yao($1)&", 2},
        // area code and number in two groups
        {"(?<![0-9.])(0\\d{2,3})-(\\d{3,4})-(\\d{4})(?![0-9])",
         "&Func_sequence_yao($1)&<pause=|>&Func_sequence_yao($2)&<pause=|>&Func_sequence_yao($3)&", 2},
        // area code in brackets and number
        {"\\((0\\d{2,3})\\)[ ]?(\\d{7,8})(?![0-9])",
         "&Func_sequence_yao($1)&<pause=|>&Func_pause_sequence_yao($2)&", 2},
        // service numbers of ten digits
        {"(?<![0-9.])([48]00)[ -]?(\\d{3})[ -]?(\\d{4})(?![0-9])",
         "&Func_sequence_yao($1)&<pause=|>&Func_sequence_yao($2)&<pause=|>&Func_sequence_yao($3)&", 2},
        // mobile numbers in groups
        {"(?<![0-9.])(1[3-9]\\d)[ -](\\d{4})[ -](\\d{4})(?![0-9])",
         "&Func_sequence_yao($1)&<pause=|>&Func_sequence_yao($2)&<pause=|>&Func_sequence_yao($3)&", 2},
        // mobile numbers with the country code
        {"\\+86[ -]?(1[3-9]\\d{9})(?![0-9])",
         "\xBC\xD3\xB0\xCB\xC1\xF9<pause=|>&Func_pause_sequence_yao($1)&", 2},
        // numbers after a word of calling
        {"(\xB2\xA6\xB4\xF2|\xD6\xC2\xB5\xE7|\xB2\xA6|\xBA\xF4\xBD\xD0|\xB4\xF2\xB5\xE7\xBB\xB0|\xB5\xE7\xBB\xB0|\xC8\xC8\xCF\xDF|\xBA\xC5\xC2\xEB|\xCA\xD6\xBB\xFA\xBA\xC5\xC2\xEB|\xCA\xD6\xBB\xFA\xBA\xC5|\xCA\xD6\xBB\xFA|\xD7\xF9\xBB\xFA|\xB4\xAB\xD5\xE6|\xBF\xCD\xB7\xFE|\xB1\xA8\xBE\xAF|\xBC\xB1\xBE\xC8|\xC7\xF3\xD6\xFA)(\xCA\xC7|\xCE\xAA|:|\xB5\xBD)?(\\d{3,6})(?![0-9.]|[ -]\\d)",
         "&Func_print_origin($1)&&Func_print_origin($2)&&Func_sequence_yao($3)&", 2},
        // long numbers after a word of calling
        {"(\xB2\xA6\xB4\xF2|\xD6\xC2\xB5\xE7|\xB2\xA6|\xBA\xF4\xBD\xD0|\xB4\xF2\xB5\xE7\xBB\xB0|\xB5\xE7\xBB\xB0|\xC8\xC8\xCF\xDF|\xBA\xC5\xC2\xEB|\xCA\xD6\xBB\xFA\xBA\xC5\xC2\xEB|\xCA\xD6\xBB\xFA\xBA\xC5|\xCA\xD6\xBB\xFA|\xD7\xF9\xBB\xFA|\xB4\xAB\xD5\xE6|\xBF\xCD\xB7\xFE|\xB1\xA8\xBE\xAF|\xBC\xB1\xBE\xC8|\xC7\xF3\xD6\xFA)(\xCA\xC7|\xCE\xAA|:|\xB5\xBD)?(\\d{7,12})(?![0-9.]|[ -]\\d)",
         "&Func_print_origin($1)&&Func_print_origin($2)&&Func_pause_sequence_yao($3)&", 2},
        // service numbers before what they serve
        {"(?<![0-9.])(1[0-2]\\d|12\\d{3}|95\\d{3}|96\\d{3}|100\\d{2})(?=\xB1\xA8\xBE\xAF|\xBC\xB1\xBE\xC8|\xBB\xF0\xBE\xAF|\xC7\xF3\xD6\xFA|\xB2\xE9\xD1\xAF|\xC8\xC8\xCF\xDF|\xBF\xCD\xB7\xFE|\xBE\xD9\xB1\xA8|\xD7\xC9\xD1\xAF|\xCD\xB6\xCB\xDF|\xB7\xFE\xCE\xF1|\xB5\xE7\xBB\xB0|\xCA\xD0\xC3\xF1)",
         "&Func_sequence_yao($1)&", 2},
        // numbers too long to count, digit by digit (the eleven-digit rule would take their head)
        {"(?<![0-9.])(\\d{16,})(?![0-9])", "&Func_pause_sequence_yao($1)&", 2},
        // pick-up codes in groups
        {"(\xC8\xA1\xBC\xFE\xC2\xEB|\xC8\xA1\xB2\xCD\xC2\xEB|\xC8\xA1\xB2\xCD\xBA\xC5|\xCC\xE1\xBB\xF5\xC2\xEB)(\xCA\xC7|\xCE\xAA|:)?(\\d{1,6})-(\\d{1,6})-(\\d{1,6})(?![0-9.-])",
         "&Func_print_origin($1)&&Func_print_origin($2)&&Func_sequence_yao($3)&<pause=|>&Func_sequence_yao($4)&<pause=|>&Func_sequence_yao($5)&", 2},
        {"(\xC8\xA1\xBC\xFE\xC2\xEB|\xC8\xA1\xB2\xCD\xC2\xEB|\xC8\xA1\xB2\xCD\xBA\xC5|\xCC\xE1\xBB\xF5\xC2\xEB)(\xCA\xC7|\xCE\xAA|:)?(\\d{1,6})-(\\d{1,6})(?![0-9.-])",
         "&Func_print_origin($1)&&Func_print_origin($2)&&Func_sequence_yao($3)&<pause=|>&Func_sequence_yao($4)&", 2},
        // codes
        {"(QQ|qq|QQ\xBA\xC5\xC2\xEB|QQ\xBA\xC5|qq\xBA\xC5|\xCE\xA2\xD0\xC5\xBA\xC5|\xD1\xE9\xD6\xA4\xC2\xEB|\xD0\xA3\xD1\xE9\xC2\xEB|\xB6\xAF\xCC\xAC\xC2\xEB|\xC3\xDC\xC2\xEB|\xB6\xA9\xB5\xA5\xBA\xC5|\xB6\xA9\xB5\xA5\xB1\xE0\xBA\xC5|\xB5\xA5\xBA\xC5|\xD4\xCB\xB5\xA5\xBA\xC5|\xBF\xEC\xB5\xDD\xB5\xA5\xBA\xC5|\xC8\xA1\xBC\xFE\xC2\xEB|\xC8\xA1\xB2\xCD\xBA\xC5|\xB9\xA4\xBA\xC5|\xB1\xE0\xBA\xC5|\xD5\xCB\xBA\xC5|\xBF\xA8\xBA\xC5|\xCE\xB2\xBA\xC5|\xBB\xE1\xD4\xB1\xBA\xC5|\xD3\xCA\xB1\xE0|\xD3\xCA\xD5\xFE\xB1\xE0\xC2\xEB|\xB7\xD6\xBB\xFA\xBA\xC5|\xB7\xD6\xBB\xFA|\xC9\xED\xB7\xDD\xD6\xA4\xBA\xC5|\xD1\xA7\xBA\xC5|\xB3\xB5\xC5\xC6\xBA\xC5|\xB7\xBF\xBC\xE4\xBA\xC5|\xB7\xBF\xBA\xC5|\xC3\xC5\xC5\xC6\xBA\xC5|\xB7\xBF\xBC\xE4|\xB0\xFC\xCF\xE1)(\xCA\xC7|\xCE\xAA|:)?(\\d{2,6})(?![0-9.]|[ -]\\d)",
         "&Func_print_origin($1)&&Func_print_origin($2)&&Func_sequence_yao($3)&", 2},
        // long codes
        {"(QQ|qq|QQ\xBA\xC5\xC2\xEB|QQ\xBA\xC5|qq\xBA\xC5|\xCE\xA2\xD0\xC5\xBA\xC5|\xD1\xE9\xD6\xA4\xC2\xEB|\xD0\xA3\xD1\xE9\xC2\xEB|\xB6\xAF\xCC\xAC\xC2\xEB|\xC3\xDC\xC2\xEB|\xB6\xA9\xB5\xA5\xBA\xC5|\xB6\xA9\xB5\xA5\xB1\xE0\xBA\xC5|\xB5\xA5\xBA\xC5|\xD4\xCB\xB5\xA5\xBA\xC5|\xBF\xEC\xB5\xDD\xB5\xA5\xBA\xC5|\xC8\xA1\xBC\xFE\xC2\xEB|\xC8\xA1\xB2\xCD\xBA\xC5|\xB9\xA4\xBA\xC5|\xB1\xE0\xBA\xC5|\xD5\xCB\xBA\xC5|\xBF\xA8\xBA\xC5|\xCE\xB2\xBA\xC5|\xBB\xE1\xD4\xB1\xBA\xC5|\xD3\xCA\xB1\xE0|\xD3\xCA\xD5\xFE\xB1\xE0\xC2\xEB|\xB7\xD6\xBB\xFA\xBA\xC5|\xB7\xD6\xBB\xFA|\xC9\xED\xB7\xDD\xD6\xA4\xBA\xC5|\xD1\xA7\xBA\xC5|\xB3\xB5\xC5\xC6\xBA\xC5|\xB7\xBF\xBC\xE4\xBA\xC5|\xB7\xBF\xBA\xC5|\xC3\xC5\xC5\xC6\xBA\xC5|\xB7\xBF\xBC\xE4|\xB0\xFC\xCF\xE1)(\xCA\xC7|\xCE\xAA|:)?(\\d{7,20})(?![0-9.]|[ -]\\d)",
         "&Func_print_origin($1)&&Func_print_origin($2)&&Func_pause_sequence_yao($3)&", 2},
        // rooms
        {"(?<![0-9.])(\\d{3,5})(?=\xCA\xD2(?!\xD3\xD1)|\xB7\xBF\xBC\xE4|\xBA\xC5\xB7\xBF)",
         "&Func_sequence_yao($1)&", 2},
        // letter codes
        {"(?<![A-Za-z0-9])([A-Z]{1,3})-?(\\d{3,6})(?![0-9A-Za-z.%])(?![ ]*[A-Za-z])",
         "&Func_print_origin($1)&&Func_sequence_yao($2)&", 2},
        // long letter codes
        {"(?<![A-Za-z0-9])([A-Z]{1,3})-?(\\d{7,20})(?![0-9A-Za-z.%])(?![ ]*[A-Za-z])",
         "&Func_print_origin($1)&&Func_pause_sequence_yao($2)&", 2},
        // year, month and day with -
        {"(?<![0-9.])(\\d{4})\\-(0?[1-9]|1[0-2])\\-(0?[1-9]|[12]\\d|3[01])(?:\xC8\xD5|\xBA\xC5)?(?![0-9])",
         "&Func_year($1)&\xC4\xEA&Func_arabic2Integer($2)&\xD4\xC2&Func_arabic2Integer($3)&\xC8\xD5", 1},
        // year, month and day with /
        {"(?<![0-9.])(\\d{4})/(0?[1-9]|1[0-2])/(0?[1-9]|[12]\\d|3[01])(?:\xC8\xD5|\xBA\xC5)?(?![0-9])",
         "&Func_year($1)&\xC4\xEA&Func_arabic2Integer($2)&\xD4\xC2&Func_arabic2Integer($3)&\xC8\xD5", 1},
        // year, month and day with .
        {"(?<![0-9.])(\\d{4})\\.(0?[1-9]|1[0-2])\\.(0?[1-9]|[12]\\d|3[01])(?:\xC8\xD5|\xBA\xC5)?(?![0-9])",
         "&Func_year($1)&\xC4\xEA&Func_arabic2Integer($2)&\xD4\xC2&Func_arabic2Integer($3)&\xC8\xD5", 1},
        // year and month with -
        {"(?<![0-9.])(\\d{4})\\-(0?[1-9]|1[0-2])(?![0-9/.\\-])",
         "&Func_year($1)&\xC4\xEA&Func_arabic2Integer($2)&\xD4\xC2", 1},
        // year and month with /
        {"(?<![0-9.])(\\d{4})/(0?[1-9]|1[0-2])(?![0-9/.\\-])",
         "&Func_year($1)&\xC4\xEA&Func_arabic2Integer($2)&\xD4\xC2", 1},
        // years from and to
        {"(?<![0-9.])(\\d{4})(?:-|~|\xD6\xC1|\xB5\xBD)(\\d{4})\xC4\xEA",
         "&Func_year($1)&\xC4\xEA\xB5\xBD&Func_year($2)&\xC4\xEA", 1},
        // month and day before 日 or 号
        {"(?<![0-9.])((?:0?[1-9]|1[0-2])-(?:0?[1-9]|[12]\\d|3[01]))(?:\xC8\xD5|\xBA\xC5)",
         "&Func_MonthDay($1)&", 3},
        // decimals with thousands separators
        {"(?<![0-9.])(\\d{1,3}(?:,\\d{3})+\\.\\d+)",
         "&Func_float($1)&", 10},
        // integers with thousands separators
        {"(?<![0-9.])(\\d{1,3}(?:,\\d{3})+)(?![0-9])",
         "&Func_arabic2Integer($1)&", 10},
        // money, 元
        {"(?<![A-Za-z] )(?<![A-Za-z])(?:\xA3\xA4|RMB|CNY)[ ]?(\\d{1,3}(?:,\\d{3})+\\.\\d+|\\d+\\.\\d+)(?:\xD4\xAA)?(?![ ]*[A-Za-z])",
         "&Func_float($1)&\xD4\xAA", 10},
        // money, 元
        {"(?<![A-Za-z] )(?<![A-Za-z])(?:\xA3\xA4|RMB|CNY)[ ]?(\\d{1,3}(?:,\\d{3})+|\\d+)(?![0-9.])(?:\xD4\xAA)?(?![ ]*[A-Za-z])",
         "&Func_arabic2Integer($1)&\xD4\xAA", 10},
        // money, 美元
        {"(?<![A-Za-z] )(?<![A-Za-z])(?:US\\$|USD|\\$)[ ]?(\\d{1,3}(?:,\\d{3})+\\.\\d+|\\d+\\.\\d+)(?:\xD4\xAA)?(?![ ]*[A-Za-z])",
         "&Func_float($1)&\xC3\xC0\xD4\xAA", 10},
        // money, 美元
        {"(?<![A-Za-z] )(?<![A-Za-z])(?:US\\$|USD|\\$)[ ]?(\\d{1,3}(?:,\\d{3})+|\\d+)(?![0-9.])(?:\xD4\xAA)?(?![ ]*[A-Za-z])",
         "&Func_arabic2Integer($1)&\xC3\xC0\xD4\xAA", 10},
        // money, 港元
        {"(?<![A-Za-z] )(?<![A-Za-z])(?:HK\\$|HKD)[ ]?(\\d{1,3}(?:,\\d{3})+\\.\\d+|\\d+\\.\\d+)(?:\xD4\xAA)?(?![ ]*[A-Za-z])",
         "&Func_float($1)&\xB8\xDB\xD4\xAA", 10},
        // money, 港元
        {"(?<![A-Za-z] )(?<![A-Za-z])(?:HK\\$|HKD)[ ]?(\\d{1,3}(?:,\\d{3})+|\\d+)(?![0-9.])(?:\xD4\xAA)?(?![ ]*[A-Za-z])",
         "&Func_arabic2Integer($1)&\xB8\xDB\xD4\xAA", 10},
        // money, 欧元
        {"(?<![A-Za-z] )(?<![A-Za-z])(?:\xA2\xE3|EUR)[ ]?(\\d{1,3}(?:,\\d{3})+\\.\\d+|\\d+\\.\\d+)(?:\xD4\xAA)?(?![ ]*[A-Za-z])",
         "&Func_float($1)&\xC5\xB7\xD4\xAA", 10},
        // money, 欧元
        {"(?<![A-Za-z] )(?<![A-Za-z])(?:\xA2\xE3|EUR)[ ]?(\\d{1,3}(?:,\\d{3})+|\\d+)(?![0-9.])(?:\xD4\xAA)?(?![ ]*[A-Za-z])",
         "&Func_arabic2Integer($1)&\xC5\xB7\xD4\xAA", 10},
        // money, 英镑
        {"(?<![A-Za-z] )(?<![A-Za-z])(?:\xA1\xEA|GBP)[ ]?(\\d{1,3}(?:,\\d{3})+\\.\\d+|\\d+\\.\\d+)(?:\xD4\xAA)?(?![ ]*[A-Za-z])",
         "&Func_float($1)&\xD3\xA2\xB0\xF7", 10},
        // money, 英镑
        {"(?<![A-Za-z] )(?<![A-Za-z])(?:\xA1\xEA|GBP)[ ]?(\\d{1,3}(?:,\\d{3})+|\\d+)(?![0-9.])(?:\xD4\xAA)?(?![ ]*[A-Za-z])",
         "&Func_arabic2Integer($1)&\xD3\xA2\xB0\xF7", 10},
        // money, 日元
        {"(?<![A-Za-z] )(?<![A-Za-z])(?:JPY|JP\xA3\xA4)[ ]?(\\d{1,3}(?:,\\d{3})+\\.\\d+|\\d+\\.\\d+)(?:\xD4\xAA)?(?![ ]*[A-Za-z])",
         "&Func_float($1)&\xC8\xD5\xD4\xAA", 10},
        // money, 日元
        {"(?<![A-Za-z] )(?<![A-Za-z])(?:JPY|JP\xA3\xA4)[ ]?(\\d{1,3}(?:,\\d{3})+|\\d+)(?![0-9.])(?:\xD4\xAA)?(?![ ]*[A-Za-z])",
         "&Func_arabic2Integer($1)&\xC8\xD5\xD4\xAA", 10},
        // two of a unit: 两小时, 两公里
        {"(?<![0-9.])2[ ]?(km/h|km|cm|mm|m/s|m|kg|mg|g|ml|mL|L|kWh|kW|min|h|s|t|ft|mph)(?![A-Za-z0-9])(?![ ]*[A-Za-z])",
         "\xC1\xBD&Func_Only_EngUnit($1)&", 10},
        // decimals with units
        {"(?<![0-9.])(\\d+\\.\\d+)[ ]?(km/h|km|cm|mm|m/s|m|kg|mg|g|ml|mL|L|kWh|kW|mAh|Hz|MHz|GHz|dB|min|ms|h|s|t|ft|mph|Mbps|kbps)(?![A-Za-z0-9])(?![ ]*[A-Za-z])",
         "&Func_float($1)&&Func_Only_EngUnit($2)&", 10},
        // integers with units
        {"(?<![0-9.])(\\d+[ ]?(?:km/h|km|cm|mm|m/s|m|kg|mg|g|ml|mL|L|kWh|kW|mAh|Hz|MHz|GHz|dB|min|ms|h|s|t|ft|mph|Mbps|kbps))(?![A-Za-z0-9])(?![ ]*[A-Za-z])",
         "&Func_Int_EngUnit($1)&", 10},
        // ordinals
        {"\xB5\xDA(\\d{1,3}(?:,\\d{3})+|\\d+)",
         "\xB5\xDA&Func_arabic2Integer($1)&", 10},
        // two before a measure word
        {"(?<![0-9.])(2)(?![0-9.,])[ ]?(?=\xB5\xE3|\xC4\xEA(?!\xBC\xB6|\xB4\xFA)|\xCC\xEC|\xD6\xDC|\xD0\xA1\xCA\xB1|\xB7\xD6\xD6\xD3|\xC3\xEB\xD6\xD3|\xC3\xEB|\xB1\xB6|\xD6\xD6|\xCF\xEE|\xC3\xFB|\xCA\xD7|\xB2\xBF|\xBC\xAF|\xB3\xA1|\xB2\xE3|\xBC\xE4|\xCC\xD7|\xB7\xDD|\xC6\xAA|\xB5\xC0|\xCC\xCB|\xB1\xE9|\xB8\xF6\xD4\xC2|\xC3\xC5|\xBD\xDA|\xD7\xF9|\xCB\xF9|\xBC\xDC|\xCB\xD2|\xBF\xC5|\xC1\xA3|\xCD\xEB|\xBA\xD0|\xB0\xFC|\xCF\xE4|\xB4\xFC|\xD6\xA7|\xB8\xF9|\xB0\xD1|\xC6\xAC|\xBE\xE4|\xBF\xDA|\xBB\xA7|\xB6\xD4|\xB8\xB1|\xC5\xCC|\xBE\xD6|\xC2\xD6|\xBD\xEC|\xCD\xED|\xD2\xB9|\xD0\xC7\xC6\xDA|\xBD\xEF|\xC1\xBD|\xB6\xD6|\xC9\xFD|\xBF\xCB|\xC7\xA7\xBF\xCB|\xB9\xAB\xBD\xEF|\xB9\xAB\xC0\xEF|\xC3\xD7|\xC0\xE5\xC3\xD7|\xBA\xC1\xC3\xD7|\xC4\xB6|\xD4\xAA|\xBF\xE9|\xC3\xAB|\xBD\xC7|\xB7\xD6(?!\xD6\xAE))",
         "\xC1\xBD", 10},
        // blood pressure, high over low
        {"(\xD1\xAA\xD1\xB9(?:\xCA\xC7|\xCE\xAA|:)?)(\\d{2,3})/(\\d{2,3})(?![0-9/])",
         "&Func_print_origin($1)&&Func_arabic2Integer($2)&\xB1\xC8&Func_arabic2Integer($3)&", 2},
        // scores after 比分
        {"(\xB1\xC8\xB7\xD6\xCA\xC7|\xB1\xC8\xB7\xD6\xCE\xAA|\xB1\xC8\xB7\xD6)(\\d{1,3}):(\\d{1,3})(?![0-9:])",
         "&Func_print_origin($1)&&Func_arabic2Integer($2)&\xB1\xC8&Func_arabic2Integer($3)&", 2},
        // scores after 以: one or three digits after the colon, or a win, a loss or an end after
        // it (以21:19获胜); else 以 sets a time of day (会议以9:30开始)
        {"(\xD2\xD4)(\\d{1,3}):(\\d|\\d{3})(?![0-9:])",
         "&Func_print_origin($1)&&Func_arabic2Integer($2)&\xB1\xC8&Func_arabic2Integer($3)&", 2},
        {"(\xD2\xD4)(\\d{1,3}):(\\d{2})(?![0-9:])(?=\xBB\xF1\xCA\xA4|\xC8\xA1\xCA\xA4|\xCA\xA4|\xD5\xBD\xCA\xA4|\xBB\xF7\xB0\xDC|\xB4\xF2\xB0\xDC|\xC1\xEC\xCF\xC8|\xC2\xE4\xBA\xF3|\xB8\xE6\xB8\xBA|\xB8\xBA\xD3\xDA|\xCA\xE4|\xD3\xAE|\xCF\xD5\xCA\xA4|\xCD\xEA\xCA\xA4|\xB4\xF3\xCA\xA4|\xC1\xA6\xBF\xCB|\xC4\xC3\xCF\xC2|\xBD\xE1\xCA\xF8|\xCA\xD5\xB9\xD9|\xC4\xE6\xD7\xAA|\xBD\xFA\xBC\xB6|\xB6\xE1\xB9\xDA|\xCC\xD4\xCC\xAD|\xB5\xC4\xB1\xC8\xB7\xD6|\xB8\xE6\xBD\xDD|\xBB\xF7\xC0\xA3|\xBA\xE1\xC9\xA8|\xC1\xE3\xB7\xE2)",
         "&Func_print_origin($1)&&Func_arabic2Integer($2)&\xB1\xC8&Func_arabic2Integer($3)&", 2},
        // two digits after a colon that make no time of day (25:23) are a score
        {"(?<![0-9.:])(?!(?:[01]?\\d|2[0-3]):[0-5]\\d(?![0-9])|24:00(?![0-9]))(\\d{1,2}):(\\d{2})(?![0-9:])",
         "&Func_arabic2Integer($1)&\xB1\xC8&Func_arabic2Integer($2)&", 10},
        // a code after a colon that follows 码, 号 or 数字 (验证码是6位数字：395012)
        {"(?<=\xC2\xEB|\xBA\xC5|\xCA\xFD\xD7\xD6):[ ]?(\\d{3,20})(?![0-9.])",
         "<pause=|>&Func_sequence_yao($1)&", 2},
        // sums: = is 等于, - before one is 减 (5+3=8, 10-3=7)
        {"(?<![0-9.])(\\d+)[ ]?-[ ]?(\\d+)(?=[ ]?=[ ]?-?\\d)",
         "&Func_arabic2Integer($1)&\xBC\xF5&Func_arabic2Integer($2)&", 10},
        {"(?<=[0-9])[ ]?=[ ]?(?=-?\\d)", "\xB5\xC8\xD3\xDA", 10},
        // versions and addresses of three or four numbers with dots (3.2.1版本)
        {"(?<![0-9.])(\\d+)\\.(\\d+)\\.(\\d+)\\.(\\d+)(?![0-9]|\\.\\d)",
         "&Func_arabic2Integer($1)&\xB5\xE3&Func_arabic2Integer($2)&\xB5\xE3&Func_arabic2Integer($3)&\xB5\xE3&Func_arabic2Integer($4)&", 10},
        {"(?<![0-9.])(\\d+)\\.(\\d+)\\.(\\d+)(?![0-9]|\\.\\d)",
         "&Func_arabic2Integer($1)&\xB5\xE3&Func_arabic2Integer($2)&\xB5\xE3&Func_arabic2Integer($3)&", 10},
        // heights: 1米85 is 一米八五, 2米05 两米零五
        {"(?<![0-9.])1\xC3\xD7(\\d)(\\d)(?![0-9])",
         "\xD2\xBB\xC3\xD7&Func_arabic2Integer($1)&&Func_arabic2Integer($2)&", 10},
        {"(?<![0-9.])2\xC3\xD7(\\d)(\\d)(?![0-9])",
         "\xC1\xBD\xC3\xD7&Func_arabic2Integer($1)&&Func_arabic2Integer($2)&", 10},
        // 1 naming a route, a gear, a key, a line or a building keeps its first tone (1路, 1档,
        // 按1键, 1号线), as a count does not (1次, 1个)
        {"(?<![0-9.])1(?![0-9.,])(?=\xC2\xB7(?!\xB3\xCC|\xC9\xCF|\xB9\xFD)|\xB5\xB5|\xBC\xFC|\xBA\xC5\xCF\xDF|\xB6\xB0|\xB5\xA5\xD4\xAA|\xC6\xB5\xB5\xC0|\xB3\xB5\xB5\xC0|\xD5\xBE\xCC\xA8)",
         "<py=yi1>\xD2\xBB</py>", 2},
        // 得了 after a verb at the end of a clause is a potential complement (跑得了吗, 来得了):
        // de liao3, not le
        {"(?<=\xC5\xDC|\xC0\xB4|\xC8\xA5|\xD7\xDF|\xB3\xD4|\xBA\xC8|\xD7\xF6|\xB8\xC9|\xB0\xEC|\xD3\xC3|\xBB\xD8|\xB5\xBD|\xB8\xCF|\xB7\xC9|\xB6\xAF|\xCB\xAF|\xB4\xA9|\xC4\xC3|\xB0\xE1|\xD0\xDE|\xD6\xCE|\xBC\xC7|\xCD\xFC|\xC6\xF0|\xB3\xC5|\xBF\xB8|\xB0\xEF|\xB9\xDC|\xCD\xEA|\xB3\xC9|\xBF\xBC|\xCD\xE6|\xB9\xFD|\xBF\xAA|\xC2\xF2|\xD0\xB4|\xD1\xA7|\xCB\xB5|\xCC\xFD|\xBF\xB4|\xD7\xA1|\xBB\xEE|\xBE\xC8|\xBD\xD3|\xCB\xCD|\xB7\xC5|\xD3\xAE|\xCD\xA3|\xB5\xB2|\xCC\xD3|\xB6\xE3|\xC0\xB9|\xD7\xA5|\xD7\xB7|\xCA\xDC|\xC8\xCC|\xB2\xC2|\xB4\xF0|\xD5\xD2|\xB5\xC8)\xB5\xC3\xC1\xCB(?=\xC2\xF0|\xB0\xC9|\xC4\xD8|\xC3\xB4|\xB0\xA1|\xA1\xA3|\xA3\xAC|[,.!?;:]|$)",
         "<py=de5/liao3>\xB5\xC3\xC1\xCB</py>", 2},
        // ratios: no time has three digits after its colon
        {"(?<![0-9.:])(\\d+):(\\d{3,})(?![0-9:])",
         "&Func_arabic2Integer($1)&\xB1\xC8&Func_arabic2Integer($2)&", 10},
        // times
        {"(?<![0-9.])(\\d+)\xA1\xC1(\\d+)",
         "&Func_arabic2Integer($1)&\xB3\xCB&Func_arabic2Integer($2)&", 10},
        // scores
        {"(?<![0-9.])(\\d{1,3}):(\\d)(?![0-9:])",
         "&Func_arabic2Integer($1)&\xB1\xC8&Func_arabic2Integer($2)&", 10},
        // month and day with /: October to December, or before a time of day, a weekday, 号 or 日
        {"(?<![0-9./])(1[0-2])/(0?[1-9]|[12]\\d|3[01])(?![0-9/.])(?:\xC8\xD5|\xBA\xC5)?",
         "&Func_arabic2Integer($1)&\xD4\xC2&Func_arabic2Integer($2)&\xC8\xD5", 3},
        {"(?<![0-9./])(0?[1-9])/(0?[1-9]|[12]\\d|3[01])(?:\xC8\xD5|\xBA\xC5)?(?![0-9/.])(?=\xC9\xCF\xCE\xE7|\xCF\xC2\xCE\xE7|\xCD\xED\xC9\xCF|\xD4\xE7\xC9\xCF|\xD6\xD0\xCE\xE7|\xC1\xE8\xB3\xBF|\xB0\xF8\xCD\xED|\xD6\xDC|\xD0\xC7\xC6\xDA|[ ]?\\d{1,2}:\\d{2})",
         "&Func_arabic2Integer($1)&\xD4\xC2&Func_arabic2Integer($2)&\xC8\xD5", 3},
        {"(?<![0-9./])(0?[1-9])/(0?[1-9]|[12]\\d|3[01])(?:\xC8\xD5|\xBA\xC5)(?![0-9/.])",
         "&Func_arabic2Integer($1)&\xD4\xC2&Func_arabic2Integer($2)&\xC8\xD5", 3},
        // fractions
        {"(?<![0-9.])(?<![0-9/])(\\d+)/(\\d+)(?![0-9/])",
         "&Func_arabic2Integer($2)&\xB7\xD6\xD6\xAE&Func_arabic2Integer($1)&", 10},
        // ranges of percentages (10%-20%, 1.5%~2%): the second is no negative one
        {"(?<![0-9.])(\\d+)%(?:-|~|\xD6\xC1|\xB5\xBD)(\\d+)%",
         "\xB0\xD9\xB7\xD6\xD6\xAE&Func_arabic2Integer($1)&\xB5\xBD\xB0\xD9\xB7\xD6\xD6\xAE&Func_arabic2Integer($2)&", 10},
        {"(?<![0-9.])(\\d+\\.\\d+)%(?:-|~|\xD6\xC1|\xB5\xBD)(\\d+)%",
         "\xB0\xD9\xB7\xD6\xD6\xAE&Func_float($1)&\xB5\xBD\xB0\xD9\xB7\xD6\xD6\xAE&Func_arabic2Integer($2)&", 10},
        {"(?<![0-9.])(\\d+)%(?:-|~|\xD6\xC1|\xB5\xBD)(\\d+\\.\\d+)%",
         "\xB0\xD9\xB7\xD6\xD6\xAE&Func_arabic2Integer($1)&\xB5\xBD\xB0\xD9\xB7\xD6\xD6\xAE&Func_float($2)&", 10},
        {"(?<![0-9.])(\\d+\\.\\d+)%(?:-|~|\xD6\xC1|\xB5\xBD)(\\d+\\.\\d+)%",
         "\xB0\xD9\xB7\xD6\xD6\xAE&Func_float($1)&\xB5\xBD\xB0\xD9\xB7\xD6\xD6\xAE&Func_float($2)&", 10},
        // and with the sign on the second alone (10-20%)
        {"(?<![0-9.])(\\d+)(?:-|~|\xD6\xC1|\xB5\xBD)(\\d+)%",
         "\xB0\xD9\xB7\xD6\xD6\xAE&Func_arabic2Integer($1)&\xB5\xBD\xB0\xD9\xB7\xD6\xD6\xAE&Func_arabic2Integer($2)&", 10},
        // seasons and years from and to (2023-2024赛季): years, not thousands
        {"(?<![0-9.])((?:19|20)\\d{2})(?:-|~|\xD6\xC1|\xB5\xBD)((?:19|20)\\d{2})(?=\xC8\xFC\xBC\xBE|\xD1\xA7\xC4\xEA|\xC4\xEA\xB6\xC8|\xB2\xC6\xC4\xEA)",
         "&Func_year($1)&\xB5\xBD&Func_year($2)&", 1},
        // negative percentages
        {"(?<![0-9A-Za-z.])-(\\d+\\.\\d+)%",
         "\xB8\xBA\xB0\xD9\xB7\xD6\xD6\xAE&Func_float($1)&", 10},
        // negative percentages
        {"(?<![0-9A-Za-z.])-(\\d+)%",
         "\xB8\xBA\xB0\xD9\xB7\xD6\xD6\xAE&Func_arabic2Integer($1)&", 10},
        // negative numbers
        {"(?<![0-9A-Za-z.])-(\\d+\\.\\d+)(?![0-9.\\-/:])",
         "\xB8\xBA&Func_float($1)&", 10},
        // negative numbers
        {"(?<![0-9A-Za-z.])-(\\d+)(?![0-9.\\-/:%])",
         "\xB8\xBA&Func_arabic2Integer($1)&", 10},
        // a decimal's last digit 1 keeps its first tone before what follows (30.1万, 0.1秒)
        {"(?<![0-9.])(\\d+)\\.1(?![0-9%])",
         "&Func_arabic2Integer($1)&\xB5\xE3<py=yi1>\xD2\xBB</py>", 10},
        {"(?<![0-9.])(\\d+)\\.(\\d)1(?![0-9%])",
         "&Func_arabic2Integer($1)&\xB5\xE3&Func_arabic2Integer($2)&<py=yi1>\xD2\xBB</py>", 10},
        // 一 naming a weekday keeps its first tone (周一, 星期一上午), as one time does not (每周一次)
        {"(?<=\xD6\xDC|\xD0\xC7\xC6\xDA|\xC0\xF1\xB0\xDD)\xD2\xBB(?!\xB4\xCE|\xB1\xE9|\xBB\xD8|\xCC\xCB|\xB8\xF6|\xCC\xEC|\xD6\xD6|\xCE\xBB|\xB1\xBE|\xD5\xC5|\xCC\xA8|\xB2\xBF|\xB3\xA1|\xB6\xD9|\xC2\xD6|\xC5\xFA|\xB7\xDD|\xC4\xEA|\xD6\xDC|\xD4\xC2|\xB0\xEB)",
         "<py=yi1>\xD2\xBB</py>", 2},
    };
}

std::vector<TnRule> behind_english_rules() {
    return {
        // mail addresses
        {"([A-Za-z0-9][A-Za-z0-9._-]*@[A-Za-z0-9-]+(?:\\.[A-Za-z0-9-]+)+)", "&Func_UrlDE($1)&", 2},
        // web addresses: the scheme is not said, "/" is 斜杠
        {"(?:[Hh][Tt][Tt][Pp][Ss]?://)?([A-Za-z0-9-]+(?:\\.[A-Za-z0-9-]+)*\\.(?:com|cn|net|org|gov|edu|io|cc|tv|info|top)(?![A-Za-z0-9]))",
         "&Func_UrlDE($1)&", 2},
        {"(?<=[A-Za-z0-9])/(?=[A-Za-z])", "\xD0\xB1\xB8\xDC", 2},
    };
}

std::vector<ettstool::ArchiveMember> answer_dictionary_members() {
    const std::vector<std::pair<std::string, std::string>> kMoney = {
        {"$", "\xC3\xC0\xD4\xAA"},  // $ 美元
        {"US$", "\xC3\xC0\xD4\xAA"},  // US$ 美元
        {"USD", "\xC3\xC0\xD4\xAA"},  // USD 美元
        {"\xA3\xA4", "\xD4\xAA"},  // ￥ 元
        {"RMB", "\xC8\xCB\xC3\xF1\xB1\xD2"},  // RMB 人民币
        {"CNY", "\xC8\xCB\xC3\xF1\xB1\xD2"},  // CNY 人民币
        {"HK$", "\xB8\xDB\xD4\xAA"},  // HK$ 港元
        {"HKD", "\xB8\xDB\xD4\xAA"},  // HKD 港元
        {"\xA2\xE3", "\xC5\xB7\xD4\xAA"},  // € 欧元
        {"EUR", "\xC5\xB7\xD4\xAA"},  // EUR 欧元
        {"\xA1\xEA", "\xD3\xA2\xB0\xF7"},  // ￡ 英镑
        {"GBP", "\xD3\xA2\xB0\xF7"},  // GBP 英镑
        {"JPY", "\xC8\xD5\xD4\xAA"},  // JPY 日元
    };
    const std::vector<std::pair<std::string, std::string>> kUnits = {
        {"km/h", "\xB9\xAB\xC0\xEF\xC3\xBF\xD0\xA1\xCA\xB1"},  // km/h 公里每小时
        {"km", "\xB9\xAB\xC0\xEF"},  // km 公里
        {"cm", "\xC0\xE5\xC3\xD7"},  // cm 厘米
        {"mm", "\xBA\xC1\xC3\xD7"},  // mm 毫米
        {"m", "\xC3\xD7"},  // m 米
        {"m/s", "\xC3\xD7\xC3\xBF\xC3\xEB"},  // m/s 米每秒
        {"kg", "\xC7\xA7\xBF\xCB"},  // kg 千克
        {"mg", "\xBA\xC1\xBF\xCB"},  // mg 毫克
        {"g", "\xBF\xCB"},  // g 克
        {"t", "\xB6\xD6"},  // t 吨
        {"ml", "\xBA\xC1\xC9\xFD"},  // ml 毫升
        {"mL", "\xBA\xC1\xC9\xFD"},  // mL 毫升
        {"L", "\xC9\xFD"},  // L 升
        {"kWh", "\xC7\xA7\xCD\xDF\xCA\xB1"},  // kWh 千瓦时
        {"kW", "\xC7\xA7\xCD\xDF"},  // kW 千瓦
        {"mAh", "\xBA\xC1\xB0\xB2\xCA\xB1"},  // mAh 毫安时
        {"Hz", "\xBA\xD5\xD7\xC8"},  // Hz 赫兹
        {"MHz", "\xD5\xD7\xBA\xD5\xD7\xC8"},  // MHz 兆赫兹
        {"GHz", "\xBC\xAA\xBA\xD5\xD7\xC8"},  // GHz 吉赫兹
        {"dB", "\xB7\xD6\xB1\xB4"},  // dB 分贝
        {"min", "\xB7\xD6\xD6\xD3"},  // min 分钟
        {"ms", "\xBA\xC1\xC3\xEB"},  // ms 毫秒
        {"h", "\xD0\xA1\xCA\xB1"},  // h 小时
        {"s", "\xC3\xEB"},  // s 秒
        {"ft", "\xD3\xA2\xB3\xDF"},  // ft 英尺
        {"mph", "\xD3\xA2\xC0\xEF\xC3\xBF\xD0\xA1\xCA\xB1"},  // mph 英里每小时
        {"Mbps", "\xD5\xD7\xB1\xC8\xCC\xD8\xC3\xBF\xC3\xEB"},  // Mbps 兆比特每秒
        {"kbps", "\xC7\xA7\xB1\xC8\xCC\xD8\xC3\xBF\xC3\xEB"},  // kbps 千比特每秒
    };
    const std::vector<std::string> kSpecialPhone = {
        "110",  // 110
        "112",  // 112
        "114",  // 114
        "119",  // 119
        "120",  // 120
        "122",  // 122
        "12306",  // 12306
        "12315",  // 12315
        "12345",  // 12345
        "12348",  // 12348
        "12355",  // 12355
        "12358",  // 12358
        "12369",  // 12369
        "12377",  // 12377
        "12580",  // 12580
        "95105",  // 95105
        "95188",  // 95188
        "95511",  // 95511
        "95518",  // 95518
        "95533",  // 95533
        "95555",  // 95555
        "95559",  // 95559
        "95566",  // 95566
        "95588",  // 95588
        "95595",  // 95595
        "95599",  // 95599
        "96110",  // 96110
        "10000",  // 10000
        "10010",  // 10010
        "10086",  // 10086
    };

    // Every full-width form of U+FF01..U+FF5E: GBK keeps them in order at A3A1..A3FE, but for
    // U+FF04 and U+FF5E, which it keeps at A1E7 and A1AB (A3A4 is the yuan sign and A3FE the
    // macron). The ideographic space reads as a blank without an entry (a map value cannot be
    // blank).
    std::vector<std::pair<std::string, std::string>> sbc;
    for (int b = 0xA1; b <= 0xFE; ++b) {
        if (b == 0xA4 || b == 0xFE) continue;
        sbc.push_back({std::string{'\xA3', static_cast<char>(b)}, std::string(1, static_cast<char>(b - 0x80))});
    }
    sbc.push_back({"\xA1\xE7", "$"});
    sbc.push_back({"\xA1\xAB", "~"});
    std::vector<ettstool::ArchiveMember> members = dictionary_members();
    set_member(members, "SBC2arabic.txt", map_member(sbc));
    set_member(members, "money.txt", map_member(kMoney));
    set_member(members, "EngToChnUnit.txt", map_member(kUnits));
    std::vector<std::string> phones = kSpecialPhone;
    std::sort(phones.begin(), phones.end());
    set_member(members, "SpecialPhone.txt", list_member(phones));
    return members;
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
