// zlumo-sample-resources OUTDIR [--offline-voice [--lexicon CMUDICT]]: writes the sample device
// application's resource folder with the project's own writers, and the WAV it is run on.
//   end2end_wakeup_far.dat   wake-up resource: a tone-pattern network whose word is three
//                            tones in a row
//   zqs_ravo_mfe_dnn.dat     voice-activity network that takes tone sweeps for speech
//   zqs_ravo_mfe_cmvn.dat    its normalisation (identity)
//   sample.wav               16 kHz mono: the three wake-up tones, a pause, a tone sweep as
//                            the spoken request, then silence
//   sample_44k_stereo.wav    the same sound at 44.1 kHz in two channels, which the sample
//                            refuses
// With --offline-voice also the offline synthesis engine's data files, so that an English voice
// given to the sample (zlumo-device --voice-en, a converted public voice) can speak:
//   zq_etts_text.dat, zq_etts_speech_female.dat      the writers' Chinese text model of the
//                            whole-engine tests (English runs marked English), with the Chinese
//                            lexicon of Debian's python3-jieba, golang-github-mozillazg-go-pinyin-dev
//                            and rime-data-pinyin-simp where they are installed, and a small
//                            writer-made Mandarin stand-in voice: audible buzzing vowels at
//                            the answer's pitch and timing, not speech
//   zq_etts_text_en.dat      the English text model: the writers' small models, with the CMU
//                            pronouncing dictionary (--lexicon, Debian's festlex-cmu
//                            "cmudict-0.4.out") as its lexicon, or else the tests' few words
// No English voice: the one given to the sample is the only one, so that a voice the engine
// refuses is not spoken over by a writer-made one.
// The files are the same on every run.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "chinese_lexicon.h"
#include "cmu_lexicon.h"
#include "dnn_wakeup_fixtures.h"
#include "eng_text_writer.h"
#include "etts_data_writer.h"
#include "hts_voice_writer.h"
#include "tn_data_writer.h"
#include "vad_model_writer.h"
#include "whole_engine_text.h"

namespace {

constexpr int kRate = 16000;

void put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

std::string wav_bytes(const std::vector<short>& samples, uint32_t rate, uint16_t channels) {
    const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
    std::string out = "RIFF";
    put32(out, 36 + data);
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, 1);
    put16(out, channels);
    put32(out, rate);
    put32(out, rate * channels * 2);
    put16(out, static_cast<uint16_t>(channels * 2));
    put16(out, 16);
    out += "data";
    put32(out, data);
    for (short s : samples) put16(out, static_cast<uint16_t>(s));
    return out;
}

bool save(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) std::fprintf(stderr, "zlumo-sample-resources: cannot write %s\n", path.c_str());
    return static_cast<bool>(out);
}

bool read_file(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The offline engine's three data files; lexicon is a CMU dictionary text or empty.
bool save_offline_voice(const std::string& dir, const std::string& lexicon) {
    // The Chinese lexicon of Debian's data where it is installed, else the tests' few words.
    std::string why;
    const std::vector<std::string> chinese = ettstool::debian_chinese_lexicon_lines({}, &why);
    if (chinese.empty())
        std::fprintf(stderr, "zlumo-sample-resources: %s; the Chinese text model holds a few words only\n", why.c_str());
    else if (!std::ifstream(ettstool::kRimeTerraPinyinPath).good())
        std::fprintf(stderr, "zlumo-sample-resources: no %s (rime-data-terra-pinyin); words take their characters' tones\n",
                     ettstool::kRimeTerraPinyinPath);
    bool ok = save(dir + "zq_etts_text.dat", tntool::text_model(ettstool::whole_engine_chs_text_members(chinese)));

    std::vector<g2ptool::LexEntry> entries = ettstool::whole_engine_eng_lexicon();
    if (!lexicon.empty()) {
        entries = g2ptool::read_cmu_lexicon(lexicon);
        if (entries.empty()) {
            std::fprintf(stderr, "zlumo-sample-resources: the lexicon holds no entry\n");
            return false;
        }
    }
    std::vector<ettstool::ArchiveMember> eng = g2ptool::sample_eng_text_members();
    for (ettstool::ArchiveMember& m : eng)
        if (m.name == "EngLexicon.dat") m.data = g2ptool::lexicon_member(entries);
    ok = save(dir + "zq_etts_text_en.dat", g2ptool::eng_text_model(eng)) && ok;

    ettstool::DataFileSpec speech;
    speech.speaker = "female";
    speech.res_type = 2;
    const std::string voice = htstool::build_hts_voice(htstool::preset("stand-in"));
    speech.sections = {"", "", voice};
    return save(dir + "zq_etts_speech_female.dat", ettstool::build_data_file(speech)) && ok;
}

const char kUsage[] = "usage: zlumo-sample-resources OUTDIR [--offline-voice [--lexicon CMUDICT]]\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

int help() {
    std::fputs(kUsage, stdout);
    std::fputs(
        "Writes the sample device application's resources into OUTDIR (made if missing), with the\n"
        "project's own writers; the files are the same on every run:\n"
        "  end2end_wakeup_far.dat   the wake-up model: its word is three tones in a row\n"
        "  zqs_ravo_mfe_dnn.dat     the voice-activity network (it takes tone sweeps for speech)\n"
        "  zqs_ravo_mfe_cmvn.dat    its normalisation\n"
        "  sample.wav               16 kHz mono: the wake-up tones, a pause, a tone sweep as the\n"
        "                           request, then silence\n"
        "  sample_44k_stereo.wav    the same at 44.1 kHz in two channels (the sample refuses it)\n"
        "Options:\n"
        "  --offline-voice          also the offline synthesis engine's text models and a small\n"
        "                           Mandarin voice: zq_etts_text.dat, zq_etts_speech_female.dat,\n"
        "                           zq_etts_text_en.dat. The Mandarin voice is a stand-in made by\n"
        "                           the project's writers: it is heard (a buzz of vowels at the\n"
        "                           answer's pitch and timing) but does not sound like speech\n"
        "  --lexicon CMUDICT        with --offline-voice: the CMU pronouncing dictionary as the\n"
        "                           English lexicon (Debian's festlex-cmu cmudict-0.4.out)\n"
        "  --help                   this text\n"
        "Exit codes: 0 written, 1 a file could not be written, 2 a bad argument.\n",
        stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) return help();
    if (argc < 2 || argv[1][0] == '-') return usage();
    std::string dir = argv[1];
    bool offline_voice = false;
    std::string lexicon_path;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--offline-voice") == 0) {
            offline_voice = true;
        } else if (std::strcmp(argv[i], "--lexicon") == 0 && i + 1 < argc) {
            lexicon_path = argv[++i];
        } else {
            return usage();
        }
    }
    std::string lexicon;
    if (!lexicon_path.empty() && (!offline_voice || !read_file(lexicon_path, lexicon))) {
        std::fprintf(stderr, "zlumo-sample-resources: %s\n",
                     offline_voice ? ("cannot read " + lexicon_path).c_str() : "--lexicon goes with --offline-voice");
        return 2;
    }
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "zlumo-sample-resources: cannot make %s: %s\n", dir.c_str(), std::strerror(errno));
        return 1;
    }
    if (dir.back() != '/') dir += '/';

    using namespace dnn_wakeup_tools;
    const ToneWakeWord word = tone_wake_word();

    // The request: a tone sweep of 1.6 s, which the voice-activity network hears as speech.
    std::vector<short> pcm = noise(static_cast<size_t>(kRate) * 6, 300, 11);
    add_tone_word(pcm, word.hz.data(), 0.5);
    const std::vector<int16_t> sweep = vad_tools::tone_sweep(kRate * 16 / 10, 7000, 480, 0.0, kRate);
    const size_t speech_at = static_cast<size_t>(2.0 * kRate);
    for (size_t i = 0; i < sweep.size() && speech_at + i < pcm.size(); ++i) {
        pcm[speech_at + i] = static_cast<short>(pcm[speech_at + i] / 4 + sweep[i]);
    }

    // 44.1 kHz stereo: each sample held, both channels alike (only the format matters).
    std::vector<short> stereo;
    for (size_t i = 0; i < pcm.size() / 4; ++i) {
        for (int c = 0; c < 2; ++c) stereo.push_back(pcm[i]);
    }

    bool ok = save(dir + "end2end_wakeup_far.dat", word.resource);
    ok = save(dir + "zqs_ravo_mfe_dnn.dat", vad_tools::network_bytes(vad_tools::tone_network(1))) && ok;
    ok = save(dir + "zqs_ravo_mfe_cmvn.dat",
              vad_tools::cmvn_text(std::vector<float>(26, 0.0f), std::vector<float>(26, 1.0f))) &&
         ok;
    ok = save(dir + "sample.wav", wav_bytes(pcm, kRate, 1)) && ok;
    ok = save(dir + "sample_44k_stereo.wav", wav_bytes(stereo, 44100, 2)) && ok;
    if (offline_voice) ok = save_offline_voice(dir, lexicon) && ok;
    return ok ? 0 : 1;
}
