#pragma once
// A stand-in text stage for whole-engine runs of the acoustic side (tests and benchmarks): every
// two-byte character of a Chinese sentence, or every word of an English one after
// "<punc=english>", becomes one syllable read from a fixed list; the core's tree conversion and
// labeller build the phones and their labels.
#include "tts_engine.h"

namespace acoustic_test {

int reading_text_analysis(TTS* tts, char* text, TUTTERANCE* utt, char** next);

// The shipped table with the stand-in text libraries and this text stage in place of the
// front ends.
etts_stage_ops shipped_stages_with_reading_text();

}  // namespace acoustic_test
