#pragma once
// The engine core reaches the pinyin tables through its service record; this fills it.
#include "tts_text.h"

void ta_fill_pinyin_ops(etts_pinyin_ops* ops);
