/*
 * Supplies a table of engine functions with fixed, predictable answers, so that tests can check
 * how the engine calls its analysers. Control enters through the function pointers that
 * analyser_stand_ins hands out; each processing call notes itself in one global record before it
 * answers. The same record holds the switches that make a step fail, which the functions read at
 * call time. Tests therefore fetch the table first, since that resets the record, then set
 * switches and read the log through analyser_knobs.
 */
#include "analyser_stand_ins.h"

#include <cstdio>
#include <cstring>

#include "front_end_tools.h"

namespace etts_test {

namespace {

AnalyserKnobs g_analyser_knobs;
struct Engine {
    int kind;
};

// Shared by the three engine kinds, so live_engines is their total; a value above zero at the end
// of a test means that something was not destroyed.
void* create() {
    ++g_analyser_knobs.live_engines;
    return new Engine{0};
}
void destroy(void* e) {
    if (!e) return;
    --g_analyser_knobs.live_engines;
    delete static_cast<Engine*>(e);
}

// Index 0 means known and -1 unknown; null, empty and ASCII text are unknown.
int word_index(void*, const char* word) { return word && static_cast<unsigned char>(word[0]) >= 0x80 ? 0 : -1; }
// A mode 1 call is recorded even when it is set to fail, so a test can see that it was attempted.
int ta_initial(void*, const char* prefix, int mode) {
    if (mode == 1)
        g_analyser_knobs.dictionaries.push_back(std::string("add ") + (prefix ? prefix : "(null)") +
                                                (etts::tts_handle ? " shared" : ""));
    return g_analyser_knobs.fail_ta_initial ? 0 : 1;
}
int ta_free(void*) { return 1; }
int ta_del_dict(void*, const char* name) {
    g_analyser_knobs.dictionaries.push_back(std::string("del ") + (name ? name : "(null)"));
    return 1;
}
int ta_crf(void*) { return g_analyser_knobs.crf ? 1 : 0; }

// Record 0 contributes its punctuation but no syllable, so marks that open the sentence are kept.
// Mark numbers outside the table, or without a text, are passed over.
std::string text_of(const etts::Utterance_syllable* utt, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) {
        // The length limit of 2 takes one GBK character without relying on a terminator.
        if (i > 0) s.append(utt[i].syllable, strnlen(utt[i].syllable, 2));
        for (int k = 0; k < utt[i].nPunc && k < 10; ++k) {
            int m = utt[i].puncArr[k];
            if (m > 0 && m < etts::TN_BEGIN && etts::PUNC_set[m]) s += etts::PUNC_set[m];
        }
    }
    return s;
}

// Types 0 and 2 write "ni3" and type 1 writes "hao3", so a test can tell from the reading which
// pass filled a record. Record 0 gets no reading.
int ta_process(void*, etts::Utterance_syllable* utt, int count, int type) {
    g_analyser_knobs.calls.push_back("ta" + std::to_string(type));
    if (type < 0 || type > 2 || !utt) return 0;
    if (type != 1) g_analyser_knobs.sentences.push_back(text_of(utt, count));
    for (int i = 1; i < count; ++i) {
        etts::Utterance_syllable& r = utt[i];
        snprintf(r.zhuyin, sizeof r.zhuyin, "%s", type == 1 ? "hao3" : "ni3");
        r.zyType = type == 1 ? etts::ZY_TA_DICT_WORD : etts::ZY_TA_DICT_SYLL;
        snprintf(r.tagStr, sizeof r.tagStr, "n");
        // Words end at even positions and at the last record: a count of 6 ends words at 2, 4 and
        // 5, the last one being a single syllable.
        bool end = i % 2 == 0 || i == count - 1;
        r.syntaxType = end ? etts::SYNTAX_BASIC_WORD : etts::SYNTAX_SYLLABLE;
        // Only the weakest pause is raised, so a stronger one set earlier survives; the copy on
        // the next line must come after this.
        if (r.pauseType == etts::PAUSE_SYLLABLE && end) r.pauseType = etts::PAUSE_WORD;
        r.pauseType_ta = r.pauseType;
    }
    if (count > 0) utt[0].pauseType_ta = etts::PAUSE_SYLLABLE;
    return 1;
}

// Makes one token per character with its byte offset: "a" followed by a two-byte character gives
// offsets 0 and 1, lengths 1 and 2. A lone lead byte at the end is one byte long.
int tag(void*, const char* text, pos_token_t* tokens, int capacity, int type) {
    if (!text || !tokens || type != 1) return 0;
    int n = 0;
    for (const char* p = text; *p;) {
        int len = static_cast<unsigned char>(*p) >= 0x80 && p[1] ? 2 : 1;
        // Too many characters fail the whole call instead of returning a partial list.
        if (n >= capacity) return 0;
        memcpy(tokens[n].buffer, p, static_cast<size_t>(len));
        tokens[n].buffer[len] = '\0';
        tokens[n].offset = static_cast<uint32_t>(p - text);
        tokens[n].length = static_cast<uint32_t>(len);
        tokens[n].type = 1;
        ++n;
        p += len;
    }
    return n;
}

int pl_initial(void*, const char*, void*, int) { return 1; }
// A count of 25 gets a phrase at 10, an intonation phrase at 20 and the sentence end at 24.
// Existing pauses of phrase strength or more are left alone, apart from the last record's.
int pl_process(void*, etts::Utterance_syllable* utt, int count) {
    g_analyser_knobs.calls.push_back("pl");
    if (!utt || count < 2) return 0;
    // Long runs get phrase breaks, so that every phrase fits its tree element.
    for (int i = 10; i < count - 1; i += 10)
        if (utt[i].pauseType < etts::PAUSE_PHRASE)
            utt[i].pauseType = i % 20 == 0 ? etts::PAUSE_INTONATION_PHRASE : etts::PAUSE_PHRASE;
    utt[count - 1].pauseType = etts::PAUSE_SENTENCE;
    return 1;
}
void pl_free(void*) {}

int dyz_initial(void*, const char*) { return 1; }
// The pass is logged with its mode even when it fails.
int dyz_process(void*, etts::Utterance_syllable*, int* count, int, int mode) {
    g_analyser_knobs.calls.push_back("dyz" + std::to_string(mode));
    return !g_analyser_knobs.fail_dyz && count && *count > 0 ? 1 : 0;
}
void dyz_free(void*) {}

}  // namespace

AnalyserKnobs& analyser_knobs() { return g_analyser_knobs; }

etts_analyser_ops analyser_stand_ins() {
    // Assigned in place, so references obtained earlier from analyser_knobs stay valid but see
    // cleared values.
    g_analyser_knobs = AnalyserKnobs{};
    etts_analyser_ops ops{};
    ops.ta_get_word_index = word_index;
    ops.ta_create = create;
    ops.ta_destroy = destroy;
    ops.ta_initial = ta_initial;
    ops.ta_process_utt = ta_process;
    ops.is_ta_exist_crf_model = ta_crf;
    ops.ta_engine_free = ta_free;
    ops.ta_engine_del_dict = ta_del_dict;
    ops.Tag = tag;
    ops.pl_create = create;
    ops.pl_destroy = destroy;
    ops.pl_initial = pl_initial;
    ops.pl_process_utt = pl_process;
    ops.pl_free = pl_free;
    ops.dyz_create = create;
    ops.dyz_destroy = destroy;
    ops.dyz_initial = dyz_initial;
    ops.dyz_process_utt = dyz_process;
    ops.dyz_free = dyz_free;
    return ops;
}

}  // namespace etts_test
