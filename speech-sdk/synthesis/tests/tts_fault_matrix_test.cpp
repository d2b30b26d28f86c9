// Online synthesis through the speech facade against a service that fails in each way a
// network fails: for every fault class the sentence ends with exactly one finish notice,
// carrying the expected error, within a bound that the short configured limits give.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "TTS/Common/zqs_EventManagerTTS.h"
#include "TTS/Common/zqs_TTSDefines.h"
#include "audio_stream_writer.h"
#include "core/utility/Networking/zqs_network_settings.h"
#include "fake_server.h"
#include "fault_server.h"
#include "notice_log.h"
#include "temp_dir.h"
#include "tts_fakes.h"
#include "zqs/ZQSpeechSDK.h"

extern "C" void TarvenSpeechOnlineTTS_INIT();

namespace {

using zltest::Fault;
using zqs::Networking::zqs_network_settings;

constexpr int kNet = 223 * 65536 + 65534;      // the transfer failed or timed out
constexpr int kReply = 223 * 65536 + 65533;    // an HTTP status other than 200, a reply of no known form
constexpr int kParse = 220 * 65536 + 65530;    // a reply that does not parse

struct Heard {
    std::string name;
    int code = 0;
    std::string desc;
    int bytes = 0;
};

class Listener {
public:
    static void on(zqs::ZQSSDKMessage& message, void* user) {
        Heard heard;
        heard.name = message.name;
        message.get_parameter(zqs::ZQS_PARAM_KEY_ERROR_CODE, heard.code);
        message.get_parameter(zqs::ZQS_PARAM_KEY_ERROR_DESCRIPTION, heard.desc);
        const char* audio = nullptr;
        message.get_parameter(zqs::DATA_CHUNK, audio, heard.bytes);
        static_cast<Listener*>(user)->log_.add(heard);
    }
    bool waitForEnd(int seconds) { return log_.waitForEnd(seconds, withName(finish())); }
    std::vector<Heard> named(const std::string& name) { return log_.matching(withName(name)); }
    static std::string finish() { return zqs::ZQS_TTS_EVENT_FINISH_SYNTHESIS; }

private:
    static std::function<bool(const Heard&)> withName(std::string name) {
        return [name](const Heard& h) { return h.name == name; };
    }
    zltest::NoticeLog<Heard> log_;
};

std::string goodReply() {
    const std::string audio = audiotool::stream_header(5) + audiotool::pcm_bytes(audiotool::tone(800, 16000));
    return "--BND\r\n{\"err_no\":0,\"idx\":-1,\"percent\":5}\r\n--BND" + audio + "--BND--\r\n";
}
const char kReplyType[] = "multipart/form-data; boundary=BND";
// Beyond the bound of a synthesis reply.
constexpr size_t kOversize = 17 * 1024 * 1024;

struct Cell {
    Fault fault;
    int code;                 // 0: the sentence is spoken
    const char* detail = "";  // words the description carries
};

class SynthesisNetwork : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        zqs_network_settings::setLowSpeedLimit(16, 2);
        zqs_network_settings::setConnectTimeoutMs(2000);
    }
    static void TearDownTestSuite() {
        zqs_network_settings::setLowSpeedLimit(-1, -1);
        zqs_network_settings::setConnectTimeoutMs(0);
        zqs_network_settings::setCABundlePath("");
        zqs::ZQSpeechSDK::do_cleanup();
    }
};

class SynthesisFaults : public SynthesisNetwork, public ::testing::WithParamInterface<Cell> {};

struct Outcome {
    std::vector<Heard> ends;
    int audio = 0;
    size_t errors = 0;
};

// One sentence through the facade with the real online engine against `url`.
Outcome speak(const std::string& url, bool withKeys) {
    ttstest::resetFakes();
    TarvenSpeechTTSCore_INIT();
    TarvenSpeechOnlineTTS_INIT();  // the real online engine in the fake's place
    std::string err;
    zqs::ZQSpeechSDK* tts = zqs::ZQSpeechSDK::get_instance("TTSCore", err);
    EXPECT_NE(tts, nullptr) << err;
    if (!tts) return Outcome();
    Listener listener;
    tts->set_event_listener(&Listener::on, &listener);
    zqs::ZQSSDKMessage config(zqs::ZQS_TTS_CMD_LOAD_CONFIG);
    config.set_parameter(zqs::ZQS_TTS_PARAM_KEY_STRATEGY_INT, 0);
    config.set_parameter(zqs::ZQS_TTS_PARAM_KEY_ONLINE_SERVER_URL_STRING, url);
    config.set_parameter(zqs::ZQS_TTS_PARAM_KEY_ONLINE_TIMEOUT_INT, 20);  // 2 s
    config.set_parameter(zqs::ZQS_TTS_PARAM_KEY_ONLINE_PID_STRING, std::string("77"));
    config.set_parameter(zqs::ZQS_TTS_PARAM_KEY_SDK_VERSION_STRING, std::string("1.0"));
    if (withKeys) {
        config.set_parameter(zqs::ZQS_PARAM_API_KEY, std::string("K"));
        config.set_parameter(zqs::ZQS_PARAM_SECRET_KEY, std::string("S"));
    }
    EXPECT_TRUE(tts->post(config, err)) << err;
    zqs::ZQSSDKMessage queue(zqs::ZQS_TTS_CMD_QUEUE_SENTENCE);
    const char sentence[] = "hello there";
    queue.set_parameter(zqs::ZQS_TTS_QUEUE_SENTENCE_PARAM_TEXT_UINT8, sentence, static_cast<int>(sizeof(sentence) - 1));
    queue.set_parameter(zqs::ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING, std::string("s1"));
    EXPECT_TRUE(tts->post(queue, err)) << err;

    // The hang guard: the configured limits end every cell in a few seconds.
    EXPECT_TRUE(listener.waitForEnd(25));
    Outcome out;
    out.ends = listener.named(Listener::finish());
    for (const Heard& h : listener.named(zqs::ZQS_TTS_EVENT_AUDIO_DATA)) out.audio += h.bytes;
    out.errors = listener.named(zqs::ZQS_TTS_EVENT_ERROR).size();
    zqs::ZQSpeechSDK::release_instance(tts);
    ttstest::resetFakes();
    return out;
}

TEST_P(SynthesisFaults, EndsOnceWithItsNotice) {
    const Cell& c = GetParam();
    // The client trusts the good CA and the one that signed the wrong host's certificate.
    zltest::FakeCa good;
    zltest::FakeCa wrongHost({"wrong.test"});
    zltest::FakeCa untrusted;
    zltest::TempDir dir;
    zltest::write_file(dir.file("ca.pem"), good.ca_pem() + wrongHost.ca_pem());
    zqs_network_settings::setCABundlePath(dir.file("ca.pem"));
    const zltest::FakeCa* ca =
        c.fault == Fault::TlsWrongHost ? &wrongHost : c.fault == Fault::TlsUntrusted ? &untrusted : &good;
    zltest::FaultServer service(c.fault, goodReply(), [](const std::string&) { return true; }, ca, kReplyType,
                                kOversize);
    const Outcome out = speak(service.base_url() + "/text2audio", false);

    ASSERT_EQ(out.ends.size(), 1u);
    EXPECT_EQ(out.ends[0].code, c.code) << out.ends[0].desc;
    if (c.code == 0) {
        EXPECT_EQ(out.audio, 1600);
        EXPECT_EQ(out.errors, 0u);
    } else {
        EXPECT_EQ(out.audio, 0);
        EXPECT_LE(out.errors, 1u);
        EXPECT_NE(out.ends[0].desc.find(c.detail), std::string::npos) << out.ends[0].desc;
    }
}

// A sentence that would carry the access token is not sent to a plain-HTTP address (unless
// the configuration allows loopback ones, which it does not by default).
TEST_F(SynthesisNetwork, TheAccessTokenGoesOverHttpsOnly) {
    zltest::FaultServer service(Fault::None, goodReply(), [](const std::string&) { return true; }, nullptr,
                                kReplyType);
    const Outcome out = speak(service.base_url() + "/text2audio", true);
    ASSERT_EQ(out.ends.size(), 1u);
    EXPECT_EQ(out.ends[0].code, 220 * 65536 + 65533) << out.ends[0].desc;
    EXPECT_NE(out.ends[0].desc.find("tts.param.server_url.string"), std::string::npos) << out.ends[0].desc;
    EXPECT_EQ(out.audio, 0);
    EXPECT_EQ(service.requests(), 0u);
}

const Cell kCells[] = {
    {Fault::None, 0},
    {Fault::Refused, kNet, "Couldn't connect to server"},
    {Fault::NoAnswer, kNet, "time"},
    {Fault::StalledHeaders, kNet, "time"},
    {Fault::Reset, kNet},
    {Fault::MidBodyClose, kNet},
    {Fault::Drip, kNet, "time"},
    {Fault::Status500, kReply, "500"},
    {Fault::Status503, kReply, "503"},
    {Fault::Status401, kReply, "401"},
    {Fault::Status204, kReply, "204"},
    {Fault::NotJson, kParse, "missing parts"},
    {Fault::Truncated, kParse, "missing parts"},
    {Fault::Oversized, kNet},
    {Fault::TlsWrongHost, kNet, "subject name matches target host name"},
    {Fault::TlsUntrusted, kNet, "unable to get local issuer certificate"},
    // Not asked for, so not decoded: a compressed bomb is a reply of no known form.
    {Fault::GzipBomb, kParse, "missing parts"},
    {Fault::HugeHeader, kNet, "header line"},
    {Fault::TlsStall, kNet, "time"},
};

std::string cellName(const ::testing::TestParamInfo<Cell>& info) {
    std::string name = zltest::faultName(info.param.fault);
    for (char& ch : name) {
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Matrix, SynthesisFaults, ::testing::ValuesIn(kCells), cellName);

}  // namespace
