#pragma once
// The assistant client's public surface: the facade through which the device application
// initialises the client and posts every command, the message that carries commands in and
// notifications out, the application's callback interface and the exported names.
// docs/api.md describes every command, its keys, its answer and the notices that follow.
#include <cstdint>

#define ZLUMO_EXPORT __attribute__((visibility("default")))

// Result of a post that was taken.
extern ZLUMO_EXPORT const int ZLUMO_POST_SUCCESS;

// Commands: the name of a posted message. Text keys are given with their length; the
// answer of post is ZLUMO_POST_SUCCESS or ZLUMO_POST_FAILED; what the command starts reports
// later through the callback.
// Reads config.json, makes the speech engines and loads the synthesis voice. A config.json
// that cannot be read or parsed is told as final ZLUMO_FINAL_CODE_START_FAILED, a wake-up
// model that does not load as final ZLUMO_FINAL_CODE_SPEECH_FAILED "唤醒失败", once each.
extern ZLUMO_EXPORT const char* const ZLUMO_CMD_START;
// Reserved: does nothing.
extern ZLUMO_EXPORT const char* const ZLUMO_CMD_STOP;
// ZLUMO_PARAM_KEY_AFTER_WAKE_UP (ZLUMO_AFTER_WAKE_UP_*).
extern ZLUMO_EXPORT const char* const ZLUMO_CMD_CHANGE_AFTER_WAKE_UP;
// ZLUMO_PARAM_KEY_OPEN_SPEECH_ENGINE (ZLUMO_SPEECH_ENGINE_STATE_*): where audio goes.
extern ZLUMO_EXPORT const char* const ZLUMO_CMD_OPEN_SPEECH_ENGINE;
// ZLUMO_PARAM_KEY_USER_ZQUSS: a login token exchanged for the session; the push channel logs in.
extern ZLUMO_EXPORT const char* const ZLUMO_CMD_SET_USER_ZQUSS;
// Drops the session and logs the push channel out.
extern ZLUMO_EXPORT const char* const ZLUMO_CMD_CLEAR_USER_ZQUSS;
// Cancels the recognition (recognition only: ZLUMO_CALLBACK_ASR status 6), stops wake-up
// listening (wake-up only) or moves to waiting (both).
extern ZLUMO_EXPORT const char* const ZLUMO_CMD_CANCEL_SPEECH_ENGINE;
// Starts a recognition (recognition only), listens again (wake-up only) or goes back to
// wake-up listening (both).
extern ZLUMO_EXPORT const char* const ZLUMO_CMD_START_SPEECH_ENGINE;
// Adds the four ZLUMO_PARAM_KEY_*_STATE / _SUPPORT ints to the posted message.
extern ZLUMO_EXPORT const char* const ZLUMO_CMD_CHECK_CUR_WORK_STATE;
// An event (type 0) or alarm (type 1) to the assistant service; ZLUMO_CALLBACK_HTTP_RESPONSE
// with ZLUMO_PARAM_KEY_HTTP_RESPONSE_SUCCESS 1 only for a 2xx answer (an event's reply a JSON
// object) and the HTTP status; an error page comes as the body of a failure.
extern ZLUMO_EXPORT const char* const ZLUMO_CMD_SEND_HTTP_REQUEST;
// The writable folder (a missing trailing "/" is added) and the log file name; post it first.
extern ZLUMO_EXPORT const char* const ZLUMO_CMD_SET_WRITE_FILE_CONFIG;
// A statistics record of a music play.
extern ZLUMO_EXPORT const char* const ZLUMO_CMD_STAT_MUSIC_PLAY_TIME;
// Starts the account hand-over from the companion app on the local network. Its AES-128-CBC
// key and IV are the "config.json" members device_match_key and device_match_iv, 16 bytes each
// written as 32 hexadecimal digits; while either is unset the device answers no discovery and
// takes no hand-over.
extern ZLUMO_EXPORT const char* const ZLUMO_CMD_DEVICE_MATCH;
// Releases the speech SDK; speech commands answer ZLUMO_POST_FAILED until the next start.
extern ZLUMO_EXPORT const char* const ZLUMO_CMD_CLEANUP;
// Microphone audio: 16 kHz, 16-bit little-endian, mono PCM under
// ZLUMO_PARAM_KEY_AUDIORECORDER_PCM_STREAM_DATA. Any block size is taken: audio goes on in
// whole 10 ms frames (320 bytes; the rest, an odd byte among it, waits for the next block),
// at most 16000 bytes at once. Best are blocks of 320 to 16000 bytes in whole multiples of
// 320 (10 to 500 ms), posted as they are recorded.
extern ZLUMO_EXPORT const char* const ZLUMO_CMD_AUDIORECORDER_PCM_STREAM_BUFFER;
// A sentence to speak (ZLUMO_CALLBACK_TTS follows), or ZLUMO_PARAM_KEY_TTS_STOP 1.
extern ZLUMO_EXPORT const char* const ZLUMO_CMD_TTS_STR;
// ZLUMO_PARAM_KEY_SWITCH_TTS_ENGINE_TYPE (ZLUMO_TTS_ENGINE_TYPE_*).
extern ZLUMO_EXPORT const char* const ZLUMO_CMD_SWITCH_TTS_ENGINE_TYPE;
// A text query: ZLUMO_CALLBACK_LUMO and the final notices follow.
extern ZLUMO_EXPORT const char* const ZLUMO_CMD_SET_LUMO_REQUEST_QUERY;
// Answered at once by ZLUMO_CALLBACK_GET_TTS_ENGINE_TYPE.
extern ZLUMO_EXPORT const char* const ZLUMO_CMD_GET_TTS_ENGINE_TYPE;
// A plain HTTP request of the application; ZLUMO_CALLBACK_HTTP_RESPONSE.
extern ZLUMO_EXPORT const char* const ZLUMO_CMD_DO_HTTP_REQUEST;

// Parameter keys: "text" and "bytes" are pointer parameters with their length; "out" is
// set by the client on the posted message.
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_TTS_STR;  // text: the sentence (ZLUMO_CMD_TTS_STR)
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_TTS_STOP;  // int: 1 stops synthesis
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_TTS_LOG_ID;  // text: log id of the answer spoken
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_TTS_STATE;  // int out: ZLUMO_TTS_STATE_*
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_VOICE_STATE;  // int out: ZLUMO_VOICE_STATE_*
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_WAKEUP_STATE;  // reserved
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_SPEECH_RES_FILE_PATH;  // text: model folder ("/" added when missing)
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_SDK_CONFIG_FILE_PATH;  // text: folder of config.json ("/" added when missing)
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_LOCAL_WRITE_FILE_PATH;  // text: writable folder (a missing trailing "/" is added)
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_LOCAL_WRITE_FILE_NAME;  // text: the client's log file name
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_QUERY_WORDS;  // text: a text query
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_SPEECH_ENGINE_SUPPORT;  // int: ZLUMO_SPEECH_ENGINE_SUPPORT_*
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_SPEECH_ENGINE_STATE;  // int out: ZLUMO_SPEECH_ENGINE_STATE_*
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_USER_ZQUSS;  // text: login token
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_HTTP_REQUEST_TYPE;  // int: ZLUMO_HTTP_REQUEST_TYPE_*
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_CLIENT_MSG_ID;  // text: the event's client message id
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_HTTP_REQUEST_BODY;  // text: request body
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_HTTP_RESPONSE;  // bytes: response body
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_USER_LOGIN_STATUS;  // int: ZLUMO_LOGIN_STATUS_*
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_USER_LOGOUT_STATUS;  // int: ZLUMO_LOGOUT_STATUS_*
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_USER_LOGIN_ERROR_INFO;  // text: why the login failed
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_AFTER_WAKE_UP;  // int: ZLUMO_AFTER_WAKE_UP_*
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_LUMO_SERVER_CONTENT;  // text: the assistant's answer or pushed content (JSON)
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_OPEN_SPEECH_ENGINE;  // int: ZLUMO_SPEECH_ENGINE_STATE_*
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_SWITCH_TTS_ENGINE_TYPE;  // int: ZLUMO_TTS_ENGINE_TYPE_*
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_SUPPORTED_CONTENT_TYPE;  // text: content types the device plays
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_MUSIC_PLAY_TIME;  // int: play time
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_MUSIC_LOG_ID;  // text: log id of the answer played
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_HTTP_REQUEST_HEADERS;  // text: JSON object of header names and values
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_HTTP_REQUEST_METHOD;  // text: "GET", "POST", "PUT" or "DELETE"
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_HTTP_REQUEST_DATA_TYPE;  // reserved
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_HTTP_REQUEST_TOKEN;  // text: handed back with the response
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_HTTP_REQUEST_URL;  // text: http or https URL
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_HTTP_RESPONSE_HEADERS;  // text
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_HTTP_RESPONSE_BODY;  // text
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_HTTP_RESPONSE_TOKEN;  // text: the request's token
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_HTTP_RESPONSE_SUCCESS;  // int: 1 answered, 0 failed (see ZLUMO_CMD_SEND_HTTP_REQUEST)
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_HTTP_RESPONSE_CODE;  // int: HTTP status (0: none came)
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_HTTP_RESPONSE_ERR_MSG;  // text: transfer error
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_ERROR_CODE;  // int: ZLUMO_FINAL_CODE_*
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_ERROR_DESC;  // text: what failed
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_SUB_ERROR_CODE;  // int: speech error, domain << 16 | code
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_ASR_ERROR_CODE;  // reserved
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_ASR_STATUS;  // int: ZLUMO_ASR_STATUS_*
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_ASR_DATA;  // text
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_ASR_METER_LEVEL;  // int: 0 to 100
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_WAKEUP_STATUS;  // int: ZLUMO_WAKEUP_STATUS_*
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_TTS_STATUS;  // int: ZLUMO_TTS_STATUS_*
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_TTS_AUDIO_DATA;  // bytes: 16-bit mono PCM
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_TTS_STRING_INDEX;  // text: the sentence id
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_TTS_SYNTHESIZE_CHAR_INDEX;  // int: characters spoken with the block
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_AUDIORECORDER_PCM_STREAM_DATA;  // bytes: 16 kHz mono 16-bit PCM
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_TTS_ENGINE_TYPE;  // int out: ZLUMO_TTS_ENGINE_TYPE_*

// Callback names: the name of a message the client hands to IZLumoSDKCallback.
// Reserved (never sent): ZLUMO_CALLBACK_START, ZLUMO_CALLBACK_STOP, ZLUMO_CALLBACK_HTTP_REQUEST.
extern ZLUMO_EXPORT const char* const ZLUMO_CALLBACK_START;
extern ZLUMO_EXPORT const char* const ZLUMO_CALLBACK_STOP;
extern ZLUMO_EXPORT const char* const ZLUMO_CALLBACK_WAKEUP;
extern ZLUMO_EXPORT const char* const ZLUMO_CALLBACK_ASR;
extern ZLUMO_EXPORT const char* const ZLUMO_CALLBACK_LUMO;
extern ZLUMO_EXPORT const char* const ZLUMO_CALLBACK_TTS;
extern ZLUMO_EXPORT const char* const ZLUMO_CALLBACK_HTTP_REQUEST;
extern ZLUMO_EXPORT const char* const ZLUMO_CALLBACK_FINAL;
extern ZLUMO_EXPORT const char* const ZLUMO_CALLBACK_HTTP_RESPONSE;
extern ZLUMO_EXPORT const char* const ZLUMO_CALLBACK_USER_LOGIN;
extern ZLUMO_EXPORT const char* const ZLUMO_CALLBACK_USER_LOGOUT;
extern ZLUMO_EXPORT const char* const ZLUMO_CALLBACK_GET_TTS_ENGINE_TYPE;

// Remote player callbacks: reserved, never sent.
extern ZLUMO_EXPORT const char* const ZLUMO_REMOTE_CALLBACK_PLAYER_PLAY;
extern ZLUMO_EXPORT const char* const ZLUMO_REMOTE_CALLBACK_PLAYER_PAUSE;
extern ZLUMO_EXPORT const char* const ZLUMO_REMOTE_CALLBACK_PLAYER_STOP;
extern ZLUMO_EXPORT const char* const ZLUMO_REMOTE_CALLBACK_PLAYER_VOLUME;
extern ZLUMO_EXPORT const char* const ZLUMO_REMOTE_CALLBACK_PLAYER_PLAY_NEXT;

// The device-information command and the keys of its fields (also their settings keys):
// texts, and the ints volume, mute (1 muted), charging (1 charging) and charge level.
extern ZLUMO_EXPORT const char* const ZLUMO_DEVICE_INFO;
extern ZLUMO_EXPORT const char* const ZLUMO_DEVICE_ID;
extern ZLUMO_EXPORT const char* const ZLUMO_DEVICE_NAME;
extern ZLUMO_EXPORT const char* const ZLUMO_DEVICE_VERSION;
extern ZLUMO_EXPORT const char* const ZLUMO_DEVICE_SOFTWARE_VERSION;
extern ZLUMO_EXPORT const char* const ZLUMO_DEVICE_SYS_VERSION;
extern ZLUMO_EXPORT const char* const ZLUMO_DEVICE_MAC_ADDRESS;
extern ZLUMO_EXPORT const char* const ZLUMO_DEVICE_SN;
extern ZLUMO_EXPORT const char* const ZLUMO_DEVICE_CUID;
extern ZLUMO_EXPORT const char* const ZLUMO_DEVICE_IP;
extern ZLUMO_EXPORT const char* const ZLUMO_DEVICE_OWNER_USER_ID;
extern ZLUMO_EXPORT const char* const ZLUMO_DEVICE_USER_ID;
extern ZLUMO_EXPORT const char* const ZLUMO_DEVICE_VOLUME;
extern ZLUMO_EXPORT const char* const ZLUMO_DEVICE_MUTE;
extern ZLUMO_EXPORT const char* const ZLUMO_DEVICE_CHARGING;
extern ZLUMO_EXPORT const char* const ZLUMO_DEVICE_CHARGE_LEVEL;
extern ZLUMO_EXPORT const char* const ZLUMO_DEVICE_SSID;

// Values the application sets or compares (no symbols: constants of this header).

// What post leaves in *result when the command was refused (ZLUMO_POST_SUCCESS otherwise).
constexpr int ZLUMO_POST_FAILED = -1;

// ZLUMO_PARAM_KEY_ERROR_CODE of ZLUMO_CALLBACK_FINAL.
constexpr int ZLUMO_FINAL_CODE_SYNTHESIS_FAILED = 10001;  // a sentence was not spoken
// A start could not take all it was given; ZLUMO_PARAM_KEY_ERROR_DESC names the file and the
// cause ("config.json: cannot parse …"). The start goes on with what it could take.
constexpr int ZLUMO_FINAL_CODE_START_FAILED = 10002;
constexpr int ZLUMO_FINAL_CODE_SPEECH_FAILED = 10004;     // wake-up or recognition failed; ends the request
constexpr int ZLUMO_FINAL_CODE_QUERY_FAILED = 10006;      // a text query failed; 10007 follows
constexpr int ZLUMO_FINAL_CODE_EXCHANGE_ENDED = 10007;    // an exchange with the assistant ended

// ZLUMO_PARAM_KEY_ASR_STATUS of ZLUMO_CALLBACK_ASR.
constexpr int ZLUMO_ASR_STATUS_ENGINE_STARTED = 0;  // ZLUMO_PARAM_KEY_ASR_DATA: the request id
constexpr int ZLUMO_ASR_STATUS_STARTED = 1;         // speech began
constexpr int ZLUMO_ASR_STATUS_SPEECH_END = 2;      // end of speech detected
constexpr int ZLUMO_ASR_STATUS_PARTIAL = 3;         // ZLUMO_PARAM_KEY_ASR_DATA: the partial result (JSON)
constexpr int ZLUMO_ASR_STATUS_FINAL = 4;           // ZLUMO_PARAM_KEY_ASR_DATA: the recognised text
constexpr int ZLUMO_ASR_STATUS_LEVEL = 5;           // ZLUMO_PARAM_KEY_ASR_METER_LEVEL: 0 to 100
constexpr int ZLUMO_ASR_STATUS_CANCELLED = 6;

// ZLUMO_PARAM_KEY_WAKEUP_STATUS of ZLUMO_CALLBACK_WAKEUP.
constexpr int ZLUMO_WAKEUP_STATUS_DETECTED = 0;

// ZLUMO_PARAM_KEY_TTS_STATUS of ZLUMO_CALLBACK_TTS.
constexpr int ZLUMO_TTS_STATUS_BEGIN = 0;     // a sentence began
constexpr int ZLUMO_TTS_STATUS_AUDIO = 1;     // ZLUMO_PARAM_KEY_TTS_AUDIO_DATA: a block of PCM
constexpr int ZLUMO_TTS_STATUS_FINISHED = 2;  // the sentence ended

// ZLUMO_PARAM_KEY_USER_LOGIN_STATUS and ZLUMO_PARAM_KEY_USER_LOGOUT_STATUS.
constexpr int ZLUMO_LOGIN_STATUS_SUCCESS = 0;
constexpr int ZLUMO_LOGIN_STATUS_FAILED = 1;
constexpr int ZLUMO_LOGOUT_STATUS_SUCCESS = 0;
constexpr int ZLUMO_LOGOUT_STATUS_FAILED = 1;

// ZLUMO_PARAM_KEY_SPEECH_ENGINE_SUPPORT of ZLUMO_CMD_START: which engines listen.
constexpr int ZLUMO_SPEECH_ENGINE_SUPPORT_ASR = 0;         // recognition only
constexpr int ZLUMO_SPEECH_ENGINE_SUPPORT_WAKEUP = 1;      // wake-up only
constexpr int ZLUMO_SPEECH_ENGINE_SUPPORT_WAKEUP_ASR = 2;  // wake-up, then recognition (any other value too)

// ZLUMO_PARAM_KEY_AFTER_WAKE_UP: what follows a wake word.
constexpr int ZLUMO_AFTER_WAKE_UP_WAIT = 0;       // audio waits for ZLUMO_CMD_OPEN_SPEECH_ENGINE
constexpr int ZLUMO_AFTER_WAKE_UP_START_ASR = 1;  // recognition starts at once

// ZLUMO_PARAM_KEY_OPEN_SPEECH_ENGINE and ZLUMO_PARAM_KEY_SPEECH_ENGINE_STATE: where audio goes.
constexpr int ZLUMO_SPEECH_ENGINE_STATE_ASR = 0;
constexpr int ZLUMO_SPEECH_ENGINE_STATE_WAITING = 1;  // to neither engine
constexpr int ZLUMO_SPEECH_ENGINE_STATE_WAKEUP = 2;

// ZLUMO_PARAM_KEY_VOICE_STATE of ZLUMO_CMD_CHECK_CUR_WORK_STATE: the last recognition event.
constexpr int ZLUMO_VOICE_STATE_IDLE = 0;  // none since the start
constexpr int ZLUMO_VOICE_STATE_STARTED = 2;
constexpr int ZLUMO_VOICE_STATE_PARTIAL = 3;
constexpr int ZLUMO_VOICE_STATE_FINAL = 4;
constexpr int ZLUMO_VOICE_STATE_CANCELLED = 6;

// ZLUMO_PARAM_KEY_TTS_STATE of ZLUMO_CMD_CHECK_CUR_WORK_STATE: the last synthesis event.
constexpr int ZLUMO_TTS_STATE_BEGIN = 0;
constexpr int ZLUMO_TTS_STATE_AUDIO = 1;
constexpr int ZLUMO_TTS_STATE_FINISHED = 2;
constexpr int ZLUMO_TTS_STATE_IDLE = 3;  // also right after a sentence finished

// ZLUMO_PARAM_KEY_SWITCH_TTS_ENGINE_TYPE and ZLUMO_PARAM_KEY_TTS_ENGINE_TYPE: the voice.
constexpr int ZLUMO_TTS_ENGINE_TYPE_FEMALE = 0;
constexpr int ZLUMO_TTS_ENGINE_TYPE_MALE_1 = 1;  // 1 to 4: the male voice data, that speaker
constexpr int ZLUMO_TTS_ENGINE_TYPE_MALE_2 = 2;
constexpr int ZLUMO_TTS_ENGINE_TYPE_MALE_3 = 3;
constexpr int ZLUMO_TTS_ENGINE_TYPE_MALE_4 = 4;

// ZLUMO_PARAM_KEY_HTTP_REQUEST_TYPE: the request a ZLUMO_CALLBACK_HTTP_RESPONSE answers.
constexpr int ZLUMO_HTTP_REQUEST_TYPE_EVENT = 0;        // ZLUMO_CMD_SEND_HTTP_REQUEST, an event
constexpr int ZLUMO_HTTP_REQUEST_TYPE_ALARM = 1;        // ZLUMO_CMD_SEND_HTTP_REQUEST, an alarm
constexpr int ZLUMO_HTTP_REQUEST_TYPE_APPLICATION = 2;  // ZLUMO_CMD_DO_HTTP_REQUEST

namespace zlumo {

struct ZLumoInternalMessage;

// A command or notification: a name, int parameters and pointer parameters (whose bytes are
// never copied: the sender keeps them alive for the call). A key set twice keeps its first
// value; a pointer parameter's length is the int parameter of the same key. Not thread-safe.
class ZLUMO_EXPORT ZLumoMessage {
public:
    ZLumoMessage();
    ZLumoMessage(const ZLumoMessage& other);
    ZLumoMessage& operator=(const ZLumoMessage& other);
    ~ZLumoMessage();

    void set_name(const char* name);
    const char* get_name() const;
    void set_parameter(const char* key, int value);
    void set_parameter(const char* key, const char* data, int length);
    // An absent key reads 0 (and is added with 0). 1, or 0 for a null key.
    int get_parameter(const char* key, int& value);
    // The length as the int form reads it, and the pointer or null. 1, or 0 for a null key.
    int get_parameter(const char* key, char*& data, int& length);

private:
    friend class ValidTextParameters;
    ZLumoInternalMessage* m_body;
};

// Implemented by the application. Called on the client's threads (the speech SDK's pool, pool
// workers, the push client's network thread) and on the caller's own inside post, several at
// once, with a message valid only during the call; the client never deletes the object. An
// application that overrides only on_event receives everything.
class ZLUMO_EXPORT IZLumoSDKCallback {
public:
    virtual void on_event(ZLumoMessage& message) = 0;
    virtual void on_push_event(ZLumoMessage& message);
    virtual void on_login_event(ZLumoMessage& message);

protected:
    ~IZLumoSDKCallback() = default;
};

// The one client facade. get_instance and post may be called from any thread, several at
// once and from inside the callbacks (a capture thread may push PCM while another posts a
// sentence); release from a thread that is in no callback, once no other thread posts.
class ZLUMO_EXPORT ZLumoSDK {
public:
    static ZLumoSDK* get_instance();
    // Stores the identities and logs the push channel in (with the token, else the stored
    // session cookie). ZLUMO_POST_SUCCESS, or -1 when an identity is null.
    int init(const char* appid, const char* appkey, const char* deviceid, const char* token);
    void set_event_lisner(IZLumoSDKCallback* callback);
    // Runs the command on the caller's thread. *result becomes ZLUMO_POST_SUCCESS, or
    // ZLUMO_POST_FAILED when the command was refused; a null result posts nothing.
    void post(ZLumoMessage& message, int* result);
    // Releases the client; a later get_instance makes a new one.
    void release();

private:
    ZLumoSDK();
    ~ZLumoSDK();
    ZLumoSDK(const ZLumoSDK&) = delete;
    ZLumoSDK& operator=(const ZLumoSDK&) = delete;
};

}  // namespace zlumo
