/*
 * Sends text queries and voice confirm requests over HTTP and tells the listener how a text query
 * ended. createMessage makes a record with its body, sendHttpMessage numbers and queues it,
 * start_request notes the start time under that number, and complete or failed closes it through
 * end_query. Confirm requests use the same queue and callbacks under one fixed id, by which the
 * callbacks know them and leave the listener alone. m_lock guards the id counter and the start
 * times.
 */
#include "lumo_message_manager.h"

#include <memory>
#include <ctime>

#include "core_common.h"
#include "http_utility.h"
#include "json_text.h"
#include "lumo_global.h"
#include "lumo_json.h"
#include "lumo_log.h"
#include "lumo_thread_pool.h"

namespace zlumo {

namespace {

constexpr int kTimeOutSeconds = 30;
constexpr int kConfirmAttempts = 2;
const char* const kConfirmPath = "/ws";
const char* const kTransferFailed = "the transfer failed";

// A transfer whose start time is forgotten however it ends: answered, failed, cancelled or
// dropped from its pool's queue.
class MessageTask : public HttpTask {
public:
    MessageTask(HttpRequest* request, int id) : HttpTask(request), m_id(id) {}
    // Takes the manager's m_lock, which is not recursive, so no task may be destroyed by a thread
    // that holds it.
    ~MessageTask() override { LumoMessageManager::sharedInstance()->eraseTimeval(m_id); }

private:
    int m_id;
};

// The body carries the cookie and the appkey: sent only as the URL of member allows.
void queue_request(const std::string& url, const char* member, const std::string& body, int id, int attempts,
                   HttpCompleteCallback* listener) {
    // Owned until a task holds it: a throw on the way frees it.
    std::unique_ptr<HttpRequest> owned(new HttpRequest);
    HttpRequest* request = owned.get();
    request->set_url(url.c_str());
    request->set_credential_setting(member);
    std::string cookie = global_text(ZLUMO_USER_ZQUSS);
    if (!cookie.empty()) request->add_cookie("ZQUSS", cookie.c_str(), static_cast<int>(cookie.size()));
    request->set_time_out(kTimeOutSeconds);
    // With 0 the request keeps its own retry setting; text queries pass 0, confirm requests
    // kConfirmAttempts.
    if (attempts > 0) request->setRetryTimes(attempts);
    request->set_post_body(body.data(), static_cast<int>(body.size()));
    // The callbacks get this id back, and the start time is stored under it.
    request->set_id(id);
    request->set_compelet_callback(listener);
    Task* task = new MessageTask(request, id);
    owned.release();
    task->set_priority(PRIORITY_HIGH);
    ThreadPoolDispatcher::post("PRIOR_HTTP", task);
}

}  // namespace

LumoMessageManager* LumoMessageManager::sharedInstance() {
    static LumoMessageManager* manager = new LumoMessageManager;  // outlives pool workers at exit
    return manager;
}

SmartPointer<LumoMessage> LumoMessageManager::createMessage(const std::string& query, const std::string& speech_id,
                                                            const std::string& client_msg_id,
                                                            _eDPDMessageQueryType query_type) {
    // Owned until the pointer holds it: a throw on the way frees it.
    std::unique_ptr<LumoMessage> owned(new LumoMessage);
    LumoMessage* record = owned.get();
    record->code = 100;
    record->ctime = static_cast<int32_t>(time(nullptr));
    // Chosen before the body is built, so the record and its body carry the same id.
    record->client_msg_id = client_msg_id.empty() ? HttpUtility::randomUUID() : client_msg_id;
    record->type = "user";
    record->query_type = query_type;
    record->request_query = query;
    record->speech_id = speech_id;
    // Has to come last: it builds post_body from the fields set above, and later changes to them
    // would not reach the body.
    record->updateLumoMessage();
    return SmartPointer<LumoMessage>(owned.release());
}

void LumoMessageManager::sendHttpMessage(const SmartPointer<LumoMessage>& message) {
    LumoMessage* record = message.get();
    // A null message takes the same way out as a record whose body was never built.
    std::string body = record ? record->get_message_postBody() : std::string();
    if (body.empty()) {
        // Nothing to send: the exchange still ends, with its failure.
        LumoLog::log_error("sendHttpMessage: no request body");
        if (MsgSendComplete* listener = m_listener.load()) listener->msg_send_fail_because("no request body");
        return;
    }
    LumoLog::print_log(std::map<std::string, std::string>{{"请求数据", loggable_text(record->post_body)}});

    std::string url = global_text(ZLUMO_EVENT_SERVER_URL);
    // Picked while url still shows whether the setting was given. It names the setting that
    // decides if the cookie and body may go to that URL, so the two must change together.
    const char* member = url.empty() ? "service_base_url" : "event_server_url";
    if (url.empty()) url = Global::get_instance()->service_url(ZLUMO_EVENT_URL);
    int id;
    {
        // Held for the counter alone. Queueing under this lock could deadlock if a task were
        // dropped on the way, since its destructor takes m_lock as well.
        std::lock_guard<std::mutex> lock(m_lock);
        id = m_request_id++;
    }
    queue_request(url, member, body, id, 0, this);
}

void LumoMessageManager::send_voice_confirm_request(const std::string& logid, const std::string& session_id,
                                                    const std::string& client_msg_id, const std::string& sn) {
    Json::Value root;
    // Starts from the voice request's own parameters, read back from their text. If that fails, an
    // empty object still lets the confirm members be set.
    if (!parse_json_text(LumoMessage::get_voice_chunk_parm_v2(client_msg_id), root) || !root.isObject()) {
        root = Json::Value(Json::objectValue);
    }
    root["mod"] = 2;
    root["session_id"] = session_id;
    root["sn"] = sn;
    root["logid"] = logid;
    std::string body = styled_text(root);
    LumoLog::log_info("send_voice_confirm_request()" + loggable_text(root));
    if (body.empty()) return;

    std::string url = global_text(ZLUMO_ASR_KIVO_CONFIRM_REQUEST_URL);
    const char* member = url.empty() ? "service_base_url" : "asr_kivo_confirm_request_url";
    if (url.empty()) url = Global::get_instance()->service_url(kConfirmPath);
    queue_request(url, member, body, nVoice_Confirm_Request_ID, kConfirmAttempts, this);
}

void LumoMessageManager::start_request(HttpRequest* request) {
    // Confirm requests share one id, so their start times would overwrite each other; they are not
    // timed.
    if (!request || request->get_id() == nVoice_Confirm_Request_ID) return;
    std::lock_guard<std::mutex> lock(m_lock);
    // A monotonic time, so that setting the system clock during a transfer does not distort the
    // measured duration.
    m_start_times[request->get_id()] = monotonic_timeval();
}

// Frames the end of a text query: loads the listener, runs outcome, turns an exception into a
// failure report and forgets the start time. Its callers, complete and failed, follow in this
// file, so the template body needs no header.
template <typename Outcome>
void LumoMessageManager::end_query(int id, const Outcome& outcome) {
    // Loaded once, so that the outcome and a failure reported after it go to the same listener
    // even if m_listener changes meanwhile.
    MsgSendComplete* listener = m_listener.load();
    // Memory may run out while the reply is read: the query then fails, once, unless its
    // listener was already handed the outcome (it ends the exchange itself).
    bool handed = false;
    try {
        outcome(listener, &handed);
    } catch (...) {
        log_caught_exception("the text query's reply");
        if (listener && !handed) {
            run_guarded("the text query's failure", [listener] { listener->msg_send_fail_because("internal error"); });
        }
    }
    // Reached after an exception too, because the handler above does not rethrow.
    eraseTimeval(id);
}

void LumoMessageManager::complete(bool success, const char* headers, int headers_length, const char* body,
                                  int body_length, int id) {
    if (id == nVoice_Confirm_Request_ID) {
        LumoLog::log_info("voice_confirm_send finish.");
        return;
    }
    // Capturing by reference is fine here: end_query runs the lambda before it returns and does
    // not keep it.
    end_query(id, [&](MsgSendComplete* listener, bool* handed) {
        judge(success, headers, headers_length, body, body_length, id, listener, handed);
    });
}

// Sorts a finished transfer into answer or failure. success speaks only for the transfer, so
// status and body are checked separately; one that succeeded with status 500 is still a failed
// query.
void LumoMessageManager::judge(bool success, const char* headers, int headers_length, const char* body,
                               int body_length, int id, MsgSendComplete* listener, bool* handed) {
    // Only a 2xx reply whose body is a JSON object is the assistant's answer: an error page,
    // a broken or cut body is the query's failure.
    const int status = http_status_of(headers, headers_length);
    // A null or empty body becomes empty text, which the checks below refuse and the failure text
    // can name.
    const std::string text = body && body_length > 0 ? std::string(body, static_cast<size_t>(body_length)) : std::string();
    Json::Value reply;
    const bool answered = success && status >= 200 && status < 300 && !text.empty() &&
                          parse_json_text(text, reply) && reply.isObject();
    if (success && !answered) {
        LumoLog::log_info("sendHttpMessage answer refused: HTTP " + std::to_string(status) + " " + log_cut(text) + "\n");
    }
    if (answered) {
        timeval start{};
        // A missing start time, or a duration not above 0, costs only the log lines; the listener
        // still gets the answer.
        if (getTimeval(id, &start)) {
            timeval now = monotonic_timeval();
            long long ms = HttpUtility::subtract_time(&start, &now);
            if (ms > 0) {
                LumoLog::log_info("http server time: %ld ms", static_cast<long>(ms));
                LumoLog::log_info("sendHttpMessage result: " + log_cut(text) + "\n");
            }
        }
        if (listener) {
            *handed = true;
            // handed is already true at this point, so an exception thrown by the listener does
            // not bring it a second, failing outcome. It gets the raw reply text and an empty list
            // of records.
            listener->msg_send_complete(text, std::vector<SmartPointer<LumoMessage>>());
        }
    } else {
        // Three kinds of cause: no success gives "the transfer failed", status 503 gives "HTTP
        // 503", and status 200 with the body [1] gives "HTTP 200: the reply is no JSON object".
        std::string cause = kTransferFailed;
        if (success && (status < 200 || status >= 300)) {
            cause = "HTTP " + std::to_string(status);
        } else if (success) {
            cause = "HTTP " + std::to_string(status) + ": " + (text.empty() ? "empty reply" : "the reply is no JSON object");
        }
        tell_failure(cause, listener, handed);
    }
}

void LumoMessageManager::failed(int id, const std::string& cause, const char*, int) {
    if (id == nVoice_Confirm_Request_ID) {
        LumoLog::log_info("voice_confirm_send finish.");
        return;
    }
    // The cause "timed out" becomes "the transfer failed: timed out"; an empty one leaves the bare
    // phrase without a colon.
    end_query(id, [&](MsgSendComplete* listener, bool* handed) {
        // The transfer's own words tell a refused port from an unreadable CA file.
        tell_failure(cause.empty() ? std::string(kTransferFailed) : std::string(kTransferFailed) + ": " + cause, listener,
                     handed);
    });
}

// Logs the cause even when no listener is set. Like judge, it marks handed before the call, so
// end_query does not report twice.
void LumoMessageManager::tell_failure(const std::string& cause, MsgSendComplete* listener, bool* handed) {
    LumoLog::log_info("sendHttpMessage failed: " + cause + "\n");
    if (listener) {
        *handed = true;
        listener->msg_send_fail_because(cause);
    }
}

// Copies the time out under the lock and leaves the entry in place. out may be null when only the
// presence of the id matters.
bool LumoMessageManager::getTimeval(int id, timeval* out) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_start_times.find(id);
    if (it == m_start_times.end()) return false;
    if (out) *out = it->second;
    return true;
}

// Can run twice for one query, from end_query and from the task's destructor; erasing an absent id
// does nothing.
void LumoMessageManager::eraseTimeval(int id) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_start_times.erase(id);
}

// Counts the text queries that have started and whose times are not yet forgotten; queued ones
// that have not started are not included.
size_t LumoMessageManager::pending_start_times() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_start_times.size();
}

// Reads the counter without advancing it. Once the lock is gone another thread may take this id,
// so the value is a forecast, not a reservation.
int LumoMessageManager::next_request_id() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_request_id;
}

}  // namespace zlumo
