#pragma once
// The speech SDK's public entry: one speech instance per SDK type ("WakeupCore", "ASRCore",
// "TTSCore" or any module name), a listener per instance, and messages posted to it.
// Results reach the listener on a thread of the SDK's pool, one at a time per instance, in
// posting order; the listener may call set_event_listener on its own instance.
#include <string>

#include "zqs/ZQSSDKMessage.h"
#include "zqs/zqs_export.h"

namespace zqs {

// Called with each result and the data given to set_event_listener; the message is valid
// only during the call.
typedef void (*ZQSpeechSDKEventListener)(ZQSSDKMessage& message, void* data);

class ZQS_EXPORT ZQSpeechSDK {
public:
    // The instance of the type (made on first use), or null with err set; err is left as it
    // was on success.
    static ZQSpeechSDK* get_instance(const std::string& type, std::string& err);
    // Ends the instance: posts still running on it finish first; later posts on the pointer
    // fail with "No main engine for SDK!" until do_cleanup. Releasing twice, or a pointer the
    // SDK did not hand out, only logs an error.
    static void release_instance(ZQSpeechSDK* instance);
    // Resets the SDK's thread pool and frees released instances; for the end of the SDK's
    // use, after every instance was released.
    static void do_cleanup();
    // Log file of the SDK, size in units of 512 KiB (0: never moved aside).
    static void open_log_file(const char* path, int size);
    static void close_log_file();
    static std::string get_sdk_version();
    // The folder outside modules (such as "AudioPlayer") are loaded from, absolute and ending
    // in "/"; null or empty: the folder of libzlumo.so itself. A relative folder loads nothing.
    static void set_module_folder(const char* folder);

    // A null listener switches delivery off.
    virtual void set_event_listener(ZQSpeechSDKEventListener listener, void* data) = 0;
    // Queues the message; err is "OK" when queued, otherwise the reason.
    virtual bool post(ZQSSDKMessage& message, std::string& err) = 0;
    virtual ~ZQSpeechSDK();

protected:
    ZQSpeechSDK() = default;
};

}  // namespace zqs
