// A hand-rule member read as the polyphone engine reads it ("arti_rule" in the open text
// model), then the rules over a fixed sentence's words.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dyz_rules.h"
#include "etts_data_writer.h"
#include "front_end_tools.h"

namespace {

// 行人 | 长 | 银行 | 好 | 长: words of one and two syllables with their tags.
std::vector<etts::Utterance_word_dyz> sentence() {
    const char* words[] = {"\xD0\xD0\xC8\xCB", "\xB3\xA4", "\xD2\xF8\xD0\xD0", "\xBA\xC3", "\xB3\xA4"};
    const char* zy[][2] = {{"xing2", "ren2"}, {"chang2", ""}, {"yin2", "xing2"}, {"hao3", ""}, {"chang2", ""}};
    const char* tags[] = {"n", "a", "n", "a", "v"};
    std::vector<etts::Utterance_word_dyz> w(5);
    memset(static_cast<void*>(w.data()), 0, sizeof(etts::Utterance_word_dyz) * w.size());
    for (size_t i = 0; i < w.size(); ++i) {
        snprintf(w[i].wdStr, sizeof w[i].wdStr, "%s", words[i]);
        snprintf(w[i].tagStr, sizeof w[i].tagStr, "%s", tags[i]);
        w[i].nSyllable = static_cast<int32_t>(strlen(words[i]) / 2);
        w[i].pauseType = etts::PAUSE_WORD;
        for (int k = 0; k < w[i].nSyllable; ++k) {
            snprintf(w[i].zyArr[k], 10, "%s", zy[i][k]);
            w[i].zyTypeArr[k] = etts::ZY_TA_DICT_SYLL;
        }
    }
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string archive =
        ettstool::build_archive({{"arti_rule", std::string(reinterpret_cast<const char*>(data), size), false}});
    FILE* fp = fmemopen(&archive[0], archive.size(), "rb");
    if (!fp) return 0;
    etts::tts_handle = fp;
    etts::tts_handle_offset = 0;
    etts::tts_handle_len = static_cast<long>(archive.size());
    etts::ArtificialRule rules;
    if (rules.Read("null:arti_rule")) {
        std::vector<etts::Utterance_word_dyz> w = sentence();
        rules.RunRule(w.data(), static_cast<int>(w.size()));
    }
    rules.Free();
    etts::tts_handle = nullptr;
    fclose(fp);
    return 0;
}
