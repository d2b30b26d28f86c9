/*
 * Runs speech recognition by posting command messages to the speech SDK, and turns the SDK's
 * status notices into ASREngineCallback calls. load_engine registers asr_listener with the engine
 * as its user pointer; each notice then passes through m_listener to on_message. A start posts a
 * configuration with a new request id, then the start command. Since notices can arrive on another
 * thread before that post returns, m_start_phase (0 none, 1 start not yet told, 2 failed
 * meanwhile) puts the start ahead of them. Once m_released is set, the command methods return
 * without doing anything.
 */
#include "asr_engine.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>

#include <json/json.h>

#include "ASR/Common/ASR/ASRConstants.h"
#include "Interface/src/ZQSpeechSDKImpl.h"
#include "core/CommonKeys.h"
#include "http_utility.h"
#include "json_text.h"
#include "lumo_global.h"
#include "lumo_log.h"
#include "zlumo_engine.h"
#include "zqs/ZQSSDKMessage.h"
#include "zqs/ZQSpeechSDK.h"

namespace zlumo {

namespace {

const char kDefaultFolder[] = "./resources/";
const char kTimingLog[] = "vad_ttsSynthesize.log";
const char kPlatform[] = "Ubuntu 14.04 GNU/Linux  (x86_64)";
const char kSdkVersion[] = "LINUX TEST";
// The product identifier the recognition service knows the cancel by.
const char kCancelAppId[] = "com.tarven.kivo.zl01";
const char kPropertyList[] = "{\"property_list\":[10005]}";

// A piece of the answer stream starts with this many header bytes; a piece of just the
// header ends one document.
constexpr int kPieceHeader = 12;

// The first audio after each successful start is marked in the timing log.
std::atomic<bool> g_started{false};

// Holds a pthread mutex for one scope. Copying is ruled out because a second object would unlock
// the same mutex again.
class Lock {
public:
    explicit Lock(pthread_mutex_t* mutex) : m_mutex(mutex) { pthread_mutex_lock(m_mutex); }
    ~Lock() { pthread_mutex_unlock(m_mutex); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    pthread_mutex_t* m_mutex;
};

void init_mutex(pthread_mutex_t* mutex) {
    // A mutex that cannot be made is the one fault the library may not recover from.
    if (pthread_mutex_init(mutex, nullptr) != 0) abort();
}

// Asked anew for each command instead of keeping the pointer; callers must test for null before
// posting.
zqs::ZQSpeechSDK* instance(std::string& error) { return zqs::ZQSpeechSDK::get_instance(zqs::SDK_TYPE_ASR, error); }

// The recognition manager's internal error (domain 40, code 5), as the speech SDK packs it.
constexpr int kInternalError = (40 << 16) | 5;
const char kInternalText[] = "ASR: internal error: ";

void log_failure(const std::string& what, const std::string& error) {
    LumoLog::print_log(std::map<std::string, std::string>{{what, error}});
}

bool setting_bool(const char* key, bool absent) {
    // Starts as the default, so a lookup that writes nothing gives `absent`.
    bool value = absent;
    Global::get_instance()->get_parameter(key, value);
    return value;
}

float setting_float(const char* key) {
    float value = 0;
    Global::get_instance()->get_parameter(key, value);
    return value;
}

std::string setting_text(const char* key) {
    std::string value;
    Global::get_instance()->get_parameter(key, value, false);
    return value;
}

// Start sets 2 and the end-of-speech notice sets 1. A final result or an error that finds anything
// but 1 therefore notes in the timing log that no end of speech was seen.
void set_vad_type(int32_t mark) {
    LumoLog::m_statData.update([mark](ASRLumoServiceStatData& data) { data.vad_type = mark; });
}

int32_t vad_type() { return LumoLog::m_statData.get().vad_type; }

void timing(const std::string& line) { LumoLog::write_log_to_file(kTimingLog, line); }

// Unregisters the listener before the instance goes, so no late delivery reaches it.
void unregister_and_release(zqs::ZQSpeechSDK* sdk) {
    sdk->set_event_listener(nullptr, nullptr);
    zqs::ZQSpeechSDK::release_instance(sdk);
}

// Walks nested objects and arrays and removes the listed keys at each level:
// {"a":[{"token":"x","n":1}]} becomes {"a":[{"n":1}]}. It changes the value in place, so it is
// meant for a parsed copy.
void remove_secrets(Json::Value& value) {
    static const char* const kSecrets[] = {"ZQUSS", "appkey", "debug_token", "access_token", "token", "secret_key"};
    if (value.isObject()) {
        for (const char* key : kSecrets) value.removeMember(key);
        // getMemberNames returns its own list, so changes made during the recursion do not disturb
        // the loop.
        for (const std::string& name : value.getMemberNames()) remove_secrets(value[name]);
    } else if (value.isArray()) {
        for (Json::Value& item : value) remove_secrets(item);
    }
}

}  // namespace

std::string loggable_request(const std::string& request) {
    if (request.empty()) return request;
    Json::Value root;
    // Text that does not parse cannot be searched for secrets, so a fixed note takes its place.
    if (!parse_json_text(request, root)) return "(not JSON, not shown)";
    remove_secrets(root);
    Json::StreamWriterBuilder writer;
    // No indentation keeps the logged request on one line.
    writer["indentation"] = "";
    return Json::writeString(writer, root);
}

ASREngine::ASREngine() : ASREngine(kDefaultFolder) {}

ASREngine::ASREngine(const std::string& resource_folder) {
    // The lock must exist before load_engine, which takes it through add_config_block to store the
    // request id.
    init_mutex(&m_request_lock);
    load_engine(resource_folder);
}

ASREngine::~ASREngine() {
    // Unregistered first, so no new call begins; then a call in progress is waited for.
    release_speech();
    set_callback(nullptr);
    // Destroyed last, because a callback still in progress may ask for request_id, which takes
    // this lock.
    pthread_mutex_destroy(&m_request_lock);
}

// The callback is kept in two places: start_engine calls m_callback directly on its own thread,
// while the SDK's notices get theirs from m_listener. Both must change together.
void ASREngine::set_callback(ASREngineCallback* callback) {
    m_callback = callback;
    m_listener.set(callback);
}

void ASREngine::detach() {
    m_callback = nullptr;
    m_listener.detach();
}

void ASREngine::release_speech() {
    if (m_released.load()) return;
    // Cancel and stop come before the flag is set, since both do nothing once m_released is true.
    cancel_engine();
    stop_engine();
    // Two threads may both pass the first test; the exchange lets only one of them go on to
    // release the instance.
    if (m_released.exchange(true)) return;
    std::string error;
    if (zqs::ZQSpeechSDK* sdk = instance(error)) unregister_and_release(sdk);
}

// Returns a copy made under the lock, because a start on another thread may be replacing the id.
std::string ASREngine::request_id() const {
    Lock lock(&m_request_lock);
    return m_request_id;
}

// Adds the settings that are sent again with each start. Each call makes a new id, stores it for
// request_id and gives the same id to get_voice_chunk_parm, so callbacks and request can be
// matched. chunk_param may be null and is written only while the two-in-one setting is on.
void ASREngine::add_config_block(zqs::ZQSSDKMessage& message, std::string* chunk_param) {
    message.set_parameter(zqs::ASR_PARAM_KEY_MAX_WAIT_DURATION, setting_float(ZLUMO_MAX_WAIT_DURATION));
    message.set_parameter(zqs::ASR_PARAM_KEY_MAX_SPEECH_PAUSE, setting_float(ZLUMO_MAX_SPEECH_PAUSE));
    std::string id = HttpUtility::randomUUID();
    {
        Lock lock(&m_request_lock);
        m_request_id = id;
    }
    std::string chunk;
    if (setting_bool(ZLUMO_ASR_KIVO_TWO_IN_ONE, true)) {
        if (ZLumo* engine = createZLumo()) chunk = engine->get_voice_chunk_parm(id);
        if (chunk_param) *chunk_param = chunk;
    }
    // Set in either case: with the setting off, or without an engine, the text is empty.
    message.set_parameter(zqs::ASR_PARAM_KEY_CHUNK_PARAM, chunk);
}

void ASREngine::load_engine(const std::string& resource_folder) {
    if (m_released.load()) return;
    std::string error;
    zqs::ZQSpeechSDK* sdk = instance(error);
    if (!sdk) {
        log_failure("failed get ASR SDK", error);
        return;
    }
    // Registered before the configuration is posted, so notices that it causes already have a
    // receiver. The SDK now holds `this`, so the engine must be unregistered before it is
    // destroyed; release_speech does that.
    sdk->set_event_listener(&ASREngine::asr_listener, this);
    LumoLog::print_log("Sending configs to ASR...");

    zqs::ZQSSDKMessage config(zqs::ASR_CMD_CONFIG);
    config.set_parameter(zqs::COMMON_PARAM_KEY_DEBUG_LOG_LEVEL, setting_bool(ZLUMO_VOICE_DEBUG_LOG_ON, true) ? 6 : 0);
    add_config_block(config, nullptr);
    config.set_parameter(zqs::ASR_PARAM_KEY_ENABLE_LOCAL_VAD, 1);
    // The folder is joined without a separator, so it has to end in a slash: "./resources/" gives
    // "./resources/zqs_ravo_basic_model.dat".
    config.set_parameter(zqs::ASR_PARAM_KEY_MODEL_VAD_DAT_FILE, resource_folder + "zqs_ravo_basic_model.dat");
    config.set_parameter(zqs::ASR_PARAM_KEY_STRATEGY, 0);
    const std::string pid = setting_text(ZLUMO_VOICE_PID);
    const std::string package = setting_text(ZLUMO_VOICE_PACKAGE);
    const std::string server_url = setting_text(ZLUMO_VOICE_SERVER_URL);
    LumoLog::print_log("pid = " + pid);
    LumoLog::print_log("package = " + package);
    LumoLog::print_log("server_url = " + server_url);
    config.set_parameter(zqs::ASR_PARAM_KEY_PRODUCT_ID, pid);
    config.set_parameter(zqs::ASR_PARAM_KEY_CHUNK_KEY, package);
    config.set_parameter(zqs::ASR_PARAM_KEY_SERVER_URL, server_url);
    config.set_parameter(zqs::ASR_PARAM_KEY_CHUNK_ENABLE, 1);
    config.set_parameter(zqs::ASR_PARAM_KEY_MFE_DNN_DAT_FILE, resource_folder + "zqs_ravo_mfe_dnn.dat");
    config.set_parameter(zqs::ASR_PARAM_KEY_MFE_CMVN_DAT_FILE, resource_folder + "zqs_ravo_mfe_cmvn.dat");
    config.set_parameter(zqs::ASR_PARAM_KEY_PROPERTY_LIST, std::string(kPropertyList));
    if (!sdk->post(config, error)) {
        log_failure("failed send config message", error);
        unregister_and_release(sdk);
    }
}

// Has three ways to end without a start being told: an exception while the messages are built or
// posted gives asr_failed, a refused post is only logged, and a failure notice that came first has
// already reached the application through on_message.
void ASREngine::start_engine() {
    if (m_released.load()) return;
    std::string error;
    zqs::ZQSpeechSDK* sdk = instance(error);
    if (!sdk) {
        log_failure("failed get ASR SDK", error);
        return;
    }
    // Until the start is posted no recognition runs that could tell its end: a failure on the
    // way (one failed allocation while the request is built) ends the request here.
    const auto not_started = [this](const std::string& cause) {
        start_phase_over();
        LumoLog::log_error("recognition not started: %s", cause.c_str());
        if (ASREngineCallback* callback = m_callback.load()) callback->asr_failed(kInternalError, kInternalText + cause);
    };
    bool posted = false;
    try {
        zqs::ZQSSDKMessage config(zqs::ASR_CMD_CONFIG);
        std::string chunk_param;
        add_config_block(config, &chunk_param);
        if (setting_bool(ZLUMO_ASR_KIVO_TWO_IN_ONE, true)) {
            // The request carries the session cookie and the appkey: they stay out of the log.
            LumoLog::print_log("asr chunk_param is : " + loggable_request(chunk_param) + "\n");
        }
        // A refused configuration is only warned about; the start is posted all the same.
        if (!sdk->post(config, error)) LumoLog::log_warn(std::string("语音二合一请求参数设置失败"));

        zqs::ZQSSDKMessage start(zqs::ASR_CMD_START);
        start.set_parameter(zqs::ASR_PARAM_KEY_PLATFORM, std::string(kPlatform));
        start.set_parameter(zqs::ASR_PARAM_KEY_APP, setting_text(ZLUMO_VOICE_PACKAGE));
        start.set_parameter(zqs::ASR_PARAM_KEY_SDK_VERSION, std::string(kSdkVersion));
        // Before the post: the recognition's own notices may come before it returns.
        LumoLog::m_statData.reset();
        set_vad_type(2);
        // Must be set before the post: a notice that arrived while the phase was still 0 would not
        // wait and could overtake the start.
        m_start_phase = 1;
        posted = sdk->post(start, error);
    } catch (const std::exception& e) {
        not_started(e.what());
        return;
    } catch (...) {
        not_started("unknown exception");
        return;
    }
    if (!posted) {
        start_phase_over();
        log_failure("failed send start message", error);
        return;
    }
    g_started = true;
    // on_message has already reported the failure. Telling the start now would announce a
    // recognition that is over.
    if (m_start_phase.load() == 2) {
        start_phase_over();
        LumoLog::print_log("recognition failed before its start was told: start not told");
        return;
    }
    // The phase ends only after this callback has returned, so that waiting notices follow the
    // start and do not run beside it.
    if (ASREngineCallback* callback = m_callback.load()) callback->start_asr_engine(request_id());
    start_phase_over();
}

void ASREngine::start_phase_over() {
    {
        // The phase is atomic, yet it changes under the lock: otherwise a waiter that had just
        // tested it, but was not asleep yet, could miss the notification and sleep its full
        // second.
        std::lock_guard<std::mutex> lock(m_start_lock);
        m_start_phase = 0;
    }
    m_start_told.notify_all();
}

void ASREngine::stop_engine() {
    if (m_released.load()) return;
    LumoLog::print_log("stop_asr_engine()");
    std::string error;
    zqs::ZQSpeechSDK* sdk = instance(error);
    if (!sdk) {
        log_failure("failed get ASR SDK", error);
        return;
    }
    zqs::ZQSSDKMessage stop(zqs::ASR_CMD_STOP);
    stop.set_parameter(zqs::ASR_PARAM_KEY_PLATFORM, std::string(kPlatform));
    stop.set_parameter(zqs::ASR_PARAM_KEY_SDK_VERSION, std::string(kSdkVersion));
    if (!sdk->post(stop, error)) log_failure("failed send stop message", error);
}

void ASREngine::cancel_engine() {
    if (m_released.load()) return;
    LumoLog::print_log("cancel_asr_engine()");
    std::string error;
    zqs::ZQSpeechSDK* sdk = instance(error);
    if (!sdk) return;
    zqs::ZQSSDKMessage cancel(zqs::ASR_CMD_CANCEL);
    cancel.set_parameter(zqs::ASR_PARAM_KEY_PLATFORM, std::string(kPlatform));
    cancel.set_parameter(zqs::ASR_PARAM_KEY_APP, std::string(kCancelAppId));
    cancel.set_parameter(zqs::ASR_PARAM_KEY_SDK_VERSION, std::string(kSdkVersion));
    // The result is not looked at, unlike in stop_engine, which logs a refused post.
    sdk->post(cancel, error);
}

// Takes a length in bytes. Null data or a negative length is dropped, while zero is passed on.
// Failures are not logged here, as this runs for each piece of audio.
void ASREngine::receive_pcm(const char* data, int length) {
    if (!data || length < 0 || m_released.load()) return;
    std::string error;
    zqs::ZQSpeechSDK* sdk = instance(error);
    if (!sdk) return;
    zqs::ZQSSDKMessage audio(zqs::ASR_CMD_PUSH_AUDIO);
    audio.set_parameter(zqs::DATA_CHUNK, data, length);
    sdk->post(audio, error);
    // The exchange clears the mark in the same step, so one call per successful start writes the
    // line.
    if (g_started.exchange(false)) timing("asr_receive_pcm\n");
}

// The SDK takes a plain function, so the engine comes back as the user pointer. The callback
// handed to on_message can be null, which is why it is tested before each use.
void ASREngine::asr_listener(zqs::ZQSSDKMessage& message, void* user) {
    if (!user) return;
    ASREngine* engine = static_cast<ASREngine*>(user);
    engine->m_listener.call([&](ASREngineCallback* callback) { engine->on_message(message, callback); });
}

void ASREngine::on_message(zqs::ZQSSDKMessage& message, ASREngineCallback* callback) {
    int status = 0;
    // A notice without a status cannot be sorted and is ignored.
    if (!message.get_parameter(zqs::CALLBACK_ASR_STATUS, status)) return;
    std::string result;
    message.get_parameter(zqs::CALLBACK_ASR_RESULT, result);
    // An error (8) does not wait: it has to set phase 2 while start_engine can still see it.
    if (status != 8 && m_start_phase.load() == 1) {
        // The recognition speaks (a level, a cancel) before the thread that posted its start
        // has told it: its notices wait for the start, which comes first, as the application
        // counts on; a second at most, so that nothing can wait for good.
        std::unique_lock<std::mutex> lock(m_start_lock);
        m_start_told.wait_for(lock, std::chrono::seconds(1), [this] { return m_start_phase.load() != 1; });
    }
    switch (status) {
        case 0:
            if (callback) callback->asr_recording_began();
            break;
        case 1:
            if (callback) callback->asr_start();
            break;
        case 2: {
            // Marked first, so that a later final result or error does not log a missing end of
            // speech. The time is converted for the log only; the callback gets the text as it
            // came.
            set_vad_type(1);
            long long last = HttpUtility::converLongLongFromString(result);
            timing("last_speech_time:" + result + ", " + LumoLog::format_time(last) + "\n");
            if (callback) callback->asr_vad_end(result);
            break;
        }
        case 4:
            if (callback) callback->asr_flush_data(result);
            break;
        case 5:
            if (vad_type() != 1) timing("no_vad_end\n");
            if (callback) callback->asr_finish(result, request_id());
            break;
        case 6: {
            // Stays -1 when the notice holds no level, and the test below then skips it.
            int value = -1;
            message.get_parameter(zqs::CALLBACK_ASR_LEVEL, value);
            if (value > 0 && callback) {
                // Scales the level to 0 to 100: 30000 gives 300 and then 6, and 600000 is capped
                // from 6000 to 5000, which gives 100. Values below 5000 give 0.
                int level = std::min(value / 100, 5000);
                callback->asr_meter_level(static_cast<int>(level / 50.0));
            }
            break;
        }
        case 7:
            if (callback) callback->asr_cancel();
            break;
        case 8: {
            int starting = 1;
            // Changes the phase only from 1 to 2. An error that comes after the start was told
            // finds 0 and leaves it, so it cannot affect a later start.
            m_start_phase.compare_exchange_strong(starting, 2);
            on_error(message, callback);
            break;
        }
        case 11: {
            const char* data = nullptr;
            int length = 0;
            // A failed read counts as length 0, which meets neither condition below.
            if (!message.get_parameter(zqs::DATA_CHUNK, data, length)) length = 0;
            // A piece of 3212 bytes passes on 3200 bytes from offset 12, and one of exactly 12
            // ends a document. Anything shorter than the header is ignored.
            if (length > kPieceHeader && data) {
                if (callback) callback->asr_chunk_third_data(data + kPieceHeader, length - kPieceHeader);
            } else if (length == kPieceHeader) {
                if (callback) callback->asr_one_chunk_third_data_end();
            }
            break;
        }
        case 13:
            if (callback) callback->asr_chunk_end(request_id());
            break;
        default:
            break;
    }
}

// Fields that the notice lacks keep 0 or an empty text, so the callback is made in any case.
void ASREngine::on_error(zqs::ZQSSDKMessage& message, ASREngineCallback* callback) {
    if (vad_type() != 1) timing("error_no_vad_end\n");
    int code = 0;
    int domain = 0;
    std::string description;
    std::string result;
    message.get_parameter(zqs::CALLBACK_ERROR_CODE, code);
    message.get_parameter(zqs::CALLBACK_ERROR_DOMAIN, domain);
    message.get_parameter(zqs::CALLBACK_ERROR_DESC, description);
    message.get_parameter(zqs::CALLBACK_ASR_RESULT, result);
    LumoLog::print_log("错误结果: " + result);
    LumoLog::print_log("asr_failed: err_domain = " + HttpUtility::convertToString(domain) +
                       ", err_code = " + HttpUtility::convertToString(code) + ", err_desc = " + description + "\n");
    // The speech SDK's packed code: the domain in the high half.
    const uint32_t packed = (static_cast<uint32_t>(domain) << 16) | (static_cast<uint32_t>(code) & 0xFFFFu);
    // Domain 2 with code 3 arrives as 2 * 65536 + 3 = 131075. The mask keeps a negative code out
    // of the domain's half: -1 fills the low half with 65535.
    if (callback) callback->asr_failed(static_cast<int>(packed), description);
    std::string serial;
    message.get_parameter(zqs::CALLBACK_ERROR_SERIAL_NUM, serial);
    if (!serial.empty()) LumoLog::print_log("ClientWorkStatusError - error_sn: " + serial + "\n");
}

}  // namespace zlumo
