// CRF word segmentation: the sentence cut into text, English and sign chunks, the text split
// stretch by stretch by the dictionary lattice and relabelled by the CRF, English and signs put
// back, boundaries repaired around letters, digits and characters without an entry, and
// pieces of a longer word of the same line joined again.
#include <cstring>

#include "mem_pool_tts.h"
#include "mem_stack.h"
#include "ta_engine.h"
#include "tts_error.h"

namespace etts {

namespace {

// A sign run holding one of these becomes PAUSE_TYPE, which makes crf_segword_control send off the
// stretch collected so far.
const char* const g_szSegmentSentSign[10] = {
    "\xA3\xBF", "\xA1\xA3", "\xA3\xA1", "\xA3\xBB", "\xA1\xAD", "?", "!", "\xA3\xAC", "\xA1\xA2", ","};

// Signs that cut the text but let the stretch run on. Some also stand in the list above; sign_kind
// searches that one first, so they count as dividing.
const char* const g_szUncertainSegmentSentSign[72] = {
    "\xA3\xAE", "\xA1\xA4", "\xA3\xBA", "\xA1\xC3", "\xA1\xB7", "\xA1\xBF", "\xA3\xA9", "\xA1\xB1", "\xA3\xAC",
    "\xA1\xA2", "\xA3\xAD", "\xA1\xAA", "\xA3\xA5", "\xA1\xE7", "\xA1\xAB", "\xA1\xB6", "\xA1\xBE", "\xA3\xA8",
    "\xA1\xB0", "\xA3\xDE", "\xA3\xBD", "\xA3\xAB", "\xA1\xE4", "\xA1\xE5", "\xA1\xAF", "\xA3\xC0", "\xA3\xAA",
    "\xA1\xF6", "\xA1\xC1", "\xA1\xC0", "\xA6\xB6", "\xA1\xC2", "\xA1\xE3", "\xA1\xE6", "\xA8\x48", "\xA1\xA8",
    "\xA1\xDC", "\xA1\xDD", "\xA9\x4F", "\xA1\xD4", "\xA1\xD6", "\xA1\xD9", "\xA1\xDA", "\xA1\xDB", "\xA6\xB8",
    "\xA1\xEA", "\xA3\xA4", "\xA1\xB9", " ", ".", "%", "/", "-", ",", ":", "~", "*", "+", "=", "#", "^", "_",
    "$", "(", ")", "[", "]", "{", "}", "\xA1\xBA", "\xA1\xBB", "\xA1\xEF"};

// Word-state letters in their stored order, read through the state mapping.
const char* const g_sz_word_state[4] = {"L", "R", "M", "S"};
// Needed because the states run L, M, R, S while the letters are stored L, R, M, S: state 1 takes
// index 2, the letter M.
const int kStateLetter[4] = {0, 2, 1, 3};  // state 0 L, 1 M, 2 R, 3 S

// A lead byte with nothing behind it counts as one byte, so p plus the result never passes len.
int char_len(const char* s, int p, int len) {
    if (p >= len) return 0;
    return (static_cast<unsigned char>(s[p]) >= 0x80 && p + 1 < len) ? 2 : 1;
}

bool in_list(const char* s, int p, int n, const char* const* list, int count) {
    for (int i = 0; i < count; ++i) {
        int l = static_cast<int>(strlen(list[i]));
        // The lengths must agree, so a single byte cannot match the first half of a two-byte sign.
        if (l == n && memcmp(list[i], s + p, static_cast<size_t>(n)) == 0) return true;
    }
    return false;
}

bool is_eng_letter(const char* s, int p, int len) {
    unsigned char b = static_cast<unsigned char>(s[p]);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) return true;
    // Full-width letters of GBK: the second byte is the ASCII letter plus 0x80, so A is 0xC1 and z
    // is 0xFA.
    if (b == 0xA3 && p + 1 < len) {
        unsigned char c = static_cast<unsigned char>(s[p + 1]);
        return (c >= 0xC1 && c <= 0xDA) || (c >= 0xE1 && c <= 0xFA);
    }
    return false;
}

// 1 dividing sign, 2 minor sign, 0 none.
int sign_kind(const char* s, int p, int len, int mode) {
    int n = char_len(s, p, len);
    // The blank is in the second list, so in mode 1 it is a minor sign; in mode 0 it stays part of
    // the text.
    if (mode == 0 && n == 1 && s[p] == ' ') return 0;
    if (in_list(s, p, n, g_szSegmentSentSign, 10)) return 1;
    if (in_list(s, p, n, g_szUncertainSegmentSentSign, 72)) return 2;
    return 0;
}

char* stack_buf(unsigned long bytes) {
    char* b = static_cast<char*>(mem_stack_request_buf(bytes, MEM_COMMON, g_mem_stack_handle));
    // Callers rely on the zeroing: the input and res buffers of crf_segword_control start as empty
    // strings because of it.
    if (b) memset(b, 0, bytes);
    return b;
}
void stack_free(void* b) {
    if (b) mem_stack_release_buf(b, 0, MEM_COMMON, g_mem_stack_handle);
}

// Appends a chunk unless its range is empty, in which case it returns 0 and adds nothing, so
// callers may pass the text before a sign unchecked. The predict indexes give the chunk's place
// among the non-blank bytes of the segmented line. Returns -1 when the placeholder cannot be
// allocated; the chunk is not counted then.
int add_chunk(sent_chunk_msg* chunks, int& count, CHUNK_TYPE type, SIGN_TYPE sign, int st, int ed, const char* trans) {
    if (type != CHUNK_SENT_ENDING && st >= 0 && ed < st) return 0;
    sent_chunk_msg& c = chunks[count];
    c.chunk_type = type;
    c.sign_type = sign;
    c.ori_start_index = st;
    c.ori_end_index = ed;
    c.p_trans_text = nullptr;
    int next = 0;
    // Looks back for the last chunk with a place; an ending chunk has -1 and is passed over.
    for (int i = count - 1; i >= 0; --i) {
        if (chunks[i].predict_end_index >= 0) {
            next = chunks[i].predict_end_index + 1;
            break;
        }
    }
    if (type == CHUNK_SENT_ENDING) {
        c.predict_start_index = c.predict_end_index = -1;
    } else if (type == CHUNK_ORI_TEXT_TYPE) {
        // Text takes one place per byte and a placeholder one in all. For 4 bytes of text, an
        // English word and 2 more bytes of text, the places are 0 to 3, 4, and 5 to 6.
        c.predict_start_index = next;
        c.predict_end_index = next + (ed - st);
    } else {
        c.p_trans_text = stack_buf(2);
        if (!c.p_trans_text) return -1;
        // Only this one byte stands for the whole chunk in the segmenter's input, whatever the
        // chunk's length in the sentence.
        c.p_trans_text[0] = trans[0];
        c.predict_start_index = c.predict_end_index = next;
    }
    ++count;
    return 0;
}

// Appends n bytes to a buffer of size bytes holding used bytes; false when it would reach size.
bool put(char* buf, int& used, int size, const char* s, int n) {
    // The comparison leaves one byte for the NUL that is written below.
    if (used + n >= size) return false;
    memcpy(buf + used, s, static_cast<size_t>(n));
    used += n;
    buf[used] = 0;
    return true;
}

// Next blank-separated word of a line at *p: its start and length; false at the end.
bool next_word(const char*& p, const char*& w, int& n) {
    while (*p == ' ') ++p;
    if (!*p) return false;
    w = p;
    while (*p && *p != ' ') ++p;
    n = static_cast<int>(p - w);
    return true;
}

}  // namespace

// Clears the pointers as well, so a second call on the same chunks releases nothing twice.
void crf_free_chunks(sent_chunk_msg* chunks, int count) {
    for (int i = 0; i < count; ++i) {
        stack_free(chunks[i].p_trans_text);
        chunks[i].p_trans_text = nullptr;
    }
}

// Cuts text into plain text, English and sign chunks that follow each other, closed by a sign and
// an ending chunk. Returns their number, or -1 after releasing the placeholders.
int crf_sword_analysis_sent(char* text, sent_chunk_msg* chunks, int max, int MODE) {
    if (!text || !chunks || max <= 0) return -1;
    const int len = static_cast<int>(strlen(text));
    int count = 0, start = 0, p = 0;
    auto fail = [&]() {
        crf_free_chunks(chunks, count);
        return -1;
    };
    while (p < len) {
        // One round adds up to three chunks, at count, count + 1 and count + 2, and the last index
        // has to stay below max.
        if (count + 2 >= max) return fail();
        if (is_eng_letter(text, p, len)) {
            int e = p;
            // Blanks between two English letters are taken into the run, so "ab cd" is one chunk;
            // blanks behind the last letter are left for the next round.
            while (true) {
                while (e < len && is_eng_letter(text, e, len)) e += char_len(text, e, len);
                int b = e;
                while (b < len && text[b] == ' ') ++b;
                if (b > e && b < len && is_eng_letter(text, b, len)) {
                    e = b;
                    continue;
                }
                break;
            }
            if (add_chunk(chunks, count, CHUNK_ORI_TEXT_TYPE, NULL_TYPE, start, p - 1, nullptr) != 0 ||
                add_chunk(chunks, count, CHUNK_ENG_TYPE, NULL_TYPE, p, e - 1, "a") != 0)
                return fail();
            p = start = e;
            continue;
        }
        int kind = sign_kind(text, p, len, MODE);
        if (kind != 0) {
            int e = p;
            // Neighbouring signs form one chunk, and a single dividing sign makes the whole run a
            // pause.
            bool pause = false;
            while (e < len) {
                int k = sign_kind(text, e, len, MODE);
                if (k == 0) break;
                if (k == 1) pause = true;
                e += char_len(text, e, len);
            }
            if (add_chunk(chunks, count, CHUNK_ORI_TEXT_TYPE, NULL_TYPE, start, p - 1, nullptr) != 0 ||
                add_chunk(chunks, count, CHUNK_SIGN_TYPE, pause ? PAUSE_TYPE : SMALL_TYPE, p, e - 1, ".") != 0)
                return fail();
            // The text ends in a sign, so only the ending is still needed; the block after the
            // loop then adds nothing.
            if (e >= len && add_chunk(chunks, count, CHUNK_SENT_ENDING, NULL_TYPE, -1, -1, nullptr) != 0) return fail();
            p = start = e;
            continue;
        }
        p += char_len(text, p, len);
    }
    if (count + 3 >= max) return fail();
    // No sign and no English was found, so the whole text is one chunk. The added pause has range
    // -1: it closes the stretch for the segmenter but is not written to the result.
    if (count == 0) {
        if (add_chunk(chunks, count, CHUNK_ORI_TEXT_TYPE, NULL_TYPE, 0, len - 1, nullptr) != 0 ||
            add_chunk(chunks, count, CHUNK_SIGN_TYPE, PAUSE_TYPE, -1, -1, ".") != 0 ||
            add_chunk(chunks, count, CHUNK_SENT_ENDING, NULL_TYPE, -1, -1, nullptr) != 0)
            return fail();
    } else if (chunks[count - 1].chunk_type != CHUNK_SENT_ENDING) {
        // The text ended in plain characters or in English. After English start equals len, so the
        // text chunk is empty and dropped.
        if (add_chunk(chunks, count, CHUNK_ORI_TEXT_TYPE, NULL_TYPE, start, len - 1, nullptr) != 0 ||
            add_chunk(chunks, count, CHUNK_SIGN_TYPE, PAUSE_TYPE, -1, -1, ".") != 0 ||
            add_chunk(chunks, count, CHUNK_SENT_ENDING, NULL_TYPE, -1, -1, nullptr) != 0)
            return fail();
    }
    return count;
}

// Turns a blank-separated line into one value and one word state per character. Returns the number
// of characters, 0 for a blank line, and -1 for a two-byte character cut by the word's end or when
// max - 1 characters are exceeded.
int get_sent_term(char* line, sent_term* term, int max) {
    if (!line || !term) return -1;
    int n = 0;
    const char* p = line;
    const char* w;
    int wl;
    while (next_word(p, w, wl)) {
        for (int i = 0; i < wl;) {
            int cl = static_cast<unsigned char>(w[i]) >= 0x80 ? 2 : 1;
            if (i + cl > wl || n >= max - 1) return -1;
            // The first byte is the low half: 0xB0 0xA1 becomes 0xA1B0. The second byte of a pair
            // is never 0, so pairs are 256 or more, which is how later code tells them from single
            // bytes.
            uint16_t v = cl == 1 ? static_cast<unsigned char>(w[i])
                                 : static_cast<uint16_t>(static_cast<unsigned char>(w[i]) +
                                                         256 * static_cast<unsigned char>(w[i + 1]));
            // 3 is a word of one character, 0 the first, 2 the last and 1 any between: a word of
            // three characters gives 0, 1, 2.
            uint16_t state = (i == 0 && cl == wl) ? 3 : i == 0 ? 0 : (i + cl == wl) ? 2 : 1;
            term->a_word_value[n] = v;
            term->a_word_state[n] = state;
            ++n;
            i += cl;
        }
    }
    return n;
}

// Joins the characters back into words, one token each. Offsets count bytes without the blanks:
// words of 4 and 2 bytes get offsets 0 and 4. tokens needs room for as many entries as there are
// words.
int sent_term_2_token(int count, sent_term* term, pos_token_t* tokens) {
    int pos = 0, start = 0, k = 0, blen = 0;
    for (int i = 0; i < count; ++i) {
        uint16_t v = term->a_word_value[i];
        int cl = v >= 256 ? 2 : 1;
        uint16_t st = term->a_word_state[i];
        if (st == 0 || st == 3) {
            start = pos;
            blen = 0;
        }
        // Keeps a byte of the token's buffer for the NUL; a longer word fails the call, and tokens
        // written before it stay.
        if (blen + cl >= static_cast<int>(sizeof tokens[k].buffer)) return -1;
        tokens[k].buffer[blen++] = static_cast<char>(v & 0xFF);
        if (cl == 2) tokens[k].buffer[blen++] = static_cast<char>(v >> 8);
        tokens[k].buffer[blen] = 0;
        pos += cl;
        if (st == 2 || st == 3) {
            tokens[k].offset = static_cast<uint32_t>(start);
            tokens[k].length = static_cast<uint32_t>(blen);
            tokens[k].prop.m_lprop = 0;
            tokens[k].prop.m_hprop = 0;
            tokens[k].type = 0;
            ++k;
            blen = 0;
        }
    }
    return 0;
}

// Relabels the characters of a segmented line with the CRF and writes a new line cut by its
// labels. The old cuts only serve as a feature. An empty or overlong line fails.
int crf_model_predict(const char* wordLine, char* out, int size, CrfModel* model) {
    if (!wordLine || !out || size <= 0 || !model) return -1;
    sent_term* term = static_cast<sent_term*>(mem_stack_request_buf(sizeof(sent_term), MEM_COMMON, g_mem_stack_handle));
    if (!term) return -1;
    char line[kSentTermCnt * 2];
    int rc = -1;
    char** rows = nullptr;
    char* texts = nullptr;
    int n = -1;
    if (strlen(wordLine) < sizeof line) {
        strcpy(line, wordLine);
        n = get_sent_term(line, term, kSentTermCnt);
    }
    if (n > 0) {
        // One row per character with two columns: its text and the letter of its state in the
        // incoming line.
        rows = reinterpret_cast<char**>(MemPool_tts::Alloc2d(n, 2, sizeof(char*), 1));
        texts = stack_buf(static_cast<unsigned long>(n) * 4);
    }
    if (n > 0 && rows && texts) {
        for (int i = 0; i < n; ++i) {
            // Each character has a 4-byte cell, of which it uses up to two bytes and a NUL.
            char* t = texts + 4 * i;
            uint16_t v = term->a_word_value[i];
            t[0] = static_cast<char>(v & 0xFF);
            t[1] = v >= 256 ? static_cast<char>(v >> 8) : '\0';
            t[2] = 0;
            char** row = reinterpret_cast<char**>(rows[i]);
            row[0] = t;
            row[1] = const_cast<char*>(g_sz_word_state[kStateLetter[term->a_word_state[i] & 3]]);
        }
        if (model->ViterbiClassify(const_cast<const char***>(reinterpret_cast<char***>(rows)), n, 2)) {
            int used = 0;
            rc = 0;
            out[0] = 0;
            for (int i = 0; i < n && rc == 0; ++i) {
                // L puts a blank in front, R one behind, S both and M none, so words may end up
                // separated by two blanks; next_word skips them.
                const char* label = model->GetResultClassify(i);
                const char* ch = texts + 4 * i;
                int cl = ch[1] ? 2 : 1;
                bool ok;
                if (label && strcmp(label, "L") == 0)
                    ok = put(out, used, size, " ", 1) && put(out, used, size, ch, cl);
                else if (label && strcmp(label, "M") == 0)
                    ok = put(out, used, size, ch, cl);
                else if (label && strcmp(label, "R") == 0)
                    ok = put(out, used, size, ch, cl) && put(out, used, size, " ", 1);
                else if (label && strcmp(label, "S") == 0)
                    ok = put(out, used, size, " ", 1) && put(out, used, size, ch, cl) && put(out, used, size, " ", 1);
                else
                    ok = false;
                // An unknown label or a full buffer ends the loop and fails the call.
                if (!ok) rc = -1;
            }
        }
    }
    if (rows) MemPool_tts::Free2d(reinterpret_cast<void**>(rows), 1);
    stack_free(texts);
    stack_free(term);
    // Runs whether labelling worked or not, and only after the labels have been used.
    model->ClearCrfAllMem();
    return rc;
}

// Segments the pending stretch by lattice and CRF and appends it to res. Only on success are input
// and cnt emptied for the next stretch; an empty stretch is a success.
int TAEngine::crf_segword_control_ex(char* input, int& cnt, char* res, int res_size) {
    if (cnt <= 0) return 0;
    const unsigned long k = static_cast<unsigned long>(cnt);
    // In the CRF's line a two-byte word takes at most 4 bytes with its blanks and a one-byte word
    // 3, so 4 bytes per input byte and the NUL are enough.
    char* lattice = stack_buf(4 * k + 1);
    char* crf = stack_buf(4 * k + 1);
    int rc = -1;
    if (lattice && crf && crf_viterbi_segword(input, lattice, static_cast<int>(4 * k + 1)) == 0 &&
        crf_model_predict(lattice, crf, static_cast<int>(4 * k + 1), &crf_ta) == 0) {
        size_t have = strlen(res), add = strlen(crf);
        // Strictly less, because the copy below takes the NUL along.
        if (have + add < static_cast<size_t>(res_size)) {
            memcpy(res + have, crf, add + 1);
            input[0] = 0;
            cnt = 0;
            rc = 0;
        }
    }
    stack_free(lattice);
    stack_free(crf);
    return rc;
}

// MODE 1 writes the fully segmented sentence. MODE 0 runs no segmenter: it writes one stretch per
// line, with the placeholders for English and signs set off by blanks.
int TAEngine::crf_segword_control(const char* text, char* out, int size, int MODE) {
    if (!text || !out || size <= 0 || (MODE != 0 && MODE != 1)) return -1;
    const int L = static_cast<int>(strlen(text));
    char* copy = stack_buf(static_cast<unsigned long>(L) + 1);
    // Besides the sign and the ending added at the close, each chunk covers at least one byte, so
    // L + 10 entries suffice.
    sent_chunk_msg* chunks = reinterpret_cast<sent_chunk_msg*>(
        stack_buf(sizeof(sent_chunk_msg) * static_cast<unsigned long>(L + 10)));
    const int in_size = 2 * L + 16, res_size = 4 * L + 16;
    char* input = stack_buf(static_cast<unsigned long>(in_size));
    char* res = stack_buf(static_cast<unsigned long>(res_size));
    int count = -1, rc = -1;
    if (copy && chunks && input && res) {
        memcpy(copy, text, static_cast<size_t>(L) + 1);
        count = crf_sword_analysis_sent(copy, chunks, L + 10, MODE);
    }
    int out_used = 0;
    if (MODE == 0 && count >= 0) out[0] = 0;
    // Sends off the stretch collected in input and empties it: through the segmenter into res in
    // MODE 1, as a line of out in MODE 0.
    auto flush = [&](int& in_used) {
        if (MODE == 1) return crf_segword_control_ex(input, in_used, res, res_size) == 0;
        if (!put(out, out_used, size, input, in_used) || !put(out, out_used, size, "\n", 1)) return false;
        input[0] = 0;
        in_used = 0;
        return true;
    };
    if (count >= 0) {
        rc = 0;
        int in_used = 0;
        for (int i = 0; i < count && rc == 0; ++i) {
            const sent_chunk_msg& c = chunks[i];
            bool ok = true;
            switch (c.chunk_type) {
                case CHUNK_ORI_TEXT_TYPE:
                    ok = put(input, in_used, in_size, copy + c.ori_start_index, c.ori_end_index - c.ori_start_index + 1);
                    break;
                case CHUNK_ENG_TYPE:
                case CHUNK_SIGN_TYPE:
                    if (c.p_trans_text) {
                        ok = MODE == 1 ? put(input, in_used, in_size, c.p_trans_text, 1)
                                       : put(input, in_used, in_size, " ", 1) &&
                                             put(input, in_used, in_size, c.p_trans_text, 1) &&
                                             put(input, in_used, in_size, " ", 1);
                    }
                    if (ok && c.chunk_type == CHUNK_SIGN_TYPE) {
                        // A pause ends the stretch with its placeholder included; after a small
                        // sign the stretch runs on.
                        if (c.sign_type == PAUSE_TYPE)
                            ok = flush(in_used);
                        else if (c.sign_type != SMALL_TYPE)
                            ok = false;
                    }
                    break;
                case CHUNK_SENT_ENDING:
                    // Picks up what is left when the last sign was only a small one.
                    if (in_used > 0) ok = flush(in_used);
                    break;
                default:
                    ok = false;
            }
            if (!ok) rc = -1;
        }
    }
    if (rc == 0 && MODE == 1) {
        // Nothing has been written to out in MODE 1 so far; the second pass fills it from the
        // start.
        memset(out, 0, static_cast<size_t>(size));
        // Positions of the results' non-blank bytes.
        int res_len = static_cast<int>(strlen(res));
        // Rebuilds the sentence in chunk order: text is cut from res together with the blanks the
        // CRF set, while English and signs come from the original. A blank follows each, so chunk
        // borders separate words even where the CRF joined a placeholder to its neighbour.
        for (int i = 0; i < count && rc == 0; ++i) {
            const sent_chunk_msg& c = chunks[i];
            bool ok = true;
            if (c.chunk_type == CHUNK_ORI_TEXT_TYPE) {
                // nb numbers the non-blank bytes of res. For a chunk with places 5 to 6, from
                // becomes the position of the sixth such byte and to that of the seventh. A place
                // that is not found fails the call.
                int nb = -1, from = -1, to = -1;
                for (int b = 0; b < res_len; ++b) {
                    if (res[b] == ' ') continue;
                    ++nb;
                    if (nb == c.predict_start_index) from = b;
                    if (nb == c.predict_end_index) {
                        to = b;
                        break;
                    }
                }
                ok = from >= 0 && to >= from && put(out, out_used, size, res + from, to - from + 1) &&
                     put(out, out_used, size, " ", 1);
            } else if (c.chunk_type == CHUNK_ENG_TYPE || c.chunk_type == CHUNK_SIGN_TYPE) {
                // The added pause has no place in the sentence and is left out.
                if (c.ori_start_index >= 0)
                    ok = put(out, out_used, size, copy + c.ori_start_index, c.ori_end_index - c.ori_start_index + 1) &&
                         put(out, out_used, size, " ", 1);
            }
            if (!ok) rc = -1;
        }
    }
    // When the analysis failed, count is -1 and the placeholders are already released.
    if (count > 0) crf_free_chunks(chunks, count);
    stack_free(res);
    stack_free(input);
    stack_free(chunks);
    stack_free(copy);
    return rc;
}

// Offsets are in bytes. An empty smallTerm matches at any offset up to the length of bigTerm.
bool TAEngine::IsInTerm(const char* smallTerm, const char* bigTerm, int startOffset) {
    if (!smallTerm || !bigTerm || startOffset < 0) return false;
    size_t s = strlen(smallTerm), b = strlen(bigTerm);
    if (static_cast<size_t>(startOffset) + s > b) return false;
    return memcmp(smallTerm, bigTerm + startOffset, s) == 0;
}

namespace {

bool ascii_alnum(const char* c, int n) {
    return n == 1 && ((c[0] >= '0' && c[0] <= '9') || (c[0] >= 'a' && c[0] <= 'z') || (c[0] >= 'A' && c[0] <= 'Z'));
}
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// Cuts words where a two-byte character meets a letter, a digit or a character without an entry.
// With known characters X and Y, the word X5GY becomes "X 5G Y". Two single-byte characters are
// never parted. out needs kRepairOut bytes; a line of 1024 bytes or more is refused.
int TAEngine::ForceSeg(const char* segLine, char* out) {
    if (!segLine || !out || strlen(segLine) >= 1024) return -1;
    char line[1024];
    strcpy(line, segLine);
    int used = 0;
    out[0] = 0;
    const char* p = line;
    const char* w;
    int wl;
    bool have = next_word(p, w, wl);
    auto known = [this](const char* c, int n) {
        char one[3] = {c[0], n > 1 ? c[1] : '\0', '\0'};
        return ta_get_word_index(one) >= 0;
    };
    while (have) {
        const char* prev = nullptr;
        int prev_n = 0;
        bool joined = false;
        for (int i = 0; i < wl;) {
            unsigned char b = static_cast<unsigned char>(w[i]);
            int n = 1;
            if (b >= 0x80 && i + 1 < wl) {
                unsigned char b2 = static_cast<unsigned char>(w[i + 1]);
                // Without a valid second byte the lead byte is handled as a character of its own.
                if (b2 > 0x3F && b2 != 0xFF) n = 2;
            }
            const char* c = w + i;
            bool blank = false;
            // At least one side of the cut must be a two-byte character, and the other side must
            // be a letter, a digit or unknown; the next branch is the same test with the sides
            // swapped.
            if (prev && prev_n == 2 && (ascii_alnum(c, n) || !known(c, n)))
                blank = true;
            else if (n == 2 && prev && (ascii_alnum(prev, prev_n) || !known(prev, prev_n)))
                blank = true;
            if (blank && !put(out, used, kRepairOut, " ", 1)) return -1;
            if (!put(out, used, kRepairOut, c, n)) return -1;
            prev = c;
            prev_n = n;
            i += n;
            // When this word ends in an ASCII letter and the next starts with one, no blank is
            // written between them, so "ab cd" comes out as "abcd". The look ahead moves a copy of
            // p, which leaves the next word to be read as usual.
            if (i >= wl && n == 1 && ascii_letter(c[0])) {
                const char* save = p;
                const char* nw;
                int nl;
                if (next_word(save, nw, nl) && ascii_letter(nw[0])) joined = true;
            }
        }
        if (!joined && !put(out, used, kRepairOut, " ", 1)) return -1;
        have = next_word(p, w, wl);
    }
    return 0;
}

// Replaces a run of shorter words that spells bigTerm by bigTerm itself. With a bigTerm of 6
// bytes, matching words of 2 and 4 bytes move o to 2 and then 6, and one word is written. Each
// word comes out with one blank in front.
int TAEngine::MergeTerm(const char* bigTerm, const char* segLine, char* out) {
    if (!bigTerm || !segLine || !out || strlen(segLine) >= 1024) return -1;
    const int blen = static_cast<int>(strlen(bigTerm));
    int used = 0, o = 0;
    out[0] = 0;
    // The pending group: word starts and lengths in segLine.
    const char* group[1024];
    // The line is under 1024 bytes, so it has fewer words than there are slots.
    int group_len[1024];
    int ng = 0;
    // Writes back unchanged the words of a match that was not completed.
    auto write_group = [&]() {
        for (int g = 0; g < ng; ++g)
            if (!put(out, used, kRepairOut, " ", 1) || !put(out, used, kRepairOut, group[g], group_len[g])) return false;
        ng = 0;
        return true;
    };
    const char* p = segLine;
    const char* w;
    int wl;
    while (next_word(p, w, wl)) {
        // A word as long as bigTerm is no piece of it and is written as it stands.
        if (wl < blen && o + wl <= blen && memcmp(w, bigTerm + o, static_cast<size_t>(wl)) == 0) {
            group[ng] = w;
            group_len[ng] = wl;
            ++ng;
            o += wl;
            if (o == blen) {
                if (!put(out, used, kRepairOut, " ", 1) || !put(out, used, kRepairOut, bigTerm, blen)) return -1;
                ng = 0;
                o = 0;
            }
            continue;
        }
        // The match is broken: pending words go out first, to keep the order, then the current
        // word.
        o = 0;
        if (!write_group()) return -1;
        if (!put(out, used, kRepairOut, " ", 1) || !put(out, used, kRepairOut, w, wl)) return -1;
    }
    return write_group() ? 0 : -1;
}

// Uses each longer word of the line as a pattern, so that where the same word occurs again in
// pieces, the pieces are joined. Without such a word the line is copied unchanged.
int TAEngine::ForceUnite(const char* segLine, char* out) {
    if (!segLine || !out || strlen(segLine) >= 1024) return -1;
    // Merge targets: words of 3 to 63 bytes, at most 256 of them.
    char targets[256][64];
    int nt = 0;
    const char* p = segLine;
    const char* w;
    int wl;
    while (nt < 256 && next_word(p, w, wl)) {
        // Two bytes hold just one two-byte character, which has no smaller pieces; more than 63
        // would not fit a slot with its NUL.
        if (wl <= 2 || wl > 63) continue;
        memcpy(targets[nt], w, static_cast<size_t>(wl));
        targets[nt][wl] = 0;
        ++nt;
    }
    if (nt == 0) {
        strcpy(out, segLine);
        return 0;
    }
    char line[kRepairOut];
    strcpy(line, segLine);
    // The patterns are copies from the line as it first came, since line is overwritten after each
    // pass. Each pass works on the result of the one before.
    for (int t = 0; t < nt; ++t) {
        // A result of 1024 bytes or more would be refused by the next pass, so it fails here.
        if (MergeTerm(targets[t], line, out) != 0 || strlen(out) >= 1024) return -1;
        strcpy(line, out);
    }
    return 0;
}

// Segments str, repairs the cuts, and only then fills tokens and tags them; a failure in any step
// gives -1.
int TAEngine::Tag_crf(const char* str, pos_token_t* tokens, int nToken) {
    if (!str || !tokens) return -1;
    char line[kRepairOut], fixed[kRepairOut];
    if (crf_segword_control(str, line, kRepairOut, 1) != 0) return -1;
    if (ForceSeg(line, fixed) != 0 || strlen(fixed) >= static_cast<size_t>(kRepairOut)) return -1;
    // ForceSeg and ForceUnite read one buffer while writing the other, so each result is copied
    // back before the next step.
    strcpy(line, fixed);
    // Runs after ForceSeg, so it sees the final cuts and can join pieces that ForceSeg has just
    // parted.
    if (ForceUnite(line, fixed) != 0 || strlen(fixed) >= static_cast<size_t>(kRepairOut)) return -1;
    strcpy(line, fixed);
    sent_term* term = static_cast<sent_term*>(mem_stack_request_buf(sizeof(sent_term), MEM_COMMON, g_mem_stack_handle));
    if (!term) return -1;
    int count = get_sent_term(line, term, kSentTermCnt);
    int rc = -1;
    if (count >= 0 && count == nToken && sent_term_2_token(count, term, tokens) == 0 &&
        wdTag.ViterbiTag(tokens, count))
        rc = count;
    stack_free(term);
    return rc;
}

}  // namespace etts
