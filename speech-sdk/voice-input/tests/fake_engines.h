/*
 * Stands in for the wake-up and keyword engines in tests, without running any recognition.
 * FakeEnginesInstalled swaps a table of static functions into InterfaceSync, so calls made through
 * the gate land in FakeEngines. Each function counts itself as inside, logs a short text and
 * returns a result field of the one shared object. A test sets those fields after installing,
 * because installing resets them, then compares the log from taken and the peak in mostInside.
 */
#pragma once
// Fake offline engines behind the engine gate: they record every call, answer with results
// the test sets, and count how many calls are inside an engine at once.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ASR/Common/OfflineEngine/InterfaceSync.h"

namespace voicetest {

struct FakeEngines {
    // Guards the log, and is held while the engine functions read results and texts. It is not
    // recursive, so a function holding it must not call record, result or detected.
    std::mutex mutex;
    std::vector<std::string> calls;
    int initResult = 0;
    int resetResult = 0;
    int freeResult = 0;
    int decodeResult = 0;
    std::string detection;  // written on a decode that returns 1
    int setParamResult = 0;
    int punctuationParamResult = 0;  // of parameter 10
    std::string kwsOutput;           // the keyword engine's result text
    std::atomic<int> inside{0};
    std::atomic<int> mostInside{0};
    std::atomic<bool> dwell{false};  // engine calls take a moment, so that overlaps would show

    // The object is never deleted, so an engine call arriving late in shutdown still finds it.
    static FakeEngines& get() {
        static FakeEngines* f = new FakeEngines();
        return *f;
    }
    // inside is left alone: a call still running will decrement it, and zeroing it here would take
    // it below 0.
    void reset() {
        std::lock_guard<std::mutex> lock(mutex);
        calls.clear();
        initResult = resetResult = freeResult = decodeResult = 0;
        setParamResult = punctuationParamResult = 0;
        detection.clear();
        kwsOutput.clear();
        mostInside = 0;
        dwell = false;
    }
    void record(const std::string& call) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
    }
    // Swapping empties the log, so the next call returns only what was recorded since.
    std::vector<std::string> taken() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }
    // Marks one engine call for its length.
    struct Inside {
        Inside() {
            int now = ++get().inside;
            int most = get().mostInside.load();
            // A failed exchange reloads most, so the loop ends as soon as another thread has
            // stored a peak at least as high. With now = 2 and most = 1 it stores 2, unless a 3
            // got there first.
            while (now > most && !get().mostInside.compare_exchange_weak(most, now)) {
            }
            // Yields while still counted, giving other threads a chance to enter and raise the
            // peak.
            if (get().dwell) std::this_thread::yield();
        }
        ~Inside() { --get().inside; }
    };
    int result(int FakeEngines::*field) {
        std::lock_guard<std::mutex> lock(mutex);
        return this->*field;
    }
    std::string detected() {
        std::lock_guard<std::mutex> lock(mutex);
        return detection;
    }

    // Logs for example hmm.init(words|path|0). words and path must not be null, as they are
    // appended to a std::string.
    static int init(const char* kind, const char* words, const char* path, int mode) {
        Inside in;
        get().record(std::string(kind) + ".init(" + words + "|" + path + "|" + std::to_string(mode) + ")");
        return get().result(&FakeEngines::initResult);
    }
    static int classicInit(const char* w, const char* p, int m) { return init("hmm", w, p, m); }
    static int dnnInit(const char* w, const char* p, int m) { return init("dnn", w, p, m); }
    static int classicDecode(short*, int n, char** out, int nout, bool) {
        Inside in;
        get().record("hmm.decode(" + std::to_string(n) + ")");
        int r = get().result(&FakeEngines::decodeResult);
        // Only a result of 1 writes text. copy adds no terminator, so one byte is kept back for it
        // and longer text is cut. out[0] must have room for kWakeupDetectBufferBytes; nout is only
        // checked for being positive.
        if (r == 1 && nout > 0) {
            std::string text = get().detected();
            size_t n = text.copy(out[0], zqs::kWakeupDetectBufferBytes - 1);
            out[0][n] = '\0';
        }
        return r;
    }
    static int dnnDecode(const short*, int n, char* word, int, bool) {
        Inside in;
        get().record("dnn.decode(" + std::to_string(n) + ")");
        int r = get().result(&FakeEngines::decodeResult);
        if (r == 1) {
            std::string text = get().detected();
            // Bounded by the constant alone, as the buffer size argument is ignored here.
            size_t n = text.copy(word, zqs::kDnnWakeupWordBytes - 1);
            word[n] = '\0';
        }
        return r;
    }
    static int classicReset() {
        Inside in;
        get().record("hmm.reset");
        return get().result(&FakeEngines::resetResult);
    }
    static int dnnReset() {
        Inside in;
        get().record("dnn.reset");
        return get().result(&FakeEngines::resetResult);
    }
    static int classicFree() {
        Inside in;
        get().record("hmm.free");
        return get().result(&FakeEngines::freeResult);
    }
    static int dnnFree() {
        Inside in;
        get().record("dnn.free");
        return get().result(&FakeEngines::freeResult);
    }
    // The value is logged as a whole number, so 0.5 appears as 0. Parameter 10 has its own result,
    // which lets a test fail it separately.
    static int kwsSetParam(int id, float value) {
        Inside in;
        get().record("kws.param(" + std::to_string(id) + "," + std::to_string(static_cast<int>(value)) + ")");
        std::lock_guard<std::mutex> lock(get().mutex);
        return id == 10 ? get().punctuationParamResult : get().setParamResult;
    }
    static int kwsInitial(const char* grammar, const char* path, const char* extra, int option) {
        Inside in;
        get().record(std::string("kws.init(") + grammar + "|" + path + "|" + (extra ? extra : "null") + "|" +
                     std::to_string(option) + ")");
        return get().result(&FakeEngines::initResult);
    }
    static int kwsReset(int* scenes, int count) {
        Inside in;
        std::string call = "kws.reset(";
        // Scenes 3 and 5 are logged as kws.reset(3,5); a count of 0 gives empty brackets and never
        // reads the array.
        for (int i = 0; i < count; ++i) call += (i ? "," : "") + std::to_string(scenes[i]);
        get().record(call + ")");
        return get().result(&FakeEngines::resetResult);
    }
    static int kwsDecode(short*, int n, char* out, bool last) {
        Inside in;
        get().record("kws.decode(" + std::to_string(n) + (last ? ",last)" : ")"));
        std::string text;
        {
            // The inner block releases the mutex before result locks it again below; holding it to
            // the end would deadlock. Unlike the wake-up decoders, this one writes its text
            // whatever the result.
            std::lock_guard<std::mutex> lock(get().mutex);
            text = get().kwsOutput;
        }
        if (out) {
            size_t k = text.copy(out, zqs::kKwsOutputBytes - 1);
            out[k] = '\0';
        }
        return get().result(&FakeEngines::decodeResult);
    }
    static int kwsFree() {
        Inside in;
        get().record("kws.free");
        return get().result(&FakeEngines::freeResult);
    }

    static zqs::OfflineEngineEntryPoints entryPoints() {
        // Value-initialised, so an entry not assigned below is null rather than garbage.
        zqs::OfflineEngineEntryPoints p{};
        p.wakeUpInitial = &classicInit;
        p.wakeUpDecode = &classicDecode;
        p.wakeUpReset = &classicReset;
        p.wakeUpFree = &classicFree;
        p.dnnWakeUpInitial = &dnnInit;
        p.dnnWakeUpDecode = &dnnDecode;
        p.dnnWakeUpReset = &dnnReset;
        p.dnnWakeUpFree = &dnnFree;
        p.kwsSetParam = &kwsSetParam;
        p.kwsInitial = &kwsInitial;
        p.kwsReset = &kwsReset;
        p.kwsDecode = &kwsDecode;
        p.kwsFree = &kwsFree;
        return p;
    }
};

// Puts the fakes behind the gate for one test and the real engines back after it.
class FakeEnginesInstalled {
public:
    // The table being replaced is kept in previous_ and put back by the destructor, so the object
    // must outlive every engine call the test makes.
    FakeEnginesInstalled() : previous_(zqs::InterfaceSync::setEntryPoints(FakeEngines::entryPoints())) {
        FakeEngines::get().reset();
    }
    ~FakeEnginesInstalled() { zqs::InterfaceSync::setEntryPoints(previous_); }

private:
    zqs::OfflineEngineEntryPoints previous_;
};

}  // namespace voicetest
