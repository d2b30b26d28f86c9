#pragma once
// What the facade uses of the main object. Until the main object is part of the library it
// is referenced weakly: a program that provides it (the tests' stand-in) gets it, and
// without one the facade refuses every command.
#include <string>

#include "ZLumoSDK.h"

namespace zlumo {

class ZLumo {
public:
    static ZLumo* get_instance() __attribute__((weak));
    void set_callback(IZLumoSDKCallback* callback) __attribute__((weak));
    // Handles one command; may set *result to -1.
    void post(ZLumoMessage& message, int* result) __attribute__((weak));
    void release() __attribute__((weak));
    // Logs the push channel in: a non-empty token is exchanged for the session cookie, an
    // empty one uses the stored cookie.
    void imLogin(const std::string& token) __attribute__((weak));
    // The assistant request for a voice query (with the device documents), sent as the
    // recognition request's chunk parameter.
    std::string get_voice_chunk_parm(std::string request_id) __attribute__((weak));
};

// What the speech state machine uses of the synthesis manager, referenced weakly in the same
// way: without it the folder is not handed on.
class TTSManager {
public:
    static TTSManager* get_instance() __attribute__((weak));
    void set_tts_resource_file_path(const std::string& folder) __attribute__((weak));
};

// The main object, or null while none is present.
ZLumo* createZLumo();

}  // namespace zlumo
