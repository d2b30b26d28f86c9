// Statistics records ("click logs") and the timing record of the latest recognition request.
#include <memory>
#include <string>

#include "lumo_global.h"
#include "lumo_json.h"
#include "lumo_http.h"
#include "lumo_log.h"

namespace zlumo {

const char* const key_behavior = "behavior";
const char* const value_music_play = "music_play";
const char* const key_music_startPlay_time = "music_startplay_time";
const char* const key_music_log_id = "logid";
const char* const key_tts_synthesize_time = "tts_synthesize_time";
// Same text as key_music_log_id: within one JSON object the two constants name the same member, so
// a later write replaces the earlier one.
const char* const key_tts_logid = "logid";
const char* const value_voice_wakeup_behavior = "voice_wake_up";
const char* const key_wakeup_time = "wakeup_time";
const char* const value_IPC_Socket = "IPC_Socket";
const char* const key_ipc_time = "IPC_Time";
const char* const value_prevNext_music_request = "prevNext_music_request";
const char* const key_music_httpRequest_time = "music_httpRequest_time";

// Starts in the reset state, because the record's constructor calls reset(). Readers take a copy
// with get(), so a change to the shared record has to go through set() or update().
GuardedStatData LumoLog::m_statData;
Guarded<timeval> LumoLog::m_lumo_result_time;
std::atomic<bool> LumoLog::m_bFirst_lumoResult_ttsSynthesize{false};

// Also serves as the constructor's only initialisation: the numeric members have no defaults of
// their own, so a new one must be set here too. Leaving vad_type at 2 makes click_log send
// asr_time and vad_time as 0 until it is set to 1.
void ASRLumoServiceStatData::reset() {
    log_id.clear();
    speech_id.clear();
    asr_time = lumo_server_time = lumo_client_time = vad_time = 0;
    recog_type = 1;
    vad_type = 2;
}

// Builds a fresh object on each call, so click_log can add its own members to the result. The
// appid is sent twice, also as device_brand, and fields without a value go out as empty strings or
// 0 rather than being left out.
Json::Value LumoLog::commonPostParameters() const {
    Global* settings = Global::get_instance();
    std::string appid, cuid, version;
    settings->get_parameter(ZLUMO_APPID, appid);
    settings->get_parameter(ZLUMO_DEVICEID, cuid, true);
    settings->get_parameter(ZLUMO_VERSION, version);
    Json::Value fields(Json::objectValue);
    fields["from"] = "sdk";
    fields["appid"] = appid;
    fields["operation_system"] = "linux";
    fields["operation_system_version"] = "";
    fields["device_brand"] = appid;
    for (const char* empty : {"device_model", "channel_ctag", "channel_from", "location_system", "city"}) {
        fields[empty] = "";
    }
    fields["cuid"] = cuid;
    fields["lo"] = 0;
    fields["la"] = 0;
    fields["version"] = version;
    return fields;
}

// Returns once the upload is queued; the outcome reaches only complete(). For
// CLICK_TYPE_ASR_LUMO_TIME the content argument is ignored, since that record is built from
// m_statData.
void LumoLog::click_log(_eClickType type, const Json::Value& content) {
    Json::Value record = commonPostParameters();
    if (type == CLICK_TYPE_WAKEUP) print_log("Wakeup click_log");
    if (type == CLICK_TYPE_IPC) print_log("IPC click_log");
    switch (type) {
        case CLICK_TYPE_WAKEUP:
        case CLICK_TYPE_IPC:
        case CLICK_TYPE_ASR_FAIL:
        case CLICK_TYPE_110:
        case CLICK_TYPE_TTS_TIME:
        case CLICK_TYPE_MUSIC_PLAY:
            record["type"] = static_cast<int>(type);
            record["content"] = content;
            break;
        case CLICK_TYPE_ASR_LUMO_TIME: {
            // One copy taken under the lock keeps the fields consistent with each other even if
            // another thread resets the record meanwhile.
            ASRLumoServiceStatData data = m_statData.get();
            bool measured = data.vad_type == 1;
            Json::Value stat(Json::objectValue);
            stat["logid"] = data.log_id;
            stat["speechid"] = data.speech_id;
            // With vad_type 2 and asr_time 840 this sends 0, while the server and client times
            // below go out as stored.
            stat["asr_time"] = Json::UInt64(measured ? data.asr_time : 0);
            stat["vad_time"] = Json::UInt64(measured ? data.vad_time : 0);
            stat["vad_type"] = data.vad_type;
            stat["lumo_server_time"] = Json::UInt64(data.lumo_server_time);
            stat["lumo_client_time"] = Json::UInt64(data.lumo_client_time);
            stat["network_type"] = "1_0";
            stat["recog_type"] = data.recog_type;
            stat["asr_type"] = 1;
            // Must stay equal to CLICK_TYPE_ASR_LUMO_TIME, the case being handled.
            record["type"] = 4001;
            record["content"] = stat;
            break;
        }
        default:
            break;
    }

    std::string body = styled_text(record);
    // Owned until a task holds it: a throw on the way frees it.
    std::unique_ptr<HttpRequest> owned(new HttpRequest);
    HttpRequest* request = owned.get();
    std::string url = click_logUrl();
    request->set_url(url.c_str());
    // The answer comes back to complete() on this object, so it has to outlive the upload.
    request->set_compelet_callback(this);
    request->set_time_out(30);
    request->method = 1;
    request->setRetryTimes(1);
    request->set_max_reply_bytes(HttpRequest::kSmallReplyBytes);
    std::string zquss;
    Global::get_instance()->get_parameter(ZLUMO_USER_ZQUSS, zquss);
    // The session cookie travels only over verified TLS, never in the clear.
    if (!zquss.empty() && url.compare(0, 8, "https://") == 0) request->add_cookie("ZQUSS", zquss.c_str(), static_cast<int>(zquss.size()));
    request->set_post_body(body.c_str(), static_cast<int>(body.size()));
    print_log("clicklog json string: " + body + "\n");
    HttpTask* task = new HttpTask(request);
    owned.release();
    // Set before posting, because the pool's queue orders tasks by priority when they are pushed.
    task->set_priority(PRIORITY_LOW);
    // The task belongs to the pool from here, and post deletes it even when it is refused, so
    // neither it nor the request may be touched afterwards.
    ThreadPoolDispatcher::post("HTTP", task);
}

// Only logs the outcome; a failed record is not queued again from here.
void LumoLog::complete(bool success, const char* headers, int headers_length, const char* body, int body_length,
                       int) {
    // Only a 2xx answer whose body is a JSON object is an accepted upload: an error page or
    // a broken body is a failure, whatever the transfer did.
    const int status = http_status_of(headers, headers_length);
    // The length bounds the copy, so the body needs no terminating zero; a null or empty body
    // becomes an empty text.
    const std::string text = body && body_length > 0 ? std::string(body, static_cast<size_t>(body_length)) : std::string();
    Json::Value reply;
    // Checked left to right, so only a non-empty 2xx body is parsed. A 204 without a body fails,
    // and so does a 200 with "[]", which parses but is no object.
    const bool accepted = success && status >= 200 && status < 300 && !text.empty() &&
                          parse_json_text(text, reply) && reply.isObject();
    if (accepted) {
        print_log("Click_log stat upload success.\n");
        print_log("click_log server result: " + log_cut(text) + "\n");
    } else {
        print_log("Click_log stat upload failed.\n");
        // Without a completed transfer there is no answer to show; a 404 page, by contrast, is
        // logged with its status.
        if (success) print_log("click_log server answer: HTTP " + std::to_string(status) + " " + log_cut(text) + "\n");
    }
}

}  // namespace zlumo
