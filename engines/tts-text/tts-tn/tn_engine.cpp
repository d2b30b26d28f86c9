/*
 * Normalises Chinese text in two phases. engine_parse_txt puts a whole input through the tagging
 * rules and then the pause rules. get_engine_utt then takes the result one segment per call, turns
 * the segment into an array of syllable records and passes those through the number reading rules.
 * The segment buffers and the loaded rules belong to the engine, so Initial has to succeed first
 * and one engine works on one segment at a time.
 */
#include "tn_engine.h"

#include <cstdio>
#include <cstring>

#include "front_end_tools.h"
#include "mem_pool_tts.h"
#include "tts_engine.h"
#include "tts_error.h"
#include "tts_text.h"

TNEngine::TNEngine() : tbl(nullptr), pTA(nullptr), _txt_data_version(0), poi_handle(nullptr) {
    _tn_segment_next[0] = TN_Rule[0] = Funcdatadir[0] = PL_Rule[0] = '\0';
}

// The stages run in this order and stop at the first failure. InitialTN comes first because it
// fills _map_data, to which InitialDH only passes on a pointer.
bool TNEngine::Initial(const char* fn, TAEngine* ta, int languageMode, int txt_data_version) {
    _txt_data_version = txt_data_version;
    return InitialTN(fn, ta, languageMode) && InitialDH() && InitialPL();
}

bool TNEngine::InitialTN(const char* fn, TAEngine* ta, int languageMode) {
    if (!fn || !ta) {
        ttsERROR(21, "TNEngine::InitialTN", "Error! no text analyser\n");
        return false;
    }
    // Both names are the caller's prefix plus a colon, so the prefix "a" gives "a:ruleCHTN.txt"
    // and "a:". A non-zero result is taken as a name that does not fit.
    if (etts::tts_snprintf(TN_Rule, sizeof TN_Rule, "%s:ruleCHTN.txt", fn) != 0 ||
        etts::tts_snprintf(Funcdatadir, sizeof Funcdatadir, "%s:", fn) != 0) {
        ttsERROR(21, "TNEngine::InitialTN", "Error! prefix too long\n");
        return false;
    }
    postag.Initial(ta);
    _map_data.Initial(_txt_data_version);
    _map_data.Read(Funcdatadir);
    rule_tables_.Initial(_txt_data_version);
    // Without the tables every context reader takes its default reading: a text model may
    // come without them, so this is no failure and is not reported as one.
    rule_tables_.Read(Funcdatadir);
    tbl = &rule_tables_;
    // func is given pointers to the map and the tables, so both are loaded first; regexTN in turn
    // is given func.
    func.func_initial(&_map_data, tbl, ta, languageMode, _txt_data_version);
    regexTN.Initial(&func);
    regexTN.Read(TN_Rule);  // without TN rules the text passes untagged
    pTA = ta;
    return true;
}

bool TNEngine::InitialDH() {
    funcdh.Initial(&_map_data);
    regexDH.Initial(&funcdh);
    if (regexDH.tn_dh_exist("null:ruleCHDH.txt")) regexDH.regex_dh_read("null:ruleCHDH.txt", &regexDH._tn_dh_default);
    if (regexDH.tn_dh_exist("null:ruleCHDH_QORVALTIKI.txt"))
        regexDH.regex_dh_read("null:ruleCHDH_QORVALTIKI.txt", &regexDH._tn_dh_qorvaltiki);
    poi_handle = nullptr;
    return true;
}

bool TNEngine::InitialPL() {
    snprintf(PL_Rule, sizeof PL_Rule, "%s", "null:ruleCHPL.txt");
    funcpl.Initial();
    regexPL.Initial(&funcpl);
    regexPL.Read(PL_Rule);  // without PL rules the pass is off
    return true;
}

bool TNEngine::parse_txt_tn(const char* input, char* output, const int OUT_BUF_SIZE) {
    int rc = regexTN.parse_txt(&postag, input, output, OUT_BUF_SIZE);
    output_full_ = rc == etts::RegexTN::kOutputFull;
    return rc == 0;
}

bool TNEngine::ParseTxtPL(const char* input, char* output) {
    return regexPL.ParseTxt(input, output, kOutBufBytes) == 0;
}

bool TNEngine::engine_parse_txt(const char* parse_in, char* parse_out) {
    if (!parse_in || !parse_out) return false;
    static_assert(kOutBufBytes == 4096, "both passes are bounded by the caller's buffer");
    // Both passes write to local buffers and parse_out is filled only by the final copy, so a
    // failed call leaves it as it was.
    char tn[kOutBufBytes] = {};
    char pl[kOutBufBytes] = {};
    output_full_ = false;
    if (!parse_txt_tn(parse_in, tn, kOutBufBytes)) {
        // Text too dense for the output is no error of its own: the caller can cut it shorter.
        if (!output_full_) ttsERROR(8, "TNEngine::engine_parse_txt", "Error! the text rules failed\n");
        return false;
    }
    if (!ParseTxtPL(tn, pl)) {
        // The pause marks would not fit: the text goes on without them.
        ttsERROR(8, "TNEngine::engine_parse_txt", "Error! pause rules overflow, text kept unpaused\n");
        memcpy(parse_out, tn, strlen(tn) + 1);
        return true;
    }
    memcpy(parse_out, pl, strlen(pl) + 1);
    return true;
}

// Builds the records of one segment. parse_str must not point into _tn_segment_next, because that
// buffer is cleared before the text is read; pass a copy of the remainder. On success the caller
// owns *pUtt, on failure it stays null.
int TNEngine::get_tn_utt(char* parse_str, char** parse_segment_next, etts::Utterance_syllable** pUtt, int& nUtt) {
    nUtt = 0;
    *pUtt = nullptr;
    memset(cut_, 0, sizeof cut_);
    memset(letter_text_, 0, sizeof letter_text_);
    memset(filtered_, 0, sizeof filtered_);
    memset(letters_, 0, sizeof letters_);
    memset(_tn_segment_next, 0, sizeof _tn_segment_next);
    if (!parse_str) return -1;
    if (!txtProc.tn_text_normalize(parse_str, cut_, _tn_segment_next)) {
        ttsERROR(8, "TNEngine::get_tn_utt", "Error! the sentence cannot be cut from the normalised text\n");
        return -1;
    }
    *parse_segment_next = _tn_segment_next;
    // The remainder has already been handed out, so the caller can go on to the next segment
    // although this one is empty.
    if (!cut_[0]) return -1;
    if (!txtProc.ReplaceLetterWord(cut_, letter_text_, letters_, &_map_data)) {
        ttsERROR(8, "TNEngine::get_tn_utt", "Error! the letters of the sentence cannot be spelled\n");
        return -1;
    }
    if (!letter_text_[0]) return -1;
    int n = txtProc.DeleteNonDict(letter_text_, filtered_, pTA);
    nUtt = n;
    if (n <= 0) return -1;
    // One record more than the count, for the head record: a count of 5 gives 6 records.
    nUtt = n + 1;
    auto* utt = static_cast<etts::Utterance_syllable*>(
        etts::MemPool_tts::Alloc1d(n + 1, static_cast<int>(sizeof(etts::Utterance_syllable)), 1));
    if (!utt) {
        ttsERROR(1, "TNEngine::get_tn_utt", "Error! Malloc failed!\n");
        return -1;
    }
    memset(utt, 0, sizeof(etts::Utterance_syllable) * static_cast<size_t>(n + 1));
    if (!uttTN.TN2Utterance(filtered_, letters_, utt, n + 1)) {
        ttsERROR(22, "TNEngine::get_tn_utt", "Error! the tagged text cannot become syllables\n");
        etts::MemPool_tts::Free1d(utt, 1);
        return -1;
    }
    *pUtt = utt;
    return 0;
}

// The persona speaker gets the persona rules if they are loaded and otherwise the general ones;
// other speakers get the general ones. With neither set loaded the pointer is null and the result
// still true, which GetUttDH takes as nothing to do.
bool TNEngine::get_active_tn_dh_model() {
    etts::RegexDH& dh = regexDH;
    bool persona = dh._tn_dh_qorvaltiki.flag_exist != 0, general = dh._tn_dh_default.flag_exist != 0;
    if (g_e_speaker == kEttsDhPersonaSpeaker && persona) {
        dh._p_active_tn_dh = &dh._tn_dh_qorvaltiki;
        return true;
    }
    if (general) {
        dh._p_active_tn_dh = &dh._tn_dh_default;
        return true;
    }
    if (!persona) {
        dh._p_active_tn_dh = nullptr;
        return true;
    }
    return false;  // only the persona's rules, for another speaker
}

bool TNEngine::parse_txtdh(const char* input, char* output, const int OUT_BUF_SIZE) {
    return regexDH.parse_txt(input, output, OUT_BUF_SIZE) == 0;
}

// Joins the records into a sentence, runs the active rules over it and writes the outcome back
// into the same array, whose record count stays fixed because nUtt is passed by value.
int TNEngine::GetUttDH(etts::Utterance_syllable* pUtt, int nUtt) {
    char sentence[etts::RegexDH::kSentenceBytes] = {};
    if (!regexDH.utterance_to_sent(pUtt, nUtt, sentence)) return -1;
    if (!get_active_tn_dh_model()) return -1;
    if (!regexDH._p_active_tn_dh) return 0;
    char out[kOutBufBytes] = {};
    if (!parse_txtdh(sentence, out, kOutBufBytes)) return -1;
    if (!regexDH.sent_to_utterance(pUtt, nUtt, out, kOutBufBytes)) return -1;
    return 0;
}

// The returned array comes from MemPool_tts and is the caller's to release with Free1d, as done
// here on failure.
etts::Utterance_syllable* TNEngine::get_engine_utt(char* parse_str, char** parse_segment_next, int& nUtt) {
    nUtt = 0;
    if (!parse_segment_next) return nullptr;
    etts::Utterance_syllable* utt = nullptr;
    if (get_tn_utt(parse_str, parse_segment_next, &utt, nUtt) != 0 || !utt) return nullptr;
    if (GetUttDH(utt, nUtt) != 0) {
        ttsERROR(8, "TNEngine::get_engine_utt", "Error! the number reading pass failed\n");
        etts::MemPool_tts::Free1d(utt, 1);
        return nullptr;
    }
    return utt;
}

bool TNEngine::FreeTN() {
    _map_data.Free();
    postag.Free();
    func.func_free();
    regexTN.Free();
    rule_tables_.Free();
    tbl = nullptr;
    pTA = nullptr;
    return true;
}

bool TNEngine::free_dh() {
    _map_data.Free();
    funcdh.Free();
    regexDH.regex_dh_free();
    return true;
}

bool TNEngine::FreePL(bool freeFlag) {
    _map_data.Free();
    funcpl.Free();
    regexPL.Free(freeFlag);
    return true;
}

// All three stages are released before their results are combined, so a false from one would not
// skip the others. _map_data.Free runs three times here and has to tolerate that.
bool TNEngine::Free() {
    bool a = FreeTN();
    bool b = free_dh();
    bool c = FreePL(true);
    return a && b && c;
}
