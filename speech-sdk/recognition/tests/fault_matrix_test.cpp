// Online recognition through the speech facade against a server that fails in each way a
// network fails: for every path (streaming decoder, per-package decoder, the access token the
// per-package requests wait for) and fault class, exactly one end notice arrives, with the
// expected error, within a bound that the short configured limits give. Several cells run
// at once; each has its own facade instance and server.
#include <gtest/gtest.h>
#include <malloc.h>
#include <netdb.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cctype>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ASR/Common/Decoder/ASRServerIP.h"
#include "core/utility/Networking/Address_resolver_getaddrinfo/zqs_address_resolver.h"
#include "core/utility/Networking/impl_curl/zqs_HttpTask_impl.h"
#include "core/utility/Networking/zqs_network_settings.h"
#include "core/utility/Threads/ThreadPool.h"
#include "eventually.h"
#include "fault_server.h"
#include "notice_log.h"
#include "online_support.h"
#include "temp_dir.h"
#include "thread_start_failure.h"
#include "voice_test_support.h"
#include "zqs/ZQSSDKMessage.h"
#include "zqs/ZQSpeechSDK.h"
#ifdef ZL_FAULTS_WITH_TLS
#include "fake_server.h"
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZL_SANITIZER_ALLOCATOR 1
#endif
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZL_SANITIZER_ALLOCATOR 1
#endif
#ifdef ZL_SANITIZER_ALLOCATOR
#include <sanitizer/allocator_interface.h>
#endif

namespace {

using zltest::Fault;

enum class Path { Stream, Package, Token };

const char* pathName(Path path) {
    return path == Path::Stream ? "stream" : path == Path::Package ? "package" : "token";
}

// The statuses that end a recognition for the application: an error, a cancel, and the end
// of the chunk stream or, without it, the final result.
bool isEnd(int status, bool stream) { return status == 8 || status == 7 || status == (stream ? 13 : 5); }

struct Heard {
    int status = -1;
    int domain = 0;
    int code = 0;
    std::string desc;
};

class Listener {
public:
    explicit Listener(bool stream) : stream_(stream) {}
    static void on(zqs::ZQSSDKMessage& message, void* user) {
        Heard heard;
        if (!message.get_parameter("cb.asr.status.int", heard.status)) return;
        message.get_parameter("cb.error.domain.int16_t", heard.domain);
        message.get_parameter("cb.error.code.int16_t", heard.code);
        message.get_parameter("cb.error.desc.string", heard.desc);
        static_cast<Listener*>(user)->log_.add(heard);
    }
    bool waitForEnd(int seconds) { return log_.waitForEnd(seconds, end()); }
    std::vector<Heard> ends() { return log_.matching(end()); }
    // Partial results (status 4) heard.
    size_t partials() { return log_.matching([](const Heard& h) { return h.status == 4; }).size(); }

private:
    std::function<bool(const Heard&)> end() const {
        const bool stream = stream_;
        return [stream](const Heard& h) { return isEnd(h.status, stream); };
    }
    const bool stream_;
    zltest::NoticeLog<Heard> log_;
};

const std::string kStreamAnswer =
    zqsonline::chunkFrame(0xF1, "{\"err_no\":0,\"result\":{\"word\":[\"hello\"]}}") + zqsonline::chunkFrame(0xF3, "");
// A partial result of 64 KiB: a flood of them is well formed frame by frame, only too much.
const std::string kFloodFrame =
    zqsonline::chunkFrame(0xF0, "{\"err_no\":0,\"result\":{\"word\":[\"" + std::string(64 * 1024 - 40, 'a') + "\"]}}");
constexpr size_t kFloodBytes = 50 * 1024 * 1024;
const std::string kPackageAnswer =
    "{\"result\":{\"err_no\":0,\"idx\":-1,\"res_type\":3},\"content\":{\"item\":[\"hello\"]}}";
// A lifetime of 0 has passed at the next use: every cell asks the token service again.
const std::string kTokenAnswer = "{\"access_token\":\"T\",\"expires_in\":0}";

// A name that no lookup finds, answered by the resolver's seam so that nothing leaves the host.
const char kNoSuchHost[] = "no-such-host.test";
int lookup(const char* host, const char* service, const struct addrinfo* hints, struct addrinfo** result) {
    if (host && strcmp(host, kNoSuchHost) == 0) return EAI_NONAME;
    return getaddrinfo(host, service, hints, result);
}
void freeLookup(struct addrinfo* result) { freeaddrinfo(result); }

struct Expected {
    int status;  // the one end notice: 8 with domain and code, or a success
    int domain;
    int code;
};

struct Cell {
    Path path;
    Fault fault;
    Expected expected;
    bool unresolvable = false;  // the server's name does not resolve (no server at all)
    const char* detail = "";    // libcurl's own words that the description carries
    // How long the stream may stay silent. A cell that ends on what the server sends has a
    // long limit: on a starved machine a short one could run out before the bytes are read.
    int idle_ms = 1500;
    // How long a connection (TCP and TLS) may take; below idle_ms, a stalled handshake ends
    // the first attempt before the stream's own bound and the second has only what is left.
    int connect_ms = 2000;
    // Most bytes a download stream may deliver (0: the client's own bound).
    int64_t stream_bound = 0;
    // How long the stream may run below its lowest speed, in seconds.
    int low_speed_s = 2;
    // Thread starts refused from the recognition's start on (0: none), the first included.
    long refused_threads = 0;
    // The pool is made anew once the starts are refused: its standing threads are refused too.
    bool fresh_pool = false;
    // The first start refused (1: the next one).
    long first_refused = 1;
};

// A cell that ends on what the server sends: no limit of the client's may run out first, not
// even on two cores under the thread sanitizer, where a second may pass before the answer is
// read (the first byte too, which the connection's bound waits for).
Cell patient(Path path, Fault fault, Expected expected, const char* detail = "") {
    Cell cell{path, fault, expected, false, detail, 15000, 15000};
    cell.low_speed_s = 15;
    return cell;
}

class FaultMatrix : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        zqs::Networking::zqs_address_resolver::setLookupForTesting(&lookup, &freeLookup);
    }
    static void TearDownTestSuite() {
        zqs::Networking::zqs_address_resolver::setLookupForTesting(nullptr, nullptr);
        zqs::ZQSpeechSDK::do_cleanup();
    }

    // The application's configuration: short limits so that a silent or dripping server ends
    // an exchange in about two seconds.
    void configure(zqs::ZQSpeechSDK* sdk, const Cell& cell, const std::string& server, const std::string& token) {
        const Path path = cell.path;
        zqs::ZQSSDKMessage config("asr.config");
        config.set_parameter("asr_param_key_server_url.string", server + "/v2");
        // The fault server is a plain-HTTP service on 127.0.0.1 unless a cell needs TLS.
        config.set_parameter("asr_param_key_allow_plain_http_loopback.bool", allowPlain_ ? 1 : 0);
        config.set_parameter("asr_param_key_chunk_enable.bool", path == Path::Stream ? 1 : 0);
        config.set_parameter("asr_param_key_chunk_key.string", std::string("ck"));
        config.set_parameter("asr_param_key_chunk_param.string", std::string("{\"query\":\"device\"}"));
        config.set_parameter("asr_param_key_enable_local_vad.bool", 0);
        config.set_parameter("asr_param_key_product_id.string", std::string("1536"));
        config.set_parameter("asr_param_key_low_speed_limit.int", 16);
        config.set_parameter("asr_param_key_low_speed_time.int", cell.low_speed_s);
        config.set_parameter("asr_param_key_connect_timeout.int", cell.connect_ms);
        config.set_parameter("asr_param_key_stream_idle_timeout.int", cell.idle_ms);
        if (!caBundle_.empty()) config.set_parameter("asr_param_key_ca_bundle.string", caBundle_);
        if (path == Path::Token) {
            config.set_parameter("asr_param_key_access_token_url.string", token);
            config.set_parameter("asr_param_key_api_secret_key.vector<string>", std::vector<std::string>{"K", "S"});
        }
        std::string err;
        EXPECT_TRUE(sdk->post(config, err)) << err;
    }

    // One recognition of one cell; returns what the application heard.
    std::vector<Heard> run(const Cell& cell, const zltest::FakeCa* serverCa) {
        const auto all = [](const std::string&) { return true; };
        const auto download = [](const std::string& target) { return target.find("/down?") != std::string::npos; };
        const Fault serviceFault = cell.path == Path::Token ? Fault::None : cell.fault;
        const Fault tokenFault = cell.path == Path::Token ? cell.fault : Fault::None;
        const bool tls = cell.fault == Fault::TlsWrongHost || cell.fault == Fault::TlsUntrusted;
        // A flood of the stream is of partial results, each well formed.
        const std::string good = cell.path == Path::Stream ? (cell.fault == Fault::Flood ? kFloodFrame : kStreamAnswer)
                                                           : kPackageAnswer;
        const zltest::FakeCa* serviceCa = tls && cell.path != Path::Token ? serverCa : serviceCa_;
        const zltest::FakeCa* tokenCa = tls && cell.path == Path::Token ? serverCa : nullptr;
        zltest::FaultServer service(serviceFault, good,
                                    cell.path == Path::Stream ? std::function<bool(const std::string&)>(download) : all,
                                    serviceCa, "application/octet-stream", cell.fault == Fault::Flood ? kFloodBytes : zltest::kOversizeBytes);
        zltest::FaultServer token(tokenFault, kTokenAnswer, all, tokenCa);

        zqs::Networking::zqs_HttpTask_impl::setDownloadStreamBoundForTesting(cell.stream_bound);
        // A refusing cell starts from the pool's standing threads, as a board does after a quiet
        // spell: the threads earlier cells left idle would carry the recognition without a start.
        if (cell.refused_threads > 0) zqs::Threads::GlobalThreadPool::instance()->reset();
        std::string err;
        zqs::ZQSpeechSDK* sdk = zqs::ZQSpeechSDK::get_instance("ASRCore", err);
        EXPECT_TRUE(sdk) << err;
        if (!sdk) return {};
        Listener listener(cell.path == Path::Stream);
        sdk->set_event_listener(&Listener::on, &listener);
        const std::string server =
            cell.unresolvable ? unresolvableScheme_ + kNoSuchHost + ":1" : service.base_url();
        configure(sdk, cell, server, token.base_url());
        const auto recognize = [&](Listener& heard, long refused) {
            zqs::ZQSSDKMessage start("asr.start");
            start.set_parameter("asr_param_key_platform.string", std::string("linux"));
            start.set_parameter("asr_param_key_app.string", std::string("app"));
            start.set_parameter("asr_param_key_sdk_version.string", std::string("1.0"));
            // The thread starts refused from the recognition's start on, until it has ended.
            if (refused > 0) zltest::failThreadStart(cell.first_refused, refused);
            // A pool made while no thread can be had starts with what it got, none at all.
            if (refused > 0 && cell.fresh_pool) zqs::Threads::GlobalThreadPool::instance()->reset();
            try {
                started_ = sdk->post(start, err);
                startError_ = started_ ? std::string() : err;
                const std::string audio = voicetest::ramp(6 * 2560);
                for (size_t at = 0; at < audio.size(); at += 2560) {
                    zqs::ZQSSDKMessage block("asr.push_audio");
                    block.set_parameter(zqs::DATA_CHUNK, audio.data() + at, 2560);
                    sdk->post(block, err);
                }
                zqs::ZQSSDKMessage stop("asr.stop");
                sdk->post(stop, err);
            } catch (const std::exception& e) {
                thrown_ = true;
                ADD_FAILURE() << "a post threw: " << e.what() << (refused > 0 ? " (refusing)" : " (threads back)");
            } catch (...) {
                thrown_ = true;
                ADD_FAILURE() << "a post threw" << (refused > 0 ? " (refusing)" : " (threads back)");
            }
            // The hang guard: the configured limits end every cell in a few seconds, a patient one
            // within its own limits, whose four megabytes of decoded frames may take a starved
            // machine seconds more (two cores under the thread sanitizer took over 25 s once).
            // A start refused by its post begins nothing: nothing ends either.
            if (started_ || refused == 0) {
                EXPECT_TRUE(heard.waitForEnd(std::max(25, (cell.idle_ms + cell.connect_ms) / 1000 + 30)));
            }
            if (refused > 0) {
                refusedStarts_ = zltest::failedThreadStarts();
                zltest::stopFailingThreadStarts();
            }
        };
        recognize(listener, cell.refused_threads);
        if (cell.refused_threads == 0) {
            EXPECT_TRUE(started_) << err;
        }
        std::vector<Heard> ends = listener.ends();
        partials_ = listener.partials();
        if (cell.refused_threads > 0) {
            // Threads are back: the same instance recognizes again. The first ends are heard
            // for a moment more, a second end of the refused one would come now.
            Listener again(cell.path == Path::Stream);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ends = listener.ends();
            sdk->set_event_listener(&Listener::on, &again);
            const bool refusedStart = !started_;
            const std::string refusal = startError_;
            recognize(again, 0);
            EXPECT_TRUE(started_) << err;
            started_ = !refusedStart;
            startError_ = refusal;
            afterwards_ = again.ends();
        }
        zqs::ZQSpeechSDK::release_instance(sdk);
        zqs::Networking::zqs_HttpTask_impl::setDownloadStreamBoundForTesting(0);
        serviceRequests_ = service.requests();
        tokenRequests_ = token.requests();
        return ends;
    }

    std::string caBundle_;
    bool allowPlain_ = true;
    std::string unresolvableScheme_ = "https://";
    const zltest::FakeCa* serviceCa_ = nullptr;  // the service over TLS in a cell without a TLS fault
    size_t partials_ = 0;  // partial results of the last run
    size_t serviceRequests_ = 0;
    size_t tokenRequests_ = 0;
    bool started_ = false;       // the last start was taken
    std::string startError_;     // why the last start was refused
    bool thrown_ = false;        // something came out of a post
    long refusedStarts_ = 0;     // thread starts refused in the last refusing recognition
    std::vector<Heard> afterwards_;  // the ends of the recognition after the refused one
};

const Expected kStreamDone{13, 0, 0};
const Expected kPackageDone{5, 0, 0};
Expected err(int domain, int code) { return Expected{8, domain, code}; }

std::vector<Cell> cells() {
    std::vector<Cell> all = {
        // The streaming decoder: the download's fate is the recognition's.
        {Path::Stream, Fault::None, kStreamDone},
        {Path::Stream, Fault::None, err(30, 4), true},
        {Path::Stream, Fault::NoAnswer, err(31, 1)},
        {Path::Stream, Fault::StalledHeaders, err(31, 1)},
        {Path::Stream, Fault::Reset, err(31, 5)},
        {Path::Stream, Fault::MidBodyClose, err(31, 4)},
        {Path::Stream, Fault::Drip, err(31, 1)},
        {Path::Stream, Fault::Status500, err(32, 500)},
        {Path::Stream, Fault::Status503, err(32, 503)},
        {Path::Stream, Fault::Status401, err(32, 401)},
        {Path::Stream, Fault::Status204, err(31, 8)},
        {Path::Stream, Fault::NotJson, err(30, 1)},
        {Path::Stream, Fault::Truncated, err(31, 8)},
        patient(Path::Stream, Fault::Oversized, err(30, 1)),
        // What the stream asks for it decodes: zeros, and at once too many of them.
        patient(Path::Stream, Fault::GzipBomb, err(31, 11), "downStream longer than 4194304 bytes"),
        {Path::Stream, Fault::HugeHeader, err(31, 4), false, "header line"},
        // The second attempt after a stalled handshake has what is left of the stream's bound.
        {Path::Stream, Fault::TlsStall, err(31, 1), false, "timeout", 1500, 1000},
        {Path::Stream, Fault::TlsStall, err(31, 1), false, "timeout"},
        patient(Path::Stream, Fault::Flood, err(31, 11), "downStream longer than 4194304 bytes"),
        // The per-package decoder: every package meets the fault.
        {Path::Package, Fault::None, kPackageDone},
        {Path::Package, Fault::None, err(30, 4), true},
        {Path::Package, Fault::NoAnswer, err(31, 1)},
        {Path::Package, Fault::StalledHeaders, err(31, 1)},
        {Path::Package, Fault::Reset, err(31, 3)},
        {Path::Package, Fault::MidBodyClose, err(31, 3)},
        {Path::Package, Fault::Drip, err(31, 1)},
        {Path::Package, Fault::Status500, err(32, 500)},
        {Path::Package, Fault::Status503, err(32, 503)},
        {Path::Package, Fault::Status401, err(32, 401)},
        {Path::Package, Fault::Status204, err(31, 8)},
        {Path::Package, Fault::NotJson, err(33, -1000)},
        {Path::Package, Fault::Truncated, err(33, -1000)},
        {Path::Package, Fault::Oversized, err(31, 9)},
        // Not asked for, so not decoded: the reply is no JSON.
        {Path::Package, Fault::GzipBomb, err(31, 9), false, "reply longer than"},
        {Path::Package, Fault::HugeHeader, err(31, 3), false, "header line"},
        {Path::Package, Fault::TlsStall, err(31, 1)},
        // The access token that the per-package requests wait for.
        {Path::Token, Fault::None, kPackageDone},
    };
    for (Fault fault : {Fault::NoAnswer, Fault::StalledHeaders, Fault::Reset, Fault::MidBodyClose,
                        Fault::Drip, Fault::Status500, Fault::Status503, Fault::Status401, Fault::Status204,
                        Fault::NotJson, Fault::Truncated, Fault::Oversized, Fault::GzipBomb, Fault::HugeHeader,
                        Fault::TlsStall}) {
        all.push_back({Path::Token, fault, err(30, 3)});
    }
    // Failures before any HTTP exchange read alike but say which it was: a refused
    // connection, a certificate for another host, an untrusted CA.
    for (Path path : {Path::Stream, Path::Package, Path::Token}) {
        const Expected failure = path == Path::Stream ? err(31, 5) : path == Path::Package ? err(31, 3) : err(30, 3);
        all.push_back({path, Fault::Refused, failure, false, "Couldn't connect to server"});
#ifdef ZL_FAULTS_WITH_TLS
        all.push_back({path, Fault::TlsWrongHost, failure, false, "subject name matches target host name"});
        all.push_back({path, Fault::TlsUntrusted, failure, false, "unable to get local issuer certificate"});
#endif
    }
    return all;
}

class FaultCell : public FaultMatrix, public ::testing::WithParamInterface<Cell> {};

TEST_P(FaultCell, EndsOnceWithItsNotice) {
    const Cell& c = GetParam();
#ifdef ZL_FAULTS_WITH_TLS
    // The client trusts the good CA and the one that signed the wrong host's certificate.
    zltest::FakeCa good;
    zltest::FakeCa wrongHost({"wrong.test"});
    zltest::FakeCa untrusted;
    zltest::TempDir dir;
    caBundle_ = dir.file("ca.pem");
    zltest::write_file(caBundle_, good.ca_pem() + wrongHost.ca_pem());
    const zltest::FakeCa* ca =
        c.fault == Fault::TlsWrongHost ? &wrongHost : c.fault == Fault::TlsUntrusted ? &untrusted : nullptr;
#else
    const zltest::FakeCa* ca = nullptr;
#endif
    std::vector<Heard> ends = run(c, ca);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].status, c.expected.status) << ends[0].desc;
    if (c.expected.status == 8) {
        EXPECT_EQ(ends[0].domain, c.expected.domain) << ends[0].desc;
        EXPECT_EQ(ends[0].code, c.expected.code) << ends[0].desc;
        EXPECT_FALSE(ends[0].desc.empty());
        EXPECT_NE(ends[0].desc.find(c.detail), std::string::npos) << ends[0].desc;
    }
}

// A board that cannot start one more thread loses the recognition it was starting and tells
// it, once; nothing comes out of a post, and once threads are back the same instance
// recognizes again. The pool's standing threads may carry the work without a new one: then
// the recognition ends as it would have. A pool made while no thread can be had has none: the
// start is refused by its post.
std::vector<Cell> threadCells() {
    std::vector<Cell> all;
    for (Path path : {Path::Stream, Path::Package, Path::Token}) {
        for (bool fresh : {false, true}) {
            for (long refused : {1L, 1000L}) {
                Cell cell{path, Fault::None, path == Path::Stream ? kStreamDone : kPackageDone};
                cell.refused_threads = refused;
                cell.fresh_pool = fresh;
                all.push_back(cell);
            }
        }
    }
    // A pool of one thread, the least that carries a per-package recognition: its address
    // lookup and its access token's fetch wait on that thread for a task queued behind it,
    // unless done there. A chunked recognition cannot be carried by one: its upload waits on
    // that thread for audio a task queued behind it brings, and ends for want of a thread.
    for (Path path : {Path::Stream, Path::Package, Path::Token}) {
        Cell one{path, Fault::None, path == Path::Stream ? kStreamDone : kPackageDone};
        one.refused_threads = 1000;
        one.fresh_pool = true;
        one.first_refused = 2;
        if (path == Path::Stream) one.detail = "no thread";
        all.push_back(one);
    }
    return all;
}

class ThreadLimitCell : public FaultMatrix, public ::testing::WithParamInterface<Cell> {};

TEST_P(ThreadLimitCell, EndsOnceAndTheNextRecognitionWorks) {
    const Cell& c = GetParam();
    std::vector<Heard> ends = run(c, nullptr);
    RecordProperty("refused_starts", std::to_string(refusedStarts_));
    EXPECT_FALSE(thrown_) << "an exception came out of a post";
    if (!started_) {
        // Refused by its post, which says why: the application knows, and nothing else comes.
        EXPECT_EQ(startError_, "No thread or memory for it");
        RecordProperty("refusal", startError_);
        EXPECT_TRUE(ends.empty()) << ends[0].status << " " << ends[0].desc;
    } else {
        ASSERT_EQ(ends.size(), 1u) << refusedStarts_ << " thread starts refused";
        RecordProperty("end", std::to_string(ends[0].status) + " " + std::to_string(ends[0].domain) + "/" +
                              std::to_string(ends[0].code) + " " + ends[0].desc);
        if (ends[0].status == 8) {
            EXPECT_FALSE(ends[0].desc.empty());
            EXPECT_NE(ends[0].desc.find(c.detail), std::string::npos) << ends[0].desc;
        } else if (c.detail[0] != '\0') {
            ADD_FAILURE() << "ended with " << ends[0].status << ", not for want of a thread";
        } else {
            EXPECT_EQ(ends[0].status, c.expected.status) << ends[0].desc;
        }
    }
    ASSERT_EQ(afterwards_.size(), 1u);
    EXPECT_EQ(afterwards_[0].status, c.expected.status) << afterwards_[0].desc;
}

std::string threadCellName(const ::testing::TestParamInfo<Cell>& info) {
    return std::string(pathName(info.param.path)) + (info.param.fresh_pool ? "_fresh_pool" : "") +
           (info.param.first_refused > 1 ? "_from_" + std::to_string(info.param.first_refused) : "") + "_refused_" +
           std::to_string(info.param.refused_threads);
}

INSTANTIATE_TEST_SUITE_P(Threads, ThreadLimitCell, ::testing::ValuesIn(threadCells()), threadCellName);

// Recognition carries the keys in the chunk parameter, the token request the client secret:
// neither goes to an http:// address unless it is a loopback one the configuration allows.
TEST_F(FaultMatrix, SecretsGoOverHttpsOnly) {
#ifdef ZL_FAULTS_WITH_TLS
    zltest::FakeCa good;
    zltest::TempDir dir;
    caBundle_ = dir.file("ca.pem");
    zltest::write_file(caBundle_, good.ca_pem());
#endif
    const Expected refused = err(40, 4);
    struct Case {
        Path path;
        bool allow;
        bool unresolvable;  // an http:// address that is not this device
        bool tlsService;    // the service over TLS, the token service over plain HTTP
        Expected expected;
        const char* setting;
    } cases[] = {
        {Path::Stream, false, false, false, refused, "asr_param_key_server_url.string"},
        {Path::Package, false, false, false, refused, "asr_param_key_server_url.string"},
        {Path::Stream, true, true, false, refused, "asr_param_key_server_url.string"},
        {Path::Package, true, true, false, refused, "asr_param_key_server_url.string"},
#ifdef ZL_FAULTS_WITH_TLS
        {Path::Token, false, false, true, err(30, 3), "asr_param_key_access_token_url.string"},
        {Path::Token, true, false, true, kPackageDone, ""},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(pathName(c.path)) + (c.allow ? " allowed" : " not allowed") +
                     (c.unresolvable ? " elsewhere" : ""));
        allowPlain_ = c.allow;
        unresolvableScheme_ = "http://";
#ifdef ZL_FAULTS_WITH_TLS
        serviceCa_ = c.tlsService ? &good : nullptr;
#endif
        std::vector<Heard> ends = run({c.path, Fault::None, c.expected, c.unresolvable}, nullptr);
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].status, c.expected.status) << ends[0].desc;
        EXPECT_EQ(ends[0].domain, c.expected.domain) << ends[0].desc;
        EXPECT_EQ(ends[0].code, c.expected.code) << ends[0].desc;
        EXPECT_NE(ends[0].desc.find(c.setting), std::string::npos) << ends[0].desc;
        if (c.expected.status == 8) {
            // Nothing went out in the clear.
            EXPECT_EQ(c.path == Path::Token ? tokenRequests_ : serviceRequests_, 0u);
        }
    }
    allowPlain_ = true;
    unresolvableScheme_ = "https://";
    serviceCa_ = nullptr;
}

#ifdef ZL_FAULTS_WITH_TLS
// A CA bundle setting that names a FIFO would hold every transfer in open, for good: it is
// refused when it is configured, the bundle before it stays, and recognitions go on over TLS.
TEST_F(FaultMatrix, ACaBundleThatIsAFifoIsRefusedAndRecognitionGoesOn) {
    zltest::FakeCa good;
    zltest::TempDir dir;
    ASSERT_TRUE(zltest::write_file(dir.file("ca.pem"), good.ca_pem()));
    ASSERT_EQ(0, mkfifo(dir.file("fifo.pem").c_str(), 0600));
    // A link to the good bundle (as a system's own often is) is taken like the bundle itself.
    ASSERT_EQ(0, symlink(dir.file("ca.pem").c_str(), dir.file("link.pem").c_str()));
    serviceCa_ = &good;
    for (const char* bundle : {"ca.pem", "link.pem", "fifo.pem"}) {
        SCOPED_TRACE(bundle);
        caBundle_ = dir.file(bundle);
        std::vector<Heard> ends = run({Path::Stream, Fault::None, kStreamDone}, nullptr);
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].status, kStreamDone.status) << ends[0].desc;
        EXPECT_EQ(zqs::Networking::zqs_network_settings::getCABundlePath(),
                  dir.file(std::string(bundle) == "ca.pem" ? "ca.pem" : "link.pem"));
    }
    serviceCa_ = nullptr;
    caBundle_.clear();
    zqs::Networking::zqs_network_settings::setCABundlePath("");
}
#endif

// Heap bytes the process holds now (the sanitizer's allocator counts its own).
size_t heldBytes() {
#ifdef ZL_SANITIZER_ALLOCATOR
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// 50 MB of partial results in 64 KiB frames: the stream ends at its bound, once, with the
// bound's notice and a few dozen results rather than hundreds, and once the recognition is
// released the memory it took is given back.
TEST_F(FaultMatrix, AFloodOfResultsEndsAtTheStreamBoundAndItsMemoryIsGivenBack) {
    const Cell flood = patient(Path::Stream, Fault::Flood, err(31, 11));
    // One recognition first: what the first one sets up for good is not the flood's.
    std::vector<Heard> warm = run({Path::Stream, Fault::None, kStreamDone}, nullptr);
    ASSERT_EQ(warm.size(), 1u);
    const size_t before = heldBytes();
    std::vector<Heard> ends = run(flood, nullptr);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].domain, 31) << ends[0].desc;
    EXPECT_EQ(ends[0].code, 11) << ends[0].desc;
    EXPECT_NE(ends[0].desc.find("longer than " + std::to_string(zqs::Networking::zqs_HttpTask_impl::kMaxDownloadStreamBytes)),
              std::string::npos)
        << ends[0].desc;
    const size_t frames = zqs::Networking::zqs_HttpTask_impl::kMaxDownloadStreamBytes / kFloodFrame.size();
    EXPECT_LE(partials_, frames) << "of " << kFloodBytes / kFloodFrame.size() << " frames sent";
    // Freed on the pool's threads as they let go: given a moment, all but a little is back.
    constexpr size_t kSlack = 2 * 1024 * 1024;
    size_t after = heldBytes();
    EXPECT_TRUE(zltest::eventually([&] {
        after = heldBytes();
        return after < before + kSlack;
    })) << "held " << before << " bytes before, " << after << " after";
    RecordProperty("held_before", std::to_string(before));
    RecordProperty("held_after", std::to_string(after));
    RecordProperty("partials", std::to_string(partials_));
}

std::string cellName(const ::testing::TestParamInfo<Cell>& info) {
    std::string name = std::string(pathName(info.param.path)) + "_" +
                       (info.param.unresolvable ? "unresolvable" : zltest::faultName(info.param.fault));
    if (info.param.connect_ms < info.param.idle_ms && info.param.connect_ms != 2000) name += "_short_connect";
    for (char& ch : name) {
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Matrix, FaultCell, ::testing::ValuesIn(cells()), cellName);

}  // namespace
