// What a push server answers on the request route, handed to the push socket's middle layer the
// way the socket's network thread hands it: the reply judged by its own "status", a batch of
// messages filtered by their ids and passed on. Nothing may throw, crash or read out of bounds,
// however deep, long or broken the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "zlumo_middle_im_socket.h"

namespace {

class Listener : public ZLumoIMSocketListener {
public:
    void onConnect_Success(int, const std::string&) override {}
    void onDisconnect(int, const std::string&) override {}
    void send_Success(int, const std::string&, const std::string&) override {}
    void onReceive_newMessage(const std::string&) override {}
    void kickDisconnect(std::string) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Listener listener;
    // No write folder: the message ids stay in memory.
    static ZLumoMiddleImSocket* middle = [] {
        ZLumoMiddleImSocket* m = ZLumoMiddleImSocket::get_instance(5);
        m->set_imSocket_listener(&listener);
        return m;
    }();
    const std::string text(reinterpret_cast<const char*>(data), size);
    middle->send_Success(0, ZLumoMiddleImSocket::kRequestRoute, text);
    middle->filter_msg(text);
    return 0;
}
