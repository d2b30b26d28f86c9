#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "domain_synth.h"
#include "etts_data_writer.h"
#include "etts_stand_ins.h"
#include "etts_test_support.h"
#include "temp_dir.h"
#include "tts_engine.h"

namespace {

using etts_test::known_sample;
using etts_test::pcm_bytes;

// Samples of every callback since the last clear, so a test clears it between two playbacks it
// wants to compare separately.
std::vector<short> g_heard;
// A negative value never stops playback. Otherwise the callback asks for a stop once g_calls has
// reached this number.
int g_stop_after = -1;
// Counts on across playbacks within a test, even when g_heard is cleared, so a stop must be set
// relative to its current value.
int g_calls = 0;

// Appends the chunk before deciding on a stop, so the chunk that triggers the stop is still
// recorded. A nonzero result asks the engine to end playback.
int hear(char* pcm, unsigned samples, int, void*) {
    auto* s = reinterpret_cast<short*>(pcm);
    g_heard.insert(g_heard.end(), s, s + samples);
    ++g_calls;
    return g_stop_after >= 0 && g_calls >= g_stop_after ? 1 : 0;
}

// Writes the value low byte first over four existing bytes, so 5000 (0x1388) becomes 88 13 00 00.
// The string must already reach at + 4, since nothing is appended.
void put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string samples_bytes(const std::vector<short>& v) {
    return std::string(reinterpret_cast<const char*>(v.data()), v.size() * 2);
}

// Owns every record a test loads, along with the stages and output records that the engine reaches
// through global pointers.
class Domain : public etts_test::EngineMemory {
protected:
    void SetUp() override {
        EngineMemory::SetUp();
        ops_ = etts_test::stand_in_stages();
        etts_set_stages(&ops_);
        wav_ = callback_wav_output{};
        pos_ = callback_position_output{};
        wav_.m_pfnTTSSynthOutput = hear;
        g_wav_output = &wav_;
        g_position_output = &pos_;
        g_heard.clear();
        g_stop_after = -1;
        g_calls = 0;
    }
    void TearDown() override {
        // Refused loads are in this list too, because load() adds the record before calling
        // domain_init.
        for (auto& d : loaded_) domain_uninit(&d);
        g_wav_output = nullptr;
        g_position_output = nullptr;
        etts_set_stages(nullptr);
        EngineMemory::TearDown();
    }
    // Opens the bytes as a file and loads them; the record stays loaded for the test.
    int load(const std::string& bytes, tag_domain_msg** out = nullptr, int offset = 0) {
        // The counter gives each load its own file, so a later load can't overwrite one that an
        // earlier record still reads its voice from.
        const std::string path = dir_.file("d" + std::to_string(files_++));
        zltest::write_file(path, bytes);
        FILE* fp = fopen(path.c_str(), "rb");
        loaded_.emplace_back();
        tag_domain_msg& d = loaded_.back();
        const int rc = domain_init(fp, offset, &d);
        // The stream remains the caller's after a refusal. After a success the record keeps it for
        // reading recordings, so it must stay open here.
        if (rc != 0) fclose(fp);
        if (out) *out = &d;
        return rc;
    }
    zltest::TempDir dir_;
    int files_ = 0;
    std::vector<tag_domain_msg> loaded_;
    etts_stage_ops ops_;
    callback_wav_output wav_;
    callback_position_output pos_;
};

// The middle field of an entry is its label, left empty here. Type 4 stores plain samples that are
// played without the decoder.
ettstool::DomainSpec one_entry(const std::string& text, const std::string& voice, uint8_t type = 4) {
    ettstool::DomainSpec s;
    s.entries = {{text, "", voice}};
    s.encoder_type = type;
    return s;
}

TEST_F(Domain, LoadRefusesBadHeadsAndBodies) {
    loaded_.reserve(32);
    // The file is a 512-byte head, 11 fixed bytes, one 16-byte record, the text "ab" and two voice
    // bytes. The offsets patched below count from these sizes.
    const std::string good = ettstool::build_domain(one_entry("ab", "\x01\x02"));
    auto patched = [&](size_t at, char v) {
        std::string s = good;
        s[at] = v;
        return s;
    };
    std::string zero_count = good;
    // Within the fixed bytes, the encoder type is at 0, the sample flag at 2, the entry count at 3
    // and the start of the voice data at 7.
    put32(zero_count, 512 + 3, 0);
    std::string huge_count = good;
    put32(huge_count, 512 + 3, 0x7FFFFFFF);
    std::string long_text = good;
    put32(long_text, 512 + 11, 5000);
    std::string end_before_start = good;
    // Both values lie within the two voice bytes, so only their order can cause the refusal.
    put32(end_before_start, 512 + 11 + 8, 2);   // start 2
    put32(end_before_start, 512 + 11 + 12, 1);  // end 1
    std::string voice_past_end = good;
    // Recording ends count from the start of the voice data. It holds two bytes, so 3 is the first
    // end that lies outside it.
    put32(voice_past_end, 512 + 11 + 12, 3);
    std::string negative_start = good;
    // Read as a signed 32-bit number, this is the lowest negative value.
    put32(negative_start, 512 + 7, 0x80000000u);
    struct Case {
        const char* what;
        std::string bytes;
        int rc;
    } cases[] = {
        {"good", good, 0},
        {"encoder 5", patched(512, 5), -2},
        {"encoder 3 loads", patched(512, 3), 0},
        {"sample flag 2", patched(514, 2), -3},
        {"count 0", zero_count, -4},
        {"count beyond the file", huge_count, -1},
        {"text beyond the file", long_text, -1},
        {"voice end before its start", end_before_start, -1},
        {"voice beyond the file", voice_past_end, -1},
        {"negative voice data start", negative_start, -1},
        {"cut inside the records", good.substr(0, 530), -1},
        {"empty", "", -1},
    };
    // The cut at 530 leaves 7 of the record's 16 bytes, since 530 - 512 - 11 = 7.
    for (const Case& c : cases) EXPECT_EQ(c.rc, load(c.bytes)) << c.what;
    EXPECT_EQ(-1, domain_init(nullptr, 0, &loaded_.front()));
    EXPECT_EQ(-1, load(good, nullptr, -1));
    EXPECT_EQ(-1, load(good, nullptr, static_cast<int>(good.size()) + 1));
    // Unversioned: recordings lie back to back, so an end below the previous one is refused.
    ettstool::DomainSpec two;
    two.versioned = false;
    two.entries = {{"a", "", "\x01\x02"}, {"bb", "", "\x03\x04"}};
    std::string backwards = ettstool::build_domain(two);
    // An unversioned record has 12 bytes and stores only an end, at offset 8. The first takes 11
    // to 23 with its one-byte text, so the second starts at 24 and its end is at 32. The ends were
    // 2 and 4; the second becomes 1.
    put32(backwards, 11 + 12 + 1 + 8, 1);  // second entry ends before the first one
    EXPECT_EQ(0, load(ettstool::build_domain(two)));
    EXPECT_EQ(-1, load(backwards));
}

TEST_F(Domain, HeadDecidesTheLayout) {
    // Growing the vector would move the records and leave d dangling, so room for all loads is
    // reserved first.
    loaded_.reserve(8);
    tag_domain_msg* d = nullptr;
    // Under 512 bytes the magic text is the body: its first byte is read as the encoder type.
    std::string small(100, '\0');
    // The letter Z is 90, which is no known encoder type, hence -2 and not a plain read failure.
    memcpy(&small[0], "ZQETTSDOMAINVERSION10000", 24);
    EXPECT_EQ(-2, load(small));
    // "VERSION" with only four digits is no head.
    std::string four = ettstool::build_domain(one_entry("a", "xy"));
    // The digits begin at index 19, so index 23 is the fifth one. Without it the 512 bytes are not
    // skipped and the body is read from the letter Z.
    four[23] = 'x';
    EXPECT_EQ(-2, load(four));
    ettstool::DomainSpec v = one_entry("a", "xy");
    v.version = "12345678";
    ASSERT_EQ(0, load(ettstool::build_domain(v), &d));
    EXPECT_EQ(12345678, d->domain_vision_num);
    // An all-zero version reads the unversioned body behind the head.
    v.version = "00000";
    ASSERT_EQ(0, load(ettstool::build_domain(v), &d));
    EXPECT_EQ(0, d->domain_vision_num);
    // The position counts from the start of the file, head included. The 12 shows the short record
    // form, where a versioned file would have 16.
    EXPECT_EQ(512 + 11 + 12 + 1, d->n_voice_data_start);
    v.versioned = false;
    ASSERT_EQ(0, load(ettstool::build_domain(v), &d));
    EXPECT_EQ(0, d->domain_vision_num);
    EXPECT_EQ(11 + 12 + 1, d->n_voice_data_start);
}

TEST_F(Domain, LookupAndVoicePositions) {
    loaded_.reserve(4);
    for (bool versioned : {true, false}) {
        ettstool::DomainSpec s;
        s.versioned = versioned;
        // Given unsorted; every two-byte text sorts after every one-byte text.
        s.entries = {{"\xB0\xA1", "l1", "1111"}, {"b", "", "22"}, {"a", "", "333333"}, {"ab", "", "4"}};
        tag_domain_msg* d = nullptr;
        ASSERT_EQ(0, load(ettstool::build_domain(s), &d));
        ASSERT_EQ(4, d->n_text_cnt);
        EXPECT_EQ(0, domain_text_match("a", 1, d));
        EXPECT_EQ(1, domain_text_match("b", 1, d));
        EXPECT_EQ(2, domain_text_match("ab", 2, d));
        EXPECT_EQ(3, domain_text_match("\xB0\xA1", 2, d));
        EXPECT_EQ(-1, domain_text_match("c", 1, d));
        EXPECT_EQ(-1, domain_text_match("abc", 2 + 1, d));
        EXPECT_EQ(0, domain_text_match("abc", 1, d));  // only the given bytes count
        EXPECT_EQ(-1, domain_text_match(nullptr, 1, d));
        // The label follows its text through the sorting: its entry was given first and ends up
        // last.
        EXPECT_STREQ("l1", d->p_domain_text_msg[3].p_lable);
        // Recordings in table order: "a" 6 bytes, "b" 2, "ab" 1, then 4.
        const long base = d->n_voice_data_start;
        const long starts[] = {0, 6, 8, 9}, ends[] = {6, 8, 9, 13};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(base + starts[i], domain_get_voice_start_offset(i, d));
            EXPECT_EQ(base + ends[i], domain_get_voice_end_offset(i, d));
        }
        // Valid indexes run from 0 to 3. Both sides of that range give -1 instead of reading
        // outside the table.
        EXPECT_EQ(-1, domain_get_voice_start_offset(4, d));
        EXPECT_EQ(-1, domain_get_voice_end_offset(-1, d));
        EXPECT_EQ(d->fp_voice, domain_get_voice_file_point(d));
    }
    // A table sorted by bytes alone ("ab" before "c") misses: the shorter text is searched low.
    std::string hand(11, '\0');
    hand[0] = 4;
    put32(hand, 3, 2);
    const char* texts[] = {"ab", "c"};
    uint32_t end = 0;
    for (const char* t : texts) {
        std::string rec(12, '\0');
        put32(rec, 0, static_cast<uint32_t>(strlen(t)));
        // Ends are cumulative, 2 and then 4, because each recording starts where the one before it
        // ends.
        end += 2;
        put32(rec, 8, end);
        hand += rec + t;
    }
    // The voice start is known only once all records are in place: 11 + (12 + 2) + (12 + 1) = 38.
    put32(hand, 7, static_cast<uint32_t>(hand.size()));
    hand += std::string("\x01\x00\x02\x00", 4);
    tag_domain_msg* d = nullptr;
    ASSERT_EQ(0, load(hand, &d));
    EXPECT_EQ(-1, domain_text_match("c", 1, d));
    // Length decides before content, so "c" ranks below "ab" although its byte is the greater one.
    // A table must be sorted by this same order for the lookup to work.
    EXPECT_EQ(-1, domain_compare_text("c", 1, "ab", 2));
    EXPECT_EQ(1, domain_compare_text("\x01\x01", 2, "\xFF", 1));
    // Bytes compare as unsigned values. As signed characters, 0xFF would be -1 and rank below
    // 0x01.
    EXPECT_EQ(1, domain_compare_text("\xFF", 1, "\x01", 1));
    EXPECT_EQ(0, domain_compare_text("ab", 2, "ab", 2));
}

TEST_F(Domain, TrailingPunctuationIsTrimmed) {
    // The length is all that changes, and the text stays as it is. In the third case 13 bytes
    // shrink to 2, with two-byte marks, spaces, line ends and ASCII marks mixed. A colon is not
    // trimmed.
    struct Case {
        std::string text;
        int len;
    } cases[] = {
        {"\xC4\xE3\xA1\xA3", 2},          // 。
        {"\xC4\xE3!!!", 2},
        {"\xC4\xE3\xA3\xAC\xA3\xBF \r\n;.,?", 2},
        {"\xC4\xE3\xA3\xBB\xA3\xA1", 2},  // ； ！
        {"\xC4\xE3\xA3\xAC\xBA\xBA", 6},  // ， then more text: nothing trimmed
        {"\xA1\xA3", 0},
        {"\xA3", 1},                      // a lone lead byte ends the trimming
        {"ab:", 3},
    };
    for (const Case& c : cases) {
        int len = static_cast<int>(c.text.size());
        EXPECT_EQ(0, RawSynth::text_punc_process(c.text.data(), len)) << c.text;
        EXPECT_EQ(c.len, len) << c.text;
    }
    int len = 0;
    // An empty input is an error, unlike a text of punctuation alone, which succeeds with length
    // 0.
    EXPECT_EQ(-1, RawSynth::text_punc_process("a", len));
    len = 1;
    EXPECT_EQ(-1, RawSynth::text_punc_process(nullptr, len));
}

TEST_F(Domain, VolumeScalingSaturates) {
    std::vector<short> s = {100, -100, 32767, -32768, 0, 26000};
    ModifyVolumeByRatio(s.data(), static_cast<int>(s.size()), 1.2589f);
    // Products are cut towards zero: 100 gives 125.89 and becomes 125, and 26000 gives 32731. The
    // lower limit is -32767, so even -32768 comes out as -32767.
    EXPECT_EQ((std::vector<short>{125, -125, 32767, -32767, 0, 32731}), s);
    std::vector<short> big = {30000, -30000};
    // The product is far outside the integer range, so the limit has to be applied before the
    // conversion, which would otherwise be undefined.
    ModifyVolumeByRatio(big.data(), 2, 1e30f);
    EXPECT_EQ((std::vector<short>{32767, -32767}), big);
}

TEST_F(Domain, StoredPcmIsPlayedUnchangedAtRatioOne) {
    tag_domain_msg* d = nullptr;
    const std::string voice = pcm_bytes(7000);
    ASSERT_EQ(0, load(ettstool::build_domain(one_entry("\xC4\xE3", voice)), &d));
    // A result of 1 means that nothing matched and nothing was played, for an unknown text as well
    // as for no domain. Errors are negative.
    EXPECT_EQ(1, custom_synthesis(d, "\xBA\xBA", 2, stack_, 1.0f));
    EXPECT_EQ(1, custom_synthesis(nullptr, "\xC4\xE3", 2, stack_, 1.0f));
    EXPECT_TRUE(g_heard.empty());
    // A ratio this near to one counts as one. Real scaling would move a sample of 10000 by about 5
    // and break the byte comparison.
    ASSERT_EQ(0, custom_synthesis(d, "\xC4\xE3", 2, stack_, 1.0005f));
    EXPECT_EQ(voice, samples_bytes(g_heard));
    // 7000 samples make two full chunks and a last one of 760.
    EXPECT_EQ(3, g_calls);  // chunks of 3120 samples
    g_heard.clear();
    ASSERT_EQ(0, custom_synthesis(d, "\xC4\xE3", 2, stack_, 2.0f));
    ASSERT_EQ(7000u, g_heard.size());
    for (int i : {0, 1, 150, 199}) {
        const int want = known_sample(i) * 2;
        EXPECT_EQ(want > 32767 ? 32767 : (want < -32767 ? -32767 : want), g_heard[static_cast<size_t>(i)]) << i;
    }
    // Trimmed as a session segment.
    for (const std::string seg : {"\xC4\xE3\xA1\xA3", "\xC4\xE3!!!"}) {
        g_heard.clear();
        EXPECT_EQ(0, RawSynth::raw_voice_synthesis(d, seg.data(), static_cast<int>(seg.size()), stack_, 1.0f)) << seg;
        EXPECT_EQ(7000u, g_heard.size());
    }
    const std::string more = "\xC4\xE3\xA3\xAC\xBA\xBA\xA1\xA3";
    // Only the final mark is trimmed, from 8 bytes to 6. The comma inside stays, and the remaining
    // text has no entry.
    EXPECT_EQ(1, RawSynth::raw_voice_synthesis(d, more.data(), static_cast<int>(more.size()), stack_, 1.0f));
    EXPECT_EQ(-1, RawSynth::raw_voice_synthesis(d, "", 0, stack_, 1.0f));
    // A stop by the callback.
    g_stop_after = g_calls + 1;
    // A stop has its own code, -2, which keeps it apart from the -1 of a failed delivery.
    EXPECT_EQ(-2, custom_synthesis(d, "\xC4\xE3", 2, stack_, 1.0f));
    g_stop_after = -1;
    // A failed delivery.
    wav_.m_pfnTTSSynthOutput = nullptr;
    EXPECT_EQ(-1, custom_synthesis(d, "\xC4\xE3", 2, stack_, 1.0f));
}

TEST_F(Domain, CodedStreamsAreDecodedAndRaised) {
    loaded_.reserve(8);
    // A PCM stream as the decoder reads it: a header, then the samples.
    std::vector<short> pcm = {1000, -1000, 32767, -32768, 26000};
    // The four header bytes are consumed by the decoder and must not be heard as two extra
    // samples.
    const std::string stream = std::string("\x01\x00\x00\x00", 4) + samples_bytes(pcm);
    struct Case {
        uint8_t type;
        std::vector<short> heard;
    } cases[] = {
        {0, pcm},
        {1, {1258, -1258, 32767, -32767, 32731}},
        {2, {1258, -1258, 32767, -32767, 32731}},
    };
    // The requested ratio is 1 throughout, so the gain comes from the encoder type. Types 1 and 2
    // raise 1000 to 1258 and limit the peaks, while type 0 passes even -32768 through.
    for (const Case& c : cases) {
        tag_domain_msg* d = nullptr;
        ASSERT_EQ(0, load(ettstool::build_domain(one_entry("x", stream, c.type)), &d));
        g_heard.clear();
        ASSERT_EQ(0, custom_synthesis(d, "x", 1, stack_, 1.0f)) << int(c.type);
        EXPECT_EQ(c.heard, g_heard) << int(c.type);
    }
    tag_domain_msg* d = nullptr;
    ASSERT_EQ(0, load(ettstool::build_domain(one_entry("x", stream, 3)), &d));
    EXPECT_EQ(-1, custom_synthesis(d, "x", 1, stack_, 1.0f));  // loads, cannot be played
    ASSERT_EQ(0, load(ettstool::build_domain(one_entry("x", std::string("\x09\x00\x00\x00zz", 6), 1)), &d));
    EXPECT_EQ(-1, custom_synthesis(d, "x", 1, stack_, 1.0f));  // the decoder refuses it
    // The same stream played before with type 1, so the failure below can only come from the
    // missing decoder.
    ASSERT_EQ(0, load(ettstool::build_domain(one_entry("x", stream, 1)), &d));
    etts_stage_ops no_decoder = ops_;
    no_decoder.speech_dec = nullptr;
    etts_set_stages(&no_decoder);
    EXPECT_EQ(-1, custom_synthesis(d, "x", 1, stack_, 1.0f));
}

TEST_F(Domain, RawVoiceResource) {
    const std::string path = dir_.file("speech.dat");
    // The 40 leading bytes put the domain at a nonzero offset, as a resource inside a larger file.
    // An offset of 0 is refused below.
    const std::string bytes = std::string(40, 'p') + ettstool::build_domain(one_entry("a", "xy"));
    zltest::write_file(path, bytes);
    FILE* fp = fopen(path.c_str(), "rb");
    ASSERT_NE(nullptr, fp);
    long h = 0;
    const int len = static_cast<int>(bytes.size()) - 40;
    EXPECT_EQ(-1, RawSynth::raw_voice_res_init(nullptr, 40, len, &h, stack_));
    EXPECT_EQ(-1, RawSynth::raw_voice_res_init(fp, 0, len, &h, stack_));
    EXPECT_EQ(-1, RawSynth::raw_voice_res_init(fp, 40, 0, &h, stack_));
    // One byte off, the arguments look plausible but the load fails, which gives -3 instead of the
    // -1 for bad arguments.
    EXPECT_EQ(-3, RawSynth::raw_voice_res_init(fp, 41, len, &h, stack_));
    ASSERT_EQ(0, RawSynth::raw_voice_res_init(fp, 40, len, &h, stack_));
    // The handle is the record's address stored in a long, so a long must be as wide as a pointer.
    auto* d = reinterpret_cast<tag_domain_msg*>(h);
    // Counted from the start of the whole file, not of the resource: 580.
    EXPECT_EQ(40 + 512 + 11 + 16 + 1, d->n_voice_data_start);
    EXPECT_EQ(0, RawSynth::raw_voice_synthesis(d, "a", 1, stack_, 1.0f));
    // The two voice bytes "xy" are 0x78 and 0x79, one sample with its low byte first.
    EXPECT_EQ((std::vector<short>{0x7978}), g_heard);
    d->fp_voice = nullptr;  // the stream is the caller's
    EXPECT_EQ(0, RawSynth::raw_voice_res_uninit(&h, stack_));
    // Clearing the handle is what lets the second release be refused instead of freeing the record
    // twice.
    EXPECT_EQ(0, h);
    EXPECT_EQ(-1, RawSynth::raw_voice_res_uninit(&h, stack_));
    EXPECT_EQ(-1, RawSynth::raw_voice_res_uninit(nullptr, stack_));
    fclose(fp);
    EXPECT_EQ(0, domain_uninit(nullptr));
    EXPECT_EQ(-1, domain_check_file_vaild(dir_.file("missing").c_str()));
    // This file begins with filler, not with a domain head, and still passes, so a 0 says nothing
    // about the layout.
    EXPECT_EQ(0, domain_check_file_vaild(path.c_str()));
}

}  // namespace
