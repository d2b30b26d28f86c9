/*
 * Creates the recognition manager, routes incoming messages and turns configuration into stored
 * parameters. A message enters through send, which stops exceptions from leaving the manager, and
 * dispatch picks a handler by the first three letters of its name. Commands then go through
 * handleCommand, while events of the driven managers go to their process handlers. config splits
 * its entries: network settings go to process-wide setters, the access keys to the token object,
 * the user parameters to m_user_params and the rest to m_params. Both maps must exist before that,
 * so newEventManager resets the state before it fills the defaults.
 */
#include "ASR/Common/ASR/EventManagerAsr.h"

#include <cstdlib>
#include <cstring>
#include <exception>

#include "ASR/Common/ASR/ASRConstants.h"
#include "core/utility/Networking/impl_curl/zqs_HttpTask_impl.h"
#include "core/utility/Networking/zqs_network_settings.h"
#include "core/utility/PlatformPaths.h"
#include "core/zqs_Accesstoken/zqs_AccessToken.h"
#include "core/utility/log.h"

namespace zqs {

using Memory::zqs_shared_ptr;

namespace {

// "asr_param_key_" in front of the user parameters' three-letter names.
constexpr size_t kKeyPrefixLength = 14;
constexpr size_t kUserParamNameLength = 3;
constexpr size_t kDispatchPrefixLength = 3;
// Codes an application sends for the sample rate; config stores the rate in hertz instead, 8000
// for code 1 and 16000 for code 2.
constexpr int kRateCodeNarrow = 1;
constexpr int kRateCodeWide = 2;
constexpr int kNarrowRate = 8000;
constexpr int kWideRate = 16000;
constexpr int kDefaultOfflineEngineType = 2;
constexpr int kDefaultCityId = 1;
constexpr int kDefaultCompressionType = 2;

const char kVadConfig[] = "vad.config";

// Keys accepted here are stored by config in m_user_params under their three-letter name and never
// reach m_params.
bool isUserParamKey(const std::string& key) {
    return key == ASR_PARAM_KEY_PAM || key == ASR_PARAM_KEY_STC || key == ASR_PARAM_KEY_LTP ||
           key == ASR_PARAM_KEY_TXT;
}

// A zero-terminated copy that the access token keeps.
zqs_shared_ptr<char> keyBuffer(const std::string& text) {
    // The extra byte takes the terminating zero, so an empty text still gives a valid one-byte
    // buffer. Memory from new[] must be released with delete[], hence the array destructor.
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return zqs_shared_ptr<char>(copy, &zqs_shared_ptr<char>::arrayDestructor);
}

}  // namespace

// The order matters: setSelf gives the manager its own shared pointer, resetCreationState
// allocates the parameter maps, and fillDefaultParams dereferences m_params, which is null until
// then.
EventManagerAsrPtr EventManagerAsr::newEventManager(ContextWeak context, EventManagerWeak owner) {
    EventManagerAsrPtr manager(new EventManagerAsr(context, owner));
    manager->setSelf(manager);
    manager->resetCreationState();
    manager->fillDefaultParams();
    return manager;
}

// Without a live owner, m_owner and m_access_token stay empty. Later code has to allow for that:
// setAccessKeys tests the token and vr_handler locks the owner before use.
EventManagerAsr::EventManagerAsr(ContextWeak& context, EventManagerWeak& owner) : EventManager(context) {
    if (owner.lock()) {
        m_owner = owner;
        m_access_token = zqs_AccessToken::alloc();
    } else {
        ZQS_LOG_FATAL("Recorder callback is null!");
    }
}

// The grammar tree and the audio file are held as raw pointers owned by the manager, so they need
// an explicit release; the other members free themselves.
EventManagerAsr::~EventManagerAsr() {
    if (m_grammar_json) cJSON_Delete(m_grammar_json);
    m_grammar_json = nullptr;
    if (m_audio_file) fclose(m_audio_file);
    m_audio_file = nullptr;
}

// Replaces both parameter maps with empty ones, so a call after config would discard the whole
// configuration.
void EventManagerAsr::resetCreationState() {
    m_vr_is_running = false;
    m_user_stopped = false;
    m_has_cancelled = false;
    m_need_cancelled_callback = false;
    m_final_result_seen = false;
    m_long_speech = false;
    m_feed_enabled = false;
    m_speech_begin_reported = false;
    m_chunk_enabled = false;
    m_use_open_api = false;
    m_save_audio = false;
    m_dec_data_seen = false;
    m_property_class = 1;
    m_strategy = 0;
    m_offline_engine_type = 0;
    m_encoder_frame_size = 0;
    m_audio_package_size = 0;
    m_sample_rate = 0;
    m_network_status = 0;
    m_protocol = 0;
    m_grammar.clear();
    m_params = zqs_shared_ptr<ParamMap>(new ParamMap());
    m_user_params = zqs_shared_ptr<UserParamMap>(new UserParamMap());
}

// Writes to the map directly, without config's conversions, so values must be in their stored
// form: the sample rate here is hertz or 0, not a rate code.
void EventManagerAsr::fillDefaultParams() {
    ParamMap& p = *m_params;
    p[ASR_PARAM_KEY_ENABLE_LONG_SPEECH] = false;
    p[ASR_PARAM_KEY_CHUNK_ENABLE] = false;
    p[ASR_PARAM_KEY_START_TONE] = 0;
    p[ASR_PARAM_KEY_STRATEGY] = 0;
    p[ASR_PARAM_KEY_OFFLINE_ENGINE_TYPE] = kDefaultOfflineEngineType;
    p[COMMON_PARAM_KEY_DEBUG_LOG_LEVEL] = 0;
    p[ASR_PARAM_KEY_SAMPLE_RATE] = 0;
    p[ASR_PARAM_KEY_DISABLE_PUNCTUATION] = false;
    p[ASR_PARAM_KEY_PUNCTUATION_EXT_MODE] = 0;
    p[ASR_PARAM_KEY_ENABLE_SERVER_VAD] = true;
    p[ASR_PARAM_KEY_ENABLE_CONTACTS] = false;
    p[ASR_PARAM_KEY_ENABLE_EARLY_RETURN] = true;
    p[ASR_PARAM_KEY_PROPERTY_LIST] = param<std::vector<int>>(std::vector<int>{ASR_DEFAULT_PROPERTY});
    p[ASR_PARAM_KEY_CITY_ID] = kDefaultCityId;
    p[ASR_PARAM_KEY_LANGUAGE] = 0;
    p[ASR_PARAM_KEY_PROTOCOL] = 0;
    p[ASR_PARAM_KEY_ENABLE_NLU] = false;
    p[ASR_PARAM_KEY_ENABLE_LOCAL_VAD] = true;
    p[ASR_PARAM_KEY_ENABLE_MODEL_VAD] = false;
    p[ASR_PARAM_KEY_COMPRESSION_TYPE] = kDefaultCompressionType;
    p[ASR_PARAM_KEY_ENABLE_DRC] = false;
    p[MIC_PARAM_KEY_NEED_CACHE] = false;
    p[MIC_PARAM_KEY_AUDIO_FILE_PATH] = std::string();
    p[ASR_PARAM_KEY_SAVE_AUDIO_ENABLE] = false;
}

// A null message is ignored. An exception from any handler ends here and becomes an error notice
// through endAfterException, so the caller does not see it.
void EventManagerAsr::send(MessagePtr& message) {
    if (!message) return;
    // A start that fails before its recognition runs (memory running out) is told all the same.
    const bool starting = message->name == ASR_CMD_START;
    // The start flag has to be taken before the handling, since a handler may rename the message,
    // as process_mic_event does with audio.
    try {
        dispatch(message);
    } catch (const std::exception& e) {
        endAfterException(e.what(), starting);
    } catch (...) {
        endAfterException("unknown exception", starting);
    }
}

// A command such as "asr.kws.load" has the prefix "asr" and goes to handleCommand; only names that
// begin with "kws" reach process_kws_event. A name shorter than three letters is compared whole,
// and an unmatched name is dropped without notice.
void EventManagerAsr::dispatch(MessagePtr& message) {
    const std::string& name = message->name;
    const std::string prefix = name.substr(0, kDispatchPrefixLength);
    if (prefix == "asr") {
        handleCommand(message);
    } else if (prefix == "mic") {
        process_mic_event(message);
    } else if (prefix == "vad") {
        process_vad_event(message);
    } else if (prefix == "dec") {
        process_dec_event(message);
    } else if (prefix == "kws") {
        process_kws_event(message);
    } else if (name == ZQS_COMMAND_SET_WRITABLE_LIBRARY_DATA_PATH && message->params) {
        auto path = message->params->find(ZQS_PARAM_KEY_WRITABLE_LIBRARY_DATA_PATH);
        if (path != message->params->end()) PlatformPaths::setWriteableLibraryDataPath(path->second.valueString());
    }
}

// Commands are compared by their full name, events by prefix only. A new command must be added
// here as well as in handleCommand, or it is reported as not handled.
bool EventManagerAsr::handlesName(const std::string& name) const {
    for (const char* command : {ASR_CMD_PUSH_AUDIO, ASR_CMD_CONFIG, ASR_CMD_START, ASR_CMD_STOP, ASR_CMD_CANCEL,
                                ASR_CMD_KWS_LOAD, ASR_CMD_KWS_UNLOAD, ZQS_COMMAND_SET_WRITABLE_LIBRARY_DATA_PATH}) {
        if (name == command) return true;
    }
    // The events of the managers it drives.
    const std::string prefix = name.substr(0, kDispatchPrefixLength);
    return prefix == "mic" || prefix == "vad" || prefix == "dec" || prefix == "kws";
}

void EventManagerAsr::handleCommand(MessagePtr& message) {
    const std::string& name = message->name;
    if (name == ASR_CMD_PUSH_AUDIO) {
        pushAudio(message);
    } else if (name == ASR_CMD_CONFIG) {
        config(message);
    } else if (name == ASR_CMD_START) {
        start(message);
    } else if (name == ASR_CMD_STOP) {
        stop(message);
    } else if (name == ASR_CMD_CANCEL) {
        cancel(message);
    } else if (name == ASR_CMD_KWS_LOAD) {
        kws_load(message);
    } else if (name == ASR_CMD_KWS_UNLOAD) {
        kws_unload(message);
    }
}

// Expects a list of strings with the API key first and the secret key second; further entries are
// ignored. On a wrong type or a short list the token object is left as it was.
void EventManagerAsr::setAccessKeys(const paramBase& value) {
    const std::vector<std::string>* keys = value.valuePtr<std::vector<std::string>>();
    if (!keys || keys->size() < 2) {
        ZQS_LOG_ERROR("[ASR] config: the API and secret key list needs two entries, keys not set");
        return;
    }
    if (!m_access_token) {
        ZQS_LOG_ERROR("[ASR] config: no access token object, keys not set");
        return;
    }
    m_access_token->setKeys(keyBuffer((*keys)[0]), keyBuffer((*keys)[1]));
}

// Must name the same keys as applyNetworkSetting: one left out here would be applied and then also
// stored in m_params.
bool EventManagerAsr::isNetworkSetting(const std::string& key) {
    for (const char* name : {ASR_PARAM_KEY_CA_BUNDLE, ASR_PARAM_KEY_TOKEN_URL, ASR_PARAM_KEY_LOW_SPEED_LIMIT,
                             ASR_PARAM_KEY_LOW_SPEED_TIME, ASR_PARAM_KEY_CONNECT_TIMEOUT, ASR_PARAM_KEY_STREAM_IDLE_TIME,
                             ASR_PARAM_KEY_ALLOW_PLAIN_HTTP_LOOPBACK}) {
        if (key == name) return true;
    }
    return false;
}

bool EventManagerAsr::applyNetworkSetting(const std::string& key, const paramBase& value) {
    using Networking::zqs_network_settings;
    if (key == ASR_PARAM_KEY_CA_BUNDLE) {
        zqs_network_settings::setCABundlePath(value.valueString());
    } else if (key == ASR_PARAM_KEY_TOKEN_URL) {
        zqs_AccessToken::setServiceBaseUrl(value.valueString());
    } else if (key == ASR_PARAM_KEY_LOW_SPEED_LIMIT) {
        // Limit and time are set as a pair, so each of the two branches reads back the other's
        // current value. Either key can then come alone, and their order does not matter.
        zqs_network_settings::setLowSpeedLimit(value.valueInt(), zqs_network_settings::lowSpeedSeconds());
    } else if (key == ASR_PARAM_KEY_LOW_SPEED_TIME) {
        zqs_network_settings::setLowSpeedLimit(zqs_network_settings::lowSpeedBytesPerSecond(), value.valueInt());
    } else if (key == ASR_PARAM_KEY_CONNECT_TIMEOUT) {
        zqs_network_settings::setConnectTimeoutMs(value.valueInt());
    } else if (key == ASR_PARAM_KEY_STREAM_IDLE_TIME) {
        Networking::zqs_HttpTask_impl::setDownloadInactivityMsForTesting(value.valueInt());
    } else if (key == ASR_PARAM_KEY_ALLOW_PLAIN_HTTP_LOOPBACK) {
        zqs_network_settings::setPlainHttpLoopbackAllowed(value.valueBool());
    } else {
        return false;
    }
    return true;
}

void EventManagerAsr::config(MessagePtr& message) {
    if (!message->params) return;
    ParamMap& params = *message->params;
    // The HTTPS layer's settings first: the keys below may start a token request at once.
    for (auto entry = params.begin(); entry != params.end(); ++entry) applyNetworkSetting(entry->first, entry->second);
    for (auto entry = params.begin(); entry != params.end(); ++entry) {
        const std::string& key = entry->first;
        if (key == ASR_PARAM_KEY_API_SECRET_KEYS) {
            setAccessKeys(entry->second);
            continue;
        }
        if (isNetworkSetting(key)) continue;
        if (key == ASR_PARAM_KEY_SAMPLE_RATE) {
            int code = entry->second.valueInt();
            // Any code other than 1 or 2 becomes 0. The value is rewritten in the message's own
            // map before it is copied to m_params.
            entry->second = code == kRateCodeNarrow ? kNarrowRate : code == kRateCodeWide ? kWideRate : 0;
        }
        if (isUserParamKey(key)) {
            (*m_user_params)[key.substr(kKeyPrefixLength, kUserParamNameLength)] = entry->second.valueString();
            continue;
        }
        // No continue follows, so the level takes effect at once and is stored in m_params too.
        if (key == COMMON_PARAM_KEY_DEBUG_LOG_LEVEL) set_log_level(entry->second.valueInt());
        if (key == ASR_PARAM_KEY_VAD_ENABLE_LONG_PRESS && m_vad) {
            // The voice-activity manager gets the configuration without the keys.
            zqs_shared_ptr<ParamMap> forwarded(new ParamMap(params));
            // The erase works on a copy, because removing the entry from params would disturb the
            // map this loop is walking through.
            forwarded->erase(ASR_PARAM_KEY_API_SECRET_KEYS);
            MessagePtr vadConfig = Message::make(kVadConfig, forwarded);
            post(m_vad_target, vadConfig, 0);
        }
        if (key == ASR_PARAM_KEY_SAVE_AUDIO_ENABLE) m_save_audio = entry->second.valueBool();
        (*m_params)[key] = entry->second;
    }
}

// ASRCoreModule.cpp registers this function by address, so its signature has to stay the one the
// module loader expects.
EventManagerPtr libTarvenASR_CORE_LOADER(ContextWeak context, EventManagerWeak owner) {
    return EventManagerAsr::newEventManager(context, owner);
}

}  // namespace zqs
