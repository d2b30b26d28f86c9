#pragma once
// The engine record, its resource record, the block state shared with the acoustic back end,
// and the table through which the core reaches the text and acoustic stages.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "data_version.h"
#include "mem_stack.h"
#include "tts_error.h"
#include "tts_output.h"
#include "utterance.h"
#include "zq_etts.h"

struct TTS;
struct TTSRESOURCE;

// The bytes of a model file, read into a copy of exactly its size (null when it cannot be
// opened or read, or is empty): the engine loads from it and keeps it while the model is loaded.
std::shared_ptr<const std::vector<char>> etts_model_file_bytes(const char* path);

enum Sp_Mode { SP1_SP2_MODE = 0, SP1_MODE = 1, NOSP_MODE = 2 };

enum _TAG_TTS_TEXT_STATE { TTS_TEXT_STATE_HAVE_MORE_TEXT = 0, TTS_TEXT_STATE_ALL_TEXT_FINISH = 1 };
typedef _TAG_TTS_TEXT_STATE TTS_TEXT_STATE;

struct engine_control {
    char bIsNeedTextAnalysisAndHtsState;
    char bCurSentenceWillFinish;
    TELEMENT* pStartPhrase;
    TELEMENT* pStartState;
    TELEMENT* pEndState;
    int nMaxSynthPhoneCnt;
    char bFindExpandMphrase;
    TELEMENT* pExpandWordStart;
    TELEMENT* pExpandWordEnd;
};

// Entry points of the stages that sit beside the core: the Chinese and English text front
// ends, the acoustic back ends with their down-sampler, the prerecorded voice, the voice
// markup and the decoder of stored audio. A null entry means the stage is not present:
// loading a model that needs it fails, and the markup and prerecorded-voice steps are skipped.
struct etts_stage_ops {
    // Chinese text library from the open text-model file: 0, or -1.
    int (*text_lib_initial_chs)(FILE* fp, TTS_RES_SEC* sections, int count, tag_mem_stack_array* stack, void** lib);
    int (*text_lib_uninitial_chs)(void* lib, tag_mem_stack_array* stack);
    // Chinese text record: 0, or 2.
    int (*text_initial_chs)(void* lib, int dialect, int pinyin_system, TTSCONF* conf, void** text, TTSRESOURCE* res);
    int (*text_handle_chs_free)(void* text, tag_mem_stack_array* stack);
    void (*text_set_sp_mode)(void* text, Sp_Mode mode);
    int (*ta_engine_del_dict)(void* lib, const char* name);
    // Stacks the segmentation dictionary of a domain data file (members read from the shared
    // data file): 1, or 0 for a refused path.
    int (*ta_engine_add_dict)(void* lib, const char* path);
    // English text library: 0, 1 or 22; record: 0 or 1.
    int (*text_lib_initial_eng)(FILE* fp, TTS_RES_SEC* sections, int count, tag_mem_stack_array* stack, void** lib);
    int (*text_lib_uninitial_eng)(void* lib);
    int (*text_initial_eng)(void* lib, void** text, TTSRESOURCE* res, TTS* tts);
    void (*text_handle_eng_free)(void* text, tag_mem_stack_array* stack);
    // Next sentence of text into utt, rest through next: 0, 2 or 8.
    int (*text_analysis)(TTS* tts, char* text, TUTTERANCE* utt, char** next);
    // Next English sentence of text into utt through the English text record, rest through
    // next and whether the rest starts with an English word through next_is_english: 0, or the
    // failing stage's code.
    int (*text_analysis_eng)(void* text_eng, char* text, TUTTERANCE* utt, char** next, bool* next_is_english);

    void (*reset_acoustic_globals)();
    // Acoustic models of an open speech-model file for language 0 (Chinese) or 2 (English):
    // libraries, back-end handles in m_hHts / m_hDnn, linked to the engine; path is the file's
    // (files that go with a voice are looked for beside it). 0, or 3.
    int (*speech_load)(TTS* tts, FILE* fp, TTS_RES_SEC* sections, int count, int language, const char* path);
    void (*speech_free)(TTS* tts, int language);
    void (*speech_set_ratios)(TTS* tts, float speed, float pitch, float volume);
    void (*speech_set_voice_data_mode)(TTS* tts, char mode);
    // One block of the sentence through the language's back end: 0 done, 1 no speech,
    // -1 stopped by the output callback, else a failure.
    int (*synth_block)(TTS* tts, TUTTERANCE* utt, int language, unsigned char* buf, unsigned int* len);
    const etts_down_sampler_ops* down_sampler;

    // Prerecorded voice of the speech model: 0 played, 1 not held, -2 stopped, else failure.
    int (*raw_voice_res_init)(TTS* tts, FILE* fp, uint32_t offset, uint32_t length);
    void (*raw_voice_res_free)(TTS* tts);
    int (*raw_voice_synthesis)(TTS* tts, const char* segment, int length, float volume);
    // Domain file of prerecorded sentences: 0, or non-zero when refused.
    int (*domain_init)(FILE* fp, void** record);
    void (*domain_uninit)(void* record);
    // Voice markup: length of a leading header (0 when none); labels turned into plain text
    // in place (length updated); markup-mode synthesis of a whole text (0, -1 stop, or a code).
    int (*xml_header_length)(const char* text, int length);
    int (*xml_voice_text)(TTS* tts, char* text, int* length);
    int (*custom_xml_synthesis_main)(TTS* tts, const char* text, int length);
    // Decoder of a stored audio stream (domain encoder types 0 to 2), whole stream in one call
    // (continuation 0): PCM bytes through output_bytes; 0, or a negative code. Null: such
    // recordings cannot be played.
    int (*speech_dec)(char* data, int length, short* output, int* output_bytes, int capacity, int continuation);
};

// The core's own table: the prerecorded-voice, domain-file and markup entries are set, every
// other stage is null. It is installed from the start.
etts_stage_ops etts_default_stages();
// Installs the stage table (copied); null restores the default table.
void etts_set_stages(const etts_stage_ops* ops);
const etts_stage_ops& etts_stages();
// The first engine initialisation installs the shipped tables of every stage library when no
// table was installed before, through a weak reference to etts_install_shipped_stages() (defined
// above the stage libraries; without it, as in tests that install their own tables, nothing).

struct TTSSET {
    char m_cSingleSentence;
    float m_fSpeedRatio;
    float m_fVolumeRatio;
    float m_fSilDurRatio;
    float m_fPitchRatio;
    int m_nCurAudLibIndex[3];
};

struct TTS_LITE_DATA_INFO {
    uint32_t real_segdict_size;
    char using_uncomp_segdict;
};

struct TTSRESOURCE {
    void* m_hTextLibArr[2];
    void* m_hHtsLibArr[3][10];
    void* m_hDnnLibArr[3][10];
    int m_nLoadSpeechDBFlag;
    void* m_hSpeechDBArr[3][10];
    TTSCONF m_hConf;
    TTS_LITE_DATA_INFO lite_data_info;
    time_used m_time_used;
    tag_mem_stack_array* p_mem_stack_arr;
    void* m_p_domain_msg;
    FILE* m_fp_domain;
    void* raw_voice_res;
    char m_b_unit_selection_engine;
    FILE* m_fp_res_text;
    FILE* m_fp_eng_res_text;
    FILE* m_fp_res_speech;
    FILE* m_fp_eng_res_speech;
    long h_seg_sent;
};

constexpr int kSegmentBufBytes = 25600;
constexpr int kCurTextBytes = 4096;

struct TTS {
    TTSRESOURCE* m_pTTSResource;
    void* m_hText[3];
    void* m_hHts[3];
    void* m_hDnn[3];
    void* m_hUnitSelection[3];
    char m_cTTSStatus;
    char m_cTTSStopSynth;
    TTSSET m_TTSSet;
    int m_nLangSupported[3];
    int m_nSynSectionStartFlag;
    TUTTERANCE* m_pUtterance;
    void* m_pTextGrid;
    callback_wav_output m_wav_output;
    callback_position_output m_position_output;
    char aCurPersonIndex[3];
    float fCurVolume;
    float fCurSpeed;
    float fCurPitch;
    void* m_hMutiHts[3][10];
    void* m_hMutiUnitSelection[3][10];
    char szTextBuf[kSegmentBufBytes];
    char psz_cur_text[kCurTextBytes];
    char* pszNxtText;
    tag_mem_stack_array* p_mem_stack_array;
    engine_control my_engine_control;
    int m_open_domain_data;
    int m_open_XML;
    char b_open_voice_data_mode;
    // Levels last set, reported by zq_etts_get_param.
    int n_volume_level;
    int n_speed_level;
    int n_pitch_level;
    // Set when the last failure of zq_tts_session_get_audio was the text's analysis (the text
    // cannot be said), not the back end.
    char b_analysis_refused;
};
typedef TTS* TTSHANDLE;

extern int g_e_speaker;
// The speaker whose segments take the persona's DH rules.
constexpr int kEttsDhPersonaSpeaker = 6;
extern int g_vocoder_optim_level;

// Maps a speech model's speaker name to its number; 0 for a name not in the catalogue.
int etts_speaker_number(const char* speaker);

// Model loads of the data files.
int zq_tts_engine_init_text_model(const char* path, TTS* tts, TTS_LITE_RES_TYPE type);
int zq_tts_engine_init_chs_speech_model(const char* path, TTS* tts, TTS_LITE_RES_TYPE type);
int zq_tts_engine_init_eng_speech_model(const char* path, TTS* tts, TTS_LITE_RES_TYPE type);

// Session loop.
int zq_tts_session_synthesis(t_handle hTTSHandle, const char* pText, int nTextLen, void* pvUserParam);
int zq_tts_session_set_text(t_handle hTTSHandle, const char* pText, int nTextLen);
int zq_tts_session_get_audio(t_handle hTTSHandle, unsigned char* pBuf, unsigned int* pBufLen, TTS_TEXT_STATE* pState);
int zq_tts_session_just_synth_status(TTSHANDLE hTTS, TUTTERANCE* pUtterance, TTS_TEXT_STATE* pState);
int calc_cur_major_phrase_word_num(TUTTERANCE* pUtterance, engine_control* p_engine_control);
