#pragma once
// The device models the application keeps so that every assistant request describes what the
// device is doing: a registry of devices, five of them built in, each keeping a copy of its
// state, printing it as a JSON fragment and turning an event record into an event document.
#include <cstdint>
#include <mutex>
#include <string>

#include <json/json.h>

#include "ZLumoSDK.h"

namespace zlumo {

enum DeviceName : int {
    DEVICE_AUDIO_PLAYER = 0,        // "AudioPlayer"
    DEVICE_SPEAKER = 1,             // "Speaker"
    DEVICE_SPEECH_SYNTHESIZER = 2,  // "SpeechSynthesizer"
    DEVICE_ALERTS = 3,              // "Alerts"
    DEVICE_HTTP = 4,                // "ai.lumoos.device_interface.http"
    // Any other value (the type holds every int) is made by the application's DeviceCreater.
};

enum DeviceEventType {
    EVENT_PLAYBACK_STARTED = 0,
    EVENT_PLAYBACK_STOPPED = 1,
    EVENT_PLAYBACK_FINISHED = 2,
    EVENT_PROGRESS_REPORT_INTERVAL_ELAPSED = 3,
    EVENT_PLAYBACK_NEARLY_FINISHED = 4,
    EVENT_VOLUME_CHANGED = 5,
    EVENT_MUTE_CHANGED = 6,
    EVENT_SPEECH_STARTED = 7,
    EVENT_SPEECH_FINISHED = 8,
    EVENT_SPEECH_STOPPED = 9,
    EVENT_SET_ALERT_SUCCEEDED = 10,
    EVENT_SET_ALERT_FAILED = 11,
    EVENT_DELETE_ALERT_SUCCEEDED = 12,
    EVENT_DELETE_ALERT_FAILED = 13,
    EVENT_ALERT_STARTED = 14,
    EVENT_ALERT_STOPED = 15,
    EVENT_HTTP_REQUEST_SUCCEEDED = 16,
    EVENT_HTTP_REQUEST_FAILED = 17,
};

// Activities: 0 idle, 1 playing, 2 paused (player) or finished (synthesizer), 3 finished
// (player), 4 stopped (player).
struct AudioPlayer {
    int32_t offset_ms = -1;
    const char* token = "";
    int32_t token_len = 0;
    int32_t activity = 0;
};

struct Speaker {
    int32_t volume = 0;
    bool muted = false;
};

struct SpeechSynthesizer {
    const char* token = "";
    int32_t offset_ms = -1;
    int32_t token_len = 0;
    int32_t activity = 0;
};

struct Alerts_Device_Status {
    std::string status;  // the alerts state as JSON text
};

// The state the application hands to the devices; each device copies its own member.
struct DeviceStatus {
    AudioPlayer player;
    Speaker speaker;
    SpeechSynthesizer synthesizer;
    Alerts_Device_Status alerts;
};

// An event the application reports; each device reads only its own members. Texts given by
// pointer must stay valid for the call; the message id (the alerts token for Alerts) is required.
struct DeviceEvent {
    int32_t reserved = 0;
    int32_t type = 0;
    const char* message_id = nullptr;
    struct {
        const char* token = nullptr;
        int32_t offset_ms = -1;
    } player;
    struct {
        const char* token = nullptr;
    } synthesizer;
    struct {
        int32_t volume = 0;
        bool muted = false;
    } speaker;
    struct {
        const char* token = nullptr;
    } alerts;
    struct {
        std::string token;
        std::string code;
        Json::Value headers;
        Json::Value body;
    } http_succeeded;
    struct {
        std::string token;
        std::string reason;
        std::string error_message;
    } http_failed;
};

// Base of every device, the built-in ones and the application's own. Its mutex guards the
// device's state.
class ZLUMO_EXPORT Device {
public:
    Device();
    explicit Device(const char* name);
    virtual ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    virtual void insert_status(const DeviceStatus& status) = 0;
    // The state as a JSON fragment (empty text when the device reports none).
    virtual void get_status(std::string& out) = 0;
    // The event as a JSON document with "header" and "payload".
    virtual void parse_event(const DeviceEvent& event, std::string& out) = 0;
    virtual std::string get_name();

protected:
    std::mutex m_mutex;
    std::string m_name;
};

// Implemented by the application for device names beyond the built-in ones. The registry owns
// (and deletes) what it returns; it never deletes the creator.
class ZLUMO_EXPORT DeviceCreater {
public:
    virtual Device* create_device(DeviceName name) = 0;

protected:
    ~DeviceCreater() = default;
};

struct DeviceInternalProvider;

// The process-wide registry of devices, one per name. Any thread may call it; the lock order
// is the registry's lock, then a device's.
class ZLUMO_EXPORT DeviceProvider {
public:
    static DeviceProvider* get_instance();
    // Deletes the registry and its devices; the next get_instance makes a new, empty one.
    static void destroy();

    // True when the device is registered (a name already registered keeps its device).
    bool add_device(DeviceName name);
    void remove_device(DeviceName name);
    // Set before adding devices of the application's own names; null clears it.
    void set_device_creater(DeviceCreater* creater);
    void add_device_status(DeviceName name, const DeviceStatus& status);
    // The "device_status" document; out untouched when it would be empty.
    void get_device_status(std::string& out);
    // The "device_interface" document; out untouched when no device is registered.
    void get_device_interface(std::string& out);
    void get_device_event(DeviceName name, const DeviceEvent& event, std::string& out);

private:
    DeviceProvider();
    ~DeviceProvider();
    DeviceProvider(const DeviceProvider&) = delete;
    DeviceProvider& operator=(const DeviceProvider&) = delete;

    DeviceInternalProvider* m_devices;
    std::mutex m_mutex;
    DeviceCreater* m_creater = nullptr;
};

}  // namespace zlumo
