#pragma once
// Stand-ins for the built-in modules ("ASRCore", "WakeupCore", "TTSCore", "OnlineTTS",
// "OfflineTTS") that answer just enough for the facade's tests: each manager records what it
// receives, and on request sends a result of a given name back to its owner.
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/EventManager.h"

namespace zqstest {

// A message as a stand-in received it.
struct Received {
    int managerId;
    std::string module;
    std::string name;
    zqs::ParamMap params;
    int dataLength;
};

class StandInLog {
public:
    static StandInLog& get();
    void add(Received r);
    std::vector<Received> all();
    std::vector<Received> named(const std::string& name);
    void clear();
    // Waits until a message of the name arrived; false after a generous deadline.
    bool waitFor(const std::string& name, size_t count = 1);
    // Messages named "test.block" wait here until released.
    void block();
    void releaseBlocked();
    int blockedCount();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Received> received_;
    bool released_ = false;
    int blocked_ = 0;
};

// Registers the stand-ins under the five module names (and "NullModule", whose loader
// gives nothing). Safe to call more than once.
void registerStandInModules();
// Managers alive right now.
int liveStandIns();

}  // namespace zqstest
