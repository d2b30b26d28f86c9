#pragma once
// Keyword spotter of the classic engine: translates a keyword text (categories of keywords,
// scenes and rules) into the engine's grammar text, decodes 80 ms blocks with decoder slot 0
// and detector slot 0 of its own engine, judges the best sentence word by word and writes the
// accepted keywords as n-best lines or as a JSON document. Not thread-safe: callers serialise
// every call.
#include <string>
#include <vector>

#include "apm/apm.h"
#include "engine.h"
#include "monophone.h"

enum ENUM_KWS_PARAM {
    KWS_PARAM_STRICT = 1,
    KWS_PARAM_SLOT_MODE = 2,
    KWS_PARAM_REPEAT = 3,
    KWS_PARAM_SEMANTIC = 4,
    KWS_PARAM_STRICT_SHORT = 5,
    KWS_PARAM_LONG_IME = 6,
    KWS_PARAM_NO_CONF_FLOOR = 7,
    KWS_PARAM_LONG_IME_ON = 10,
};

extern const char KWS_ACT_TAG[];  // "_AT"
extern const char KWS_GBG_TAG[];  // "_GW"

// One word of a decoded sentence as the judgement reads it.
struct KwsWord {
    std::string label;  // word, colon, tag; empty for a record without a word
    int start = 0;
    int end = 0;
    float confidence = 0.0f;
};

// Outcome of the word walk over one sentence.
struct KwsJudgement {
    int speech = 0, garbage = 0, keyword = 0, action = 0;
    int frames = 0;
    double weighted = 0.0;
    double average = 0.0;
    int markerFrame = -1;  // middle of the speech-end marker, -1 without one
    std::vector<KwsWord> items;  // at most kMaxItems
};

// One result record.
struct KwsRecord {
    std::string key, value, nbest;
    float confidence = 0.0f;
    bool array = false;
};

struct KwsResult {
    std::vector<KwsRecord> records;
    std::string domain, intent, raw;
    int scene = 0;
    float score = 0.0f;
};

// Scene number of a sentence's grammar id: the grammar builder numbers rules tree x 100 +
// index, so the scene (the tree) is the id divided by 100; -1 for a sentence without one.
int KwsSceneOf(int gramId);

class KWS : public Engine {
public:
    static constexpr int kBlock = 1280;
    static constexpr int kWorkArea = 16000;
    static constexpr int kChunk = 12800;  // new samples per work area of a long call
    static constexpr int kRing = 20000;
    static constexpr int kGrammarBytes = 1 << 20;
    static constexpr int kMaxItems = 10;
    static constexpr int kMaxRecords = 10;

    KWS();
    ~KWS();

    int SetParam(int type, float value);
    int SetDefaultParam();
    // mode 0 keyword text, 1 ready grammar text.
    int Initial(const char* text, const char* path, const char* ignored, int mode);
    int TranSynBuffer(const char* text, char* out, int capacity);
    // Inserts text:tag (and its short form text:garbageTag) into a sorted entry list.
    static int InsertWd(std::vector<std::string>& list, const char* text, const char* tag, const char* garbageTag);
    int Reset(const int* ids, int count);
    // texts: ntexts buffers of cap bytes each; text: one buffer of cap bytes. -6 when the
    // result does not fit.
    int Decode(const short* pcm, int count, char* text, char** texts, int ntexts, int cap, bool last);
    int Free();

    // Folder that receives the debug copy "user_kws.syn" (the working directory when empty).
    void SetDumpFolder(const std::string& folder) { dumpFolder_ = folder; }

    // The word walk and the rejection rules of one sentence; rejected tells why not.
    KwsJudgement Judge(const std::vector<KwsWord>& words, bool& rejected) const;
    // True while a result must wait for what follows: a short keyword (at most four words) is
    // often the start of a longer phrase, so its result is held until 100 frames have passed
    // after its last item; a long keyword's is not held.
    static bool HoldsResult(const KwsJudgement& j, bool rejected, int currentFrame);
    // Result records of the items of a sentence; false when the sentence gives no result.
    bool Extract(const KwsJudgement& j, const char* sentenceText, float sentenceScore, KwsResult& out) const;
    // The single-buffer document of a result (kind = parameter type 4); empty when the
    // semantic documents lack a domain or an intent.
    static std::string Document(const KwsResult& r, int kind);
    // The array form: "key value confidence" into buffer m for m below the records and n.
    // Returns the lines written; overflow tells of a line that did not fit its cap bytes.
    static int Lines(const KwsResult& r, char** texts, int n, int cap, bool& overflow);

    bool ready() const { return ready_ != 0; }
    bool longIme() const { return longIme_ != 0; }
    bool poi() const { return poi_ != 0; }
    bool overlap() const { return overlap_ != 0; }
    int pendingCount() const { return pending_; }
    int ringPos() const { return ringPos_; }
    int utterances() const { return utterances_; }
    const short* ring() const { return ring_; }
    // Feeds the ring from e on again after an utterance end (not last): the carried samples
    // move to the front of the ring. Returns the new ring position.
    int CarryOver(int e, bool last);
    // Appends processed samples to the ring (as decoding does).
    void ToRing(const short* s, int n);

private:
    // The audio processing as the spotter configures it; null when it cannot be had.
    static APM_Server* OpenAudioProcessing();
    int DecodeChunk(const short* pcm, int count, char* text, char** texts, int ntexts, int cap, bool last);

    int pending_;
    short pendingSamples_[kBlock];
    int ringPos_;
    short ring_[kRing];
    unsigned char poi_;
    APM_Server* apm_;
    int utterances_;
    unsigned char strict_, slotMode_, repeat_, strictShort_, longIme_, noConfFloor_;
    int semantic_;
    unsigned char ready_;
    unsigned char overlap_;
    std::string dumpFolder_;
    short work_[kWorkArea];
};
