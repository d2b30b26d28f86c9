#pragma once
// The recognition adaptor: drives the speech SDK's recognition instance ("ASRCore") for the
// assistant client. Each recognition request also carries the assistant request (two in
// one), so the instance's stream brings the assistant's answer back with the recognised text.
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "core_common.h"

namespace zqs {
class ZQSSDKMessage;
}

namespace zlumo {

// The recognition provider's side of the adaptor. Every operation but start_asr_engine runs
// on a pool thread of the recognition instance, one at a time, with no lock held (the
// provider calls the application, which may post any command); start_asr_engine runs on the
// thread that started the recognition.
class ASREngineCallback {
public:
    virtual void start_asr_engine(const std::string& request_id) = 0;
    // The recognition's recording began: no notice of the recognition it replaced follows.
    virtual void asr_recording_began() {}
    virtual void asr_start() = 0;
    virtual void asr_flush_data(const std::string& text) = 0;
    virtual void asr_vad_end(const std::string& last_speech_time) = 0;
    virtual void asr_finish(const std::string& result, const std::string& request_id) = 0;
    virtual void asr_failed(int code, const std::string& description) = 0;
    virtual void asr_cancel() = 0;
    virtual void asr_meter_level(int level) = 0;
    // One piece of the answer stream, its 12-byte header skipped.
    virtual void asr_chunk_third_data(const char* data, int length) = 0;
    // A piece of just the header: one answer document is complete.
    virtual void asr_one_chunk_third_data_end() = 0;
    virtual void asr_chunk_end(const std::string& request_id) = 0;

protected:
    ~ASREngineCallback() = default;
};

class ASREngine {
public:
    ASREngine();
    // The folder ends with a path separator; model file names are appended to it.
    explicit ASREngine(const std::string& resource_folder);
    ~ASREngine();
    ASREngine(const ASREngine&) = delete;
    ASREngine& operator=(const ASREngine&) = delete;

    // Clearing it waits for a listener call in progress on another thread; from inside the
    // call (the listener's own thread) it returns at once.
    void set_callback(ASREngineCallback* callback);
    // No listener call reaches the callback any more; returns at once, also inside a call.
    void detach();
    // Cancels and stops the recognition and releases the speech instance, once; afterwards
    // the adaptor sends nothing to the speech SDK (the type is shared with the next adaptor).
    void release_speech();

    void load_engine(const std::string& resource_folder);
    // A fresh request id and assistant request, then one recognition.
    void start_engine();
    // Ends the audio of the current recognition; its result still arrives.
    void stop_engine();
    // Abandons the current recognition.
    void cancel_engine();
    void receive_pcm(const char* data, int length);

    static void asr_listener(zqs::ZQSSDKMessage& message, void* user);

    // The current request id (made by the last configuration).
    std::string request_id() const;

private:
    // The "asr.config" keys shared by the load and every start.
    void add_config_block(zqs::ZQSSDKMessage& message, std::string* chunk_param);
    void on_message(zqs::ZQSSDKMessage& message, ASREngineCallback* callback);
    void on_error(zqs::ZQSSDKMessage& message, ASREngineCallback* callback);

    // Guards m_request_id.
    mutable pthread_mutex_t m_request_lock;
    std::string m_request_id;
    ListenerSlot<ASREngineCallback> m_listener;
    // The callback as start_engine calls it on the caller's thread.
    std::atomic<ASREngineCallback*> m_callback{nullptr};
    std::atomic<bool> m_released{false};
    // 1 while a start is being posted and told, 2 when the recognition failed meanwhile (on
    // the speech SDK's thread, before its start was told): its start is then not told, as it
    // has ended. The recognition's other notices wait (bounded) until the start is told.
    std::atomic<int> m_start_phase{0};
    std::mutex m_start_lock;
    std::condition_variable m_start_told;
    void start_phase_over();
};

// The assistant request with its secrets ("ZQUSS", "appkey" and the like) taken out, for the
// log; a text that is not JSON is not shown at all.
std::string loggable_request(const std::string& request);

}  // namespace zlumo
