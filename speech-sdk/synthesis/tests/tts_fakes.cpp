/*
 * Stands in for the modules the synthesis core loads by name, so that a test can script an
 * engine's answers and look at what it was asked. resetFakes registers the load functions; a load
 * makes a FakeModule and notes it in one shared, mutex-guarded record, through which the test
 * finds it again. Calls from the core arrive in send, which writes its answer into the message and
 * records it in the inbox. Events go the other way through emit, which posts them to the owner.
 * resetFakes has to run before the core loads its modules.
 */
#include "tts_fakes.h"

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "TTS/Common/zqs_TTSDefines.h"
#include "core/Module_Loader/Dynamic_Lib__nix/SpeechSDKModuleLoader.h"

namespace ttstest {

using zqs::EventManagerPtr;
using zqs::EventManagerWeak;
using zqs::MessagePtr;
using zqs::Memory::zqs_shared_ptr;
using zqs::Memory::zqs_weak_ptr;

int Got::intOf(const std::string& key, int fallback) const {
    auto it = params.find(key);
    return it == params.end() ? fallback : it->second.valueInt();
}

// An absent key and an empty value both give an empty string; has() tells them apart.
std::string Got::stringOf(const std::string& key) const {
    auto it = params.find(key);
    return it == params.end() ? std::string() : it->second.valueString();
}

void Inbox::add(const MessagePtr& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The map is shared with the sender and may be changed later, so its content is copied now; a
    // null map becomes an empty one. The message is kept too, because the audio bytes hang on it
    // and not on the parameters.
    Got got{message->name, message->params ? *message->params : zqs::ParamMap(), message};
    got_.push_back(got);
    cv_.notify_all();
}

std::vector<Got> Inbox::all() {
    std::lock_guard<std::mutex> lock(mutex_);
    return got_;
}

std::vector<Got> Inbox::named(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Got> result;
    for (const Got& g : got_) {
        if (g.name == name) result.push_back(g);
    }
    return result;
}

std::vector<std::string> Inbox::names() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> result;
    for (const Got& g : got_) result.push_back(g.name);
    return result;
}

bool Inbox::waitFor(const std::string& name, size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The whole list is counted again at each wake-up, so messages that came before the call count
    // as well. To wait for a new one, a caller passes the earlier count plus one.
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] {
        size_t n = 0;
        for (const Got& g : got_) n += g.name == name;
        return n >= count;
    });
}

void Inbox::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    got_.clear();
}

namespace {

struct Fakes {
    std::mutex mutex;
    std::map<std::string, FakeBehaviour> behaviour;
    // Weak, so that this record does not keep a module alive after the core has let it go.
    std::map<std::string, zqs_weak_ptr<FakeModule>> newest;
    std::map<std::string, int> made;
};

Fakes& fakes() {
    // Allocated once and not destroyed, so a module still active while the process exits finds the
    // record intact.
    static Fakes* f = new Fakes();
    return *f;
}

template <const char* kName>
EventManagerPtr load(zqs::ContextWeak context, EventManagerWeak owner) {
    Fakes& f = fakes();
    std::lock_guard<std::mutex> lock(f.mutex);
    // Indexing creates a default entry, and its present flag is true, so a module that no test
    // configured is made. An empty pointer tells the loader that there is none.
    if (!f.behaviour[kName].present) return EventManagerPtr();
    zqs_shared_ptr<FakeModule> module(new FakeModule(context, owner, kName));
    EventManagerPtr manager(module);
    // emit names the module as the source through getSelf, which needs this.
    manager->setSelf(manager);
    f.newest[kName] = module;
    ++f.made[kName];
    return manager;
}

// Arrays with static storage, because their addresses are template arguments of load; a string
// literal could not be one.
constexpr char kOnline[] = "OnlineTTS";
constexpr char kOffline[] = "OfflineTTS";
constexpr char kPlayer[] = "AudioPlayer";

}  // namespace

FakeModule::FakeModule(zqs::ContextWeak context, EventManagerWeak owner, const std::string& name)
    : EventManager(context), name(name), owner_(owner) {}

void FakeModule::send(MessagePtr& message) {
    FakeBehaviour b = behaviour(name);
    if (message->name == zqs::ZQS_TTS_ENGINE_CAN_SYNTHESIZE_QUERY && b.throwsOnCanSynth > 0) {
        // b is a copy, so the countdown goes through the shared entry: with 2, two queries throw
        // and the third is answered. A query that throws does not reach the inbox.
        --behaviour(name).throwsOnCanSynth;
        throw std::runtime_error("engine query failed");
    }
    if (message->name == zqs::ZQS_TTS_ENGINE_CAN_SYNTHESIZE_QUERY) {
        if (b.answerCanSynth) (*message->params)[zqs::ZQS_PARAM_KEY_ERROR_CODE] = b.canSynthCode;
    } else if (message->name == zqs::ZQS_TTS_CMD_LOAD_OFFLINE_ENGINE) {
        (*message->params)[zqs::ZQS_PARAM_KEY_ERROR_CODE] = b.loadCode;
        (*message->params)[zqs::ZQS_PARAM_KEY_ERROR_DESCRIPTION] = std::string(b.loadCode ? "load failed" : "OK");
    } else if (message->name == zqs::ZQS_TTS_CMD_GET_OFFLINE_ENGINE_VERSION ||
               message->name == zqs::ZQS_TTS_CMD_RELOAD_OFFLINE_ENGINE_DATA) {
        // Answered in place; the data-file verification is left unanswered on purpose.
        (*message->params)[zqs::ZQS_PARAM_KEY_ERROR_CODE] = 0;
        (*message->params)[zqs::ZQS_PARAM_KEY_ERROR_DESCRIPTION] = std::string("OK");
        (*message->params)[zqs::ZQS_TTS_OFFLINE_ENGINE_VERSION_JSON] = std::string("{\"version\":\"fake\"}");
    } else if (message->name == zqs::ZQS_TTS_CMD_LOAD_CONFIG) {
        // Answers in a map of its own, as the offline module does.
        zqs_shared_ptr<zqs::ParamMap> answer(new zqs::ParamMap(*message->params));
        // Recorded before the answer exists, so the inbox shows the request as sent. The commands
        // that fall through to the end are recorded with their answer already in the map.
        inbox.add(message);
        (*answer)[zqs::ZQS_PARAM_KEY_ERROR_CODE] = 0;
        // The caller's old map stays without an answer; it has to read message->params again after
        // the call.
        message->params = answer;
        return;
    }
    inbox.add(message);
}

void FakeModule::emit(const zqs::ParamMap& params, int dataLength) {
    zqs_shared_ptr<zqs::ParamMap> map(new zqs::ParamMap(params));
    (*map)[zqs::ZQS_TTS_ENGINE_EVENT_SOURCE_EVENTMANAGER] = zqs::param<EventManagerWeak>(getSelf());
    MessagePtr event = zqs::Message::make(zqs::ZQS_TTS_ENGINE_DATA, map);
    if (dataLength > 0) {
        char* bytes = new char[dataLength];
        memset(bytes, 0, dataLength);
        // The bytes come from new[], so the pointer needs the array destructor.
        event->data_chunk = zqs_shared_ptr<char>(bytes, &zqs_shared_ptr<char>::arrayDestructor);
        event->data_chunk_len = dataLength;
    }
    post(owner_, event, 0);
}

void resetFakes() {
    Fakes& f = fakes();
    {
        std::lock_guard<std::mutex> lock(f.mutex);
        f.behaviour.clear();
        // The player is absent unless a test asks for it; the engines are present by default.
        f.behaviour[kPlayer].present = false;
        f.newest.clear();
        f.made.clear();
    }
    // Again each time: a test may have put a real module in a fake's place.
    zqs::SpeechSDKModuleLoader::registerLoadFunction(load<kOnline>, kOnline);
    zqs::SpeechSDKModuleLoader::registerLoadFunction(load<kOffline>, kOffline);
    zqs::SpeechSDKModuleLoader::registerLoadFunction(load<kPlayer>, kPlayer);
}

FakeBehaviour& behaviour(const std::string& module) {
    Fakes& f = fakes();
    std::lock_guard<std::mutex> lock(f.mutex);
    // The reference stays valid while other names are added, but resetFakes clears the map and
    // ends it.
    return f.behaviour[module];
}

zqs_shared_ptr<FakeModule> newest(const std::string& module) {
    Fakes& f = fakes();
    std::lock_guard<std::mutex> lock(f.mutex);
    return f.newest[module].lock();
}

int instancesMade(const std::string& module) {
    Fakes& f = fakes();
    std::lock_guard<std::mutex> lock(f.mutex);
    return f.made[module];
}

zqs::ParamMap package(const std::string& id, int index, int offset, int isLast) {
    zqs::ParamMap p;
    p[zqs::ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING] = id;
    p[zqs::ZQS_TTS_AUDIO_PKG_IDX_INT] = index;
    p[zqs::ZQS_TTS_TEXT_OFFSET_INT] = offset;
    p[zqs::ZQS_TTS_AUDIO_PKG_FMT_INT] = 1;
    p[zqs::ZQS_TTS_AUDIO_PKG_BITRATE_UINT32] = zqs::param<uint32_t>(256000u);
    // Left out when 0, so has() is false for it and intOf gives its fallback.
    if (isLast) p[zqs::ZQS_TTS_AUDIO_PKG_IS_LAST_INT] = isLast;
    return p;
}

}  // namespace ttstest
