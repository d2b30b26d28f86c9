/*
 * Turns one phone's label text into network input in two stages: ParseLab_ex fills a record by
 * walking a cursor through the text, then the set-level extractors write blocks of floats from
 * that record. Within a block the small extractors share one position that moves on for every
 * slot, hit or miss, so the order of calls alone decides where a feature lands. The set-level
 * extractors each parse the label anew and start at the buffer they are given, so the caller
 * places their blocks. Dictionaries are only read here, and the input widths are fixed tables.
 */
#include "label_ex.h"

#include <cctype>
#include <cstring>
#include <string>

#include "pinyin_tables.h"

// Indexed by feature set. Set 8, for example, is 172 context + 8 position + 3 mood + 420 syllable
// slots = 603, so widening a block means changing this table too.
const int g_dur_lstm_input_dims[kFeasTypes] = {931, 212, 172, 180, 169, 80, 183, 247, 603, 146, 306, 432, 181};
// Each entry is the duration width of the same set plus 4, such as 931 and 935 for set 0.
const int g_speclf0_state_frame_input_dims[kFeasTypes] = {935, 216, 176, 184, 173, 84, 187,
                                                          251, 607, 150, 310, 436, 185};
// A zero marks a set without a state-based width; get_spec_lf0_input_dim turns it into -1.
const int g_speclf0_state_input_dims[6] = {0, 0, 0, 182, 181, 0};
const char* const POS_tags[39] = {"a", "ad", "Ag", "an", "b", "c", "d", "Dg", "e", "f", "g", "h", "i",
                                  "j", "k", "l", "m", "n", "Ng", "nr", "ns", "nt", "nx", "nz", "o", "p",
                                  "q", "r", "s", "t", "Tg", "u", "v", "vd", "Vg", "vn", "w", "y", "z"};

namespace {

// Stops at the terminator, so a label cut short never moves the cursor past its end.
void skip(const char** cursor, int n) {
    for (int k = 0; k < n && **cursor; ++k) ++*cursor;
}

void ints(const char** cursor, uint16_t* out, int n) {
    for (int k = 0; k < n; ++k) get_int_field_ex(cursor, &out[k]);
}

// Writes 1.0 at the position when set, and advances it.
void put(float* buf, int* position, bool on) {
    // Without a buffer the position still advances, which lets a caller measure a block.
    if (buf) buf[*position] = on ? 1.0f : 0.0f;
    ++*position;
}

// Returns the slots used, not the hits. A text absent from the list leaves its whole run at zero,
// and the following features keep their places.
int one_hot(const char* text, const char* const* list, int n, float* buf, int* position) {
    const int start = *position;
    for (int k = 0; k < n; ++k) extract_str_id(text, list[k], buf, position);
    return *position - start;
}

const char* const kPhoneHead[3] = {"X", "sil", "sp1"};

// Used for the position indicators only; get_syllable_class asks IsPausePhone instead.
bool is_pause3(const char* p) { return !strcmp(p, "sil") || !strcmp(p, "sp1") || !strcmp(p, "sp2"); }

// Width of the context block of a set (-1 for set 5 without a dictionary).
int context_width(int set, const PHO_ACOUS_DICT* dict) {
    // These widths must equal what extract_context_feas writes. Set 2 is 126 phone + 5 tone + 5
    // break + 36 count slots = 172; set 1 adds 40 for the part of speech, and set 11 has two more
    // phones, 3 x 126 + 46 = 424.
    switch (set) {
        case 0: return 931;
        case 1: return 212;
        case 2: case 3: case 4: case 6: case 7: case 8: case 12: return 172;
        case 5: return dict ? dict->acous_dim + 46 : -1;
        case 9: return 138;
        case 10: return 298;
        case 11: return 424;
        default: return 0;
    }
}

// 36 raw counts for every set but 0. l[2] and l[5] are left out, and m[2] is read by
// extract_mood_feas instead.
void values_b(const LABEL_EX& r, float* buf, int* pos) {
    extract_num_feas(r.b, 0, 4, buf, pos);
    extract_num_feas(r.f, 0, 9, buf, pos);
    extract_num_feas(r.h, 0, 6, buf, pos);
    extract_num_feas(r.j, 0, 6, buf, pos);
    extract_num_feas(r.m, 0, 2, buf, pos);
    extract_num_feas(r.l, 1, 2, buf, pos);
    extract_num_feas(r.l, 3, 5, buf, pos);
    extract_num_feas(r.p_num, 0, 2, buf, pos);
    extract_num_feas(r.u, 0, 4, buf, pos);
}

// 56 raw counts for set 0. e and g stop before index 3 because those entries are breaks, already
// written one-hot by extract_break_ids.
void values_a(const LABEL_EX& r, float* buf, int* pos) {
    extract_num_feas(r.a, 0, 4, buf, pos);
    extract_num_feas(r.c, 0, 4, buf, pos);
    extract_num_feas(r.b, 0, 4, buf, pos);
    extract_num_feas(r.e, 0, 3, buf, pos);
    extract_num_feas(r.g, 0, 3, buf, pos);
    extract_num_feas(r.f, 0, 9, buf, pos);
    extract_num_feas(r.i, 0, 2, buf, pos);
    extract_num_feas(r.h, 0, 6, buf, pos);
    extract_num_feas(r.k, 0, 2, buf, pos);
    extract_num_feas(r.j, 0, 6, buf, pos);
    extract_num_feas(r.m, 0, 2, buf, pos);
    extract_num_feas(r.l, 0, 5, buf, pos);
    extract_num_feas(r.p_num, 0, 2, buf, pos);
    extract_num_feas(r.u, 0, 4, buf, pos);
}

}  // namespace

// The result is the full field length even when the copy is cut: nine letters with cap 8 return 9
// and keep 7. An empty field still consumes its delimiter, so later fields stay aligned.
int get_str_field_ex(const char** cursor, char* out, int cap) {
    int n = 0;
    while (**cursor && isalnum(static_cast<unsigned char>(**cursor))) {
        if (out && n < cap - 1) out[n] = **cursor;
        ++n;
        ++*cursor;
    }
    if (out && cap > 0) out[n < cap - 1 ? n : cap - 1] = '\0';
    skip(cursor, 1);
    return n;
}

uint16_t get_int_field_ex(const char** cursor, uint16_t* out) {
    uint16_t v = 0;
    while (**cursor >= '0' && **cursor <= '9') {
        // Kept to 16 bits, so larger numbers wrap: 65537 is read as 1.
        v = static_cast<uint16_t>(v * 10u + static_cast<unsigned>(**cursor - '0'));
        ++*cursor;
    }
    skip(cursor, 1);
    if (out) *out = v;
    return v;
}

int ParseLab_ex(const char* label, LABEL_EX* r) {
    if (!label || !r) return 0;
    // Fields that a short label does not reach stay zero or empty, as the cursor then rests on the
    // terminator.
    memset(r, 0, sizeof *r);
    const char* c = label;
    // The reads below follow the label's layout and cannot be reordered. Each field read takes one
    // delimiter with it, and skip(&c, 2) passes the two further characters between groups. Nothing
    // checks those characters, so malformed text still gives a filled record and 1.
    for (auto& name : r->p) get_str_field_ex(&c, name, sizeof name);
    ints(&c, r->p_num, 2);
    skip(&c, 2);
    ints(&c, r->a, 4);
    skip(&c, 2);
    ints(&c, r->b, 4);
    skip(&c, 2);
    ints(&c, r->c, 4);
    skip(&c, 2);
    ints(&c, r->e, 4);
    skip(&c, 2);
    ints(&c, r->f, 9);
    get_str_field_ex(&c, r->f10, sizeof r->f10);
    get_int_field_ex(&c, &r->f11);
    skip(&c, 2);
    ints(&c, r->g, 4);
    skip(&c, 2);
    // Three bytes per entry hold a tag of at most two letters, the longest in POS_tags.
    for (auto& pos : r->h_POS) get_str_field_ex(&c, pos, sizeof pos);
    ints(&c, r->h, 6);
    skip(&c, 2);
    ints(&c, r->i, 2);
    skip(&c, 2);
    ints(&c, r->j, 6);
    skip(&c, 2);
    ints(&c, r->k, 2);
    skip(&c, 2);
    ints(&c, r->l, 6);
    skip(&c, 2);
    ints(&c, r->m, 3);
    skip(&c, 2);
    ints(&c, r->u, 4);
    skip(&c, 2);
    ints(&c, r->t, 5);
    return 1;
}

int extract_str_id(const char* text, const char* target, float* buf, int* position) {
    const bool on = text && target && !strcmp(text, target);
    put(buf, position, on);
    return on ? 1 : 0;
}

// Compares the low bytes only, so 0x141 matches 0x41.
int extract_char_id(uint16_t value, uint16_t target, float* buf, int* position) {
    const bool on = (value & 0xFF) == (target & 0xFF);
    put(buf, position, on);
    return on ? 1 : 0;
}

// 3 + 93 + 30 slots, which must stay equal to kPhoneIds.
int extract_phone_ids(const char* phone, float* buf, int* position) {
    const int start = *position;
    one_hot(phone, kPhoneHead, 3, buf, position);
    one_hot(phone, MandarinPhonemes, 93, buf, position);
    one_hot(phone, g_english_phonemes, 30, buf, position);
    return *position - start;
}

// The same layout with the 59-entry list, giving 92 slots in place of 126.
int extract_phone_ids_noerhua(const char* phone, float* buf, int* position) {
    const int start = *position;
    one_hot(phone, kPhoneHead, 3, buf, position);
    one_hot(phone, g_mandarin_phonemes_noerhua, 59, buf, position);
    one_hot(phone, g_english_phonemes, 30, buf, position);
    return *position - start;
}

// Tone 1 takes the first slot; 0 or a value above 5 leaves all five at zero.
int extract_tone_ids(uint16_t tone, float* buf, int* position) {
    for (uint16_t t = 1; t <= 5; ++t) put(buf, position, tone == t);
    return 5;
}

int extract_POS_ids(const char* pos, float* buf, int* position) {
    static const char* const kX[1] = {"X"};
    const int start = *position;
    one_hot(pos, kX, 1, buf, position);
    one_hot(pos, POS_tags, 39, buf, position);
    return *position - start;
}

int extract_vowel_ids(const char* final_, float* buf, int* position) {
    static const char* const kX[1] = {"X"};
    const int start = *position;
    one_hot(final_, kX, 1, buf, position);
    one_hot(final_, MandarinFinalArray, 72, buf, position);
    one_hot(final_, pszEnglishLetterVowel, 12, buf, position);
    return *position - start;
}

// Three slots for one target value. Called for targets 0 to 4 this gives 15 slots grouped by
// value: e[3] == 2 sets slot 2 x 3 + 0 = 6.
int extract_break_ids(const LABEL_EX* r, uint16_t target, float* buf, int* position) {
    put(buf, position, r->e[3] == target);
    put(buf, position, r->f11 == target);
    put(buf, position, r->g[3] == target);
    return 3;
}

int extract_cur_break_ids(const LABEL_EX* r, uint16_t target, float* buf, int* position) {
    put(buf, position, r->f11 == target);
    return 1;
}

int extract_num_feas(const uint16_t* values, int start, int end, float* buf, int* position) {
    for (int k = start; k < end; ++k) {
        if (buf) buf[*position] = static_cast<float>(values[k]);
        ++*position;
    }
    return end > start ? end - start : 0;
}

int get_pho_acous_id(const PHO_ACOUS_DICT* dict, const char* phone) {
    if (!dict || !dict->pho_acous_data || !phone) return -1;
    // The first matching entry wins. A phone of 8 or more characters cannot match, as it would not
    // fit the entry with its terminator.
    for (int k = 0; k < dict->pho_num; ++k)
        if (!strncmp(dict->pho_acous_data[k].pho, phone, sizeof dict->pho_acous_data[k].pho) &&
            strlen(phone) < sizeof dict->pho_acous_data[k].pho)
            return k;
    return -1;
}

int extract_phone_acous(const char* phone, float* buf, int* position, int, const PHO_ACOUS_DICT* dict) {
    const int id = get_pho_acous_id(dict, phone);
    // A missing dictionary also gives a negative id, so dict is not dereferenced then. The
    // position has not moved when this fails.
    if (id < 0 || !dict->pho_acous_data[id].acous) return -1;
    for (int k = 0; k < dict->acous_dim; ++k) {
        if (buf) buf[*position] = dict->pho_acous_data[id].acous[k];
        ++*position;
    }
    return dict->acous_dim;
}

int get_char_vec_id(const CHAR_VEC_DICT* dict, uint16_t code) {
    if (!dict || !dict->char_vec_data) return -1;
    const char lo = static_cast<char>(code & 0xFF), hi = static_cast<char>(code >> 8);
    // Starts at 3 because extract_char_vec keeps entry 1 for code 0 and entry 2 for unknown
    // characters. The low byte of the code is compared with ch[0], the high byte with ch[1].
    for (int k = 3; k < dict->char_num; ++k)
        if (dict->char_vec_data[k].ch[0] == lo && dict->char_vec_data[k].ch[1] == hi) return k;
    return -1;
}

int extract_char_vec(uint16_t code, float* buf, const CHAR_VEC_DICT* dict) {
    // At least three entries are needed so that the fallbacks 1 and 2 exist.
    if (!dict || !dict->char_vec_data || dict->char_num < 3 || dict->vec_dim <= 0) return -1;
    int id = code == 0 ? 1 : get_char_vec_id(dict, code);
    if (id < 0) id = 2;
    if (!dict->char_vec_data[id].char_vec) return -1;
    if (buf) memcpy(buf, dict->char_vec_data[id].char_vec, static_cast<size_t>(dict->vec_dim) * sizeof(float));
    return 0;
}

// Writes the context block in a fixed order: phones, tone, part of speech where the set has it,
// breaks, counts. A fea_dim of 0 or less means no limit is given and only the block's own width is
// cleared.
int extract_context_feas(const char* label, float* buf, int fea_dim, int set, const PHO_ACOUS_DICT* dict) {
    const int width = context_width(set, dict);
    if (!buf || width <= 0) return width;
    if (fea_dim > 0 && width > fea_dim) return -1;  // never written past the caller's buffer
    // Clears the whole fea_dim, so slots behind a narrower block are zero as well.
    memset(buf, 0, static_cast<size_t>(fea_dim > 0 ? fea_dim : width) * sizeof(float));
    LABEL_EX r;
    if (!ParseLab_ex(label, &r)) return -1;
    int pos = 0;
    if (set == 0) {
        for (const auto& p : r.p) extract_phone_ids(p, buf, &pos);
        for (uint16_t t : r.t) extract_tone_ids(t, buf, &pos);
        for (const auto& h : r.h_POS) extract_POS_ids(h, buf, &pos);
        extract_vowel_ids(r.f10, buf, &pos);
        for (uint16_t target = 0; target < 5; ++target) extract_break_ids(&r, target, buf, &pos);
        values_a(r, buf, &pos);
        return width;
    }
    if (set == 5) {
        // Set 5 puts the phone's dictionary vector in place of the one-hot phone. An unknown phone
        // fails the block, with the buffer already zeroed.
        if (extract_phone_acous(r.p[2], buf, &pos, set, dict) < 0) return -1;
    } else if (set == 9) {
        extract_phone_ids_noerhua(r.p[2], buf, &pos);
    } else {
        // p[1] is the phone before the current p[2], and p[3] the one after; set 10 adds the
        // first, set 11 both.
        if (set == 10 || set == 11) extract_phone_ids(r.p[1], buf, &pos);
        extract_phone_ids(r.p[2], buf, &pos);
        if (set == 11) extract_phone_ids(r.p[3], buf, &pos);
    }
    extract_tone_ids(r.t[2], buf, &pos);
    if (set == 1) extract_POS_ids(r.h_POS[1], buf, &pos);
    for (uint16_t target = 0; target < 5; ++target) extract_cur_break_ids(&r, target, buf, &pos);
    values_b(r, buf, &pos);
    return width;
}

int extract_posind_feas(const char* label, float* buf, int set) {
    // Sets 0 to 2 have no such block, set 12 has 6 slots, and the other valid sets have 8.
    const int width = set >= 0 && set <= 2 ? 0 : set == 12 ? 6 : (set >= 0 && set < kFeasTypes ? 8 : 0);
    if (!buf || width == 0) return width;
    memset(buf, 0, static_cast<size_t>(width) * sizeof(float));
    LABEL_EX r;
    // Pauses and sets 8 and 9 keep the block's width but leave it zero, so the input size does not
    // depend on the phone.
    if (!ParseLab_ex(label, &r) || is_pause3(r.p[2]) || set == 8 || set == 9) return width;
    // Slots 3 and 7 need four counts to be 1 at once, so slot 3 implies slot 0 and slot 7 implies
    // slot 4. Set 12 takes only the first six, dropping the f[8] flag and the last combined one.
    const bool v[8] = {r.f[3] == 1, r.f[5] == 1, r.f[7] == 1, r.f[3] == 1 && r.m[0] == 1 && r.l[3] == 1 && r.j[2] == 1,
                       r.f[4] == 1, r.f[6] == 1, r.f[8] == 1, r.f[4] == 1 && r.m[1] == 1 && r.l[4] == 1 && r.j[3] == 1};
    for (int k = 0; k < width; ++k) buf[k] = v[k] ? 1.0f : 0.0f;
    return width;
}

int extract_mood_feas(const char* label, float* buf, int set) {
    const int width = set == 6 || set == 7 || set == 8 || set == 12 ? 3 : 0;
    if (!buf || width == 0) return width;
    memset(buf, 0, sizeof(float) * 3);
    LABEL_EX r;
    // Set 8 reserves the three slots but leaves them zero; for the other sets m[2] above 2 does
    // the same.
    if (set == 8 || !ParseLab_ex(label, &r)) return width;
    for (uint16_t k = 0; k < 3; ++k) buf[k] = r.m[2] == k ? 1.0f : 0.0f;
    return width;
}

int extract_charvec_feas(const char* label, float* buf, int set, const CHAR_VEC_DICT* dict) {
    if (set != 7) return 0;
    // Tested before the null buffer, because the width itself comes from the dictionary.
    if (!dict || dict->vec_dim <= 0) return -1;
    if (!buf) return dict->vec_dim;
    memset(buf, 0, static_cast<size_t>(dict->vec_dim) * sizeof(float));
    LABEL_EX r;
    // l[5] holds the character code, which is why the count blocks leave it out.
    if (!ParseLab_ex(label, &r) || extract_char_vec(r.l[5], buf, dict) != 0) return -1;
    return dict->vec_dim;
}

// Class 0 is a pause, 1 an English phone, 2 an unknown syllable, and a pinyin index i becomes i +
// 3. The syllable is rebuilt from the current phone and one neighbour: a final takes the phone
// before it unless b[0] is 1, an initial takes the phone after it.
int get_syllable_class(const LABEL_EX* r) {
    const char* p3 = r->p[2];
    if (IsPausePhone(p3)) return 0;
    if (IsEngPhone(p3)) return 1;
    // The pinyin text in 8 bytes, longer texts cut.
    std::string joined_phones = IsVowelMandarin(p3) ? (r->b[0] == 1 ? std::string(p3) : std::string(r->p[1]) + " " + p3)
                                                    : std::string(p3) + " " + r->p[3];
    char text[8];
    const size_t len = joined_phones.size() < sizeof text - 1 ? joined_phones.size() : sizeof text - 1;
    memcpy(text, joined_phones.data(), len);
    text[len] = '\0';
    const int i = get_mandarain_pinyin_index_sep(text);
    if (i < 0 || i == 0xFFFF) return 2;
    int cls = i + 3;
    const char* joined = get_mandarain_pinyin_str(i);
    const size_t n = joined ? strlen(joined) : 0;
    // A trailing r is removed and the plain syllable looked up, so both forms share a class. "er"
    // is exempt, since its r belongs to the syllable itself.
    if (n > 1 && joined[n - 1] == 'r' && strcmp(joined, "er") != 0) {
        const std::string plain(joined, n - 1);
        const int base = GetMandarinPinyinIndex(plain.c_str());
        cls = base < 0 || base == 0xFFFF ? 2 : base + 3;
    }
    // Syllables beyond the classes (rare ones, "ong", "biang") share the unknown class.
    return cls < kSyllableClasses ? cls : 2;
}

int extract_syllid_feas(const char* label, float* buf, int set) {
    if (set != 8) return 0;
    if (!buf) return kSyllableClasses;
    memset(buf, 0, sizeof(float) * kSyllableClasses);
    LABEL_EX r;
    if (!ParseLab_ex(label, &r)) return -1;
    buf[get_syllable_class(&r)] = 1.0f;
    return kSyllableClasses;
}

int get_dur_input_dim(int set) { return set >= 0 && set < kFeasTypes ? g_dur_lstm_input_dims[set] : -1; }

int get_spec_lf0_input_dim(int set, int unit) {
    if (set < 0 || set >= kFeasTypes) return -1;
    if (unit == STATE_FRAME_BASED || unit == PHONEME_FRAME_BASED) return g_speclf0_state_frame_input_dims[set];
    // The table has six entries, so set <= 5 must be tested before it is indexed. Only sets 3 and
    // 4 have a width here.
    if (unit == STATE_BASED && set <= 5 && g_speclf0_state_input_dims[set] > 0) return g_speclf0_state_input_dims[set];
    return -1;
}
