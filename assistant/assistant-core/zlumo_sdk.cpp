#include <cstring>
#include <mutex>
#include <string>

#include "ZLumoSDK.h"
#include "lumo_global.h"
#include "lumo_http.h"
#include "lumo_log.h"
#include "lumo_thread_pool.h"
#include "zlumo_engine.h"

namespace zlumo {

namespace {

// Creation and release are serialised here; posts may come from any thread, but none may run
// while release deletes the client.
std::mutex g_facade_lock;
ZLumoSDK* g_facade = nullptr;

// Commands posted many times a second, or carrying device data, are not logged.
bool quiet(const char* name) {
    return !strcmp(name, ZLUMO_CMD_AUDIORECORDER_PCM_STREAM_BUFFER) || !strcmp(name, ZLUMO_CMD_SET_WRITE_FILE_CONFIG) ||
           !strcmp(name, ZLUMO_DEVICE_INFO);
}

}  // namespace

ZLumo* createZLumo() {
    if (!&ZLumo::get_instance) return nullptr;
    return ZLumo::get_instance();
}

ZLumoSDK::ZLumoSDK() {
    // A client made anew after a release: the pools take work again.
    ThreadPoolDispatcher::reopen();
    http_global_init();
}

ZLumoSDK::~ZLumoSDK() { http_global_cleanup(); }

ZLumoSDK* ZLumoSDK::get_instance() {
    std::lock_guard<std::mutex> lock(g_facade_lock);
    if (!g_facade) g_facade = new ZLumoSDK;
    return g_facade;
}

int ZLumoSDK::init(const char* appid, const char* appkey, const char* deviceid, const char* token) {
    if (!appid || !appkey || !deviceid) return -1;
    // As post: memory running out fails the call, never the application.
    try {
        Global* settings = Global::get_instance();
        settings->set_parameter(ZLUMO_APPID, std::string(appid));
        settings->set_parameter(ZLUMO_APPKEY, std::string(appkey));
        settings->set_parameter(ZLUMO_DEVICEID, std::string(deviceid));
        if (ZLumo* engine = createZLumo()) {
            engine->set_work_state(WORK_STATE_READY);
            engine->imLogin(token ? std::string(token) : std::string());
        }
        return ZLUMO_POST_SUCCESS;
    } catch (...) {
        log_caught_exception("ZLumoSDK::init");
    }
    return -1;
}

void ZLumoSDK::set_event_lisner(IZLumoSDKCallback* callback) {
    if (ZLumo* engine = createZLumo()) engine->set_callback(callback);
}

void ZLumoSDK::post(ZLumoMessage& message, int* result) {
    if (!result) return;
    // No exception leaves the entry point: a failed allocation (or a JSON accessor's throw) on
    // the caller's thread fails this post with -1, logged without allocating.
    try {
        const char* name = message.get_name();
        if (!name) {
            *result = -1;
            return;
        }
        const std::string text = name;  // the engine may rename the message
        const bool logged = !quiet(name);
        if (logged) LumoLog::print_log("before post() --------, post message name ===== " + text + "\n");
        *result = ZLUMO_POST_SUCCESS;
        ZLumo* engine = createZLumo();
        if (engine)
            engine->post(message, result);
        else
            *result = -1;
        // The command was taken (or refused) already: a failure to log it changes nothing.
        try {
            if (logged) LumoLog::print_log("after post() --------, post message name ===== " + text + "\n");
        } catch (...) {
        }
    } catch (...) {
        *result = -1;
        log_caught_exception("ZLumoSDK::post");
    }
}

void ZLumoSDK::release() {
    // Inside a callback the client would wait for that very call: refused, the client stays.
    if (&ZLumo::in_application_callback && ZLumo::in_application_callback()) {
        LumoLog::log_error("ZLumoSDK::release refused: called from inside a callback of the client");
        return;
    }
    ZLumoSDK* facade;
    {
        std::lock_guard<std::mutex> lock(g_facade_lock);
        facade = g_facade;
        g_facade = nullptr;
    }
    if (!facade) return;
    // Every transfer ends (queued ones dropped, running ones aborted, workers joined) before
    // the engine goes, so no completion reaches it while it is taken apart ...
    ThreadPoolDispatcher::stop_all(kTransferStopBoundMs);
    // The engine's release detaches the speech SDK's listeners and waits for the deliveries in
    // progress ...
    if (ZLumo* engine = createZLumo()) engine->release();
    // ... then what it started ends too, and the pools stay closed: a late delivery of a layer
    // that outlives the client (synthesis, timers, the push channel) posts nothing once this
    // returns, and reaches no pool that is gone. Then libcurl's global state goes.
    ThreadPoolDispatcher::close(kTransferStopBoundMs);
    delete facade;
}

}  // namespace zlumo
