/*
 * Sits between an owner that sends "mic" commands and a recorder that delivers audio. Commands
 * change m_started and are passed to the recorder, whose callbacks become messages posted to the
 * owner, stamped with the session of the latest start. At a requested rate of 8000 the audio first
 * goes through pushHalved(), which works in whole filter frames and keeps the remainder in
 * m_pending until more audio or the end comes. Halving, pending bytes and the error mark belong to
 * one recording and are reset when a new one starts.
 */
#include "core/Audio/Recorders/EventManagerMic.h"

#include <cstring>

#include "core/utility/log.h"
#include "core/utility/utilities.h"

namespace zqs {

using Memory::zqs_shared_ptr;

const char MIC_CMD_START[] = "mic.start";
const char MIC_CMD_STOP[] = "mic.stop";
const char MIC_CMD_CANCEL[] = "mic.cancel";
const char MIC_CMD_PUSH_USER_AUDIO[] = "mic.user_audio";
const char MIC_CALLBACK_BEGIN[] = "mic.callback.begin";
const char MIC_CALLBACK_END[] = "mic.callback.end";
const char MIC_CALLBACK_CANCEL[] = "mic.callback.cancel";
const char MIC_CALLBACK_DATA[] = "mic.callback.data";
const char MIC_CALLBACK_LEVEL[] = "mic.callback.level";
const char MIC_CALLBACK_FINISH[] = "mic.callback.finish";
const char MIC_CALLBACK_START_CALLED[] = "mic.start-called";

const char MIC_PARAM_KEY_SAMPLE_RATE[] = "mic_sample_rate.int";
const char MIC_PARAM_KEY_PACKAGE_DURATION[] = "mic_package_duration.float";
const char MIC_PARAM_KEY_AUDIO_FILE_PATH[] = "mic_audio_file_path.string";
const char MIC_PARAM_KEY_NEED_CACHE[] = "mic_need_cache.bool";
const char MIC_PARAM_KEY_DISABLE_AUDIO_OPERATION[] = "mic_disable_audio_operation.bool";
const char MIC_PARAM_KEY_SESSION[] = "session_sn.string";

const char MIC_CALLBACK_KEY_MILLS[] = "mills.unsigned_long_long";
const char MIC_CALLBACK_KEY_LAST[] = "last.bool";
const char MIC_CALLBACK_KEY_LEVEL[] = "level.float";
const char MIC_CALLBACK_KEY_ERROR[] = "error.int32_t";
const char MIC_CALLBACK_KEY_DESC[] = "desc.string";

namespace {

constexpr int kPackagedSampleRate = 16000;
constexpr int kHalvedSampleRate = 8000;
constexpr float kDefaultPackageDuration = 0.08f;
constexpr int kFrameBytes = static_cast<int>(kDownSamplingFrameBytes);

// Memory from new[] needs the array deleter; the pointer's plain delete would be undefined
// behaviour.
zqs_shared_ptr<char> newBuffer(size_t size) {
    return zqs_shared_ptr<char>(new char[size], &zqs_shared_ptr<char>::arrayDestructor);
}

MessagePtr newMessage(const char* name) {
    zqs_shared_ptr<ParamMap> params(new ParamMap());
    return Message::make(name, params);
}

}  // namespace

// m_self is what the recorder gets with every command. It must be set before the first one,
// because the recorder locks it to make its callbacks and drops them if that fails.
EventManagerMicPtr EventManagerMic::newEventManager(ContextWeak context, EventManagerWeak owner) {
    EventManagerMicPtr manager(new EventManagerMic(context, owner));
    manager->m_self = manager;
    manager->setSelf(manager);
    return manager;
}

EventManagerMic::EventManagerMic(ContextWeak& context, EventManagerWeak& owner)
    : EventManager(context), m_recorder(recorder::AudioRecorder::get_instance()), m_owner(owner) {}

EventManagerMic::~EventManagerMic() = default;

void EventManagerMic::send(MessagePtr& message) {
    if (!message) return;
    const std::string& name = message->name;
    if (name == MIC_CMD_START) {
        start(message);
    } else if (name == MIC_CMD_STOP) {
        stop();
    } else if (name == MIC_CMD_CANCEL) {
        cancel();
    } else if (name == MIC_CMD_PUSH_USER_AUDIO) {
        // Not checked against m_started here; the recorder itself drops audio while it is stopped
        // or finished.
        if (m_recorder) m_recorder->process_user_audio_message(message, m_self);
    }
}

void EventManagerMic::start(MessagePtr& message) {
    // From here on the messages are the new recording's: whatever went out before this
    // start was the earlier one's.
    m_session.clear();
    if (message->params) {
        auto session = message->params->find(MIC_PARAM_KEY_SESSION);
        if (session != message->params->end()) m_session = session->second.valueString();
    }
    // A start during a recording only answers with begin. The recorder runs on and pending bytes
    // are kept, but the messages now carry the new session.
    if (m_started) {
        postTimed(MIC_CALLBACK_BEGIN);
        return;
    }
    // An error mark left from the last recording would silence the begin, end and cancel notices
    // of this one.
    m_error = false;
    m_halve = false;
    m_started = true;
    m_first_buffer = true;
    m_pending.clear();

    MessagePtr called = newMessage(MIC_CALLBACK_START_CALLED);
    postToOwner(called, 0);

    // The owner may share its own map with the start message and sees these changes there.
    if (!message->params) message->params = zqs_shared_ptr<ParamMap>(new ParamMap());
    ParamMap& params = *message->params;
    auto rate = params.find(MIC_PARAM_KEY_SAMPLE_RATE);
    // Exactly 8000 turns halving on; with another value, or no key, packages pass through
    // unchanged.
    if (rate != params.end()) m_halve = rate->second.valueInt() == kHalvedSampleRate;
    // The recorder always hears 16 kHz; a request for 8 kHz is met here, by halving.
    params[MIC_PARAM_KEY_SAMPLE_RATE] = kPackagedSampleRate;
    if (params.find(MIC_PARAM_KEY_PACKAGE_DURATION) == params.end()) {
        params[MIC_PARAM_KEY_PACKAGE_DURATION] = kDefaultPackageDuration;
    }
    if (params.find(MIC_PARAM_KEY_AUDIO_FILE_PATH) == params.end()) {
        params[MIC_PARAM_KEY_AUDIO_FILE_PATH] = std::string();
    }

    if (!m_recorder) return;
    uint64_t begin = get_monotonic_time();
    m_recorder->prepare_recorder();
    uint64_t prepared = get_monotonic_time();
    ZQS_LOG_TRACE("[Mic:]start recorder prepare cost: %llu", static_cast<unsigned long long>(prepared - begin));
    m_recorder->start_recorder(m_self, message->params);
    ZQS_LOG_TRACE("[Mic:]start recorder cost: %llu", static_cast<unsigned long long>(get_monotonic_time() - prepared));
}

// Ends the recording in order: the recorder sends its zero-length package, which flushes the
// pending rest, and then reports finished. cancel() below sends no such package, so the rest is
// discarded at the next start.
void EventManagerMic::stop() {
    if (!m_started) return;
    m_started = false;
    if (m_recorder) m_recorder->finish_recorder(m_self);
}

void EventManagerMic::cancel() {
    if (!m_started) return;
    m_started = false;
    if (m_recorder) m_recorder->stop_recorder(m_self);
}

// Silent after an error until the next fresh start.
void EventManagerMic::postTimed(const char* name) {
    if (m_error) return;
    MessagePtr message = newMessage(name);
    (*message->params)[MIC_CALLBACK_KEY_MILLS] = param<unsigned long long>(get_current_time());
    postToOwner(message, 0);
}

// The message must have a parameter map, which newMessage() provides. An empty session adds no
// key, so the owner can tell it from a named one.
void EventManagerMic::postToOwner(MessagePtr& message, uint8_t priority) {
    if (!m_session.empty()) (*message->params)[MIC_PARAM_KEY_SESSION] = m_session;
    post(m_owner, message, priority);
}

void EventManagerMic::recorder_started(recorder::AudioRecorderWeak&) { postTimed(MIC_CALLBACK_BEGIN); }
void EventManagerMic::recorder_finished(recorder::AudioRecorderWeak&) { postTimed(MIC_CALLBACK_END); }
void EventManagerMic::recorder_stopped(recorder::AudioRecorderWeak&) { postTimed(MIC_CALLBACK_CANCEL); }

// The finish message carries the packed class and code with the text. cancel() then stops the
// recorder, whose stopped callback runs into the mark set here.
void EventManagerMic::recorder_error(recorder::AudioRecorderWeak&, int16_t code, std::string& description) {
    MessagePtr message = newMessage(MIC_CALLBACK_FINISH);
    (*message->params)[MIC_CALLBACK_KEY_ERROR] = encode_error(MIC_ERROR_CODE_CLASS, code);
    (*message->params)[MIC_CALLBACK_KEY_DESC] = description;
    postToOwner(message, 0);
    // The cancel that follows stays silent: the error is the recording's last word.
    m_error = true;
    cancel();
}

void EventManagerMic::current_level(float level) {
    MessagePtr message = newMessage(MIC_CALLBACK_LEVEL);
    (*message->params)[MIC_CALLBACK_KEY_LEVEL] = level;
    postToOwner(message, 0);
}

// The message shares the buffer instead of copying it. Data is posted with priority 1, the other
// messages with 0.
void EventManagerMic::postData(zqs_shared_ptr<char>& data, int length, bool last) {
    MessagePtr message = newMessage(MIC_CALLBACK_DATA);
    (*message->params)[MIC_CALLBACK_KEY_LAST] = last;
    message->data_chunk = data;
    message->data_chunk_len = length;
    postToOwner(message, 1);
}

void EventManagerMic::push_audio_data(recorder::AudioRecorderWeak&, zqs_shared_ptr<char>& data, int length) {
    if (m_halve) {
        pushHalved(data, length);
        return;
    }
    // A length of zero or less marks the last package.
    postData(data, length, length <= 0);
}

// Between calls m_pending holds less than one frame. With a frame of F bytes, 0.5F pending and
// 2.25F new make 2.75F: 2F are filtered now, 1.5F of them from the new data, and 0.75F waits.
void EventManagerMic::pushHalved(zqs_shared_ptr<char>& data, int length) {
    if (length > 0) {
        if (!data) return;
        const size_t total = m_pending.size() + static_cast<size_t>(length);
        const size_t whole = total / kFrameBytes * kFrameBytes;
        // Less than a frame in total: nothing is posted yet, the bytes just wait.
        if (whole == 0) {
            m_pending.insert(m_pending.end(), data.getPTR(), data.getPTR() + length);
            return;
        }
        zqs_shared_ptr<char> buffer = newBuffer(whole);
        const size_t fromPending = m_pending.size();
        if (fromPending) std::memcpy(buffer.getPTR(), m_pending.data(), fromPending);
        // Cannot go negative: the pending part is shorter than one frame, and whole is at least
        // one.
        std::memcpy(buffer.getPTR() + fromPending, data.getPTR(), whole - fromPending);
        std::vector<char> rest(data.getPTR() + (whole - fromPending), data.getPTR() + length);
        m_pending.swap(rest);
        // The filter works in place, and half of the bytes it reports is the length posted: 1280
        // give 640. Only the first call of a recording passes true for m_first_buffer.
        size_t taken = down_sampling(buffer.getPTR(), whole, m_first_buffer);
        m_first_buffer = false;
        postData(buffer, static_cast<int>(taken / 2), false);
        return;
    }
    if (!m_pending.empty()) {
        // Zeros complete the frame for the filter; only the samples of the rest leave.
        zqs_shared_ptr<char> buffer = newBuffer(kFrameBytes);
        std::memset(buffer.getPTR(), 0, kFrameBytes);
        std::memcpy(buffer.getPTR(), m_pending.data(), m_pending.size());
        const size_t samples = m_pending.size() / 2;
        m_pending.clear();
        down_sampling(buffer.getPTR(), kFrameBytes, m_first_buffer);
        m_first_buffer = false;
        // Every second sample stays, rounded up, at two bytes each: 10 pending bytes are 5
        // samples, of which 3 leave as 6 bytes. A single odd byte makes no sample and nothing is
        // posted.
        const int own = static_cast<int>((samples + 1) / 2 * 2);
        if (own > 0) postData(buffer, own, false);
    }
    // Comes after the rest, so the package marked last is the final data the owner receives.
    postData(data, 0, true);
}

}  // namespace zqs
