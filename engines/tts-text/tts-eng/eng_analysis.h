#pragma once
// The English analysis stages after pronunciation lookup's inputs exist: the maximum-entropy
// part-of-speech tagger with its tag-bigram search, the phrase-break steps (CRF and
// maximum-entropy), the post-pronunciation fixes, the full-context labels, and the pipeline
// that runs every stage over one English segment.
#include <cstdint>

#include "eng_lts.h"
#include "eng_text.h"
#include "eng_textlib.h"
#include "mem_stack.h"
#include "utterance.h"

struct TTSRESOURCE;
struct etts_stage_ops;

namespace etts {

// ---- part-of-speech tagger ----
constexpr int POSTAGNUMBER = 39;
constexpr int MAX_XNUM = 36;
constexpr int MAX_FEATLEN = 128;
constexpr int ENPOSFILELISTNUMBER = 65;
constexpr int ENPOSFEATURENUMBER = 8;
constexpr int ENPHRASEFILELISTNUMBER = 215;
constexpr int ENPHRASEFEATURENUMBER = 36;
constexpr int kMeMaxOutcomes = 50;

struct PosClass {
    const char* tag;
    const char* cls;
};
extern const char* const map_poslist[POSTAGNUMBER];
extern const PosClass map_poslist2[POSTAGNUMBER];
extern const char* const posList[20];

struct Event_y_t {
    char feats[MAX_XNUM][MAX_FEATLEN];
    int num_x;
};

struct Event_me {
    Event_y_t** e_ys;
    double* probs;
    int num_y;
    int accu_y;
    int res_y;
};
typedef Event_me Event_me_t;

// Checks the feature-list table of an ME model member of `lists` lists and `templates`
// templates: 0, or 12 when offsets run backwards or past the member, or a template's lists run
// past the table.
int me_check_filelist(const FILELIST& fl, long length, int lists, int templates);

int me_pos_tagger(THANDLE nEnTextHandle, TUTTERANCE* pUtterance);
int eng_me_postag(THANDLE pEnTextHangdle, THANDLE nMeModelPos, TUTTERANCE* pUtterance);
int me_pos_global_research(THANDLE pEnTextHangdle, TUTTERANCE* pUtterance, THANDLE nMeModelPos);
int eng_pos_initial(THANDLE* nEventHandle, mem_stack_handle p_handle);
int eng_pos_free(THANDLE nEventHandle, mem_stack_handle p_handle);
int me_compute_prob(THANDLE nEnTextHandle, ME_t* me, Event_me_t* e, int nNumber);
int eng_me_lookup(THANDLE nEnTextHandle, ME_t* pME, Event_me_t* pMEEvent, int nTPLIndex, int nNumber,
                  double* pProbilityArray, char* szSource);

// ---- phrase breaks ----
int eng_crf_phrase(THANDLE nEnTextHandle, TUTTERANCE* pUtterance);
int generate_phrase(TUTTERANCE* pUtterance);
int me_phrase(THANDLE nEnTextHandle, TUTTERANCE* pUtterance);

// ---- phones and labels ----
extern const char* const vowelsetUS[19];

struct ENLABEL {
    char p1[15], p2[15], p3[15], p4[15], p5[15];
    uint8_t p6, p7, a1, a2, a3;
    uint8_t b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15;
    char b16[182];
    uint8_t c1, c2, c3;
    char d1[10];
    uint8_t d2;
    char e1[10];
    uint8_t e2, e3, e4, e5, e6, e7, e8;
    char f1[10];
    uint8_t f2, g1, g2, h1, h2, h3, h4;
    char h5[64];
    uint8_t i1, i2, j1, j2, j3;
};

struct ENLABELHANDLE {
    uint16_t uPhonemeNum;
    ENLABEL* pLabel;
};

constexpr int kLabelTextBytes = 1024;

int post_lts(TUTTERANCE* pUtterance);
int the_before_vowel(TUTTERANCE* pUtterance);
char get_phone_feat(const char* phone, int nFeatType);
bool phone_is_vowel(const char* phone);
bool is_vowel_eng(const char* ph_desc);
bool eng_is_content_word(Element* pword);
int eng_get_syllable_amount_of_phrase(Element* pPhrase);
int eng_get_word_amount_of_phrase(Element* pPhrase);
int eng_phoneme(THANDLE nEnTextHandle, TUTTERANCE* pUtterance, tag_mem_stack_array* p_handle);
int eng_utt_to_label(TUTTERANCE* pUtt, ENLABELHANDLE* pLabelHandle, tag_mem_stack_array* p_handle);
int eng_label_to_str(ENLABELHANDLE* pLabelHandle, char** ppLabelStr, tag_mem_stack_array* p_handle);
void eng_free_label(ENLABELHANDLE* pLabelHandle, tag_mem_stack_array* p_handle);

// ---- pipeline ----
// Word elements of the token text: 0, 1 without storage, 2 for more than 255 words.
int eng_text_to_utterance(char* pText, TUTTERANCE* pUtt, THANDLE hEnglishText);
// 0 with *nEnHandle set, or 1.
int text_initial_eng(THANDLE nEnLibHandle, THANDLE* nEnHandle, TTSRESOURCE* pTTSResource);
// Closes the record's translator and gives the record back to its pool.
void text_handle_eng_free(THANDLE nEnHandle, tag_mem_stack_array* stack);
int text_analysis_eng(THANDLE nEngTextHandle, char* szSentence, TUTTERANCE* pUtterance, char** szText,
                      bool* pbNextIsEnglish = nullptr);

}  // namespace etts

// Sets the English text entries of ops (the text library's load and release, the session
// record, its release, the sentence analysis); the other entries are left as they are.
void tts_eng_fill_stages(etts_stage_ops& ops);
