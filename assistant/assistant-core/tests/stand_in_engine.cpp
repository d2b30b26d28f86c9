#include "stand_in_engine.h"

#include "zlumo_engine.h"

#ifdef ZL_STAND_IN_VOICE_REQUEST
#include "speech_test_support.h"
#endif

namespace zlumo_test {

EngineRecord& engine_record() {
    static EngineRecord record;
    return record;
}

}  // namespace zlumo_test

namespace zlumo {

ZLumo* ZLumo::get_instance() {
    static ZLumo engine;
    return &engine;
}

void ZLumo::set_callback(IZLumoSDKCallback* callback) { zlumo_test::engine_record().callback = callback; }

void ZLumo::post(ZLumoMessage& message, int* result) {
    auto& record = zlumo_test::engine_record();
    record.posted.push_back(message.get_name());
    if (record.refuse_next > 0) {
        --record.refuse_next;
        *result = -1;
    }
}

void ZLumo::release() { ++zlumo_test::engine_record().releases; }

void ZLumo::imLogin(const std::string& token) { zlumo_test::engine_record().logins.push_back(token); }

#ifdef ZL_STAND_IN_VOICE_REQUEST
std::string ZLumo::get_voice_chunk_parm(std::string request_id) {
    zlumo_test::add_chunk_request(request_id);
    return zlumo_test::chunk_param_for(request_id);
}
#endif

}  // namespace zlumo
