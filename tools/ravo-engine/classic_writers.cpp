// Writers of the classic engine's dictionary and language-model sections. They are kept
// apart from the engine's own compilers so that tests check the readers against an
// independent writer of the same layout.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>

#include "resource_packer.h"

namespace ravo_tools {

namespace {

// Overwrites four bytes in host byte order. The string must already reach at + 4, which is why
// lm_section sizes its header before filling it.
void put32(std::string& s, size_t at, int32_t v) { std::memcpy(&s[at], &v, 4); }
void add32(std::string& s, int32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }
void add16(std::string& s, uint16_t v) { s.append(reinterpret_cast<const char*>(&v), 2); }

// Returns false in all cases, so a caller can report and leave in one statement. A null error just
// drops the message.
bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

std::vector<std::string> tokens(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string t;
    while (in >> t) out.push_back(t);
    return out;
}

}  // namespace

// Turns lines of "word phone phone ..." into the dictionary section: 256 zero bytes, a header of
// 14 integers, then the word index, pronunciation offsets, pronunciation records, word texts and
// phone names. *out is assigned at the very end, so a failure leaves it untouched.
bool dict_section(const std::string& dict_text, const std::vector<std::string>& phones, std::string* out,
                  std::string* error) {
    if (phones.empty() || phones.size() > 254) return fail(error, "phone list must hold 1 to 254 names");
    std::map<std::string, int> phone_no;
    for (size_t i = 0; i < phones.size(); ++i) {
        if (phones[i].empty() || phones[i].size() > 29) return fail(error, "phone name of 1 to 29 bytes expected");
        // Numbers start at 1 because 0 marks a phone missing from the list. With at most 254 names
        // a number fits one byte.
        phone_no[phones[i]] = static_cast<int>(i + 1);
    }
    struct Word {
        std::string text;
        int first, count;
    };
    std::vector<Word> words;
    std::vector<int32_t> pron_index;
    std::string pron_data;
    std::map<std::string, int> shared;
    std::istringstream in(dict_text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> t = tokens(line);
        if (t.empty()) continue;
        if (t.size() - 1 > 127) return fail(error, "pronunciation longer than 127 phones: " + t[0]);
        // A record is a length byte followed by one byte per phone. With phones {a, b}, the line
        // "x b a" gives 2, 2, 1 and "x b z" gives 2, 2, 0. A word without phones gives the single
        // byte 0.
        std::string rec(1, static_cast<char>(t.size() - 1));
        for (size_t k = 1; k < t.size(); ++k) {
            auto it = phone_no.find(t[k]);
            rec += static_cast<char>(it == phone_no.end() ? 0 : it->second);
        }
        // Words that sound alike share one record: a record seen before contributes its old offset
        // and adds no bytes to pron_data.
        auto at = shared.find(rec);
        if (at == shared.end()) {
            at = shared.emplace(rec, static_cast<int>(pron_data.size())).first;
            pron_data += rec;
        }
        // Neighbouring lines with the same word are further pronunciations of it. A new word must
        // be strictly greater in byte order, so the index comes out sorted and a word that returns
        // later is refused.
        if (words.empty() || words.back().text != t[0]) {
            if (!words.empty() && !(words.back().text < t[0])) return fail(error, "words out of byte order at " + t[0]);
            words.push_back({t[0], static_cast<int>(pron_index.size()), 0});
        }
        // The count is stored in one byte and a word's first pronunciation number in 16 bits, and
        // these limits keep both from wrapping.
        if (words.back().count == 255 || pron_index.size() > 65535) return fail(error, "too many pronunciations");
        ++words.back().count;
        pron_index.push_back(at->second);
    }
    std::string index, pidx, text;
    for (const Word& w : words) {
        // An index entry takes 8 bytes: text offset (4), first pronunciation number (2),
        // pronunciation count (1) and a zero byte.
        add32(index, static_cast<int32_t>(text.size()));
        add16(index, static_cast<uint16_t>(w.first));
        index += static_cast<char>(w.count);
        index += '\0';
        text += w.text;
        text += '\0';
    }
    for (int32_t v : pron_index) add32(pidx, v);
    std::string names;
    for (const std::string& p : phones) names += p + std::string(1, '\0');
    // Offsets count from the end of this header, and h[0] stays 0 as the start of the index. They
    // form begin and end pairs, but the pair for the texts (h[4], h[5]) stands before the pair for
    // the pronunciation records (h[6], h[7]), although the records come first in the data. Two
    // words with three pronunciations give h[1] = 16 and h[3] = 28.
    int32_t h[14] = {};
    h[1] = static_cast<int32_t>(index.size());
    h[2] = h[1];
    h[3] = h[2] + static_cast<int32_t>(pidx.size());
    h[6] = h[3];
    h[7] = h[6] + static_cast<int32_t>(pron_data.size());
    h[4] = h[7];
    h[5] = h[4] + static_cast<int32_t>(text.size());
    h[8] = h[5];
    h[9] = h[8] + static_cast<int32_t>(names.size());
    h[10] = static_cast<int32_t>(words.size());
    h[11] = static_cast<int32_t>(phones.size());
    h[12] = h[5];
    h[13] = h[9];
    std::string s(256, '\0');
    s.append(reinterpret_cast<const char*>(h), sizeof h);
    // The offsets above were taken from the plain strings, so scramble has to keep lengths
    // unchanged.
    s += index + pidx + pron_data + scramble(text) + scramble(names);
    *out = s;
    return true;
}

int lm_cost(double x) {
    // Maps a log probability to a byte cost, where a larger cost is less likely. -1.5 gives 37
    // (37.5 truncated), -99 is capped at 250, and a positive value gives 0.
    double c = std::trunc(-25.0 * x);
    return c > 250 ? 250 : (c < 0 ? 0 : static_cast<int>(c));
}

// Compiles ARPA text of up to three orders. Entries are numbered in one run: unigrams in file
// order, then the sorted bigrams, then the sorted trigrams. An offset table tells where the
// successors of each unigram and bigram begin. format 0 stores that table as plain 32-bit values
// and format 1 in a split, smaller form.
bool lm_section(const std::string& arpa, int format, std::string* out, std::string* error) {
    if (format != 0 && format != 1) return fail(error, "format 0 or 1 expected");
    std::vector<std::string> words;
    std::map<std::string, int> number;
    std::vector<int> cost1, bk1;
    struct Gram {
        std::vector<int> w;  // history words, then the last word
        int cost, bk;
    };
    // Bigrams go into grams[0] and trigrams into grams[1]. Unigrams are kept in cost1 and bk1
    // instead, indexed by word number.
    std::vector<Gram> grams[2];
    int section = 0;
    std::istringstream in(arpa);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> t = tokens(line);
        // The counts announced in the ARPA header are ignored; the sizes written later come from
        // the entries actually read.
        if (t.empty() || t[0] == "\\data\\" || t[0] == "ngram") continue;
        if (t[0] == "\\end\\") break;
        if (t.size() == 1 && t[0].size() == 9 && t[0].compare(2, 7, "-grams:") == 0) {
            section = t[0][1] - '0';
            if (section < 1 || section > 3) return fail(error, "only orders 1 to 3");
            continue;
        }
        if (section == 0) continue;
        size_t n = static_cast<size_t>(section);
        // A line holds the probability, n words and an optional back-off weight. A missing weight
        // counts as 0.0, which is cost 0.
        if (t.size() != n + 1 && t.size() != n + 2) return fail(error, "bad n-gram line: " + line);
        double p = std::strtod(t[0].c_str(), nullptr);
        double b = t.size() == n + 2 ? std::strtod(t[n + 1].c_str(), nullptr) : 0.0;
        if (section == 1) {
            if (number.count(t[1])) return fail(error, "repeated word " + t[1]);
            // Word numbers are stored in 16 bits and 0xFFFF stands for an absent word, so the
            // highest number allowed is 65534.
            if (words.size() >= 65535) return fail(error, "too many words");
            number[t[1]] = static_cast<int>(words.size());
            words.push_back(t[1]);
            cost1.push_back(lm_cost(p));
            bk1.push_back(lm_cost(b));
            continue;
        }
        Gram g{{}, lm_cost(p), lm_cost(b)};
        for (size_t k = 1; k <= n; ++k) {
            // Words are resolved as the line is read, so the unigram section has to come before
            // the higher orders.
            auto it = number.find(t[k]);
            if (it == number.end()) return fail(error, "n-gram word not among the unigrams: " + t[k]);
            g.w.push_back(it->second);
        }
        grams[section - 2].push_back(g);
    }
    auto by_words = [](const Gram& a, const Gram& b) { return a.w < b.w; };
    for (auto& list : grams) {
        // Sorting by word numbers brings the successors of one history together, in the same order
        // as the histories' own entry numbers. The running sum below relies on this. It also puts
        // duplicates side by side, where the next loop finds them.
        std::sort(list.begin(), list.end(), by_words);
        for (size_t i = 1; i < list.size(); ++i)
            if (list[i].w == list[i - 1].w) return fail(error, "repeated n-gram");
    }
    const int n1 = static_cast<int>(words.size()), n2 = static_cast<int>(grams[0].size()),
              n3 = static_cast<int>(grams[1].size()), e = n1 + n2 + n3;
    // Gives a bigram's entry number from its two words. It must be built after the sort, which
    // settles the positions.
    std::map<std::pair<int, int>, int> bigram_entry;
    for (int j = 0; j < n2; ++j) bigram_entry[{grams[0][static_cast<size_t>(j)].w[0], grams[0][static_cast<size_t>(j)].w[1]}] = n1 + j;
    std::vector<int> start(static_cast<size_t>(n1 + n2 + 1), 0);
    // Successor counts per history entry, then their running sum.
    std::vector<int> count(static_cast<size_t>(n1 + n2), 0);
    for (const Gram& g : grams[0]) ++count[static_cast<size_t>(g.w[0])];
    for (const Gram& g : grams[1]) {
        auto it = bigram_entry.find({g.w[0], g.w[1]});
        if (it == bigram_entry.end()) return fail(error, "trigram without its bigram");
        ++count[static_cast<size_t>(it->second)];
    }
    // Successors of entry i occupy start[i] up to, but not including, start[i + 1]. Three unigrams
    // with 2, 0 and 1 bigrams give 3, 5, 5, 6, and the bigrams' own trigrams carry on from 6,
    // which is n1 + n2. The extra last element closes the final range.
    start[0] = n1;
    for (int i = 0; i < n1 + n2; ++i) start[static_cast<size_t>(i) + 1] = start[static_cast<size_t>(i)] + count[static_cast<size_t>(i)];
    std::string wd_idx, text, lm_wd, score, bk;
    for (const std::string& w : words) {
        add32(wd_idx, static_cast<int32_t>(text.size()));
        text += w + std::string(1, '\0');
    }
    for (int i = 0; i < n1; ++i) {
        add16(lm_wd, static_cast<uint16_t>(i));
        score += static_cast<char>(cost1[static_cast<size_t>(i)]);
        bk += static_cast<char>(bk1[static_cast<size_t>(i)]);
    }
    for (const Gram& g : grams[0]) {
        add16(lm_wd, static_cast<uint16_t>(g.w[1]));
        score += static_cast<char>(g.cost);
        bk += static_cast<char>(g.bk);
    }
    // Trigrams have no successors, so they add nothing to bk: it ends at n1 + n2 bytes while score
    // has one byte for all e entries.
    for (const Gram& g : grams[1]) {
        add16(lm_wd, static_cast<uint16_t>(g.w[2]));
        score += static_cast<char>(g.cost);
    }
    auto id = [&](const char* w) { return number.count(w) ? number[w] : 0xFFFF; };
    std::vector<std::string> areas;
    std::string head;
    if (format == 0) {
        std::string child;
        for (int s : start) add32(child, s);
        areas = {wd_idx, lm_wd, score, child, bk, scramble(text)};
        head.assign(92, '\0');
    } else {
        // Here an offset is split into its low byte, kept per entry, and its upper bits, kept once
        // per run of entries that share them. The offsets never decrease, so the runs are few and
        // their values ascend.
        std::vector<int32_t> breaks, highs;
        for (int i = 0; i <= n1 + n2; ++i) {
            int high = start[static_cast<size_t>(i)] >> 8;
            // breaks holds the last entry of a run, moved forward as the run grows. Offsets 3,
            // 200, 260, 300 give highs 0, 1 with breaks 1, 3, and low bytes 3, 200, 4, 44.
            if (!highs.empty() && highs.back() == high) breaks.back() = i;
            else {
                breaks.push_back(i);
                highs.push_back(high);
            }
        }
        if (breaks.size() > 262144) return fail(error, "offset table too large");
        // Entries are grouped in blocks of 1024 to narrow the search in breaks. h1 and h2 hold the
        // first and last position in breaks that falls into a block, with -1 for none. The + 1
        // makes room for entry n1 + n2 itself, which is also the last break.
        const int k = static_cast<int>(breaks.size()), blocks = (n1 + n2) / 1024 + 1;
        std::vector<int32_t> h1(static_cast<size_t>(blocks), -1), h2(static_cast<size_t>(blocks), -1);
        for (int i = 0; i < k; ++i) {
            size_t b = static_cast<size_t>(breaks[static_cast<size_t>(i)] / 1024);
            if (h1[b] < 0) h1[b] = i;
            h2[b] = i;
        }
        // A block without a break takes h1 from the nearest filled block before it and, in the
        // next loop, h2 from the nearest one after it. Breaks 500 and 2500 leave block 1 empty,
        // and it ends up with the range 0 to 1.
        for (int b = 0, last = 0; b < blocks; ++b) {
            if (h1[static_cast<size_t>(b)] < 0) h1[static_cast<size_t>(b)] = last;
            else last = h1[static_cast<size_t>(b)];
        }
        for (int b = blocks - 1, next = k - 1; b >= 0; --b) {
            if (h2[static_cast<size_t>(b)] < 0) h2[static_cast<size_t>(b)] = next;
            else next = h2[static_cast<size_t>(b)];
        }
        std::string t1, t2, a1, a2, low;
        for (int i = 0; i < k; ++i) {
            add32(t1, breaks[static_cast<size_t>(i)]);
            add32(t2, highs[static_cast<size_t>(i)]);
        }
        for (int b = 0; b < blocks; ++b) {
            add32(a1, h1[static_cast<size_t>(b)]);
            add32(a2, h2[static_cast<size_t>(b)]);
        }
        for (int s : start) low += static_cast<char>(s & 0xFF);
        areas = {wd_idx, lm_wd, score, t1, t2, a1, a2, low, bk, scramble(text)};
        // The size is the start of the area table, 8 bytes per area and 4 for the total: 56 + 10 *
        // 8 + 4 = 140 here, and 40 + 6 * 8 + 4 = 92 for format 0. Adding an area means changing it
        // too.
        head.assign(140, '\0');
        put32(head, 32, k);
        put32(head, 36, k);
        put32(head, 40, blocks);
        put32(head, 44, blocks);
    }
    // The first field is 3 even when the text has no trigrams. Header bytes not set here or below
    // stay zero.
    put32(head, 0, 3);
    put32(head, 4, e);
    put32(head, 8, n1);
    put32(head, 12, n1);
    put32(head, 16, n2);
    put32(head, 20, n3);
    const size_t ids_at = format == 0 ? 32 : 48, areas_at = format == 0 ? 40 : 56;
    // A sentence mark or unknown word missing from the unigrams is written as 0xFFFF. The three
    // numbers take 6 bytes, followed by 2 zero bytes before the area table.
    uint16_t ids[3] = {static_cast<uint16_t>(id("<s>")), static_cast<uint16_t>(id("</s>")), static_cast<uint16_t>(id("<unk>"))};
    std::memcpy(&head[ids_at], ids, sizeof ids);
    std::string block;
    for (size_t a = 0; a < areas.size(); ++a) {
        // An area is described by its begin and end within block, so its end equals the begin of
        // the next. The last four header bytes repeat the final size.
        put32(head, areas_at + 8 * a, static_cast<int32_t>(block.size()));
        block += areas[a];
        put32(head, areas_at + 8 * a + 4, static_cast<int32_t>(block.size()));
    }
    put32(head, head.size() - 4, static_cast<int32_t>(block.size()));
    *out = std::string(256, '\0') + head + block;
    return true;
}

std::string synthetic_arpa(int words, int bigrams, int trigrams, unsigned seed) {
    // Adding 1 makes seed 0 start from 1; a xorshift generator started at zero would return zero
    // for ever.
    uint32_t state = seed * 2654435761u + 1;
    auto next = [&]() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    auto logp = [&](double lo, double hi) { return lo + (hi - lo) * (next() % 10000) / 10000.0; };
    // The positions matter below: 0 is the sentence end, which gets no successors, and 1 is the
    // sentence start, which never follows another word.
    std::vector<std::string> vocab = {"</s>", "<s>"};
    for (int i = 0; i < words; ++i) vocab.push_back("w" + std::to_string(i));
    const int v = static_cast<int>(vocab.size());
    std::vector<std::pair<int, int>> bi;
    std::vector<std::vector<int>> tri;
    for (int a = 0; a < v; ++a) {
        if (a == 0) continue;  // nothing follows the sentence end
        std::vector<int> succ;
        // bigrams is an upper limit per history, since draws of the sentence start and repeats are
        // dropped. lm_section would refuse a repeated n-gram.
        for (int k = 0; k < bigrams; ++k) {
            int b = static_cast<int>(next() % static_cast<uint32_t>(v));
            if (b != 1) succ.push_back(b);
        }
        std::sort(succ.begin(), succ.end());
        succ.erase(std::unique(succ.begin(), succ.end()), succ.end());
        for (int b : succ) bi.push_back({a, b});
    }
    // Trigrams grow out of bigrams already chosen, so lm_section finds the bigram it demands for
    // each one. Bigrams that close the sentence are not extended.
    for (const auto& ab : bi) {
        if (ab.second == 0) continue;
        std::vector<int> succ;
        for (int k = 0; k < trigrams; ++k) {
            int c = static_cast<int>(next() % static_cast<uint32_t>(v));
            if (c != 1) succ.push_back(c);
        }
        std::sort(succ.begin(), succ.end());
        succ.erase(std::unique(succ.begin(), succ.end()), succ.end());
        for (int c : succ) tri.push_back({ab.first, ab.second, c});
    }
    char buf[256];
    std::string s = "\\data\\\n";
    s += "ngram 1=" + std::to_string(v) + "\nngram 2=" + std::to_string(bi.size()) + "\nngram 3=" + std::to_string(tri.size()) + "\n";
    s += "\n\\1-grams:\n";
    for (int a = 0; a < v; ++a) {
        // The sentence start is never predicted, hence -99, which lm_cost turns into the cap of
        // 250.
        std::snprintf(buf, sizeof buf, "%.4f\t%s\t%.4f\n", a == 1 ? -99.0 : logp(-5.0, -1.0), vocab[static_cast<size_t>(a)].c_str(), logp(-1.5, -0.1));
        s += buf;
    }
    s += "\n\\2-grams:\n";
    for (const auto& ab : bi) {
        std::snprintf(buf, sizeof buf, "%.4f\t%s %s\t%.4f\n", logp(-3.0, -0.2), vocab[static_cast<size_t>(ab.first)].c_str(),
                      vocab[static_cast<size_t>(ab.second)].c_str(), logp(-1.0, -0.05));
        s += buf;
    }
    s += "\n\\3-grams:\n";
    for (const auto& t : tri) {
        std::snprintf(buf, sizeof buf, "%.4f\t%s %s %s\n", logp(-2.5, -0.1), vocab[static_cast<size_t>(t[0])].c_str(),
                      vocab[static_cast<size_t>(t[1])].c_str(), vocab[static_cast<size_t>(t[2])].c_str());
        s += buf;
    }
    s += "\n\\end\\\n";
    return s;
}

}  // namespace ravo_tools

namespace ravo_tools {

// Compiles a line-based text of states, questions and decision trees into one binary section.
// Names are resolved as soon as they are read, so STATES has to precede the lines that use states,
// and a QS line the nodes that ask it. *out changes only on success.
bool tree_section(const std::string& text, const std::vector<std::string>& phones, std::string* out, std::string* error) {
    if (phones.empty() || phones.size() > 254) return fail(error, "phone list must hold 1 to 254 names");
    const int P = static_cast<int>(phones.size()) + 1;
    std::map<std::string, int> phone_no, state_no, question_no;
    for (size_t i = 0; i < phones.size(); ++i) phone_no[phones[i]] = static_cast<int>(i + 1);
    struct Question {
        std::vector<uint8_t> set;
        uint8_t side = 0;
    };
    std::vector<Question> questions;
    // There are three trees per phone number, found at number * 3 + position. Number 0 belongs to
    // no phone, so the first three trees stay empty but still get root entries.
    std::vector<std::vector<std::array<int16_t, 3>>> trees(static_cast<size_t>(3 * P));
    std::vector<std::array<int16_t, 3>>* current = nullptr;
    int16_t tee = 0, sil[3] = {0, 0, 0};
    bool have_states = false;
    auto state = [&](const std::string& name, int16_t* v) {
        auto it = state_no.find(name);
        if (it == state_no.end()) return false;
        *v = static_cast<int16_t>(it->second);
        return true;
    };
    auto answer = [&](const std::string& t, int16_t* v) {
        // A minus sign followed by a digit is kept as a negative number, while a state name gives
        // zero or more. The sign thus tells the two kinds of answer apart in the stored node.
        if (!t.empty() && t[0] == '-' && t.size() > 1 && std::isdigit(static_cast<unsigned char>(t[1]))) {
            *v = static_cast<int16_t>(-std::atoi(t.c_str() + 1));
            return true;
        }
        return state(t, v);
    };
    std::istringstream in(text);
    std::string line;
    int line_no = 0;
    while (std::getline(in, line)) {
        ++line_no;
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        std::vector<std::string> t = tokens(line);
        if (t.empty()) continue;
        const std::string where = " (line " + std::to_string(line_no) + ")";
        if (t[0] == "STATES") {
            for (size_t i = 1; i < t.size(); ++i) state_no[t[i]] = static_cast<int>(i - 1);
            if (state_no.size() > 32767) return fail(error, "too many states" + where);
            have_states = true;
        } else if (t[0] == "TEE" && t.size() == 2) {
            if (!state(t[1], &tee)) return fail(error, "unknown state " + t[1] + where);
        } else if (t[0] == "SIL" && t.size() == 4) {
            for (int k = 0; k < 3; ++k)
                if (!state(t[1 + k], &sil[k])) return fail(error, "unknown state " + t[1 + k] + where);
        } else if (t[0] == "QS" && t.size() >= 2) {
            Question q;
            const int number = static_cast<int>(questions.size());
            std::string patterns;
            // Joining the fields with commas makes "a-*,b-*" and "a-* b-*" read alike; empty
            // pieces are skipped later.
            for (size_t i = 2; i < t.size(); ++i) patterns += t[i] + ",";
            std::istringstream ps(patterns);
            std::string pat;
            while (std::getline(ps, pat, ',')) {
                if (pat.empty()) continue;
                std::string name;
                if (pat.size() > 2 && pat.compare(pat.size() - 2, 2, "-*") == 0) {
                    name = pat.substr(0, pat.size() - 2);
                    q.side = 1;
                } else if (pat.size() > 2 && pat.compare(0, 2, "*+") == 0) {
                    name = pat.substr(2);
                    q.side = 2;
                } else {
                    return fail(error, "question pattern " + pat + " is neither left (x-*) nor right (*+x)" + where);
                }
                auto it = phone_no.find(name);
                // An unknown phone is reported and left out, but the question survives, possibly
                // with an empty set, so the numbers of later questions do not shift.
                if (it == phone_no.end()) {
                    std::printf("HMMMap::MakeDecisionTree: can't find the phone %s in QS %d\n", name.c_str(), number);
                    continue;
                }
                q.set.push_back(static_cast<uint8_t>(it->second));
            }
            std::sort(q.set.begin(), q.set.end());
            q.set.erase(std::unique(q.set.begin(), q.set.end()), q.set.end());
            question_no[t[1]] = number;
            questions.push_back(q);
        } else if (t[0] == "TREE" && t.size() == 3) {
            auto it = phone_no.find(t[1]);
            const int s = std::atoi(t[2].c_str());
            if (it == phone_no.end() || s < 0 || s > 2) return fail(error, "bad tree heading" + where);
            // trees is never resized after its creation, so this pointer stays valid while the
            // node lines are read. A repeated heading clears the tree and starts it again.
            current = &trees[static_cast<size_t>(it->second * 3 + s)];
            current->clear();
        } else if (current != nullptr && (t.size() == 3 || t.size() == 4)) {
            if (std::atoi(t[0].c_str()) != static_cast<int>(current->size())) return fail(error, "nodes must be numbered 0, 1, ..." + where);
            // A node is three 16-bit values. A leaf is {-1, state, 0}; an inner node holds the
            // question number and its two answers in the order of the line.
            std::array<int16_t, 3> node{{-1, 0, 0}};
            if (t.size() == 3) {
                if (t[1] != "-" || !state(t[2], &node[1])) return fail(error, "bad leaf" + where);
            } else {
                auto q = question_no.find(t[1]);
                if (q == question_no.end()) return fail(error, "unknown question " + t[1] + where);
                node[0] = static_cast<int16_t>(q->second);
                if (!answer(t[2], &node[1]) || !answer(t[3], &node[2])) return fail(error, "bad answer" + where);
            }
            current->push_back(node);
        } else {
            return fail(error, "cannot read" + where);
        }
    }
    if (!have_states) return fail(error, "no STATES line");
    std::string set_bytes, offsets, sides;
    for (const Question& q : questions) {
        // Sets are stored back to back without terminators, so a set ends where the next one
        // begins, or at L for the last.
        add32(offsets, static_cast<int32_t>(set_bytes.size()));
        sides.push_back(static_cast<char>(q.side));
        set_bytes.append(q.set.begin(), q.set.end());
    }
    std::string roots, nodes;
    int32_t count = 0;
    for (const auto& tr : trees) {
        // A root is the number of nodes in all earlier trees. An empty tree therefore has the same
        // root as the tree after it.
        add32(roots, count);
        for (const auto& n : tr)
            for (int16_t v : n) add16(nodes, static_cast<uint16_t>(v));
        count += static_cast<int32_t>(tr.size());
    }
    const int32_t N = static_cast<int32_t>(questions.size()), L = static_cast<int32_t>(set_bytes.size());
    std::string s(256, '\0');
    add32(s, N);
    add32(s, L);
    add16(s, static_cast<uint16_t>(tee));
    for (int16_t v : sil) add16(s, static_cast<uint16_t>(v));
    // Before the nodes lie 4 bytes of offset and 1 of side per question, L set bytes, and three
    // 4-byte roots per phone number. N = 2, L = 3 and P = 4 give 10 + 3 + 48 = 61. The list below
    // holds begin and end pairs for the five areas, with 6 bytes per node.
    const int32_t node_start = 5 * N + L + 12 * P;
    for (int32_t v : {0, 4 * N, 4 * N, 5 * N, 5 * N, 5 * N + L, 5 * N + L, node_start, node_start, node_start + 6 * count})
        add32(s, v);
    s += offsets + sides + set_bytes + roots + nodes;
    *out = s;
    return true;
}

std::string other_model_section(int32_t mixtures, int32_t second_mixtures, int32_t states) {
    std::string s(256, '\0');
    // Ten integers follow the 256 zero bytes, 296 bytes in all. The three arguments fill the third
    // to fifth, and the others are zero.
    for (int32_t v : {0, 0, mixtures, second_mixtures, states, 0, 0, 0, 0, 0}) add32(s, v);
    return s;
}

}  // namespace ravo_tools
