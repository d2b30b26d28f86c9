#pragma once
// Support for the voice road's tests: recording stand-ins for the speech modules, callback
// messages built as the speech instances deliver them, and recorders for the engine object's
// and the state machine's side.
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "speech_provider.h"
#include "stand_in_modules.h"
#include "zqs/ZQSSDKMessage.h"

namespace zlumo_test {

// Registers the stand-ins once the built-in modules are registered (by the first instance
// lookup), so that they replace them; clears the record.
void use_stand_in_modules();

// What the stand-in of a module ("ASRCore", "WakeupCore") received, without the test's own
// messages.
std::vector<zqstest::Received> received(const std::string& module);
std::vector<std::string> received_names(const std::string& module);
// Waits until the module received count messages of the name.
bool wait_received(const std::string& module, const std::string& name, size_t count = 1);

// Callback messages as the instances deliver them.
zqs::ZQSSDKMessage asr_status(int status, const std::string& result = std::string());
zqs::ZQSSDKMessage asr_piece(const std::string& body);  // 12 header bytes + body
zqs::ZQSSDKMessage wakeup_status(int status, const std::string& result = std::string());
// Makes the instance of the type deliver a callback to its listener, as the module would.
void emit(const char* type, const zqs::ZQSSDKMessage& callback);
// Posts a message that only the stand-in records: everything posted to the instance before
// it is received before it.
void post_marker(const char* type, const std::string& name);

// The engine object's side: each call recorded as one text.
class SpeechRecorder : public zlumo::SpeechProviderCallback {
public:
    void voice_wake_up_start() override { add("wake_start"); }
    void voice_wake_up_success(const std::string& result) override;
    void voice_wake_up_failed() override { add("wake_failed"); }
    void voice_recognize_result_finish(const std::string& text, const std::string& corpus_no,
                                       const std::string& request_id, bool send) override;
    void voice_recognize_result_finish(const std::string& result) override { add("raw:" + result); }
    void voice_lumo_service_result_finish(const std::string& answer, const std::string& voice_sn,
                                          bool prefetched) override;
    void voice_recongize_result_start() override { add("start"); }
    void voice_recognize_result_vad_end() override { add("vad_end"); }
    void voice_engine_start(std::string request_id) override { add("engine_start:" + request_id); }
    void voice_recongize_result_flush_data(const std::string& text) override { add("partial:" + text); }
    void voice_recongize_result_meter_level(int level) override { add("level:" + std::to_string(level)); }
    void voice_recongize_result_cancel() override { add("cancel"); }
    void voice_recongize_result_error(int code, const std::string& description) override;

    std::vector<std::string> calls();
    // Calls that begin with the prefix.
    std::vector<std::string> calls(const std::string& prefix);
    bool wait_for(const std::string& call);
    void clear();

    // Runs inside voice_wake_up_success (on the reporting thread).
    void (*on_wake_up)(void*) = nullptr;
    void* on_wake_up_data = nullptr;

private:
    void add(const std::string& call);
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_calls;
};

class StateRecorder : public zlumo::StateChange {
public:
    void change_state(zlumo::SpeechEngineState state) override;
    std::vector<int> states();

private:
    std::mutex m_mutex;
    std::vector<int> m_states;
};

// The request ids the stand-in main object built assistant requests for.
void add_chunk_request(const std::string& request_id);
std::vector<std::string> chunk_requests();
// The assistant request the stand-in main object gives for an id.
std::string chunk_param_for(const std::string& request_id);

}  // namespace zlumo_test
