#include "acoustic_text_stage.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "etts_stage_install.h"
#include "etts_stand_ins.h"
#include "tts_text.h"
#include "utterance_syllable.h"

namespace acoustic_test {

// A text stage for the whole-engine run: every two-byte character (Chinese) or word (English,
// after "<punc=english>") one syllable read from a fixed list, words of two syllables, a major
// phrase per six; the core's own tree conversion and labeller do the rest.
int reading_text_analysis(TTS* tts, char* text, TUTTERANCE* utt, char** next) {
    static const char* const kReading[] = {"ni3", "hao3", "shi4", "jie4", "zhong1", "guo2", "ren2", "min2"};
    const char kEng[] = "<punc=english>";
    const bool eng = strncmp(text, kEng, strlen(kEng)) == 0;
    char* p = eng ? text + strlen(kEng) : text;
    char* end = strstr(p, eng ? "." : "\xA1\xA3");
    // The end lies behind the closing mark, one byte or two; without a mark the sentence runs to
    // the end of the string.
    end = end ? end + (eng ? 1 : 2) : p + strlen(p);
    *next = end;
    // Record 0 stays zeroed and syllables start at 1, so a size of 1 later means that none was
    // found.
    std::vector<etts::Utterance_syllable> recs(1);
    memset(recs.data(), 0, sizeof recs[0]);
    while (p < end) {
        const bool hanzi = static_cast<unsigned char>(p[0]) >= 0xB0 && p[1];
        const bool letter = isalpha(static_cast<unsigned char>(p[0])) != 0;
        if (!(eng ? letter : hanzi)) {
            // Skip a two-byte character whole, so that its second byte is not taken for a first
            // one.
            p += static_cast<unsigned char>(p[0]) >= 0x80 && p[1] ? 2 : 1;
            continue;
        }
        etts::Utterance_syllable r;
        memset(&r, 0, sizeof r);
        memcpy(r.syllable, eng ? "\xBA\xBA" : p, 2);
        snprintf(r.zhuyin, sizeof r.zhuyin, "%s", kReading[(recs.size() - 1) % 8]);
        snprintf(r.tagStr, sizeof r.tagStr, "n");
        const size_t k = recs.size();
        // Syllables 1 to 6 get pauses 0, 1, 0, 1, 0, 3, and the pattern repeats from 7.
        r.pauseType = static_cast<etts::PAUSE_type>(k % 6 == 0 ? 3 : k % 2 == 0 ? 1 : 0);
        r.pauseType_ta = static_cast<etts::PAUSE_type>(k % 2 == 0 ? 1 : 0);
        recs.push_back(r);
        if (eng) {
            while (p < end && isalpha(static_cast<unsigned char>(p[0]))) ++p;
        } else {
            p += 2;
        }
    }
    tts->m_position_output.m_cur_sent_language_type = eng ? 2 : 0;
    // A sentence without syllables succeeds with no tree built; next has already moved past it.
    if (recs.size() == 1) return 0;
    // The last syllable closes the sentence whatever its position: seven syllables end in 3, 4.
    recs.back().pauseType = static_cast<etts::PAUSE_type>(4);
    recs.back().pauseType_ta = static_cast<etts::PAUSE_type>(1);
    TTEXT t{};
    t.p_mem_stack_handle = tts->p_mem_stack_array;
    t.SPFLAG = SP1_MODE;
    // Phoneme needs the tree, so it runs only after Convert has returned 0.
    if (Convert(&t, utt, recs.data(), static_cast<int>(recs.size())) != 0 || Phoneme(&t, utt) != 0) return 2;
    for (Element* s = utt->m_pSentence; s; s = s->m_pNext) s->m_Content.m_pSenContent->m_cLanguageType = eng ? 2 : 0;
    zq_tts_callback_set_sent_text_byte_num(static_cast<int>(end - text),
                                           zq_tts_callback_calc_text_word_num(text, static_cast<int>(end - text)));
    return 0;
}

etts_stage_ops shipped_stages_with_reading_text() {
    // The install builds on the current tables, so this call has to come before it.
    etts_set_stages(nullptr);
    etts_install_shipped_stages();
    etts_stage_ops ops = etts_stages();
    const etts_stage_ops text = etts_test::stand_in_stages();
    ops.text_lib_initial_chs = text.text_lib_initial_chs;
    ops.text_lib_uninitial_chs = text.text_lib_uninitial_chs;
    ops.text_initial_chs = text.text_initial_chs;
    ops.text_handle_chs_free = text.text_handle_chs_free;
    ops.text_set_sp_mode = text.text_set_sp_mode;
    ops.text_lib_initial_eng = text.text_lib_initial_eng;
    ops.text_lib_uninitial_eng = text.text_lib_uninitial_eng;
    ops.text_initial_eng = text.text_initial_eng;
    ops.text_handle_eng_free = text.text_handle_eng_free;
    ops.text_analysis = reading_text_analysis;
    return ops;
}

}  // namespace acoustic_test
