// One recognition of the recognition manager: start (parameters, microphone, voice activity,
// engines by strategy), stop, cancel, the hand-over between engines, the long-speech pass
// change, and the audio road from the application to the engines (sentence queues cut into
// packages of the size the first engine announced).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "ASR/Common/ASR/ASRConstants.h"
#include "ASR/Common/ASR/AsrParams.h"
#include "ASR/Common/ASR/EventManagerAsr.h"
#include "ASR/Common/Decoder/DecoderConstants.h"
#include "ASR/Common/Decoder/EventManagerDec.h"
#include "ASR/Common/Decoder/EventManagerDecChunk.h"
#include "ASR/Common/OfflineEngine/EventManagerKWS.h"
#include "core/VAD/EventManagerVad.h"
#include "core/utility/Networking/zqs_network_settings.h"
#include "core/utility/PlatformPaths.h"
#include "core/utility/Threads/ASRDispatchTask.h"
#include "core/utility/log.h"
#include "core/utility/private_file.h"
#include "core/utility/utilities.h"

namespace zqs {

using Memory::zqs_shared_ptr;

namespace {

constexpr int kNarrowRate = 8000;
constexpr int kWideRate = 16000;
// normalisedStrategy relies on values 0 to 3 being consecutive; anything else becomes 4.
// Strategies 2 and 3 hold their second engine back until the first one finishes, while 4 runs both
// at once.
constexpr int kStrategyOnline = 0;
constexpr int kStrategyOffline = 1;
constexpr int kStrategyOnlineFirst = 2;
constexpr int kStrategyOfflineFirst = 3;
constexpr int kStrategyBoth = 4;
constexpr int kPropertyInput = 20000;
constexpr int kPropertyMusic = 10009;
constexpr int kPropertyShake = 10010;
constexpr int kClassInput = 0;
constexpr int kClassSearch = 1;
constexpr int kClassMusic = 2;
constexpr int kClassShake = 3;
constexpr int kLanguageCantonese = 1;
constexpr int kLanguageEnglish = 2;
constexpr int kLanguageSichuanese = 3;
constexpr int kProtocolSearch = 1;
constexpr int kProtocolInput = 101;
constexpr int kProtocolUnderstanding = 305;
constexpr int kProtocolMusic = 1000;
constexpr int kCompressionAmr = 3;
constexpr int kCompressionBv32 = 2;
constexpr int kPackageMilliseconds = 160;
// The longest sentence a queue takes; more is refused with kQueueFull.
constexpr int kMaxSentenceSeconds = 60;
constexpr int kQueueFull = -2;
// Largest package an engine may announce: far above any real one.
constexpr int kMaxAnnouncedBytes = 1 << 20;

const char kMicSampleRate[] = "mic_sample_rate.int";

using asr_params::find;
using asr_params::flag;
using asr_params::newMessage;
using asr_params::number;
using asr_params::text;

void copyIfPresent(const ParamMap* from, const char* fromKey, ParamMap& to, const char* toKey) {
    if (const paramBase* value = find(from, fromKey)) to[toKey] = *value;
}

// Values outside the table behave as "both engines".
int normalisedStrategy(int strategy) {
    return strategy >= kStrategyOnline && strategy <= kStrategyOfflineFirst ? strategy : kStrategyBoth;
}

bool isSpecialProperty(int property) {
    return property == kPropertyInput || property == kPropertyMusic || property == kPropertyShake;
}

}  // namespace

// Most settings come from the kept m_params; the start message adds the network status here and
// the caller's details later in start_dec. The resolve steps run before the microphone starts, so
// a refused property list or server address ends the start before the microphone is asked for
// audio. A start during a running recognition is answered with a busy error and resets none of the
// state below.
void EventManagerAsr::start(MessagePtr& message) {
    if (m_vr_is_running) {
        vr_handler(8, paramBase(std::string(EMPTY_WORK_INFO)), 0,
                   encode_error(ASR_ERROR_CODE_CLASS, ASR_ERROR_CODE_ENGINE_BUSY), ASR_ERROR_DESC_ENGINE_BUSY, false,
                   false, false);
        return;
    }
    if (!message->params) message->params = zqs_shared_ptr<ParamMap>(new ParamMap());
    m_dec_data_seen = false;
    // loop gives m_sn a new value for a further long-speech pass, whereas m_input_session keeps
    // this first one, which the microphone and the voice activity detection receive.
    m_sn = UUIDFactory::generateUUID();
    m_input_session = m_sn;
    ZQS_LOG_DEBUG("start sn=%s", m_sn.c_str());

    // Zero sizes mean no engine has announced its own yet: process_audio_data then only queues,
    // and engine_begin takes the next usable announcement.
    m_encoder_frame_size = 0;
    m_audio_package_size = 0;
    m_user_stopped = false;
    m_has_cancelled = false;
    m_need_cancelled_callback = false;
    m_final_result_seen = false;
    m_speech_begin_reported = false;
    m_vr_is_running = true;
    m_feed_enabled = true;
    m_pending_last = false;
    m_sentences.clear();

    const ParamMap* params = m_params.getPTR();
    m_long_speech = flag(params, ASR_PARAM_KEY_ENABLE_LONG_SPEECH);
    m_chunk_enabled = flag(params, ASR_PARAM_KEY_CHUNK_ENABLE);
    m_network_status = number(message->params.getPTR(), ASR_PARAM_KEY_NETWORK_STATUS);
    m_strategy = normalisedStrategy(number(params, ASR_PARAM_KEY_STRATEGY));
    m_offline_engine_type = number(params, ASR_PARAM_KEY_OFFLINE_ENGINE_TYPE);

    // Running both engines at once is kept for the grammar type of offline engine; with another
    // type strategy 4 becomes 2, online first. A strategy that includes the offline engine fixes
    // the rate at 16000 Hz, whatever rate is configured, and only pure online recognition asks
    // resolve_sample_rate.
    if (m_strategy == kStrategyBoth && m_offline_engine_type != KWS_TYPE_GRAMMAR) {
        m_strategy = kStrategyOnlineFirst;
        m_sample_rate = kWideRate;
    } else if (m_strategy != kStrategyOnline) {
        m_sample_rate = kWideRate;
    } else {
        m_sample_rate = resolve_sample_rate(m_network_status);
    }

    m_protocol = 0;
    m_product_id.clear();
    m_server_url.clear();
    if (!resolve_property_list()) {
        vr_handler(8, paramBase(std::string(EMPTY_WORK_INFO)), 0,
                   encode_error(ASR_ERROR_CODE_CLASS, ASR_ERROR_CODE_PROPERTY_LIST_INVALID),
                   ASR_ERROR_DESC_PROPERTY_LIST_INVALID, true, false, false);
        return;
    }
    // This must precede resolve_server_url, which reads the m_use_open_api flag set here.
    resolve_product_id();
    resolve_server_url();
    resolve_protocol();
    if (m_strategy != kStrategyOffline && !Networking::zqs_network_settings::secretMayGoTo(m_server_url)) {
        ZQS_LOG_ERROR("[ASR] the recognition server URL is not https://: refused");
        vr_handler(8, paramBase(std::string(EMPTY_WORK_INFO)), 0,
                   encode_error(ASR_ERROR_CODE_CLASS, ASR_ERROR_CODE_PLAIN_HTTP_REFUSED),
                   ASR_ERROR_DESC_PLAIN_HTTP_REFUSED, true, false, false);
        return;
    }

    start_mic();
    start_vad();

    m_start_message = message;
    start_engine_helper();
    if (m_save_audio) create_audio_file();
}

int EventManagerAsr::resolve_sample_rate(int network) {
    const int configured = number(m_params.getPTR(), ASR_PARAM_KEY_SAMPLE_RATE);
    if (configured != 0) return configured;
    return network < 2 ? kNarrowRate : kWideRate;
}

// Returns false only when a list of two or more contains input, music or shake, since each of
// these must stand alone. A list of just 20000 gives the input class, a list of just 10005 the
// search class, and 10010 together with another property is refused. With no list or an empty one
// m_property_class stays unchanged.
bool EventManagerAsr::resolve_property_list() {
    const paramBase* value = find(m_params.getPTR(), ASR_PARAM_KEY_PROPERTY_LIST);
    const std::vector<int>* list = value ? value->valuePtr<std::vector<int>>() : nullptr;
    if (!list) return true;
    for (int property : *list) ZQS_LOG_TRACE("[EventManagerAsr::resolve_property_list]PROPERTY:%d", property);
    if (list->size() == 1) {
        const int property = list->front();
        m_property_class = property == kPropertyShake   ? kClassShake
                           : property == kPropertyInput ? kClassInput
                           : property == kPropertyMusic ? kClassMusic
                                                        : kClassSearch;
    } else if (list->size() >= 2) {
        for (int property : *list) {
            if (isSpecialProperty(property)) return false;
        }
        m_property_class = kClassSearch;
    }
    return true;
}

// A configured product id is used as it is and clears m_use_open_api, which lets the property
// class choose the server. Otherwise a built-in id is chosen by language; music and shake share
// the search ids, as only input has its own.
void EventManagerAsr::resolve_product_id() {
    m_use_open_api = false;
    const std::string configured = text(m_params.getPTR(), ASR_PARAM_KEY_PRODUCT_ID);
    if (!configured.empty()) {
        m_product_id = configured;
        return;
    }
    // An offline-only recognition (strategy 1) stays offline without a product id: its audio
    // never goes online unasked.
    m_use_open_api = true;
    const bool input = m_property_class == kClassInput;
    switch (number(m_params.getPTR(), ASR_PARAM_KEY_LANGUAGE)) {
        case kLanguageCantonese:
            m_product_id = input ? ASR_INPUT_PRODUCT_ID_YUE_HANS_CN : ASR_SEARCH_PRODUCT_ID_YUE_HANS_CN;
            break;
        case kLanguageEnglish:
            m_product_id = input ? ASR_INPUT_PRODUCT_ID_EN_GB : ASR_SEARCH_PRODUCT_ID_EN_GB;
            break;
        case kLanguageSichuanese:
            m_product_id = input ? ASR_INPUT_PRODUCT_SICHUAN_CN : ASR_SEARCH_PRODUCT_SICHUAN_CN;
            break;
        default:
            m_product_id = input ? ASR_INPUT_PRODUCT_ID : ASR_SEARCH_PRODUCT_ID;
            break;
    }
}

// The first match wins: configured address, then the open API, then the property class. So music
// recognition with neither an address nor a product id configured goes to the open API server, not
// to the music server.
void EventManagerAsr::resolve_server_url() {
    const std::string configured = text(m_params.getPTR(), ASR_PARAM_KEY_SERVER_URL);
    if (!configured.empty()) {
        m_server_url = configured;
    } else if (m_use_open_api) {
        m_server_url = ASR_OPENAPI_SERVER();
    } else if (m_property_class == kClassMusic) {
        m_server_url = ASR_MUSIC_SERVER();
    } else if (m_property_class == kClassShake) {
        m_server_url = ASR_SHAKE_SERVER();
    } else if (m_property_class == kClassInput) {
        m_server_url = ASR_INPUT_SERVER();
    } else {
        m_server_url = ASR_SEARCH_SERVER();
    }
}

// A configured protocol other than 0 overrides the class. Shake, and search with language
// understanding enabled, use 305, which lies in the range for which normalize_final_result adds
// the grammar's understanding; plain search uses 1.
void EventManagerAsr::resolve_protocol() {
    const int configured = number(m_params.getPTR(), ASR_PARAM_KEY_PROTOCOL);
    if (configured != 0) {
        m_protocol = configured;
    } else if (m_property_class == kClassMusic) {
        m_protocol = kProtocolMusic;
    } else if (m_property_class == kClassShake) {
        m_protocol = kProtocolUnderstanding;
    } else if (m_property_class == kClassInput) {
        m_protocol = kProtocolInput;
    } else {
        m_protocol = flag(m_params.getPTR(), ASR_PARAM_KEY_ENABLE_NLU) ? kProtocolUnderstanding : kProtocolSearch;
    }
}

void EventManagerAsr::start_mic() {
    if (!m_mic) {
        m_mic = EventManagerMic::newEventManager(context, getSelf());
        m_mic_target = EventManagerPtr(m_mic);
    }
    (*m_params)[kMicSampleRate] = m_sample_rate;
    (*m_params)[MIC_PARAM_KEY_SESSION] = m_input_session;
    // The microphone shares the manager's own map and may add its defaults to it.
    MessagePtr start = Message::make(MIC_CMD_START, m_params);
    post(m_mic_target, start, 0);
}

// The detector gets a map of its own instead of sharing m_params. Its record buffer is rounded up
// to whole samples: at 16000 Hz, (128000 + 99) / 100 gives 1280 samples or 2560 bytes, and at 8000
// Hz it is 640 samples or 1280 bytes.
void EventManagerAsr::start_vad() {
    if (!m_vad) {
        m_vad = EventManagerPtr(EventManagerVad::instance());
        m_vad_target = m_vad;
    }
    const ParamMap* params = m_params.getPTR();
    MessagePtr start = newMessage(VAD_CMD_START);
    ParamMap& p = *start->params;
    p[VAD_PARAM_KEY_LIB_TYPE_INT] = 0;
    p[VAD_PARAM_KEY_ENABLE_VAD_BOOL] = flag(params, ASR_PARAM_KEY_ENABLE_LOCAL_VAD);
    // Bytes of 80 ms of 16-bit audio.
    p[VAD_PARAM_KEY_RECORD_BUFF_LEN_INT] = 2 * ((m_sample_rate * 8 + 99) / 100);
    p[VAD_PARAM_KEY_CONFIG_STRATEGY_INT] = m_property_class;
    p[VAD_PARAM_KEY_ENABLE_VELOMIX_BOOL] = flag(params, ASR_PARAM_KEY_ENABLE_DRC);
    p[VAD_PARAM_KEY_PLAY_START_TONE_BOOL] = number(params, ASR_PARAM_KEY_START_TONE);
    p[VAD_PARAM_KEY_ENABLE_SERVER_VAD_BOOL] = 1;
    p[VAD_PARAM_KEY_SAMPLE_RATE_INT] = m_sample_rate;
    p[VAD_PARAM_KEY_ENABLE_LONG_SPEECH] = m_long_speech;
    p[VAD_PARAM_KEY_SESSION_STRING] = m_input_session;
    // Library type 1 needs both the switch and a data file; with only one of them type 0 from
    // above stays.
    if (flag(params, ASR_PARAM_KEY_ENABLE_MODEL_VAD) && find(params, ASR_PARAM_KEY_MODEL_VAD_DAT_FILE)) {
        p[VAD_PARAM_KEY_LIB_TYPE_INT] = 1;
        p[VAD_PARAM_KEY_MODEL_VAD_DAT_STRING] = text(params, ASR_PARAM_KEY_MODEL_VAD_DAT_FILE);
    }
    copyIfPresent(params, ASR_PARAM_KEY_MFE_DNN_DAT_FILE, p, VAD_PARAM_KEY_MFE_DNN_DAT_STRING);
    copyIfPresent(params, ASR_PARAM_KEY_MFE_CMVN_DAT_FILE, p, VAD_PARAM_KEY_MFE_CMVN_DAT_STRING);
    copyIfPresent(params, ASR_PARAM_KEY_MAX_WAIT_DURATION, p, VAD_PARAM_KEY_MAX_WAIT_SPEECH_DURATION_FLOAT);
    copyIfPresent(params, ASR_PARAM_KEY_MAX_SPEECH_PAUSE, p, VAD_PARAM_KEY_MAX_SPEECH_PAUSE_FLOAT);
    // The process-wide manager is bound to this manager and its context, so that its events
    // come here; any other manager in its place (the tests' probe) just gets the message.
    if (EventManagerVad* vad = dynamic_cast<EventManagerVad*>(m_vad.getPTR())) {
        vad->start(context, getSelf(), start);
    } else {
        post(m_vad_target, start, 0);
    }
}

// m_engines is ordered: outside strategy 4 its front receives the audio, and a second entry that
// was not started waits until engine_finished removes the front. The lists are cleared first
// because loop calls this again for a further long-speech pass, and entries of the previous pass
// must not remain.
void EventManagerAsr::start_engine_helper() {
    m_engines.clear();
    m_cached_engine_messages.clear();
    switch (m_strategy) {
        case kStrategyOnline:
            create_dec_engine(true);
            break;
        case kStrategyOffline:
            create_kws_engine(true);
            break;
        case kStrategyOnlineFirst:
            create_dec_engine(true);
            create_kws_engine(false);
            break;
        case kStrategyOfflineFirst:
            create_kws_engine(true);
            create_dec_engine(false);
            break;
        default:
            create_dec_engine(true);
            create_kws_engine(true);
            break;
    }
}

// The chunk decoder and the plain one are held in separate members and reused. m_engines refers to
// them only weakly. With start false the decoder is just listed, for engine_finished to start
// later.
void EventManagerAsr::create_dec_engine(bool start) {
    EventManagerPtr& held = m_chunk_enabled ? m_dec_chunk : m_dec;
    if (!held) {
        if (m_chunk_enabled) {
            held = EventManagerPtr(EventManagerDecChunk::newEventManager(context, getSelf()));
        } else {
            held = EventManagerPtr(EventManagerDec::newEventManager(context, getSelf()));
        }
        if (!held) ZQS_LOG_ERROR("[ASR] the online decoder could not be made");
    }
    m_dec_target = held;
    m_engines.push_back(held);
    if (start) start_dec(m_start_message);
}

void EventManagerAsr::create_kws_engine(bool start) {
    if (!m_kws) {
        m_kws = EventManagerPtr(EventManagerKWS::newEventManager(context, getSelf()));
        if (!m_kws) ZQS_LOG_ERROR("[ASR] the offline grammar recogniser could not be made");
    }
    m_kws_target = m_kws;
    m_engines.push_back(m_kws);
    if (start) start_kws(m_start_message);
}

// Builds a fresh message, so the caller's start message stays as it was for a later engine or
// pass. Settings of the recognition come from m_params, while platform, application and cookie
// come from the start message.
void EventManagerAsr::start_dec(MessagePtr& message) {
    const ParamMap* startParams = message ? message->params.getPTR() : nullptr;
    const ParamMap* params = m_params.getPTR();
    MessagePtr engineStart = newMessage(DEC_CMD_START);
    ParamMap& p = *engineStart->params;
    p[ASR_ONLINE_PARAM_KEY_SN_STRING] = m_sn;
    p[ASR_ONLINE_PARAM_KEY_NET_INT] = m_network_status;
    p[ASR_ONLINE_PARAM_KEY_PDT_STRING] = m_product_id;
    p[ASR_ONLINE_PARAM_KEY_PTC_STRING] = std::to_string(m_protocol);
    if (find(startParams, ASR_PARAM_KEY_PLATFORM)) {
        p[ASR_ONLINE_PARAM_KEY_PLATFORM_STRING] = text(startParams, ASR_PARAM_KEY_PLATFORM);
    } else {
        ZQS_LOG_ERROR("[ASR:]set decoder params missing platform.");
    }
    if (find(startParams, ASR_PARAM_KEY_APP)) {
        p[ASR_ONLINE_PARAM_KEY_APP_STRING] = text(startParams, ASR_PARAM_KEY_APP);
    } else {
        ZQS_LOG_ERROR("[ASR:]set decoder params missing app name.");
    }
    p[ASR_ONLINE_PARAM_KEY_TOK] = param<zqs_shared_ptr<zqs_AccessToken>>(m_access_token);
    PropertyList properties;
    if (const paramBase* list = find(params, ASR_PARAM_KEY_PROPERTY_LIST)) {
        for (int property : list->valueAs<std::vector<int>>()) {
            properties.push_back(static_cast<TZQVoiceRecognitionProperty>(property));
        }
    }
    p[ASR_ONLINE_PARAM_KEY_PROP_LIST] = param<PropertyList>(properties);
    copyIfPresent(params, ASR_PARAM_KEY_CITY_ID, p, ASR_ONLINE_PARAM_KEY_CITY_ID_INT);
    copyIfPresent(params, ASR_PARAM_KEY_ENABLE_CONTACTS, p, ASR_ONLINE_PARAM_KEY_ENABLE_CONTACTS_BOOL);
    copyIfPresent(params, ASR_PARAM_KEY_ENABLE_SERVER_VAD, p, ASR_ONLINE_PARAM_KEY_ENABLE_SERVER_VAD_BOOL);
    copyIfPresent(params, ASR_PARAM_KEY_DISABLE_PUNCTUATION, p, ASR_ONLINE_PARAM_KEY_DISABLE_PUNC_BOOL);
    copyIfPresent(params, ASR_PARAM_KEY_PUNCTUATION_EXT_MODE, p, ASR_ONLINE_PARAM_KEY_PUNC_EXT_MODE_INT);
    copyIfPresent(params, ASR_PARAM_KEY_ENABLE_EARLY_RETURN, p, ASR_ONLINE_PARAM_KEY_ENABLE_EARLY_RETURNS_BOOL);
    // On WiFi, AMR (3) is replaced by BV32 (2); on other networks 3 stays 3, and other configured
    // encodings pass unchanged.
    int encoding = number(params, ASR_PARAM_KEY_COMPRESSION_TYPE);
    if (encoding == kCompressionAmr && m_network_status == ZQ_NETWORK_WIFI) encoding = kCompressionBv32;
    p[ASR_ONLINE_PARAM_KEY_AUE_INT] = encoding;
    p[ASR_ONLINE_PARAM_KEY_USER_PARAMS] = param<TextPairs>(*m_user_params);
    p[ASR_ONLINE_PARAM_KEY_SAMPLE_RATE_INT] = m_sample_rate;
    p[ASR_ONLINE_PARAM_KEY_PACKAGE_SIZE_MS_INT] = kPackageMilliseconds;
    p[ASR_ONLINE_PARAM_KEY_SERVER_URL] = m_server_url;
    copyIfPresent(params, ASR_PARAM_KEY_BROWSER_USER_AGENT, p, ASR_ONLINE_PARAM_KEY_BROWER_UA_STRING);
    copyIfPresent(params, ASR_PARAM_KEY_BUA, p, ASR_ONLINE_PARAM_KEY_BUA_STRING);
    copyIfPresent(startParams, ASR_PARAM_KEY_COK, p, ASR_ONLINE_PARAM_KEY_COOKIE_STRING);
    copyIfPresent(startParams, ASR_PARAM_KEY_PU, p, ASR_ONLINE_PARAM_KEY_PU_STRING);
    copyIfPresent(startParams, ASR_PARAM_KEY_FRM, p, ASR_ONLINE_PARAM_KEY_FROM_STRING);
    copyIfPresent(startParams, ASR_PARAM_KEY_RSV, p, ASR_ONLINE_PARAM_KEY_RESERVED);
    if (find(startParams, ASR_PARAM_KEY_SDK_VERSION)) {
        p[ASR_ONLINE_PARAM_KEY_VER_STRING] =
            text(startParams, ASR_PARAM_KEY_SDK_VERSION) + ":" + std::string(ASR_CORE_VERSION);
    }
    copyIfPresent(params, ASR_PARAM_KEY_CHUNK_KEY, p, ASR_ONLINE_PARAM_KEY_CHUNK_KEY);
    copyIfPresent(params, ASR_PARAM_KEY_CHUNK_PARAM, p, ASR_ONLINE_PARAM_KEY_CHUNK_PARAM);
    copyIfPresent(startParams, ASR_PARAM_KEY_REALTIME_DATA, p, ASR_ONLINE_PARAM_KEY_REALTIME_DATA);
    copyIfPresent(params, ASR_PARAM_KEY_ENABLE_FEEDBACK, p, ASR_ONLINE_PARAM_KEY_ENABLE_FEEDBACK);
    p[ASR_ONLINE_PARAM_KEY_ENABLE_LONG_SPEECH] = m_long_speech;
    post(m_dec_target, engineStart, 0);
}

// Unlike start_dec, this renames the given message and posts it itself, params included, so
// m_start_message carries the offline start name afterwards. Without a message nothing is started.
void EventManagerAsr::start_kws(MessagePtr& message) {
    if (!message) return;
    message->name = KWS_CMD_START;
    post(m_kws_target, message, 0);
}

// Stopping ends the input only: m_vr_is_running stays true so that the result for the audio
// already given can still arrive. Further stops are ignored. The flag set here also lets loop
// finish once no speech is left, and makes cancel_internal give the cancel notice itself.
void EventManagerAsr::stop(MessagePtr& message) {
    if (!m_vr_is_running || m_user_stopped) return;
    m_user_stopped = true;
    MessagePtr micStop = newMessage(MIC_CMD_STOP);
    post(m_mic_target, micStop, 0);
    message->name = DEC_CMD_STOP;
    post(m_dec_target, message, 0);
}

void EventManagerAsr::cancel(MessagePtr& message) {
    if (!m_vr_is_running || m_has_cancelled) return;
    m_need_cancelled_callback = true;
    cancel_internal(message);
}

// Both flags change before any message is posted, so a repeated call returns at once and reports
// that come in afterwards meet an ended recognition: loop returns, and engine_finished starts no
// further engine.
void EventManagerAsr::cancel_internal(MessagePtr& message) {
    ZQS_LOG_DEBUG("1cancel_internal m_vr_is_running=%d", m_vr_is_running ? 1 : 0);
    if (!m_vr_is_running || m_has_cancelled) return;
    m_vr_is_running = false;
    ZQS_LOG_DEBUG("2cancel_internal m_vr_is_running=%d", m_vr_is_running ? 1 : 0);
    m_has_cancelled = true;

    MessagePtr micCancel = newMessage(MIC_CMD_CANCEL);
    post(m_mic_target, micCancel, 0);
    MessagePtr vadCancel = newMessage(VAD_CMD_CANCEL);
    post(m_vad_target, vadCancel, 0);
    MessagePtr kwsStop = newMessage(KWS_CMD_STOP);
    post(m_kws_target, kwsStop, 0);

    MessagePtr decCancel = newMessage(DEC_CMD_CANCEL);
    (*decCancel->params)[decoder::kKeyUserCancel] = m_need_cancelled_callback;
    if (m_need_cancelled_callback && message) {
        copyIfPresent(message->params.getPTR(), ASR_PARAM_KEY_REALTIME_DATA, *decCancel->params,
                      ASR_PARAM_KEY_REALTIME_DATA);
    }
    post(m_dec_target, decCancel, 0);

    // After a user stop the cancel notice is given right here; without one this method gives none.
    // The request flag is cleared before the handler runs, so the same cancel is not announced
    // from here a second time.
    if (m_user_stopped && m_need_cancelled_callback) {
        m_need_cancelled_callback = false;
        vr_handler(7, paramBase(std::string(EMPTY_WORK_INFO)), 0, 0, EMPTY_ERR_STR, false, false, false);
    }
}

// Turns an exception into an error ending in three stages: the error notice, then a plain cancel
// if the notice throws, then just clearing the running flag if the cancel throws too. With
// starting set, the error is reported even though m_vr_is_running is not yet true.
void EventManagerAsr::endAfterException(const std::string& cause, bool starting) {
    ZQS_LOG_ERROR("[ASR] handling a message threw: %s", cause.c_str());
    if (!m_vr_is_running && !starting) return;
    try {
        vr_handler(8, paramBase(std::string(EMPTY_WORK_INFO)), 0, encode_error(ASR_ERROR_CODE_CLASS, ASR_ERROR_CODE_INTERNAL),
                   std::string(ASR_ERROR_DESC_INTERNAL) + cause, true, false, false);
    } catch (...) {
        // The notice itself failed: the recognition still ends, so that the next one may start.
        Threads::logCaughtException("[ASR] the error notice");
        try {
            MessagePtr stub = newMessage(ASR_STUB_MSG_NAME);
            cancel_internal(stub);
        } catch (...) {
            Threads::logCaughtException("[ASR] the cancel after an error");
            m_vr_is_running = false;
        }
    }
}

// Error codes up to 2 end silently here; from 3 upward the code and text go to the handler as the
// message carries them, without encode_error. Nothing is reported once the owner is gone.
void EventManagerAsr::finish_callback_handler(MessagePtr& message) {
    if (!m_owner.lock()) return;
    const ParamMap* params = message ? message->params.getPTR() : nullptr;
    const int error = number(params, decoder::kKeyError);
    if (error <= 2) return;
    const std::string desc = text(params, decoder::kKeyDesc);
    ZQS_LOG_DEBUG("Encounter error: %s", desc.c_str());
    vr_handler(8, paramBase(std::string(EMPTY_WORK_INFO)), 0, error, desc, true, false, false);
}

// With a second engine listed, the first one's error is not reported: the first is removed from
// m_engines and the next is started instead. Under strategy 2 a decoder failure thus leads to
// start_kws. After that one entry is left, so the next finish takes the single-engine way and does
// report its error.
void EventManagerAsr::engine_finished(MessagePtr& message, const ASRResult* error_result) {
    // An ended recognition hands over to no engine: its late reports go the single-engine way
    // (where the callback gate holds them back).
    if (m_engines.size() < 2 || !m_vr_is_running || m_has_cancelled) {
        if (error_result) {
            vr_handler(8, paramBase(std::string(EMPTY_WORK_INFO)), 0,
                       encode_error(DEC_ERROR_CODE_SERVER_CLASS, error_result->_err_no), error_result->_err_desc,
                       true, false, false);
        } else {
            finish_callback_handler(message);
        }
        return;
    }
    m_engines.pop_front();
    if (m_strategy == kStrategyBoth) return;
    EventManagerPtr next = m_engines.front().lock();
    // The entry is compared with m_kws by address to learn which engine is next; anything else is
    // started as the decoder.
    if (next && next.getPTR() == m_kws.getPTR()) {
        start_kws(m_start_message);
    } else {
        start_dec(m_start_message);
    }
}

// Ends one pass of long speech and opens the next. The decoder is cancelled, the finished sentence
// is dropped, and feeding stays off until the engines for the new pass have been set up. Sizes
// from the first announcement are kept, so waiting speech can be cut at once.
void EventManagerAsr::loop(MessagePtr& message) {
    if (!m_vr_is_running || m_has_cancelled) return;
    message->name = DEC_CMD_CANCEL;
    post(m_dec_target, message, 0);
    if (!m_sentences.empty()) m_sentences.pop_front();
    m_feed_enabled = false;
    ZQS_LOG_TRACE("[loop]sentences:%d", static_cast<int>(m_sentences.size()));
    // After a user stop, with the next sentence missing or empty, there is nothing for another
    // pass, so event 16 is reported and no engine is started.
    if (m_user_stopped && (m_sentences.empty() || !m_sentences.front() || !m_sentences.front()->haveData())) {
        vr_handler(16, paramBase(std::string(EMPTY_WORK_INFO)), 0, 0, EMPTY_ERR_STR, true, false, false);
        return;
    }
    m_sn = UUIDFactory::generateUUID();
    start_engine_helper();
    m_feed_enabled = true;
    // A second queue is opened only once the one before it has received its last package, so the
    // front can be fed as complete. Empty sentences are skipped: with an empty queue, one with
    // speech and an open one, the first is dropped and the second fed with its end mark. A single
    // remaining queue is left to process_audio_data.
    while (m_sentences.size() >= 2) {
        if (m_sentences.front() && m_sentences.front()->haveData()) {
            ZQS_LOG_TRACE("[loop]sentences-reduce:%d", static_cast<int>(m_sentences.size()));
            fill_engine(true);
            break;
        }
        m_sentences.pop_front();
        ZQS_LOG_TRACE("[loop]remove-empty-sentence:%d", static_cast<int>(m_sentences.size()));
    }
}

void EventManagerAsr::pushAudio(MessagePtr& message) {
    if (m_save_audio && m_audio_file && message->data_chunk && message->data_chunk_len > 0) {
        if (fwrite(message->data_chunk.getPTR(), 1, static_cast<size_t>(message->data_chunk_len), m_audio_file) !=
            static_cast<size_t>(message->data_chunk_len)) {
            ZQS_LOG_WARN("[ASR] the raw audio file could not be written");
        }
    }
    message->name = MIC_CMD_PUSH_USER_AUDIO;
    post(m_mic_target, message, 0);
}

// New audio goes into the newest queue, while the front queue is the sentence being recognised.
// With only one queue both are the same and the audio can be fed straight on; with more it waits
// until loop reaches it. A package without data counts as length 0.
void EventManagerAsr::process_audio_data(MessagePtr& message) {
    const bool last = flag(message->params.getPTR(), decoder::kKeyLast);
    if (m_sentences.empty()) {
        m_sentences.push_back(PCMQueue::newQueue(0));
        ZQS_LOG_TRACE("[process_audio_data]sentences-first:%d", static_cast<int>(m_sentences.size()));
    }
    const PCMQueuePtr& newest = m_sentences.back();
    const int length = message->data_chunk && message->data_chunk_len > 0 ? message->data_chunk_len : 0;
    const int rate = m_sample_rate > 0 ? m_sample_rate : kWideRate;
    // Two bytes per sample: 16000 Hz allows 1920000 bytes and 8000 Hz half of that. The check
    // below subtracts the queued length from the limit instead of adding the new length to it, so
    // a huge package cannot overflow the sum.
    const int limit = rate * 2 * kMaxSentenceSeconds;
    int result;
    if (!newest) {
        result = -1;
    } else if (length > limit - newest->getLength()) {
        result = kQueueFull;
    } else {
        result = newest->queueAudio(message->data_chunk.getPTR(), length);
    }
    if (result < 0) {
        vr_handler(8, paramBase(std::string(EMPTY_WORK_INFO)), 0,
                   encode_error(ASR_ERROR_CODE_CLASS, ASR_ERROR_CODE_QUEUE_AUDIO_FAILED),
                   std::string(ASR_ERROR_DESC_QUEUE_AUDIO_FAILED) + std::to_string(result), true, false, false);
        return;
    }
    if (m_audio_package_size == 0) {
        // Kept for the first feed, so that a sentence that ended before the sizes were known
        // still ends for the engine.
        if (last) m_pending_last = true;
        return;
    }
    if (m_feed_enabled && m_sentences.size() == 1) fill_engine(last);
    // The next queue is opened after the feed, since an extra one would make the size check above
    // fail; whatever follows belongs to the next sentence.
    if (last) {
        m_sentences.push_back(PCMQueue::newQueue(0));
        ZQS_LOG_TRACE("[process_audio_data]sentences-last:%d", static_cast<int>(m_sentences.size()));
    }
}

// Cuts the front sentence into packages of at most m_audio_package_size bytes and pads each to
// whole encoder frames with zeros. With size 1000 and frame 320 the buffer holds (1000 + 319) /
// 320 * 320 = 1280 bytes; a tail of 700 bytes is 60 over a whole frame, gets 260 zeros and goes
// out as 960. Nothing happens until the sizes are known.
void EventManagerAsr::fill_engine(bool last) {
    if (m_sentences.empty() || !m_sentences.front() || m_audio_package_size <= 0) return;
    PCMQueuePtr queue = m_sentences.front();
    const int size = m_audio_package_size;
    const int frame = m_encoder_frame_size > 0 ? m_encoder_frame_size : 1;
    // Room for the padding even when a package is not a whole number of frames.
    const int capacity = (size + frame - 1) / frame * frame;
    for (;;) {
        zqs_shared_ptr<char> buffer(new char[static_cast<size_t>(capacity)], &zqs_shared_ptr<char>::arrayDestructor);
        int n = queue->dequeSamples(buffer.getPTR(), size, last);
        // Without last, an empty read ends the loop. With last, even a package of 0 bytes is
        // posted, so that the engine receives the end mark for a sentence whose audio has already
        // been fed.
        if (!last && n == 0) break;
        zqs_shared_ptr<ParamMap> params(new ParamMap());
        // Only the package that empties the queue carries the mark; earlier ones of the same
        // sentence go out without it.
        if (last && !queue->haveData()) {
            (*params)[decoder::kKeyLast] = true;
            ZQS_LOG_TRACE("[fill_engine] last audio package for %s", m_sn.c_str());
        }
        if (n > 0 && n % frame != 0) {
            const int padding = frame - n % frame;
            std::memset(buffer.getPTR() + n, 0, static_cast<size_t>(padding));
            n += padding;
        }
        if (m_strategy == kStrategyBoth) {
            // Each engine gets its own params map and message, while the audio buffer is shared
            // and not copied.
            for (EventManagerWeak& engine : m_engines) {
                zqs_shared_ptr<ParamMap> own(new ParamMap(*params));
                MessagePtr data = Message::make(DEC_CMD_DATA, own);
                data->data_chunk = buffer;
                data->data_chunk_len = n;
                post(engine, data, 0);
            }
        } else if (!m_engines.empty()) {
            MessagePtr data = Message::make(DEC_CMD_DATA, params);
            data->data_chunk = buffer;
            data->data_chunk_len = n;
            post(m_engines.front(), data, 0);
            if (m_engines.size() >= 2) {
                // The engine that may start later gets its own message on the same audio.
                zqs_shared_ptr<ParamMap> kept(new ParamMap(*params));
                MessagePtr copy = Message::make(DEC_CMD_DATA, kept);
                copy->data_chunk = buffer;
                copy->data_chunk_len = n;
                m_cached_engine_messages.push_back(copy);
            }
        }
        if (!queue->haveData()) break;
    }
}

// Sizes are taken once per recognition: the first usable announcement sets m_encoder_frame_size,
// and later ones are ignored until start resets it to 0. Later engines and passes therefore get
// packages cut alike.
void EventManagerAsr::engine_begin(MessagePtr& message) {
    if (m_encoder_frame_size == 0) {
        const ParamMap* params = message->params.getPTR();
        const int frame = number(params, decoder::kKeyFrameSize);
        const int package = number(params, decoder::kKeyPackageSize);
        // The frame may not exceed the package, so 640 with 5120 is accepted and 6000 with 5120 is
        // not. The upper bound also limits the buffer fill_engine allocates for each package.
        // After a refusal the sizes stay 0 and the audio goes on waiting in its queue.
        if (frame > 0 && package > 0 && package <= kMaxAnnouncedBytes && frame <= package) {
            m_encoder_frame_size = frame;
            m_audio_package_size = package;
            // Speech queued before the sizes were known is fed now; when its sentence already
            // ended, the end goes with it.
            if (m_feed_enabled && m_sentences.size() == 1 && m_sentences.front() &&
                (m_sentences.front()->haveData() || m_pending_last)) {
                // Taken and cleared before the feed, so a remembered end is used once. The queue
                // opened afterwards is the one process_audio_data did not open when it returned
                // early.
                const bool last = m_pending_last;
                m_pending_last = false;
                fill_engine(last);
                if (last) m_sentences.push_back(PCMQueue::newQueue(0));
            }
        } else {
            ZQS_LOG_ERROR("[ASR] engine announced unusable sizes: package %d, frame %d", package, frame);
        }
    }
    process_cached_audio();
}

// Posts the kept packages, in the order they were cut, to the engine now at the front of
// m_engines, then empties the list so that a later call does not post them again. With no engine
// left they are dropped.
void EventManagerAsr::process_cached_audio() {
    if (m_engines.empty()) {
        m_cached_engine_messages.clear();
        return;
    }
    EventManagerWeak first = m_engines.front();
    for (MessagePtr& kept : m_cached_engine_messages) post(first, kept, 0);
    m_cached_engine_messages.clear();
}

// A file still open from an earlier recognition is closed first. Names are built from the local
// time to the second; when one is taken a counter is added, giving asr_STAMP.pcm, then
// asr_STAMP_1.pcm, asr_STAMP_2.pcm and so on.
void EventManagerAsr::create_audio_file() {
    if (m_audio_file) {
        fclose(m_audio_file);
        m_audio_file = nullptr;
    }
    char stamp[32];
    const time_t now = time(nullptr);
    struct tm local;
    if (!localtime_r(&now, &local) || strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local) == 0) stamp[0] = '\0';
    const std::string folder = PlatformPaths::getWriteableTempPath();
    // Recordings hold the user's voice: private to the device's user, and never written over.
    for (int attempt = 0;; ++attempt) {
        std::string name = std::string("asr_") + stamp;
        if (attempt > 0) name += "_" + std::to_string(attempt);
        const std::string path = folder + name + ".pcm";
        m_audio_file = open_private_file(path, PrivateOpen::kCreateNew);
        if (m_audio_file) {
            m_audio_file_path = path;
            return;
        }
        // Only a name that already exists is worth another try. Any other error ends the loop with
        // m_audio_file null, so pushAudio records nothing while the recognition itself goes on.
        if (errno != EEXIST) {
            ZQS_LOG_WARN("[ASR] the raw audio file %s could not be created: %s", path.c_str(), strerror(errno));
            return;
        }
    }
}

}  // namespace zqs
