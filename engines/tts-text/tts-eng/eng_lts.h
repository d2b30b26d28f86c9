#pragma once
// Letter-to-sound rules of the English front end ("EngLTSP.dat") and the syllabifier that
// groups their phones into syllables with stress digits. The pipeline sounds out unknown words
// with the G2P translator; these stand ready beside the loaded rules.
#include <cstdint>

#include "g2p_model.h"

namespace etts {

// One rule record as stored: texts inside fixed widths, NUL-terminated unless they fill them.
struct struRules {
    char LeftText[8];   // left context, written from the nearest letter outwards
    char Items[8];      // letters consumed
    char RightText[7];  // right context
    char Phone[11];     // phones produced, with their separating blanks
};
static_assert(sizeof(struRules) == 34, "rule records are 34 bytes");

// Letter classes of the context patterns: lts_lr_data[i] lists the members of lts_lr_index[i].
extern const char lts_lr_index[];
extern const char* const lts_lr_data[11];

// Phone names (the 44th, "dx", has no feature row) and their eight feature characters.
extern const char* const PhoneSetHead[44];
extern const char* const PhoneSetFeat[43];
enum PhoneSetFeatType {
    PhoneSetFeatType_VC = 0,
    PhoneSetFeatType_VLNG = 1,
    PhoneSetFeatType_VHEIGHT = 2,
    PhoneSetFeatType_VFRONT = 3,
    PhoneSetFeatType_VRND = 4,
    PhoneSetFeatType_CTYPE = 5,
    PhoneSetFeatType_CPLACE = 6,
    PhoneSetFeatType_CVOX = 7,
    PhoneSetFeatType_MAX = 7,
};

// Loads the rule records of a member into the English initialisation pool: 0, 12 when the
// member is not found or cannot be read, 1 when the array cannot be had (also for no rules).
int ltsp_init(const char* file_name, THANDLE* nStruRules, int* num_rules);
int lstp_free(THANDLE rules);

// Syllabified phones of word into phone (phone_size bytes); null with phone emptied for a
// null handle, a word over 300 characters or with anything but ASCII letters, or a result
// that would not fit.
char* letter_to_sp(THANDLE m_pRuleHandle, char* word, char* phone, int phone_size, int nRuleNumber);
// Phones of a lower-case word appended to outphone (outphone_size bytes, starting empty);
// null when they would not fit.
char* apply(THANDLE m_pRuleHandle, char* word, char* outphone, int outphone_size, int nRuleNumber);
int match_rule(THANDLE m_pRuleHandle, char* lplc, char* lpcurrent, int rulepos);
int context_match(char* acontext, char* rcontext);
int item_match(char actual_item, char rule_item);
int str_reverse(char* org, char* des);

// Syllables of a blank-separated phone text into syls (syls_size bytes): "()" for a phone over
// 4 characters or a hundredth phone; null when the result would not fit.
char* lex_syllabify_c(char* phones, char* syls, int syls_size);
int syl_breakable_c(int startpos, int endpos, char (*syl)[5]);
int syl_contains_vowel_c(int startpos, int endpos, char (*syl)[5]);
int ph_sonority_c(char* phone);
int get_phone_set_feat(char* Phone, int FeatType);

}  // namespace etts
