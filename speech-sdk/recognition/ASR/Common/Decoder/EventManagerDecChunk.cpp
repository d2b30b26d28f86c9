/*
 * Runs one speech recognition at a time over a pair of HTTP streams: encoded audio goes up one as
 * framed chunks, and results come down the other as length-prefixed frames. send() only queues;
 * steps run one after another on the serial queue, and stream callbacks join them there through
 * routeCallback. start resets the session, setupConnection picks an address and opens both
 * streams, data uploads, and parseASRResp turns the answer into messages for the owner. Audio is
 * kept so that reconnect can replay it once after a failed connection. Where locks nest,
 * _stateLock comes before _resultLock or _keptLock, never after.
 */
#include "ASR/Common/Decoder/EventManagerDecChunk.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "ASR/Common/Decoder/ASRRequestBuilder.h"
#include "ASR/Common/Decoder/ASRResponse.h"
#include "ASR/Common/Decoder/DecoderSupport.h"
#include "ASR/Common/Decoder/ASRServerIP.h"
#include "core/utility/Networking/impl_curl/zqs_HttpTask_impl.h"
#include "core/utility/Threads/ASRDispatchTask.h"
#include "core/utility/Threads/ThreadPool.h"
#include "core/utility/log.h"
#include "core/utility/utilities.h"

namespace zqs {

using Memory::zqs_shared_ptr;
using Memory::zqs_shared_ptr_base;
using Memory::zqs_weak_ptr;
using Networking::zqs_http_request_maker;
using Networking::zqs_HttpRequest;
using Networking::zqs_HttpResponse;
using Threads::Synchronization::AppLock;
using namespace decoder;

namespace {

typedef zqs_shared_ptr<zqs_http_request_maker> StreamPtr;
// Watches a stream without keeping it alive: a lock() that comes back empty is the sign that its
// transfer is gone.
typedef zqs_weak_ptr<zqs_http_request_maker> StreamWeak;

// Set while a stream's callback runs on this thread, so that a destruction there does not
// wait for the very transfer it runs on.
thread_local int t_inStreamCallback = 0;

// Counts rather than flags, so that a scope nested in another on the same thread does not clear
// the mark when it ends.
struct CallbackScope {
    CallbackScope() { ++t_inStreamCallback; }
    ~CallbackScope() { --t_inStreamCallback; }
};

// Polls every 5 ms until no stream can be locked any more, and returns false if one is still there
// at the deadline. The clock counts microseconds, hence the factor of 1000. A timeout of 0 makes a
// single check without sleeping, which the sweep and freeOrPark rely on while they hold or are
// about to take the parking lock. An empty list is true at once.
bool waitForStreams(const std::vector<StreamWeak>& streams, int timeoutMs) {
    const uint64_t deadline = get_monotonic_time() + static_cast<uint64_t>(timeoutMs) * 1000;
    for (;;) {
        bool alive = false;
        for (const StreamWeak& stream : streams) alive = alive || stream.lock();
        if (!alive) return true;
        if (get_monotonic_time() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// What the streams get as their raw callback argument: a heap-allocated weak pointer, so a running
// transfer does not keep the decoder alive. The memory itself must stay until the last stream
// started with it is gone.
typedef zqs_weak_ptr<EventManagerDecChunk> CallbackContext;

// Contexts whose streams outlived every wait for them: kept where they can be found, and
// freed by a later sweep once their streams are gone. Never destroyed: a stream's thread may
// still read its context while the process exits.
struct ParkedContexts {
    std::mutex lock;
    // Each entry pairs the streams to watch with the context they may still read; guarded by lock.
    std::vector<std::pair<std::vector<StreamWeak>, CallbackContext*>> waiting;
};
ParkedContexts& parkedContexts() {
    static ParkedContexts* parked = new ParkedContexts();
    return *parked;
}

// Frees the parked contexts whose streams have gone.
void sweepParkedContexts() {
    ParkedContexts& parked = parkedContexts();
    std::vector<CallbackContext*> done;
    {
        std::lock_guard<std::mutex> g(parked.lock);
        for (size_t i = 0; i < parked.waiting.size();) {
            if (!waitForStreams(parked.waiting[i].first, 0)) {
                ++i;
                continue;
            }
            // The pointer is saved before its slot is overwritten by the last entry. The index
            // stays put, because the entry moved in has not been checked yet: with A, B, C waiting
            // and A gone, C moves to slot 0 and is looked at next, then B.
            done.push_back(parked.waiting[i].second);
            parked.waiting[i] = std::move(parked.waiting.back());
            parked.waiting.pop_back();
        }
    }
    // Deleted after the lock is released, so that other threads wait only for the scan.
    for (CallbackContext* context : done) delete context;
}

// The context freed now if its streams are gone, else parked until they are.
void freeOrPark(std::vector<StreamWeak> streams, CallbackContext* context) {
    if (!context) return;
    // One check without waiting: this can run in a destructor on a stream's own thread, where
    // waiting for that stream would never end.
    if (waitForStreams(streams, 0)) {
        delete context;
    } else {
        ParkedContexts& parked = parkedContexts();
        std::lock_guard<std::mutex> g(parked.lock);
        parked.waiting.emplace_back(std::move(streams), context);
    }
}

// What outlives a decoder destroyed on a stream's own thread: its streams until they are
// gone, then the context they were started with.
class ContextReaper {
public:
    // A reaper that never ran (no pool task, or its task dropped by the pool's reset at a
    // release) frees the context once its streams are gone; while one runs, it is kept.
    ~ContextReaper() { freeOrPark(std::move(streams), context); }
    std::vector<StreamWeak> streams;
    CallbackContext* context = nullptr;
};

// Pool task that only waits. It frees nothing itself: the context goes when the last reference to
// the reaper does, in ~ContextReaper, which checks the streams once more and parks the context if
// one is still running.
void reapContext(zqs_shared_ptr_base* argument) {
    auto* held = static_cast<zqs_shared_ptr<ContextReaper>*>(argument);
    if (!held || !*held) return;
    ContextReaper* reaper = held->getPTR();
    sweepParkedContexts();
    // A cancelled transfer returns within its grace time; one that takes longer than a minute
    // leaves its context parked for a later sweep.
    if (!waitForStreams(reaper->streams, 60000)) ZQS_LOG_ERROR("[Dec_Chunk]streams still running, callback context kept");
}

}  // namespace

// The decoder has to be built here and not by its constructor alone: _self and the callback
// context need a shared pointer to exist first, and queueStep refuses every step until _self is
// set. Returns an empty pointer if either queue could not be made.
EventManagerDecChunkPtr EventManagerDecChunk::newEventManager(ContextWeak context, EventManagerWeak owner) {
    EventManagerDecChunkPtr decoder(new EventManagerDecChunk(context, owner));
    if (!decoder->_serialQueue || !decoder->_resultQueue) return EventManagerDecChunkPtr();
    decoder->setSelf(EventManagerPtr(decoder));
    decoder->_self = decoder;
    decoder->_callbackContext = new zqs_weak_ptr<EventManagerDecChunk>(decoder);
    return decoder;
}

EventManagerDecChunk::EventManagerDecChunk(ContextWeak context, EventManagerWeak owner)
    : EventManager(context), _owner(owner) {
    // A width of one keeps the steps in order and lets them use _encoder and _packageBuffer
    // without a lock.
    _serialQueue = Threads::DispatchQueue::alloc(1);
    _resultQueue = PCMQueue::newQueue(0);
}

// Cancels both streams, lets go of them and then settles who frees the callback context: this
// destructor when the streams end in time, otherwise a ContextReaper on the global pool.
EventManagerDecChunk::~EventManagerDecChunk() {
    std::vector<StreamWeak> streams;
    for (StreamPtr* stream : {&_upload, &_download}) {
        if (*stream) {
            (*stream)->cancel();
            // The weak reference is taken before the strong one is dropped, or there would be
            // nothing left to watch the transfer by.
            streams.push_back(StreamWeak(*stream));
            *stream = StreamPtr();
        }
    }
    sweepParkedContexts();
    if (!_callbackContext) return;
    // The transfers hold the context without owning it: it may go only once they are gone.
    if (t_inStreamCallback == 0 && waitForStreams(streams, kStreamWaitMs)) {
        delete _callbackContext;
        _callbackContext = nullptr;
        return;
    }
    // Reached on a stream's own thread or when the streams outlasted kStreamWaitMs. The reaper
    // takes over the context, and the member is cleared so that it has one owner.
    zqs_shared_ptr<ContextReaper> reaper(new ContextReaper());
    reaper->streams = streams;
    reaper->context = _callbackContext;
    _callbackContext = nullptr;
    // If the pool takes no task, the local reference is the last one, and leaving this scope runs
    // ~ContextReaper, which frees or parks the context.
    if (!Threads::GlobalThreadPool::instance()->runTaskAsync(&reapContext, &reaper)) {
        ZQS_LOG_ERROR("[Dec_Chunk]no pool task for the callback context: freed now if its streams are gone");
    }
}

// Wraps a step and a heap reference to its argument into a task for the serial queue. Returns
// false, with nothing queued, before newEventManager has set _self, once the decoder is being
// destroyed, or when the queue refuses.
bool EventManagerDecChunk::queueStep(Step step, const zqs_shared_ptr_base* argument) {
    EventManagerDecChunkPtr self = _self.lock();
    if (!self || !_serialQueue) return false;
    auto* task = new Threads::ASRDispatchTaskWithResPointer<EventManagerDecChunk>(
        self, step, argument ? argument->getRefPtr() : nullptr);
    if (_serialQueue->runTaskAsync(task)) return true;
    // The queue has the task only when runTaskAsync succeeds; a refused one still belongs to this
    // method.
    delete task;
    return false;
}

// Every post runs on the serial queue, where _sn is the session of the stream being read.
void EventManagerDecChunk::postToOwner(MessagePtr& message) {
    (*message->params)[kKeySession] = _sn;
    post(_owner, message, 0);
}

// Null before the first start or when its message has no parameters. The map belongs to
// _startMessage, so the pointer must not be kept past the next start.
ParamMap* EventManagerDecChunk::startParams() {
    return _startMessage && _startMessage->params ? _startMessage->params.getPTR() : nullptr;
}

// Maps a command name to its step and queues it; no decoder state is touched on the caller's
// thread. Names other than these four are ignored.
void EventManagerDecChunk::send(MessagePtr& message) {
    if (!message) return;
    const std::string& name = message->name;
    Step step = nullptr;
    if (name == DEC_CMD_DATA) {
        step = &EventManagerDecChunk::data;
    } else if (name == DEC_CMD_START) {
        step = &EventManagerDecChunk::start;
    } else if (name == DEC_CMD_CANCEL) {
        step = &EventManagerDecChunk::cancel;
    } else if (name == DEC_CMD_STOP) {
        step = &EventManagerDecChunk::stop;
    } else {
        return;
    }
    queueStep(step, &message);
}

AudioEncoderPtr EventManagerDecChunk::encoderForCurrentAudioSetting() {
    return decoder::createUploadEncoder(_audioEncoding, _sampleRate);
}

// Also throws away a half-received frame, so that the next bytes queued are read as the beginning
// of a frame.
void EventManagerDecChunk::emptyResultQueue() {
    AppLock lock(&_resultLock);
    if (_resultQueue) _resultQueue->reset();
}

// Resets the byte count and the overflow mark together with the frames; a mark left behind would
// deny the next session its reconnection.
void EventManagerDecChunk::clearKeptFrames() {
    AppLock lock(&_keptLock);
    _keptFrames.clear();
    _keptPcmBytes = 0;
    _keptOverflow = false;
}

// False once the audio has passed the kept limit. The frames were dropped then, and a replay would
// lack the beginning of the speech.
bool EventManagerDecChunk::keptReplayable() {
    AppLock lock(&_keptLock);
    return !_keptOverflow;
}

// Callers hold _stateLock. The pointers stay set after the cancel; it is the cleared _running, or
// new streams put in their place, that makes late callbacks be ignored.
void EventManagerDecChunk::cancelStreams() {
    if (_upload) _upload->cancel();
    if (_download) _download->cancel();
}

// Resets the session under the state lock, reads the parameters, then prepares encoder and package
// buffer and reports the sizes to the owner. The connection is opened last and outside the lock; a
// long-speech session leaves that to its first data package.
void EventManagerDecChunk::start(zqs_shared_ptr_base* argument) {
    MessagePtr message = messageOf(argument);
    if (!message) return;
    bool longSpeech = false;
    auto fail = [this](short code, const char* text) {
        // Cleared before the error is posted, so that the cancel inside post_error_message returns
        // at once. Nothing needs stopping yet: the new streams have not been started.
        _running = false;
        _serverAddress.clear();
        post_error_message(DEC_ERROR_CODE_CLASS, code, text);
    };
    {
        AppLock lock(&_stateLock);
        _startMessage = message;
        _feedback = false;
        _serverAddress.clear();
        _serverUrl.clear();
        // setupConnection increments this before using it, so the first attempt of a session is
        // number 0, the cached address.
        _connectionAttempt = -1;
        _resolvedAddress.clear();
        _networkType = 0;
        _audioEncoding = 2;
        _sampleRate = 16000;
        _packageDurationMs = 160;
        _longSpeech = false;
        _retryCount = 0;
        _finishSent = false;
        _endFrameSeen = false;
        _sn.clear();
        emptyResultQueue();
        clearKeptFrames();

        // Streams of an earlier session are stopped and replaced by new objects. routeCallback
        // compares pointers, so whatever the old ones still report matches neither new stream and
        // is dropped.
        if (_upload) cancelStreams();
        _upload = zqs_http_request_maker::get_instance();
        _download = zqs_http_request_maker::get_instance();
        _running = true;

        ParamMap* params = startParams();
        // First, so that even a failed start reports as this session.
        if (const paramBase* p = findParam(params, ASR_ONLINE_PARAM_KEY_SN_STRING)) _sn = p->valueString();
        if (params) {
            // Only a value given as 0 ends the start. With the parameter absent _networkType stays
            // 0 too, but the session goes on.
            if (const paramBase* net = findParam(params, ASR_ONLINE_PARAM_KEY_NET_INT)) {
                _networkType = net->valueInt();
                if (_networkType == 0) {
                    fail(DEC_ERROR_CODE_NET_UNAVAILABLE, "Network unavailable");
                    return;
                }
            }
            if (const paramBase* p = findParam(params, ASR_ONLINE_PARAM_KEY_ENABLE_LONG_SPEECH)) {
                _longSpeech = p->valueBool();
            }
            if (const paramBase* p = findParam(params, ASR_ONLINE_PARAM_KEY_AUE_INT)) {
                const int value = p->valueInt();
                // Values outside 1 to 3 are ignored and leave the default of 2.
                if (value >= 1 && value <= 3) _audioEncoding = value;
            }
            if (const paramBase* p = findParam(params, ASR_ONLINE_PARAM_KEY_PACKAGE_SIZE_MS_INT)) {
                const int value = p->valueInt();
                if (value >= kMinPackageMs && value <= kMaxPackageMs) {
                    _packageDurationMs = value;
                } else {
                    ZQS_LOG_WARN("[EventManagerDecChunk::start]package duration %d ms ignored", value);
                }
            }
            if (const paramBase* p = findParam(params, ASR_ONLINE_PARAM_KEY_SAMPLE_RATE_INT)) {
                // Anything other than 16000 becomes 8000, so no third rate reaches the encoder.
                _sampleRate = p->valueInt() == 16000 ? 16000 : 8000;
            }
            if (const paramBase* p = findParam(params, ASR_ONLINE_PARAM_KEY_ENABLE_FEEDBACK)) {
                _feedback = p->valueBool();
            }
            if (const paramBase* p = findParam(params, ASR_ONLINE_PARAM_KEY_SERVER_URL)) _serverUrl = p->valueString();
        }

        _encoder = encoderForCurrentAudioSetting();
        if (!_encoder) {
            fail(DEC_ERROR_CODE_EXCEPTION, "Failed to create audio encoder");
            return;
        }
        const int frame = _encoder->getEncoderFrameSize_bytes();
        // Bytes of 16-bit mono audio in one package, rounded up to whole encoder frames. At 16000
        // Hz and 160 ms this is 16000 * 0.16 * 2 = 5120 bytes; with an encoder frame of 600 bytes
        // the remainder is 320, so 280 are added and the package becomes 5400.
        int64_t size = static_cast<int64_t>(static_cast<double>(_sampleRate) * (_packageDurationMs / 1000.0) * 2);
        if (size <= 0) {
            size = frame;
        } else if (size % frame != 0) {
            size += frame - size % frame;
        }
        _packageSize = static_cast<int>(size);
        // The extra header bytes are part of the capacity that data hands to the encoder, so the
        // two sizes must change together. The allocation returns null instead of throwing, which
        // lets the failure be reported to the owner.
        unsigned char* buffer =
            new (std::nothrow) unsigned char[static_cast<size_t>(_packageSize) + kAudioStreamHeaderBytes];
        // The array destructor is needed because the memory comes from new[].
        _packageBuffer = zqs_shared_ptr<unsigned char>(buffer, &zqs_shared_ptr<unsigned char>::arrayDestructor);
        if (!buffer) {
            fail(DEC_ERROR_CODE_EXCEPTION, "Failed to allocate buffers");
            return;
        }
        MessagePtr begin = newMessage(DEC_CALLBACK_BEGIN);
        (*begin->params)[kKeyPackageSize] = _packageSize;
        (*begin->params)[kKeyFrameSize] = frame;
        postToOwner(begin);
        longSpeech = _longSpeech;
    }
    // Uses the copy made under the lock. setupConnection may have to resolve a name and takes the
    // state lock itself where it needs it.
    if (!longSpeech) setupConnection(argument);
}

// Records a frame for replay if asked to, then sends it on the current upload stream. pcmBytes is
// the audio's size before encoding, so the kept limit is a length of speech whatever the encoding:
// at 16000 Hz each second counts as 32000 bytes. Frames without audio pass 0.
void EventManagerDecChunk::sendFrame(zqs_shared_ptr<unsigned char>& frame, unsigned int length, bool last, bool keep,
                                     int pcmBytes) {
    // Kept before it is sent: a frame that arrives between a connection failure and the queued
    // reconnect goes to the dead stream, but is still in the list that gets replayed.
    if (keep) {
        AppLock lock(&_keptLock);
        if (!_keptOverflow) {
            _keptPcmBytes += pcmBytes > 0 ? pcmBytes : 0;
            if (_keptPcmBytes > static_cast<int64_t>(_sampleRate) * 2 * kKeptAudioSeconds) {
                // Too long to replay: a lost connection is then reported, not retried.
                _keptOverflow = true;
                // The mark stays set until clearKeptFrames, so later frames are not collected
                // after the gap.
                _keptFrames.clear();
            } else {
                _keptFrames.push_back(KeptFrame{frame, length, last});
            }
        }
    }
    // The strong copy keeps the stream alive while the send runs without the state lock, which the
    // streams' callbacks need in routeCallback.
    StreamPtr upload;
    {
        AppLock lock(&_stateLock);
        upload = _upload;
    }
    if (upload) upload->send_data(frame, static_cast<long>(length), last);
}

// Serial-queue step for one audio package: encodes it, frames it and sends it, followed by the
// finish frame if it is the last one.
void EventManagerDecChunk::data(zqs_shared_ptr_base* argument) {
    MessagePtr message = messageOf(argument);
    if (!message || !_running) return;
    bool open = false;
    {
        AppLock lock(&_stateLock);
        // An empty address means that no connection has been set up yet, so the first package of a
        // long-speech session opens it, and later ones find the address filled in.
        open = _longSpeech && _serverAddress.empty();
    }
    if (open) setupConnection(argument);

    const paramBase* lastParam = findParam(message->params.getPTR(), kKeyLast);
    const bool last = lastParam && lastParam->valueBool();
    // A package without audio is dropped unless it carries the last mark: an empty last package
    // must still get through to send the finish frame.
    if (!lastParam && message->data_chunk_len <= 0) return;
    if (message->data_chunk_len > 0 && message->data_chunk) {
        const int encoded = _encoder->encodeSamples(reinterpret_cast<const unsigned char*>(message->data_chunk.getPTR()),
                                                    message->data_chunk_len, _packageBuffer.getPTR(),
                                                    _packageSize + kAudioStreamHeaderBytes);
        unsigned int frameLength = 0;
        zqs_shared_ptr<unsigned char> frame;
        // Zero bytes from the encoder is not an error and is framed like any other length; only a
        // negative result leaves the frame empty and ends the session below.
        if (encoded >= 0) {
            frame = ASRRequestBuilder::buildChunkData(_packageBuffer.getPTR(), static_cast<unsigned int>(encoded),
                                                      TYPE_UPLOAD_AUDIO, frameLength);
        } else {
            // An encoder failure is never framed: the audio would go up as garbage.
            ZQS_LOG_ERROR("[EventManagerDecChunk::data]encoder result %d for %d bytes", encoded,
                          message->data_chunk_len);
        }
        if (!frame) {
            post_error_message(DEC_ERROR_CODE_CLASS, DEC_ERROR_CODE_EXCEPTION,
                               "[Dec:processData] build chunk data failed.");
            return;
        }
        sendFrame(frame, frameLength, false, true, message->data_chunk_len);
    }
    if (last) {
        ZQS_LOG_DEBUG("[EventManagerDecChunk::last audio package");
        uploadFinishPackage();
    }
}

// Sends the frame that ends the audio. It has no payload but is kept like audio, so that a
// replayed stream is finished as well.
void EventManagerDecChunk::uploadFinishPackage() {
    unsigned int length = 0;
    zqs_shared_ptr<unsigned char> frame = ASRRequestBuilder::buildChunkData(nullptr, 0, TYPE_UPLOAD_FINISH, length);
    if (!frame) {
        post_error_message(DEC_ERROR_CODE_CLASS, DEC_ERROR_CODE_EXCEPTION, "[Dec:processData] build finish chunk failed.");
        return;
    }
    ZQS_LOG_DEBUG("uploadFinishPackage alllen=%d, type=%d", static_cast<int>(length), TYPE_UPLOAD_FINISH);
    // Read by parseASRResp when the answer times out: without it the error text gets the note
    // about the missing end of speech.
    _finishSent = true;
    sendFrame(frame, length, true, true, 0);
}

// Sends the optional text that a message may carry; an absent or empty value sends nothing. The
// frame is not kept for replay, because setupConnection sends the text of the message it is given,
// which for a reconnect is the start message.
void EventManagerDecChunk::uploadRealtimeData(const MessagePtr& message) {
    const paramBase* value = message ? findParam(message->params.getPTR(), ASR_ONLINE_PARAM_KEY_REALTIME_DATA) : nullptr;
    if (!value) return;
    const std::string text = value->valueString();
    ZQS_LOG_DEBUG("[EventManagerDecChunk::uploadRealtimeData]Realtime-Data: %s", text.c_str());
    if (text.empty()) return;
    unsigned int length = 0;
    zqs_shared_ptr<unsigned char> frame = ASRRequestBuilder::buildChunkData(
        reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned int>(text.size()),
        TYPE_UPLOAD_REALTIME_DATA, length);
    // A frame that cannot be built is skipped without an error: the recognition goes on without
    // this text.
    if (frame) sendFrame(frame, length, false, false, 0);
}

// Does not end the session: the end of the audio comes with the last data package, and _running
// stays set for the results. Before a connection exists there is no stream to send to, so the
// message is ignored.
void EventManagerDecChunk::stop(zqs_shared_ptr_base* argument) {
    if (!_running) return;
    bool connected = false;
    {
        AppLock lock(&_stateLock);
        connected = !_serverAddress.empty();
    }
    if (connected) uploadRealtimeData(messageOf(argument));
}

// Ends the session without waiting for results. Repeated calls do nothing, since the first one
// clears _running.
void EventManagerDecChunk::cancel(zqs_shared_ptr_base* argument) {
    if (!_running) return;
    MessagePtr message = messageOf(argument);
    AppLock lock(&_stateLock);
    _running = false;
    if (zqs_shared_ptr<Networking::zqs_address_resolver> resolver = _resolver.lock()) {
        ZQS_LOG_DEBUG("CANCELLED_NAME_RESOLUTION");
        resolver->cancelResolution();
    }
    const paramBase* user = message ? findParam(message->params.getPTR(), kKeyUserCancel) : nullptr;
    if (user) {
        const bool userCancel = user->valueBool();
        ZQS_LOG_INFO("[EventManagerDecChunk::cancel]user_cancel - %s", userCancel ? "true" : "false");
        // Only a cancel by the user is told to the server. These frames have to be handed over
        // before cancelStreams below, and they go directly to the stream because the kept frames
        // are about to be cleared anyway.
        if (userCancel && _upload) {
            const paramBase* value = findParam(message->params.getPTR(), ASR_ONLINE_PARAM_KEY_REALTIME_DATA);
            const std::string text = value ? value->valueString() : std::string();
            unsigned int length = 0;
            if (!text.empty()) {
                zqs_shared_ptr<unsigned char> realtime = ASRRequestBuilder::buildChunkData(
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned int>(text.size()),
                    TYPE_UPLOAD_REALTIME_DATA, length);
                if (realtime) _upload->send_data(realtime, static_cast<long>(length), false);
            }
            zqs_shared_ptr<unsigned char> frame = ASRRequestBuilder::buildChunkData(nullptr, 0, TYPE_UPLOAD_CANCEL, length);
            if (frame) _upload->send_data(frame, static_cast<long>(length), false);
        }
    }
    clearKeptFrames();
    cancelStreams();
}

// Reports the failure as the session's finish and then cancels. The caller must not hold
// _resultLock, which emptyResultQueue takes. The cancel is a direct call, not a queued step, so
// the session is over before the next step runs; it does nothing if the caller has already cleared
// _running.
void EventManagerDecChunk::post_error_message(short domain, short code, const std::string& text) {
    emptyResultQueue();
    MessagePtr finish = decoder::finishMessage(domain, code, text);
    postToOwner(finish);
    // getRefPtr makes a heap copy of the reference, in the form the steps expect; outside the task
    // queue the caller has to free it.
    zqs_shared_ptr_base* argument = finish.getRefPtr();
    cancel(argument);
    delete argument;
}

// Costs nothing unless the start message enabled feedback.
void EventManagerDecChunk::post_log_message(const std::string& line) {
    if (!_feedback) return;
    MessagePtr log = decoder::logMessage(line);
    postToOwner(log);
}

// --- Connection ---

void EventManagerDecChunk::setupConnection(zqs_shared_ptr_base* argument) {
    // Chooses the server address, opens both streams and sends the parameter frame, which must
    // precede all audio. It runs at most twice in a session: once from start or the first
    // long-speech package, and once from reconnect.
    MessagePtr message = messageOf(argument);
    std::string serverUrl;
    std::string address;
    StreamPtr upload;
    StreamPtr download;
    int32_t connectLeftMs = -1;
    {
        AppLock lock(&_stateLock);
        if (!_running) return;
        // The first set-up starts the bound its connection must stand in; a second attempt
        // has what is left of it, so that a stalled handshake cannot double the wait.
        if (_retryCount == 0) {
            _firstSetupUs = get_monotonic_time();
        } else {
            connectLeftMs = connectTimeLeftMs();
        }
        ASRServerIP* cache = ASRServerIP::getInstance();
        // Attempt 0 uses the cached address, 1 resolves the name, 2 takes the backup. With a
        // cached address that fails, the retry is attempt 1. Without one the counter moves on to 1
        // at once, so the retry is attempt 2, the backup address.
        ++_connectionAttempt;
        // Set again only by a successful resolution below, so that updateCachedIP does not store
        // an address that came from the cache or the backup.
        _resolvedAddress.clear();
        if (_connectionAttempt == 0) {
            const std::string cached =
                cache ? cache->get_cache_server_ip(static_cast<TZQVoiceRecognitionNetworkType>(_networkType), _serverUrl)
                      : "";
            if (!cached.empty()) {
                _serverAddress = cached;
            } else {
                ++_connectionAttempt;
                _serverAddress.clear();
            }
            ZQS_LOG_TRACE("[setupConnection]Cached IP: %s", cached.c_str());
        } else if (_connectionAttempt == 2) {
            // With no backup address configured the reconnection resolves the server again.
            _serverAddress = cache ? cache->get_backup_server_ip() : std::string();
            ZQS_LOG_TRACE("[setupConnection]Backup IP: %s", _serverAddress.c_str());
        } else {
            _serverAddress.clear();
        }
        if (_serverAddress.empty()) {
            zqs_shared_ptr<Networking::zqs_address_resolver> resolver = Networking::zqs_address_resolver::allocate();
            if (!_running) return;
            _resolver = resolver;
            zqs_shared_ptr<char> resolved;
            const uint64_t before = get_monotonic_time();
            const int rc = resolver ? resolver->resolveAddressFromHost(_serverUrl.c_str(), &resolved,
                                                                       kResolveTimeoutMs, nullptr)
                                    : Networking::ZQS_RESOLVE_TASK_FAILED;
            // In microseconds, and logged that way: a lookup of 35 ms appears as time=35000.
            const long long spent = static_cast<long long>(get_monotonic_time() - before);
            _resolver = zqs_weak_ptr<Networking::zqs_address_resolver>();
            char line[1024];
            // A return code of 0 is not enough: an empty address counts as a failed resolution
            // too.
            if (rc == 0 && resolved && resolved.getPTR()[0]) {
                _serverAddress = resolved.getPTR();
                snprintf(line, sizeof line, "type=dns&domain=%s&error=0&ip=%s&time=%lld&sn=%s", _serverUrl.c_str(),
                         _serverAddress.c_str(), spent, _sn.c_str());
                post_log_message(line);
                ZQS_LOG_DEBUG("Resolved %s as %s", _serverUrl.c_str(), _serverAddress.c_str());
                _resolvedAddress = _serverAddress;
            } else {
                snprintf(line, sizeof line, "type=dns&domain=%s&error=%d&time=%lld&sn=%s", _serverUrl.c_str(), rc,
                         spent, _sn.c_str());
                post_log_message(line);
                // Cleared first, so the cancel in post_error_message returns early. The streams of
                // this attempt have not been started.
                _running = false;
                post_error_message(DEC_ERROR_CODE_CLASS, DEC_ERROR_CODE_RESOLVE_URL_FAILED,
                                   "Address resolution failed for " + _serverUrl);
                return;
            }
        }
        // Copied for use after the lock is released, so that opening the streams does not run
        // under it.
        serverUrl = _serverUrl;
        address = _serverAddress;
        upload = _upload;
        download = _download;
    }
    if (!upload || !download) return;

    // Both URLs carry the same sn, which ties the two separate requests to one session.
    const std::string uploadUrl = address + "/up?sn=" + _sn;
    const std::string downloadUrl = address + "/down?sn=" + _sn;
    ZQS_LOG_DEBUG("Current downloadURL %s", downloadUrl.c_str());
    Networking::HttpRequestPtr up = zqs_HttpRequest::requestWithUrl(uploadUrl);
    Networking::HttpRequestPtr down = zqs_HttpRequest::requestWithUrl(downloadUrl);
    if (!up || !down) {
        post_error_message(DEC_ERROR_CODE_CLASS, DEC_ERROR_CODE_EXCEPTION, "Failed to allocate buffers");
        return;
    }
    up->_timeout = connectLeftMs;
    down->_timeout = connectLeftMs;
    // The URL is built from the chosen address, so the configured server is passed along
    // separately.
    up->_hostUrl = serverUrl;
    up->_connectionType = Networking::ZQS_HTTP_CONNECTION_UPLOAD_STREAM;
    up->_headers["Content-Type"] = "application/octet-stream";
    up->_headers["Accept-Encoding"] = "gzip";
    down->_hostUrl = serverUrl;
    down->_connectionType = Networking::ZQS_HTTP_CONNECTION_DOWNLOAD_STREAM;
    down->_headers["Content-Type"] = "text/json";
    down->_headers["Accept-Encoding"] = "gzip";
    // Both streams share one callback and one context; routeCallback tells them apart by pointer.
    // The context is lent, not given, and the destructor must not free it while either stream
    // exists.
    upload->start_request(up, &EventManagerDecChunk::httpMakerCallback, _callbackContext);
    download->start_request(down, &EventManagerDecChunk::httpMakerCallback, _callbackContext);

    unsigned int length = 0;
    short domain = 0, code = 0;
    std::string text;
    // Built anew for each attempt and sent directly, not through sendFrame: a kept copy would go
    // out twice after a reconnect. On failure the builder fills in the domain, code and text to
    // report.
    zqs_shared_ptr<unsigned char> frame = ASRRequestBuilder::buildChunkUpParams(startParams(), length, domain, code, text);
    if (!frame) {
        post_error_message(domain, code, text);
        return;
    }
    upload->send_data(frame, static_cast<long>(length), false);
    uploadRealtimeData(message);
}

void EventManagerDecChunk::httpMakerCallback(StreamPtr& stream, zqs_shared_ptr<zqs_HttpResponse>& response,
                                             zqs_shared_ptr_base* context) {
    // Declared before the strong reference, so that it still marks the thread while a last
    // reference let go here destroys the decoder.
    CallbackScope scope;
    // Runs on the stream's own thread. If the decoder is already gone the lock comes back empty
    // and the event is dropped; otherwise the strong reference holds the decoder until routing is
    // done.
    auto* weak = static_cast<zqs_weak_ptr<EventManagerDecChunk>*>(context);
    if (!weak || !response) return;
    EventManagerDecChunkPtr decoder = weak->lock();
    if (decoder) decoder->routeCallback(stream, response);
}

void EventManagerDecChunk::routeCallback(StreamPtr& stream, zqs_shared_ptr<zqs_HttpResponse>& response) {
    // Decides under the lock which step an event becomes, and leaves the work to the serial queue.
    // Events after a cancel, or from a stream that has been replaced, end here.
    AppLock lock(&_stateLock);
    if (!_running || !stream) return;
    const int32_t local = response->_errorCode;
    if (_download && stream.getPTR() == _download.getPTR()) {
        zqs_shared_ptr<ChunkParseTask> task(new ChunkParseTask());
        task->response = response;
        // Remembered so that parseASRResp can check it again: a reconnect or a new start may
        // replace the stream while this task waits in the queue.
        task->stream = _download;
        if (local == Networking::ZQS_HTTP_ERROR_STREAM_CONNECT_FAILED && _retryCount == 0 && keptReplayable() &&
            connectTimeLeftMs() > 0) {
            ZQS_LOG_TRACE("[httpMakerCallback]RETRY FROM DOWN");
            // Counted here and not in reconnect, so that a further failure arriving before that
            // step runs cannot queue a second retry.
            ++_retryCount;
            queueStep(&EventManagerDecChunk::reconnect, &task);
            return;
        }
        ZQS_LOG_TRACE("[httpMakerCallback]RESPONSE FROM DOWN");
        queueStep(&EventManagerDecChunk::parseASRResp, &task);
    } else if (_upload && stream.getPTR() == _upload.getPTR()) {
        if (local == Networking::ZQS_HTTP_STREAM_CONNECTED) {
            ZQS_LOG_TRACE("[httpMakerCallback]UPDATE CACHED IP");
            // Queued only once the upload stream has connected, so an address is cached after it
            // has proved reachable.
            queueStep(&EventManagerDecChunk::updateCachedIP, nullptr);
            return;
        }
        if (local == Networking::ZQS_HTTP_ERROR_NO_THREAD && _download) {
            // The audio can no longer go out: the recognition ends as its answer stream would.
            zqs_shared_ptr<ChunkParseTask> task(new ChunkParseTask());
            task->response = response;
            // Tagged with the download stream although the upload failed, because parseASRResp
            // drops tasks of any other stream.
            task->stream = _download;
            queueStep(&EventManagerDecChunk::parseASRResp, &task);
            return;
        }
        // Other upload events are not acted on: the outcome of the recognition is read from the
        // download stream.
        ZQS_LOG_INFO("[Dec_Chunk]httpMakerCallback: ignore callback from upload connection.");
    }
}

// What remains of the inactivity bound since the first set-up, never below 0. With a bound of
// 10000 ms, 4000 ms spent leave 6000, and 12000 ms spent leave 0, which makes routeCallback report
// the failure instead of retrying.
int32_t EventManagerDecChunk::connectTimeLeftMs() const {
    const int64_t spentMs = static_cast<int64_t>((get_monotonic_time() - _firstSetupUs) / 1000);
    const int64_t left = static_cast<int64_t>(Networking::zqs_HttpTask_impl::downloadInactivityMs()) - spentMs;
    return left > 0 ? static_cast<int32_t>(left) : 0;
}

// Replaces both streams, connects to the next address and replays the kept frames. The argument is
// the failed answer, needed if the replay turns out to be impossible.
void EventManagerDecChunk::reconnect(zqs_shared_ptr_base* argument) {
    auto* held = static_cast<zqs_shared_ptr<ChunkParseTask>*>(argument);
    if (!held || !*held || !(*held)->response) return;
    if (!keptReplayable()) {
        // Audio queued since the failure made the recognition too long to replay.
        if (_running) parseASRResp(argument);
        return;
    }
    {
        AppLock lock(&_stateLock);
        if (!_running) return;
        // New stream objects are put in place under the same lock, so that the events of the
        // cancelled ones no longer match in routeCallback.
        cancelStreams();
        _upload = zqs_http_request_maker::get_instance();
        _download = zqs_http_request_maker::get_instance();
    }
    zqs_shared_ptr_base* start = _startMessage.getRefPtr();
    setupConnection(start);
    delete start;
    std::vector<KeptFrame> frames;
    {
        AppLock kept(&_keptLock);
        // Complete at this point: sendFrame runs on the serial queue too, so no frame can be added
        // while this step is running.
        frames = _keptFrames;
    }
    StreamPtr upload;
    {
        AppLock lock(&_stateLock);
        // A failed set-up has already reported its error and cleared _running, so nothing is
        // replayed.
        if (!_running) return;
        upload = _upload;
    }
    // Sent directly, since sendFrame would add every frame to the kept list a second time. The
    // last mark is replayed as well, so speech that had already ended finishes the new stream too.
    for (KeptFrame& frame : frames) upload->send_data(frame.bytes, static_cast<long>(frame.length), frame.last);
}

void EventManagerDecChunk::updateCachedIP(zqs_shared_ptr_base*) {
    // An empty _resolvedAddress means the connection used the cached or backup address, and the
    // cache is left as it is.
    AppLock lock(&_stateLock);
    if (!_running || _resolvedAddress.empty()) return;
    ASRServerIP* cache = ASRServerIP::getInstance();
    if (!cache) return;
    cache->set_cache_server_ip(_resolvedAddress, static_cast<TZQVoiceRecognitionNetworkType>(_networkType), _serverUrl);
    ZQS_LOG_TRACE("[updateCachedIP]Cached IP: %s", _resolvedAddress.c_str());
}

// --- Results ---

void EventManagerDecChunk::parseASRResp(zqs_shared_ptr_base* argument) {
    // Handles one event of the download stream: either an error or end of stream, or a piece of
    // data that may hold several frames, or only part of one.
    auto* held = static_cast<zqs_shared_ptr<ChunkParseTask>*>(argument);
    zqs_shared_ptr<ChunkParseTask> task = held ? *held : zqs_shared_ptr<ChunkParseTask>();
    if (!task || !task->response || !_running) return;
    {
        AppLock lock(&_stateLock);
        // Checked under the state lock, which is released before _resultLock is taken: start nests
        // the two the other way round, and holding both here could deadlock.
        if (!_download || task->stream.getPTR() != _download.getPTR()) return;
    }
    zqs_HttpResponse* response = task->response.getPTR();
    const int status = response->_httpStatus;
    const int local = response->_errorCode;
    if (!(status >= 200 && status <= 299 && local == 0)) {
        // A status outside 200 to 299 takes precedence over the local code: 503 is reported as an
        // HTTP error whatever the local code says, while a local code is reported only beside a
        // 2xx status.
        if (status < 200 || status > 299) {
            post_error_message(DEC_ERROR_CODE_REMOTE_HTTP_CLASS, static_cast<short>(status),
                               "HTTP error: " + std::to_string(status));
        } else if (local == Networking::ZQS_HTTP_STREAM_ENDED && _endFrameSeen) {
            // The server closed the stream after its end frame: the normal end.
        } else if (local == Networking::ZQS_HTTP_STREAM_ENDED) {
            post_error_message(DEC_ERROR_CODE_LOCAL_HTTP_CLASS, static_cast<short>(local),
                               "Local error while making HTTP request: " + std::to_string(local) +
                                   decoder::kEndedEarlyNote);
        } else if (local == Networking::ZQS_HTTP_ERROR_DOWNLOAD_TIMEOUT) {
            post_error_message(DEC_ERROR_CODE_LOCAL_HTTP_CLASS, static_cast<short>(local),
                               std::string("Local error while making HTTP request: timeout") +
                                   (_finishSent ? "" : decoder::kNoSpeechEndNote));
        } else {
            post_error_message(DEC_ERROR_CODE_LOCAL_HTTP_CLASS, static_cast<short>(local),
                               "Local error while making HTTP request: " + std::to_string(local) +
                                   " " + response->_errorDescription);
        }
        return;
    }
    // The size counts one byte more than the payload, so 1 means an empty piece; the extra byte is
    // left out when the data is queued.
    if (response->_dataSize <= 1 || !response->_data) return;

    bool failed = false;
    short errDomain = 0, errCode = 0;
    std::string errText;
    // Empty frames carry nothing: a run of them in a piece is told once, so that a piece of
    // zeros (four bytes a frame) cannot queue a notice for every four bytes it holds.
    bool emptyPosted = false;
    {
        AppLock lock(&_resultLock);
        // Pieces need not end where frames do. The queue carries an incomplete frame over to the
        // next call, which completes it.
        if (_resultQueue->queueAudio(response->_data.getPTR(), response->_dataSize - 1) < 0) {
            failed = true;
            errDomain = DEC_ERROR_CODE_CLASS;
            errCode = DEC_ERROR_CODE_EXCEPTION;
            errText = "Failed to allocate buffers";
        }
        while (!failed && _running) {
            unsigned char prefix[4];
            // Only looks at the length without removing it, because the frame may not be complete
            // yet and the next call must find its prefix again.
            if (_resultQueue->readSamples(prefix, 4, false) != 4) break;
            // The length has its lowest byte first and does not include these four bytes: 2C 01 00
            // 00 is 44 + 256 = 300, so the whole frame takes 304. With 64 bits, adding 4 cannot
            // wrap.
            const uint64_t counted = static_cast<uint64_t>(prefix[0]) | static_cast<uint64_t>(prefix[1]) << 8 |
                                     static_cast<uint64_t>(prefix[2]) << 16 | static_cast<uint64_t>(prefix[3]) << 24;
            // Tested before waiting for or allocating the frame: a corrupt length would otherwise
            // make the queue collect data for a frame that never completes.
            if (counted > kMaxFrameBytes) {
                char text[96];
                snprintf(text, sizeof text, "[Dec_Chunk] chunk_len:%u over limit", static_cast<unsigned>(counted));
                failed = true;
                errDomain = DEC_ERROR_CODE_CLASS;
                errCode = DEC_ERROR_CODE_EXCEPTION;
                errText = text;
                break;
            }
            const uint64_t whole = counted + 4;
            // Incomplete: with 200 of 304 bytes here, everything stays queued until the next piece
            // arrives.
            if (static_cast<uint64_t>(_resultQueue->getLength()) < whole) break;
            if (counted == 0 && emptyPosted) {
                // Another frame of nothing but its length: dropped at once.
                if (_resultQueue->dequeSamples(prefix, 4, false) != 4) break;
                continue;
            }
            char* bytes = static_cast<char*>(malloc(static_cast<size_t>(whole)));
            if (!bytes) {
                failed = true;
                errDomain = DEC_ERROR_CODE_CLASS;
                errCode = DEC_ERROR_CODE_EXCEPTION;
                errText = "Failed to allocate buffers";
                break;
            }
            // The deleter is free because the memory comes from malloc.
            zqs_shared_ptr<char> frame(bytes, &free);
            // Takes the prefix along with the body; the parser is given the frame with its length
            // in front.
            const int taken = _resultQueue->dequeSamples(bytes, static_cast<int>(whole), false);
            ZQS_LOG_INFO("[Dec_Chunk]chunk_len:%u read_len:%u", static_cast<unsigned>(whole),
                         static_cast<unsigned>(taken));
            if (taken < 0 || static_cast<uint64_t>(taken) != whole) break;
            ASRResponse parser(0, frame, static_cast<unsigned int>(whole));
            zqs_shared_ptr<ASRResult> result(new ASRResult(0));
            parser.create_chunk_result(result);
            // Ends the loop at once. Frames still queued behind the error are discarded by
            // post_error_message.
            if (result->_response_type == ASR_RESPONSE_ERROR) {
                failed = true;
                errDomain = DEC_ERROR_CODE_SERVER_CLASS;
                errCode = static_cast<short>(result->_err_no);
                errText = result->_err_desc;
                break;
            }
            // Lets the stream's closing count as the normal end later; without it the same event
            // is reported as ended too early.
            if (result->_response_type == ASR_RESPONSE_CHUNK_END) _endFrameSeen = true;
            if (result->_response_type == ASR_RESPONSE_EMPTY) {
                // Catches frames that have a length but parse as empty, which the shortcut above
                // does not see. A frame of another kind resets the mark, so each separate run of
                // empty frames is told once.
                if (emptyPosted) continue;
                emptyPosted = true;
            } else {
                emptyPosted = false;
            }
            MessagePtr data = newMessage(DEC_CALLBACK_DATA);
            (*data->params)[kKeyResult] = param<zqs_shared_ptr<ASRResult>>(result);
            postToOwner(data);
        }
    }
    // Reported only after _resultLock is released, because post_error_message empties the result
    // queue and takes that lock itself.
    if (failed) post_error_message(errDomain, errCode, errText);
}

}  // namespace zqs
