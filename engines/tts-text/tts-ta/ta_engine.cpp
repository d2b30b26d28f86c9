/*
 * Turns an utterance of syllable records into dictionary words and writes pinyin, tag and word
 * boundaries back into the same records. ProcessUtt drives the path: the records become flat
 * two-byte text with one byte offset per record, the text is cut into tagged tokens, each Chinese
 * token is left with one syllable per character, and the tokens are mapped back through the
 * offsets. The word list, the tagger and the CRF model belong to the engine and are loaded by
 * ta_initial with mode 0; other modes add a domain dictionary. The free functions at the end wrap
 * the engine behind a void pointer and fill a table of operations.
 */
#include "ta_engine.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "dict_code.h"
#include "dyz_engine.h"
#include "front_end_tools.h"
#include "mem_pool_tts.h"
#include "pl_engine.h"
#include "tag_parser.h"
#include "tts_error.h"
#include "tts_text.h"

namespace etts {

namespace {

const int kSentenceBuf = 1024;
const int kMaxRecords = 1024;
// The longest suffix added to a prefix is ":trans_tag_freq" with 15 bytes, so 240 + 15 + the
// terminator exactly fills the 256-byte name buffers in ta_initial.
const int kMaxPrefix = 240;
const int kMaxDomainPath = 114;  // with ":seg.gbk.dict" the name fits the 127 stored characters
const int kMaxSpelledChars = 170;
const int kPinyinBuf = 1537;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of s up to and including its n-th tone digit, or -1 when it has fewer.
int cut_after_digits(const char* s, int n) {
    // For "ni3hao3" the result is 3 with n = 1, 7 with n = 2 and -1 with n = 3. n must be at least
    // 1, as the count is compared only after it has been raised.
    int seen = 0;
    for (int i = 0; s[i]; ++i) {
        if (is_digit(s[i]) && ++seen == n) return i + 1;
    }
    return -1;
}

// A domain dictionary path: not empty, at most 114 bytes, no ":" and no control byte.
bool domain_path_ok(const char* fn, const char* who) {
    bool ok = fn && fn[0];
    size_t n = ok ? strlen(fn) : 0;
    if (ok && n > static_cast<size_t>(kMaxDomainPath)) ok = false;
    // The unsigned cast lets bytes from 0x80 up pass, so names in a multi-byte encoding are
    // accepted. ":" is refused because it separates the prefix from the file name.
    for (size_t i = 0; ok && i < n; ++i)
        if (fn[i] == ':' || static_cast<unsigned char>(fn[i]) < 0x20) ok = false;
    if (!ok) ttsERROR(21, who, "Error! bad dictionary path\n");
    return ok;
}

}  // namespace

// Builds the text and sets syl2Idx[i] to the byte where record i starts. Record 0 contributes only
// its marks and syl2Idx[0] is never written, so readers must start at 1. The result counts
// characters, letters and marks, which ProcessUtt uses as the token capacity; -1 means bad input
// or text over 1023 bytes.
int UtteranceTA::Utterance2TA(Utterance_syllable* utt, int nUtt, char* sentence, int* syl2Idx, int type) {
    if (!utt || !sentence || !syl2Idx || nUtt < 2 || nUtt > kMaxRecords) return -1;
    int bytes = 0, units = 0;
    sentence[0] = 0;
    bool overflow = false;
    // Writes at the current end but does not move it: each caller advances bytes itself, which
    // lets a letter stay "open" over several records. An overflow only sets the flag, and the
    // loops stop on it.
    auto append = [&](const char* text, int n) {
        if (bytes + n > kSentenceBuf - 1) {
            overflow = true;
            return;
        }
        memcpy(sentence + bytes, text, static_cast<size_t>(n));
        sentence[bytes + n] = 0;
    };
    auto left_out = [type](int code) { return code == 17 || code == 18 || code == 19 || (type == 0 && code == 16); };
    // Appends the texts of a record's codes; true when a real mark (1 to 15) was among them.
    auto puncs = [&](const Utterance_syllable& r) {
        bool real = false;
        // The count is clamped to 0..10 before it is used to index puncArr.
        int n = r.nPunc < 0 ? 0 : (r.nPunc > 10 ? 10 : r.nPunc);
        for (int k = 0; k < n && !overflow; ++k) {
            int code = r.puncArr[k];
            // A skipped code adds neither bytes nor units, so the offsets of later records still
            // match the text.
            if (code <= 0 || code >= kPuncSetSize || left_out(code) || !PUNC_set[code]) continue;
            int len = static_cast<int>(strlen(PUNC_set[code]));
            append(PUNC_set[code], len);
            bytes += len;
            units += 1;
            if (code <= 15) real = true;
        }
        return real;
    };
    puncs(utt[0]);
    for (int i = 1; i < nUtt && !overflow; ++i) {
        // Taken before the record adds its own text, so the offset points at the syllable and not
        // at the marks that follow it.
        syl2Idx[i] = bytes;
        const Utterance_syllable& r = utt[i];
        unsigned char letter = static_cast<unsigned char>(r.letter);
        if (letter == 0) {
            // A Chinese character is exactly one two-byte character.
            if (static_cast<unsigned char>(r.syllable[0]) < 0x81 || r.syllable[1] == 0) return -1;
            append(r.syllable, 2);
            bytes += 2;
            units += 1;
        } else {
            if (letter < 0x80) append(reinterpret_cast<const char*>(&r.letter), 1);
            // Records with a letter value of 0x80 or more continue the letter before them. The
            // position moves on only at the last record of such a group: a letter at byte 6 spread
            // over three records gives all three the offset 6, and the next text starts at 7.
            if (i == nUtt - 1 || static_cast<unsigned char>(utt[i + 1].letter) < 0x80) {
                bytes += 1;
                units += 1;
            }
        }
        bool real = puncs(r);
        // A forced phrase pause must be visible in the text, so PUNC_set[1] stands in when the
        // record brought no mark with a code up to 15.
        if (!real && r.pauseType == PAUSE_INTONATION_PHRASE_FORCE && !overflow) {
            append(PUNC_set[1], 2);
            bytes += 2;
            units += 1;
        }
    }
    if (overflow) return -1;
    return units;
}

// Walks records and tokens together; both are in text order, so k only moves forward. False can
// come after earlier records have already been filled in.
bool UtteranceTA::Token2Utterance(WdTag* pWdTag, pos_token_t* tokens, int nTerm, int* syl2Idx,
                                  Utterance_syllable* utt, int nUtt) {
    if (!pWdTag || !tokens || !syl2Idx || !utt || nTerm <= 0 || nUtt < 2) return false;
    int k = 0;
    for (int i = 1; i < nUtt; ++i) {
        while (static_cast<int>(tokens[k].offset + tokens[k].length) <= syl2Idx[i] && k < nTerm - 1) ++k;
        pos_token_t& tk = tokens[k];
        Utterance_syllable& r = utt[i];
        // An empty zhuyin is filled from the token. One that is already filled is kept, and is
        // accepted only with ZY_TN_FORCE.
        if (r.zhuyin[0] == 0) {
            if (r.zyType == ZY_TN_FORCE || tk.pinyin[0] == 0) return false;
            // Two bytes per character give the syllable's place in the word. With a token at
            // offset 4, a record at 6 and pinyin "bei3jing1", p is 1: the loop below passes "bei3"
            // and "jing1" is copied.
            int p = (syl2Idx[i] - static_cast<int>(tk.offset)) / 2;
            if (p < 0) return false;
            // The p-th syllable: the letters after the p-th tone digit up to the next one.
            const char* s = tk.pinyin;
            for (int seen = 0; seen < p && *s; ++s)
                if (is_digit(*s)) ++seen;
            int len = 0;
            while (s[len] && !is_digit(s[len])) ++len;
            if (!s[len]) return false;
            ++len;
            // At most nine bytes with the tone digit, ten with the terminator.
            if (len > 9) return false;
            memcpy(r.zhuyin, s, static_cast<size_t>(len));
            r.zhuyin[len] = 0;
            r.zyType = tk.length < 3 ? ZY_TA_DICT_SYLL : ZY_TA_DICT_WORD;
        } else if (r.zyType != ZY_TN_FORCE) {
            return false;
        }
        r.tagType = TAG_TA_DICT;
        const char* tag = pWdTag->wd_get_tag(static_cast<int>(tk.type));
        snprintf(r.tagStr, sizeof r.tagStr, "%s", tag ? tag : "");
        // A token starting here ends a word at the previous record. The second offset test keeps
        // records that share one letter from being split. A pause other than PAUSE_SYLLABLE is
        // left as it is.
        if (i > 1 && syl2Idx[i] == static_cast<int>(tk.offset) && syl2Idx[i - 1] < syl2Idx[i]) {
            if (utt[i - 1].pauseType == PAUSE_SYLLABLE) utt[i - 1].pauseType = PAUSE_WORD;
            utt[i - 1].syntaxType = SYNTAX_BASIC_WORD;
        }
    }
    Utterance_syllable& last = utt[nUtt - 1];
    if (last.pauseType == PAUSE_SYLLABLE) last.pauseType = PAUSE_WORD;
    last.syntaxType = SYNTAX_BASIC_WORD;
    // Limits how long a stretch without a word boundary can get: the 15th such record in a row
    // becomes a word end. In a stretch of 20, the break falls after the 15th and the count starts
    // again for the other 5.
    int run = 0;
    for (int i = 1; i < nUtt; ++i) {
        if (utt[i].syntaxType == SYNTAX_SYLLABLE) {
            ++run;
        } else {
            run = 0;
        }
        if (run == 15) {
            utt[i].syntaxType = SYNTAX_BASIC_WORD;
            utt[i].pauseType_ta = PAUSE_WORD;
            utt[i].pauseType = PAUSE_WORD;
            run = 0;
        }
    }
    utt[0].pauseType_ta = PAUSE_SYLLABLE;
    // Runs last so that pauseType_ta takes the final pauses, including the word ends set above.
    for (int i = 1; i < nUtt; ++i) utt[i].pauseType_ta = utt[i].pauseType;
    return true;
}

TAEngine::TAEngine() : m_flag_exist_crf_model(false) {}

// Mode 0 drops what was loaded and reads the full set; any other mode only passes a domain
// dictionary to wdSeg. The result reflects the prefix checks, while the outcome of reading the CRF
// model is kept in m_flag_exist_crf_model.
bool TAEngine::ta_initial(const char* fn, int mode) {
    wdSeg.strategySwitch = 21;
    if (!fn || strlen(fn) > static_cast<size_t>(kMaxPrefix)) {
        ttsERROR(21, "TAEngine::ta_initial", "Error! bad resource prefix\n");
        return false;
    }
    if (mode != 0 && !domain_path_ok(fn, "TAEngine::ta_initial")) return false;
    if (mode == 0) ta_engine_free();
    char seg[256], name[256];
    tts_snprintf(seg, sizeof seg, "%s:seg.gbk.dict", fn);
    tts_snprintf(name, sizeof name, "%s:name.gbk.dict", fn);
    wdSeg.read_dict(seg, name, mode);
    if (mode != 0) return true;
    char tag[256], crf[256];
    tts_snprintf(tag, sizeof tag, "%s:trans_tag_freq", fn);
    // Tags are read against the word list, so read_dict has to run first.
    wdTag.read_tag_dict(tag, wdSeg.ta_get_dict());
    tts_snprintf(crf, sizeof crf, "%s:crf.model", fn);
    crf_ta.crf_model_initial(MEM_TEXT_INIT);
    m_flag_exist_crf_model = crf_ta.Read(crf, 0);
    return true;
}

// Type 0 takes the CRF path, 1 and 2 the two dictionary segmentations in Tag. The tokens live only
// for this call and are released on success and failure alike.
bool TAEngine::ProcessUtt(Utterance_syllable* utt, int nUtt, int type) {
    if (type < 0 || type > 2) return false;
    char sentence[kSentenceBuf];
    int syl2idx[kMaxRecords];
    int n_wd = uttTA.Utterance2TA(utt, nUtt, sentence, syl2idx, type);
    if (n_wd <= 0) return false;
    pos_token_t* tokens = static_cast<pos_token_t*>(MemPool_tts::Alloc1d(n_wd, sizeof(pos_token_t), 1));
    if (!tokens) return false;
    // UpdatePinyin treats an empty pinyin as "not found", so the tokens must start zeroed.
    memset(static_cast<void*>(tokens), 0, sizeof(pos_token_t) * static_cast<size_t>(n_wd));
    int nTerm = type == 0 ? Tag_crf(sentence, tokens, n_wd) : Tag(sentence, tokens, n_wd, type);
    // Tag handles only types 1 and 2, so after the CRF path single characters are looked up with
    // type 1.
    bool ok = nTerm > 0 && UpdatePinyin(tokens, nTerm, type == 0 ? 1 : type) &&
              uttTA.Token2Utterance(&wdTag, tokens, nTerm, syl2idx, utt, nUtt);
    MemPool_tts::Free1d(tokens, 1);
    return ok;
}

// Segments str and copies each term into a token with its byte offset and length; returns the
// number of tokens, or 0 on any failure, including too few token slots. It never writes pinyin
// itself: that has to come from ViterbiTag.
int TAEngine::Tag(const char* str, pos_token_t* tokens, int nToken, int type) {
    if (!str || !tokens) return 0;
    SegInfo* s = type == 1 ? wdSeg.MaxLengthSegment(str, wdTag) : type == 2 ? wdSeg.MaxLengthSegment(str) : nullptr;
    if (!s || s->nTerm > nToken) return 0;
    for (int j = 0; j < s->nTerm; ++j) {
        int st = s->inputWdOffset[s->termStWdIdx[j]];
        // The end of a term is the start of the next, so termStWdIdx needs an entry after the last
        // term too.
        int ed = s->inputWdOffset[s->termStWdIdx[j + 1]];
        // The token holds 255 bytes and its length field 8 bits.
        if (ed - st >= static_cast<int>(sizeof tokens[j].buffer)) return 0;
        pos_token_t& t = tokens[j];
        memcpy(t.buffer, s->inputStr + st, static_cast<size_t>(ed - st));
        t.buffer[ed - st] = 0;
        t.offset = static_cast<uint32_t>(st);
        t.length = static_cast<uint32_t>(ed - st);
        t.prop.m_lprop = static_cast<uint32_t>(s->termOutProperty[j]);
        t.prop.m_hprop = 0;
        t.type = 0;
    }
    if (!wdTag.ViterbiTag(tokens, s->nTerm)) return 0;
    return s->nTerm;
}

// Makes each Chinese token carry exactly one syllable per character, which Token2Utterance relies
// on when it counts tone digits. ASCII tokens and punctuation are passed over.
bool TAEngine::UpdatePinyin(pos_token_t* tokens, int nTerm, int type) {
    if (!tokens) return false;
    for (int i = 0; i < nTerm; ++i) {
        pos_token_t& tk = tokens[i];
        if (static_cast<unsigned char>(tk.buffer[0]) < 0x80 || GetPuncType(tk.buffer) != 0) continue;
        if (tk.pinyin[0]) {
            if (tk.length % 2 != 0) return false;
            // Further readings after the first are cut off: a two-byte token with "hang2xing2"
            // keeps "hang2".
            int cut = cut_after_digits(tk.pinyin, static_cast<int>(tk.length / 2));
            if (cut < 0) return false;
            tk.pinyin[cut] = 0;
            continue;
        }
        // Without pinyin the word is spelled out character by character. The spaces between the
        // characters make the segmenter treat each one separately.
        int k = static_cast<int>(tk.length / 2);
        if (k > kMaxSpelledChars) return false;
        char spaced[3 * kMaxSpelledChars + 1];
        int at = 0;
        for (int c = 0; c < k; ++c) {
            if (c > 0) spaced[at++] = ' ';
            spaced[at++] = tk.buffer[2 * c];
            spaced[at++] = tk.buffer[2 * c + 1];
        }
        spaced[at] = 0;
        // k characters and k - 1 spaces need 2k - 1 tokens. For two characters, at is 5 and the
        // capacity 5 / 3 * 2 + 1 = 3.
        int capacity = (at / 3) * 2 + 1;
        pos_token_t* work = static_cast<pos_token_t*>(MemPool_tts::Alloc1d(capacity, sizeof(pos_token_t), 1));
        if (!work) return false;
        memset(static_cast<void*>(work), 0, sizeof(pos_token_t) * static_cast<size_t>(capacity));
        int got = Tag(spaced, work, capacity, type);
        bool ok = got >= 1;
        tk.pinyin[0] = 0;
        size_t used = 0;
        // Characters sit at the even indexes and spaces at the odd ones, hence the step of 2. Only
        // the first reading of each character is joined on.
        for (int w = 0; ok && w < got; w += 2) {
            int cut = cut_after_digits(work[w].pinyin, 1);
            if (cut < 0 || used + static_cast<size_t>(cut) >= static_cast<size_t>(kPinyinBuf)) {
                ok = false;
                break;
            }
            memcpy(tk.pinyin + used, work[w].pinyin, static_cast<size_t>(cut));
            used += static_cast<size_t>(cut);
            tk.pinyin[used] = 0;
        }
        MemPool_tts::Free1d(work, 1);
        if (!ok) return false;
    }
    return true;
}

bool TAEngine::ta_engine_free() {
    wdSeg.ta_wdseg_free();
    wdTag.ta_wdtag_free();
    crf_ta.Free();
    return true;
}

bool TAEngine::ta_engine_del_dict(const char* fn) {
    if (!domain_path_ok(fn, "TAEngine::ta_engine_del_dict")) return false;
    char name[256];
    // Must produce the same name that ta_initial passed to read_dict, so fn has to be the prefix
    // used for loading.
    tts_snprintf(name, sizeof name, "%s:seg.gbk.dict", fn);
    return wdSeg.delete_vector(name);
}

bool TAEngine::ta_engine_del_dict_all() { return wdSeg.delete_vector(); }

int TAEngine::ta_get_word_index(const char* wd) {
    if (!wd) return -1;
    // The array holds char pointers, so the lookup takes the address of one as its key.
    const char* k = wd;
    return get_index_in_array(&k, wdSeg.ta_get_dict());
}

// Returns the word's index even when no text could be fetched; an empty wdEntry tells the
// difference. wdEntry needs at least 5 bytes.
int TAEngine::GetWdEntry(const char* wd, char* wdEntry) {
    if (wdEntry) wdEntry[0] = 0;
    int idx = ta_get_word_index(wd);
    if (idx < 0 || !wdEntry) return idx;
    void* slot = get_element_in_array(idx, wdSeg.ta_get_dict());
    if (!slot) return idx;
    const char* entry = *static_cast<char**>(slot);
    char buf[1024];
    if (GetTextByDict(entry, dict_entry_size(entry), buf, sizeof buf, 0) != 0) return idx;
    // The wanted text lies behind the first string, its terminator and 4 more bytes: after a
    // 2-byte string it starts at 7. At most four bytes of it are copied.
    const char* text = buf + strlen(buf) + 1 + 4;
    snprintf(wdEntry, 5, "%s", text);
    return idx;
}

// Writes the terms with a space after each one, the last included. crf_ta is not used here, and
// out is terminated only when 0 is returned.
int TAEngine::crf_viterbi_segword(const char* p_ori_text, char* out, int size) {
    SegInfo* s = wdSeg.MaxLengthSegment(p_ori_text, wdTag);
    if (!s || !out || size <= 0) return -1;
    int at = 0;
    for (int j = 0; j < s->nTerm; ++j) {
        int st = s->inputWdOffset[s->termStWdIdx[j]];
        int ed = s->inputWdOffset[s->termStWdIdx[j + 1]];
        // Counts the term and its space and keeps one byte for the terminator: terms of 4 and 2
        // bytes need a size of 9.
        if (at + (ed - st) + 1 >= size) return -1;
        memcpy(out + at, s->inputStr + st, static_cast<size_t>(ed - st));
        at += ed - st;
        out[at++] = ' ';
    }
    out[at] = 0;
    return 0;
}

}  // namespace etts

// Gives null when memory runs out. The handle is owned by the caller and goes back through
// ta_engine_destroy; the wrappers below answer a null handle with false, 0 or -1.
void* ta_engine_create() { return new (std::nothrow) etts::TAEngine(); }
void ta_engine_destroy(void* ta) { delete static_cast<etts::TAEngine*>(ta); }
bool ta_engine_initial(void* ta, const char* fn, int mode) {
    return ta && static_cast<etts::TAEngine*>(ta)->ta_initial(fn, mode);
}
bool ta_engine_process_utt(void* ta, etts::Utterance_syllable* utt, int nUtt, int type) {
    return ta && static_cast<etts::TAEngine*>(ta)->ProcessUtt(utt, nUtt, type);
}
bool ta_engine_exist_crf_model(void* ta) { return ta && static_cast<etts::TAEngine*>(ta)->is_ta_exist_crf_model(); }
bool ta_engine_release(void* ta) { return ta && static_cast<etts::TAEngine*>(ta)->ta_engine_free(); }
bool ta_engine_delete_dict(void* ta, const char* fn) {
    return ta && static_cast<etts::TAEngine*>(ta)->ta_engine_del_dict(fn);
}
int ta_engine_tag(void* ta, const char* str, pos_token_t* tokens, int nToken, int type) {
    return ta ? static_cast<etts::TAEngine*>(ta)->Tag(str, tokens, nToken, type) : 0;
}
int ta_engine_word_index(void* ta, const char* wd) {
    return ta ? static_cast<etts::TAEngine*>(ta)->ta_get_word_index(wd) : -1;
}

namespace {
// The table speaks 1/0 where the engine answers true/false.
int ops_ta_initial(void* ta, const char* prefix, int mode) { return ta_engine_initial(ta, prefix, mode) ? 1 : 0; }
int ops_ta_process_utt(void* ta, etts::Utterance_syllable* utt, int count, int type) {
    return ta_engine_process_utt(ta, utt, count, type) ? 1 : 0;
}
int ops_ta_exist_crf(void* ta) { return ta_engine_exist_crf_model(ta) ? 1 : 0; }
int ops_ta_free(void* ta) { return ta_engine_release(ta) ? 1 : 0; }
int ops_ta_del_dict(void* ta, const char* prefix) { return ta_engine_delete_dict(ta, prefix) ? 1 : 0; }
}  // namespace

// Entries whose functions already return int are set directly, the bool ones through the adapters
// above. The last two calls let the other engines add to the same table.
void etts_fill_analyser_ops(etts_analyser_ops* ops) {
    if (!ops) return;
    ops->ta_get_word_index = ta_engine_word_index;
    ops->ta_create = ta_engine_create;
    ops->ta_destroy = ta_engine_destroy;
    ops->ta_initial = ops_ta_initial;
    ops->ta_process_utt = ops_ta_process_utt;
    ops->is_ta_exist_crf_model = ops_ta_exist_crf;
    ops->ta_engine_free = ops_ta_free;
    ops->ta_engine_del_dict = ops_ta_del_dict;
    ops->Tag = ta_engine_tag;
    pl_fill_analyser_ops(ops);
    dyz_fill_analyser_ops(ops);
}
