// Keyword spotter: blocking, decoding, the word walk, result records and documents.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kws.h"
#include "ravo_log.h"
#include "ravo_util.h"
#include "sentence.h"

namespace {

// Limits are in bytes, without a terminating zero. Text cut to them may come out a little shorter,
// because cut steps back to the start of a UTF-8 character.
constexpr size_t kUntaggedBytes = 99;
constexpr size_t kDigitBytes = 99;
constexpr size_t kDigitTagBytes = 71;
constexpr size_t kKeyBytes = 63;
constexpr size_t kNbestBytes = 127;
constexpr size_t kRawBytes = 255;

// s cut to at most n bytes at a UTF-8 character boundary.
std::string cut(const std::string& s, size_t n) {
    // This early return also keeps s[n] inside the text for the loop below.
    if (s.size() <= n) return s;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    // With three-byte characters and n = 4, s[4] is a continuation byte, so n drops to 3, where
    // the second character starts, and one whole character is kept.
    return s.substr(0, n);
}

// The limit holds for dst as a whole, not for the appended piece. With 97 bytes in dst and n = 99,
// a three-byte character finds room for 2 bytes, is cut to nothing and leaves dst as it was.
void append_cut(std::string& dst, const std::string& src, size_t n) {
    if (dst.size() >= n) return;
    dst += cut(src, n - dst.size());
}

bool has(const std::string& s, const char* sub) { return s.find(sub) != std::string::npos; }

// Text as the inside of a JSON string.
std::string esc(const std::string& s) {
    std::string o;
    // The bytes are read as unsigned so that UTF-8 bytes from 0x80 up are not negative; as signed
    // values they would pass the c < 0x20 test and be written as control escapes.
    for (unsigned char c : s) {
        switch (c) {
            case '"': o += "\\\""; break;
            case '\\': o += "\\\\"; break;
            case '\b': o += "\\b"; break;
            case '\f': o += "\\f"; break;
            case '\n': o += "\\n"; break;
            case '\r': o += "\\r"; break;
            case '\t': o += "\\t"; break;
            default:
                if (c < 0x20) {
                    char b[8];
                    std::snprintf(b, sizeof b, "\\u%04x", c);
                    o += b;
                } else {
                    o += static_cast<char>(c);
                }
        }
    }
    return o;
}

std::string fmt2(float v) {
    // 64 bytes hold the largest float: 39 digits, a sign, the point and two decimals.
    char b[64];
    std::snprintf(b, sizeof b, "%.2f", static_cast<double>(v));
    return b;
}

std::string line(int indent, const std::string& text) { return std::string(static_cast<size_t>(indent), ' ') + text + "\n"; }

// Pieces between sep, empty ones skipped.
std::vector<std::string> pieces(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t i = 0;
    // The loop runs up to and including s.size(); without a further separator j becomes s.size(),
    // the rest is taken and i = size + 1 ends the loop. "a..b" gives "a" and "b".
    while (i <= s.size()) {
        size_t j = s.find(sep, i);
        if (j == std::string::npos) j = s.size();
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

// Copies text into a caller's buffer of cap bytes; false (buffer untouched) when it does not fit.
bool put(char* buf, int cap, const std::string& text) {
    // The comparison is >= because the terminating zero needs a byte too: cap 10 takes at most 9
    // bytes of text.
    if (buf == nullptr || cap <= 0 || text.size() >= static_cast<size_t>(cap)) return false;
    std::memcpy(buf, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

// The sign is tested before the division because -5 / 100 is 0 in C++ and would pass for scene 0.
// Id 305 gives scene 3, id 7 scene 0.
int KwsSceneOf(int gramId) { return gramId < 0 ? -1 : gramId / 100; }

// Counts the words by class, collects the result items, then applies the rejection rules.
// DecodeChunk calls it on finished and partial sentences alike; j is filled even when the sentence
// is rejected.
KwsJudgement KWS::Judge(const std::vector<KwsWord>& words, bool& rejected) const {
    KwsJudgement j;
    std::string untagged, digits, digitTag;
    float untaggedMax = 0.0f, digitMax = 0.0f;
    bool haveDigitTag = false;
    // v counts the records since the last labelled one and start is their first frame, so records
    // without a word are added to the next labelled word. Two empty records from frame 10 on and a
    // word ending at frame 39 make a word of weight 3 and 30 frames.
    int v = 0, start = -1;
    for (const KwsWord& w : words) {
        ++v;
        if (start < 0) start = w.start;
        if (w.label.empty()) continue;
        const std::string& label = w.label;
        // Garbage that is not silence is counted as speech as well, which lowers the share of
        // keywords in the ratio test at the end.
        if (IsSil(label.c_str()) == 0) j.speech += v;
        bool counted = false;
        // The order of the tests matters: the speech-end marker "sil:SPEND" holds a colon, so
        // without its own branch before the last one it would be counted as a keyword.
        if (has(label, "_GW")) {
            j.garbage += v;
        } else if (has(label, ":SPEND")) {
            j.markerFrame = (w.start + w.end) / 2;
        } else if (!has(label, ":")) {
            // A word without a tag counts once a keyword, an action or garbage has come before it.
            // Such words are joined into one item after the walk.
            if (!has(label, "sil") && j.keyword + j.garbage + j.action > 0) {
                append_cut(untagged, label, kUntaggedBytes);
                j.keyword += v;
                untaggedMax = std::max(untaggedMax, w.confidence);
                counted = true;
            }
        } else if (has(label, "_AT")) {
            j.action += v;
            counted = true;
        } else {
            j.keyword += v;
            counted = true;
            // Keywords that start with a digit are joined under the first one's tag: "1:num" and
            // "2:num" become the single item "12:num" with the higher of the two confidences.
            if (std::isdigit(static_cast<unsigned char>(label[0])) != 0) {
                const size_t colon = label.find(':');
                append_cut(digits, label.substr(0, colon), kDigitBytes);
                if (!haveDigitTag) {
                    digitTag = cut(label.substr(colon), kDigitTagBytes);
                    haveDigitTag = true;
                }
                digitMax = std::max(digitMax, w.confidence);
            } else if (j.items.size() < static_cast<size_t>(kMaxItems)) {
                j.items.push_back(w);
            }
        }
        // Keywords, actions and counted untagged words enter the average, weighted by their
        // frames: 0.9 over 10 frames and 0.6 over 20 give (9 + 12) / 30 = 0.7.
        if (counted) {
            const int frames = w.end - start + 1;
            j.frames += frames;
            j.weighted += static_cast<double>(w.confidence) * frames;
        }
        v = 0;
        start = -1;
    }
    // Without a counted word the average is 0, which the 0.5 limit below rejects.
    j.average = j.frames != 0 ? j.weighted / j.frames : 0.0;
    // The joined text takes one item at the end if there is room. Untagged text goes before
    // digits: when both exist, the digits give no item.
    if (j.items.size() < static_cast<size_t>(kMaxItems)) {
        if (!untagged.empty()) {
            KwsWord w;
            w.label = untagged + ":arrival";
            w.confidence = untaggedMax;
            j.items.push_back(w);
        } else if (!digits.empty()) {
            KwsWord w;
            w.label = digits + digitTag;
            w.confidence = digitMax;
            j.items.push_back(w);
        }
    }
    const int words_ = j.action + j.keyword;
    // Two words in a speech count of 5 give 0.4 and are rejected, two in 4 give 0.5 and pass. The
    // casts prevent an integer division, and the test for 0 keeps the divisor valid.
    rejected = j.garbage > 1 || j.average < 0.5 ||
               (j.speech != 0 && static_cast<double>(words_) / static_cast<double>(j.speech) < 0.5);
    // Up to four words must meet a higher bar. In strict mode all speech must be keywords or
    // actions and the average above 0.65; otherwise 0.6 is enough. An average of 0.55 thus fails
    // with three words but can pass with five.
    if (!rejected && words_ <= 4) {
        if (strictShort_ != 0) {
            rejected = !(j.speech - j.keyword == j.action && j.average > 0.65);
        } else if (j.speech >= j.keyword + j.action && j.average < 0.6) {
            rejected = true;
        }
    }
    return j;
}

bool KWS::HoldsResult(const KwsJudgement& j, bool rejected, int currentFrame) {
    const bool shortKeyword = j.action + j.keyword <= 4;
    // The test for items comes before back(), which needs a non-empty list. An item ending at
    // frame 250 holds the result up to frame 349 and lets it go at 350.
    return !rejected && shortKeyword && !j.items.empty() && currentFrame - j.items.back().end < 100;
}

bool KWS::Extract(const KwsJudgement& j, const char* sentenceText, float sentenceScore, KwsResult& out) const {
    // out is cleared first, so nothing of an earlier sentence is left in it when the method
    // returns false.
    out = KwsResult();
    if (j.items.empty() || sentenceText == nullptr) return false;
    // In strict mode a single unit of speech that is neither action nor keyword, garbage included,
    // drops the sentence.
    if (strict_ != 0 && j.speech - j.action - j.keyword > 0) return false;
    out.scene = KwsSceneOf(SENTENCE::GetGramID(sentenceText));
    if (out.scene < 0) return false;
    // One item of 0.6 or more is enough to let the weaker items of the same sentence through.
    if (noConfFloor_ == 0) {
        float best = 0.0f;
        for (const KwsWord& w : j.items) best = std::max(best, w.confidence);
        if (best < 0.6f) return false;
    }
    char raw[SENTENCE::kShortBytes] = {};
    if (SENTENCE::GetTxt(sentenceText, raw, true) == nullptr) raw[0] = '\0';
    out.raw = cut(raw, kRawBytes);
    out.score = sentenceScore;
    for (const KwsWord& item : j.items) {
        if (out.records.size() >= static_cast<size_t>(kMaxRecords)) break;
        const size_t colon = item.label.find(':');
        const std::string word = item.label.substr(0, colon);
        const std::string tag = colon == std::string::npos ? std::string() : item.label.substr(colon + 1);
        std::string key, value;
        // Both callers test for a slash first. Without one, slash + 1 would wrap to 0 and key and
        // value would both be the whole text.
        auto at_slash = [&](const std::string& t) {
            const size_t slash = t.find('/');
            key = t.substr(0, slash);
            value = t.substr(slash + 1);
        };
        if (semantic_ == 0) {
            key = tag, value = word;
        } else if (has(tag, ".")) {
            // For a word tagged "navi.goto.city/?", the domain is "navi", the intent "goto", the
            // key "city", and the value "?" is replaced by the word below. A tag with fewer than
            // three pieces sets domain and intent but gives no record; a later item overwrites
            // both.
            const std::vector<std::string> parts = pieces(tag, '.');
            if (!parts.empty()) out.domain = cut(parts[0], kKeyBytes);
            if (parts.size() > 1) out.intent = cut(parts[1], kKeyBytes);
            if (parts.size() < 3 || !has(parts[2], "/")) continue;
            at_slash(parts[2]);
        } else if (has(tag, "/")) {
            at_slash(tag);
        } else {
            key = tag, value = word;
        }
        if (key.empty() || value.empty()) continue;
        if (value == "?") value = word;
        KwsRecord rec;
        // The '@' mark is taken out of the key and kept as a flag; Document writes such a value as
        // an array for kind 306.
        const size_t atSign = key.find('@');
        if (atSign != std::string::npos) {
            key.erase(atSign, 1);
            rec.array = true;
        }
        rec.key = cut(key, kKeyBytes);
        rec.value = cut(value, kKeyBytes);
        rec.nbest = cut(rec.value, kNbestBytes);
        rec.confidence = item.confidence;
        out.records.push_back(rec);
    }
    // True is returned even when no item gave a record; Document can then still write a document
    // with an empty result object.
    return true;
}

// Kinds 305 and 306 give the semantic documents, other values the plain one with a score per
// keyword. The layout is written by hand, so every text from a result has to go through esc.
std::string KWS::Document(const KwsResult& r, int kind) {
    const std::string raw = esc(r.raw);
    std::string d;
    if (kind != 305 && kind != 306) {
        d += line(0, "{");
        d += line(2, "\"content\":{");
        d += line(2, "\"item\":[");
        d += line(4, "\"" + raw + "\"");
        d += line(3, "]");
        d += line(2, "},");
        d += line(2, "\"result\":{");
        d += line(4, "\"sn\":\"KWS\",");
        d += line(4, "\"version\":\"ravo.kws.v1\",");
        d += line(4, "\"raw_text\":\"" + raw + "\",");
        d += line(4, "\"scene_id\":" + std::to_string(r.scene) + ",");
        d += line(4, "\"score\":" + fmt2(r.score) + ",");
        d += line(4, "\"_results\":{");
        for (size_t i = 0; i < r.records.size(); ++i) {
            const KwsRecord& k = r.records[i];
            d += line(5, "\"" + esc(k.key) + "\":{");
            d += line(7, "\"keyword\":\"" + esc(k.value) + "\",");
            d += line(7, "\"keyword_nbest\":[\"" + esc(k.nbest) + "\"],");
            d += line(7, "\"score\":" + fmt2(k.confidence));
            d += line(6, i + 1 < r.records.size() ? "}," : "}");
        }
        d += line(5, "}");
        d += line(2, "}");
        d += line(0, "}");
        return d;
    }
    if (r.domain.empty() || r.intent.empty()) return std::string();
    const bool merged = kind == 306;
    std::string inner = "{";
    if (merged) inner += "\"merged_res\":{\"semantic_form\":{\"version\":\"ravo.kws.nlp.v1\",";
    else inner += "\"version\":\"ravo.kws.nlp.305\",";
    // raw is already escaped and is escaped again with the rest of inner, as it sits in a JSON
    // string inside a JSON string: a quote ends up as \\\".
    inner += "\"raw_text\":\"" + raw + "\",";
    if (!merged) inner += "\"parsed_text\":\"" + raw + "\",";
    inner += "\"results\":[{\"domain\":\"" + esc(r.domain) + "\",\"intent\":\"" + esc(r.intent) + "\",\"score\":" + fmt2(r.score) + ",";
    if (!merged) inner += "\"demand\":0,\"update\":1,";
    inner += "\"object\":{";
    for (size_t i = 0; i < r.records.size(); ++i) {
        const KwsRecord& k = r.records[i];
        if (i > 0) inner += ",";
        if (merged && k.array) inner += "\"" + esc(k.key) + "\":[\"" + esc(k.value) + "\"]";
        else inner += "\"" + esc(k.key) + "\":\"" + esc(k.value) + "\"";
    }
    inner += "}}]";
    // Kind 306 has opened three objects (the outer one, merged_res and semantic_form), kind 305
    // one.
    inner += merged ? "}}}" : "}";
    // The inner document is itself the text of a JSON string.
    const std::string res = "\"json_res\":\"" + esc(inner) + (merged ? "\"" : "\",");
    auto items = [&] { return line(2, "\"item\":[") + line(3, "\"" + raw + "\"") + line(3, "]") + line(2, "},"); };
    d += line(0, "{");
    d += line(2, "\"content\":{");
    // For kind 305 json_res stands in content before the item list and needs its comma; for kind
    // 306 it is the last member of result and must have none.
    if (!merged) d += line(4, res);
    d += items();
    d += line(2, "\"result\":{");
    if (!merged) {
        d += line(4, "\"sn\":\"KWS\"");
        d += line(5, "}");
    } else {
        d += line(4, "\"sn\":\"KWS\",");
        d += line(4, res);
        d += line(2, "}");
    }
    d += line(0, "}");
    return d;
}

int KWS::Lines(const KwsResult& r, char** texts, int n, int cap, bool& overflow) {
    int written = 0;
    for (int m = 0; texts != nullptr && m < static_cast<int>(r.records.size()) && m < n; ++m) {
        const KwsRecord& rec = r.records[static_cast<size_t>(m)];
        char l[256];
        // 256 bytes are enough for records made by Extract: key and value have at most 63 bytes
        // each and the number at most 43.
        std::snprintf(l, sizeof l, "%s %s %.2f", rec.key.c_str(), rec.value.c_str(), static_cast<double>(rec.confidence));
        // A line that does not fit leaves its buffer untouched and the next records are still
        // tried. overflow is set but not cleared here, so the caller starts it at false.
        if (put(texts[m], cap, l)) ++written;
        else overflow = true;
    }
    return written;
}

int KWS::Reset(const int* ids, int count) {
    if (ids == nullptr || count <= 0) return -1;
    if (apm_ == nullptr) return -2;
    // The stages' level trackers and kept tails outlive apm_reset, so each request would be
    // processed after what the one before heard: a fresh module starts every request alike.
    if (APM_Server* fresh = OpenAudioProcessing()) {
        // The old module is freed once the new one exists, so a failed opening leaves apm_ usable
        // for the plain reset below.
        apm_free(apm_);
        apm_ = fresh;
    } else {
        apm_reset(apm_);
    }
    decoders[0].Reset();
    vads[0].Reset();
    for (int j = 0; j < count; ++j) decoders[0].SetCurrNetTreeID(ids[j], j > 0 ? 1 : 0);
    // Samples of a started block belong to the request before and must not open the next one.
    pending_ = 0;
    ringPos_ = 0;
    return 0;
}

void KWS::ToRing(const short* s, int n) {
    // ringPos_ grows past kRing without being wrapped here: it is a sample position, not an index
    // into ring_.
    RingWrite(ring_, kRing, ringPos_, s, n);
    ringPos_ += n;
}

int KWS::CarryOver(int e, bool last) {
    // At most a second is carried: the carried samples become the first ones of the next
    // utterance, in ring and detector positions alike.
    const std::vector<short> again = RingCarryOver(ring_, kRing, ringPos_, e, theSampleRate, last);
    // The carried samples come from the ring, where they were stored after audio processing, so
    // they go straight to detector and decoder. Both must have been reset before.
    if (!again.empty()) {
        vads[0].Detect(again.data(), static_cast<int>(again.size()), false);
        decoders[0].Fep(again.data(), static_cast<int>(again.size()), false);
    }
    return ringPos_;
}

int KWS::Decode(const short* pcm, int count, char* text, char** texts, int ntexts, int cap, bool last) {
    if (ready_ == 0 || !initialised) {
        LOG("KWS is not inited");
        return -1;
    }
    // With repeat_ off, one ended utterance closes the spotter. Reset leaves the count alone;
    // SetDefaultParam, which Free calls too, clears it.
    if (repeat_ == 0 && utterances_ > 0) return -5;
    if (text == nullptr && (texts == nullptr || ntexts <= 0)) return -2;
    // A call without samples still reaches the decoder, so that a last call can finish what is
    // pending.
    if (pcm == nullptr || count <= 0) return DecodeChunk(nullptr, 0, text, texts, ntexts, cap, last);
    // Long calls go through the work area a piece at a time; the first utterance end of the
    // call gives its result, later pieces only decode.
    int result = -1;
    bool ended = false;
    // 12800 new samples and up to 1279 pending ones stay below the 16000 of the work area. 30000
    // samples go through as 12800, 12800 and 4400, and only the third piece can carry last.
    for (int at = 0; at < count; at += kChunk) {
        const int n = std::min(kChunk, count - at);
        const bool end = at + n >= count;
        if (ended && repeat_ == 0) break;
        // After the first utterance end the buffers are passed as null, so a later utterance of
        // the same call cannot overwrite the result.
        const int r = DecodeChunk(pcm + at, n, ended ? nullptr : text, ended ? nullptr : texts, ended ? 0 : ntexts, cap, last && end);
        if (!ended) {
            result = r;
            // -4 and -6 also come from an ended utterance; other negative values mean that
            // decoding goes on.
            ended = r >= 0 || r == -4 || r == -6;
        }
    }
    return result;
}

int KWS::DecodeChunk(const short* pcm, int count, char* text, char** texts, int ntexts, int cap, bool last) {
    int k = GatherBlocks(pcm, count, last, kBlock, pendingSamples_, pending_, work_);
    if (k < 0) return -1;
    // With no samples ready, one block of zeros goes through detector and decoder in their place.
    if (k == 0) {
        std::memset(work_, 0, sizeof(short) * kBlock);
        k = kBlock;
    }
    if (apm_ != nullptr) {
        for (int b = 0; b < k; b += kBlock) {
            if (b + kBlock <= k) {
                apm_process(apm_, work_ + b, nullptr);
                continue;
            }
            // A started block of a last call: processed whole, padded with zeros.
            short block[kBlock] = {};
            std::memcpy(block, work_ + b, sizeof(short) * static_cast<size_t>(k - b));
            apm_process(apm_, block, nullptr);
            // Only the real samples are copied back, so the padding does not lengthen the audio
            // beyond k.
            std::memcpy(work_ + b, block, sizeof(short) * static_cast<size_t>(k - b));
        }
    }
    ToRing(work_, k);
    aDecoder& d0 = decoders[0];
    aVAD& v0 = vads[0];
    // The detector runs before the decoder, which was set up with it. Its return value is kept for
    // the -4 at the end.
    const int v = v0.Detect(work_, k, last);
    int r = d0.Fep(work_, k, last);
    SENTENCE** list = nullptr;
    if (r == 0) {
        // Room for the longest "%s|%s" of a sentence.
        std::vector<char> buf(2 * SENTENCE::kTextBytes + 2);
        char* bufs[1] = {buf.data()};
        r = d0.Rec(bufs, 1, static_cast<int>(buf.size()), list);
    }
    // The finished sentence is used when recognition gives one, otherwise the partial one, so a
    // keyword can be reported before the sentence is complete.
    const SENTENCE* s = nullptr;
    if (r > 0 && list != nullptr) {
        s = list[0];
    } else {
        int frame = 0;
        d0.GetImmeSentence(frame);
        s = d0.dec.partialSentence;
    }
    bool spend = s != nullptr && std::strstr(s->text, ":SPEND") != nullptr;
    // With overlap on, a partial sentence without the speech-end marker cannot give a result, so
    // the word walk is skipped.
    if (overlap_ != 0 && r < 0 && !spend) return r;
    std::vector<KwsWord> words;
    if (s != nullptr) {
        for (const NODE* n = s->phrases.head.next; n != nullptr; n = n->next) {
            const PHRASENode* ph = static_cast<const PHRASENode*>(n->pData);
            if (ph == nullptr) continue;
            KwsWord w;
            w.label = ph->word;
            w.start = ph->start;
            w.end = ph->end;
            w.confidence = ph->confidence;
            words.push_back(w);
        }
    }
    bool rejected = false;
    const KwsJudgement j = Judge(words, rejected);
    // Clearing spend makes the flag test below fail when overlap is on; an unfinished sentence
    // then returns r with decoder and detector not reset, and the next blocks may extend the
    // phrase.
    if (HoldsResult(j, rejected, d0.GetCurrRecFrame())) spend = false;
    int results = 0;
    bool overflow = false;
    KwsResult res;
    if (!rejected && s != nullptr && Extract(j, s->text, s->confidence, res)) {
        // The buffers can be filled here before it is settled whether the result counts. Callers
        // must go by the return value, not by the buffer contents.
        if (texts != nullptr) results = Lines(res, texts, ntexts, cap, overflow);
        if (text != nullptr) {
            const std::string doc = Document(res, semantic_);
            if (!doc.empty()) {
                if (!put(text, cap, doc)) overflow = true;
                else if (texts == nullptr) results = 1;
            }
        }
    }
    bool resultFlag = results > 0;
    // With overlap off an accepted partial sentence ends the utterance at once; with overlap on it
    // needs the marker as well.
    if (overlap_ != 0) resultFlag = resultFlag && spend;
    // Beyond this point the utterance has ended, with or without a result.
    if (!resultFlag && r < 0) return r;
    // The end must be read before v0.Reset(). Without one from the detector, the marker's frame is
    // converted at 100 frames per second: frame 150 at 16000 Hz is sample 24000. The product is
    // formed in long long so that it cannot overflow.
    int e = v0.GetVadEd();
    if (e < 0 && j.markerFrame > 0) e = static_cast<int>(static_cast<long long>(j.markerFrame) * theSampleRate / 100);
    d0.Reset();
    v0.Reset();
    // Carrying over follows both resets, or the samples fed again would be wiped out with the old
    // utterance.
    CarryOver(e, last);
    ++utterances_;
    // The detector's -4 takes precedence over the overflow code and the number of results.
    if (v == -4) return -4;
    return overflow ? -6 : results;
}
