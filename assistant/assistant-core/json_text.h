#pragma once
// JSON text in and out of the assistant core's documents.
#include <string>

#include <json/json.h>

namespace zlumo {

// True with the value when the text is JSON; false, and nothing thrown, otherwise.
bool parse_json_text(const std::string& text, Json::Value& out);

}  // namespace zlumo
