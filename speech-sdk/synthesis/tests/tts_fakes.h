#pragma once
// Fakes for the synthesis core's tests: a listener that records what it receives, and fake
// "OnlineTTS", "OfflineTTS" and "AudioPlayer" modules registered with the module loader.
// Each fake records every message; an engine fake posts the engine events a test asks for.
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/EventManager.h"

namespace ttstest {

// n copies of piece, one after another.
inline std::string repeat(const std::string& piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
}

// A message as a recorder saw it (parameters copied when it arrived).
struct Got {
    std::string name;
    zqs::ParamMap params;
    zqs::MessagePtr message;

    int intOf(const std::string& key, int fallback = -999) const;
    std::string stringOf(const std::string& key) const;
    bool has(const std::string& key) const { return params.count(key) != 0; }
};

class Inbox {
public:
    void add(const zqs::MessagePtr& message);
    std::vector<Got> all();
    std::vector<Got> named(const std::string& name);
    std::vector<std::string> names();
    // Waits until count messages of the name arrived; false after a generous deadline.
    bool waitFor(const std::string& name, size_t count = 1);
    void clear();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Got> got_;
};

class Recorder : public zqs::EventManager {
public:
    explicit Recorder(zqs::ContextWeak context) : EventManager(context) {}
    void send(zqs::MessagePtr& message) override { inbox.add(message); }
    Inbox inbox;
};

// What a fake module does; set by the test before the module is loaded.
struct FakeBehaviour {
    bool present = true;
    // Answer to the can-synthesise query; absent when answerCanSynth is false.
    bool answerCanSynth = true;
    int canSynthCode = 0;
    int loadCode = 0;
    // The can-synthesise query throws this many times, as a failing engine would.
    int throwsOnCanSynth = 0;
};

class FakeModule : public zqs::EventManager {
public:
    FakeModule(zqs::ContextWeak context, zqs::EventManagerWeak owner, const std::string& name);
    void send(zqs::MessagePtr& message) override;
    // Posts one "tts.engine.event.data" to the owner, with this module as its source.
    void emit(const zqs::ParamMap& params, int dataLength);

    const std::string name;
    Inbox inbox;

private:
    zqs::EventManagerWeak owner_;
};

// Registers the fakes (again) and resets their behaviour and records.
void resetFakes();
FakeBehaviour& behaviour(const std::string& module);
// The newest instance of the module, empty when none was made.
zqs::Memory::zqs_shared_ptr<FakeModule> newest(const std::string& module);
int instancesMade(const std::string& module);

// One engine event's parameters: id, index, offset, format 1, 256000 bit/s, is-last.
zqs::ParamMap package(const std::string& id, int index, int offset, int isLast = 0);

}  // namespace ttstest
