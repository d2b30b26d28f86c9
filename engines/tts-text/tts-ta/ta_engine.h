#pragma once
// The first stage of the Chinese analysis chain: cuts a record array's sentence into words,
// tags them, finds a dictionary reading for every syllable the normaliser left without one and
// writes words, tags, readings and word ends back into the records. Also serves word look-ups
// and tagging to the other stages.
#include <cstdint>

#include "crf_model.h"
#include "pos_token.h"
#include "utterance_syllable.h"
#include "wd_seg.h"
#include "wd_tag.h"

namespace etts {

// Converter between syllable records and the analysis sentence; no state.
class UtteranceTA {
public:
    // Builds the sentence (1024 bytes) and syl2Idx (1024 entries); the number of sentence
    // units, or -1 for an array that would pass 1023 bytes or 1024 records.
    int Utterance2TA(Utterance_syllable* utt, int nUtt, char* sentence, int* syl2Idx, int type);
    bool Token2Utterance(WdTag* pWdTag, pos_token_t* tokens, int nTerm, int* syl2Idx, Utterance_syllable* utt,
                         int nUtt);
};

// Chunks and characters of the CRF word segmentation.
enum TAG_CHUNK_TYPE {
    CHUNK_ORI_TEXT_TYPE = 0,
    CHUNK_SIGN_TYPE = 1,
    CHUNK_NUM_TYPE = 2,
    CHUNK_ENG_TYPE = 3,
    CHUNK_SENT_ENDING = 4,
};
typedef TAG_CHUNK_TYPE CHUNK_TYPE;
enum TAG_SIGN_TYPE { NULL_TYPE = 0, PAUSE_TYPE = 1, SMALL_TYPE = 2 };
typedef TAG_SIGN_TYPE SIGN_TYPE;

struct tag_sent_chunk_msg {
    CHUNK_TYPE chunk_type;
    SIGN_TYPE sign_type;
    int ori_start_index;
    int ori_end_index;
    int predict_start_index;
    int predict_end_index;
    char* p_trans_text;
};
typedef tag_sent_chunk_msg sent_chunk_msg;

const int kSentTermCnt = 2048;
struct tag_sent_term {
    uint16_t a_word_value[kSentTermCnt];
    uint16_t a_word_state[kSentTermCnt];
};
typedef tag_sent_term sent_term;

int crf_sword_analysis_sent(char* psz_ori_text, sent_chunk_msg* p_sent_chunk, int MAX_CHUNK_CNT, int MODE);
// Releases the placeholder copies of count chunks.
void crf_free_chunks(sent_chunk_msg* p_sent_chunk, int count);
int crf_model_predict(const char* psz_viterbi_segword, char* p_segword_res, int OUTPUT_BUF_MAX_SIZE,
                      CrfModel* p_crf_model);
int get_sent_term(char* p_ans_text, sent_term* p_sent_term, int SENT_TERM_CNT);
// 0, or -1 for a word of 256 bytes or more.
int sent_term_2_token(int word_cnt, sent_term* p_crf_term, pos_token_t* tokens);

class TAEngine {
public:
    TAEngine();
    ~TAEngine() {}

    // Mode 0 loads everything from the resource prefix fn, mode 1 stacks fn's dictionary.
    // False only for a prefix the member names cannot be built from.
    bool ta_initial(const char* fn, int mode);
    bool ProcessUtt(Utterance_syllable* utt, int nUtt, int type);
    int Tag(const char* str, pos_token_t* tokens, int nToken, int type);
    int Tag_crf(const char* str, pos_token_t* tokens, int nToken);
    bool UpdatePinyin(pos_token_t* tokens, int nTerm, int type);
    bool ta_engine_free();
    bool ta_engine_del_dict(const char* fn);
    bool ta_engine_del_dict_all();
    int ta_get_word_index(const char* wd);
    int GetWdEntry(const char* wd, char* wdEntry);
    bool is_ta_exist_crf_model() const { return m_flag_exist_crf_model; }

    int crf_viterbi_segword(const char* p_ori_text, char* p_segword_res, int OUTPUT_BUF_MAX_SIZE);
    int crf_segword_control(const char* p_ori_text, char* p_segword_res, int OUTPUT_BUF_MAX_SIZE, int MODE);
    int crf_segword_control_ex(char* p_transform_text, int& trans_text_cnt, char* p_crf_predict_res,
                               int CRF_PREDICT_RES_SIZE);
    // The repair passes write into a buffer of kRepairOut bytes; -1 when it would overflow or
    // the line has 1024 bytes or more.
    static const int kRepairOut = 2048;
    int ForceSeg(const char* segLine, char* forceSegLine);
    int ForceUnite(const char* segLine, char* forceSegLine);
    int MergeTerm(const char* bigTerm, const char* segLine, char* forceSegLine);
    bool IsInTerm(const char* smallTerm, const char* bigTerm, int startOffset);

    WdTag wdTag;
    WdSeg wdSeg;
    CrfModel crf_ta;
    UtteranceTA uttTA;
    bool m_flag_exist_crf_model;
};

}  // namespace etts

// Flat entries over one analyser object (the engine keeps it as void*).
void* ta_engine_create();
void ta_engine_destroy(void* ta);
bool ta_engine_initial(void* ta, const char* fn, int mode);
bool ta_engine_process_utt(void* ta, etts::Utterance_syllable* utt, int nUtt, int type);
bool ta_engine_exist_crf_model(void* ta);
bool ta_engine_release(void* ta);
bool ta_engine_delete_dict(void* ta, const char* fn);
int ta_engine_tag(void* ta, const char* str, pos_token_t* tokens, int nToken, int type);
int ta_engine_word_index(void* ta, const char* wd);

struct etts_analyser_ops;
// Sets the analyser's entries of an analyser table and leaves the others.
void etts_fill_analyser_ops(etts_analyser_ops* ops);
