#pragma once
// Flat interface of the offline synthesis engine: one engine per process, driven from one
// thread. Texts are GBK. The output callback runs on the thread that called zq_etts_synthesis.
#include <stdint.h>

#include "tts_error.h"
#include "tts_output.h"

typedef uintptr_t t_handle;

typedef enum _TAG_TTS_PARAM_TYPE : int {
    TTS_PARAM_OUTPUT_CALLBACK = 0,
    TTS_PARAM_PERSON = 1,
    TTS_PARAM_VOICE_STYLE = 2,
    TTS_PARAM_DIGIT_MODE = 3,
    TTS_PARAM_CODING_FORMAT = 4,
    TTS_PARAM_VOLUME = 5,
    TTS_PARAM_SPEED = 6,
    TTS_PARAM_PITCH = 7,
    TTS_PARAM_BACKGROUND = 8,
    TTS_PARAM_OPEN_XML = 9,
    TTS_PARAM_PUNC_MODE = 10,
    TTS_PARAM_SYMBOL_FILTER = 11,
    TTS_PARAM_ONE_MODE = 12,
    TTS_PARAM_TWO_MODE = 13,
    TTS_PARAM_ENG_MODE = 14,
    TTS_PARAM_AUDIO_FORMAT = 15,
    TTS_PARAM_DOMAIN = 16,
    TTS_PARAM_VOCODER_OPTIM_LEVEL = 17,
    TTS_PARAM_PCM_TYPE = 18,
    TTS_PARAM_DOMAIN_SYNTH = 19,
    TTS_PARAM_VOICE_DATA_MODE = 20,
    TTS_PARAM_MAX_VALUE = 21,
} TTS_PARAM_TYPE;

// Result of TTS_PARAM_OUTPUT_CALLBACK with a null callback.
#define TTS_ERR_NULL_CALLBACK 2002

#define ZQ_ETTS_API ETTS_EXPORT

ZQ_ETTS_API int zq_etts_engine_init(const char* p_text_model_path_file, const char* p_speech_model_path_file,
                                    t_handle* p_hTTSHandle);
ZQ_ETTS_API int zq_etts_engine_eng_init(const char* p_eng_text_model_path_file,
                                        const char* p_eng_speech_model_path_file, t_handle hTTSHandle);
ZQ_ETTS_API int zq_etts_engine_reinit_data(const char* p_data_path_file, t_handle hTTSHandle);
ZQ_ETTS_API int zq_etts_engine_uninit(t_handle hTTSHandle);
ZQ_ETTS_API int zq_etts_set_param(t_handle hTTSHandle, TTS_PARAM_TYPE eParamType, unsigned long uParamValue);
ZQ_ETTS_API int zq_etts_set_param_float(t_handle h_tts_handle, TTS_PARAM_TYPE e_param_type, float param_value);
ZQ_ETTS_API int zq_etts_get_param(t_handle hTTSHandle, TTS_PARAM_TYPE eParamType, unsigned long* puParamValue);
ZQ_ETTS_API int zq_etts_synthesis(t_handle hTTSHandle, const char* pText, int nTextLen, void* pvUserParam);
ZQ_ETTS_API int zq_etts_domain_data_init(const char* pszDomainDataFileName, t_handle hTTSHandle);
ZQ_ETTS_API int zq_etts_domain_data_uninit(t_handle hTTSHandle);
// Stacks the segmentation dictionary ("seg.gbk.dict") of the domain data file on the
// analyser's dictionaries: 0; 5 for a missing argument, a path the analyser refuses or a file
// that cannot be opened; 11 before the engine is made or while a call runs; 4 for another handle;
// 3 without a Chinese text model.
ZQ_ETTS_API int zq_etts_domain_dict_data_init(const char* pszDomainDataFileName, t_handle hTTSHandle);
ZQ_ETTS_API int zq_etts_domain_dict_data_uninit(const char* pszDomainDataFileName, t_handle hTTSHandle);
ZQ_ETTS_API int zq_etts_set_log_file_name(const char* psz_log_file_name);

// Version of the engine as a number (20308); needs no engine.
ZQ_ETTS_API int zq_tts_session_get_version();
// 4 for a null handle, else 0.
ZQ_ETTS_API int zq_tts_engine_get_version(t_handle hTTSResHandle);
