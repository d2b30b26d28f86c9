// A public English voice (Debian's festvox-us-slt-hts, installed by install-deps.sh) converted
// into the engine's voice format: our decision-tree back end beside hts_engine on the same labels,
// and whole sentences spoken by the engine recognised back by pocketsphinx, with the writers'
// lexicon and with the CMU pronouncing dictionary of Debian's festlex-cmu.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cmu_lexicon.h"
#include "eng_text_writer.h"
#include "etts_data_writer.h"
#include "etts_stage_install.h"
#include "etts_test_support.h"
#include "hts_backend.h"
#include "hts_synth.h"
#include "htsvoice_converter.h"
#include "htsvoice_engine_run.h"
#include "label_recorder.h"
#include "pocketsphinx_grammar.h"
#include "pstream.h"
#include "temp_dir.h"
#include "voice_section_file.h"
#include "tts_engine.h"
#include "whole_engine_models.h"
#include "zq_etts.h"

namespace {

using acoustic_test::kSltVoicePath;

// Sentences of words the whole-engine lexicon holds; the grammar is these sentences.
const char* const kSentences[] = {
    "The quick brown fox jumps over the lazy dog near the river bank.",
    "Please remind me to call my mother at seven o'clock tomorrow evening.",
    "Tomorrow the weather will be cloudy with a light breeze from the west.",
    "Hello there, how are you today.",
    "The lazy dog will call my mother from the river bank.",
    "Please be there at seven.",
};
constexpr size_t kSentenceCount = sizeof kSentences / sizeof kSentences[0];

// Sentences of the Harvard lists, spoken with the CMU pronouncing dictionary of Debian's
// festlex-cmu as the lexicon.
const char* const kCmuPath = "/usr/share/festival/dicts/cmu/cmudict-0.4.out";
const char* const kHarvard[] = {
    "The birch canoe slid on the smooth planks.",
    "Glue the sheet to the dark blue background.",
    "These days a chicken leg is a rare dish.",
    "Rice is often served in round bowls.",
    "The juice of lemons makes fine punch.",
    "The box was thrown beside the parked truck.",
};
constexpr size_t kHarvardCount = sizeof kHarvard / sizeof kHarvard[0];

// Reduces a sentence to the bare words compared with the recogniser's output: letters in lower
// case, apostrophes kept, everything else but spaces dropped, runs of spaces made one and none
// left at either end. "Hello there, how are you today." becomes "hello there how are you today",
// and "o'clock" keeps its apostrophe. A hyphen is dropped without leaving a space, so it would
// join its two words.
std::string words_of(const std::string& s) {
    std::string out;
    for (char c : s) {
        // The cast to unsigned char matters because isalpha is undefined for negative values,
        // which a plain char can hold for bytes above 127.
        if (isalpha(static_cast<unsigned char>(c)) || c == '\'') out += static_cast<char>(tolower(c));
        else if (c == ' ' && !out.empty() && out.back() != ' ') out += ' ';
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The user data of one synthesis call: collect appends to it, and speak makes a fresh one for each
// sentence.
struct Pcm {
    std::vector<short> samples;
};

// Output callback of the engine. The count n is in samples, not bytes, because it is added to a
// pointer to short. Chunks are appended in the order they come, so a sentence delivered in several
// calls ends up as one waveform.
int collect(char* pcm, unsigned int n, int, void* user) {
    auto* p = static_cast<Pcm*>(user);
    const auto* s = reinterpret_cast<const short*>(pcm);
    p->samples.insert(p->samples.end(), s, s + n);
    return 0;
}

// What one suite run shares: the converted voice, the engine's speech and labels.
struct Shared {
    // Empty when the shared setup worked. SetUp checks it before each test, so one failed step
    // shows up in every test of the suite with its reason.
    std::string error;
    std::string section, rewarped;  // the engine's voice; the same as a 16 kHz htsvoice
    htstool::HtsVoiceConvertReport report;
    std::vector<std::vector<short>> speech, harvard;       // per sentence, 16 kHz
    // Stays 0 when the dictionary cannot be read. That is not put in `error`, so the tests that
    // need no Harvard speech can still pass.
    size_t cmu_words = 0;
    // Per sentence (kSentences, then kHarvard): its utterances in `labels`, from .first to .second.
    std::vector<std::pair<size_t, size_t>> utterances_of;
    std::vector<std::vector<std::string>> labels;          // per utterance
};
// Created in SetUpTestSuite and deleted in TearDownTestSuite. The tests in between only read it,
// so they do not depend on the order they run in.
Shared* g_shared = nullptr;

// Gives the file's bytes unchanged, or an empty string when it cannot be opened, which is how the
// callers notice a voice or dictionary that is not installed.
std::string read_all(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Fixture that does the slow work, conversion and speech, once for the whole suite and gives each
// test its own engine memory, voice handle and temporary directory on top.
class PublicVoice : public etts_test::EngineMemory {
public:
    // Runs once before the first test: converts the voice, speaks both sentence sets through the
    // engine and keeps the speech with the labels the front end produced. Failures are stored in
    // `error` rather than asserted here. The early returns all lie before the recording stages are
    // installed, so none of them leaves those stages behind.
    static void SetUpTestSuite() {
        g_shared = new Shared;
        Shared& s = *g_shared;
        const std::string bytes = read_all(kSltVoicePath);
        if (bytes.empty()) {
            s.error = std::string("no voice at ") + kSltVoicePath + " (scripts/install-deps.sh installs festvox-us-slt-hts)";
            return;
        }
        std::string err;
        if (!htstool::convert_htsvoice(bytes, htstool::HtsVoiceConvertOptions{}, &s.section, &err, &s.report)) {
            s.error = "conversion failed: " + err;
            return;
        }
        // Uses the same default options as the conversion above, so hts_engine can be given the
        // same 16 kHz voice that our back end reads as a section.
        if (!htstool::rewarp_htsvoice(bytes, htstool::HtsVoiceConvertOptions{}, &s.rewarped, &err)) {
            s.error = "re-warping failed: " + err;
            return;
        }
        zltest::TempDir dir;
        const acoustic_test::WholeEngineFiles files =
            acoustic_test::write_whole_engine_models_with_english(dir.path(), htstool::preset("small"), s.section);
        // Has to come before the first call of speak, since the labels are gathered while the
        // engine synthesises.
        acoustic_test::install_shipped_stages_recording_labels();
        std::vector<std::vector<std::string>>& labels = acoustic_test::recorded_labels();
        // Opens an engine on the model files, speaks the texts and closes it again. Because each
        // call opens the files anew, the second call picks up the lexicon written in between. A
        // sentence that fails sets the error but still adds an entry to out and to utterances_of,
        // so that positions go on matching the sentence list.
        auto speak = [&](const char* const* texts, size_t count, std::vector<std::vector<short>>& out) {
            t_handle h = 0;
            if (zq_etts_engine_init(files.chs_text.c_str(), files.chs_speech.c_str(), &h) != 0 ||
                zq_etts_engine_eng_init(files.eng_text.c_str(), files.eng_speech.c_str(), h) != 0) {
                s.error = "the engine does not open the converted voice";
            } else {
                zq_etts_set_param(h, TTS_PARAM_OUTPUT_CALLBACK, reinterpret_cast<unsigned long>(collect));
                zq_etts_set_param(h, TTS_PARAM_VOCODER_OPTIM_LEVEL, 1);
                for (size_t i = 0; i < count; ++i) {
                    Pcm pcm;
                    // The label list grows during synthesis, so its size before and after bounds
                    // this sentence's utterances as a half-open range. With 6 utterances recorded
                    // so far and one more from this sentence, the range is 6 to 7.
                    const size_t first = labels.size();
                    if (zq_etts_synthesis(h, texts[i], static_cast<int>(strlen(texts[i])), &pcm) != 0)
                        s.error = std::string("synthesis failed on ") + texts[i];
                    out.push_back(pcm.samples);
                    s.utterances_of.emplace_back(first, labels.size());
                }
            }
            // The handle can be set even when the second of the two opens failed, so closing
            // depends on the handle and not on the success of both.
            if (h) zq_etts_engine_uninit(h);
        };
        speak(kSentences, kSentenceCount, s.speech);
        // The same engine with the CMU dictionary as its lexicon.
        const std::string cmu = read_all(kCmuPath);
        const std::vector<g2ptool::LexEntry> entries = g2ptool::read_cmu_lexicon(cmu);
        s.cmu_words = entries.size();
        std::vector<ettstool::ArchiveMember> eng = g2ptool::sample_eng_text_members();
        // Only the lexicon member is exchanged; the other members of the English text model stay
        // as the sample has them.
        for (ettstool::ArchiveMember& m : eng)
            if (m.name == "EngLexicon.dat") m.data = g2ptool::lexicon_member(entries);
        // Overwrites the English text model in place, which works because speak has already closed
        // its first engine. If the first pass failed, the dictionary is missing or the write
        // fails, the Harvard speech stays empty, and the size checks in the tests that use it
        // report that.
        if (s.error.empty() && !entries.empty() && ettstool::write_bytes(files.eng_text, g2ptool::eng_text_model(eng)))
            speak(kHarvard, kHarvardCount, s.harvard);
        // Takes the recording stages out again, so that engine calls made later in this process do
        // not run through them.
        etts_set_stages(nullptr);
        s.labels = labels;
    }
    static void TearDownTestSuite() {
        delete g_shared;
        g_shared = nullptr;
    }

protected:
    // The base class is set up first, as the tests allocate from its memory stack. The fatal
    // checks then stop a test from running on a voice that was never made.
    void SetUp() override {
        EngineMemory::SetUp();
        ASSERT_NE(nullptr, g_shared);
        ASSERT_EQ("", g_shared->error);
    }
    // The voice file is closed only here because load_voice leaves it open for the handle it
    // returns. The pointer is null in tests that never loaded a voice.
    void TearDown() override {
        if (fp_) fclose(fp_);
        EngineMemory::TearDown();
    }


    // Loads the converted section into the fixture's own handle, so the result is valid until the
    // test ends. Call it once per test, as fp_ keeps track of a single open file.
    THTS* load_voice() {
        hts_ = THTS{};
        hts_.m_hHtsLib = acoustic_test::load_voice_section(dir_, g_shared->section, stack_, &fp_);
        // Ratios of 1 leave speed, pitch, volume and pause length as the voice has them; the
        // structure was just zeroed, so they must be set by hand.
        hts_.m_fSpeedRatio = hts_.m_fPitchRatio = hts_.m_fVolumeRatio = hts_.m_fSilDurRatio = 1.0f;
        hts_.p_mem_stack_handle = stack_;
        return &hts_;
    }

    // One sentence of one major phrase, a word per phone, each phone carrying its label.
    TUTTERANCE* utterance(const std::vector<std::string>& labels) {
        TUTTERANCE* u = nullptr;
        AllocUtterance("text", &u, stack_);
        Element* sentence = element(ELEM_SENTENCE);
        sentence->m_Content.m_pSenContent = zeroed<TSENCONTENT>();
        AddElementToUtterance(u, sentence);
        Element* phrase = element(ELEM_MAJOR_PHRASE);
        phrase->m_pParent = sentence;
        sentence->m_pChild = phrase;
        AddElementToUtterance(u, phrase);
        for (const std::string& l : labels) {
            Element* word = element(ELEM_WORD);
            word->m_pParent = phrase;
            // Only the first word becomes the phrase's child; the later ones are reached through
            // the chain that AddElementToUtterance builds.
            if (!phrase->m_pChild) phrase->m_pChild = word;
            AddElementToUtterance(u, word);
            Element* ph = element(ELEM_PHONE, l);
            auto* pc = zeroed<TPHONECONTENT>();
            // The content starts zeroed, and a duration ratio of 0 would not be neutral.
            pc->m_fDurRatio = 1.0f;
            // The phone's own name stands between the first '-' and the next '+'. In "a^b-dh+ax"
            // these are at 3 and 6, so two characters are taken from position 4, giving "dh". The
            // test of the duration rules later compares these names with "sil" and "sp".
            const size_t a = l.find('-'), b = l.find('+', a);
            snprintf(pc->m_Pron.m_szDesc, sizeof pc->m_Pron.m_szDesc, "%s", l.substr(a + 1, b - a - 1).c_str());
            ph->m_Content.m_pPhoneContent = pc;
            ph->m_pParent = word;
            word->m_pChild = ph;
            AddElementToUtterance(u, ph);
        }
        sentence->m_uPhoneAmount = static_cast<uint16_t>(labels.size());
        return u;
    }

    THTS hts_{};
    zltest::TempDir dir_;
    FILE* fp_ = nullptr;
};

// One utterance as our back end sees it, laid out like the reference run it is compared with:
// dur_leaf has one entry per phone, the other leaves and the durations one per state, and the
// remaining vectors one per frame.
struct OurRun {
    std::vector<int> dur_leaf, lf0_leaf, mcp_leaf;
    std::vector<size_t> durations;
    std::vector<bool> voiced;
    std::vector<double> lf0;               // per frame, 0 when unvoiced
    std::vector<std::vector<double>> mcp;  // per frame
};

// Checks the dictionary reader on a small text. Stress sits on the last phone of a syllable and is
// stored one higher than in the dictionary, while the other phones carry none: in "clock" (stress
// 1) the final k gets 2, and in "weather" eh gets 2 and er gets 1.
TEST(CmuLexicon, SyllablesCloseOnTheirStressMarkAndTheFirstEntryOfAWordIsKept) {
    const std::string text =
        "MNCL\n"
        "(\"a\" dt (((ax) 0)))\n"
        "(\"a\" n (((ey) 1)))\n"
        "(\"clock\" nil (((k l aa k) 1)))\n"
        "(\"weather\" nil (((w eh) 1) ((dh er) 0)))\n"
        "(\"Abc\" nil (((ey) 1)))\n"
        "(\"x\" nil (((axr) 1)))\n"
        "(\"y\" nil (((y) 2)))\n"
        "(\"z\" nil ())\n";
    size_t skipped = 0;
    const std::vector<g2ptool::LexEntry> e = g2ptool::read_cmu_lexicon(text, &skipped);
    using g2ptool::lex_code;
    ASSERT_EQ(3u, e.size());
    EXPECT_EQ("a", e[0].word);
    EXPECT_EQ((std::vector<uint8_t>{lex_code("ax", 1)}), e[0].codes);  // festival's 0 is the front end's "0"
    EXPECT_EQ("clock", e[1].word);
    EXPECT_EQ((std::vector<uint8_t>{lex_code("k"), lex_code("l"), lex_code("aa"), lex_code("k", 2)}), e[1].codes);
    EXPECT_EQ("weather", e[2].word);
    EXPECT_EQ((std::vector<uint8_t>{lex_code("w"), lex_code("eh", 2), lex_code("dh"), lex_code("er", 1)}), e[2].codes);
    // The second "a" is dropped without being counted: the eight entries are three kept, four
    // skipped and one duplicate.
    EXPECT_EQ(4u, skipped);  // upper case, a phone outside the set, stress 2, no syllable
}

// Changes one property of the real voice at a time and expects the converter to refuse it with a
// message naming that property, then tries bad output rates and damaged files, and last an 8 kHz
// conversion that must work.
TEST(PublicVoiceConversion, WhatTheEngineCannotHoldIsRefusedByName) {
    const std::string voice = read_all(kSltVoicePath);
    ASSERT_FALSE(voice.empty()) << kSltVoicePath << " (scripts/install-deps.sh installs festvox-us-slt-hts)";
    struct Case {
        const char* from;
        const char* to;
        const char* message;  // part of the error
    };
    // Each a same-length change of the real voice, so that every position stays right.
    const Case cases[] = {
        {"STREAM_TYPE:MCP,LF0", "STREAM_TYPE:MCP,LPF", "the engine holds a mel-cepstrum and log F0"},
        {"NUM_STATES:5", "NUM_STATES:8", "voices of 8 states"},
        {"FRAME_PERIOD:160", "FRAME_PERIOD:155", "frame period 155 has no whole number"},
        {"FRAME_PERIOD:160", "FRAME_PERIOD:192", "does not divide the engine's 3120-sample chunks"},
        {"SAMPLING_FREQUENCY:32000", "SAMPLING_FREQUENCY:08000", "cannot give 16000 Hz"},
        {"USE_GV[LF0]:1", "USE_GV[LF0]:0", "GV for both streams or neither"},
        {"FULLCONTEXT_FORMAT:HTS_TTS_ENG", "FULLCONTEXT_FORMAT:HTS_TTS_JPN", "have no map to the engine's English labels"},
        {"OPTION[MCP]:ALPHA=0.45", "OPTION[MCP]:GAMMA=0.45", "no warping factor"},
        {"NUM_WINDOWS[MCP]:3", "NUM_WINDOWS[MCP]:2", "three windows per stream"},
        {"3 -0.5 0.0 0.5", "3 -0.5 0.0 0.6", "window 1 of the MCP stream"},
        {"HTS_VOICE_VERSION:1.0", "HTS_VOICE_VERSION:2.0", "is not 1.0"},
        {"\"aa^*\",\"ae^*\"", "\"a*^*\",\"ae^*\"", "has a wildcard inside"},
        {"\"aa^*\",\"ae^*\"", "\"aa%*\",\"ae^*\"", "tests no field of the English label"},
        {"\"aa^*\",\"ae^*\"", "\"aa^?\",\"ae^*\"", "tests the whole label"},
        {"\"aa^*\",\"ae^*\"", "\"?a^*\",\"ae^*\"", "is not in a number"},
        {"{*}[2]", "{a}[2]", "the engine has one tree per state"},
        {"{*}[3]", "{*}[9]", "tree is for state 9"},
    };
    // The two frame period rows fail for different reasons. At 32000 Hz in and 16000 Hz out, 155
    // samples would become 77.5, which is no whole number. 192 becomes 96, which is whole, but
    // 3120 / 96 is 32.5. The voice's own 160 gives 80, and 3120 / 80 is 39.
    for (const Case& c : cases) {
        std::string bytes = voice;
        // Only the first occurrence is changed. Asserting that it exists matters, because a voice
        // worded differently would otherwise go through unaltered and the row would test nothing.
        const size_t at = bytes.find(c.from);
        ASSERT_NE(std::string::npos, at) << c.from;
        bytes.replace(at, strlen(c.from), c.to);
        // The marker text shows whether a refused conversion wrote to its output.
        std::string section = "unchanged", err;
        EXPECT_FALSE(htstool::convert_htsvoice(bytes, htstool::HtsVoiceConvertOptions{}, &section, &err)) << c.to;
        EXPECT_NE(std::string::npos, err.find(c.message)) << c.to << ": " << err;
        EXPECT_TRUE(section == "unchanged") << c.to;  // never a wrong voice
    }
    // Output rates the engine does not stage, and a rate above the voice's.
    for (int rate : {22050, 44100}) {
        htstool::HtsVoiceConvertOptions o;
        o.sample_rate = rate;
        std::string section, err;
        EXPECT_FALSE(htstool::convert_htsvoice(voice, o, &section, &err));
        EXPECT_NE(std::string::npos, err.find("8000 or 16000 Hz")) << err;
    }
    std::string section, err;
    EXPECT_FALSE(htstool::convert_htsvoice("[GLOBAL]\nHTS_VOICE_VERSION:1.0\n", {}, &section, &err));
    EXPECT_EQ("not an htsvoice file", err);
    // Cutting the last 100 bytes leaves the header intact but makes a position in it point past
    // the end of the data.
    EXPECT_FALSE(htstool::convert_htsvoice(voice.substr(0, voice.size() - 100), {}, &section, &err));
    EXPECT_NE(std::string::npos, err.find("lies outside the data")) << err;
    // The 8 kHz voice stages too: a 40-sample frame shift.
    htstool::HtsVoiceConvertOptions narrow;
    narrow.sample_rate = 8000;
    htstool::HtsVoiceConvertReport r;
    ASSERT_TRUE(htstool::convert_htsvoice(voice, narrow, &section, &err, &r)) << err;
    // 160 samples at 32000 Hz are 5 ms, which is 40 samples at 8000 Hz.
    EXPECT_EQ(40, r.out_shift);
}

// Reads only the report kept by the shared setup. Properties fixed by the voice are compared
// exactly, while the counts of changed questions and values need only show that each kind of
// change took place.
TEST_F(PublicVoice, TheConversionReportsWhatItChanged) {
    const htstool::HtsVoiceConvertReport& r = g_shared->report;
    EXPECT_EQ(5, r.states);
    EXPECT_EQ(32000, r.in_rate);
    EXPECT_EQ(16000, r.out_rate);
    // The same 5 ms frame as in the source voice: 160 samples at 32000 Hz are 80 at 16000 Hz.
    EXPECT_EQ(80, r.out_shift);
    EXPECT_TRUE(r.gv);
    EXPECT_GT(r.or_chains, 0);          // the p5 / h2 questions of the HTS layout
    EXPECT_GT(r.expanded_wildcards, 0);
    EXPECT_LT(r.fit_db_mean, 0.2);      // the re-warped state means keep their spectra
    // Festival's "x" and "pau" become the front end's "X" and "sil"/"sp".
    EXPECT_GT(r.undefined_values, 0);
    EXPECT_GT(r.pause_values, 0);
    printf("conversion: %d questions as %d, %d nodes made into OR chains, %d wildcard patterns expanded, "
           "state means fit to %.3f dB (largest %.3f)\n",
           r.questions, r.engine_questions, r.or_chains, r.expanded_wildcards, r.fit_db_mean, r.fit_db_max);
}

// For each recorded utterance the test first compares the tree leaves and durations chosen by
// lab_2_pdf with those of hts_engine. It then overwrites our states with hts_engine's durations,
// voicing and gain, generates our parameter streams and compares them frame by frame. Totals run
// over all utterances and are judged at the end.
TEST_F(PublicVoice, OurBackEndPicksTheLeavesAndStreamsOfHtsEngine) {
    ASSERT_FALSE(g_shared->labels.empty());
    THTS* hts = load_voice();
    ASSERT_NE(nullptr, hts->m_hHtsLib);
    const std::string voice16 = dir_.file("voice16.htsvoice");
    ASSERT_TRUE(ettstool::write_bytes(voice16, g_shared->rewarped));
    const int order = g_shared->report.out_order;
    // Row m of this matrix gives coefficient m of a 16 kHz frame as a weighted sum of the
    // coefficients of a 32 kHz frame.
    const auto warp = htstool::mcep_warp_matrix(44, 0.45, 32000, order, 0.42, 16000);
    size_t states = 0, leaf_equal = 0, phones = 0, dur_leaf_equal = 0;
    size_t plain_states = 0, dur_equal = 0, dur_far = 0;
    size_t frames = 0, voicing_equal = 0, voiced_both = 0, corrected = 0, damped = 0;
    double cents_max = 0, cents_sum = 0, mcd_sum = 0, mcd_max = 0, mcd_edge = 0, mcd32_sum = 0;
    for (const std::vector<std::string>& labels : g_shared->labels) {
        // Our leaves and durations.
        TUTTERANCE* u = utterance(labels);
        // Creates the state elements below each phone and fills in their leaves, durations and
        // means, so it must come before anything reads m_pState or a phone's child.
        ASSERT_EQ(0, lab_2_pdf(hts, nullptr, u));
        OurRun ours;
        std::vector<bool> plain;  // phones our duration rules leave alone
        for (Element* p = u->m_pPhone; p; p = p->m_pNext) {
            ours.dur_leaf.push_back(p->m_pChild->m_Content.m_pStateContent->m_nDurPDF);
            const char* name = p->m_Content.m_pPhoneContent->m_Pron.m_szDesc;
            const char* next = p->m_pNext ? p->m_pNext->m_Content.m_pPhoneContent->m_Pron.m_szDesc : nullptr;
            // A phone counts as plain when it is no pause, is not followed by "sil" and has at
            // least two phones after it. For sil a b c sil only a and b qualify. The null test on
            // next also guards the access to m_pNext that follows it.
            plain.push_back(strcmp(name, "sil") && strcmp(name, "sp") && next && strcmp(next, "sil") &&
                            p->m_pNext->m_pNext);
        }
        for (Element* s = u->m_pState; s; s = s->m_pNext) {
            const TSTATECONTENT* sc = s->m_Content.m_pStateContent;
            ours.lf0_leaf.push_back(sc->m_pLF0PDF);
            ours.mcp_leaf.push_back(sc->m_pLspPDF);
            ours.durations.push_back(static_cast<size_t>(sc->m_pDur));
        }

        // hts_engine on the same labels in its layout: the original voice for the leaves, the
        // converted one (16 kHz, re-warped) for everything.
        std::vector<std::string> hts_labels;
        for (const std::string& l : labels) hts_labels.push_back(htstool::engine_label_to_hts(l));
        const hts_engine_reference::VoiceRun orig =
            hts_engine_reference::run_voice(kSltVoicePath, hts_labels, false, false);
        ASSERT_EQ("", orig.error);
        const hts_engine_reference::VoiceRun ref = hts_engine_reference::run_voice(voice16, hts_labels, false, false);
        ASSERT_EQ("", ref.error);
        // The loops below walk both results with one index, so differing sizes must stop the test
        // here.
        ASSERT_EQ(ours.dur_leaf.size(), orig.dur_leaf.size());
        ASSERT_EQ(ours.lf0_leaf.size(), orig.lf0_leaf.size());
        ASSERT_EQ(orig.durations, ref.durations);  // the same duration models and frame period
        // Re-warping changes the values in the leaves, not the trees, so both files of the voice
        // must lead to the same ones.
        EXPECT_EQ(orig.lf0_leaf, ref.lf0_leaf);
        EXPECT_EQ(orig.mcp_leaf, ref.mcp_leaf);
        for (size_t i = 0; i < ours.dur_leaf.size(); ++i) {
            ++phones;
            dur_leaf_equal += ours.dur_leaf[i] == orig.dur_leaf[i];
            EXPECT_EQ(orig.dur_leaf[i], ours.dur_leaf[i]) << labels[i];
        }
        // States per phone, 5 for this voice: state 13 then belongs to phone 2 (13 / 5) and is its
        // state 3 (13 % 5), counting from 0.
        const size_t n = ours.lf0_leaf.size() / labels.size();
        for (size_t i = 0; i < ours.lf0_leaf.size(); ++i) {
            ++states;
            const bool same = ours.lf0_leaf[i] == orig.lf0_leaf[i] && ours.mcp_leaf[i] == orig.mcp_leaf[i];
            leaf_equal += same;
            EXPECT_TRUE(same) << labels[i / n] << " state " << i % n;
            // Our durations carry the rounding remainder from state to state; hts_engine rounds
            // each state alone: at most a frame apart where no duration rule of ours applies.
            if (!plain[i / n]) continue;
            ++plain_states;
            // The difference is taken on signed values, since subtracting the unsigned counts
            // would wrap round when ours is the shorter.
            const long d = static_cast<long>(ours.durations[i]) - static_cast<long>(ref.durations[i]);
            dur_equal += d == 0;
            dur_far += d > 1 || d < -1;
        }

        // Our streams on hts_engine's state sequence, GV off on both sides; the voicing of each
        // state is its own weight's, as hts_engine has it (our voicing correction turns a few
        // states, which is counted apart).
        {
            size_t i = 0;
            for (Element* s = u->m_pState; s; s = s->m_pNext, ++i) {
                TSTATECONTENT* sc = s->m_Content.m_pStateContent;
                // With the same duration in every state both sides produce the same number of
                // frames, so frame t means the same moment in each.
                sc->m_pDur = static_cast<int>(ref.durations[i]);
                const int voiced = ref.msd[i] > 0.5 ? 1 : 0;
                // Counted before the value is overwritten; like the count of changed gains below,
                // it is only printed and not judged.
                corrected += sc->m_pVoiced != voiced;
                sc->m_pVoiced = voiced;
                // The same correction lowers the gain of pauses, of the last states and of some
                // consonants: the state's own gain back.
                const float gain = static_cast<float>(ref.mcp_mean[i][0]);
                damped += sc->m_pLspMean[0] != gain;
                sc->m_pLspMean[0] = gain;
            }
        }
        globalP& gp = u->m_Content.sGlobalP;
        gp.m_bUsingGV = 0;
        // The block starts at the first state and sentence, so the whole utterance is generated in
        // one go.
        SynModel block{};
        block.m_pFirstState = u->m_pState;
        block.m_pFirstSentence = u->m_pSentence;
        PStream lsp{}, lf0{}, bap{};
        _HTS_Vocoder voc{};
        int head = 0, tail = 0;
        ASSERT_EQ(0, mlpg_param_calc(&block, &gp, &lsp, &lf0, &bap, &hts->m_hHtsLib->m_ModelSet, &voc, &head, &tail, hts));
        // The log F0 stream holds voiced frames only, so j moves on just when a frame is voiced.
        // With voicing 1 0 1 for t = 1 to 3, rows 1 and 2 of the stream are read. Rows and columns
        // both count from 1.
        int j = 0;
        for (int t = 1; t <= lsp.T; ++t) {
            const bool v = voc.voiced[t] != 0;
            ours.voiced.push_back(v);
            ours.lf0.push_back(v ? lf0.m_pParmVector[++j][1] : 0.0);
            // Copies the row from its element 1 on, so that index 0 here is the gain and the
            // indexes match those of hts_engine's frames.
            ours.mcp.emplace_back(lsp.m_pParmVector[t] + 1, lsp.m_pParmVector[t] + 1 + lsp.m_nOrder);
        }
        // Everything needed has been copied into ours by now, so the streams can go back to the
        // memory stack before the next utterance.
        HTS_FreeVector_B_memory_stack(voc.voiced, stack_);
        FreePStream_after_vocoder(&lsp, &gp, stack_);
        FreePStream_after_vocoder(&lf0, &gp, stack_);

        ASSERT_EQ(ref.voiced.size(), ours.voiced.size());
        size_t head_frames = 0, tail_frames = 0;
        // Adds up the frames of the first n and the last n states, which are the first and the
        // last phone of the utterance.
        for (size_t k = 0; k < n; ++k) {
            head_frames += ref.durations[k];
            tail_frames += ref.durations[ref.durations.size() - 1 - k];
        }
        ASSERT_EQ(orig.mcp.size(), ours.mcp.size());
        for (size_t t = 0; t < ours.voiced.size(); ++t) {
            ++frames;
            voicing_equal += ours.voiced[t] == ref.voiced[t];
            // Unvoiced frames hold 0 in place of a log F0, so a difference means something only
            // where both sides are voiced.
            if (ours.voiced[t] && ref.voiced[t]) {
                ++voiced_both;
                // The values are natural logarithms, so the factor 1200 / ln 2 turns a difference
                // into cents: 0.001 is about 1.73 cents.
                const double cents = std::fabs(ours.lf0[t] - ref.lf0[t]) * 1200.0 / std::log(2.0);
                cents_sum += cents;
                cents_max = std::max(cents_max, cents);
            }
            double e = 0, e32 = 0;
            // Starts at 1 because coefficient 0 is the gain, which mel-cepstral distortion
            // customarily leaves out.
            for (int m = 1; m <= order; ++m) {
                const double d = ref.mcp[t][static_cast<size_t>(m)] - ours.mcp[t][static_cast<size_t>(m)];
                e += d * d;
                // The original 32 kHz voice's frame through the converter's map: what the
                // conversion itself costs.
                double c = 0;
                for (size_t k = 0; k < orig.mcp[t].size(); ++k) c += warp[static_cast<size_t>(m)][k] * orig.mcp[t][k];
                e32 += (c - ours.mcp[t][static_cast<size_t>(m)]) * (c - ours.mcp[t][static_cast<size_t>(m)]);
            }
            // The usual distortion formula in dB. A squared difference of 0.0001 summed over the
            // coefficients gives 4.343 * sqrt(0.0002), about 0.061 dB.
            const double mcd = 10.0 / std::log(10.0) * std::sqrt(2.0 * e);
            // The mean takes in the edge frames as well; only the largest value is kept separately
            // for edges and middle.
            mcd_sum += mcd;
            // hts_engine drops the dynamic windows of the spectrum at the utterance's first and last
            // frames, as ours does for log F0 only: the pauses at both ends are counted apart.
            const bool edge = t < head_frames || t >= ours.voiced.size() - tail_frames;
            (edge ? mcd_edge : mcd_max) = std::max(edge ? mcd_edge : mcd_max, mcd);
            mcd32_sum += 10.0 / std::log(10.0) * std::sqrt(2.0 * e32);
        }
    }
    // Printed ahead of the checks, so the figures are there to read when one of the bounds below
    // is missed.
    printf("%zu utterances: duration leaves %zu/%zu phones, state leaves %zu/%zu; durations equal to hts_engine's "
           "in %zu/%zu states outside our duration rules (%zu more than a frame apart); %zu states turned and %zu "
           "damped by our voicing correction; voicing %zu/%zu frames; "
           "log F0 %.3f cents mean, %.3f largest over %zu voiced frames; mel-cepstral distortion %.4f dB mean, "
           "%.4f largest (%.3f at the utterances' edges; %.3f dB mean from the 32 kHz original through the map)\n",
           g_shared->labels.size(), dur_leaf_equal, phones, leaf_equal, states, dur_equal, plain_states, dur_far,
           corrected, damped, voicing_equal, frames, voiced_both ? cents_sum / static_cast<double>(voiced_both) : 0.0, cents_max,
           voiced_both, frames ? mcd_sum / static_cast<double>(frames) : 0.0, mcd_max, mcd_edge,
           frames ? mcd32_sum / static_cast<double>(frames) : 0.0);
    // Leaves and voicing must agree without exception, while the streams get small tolerances
    // because the two engines compute them separately.
    EXPECT_EQ(states, leaf_equal);
    EXPECT_EQ(phones, dur_leaf_equal);
    EXPECT_EQ(0u, dur_far);
    EXPECT_EQ(frames, voicing_equal);
    EXPECT_LT(cents_max, 4.3);
    // Had no frame been generated, this would be 0 / 0, and since a NaN is not less than anything
    // the check would fail rather than pass.
    EXPECT_LT(mcd_sum / static_cast<double>(frames), 0.105);
    EXPECT_LT(mcd_max, 1.0);
}

TEST_F(PublicVoice, WithTheCmuLexiconPocketsphinxHearsHarvardSentences) {
    // The high bound catches a dictionary that was read only in part as well as one that is not
    // installed.
    ASSERT_GT(g_shared->cmu_words, 100000u) << kCmuPath << " (scripts/install-deps.sh installs festlex-cmu)";
    ASSERT_EQ(kHarvardCount, g_shared->harvard.size());
    std::vector<std::string> expected;
    // The sentences serve twice, as the recogniser's grammar and as the expected result, so they
    // must be in the plain form words_of gives.
    for (const char* s : kHarvard) expected.push_back(words_of(s));
    std::string err;
    const std::vector<std::string> heard =
        pocketsphinx_reference::recognise(g_shared->harvard, expected, dir_.path(), &err);
    ASSERT_EQ("", err);
    ASSERT_EQ(kHarvardCount, heard.size());
    size_t right = 0;
    for (size_t i = 0; i < kHarvardCount; ++i) {
        right += heard[i] == expected[i];
        EXPECT_EQ(expected[i], heard[i]) << kHarvard[i];
    }
    printf("with the CMU lexicon (%zu words): %zu of %zu Harvard sentences recognised\n", g_shared->cmu_words, right,
           kHarvardCount);
}

// Word accuracy (1 - word errors / words) of the hypotheses against the sentences.
double word_accuracy(const std::vector<std::string>& heard, const std::vector<std::string>& said) {
    size_t words = 0, errors = 0;
    for (size_t i = 0; i < said.size(); ++i) {
        // A missing hypothesis is treated as empty, which makes each word of its sentence an
        // error.
        std::istringstream a(said[i]), b(i < heard.size() ? heard[i] : "");
        std::vector<std::string> r, h;
        for (std::string w; a >> w;) r.push_back(w);
        for (std::string w; b >> w;) h.push_back(w);
        // Word edit distance: d[x][y] is the fewest insertions, deletions and substitutions
        // between the first x words said and the first y heard. "the lazy dog" heard as "the dog"
        // costs one deletion, so 1 error in 3 words and an accuracy of about 0.67.
        std::vector<std::vector<size_t>> d(r.size() + 1, std::vector<size_t>(h.size() + 1));
        // The borders compare with nothing at all: x words against none are x deletions, and y
        // heard against none said are y insertions.
        for (size_t x = 0; x <= r.size(); ++x) d[x][0] = x;
        for (size_t y = 0; y <= h.size(); ++y) d[0][y] = y;
        for (size_t x = 1; x <= r.size(); ++x)
            for (size_t y = 1; y <= h.size(); ++y)
                d[x][y] = std::min({d[x - 1][y] + 1, d[x][y - 1] + 1, d[x - 1][y - 1] + (r[x - 1] == h[y - 1] ? 0 : 1)});
        // Words and errors are pooled over all sentences before dividing, so a long sentence
        // weighs more than a short one.
        words += r.size();
        errors += d[r.size()][h.size()];
    }
    // Extra words heard count as errors too, so the result can fall below 0. With no words at all
    // it is 0.
    return words ? 1.0 - static_cast<double>(errors) / static_cast<double>(words) : 0.0;
}

// pocketsphinx with its own language model, on our speech and on hts_engine's from the same
// labels and the same converted voice: the figures are printed, the comparison is the reader's.
TEST_F(PublicVoice, WordAccuracyOfOursAndHtsEngineWithTheLanguageModel) {
    const std::string voice16 = dir_.file("voice16.htsvoice");
    ASSERT_TRUE(ettstool::write_bytes(voice16, g_shared->rewarped));
    std::vector<std::string> said;
    std::vector<std::vector<short>> ours, theirs;
    // The index runs through kSentences and then kHarvard, the order in which the setup spoke
    // them. If the Harvard set was not spoken the loop ends early, and the size check after it
    // fails instead of an access going out of range.
    for (size_t i = 0; i < kSentenceCount + kHarvardCount && i < g_shared->utterances_of.size(); ++i) {
        said.push_back(words_of(i < kSentenceCount ? kSentences[i] : kHarvard[i - kSentenceCount]));
        ours.push_back(i < kSentenceCount ? g_shared->speech[i] : g_shared->harvard[i - kSentenceCount]);
        theirs.emplace_back();
        // A sentence may have been split into several utterances. hts_engine speaks each on its
        // own, and the pieces are joined to match our speech, which is one waveform per sentence.
        for (size_t u = g_shared->utterances_of[i].first; u < g_shared->utterances_of[i].second; ++u) {
            std::vector<std::string> hts_labels;
            for (const std::string& l : g_shared->labels[u]) hts_labels.push_back(htstool::engine_label_to_hts(l));
            const hts_engine_reference::VoiceRun r = hts_engine_reference::run_voice(voice16, hts_labels, true, true);
            ASSERT_EQ("", r.error);
            // Our speech is 16 kHz, so both sets must have this rate for the recogniser to treat
            // them alike.
            ASSERT_EQ(16000, r.rate);
            theirs.back().insert(theirs.back().end(), r.pcm.begin(), r.pcm.end());
        }
    }
    ASSERT_EQ(kSentenceCount + kHarvardCount, said.size());
    std::string err;
    // No list of sentences is passed here, unlike in the grammar tests, so the recogniser can
    // return any words and the result needs a word score rather than a plain match.
    const std::vector<std::string> a = pocketsphinx_reference::recognise_free(ours, &err);
    ASSERT_EQ("", err);
    const std::vector<std::string> b = pocketsphinx_reference::recognise_free(theirs, &err);
    ASSERT_EQ("", err);
    const double ours_acc = word_accuracy(a, said), theirs_acc = word_accuracy(b, said);
    printf("pocketsphinx with its language model on %zu sentences: word accuracy %.2f ours, %.2f hts_engine's\n",
           said.size(), ours_acc, theirs_acc);
    for (size_t i = 0; i < said.size(); ++i) printf("  %s\n    ours: %s\n    hts_engine: %s\n", said[i].c_str(), a[i].c_str(), b[i].c_str());
    EXPECT_GE(ours_acc, theirs_acc - 0.1);  // no worse than hts_engine on the same voice and labels
}

// The basic check of the whole chain with the writers' own lexicon: each sentence must be picked
// out of the six in the grammar, word for word.
TEST_F(PublicVoice, PocketsphinxHearsEverySentence) {
    std::vector<std::string> expected;
    for (const char* s : kSentences) expected.push_back(words_of(s));
    std::string err;
    const std::vector<std::string> heard =
        pocketsphinx_reference::recognise(g_shared->speech, expected, dir_.path(), &err);
    ASSERT_EQ("", err);
    // Asserted before the loop, which indexes heard by sentence number.
    ASSERT_EQ(kSentenceCount, heard.size());
    size_t right = 0;
    for (size_t i = 0; i < kSentenceCount; ++i) {
        right += heard[i] == expected[i];
        EXPECT_EQ(expected[i], heard[i]) << kSentences[i];
    }
    printf("pocketsphinx with a sentence grammar: %zu of %zu sentences recognised\n", right, kSentenceCount);
}

}  // namespace
