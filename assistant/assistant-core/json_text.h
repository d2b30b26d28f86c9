#pragma once
// JSON text in and out of the assistant core's documents.
#include <string>

#include <json/json.h>

namespace zlumo {

// True with the value when the text is JSON; false, and nothing thrown, otherwise.
bool parse_json_text(const std::string& text, Json::Value& out);

// The styled text of a body for a log: its credentials ("ZQUSS", "appkey", "debug_token")
// are left out.
std::string loggable_text(const Json::Value& body);

}  // namespace zlumo
