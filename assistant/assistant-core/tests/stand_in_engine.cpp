/*
 * Takes the place of the main object in test programs, so that code calling ZLumo links and runs
 * without the real engine. Most operations are empty; the few that tests look at write to the
 * single record behind engine_record, which a test reads and also uses to make posts fail. The
 * voice request is defined only when ZL_STAND_IN_VOICE_REQUEST is set, because it needs the speech
 * test support linked in.
 */
#include "stand_in_engine.h"

#include "zlumo_engine.h"

#ifdef ZL_STAND_IN_VOICE_REQUEST
#include "speech_test_support.h"
#endif

namespace zlumo_test {

// Built on first use, so it is ready even for calls made during static initialization. It lives as
// long as the program and keeps its contents between tests unless a test resets them.
EngineRecord& engine_record() {
    static EngineRecord record;
    return record;
}

}  // namespace zlumo_test

namespace zlumo {

// Every virtual operation, the constructor and the destructor are defined here too, so the
// object's table is this file's and the real main object (with all it pulls into the
// program) stays out of these tests.
ZLumo::ZLumo() {}
ZLumo::~ZLumo() {}
// Voice reports that reach this object vanish; a test that wants to see them gives the provider a
// SpeechRecorder instead.
void ZLumo::voice_wake_up_start() {}
void ZLumo::voice_wake_up_success(const std::string&) {}
void ZLumo::voice_wake_up_failed() {}
void ZLumo::voice_wake_up_failed_with(int, const std::string&) {}
void ZLumo::voice_recognize_result_finish(const std::string&, const std::string&, const std::string&, bool) {}
void ZLumo::voice_recognize_result_finish(const std::string&) {}
void ZLumo::voice_lumo_service_result_finish(const std::string&, const std::string&, bool) {}
void ZLumo::voice_recongize_result_start() {}
void ZLumo::voice_recognize_result_vad_end() {}
void ZLumo::voice_engine_start(std::string) {}
void ZLumo::voice_recongize_result_flush_data(const std::string&) {}
void ZLumo::voice_recongize_result_meter_level(int) {}
void ZLumo::voice_recongize_result_cancel() {}
void ZLumo::voice_recongize_result_error(int, const std::string&) {}
void ZLumo::complete(bool, const char*, int, const char*, int, int) {}
void ZLumo::start_request(HttpRequest*) {}
void ZLumo::voice_synthesize_begin(const std::string&) {}
void ZLumo::voice_synthesize_audio_data(const char*, unsigned, unsigned, const std::string&) {}
void ZLumo::voice_synthesize_finish(const std::string&) {}
void ZLumo::voice_synthesize_failed(int, std::string&, const std::string&) {}
void ZLumo::voice_synthesize_load_failed(int, const std::string&) {}
void ZLumo::msg_send_complete(const std::string&, const std::vector<SmartPointer<LumoMessage>>&) {}
void ZLumo::msg_send_fail() {}
void ZLumo::msg_send_fail_because(const std::string&) {}
void ZLumo::login_callback(bool, const std::string&) {}
void ZLumo::login_err_callback(int, const std::string&) {}
void ZLumo::logout_callback(bool, const std::string&) {}
void ZLumo::onConnect_successs() {}
void ZLumo::onConnect_failed() {}
void ZLumo::onSend_time_out() {}
void ZLumo::onDisconnect() {}
void ZLumo::onSend_requestMessage_callback(bool, const std::string&) {}
void ZLumo::onReceive_new_messages(const std::string&) {}
void ZLumo::onUnbind() {}
void ZLumo::get_link_tarvenid(const std::string&) {}
void ZLumo::get_link_zquss(const std::string&) {}
void ZLumo::get_audition_param(const std::string&) {}
void ZLumo::time_is_up(LumoTimer*) {}

// The object belongs to this function and is shared by all callers, who must not delete it.
ZLumo* ZLumo::get_instance() {
    static ZLumo engine;
    return &engine;
}

// Only the pointer is noted, so a test can check what was set; nothing here calls through it.
void ZLumo::set_callback(IZLumoSDKCallback* callback) { zlumo_test::engine_record().callback = callback; }

// The name is recorded before the refusal is decided, so refused messages are listed too. With
// refuse_next at 2, the first two posts get -1 and the third passes, and posted holds three names.
// On success result is not written, so the caller must have set it beforehand.
void ZLumo::post(ZLumoMessage& message, int* result) {
    auto& record = zlumo_test::engine_record();
    record.posted.push_back(message.get_name());
    if (record.refuse_next > 0) {
        --record.refuse_next;
        *result = -1;
    }
}

// Counted rather than flagged, so a second release can be told from the first.
void ZLumo::release() { ++zlumo_test::engine_record().releases; }

void ZLumo::imLogin(const std::string& token) { zlumo_test::engine_record().logins.push_back(token); }

#ifdef ZL_STAND_IN_VOICE_REQUEST
// Notes the id first, then returns text that depends on the id alone, so a test can match each
// request with its id.
std::string ZLumo::get_voice_chunk_parm(std::string request_id) {
    zlumo_test::add_chunk_request(request_id);
    return zlumo_test::chunk_param_for(request_id);
}
#endif

}  // namespace zlumo
