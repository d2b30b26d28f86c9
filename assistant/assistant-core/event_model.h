#pragma once
// The body of an assistant event request: the device event wrapped with the request
// identities, the device state and the list of device interfaces.
#include <string>

namespace zlumo {

class EventModel {
public:
    // body: the styled JSON text; cuid: the device identity ("request_uid" and "CUID");
    // device_event: JSON text of the event, left out when empty or not JSON.
    static void get_event_body(std::string& body, std::string& cuid, const std::string& client_msg_id,
                               const std::string& device_event);
};

}  // namespace zlumo
