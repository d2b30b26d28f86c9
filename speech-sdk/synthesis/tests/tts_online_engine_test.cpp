// The online engine module against a scripted fake synthesis service over HTTPS: requests
// package by package, decoded and handed-on audio, error reports, time-out, stop and pause.
#include <gtest/gtest.h>

#include <netdb.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "TTS/Common/Engine/Online/zqs_EventManagerTTSEngineOnline_Impl.h"
#include "TTS/Common/zqs_TTSDefines.h"
#include "audio_stream_writer.h"
#include "core/Module_Loader/Dynamic_Lib__nix/SpeechSDKModuleLoader.h"
#include "core/utility/Networking/Address_resolver_getaddrinfo/zqs_address_resolver.h"
#include "core/utility/Networking/zqs_network_settings.h"
#include "core/utility/utilities.h"
#include "eventually.h"
#include "fake_server.h"
#include "temp_dir.h"
#include "tts_fakes.h"

namespace {

using namespace zqs;
using Memory::zqs_shared_ptr;
using ttstest::Got;

const char kPath[] = "/text2audio";

// Copies size() + 1 bytes so that the terminating zero travels with the text: synthesize passes
// this buffer without any length beside it. The memory comes from new[], hence the array
// destructor.
zqs_shared_ptr<uint8_t> bytesOf(const std::string& s) {
    uint8_t* bytes = new uint8_t[s.size() + 1];
    memcpy(bytes, s.c_str(), s.size() + 1);
    return zqs_shared_ptr<uint8_t>(bytes, &zqs_shared_ptr<uint8_t>::arrayDestructor);
}

using zltest::eventually;

zltest::FakeReply jsonReply(const std::string& body, int delayMs = 0) {
    zltest::FakeReply r(200, body);
    r.content_type = "application/json";
    r.delay_ms = delayMs;
    return r;
}

// The audio follows the second delimiter with no line break between them. The multipart reader
// keeps every byte between two delimiters, so an added CRLF would become part of the audio and
// break the byte-for-byte comparisons below.
zltest::FakeReply multipartReply(const std::string& json, const std::string& audio) {
    zltest::FakeReply r(200, "--BND\r\n" + json + "\r\n--BND" + audio + "--BND--\r\n");
    r.content_type = "multipart/form-data; boundary=BND";
    return r;
}

// A negative idx marks the last package: reply(-3, 1) is the third and final one. With the
// settings used here percent is a count of symbols to advance, so 1 means one symbol and not one
// per cent.
std::string reply(int idx, int percent) {
    return "{\"err_no\":0,\"idx\":" + std::to_string(idx) + ",\"percent\":" + std::to_string(percent) + "}";
}

// Fails every lookup without touching the network. It hands out no address list, which is why its
// partner freeNothing has nothing to release.
int failLookup(const char*, const char*, const struct addrinfo*, struct addrinfo** result) {
    *result = nullptr;
    return EAI_NONAME;
}
void freeNothing(struct addrinfo*) {}

// Drives one engine against one scripted server. Commands go in through call() and are answered in
// the message itself, while audio, errors and command results arrive later as events in
// recorder_'s inbox. A test therefore scripts the server, calls start(), then synthesize(), and
// waits on the inbox before it checks anything.
class OnlineEngine : public ::testing::Test {
protected:
    OnlineEngine() : server_(ca_) {}

    void SetUp() override {
        // The file has to exist before its path is set as the CA bundle, because the engine talks
        // HTTPS to a server whose certificate comes from ca_.
        ca_.write_ca_file(dir_.file("ca.pem"));
        Networking::zqs_network_settings::setCABundlePath(dir_.file("ca.pem"));
        context_ = Context::newContext();
        // The recorder and the engine get only this weak reference; context_ is the owning one and
        // has to stay set for as long as they work.
        ContextWeak weak = context_;
        recorder_ = zqs_shared_ptr<ttstest::Recorder>(new ttstest::Recorder(weak));
        // Both pointers refer to the same recorder: receiver_ is the interface the engine sends
        // its events to, recorder_ keeps the concrete type so that tests can reach the inbox.
        receiver_ = EventManagerPtr(recorder_);
        receiver_->setSelf(receiver_);
        engine_ = EventManagerTTSEngineOnline_Impl::alloc(weak, receiver_);
        // The baseline settings. A test changes config_ before start(), since the engine is given
        // a copy at that moment.
        config_[ZQS_TTS_PARAM_KEY_ONLINE_SERVER_URL_STRING] = server_.base_url() + kPath;
        config_[ZQS_TTS_PARAM_KEY_SDK_VERSION_STRING] = std::string("1.0");
        config_[ZQS_TTS_PARAM_KEY_ONLINE_PID_STRING] = std::string("77");
        config_[ZQS_TTS_PARAM_KEY_ONLINE_AUDIO_ENCODING_INT] = 0;
        config_[ZQS_TTS_PARAM_KEY_SPEED_INT] = 5;
        config_[ZQS_TTS_PARAM_KEY_PITCH_INT] = 5;
        config_[ZQS_TTS_PARAM_KEY_VOLUME_INT] = 5;
        config_[ZQS_TTS_PARAM_KEY_ONLINE_SPEAKER_INT] = 0;
        config_[ZQS_TTS_PARAM_KEY_ONLINE_USER_AGENT_STRING] = std::string("unit-agent");
    }

    void TearDown() override {
        // Stop is sent while engine_ can still take commands, so that a sentence left running by a
        // test that ended early is ended before the objects are released.
        platform(ZQS_PLATFORM_EVENT_STOP);
        engine_.releaseManagedPointer();
        receiver_.releaseManagedPointer();
        context_.releaseManagedPointer();
        // The lookup and the CA path are static settings that outlive the fixture. Left in place,
        // the failing lookup of one test would reach the next, and the path would point into a
        // temporary directory that is gone.
        Networking::zqs_address_resolver::setLookupForTesting(nullptr, nullptr);
        Networking::zqs_network_settings::setCABundlePath("");
    }

    // Sends a copy of params and returns what the engine left in the same message, which is how
    // queries such as ZQS_TTS_ENGINE_CAN_SYNTHESIZE_QUERY give their answer. If the message has no
    // params afterwards, the result is an empty map.
    ParamMap call(const std::string& name, const ParamMap& params) {
        zqs_shared_ptr<ParamMap> map(new ParamMap(params));
        MessagePtr message = Message::make(name, map);
        engine_->send(message);
        return message->params ? *message->params : ParamMap();
    }

    void start() {
        ParamMap p;
        // Wraps a fresh copy of config_, so later edits to config_ take effect only with another
        // start().
        p[ZQS_TTS_ENGINE_START_PARAM_CONFIGURATIONS_MAP] =
            param<zqs_shared_ptr<ParamMap>>(zqs_shared_ptr<ParamMap>(new ParamMap(config_)));
        call(ZQS_TTS_ENGINE_START, p);
    }

    void synthesize(const std::string& id, const std::string& text, int index = -1, int offset = -1,
                    bool paused = false) {
        ParamMap p;
        p[ZQS_TTS_QUEUE_SENTENCE_PARAM_TEXT_UINT8] = param<zqs_shared_ptr<uint8_t>>(bytesOf(text));
        p[ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING] = id;
        // A negative index or offset leaves the key out altogether, so the engine falls back to
        // its own starting values; the first package is then numbered 1 and the text is read from
        // its beginning.
        if (index >= 0) p[ZQS_TTS_AUDIO_PKG_IDX_INT] = index;
        if (offset >= 0) p[ZQS_TTS_TEXT_OFFSET_INT] = offset;
        if (paused) p[ZQS_START_IN_PAUSED_STATE_BOOL] = true;
        call(ZQS_TTS_ENGINE_SYNTHESIZE, p);
    }

    ParamMap platform(const std::string& name, bool reply = false) {
        ParamMap p;
        p[ZQS_CORE_PLATFORM_CUSTOM_COMMAND_NAME_STRING] = name;
        // The key is a negative flag, so reply is inverted. By default no result event is asked
        // for.
        p[ZQS_CORE_PLATFORM_CUSTOM_COMMAND_DO_NOT_RESPOND_FLAG_BOOL] = !reply;
        return call(ZQS_CORE_PLATFORM_CUSTOM_COMMAND, p);
    }

    std::vector<Got> data() { return recorder_->inbox.named(ZQS_TTS_ENGINE_DATA); }
    // Waits for a data event flagged as last, whether it ends a sentence normally or reports an
    // error. An earlier sentence's last event satisfies it at once, so tests that run several
    // sentences to their end clear the inbox in between.
    bool waitForLast() {
        return eventually([&] {
            for (const Got& g : data()) {
                if (g.intOf(ZQS_TTS_AUDIO_PKG_IS_LAST_INT) == 1) return true;
            }
            return false;
        });
    }
    // The one error report of a run.
    Got errorReport() {
        // Works because an error report carries the last flag as well.
        EXPECT_TRUE(waitForLast());
        std::vector<Got> got = data();
        EXPECT_FALSE(got.empty());
        // EXPECT does not leave the function, and back() on an empty vector is undefined, so an
        // empty result yields a default Got and the caller's own checks fail instead.
        return got.empty() ? Got() : got.back();
    }
    static int bitrate(const Got& g) {
        auto it = g.params.find(ZQS_TTS_AUDIO_PKG_BITRATE_UINT32);
        // The value is stored as uint32_t and is read through a pointer of exactly that type; -1
        // stands for a value that is absent or of another type.
        const uint32_t* value = it == g.params.end() ? nullptr : it->second.valuePtr<uint32_t>();
        return value ? static_cast<int>(*value) : -1;
    }
    static std::string bytes(const Got& g) {
        if (!g.message || !g.message->data_chunk) return std::string();
        // Built with an explicit length because audio may contain zero bytes.
        return std::string(g.message->data_chunk.getPTR(), static_cast<size_t>(g.message->data_chunk_len));
    }

    // Members are constructed in this order and destroyed in reverse. server_ is built from ca_,
    // so ca_ has to stay declared before it.
    zltest::FakeCa ca_;
    zltest::TempDir dir_;
    zltest::FakeServer server_;
    ContextPtr context_;
    zqs_shared_ptr<ttstest::Recorder> recorder_;
    EventManagerPtr receiver_;
    EventManagerPtr engine_;
    ParamMap config_;
};

TEST_F(OnlineEngine, RegisteredUnderItsName) {
    TarvenSpeechOnlineTTS_INIT();
    std::string err;
    ContextWeak weak = context_;
    EventManagerPtr loaded = SpeechSDKModuleLoader::loadModule("OnlineTTS", weak, receiver_, err);
    // The cast checks two things at once: a null result from the loader and a module of another
    // class both give nullptr.
    EXPECT_NE(dynamic_cast<EventManagerTTSEngineOnline_Impl*>(loaded.getPTR()), nullptr) << err;
}

TEST_F(OnlineEngine, CommandsAnsweredInPlace) {
    // Before the first start a sentence is dropped without a word.
    synthesize("early", "abc");
    EXPECT_EQ(call(ZQS_TTS_ENGINE_CAN_SYNTHESIZE_QUERY, ParamMap())[ZQS_PARAM_KEY_ERROR_CODE].valueInt(), 1);
    ParamMap loaded = call(ZQS_TTS_CMD_LOAD_CONFIG, ParamMap());
    EXPECT_EQ(loaded[ZQS_PARAM_KEY_ERROR_CODE].valueInt(), 0);
    EXPECT_EQ(loaded[ZQS_PARAM_KEY_ERROR_DESCRIPTION].valueString(), "OK");

    // Three commands that each ask for an answer: a known one, an unknown one and stop. The
    // answers are checked by position, so they must arrive in the order sent.
    platform(ZQS_PLATFORM_EVENT_PAUSE, true);
    platform("zqs.cmd.volume", true);
    platform(ZQS_PLATFORM_EVENT_STOP, true);
    ASSERT_TRUE(recorder_->inbox.waitFor(ZQS_CORE_PLATFORM_CUSTOM_COMMAND_RESULT, 3));
    std::vector<Got> answers = recorder_->inbox.named(ZQS_CORE_PLATFORM_CUSTOM_COMMAND_RESULT);
    EXPECT_EQ(answers[0].intOf(ZQS_PARAM_KEY_ERROR_CODE), 0);
    EXPECT_EQ(answers[0].stringOf(ZQS_PARAM_KEY_ERROR_DESCRIPTION), "OK");
    EXPECT_EQ(answers[0].stringOf(ZQS_CORE_PLATFORM_CUSTOM_COMMAND_PARAM_TARGET_STRING), "OnlineTTS");
    EXPECT_EQ(answers[1].intOf(ZQS_PARAM_KEY_ERROR_CODE), -1);
    EXPECT_EQ(answers[1].stringOf(ZQS_PARAM_KEY_ERROR_DESCRIPTION),
              "This module does not support command: zqs.cmd.volume");
    EXPECT_EQ(answers[2].intOf(ZQS_PARAM_KEY_STATUS), 1);
    // Also covers the early sentence: it left neither an event nor a request behind.
    EXPECT_TRUE(data().empty());
    EXPECT_EQ(server_.count(kPath), 0u);
}

TEST_F(OnlineEngine, PackagesInRequestOrderWithIndexAndProgress) {
    // Three replies for one sentence that starts at index 4 and offset 2. Indexes add to the
    // starting index: 4 + 1, 4 + 2, 4 + 3. Progress adds to the starting offset each time and does
    // not accumulate: 2 + 2 = 4, 2 + 3 = 5, 2 + 1 = 3, so the last offset may be lower than the
    // one before.
    server_.script(kPath, {jsonReply(reply(1, 2)), jsonReply(reply(2, 3)), jsonReply(reply(-3, 1))});
    start();
    synthesize("s1", "abcdefgh", 4, 2);
    ASSERT_TRUE(waitForLast());
    std::vector<Got> got = data();
    ASSERT_EQ(got.size(), 3u);
    const int offsets[] = {4, 5, 3};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i].intOf(ZQS_TTS_AUDIO_PKG_IDX_INT), 5 + i);
        EXPECT_EQ(got[i].intOf(ZQS_TTS_AUDIO_PKG_IS_LAST_INT), i == 2 ? 1 : 0);
        EXPECT_EQ(got[i].intOf(ZQS_TTS_TEXT_OFFSET_INT), offsets[i]);
        EXPECT_EQ(got[i].intOf(ZQS_TTS_AUDIO_PKG_FMT_INT), 1);
        EXPECT_EQ(bitrate(got[i]), 256000);
        EXPECT_EQ(got[i].stringOf(ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING), "s1");
        EXPECT_FALSE(got[i].has(ZQS_PARAM_KEY_ERROR_CODE));
    }
    std::vector<zltest::FakeRequest> requests = server_.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(requests[i].method, "POST");
        // The idx sent to the service counts from 1 within the sentence, whatever starting index
        // the caller gave.
        EXPECT_NE(requests[i].body.find("idx=" + std::to_string(i + 1) + "&sn=s1"), std::string::npos)
            << requests[i].body;
        EXPECT_EQ(requests[i].header("User-Agent"), "unit-agent");
        EXPECT_EQ(requests[i].header("Host"), "127.0.0.1:" + std::to_string(server_.port()));
    }
    // The first request carries the text from the offset on; the later ones no text.
    EXPECT_NE(requests[0].body.find("tex=cdefgh"), std::string::npos) << requests[0].body;
    EXPECT_EQ(requests[1].body.find("tex="), std::string::npos);
}

TEST_F(OnlineEngine, OffsetAtTheEndEndsWithoutARequest) {
    start();
    // All 8 characters lie before offset 8, so nothing is left to speak. The single closing event
    // repeats the caller's index 6 without adding 1, since no package was fetched.
    synthesize("s1", "abcdefgh", 6, 8);
    ASSERT_TRUE(waitForLast());
    std::vector<Got> got = data();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].intOf(ZQS_TTS_AUDIO_PKG_IDX_INT), 6);
    EXPECT_EQ(got[0].intOf(ZQS_TTS_TEXT_OFFSET_INT), 8);
    EXPECT_FALSE(got[0].has(ZQS_PARAM_KEY_ERROR_CODE));
    EXPECT_EQ(server_.count(kPath), 0u);
}

TEST_F(OnlineEngine, DecodedAudioAtTheRateOfItsStream) {
    const std::vector<int16_t> samples = audiotool::tone(400, 16000);
    // The code byte in the stream header decides format and bit rate; the samples behind it are
    // the same in both cases.
    struct Case {
        uint8_t code;
        int format;
        int bitrate;
    } cases[] = {{5, 1, 256000}, {1, 0, 128000}};
    for (const Case& c : cases) {
        // Without this, waitForLast would return on the previous case's closing event.
        recorder_->inbox.clear();
        const std::string audio = audiotool::stream_header(c.code) + audiotool::pcm_bytes(samples);
        server_.script(kPath, {multipartReply(reply(-1, 4), audio)});
        start();
        synthesize("pcm", "abcd");
        ASSERT_TRUE(waitForLast());
        std::vector<Got> got = data();
        // At least one audio event plus the closing one. Decoded audio may be spread over several
        // events, so the loop joins all but the last before comparing.
        ASSERT_GE(got.size(), 2u);
        std::string pcm;
        for (size_t i = 0; i + 1 < got.size(); ++i) {
            EXPECT_EQ(got[i].intOf(ZQS_TTS_AUDIO_PKG_IS_LAST_INT), 0);
            EXPECT_EQ(got[i].intOf(ZQS_TTS_AUDIO_PKG_FMT_INT), c.format);
            EXPECT_EQ(bitrate(got[i]), c.bitrate);
            EXPECT_EQ(got[i].intOf(ZQS_TTS_AUDIO_PKG_IDX_INT), 1);
            pcm += bytes(got[i]);
        }
        EXPECT_EQ(pcm, audiotool::pcm_bytes(samples)) << int(c.code);
        EXPECT_EQ(got.back().intOf(ZQS_TTS_AUDIO_PKG_IS_LAST_INT), 1);
        // The starting offset 0 plus the reported 4 symbols. The closing event brings this
        // progress but no audio.
        EXPECT_EQ(got.back().intOf(ZQS_TTS_TEXT_OFFSET_INT), 4);
        EXPECT_TRUE(bytes(got.back()).empty());
    }
}

TEST_F(OnlineEngine, CodedAudioHandedOnUnchanged) {
    config_[ZQS_TTS_PARAM_KEY_ONLINE_AUDIO_ENCODING_INT] = 16;
    // The length is given because the fourth byte is zero and would otherwise end the string
    // there.
    const std::string audio("\xff\xfb\x10\x00mp3-bytes", 13);
    server_.script(kPath, {multipartReply(reply(-1, 4), audio)});
    start();
    synthesize("mp3", "abcd");
    ASSERT_TRUE(waitForLast());
    std::vector<Got> got = data();
    // Unlike decoded audio, coded audio comes in one event that holds the bytes and the last flag
    // together.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].intOf(ZQS_TTS_AUDIO_PKG_FMT_INT), 2);
    EXPECT_EQ(bitrate(got[0]), 8000);
    EXPECT_EQ(bytes(got[0]), audio);
}

TEST_F(OnlineEngine, FailuresEndTheSentenceWithOneReport) {
    zltest::FakeReply plain(200, "{}");
    plain.content_type = "text/plain";
    zltest::FakeReply noBoundary(200, "--B{}--B");
    noBoundary.content_type = "multipart/mixed";
    // A charset parameter must not stop the reply from being read as JSON: the case expects the
    // service's own 502, not the complaint about a boundary.
    zltest::FakeReply jsonWithCharset = jsonReply(R"({"err_no":502})");
    jsonWithCharset.content_type = "application/json; charset=utf-8";
    struct Case {
        zltest::FakeReply reply;
        // An error code is a group times 65536 plus a low half, in which a negative number wraps:
        // -3 becomes 65533 and -6 becomes 65530. For the service's err_no 502 this gives 221 *
        // 65536 + 502 = 14483958, the number that appears in the text when the reply brings no
        // message.
        int error;
        std::string text;
        int format;
    } cases[] = {
        {zltest::FakeReply(204, ""), 223 * 65536 + 65533, "HTTP error. HTTP_STATUS_CODE: 204", 1},
        {plain, 223 * 65536 + 65533, "Server response did not define content boundary", 1},
        {noBoundary, 223 * 65536 + 65533, "Server response did not define content boundary", 1},
        {jsonWithCharset, 221 * 65536 + 502, "ONLINE TTS ERR: 14483958", 1},
        {jsonReply(R"({"err_no":0,"idx":0,"percent":1})"), 220 * 65536 + 65530,
         "Failed to parse response from online TTS service: JSON has invalid param idx", 1},
    };
    for (const Case& c : cases) {
        recorder_->inbox.clear();
        server_.script(kPath, {c.reply});
        start();
        synthesize("bad", "abcd");
        Got report = errorReport();
        EXPECT_EQ(report.intOf(ZQS_PARAM_KEY_ERROR_CODE), c.error) << c.text;
        EXPECT_EQ(report.stringOf(ZQS_PARAM_KEY_ERROR_DESCRIPTION), c.text);
        // The report is numbered as the package that was asked for, 1, even where the reply had no
        // usable idx.
        EXPECT_EQ(report.intOf(ZQS_TTS_AUDIO_PKG_IDX_INT), 1);
        EXPECT_EQ(report.intOf(ZQS_TTS_AUDIO_PKG_FMT_INT), c.format);
        EXPECT_EQ(report.stringOf(ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING), "bad");
        EXPECT_FALSE(report.stringOf(ZQS_TTS_REQUEST_TIME).empty());
        EXPECT_EQ(data().size(), 1u);
    }
}

TEST_F(OnlineEngine, MissingUrlAndFailedLookup) {
    // start() is still sent without the URL; the complaint comes as the sentence's error report.
    config_.erase(ZQS_TTS_PARAM_KEY_ONLINE_SERVER_URL_STRING);
    start();
    synthesize("a", "abcd");
    Got report = errorReport();
    EXPECT_EQ(report.intOf(ZQS_PARAM_KEY_ERROR_CODE), 220 * 65536 + 65533);
    EXPECT_EQ(report.stringOf(ZQS_PARAM_KEY_ERROR_DESCRIPTION),
              "Online engine can't synthesise due to missing parameter: tts.param.server_url.string");

    recorder_->inbox.clear();
    // Replaced before the sentence is sent, so that the host name is never looked up for real.
    Networking::zqs_address_resolver::setLookupForTesting(&failLookup, &freeNothing);
    config_[ZQS_TTS_PARAM_KEY_ONLINE_SERVER_URL_STRING] = std::string("https://tts.invalid/text2audio");
    start();
    synthesize("b", "abcd");
    report = errorReport();
    EXPECT_EQ(report.intOf(ZQS_PARAM_KEY_ERROR_CODE), 223 * 65536 + 65535);
    EXPECT_EQ(report.stringOf(ZQS_PARAM_KEY_ERROR_DESCRIPTION), "DNS lookup failed for TTS service address.");
    EXPECT_EQ(report.intOf(ZQS_TTS_AUDIO_PKG_IS_LAST_INT), 1);
    EXPECT_TRUE(bytes(report).empty());
}

TEST_F(OnlineEngine, SlowServiceTimesOutOnce) {
    config_[ZQS_TTS_PARAM_KEY_ONLINE_TIMEOUT_INT] = 3;  // 800 ms
    // The 4000 ms delay is well beyond the 800 ms limit, so the time-out comes first by a wide
    // margin.
    server_.script(kPath, {jsonReply(reply(-1, 1), 4000)});
    start();
    synthesize("slow", "abcd");
    Got report = errorReport();
    // Equal to 223 * 65536 + 65534, the low half being -2 wrapped.
    EXPECT_EQ(report.intOf(ZQS_PARAM_KEY_ERROR_CODE), 14680062);
    EXPECT_EQ(report.stringOf(ZQS_PARAM_KEY_ERROR_DESCRIPTION), "Request time out. Check internet connection.");
    EXPECT_EQ(report.stringOf(ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING), "slow");
    // The cancelled request's own failure is not reported after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(data().size(), 1u);
}

TEST_F(OnlineEngine, StopDuringARequestEndsTheSentenceSilently) {
    server_.script(kPath, {jsonReply(reply(-1, 1), 3000)});
    start();
    synthesize("s", "abcd");
    // Stop has to land while the request is open, so the test first waits until the server has
    // seen it; the 3000 ms delay keeps the reply back meanwhile.
    ASSERT_TRUE(server_.wait_for_requests(1));
    platform(ZQS_PLATFORM_EVENT_STOP);
    // Absence cannot be waited for, so this leaves time for an unwanted event to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(data().empty());
    // A new start serves the next sentence.
    server_.script(kPath, {jsonReply(reply(-1, 1))});
    start();
    synthesize("t", "abcd");
    ASSERT_TRUE(waitForLast());
    EXPECT_EQ(data().back().stringOf(ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING), "t");
}

TEST_F(OnlineEngine, StartPausedWaitsForResume) {
    server_.script(kPath, {jsonReply(reply(-1, 1))});
    start();
    synthesize("p", "abcd", -1, -1, true);
    // Gives an engine that ignored the paused flag time to send its request before the count is
    // checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(server_.count(kPath), 0u);
    platform(ZQS_PLATFORM_EVENT_RESUME);
    ASSERT_TRUE(waitForLast());
    EXPECT_EQ(server_.count(kPath), 1u);
}

}  // namespace
