// The online engine's pure pieces: the request time-out, reply kinds, the JSON and multipart
// reply readers and the bit rates of audio handed on as received.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "TTS/Common/Engine/Online/zqs_EventManagerTTSEngineOnline_Impl.h"
#include "TTS/Common/Engine/Online/zqs_OnlineTTSErrors.h"
#include "core/utility/utilities.h"

namespace {

using namespace zqs;
typedef EventManagerTTSEngineOnline_Impl Online;

const std::string kParseFailed = "Failed to parse response from online TTS service: ";
// The negative part wraps into the low 16 bits: 220 * 65536 + (65536 - 6) = 14483450.
const int kParseError = encode_error(220, -6);

// The index and offset set here are the base values. The readers add the reply's figures to them
// and write the sums back into the same package.
TTSOnlinePackagePtr package(int index, int offset) {
    TTSOnlinePackagePtr p(new TTSOnlineEngineResultPackage());
    p->packageIndex = index;
    p->textOffset = offset;
    return p;
}

// Runs the JSON reader on a package with the given base values. symbolsSent caps the progress, and
// percentIsPercentage chooses whether percent is a share of symbolsSent or a plain count.
TTSOnlinePackagePtr json(const std::string& body, int index = 0, int offset = 40, int symbolsSent = 20,
                         bool percentIsPercentage = false) {
    TTSOnlinePackagePtr p = package(index, offset);
    Online::resolveJSONResult(p, reinterpret_cast<const unsigned char*>(body.data()),
                              static_cast<unsigned>(body.size()), symbolsSent, percentIsPercentage);
    return p;
}

TEST(OnlineTimeout, FromTheSetting) {
    // No setting at all gives the default of 5000 ms, which differs from a setting that is too
    // small.
    EXPECT_EQ(Online::timeoutFromSetting(nullptr), 5000u);
    // A setting counts units of 100 ms and the result is held between 800 and 600000: 12 gives
    // 1200, 7 would give 700 and is raised to 800, 6001 would give 600100 and is lowered to
    // 600000. INT_MIN and INT_MAX check that the multiplication does not overflow on the way to
    // the limits.
    struct Case {
        int value;
        unsigned ms;
    } cases[] = {{0, 800}, {3, 800}, {7, 800}, {-5, 800}, {INT_MIN, 800}, {8, 800},
                 {12, 1200}, {6000, 600000}, {6001, 600000}, {INT_MAX, 600000}};
    for (const Case& c : cases) {
        paramBase value;
        value = c.value;
        EXPECT_EQ(Online::timeoutFromSetting(&value), c.ms) << c.value;
    }
}

TEST(OnlineReply, KindAndBoundaryFromTheContentType) {
    // Kind 1 is JSON, 2 is multipart and 0 is neither. Case and surrounding spaces do not matter,
    // and quotes around a boundary are dropped. A multipart type without a boundary parameter is
    // kind 0, while one with an empty value stays kind 2 and is left for the multipart reader to
    // reject.
    struct Case {
        const char* type;
        int kind;
        const char* boundary;
    } cases[] = {
        {"application/json", 1, ""},
        {"Application/JSON; charset=utf-8", 1, ""},
        {" application/json ", 1, ""},
        {"multipart/form-data; boundary=abc", 2, "abc"},
        {"multipart/mixed; charset=x; Boundary=\"a b\"; q=1", 2, "a b"},
        {"multipart/mixed; boundary=", 2, ""},
        {"multipart/mixed", 0, ""},
        {"text/plain", 0, ""},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        // Starts with a leftover value to show that replyKind overwrites it even when the type
        // names no boundary.
        std::string boundary = "stale";
        EXPECT_EQ(Online::replyKind(c.type, boundary), c.kind) << c.type;
        EXPECT_EQ(boundary, c.boundary) << c.type;
    }
}

TEST(OnlineReply, JsonPackageIndexLastAndProgress) {
    // With a plain count, percent 12 moves offset 40 to 52. As a percentage it is 12% of 20
    // symbols, 2.4 cut to 2, giving 42. 150% is capped at the 20 symbols sent, giving 60. The sign
    // of idx only sets the last flag, its size is added to the base index: 5 + 2 = 7. Key names
    // match in any case.
    struct Case {
        std::string body;
        int index, offset, symbolsSent;
        bool percentIsPercentage;
        int wantIndex, wantOffset;
        bool wantLast;
    } cases[] = {
        {R"({"err_no":0,"idx":-3,"percent":12})", 0, 40, 20, false, 3, 52, true},
        {R"({"err_no":0,"idx":-3,"percent":12})", 0, 40, 20, true, 3, 42, true},
        {R"({"err_no":0,"idx":2,"percent":150})", 5, 40, 20, true, 7, 60, false},
        // The advance never passes what was sent, nor goes back.
        {R"({"err_no":0,"idx":1,"percent":99})", 0, 0, 20, false, 1, 20, false},
        {R"({"err_no":0,"idx":1,"percent":-7})", 0, 10, 20, false, 1, 10, false},
        {R"({"err_no":0,"idx":1,"percent":-7})", 0, 10, 20, true, 1, 10, false},
        {R"({"ERR_NO":0,"IDX":-1,"PERCENT":4})", 2, 0, 20, false, 3, 4, true},
    };
    for (const Case& c : cases) {
        TTSOnlinePackagePtr p = json(c.body, c.index, c.offset, c.symbolsSent, c.percentIsPercentage);
        EXPECT_EQ(p->error, 0) << c.body << " " << p->errorText;
        EXPECT_EQ(p->packageIndex, c.wantIndex) << c.body;
        EXPECT_EQ(p->textOffset, c.wantOffset) << c.body;
        EXPECT_EQ(p->isLast, c.wantLast) << c.body;
    }
}

TEST(OnlineReply, JsonDefectsAndServiceErrors) {
    // A nonzero err_no is reported before idx and percent are looked at, so a body with err_no
    // alone gives the service error. A number in quotes counts as missing. idx 0 is invalid
    // because packages count from 1, and -2147483648 because its positive value does not fit an
    // int.
    struct Case {
        std::string body;
        int error;
        std::string text;
    } cases[] = {
        {"", kParseError, kParseFailed + "Empty JSON from server"},
        {"{not json", kParseError, kParseFailed + "JSON parse failed"},
        {R"({"idx":1,"percent":1})", kParseError, kParseFailed + "JSON is missing param err_no"},
        {R"({"err_no":"0","idx":1,"percent":1})", kParseError, kParseFailed + "JSON is missing param err_no"},
        {R"({"err_no":0,"percent":1})", kParseError, kParseFailed + "JSON is missing param idx"},
        {R"({"err_no":0,"idx":0,"percent":1})", kParseError, kParseFailed + "JSON has invalid param idx"},
        {R"({"err_no":0,"idx":-2147483648,"percent":1})", kParseError, kParseFailed + "JSON has invalid param idx"},
        {R"({"err_no":502})", 221 * 65536 + 502, "ONLINE TTS ERR: 14483958"},
        {R"({"err_no":501,"err_msg":"text too long"})", 221 * 65536 + 501, "text too long"},
    };
    for (const Case& c : cases) {
        TTSOnlinePackagePtr p = json(c.body);
        EXPECT_EQ(p->error, c.error) << c.body;
        EXPECT_EQ(p->errorText, c.text) << c.body;
    }
    // Without percent, idx has already been taken.
    TTSOnlinePackagePtr p = json(R"({"err_no":0,"idx":-2})", 1, 40);
    EXPECT_EQ(p->error, kParseError);
    EXPECT_EQ(p->errorText, kParseFailed + "JSON is missing param percent");
    // Base index 1 plus 2. The offset stays at its base of 40, since no progress could be read.
    EXPECT_EQ(p->packageIndex, 3);
    EXPECT_TRUE(p->isLast);
    EXPECT_EQ(p->textOffset, 40);
}

// Base index and offset are 0 and 10 symbols count as sent, so a percent up to 10 appears
// unchanged as the text offset.
TTSOnlinePackagePtr multipart(const std::string& body, const char* boundary) {
    TTSOnlinePackagePtr p = package(0, 0);
    Online::resolveMultipartResult(p, reinterpret_cast<const unsigned char*>(body.data()),
                                   static_cast<unsigned>(body.size()), boundary, 10, false);
    return p;
}

TEST(OnlineReply, MultipartSplitsJsonAndAudio) {
    // The explicit length keeps the zero bytes. The sequence --B inside the audio is deliberate:
    // it looks just like the delimiter.
    const std::string audio("\x05\x00\x00\x00\x01\x02--B", 10);
    TTSOnlinePackagePtr p = multipart("--B{\"err_no\":0,\"idx\":-1,\"percent\":3}--B" + audio + "--B--", "B");
    EXPECT_EQ(p->error, 0) << p->errorText;
    EXPECT_TRUE(p->isLast);
    EXPECT_EQ(p->textOffset, 3);
    ASSERT_TRUE(p->audio);
    // The audio ends at the first delimiter after it: here inside the bytes themselves.
    EXPECT_EQ(std::string(p->audio.getPTR(), p->audioLength), audio.substr(0, 6));

    // Bytes before the first delimiter are skipped. Line breaks around the JSON do no harm, but
    // those around the audio are kept as part of it.
    p = multipart("junk--XY\r\n{\"err_no\":0,\"idx\":2,\"percent\":1}\r\n--XY\r\nAUDIO\r\n--XY--\r\n", "XY");
    EXPECT_EQ(p->error, 0) << p->errorText;
    EXPECT_EQ(p->packageIndex, 2);
    EXPECT_EQ(std::string(p->audio.getPTR(), p->audioLength), "\r\nAUDIO\r\n");

    // The JSON part and the close delimiter: no audio, no error.
    p = multipart("--B{\"err_no\":0,\"idx\":1,\"percent\":1}--B--\r\n", "B");
    EXPECT_EQ(p->error, 0) << p->errorText;
    EXPECT_FALSE(p->audio);
    EXPECT_EQ(p->audioLength, 0u);

    // A JSON defect keeps the audio.
    p = multipart("--B{}--BAUD--B", "B");
    EXPECT_EQ(p->errorText, kParseFailed + "JSON is missing param err_no");
    EXPECT_EQ(std::string(p->audio.getPTR(), p->audioLength), "AUD");
}

TEST(OnlineReply, MultipartDefects) {
    // A null boundary is treated like an empty one. The remaining bodies lack a delimiter: a
    // complete reply needs one before the JSON, one after it, and one more that ends the audio or
    // closes the reply.
    struct Case {
        std::string body;
        const char* boundary;
        std::string reason;
    } cases[] = {
        {"", "B", "Received empty multipart content from server"},
        {"--B{}--B", "", "No valid content boundary was defined for multipart response from server"},
        {"--B{}--B", nullptr, "No valid content boundary was defined for multipart response from server"},
        {"no delimiter at all", "B", "Multipart content from server is missing parts"},
        {"xx--B", "B", "Multipart content from server is missing parts"},
        {"--B{\"err_no\":0}", "B", "Multipart content from server is missing parts"},
        // Cut after the JSON part, or inside the audio: no sentence of silence.
        {"--B{\"err_no\":0,\"idx\":-1,\"percent\":1}--B", "B", "Multipart content from server is missing parts"},
        {"--B{\"err_no\":0,\"idx\":-1,\"percent\":1}--Baudio bytes", "B",
         "Multipart content from server is missing parts"},
    };
    for (const Case& c : cases) {
        TTSOnlinePackagePtr p = multipart(c.body, c.boundary);
        EXPECT_EQ(p->error, kParseError) << c.body;
        EXPECT_EQ(p->errorText, kParseFailed + c.reason) << c.body;
        // Holds even for the body with bytes after the second delimiter: audio without an end is
        // not handed out in part.
        EXPECT_FALSE(p->audio);
    }
}

TEST(OnlineReply, BitRatesOfHandedOnAudio) {
    std::string zh = "ZH", en = "EN";
    // For ZH the rate depends on the encoding, and values outside 16 to 25 give 0. For EN the rate
    // is 16000 even for encoding 0, so there a nonzero result does not prove that the encoding is
    // known.
    struct Case {
        int encoding;
        int bps;
    } cases[] = {{16, 8000}, {17, 11000}, {18, 16000}, {19, 24000}, {20, 32000}, {21, 256000}, {23, 256000},
                 {22, 128000}, {24, 128000}, {25, 128000}, {0, 0}, {26, 0}, {-1, 0}};
    for (const Case& c : cases) EXPECT_EQ(bpsForMP3Encoding(c.encoding, zh), c.bps) << c.encoding;
    EXPECT_EQ(bpsForMP3Encoding(16, en), 16000);
    EXPECT_EQ(bpsForMP3Encoding(0, en), 16000);
}

}  // namespace
