/*
 * Gives each word of a segmented sentence a part-of-speech tag and lists its readings.
 * read_tag_dict comes first: it loads the tag statistics and keeps a pointer to the dictionary
 * stack that the look-ups use. ViterbiTag then makes three passes over one token array, which
 * carries the state between them: the first sets type to a fixed tag or to 0, the second replaces
 * the zeros with the best-scoring tags, and the third uses the final type to choose the leading
 * reading. Tags are numbered from 1, so 0 is free to mean "open" or "unknown".
 */
#include "wd_tag.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dict_code.h"
#include "mem_stack.h"
#include "seg_info.h"
#include "tts_error.h"

namespace etts {

namespace {

// The single-precision value of 1e-6, as the scores are compared.
const double kTieEps = static_cast<double>(1e-6f);
// Starting value for a maximum search; if no candidate beats it, candidate 0 is taken.
const double kNoScore = -1000000.0;
const int kMinRows = 256;

// Control characters, blank and the ASCII signs; digits, letters and NUL are not delimiters.
struct DelimMap {
    bool v[128];
    DelimMap() {
        for (int c = 0; c < 128; ++c)
            v[c] = (c >= 0x01 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
                   (c >= 0x7B && c <= 0x7F);
    }
};
const DelimMap ASCII_DELIM_MAP;

// The parameter is unsigned so that a GBK byte cannot become a negative index; bytes from 0x80 on
// are not delimiters.
bool _is_delim(unsigned char c) { return c < 128 && ASCII_DELIM_MAP.v[c]; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

WdTag::WdTag() : m_nTag(0), m_pDict(nullptr) {
    memset(m_tagArr, 0, sizeof m_tagArr);
    memset(m_tagProb, 0, sizeof m_tagProb);
    memset(m_tagTransProb, 0, sizeof m_tagTransProb);
}

// The member is one text line, the tag count and the names, followed by the tag values and the
// tag-pair values as 8-byte doubles. The tables are read into locals and copied once complete. A
// failure after the name is resolved leaves m_nTag at 0, so no tag name is found until a load
// succeeds.
bool WdTag::read_tag_dict(const char* tagTransFreqFn, iVector* _dict_vector_array) {
    FILE* fp = nullptr;
    long offset = 0, length = 0;
    if (!tagTransFreqFn || !ParseFileName(tagTransFreqFn, &fp, offset, length)) return false;
    // ParseFileName may hand out the shared tts_handle, which must stay open; a file opened for
    // this call is closed at the end.
    const bool own = fp != tts_handle;
    m_pDict = _dict_vector_array;
    m_nTag = 0;
    bool ok = false;
    do {
        if (fseek(fp, offset, SEEK_SET) != 0) break;
        char line[256];
        if (!GetLine(line, sizeof line, fp, length > 0 ? offset + length : -1)) break;
        char* p = line;
        char* end = nullptr;
        long n = strtol(p, &end, 10);
        // The set must reach kTagDelimiter (37), the highest tag number with a fixed role, and fit
        // the arrays.
        if (end == p || n < kTagDelimiter || n > MAX_TAG_NUM) break;
        p = end;
        char names[MAX_TAG_NUM][10];
        int got = 0;
        bool good = true, has_n = false;
        while (good) {
            p = FindFirstNonSpace(p);
            if (!p || !*p) break;
            char* e = FindFirstSpace(p);
            size_t len = e ? static_cast<size_t>(e - p) : strlen(p);
            if (got >= n || len > 9) {
                good = false;
                break;
            }
            memcpy(names[got], p, len);
            names[got][len] = 0;
            if (strcmp(names[got], "n") == 0) has_n = true;
            ++got;
            if (!e) break;
            p = e;
        }
        // get_tag_info falls back on tag "n", so a set without it is refused.
        if (!good || got != n || !has_n) break;
        // The header's bytes come off the member length so the tables cannot run into the next
        // member. With 37 tags they need 8 * (37 + 1369) = 11248 bytes.
        long used = ftell(fp) - offset;
        long need = static_cast<long>(sizeof(double)) * (n + n * n);
        if (used < 0 || length - used < need) break;
        unsigned char raw[8];
        double prob[MAX_TAG_NUM];
        double trans[MAX_TAG_NUM][MAX_TAG_NUM];
        // The first n values belong to single tags, the rest fill the pair table row by row. With
        // n = 40, value 81 is 41 past the tag values and lands in row 1, column 1.
        for (long i = 0; i < n + n * n && good; ++i) {
            if (fread(raw, 1, 8, fp) != 8) {
                good = false;
                break;
            }
            uint64_t u = 0;
            // Built from the highest byte down, so the stored little-endian doubles read the same
            // on a host of either byte order.
            for (int b = 7; b >= 0; --b) u = (u << 8) | raw[b];
            double d;
            memcpy(&d, &u, sizeof d);
            if (i < n)
                prob[i] = d;
            else
                trans[(i - n) / n][(i - n) % n] = d;
        }
        if (!good) break;
        // Clears rows left from a larger earlier set, since tag_prob and trans_prob answer for
        // numbers up to 50, not up to m_nTag.
        memset(m_tagArr, 0, sizeof m_tagArr);
        memset(m_tagProb, 0, sizeof m_tagProb);
        memset(m_tagTransProb, 0, sizeof m_tagTransProb);
        for (int i = 0; i < n; ++i) {
            memcpy(m_tagArr[i], names[i], sizeof names[i]);
            m_tagProb[i] = prob[i];
            for (int j = 0; j < n; ++j) m_tagTransProb[i][j] = trans[i][j];
        }
        m_nTag = static_cast<int>(n);
        ok = true;
    } while (false);
    if (own) fclose(fp);
    if (!ok) ttsERROR(22, "WdTag::read_tag_dict", "bad tag statistics %s\n", tagTransFreqFn);
    return ok;
}

// Drops the pointer without freeing the dictionaries, which this class does not own. The score
// tables stay, but with m_nTag at 0 no tag name resolves.
bool WdTag::ta_wdtag_free() {
    m_nTag = 0;
    m_pDict = nullptr;
    return true;
}

const char* WdTag::wd_get_tag(int idx) const { return idx >= 1 && idx <= m_nTag ? m_tagArr[idx - 1] : nullptr; }

int WdTag::wd_get_tag_index(const char* tag) const {
    if (!tag) return 0;
    for (int i = 0; i < m_nTag; ++i)
        if (strcmp(m_tagArr[i], tag) == 0) return i + 1;
    return 0;
}

bool WdTag::entry_text(const char* word, char* buf, int size, const char** pytag) const {
    if (!m_pDict || !word) return false;
    const char* k = word;
    int idx = get_index_in_array(&k, m_pDict);
    if (idx < 0) return false;
    void* slot = get_element_in_array(idx, m_pDict);
    if (!slot) return false;
    const char* entry = *static_cast<char**>(slot);
    // The decoded text opens with a NUL-terminated string and four more bytes, which the pointer
    // below steps over: after a 4-byte string it is buf + 9. It points into the caller's buf and
    // lives no longer than that.
    if (GetTextByDict(entry, dict_entry_size(entry), buf, size, 0) != 0) return false;
    *pytag = buf + strlen(buf) + 1 + 4;
    return true;
}

// Reads the name and count pairs after the '|'. "|n12v3" gives n and v with 13 and 4 in mode 1, ln
// 13 and ln 4 in mode 0. Returns at least 1, so callers can use candidate 0 unchecked.
int WdTag::get_tag_info(const char* str, int* pTag, double* pTagProb, int mode) {
    char buf[1024];
    const char* pytag = nullptr;
    int n = 0;
    if (entry_text(str, buf, sizeof buf, &pytag)) {
        const char* p = strchr(pytag, '|');
        if (p) ++p;
        while (p && *p && n < MAX_TAG_NUM) {
            char name[16];
            int len = 0;
            while (*p && !is_digit(*p)) {
                if (len >= 15) break;
                name[len++] = *p++;
            }
            name[len] = 0;
            if (!is_digit(*p)) break;  // a name without its count, or one over 15 characters
            // A double keeps a long run of digits from overflowing an integer.
            double c = 0;
            while (is_digit(*p)) c = c * 10 + (*p++ - '0');
            int tag = wd_get_tag_index(name);
            if (tag == 0) continue;  // a tag the model does not know
            pTag[n] = tag;
            pTagProb[n] = mode == 0 ? std::log(c + 1) : c + 1;
            ++n;
        }
    }
    if (n > 0) return n;
    // No entry, or an entry without a usable tag count: scored as a word without entry.
    pTag[0] = wd_get_tag_index("n");
    // The figures of a count of 1: ln 2 in mode 0, 2 in mode 1.
    pTagProb[0] = mode == 0 ? 0.6931471805599453 : 2.0;
    return 1;
}

// The order of the tests decides: a one-byte delimiter wins over the segmentation marks, and the
// marks win over the dictionary. Words left at type 0 are the ones Viterbi may tag; a Chinese
// number shares the tag of an ASCII run.
bool WdTag::PreTreat(pos_token_t* tokens, int size) {
    if (!tokens || size < 0) return false;
    for (int i = 0; i < size; ++i) {
        pos_token_t& t = tokens[i];
        uint32_t mark = t.prop.m_lprop;
        const char* k = t.buffer;
        if (t.length == 1 && _is_delim(static_cast<unsigned char>(t.buffer[0]))) {
            t.type = kTagDelimiter;
        } else if (mark & kOutAscRun) {
            t.type = kTagAscRun;
        } else if (mark & kOutPersonName) {
            t.type = kTagPersonName;
        } else if (mark & kOutChnNumber) {
            t.type = kTagAscRun;
        } else if (!m_pDict || get_index_in_array(&k, m_pDict) < 0) {
            t.type = kTagUnknownWord;
            t.weight = t.weight | 0x800000;
        } else {
            t.type = 0;
        }
    }
    return true;
}

// Finds the tag sequence with the highest score, with the sentence framed by a delimiter tag at
// both ends. Types already set are kept and steer their neighbours. A single token is judged by
// its own counts, without transitions.
bool WdTag::Viterbi(pos_token_t* tokens, int size) {
    if (!tokens || size <= 0) return size == 0;
    int tags[MAX_TAG_NUM];
    double probs[MAX_TAG_NUM];
    if (size == 1) {
        if (tokens[0].type != 0) return true;
        int n = get_tag_info(tokens[0].buffer, tags, probs, 0);
        double best = kNoScore;
        int pick = 0;
        for (int k = 0; k < n; ++k) {
            // A later candidate must win by more than kTieEps, so near-ties go to the one listed
            // first.
            if (probs[k] > best + kTieEps) {
                best = probs[k];
                pick = k;
            }
        }
        tokens[0].type = static_cast<uint32_t>(tags[pick]) & 0xFF;
        return true;
    }
    // The extra row takes the back pointer of the closing step.
    const int rows = size + 1 > kMinRows ? size + 1 : kMinRows;
    const unsigned long back_bytes = static_cast<unsigned long>(rows) * MAX_TAG_NUM * sizeof(int);
    const unsigned long score_bytes = static_cast<unsigned long>(rows) * MAX_TAG_NUM * sizeof(double);
    int* back = static_cast<int*>(mem_stack_request_buf(back_bytes, MEM_COMMON, g_mem_stack_handle));
    double* score = static_cast<double*>(mem_stack_request_buf(score_bytes, MEM_COMMON, g_mem_stack_handle));
    if (!back || !score) {
        if (back) mem_stack_release_buf(back, 0, MEM_COMMON, g_mem_stack_handle);
        if (score) mem_stack_release_buf(score, 0, MEM_COMMON, g_mem_stack_handle);
        ttsERROR(1, "WdTag::Viterbi", "Error! Malloc failed!\n");
        return false;
    }
    int prev_tags[MAX_TAG_NUM];
    int prev_n = 0;
    for (int t = 0; t < size; ++t) {
        int n;
        // A forced tag is the sole candidate and has no word count, so just the tag's own
        // statistic goes in.
        if (tokens[t].type != 0) {
            n = 1;
            tags[0] = static_cast<int>(tokens[t].type);
            probs[0] = -tag_prob(tags[0]);
        } else {
            n = get_tag_info(tokens[t].buffer, tags, probs, 0);
            // Turns the word's count for a tag into a score relative to how common the tag is,
            // with the statistics used as logarithms.
            for (int k = 0; k < n; ++k) probs[k] -= tag_prob(tags[k]);
        }
        double* row = score + static_cast<size_t>(t) * MAX_TAG_NUM;
        int* brow = back + static_cast<size_t>(t) * MAX_TAG_NUM;
        for (int k = 0; k < n; ++k) {
            if (t == 0) {
                row[k] = probs[k] + trans_prob(kTagDelimiter, tags[k]) - tag_prob(kTagDelimiter);
                brow[k] = 0;
                continue;
            }
            const double* prow = row - MAX_TAG_NUM;
            double best = kNoScore;
            int from = 0;
            for (int j = 0; j < prev_n; ++j) {
                double s = prow[j] + trans_prob(prev_tags[j], tags[k]) - tag_prob(prev_tags[j]) + probs[k];
                if (s > best + kTieEps) {
                    best = s;
                    from = j;
                }
            }
            row[k] = best;
            brow[k] = from;
        }
        memcpy(prev_tags, tags, sizeof(int) * static_cast<size_t>(n));
        prev_n = n;
    }
    {
        const double* prow = score + static_cast<size_t>(size - 1) * MAX_TAG_NUM;
        double best = kNoScore;
        int from = 0;
        for (int j = 0; j < prev_n; ++j) {
            double s = prow[j] + trans_prob(prev_tags[j], kTagDelimiter) - tag_prob(prev_tags[j]);
            if (s > best + kTieEps) {
                best = s;
                from = j;
            }
        }
        back[static_cast<size_t>(size) * MAX_TAG_NUM] = from;
    }
    int j = back[static_cast<size_t>(size) * MAX_TAG_NUM];
    // j is a position in the candidate list, not a tag number. The list is fetched again instead
    // of being stored, which works because get_tag_info gives the same order as in the forward
    // pass.
    for (int t = size - 1; t >= 0; --t) {
        if (tokens[t].type == 0) {
            int n = get_tag_info(tokens[t].buffer, tags, probs, 0);
            if (j >= n) j = 0;
            tokens[t].type = static_cast<uint32_t>(tags[j]) & 0xFF;
        }
        j = back[static_cast<size_t>(t) * MAX_TAG_NUM + j];
    }
    mem_stack_release_buf(back, 0, MEM_COMMON, g_mem_stack_handle);
    mem_stack_release_buf(score, 0, MEM_COMMON, g_mem_stack_handle);
    return true;
}

// Needs the final type from Viterbi. The text before '|' pairs readings with tags: for
// "hang2+n+xing2+v" and type v the result is "xing2hang2", the matching reading first, then the
// other distinct ones, without a separator. A word without an entry gets an empty string.
bool WdTag::GetPinyin(pos_token_t* tokens, int size) {
    if (!tokens) return false;
    for (int i = 0; i < size; ++i) {
        pos_token_t& tk = tokens[i];
        tk.pinyin[0] = 0;
        char buf[1024];
        const char* pytag = nullptr;
        if (!entry_text(tk.buffer, buf, sizeof buf, &pytag)) continue;
        const char* bar = strchr(pytag, '|');
        size_t len = bar ? static_cast<size_t>(bar - pytag) : strlen(pytag);
        if (len == 0 || len >= 256) continue;
        char text[256];
        memcpy(text, pytag, len);
        text[len] = 0;
        // Pairs of reading and tag name.
        const char* readings[MAX_TAG_NUM];
        int reading_tag[MAX_TAG_NUM];
        int pairs = 0;
        char* save = nullptr;
        // strtok_r cuts the local copy in place, so the stored readings point into text. A last
        // reading without a tag gets 0 and cannot become the preferred one.
        for (char* r = strtok_r(text, "+", &save); r && pairs < MAX_TAG_NUM; r = strtok_r(nullptr, "+", &save)) {
            char* tag = strtok_r(nullptr, "+", &save);
            readings[pairs] = r;
            reading_tag[pairs] = tag ? wd_get_tag_index(tag) : 0;
            ++pairs;
            if (!tag) break;
        }
        int preferred = -1;
        for (int p = 0; p < pairs; ++p) {
            // The reading "0" is not spoken text; it is skipped here and in the output loop.
            if (reading_tag[p] != 0 && reading_tag[p] == static_cast<int>(tk.type) && strcmp(readings[p], "0") != 0) {
                preferred = p;
                break;
            }
        }
        char out[256] = {0};
        size_t used = 0;
        // A reading that is too long or no longer fits is left out whole, so the list does not end
        // in half a reading.
        auto append = [&](const char* r) {
            size_t n = strlen(r);
            if (n > 29 || used + n >= sizeof out) return;
            memcpy(out + used, r, n);
            used += n;
            out[used] = 0;
        };
        if (preferred >= 0) append(readings[preferred]);
        for (int p = 0; p < pairs; ++p) {
            if (strcmp(readings[p], "0") == 0) continue;
            bool seen = false;
            for (int q = 0; q < p && !seen; ++q) seen = strcmp(readings[q], readings[p]) == 0;
            if (seen || p == preferred || (preferred >= 0 && strcmp(readings[p], readings[preferred]) == 0)) continue;
            append(readings[p]);
        }
        memcpy(tk.pinyin, out, used + 1);
    }
    return true;
}

// Stops at the first pass that fails; types set by then stay in the tokens.
bool WdTag::ViterbiTag(pos_token_t* tokens, int size) {
    if (!PreTreat(tokens, size)) return false;
    if (!Viterbi(tokens, size)) return false;
    return GetPinyin(tokens, size);
}

}  // namespace etts
