/*
 * Runs the speech SDK's wake-up instance: it configures, loads and starts the engine, pushes audio
 * into it and passes its statuses to one callback. Commands are posted and answered later through
 * the static listener, so m_loaded and m_load_answered, under m_load_mutex, carry the answers to
 * waiting threads. A load failure that comes before a callback is attached is remembered and
 * brought about again by a second load. A loaded engine that fails is loaded and started again
 * within limits on count and interval. Once release_speech has run, the other commands do nothing.
 */
#include "wakeup_engine.h"

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <map>

#include <json/json.h>

#include "ASR/Common/OfflineEngine/Wakeup/EventManagerWakeup.h"
#include "Interface/src/ZQSpeechSDKImpl.h"
#include "core/CommonKeys.h"
#include "lumo_global.h"
#include "lumo_log.h"
#include "zqs/ZQSSDKMessage.h"
#include "zqs/ZQSpeechSDK.h"

namespace zlumo {

const char* const ZLUMO_WAKE_WORD = "小鹿小鹿";

namespace {

const char kDefaultFolder[] = "./resources/";
// The wake-up instance's statuses of a loaded and an unloaded engine.
constexpr int kLoaded = 2;
// This status ends the wait in release_speech.
constexpr int kUnloaded = 3;
// Bounds the wait for an unload and is also the starting value of the load wait, which
// set_load_wait_ms can change.
constexpr int kUnloadWaitMs = 2000;

// Whole milliseconds: 12 s and 345678901 ns give 12345. The monotonic clock keeps the retry
// interval right when the wall clock is set.
int64_t steady_ms() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Shared by all engines in the process, so a replaced clock or wait applies to each of them;
// atomic because the listener's thread reads the clock.
std::atomic<WakeupEngine::MonotonicClock> g_clock{&steady_ms};
std::atomic<int> g_load_wait_ms{kUnloadWaitMs};

zqs::ZQSpeechSDK* instance(std::string& error) {
    return zqs::ZQSpeechSDK::get_instance(zqs::SDK_TYPE_WAKEUP, error);
}

void log_failure(const std::string& what, const std::string& error) {
    LumoLog::print_log(std::map<std::string, std::string>{{what, error}});
}

// The default is passed in as the starting value and is returned if get_parameter leaves it
// untouched.
bool setting_bool(const char* key, bool absent) {
    bool value = absent;
    Global::get_instance()->get_parameter(key, value);
    return value;
}

// The listener is removed before the release because the SDK holds a raw pointer to the engine as
// listener data.
void unregister_and_release(zqs::ZQSpeechSDK* sdk) {
    sdk->set_event_listener(nullptr, nullptr);
    zqs::ZQSpeechSDK::release_instance(sdk);
}

bool post_plain(zqs::ZQSpeechSDK* sdk, const char* name, std::string& error) {
    zqs::ZQSSDKMessage message(name);
    return sdk->post(message, error);
}

}  // namespace

void WakeupEngine::set_retry_clock(MonotonicClock clock) { g_clock = clock ? clock : &steady_ms; }

WakeupEngine::WakeupEngine() : WakeupEngine(kDefaultFolder) {}

// The start is posted right after the load without waiting for its answer, so a constructed engine
// may still be loading, or may have failed to; wait_for_load is there for callers that need the
// answer.
WakeupEngine::WakeupEngine(const std::string& resource_folder) {
    load_engine(resource_folder);
    start_engine();
    set_callback(nullptr);
}

WakeupEngine::~WakeupEngine() {
    // Unregistered first, so no new call begins; then a call in progress is waited for.
    release_speech();
    set_callback(nullptr);
}

void WakeupEngine::set_callback(WakeupEngineCallback* callback) {
    m_listener.set(callback);
    bool replay = false;
    {
        // Orders this attach against a load failure arriving on the listener's thread. If the
        // failure takes the lock first, it is stored and replayed here; if the attach is first,
        // on_error sees kAttached and loads again itself. Null turns just kAttached into
        // kDetached, so the constructor's null does not stop early failures from being stored.
        std::lock_guard<std::mutex> lock(m_early_mutex);
        if (callback) {
            m_attach = kAttached;
            replay = m_early_failure;
            m_early_failure = false;
        } else if (m_attach == kAttached) {
            m_attach = kDetached;
        }
    }
    // The model failed to load before anyone listened: loaded again, its failure now reaches
    // the listener on the instance's own thread (or, if it loads now, it listens).
    if (replay) load_again();
}

void WakeupEngine::detach() {
    m_listener.detach();
    std::lock_guard<std::mutex> lock(m_early_mutex);
    // From here on a load failure without a callback is neither stored nor replayed.
    if (m_attach == kAttached) m_attach = kDetached;
}

// The exchange lets the first call through and makes later ones return. Stop and unload are posted
// while the listener is still registered, because the unloaded status that ends the wait arrives
// through it.
void WakeupEngine::release_speech() {
    if (m_released.exchange(true)) return;
    std::string error;
    zqs::ZQSpeechSDK* sdk = instance(error);
    if (!sdk) return;
    LumoLog::print_log("Sending stop command...");
    if (!post_plain(sdk, zqs::WAK_CMD_STOP, error)) log_failure("failed send stop message", error);
    {
        // The wake-up engine is one for the process: it is unloaded here, so that the next
        // adaptor's load finds it free (a released instance frees it only when it goes).
        const bool inside = m_listener.inside();
        std::unique_lock<std::mutex> lock(m_load_mutex);
        if (m_loaded) {
            // Unlocked for the post, since on_message needs this mutex to record the answer. An
            // answer that comes before the wait begins is not lost: the predicate tests m_loaded
            // first.
            lock.unlock();
            const bool sent = post_plain(sdk, zqs::WAK_CMD_UNLOAD_ENGINE, error);
            lock.lock();
            // From inside a listener call there is no wait, as the awaited status comes through
            // that same listener.
            if (sent && !inside) {
                m_load_changed.wait_for(lock, std::chrono::milliseconds(kUnloadWaitMs), [this] { return !m_loaded; });
            }
        }
    }
    // The pool is shared with the other speech instances, so it is not restarted here.
    unregister_and_release(sdk);
}

// Marks the load as settled also when it failed or was never posted, so that wait_for_load does
// not run to its time limit.
void WakeupEngine::answer_load() {
    std::lock_guard<std::mutex> lock(m_load_mutex);
    m_load_answered = true;
    m_load_changed.notify_all();
}

// Zero turns the wait off, and a negative value is taken as zero.
void WakeupEngine::set_load_wait_ms(int ms) { g_load_wait_ms = ms < 0 ? 0 : ms; }

// Returns the same way on an answer and on a timeout, so returning does not mean that the engine
// is loaded. Inside a listener call it returns at once, or it would hold up the answer it waits
// for.
void WakeupEngine::wait_for_load() {
    const int ms = g_load_wait_ms.load();
    if (ms == 0 || m_released.load() || m_listener.inside()) return;
    std::unique_lock<std::mutex> lock(m_load_mutex);
    m_load_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_load_answered; });
}

// Each path that fails before the load is posted calls answer_load; after a successful post the
// answer comes as a status message. The file name is appended directly to the folder, which must
// end in a slash.
void WakeupEngine::load_engine(const std::string& resource_folder) {
    if (m_released.load()) return answer_load();
    std::string error;
    zqs::ZQSpeechSDK* sdk = instance(error);
    if (!sdk) {
        log_failure("failed get wakeup SDK", error);
        return answer_load();
    }
    // Registered before the posts, so that the load's status cannot come before there is a
    // listener.
    sdk->set_event_listener(&WakeupEngine::wakeup_listener, this);
    LumoLog::print_log("Sending config command...");

    zqs::ZQSSDKMessage config(zqs::WAK_CMD_CONFIG);
    config.set_parameter(zqs::COMMON_PARAM_KEY_DEBUG_LOG_LEVEL, setting_bool(ZLUMO_VOICE_DEBUG_LOG_ON, true) ? 6 : 0);
    Json::Value words;
    words["words"].append(ZLUMO_WAKE_WORD);
    Json::StreamWriterBuilder writer;
    // No indentation puts the JSON on one line: an object whose "words" array holds the one wake
    // word.
    writer["indentation"] = "";
    config.set_parameter(zqs::WP_PARAM_KEY_WAKEUP_WORDS, Json::writeString(writer, words));
    if (setting_bool(ZLUMO_WAKEUP_DNN_MODEL, true)) {
        LumoLog::print_log("end2end_wakeup_far.dat--------------");
        config.set_parameter(zqs::WP_PARAM_KEY_WAKEUP_DAT_FILE_PATH, resource_folder + "end2end_wakeup_far.dat");
        config.set_parameter(zqs::WP_PARAM_KEY_ENABLE_DNN_WAKEUP, 1);
    } else {
        LumoLog::print_log("hmm_wakeup_far.dat------------------");
        config.set_parameter(zqs::WP_PARAM_KEY_WAKEUP_DAT_FILE_PATH, resource_folder + "hmm_wakeup_far.dat");
    }
    if (!sdk->post(config, error)) {
        log_failure("failed send config message", error);
        unregister_and_release(sdk);
        return answer_load();
    }
    LumoLog::print_log("Sending load command...");
    if (!post_plain(sdk, zqs::WAK_CMD_LOAD_ENGINE, error)) {
        log_failure("failed send load message", error);
        unregister_and_release(sdk);
        answer_load();
    }
}

void WakeupEngine::start_engine() {
    if (m_released.load()) return;
    std::string error;
    zqs::ZQSpeechSDK* sdk = instance(error);
    if (!sdk) return;
    LumoLog::print_log("Sending start command...");
    if (!post_plain(sdk, zqs::WAK_CMD_START, error)) log_failure("failed send start message", error);
}

void WakeupEngine::stop_engine() {
    if (m_released.load()) return;
    std::string error;
    zqs::ZQSpeechSDK* sdk = instance(error);
    if (!sdk) return;
    LumoLog::print_log("Sending stop command...");
    if (!post_plain(sdk, zqs::WAK_CMD_STOP, error)) log_failure("failed send stop message", error);
}

// The length is in bytes. Null or empty blocks are dropped before a message is built.
void WakeupEngine::receive_pcm(const char* data, int length) {
    if (!data || length <= 0 || m_released.load()) return;
    std::string error;
    zqs::ZQSpeechSDK* sdk = instance(error);
    if (!sdk) return;
    zqs::ZQSSDKMessage audio(zqs::WAK_CMD_PUSH_AUDIO);
    audio.set_parameter(zqs::DATA_CHUNK, data, length);
    if (!sdk->post(audio, error)) log_failure("failed send data message", error);
}

// The callback handed on may be null; on_message still runs then, because load statuses and early
// failures must be recorded without one.
void WakeupEngine::wakeup_listener(zqs::ZQSSDKMessage& message, void* user) {
    if (!user) return;
    WakeupEngine* engine = static_cast<WakeupEngine*>(user);
    engine->m_listener.call([&](WakeupEngineCallback* callback) { engine->on_message(message, callback); });
}

void WakeupEngine::on_message(zqs::ZQSSDKMessage& message, WakeupEngineCallback* callback) {
    int status = 0;
    if (!message.get_parameter(zqs::CALLBACK_WAK_STATUS, status)) return;
    std::string result;
    message.get_parameter(zqs::CALLBACK_WAK_RESULT, result);
    if (status == kLoaded || status == kUnloaded) {
        std::lock_guard<std::mutex> lock(m_load_mutex);
        m_loaded = status == kLoaded;
        // An unload does not answer a load; it just wakes release_speech, whose predicate tests
        // m_loaded.
        if (m_loaded) m_load_answered = true;
        m_load_changed.notify_all();
        return;
    }
    switch (status) {
        case 0:
            m_retries = 0;  // listening again: the errors before no longer count as in a row
            if (callback) callback->wakeup_start();
            break;
        case 4:
            m_retries = 0;
            if (callback) callback->wakeup_trigged(result);
            break;
        case 5: {
            int code = 0, domain = 0;
            std::string description;
            message.get_parameter(zqs::CALLBACK_ERROR_CODE, code);
            message.get_parameter(zqs::CALLBACK_ERROR_DOMAIN, domain);
            message.get_parameter(zqs::CALLBACK_ERROR_DESC, description);
            // The speech SDK's packed code: the domain in the high half.
            const uint32_t packed = (static_cast<uint32_t>(domain) << 16) | (static_cast<uint32_t>(code) & 0xFFFFu);
            on_error(callback, static_cast<int>(packed), description);
            break;
        }
        default:
            break;
    }
}

void WakeupEngine::on_error(WakeupEngineCallback* callback, int code, const std::string& description) {
    bool loaded;
    {
        // Copied so that the lock is free again before the callback runs and before load_again,
        // which takes the same mutex.
        std::lock_guard<std::mutex> lock(m_load_mutex);
        loaded = m_loaded;
    }
    if (loaded) {
        // A loaded engine failed while listening: told, then loaded and started again.
        if (callback) callback->wakeup_failed(code, description);
        retry_after_error();
        return;
    }
    // The model did not load (missing, unreadable, damaged). It would fail the same way
    // again, so it is not retried; but the failure must reach the application, also when it
    // came before the provider attached its listener.
    if (!callback) {
        bool replay = false;
        {
            std::lock_guard<std::mutex> lock(m_early_mutex);
            if (m_attach == kNeverAttached) {
                // The load stays unanswered here, so wait_for_load goes on waiting for the
                // replayed load, whose failure can then be told.
                m_early_failure = true;
            } else {
                replay = m_attach == kAttached;  // attached after this call began
            }
        }
        if (replay) load_again();
        return;
    }
    LumoLog::log_error("wake-up model not loaded: " + description);
    callback->wakeup_failed(code, description);
    // Answered after the callback, so a thread woken by it finds the failure already reported.
    answer_load();
}

// Posts load and start but no configuration, relying on what load_engine sent before.
void WakeupEngine::load_again() {
    if (m_released.load()) return answer_load();
    std::string error;
    zqs::ZQSpeechSDK* sdk = instance(error);
    if (!sdk) return answer_load();
    {
        std::lock_guard<std::mutex> lock(m_load_mutex);
        // Cleared before the post: the answer may come before post returns, and clearing
        // afterwards would wipe it out.
        m_load_answered = false;
    }
    LumoLog::print_log("Sending load command...");
    if (!post_plain(sdk, zqs::WAK_CMD_LOAD_ENGINE, error)) {
        log_failure("failed send load message", error);
        return answer_load();
    }
    start_engine();
}

// Counts retries in a row, as on_message resets m_retries on statuses 0 and 4. An error that comes
// within kRetryIntervalMs of the last retry is not retried later either; the next error is judged
// anew. m_retried_once lets the first retry through whatever the clock reads, since there is no
// earlier time to compare with.
void WakeupEngine::retry_after_error() {
    const int64_t now = g_clock.load()();
    if (m_retries >= kMaxRetries || m_released.load()) return;
    if (m_retried_once && now - m_last_retry_ms < kRetryIntervalMs) return;
    m_retried_once = true;
    m_last_retry_ms = now;
    ++m_retries;
    load_again();
}

}  // namespace zlumo
