#pragma once
// The streaming online decoder: one recognition runs over two long-lived transfers, an
// upload ("/up?sn=") that carries chunk frames (parameters, audio packages, finish or cancel,
// realtime data) and a download ("/down?sn=") whose frames each become one result. Talks to
// its owner by messages only, as the per-package decoder does.
//
// Threads: send() runs on the delivering context's thread and only queues work; every step
// runs on the serial queue; the transfers call back on their own threads and only queue steps.
// Lock order: state lock, then the kept-frame lock. The result queue lock is taken alone.
#include <atomic>
#include <string>
#include <vector>

#include "ASR/Common/Decoder/ASRResult.h"
#include "ASR/Common/Decoder/AudioEncoder.h"
#include "ASR/Common/Decoder/DecoderConstants.h"
#include "core/EventManager.h"
#include "core/utility/Networking/Address_resolver_getaddrinfo/zqs_address_resolver.h"
#include "core/utility/Networking/zqs_http_request_maker.h"
#include "core/utility/PCMQueue.h"
#include "core/utility/Threads/DispatchQueue.h"
#include "core/utility/Threads/Synchronization/AppMutex.h"

namespace zqs {

class EventManagerDecChunk;
typedef Memory::zqs_shared_ptr<EventManagerDecChunk> EventManagerDecChunkPtr;

// One download callback on its way to the parse step, marked with the download stream that
// was current when it arrived.
class ChunkParseTask {
public:
    Memory::zqs_shared_ptr<Networking::zqs_HttpResponse> response;
    Memory::zqs_shared_ptr<Networking::zqs_http_request_maker> stream;
};

class EventManagerDecChunk : public EventManager {
public:
    static EventManagerDecChunkPtr newEventManager(ContextWeak context, EventManagerWeak owner);
    EventManagerDecChunk(ContextWeak context, EventManagerWeak owner);
    ~EventManagerDecChunk() override;

    void send(MessagePtr& message) override;

    // Serial-queue steps; the argument is a heap copy of a MessagePtr unless said otherwise.
    void start(Memory::zqs_shared_ptr_base* message);
    void data(Memory::zqs_shared_ptr_base* message);
    void stop(Memory::zqs_shared_ptr_base* message);
    void cancel(Memory::zqs_shared_ptr_base* message);
    void setupConnection(Memory::zqs_shared_ptr_base* message);
    // Argument: ChunkParseTask.
    void parseASRResp(Memory::zqs_shared_ptr_base* parseTask);
    // A new pair of streams after a download that never connected (argument: ChunkParseTask).
    void reconnect(Memory::zqs_shared_ptr_base* unused);
    // Keeps the resolved address once the upload has connected (no argument).
    void updateCachedIP(Memory::zqs_shared_ptr_base* unused);

    void uploadFinishPackage();
    void uploadRealtimeData(const MessagePtr& message);

    // Both streams call back here; context is the decoder's heap-held weak self reference.
    static void httpMakerCallback(Memory::zqs_shared_ptr<Networking::zqs_http_request_maker>& stream,
                                  Memory::zqs_shared_ptr<Networking::zqs_HttpResponse>& response,
                                  Memory::zqs_shared_ptr_base* context);

    AudioEncoderPtr encoderForCurrentAudioSetting();
    // Posts "dec.callback.finish", empties the result byte queue and cancels both streams.
    void post_error_message(short domain, short code, const std::string& text);
    void post_log_message(const std::string& line);

    static constexpr int kResolveTimeoutMs = 15000;
    // Longest download frame the decoder accepts (the length comes from the server).
    static constexpr uint64_t kMaxFrameBytes = 1024 * 1024;
    // Audio kept for a reconnection, in seconds; beyond it no reconnection is tried.
    static constexpr int kKeptAudioSeconds = 60;
    // How long destruction waits for the cancelled streams' transfers to return.
    static constexpr int kStreamWaitMs = 2000;

private:
    typedef void (EventManagerDecChunk::*Step)(Memory::zqs_shared_ptr_base*);
    bool queueStep(Step step, const Memory::zqs_shared_ptr_base* argument);
    void postToOwner(MessagePtr& message);
    ParamMap* startParams();
    void routeCallback(Memory::zqs_shared_ptr<Networking::zqs_http_request_maker>& stream,
                       Memory::zqs_shared_ptr<Networking::zqs_HttpResponse>& response);
    // Hands a frame to the upload stream; audio and finish frames are also kept.
    void sendFrame(Memory::zqs_shared_ptr<unsigned char>& frame, unsigned int length, bool last, bool keep,
                   int pcmBytes);
    void cancelStreams();
    void emptyResultQueue();
    void clearKeptFrames();
    // The kept frames still hold the whole recognition, so a new connection can replay it.
    bool keptReplayable();

    struct KeptFrame {
        Memory::zqs_shared_ptr<unsigned char> bytes;
        unsigned int length;
        bool last;
    };

    Memory::zqs_shared_ptr<PCMQueue> _resultQueue;
    Threads::Synchronization::AppMutex _resultLock{false};
    Memory::zqs_shared_ptr<Networking::zqs_http_request_maker> _upload;
    Memory::zqs_shared_ptr<Networking::zqs_http_request_maker> _download;
    std::string _sn;
    int _audioEncoding = 2;
    int _sampleRate = 16000;
    int _packageDurationMs = 160;
    AudioEncoderPtr _encoder;
    int _packageSize = 0;
    std::atomic<bool> _running{false};
    bool _feedback = false;
    MessagePtr _startMessage;
    std::string _serverAddress;  // empty until a set-up has chosen one
    std::string _serverUrl;
    Threads::Synchronization::AppMutex _stateLock{false};
    EventManagerWeak _owner;
    Memory::zqs_shared_ptr<Threads::DispatchQueue> _serialQueue;
    Memory::zqs_shared_ptr<unsigned char> _packageBuffer;
    Memory::zqs_weak_ptr<EventManagerDecChunk> _self;
    // What both streams are started with; owned here, freed once they can no longer call.
    Memory::zqs_weak_ptr<EventManagerDecChunk>* _callbackContext = nullptr;
    Memory::zqs_weak_ptr<Networking::zqs_address_resolver> _resolver;
    int _connectionAttempt = -1;
    std::string _resolvedAddress;
    int _networkType = 0;
    bool _longSpeech = false;
    int _retryCount = 0;  // under the state lock
    // Under the state lock: when the recognition's first connection set-up began (monotonic
    // microseconds); what is left of the download's inactivity time since then.
    uint64_t _firstSetupUs = 0;
    int32_t connectTimeLeftMs() const;
    // Serial queue only: the finish frame has been sent; the stream's end frame has arrived.
    bool _finishSent = false;
    bool _endFrameSeen = false;
    // Frames kept for a reconnection.
    Threads::Synchronization::AppMutex _keptLock{false};
    std::vector<KeptFrame> _keptFrames;
    int64_t _keptPcmBytes = 0;
    bool _keptOverflow = false;
};

}  // namespace zqs
