#pragma once
// The online engine module ("OnlineTTS"): fetches a sentence's audio from the online synthesis
// service package by package and hands it to the synthesis core as engine events. A serial
// synthesis queue makes the HTTP requests of one sentence after another; a serial decode
// queue reads each reply's audio and posts it, so the next request goes out while earlier
// audio is delivered. Every failure travels the decode queue as an error package and ends the
// sentence with one last event carrying the error.
#include <cstdint>
#include <string>

#include "core/EventManager.h"
#include "core/utility/Threads/DispatchQueue.h"
#include "core/utility/Threads/Synchronization/AppMutex.h"
#include "core/utility/Threads/Timer.h"

namespace zqs {

class zqs_AccessToken;
class TTSStateLock;
namespace Networking {
class zqs_address_resolver;
class zqs_HttpRequest;
class zqs_HttpResponse;
}  // namespace Networking

// One reply on its way from the request side to the decode side.
struct TTSOnlineEngineResultPackage {
    std::string sentenceId;
    int packageIndex = 0;
    int error = 0;  // packed domain and code; 0 when none
    std::string errorText;
    bool isLast = false;
    Memory::zqs_shared_ptr<char> audio;
    uint64_t audioLength = 0;
    int textOffset = 0;  // symbols
    std::string requestTime;
};
typedef Memory::zqs_shared_ptr<TTSOnlineEngineResultPackage> TTSOnlinePackagePtr;

// Bit rate of audio handed on as received, by encoding and language; 0 when unknown.
int bpsForMP3Encoding(int audioEncoding, std::string& language);

// Copies `key` from one map to the other when the first holds it.
void _COPY_CONFIG_IF_EXISTS(const std::string& key, ParamMap* from, ParamMap* to);

class EventManagerTTSEngineOnline_Impl : public EventManager {
public:
    // Bits of the state word; 0 is stopped.
    enum : int32_t { ENGINE_RUNNING = 1, ENGINE_PAUSED = 2, ERROR_FORWARDED = 4, ERROR_REPORTED = 8 };

    static EventManagerPtr alloc(ContextWeak context, EventManagerWeak owner);
    EventManagerTTSEngineOnline_Impl(ContextWeak& context, EventManagerWeak owner);
    ~EventManagerTTSEngineOnline_Impl() override;

    void send(MessagePtr& message) override;

    // Time-out of each request from the configured value (absent: 5000 ms).
    static unsigned timeoutFromSetting(const paramBase* value);

    // Read one reply into the package; every defect becomes the package's error. `length`
    // counts the body's bytes without any terminating zero.
    static void resolveJSONResult(TTSOnlinePackagePtr& package, const unsigned char* body, unsigned length,
                                  int symbolsSent, bool percentIsPercentage);
    static void resolveMultipartResult(TTSOnlinePackagePtr& package, const unsigned char* body, unsigned length,
                                       const char* boundary, int symbolsSent, bool percentIsPercentage);
    // From the content type of a reply: 1 JSON, 2 multipart (boundary set), 0 neither.
    static int replyKind(const std::string& contentType, std::string& boundary);

private:
    void start(MessagePtr& message);
    // Cancels what runs and empties the queues; `drain` waits for running tasks.
    void stop(bool drain = true);
    void reset();
    void queueText(MessagePtr& message);
    int loadEngineConfig(Memory::zqs_shared_ptr<ParamMap>& params);
    void platformCommand(MessagePtr& message);

    void synthesizeText(Memory::zqs_shared_ptr_base* message);
    void doSynthesizeText(MessagePtr& message, unsigned timeoutMs);
    void requestTimerTick(Memory::zqs_shared_ptr_base* requestNumber);
    // Checks a response and reads it into the package (the state lock is held).
    bool readResponse(TTSStateLock& state, Memory::zqs_shared_ptr<Networking::zqs_HttpResponse>& response,
                      TTSOnlinePackagePtr& package, int symbolsSent, bool percentIsPercentage);

    void decodeAudio(Memory::zqs_shared_ptr_base* package);
    void decodePackage(TTSOnlinePackagePtr& package);
    // After an exception out of a sentence's request side: forwards its failure to the
    // decode side, unless one is on its way or told already.
    void forwardInternalError(MessagePtr& message, const char* cause);
    static void myCallBack(short* samples, int count, void* user);
    void postData(const TTSOnlinePackagePtr& package, uint32_t bitrate, int format, bool isLast,
                  const Memory::zqs_shared_ptr<char>& data, uint32_t length);
    // Sets the failed sentence and ERROR_REPORTED, then reports (false when stopped).
    void reportDecodeError(const TTSOnlinePackagePtr& package, int error, const std::string& text,
                           const std::string& requestTime);

    // Called with the state lock held; releases it setting ERROR_FORWARDED.
    void _FORWARD_ERROR_TO_DECODER(TTSStateLock& state, int error, const std::string& text,
                                   TTSOnlinePackagePtr& package);
    void notifyError(int error, std::string text, std::string sentenceId, std::string requestTime);
    // Queues the package on the decode queue (the state lock is held).
    void queueDecode(TTSOnlinePackagePtr& package);
    // Queues step(argument) on the queue, trying again while memory or a thread is short; the
    // argument (a heap copy) is the task's.
    void launch(const Memory::zqs_shared_ptr<Threads::DispatchQueue>& queue,
                const Memory::zqs_shared_ptr<EventManagerTTSEngineOnline_Impl>& strong,
                void (EventManagerTTSEngineOnline_Impl::*step)(Memory::zqs_shared_ptr_base*),
                Memory::zqs_shared_ptr_base* argument);

    TTSOnlinePackagePtr _decodingPackage;
    Memory::zqs_weak_ptr<zqs_AccessToken> _accessToken;
    bool _tokenWaitCancelled = false;
    Memory::zqs_shared_ptr<ParamMap> _engineConfig;
    EventManagerWeak _eventReceiver;
    Threads::Synchronization::AppConditionMutex* _stateCondition = nullptr;
    Memory::zqs_weak_ptr<Networking::zqs_address_resolver> _resolver;
    Memory::zqs_weak_ptr<Networking::zqs_HttpRequest> _request;
    Memory::zqs_shared_ptr<Threads::DispatchQueue> _synthesisQueue;
    Memory::zqs_shared_ptr<Threads::DispatchQueue> _decodeQueue;
    Memory::zqs_shared_ptr<char> _resolvedUrl;
    std::string _serviceHost;
    std::string _serviceUrl;  // the service URL _resolvedUrl was made from
    Memory::zqs_shared_ptr<Threads::Timer> _requestTimer;
    uint32_t _requestId = 0;
    int _requestIndex = 0;
    std::string _sentenceId;
    int _lastPackageIndex = 0;
    std::string _failedSentenceId;
    // The typed self that queued tasks hold.
    Memory::zqs_weak_ptr<EventManagerTTSEngineOnline_Impl> _typedSelf;
};

}  // namespace zqs

extern "C" __attribute__((visibility("default"))) void TarvenSpeechOnlineTTS_INIT();
