/*
 * Offers the recogniser, wake-up, segmentation, keyword and echo functions as plain calls over
 * single objects that live as long as the process. Most calls check their slot or the initialised
 * flag, then pass the work to the object, and give -1 or an empty result when it is not ready. An
 * Initial call must therefore come before decoding. The tasks share the sample rate and the memory
 * pool, so Free releases every engine before the pool. Keyword calls go to either the grammar
 * spotter or the dictation engine, depending on the mode set beforehand.
 */
#include "classic_api.h"

#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>

#include "apm/apm.h"
#include "audio_seg.h"
#include "engine.h"
#include "kws.h"
#include "long_ime.h"
#include "mem_pool.h"
#include "ravo_log.h"
#include "ravo_util.h"
#include "res_container.h"
#include "wakeup.h"

char logTimeFile[256];
int nLongImeLength = 0;
unsigned char bWinPCSSE4 = 1;

namespace {

constexpr int kAecBlock = 1280;
constexpr int kSentenceBytes = 512;

APM_Server* aec_apm_handle = nullptr;
// One result buffer for each decoder slot; DecodeAlways returns a pointer into it, so the text
// lasts until the next call that writes to that slot.
char sentenceBuffers[Engine::kSlots][kSentenceBytes];

// The keyword task KWSInitial set up, which KWSFree frees whatever the mode is by then.
enum class KwsTask { None, Grammar, Dictation };
KwsTask kwsTask = KwsTask::None;
// 15 seconds of samples at 16 kHz.
constexpr int kLongImeLimit = 240000;

bool slot_ok(int i) { return i >= 0 && i < Engine::kSlots; }

// The recogniser's slots exist only after a successful initialisation.
bool slot_ready(int i) { return slot_ok(i) && ClassicEngine().initialised; }

bool section_exists(const char* name) {
    FILE* f = nullptr;
    long offset = 0, length = 0;
    const int r = ParseFileName(name, &f, offset, length);
    // The handle is closed whatever the result was, since only the return code matters here.
    if (f != nullptr) std::fclose(f);
    return r == 1;
}

// The version text "v<line>.<version>" of the resource, or false.
bool version_text(const char* path, char* out) {
    if (path == nullptr || ASR_DataVersion_GetParam(path, "version", out) != 0) return false;
    return out[0] == 'v';
}

}  // namespace

// Built on first use, in the order the objects depend on the pool.
Engine& ClassicEngine() {
    static Engine engine;
    return engine;
}

// Each accessor calls the one before it first. Function statics are destroyed in reverse order of
// construction, so the engine is built first and goes last, whichever accessor the program happens
// to call first.
WakeUp& ClassicWakeUp() {
    ClassicEngine();
    static WakeUp wakeUp;
    return wakeUp;
}

AudioModelSeg& ClassicAudioSeg() {
    ClassicWakeUp();
    static AudioModelSeg audioSeg;
    return audioSeg;
}

KWS& ClassicKws() {
    ClassicAudioSeg();
    static KWS kws;
    return kws;
}

LongIME& ClassicLongIme() {
    ClassicKws();
    static LongIME longIme;
    return longIme;
}

int GetEngineVersion() {
    static const char kVersion[] = "1.10.9";
    int parts[3] = {0, 0, 0};
    std::sscanf(kVersion, "%d.%d.%d", &parts[0], &parts[1], &parts[2]);
    // "1.10.9" gives 10000 + 1000 + 9 = 11009, so minor and patch numbers must stay below 100 to
    // keep the order.
    return parts[0] * 10000 + parts[1] * 100 + parts[2];
}

// Looks for sections f_3 and f_4 of a task. Each falls back on its own from the task's name to the
// plain one: for task 1, "res:f_3_wakeup" and then "res:f_3". A null path or a name that does not
// fit gives -1.
int checkSFile(const char* path, int task) {
    if (path == nullptr) return -1;
    const char* suffix = task == 1 ? "_wakeup" : task == 2 ? "_audioseg" : task == 3 ? "_kws" : "";
    char names[2][512];
    for (int k = 0; k < 2; ++k) {
        const int n = std::snprintf(names[k], sizeof names[k], "%s:f_%d%s", path, 3 + k, suffix);
        if (n < 0 || n >= static_cast<int>(sizeof names[k])) return -1;
        if (!section_exists(names[k])) {
            const int m = std::snprintf(names[k], sizeof names[k], "%s:f_%d", path, 3 + k);
            if (m < 0 || m >= static_cast<int>(sizeof names[k])) return -1;
        }
    }
    // The fallback names have not been looked up yet, so both are checked here.
    return section_exists(names[0]) && section_exists(names[1]) ? 0 : -1;
}

int SetSampleRateMode(int mode) {
    // Any mode other than 2 means 8 kHz. The rate is shared: the segmenter turns frames into
    // samples with it and DecodeAlways sizes its blocks by it.
    theSampleRate = mode == 2 ? 16000 : 8000;
    return theSampleRate;
}

int SetTimeLogFile(const char* path) {
    logTimeFile[0] = '\0';
    if (path == nullptr || std::strlen(path) >= sizeof logTimeFile) return -1;
    // Opening for writing proves the path usable and empties an existing file. The name is stored
    // only after that, so a failure leaves logTimeFile empty.
    FILE* f = std::fopen(path, "w");
    if (f == nullptr) return -1;
    std::fclose(f);
    std::memcpy(logTimeFile, path, std::strlen(path) + 1);
    return 0;
}

int GetDataDate(const char* path) {
    char date[33] = {};
    if (path == nullptr || ASR_DataVersion_GetParam(path, "date", date) != 0 || std::strcmp(date, "undef") == 0) return -1;
    char* end = nullptr;
    const long v = std::strtol(date, &end, 10);
    // Text that does not begin with a number gives -1, as do a missing date and "undef".
    return end == date ? -1 : static_cast<int>(v);
}

int GetResLine(const char* path) {
    char v[33] = {};
    if (!version_text(path, v)) return -1;
    const char* dot = std::strchr(v, '.');
    if (dot == nullptr) return -1;
    // The number between the "v" and the first dot: "v2.15" gives 2. Without a dot the result is
    // -1.
    return std::atoi(v + 1);
}

int GetResVersion(const char* path) {
    char v[33] = {};
    if (!version_text(path, v)) return -1;
    // Takes the part after the last dot, so "v2.15" gives 15 and "v1.2.7" gives 7.
    const char* dot = std::strrchr(v, '.');
    if (dot == nullptr) return -1;
    return std::atoi(dot + 1);
}

static void version_line(const char* greeting, const char* path);

int CheckDataMD5(const char* path) { return path != nullptr && ASR_DataVersion_CheckMD5(path) >= 0 ? 1 : 0; }

int DisableSSE4() {
    bWinPCSSE4 = 0;
    return 0;
}

// Frees the engines first and the pool last, because their records live in it. The accessors build
// objects that were not used before. The echo handle is not touched; AECExit frees it.
int Free() {
    LOG("begin Free -recognition");
    ClassicEngine().Free();
    LOG("begin Free -wakeup");
    ClassicWakeUp().Free();
    LOG("begin Free -audioSeg");
    ClassicAudioSeg().Free();
    LOG("begin Free -kws");
    ClassicKws().Free();
    // The dictation engine's records live in the pool too.
    ClassicLongIme().Free();
    kwsTask = KwsTask::None;
    LOG("begin Free -memPool");
    mem.Free();
    LOG("end Free success");
    MemPool::PrintCount();
    MemPool::ClearCount();
    return 0;
}

// ---- recogniser ----

static void version_line(const char* greeting, const char* path) {
    LOG(greeting, N2S(GetEngineVersion()), " data date:", N2S(path != nullptr ? GetDataDate(path) : -1), ' ');
}

int Initial() { return ClassicEngine().Initial(); }
int InitialMem() { return Initial(); }

int Initial(const char* dict, const char* userWords, const char* model, const char* data, short option, int fast) {
    version_line("recognition ravo engine version is:", model);
    Engine& e = ClassicEngine();
    if (fast != 0)
        for (auto& d : e.decoders) d.SetParam(12, 2.0f);
    return e.Initial(dict, userWords, model, data, option, fast != 0 ? 1 : 0, false);
}

int ClearRes() { return ClassicEngine().initialised ? ClassicEngine().ClearRes() : -1; }
int BuildNet(int tree, const char* path) { return ClassicEngine().initialised ? ClassicEngine().BuildNet(tree, path) : -1; }
int WriteWdNonPron(const char* path) { return ClassicEngine().initialised ? ClassicEngine().WriteWdNonPron(path) : -1; }
int BuildSlot(char* text, long length) { return ClassicEngine().initialised ? ClassicEngine().BuildSlot(text, length) : -1; }
int ReadSlot(const char* path) { return ClassicEngine().initialised ? ClassicEngine().ReadSlot(path) : -1; }
int ReadSlotLink(const char* path) { return ClassicEngine().initialised ? ClassicEngine().ReadSlotLink(path) : -1; }
int ReadLM(const char* path, const char* second, bool buildSlot) {
    return ClassicEngine().initialised ? ClassicEngine().ReadLM(path, 1, second, buildSlot) : -1;
}

int LoadRes(const char* lm, const char* second, const char* slot, const char* link) {
    // Runs in the order language model, slots, links and stops at the first -1. What was loaded
    // before the failure stays loaded.
    if (ReadLM(lm, second, false) == -1 || ReadSlot(slot) == -1 || ReadSlotLink(link) == -1) return -1;
    return 0;
}

int InitialDecoder(int d, int v, int beam, double threshold) {
    if (!slot_ready(d) || (v != -1 && !slot_ok(v))) return -1;
    Engine& e = ClassicEngine();
    // Remembered so that DecodeAlways knows which detector to feed along with this decoder. With v
    // at -1 the decoder runs without one.
    e.vadTable[d] = v;
    return e.decoders[d].Initial(v >= 0 ? &e.vads[v] : nullptr, &e.map, &e.net, beam, static_cast<int>(threshold));
}

int SetVADEndCut(int d, bool on) { return slot_ready(d) ? ClassicEngine().decoders[d].SetVADEndCut(on) : -1; }
int ResetDecoder(int d) { return slot_ready(d) ? ClassicEngine().decoders[d].Reset() : -1; }
int SetCurrNetTreeID(int d, int tree, int add) { return slot_ready(d) ? ClassicEngine().decoders[d].SetCurrNetTreeID(tree, add) : -1; }
int Fep(int d, const short* pcm, int count, bool last) { return slot_ready(d) ? ClassicEngine().decoders[d].Fep(pcm, count, last) : -1; }

const char* GetImmeSentence(int d, int& n) {
    // A slot that is not ready gives "" with n at -1, so the caller gets a valid string even then.
    n = -1;
    return slot_ready(d) ? ClassicEngine().decoders[d].GetImmeSentence(n) : "";
}

int Rec(int d, char** buffers, int number, int cap) {
    return slot_ready(d) ? ClassicEngine().decoders[d].Rec(buffers, number, cap) : -1;
}

int InitialVAD(int v, float maxSpeechSec, float maxPauseSec) {
    if (!slot_ready(v)) return -1;
    aVAD& a = ClassicEngine().vads[v];
    a.EnableSkipFrame(0);
    a.SetUseEnergyMaxTimeEnd(true);
    return a.SetParam(maxSpeechSec, maxPauseSec);
}

int ResetVAD(int v) { return slot_ready(v) ? ClassicEngine().vads[v].Reset() : -1; }
int VADDetect(int v, const short* pcm, int count, bool last) { return slot_ready(v) ? ClassicEngine().vads[v].Detect(pcm, count, last) : -1; }
int GetVadSt(int v) { return slot_ready(v) ? ClassicEngine().vads[v].GetVadSt() : -1; }
int GetVadEd(int v) { return slot_ready(v) ? ClassicEngine().vads[v].GetVadEd() : -1; }
int get_dect_end_point_time(int v) { return slot_ready(v) ? ClassicEngine().vads[v].endPointTime : -1; }
int GetPyED(const char* a, const char* b) { return ClassicEngine().initialised ? ClassicEngine().GetPyED(a, b) : -1; }
int GetStateED(const char* a, const char* b) { return ClassicEngine().initialised ? ClassicEngine().GetStateED(a, b) : -1; }

// Feeds a stream in blocks and returns the sentence when an utterance ends, or null while none has
// ended. Null also stands for bad arguments. An empty string means that an utterance ended without
// usable text.
const char* DecodeAlways(int d, const short* pcm, int count, bool last) {
    if (!slot_ready(d) || pcm == nullptr || count <= 0) return nullptr;
    Engine& e = ClassicEngine();
    char* buf = sentenceBuffers[d];
    buf[0] = '\0';
    const int v = e.vadTable[d];
    // An eighth of a second: 2000 samples at 16 kHz, 1000 at 8 kHz.
    const int block = theSampleRate / 8;
    for (int at = 0; at < count; at += block) {
        const int len = count - at < block ? count - at : block;
        const bool ends = at + len >= count;
        // Only the final block carries last; otherwise the first block would already end the
        // stream.
        const bool blockLast = ends && last;
        if (slot_ok(v)) VADDetect(v, pcm + at, len, blockLast);
        int r = Fep(d, pcm + at, len, blockLast);
        if (r == 0) r = Rec(d, &buf, 1, kSentenceBytes);
        if (r < 0) continue;
        // When Rec returns 0, the decoder's immediate sentence is used instead. It has to be
        // copied before ResetDecoder below.
        if (r == 0) {
            int n = 0;
            const char* t = GetImmeSentence(d, n);
            buf[0] = '\0';
            SENTENCE::Append(buf, kSentenceBytes, t);
        }
        if (slot_ok(v)) {
            const aVAD& a = e.vads[v];
            // Text without a speech span from the detector is discarded. This reads the detector's
            // state, so it must come before ResetVAD.
            if (a.start < 0 || a.start == a.end) buf[0] = '\0';
        }
        ResetDecoder(d);
        if (slot_ok(v)) ResetVAD(v);
        // The call returns at the first utterance end, so the samples behind it go into the
        // freshly reset detector and decoder here. With five blocks and an end in the second,
        // blocks three to five are fed in one piece, and their outcome shows in later calls.
        if (!last && !ends) {
            if (slot_ok(v)) VADDetect(v, pcm + at + len, count - at - len, false);
            Fep(d, pcm + at + len, count - at - len, false);
        }
        return buf;
    }
    return nullptr;
}

// ---- echo cancellation ----

int AECInit() {
    // A second call replaces the handle and starts over. If apm_init fails the handle is null, and
    // AECReset and AECProcess then report failure.
    if (aec_apm_handle != nullptr) apm_free(aec_apm_handle);
    aec_apm_handle = apm_init(7, kAecBlock, 1);
    if (aec_apm_handle == nullptr) return -1;
    set_param_hpf(aec_apm_handle, 100, 0);
    set_param_vad(aec_apm_handle, 1, 2);
    return 0;
}

int AECReset() {
    if (aec_apm_handle == nullptr) return -1;
    apm_reset(aec_apm_handle);
    return 0;
}

short* AECProcess(short* mic, short* ref, int count) {
    // Only whole blocks are accepted: 2560 samples pass, while 2000 are refused before anything is
    // processed.
    if (aec_apm_handle == nullptr || mic == nullptr || ref == nullptr || count <= 0 || count % kAecBlock != 0) return nullptr;
    for (int k = 0; k < count; k += kAecBlock) apm_process(aec_apm_handle, mic + k, ref + k);
    return mic;
}

int AECExit() {
    if (aec_apm_handle != nullptr) {
        apm_free(aec_apm_handle);
        aec_apm_handle = nullptr;
    }
    return 0;
}

// ---- wake-up ----

int WakeUpInitial(const char* words, const char* path, int mode) {
    // Also turns away a null path, which is why path[0] can be read further down.
    if (checkSFile(path, 1) == -1) {
        LOG("Source File Error. Check your Source!\n");
        return -1;
    }
    version_line("wakeup ravo engine version is:", path);
    if (words == nullptr || words[0] == '\0' || path[0] == '\0') return -1;
    const int line = GetResLine(path);
    if (line != 2 && line != 0) return -1;
    const int version = GetResVersion(path);
    LOG("In mode is ", N2S(mode), "Res mode is ", N2S(version), ' ');
    // The resource's version overrides the caller's mode unless it is 0: with mode 1, "v2.3" gives
    // 3 and "v2.0" leaves 1.
    if (version != 0) mode = version;
    return ClassicWakeUp().Initial(words, path, mode);
}

int WakeUpReset() { return ClassicWakeUp().Reset(); }

int WakeUpDecode(short* pcm, int count, char** texts, int ntexts, int cap, int& frames, bool last) {
    if (pcm == nullptr || count <= 0 || texts == nullptr || ntexts <= 0) return -1;
    return ClassicWakeUp().Decode(pcm, count, texts, ntexts, cap, frames, last);
}

int WakeUpDecode(short* pcm, int count, char** texts, int ntexts, int& frames, bool last) {
    // Without a cap argument every text buffer must hold at least kWakeUpTextBytes.
    return WakeUpDecode(pcm, count, texts, ntexts, kWakeUpTextBytes, frames, last);
}

int WakeUpDecode(short* pcm, int count, char** texts, int ntexts, bool last) {
    int frames = -1;
    return WakeUpDecode(pcm, count, texts, ntexts, kWakeUpTextBytes, frames, last);
}

int WakeUpFree() { return ClassicWakeUp().Free(); }
int WakeUpSetEnvironment(int code) { return ClassicWakeUp().SetEnvironment(code); }

// ---- segmentation ----

int AudioSegInitial(const char* path, int mode) {
    if (checkSFile(path, 2) == -1) {
        LOG("Source File Error. Check your Source!\n");
        return -1;
    }
    version_line("audioseg ravo engine version is:", path);
    return ClassicAudioSeg().Initial(path, mode);
}

int AudioSegDetect(short* pcm, int count, bool last, int& start, int& end, int* extra) {
    AudioModelSeg& s = ClassicAudioSeg();
    return s.initialised ? s.Decode(pcm, count, last, start, end, extra) : -1;
}

// Without the extra pointer a successful call returns 0, so the 1 and 2 that tell which search ran
// are not available.
int AudioSegDetect(short* pcm, int count, bool last, int& start, int& end) { return AudioSegDetect(pcm, count, last, start, end, nullptr); }

int AudioSegReset() { return ClassicAudioSeg().initialised ? ClassicAudioSeg().Reset() : -1; }
int AudioSegFree() { return ClassicAudioSeg().Free(); }
float AudioSeggetSilConfidence(int frames) { return ClassicAudioSeg().initialised ? ClassicAudioSeg().getSilConf(frames) : -1.0f; }
int setParam(int target, int type, float value) {
    // Target 1 is the segmenter, the only one this function serves.
    if (target != 1 || !ClassicAudioSeg().initialised) return -1;
    return ClassicAudioSeg().setParam(type, value);
}
int AudioSegGetDelayFrameNum() { return ClassicAudioSeg().get_delay_frame_num(); }

// ---- keyword spotting ----

int KWSSetParam(int type, float value) {
    KWS& k = ClassicKws();
    // The spotter gets this type in either mode; it then also goes to the engine that is active
    // afterwards.
    if (type == KWS_PARAM_LONG_IME_ON) k.SetParam(type, value);
    // Grammar mode is chosen again by type 6 with 0.
    if (type == KWS_PARAM_LONG_IME && value == 0.0f) return k.SetParam(type, value);
    // Must follow the test above, or a switch back to grammar mode would go to the dictation
    // engine while dictation is on.
    if (k.longIme()) return ClassicLongIme().setparam(type, value);
    return k.SetParam(type, value);
}

int KWSInitial(const char* text, const char* path, const char* extra, int mode) {
    if (checkSFile(path, 3) == -1) {
        LOG("Source File Error. Check your Source!\n");
        return -1;
    }
    version_line("kws ravo engine version is:", path);
    // The mode has to be chosen through KWSSetParam before this call. Dictation takes only path
    // and mode; text and extra are ignored.
    if (ClassicKws().longIme()) {
        nLongImeLength = 0;
        // Recorded before Initial runs, so KWSFree reaches the right engine even after a failed
        // start.
        kwsTask = KwsTask::Dictation;
        return ClassicLongIme().Initial(path, mode);
    }
    kwsTask = KwsTask::Grammar;
    return ClassicKws().Initial(text, path, extra, mode);
}

int KWSReset(int* ids, int count) {
    if (ClassicKws().longIme()) {
        // Without this, a dictation that had reached the limit would keep returning 1001.
        nLongImeLength = 0;
        return ClassicLongIme().Reset();
    }
    return ClassicKws().Reset(ids, count);
}

namespace {

int kws_decode(short* pcm, int count, char* text, char** texts, int ntexts, int cap, bool last) {
    if (!ClassicKws().longIme()) return ClassicKws().Decode(pcm, count, text, texts, ntexts, cap, last);
    LongIME& l = ClassicLongIme();
    // The sum stops at INT32_MAX instead of wrapping to a negative number, which would fall below
    // the limit again.
    if (count > 0) nLongImeLength = nLongImeLength > INT32_MAX - count ? INT32_MAX : nLongImeLength + count;
    if (nLongImeLength < kLongImeLimit) return l.Decode(pcm, count, text, texts, ntexts, cap, last);
    LOG("longer than 15s,return 1001\n");
    // At the limit the decode is forced to be the last one and its own result is replaced by 1001.
    // With 239000 samples counted, 1600 more make 240600 and trigger it. The count is kept, so
    // later calls return 1001 too, until KWSReset or a new KWSInitial clears it.
    l.Decode(pcm, count, text, texts, ntexts, cap, true);
    return 1001;
}

}  // namespace

int KWSDecode(short* pcm, int count, char** texts, int ntexts, int cap, bool last) {
    return kws_decode(pcm, count, nullptr, texts, ntexts, cap, last);
}
// The single-buffer form passes no text array, just as the array form passes a null text.
int KWSDecode(short* pcm, int count, char* text, int cap, bool last) { return kws_decode(pcm, count, text, nullptr, 0, cap, last); }
int KWSDecode(short* pcm, int count, char** texts, int ntexts, bool last) {
    return KWSDecode(pcm, count, texts, ntexts, kKwsResultBytes, last);
}
int KWSDecode(short* pcm, int count, char* text, bool last) { return KWSDecode(pcm, count, text, kKwsResultBytes, last); }

int KWSFree() {
    KwsTask task = kwsTask;
    // Nothing was initialised, or it has been freed already, so the current mode picks the engine.
    if (task == KwsTask::None) task = ClassicKws().longIme() ? KwsTask::Dictation : KwsTask::Grammar;
    kwsTask = KwsTask::None;
    if (task == KwsTask::Dictation) return ClassicLongIme().Free();
    // Freeing the spotter sets its parameters back; the mode stays as it is.
    KWS& k = ClassicKws();
    const bool mode = k.longIme();
    const int r = k.Free();
    // Free has cleared the mode along with the other parameters, so the saved value is set again;
    // the next KWSInitial then still starts dictation.
    if (mode) k.SetParam(KWS_PARAM_LONG_IME, 1.0f);
    return r;
}
