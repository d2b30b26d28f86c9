#pragma once
// The one gate to the offline recognition engines. Their entry points work on process-wide
// state and are not re-entrant, while several speech instances reach them from different
// pool threads: every call passes through here and holds the one engine mutex for its whole
// length. Results come back unchanged. The mutex is the innermost lock: never call a wrapper
// while holding another lock, nor from inside an engine call.
//
// Each engine also has at most one owning manager at a time, so that one manager's load or
// free never replaces or releases an engine another manager is using.
#include "core/utility/Threads/Synchronization/AppMutex.h"

namespace zqs {

// Made while the library loads and never destroyed.
extern Threads::Synchronization::AppMutex* syncMutex;

// The engines' entry points. A null entry (an engine not linked into this build) fails
// with -1.
struct OfflineEngineEntryPoints {
    int (*audioSegInitial)(const char* resource, int option);
    int (*audioSegDetect)(short* samples, int count, bool last, int& start, int& end, int* extra);
    int (*audioSegReset)();
    int (*audioSegFree)();
    int (*wakeUpInitial)(const char* words, const char* resource, int mode);
    int (*wakeUpDecode)(short* samples, int count, char** out, int nout, bool last);
    int (*wakeUpReset)();
    int (*wakeUpFree)();
    int (*dnnWakeUpInitial)(const char* words, const char* resource, int mode);
    // word: a buffer of at least kDnnWakeupWordBytes.
    int (*dnnWakeUpDecode)(const short* samples, int count, char* word, int unused, bool last);
    int (*dnnWakeUpReset)();
    int (*dnnWakeUpFree)();
    int (*kwsSetParam)(int id, float value);
    int (*kwsInitial)(const char* grammar, const char* resource, const char* extra, int option);
    int (*kwsReset)(int* scenes, int count);
    int (*kwsDecodeTexts)(short* samples, int count, char** out, int nout, bool last);
    int (*kwsDecode)(short* samples, int count, char* out, bool last);
    int (*kwsFree)();
    int (*setLogLevel)(int level);
};

// The process-wide engines, for ownership.
enum class OfflineEngine { ClassicWakeUp, DnnWakeUp, Kws, AudioSeg };

// Bytes the DNN wake-up engine may write into its word buffer.
constexpr int kDnnWakeupWordBytes = 30;
// Bytes of a detection buffer as the wake-up manager passes it.
constexpr int kWakeupDetectBufferBytes = 512;
// Bytes the keyword engine may write as its result text.
constexpr int kKwsOutputBytes = 4096;

class InterfaceSync {
public:
    InterfaceSync() = delete;

    static int AudioSegInitial(const char* resource, int option);
    static int AudioSegDetect(short* samples, int count, bool last, int& start, int& end);
    static int AudioSegReset();
    static int AudioSegFree();
    static int WakeUpInitial(const char* words, const char* resource, int mode);
    static int WakeUpDecode(short* samples, int count, char** out, int nout, bool last);
    static int WakeUpReset();
    static int WakeUpFree();
    static int DNNWakeUpInitial(const char* words, const char* resource, int mode);
    // out[0] receives the word; it must hold kWakeupDetectBufferBytes (a smaller output gives -1).
    static int DNNWakeUpDecode(short* samples, int count, char** out, int nout, bool last);
    static int DNNWakeUpReset();
    static int DNNWakeUpFree();
    static int KWSSetParam(int id, float value);
    static int KWSInitial(const char* grammar, const char* resource, const char* extra, int option);
    static int KWSReset(int* scenes, int count);
    static int KWSDecode(short* samples, int count, char** out, int nout, bool last);
    // out: outSize zero-filled bytes, at least kKwsOutputBytes (a smaller buffer gives -1); the
    // text is cut at its last byte.
    static int KWSDecode(short* samples, int count, char* out, int outSize, bool last);
    static int KWSFree();
    static int SetLogLevel(int level);

    // True when owner holds the engine now (it was free, or owner held it already).
    static bool claimEngine(OfflineEngine engine, const void* owner);
    // The same, waiting up to waitMs for another owner to give the engine up: an instance
    // being replaced unloads on its own queue, which may run after its successor's load.
    static bool claimEngine(OfflineEngine engine, const void* owner, int waitMs);
    // How long a load waits for the instance it replaces to give the engine up: that one's
    // owner waits two seconds for its unload before letting it go.
    static constexpr int kEngineHandOverMs = 5000;
    // Gives the engine up; nothing when owner does not hold it.
    static void releaseEngine(OfflineEngine engine, const void* owner);
    static bool ownsEngine(OfflineEngine engine, const void* owner);

    // The entry points in use; replacing them (test fakes) returns the previous ones.
    static OfflineEngineEntryPoints entryPoints();
    static OfflineEngineEntryPoints setEntryPoints(const OfflineEngineEntryPoints& points);
};

}  // namespace zqs
