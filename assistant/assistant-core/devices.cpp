/*
 * Implements the built-in devices, which turn plain status and event structures into the JSON
 * texts used in assistant requests. insert_status stores a copy of the last reported state and
 * get_status renders it, both under the device's mutex because they may come from different
 * threads. parse_event works from the event it is given and the device's name alone, so it neither
 * takes the mutex nor changes the stored state. The factory at the end maps a device name to its
 * class.
 */
#include "devices.h"

#include <iterator>

#include "lumo_json.h"

namespace zlumo {

namespace {

// Indexed by the reported activity number, so the order matters. The two tables differ: 2 means
// PAUSED for the player but FINISHED for the synthesizer.
const char* const kPlayerActivity[] = {"IDEL", "PLAYING", "PAUSED", "FINISHED", "STOPPED"};
const char* const kSynthesizerActivity[] = {"IDEL", "PLAYING", "FINISHED"};


// The event's name among the device's own, by type; empty for a type it does not know.
template <size_t N>
const char* event_name(int32_t type, int32_t first, const char* const (&names)[N]) {
    // The lower bound is tested first, so the difference is not negative when it becomes an
    // unsigned index. With two names, first gives names[0], first + 1 gives names[1] and first + 2
    // gives the empty text.
    return type >= first && static_cast<size_t>(type - first) < N ? names[type - first] : "";
}

const char* text_or_empty(const char* text) { return text ? text : ""; }

// {"header": {"namespace", "name"[, "message_id"]}, "payload": ...} in styled form.
std::string event_document(const std::string& device, const char* name, const char* message_id, bool with_id,
                           const Json::Value& payload) {
    Json::Value header;
    header["namespace"] = device;
    header["name"] = name;
    if (with_id) header["message_id"] = text_or_empty(message_id);
    Json::Value document;
    // A payload into which the caller put nothing is a null value and is written as null, not as
    // an empty object.
    document["header"] = header;
    document["payload"] = payload;
    return styled_text(document);
}

}  // namespace

// Copies exactly length bytes, so the token needs no terminator and the caller's buffer may go
// away afterwards: "abcdef" with length 3 is held as "abc". A null pointer or a length of 0 or
// less means no token and also drops the one held before.
void HeldToken::assign(const char* token, int32_t length) {
    held = token && length > 0;
    text = held ? std::string(token, static_cast<size_t>(length)) : std::string();
}

// Replaces all three values together; a report without a token does not keep the token of the
// previous one.
void PlaybackState::assign(const char* token_text, int32_t token_len, int32_t offset, int32_t new_activity) {
    token.assign(token_text, token_len);
    offset_ms = offset;
    activity = new_activity;
}

std::string PlaybackState::fragment(const char* const* activities, size_t count) const {
    Json::Value state(Json::objectValue);
    // A negative offset means that none is known and leaves the member out, while 0 is a real
    // position and is written.
    if (offset_ms >= 0) state["offset_ms"] = offset_ms;
    if (token.held) state["token"] = token.text;
    // The member is present even for an activity outside the table, then with empty text. Offset
    // -1, no token and activity 1 with the player's table give just {"player_activity":
    // "PLAYING"}.
    state["player_activity"] = activity >= 0 && static_cast<size_t>(activity) < count ? activities[activity] : "";
    return styled_text(state);
}

Device::Device() = default;

// A std::string must not be built from a null pointer, so a null name becomes the empty one.
Device::Device(const char* name) : m_name(name ? name : "") {}

Device::~Device() = default;

std::string Device::get_name() { return m_name; }

AudioPlayerDevice::AudioPlayerDevice() : Device("AudioPlayer") {}

void AudioPlayerDevice::insert_status(const DeviceStatus& status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const AudioPlayer& p = status.player;
    m_state.assign(p.token, p.token_len, p.offset_ms, p.activity);
}

void AudioPlayerDevice::get_status(std::string& out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    out = m_state.fragment(kPlayerActivity, std::size(kPlayerActivity));
}

void AudioPlayerDevice::parse_event(const DeviceEvent& event, std::string& out) {
    // The order has to follow the event constants counting up from EVENT_PLAYBACK_STARTED, since
    // the name is found by distance from it. The same holds for the name tables of the other
    // devices and their first constants.
    static const char* const kNames[] = {"PlaybackStarted", "PlaybackStopped", "PlaybackFinished",
                                         "ProgressReportIntervalElapsed", "PlaybackNearlyFinished"};
    Json::Value payload;
    // Here the token is read up to its terminator, unlike the status token, which comes with a
    // length.
    if (event.player.token) payload["token"] = event.player.token;
    if (event.player.offset_ms >= 0) payload["offset_ms"] = event.player.offset_ms;
    out = event_document(m_name, event_name(event.type, EVENT_PLAYBACK_STARTED, kNames), event.message_id, true,
                         payload);
}

SpeakerDevice::SpeakerDevice() : Device("Speaker") {}

void SpeakerDevice::insert_status(const DeviceStatus& status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state.volume = status.speaker.volume;
    m_state.muted = status.speaker.muted;
}

void SpeakerDevice::get_status(std::string& out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Json::Value state;
    state["volume"] = m_state.volume;
    state["muted"] = m_state.muted;
    out = styled_text(state);
}

void SpeakerDevice::parse_event(const DeviceEvent& event, std::string& out) {
    static const char* const kNames[] = {"VolumeChanged", "MuteChanged"};
    Json::Value payload;
    payload["volume"] = event.speaker.volume;
    // The volume goes out with both events, the mute state only when it is what changed.
    if (event.type == EVENT_MUTE_CHANGED) payload["muted"] = event.speaker.muted;
    out = event_document(m_name, event_name(event.type, EVENT_VOLUME_CHANGED, kNames), event.message_id, true,
                         payload);
}

SpeechSynthesizerDevice::SpeechSynthesizerDevice() : Device("SpeechSynthesizer") {}

void SpeechSynthesizerDevice::insert_status(const DeviceStatus& status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const SpeechSynthesizer& p = status.synthesizer;
    m_state.assign(p.token, p.token_len, p.offset_ms, p.activity);
}

void SpeechSynthesizerDevice::get_status(std::string& out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    out = m_state.fragment(kSynthesizerActivity, std::size(kSynthesizerActivity));
}

void SpeechSynthesizerDevice::parse_event(const DeviceEvent& event, std::string& out) {
    static const char* const kNames[] = {"SpeechStarted", "SpeechFinished", "SpeechStopped"};
    Json::Value payload;
    // Without a token the payload stays null; the offset is not part of this device's events.
    if (event.synthesizer.token) payload["token"] = event.synthesizer.token;
    out = event_document(m_name, event_name(event.type, EVENT_SPEECH_STARTED, kNames), event.message_id, true,
                         payload);
}

AlertsDevice::AlertsDevice() : Device("Alerts") {}

void AlertsDevice::insert_status(const DeviceStatus& status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state.status = status.alerts.status;
}

void AlertsDevice::get_status(std::string& out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The stored text is handed on as it is, with no JSON built around it, so the registry
    // includes it only if it parses as JSON itself.
    out = m_state.status;
}

void AlertsDevice::parse_event(const DeviceEvent& event, std::string& out) {
    static const char* const kNames[] = {"SetAlertSucceeded",   "SetAlertFailed", "DeleteAlertSucceeded",
                                         "DeleteAlertFailed",   "AlertStarted",   "AlertStoped"};
    Json::Value payload;
    payload["token"] = text_or_empty(event.alerts.token);
    // Alone among these devices, this one leaves message_id out of the header when the event has
    // none; the others write it as empty text.
    out = event_document(m_name, event_name(event.type, EVENT_SET_ALERT_SUCCEEDED, kNames), event.message_id,
                         event.message_id != nullptr, payload);
}

HttpDevice::HttpDevice() : Device("ai.lumoos.device_interface.http") {}

void HttpDevice::insert_status(const DeviceStatus&) {}

// There is no state to report. The cleared text does not parse as JSON, which keeps this device
// out of the registry's status document.
void HttpDevice::get_status(std::string& out) { out.clear(); }

void HttpDevice::parse_event(const DeviceEvent& event, std::string& out) {
    static const char* const kNames[] = {"HttpRequestSucceeded", "HttpRequestFailed"};
    Json::Value payload;
    // The type decides which part of the event is read. For any other type neither part is
    // touched, and the document goes out with an empty name and a null payload.
    if (event.type == EVENT_HTTP_REQUEST_SUCCEEDED) {
        payload["token"] = event.http_succeeded.token;
        payload["code"] = event.http_succeeded.code;
        payload["headers"] = event.http_succeeded.headers;
        payload["body"] = event.http_succeeded.body;
    } else if (event.type == EVENT_HTTP_REQUEST_FAILED) {
        payload["token"] = event.http_failed.token;
        payload["reason"] = event.http_failed.reason;
        payload["error_message"] = event.http_failed.error_message;
    }
    out = event_document(m_name, event_name(event.type, EVENT_HTTP_REQUEST_SUCCEEDED, kNames), event.message_id,
                         true, payload);
}

// Gives a new object that the caller must delete. Null for an unknown name is what makes the
// registry turn to the application's own device creater.
Device* make_builtin_device(DeviceName name) {
    switch (name) {
        case DEVICE_AUDIO_PLAYER:
            return new AudioPlayerDevice;
        case DEVICE_SPEAKER:
            return new SpeakerDevice;
        case DEVICE_SPEECH_SYNTHESIZER:
            return new SpeechSynthesizerDevice;
        case DEVICE_ALERTS:
            return new AlertsDevice;
        case DEVICE_HTTP:
            return new HttpDevice;
    }
    return nullptr;
}

}  // namespace zlumo
