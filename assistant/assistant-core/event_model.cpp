#include "event_model.h"

#include "ZLumoDevice.h"
#include "http_utility.h"
#include "json_text.h"
#include "lumo_global.h"
#include "lumo_json.h"

namespace zlumo {

namespace {

std::string setting(const char* key) {
    std::string value;
    Global::get_instance()->get_parameter(key, value);
    return value;
}

void add_document(Json::Value& body, const char* key, const std::string& text) {
    Json::Value value;
    if (parse_json_text(text, value)) body[key] = value;
}

}  // namespace

void EventModel::get_event_body(std::string& body, std::string& cuid, const std::string& client_msg_id,
                                const std::string& device_event) {
    Json::Value root(Json::objectValue);
    root["sample_name"] = "moss_ridge_wireless";
    root["client_msg_id"] = client_msg_id;
    root["service_id"] = HttpUtility::randomUUID();
    root["request_from"] = "0";
    root["request_type"] = "0";
    root["request_uid"] = cuid;
    root["CUID"] = cuid;
    root["debug"] = 0;
    root["operation_system"] = "linux";
    root["operation_system_version"] = "";
    root["from_client"] = "sdk";
    root["query_type"] = "30";
    root["request_query"] = "";
    root["app_ver"] = "2.0.0";
    root["appname"] = "com.tarven.lumosdk.linux";

    DeviceProvider* devices = DeviceProvider::get_instance();
    std::string status, interfaces;
    devices->get_device_status(status);
    devices->get_device_interface(interfaces);
    add_document(root, "device_status", status);
    add_document(root, "device_interface", interfaces);
    add_document(root, "device_event", device_event);

    root["appid"] = setting(ZLUMO_APPID);
    root["appkey"] = setting(ZLUMO_APPKEY);
    root["sdk_ui"] = "no";
    root["ZQUSS"] = setting(ZLUMO_USER_ZQUSS);
    root["_is_from_avs_or_qrn"] = 1;
    body = styled_text(root);
}

}  // namespace zlumo
