/*
 * Estimates how many bytes of the original text a normalised segment stands for, so that an offset
 * into the original can advance segment by segment. tn_predict_seg is the entry: get_org_len
 * strips the tags from the segment, aligns what is left with the original by longest common
 * subsequence, and checks that span against a length counted from the tags. Alignment works on
 * characters of one or two bytes, while offsets are in bytes. Scratch memory comes from the shared
 * memory stack and is released in reverse order of request.
 */
#include "tn_predict.h"

#include <cstring>

#include "mem_stack.h"

namespace {

constexpr char kTnEnd[] = "<punc=tnend>";

// Length of the tag at p ('<', up to 20 ASCII bytes other than '<', '>'), or 0.
int tag_len(const char* p) {
    if (*p != '<') return 0;
    for (int i = 1; i <= 21; ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c == '>') return i + 1;
        if (c == 0 || c == '<' || c >= 0x80) return 0;
    }
    return 0;
}

// A high byte right before the terminator counts as one byte, so no caller steps past the end of
// the text.
int char_len(const char* p) { return (static_cast<unsigned char>(p[0]) >= 0x80 && p[1]) ? 2 : 1; }

struct Cells {
    char (*cells)[3] = nullptr;
    int n = 0;
    bool get(const char* text) {
        size_t len = strlen(text);
        // The worst case is all single-byte text: each byte then needs a cell of three, room for
        // two bytes and a terminator.
        cells = static_cast<char (*)[3]>(mem_stack_request_buf(3 * len + 3, MEM_COMMON, g_mem_stack_handle));
        if (!cells) return false;
        n = get_danzi_len(text, cells);
        return true;
    }
    ~Cells() {
        if (cells) mem_stack_release_buf(cells, 0, MEM_COMMON, g_mem_stack_handle);
    }
};

}  // namespace

int get_danzi_len(const char* text, char (*cells)[3]) {
    if (!text) return 0;
    int n = 0;
    for (const char* p = text; *p;) {
        int l = char_len(p);
        if (cells) {
            memcpy(cells[n], p, static_cast<size_t>(l));
            cells[n][l] = '\0';
        }
        ++n;
        p += l;
    }
    return n;
}

int get_danzi_len(const char* text) { return get_danzi_len(text, nullptr); }

// Appends to whatever segOrg already holds, so it must be a terminated string on entry;
// get_org_info empties it first.
int get_org_seg(const char* tnLine, char* segOrg) {
    if (!tnLine || !segOrg) return -1;
    if (strlen(tnLine) > static_cast<size_t>(kPredictPieceMax)) return -1;
    size_t w = strlen(segOrg);
    for (const char* p = tnLine; *p;) {
        int t = tag_len(p);
        if (t) {
            p += t;
            continue;
        }
        segOrg[w++] = *p++;
    }
    segOrg[w] = '\0';
    return 1;
}

// Counts the bytes outside tags, but a tag with orgLen= adds its own number in place of the text
// up to the closing tag. "ab<orgLen=4>xyz<punc=tnend>c" counts 2 + 4 + 1 = 7, while segOrg becomes
// "abxyzc".
int get_org_info(const char* tnLine, const char* org, char* segOrg) {
    (void)org;
    if (!tnLine || !segOrg) return -1;
    if (strlen(tnLine) > static_cast<size_t>(kPredictPieceMax)) return -1;
    int count = 0;
    for (const char* p = tnLine; *p;) {
        int t = tag_len(p);
        if (!t) {
            ++count;
            ++p;
            continue;
        }
        const char* org_len = strstr(p, "orgLen=");
        // strstr may have found a later tag's orgLen=, so the match has to lie inside the current
        // tag.
        if (org_len && org_len < p + t) {
            int v = 0;
            for (const char* d = org_len + 7; *d >= '0' && *d <= '9' && v <= kPredictPieceMax; ++d) v = v * 10 + (*d - '0');
            count += v;
            const char* end = strstr(p + t, kTnEnd);
            if (!end) break;
            p = end + sizeof kTnEnd - 1;
            continue;
        }
        p += t;
    }
    segOrg[0] = '\0';
    if (get_org_seg(tnLine, segOrg) < 0) return -1;
    return count;
}

// Fills table[i][j] with the length of the longest common subsequence of the first i characters of
// str1 and the first j of str2; "abc" against "ac" ends with 2.
int get_flag_info(const char* str1, const char* str2, tn_align_row* table) {
    if (!str1 || !str2 || !table) return -1;
    Cells a, b;
    if (!a.get(str1) || !b.get(str2)) return -1;
    if (b.n >= 1023 || a.n > kPredictAlignMax || b.n > kPredictAlignMax) return -1;
    for (int j = 0; j <= b.n; ++j) table[0][j] = 0;
    for (int i = 1; i <= a.n; ++i) {
        table[i][0] = 0;
        for (int j = 1; j <= b.n; ++j) {
            if (strcmp(a.cells[i - 1], b.cells[j - 1]) == 0) {
                table[i][j] = static_cast<uint16_t>(table[i - 1][j - 1] + 1);
            } else {
                uint16_t up = table[i - 1][j], left = table[i][j - 1];
                table[i][j] = up >= left ? up : left;
            }
        }
    }
    return 0;
}

// Walks the filled table back from its last cell. The result is the bytes of str2 from the first
// matched character to the last, gaps included; correctLen is the bytes before the first match.
// For "ab" against "xaxb" the span is 3, correctLen 1 and the trace "a|b".
int tn_max(const char* str1, const char* str2, tn_align_row* table, char* outstr, int& correctLen) {
    correctLen = 0;
    if (!str1 || !str2 || !table) return -1;
    Cells a, b;
    if (!a.get(str1) || !b.get(str2)) return -1;
    if (a.n > kPredictAlignMax || b.n > kPredictAlignMax) return -1;
    // The trace of matched characters is built from the end; '|' marks a gap between them.
    char trace[2 * 3 * kPredictCells + 1];
    int t = static_cast<int>(sizeof trace) - 1;
    trace[t] = '\0';
    int i = a.n, j = b.n, span = 0;
    bool started = false, gap = false;
    while (i > 0 && j > 0) {
        // Trying this move first matters: once no matches are left, i runs down to 0 and the
        // unmatched start of str2 goes to correctLen, not to the span.
        if (table[i][j] == table[i - 1][j]) {
            --i;
            gap = started;
        } else if (table[i][j] == table[i][j - 1]) {
            if (started) span += static_cast<int>(strlen(b.cells[j - 1]));
            --j;
            gap = started;
        } else {
            if (gap && t > 0) trace[--t] = '|';
            int l = static_cast<int>(strlen(b.cells[j - 1]));
            if (t >= l) {
                t -= l;
                memcpy(trace + t, b.cells[j - 1], static_cast<size_t>(l));
            }
            started = true;
            gap = false;
            span += l;
            --i;
            --j;
        }
    }
    if (i == 0 && span != 0)
        for (int k = 0; k < j; ++k) correctLen += static_cast<int>(strlen(b.cells[k]));
    // outstr needs as much room as trace, since no length is passed in.
    if (outstr) strcpy(outstr, trace + t);
    return span;
}

// Moves offset to a character boundary, back in mode 0 and forward otherwise, and sets strOffset
// to the number of whole characters before it. In a one-byte character followed by a two-byte one,
// offset 2 becomes 1 or 3, with strOffset 1 both times. An offset of 0 or less leaves strOffset
// untouched.
int fix_offset(const char* orgLine, int& offset, int& strOffset, int mode) {
    if (!orgLine || offset <= 0) {
        if (offset < 0) offset = 0;
        return 1;
    }
    int len = static_cast<int>(strlen(orgLine));
    if (offset > len) offset = len;
    int pos = 0, count = 0;
    // The characters that start before offset; the end of the text is a boundary too.
    while (pos < len) {
        int l = char_len(orgLine + pos);
        if (pos + l > offset) break;
        pos += l;
        ++count;
    }
    if (pos == offset) {
        strOffset = count;
    } else if (mode == 0) {
        offset = pos;
        strOffset = count;
    } else {
        offset = pos + char_len(orgLine + pos);
        strOffset = count;
    }
    // Rounding back must not swallow a positive offset: 1 inside a leading two-byte character
    // becomes 2.
    if (offset == 0) {
        offset = char_len(orgLine);
        strOffset = 0;
    }
    return 1;
}

int get_org_len(const char* tnLine, const char* org, int& strOffset, char* outstr) {
    if (!tnLine || !org) return -1;
    size_t piece = strlen(tnLine);
    if (piece > static_cast<size_t>(kPredictPieceMax)) return -1;
    char* seg = static_cast<char*>(mem_stack_request_buf(piece + 1, MEM_COMMON, g_mem_stack_handle));
    if (!seg) return -1;
    int result = -1;
    int len2 = get_org_info(tnLine, org, seg);
    // seg is read only after success, because get_org_info can fail before it has written a
    // terminator.
    size_t seg_len = len2 < 0 ? 0 : strlen(seg), org_len = strlen(org);
    if (len2 < 0 || seg_len > static_cast<size_t>(kPredictAlignMax) || org_len > static_cast<size_t>(kPredictAlignMax)) {
        result = -1;
    } else if (seg_len == 0 || org_len == 0) {
        result = 0;
    } else {
        auto* table = static_cast<tn_align_row*>(
            mem_stack_request_buf(sizeof(tn_align_row) * kPredictCells, MEM_COMMON, g_mem_stack_handle));
        int lead = 0, d = -1;
        char trace[2 * 3 * kPredictCells + 1];
        if (table && get_flag_info(seg, org, table) == 0) d = tn_max(seg, org, table, outstr ? outstr : trace, lead);
        if (table) mem_stack_release_buf(table, 0, MEM_COMMON, g_mem_stack_handle);
        if (d >= 0) {
            // The aligned span is used only if it is non-zero and within len2 - 30 to len2 + 7;
            // otherwise the tag count stands. With len2 20, a span of 18 and a lead of 3 give 21,
            // a lead of 16 is ignored and gives 18, and a span of 40 gives 20.
            int estimate = (d == 0 || d > len2 + 7 || d < len2 - 30) ? len2 : d + (lead <= 15 ? lead : 0);
            int chars = 0;
            fix_offset(org, estimate, chars, 0);
            strOffset = chars;
            result = estimate;
        }
    }
    mem_stack_release_buf(seg, 0, MEM_COMMON, g_mem_stack_handle);
    return result;
}

int tn_predict_seg(callback_position_output* pos, char** szSenNext, char* pcPrefix, int& offset) {
    if (!pos || !szSenNext || !*szSenNext || !pcPrefix) return 22;
    char rest = **szSenNext;
    if (rest == '\0' && pos->m_cur_tn_seg_flag == 0) {
        offset = -1;
        pos->m_cur_seg_text_len = -1;
        return 0;
    }
    // The flag lets the last segment through: with nothing left and the flag at 1, this call still
    // measures its segment and clears the flag, and the next such call reports the end with offset
    // -1.
    pos->m_cur_tn_seg_flag = (rest == '\0' && pos->m_cur_tn_seg_flag == 1) ? 0 : 1;
    if (offset == -1) offset = 0;
    pos->m_all_org_text[sizeof pos->m_all_org_text - 1] = '\0';
    int p = offset, ignored = 0;
    // Only the copy p is rounded, so that the comparison starts on a whole character; offset
    // itself moves by the bytes found, and not at all on failure.
    fix_offset(pos->m_all_org_text, p, ignored, 0);
    int chars = 0;
    int n_bytes = get_org_len(pcPrefix, pos->m_all_org_text + p, chars, nullptr);
    if (n_bytes < 0) return 22;
    offset += n_bytes;
    pos->m_cur_seg_text_len = chars;
    return 0;
}
