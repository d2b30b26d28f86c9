/*
 * Holds helpers shared by the request builders, and two markers of what the current thread is
 * doing. The markers are thread-local and are set and undone by scope objects, so each thread sees
 * only its own state and needs no lock. The request helper gathers fixed members, settings and the
 * device registry's documents into one JSON object.
 */
#include "core_common.h"

#include <ctime>

#include "ZLumoDevice.h"
#include "json_text.h"
#include "lumo_global.h"
#include "zlumo_notices.h"

namespace zlumo {

namespace {
// A depth and not a flag: with two nested scopes, the end of the inner one takes it from 2 to 1
// and the thread still counts as delivering.
thread_local int t_speech_listener_depth = 0;
}  // namespace

SpeechListenerScope::SpeechListenerScope() { ++t_speech_listener_depth; }
SpeechListenerScope::~SpeechListenerScope() { --t_speech_listener_depth; }
bool in_speech_listener() { return t_speech_listener_depth > 0; }

std::string global_text(const char* key) {
    std::string value;
    Global::get_instance()->get_parameter(key, value);
    return value;
}

timeval monotonic_timeval() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    timeval out{};
    out.tv_sec = now.tv_sec;
    // Nanoseconds are cut to whole microseconds: 1999 becomes 1. The clock does not follow the
    // time of day, so these stamps serve for differences only.
    out.tv_usec = now.tv_nsec / 1000;
    return out;
}

void add_json_document(Json::Value& body, const char* key, const std::string& text) {
    Json::Value value;
    if (parse_json_text(text, value)) body[key] = value;
}

Json::Value assistant_request_members(const std::string& client_msg_id, const std::string& service_id,
                                      const std::string& device) {
    Json::Value root(Json::objectValue);
    root["sample_name"] = "moss_ridge_wireless";
    root["client_msg_id"] = client_msg_id;
    root["service_id"] = service_id;
    root["request_from"] = "0";
    root["request_type"] = "0";
    root["request_uid"] = device;
    root["CUID"] = device;
    root["debug"] = 0;
    root["operation_system"] = "linux";
    root["operation_system_version"] = "";
    root["from_client"] = "sdk";
    root["app_ver"] = "2.0.0";

    DeviceProvider* devices = DeviceProvider::get_instance();
    // With no registered devices both texts stay empty. Empty text is not JSON, so the two members
    // are then missing from the body.
    std::string status, interfaces;
    devices->get_device_status(status);
    devices->get_device_interface(interfaces);
    add_json_document(root, "device_status", status);
    add_json_document(root, "device_interface", interfaces);

    root["appid"] = global_text(ZLUMO_APPID);
    root["appkey"] = global_text(ZLUMO_APPKEY);
    root["sdk_ui"] = "no";
    root["ZQUSS"] = global_text(ZLUMO_USER_ZQUSS);
    root["_is_from_avs_or_qrn"] = 1;
    return root;
}

}  // namespace zlumo

namespace zlumo {

namespace {
thread_local NoticeKind t_delivering = NoticeKind::None;
}  // namespace

const char* notice_kind_name(NoticeKind kind) {
    switch (kind) {
// Expands to one case per listed kind and returns the kind's own identifier as text. None has its
// own case below, so adding it to the list would be a duplicate case and fail to compile.
#define ZLUMO_NOTICE_CASE(name) \
    case NoticeKind::name:      \
        return #name;
        ZLUMO_NOTICE_KINDS(ZLUMO_NOTICE_CASE)
#undef ZLUMO_NOTICE_CASE
        case NoticeKind::None:
            break;
    }
    return "None";
}

NoticeKind delivering_notice() { return t_delivering; }

// Remembers the kind that was being delivered, so that a notice raised inside another restores the
// outer kind when it ends. Scopes must therefore end on their own thread, innermost first.
NoticeScope::NoticeScope(NoticeKind kind) : m_outer(t_delivering) { t_delivering = kind; }
NoticeScope::~NoticeScope() { t_delivering = m_outer; }

}  // namespace zlumo
