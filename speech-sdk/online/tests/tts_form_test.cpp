/*
 * Checks the form body that the request builder makes for online speech synthesis, and the code,
 * domain and description it reports when it refuses. The tests start from one complete parameter
 * map and remove, replace or add an entry, so a changed result can be traced to that entry. A
 * helper calls the builder and copies its output into a plain struct for comparison. No test
 * supplies API keys, so the product id is what identifies the caller.
 */
#include <gtest/gtest.h>

#include <string>

#include "TTS/Common/Engine/Online/OnlineTTSRequestBuilder.h"
#include "core/utility/PlatformPaths.h"
#include "core/utility/utilities.h"

using namespace zqs;
using zqs::Memory::zqs_shared_ptr;

namespace {

// Pitch 5, speaker 3, speed 6 and volume 9 differ from one another, so a mix-up among them would
// show in the form.
std::map<std::string, paramBase> fullParams() {
    std::map<std::string, paramBase> p;
    p["tts.param.pid.string"] = std::string("2001");
    p["tts.param.sdk_version.string"] = std::string("v 1.0");
    p["tts.param.pitch.int"] = 5;
    p["tts.param.aue.int"] = 18;
    p["tts.param.speaker.int"] = 3;
    p["tts.param.speed.int"] = 6;
    p["tts.param.volume.int"] = 9;
    return p;
}

struct Form {
    bool ok;
    std::string body;
    short code, domain;
    std::string description;
};

Form build(int index, std::map<std::string, paramBase>& params, const char* text = "hi",
           zqs_shared_ptr<zqs_AccessToken> token = zqs_shared_ptr<zqs_AccessToken>()) {
    Form f;
    uint32_t length = 0;
    bool handle = false;
    zqs_shared_ptr<unsigned char> body = OnlineTTSRequestBuilder::buildRequest(
        length, index, &params, text, "SN1", token, &handle, f.code, f.domain, f.description);
    // A null buffer is the sign of failure; the body then stays empty and the description tells
    // why.
    f.ok = body.getPTR() != nullptr;
    if (f.ok) f.body.assign(reinterpret_cast<char*>(body.getPTR()), length);
    return f;
}

}  // namespace

TEST(TTSForm, LaterIndexesCarryOnlyTheIdentification) {
    std::map<std::string, paramBase> params = fullParams();
    // A later index is accepted without a product id and just leaves out &pdt=, whereas index 1 is
    // refused without one.
    params.erase("tts.param.pid.string");
    Form f = build(2, params);
    ASSERT_TRUE(f.ok) << f.description;
    EXPECT_EQ(f.body, "&idx=2&sn=SN1&cuid=" + UUIDFactory::getIdentity() +
                          "&platform=cross_platform_undefined&ver=v%201.0");
    EXPECT_EQ(f.description, "OK");
    std::map<std::string, paramBase> withPid = fullParams();
    // Replaces the cross_platform_undefined that the form carries when this entry is absent.
    withPid["tts.param.sdk_report_platform.string"] = std::string("linux");
    EXPECT_EQ(build(3, withPid).body,
              "&idx=3&sn=SN1&cuid=" + UUIDFactory::getIdentity() + "&pdt=2001&platform=linux&ver=v%201.0");
}

TEST(TTSForm, FirstIndexCarriesEverySetting) {
    std::map<std::string, paramBase> params = fullParams();
    // The text is escaped byte by byte: the space becomes %20 and the three UTF-8 bytes of one
    // Chinese character become %E4%BD%A0. The map names no language, yet the form says lan=ZH, and
    // encoding 18 then gives aue=3 and rate=2, as in the first ZH row of the table test below.
    Form f = build(1, params, "a b\xe4\xbd\xa0");
    ASSERT_TRUE(f.ok) << f.description;
    EXPECT_EQ(f.body, "&idx=1&sn=SN1&cuid=" + UUIDFactory::getIdentity() +
                          "&pdt=2001&platform=cross_platform_undefined&ver=v%201.0&pit=5&aue=3&lan=ZH&per=3&ctp=10"
                          "&tex=a%20b%E4%BD%A0&spd=6&xml=0&rate=2&vol=9&cod=2");
    EXPECT_EQ(f.code, 0);
    EXPECT_EQ(f.description, "OK");
}

TEST(TTSForm, CodecAndRateTables) {
    // The table holds pointers to these strings, so they must outlive it.
    std::string zh = "ZH", en = "EN", lower = "zh";
    struct Case {
        int encoding;
        std::string* language;
        const char *aue, *rate;
    } cases[] = {
        {18, &en, "3", "4"}, {18, &zh, "3", "2"}, {24, &zh, "6", "1"}, {23, &zh, "6", "0"}, {26, &zh, "-1", "10"},
        {0, &zh, "0", "0"},  {1, &zh, "1", "0"},  {9, &zh, "1", "8"},  {10, &zh, "2", "0"}, {15, &zh, "2", "5"},
        {21, &zh, "4", "0"}, {22, &zh, "5", "0"}, {25, &zh, "7", "0"}, {5, &lower, "3", "4"},
    };
    // The language can change the rate but leave the codec alone: encoding 18 gives codec 3 for
    // both, with rate 4 for EN and 2 for ZH.
    for (const Case& c : cases) {
        EXPECT_EQ(OnlineTTSRequestBuilder::CodecIDForEncoding(c.encoding, *c.language), c.aue) << c.encoding;
        EXPECT_EQ(OnlineTTSRequestBuilder::CodecBitrateForEncoding(c.encoding, *c.language), c.rate) << c.encoding;
    }
}

TEST(TTSForm, MissingAndUnsafeParameters) {
    const std::string missing = "Online engine can't synthesise due to missing parameter: ";
    // The two columns differ just for the product id, whose message also names the API keys, as
    // either would identify the caller.
    struct Case {
        const char* remove;
        const char* text;
    } cases[] = {
        {"tts.param.volume.int", "tts.param.volume.int"},
        {"tts.param.pitch.int", "tts.param.pitch.int"},
        {"tts.param.aue.int", "tts.param.aue.int"},
        {"tts.param.speaker.int", "tts.param.speaker.int"},
        {"tts.param.speed.int", "tts.param.speed.int"},
        {"tts.param.sdk_version.string", "tts.param.sdk_version.string"},
        {"tts.param.pid.string", "tts.param.pid.string || tts.param.api_keys.vector<string>"},
    };
    for (const Case& c : cases) {
        // Built anew each round, so exactly one parameter is missing.
        std::map<std::string, paramBase> params = fullParams();
        params.erase(c.remove);
        Form f = build(1, params);
        EXPECT_FALSE(f.ok) << c.remove;
        EXPECT_EQ(f.domain, 220);
        EXPECT_EQ(f.code, -3);
        EXPECT_EQ(f.description, missing + c.text);
    }
    // A value sent as it is may not add pairs to the form.
    std::map<std::string, paramBase> params = fullParams();
    // Unescaped, this would read &pdt=1&per=9 and so set the speaker as well. Index 2 shows that
    // the check also covers the short form.
    params["tts.param.pid.string"] = std::string("1&per=9");
    Form f = build(2, params);
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.domain, 220);
    EXPECT_EQ(f.description, "Online engine can't synthesise due to invalid parameter: tts.param.pid.string");
}

TEST(TTSForm, TokenObjectWithoutKeysFallsBackToTheProductId) {
    std::map<std::string, paramBase> params = fullParams();
    // The pointer is not null but no keys are set, so the builder must look beyond the object's
    // presence. The request still succeeds, with product id 2001 and no &tok= pair.
    zqs_shared_ptr<zqs_AccessToken> token = zqs_AccessToken::alloc();
    Form f = build(1, params, "hi", token);
    ASSERT_TRUE(f.ok) << f.description;
    EXPECT_EQ(f.body.find("&tok="), std::string::npos);
}
