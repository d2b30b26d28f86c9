/*
 * Turns streamed 16-bit samples into recognised text, using decoder 0 and, when enabled, voice
 * activity detector 0 of the underlying engine. Initial must succeed before Decode does any work.
 * Decode splits a call into pieces, and DecodeStep takes each one through the ring, the detector
 * and the decoder, then through sentence conversion to JSON. When an utterance ends, both are
 * reset and the samples after the end point are replayed from the ring, so the ring and count_
 * must stay in step with what was decoded.
 */
#include "long_ime.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kws.h"
#include "ravo_log.h"
#include "ravo_util.h"
#include "sentence.h"

namespace {

std::string esc(const std::string& s) {
    std::string o;
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            o += '\\';
            o += static_cast<char>(c);
        } else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            o += b;
        } else {
            o += static_cast<char>(c);
        }
    }
    return o;
}

// Shortens to at most n bytes without splitting a UTF-8 character. With n = 255 and a three-byte
// character starting at byte 254, s[255] is a continuation byte, so n drops to 254 and the whole
// character goes.
std::string cut(const std::string& s, size_t n) {
    if (s.size() <= n) return s;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

}  // namespace

LongIME::LongIME() : apm_(nullptr), useVad_(false), count_(0), ring_{}, textForm_(1), ready_(false) {}

LongIME::~LongIME() { Free(); }

int LongIME::Initial(const char* resource, int use_vad) {
    if (resource == nullptr) return -1;
    if (std::strlen(resource) > 480) return -1;
    // A failed earlier attempt leaves ready_ false, hence the second test.
    if (ready_ || initialised) Free();
    const std::string p = resource;
    const std::string f1 = p + ":f_1", f3 = p + ":f_3", f4 = p + ":f_4", f5 = p + ":f_5", f6 = p + ":f_6", ca = p + ":c_a",
                      cb = p + ":c_b", cc = p + ":c_c";
    for (const std::string* s : {&f1, &f3, &f4, &f5, &f6, &ca}) {
        if (ExistFile(s->c_str()) != 1) {
            error.PrintError("LongIME::Initial source not exit!", 2);
            return -2;
        }
    }
    int r = Engine::Initial(f5.c_str(), f6.c_str(), f3.c_str(), f4.c_str(), 1, 1, false);
    if (r < 0) return r;
    // The two slot files are optional but count only as a pair; the last ReadLM argument is true
    // when the language model is loaded without them.
    if (ExistFile(cb.c_str()) == 1 && ExistFile(cc.c_str()) == 1) {
        if (Engine::ReadLM(ca.c_str(), 1, "$ngram_LM_LOOP_CORE", false) < 0 || Engine::ReadSlot(cb.c_str()) == -1 ||
            Engine::ReadSlotLink(cc.c_str()) == -1)
            return -1;
    } else if (Engine::ReadLM(ca.c_str(), 1, "$ngram_LM_LOOP_CORE", true) < 0) {
        return -1;
    }
    useVad_ = use_vad != 0;
    // A network that cannot be built leaves no engine to decode with.
    if (Engine::BuildNet(-1, f1.c_str()) < 0) return -1;
    // Without detection the table holds -1 and the decoder gets a null detector, though detector 0
    // is still configured below.
    vadTable[0] = useVad_ ? 0 : -1;
    decoders[0].Initial(useVad_ ? &vads[0] : nullptr, &map, &net, 2000, 15000);
    vads[0].EnableSkipFrame(0);
    vads[0].SetUseEnergyMaxTimeEnd(true);
    vads[0].SetParam(12.0f, 1.6f);
    decoders[0].Reset();
    decoders[0].SetCurrNetTreeID(0, 0);
    vads[0].Reset();
    count_ = 0;
    // Set last, so every failure above leaves Decode returning -1.
    ready_ = true;
    return 0;
}

int LongIME::Reset() {
    if (apm_ != nullptr) apm_reset(apm_);
    if (ready_) {
        decoders[0].Reset();
        vads[0].Reset();
    }
    count_ = 0;
    return 0;
}

// Can be called repeatedly: apm_ is nulled once released, so the destructor may follow an explicit
// Free. The text form setting survives.
int LongIME::Free() {
    if (apm_ != nullptr) {
        apm_free(apm_);
        apm_ = nullptr;
    }
    Engine::Free();
    ready_ = false;
    count_ = 0;
    return 0;
}

// Unknown parameters are ignored and still return 0. The value is read at each conversion, so a
// change applies from the next result.
int LongIME::setparam(int p, float v) {
    if (p == IME_PARAM_TEXT_FORM) textForm_ = v != 0.0f ? 1 : 0;
    return 0;
}

// RingWrite gets the count from before this piece; count_ advances only afterwards.
void LongIME::ToRing(const short* s, int n) {
    RingWrite(ring_, kRing, count_, s, n);
    count_ += n;
}

// Runs after the decoder and detector were reset, since it feeds them again. The tail is already
// in the ring, so it is not written twice and count_ stays unchanged.
int LongIME::Restart(int e, bool last) {
    // The tail becomes the first samples of the next utterance.
    const std::vector<short> tail = RingCarryOver(ring_, kRing, count_, e, kTail, last);
    if (!tail.empty()) {
        if (useVad_) vads[0].Detect(tail.data(), static_cast<int>(tail.size()), false);
        decoders[0].Fep(tail.data(), static_cast<int>(tail.size()), false);
    }
    return count_;
}

int LongIME::Decode(const short* pcm, int n, char* json, char** results, int count, int cap, bool last) {
    if (pcm == nullptr || (json == nullptr && results == nullptr)) return -2;
    if (!ready_) return -1;
    if (n < 0) return -1;
    if (n == 0) {
        if (!last) return -1;
        // One zero sample carries the last flag through when the caller has no more audio.
        const short zero = 0;
        return DecodeStep(&zero, 1, json, results, count, cap, true);
    }
    // Long calls are decoded a piece at a time; the first utterance end of the call gives
    // its results, later pieces only decode.
    int result = -1;
    bool ended = false;
    for (int at = 0; at < n; at += kChunk) {
        const int len = std::min(kChunk, n - at);
        // Only the final piece may carry last: with n = 2 * kChunk + 1 the pieces are kChunk,
        // kChunk and 1 samples, and just the third ends the stream.
        const bool end = at + len >= n;
        const int r = ended ? DecodeStep(pcm + at, len, nullptr, nullptr, 0, 0, last && end)
                            : DecodeStep(pcm + at, len, json, results, count, cap, last && end);
        if (!ended) {
            result = r;
            // -6 also counts as an end, because DecodeStep returns it only after restarting. Until
            // an end, each piece overwrites the result of the one before.
            ended = r >= 0 || r == -6;
        }
    }
    return result;
}

// A negative return other than -6 means no utterance was closed and the decoder state is kept for
// the next piece.
int LongIME::DecodeStep(const short* pcm, int n, char* json, char** results, int count, int cap, bool last) {
    ToRing(pcm, n);
    aDecoder& d0 = decoders[0];
    aVAD& v0 = vads[0];
    if (useVad_) v0.Detect(pcm, n, last);
    int r = d0.Fep(pcm, n, last);
    SENTENCE** list = nullptr;
    bool overflow = false;
    if (r == 0) {
        std::vector<char> local(2 * SENTENCE::kTextBytes + 2);
        char* one[1] = {local.data()};
        // Without caller buffers, recognition still runs into a local one, so the utterance is
        // closed and JSON can be built from its list.
        const bool own = results == nullptr || count <= 0;
        r = own ? d0.Rec(one, 1, static_cast<int>(local.size()), list) : d0.Rec(results, count, cap, list);
        // Final results that do not fit their buffers still end the utterance.
        if (r == -1 && list != nullptr) {
            overflow = true;
            r = 0;
        }
    }
    if (json != nullptr) {
        const SENTENCE* s = nullptr;
        if (list != nullptr && d0.lastNum > 0) {
            s = list[0];
        } else {
            // With no final sentence, the JSON carries the partial one instead.
            int frame = 0;
            d0.GetImmeSentence(frame);
            s = d0.dec.partialSentence;
        }
        const std::string doc = Change2Json(s);
        if (!doc.empty()) {
            // Equality fails too, as the terminator needs a byte: 300 characters need cap 301. The
            // buffer is then left untouched.
            if (doc.size() >= static_cast<size_t>(cap)) overflow = true;
            else std::memcpy(json, doc.c_str(), doc.size() + 1);
        }
    }
    if (r < 0) return r;
    // Read before the detector is reset; -1 stands for no end point.
    const int e = useVad_ ? v0.GetVadEd() : -1;
    d0.Reset();
    v0.Reset();
    Restart(e, last);
    return overflow ? -6 : r;
}

LongIME::NLP_s LongIME::Sentence2NLP(const SENTENCE* s) const {
    NLP_s nlp;
    if (s == nullptr) return nlp;
    char out[SENTENCE::kShortBytes] = {};
    const char* t = textForm_ == 1 ? SENTENCE::GetTxtIme(s->text, out, true) : SENTENCE::GetTxt(s->text, out, true);
    nlp.text = cut(t != nullptr ? t : "", 255);
    nlp.raw = cut(s->text, 255);
    nlp.scene = KwsSceneOf(SENTENCE::GetGramID(s->text));
    nlp.score = s->confidence;
    return nlp;
}

std::string LongIME::NLP2Json(const NLP_s& nlp) {
    char score[64];
    // Two decimals, so 0.456 prints as 0.46; 64 bytes hold even the largest float.
    std::snprintf(score, sizeof score, "%.2f", static_cast<double>(nlp.score));
    std::string d = "{\n";
    d += "  \"version\":\"ravo.kws.ime.v1\",\n";
    d += "  \"raw_text\":\"" + esc(nlp.text) + "\",\n";
    d += "  \"scene_id\":" + std::to_string(nlp.scene) + ",\n";
    d += "  \"score\":" + std::string(score) + ",\n";
    d += "  \"_results\":{\n";
    d += "  }\n";
    d += "}\n";
    return d;
}

// An empty string for a null sentence tells DecodeStep to leave the caller's buffer alone.
std::string LongIME::Change2Json(const SENTENCE* s) const {
    if (s == nullptr) return std::string();
    return NLP2Json(Sentence2NLP(s));
}
