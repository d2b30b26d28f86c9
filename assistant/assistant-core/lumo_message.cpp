/*
 * Builds the JSON bodies of assistant requests from a record's fields and the global settings.
 * get_voice_chunk_parm_v2 returns its text directly, while lumoMessagePostBody_v2 also stores the
 * body in post_body. get_message_postBody reads only that stored body, so updateLumoMessage has to
 * run after the fields are set or changed.
 */
#include "LumoMessage.h"

#include "ZLumoDevice.h"
#include "core_common.h"
#include "http_utility.h"
#include "json_text.h"
#include "lumo_global.h"
#include "lumo_json.h"
#include "lumo_log.h"

namespace zlumo {

namespace {

std::string cuid() {
    std::string value;
    Global::get_instance()->get_parameter(ZLUMO_DEVICEID, value, true);
    return value;
}

// The content types the device can show, in a fixed order; null when the setting names none.
Json::Value supported_content_types() {
    std::string text = global_text(ZLUMO_PARAM_KEY_SUPPORTED_CONTENT_TYPE);
    Json::Value types(Json::arrayValue);
    if (text.empty()) {
        types.append("audio");
        types.append("speech");
        return types;
    }
    Json::Value given;
    if (parse_json_text(text, given)) {
        // The order here decides, not the setting's: {"speech":true,"audio":true} gives
        // ["audio","speech"].
        for (const char* name : {"audio", "image", "video", "speech"}) {
            bool on = false;
            if (JsonObject::parse(given, name, &on) && on) types.append(name);
        }
    }
    return types.empty() ? Json::Value() : types;
}

// The members the assistant request and the text query's body share.
Json::Value common_members(const std::string& client_msg_id, const std::string& device) {
    // The message id fills both id arguments here, whereas an event request passes a fresh UUID as
    // the second.
    Json::Value root = assistant_request_members(client_msg_id, client_msg_id, device);
    root["supported_content_type"] = supported_content_types();
    return root;
}

}  // namespace

LumoMessage::LumoMessage() = default;
LumoMessage::~LumoMessage() = default;

void report_null_dereference() { LumoLog::log_error("Tried to dereference a NULL pointer"); }

std::string LumoMessage::get_voice_chunk_parm_v2(std::string client_msg_id) {
    Json::Value root = common_members(client_msg_id, cuid());
    if (HttpUtility::convertIntFromString(global_text(ZLUMO_AIS_SWITCH)) == 1) root["ais_switch"] = 1;
    std::string debug_url = global_text(ZLUMO_DEBUG_WS_URL);
    if (!debug_url.empty()) root["debug_ws_url"] = debug_url;
    std::string debug_token = global_text(ZLUMO_DEBUG_TOKEN);
    if (!debug_token.empty()) root["debug_token"] = debug_token;
    return styled_text(root);
}

std::string LumoMessage::lumoMessagePostBody_v2(std::string& device) {
    // Stored in the record, so building the body again keeps the same id.
    if (client_msg_id.empty()) client_msg_id = HttpUtility::randomUUID();
    Json::Value root = common_members(client_msg_id, device);
    root["request_query"] = request_query;
    if (!speech_id.empty()) root["speech_id"] = speech_id;
    post_body = root;
    return styled_text(root);
}

void LumoMessage::updateLumoMessage() { updatePostBody(); }

void LumoMessage::updatePostBody() {
    std::string device = cuid();
    // The returned text is dropped; the call is made for the post_body it stores.
    lumoMessagePostBody_v2(device);
}

LumoMessage* LumoMessage::cloneMessage() {
    // The caller owns the returned object.
    LumoMessage* copy = new LumoMessage;
    copy->code = code;
    copy->ctime = ctime;
    copy->query_type = query_type;
    copy->id = id;
    copy->client_msg_id = client_msg_id;
    copy->type = type;
    copy->logid = logid;
    copy->speech_id = speech_id;
    copy->request_query = request_query;
    copy->post_body = post_body;
    return copy;
}

std::string LumoMessage::get_message_postBody() const {
    // Empty text means that no body was built yet, which sendHttpMessage treats as nothing to
    // send; styling the null value would hide that.
    return post_body.isNull() ? std::string() : styled_text(post_body);
}

}  // namespace zlumo
