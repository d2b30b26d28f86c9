/*
 * Passes the recognition adaptor's notices on to the application's callback and picks the
 * assistant's answer out of the same stream. Pieces are joined in m_pieces, parsed into
 * m_documents, and the chosen one is kept as text in m_answer. Either asr_finish(), on finding a
 * document for the final text, or asr_chunk_end() then runs private_asr_chunk_end(), which reports
 * the answer or falls back to the recognised text, and clears the request's state. m_idle is 0
 * while a request runs and lets audio through; m_handed_on makes the rest of an answered stream be
 * ignored. Timings are kept along the way.
 */
#include "asr_provider.h"

#include <sys/time.h>

#include <cstdint>

#include "http_utility.h"
#include "json_text.h"
#include "lumo_log.h"

namespace zlumo {

namespace {

const char kTimingLog[] = "vad_ttsSynthesize.log";

// Times of the last end of speech and the last final result, for the request's timings.
Guarded<timeval> g_vad_end_time;
// Both marks are file-wide, so all ASRProvider objects share them.
Guarded<timeval> g_final_result_time;

// This is wall-clock time, which can jump back when the system clock is set; the users of a
// difference therefore skip it when it is negative.
timeval now_time() {
    timeval now;
    gettimeofday(&now, nullptr);
    return now;
}

long long elapsed_ms(const timeval& from, const timeval& to) { return HttpUtility::subtract_time(&from, &to); }

void timing(const std::string& line) { LumoLog::write_log_to_file(kTimingLog, line); }

std::string text_of(long long value) { return HttpUtility::convertToString(value); }

// An int member of an answer document. A member of another type is logged and counts as
// absent, so a damaged document never stops the request.
bool int_member(const Json::Value& document, const char* key, int& out) {
    // The type test comes first because a document may be a null value, as after a failed parse.
    // On false, out keeps its value, so callers preset the default they want.
    if (!document.isObject() || !document.isMember(key)) return false;
    const Json::Value& value = document[key];
    if (zljson::number(value, out)) return true;
    // A boolean counts as 1 or 0, so "status": false reads as status 0.
    if (value.isBool()) {
        out = value.asBool() ? 1 : 0;
        return true;
    }
    LumoLog::print_log(std::string("answer document member ") + key + " is not an int, ignored");
    return false;
}

// On false, out is left untouched; a caller that must not see an older text clears it beforehand,
// as asr_finish() does with m_voice_sn.
bool text_member(const Json::Value& document, const char* key, std::string& out) {
    if (!document.isObject() || !document.isMember(key)) return false;
    const Json::Value& value = document[key];
    if (value.isString()) {
        out = value.asString();
        return true;
    }
    LumoLog::print_log(std::string("member ") + key + " is not a text, ignored");
    return false;
}

// Presence alone counts, whatever the member's type: a "logid" that is a number still marks a
// document as one to keep.
bool has_member(const Json::Value& document, const char* key) {
    return document.isObject() && document.isMember(key);
}

}  // namespace

// The engine has no callback until attach_engines() is called, and m_idle at 1 drops audio until a
// start.
ASRProvider::ASRProvider(const std::string& folder)
    : m_asr_engine(folder.empty() ? new ASREngine() : new ASREngine(folder)), m_wake_words{ZLUMO_WAKE_WORD} {
    m_idle = 1;
}

// The callback is cleared before the delete because clearing waits for a notice in progress on
// another thread, which would otherwise go on using this object.
ASRProvider::~ASRProvider() {
    detach_asr_engine();
    delete m_asr_engine;
}

void ASRProvider::detach_asr_engine() {
    if (m_asr_engine) m_asr_engine->set_callback(nullptr);
}

void ASRProvider::attach_engines() {
    if (m_asr_engine) m_asr_engine->set_callback(this);
}

// Detaching first keeps notices caused by the release from reaching this provider. Unlike
// detach_asr_engine(), the detach does not wait for a call in progress. The adaptor object itself
// lives on until the destructor.
void ASRProvider::retire_engines() {
    if (!m_asr_engine) return;
    m_asr_engine->detach();
    m_asr_engine->release_speech();
}

// The whole text must equal a wake word; a wake word followed by a question is an ordinary query.
bool ASRProvider::is_wake_word(const std::string& text) const {
    for (const std::string& word : m_wake_words) {
        if (text == word) return true;
    }
    return false;
}

void ASRProvider::push_pcm_stream(const char* data, int length) {
    if (m_idle.load() != 0) return;
    m_asr_engine->receive_pcm(data, length);
}

// The collected answer is not cleared here; that happens in asr_cancel(), asr_failed() or the next
// asr_start().
void ASRProvider::cancel_speech_engine() {
    m_asr_engine->cancel_engine();
    m_idle = 1;
}

void ASRProvider::start_speech_engine() {
    if (!m_asr_engine) return;
    // A second start while a request still runs replaces it, so the running recognition is
    // abandoned first.
    if (m_idle.load() == 0) m_asr_engine->cancel_engine();
    m_asr_engine->start_engine();
    m_idle = 0;
}

// The argument is ignored here: asr_finish() passes true, private_asr_chunk_end() false. A false
// result would make asr_finish() return without reporting the wake-up.
bool ASRProvider::bare_wake_word(bool) {
    store_engine_state(SPEECH_ENGINE_ASR);
    return true;
}

void ASRProvider::start_asr_engine(const std::string& request_id) {
    LumoLog::print_log("start_asr_engine()");
    // The pointer is loaded once into a local, so the test and the call use the same value even if
    // m_callback changes in between. The other notices do the same.
    if (SpeechProviderCallback* callback = m_callback.load()) callback->voice_engine_start(request_id);
    timing("start_asr_engine\n");
}

void ASRProvider::asr_start() {
    LumoLog::print_log("asr_start()-(EVoiceRecognitionClientWorkStatusStart)");
    m_idle = 0;
    // Nothing of an earlier request may be answered in this one.
    reset_answer();
    if (SpeechProviderCallback* callback = m_callback.load()) callback->voice_recongize_result_start();
    timing("query_start\n");
}

void ASRProvider::asr_flush_data(const std::string& text) {
    m_idle = 0;
    if (SpeechProviderCallback* callback = m_callback.load()) callback->voice_recongize_result_flush_data(text);
}

void ASRProvider::asr_vad_end(const std::string& last_speech_time) {
    LumoLog::print_log("asr_vad_end()-(EVoiceRecognitionClientWorkStatusEnd)");
    if (SpeechProviderCallback* callback = m_callback.load()) callback->voice_recognize_result_vad_end();
    m_idle = 0;
    // Both times are in milliseconds: speech last heard at 5000 and a clock at 5600 give a
    // vad_time of 600.
    const int64_t vad_time =
        LumoLog::get_timestamp_sincefrom_1970() - HttpUtility::converLongLongFromString(last_speech_time);
    LumoLog::m_statData.update([vad_time](ASRLumoServiceStatData& data) { data.vad_time = vad_time; });
    g_vad_end_time.set(now_time());
    timing("vad_end\n");
    timing("vad_time:" + text_of(static_cast<long long>(vad_time)) + "ms\n");
}

void ASRProvider::asr_finish(const std::string& result, const std::string& request_id) {
    LumoLog::print_log("asr_finish()-(EVoiceRecognitionClientWorkStatusFinish)");
    if (SpeechProviderCallback* callback = m_callback.load()) callback->voice_recognize_result_finish(result);
    LumoLog::print_log("asr_finish: " + result);
    timing("asr_result\n");
    m_idle = 0;

    // The text, corpus number and voice serial are this result's own, also when it has none.
    m_voice_sn.clear();
    m_final_text.clear();
    m_corpus_no.clear();
    parse_asr_result(result, m_final_text, m_corpus_no);
    // Stays empty unless the result has both a text and a corpus number, so the statistics do not
    // keep the previous request's id.
    std::string speech_id;
    if (!m_final_text.empty() && !m_corpus_no.empty()) {
        speech_id = m_voice_sn;
        // The last argument is false because the answer may still come in this stream;
        // private_asr_chunk_end() passes true when the text has to be sent as a query.
        if (SpeechProviderCallback* callback = m_callback.load())
            callback->voice_recognize_result_finish(m_final_text, m_corpus_no, request_id, false);
    }
    LumoLog::m_statData.update([&speech_id](ASRLumoServiceStatData& data) { data.speech_id = speech_id; });
    LumoLog::print_log("m_strVoiceSn = " + m_voice_sn);

    const timeval final_time = now_time();
    g_final_result_time.set(final_time);
    const timeval vad_end = g_vad_end_time.get();
    const long long asr_time = elapsed_ms(vad_end, final_time);
    // An end of speech at 10.20 s and a final result at 10.45 s store 250. With another vad_type
    // or a negative difference the stored asr_time stays as it was.
    if (LumoLog::m_statData.get().vad_type == 1 && asr_time >= 0) {
        LumoLog::m_statData.update([asr_time](ASRLumoServiceStatData& data) { data.asr_time = asr_time; });
        timing("asr_time(vad_end->asr_result):" + text_of(asr_time) + "ms\n");
    }

    // A bare wake word skips the search below and leaves m_handed_on alone, so the chunk end still
    // closes the request, passing on neither answer nor text.
    if (is_wake_word(m_final_text)) {
        if (!bare_wake_word(true)) return;
        if (SpeechProviderCallback* callback = m_callback.load()) callback->voice_wake_up_success(m_final_text);
        return;
    }
    m_handed_on = false;
    // Documents may have arrived for earlier, shorter guesses of the text. If "turn on" and "turn
    // on the light" are held and the final text is "turn on the light", the second is handed on at
    // once, without waiting for a confirm_idx. The first match wins.
    for (const Json::Value& document : m_documents) {
        std::string query;
        if (!text_member(document, "se_query", query) || query != m_final_text) continue;
        m_answer = document.toStyledString();
        m_prefetched = true;
        // Must be set before the call below, which saves the flag and restores it after its reset;
        // later pieces and the chunk end of this request are then ignored.
        m_handed_on = true;
        // This call clears m_documents, so document is a dangling reference afterwards and the
        // loop has to be left without touching it.
        private_asr_chunk_end(m_asr_engine->request_id());
        LumoLog::print_log("当asr finish时,预测预取成功");
        timing("prediction_prefetch_success\n");
        break;
    }
}

void ASRProvider::asr_failed(int code, const std::string& description) {
    // This provider's own cancel, also inside the wake-up-and-recognition provider.
    ASRProvider::cancel_speech_engine();
    LumoLog::print_log("asr_failed()-(EVoiceRecognitionClientWorkStatusError)");
    // The idle flag and the cleared answer come before the callback, so whatever the application
    // does in reply finds no trace of the failed request.
    m_idle = 1;
    reset_answer();
    if (SpeechProviderCallback* callback = m_callback.load()) callback->voice_recongize_result_error(code, description);
    Json::Value content(Json::objectValue);
    content["errortype"] = "1";
    content["errorcode"] = HttpUtility::convertToString(code);
    content["errordesc"] = description;
    content["network_type"] = "1_0";
    LumoLog::get_instance()->click_log(CLICK_TYPE_ASR_FAIL, content);
    timing("asr_failed\n\n");
}

// Clears m_handed_on too, so a caller that needs the flag afterwards has to save it or set it
// again.
void ASRProvider::reset_answer() {
    m_answer.clear();
    m_documents.clear();
    m_pieces.clear();
    m_pieces_dropped = false;
    m_final_text.clear();
    m_corpus_no.clear();
    m_voice_sn.clear();
    m_prefetched = false;
    m_handed_on = false;
}

void ASRProvider::asr_cancel() {
    m_idle = 1;
    reset_answer();
    if (SpeechProviderCallback* callback = m_callback.load()) callback->voice_recongize_result_cancel();
}

// The flag is set after asr_cancel(), whose reset clears it. What is left of the stream is then
// ignored until the flag is cleared again, for example by the next asr_start().
void ASRProvider::cancel_finished_request() {
    ASRProvider::asr_cancel();
    m_handed_on = true;
}

void ASRProvider::asr_meter_level(int level) {
    m_idle = 0;
    if (SpeechProviderCallback* callback = m_callback.load()) callback->voice_recongize_result_meter_level(level);
}

void ASRProvider::asr_chunk_third_data(const char* data, int length) {
    LumoLog::print_log("asr_chunk_third_data()-(EVoiceRecognitionClientWorkStatusChunkThirdData)");
    if (m_handed_on || m_pieces_dropped || !data || length <= 0) return;
    // One piece too many drops the whole document. m_pieces_dropped then discards its remaining
    // pieces as well; otherwise its tail would be collected and parsed as a document of its own.
    if (m_pieces.size() + static_cast<size_t>(length) > kMaxDocumentBytes) {
        LumoLog::print_log("answer document too long, dropped");
        m_pieces.clear();
        m_pieces_dropped = true;
        return;
    }
    m_pieces.append(data, static_cast<size_t>(length));
}

void ASRProvider::asr_one_chunk_third_data_end() {
    // Cleared ahead of the early return: a dropped document leaves m_pieces empty, and the next
    // one must be collected again.
    m_pieces_dropped = false;
    if (m_handed_on || m_pieces.empty()) return;
    LumoLog::print_log("asr_one_chunk_third_data_end()-(EVoiceRecognitionClientWorkStatusChunkThirdData)");
    LumoLog::print_log(m_pieces);
    Json::Value document;
    if (!parse_json_text(m_pieces, document)) {
        LumoLog::print_log("answer document is not JSON, dropped");
        // Back to a null value, so nothing half parsed is left and both member tests below fail.
        document = Json::Value();
    }
    m_pieces.clear();

    int confirm = 0;
    const bool has_confirm = int_member(document, "confirm_idx", confirm);
    if (has_member(document, "logid")) {
        // Stored before the search, so a document can confirm itself. With 1 and 2 held, a
        // document of idx 3 and confirm_idx 2 selects document 2 as a prefetched answer; with
        // confirm_idx 3 it selects itself and counts as not prefetched.
        m_documents.push_back(document);
        if (has_confirm) {
            LumoLog::print_log("confirm_idx: " + text_of(confirm));
            int last = 0;
            int_member(document, "idx", last);
            LumoLog::print_log("last_idx: " + text_of(last));
            if (findTargetIndexJsonChunkData(confirm, m_answer)) {
                if (confirm == last) {
                    m_prefetched = false;  // the confirming document is itself the answer
                } else {
                    m_prefetched = true;
                    LumoLog::print_log("当chunk third时,预测预取成功");
                    timing("prediction_prefetch_success\n");
                }
                LumoLog::log_debug(std::string("get chunk third data success.\n"));
            } else {
                LumoLog::print_log("get chunk third data failed.\n");
                // An unmatched confirm_idx also discards an answer chosen earlier, so the chunk
                // end falls back to the recognised text unless a later document confirms one.
                m_answer.clear();
                m_prefetched = false;
            }
        } else {
            int idx = 0;
            if (int_member(document, "idx", idx)) LumoLog::print_log("idx: " + text_of(idx) + "\n");
        }
    } else if (has_confirm) {
        // A document without "logid" is not stored; its confirm_idx can only select one already
        // held.
        if (findTargetIndexJsonChunkData(confirm, m_answer)) {
            LumoLog::print_log("get chunk third data success.\n");
        } else {
            LumoLog::print_log("get chunk third data failed.\n");
            m_answer.clear();
        }
    }
}

void ASRProvider::asr_chunk_end(const std::string& request_id) {
    LumoLog::print_log("asr_chunk_end()-(EVoiceRecognitionClientWorkStatusChunkEnd)");
    // The request was already closed when its answer was handed on, so a second closing would
    // report it twice.
    if (m_handed_on) return;
    private_asr_chunk_end(request_id);
}

// Fills text and corpus_no, and m_voice_sn as a side effect; whatever the result lacks is left
// untouched. The result
// {"results_recognition":["hello"],"origin_result":{"corpus_no":7,"sn":"a1"}} gives "hello", "7"
// and "a1", and the timing line "asr_word:hello, sn:a1".
void ASRProvider::parse_asr_result(const std::string& result, std::string& text, std::string& corpus_no) {
    LumoLog::print_log("parse_asr_result.");
    if (result.empty()) return;
    Json::Value root;
    if (!parse_json_text(result, root) || !root.isObject()) {
        LumoLog::print_log("final result is not a JSON object");
        // Looking up a member by name is valid in jsoncpp only on an object or null, so an array
        // or a plain value is replaced by an empty object, where the lookups below find nulls.
        root = Json::Value(Json::objectValue);
    }
    std::string line;
    const Json::Value& texts = root["results_recognition"];
    if (texts.isArray() && !texts.empty()) {
        if (texts[0].isString()) {
            text = texts[0].asString();
            line += "asr_word:" + text;
        } else {
            LumoLog::print_log("results_recognition holds no text");
        }
    }
    const Json::Value& origin = root["origin_result"];
    if (origin.isObject()) {
        const Json::Value& corpus = origin["corpus_no"];
        // Read as an unsigned 64-bit integer, since a number such as 6512345678901234567 overflows
        // 32 bits and would lose digits as a double.
        if (Json::UInt64 number = 0; zljson::number(corpus, number)) {
            corpus_no = std::to_string(number);
        } else if (!corpus.isNull()) {
            LumoLog::print_log("corpus_no is not an unsigned number, ignored");
        }
        if (text_member(origin, "sn", m_voice_sn)) line += ", sn:" + m_voice_sn;
    }
    if (line.empty()) line = "wordAndSnAllEmpty";
    timing(line + "\n");
}

// Searches from the oldest document, so the first of two with the same idx wins. Zero and negative
// numbers never match. On failure out is unchanged, which is why the callers clear m_answer
// themselves.
bool ASRProvider::findTargetIndexJsonChunkData(int idx, std::string& out) {
    if (idx <= 0) return false;
    for (const Json::Value& document : m_documents) {
        int own = 0;
        if (int_member(document, "idx", own) && own == idx) {
            out = document.toStyledString();
            return true;
        }
    }
    return false;
}

void ASRProvider::private_asr_chunk_end(const std::string& request_id) {
    LumoLog::print_log("private_asr_chunk_end()-(EVoiceRecognitionClientWorkStatusChunkEnd)");
    // Set before any callback below, so the application finds the provider idle when it is told
    // the outcome.
    m_idle = 1;
    Json::Value answer;
    // Preset to -1 so that an answer without a readable status does not pass as status 0.
    int status = -1;
    const bool usable = !m_answer.empty() && parse_json_text(m_answer, answer) && int_member(answer, "status", status) &&
                        status == 0;
    if (!usable) {
        lumo_result_failed_log();
        // No usable answer came in the stream: the recognised text goes to the assistant
        // service as a text query, so the request still ends with its notice. A bare wake
        // word was reported as a wake-up already.
        // An empty text (noise only) is no query: the request just ends.
        SpeechProviderCallback* callback = m_callback.load();
        if (callback && !is_wake_word(m_final_text)) {
            callback->voice_recognize_result_finish(m_final_text, m_corpus_no, request_id, !m_final_text.empty());
        }
    } else {
        const timeval now = now_time();
        // For an answer handed on from asr_finish() this is close to 0, as the final result was
        // marked just before.
        const long long client_time = elapsed_ms(g_final_result_time.get(), now);
        if (client_time >= 0) {
            LumoLog::m_statData.update([client_time](ASRLumoServiceStatData& data) { data.lumo_client_time = client_time; });
            timing("lumo_result\n");
            timing("lumo_client_time(asr_result->lumo_result):" + text_of(client_time) + "ms\n");
        }
        LumoLog::m_lumo_result_time.set(now);
        LumoLog::m_bFirst_lumoResult_ttsSynthesize = true;
        statLumoServiceRequestSuccess(m_answer);
        LumoLog::print_log("lumo service result: " + m_answer);
        if (is_wake_word(m_final_text)) {
            bare_wake_word(false);
        } else {
            LumoLog::print_log("m_strVoiceSn = " + m_voice_sn);
            if (SpeechProviderCallback* callback = m_callback.load())
                callback->voice_lumo_service_result_finish(m_answer, m_voice_sn, m_prefetched);
        }
    }
    LumoLog::get_instance()->click_log(CLICK_TYPE_ASR_LUMO_TIME, Json::Value());
    const bool handed_on = m_handed_on;
    // The reset has to wait until here because the calls above are given m_answer, m_voice_sn,
    // m_final_text and m_corpus_no themselves.
    reset_answer();
    m_handed_on = handed_on;  // the chunk end after a prefetched answer stays ignored
}

void ASRProvider::statLumoServiceRequestSuccess(const std::string& answer) {
    LumoLog::print_log("statLumoServiceRequestSuccess.\n");
    // This time is only logged and serves as a check; the stored server time is the answer's own
    // "timeuse". With 420 ms elapsed and a timeuse of 180, the log shows 420 and the statistics
    // 180. A negative time leaves the statistics unchanged.
    const long long elapsed = elapsed_ms(g_final_result_time.get(), now_time());
    if (elapsed < 0) return;
    std::string line = "total http server time: " + text_of(elapsed) + " ms" + "\n";
    Json::Value root;
    parse_json_text(answer, root);
    std::string logid;
    text_member(root, "logid", logid);
    if (!logid.empty()) line += "logid = " + logid + "\n";
    int timeuse = 0;
    int_member(root, "timeuse", timeuse);
    LumoLog::m_statData.update([timeuse, &logid](ASRLumoServiceStatData& data) {
        data.lumo_server_time = timeuse;
        data.recog_type = 2;
        data.log_id = logid;
    });
    LumoLog::print_log(line);
    timing("lumo_logID:" + logid + "\n");
    timing("lumo_server_time:" + text_of(static_cast<long long>(timeuse)) + "ms\n");
}

// Overwrites the figures of an earlier answered request; recog_type 1 marks a request without a
// usable answer, where statLumoServiceRequestSuccess() stores 2.
void ASRProvider::lumo_result_failed_log() {
    LumoLog::m_statData.update([](ASRLumoServiceStatData& data) {
        data.lumo_server_time = 0;
        data.recog_type = 1;
        data.log_id.clear();
    });
}

}  // namespace zlumo
