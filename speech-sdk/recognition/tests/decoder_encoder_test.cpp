// The upload encoders: stream header, frame geometry, capacity and length checks, and
// decodability of what they write (our BV32-geometry decoder, Debian's opencore AMR decoders).
#include <gtest/gtest.h>
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrwb/dec_if.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ASR/Common/Decoder/AudioEncoder.h"
#include "core/utility/log.h"
#include "quiet_output.h"
#include "temp_dir.h"
#include "bv32.h"

namespace {

using zqs::AudioEncoderAMR;
using zqs::AudioEncoderBV;
using zqs::AudioEncoderPCM;
using zqs::AudioEncoderPtr;

// A 440 Hz tone with a slow amplitude swell, as 16-bit PCM bytes in host order.
std::vector<unsigned char> tone(int samples, int rate) {
    // Callers give a count of samples and get twice as many bytes; the lengths passed to
    // encodeSamples below count bytes, so tone(160, rate) is 320 bytes of input.
    std::vector<unsigned char> out(static_cast<size_t>(samples) * 2);
    for (int i = 0; i < samples; ++i) {
        // The envelope moves between 0.1 and 0.9 once per second of signal, so the peak is 8000 *
        // 0.9 = 7200 and the cast to int16_t cannot overflow.
        double envelope = 0.5 + 0.4 * std::sin(2 * M_PI * i / rate);
        int16_t v = static_cast<int16_t>(8000 * envelope * std::sin(2 * M_PI * 440.0 * i / rate));
        std::memcpy(&out[static_cast<size_t>(i) * 2], &v, 2);
    }
    return out;
}

// Root mean square of n samples, summed in double so that long runs do not overflow. With n = 0
// the sum is divided by 1 and the result is 0 rather than NaN.
double rms(const int16_t* s, size_t n) {
    double e = 0;
    for (size_t i = 0; i < n; ++i) e += double(s[i]) * s[i];
    return std::sqrt(e / (n ? n : 1));
}

// Runs a call with the speech SDK's log open at debug level and returns what it logged; the
// host's standard output and error stay untouched.
std::string loggedBy(const std::function<void()>& call) {
    // The directory has to outlive the final read_file, which opens the log by its path after it
    // has been closed. Closing before opening makes sure the call's lines go to this new file and
    // not to a log left open earlier.
    zltest::TempDir dir;
    zqs::LogFile::close_log_file();
    zqs::LogFile::open_log_file(dir.file("speechsdk.log").c_str(), 0);
    zqs::set_log_level(zqs::ZQS_LOG_LEVEL_DEBUG);
    const zltest::CapturedOutput o = zltest::capture_output(call);
    zqs::set_log_level(0);
    zqs::LogFile::close_log_file();
    // EXPECT and not ASSERT, because a fatal assertion needs a function returning void and this
    // one returns the log text.
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    return zltest::read_file(dir.file("speechsdk.log"));
}

// Checks input frame size and header code per encoder and rate, then the state flags around a
// first successful call. Both flags start false: the header becomes pending when a call
// initialises the encoder, and stops being pending once it has been written.
TEST(UploadEncoders, FrameSizesAndHeaderCodes) {
    struct Case {
        AudioEncoderPtr encoder;
        int frame;
        int code;
    };
    // Odd rates fall to different sides: PCM at 44100 gets the same code as at 8000, while AMR at
    // 11025 gets the frame size and code of 16000.
    const Case cases[] = {
        {AudioEncoderPCM::createEncoder(16000), 2, 5},  {AudioEncoderPCM::createEncoder(8000), 2, 1},
        {AudioEncoderPCM::createEncoder(44100), 2, 1},  {AudioEncoderBV::createEncoder(16000), 160, 4},
        {AudioEncoderBV::createEncoder(8000), 160, 0},  {AudioEncoderAMR::createEncoder(8000), 320, 3},
        {AudioEncoderAMR::createEncoder(16000), 640, 7}, {AudioEncoderAMR::createEncoder(11025), 640, 7},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.encoder);
        EXPECT_EQ(c.encoder->getEncoderFrameSize_bytes(), c.frame);
        EXPECT_FALSE(c.encoder->isInitialised());
        EXPECT_FALSE(c.encoder->isHeaderPending());
        // tone counts samples, so this is four whole frames: for a frame of 320 bytes, 640 samples
        // or 1280 bytes. Whole frames matter because a partial one is refused with -2.
        std::vector<unsigned char> in = tone(c.frame * 2, 16000);
        // The 0xEE filling makes the checks for zero bytes below meaningful, as the encoder must
        // have written them itself.
        std::vector<unsigned char> out(in.size() + 8, 0xEE);
        int n = c.encoder->encodeSamples(in.data(), static_cast<int>(in.size()), out.data(), static_cast<int>(out.size()));
        // More than 4 means that encoded audio follows the four header bytes.
        ASSERT_GT(n, 4) << c.code;
        EXPECT_EQ(out[0], c.code);
        EXPECT_EQ(out[1], 0);
        EXPECT_EQ(out[2], 0);
        EXPECT_EQ(out[3], 0);
        EXPECT_TRUE(c.encoder->isInitialised());
        EXPECT_FALSE(c.encoder->isHeaderPending());
    }
}

// PCM passes samples through unchanged, so sizes can be checked exactly: 320 bytes of input take
// 324 in the first successful call and 320 afterwards. The refused calls must not use up the
// header.
TEST(UploadEncoders, PcmCopiesBehindOneHeader) {
    AudioEncoderPtr pcm = AudioEncoderPCM::createEncoder(16000);
    std::vector<unsigned char> in = tone(160, 16000);
    std::vector<unsigned char> out(324);
    // One byte short of room for header and samples: refused, header still pending.
    EXPECT_EQ(pcm->encodeSamples(in.data(), 320, out.data(), 323), -3);
    EXPECT_EQ(pcm->encodeSamples(in.data(), 320, out.data(), 319), -3);
    ASSERT_EQ(pcm->encodeSamples(in.data(), 320, out.data(), 324), 324);
    EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + 4), (std::vector<unsigned char>{5, 0, 0, 0}));
    EXPECT_EQ(0, std::memcmp(out.data() + 4, in.data(), 320));
    // The header went out with the previous call, so a capacity of exactly 320 is now enough.
    ASSERT_EQ(pcm->encodeSamples(in.data(), 320, out.data(), 320), 320);
    EXPECT_EQ(0, std::memcmp(out.data(), in.data(), 320));

    // An odd length would cut a 16-bit sample in half. It gives -2, apart from the -3 for an
    // output that is too small.
    std::string err = loggedBy([&] { EXPECT_EQ(pcm->encodeSamples(in.data(), 321, out.data(), 324), -2); });
    EXPECT_NE(err.find("]PCM encoder fail, bad input length: 321"), std::string::npos) << err;
    // rfind with position 0 can match at the start alone, so this is a prefix test: the log must
    // begin with the error tag.
    EXPECT_EQ(err.rfind("[ERROR]-", 0), 0u) << err;
}

// A null buffer, zero input or zero capacity returns 0, which is not an error. Such a call does
// initialise the encoder, which is why the header is pending afterwards, and the next real call
// must still write it.
TEST(UploadEncoders, NothingToDoKeepsTheHeaderPending) {
    std::vector<unsigned char> in = tone(640, 16000);
    std::vector<unsigned char> out(2000, 0xEE);
    for (AudioEncoderPtr e : {AudioEncoderPCM::createEncoder(16000), AudioEncoderBV::createEncoder(16000),
                              AudioEncoderAMR::createEncoder(16000)}) {
        EXPECT_EQ(e->encodeSamples(in.data(), 0, out.data(), 2000), 0);
        EXPECT_EQ(e->encodeSamples(nullptr, 640, out.data(), 2000), 0);
        EXPECT_EQ(e->encodeSamples(in.data(), 640, nullptr, 2000), 0);
        EXPECT_EQ(e->encodeSamples(in.data(), 640, out.data(), 0), 0);
        EXPECT_TRUE(e->isHeaderPending());
        // 640 bytes are whole frames for all three encoders: 320 PCM samples, four BV32 frames of
        // 160 bytes, or one wide-band AMR frame.
        ASSERT_GT(e->encodeSamples(in.data(), 640, out.data(), 2000), 4);
        EXPECT_NE(out[0], 0xEE);
    }
}

// BV32 turns 160 input bytes into 20 output bytes, so the needed size is known before encoding. A
// refusal for lack of room therefore leaves the output untouched and the header pending.
TEST(UploadEncoders, Bv32SizesItsOutputFirst) {
    AudioEncoderPtr bv = AudioEncoderBV::createEncoder(16000);
    std::vector<unsigned char> in = tone(160, 16000);
    std::vector<unsigned char> out(64, 0xEE);
    // 100 bytes hold no whole frame of 160, hence the segment count of 0 in the log line and the
    // -2.
    std::string err = loggedBy([&] { EXPECT_EQ(bv->encodeSamples(in.data(), 100, out.data(), 64), -2); });
    EXPECT_NE(err.find("]src_len: 100, nSegNum: 0, frsz: 160"), std::string::npos) << err;
    EXPECT_EQ(err.rfind("[ERROR]-", 0), 0u) << err;

    // 4 + 20 bytes needed: one short is refused untouched, an exact fit is written.
    EXPECT_EQ(bv->encodeSamples(in.data(), 160, out.data(), 23), -3);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_TRUE(bv->isInitialised());
    EXPECT_TRUE(bv->isHeaderPending());
    EXPECT_EQ(bv->encodeSamples(in.data(), 160, out.data(), 24), 24);
    EXPECT_EQ(out[0], 4);
    // The byte after the exact fit still has its filling, so nothing was written past the 24
    // bytes.
    EXPECT_EQ(out[24], 0xEE);
    // Without the header: 20 bytes per frame, 19 is too few.
    EXPECT_EQ(bv->encodeSamples(in.data(), 160, out.data(), 19), -3);
    EXPECT_EQ(bv->encodeSamples(in.data(), 160, out.data(), 20), 20);

    // Two frames in one call: 4 + 2 * 20 = 44 bytes.
    AudioEncoderPtr two = AudioEncoderBV::createEncoder(16000);
    EXPECT_EQ(two->encodeSamples(in.data(), 320, out.data(), 64), 44);
    // At 8000 the frame geometry is the same and the header code is what differs, 0 instead of 4.
    AudioEncoderPtr narrow = AudioEncoderBV::createEncoder(8000);
    EXPECT_EQ(narrow->encodeSamples(in.data(), 320, out.data(), 64), 44);
    EXPECT_EQ(out[0], 0);
}

// One second of audio is 32000 bytes or 200 frames. It is encoded in two calls of 100 frames, so
// the codec state has to carry over from one call to the next for the decoded signal to match.
TEST(UploadEncoders, Bv32StreamDecodesBack) {
    AudioEncoderPtr bv = AudioEncoderBV::createEncoder(16000);
    std::vector<unsigned char> in = tone(16000, 16000);
    std::vector<unsigned char> out(4 + 200 * 20);
    ASSERT_EQ(bv->encodeSamples(in.data(), 16000, out.data(), static_cast<int>(out.size())), 4 + 100 * 20);
    ASSERT_EQ(bv->encodeSamples(in.data() + 16000, 16000, out.data() + 2004, 2000), 2000);
    zqs::BV32_Decoder_State state;
    // Reset once and then kept for all 200 frames, because decoding a frame builds on the state
    // left by the one before.
    zqs::Reset_BV32_Decoder(&state);
    zqs::BV32_Bit_Stream bits;
    std::vector<int16_t> decoded(16000);
    for (int f = 0; f < 200; ++f) {
        // Frame f starts at 4 + 20 * f and decodes to 80 samples; the last, f = 199, starts at
        // 3984 and ends at 4004, the size of the buffer.
        zqs::BV32_BitUnPack(out.data() + 4 + f * 20, &bits);
        zqs::BV32_Decode(&bits, &state, decoded.data() + f * 80);
    }
    double signal = 0, noise = 0;
    for (int i = 0; i < 16000; ++i) {
        int16_t ref;
        std::memcpy(&ref, &in[static_cast<size_t>(i) * 2], 2);
        signal += double(ref) * ref;
        noise += (double(ref) - decoded[i]) * (double(ref) - decoded[i]);
    }
    // Samples are compared at the same index, so a shift in time would count as noise too. 15 dB
    // means the error has less than about 1/32 of the signal's energy; the added 1 avoids dividing
    // by zero.
    EXPECT_GT(10 * std::log10(signal / (noise + 1)), 15.0);
}

TEST(UploadEncoders, AmrNarrowBandDecodesWithOpencore) {
    AudioEncoderPtr amr = AudioEncoderAMR::createEncoder(8000);
    std::vector<unsigned char> in = tone(8000, 8000);  // 1 s, 50 frames
    // 300 is no multiple of the 320-byte frame. The refusal must leave the header pending, since
    // the full call below still has to return it with its 50 frames.
    std::string err = loggedBy([&] {
        std::vector<unsigned char> out(400);
        EXPECT_EQ(amr->encodeSamples(in.data(), 300, out.data(), 400), -2);
    });
    EXPECT_NE(err.find("]AMR encoder fail, bad input length: 300"), std::string::npos) << err;
    EXPECT_EQ(err.rfind("[ERROR]-", 0), 0u) << err;
    std::vector<unsigned char> out(in.size() + 4);
    int n = amr->encodeSamples(in.data(), static_cast<int>(in.size()), out.data(), static_cast<int>(out.size()));
    ASSERT_EQ(n, 4 + 50 * 32);  // 12.2 kbit/s storage frames of 32 bytes
    EXPECT_EQ(out[0], 3);
    void* dec = Decoder_Interface_init();
    ASSERT_NE(dec, nullptr);
    std::vector<int16_t> decoded(8000);
    for (int f = 0; f < 50; ++f) {
        EXPECT_EQ(out[4 + f * 32], 0x3C);  // ToC: mode 7, quality bit
        Decoder_Interface_Decode(dec, out.data() + 4 + f * 32, decoded.data() + f * 160, 0);
    }
    Decoder_Interface_exit(dec);
    std::vector<int16_t> ref(8000);
    std::memcpy(ref.data(), in.data(), in.size());
    // Loudness is compared and not single samples, as the codec delays and reshapes the waveform.
    // The first 2000 samples, a quarter of a second, are left out so that the decoder's start does
    // not count.
    const double a = rms(ref.data() + 2000, 6000), b = rms(decoded.data() + 2000, 6000);
    EXPECT_GT(b, 0.5 * a);
    EXPECT_LT(b, 2.0 * a);
}

TEST(UploadEncoders, AmrWideBandDecodesWithOpencore) {
    AudioEncoderPtr amr = AudioEncoderAMR::createEncoder(16000);
    std::vector<unsigned char> in = tone(16000, 16000);  // 1 s, 50 frames
    std::vector<unsigned char> out(in.size() + 4);
    int n = amr->encodeSamples(in.data(), static_cast<int>(in.size()), out.data(), static_cast<int>(out.size()));
    ASSERT_EQ(n, 4 + 50 * 41);  // 15.85 kbit/s storage frames of 41 bytes
    EXPECT_EQ(out[0], 7);
    void* dec = D_IF_init();
    ASSERT_NE(dec, nullptr);
    std::vector<int16_t> decoded(16000);
    // Each 41-byte frame decodes to 320 samples, so 50 frames fill the 16000.
    for (int f = 0; f < 50; ++f) D_IF_decode(dec, out.data() + 4 + f * 41, decoded.data() + f * 320, 0);
    D_IF_exit(dec);
    std::vector<int16_t> ref(16000);
    std::memcpy(ref.data(), in.data(), in.size());
    // 4000 samples are again a quarter of a second at this rate.
    const double a = rms(ref.data() + 4000, 12000), b = rms(decoded.data() + 4000, 12000);
    EXPECT_GT(b, 0.5 * a);
    EXPECT_LT(b, 2.0 * a);
}

// AMR finds out frame by frame whether the output fits, so a call can fail after part of it was
// written. That part does not count: the header stays pending and the retry returns the whole 4 +
// 2 * 32 = 68 bytes.
TEST(UploadEncoders, AmrRefusesAFrameThatDoesNotFit) {
    AudioEncoderPtr amr = AudioEncoderAMR::createEncoder(8000);
    std::vector<unsigned char> in = tone(320, 8000);
    std::vector<unsigned char> out(100, 0xEE);
    EXPECT_EQ(amr->encodeSamples(in.data(), 640, out.data(), 3), -3);
    EXPECT_TRUE(amr->isHeaderPending());
    // Header and the first frame fit (36 bytes), the second does not.
    EXPECT_EQ(amr->encodeSamples(in.data(), 640, out.data(), 50), -3);
    EXPECT_TRUE(amr->isHeaderPending());
    EXPECT_EQ(amr->encodeSamples(in.data(), 640, out.data(), 100), 68);
    EXPECT_EQ(out[0], 3);
    // After encoderExit the encoder can be used again without creating a new one.
    amr->encoderExit();
    EXPECT_FALSE(amr->isInitialised());
    EXPECT_EQ(amr->encodeSamples(in.data(), 640, out.data(), 100), 68);  // initialised again, new header
}

}  // namespace
