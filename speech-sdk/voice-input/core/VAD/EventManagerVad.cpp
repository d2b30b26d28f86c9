/*
 * Runs audio packages through the process-wide voice-activity proxy for one bound owner and
 * reports what it finds as messages. start() takes the binding and queues the start message;
 * send() then handles each delivered message under the mutex, and on_start() resets the state,
 * configures the proxy and initialises it. Data packages go to sentence() or plain() according to
 * the strategy, and results leave through post_to_owner(). m_stopped is the gate: while it is
 * true, packages are dropped and another owner may bind. An error posts a finish message and
 * closes the detection.
 */
#include "core/VAD/EventManagerVad.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/VAD/VADProxy.h"
#include "core/utility/log.h"
#include "core/utility/utilities.h"

namespace zqs {

const char VAD_CMD_START[] = "vad.start";
const char VAD_CMD_CONFIG[] = "vad.config";
const char VAD_CMD_DATA[] = "vad.data";
const char VAD_CMD_STOP[] = "vad.stop";
const char VAD_CMD_CANCEL[] = "vad.cancel";
const char VAD_CALLBACK_BEGIN[] = "vad.callback.begin";
const char VAD_CALLBACK_END[] = "vad.callback.end";
const char VAD_CALLBACK_DATA[] = "vad.callback.data";
const char VAD_CALLBACK_FINISH[] = "vad.callback.finish";

const char VAD_PARAM_KEY_LIB_TYPE_INT[] = "0";
const char VAD_PARAM_KEY_ENABLE_VAD_BOOL[] = "2";
const char VAD_PARAM_KEY_RECORD_BUFF_LEN_INT[] = "3";
const char VAD_PARAM_KEY_CONFIG_STRATEGY_INT[] = "4";
const char VAD_PARAM_KEY_ENABLE_VELOMIX_BOOL[] = "5";
const char VAD_PARAM_KEY_PLAY_START_TONE_BOOL[] = "6";
const char VAD_PARAM_KEY_MAX_WAIT_SPEECH_DURATION_FLOAT[] = "7";
const char VAD_PARAM_KEY_ENABLE_SERVER_VAD_BOOL[] = "8";
const char VAD_PARAM_KEY_SAMPLE_RATE_INT[] = "9";
const char VAD_PARAM_KEY_MODEL_VAD_DAT_STRING[] = "10";
const char VAD_PARAM_KEY_MFE_DNN_DAT_STRING[] = "11";
const char VAD_PARAM_KEY_MFE_CMVN_DAT_STRING[] = "12";
const char VAD_PARAM_KEY_ENABLE_LONG_SPEECH[] = "13";
const char VAD_PARAM_KEY_MAX_SPEECH_PAUSE_FLOAT[] = "14";
const char VAD_PARAM_KEY_ENABLE_LONG_PRESS_MODE[] = "vad_enable_long_press.bool";
const char VAD_PARAM_KEY_LAST_SPEECH_TIME_STRING[] = "vad_last_speech_time.string";
const char VAD_PARAM_KEY_SESSION_STRING[] = "session_sn.string";

const char VAD_START_ERROR[] = "VAD start: start error.";

namespace {

// The detector's model files and why they cannot be used, for the start error's text:
// ": <path>: No such file or directory", or ": <paths>: not a voice-activity model" when the
// files are there but the detector refused them.
std::string model_cause(const VADProxy& p) {
    // A nonzero engine kind uses the single model file; kind zero needs both the network and the
    // cmvn file.
    const std::vector<std::string> files =
        p.engine_kind != 0 ? std::vector<std::string>{p.model_file} : std::vector<std::string>{p.network_file, p.cmvn_file};
    std::string named;
    for (const std::string& path : files) {
        if (path.empty()) return ": no model file named";
        // Opening for reading also catches a file that exists but may not be read. The first file
        // that fails decides the text.
        FILE* file = fopen(path.c_str(), "rb");
        if (!file) {
            // errno is saved at once, because the string building below may allocate and change
            // it.
            const int error = errno;
            return ": " + path + ": " + strerror(error);
        }
        fclose(file);
        named += (named.empty() ? "" : ", ") + path;
    }
    return ": " + named + ": not a voice-activity model";
}

}  // namespace
const char VAD_STOP_ERROR[] = "VAD stop: stop error.";
const char VAD_SEND_PCM_ERROR_ERROR[] = "Send audio data to VAD failed.";
const char VAD_GET_PROCESSED_DATA_ERROR[] = "Get vad processed data failed.";
const char VAD_DETECT_NO_SPEECH_ERROR[] = "VAD detect: no speech.";
const char VAD_DETECT_TOO_SHORT_ERROR[] = "VAD detect: speech too short.";
const char VAD_DETECT_UNKOWN_ERROR[] = "VAD detect: error unknown.";
const char VAD_GET_MISSING_PARAMS[] = "VAD data missing parameters!";

namespace {

const char kMills[] = "mills.unsigned_long_long";
const char kDetect[] = "detect.string";
const char kLast[] = "last.bool";
const char kError[] = "error.int32_t";
const char kDesc[] = "desc.string";
constexpr float kOutOfReach = 1073741824.0f;  // 2^30 frames
// With 40 bytes per unit of the buffer setting, 26214 (1048560 bytes) is the largest value
// on_start() accepts; 26215 would give 1048600.
constexpr long long kMaxCapacity = 1048576;

// Gives the base constructor an empty context, since the singleton exists before any owner has
// bound one. It is deliberately not deleted, so the reference stays valid through static
// destruction.
ContextWeak& no_context() {
    static ContextWeak* empty = new ContextWeak();
    return *empty;
}

MessagePtr newMessage(const char* name) {
    Memory::zqs_shared_ptr<ParamMap> params(new ParamMap());
    return Message::make(name, params);
}

// The message has no session yet: post_error() sends it through post_to_owner(), which adds one.
MessagePtr finishMessage(short code, const char* description) {
    MessagePtr finish = newMessage(VAD_CALLBACK_FINISH);
    (*finish->params)[kError] = encode_error(VAD_ERROR_CODE_CLASS, code);
    (*finish->params)[kDesc] = std::string(description);
    return finish;
}

VADProxy& proxy() { return VADProxy::_s_instance; }

}  // namespace

EventManagerVad::EventManagerVad() : EventManager(no_context()) {}

EventManagerVad::~EventManagerVad() = default;

void EventManagerVad::childInit() {
    Memory::zqs_shared_ptr<EventManagerVad> self = instance();
    setSelf(EventManagerPtr(self));
}

// The caller must hold m_mutex, as bind() and start() do, so that the check and the two
// assignments count as one step.
bool EventManagerVad::bindLocked(ContextWeak& ctx, EventManagerWeak& owner) {
    EventManagerPtr current(m_owner);
    EventManagerPtr wanted(owner);
    // Refusal needs an open detection whose owner is still alive and is not the one asking. The
    // same owner may rebind while open, and an owner that has been destroyed blocks nobody.
    if (!m_stopped && current.getPTR() && current.getPTR() != wanted.getPTR()) return false;
    context = ctx;
    m_owner = owner;
    return true;
}

bool EventManagerVad::bind(ContextWeak ctx, EventManagerWeak owner) {
    Threads::Synchronization::AppLock lock(&m_mutex);
    return bindLocked(ctx, owner);
}

bool EventManagerVad::start(ContextWeak ctx, EventManagerWeak owner, MessagePtr& message) {
    Threads::Synchronization::AppLock lock(&m_mutex);
    if (!bindLocked(ctx, owner)) {
        ZQS_LOG_ERROR("[VAD] start refused: another owner's detection is open");
        // After a refusal the member context still belongs to the other owner, so the finish
        // message is posted through the caller's own context instead of through post().
        ContextPtr their(ctx);
        if (their.getPTR()) {
            MessagePtr finish = finishMessage(VAD_ERROR_CODE_EXCEPTION, VAD_START_ERROR);
            EventManagerWeak self = getSelf();
            their->post(self, owner, finish, 0);
        }
        return false;
    }
    // The detection counts as open from here, so a second start cannot slip in before
    // this one is delivered.
    m_stopped = false;
    // Until on_start() clears this, on_data() drops packages even though m_stopped is already
    // false.
    m_startPending = true;
    EventManagerWeak self = getSelf();
    post(self, message, 0);
    return true;
}

EventManagerWeak EventManagerVad::owner() {
    Threads::Synchronization::AppLock lock(&m_mutex);
    return m_owner;
}

bool EventManagerVad::detecting() {
    Threads::Synchronization::AppLock lock(&m_mutex);
    return !m_stopped;
}

void EventManagerVad::send(MessagePtr& message) {
    if (!message) return;
    // The lock spans the whole handler, so start(), bind(), owner() and detecting() on other
    // threads wait while the detector initialises or runs.
    Threads::Synchronization::AppLock lock(&m_mutex);
    const std::string& name = message->name;
    if (name == VAD_CMD_START) {
        on_start(message);
    } else if (name == VAD_CMD_DATA) {
        on_data(message);
    } else if (name == VAD_CMD_STOP || name == VAD_CMD_CANCEL) {
        on_stop();
    } else if (name == VAD_CMD_CONFIG) {
        on_config(message);
    }
}

// Defaults are set first and the message's parameters are laid over them, so the order in which
// the map yields its keys doesn't matter. The engine kind, the file names and the enable switch
// live in the proxy and are only written when the message names them.
void EventManagerVad::on_start(MessagePtr& message) {
    m_startPending = false;
    m_session.clear();
    // Equals a buffer setting of 4096, at 40 bytes per unit.
    m_capacity = 163840;
    m_prevStatus = 0;
    // start() has already done this, but a stop delivered ahead of this message, left from the
    // previous detection, sets the flag back to true.
    m_stopped = false;
    m_beginPosted = false;
    m_longSpeech = false;
    m_longPress = false;
    // The detector is process-wide: a start without these keys must not inherit the last one's.
    proxy().long_speech = false;
    proxy().bypass = false;
    // Zero stands for "not given" here and in the next field: configure_detector() replaces values
    // below 1 with 49 and 50.
    m_maxSpeechPause = 0;
    m_maxWaitSpeechDuration = 0;
    m_sampleRate = 16000;
    m_strategy = 1;
    m_lastSpeechTime.clear();
    m_lastSpeechFrame = -1;
    bool capacityOk = true;
    if (message->params) {
        for (const auto& item : *message->params) {
            const std::string& key = item.first;
            const paramBase& v = item.second;
            if (key == VAD_PARAM_KEY_LIB_TYPE_INT) {
                proxy().engine_kind = v.valueInt();
            } else if (key == VAD_PARAM_KEY_ENABLE_VAD_BOOL) {
                proxy().set_enable_vad(v.valueBool());
            } else if (key == VAD_PARAM_KEY_RECORD_BUFF_LEN_INT) {
                // The long long factor keeps a large setting from overflowing int before the range
                // check. Zero and negative settings fail that check too.
                const long long bytes = 40LL * v.valueInt();
                capacityOk = bytes >= 1 && bytes <= kMaxCapacity;
                if (capacityOk) m_capacity = static_cast<int>(bytes);
            } else if (key == VAD_PARAM_KEY_CONFIG_STRATEGY_INT) {
                m_strategy = v.valueInt();
            } else if (key == VAD_PARAM_KEY_MAX_WAIT_SPEECH_DURATION_FLOAT) {
                m_maxWaitSpeechDuration = v.valueFloat();
            } else if (key == VAD_PARAM_KEY_SAMPLE_RATE_INT) {
                m_sampleRate = v.valueInt();
            } else if (key == VAD_PARAM_KEY_MODEL_VAD_DAT_STRING) {
                proxy().model_file = v.valueString();
            } else if (key == VAD_PARAM_KEY_MFE_DNN_DAT_STRING) {
                proxy().network_file = v.valueString();
            } else if (key == VAD_PARAM_KEY_MFE_CMVN_DAT_STRING) {
                proxy().cmvn_file = v.valueString();
            } else if (key == VAD_PARAM_KEY_ENABLE_LONG_SPEECH) {
                m_longSpeech = v.valueBool();
                proxy().long_speech = m_longSpeech;
            } else if (key == VAD_PARAM_KEY_MAX_SPEECH_PAUSE_FLOAT) {
                m_maxSpeechPause = v.valueFloat();
            } else if (key == VAD_PARAM_KEY_SESSION_STRING) {
                m_session = v.valueString();
            }
        }
    }
    // Checked only after the loop, so that the session has been read by now whichever key came
    // first, and the error message carries it.
    if (!capacityOk) {
        ZQS_LOG_ERROR("[VAD] record buffer length out of range");
        post_error(VAD_ERROR_CODE_EXCEPTION, VAD_START_ERROR);
        return;
    }
    configure_detector();
    if (proxy().init_vad() != 0) {
        const std::string text = std::string(VAD_START_ERROR) + model_cause(proxy());
        post_error(VAD_ERROR_CODE_EXCEPTION, text.c_str());
        return;
    }
    m_lastSpeechFrame = -1;
    m_lastSpeechTime.clear();
}

// Applies to strategies 0 and 1 only; for others the proxy's parameters stay as they are. Must run
// after on_start() has read the message, because it uses the sample rate, pause, wait and
// long-speech settings.
void EventManagerVad::configure_detector() {
    if (m_strategy != 0 && m_strategy != 1) return;
    const bool single = m_strategy == 1;
    VADProxy& p = proxy();
    p.set_parameter(23, single ? 0.2f : 0.15f);
    p.set_parameter(24, 0.1f);
    p.set_parameter(13, static_cast<float>(m_sampleRate));
    p.set_parameter(2, 5000);
    if (single) p.set_parameter(4, 15);
    // A pause of 0 becomes 49, while 80 is passed on as 80.
    p.set_parameter(3, m_maxSpeechPause < 1 ? 49.0f : m_maxSpeechPause);
    p.set_parameter(6, 40);
    p.set_parameter(7, 30);
    p.set_parameter(11, 1);
    p.set_parameter(8, 0);
    if (m_longSpeech) {
        // In long speech the owner's maximum wait is not used at all.
        p.set_parameter(1, kOutOfReach);
    } else {
        if (m_maxWaitSpeechDuration < 1) m_maxWaitSpeechDuration = 50;
        p.set_parameter(1, m_maxWaitSpeechDuration);
    }
    // Long speech puts this limit out of reach as well; otherwise it is 1000 for strategy 1 and
    // 600 for strategy 0.
    p.set_parameter(5, m_longSpeech ? kOutOfReach : (single ? 1000.0f : 600.0f));
}

void EventManagerVad::on_data(MessagePtr& message) {
    if (m_stopped || m_startPending) return;
    // sentence() dereferences the parameters to look for the last flag, so a package without them
    // ends the detection with an error here.
    if (!message->params) {
        post_error(VAD_ERROR_CODE_EXCEPTION, VAD_GET_MISSING_PARAMS);
        return;
    }
    if (m_strategy == 0 || m_strategy == 1)
        sentence(message);
    else if (m_strategy == 2 || m_strategy == 3)
        plain(message);
}

namespace {

// The package's samples (the payload may be unaligned; an odd byte is not a sample).
std::vector<short> samples_of(const MessagePtr& message) {
    const int length = message->data_chunk.getPTR() && message->data_chunk_len > 0 ? message->data_chunk_len : 0;
    // A payload of 321 bytes gives 160 samples, and a null or empty one gives none.
    std::vector<short> out(static_cast<size_t>(length / 2));
    if (!out.empty()) std::memcpy(out.data(), message->data_chunk.getPTR(), out.size() * 2);
    return out;
}

}  // namespace

// At most m_capacity is requested. The proxy hands over an array that the shared pointer then owns
// and frees; it is wrapped before the count is looked at, so a buffer returned along with a
// failure is freed too. If no buffer comes back, data is left unchanged.
int EventManagerVad::fetch(Memory::zqs_shared_ptr<char>& data) {
    char* out = nullptr;
    const int count = proxy().get_encoded_data(out, static_cast<unsigned>(m_capacity));
    if (out) data = Memory::zqs_shared_ptr<char>(out, &Memory::zqs_shared_ptr<char>::arrayDestructor);
    return count;
}

// Handles one package for strategies 0 and 1: feed the samples, ask for the status, then post what
// that status calls for. Errors inside the switch are only noted and are posted at the end, since
// post_error() closes the detection.
void EventManagerVad::sentence(MessagePtr& message) {
    const ParamMap& params = *message->params;
    auto lastIt = params.find(kLast);
    const bool last = lastIt != params.end() && lastIt->second.valueBool();
    int sent;
    if (last) {
        // The last package feeds no samples: null with length zero stands for the end of the
        // input, and its payload is not read.
        sent = proxy().send_pcm_data(nullptr, 0);
    } else {
        std::vector<short> pcm = samples_of(message);
        sent = proxy().send_pcm_data(pcm.data(), static_cast<unsigned>(pcm.size()));
    }
    if (sent < 0) {
        post_error(VAD_ERROR_CODE_EXCEPTION, VAD_SEND_PCM_ERROR_ERROR);
        return;
    }
    unsigned status = proxy().vad_detect();
    ZQS_LOG_DEBUG("[QS]vad_status=%d", static_cast<int>(status));
    const bool single = m_strategy == 1;
    short errorCode = 0;
    const char* errorText = nullptr;
    // Shared by speech and by silence that is passed on. A count of zero posts nothing and is no
    // error.
    auto speech = [&](unsigned seen) {
        if (single) record_last_speech();
        // Begin goes out once per sentence. With statuses 0, 1, 1 the first 1 differs from the
        // previous 0 and posts it; after 1, 0, 1 the flag prevents a second one.
        if (static_cast<int>(seen) != m_prevStatus && !m_beginPosted) post_begin();
        Memory::zqs_shared_ptr<char> data;
        const int count = fetch(data);
        if (count > 0) {
            post_data(data, count, false);
        } else if (count < 0) {
            errorCode = VAD_ERROR_CODE_EXCEPTION;
            errorText = VAD_GET_PROCESSED_DATA_ERROR;
        }
    };
    // What the next package will see as the previous status; a sentence end in long speech
    // overrides it.
    int recorded = static_cast<int>(status);
    switch (status) {
        case 0:
            // Silence after speech still carries the audio of the speech's tail.
            if (m_longPress || (m_strategy == 0 && m_prevStatus == 1)) speech(0);
            break;
        case 1:
            speech(1);
            break;
        case 2:
        case 5: {
            if (single) record_last_speech();
            Memory::zqs_shared_ptr<char> data;
            const int count = fetch(data);
            // Zero is accepted here, unlike in speech: the owner needs the package marked last
            // even when no audio is left. It is posted before the end message.
            if (count >= 0) {
                post_data(data, count, true);
            } else {
                errorCode = VAD_ERROR_CODE_EXCEPTION;
                errorText = VAD_GET_PROCESSED_DATA_ERROR;
            }
            post_end();
            // Listening goes on: with the begin flag cleared and the status recorded as 0, the
            // next status 1 posts a new begin. Without long speech the detection closes, and
            // on_data() drops later packages.
            if (m_longSpeech) {
                m_beginPosted = false;
                proxy().reset_long_speech();
                recorded = 0;
            } else {
                internal_stop();
            }
            break;
        }
        // This and the next case end the detection through post_error(), in long speech too.
        case 3:
            errorCode = VAD_ERROR_CODE_NO_SPEECH;
            errorText = VAD_DETECT_NO_SPEECH_ERROR;
            break;
        case 4:
            errorCode = VAD_ERROR_CODE_TOO_SHORT;
            errorText = VAD_DETECT_TOO_SHORT_ERROR;
            break;
        default:
            errorCode = VAD_ERROR_CODE_EXCEPTION;
            errorText = VAD_DETECT_UNKOWN_ERROR;
            break;
    }
    m_prevStatus = recorded;
    if (errorText) post_error(errorCode, errorText);
}

// For strategies 2 and 3: audio goes through the proxy and straight on to the owner without asking
// for a speech status. No begin, end or last mark is sent, so it runs until a stop or an error.
void EventManagerVad::plain(MessagePtr& message) {
    std::vector<short> pcm = samples_of(message);
    // Any nonzero result is a failure here, whereas sentence() only rejects negative ones.
    if (proxy().send_pcm_data(pcm.data(), static_cast<unsigned>(pcm.size())) != 0) {
        post_error(VAD_ERROR_CODE_EXCEPTION, VAD_SEND_PCM_ERROR_ERROR);
        return;
    }
    Memory::zqs_shared_ptr<char> data;
    const int count = fetch(data);
    if (count > 0)
        post_data(data, count, false);
    else if (count < 0)
        post_error(VAD_ERROR_CODE_EXCEPTION, VAD_GET_PROCESSED_DATA_ERROR);
}

// Notes the wall-clock time in whole seconds whenever the detector's last speech frame has moved,
// so 1700000000123 ms is kept as "1700000000". It is the time the change was noticed, not the
// frame's own time. Other engine kinds yield -1, which matches the initial value, so nothing is
// recorded for them.
void EventManagerVad::record_last_speech() {
    const int frame = proxy().engine_kind == 0 ? proxy().detector().lastSpeechFrame() : -1;
    if (frame != m_lastSpeechFrame) {
        m_lastSpeechFrame = frame;
        m_lastSpeechTime = std::to_string(get_current_time() / 1000);
    }
}

void EventManagerVad::post_begin() {
    m_beginPosted = true;
    MessagePtr begin = newMessage(VAD_CALLBACK_BEGIN);
    (*begin->params)[kMills] = param<unsigned long long>(get_current_time());
    post_to_owner(begin);
}

void EventManagerVad::post_end() {
    MessagePtr end = newMessage(VAD_CALLBACK_END);
    (*end->params)[kMills] = param<unsigned long long>(get_current_time());
    // Left out when no speech frame was recorded, as with strategy 0, which doesn't call
    // record_last_speech().
    if (m_lastSpeechFrame != -1) (*end->params)[VAD_PARAM_KEY_LAST_SPEECH_TIME_STRING] = m_lastSpeechTime;
    post_to_owner(end);
}

void EventManagerVad::post_data(Memory::zqs_shared_ptr<char>& data, int length, bool last) {
    MessagePtr message = newMessage(VAD_CALLBACK_DATA);
    (*message->params)[kDetect] = std::string("speaking");
    if (last) (*message->params)[kLast] = true;
    message->data_chunk = data;
    message->data_chunk_len = length;
    post_to_owner(message);
}

// The finish message is posted first, then the detection is closed. Callers must return or do
// nothing more with the detector afterwards.
void EventManagerVad::post_error(short code, const char* description) {
    MessagePtr finish = finishMessage(code, description);
    post_to_owner(finish);
    internal_stop();
}

// The message must have a parameter map, as those from newMessage() do, because the session is
// written into it.
void EventManagerVad::post_to_owner(MessagePtr& message) {
    if (!m_session.empty()) (*message->params)[VAD_PARAM_KEY_SESSION_STRING] = m_session;
    post(m_owner, message, 0);
}

// The result of exit_vad() is not examined: post_error() itself ends here, so reporting a failure
// would call back into it.
void EventManagerVad::internal_stop() {
    m_stopped = true;
    proxy().exit_vad();
}

// A stop after the detection has closed itself does nothing. A successful stop sends the owner no
// message; only a failure does.
void EventManagerVad::on_stop() {
    if (m_stopped) return;
    m_stopped = true;
    if (proxy().exit_vad() != 0) post_error(VAD_ERROR_CODE_EXCEPTION, VAD_STOP_ERROR);
}

// Long-press mode must be set after the start has been delivered, because on_start() switches it
// off again. It makes sentence() treat silence as speech.
void EventManagerVad::on_config(MessagePtr& message) {
    if (!message->params) return;
    auto it = message->params->find(VAD_PARAM_KEY_ENABLE_LONG_PRESS_MODE);
    if (it == message->params->end()) return;
    m_longPress = it->second.valueBool();
    proxy().bypass = m_longPress;
}

}  // namespace zqs
