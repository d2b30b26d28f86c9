#pragma once
// Layout of the synthesis data files (info block, resource head, section table) and the
// readers of their head and version.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "mem_stack.h"
#include "tts_error.h"

struct TTSDataVersionInfo {
    char mDate[16];
    char mSpeaker[16];
    unsigned char mLanguage;
    unsigned char mCategory;
    unsigned char mGender;
    char mDataMD5[33];
    unsigned char _m_quality;
};

struct VER_DEF {
    uint8_t version;
    uint8_t patchlevel;
    uint8_t sublevel;
    uint8_t extraversion;
};

enum TTS_LITE_RES_TYPE {
    TTS_LITE_RES_TEXT_ANALYSIS = 1,
    TTS_LITE_RES_SPEECH_MODEL = 2,
    TTS_LITE_RES_OLD_QORVALTIK_SPEECH_MODEL = 3,
    TTS_LITE_RES_TEXT_DOMAIN_DICT_ANALYSIS = 4,
    TTS_LITE_RES_TEXT_ANALYSIS_ENG = 5,
    TTS_LITE_RES_SPEECH_MODEL_ENG = 6,
};

struct TTS_LITE_RES_HEAD {
    VER_DEF res_data_ver;
    uint32_t res_type;
    uint32_t tag;
    unsigned char rev[32];
};

enum TTS_RES_TYPE {
    TTS_DATA_CONF = 0,
    TTS_DATA_TEXT_ANAL = 1,
    TTS_DATA_HTS_MAN = 2,
    TTS_DATA_HTS_ENG = 3,
    TTS_DATA_CONTEXTDB_IDX = 4,
    TTS_DATA_CONTEXTDB_DAT = 5,
    TTS_DATA_SPEECHDB_DAT = 6,
    TTS_DATA_DNN_MAN = 7,
    TTS_DATA_DNN_ENG = 8,
    TTS_DATA_TEXT_DOMAIN_DICT_ANALYSIS = 9,
    TTS_DATA_TEXT_ANAL_ENG = 10,
    TTS_DATA_RAW_VOICE = 11,
    TTS_DATA_END = 12,
};

struct TTS_RES_SEC {
    uint32_t type;
    uint32_t offset;
    uint32_t len;
    uint32_t stat;
};

// Configuration record of section 0 (33400 bytes, little-endian, read as stored).
struct TTSCONF {
    int32_t m_hTextLibArrMark[2];
    int32_t m_hHtsLibArrMark[3][10];
    int32_t m_cAudLibAmountArr[3];
    char m_pLibName[3][10][256];
    char m_pLibDesc[3][10][256];
    char m_pLibPath[256];
    int32_t m_nLoadSpeechDBFlag;
    int32_t m_hSpeechDBArrMark[3][10];
    int32_t m_cSpeechDBAmountArr[3];
    char m_pDBName[3][10][256];
    char m_pDBDesc[3][10][256];
    int32_t m_nModifyPitch;
    char m_pLogConf[256];
    char m_pLabGenLogConf[256];
    char m_pStringConf[256];
    char m_pConfPath[256];
    int32_t m_nLangSupported[3];
    int32_t m_nInitAudLibIndexArray[3];
    int32_t m_nPinyinSysIdx[3];
    int32_t m_nLangModeMark;
    float m_fPreDefPlaySpeed;
    float m_fPreDefPitchRatio;
    float m_fPreDefVolume;
    int32_t m_nNLPMethod;
    int32_t m_nUsingTarvenNER;
    int32_t m_nTokenType;
    int32_t m_nPLModel;
    char m_pCRFPath[4][256];
    int32_t m_nUsingGV;
    int32_t m_nApplyCRF4Dur;
    int32_t m_nOnlyDuoYinZi;
    float m_fIphAlpha;
    float m_fIphBeta;
    float m_fPphAlpha;
    float m_fPphBeta;
};
static_assert(sizeof(TTSCONF) == 33400, "TTSCONF keeps its file layout");
static_assert(offsetof(TTSCONF, m_nLangSupported) == 32280, "TTSCONF keeps its file layout");
static_assert(offsetof(TTSCONF, m_nOnlyDuoYinZi) == 33380, "TTSCONF keeps its file layout");

// File geometry.
constexpr long kInfoBlockSize = 256;
constexpr long kResHeadSize = 44;
constexpr long kSectionCountOffset = 300;
constexpr long kSectionTableOffset = 304;
constexpr long kSectionRecordSize = 16;
constexpr int kMaxSectionCount = 4096;
constexpr long kTtsConfSize = 33400;

ETTS_EXPORT int DataVersion_GetParam(const char* dataFile, const char* inputType, char* outputStr);
int data_version_get_param_pf(FILE* fp, const char* key, char* output);
int get_data_file_version(FILE* fp);
ETTS_EXPORT int DataVersion_CheckMD5(const char* dataFile);
// One-line JSON answers: the data versions, domains, languages and qualities the engine takes,
// and what one data file (or domain file) holds. 0; 11 while another engine call runs; 5 for
// no buffer; 6 (engine) or 3 (file) when the text does not fit, the text so far kept.
ETTS_EXPORT int EngineVersion_GetJsonParam(char* outputStr, const int out_buf_size);
ETTS_EXPORT int DataVersion_GetJsonParam(const char* dataFile, char* outputStr, const int out_buf_size);

int zq_tts_engine_check_res_heard(TTS_LITE_RES_HEAD* head);
int zq_tts_engine_read_file_head(FILE* fp, TTS_LITE_RES_TYPE& expected);
int zq_tts_engine_just_mode_type(const char* path, TTS_LITE_RES_TYPE* type);
int read_resource_type(const char* path, TTS_LITE_RES_TYPE& type);

// Reads the section count and table of an open data file into a buffer of the given pool.
// Every present section must lie inside the file. 0, or TTS_ERR_CONFIG for a bad count or
// table, TTS_ERR_MEMORY when the pool has no room.
int read_section_table(FILE* fp, mem_stack_handle stack, mem_stack_type pool, TTS_RES_SEC** table, int* count);

// What keeps a file from loading as a model of one of the kinds in `kinds` (bit 1 << type per
// TTS_LITE_RES_TYPE; 0 for any kind), in words for an error text: the reader's reason ("No such
// file or directory", "Is a directory"), "empty file", "not an offline voice", "an English text
// model, not a Chinese text model", "cut short", "damaged (...)"; empty when the file's head,
// section table and check sum are whole.
std::string data_file_fault(const char* path, unsigned kinds);
