#include "speech_test_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "wakeup_engine.h"
#include "zqs/ZQSpeechSDK.h"

namespace zlumo_test {

namespace {
// Messages from managers with this id or a lower one belong to earlier tests and are ignored; it
// relies on ids growing with each new manager.
std::atomic<int> g_floor{0};
}  // namespace

void use_stand_in_modules() {
    // The initializer of a local static runs once in the program, so the modules are registered by
    // the first call only. The cleanup below runs on every call.
    static bool registered = [] {
        std::string error;
        // The first lookup registers the built-in modules; the stand-ins then replace them.
        zqs::ZQSpeechSDK::get_instance("ZLNoSuchModule", error);
        zqstest::registerStandInModules();
        // The stand-ins never answer a load: a start does not wait for one.
        zlumo::WakeupEngine::set_load_wait_ms(0);
        return true;
    }();
    (void)registered;
    // An instance that a test's marker made after its adaptor had gone is released, and a
    // delivery still running for an earlier instance may record after the clear: only
    // managers made from now on count.
    std::string error;
    for (const char* type : {"ASRCore", "WakeupCore"}) {
        // The lookup is only the way to get hold of a pointer that can be released; a type without
        // an instance to give is skipped.
        if (zqs::ZQSpeechSDK* left = zqs::ZQSpeechSDK::get_instance(type, error)) zqs::ZQSpeechSDK::release_instance(left);
    }
    // A manager made now has a higher id than those before it, so its id can serve as the floor.
    // If the probe gets id 7, entries up to 7 are dropped and those from 8 on count.
    zqs::ZQSpeechSDK* probe = zqs::ZQSpeechSDK::get_instance("OfflineTTS", error);
    if (probe) {
        zqs::ZQSSDKMessage marker("marker.probe");
        probe->post(marker, error);
        zqstest::StandInLog::get().waitFor("marker.probe");
        for (const zqstest::Received& r : zqstest::StandInLog::get().named("marker.probe")) {
            // Taking the maximum keeps the floor from ever sinking.
            g_floor = std::max(g_floor.load(), r.managerId);
        }
        zqs::ZQSpeechSDK::release_instance(probe);
    }
    // Done last, so that the probe's own marker is gone as well. Entries of older managers that
    // still arrive after this are held back by the floor.
    zqstest::StandInLog::get().clear();
}

std::vector<zqstest::Received> received(const std::string& module) {
    std::vector<zqstest::Received> out;
    for (zqstest::Received& r : zqstest::StandInLog::get().all()) {
        if (r.module == module && r.name != "test.reply" && r.managerId > g_floor.load()) out.push_back(r);
    }
    return out;
}

std::vector<std::string> received_names(const std::string& module) {
    std::vector<std::string> names;
    for (const zqstest::Received& r : received(module)) names.push_back(r.name);
    return names;
}

// Looks at the record every 2 ms and gives up after 20 seconds with false, so callers must check
// the result. More than count messages also satisfy it.
bool wait_received(const std::string& module, const std::string& name, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        size_t n = 0;
        for (const zqstest::Received& r : received(module)) n += r.name == name;
        if (n >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

zqs::ZQSSDKMessage asr_status(int status, const std::string& result) {
    zqs::ZQSSDKMessage message("ASR.callback");
    message.set_parameter("cb.asr.status.int", status);
    // Without a result the parameter is left out rather than set to an empty string.
    if (!result.empty()) message.set_parameter("cb.asr.result.string", result);
    return message;
}

zqs::ZQSSDKMessage asr_piece(const std::string& body) {
    zqs::ZQSSDKMessage message = asr_status(11);
    // The 12 letters only take the place of the header. An empty body therefore still makes a
    // chunk of 12 bytes, which the tests use as the end of a document.
    std::string bytes = std::string("HEADERHEADER") + body;
    message.set_parameter(zqs::DATA_CHUNK, bytes.data(), static_cast<int>(bytes.size()));
    return message;
}

zqs::ZQSSDKMessage wakeup_status(int status, const std::string& result) {
    zqs::ZQSSDKMessage message("WAKEUP.callback");
    message.set_parameter("cb.wak.status.int", status);
    if (!result.empty()) message.set_parameter("cb.wak.result.string", result);
    return message;
}

void emit(const char* type, const zqs::ZQSSDKMessage& callback) {
    std::string error;
    zqs::ZQSpeechSDK* sdk = zqs::ZQSpeechSDK::get_instance(type, error);
    if (!sdk) return;
    zqs::ZQSSDKMessage reply(callback);
    reply.name = "test.reply";
    reply.set_parameter("reply.name.string", callback.name);
    sdk->post(reply, error);
}

void post_marker(const char* type, const std::string& name) {
    std::string error;
    zqs::ZQSpeechSDK* sdk = zqs::ZQSpeechSDK::get_instance(type, error);
    if (!sdk) return;
    // The prefix becomes part of the recorded name: for "x" a test has to wait for "marker.x".
    zqs::ZQSSDKMessage marker("marker." + name);
    sdk->post(marker, error);
}

void SpeechRecorder::voice_wake_up_success(const std::string& result) {
    // The hook runs before the call is recorded and outside the lock. It may therefore use the
    // recorder itself, and whoever waits for the wake entry continues only after the hook has
    // returned.
    if (on_wake_up) on_wake_up(on_wake_up_data);
    add("wake:" + result);
}

void SpeechRecorder::voice_recognize_result_finish(const std::string& text, const std::string& corpus_no,
                                                   const std::string& request_id, bool send) {
    // The request id is reduced to "id" or nothing, because its value is not known to the tests
    // beforehand.
    add("final:" + text + "|" + corpus_no + "|" + (request_id.empty() ? "" : "id") + "|" + (send ? "send" : "shown"));
}

void SpeechRecorder::voice_lumo_service_result_finish(const std::string& answer, const std::string& voice_sn,
                                                      bool prefetched) {
    add("answer:" + answer + "|" + voice_sn + "|" + (prefetched ? "prefetched" : "confirmed"));
}

void SpeechRecorder::voice_recongize_result_error(int code, const std::string& description) {
    add("error:" + std::to_string(code) + "|" + description);
}

void SpeechRecorder::add(const std::string& call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(call);
    m_cv.notify_all();
}

std::vector<std::string> SpeechRecorder::calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

std::vector<std::string> SpeechRecorder::calls(const std::string& prefix) {
    std::vector<std::string> out;
    // Works on the copy that calls() returns. Holding m_mutex here as well would block for ever,
    // as the mutex is not recursive.
    for (const std::string& call : calls()) {
        if (call.compare(0, prefix.size(), prefix) == 0) out.push_back(call);
    }
    return out;
}

bool SpeechRecorder::wait_for(const std::string& call) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is tested before the first wait, so a call recorded earlier counts. The whole
    // text must match, not just a prefix; after 20 seconds the result is false.
    return m_cv.wait_for(lock, std::chrono::seconds(20), [&] {
        for (const std::string& c : m_calls) {
            if (c == call) return true;
        }
        return false;
    });
}

void SpeechRecorder::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
}

void StateRecorder::change_state(zlumo::SpeechEngineState state) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The state is kept as a plain number, in the order of the changes, with repeated states kept
    // too.
    m_states.push_back(state);
}

std::vector<int> StateRecorder::states() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_states;
}

namespace {
std::mutex g_chunk_lock;
// Shared by the whole program and not emptied by use_stand_in_modules, so ids from earlier tests
// remain in it.
std::vector<std::string> g_chunk_requests;
}  // namespace

void add_chunk_request(const std::string& request_id) {
    std::lock_guard<std::mutex> lock(g_chunk_lock);
    g_chunk_requests.push_back(request_id);
}

std::vector<std::string> chunk_requests() {
    std::lock_guard<std::mutex> lock(g_chunk_lock);
    return g_chunk_requests;
}

}  // namespace zlumo_test

namespace zlumo_test {

// Depends on nothing but the id, so a test can build the expected request itself and compare it
// with what was sent. The id is inserted unescaped.
std::string chunk_param_for(const std::string& request_id) {
    return "{\"ZQUSS\":\"cookie-secret\",\"appkey\":\"key-secret\",\"request\":{\"id\":\"" + request_id + "\"}}";
}

}  // namespace zlumo_test
