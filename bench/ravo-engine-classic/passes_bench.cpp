// The same speech decoded 20 times in a row on one engine, reset between the passes, for the
// keyword spotter, the wake-up engine and the dictation path: a device serves request after
// request, so a pass must cost what the first did. Each benchmark runs its passes once and
// reports every pass's processor milliseconds and the slowest pass over the first
// (worst_over_first).
// The speech is made by espeak-ng at 16 kHz when it is on PATH, else the fixture's tones.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "classic_api.h"
#include "classic_fixture.h"
#include "echo_scene.h"
#include "kws.h"

namespace {

using namespace classic_bench;

constexpr int kPasses = 20;

// About 10 s of English speech, made once.
const std::vector<short>& speech() {
    static const std::vector<short> pcm = [] {
        std::vector<short> v;
        char dir[] = "/tmp/zl_passes_benchXXXXXX";
        if (mkdtemp(dir) != nullptr) {
            const std::vector<int16_t> s = apm_scene::espeak_speech(
                dir,
                "Turn on the light in the kitchen, then play some music. What is the weather tomorrow? "
                "Call my sister and tell her I will be late. Set an alarm for seven in the morning.",
                {"-s", "150"});
            v.assign(s.begin(), s.end());
            std::remove((std::string(dir) + "/espeak.wav").c_str());
            rmdir(dir);
        }
        if (v.empty()) v = audio();
        return v;
    }();
    return pcm;
}

// The thread's processor time: a pass on a shared machine is not charged for others' work.
double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Runs `pass` kPasses times after `reset`, giving each pass's processor milliseconds.
std::vector<double> time_passes(const std::function<void()>& reset, const std::function<void()>& pass) {
    std::vector<double> ms;
    for (int i = 0; i < kPasses; ++i) {
        reset();
        const double t0 = cpu_ms();
        pass();
        ms.push_back(cpu_ms() - t0);
    }
    return ms;
}

void report_passes(benchmark::State& state, const std::vector<double>& ms) {
    if (ms.empty()) return;
    char name[8];
    for (size_t i = 0; i < ms.size() && i < static_cast<size_t>(kPasses); ++i) {
        std::snprintf(name, sizeof name, "p%02zu", i + 1);
        state.counters[name] = ms[i];
    }
    state.counters["worst_over_first"] = *std::max_element(ms.begin(), ms.end()) / ms[0];
    state.counters["audio_s"] = static_cast<double>(speech().size()) / 16000.0;
}

void run_passes(benchmark::State& state, const std::function<void()>& reset, const std::function<void()>& pass) {
    std::vector<double> ms;
    for (auto _ : state) ms = time_passes(reset, pass);
    report_passes(state, ms);
}

// Runs `passes` in a child process and gives back what it measured (empty when it failed).
// Long-dictation mode, once on, stays on for the process: nothing in the spotter's interface
// switches it off, so a benchmark that turns it on must not leave it to the ones after it.
std::vector<double> in_child(const std::function<std::vector<double>()>& passes) {
    speech();  // made once, before the fork, so that the child does not run espeak-ng
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return {};
    }
    if (pid == 0) {
        close(fds[0]);
        const std::vector<double> ms = passes();
        const size_t bytes = ms.size() * sizeof(double);
        const ssize_t written = bytes ? write(fds[1], ms.data(), bytes) : 0;
        _exit(written == static_cast<ssize_t>(bytes) ? 0 : 1);
    }
    close(fds[1]);
    std::vector<double> ms(kPasses);
    size_t got = 0;
    ssize_t n = 0;
    char* at = reinterpret_cast<char*>(ms.data());
    while (got < ms.size() * sizeof(double) && (n = read(fds[0], at + got, ms.size() * sizeof(double) - got)) > 0)
        got += static_cast<size_t>(n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ms.resize(got / sizeof(double));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ms.clear();
    return ms;
}

std::string kws_resource() {
    std::string lm;
    if (!ravo_tools::lm_section(ravo_tools::synthetic_arpa(3, 2, 1, 5), 1, &lm)) return "";
    ravo_tools::ResourcePacker p;
    if (!add_acoustic_sections(p, "silx c b a\nw0 a b\nw1 b c\nw2 c a\n" C1 " a b c\n" C1 C2 " a b c b a c\n" C2 " b a c\n" C2 C3
                                  " b a c c a b\n" C3 " c a b\n" C3 C1 " c a b a b c\n"))
        return "";
    p.add("f_a", lm);
    return write_temp(p, "/tmp/zl_passes_benchXXXXXX");
}

void decode_kws(std::vector<short>& pcm) {
    char buf[kKwsResultBytes];
    for (size_t at = 0; at < pcm.size(); at += 1280) {
        const int n = static_cast<int>(std::min<size_t>(1280, pcm.size() - at));
        benchmark::DoNotOptimize(KWSDecode(pcm.data() + at, n, buf, false));
    }
}

void BM_ClassicKeywordSpottingPasses(benchmark::State& state) {
    const std::string res = kws_resource();
    char dir[] = "/tmp/zl_passes_bench_dirXXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    ClassicKws().SetDumpFolder(dir);
    const char* text = "<dev>=" C1 C2 "|" C2 C3 ";\n_SCENE_ID_ 0\n(" C3 C1 "<dev>)\n";
    if (res.empty() || KWSInitial(text, res.c_str(), nullptr, 0) != 0) {
        state.SkipWithError("keyword spotter did not start");
    } else {
        std::vector<short> pcm = speech();
        int ids[1] = {0};
        run_passes(state, [&] { KWSReset(ids, 1); }, [&] { decode_kws(pcm); });
    }
    KWSFree();
    ClassicKws().SetDumpFolder("");
    std::remove(res.c_str());
    std::remove((std::string(dir) + "/user_kws.syn").c_str());
    rmdir(dir);
}
BENCHMARK(BM_ClassicKeywordSpottingPasses)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ClassicWakeUpPasses(benchmark::State& state) {
    ravo_tools::ResourcePacker p;
    p.add("f_1", std::string(256, '\0') + ravo_tools::scramble("$s = silx;\n$wk = %wakeup_1;\n#\nNET_TREE_ID 0\n( $s $wk )\n"));
    std::string res;
    if (add_acoustic_sections(p, "silx c b a\n" C1 " a b c\n" C2 " b a c\n" C3 " c a b\n")) {
        p.set_version("v2.0", "20261217");
        res = write_temp(p, "/tmp/zl_passes_benchXXXXXX");
    }
    if (res.empty() || WakeUpInitial(C1 C2 " " C2 C3, res.c_str(), 0) != 0) {
        state.SkipWithError("wake-up engine did not start");
    } else {
        std::vector<short> pcm = speech();
        char buf[512];
        char* bufs[1] = {buf};
        run_passes(state, [] { WakeUpReset(); },
                   [&] {
                       for (size_t at = 0; at < pcm.size(); at += 1280) {
                           buf[0] = '\0';
                           const int n = static_cast<int>(std::min<size_t>(1280, pcm.size() - at));
                           benchmark::DoNotOptimize(WakeUpDecode(pcm.data() + at, n, bufs, 1, at + n >= pcm.size()));
                       }
                   });
    }
    WakeUpFree();
    if (!res.empty()) std::remove(res.c_str());
}
BENCHMARK(BM_ClassicWakeUpPasses)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ClassicDictationPasses(benchmark::State& state) {
    const std::string arpa = "\\data\\\nngram 1=5\n\n\\1-grams:\n-1.0\t</s>\n-99\t<s>\n-0.5\t" C1 "\n-0.5\t" C2 "\n-0.5\t" C3
                             "\n\\end\\\n";
    std::string lm, res;
    ravo_tools::ResourcePacker p;
    if (ravo_tools::lm_section(arpa, 1, &lm) && add_acoustic_sections(p, "silx c b a\n" C1 " a b c\n" C2 " b a c\n" C3 " c a b\n")) {
        p.add("f_1", std::string(256, '\0') + ravo_tools::scramble("#\nNET_TREE_ID 0\n( $ngram_LM_LOOP_CORE )\n"));
        p.add("c_a", lm);
        res = write_temp(p, "/tmp/zl_passes_benchXXXXXX");
    }
    std::vector<double> ms;
    for (auto _ : state) {
        ms = in_child([&res] {
            KWSSetParam(KWS_PARAM_LONG_IME, 1.0f);
            KWSSetParam(KWS_PARAM_LONG_IME_ON, 1.0f);
            std::vector<double> passes;
            if (!res.empty() && KWSInitial(nullptr, res.c_str(), nullptr, 1) == 0) {
                std::vector<short> pcm = speech();
                int ids[1] = {0};
                passes = time_passes([&] { KWSReset(ids, 1); }, [&] { decode_kws(pcm); });
            }
            KWSFree();
            return passes;
        });
    }
    if (ms.empty()) state.SkipWithError("dictation did not start");
    report_passes(state, ms);
    if (!res.empty()) std::remove(res.c_str());
}
BENCHMARK(BM_ClassicDictationPasses)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
