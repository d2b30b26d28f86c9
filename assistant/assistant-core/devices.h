#pragma once
// The five built-in devices: their own copies of the state they report, their state
// fragments and their event documents.
#include <string>

#include "ZLumoDevice.h"

namespace zlumo {

// A token copied out of a status record: token_len bytes, absent when the length is 0.
struct HeldToken {
    bool held = false;
    std::string text;
    void assign(const char* token, int32_t length);
};

// What the player and the synthesizer report alike: a token, an offset and an activity.
struct PlaybackState {
    int32_t offset_ms = -1;
    HeldToken token;
    int32_t activity = 0;
    void assign(const char* token_text, int32_t token_len, int32_t offset, int32_t new_activity);
    // The state fragment, the activity named from the device's own table.
    std::string fragment(const char* const* activities, size_t count) const;
};

struct InternalAudioPlayer : PlaybackState {};

struct InternalSpeaker {
    int32_t volume = 0;
    bool muted = false;
};

struct InternalSynthesizer : PlaybackState {};

struct InternalAlerts {
    std::string status;
};

class AudioPlayerDevice : public Device {
public:
    AudioPlayerDevice();
    void insert_status(const DeviceStatus& status) override;
    void get_status(std::string& out) override;
    void parse_event(const DeviceEvent& event, std::string& out) override;

private:
    InternalAudioPlayer m_state;
};

class SpeakerDevice : public Device {
public:
    SpeakerDevice();
    void insert_status(const DeviceStatus& status) override;
    void get_status(std::string& out) override;
    void parse_event(const DeviceEvent& event, std::string& out) override;

private:
    InternalSpeaker m_state;
};

class SpeechSynthesizerDevice : public Device {
public:
    SpeechSynthesizerDevice();
    void insert_status(const DeviceStatus& status) override;
    void get_status(std::string& out) override;
    void parse_event(const DeviceEvent& event, std::string& out) override;

private:
    InternalSynthesizer m_state;
};

class AlertsDevice : public Device {
public:
    AlertsDevice();
    void insert_status(const DeviceStatus& status) override;
    void get_status(std::string& out) override;
    void parse_event(const DeviceEvent& event, std::string& out) override;

private:
    InternalAlerts m_state;
};

class HttpDevice : public Device {
public:
    HttpDevice();
    void insert_status(const DeviceStatus& status) override;
    void get_status(std::string& out) override;
    void parse_event(const DeviceEvent& event, std::string& out) override;
};

// The built-in device of a name 0 to 4, or null.
Device* make_builtin_device(DeviceName name);

}  // namespace zlumo
