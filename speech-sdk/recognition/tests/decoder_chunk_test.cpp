// The streaming online decoder against a fake HTTPS recognition server: the frames of the
// upload, the download cut into results, every error path, cancel, long speech, and the
// reconnection after a download that never connected.
#include <gtest/gtest.h>
#include <netdb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ASR/Common/Decoder/ASRServerIP.h"
#include "ASR/Common/Decoder/EventManagerDecChunk.h"
#include "asr_test_params.h"
#include "core/utility/Networking/impl_curl/zqs_HttpTask_impl.h"
#include "core/utility/Networking/zqs_network_settings.h"
#include "core/utility/utilities.h"
#include "decoder_test_support.h"
#include "fake_stream_server.h"
#include "gzip_support.h"

namespace {

using voicetest::Got;
using zqs::EventManagerDecChunk;
using zqs::Memory::zqs_shared_ptr;
using zqsonline::chunkFrame;
using zqsonline::chunkFrames;

std::string bytesOf(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

// Resolves the first lookup as 127.0.0.2 (nothing listens there), every later one as 127.0.0.1.
std::atomic<int> g_lookups{0};
int lookupElsewhereFirst(const char*, const char* service, const struct addrinfo* hints, struct addrinfo** result) {
    return getaddrinfo(g_lookups++ == 0 ? "127.0.0.2" : "127.0.0.1", service, hints, result);
}

// Resolves every host as 127.0.0.2 after a pause, so that messages queue up behind the set-up.
int slowLookupElsewhere(const char*, const char* service, const struct addrinfo* hints, struct addrinfo** result) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return getaddrinfo("127.0.0.2", service, hints, result);
}
void freeLookup(struct addrinfo* result) { freeaddrinfo(result); }
int lookupFails(const char*, const char*, const struct addrinfo*, struct addrinfo**) { return EAI_NONAME; }

class DecoderChunkTest : public dectest::DecoderHarness {
protected:
    DecoderChunkTest() : server_(ca_) {}

    void SetUp() override {
        // The service's URL has a path, which the resolved address keeps; the address cache
        // gives the fake's bare address, so that the streams' paths are the plain ones.
        zqs::ASRServerIP::releaseInstance();
        zqs::ASRServerIP::getInstance()->set_cache_server_ip(server_.base_url(), zqs::ZQ_NETWORK_WIFI,
                                                             server_.base_url() + "/v2");
        makeProbe();
        decoder_ = EventManagerDecChunk::newEventManager(context_, probe_);
        ASSERT_TRUE(decoder_);
        target_ = zqs::EventManagerPtr(decoder_);
        server_.on([this](const zltest::StreamRequest& request) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (request.target.find("/down?") != std::string::npos) return down_;
            return zltest::StreamReply(200, {}, false);
        });
    }
    void TearDown() override {
        server_.stop();
        probeRaw_->settle();
        decoder_.releaseManagedPointer();
        releaseProbe();
        zqs::Networking::zqs_HttpTask_impl::setDownloadInactivityMsForTesting(0);
        zqs::Networking::zqs_address_resolver::setLookupForTesting(nullptr, nullptr);
        zqs::ASRServerIP::releaseInstance();
    }

    void downReply(zltest::StreamReply reply) {
        std::lock_guard<std::mutex> lock(mutex_);
        down_ = std::move(reply);
    }
    zqs::ParamMap params() {
        zqs::ParamMap p = zqsonline::recognitionParams();
        p[zqs::ASR_ONLINE_PARAM_KEY_SN_STRING] = std::string("SN-1");
        p[zqs::ASR_ONLINE_PARAM_KEY_CHUNK_KEY] = std::string("ck");
        p[zqs::ASR_ONLINE_PARAM_KEY_SAMPLE_RATE_INT] = 16000;
        p[zqs::ASR_ONLINE_PARAM_KEY_SERVER_URL] = server_.base_url() + "/v2";
        return p;
    }
    // Finds the first finished request that matches, waiting for each new one in turn (if
    // none comes within 20 s of the one before: false).
    bool waitForRequest(const std::function<bool(const zltest::StreamRequest&)>& match, std::string* body = nullptr) {
        for (size_t n = 1; server_.wait_for_requests(n, 20000); ++n) {
            for (const zltest::StreamRequest& r : server_.requests()) {
                if (!match(r)) continue;
                if (body) *body = r.body;
                return true;
            }
        }
        return false;
    }
    // The upload's body once its request has ended (requests() holds a request once its
    // whole body has arrived).
    std::string uploadBody() {
        std::string body;
        waitForRequest([](const zltest::StreamRequest& r) { return r.target.find("/up?") != std::string::npos; },
                       &body);
        return body;
    }
    bool waitForTarget(const std::string& target) {
        return waitForRequest([&](const zltest::StreamRequest& r) { return r.target == target; });
    }
    const zltest::StreamRequest* find(const std::vector<zltest::StreamRequest>& all, const std::string& prefix) {
        for (const zltest::StreamRequest& r : all) {
            if (r.target.compare(0, prefix.size(), prefix) == 0) return &r;
        }
        return nullptr;
    }
    static zqs::ASRResult* resultOf(const Got& g) {
        auto* held = g.at("result.zqs_shared_ptr<ASRResult>").valuePtr<zqs_shared_ptr<zqs::ASRResult>>();
        return held && *held ? held->getPTR() : nullptr;
    }
    static std::vector<int> kinds(const std::vector<Got>& got) {
        std::vector<int> out;
        for (const Got& g : got) out.push_back(resultOf(g) ? resultOf(g)->_response_type : -99);
        return out;
    }
    void expectOneFinish(int domain, int code, const std::string& text) {
        untilNamed("dec.callback.finish");
        std::vector<Got> finish = named("dec.callback.finish");
        ASSERT_EQ(finish.size(), 1u);
        EXPECT_EQ(finish[0].at("error.int32_t").valueInt(), zqs::encode_error(domain, code));
        EXPECT_EQ(finish[0].at("desc.string").valueString(), text);
    }

    const std::string partial_ = chunkFrame(0xF0, "{\"err_no\":0,\"result\":{\"word\":[\"hel\"]}}");
    const std::string final_ = chunkFrame(0xF1, "{\"err_no\":0,\"result\":{\"word\":[\"hello\"]}}");
    const std::string answer_ = chunkFrame(0xF2, std::string(300, 'a'));
    const std::string end_ = chunkFrame(0xF3, "");

    zltest::FakeStreamServer server_;
    std::mutex mutex_;
    zltest::StreamReply down_{200, {}, true};
    zqs_shared_ptr<EventManagerDecChunk> decoder_;
};

TEST_F(DecoderChunkTest, UploadCarriesParameterAudioAndFinishFrames) {
    start(params());  // BV32, 16 kHz, 160 ms
    std::vector<Got> begin = untilNamed("dec.callback.begin");
    ASSERT_EQ(begin.size(), 1u);
    EXPECT_EQ(begin[0].at("audio_package_size.int").valueInt(), 5120);
    EXPECT_EQ(begin[0].at("encoder_frame_size.int").valueInt(), 160);
    data(pcm(5120));
    data(pcm(5120, 2));
    post("engine.data");  // no data and no last: ignored
    data(std::string(), true);
    std::string body = uploadBody();
    std::vector<std::string> frames = chunkFrames(body);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0][4], 0);
    EXPECT_EQ(frames[0].substr(5, 2), "u{");
    EXPECT_NE(zqsonline::inflateGzip(frames[0].substr(5), true).find("\"key\":\t\"ck\""), std::string::npos);
    EXPECT_EQ(frames[1].substr(0, 9), bytesOf({0x85, 0x02, 0, 0, 1, 4, 0, 0, 0}));  // 645 = 1 + 4 + 32 x 20
    EXPECT_EQ(frames[2].substr(0, 5), bytesOf({0x81, 0x02, 0, 0, 1}));              // 641, no header
    EXPECT_EQ(frames[3], bytesOf({1, 0, 0, 0, 3}));

    std::vector<zltest::StreamRequest> all = server_.requests();
    const zltest::StreamRequest* up = find(all, "/up?");
    ASSERT_TRUE(up);
    EXPECT_EQ(up->target, "/up?sn=SN-1");
    EXPECT_TRUE(up->chunked);
    EXPECT_NE(up->head.find("application/octet-stream"), std::string::npos);
    EXPECT_NE(up->head.find("Content-Encoding: gzip"), std::string::npos);
    ASSERT_TRUE(server_.wait_for_requests(2));
    all = server_.requests();
    const zltest::StreamRequest* down = find(all, "/down?");
    ASSERT_TRUE(down);
    EXPECT_EQ(down->target, "/down?sn=SN-1");
    EXPECT_NE(down->head.find("Content-Type: text/json"), std::string::npos);
    EXPECT_TRUE(named("dec.callback.finish").empty());
}

// A speaker who pauses: the upload waits for the next audio through many of its short waits
// (each of which looks whether the pool has run out of threads) and carries it all.
TEST_F(DecoderChunkTest, APauseInTheAudioKeepsTheUploadWaiting) {
    start(params());
    untilNamed("dec.callback.begin");
    data(pcm(5120));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    data(pcm(5120, 2));
    data(std::string(), true);
    std::vector<std::string> frames = chunkFrames(uploadBody());
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[3], bytesOf({1, 0, 0, 0, 3}));
    drain();
    EXPECT_TRUE(named("dec.callback.finish").empty());
}

TEST_F(DecoderChunkTest, DownloadPiecesAreCutIntoFramesInOrder) {
    // Half a frame waits for the next piece; three frames in one piece give three results; the
    // answer piece split in two is posted once.
    const std::string all = partial_ + final_ + answer_ + end_;
    const size_t half = partial_.size() + final_.size() / 2;
    const size_t inAnswer = partial_.size() + final_.size() + 100;
    downReply({200, {{0, all.substr(0, half)}, {50, all.substr(half, inAnswer - half)}, {50, all.substr(inAnswer)}}, true});
    start(params());
    std::vector<Got> got = untilNamed("dec.callback.data", 4);
    std::vector<Got> results = named("dec.callback.data");
    EXPECT_EQ(kinds(results), (std::vector<int>{zqs::ASR_RESPONSE_PARTIAL, zqs::ASR_RESPONSE_CHUNK_FINAL,
                                                zqs::ASR_RESPONSE_THIRD_DATA, zqs::ASR_RESPONSE_CHUNK_END}));
    ASSERT_EQ(results.size(), 4u);
    EXPECT_NE(resultOf(results[1])->_result.find("hello"), std::string::npos);
    EXPECT_TRUE(named("dec.callback.finish").empty());
}

TEST_F(DecoderChunkTest, ARunOfEmptyFramesIsToldOnce) {
    // A frame of nothing but its length, or of a kind without meaning, is empty: a run of them
    // in a piece (a piece of zeros is nothing else) gives one empty result, not one each.
    const std::string nothing(4, '\0');
    const std::string unknown = chunkFrame(0xF4, "x");
    downReply({200, {{0, nothing + nothing + nothing + partial_ + nothing + unknown + nothing + final_},
                     {50, nothing + nothing + end_}}, true});
    start(params());
    untilNamed("dec.callback.data", 6);
    EXPECT_EQ(kinds(named("dec.callback.data")),
              (std::vector<int>{zqs::ASR_RESPONSE_EMPTY, zqs::ASR_RESPONSE_PARTIAL, zqs::ASR_RESPONSE_EMPTY,
                                zqs::ASR_RESPONSE_CHUNK_FINAL, zqs::ASR_RESPONSE_EMPTY, zqs::ASR_RESPONSE_CHUNK_END}));
    EXPECT_TRUE(named("dec.callback.finish").empty());
}

TEST_F(DecoderChunkTest, HalfAFrameStaysQueued) {
    downReply({200, {{0, partial_ + final_.substr(0, 7)}}, true});
    start(params());
    untilNamed("dec.callback.data");
    post("engine.cancel");
    drain();
    EXPECT_EQ(named("dec.callback.data").size(), 1u);
}

TEST_F(DecoderChunkTest, DownloadErrors) {
    struct Case {
        zltest::StreamReply reply;
        int domain, code;
        std::string text;
    };
    std::string huge = bytesOf({0, 0, 0x20, 0, 0xF2}) + "x";
    const std::string timedOut = "Local error while making HTTP request: timeout (the end of speech had not been reached)";
    const std::string endedEarly =
        "Local error while making HTTP request: 8 (the service ended the recognition without its final answer)";
    zltest::StreamReply cut{200, {{0, partial_}, {0, final_.substr(0, 9)}}, false};
    cut.cut_after = 2;
    std::vector<std::pair<int, std::string>> drip;
    for (char c : partial_) drip.push_back({300, std::string(1, c)});
    const std::string page = "<html><body>Service Unavailable</body></html>";
    const Case cases[] = {
        {{500, {}, false}, 32, 500, "HTTP error: 500"},
        // The status decides before the body is read as frames.
        {{503, {{0, page}}, false}, 32, 503, "HTTP error: 503"},
        {{401, {{0, page}}, true}, 32, 401, "HTTP error: 401"},
        {{200, {}, true}, 31, 1, timedOut},
        // A byte every 300 ms keeps the stream alive but is below the low-speed limit.
        {{200, drip, true}, 31, 1, timedOut},
        {{200, {{0, partial_ + huge}}, true}, 30, 1, "[Dec_Chunk] chunk_len:2097152 over limit"},
        {{200, {{0, chunkFrame(0xF1, "{}")}}, true}, 33, -1000, "[ASRResponse::create_chunk_result]err_no item not found"},
        // The stream closes without its end frame: empty, after results, or within a frame.
        {{204, {}, false}, 31, 8, endedEarly},
        {{200, {{0, partial_ + final_}}, false}, 31, 8, endedEarly},
        {{200, {{0, partial_}, {0, final_.substr(0, 9)}}, false}, 31, 8, endedEarly},
    };
    zqs::Networking::zqs_network_settings::setLowSpeedLimit(16, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        got_.clear();
        downReply(c.reply);
        // Only the silent download waits for a short inactivity time (a slow build must not
        // make the others time out first).
        zqs::Networking::zqs_HttpTask_impl::setDownloadInactivityMsForTesting(c.code == 1 && c.domain == 31 ? 300 : 0);
        start(params());
        expectOneFinish(c.domain, c.code, c.text);
        // Nothing follows the error: later audio is dropped.
        data(pcm(5120));
        drain();
        EXPECT_EQ(named("dec.callback.finish").size(), 1u);
    }
    zqs::Networking::zqs_network_settings::setLowSpeedLimit(-1, -1);
}

TEST_F(DecoderChunkTest, AStreamThatClosesAfterItsEndFrameEndsWithoutAnError) {
    downReply({200, {{0, final_ + end_}}, false});
    start(params());
    untilNamed("dec.callback.data", 2);
    drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    drain();
    EXPECT_EQ(kinds(named("dec.callback.data")),
              (std::vector<int>{zqs::ASR_RESPONSE_CHUNK_FINAL, zqs::ASR_RESPONSE_CHUNK_END}));
    EXPECT_TRUE(named("dec.callback.finish").empty());
}

TEST_F(DecoderChunkTest, StartFailures) {
    zqs::ParamMap p = params();
    p["net.int"] = 0;
    start(p);
    expectOneFinish(30, 2, "Network unavailable");
    EXPECT_TRUE(named("dec.callback.begin").empty());

    got_.clear();
    zqs::ASRServerIP::releaseInstance();  // nothing cached: the URL is resolved
    zqs::Networking::zqs_address_resolver::setLookupForTesting(&lookupFails, nullptr);
    p = params();
    p["server_url.string"] = std::string("https://nowhere.invalid");
    p["asr_param_key_enable_feedback.bool"] = true;
    start(p);
    expectOneFinish(30, 4, "Address resolution failed for https://nowhere.invalid");
    std::vector<Got> log = named("dec.callback.log");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].at("log.string").valueString().find("type=dns&domain=https://nowhere.invalid&error="),
              std::string::npos);
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(DecoderChunkTest, StopSendsRealtimeDataAndCancelEndsBothStreams) {
    start(params());
    untilNamed("dec.callback.begin");
    post("engine.stop");  // no realtime data: nothing
    post("engine.stop", {{"asr_param_key_realtime_data.string", std::string("abc")}});
    data(pcm(5120), true);
    std::vector<std::string> frames = chunkFrames(uploadBody());
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[1], bytesOf({4, 0, 0, 0, 5}) + "abc");
    EXPECT_EQ(frames[3], bytesOf({1, 0, 0, 0, 3}));

    // A user cancel: the upload ends with whatever it took of the cancel frame, and no finish.
    got_.clear();
    zqs::ParamMap p = params();
    p["sn.string"] = std::string("SN-2");
    start(p);
    untilNamed("dec.callback.begin");
    ASSERT_TRUE(waitForTarget("/down?sn=SN-2"));  // connected
    post("engine.cancel", {{"user_cancel_bool", true}});
    post("engine.cancel", {{"user_cancel_bool", true}});  // a second cancel: nothing
    ASSERT_TRUE(waitForTarget("/up?sn=SN-2"));
    std::string body;
    for (const zltest::StreamRequest& r : server_.requests()) {
        if (r.target == "/up?sn=SN-2") body = r.body;
    }
    frames = chunkFrames(body);
    ASSERT_LE(frames.size(), 2u);
    if (frames.size() == 2) {
        EXPECT_EQ(frames[1], bytesOf({1, 0, 0, 0, 4}));
    }
    drain();
    EXPECT_TRUE(named("dec.callback.finish").empty());
}

TEST_F(DecoderChunkTest, LongSpeechOpensTheConnectionWithTheFirstAudio) {
    zqs::ParamMap p = params();
    p["asr_param_key_enable_long_speech.bool"] = true;
    p["audio_encoding.int"] = 1;
    start(p);
    untilNamed("dec.callback.begin");
    EXPECT_TRUE(server_.requests().empty());
    data(pcm(5120));
    data(std::string(), true);
    std::vector<std::string> frames = chunkFrames(uploadBody());
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0][4], 0);
    EXPECT_EQ(frames[1].substr(4, 5), bytesOf({1, 5, 0, 0, 0}));  // PCM 16 kHz header
    EXPECT_EQ(frames[1].size(), 4u + 1 + 4 + 5120);
}

TEST_F(DecoderChunkTest, NewStartReplacesTheStreamsQuietly) {
    start(params());
    untilNamed("dec.callback.begin");
    downReply({200, {{0, final_}}, true});
    zqs::ParamMap p = params();
    p["sn.string"] = std::string("SN-2");
    start(p);
    std::vector<Got> got = untilNamed("dec.callback.data");
    EXPECT_EQ(named("dec.callback.begin").size(), 2u);
    EXPECT_TRUE(named("dec.callback.finish").empty());
    EXPECT_EQ(kinds(named("dec.callback.data")), std::vector<int>{zqs::ASR_RESPONSE_CHUNK_FINAL});
    // Each event names the session it belongs to, so the owner can drop an earlier one's.
    std::vector<Got> begins = named("dec.callback.begin");
    EXPECT_EQ(begins[0].at("session_sn.string").valueString(), "SN-1");
    EXPECT_EQ(begins[1].at("session_sn.string").valueString(), "SN-2");
    EXPECT_EQ(named("dec.callback.data")[0].at("session_sn.string").valueString(), "SN-2");
}

TEST_F(DecoderChunkTest, CutConnectionEndsWithOneError) {
    // Cut after every block: at each frame boundary and in the middle of a frame.
    const std::vector<std::string> blocks = {partial_, final_.substr(0, 9), final_.substr(9), end_};
    const size_t expected[] = {0, 1, 1, 2, 3};
    for (int cut = 0; cut <= 4; ++cut) {
        SCOPED_TRACE(cut);
        got_.clear();
        zltest::StreamReply reply(200, {}, false);
        for (const std::string& b : blocks) reply.blocks.push_back({0, b});
        reply.cut_after = cut;
        downReply(reply);
        zqs::ParamMap p = params();
        p["sn.string"] = "SN-" + std::to_string(cut);
        start(p);
        untilNamed("dec.callback.finish");
        std::vector<Got> finish = named("dec.callback.finish");
        ASSERT_EQ(finish.size(), 1u);
        EXPECT_EQ(finish[0].at("error.int32_t").valueInt() >> 16, 31);
        EXPECT_EQ(named("dec.callback.data").size(), expected[cut]);
    }
}

TEST_F(DecoderChunkTest, DownloadThatNeverConnectedIsRetriedWithTheKeptFrames) {
    // The cached address has nothing listening: the second set-up resolves the server URL.
    zqs::ASRServerIP::getInstance()->set_cache_server_ip("https://127.0.0.2:" + std::to_string(server_.port()),
                                                         zqs::ZQ_NETWORK_WIFI, server_.base_url() + "/v2");
    downReply({200, {{0, final_ + end_}}, false});
    zqs::ParamMap p = params();
    p["audio_encoding.int"] = 1;
    start(p);
    untilNamed("dec.callback.begin");
    data(pcm(5120));
    data(pcm(5120, 2), true);
    untilNamed("dec.callback.data", 2);
    EXPECT_EQ(kinds(named("dec.callback.data")),
              (std::vector<int>{zqs::ASR_RESPONSE_CHUNK_FINAL, zqs::ASR_RESPONSE_CHUNK_END}));
    std::vector<std::string> frames = chunkFrames(uploadBody());
    EXPECT_TRUE(waitForTarget("/v2/up?sn=SN-1"));
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[1].substr(9), pcm(5120));
    EXPECT_EQ(frames[2].substr(5), pcm(5120, 2));
    EXPECT_EQ(frames[3], bytesOf({1, 0, 0, 0, 3}));
    EXPECT_TRUE(named("dec.callback.finish").empty());
    // The connected upload stored the resolved address for the next recognition.
    std::string cached;
    for (int i = 0; i < 200 && cached.find("127.0.0.1") == std::string::npos; ++i) {
        cached = zqs::ASRServerIP::getInstance()->get_cache_server_ip(zqs::ZQ_NETWORK_WIFI, server_.base_url() + "/v2");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(cached, server_.base_url() + "/v2");
}

TEST_F(DecoderChunkTest, WithNoBackupAddressTheReconnectionResolvesTheServerAgain) {
    // Nothing cached and the default (empty) backup setting: the first resolution leads
    // nowhere, and the one reconnection resolves again instead of going to "https:///v2".
    zqs::ASRServerIP::releaseInstance();
    ASSERT_EQ(zqs::ASRServerIP::getInstance()->get_backup_server_ip(), "");
    g_lookups = 0;
    zqs::Networking::zqs_address_resolver::setLookupForTesting(&lookupElsewhereFirst, &freeLookup);
    downReply({200, {{0, final_ + end_}}, false});
    zqs::ParamMap p = params();
    p["audio_encoding.int"] = 1;
    start(p);
    untilNamed("dec.callback.begin");
    data(pcm(5120), true);
    untilNamed("dec.callback.data", 2);
    EXPECT_EQ(kinds(named("dec.callback.data")),
              (std::vector<int>{zqs::ASR_RESPONSE_CHUNK_FINAL, zqs::ASR_RESPONSE_CHUNK_END}));
    EXPECT_TRUE(named("dec.callback.finish").empty());
    EXPECT_TRUE(waitForTarget("/v2/down?sn=SN-1"));
    EXPECT_EQ(g_lookups.load(), 2);
}

TEST_F(DecoderChunkTest, ARecognitionAfterAChangeOfServerGoesToTheNewServer) {
    // The first recognition stores its resolved address for server A; the second, configured
    // for server B at another path, must not go to A's address or path.
    zqs::ASRServerIP::releaseInstance();
    downReply({200, {{0, final_ + end_}}, false});
    zqs::ParamMap p = params();
    p["audio_encoding.int"] = 1;
    start(p);
    data(pcm(5120), true);
    untilNamed("dec.callback.data", 2);
    const std::string a = server_.base_url() + "/v2";
    std::string cached;
    for (int i = 0; i < 200 && cached.empty(); ++i) {
        cached = zqs::ASRServerIP::getInstance()->get_cache_server_ip(zqs::ZQ_NETWORK_WIFI, a);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(cached, a);

    zltest::FakeStreamServer other(ca_);
    other.on([this](const zltest::StreamRequest& request) {
        if (request.target.find("/down?") != std::string::npos) return zltest::StreamReply(200, {{0, final_ + end_}}, false);
        return zltest::StreamReply(200, {}, false);
    });
    got_.clear();
    // The first recognition's upload may still be arriving after its results were told.
    EXPECT_TRUE(server_.wait_for_requests(2));
    const size_t before = server_.requests().size();
    p = params();
    p["audio_encoding.int"] = 1;
    p["sn.string"] = std::string("SN-2");
    p[zqs::ASR_ONLINE_PARAM_KEY_SERVER_URL] = other.base_url() + "/v3";
    start(p);
    data(pcm(5120), true);
    untilNamed("dec.callback.data", 2);
    EXPECT_TRUE(named("dec.callback.finish").empty());
    EXPECT_TRUE(other.wait_for_requests(2));
    std::vector<std::string> targets;
    for (const zltest::StreamRequest& r : other.requests()) targets.push_back(r.target);
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets, (std::vector<std::string>{"/v3/down?sn=SN-2", "/v3/up?sn=SN-2"}));
    EXPECT_EQ(server_.requests().size(), before);
    other.stop();
}

TEST_F(DecoderChunkTest, TooMuchKeptAudioIsReportedInsteadOfRetried) {
    // The set-up resolves to an address where nothing listens, slowly, so that more than 60 s
    // of audio is queued behind it before the download reports the failed connection.
    zqs::ASRServerIP::releaseInstance();
    zqs::Networking::zqs_address_resolver::setLookupForTesting(&slowLookupElsewhere, &freeLookup);
    zqs::ParamMap p = params();
    p["audio_encoding.int"] = 1;
    p["audio_pkg_size.int"] = 10000;
    start(p);
    const std::string package = pcm(320000);
    for (int i = 0; i < 7; ++i) data(package);
    untilNamed("dec.callback.finish");
    std::vector<Got> finish = named("dec.callback.finish");
    ASSERT_EQ(finish.size(), 1u);
    EXPECT_EQ(finish[0].at("error.int32_t").valueInt(), zqs::encode_error(31, 5));
}

TEST_F(DecoderChunkTest, DestructionWhileStreamingReturns) {
    downReply({200, {{0, partial_}}, true});
    start(params());
    untilNamed("dec.callback.data");
    // The owner lets go while both transfers run: they are cancelled and nothing is posted.
    decoder_.releaseManagedPointer();
    target_ = zqs::EventManagerWeak();
    ASSERT_TRUE(server_.wait_for_finished(2));
    drain();
    EXPECT_TRUE(named("dec.callback.finish").empty());
}

}  // namespace
