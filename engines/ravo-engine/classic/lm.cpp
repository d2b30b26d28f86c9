/*
 * Compiles ARPA n-gram text of up to three words into a packed model, loads such models and
 * returns word costs from them. Unigrams, bigrams and trigrams share one numbering, and the
 * successors of an entry form one contiguous range, so a lookup is a walk from range to range.
 * Building runs from text through ParseArpa into sorted tables and then WriteOffsetModel. Reading
 * goes through Read, which checks the offsets and words once so that the lookups can index without
 * further tests. Queries share two small caches that exist only between a successful Read and the
 * next Free.
 */
#include "lm.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mem_pool.h"
#include "pron_dict.h"
#include "ravo_log.h"
#include "res_container.h"

namespace {

// 131072 slots against a vocabulary capped at 65535 words: the table stays at most half full, so a
// probe for an unknown word ends at an empty slot.
constexpr int kVocabHashSize = 1 << 17;

// Areas of a section need not be aligned, so every wider value is loaded byte-wise.
inline int32_t ld32(const unsigned char* p) {
    // The bytes are taken in the machine's own order, the same way put32 and add32 write them, so
    // writer and reader must run on the same byte order.
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint16_t ld16(const unsigned char* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

void report(const char* what, const char* arg, short level) {
    // A null arg is allowed because callers pass on a path that may itself be null.
    std::string msg = std::string(what) + (arg ? arg : "");
    error.PrintError(msg.c_str(), level);
}

// ---- In-memory n-gram tables shared by the compilers ------------------------------------

struct Bigram {
    // Word numbers fit 16 bits because of the vocabulary cap; cost and bk are the one-byte values
    // that LM::TransQt yields.
    uint16_t h, w;
    uint8_t cost, bk;
};
struct Trigram {
    // There is no back-off here, since nothing longer than a trigram can continue it.
    uint16_t h1, h2, w;
    uint8_t cost;
};

// Position in words is the word number, and cost1 and bk1 run parallel to it. The marker numbers
// start as 0xFFFF, which no word can have because the highest number is 65534.
struct Model {
    std::vector<std::string> words;
    std::vector<uint8_t> cost1, bk1;
    std::vector<Bigram> bi;   // sorted by (h, w)
    std::vector<Trigram> tri; // sorted by (h1, h2, w)
    int st = 0xFFFF, ed = 0xFFFF, unk = 0xFFFF;
};

// Cost and back-off take no part in the order, so a key with zero costs finds the stored entry
// whatever it holds.
bool bi_less(const Bigram& a, const Bigram& b) { return a.h != b.h ? a.h < b.h : a.w < b.w; }
bool tri_less(const Trigram& a, const Trigram& b) {
    if (a.h1 != b.h1) return a.h1 < b.h1;
    if (a.h2 != b.h2) return a.h2 < b.h2;
    return a.w < b.w;
}

// Bigram entry number (0-based among the bigrams) of (h, w), -1 when absent.
int find_bigram(const std::vector<Bigram>& bi, uint16_t h, uint16_t w) {
    // Needs bi sorted by bi_less; on an unsorted table the binary search would miss entries that
    // are present.
    Bigram key{h, w, 0, 0};
    auto it = std::lower_bound(bi.begin(), bi.end(), key, bi_less);
    return it != bi.end() && it->h == h && it->w == w ? static_cast<int>(it - bi.begin()) : -1;
}

// The vocabulary hash of the compiler: h = h * 237 + byte, modulo 2^17, linear probing.
struct Vocab {
    // Slots hold word numbers, not text, and -1 marks a free one. The text is read through the
    // words pointer, so that vector must outlive the table, though it may grow meanwhile.
    std::vector<int> slots = std::vector<int>(kVocabHashSize, -1);
    const std::vector<std::string>* words = nullptr;
    static unsigned GetWordHash(const std::string& w) {
        unsigned h = 0;
        // Reducing at each byte keeps h below 2^17, so h * 237 cannot overflow 32 bits. For "ab":
        // 97, then 97 * 237 + 98 = 23087.
        for (unsigned char c : w) h = (h * 237 + c) % kVocabHashSize;
        return h;
    }
    int SearchVocab(const std::string& w) const {
        for (unsigned h = GetWordHash(w), n = 0; n < static_cast<unsigned>(kVocabHashSize); ++n, h = (h + 1) % kVocabHashSize) {
            // A free slot proves the word absent, because words are never removed and
            // AddWordToVocab takes the first free slot on the same probe path.
            if (slots[h] < 0) return -1;
            if ((*words)[static_cast<size_t>(slots[h])] == w) return slots[h];
        }
        return -1;
    }
    // Does not look for an equal word already stored; a caller that must refuse repeats has to
    // call SearchVocab first.
    bool AddWordToVocab(const std::string& w, int idx) {
        for (unsigned h = GetWordHash(w), n = 0; n < static_cast<unsigned>(kVocabHashSize); ++n, h = (h + 1) % kVocabHashSize) {
            if (slots[h] < 0) {
                slots[h] = idx;
                return true;
            }
        }
        return false;
    }
};

// Overwrites four bytes that must already exist, while add32 grows the string.
void put32(std::string& s, size_t at, int32_t v) { std::memcpy(&s[at], &v, 4); }
void add32(std::string& s, int32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }

// Lays out and writes an offset-format section. 1, or 0 with an error line.
int WriteOffsetModel(const Model& m, const char* out_path) {
    const int n1 = static_cast<int>(m.words.size()), n2 = static_cast<int>(m.bi.size()), n3 = static_cast<int>(m.tri.size());
    const int e = n1 + n2 + n3;
    // Successor starts of every unigram and bigram entry, plus the end.
    std::vector<int> start(static_cast<size_t>(n1 + n2 + 1));
    // One forward sweep is enough because the bigrams are sorted by h. With three words and bigram
    // histories 0, 0, 2 the starts are 3, 5, 5: word 1 gets the empty range [5, 5), and word 2
    // ends at 6, the start of the first bigram's own successors.
    size_t b = 0;
    for (int i = 0; i < n1; ++i) {
        while (b < m.bi.size() && m.bi[b].h < i) ++b;
        start[static_cast<size_t>(i)] = n1 + static_cast<int>(b);
    }
    // The same sweep one level up: t stops at the first trigram whose history is not before bigram
    // j. A bigram without trigrams gets the same start as the next one, which is an empty range.
    size_t t = 0;
    for (int j = 0; j < n2; ++j) {
        while (t < m.tri.size()) {
            const Trigram& g = m.tri[t];
            const Bigram& h = m.bi[static_cast<size_t>(j)];
            if (g.h1 < h.h || (g.h1 == h.h && g.h2 < h.w)) ++t;
            else break;
        }
        start[static_cast<size_t>(n1 + j)] = n1 + n2 + static_cast<int>(t);
    }
    // The closing value lets the last bigram find its end as start(i + 1), like the other entries.
    start[static_cast<size_t>(n1 + n2)] = e;
    // Starts never decrease, so their high parts (value / 256) come in runs. A run is kept as its
    // last index and its high part, and the low byte is stored per entry. Starts 250, 255, 256,
    // 300, 600 give breaks 1, 3, 4 and highs 0, 1, 2; entry 4 is rebuilt as 2 * 256 + 88 = 600.
    std::vector<int32_t> breaks, highs;
    for (int i = 0; i <= n1 + n2; ++i) {
        int high = start[static_cast<size_t>(i)] >> 8;
        if (!highs.empty() && highs.back() == high) breaks.back() = i;
        else {
            breaks.push_back(i);
            highs.push_back(high);
        }
    }
    // ReadOffset refuses a larger table, so such a model must not be written in the first place.
    if (breaks.size() > static_cast<size_t>(kLmOffsetTableSize)) {
        LOG("pls enlarge OFFSET_TABLE_SIZE");
        LOG("mm=", N2S(static_cast<int>(breaks.size())), ' ');
        return 0;
    }
    // The last break is n1 + n2 itself, because the final pass of the loop either moves the last
    // run's end there or opens a new run there.
    if (breaks.back() > 268435455) {
        LOG("pls enlarge HASH_TABLE_SIZE");
        LOG("offsetHash1Size =", N2S(breaks.back() / kLmHashBlock + 1), ' ');
        return 0;
    }
    const int k = static_cast<int>(breaks.size());
    const int blocks = (n1 + n2) / kLmHashBlock + 1;
    // For each block of kLmHashBlock entries, hash1 holds the first break that falls in it and
    // hash2 the last, so a reader scans only that stretch of the table. -1 marks a block without a
    // break until the two loops below fill it; GeOffsetNumber refuses negative values.
    std::vector<int32_t> hash1(static_cast<size_t>(blocks), -1), hash2(static_cast<size_t>(blocks), -1);
    for (int i = 0; i < k; ++i) {
        size_t blk = static_cast<size_t>(breaks[static_cast<size_t>(i)] / kLmHashBlock);
        if (hash1[blk] < 0) hash1[blk] = i;
        hash2[blk] = i;
    }
    for (int i = 0, last = 0; i < blocks; ++i) {  // a block without a break: nearest earlier
        if (hash1[static_cast<size_t>(i)] < 0) hash1[static_cast<size_t>(i)] = last;
        else last = hash1[static_cast<size_t>(i)];
    }
    // The last block contains the break at n1 + n2, so starting from k - 1 is right for it, and
    // blocks before it inherit a break that lies at or beyond their entries.
    for (int i = blocks - 1, next = k - 1; i >= 0; --i) {  // ... and nearest later block
        if (hash2[static_cast<size_t>(i)] < 0) hash2[static_cast<size_t>(i)] = next;
        else next = hash2[static_cast<size_t>(i)];
    }
    std::string text, wd_idx;
    for (const std::string& w : m.words) {
        // The offset is taken before the word is appended, so it points at the word's first byte
        // within the text area.
        add32(wd_idx, static_cast<int32_t>(text.size()));
        text += w;
        text += '\0';
    }
    std::string lm_wd, score, low, bk;
    // Adds one entry to both parallel areas. The three loops below must keep the order unigrams,
    // bigrams, trigrams, because start[] was computed for that numbering.
    auto entry = [&](uint16_t w, uint8_t c) {
        lm_wd.append(reinterpret_cast<const char*>(&w), 2);
        score += static_cast<char>(c);
    };
    for (int i = 0; i < n1; ++i) entry(static_cast<uint16_t>(i), m.cost1[static_cast<size_t>(i)]);
    for (const Bigram& g : m.bi) entry(g.w, g.cost);
    for (const Trigram& g : m.tri) entry(g.w, g.cost);
    // Low bytes cover n1 + n2 + 1 values, the closing one included, whereas back-offs cover only
    // the n1 + n2 entries that can have successors.
    for (int s : start) low += static_cast<char>(s & 0xFF);
    for (int i = 0; i < n1; ++i) bk += static_cast<char>(m.bk1[static_cast<size_t>(i)]);
    for (const Bigram& g : m.bi) bk += static_cast<char>(g.bk);
    std::string t1, t2, h1, h2;
    for (int i = 0; i < k; ++i) {
        add32(t1, breaks[static_cast<size_t>(i)]);
        add32(t2, highs[static_cast<size_t>(i)]);
    }
    for (int i = 0; i < blocks; ++i) {
        add32(h1, hash1[static_cast<size_t>(i)]);
        add32(h2, hash2[static_cast<size_t>(i)]);
    }
    // Applied to the whole text area in one call; CheckWords undoes it with JieMi over the same
    // extent. The word offsets stay plain and refer to positions in this area.
    JiaMi(reinterpret_cast<unsigned char*>(&text[0]), static_cast<int>(text.size()));
    // LM::SetHeadValue: the areas one after another in the header's order.
    std::string head(kLmHead1Bytes, '\0');
    // These positions are the ones ReadOffset loads, so a field moved here has to move there too.
    // The table size and the block count are each written twice.
    put32(head, 0, 3);
    put32(head, 4, e);
    put32(head, 8, n1);
    put32(head, 12, n1);
    put32(head, 16, n2);
    put32(head, 20, n3);
    put32(head, 32, k);
    put32(head, 36, k);
    put32(head, 40, blocks);
    put32(head, 44, blocks);
    uint16_t ids[3] = {static_cast<uint16_t>(m.st), static_cast<uint16_t>(m.ed), static_cast<uint16_t>(m.unk)};
    std::memcpy(&head[48], ids, sizeof ids);
    // The order fixes the header slots: area a has its start at 56 + 8 * a and its end at 60 + 8 *
    // a, so lmScore (a = 2) sits at 72 and 76. ReadOffset walks its sizes in the same order.
    const std::string* areas[] = {&wd_idx, &lm_wd, &score, &t1, &t2, &h1, &h2, &low, &bk, &text};
    static const char* const names[] = {"wdIdx", "lmWd", "lmScore", "lmOffsetTable1", "lmOffsetTable2",
                                        "lmOffsetHash1", "lmOffsetHash2", "lmChildWdPos", "lmBkScore", "wd"};
    std::string block;
    for (int a = 0; a < 10; ++a) {
        // Positions count from the first byte after the header, since the reader loads that block
        // by itself.
        put32(head, 56 + 8 * a, static_cast<int32_t>(block.size()));
        block += *areas[a];
        put32(head, 60 + 8 * a, static_cast<int32_t>(block.size()));
    }
    // Read uses this length to size its buffer before it looks at the areas.
    put32(head, 136, static_cast<int32_t>(block.size()));
    LOG("gramLevel:", N2S(3), ' ');
    LOG("unkIdx = ", N2S(m.unk), ' ');
    LOG("stIdx = ", N2S(m.st), ' ');
    LOG("edIdx = ", N2S(m.ed), ' ');
    const int grams[3] = {n1, n2, n3};
    for (int g = 0; g < 3; ++g) LOG("gram", N2S(g + 1), "num:", N2S(grams[g]), ' ');
    LOG("word num:", N2S(n1), ' ');
    LOG("total gram num:", N2S(e), ' ');
    for (int a = 0; a < 10; ++a) {
        LOG((std::string(names[a]) + "St:").c_str(), N2S(ld32(reinterpret_cast<const unsigned char*>(&head[56 + 8 * a]))), ' ');
        LOG((std::string(names[a]) + "Ed:").c_str(), N2S(ld32(reinterpret_cast<const unsigned char*>(&head[60 + 8 * a]))), ' ');
    }
    FILE* f = out_path ? std::fopen(out_path, "wb") : nullptr;
    if (f == nullptr) {
        report("LM::MakeOffsetLMDict: can't open ", out_path, 2);
        return 0;
    }
    // The reserved bytes stand in front of the header; Read skips them with its seek and no stored
    // position counts them.
    std::string all(kSectionReserved, '\0');
    all += head + block;
    bool ok = std::fwrite(all.data(), 1, all.size(), f) == all.size();
    // Closing flushes buffered data and can fail by itself, so its result counts too. It stands
    // first in the expression so that the file is closed even after a short write.
    ok = std::fclose(f) == 0 && ok;
    return ok ? 1 : 0;
}

// Text of a resource path (or the text itself).
bool load_text(const char* source, int flag, std::string& text, const char* who) {
    if (source == nullptr) return false;
    // A nonzero flag means source is the text itself; otherwise it names a resource.
    if (flag != 0) {
        text = source;
        return true;
    }
    FILE* f = nullptr;
    long off = 0, len = 0;
    // ParseFileName gives an open file plus an offset and length, so the text may be a stretch
    // inside a larger file. The file is ours to close from here on.
    if (!ParseFileName(source, &f, off, len)) {
        report((std::string(who) + ": can't open ").c_str(), source, 2);
        return false;
    }
    text.assign(static_cast<size_t>(len), '\0');
    bool ok = std::fseek(f, off, SEEK_SET) == 0 && std::fread(&text[0], 1, text.size(), f) == text.size();
    std::fclose(f);
    if (!ok) report((std::string(who) + ": can't open ").c_str(), source, 2);
    return ok;
}

// One n-gram line of an ARPA text: blanks become "_", fields are separated by tabs.
struct ArpaLine {
    // For a bigram, words holds the history and then the last word; the values stay unscaled until
    // ParseArpa passes them to TransQt.
    double cost = 0, bk = 0;
    std::vector<std::string> words;
};

bool parse_arpa_line(std::string line, int order, ArpaLine& out) {
    // "-1.2<tab>the cat<tab>-0.3" becomes the fields "-1.2", "the_cat", "-0.3", and the middle one
    // is split at "_" again below. A line that separates its fields by blanks collapses into one
    // field and is refused.
    std::replace(line.begin(), line.end(), ' ', '_');
    std::vector<std::string> f;
    size_t at = 0;
    while (true) {
        size_t tab = line.find('\t', at);
        std::string piece = line.substr(at, tab == std::string::npos ? std::string::npos : tab - at);
        // Dropping empty pieces makes several tabs in a row count as one separator.
        if (!piece.empty()) f.push_back(piece);
        if (tab == std::string::npos) break;
        at = tab + 1;
    }
    if (f.size() < 2 || f.size() > 3) return false;
    char* end = nullptr;
    out.cost = std::strtod(f[0].c_str(), &end);
    // The whole field must be a number; trailing characters, such as a "_" left from a blank
    // before the tab, reject the line.
    if (end == f[0].c_str() || *end != '\0') return false;
    out.bk = 0;  // a missing back-off counts as -0.0
    if (f.size() == 3) {
        out.bk = std::strtod(f[2].c_str(), &end);
        if (end == f[2].c_str() || *end != '\0') return false;
    }
    out.words.clear();
    const std::string& g = f[1];
    size_t s = 0;
    while (true) {
        size_t u = g.find('_', s);
        out.words.push_back(g.substr(s, u == std::string::npos ? std::string::npos : u - s));
        if (u == std::string::npos) break;
        s = u + 1;
    }
    // The last word is what follows the last "_"; what precedes it names the history.
    if (static_cast<int>(out.words.size()) < order) return false;
    // Surplus pieces go back to the first word. With order 2, "a_b c" splits into a, b, c; extra
    // is 1, so the result is "a_b" and "c". With order 1 the pieces are joined into the original
    // single word.
    if (static_cast<int>(out.words.size()) > order) {
        std::vector<std::string> merged(static_cast<size_t>(order));
        size_t extra = out.words.size() - static_cast<size_t>(order);
        merged[0] = out.words[0];
        for (size_t i = 1; i <= extra; ++i) merged[0] += "_" + out.words[i];
        for (int i = 1; i < order; ++i) merged[static_cast<size_t>(i)] = out.words[extra + static_cast<size_t>(i)];
        out.words = merged;
    }
    return true;
}

// Parses the n-gram sections of an ARPA text into m. With merge set, m holds a model already
// and the text's n-grams replace or join its entries (no new words). 1, or 0 with an error line.
int ParseArpa(const std::string& text, Model& m, bool merge, const char* who) {
    // -1 means that the text gave no count for that order, and the comparison is then skipped.
    std::vector<int> declared(3, -1);
    int section = 0;
    Vocab vocab;
    vocab.words = &m.words;
    // The known words go in first, so a merge finds their numbers; for a fresh build m is empty
    // and this does nothing.
    for (size_t i = 0; i < m.words.size(); ++i) vocab.AddWordToVocab(m.words[i], static_cast<int>(i));
    // Unigrams go straight into m, but longer n-grams are gathered here and entered after the
    // whole text is read. An error can therefore leave m half changed, and the caller must drop it
    // when 0 comes back.
    std::vector<Bigram> bi;
    std::vector<Trigram> tri;
    std::vector<int> tri_hist;  // bigram entry of each trigram's history, file order
    size_t at = 0;
    int line_no = 0;
    // Looks only at words seen so far, so the 1-gram section has to precede the longer ones.
    auto word_of = [&](const std::string& w, int& out) {
        out = vocab.SearchVocab(w);
        if (out < 0) report((std::string(who) + ": no gram1 ").c_str(), w.c_str(), 2);
        return out >= 0;
    };
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(at, nl - at);
        at = nl + 1;
        ++line_no;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        if (line.size() > static_cast<size_t>(kLmArpaLineMax)) {
            report((std::string(who) + ": line too long at line ").c_str(), N2S(line_no), 2);
            return 0;
        }
        if (line.empty()) continue;
        if (line.find("\\end\\") != std::string::npos) break;
        bool header = false;
        for (int g = 1; g <= 3; ++g) {
            // Count lines are looked for only before the first section, so an n-gram whose words
            // contain "ngram 1" is not mistaken for one.
            std::string tag = "ngram " + std::to_string(g);
            size_t p = line.find(tag);
            if (section == 0 && p != std::string::npos) {
                size_t eq = line.find('=', p);
                if (eq != std::string::npos) declared[static_cast<size_t>(g - 1)] = std::atoi(line.c_str() + eq + 1);
                header = true;
            }
            if (line.find(std::to_string(g) + "-grams:") != std::string::npos) {
                section = g;
                header = true;
            }
        }
        // Anything before the first section is skipped. A "\4-grams:" header after it is no known
        // header, reaches parse_arpa_line as a single field and fails the text.
        if (header || section == 0) continue;
        ArpaLine g;
        if (!parse_arpa_line(line, section, g)) {
            report((std::string(who) + ": bad n-gram at line ").c_str(), N2S(line_no), 2);
            return 0;
        }
        int c = LM::TransQt(g.cost), b = LM::TransQt(g.bk);
        if (section == 1) {
            int w = vocab.SearchVocab(g.words[0]);
            if (w < 0 && merge) {
                report((std::string(who) + ": no gram1 ").c_str(), g.words[0].c_str(), 2);
                return 0;
            }
            // A fresh build numbers words in the order they appear and refuses repeats. A merge
            // takes known words only and overwrites their cost and back-off.
            if (w < 0) {
                // Stops at 65535 words so that 0xFFFF remains free to mean "no such word".
                if (m.words.size() >= 65535) {
                    report((std::string(who) + ": too many words at line ").c_str(), N2S(line_no), 2);
                    return 0;
                }
                w = static_cast<int>(m.words.size());
                m.words.push_back(g.words[0]);
                m.cost1.push_back(0);
                m.bk1.push_back(0);
                vocab.AddWordToVocab(g.words[0], w);
            } else if (!merge) {
                report((std::string(who) + ": repeated word at line ").c_str(), N2S(line_no), 2);
                return 0;
            }
            m.cost1[static_cast<size_t>(w)] = static_cast<uint8_t>(c);
            m.bk1[static_cast<size_t>(w)] = static_cast<uint8_t>(b);
            // Markers are found by their spelling; in a merge they keep the model's numbers unless
            // the text lists them again.
            if (g.words[0] == "<s>") m.st = w;
            if (g.words[0] == "</s>") m.ed = w;
            if (g.words[0] == "<unk>") m.unk = w;
        } else if (section == 2) {
            int h, w;
            if (!word_of(g.words[0], h) || !word_of(g.words[1], w)) return 0;
            // A fresh build demands that histories appear in ascending word number, that is, in
            // the order of the 1-gram section. A merge text may list them in any order.
            if (!merge && !bi.empty() && bi.back().h > h) {
                LOG("error4", N2S(static_cast<int>(bi.back().h)), N2S(h), ' ');
                return 0;
            }
            bi.push_back({static_cast<uint16_t>(h), static_cast<uint16_t>(w), static_cast<uint8_t>(c), static_cast<uint8_t>(b)});
        } else {
            int h1, h2, w;
            if (!word_of(g.words[0], h1) || !word_of(g.words[1], h2) || !word_of(g.words[2], w)) return 0;
            // A back-off on a trigram line is parsed but not kept.
            tri.push_back({static_cast<uint16_t>(h1), static_cast<uint16_t>(h2), static_cast<uint16_t>(w), static_cast<uint8_t>(c)});
        }
    }
    // Bigrams: stable order within a history, then by last word; a repeat is refused unless merging.
    std::stable_sort(bi.begin(), bi.end(), bi_less);
    if (!merge) {
        // Counts are compared before repeats are looked for, so a text cut short is reported as a
        // count mismatch. For a merge the header counts are not compared.
        for (int g = 0; g < 3; ++g) {
            size_t have = g == 0 ? m.words.size() : (g == 1 ? bi.size() : tri.size());
            if (declared[static_cast<size_t>(g)] >= 0 && static_cast<size_t>(declared[static_cast<size_t>(g)]) != have) {
                report((std::string(who) + ": n-gram count differs from its header for order ").c_str(), N2S(g + 1), 2);
                return 0;
            }
        }
        m.bi.clear();
        m.tri.clear();
    }
    // The table must stay sorted throughout, since find_bigram searches it on each pass. In a
    // fresh build the input is already in order and entries are simply appended. In a merge, the
    // last of several equal bigrams in the text wins, as the sort above was stable.
    for (const Bigram& g : bi) {
        int at_entry = find_bigram(m.bi, g.h, g.w);
        if (at_entry >= 0 && merge) {
            m.bi[static_cast<size_t>(at_entry)] = g;
        } else if (at_entry >= 0) {
            report((std::string(who) + ": repeated bigram of ").c_str(), m.words[g.h].c_str(), 2);
            return 0;
        } else {
            m.bi.insert(std::upper_bound(m.bi.begin(), m.bi.end(), g, bi_less), g);  // LM::FindInsertPos
        }
    }
    // Runs after the bigrams are in, so a history added by the same text counts. It must also
    // precede the sort below, because the order test concerns the trigrams as they stood in the
    // text.
    int last_hist = -1;
    for (const Trigram& g : tri) {
        int hist = find_bigram(m.bi, g.h1, g.h2);
        if (hist < 0) {
            report((std::string(who) + ": no gram2 for a trigram of ").c_str(), m.words[g.h1].c_str(), 2);
            return 0;
        }
        if (!merge && hist < last_hist) {
            LOG("error4", N2S(last_hist), N2S(hist), ' ');
            return 0;
        }
        last_hist = hist;
    }
    std::stable_sort(tri.begin(), tri.end(), tri_less);
    for (const Trigram& g : tri) {
        auto pos = std::lower_bound(m.tri.begin(), m.tri.end(), g, tri_less);
        // Neither entry sorting before the other means the same three words; the cost is not
        // compared.
        bool same = pos != m.tri.end() && !tri_less(g, *pos) && !tri_less(*pos, g);
        if (same && merge) {
            *pos = g;
        } else if (same) {
            report((std::string(who) + ": repeated trigram of ").c_str(), m.words[g.h1].c_str(), 2);
            return 0;
        } else {
            m.tri.insert(pos, g);
        }
    }
    return 1;
}

}  // namespace

// ---- Reading ---------------------------------------------------------------------------------

LM::LM()
    : m_format(-1), m_wordNum(0), m_gram{0, 0, 0}, m_total(0), m_stIdx(-1), m_edIdx(-1), m_unkIdx(-1),
      m_block(nullptr), m_wdIdx(nullptr), m_lmWd(nullptr), m_score(nullptr), m_child(nullptr), m_bk(nullptr),
      m_low(nullptr), m_table1(nullptr), m_table2(nullptr), m_hash1(nullptr), m_hash2(nullptr), m_wdText(nullptr),
      m_wdTextLen(0), m_tableSize(0), m_hashSize(0), m_cache2(nullptr), m_cache3(nullptr), m_filterSet(false) {}

LM::~LM() { Free(); }

// The area pointers all point into m_block, so they are cleared together with it. Read calls this
// first, which lets one object load several models in turn, and also on failure, so nothing half
// loaded remains.
int LM::Free() {
    MemPool::Free1d(m_block);
    MemPool::Free1d(m_cache2);
    MemPool::Free1d(m_cache3);
    m_block = nullptr;
    m_cache2 = m_cache3 = nullptr;
    m_wdIdx = m_lmWd = m_score = m_child = m_bk = m_low = m_table1 = m_table2 = m_hash1 = m_hash2 = nullptr;
    m_wdText = nullptr;
    m_wdTextLen = 0;
    m_format = -1;
    m_wordNum = m_total = m_tableSize = m_hashSize = 0;
    m_gram[0] = m_gram[1] = m_gram[2] = 0;
    m_stIdx = m_edIdx = m_unkIdx = -1;
    m_filterSet = false;
    m_filter.clear();
    return 1;
}

// Format 0 stores successor starts as plain 32-bit values, format 1 in the split form of
// WriteOffsetModel. Returns 1, or 0 with the object left empty.
int LM::Read(const char* path, int format) {
    Free();
    if (format != 0 && format != 1) {
        error.PrintError("LM::Read: unknown format", 2);
        return 0;
    }
    FILE* f = nullptr;
    long off = 0, len = 0;
    if (path == nullptr || !ParseFileName(path, &f, off, len)) {
        report("LM::Read: can't open ", path, 2);
        return 0;
    }
    const int head_bytes = format == 0 ? kLmHead0Bytes : kLmHead1Bytes;
    // One buffer serves both formats, with only head_bytes of it filled.
    unsigned char head[kLmHead1Bytes] = {};
    // The section length is tested before anything is read, so a short section fails here instead
    // of running on into whatever follows it in the file.
    bool ok = len >= kSectionReserved + head_bytes && std::fseek(f, off + kSectionReserved, SEEK_SET) == 0 &&
              std::fread(head, 1, static_cast<size_t>(head_bytes), f) == static_cast<size_t>(head_bytes);
    long block_len = ok ? ld32(head + (format == 0 ? 88 : 136)) : -1;
    // Short-circuiting keeps block_len from being judged when the header could not be read; the
    // upper bound keeps the block within its own section.
    ok = ok && block_len >= 0 && block_len <= len - kSectionReserved - head_bytes;
    if (ok) {
        // The extra byte makes an empty block still ask for one byte.
        m_block = static_cast<unsigned char*>(MemPool::Alloc1d(static_cast<int>(block_len) + 1, 1));
        ok = m_block != nullptr && std::fread(m_block, 1, static_cast<size_t>(block_len), f) == static_cast<size_t>(block_len);
    }
    std::fclose(f);
    if (ok) ok = (format == 0 ? ReadFull(m_block, block_len, head) : ReadOffset(m_block, block_len, head)) == 1;
    if (ok) {
        m_cache2 = static_cast<CacheEntry*>(MemPool::Alloc1d(kLmCacheSets * kLmCacheWays, sizeof(CacheEntry)));
        m_cache3 = static_cast<CacheEntry*>(MemPool::Alloc1d(kLmCacheSets * kLmCacheWays, sizeof(CacheEntry)));
        ok = m_cache2 != nullptr && m_cache3 != nullptr;
    }
    if (!ok) {
        report("LM::Read: bad model in ", path, 2);
        Free();
        return 0;
    }
    // Set last: until then m_format is -1 and the public score calls return their maximum cost
    // without touching the tables or caches.
    m_format = format;
    return 1;
}

namespace {
// [at, at + bytes) inside a block of len bytes.
bool inside(long long at, long long bytes, long long len) { return at >= 0 && bytes >= 0 && at <= len && bytes <= len - at; }
}  // namespace

// The header carries no entry counts that are used here; they come from the successor table, which
// is why the tests go in stages. Each value is read only after the bytes holding it are known to
// lie in the block. 64-bit arithmetic keeps products such as 4 * w from overflowing.
int LM::ReadFull(unsigned char* block, long len, const unsigned char* head) {
    const long long w = ld32(head + 8);
    const long long wd = ld32(head + 40), lw = ld32(head + 48), sc = ld32(head + 56), ch = ld32(head + 64),
                    bk = ld32(head + 72), ts = ld32(head + 80), te = ld32(head + 84);
    if (w < 0 || w > 65535 || !inside(wd, 4 * w, len) || !inside(ch, 4 * (w + 1), len)) return 0;
    // The entry counts follow from the successor starts: start(W) = N1 + N2, start(N1 + N2) = E.
    const long long s = ld32(block + ch + 4 * w);
    if (s < w || !inside(ch, 4 * (s + 1), len)) return 0;
    const long long e = ld32(block + ch + 4 * s);
    // Entries need two bytes for the last word and one for the cost, E of each; back-offs exist
    // only for the s unigrams and bigrams.
    if (e < s || !inside(lw, 2 * e, len) || !inside(sc, e, len) || !inside(bk, s, len) || !inside(ts, 0, len) ||
        !inside(te, 0, len) || te < ts)
        return 0;
    m_wordNum = static_cast<int>(w);
    m_gram[0] = m_wordNum;
    m_gram[1] = static_cast<int>(s - w);
    m_gram[2] = static_cast<int>(e - s);
    m_total = static_cast<int>(e);
    m_wdIdx = block + wd;
    m_lmWd = block + lw;
    m_score = block + sc;
    m_child = block + ch;
    m_bk = block + bk;
    m_wdText = reinterpret_cast<const char*>(block + ts);
    m_wdTextLen = static_cast<long>(te - ts);
    m_stIdx = ld16(head + 32);
    m_edIdx = ld16(head + 34);
    // Set for the checks only, since GetOffsetValue picks its table by m_format. It goes back to
    // -1 so that the object counts as unloaded until Read has its caches as well.
    m_format = 0;
    int ok = CheckOffset() && CheckWords();
    m_format = -1;
    return ok;
}

int LM::ReadOffset(unsigned char* block, long len, const unsigned char* head) {
    const long long e = ld32(head + 4), w = ld32(head + 8), n1 = ld32(head + 12), n2 = ld32(head + 16),
                    n3 = ld32(head + 20), k = ld32(head + 32), b = ld32(head + 40);
    // Each word must have exactly one unigram, so that word number and entry number agree. The cap
    // on e keeps index products such as 2 * i within int, and b may not exceed the block count
    // that WriteOffsetModel would produce.
    if (w < 0 || w > 65535 || n1 != w || n2 < 0 || n3 < 0 || e != n1 + n2 + n3 || e > 0x7FFFFFF || k < 1 ||
        k > kLmOffsetTableSize || b < 1 || b > (n1 + n2) / kLmHashBlock + 1)
        return 0;
    // Least byte size per area, in header order. An area may be longer than that; the text area
    // has no minimum, and its real length is taken below.
    const long long sizes[10] = {4 * w, 2 * e, e, 4 * k, 4 * k, 4 * b, 4 * b, n1 + n2 + 1, n1 + n2, 0};
    const unsigned char* area[10];
    for (int a = 0; a < 10; ++a) {
        long long st = ld32(head + 56 + 8 * a), ed = ld32(head + 60 + 8 * a);
        if (!inside(st, sizes[a], len) || ed < st + sizes[a] || ed > len) return 0;
        area[a] = block + st;
        if (a == 9) m_wdTextLen = static_cast<long>(ed - st);
    }
    m_wordNum = static_cast<int>(w);
    m_gram[0] = static_cast<int>(n1);
    m_gram[1] = static_cast<int>(n2);
    m_gram[2] = static_cast<int>(n3);
    m_total = static_cast<int>(e);
    m_tableSize = static_cast<int>(k);
    m_hashSize = static_cast<int>(b);
    m_wdIdx = area[0];
    m_lmWd = area[1];
    m_score = area[2];
    m_table1 = area[3];
    m_table2 = area[4];
    m_hash1 = area[5];
    m_hash2 = area[6];
    m_low = area[7];
    m_bk = area[8];
    m_wdText = reinterpret_cast<const char*>(area[9]);
    m_stIdx = ld16(head + 48);
    m_edIdx = ld16(head + 50);
    m_unkIdx = ld16(head + 52);
    m_format = 1;
    int ok = CheckOffset() && CheckWords();
    m_format = -1;
    return ok;
}

// Word texts inside their area and NUL-ended there; last-word numbers inside the vocabulary.
int LM::CheckWords() {
    // Works in place on m_block, so it must run once per load and before any word text is compared
    // or printed.
    JieMi(reinterpret_cast<unsigned char*>(const_cast<char*>(m_wdText)), static_cast<int>(m_wdTextLen));
    for (int w = 0; w < m_wordNum; ++w) {
        // With a NUL found inside the area, WordText can hand out plain C strings that end within
        // the block.
        int32_t at = ld32(m_wdIdx + 4 * w);
        if (at < 0 || at >= m_wdTextLen || std::memchr(m_wdText + at, 0, static_cast<size_t>(m_wdTextLen - at)) == nullptr)
            return 0;
    }
    // Last words index m_score and m_wdIdx later on, so a number beyond the vocabulary must fail
    // the load here.
    for (int i = 0; i < m_total; ++i)
        if (ld16(m_lmWd + 2 * i) >= m_wordNum) return 0;
    return 1;
}

// Returns the first table row whose break is at or after entry i; its high part belongs to i. With
// breaks 1, 3, 4, entry 2 gives row 1. Only the rows named by the block hashes are scanned.
// Returns -1 for another format, an index out of range or damaged tables.
int LM::GeOffsetNumber(int i) const {
    if (m_format != 1 || i < 0 || i > m_gram[0] + m_gram[1]) return -1;
    int b = i / kLmHashBlock;
    if (b >= m_hashSize) return -1;
    int k0 = ld32(m_hash1 + 4 * b), k1 = ld32(m_hash2 + 4 * b);
    if (k0 < 0 || k1 < 0 || k0 >= m_tableSize || k1 >= m_tableSize) return -1;
    // Entry i lies after the last break of its block, so its run ends in a later one. The next
    // block's hash2 reaches far enough even if that block has no break, because the writer filled
    // it from a later block.
    if (ld32(m_table1 + 4 * k1) < i) {
        if (b + 1 >= m_hashSize) return -1;
        k1 = ld32(m_hash2 + 4 * (b + 1));
        if (k1 < 0 || k1 >= m_tableSize) return -1;
    }
    for (int k = k0; k <= k1; ++k)
        if (ld32(m_table1 + 4 * k) >= i) return k;
    return -1;
}

// Start of entry i's successor range; i may equal N1 + N2, whose value closes the last range.
// Returns -1 on a bad index and, in format 1, also when the rebuilt value falls outside
// 0..m_total.
int LM::GetOffsetValue(int i) const {
    if (i < 0 || i > m_gram[0] + m_gram[1]) return -1;
    if (m_format == 0) return ld32(m_child + 4 * i);
    int k = GeOffsetNumber(i);
    if (k < 0) return -1;
    long long v = static_cast<long long>(ld32(m_table2 + 4 * k)) * 256 + m_low[i];
    return v < 0 || v > m_total ? -1 : static_cast<int>(v);
}

// Walks the starts once at load time. They must not decrease, so start(i)..start(i + 1) is a
// valid, possibly empty range. Entry N1 meets both range tests below and must therefore start
// exactly at N1 + N2, where the trigrams begin.
int LM::CheckOffset() const {
    const int n12 = m_gram[0] + m_gram[1];
    long long prev = m_gram[0];
    for (int i = 0; i <= n12; ++i) {
        long long s = GetOffsetValue(i);
        if (s < prev || s > m_total) return 0;
        if (i <= m_gram[0] && s > n12) return 0;   // a unigram's successors are bigrams
        if (i >= m_gram[0] && s < n12) return 0;   // a bigram's successors are trigrams
        if (m_format == 1 && i < n12) {
            // The search's own form of start(i+1) must agree with the table.
            int k = GeOffsetNumber(i);
            // An entry that is itself a break takes the high part of its end from the next row, so
            // that row has to exist. GetWdPos1 reads it without testing.
            if (ld32(m_table1 + 4 * k) == i && k + 1 >= m_tableSize) return 0;
            long long hi = static_cast<long long>(ld32(m_table1 + 4 * k) == i ? ld32(m_table2 + 4 * (k + 1)) : ld32(m_table2 + 4 * k)) * 256 +
                           m_low[i + 1];
            if (hi != GetOffsetValue(i + 1)) return 0;
        }
        prev = s;
    }
    return GetOffsetValue(n12) <= m_total ? 1 : 0;
}

// ---- Lookups ---------------------------------------------------------------------------------

int LM::GetWdPos(uint16_t w, int lo, int hi) const {
    // Binary search over the half-open range [lo, hi), whose last words must ascend. An empty
    // range falls through to -1, and the result is an entry number, not a position within the
    // range.
    if (lo < 0 || hi > m_total) return -1;
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        uint16_t v = ld16(m_lmWd + 2 * mid);
        if (v == w) return mid;
        if (v < w) lo = mid + 1;
        else hi = mid;
    }
    return -1;
}

int LM::GetWdPos1(uint16_t w, uint32_t entry) const {
    int i = static_cast<int>(entry);
    // The unsigned comparison also rejects a negative entry, which turns into a very large number.
    // Trigrams are refused because they have no successors.
    if (m_format != 1 || entry >= static_cast<uint32_t>(m_gram[0] + m_gram[1])) return -1;
    int k = GeOffsetNumber(i);
    if (k < 0) return -1;
    // The read checked that these agree with GetOffsetValue for every entry.
    long long high = ld32(m_table2 + 4 * k);
    long long lo = high * 256 + m_low[i];
    // If i ends a run, the next entry has the next row's high part; otherwise both share one. With
    // starts 250, 255, 256 and a break at 1, entry 1 runs from 0 * 256 + 255 to 1 * 256 + 0, that
    // is [255, 256). One table search thus gives both ends.
    long long next = ld32(m_table1 + 4 * k) == i ? ld32(m_table2 + 4 * (k + 1)) : high;
    long long hi = next * 256 + m_low[i + 1];
    return GetWdPos(w, static_cast<int>(lo), static_cast<int>(hi));
}

// Entry number of w after the given unigram or bigram, or -1. A word number can be passed directly
// as entry, since unigrams are numbered like the words.
int LM::Successor(uint16_t w, int entry) const {
    if (m_format == 1) return GetWdPos1(w, static_cast<uint32_t>(entry));
    if (m_format != 0 || entry < 0 || entry >= m_gram[0] + m_gram[1]) return -1;
    return GetWdPos(w, ld32(m_child + 4 * entry), ld32(m_child + 4 * (entry + 1)));
}

int* LM::CacheFind(CacheEntry* set, uint16_t w1, uint16_t w2, uint16_t w3) {
    // Bigrams are cached with w3 = 0, so the key of words 0, 0 looks like an empty slot too; it is
    // never found and gets computed anew each time.
    if (w1 == 0 && w2 == 0 && w3 == 0) return nullptr;  // all-zero entries count as empty
    for (int i = 0; i < kLmCacheWays; ++i)
        if (set[i].w1 == w1 && set[i].w2 == w2 && set[i].w3 == w3) return &set[i].cost;
    return nullptr;
}

// Replaces the way with the smallest age. Ages are given on storing and not renewed on a hit, so
// the longest-stored entry leaves first, however often it was used.
void LM::CacheStore(CacheEntry* set, uint16_t w1, uint16_t w2, uint16_t w3, int cost) {
    // low is the number of a way, whereas high is an age value.
    int low = 0, high = 0;
    for (int i = 1; i < kLmCacheWays; ++i)
        if (set[i].age < set[low].age) low = i;
    for (int i = 0; i < kLmCacheWays; ++i) high = std::max(high, static_cast<int>(set[i].age));
    set[low] = CacheEntry{w1, w2, w3, static_cast<uint8_t>(high + 1), cost};
    // Keeps the one-byte age from wrapping, which would make the newest entry look oldest. With
    // ages 121 to 125, the way holding 121 receives 126; renumbering then maps 122 to 1 and the
    // new entry to 5.
    if (high + 1 > 125) {
        // Renumber 1..5 keeping the order of the ages.
        int order[kLmCacheWays] = {0, 1, 2, 3, 4};
        std::sort(order, order + kLmCacheWays, [&](int a, int b) { return set[a].age < set[b].age; });
        for (int r = 0; r < kLmCacheWays; ++r) set[order[r]].age = static_cast<uint8_t>(r + 1);
    }
}

int LM::GetScore(uint16_t w) {
    if (m_format < 0 || w >= m_wordNum) return kLmMaxCost;
    return m_score[w];
}

// Expects checked word numbers and a loaded model; the public GetScore sees to both. The set
// number lies in 0..8191: w1 = 6 and w2 = 3000 give 2 * 2048 + 952 = 5048.
int LM::Bigram(uint16_t w1, uint16_t w2) {
    CacheEntry* set = m_cache2 + ((w1 % 4) * 2048 + (w2 % 2048)) * kLmCacheWays;
    if (int* hit = CacheFind(set, w1, w2, 0)) return *hit;
    int e = Successor(w2, w1);
    // Costs are scaled negative logarithms, so the back-off weight is added: a back-off of 10 and
    // a word cost of 60 give 70. The sum may exceed one byte and is kept as int.
    int cost = e >= 0 ? m_score[e] : m_bk[w1] + m_score[w2];
    CacheStore(set, w1, w2, 0, cost);
    return cost;
}

int LM::Trigram(uint16_t w1, uint16_t w2, uint16_t w3) {
    // Also 0..8191, mostly spread by the last word: 3, 6, 2000 give 1 * 4096 + 2 * 1024 + 976 =
    // 7120.
    CacheEntry* set = m_cache3 + ((w1 % 2) * 4096 + (w2 % 4) * 1024 + (w3 % 1024)) * kLmCacheWays;
    if (int* hit = CacheFind(set, w1, w2, w3)) return *hit;
    int t = Successor(w2, w1);
    int cost;
    // An unseen history (w1, w2) has no back-off weight, so the bigram cost of the last two words
    // is taken as it is.
    if (t < 0) {
        cost = Bigram(w2, w3);
    } else {
        int e = Successor(w3, t);
        // t is the entry of bigram (w1, w2) and so selects its back-off as well as its successors.
        // Three one-byte values add up to at most 765, so the mask changes nothing. The nested
        // Bigram call uses the other cache and leaves set untouched.
        cost = e >= 0 ? m_score[e] : (Bigram(w2, w3) + m_bk[t]) & 0xFFFF;
    }
    CacheStore(set, w1, w2, w3, cost);
    return cost;
}

int LM::GetScore(uint16_t w1, uint16_t w2) {
    // Unknown numbers get a fixed high cost of one kLmMaxCost per word, before any table or cache
    // is indexed.
    if (m_format < 0 || w1 >= m_wordNum || w2 >= m_wordNum) return 2 * kLmMaxCost;
    return Bigram(w1, w2);
}

int LM::GetScore(uint16_t w1, uint16_t w2, uint16_t w3) {
    if (m_format < 0 || w1 >= m_wordNum || w2 >= m_wordNum || w3 >= m_wordNum) return 3 * kLmMaxCost;
    return Trigram(w1, w2, w3);
}

// The _2 forms put the start marker in front and the _3 forms put the end marker behind. A missing
// marker becomes 0xFFFF in the cast, which is never below m_wordNum, so the result is the fixed
// maximum.
int LM::GetScore_2(uint16_t w) { return GetScore(static_cast<uint16_t>(m_stIdx), w); }
int LM::GetScore_3(uint16_t w) { return GetScore(w, static_cast<uint16_t>(m_edIdx)); }
int LM::GetScore_2(uint16_t w1, uint16_t w2) { return GetScore(static_cast<uint16_t>(m_stIdx), w1, w2); }
int LM::GetScore_3(uint16_t w1, uint16_t w2) { return GetScore(w1, w2, static_cast<uint16_t>(m_edIdx)); }

// Points into m_block, so the text is valid only until the next Free or Read; w is not checked.
const char* LM::WordText(int w) const { return m_wdText + ld32(m_wdIdx + 4 * w); }

// Compares against the vocabulary one word after another, so its cost grows with the word count;
// for a repeated text the lowest number is returned.
int LM::GetWdIdx(const char* text) const {
    if (text == nullptr || m_format < 0) return -1;
    for (int w = 0; w < m_wordNum; ++w)
        if (std::strcmp(WordText(w), text) == 0) return w;
    return -1;
}

// A single word is scored as following the start marker, not as a bare unigram. -1 means an
// unknown word and cannot be confused with a cost, since costs are not negative.
int LM::Test_GetScore(const char* w) {
    int a = GetWdIdx(w);
    return a < 0 ? -1 : GetScore_2(static_cast<uint16_t>(a));
}
int LM::Test_GetScore(const char* w1, const char* w2) {
    int a = GetWdIdx(w1), b = GetWdIdx(w2);
    return a < 0 || b < 0 ? -1 : GetScore(static_cast<uint16_t>(a), static_cast<uint16_t>(b));
}
int LM::Test_GetScore(const char* w1, const char* w2, const char* w3) {
    int a = GetWdIdx(w1), b = GetWdIdx(w2), c = GetWdIdx(w3);
    return a < 0 || b < 0 || c < 0 ? -1 : GetScore(static_cast<uint16_t>(a), static_cast<uint16_t>(b), static_cast<uint16_t>(c));
}

// ---- Word filter -----------------------------------------------------------------------------

int LM::Filter(uint16_t w) const {
    // No filter lets any word pass, whereas a filter that is set but empty lets none pass.
    if (!m_filterSet) return 1;
    if (m_filter.empty() || m_format < 0 || w >= m_wordNum) return 0;
    const char* t = WordText(w);
    for (const std::string& f : m_filter)
        if (f == t) return 1;
    return 0;
}

int LM::SetFilter(const char* words, int append) {
    // Null removes the filter. An empty string without append is different: it sets a filter with
    // no words, and Filter then answers 0.
    if (words == nullptr) {
        m_filterSet = false;
        m_filter.clear();
        return 1;
    }
    if (std::strlen(words) > static_cast<size_t>(kLmFilterTextMax)) {
        error.PrintError("LM::SetFilter: text too long", 2);
        return 0;
    }
    // The new list is built aside and swapped in at the end, so a refused call leaves the former
    // filter in force.
    std::vector<std::string> list = append ? m_filter : std::vector<std::string>();
    for (const char* p = words; *p;) {
        while (*p == ' ' || *p == '\t') ++p;
        const char* q = p;
        while (*q && *q != ' ' && *q != '\t') ++q;
        // Reached only when nothing but blanks was left at the end of the text.
        if (q == p) break;
        // With append set, the words already held count toward the limit.
        if (q - p > kLmFilterWordMax || list.size() >= static_cast<size_t>(kLmFilterWords)) {
            error.PrintError("LM::SetFilter: word too long or too many words", 2);
            return 0;
        }
        list.emplace_back(p, static_cast<size_t>(q - p));
        p = q;
    }
    m_filter.swap(list);
    m_filterSet = true;
    return 1;
}

// ---- Build-time operations -------------------------------------------------------------------

int LM::TransQt(double x) {
    // Turns an ARPA log value into a one-byte cost in steps of 0.04: -1.5 gives 37.5, cut to 37.
    // Positive values, which back-offs may have, become 0.
    double c = std::trunc(-25.0 * x);
    if (c > kLmMaxCost) return kLmMaxCost;
    if (c < 0) return 0;
    return static_cast<int>(c);
}

int LM::MakeOffsetLMDict(const char* source, const char* out_path, int flag) {
    std::string text;
    if (!load_text(source, flag, text, "LM::MakeOffsetLMDict")) return 0;
    Model m;
    if (!ParseArpa(text, m, false, "LM::MakeOffsetLMDict")) return 0;
    return WriteOffsetModel(m, out_path);
}

namespace {
// The n-gram tables of a read model.
bool extract(LM& lm, Model& m, const std::vector<std::string>& words, const std::vector<int>& starts,
             const std::vector<uint16_t>& last, const std::vector<uint8_t>& cost, const std::vector<uint8_t>& bk) {
    // The arrays are indexed by entry number, so their first n1 elements are the unigrams.
    // Histories are not stored in a read model; they are recovered from the range in which an
    // entry lies.
    const int n1 = lm.m_gram[0], n2 = lm.m_gram[1];
    m.words = words;
    m.cost1.assign(cost.begin(), cost.begin() + n1);
    m.bk1.assign(bk.begin(), bk.begin() + n1);
    for (int i = 0; i < n1; ++i)
        for (int e = starts[static_cast<size_t>(i)]; e < starts[static_cast<size_t>(i) + 1]; ++e)
            m.bi.push_back({static_cast<uint16_t>(i), last[static_cast<size_t>(e)], cost[static_cast<size_t>(e)], bk[static_cast<size_t>(e)]});
    for (int j = 0; j < n2; ++j) {
        const Bigram& h = m.bi[static_cast<size_t>(j)];
        for (int e = starts[static_cast<size_t>(n1 + j)]; e < starts[static_cast<size_t>(n1 + j) + 1]; ++e)
            m.tri.push_back({h.h, h.w, last[static_cast<size_t>(e)], cost[static_cast<size_t>(e)]});
    }
    // The markers are copied because the merged text need not list them again.
    m.st = lm.m_stIdx;
    m.ed = lm.m_edIdx;
    m.unk = lm.m_unkIdx;
    return true;
}
}  // namespace

int LM::IncrementMakeLM(const char* model_path, const char* ngram_text, const char* out_path) {
    LM lm;
    // Only format 1 is accepted as the base. Model and text are fully in memory before out_path is
    // opened.
    if (model_path == nullptr || !lm.Read(model_path, 1)) {
        report("LM::IncrementMakeLM: can't open ", model_path, 2);
        return 0;
    }
    std::string text;
    // Flag 0 makes ngram_text a resource path here, in spite of its name.
    if (!load_text(ngram_text, 0, text, "LM::IncrementMakeLM")) return 0;
    std::vector<std::string> words;
    std::vector<int> starts;
    std::vector<uint16_t> last;
    std::vector<uint8_t> cost, bk;
    for (int w = 0; w < lm.m_wordNum; ++w) words.emplace_back(lm.WordText(w));
    // Includes the closing start at N1 + N2, which extract reads as the end of the last bigram's
    // range.
    for (int i = 0; i <= lm.m_gram[0] + lm.m_gram[1]; ++i) starts.push_back(lm.GetOffsetValue(i));
    for (int e = 0; e < lm.m_total; ++e) {
        last.push_back(ld16(lm.m_lmWd + 2 * e));
        cost.push_back(lm.m_score[e]);
    }
    for (int e = 0; e < lm.m_gram[0] + lm.m_gram[1]; ++e) bk.push_back(lm.m_bk[e]);
    Model m;
    extract(lm, m, words, starts, last, cost, bk);
    // New bigrams and trigrams shift entry numbers, so nothing is patched in place:
    // WriteOffsetModel works out the starts and tables afresh from the merged lists.
    if (!ParseArpa(text, m, true, "LM::IncrementMakeLM")) return 0;
    if (!WriteOffsetModel(m, out_path)) {
        report("LM::IncrementMakeLM: can't open ", out_path, 2);
        return 0;
    }
    return 1;
}

// Writes the loaded model, of either format, back as ARPA text with tabs between fields and blanks
// between words, as parse_arpa_line expects. Costs come back in steps of 0.04, so a value first
// given as -1.5 and stored as 37 prints as -1.480000.
int LM::ReverseOffsetLMDict(const char* path) {
    if (m_format < 0) return 0;
    FILE* f = path ? std::fopen(path, "w") : nullptr;
    if (f == nullptr) {
        report("LM::ReverseOffsetLMDict: can't open ", path, 2);
        return 0;
    }
    const int n1 = m_gram[0], n2 = m_gram[1];
    std::fprintf(f, "\\data\\\nngram 1=%d\nngram 2=%d\nngram 3=%d\n", n1, n2, m_gram[2]);
    std::fprintf(f, "\n\\1-grams:\n");
    for (int w = 0; w < n1; ++w) std::fprintf(f, "%f\t%s\t%f\n", m_score[w] / -25.0, WordText(w), m_bk[w] / -25.0);
    std::fprintf(f, "\n\\2-grams:\n");
    // A bigram entry stores only its last word. The 2-gram loop notes each one's first word here,
    // and the 3-gram loop needs it to print the full history, so the loops cannot be swapped.
    std::vector<int> hist1(static_cast<size_t>(n2));
    // Offsets of a damaged model may point outside their n-gram block: only the block is listed.
    for (int w = 0; w < n1; ++w) {
        // The range is clamped to the bigram entries, so e - n1 stays a valid index into hist1.
        const int lo = std::max(GetOffsetValue(w), n1), hi = std::min(GetOffsetValue(w + 1), n1 + n2);
        for (int e = lo; e < hi; ++e) {
            hist1[static_cast<size_t>(e - n1)] = w;
            std::fprintf(f, "%f\t%s %s\t%f\n", m_score[e] / -25.0, WordText(w), WordText(ld16(m_lmWd + 2 * e)), m_bk[e] / -25.0);
        }
    }
    std::fprintf(f, "\n\\3-grams:\n");
    for (int j = n1; j < n1 + n2; ++j) {
        const int lo = std::max(GetOffsetValue(j), n1 + n2), hi = std::min(GetOffsetValue(j + 1), n1 + n2 + m_gram[2]);
        for (int e = lo; e < hi; ++e)
            std::fprintf(f, "%f\t%s %s %s\n", m_score[e] / -25.0, WordText(hist1[static_cast<size_t>(j - n1)]),
                         WordText(ld16(m_lmWd + 2 * j)), WordText(ld16(m_lmWd + 2 * e)));
    }
    std::fprintf(f, "\\end\\\n");
    return std::fclose(f) == 0 ? 1 : 0;
}
