#include "stand_in_engine.h"

#include "zlumo_engine.h"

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

}  // namespace zlumo
