/*
 * Synthesizes sentences through an HTTP speech service and posts the audio to the event receiver
 * as engine data events. A start creates two queues: one runs the request loop of a sentence, the
 * other takes the reply packages, decodes their audio or hands it on, and posts the events.
 * Failures travel to the decode queue as packages too, so they arrive behind the audio queued
 * before them. One state word, with its lock, ties the threads together: zero means stopped, and
 * flags hold the queues back while the engine is paused or after a failure. Blocking calls run
 * without that lock, so the code checks the word and the request timer again after each of them.
 */
#include "TTS/Common/Engine/Online/zqs_EventManagerTTSEngineOnline_Impl.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "TTS/Common/Engine/Online/zqs_OnlineTTSErrors.h"
#include "TTS/Common/zqs_TTSDefines.h"
#include "TTS/Common/zqs_TTSSpeechDecoder.h"
#include "TTS/Common/zqs_TTSStateLock.h"
#include "core/Module_Loader/Dynamic_Lib__nix/SpeechSDKModuleLoader.h"
#include "core/utility/Memory/MemoryRetry.h"
#include "core/utility/Networking/Address_resolver_getaddrinfo/zqs_address_resolver.h"
#include "core/utility/Networking/zqs_HttpRequest.h"
#include "core/utility/Networking/zqs_http_request_maker.h"
#include "core/utility/Networking/zqs_network_settings.h"
#include "core/utility/Threads/ASRDispatchTask.h"
#include "core/utility/log.h"
#include "core/utility/utilities.h"
#include "core/utility/zqs_cJSON.h"
#include "core/zqs_Accesstoken/zqs_AccessToken.h"

namespace zqs {

using Memory::zqs_shared_ptr;
using Memory::zqs_weak_ptr;
using Networking::zqs_address_resolver;
using Networking::zqs_HttpRequest;
using Networking::zqs_HttpResponse;
typedef EventManagerTTSEngineOnline_Impl Online;

namespace {

// Used when the settings hold no time-out.
constexpr unsigned kDefaultTimeoutMs = 5000;
// Settings below 8 tenths of a second are raised to this floor.
constexpr unsigned kShortestTimeoutMs = 800;
// Ten minutes: far beyond any reply, and safe in every signed millisecond field below.
constexpr long long kLongestTimeoutMs = 600000;
// The request timer reports a time-out; the resolver's and the transfer's own limits are only
// a backstop behind it, later by more than the timer loop may be late.
constexpr unsigned kBackstopSlackMs = 1000;
// Bits per second of 16-bit mono PCM: 16000 samples times 16 bits is 256000, and 8000 samples give
// half of that.
constexpr uint32_t kPcm16kBitrate = 256000;
constexpr uint32_t kPcm8kBitrate = 128000;

// The lengths are compared first, so a mere prefix does not match. The casts matter because
// tolower is undefined for negative char values, which bytes above 127 can be.
bool equalsIgnoringCase(const std::string& a, const char* b) {
    const size_t n = strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

// A string of blanks gives an empty one: the first loop moves b up to e, and the second then has
// nothing to do.
std::string trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// The fallback to "ZH" also selects the bitrate table in bpsForMP3Encoding, which other languages
// bypass.
std::string languageOf(const ParamMap* config) {
    const paramBase* language = findParam(config, ZQS_TTS_PARAM_KEY_ONLINE_LANGUAGE_STRING);
    return language ? language->valueString() : std::string("ZH");
}

// An absent setting reads as encoding 0.
int encodingOf(const ParamMap* config) {
    const paramBase* encoding = findParam(config, ZQS_TTS_PARAM_KEY_ONLINE_AUDIO_ENCODING_INT);
    return encoding ? encoding->valueInt() : 0;
}

// The number item of a reply key, or none (a key of another type counts as absent).
const cJSON* numberItem(const cJSON* tree, const char* key) {
    // cJSON keeps the type in the low byte and flags such as "reference" above it, hence the mask
    // before the comparison.
    const cJSON* item = cJSON_GetObjectItem(tree, key);
    return item && (item->type & 0xFF) == cJSONType::Number ? item : nullptr;
}

// Replaces the error and text of the package but leaves its index, offset and last flag as they
// are. The non-zero error is what later makes the request loop end and the decode side report the
// sentence as failed.
void parseFailure(TTSOnlinePackagePtr& package, const std::string& reason) {
    package->error = encode_error(ONLINE_TTS_ERROR_DOMAIN, ONLINE_TTS_SERVER_RESPONSE_PARSE_FAILED);
    package->errorText = std::string(ONLINE_TTS_SERVER_RESPONSE_PARSE_FAILED_DESC) + reason;
}

// The request time is taken here, so the loop, which makes a new package per request, stamps each
// request separately. The stamp goes out with the error event when such a package fails.
TTSOnlinePackagePtr newPackage(const std::string& sentenceId, int index, int offset) {
    TTSOnlinePackagePtr package(new TTSOnlineEngineResultPackage());
    package->sentenceId = sentenceId;
    package->packageIndex = index;
    package->textOffset = offset;
    package->requestTime = get_gmt_time();
    return package;
}

// Format number of audio handed on as received, by codec id.
int handedOnFormat(const std::string& codec) {
    // Codecs "0", "1" and "2" do not get here from decodePackage, which decodes them itself. An
    // unlisted codec yields 0.
    if (codec == "3") return 2;
    if (codec == "4") return 1;
    if (codec == "6") return 3;
    if (codec == "7") return 4;
    return 0;
}

// Host and port of a URL as the Host line names them; the resolver's host name without a
// port part when the URL has none to add.
std::string authorityOf(const std::string& url, const std::string& host) {
    // A URL whose authority is name:8443 gives "name:8443" whether a path, a query or a fragment
    // follows, or nothing at all.
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return host;
    const size_t begin = scheme + 3;
    const size_t end = url.find_first_of("/?#", begin);
    const std::string authority = url.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    // An '@' means that user information precedes the host. That does not belong in a Host line,
    // so the resolver's host name is used instead.
    if (authority.empty() || authority.find('@') != std::string::npos) return host;
    return authority;
}

// Gives the module loader a plain function to call; the registration at the end of the file passes
// it on.
EventManagerPtr loadOnlineModule(ContextWeak context, EventManagerWeak owner) { return Online::alloc(context, owner); }

}  // namespace

// Encoding 19 gives 24000 for "ZH", but 16000 for another language, where the encoding is not
// looked at. Zero means an unsupported encoding, and decodePackage turns it into an error instead
// of posting audio.
int bpsForMP3Encoding(int audioEncoding, std::string& language) {
    if (language != "ZH") return 16000;
    switch (audioEncoding) {
        case 16: return 8000;
        case 17: return 11000;
        case 18: return 16000;
        case 19: return 24000;
        case 20: return 32000;
        case 21:
        case 23: return 256000;
        case 22:
        case 24:
        case 25: return 128000;
        default: ZQS_LOG_ERROR("mp3 bitrate not supported!"); return 0;
    }
}

// A key absent from the source leaves the target's value alone, so a partial set of settings
// changes just what it names.
void _COPY_CONFIG_IF_EXISTS(const std::string& key, ParamMap* from, ParamMap* to) {
    if (!from || !to) return;
    auto it = from->find(key);
    if (it != from->end()) (*to)[key] = it->second;
}

// ---------------------------------------------------------------------------------------
// Module

EventManagerPtr Online::alloc(ContextWeak context, EventManagerWeak owner) {
    // Construction takes two steps because the weak references to the object itself can be set
    // only once a shared pointer owns it. Queued tasks later turn _typedSelf into a strong
    // reference; as it is weak, the engine does not keep itself alive.
    zqs_shared_ptr<Online> typed(new Online(context, owner));
    EventManagerPtr manager(typed);
    manager->setSelf(manager);
    typed->_typedSelf = typed;
    // The word begins at zero, the stopped state, so texts sent before a start are ignored.
    typed->_stateCondition = new Threads::Synchronization::AppConditionMutex(0);
    typed->_engineConfig = zqs_shared_ptr<ParamMap>(new ParamMap());
    if (!typed->_engineConfig) return EventManagerPtr();
    return manager;
}

Online::EventManagerTTSEngineOnline_Impl(ContextWeak& context, EventManagerWeak owner)
    : EventManager(context), _eventReceiver(owner) {}

// Relies on stop, which itself takes the state lock, so the condition object may be deleted only
// afterwards.
Online::~EventManagerTTSEngineOnline_Impl() {
    if (_stateCondition) {
        // No task holds the engine any more; the last one may be ending on a queue's own
        // thread, which must not wait for itself.
        stop(false);
        delete _stateCondition;
        _stateCondition = nullptr;
    }
}

// Dispatches on the message name and ignores names it does not know. The configuration and query
// commands are answered in place, through new params in the same message; audio, failures and
// platform command results go to the event receiver as separate messages.
void Online::send(MessagePtr& message) {
    if (!message) return;
    const std::string& name = message->name;
    ZQS_LOG_DEBUG("Online engine received event %s", name.c_str());
    if (name == ZQS_TTS_ENGINE_START) {
        start(message);
    } else if (name == ZQS_TTS_ENGINE_SYNTHESIZE) {
        queueText(message);
    } else if (name == ZQS_CORE_PLATFORM_CUSTOM_COMMAND) {
        platformCommand(message);
    } else if (name == ZQS_TTS_CMD_LOAD_CONFIG) {
        // The settings must be read before the next line replaces the params that carry them.
        loadEngineConfig(message->params);
        message->params = zqs_shared_ptr<ParamMap>(new ParamMap());
        (*message->params)[ZQS_PARAM_KEY_ERROR_CODE] = encode_error(ERROR_DOMAIN_OK, ERROR_OK);
        (*message->params)[ZQS_PARAM_KEY_ERROR_DESCRIPTION] = std::string(ERROR_OK_DESC);
    } else if (name == ZQS_TTS_ENGINE_CAN_SYNTHESIZE_QUERY) {
        // The answer is 1 whatever state the engine is in, and it travels under the error code
        // key.
        message->params = zqs_shared_ptr<ParamMap>(new ParamMap());
        (*message->params)[ZQS_PARAM_KEY_ERROR_CODE] = 1;
    }
}

// Ends the previous run completely before preparing the next. The lock is created untaken because
// stop and loadEngineConfig take it themselves.
void Online::start(MessagePtr& message) {
    TTSStateLock state(_stateCondition, TTSStateLock::kDeferred);
    stop();
    zqs_shared_ptr<Threads::DispatchQueue> synthesis = Threads::DispatchQueue::alloc(1);
    zqs_shared_ptr<Threads::DispatchQueue> decode = Threads::DispatchQueue::alloc(1);
    // Settings and token are in place before the queues are published and the word says running,
    // so the first sentence of this run already sees them.
    loadEngineConfig(message->params);
    state.lock();
    _synthesisQueue = synthesis;
    _decodeQueue = decode;
    // Replaces the whole word instead of adding a flag: a pause or failure left from before does
    // not carry over into the new run.
    state.unlockWithCondition(ENGINE_RUNNING);
}

// Merges the listed settings into a copy of the present map and swaps the copy in. Without a
// configuration map the present settings stay. The result is 0 in every case.
int Online::loadEngineConfig(zqs_shared_ptr<ParamMap>& params) {
    TTSStateLock state(_stateCondition, TTSStateLock::kDeferred);
    // Just these keys are taken over from the caller's map. A new setting has no effect on
    // requests until its key is added here.
    static const char* const kKeys[] = {
        ZQS_TTS_PARAM_KEY_SPEED_INT,
        ZQS_TTS_PARAM_KEY_PITCH_INT,
        ZQS_TTS_PARAM_KEY_VOLUME_INT,
        ZQS_TTS_PARAM_KEY_ONLINE_API_KEYS_VECTOR,
        ZQS_TTS_PARAM_KEY_ONLINE_LANGUAGE_STRING,
        ZQS_TTS_PARAM_KEY_SDK_VERSION_STRING,
        ZQS_TTS_PARAM_KEY_ONLINE_PID_STRING,
        ZQS_TTS_PARAM_KEY_ONLINE_AUDIO_ENCODING_INT,
        ZQS_TTS_PARAM_KEY_ONLINE_REPORT_PLATFORM_STRING,
        ZQS_TTS_PARAM_KEY_ONLINE_SPEAKER_INT,
        ZQS_TTS_PARAM_KEY_ONLINE_USER_AGENT_STRING,
        ZQS_TTS_PARAM_KEY_ONLINE_SERVER_URL_STRING,
        ZQS_TTS_PARAM_KEY_ONLINE_TIMEOUT_INT,
        ZQS_TTS_PARAM_KEY_ONLINE_ENABLE_XML_INT,
    };
    ParamMap* given = params.getPTR();
    const paramBase* configParam = findParam(given, ZQS_TTS_ENGINE_START_PARAM_CONFIGURATIONS_MAP);
    const zqs_shared_ptr<ParamMap>* config =
        configParam ? configParam->valuePtr<zqs_shared_ptr<ParamMap>>() : nullptr;
    const paramBase* tokenParam = findParam(given, ZQS_TTS_ENGINE_START_PARAM_ACCESS_TOKEN);
    const zqs_shared_ptr<zqs_AccessToken>* token =
        tokenParam ? tokenParam->valuePtr<zqs_shared_ptr<zqs_AccessToken>>() : nullptr;
    // Running requests keep reading the map they started with: a new map replaces it.
    zqs_shared_ptr<ParamMap> updated;
    if (config && *config) {
        state.lock();
        // The copy is made under the lock, while the merge below works on a map no other thread
        // can see yet.
        updated = zqs_shared_ptr<ParamMap>(new ParamMap(*_engineConfig));
        state.unlock();
        for (const char* key : kKeys) _COPY_CONFIG_IF_EXISTS(key, config->getPTR(), updated.getPTR());
    }
    state.lock();
    if (updated) _engineConfig = updated;
    // A token entry replaces the stored token, and one that holds no token clears it; without the
    // entry the old token stays. The engine refers to it weakly, so its owner must keep it alive.
    if (tokenParam) _accessToken = token ? *token : zqs_shared_ptr<zqs_AccessToken>();
    state.unlock();
    return 0;
}

// Cancels whatever the two queues may be blocked on, marks the engine stopped, then cancels the
// queues. With drain set it uses the synchronous cancel, which must not be called from a queue's
// own thread.
void Online::stop(bool drain) {
    TTSStateLock state(_stateCondition, TTSStateLock::kDeferred);
    state.lock();
    // These are weak references: lock() gives nothing when the object has already gone, and the
    // step for it is skipped.
    zqs_shared_ptr<zqs_address_resolver> resolver = _resolver.lock();
    zqs_shared_ptr<zqs_HttpRequest> request = _request.lock();
    zqs_shared_ptr<zqs_AccessToken> token = _accessToken.lock();
    if (_requestTimer) {
        // Clearing the timer does more than prevent a time-out: the request loop reads an empty
        // timer as a sign that its request is over.
        _requestTimer->cancel();
        _requestTimer = zqs_shared_ptr<Threads::Timer>();
    }
    if (resolver) resolver->cancelResolution();
    if (request) request->cancel();
    if (token) token->cancelTokenWaitWithHandle(&_tokenWaitCancelled);
    zqs_shared_ptr<Threads::DispatchQueue> synthesis = _synthesisQueue;
    zqs_shared_ptr<Threads::DispatchQueue> decode = _decodeQueue;
    // Taking the queues out of the members under the lock keeps new texts and packages from being
    // launched on them.
    _synthesisQueue = zqs_shared_ptr<Threads::DispatchQueue>();
    _decodeQueue = zqs_shared_ptr<Threads::DispatchQueue>();
    // Zero has to be set before the queues are cancelled. A task held back by a pause or a failure
    // would otherwise go on waiting, and a synchronous cancel would wait for that task.
    state.unlockWithCondition(0);
    // Done without the lock, because a running task needs it to notice the stop and finish.
    if (synthesis) drain ? synthesis->cancel_sync() : synthesis->cancel();
    if (decode) drain ? decode->cancel_sync() : decode->cancel();
    // Locked a second time since a task that was still ending may have written these fields after
    // the first unlock.
    state.lock();
    _resolvedUrl = zqs_shared_ptr<char>();
    _requestIndex = 0;
    _sentenceId.clear();
    state.unlock();
}

// Clears what belongs to one sentence. The caller holds the state lock. Dropping the resolved
// address means that the next sentence resolves the service name anew, while the requests within
// one sentence share an address.
void Online::reset() {
    _resolvedUrl = zqs_shared_ptr<char>();
    _requestIndex = 0;
    _lastPackageIndex = 0;
    _sentenceId.clear();
}

void Online::queueText(MessagePtr& message) {
    TTSStateLock state(_stateCondition, TTSStateLock::kDeferred);
    state.lock();
    zqs_shared_ptr<Online> strong = _typedSelf.lock();
    // Tested under the same lock as the launch below, so a stop cannot take the queue away in
    // between.
    if (_stateCondition->value() == 0 || !strong || !_synthesisQueue) {
        ZQS_LOG_DEBUG("Ignore text, engine is stopped!");
        state.unlock();
        return;
    }
    // getRefPtr supplies the reference that the task will own, and launch takes charge of it. The
    // task itself begins by taking the state lock, so it cannot pass the flag changes below.
    launch(_synthesisQueue, strong, &Online::synthesizeText, message.getRefPtr());
    const paramBase* paused = findParam(message->params.getPTR(), ZQS_START_IN_PAUSED_STATE_BOOL);
    if (paused && paused->valueBool()) {
        state.unlockWithFlags(ENGINE_RUNNING | ENGINE_PAUSED, 0);
    } else {
        // A text that does not ask to start paused also lifts an existing pause. Failure flags are
        // not touched: after a failure the text waits in the queue.
        state.unlockWithFlags(ENGINE_RUNNING, ENGINE_PAUSED);
    }
}

// Handles pause, resume and stop, and answers with a result message unless the command asks for
// none. The command is carried out either way.
void Online::platformCommand(MessagePtr& message) {
    TTSStateLock state(_stateCondition, TTSStateLock::kDeferred);
    const ParamMap* params = message->params.getPTR();
    const paramBase* nameParam = findParam(params, ZQS_CORE_PLATFORM_CUSTOM_COMMAND_NAME_STRING);
    const std::string name = nameParam ? nameParam->valueString() : std::string();
    ZQS_LOG_DEBUG("COMMAND_SUB_NAME: %s", name.c_str());
    const paramBase* noReply = findParam(params, ZQS_CORE_PLATFORM_CUSTOM_COMMAND_DO_NOT_RESPOND_FLAG_BOOL);
    const bool reply = !noReply || !noReply->valueBool();
    zqs_shared_ptr<ParamMap> answer(new ParamMap());
    if (params) {
        // The command's own params are copied into the answer first, so the entries written
        // afterwards win over equal keys from the command.
        for (const auto& entry : *params) (*answer)[entry.first] = entry.second;
    }
    (*answer)[ZQS_CORE_PLATFORM_CUSTOM_COMMAND_PARAM_TARGET_STRING] = std::string(ZQS_TTS_ONLINE_ENGINE_NAME);
    (*answer)[ZQS_PARAM_KEY_ERROR_DESCRIPTION] = std::string(ERROR_OK_DESC);
    (*answer)[ZQS_PARAM_KEY_ERROR_CODE] = 0;
    if (name == ZQS_PLATFORM_EVENT_PAUSE || name == ZQS_PLATFORM_EVENT_RESUME) {
        state.lock();
        // In a stopped engine the flag must not be set: the word would no longer be zero, and zero
        // is how tasks recognise a stop. The answer still reports success.
        if (!(_stateCondition->value() & ENGINE_RUNNING)) {
            state.unlock();
        } else if (name == ZQS_PLATFORM_EVENT_PAUSE) {
            state.unlockSettingFlags(ENGINE_PAUSED);
        } else {
            state.unlockClearingFlags(ENGINE_PAUSED);
        }
    } else if (name == ZQS_PLATFORM_EVENT_STOP) {
        stop();
        (*answer)[ZQS_PARAM_KEY_STATUS] = 1;
    } else {
        (*answer)[ZQS_PARAM_KEY_ERROR_CODE] = ZQS_CORE_PLATFORM_CUSTOM_COMMAND_ERROR_UNKNOWN_COMMAND;
        (*answer)[ZQS_PARAM_KEY_ERROR_DESCRIPTION] =
            std::string(ZQS_CORE_PLATFORM_CUSTOM_COMMAND_ERROR_UNKNOWN_COMMAND_DESC) + name;
    }
    if (!reply) return;
    MessagePtr result = Message::make(ZQS_CORE_PLATFORM_CUSTOM_COMMAND_RESULT, answer);
    post(_eventReceiver, result, 0);
}

// ---------------------------------------------------------------------------------------
// Request side

unsigned Online::timeoutFromSetting(const paramBase* value) {
    // The setting counts tenths of a second: 50 gives 5000 ms, 3 is raised to 800 ms, and 7000,
    // which would be 700000 ms, is cut to 600000.
    if (!value) return kDefaultTimeoutMs;
    // Widened before the multiplication, since a large int times 100 would overflow.
    const long long tenths = value->valueInt();
    // Negative values are as short as the smallest ones.
    if (tenths < 8) return kShortestTimeoutMs;
    const long long ms = tenths * 100;
    return static_cast<unsigned>(ms > kLongestTimeoutMs ? kLongestTimeoutMs : ms);
}

// Entry point of a sentence on the synthesis queue. The time-out is read once here and applies to
// each request of the sentence.
void Online::synthesizeText(Memory::zqs_shared_ptr_base* argument) {
    TTSStateLock state(_stateCondition, TTSStateLock::kDeferred);
    MessagePtr message;
    // Takes a reference of its own, so the message lives for the whole run of the sentence.
    if (argument) message = *static_cast<MessagePtr*>(argument);
    state.lock();
    zqs_shared_ptr<ParamMap> config = _engineConfig;
    state.unlock();
    const unsigned timeoutMs = timeoutFromSetting(findParam(config.getPTR(), ZQS_TTS_PARAM_KEY_ONLINE_TIMEOUT_INT));
    try {
        doSynthesizeText(message, timeoutMs);
    } catch (const std::exception& e) {
        // Memory ran out on the way (the state lock is let go by its guard): the sentence
        // ends with its failure, unless a failure of it is on its way already.
        forwardInternalError(message, e.what());
    }
    // Runs however the sentence ended, including by an exception. Otherwise a timer left behind
    // could later report a time-out for a sentence that is already finished.
    state.lock();
    if (_requestTimer) {
        _requestTimer->cancel();
        _requestTimer = zqs_shared_ptr<Threads::Timer>();
    }
    state.unlock();
}

// Requests the sentence piece by piece until a reply marks the last package, a failure is
// forwarded or the engine stops. The paths that leave early release the lock themselves, either
// directly or within _FORWARD_ERROR_TO_DECODER.
void Online::doSynthesizeText(MessagePtr& message, unsigned timeoutMs) {
    TTSStateLock state(_stateCondition, TTSStateLock::kDeferred);
    // A sentence does not begin while the engine is paused or an earlier failure stands. A stop
    // clears those flags as well, so the word has to be tested for zero right after the wait.
    state.lockWhenNotFlags(ENGINE_PAUSED | ERROR_FORWARDED | ERROR_REPORTED);
    if (_stateCondition->value() == 0) {
        state.unlock();
        return;
    }
    reset();
    // Carries failures found before the first request; the loop replaces it with a package of its
    // own per request.
    TTSOnlinePackagePtr package(new TTSOnlineEngineResultPackage());
    const int paramsError = encode_error(ONLINE_TTS_ERROR_DOMAIN, ONLINE_TTS_INTENAL_ERROR_TASK_PARAMS);
    const std::string paramsText = ONLINE_TTS_INTENAL_ERROR_TASK_PARAMS_DESC;
    const ParamMap* params = message ? message->params.getPTR() : nullptr;
    if (!params) return _FORWARD_ERROR_TO_DECODER(state, paramsError, paramsText + "(m->params = NULL!)", package);
    const paramBase* idParam = findParam(params, ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING);
    if (!idParam)
        return _FORWARD_ERROR_TO_DECODER(state, paramsError, paramsText + ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING,
                                         package);
    // Kept in a member because the request timer, on another thread, needs the id to name the
    // sentence that timed out.
    _sentenceId = idParam->valueString();
    package->sentenceId = _sentenceId;
    const paramBase* textParam = findParam(params, ZQS_TTS_QUEUE_SENTENCE_PARAM_TEXT_UINT8);
    if (!textParam) {
        return _FORWARD_ERROR_TO_DECODER(state, paramsError, paramsText + ZQS_TTS_QUEUE_SENTENCE_PARAM_TEXT_UINT8,
                                         package);
    }
    const zqs_shared_ptr<uint8_t>* textBuffer = textParam->valuePtr<zqs_shared_ptr<uint8_t>>();
    // Hold the text for the whole sentence: the command's map may change meanwhile.
    zqs_shared_ptr<uint8_t> text = textBuffer ? *textBuffer : zqs_shared_ptr<uint8_t>();
    const char* bytes = reinterpret_cast<const char*>(text.getPTR());
    // The length is taken with strlen below, so the text must be there and zero-terminated; an
    // empty one is reported as a parameter error.
    if (!bytes || bytes[0] == 0) {
        return _FORWARD_ERROR_TO_DECODER(state, paramsError,
                                         paramsText + ZQS_TTS_QUEUE_SENTENCE_PARAM_TEXT_UINT8 + " == NULL!", package);
    }
    const size_t textLength = strlen(bytes);
    // Offsets count UTF-8 symbols, not bytes: a text of 20 symbols may well be 60 bytes long.
    const int symbols = UTF8StrLen(bytes, textLength);
    const paramBase* indexParam = findParam(params, ZQS_TTS_AUDIO_PKG_IDX_INT);
    const paramBase* offsetParam = findParam(params, ZQS_TTS_TEXT_OFFSET_INT);
    const int startIndex = indexParam ? indexParam->valueInt() : 0;
    // A negative offset names no symbol before the first: the whole text is sent from 0.
    const int startOffset = offsetParam && offsetParam->valueInt() > 0 ? offsetParam->valueInt() : 0;
    // With 20 symbols and a start offset of 5, 15 are sent. This is also the furthest a reply may
    // advance the text offset.
    const int symbolsSent = symbols - startOffset;
    zqs_shared_ptr<ParamMap> config = _engineConfig;
    // The reply's progress value has two meanings: a percentage when a language other than "ZH" is
    // set, and a number of symbols otherwise.
    const bool percentIsPercentage =
        findParam(config.getPTR(), ZQS_TTS_PARAM_KEY_ONLINE_LANGUAGE_STRING) && languageOf(config.getPTR()) != "ZH";
    const char* textStart = bytes;
    if (startOffset > 0) {
        textStart = ptrToUTF8SymbolOffset(startOffset, bytes, textLength);
        if (!textStart) {
            ZQS_LOG_ERROR("Requested offset beyond boundary!");
            // An offset beyond the text is not treated as a failure: the sentence ends with an
            // empty last package, so the receiver still gets its end.
            TTSOnlinePackagePtr last = newPackage(_sentenceId, startIndex, startOffset);
            last->isLast = true;
            queueDecode(last);
            reset();
            state.unlock();
            return;
        }
    }
    // A local copy, because reset clears the member and the timer thread may call reset while this
    // loop is running.
    const std::string sentenceId = _sentenceId;
    state.unlock();

    // One pass is one request. The lock is held at the top, given up for the resolution, the body
    // and the transfer, and taken again after each.
    for (;;) {
        state.lock();
        // The time limit holds for a single request, so the previous one's timer goes before a new
        // one is made.
        if (_requestTimer) {
            _requestTimer->cancel();
            _requestTimer = zqs_shared_ptr<Threads::Timer>();
        }
        if (_stateCondition->value() & ERROR_FORWARDED) {
            // Only a start or a stop clears it, and both pass through a stopped word.
            state.unlock();
            state.lockWhenNotFlags(ERROR_FORWARDED);
        }
        if (_stateCondition->value() == 0) {
            reset();
            state.unlock();
            return;
        }
        // Identifies this request to its timer. A late tick from an earlier request carries a
        // lower number and is ignored.
        ++_requestId;
        // The timer's task holds the engine strongly, so the engine cannot be destroyed beneath a
        // tick.
        zqs_shared_ptr<Online> strong = _typedSelf.lock();
        if (strong) {
            zqs_shared_ptr<uint32_t> number(new uint32_t(_requestId));
            Threads::TaskPtr tick(new Threads::ASRDispatchTaskWithResPointer<Online>(
                strong, &Online::requestTimerTick, number.getRefPtr()));
            _requestTimer = Threads::Timer::createTimerWithTask(tick, static_cast<int32_t>(timeoutMs), false);
        }
        // Counts from 1 within a sentence, as reset has put it to 0 beforehand.
        ++_requestIndex;
        package = newPackage(sentenceId, startIndex, startOffset);
        // Fetched again per pass, so the body built below follows settings loaded since the
        // previous request.
        config = _engineConfig;
        const paramBase* urlParam = findParam(config.getPTR(), ZQS_TTS_PARAM_KEY_ONLINE_SERVER_URL_STRING);
        const std::string missingUrl =
            std::string(ONLINE_TTS_ERROR_MISSING_SYNTHESIS_PARAM) + ZQS_TTS_PARAM_KEY_ONLINE_SERVER_URL_STRING;
        const int missingUrlError = encode_error(ONLINE_TTS_ERROR_DOMAIN, ONLINE_TTS_ERROR_SYNTHESIS_PARAMS);
        if (!urlParam) {
            ZQS_LOG_ERROR("Missing TTS service URL!");
            return _FORWARD_ERROR_TO_DECODER(state, missingUrlError, missingUrl, package);
        }
        const std::string serviceUrl = urlParam->valueString();
        // Resolved for the first request of a sentence; later passes skip this while the address
        // is still set.
        if (!_resolvedUrl) {
            zqs_shared_ptr<zqs_address_resolver> resolver = zqs_address_resolver::allocate();
            // Published before the lock is released, so that a stop or a time-out can cancel the
            // resolution.
            _resolver = resolver;
            if (serviceUrl.empty()) {
                ZQS_LOG_ERROR("Missing TTS service URL!");
                return _FORWARD_ERROR_TO_DECODER(state, missingUrlError, missingUrl, package);
            }
            state.unlock();
            zqs_shared_ptr<char> resolved;
            std::string host;
            // The resolver's own limit lies a second behind the timer: 5000 ms becomes 6000. The
            // time-out is thus normally reported by the timer and not as a failed resolution.
            const int rc = resolver ? resolver->resolveAddressFromHost(serviceUrl.c_str(), &resolved,
                                                                       static_cast<int>(timeoutMs + kBackstopSlackMs), &host)
                                    : Networking::ZQS_RESOLVE_TASK_FAILED;
            state.lock();
            // A stop during the resolution ends the sentence silently. This has to come before the
            // result is judged, or the cancelled resolution would be reported as a network
            // failure.
            if (_stateCondition->value() == 0) {
                reset();
                state.unlock();
                return;
            }
            if (rc != 0 || !resolved) {
                ZQS_LOG_ERROR("Address resolution failed for %s", serviceUrl.c_str());
                return _FORWARD_ERROR_TO_DECODER(
                    state, encode_error(ONLINE_TTS_ERROR_DOMAIN_NETWORK, ONLINE_TTS_ERROR_DNS_FAILED),
                    ONLINE_TTS_ERROR_DNS_FAILED_DESC, package);
            }
            // Name, URL and address are stored together: the connection uses the address, the
            // other two still identify the service.
            _serviceHost = host;
            _serviceUrl = serviceUrl;
            _resolvedUrl = resolved;
            ZQS_LOG_DEBUG("Resolved %s as %s", serviceUrl.c_str(), resolved.getPTR());
        }
        // Reset under the lock, so that a token wait cancelled by an earlier stop does not cancel
        // this one. stop hands the same flag to the token.
        _tokenWaitCancelled = false;
        const int requestIndex = _requestIndex;
        zqs_shared_ptr<zqs_AccessToken> token = _accessToken.lock();
        // Both the token check and the building of the body, which may wait for a token, run
        // unlocked, so a stop or a time-out can get in.
        state.unlock();
        // The access token goes over https:// only (the check takes the token's own lock).
        const bool plainHttpRefused =
            token && token->isApiKeyInfoSet() && !Networking::zqs_network_settings::secretMayGoTo(serviceUrl);
        if (plainHttpRefused) {
            ZQS_LOG_ERROR("TTS service URL is not https://: the access token is not sent");
            state.lock();
            // An empty timer means that a time-out has already been forwarded or that a stop came;
            // a second failure must not follow.
            if (_stateCondition->value() == 0 || !_requestTimer) {
                reset();
                state.unlock();
                return;
            }
            return _FORWARD_ERROR_TO_DECODER(state,
                                             encode_error(ONLINE_TTS_ERROR_DOMAIN, ONLINE_TTS_ERROR_SYNTHESIS_PARAMS),
                                             ONLINE_TTS_ERROR_PLAIN_HTTP_REFUSED, package);
        }

        uint32_t bodyLength = 0;
        short domain = 0, code = 0;
        std::string errorText;
        // Gets the whole text from the start offset on each pass; the request index is what tells
        // the service which piece is wanted. Failures come back through domain, code and
        // errorText.
        zqs_shared_ptr<unsigned char> body =
            OnlineTTSRequestBuilder::buildRequest(bodyLength, requestIndex, config.getPTR(), textStart, sentenceId,
                                                  token, &_tokenWaitCancelled, code, domain, errorText);
        // Releases the strong reference before the transfer, so this thread does not prolong the
        // token's life.
        token = zqs_shared_ptr<zqs_AccessToken>();

        state.lock();
        // Checked before the builder's result, because a wait ended by a time-out or a stop can
        // leave an error here that should not be reported again.
        if (!_requestTimer) {
            reset();
            state.unlock();
            return;
        }
        // Domain 0 means that the builder reported no error; the body may still be empty and is
        // tested next.
        if (domain != 0) return _FORWARD_ERROR_TO_DECODER(state, encode_error(domain, code), errorText, package);
        if (!body) {
            ZQS_LOG_ERROR("NULL request body!");
            if (_stateCondition->value() == 0) {
                reset();
                state.unlock();
                return;
            }
            return _FORWARD_ERROR_TO_DECODER(
                state, encode_error(ONLINE_TTS_ERROR_DOMAIN, ONLINE_TTS_INTENAL_ERROR_BUILD_REQUEST),
                ONLINE_TTS_INTENAL_ERROR_BUILD_REQUEST_DESC, package);
        }
        if (_stateCondition->value() == 0) {
            state.unlock();
            return;
        }
        zqs_shared_ptr<zqs_HttpRequest> request = zqs_HttpRequest::requestWithUrl(_resolvedUrl);
        if (request) {
            // The address is pinned; the service's own name stays for TLS and the Host line.
            request->_hostUrl = _serviceUrl;
            request->_connectionType = Networking::ZQS_HTTP_CONNECTION_WITH_BODY;
            // The transfer's limit is the same backstop as the resolver's, a second behind the
            // request timer.
            request->_timeout = static_cast<int32_t>(timeoutMs + kBackstopSlackMs);
            request->_body = body;
            request->_bodyLength = static_cast<int32_t>(bodyLength);
            const paramBase* agent = findParam(config.getPTR(), ZQS_TTS_PARAM_KEY_ONLINE_USER_AGENT_STRING);
            if (agent && !agent->valueString().empty()) request->_headers["User-Agent"] = agent->valueString();
            // The connection goes to a numeric address, so the header must be set from the
            // original URL, along with a port if it names one.
            request->_headers["Host"] = authorityOf(_serviceUrl, _serviceHost);
        }
        // Stored before the unlock: from here on a stop or a time-out can cancel the transfer.
        _request = request;
        state.unlock();

        // Blocks without the lock until the reply is complete or the transfer is cancelled. A
        // request that could not be created gives an empty response, which readResponse reports.
        zqs_shared_ptr<zqs_HttpResponse> response =
            request ? Networking::zqs_http_request_maker::execute(request) : zqs_shared_ptr<zqs_HttpResponse>();

        state.lock();
        // The timer is the sign that this request is still wanted. Without this test a cancelled
        // transfer would be forwarded as a second failure of the same sentence.
        if (!_requestTimer) {
            reset();
            state.unlock();
            return;
        }
        // On false the failure has been forwarded and the lock released, so nothing more may be
        // touched here.
        if (!readResponse(state, response, package, symbolsSent, percentIsPercentage)) return;
        queueDecode(package);
        // readResponse succeeds even when the content is unusable; the error then sits in the
        // package, which has just been queued. The flag keeps later sentences from starting until
        // the engine is started or stopped.
        if (package->error != 0) {
            reset();
            state.unlockSettingFlags(ERROR_FORWARDED);
            return;
        }
        // The loop asks for further packages until the service marks one as the last.
        if (package->isLast) {
            reset();
            state.unlock();
            return;
        }
        state.unlock();
    }
}

// Returns 1 for JSON, 2 for a type with a boundary parameter and 0 for others. For
// 'multipart/mixed; Boundary="abc"' the result is 2 and the boundary abc; the main type itself is
// not examined in that case.
int Online::replyKind(const std::string& contentType, std::string& boundary) {
    boundary.clear();
    const size_t semicolon = contentType.find(';');
    // Without a semicolon its position is npos, so substr yields the whole value and the parameter
    // loop below does not run.
    if (equalsIgnoringCase(trimmed(contentType.substr(0, semicolon)), "application/json")) return 1;
    size_t pos = semicolon;
    while (pos != std::string::npos) {
        const size_t next = contentType.find(';', pos + 1);
        const std::string parameter =
            contentType.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
        const size_t equals = parameter.find('=');
        if (equals != std::string::npos && equalsIgnoringCase(trimmed(parameter.substr(0, equals)), "boundary")) {
            std::string value = trimmed(parameter.substr(equals + 1));
            // Quotes are removed just as a pair; the size test keeps a lone quote from counting as
            // both ends.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            boundary = value;
            return 2;
        }
        pos = next;
    }
    return 0;
}

// Fills the package from the reply. True leaves the state lock held, with a parse error possibly
// inside the package; false means that the failure was forwarded and the lock released. The caller
// depends on this difference.
bool Online::readResponse(TTSStateLock& state, zqs_shared_ptr<zqs_HttpResponse>& response, TTSOnlinePackagePtr& package,
                          int symbolsSent, bool percentIsPercentage) {
    const int netError = encode_error(ONLINE_TTS_ERROR_DOMAIN_NETWORK, ONLINE_TTS_ERROR_TTS_REQUEST_FAILED_NET);
    const int replyError = encode_error(ONLINE_TTS_ERROR_DOMAIN_NETWORK, ONLINE_TTS_ERROR_TTS_REQUEST_FAILED_RESPONSE);
    if (!response) {
        ZQS_LOG_ERROR("NULL response");
        _FORWARD_ERROR_TO_DECODER(state, netError,
                                  std::string(ONLINE_TTS_ERROR_TTS_REQUEST_FAILED_LOCAL_ERROR) + "(NULL)", package);
        return false;
    }
    // A non-zero code comes from the transfer itself, so no HTTP status is looked at.
    if (response->_errorCode != 0) {
        _FORWARD_ERROR_TO_DECODER(state, netError,
                                  std::string(ONLINE_TTS_ERROR_TTS_REQUEST_FAILED_LOCAL_ERROR) +
                                      std::to_string(response->_errorCode) + " ( " + response->_errorDescription + " )",
                                  package);
        return false;
    }
    if (response->_httpStatus != 200) {
        _FORWARD_ERROR_TO_DECODER(
            state, replyError,
            std::string(ONLINE_TTS_ERROR_TTS_REQUEST_FAILED_HTTP_STATUS) + std::to_string(response->_httpStatus),
            package);
        return false;
    }
    const std::string* contentType = nullptr;
    for (const auto& header : response->_headers) {
        // HTTP header names are case-insensitive, so "content-type" has to match as well.
        if (equalsIgnoringCase(trimmed(header.first), "Content-Type")) {
            contentType = &header.second;
            break;
        }
    }
    if (!contentType) {
        ZQS_LOG_ERROR("BAD response");
        _FORWARD_ERROR_TO_DECODER(state, replyError, ONLINE_TTS_ERROR_TTS_REQUEST_FAILED_NO_C_TYPE, package);
        return false;
    }
    const unsigned char* body = reinterpret_cast<const unsigned char*>(response->_data.getPTR());
    // The stored size counts one byte beyond the body: 101 means 100 bytes of content, and 1 or
    // less an empty body.
    const unsigned length = body && response->_dataSize > 1 ? static_cast<unsigned>(response->_dataSize - 1) : 0;
    std::string boundary;
    switch (replyKind(*contentType, boundary)) {
        case 1: resolveJSONResult(package, body, length, symbolsSent, percentIsPercentage); return true;
        case 2:
            resolveMultipartResult(package, body, length, boundary.c_str(), symbolsSent, percentIsPercentage);
            return true;
        default:
            ZQS_LOG_ERROR("BAD response");
            _FORWARD_ERROR_TO_DECODER(state, replyError, ONLINE_TTS_ERROR_TTS_REQUEST_FAILED_NO_C_BOUNDARY, package);
            return false;
    }
}

// Forwards a time-out if the request it was set for is still the current one, and then unblocks
// the synthesis thread.
void Online::requestTimerTick(Memory::zqs_shared_ptr_base* argument) {
    TTSStateLock state(_stateCondition, TTSStateLock::kDeferred);
    zqs_shared_ptr<uint32_t> number;
    if (argument) number = *static_cast<zqs_shared_ptr<uint32_t>*>(argument);
    state.lock();
    // The tick may have waited for the lock while its request finished. A changed number or an
    // empty timer shows that, and the tick does nothing.
    if (!number || *number != _requestId || !_requestTimer) {
        state.unlock();
        return;
    }
    ZQS_LOG_DEBUG("Request timed out");
    // Tells the request loop that the failure is already on its way; the loop then leaves without
    // reporting one.
    _requestTimer = zqs_shared_ptr<Threads::Timer>();
    TTSOnlinePackagePtr package = newPackage(_sentenceId, 0, 0);
    // Both references are fetched while the lock is still held, since the forwarding below
    // releases it.
    zqs_shared_ptr<zqs_address_resolver> resolver = _resolver.lock();
    zqs_shared_ptr<zqs_HttpRequest> request = _request.lock();
    _FORWARD_ERROR_TO_DECODER(state,
                              encode_error(ONLINE_TTS_ERROR_DOMAIN_NETWORK, ONLINE_TTS_ERROR_TTS_REQUEST_FAILED_NET),
                              ONLINE_TTS_ERROR_TTS_REQUEST_FAILED_TIMEOUT_ERROR, package);
    // Cancelling comes after the forwarding, so the time-out is queued ahead of anything the
    // cancelled operation causes.
    if (resolver) resolver->cancelResolution();
    if (request) request->cancel();
}

// ---------------------------------------------------------------------------------------
// Reply parsing

void Online::resolveJSONResult(TTSOnlinePackagePtr& package, const unsigned char* body, unsigned length,
                               int symbolsSent, bool percentIsPercentage) {
    if (!package) return;
    if (length == 0 || !body) return parseFailure(package, ONLINE_TTS_RESPONSE_PARSE_FAILED_REASON_EMPTY_JSON);
    // The body comes with a length, whereas cJSON_Parse needs terminated text.
    std::string text(reinterpret_cast<const char*>(body), length);
    ZQS_LOG_TRACE("Response JSON: %s", text.c_str());
    cJSON* tree = cJSON_Parse(text.c_str());
    if (!tree) return parseFailure(package, ONLINE_TTS_RESPONSE_PARSE_FAILED_REASON_JSON_PARSE_FAIL);
    const std::string missing = ONLINE_TTS_RESPONSE_PARSE_FAILED_REASON_INCOMPLETE_JSON;
    // The service's own error number comes first; index and progress are read only when it is
    // present and zero.
    const cJSON* errorNo = numberItem(tree, TTS_RESPONSE_KEY_ERROR_NO);
    if (!errorNo) {
        parseFailure(package, missing + TTS_RESPONSE_KEY_ERROR_NO);
    } else if (errorNo->valueint != 0) {
        package->error = encode_error(ONLINE_TTS_ERROR_DOMAIN_SERVER, static_cast<short>(errorNo->valueint));
        // The service's text is used if it is a string; otherwise one is made from the encoded
        // error.
        const cJSON* message = cJSON_GetObjectItem(tree, TTS_RESPONSE_KEY_ERROR_DESCRIPTION);
        if (message && (message->type & 0xFF) == cJSONType::String && message->valuestring) {
            package->errorText = message->valuestring;
        } else {
            package->errorText = "ONLINE TTS ERR: " + std::to_string(package->error);
        }
    } else if (const cJSON* idx = numberItem(tree, TTS_RESPONSE_KEY_IDX)) {
        // The sign marks the end: with a start index of 2, a value of 3 gives package 5, and -3
        // gives package 5 as the last one.
        const long long index = idx->valueint;
        // Computed in 64 bits, so neither the negation nor the sum can overflow before the range
        // check.
        const long long next = static_cast<long long>(package->packageIndex) + (index < 0 ? -index : index);
        // Package 0 would be asked for again and again; INT_MIN has no magnitude.
        if (index == 0 || index == INT_MIN || next > INT_MAX) {
            parseFailure(package, std::string(ONLINE_TTS_RESPONSE_PARSE_FAILED_REASON_INVALID_JSON) + TTS_RESPONSE_KEY_IDX);
        } else {
            package->packageIndex = static_cast<int>(next);
            package->isLast = index < 0;
            const cJSON* percent = numberItem(tree, TTS_RESPONSE_KEY_PERCENT);
            if (!percent) {
                parseFailure(package, missing + TTS_RESPONSE_KEY_PERCENT);
            } else {
                // Upper limit of the advance, and zero if nothing was sent.
                const long long most = symbolsSent > 0 ? symbolsSent : 0;
                long long advance = percent->valueint;
                if (percentIsPercentage) {
                    // With 40 symbols sent, a value of 25 advances the offset by 10; read as a
                    // symbol count, the same 25 would advance it by 25.
                    advance = static_cast<long long>(static_cast<double>(symbolsSent) * (percent->valueint / 100.0));
                }
                // No reply moves the text back, nor past what was sent.
                if (advance < 0) advance = 0;
                // A value of 50 with 40 symbols sent counts as 40, which keeps the offset within
                // the text.
                if (advance > most) advance = most;
                package->textOffset += static_cast<int>(advance);
            }
        }
    } else {
        parseFailure(package, missing + TTS_RESPONSE_KEY_IDX);
    }
    // The branches above run down to this point without returning, so the tree is freed on each
    // path.
    cJSON_Delete(tree);
}

// Expects a delimiter, the JSON, a delimiter, the audio and a closing delimiter, in that order.
// What lies between two delimiters is taken byte for byte, without skipping part headers.
void Online::resolveMultipartResult(TTSOnlinePackagePtr& package, const unsigned char* body, unsigned length,
                                    const char* boundary, int symbolsSent, bool percentIsPercentage) {
    if (!package) return;
    if (length == 0 || !body) return parseFailure(package, ONLINE_TTS_RESPONSE_PARSE_FAILED_REASON_EMPTY_MULTIPART);
    if (!boundary || !*boundary) {
        return parseFailure(package, ONLINE_TTS_RESPONSE_PARSE_FAILED_REASON_INVALID_CONTENT_BOUNDARY);
    }
    // In a multipart body each delimiter is the boundary from the header with two dashes in front.
    const std::string delimiter = std::string("--") + boundary;
    const char* begin = reinterpret_cast<const char*>(body);
    const char* end = begin + length;
    // The search works on lengths because audio may contain zero bytes, at which a string search
    // would stop.
    const char* first = boyer_moore(begin, length, delimiter.data(), delimiter.size());
    if (!first || first + delimiter.size() >= end) {
        return parseFailure(package, ONLINE_TTS_RESPONSE_PARSE_FAILED_REASON_INCOMPLETE_MULTIPART);
    }
    const char* json = first + delimiter.size();
    const char* second = boyer_moore(json, static_cast<size_t>(end - json), delimiter.data(), delimiter.size());
    if (!second) return parseFailure(package, ONLINE_TTS_RESPONSE_PARSE_FAILED_REASON_INCOMPLETE_MULTIPART);
    // A failure in the JSON part stays in the package, and the audio is still examined.
    resolveJSONResult(package, reinterpret_cast<const unsigned char*>(json), static_cast<unsigned>(second - json),
                      symbolsSent, percentIsPercentage);
    const char* audio = second + delimiter.size();
    // The close delimiter right after the JSON part: a reply without audio.
    if (end - audio >= 2 && audio[0] == '-' && audio[1] == '-') return;
    const char* third =
        audio < end ? boyer_moore(audio, static_cast<size_t>(end - audio), delimiter.data(), delimiter.size()) : nullptr;
    // No delimiter after the audio part: the reply was cut, and its audio with it.
    if (!third) {
        // An error from the JSON part is more specific and is not overwritten.
        if (package->error == 0) parseFailure(package, ONLINE_TTS_RESPONSE_PARSE_FAILED_REASON_INCOMPLETE_MULTIPART);
        return;
    }
    if (third == audio) return;
    const size_t size = static_cast<size_t>(third - audio);
    // The non-throwing form lets a lack of memory be reported as a failure of this package.
    char* copy = new (std::nothrow) char[size];
    if (!copy) return parseFailure(package, ONLINE_TTS_RESPONSE_PARSE_FAILED_REASON_ALLOC_FAIL);
    memcpy(copy, audio, size);
    package->audio = zqs_shared_ptr<char>(copy, &zqs_shared_ptr<char>::arrayDestructor);
    package->audioLength = size;
}

// ---------------------------------------------------------------------------------------
// Decode side

void Online::queueDecode(TTSOnlinePackagePtr& package) {
    // The caller holds the state lock, which guards _decodeQueue against a stop. After a stop
    // there is no queue, and the package is dropped.
    zqs_shared_ptr<Online> strong = _typedSelf.lock();
    if (!strong || !_decodeQueue) return;
    launch(_decodeQueue, strong, &Online::decodeAudio, package.getRefPtr());
}

// Queues a member function with one argument and takes ownership of that argument, whatever the
// outcome. The task also holds the engine strongly until it has run or been freed.
void Online::launch(const zqs_shared_ptr<Threads::DispatchQueue>& queue, const zqs_shared_ptr<Online>& strong,
                    void (Online::*step)(Memory::zqs_shared_ptr_base*), Memory::zqs_shared_ptr_base* argument) {
    // A sentence's text, its packages, its end or its failure must reach their queue: a
    // launch refused while memory or a thread is short for a moment is tried again, or the
    // sentence would never end and every later one would wait behind it.
    std::unique_ptr<Memory::zqs_shared_ptr_base> held(argument);
    const bool launched = Memory::retryWhileMemoryShort([&] {
        // Built without its argument, so if this allocation throws, the argument still belongs to
        // held and the next attempt can use it.
        std::unique_ptr<Threads::ASRDispatchTaskBase> task(
            new Threads::ASRDispatchTaskWithResPointer<Online>(strong, step, nullptr));
        task->argument = held.get();
        try {
            const bool taken = queue->runTaskAsync(task.get());
            held.release();  // the task's now: run, or freed with it when the queue has stopped
            if (taken) task.release();
        } catch (...) {
            task->argument = nullptr;  // kept for the next attempt
            throw;
        }
    });
    if (!launched) ZQS_LOG_ERROR("online synthesis: a step could not be queued, memory or threads ran out");
}

// Runs on the decode queue and turns exceptions into a reported failure. Reporting needs memory
// too, so it has a handler of its own that just logs.
void Online::decodeAudio(Memory::zqs_shared_ptr_base* argument) {
    TTSOnlinePackagePtr package;
    if (argument) package = *static_cast<TTSOnlinePackagePtr*>(argument);
    if (!package) return;
    try {
        decodePackage(package);
    } catch (const std::exception& e) {
        // The package's audio or its event could not be had: the sentence ends with its
        // failure (once: a failure reported already holds the later packages back).
        try {
            reportDecodeError(
                package, encode_error(ONLINE_TTS_ERROR_DOMAIN_AUDIO_DECODE, ONLINE_TTS_AUDIO_DECODE_BUFFER_ALLOC_FAIL),
                std::string(ONLINE_TTS_AUDIO_DECODE_BUFFER_ALLOC_FAIL_DESC) + " (" + e.what() + ")", "");
        } catch (const std::exception&) {
            ZQS_LOG_ERROR("the failure of a sentence could not be told: no memory");
        }
    }
}

void Online::decodePackage(TTSOnlinePackagePtr& package) {
    TTSStateLock state(_stateCondition, TTSStateLock::kDeferred);
    // ERROR_FORWARDED is deliberately absent from this mask: the failed package is still in this
    // queue then and has to get through to be reported. The synthesis side does wait for that
    // flag.
    state.lockWhenNotFlags(ENGINE_PAUSED | ERROR_REPORTED);
    if (_stateCondition->value() == 0) {
        state.unlock();
        return;
    }
    zqs_shared_ptr<ParamMap> config = _engineConfig;
    state.unlock();
    ZQS_LOG_TRACE("RESULT: SN: %s idx: %d error: %d (%s) isLast: %d, audioDataLength: %llu",
                  package->sentenceId.c_str(), package->packageIndex, package->error, package->errorText.c_str(),
                  package->isLast ? 1 : 0, static_cast<unsigned long long>(package->audioLength));
    if (package->error != 0) return reportDecodeError(package, package->error, package->errorText, package->requestTime);
    // Packages of a sentence already reported as failed are dropped; the first one of another
    // sentence ends this filter.
    if (!_failedSentenceId.empty()) {
        if (_failedSentenceId == package->sentenceId) return;
        _failedSentenceId.clear();
    }
    std::string language = languageOf(config.getPTR());
    const int encoding = encodingOf(config.getPTR());
    const std::string codec = OnlineTTSRequestBuilder::CodecIDForEncoding(encoding, language);
    ZQS_LOG_TRACE("RESOLVED RESPONSE AUDIO AUE: %s", codec.c_str());
    const bool hasAudio = package->audio && package->audioLength > 0;
    // These codecs are decoded to PCM here. The others go on to the receiver as received, with a
    // format number and a bitrate.
    if (codec == "0" || codec == "1" || codec == "2") {
        if (!hasAudio) {
            ZQS_LOG_DEBUG("BITRATE: %d", static_cast<int>(kPcm16kBitrate));
            // Without audio there is no first byte to tell the rate, so 16 kHz is stated. The
            // event is still needed, as it may carry the end of the sentence.
            postData(package, kPcm16kBitrate, 1, package->isLast, zqs_shared_ptr<char>(), 0);
            return;
        }
        // The decoder works at 8 kHz for these stream formats, at 16 kHz for the others.
        const auto header = static_cast<uint8_t>(package->audio.getPTR()[0]);
        // A first byte of 2 gives 128000 and format 0, one of 5 gives 256000 and format 1.
        // myCallBack repeats this test, and the two must agree, or the end event would describe
        // another format than the data.
        const bool narrow = header <= 3 || header == 0x40;
        const uint32_t bitrate = narrow ? kPcm8kBitrate : kPcm16kBitrate;
        const int format = narrow ? 0 : 1;
        int result = kSpeechDecBadArgs;
        // The decoder takes an int length; a larger package keeps the preset error and is reported
        // below.
        if (package->audioLength <= static_cast<uint64_t>(INT_MAX)) {
            // The callback receives just the engine pointer, so it finds the package being decoded
            // through this member.
            _decodingPackage = package;
            result = TTSSpeechDecoder::SpeechDecWithCallback(package->audio.getPTR(),
                                                             static_cast<int>(package->audioLength), &Online::myCallBack,
                                                             this);
            _decodingPackage = TTSOnlinePackagePtr();
        }
        if (result != 0) {
            ZQS_LOG_FATAL("Failed decode audio. SpeechDec error: %d", result);
            reportDecodeError(package, encode_error(ONLINE_TTS_ERROR_DOMAIN_AUDIO_DECODE, ONLINE_TTS_AUDIO_DECODE_FAILED),
                              std::string(ONLINE_TTS_AUDIO_DECODE_FAILED_DESC) + std::to_string(result), "");
            return;
        }
        // The callback posts its pieces as not last, since it cannot tell which is the final one.
        // An empty event therefore closes the sentence.
        if (package->isLast) postData(package, bitrate, format, true, zqs_shared_ptr<char>(), 0);
        return;
    }
    const int bitrate = bpsForMP3Encoding(encoding, language);
    ZQS_LOG_DEBUG("BITRATE: %d", bitrate);
    if (bitrate == 0) {
        reportDecodeError(package, encode_error(ONLINE_TTS_ERROR_DOMAIN_AUDIO_DECODE, ONLINE_TTS_AUDIO_UNSUPPORTED_BITRATE),
                          ONLINE_TTS_AUDIO_UNSUPPORTED_BITRATE_DESC, "");
        return;
    }
    // The received buffer is shared with the event, not copied.
    postData(package, static_cast<uint32_t>(bitrate), handedOnFormat(codec), package->isLast, package->audio,
             static_cast<uint32_t>(package->audioLength));
}

// Called by the decoder with a run of samples; posts them as one data event of the current
// package. Empty runs are skipped.
void Online::myCallBack(short* samples, int count, void* user) {
    Online* engine = static_cast<Online*>(user);
    if (!engine || !samples || count <= 0) return;
    TTSOnlinePackagePtr package = engine->_decodingPackage;
    if (!package) return;
    const auto header = package->audio ? static_cast<uint8_t>(package->audio.getPTR()[0]) : 0;
    const bool narrow = header <= 3 || header == 0x40;
    // Two bytes per sample: 160 samples make 320 bytes.
    const size_t bytes = static_cast<size_t>(count) * 2;
    char* copy = new char[bytes];
    // Copied because the event may be read after this call has returned.
    memcpy(copy, samples, bytes);
    zqs_shared_ptr<char> data(copy, &zqs_shared_ptr<char>::arrayDestructor);
    engine->postData(package, narrow ? kPcm8kBitrate : kPcm16kBitrate, narrow ? 0 : 1, false, data,
                     static_cast<uint32_t>(bytes));
}

// Builds one engine data event and posts it unless the engine has been stopped. Several events may
// carry the same package index, as one package can be decoded in pieces.
void Online::postData(const TTSOnlinePackagePtr& package, uint32_t bitrate, int format, bool isLast,
                      const zqs_shared_ptr<char>& data, uint32_t length) {
    TTSStateLock state(_stateCondition, TTSStateLock::kDeferred);
    zqs_shared_ptr<ParamMap> params(new ParamMap());
    (*params)[ZQS_TTS_ENGINE_EVENT_SOURCE_EVENTMANAGER] = param<EventManagerWeak>(selfPtr);
    (*params)[ZQS_TTS_AUDIO_PKG_BITRATE_UINT32] = param<uint32_t>(bitrate);
    (*params)[ZQS_TTS_AUDIO_PKG_FMT_INT] = format;
    (*params)[ZQS_TTS_AUDIO_PKG_IS_LAST_INT] = isLast ? 1 : 0;
    (*params)[ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING] = package->sentenceId;
    (*params)[ZQS_TTS_TEXT_OFFSET_INT] = package->textOffset;
    (*params)[ZQS_TTS_AUDIO_PKG_IDX_INT] = package->packageIndex;
    MessagePtr event = Message::make(ZQS_TTS_ENGINE_DATA, params);
    // Without data the event still goes out and serves as an end marker.
    if (data && length > 0) {
        event->data_chunk = data;
        event->data_chunk_len = static_cast<int>(length);
    }
    state.lock();
    // A stop during decoding ends the delivery at once.
    if (_stateCondition->value() != 0) {
        // An error event takes the number after this one, unless reset has put the count back to
        // zero meanwhile.
        _lastPackageIndex = package->packageIndex;
        // Posted under the lock, so once a stop has set the word to zero no further data event
        // follows.
        post(_eventReceiver, event, 0);
    }
    state.unlock();
}

// Marks the sentence as failed before telling the receiver. The flag holds back later packages and
// sentences until the engine is started or stopped.
void Online::reportDecodeError(const TTSOnlinePackagePtr& package, int error, const std::string& text,
                               const std::string& requestTime) {
    TTSStateLock state(_stateCondition, TTSStateLock::kDeferred);
    state.lock();
    if (_stateCondition->value() == 0) {
        state.unlock();
        return;
    }
    _failedSentenceId = package->sentenceId;
    state.unlockSettingFlags(ERROR_REPORTED);
    // notifyError takes the state lock itself, so it is called after the release. If a stop comes
    // in between, it posts nothing.
    notifyError(error, text, package->sentenceId, requestTime);
}

// ---------------------------------------------------------------------------------------
// Errors

void Online::_FORWARD_ERROR_TO_DECODER(TTSStateLock& state, int error, const std::string& text,
                                       TTSOnlinePackagePtr& package) {
    package->error = error;
    package->errorText = text;
    // Called with the state lock held and returns with it released, so callers leave at once. The
    // package goes in before the flag is set, which puts the failure behind the audio already
    // queued.
    queueDecode(package);
    reset();
    state.unlockSettingFlags(ERROR_FORWARDED);
}

// Ends a sentence whose processing threw an exception. The id is read from the message again, as
// the member may have been cleared by then.
void Online::forwardInternalError(MessagePtr& message, const char* cause) {
    try {
        const ParamMap* params = message ? message->params.getPTR() : nullptr;
        const paramBase* idParam = findParam(params, ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING);
        TTSOnlinePackagePtr package = newPackage(idParam ? idParam->valueString() : std::string(), 0, 0);
        // This guard locks at once and releases on the early return below.
        TTSStateLock state(_stateCondition);
        // After a stop nothing is reported, and a failure already on its way is not followed by
        // another.
        if (_stateCondition->value() == 0 || (_stateCondition->value() & (ERROR_FORWARDED | ERROR_REPORTED))) return;
        _FORWARD_ERROR_TO_DECODER(state, encode_error(ONLINE_TTS_ERROR_DOMAIN, ONLINE_TTS_INTENAL_ERROR_BUILD_REQUEST),
                                  std::string(ONLINE_TTS_INTENAL_ERROR_BUILD_REQUEST_DESC) + " (" + cause + ")",
                                  package);
    } catch (const std::exception&) {
        ZQS_LOG_ERROR("the failure of a sentence could not be forwarded: no memory");
    }
}

// Posts the event that ends a failed sentence: no audio, the last flag set, and the error's code,
// text and request time.
void Online::notifyError(int error, std::string text, std::string sentenceId, std::string requestTime) {
    TTSStateLock state(_stateCondition, TTSStateLock::kDeferred);
    state.lock();
    if (_stateCondition->value() == 0) {
        state.unlock();
        return;
    }
    std::string language = languageOf(_engineConfig.getPTR());
    const int encoding = encodingOf(_engineConfig.getPTR());
    const std::string codec = OnlineTTSRequestBuilder::CodecIDForEncoding(encoding, language);
    int format = 1;
    uint32_t bitrate = kPcm16kBitrate;
    // Codec "3" is announced with the format and bitrate its audio would have had; other codecs
    // are announced as 16 kHz PCM.
    if (codec == "3") {
        format = 2;
        bitrate = static_cast<uint32_t>(bpsForMP3Encoding(encoding, language));
    }
    zqs_shared_ptr<ParamMap> params(new ParamMap());
    (*params)[ZQS_TTS_ENGINE_EVENT_SOURCE_EVENTMANAGER] = param<EventManagerWeak>(selfPtr);
    (*params)[ZQS_TTS_AUDIO_PKG_BITRATE_UINT32] = param<uint32_t>(bitrate);
    (*params)[ZQS_TTS_AUDIO_PKG_FMT_INT] = format;
    (*params)[ZQS_TTS_AUDIO_PKG_IS_LAST_INT] = 1;
    (*params)[ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING] = sentenceId;
    (*params)[ZQS_TTS_TEXT_OFFSET_INT] = 0;
    (*params)[ZQS_TTS_AUDIO_PKG_IDX_INT] = ++_lastPackageIndex;
    (*params)[ZQS_PARAM_KEY_ERROR_DESCRIPTION] = text;
    (*params)[ZQS_PARAM_KEY_ERROR_CODE] = error;
    (*params)[ZQS_TTS_REQUEST_TIME] = requestTime;
    MessagePtr event = Message::make(ZQS_TTS_ENGINE_DATA, params);
    post(_eventReceiver, event, 0);
    state.unlock();
}

}  // namespace zqs

// Entry point with C linkage, so its name is not mangled. It registers the creating function under
// the engine's name, which must happen before the loader can create the module by that name.
extern "C" void TarvenSpeechOnlineTTS_INIT() {
    zqs::SpeechSDKModuleLoader::registerLoadFunction(zqs::loadOnlineModule, zqs::ZQS_TTS_ONLINE_ENGINE_NAME);
}
