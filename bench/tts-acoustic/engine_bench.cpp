// The whole offline engine on English sentences with a voice of the writer's "typical" size,
// beside flite (its built-in kal voice) and espeak-ng: real-time factor (synthesis time over the
// audio's duration), time to first audio, and the peak resident memory of a process that loads
// the engine and speaks the sentences once. The engine's text stages are the stand-in reading
// stage (the shipped table has no English front end yet), so the figure covers the core's tree
// and labels and the acoustic stages. The same figures with a writer-made LSTM voice of a
// device's size (two LSTM layers of 256 cells in both networks, order-25 line spectral pairs
// generated with the decision-tree voice's variances) on Mandarin sentences of as many
// syllables, through the same reading stage.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "acoustic_text_stage.h"
#include "etts_data_writer.h"
#include "etts_stand_ins.h"
#include "hts_voice_writer.h"
#include "lstm_voice_writer.h"
#include "pinyin_tables.h"
#include "tts_engine.h"
#include "tts_text.h"
#include "zq_etts.h"

#ifdef ZL_ENGINE_PEERS
extern "C" {
#include <flite/flite.h>
cst_voice* register_cmu_us_kal(const char*);
}
#include <espeak-ng/speak_lib.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

const char* const kSentences[] = {
    "The quick brown fox jumps over the lazy dog near the river bank.",
    "Please remind me to call my mother at seven o'clock tomorrow evening.",
    "Tomorrow the weather will be cloudy with a light breeze from the west.",
};

// Mandarin sentences (GB18030) of 17, 17 and 18 syllables for the LSTM voice.
const char* const kMandarinSentences[] = {
    "\xBD\xF1\xCC\xEC\xCF\xC2\xCE\xE7\xC8\xFD\xB5\xE3\xCE\xD2\xC3\xC7\xD4\xDA\xB9\xAB\xCB\xBE\xC3\xC5\xBF\xDA\xBC\xFB"
    "\xC3\xE6\xB0\xC9\xA1\xA3",
    "\xC7\xEB\xCC\xE1\xD0\xD1\xCE\xD2\xC3\xF7\xCC\xEC\xD4\xE7\xC9\xCF\xC6\xDF\xB5\xE3\xB8\xF8\xC2\xE8\xC2\xE8\xB4\xF2"
    "\xB5\xE7\xBB\xB0\xA1\xA3",
    "\xC3\xF7\xCC\xEC\xB5\xC4\xCC\xEC\xC6\xF8\xB6\xE0\xD4\xC6\xA3\xAC\xCE\xF7\xB7\xE7\xC7\xE1\xCE\xA2\xA3\xAC\xC6\xF8"
    "\xCE\xC2\xCA\xCA\xD2\xCB\xA1\xA3",
};

// One run: audio samples, seconds of synthesis and seconds to the first samples.
struct Run {
    double samples = 0, seconds = 0, first = -1;
    Clock::time_point start;
    void audio(size_t n) {
        if (first < 0 && n > 0) first = std::chrono::duration<double>(Clock::now() - start).count();
        samples += static_cast<double>(n);
    }
};

// Peak resident memory (KiB) of a fresh copy of this program that loads one engine and speaks
// the sentences once (its environment names the engine; "none" loads nothing).
long peak_kb_of(const char* engine) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string self = "/proc/self/exe", filter = "--benchmark_filter=BM_PeakProbe";
    std::string env = std::string("ZL_ENGINE_BENCH_PEAK=") + engine;
    char* argv[] = {&self[0], &filter[0], nullptr};
    char* envp[] = {&env[0], nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    char buf[256];
    for (ssize_t n; rc == 0 && (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const size_t at = out.find("PEAK ");
    return at == std::string::npos ? -1 : atol(out.c_str() + at + 5);
}

void report(benchmark::State& state, const std::vector<Run>& runs, int rate, long peak_kb) {
    double samples = 0, seconds = 0, first = 0;
    for (const Run& r : runs) {
        samples += r.samples;
        seconds += r.seconds;
        first += r.first;
    }
    const double n = runs.empty() ? 1 : static_cast<double>(runs.size());
    state.counters["rtf"] = samples > 0 ? seconds / (samples / rate) : 0;
    state.counters["first_audio_ms"] = first / n * 1000.0;
    state.counters["audio_s_per_sentence"] = samples / rate / n;
    // Above the same program loading nothing.
    static const long baseline = peak_kb_of("none");
    state.counters["peak_rss_MiB"] = static_cast<double>(peak_kb - baseline) / 1024.0;
}

// The engine with the shipped acoustic entries and the stand-in text stages; with lstm set, the
// Mandarin model also carries the LSTM voice, which then speaks the Mandarin sentences.
struct Engine {
    std::string dir;
    t_handle h = 0;
    bool lstm = false;
    explicit Engine(bool with_lstm = false) : lstm(with_lstm) {
        char tmpl[] = "/tmp/zl_engine_bench_XXXXXX";
        dir = mkdtemp(tmpl) ? tmpl : "/tmp";
        const etts_stage_ops ops = acoustic_test::shipped_stages_with_reading_text();
        etts_set_stages(&ops);
        const etts_test::ModelFiles files = etts_test::write_model_files(dir);
        ettstool::DataFileSpec speech;
        speech.speaker = "female";
        speech.res_type = 2;
        const std::string voice = htstool::build_hts_voice(htstool::preset("typical"));
        speech.sections = {"", "", voice};
        if (lstm) {
            const std::vector<std::string> phones(MandarinPhonemes, MandarinPhonemes + 93);
            speech.sections.resize(8);
            speech.sections[7] = htstool::build_lstm_voice(htstool::speech_like_lstm_voice(phones, 0, 0, 25, 256, 2));
        }
        const std::string chs = dir + "/chs.dat", eng = dir + "/eng.dat";
        ettstool::write_bytes(chs, ettstool::build_data_file(speech));
        speech.res_type = 6;
        speech.sections = {"", "", "", voice};
        ettstool::write_bytes(eng, ettstool::build_data_file(speech));
        if (zq_etts_engine_init(files.chs_text.c_str(), chs.c_str(), &h) != 0 ||
            zq_etts_engine_eng_init(files.eng_text.c_str(), eng.c_str(), h) != 0)
            h = 0;
        if (h) zq_etts_set_param(h, TTS_PARAM_OUTPUT_CALLBACK, reinterpret_cast<unsigned long>(on_audio));
    }
    ~Engine() {
        if (h) zq_etts_engine_uninit(h);
        etts_set_stages(nullptr);
    }
    static int on_audio(char*, unsigned int n, int, void* user) {
        static_cast<Run*>(user)->audio(n);
        return 0;
    }
    Run speak(const char* sentence) {
        const std::string text = lstm ? std::string(sentence) : std::string("<punc=english>") + sentence;
        Run r;
        r.start = Clock::now();
        zq_etts_synthesis(h, text.c_str(), static_cast<int>(text.size()), &r);
        r.seconds = std::chrono::duration<double>(Clock::now() - r.start).count();
        return r;
    }
};

// Our engine over the sentences, with the decision-tree voice or the LSTM one.
template <size_t N>
void whole_engine(benchmark::State& state, const char* peak_name, bool lstm, const char* const (&sentences)[N]) {
    const long peak = peak_kb_of(peak_name);
    Engine engine(lstm);
    if (!engine.h) {
        state.SkipWithError("engine did not load");
        return;
    }
    std::vector<Run> runs;
    for (auto _ : state)
        for (const char* s : sentences) runs.push_back(engine.speak(s));
    report(state, runs, 16000, peak);
}

void BM_WholeEngine_Ours(benchmark::State& state) { whole_engine(state, "ours", false, kSentences); }
BENCHMARK(BM_WholeEngine_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WholeEngine_OursLstm(benchmark::State& state) { whole_engine(state, "ours_lstm", true, kMandarinSentences); }
BENCHMARK(BM_WholeEngine_OursLstm)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ZL_ENGINE_PEERS
Run* g_flite_run = nullptr;

int flite_chunk(const cst_wave* w, int start, int size, int, cst_audio_streaming_info*) {
    (void)w;
    (void)start;
    if (g_flite_run) g_flite_run->audio(static_cast<size_t>(size));
    return CST_AUDIO_STREAM_CONT;
}

struct Flite {
    cst_voice* voice = nullptr;
    int rate = 16000;
    Flite() {
        flite_init();
        voice = register_cmu_us_kal(nullptr);
        cst_audio_streaming_info* asi = new_audio_streaming_info();
        asi->asc = flite_chunk;
        feat_set(voice->features, "streaming_info", audio_streaming_info_val(asi));
    }
    Run speak(const char* sentence) {
        Run r;
        g_flite_run = &r;
        r.start = Clock::now();
        cst_wave* w = flite_text_to_wave(sentence, voice);
        r.seconds = std::chrono::duration<double>(Clock::now() - r.start).count();
        if (w) {
            rate = w->sample_rate;
            if (r.samples == 0) r.samples = w->num_samples;
            delete_wave(w);
        }
        g_flite_run = nullptr;
        return r;
    }
};

void BM_WholeEngine_Flite(benchmark::State& state) {
    const long peak = peak_kb_of("flite");
    Flite flite;
    std::vector<Run> runs;
    for (auto _ : state)
        for (const char* s : kSentences) runs.push_back(flite.speak(s));
    report(state, runs, flite.rate, peak);
}
BENCHMARK(BM_WholeEngine_Flite)->Unit(benchmark::kMillisecond)->UseRealTime();

Run* g_espeak_run = nullptr;

int espeak_chunk(short*, int n, espeak_EVENT*) {
    if (g_espeak_run && n > 0) g_espeak_run->audio(static_cast<size_t>(n));
    return 0;
}

struct Espeak {
    int rate = 22050;
    bool ok = false;
    Espeak() {
        rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
        ok = rate > 0 && espeak_SetVoiceByName("en") == EE_OK;
        espeak_SetSynthCallback(espeak_chunk);
    }
    // No espeak_Terminate: in synchronous mode it waits for threads that never end; the library
    // stays initialised for the process.
    Run speak(const char* sentence) {
        Run r;
        g_espeak_run = &r;
        r.start = Clock::now();
        // Synchronous output: the call returns once the sentence is spoken.
        espeak_Synth(sentence, strlen(sentence) + 1, 0, POS_CHARACTER, 0, espeakCHARS_AUTO, nullptr, nullptr);
        r.seconds = std::chrono::duration<double>(Clock::now() - r.start).count();
        g_espeak_run = nullptr;
        return r;
    }
};

void BM_WholeEngine_EspeakNg(benchmark::State& state) {
    const long peak = peak_kb_of("espeak");
    Espeak espeak;
    if (!espeak.ok) {
        state.SkipWithError("espeak-ng did not initialise");
        return;
    }
    std::vector<Run> runs;
    for (auto _ : state)
        for (const char* s : kSentences) runs.push_back(espeak.speak(s));
    report(state, runs, espeak.rate, peak);
}
BENCHMARK(BM_WholeEngine_EspeakNg)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// The probe that peak_kb_of runs in a fresh process: one engine, the sentences once, the peak.
void BM_PeakProbe(benchmark::State& state) {
    const std::string engine = getenv("ZL_ENGINE_BENCH_PEAK");
    if (engine == "ours") {
        Engine e;
        for (const char* s : kSentences) e.speak(s);
    }
    if (engine == "ours_lstm") {
        Engine e(true);
        for (const char* s : kMandarinSentences) e.speak(s);
    }
#ifdef ZL_ENGINE_PEERS
    if (engine == "flite") {
        Flite f;
        for (const char* s : kSentences) f.speak(s);
    }
    if (engine == "espeak") {
        Espeak e;
        for (const char* s : kSentences) e.speak(s);
    }
#endif
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    printf("PEAK %ld\n", ru.ru_maxrss);
    fflush(stdout);
    _exit(0);
    for (auto _ : state) {
    }
}
// Registered only in the probe's process.
const int g_probe = getenv("ZL_ENGINE_BENCH_PEAK") ? (benchmark::RegisterBenchmark("BM_PeakProbe", BM_PeakProbe), 1) : 0;

}  // namespace
