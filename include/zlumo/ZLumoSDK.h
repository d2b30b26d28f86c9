#pragma once
// The assistant client's public surface: the facade through which the device application
// initialises the client and posts every command, the message that carries commands in and
// notifications out, the application's callback interface and the exported names.
#include <cstdint>

#define ZLUMO_EXPORT __attribute__((visibility("default")))

// Result of a post that was taken.
extern ZLUMO_EXPORT const int ZLUMO_POST_SUCCESS;

// Commands.
extern ZLUMO_EXPORT const char* const ZLUMO_CMD_START;
extern ZLUMO_EXPORT const char* const ZLUMO_CMD_STOP;
extern ZLUMO_EXPORT const char* const ZLUMO_CMD_CHANGE_AFTER_WAKE_UP;
extern ZLUMO_EXPORT const char* const ZLUMO_CMD_OPEN_SPEECH_ENGINE;
extern ZLUMO_EXPORT const char* const ZLUMO_CMD_SET_USER_ZQUSS;
extern ZLUMO_EXPORT const char* const ZLUMO_CMD_CLEAR_USER_ZQUSS;
extern ZLUMO_EXPORT const char* const ZLUMO_CMD_CANCEL_SPEECH_ENGINE;
extern ZLUMO_EXPORT const char* const ZLUMO_CMD_START_SPEECH_ENGINE;
extern ZLUMO_EXPORT const char* const ZLUMO_CMD_CHECK_CUR_WORK_STATE;
extern ZLUMO_EXPORT const char* const ZLUMO_CMD_SEND_HTTP_REQUEST;
extern ZLUMO_EXPORT const char* const ZLUMO_CMD_SET_WRITE_FILE_CONFIG;
extern ZLUMO_EXPORT const char* const ZLUMO_CMD_STAT_MUSIC_PLAY_TIME;
extern ZLUMO_EXPORT const char* const ZLUMO_CMD_DEVICE_MATCH;
extern ZLUMO_EXPORT const char* const ZLUMO_CMD_CLEANUP;
// Microphone audio: 16 kHz, 16-bit little-endian, mono PCM under
// ZLUMO_PARAM_KEY_AUDIORECORDER_PCM_STREAM_DATA. Any block size is taken: audio goes on in
// whole 10 ms frames (320 bytes; the rest, an odd byte among it, waits for the next block),
// at most 16000 bytes at once. Best are blocks of 320 to 16000 bytes in whole multiples of
// 320 (10 to 500 ms), posted as they are recorded.
extern ZLUMO_EXPORT const char* const ZLUMO_CMD_AUDIORECORDER_PCM_STREAM_BUFFER;
extern ZLUMO_EXPORT const char* const ZLUMO_CMD_TTS_STR;
extern ZLUMO_EXPORT const char* const ZLUMO_CMD_SWITCH_TTS_ENGINE_TYPE;
extern ZLUMO_EXPORT const char* const ZLUMO_CMD_SET_LUMO_REQUEST_QUERY;
extern ZLUMO_EXPORT const char* const ZLUMO_CMD_GET_TTS_ENGINE_TYPE;
extern ZLUMO_EXPORT const char* const ZLUMO_CMD_DO_HTTP_REQUEST;

// Parameter keys.
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_TTS_STR;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_TTS_STOP;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_TTS_LOG_ID;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_TTS_STATE;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_VOICE_STATE;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_WAKEUP_STATE;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_SPEECH_RES_FILE_PATH;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_SDK_CONFIG_FILE_PATH;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_LOCAL_WRITE_FILE_PATH;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_LOCAL_WRITE_FILE_NAME;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_QUERY_WORDS;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_SPEECH_ENGINE_SUPPORT;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_SPEECH_ENGINE_STATE;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_USER_ZQUSS;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_HTTP_REQUEST_TYPE;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_CLIENT_MSG_ID;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_HTTP_REQUEST_BODY;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_HTTP_RESPONSE;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_USER_LOGIN_STATUS;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_USER_LOGOUT_STATUS;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_USER_LOGIN_ERROR_INFO;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_AFTER_WAKE_UP;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_LUMO_SERVER_CONTENT;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_OPEN_SPEECH_ENGINE;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_SWITCH_TTS_ENGINE_TYPE;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_SUPPORTED_CONTENT_TYPE;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_MUSIC_PLAY_TIME;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_MUSIC_LOG_ID;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_HTTP_REQUEST_HEADERS;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_HTTP_REQUEST_METHOD;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_HTTP_REQUEST_DATA_TYPE;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_HTTP_REQUEST_TOKEN;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_HTTP_REQUEST_URL;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_HTTP_RESPONSE_HEADERS;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_HTTP_RESPONSE_BODY;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_HTTP_RESPONSE_TOKEN;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_HTTP_RESPONSE_SUCCESS;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_HTTP_RESPONSE_CODE;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_HTTP_RESPONSE_ERR_MSG;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_ERROR_CODE;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_ERROR_DESC;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_SUB_ERROR_CODE;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_ASR_ERROR_CODE;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_ASR_STATUS;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_ASR_DATA;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_ASR_METER_LEVEL;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_WAKEUP_STATUS;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_TTS_STATUS;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_TTS_AUDIO_DATA;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_TTS_STRING_INDEX;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_TTS_SYNTHESIZE_CHAR_INDEX;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_AUDIORECORDER_PCM_STREAM_DATA;
extern ZLUMO_EXPORT const char* const ZLUMO_PARAM_KEY_TTS_ENGINE_TYPE;

// Callback names.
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

// Remote player callbacks.
extern ZLUMO_EXPORT const char* const ZLUMO_REMOTE_CALLBACK_PLAYER_PLAY;
extern ZLUMO_EXPORT const char* const ZLUMO_REMOTE_CALLBACK_PLAYER_PAUSE;
extern ZLUMO_EXPORT const char* const ZLUMO_REMOTE_CALLBACK_PLAYER_STOP;
extern ZLUMO_EXPORT const char* const ZLUMO_REMOTE_CALLBACK_PLAYER_VOLUME;
extern ZLUMO_EXPORT const char* const ZLUMO_REMOTE_CALLBACK_PLAYER_PLAY_NEXT;

// The device-information command and the keys of its fields (also their settings keys).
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
    ZLumoInternalMessage* m_body;
};

// Implemented by the application. Called on the client's threads (pool workers, the push
// client's network thread) with a message valid only during the call; the client never
// deletes the object. An application that overrides only on_event receives everything.
class ZLUMO_EXPORT IZLumoSDKCallback {
public:
    virtual void on_event(ZLumoMessage& message) = 0;
    virtual void on_push_event(ZLumoMessage& message);
    virtual void on_login_event(ZLumoMessage& message);

protected:
    ~IZLumoSDKCallback() = default;
};

// The one client facade. Create, use and release it from one thread.
class ZLUMO_EXPORT ZLumoSDK {
public:
    static ZLumoSDK* get_instance();
    // Stores the identities and logs the push channel in (with the token, else the stored
    // session cookie). ZLUMO_POST_SUCCESS, or -1 when an identity is null.
    int init(const char* appid, const char* appkey, const char* deviceid, const char* token);
    void set_event_lisner(IZLumoSDKCallback* callback);
    // *result becomes ZLUMO_POST_SUCCESS, or -1 when the command was refused.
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
