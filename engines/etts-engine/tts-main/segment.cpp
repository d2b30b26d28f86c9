/*
 * Cuts a GBK text into segments of a length fit for synthesis and reports the byte offset at which
 * they end. A handle owns the mark tables, the length settings and two work arrays that
 * segment_sentence refills on a call, so one handle cannot serve two calls at once. The text is
 * scanned into characters and marks, marks with doubtful surroundings are reclassified, and cuts
 * are then chosen by a score that peaks at the standard length. init_segment must come first,
 * set_segment_args may then change the lengths, and uninit_segment frees the handle.
 */
#include "segment.h"

#include <cstdlib>
#include <cstring>

namespace {

// The mark tables, GBK bytes.
const char* const kConfirmM[] = {"\xA3\xBF", "\xA1\xA3", "\xA3\xA1", "\xA3\xBB", "\xA1\xAD\xA1\xAD"};
const unsigned char kConfirmS[] = {0x0A, 0x0D, 0x3F, 0x21};
const char* const kUncertainD[] = {"\xA3\xAC", "\xA3\xAE"};
const unsigned char kUncertainS[] = {0x2C, 0x2E, 0x20, 0x09};
// The scan compares two bytes of these strings, so a four-byte entry already matches on its first
// pair. In kConfirmM the whole string has to match.
const char* const kSecondM[] = {"\xA3\xBA", "\xA1\xAD", "\xA1\xB7", "\xA1\xBF", "\xA1\xA2", "\xA3\xA9", "\xA1\xB1",
                                "\xA1\xAA\xA1\xAA"};
const unsigned char kSecondS[] = {0x7D, 0x5D, 0x29};
// Marks absorbed behind a cut mark, so that they stay with the segment they close.
const char* const kFollowD[] = {"\xA1\xB1", "\xA1\xA3", "\xA3\xA1", "\xA3\xBF", "\xA1\xAD", "\xA3\xA9", "\xA3\xBA",
                                "\xA1\xC3", "\xA3\xAD", "\xA1\xAA", "\xA3\xA5", "\xA3\xAE", "\xA1\xA4", "\xA1\xE7",
                                "\xA1\xAB", "\xA3\xDE", "\xA1\xE4", "\xA1\xE5", "\xA1\xAF", "\xA3\xC0", "\xA3\xAA",
                                "\xA1\xF6", "\xA1\xBF", "\xA1\xA2", "\xA1\xB7"};
const unsigned char kFollowS[] = {0x22, 0x20, 0x0A, 0x0D, 0x2E, 0x3F, 0x21, 0x29, 0x5D, 0x09};
// Neighbours that count as context for a doubtful mark, together with the list from care_ex_codes.
const char* const kCareD[] = {"\xA3\xBA", "\xA1\xC3", "\xA3\xAD", "\xA1\xAA", "\xA3\xA5", "\xA3\xAE", "\xA1\xA4",
                              "\xA1\xE7", "\xA1\xC1", "\xA3\xA8", "\xA3\xA9", "\xA1\xAB", "\xA3\xDE", "\xA3\xBD",
                              "\xA3\xAB", "\xA1\xE4", "\xA1\xE5", "\xA1\xAF", "\xA1\xB1", "\xA3\xC0", "\xA3\xAA",
                              "\xA1\xC0", "\xA6\xB6", "\xA1\xC2"};
const unsigned char kCareS[] = {0x2E, 0x25, 0x2F, 0x2D, 0x2C, 0x3A, 0x7E, 0x2A, 0x2B,
                                0x3D, 0x23, 0x5E, 0x5F, 0x24, 0x09, 0x28, 0x29};

// The first byte goes into the low half: bytes A3 AC give 0xACA3. The scan builds its codes the
// same way, and the table lookups depend on that.
uint16_t code_of(const char* two) {
    return static_cast<uint16_t>(static_cast<unsigned char>(two[0]) | (static_cast<unsigned char>(two[1]) << 8));
}

// The extended context list: single codes and runs of consecutive codes.
void care_ex_codes(uint16_t* out, int& n) {
    const char* singles[] = {"\xA1\xE3", "\xA1\xE6", "\xA8\x48", "\xA1\xC0", "\xA1\xC1", "\xA6\xB6", "\xA1\xC2",
                             "\xA1\xE4", "\xA1\xA8", "\xA1\xDC", "\xA1\xDD", "\xA9\x4F", "\xA1\xD4", "\xA1\xD6",
                             "\xA1\xD9", "\xA1\xDA", "\xA1\xDB"};
    for (const char* s : singles) out[n++] = code_of(s);
    struct Run { unsigned char lead, from, to; } runs[] = {
        {0xA2, 0xA1, 0xAA}, {0xA2, 0xB1, 0xC4}, {0xA2, 0xD9, 0xE2}, {0xA2, 0xF1, 0xFC}, {0xA2, 0xC5, 0xD8}, {0xA2, 0xE5, 0xEE},
    };
    for (const Run& r : runs)
        for (int t = r.from; t <= r.to; ++t) out[n++] = static_cast<uint16_t>(r.lead | (t << 8));
    const char* tail[] = {"\xA9\x4A", "\xA9\x4B", "\xA9\x4C", "\xA9\x4D", "\xA9\x4E", "\xA9\x50", "\xA9\x51",
                          "\xA6\xB8", "\xA1\xEA", "\xA3\xA4"};
    for (const char* s : tail) out[n++] = code_of(s);
}

// Class 0, a list of single bytes. The table points at the static list itself and is marked as not
// owned, so it must not be written through or freed.
bool set_bytes(tag_segsent_static_array& t, const unsigned char* list, size_t n) {
    t.byClass = 0;
    t.uArrElementCnt = static_cast<uint16_t>(n);
    t.pArr = const_cast<unsigned char*>(list);
    t.owned = false;
    return true;
}

// Class 1, two-byte codes in a private copy that free_table releases.
bool set_codes(tag_segsent_static_array& t, const uint16_t* codes, size_t n) {
    auto* arr = static_cast<uint16_t*>(malloc(n * sizeof(uint16_t)));
    if (!arr) return false;
    memcpy(arr, codes, n * sizeof(uint16_t));
    t.byClass = 1;
    t.uArrElementCnt = static_cast<uint16_t>(n);
    t.pArr = arr;
    t.owned = true;
    return memcmp(arr, codes, n * sizeof(uint16_t)) == 0;
}

template <size_t N>
bool set_codes_from(tag_segsent_static_array& t, const char* const (&list)[N]) {
    uint16_t codes[N];
    for (size_t i = 0; i < N; ++i) codes[i] = code_of(list[i]);
    return set_codes(t, codes, N);
}

template <size_t N>
bool set_strings(tag_segsent_static_array& t, const char* const (&list)[N]) {
    // Class 2, separately allocated strings. The zeroed array is attached to the table before the
    // strings are copied, so after a failure halfway free_table meets null pointers for the rest,
    // which free accepts.
    auto** arr = static_cast<char**>(calloc(N, sizeof(char*)));
    if (!arr) return false;
    t.byClass = 2;
    t.uArrElementCnt = static_cast<uint16_t>(N);
    t.pArr = arr;
    t.owned = true;
    for (size_t i = 0; i < N; ++i) {
        arr[i] = strdup(list[i]);
        if (!arr[i] || strcmp(arr[i], list[i]) != 0) return false;
    }
    return true;
}

// Strings go before the array that holds them. The table is reset afterwards, so a second call
// does nothing.
void free_table(tag_segsent_static_array& t) {
    if (t.owned && t.pArr) {
        if (t.byClass == 2) {
            auto** arr = static_cast<char**>(t.pArr);
            for (int i = 0; i < t.uArrElementCnt; ++i) free(arr[i]);
        }
        free(t.pArr);
    }
    t = tag_segsent_static_array{};
}

// Replaces the work arrays to fit nMaxTextLen: 1280 gives 1281 characters and 256 marks. Below 5
// there would be no room for a mark, so it fails. On failure both pointers are null, which
// segment_sentence takes as not ready.
bool alloc_work(tag_segment_sent_handle* h) {
    free(h->p_word_element);
    free(h->p_segment_sign);
    h->p_word_element = nullptr;
    h->p_segment_sign = nullptr;
    if (h->nMaxTextLen < 5) return false;
    h->p_word_element = static_cast<tag_word_element*>(calloc(static_cast<size_t>(h->nMaxTextLen) + 1, sizeof(tag_word_element)));
    h->p_segment_sign = static_cast<tag_segment_sign*>(calloc(static_cast<size_t>(h->nMaxTextLen / 5), sizeof(tag_segment_sign)));
    if (!h->p_word_element || !h->p_segment_sign) {
        free(h->p_word_element);
        free(h->p_segment_sign);
        h->p_word_element = nullptr;
        h->p_segment_sign = nullptr;
        return false;
    }
    return true;
}

int find_byte(const tag_segsent_static_array& t, unsigned char c) {
    const auto* a = static_cast<const unsigned char*>(t.pArr);
    for (int i = 0; i < t.uArrElementCnt; ++i)
        if (a[i] == c) return i;
    return -1;
}

int find_code(const tag_segsent_static_array& t, uint16_t c) {
    const auto* a = static_cast<const uint16_t*>(t.pArr);
    for (int i = 0; i < t.uArrElementCnt; ++i)
        if (a[i] == c) return i;
    return -1;
}

// Index of the first string of a class-2 table that the text starts with (over at most
// `limit` bytes of each string, 0 for its whole length); the matched length through len.
int find_string(const tag_segsent_static_array& t, const char* text, size_t limit, size_t& len) {
    auto* const* a = static_cast<char* const*>(t.pArr);
    for (int i = 0; i < t.uArrElementCnt; ++i) {
        size_t n = strlen(a[i]);
        if (limit && n > limit) n = limit;
        // The first entry that matches wins, so the order of a table matters. strncmp stops at the
        // text's terminator, so a mark cut off by the end of the text does not match.
        if (strncmp(text, a[i], n) == 0) {
            len = n;
            return i;
        }
    }
    return -1;
}

// Tells whether a character next to a mark suggests that the mark belongs to a number, word or
// formula. Values below 0x80 are ASCII: letters, digits and table 10 count. Others are looked up
// in tables 8 and 9.
bool is_context(const tag_segment_sent_handle* h, uint16_t w) {
    if (w < 0x80) {
        if ((w >= '0' && w <= '9') || (w >= 'A' && w <= 'Z') || (w >= 'a' && w <= 'z')) return true;
        return find_byte(h->seg_array[10], static_cast<unsigned char>(w)) >= 0;
    }
    return find_code(h->seg_array[8], w) >= 0 || find_code(h->seg_array[9], w) >= 0;
}

// Marks a cut beyond the forced length. It is assigned as is and compared for equality, and lies
// far below the scores of usable cuts, which run from 0 to 100.5.
constexpr double kBeyondForce = -100000;

// Score of a cut d bytes from the segment start; false when d is below 1.
bool score(const tag_segment_sent_handle* h, int d, double& s) {
    int std_len = h->nStandardSegmentTextLen, force = h->nForceSegmentTextLen;
    if (d < 1) return false;
    // The score rises to the standard length, then falls in a line to 0 at the forced length. With
    // 80 and 100: 40 bytes give 50.5, 80 give 100.5, 90 give -450 + 500 = 50, and 101 is beyond.
    if (d <= std_len) s = static_cast<double>(100 * d) / std_len + 0.5;
    else if (d < force) {
        double k = 100.0 / (std_len - force);
        s = k * d - k * force;
    } else if (d == force) s = 0;
    else s = kBeyondForce;
    return true;
}

}  // namespace

// Builds a handle with default lengths and the built-in tables. Returns 0, or 1 with pHandle
// unchanged; the second argument is not used.
int init_segment(long* pHandle, const char*) {
    if (!pHandle) return 1;
    auto* h = static_cast<tag_segment_sent_handle*>(calloc(1, sizeof(tag_segment_sent_handle)));
    if (!h) return 1;
    h->nStandardSegmentTextLen = 80;
    h->nForceSegmentTextLen = 100;
    h->nMaxTextLen = 1280;
    h->bOpenUniformSeg = 0;
    uint16_t care_ex[120];
    int nex = 0;
    care_ex_codes(care_ex, nex);
    // The chain stops at the first failure. The handle was zeroed, so uninit_segment can clean up
    // the tables that were not reached.
    bool ok = alloc_work(h) && set_strings(h->seg_array[0], kConfirmM) &&
              set_bytes(h->seg_array[1], kConfirmS, sizeof kConfirmS) && set_codes_from(h->seg_array[2], kUncertainD) &&
              set_bytes(h->seg_array[3], kUncertainS, sizeof kUncertainS) && set_strings(h->seg_array[4], kSecondM) &&
              set_bytes(h->seg_array[5], kSecondS, sizeof kSecondS) && set_codes_from(h->seg_array[6], kFollowD) &&
              set_bytes(h->seg_array[7], kFollowS, sizeof kFollowS) && set_codes_from(h->seg_array[8], kCareD) &&
              set_codes(h->seg_array[9], care_ex, static_cast<size_t>(nex)) &&
              set_bytes(h->seg_array[10], kCareS, sizeof kCareS);
    if (!ok) {
        uninit_segment(reinterpret_cast<long>(h));
        return 1;
    }
    *pHandle = reinterpret_cast<long>(h);
    return 0;
}

// Returns 0 or 1. The settings are stored before they are checked, so a refused set stays in the
// handle without work arrays, and segment_sentence returns 2 until a later call succeeds.
int set_segment_args(long hHandle, tag_segment_sent_args* a) {
    auto* h = reinterpret_cast<tag_segment_sent_handle*>(hHandle);
    if (!h || !a) return 1;
    h->nStandardSegmentTextLen = a->nStandardSegmentTextLen;
    h->nForceSegmentTextLen = a->nForceSegmentTextLen;
    h->nMaxTextLen = a->nMaxTextLen;
    h->bOpenUniformSeg = a->bOpenUniformSeg;
    // Scores divide by std and by std - force: a setting that breaks them leaves no arrays.
    if (a->nStandardSegmentTextLen < 1 || a->nForceSegmentTextLen <= a->nStandardSegmentTextLen) {
        free(h->p_word_element);
        free(h->p_segment_sign);
        h->p_word_element = nullptr;
        h->p_segment_sign = nullptr;
        return 1;
    }
    return alloc_work(h) ? 0 : 1;
}

// Frees tables, work arrays and handle; the handle value must not be used afterwards. Returns 1
// for a null handle.
int uninit_segment(long hHandle) {
    auto* h = reinterpret_cast<tag_segment_sent_handle*>(hHandle);
    if (!h) return 1;
    for (auto& t : h->seg_array) free_table(t);
    free(h->p_word_element);
    free(h->p_segment_sign);
    free(h);
    return 0;
}

// Reads one table: a two-byte count with the low byte first, a class byte, then the entries. These
// are bytes for class 0, low-byte-first pairs for class 1, and strings behind a length byte for
// class 2. Returns 0, 1 for an unknown class, and -1 for null arguments, a short file or no
// memory. arr is written on success only.
int read_one_array(FILE* fp, tag_segsent_static_array* arr) {
    if (!fp || !arr) return -1;
    unsigned char head[3];
    if (fread(head, 1, 3, fp) != 3) return -1;
    uint16_t n = static_cast<uint16_t>(head[0] | (head[1] << 8));
    uint8_t cls = head[2];
    if (cls > 2) return 1;
    tag_segsent_static_array t{};
    t.uArrElementCnt = n;
    t.byClass = cls;
    t.owned = true;
    if (cls == 0) {
        // An empty table still asks for one byte, as malloc(0) may return null and would look like
        // a failure.
        auto* a = static_cast<unsigned char*>(malloc(n ? n : 1));
        if (!a) return -1;
        if (fread(a, 1, n, fp) != n) { free(a); return -1; }
        t.pArr = a;
    } else if (cls == 1) {
        auto* a = static_cast<uint16_t*>(malloc((n ? n : 1) * sizeof(uint16_t)));
        if (!a) return -1;
        for (int i = 0; i < n; ++i) {
            unsigned char b[2];
            if (fread(b, 1, 2, fp) != 2) { free(a); return -1; }
            a[i] = static_cast<uint16_t>(b[0] | (b[1] << 8));
        }
        t.pArr = a;
    } else {
        auto** a = static_cast<char**>(calloc(n ? n : 1, sizeof(char*)));
        if (!a) return -1;
        t.pArr = a;
        for (int i = 0; i < n; ++i) {
            int len = fgetc(fp);
            // The extra zeroed byte terminates the string. A length of -1 from fgetc means the
            // file ended.
            a[i] = len < 0 ? nullptr : static_cast<char*>(calloc(static_cast<size_t>(len) + 1, 1));
            if (!a[i] || fread(a[i], 1, static_cast<size_t>(len), fp) != static_cast<size_t>(len)) {
                // The count is cut to the entries that exist, including one whose bytes came up
                // short: failing there at i = 2 gives 3, while an end of file at the length byte
                // gives 2.
                t.uArrElementCnt = static_cast<uint16_t>(i + (a[i] ? 1 : 0));
                free_table(t);
                return -1;
            }
        }
    }
    *arr = t;
    return 0;
}

// Writes the end offset of the segments to pPos, counted from the start of the text, so a segment
// begins where the one before it ends. Returns 0, 2 for a bad argument, a handle without arrays or
// an exceeded work limit, 3 for a text that is too long, and 4 when pPos fills up. pbForce, if
// given, is set to 1 when a cut was made without a mark. An empty text gives 0 segments.
int segment_sentence(long hHandle, const char* pText, int* pSegmentCnt, unsigned short* pPos, int nMaxPosCnt,
                     char* pbForce) {
    auto* h = reinterpret_cast<tag_segment_sent_handle*>(hHandle);
    if (!h || !h->p_word_element || !h->p_segment_sign) return 2;
    if (!pText || !pSegmentCnt || !pPos || nMaxPosCnt < 1) return 2;
    if (pbForce) *pbForce = 0;
    *pSegmentCnt = 0;
    int text_len = static_cast<int>(strlen(pText));
    if (text_len > h->nMaxTextLen) return 3;
    const int cap = h->nMaxTextLen / 5;
    tag_word_element* el = h->p_word_element;
    tag_segment_sign* sg = h->p_segment_sign;
    memset(el, 0, (static_cast<size_t>(h->nMaxTextLen) + 1) * sizeof *el);
    memset(sg, 0, static_cast<size_t>(cap) * sizeof *sg);
    // ne and ns count characters and marks, plain the characters since the last mark, and off the
    // bytes consumed.
    int ne = 0, ns = 0, plain = 0, off = 0;
    const auto* t = reinterpret_cast<const unsigned char*>(pText);

    // 1. Scan.
    for (int i = 0; i < text_len;) {
        if (ne >= h->nMaxTextLen) return 2;
        bool two = t[i] >= 0x80 && i + 1 < text_len;  // a lone lead byte at the end is one byte
        int clen = two ? 2 : 1;
        uint16_t code = two ? static_cast<uint16_t>(t[i] | (t[i + 1] << 8)) : t[i];
        off += clen;
        el[ne].uWord = code;
        // The offset points behind the character, so it can serve directly as a cut position.
        el[ne].nOffset = off;
        ++ne;
        int idx = -1;
        tag_segment_class cls = DONOT_SEGMENT_SIGN;
        size_t mlen = 0;
        if (!two) {
            // The classes are tried from strongest to weakest; a character in two tables gets the
            // stronger class.
            if ((idx = find_byte(h->seg_array[1], t[i])) >= 0) cls = CONFIRM_SEGMENT_SIGN;
            else if ((idx = find_byte(h->seg_array[3], t[i])) >= 0) cls = UNCERTAIN_SEGMENT_SIGN;
            else if ((idx = find_byte(h->seg_array[5], t[i])) >= 0) cls = SECOND_SEGMENT_SIGN;
        } else {
            if ((idx = find_string(h->seg_array[0], pText + i, 0, mlen)) >= 0) cls = CONFIRM_SEGMENT_SIGN;
            else if ((idx = find_code(h->seg_array[2], code)) >= 0) cls = UNCERTAIN_SEGMENT_SIGN;
            else if ((idx = find_string(h->seg_array[4], pText + i, 2, mlen)) >= 0) cls = SECOND_SEGMENT_SIGN;
        }
        i += clen;
        if (idx < 0) {
            ++plain;
        } else {
            // A four-byte mark has its second pair skipped here and takes a single entry in the
            // character array.
            if (cls == CONFIRM_SEGMENT_SIGN && mlen == 4) {
                off += 2;
                i += 2;
            }
            // Absorb follow marks.
            while (i < text_len) {
                bool ftwo = t[i] >= 0x80 && i + 1 < text_len;
                bool follow;
                if (!ftwo) {
                    follow = find_byte(h->seg_array[7], t[i]) >= 0;
                } else {
                    // Codes in this range are treated as Chinese characters and end the run of
                    // follow marks without a table lookup.
                    bool hanzi = t[i] >= 0xB0 && t[i] <= 0xF7 && t[i + 1] >= 0xA0 && t[i + 1] <= 0xFE;
                    follow = !hanzi && find_code(h->seg_array[6], static_cast<uint16_t>(t[i] | (t[i + 1] << 8))) >= 0;
                }
                if (!follow) break;
                if (ne >= h->nMaxTextLen) return 2;
                el[ne].uWord = ftwo ? static_cast<uint16_t>(t[i] | (t[i + 1] << 8)) : t[i];
                el[ne].nOffset = off;
                ++ne;
                off += ftwo ? 2 : 1;
                i += ftwo ? 2 : 1;
            }
            // The cut lies behind the absorbed marks: in ab?") the question mark takes the quote
            // and bracket with it and the offset is 5. The word index names the last absorbed
            // character, which is where the context check starts from.
            sg[ns].nOffset = off;
            sg[ns].nWordIndex = ne - 1;
            sg[ns].uSignIndex = static_cast<uint16_t>(idx);
            sg[ns].eClass = cls;
            ++ns;
            plain = 0;
        }
        if (ns >= cap) return 2;
    }

    // 2. Close.
    if (plain > 0) {
        sg[ns].nOffset = text_len;
        sg[ns].nWordIndex = ne - 1;
        sg[ns].uSignIndex = 0xFFFF;
        sg[ns].eClass = CONFIRM_SEGMENT_SIGN;
        ++ns;
    }
    // The end of the text closes a segment whatever mark stands there. The search for a confirmed
    // mark in step 4 relies on this.
    if (ns > 0) sg[ns - 1].eClass = CONFIRM_SEGMENT_SIGN;
    if (ne >= h->nMaxTextLen || ns >= cap) return 2;

    // 3. Context check.
    for (int s = 0; s < ns; ++s) {
        // Confirmed marks are not questioned. After this step the uncertain class is gone: what
        // was uncertain has become a second-choice cut or no cut.
        if (sg[s].eClass != UNCERTAIN_SEGMENT_SIGN && sg[s].eClass != SECOND_SEGMENT_SIGN) continue;
        int w = sg[s].nWordIndex;
        bool left = false, right = false;
        // The window covers up to five characters before the mark and four after it, cut off at
        // the ends of the text.
        for (int k = (w - 5 > 0 ? w - 5 : 0); k <= w - 1; ++k) left = left || is_context(h, el[k].uWord);
        int rend = w + 5 < ne ? w + 5 : ne;
        for (int k = w + 1; k < rend; ++k) right = right || is_context(h, el[k].uWord);
        // Context on both sides rules a cut out, as for the point in 3.14. With context on one
        // side just the code 0xACA3, the bytes A3 AC, stays a possible cut. With none the mark
        // becomes a second choice.
        if (left && right) sg[s].eClass = DONOT_SEGMENT_SIGN;
        else if (left || right) sg[s].eClass = el[w].uWord == 0xACA3 ? SECOND_SEGMENT_SIGN : DONOT_SEGMENT_SIGN;
        else sg[s].eClass = SECOND_SEGMENT_SIGN;
    }

    // 4. Choose the cuts.
    int start = 0, cuts = 0;
    while (start < ns) {
        // Distances are measured from the previous cut; start is the first mark not yet used up.
        int base = start == 0 ? 0 : sg[start - 1].nOffset;
        int i = start;
        while (i < ns && sg[i].eClass != CONFIRM_SEGMENT_SIGN) ++i;
        if (i >= ns) return 2;
        double s = 0;
        if (!score(h, sg[i].nOffset - base, s)) return 2;
        int chosen = -1;
        // The nearest confirmed mark is too far away, so weaker marks are considered as well.
        if (s == kBeyondForce) {
            double last = kBeyondForce;
            int best = start;
            for (int j = start; j < ns; ++j) {
                if (sg[j].eClass == DONOT_SEGMENT_SIGN) continue;
                double sj = 0;
                if (!score(h, sg[j].nOffset - base, sj)) return 2;
                // Follows the score while it rises. With lengths 80 and 100 and marks at 50, 75
                // and 130, the scores are 63 and 94.25, then beyond, so the cut falls at 75.
                if (sj > last) {
                    best = j;
                    last = sj;
                    if (j == ns - 1) {
                        chosen = j;
                        start = ns;
                        break;
                    }
                } else if (last != kBeyondForce) {
                    // The score no longer rises, so the best mark so far is taken and the next
                    // segment starts behind it.
                    chosen = best;
                    start = best + 1;
                    break;
                } else {
                    // Insert a forced cut near the standard length.
                    if (ns >= cap) return 2;
                    // The first candidate is already out of reach. The remaining marks move up one
                    // place to make room for an artificial one, and they stay available for the
                    // next segment.
                    memmove(sg + start + 1, sg + start, static_cast<size_t>(ns - start) * sizeof *sg);
                    ++ns;
                    // Searches from the previous cut for the first character that ends at or
                    // beyond the standard length, so a two-byte character is not split. With 80
                    // and two-byte characters alone the cut comes after 40 of them.
                    int k0 = start == 0 ? 0 : sg[start - 1].nWordIndex;
                    int k = k0;
                    while (k < ne - 1 && el[k].nOffset - base < h->nStandardSegmentTextLen) ++k;
                    sg[start].eClass = CONFIRM_SEGMENT_SIGN;
                    sg[start].nOffset = el[k].nOffset;
                    sg[start].nWordIndex = k;
                    sg[start].uSignIndex = 0xFFFF;
                    if (pbForce) *pbForce = 1;
                    chosen = start;
                    start = start + 1;
                    break;
                }
            }
        } else {
            // A confirmed mark lies within the forced length and is taken, even if it is close to
            // the start.
            int best = i;
            double last = s;
            for (int j = i + 1; j < ns; ++j) {
                if (sg[j].eClass != CONFIRM_SEGMENT_SIGN) continue;
                // With uniform segmentation on, later confirmed marks may replace it while the
                // score rises, joining short sentences. Marks at 30, 60 and 95 score 38, 75.5 and
                // 25, so the cut falls at 60.
                if (!h->bOpenUniformSeg) break;
                double sj = 0;
                if (!score(h, sg[j].nOffset - base, sj)) return 2;
                if (!(sj > last)) break;
                best = j;
                last = sj;
            }
            chosen = best;
            start = best + 1;
        }
        if (chosen < 0) return 2;
        pPos[cuts++] = static_cast<unsigned short>(sg[chosen].nOffset);
        // Filling the last slot already counts as overflow, so pPos needs one entry more than the
        // number of cuts: a size of 4 allows 3. pSegmentCnt is still 0 in that case.
        if (cuts >= nMaxPosCnt) return 4;
        if (ns >= cap) return 2;
    }
    *pSegmentCnt = cuts;
    return 0;
}
