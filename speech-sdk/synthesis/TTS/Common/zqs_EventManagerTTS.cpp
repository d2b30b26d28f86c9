/*
 * Runs speech synthesis as a message-driven core between a listener, one or two engines and an
 * audio player. A queued sentence enters the synthesis queue and, if it is to be spoken, the
 * playback queue too; the engine at the head of the usable list gets its text, and the audio it
 * posts back goes on to player and listener. When an engine fails or delivers too late, the next
 * one in the list takes over at the last known symbol. Player progress is turned into symbol
 * counts through per-sentence boundary lists. A run ends with one DID_STOP path or another once
 * the queues are empty.
 */
#include "TTS/Common/zqs_EventManagerTTS.h"

#include <cstdlib>
#include <cstring>
#include <exception>

#include "core/Module_Loader/Dynamic_Lib__nix/SpeechSDKModuleLoader.h"
#include "core/utility/CharacterEncoding.h"
#include "core/utility/Memory/MemoryRetry.h"
#include "core/utility/PlatformPaths.h"
#include "core/utility/Threads/Synchronization/AppMutex.h"
#include "core/utility/Threads/ASRDispatchTask.h"
#include "core/utility/Threads/ThreadPool.h"
#include "core/utility/Threads/Timer.h"
#include "core/utility/log.h"
#include "core/utility/utilities.h"

namespace zqs {

using Memory::zqs_shared_ptr;

namespace {

// A sentence holds at most this many GB18030 bytes, and so at most this many symbols.
constexpr int kMaxSentenceBytes = 1024;
// Longer UTF-8 texts are too long whatever they convert to (a GB18030 byte stands for at
// most 1.5 UTF-8 bytes), so they need not be measured to their end.
constexpr size_t kMaxMeasuredTextBytes = 4 * kMaxSentenceBytes + 1;

const char kServicePath[] = "/text2audio";

// Process-wide setting shared by the core instances. The mutex guards base, since the static
// setter and getter can be called from different threads.
struct ServiceUrl {
    Threads::Synchronization::AppMutex mutex{false};
    std::string base = "https://";
};

ServiceUrl& serviceUrl() {
    // Created on first use and deliberately kept until the process ends, so no static destructor
    // can take the mutex away from a thread that still runs at exit. The language makes the
    // initialization of a local static thread-safe.
    static ServiceUrl* s = new ServiceUrl();
    return *s;
}

bool startsWith(const std::string& name, const char* prefix) {
    // The size test comes first, so a name shorter than the prefix is a plain mismatch. A name
    // equal to the prefix counts as a match.
    size_t n = strlen(prefix);
    return name.size() >= n && name.compare(0, n, prefix) == 0;
}

int intParam(const ParamMap* map, const char* key, int fallback) {
    const paramBase* p = findParam(map, key);
    return p ? p->valueInt() : fallback;
}

// Engines may post the bit rate as an unsigned or a signed integer.
uint32_t uint32Value(const paramBase& p) {
    // The stored type is probed step by step, because valuePtr yields null for a type other than
    // the stored one. The wider types keep their low 32 bits, and what matches none of the three
    // goes through valueInt.
    if (const uint32_t* u = p.valuePtr<uint32_t>()) return *u;
    if (const unsigned long* ul = p.valuePtr<unsigned long>()) return static_cast<uint32_t>(*ul);
    if (const long long* ll = p.valuePtr<long long>()) return static_cast<uint32_t>(*ll);
    return static_cast<uint32_t>(p.valueInt());
}

bool isSecretKey(const std::string& key) {
    // Both withoutSecrets and loadEngineConfig rely on this list. A further spelling of a key has
    // to be added here, or its value would be echoed to the listener and copied into the settings
    // that go to engines and player.
    return key == ZQS_PARAM_API_KEY || key == ZQS_PARAM_SECRET_KEY || key == ZQS_TTS_PARAM_KEY_API_KEY_STRING ||
           key == ZQS_TTS_PARAM_KEY_SECRET_KEY_STRING;
}

zqs_shared_ptr<char> copyText(const std::string& text) {
    // One byte more than the text is copied so that the terminating zero comes along. The buffer
    // comes from new[], hence the array destructor: the plain one would pair it with the wrong
    // delete.
    char* buffer = new char[text.size() + 1];
    memcpy(buffer, text.c_str(), text.size() + 1);
    return zqs_shared_ptr<char>(buffer, &zqs_shared_ptr<char>::arrayDestructor);
}

// True when the event names the engine object held by current.
bool isSameEngine(const paramBase& source, const EventManagerPtr& current) {
    // An empty current engine matches nothing. The source may have been stored as a weak or as a
    // strong pointer, so both types are tried; a value of another type counts as a different
    // engine.
    if (!current) return false;
    if (const EventManagerWeak* weak = source.valuePtr<EventManagerWeak>()) return current.isEqualToManagedPtr(weak);
    if (const EventManagerPtr* strong = source.valuePtr<EventManagerPtr>()) return current.isEqualToManagedPtr(strong);
    return false;
}

int symbolCount(const zqs_shared_ptr<uint8_t>& text) {
    // A null text has zero symbols. The result is stored with the sentence and later caps the
    // symbol offsets an engine reports.
    const char* bytes = reinterpret_cast<const char*>(text.getPTR());
    return bytes ? UTF8StrLen(bytes, strlen(bytes)) : 0;
}

// The in and out lists are paired by position and end at the first null, so both must keep the
// same order and length. Here the engine's text offset, second in its list, becomes the listener's
// character count, second in the other.
const char* const kListenerInKeys[] = {ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING, ZQS_TTS_TEXT_OFFSET_INT,
                                       ZQS_TTS_AUDIO_PKG_FMT_INT, nullptr};
const char* const kListenerOutKeys[] = {ZQS_TTS_EVENT_PARAM_SYNTH_ID_STRING, ZQS_TTS_EVENT_PARAM_CHAR_COUNT_INT,
                                        ZQS_TTS_EVENT_PARAM_AUDIO_FMT_INT, nullptr};
// The player's pairs add package index and bit rate. Each key listed is mandatory: paramMapFromMap
// ends the run as an incompatible engine when one is missing.
const char* const kPlayerInKeys[] = {ZQS_TTS_AUDIO_PKG_IDX_INT, ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING,
                                     ZQS_TTS_AUDIO_PKG_FMT_INT, ZQS_TTS_AUDIO_PKG_BITRATE_UINT32, nullptr};
const char* const kPlayerOutKeys[] = {Audio::ZQS_PLAYER_PKG_IDX_INT, Audio::ZQS_PLAYER_PLAY_TASK_ID_STRING,
                                      Audio::ZQS_PLAYER_PKG_FMT_INT, Audio::ZQS_PLAYER_PKG_BITRATE_UINT32, nullptr};

}  // namespace

void EventManagerTTS::setServiceBaseUrl(const std::string& baseUrl) {
    // This changes what defaultServerUrl returns from now on. An existing instance keeps the URL
    // it copied in alloc until it is configured with an empty server URL, which fetches the
    // default again.
    Threads::Synchronization::AppLock lock(&serviceUrl().mutex);
    serviceUrl().base = baseUrl;
}

std::string EventManagerTTS::defaultServerUrl() {
    // The joined string is built while the lock is held and returned by value, so the caller holds
    // no reference into the shared setting.
    Threads::Synchronization::AppLock lock(&serviceUrl().mutex);
    return serviceUrl().base + kServicePath;
}

// ---------------------------------------------------------------------------------------
// Creation, teardown, routing

EventManagerTTS::EventManagerTTS(ContextWeak& context, EventManagerWeak owner)
    : EventManager(context), _listener(owner), _connectivityType(2) {}

EventManagerTTS::~EventManagerTTS() {
    // The boundary lists and the engine list are chains of raw pointers. Clearing the map alone
    // would free the pointers' holders and leak the nodes, so both chains are walked and deleted
    // here.
    cancelBeginSpeakTimer();
    releaseAllBoundaryLists();
    _synthesisQueue.clear();
    _playbackQueue.clear();
    clearUsableEngineList();
}

zqs_shared_ptr<EventManager> EventManagerTTS::alloc(ContextWeak context, EventManagerWeak owner) {
    // The order matters: the self pointer must be set before the modules are loaded, because they
    // receive it as their owner, and the defaults must be in place before loadAudioPlayer, which
    // sends a copy of them to the player. A module that fails to load does not fail the creation;
    // the missing engine is reported when a sentence needs it.
    zqs_shared_ptr<EventManagerTTS> typed(new EventManagerTTS(context, owner));
    EventManagerPtr core(typed);
    EventManagerTTS* self = typed.getPTR();
    self->_platformPaused = false;
    self->setSelf(core);
    self->_accessToken = zqs_AccessToken::alloc();
    self->_params = ParamMapPtr(new ParamMap());
    ParamMap& p = *self->_params;
    // The strategy is held twice, in the map and in _strategy. The map is what settings change;
    // the member is refreshed from it when a sentence arrives at an empty synthesis queue.
    p[ZQS_TTS_PARAM_KEY_STRATEGY_INT] = 2;
    self->_strategy = 2;
    p[ZQS_TTS_PARAM_KEY_SPEED_INT] = 5;
    p[ZQS_TTS_PARAM_KEY_PITCH_INT] = 5;
    p[ZQS_TTS_PARAM_KEY_VOLUME_INT] = 5;
    p[ZQS_TTS_PARAM_KEY_ONLINE_AUDIO_ENCODING_INT] = 5;
    p[ZQS_TTS_PARAM_KEY_ONLINE_SPEAKER_INT] = 0;
    p[ZQS_TTS_PARAM_KEY_ONLINE_SERVER_URL_STRING] = defaultServerUrl();
    p[ZQS_TTS_PARAM_KEY_ONLINE_TIMEOUT_INT] = 12;
    p[ZQS_TTS_PARAM_KEY_SDK_VERSION_STRING] = std::string(_RadeVIZVersion);
    p[ZQS_TTS_PARAM_KEY_ONLINE_LANGUAGE_STRING] = std::string("ZH");
    p[ZQS_TTS_PARAM_KEY_OFFLINE_ENABLE_XML_INT] = 1;
    p[ZQS_TTS_PARAM_KEY_ONLINE_ENABLE_XML_INT] = 1;
    p[ZQS_TTS_PARAM_KEY_OFFLINE_ENABLE_DOMAIN_SYNTH_INT] = 0;
    p[ZQS_TTS_PARAM_KEY_OFFLINE_AUDIO_FMT_INT] = 0;
    p[ZQS_TTS_PARAM_KEY_OFFLINE_OPTIMIZATION_LEVEL_INT] = 0;
    self->loadAudioPlayer();
    self->loadOnlineEngine();
    return core;
}

void EventManagerTTS::send(MessagePtr& message) {
    // Entry point for commands, engine events and player events alike. An exception from handling
    // one is caught here and turned into an error stop of the current run, so it does not reach
    // the sender; a null message is ignored.
    if (!message) return;
    try {
        // A failure that could not be told when it happened is told first, now that memory
        // may be back.
        if (!_untoldFailedSentence.empty()) tellUntoldFailure();
        dispatch(message);
    } catch (const std::exception& e) {
        stopAfterException(e.what());
    } catch (...) {
        stopAfterException("unknown exception");
    }
}

void EventManagerTTS::stopAfterException(const char* cause) {
    ZQS_LOG_ERROR("TTS core: handling a message threw: %s", cause);
    // With both queues empty no sentence is waiting for an end, so logging is enough and no
    // DID_STOP is sent.
    if (_synthesisQueue.empty() && _playbackQueue.empty()) return;
    // Moved out, not copied: taking the id needs no memory, which may be what ran out.
    std::string frontId = std::move(!_synthesisQueue.empty() ? _synthesisQueue.front().second.sentenceId
                                                             : _playbackQueue.front().second.sentenceId);
    try {
        stopCurrentSynthesisWithError(ERROR_DOMAIN_TTS_CORE_INTERNAL, TTS_CORE_ERROR_INTERNAL,
                                      std::string(TTS_CORE_ERROR_INTERNAL_DESC) + cause, frontId, std::string());
    } catch (...) {
        // The notice could not be made: the queues are emptied all the same, so that the next
        // sentence starts a new run, and the sentence's end is told with the next message.
        Threads::logCaughtException("TTS core: the error stop");
        _synthesisQueue.clear();
        _playbackQueue.clear();
        // The first id is kept if one is already waiting. The next message then reports the
        // failure before it is handled itself.
        if (_untoldFailedSentence.empty()) _untoldFailedSentence = std::move(frontId);
    }
}

void EventManagerTTS::tellUntoldFailure() {
    ParamMapPtr params(new ParamMap());
    (*params)[ZQS_PARAM_KEY_ERROR_DESCRIPTION] = std::string(TTS_CORE_ERROR_INTERNAL_DESC) + "std::bad_alloc";
    (*params)[ZQS_PARAM_KEY_ERROR_CODE] = encode_error(ERROR_DOMAIN_TTS_CORE_INTERNAL, TTS_CORE_ERROR_INTERNAL);
    (*params)[ZQS_TTS_EVENT_PARAM_SYNTH_ID_STRING] = _untoldFailedSentence;
    // The id is cleared after the notice has been handed over. If building the notice throws, the
    // id is still there and the next message tries again.
    notifyError(ZQS_TTS_EVENT_DID_STOP, params);
    _untoldFailedSentence.clear();
}

void EventManagerTTS::dispatch(MessagePtr& message) {
    const std::string& name = message->name;
    ZQS_LOG_DEBUG("TTS RECEIVE: %s", name.c_str());
    // The three families are recognized by prefix and the remaining messages by their exact name.
    // handlesName repeats this set of names, so a new kind of message has to be added in both
    // places.
    if (startsWith(name, ZQS_TTS_CMD_FILTER)) {
        processSynthesizerCommand(message);
    } else if (startsWith(name, ZQS_EVENT_FILTER_ENGINE)) {
        processTTSEngineEvent(message);
    } else if (startsWith(name, Audio::ZQS_EVENT_FILTER_PLAYER)) {
        processAudioPlayerEvent(message);
    } else if (name == ZQS_CORE_PLATFORM_CUSTOM_COMMAND) {
        processCustomPlatformCommand(message);
    } else if (name == ZQS_CORE_PLATFORM_CUSTOM_COMMAND_RESULT || name == ZQS_CORE_PLATFORM_CUSTOM_EVENT) {
        // Results and events of the modules pass to the listener as they are, without a copy or an
        // added parameter.
        postToListener(message);
    } else if (name == ZQS_COMMAND_GET_EVENT_MANAGER_VERSION) {
        processSynthesizerCmd_VersionQuery(message);
    } else if (name == ZQS_COMMAND_SET_WRITABLE_LIBRARY_DATA_PATH) {
        processSetWritableLibraryDataPath(message);
    } else {
        ZQS_LOG_ERROR("TTS core received unsupported message: %s", name.c_str());
    }
}

bool EventManagerTTS::handlesName(const std::string& name) const {
    // Answers without handling anything whether dispatch has a branch for the name. A matching
    // prefix is enough, so a name may be accepted here and still end in the log as an unsupported
    // command.
    return startsWith(name, ZQS_TTS_CMD_FILTER) || startsWith(name, ZQS_EVENT_FILTER_ENGINE) ||
           startsWith(name, Audio::ZQS_EVENT_FILTER_PLAYER) || name == ZQS_CORE_PLATFORM_CUSTOM_COMMAND ||
           name == ZQS_CORE_PLATFORM_CUSTOM_COMMAND_RESULT || name == ZQS_CORE_PLATFORM_CUSTOM_EVENT ||
           name == ZQS_COMMAND_GET_EVENT_MANAGER_VERSION || name == ZQS_COMMAND_SET_WRITABLE_LIBRARY_DATA_PATH;
}

void EventManagerTTS::processSynthesizerCommand(MessagePtr& message) {
    const std::string& name = message->name;
    // The offline commands that need no handling of their own share one branch, and
    // processOfflineAdministrationCommand then picks the name of the answer for them.
    if (name == ZQS_TTS_CMD_QUEUE_SENTENCE) {
        processSynthesizerCmd_AddSentence(message);
    } else if (name == ZQS_TTS_CMD_LOAD_CONFIG) {
        processSynthesizerCmd_Configure(message);
    } else if (name == ZQS_TTS_CMD_LOAD_OFFLINE_ENGINE) {
        processSynthesizerCmd_LoadOfflineEngine(message);
    } else if (name == ZQS_TTS_CMD_UNLOAD_OFFLINE_ENGINE) {
        processSynthesizerCmd_UnloadOfflineEngine(message);
    } else if (name == ZQS_TTS_CMD_LOAD_OFFLINE_ENGINE_ENGLISH_DATA ||
               name == ZQS_TTS_CMD_RELOAD_OFFLINE_ENGINE_DATA ||
               name == ZQS_TTS_CMD_VERIFY_OFFLINE_DATA_FILE || name == ZQS_TTS_CMD_GET_OFFLINE_DATA_FILE_PARAMS ||
               name == ZQS_TTS_CMD_GET_OFFLINE_ENGINE_VERSION) {
        processOfflineAdministrationCommand(message);
    } else {
        ZQS_LOG_ERROR("TTS core received unsupported command: %s", name.c_str());
    }
}

void EventManagerTTS::processSynthesizerCmd_LoadOfflineEngine(MessagePtr& command) {
    ZQS_LOG_DEBUG("+processSynthesizerCmd_LoadOfflineEngine");
    // An engine is not replaced under a running sentence: while either queue holds something the
    // command is refused with a busy error and the present engine stays.
    if (!_synthesisQueue.empty() || !_playbackQueue.empty()) {
        notifyError(TTS_ERROR_ENGINE_BUSY, ERROR_DOMAIN_TTS, TTS_ERROR_ENGINE_BUSY_DESC,
                    ZQS_TTS_RESULT_LOAD_OFFLINE_ENGINE, command->params.getPTR());
        return;
    }
    if (_offlineEngine) {
        // The old engine gets an empty map of its own, so whatever it writes as its result does
        // not mix with the command that is answered later.
        ParamMapPtr empty(new ParamMap());
        MessagePtr unload = Message::make(ZQS_TTS_CMD_UNLOAD_OFFLINE_ENGINE, empty);
        _offlineEngine->send(unload);
    }
    _offlineEngine.releaseManagedPointer();
    std::string error = ERROR_OK_DESC;
    _offlineEngine = SpeechSDKModuleLoader::loadModule(ZQS_TTS_OFFLINE_ENGINE_NAME, context, selfPtr, error);
    if (!_offlineEngine) {
        notifyError(TTS_CORE_ERROR_FAILED_TO_LOAD_MODULE, ERROR_DOMAIN_TTS_CORE_INTERNAL, error,
                    ZQS_TTS_RESULT_LOAD_OFFLINE_ENGINE, command->params.getPTR());
        return;
    }
    // Calls to the offline engine are synchronous, and it leaves its result in the parameters of
    // the message it was given. The map must therefore exist before the call, and the code is read
    // from it right after.
    if (!command->params) command->params = ParamMapPtr(new ParamMap());
    _offlineEngine->send(command);
    const paramBase* code = findParam(command->params.getPTR(), ZQS_PARAM_KEY_ERROR_CODE);
    if (!code) {
        notifyError(TTS_CORE_ERROR_INCOMPATIBLE_ENGINE, ERROR_DOMAIN_TTS_CORE_INTERNAL,
                    fillErrorTemplate(TTS_CORE_ERROR_INCOMPATIBLE_ENGINE_DESC_NO_PARAM, ZQS_PARAM_KEY_ERROR_CODE),
                    ZQS_TTS_RESULT_LOAD_OFFLINE_ENGINE, command->params.getPTR());
        return;
    }
    // A freshly loaded engine has seen none of the settings made so far, so the present ones are
    // sent at once. A refusal of them is logged and the load still counts as successful, since the
    // answer below carries the result of the load command.
    if (code->valueInt32() == 0) {
        MessagePtr settings = Message::make(ZQS_TTS_CMD_LOAD_CONFIG, _params);
        _offlineEngine->send(settings);
        const paramBase* settingsError = findParam(settings->params.getPTR(), ZQS_PARAM_KEY_ERROR_CODE);
        if (settingsError && settingsError->valueInt32() != 0) {
            const paramBase* text = findParam(settings->params.getPTR(), ZQS_PARAM_KEY_ERROR_DESCRIPTION);
            ZQS_LOG_WARN("Offline engine returned error while loading initial config. Error message: %s",
                         text ? text->valueString().c_str() : "[not set]");
        }
    } else {
        _offlineEngine.releaseManagedPointer();
    }
    notifyError(ZQS_TTS_RESULT_LOAD_OFFLINE_ENGINE, command->params);
}

void EventManagerTTS::processSynthesizerCmd_UnloadOfflineEngine(MessagePtr& command) {
    if (!_synthesisQueue.empty() || !_playbackQueue.empty()) {
        notifyError(TTS_ERROR_ENGINE_BUSY, ERROR_DOMAIN_TTS, TTS_ERROR_ENGINE_BUSY_DESC,
                    ZQS_TTS_RESULT_UNLOAD_OFFLINE_ENGINE, command->params.getPTR());
        return;
    }
    // Without a loaded engine the command succeeds at once with OK. With one, the engine is asked
    // first and the module is released only if no error code came back.
    if (_offlineEngine) {
        if (!command->params) command->params = ParamMapPtr(new ParamMap());
        _offlineEngine->send(command);
        // An engine that could not be freed stays with its module; the answer says why.
        const paramBase* code = findParam(command->params.getPTR(), ZQS_PARAM_KEY_ERROR_CODE);
        if (code && code->valueInt32() != 0) {
            notifyError(ZQS_TTS_RESULT_UNLOAD_OFFLINE_ENGINE, command->params);
            return;
        }
    }
    _offlineEngine.releaseManagedPointer();
    notifyError(ERROR_OK, ERROR_DOMAIN_OK, ERROR_OK_DESC, ZQS_TTS_RESULT_UNLOAD_OFFLINE_ENGINE,
                command->params.getPTR());
}

void EventManagerTTS::processOfflineAdministrationCommand(MessagePtr& message) {
    // The first two commands change the state of an engine and need one that is loaded. The other
    // three ask for information, so a module may be loaded just for the call.
    const std::string& name = message->name;
    if (name == ZQS_TTS_CMD_LOAD_OFFLINE_ENGINE_ENGLISH_DATA) {
        passToLoadedOfflineEngine(message, ZQS_TTS_RESULT_LOAD_OFFLINE_ENGINE_ENGLISH_DATA);
    } else if (name == ZQS_TTS_CMD_RELOAD_OFFLINE_ENGINE_DATA) {
        passToLoadedOfflineEngine(message, ZQS_TTS_RESULT_RELOAD_OFFLINE_ENGINE_DATA);
    } else if (name == ZQS_TTS_CMD_VERIFY_OFFLINE_DATA_FILE) {
        makeSynchronousCallToOfflineEngine(message, ZQS_TTS_RESULT_VERIFY_OFFLINE_DATA_FILE);
    } else if (name == ZQS_TTS_CMD_GET_OFFLINE_DATA_FILE_PARAMS) {
        makeSynchronousCallToOfflineEngine(message, ZQS_TTS_RESULT_GET_OFFLINE_DATA_FILE_PARAMS);
    } else if (name == ZQS_TTS_CMD_GET_OFFLINE_ENGINE_VERSION) {
        makeSynchronousCallToOfflineEngine(message, ZQS_TTS_RESULT_GET_OFFLINE_ENGINE_VERSION);
    }
}

void EventManagerTTS::passToLoadedOfflineEngine(MessagePtr& command, const std::string& answerName) {
    if (!_synthesisQueue.empty() || !_playbackQueue.empty()) {
        notifyError(TTS_ERROR_ENGINE_BUSY, ERROR_DOMAIN_TTS, TTS_ERROR_ENGINE_BUSY_DESC, answerName,
                    command->params.getPTR());
        return;
    }
    // The answer reuses the command's own parameters. Whether the engine wrote the result or the
    // branch for a missing engine did, the listener gets the same shape: the given values plus
    // code and description.
    if (!command->params) command->params = ParamMapPtr(new ParamMap());
    if (_offlineEngine) {
        _offlineEngine->send(command);
    } else {
        (*command->params)[ZQS_PARAM_KEY_ERROR_CODE] =
            encode_error(ERROR_DOMAIN_TTS_OFFLINE_ENGINE, TTS_OFFLINE_ERROR_ENGINE_NOT_INITIALIZED);
        (*command->params)[ZQS_PARAM_KEY_ERROR_DESCRIPTION] = std::string(TTS_OFFLINE_ERROR_ENGINE_NOT_INITIALIZED_DESC);
    }
    notifyError(answerName, command->params);
}

void EventManagerTTS::makeSynchronousCallToOfflineEngine(MessagePtr& command, const std::string& answerName) {
    // A loaded engine is used as it is and stays loaded. Otherwise a module is loaded for the call
    // and released afterwards, so that a mere query does not leave an engine which
    // resolveUsableEngines would then consider present. An empty answer name suppresses replies,
    // including those for failures.
    if (_offlineEngine) {
        _offlineEngine->send(command);
    } else {
        std::string error;
        _offlineEngine = SpeechSDKModuleLoader::loadModule(ZQS_TTS_OFFLINE_ENGINE_NAME, context, selfPtr, error);
        if (!_offlineEngine) {
            if (!answerName.empty()) {
                notifyError(TTS_CORE_ERROR_FAILED_TO_LOAD_MODULE, ERROR_DOMAIN_TTS_CORE_INTERNAL, error, answerName,
                            command->params.getPTR());
            }
            return;
        }
        _offlineEngine->send(command);
        // The module lives only for this call.
        _offlineEngine.releaseManagedPointer();
    }
    if (answerName.empty()) return;
    // Both code and description are required, also for a success. The first one missing is named
    // in an incompatible-engine error, which replaces the normal answer.
    for (const char* key : {ZQS_PARAM_KEY_ERROR_CODE, ZQS_PARAM_KEY_ERROR_DESCRIPTION}) {
        if (!findParam(command->params.getPTR(), key)) {
            notifyError(TTS_CORE_ERROR_INCOMPATIBLE_ENGINE, ERROR_DOMAIN_TTS_CORE_INTERNAL,
                        fillErrorTemplate(TTS_CORE_ERROR_INCOMPATIBLE_ENGINE_DESC_NO_PARAM, key), answerName,
                        command->params.getPTR());
            return;
        }
    }
    notifyError(answerName, command->params);
}

void EventManagerTTS::processSynthesizerCmd_VersionQuery(MessagePtr& message) {
    ZQS_LOG_DEBUG("+processSynthesizerCmd_VersionQuery");
    // The given parameters are copied first and the version is written last, so the caller gets
    // its own values back but cannot override the version.
    ParamMapPtr answer(new ParamMap());
    if (message->params) {
        for (const auto& entry : *message->params) (*answer)[entry.first] = entry.second;
    }
    (*answer)[ZQS_PARAM_KEY_EVENT_MANAGER_VERSION_STRING] = std::string(_RadeVIZVersion);
    MessagePtr reply = Message::make(ZQS_CALLBACK_EVENT_MANAGER_VERSION, answer);
    postToListener(reply);
    ZQS_LOG_DEBUG("-processSynthesizerCmd_VersionQuery");
}

void EventManagerTTS::processSetWritableLibraryDataPath(MessagePtr& message) {
    // There is no answer to this command, and one without the path leaves the present setting
    // unchanged.
    const paramBase* path = findParam(message->params.getPTR(), ZQS_PARAM_KEY_WRITABLE_LIBRARY_DATA_PATH);
    if (path) PlatformPaths::setWriteableLibraryDataPath(path->valueString());
}

// ---------------------------------------------------------------------------------------
// Player events

namespace {

// Player keys are read with their stated type; one stored with another type counts as missing.
template <typename T>
const T* typedParam(const ParamMap* map, const char* key) {
    const paramBase* p = findParam(map, key);
    return p ? p->valuePtr<T>() : nullptr;
}

constexpr uint32_t kFlowControlLimitBytes = 128000;
// The lower bound of the begin-speak time-out: a configured 300 ms becomes 800 ms, while 1500 ms
// stays. Negative values do not reach this bound, since they switch the timer off.
constexpr int32_t kBeginSpeakFloorMs = 800;
// In seconds, that is one day. It lies beyond the play time of a sentence, so passing it as the
// position makes the remaining boundaries due.
constexpr float kFlushPlayTime = 86400.0f;

// Runs the time-out once and then lets go of the core, so a fired timer the core still
// holds keeps no cycle alive.
class BeginSpeakTask : public Threads::ASRDispatchTaskBase {
public:
    // The task holds a strong pointer to the core while the core holds the timer. The circle is
    // opened by execute or by cancelling the timer.
    BeginSpeakTask(const EventManagerPtr& core, Memory::zqs_shared_ptr_base* resource)
        : ASRDispatchTaskBase(nullptr, resource), core_(core) {}
    void execute() override {
        // The local copy keeps the core alive during the call, after the member has already let go
        // of it. The id is released last, because beginPlaybackTimeout still reads it.
        EventManagerPtr core = core_;
        core_.releaseManagedPointer();
        if (core) static_cast<EventManagerTTS*>(core.getPTR())->beginPlaybackTimeout(argument);
        if (releaseAfterRun) releaseResource();
    }

private:
    EventManagerPtr core_;
};

}  // namespace

void EventManagerTTS::processAudioPlayerEvent(MessagePtr& message) {
    const std::string& name = message->name;
    // A player event with an unknown name is dropped without a log entry.
    if (name == Audio::ZQS_PLAYER_EVENT_DID_START) {
        processAudioPlayerEvent_DidStart(message);
    } else if (name == Audio::ZQS_PLAYER_EVENT_PLAY_PROGRESS) {
        processAudioPlayerEvent_Progress(message);
    } else if (name == Audio::ZQS_PLAYER_EVENT_WILL_RUN_OUT_OF_DATA) {
        processAudioPlayerEvent_LowData(message);
    } else if (name == Audio::ZQS_PLAYER_EVENT_FINISHED_PLAY_TASK) {
        processAudioPlayerEvent_DidFinish(message);
    } else if (name == Audio::ZQS_PLAYER_EVENT_ERROR) {
        processAudioPlayerEvent_Error(message);
    } else if (name == Audio::ZQS_PLAYER_EVENT_QUEUE_STATUS) {
        processAudioPlayerEvent_QueueSize(message);
    }
}

void EventManagerTTS::StopSynthesisDueToIncompatiblePlayer(const std::string& notification,
                                                            const std::string& missingParam) {
    // Both ids are left empty, because the event at fault may not carry one. The stop empties the
    // queues and so ends the whole run, not just one sentence.
    stopCurrentSynthesisWithError(ERROR_DOMAIN_TTS_CORE_INTERNAL, TTS_CORE_ERROR_INCOMPATIBLE_PLAYER,
                                  fillErrorTemplate(TTS_CORE_ERROR_INCOMPATIBLE_PLAYER_DESC, notification, missingParam),
                                  std::string(), std::string());
}

bool EventManagerTTS::checkPlayerEvent(MessagePtr& message, const char* extraKey, bool extraIsFloat) {
    // Gate for the handlers that need a task id. True guarantees that the parameters exist, that
    // the id is a string and that the extra key, if asked for, has the stated type, so the
    // handlers may dereference without a test. On false the run has already been stopped and the
    // handler must simply return.
    const ParamMap* params = message->params.getPTR();
    if (!params) {
        StopSynthesisDueToIncompatiblePlayer(message->name, "m->params = NULL!");
        return false;
    }
    if (!typedParam<std::string>(params, Audio::ZQS_PLAYER_PLAY_TASK_ID_STRING)) {
        StopSynthesisDueToIncompatiblePlayer(message->name, Audio::ZQS_PLAYER_PLAY_TASK_ID_STRING);
        return false;
    }
    if (extraKey) {
        // The type has to match exactly. A progress stored as double, for instance, counts as
        // missing and stops the run as incompatible.
        bool present = extraIsFloat ? typedParam<float>(params, extraKey) != nullptr
                                    : typedParam<int>(params, extraKey) != nullptr;
        if (!present) {
            StopSynthesisDueToIncompatiblePlayer(message->name, extraKey);
            return false;
        }
    }
    return true;
}

namespace {
std::string audioIdOf(const MessagePtr& message) {
    // Requires a preceding successful checkPlayerEvent, since the pointer is dereferenced
    // unchecked.
    return *typedParam<std::string>(message->params.getPTR(), Audio::ZQS_PLAYER_PLAY_TASK_ID_STRING);
}
}  // namespace

void EventManagerTTS::processAudioPlayerEvent_DidStart(MessagePtr& message) {
    if (!checkPlayerEvent(message, nullptr, false)) return;
    ParamMapPtr params(new ParamMap());
    (*params)[ZQS_TTS_EVENT_PARAM_SPEAK_ID_STRING] = audioIdOf(message);
    notifyError(ZQS_TTS_EVENT_BEGIN_PLAY, params);
}

void EventManagerTTS::processAudioPlayerEvent_Progress(MessagePtr& message) {
    if (!checkPlayerEvent(message, Audio::ZQS_PLAYER_PLAY_PROGRESS_FLOAT, true)) return;
    // The id is copied out of the message, so it stays valid independently of the parameters while
    // notices are made.
    std::string id = audioIdOf(message);
    float progress = *typedParam<float>(message->params.getPTR(), Audio::ZQS_PLAYER_PLAY_PROGRESS_FLOAT);
    notifyPlaybackProgress(id, progress);
}

void EventManagerTTS::notifyPlaybackProgress(std::string& speakId, float playTime) {
    // Reports the symbols whose play time has been reached and drops their nodes. With boundaries
    // at 0.5, 1.0 and 1.5 s for symbols 1, 2 and 3, a position of 1.2 s reports 1 and 2, deletes
    // both and leaves 3 as the head. A repeated call with the same position then reports nothing.
    auto found = _boundaryLists.find(speakId);
    playbackSymbolBoundary* const* held =
        found == _boundaryLists.end() ? nullptr : found->second.valuePtr<playbackSymbolBoundary*>();
    if (!held || !*held) {
        ZQS_LOG_ERROR("NO SYMBOL BOUNDARIES FOUND FOR CURRENT SENTENCE!");
        return;
    }
    playbackSymbolBoundary* head = *held;
    playbackSymbolBoundary* const first = head;
    // A NaN position compares false and so reports nothing.
    while (head->playTime <= playTime && !head->reported) {
        ParamMapPtr params(new ParamMap());
        (*params)[ZQS_TTS_EVENT_PARAM_SPEAK_ID_STRING] = speakId;
        (*params)[ZQS_TTS_EVENT_PARAM_CHAR_COUNT_INT] = static_cast<int>(head->symbolCount);
        notifyError(ZQS_TTS_EVENT_PLAY_PROGRESS, params);
        // The head carries the tail pointer of the list, and a head that is its own tail is the
        // last node. It is marked instead of deleted, because recordBoundaries continues from its
        // time and symbol count.
        if (head->tail == head) {
            head->reported = true;  // stays as the time base of the next package
            break;
        }
        playbackSymbolBoundary* old = head;
        // The tail pointer has to move to the new head before the old one is deleted, or the next
        // package could not be appended.
        head = old->next;
        head->tail = old->tail;
        delete old;
    }
    // The map stores the head pointer itself, so a changed head must be written back; the old
    // value points to a deleted node.
    if (head != first) _boundaryLists[speakId] = param<playbackSymbolBoundary*>(head);
}

void EventManagerTTS::processAudioPlayerEvent_DidFinish(MessagePtr& message) {
    if (!checkPlayerEvent(message, nullptr, false)) return;
    std::string id = audioIdOf(message);
    // Symbols not reported yet are told before the finish event, so the listener sees the last
    // progress first and the end after it.
    notifyPlaybackProgress(id, kFlushPlayTime);
    ParamMapPtr params(new ParamMap());
    (*params)[ZQS_TTS_EVENT_PARAM_SPEAK_ID_STRING] = id;
    notifyError(ZQS_TTS_EVENT_FINISH_PLAY, params);
    // The entry is removed only if the finished sentence is at the front. A late finish for a
    // sentence whose run was cleared does not take out a newer one.
    if (!_playbackQueue.empty() && _playbackQueue.front().second.sentenceId == id) {
        _playbackQueue.erase(_playbackQueue.begin());
    }
    auto found = _boundaryLists.find(id);
    if (found != _boundaryLists.end()) {
        if (playbackSymbolBoundary* const* head = found->second.valuePtr<playbackSymbolBoundary*>()) {
            releaseBoundaryList(*head);
        }
        _boundaryLists.erase(found);
    }
    // Both queues must be empty. A sentence that is still being synthesized, possibly without
    // being spoken, keeps the run open after the last playback has ended.
    if (_playbackQueue.empty() && _synthesisQueue.empty()) {
        Threads::GlobalThreadPool::instance()->printThreadUsageStats();
        notifyError(ERROR_OK, ERROR_DOMAIN_OK, ERROR_OK_DESC, ZQS_TTS_EVENT_DID_STOP, nullptr);
    }
}

void EventManagerTTS::postEngineCommand(const char* command) {
    // Addresses the engine in use, the head of the usable list, and does nothing when there is
    // none. The flag tells the receiver not to answer, since nobody asked for this command from
    // outside.
    if (!_usableEngines) return;
    ParamMapPtr params(new ParamMap());
    (*params)[ZQS_CORE_PLATFORM_CUSTOM_COMMAND_DO_NOT_RESPOND_FLAG_BOOL] = true;
    (*params)[ZQS_CORE_PLATFORM_CUSTOM_COMMAND_NAME_STRING] = std::string(command);
    MessagePtr message = Message::make(ZQS_CORE_PLATFORM_CUSTOM_COMMAND, params);
    postTo(_usableEngines->engine, message);
}

void EventManagerTTS::processAudioPlayerEvent_QueueSize(MessagePtr& message) {
    // Unlike the other player events, a defective one is only logged here and does not stop the
    // run, because it affects the pace and not the sentence.
    const ParamMap* params = message->params.getPTR();
    if (!params) {
        ZQS_LOG_ERROR("No params in audio player queue size event");
        return;
    }
    const uint32_t* count = typedParam<uint32_t>(params, Audio::ZQS_PLAYER_QUEUE_STATUS_BYTE_COUNT_UINT32);
    if (!count) {
        ZQS_LOG_ERROR("Audio player queue size event is missing bytecount");
        return;
    }
    ZQS_LOG_DEBUG("AUDIO_PLAYER_QUEUE_SIZE_EVENT: %u, max: %u", *count, kFlowControlLimitBytes);
    // Commands go out when the limit is crossed, not with every report: 128000 queued bytes pause
    // the engine, further reports at or above that send nothing, and 127999 resumes it. The flag
    // also makes an engine that starts in the meantime begin paused.
    if (*count < kFlowControlLimitBytes) {
        if (_flowControlPaused) {
            _flowControlPaused = false;
            postEngineCommand(Audio::ZQS_PLAYER_COMMAND_RESUME);
        }
    } else if (!_flowControlPaused) {
        _flowControlPaused = true;
        postEngineCommand(Audio::ZQS_PLAYER_COMMAND_PAUSE);
    }
}

void EventManagerTTS::processAudioPlayerEvent_LowData(MessagePtr& message) {
    // The player is about to run dry, so the engine in use is given up for the next one in the
    // list. The tests before that sort out warnings for which a change would come too late or
    // bring nothing.
    if (!checkPlayerEvent(message, Audio::ZQS_PLAYER_PKG_IDX_INT, false)) return;
    std::string id = audioIdOf(message);
    int index = *typedParam<int>(message->params.getPTR(), Audio::ZQS_PLAYER_PKG_IDX_INT);
    // The warning must refer to the last package received. If the player warns about package 3
    // while package 4 has already arrived, there is more to play and the engine keeps its turn.
    if (index != _lastPkgIndex || id != _lastPkgSentenceId) {
        ZQS_LOG_DEBUG("Ignore low data warning, have received more data idx: %d/%d ID: %s/%s", index, _lastPkgIndex,
                      id.c_str(), _lastPkgSentenceId.c_str());
        return;
    }
    // Kind 2 is the offline engine, which is not given up for being slow. Without a next entry
    // there would be nothing to change to.
    if (!_usableEngines || _usableEngines->kind == 2 || !_usableEngines->next) {
        ZQS_LOG_DEBUG("Ignore low data warning, already using offline or back up engine not available");
        return;
    }
    if (_synthesisQueue.empty()) {
        ZQS_LOG_DEBUG("Ignore low data warning, nothing left to synthesize");
        return;
    }
    // The stop is posted while the entry still exists. Once the head has moved on,
    // processTTSEngineEvent no longer recognizes the old engine and ignores audio it may still
    // deliver.
    postStopCommand(_usableEngines->engine);
    UsableEngine* dropped = _usableEngines;
    _usableEngines = dropped->next;
    delete dropped;
    // If the warned sentence is still in synthesis, the backup continues it: after package 3 with
    // text offset 12 it is asked to begin at symbol 12 with index 3. Otherwise the front is a
    // later sentence, whose text has to be made from its beginning.
    if (id == _synthesisQueue.front().second.sentenceId) {
        beginSynthesizeCurrentSentenceFromSymbolOffset(_lastPkgTextOffset, _lastPkgIndex);
    } else {
        beginSynthesizeCurrentSentenceFromSymbolOffset(0, 0);
    }
}

void EventManagerTTS::processAudioPlayerEvent_Error(MessagePtr& message) {
    if (!checkPlayerEvent(message, nullptr, false)) return;
    // The event's own map is completed and becomes the parameters of DID_STOP, so further details
    // the player supplied reach the listener too.
    ParamMap& params = *message->params;
    params[ZQS_TTS_EVENT_PARAM_SPEAK_ID_STRING] = audioIdOf(message);
    // A failure without its code, or with code 0, would read as a normal end: a player that
    // gives none is reported as incompatible (its own text, if any, is kept).
    const int* playerCode = typedParam<int>(&params, ZQS_PARAM_KEY_ERROR_CODE);
    if (!playerCode || *playerCode == 0) {
        params[ZQS_PARAM_KEY_ERROR_CODE] = encode_error(ERROR_DOMAIN_TTS_CORE_INTERNAL, TTS_CORE_ERROR_INCOMPATIBLE_PLAYER);
        if (!typedParam<std::string>(&params, ZQS_PARAM_KEY_ERROR_DESCRIPTION)) {
            params[ZQS_PARAM_KEY_ERROR_DESCRIPTION] =
                fillErrorTemplate(TTS_CORE_ERROR_INCOMPATIBLE_PLAYER_DESC, message->name, ZQS_PARAM_KEY_ERROR_CODE);
        }
    }
    stopCurrentSynthesisWithError(message->params);
}

void EventManagerTTS::cancelBeginSpeakTimer() {
    // Repeated calls do no harm, as the pointer is released after the first. Releasing it also
    // frees the task, and with it the strong reference to the core, unless someone else holds
    // them.
    if (!_beginSpeakTimer) return;
    _beginSpeakTimer->cancel();
    _beginSpeakTimer.releaseManagedPointer();
}

void EventManagerTTS::launchBeginSpeakTimerIfNeeded() {
    cancelBeginSpeakTimer();
    // The timer exists to change engines when the first audio is late, so it is pointless without
    // a backup, with the offline engine in use or with nothing to synthesize. An old timer is
    // cancelled before this test in either case.
    if (!_usableEngines || !_usableEngines->next || _usableEngines->kind == 2 || _synthesisQueue.empty()) return;
    const paramBase* timeout = findParam(_params.getPTR(), ZQS_TTS_PARAM_KEY_BEGIN_SPEAK_TIMEOUT_INT);
    if (!timeout) return;
    int32_t delay = timeout->valueInt();
    if (delay < 0) return;
    if (delay < kBeginSpeakFloorMs) delay = kBeginSpeakFloorMs;
    // The time-out arrives as a low-data event for package 0 of this sentence. Setting the last
    // package to the same pair makes it pass the staleness test there although no audio has come
    // yet.
    _lastPkgSentenceId = _synthesisQueue.front().second.sentenceId;
    _lastPkgIndex = 0;
    zqs_shared_ptr<char> id = copyText(_lastPkgSentenceId);
    Threads::TaskPtr task(new BeginSpeakTask(selfPtr.lock(), id.getRefPtr()));
    _beginSpeakTimer = Threads::Timer::createTimerWithTask(task, delay, false);
}

void EventManagerTTS::beginPlaybackTimeout(Memory::zqs_shared_ptr_base* resource) {
    // Does not change engines itself but sends the core a low-data event, as the player would. The
    // change then runs as an ordinary message with the same tests as a real warning.
    auto* held = static_cast<zqs_shared_ptr<char>*>(resource);
    std::string id = held && held->getPTR() ? std::string(held->getPTR()) : std::string();
    ZQS_LOG_DEBUG("Begin speak timeout for sentence: %s", id.c_str());
    // Id and index are stored as string and int, the types checkPlayerEvent demands for this
    // event. A different type would stop the run as an incompatible player.
    ParamMapPtr params(new ParamMap());
    (*params)[Audio::ZQS_PLAYER_PLAY_TASK_ID_STRING] = id;
    (*params)[Audio::ZQS_PLAYER_PKG_IDX_INT] = 0;
    MessagePtr event = Message::make(Audio::ZQS_PLAYER_EVENT_WILL_RUN_OUT_OF_DATA, params);
    post(selfPtr, event, 0);
}

void EventManagerTTS::clearPlaybackSymbolBoundaries() { releaseAllBoundaryLists(); }

// ---------------------------------------------------------------------------------------
// Platform commands

void EventManagerTTS::processCustomPlatformCommand(MessagePtr& message) {
    // There are three kinds of command: a connectivity change is handled by the core itself,
    // pause, resume and stop go to the player and the engine in use, and the rest is passed to a
    // named module or to the loaded ones. One reply at the end sums up text, code and receivers.
    const ParamMap* params = message->params.getPTR();
    // A command without a name takes the pass-through path with an empty name.
    const paramBase* nameParam = findParam(params, ZQS_CORE_PLATFORM_CUSTOM_COMMAND_NAME_STRING);
    std::string command = nameParam ? nameParam->valueString() : std::string();
    const paramBase* noReply = findParam(params, ZQS_CORE_PLATFORM_CUSTOM_COMMAND_DO_NOT_RESPOND_FLAG_BOOL);
    bool answer = !(noReply && noReply->valueBool());
    ParamMapPtr reply(new ParamMap());
    // The reply starts as a copy of the command, so the sender can recognize its own values. The
    // target is then overwritten with the core's name, as the core is the one answering.
    if (params) {
        for (const auto& entry : *params) (*reply)[entry.first] = entry.second;
    }
    (*reply)[ZQS_CORE_PLATFORM_CUSTOM_COMMAND_PARAM_TARGET_STRING] = std::string(ZQS_TTS_CORE_MODULE_NAME);
    std::string text = ERROR_OK_DESC;
    int code = 0;
    std::vector<std::string> receivers;
    auto passTo = [&](const EventManagerPtr& target, const char* name) {
        // Notes the receiver for the reply and posts the same message object, not a copy, to each
        // target.
        receivers.push_back(name);
        postTo(target, message);
    };

    if (command == ZQS_PLATFORM_EVENT_CONNECTIVITY_CHANGED) {
        const paramBase* value = findParam(params, ZQS_PLATFORM_EVENT_CONNECTIVITY_CHANGED_PARAM_NET_STATUS_INT);
        if (!value) {
            ZQS_LOG_ERROR("Command %s is missing param: %s", command.c_str(),
                          ZQS_PLATFORM_EVENT_CONNECTIVITY_CHANGED_PARAM_NET_STATUS_INT);
            text = std::string("Missing param ") + ZQS_PLATFORM_EVENT_CONNECTIVITY_CHANGED_PARAM_NET_STATUS_INT;
            code = -1;
        } else {
            // The new type is not applied to a sentence already in work. It counts from the next
            // call of resolveUsableEngines, which happens at the start of each sentence.
            _connectivityType = value->valueInt();
            ZQS_LOG_INFO("Internet connectivity type changed to %d", _connectivityType);
        }
    } else if (command == Audio::ZQS_PLAYER_COMMAND_PAUSE || command == Audio::ZQS_PLAYER_COMMAND_RESUME ||
               command == Audio::ZQS_PLAYER_COMMAND_STOP) {
        // Nothing is running, so there is nothing to pause, resume or stop. The sender learns from
        // the reply that the command was ignored.
        if (_synthesisQueue.empty() && _playbackQueue.empty()) {
            text = TTS_CORE_ERROR_CMD_IGNORED_DESC;
            code = encode_error(ERROR_DOMAIN_TTS_CORE_INTERNAL, TTS_CORE_ERROR_CMD_IGNORED);
        } else {
            // Kept apart from _flowControlPaused, so that a pause by the user and one by a full
            // player do not cancel each other. Either of the two makes a newly started synthesis
            // begin paused.
            _platformPaused = command == Audio::ZQS_PLAYER_COMMAND_PAUSE;
            if (_playerManager) passTo(_playerManager, ZQS_AUDIO_PLAYER_MODULE_NAME);
            if (_usableEngines) passTo(_usableEngines->engine, _usableEngines->name);
            // The state is torn down after the stop has been passed on, because the engine to
            // address comes from the list cleared here. The listener is told through the command's
            // reply; no DID_STOP is sent on this path.
            if (command == Audio::ZQS_PLAYER_COMMAND_STOP) {
                cancelBeginSpeakTimer();
                clearUsableEngineList();
                _platformPaused = false;
                _flowControlPaused = false;
                _synthesisQueue.clear();
                _playbackQueue.clear();
                clearPlaybackSymbolBoundaries();
            }
        }
    } else {
        const paramBase* targetParam = findParam(params, ZQS_CORE_PLATFORM_CUSTOM_COMMAND_PARAM_TARGET_STRING);
        if (!targetParam) {
            if (_playerManager) passTo(_playerManager, ZQS_AUDIO_PLAYER_MODULE_NAME);
            if (_onlineEngine) passTo(_onlineEngine, ZQS_TTS_ONLINE_ENGINE_NAME);
            if (_offlineEngine) {
                passTo(_offlineEngine, ZQS_TTS_OFFLINE_ENGINE_NAME);
            } else if (command == ZQS_PLATFORM_INFO_PACKAGE) {
                makeSynchronousCallToOfflineEngine(message, std::string());
            }
        } else {
            std::string target = targetParam->valueString();
            // A pointer to the member keeps two failures apart: null means that the name is
            // unknown (-2), while a pointer to an empty member means that the module is known but
            // not loaded (-3).
            const EventManagerPtr* module = nullptr;
            const char* moduleName = nullptr;
            if (target == ZQS_AUDIO_PLAYER_MODULE_NAME) {
                module = &_playerManager;
                moduleName = ZQS_AUDIO_PLAYER_MODULE_NAME;
            } else if (target == ZQS_TTS_OFFLINE_ENGINE_NAME) {
                module = &_offlineEngine;
                moduleName = ZQS_TTS_OFFLINE_ENGINE_NAME;
            } else if (target == ZQS_TTS_ONLINE_ENGINE_NAME) {
                module = &_onlineEngine;
                moduleName = ZQS_TTS_ONLINE_ENGINE_NAME;
            }
            if (!module) {
                text = "Receiver module is unknown: " + target;
                code = -2;
            } else if (!*module) {
                text = "Receiver module is not loaded: " + target;
                code = -3;
            } else {
                passTo(*module, moduleName);
            }
        }
    }
    if (!answer) return;
    (*reply)[ZQS_PARAM_KEY_ERROR_DESCRIPTION] = text;
    (*reply)[ZQS_PARAM_KEY_ERROR_CODE] = code;
    (*reply)[ZQS_CORE_PLATFORM_CUSTOM_COMMAND_PARAM_CMD_RECEIVERS_STRVECT] = param<std::vector<std::string>>(receivers);
    notifyError(ZQS_CORE_PLATFORM_CUSTOM_COMMAND_RESULT, reply);
}

void EventManagerTTS::processTTSEngineEvent(MessagePtr& message) {
    // An engine event must name its sender. Defective events are logged and dropped without
    // stopping the run, as it is unclear whether they belong to it.
    if (!message->params) {
        ZQS_LOG_ERROR("Engine event is missing all params");
        return;
    }
    auto source = message->params->find(ZQS_TTS_ENGINE_EVENT_SOURCE_EVENTMANAGER);
    if (source == message->params->end()) {
        ZQS_LOG_ERROR("Engine event is missing source engine");
        return;
    }
    // Only the head of the usable list may deliver. Events posted by an engine before it was
    // stopped or replaced can arrive later, and would otherwise mix their audio into the sentence
    // that the new engine continues. An empty list rejects everything.
    if (!_usableEngines || !isSameEngine(source->second, _usableEngines->engine)) {
        ZQS_LOG_DEBUG("Event from old engine instance, ignore");
        return;
    }
    if (message->name == ZQS_TTS_ENGINE_DATA) {
        processTTSEngineEvent_Data(message);
    } else {
        ZQS_LOG_ERROR("TTS core received unsupported engine event: %s", message->name.c_str());
    }
}

// ---------------------------------------------------------------------------------------
// Settings

EventManagerTTS::ParamMapPtr EventManagerTTS::withoutSecrets(const ParamMap* settings) {
    // Returns a map in every case, an empty one for null, so callers can add to it or send it
    // without a test.
    ParamMapPtr copy(new ParamMap());
    if (!settings) return copy;
    for (const auto& entry : *settings) {
        if (!isSecretKey(entry.first)) (*copy)[entry.first] = entry.second;
    }
    return copy;
}

void EventManagerTTS::processSynthesizerCmd_Configure(MessagePtr& message) {
    // The copy without keys is made before the busy test, because the refusal echoes the settings
    // to the listener just as the result does.
    ParamMapPtr echoed = withoutSecrets(message->params.getPTR());
    if (!_synthesisQueue.empty() || !_playbackQueue.empty()) {
        notifyError(TTS_ERROR_ENGINE_BUSY, ERROR_DOMAIN_TTS, TTS_ERROR_ENGINE_BUSY_DESC, ZQS_TTS_RESULT_LOAD_CONFIG,
                    echoed.getPTR());
        return;
    }
    std::string description = ERROR_OK_DESC;
    int error = loadEngineConfig(message->params, description);
    // The result comes back packed. It is split here because notifyError takes domain and code
    // apart and packs them again.
    short domain = 0, code = 0;
    decode_error(error, domain, code);
    notifyError(code, domain, description, ZQS_TTS_RESULT_LOAD_CONFIG, echoed.getPTR());
}

int EventManagerTTS::loadEngineConfig(ParamMapPtr& settings, std::string& description) {
    const ParamMap* given = settings.getPTR();
    // Tested before any setting is stored, so a refused call leaves the previous settings
    // untouched. The domain data file concerns the offline engine and therefore needs a loaded
    // one.
    if (findParam(given, ZQS_TTS_PARAM_KEY_OFFLINE_DOMAIN_DATA_FILE_PATH_STRING)) {
        if (!_offlineEngine) {
            description = TTS_OFFLINE_ERROR_ENGINE_NOT_INITIALIZED_DESC;
            return encode_error(ERROR_DOMAIN_TTS_OFFLINE_ENGINE, TTS_OFFLINE_ERROR_ENGINE_NOT_INITIALIZED);
        }
        // Configure has refused a busy core already. The test here keeps the rule for a call that
        // does not come through it.
        if (!_synthesisQueue.empty() || !_playbackQueue.empty()) {
            description = TTS_ERROR_ENGINE_BUSY_DESC;
            return encode_error(ERROR_DOMAIN_TTS, TTS_ERROR_ENGINE_BUSY);
        }
    }
    if (given) {
        // Two spellings of the key pair: the bare one and the instance's "tts.param." one.
        const char* pairs[][2] = {{ZQS_PARAM_API_KEY, ZQS_PARAM_SECRET_KEY},
                                  {ZQS_TTS_PARAM_KEY_API_KEY_STRING, ZQS_TTS_PARAM_KEY_SECRET_KEY_STRING}};
        for (auto& pair : pairs) {
            const paramBase* apiKey = findParam(given, pair[0]);
            const paramBase* secretKey = findParam(given, pair[1]);
            // A pair counts only when complete: one key without the other is not passed on. If
            // both spellings are given, the instance's pair is set last.
            if (apiKey && secretKey && _accessToken) {
                _accessToken->setKeys(copyText(apiKey->valueString()), copyText(secretKey->valueString()));
            }
        }
        for (const auto& entry : *given) {
            const std::string& key = entry.first;
            // The log level takes effect at once and is stored with the other settings as well.
            if (key == COMMON_PARAM_KEY_DEBUG_LOG_LEVEL) set_log_level(entry.second.valueInt());
            // The keys reach the access token only: never the map every engine start copies.
            if (isSecretKey(key)) continue;
            // Two values are adjusted on the way into the map. An empty server URL means a return
            // to the default, and a given SDK version is put before the library's own, so "1.2" is
            // stored as "1.2/" followed by that version.
            if (key == ZQS_TTS_PARAM_KEY_ONLINE_SERVER_URL_STRING && entry.second.valueString().empty()) {
                (*_params)[key] = defaultServerUrl();
            } else if (key == ZQS_TTS_PARAM_KEY_SDK_VERSION_STRING) {
                (*_params)[key] = entry.second.valueString() + "/" + _RadeVIZVersion;
            } else {
                (*_params)[key] = entry.second;
            }
        }
    }
    // The settings are stored by now and remain so even if the offline engine rejects its share.
    // Its error then becomes the result of the whole call, with a general text when it gives none.
    if (!_offlineEngine) return 0;
    ParamMapPtr forwarded = withoutSecrets(given);
    MessagePtr call = Message::make(ZQS_TTS_CMD_LOAD_CONFIG, forwarded);
    _offlineEngine->send(call);
    const paramBase* error = findParam(call->params.getPTR(), ZQS_PARAM_KEY_ERROR_CODE);
    if (error && error->valueInt32() != 0) {
        const paramBase* text = findParam(call->params.getPTR(), ZQS_PARAM_KEY_ERROR_DESCRIPTION);
        description = text ? text->valueString() : std::string("Offline engine returned error");
        return error->valueInt32();
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Replies and errors

void EventManagerTTS::postTo(const EventManagerPtr& target, MessagePtr& message) {
    // The target is posted to through a weak pointer made from the strong one held by the core.
    EventManagerWeak weak = target;
    post(weak, message, 0);
}

void EventManagerTTS::postToListener(MessagePtr& message) { post(_listener, message, 0); }

void EventManagerTTS::notifyError(const std::string& eventName, ParamMapPtr params) {
    // Despite its name this sends any event to the listener, ordinary progress included. An empty
    // name means that no answer is wanted.
    if (eventName.empty()) return;
    MessagePtr message = Message::make(eventName, params);
    postToListener(message);
}

void EventManagerTTS::notifyError(short code, short domain, const std::string& description,
                                  const std::string& eventName, const ParamMap* extra) {
    if (eventName.empty()) return;
    // The extras are copied first, so that code and description written afterwards replace any
    // that a command carried in. The caller's map itself is not changed.
    ParamMapPtr params(new ParamMap());
    if (extra) {
        for (const auto& entry : *extra) (*params)[entry.first] = entry.second;
    }
    (*params)[ZQS_PARAM_KEY_ERROR_DESCRIPTION] = description;
    (*params)[ZQS_PARAM_KEY_ERROR_CODE] = encode_error(domain, code);
    notifyError(eventName, params);
}

void EventManagerTTS::ReportCmdMissingParamsError(const std::string& replyName, MessagePtr& command,
                                                  const std::string& paramName) {
    // The command's parameters are returned with the error, which lets the sender match it to the
    // command that failed.
    std::string text = fillErrorTemplate(TTS_CORE_CMD_ERROR_MISSING_PARAM, paramName, command->name);
    notifyError(TTS_CORE_ERROR_CODE_CMD_MISSING_PARAM, ERROR_DOMAIN_TTS_CORE_INTERNAL, text, replyName,
                command->params.getPTR());
}

EventManagerTTS::ParamMapPtr EventManagerTTS::paramMapFromMap(const ParamMap* source, const char* const* inKeys,
                                                              const char* const* outKeys,
                                                              const std::string& textTemplate, short domain,
                                                              short code) {
    // Translates the keys of one map to those of another. A missing key is not skipped: the run is
    // stopped with an error naming it and an empty pointer is returned, after which the caller
    // must leave without touching the queues.
    ParamMapPtr result(new ParamMap());
    for (int i = 0; inKeys[i] && outKeys[i]; ++i) {
        const paramBase* value = findParam(source, inKeys[i]);
        if (!value) {
            stopCurrentSynthesisWithError(domain, code, fillErrorTemplate(textTemplate.c_str(), inKeys[i]),
                                          std::string(), std::string());
            return ParamMapPtr();
        }
        (*result)[outKeys[i]] = *value;
    }
    return result;
}

// ---------------------------------------------------------------------------------------
// Sentence queue and engine choice

void EventManagerTTS::processSynthesizerCmd_AddSentence(MessagePtr& command) {
    ZQS_LOG_ERROR("processSynthesizerCmd_AddSentence");
    // The sentence is checked completely before it enters a queue, so a refused one leaves the
    // current run as it was. Missing parameters, an empty text, an empty id and a text that is too
    // long are each answered separately.
    const ParamMap* params = command->params.getPTR();
    if (!params) {
        ZQS_LOG_ERROR("Command %s is missing all params", ZQS_TTS_CMD_QUEUE_SENTENCE);
        ReportCmdMissingParamsError(ZQS_TTS_RESULT_QUEUE_SENTENCE, command, "(ParamMap == NULL!)");
        return;
    }
    const paramBase* textParam = findParam(params, ZQS_TTS_QUEUE_SENTENCE_PARAM_TEXT_UINT8);
    const zqs_shared_ptr<uint8_t>* text = textParam ? textParam->valuePtr<zqs_shared_ptr<uint8_t>>() : nullptr;
    const char* bytes = text ? reinterpret_cast<const char*>(text->getPTR()) : nullptr;
    // A missing text, one stored with another type and a null pointer all end with length 0 and
    // are reported as too short. The bounded count stops at 4097 bytes, so an endless text is not
    // walked through.
    size_t length = bytes ? strnlen(bytes, kMaxMeasuredTextBytes) : 0;
    if (length == 0) {
        notifyError(TTS_ERROR_TEXT_TOO_SHORT, ERROR_DOMAIN_TTS, TTS_ERROR_TEXT_TOO_SHORT_DESC,
                    ZQS_TTS_RESULT_QUEUE_SENTENCE, params);
        return;
    }
    const paramBase* idParam = findParam(params, ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING);
    std::string sentenceId = idParam ? idParam->valueString() : std::string();
    if (sentenceId.empty()) {
        ReportCmdMissingParamsError(ZQS_TTS_RESULT_QUEUE_SENTENCE, command, ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING);
        return;
    }
    // The converted text is needed for its length alone. The engine gets the UTF-8 original, and
    // the buffer is freed at once; free accepts the null left by a failed conversion.
    char* converted = nullptr;
    int convertedLength = convertCharacterEncoding(bytes, length, ZQS_CHARSET_UTF8, &converted, ZQS_CHARSET_GB18030);
    ZQS_LOG_DEBUG("GBLEN: %d %d", convertedLength, static_cast<int>(length));
    free(converted);
    // A text that does not convert is measured by its UTF-8 bytes, so it cannot slip past
    // the limit.
    long measured = convertedLength > 0 ? convertedLength : static_cast<long>(length);
    // With common Chinese characters at 3 bytes in UTF-8 and 2 in GB18030, 400 of them measure 800
    // bytes and are accepted although the text has 1200 in UTF-8. 600 of them measure 1200 and are
    // refused.
    if (measured > kMaxSentenceBytes) {
        notifyError(TTS_ERROR_TEXT_TOO_LONG, ERROR_DOMAIN_TTS, TTS_ERROR_TEXT_TOO_LONG_DESC,
                    ZQS_TTS_RESULT_QUEUE_SENTENCE, params);
        return;
    }
    bool wantsSpeech = intParam(params, ZQS_TTS_QUEUE_SENTENCE_PARAM_ENABLE_SPEAK_INT, 0) != 0;
    // Read before the sentence is added, since afterwards the queues would no longer tell whether
    // the core was idle.
    bool synthesisWasEmpty = _synthesisQueue.empty();
    bool playbackWasEmpty = _playbackQueue.empty();
    if (wantsSpeech && synthesisWasEmpty && playbackWasEmpty) {
        // Playback begins from idle: the player is (re)loaded and started.
        loadAudioPlayer();
    }
    // Without a player nothing would ever take the sentence out of the playback queue.
    bool play = wantsSpeech && static_cast<bool>(_playerManager);

    sentenceContext context;
    context.sentenceId = sentenceId;
    context.play = play;
    context.symbols = symbolCount(*text);
    // Both queues share the one text buffer through the shared pointer. The symbol count travels
    // with the sentence for capping offsets later.
    QueueElement element(*text, context);
    _synthesisQueue.push_back(element);
    if (play) _playbackQueue.push_back(element);
    notifyError(ERROR_OK, ERROR_DOMAIN_OK, ERROR_OK_DESC, ZQS_TTS_RESULT_QUEUE_SENTENCE, params);

    // If other sentences were waiting, an engine is at work already, and this one is started when
    // processTTSEngineEvent_Data has finished those before it. The acceptance was sent above, so
    // the listener hears it before the begin event.
    if (!synthesisWasEmpty) return;
    _flowControlPaused = false;
    const paramBase* strategy = findParam(_params.getPTR(), ZQS_TTS_PARAM_KEY_STRATEGY_INT);
    if (strategy) {
        // Reads the strategy for the run that starts now. If the setting is missing, the default 2
        // is entered in the map as well, to keep map and member equal.
        _strategy = strategy->valueInt();
    } else {
        (*_params)[ZQS_TTS_PARAM_KEY_STRATEGY_INT] = 2;
        _strategy = 2;
    }
    _platformPaused = false;
    // The timer comes second because it looks at the engine list, which is made while the sentence
    // is started. With the order reversed it would find no backup and stay off.
    beginSynthesisNextSentence();
    launchBeginSpeakTimerIfNeeded();
}

void EventManagerTTS::beginSynthesisNextSentence() {
    ZQS_LOG_DEBUG("+beginSynthesisNextSentence");
    // The list is made anew for each sentence. An engine that was dropped during the last one gets
    // another chance, and a change of connectivity takes effect.
    clearUsableEngineList();
    if (_synthesisQueue.empty()) return;
    // Without this reset, a failure before the first package would let the backup begin at the
    // offset where the previous sentence ended.
    _lastPkgTextOffset = 0;
    // A copy, because the error stop below clears the queue and a reference into it would then
    // dangle.
    std::string frontId = _synthesisQueue.front().second.sentenceId;
    ParamMapPtr start(new ParamMap());
    (*start)[ZQS_TTS_EVENT_PARAM_SYNTH_ID_STRING] = frontId;
    notifyError(ZQS_TTS_EVENT_BEGIN_SYNTHESIS, start);

    std::string description;
    short domain = 0, code = 0;
    _usableEngines = resolveUsableEngines(description, domain, code);
    ZQS_LOG_DEBUG("_usableEngines=%p", static_cast<void*>(_usableEngines));
    if (!_usableEngines) {
        // No engine for this sentence means none for those behind it either under the same
        // conditions, so the whole run is stopped.
        stopCurrentSynthesisWithError(domain, code, description, frontId, std::string());
    } else {
        // The start message with settings and token is posted ahead of the synthesis request,
        // which depends on them.
        startTTSEngineWithCurrentConfig();
        beginSynthesizeCurrentSentenceFromSymbolOffset(0, 0);
    }
    ZQS_LOG_DEBUG("-beginSynthesisNextSentence");
}

bool EventManagerTTS::offlineEngineCanSynthesize() {
    // The engine is asked synchronously and answers in the query's parameters. A missing answer
    // counts as no, so an engine that does not know the query is not used.
    if (!_offlineEngine) return false;
    ParamMapPtr params(new ParamMap());
    MessagePtr query = Message::make(ZQS_TTS_ENGINE_CAN_SYNTHESIZE_QUERY, params);
    _offlineEngine->send(query);
    const paramBase* answer = findParam(query->params.getPTR(), ZQS_PARAM_KEY_ERROR_CODE);
    return answer && answer->valueInt32() == 0;
}

EventManagerTTS::UsableEngine* EventManagerTTS::resolveUsableEngines(std::string& description, short& domain,
                                                                     short& code) {
    // Builds the list in order of preference: the head is used first and the rest are backups. The
    // caller owns the nodes and must delete them. An empty list comes with domain, code and
    // description set; otherwise these stay as they were.
    const bool onlinePresent = static_cast<bool>(_onlineEngine);
    const bool offlinePresent = static_cast<bool>(_offlineEngine);
    int asked = -1;  // the query is made at most once
    // The engine is asked only when a strategy needs the answer, and the result is kept, because
    // one branch may test it more than once.
    auto offlineUsable = [&]() {
        if (asked < 0) asked = offlineEngineCanSynthesize() ? 1 : 0;
        return asked == 1;
    };
    UsableEngine* head = nullptr;
    // Points at the link where the next node belongs, at first the head itself, so appending needs
    // no special case for an empty list.
    UsableEngine** tail = &head;
    auto addOnline = [&]() {
        *tail = new UsableEngine{_onlineEngine, ZQS_TTS_ONLINE_ENGINE_NAME, 1, nullptr};
        tail = &(*tail)->next;
    };
    auto addOffline = [&]() {
        *tail = new UsableEngine{_offlineEngine, ZQS_TTS_OFFLINE_ENGINE_NAME, 2, nullptr};
        tail = &(*tail)->next;
    };
    auto fail = [&](short d, short c, const char* text) {
        domain = d;
        code = c;
        description = text;
    };
    auto failUnresolved = [&]() {
        fail(ERROR_DOMAIN_TTS_CORE_INTERNAL, TTS_CORE_ERROR_FAILED_TO_RESOLVE_ENGINE,
             TTS_CORE_ERROR_FAILED_TO_RESOLVE_ENGINE_DESC);
        ZQS_LOG_ERROR("TTS_CORE_ERROR_FAILED_TO_RESOLVE_ENGINE_DESC strgy=%d, nstat=%d, ole=%lx ofle=%lx", _strategy,
                      _connectivityType, reinterpret_cast<unsigned long>(_onlineEngine.getPTR()),
                      reinterpret_cast<unsigned long>(_offlineEngine.getPTR()));
    };
    const int n = _connectivityType;
    switch (_strategy) {
        // Online alone: there is no backup, and without a connection (type 0) the sentence fails
        // before a request is tried.
        case 0:
            if (!onlinePresent) {
                fail(ERROR_DOMAIN_TTS_CORE_INTERNAL, TTS_CORE_ERROR_FAILED_TO_LOAD_MODULE, TTS_ONLINE_ENGINE_NOT_FOUND);
            } else if (n == 0) {
                fail(ERROR_DOMAIN_TTS, TTS_ERROR_NO_INTERNET, TTS_ERROR_NO_INTERNET_DESC);
            } else {
                addOnline();
            }
            break;
        // Offline alone, whatever the connectivity is.
        case 1:
            if (offlineUsable()) {
                addOffline();
            } else {
                fail(ERROR_DOMAIN_TTS_OFFLINE_ENGINE, TTS_OFFLINE_ERROR_ENGINE_NOT_INITIALIZED,
                     TTS_OFFLINE_ERROR_ENGINE_NOT_INITIALIZED_DESC);
            }
            break;
        case 2:
            // Connectivity decides the order: type 2 puts the online engine first and type 1 the
            // offline one, with the other as backup if it is usable. For type 0 and unknown types
            // the offline engine is the only candidate.
            if (n == 2 || n == 1) {
                if (n == 2 && onlinePresent) addOnline();
                if (offlinePresent && offlineUsable()) addOffline();
                if (n == 1 && onlinePresent) addOnline();
                // The list is empty here only if the online engine is absent. The error names the
                // offline engine if that is loaded but cannot synthesize, and the online one if
                // neither module is there.
                if (!head) {
                    if (!offlinePresent) {
                        fail(ERROR_DOMAIN_TTS_CORE_INTERNAL, TTS_CORE_ERROR_FAILED_TO_LOAD_MODULE,
                             TTS_ONLINE_ENGINE_NOT_FOUND);
                    } else {
                        fail(ERROR_DOMAIN_TTS_OFFLINE_ENGINE, TTS_OFFLINE_ERROR_ENGINE_NOT_INITIALIZED,
                             TTS_OFFLINE_ERROR_ENGINE_NOT_INITIALIZED_DESC);
                    }
                }
            } else if (offlineUsable()) {
                addOffline();
            } else if (n != 0 && onlinePresent) {
                failUnresolved();
            } else {
                fail(ERROR_DOMAIN_TTS_OFFLINE_ENGINE, TTS_OFFLINE_ERROR_ENGINE_NOT_INITIALIZED,
                     TTS_OFFLINE_ERROR_ENGINE_NOT_INITIALIZED_DESC);
            }
            break;
        case 3:
            // Offline first regardless of connectivity. The online engine is then a backup even
            // for type 0, whereas on its own it is chosen only with a connection.
            if (offlineUsable()) {
                addOffline();
                if (onlinePresent) addOnline();
            } else if (onlinePresent && n != 0) {
                addOnline();
            } else {
                fail(ERROR_DOMAIN_TTS_OFFLINE_ENGINE, TTS_OFFLINE_ERROR_ENGINE_NOT_INITIALIZED,
                     TTS_OFFLINE_ERROR_ENGINE_NOT_INITIALIZED_DESC);
            }
            break;
        default:
            failUnresolved();
            break;
    }
    return head;
}

void EventManagerTTS::startTTSEngineWithCurrentConfig() {
    if (!_usableEngines) return;
    // The engine gets a copy of the settings, so later changes to the core's map do not reach it
    // in the middle of a sentence. The access token is shared instead, as the settings hold no
    // keys.
    ParamMapPtr config(new ParamMap());
    for (const auto& entry : *_params) (*config)[entry.first] = entry.second;
    ParamMapPtr params(new ParamMap());
    (*params)[ZQS_TTS_ENGINE_START_PARAM_CONFIGURATIONS_MAP] = param<ParamMapPtr>(config);
    (*params)[ZQS_TTS_ENGINE_START_PARAM_ACCESS_TOKEN] = param<zqs_shared_ptr<zqs_AccessToken>>(_accessToken);
    MessagePtr start = Message::make(ZQS_TTS_ENGINE_START, params);
    postTo(_usableEngines->engine, start);
}

void EventManagerTTS::beginSynthesizeCurrentSentenceFromSymbolOffset(int symbolOffset, int packageIndex) {
    // The complete text is sent along with the offset, and leaving out what was already spoken is
    // up to the engine. The index tells it where to continue numbering, so packages of a backup
    // follow on from those of its predecessor.
    if (_synthesisQueue.empty() || !_usableEngines) return;
    const QueueElement& front = _synthesisQueue.front();
    ParamMapPtr params(new ParamMap());
    (*params)[ZQS_TTS_QUEUE_SENTENCE_PARAM_TEXT_UINT8] = param<zqs_shared_ptr<uint8_t>>(front.first);
    (*params)[ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING] = front.second.sentenceId;
    (*params)[ZQS_TTS_AUDIO_PKG_IDX_INT] = packageIndex;
    (*params)[ZQS_TTS_TEXT_OFFSET_INT] = symbolOffset;
    (*params)[ZQS_START_IN_PAUSED_STATE_BOOL] = _flowControlPaused || _platformPaused;
    MessagePtr synthesize = Message::make(ZQS_TTS_ENGINE_SYNTHESIZE, params);
    postTo(_usableEngines->engine, synthesize);
}

bool EventManagerTTS::trySwitchEngineForCurrentSynthesisSentence(int symbolOffset, int packageIndex) {
    // Gives up the engine in use and lets the next one continue. False means that the list is now
    // empty and the failure is final; the caller then has to end the sentence.
    if (!_usableEngines) return false;
    UsableEngine* failed = _usableEngines;
    _usableEngines = failed->next;
    delete failed;
    if (!_usableEngines) return false;
    startTTSEngineWithCurrentConfig();
    beginSynthesizeCurrentSentenceFromSymbolOffset(symbolOffset, packageIndex);
    return true;
}

void EventManagerTTS::clearUsableEngineList() {
    while (_usableEngines) {
        UsableEngine* entry = _usableEngines;
        _usableEngines = entry->next;
        delete entry;
    }
}

void EventManagerTTS::loadOnlineEngine() {
    // A failure leaves the engine empty and its reason in _moduleLoadError. It becomes visible to
    // the listener when resolveUsableEngines finds no online engine.
    _onlineEngine = SpeechSDKModuleLoader::loadModule(ZQS_TTS_ONLINE_ENGINE_NAME, context, selfPtr, _moduleLoadError);
}

void EventManagerTTS::loadAudioPlayer() {
    // A loaded player is kept and merely started again with a copy of the present settings. A
    // failed load is tried again the next time speech begins from idle.
    if (!_playerManager) {
        std::string error;
        _playerManager = SpeechSDKModuleLoader::loadModule(ZQS_AUDIO_PLAYER_MODULE_NAME, context, selfPtr, error);
        if (!_playerManager) ZQS_LOG_ERROR("Failed to get player instance: %s", error.c_str());
    }
    ParamMapPtr params(new ParamMap());
    for (const auto& entry : *_params) (*params)[entry.first] = entry.second;
    MessagePtr start = Message::make(Audio::ZQS_PLAYER_CMD_START, params);
    postTo(_playerManager, start);
}

// ---------------------------------------------------------------------------------------
// Engine audio and errors

void EventManagerTTS::processTTSEngineEvent_Data(MessagePtr& event) {
    if (!event->params) {
        stopCurrentSynthesisWithError(ERROR_DOMAIN_TTS_CORE_INTERNAL, TTS_CORE_ERROR_INCOMPATIBLE_ENGINE,
                                      fillErrorTemplate(TTS_CORE_ERROR_INCOMPATIBLE_ENGINE_DESC_NO_PARAM,
                                                        "(m->params == NULL!!)"),
                                      std::string(), std::string());
        return;
    }
    // Handles audio and failures alike, since an engine reports an error as a data event with a
    // nonzero code. A failure is offered to the backup first and ends the sentence only if there
    // is none.
    ParamMap* eventParams = event->params.getPTR();
    bool isError = false;
    const paramBase* error = findParam(eventParams, ZQS_PARAM_KEY_ERROR_CODE);
    if (error && error->valueInt32() != 0) {
        // True means a backup has taken over: the sentence stays in the queue and this event is
        // used up.
        if (processTTSEngineEvent_Error(event)) return;
        // A final failure takes the same path as a last package so that the sentence is closed in
        // one place. It gets the last known offset, because paramMapFromMap insists on that key.
        isError = true;
        (*eventParams)[ZQS_TTS_TEXT_OFFSET_INT] = _lastPkgTextOffset;
    }
    ParamMapPtr listenerMap = paramMapFromMap(eventParams, kListenerInKeys, kListenerOutKeys,
                                              TTS_CORE_ERROR_INCOMPATIBLE_ENGINE_DESC_NO_PARAM,
                                              ERROR_DOMAIN_TTS_CORE_INTERNAL, TTS_CORE_ERROR_INCOMPATIBLE_ENGINE);
    if (!listenerMap) return;
    ParamMapPtr playerMap = paramMapFromMap(eventParams, kPlayerInKeys, kPlayerOutKeys,
                                            TTS_CORE_ERROR_INCOMPATIBLE_ENGINE_DESC_NO_PARAM,
                                            ERROR_DOMAIN_TTS_CORE_INTERNAL, TTS_CORE_ERROR_INCOMPATIBLE_ENGINE);
    if (!playerMap) return;

    const int isLast = intParam(eventParams, ZQS_TTS_AUDIO_PKG_IS_LAST_INT, 0);
    const int packageIndex = intParam(playerMap.getPTR(), Audio::ZQS_PLAYER_PKG_IDX_INT, 0);
    const int symbols = intParam(listenerMap.getPTR(), ZQS_TTS_EVENT_PARAM_CHAR_COUNT_INT, 0);
    const paramBase* speakParam = findParam(playerMap.getPTR(), Audio::ZQS_PLAYER_PLAY_TASK_ID_STRING);
    std::string speakId = speakParam ? speakParam->valueString() : std::string();

    // The sentence must be looked up before it is erased below, or its play flag and symbol count
    // would be lost. If it is not in the queue, the defaults are to play and to cap at 1024
    // symbols.
    bool play = true;
    int symbolLimit = kMaxSentenceBytes;
    for (const QueueElement& element : _synthesisQueue) {
        if (element.second.sentenceId == speakId) {
            play = element.second.play;
            symbolLimit = element.second.symbols;
            break;
        }
    }
    const bool done = isError || isLast != 0;
    // The front is removed only if the event belongs to it, so a late package for another sentence
    // does not cut off the one in work.
    if (done && !_synthesisQueue.empty() && _synthesisQueue.front().second.sentenceId == speakId) {
        _synthesisQueue.erase(_synthesisQueue.begin());
    }
    // The resume point for a backup engine, read by the low-data and error handlers.
    _lastPkgTextOffset = symbols;
    _lastPkgSentenceId = speakId;
    _lastPkgIndex = packageIndex;
    // Audio has arrived, so the wait for the first package is over.
    cancelBeginSpeakTimer();
    if (_playerManager && play) {
        (*playerMap)[Audio::ZQS_PLAYER_PKG_IS_LAST_INT] = isLast;
        const paramBase* rate = findParam(playerMap.getPTR(), Audio::ZQS_PLAYER_PKG_BITRATE_UINT32);
        uint32_t bitRate = rate ? uint32Value(*rate) : 0;
        // Offsets (the online ones are the server's) never reach past the sentence here.
        recordBoundaries(speakId, symbols < symbolLimit ? symbols : symbolLimit, event->data_chunk_len, bitRate);
        // An event with an error carries no audio worth playing: neither player nor listener gets
        // a data message, just the finish below.
        if (!isError) {
            MessagePtr data = Message::make(Audio::ZQS_PLAYER_CMD_DATA, playerMap);
            data->data_chunk = event->data_chunk;
            data->data_chunk_len = event->data_chunk_len;
            postTo(_playerManager, data);
        }
    }
    if (!isError) {
        // The listener's message refers to the same audio chunk as the player's, with the
        // parameters under the listener's own names.
        MessagePtr data = Message::make(ZQS_TTS_EVENT_AUDIO_DATA, listenerMap);
        data->data_chunk = event->data_chunk;
        data->data_chunk_len = event->data_chunk_len;
        postToListener(data);
    }
    if (done) {
        // The finish is made again while memory is short; if it never comes back, the
        // sentence's end is told with the next message, as a failure, and the queue goes on.
        const bool told = Memory::retryWhileMemoryShort([&] {
            ParamMapPtr finish(new ParamMap());
            (*finish)[ZQS_TTS_EVENT_PARAM_SYNTH_ID_STRING] = speakId;
            // Code and description are passed on if the engine sent them, so a nonzero code in the
            // finish event marks a sentence that failed.
            if (const paramBase* code = findParam(eventParams, ZQS_PARAM_KEY_ERROR_CODE)) {
                (*finish)[ZQS_PARAM_KEY_ERROR_CODE] = *code;
            }
            if (const paramBase* text = findParam(eventParams, ZQS_PARAM_KEY_ERROR_DESCRIPTION)) {
                (*finish)[ZQS_PARAM_KEY_ERROR_DESCRIPTION] = *text;
            }
            notifyError(ZQS_TTS_EVENT_FINISH_SYNTHESIS, finish);
        });
        if (!told) {
            ZQS_LOG_ERROR("TTS core: a sentence's finish could not be made: told with the next message");
            if (_untoldFailedSentence.empty()) _untoldFailedSentence = std::move(speakId);
        }
        // A failed sentence does not end the run. The next one starts with a newly made engine
        // list.
        if (!_synthesisQueue.empty()) {
            beginSynthesisNextSentence();
        } else {
            endOfRunCheck();
        }
    } else if (_synthesisQueue.empty()) {
        endOfRunCheck();
    }
}

void EventManagerTTS::endOfRunCheck() {
    clearUsableEngineList();
    // Sentences may still be playing, so with a player the end of the run is left to
    // processAudioPlayerEvent_DidFinish. Without one there is no later event and DID_STOP has to
    // be sent here.
    if (_playerManager) return;  // the player's last finish ends the run
    Threads::GlobalThreadPool::instance()->printThreadUsageStats();
    notifyError(ERROR_OK, ERROR_DOMAIN_OK, ERROR_OK_DESC, ZQS_TTS_EVENT_DID_STOP, nullptr);
}

bool EventManagerTTS::processTTSEngineEvent_Error(MessagePtr& event) {
    // The listener is told of the failure even if a backup takes over. The failed engine is
    // stopped before the switch, because the switch deletes the list entry that names it.
    notifyError(ZQS_TTS_EVENT_ERROR, event->params);
    if (_usableEngines) postStopCommand(_usableEngines->engine);
    return trySwitchEngineForCurrentSynthesisSentence(_lastPkgTextOffset, _lastPkgIndex);
}

void EventManagerTTS::recordBoundaries(const std::string& speakId, int32_t symbols, int32_t length,
                                       uint32_t bitRate) {
    // Spreads the play time of a package evenly over the symbols it adds. With 4000 bytes at 16000
    // bits per second the package lasts 2 s; if the last boundary is symbol 3 at 1.0 s and the
    // offset is now 7, symbols 4 to 7 get 1.5, 2.0, 2.5 and 3.0 s.
    playbackSymbolBoundary* head = nullptr;
    bool store = false;
    auto found = _boundaryLists.find(speakId);
    if (found != _boundaryLists.end()) {
        if (playbackSymbolBoundary* const* held = found->second.valuePtr<playbackSymbolBoundary*>()) head = *held;
    }
    if (!head) {
        // A list begins with a node that stands for the start of the sentence. It is marked as
        // reported, so it serves as time base without causing a progress event.
        head = new playbackSymbolBoundary();
        head->reported = true;
        head->tail = head;
        store = true;
    }
    playbackSymbolBoundary* tail = head->tail;
    const int32_t delta = symbols - tail->symbolCount;
    // A package without a usable bit rate takes no play time.
    const float packageTime =
        bitRate ? static_cast<float>(static_cast<double>(length) / (static_cast<double>(bitRate) * 0.125)) : 0.0f;
    // The package adds audio but no symbols, so its duration is added to the last boundary.
    // Symbols of later packages then start after it.
    if (delta == 0) {
        tail->playTime += packageTime;
        // A package without audio records nothing even if its offset moved. The tail keeps its old
        // symbol count, so the next package with audio covers the skipped symbols too.
        ZQS_LOG_TRACE("{BOUNDARY TRACE %s} 0 symbol delta", speakId.c_str());
    } else if (length != 0) {
        const float secondsPerSymbol = packageTime / static_cast<float>(delta);
        ZQS_LOG_TRACE("{BOUNDARY TRACE %s}: packageTime: %.2f, secondsPerSymbol: %.2f", speakId.c_str(), packageTime,
                      secondsPerSymbol);
        if (delta > 0) {
            // Both values are read before the loop, because its first round may delete the node
            // that tail points to.
            const float start = tail->playTime;
            const int32_t base = tail->symbolCount;
            for (int32_t i = 1; i <= delta; ++i) {
                playbackSymbolBoundary* node = new playbackSymbolBoundary();
                node->playTime = start + static_cast<float>(i) * secondsPerSymbol;
                node->symbolCount = base + i;
                head->tail->next = node;
                head->tail = node;
                ZQS_LOG_TRACE("{BOUNDARY TRACE %s} ADD boundary: %d at %.3f", speakId.c_str(), node->symbolCount,
                              node->playTime);
                // A reported head is dropped as soon as it has a successor. If it stayed,
                // notifyPlaybackProgress would stop at it at once and never reach the new
                // boundaries.
                if (head->reported) {
                    playbackSymbolBoundary* old = head;
                    head = old->next;
                    head->tail = old->tail;
                    delete old;
                    store = true;
                }
            }
        }
    }
    // The map needs a new value only when the head has changed; appended nodes are reached through
    // the head already stored.
    if (store) _boundaryLists[speakId] = param<playbackSymbolBoundary*>(head);
}

std::vector<std::pair<float, int32_t>> EventManagerTTS::boundariesOf(const std::string& sentenceId) const {
    // Returns a copy as pairs of play time in seconds and symbol count, in playing order. It
    // includes a head that was already reported and is kept as time base; an unknown sentence
    // gives an empty result.
    std::vector<std::pair<float, int32_t>> result;
    auto found = _boundaryLists.find(sentenceId);
    if (found == _boundaryLists.end()) return result;
    playbackSymbolBoundary* const* head = found->second.valuePtr<playbackSymbolBoundary*>();
    for (const playbackSymbolBoundary* node = head ? *head : nullptr; node; node = node->next) {
        result.emplace_back(node->playTime, node->symbolCount);
    }
    return result;
}

void EventManagerTTS::releaseBoundaryList(playbackSymbolBoundary* head) {
    while (head) {
        // The successor is read before the node is deleted. Null is accepted and does nothing.
        playbackSymbolBoundary* next = head->next;
        delete head;
        head = next;
    }
}

void EventManagerTTS::releaseAllBoundaryLists() {
    // The nodes are freed before the map is cleared, since the map values hold bare pointers that
    // do not free what they point to.
    for (auto& entry : _boundaryLists) {
        if (playbackSymbolBoundary* const* head = entry.second.valuePtr<playbackSymbolBoundary*>()) {
            releaseBoundaryList(*head);
        }
    }
    _boundaryLists.clear();
}

// ---------------------------------------------------------------------------------------
// Stopping with an error

void EventManagerTTS::postStopCommand(const EventManagerPtr& target) {
    // The stop is marked as needing no answer, so module replies to the core's own stops do not
    // appear at the listener.
    ParamMapPtr params(new ParamMap());
    (*params)[ZQS_CORE_PLATFORM_CUSTOM_COMMAND_DO_NOT_RESPOND_FLAG_BOOL] = true;
    (*params)[ZQS_CORE_PLATFORM_CUSTOM_COMMAND_NAME_STRING] = std::string(ZQS_PLATFORM_EVENT_STOP);
    MessagePtr stop = Message::make(ZQS_CORE_PLATFORM_CUSTOM_COMMAND, params);
    postTo(target, stop);
}

void EventManagerTTS::stopCurrentSynthesisWithError(short domain, short code, const std::string& description,
                                                    const std::string& synthId, const std::string& speakId) {
    ParamMapPtr params(new ParamMap());
    (*params)[ZQS_PARAM_KEY_ERROR_DESCRIPTION] = description;
    (*params)[ZQS_PARAM_KEY_ERROR_CODE] = encode_error(domain, code);
    // An empty id is left out instead of being sent as an empty string, so the listener can tell
    // that the error belongs to no particular sentence.
    if (!synthId.empty()) (*params)[ZQS_TTS_EVENT_PARAM_SYNTH_ID_STRING] = synthId;
    if (!speakId.empty()) (*params)[ZQS_TTS_EVENT_PARAM_SPEAK_ID_STRING] = speakId;
    stopCurrentSynthesisWithError(params);
}

void EventManagerTTS::stopCurrentSynthesisWithError(ParamMapPtr params) {
    // Ends the whole run. The stops have to be posted before the engine list is cleared, as the
    // list names the engine to address. Once it is empty, audio still arriving from that engine is
    // ignored, and DID_STOP goes out last with the error.
    _synthesisQueue.clear();
    _playbackQueue.clear();
    releaseAllBoundaryLists();
    if (_usableEngines) postStopCommand(_usableEngines->engine);
    if (_playerManager) postStopCommand(_playerManager);
    clearUsableEngineList();
    notifyError(ZQS_TTS_EVENT_DID_STOP, params);
}

// ---------------------------------------------------------------------------------------
// Registration

zqs_shared_ptr<EventManager> libTarvenTTS_CORE_LOADER(ContextWeak context, EventManagerWeak owner) {
    // Matches the signature that the module loader calls with a context and the owner to report
    // to.
    return EventManagerTTS::alloc(context, owner);
}

}  // namespace zqs

// Registers the core under its module name, so it must run before the core is requested by that
// name. C linkage keeps the symbol name free of C++ mangling.
extern "C" void TarvenSpeechTTSCore_INIT() {
    zqs::SpeechSDKModuleLoader::registerLoadFunction(zqs::libTarvenTTS_CORE_LOADER, zqs::ZQS_TTS_CORE_MODULE_NAME);
}
