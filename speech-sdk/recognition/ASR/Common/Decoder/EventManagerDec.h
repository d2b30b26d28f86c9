#pragma once
// The per-package online decoder: each audio package the recognition manager hands over is
// encoded, wrapped into one multipart request and posted on its own (up to 3 in flight); the
// answers come back in any order and are reported in package order. Talks to its owner by
// messages only: "engine." commands in, "dec.callback." messages out.
//
// Threads: send() runs on the delivering context's thread and only queues work. Start, stop,
// cancel, package preparation and the parse of every answer run one at a time on the serial
// queue; the request tasks run on the request queue; the negative package on the global pool.
// Lock order: state lock, then network lock. The token lock is a leaf, held only to copy the
// session's access-token pointer.
#include <atomic>
#include <map>
#include <vector>
#include <string>

#include "ASR/Common/Decoder/ASRResult.h"
#include "ASR/Common/Decoder/AudioEncoder.h"
#include "ASR/Common/Decoder/DecoderConstants.h"
#include "core/EventManager.h"
#include "core/utility/Networking/Address_resolver_getaddrinfo/zqs_address_resolver.h"
#include "core/utility/Networking/zqs_HttpRequest.h"
#include "core/utility/Threads/DispatchQueue.h"
#include "core/utility/Threads/Synchronization/AppMutex.h"
#include "core/utility/zqs_cJSON.h"
#include "core/zqs_Accesstoken/zqs_AccessToken.h"

namespace zqs {

// One prepared package on its way to the request task.
class ASRPostTask {
public:
    Memory::zqs_shared_ptr<unsigned char> body;
    int bodyLength = 0;
    int index = 0;  // negative for the last package of a session
    std::string sn;
};

// One answer on its way to the parse step.
class ASRResponseParseTask {
public:
    Memory::zqs_shared_ptr<Networking::zqs_HttpResponse> response;
    int index = 0;
    std::string sn;
};

class EventManagerDec;
typedef Memory::zqs_shared_ptr<EventManagerDec> EventManagerDecPtr;

class EventManagerDec : public EventManager {
public:
    static EventManagerDecPtr newEventManager(ContextWeak context, EventManagerWeak owner);
    EventManagerDec(ContextWeak context, EventManagerWeak owner);
    ~EventManagerDec() override;

    void send(MessagePtr& message) override;

    // Serial-queue steps; the argument is a heap copy of a MessagePtr.
    void start(Memory::zqs_shared_ptr_base* message);
    void stop(Memory::zqs_shared_ptr_base* message);
    void cancel(Memory::zqs_shared_ptr_base* message);
    void processData(Memory::zqs_shared_ptr_base* message);
    // Request queue: sends one package (argument: ASRPostTask).
    void makeASRReq(Memory::zqs_shared_ptr_base* postTask);
    // Global pool, when a request's timer fires (argument: zqs_HttpRequest).
    void timer_callback(Memory::zqs_shared_ptr_base* request);
    // Global pool: closes a cancelled session on the server (argument: the start message).
    void send_negative_pkg(Memory::zqs_shared_ptr_base* startMessage);
    // Serial queue: one answer (argument: ASRResponseParseTask).
    void parseASRResp(Memory::zqs_shared_ptr_base* parseTask);

    bool is_normal_result(Memory::zqs_shared_ptr<ASRResult>& result);
    void queue_result(Memory::zqs_shared_ptr<ASRResult>& result);
    Memory::zqs_shared_ptr<ASRResult> dequeResultWithIDX(int index);
    void dropResultsUpToIdx(int index);
    bool is_talk_result();
    bool is_enabl_json_res();
    bool is_cn_result();

    // The encoder for the session's encoding (1 PCM, 2 BV32, 3 AMR) and rate; empty otherwise.
    AudioEncoderPtr encoderForCurrentAudioSetting();
    // Posts "dec.callback.finish" and cancels the session.
    void post_error_message(short domain, short code, const std::string& text);
    // Posts "dec.callback.log" while feedback is enabled.
    void post_log_message(const std::string& line);
    // The same for a request task, whose session may no longer be the current one.
    void post_error_message(short domain, short code, const std::string& text, const std::string& session);
    void post_log_message(const std::string& line, const std::string& session);

    // Milliseconds: the timer that aborts a package request, the request's own limit (the same:
    // the timer starts first, and the request's own time-out is reported as a time-out too),
    // the final package.
    static constexpr int kRequestTimerMs = 15000;
    static constexpr int kRequestTransferTimeoutMs = 15000;
    static constexpr int kNegativeRequestTimeoutMs = 10000;
    static constexpr int kResolveTimeoutMs = 15000;
    // A package's answer is a JSON text of a few results.
    static constexpr int kMaxReplyBytes = 1024 * 1024;

private:
    typedef void (EventManagerDec::*Step)(Memory::zqs_shared_ptr_base*);
    bool queueOn(const Memory::zqs_shared_ptr<Threads::DispatchQueue>& queue, Step step,
                 const Memory::zqs_shared_ptr_base& argument);
    // Tagged with the current session (serial-queue steps) or the one given.
    void postToOwner(MessagePtr& message);
    void postToOwner(MessagePtr& message, const std::string& session);
    ParamMap* startParams();
    std::string startText(const char* key);

    std::string _sn;
    std::map<int, Memory::zqs_shared_ptr<ASRResult>> _results;
    int _audioEncoding = 2;
    int _sampleRate = 16000;
    int _packageDurationMs = 160;
    AudioEncoderPtr _encoder;
    int _packageSize = 0;
    std::atomic<bool> _running{false};
    bool _feedback = false;  // written by start under the state lock, read under it
    int _packageIndex = 0;
    int _nextResultIdx = 1;
    MessagePtr _startMessage;
    Memory::zqs_shared_ptr<cJSON> _jsonHolder;
    Memory::zqs_shared_ptr<char> _resolvedUrl;
    // Copies of the start map's server settings, for the request tasks (which must not read
    // the map while the serial queue may write to it).
    std::string _serverUrl;
    std::string _userAgent;
    bool _hasUserAgent = false;
    Threads::Synchronization::AppMutex _stateLock{false};
    EventManagerWeak _owner;
    Memory::zqs_shared_ptr<Threads::DispatchQueue> _requestQueue;
    Memory::zqs_shared_ptr<Threads::DispatchQueue> _serialQueue;
    Memory::zqs_shared_ptr<unsigned char> _packageBuffer;
    Memory::zqs_weak_ptr<EventManagerDec> _self;
    Threads::Synchronization::AppMutex _networkLock{false};
    Memory::zqs_weak_ptr<Networking::zqs_address_resolver> _resolver;
    // Handed to the request builder as the handle of its access-token wait; set only by the
    // token's cancelTokenWaitWithHandle, cleared by start.
    bool _tokenWaitFlag = false;
    Threads::Synchronization::AppMutex _tokenLock{false};
    Memory::zqs_shared_ptr<zqs_AccessToken> _token;
    // Package requests on the network now (under the network lock): a cancel ends them at once.
    std::vector<Networking::HttpRequestPtr> _inFlight;
    // Set while an error report cancels the session: a failed session sends nothing more.
    std::atomic<bool> _failing{false};
};

}  // namespace zqs
