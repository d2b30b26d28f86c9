// The recognition manager's notices: every event of the microphone, voice-activity, decoder
// and offline grammar managers becomes one "ASR.callback" status for the owner, built in one
// place (vr_handler), which also holds notices back once a recognition has ended.
#include <cstdio>
#include <cstring>

#include "ASR/Common/ASR/ASRConstants.h"
#include "ASR/Common/ASR/AsrParams.h"
#include "ASR/Common/ASR/EventManagerAsr.h"
#include "ASR/Common/Decoder/DecoderConstants.h"
#include "ASR/Common/OfflineEngine/EventManagerKWS.h"
#include "core/VAD/EventManagerVad.h"
#include "core/utility/PlatformPaths.h"
#include "core/utility/log.h"
#include "core/utility/utilities.h"

namespace zqs {

using Memory::zqs_shared_ptr;

namespace {

// These numbers go to the owner as the value of CALLBACK_ASR_STATUS, so renumbering them changes
// what the application receives. New states belong at the end.
enum Status : int {
    kRecordingBegan = 0,
    kSpeechBegan = 1,
    kSpeechEnded = 2,
    kAudioPackage = 3,
    kPartialText = 4,
    kFinalText = 5,
    kInputLevel = 6,
    kCancelled = 7,
    kError = 8,
    kGrammarLoaded = 9,
    kGrammarUnloaded = 10,
    kAnswerPiece = 11,
    kUnderstandingPiece = 12,
    kStreamEnd = 13,
    kServiceLog = 14,
    kMicrophoneEnded = 15,
    kLongSpeechEnded = 16,
};

// Server errors that end only the current pass of a long-speech recognition.
constexpr short kServerSpeechQuality = -3005;
constexpr short kServerNoResult = -3003;
constexpr short kServerFailed = -3002;
// Result type of a partial offline text; process_kws_event treats another value, or a missing one,
// as final.
constexpr int kOfflinePartial = 1;

const char kLevel[] = "level.float";

using asr_params::find;
using asr_params::newMessage;
using asr_params::text;

paramBase textValue(const std::string& value) { return paramBase(value); }
paramBase noValue() { return paramBase(std::string(EMPTY_WORK_INFO)); }

// The payload of a notice, as the shared byte buffer the message carries.
paramBase payload(const zqs_shared_ptr<char>& bytes) { return param<zqs_shared_ptr<char>>(bytes); }

}  // namespace

// Works in three steps: decide whether the notice may still go out, build and send it, then run
// one follow-up path. A loop excludes the other two; otherwise stop comes before finish. A final
// text in long speech asks for both finish and loop, for example, and only the loop runs.
// Returning early from the first two steps also skips the follow-up.
void EventManagerAsr::vr_handler(int work_status, const paramBase& data, unsigned int length, int encoded_err,
                                 const std::string& err_desc, bool need_finish, bool need_stop, bool need_loop) {
    ZQS_LOG_DEBUG("vr_handler work_status=%d, encoded_err=%d, err_desc=%s, need_finish=%d, need_stop=%d, need_loop=%d",
                  work_status, encoded_err, err_desc.c_str(), need_finish ? 1 : 0, need_stop ? 1 : 0,
                  need_loop ? 1 : 0);
    ZQS_LOG_DEBUG("vr_handler m_has_cancelled=%d, m_need_cancelled_callback=%d", m_has_cancelled ? 1 : 0,
                  m_need_cancelled_callback ? 1 : 0);
    // After a cancel, only the cancel notice itself passes, or an error while that notice is still
    // pending. Since the error clears the flag, the microphone's later cancel event reports
    // nothing and the owner gets a single closing notice.
    if (m_has_cancelled && work_status != kCancelled) {
        if (work_status != kError || !m_need_cancelled_callback) return;
        // A late error takes the place of the pending cancel notice.
        m_need_cancelled_callback = false;
    }
    // If the owner is gone, the notice is skipped but the follow-up below still runs, so the
    // recognition ends or loops as usual.
    EventManagerPtr owner = m_owner.lock();
    if (owner) {
        MessagePtr message = newMessage(asr_callback_name);
        ParamMap& p = *message->params;
        p[CALLBACK_ASR_STATUS] = work_status;
        switch (work_status) {
            case kSpeechEnded:
                // A speech end that comes after the final text is not told, and the return also
                // skips the stop requested with it.
                if (m_final_result_seen) return;
                p[CALLBACK_ASR_RESULT] = data;
                break;
            case kAudioPackage:
            case kAnswerPiece:
            case kUnderstandingPiece:
                // Audio and answer bytes travel in data_chunk instead of a parameter. A payload of
                // another type leaves the message without data, and a null buffer is sent with
                // length 0 whatever length was passed.
                if (const zqs_shared_ptr<char>* bytes = data.valuePtr<zqs_shared_ptr<char>>()) {
                    message->data_chunk = *bytes;
                    message->data_chunk_len = bytes->getPTR() ? static_cast<int>(length) : 0;
                }
                break;
            case kInputLevel:
                p[CALLBACK_ASR_LEVEL] = data;
                break;
            case kError: {
                short domain = 0;
                short code = 0;
                decode_error(encoded_err, domain, code);
                // In long speech these server errors concern one pass only. Code -3003, for
                // example, is told as status 13 with a loop request rather than as status 8, and
                // the return drops the follow-up flags of the original error.
                if (m_long_speech && domain == DEC_ERROR_CODE_SERVER_CLASS &&
                    (code == kServerSpeechQuality || code == kServerNoResult || code == kServerFailed)) {
                    vr_handler(kStreamEnd, textValue(m_sn), 0, 0, EMPTY_ERR_STR, false, false, true);
                    return;
                }
                p[CALLBACK_ERROR_DOMAIN] = paramBase(domain);
                // The packed value, as the application has always received it.
                p[CALLBACK_ERROR_CODE] = encoded_err;
                p[CALLBACK_ERROR_DESC] = err_desc;
                p[CALLBACK_ERROR_SERIAL_NUM] = m_sn;
                break;
            }
            default:
                p[CALLBACK_ASR_RESULT] = data;
                break;
        }
        // The owner is called directly, not through post, so its send has returned before a loop,
        // stop or finish changes the session.
        owner->send(message);
    }
    // The loop starts the next pass, so the return is needed: going on to finish would end the
    // recognition that has just been continued.
    if (need_loop) {
        ZQS_LOG_TRACE("[vr_handler] long speech: loop");
        MessagePtr stub = newMessage(ASR_STUB_MSG_NAME);
        loop(stub);
        return;
    }
    if (need_stop) {
        MessagePtr stub = newMessage(ASR_STUB_MSG_NAME);
        stop(stub);
    }
    if (need_finish) {
        MessagePtr stub = newMessage(ASR_STUB_MSG_NAME);
        cancel_internal(stub);
    }
}

// An event without a session stamp counts as current. The comparison uses m_input_session because
// m_sn changes with each long-speech pass; with m_sn, input still flowing in the second pass would
// be dropped as old.
bool EventManagerAsr::from_earlier_input(const MessagePtr& message) const {
    // Both managers stamp their events with the same key the decoders use.
    const paramBase* session = find(message->params.getPTR(), MIC_PARAM_KEY_SESSION);
    if (!session || session->valueString() == m_input_session) return false;
    ZQS_LOG_DEBUG("[ASR] %s of session %s dropped (current %s)", message->name.c_str(),
                  session->valueString().c_str(), m_input_session.c_str());
    return true;
}

void EventManagerAsr::process_mic_event(MessagePtr& message) {
    const std::string& name = message->name;
    const ParamMap* params = message->params.getPTR();
    // The earlier recording's audio (its last package too), level, end or error, still
    // queued when this recognition started: fed on, it would end or fail the new one.
    if (from_earlier_input(message)) return;
    if (name == MIC_CALLBACK_DATA) {
        // Pointer and length are taken before the message is renamed and posted, because from then
        // on it belongs to the voice-activity manager. The shared pointer keeps the bytes alive
        // for the notice, and a negative length counts as 0.
        zqs_shared_ptr<char> bytes = message->data_chunk;
        const int length = message->data_chunk_len > 0 ? message->data_chunk_len : 0;
        // The same message is passed on under a new name, so its parameters, the session stamp
        // included, reach the voice-activity manager unchanged.
        message->name = VAD_CMD_DATA;
        post(m_vad_target, message, 0);
        vr_handler(kAudioPackage, payload(bytes), static_cast<unsigned int>(length), 0, EMPTY_ERR_STR, false, false,
                   false);
    } else if (name == MIC_CALLBACK_LEVEL) {
        const paramBase* level = find(params, kLevel);
        // Scales the level by 100 and cuts off the fraction: 0.5 becomes 50, and a missing level
        // becomes 0.
        const int value = static_cast<int>((level ? level->valueFloat() : 0.0f) * 100);
        vr_handler(kInputLevel, paramBase(value), 0, 0, EMPTY_ERR_STR, false, false, false);
    } else if (name == MIC_CALLBACK_BEGIN) {
        const std::string identity = UUIDFactory::getIdentity();
        // The owner receives one text of three fields joined by "&"; with network status 1 it ends
        // in "nettype=1".
        std::string info = "cuid=" + identity + "&sn=" + m_sn + "&nettype=" + std::to_string(m_network_status);
        vr_handler(kRecordingBegan, textValue(info), 0, 0, EMPTY_ERR_STR, false, false, false);
    } else if (name == MIC_CALLBACK_END) {
        ZQS_LOG_DEBUG("[ASR]: mic callback end.");
        vr_handler(kMicrophoneEnded, noValue(), 0, 0, EMPTY_ERR_STR, false, false, false);
    } else if (name == MIC_CALLBACK_CANCEL) {
        // The flag is cleared before the notice, so a cancel is told once at most, and not at all
        // if a late error has already taken its place.
        if (!m_need_cancelled_callback) return;
        m_need_cancelled_callback = false;
        ZQS_LOG_TRACE("[ASR]: mic callback cancelled.");
        vr_handler(kCancelled, noValue(), 0, 0, EMPTY_ERR_STR, false, false, false);
    } else if (name == MIC_CALLBACK_FINISH) {
        finish_callback_handler(message);
    }
}

void EventManagerAsr::process_vad_event(MessagePtr& message) {
    const std::string& name = message->name;
    const ParamMap* params = message->params.getPTR();
    // An earlier detection's speech end (or its audio or error), queued behind a new start,
    // would be taken for the new recognition's and stop it before it heard anything.
    if (from_earlier_input(message)) return;
    if (name == VAD_CALLBACK_DATA) {
        process_audio_data(message);
    } else if (name == VAD_CALLBACK_BEGIN) {
        // In long speech, detection reports a begin for each sentence, but only the first is told
        // while the flag stays set. Outside long speech each begin is told.
        if (m_long_speech && m_speech_begin_reported) return;
        m_speech_begin_reported = true;
        vr_handler(kSpeechBegan, noValue(), 0, 0, EMPTY_ERR_STR, false, false, false);
    } else if (name == VAD_CALLBACK_END) {
        // In long speech a pause ends a sentence, not the recognition: only the end after a
        // stop is told.
        if (m_long_speech && !m_user_stopped) return;
        // An ordinary recognition is stopped by the end of speech. In long speech this line is
        // reached only after the user's stop, so no second stop is requested.
        vr_handler(kSpeechEnded, textValue(text(params, VAD_PARAM_KEY_LAST_SPEECH_TIME_STRING)), 0, 0, EMPTY_ERR_STR,
                   false, !m_long_speech, false);
    } else if (name == VAD_CALLBACK_FINISH) {
        // Once decoder data has arrived, the decoder's own final result, error or finish event
        // closes the recognition. Finishing here as well would cut off results still on their way.
        if (!m_dec_data_seen) finish_callback_handler(message);
    }
}

void EventManagerAsr::process_dec_event(MessagePtr& message) {
    const std::string& name = message->name;
    const ParamMap* params = message->params.getPTR();
    // What an earlier session's decoder left queued (its chunk end behind its final result,
    // a late error) arrives after a new start: applied here it would end the new session.
    if (const paramBase* session = find(params, decoder::kKeySession)) {
        const std::string tag = session->valueString();
        // Decoder events are compared with m_sn, which changes with every long-speech pass, so
        // leftovers of the previous pass are dropped as well as those of an earlier recognition.
        // An event without a stamp is processed.
        if (tag != m_sn) {
            ZQS_LOG_DEBUG("[ASR] %s of session %s dropped (current %s)", name.c_str(), tag.c_str(), m_sn.c_str());
            return;
        }
    }
    if (name == DEC_CALLBACK_BEGIN) {
        engine_begin(message);
        return;
    }
    if (name == DEC_CALLBACK_FINISH) {
        // The null pointer marks a plain finish; ASR_RESPONSE_ERROR below calls the same method
        // with the failed result.
        engine_finished(message, nullptr);
        return;
    }
    if (name == DEC_CALLBACK_LOG) {
        ZQS_LOG_DEBUG("Feedback Log.");
        vr_handler(kServiceLog, textValue(text(params, decoder::kKeyLog)), 0, 0, EMPTY_ERR_STR, false, false, false);
        return;
    }
    if (name != DEC_CALLBACK_DATA) return;
    // Set before the result is checked, so even data without a usable result keeps the
    // voice-activity finish from ending the recognition.
    m_dec_data_seen = true;
    const paramBase* held = find(params, decoder::kKeyResult);
    const zqs_shared_ptr<ASRResult>* pointer = held ? held->valuePtr<zqs_shared_ptr<ASRResult>>() : nullptr;
    // Covers a missing parameter, a value of another type and a null result pointer alike.
    if (!pointer || !*pointer) {
        ZQS_LOG_WARN("[ASR] decoder data without a result");
        return;
    }
    zqs_shared_ptr<ASRResult> result = *pointer;
    const int kind = result->_response_type;
    ZQS_LOG_DEBUG("response type: %d res: %d", kind, result->_res_type);
    // These result types mean final text whatever the response type says. The return keeps the
    // switch below from telling the same result a second time.
    if (result->_res_type == 3 || result->_res_type == 5) {
        m_final_result_seen = true;
        ZQS_LOG_DEBUG("Final result: %s", result->_result.c_str());
        std::string normalised = normalize_final_result(result->_result);
        // With chunks enabled, the final text asks for neither finish nor loop, because the chunk
        // end that follows does so. Without chunks both may be requested, and then vr_handler lets
        // the loop win. The plain text is sent when normalising adds nothing.
        vr_handler(kFinalText, textValue(normalised.empty() ? result->_result : normalised), 0, 0, EMPTY_ERR_STR,
                   !m_chunk_enabled, false, m_chunk_enabled ? false : m_long_speech);
        return;
    }
    switch (kind) {
        case ASR_RESPONSE_EMPTY:
            ZQS_LOG_DEBUG("Empty response");
            break;
        case ASR_RESPONSE_PARTIAL:
            ZQS_LOG_DEBUG("Partial result: %s", result->_result.c_str());
            vr_handler(kPartialText, textValue(result->_result), 0, 0, EMPTY_ERR_STR, false, false, false);
            break;
        case ASR_RESPONSE_NBEST:
            ZQS_LOG_DEBUG("NBest result: %s", result->_result.c_str());
            break;
        case ASR_RESPONSE_FINAL:
            ZQS_LOG_DEBUG("cn result: %s", result->_result.c_str());
            // Ends the recognition, or starts the next pass in long speech, since the loop takes
            // precedence over the finish.
            vr_handler(kFinalText, textValue(result->_result), 0, 0, EMPTY_ERR_STR, true, false, m_long_speech);
            break;
        case ASR_RESPONSE_RESOURCE:
            ZQS_LOG_DEBUG("resource result: %s", result->_result.c_str());
            break;
        case ASR_RESPONSE_THIRD_DATA:
        case ASR_RESPONSE_UNDERSTANDING_DATA: {
            const bool answer = kind == ASR_RESPONSE_THIRD_DATA;
            ZQS_LOG_DEBUG(answer ? "Chunk third party data, length: %d" : "Chunk nlu data, length: %d",
                          static_cast<int>(result->_data_len));
            // The notice carries its own copy: the record's buffer is freed with free().
            const unsigned int length = result->_data.getPTR() ? result->_data_len : 0;
            // The spare byte is neither filled nor counted: receivers must go by the length and
            // not look for a terminating zero.
            zqs_shared_ptr<char> bytes(new char[length + 1], &zqs_shared_ptr<char>::arrayDestructor);
            if (length > 0) std::memcpy(bytes.getPTR(), result->_data.getPTR(), length);
            vr_handler(answer ? kAnswerPiece : kUnderstandingPiece, payload(bytes), length, 0, EMPTY_ERR_STR, false,
                       false, false);
            break;
        }
        case ASR_RESPONSE_CHUNK_END:
            ZQS_LOG_DEBUG("Chunk end.");
            // Carries out the follow-up that the final text left open in chunk mode: finish, or
            // the next pass in long speech. The result value is the session's m_sn.
            vr_handler(kStreamEnd, textValue(m_sn), 0, 0, EMPTY_ERR_STR, true, false, m_long_speech);
            break;
        case ASR_RESPONSE_ERROR:
            // The raw pointer is valid during the call because the local shared pointer still
            // holds the result; it must not be kept afterwards.
            engine_finished(message, result.getPTR());
            break;
        default:
            break;
    }
}

void EventManagerAsr::process_kws_event(MessagePtr& message) {
    const std::string& name = message->name;
    const ParamMap* params = message->params.getPTR();
    if (name == KWS_CALLBACK_LOADED) {
        vr_handler(kGrammarLoaded, noValue(), 0, 0, EMPTY_ERR_STR, false, false, false);
    } else if (name == KWS_CALLBACK_UNLOADED) {
        vr_handler(kGrammarUnloaded, noValue(), 0, 0, EMPTY_ERR_STR, false, false, false);
    } else if (name == KWS_CALLBACK_BEGIN) {
        engine_begin(message);
    } else if (name == KWS_CALLBACK_DATA) {
        const paramBase* type = find(params, KWS_PARAM_KEY_RESULT_TYPE);
        const std::string content = text(params, KWS_PARAM_KEY_CONTENT);
        // Only an explicit type 1 is partial. Such text is passed on as it came, without
        // normalising and without ending anything.
        if (type && type->valueInt() == kOfflinePartial) {
            vr_handler(kPartialText, textValue(content), 0, 0, EMPTY_ERR_STR, false, false, false);
            return;
        }
        std::string normalised = normalize_final_result(content);
        // No loop is requested for an offline result, even in long speech. Without chunks, this
        // notice itself ends the recognition.
        vr_handler(kFinalText, textValue(normalised.empty() ? content : normalised), 0, 0, EMPTY_ERR_STR,
                   !m_chunk_enabled, false, false);
        // In chunk mode the owner gets status 5 and then status 13, and only the second asks for
        // the finish. Finishing with the first would end the recognition before the stream end was
        // told.
        if (m_chunk_enabled) vr_handler(kStreamEnd, noValue(), 0, 0, EMPTY_ERR_STR, true, false, false);
    } else if (name == KWS_CALLBACK_FINISH) {
        // As with the decoder, engine_finished decides whether the other engine takes over or the
        // recognition ends.
        engine_finished(message, nullptr);
    }
}

}  // namespace zqs
