#pragma once
// Container of one classic recogniser: acoustic model map, dictionary, user words, network,
// five decoder slots and five endpoint detectors. A decoder slot joins an observation
// sequence and a token-passing decoder with an optional endpoint detector. Not thread-safe:
// callers serialise every call.
#include <cstddef>
#include <vector>

#include "hmm_dec.h"
#include "hmm_map.h"
#include "net.h"
#include "obv_seq.h"
#include "pron_dict.h"
#include "sentence.h"
#include "snr_vad.h"

// Endpoint detector with positions in 10 ms frames (-1 not yet found, -2 given up).
class aVAD {
public:
    aVAD();
    int Reset();
    int Free();
    int SetParam(float maxSpeechSec, float maxPauseSec);
    int SetParam(int id, int value);
    int EnableSkipFrame(int n);
    int SetUseEnergyMaxTimeEnd(bool on);
    // -1 empty block; 1 ended or going on; 2 detector status 5; -4 given up (status 4).
    int Detect(const short* pcm, int count, bool last);
    // Sample positions at theSampleRate, -1 when not known.
    int GetVadSt() const;
    int GetVadEd() const;
    int GetVadPauseEd() const;

    VAD vad;
    int start, end, pause;
    bool ended;
    int endPointTime;
};

class aDecoder : public OBVSEQ {
public:
    static constexpr int kFrameLimit = 9999;
    static constexpr int kTextBytes = 4096;

    aDecoder();
    int Initial(aVAD* detector, HMMMap* map, NET* net, int beam, int threshold);
    int SetParam(int id, float value);
    int SetCurrNetTreeID(int tree, int add);
    int SetVADEndCut(bool on);
    int Reset();
    int Free();
    // 0 fed; -1 empty block; -2 slot finished; -5 frame limit.
    int Fep(const short* pcm, int count, bool last);
    // Results written as "%s|%s" (tagged text, then text) into buffers of cap bytes each; a
    // text that does not fit leaves its buffer empty and gives -1. -2 finished, -3 not ready
    // or the utterance goes on.
    int Rec(char** buffers, int number, int cap);
    int Rec(char** buffers, int number, int cap, SENTENCE**& out);
    const char* GetImmeSentence(int& n);
    SENTENCE** GetImmeSentence() const { return lastResults; }
    int GetCurrRecFrame() const { return firstFrame + decodePos; }
    float getRealTimeConfidence(int n) { return computeRealTimeScore(n); }

    HMMDec dec;
    aVAD* detector;
    bool finished;
    bool ready;
    char immeText[kTextBytes];
    int* sceneIds;
    int sceneNum;
    SENTENCE** lastResults;
    int lastNum;

private:
    int Decode(SENTENCE**& out);
};

class Engine {
public:
    static constexpr int kSlots = 5;

    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    int Initial();
    int Initial(const char* dict, const char* userWords, const char* model, const char* data, short option, int flag, bool unused);
    int Free();
    int ClearRes();
    int BuildNet(int tree, const char* path);
    int BuildNet(int tree, char* text, long length);
    int BuildSlot(char* text, long length);
    int BuildSlot(const char* path);
    int ReadSlot(const char* path);
    int ReadSlotLink(const char* path);
    int WriteSlot(const char* path);
    int WriteSlotLink(const char* path);
    int WriteWdNonPron(const char* path);
    int ReadLM(const char* path, int mode, const char* second, bool buildSlot);
    float getSilConf(int n) { return decoders[0].getRealTimeConfidence(n); }
    int energy_decision(int a, int b, int c, int d, int e, int f) { return decoders[0].energy_decision(a, b, c, d, e, f); }
    int GetPyED(const char* a, const char* b);
    int GetStateED(const char* a, const char* b);

    HMMMap map;
    PRONDICT dict;
    USER user;
    NET net;
    aDecoder decoders[kSlots];
    aVAD vads[kSlots];
    bool initialised;
    int vadTable[kSlots];
    char* scratch;
    size_t scratchLen;

private:
    // A change of the network frees trees, positions and links that the paths of an utterance
    // in progress point at: every decoder on the network starts over.
    void RestartDecoders();
};

// Writes "%s|%s" of a result into buf (cap bytes); false (buf empty) when it does not fit.
bool FormatResult(const SENTENCE* s, char* buf, int cap);

// Gathers a call's samples into whole blocks of `block` samples: the pending ones first, then
// pcm, into work (room for pending plus count). A started block stays pending (pending holds
// room for one block) unless last. Returns the samples in work, or -1 when they make no block
// yet and not last (they are kept pending).
int GatherBlocks(const short* pcm, int count, bool last, int block, short* pending, int& pendingCount, short* work);

// Ring buffers of recent audio counted by an absolute sample position (pos).
// Writes n samples at position pos on.
void RingWrite(short* ring, int size, int pos, const short* s, int n);
// After an utterance end at e, unless last: when more than 200 samples follow e, the last
// keep (at most size) of them move to the front of the ring and pos becomes their count;
// otherwise pos becomes 0. Returns the carried samples (empty when none).
std::vector<short> RingCarryOver(short* ring, int size, int& pos, int e, int keep, bool last);

#include <string>
#include <utility>
#include <vector>

// Settings text of a resource section: key=value lines after the first "[...]" header line
// naming header (lines of at most 47 bytes, trimmed; at most 16 entries; keys and values of
// at most 15 bytes, longer ones cut). false when the section cannot be opened.
bool ReadSectionSettings(const char* path, const char* header, std::vector<std::pair<std::string, std::string>>& out);

// A task's own copy of a resource section: "<path>:<name><suffix>" where the resource holds
// it, else the shared "<path>:<name>".
std::string TaskSection(const std::string& path, const std::string& name, const char* suffix);
