#pragma once
// JSON text in and out of the assistant core's documents.
#include <string>

#include <json/json.h>

// parse_json_text, the one reader of outside JSON, is the runtime's: every layer reads with it.
#include "lumo_json.h"

namespace zlumo {

// The styled text of a body for a log: its credentials ("ZQUSS", "appkey", "debug_token")
// are left out.
std::string loggable_text(const Json::Value& body);

}  // namespace zlumo
