#include "whole_engine_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <sstream>

#include "crf_model_writer.h"
#include "phrase_len_writer.h"
#include "phrasing_writer.h"
#include "polyphone_writer.h"
#include "seg_dict_writer.h"
#include "tn_data_writer.h"

namespace ettstool {

namespace {

// "term TAB value TAB reading+tag|tag and weight" in GBK: the words of the Mandarin sentences the
// tests and benchmarks speak.
const char* const kDictionary[] = {
    "\xBD\xF1\xCC\xEC\t20\tjin1tian1+t|t9",      // 今天
    "\xCF\xC2\xCE\xE7\t20\txia4wu3+t|t9",        // 下午
    "\xC8\xFD\t5\tsan1+m|m5",                    // 三
    "\xB5\xE3\t5\tdian3+q|q5",                   // 点
    "\xCE\xD2\xC3\xC7\t20\two3men5+r|r9",        // 我们
    "\xD4\xDA\t5\tzai4+p|p5",                    // 在
    "\xB9\xAB\xCB\xBE\t20\tgong1si1+n|n9",       // 公司
    "\xC3\xC5\xBF\xDA\t20\tmen2kou3+n|n9",       // 门口
    "\xBC\xFB\xC3\xE6\t20\tjian4mian4+v|v9",     // 见面
    "\xB0\xC9\t5\tba5+y|y5",                     // 吧
    "\xC7\xEB\t5\tqing3+v|v5",                   // 请
    "\xCC\xE1\xD0\xD1\t20\tti2xing3+v|v9",       // 提醒
    "\xCE\xD2\t5\two3+r|r5",                     // 我
    "\xC3\xF7\xCC\xEC\t20\tming2tian1+t|t9",     // 明天
    "\xD4\xE7\xC9\xCF\t20\tzao3shang5+t|t9",     // 早上
    "\xC6\xDF\t5\tqi1+m|m5",                     // 七
    "\xB8\xF8\t5\tgei3+p|p5",                    // 给
    "\xC2\xE8\xC2\xE8\t20\tma1ma5+n|n9",         // 妈妈
    "\xB4\xF2\t5\tda3+v|v5",                     // 打
    "\xB5\xE7\xBB\xB0\t20\tdian4hua4+n|n9",      // 电话
    "\xB5\xC4\t5\tde5+u|u5",                     // 的
    "\xCC\xEC\xC6\xF8\t20\ttian1qi4+n|n9",       // 天气
    "\xB6\xE0\xD4\xC6\t20\tduo1yun2+n|n9",       // 多云
    "\xCE\xF7\xB7\xE7\t20\txi1feng1+n|n9",       // 西风
    "\xC7\xE1\xCE\xA2\t20\tqing1wei1+a|a9",      // 轻微
    "\xC6\xF8\xCE\xC2\t20\tqi4wen1+n|n9",        // 气温
    "\xCA\xCA\xD2\xCB\t20\tshi4yi2+a|a9",        // 适宜
    "\xC4\xE3\t5\tni3+r|r5",                     // 你
    "\xBA\xC3\t5\thao3+a|a5",                    // 好
    "\xCA\xC0\xBD\xE7\t20\tshi4jie4+n|n9",       // 世界
    // Every character on its own too: the normaliser keeps only characters the dictionary holds.
    "\xBD\xF1\t5\tjin1+t|t5",                    // 今
    "\xCC\xEC\t5\ttian1+n|n5",                   // 天
    "\xCF\xC2\t5\txia4+f|f5",                    // 下
    "\xCE\xE7\t5\twu3+t|t5",                     // 午
    "\xC3\xC7\t5\tmen5+k|k5",                    // 们
    "\xB9\xAB\t5\tgong1+a|a5",                   // 公
    "\xCB\xBE\t5\tsi1+n|n5",                     // 司
    "\xC3\xC5\t5\tmen2+n|n5",                    // 门
    "\xBF\xDA\t5\tkou3+n|n5",                    // 口
    "\xBC\xFB\t5\tjian4+v|v5",                   // 见
    "\xC3\xE6\t5\tmian4+n|n5",                   // 面
    "\xCC\xE1\t5\tti2+v|v5",                     // 提
    "\xD0\xD1\t5\txing3+v|v5",                   // 醒
    "\xC3\xF7\t5\tming2+a|a5",                   // 明
    "\xD4\xE7\t5\tzao3+a|a5",                    // 早
    "\xC9\xCF\t5\tshang4+f|f5",                  // 上
    "\xC2\xE8\t5\tma1+n|n5",                     // 妈
    "\xB5\xE7\t5\tdian4+n|n5",                   // 电
    "\xBB\xB0\t5\thua4+n|n5",                    // 话
    "\xC6\xF8\t5\tqi4+n|n5",                     // 气
    "\xB6\xE0\t5\tduo1+a|a5",                    // 多
    "\xD4\xC6\t5\tyun2+n|n5",                    // 云
    "\xCE\xF7\t5\txi1+f|f5",                     // 西
    "\xB7\xE7\t5\tfeng1+n|n5",                   // 风
    "\xC7\xE1\t5\tqing1+a|a5",                   // 轻
    "\xCE\xA2\t5\twei1+a|a5",                    // 微
    "\xCE\xC2\t5\twen1+a|a5",                    // 温
    "\xCA\xCA\t5\tshi4+v|v5",                    // 适
    "\xD2\xCB\t5\tyi2+a|a5",                     // 宜
    "\xCA\xC0\t5\tshi4+n|n5",                    // 世
    "\xBD\xE7\t5\tjie4+n|n5",                    // 界
    // 成为了 is 成为 and 了, not 成 and 为了 (wei4).
    "\xB3\xC9\xCE\xAA\xC1\xCB\t1023\tcheng2wei2le5+v|v9",  // 成为了
    // 一觉醒来 is 一觉 and 醒来 (jiao4), not 一 and 觉醒 (jue2).
    "\xD2\xBB\xBE\xF5\xD0\xD1\xC0\xB4\t1023\tyi1jiao4xing3lai2+l|l9",  // 一觉醒来
};

// "word phones", each syllable's stress 0, 1 or 2 after its last phone (the front end closes a
// syllable there): the words of the English sentences the tests and benchmarks speak, so that
// none is spelled letter by letter.
const char* const kLexicon[] = {
    "the dh ah0", "quick k w ih k1", "brown b r aw n1", "fox f aa k s1", "jumps jh ah m p s1", "over ow1 v er0",
    "lazy l ey1 z iy0", "dog d ao g1", "near n ih r1", "river r ih1 v er0", "bank b ae ng k1", "please p l iy z1",
    "remind r iy0 m ay n d1", "me m iy1", "to t uw1", "call k ao l1", "my m ay1", "mother m ah1 dh er0",
    "at ae t1", "seven s eh1 v ah n0", "o'clock ah0 k l aa k1", "o ow1", "clock k l aa k1",
    "tomorrow t ah0 m aa1 r ow2", "evening iy1 v n ih ng0", "weather w eh1 dh er0", "will w ih l1", "be b iy1",
    "cloudy k l aw1 d iy0", "with w ih dh1", "a ah0", "light l ay t1", "breeze b r iy z1", "from f r ah m1",
    "west w eh s t1", "hello hh ah0 l ow1", "there dh eh r1", "how hh aw1", "are aa r1", "you y uw1",
    "today t ah0 d ey1",
};

}  // namespace

std::vector<g2ptool::LexEntry> whole_engine_eng_lexicon() {
    std::vector<g2ptool::LexEntry> out;
    for (const char* line : kLexicon) {
        std::istringstream in(line);
        g2ptool::LexEntry e;
        in >> e.word;
        for (std::string phone; in >> phone;) {
            const char last = phone.back();
            const bool stressed = last >= '0' && last <= '2';
            if (stressed) phone.pop_back();
            e.codes.push_back(g2ptool::lex_code(phone, stressed ? last - '0' + 1 : 0));
        }
        out.push_back(e);
    }
    return out;
}

namespace {

// The signs an English run holds besides ASCII: degrees (°, ℃, ℉) and the euro, pound and yuan
// signs (full-width forms too), which the English front end reads.
#define ZL_RUN_SIGNS "\\xA1\\xE3|\\xA1\\xE6|\\xA8\\x48|\\xA2\\xE3|\\x81\\x30\\x84[\\x35\\x36]|\\xA1\\xEA|\\xA3\\xA4"
#define ZL_RUN_NEXT "(?:[A-Za-z0-9$(\"'#+=-]|\\xA2\\xE3|\\x81\\x30\\x84[\\x35\\x36]|\\xA1\\xEA|\\xA3\\xA4)"
// An English run: it begins with a letter, or with a number (a sign before it) that English
// words follow ("3 people left", "#1 hit", "€200 is"); then word characters (ASCII and the signs
// above: a hanzi ends the run), the marks that may stand between two of them, and blanks between
// words.
const char* const kEnglishRun =
    "((?:[A-Za-z]|(?:[$#+-]|" ZL_RUN_SIGNS ")?[0-9]+(?:[.,:/][0-9]+)*(?=[ ]+[A-Za-z]{2}))"
    "(?:[A-Za-z0-9$%&@#'+*/=_~()\"-]|" ZL_RUN_SIGNS
    "|(?<=[ 0-9][AaPp])[.][Mm][.]"  // a.m. and p.m. keep their last stop
    "|[.,:;!?]+(?=[ ]*" ZL_RUN_NEXT ")"
    "|[ ]+(?=" ZL_RUN_NEXT "))*)";
// A run that begins with a number where the Chinese number rules would take it first: a number
// two English words follow ("3 people left." at the start of an answer) or a sum written with
// blanks ("5 + 3 = 8"), or an ordinal before a word ("1st place"). A number before one word
// (3 km) stays with the Chinese rules.
const char* const kEnglishNumberRun =
    "((?:[0-9]+(?=[ ]+[A-Za-z]{2,}[ ]+[A-Za-z])|[0-9]+(?=[ ]+[+=][ ]+[0-9])|[0-9]+(?:st|nd|rd|th)(?=[ ]+[A-Za-z]{2}))"
    "(?:[A-Za-z0-9$%&@#'+*/=_~()\"-]|" ZL_RUN_SIGNS
    "|(?<=[ 0-9][AaPp])[.][Mm][.]"
    "|[.,:;!?]+(?=[ ]*" ZL_RUN_NEXT ")"
    "|[ ]+(?=" ZL_RUN_NEXT "))*)";
#undef ZL_RUN_NEXT
#undef ZL_RUN_SIGNS

// Quantity words, the scales 万, 千 and 亿 and the units among them: a 2 before one reads 两, and
// a number with "+" before one reads with 多.
const char* const kQuantityWords[] = {
    "\xB8\xF6"  /* 个 */,
    "\xD6\xBB"  /* 只 */,
    "\xBD\xEF"  /* 斤 */,
    "\xC8\xCB"  /* 人 */,
    "\xB1\xBE"  /* 本 */,
    "\xBC\xFE"  /* 件 */,
    "\xD5\xC5"  /* 张 */,
    "\xCC\xF5"  /* 条 */,
    "\xCE\xBB"  /* 位 */,
    "\xB4\xCE"  /* 次 */,
    "\xCB\xEA"  /* 岁 */,
    "\xCC\xA8"  /* 台 */,
    "\xC1\xBE"  /* 辆 */,
    "\xCB\xAB"  /* 双 */,
    "\xC6\xBF"  /* 瓶 */,
    "\xB1\xAD"  /* 杯 */,
    "\xCD\xB7"  /* 头 */,
    "\xBC\xD2"  /* 家 */,
    "\xBF\xE9"  /* 块 */,
    "\xC3\xD7"  /* 米 */,
    "\xCD\xF2"  /* 万 */,
    "\xC7\xA7"  /* 千 */,
    "\xD2\xDA"  /* 亿 */,
    "\xBA\xC1\xC3\xD7"  /* 毫米 */,
    "\xBA\xC1\xC9\xFD"  /* 毫升 */,
    "\xB9\xAB\xBD\xEF"  /* 公斤 */,
    "\xB9\xAB\xC0\xEF"  /* 公里 */,
    "\xCD\xF2\xD4\xAA"  /* 万元 */,
    "\xD2\xDA\xD4\xAA"  /* 亿元 */,
};

// The number rules of Chinese text in front of the sample's: percentages, and integers before a
// quantity word, read in their context.
std::vector<tntool::TnRule> chinese_number_rules() {
    std::string quantity;
    for (const char* w : kQuantityWords) {
        quantity += quantity.empty() ? "" : "|";
        for (const unsigned char* c = reinterpret_cast<const unsigned char*>(w); *c; ++c) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", *c);
            quantity += hex;
        }
    }
    const std::string percent = "\xB0\xD9\xB7\xD6\xD6\xAE";  // 百分之
    return {
        {"(\\d+\\.\\d+)%", percent + "&Func_float($1)&", 10},
        {"(\\d+)%", percent + "&Func_arabic2Integer($1)&", 10},
        {"(\\d+)[ ]?(?=\\+?(?:" + quantity + "))", "&Func_Int_Context_PosTag($1)&", 10},
    };
}

// The analyser's tag set: 20 runs, 21 unknown words, 22 person names, 37 delimiters.
const std::vector<std::string>& tag_names() {
    static const std::vector<std::string> names = {
        "a", "ad", "Ag", "an", "b", "Bg", "c", "d", "Dg", "e", "f", "g", "h", "i", "j", "k", "l", "Mg", "n", "m",
        "x", "nr", "Ng", "ns", "nt", "nx", "nz", "o", "p", "q", "r", "Rg", "s", "t", "u", "v", "w", "vn", "y", "z"};
    return names;
}

// Phrase lengths: `weights` are the relative likelihoods of a phrase of 1, 2, ... syllables
// (normalised here); the transitions between lengths are all alike, and only the lengths count
// (alpha 1, beta 0).
std::string phrase_len(const std::vector<double>& weights) {
    double sum = 0;
    for (double w : weights) sum += w;
    tatool::PhraseLenSpec spec;
    spec.header = true;
    spec.alpha = 1;
    spec.beta = 0;
    spec.max_syllables = static_cast<int>(weights.size());
    for (double w : weights) spec.len.push_back(static_cast<uint32_t>(100000.0 * w / sum + 0.5));
    const size_t n = weights.size() + 1;
    spec.trans.assign(n * n, static_cast<uint32_t>(100000 / n));
    return tatool::build_phrase_len(spec);
}

// A phrasing model that marks where a phrase ends (the model reads a word's "B" as a break after
// it) by the tags of a word and the next: `next` are the tags of the next word, `pairs` "this/next"
// tag pairs; each found adds `weight` to the log-odds of "B" (stored in units of 1/8000).
std::string phrase_end_crf(const std::vector<const char*>& next, const std::vector<const char*>& pairs,
                           double weight) {
    tatool::CrfModelSpec spec;
    spec.feature_dim = 4;
    spec.labels = {"B", "I"};
    spec.templates = {"U00:%x[0,1]/%x[1,1]", "U01:%x[1,1]", "B"};
    spec.transitions.assign(4, 0);
    const int16_t b = tatool::crf_weight_code(weight * 8000);
    for (const char* t : pairs) spec.features.push_back({0, t, {b, 0}});
    for (const char* t : next) spec.features.push_back({1, t, {b, 0}});
    if (next.empty()) spec.templates.erase(spec.templates.begin() + 1);
    return tatool::build_crf_model(spec);
}

}  // namespace

std::vector<ettstool::ArchiveMember> whole_engine_chs_text_members() { return whole_engine_chs_text_members({}); }

std::vector<ettstool::ArchiveMember> whole_engine_chs_text_members(const std::vector<std::string>& lexicon) {
    // The normaliser's sample members with the rule that marks English runs. A run begins with a
    // letter and takes, up to its last letter, digit or sign, the numbers, times, money, signs and
    // the stops and commas between its words, so that the English front end reads all of it
    // ("at 10:30", "$12.50", "Dr. Smith", "5%"); a stop the run ends on stays outside it. Runs that
    // begin with a digit stay with the Chinese number rules, which come first, unless two English
    // words or a sum written with blanks follow the number: that run comes before them all.
    std::vector<ettstool::ArchiveMember> members = tntool::normaliser_members();
    for (const ettstool::ArchiveMember& m : tntool::answer_dictionary_members()) tntool::set_member(members, m.name, m.data);
    std::vector<tntool::TnRule> rules{{kEnglishNumberRun, "<punc=english>&Func_print_origin($1)&", 0}};
    for (const tntool::TnRule& r : tntool::answer_rules()) rules.push_back(r);
    for (const tntool::TnRule& r : chinese_number_rules()) rules.push_back(r);
    for (const tntool::TnRule& r : tntool::sample_rules()) rules.push_back(r);
    rules.push_back({kEnglishRun, "<punc=english>&Func_print_origin($1)&", 0});
    for (const tntool::TnRule& r : tntool::behind_english_rules()) rules.push_back(r);
    tntool::set_member(members, "ruleCHTN.txt", tntool::rule_member(rules));
    // In byte order, as a sorted list is read.
    std::vector<std::string> quantity(std::begin(kQuantityWords), std::end(kQuantityWords));
    std::sort(quantity.begin(), quantity.end());
    tntool::set_member(members, "QuantityWord.txt", tntool::list_member(quantity));
    // The lexicon's entries, with the sample sentences' own words in place of its entries for
    // the same terms.
    std::map<std::string, std::string> by_term;
    for (const std::string& line : lexicon) by_term[line.substr(0, line.find('\t'))] = line;
    for (const char* line : kDictionary) {
        const std::string l = line;
        by_term[l.substr(0, l.find('\t'))] = l;
    }
    std::vector<std::string> lines;
    lines.reserve(by_term.size());
    for (auto& t : by_term) lines.push_back(std::move(t.second));
    std::string seg;
    tatool::build_seg_dict(lines, seg);
    const size_t n = tag_names().size();
    const std::string tags = tatool::build_tag_freq(tag_names(), std::vector<double>(n, 0.0),
                                                    std::vector<std::vector<double>>(n, std::vector<double>(n, 0.0)));
    // 行 where the words do not settle it: hang2 before 长 by the learned table, else xing2 by the
    // hand rules.
    const std::string xing = "\xD0\xD0";
    members.push_back({"seg.gbk.dict", seg, false});
    members.push_back({"trans_tag_freq", tags, false});
    members.push_back({"dyz_mix", tatool::build_dyz_mix({{xing, {{0x0020, "\xB3\xA4 ", "hang2"}}}}), false});
    // 只 standing alone after a numeral or a demonstrative counts (十二只, 这只: zhi1); else it is
    // "only", the dictionary's zhi3. In words (两只, 只有) the dictionary's reading holds.
    const std::string zhi = "\xD6\xBB";
    members.push_back({"arti_rule",
                       xing + "\n-1|-1|xing2|-1|-1|-1|-1|-1|-1|-1\n\n" + zhi +
                           "\n-1|-1|zhi1|-1|-1|-1|-1|-1|m|-1\n"
                           "1|-1|zhi1|-1|-1|-1|-1|-1|-1|\xD5\xE2 \xC4\xC7 \xC4\xC4 \xC3\xBF\n"  // 这 那 哪 每
                           // 得 alone: "must" between a person or an adverb and a verb (你得走了,
                           // 还得去: dei3), else the particle (跑得很快: de5).
                           // 得 alone between a person and 了 is got (他得了第一名: de2).
                           "\n\xB5\xC3\n-1|-1|de2|\xC1\xCB|-1|\xB5\xC3|-1|-1|r|-1\n-1|-1|de2|\xC1\xCB|-1|\xB5\xC3|-1|-1|nr|-1\n"
                           "-1|-1|dei3|-1|-1|\xB5\xC3|-1|v|r|-1\n-1|-1|dei3|-1|-1|\xB5\xC3|-1|v|d|-1\n"
                           // and before an adverb after a person or an adverb (我们得赶紧走, 还得马上);
                           // not after a noun, where the particle follows a verb the analyser calls
                           // a noun (气得说不出话).
                           "-1|-1|dei3|-1|-1|\xB5\xC3|-1|d|r|-1\n-1|-1|dei3|-1|-1|\xB5\xC3|-1|d|d|-1\n"
                           // and after an adverb before 了 that is no verb's part (还得了奖: de2).
                           "-1|-1|de2|\xC1\xCB|-1|\xB5\xC3|-1|-1|d|-1\n"
                           "-1|-1|de5|-1|-1|\xB5\xC3|-1|-1|-1|-1\n"
                           // 地 alone after an adjective or an adverb is the particle (快乐地: de5).
                           "\n\xB5\xD8\n-1|-1|de5|-1|-1|\xB5\xD8|-1|-1|a|-1\n-1|-1|de5|-1|-1|\xB5\xD8|-1|-1|ad|-1\n"
                           "-1|-1|de5|-1|-1|\xB5\xD8|-1|-1|d|-1\n-1|-1|de5|-1|-1|\xB5\xD8|-1|-1|z|-1\n"
                           // 着 alone after 不 is zhao2 (睡不着), else zhe5 (长着).
                           "\n\xD7\xC5\n-1|-1|zhao2|-1|\xB2\xBB|\xD7\xC5|-1|-1|-1|-1\n-1|-1|zhe5|-1|-1|\xD7\xC5|-1|-1|-1|-1\n"
                           // 长 alone before 着 grows (长着: zhang3).
                           "\n\xB3\xA4\n-1|-1|zhang3|\xD7\xC5|-1|\xB3\xA4|-1|-1|-1|-1\n"
                           // and before 得 (长得很高: zhang3).
                           "-1|-1|zhang3|\xB5\xC3|-1|\xB3\xA4|-1|-1|-1|-1\n"
                           // 为 alone before a number is "is" (指数为七, 单号为幺二: wei2).
                           "\n\xCE\xAA\n"
                           // 为 before 您 or 你 is "for" (已为您设置: wei4).
                           "-1|-1|wei4|\xC4\xFA|-1|\xCE\xAA|-1|-1|-1|-1\n-1|-1|wei4|\xC4\xE3|-1|\xCE\xAA|-1|-1|-1|-1\n"
                           "-1|-1|wei2|-1|-1|\xCE\xAA|-1|m|-1|-1\n"
                           // and before a number the normaliser spelled (为百分之八十, 为零下五度).
                           "-1|-1|wei2|\xB0\xD9|-1|\xCE\xAA|-1|-1|-1|-1\n-1|-1|wei2|\xC1\xE3|-1|\xCE\xAA|-1|-1|-1|-1\n"
                           // and after a measure or a setting (亮度为, 模式为, 概率为, 时间为).
                           "1|-1|wei2|-1|-1|\xCE\xAA|-1|-1|-1|\xB6\xC8 \xCA\xBD \xC2\xCA \xCA\xFD \xCB\xD9 \xC1\xBF \xB8\xF1 \xB6\xEE \xD6\xB5 \xBC\xB6 \xD0\xCD \xCC\xAC \xB3\xC6 \xC3\xFB \xBA\xC5 \xC2\xEB \xD6\xB7 \xC6\xDA \xB3\xA4 \xD6\xD8 \xB8\xDF \xBF\xED \xC9\xEE \xCE\xC2 \xD1\xB9 \xBC\xDB \xB7\xD1 \xBC\xE4 \xB5\xE3 \xBB\xFD \xB1\xF0 \xCC\xE2 \xB9\xFB \xBF\xF6 \xB1\xEA \xCF\xDE \xB6\xCE \xB5\xB5 \xC9\xAB\n"
                           "-1|-1|wei2|\xE7\xDB|-1|\xCE\xAA|-1|-1|-1|-1\n"
                           // and before the word 人民币 or 人 alone (兑换为人民币, 他为人很好), not
                           // before 人民 or 人们 (为人民服务: wei4).
                           "0|1|wei2|-1|-1|\xCE\xAA|-1|-1|-1|\xC8\xCB\xC3\xF1\xB1\xD2 \xC8\xCB\n"
                           // and after a verb of choosing, naming or changing (当选为, 被评为, 转为).
                           "1|-1|wei2|-1|-1|\xCE\xAA|-1|-1|-1|\xD1\xA1 \xC6\xC0 \xB3\xC6 \xB6\xA8 \xC1\xD0 \xD7\xAA \xBB\xBB\n"
                           // 教 alone before whom or what is taught teaches (教他: jiao1).
                           "\n\xBD\xCC\n-1|-1|jiao1|-1|-1|\xBD\xCC|-1|r|-1|-1\n-1|-1|jiao1|-1|-1|\xBD\xCC|-1|n|-1|-1\n"
                           // 觉 alone after 一 is a sleep (睡了一觉: jiao4).
                           "\n\xBE\xF5\n-1|-1|jiao4|-1|\xD2\xBB|\xBE\xF5|-1|-1|-1|-1\n"
                           // 数 alone repeated (数一数, 数了数) counts: shu3.
                           "\n\xCA\xFD\n2|2|shu3|-1|-1|\xCA\xFD|-1|-1|-1|\xCA\xFD\n",
                       false});
    // The normaliser's context rule tables: a 2 before a measure word that the segmenter joined
    // with the word after it (个人, 块钱) reads 两 still; the first rule that matches decides,
    // and with none a 2 reads 二. Not 次, which begins 次方 (二次方).
    std::vector<tntool::TableRule> two;
    for (const char* w : kQuantityWords)
        if (strlen(w) == 2 && strcmp(w, "\xB4\xCE" /* 次 */) != 0) two.push_back({{{"word1r", w}}, 1});
    for (auto& m : tntool::rule_table_members({{"In2.rls", two}}, false)) members.push_back(m);
    // The phrasing models. Prosodic words: every word ends one (a constant feature, "x", for
    // "B"), but a lone 一 stays with the word after it (一/行人): 一 changes its tone only inside a
    // prosodic word. Prosodic phrases end before a preposition or coverb (我们/在公司门口,
    // 七点/给妈妈) and where a clause-level break is heard; intonation phrases (the blocks the
    // acoustic back end speaks one after another) only at the latter: after a time or a number
    // (a time of day) before the subject (今天下午三点/我们, 明天/天气) and after a pronoun object before a time
    // phrase (提醒我/明天早上).
    const std::vector<const char*> clause = {"t/r", "m/r", "t/n", "r/t"};
    for (auto& m : tatool::flat_phrasing_members()) {
        if (m.name == "pw") {
            tatool::CrfModelSpec pw;
            pw.feature_dim = 3;
            pw.labels = {"B", "I"};
            pw.templates = {"U00:%x[0,0]", "U01:x", "B"};
            pw.transitions.assign(4, 0);
            pw.features = {{0, "\xD2\xBB" /* 一 */, {0, tatool::crf_weight_code(6.0 * 8000)}},
                           {1, "x", {tatool::crf_weight_code(3.0 * 8000), 0}}};
            m.data = tatool::build_crf_model(pw);
        }
        if (m.name == "pph") m.data = phrase_end_crf({"p"}, clause, 5.0);
        if (m.name == "iph") m.data = phrase_end_crf({}, clause, 5.0);
        // A prosodic phrase of three to seven syllables is the likeliest, one of more than ten
        // rare; an intonation phrase of four to ten, one of more than fourteen rare, so that a
        // long sentence without marks is cut into phrases a listener can follow and the utterance
        // tree holds (a minor phrase of less than 128 bytes, a major one of less than 256).
        if (m.name == "pphlen.dat")
            m.data = phrase_len({2, 6, 10, 14, 14, 13, 10, 6, 3, 1.5, 0.7, 0.3, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1,
                                 0.1, 0.1, 0.1, 0.1});
        if (m.name == "iphlen.dat") {
            std::vector<double> w = {1, 2, 4, 6, 8, 9, 9, 9, 8, 7, 5, 4, 3, 2};
            w.resize(48, 0.2);
            m.data = phrase_len(w);
        }
        members.push_back(m);
    }
    return members;
}

}  // namespace ettstool
