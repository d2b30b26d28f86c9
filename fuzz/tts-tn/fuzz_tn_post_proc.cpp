// Normalised text through the segment cut, the letter pass, the dictionary filter and the
// conversion to syllable records, segment by segment as the engine drives them.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_engine_memory.h"
#include "post_proc_tn.h"
#include "tts_output.h"
#include "tts_text.h"
#include "utterance_tn.h"

namespace {
int every_character_known(void*, const char* word) { return word[0] == '\xB0' ? -1 : 0; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_engine_memory();
    static const etts_analyser_ops ops = [] {
        etts_analyser_ops o{};
        o.ta_get_word_index = every_character_known;
        return o;
    }();
    etts_set_analyser_ops(&ops);
    static callback_position_output pos;
    memset(&pos, 0, sizeof pos);
    // The engine's remainder buffer holds 4096 bytes; the input also seeds the progress text.
    size_t n = size < PostProcTN::kSenNextBytes - 1 ? size : PostProcTN::kSenNextBytes - 1;
    memcpy(pos.m_all_org_text, data, n < 1024 ? n : 1024);
    g_position_output = &pos;
    std::vector<char> source(PostProcTN::kSenNextBytes, 0), target(PostProcTN::kTargetBytes),
        next(PostProcTN::kSenNextBytes), letters(PostProcTN::kLetterBytes), spelled(PostProcTN::kTargetBytes),
        filtered(PostProcTN::kTargetBytes);
    memcpy(source.data(), data, n);
    PostProcTN pp;
    UtteranceTN utn;
    for (int segment = 0; segment < 64 && source[0]; ++segment) {
        std::fill(target.begin(), target.end(), 0);
        std::fill(next.begin(), next.end(), 0);
        std::fill(letters.begin(), letters.end(), 0);
        if (!pp.tn_text_normalize(source.data(), target.data(), next.data())) break;
        if (pp.ReplaceLetterWord(target.data(), spelled.data(), letters.data())) {
            int count = pp.DeleteNonDict(spelled.data(), filtered.data(), nullptr);
            std::vector<etts::Utterance_syllable> utt(static_cast<size_t>(count) + 1);
            memset(utt.data(), 0, utt.size() * sizeof(etts::Utterance_syllable));
            utn.TN2Utterance(filtered.data(), letters.data(), utt.data(), count + 1);
        }
        if (strcmp(next.data(), source.data()) == 0) break;  // text the English path takes
        memcpy(source.data(), next.data(), PostProcTN::kSenNextBytes);
    }
    g_position_output = nullptr;
    etts_set_analyser_ops(nullptr);
    return 0;
}
