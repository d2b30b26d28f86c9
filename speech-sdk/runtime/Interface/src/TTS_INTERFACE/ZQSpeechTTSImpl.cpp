#include "Interface/src/TTS_INTERFACE/ZQSpeechTTSImpl.h"

#include <cstring>
#include <new>

#include "core/CommonKeys.h"
#include "core/utility/Memory/MemoryRetry.h"
#include "core/utility/PlatformPaths.h"
#include "core/utility/log.h"

namespace zqs {

namespace {
// Length of the instance's own part of a sentence identifier.
constexpr size_t kOwnIdLength = 36;

enum class Forward { Always, OnError, OnStopCommand, Never };

// The answer to the English data's load: a failure must reach the application, which would
// otherwise be told nothing of an English voice it cannot speak.
const char kEnglishDataLoaded[] = "tts.return.offline_engine_load_english_data";

Forward ruleFor(const std::string& name) {
    const char* always[] = {ZQS_TTS_EVENT_BEGIN_SYNTHESIS, ZQS_TTS_EVENT_AUDIO_DATA, ZQS_TTS_EVENT_FINISH_SYNTHESIS,
                            ZQS_TTS_EVENT_BEGIN_PLAY, ZQS_TTS_EVENT_PLAY_PROGRESS, ZQS_TTS_EVENT_FINISH_PLAY,
                            ZQS_CALLBACK_EVENT_MANAGER_VERSION, ZQS_TTS_RESULT_LOAD_OFFLINE_ENGINE,
                            ZQS_TTS_RESULT_LOAD_CONFIG, ZQS_TTS_RESULT_GET_OFFLINE_ENGINE_VERSION, ZQS_TTS_EVENT_ERROR};
    for (const char* n : always) {
        if (name == n) return Forward::Always;
    }
    if (name == ZQS_TTS_EVENT_DID_STOP || name == ZQS_TTS_RESULT_QUEUE_SENTENCE || name == kEnglishDataLoaded) {
        return Forward::OnError;
    }
    if (name == ZQS_CORE_PLATFORM_CUSTOM_COMMAND_RESULT) return Forward::OnStopCommand;
    return Forward::Never;
}
}  // namespace

bool ZQSpeechTTSImpl::post(ZQSSDKMessage& message, std::string& err) try {
    if (message.name == ZQS_TTS_CMD_QUEUE_SENTENCE) {
        std::string id = UUIDFactory::generateUUID();
        std::string appId;
        if (message.get_parameter(ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING, appId)) id += appId;
        message.set_parameter(ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING, id);
    }
    return ZQSpeechSDKImpl::post(message, err);
} catch (...) {
    return postFailed(err);
}

int ZQSpeechTTSObserver::getParamInt(const Message& message, const std::string& key) {
    if (!message.params) return -999;
    auto it = message.params->find(key);
    return it == message.params->end() ? -999 : it->second.valueInt();
}

std::string ZQSpeechTTSObserver::getParamString(const Message& message, const std::string& key) {
    if (!message.params) return std::string();
    auto it = message.params->find(key);
    return it == message.params->end() ? std::string() : it->second.valueString();
}

void ZQSpeechTTSObserver::send(MessagePtr& message) {
    if (!message) return;
    if (can_log(ZQS_LOG_LEVEL_DEBUG)) ZQS_LOG_DEBUG("ZQSpeechTTSObserver::send msg=%s", message->toString().c_str());
    bool forward = false;
    switch (ruleFor(message->name)) {
        case Forward::Always: forward = true; break;
        case Forward::OnError: forward = getParamInt(*message, ZQS_PARAM_KEY_ERROR_CODE) != 0; break;
        case Forward::OnStopCommand:
            forward = getParamString(*message, ZQS_CORE_PLATFORM_CUSTOM_COMMAND_NAME_STRING) == ZQS_PLATFORM_EVENT_STOP;
            break;
        case Forward::Never: break;
    }
    if (!forward) return;
    // Memory short for a moment must not lose what a sentence tells (its end above all): the
    // application's copy is made again.
    ZQSSDKMessage result;
    const bool copied = Memory::retryWhileMemoryShort([&] {
        result = ZQSSDKMessageImpl::fromInternal(message.getPTR());
        set_sentence_id(result);
    });
    if (!copied) throw std::bad_alloc();
    callback(result);
}

void ZQSpeechTTSObserver::callback(ZQSSDKMessage& message) {
    InstancePtr owner = instance.lock();
    if (!owner) return;
    Threads::Synchronization::AppLock lock(&owner->listenerLock);
    if (!owner->listener || owner->callbacksOff.load()) return;
    owner->listener(message, owner->listenerData);
}

void ZQSpeechTTSObserver::set_sentence_id(ZQSSDKMessage& message) {
    // Every message about a sentence names it by the id post() made (the instance's own part,
    // then the application's): an event by its synth id, the core's answer to the queueing
    // command (a refusal among them) by the command's own sentence id. Either way the
    // application gets its own id back.
    std::string id;
    if (message.get_parameter(ZQS_TTS_EVENT_PARAM_SYNTH_ID_STRING, id)) {
        if (id.size() > kOwnIdLength) message.set_parameter(ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING, id.substr(kOwnIdLength));
        return;
    }
    if (message.get_parameter(ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING, id) && id.size() >= kOwnIdLength) {
        message.set_parameter(ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING, id.substr(kOwnIdLength));
    }
}

}  // namespace zqs
