// Debian's public English voice (festvox-us-slt-hts) converted into the engine's format: our
// whole engine on English sentences beside hts_engine synthesising the labels our front end
// made for the same sentences, on the converted voice (16 kHz, re-warped mel-cepstra) and on
// the 32 kHz original. Real-time factor: synthesis time over the audio's duration.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "etts_stage_install.h"
#include "hts_voice_writer.h"
#include "htsvoice_converter.h"
#include "htsvoice_engine_run.h"
#include "label_recorder.h"
#include "tts_engine.h"
#include "tts_text.h"
#include "whole_engine_models.h"
#include "zq_etts.h"

namespace {

using Clock = std::chrono::steady_clock;

using acoustic_test::kSltVoicePath;

// Our engine gets these sentences as text. hts_engine gets them only as the labels that Setup
// records from our front end, so editing the list changes the input of all three benchmarks
// together.
const char* const kSentences[] = {
    "The quick brown fox jumps over the lazy dog near the river bank.",
    "Please remind me to call my mother at seven o'clock tomorrow evening.",
    "Tomorrow the weather will be cloudy with a light breeze from the west.",
};

// Output callback of the engine. It discards the audio and adds the sample count to the double
// whose address was given as the last argument of zq_etts_synthesis, so totals build up over any
// number of calls.
int count_samples(char*, unsigned int n, int, void* user) {
    *static_cast<double*>(user) += n;
    return 0;
}

// The converted voice, the engine's model files and the labels of the sentences (in hts_engine's
// layout), made once.
struct Setup {
    // A non-empty error means that the setup failed; the benchmarks test it before they use any
    // other member.
    std::string error, dir, voice16;
    acoustic_test::WholeEngineFiles files;
    std::vector<std::vector<std::string>> hts_labels;
    Setup() {
        std::ifstream in(kSltVoicePath, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        std::string section, rewarped;
        // Both conversions start from the same bytes: section goes into the English model files of
        // our engine, and rewarped becomes the voice file that hts_engine loads.
        if (bytes.str().empty() || !htstool::convert_htsvoice(bytes.str(), {}, &section, &error) ||
            !htstool::rewarp_htsvoice(bytes.str(), {}, &rewarped, &error)) {
            // A voice that can't be read gives no bytes, so neither converter runs to fill in
            // error. The text is set here because an empty error would count as success.
            if (error.empty()) error = std::string("no voice at ") + kSltVoicePath;
            return;
        }
        // mkdtemp replaces the X characters in place, so tmpl must be a writable array and holds
        // the directory's real name afterwards.
        char tmpl[] = "/tmp/zl_public_voice_bench_XXXXXX";
        dir = mkdtemp(tmpl) ? tmpl : "/tmp";
        voice16 = dir + "/voice16.htsvoice";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before anything reads it.
        std::ofstream(voice16, std::ios::binary) << rewarped;
        files = acoustic_test::write_whole_engine_models_with_english(dir, htstool::preset("small"), section);
        // One run with the labels taken on the way to the block synthesis.
        acoustic_test::install_shipped_stages_recording_labels();
        // The handle starts at 0 so that the cleanup below can tell whether an engine was made,
        // even when only the English part failed to open.
        t_handle h = 0;
        if (zq_etts_engine_init(files.chs_text.c_str(), files.chs_speech.c_str(), &h) == 0 &&
            zq_etts_engine_eng_init(files.eng_text.c_str(), files.eng_speech.c_str(), h) == 0) {
            zq_etts_set_param(h, TTS_PARAM_OUTPUT_CALLBACK, reinterpret_cast<unsigned long>(count_samples));
            double n = 0;
            for (const char* s : kSentences) zq_etts_synthesis(h, s, static_cast<int>(strlen(s)), &n);
        } else {
            error = "the engine does not open the converted voice";
        }
        if (h) zq_etts_engine_uninit(h);
        // The recording stages are needed for this one run only; the timed benchmark installs the
        // shipped ones without them.
        etts_set_stages(nullptr);
        // One inner list is made for each recorded utterance, not for each sentence, and
        // hts_engine is later run once per inner list.
        for (const auto& utt : acoustic_test::recorded_labels()) {
            hts_labels.emplace_back();
            for (const std::string& l : utt) hts_labels.back().push_back(htstool::engine_label_to_hts(l));
        }
    }
    ~Setup() {
        // rmdir removes only an empty directory, so the files have to go first.
        for (const std::string* f : {&files.chs_text, &files.chs_speech, &files.eng_text, &files.eng_speech, &voice16})
            unlink(f->c_str());
        rmdir(dir.c_str());
    }
};

Setup& setup() {
    // Built on the first call, which each benchmark makes before its timed loop, then shared. The
    // destructor deletes the model files at program exit.
    static Setup s;
    return s;
}

void BM_PublicVoice_Ours(benchmark::State& state) {
    Setup& s = setup();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    etts_set_stages(nullptr);
    etts_install_shipped_stages();
    t_handle h = 0;
    if (zq_etts_engine_init(s.files.chs_text.c_str(), s.files.chs_speech.c_str(), &h) != 0 ||
        zq_etts_engine_eng_init(s.files.eng_text.c_str(), s.files.eng_speech.c_str(), h) != 0) {
        state.SkipWithError("engine did not load");
        return;
    }
    zq_etts_set_param(h, TTS_PARAM_OUTPUT_CALLBACK, reinterpret_cast<unsigned long>(count_samples));
    zq_etts_set_param(h, TTS_PARAM_VOCODER_OPTIM_LEVEL, 1);
    double samples = 0, seconds = 0;
    // Seconds and samples both grow over all sentences and iterations, so their ratio doesn't
    // depend on how many iterations the library picks.
    for (auto _ : state)
        for (const char* text : kSentences) {
            const auto start = Clock::now();
            zq_etts_synthesis(h, text, static_cast<int>(strlen(text)), &samples);
            seconds += std::chrono::duration<double>(Clock::now() - start).count();
        }
    zq_etts_engine_uninit(h);
    etts_set_stages(nullptr);
    // The stages and both sets of ops are set without an engine handle, so they are cleared here
    // to keep this run's choice from reaching a later benchmark.
    etts_set_pinyin_ops(nullptr);
    etts_set_analyser_ops(nullptr);
    // For example, 48000 samples at 16000 Hz are 3 s of audio; made in 0.3 s, they give 0.1.
    // Without samples the result is 0 instead of a division by zero.
    state.counters["rtf"] = samples > 0 ? seconds / (samples / 16000.0) : 0;
}
BENCHMARK(BM_PublicVoice_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();

// hts_engine on the same labels (its load of the voice is not timed).
void hts_engine(benchmark::State& state, bool converted) {
    Setup& s = setup();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    double samples = 0, seconds = 0;
    for (auto _ : state)
        for (const auto& labels : s.hts_labels) {
            // The benchmark's own time covers the whole call, while rtf counts only the seconds
            // that the run reports.
            const hts_engine_reference::VoiceRun r =
                hts_engine_reference::run_voice(converted ? s.voice16 : kSltVoicePath, labels, true, true);
            if (!r.error.empty()) {
                state.SkipWithError(r.error.c_str());
                return;
            }
            // Unlike in our own benchmark, samples holds seconds of audio here. Dividing by the
            // run's own rate makes both voices comparable: 64000 samples at 32000 Hz and 32000
            // samples at 16000 Hz are both 2 s.
            samples += static_cast<double>(r.pcm.size()) / r.rate;
            seconds += r.seconds;
        }
    state.counters["rtf"] = samples > 0 ? seconds / samples : 0;
}

void BM_PublicVoice_HtsEngine16k(benchmark::State& state) { hts_engine(state, true); }
BENCHMARK(BM_PublicVoice_HtsEngine16k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PublicVoice_HtsEngine32kOriginal(benchmark::State& state) { hts_engine(state, false); }
BENCHMARK(BM_PublicVoice_HtsEngine32kOriginal)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
