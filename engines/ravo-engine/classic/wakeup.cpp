/*
 * Listens for wake words in a stream of PCM samples. Initial loads the resource sections, taking
 * its settings from the f_7 parameter file if there is one and from a numbered mode otherwise;
 * BuildNet then turns the words into slot lists, builds the net and sets up the decoder and the
 * speech detector. Decode cuts the audio into pieces, and DecodeChunk runs detector and decoder
 * over them and compares the recognised text with the words. State carries over from call to call
 * (pending samples, recent audio, a replay flag, the look-ahead state), so Reset belongs between
 * unrelated streams. Initial must succeed before Decode, and Free returns the object to a state
 * from which it can be initialised again.
 */
#include "wakeup.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ravo_log.h"
#include "ravo_util.h"
#include "sentence.h"

namespace {

const char kWordError[] = "Wakeup Word Error! Check your wakeup words.\n";

// "%s:f_N_wakeup", or the bare "%s:f_N" when the first is not in the resource.
std::string section(const char* path, int n) { return TaskSection(path, "f_" + std::to_string(n), "_wakeup"); }

// One slot list: remembers up to 200 distinct entries.
struct SlotList {
    explicit SlotList(std::string* o) : out(o) {}
    std::string* out;
    std::vector<std::string> seen;
    bool any = false;
    bool has(const std::string& e) const { return std::find(seen.begin(), seen.end(), e) != seen.end(); }
    void add(const std::string& e) {
        if (has(e)) return;
        // Past 200 entries, or above 49 bytes, an entry is still written but not remembered, so a
        // repeat of it would be written again.
        if (seen.size() < 200 && e.size() <= 49) seen.push_back(e);
        *out += e + " |\n";
        any = true;
    }
};

}  // namespace

// The search settings match those the mode-based Initial starts from. callerMode_ -1 keeps
// SetParamsAccordingWithEnvironment without effect until a caller asks for mode 12.
WakeUp::WakeUp()
    : elapsed(0.0f),
      history_{},
      replay_(0),
      words_{},
      wordNum_(0),
      beam_(800),
      prunThres_(10000),
      nbestInner_(10),
      nbestInnerOld_(4),
      nbestOuter_(8),
      nbestOuterOld_(4),
      relaxScore_(5000),
      relaxThres_(5000),
      pathWeight_(500),
      frameSkip_(1),
      filter_(100),
      lookAhead_(0),
      mode_(0),
      apm_(nullptr),
      ready_(0),
      pending_(0),
      pendingSamples_{},
      params_(nullptr),
      environment_(0),
      callerMode_(-1),
      work_{} {}

WakeUp::~WakeUp() { Free(); }

// Returns 0 on success and a negative value otherwise; a failure after the argument checks and the
// path limit frees whatever was loaded. The caller's mode is remembered even when f_7 supplies the
// settings, because the environment switch depends on it.
int WakeUp::Initial(const char* words, const char* path, int mode) {
    if (words == nullptr || path == nullptr || words[0] == '\0' || path[0] == '\0') return -1;
    if (std::strlen(path) > 480) return -1;
    const std::string f1 = section(path, 1), f3 = section(path, 3), f4 = section(path, 4), f5 = section(path, 5),
                      f6 = section(path, 6), f7 = section(path, 7);
    callerMode_ = mode;
    // A second initialisation starts from scratch.
    if (ready_ != 0 || engine.initialised) Free();
    int r;
    if (ExistFile(f7.c_str()) == 1) {
        params_ = new (std::nothrow) PARAMSRes(1);
        if (params_ == nullptr || params_->param_read(f7.c_str()) != 0) {
            Free();
            return -1;
        }
        // Must run before engine.Initial, which takes the frameSkip_ read here.
        read_set_params();
        r = engine.Initial(f5.c_str(), f6.c_str(), f3.c_str(), f4.c_str(), 1, frameSkip_, true);
    } else {
        r = Initial(f5.c_str(), f6.c_str(), f3.c_str(), f4.c_str(), 1, mode);
    }
    if (r < 0) {
        Free();
        return r;
    }
    r = BuildNet(words, f1.c_str());
    if (r != 0) Free();
    return r;
}

// Starts from the defaults each time, so nothing of an earlier mode remains, and lets the mode
// override some of them. Mode 5, for example, ends with beam 300, pruning 3500, n-best 5/5 and
// 4/2, both relax values 1000, look-ahead on and frameSkip_ 3. Mode 11 and numbers outside 1 to 12
// keep the defaults, including frameSkip_ 1.
int WakeUp::Initial(const char* dict, const char* userWords, const char* model, const char* data, short option, int mode) {
    elapsed = 0.0f;
    beam_ = 800, prunThres_ = 10000;
    nbestInner_ = 10, nbestInnerOld_ = 4, nbestOuter_ = 8, nbestOuterOld_ = 4;
    relaxScore_ = 5000, relaxThres_ = 5000, pathWeight_ = 500;
    frameSkip_ = 1, filter_ = 100, lookAhead_ = 0;
    int mask = 29;
    auto nbest = [&] { nbestInner_ = 5, nbestInnerOld_ = 5, nbestOuter_ = 4, nbestOuterOld_ = 2; };
    if (mode >= 1 && mode <= 12 && mode != 11) frameSkip_ = 3;
    switch (mode) {
        case 1: beam_ = 500, pathWeight_ = 400, filter_ = 200; break;
        case 2: beam_ = 500, pathWeight_ = 550; break;
        case 3: beam_ = 300; break;
        case 4: beam_ = 300, nbest(); break;
        case 5: beam_ = 300, prunThres_ = 3500, nbest(), relaxScore_ = 1000, relaxThres_ = 1000, lookAhead_ = 1; break;
        case 6: beam_ = 300, nbest(), lookAhead_ = 1; break;
        case 7: beam_ = 300, pathWeight_ = 400, filter_ = 200, mask = 45; break;
        case 8: beam_ = 300, nbest(), lookAhead_ = 1; break;
        case 9: beam_ = 300, nbest(), lookAhead_ = 1, mask = 45; break;
        case 10: beam_ = 400, nbest(); break;
        case 12: beam_ = 2000, pathWeight_ = 800, filter_ = 200, mask = 45; break;
        default: break;
    }
    mode_ = mode;
    if (apm_ != nullptr) apm_free(apm_);
    apm_ = apm_init(mask, kBlock, 1);
    if (apm_ != nullptr) {
        set_param_hpf(apm_, filter_, 0);
        set_param_agc(apm_, 22936.9f, 0);
        set_param_ns(apm_, 1, 0);
        set_param_vad(apm_, 1, 0);
        if (mask == 45) set_param_drc(apm_, 2.0f, 3.0f, -6, -90, 1);
    }
    pending_ = 0;
    // Set before the engine has loaded, which is why Decode tests engine.initialised as well as
    // ready_.
    ready_ = 1;
    engine.map.outputSection = 1;
    return engine.Initial(dict, userWords, model, data, option, frameSkip_, true);
}

// Stands in for the mode switch when f_7 exists; params_ must already be loaded. Beam, pruning and
// n-best values are not taken here: BuildNet reads them from params_ itself. An audio stage is
// configured when its SET_FLAG is on and otherwise left as apm_init made it.
int WakeUp::read_set_params() {
    ::LOGF("Using f7 file parameters\n");
    const PARAMSRes& p = *params_;
    mode_ = p.get_wakeup_param_value("wakeup_mode_");
    lookAhead_ = p.get_wakeup_param_value("aHeadGBGState_");
    frameSkip_ = p.get_wakeup_param_value("wk_dnnSkipNum_");
    auto v = [&](const char* k) { return p.get_common_param_value(k); };
    auto i = [&](const char* k) { return static_cast<int>(p.get_common_param_value(k)); };
    if (apm_ != nullptr) apm_free(apm_);
    apm_ = apm_init(static_cast<int>(p.get_apminit_param_enable()), i("APM_INIT_datalen_"), i("APM_INIT_set_flag_"));
    if (apm_ != nullptr) {
        if (p.get_common_param_bool("APM_PARAM_hpf_SET_FLAG_")) set_param_hpf(apm_, i("APM_PARAM_hpf_FT_"), i("APM_PARAM_hpf_notch_on_"));
        if (p.get_common_param_bool("APM_PARAM_aec_SET_FLAG_"))
            set_param_aec(apm_, i("APM_PARAM_aec_level_aec_"), i("APM_PARAM_aec_echo_TYPE_"));
        if (p.get_common_param_bool("APM_PARAM_vad_SET_FLAG_"))
            set_param_vad(apm_, i("APM_PARAM_vad_level_vad_"), i("APM_PARAM_vad_vad_type_"));
        if (p.get_common_param_bool("APM_PARAM_ns_SET_FLAG_")) set_param_ns(apm_, i("APM_PARAM_ns_level_ns_"), i("APM_PARAM_ns_hpf_flag_"));
        if (p.get_common_param_bool("APM_PARAM_agc_SET_FLAG_"))
            set_param_agc(apm_, v("APM_PARAM_agc_thld_agc_"), i("APM_PARAM_agc_agc_gain_init_mod_"));
        if (p.get_common_param_bool("APM_PARAM_drc_SET_FLAG_"))
            set_param_drc(apm_, v("APM_PARAM_drc_slope1_"), v("APM_PARAM_drc_range1_"), v("APM_PARAM_drc_thld_high_"),
                          v("APM_PARAM_drc_thld_low_"), i("APM_PARAM_drc_type_drc_"));
    }
    pending_ = 0;
    ready_ = 1;
    engine.map.outputSection = 1;
    return frameSkip_;
}

// Splits the list at spaces, commas and tabs and returns the number of words. One bad word, or one
// more than kMaxWords, rejects the whole list with -1. Words have 6 to 29 bytes, that is two to
// nine characters of three bytes, the unit in which MakeSlotTxt and Match step.
int WakeUp::AddWakeUpWd(const char* text) {
    wordNum_ = 0;
    if (text == nullptr || std::strlen(text) >= 4096) return -1;
    // strtok writes terminators into its input, so it works on a copy.
    std::string copy(text);
    const char* seps = " ,\t";
    for (char* tok = std::strtok(&copy[0], seps); tok != nullptr; tok = std::strtok(nullptr, seps)) {
        const size_t n = std::strlen(tok);
        if (n < 6 || n > 29 || wordNum_ >= kMaxWords || NET::CheckGrammarItem(tok) != 0) {
            LOG(kWordError);
            return -1;
        }
        std::memcpy(words_[wordNum_], tok, n + 1);
        ++wordNum_;
    }
    if (wordNum_ == 0) {
        error.PrintError("WakeUp::AddWakeUpWd: no wakeup words", 2);
        return -1;
    }
    return wordNum_;
}

// Writes the four slot lists the grammar net is built with. For one word ABCD of three-byte
// characters they hold ABCD; AB; A; and A, B, C, D. Returns -1 with an empty out if there are no
// words or the text and its terminator do not fit in cap.
int WakeUp::MakeSlotTxt(const char*, char* out, int cap) {
    if (out == nullptr || cap <= 0) return -1;
    out[0] = '\0';
    if (wordNum_ <= 0) return -1;
    std::string text;
    // The four lists append to the same text, so a list must be filled between its own header and
    // the next.
    SlotList l1(&text), l2(&text), l3(&text), l4(&text);
    text += "%wakeup_1=\n";
    for (int w = 0; w < wordNum_; ++w) l1.add(words_[w]);
    text += ";\n%wakeup_2=\n";
    for (int w = 0; w < wordNum_; ++w) {
        const std::string word = words_[w];
        // Words of two or three characters have no entry in this list.
        if (word.size() < 10) continue;
        for (size_t p = 0; p + 5 < word.size(); p += 6) {
            const std::string piece = word.substr(p, 6);
            // The first pair of characters not yet listed is taken: after ABCD has given AB, a
            // word ABEF gives EF. A word whose pairs are all listed adds nothing.
            if (!l2.has(piece)) {
                l2.add(piece);
                break;
            }
        }
    }
    // Keeps the list from being empty when no word reaches 10 bytes.
    if (!l2.any) l2.add("XXX");
    text += ";\n%wakeup_3=\n";
    // Reading three bytes is within bounds because AddWakeUpWd refuses words under six.
    for (int w = 0; w < wordNum_; ++w) l3.add(std::string(words_[w], 3));
    text += ";\n%wakeup_4=\n";
    for (int w = 0; w < wordNum_; ++w) {
        const std::string word = words_[w];
        for (size_t p = 0; p + 2 < word.size(); p += 3) l4.add(word.substr(p, 3));
    }
    text += ";\n";
    if (static_cast<int>(text.size()) >= cap) return -1;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 0;
}

// Turns a float from the parameter file into a slot index, dropping the fraction (2.7 gives 2).
// out is written even when the result is false.
static bool slot_number(float v, int& out) {
    out = static_cast<int>(v);
    return out >= 0 && out < Engine::kSlots;
}

// Returns 0, or -1 if the words, the slot text, the net or a slot number is refused. The order
// matters: the words feed the slot text, BuildSlot comes before the engine's BuildNet, and the
// final adjustments override parameters set in the middle.
int WakeUp::BuildNet(const char* words, const char* grammarPath) {
    if (AddWakeUpWd(words) <= 0) return -1;
    std::vector<char> slot(kSlotTextBytes);
    if (MakeSlotTxt(nullptr, slot.data(), kSlotTextBytes) == -1) return -1;
    engine.BuildSlot(slot.data(), static_cast<long>(std::strlen(slot.data())));
    if (engine.BuildNet(0, grammarPath) != 0) return -1;
    aDecoder& d0 = engine.decoders[0];
    aVAD& v0 = engine.vads[0];
    if (params_ != nullptr) {
        const PARAMSRes& p = *params_;
        auto v = [&](const char* k) { return p.get_common_param_value(k); };
        int dec = 0, vadId = 0, vad = 0;
        // A detector id of -1 means the decoder runs without one: it gets a null pointer and -1 in
        // vadTable.
        const float rawVad = v("DECODER_INIT_vadID_");
        const bool noVad = static_cast<int>(rawVad) == -1;
        // Checked before these numbers are used as indexes into decoders, vads and vadTable.
        if (!slot_number(v("DECODER_INIT_id_"), dec) || (!noVad && !slot_number(rawVad, vadId)) ||
            !slot_number(v("VAD_INIT_id_"), vad)) {
            LOG("WakeUp::BuildNet: decoder or detector slot out of range");
            return -1;
        }
        engine.vadTable[dec] = noVad ? -1 : vadId;
        engine.decoders[dec].Initial(noVad ? nullptr : &engine.vads[vadId], &engine.map, &engine.net,
                                     static_cast<int>(v("DECODER_INIT_nBeam_")), static_cast<int>(v("DECODER_INIT_prunThes_")));
        static const std::pair<int, const char*> kParams[] = {
            {2, "DECODER_PARAM_NBEST_INNER_"},        {3, "DECODER_PARAM_NBEST_INNER_OLD_"},
            {4, "DECODER_PARAM_NBEST_OUTER_"},        {5, "DECODER_PARAM_NBEST_OUTER_OLD_"},
            {7, nullptr},                             {12, "DECODER_PARAM_FAST_LEVEL_"},
            {13, "DECODER_PARAM_PRUN_1_"},            {14, "DECODER_PARAM_PRUN_2_"},
            {15, "DECODER_PARAM_PRUN_3_"},            {16, "DECODER_PARAM_PRUN_4_"},
            {20, "DECODER_PARAM_PRUN_5_"},            {21, "DECODER_PARAM_PRUN_6_"},
            {22, "DECODER_PARAM_PRUN_7_"},            {23, "DECODER_PARAM_PRUN_8_"},
            {24, "DECODER_PARAM_PRUN_9_"},            {17, "DECODER_PARAM_PRUN_10_"},
            {18, "DECODER_PARAM_PRUN_11_"},           {19, "DECODER_PARAM_PRUN_12_"},
            {25, "DECODER_PARAM_STEP_RELAX_SCORE_"},  {26, "DECODER_PARAM_STEP_RELAX_PRUN_THRES_"},
            {11, "DECODER_PARAM_PATH_WEIGHT_SCORE_"},
        };
        // An entry without a key, id 7, gets the fixed value -1, the same as in the mode-based
        // setup below.
        for (const auto& kp : kParams) d0.SetParam(kp.first, kp.second != nullptr ? v(kp.second) : -1.0f);
        aVAD& va = engine.vads[vad];
        va.EnableSkipFrame(static_cast<int>(v("VAD_INIT_skipFrameNum_")));
        va.SetUseEnergyMaxTimeEnd(true);
        va.SetParam(v("VAD_INIT_max_speech_len_"), v("VAD_INIT_max_speech_pause_len_"));
        v0.SetParam(0, static_cast<int>(v("VAD_PARAM_LEFT_RELAX_")));
        v0.SetParam(1, static_cast<int>(v("VAD_PARAM_RIGHT_RELAX_")));
        v0.SetParam(2, static_cast<int>(v("VAD_PARAM_THRESHOLD_")));
    } else {
        engine.vadTable[0] = 0;
        d0.Initial(&v0, &engine.map, &engine.net, beam_, prunThres_);
        const std::pair<int, float> kParams[] = {
            {2, static_cast<float>(nbestInner_)}, {3, static_cast<float>(nbestInnerOld_)}, {4, static_cast<float>(nbestOuter_)},
            {5, static_cast<float>(nbestOuterOld_)}, {7, -1.0f}, {12, 2.0f}, {13, 200.0f}, {19, 350.0f}, {20, 200.0f},
            {25, static_cast<float>(relaxScore_)}, {26, static_cast<float>(relaxThres_)}, {11, static_cast<float>(pathWeight_)},
        };
        for (const auto& kp : kParams) d0.SetParam(kp.first, kp.second);
        v0.EnableSkipFrame(1);
        v0.SetUseEnergyMaxTimeEnd(true);
        // The two floats stand where the file has max_speech_len_ and max_speech_pause_len_. The
        // calls after it are id and value, with 0, 1 and 2 for left relax, right relax and
        // threshold.
        v0.SetParam(3.0f, 0.5f);
        v0.SetParam(0, 25);
        v0.SetParam(1, 35);
        v0.SetParam(2, 100);
    }
    std::memset(history_, 0, sizeof history_);
    replay_ = 0;
    // Has to follow the parameter loops, since in mode 12 it replaces the path weight (id 11) they
    // set.
    SetParamsAccordingWithEnvironment();
    d0.Reset();
    d0.SetCurrNetTreeID(0, 0);
    v0.Reset();
    if (params_ != nullptr) {
        d0.SetParam(0, params_->get_common_param_value("DECODER_PARAM_PHRASE_TAIL_PENAL_"));
    } else {
        d0.SetParam(0, mode_ == 7 ? -800.0f : -200.0f);
        // Overrides the -200 just set and clears ids 13, 19 and 20, which the loop above had set
        // to 200, 350 and 200. Moved ahead of that loop, the zeros would be lost.
        if (mode_ == 3 || mode_ == 4 || mode_ == 6 || mode_ == 8 || mode_ == 9) {
            d0.SetParam(0, -600.0f);
            for (int id : {13, 19, 20}) d0.SetParam(id, 0.0f);
        }
    }
    return 0;
}

// A new stream: what the decoder, the detector, the history and the pending samples held of the
// audio before (a wake word cut off when the audio stopped coming) is dropped, so that it is
// not completed by the audio that follows.
int WakeUp::Reset() {
    if (ready_ == 0) return -1;
    if (apm_ != nullptr) apm_reset(apm_);
    elapsed = 0.0f;
    if (engine.initialised) ResetSlots();
    std::memset(history_, 0, sizeof history_);
    replay_ = 0;
    pending_ = 0;
    if (lookAhead_ == 2) lookAhead_ = 1;  // watching again, as after the end of an utterance
    return 0;
}

// Drops the results held by decoder 0 and detector 0, so DecodeChunk reads text, scores and end
// marks first. The audio history and pending samples stay.
void WakeUp::ResetSlots() {
    engine.decoders[0].Reset();
    engine.vads[0].Reset();
}

// Returns the index of the first word, in list order, found in text, or -1. The word slides over
// the text byte by byte, because "sil" and other ASCII may shift the characters, and three-byte
// characters in the same place are counted.
int WakeUp::Match(const char* text) const {
    const size_t tl = std::strlen(text);
    for (int w = 0; w < wordNum_; ++w) {
        const size_t l = std::strlen(words_[w]);
        const size_t c = l / 3;
        // Up to 11 bytes the whole word must agree; from four characters on one may differ, so 3
        // of 4 is enough. A two-character word cannot reach 3 hits and is accepted through hits ==
        // c.
        const size_t needed = l <= 11 ? 3 : c - 1;
        for (size_t p = 0; p + l <= tl; ++p) {
            size_t hits = 0;
            for (size_t k = 0; k < c; ++k)
                if (std::memcmp(words_[w] + 3 * k, text + p + 3 * k, 3) == 0) ++hits;
            if (hits == c || hits >= needed) return w;
        }
    }
    return -1;
}

// Returns 1 when a wake word was found, 0 when an utterance ended without one, and -1 when more
// audio is needed or the arguments are unusable. No samples together with last flushes what is
// still pending.
int WakeUp::Decode(const short* pcm, int count, char** texts, int ntexts, int cap, int& frames, bool last) {
    if (ready_ == 0 || !engine.initialised) return -1;
    if (texts == nullptr || ntexts <= 0 || texts[0] == nullptr || cap <= 0) return -1;
    if (pcm == nullptr || count <= 0) {
        if (!last) return -1;
        return DecodeChunk(nullptr, 0, texts, ntexts, cap, frames, true);
    }
    // Long calls go through the work area a piece at a time.
    int result = -1;
    for (int at = 0; at < count; at += kChunk) {
        const int n = std::min(kChunk, count - at);
        const bool end = at + n >= count;
        // Just the final piece may carry last; passed earlier, it would close the utterance in the
        // middle of the call.
        const int r = DecodeChunk(pcm + at, n, texts, ntexts, cap, frames, last && end);
        if (r == 1) return 1;
        // An utterance end in an early piece is still reported if later pieces return -1.
        if (r == 0) result = 0;
    }
    return result;
}

// Handles one piece: gather blocks, replay, update the history, detect, decode, score, then match.
// texts[0] must hold a terminated string on entry, because it is read for matching even when the
// decoder wrote nothing, for instance when k is 0.
int WakeUp::DecodeChunk(const short* pcm, int count, char** texts, int ntexts, int cap, int& frames, bool last) {
    elapsed += static_cast<float>(static_cast<double>(count) / 16000.0);
    int k = GatherBlocks(pcm, count, last, kBlock, pendingSamples_, pending_, work_);
    if (k < 0) return -1;
    aDecoder& d0 = engine.decoders[0];
    aVAD& v0 = engine.vads[0];
    const int againSt = theSampleRate, againLen = theSampleRate;
    const int total = std::min(2 * theSampleRate, kHistory);
    // After a detector result of 2 the newest second of history is decoded again before the new
    // audio, so a word lying across the cut can still be heard whole. This must precede the
    // history update, or the new samples would be fed twice.
    if (replay_ != 0) {
        replay_ = 0;
        if (againSt + againLen <= total) {
            v0.Detect(history_ + againSt, againLen, false);
            if (d0.Fep(history_ + againSt, againLen, false) == 0) d0.Rec(texts, ntexts, cap);
        }
    }
    // history_ holds the latest total samples, newest last. With total 10 and k 3, entries 3 to 9
    // move to 0 to 6 and the new samples fill 7 to 9; the ranges overlap, hence memmove.
    if (k >= total) {
        std::memcpy(history_, work_ + k - total, sizeof(short) * static_cast<size_t>(total));
    } else if (k > 0) {
        std::memmove(history_, history_ + k, sizeof(short) * static_cast<size_t>(total - k));
        std::memcpy(history_ + total - k, work_, sizeof(short) * static_cast<size_t>(k));
    }
    // Without a complete block v is 1, which triggers none of the end tests below.
    const int v = k > 0 ? v0.Detect(work_, k, last) : 1;
    if (v0.GetVadSt() >= 0) LOG("VAD Start Time: ", N2S(static_cast<double>(elapsed)), ' ');
    // State 1 watches the partial sentence left by earlier pieces; more than two ":GW" marks in it
    // switch to state 2.
    if (lookAhead_ == 1) {
        const SENTENCE* imme = d0.dec.partialSentence;
        if (imme != nullptr && GetSubStrNum(imme->text, ":GW") > 2) lookAhead_ = 2;
    }
    // In state 2 the decoder is skipped while the detector keeps running; its end of speech resets
    // both and returns to watching.
    if (lookAhead_ == 2) {
        if (v == -4 || v == 2 || v0.GetVadEd() >= 0) {
            ResetSlots();
            replay_ = 0;
            lookAhead_ = 1;
            return 0;
        }
        return -1;
    }
    const int vadEnd = v0.GetVadEd();
    SENTENCE** list = nullptr;
    int r = k > 0 ? d0.Fep(work_, k, last) : -1;
    if (r == 0) r = d0.Rec(texts, ntexts, cap, list);
    // Confidence of the wake word in the best sentence.
    const SENTENCE* s = r > 0 && list != nullptr ? list[0] : nullptr;
    if (s == nullptr) s = d0.dec.partialSentence;
    // Walks the phrases and averages the score over each stretch that ends in a labelled word.
    // Scores of -3000 and -3000 with start 10 and end 29 give -6000 / 19 = -315. The last stretch
    // containing a wake word sets cmScore, which goes to the log alone: Match makes the decision.
    // frameTotal adds up the spans of other labelled words too.
    int cmScore = -10000, frameTotal = 0;
    if (s != nullptr) {
        long long sum = 0;
        int start = -1;
        for (const NODE* n = s->phrases.head.next; n != nullptr; n = n->next) {
            const PHRASENode* ph = static_cast<const PHRASENode*>(n->pData);
            if (ph == nullptr) continue;
            sum += ph->score;
            if (start < 0) start = ph->start;
            if (ph->labelled != 0 && ph->word[0] != '\0') {
                const int span = static_cast<int>(ph->end) - start;
                frameTotal += span;
                if (span != 0) {
                    for (int w = 0; w < wordNum_; ++w)
                        if (std::strstr(ph->word, words_[w]) != nullptr) cmScore = static_cast<int>(sum / span);
                }
                sum = 0;
                start = -1;
            }
        }
    }
    if (r == 0 || r == -2 || r == -3) {
        int n = 0;
        const char* t = d0.GetImmeSentence(n);
        // Append adds to what is there, so the old text is cleared first.
        texts[0][0] = '\0';
        SENTENCE::Append(texts[0], cap, t);
    }
    // The utterance is over: reset for the next one and report 0. A detector result of 2 also arms
    // the replay for the next piece.
    if (r == -2 || r >= 0 || v == -4 || v == 2 || vadEnd > 0 || last) {
        ResetSlots();
        if (v == 2) replay_ = 1;
        r = 0;
    }
    char plain[SENTENCE::kShortBytes] = {};
    if (SENTENCE::GetTxt(texts[0], plain, false) == nullptr) plain[0] = '\0';
    std::string t = plain;
    // Match needs room for the full word. If ABC was heard of ABCD at the very end, the added
    // three bytes make up the length and 3 of 4 characters still match.
    t += "sil";
    const int w = Match(t.c_str());
    if (w >= 0) {
        LOG("Wakeup Time: ", N2S(static_cast<double>(elapsed)), ' ');
        LOG("Wakeup CMScore: ", N2S(cmScore), ' ');
        ResetSlots();
        // The replay would run the same second again and could report this word twice.
        replay_ = 0;
        const size_t have = std::strlen(texts[0]), add = std::strlen(words_[w]);
        // The matched word is appended to the recognised text; if both and the terminator do not
        // fit, the caller gets an empty text and -1.
        if (have + add >= static_cast<size_t>(cap)) {
            texts[0][0] = '\0';
            return -1;
        }
        std::memcpy(texts[0] + have, words_[w], add + 1);
        frames = frameTotal;
        return 1;
    }
    return r == 0 ? 0 : -1;
}

// May be called repeatedly. callerMode_ and environment_ survive, so a choice made through
// SetEnvironment is applied again by the next BuildNet.
int WakeUp::Free() {
    if (apm_ != nullptr) {
        apm_free(apm_);
        apm_ = nullptr;
    }
    replay_ = 0;
    wordNum_ = 0;
    engine.Free();
    ready_ = 0;
    pending_ = 0;
    delete params_;
    params_ = nullptr;
    return 0;
}

// The code is inverted: 0 turns environment_ on, other values turn it off. Before initialisation
// the choice is just stored, and BuildNet applies it later.
int WakeUp::SetEnvironment(int code) {
    std::lock_guard<std::mutex> lock(envLock_);
    environment_ = code == 0 ? 1 : 0;
    SetParamsAccordingWithEnvironment();
    return 0;
}

// Acts when the caller asked for mode 12, whatever mode_ the parameter file gave. With that mode's
// preset, path weight and id 27 switch between 400 and 800 (environment_ on) and 800 and 2000
// (off).
int WakeUp::SetParamsAccordingWithEnvironment() {
    if (callerMode_ != 12) return 0;
    aDecoder& d0 = engine.decoders[0];
    if (environment_ != 0) {
        d0.SetParam(11, 400.0f);
        d0.SetParam(27, 800.0f);
    } else {
        d0.SetParam(11, static_cast<float>(pathWeight_));
        d0.SetParam(27, static_cast<float>(beam_));
    }
    return 0;
}
