#pragma once
// Delivery of PCM to the application's output callback in chunks of at most 3120 samples,
// optionally halved to 8 kHz, with a words-spoken estimate that only grows.

// The application's output callback: 16-bit mono samples, their count, words spoken so far and
// the synthesis call's user pointer. A non-zero result stops the synthesis.
typedef int (*callback_etts_synth_output)(char* pcm, unsigned int samples, int words_spoken, void* user);

// The down-sampler of the acoustic side (16 kHz to 8 kHz in blocks of 80 samples).
struct etts_down_sampler_ops {
    int (*down_sampling_init)(void** handle);
    int (*down_sampling_uninit)(void* handle);
    int (*down_sampling_start)(void* handle);
    int (*down_sampling_callback)(void* handle, short* in, int in_count, short* out, int* out_count);
    int (*down_sampling_last_output)(void* handle, short* out, int* out_count);
};

constexpr int kWavChunkSamples = 3120;
constexpr int kDownSampleBufBytes = 3136;

struct callback_wav_output {
    callback_etts_synth_output m_pfnTTSSynthOutput;
    void* m_pvUserParam;
    char szWavBuf[kWavChunkSamples * 2];
    char b_use_down_samp;
    void* h_ds_handle;
    short* p_ds_buf;
    int m_word_num;
};

struct callback_position_output {
    int m_cur_sent_all_frame_num;
    int m_cur_sent_cumulate_frame_num;
    int m_synth_all_text_byte_num;
    int m_cur_sent_text_byte_num;
    int m_cur_sent_text_word_num;
    int m_cur_major_text_cumulate_word_num;
    int m_cur_major_text_word_num;
    // Characters spoken before the current sentence, and the count last reported: kept in
    // characters, not in percent of the text, so that a long text moves at every phrase.
    int m_sent_base_words;
    int m_last_output_words;
    void* m_pvUserParam;
    int m_tmp_text_word_cnt;
    int m_cur_seg_tn_offset;
    int m_cur_seg_text_len;
    char m_all_org_text[1025];
    int m_cur_tn_flag;
    int m_cur_tn_seg_flag;
    int m_language_type;
    int m_cur_sent_language_type;
};

extern callback_wav_output* g_wav_output;
extern callback_position_output* g_position_output;

// The down-sampler in use; null until the acoustic side provides one.
extern const etts_down_sampler_ops* g_down_sampler_ops;

int zq_tts_callback_output_data(char* pcm, int samples, char flag_position);
int zq_tts_callback_output_data_flush();
int zq_tts_callback_init_position();
int zq_tts_callback_set_synth_text_byte_num(int bytes);
int zq_tts_callback_init_text_word_num(const char* text);
int zq_tts_callback_init_text_word_num_ex(int count);
int zq_tts_callback_calc_text_word_num(const char* text);
int zq_tts_callback_calc_text_word_num(const char* text, int bytes);
int zq_tts_callback_init_tn_flag(const char* text, int bytes);
int zq_tts_callback_set_sent_text_byte_num(int bytes, int words);
int zq_tts_callback_set_major_text_word_num(int words);
int zq_tts_callback_set_cur_sentence_frame_num(int head_sil, int tail_sil, int voice);
int zq_tts_callback_output_voice_done(int frames);
int zq_tts_callback_major_finish();
int zq_tts_callback_one_sent_finish();
int zq_tts_callback_output_word_num_last();
int zq_tts_callback_get_all_text_byte_num();
int JustIsSingleOrDoubleByte(const char* byte);
