#pragma once
// The wake-up adaptor: drives the speech SDK's wake-up instance ("WakeupCore") for the
// assistant client: configures and loads the offline wake-up model, starts and stops
// listening, feeds it PCM and turns the instance's callbacks into listener calls.
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "core_common.h"

namespace zqs {
class ZQSSDKMessage;
}

namespace zlumo {

// The device's wake word: the wake-up model listens for it and a final recognised text equal
// to it counts as a bare wake-up.
extern const char* const ZLUMO_WAKE_WORD;

// The wake-up provider's side of the adaptor; called on a pool thread of the wake-up
// instance, one call at a time. No lock is held during the call: the provider may call the
// application, which may post any command, also one that replaces the provider.
class WakeupEngineCallback {
public:
    virtual void wakeup_start() = 0;
    virtual void wakeup_trigged(const std::string& result) = 0;
    virtual void wakeup_error() = 0;
    // The same with the wake-up instance's packed code and text, which name the model file
    // and the cause; a callback that does not take them hears wakeup_error().
    virtual void wakeup_failed(int code, const std::string& description) {
        (void)code;
        (void)description;
        wakeup_error();
    }
    virtual void wakeup_stop() = 0;

protected:
    ~WakeupEngineCallback() = default;
};

class WakeupEngine {
public:
    WakeupEngine();
    // Configures, loads and starts listening. The folder ends with a path separator.
    explicit WakeupEngine(const std::string& resource_folder);
    ~WakeupEngine();
    WakeupEngine(const WakeupEngine&) = delete;
    WakeupEngine& operator=(const WakeupEngine&) = delete;

    // Clearing it waits for a listener call in progress on another thread; from inside the
    // call (the listener's own thread) it returns at once. A model that failed to load
    // before the first listener came is loaded again then, so that its failure reaches it.
    void set_callback(WakeupEngineCallback* callback);
    // No listener call reaches the callback any more; returns at once, also inside a call.
    void detach();
    // Stops listening and releases the speech instance, once; afterwards the adaptor sends
    // nothing to the speech SDK (the instance type is shared with the next adaptor).
    void release_speech();

    // Waits, as long as a release waits for the unload at most, until the engine's load has
    // answered: loaded, or its failure told to the listener. Returns at once inside a
    // listener call.
    void wait_for_load();
    // The bound of that wait; 0 for speech modules that never answer a load (tests' stand-ins).
    static void set_load_wait_ms(int ms);

    void load_engine(const std::string& resource_folder);
    void start_engine();
    void stop_engine();
    void receive_pcm(const char* data, int length);

    static void wakeup_listener(zqs::ZQSSDKMessage& message, void* user);

    // After a wake-up error of a loaded engine the model is loaded and started again, at most
    // once a second and this many times in a row; then listening stays stopped until it
    // starts again. A model that failed to load is reported, not retried.
    static constexpr int kMaxRetries = 3;
    static constexpr int64_t kRetryIntervalMs = 1000;
    // Milliseconds of a monotonic clock; replaceable so that tests need not wait.
    typedef int64_t (*MonotonicClock)();
    static void set_retry_clock(MonotonicClock clock);

private:
    void on_message(zqs::ZQSSDKMessage& message, WakeupEngineCallback* callback);
    void on_error(WakeupEngineCallback* callback, int code, const std::string& description);
    void retry_after_error();
    void load_again();

    ListenerSlot<WakeupEngineCallback> m_listener;
    std::atomic<bool> m_released{false};
    // The engine reported loaded and not unloaded since.
    std::mutex m_load_mutex;
    std::condition_variable m_load_changed;
    bool m_loaded = false;
    // The last load asked for has answered (loaded, failed and told, or could not be sent).
    bool m_load_answered = false;
    void answer_load();
    // Whether a listener was ever attached, and a load failure that came before one was.
    enum Attach { kNeverAttached, kAttached, kDetached };
    std::mutex m_early_mutex;
    Attach m_attach = kNeverAttached;
    bool m_early_failure = false;
    // Retry state, touched by the listener only (under m_mutex).
    int m_retries = 0;
    int64_t m_last_retry_ms = 0;
    bool m_retried_once = false;
};

}  // namespace zlumo
