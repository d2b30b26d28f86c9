#pragma once
// What the recognition manager's tests share: a peer that reads and sets the manager's
// private state, and a harness with the manager on its own context, a probe as its owner and
// probes in place of its decoders and offline recogniser (the microphone and the
// voice-activity manager are the real ones).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "ASR/Common/ASR/ASRConstants.h"
#include "ASR/Common/ASR/EventManagerAsr.h"
#include "voice_test_support.h"

namespace zqs {

class EventManagerAsrTestPeer {
public:
    static ParamMap& params(EventManagerAsr& m) { return *m.m_params; }
    static UserParamMap& userParams(EventManagerAsr& m) { return *m.m_user_params; }
    static bool saveAudio(EventManagerAsr& m) { return m.m_save_audio; }
    static Memory::zqs_shared_ptr<zqs_AccessToken> token(EventManagerAsr& m) { return m.m_access_token; }
    static bool hasOwner(EventManagerAsr& m) { return static_cast<bool>(m.m_owner.lock()); }
    static int propertyClass(EventManagerAsr& m) { return m.m_property_class; }
    static void setVad(EventManagerAsr& m, const EventManagerPtr& vad) {
        m.m_vad = vad;
        m.m_vad_target = vad;
    }
    // Managers in place of the ones the manager would make on first use.
    static void setEngines(EventManagerAsr& m, const EventManagerPtr& dec, const EventManagerPtr& chunk,
                           const EventManagerPtr& kws) {
        m.m_dec = dec;
        m.m_dec_chunk = chunk;
        m.m_kws = kws;
    }
    static std::string sn(EventManagerAsr& m) { return m.m_sn; }
    static std::string audioFilePath(EventManagerAsr& m) { return m.m_audio_file_path; }
    static size_t sentences(EventManagerAsr& m) { return m.m_sentences.size(); }
    static bool running(EventManagerAsr& m) { return m.m_vr_is_running; }
};

}  // namespace zqs

namespace asrtest {

using voicetest::Got;
using voicetest::namesOf;
using Peer = zqs::EventManagerAsrTestPeer;

inline std::vector<int> statuses(const std::vector<Got>& got) {
    std::vector<int> out;
    for (const Got& g : got) {
        if (g.name == "ASR.callback") out.push_back(g.at("cb.asr.status.int").valueInt());
    }
    return out;
}

inline std::vector<Got> withStatus(const std::vector<Got>& got, int status) {
    std::vector<Got> out;
    for (const Got& g : got) {
        if (g.name == "ASR.callback" && g.at("cb.asr.status.int").valueInt() == status) out.push_back(g);
    }
    return out;
}

inline std::vector<Got> namedIn(const std::vector<Got>& got, const std::string& name) {
    std::vector<Got> out;
    for (const Got& g : got) {
        if (g.name == name) out.push_back(g);
    }
    return out;
}

// A probe on the context; its raw pointer into *raw (the probe lives as long as the pointer
// returned).
inline zqs::EventManagerPtr newProbe(zqs::ContextPtr& context, voicetest::Probe** raw) {
    zqs::ContextWeak weak = context;
    *raw = new voicetest::Probe(weak);
    zqs::EventManagerPtr probe(*raw);
    probe->setSelf(probe);
    return probe;
}

// The manager's tests run on a context of their own, with the access-key service refused.
class AsrContextTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A key fetch fails at once instead of leaving the machine.
        zqs::zqs_AccessToken::setServiceBaseUrl("https://127.0.0.1:1");
    }
    zqs::EventManagerPtr newProbe(voicetest::Probe** raw) { return asrtest::newProbe(context_, raw); }

    zqs::ContextPtr context_;
};

class AsrHarness : public AsrContextTest {
protected:
    void SetUp() override {
        context_ = zqs::Context::newContext();
        ASSERT_TRUE(context_);
        owner_ = newProbe(&ownerRaw_);
        dec_ = newProbe(&decRaw_);
        chunk_ = newProbe(&chunkRaw_);
        kws_ = newProbe(&kwsRaw_);
        asr_ = zqs::EventManagerAsr::newEventManager(context_, owner_);
        ASSERT_TRUE(asr_);
        target_ = zqs::EventManagerPtr(asr_);
        Peer::setEngines(*asr_, dec_, chunk_, kws_);
        // No detector model here: every package is speech, the end comes with the last one.
        config({{"asr_param_key_enable_local_vad.bool", false}});
    }
    void TearDown() override {
        // The voice-activity manager is one per process: the next test must find it free.
        post(zqs::ASR_CMD_CANCEL);
        settle();
        asr_.releaseManagedPointer();
        settle();
        for (zqs::EventManagerPtr* probe : {&owner_, &dec_, &chunk_, &kws_}) probe->releaseManagedPointer();
        context_.releaseManagedPointer();
    }

    // Posts from the owner's probe, as the speech instance would.
    void post(const std::string& name, const zqs::ParamMap& entries = {}) { postFrom(owner_, name, entries); }
    void postData(const std::string& name, const std::string& bytes, const zqs::ParamMap& entries = {}) {
        postFrom(owner_, name, entries, &bytes);
    }
    void postFrom(zqs::EventManagerPtr& sender, const std::string& name, const zqs::ParamMap& entries = {},
                  const std::string* bytes = nullptr) {
        zqs::MessagePtr message = voicetest::newMessage(name);
        *message->params = entries;
        if (bytes) {
            message->data_chunk = voicetest::bytes(*bytes);
            message->data_chunk_len = static_cast<int>(bytes->size());
        }
        sender->post(target_, message, 0);
    }
    void config(const zqs::ParamMap& entries) {
        post(zqs::ASR_CMD_CONFIG, entries);
        settle();
    }
    // The start message of the speech instance, with the keys it always has.
    void start(zqs::ParamMap entries = {}) {
        entries.emplace("asr_param_key_network_status.int", 4);
        entries.emplace("asr_param_key_platform.string", std::string("linux"));
        entries.emplace("asr_param_key_app.string", std::string("app"));
        post(zqs::ASR_CMD_START, entries);
        settle();
    }
    // The announcement of the first engine.
    void begin(int package = 2560, int frame = 320, bool fromKws = false) {
        postFrom(fromKws ? kws_ : dec_, fromKws ? "kws.callback.begin" : "dec.callback.begin",
                 {{"audio_package_size.int", package}, {"encoder_frame_size.int", frame}});
        settle();
    }
    void speech(const std::string& bytes, bool last = false) {
        zqs::ParamMap entries;
        if (last) entries["last.bool"] = true;
        postFrom(owner_, "vad.callback.data", entries, &bytes);
        settle();
    }
    void decResult(int kind, int resType, const std::string& text, short errNo = 0,
                   const std::string& data = std::string()) {
        postResult(kind, resType, text, errNo, data);
        settle();
    }
    // The decoder's result record, posted without waiting.
    void postResult(int kind, int resType, const std::string& text, short errNo = 0,
                    const std::string& data = std::string()) {
        zqs::Memory::zqs_shared_ptr<zqs::ASRResult> result(new zqs::ASRResult());
        result->_response_type = kind;
        result->_res_type = resType;
        result->_result = text;
        result->_err_no = errNo;
        result->_err_desc = errNo ? "server error" : "";
        if (!data.empty()) result->set_binary_data(data.data(), static_cast<unsigned int>(data.size()));
        postFrom(dec_, "dec.callback.data",
                 {{"result.zqs_shared_ptr<ASRResult>", zqs::param<zqs::Memory::zqs_shared_ptr<zqs::ASRResult>>(result)}});
    }

    // Runs everything queued (and what it queues, in turn) and keeps what each probe received.
    void settle() {
        for (int round = 0; round < 3; ++round) {
            keep(ownerRaw_, callbacks_);
            keep(decRaw_, decGot_);
            keep(chunkRaw_, chunkGot_);
            keep(kwsRaw_, kwsGot_);
        }
    }
    static void keep(voicetest::Probe* probe, std::vector<Got>& into) {
        for (Got& g : probe->settle()) {
            EXPECT_NE(g.name, "test.timeout");
            into.push_back(std::move(g));
        }
    }
    std::vector<int> statusList() const { return statuses(callbacks_); }
    std::vector<Got> status(int s) const { return withStatus(callbacks_, s); }
    std::string sn() { return Peer::sn(*asr_); }
    zqs::ParamMap& params() { return Peer::params(*asr_); }
    void clear() {
        callbacks_.clear();
        decGot_.clear();
        chunkGot_.clear();
        kwsGot_.clear();
    }

    voicetest::Probe* ownerRaw_ = nullptr;
    voicetest::Probe* decRaw_ = nullptr;
    voicetest::Probe* chunkRaw_ = nullptr;
    voicetest::Probe* kwsRaw_ = nullptr;
    zqs::EventManagerPtr owner_, dec_, chunk_, kws_;
    zqs::Memory::zqs_shared_ptr<zqs::EventManagerAsr> asr_;
    zqs::EventManagerWeak target_;
    std::vector<Got> callbacks_, decGot_, chunkGot_, kwsGot_;
};

}  // namespace asrtest
