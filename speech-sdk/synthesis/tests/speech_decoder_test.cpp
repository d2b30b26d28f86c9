/*
 * Checks that received synthesis audio decodes to the right samples, and that limits and malformed
 * streams give the right result codes. Streams are a 4-byte header plus a payload and enter by two
 * routes: dec fills a bounded buffer and so shows the capacity rules, dec_cb takes callbacks and
 * so shows the piece sizes. Codec output is mostly compared with the codec run directly on the
 * same frames; as its state carries from frame to frame, such a reference must start fresh and see
 * the same order. The last test reaches the decoder through the engine's stage table.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "TTS/Common/zqs_TTSSpeechDecoder.h"
#include "audio_stream_writer.h"
#include "bv32.h"
#include "domain_synth.h"
#include "etts_data_writer.h"
#include "etts_stand_ins.h"
#include "etts_test_support.h"
#include "g72x.h"
#include "temp_dir.h"
#include "tts_engine.h"

#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
#include <opencore-amrwb/dec_if.h>
#include <opus.h>

#ifdef ZL_HAVE_SPANDSP
#include <spandsp.h>
#endif

namespace {

using zqs::CVADServer;
using zqs::TTSSpeechDecoder;

std::string header(uint8_t code) { return audiotool::stream_header(code); }
using audiotool::pcm_bytes;
using audiotool::tone;

// The result code and the samples are kept side by side because a failing decode may still have
// written the frames that fitted, and some tests check both.
struct Decoded {
    int rc = 0;
    std::vector<int16_t> pcm;
};

// Whole stream into a buffer of `factor` times its length.
Decoded dec(std::string stream, int factor = 50) {
    Decoded d;
    // The capacity is counted in bytes but the vector in shorts, so the extra element covers an
    // odd product: 5 bytes at factor 3 give a capacity of 15, and 7 + 1 shorts hold 16.
    std::vector<short> out(stream.size() * static_cast<size_t>(factor) / 2 + 1);
    // Early refusals return before the decoder sets the length, so the negative start value
    // survives them and leaves pcm empty.
    int bytes = -7;
    d.rc = TTSSpeechDecoder::SpeechDec(&stream[0], static_cast<int>(stream.size()), out.data(), &bytes,
                                       static_cast<int>(stream.size()) * factor, 0);
    // Copied whatever the result code is, so that partial output before a -2 can be examined.
    if (bytes > 0) d.pcm.assign(out.begin(), out.begin() + bytes / 2);
    return d;
}

struct Pieces {
    std::vector<int> sizes;
    std::vector<int16_t> pcm;
};

// The samples are valid only during the call (16 kHz PCM, for one, comes from a temporary array),
// so they are copied here; the counts are kept to show where one piece ends and the next begins.
void collect(short* samples, int count, void* user) {
    auto* p = static_cast<Pieces*>(user);
    p->sizes.push_back(count);
    p->pcm.insert(p->pcm.end(), samples, samples + count);
}

// Appends to p without clearing it, so each stream needs a fresh Pieces. With a callback the
// decoder skips its capacity check, so streams that dec would refuse with -2 can be decoded whole.
int dec_cb(std::string stream, Pieces& p) {
    return TTSSpeechDecoder::SpeechDecWithCallback(&stream[0], static_cast<int>(stream.size()), collect, &p);
}

TEST(SpeechDecoder, ArgumentsAndHeaders) {
    std::string pcm = header(1) + pcm_bytes({1, 2, 3});
    short out[64];
    int bytes = 0;
    EXPECT_EQ(-1, SpeechDec(nullptr, 10, out, &bytes, 128, 0));
    // Four bytes are a complete header, but the static entry point wants at least five, so this is
    // -1 and not the header error -3.
    EXPECT_EQ(-1, SpeechDec(&pcm[0], 4, out, &bytes, 128, 0));
    EXPECT_EQ(-1, SpeechDec(&pcm[0], static_cast<int>(pcm.size()), nullptr, &bytes, 128, 0));
    EXPECT_EQ(-1, SpeechDec(&pcm[0], static_cast<int>(pcm.size()), out, nullptr, 128, 0));
    EXPECT_EQ(-1, SpeechDec(&pcm[0], static_cast<int>(pcm.size()), out, &bytes, 128, 1));  // continuation
    // The bound for PCM is the stream length with its header: 4 + 6 = 10 bytes. Nine are refused
    // although the samples take only 6.
    EXPECT_EQ(-2, SpeechDec(&pcm[0], static_cast<int>(pcm.size()), out, &bytes, 9, 0));
    ASSERT_EQ(0, SpeechDec(&pcm[0], static_cast<int>(pcm.size()), out, &bytes, 10, 0));
    EXPECT_EQ(6, bytes);
    struct Case {
        std::string head;
        int rc;
    } cases[] = {
        {header(6), -3}, {header(8), -3}, {header(0x41), -3}, {std::string("\x01\x01\x00\x00", 4), -3},
        {std::string("\x01\x00\x00\x01", 4), -3}, {std::string("\x01\x00\x7f\x00", 4), 0},  // byte 2 is free
    };
    // The two added bytes lift each stream to 6 bytes, past the minimum length, so that the header
    // itself decides the result; in the accepted case they are one PCM sample.
    for (const Case& c : cases) EXPECT_EQ(c.rc, dec(c.head + "\x01\x02").rc) << int(c.head[0]);
    // The object checks its own rate against the format and the header's length.
    CVADServer narrow(8000), wide(16000);
    std::string wide_pcm = header(5) + std::string(24, '\0');
    // The static functions choose the rate from the format code, so a mismatch can only be
    // provoked on the object. The wrong rate is reported before any payload is looked at.
    EXPECT_EQ(-4, narrow.audio_format_trans(&wide_pcm[0], static_cast<int>(wide_pcm.size()), out, &bytes, 128, 0, nullptr, nullptr));
    EXPECT_EQ(-4, wide.audio_format_trans(&pcm[0], static_cast<int>(pcm.size()), out, &bytes, 128, 0, nullptr, nullptr));
    // Called on the object, a length from 1 to 3 reaches the header check and gives -3, while a
    // length of 0 is still an argument error.
    EXPECT_EQ(-3, wide.audio_format_trans(&pcm[0], 3, out, &bytes, 128, 0, nullptr, nullptr));
    EXPECT_EQ(-1, wide.audio_format_trans(&pcm[0], 0, out, &bytes, 128, 0, nullptr, nullptr));
    EXPECT_EQ(-1, TTSSpeechDecoder::SpeechDecWithCallback(&pcm[0], static_cast<int>(pcm.size()), nullptr, nullptr));
}

TEST(SpeechDecoder, Pcm) {
    // 8 kHz through the callback: pieces of the 16000-sample work buffer.
    const std::vector<int16_t> samples = tone(36000, 8000);
    Pieces p;
    ASSERT_EQ(0, dec_cb(header(1) + pcm_bytes(samples), p));
    // 36000 samples fill the work buffer twice; the remaining 4000 arrive through the flush after
    // decoding.
    EXPECT_EQ((std::vector<int>{16000, 16000, 4000}), p.sizes);
    EXPECT_EQ(samples, p.pcm);
    Decoded d = dec(header(1) + pcm_bytes(samples), 1);
    ASSERT_EQ(0, d.rc);
    EXPECT_EQ(samples, d.pcm);
    // The header's 4 bytes and 3 more make 7, which cannot hold whole 16-bit samples.
    EXPECT_EQ(-1, dec(header(1) + "abc").rc);  // odd length
    // 16 kHz: above 24 bytes and a multiple of 4.
    EXPECT_EQ(-1, dec(header(5) + std::string(20, '\0')).rc);
    // 30 bytes are above the minimum of 24 but not a multiple of 4.
    EXPECT_EQ(-1, dec(header(5) + std::string(26, '\0')).rc);
    // Negative values and both ends of the 16-bit range would expose a wrong byte order or a lost
    // sign. Twelve samples make 28 bytes, the shortest length this format accepts.
    const std::vector<int16_t> twelve = {1, -2, 3, -4, 5, -6, 32767, -32768, 9, 10, 11, 12};
    d = dec(header(5) + pcm_bytes(twelve));
    ASSERT_EQ(0, d.rc);
    EXPECT_EQ(twelve, d.pcm);
    Pieces q;
    ASSERT_EQ(0, dec_cb(header(5) + pcm_bytes(tone(20000, 16000)), q));
    // 16 kHz PCM bypasses the work buffer and is handed over from one array, so a piece may exceed
    // 16000 samples.
    EXPECT_EQ((std::vector<int>{20000}), q.sizes);  // one call
}

TEST(SpeechDecoder, G721LowNibbleFirst) {
    // Golden samples of the codes 0x3, 0xC (one byte 0xC3), as spandsp's decoder gives them.
    const std::vector<int16_t> kTwo = {24, -24};
    Decoded d = dec(header(2) + "\xC3", 4);
    ASSERT_EQ(0, d.rc);
    EXPECT_EQ(kTwo, d.pcm);
    // The bound is 4 times the 5-byte stream, 20 bytes. A capacity of 15 is refused before
    // decoding, although the two samples need only 4.
    EXPECT_EQ(-2, dec(header(2) + "\xC3", 3).rc);
    // A longer stream equals the decoder run code by code, low nibble first.
    std::string codes;
    // 37 is odd, so the low byte runs through all 256 values before it repeats, and both nibbles
    // take each of the 16 codes.
    for (int i = 0; i < 9000; ++i) codes += static_cast<char>((i * 37 + 11) & 0xFF);
    g72x_state s;
    g72x_init_state(&s);
    std::vector<int16_t> want;
    // The unsigned type matters: with a signed char, bytes from 0x80 up would shift to negative
    // codes.
    for (unsigned char c : codes) {
        want.push_back(static_cast<int16_t>(g721_decoder(c & 15, AUDIO_ENCODING_LINEAR, &s)));
        want.push_back(static_cast<int16_t>(g721_decoder(c >> 4, AUDIO_ENCODING_LINEAR, &s)));
    }
    d = dec(header(2) + codes, 4);
    ASSERT_EQ(0, d.rc);
    EXPECT_EQ(want, d.pcm);
    Pieces p;
    ASSERT_EQ(0, dec_cb(header(2) + codes, p));
    // 9000 bytes hold 18000 codes, one full work buffer and a flushed rest of 2000.
    EXPECT_EQ((std::vector<int>{16000, 2000}), p.sizes);  // both samples of the last byte too
    EXPECT_EQ(want, p.pcm);
#ifdef ZL_HAVE_SPANDSP
    // G.721 is the 32 kbit/s case of G.726, so spandsp's decoder serves as an independent
    // reference; right packing matches the low-nibble-first order.
    g726_state_t* st = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
    std::vector<int16_t> theirs(codes.size() * 2 + 2);
    const int n = g726_decode(st, theirs.data(), reinterpret_cast<const uint8_t*>(codes.data()), static_cast<int>(codes.size()));
    g726_free(st);
    theirs.resize(static_cast<size_t>(n));
    EXPECT_EQ(theirs, d.pcm);
    // A new state is needed because the predictor adapts with each code; going on from the long
    // stream would give other samples.
    st = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
    int16_t two[4];
    ASSERT_EQ(2, g726_decode(st, two, reinterpret_cast<const uint8_t*>("\xC3"), 1));
    g726_free(st);
    EXPECT_EQ(kTwo, std::vector<int16_t>(two, two + 2));
#endif
}

TEST(SpeechDecoder, Bv32Frames) {
    const std::vector<int16_t> signal = tone(800, 16000, 300, 6000);
    const std::string frames = audiotool::bv32_stream(4, signal).substr(4);
    // 800 samples are 10 frames of 80, each packed into 20 bytes.
    ASSERT_EQ(200u, frames.size());
    // The decoder run directly, frame by frame.
    zqs::BV32_Decoder_State ds;
    zqs::Reset_BV32_Decoder(&ds);
    std::vector<int16_t> want(800);
    for (int f = 0; f < 10; ++f) {
        zqs::BV32_Bit_Stream bs;
        zqs::BV32_BitUnPack(reinterpret_cast<const uint8_t*>(frames.data()) + 20 * f, &bs);
        zqs::BV32_Decode(&bs, &ds, want.data() + 80 * f);
    }
    for (uint8_t code : {0, 4}) {
        // The 7 trailing bytes are less than a 20-byte frame and are dropped by the integer
        // division that counts frames. Codes 0 and 4 differ in the decoder rate they demand, not
        // in the samples.
        Decoded d = dec(header(code) + frames + "partial", 8);
        ASSERT_EQ(0, d.rc) << int(code);
        EXPECT_EQ(want, d.pcm) << int(code);
    }
    Decoded d = dec(header(4) + std::string(19, '\x55'), 8);  // only a partial frame
    EXPECT_EQ(0, d.rc);
    EXPECT_TRUE(d.pcm.empty());
    EXPECT_EQ(-2, dec(header(4) + frames, 7).rc);
    Pieces p;
    ASSERT_EQ(0, dec_cb(header(0) + frames, p));
    // Each frame is passed on as it is decoded, not gathered in the work buffer, so there are ten
    // pieces of 80.
    EXPECT_EQ(std::vector<int>(10, 80), p.sizes);
}

TEST(SpeechDecoder, AmrNb) {
    const std::string s = audiotool::amrnb_stream(tone(160 * 12, 8000));
    ASSERT_EQ(4u + 12 * 32, s.size());  // 12.2 kbit/s frames of 32 bytes
    Decoded d = dec(s);
    ASSERT_EQ(0, d.rc);
    EXPECT_EQ(12u * 160, d.pcm.size());
    double energy = 0;
    for (int16_t x : d.pcm) energy += static_cast<double>(x) * x;
    // AMR is lossy, so the input cannot be compared sample by sample; a mean square above 1e5 (an
    // RMS of about 316) rules out silence.
    EXPECT_GT(energy / static_cast<double>(d.pcm.size()), 1e5);  // the tone came through
    // A cut-off last frame is skipped.
    d = dec(s.substr(0, s.size() - 5));
    ASSERT_EQ(0, d.rc);
    // The last frame has 27 of its 32 bytes left; it is skipped without an error, and the 11
    // before it stay.
    EXPECT_EQ(11u * 160, d.pcm.size());
    CVADServer narrow(8000);
    std::string bare = header(3);
    short out[500];
    int bytes = 0;
    EXPECT_EQ(-3, narrow.audio_format_trans(&bare[0], 4, out, &bytes, 1000, 0, nullptr, nullptr));
    // One-byte frames decode to more than the up-front bound allows: stopped at the bound.
    Pieces p;
    // 0x7C carries frame type 15, whose stored size is one byte, yet each such frame yields 160
    // samples. The 44-byte stream is allowed 44 * 50 = 2200 bytes: six frames take 1920, and the
    // seventh would need 2240.
    const std::string empty_frames = header(3) + std::string(40, '\x7C');
    EXPECT_EQ(-2, dec(empty_frames).rc);
    ASSERT_EQ(0, dec_cb(empty_frames, p));
    EXPECT_EQ(40u, p.sizes.size());
}

TEST(SpeechDecoder, AmrWb) {
    const std::string s = audiotool::amrwb_stream(tone(320 * 8, 16000), 1);
    ASSERT_EQ(4u + 8 * 24, s.size());  // mode 1 frames are 24 bytes
    Decoded d = dec(s);
    ASSERT_EQ(0, d.rc);
    EXPECT_EQ(8u * 320, d.pcm.size());
    d = dec(s + "cut");
    EXPECT_EQ(8u * 320, d.pcm.size());
    // The up-front bound is 16 times the length; these short frames need more: the frames
    // that fit are written, then -2.
    EXPECT_EQ(-2, dec(s, 15).rc);
    d = dec(s, 16);
    EXPECT_EQ(-2, d.rc);
    // 196 bytes times 16 allow 3136 bytes. Four frames of 640 take 2560; a fifth would need 3200.
    EXPECT_EQ(4u * 320, d.pcm.size());
    // Frame types without a size give no frame size for the stream.
    for (char type : {11, 12, 13}) EXPECT_EQ(-3, dec(header(7) + std::string(1, static_cast<char>(type << 3)) + "xxxx", 16).rc);
    CVADServer wide(16000);
    std::string bare = header(7);
    short out[500];
    int bytes = 0;
    EXPECT_EQ(-3, wide.audio_format_trans(&bare[0], 4, out, &bytes, 1000, 0, nullptr, nullptr));
}

using audiotool::opus_record;

// The payloads of an encoded tone's packet records.
std::vector<std::string> opus_packets(int rate, int count) {
    const std::string s = audiotool::opus_stream(rate == 8000 ? 0x40 : 0x44, tone(rate / 50 * count, rate));
    std::vector<std::string> out;
    for (size_t at = 4; at + 8 <= s.size();) {
        // The record length is a 4-byte big-endian number; its low two bytes are enough for these
        // small packets. Four more bytes lie between it and the payload.
        const size_t len = static_cast<size_t>(static_cast<uint8_t>(s[at + 2])) << 8 | static_cast<uint8_t>(s[at + 3]);
        out.push_back(s.substr(at + 8, len));
        at += 8 + len;
    }
    return out;
}

TEST(SpeechDecoder, Opus) {
    for (int rate : {8000, 16000}) {
        const std::vector<std::string> packets = opus_packets(rate, 5);
        std::string s = header(rate == 8000 ? 0x40 : 0x44);
        for (const std::string& p : packets) s += opus_record(p);
        Decoded d = dec(s);
        ASSERT_EQ(0, d.rc) << rate;
        EXPECT_EQ(5u * static_cast<size_t>(rate / 50), d.pcm.size()) << rate;
        // A lost first record is concealed as one 20 ms frame.
        Pieces p;
        ASSERT_EQ(0, dec_cb(header(rate == 8000 ? 0x40 : 0x44) + opus_record("") + opus_record(packets[0]), p)) << rate;
        // A fresh decoder has no last packet duration to conceal for, so the decoder falls back to
        // rate / 50 samples: 160 or 320.
        EXPECT_EQ((std::vector<int>{rate / 50, rate / 50}), p.sizes);
    }
    const std::vector<std::string> packets = opus_packets(16000, 3);
    const std::string good = header(0x44) + opus_record(packets[0]) + opus_record(packets[1]);
    // A record of 1501 bytes fails after the records before it were handed on.
    Pieces p;
    // 1501 is one above the payload limit. The first pass counts the bad record and stops, so the
    // second pass delivers the two good ones before it fails.
    EXPECT_EQ(-1, dec_cb(good + opus_record(std::string(1501, 'x')), p));
    EXPECT_EQ((std::vector<int>{320, 320}), p.sizes);
    Pieces q;
    // The explicit length of 8 keeps the zero bytes in the string, which would otherwise end at
    // the first of them.
    EXPECT_EQ(-1, dec_cb(good + std::string("\xFF\xFF\xFF\xFB\0\0\0\0", 8), q));  // length -5
    EXPECT_EQ(2u, q.sizes.size());
    // A record that runs past the end, or a record head cut short, is not decoded.
    Decoded d = dec(good + opus_record(packets[2]).substr(0, 12));
    ASSERT_EQ(0, d.rc);
    EXPECT_EQ(640u, d.pcm.size());
    d = dec(good + "\x00\x00");
    EXPECT_EQ(640u, d.pcm.size());
    // The record's length is valid, so here it is libopus that rejects the payload.
    EXPECT_EQ(-1, dec(header(0x44) + opus_record("\xFF\xFF\xFF")).rc);  // not an Opus packet
}

// Received audio beside the codec libraries called directly on the same frames: AMR-NB with
// its modes mixed, comfort-noise (SID) and no-data frames; AMR-WB in each of modes 0 to 8;
// Opus at 8 and 16 kHz with a lost packet. Every sample is the library's.
std::vector<int16_t> decoded(const std::string& stream) {
    Pieces p;
    // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a function
    // that returns a value.
    EXPECT_EQ(0, dec_cb(stream, p));
    return p.pcm;
}

TEST(SpeechDecoder, AmrNbEqualsOpencoreWithMixedModesSidAndNoData) {
    std::vector<std::string> frames;
    // Two frames in each mode, the tone going on.
    const std::vector<int16_t> speech = tone(160 * 16, 8000, 300, 9000);
    // The argument 1 turns on discontinuous transmission, without which silence would be coded as
    // ordinary speech frames.
    void* enc = Encoder_Interface_init(1);
    ASSERT_NE(nullptr, enc);
    for (int f = 0; f < 16; ++f) {
        unsigned char out[64];
        // Steps down one mode every two frames: f = 0 and 1 use mode 7, f = 14 and 15 use mode 0.
        // The frame size thus changes within the stream, and the decoder must read it from each
        // frame.
        const int n = Encoder_Interface_Encode(enc, static_cast<Mode>(7 - f / 2), speech.data() + 160 * f, out, 0);
        ASSERT_GT(n, 0);
        frames.emplace_back(reinterpret_cast<char*>(out), static_cast<size_t>(n));
    }
    // Then silence, which the encoder's discontinuous transmission sends as SID and no-data.
    const std::vector<int16_t> quiet(160, 0);
    bool sid = false, none = false;
    for (int f = 0; f < 40; ++f) {
        unsigned char out[64];
        const int n = Encoder_Interface_Encode(enc, MR122, quiet.data(), out, 0);
        ASSERT_GT(n, 0);
        const int type = (out[0] >> 3) & 15;
        sid = sid || type == 8;
        none = none || type == 15;
        frames.emplace_back(reinterpret_cast<char*>(out), static_cast<size_t>(n));
    }
    Encoder_Interface_exit(enc);
    // Without these two checks the comparison could pass on a stream that held no such frames.
    ASSERT_TRUE(sid);
    ASSERT_TRUE(none);
    frames.emplace_back("\x7C", 1);  // a no-data frame as a sender writes it, then speech again
    frames.push_back(frames[3]);
    std::string stream = header(3);
    for (const std::string& f : frames) stream += f;

    void* ref = Decoder_Interface_init();
    ASSERT_NE(nullptr, ref);
    std::vector<int16_t> expected;
    for (const std::string& f : frames) {
        // Zero-filled past the frame's own bytes, as the decoder does with its copy, so both give
        // the library identical input.
        unsigned char frame[64] = {};
        memcpy(frame, f.data(), f.size());
        int16_t pcm[160];
        Decoder_Interface_Decode(ref, frame, pcm, 0);
        expected.insert(expected.end(), pcm, pcm + 160);
    }
    Decoder_Interface_exit(ref);
    EXPECT_EQ(expected, decoded(stream));
}

TEST(SpeechDecoder, AmrWbEqualsOpencoreInEveryMode) {
    const std::vector<int16_t> speech = tone(320 * 6, 16000, 500, 9000);
    for (int mode = 0; mode <= 8; ++mode) {
        SCOPED_TRACE(mode);
        const std::string stream = audiotool::amrwb_stream(speech, mode);
        const int size = static_cast<int>(stream.size() - 4) / 6;
        // The division above would hide a remainder; this confirms six frames of equal size, which
        // the AMR-WB path relies on when it takes the size from the first frame.
        ASSERT_EQ(4u + 6u * static_cast<size_t>(size), stream.size());
        void* ref = D_IF_init();
        ASSERT_NE(nullptr, ref);
        std::vector<int16_t> expected;
        for (int f = 0; f < 6; ++f) {
            unsigned char frame[64] = {};
            memcpy(frame, stream.data() + 4 + f * size, static_cast<size_t>(size));
            int16_t pcm[320];
            D_IF_decode(ref, frame, pcm, 0);
            expected.insert(expected.end(), pcm, pcm + 320);
        }
        D_IF_exit(ref);
        EXPECT_EQ(expected, decoded(stream));
    }
}

TEST(SpeechDecoder, OpusEqualsLibopusWithALostPacket) {
    for (int rate : {8000, 16000}) {
        SCOPED_TRACE(rate);
        std::vector<std::string> packets = opus_packets(rate, 6);
        ASSERT_EQ(6u, packets.size());
        // An empty payload becomes a record of length 0, which the decoder treats as a lost
        // packet. Three packets of 20 ms went before it, so both sides conceal rate / 50 samples.
        packets[3].clear();  // lost on the way
        std::string stream = header(rate == 8000 ? 0x40 : 0x44);
        for (const std::string& p : packets) stream += opus_record(p);
        int err = 0;
        OpusDecoder* ref = opus_decoder_create(rate, 1, &err);
        ASSERT_NE(nullptr, ref);
        std::vector<int16_t> expected;
        for (const std::string& p : packets) {
            std::vector<int16_t> pcm(static_cast<size_t>(rate / 50));
            const int n = p.empty() ? opus_decode(ref, nullptr, 0, pcm.data(), rate / 50, 0)
                                    : opus_decode(ref, reinterpret_cast<const unsigned char*>(p.data()),
                                                  static_cast<opus_int32>(p.size()), pcm.data(), rate / 50, 0);
            ASSERT_EQ(rate / 50, n);
            expected.insert(expected.end(), pcm.begin(), pcm.end());
        }
        opus_decoder_destroy(ref);
        EXPECT_EQ(expected, decoded(stream));
    }
}

// The engine's domain playback reaches this decoder through its stage table.
class DomainPlayback : public etts_test::EngineMemory {};

// Global because hear ignores its user pointer; it has to be cleared before each use.
std::vector<int16_t> g_heard;
int hear(char* pcm, unsigned samples, int, void*) {
    g_heard.insert(g_heard.end(), reinterpret_cast<short*>(pcm), reinterpret_cast<short*>(pcm) + samples);
    return 0;
}

TEST_F(DomainPlayback, CodedDomainAudioIsDecoded) {
    etts_stage_ops ops = etts_stages();
    // Cleared first, so that the check below proves the fill function set the entry and not the
    // table it was copied from.
    ops.speech_dec = nullptr;
    zl_synthesis_fill_stages(ops);
    EXPECT_EQ(&SpeechDec, ops.speech_dec);
    etts_set_stages(&ops);
    const std::string stream = header(2) + "\xC3";
    ettstool::DomainSpec spec;
    spec.encoder_type = 2;
    spec.entries = {{"a", "", stream}};
    zltest::TempDir dir;
    const std::string path = dir.file("domain.dat");
    ettstool::write_bytes(path, ettstool::build_domain(spec));
    FILE* fp = fopen(path.c_str(), "rb");
    ASSERT_NE(nullptr, fp);
    tag_domain_msg domain{};
    ASSERT_EQ(0, domain_init(fp, 0, &domain));
    callback_wav_output wav{};
    callback_position_output pos{};
    wav.m_pfnTTSSynthOutput = hear;
    // Both globals point at locals of this test and are therefore reset to null before it ends.
    g_wav_output = &wav;
    g_position_output = &pos;
    g_heard.clear();
    EXPECT_EQ(0, custom_synthesis(&domain, "a", 1, stack_, 1.0f));
    EXPECT_EQ((std::vector<int16_t>{30, -30}), g_heard);  // 24 and -24 raised by 1.2589
    g_wav_output = nullptr;
    g_position_output = nullptr;
    domain_uninit(&domain);
    etts_set_stages(nullptr);
}

}  // namespace
