/*
 * Loads a table of context rules for characters with several readings and rewrites the readings of
 * a sentence's words from it. Read brings the whole body into one pool block, checks it and points
 * the section members into it; the lookups then work on that block until Free drops it. The
 * word-array Correct finds each syllable's character with GetWdIdx, builds the context key of a
 * candidate rule with MakeRuleStr and compares it with the stored key. The text Correct parses its
 * tokens into the same word array and hands that over.
 */
#include "polyphone_tbl.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "front_end_tools.h"
#include "mem_pool_tts.h"
#include "ta_engine.h"

namespace etts {

namespace {

constexpr long kHeadSize = 48;
constexpr int kTextFormTokens = 80;

// Appends text and one space, cut at the end of out (size bytes).
void append_item(char* out, size_t& len, size_t size, const char* text, size_t n) {
    // The bound len + 1 < size keeps one byte for the terminator, so a full buffer still ends in
    // 0; size must be at least 1.
    for (size_t i = 0; i < n && len + 1 < size; ++i) out[len++] = text[i];
    if (len + 1 < size) out[len++] = ' ';
    out[len] = 0;
}

// A section's range inside a body of body bytes, with its exact byte length when given.
bool range_ok(int32_t st, int32_t ed, int64_t body, int64_t expected) {
    return st >= 0 && st <= ed && ed <= body && (expected < 0 || static_cast<int64_t>(ed) - st == expected);
}

}  // namespace

// The value is the number of the character's first rule, not a byte offset. The index i is not
// checked here, so callers keep it from 0 to mPolyphoneNum - 1.
int32_t PolyphoneTbl::rule_index(int i) const {
    int32_t v;
    memcpy(&v, reinterpret_cast<const char*>(mPolyphoneRuleIdx) + 4 * static_cast<size_t>(i), sizeof v);
    return v;
}

aRulePolyphone PolyphoneTbl::rule(int i) const {
    aRulePolyphone r;
    memcpy(&r, reinterpret_cast<const char*>(mRuleArr) + 8 * static_cast<size_t>(i), sizeof r);
    return r;
}

// Clears every pointer and count along with the block, so a second call is harmless and a failed
// Read leaves an empty table. The destructor does not release the block; the owner calls this.
bool PolyphoneTbl::Free() {
    if (totalBuffer) MemPool_tts::Free1d(totalBuffer, 0);
    totalBuffer = nullptr;
    mPolyphoneWd = nullptr;
    mPolyphoneRuleIdx = nullptr;
    mRuleArr = nullptr;
    mRuleBuffer = nullptr;
    mZhuyinBuffer = nullptr;
    mPolyphoneNum = 0;
    mRuleNum = 0;
    mRuleBufferLen = 0;
    mZhuyinBufferLen = 0;
    return true;
}

// Drops the old table first, so a failed load does not leave the previous one in use. Nothing
// becomes usable until the head, the section ranges and then the contents have been checked.
bool PolyphoneTbl::Read(const char* tblFn) {
    Free();
    FILE* fp = nullptr;
    long offset = 0, length = 0;
    if (!tblFn || !ParseFileName(tblFn, &fp, offset, length)) return false;
    PolyphoneHead h{};
    unsigned char head[kHeadSize];
    bool ok = length >= kHeadSize && fseek(fp, offset, SEEK_SET) == 0 &&
              fread(head, 1, sizeof head, fp) == sizeof head;
    if (ok) {
        memcpy(&h, head, sizeof h);  // little-endian on every target
        const int64_t body = h.pyBufferEd;
        const int64_t n = h.nPolyphone, r = h.nRule;
        // Sizes are compared in 64 bits, so 8 * r cannot wrap. The limit below INT32_MAX keeps the
        // later pyBufferEd + 1 from overflowing. With n = 2 and r = 5 the three fixed sections
        // must hold exactly 4, 8 and 40 bytes; the two string sections may have any length inside
        // the body.
        ok = n >= 0 && r >= 0 && body >= 0 && body < INT32_MAX && body <= length - kHeadSize &&
             range_ok(h.polyphoneWdSt, h.polyphoneWdEd, body, 2 * n) &&
             range_ok(h.polyphoneRuleIdxSt, h.polyphoneRuleIdxEd, body, 4 * n) &&
             range_ok(h.polyphoneRuleSt, h.polyphoneRuleEd, body, 8 * r) &&
             range_ok(h.ruleBufferSt, h.ruleBufferEd, body, -1) && range_ok(h.pyBufferSt, h.pyBufferEd, body, -1);
    }
    if (ok) {
        // One byte more, so that an empty body is still a block.
        totalBuffer = static_cast<char*>(MemPool_tts::Alloc1d(h.pyBufferEd + 1, 1, 0));
        // Reading continues right after the head, so the head's section offsets apply directly to
        // totalBuffer.
        ok = totalBuffer && fread(totalBuffer, 1, static_cast<size_t>(h.pyBufferEd), fp) ==
                                static_cast<size_t>(h.pyBufferEd);
    }
    // ParseFileName may hand back the shared tts_handle, which has to stay open for other readers;
    // any other file is closed here, on success and failure alike.
    if (fp != tts_handle) fclose(fp);
    if (!ok) {
        Free();
        return false;
    }
    mPolyphoneNum = h.nPolyphone;
    mRuleNum = h.nRule;
    mPolyphoneWd = totalBuffer + h.polyphoneWdSt;
    mPolyphoneRuleIdx = reinterpret_cast<int32_t*>(totalBuffer + h.polyphoneRuleIdxSt);
    mRuleArr = reinterpret_cast<aRulePolyphone*>(totalBuffer + h.polyphoneRuleSt);
    mRuleBuffer = totalBuffer + h.ruleBufferSt;
    mZhuyinBuffer = totalBuffer + h.pyBufferSt;
    mRuleBufferLen = h.ruleBufferEd - h.ruleBufferSt;
    mZhuyinBufferLen = h.pyBufferEd - h.pyBufferSt;
    // The character and the two string sections go through JieMi before anything reads them, while
    // the index and rule sections are used as loaded. The terminator checks below must therefore
    // come after these calls.
    JieMi(reinterpret_cast<unsigned char*>(mPolyphoneWd), h.polyphoneWdEd - h.polyphoneWdSt);
    JieMi(reinterpret_cast<unsigned char*>(mRuleBuffer), mRuleBufferLen);
    JieMi(reinterpret_cast<unsigned char*>(mZhuyinBuffer), mZhuyinBufferLen);
    // Every string starts inside its section and ends there, and every character's rules lie
    // inside the rule list in order.
    ok = (mRuleBufferLen == 0 || mRuleBuffer[mRuleBufferLen - 1] == 0) &&
         (mZhuyinBufferLen == 0 || mZhuyinBuffer[mZhuyinBufferLen - 1] == 0);
    for (int i = 0; ok && i < mPolyphoneNum; ++i) {
        const int32_t at = rule_index(i);
        // Equal neighbours are allowed and mean a character without rules, as is a start equal to
        // mRuleNum. The order is what lets Correct take the next character's start as the end of
        // this one's list.
        ok = at >= 0 && at <= mRuleNum && (i == 0 || at >= rule_index(i - 1));
    }
    for (int i = 0; ok && i < mRuleNum; ++i) {
        const aRulePolyphone x = rule(i);
        ok = x.ruleOffset < static_cast<uint32_t>(mRuleBufferLen) && x.zhuyinOffset < mZhuyinBufferLen;
    }
    if (!ok) Free();
    return ok;
}

// Scans linearly and returns the first match. A non-null wd must have two readable bytes; it needs
// no terminator.
int PolyphoneTbl::GetWdIdx(char* wd) {
    if (!wd || !mPolyphoneWd) return -1;
    for (int i = 0; i < mPolyphoneNum; ++i)
        if (mPolyphoneWd[2 * i] == wd[0] && mPolyphoneWd[2 * i + 1] == wd[1]) return i;
    return -1;
}

// Joins the selected items from position -3 to +3, word before tag, each followed by a space that
// is part of the key. A position outside the sentence gives "-". For the first word, useBit 0x0280
// selects the words at -1 and 0, so the key is "- " and then the word and a space.
bool PolyphoneTbl::MakeRuleStr(unsigned short useBit, int wdIdx, Utterance_word_dyz* u, int nUtt, char* out) {
    if (!out) return true;
    size_t len = 0;
    out[0] = 0;
    for (int d = -3; d <= 3; ++d) {
        const int w = wdIdx + d;
        const bool in = u && w >= 0 && w < nUtt;
        if (useBit & kPolyphoneWordBit[d + 3]) {
            const char* t = in ? u[w].wdStr : "-";
            append_item(out, len, kPolyphoneKeySize, t, in ? strnlen(t, sizeof u[w].wdStr) : 1);
        }
        if (useBit & kPolyphoneTagBit[d + 3]) {
            const char* t = in ? u[w].tagStr : "-";
            append_item(out, len, kPolyphoneKeySize, t, in ? strnlen(t, sizeof u[w].tagStr) : 1);
        }
    }
    return true;
}

// Keys are built from words and tags only, never from readings, so a reading replaced here cannot
// change which rule matches a later syllable.
bool PolyphoneTbl::Correct(Utterance_word_dyz* u, int nUtt) {
    if (!u || !totalBuffer) return true;
    char key[kPolyphoneKeySize];
    for (int i = 0; i < nUtt; ++i) {
        const size_t text = strnlen(u[i].wdStr, sizeof u[i].wdStr);
        // A syllable is visited only if both bytes of its character lie inside the word text,
        // since nSyllable may exceed what the text holds.
        for (int j = 0; j < u[i].nSyllable && j < kDyzWordSyllables && 2 * static_cast<size_t>(j) + 1 < text; ++j) {
            const ZY_type src = u[i].zyTypeArr[j];
            // Readings from these two sources outrank the table and are kept.
            if (src == ZY_TA_DICT_WORD || src == ZY_TN_FORCE) continue;
            const int c = GetWdIdx(&u[i].wdStr[2 * j]);
            if (c < 0) continue;
            // A character's rules run up to the next character's first rule, or to the end of the
            // list for the last one. With starts 0 and 2 and five rules, the first owns rules 0
            // and 1, the second 2 to 4.
            const int first = rule_index(c);
            const int end = c + 1 < mPolyphoneNum ? rule_index(c + 1) : mRuleNum;
            // The later rule overrides the earlier: try from the back.
            for (int k = end - 1; k >= first; --k) {
                const aRulePolyphone r = rule(k);
                MakeRuleStr(r.useBit, i, u, nUtt, key);
                if (strcmp(key, mRuleBuffer + r.ruleOffset) != 0) continue;
                snprintf(u[i].zyArr[j], sizeof u[i].zyArr[j], "%s", mZhuyinBuffer + r.zhuyinOffset);
                u[i].zyTypeArr[j] = ZY_DYZ_TBL;
                break;
            }
        }
    }
    return true;
}

bool PolyphoneTbl::inTBL(TAEngine* ta, const char* wdStr) {
    if (!ta || !wdStr || strlen(wdStr) <= 3) return false;
    char entry[16] = "";
    if (ta->GetWdEntry(wdStr, entry) < 0) return false;
    // The third field of the entry text, fields separated by blanks or tabs.
    char* save = nullptr;
    char* f = strtok_r(entry, " \t", &save);
    // Two steps lead from the first field to the third. An entry with fewer fields leaves f null
    // and counts as a dictionary word; only a third field of exactly "0" does not.
    for (int k = 1; f && k < 3; ++k) f = strtok_r(nullptr, " \t", &save);
    return !(f && strcmp(f, "0") == 0);
}

bool PolyphoneTbl::Correct(const char* input, TAEngine* ta) {
    if (!input) return false;
    // The copies below add no terminators and nSyllable is counted up from its initial value, so
    // the elements have to start out zeroed.
    std::vector<Utterance_word_dyz> words(kTextFormTokens);
    int n = 0;
    for (const char* p = input; *p;) {
        if (*p == ' ' || *p == '\t') {
            ++p;
            continue;
        }
        const size_t len = strcspn(p, " \t");
        const char* a = static_cast<const char*>(memchr(p, '/', len));
        const char* b = a ? static_cast<const char*>(memchr(a + 1, '/', len - static_cast<size_t>(a + 1 - p))) : nullptr;
        // A token needs exactly two slashes: a missing second one leaves b null, and a third is
        // found by the last search.
        if (n >= kTextFormTokens || !b || memchr(b + 1, '/', len - static_cast<size_t>(b + 1 - p))) return false;
        Utterance_word_dyz& w = words[static_cast<size_t>(n)];
        const size_t wl = static_cast<size_t>(a - p), tl = static_cast<size_t>(b - a - 1);
        if (wl == 0 || wl % 2 != 0 || wl >= sizeof w.wdStr || tl >= sizeof w.tagStr) return false;
        memcpy(w.wdStr, p, wl);
        memcpy(w.tagStr, a + 1, tl);
        // The whole word gets one source. A dictionary word's readings are thereby skipped by the
        // word-array Correct, while others stay open to the rules.
        const ZY_type src = inTBL(ta, w.wdStr) ? ZY_TA_DICT_WORD : ZY_TA_DICT_SYLL;
        size_t from = 0;
        const char* zy = b + 1;
        const size_t zl = len - static_cast<size_t>(zy - p);
        for (size_t k = 0; k < zl; ++k) {
            // A digit closes a reading, so "xing2ren2" splits into "xing2" and "ren2" without a
            // separator.
            if (zy[k] < '0' || zy[k] > '9') continue;
            if (k + 1 - from > 9 || w.nSyllable >= kDyzWordSyllables) return false;
            memcpy(w.zyArr[w.nSyllable], zy + from, k + 1 - from);
            w.zyTypeArr[w.nSyllable++] = src;
            from = k + 1;
        }
        // Letters left after the last digit make from differ from zl, and the readings must match
        // the two-byte characters one to one: a 4-byte word needs two.
        if (from != zl || static_cast<size_t>(w.nSyllable) != wl / 2) return false;
        ++n;
        p += len;
    }
    return Correct(words.data(), n);
}

}  // namespace etts
