/*
 * Runs calls into the offline engines one at a time through a table of function pointers, and
 * records which manager holds each engine. A wrapper takes syncMutex, looks up its entry and calls
 * it under that lock, or returns -1 if the entry is null. Wrappers do not check ownership, so a
 * manager has to claim an engine before using it and release it afterwards. A claim can wait for a
 * release by means of a second lock and a condition variable; that lock may be held while taking
 * syncMutex, but not the other way round.
 */
#include "ASR/Common/OfflineEngine/InterfaceSync.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "dnn-wakeup/dnn_wakeup.h"
#include "ravo_log.h"

// The classic engine's entry points, bound when that engine is linked into the build.
int AudioSegInitial(const char* resource, int option) __attribute__((weak));
int AudioSegDetect(short* samples, int count, bool last, int& start, int& end, int* extra) __attribute__((weak));
int AudioSegReset() __attribute__((weak));
int AudioSegFree() __attribute__((weak));
int WakeUpInitial(const char* words, const char* resource, int mode) __attribute__((weak));
int WakeUpDecode(short* samples, int count, char** out, int nout, bool last) __attribute__((weak));
int WakeUpReset() __attribute__((weak));
int WakeUpFree() __attribute__((weak));
int KWSSetParam(int id, float value) __attribute__((weak));
int KWSInitial(const char* grammar, const char* resource, const char* extra, int option) __attribute__((weak));
int KWSReset(int* scenes, int count) __attribute__((weak));
int KWSDecode(short* samples, int count, char** out, int nout, bool last) __attribute__((weak));
int KWSDecode(short* samples, int count, char* out, bool last) __attribute__((weak));
int KWSFree() __attribute__((weak));

namespace zqs {

using Threads::Synchronization::AppLock;
using Threads::Synchronization::AppMutex;

AppMutex* syncMutex = new AppMutex(false);

namespace {

static_assert(kDnnWakeupWordBytes == ravo_engine::kWakeupWordBytes, "the DNN engine's word size");

// Must match the number of OfflineEngine values, which index the owners array: ClassicWakeUp is 0
// and AudioSeg is 3.
constexpr int kEngineCount = 4;
constexpr int kFailed = -1;

// The address of a weak function that was not linked is null, which is how a missing engine
// becomes a null entry.
OfflineEngineEntryPoints linkedEntryPoints() {
    OfflineEngineEntryPoints p{};
    p.audioSegInitial = &::AudioSegInitial;
    p.audioSegDetect = &::AudioSegDetect;
    p.audioSegReset = &::AudioSegReset;
    p.audioSegFree = &::AudioSegFree;
    p.wakeUpInitial = &::WakeUpInitial;
    p.wakeUpDecode = &::WakeUpDecode;
    p.wakeUpReset = &::WakeUpReset;
    p.wakeUpFree = &::WakeUpFree;
    p.dnnWakeUpInitial = &ravo_engine::WakeUpInitial;
    p.dnnWakeUpDecode = &ravo_engine::WakeUpDecode;
    p.dnnWakeUpReset = &ravo_engine::WakeUpReset;
    p.dnnWakeUpFree = &ravo_engine::WakeUpFree;
    p.kwsSetParam = &::KWSSetParam;
    p.kwsInitial = &::KWSInitial;
    p.kwsReset = &::KWSReset;
    // The casts choose between the two KWSDecode overloads, whose plain address would be
    // ambiguous.
    p.kwsDecodeTexts = static_cast<int (*)(short*, int, char**, int, bool)>(&::KWSDecode);
    p.kwsDecode = static_cast<int (*)(short*, int, char*, bool)>(&::KWSDecode);
    p.kwsFree = &::KWSFree;
    p.setLogLevel = &::SetLogLevel;
    return p;
}

// Guarded by syncMutex, like the engines themselves.
struct GateState {
    // Replaced as a whole by setEntryPoints; the owners below are not affected by that.
    OfflineEngineEntryPoints points = linkedEntryPoints();
    const void* owners[kEngineCount] = {};
};

// Callers take syncMutex first. The object is never deleted, so threads still running at exit can
// use it.
GateState& state() {
    static GateState* s = new GateState();
    return *s;
}

template <typename F, typename... Args>
int call(F OfflineEngineEntryPoints::*entry, Args... args) {
    // Covers both the lookup and the engine call, so the table cannot be swapped while an engine
    // function runs.
    AppLock lock(syncMutex);
    F function = state().points.*entry;
    return function ? function(args...) : kFailed;
}

}  // namespace

int InterfaceSync::AudioSegInitial(const char* resource, int option) {
    return call(&OfflineEngineEntryPoints::audioSegInitial, resource, option);
}
// Does not use call, which takes its arguments by value: the engine would then write start and end
// into copies and the caller would see no change.
int InterfaceSync::AudioSegDetect(short* samples, int count, bool last, int& start, int& end) {
    AppLock lock(syncMutex);
    auto function = state().points.audioSegDetect;
    return function ? function(samples, count, last, start, end, nullptr) : kFailed;
}
int InterfaceSync::AudioSegReset() { return call(&OfflineEngineEntryPoints::audioSegReset); }
int InterfaceSync::AudioSegFree() { return call(&OfflineEngineEntryPoints::audioSegFree); }

int InterfaceSync::WakeUpInitial(const char* words, const char* resource, int mode) {
    return call(&OfflineEngineEntryPoints::wakeUpInitial, words, resource, mode);
}
int InterfaceSync::WakeUpDecode(short* samples, int count, char** out, int nout, bool last) {
    return call(&OfflineEngineEntryPoints::wakeUpDecode, samples, count, out, nout, last);
}
int InterfaceSync::WakeUpReset() { return call(&OfflineEngineEntryPoints::wakeUpReset); }
int InterfaceSync::WakeUpFree() { return call(&OfflineEngineEntryPoints::wakeUpFree); }

int InterfaceSync::DNNWakeUpInitial(const char* words, const char* resource, int mode) {
    return call(&OfflineEngineEntryPoints::dnnWakeUpInitial, words, resource, mode);
}
int InterfaceSync::DNNWakeUpDecode(short* samples, int count, char** out, int nout, bool last) {
    // The engine writes the word into the first output buffer.
    if (!out || nout < 1 || !out[0]) return kFailed;
    return call(&OfflineEngineEntryPoints::dnnWakeUpDecode, static_cast<const short*>(samples), count, out[0], 0,
                last);
}
int InterfaceSync::DNNWakeUpReset() { return call(&OfflineEngineEntryPoints::dnnWakeUpReset); }
int InterfaceSync::DNNWakeUpFree() { return call(&OfflineEngineEntryPoints::dnnWakeUpFree); }

int InterfaceSync::KWSSetParam(int id, float value) { return call(&OfflineEngineEntryPoints::kwsSetParam, id, value); }
int InterfaceSync::KWSInitial(const char* grammar, const char* resource, const char* extra, int option) {
    return call(&OfflineEngineEntryPoints::kwsInitial, grammar, resource, extra, option);
}
int InterfaceSync::KWSReset(int* scenes, int count) { return call(&OfflineEngineEntryPoints::kwsReset, scenes, count); }
int InterfaceSync::KWSDecode(short* samples, int count, char** out, int nout, bool last) {
    return call(&OfflineEngineEntryPoints::kwsDecodeTexts, samples, count, out, nout, last);
}
int InterfaceSync::KWSDecode(short* samples, int count, char* out, int outSize, bool last) {
    // The engine is not told the buffer size, so a short buffer has to be refused before the call.
    if (!out || outSize < kKwsOutputBytes) return kFailed;
    int result = call(&OfflineEngineEntryPoints::kwsDecode, samples, count, out, last);
    // Written whatever the engine returned: with 4096 bytes, index 4095 becomes the terminator and
    // at most 4095 characters remain.
    out[outSize - 1] = '\0';
    return result;
}
int InterfaceSync::KWSFree() { return call(&OfflineEngineEntryPoints::kwsFree); }
int InterfaceSync::SetLogLevel(int level) { return call(&OfflineEngineEntryPoints::setLogLevel, level); }

bool InterfaceSync::claimEngine(OfflineEngine engine, const void* owner) {
    AppLock lock(syncMutex);
    const void*& holder = state().owners[static_cast<int>(engine)];
    // A repeated claim by the holder succeeds. Claims are not counted, so one release frees the
    // engine however often it was claimed.
    if (holder && holder != owner) return false;
    holder = owner;
    return true;
}

namespace {
// Wakes claims waiting for an engine to be given up. Never destroyed: a pool thread may still
// release an engine while the process exits.
struct ReleaseSignal {
    std::mutex lock;
    std::condition_variable released;
};
ReleaseSignal& releaseSignal() {
    static ReleaseSignal* signal = new ReleaseSignal();
    return *signal;
}
}  // namespace

bool InterfaceSync::claimEngine(OfflineEngine engine, const void* owner, int waitMs) {
    // Fixed once, so wake-ups do not extend the wait: with 5000 ms, a wake-up after 2000 leaves
    // 3000. A negative wait counts as 0.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs > 0 ? waitMs : 0);
    ReleaseSignal& signal = releaseSignal();
    // Held from the attempt to the wait, so a release between the two is not missed.
    std::unique_lock<std::mutex> wait(signal.lock);
    for (;;) {
        if (claimEngine(engine, owner)) return true;
        // Tries once more on timeout, since the engine may have been released just as the time ran
        // out. Other wake-ups, spurious ones included, go round the loop.
        if (signal.released.wait_until(wait, deadline) == std::cv_status::timeout) return claimEngine(engine, owner);
    }
}

void InterfaceSync::releaseEngine(OfflineEngine engine, const void* owner) {
    {
        // Let go before the signal's lock is taken. A waiting claim takes the two in the opposite
        // order, so holding both here could deadlock.
        AppLock lock(syncMutex);
        const void*& holder = state().owners[static_cast<int>(engine)];
        if (holder != owner) return;
        holder = nullptr;
    }
    // Passing through the signal's lock waits until a claim that has just failed is really
    // waiting; otherwise the notification could come too early and be lost.
    ReleaseSignal& signal = releaseSignal();
    { std::lock_guard<std::mutex> g(signal.lock); }
    // One signal serves every engine, so all waiters are woken; one waiting for a different engine
    // fails its attempt and waits again.
    signal.released.notify_all();
}

bool InterfaceSync::ownsEngine(OfflineEngine engine, const void* owner) {
    AppLock lock(syncMutex);
    // A free engine has a null holder, so without the first test a null owner would seem to own
    // it.
    return owner && state().owners[static_cast<int>(engine)] == owner;
}

OfflineEngineEntryPoints InterfaceSync::entryPoints() {
    AppLock lock(syncMutex);
    // Returns a copy; calling an engine through it would bypass syncMutex.
    return state().points;
}

OfflineEngineEntryPoints InterfaceSync::setEntryPoints(const OfflineEngineEntryPoints& points) {
    // Waits for a running engine call to end, so the old and new functions never overlap through
    // the wrappers.
    AppLock lock(syncMutex);
    OfflineEngineEntryPoints old = state().points;
    state().points = points;
    return old;
}

}  // namespace zqs
