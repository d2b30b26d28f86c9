#pragma once
// Small pieces the assistant core's request builders and managers share.
#include <pthread.h>
#include <sys/time.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include <json/json.h>

namespace zlumo {

// The text setting under a key in the global store; empty when it is not set.
std::string global_text(const char* key);

// Now on the monotonic clock, as a timeval for the managers' time stamps.
timeval monotonic_timeval();

// Sets body[key] to the document the text holds; leaves the body alone when it is not JSON.
void add_json_document(Json::Value& body, const char* key, const std::string& text);

// The members every assistant request body carries: the fixed client description, the
// device's id, the credentials from the settings and the registry's status and interface
// documents.
Json::Value assistant_request_members(const std::string& client_msg_id, const std::string& service_id,
                                      const std::string& device);

// Marks the calling thread, while it lives, as one that delivers a result of the speech SDK
// (its pool threads): what would wait for that pool is not done there.
class SpeechListenerScope {
public:
    SpeechListenerScope();
    ~SpeechListenerScope();
    SpeechListenerScope(const SpeechListenerScope&) = delete;
    SpeechListenerScope& operator=(const SpeechListenerScope&) = delete;
};

// True inside a SpeechListenerScope on this thread.
bool in_speech_listener();

// An adaptor's listener and the calls into it in progress. No lock is held during a call:
// the listener may reach the application, which may post any command. Clearing the listener
// waits for a call in progress on another thread, never for the caller's own.
template <typename Listener>
class ListenerSlot {
public:
    // Runs f(listener, which may be null) as one call in progress, marked as a speech delivery.
    // The call ends however f ends: one that throws must not leave set() waiting for ever.
    template <typename F>
    void call(F f) {
        Listener* listener;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            listener = m_listener;
            ++m_active;
            m_caller = pthread_self();
        }
        CallEnd end(*this);
        SpeechListenerScope scope;
        f(listener);
    }
    void set(Listener* listener) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_listener = listener;
        if (!listener) m_idle.wait(lock, [this] { return m_active == 0 || inside_locked(); });
    }
    // Clears it without waiting, also inside a call.
    void detach() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listener = nullptr;
    }
    bool inside() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return inside_locked();
    }

private:
    class CallEnd {
    public:
        explicit CallEnd(ListenerSlot& slot) : m_slot(slot) {}
        ~CallEnd() {
            std::lock_guard<std::mutex> lock(m_slot.m_mutex);
            if (--m_slot.m_active == 0) m_slot.m_idle.notify_all();
        }
        CallEnd(const CallEnd&) = delete;
        CallEnd& operator=(const CallEnd&) = delete;

    private:
        ListenerSlot& m_slot;
    };

    bool inside_locked() const { return m_active == 1 && pthread_equal(m_caller, pthread_self()); }

    std::mutex m_mutex;
    std::condition_variable m_idle;
    Listener* m_listener = nullptr;
    int m_active = 0;
    pthread_t m_caller{};
};

}  // namespace zlumo
