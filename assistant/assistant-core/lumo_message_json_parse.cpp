/*
 * Turns an assistant's answer into a LumoMessage. Both entry points, one for text and one for
 * parsed JSON, let only an answer with "status" 0 through to parseResponse. That method reads the
 * members through getValueFromKey, which gives a null value for a missing one.
 */
#include "LumoMessage.h"
#include "json_text.h"
#include "lumo_json.h"

namespace zlumo {

namespace {

// True when the answer carries "status" 0, the mark of an answer worth reading.
bool answered(const Json::Value& answer) {
    int status = -1;
    return JsonObject::parse(answer, "status", &status) && status == 0;
}

std::string text_member(LumoMessageJsonParse& parser, const Json::Value& object, const char* key) {
    std::string out;
    JsonParser::parse(parser.getValueFromKey(object, key), &out);
    return out;
}

}  // namespace

LumoMessageJsonParse::LumoMessageJsonParse() = default;
LumoMessageJsonParse::~LumoMessageJsonParse() = default;

SmartPointer<LumoMessage> LumoMessageJsonParse::jsonParseMessage(const std::string& text) {
    Json::Value answer;
    // Unreadable text and a refused status both end in an empty pointer, so the caller has to test
    // it.
    if (!parse_json_text(text, answer) || !answered(answer)) return SmartPointer<LumoMessage>();
    return SmartPointer<LumoMessage>(parseResponse(answer));
}

std::vector<SmartPointer<LumoMessage>> LumoMessageJsonParse::jsonParse(const Json::Value& answer) {
    // Holds one record at most; it stays empty when the status is not 0.
    std::vector<SmartPointer<LumoMessage>> records;
    if (answered(answer)) records.push_back(SmartPointer<LumoMessage>(parseResponse(answer)));
    return records;
}

LumoMessage* LumoMessageJsonParse::parseResponse(const Json::Value& answer) {
    // Handed out as a raw pointer; both callers wrap it in a SmartPointer at once.
    LumoMessage* record = new LumoMessage;
    record->id = text_member(*this, answer, "id");
    record->client_msg_id = text_member(*this, answer, "service_id");
    record->logid = text_member(*this, answer, "logid");
    int ctime = 0;
    JsonParser::parse(getValueFromKey(answer, "ctime"), &ctime);
    record->ctime = ctime;
    record->type = text_member(*this, answer, "type");
    record->directives = getValueFromKey(answer, "directives");
    // Null when there is no speech; the two reads below then get null too, as getValueFromKey
    // refuses a non-object.
    Json::Value speech = getValueFromKey(answer, "speech");
    record->speech_type = text_member(*this, speech, "type");
    record->speech_content = text_member(*this, speech, "content");
    return record;
}

Json::Value LumoMessageJsonParse::getValueFromKey(const Json::Value& object, const std::string& key) {
    // The type test comes first because isMember on a string or number is an error in JsonCpp.
    if (!object.isObject() || object.empty() || key.empty() || !object.isMember(key)) return Json::Value();
    return object[key];
}

}  // namespace zlumo
