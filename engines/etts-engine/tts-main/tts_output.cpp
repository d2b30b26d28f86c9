/*
 * Sends PCM out through g_wav_output while g_position_output holds the counters behind the
 * words-spoken estimate; the position steps do nothing while that record is null. A text first
 * sets its byte and character totals, a sentence its character count and a phrase its word count.
 * Delivered samples are then turned into a share of the phrase's words, and report_words stores
 * the result in the wav record, where the next chunk picks it up. The phrase and sentence
 * finishers raise the count to the whole phrase or sentence, and the last call reports the full
 * total.
 */
#include "tts_output.h"

#include <cmath>
#include <cstring>

callback_wav_output* g_wav_output = nullptr;
callback_position_output* g_position_output = nullptr;
const etts_down_sampler_ops* g_down_sampler_ops = nullptr;

namespace {

// Half a chunk is 1560 samples, or 3120 bytes as shorts, which fits the 3136 bytes of
// kDownSampleBufBytes.
constexpr int kDownSampleCapacity = kWavChunkSamples / 2;

int round_half(double x) { return static_cast<int>(std::floor(x + 0.5)); }

// Characters of the first `bytes` bytes; a lone lead byte at the end counts as one character
// and nothing past the limit is read.
int count_chars(const char* text, int bytes) {
    if (!text) return 0;
    int n = 0;
    for (int i = 0; i < bytes && text[i];) {
        // The bound is tested before text[i + 1] is read. A high byte followed by the terminator
        // advances by one, so the loop still meets the terminator instead of stepping over it.
        bool two = static_cast<unsigned char>(text[i]) >= 0x80 && i + 1 < bytes && text[i + 1];
        i += two ? 2 : 1;
        ++n;
    }
    return n;
}

}  // namespace

// Null gives 0, the same answer as a byte of 0x80 or more.
int JustIsSingleOrDoubleByte(const char* byte) {
    return byte && static_cast<unsigned char>(*byte) < 0x80 ? 1 : 0;
}

// samples counts 16-bit values, not bytes, although pcm is a char pointer. Returns 5 for a missing
// output or bad arguments, 8 for the down-sampler and -1 when the application asks to stop.
int zq_tts_callback_output_data(char* pcm, int samples, char flag_position) {
    callback_wav_output* w = g_wav_output;
    if (!w || !pcm || samples < 0) return 5;
    if (samples == 0) return 0;
    // The whole buffer becomes the frame total of the phrase. With 8000 samples and a phrase of 4
    // words, the chunks are 3120, 3120 and 1760, and the phrase share after them is 2, 3 and 4
    // words.
    if (flag_position == 1) zq_tts_callback_set_cur_sentence_frame_num(0, 0, samples);
    auto* in = reinterpret_cast<short*>(pcm);
    for (int done = 0; done < samples;) {
        int chunk = samples - done < kWavChunkSamples ? samples - done : kWavChunkSamples;
        if (!w->m_pfnTTSSynthOutput) return 5;
        if (w->b_use_down_samp) {
            // Never touch a down-sampler that was not made.
            if (!w->h_ds_handle || !w->p_ds_buf || !g_down_sampler_ops) return 8;
            memset(w->p_ds_buf, 0, kWavChunkSamples);
            // Goes in as the room in the buffer, in samples, and comes back as the number written.
            // It must be set again for each chunk, and a result of 0 skips the application's
            // callback.
            int produced = kDownSampleCapacity;
            if (g_down_sampler_ops->down_sampling_callback(w->h_ds_handle, in + done, chunk, w->p_ds_buf, &produced) != 0)
                return 8;
            if (produced > 0 &&
                w->m_pfnTTSSynthOutput(reinterpret_cast<char*>(w->p_ds_buf), static_cast<unsigned>(produced),
                                       w->m_word_num, w->m_pvUserParam) != 0)
                return -1;
        } else if (w->m_pfnTTSSynthOutput(reinterpret_cast<char*>(in + done), static_cast<unsigned>(chunk),
                                          w->m_word_num, w->m_pvUserParam) != 0) {
            return -1;
        }
        // Counted in input samples even when the output was halved, because the total set above is
        // in input samples too. It runs after delivery, so a chunk carries the count reached
        // before it.
        if (flag_position == 1) zq_tts_callback_output_voice_done(chunk);
        done += chunk;
    }
    return 0;
}

// Fetches what the down-sampler still holds after the last chunk; without down-sampling nothing is
// held back. It leaves the position alone, since those samples were counted when they went in.
int zq_tts_callback_output_data_flush() {
    callback_wav_output* w = g_wav_output;
    if (!w) return 5;
    if (!w->b_use_down_samp) return 0;
    if (!w->h_ds_handle || !w->p_ds_buf || !g_down_sampler_ops || !w->m_pfnTTSSynthOutput) return 5;
    memset(w->p_ds_buf, 0, kDownSampleBufBytes);
    int produced = kDownSampleCapacity;
    if (g_down_sampler_ops->down_sampling_last_output(w->h_ds_handle, w->p_ds_buf, &produced) != 0) return 5;
    if (produced > 0 && w->m_pfnTTSSynthOutput(reinterpret_cast<char*>(w->p_ds_buf), static_cast<unsigned>(produced),
                                               w->m_word_num, w->m_pvUserParam) != 0)
        return -1;
    return 0;
}

int zq_tts_callback_init_position() {
    callback_position_output* p = g_position_output;
    if (!p) return 0;
    p->m_cur_sent_all_frame_num = p->m_cur_sent_cumulate_frame_num = 0;
    p->m_synth_all_text_byte_num = p->m_cur_sent_text_byte_num = 0;
    p->m_cur_sent_text_word_num = 0;
    p->m_sent_base_words = p->m_last_output_words = 0;
    p->m_pvUserParam = nullptr;
    return 0;
}

// Restarts the estimate for a new text but keeps m_pvUserParam, which zq_etts_synthesis stores
// just before this call.
int zq_tts_callback_set_synth_text_byte_num(int bytes) {
    callback_position_output* p = g_position_output;
    if (!p) return 0;
    p->m_cur_sent_all_frame_num = p->m_cur_sent_cumulate_frame_num = 0;
    p->m_cur_sent_text_byte_num = p->m_cur_sent_text_word_num = 0;
    p->m_sent_base_words = p->m_last_output_words = 0;
    p->m_cur_sent_language_type = 0;
    p->m_synth_all_text_byte_num = bytes;
    return 0;
}

int zq_tts_callback_calc_text_word_num(const char* text) { return count_chars(text, 0x7FFFFFFF); }

int zq_tts_callback_calc_text_word_num(const char* text, int bytes) { return count_chars(text, bytes); }

int zq_tts_callback_init_text_word_num(const char* text) {
    if (g_position_output) g_position_output->m_tmp_text_word_cnt = zq_tts_callback_calc_text_word_num(text);
    return 0;
}

int zq_tts_callback_init_text_word_num_ex(int count) {
    if (g_position_output) g_position_output->m_tmp_text_word_cnt = count;
    return 0;
}

int zq_tts_callback_init_tn_flag(const char* text, int bytes) {
    callback_position_output* p = g_position_output;
    if (!p) return 0;
    p->m_cur_seg_tn_offset = p->m_cur_seg_text_len = p->m_cur_tn_seg_flag = 0;
    memset(p->m_all_org_text, 0, sizeof p->m_all_org_text);
    // At most 1024 of the 1025 bytes are filled, so the zeroed last byte always ends the text.
    if (text && bytes > 0) memcpy(p->m_all_org_text, text, static_cast<size_t>(bytes < 1024 ? bytes : 1024));
    return 0;
}

// Starts a sentence. The phrase sums return to zero, while m_sent_base_words stays, as only the
// end of a sentence moves it on.
int zq_tts_callback_set_sent_text_byte_num(int bytes, int words) {
    callback_position_output* p = g_position_output;
    if (!p) return 0;
    p->m_cur_sent_cumulate_frame_num = 0;
    p->m_cur_sent_text_byte_num = bytes;
    p->m_cur_sent_text_word_num = words;
    p->m_cur_major_text_word_num = p->m_cur_major_text_cumulate_word_num = 0;
    return 0;
}

int zq_tts_callback_set_major_text_word_num(int words) {
    callback_position_output* p = g_position_output;
    if (!p) return 0;
    p->m_cur_major_text_word_num = words;
    // The sum already includes the phrase now starting, so zq_tts_callback_output_voice_done
    // subtracts that phrase again to get the words before it.
    p->m_cur_major_text_cumulate_word_num += words;
    return 0;
}

int zq_tts_callback_set_cur_sentence_frame_num(int head_sil, int tail_sil, int voice) {
    callback_position_output* p = g_position_output;
    if (!p) return 0;
    p->m_cur_sent_all_frame_num = head_sil + tail_sil + voice;
    p->m_cur_sent_cumulate_frame_num = 0;
    return 0;
}

namespace {

// The words spoken so far become the count the next chunk carries, when they have grown.
void report_words(callback_position_output* p, int words) {
    const int total = p->m_tmp_text_word_cnt;
    if (words > total) words = total;
    // Equal or smaller counts are dropped, which keeps the reported number from going back when a
    // rounded estimate falls behind.
    if (words <= p->m_last_output_words) return;
    if (g_wav_output) g_wav_output->m_word_num = words;
    p->m_last_output_words = words;
}

// The sentence's own count bounds what its phrases may claim (a phrase counts syllables, and
// a number has more syllables than characters).
int within_sentence(const callback_position_output* p, int words) {
    // A sentence count of 0 means no limit is known, and the phrase figure passes unchanged.
    const int s = p->m_cur_sent_text_word_num;
    return s > 0 && words > s ? s : words;
}

}  // namespace

// Example: base 10, phrases of 3 and 4 words, and the second phrase half played. The cumulative
// sum is 7, so 7 - 4 + 2 gives 5 words in the sentence and 15 in the text, if the sentence and
// text totals allow it.
int zq_tts_callback_output_voice_done(int frames) {
    callback_position_output* p = g_position_output;
    if (!p) return 0;
    p->m_cur_sent_cumulate_frame_num += frames;
    int total = p->m_tmp_text_word_cnt;
    if (total <= 0 || p->m_cur_sent_all_frame_num <= 0) return 0;
    const int major = p->m_cur_major_text_word_num;
    // Capped at the total, so extra frames cannot claim more words than the phrase has.
    int played = p->m_cur_sent_cumulate_frame_num < p->m_cur_sent_all_frame_num ? p->m_cur_sent_cumulate_frame_num
                                                                                  : p->m_cur_sent_all_frame_num;
    int in_phrase = round_half(static_cast<double>(played) * major / p->m_cur_sent_all_frame_num);
    int in_sentence = (p->m_cur_major_text_cumulate_word_num - major) + in_phrase;
    report_words(p, p->m_sent_base_words + within_sentence(p, in_sentence));
    return 0;
}

int zq_tts_callback_major_finish() {
    callback_position_output* p = g_position_output;
    if (!p) return 0;
    // With the total at zero, later frames add no words until a new frame total is set.
    p->m_cur_sent_all_frame_num = p->m_cur_sent_cumulate_frame_num = 0;
    if (p->m_tmp_text_word_cnt > 0)
        report_words(p, p->m_sent_base_words + within_sentence(p, p->m_cur_major_text_cumulate_word_num));
    return 0;
}

int zq_tts_callback_one_sent_finish() {
    callback_position_output* p = g_position_output;
    if (!p) return 0;
    // The count is cleared below, so a second finish without a new sentence returns -1 and does
    // not add the same words to the base twice.
    if (p->m_cur_sent_text_word_num == 0) return -1;
    int total = p->m_tmp_text_word_cnt;
    int base = p->m_sent_base_words + p->m_cur_sent_text_word_num;
    if (base > total) base = total;
    if (total > 0) report_words(p, base);
    p->m_cur_sent_all_frame_num = p->m_cur_sent_cumulate_frame_num = 0;
    p->m_cur_sent_text_byte_num = p->m_cur_sent_text_word_num = 0;
    p->m_cur_major_text_word_num = p->m_cur_major_text_cumulate_word_num = 0;
    p->m_sent_base_words = base;
    return 0;
}

int zq_tts_callback_output_word_num_last() {
    callback_position_output* p = g_position_output;
    if (!p) return 0;
    // A null buffer with 0 samples carries only the final count, so the application sees the full
    // total even when the estimates stopped short of it.
    if (g_wav_output && g_wav_output->m_pfnTTSSynthOutput)
        g_wav_output->m_pfnTTSSynthOutput(nullptr, 0, p->m_tmp_text_word_cnt, g_wav_output->m_pvUserParam);
    p->m_last_output_words = p->m_tmp_text_word_cnt;
    return 0;
}

int zq_tts_callback_get_all_text_byte_num() { return g_position_output ? g_position_output->m_synth_all_text_byte_num : 0; }
