// The push token service's reply, taken by the push channel's manager as its transfer hands it
// over (a 2xx status, then the body), and a server's kick text read for its reason. The channel
// is closed first, so that a server list in the reply is read but never connected to.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lumo_im_message_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static LumoImMessageManager* manager = [] {
        LumoImMessageManager* m = LumoImMessageManager::get_instance();
        m->close();
        return m;
    }();
    static const std::string headers = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";
    const char* body = reinterpret_cast<const char*>(data);
    manager->complete(true, headers.data(), static_cast<int>(headers.size()), body, static_cast<int>(size), 0);
    manager->kickDisconnect(std::string(body, size));
    return 0;
}
