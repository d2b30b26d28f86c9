/*
 * Joins a surname term and the given-name terms after it into one person-name term of a SegInfo,
 * and builds and loads the dictionary this uses. MakeDict turns a text list into the binary
 * member; Read checks and decodes the member into dataMem, while the four vectors hold pointers
 * into that memory. chn_name_process walks the terms: IsSurname drops candidates that a rule
 * string forbids, the three shape tests compare scores from GetProb, and merge_terms rewrites the
 * term arrays in place. Spans are byte offsets into normalizedStr and are looked up as
 * NUL-terminated keys.
 */
#include "human_name.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "dict_code.h"
#include "front_end_tools.h"
#include "tts_error.h"

namespace etts {

namespace {

const int kRecordSize = 19;  // key of 3 bytes and four int32 scores
// Longest span in bytes that is looked up. Key and rule buffers hold one byte more for the NUL,
// and Read rejects a rule that would not fit.
const int kMaxSpan = 255;

// Assembled byte by byte, so neither the host's byte order nor the alignment of p matters; four
// bytes 0xFF give -1.
int32_t le32(const unsigned char* p) {
    uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
                 static_cast<uint32_t>(p[3]) << 24;
    return static_cast<int32_t>(v);
}

// Counterpart of le32: the low byte goes first on every host.
void put_le32(std::string& out, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

// A fixed term must not become part of a name; the name code tests this before each merge.
bool fixed(const SegInfo* seg, int t) { return (seg->termProperty[t] & kPropFixed) != 0; }
int term_chars(const SegInfo* seg, int t) { return seg->termStWdIdx[t + 1] - seg->termStWdIdx[t]; }
int term_st(const SegInfo* seg, int t) { return seg->normalizedWdOffset[seg->termStWdIdx[t]]; }
// Reads the start of term t + 1, so the last term needs the end entry at index nTerm.
int term_ed(const SegInfo* seg, int t) { return seg->normalizedWdOffset[seg->termStWdIdx[t + 1]]; }

// Index of a NUL-terminated key in a vector of string pointers.
int find_key(iVector* vec, const char* key) {
    // An unset or empty vector gives -1 here, before any search is started.
    if (vec->elementSize == 0 || vec->GetSize() == 0) return -1;
    const char* k = key;
    return vec->GetIdx(&k, 0);
}

}  // namespace

// Does nothing when e is not beyond s. The merged term keeps its start, and its end becomes the
// old start of term e + 1.
void merge_terms(SegInfo* seg, int s, int e, int32_t marks, bool keep_property) {
    int d = e - s;
    if (d <= 0) return;
    seg->termOutProperty[s] |= marks;
    if (!keep_property) seg->termProperty[s] = 0;
    // Ascending order keeps unread entries intact, and i reaches nTerm so that the end entry moves
    // too. With s 2, e 4 and nTerm 6, entries 5 and 6 go to 3 and 4, and nTerm becomes 4.
    for (int i = e + 1; i <= seg->nTerm; ++i) {
        seg->termStWdIdx[i - d] = seg->termStWdIdx[i];
        seg->termOutProperty[i - d] = seg->termOutProperty[i];
        seg->termProperty[i - d] = seg->termProperty[i];
    }
    seg->nTerm -= d;
}

HumanNameUnkProcess::HumanNameUnkProcess() {}

bool HumanNameUnkProcess::Initial(int nChnWd, int nFrnWd, int nLeftRule, int nRightRule, int chuckMaxByte) {
    // Earlier contents go first, so a second load never mixes with the first.
    Free();
    if (nChnWd < 0 || nFrnWd < 0 || nLeftRule < 0 || nRightRule < 0) return false;
    if (!dataMem.Initial(chuckMaxByte)) return false;
    const int e = static_cast<int>(sizeof(char*));
    // Elements are pointers to records or rules held in dataMem, hence the pointer size.
    return chnWdVec.Initial(nChnWd + 10, 10, e, MEM_TEXT_INIT) && frnWdVec.Initial(nFrnWd + 10, 10, e, MEM_TEXT_INIT) &&
           leftRuleVec.Initial(nLeftRule + 10, 10, e, MEM_TEXT_INIT) &&
           rightRuleVec.Initial(nRightRule + 10, 10, e, MEM_TEXT_INIT);
}

// The vectors point into dataMem, so all five are released together; afterwards no pointer taken
// from them may be used.
bool HumanNameUnkProcess::Free() {
    dataMem.Free();
    chnWdVec.Free();
    frnWdVec.Free();
    leftRuleVec.Free();
    rightRuleVec.Free();
    return true;
}

bool HumanNameUnkProcess::Read(const char* nameDictFn) {
    long offset = 0, length = 0;
    char* data = nameDictFn ? get_res_by_file_name(nameDictFn, nullptr, offset, length) : nullptr;
    if (!data) return false;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    const long len = length;
    bool ok = false;
    do {
        // The member starts with four 4-byte counts: chinese, foreign, left rules, right rules.
        if (len < 16) break;
        int32_t n[4];
        for (int i = 0; i < 4; ++i) n[i] = le32(p + 4 * i);
        if (n[0] < 0 || n[1] < 0 || n[2] < 0 || n[3] < 0) break;
        // Counts against the member: records of 19 bytes, rules of at least their NUL.
        long rest = len - 16;
        // Added in 64 bits, since two large int32 counts could overflow. With 57 bytes after the
        // header, at most 3 records pass. This check is also what lets the record loop read
        // without testing pos.
        if (static_cast<int64_t>(n[0]) + n[1] > rest / kRecordSize) break;
        rest -= static_cast<long>(n[0] + n[1]) * kRecordSize;
        if (static_cast<int64_t>(n[2]) + n[3] > rest) break;
        if (!Initial(n[0], n[1], n[2], n[3], 10240)) break;
        long pos = 16;
        bool good = true;
        iVector* rec_vecs[2] = {&chnWdVec, &frnWdVec};
        for (int g = 0; g < 2 && good; ++g) {
            for (int i = 0; i < n[g] && good; ++i) {
                unsigned char rec[kRecordSize];
                memcpy(rec, p + pos, kRecordSize);
                // Only the key is coded; the 16 score bytes are stored plain.
                JieMi(rec, 3);
                pos += kRecordSize;
                // Lookups treat the key as a string, so its third byte has to be the NUL.
                if (rec[2] != 0) { good = false; break; }
                // rec is reused in each round, so the vector must get the pointer into dataMem and
                // not the address of rec.
                char* copy = static_cast<char*>(dataMem.AddData(rec, kRecordSize));
                if (!copy || rec_vecs[g]->Add(&copy) < 0) good = false;
            }
        }
        iVector* rule_vecs[2] = {&leftRuleVec, &rightRuleVec};
        unsigned char rule[kMaxSpan + 1];
        for (int g = 0; g < 2 && good; ++g) {
            for (int i = 0; i < n[2 + g] && good; ++i) {
                int k = 0;
                bool ended = false;
                // Decoded one byte at a time because the end shows only in the decoded NUL. k
                // stays within the 256 bytes of rule: 255 and the NUL.
                while (pos < len && k <= kMaxSpan) {
                    unsigned char b = p[pos++];
                    JieMi(&b, 1);
                    rule[k++] = b;
                    if (b == 0) { ended = true; break; }
                }
                // A rule without its NUL, or longer than a span can be, damages the member.
                if (!ended) { good = false; break; }
                char* copy = static_cast<char*>(dataMem.AddData(rule, k));
                if (!copy || rule_vecs[g]->Add(&copy) < 0) good = false;
            }
        }
        ok = good;
    } while (false);
    // The member's buffer belongs to this method once it is returned, and everything kept has been
    // put into dataMem by now.
    free(data);
    if (!ok) {
        ttsERROR(22, "HumanNameUnkProcess::Read", "bad name dictionary %s\n", nameDictFn);
        Free();
    }
    return ok;
}

// A span that is a key as a whole gets its record's four scores. Otherwise bMultiWd decides:
// without it the result is false and out stays untouched, with it the scores are built character
// by character. An empty span or one over 255 bytes is refused.
bool HumanNameUnkProcess::GetProb(iVector* vec, const char* text, int st, int ed, int32_t property, Scores& out,
                                  bool bMultiWd) {
    int n = ed - st;
    if (n <= 0 || n > kMaxSpan) return false;
    char key[kMaxSpan + 1];
    memcpy(key, text + st, static_cast<size_t>(n));
    key[n] = 0;
    int idx = find_key(vec, key);
    if (idx >= 0) {
        const unsigned char* rec = *static_cast<unsigned char**>(vec->Get(idx));
        for (int i = 0; i < 4; ++i) out.s[i] = le32(rec + 3 + 4 * i);
        return true;
    }
    if (!bMultiWd) return false;
    for (int i = 0; i < 4; ++i) out.s[i] = 0;
    // Without a surname or name-end flag all four scores stay 0, so the span adds nothing to
    // either side of a comparison.
    if (!(property & (kPropNameEnd | kPropSurname))) return true;
    int chars = 0;
    for (int off = 0; off < n;) {
        int w = GetGbkChar(key, off);
        // A character that cannot be measured ends the sum; the characters before it still count.
        if (w <= 0) break;
        char one[3] = {key[off], w > 1 ? key[off + 1] : '\0', '\0'};
        int ci = find_key(vec, one);
        const unsigned char* rec = ci >= 0 ? *static_cast<unsigned char**>(vec->Get(ci)) : nullptr;
        out.s[0] += (property & kPropSurname) ? -34021 : -253284;
        out.s[1] += -34021;
        if (property & kPropNameEnd)
            out.s[2] += rec ? le32(rec + 3 + 4) : -34021;
        else
            out.s[2] += -253284;
        out.s[3] += rec ? le32(rec + 3 + 12) : -253284;
        ++chars;
        off += w;
    }
    // Softens the end score of longer given names. Two characters without a record sum to -68042;
    // trunc(30000 * ln 2) adds 20794, which leaves -47248. One character adds 0.
    if ((property & kPropNameEnd) && chars > 0) out.s[2] += static_cast<int64_t>(std::trunc(30000.0 * std::log(chars)));
    return true;
}

// The whole span has to equal a rule; a rule that is only part of it does not count.
bool HumanNameUnkProcess::IsRule(iVector* vec, const char* text, int st, int ed) {
    int n = ed - st;
    if (n <= 0 || n > kMaxSpan) return false;
    char key[kMaxSpan + 1];
    memcpy(key, text + st, static_cast<size_t>(n));
    key[n] = 0;
    return find_key(vec, key) >= 0;
}

// Scores the reading surname, middle, end and accepts it when no rival reading scores higher; a
// tie goes to the name.
bool HumanNameUnkProcess::IsChnName(const char* text, int st1, int ed1, int32_t prop1, int st2, int ed2, int32_t prop2,
                                    int st3, int ed3, int32_t prop3, int flag) {
    Scores p1, p2, p3;
    if (!GetProb(&chnWdVec, text, st1, ed1, prop1, p1, true) || !GetProb(&chnWdVec, text, st2, ed2, prop2, p2, true) ||
        !GetProb(&chnWdVec, text, st3, ed3, prop3, p3, true))
        return false;
    int64_t power = p1.s[0] + p2.s[1] + p3.s[2];
    // In the rival readings the third span either begins another name or belongs to none,
    // whichever scores better.
    int64_t best3 = std::max(p3.s[0], p3.s[3]);
    // Rival: the first two spans are no name at all.
    if (power < p1.s[3] + p2.s[3] + best3) return false;
    // Rival: the name starts only at the second span and the third ends it.
    if (power < p1.s[3] + p2.s[0] + p3.s[2]) return false;
    // With flag bit 0, a third span marked kPropNameEnd3 skips the last rival.
    if ((flag & 1) && (prop3 & kPropNameEnd3)) return true;
    // Rival: the name ends with the second span.
    return power >= p1.s[0] + p2.s[2] + best3;
}

bool HumanNameUnkProcess::IsSurname(SegInfo* seg, int t) {
    if (!(seg->termProperty[t] & kPropSurname)) return false;
    const char* text = seg->normalizedStr;
    if (t > 0) {
        // The left rule string is the previous term plus this one. A fixed neighbour is left out,
        // so the term is then tried alone; the first term has no left check.
        int st = fixed(seg, t - 1) ? term_st(seg, t) : term_st(seg, t - 1);
        if (IsRule(&leftRuleVec, text, st, term_ed(seg, t))) return false;
    }
    if (t + 1 < seg->nTerm && !fixed(seg, t + 1) && IsRule(&rightRuleVec, text, term_st(seg, t), term_ed(seg, t + 1)))
        return false;
    return true;
}

// Surname and two single characters as separate terms. The caller has already made sure that term
// t is a surname and not fixed.
bool HumanNameUnkProcess::ChnName111(SegInfo* seg, int t) {
    if (t + 2 >= seg->nTerm) return false;
    if (term_chars(seg, t + 1) != 1 || term_chars(seg, t + 2) != 1 || fixed(seg, t + 1) || fixed(seg, t + 2)) return false;
    if (!(seg->termProperty[t + 1] & kPropNameMiddle) || !(seg->termProperty[t + 2] & kPropNameEnd)) return false;
    if (!IsChnName(seg->normalizedStr, term_st(seg, t), term_ed(seg, t), seg->termProperty[t], term_st(seg, t + 1),
                   term_ed(seg, t + 1), seg->termProperty[t + 1], term_st(seg, t + 2), term_ed(seg, t + 2),
                   seg->termProperty[t + 2], 1))
        return false;
    // The property word is kept, so the joined term still carries the flags of the surname.
    merge_terms(seg, t, t + 2, kOutPersonName | kOutMerged, true);
    return true;
}

// Surname and a given name that forms one term of one or two characters.
bool HumanNameUnkProcess::ChnName12(SegInfo* seg, int t) {
    if (t + 1 >= seg->nTerm || fixed(seg, t) || fixed(seg, t + 1)) return false;
    int32_t p = seg->termProperty[t + 1];
    if (term_chars(seg, t + 1) > 2 || !(p & kPropNameEnd) || (p & kPropNotGiven)) return false;
    Scores p1, p2;
    if (!GetProb(&chnWdVec, seg->normalizedStr, term_st(seg, t), term_ed(seg, t), seg->termProperty[t], p1, true) ||
        !GetProb(&chnWdVec, seg->normalizedStr, term_st(seg, t + 1), term_ed(seg, t + 1), p, p2, true))
        return false;
    // Rival reading: t is no name, and t + 1 starts another name or is no name.
    if (p1.s[0] + p2.s[2] < p1.s[3] + std::max(p2.s[0], p2.s[3])) return false;
    merge_terms(seg, t, t + 1, kOutPersonName | kOutMerged, true);
    return true;
}

namespace {

// Property word of a single character in the segmentation dictionaries; 0 when it is absent
// or its entry does not decode.
int32_t char_property(iVector* dicts, const char* text, int st, int ed) {
    char key[4] = {0, 0, 0, 0};
    if (ed - st <= 0 || ed - st > 2) return 0;
    // At most 2 bytes are copied into the zeroed 4-byte key, so it ends in a NUL.
    memcpy(key, text + st, static_cast<size_t>(ed - st));
    char* k = key;
    int idx = get_index_in_array(&k, dicts);
    if (idx < 0) return 0;
    void* slot = get_element_in_array(idx, dicts);
    if (!slot) return 0;
    const char* entry = *static_cast<char**>(slot);
    char buf[1024];
    if (GetTextByDict(entry, dict_entry_size(entry), buf, sizeof buf, 0) != 0) return 0;
    // Mode 0 puts the property word right behind the term's NUL, at no fixed alignment, hence the
    // memcpy.
    size_t term = strlen(buf) + 1;
    int32_t prop;
    memcpy(&prop, buf + term, 4);
    // -1 would have every flag set, so it is read as no property.
    return prop == -1 ? 0 : prop;
}

}  // namespace

// Surname and middle character stand in one term of two characters, and the next term ends the
// name.
bool HumanNameUnkProcess::chn_name_21(iVector* dicts, SegInfo* seg, int t) {
    if (t + 1 >= seg->nTerm || fixed(seg, t + 1)) return false;
    int32_t pn = seg->termProperty[t + 1];
    if (!(pn & kPropNameEnd21) || !(pn & kPropNameEnd)) return false;
    // A term flagged as surname plus middle character that is not two characters long is
    // left alone.
    if (term_chars(seg, t) != 2) return false;
    const char* text = seg->normalizedStr;
    // The term is cut at its second character: if it starts at character 5, the cut is at
    // normalizedWdOffset[6].
    int c1 = seg->termStWdIdx[t];
    int st1 = seg->normalizedWdOffset[c1], ed1 = seg->normalizedWdOffset[c1 + 1];
    int st2 = ed1, ed2 = seg->normalizedWdOffset[c1 + 2];
    if (!(char_property(dicts, text, st1, ed1) & kPropSurname)) return false;
    if (!(char_property(dicts, text, st2, ed2) & kPropNameMiddle)) return false;
    if (IsRule(&rightRuleVec, text, term_st(seg, t), term_ed(seg, t + 1))) return false;
    // The left rule is tried with the surname character only, not with the whole two-character
    // term.
    if (t > 0 && !fixed(seg, t - 1) && IsRule(&leftRuleVec, text, term_st(seg, t - 1), ed1)) return false;
    if (!IsChnName(text, st1, ed1, seg->termProperty[t], st2, ed2, pn, term_st(seg, t + 1), term_ed(seg, t + 1), pn, 0))
        return false;
    merge_terms(seg, t, t + 1, kOutPersonName | kOutMerged, true);
    return true;
}

bool HumanNameUnkProcess::chn_name_process(iVector* dicts, SegInfo* seg) {
    if (!seg) return true;
    // nTerm is read anew in each round because merges shrink it. The joined term stays at t and
    // the walk goes on behind it.
    for (int t = 0; t < seg->nTerm; ++t) {
        if (fixed(seg, t)) continue;
        if (seg->termProperty[t] & kPropSurnameMiddle) {
            chn_name_21(dicts, seg, t);
        } else if (IsSurname(seg, t)) {
            // The three-term shape goes first; the two-term shape is tried only when it fails.
            if (!ChnName111(seg, t)) ChnName12(seg, t);
        }
    }
    return true;
}

bool HumanNameUnkProcess::frn_name_process(iVector*, SegInfo*) { return true; }

// Builds the whole member in memory and opens outFn only when each line has passed, so a bad line
// leaves an existing file alone.
bool HumanNameUnkProcess::MakeDict(const char* inFn, const char* outFn) {
    FILE* in = inFn ? fopen(inFn, "r") : nullptr;
    if (!in) {
        ttsERROR(22, "HumanNameUnkProcess::MakeDict", "can't open %s\n", inFn ? inFn : "");
        return false;
    }
    std::vector<std::string> groups[4];
    int state = -1;
    const char* heads[4] = {"chinese", "foreign", "left", "right"};
    char line[1024];
    bool ok = true;
    while (GetLine(line, sizeof line, in, -1)) {
        // A line holding the next expected heading word starts that group. The four headings must
        // come in this order; lines before the first are dropped.
        if (state < 3 && strstr(line, heads[state + 1])) {
            ++state;
            continue;
        }
        if (state < 0) continue;
        groups[state].push_back(line);
    }
    fclose(in);
    std::string out;
    for (int g = 0; g < 4; ++g) {
        // Read adds entries in file order, so the vectors get this byte order.
        std::sort(groups[g].begin(), groups[g].end(),
                  [](const std::string& a, const std::string& b) { return strcmp(a.c_str(), b.c_str()) < 0; });
    }
    ttsLOG("chnWd size    :%d\n", static_cast<int>(groups[0].size()));
    ttsLOG("frnWd size    :%d\n", static_cast<int>(groups[1].size()));
    ttsLOG("leftRule size :%d\n", static_cast<int>(groups[2].size()));
    ttsLOG("rightRule size:%d\n", static_cast<int>(groups[3].size()));
    for (int g = 0; g < 4; ++g) put_le32(out, static_cast<int32_t>(groups[g].size()));
    for (int g = 0; g < 2 && ok; ++g) {
        for (const std::string& l : groups[g]) {
            long s[4];
            char* end = nullptr;
            const char* q = l.c_str() + 2;
            // A character line is a 2-byte key, a blank or tab, and four numbers that fit int32.
            bool good = l.size() > 2 && (l[2] == ' ' || l[2] == '\t');
            for (int i = 0; i < 4 && good; ++i) {
                s[i] = strtol(q, &end, 10);
                if (end == q || s[i] < INT32_MIN || s[i] > INT32_MAX) good = false;
                q = end;
            }
            if (!good) {
                ttsERROR(22, "HumanNameUnkProcess::MakeDict", "bad character line %s\n", l.c_str());
                ok = false;
                break;
            }
            unsigned char key[3] = {static_cast<unsigned char>(l[0]), static_cast<unsigned char>(l[1]), 0};
            JiaMi(key, 3);
            out.append(reinterpret_cast<char*>(key), 3);
            for (int i = 0; i < 4; ++i) put_le32(out, static_cast<int32_t>(s[i]));
        }
    }
    for (int g = 2; g < 4 && ok; ++g) {
        for (const std::string& l : groups[g]) {
            // The NUL is coded with the rule in one call, while Read decodes single bytes, so the
            // coding must not depend on a byte's position.
            std::string r = l + '\0';
            JiaMi(reinterpret_cast<unsigned char*>(&r[0]), static_cast<int>(r.size()));
            out += r;
        }
    }
    if (!ok) return false;
    FILE* o = outFn ? fopen(outFn, "wb") : nullptr;
    if (!o) {
        ttsERROR(22, "HumanNameUnkProcess::MakeDict", "can't open %s\n", outFn ? outFn : "");
        return false;
    }
    ok = fwrite(out.data(), 1, out.size(), o) == out.size();
    // Buffered bytes may fail to reach the disk only at the close, so its result counts too.
    if (fclose(o) != 0) ok = false;
    return ok;
}

}  // namespace etts
