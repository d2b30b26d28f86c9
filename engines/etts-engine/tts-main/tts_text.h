#pragma once
// The Chinese text record of an engine and the pinyin services of the Chinese text analyser
// that the tree conversion and the labeller use.
#include <cstdint>

#include "pos_token.h"
#include "tts_engine.h"
#include "utterance_syllable.h"

struct TEXTSET {
    char m_cReturnIsEnd;
    char m_cReadPunc;
};

struct TTEXT {
    void* m_hTextLib;
    void* m_hNlpSession;
    TEXTSET m_TextSet;
    char m_cDialectIndex;
    signed char m_cPinYinSystemIndex;
    int nContainLetter;
    int nLetWordNum;
    char cLetWord[85][51];
    int DATA_VERSION;
    Sp_Mode SPFLAG;
    bool skip_erhua_proc;
    TTSCONF* m_pConf;
    time_used* p_time_val;
    tag_mem_stack_array* p_mem_stack_handle;
    // The English front end found that the rest of the segment starts with an English word.
    bool next_is_english;
};

// Pinyin tables of the Chinese text analyser.
struct etts_pinyin_ops {
    uint16_t (*GetiCodeMandarin)(const char* pinyin);
    int (*Get_SeperatePinyin)(uint16_t code, char* initial, char* final_, int* tone, int dialect);
    int (*IsVowelMandarin)(const char* phone);
    int (*IsVowelCantonese)(const char* phone);
    int (*IsVowelEngLetter)(const char* phone);
};

// Installs the pinyin services (copied); null removes them.
void etts_set_pinyin_ops(const etts_pinyin_ops* ops);
const etts_pinyin_ops& etts_pinyin();

// Services of the Chinese text analyser, its prosodic-break engine and its polyphone engine
// that the normaliser and the text library call; ta, pl and dyz are the engine objects. The
// initialisers and the record passes return 1 for success and 0 for failure.
struct etts_analyser_ops {
    // Running index of a word in the analyser's dictionaries, or -1 when none holds it.
    int (*ta_get_word_index)(void* ta, const char* word);

    void* (*ta_create)();
    void (*ta_destroy)(void* ta);
    // Mode 0 loads everything under the member prefix, mode 1 adds its two dictionaries.
    int (*ta_initial)(void* ta, const char* prefix, int mode);
    // Words, tags and pinyin of the records: type 0 CRF, 1 and 2 dictionary segmentation.
    int (*ta_process_utt)(void* ta, etts::Utterance_syllable* utt, int count, int type);
    int (*is_ta_exist_crf_model)(void* ta);
    int (*ta_engine_free)(void* ta);
    int (*ta_engine_del_dict)(void* ta, const char* prefix);
    // Word tokens of text (capacity tokens at most, zeroed): their number, 0 on failure.
    int (*Tag)(void* ta, const char* text, pos_token_t* tokens, int capacity, int type);

    void* (*pl_create)();
    void (*pl_destroy)(void* pl);
    int (*pl_initial)(void* pl, const char* prefix, void* ta, int data_version);
    int (*pl_process_utt)(void* pl, etts::Utterance_syllable* utt, int count);
    void (*pl_free)(void* pl);

    void* (*dyz_create)();
    void (*dyz_destroy)(void* dyz);
    int (*dyz_initial)(void* dyz, const char* prefix);
    // Readings, tone changes and erhua by type and run mode; erhua may lower *count.
    int (*dyz_process_utt)(void* dyz, etts::Utterance_syllable* utt, int* count, int type, int mode);
    void (*dyz_free)(void* dyz);
};

// Installs the analyser services (copied); null removes them.
void etts_set_analyser_ops(const etts_analyser_ops* ops);
const etts_analyser_ops& etts_analyser();

enum Utt_type { UTT_SENTENCE = 0, UTT_MAJOR = 1, UTT_MINOR = 2, UTT_WORD = 3, UTT_SYLLABLE = 4 };

// Builds the syllable to sentence levels from the records (count includes record 0): 0, or -1.
int Convert(TTEXT* hText, TUTTERANCE* utterance, etts::Utterance_syllable* syllables, int count);

enum TTS_MOUDLE { TTS_BEGIN = 0, TTS_TN, TTS_TA, TTS_PL, TTS_ZY, TTS_PHONE, TTS_HTS, TTS_END };
extern TTS_MOUDLE g_stop_module;

// Adds the phone level with full-context labels: 0, 30 (stopped), 2, 1 or 22.
int Phoneme(TTEXT* hText, TUTTERANCE* utterance);
