// The whole offline engine on English sentences with a voice of the writer's "typical" size,
// beside flite (its built-in kal voice) and espeak-ng: real-time factor (synthesis time over the
// audio's duration), time to first audio, and the peak resident memory of a process that loads
// the engine and speaks the sentences once. The engine runs through the shipped stage table with
// writer-made models: the normaliser, analyser, polyphone engine, phrasing and English front end
// read small models, so their figures are those of the real code on small data. The same
// figures with a writer-made LSTM voice of a device's size (two LSTM layers of 256 cells in both
// networks, order-25 line spectral pairs generated with the decision-tree voice's variances) on
// Mandarin sentences of as many syllables.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "chinese_lexicon.h"
#include "etts_data_writer.h"
#include "etts_stage_install.h"
#include "hts_voice_writer.h"
#include "tts_engine.h"
#include "tn_data_writer.h"
#include "tts_text.h"
#include "whole_engine_models.h"
#include "whole_engine_text.h"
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

using acoustic_test::kMandarinSentences;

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

void report(benchmark::State& state, const std::vector<Run>& runs, int rate, long peak_kb, size_t sentences) {
    double samples = 0, seconds = 0, first = 0;
    for (const Run& r : runs) {
        samples += r.samples;
        seconds += r.seconds;
        first += r.first;
    }
    const double n = runs.empty() ? 1 : static_cast<double>(runs.size());
    state.counters["rtf"] = samples > 0 ? seconds / (samples / rate) : 0;
    state.counters["first_audio_ms"] = first / n * 1000.0;
    // The first sentence after the load: whatever the engine left to its first use shows here,
    // beside the same sentence spoken again (in the next pass over the sentences, if any).
    if (!runs.empty()) state.counters["first_sentence_audio_ms"] = runs.front().first * 1000.0;
    if (sentences > 0 && runs.size() > sentences)
        state.counters["first_sentence_again_audio_ms"] = runs[sentences].first * 1000.0;
    state.counters["audio_s_per_sentence"] = samples / rate / n;
    // Above the same program loading nothing.
    static const long baseline = peak_kb_of("none");
    if (peak_kb > 0 && baseline > 0) state.counters["peak_rss_MiB"] = static_cast<double>(peak_kb - baseline) / 1024.0;
}

// The sample's Chinese text model as zlumo-sample-resources writes it (the sentence rules, the
// phrasing and the lexicon of Debian's data), once per process.
const std::string& sample_chs_text() {
    static const std::string* model = [] {
        std::string why;
        return new std::string(tntool::text_model(
            ettstool::whole_engine_chs_text_members(ettstool::debian_chinese_lexicon_lines({}, &why))));
    }();
    return *model;
}

// The engine through the shipped stage table; with lstm set, the Mandarin model also carries the
// LSTM voice, which then speaks the Mandarin sentences; with sample set, the Chinese text model
// is the sample's, which every device gets, in place of the benchmark's small one.
struct Engine {
    std::string dir;
    acoustic_test::WholeEngineFiles files;
    t_handle h = 0;
    bool lstm = false;
    explicit Engine(bool with_lstm = false, bool sample = false) : lstm(with_lstm) {
        char tmpl[] = "/tmp/zl_engine_bench_XXXXXX";
        dir = mkdtemp(tmpl) ? tmpl : "/tmp";
        etts_set_stages(nullptr);
        etts_install_shipped_stages();
        files = acoustic_test::write_whole_engine_models(dir, htstool::preset("typical"), lstm);
        if (sample) ettstool::write_bytes(files.chs_text, sample_chs_text());
        if (zq_etts_engine_init(files.chs_text.c_str(), files.chs_speech.c_str(), &h) != 0) {
            h = 0;
        } else if (zq_etts_engine_eng_init(files.eng_text.c_str(), files.eng_speech.c_str(), h) != 0) {
            zq_etts_engine_uninit(h);
            h = 0;
        }
        if (h) zq_etts_set_param(h, TTS_PARAM_OUTPUT_CALLBACK, reinterpret_cast<unsigned long>(on_audio));
    }
    ~Engine() {
        if (h) zq_etts_engine_uninit(h);
        etts_set_stages(nullptr);
        etts_set_pinyin_ops(nullptr);
        etts_set_analyser_ops(nullptr);
        for (const std::string* f : {&files.chs_text, &files.chs_speech, &files.eng_text, &files.eng_speech})
            unlink(f->c_str());
        rmdir(dir.c_str());
    }
    static int on_audio(char*, unsigned int n, int, void* user) {
        static_cast<Run*>(user)->audio(n);
        return 0;
    }
    // English sentences go as they are: the normaliser marks runs of ASCII words as English.
    Run speak(const char* sentence) {
        Run r;
        r.start = Clock::now();
        zq_etts_synthesis(h, sentence, static_cast<int>(strlen(sentence)), &r);
        r.seconds = std::chrono::duration<double>(Clock::now() - r.start).count();
        return r;
    }
};

// Our engine over the sentences, with the decision-tree voice or the LSTM one.
template <size_t N>
void whole_engine(benchmark::State& state, const char* peak_name, bool lstm, const char* const (&sentences)[N],
                  bool sample = false) {
    const long peak = peak_kb_of(peak_name);
    Engine engine(lstm, sample);
    if (!engine.h) {
        state.SkipWithError("engine did not load");
        return;
    }
    std::vector<Run> runs;
    for (auto _ : state)
        for (const char* s : sentences) runs.push_back(engine.speak(s));
    report(state, runs, 16000, peak, N);
}

// Loading both languages (the Mandarin text and speech models, then the English ones) and
// unloading, with the decision-tree voices or the LSTM voice; the models are written once.
// first_load_ms: the first load of the process (what a device pays at start-up), run alone
// before the timed loads.
void engine_load(benchmark::State& state, bool lstm) {
    char tmpl[] = "/tmp/zl_engine_load_XXXXXX";
    const std::string dir = mkdtemp(tmpl) ? tmpl : "/tmp";
    etts_set_stages(nullptr);
    etts_install_shipped_stages();
    const acoustic_test::WholeEngineFiles files = acoustic_test::write_whole_engine_models(dir, htstool::preset("typical"), lstm);
    static double first_ms = -1;
    if (first_ms < 0) {
        const auto t0 = Clock::now();
        t_handle h = 0;
        if (zq_etts_engine_init(files.chs_text.c_str(), files.chs_speech.c_str(), &h) == 0 &&
            zq_etts_engine_eng_init(files.eng_text.c_str(), files.eng_speech.c_str(), h) == 0)
            first_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (h) zq_etts_engine_uninit(h);
    }
    state.counters["first_load_ms"] = first_ms;
    for (auto _ : state) {
        t_handle h = 0;
        if (zq_etts_engine_init(files.chs_text.c_str(), files.chs_speech.c_str(), &h) != 0 ||
            zq_etts_engine_eng_init(files.eng_text.c_str(), files.eng_speech.c_str(), h) != 0) {
            state.SkipWithError("engine did not load");
            if (h) zq_etts_engine_uninit(h);
            break;
        }
        state.PauseTiming();
        zq_etts_engine_uninit(h);
        state.ResumeTiming();
    }
    etts_set_stages(nullptr);
    etts_set_pinyin_ops(nullptr);
    etts_set_analyser_ops(nullptr);
    for (const std::string* f : {&files.chs_text, &files.chs_speech, &files.eng_text, &files.eng_speech}) unlink(f->c_str());
    rmdir(dir.c_str());
}
void BM_EngineLoadBothLanguages(benchmark::State& state) { engine_load(state, false); }
BENCHMARK(BM_EngineLoadBothLanguages)->Unit(benchmark::kMillisecond);
void BM_EngineLoadBothLanguagesLstm(benchmark::State& state) { engine_load(state, true); }
BENCHMARK(BM_EngineLoadBothLanguagesLstm)->Unit(benchmark::kMillisecond);

void BM_WholeEngine_Ours(benchmark::State& state) { whole_engine(state, "ours", false, kSentences); }
BENCHMARK(BM_WholeEngine_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WholeEngine_OursLstm(benchmark::State& state) { whole_engine(state, "ours_lstm", true, kMandarinSentences); }
BENCHMARK(BM_WholeEngine_OursLstm)->Unit(benchmark::kMillisecond)->UseRealTime();
// The same with the sample's Chinese text model, whose longer phrases the LSTM voice speaks.
void BM_WholeEngine_OursLstmSample(benchmark::State& state) {
    whole_engine(state, "ours_lstm_sample", true, kMandarinSentences, true);
}
BENCHMARK(BM_WholeEngine_OursLstmSample)->Unit(benchmark::kMillisecond)->UseRealTime();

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
    report(state, runs, flite.rate, peak, sizeof kSentences / sizeof kSentences[0]);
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
    report(state, runs, espeak.rate, peak, sizeof kSentences / sizeof kSentences[0]);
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
    if (engine == "ours_lstm" || engine == "ours_lstm_sample") {
        Engine e(true, engine == "ours_lstm_sample");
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
    // The high-water mark of this process's own memory: getrusage's maximum also counts the
    // memory of the parent that spawned it (posix_spawn shares the parent's until the exec),
    // which grows as the benchmarks run and once made the difference read 0 or below.
    long peak = -1;
    if (FILE* f = fopen("/proc/self/status", "r")) {
        char line[256];
        while (fgets(line, sizeof line, f))
            if (strncmp(line, "VmHWM:", 6) == 0) peak = atol(line + 6);
        fclose(f);
    }
    printf("PEAK %ld\n", peak);
    fflush(stdout);
    _exit(0);
    for (auto _ : state) {
    }
}
// Registered only in the probe's process.
const int g_probe = getenv("ZL_ENGINE_BENCH_PEAK") ? (benchmark::RegisterBenchmark("BM_PeakProbe", BM_PeakProbe), 1) : 0;

}  // namespace
