#include "chinese_lexicon.h"

#include <iconv.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "dict_code.h"

namespace ettstool {

const char* const kJiebaDictPath = "/usr/lib/python3/dist-packages/jieba/dict.txt";
const char* const kGoPinyinDictPath = "/usr/share/gocode/src/github.com/mozillazg/go-pinyin/pinyin_dict.go";
const char* const kRimePinyinSimpPath = "/usr/share/rime-data/pinyin_simp.dict.yaml";
const char* const kRimeTerraPinyinPath = "/usr/share/rime-data/terra_pinyin.dict.yaml";

namespace {

// The analyser's tag set (the whole-engine tag statistics name them in this order).
const std::set<std::string>& analyser_tags() {
    static const std::set<std::string> tags = {
        "a", "ad", "Ag", "an", "b", "Bg", "c", "d", "Dg", "e", "f", "g", "h", "i", "j", "k", "l", "Mg", "n", "m",
        "x", "nr", "Ng", "ns", "nt", "nx", "nz", "o", "p", "q", "r", "Rg", "s", "t", "u", "v", "w", "vn", "y", "z"};
    return tags;
}

// A jieba tag as one of the analyser's: itself, its "g" form with a capital ("ng" -> "Ng"), its
// first two letters ("nrt" -> "nr"), its first letter, or "n".
std::string analyser_tag(const std::string& tag) {
    const std::set<std::string>& tags = analyser_tags();
    if (tags.count(tag)) return tag;
    if (tag == "eng") return "nx";
    if (tag.size() == 2 && tag[1] == 'g') {
        std::string g = tag;
        g[0] = static_cast<char>(toupper(static_cast<unsigned char>(g[0])));
        if (tags.count(g)) return g;
    }
    if (tag.size() > 2 && tags.count(tag.substr(0, 2))) return tag.substr(0, 2);
    if (!tag.empty() && tags.count(tag.substr(0, 1))) return tag.substr(0, 1);
    return "n";
}

class Gbk {
public:
    Gbk() : cd_(iconv_open("GBK", "UTF-8")) {}
    ~Gbk() {
        if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
    }
    Gbk(const Gbk&) = delete;
    Gbk& operator=(const Gbk&) = delete;
    // The text in GBK, or "" when a character has no GBK form.
    std::string operator()(const std::string& utf8) {
        if (cd_ == reinterpret_cast<iconv_t>(-1) || utf8.empty()) return "";
        std::string out(utf8.size() * 2 + 4, '\0');
        char* in = const_cast<char*>(utf8.data());
        size_t in_left = utf8.size(), out_left = out.size();
        char* at = &out[0];
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd_, &in, &in_left, &at, &out_left) == static_cast<size_t>(-1) || in_left != 0) return "";
        out.resize(out.size() - out_left);
        return out;
    }

private:
    iconv_t cd_;
};

// UTF-8 characters of a text; empty for text that is not UTF-8.
std::vector<std::string> characters(const std::string& s) {
    std::vector<std::string> out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return {};
        out.push_back(s.substr(i, n));
        i += n;
    }
    return out;
}

std::string utf8_of(unsigned long code) {
    std::string out;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

// Measure words whose counting reading is not their most common one, in the reading table's
// characters: 只 counts animals (一只猫 zhī) but means "only" more often (只有 zhǐ).
std::string measure_reading(const std::string& c) {
    static const std::map<std::string, std::string> readings = {{"\xE5\x8F\xAA" /* 只 */, "zhi1"}};
    auto it = readings.find(c);
    return it == readings.end() ? std::string() : it->second;
}

// Simplified character -> the traditional forms a toned word may be written with.
const std::map<std::string, std::vector<std::string>>& traditional_forms() {
    static const std::map<std::string, std::vector<std::string>> forms = [] {
        static const char kTable[] =
#include "simplified_traditional.inc"
            ;
        std::map<std::string, std::vector<std::string>> out;
        std::istringstream in(kTable);
        for (std::string line; std::getline(in, line);) {
            const size_t tab = line.find('\t');
            if (line.empty() || line[0] == '#' || tab == std::string::npos) continue;
            std::istringstream rest(line.substr(tab + 1));
            std::vector<std::string>& all = out[line.substr(0, tab)];
            for (std::string t; rest >> t;) all.push_back(t);
        }
        return out;
    }();
    return forms;
}

// The toned word list: traditional word (UTF-8) -> its readings in the list's order, each the
// syllables with tone digits ("zhao2" "ji2"), only those the analyser's dictionary codes.
std::map<std::string, std::vector<std::vector<std::string>>> toned_words(const std::string& text) {
    std::map<std::string, std::vector<std::vector<std::string>>> out;
    std::istringstream in(text);
    bool body = false;
    for (std::string line; std::getline(in, line);) {
        if (!body) {
            body = line == "...";
            continue;
        }
        const size_t t1 = line.find('\t');
        if (t1 == std::string::npos || line[0] == '#') continue;
        const size_t t2 = line.find('\t', t1 + 1);
        const std::string word = line.substr(0, t1);
        std::istringstream parts(line.substr(t1 + 1, t2 == std::string::npos ? std::string::npos : t2 - t1 - 1));
        std::vector<std::string> sy;
        bool ok = true;
        for (std::string one; parts >> one;) {
            const char tone = one.back();
            std::string base = one.substr(0, one.size() - 1);
            bool known = tone >= '1' && tone <= '5';
            bool coded = false;
            for (int i = 0; known && i < etts::kPySetCount && !coded; ++i) coded = base == etts::py_set[i];
            ok = ok && coded;
            sy.push_back(one);
        }
        if (ok && !sy.empty() && sy.size() == characters(word).size()) out[word].push_back(sy);
    }
    return out;
}

// Words whose reading no source gives as an assistant says them.
std::string fixed_reading(const std::string& word) {
    static const std::map<std::string, std::string> readings = {
        {"\xE4\xB8\x80\xE8\xA1\x8C" /* 一行 */, "yi1xing2"},  // a party of people (一行五人), not a line
        {"\xE7\x99\xBD\xE5\xA4\xA9" /* 白天 */, "bai2tian1"},
        {"\xE8\xAE\xBE\xE4\xB8\xBA" /* 设为 */, "she4wei2"},
        {"\xE4\xB8\x80\xE8\xA7\x89" /* 一觉 */, "yi1jiao4"},  // a sleep (一觉醒来), not jue
        {"\xE8\xBF\x98\xE4\xB9\xA6" /* 还书 */, "huan2shu1"},
        {"\xE8\xBF\x98\xE9\x92\xB1" /* 还钱 */, "huan2qian2"},
        {"\xE6\x9B\xB2" /* 曲 */, "qu3"},  // alone a song (单曲, 一曲), where 弯曲 and 曲线 are words
    };
    auto it = readings.find(word);
    return it == readings.end() ? std::string() : it->second;
}

// The dictionary's value of a word the list counts freq times: the segmenter reads its low ten
// bits as the word's weight and the bits above as properties (surname, given name, fixed ...),
// so a count written there as it stands gives words properties at random and the name finder
// joins ordinary characters into names (还得, 进一). A weight of 1 to 1023 that grows with the
// logarithm of the count, and no property.
long dictionary_value(long freq) {
    const long w = 1 + std::lround(std::log(static_cast<double>(freq < 0 ? 0 : freq) + 1.0) * 60.0);
    return w > 1023 ? 1023 : w;
}

std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

std::string tone_digits(const std::string& marked) {
    // Vowels with tone marks: a e i o u ü, tones 1 to 4 each.
    static const char* const kMarked[6][4] = {{"ā", "á", "ǎ", "à"}, {"ē", "é", "ě", "è"}, {"ī", "í", "ǐ", "ì"},
                                              {"ō", "ó", "ǒ", "ò"}, {"ū", "ú", "ǔ", "ù"}, {"ǖ", "ǘ", "ǚ", "ǜ"}};
    static const char kPlain[6] = {'a', 'e', 'i', 'o', 'u', 'v'};
    std::string out;
    int tone = 5;
    for (const std::string& c : characters(marked)) {
        bool done = false;
        for (int v = 0; v < 6 && !done; ++v)
            for (int t = 0; t < 4 && !done; ++t)
                if (c == kMarked[v][t]) {
                    out += kPlain[v];
                    tone = t + 1;
                    done = true;
                }
        if (done) continue;
        if (c == "ü") out += 'v';
        else if (c.size() == 1 && c[0] >= 'a' && c[0] <= 'z') out += c;
        else return "";
    }
    // Only the syllables the analyser's dictionary codes.
    bool known = false;
    for (int i = 0; i < etts::kPySetCount && !known; ++i) known = out == etts::py_set[i];
    if (!known) return "";
    return out + static_cast<char>('0' + tone);
}

std::vector<std::string> chinese_lexicon_lines(const std::string& jieba, const std::string& pinyin_table,
                                               const std::string& word_syllables,
                                               const ChineseLexiconOptions& options, std::string* error,
                                               ChineseLexiconReport* report, const std::string& toned) {
    ChineseLexiconReport r;
    const std::map<std::string, std::vector<std::vector<std::string>>> tones = toned_words(toned);
    const std::map<std::string, std::vector<std::string>>& forms = traditional_forms();
    // The toned list's readings of a simplified word: of every way to write it in traditional
    // characters (at most 64 tried), those the list holds, in its order.
    auto toned_readings = [&](const std::vector<std::string>& chars) {
        std::vector<std::vector<std::string>> out;
        if (tones.empty()) return out;
        std::vector<std::string> spellings = {""};
        for (const std::string& c : chars) {
            std::vector<std::string> next;
            auto f = forms.find(c);
            for (const std::string& head : spellings) {
                next.push_back(head + c);
                if (f != forms.end())
                    for (const std::string& t : f->second) next.push_back(head + t);
            }
            if (next.size() > 64) next.resize(64);
            spellings.swap(next);
        }
        for (const std::string& w : spellings) {
            auto it = tones.find(w);
            if (it == tones.end()) continue;
            // The list reads 髮 (hair) fa3, as Taiwan says it; the mainland says fa4 (理发, 发型)
            // where the list gives no other reading (头发 tou2 fa5).
            const std::vector<std::string> in = characters(w);
            for (std::vector<std::string> one : it->second) {
                for (size_t i = 0; i < one.size() && i < in.size(); ++i)
                    if (in[i] == "\xE9\xAB\xAE" && one[i] == "fa3" && it->second.size() == 1) one[i] = "fa4";
                out.push_back(one);
            }
        }
        return out;
    };
    // Character (UTF-8) -> its readings with tone digits, the most common first.
    std::map<std::string, std::vector<std::string>> readings;
    std::istringstream table(pinyin_table);
    for (std::string line; std::getline(table, line);) {
        const size_t x = line.find("0x"), q = line.find('"'), end = line.rfind('"');
        if (x == std::string::npos || q == std::string::npos || end <= q) continue;
        const unsigned long code = strtoul(line.c_str() + x + 2, nullptr, 16);
        std::istringstream list(line.substr(q + 1, end - q - 1));
        std::vector<std::string> all;
        for (std::string one; std::getline(list, one, ',');) {
            const std::string digits = tone_digits(one);
            if (!digits.empty()) all.push_back(digits);
        }
        if (code >= 0x80 && !all.empty()) readings[utf8_of(code)] = all;
    }
    // Word (UTF-8) -> its syllables without tones, the entry of the highest weight.
    std::map<std::string, std::pair<long, std::vector<std::string>>> toneless;
    std::istringstream syllables(word_syllables);
    for (std::string line; std::getline(syllables, line);) {
        const size_t t1 = line.find('\t'), t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
        if (t2 == std::string::npos) continue;
        const std::string word = line.substr(0, t1);
        const long weight = atol(line.c_str() + t2 + 1);
        std::istringstream parts(line.substr(t1 + 1, t2 - t1 - 1));
        std::vector<std::string> sy;
        for (std::string one; parts >> one;) sy.push_back(one);
        if (sy.size() != characters(word).size()) continue;
        auto it = toneless.find(word);
        if (it == toneless.end() || it->second.first < weight) toneless[word] = {weight, sy};
    }
    // The reading of the character c that the toneless syllable names, or its most common one.
    auto reading_of = [&](const std::string& c, const std::string& syllable) -> std::string {
        auto it = readings.find(c);
        if (it == readings.end()) return "";
        for (const std::string& one : it->second)
            if (one.compare(0, one.size() - 1, syllable) == 0 && one.size() - 1 == syllable.size()) return one;
        return it->second.front();
    };
    auto word_reading = [&](const std::string& word, const std::vector<std::string>& chars,
                            const std::string& tag) {
        auto it = toneless.find(word);
        // Words of several characters take their tones from the toned list. Of its readings
        // (those whose syllables the syllable list names, if any), the one with the fewest
        // neutral tones, as a full tone misread is heard far less than a lost one (部分 bu4 fen4,
        // not bu4 fen5; 颜色, 开发, 运动 alike); of those the last (着急 zhao2 ji2 after zhao1 ji2).
        // Where the syllable list names none, all count (暖和 nuan3 huo5, where it says he).
        auto toned = chars.size() > 1 ? toned_readings(chars) : std::vector<std::vector<std::string>>();
        // The list writes the changed tones of 一 and 不 into its readings and orders them
        // unlike the others (不好 bu2 hao4 before bu4 hao3): words with them keep their
        // characters' readings.
        bool yi_bu = false;
        for (const std::string& c : chars) yi_bu = yi_bu || c == "\xE4\xB8\x80" || c == "\xE4\xB8\x8D";
        auto neutral = [](const std::vector<std::string>& one) {
            int n = 0;
            for (const std::string& sy : one) n += sy.back() == '5';
            return n;
        };
        auto named = [&](const std::vector<std::string>& one) {
            if (it == toneless.end()) return false;
            for (size_t i = 0; i < chars.size(); ++i)
                if (one[i].size() - 1 != it->second.second[i].size() ||
                    one[i].compare(0, one[i].size() - 1, it->second.second[i]) != 0)
                    return false;
            return true;
        };
        // A full tone the reading table does not give the character is another place's reading
        // (星期 qi2, 休息 xi2): such a reading does not count.
        auto usable = [&](const std::vector<std::string>& one) {
            for (size_t i = 0; i < chars.size(); ++i) {
                if (one[i].back() == '5') continue;
                auto r = readings.find(chars[i]);
                if (r == readings.end()) return false;
                bool found = false;
                for (const std::string& known : r->second) found = found || known == one[i];
                if (!found) return false;
            }
            return true;
        };
        std::vector<std::vector<std::string>> toned_all = toned;
        toned.clear();
        for (auto& one : toned_all)
            if (usable(one)) toned.push_back(one);
        bool any_named = false;
        for (const auto& one : toned) any_named = any_named || named(one);
        const std::vector<std::string>* pick = nullptr;
        for (const auto& one : toned)
            if (!yi_bu && (!any_named || named(one)) && (!pick || neutral(one) <= neutral(*pick))) pick = &one;
        // A doubled verb is said with its second syllable light where the list has that reading
        // (看看 kan4 kan5, not kan1 kan1 "guard"; 想想, 说说).
        if (!yi_bu && chars.size() == 2 && chars[0] == chars[1] && !tag.empty() && tag[0] == 'v')
            for (const auto& one : toned)
                if (one[0].back() != '5' && one[1].back() == '5' && (!any_named || named(one))) pick = &one;
        auto fixed = fixed_reading(word);
        std::string py;
        if (!fixed.empty()) return fixed;
        for (size_t i = 0; i < chars.size(); ++i) {
            // The word's syllable, else the character's weightiest one.
            auto own = toneless.find(chars[i]);
            const std::string syllable = it != toneless.end() ? it->second.second[i]
                                         : own != toneless.end() ? own->second.second[0]
                                                                 : std::string();
            std::string one = reading_of(chars[i], syllable);
            if (pick) one = (*pick)[i];
            // The syllables carry no tone, so a measure word whose counting reading differs
            // from its most common one only in the tone takes it where it counts: last in a
            // numeral word (两只) or a noun (船只).
            const std::string counting = i + 1 == chars.size() && chars.size() > 1 && (tag == "m" || tag == "n")
                                             ? measure_reading(chars[i])
                                             : std::string();
            if (!counting.empty() && one.compare(0, one.size() - 1, counting, 0, counting.size() - 1) == 0 &&
                one.size() == counting.size())
                one = counting;
            // 着 after 不 is "cannot reach" (睡不着, 用不着: zhao2), whatever tone a list gives.
            if (i > 0 && chars[i] == "\xE7\x9D\x80" && chars[i - 1] == "\xE4\xB8\x8D") one = "zhao2";
            if (one.empty()) return std::string();
            py += one;
        }
        return py;
    };
    Gbk gbk;
    std::vector<std::string> lines;
    std::map<std::string, std::pair<long, std::string>> single;  // character -> jieba's frequency and tag
    std::istringstream words(jieba);
    for (std::string line; std::getline(words, line);) {
        std::istringstream fields(line);
        std::string word, tag;
        long freq = 0;
        if (!(fields >> word >> freq >> tag)) continue;
        const std::vector<std::string> chars = characters(word);
        if (chars.empty()) continue;
        if (chars.size() == 1) {
            single[word] = {freq, analyser_tag(tag)};
            continue;
        }
        // A word rarer than the cut stays where the syllable list counts it often (重启, a
        // word of devices, chong2) or where it has a reading of its own.
        auto listed = toneless.find(word);
        const bool common = listed != toneless.end() && listed->second.first >= options.min_listed_weight;
        if ((freq < options.min_frequency && !common && fixed_reading(word).empty()) ||
            chars.size() > options.max_characters)
            continue;
        const std::string py = word_reading(word, chars, tag);
        const std::string term = py.empty() ? "" : gbk(word);
        if (term.empty() || term.size() != 2 * chars.size()) {
            ++r.skipped;
            continue;
        }
        const std::string t = analyser_tag(tag);
        lines.push_back(term + "\t" + std::to_string(dictionary_value(freq)) + "\t" + py + "+" + t + "|" + t + "9");
        ++r.words;
    }
    for (const auto& cr : readings) {
        const std::string term = gbk(cr.first);
        if (term.size() != 2) continue;
        const std::string py = word_reading(cr.first, {cr.first}, "");
        auto it = single.find(cr.first);
        const long freq = it == single.end() ? 1 : it->second.first;
        const std::string t = it == single.end() ? "n" : it->second.second;
        lines.push_back(term + "\t" + std::to_string(dictionary_value(freq)) + "\t" + py + "+" + t + "|" + t + "5");
        ++r.characters;
    }
    if (readings.empty() || r.words == 0) {
        if (error) *error = readings.empty() ? "the reading table holds no readings" : "the word list holds no words";
        lines.clear();
    }
    if (report) *report = r;
    return lines;
}

std::vector<std::string> debian_chinese_lexicon_lines(const ChineseLexiconOptions& options, std::string* error,
                                                      ChineseLexiconReport* report, const char* terra_path) {
    const char* const paths[3] = {kJiebaDictPath, kGoPinyinDictPath, kRimePinyinSimpPath};
    std::string texts[3];
    for (int i = 0; i < 3; ++i) {
        texts[i] = read_file(paths[i]);
        if (texts[i].empty()) {
            if (error)
                *error = std::string("no ") + paths[i] +
                         " (scripts/install-deps.sh test installs python3-jieba, golang-github-mozillazg-go-pinyin-dev"
                         " and rime-data-pinyin-simp)";
            return {};
        }
    }
    // Words an assistant says that the word list lacks or holds too rarely to be segmented as
    // words: without them the name finder joins 还 to its neighbours (还得, 去还) and
    // 设为 falls apart into characters read alone.
    texts[0] += "\n\xE8\xAE\xBE\xE4\xB8\xBA 5000 v\n"  // 设为
                "\xE8\xBF\x98\xE4\xB9\xA6 3000 v\n"  // 还书
                "\xE8\xBF\x98\xE9\x92\xB1 3000 v\n"  // 还钱
                "\xE7\x90\x86\xE5\x8F\x91 3000 v\n";  // 理发
    // Without the toned word list the words take the tones their characters' readings give.
    return chinese_lexicon_lines(texts[0], texts[1], texts[2], options, error, report,
                                 read_file(terra_path ? terra_path : kRimeTerraPinyinPath));
}

}  // namespace ettstool
