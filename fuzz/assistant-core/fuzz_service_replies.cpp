// The assistant service's replies as their transfers hand them over (a 2xx status, then the
// body): a text query's (the voice road's fallback query takes the same way) judged by the
// message manager, an event's judged by the complete callback and given to the application,
// whose texts must then be UTF-8 (the body of its own request: the bytes as they came). Nothing may throw, crash or read out of bounds, however
// deep, long or broken the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "complete_callback.h"
#include "lumo_json.h"
#include "lumo_message_manager.h"

namespace {

class Answers : public zlumo::MsgSendComplete {
public:
    void msg_send_complete(const std::string& answer, const std::vector<zlumo::SmartPointer<zlumo::LumoMessage>>&) override {
        if (answer.empty()) abort();
    }
    void msg_send_fail() override {}
};

class Application : public zlumo::IZLumoSDKCallback {
public:
    void on_event(zlumo::ZLumoMessage& m) override {
        char* data = nullptr;
        int length = 0;
        m.get_parameter(ZLUMO_PARAM_KEY_HTTP_RESPONSE_ERR_MSG, data, length);
        if (data && length > 0 && !zlumo::is_valid_utf8(data, static_cast<size_t>(length))) abort();
        // The application's own request gets its reply body byte for byte.
        data = nullptr;
        length = 0;
        m.get_parameter(ZLUMO_PARAM_KEY_HTTP_RESPONSE_BODY, data, length);
        if (data && std::string(data, static_cast<size_t>(length < 0 ? 0 : length)) != expected) abort();
    }
    std::string expected;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Answers answers;
    static Application application;
    static CompleteCallback events;
    static zlumo::LumoMessageManager* manager = [] {
        zlumo::LumoMessageManager* m = zlumo::LumoMessageManager::sharedInstance();
        m->set_send_msg_callback(&answers);
        events.set_callback(&application);
        return m;
    }();
    static const std::string headers = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";
    const char* body = reinterpret_cast<const char*>(data);
    const int length = static_cast<int>(size);
    manager->complete(true, headers.data(), static_cast<int>(headers.size()), body, length, 1);
    events.complete(true, headers.data(), static_cast<int>(headers.size()), body, length, 0);
    // The application's own request, whose body is handed on as the bytes that came.
    application.expected.assign(body, size);
    events.complete(true, headers, std::string(body, size), 200, 2, std::string(body, size), "token");
    return 0;
}
