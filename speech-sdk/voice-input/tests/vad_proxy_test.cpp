// The voice-activity proxy over the DNN detector (the writer's tone network), over a
// scripted model segmenter, switched off and bypassed.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ASR/Common/OfflineEngine/InterfaceSync.h"
#include "core/VAD/VADProxy.h"
#include "vad_test_support.h"

namespace {

using zqs::VADProxy;

std::vector<int16_t> samples(int n, int16_t first = 1) {
    std::vector<int16_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<int16_t>(first + i);
    return v;
}

// Fetches once; the bytes (empty for a count of 0 or less) and the count.
std::string fetch(VADProxy& p, unsigned capacity, int* count = nullptr) {
    char* out = nullptr;
    const int n = p.get_encoded_data(out, capacity);
    if (count) *count = n;
    std::unique_ptr<char[]> own(out);
    return n > 0 ? std::string(out, static_cast<size_t>(n)) : std::string();
}

std::string bytes_of(const std::vector<int16_t>& v) { return std::string(reinterpret_cast<const char*>(v.data()), v.size() * 2); }

TEST(VadProxy, SwitchedOffPassesEveryPackageThrough) {
    VADProxy p;
    p.set_enable_vad(false);
    ASSERT_EQ(p.init_vad(), 0);
    const std::vector<int16_t> a = samples(160), b = samples(80, 500);
    ASSERT_EQ(p.send_pcm_data(a.data(), 160), 0);
    EXPECT_EQ(p.vad_detect(), 1u);
    EXPECT_EQ(fetch(p, 100), bytes_of(a));  // the copy goes out whole
    // Two sends without a fetch: the second is appended, nothing is lost.
    ASSERT_EQ(p.send_pcm_data(a.data(), 160), 0);
    ASSERT_EQ(p.send_pcm_data(b.data(), 80), 0);
    EXPECT_EQ(fetch(p, 100), bytes_of(a) + bytes_of(b));
    EXPECT_EQ(fetch(p, 100), "");
    // Beyond the queue's size the send is refused.
    const std::vector<int16_t> big(VADProxy::kQueueBytes / 2, 3);
    ASSERT_EQ(p.send_pcm_data(big.data(), static_cast<unsigned>(big.size())), 0);
    EXPECT_EQ(p.send_pcm_data(a.data(), 1), -1);
    EXPECT_EQ(fetch(p, 10).size(), static_cast<size_t>(VADProxy::kQueueBytes));
    ASSERT_EQ(p.send_pcm_data(nullptr, 0), 0);
    EXPECT_EQ(p.vad_detect(), 2u);
    int n = -1;
    fetch(p, 100, &n);
    EXPECT_EQ(n, 0);
    // Ignored while switched off.
    EXPECT_EQ(p.set_parameter(2, 100), 0);
    EXPECT_EQ(p.detector().mfeGetParam(2), 5000.0f);
    EXPECT_EQ(p.exit_vad(), 0);
}

TEST(VadProxy, BypassQueuesWithoutDetecting) {
    vadtest::Files files;
    VADProxy p;
    p.network_file = files.net;
    p.cmvn_file = files.cmvn;
    ASSERT_EQ(p.init_vad(), 0);
    p.bypass = true;
    const std::vector<int16_t> a = samples(400);
    ASSERT_EQ(p.send_pcm_data(a.data(), 400), 0);
    EXPECT_EQ(p.vad_detect(), 1u);
    EXPECT_EQ(p.detector().curFrame(), 0);  // the detector got nothing
    // At most the capacity per fetch; the rest stays queued for the next one.
    EXPECT_EQ(fetch(p, 500), bytes_of(a).substr(0, 500));
    EXPECT_EQ(fetch(p, 500), bytes_of(a).substr(500, 300));
    EXPECT_EQ(fetch(p, 500), "");
    ASSERT_EQ(p.send_pcm_data(nullptr, 0), 0);
    EXPECT_EQ(p.vad_detect(), 2u);
    EXPECT_EQ(p.exit_vad(), 0);
    EXPECT_FALSE(p.initialised());
}

// Proxy statuses for 10 ms packages of `pcm`, fetching after each as the manager does.
std::vector<unsigned> run(VADProxy& p, const std::vector<int16_t>& pcm, std::string* audio = nullptr,
                          unsigned capacity = 1 << 16) {
    std::vector<unsigned> statuses;
    for (size_t pos = 0; pos + 80 <= pcm.size(); pos += 80) {
        EXPECT_EQ(p.send_pcm_data(pcm.data() + pos, 80), 0);
        statuses.push_back(p.vad_detect());
        std::string got = fetch(p, capacity);
        if (audio) *audio += got;
    }
    return statuses;
}

// The distinct statuses in order, runs collapsed.
std::vector<unsigned> runs_of(const std::vector<unsigned>& s) {
    std::vector<unsigned> r;
    for (unsigned v : s)
        if (r.empty() || r.back() != v) r.push_back(v);
    return r;
}

TEST(VadProxy, DnnDetectorStatusesOneSentence) {
    vadtest::Files files;
    const std::vector<int16_t> speech = vad_tools::tone_sweep(8000, 8000);
    struct Case {
        const char* name;
        std::vector<int16_t> pcm;
        bool long_speech;
        std::vector<unsigned> expected;
    };
    const std::vector<Case> cases = {
        // The last package completes frame 401, past the no-speech time-out.
        {"silence", std::vector<int16_t>(80 * 404, 0), false, {0, 3}},
        {"silence, long speech", std::vector<int16_t>(80 * 404, 0), true, {0}},
        // The closed segment (6) is passed over; the sentence ends at the detector's 3.
        {"speech then silence", vadtest::concat(speech, std::vector<int16_t>(16000, 0)), false, {0, 1, 0, 2}},
        // With long speech the first 6 ends the sentence, later ones do not; the detector's
        // 3 after them ends one more.
        {"speech then silence, long speech", vadtest::concat(speech, std::vector<int16_t>(16000, 0)), true,
         {0, 1, 2, 0, 2}},
    };
    for (const Case& c : cases) {
        VADProxy p;
        p.network_file = files.net;
        p.cmvn_file = files.cmvn;
        p.long_speech = c.long_speech;
        ASSERT_EQ(p.init_vad(), 0) << c.name;
        std::vector<unsigned> got = run(p, c.pcm);
        // Without long speech the manager stops at the first sentence end.
        for (size_t i = 0; !c.long_speech && i < got.size(); ++i)
            if (got[i] == 2 || got[i] == 3) {
                got.resize(i + 1);
                break;
            }
        EXPECT_EQ(runs_of(got), c.expected) << c.name;
        EXPECT_EQ(p.exit_vad(), 0);
    }
}

TEST(VadProxy, DnnDetectorAudioComesInWholePieces) {
    vadtest::Files files;
    VADProxy p;
    p.network_file = files.net;
    p.cmvn_file = files.cmvn;
    ASSERT_EQ(p.init_vad(), 0);
    std::string audio;
    const std::vector<int16_t> pcm = vadtest::concat(vad_tools::tone_sweep(8000, 8000), std::vector<int16_t>(8000, 0));
    run(p, pcm, &audio, 1000);  // speech starts with more than 1000 bytes ready
    // The same audio as a detector fetched with a large buffer.
    zq_dnnvad::CMFE ref;
    ASSERT_EQ(ref.mfeInit(files.net.c_str(), files.cmvn.c_str()), 0);
    std::string expected;
    vadtest::drive(ref, pcm, 80, &expected);
    EXPECT_EQ(audio.size() % 2, 0u);
    EXPECT_EQ(audio, expected.substr(0, audio.size()));
    EXPECT_GE(audio.size() + 1000 * 4, expected.size());
    EXPECT_EQ(p.send_pcm_data(pcm.data(), VADProxy::kQueueBytes), -1);
}

TEST(VadProxy, DetectorFailureIsNotSpeech) {
    zltest::TempDir dir;
    VADProxy p;
    p.network_file = dir.file("missing.net");
    p.cmvn_file = dir.file("missing.cmvn");
    testing::internal::CaptureStdout();
    EXPECT_EQ(p.init_vad(), -120);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(p.initialised());
    EXPECT_EQ(p.vad_detect(), unsigned{VADProxy::VAD_STATUS_FAILED});
    EXPECT_EQ(p.exit_vad(), 0);
}

// A scripted model segmenter: each detect call reports the next (start, end) pair.
struct Segmenter {
    static Segmenter& get() {
        static Segmenter s;
        return s;
    }
    int start = -1, end = -1, resets = 0, frees = 0, inits = 0;
    static int initial(const char*, int) { return ++get().inits, 0; }
    static int detect(short*, int, bool, int& s, int& e, int*) {
        s = get().start;
        e = get().end;
        return 0;
    }
    static int reset() { return ++get().resets, 0; }
    static int free_() { return ++get().frees, 0; }
};

class VadProxyModel : public ::testing::Test {
protected:
    void SetUp() override {
        zqs::OfflineEngineEntryPoints points = zqs::InterfaceSync::entryPoints();
        saved_ = points;
        points.audioSegInitial = Segmenter::initial;
        points.audioSegDetect = Segmenter::detect;
        points.audioSegReset = Segmenter::reset;
        points.audioSegFree = Segmenter::free_;
        zqs::InterfaceSync::setEntryPoints(points);
        Segmenter::get() = Segmenter();
        p_.engine_kind = 1;
        p_.model_file = "model.bin:vad";
        ASSERT_EQ(p_.init_vad(), 0);
    }
    void TearDown() override { zqs::InterfaceSync::setEntryPoints(saved_); }
    unsigned send(const std::vector<int16_t>& v, int start, int end) {
        Segmenter::get().start = start;
        Segmenter::get().end = end;
        EXPECT_EQ(p_.send_pcm_data(v.data(), static_cast<unsigned>(v.size())), 0);
        return p_.vad_detect();
    }
    zqs::OfflineEngineEntryPoints saved_{};
    VADProxy p_;
};

TEST_F(VadProxyModel, StatusesFromTheSegment) {
    const std::vector<int16_t> a = samples(100);
    EXPECT_EQ(send(a, -1, -1), 0u);
    EXPECT_EQ(send(a, -2, -1), 0u);
    EXPECT_EQ(send(a, -4, -1), 3u);
    p_.long_speech = true;
    EXPECT_EQ(send(a, -4, -1), 0u);
    EXPECT_EQ(send(a, 10, -1), 1u);
    EXPECT_EQ(send(a, 10, 0), 0u);
    EXPECT_EQ(send(a, 10, 250), 2u);
    EXPECT_EQ(p_.set_parameter(2, 100), 0);  // not the DNN detector: ignored
    EXPECT_EQ(p_.detector().mfeGetParam(2), 5000.0f);
    EXPECT_EQ(p_.exit_vad(), 0);
    EXPECT_EQ(Segmenter::get().frees, 1);
}

TEST_F(VadProxyModel, LongOpenSegmentIsCutAt800000Samples) {
    const std::vector<int16_t> block(100000, 1);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(send(block, 0, -1), 1u);
    const std::vector<int16_t> rest(99999, 1);
    EXPECT_EQ(send(rest, 0, -1), 1u);  // 799,999 samples
    EXPECT_EQ(Segmenter::get().resets, 0);
    EXPECT_EQ(send(std::vector<int16_t>(1, 1), 0, -1), 5u);
    EXPECT_EQ(Segmenter::get().resets, 1);
    EXPECT_EQ(p_.samples_sent(), 800000);
}

TEST_F(VadProxyModel, SentenceAudioIsCutOnWholeSamples) {
    const std::vector<int16_t> a = samples(100), b = samples(100, 1000);
    // Speech from sample 30: the open fetch skips what came before it.
    EXPECT_EQ(send(a, 30, -1), 1u);
    EXPECT_EQ(fetch(p_, 4096), bytes_of(a).substr(60));
    // Closed at sample 149 (inclusive): 50 more samples.
    EXPECT_EQ(send(b, 30, 149), 2u);
    EXPECT_EQ(fetch(p_, 4096), bytes_of(b).substr(0, 100));
    // The next sentence counts from the queue's position at the reset.
    p_.reset_long_speech();
    EXPECT_EQ(send(a, 10, 19), 2u);
    EXPECT_EQ(fetch(p_, 4096), bytes_of(a).substr(0, 40));
}

TEST_F(VadProxyModel, ClosedSentenceLostFromTheRingIsAFailedFetch) {
    const std::vector<int16_t> big(VADProxy::kQueueBytes / 2, 1);
    EXPECT_EQ(send(big, 0, -1), 1u);
    EXPECT_EQ(send(samples(100), 0, VADProxy::kQueueBytes / 2 + 50), 2u);
    int n = 0;
    fetch(p_, 4096, &n);
    EXPECT_LT(n, 0);
}

}  // namespace
