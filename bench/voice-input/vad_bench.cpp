// Frames per second of the DNN voice-activity detector (10 ms frames at 8 kHz, fed as the
// proxy feeds it) beside WebRTC's VAD on the same audio, and the share of frames on which
// each agrees with the truth: one-second speech-like bursts (the writer's tone sweep)
// alternating with one second of noise only, noise throughout.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/VAD/MFE/MFE.h"
#include "vad_model_writer.h"

#ifdef ZL_VAD_PEER
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#endif

namespace {

constexpr int kRate = 8000;
constexpr int kBlock = 80;  // 10 ms
constexpr int kSeconds = 20;
// 20 seconds of 100 blocks make 2000, which matches the 160000 samples divided by 80.
constexpr int kBlocks = kSeconds * 100;

// Builds the recording and its truth from the same rule, odd seconds carry the tone, so the two
// cannot drift apart.
struct Audio {
    std::vector<int16_t> pcm;
    std::vector<bool> speech;  // truth per 10 ms block
    Audio() : pcm(static_cast<size_t>(kRate) * kSeconds), speech(kBlocks) {
        const std::vector<int16_t> noise = vad_tools::noise(static_cast<int>(pcm.size()), 150, 7);
        const std::vector<int16_t> tone = vad_tools::tone_sweep(static_cast<int>(pcm.size()), 6000);
        for (size_t i = 0; i < pcm.size(); ++i) {
            // Sample 7999 is noise only and sample 8000 is the first with the tone.
            const bool on = (i / kRate) % 2 == 1;
            const int v = noise[i] + (on ? tone[i] : 0);
            // The sum is made in int and clipped, because a plain narrowing would wrap a loud peak
            // to the opposite sign: 32800 becomes 32767 and not -32736.
            pcm[i] = static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
        }
        // Block 100 is the first marked as speech; it starts at sample 8000, exactly where the
        // tone does.
        for (int b = 0; b < kBlocks; ++b) speech[static_cast<size_t>(b)] = (b / 100) % 2 == 1;
    }
};

// Built once on first use, so both detectors hear identical samples.
const Audio& audio() {
    static const Audio a;
    return a;
}

// The detector takes its model by path, so the files are written to disk for the life of the
// object. The process id in the names keeps simultaneous runs from overwriting each other.
struct ModelFiles {
    std::string net = "/tmp/zl-bench-vad-" + std::to_string(getpid()) + ".net";
    std::string cmvn = "/tmp/zl-bench-vad-" + std::to_string(getpid()) + ".cmvn";
    ModelFiles() {
        write(net, vad_tools::network_bytes(vad_tools::tone_network(1)));
        write(cmvn, vad_tools::cmvn_text(std::vector<float>(26, 0.0f), std::vector<float>(26, 1.0f)));
    }
    ~ModelFiles() {
        std::remove(net.c_str());
        std::remove(cmvn.c_str());
    }
    static void write(const std::string& path, const std::string& bytes) {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
};

// Scores the decisions of the last iteration, since each iteration overwrites the vector. 1900
// matching blocks of 2000 give an agreement of 0.95.
void report(benchmark::State& state, const std::vector<bool>& decided) {
    const Audio& a = audio();
    int agree = 0;
    for (int b = 0; b < kBlocks; ++b) agree += decided[static_cast<size_t>(b)] == a.speech[static_cast<size_t>(b)];
    state.counters["agreement"] = static_cast<double>(agree) / kBlocks;
    // One iteration covers the whole recording, hence kBlocks frames for each.
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(kBlocks) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_DnnVad(benchmark::State& state) {
    static const ModelFiles files;
    const Audio& a = audio();
    std::vector<bool> decided(kBlocks);
    std::vector<char> out(1 << 16);
    for (auto _ : state) {
        // A new detector for each iteration keeps state from carrying over from the previous pass;
        // its set-up and the loading of the model are therefore part of the measured time.
        zq_dnnvad::CMFE mfe;
        mfe.mfeSetParam(5, 1e6f);  // no time-out: score the whole recording
        mfe.mfeSetParam(1, 1e6f);
        if (mfe.mfeInit(files.net.c_str(), files.cmvn.c_str()) != 0) {
            state.SkipWithError("mfeInit failed");
            return;
        }
        for (int b = 0; b < kBlocks; ++b) {
            // Each block is sent, scored and drained before the next, so that the decision below
            // belongs to the audio just sent. The drained bytes themselves are not used.
            mfe.mfeSendData(a.pcm.data() + static_cast<size_t>(b) * kBlock, kBlock);
            mfe.mfeDNNDetect();
            int len = 0;
            mfe.mfeGetCallbackData(out.data(), &len, static_cast<int>(out.size()));
            // The latest frame scored (it ends with this block).
            const int f = mfe.curFrame() - 1;
            // Before the first frame has been scored f is -1 and the block counts as not speech. A
            // nonzero result of mfeIsSil is taken as speech here, whatever its name suggests.
            decided[static_cast<size_t>(b)] = f >= 0 && mfe.mfeIsSil(f, f + 1) != 0;
        }
    }
    report(state, decided);
}
BENCHMARK(BM_DnnVad)->Unit(benchmark::kMillisecond);

#ifdef ZL_VAD_PEER
// Runs the same loop as BM_DnnVad, with a new processor for each iteration, so its creation is
// timed as well.
void BM_WebrtcVad(benchmark::State& state) {
    const Audio& a = audio();
    std::vector<bool> decided(kBlocks);
    std::vector<float> frame(kBlock);
    for (auto _ : state) {
        std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
        apm->voice_detection()->set_likelihood(webrtc::VoiceDetection::kModerateLikelihood);
        apm->voice_detection()->Enable(true);
        for (int b = 0; b < kBlocks; ++b) {
            // The float interface expects samples within -1 to 1: 16384 becomes 0.5.
            for (int i = 0; i < kBlock; ++i) frame[static_cast<size_t>(i)] = a.pcm[static_cast<size_t>(b * kBlock + i)] / 32768.0f;
            const float* src[1] = {frame.data()};
            // Output goes to the input buffer, which is harmless because frame is refilled from
            // the recording for each block.
            float* dst[1] = {frame.data()};
            apm->ProcessStream(src, kBlock, kRate, webrtc::AudioProcessing::kMono, kRate,
                               webrtc::AudioProcessing::kMono, dst);
            // Read straight after ProcessStream, as the answer concerns the latest block.
            decided[static_cast<size_t>(b)] = apm->voice_detection()->stream_has_voice();
        }
    }
    report(state, decided);
}
BENCHMARK(BM_WebrtcVad)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
