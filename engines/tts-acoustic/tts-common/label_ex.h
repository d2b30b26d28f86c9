#pragma once
// Full-context label text of a phone parsed into numbers, and the feature blocks the LSTM
// networks read: one-hot phones, tones, parts of speech, finals and breaks, raw counts,
// position indicators, mood, character vectors, phone embeddings and a syllable class.
// Extractors given a null buffer only return their block's width for the feature set.
#include <cstdint>

struct LABEL_EX {
    char p[5][8];
    uint16_t p_num[2];
    uint16_t a[4];
    uint16_t b[4];
    uint16_t c[4];
    uint16_t e[4];
    uint16_t f[9];
    char f10[24];
    uint16_t f11;
    uint16_t g[4];
    char h_POS[3][3];
    uint16_t h[6];
    uint16_t i[2];
    uint16_t j[6];
    uint16_t k[2];
    uint16_t l[6];
    uint16_t m[3];
    uint16_t u[4];
    uint16_t t[5];
};

enum Feas_Type {
    FEAS_TYPE_WHOLE = 0,
    FEAS_TYPE_CURRENT = 1,
    FEAS_TYPE_CURRENT_NOPOS = 2,
    FEAS_TYPE_POSIND = 3,
    FEAS_TYPE_POSIND_NOSTATEDUR = 4,
    FEAS_TYPE_ACOUS = 5,
    FEAS_TYPE_POSIND_MOOD = 6,
    FEAS_TYPE_POSIND_MOOD_CHARVEC = 7,
    FEAS_TYPE_POSIND_MOOD_SYLLID = 8,
    FEAS_TYPE_POSIND_NOERHUA = 9,
    FEAS_TYPE_POSIND_BIPHONE = 10,
    FEAS_TYPE_POSIND_TRIPHONE = 11,
    FEAS_TYPE_POSIND_MOOD_NOIPH_TAIL_NOSENT_TAIL = 12,
};
constexpr int kFeasTypes = 13;

enum Unit_Type { STATE_FRAME_BASED = 0, PHONEME_FRAME_BASED = 1, STATE_BASED = 2 };

struct PHO_ACOUS_DATA {
    char pho[8];
    float* acous;
};
struct PHO_ACOUS_DICT {
    uint16_t pho_num;
    uint16_t acous_dim;
    PHO_ACOUS_DATA* pho_acous_data;
};
struct CHAR_VEC_DATA {
    char ch[8];
    float* char_vec;
};
struct CHAR_VEC_DICT {
    int32_t char_num;
    int32_t vec_dim;
    CHAR_VEC_DATA* char_vec_data;
};

constexpr int kPhoneIds = 126;
constexpr int kPhoneIdsNoErhua = 92;
constexpr int kVowelIds = 85;
constexpr int kPosIds = 40;
constexpr int kSyllableClasses = 420;

extern const int g_dur_lstm_input_dims[kFeasTypes];
extern const int g_speclf0_state_frame_input_dims[kFeasTypes];
extern const int g_speclf0_state_input_dims[6];
extern const char* const POS_tags[39];

// 1 after filling the record (zeroed first); 0 for a null argument.
int ParseLab_ex(const char* label, LABEL_EX* record);
// Length of the letters-and-digits field copied to out (at most cap - 1 bytes kept); the cursor
// moves past it and one delimiter.
int get_str_field_ex(const char** cursor, char* out, int cap);
// Value of the digits field (0 without digits); the cursor moves past it and one delimiter.
uint16_t get_int_field_ex(const char** cursor, uint16_t* out);

// Block widths; -1 when the block cannot be extracted (a set-5 phone missing from the
// dictionary, a width above fea_dim, a missing dictionary).
int extract_context_feas(const char* label, float* buf, int fea_dim, int set, const PHO_ACOUS_DICT* dict);
int extract_posind_feas(const char* label, float* buf, int set);
int extract_mood_feas(const char* label, float* buf, int set);
int extract_charvec_feas(const char* label, float* buf, int set, const CHAR_VEC_DICT* dict);
int extract_syllid_feas(const char* label, float* buf, int set);

int extract_str_id(const char* text, const char* target, float* buf, int* position);
int extract_char_id(uint16_t value, uint16_t target, float* buf, int* position);
int extract_phone_ids(const char* phone, float* buf, int* position);
int extract_phone_ids_noerhua(const char* phone, float* buf, int* position);
int extract_tone_ids(uint16_t tone, float* buf, int* position);
int extract_POS_ids(const char* pos, float* buf, int* position);
int extract_vowel_ids(const char* final_, float* buf, int* position);
int extract_break_ids(const LABEL_EX* record, uint16_t target, float* buf, int* position);
int extract_cur_break_ids(const LABEL_EX* record, uint16_t target, float* buf, int* position);
int extract_num_feas(const uint16_t* values, int start, int end, float* buf, int* position);
int extract_phone_acous(const char* phone, float* buf, int* position, int set, const PHO_ACOUS_DICT* dict);
int get_pho_acous_id(const PHO_ACOUS_DICT* dict, const char* phone);
int get_char_vec_id(const CHAR_VEC_DICT* dict, uint16_t code);
// 0, or -1 without a dictionary or entries 1 and 2.
int extract_char_vec(uint16_t code, float* buf, const CHAR_VEC_DICT* dict);
// The syllable class of the label's syllable (0 .. 419).
int get_syllable_class(const LABEL_EX* record);

int get_dur_input_dim(int set);
// -1 when the set and unit have no width.
int get_spec_lf0_input_dim(int set, int unit);
