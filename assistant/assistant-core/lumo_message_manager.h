#pragma once
// Sends the assistant client's own requests to the assistant service: text queries, whose
// reply is the assistant's answer, and the voice-confirm request that follows an answer
// predicted during recognition.
#include <sys/time.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "LumoMessage.h"
#include "lumo_http.h"

namespace zlumo {

// Hears how a text query ended; called on a "PRIOR_HTTP" worker.
class MsgSendComplete {
public:
    virtual ~MsgSendComplete() = default;
    virtual void msg_send_complete(const std::string& answer, const std::vector<SmartPointer<LumoMessage>>& messages) = 0;
    virtual void msg_send_fail() = 0;
    // The same with the cause ("the transfer failed", "HTTP 500" …); a listener that does not
    // take it hears msg_send_fail().
    virtual void msg_send_fail_because(const std::string& cause) {
        (void)cause;
        msg_send_fail();
    }
};

// The id of every voice-confirm request.
constexpr int nVoice_Confirm_Request_ID = -10000;

class LumoMessageManager : public HttpCompleteCallback {
public:
    static LumoMessageManager* sharedInstance();

    void complete(bool success, const char* headers, int headers_length, const char* body, int body_length,
                  int id) override;
    using HttpCompleteCallback::complete;
    void failed(int id, const std::string& cause, const char* headers, int headers_length) override;
    void start_request(HttpRequest* request) override;

    SmartPointer<LumoMessage> createMessage(const std::string& query, const std::string& speech_id,
                                            const std::string& client_msg_id, _eDPDMessageQueryType query_type);
    // Every query ends in one listener call: its answer, or a failure (also when the record
    // has no body to send).
    void sendHttpMessage(const SmartPointer<LumoMessage>& message);
    void send_voice_confirm_request(const std::string& logid, const std::string& session_id,
                                    const std::string& client_msg_id, const std::string& sn);
    void set_send_msg_callback(MsgSendComplete* listener) { m_listener = listener; }

    // Start times are read on the monotonic clock; false when none is recorded for the id.
    bool getTimeval(int id, timeval* out);
    void eraseTimeval(int id);
    // Start times still recorded, and the id the next text query gets.
    size_t pending_start_times();
    int next_request_id();

private:
    // complete's reading of the reply; handed is set before the listener is told.
    void judge(bool success, const char* headers, int headers_length, const char* body, int body_length, int id,
               MsgSendComplete* listener, bool* handed);
    LumoMessageManager() = default;
    // Runs `outcome(listener, &handed)` (which tells the listener and sets handed once it did),
    // then forgets the query's start time; a throw on the way still ends the query once.
    template <typename Outcome>
    void end_query(int id, const Outcome& outcome);
    static void tell_failure(const std::string& cause, MsgSendComplete* listener, bool* handed);
    std::atomic<MsgSendComplete*> m_listener{nullptr};
    // Guards the id counter and the start-time table.
    std::mutex m_lock;
    int m_request_id = 0;
    std::map<int, timeval> m_start_times;
};

}  // namespace zlumo
