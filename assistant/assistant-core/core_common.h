#pragma once
// Small pieces the assistant core's request builders and managers share.
#include <string>

#include <sys/time.h>

#include <json/json.h>

namespace zlumo {

// The text setting under a key in the global store; empty when it is not set.
std::string global_text(const char* key);

// Now on the monotonic clock, as a timeval for the managers' time stamps.
timeval monotonic_timeval();

// Sets body[key] to the document the text holds; leaves the body alone when it is not JSON.
void add_json_document(Json::Value& body, const char* key, const std::string& text);

// The members every assistant request body carries: the fixed client description, the
// device's id, the credentials from the settings and the registry's status and interface
// documents.
Json::Value assistant_request_members(const std::string& client_msg_id, const std::string& service_id,
                                      const std::string& device);

// Marks the calling thread, while it lives, as one that delivers a result of the speech SDK
// (its pool threads): what would wait for that pool is not done there.
class SpeechListenerScope {
public:
    SpeechListenerScope();
    ~SpeechListenerScope();
    SpeechListenerScope(const SpeechListenerScope&) = delete;
    SpeechListenerScope& operator=(const SpeechListenerScope&) = delete;
};

// True inside a SpeechListenerScope on this thread.
bool in_speech_listener();

}  // namespace zlumo
