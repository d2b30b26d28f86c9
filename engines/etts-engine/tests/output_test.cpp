/*
 * Checks how finished PCM reaches the output callback: the chunk sizes, the halved rate, the stop
 * request and the word count that goes with each chunk. The fixture points the output globals at
 * its own members and installs a recording callback, so a test calls the output functions and then
 * reads the recorded deliveries. These functions share state through the globals, so the progress
 * tests depend on the order of calls: totals first, then a sentence, then its audio, then its
 * finish.
 */
#include <gtest/gtest.h>

#include <vector>

#include "etts_stand_ins.h"
#include "tts_output.h"

namespace {

struct Delivery {
    unsigned samples;
    int words;
    bool null_pcm;
};

std::vector<Delivery>* g_seen = nullptr;
int g_stop_after = -1;

// Asks for a stop once more than g_stop_after deliveries were recorded: with 0 the very first one
// returns 1, with -1 none does.
int record(char* pcm, unsigned samples, int words, void*) {
    g_seen->push_back({samples, words, pcm == nullptr});
    return (g_stop_after >= 0 && static_cast<int>(g_seen->size()) > g_stop_after) ? 1 : 0;
}

class Output : public ::testing::Test {
protected:
    // The globals outlive a test, so each is set again here; a stop count left by another test
    // would otherwise end this one's output early.
    void SetUp() override {
        g_seen = &seen_;
        g_stop_after = -1;
        wav_ = callback_wav_output{};
        pos_ = callback_position_output{};
        wav_.m_pfnTTSSynthOutput = record;
        g_wav_output = &wav_;
        g_position_output = &pos_;
        stages_ = etts_test::stand_in_stages();
        g_down_sampler_ops = stages_.down_sampler;
        pcm_.assign(8000, 100);
    }
    void TearDown() override {
        // The handle is released through the stage table, so this must come before
        // g_down_sampler_ops is cleared.
        if (wav_.h_ds_handle) g_down_sampler_ops->down_sampling_uninit(wav_.h_ds_handle);
        g_wav_output = nullptr;
        g_position_output = nullptr;
        g_down_sampler_ops = nullptr;
        g_seen = nullptr;
    }
    void use_down_sampler() {
        ASSERT_EQ(0, g_down_sampler_ops->down_sampling_init(&wav_.h_ds_handle));
        wav_.p_ds_buf = ds_buf_;
        wav_.b_use_down_samp = 1;
    }
    char* pcm() { return reinterpret_cast<char*>(pcm_.data()); }
    std::vector<Delivery> seen_;
    callback_wav_output wav_;
    callback_position_output pos_;
    etts_stage_ops stages_;
    std::vector<short> pcm_;
    // The constant counts bytes and a short takes two, hence the division.
    short ds_buf_[kDownSampleBufBytes / 2];
};

TEST_F(Output, ChunksOf3120) {
    EXPECT_EQ(0, zq_tts_callback_output_data(pcm(), 0, 0));
    EXPECT_TRUE(seen_.empty());
    // 7000 samples go out as 3120 + 3120 + 760; the zero-length call before it succeeds without a
    // callback.
    EXPECT_EQ(0, zq_tts_callback_output_data(pcm(), 7000, 0));
    ASSERT_EQ(3u, seen_.size());
    EXPECT_EQ(3120u, seen_[0].samples);
    EXPECT_EQ(3120u, seen_[1].samples);
    EXPECT_EQ(760u, seen_[2].samples);
    EXPECT_EQ(5, zq_tts_callback_output_data(nullptr, 10, 0));
    EXPECT_EQ(5, zq_tts_callback_output_data(pcm(), -1, 0));
    g_wav_output = nullptr;
    EXPECT_EQ(5, zq_tts_callback_output_data(pcm(), 10, 0));
    EXPECT_EQ(5, zq_tts_callback_output_data_flush());
}

TEST_F(Output, StopOnFirstChunk) {
    g_stop_after = 0;
    // The callback's 1 turns into -1 for the caller, and the two remaining chunks are not
    // delivered.
    EXPECT_EQ(-1, zq_tts_callback_output_data(pcm(), 7000, 0));
    EXPECT_EQ(1u, seen_.size());
}

TEST_F(Output, DownSampledToHalfRate) {
    use_down_sampler();
    EXPECT_EQ(0, zq_tts_callback_output_data(pcm(), 3120, 0));
    ASSERT_EQ(1u, seen_.size());
    EXPECT_EQ(1560u, seen_[0].samples);
    seen_.clear();
    // Of 100 samples 80 are converted to 40 and 20 wait for more input; the earlier 3120 left no
    // remainder. The flush fills the 20 up to 80, which gives 40 again, and a second flush finds
    // nothing to deliver.
    EXPECT_EQ(0, zq_tts_callback_output_data(pcm(), 100, 0));
    ASSERT_EQ(1u, seen_.size());
    EXPECT_EQ(40u, seen_[0].samples);
    EXPECT_EQ(0, zq_tts_callback_output_data_flush());
    ASSERT_EQ(2u, seen_.size());
    EXPECT_EQ(40u, seen_[1].samples);  // the 20 carried samples padded with zeros
    EXPECT_EQ(0, zq_tts_callback_output_data_flush());
    EXPECT_EQ(2u, seen_.size());
}

TEST_F(Output, DownSamplingWithoutADownSamplerFails) {
    wav_.b_use_down_samp = 1;  // switched on, but nothing was made
    EXPECT_EQ(8, zq_tts_callback_output_data(pcm(), 100, 0));
    EXPECT_EQ(5, zq_tts_callback_output_data_flush());
    EXPECT_TRUE(seen_.empty());
}

TEST_F(Output, ProgressFollowsTheAudio) {
    zq_tts_callback_set_synth_text_byte_num(20);
    zq_tts_callback_init_text_word_num_ex(10);
    zq_tts_callback_set_sent_text_byte_num(8, 4);
    zq_tts_callback_set_major_text_word_num(4);
    // The sentence has 4 words over 100 frames, so each step of 25 frames moves the count on by
    // one word.
    zq_tts_callback_set_cur_sentence_frame_num(0, 0, 100);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(0, zq_tts_callback_output_data(pcm(), 10, 0));
        zq_tts_callback_output_voice_done(25);
    }
    zq_tts_callback_output_data_flush();
    zq_tts_callback_major_finish();
    EXPECT_EQ(4, wav_.m_word_num);
    EXPECT_EQ(0, zq_tts_callback_one_sent_finish());
    zq_tts_callback_set_sent_text_byte_num(12, 6);
    ASSERT_EQ(0, zq_tts_callback_output_data(pcm(), 10, 0));
    EXPECT_EQ(0, zq_tts_callback_one_sent_finish());
    zq_tts_callback_output_word_num_last();
    std::vector<int> words;
    for (const Delivery& d : seen_) words.push_back(d.words);
    // Each chunk carries the count reached before its own frames are reported done: 0 to 3 in the
    // loop, then 4 when the second sentence starts. The last call jumps to the total of 10.
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 10}), words);
    EXPECT_TRUE(seen_.back().null_pcm);
    EXPECT_EQ(0u, seen_.back().samples);
    EXPECT_EQ(-1, zq_tts_callback_one_sent_finish());  // no sentence under way
}

TEST_F(Output, PrerecordedDeliveryReportsTheWholeSentence) {
    zq_tts_callback_init_text_word_num_ex(8);
    zq_tts_callback_set_sent_text_byte_num(8, 4);
    // With 1 as the last argument the three chunks all report 0 words, and the sentence's 4 are
    // added only when it finishes.
    ASSERT_EQ(0, zq_tts_callback_output_data(pcm(), 7000, 1));
    for (const Delivery& d : seen_) EXPECT_EQ(0, d.words);
    EXPECT_EQ(7000, pos_.m_cur_sent_cumulate_frame_num);
    zq_tts_callback_one_sent_finish();
    EXPECT_EQ(4, wav_.m_word_num);
}

TEST(CharacterCount, GbkCharacters) {
    // The literal is split because a b straight after \xBA would be read as another hex digit.
    EXPECT_EQ(3, zq_tts_callback_calc_text_word_num("a\xBA\xBA" "b"));
    EXPECT_EQ(2, zq_tts_callback_calc_text_word_num("a\xBA\xBA" "b", 3));
    EXPECT_EQ(2, zq_tts_callback_calc_text_word_num("a\xBA"));  // a lone lead byte counts once
    EXPECT_EQ(1, JustIsSingleOrDoubleByte("a"));
    EXPECT_EQ(0, JustIsSingleOrDoubleByte("\xBA"));
}

}  // namespace
