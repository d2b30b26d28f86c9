// A polyphone rule table member read as the polyphone engine reads it ("dyz_mix" in the open
// text model), then the rules over a fixed sentence's words.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dyz_rules.h"
#include "etts_data_writer.h"
#include "front_end_tools.h"
#include "fuzz_engine_memory.h"
#include "polyphone_tbl.h"

namespace {

// 行人 | 长 | 银行 | 好: two-syllable words and single characters, each a word.
std::vector<etts::Utterance_word_dyz> sentence() {
    // Six GBK characters of two bytes each, twelve bytes in all.
    const char* text = "\xD0\xD0\xC8\xCB\xB3\xA4\xD2\xF8\xD0\xD0\xBA\xC3";
    const char* zy[] = {"xing2", "ren2", "chang2", "yin2", "xing2", "hao3"};
    // One entry a character, nonzero where a word ends: 0 1 | 1 | 0 1 | 4 gives four words. Just
    // zero or nonzero is tested, so the 4 acts like a 1.
    const int ends[] = {0, 1, 1, 0, 1, 4};
    std::vector<etts::Utterance_syllable> r(7);
    memset(static_cast<void*>(r.data()), 0, sizeof(etts::Utterance_syllable) * r.size());
    // Record 0 stays zeroed and the characters start at record 1, so character i lies at 2 * (i -
    // 1): record 6 copies bytes 10 and 11.
    for (int i = 1; i < 7; ++i) {
        memcpy(r[i].syllable, text + 2 * (i - 1), 2);
        snprintf(r[i].zhuyin, sizeof r[i].zhuyin, "%s", zy[i - 1]);
        snprintf(r[i].tagStr, sizeof r[i].tagStr, "%s", i % 2 ? "n" : "v");
        r[i].zyType = etts::ZY_TA_DICT_SYLL;
        r[i].syntaxType = ends[i - 1] ? etts::SYNTAX_BASIC_WORD : etts::SYNTAX_SYLLABLE;
    }
    std::vector<etts::Utterance_word_dyz> w(256);
    const int n = etts::UtteranceDYZ().Utterance2DYZ(r.data(), 7, w.data(), 256, 0);
    // Cuts the 256 slots down to the words written; a zero or negative result gives an empty
    // sentence.
    w.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_engine_memory();
    std::string archive =
        ettstool::build_archive({{"dyz_mix", std::string(reinterpret_cast<const char*>(data), size), false}});
    FILE* fp = fmemopen(&archive[0], archive.size(), "rb");
    if (!fp) return 0;
    etts::tts_handle = fp;
    etts::tts_handle_offset = 0;
    etts::tts_handle_len = static_cast<long>(archive.size());
    etts::PolyphoneTbl tbl;
    if (tbl.Read("null:dyz_mix")) {
        // The sentence is converted on the first run that loads a table and then kept. Correct
        // gets a fresh copy each time, so changes made in one run can't reach the next.
        static const std::vector<etts::Utterance_word_dyz> words = sentence();
        std::vector<etts::Utterance_word_dyz> w = words;
        tbl.Correct(w.data(), static_cast<int>(w.size()));
    }
    tbl.Free();
    etts::tts_handle = nullptr;
    fclose(fp);
    return 0;
}
