#pragma once
// The Chinese normaliser's driver: normalises a whole text once (TN rules, then PL pause
// rules) and then hands out its segments one at a time as syllable records after the DH pass.
#include "function.h"
#include "function_dh.h"
#include "map_data.h"
#include "poi_user.h"
#include "pos_tag.h"
#include "pos_token.h"
#include "post_proc_tn.h"
#include "regex_pl_dh.h"
#include "regex_tn.h"
#include "templ_rule_tbl.h"
#include "utterance_tn.h"

class TAEngine;

class TNEngine {
public:
    static constexpr int kOutBufBytes = 4096;
    static constexpr int kSegBufBytes = 10240;
    static constexpr int kLetterBytes = 256;

    TNEngine();
    ~TNEngine() {}

    bool Initial(const char* fn, TAEngine* ta, int languageMode, int txt_data_version);
    // Normalises parse_in into parse_out (kOutBufBytes). False also when the normalised text
    // would not fit; output_full() then tells so, and a shorter input may succeed.
    bool engine_parse_txt(const char* parse_in, char* parse_out);
    bool output_full() const { return output_full_; }
    // Records of the next segment of parse_str (record 0 the head record), or null; nUtt
    // receives their number. Null with nUtt 0: nothing to speak in this segment.
    etts::Utterance_syllable* get_engine_utt(char* parse_str, char** parse_segment_next, int& nUtt);
    bool Free();

    bool InitialTN(const char* fn, TAEngine* ta, int languageMode);
    bool InitialDH();
    bool InitialPL();
    bool parse_txt_tn(const char* input, char* output, const int OUT_BUF_SIZE);
    bool ParseTxtPL(const char* input, char* output);
    int get_tn_utt(char* parse_str, char** parse_segment_next, etts::Utterance_syllable** pUtt, int& nUtt);
    int GetUttDH(etts::Utterance_syllable* pUtt, int nUtt);
    bool get_active_tn_dh_model();
    bool parse_txtdh(const char* input, char* output, const int OUT_BUF_SIZE);
    bool FreeTN();
    bool free_dh();
    bool FreePL(bool freeFlag);

    etts::MapData _map_data;
    PosTag postag;
    TemplRuleTbl* tbl;  // the context readers' rule tables (points at rule_tables_)
    etts::Function func;
    etts::RegexTN regexTN;
    UtteranceTN uttTN;
    PostProcTN txtProc;
    TAEngine* pTA;
    etts::FunctionDH funcdh;
    etts::RegexDH regexDH;
    etts::FunctionPL funcpl;
    etts::RegexPL regexPL;
    int32_t _txt_data_version;
    char _tn_segment_next[kOutBufBytes];
    char TN_Rule[256];
    char Funcdatadir[256];
    tag_poi_user_data_msg* poi_handle;
    char PL_Rule[256];

private:
    bool output_full_ = false;
    // Work buffers of the segment steps, kept with the engine rather than on the stack.
    char cut_[kSegBufBytes];
    char letter_text_[kSegBufBytes];
    char filtered_[kSegBufBytes];
    char letters_[kLetterBytes];
    TemplRuleTbl rule_tables_;
};
