/*
 * Builds the three tables in a local copy and hands them to the core only after the last filler
 * has run. Four of the six fillers write to the same stage table, so their order decides which one
 * wins an entry that two of them set.
 */
#include "etts_stage_install.h"

#include "eng_analysis.h"
#include "hts_synth.h"
#include "pinyin_ops.h"
#include "ta_engine.h"
#include "text_chs.h"
#include "tts_engine.h"
#include "tts_text.h"
#include "TTS/Common/zqs_TTSSpeechDecoder.h"

namespace {

// Every table of the core that a stage library fills.
struct ShippedTables {
    etts_stage_ops stages;
    etts_pinyin_ops pinyin;
    etts_analyser_ops analyser;
};

using Filler = void (*)(ShippedTables&);

// One line per stage library's filler.
const Filler kFillers[] = {
    [](ShippedTables& t) { acoustic_fill_stage_ops(&t.stages); },
    [](ShippedTables& t) { ta_fill_pinyin_ops(&t.pinyin); },
    [](ShippedTables& t) { etts_fill_analyser_ops(&t.analyser); },
    [](ShippedTables& t) { tts_tn_fill_stages(t.stages); },
    [](ShippedTables& t) { tts_eng_fill_stages(t.stages); },
    [](ShippedTables& t) { zl_synthesis_fill_stages(t.stages); },
};

}  // namespace

void etts_install_shipped_stages() {
    // Starting from the current tables means an entry that no filler writes goes back unchanged.
    ShippedTables t{etts_stages(), etts_pinyin(), etts_analyser()};
    for (Filler fill : kFillers) fill(t);
    etts_set_stages(&t.stages);
    etts_set_pinyin_ops(&t.pinyin);
    etts_set_analyser_ops(&t.analyser);
}
