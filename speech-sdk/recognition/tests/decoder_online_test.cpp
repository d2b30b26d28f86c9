// The per-package online decoder against a fake HTTPS recognition server: session start and
// package geometry, package numbering and request content, the ordering of answers, every
// error path, and cancel with its final negative package.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ASR/Common/Decoder/EventManagerDec.h"
#include "decoder_test_support.h"
#include "asr_test_params.h"
#include "core/utility/utilities.h"
#include "fake_server.h"
#include "fake_stream_server.h"
#include "gzip_support.h"
#include "log_capture.h"
#include "loopback_socket.h"
#include "online_support.h"
#include "voice_test_support.h"

namespace {

using voicetest::Got;
using zqs::EventManagerDec;
using zqs::Memory::zqs_shared_ptr;

// The leading line break belongs to the delimiter even at the very start of the body, so
// parsePackage expects it at offset 0.
const std::string kDelimiter = std::string("\r\n--") + zqs::ASR_REQUEST_CONTENT_BOUNDARY + "\r\n";

// One recognition request as the fake service takes it apart.
struct Package {
    // Kept as text, as it stands in the JSON. A negative value marks the last package: the third
    // and last one is "-3".
    std::string idx;
    std::string sn;
    std::string audio;
    std::string contentType;
    std::string userAgent;
};

// Splits a request body into delimiter, gzipped JSON, delimiter, audio and closing delimiter. A
// body that does not have this shape gives a Package with empty fields, which then fails the
// test's comparisons instead of stopping the server thread.
Package parsePackage(const zltest::StreamRequest& request) {
    Package p;
    const std::string& body = request.body;
    if (body.compare(0, kDelimiter.size(), kDelimiter) != 0) return p;
    size_t second = body.find(kDelimiter, kDelimiter.size());
    if (second == std::string::npos) return p;
    std::string json = zqsonline::inflateGzip(body.substr(kDelimiter.size(), second - kDelimiter.size()), true);
    // The closing form has two more dashes after the boundary, so the search for the second
    // kDelimiter cannot stop at it.
    const std::string closing = std::string("\r\n--") + zqs::ASR_REQUEST_CONTENT_BOUNDARY + "--\r\n";
    size_t audioStart = second + kDelimiter.size();
    // The audio is what lies between the second delimiter and the closing one, found by length and
    // not by searching, as audio bytes may contain anything. The size check keeps the unsigned
    // subtraction from wrapping; an empty last package gives a length of 0.
    if (body.size() >= audioStart + closing.size()) p.audio = body.substr(audioStart, body.size() - audioStart - closing.size());
    zqs::cJSON* tree = zqs::cJSON_Parse(json.c_str());
    // Returns an empty string for a member that is absent or is not a JSON string. The text is
    // copied, so the tree can be deleted once idx and glb have been read.
    auto member = [&](const char* name) {
        zqs::cJSON* item = zqs::cJSON_GetObjectItem(tree, name);
        return item && item->valuestring ? std::string(item->valuestring) : std::string();
    };
    p.idx = member("idx");
    p.sn = member("glb");
    zqs::cJSON_Delete(tree);
    auto header = [&](const std::string& name) {
        std::string head = request.head;
        // Header names are matched in a lower-case copy, while the value is cut from the original
        // and keeps its case. Both have the same length, so positions found in one hold in the
        // other.
        std::string lowerHead = head;
        for (char& c : lowerHead) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        // The line break in front ties the match to the start of a line, so a name that merely
        // ends in the same letters is not taken.
        size_t at = lowerHead.find("\r\n" + name + ":");
        if (at == std::string::npos) return std::string();
        // The 3 skips the two line-break characters and the colon around the name; for
        // "user-agent" the value is looked for 13 characters after the match.
        size_t start = head.find_first_not_of(' ', at + name.size() + 3);
        return head.substr(start, head.find("\r\n", start) - start);
    };
    p.contentType = header("content-type");
    p.userAgent = header("user-agent");
    return p;
}

// A normal recognition answer. The index goes in without quotes, as a JSON number, and the text is
// inserted unescaped, so callers must not pass quotes or backslashes.
std::string nbest(const std::string& idx, const std::string& text) {
    return "{\"result\":{\"err_no\":0,\"idx\":" + idx + ",\"res_type\":3},\"content\":{\"item\":[\"" + text + "\"]}}";
}

// Holds answers back until the test lets them go, so that their order is the test's.
class Gate {
public:
    // The index stays in the set, so it does not matter whether open or wait comes first: a later
    // wait for it returns at once.
    void open(const std::string& idx) {
        std::lock_guard<std::mutex> lock(mutex_);
        open_.insert(idx);
        cv_.notify_all();
    }
    void openAll() {
        std::lock_guard<std::mutex> lock(mutex_);
        all_ = true;
        cv_.notify_all();
    }
    // Blocks the server thread that is answering this package. The 30 second limit keeps a failed
    // test from hanging; when it runs out the answer is simply sent, with no failure reported from
    // here.
    void wait(const std::string& idx) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(30), [&] { return all_ || open_.count(idx) > 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::set<std::string> open_;
    bool all_ = false;
};

// One body chunk, after which the reply is complete. The tests of a silent server build their
// reply with no chunks and true as the last argument.
zltest::StreamReply answer(int status, const std::string& body) { return zltest::StreamReply(status, {{0, body}}, false); }

// Has the signature of getaddrinfo, whose place it takes. It reports an unknown host without
// touching the result pointer.
int lookupFails(const char*, const char*, const struct addrinfo*, struct addrinfo**) { return EAI_NONAME; }

// Puts a real decoder between a probe, which collects its events, and the fake server. The
// server's handler records every request as a Package and then asks the reply function of the
// current test for the answer, so tests can compare what was sent with what was reported.
class DecoderOnlineTest : public dectest::DecoderHarness {
protected:
    DecoderOnlineTest() : server_(ca_) {}

    void SetUp() override {
        // The probe has to exist before the decoder, which is created with it.
        makeProbe();
        decoder_ = EventManagerDec::newEventManager(context_, probe_);
        ASSERT_TRUE(decoder_);
        target_ = zqs::EventManagerPtr(decoder_);
        // Set before the handler is installed, so that the handler cannot find an empty function,
        // which would throw when called.
        setReply([](const Package& p) { return answer(200, nbest(p.idx, "pkg " + p.idx)); });
        server_.on([this](const zltest::StreamRequest& request) {
            Package p = parsePackage(request);
            std::function<zltest::StreamReply(const Package&)> reply;
            {
                // The lock covers recording the package and copying the reply function, not
                // calling it. A reply may block in Gate::wait, and holding the mutex meanwhile
                // would keep other packages from being recorded and packages() from returning.
                std::lock_guard<std::mutex> lock(mutex_);
                packages_.push_back(p);
                reply = reply_;
            }
            return reply(p);
        });
    }
    void TearDown() override {
        // Reverse order of SetUp: blocked replies are let go so that the server can stop, then the
        // decoder is released, and the probe it was created with goes last.
        gate_.openAll();
        server_.stop();
        probeRaw_->settle();
        decoder_.releaseManagedPointer();
        releaseProbe();
    }

    // Applies to requests the handler takes up from now on; one already being answered keeps the
    // copy it made.
    void setReply(std::function<zltest::StreamReply(const Package&)> reply) {
        std::lock_guard<std::mutex> lock(mutex_);
        reply_ = std::move(reply);
    }
    // Settings for a session that reaches the fake server. Encoding 1 is PCM, so the audio in a
    // request is the very bytes handed to data(), plus the stream header in the first package.
    zqs::ParamMap params() {
        zqs::ParamMap p = zqsonline::recognitionParams();
        p[zqs::ASR_ONLINE_PARAM_KEY_PTC_STRING] = std::string("1");
        p[zqs::ASR_ONLINE_PARAM_KEY_SN_STRING] = std::string("SN-1");
        p[zqs::ASR_ONLINE_PARAM_KEY_SERVER_URL] = server_.base_url() + "/asr";
        p[zqs::ASR_ONLINE_PARAM_KEY_AUE_INT] = 1;
        return p;
    }
    // Lines logged on the decoder's queues arrive in their own time.
    static bool waitForLine(zqsonline::LogCapture& log, const std::string& line) {
        // The log is looked at before the clock, so a line that is already there succeeds at once;
        // after 20 seconds the answer is false.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!log.contains(line)) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // Polls the recorded packages for an index. The record covers the whole test, so in a test
    // with several sessions a match may come from an earlier one.
    bool waitForPackage(const std::string& idx) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const Package& p : packages()) {
                if (p.idx == idx) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Returns a copy made under the lock, so callers can walk through it while server threads go
    // on adding packages.
    std::vector<Package> packages() {
        std::lock_guard<std::mutex> lock(mutex_);
        return packages_;
    }
    // Gives 0 when the event carries no result. Package numbers start at 1, so 0 cannot be
    // mistaken for one.
    static int resultIndex(const Got& g) {
        auto* result = g.at("result.zqs_shared_ptr<ASRResult>").valuePtr<zqs_shared_ptr<zqs::ASRResult>>();
        return result && *result ? (*result)->_idx : 0;
    }
    // Keeps the order of the events, so comparing with an expected list checks the order of
    // reporting as well as the numbers.
    static std::vector<int> indices(const std::vector<Got>& got) {
        std::vector<int> out;
        for (const Got& g : got) out.push_back(resultIndex(g));
        return out;
    }
    zltest::FakeStreamServer server_;
    Gate gate_;
    // Guards packages_ and reply_, which the test thread shares with the server's threads.
    std::mutex mutex_;
    std::vector<Package> packages_;
    std::function<zltest::StreamReply(const Package&)> reply_;
    zqs_shared_ptr<EventManagerDec> decoder_;
};

TEST_F(DecoderOnlineTest, StartAnnouncesPackageAndFrameSize) {
    struct Case {
        std::map<std::string, int> ints;
        int package;
        int frame;
    };
    // Package size is rate * 2 bytes * duration: 16000 * 2 * 0.160 = 5120, and 2560 at 8 kHz. For
    // 21 ms that gives 672 bytes, which is rounded up to five BV32 frames of 160, or 800.
    // Durations from 1 to 10000 ms are taken; the rows with 0, -5 and 10001 fall back to 160 ms.
    const Case cases[] = {
        {{}, 5120, 160},                                                        // BV32, 16 kHz, 160 ms
        {{{"audio_sample_rate.int", 44100}}, 2560, 160},                        // any other rate is 8 kHz
        {{{"audio_encoding.int", 7}}, 5120, 160},                               // unknown encoding kept at BV32
        {{{"audio_encoding.int", 3}}, 5120, 640},                               // AMR-WB
        {{{"audio_encoding.int", 3}, {"audio_sample_rate.int", 8000}}, 2560, 320},
        {{{"audio_encoding.int", 1}, {"audio_pkg_size.int", 25}}, 800, 2},
        {{{"audio_pkg_size.int", 21}}, 800, 160},                               // rounded up to whole frames
        {{{"audio_pkg_size.int", 0}}, 5120, 160},                               // out of range: 160 ms kept
        {{{"audio_pkg_size.int", -5}}, 5120, 160},
        {{{"audio_pkg_size.int", 10001}}, 5120, 160},
        {{{"audio_pkg_size.int", 10000}}, 320000, 160},
    };
    for (const Case& c : cases) {
        zqs::ParamMap p = params();
        // params() asks for PCM; without the key the rows that name no encoding show the decoder's
        // own default.
        p.erase("audio_encoding.int");
        for (const auto& kv : c.ints) p[kv.first] = kv.second;
        // Drops the events of the row before, so that the single begin event belongs to this
        // start. The session is simply started again, with no cancel in between.
        got_.clear();
        start(p);
        std::vector<Got> got = untilNamed("dec.callback.begin");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].at("audio_package_size.int").valueInt(), c.package) << c.package;
        EXPECT_EQ(got[0].at("encoder_frame_size.int").valueInt(), c.frame);
    }
}

// With net.int at 0 the start itself fails: the answer is a finish event carrying the error. The
// later commands must not add a second one.
TEST_F(DecoderOnlineTest, StartFailures) {
    zqs::ParamMap p = params();
    p["net.int"] = 0;
    start(p);
    std::vector<Got> got = untilNamed("dec.callback.finish");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].at("error.int32_t").valueInt(), zqs::encode_error(30, 2));
    EXPECT_EQ(got[0].at("desc.string").valueString(), "Network unavailable");
    // Not running: data and cancel change nothing, and nothing is sent.
    data(pcm(5120));
    post("engine.cancel");
    EXPECT_TRUE(named("dec.callback.data").empty());
    EXPECT_EQ(named("dec.callback.finish").size(), 1u);
    EXPECT_TRUE(packages().empty());
}

// PCM needs whole 16-bit samples, so the odd length 5119 is refused by the encoder. The session
// must end with an error, and no request may go out with the audio missing.
TEST_F(DecoderOnlineTest, AudioTheEncoderRefusesIsReportedNotDropped) {
    start(params());  // PCM
    untilNamed("dec.callback.begin");
    data(pcm(5119));
    std::vector<Got> finish = untilNamed("dec.callback.finish");
    finish = named("dec.callback.finish");
    ASSERT_EQ(finish.size(), 1u);
    EXPECT_EQ(finish[0].at("error.int32_t").valueInt(), zqs::encode_error(30, 1));
    EXPECT_EQ(finish[0].at("desc.string").valueString(), "Failed to encode audio");
    EXPECT_TRUE(packages().empty());
}

TEST_F(DecoderOnlineTest, RefusedConnectionIsALocalError) {
    zqs::ParamMap p = params();
    // A reserved port with nobody listening, so that connecting to it is refused. The start still
    // succeeds, because no connection is tried until there is a package to send.
    zltest::ReservedPort closed;
    p["server_url.string"] = closed.base_url() + "/asr";
    start(p);
    untilNamed("dec.callback.begin");
    data(pcm(5120));
    untilNamed("dec.callback.finish");
    std::vector<Got> finish = named("dec.callback.finish");
    ASSERT_EQ(finish.size(), 1u);
    EXPECT_EQ(finish[0].at("error.int32_t").valueInt(), zqs::encode_error(31, 3));
    // The decoder's text, then libcurl's own.
    const std::string text = finish[0].at("desc.string").valueString();
    // Compared as a prefix, since the rest of the text is libcurl's and can differ between its
    // versions.
    EXPECT_EQ(text.rfind("Local error while making HTTP request: 3 Couldn't connect to server", 0), 0u) << text;
}

// Commands that do not fit the decoder's state are swallowed without an event or a request: data
// and cancel before a start, an unknown command, data after the last package and a repeated
// cancel.
TEST_F(DecoderOnlineTest, IgnoredCommandsBeforeStartAndStop) {
    data(pcm(5120));
    post("engine.cancel");
    post("engine.unknown");
    drain();
    EXPECT_TRUE(probeRaw_->settle().empty());
    start(params());
    untilNamed("dec.callback.begin");
    // Stop by itself sends nothing; it is the flag on the following data that makes the package
    // the last one, so its number 1 goes out as -1.
    post("engine.stop");
    data(pcm(5120), true);
    std::vector<Got> got = untilNamed("dec.callback.data");
    EXPECT_EQ(indices(named("dec.callback.data")), std::vector<int>{-1});  // first package is the last
    ASSERT_EQ(packages().size(), 1u);
    EXPECT_EQ(packages()[0].idx, "-1");
    data(pcm(5120));  // after the last package: ignored
    post("engine.cancel");
    post("engine.cancel");
    drain();
    EXPECT_EQ(packages().size(), 1u);  // nothing withheld: no negative package
    EXPECT_TRUE(named("dec.callback.finish").empty());
}

// An answer without content is acceptable for a package in the middle, but after the last one
// nothing more can come. Exactly one finish event must then tell the owner that the session is
// over.
TEST_F(DecoderOnlineTest, ALastPackageAnsweredWithoutAFinalResultEndsTheRecognition) {
    // 204 to every package: the earlier ones are empty results as usual, the last one ends
    // the recognition with its own error instead of leaving it waiting.
    setReply([](const Package&) { return zltest::StreamReply(204, {}, false); });
    start(params());
    untilNamed("dec.callback.begin");
    data(pcm(5120));
    data(pcm(5120), true);
    untilNamed("dec.callback.finish");
    drain();
    std::vector<Got> finish = named("dec.callback.finish");
    ASSERT_EQ(finish.size(), 1u);
    EXPECT_EQ(finish[0].at("error.int32_t").valueInt(), zqs::encode_error(31, 8));
    EXPECT_EQ(finish[0].at("desc.string").valueString(),
              "Local error while making HTTP request: 8 (the service ended the recognition without its final answer)");
    // A later answer may make the first one obsolete; the last one is never reported as data.
    for (int index : indices(named("dec.callback.data"))) EXPECT_EQ(index, 1);
}

TEST_F(DecoderOnlineTest, PackagesCarryHeaderAudioAndSettings) {
    // Captures from before the start, as the line about the negative package is looked for at the
    // end of the test.
    zqsonline::LogCapture log(zqs::ZQS_LOG_LEVEL_INFO);
    zqs::ParamMap p = params();
    p["browser_user_agent"] = std::string("TestAgent/1");
    p["asr_param_key_enable_feedback.bool"] = true;
    start(p);
    untilNamed("dec.callback.begin");
    const std::string first = pcm(5120, 1), second = pcm(5120, 2);
    // One at a time: answers overtaking each other would make earlier ones obsolete.
    data(first);
    untilNamed("dec.callback.data", 1);
    data(second);
    untilNamed("dec.callback.data", 2);
    data(std::string(), true);  // an empty last package still makes a request
    untilNamed("dec.callback.data", 3);
    EXPECT_EQ(indices(named("dec.callback.data")), (std::vector<int>{1, 2, -3}));
    const std::vector<Got> reported = named("dec.callback.data");
    auto* result = reported[0].at("result.zqs_shared_ptr<ASRResult>").valuePtr<zqs_shared_ptr<zqs::ASRResult>>();
    ASSERT_TRUE(result && *result);
    EXPECT_NE((*result)->_result.find("pkg 1"), std::string::npos) << (*result)->_result;

    // Keyed by index because requests may reach the server in any order. Three entries also show
    // that no index was used twice, as long as the total below is 3.
    std::map<std::string, Package> byIdx;
    for (const Package& pk : packages()) byIdx[pk.idx] = pk;
    ASSERT_EQ(byIdx.size(), 3u);
    // The stream header stands in front of the first package alone, as one encoder serves the
    // whole session. The length 4 is needed because a string built from the literal without it
    // would end at the first zero byte.
    EXPECT_EQ(byIdx["1"].audio, std::string("\x05\0\0\0", 4) + first);
    EXPECT_EQ(byIdx["2"].audio, second);
    // Without samples there is nothing to encode, so the last package has an empty audio part and
    // no header.
    EXPECT_EQ(byIdx["-3"].audio, "");
    EXPECT_EQ(byIdx["1"].sn, "SN-1");
    EXPECT_EQ(byIdx["1"].contentType, std::string("multipart/form-data; boundary=") + zqs::ASR_REQUEST_CONTENT_BOUNDARY);
    EXPECT_EQ(byIdx["2"].userAgent, "TestAgent/1");
    // One resolution for the session, reported once.
    std::vector<Got> logs = named("dec.callback.log");
    ASSERT_EQ(logs.size(), 1u);
    const std::string line = logs[0].at("log.string").valueString();
    // A prefix comparison, as the time that follows differs from run to run.
    EXPECT_EQ(line.rfind("type=dns&domain=" + server_.base_url() + "/asr&error=0&ip=" + server_.base_url() + "/asr&time=", 0),
              0u)
        << line;
    EXPECT_NE(line.find("&sn=SN-1"), std::string::npos);
    // The session has ended on its own: a cancel now owes the server nothing.
    post("engine.cancel");
    // The cancel runs on the decoder's own queue, which the probe's settling does not wait for.
    EXPECT_TRUE(waitForLine(log, "no need one more negative package."));
    drain();
    EXPECT_EQ(packages().size(), 3u);
}

// parsePackage gives an empty user agent when the header is absent, which is what is expected
// here.
TEST_F(DecoderOnlineTest, NoUserAgentHeaderWithoutTheSetting) {
    start(params());
    untilNamed("dec.callback.begin");
    data(pcm(5120), true);
    untilNamed("dec.callback.data");
    ASSERT_EQ(packages().size(), 1u);
    EXPECT_EQ(packages()[0].userAgent, "");
    EXPECT_TRUE(named("dec.callback.log").empty());  // feedback off
}

// An answer is reported unless one for a later package has been reported already. The last package
// counts by its absolute value, so -3 comes after 2. Releasing 2, 1, -3 therefore reports 2, drops
// 1 as overtaken and reports -3, while releasing -3 first leaves nothing else to report.
TEST_F(DecoderOnlineTest, AnswersAreReportedInPackageOrder) {
    struct Case {
        std::vector<std::string> releaseOrder;
        std::vector<int> reported;
    };
    const Case cases[] = {
        {{"1", "2", "-3"}, {1, 2, -3}},
        {{"2", "1", "-3"}, {2, -3}},
        {{"-3", "1", "2"}, {-3}},
    };
    int session = 0;
    for (const Case& c : cases) {
        // A fresh gate for every case, so that indices opened in the last one do not count. The
        // reply holds it by shared pointer, so a handler still waiting keeps it alive after the
        // loop has moved on.
        auto gate = std::make_shared<Gate>();
        setReply([gate](const Package& p) {
            gate->wait(p.idx);
            return answer(200, nbest(p.idx, "pkg " + p.idx));
        });
        got_.clear();
        // The server's list of requests grows over all cases, so the wait below counts from here.
        const size_t before = server_.requests().size();
        zqs::ParamMap p = params();
        p["sn.string"] = "SN-" + std::to_string(++session);
        start(p);
        untilNamed("dec.callback.begin");
        data(pcm(5120));
        data(pcm(5120));
        data(pcm(5120), true);
        // All three requests must be at the server before the first gate opens; from then on the
        // order of the answers depends on releaseOrder alone.
        ASSERT_TRUE(server_.wait_for_requests(before + 3));
        size_t finished = server_.finished_connections();
        size_t reported = 0;
        for (const std::string& idx : c.releaseOrder) {
            gate->open(idx);
            // This shows that the server is done with the answer, not that the decoder has handled
            // it, hence the further wait below.
            ASSERT_TRUE(server_.wait_for_finished(++finished));
            // Let this answer be handled before the next one leaves the server.
            if (std::find(c.reported.begin(), c.reported.end(), std::stoi(idx)) != c.reported.end()) {
                untilNamed("dec.callback.data", ++reported);
            } else {
                // A dropped answer produces no event to wait for, so the test can only give the
                // decoder time to handle it.
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                drain();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(indices(named("dec.callback.data")), c.reported);
        EXPECT_TRUE(named("dec.callback.finish").empty());
        gate->openAll();
        post("engine.cancel");
        // Lets all connections of this case end, so that none is counted as finished in the next
        // one.
        ASSERT_TRUE(server_.wait_for_finished(server_.requests().size()));
        drain();
    }
}

// Package 1 fails while package 2 is held at the gate. As no earlier package is outstanding, the
// error is due at once and ends the session; the good answer to package 2 that comes later must
// not be reported.
TEST_F(DecoderOnlineTest, ErrorsEndTheSessionOnceWhenTheyComeDue) {
    struct Case {
        int status;
        std::string body;
        int error;
        std::string text;
    };
    // One case for each place where an answer can fail: the HTTP status, a body that is not JSON,
    // and an error number from the service inside valid JSON. The empty text in the last case
    // means that the description is not checked.
    const Case cases[] = {
        {500, "oops", zqs::encode_error(32, 500), "HTTP error: 500"},
        {200, "not json", zqs::encode_error(33, -1000), "[ASRResponse::create_result] parse json failed"},
        {200, "{\"result\":{\"err_no\":-3002,\"idx\":1}}", zqs::encode_error(33, -3002), ""},
    };
    int session = 0;
    for (const Case& c : cases) {
        auto gate = std::make_shared<Gate>();
        setReply([gate, c](const Package& p) {
            if (p.idx == "1") return answer(c.status, c.body);
            gate->wait(p.idx);
            return answer(200, nbest(p.idx, "late"));
        });
        got_.clear();
        zqs::ParamMap p = params();
        p["sn.string"] = "SN-" + std::to_string(++session);
        start(p);
        untilNamed("dec.callback.begin");
        data(pcm(5120));
        data(pcm(5120));
        // Package 2 is still held here, so the event arriving at all shows that the error did not
        // wait for it.
        std::vector<Got> got = untilNamed("dec.callback.finish");
        std::vector<Got> finish = named("dec.callback.finish");
        ASSERT_EQ(finish.size(), 1u);
        EXPECT_EQ(finish[0].at("error.int32_t").valueInt(), c.error);
        if (!c.text.empty()) {
            EXPECT_EQ(finish[0].at("desc.string").valueString(), c.text);
        }
        gate->openAll();
        ASSERT_TRUE(server_.wait_for_finished(server_.requests().size()));
        drain();
        EXPECT_TRUE(named("dec.callback.data").empty());
        EXPECT_EQ(named("dec.callback.finish").size(), 1u);
    }
}

// The rule for answers holds for errors too: once package 2 has been reported, the failure of
// package 1 no longer matters and the session goes on.
TEST_F(DecoderOnlineTest, ALaterNormalAnswerMakesAnEarlierErrorObsolete) {
    auto gate = std::make_shared<Gate>();
    setReply([gate](const Package& p) {
        gate->wait(p.idx);
        if (p.idx == "1") return answer(500, "oops");
        return answer(200, nbest(p.idx, "fine"));
    });
    start(params());
    untilNamed("dec.callback.begin");
    data(pcm(5120));
    data(pcm(5120));
    // Both requests have to be under way first, or the answer to 2 could not overtake the one to
    // 1.
    ASSERT_TRUE(server_.wait_for_requests(2));
    gate->open("2");
    untilNamed("dec.callback.data");
    gate->open("1");
    ASSERT_TRUE(server_.wait_for_finished(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(indices(named("dec.callback.data")), std::vector<int>{2});
    EXPECT_TRUE(named("dec.callback.finish").empty());
}

// The server sends a status and then keeps the connection open without a body, so the request ends
// by the client's own timer. This makes it one of the slower tests.
TEST_F(DecoderOnlineTest, ASilentServerIsATimeOut) {
    setReply([](const Package&) { return zltest::StreamReply(200, {}, true); });
    start(params());
    untilNamed("dec.callback.begin");
    data(pcm(5120));
    std::vector<Got> finish = untilNamed("dec.callback.finish");
    finish = named("dec.callback.finish");
    ASSERT_EQ(finish.size(), 1u);
    EXPECT_EQ(finish[0].at("error.int32_t").valueInt(), zqs::encode_error(31, 1));
    // The application had not yet ended its speech: the text says so.
    EXPECT_EQ(finish[0].at("desc.string").valueString(),
              "Local error while making HTTP request: timeout (the end of speech had not been reached)");
    // The failed session sends nothing more to the silent server (no final package).
    const size_t sent = server_.requests().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(server_.requests().size(), sent);
}

// A cancel by the user while answers are outstanding sends one more request, which tells the
// service that the session is over. Its index is negative and ends in 4, the number after the
// three packages sent.
TEST_F(DecoderOnlineTest, UserCancelWithThreeInFlightSendsTheNegativePackage) {
    zqsonline::LogCapture log(zqs::ZQS_LOG_LEVEL_INFO);
    auto gate = std::make_shared<Gate>();
    setReply([gate](const Package& p) {
        gate->wait(p.idx);
        return answer(200, nbest(p.idx, "x"));
    });
    start(params());
    untilNamed("dec.callback.begin");
    data(pcm(5120));
    data(pcm(5120));
    data(pcm(5120));
    ASSERT_TRUE(server_.wait_for_requests(3));
    zqs::ParamMap cancel;
    cancel["user_cancel_bool"] = true;
    post("engine.cancel", cancel);
    // This works with the gate still closed, because the handler records a package before it asks
    // for the reply.
    EXPECT_TRUE(waitForPackage("-10004"));
    EXPECT_TRUE(log.contains("user_cancel - true"));
    gate->openAll();
    // The three audio packages and the negative one. None of their answers may be reported after
    // the cancel.
    ASSERT_TRUE(server_.wait_for_finished(4));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(named("dec.callback.data").empty());
    EXPECT_TRUE(named("dec.callback.finish").empty());
}

TEST_F(DecoderOnlineTest, CancelEndsTheRequestsInFlightAtOnce) {
    // A server that answers the head and then nothing: without the cancel the requests would
    // wait for their 15 s timer.
    setReply([](const Package&) { return zltest::StreamReply(200, {}, true); });
    start(params());
    untilNamed("dec.callback.begin");
    data(pcm(5120));
    data(pcm(5120));
    ASSERT_TRUE(server_.wait_for_requests(2));
    // Without user_cancel_bool, unlike the test above; what matters here is that the open requests
    // are dropped.
    post("engine.cancel");
    // A hang guard well below the timer: the client closed both connections.
    EXPECT_TRUE(server_.wait_for_finished(2, 5000));
    drain();
    EXPECT_TRUE(named("dec.callback.data").empty());
    EXPECT_TRUE(named("dec.callback.finish").empty());
}

// No audio was given, so no server address has been resolved and no request sent. Even a cancel by
// the user then has nothing to tell the service.
TEST_F(DecoderOnlineTest, CancelBeforeAnyResolutionSendsNothing) {
    start(params());
    untilNamed("dec.callback.begin");
    zqs::ParamMap cancel;
    cancel["user_cancel_bool"] = true;
    post("engine.cancel", cancel);
    drain();
    EXPECT_TRUE(packages().empty());
}

// A second start replaces the first session while its only package is unanswered. When that answer
// comes it belongs to the old session and must be dropped, although its index 1 would also fit the
// new one.
TEST_F(DecoderOnlineTest, AnswerOfAnEarlierSessionIsDropped) {
    zqsonline::LogCapture log(zqs::ZQS_LOG_LEVEL_DEBUG);
    auto gate = std::make_shared<Gate>();
    setReply([gate](const Package& p) {
        if (p.sn == "SN-1") gate->wait(p.idx);
        return answer(200, nbest(p.idx, p.sn));
    });
    start(params());
    untilNamed("dec.callback.begin");
    data(pcm(5120));
    ASSERT_TRUE(server_.wait_for_requests(1));
    zqs::ParamMap second = params();
    second["sn.string"] = std::string("SN-2");
    start(second);
    // Two begin events, since the event of the first session has not been cleared.
    untilNamed("dec.callback.begin", 2);
    gate->openAll();
    ASSERT_TRUE(server_.wait_for_finished(1));
    // Gives the late answer time to pass through the decoder before the test looks for events that
    // should not be there.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    drain();
    EXPECT_TRUE(waitForLine(log, "[EventManagerDec::parseASRResp]old package"));
    EXPECT_TRUE(named("dec.callback.data").empty());
    // Each event names the session it belongs to, so the owner can drop an earlier one's.
    std::vector<Got> begins = named("dec.callback.begin");
    ASSERT_EQ(begins.size(), 2u);
    EXPECT_EQ(begins[0].at("session_sn.string").valueString(), "SN-1");
    EXPECT_EQ(begins[1].at("session_sn.string").valueString(), "SN-2");
}

TEST_F(DecoderOnlineTest, UnresolvableHostIsReportedOnce) {
    // The replacement is set on the class and not on one resolver, so it stays in force until it
    // is taken back below.
    zqs::Networking::zqs_address_resolver::setLookupForTesting(&lookupFails, nullptr);
    zqs::ParamMap p = params();
    p["server_url.string"] = std::string("https://no.such.host:1/asr");
    p["asr_param_key_enable_feedback.bool"] = true;
    start(p);
    untilNamed("dec.callback.begin");
    data(pcm(5120));
    // Both packages depend on the same failed lookup, yet a single finish event may result.
    data(pcm(5120));
    untilNamed("dec.callback.finish");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<Got> finish = named("dec.callback.finish");
    // Taken back before the first ASSERT, which would leave the test on failure and let the
    // failing lookup reach the tests that follow.
    zqs::Networking::zqs_address_resolver::setLookupForTesting(nullptr, nullptr);
    ASSERT_EQ(finish.size(), 1u);
    EXPECT_EQ(finish[0].at("error.int32_t").valueInt(), zqs::encode_error(30, 4));
    EXPECT_EQ(finish[0].at("desc.string").valueString(), "Address resolution failed for https://no.such.host:1/asr");
    std::vector<Got> logs = named("dec.callback.log");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].at("log.string").valueString().rfind("type=dns&domain=https://no.such.host:1/asr&error=", 0), 0u);
    EXPECT_TRUE(packages().empty());
}

// The first package cannot be sent until the access token is there, and the token server takes 3
// seconds. A cancel during that wait must end the session quietly, with neither an error event nor
// a request.
TEST_F(DecoderOnlineTest, CancelEndsAnAccessTokenWaitWithoutAnError) {
    zqsonline::LogCapture log(zqs::ZQS_LOG_LEVEL_INFO);
    zltest::FakeServer tokenServer(ca_);
    zltest::FakeReply slow(200, "{\"access_token\":\"TOKEN\"}");
    slow.delay_ms = 3000;
    tokenServer.reply("/oauth/2.0/token", slow);
    zqs::zqs_AccessToken::setServiceBaseUrl(tokenServer.base_url());
    zqs_shared_ptr<zqs::zqs_AccessToken> token = zqs::zqs_AccessToken::alloc();
    // The length 2 takes in the zero byte that ends each literal.
    token->setKeys(voicetest::bytes(std::string("K", 2)), voicetest::bytes(std::string("S", 2)));
    // Setting the keys starts the fetch; from here on the slow reply is pending.
    ASSERT_TRUE(tokenServer.wait_for_requests(1));
    zqs::ParamMap p = params();
    p["tok.zqs_shared_ptr<zqs_AccessToken>"] = zqs::param<zqs_shared_ptr<zqs::zqs_AccessToken>>(token);
    start(p);
    untilNamed("dec.callback.begin");
    data(pcm(5120));
    zqs::ParamMap cancel;
    cancel["user_cancel_bool"] = true;
    post("engine.cancel", cancel);
    drain();
    // The pause and second drain catch an event that arrives late, still well within the 3 second
    // delay.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    drain();
    EXPECT_TRUE(waitForLine(log, "user_cancel - true"));
    EXPECT_TRUE(named("dec.callback.finish").empty());
    EXPECT_TRUE(packages().empty());
    zqs_shared_ptr<char> error;
    token->getAccessToken(&error, nullptr);  // lets the fetch end before its server goes
    // The address is a static setting, so it must not go on pointing at tokenServer, which is
    // destroyed when the test ends.
    zqs::zqs_AccessToken::setServiceBaseUrl("https://");
}

}  // namespace
