/*
 * Runs texts through the real engine and records what reaches the acoustic back end. open_engine
 * copies the shipped stage table and puts recording_block in its synth_block slot; during read, a
 * call there turns the utterance tree into text and then goes on to the shipped block. read and
 * phrases join the entries collected in g_read and g_phrases. Those lists and the saved pointer
 * are shared by the whole process, so one engine is recorded at a time, and close_engine clears
 * the lists.
 */
#include "whole_engine_reader.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <cctype>

#include "chinese_lexicon.h"
#include "etts_data_writer.h"
#include "etts_stage_install.h"
#include "hts_voice_writer.h"
#include "tn_data_writer.h"
#include "tts_engine.h"
#include "tts_text.h"
#include "whole_engine_text.h"

namespace acoustic_test {
namespace {

int (*g_shipped_block)(TTS*, TUTTERANCE*, int, unsigned char*, unsigned int*) = nullptr;
// One entry per utterance: "en: word word" or "zh: syllable syllable".
std::vector<std::string> g_read;
// One entry per Chinese utterance: its syllables, " / " between its major phrases.
std::vector<std::string> g_phrases;

// Climbs the parents; null where no major phrase lies above the syllable.
const Element* major_phrase_of(const Element* syllable) {
    const Element* e = syllable;
    while (e && e->m_cType != ELEM_MAJOR_PHRASE) e = e->m_pParent;
    return e;
}

std::string phrases_of(TUTTERANCE* utt) {
    std::string out;
    const Element* phrase = nullptr;
    for (Element* s = utt->m_pSyllable; s && s->m_cType == ELEM_SYLLABLE; s = s->m_pNext) {
        const Element* m = major_phrase_of(s);
        // Three syllables with a phrase break after the second give "a b / c"; the first gets no
        // separator because out is still empty.
        if (!out.empty()) out += m != phrase ? " / " : " ";
        phrase = m;
        out += s->m_Content.m_pSylContent->m_Pron.m_szDesc;
    }
    return out;
}

std::string reading_of(TUTTERANCE* utt) {
    std::string out;
    const Element* sentence = utt->m_pSentence;
    // A missing sentence or content falls through to the English words.
    if (sentence && sentence->m_Content.m_pSenContent && sentence->m_Content.m_pSenContent->m_cLanguageType == 0) {
        for (Element* s = utt->m_pSyllable; s && s->m_cType == ELEM_SYLLABLE; s = s->m_pNext)
            out += std::string(out.empty() ? "" : " ") + s->m_Content.m_pSylContent->m_Pron.m_szDesc;
        return "zh: " + out;
    }
    for (Element* w = utt->m_pWord; w && w->m_cType == ELEM_WORD; w = w->m_pNext) {
        std::string word = w->m_szDesc;
        // tolower is undefined for negative values other than EOF, hence the cast to unsigned
        // char.
        for (char& c : word) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        out += (out.empty() ? "" : " ") + word;
    }
    return "en: " + out;
}

int recording_block(TTS* tts, TUTTERANCE* utt, int language, unsigned char* buf, unsigned int* len) {
    if (utt && utt->m_pPhone) {
        const std::string r = reading_of(utt);
        // The back end is called for every block of one utterance.
        if (g_read.empty() || g_read.back() != r) {
            g_read.push_back(r);
            if (r.compare(0, 4, "zh: ") == 0) g_phrases.push_back(phrases_of(utt));
        }
    }
    return g_shipped_block(tts, utt, language, buf, len);
}

int discard(char*, unsigned int, int, void*) { return 0; }

}  // namespace

const std::vector<std::string>& debian_lexicon() {
    static const std::vector<std::string>* lexicon = [] {
        std::string error;
        auto* lines = new std::vector<std::string>(
            ettstool::debian_chinese_lexicon_lines(ettstool::ChineseLexiconOptions{}, &error));
        // The initialiser runs once, so a later caller gets the empty list without this failure;
        // open_engine asserts on it.
        if (lines->empty()) ADD_FAILURE() << error;
        return lines;
    }();
    return *lexicon;
}

std::string gb18030(const std::string& utf8) {
    iconv_t cd = iconv_open("GB18030", "UTF-8");
    // Twice the length is enough: a two-byte UTF-8 character can need four bytes in GB18030, the
    // worst growth.
    std::string out(utf8.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    char* at = &out[0];
    size_t in_left = utf8.size(), out_left = out.size();
    const size_t rc = iconv(cd, &in, &in_left, &at, &out_left);
    iconv_close(cd);
    EXPECT_NE(static_cast<size_t>(-1), rc) << utf8;
    out.resize(out.size() - out_left);
    return out;
}

void WholeEngineReader::open_engine(bool lexicon, bool english) {
    files_ = write_whole_engine_models(dir_.path(), htstool::preset("small"));
    if (lexicon) {
        ASSERT_FALSE(debian_lexicon().empty());
        ASSERT_TRUE(ettstool::write_bytes(files_.chs_text,
                                          tntool::text_model(ettstool::whole_engine_chs_text_members(debian_lexicon()))));
    }
    etts_set_stages(nullptr);
    etts_install_shipped_stages();
    etts_stage_ops ops = etts_stages();
    // Saved before the slot is replaced; taken afterwards, it would make recording_block call
    // itself without end.
    g_shipped_block = ops.synth_block;
    ops.synth_block = recording_block;
    etts_set_stages(&ops);
    ASSERT_EQ(0, zq_etts_engine_init(files_.chs_text.c_str(), files_.chs_speech.c_str(), &h_));
    if (english) {
        ASSERT_EQ(0, zq_etts_engine_eng_init(files_.eng_text.c_str(), files_.eng_speech.c_str(), h_));
    }
    ASSERT_EQ(0, zq_etts_set_param(h_, TTS_PARAM_OUTPUT_CALLBACK, reinterpret_cast<unsigned long>(discard)));
    ASSERT_EQ(0, zq_etts_set_param(h_, TTS_PARAM_VOCODER_OPTIM_LEVEL, 1));
}

void WholeEngineReader::close_engine() {
    // h_ is still 0 when open_engine stopped before the init call, and gtest runs TearDown even
    // then.
    if (h_) {
        EXPECT_EQ(0, zq_etts_engine_uninit(h_));
    }
    etts_set_stages(nullptr);
    etts_set_pinyin_ops(nullptr);
    etts_set_analyser_ops(nullptr);
    g_read.clear();
    g_phrases.clear();
}

std::string WholeEngineReader::read(const std::string& text) {
    g_read.clear();
    g_phrases.clear();
    const int rc = zq_etts_synthesis(h_, text.c_str(), static_cast<int>(text.size()), nullptr);
    std::string out = rc == 0 ? "" : "failed " + std::to_string(rc) + ": ";
    // After "failed 3: " the trailing blank keeps " | " from standing before the first reading.
    for (const std::string& r : g_read) out += (out.empty() || out.back() == ' ' ? "" : " | ") + r;
    return out;
}

std::string WholeEngineReader::phrases(const std::string& text) {
    const std::string r = read(text);
    // A failure is returned as read worded it, so it cannot pass for an empty phrasing.
    if (r.compare(0, 7, "failed ") == 0) return r;
    std::string out;
    for (const std::string& p : g_phrases) out += (out.empty() ? "" : " | ") + p;
    return out;
}

}  // namespace acoustic_test
