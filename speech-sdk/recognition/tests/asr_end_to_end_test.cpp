// A whole online recognition through the speech facade: application PCM in "asr.push_audio",
// the real microphone, voice-activity and streaming decoder managers, a plain-HTTP stream
// fake as the recognition service, and the ordered "ASR.callback" notices that come back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "fake_stream_server.h"
#include "voice_test_support.h"
#include "zqs/ZQSSDKMessage.h"
#include "zqs/ZQSpeechSDK.h"

namespace {

struct Heard {
    int status = -1;
    std::string result;
    std::string data;
    int code = 0;
};

// What the application's listener received (on the runtime's pool threads).
class Listener {
public:
    static void on(zqs::ZQSSDKMessage& message, void* user) {
        Heard heard;
        if (!message.get_parameter("cb.asr.status.int", heard.status)) return;
        message.get_parameter("cb.asr.result.string", heard.result);
        message.get_parameter("cb.error.code.int16_t", heard.code);
        const char* data = nullptr;
        int length = 0;
        if (message.get_parameter(zqs::DATA_CHUNK, data, length) && data && length > 0) heard.data.assign(data, length);
        Listener* self = static_cast<Listener*>(user);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->heard_.push_back(heard);
        self->changed_.notify_all();
    }
    bool waitFor(int status) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(40), [&] {
            for (const Heard& h : heard_) {
                if (h.status == status || h.status == 8) return true;
            }
            return false;
        });
    }
    std::vector<Heard> heard() {
        std::lock_guard<std::mutex> lock(mutex_);
        return heard_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Heard> heard_;
};

// One frame of the download stream: the 4-byte little-endian count of type and payload.
std::string frame(unsigned char type, const std::string& payload) {
    const uint32_t counted = static_cast<uint32_t>(payload.size()) + 1;
    std::string bytes;
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((counted >> (8 * i)) & 0xFF);
    return bytes + static_cast<char>(type) + payload;
}

bool post(zqs::ZQSpeechSDK* sdk, zqs::ZQSSDKMessage& message) {
    std::string err;
    const bool posted = sdk->post(message, err);
    EXPECT_TRUE(posted) << err;
    return posted;
}

TEST(AsrEndToEnd, PushedAudioBecomesOrderedNoticesFromTheStreamingService) {
    const std::string answerHead(12, '\0');
    const std::string piece1 = answerHead + "{\"directive\":";
    const std::string piece2 = answerHead + "\"play\"}";
    const std::string download = frame(0xF0, "{\"err_no\":0,\"result\":{\"word\":[\"hel\"]}}") +
                                 frame(0xF1, "{\"err_no\":0,\"result\":{\"word\":[\"hello\"]}}") +
                                 frame(0xF2, piece1) + frame(0xF2, piece2) + frame(0xF3, "");

    // Like the service, the fake answers only once it has heard the whole upload (the handler
    // of a request runs when its body has ended). The speech's own notices, began and ended,
    // go out before the last package goes up, so they come before any result however the
    // threads are scheduled; the end of the recording alone does not say that the speech has
    // left the voice-activity stage yet.
    std::promise<void> uploadEnded;
    std::shared_future<void> uploaded = uploadEnded.get_future().share();
    std::once_flag heardOnce;
    zltest::FakeStreamServer server;
    server.on([&](const zltest::StreamRequest& request) {
        if (request.target.find("/down?") == std::string::npos) {
            if (request.target.find("/up?") != std::string::npos)
                std::call_once(heardOnce, [&] { uploadEnded.set_value(); });
            return zltest::StreamReply(200, {}, false);
        }
        uploaded.wait_for(std::chrono::seconds(30));
        return zltest::StreamReply(200, {{0, download}}, false);
    });

    std::string err;
    zqs::ZQSpeechSDK* sdk = zqs::ZQSpeechSDK::get_instance("ASRCore", err);
    ASSERT_TRUE(sdk) << err;
    Listener listener;
    sdk->set_event_listener(&Listener::on, &listener);

    zqs::ZQSSDKMessage config("asr.config");
    config.set_parameter("asr_param_key_server_url.string", server.base_url() + "/v2");
    config.set_parameter("asr_param_key_allow_plain_http_loopback.bool", 1);  // the plain-HTTP fake
    config.set_parameter("asr_param_key_chunk_enable.bool", 1);
    config.set_parameter("asr_param_key_chunk_key.string", std::string("ck"));
    config.set_parameter("asr_param_key_chunk_param.string", std::string("{\"query\":\"device\"}"));
    config.set_parameter("asr_param_key_enable_local_vad.bool", 0);
    config.set_parameter("asr_param_key_product_id.string", std::string("1536"));
    post(sdk, config);
    zqs::ZQSSDKMessage start("asr.start");
    start.set_parameter("asr_param_key_platform.string", std::string("linux"));
    start.set_parameter("asr_param_key_app.string", std::string("app"));
    start.set_parameter("asr_param_key_sdk_version.string", std::string("1.0"));
    post(sdk, start);

    const std::string audio = voicetest::ramp(12 * 2560);
    for (size_t at = 0; at < audio.size(); at += 2560) {
        zqs::ZQSSDKMessage block("asr.push_audio");
        block.set_parameter(zqs::DATA_CHUNK, audio.data() + at, 2560);
        post(sdk, block);
    }
    zqs::ZQSSDKMessage stop("asr.stop");
    post(sdk, stop);
    EXPECT_TRUE(listener.waitFor(13));

    std::vector<Heard> heard = listener.heard();
    std::vector<int> main;
    std::vector<int> all;
    std::string told;
    for (const Heard& h : heard) {
        all.push_back(h.status);
        if (h.status == 0 || h.status == 1 || h.status == 2 || h.status == 4 || h.status == 5 || h.status == 11 ||
            h.status == 13)
            main.push_back(h.status);
        if (h.status == 3) told += h.data;
        EXPECT_NE(h.status, 8) << h.code;
    }
    // Speech began and ended before the first result: an answer to the speech never
    // overtakes the speech's own notices.
    EXPECT_EQ(main, (std::vector<int>{0, 1, 2, 4, 5, 11, 11, 13})) << ::testing::PrintToString(all);
    for (int s : {3, 6, 15}) EXPECT_NE(std::find(all.begin(), all.end(), s), all.end()) << s;
    EXPECT_EQ(told, audio);

    auto first = [&](int status) {
        for (const Heard& h : heard) {
            if (h.status == status) return h;
        }
        return Heard();
    };
    const std::string began = first(0).result;
    const size_t snAt = began.find("&sn=");
    const size_t netAt = began.find("&nettype=4");
    EXPECT_EQ(began.rfind("cuid=", 0), 0u);
    EXPECT_TRUE(snAt != std::string::npos && netAt != std::string::npos && snAt < netAt) << began;
    if (snAt != std::string::npos && netAt != std::string::npos && snAt < netAt) {
        EXPECT_EQ(first(13).result, began.substr(snAt + 4, netAt - snAt - 4));
    }
    EXPECT_NE(first(5).result.find("hello"), std::string::npos);
    EXPECT_NE(first(4).result.find("hel"), std::string::npos);
    std::string answer;
    for (const Heard& h : heard) {
        if (h.status == 11) answer += h.data;
    }
    EXPECT_EQ(answer, piece1 + piece2);

    // The service heard the request's parameters under the serial number of the notices.
    EXPECT_TRUE(server.wait_for_requests(2));
    bool upload = false;
    for (const zltest::StreamRequest& r : server.requests()) {
        if (r.target.find("/up?sn=" + first(13).result) != std::string::npos) upload = true;
    }
    EXPECT_TRUE(upload);

    zqs::ZQSpeechSDK::release_instance(sdk);
    server.stop();
    zqs::ZQSpeechSDK::do_cleanup();
}

}  // namespace
