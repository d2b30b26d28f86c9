/*
 * Wraps one device event for sending: shared request identities first, with a random UUID drawn
 * anew on each call, then the fixed query type and application name, then the event itself.
 */
#include "event_model.h"

#include "core_common.h"
#include "http_utility.h"
#include "lumo_json.h"

namespace zlumo {

void EventModel::get_event_body(std::string& body, std::string& cuid, const std::string& client_msg_id,
                                const std::string& device_event) {
    Json::Value root = assistant_request_members(client_msg_id, HttpUtility::randomUUID(), cuid);
    root["query_type"] = "30";
    root["request_query"] = "";
    root["appname"] = "com.tarven.lumosdk.linux";
    add_json_document(root, "device_event", device_event);
    body = styled_text(root);
}

}  // namespace zlumo
