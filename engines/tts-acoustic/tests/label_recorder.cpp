/*
 * Wraps the engine's block synthesis so that the labels of each utterance are kept before the real
 * synthesis runs with the same arguments. The wrapper walks the utterance's phone list and passes
 * the synthesis result back unchanged.
 */
#include "label_recorder.h"

#include "etts_stage_install.h"
#include "tts_engine.h"

namespace acoustic_test {

const char* const kSltVoicePath =
    "/usr/share/festival/voices/us/cmu_us_slt_arctic_hts/hts/cmu_us_slt_arctic_hts.htsvoice";

namespace {

int (*g_shipped_block)(TTS*, TUTTERANCE*, int, unsigned char*, unsigned int*) = nullptr;

int recording_block(TTS* tts, TUTTERANCE* utt, int language, unsigned char* buf, unsigned int* len) {
    std::vector<std::string> labels;
    for (Element* p = utt ? utt->m_pPhone : nullptr; p; p = p->m_pNext) labels.emplace_back(p->m_szDesc);
    std::vector<std::vector<std::string>>& all = recorded_labels();
    if (!labels.empty() && (all.empty() || all.back() != labels)) all.push_back(labels);
    return g_shipped_block(tts, utt, language, buf, len);
}

}  // namespace

std::vector<std::vector<std::string>>& recorded_labels() {
    static std::vector<std::vector<std::string>> labels;
    return labels;
}

void install_shipped_stages_recording_labels() {
    etts_set_stages(nullptr);
    etts_install_shipped_stages();
    etts_stage_ops ops = etts_stages();
    // Saved before the replacement, since the wrapper calls through this pointer; if it held
    // recording_block itself, the call would never end.
    g_shipped_block = ops.synth_block;
    ops.synth_block = recording_block;
    etts_set_stages(&ops);
}

}  // namespace acoustic_test
