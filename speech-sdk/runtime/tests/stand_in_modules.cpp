/*
 * Puts fake module managers behind the module loader and keeps one process-wide log of what they
 * receive. A registered load function builds a manager for its context and owner; each message
 * sent to it is copied into the log, and two special names also make it post a reply to the owner
 * or hold the calling thread. The log's fields are guarded by one mutex, so a test can read or
 * wait on one thread while managers add on others.
 */
#include "stand_in_modules.h"

#include <chrono>

#include "core/Module_Loader/Dynamic_Lib__nix/SpeechSDKModuleLoader.h"

namespace zqstest {

using zqs::EventManagerPtr;
using zqs::EventManagerWeak;
using zqs::MessagePtr;

namespace {

std::atomic<int> g_nextId{1};
std::atomic<int> g_alive{0};

// Records every message. "test.reply" makes it send a message named by "reply.name.string"
// to its owner, carrying every "reply."-less parameter of the request; "test.block" waits.
class StandIn : public zqs::EventManager {
public:
    StandIn(zqs::ContextWeak& context, EventManagerWeak owner, const char* module)
        : EventManager(context), owner_(owner), module_(module), id_(g_nextId++) {
        ++g_alive;
    }
    ~StandIn() override { --g_alive; }

    void send(MessagePtr& message) override {
        Received r{id_, module_, message->name, message->params ? *message->params : zqs::ParamMap(),
                   message->data_chunk_len};
        // Both actions come before the message is logged: a blocked message appears in the log
        // only after its release, so blockedCount() is the way to see it arrive, and a logged
        // "test.reply" has already had its reply posted.
        if (message->name == "test.block") StandInLog::get().block();
        if (message->name == "test.reply") reply(*message);
        StandInLog::get().add(r);
    }

private:
    void reply(const zqs::Message& request) {
        zqs::Memory::zqs_shared_ptr<zqs::ParamMap> params(new zqs::ParamMap());
        std::string name;
        for (const auto& entry : *request.params) {
            if (entry.first == "reply.name.string") {
                name = entry.second.valueString();
            } else {
                (*params)[entry.first] = entry.second;
            }
        }
        MessagePtr result = zqs::Message::make(name, params);
        result->data_chunk = request.data_chunk;
        result->data_chunk_len = request.data_chunk_len;
        post(owner_, result, 0);
    }

    EventManagerWeak owner_;
    const char* module_;
    int id_;
};

// The name is a template argument so that each module gets its own plain function, with no state
// to carry.
template <const char* kModule>
EventManagerPtr load(zqs::ContextWeak context, EventManagerWeak owner) {
    EventManagerPtr manager(new StandIn(context, owner, kModule));
    manager->setSelf(manager);
    return manager;
}

EventManagerPtr loadNothing(zqs::ContextWeak, EventManagerWeak) { return EventManagerPtr(); }

constexpr char kASR[] = "ASRCore";
constexpr char kWakeup[] = "WakeupCore";
constexpr char kTTS[] = "TTSCore";
constexpr char kOnline[] = "OnlineTTS";
constexpr char kOffline[] = "OfflineTTS";

}  // namespace

StandInLog& StandInLog::get() {
    // Never deleted, so threads still running while statics are destroyed can go on logging.
    static StandInLog* log = new StandInLog();
    return *log;
}

void StandInLog::add(Received r) {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(std::move(r));
    cv_.notify_all();
}

std::vector<Received> StandInLog::all() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::vector<Received> StandInLog::named(const std::string& name) {
    std::vector<Received> out;
    // all() takes the mutex itself, so it must not be held here; the loop works on a copy.
    for (Received& r : all()) {
        if (r.name == name) out.push_back(r);
    }
    return out;
}

void StandInLog::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
    // Arms blocking again. Call this only once released threads have left block(): one that has
    // not yet rechecked the flag would go on waiting.
    released_ = false;
    blocked_ = 0;
}

bool StandInLog::waitFor(const std::string& name, size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Counts everything since the last clear(), so messages that came before the call count too:
    // with one logged and count 2, it waits for one more.
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] {
        size_t n = 0;
        for (const Received& r : received_) n += r.name == name;
        return n >= count;
    });
}

void StandInLog::block() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++blocked_;
    cv_.notify_all();
    // The flag stays set after a release, so later blockers pass straight through until clear();
    // blocked_ still counts them.
    cv_.wait(lock, [&] { return released_; });
}

void StandInLog::releaseBlocked() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    cv_.notify_all();
}

int StandInLog::blockedCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocked_;
}

void registerStandInModules() {
    using zqs::SpeechSDKModuleLoader;
    SpeechSDKModuleLoader::registerLoadFunction(&load<kASR>, kASR);
    SpeechSDKModuleLoader::registerLoadFunction(&load<kWakeup>, kWakeup);
    SpeechSDKModuleLoader::registerLoadFunction(&load<kTTS>, kTTS);
    SpeechSDKModuleLoader::registerLoadFunction(&load<kOnline>, kOnline);
    SpeechSDKModuleLoader::registerLoadFunction(&load<kOffline>, kOffline);
    SpeechSDKModuleLoader::registerLoadFunction(&loadNothing, "NullModule");
}

int liveStandIns() { return g_alive.load(); }

}  // namespace zqstest
