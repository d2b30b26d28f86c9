#include "zlumo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <thread>

#include "ZLumoDevice.h"
#include "auto_test.h"
#include "complete_callback.h"
#include "core_common.h"
#include "event_model.h"
#include "http_utility.h"
#include "json_text.h"
#include "lumo_global.h"
#include "lumo_im_message_manager.h"
#include "lumo_file.h"
#include "lumo_json.h"
#include "lumo_log.h"
#include "zlumo_device_info.h"
#include "zlumo_link_util.h"
#include "zlumo_message_text.h"
#include "zlumo_notices.h"
#include "core/utility/Networking/zqs_network_settings.h"
#include "core/zqs_Accesstoken/zqs_AccessToken.h"
#include "zqs/ZQSSDKMessage.h"
#include "zqs/ZQSpeechSDK.h"

namespace zlumo {

namespace {

constexpr int kFinalSynthesisFailed = ZLUMO_FINAL_CODE_SYNTHESIS_FAILED;
constexpr int kFinalSpeechFailed = ZLUMO_FINAL_CODE_SPEECH_FAILED;
constexpr int kFinalQueryFailed = ZLUMO_FINAL_CODE_QUERY_FAILED;
constexpr int kFinalExchangeEnded = ZLUMO_FINAL_CODE_EXCHANGE_ENDED;
// Recognition errors of this packed code (domain 20, code 2) are reported with sub-code 0.
constexpr int kQuietRecognitionError = 1310722;
constexpr int kHttpTimeOut = 60;  // application HTTP requests
const char* const kResultLog = "lumoServiceResult.log";

// Shared by every application request; kept for the process, since transfers still queued
// when the main object goes report to it.
CompleteCallback& complete_callback() {
    static CompleteCallback* callback = new CompleteCallback;
    return *callback;
}

bool same(const char* name, const char* command) { return strcmp(name, command) == 0; }

constexpr int kFetchZqussRequestId = 20000;  // nFetchZqussRequestId
constexpr int32_t kLoginRetryTag = 30000;
constexpr size_t kMaxCookie = 255;
const char* const kZqussFile = "zquss.log";
const char* const kLoginFailedText = "抱歉，登录失败";
std::atomic<double> g_retry_after_failure{30.0};
std::atomic<double> g_retry_after_time_out{5.0};

// The push channel manager, the hand-over, the timer thread and the HTTP pool outlive the
// main object, which may be released and made again. They are given this process-lived relay,
// which passes each call to the current main object and lets the object's destructor wait
// for the calls in progress; a call after that reaches nobody.
class Relay : public HttpCompleteCallback,
              public ZLumoImMessageManagerListener,
              public ZLumoLinkListener,
              public LumoTimerNotify {
public:
    Relay() { m_tag = kLoginRetryTag; }

    void attach(ZLumo* target) {
        std::lock_guard<std::mutex> g(m_lock);
        m_target = target;
    }
    // Returns once no call reaches the target any more.
    void detach(ZLumo* target) {
        std::unique_lock<std::mutex> g(m_lock);
        if (m_target == target) m_target = nullptr;
        m_idle.wait(g, [&] { return m_active == 0; });
    }

    void complete(bool ok, const char* headers, int headers_length, const char* body, int body_length,
                  int id) override {
        call([&](ZLumo* z) {
            // The account-cookie exchange's reply: a failure while it is read (memory running
            // out) is a failed login, told and tried again later like any other.
            if (!run_guarded("the account-cookie exchange",
                             [&] { z->complete(ok, headers, headers_length, body, body_length, id); })) {
                z->cookie_exchange_failed();
            }
        });
    }
    using HttpCompleteCallback::complete;
    void start_request(HttpRequest*) override {}

    void login_callback(bool ok, const std::string& reply) override {
        call([&](ZLumo* z) {
            // A login whose handling failed (memory running out) is told as failed and tried again.
            if (!run_guarded("the push login's outcome", [&] { z->login_callback(ok, reply); }) && ok) {
                z->login_callback(false, std::string());
            }
        });
    }
    void login_err_callback(int status, const std::string& message) override {
        call([&](ZLumo* z) { z->login_err_callback(status, message); });
    }
    void logout_callback(bool ok, const std::string& reply) override {
        call([&](ZLumo* z) { z->logout_callback(ok, reply); });
    }
    void onConnect_successs() override {
        call([](ZLumo* z) { z->onConnect_successs(); });
    }
    void onConnect_failed() override {
        call([](ZLumo* z) { z->onConnect_failed(); });
    }
    void onSend_time_out() override {
        call([](ZLumo* z) { z->onSend_time_out(); });
    }
    void onDisconnect() override {
        call([](ZLumo* z) { z->onDisconnect(); });
    }
    void onSend_requestMessage_callback(bool ok, const std::string& reply) override {
        call([&](ZLumo* z) { z->onSend_requestMessage_callback(ok, reply); });
    }
    void onReceive_new_messages(const std::string& messages) override {
        call([&](ZLumo* z) { z->onReceive_new_messages(messages); });
    }
    void onUnbind() override {
        call([](ZLumo* z) { z->onUnbind(); });
    }

    void get_link_tarvenid(const std::string& id) override {
        call([&](ZLumo* z) { z->get_link_tarvenid(id); });
    }
    void get_link_zquss(const std::string& zquss) override {
        call([&](ZLumo* z) { z->get_link_zquss(zquss); });
    }
    void get_audition_param(const std::string& text) override {
        call([&](ZLumo* z) { z->get_audition_param(text); });
    }

    void time_is_up(LumoTimer* timer) override {
        call([&](ZLumo* z) { z->time_is_up(timer); });
    }

private:
    template <typename F>
    void call(F f) {
        ZLumo* target;
        {
            std::lock_guard<std::mutex> g(m_lock);
            target = m_target;
            if (!target) return;
            ++m_active;
        }
        // Called on the pools', the push channel's and the timer's threads: nothing thrown
        // below goes further, and the count always falls again so that a release never hangs.
        struct CallEnd {
            Relay& relay;
            ~CallEnd() {
                std::lock_guard<std::mutex> g(relay.m_lock);
                if (--relay.m_active == 0) relay.m_idle.notify_all();
            }
        } end{*this};
        run_guarded("the assistant's listener", [&] { f(target); });
    }

    std::mutex m_lock;
    std::condition_variable m_idle;
    ZLumo* m_target = nullptr;
    int m_active = 0;
};

Relay& relay() {
    static Relay* instance = new Relay;
    return *instance;
}

// Strict standard Base64 (RFC 4648, "=" padding): false on any other character, misplaced
// padding or a length that is no multiple of 4.
bool decode_base64(const std::string& text, std::string& out) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out.clear();
    if (text.size() % 4 != 0) return false;
    const size_t end = text.find_first_not_of(kAlphabet);
    if (end != std::string::npos &&
        (text.size() - end > 2 || text.find_first_not_of('=', end) != std::string::npos))
        return false;
    const std::vector<unsigned char> bytes = base64_decode(text);
    out.assign(bytes.begin(), bytes.end());
    return true;
}

std::string zquss_path() { return state_file_path(kZqussFile); }

int int_param(ZLumoMessage& message, const char* key) {
    int value = 0;
    message.get_parameter(key, value);
    return value;
}

// The message keeps the first value of a key: a copy that gets a marker under the key reads
// the marker back only when the key was absent.
bool has_int_param(const ZLumoMessage& message, const char* key) {
    for (int marker : {INT_MIN, INT_MAX}) {
        ZLumoMessage probe(message);
        probe.set_parameter(key, marker);
        int value = 0;
        probe.get_parameter(key, value);
        if (value != marker) return true;
    }
    return false;
}

// A pointer parameter as a NUL-ended text: it ends at the first NUL within its given length
// (a length that counts the NUL, or a whole buffer's size, gives the same text) and is never
// read past that length; false when absent, without a positive length or empty.
bool text_param(ZLumoMessage& message, const char* key, std::string* out) {
    char* data = nullptr;
    int length = 0;
    message.get_parameter(key, data, length);
    if (!data || length <= 0) return false;
    const size_t size = strnlen(data, static_cast<size_t>(length));
    if (size == 0) return false;
    out->assign(data, size);
    return true;
}

// A pointer parameter as bytes of their exact length, zero bytes and all (request bodies);
// empty when absent or without a positive length.
std::string bytes_or_empty(ZLumoMessage& message, const char* key) {
    char* data = nullptr;
    int length = 0;
    message.get_parameter(key, data, length);
    if (!data || length <= 0) return std::string();
    return std::string(data, static_cast<size_t>(length));
}

// A folder text as file names are joined to it: with its trailing separator, given or not.
std::string as_folder(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

std::string text_or_empty(ZLumoMessage& message, const char* key) {
    std::string text;
    text_param(message, key, &text);
    return text;
}

std::string setting(const char* key) {
    std::string value;
    Global::get_instance()->get_parameter(key, value);
    return value;
}

// Commands that reach the speech instances.
bool speech_command(const char* name) {
    const char* commands[] = {ZLUMO_CMD_AUDIORECORDER_PCM_STREAM_BUFFER, ZLUMO_CMD_CANCEL_SPEECH_ENGINE,
                              ZLUMO_CMD_START_SPEECH_ENGINE,             ZLUMO_CMD_OPEN_SPEECH_ENGINE,
                              ZLUMO_CMD_CHANGE_AFTER_WAKE_UP,            ZLUMO_CMD_TTS_STR,
                              ZLUMO_CMD_SWITCH_TTS_ENGINE_TYPE};
    for (const char* command : commands) {
        if (same(name, command)) return true;
    }
    return false;
}

}  // namespace

namespace {
// Calls of the application's callback in progress on this thread.
thread_local int t_callback_depth = 0;
// A cleanup on this thread ends the sentences still under way: their failures are abandonments.
thread_local bool t_abandoning_sentences = false;

// The commands that wait for a start or cleanup in progress (or cannot run inside one).
bool follows_speech_commands(const char* name) {
    return same(name, ZLUMO_CMD_START) || same(name, ZLUMO_CMD_CLEANUP) ||
           same(name, ZLUMO_CMD_AUDIORECORDER_PCM_STREAM_BUFFER);
}

// Counts a call of the main object in progress, however it ends (a release waits for none to
// be left: a count left behind by an exception would hold it for ever).
class CallCount {
public:
    explicit CallCount(std::atomic<int>& calls) : m_count(calls) { ++m_count; }
    ~CallCount() { --m_count; }
    CallCount(const CallCount&) = delete;
    CallCount& operator=(const CallCount&) = delete;

private:
    std::atomic<int>& m_count;
};

class CallbackScope {
public:
    CallbackScope() { ++t_callback_depth; }
    ~CallbackScope() { --t_callback_depth; }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;
};
}  // namespace

// Also inside a delivery of the HTTP responses' relay, which has no call count of this object.
bool ZLumo::in_application_callback() { return t_callback_depth > 0 || delivering_notice() != NoticeKind::None; }

std::atomic<void (*)(bool)> ZLumo::command_probe{nullptr};

namespace {
class CommandProbe {
public:
    CommandProbe() { tell(true); }
    ~CommandProbe() { tell(false); }
    CommandProbe(const CommandProbe&) = delete;
    CommandProbe& operator=(const CommandProbe&) = delete;

private:
    static void tell(bool begins) {
        if (void (*probe)(bool) = ZLumo::command_probe.load()) probe(begins);
    }
};
}  // namespace

ZLumo* ZLumo::mZLumo = nullptr;
pthread_once_t ZLumo::m_init_once = PTHREAD_ONCE_INIT;
pthread_once_t ZLumo::m_destroy_once = PTHREAD_ONCE_INIT;

ZLumo::ZLumo() {
    m_tag = kLoginRetryTag;
    pthread_mutex_init(&m_request_lock, nullptr);
    complete_callback();
    m_destroy_once = PTHREAD_ONCE_INIT;
    relay().attach(this);
}

ZLumo::~ZLumo() {
    // No listener of the layers below may reach this object any more; calls already inside
    // it are waited for.
    if (LumoMessageManager::sharedInstance()) LumoMessageManager::sharedInstance()->set_send_msg_callback(nullptr);
    if (TTSManager* tts = TTSManager::get_instance()) tts->set_tts_manager_result_notify(nullptr);
    m_callback = nullptr;
    complete_callback().detach();
    {
        // A retry firing now finds its pointer gone and does nothing.
        std::lock_guard<std::mutex> g(m_retry_lock);
        if (m_retry_timer) LumoTimerManager::get_instance()->timer_delete(m_retry_timer);
        m_retry_timer = nullptr;
    }
    // The push connection goes with the client.
    LumoImMessageManager::get_instance()->close();
    relay().detach(this);
    // A start or cleanup still running ends first, and what was taken from notices (the
    // worker's turn still queued was dropped with the pools' work at the release, and gave
    // the turn up).
    wait_for_deferred_commands(true);
    m_state_machine.release_provider();
    while (m_calls.load() > 0) std::this_thread::yield();
    pthread_mutex_destroy(&m_request_lock);
    m_init_once = PTHREAD_ONCE_INIT;
}

void ZLumo::init() {
    if (!mZLumo) mZLumo = new ZLumo;
}

void ZLumo::destroy() {
    ZLumo* engine = mZLumo;
    mZLumo = nullptr;
    delete engine;
}

ZLumo* ZLumo::get_instance() {
    pthread_once(&m_init_once, &ZLumo::init);
    return mZLumo;
}

void ZLumo::release() {
    // The destructor waits for the callback calls in progress, this one among them.
    if (in_application_callback()) {
        LumoLog::log_error("release refused: called from inside a callback of the client");
        return;
    }
    pthread_once(&m_destroy_once, &ZLumo::destroy);
}

void ZLumo::set_callback(IZLumoSDKCallback* callback) { m_callback = callback; }

std::string ZLumo::get_voice_chunk_parm(std::string client_msg_id) {
    return LumoMessage::get_voice_chunk_parm_v2(client_msg_id);
}

// ---- notifications

void ZLumo::notify(NoticeKind kind, ZLumoMessage& message) {
    CallCount counted(m_calls);
    if (IZLumoSDKCallback* callback = m_callback.load()) {
        CallbackScope scope;
        NoticeScope delivering(kind);
        ValidTextParameters texts(message);
        // An application callback that throws must not unwind through the library's threads.
        run_guarded("the application's on_event", [&] { callback->on_event(message); });
    }
}

void ZLumo::final_notice(int code) {
    ZLumoMessage message;
    message.set_name(ZLUMO_CALLBACK_FINAL);
    message.set_parameter(ZLUMO_PARAM_KEY_ERROR_CODE, code);
    notify(NoticeKind::ExchangeEnded, message);
}

void ZLumo::asr_notice(int status, const std::string* text, int level) {
    ZLumoMessage message;
    message.set_name(ZLUMO_CALLBACK_ASR);
    message.set_parameter(ZLUMO_PARAM_KEY_ASR_STATUS, status);
    if (text) message.set_parameter(ZLUMO_PARAM_KEY_ASR_DATA, text->data(), static_cast<int>(text->size()));
    if (level >= 0) message.set_parameter(ZLUMO_PARAM_KEY_ASR_METER_LEVEL, level);
    static const NoticeKind kinds[] = {NoticeKind::RecognitionStarted, NoticeKind::SpeechBegan, NoticeKind::SpeechEnded,
                                       NoticeKind::PartialText,        NoticeKind::FinalText,   NoticeKind::MeterLevel,
                                       NoticeKind::RecognitionCancelled};
    notify(status >= 0 && status <= 6 ? kinds[status] : NoticeKind::None, message);
}

void ZLumo::tts_notice(int status, const std::string& sentence_id, const char* data, int length, int char_count) {
    ZLumoMessage message;
    message.set_name(ZLUMO_CALLBACK_TTS);
    message.set_parameter(ZLUMO_PARAM_KEY_TTS_STATUS, status);
    message.set_parameter(ZLUMO_PARAM_KEY_TTS_STRING_INDEX, sentence_id.data(), static_cast<int>(sentence_id.size()));
    if (status == 1) {
        message.set_parameter(ZLUMO_PARAM_KEY_TTS_AUDIO_DATA, data, length);
        message.set_parameter(ZLUMO_PARAM_KEY_TTS_SYNTHESIZE_CHAR_INDEX, char_count);
    }
    notify(status == 0 ? NoticeKind::SynthesisBegin : status == 1 ? NoticeKind::SynthesisAudio : NoticeKind::SynthesisFinish,
           message);
}

// ---- commands

void ZLumo::post(ZLumoMessage& message, int* result) {
    int ignored = 0;
    int& out = result ? *result : ignored;
    const char* name = message.get_name();
    out = ZLUMO_POST_SUCCESS;
    if (!name) {
        out = -1;
        return;
    }
    if ((in_application_callback() || in_speech_listener()) && follows_speech_commands(name)) {
        // Posted from a notice (or a speech SDK delivery): the command that delivers it, on
        // this thread or another, may still run and cannot be waited for here, and a speech
        // SDK thread cannot release the instances it delivers for. Taken now, done once that
        // command has ended, never on this thread.
        out = take_from_notice(name, message);
        return;
    }
    if (same(name, ZLUMO_CMD_SET_WRITE_FILE_CONFIG)) {
        write_file_config(message);
        return;
    }
    if (same(name, ZLUMO_CMD_GET_TTS_ENGINE_TYPE)) {
        ZLumoMessage answer;
        answer.set_name(ZLUMO_CALLBACK_GET_TTS_ENGINE_TYPE);
        answer.set_parameter(ZLUMO_PARAM_KEY_TTS_ENGINE_TYPE,
                             static_cast<int>(TTSManager::get_instance()->get_curr_tts_engine_type()));
        notify(NoticeKind::TtsEngineType, answer);
        return;
    }
    if (same(name, ZLUMO_CMD_AUDIORECORDER_PCM_STREAM_BUFFER)) {
        // Audio pushed after a start or cleanup posted from a notice waits for it: it reaches
        // the instances that start makes (or is refused once they are released), never the
        // ones being replaced, where it would be lost.
        wait_for_deferred_commands();
    }
    std::string reason;
    bool marked = false;
    if (!m_state_machine.enter_command(message, &reason, &marked)) {
        LumoLog::log_warn("command refused: %s: %s", name, reason.c_str());
        out = -1;
        return;
    }
    // However the command ends: a gate left held would refuse every later START.
    struct Leave {
        StateMachine* machine;
        ~Leave() {
            if (machine) machine->leave_command();
        }
    } leave{marked ? &m_state_machine : nullptr};
    if (same(name, ZLUMO_CMD_START) || same(name, ZLUMO_CMD_CLEANUP)) {
        // After every command that runs or was taken before (a cleanup still restarting the
        // speech SDK's pool would drop what a new start queued there); what the notices of
        // this one post is done before the turn goes to the next.
        begin_command(same(name, ZLUMO_CMD_CLEANUP));
        struct Finish {
            ZLumo* self;
            ~Finish() { self->finish_commands(); }
        } finish{this};
        dispatch(name, message, out);
    } else {
        dispatch(name, message, out);
    }
}

namespace {

// Does the commands taken from notices while no thread held the turn, on the one worker of
// the speech commands. One the pool drops unrun (the client is being released) still gives
// the turn up, dropping what was taken.
class TakenCommands : public Task {
public:
    TakenCommands(std::function<void()> run, std::function<void()> dropped, std::function<void()> refused)
        : m_run(std::move(run)), m_dropped(std::move(dropped)), m_refused(std::move(refused)) {}
    ~TakenCommands() override {
        if (m_dropped) m_dropped();
    }
    void run() override {
        m_dropped = nullptr;
        m_run();
    }
    // No worker could take it (no thread or no memory): each command taken is told as
    // refused, none is lost in silence.
    void refuse() override {
        m_dropped = nullptr;
        m_refused();
    }

private:
    std::function<void()> m_run;
    std::function<void()> m_dropped;
    std::function<void()> m_refused;
};

const char kSpeechCommandPool[] = "SPEECH_COMMANDS";

}  // namespace

int ZLumo::take_from_notice(const char* name, ZLumoMessage& message) {
    std::function<void()> command;
    const char* command_name = nullptr;
    const bool start_command = same(name, ZLUMO_CMD_START);
    const bool cleanup_command = same(name, ZLUMO_CMD_CLEANUP);
    if (start_command) {
        const StartRequest request = start_request_of(message);
        command = [this, request] { run_told(ZLUMO_CMD_START, [this, &request] { start(request); }); };
        command_name = ZLUMO_CMD_START;
    } else if (cleanup_command) {
        command = [this] { run_told(ZLUMO_CMD_CLEANUP, [this] { cleanup(); }); };
        command_name = ZLUMO_CMD_CLEANUP;
    } else {
        char* data = nullptr;
        int length = 0;
        message.get_parameter(ZLUMO_PARAM_KEY_AUDIORECORDER_PCM_STREAM_DATA, data, length);
        if (length < 0) {
            LumoLog::log_error("语音数据长度不正确");
            return -1;
        }
        const std::string bytes = data && length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
        command = [this, bytes] { push_taken_pcm(bytes); };
    }
    bool worker = false;
    {
        std::lock_guard<std::mutex> g(m_deferred_lock);
        if (!start_command && !cleanup_command) {
            if (!m_turn_held && m_deferred == 0) {
                // Nothing runs or waits: the block goes on now, like one from any thread.
                command = nullptr;
            } else if (m_released_after) {
                // Refused now when the commands before it leave the speech SDK released.
                LumoLog::log_warn("speech SDK not started or released, command refused until the next start: %s", name);
                return -1;
            }
        } else {
            m_released_after = cleanup_command;
        }
        if (command) {
            m_taken.emplace_back(command_name, std::move(command));
            ++m_deferred;
            worker = !m_turn_held;
            m_turn_held = true;
        }
    }
    if (!command && !worker && !start_command && !cleanup_command) {
        int out = ZLUMO_POST_SUCCESS;
        dispatch(name, message, out);
        return out;
    }
    if (worker) {
        // What was taken is given up, and the turn with it; it is freed once the lock is let go.
        const auto give_up = [this] {
            std::deque<std::pair<const char*, std::function<void()>>> gone;
            std::lock_guard<std::mutex> g(m_deferred_lock);
            gone.swap(m_taken);
            m_deferred -= static_cast<int>(gone.size());
            m_turn_held = false;
            // Under the lock: a release waiting for this may delete the object once it is free.
            m_deferred_done.notify_all();
            return gone;
        };
        std::function<void()> dropped = [give_up] { give_up(); };
        // Refused by the pool: what was taken is given up as when dropped, and each START and
        // CLEANUP among it ends with its failure notice (a PCM block is only counted).
        std::function<void()> refused = [this, give_up] {
            const std::deque<std::pair<const char*, std::function<void()>>> gone = give_up();
            size_t blocks = 0;
            for (const auto& taken : gone) {
                if (!taken.first) {
                    ++blocks;
                    continue;
                }
                LumoLog::log_error("%s posted from a notice refused: no worker could run it", taken.first);
                const char* cause = taken.first;
                run_guarded("a refused command's failure notice", [this, cause] {
                    start_failed(std::string(cause) + " refused: no worker could run it (no thread or memory)");
                });
            }
            if (blocks > 0)
                LumoLog::log_error("%zu PCM blocks posted from notices dropped: no worker could take them", blocks);
        };
        static std::atomic<int> sequence{0};
        Task* task = nullptr;
        try {
            task = new TakenCommands([this] { finish_commands(); }, dropped, refused);
        } catch (...) {
            // Not taken: the turn is given up again, or every later command would wait for it.
            dropped();
            throw;
        }
        task->set_sequence(++sequence);
        ThreadPoolDispatcher::post(kSpeechCommandPool, task, 1);
    }
    return ZLUMO_POST_SUCCESS;
}

void ZLumo::begin_command(bool releases) {
    std::unique_lock<std::mutex> g(m_deferred_lock);
    m_deferred_done.wait(g, [this] { return !m_turn_held && m_deferred == 0; });
    m_turn_held = true;
    m_released_after = releases;
}

void ZLumo::finish_commands() {
    // Those taken from the notices of one of them go after the ones already taken.
    for (;;) {
        std::function<void()> next;
        {
            std::lock_guard<std::mutex> g(m_deferred_lock);
            if (m_taken.empty()) {
                m_turn_held = false;
                // Under the lock: a release waiting for this may delete the object once it is free.
                m_deferred_done.notify_all();
                return;
            }
            next = std::move(m_taken.front().second);
            m_taken.pop_front();
        }
        next();
        std::lock_guard<std::mutex> g(m_deferred_lock);
        --m_deferred;
    }
}

void ZLumo::push_taken_pcm(const std::string& bytes) {
    if (m_speech_released.load()) {
        LumoLog::log_warn("speech SDK not started or released, command refused until the next start: %s",
                          ZLUMO_CMD_AUDIORECORDER_PCM_STREAM_BUFFER);
        return;
    }
    run_guarded("a PCM block taken from a callback",
                [&] { push_pcm(bytes.empty() ? nullptr : bytes.data(), static_cast<int>(bytes.size())); });
}

void ZLumo::dispatch(const char* name, ZLumoMessage& message, int& out) {
    if (m_speech_released.load() && speech_command(name)) {
        // Not started yet, or the speech SDK was released: nothing may reach its instances
        // before the next start.
        LumoLog::log_warn("speech SDK not started or released, command refused until the next start: %s", name);
        out = -1;
        return;
    }

    if (same(name, ZLUMO_CMD_DEVICE_MATCH)) {
        fetchZqussFromMateApp();
    } else if (same(name, ZLUMO_CMD_START)) {
        start(start_request_of(message));
    } else if (same(name, ZLUMO_CMD_SET_LUMO_REQUEST_QUERY)) {
        std::string words;
        if (text_param(message, ZLUMO_PARAM_KEY_QUERY_WORDS, &words)) send_message(words, "", HttpUtility::randomUUID());
    } else if (same(name, ZLUMO_CMD_AUDIORECORDER_PCM_STREAM_BUFFER)) {
        char* data = nullptr;
        int length = 0;
        message.get_parameter(ZLUMO_PARAM_KEY_AUDIORECORDER_PCM_STREAM_DATA, data, length);
        if (length < 0) {
            LumoLog::log_error("语音数据长度不正确");
            out = -1;
        } else {
            push_pcm(data, length);
        }
    } else if (same(name, ZLUMO_CMD_TTS_STR)) {
        synthesis(message);
    } else if (same(name, ZLUMO_CMD_CHANGE_AFTER_WAKE_UP)) {
        m_state_machine.set_after_wakeup(static_cast<AfterFinishWakeUp>(int_param(message, ZLUMO_PARAM_KEY_AFTER_WAKE_UP)));
    } else if (same(name, ZLUMO_CMD_OPEN_SPEECH_ENGINE)) {
        m_state_machine.set_speech_engine_state(
            static_cast<SpeechEngineState>(int_param(message, ZLUMO_PARAM_KEY_OPEN_SPEECH_ENGINE)));
    } else if (same(name, ZLUMO_CMD_SET_USER_ZQUSS)) {
        // Taken as a NUL-ended text within its length: one that begins with NUL is no token.
        imLogin(std::string(text_or_empty(message, ZLUMO_PARAM_KEY_USER_ZQUSS).c_str()));
    } else if (same(name, ZLUMO_CMD_CLEAR_USER_ZQUSS)) {
        Global::get_instance()->set_parameter(ZLUMO_USER_ZQUSS, std::string());
        imLogout();
    } else if (same(name, ZLUMO_CMD_CANCEL_SPEECH_ENGINE)) {
        m_state_machine.cancel_speech_engine();
    } else if (same(name, ZLUMO_CMD_START_SPEECH_ENGINE)) {
        LumoLog::print_log("before start_speech_engine()--------------\n");
        m_state_machine.start_speech_engine();
        LumoLog::print_log("after start_speech_engine()---------------\n");
    } else if (same(name, ZLUMO_CMD_CHECK_CUR_WORK_STATE)) {
        message.set_parameter(ZLUMO_PARAM_KEY_TTS_STATE, m_state_machine.get_tts_state());
        message.set_parameter(ZLUMO_PARAM_KEY_VOICE_STATE, m_state_machine.get_voice_state());
        message.set_parameter(ZLUMO_PARAM_KEY_SPEECH_ENGINE_SUPPORT, static_cast<int>(m_state_machine.get_speech_engine_support()));
        message.set_parameter(ZLUMO_PARAM_KEY_SPEECH_ENGINE_STATE, static_cast<int>(m_state_machine.get_speech_engine_state()));
    } else if (same(name, ZLUMO_CMD_SEND_HTTP_REQUEST)) {
        send_http_request(message);
    } else if (same(name, ZLUMO_CMD_SWITCH_TTS_ENGINE_TYPE)) {
        const int type = int_param(message, ZLUMO_PARAM_KEY_SWITCH_TTS_ENGINE_TYPE);
        LumoLog::print_log("tts_engine_type ============================ " + std::to_string(type) + "\n");
        TTSManager::get_instance()->switch_tts_engine_type(type);
    } else if (same(name, ZLUMO_DEVICE_INFO)) {
        device_info(message);
    } else if (same(name, ZLUMO_CMD_STAT_MUSIC_PLAY_TIME)) {
        music_statistics(message);
    } else if (same(name, ZLUMO_CMD_CLEANUP)) {
        cleanup();
    } else if (same(name, ZLUMO_CMD_DO_HTTP_REQUEST)) {
        do_http_request(message);
    } else if (!same(name, ZLUMO_CMD_STOP)) {
        LumoLog::log_error("unknown command refused: %s", name);
        out = -1;
    }
}

void ZLumo::push_pcm(const char* data, int length) {
    if (!data || length == 0) {
        m_state_machine.push_pcm(data, length);
        return;
    }
    std::lock_guard<std::mutex> g(m_pcm_lock);
    // Whole 10 ms frames go on, at most kMaxPcmBlock bytes at once; the rest (an odd byte
    // among it) waits for the next block.
    m_pcm_pending.append(data, static_cast<size_t>(length));
    size_t at = 0;
    while (m_pcm_pending.size() - at >= kPcmFrame) {
        const size_t whole = (m_pcm_pending.size() - at) / kPcmFrame * kPcmFrame;
        const size_t piece = std::min(whole, static_cast<size_t>(kMaxPcmBlock));
        m_state_machine.push_pcm(m_pcm_pending.data() + at, static_cast<int>(piece));
        at += piece;
    }
    m_pcm_pending.erase(0, at);
}

void ZLumo::forget_pcm_carry() {
    std::lock_guard<std::mutex> g(m_pcm_lock);
    m_pcm_pending.clear();
}

void ZLumo::write_file_config(ZLumoMessage& message) {
    std::string error;
    zqs::ZQSpeechSDK* asr = zqs::ZQSpeechSDK::get_instance("ASRCore", error);
    std::string folder, file_name;
    const bool has_folder = text_param(message, ZLUMO_PARAM_KEY_LOCAL_WRITE_FILE_PATH, &folder);
    // Every file is joined to the folder alike, whether or not it came with its "/".
    folder = as_folder(folder);
    text_param(message, ZLUMO_PARAM_KEY_LOCAL_WRITE_FILE_NAME, &file_name);
    const bool first_folder = LumoLog::get_instance()->get_write_folder().empty();
    LumoLog::get_instance()->set_write_folder(has_folder ? folder : std::string(), file_name);
    if (has_folder && asr) {
        zqs::ZQSSDKMessage path("zqs.cmd.set_writable_library_data_path");
        path.set_parameter("zqs.writable_library_data_path", folder);
        asr->post(path, error);
    }
    // The folder ends with its "/" (added above when it came without).
    const std::string log_path = folder + "speechsdk.log";
    if (asr) zqs::ZQSpeechSDK::open_log_file(log_path.c_str(), 10);
    // init before the folder (the sample's order) found no stored cookie: the account kept in
    // the folder logs in now, unless a cookie came meanwhile or a token waits for the start.
    if (has_folder && first_folder && setting(ZLUMO_USER_ZQUSS).empty() && !setting(ZLUMO_DEVICEID).empty() &&
        !token_pending()) {
        std::string cookie;
        if (read_zquss(cookie) && !cookie.empty()) {
            Global::get_instance()->set_parameter(ZLUMO_USER_ZQUSS, cookie);
            push_login();
        }
    }
}

// The speech SDK's HTTPS requests (recognition, synthesis, access token) trust the CA bundle
// of "config.json" and reach the service host it names, like the assistant client's own.
static void share_service_settings() {
    const std::string ca_bundle = setting(ZLUMO_CA_BUNDLE);
    if (!ca_bundle.empty()) zqs::Networking::zqs_network_settings::setCABundlePath(ca_bundle);
    const std::string base = setting(ZLUMO_SERVICE_BASE_URL);
    if (!base.empty()) zqs::zqs_AccessToken::setServiceBaseUrl(base);
}

ZLumo::StartRequest ZLumo::start_request_of(ZLumoMessage& message) {
    StartRequest request;
    request.after = int_param(message, ZLUMO_PARAM_KEY_AFTER_WAKE_UP);
    request.support = int_param(message, ZLUMO_PARAM_KEY_SPEECH_ENGINE_SUPPORT);
    text_param(message, ZLUMO_PARAM_KEY_SPEECH_RES_FILE_PATH, &request.resources);
    request.resources = as_folder(request.resources);
    text_param(message, ZLUMO_PARAM_KEY_SDK_CONFIG_FILE_PATH, &request.config);
    request.config = as_folder(request.config);
    request.has_content_types = text_param(message, ZLUMO_PARAM_KEY_SUPPORTED_CONTENT_TYPE, &request.content_types);
    return request;
}

void ZLumo::start(const StartRequest& request) {
    CommandProbe probe;
    std::string config_error;
    if (!Global::get_instance()->read_config_json_params(request.config, &config_error)) {
        // Told before the engines start; they start all the same, on the settings as they were.
        start_failed(config_error);
    }
    const std::string folder_error = write_folder_refusal();
    if (!folder_error.empty()) start_failed(folder_error);
    // A voice that fails to load as the engines start is told as well.
    if (TTSManager* tts = TTSManager::get_instance()) tts->set_tts_manager_result_notify(this);
    share_service_settings();
    if (request.has_content_types) {
        Global::get_instance()->set_parameter(ZLUMO_PARAM_KEY_SUPPORTED_CONTENT_TYPE, request.content_types);
    }
    take_pending_token();
    m_speech_released = false;
    forget_pcm_carry();
    // The provider (and the recognition it runs) goes first: that request ends with its notice.
    m_state_machine.release_provider();
    abandon_recognition(ZLUMO_CMD_START);
    m_state_machine.init(static_cast<SpeechEngineSupport>(request.support), static_cast<AfterFinishWakeUp>(request.after),
                         request.resources.data(), static_cast<int>(request.resources.size()));
    m_state_machine.set_callback(this);
    LumoLog::log_info("当前引擎状态:%d\n", request.support);
}

void ZLumo::run_told(const char* name, const std::function<void()>& command) {
    std::string cause;
    try {
        command();
        return;
    } catch (const std::exception& e) {
        cause = e.what();
    } catch (...) {
        cause = "unknown exception";
    }
    LumoLog::log_error("%s threw an exception: %s", name, cause.c_str());
    run_guarded("the start failure notice", [&] { start_failed(std::string(name) + " failed: " + cause); });
}

void ZLumo::wait_for_deferred_commands(bool turn) {
    std::unique_lock<std::mutex> g(m_deferred_lock);
    m_deferred_done.wait(g, [this, turn] { return m_deferred == 0 && !(turn && m_turn_held); });
}

void ZLumo::synthesis(ZLumoMessage& message) {
    std::string text, index, log_id;
    TTSManager* tts = TTSManager::get_instance();
    const bool has_log_id = text_param(message, ZLUMO_PARAM_KEY_TTS_LOG_ID, &log_id);
    // Read before the sentence goes: once the engine has it, its end is told, and nothing after
    // may fail the post.
    const bool stop = int_param(message, ZLUMO_PARAM_KEY_TTS_STOP) == 1;
    if (text_param(message, ZLUMO_PARAM_KEY_TTS_STR, &text) && text[0] != '\0') {
        tts->set_tts_manager_result_notify(this);
        text_param(message, ZLUMO_PARAM_KEY_TTS_STRING_INDEX, &index);
        // The sentence's id before its text goes: its first audio (and timing record) may come at
        // once. A sentence sent without one has none, not the previous sentence's.
        tts->set_tts_logid(has_log_id ? log_id : std::string());
        tts->send_voice_text_to_tts_engine(text, index);
    } else if (has_log_id) {
        tts->set_tts_logid(log_id);
    }
    if (stop) tts->stop_tts_engine();
}

void ZLumo::device_info(ZLumoMessage& message) {
    Global* settings = Global::get_instance();
    const char* const text_keys[] = {ZLUMO_DEVICE_ID,          ZLUMO_DEVICE_NAME,        ZLUMO_DEVICE_VERSION,
                                     ZLUMO_DEVICE_SOFTWARE_VERSION, ZLUMO_DEVICE_SYS_VERSION, ZLUMO_DEVICE_MAC_ADDRESS,
                                     ZLUMO_DEVICE_SN,          ZLUMO_DEVICE_CUID,        ZLUMO_DEVICE_IP,
                                     ZLUMO_DEVICE_OWNER_USER_ID, ZLUMO_DEVICE_USER_ID};
    for (const char* key : text_keys) {
        std::string value;
        if (!text_param(message, key, &value)) continue;
        settings->set_parameter(key, value);
        LumoLog::print_log(std::string("Key: ") + key + "  ," + "Value: " + value + "\n");
    }
    // Only the numbers the command carries change; absent ones keep their stored values.
    // Volume and charge level are stored when 0 or more, the two flags when not -1.
    struct Number {
        const char* key;
        bool flag;
    } numbers[] = {{ZLUMO_DEVICE_VOLUME, false},
                   {ZLUMO_DEVICE_MUTE, true},
                   {ZLUMO_DEVICE_CHARGING, true},
                   {ZLUMO_DEVICE_CHARGE_LEVEL, false}};
    for (const Number& number : numbers) {
        if (!has_int_param(message, number.key)) continue;
        const int value = int_param(message, number.key);
        if (number.flag ? value != -1 : value >= 0) settings->set_parameter(number.key, std::to_string(value));
    }
    const bool speaker_changed = has_int_param(message, ZLUMO_DEVICE_VOLUME) || has_int_param(message, ZLUMO_DEVICE_MUTE);
    std::string ssid;
    if (text_param(message, ZLUMO_DEVICE_SSID, &ssid)) {
        settings->set_parameter(ZLUMO_DEVICE_SSID, ssid);
        LumoLog::print_log(std::string("Key: ") + ZLUMO_DEVICE_SSID + "  ," + "Value: " + ssid + "\n");
    }
    if (!speaker_changed) return;
    DeviceStatus status;
    if (has_int_param(message, ZLUMO_DEVICE_VOLUME)) {
        const int volume = int_param(message, ZLUMO_DEVICE_VOLUME);
        status.speaker.volume = volume >= 0 ? volume : 0;
    } else {
        status.speaker.volume = HttpUtility::convertIntFromString(setting(ZLUMO_DEVICE_VOLUME));
    }
    status.speaker.muted = has_int_param(message, ZLUMO_DEVICE_MUTE)
                               ? int_param(message, ZLUMO_DEVICE_MUTE) == 1
                               : HttpUtility::convertIntFromString(setting(ZLUMO_DEVICE_MUTE)) == 1;
    DeviceProvider::get_instance()->add_device_status(DEVICE_SPEAKER, status);
}

void ZLumo::music_statistics(ZLumoMessage& message) {
    const int play_time = int_param(message, ZLUMO_PARAM_KEY_MUSIC_PLAY_TIME);
    if (play_time <= 0) return;
    Json::Value record(Json::objectValue);
    record["behavior"] = "music_play";
    record["music_startplay_time"] = play_time;
    std::string log_id;
    if (text_param(message, ZLUMO_PARAM_KEY_MUSIC_LOG_ID, &log_id)) record["logid"] = log_id;
    LumoLog::get_instance()->click_log(CLICK_TYPE_MUSIC_PLAY, record);
}

void ZLumo::cleanup() {
    CommandProbe probe;
    // The provider goes first: its adaptors release the instances they hold, so nothing is
    // left pointing at an instance released below.
    m_state_machine.release_provider();
    abandon_recognition(ZLUMO_CMD_CLEANUP);
    m_speech_released = true;
    forget_pcm_carry();
    for (const char* type : {"WakeupCore", "ASRCore", "TTSCore"}) {
        std::string error;
        if (zqs::ZQSpeechSDK* instance = zqs::ZQSpeechSDK::get_instance(type, error)) {
            zqs::ZQSpeechSDK::release_instance(instance);
        }
    }
    zqs::ZQSpeechSDK::do_cleanup();
    // A sentence still under way lost its end with the synthesis instance: it ends here.
    t_abandoning_sentences = true;
    TTSManager::get_instance()->end_open_sentences("synthesis abandoned by ZLUMO_CMD_CLEANUP");
    t_abandoning_sentences = false;
}

void ZLumo::do_http_request(ZLumoMessage& message) {
    const std::string url = text_or_empty(message, ZLUMO_PARAM_KEY_HTTP_REQUEST_URL);
    const std::string method_text = text_or_empty(message, ZLUMO_PARAM_KEY_HTTP_REQUEST_METHOD);
    const std::string headers = text_or_empty(message, ZLUMO_PARAM_KEY_HTTP_REQUEST_HEADERS);
    // The body is bytes: sent with its exact length, zero bytes and all.
    const std::string body = bytes_or_empty(message, ZLUMO_PARAM_KEY_HTTP_REQUEST_BODY);
    const std::string token = text_or_empty(message, ZLUMO_PARAM_KEY_HTTP_REQUEST_TOKEN);
    // Compared as a NUL-ended text: bytes after a NUL do not count.
    const std::string method_name = method_text.c_str();
    int method = 0;
    if (method_name == "POST") method = 1;
    if (method_name == "PUT") method = 2;
    if (method_name == "DELETE") method = 3;
    execute_http_request(url, headers, body, method, token);
}

// ---- session cookie and push login

void ZLumo::set_login_retry_delays(double after_failure, double after_time_out) {
    g_retry_after_failure = after_failure;
    g_retry_after_time_out = after_time_out;
}

void ZLumo::notify_login(NoticeKind kind, ZLumoMessage& message) {
    CallCount counted(m_calls);
    if (IZLumoSDKCallback* callback = m_callback.load()) {
        CallbackScope scope;
        NoticeScope delivering(kind);
        ValidTextParameters texts(message);
        // An application callback that throws must not unwind through the library's threads.
        run_guarded("the application's on_login_event", [&] { callback->on_login_event(message); });
    }
}

void ZLumo::notify_push(ZLumoMessage& message) {
    CallCount counted(m_calls);
    if (IZLumoSDKCallback* callback = m_callback.load()) {
        CallbackScope scope;
        NoticeScope delivering(NoticeKind::Pushed);
        ValidTextParameters texts(message);
        // An application callback that throws must not unwind through the library's threads.
        run_guarded("the application's on_push_event", [&] { callback->on_push_event(message); });
    }
}

void ZLumo::login_notice(bool ok, const std::string& error) {
    ZLumoMessage message;
    message.set_name(ZLUMO_CALLBACK_USER_LOGIN);
    message.set_parameter(ZLUMO_PARAM_KEY_USER_LOGIN_STATUS, ok ? 0 : 1);
    if (!ok) message.set_parameter(ZLUMO_PARAM_KEY_USER_LOGIN_ERROR_INFO, error.data(), static_cast<int>(error.size()));
    notify_login(NoticeKind::Login, message);
}

void ZLumo::imLogin(const std::string& token) {
    if (!token.empty()) {
        if (setting(ZLUMO_SERVICE_BASE_URL).empty()) {
            // Given before the first start (init's token): the service's address comes with the
            // start's settings. Held until then, the newest token only.
            std::lock_guard<std::mutex> g(m_token_lock);
            m_pending_token = token;
            LumoLog::print_log("login token held until the start names the service\n");
            return;
        }
        requestZqussInfo(token);
    } else {
        stored_cookie_fallback();
    }
}

bool ZLumo::imLogin(const std::string& id, const std::string& device_id) {
    LumoImMessageManager* manager = LumoImMessageManager::get_instance();
    if (!manager) return false;
    manager->register_managerListener(&relay());
    if (id.empty() || device_id.empty()) return false;
    // A login asked for here (a new or stored cookie) is told again; the retry timer's is not.
    m_login_told = false;
    manager->login(id, device_id);
    return true;
}

void ZLumo::imLogout() {
    if (LumoImMessageManager* manager = LumoImMessageManager::get_instance()) manager->logout();
}

void ZLumo::take_pending_token() {
    std::string token;
    {
        std::lock_guard<std::mutex> g(m_token_lock);
        token.swap(m_pending_token);
    }
    if (token.empty()) return;
    if (setting(ZLUMO_SERVICE_BASE_URL).empty()) {
        // The settings name no service: the token cannot be exchanged, and the application hears so.
        LumoLog::log_error("login token dropped: no service_base_url in the settings");
        login_notice(false, std::string(kLoginFailedText) + ": no service_base_url for the login token");
        return;
    }
    requestZqussInfo(token);
}

bool ZLumo::token_pending() {
    std::lock_guard<std::mutex> g(m_token_lock);
    return !m_pending_token.empty();
}

void ZLumo::push_login() {
    const std::string device_id = setting(ZLUMO_DEVICEID);
    imLogin(device_id, device_id);
}

void ZLumo::requestZqussInfo(const std::string& token) {
    std::string cuid;
    Global::get_instance()->get_parameter(ZLUMO_DEVICEID, cuid, true);
    LumoLog::print_log("requestZqussInfo()\n");
    LumoLog::print_log("cuid = " + cuid + "\n");
    if (token.empty()) return;
    if (cuid.empty()) {
        // No device id to exchange the token for (none was given, or its digest could not be
        // made): the login ends with its failure, as when the exchange itself fails.
        LumoLog::log_error("login token not exchanged: no device id");
        login_callback(false, std::string());
        return;
    }
    Json::Value body(Json::objectValue);
    body["device_id"] = cuid;
    body["auth_token"] = token;
    const std::string text = styled_text(body);
    // Owned until a task holds it: a throw on the way frees it.
    std::unique_ptr<HttpRequest> owned(new HttpRequest);
    HttpRequest* request = owned.get();
    request->set_id(kFetchZqussRequestId);
    request->set_url(Global::get_instance()->service_url(ZLUMO_GET_AUTH_URL).c_str());
    request->set_credential_setting("service_base_url");  // the body holds the login token
    request->set_post_body(text.data(), static_cast<int>(text.size()));
    request->setRetryTimes(2);
    request->set_max_reply_bytes(HttpRequest::kSmallReplyBytes);
    request->set_compelet_callback(&relay());
    Task* task = new HttpTask(request);
    owned.release();
    task->set_priority(PRIORITY_HIGH);
    ThreadPoolDispatcher::post(kLoginPool, task);
}

void ZLumo::complete(bool ok, const char* headers, int headers_length, const char* body, int body_length, int id) {
    if (id != kFetchZqussRequestId) return;
    // An error page is no exchange, whatever its body holds.
    const int http_status = http_status_of(headers, headers_length);
    ok = ok && http_status >= 200 && http_status < 300;
    CallCount counted(m_calls);
    // The reply carries the cookie: it is not logged.
    LumoLog::print_log("fetch zquss Request: \n");
    std::string cookie;
    bool exchanged = false;
    Json::Value root;
    if (ok && body && body_length > 0 && parse_json_text(std::string(body, static_cast<size_t>(body_length)), root) &&
        root.isObject() &&
        root.isMember("status")) {
        int status = 0;
        // A number other than 0 fails, also one that no int holds; another type reads as 0.
        if (!JsonParser::parse(root["status"], &status) && root["status"].isNumeric()) status = -1;
        if (status == 0) {
            Json::Value data(Json::objectValue);
            std::string auth;
            JsonObject::parse(root, "data", &data);
            JsonObject::parse(data, "auth", &auth);
            std::string decoded;
            // Text that is no Base64 or a cookie over 255 bytes is a failed exchange.
            if (!auth.empty() && decode_base64(auth, decoded) && decoded.size() <= kMaxCookie) {
                cookie = decoded.c_str();
                exchanged = !cookie.empty();
            }
        }
    }
    if (exchanged) {
        take_cookie(cookie);
    } else {
        stored_cookie_fallback();
    }
}

void ZLumo::cookie_exchange_failed() {
    if (!run_guarded("the stored cookie's login", [this] { stored_cookie_fallback(); })) login_callback(false, std::string());
}

void ZLumo::start_request(HttpRequest*) {}

bool ZLumo::take_cookie(const std::string& zquss) {
    LumoImMessageManager* manager = LumoImMessageManager::get_instance();
    if (zquss == setting(ZLUMO_USER_ZQUSS) && manager && manager->isLogin()) return false;
    Global::get_instance()->set_parameter(ZLUMO_USER_ZQUSS, zquss);
    // A file that cannot be written still leaves the cookie in effect for this run.
    if (!save_zquss(zquss)) LumoLog::log_error("cannot write %s", kZqussFile);
    push_login();
    return true;
}

void ZLumo::stored_cookie_fallback() {
    std::string cookie;
    read_zquss(cookie);
    if (!cookie.empty()) {
        Global::get_instance()->set_parameter(ZLUMO_USER_ZQUSS, cookie);
        push_login();
    } else {
        Global::get_instance()->set_parameter(ZLUMO_USER_ZQUSS, std::string());
        imLogout();
    }
}

bool ZLumo::save_zquss(const std::string& zquss) {
    // The cookie is a credential: only the owner may read it.
    return write_state_file(zquss_path(), zquss);
}

bool ZLumo::read_zquss(std::string& zquss) {
    if (!read_state_file(zquss_path(), kMaxCookie, zquss)) return false;
    const size_t end = zquss.find_first_of(std::string("\r\n\0", 3));
    if (end != std::string::npos) zquss.resize(end);
    return true;
}

void ZLumo::fetchZqussFromMateApp() {
    static SmartMultcastCtrl* smart_multcast_ctrl = SmartMultcastCtrl::get_instance();
    smart_multcast_ctrl->set_link_listener(&relay());
    smart_multcast_ctrl->smart_set_aes_cbc_param(setting(ZLUMO_LINK_AES_CBC_IV), setting(ZLUMO_LINK_AES_CBC_KEY));
    std::string device_id;
    Global::get_instance()->get_parameter(ZLUMO_DEVICEID, device_id, true);
    LumoLog::log_info("device_id:%s", device_id.c_str());
    smart_multcast_ctrl->smart_set_device_id(device_id);
    const std::string app_id = setting(ZLUMO_APPID);
    LumoLog::log_info("APPID:%s", app_id.c_str());
    smart_multcast_ctrl->smart_set_appid(app_id);
    // Starts the two threads only while they are not running; later calls refresh the above.
    smart_multcast_ctrl->raspberry_multcast_ctrl();
}

void ZLumo::get_link_tarvenid(const std::string& id) { LumoLog::log_info("手机账号ID:%s", id.c_str()); }

void ZLumo::get_link_zquss(const std::string& zquss) {
    if (zquss.empty()) return;
    CallCount counted(m_calls);
    take_cookie(zquss);
}

void ZLumo::get_audition_param(const std::string& text) { LumoLog::log_info("Audition:%s", text.c_str()); }

// ---- push channel

void ZLumo::start_retry_timer(double seconds) {
    std::lock_guard<std::mutex> g(m_retry_lock);
    LumoTimerManager* timers = LumoTimerManager::get_instance();
    if (m_retry_timer) timers->timer_delete(m_retry_timer);
    m_retry_timer = timers->timer_create(seconds, &relay(), false, true);
}

void ZLumo::time_is_up(LumoTimer* timer) {
    if (!timer || timer->get_tag() != kLoginRetryTag) return;
    {
        std::lock_guard<std::mutex> g(m_retry_lock);
        // A timer replaced or cancelled meanwhile does nothing.
        if (timer != m_retry_timer) return;
        m_retry_timer = nullptr;
    }
    LumoImMessageManager* manager = LumoImMessageManager::get_instance();
    if (setting(ZLUMO_USER_ZQUSS).empty() || !manager) return;
    const std::string device_id = setting(ZLUMO_DEVICEID);
    manager->login(device_id, device_id);
}

void ZLumo::login_callback(bool ok, const std::string& reply) {
    CallCount counted(m_calls);
    if (ok) {
        LumoLog::print_log("ZLumo login success.\n");
        LumoLog::print_log("ZLumo output: " + reply + "\n");
        std::string status;
        DeviceProvider::get_instance()->get_device_status(status);
        Json::Value value;
        if (!status.empty() && parse_json_text(status, value)) sync_device_status(styled_text(value));
    } else {
        // The retry first: memory may be short, and the log line is the lesser loss.
        start_retry_timer(g_retry_after_failure.load());
        LumoLog::print_log("ZLumo login failed.\n");
    }
    if (ok && m_login_told.exchange(true)) {
        LumoLog::print_log("ZLumo push channel logged in again: the application already knows\n");
    } else {
        if (!ok) m_login_told = false;
        login_notice(ok, kLoginFailedText);
    }
}

void ZLumo::login_err_callback(int status, const std::string& message) {
    // Only an expired account (-2) is told; it is not retried.
    if (status == -2) {
        m_login_told = false;
        login_notice(false, message);
    }
}

void ZLumo::logout_callback(bool ok, const std::string& reply) {
    m_login_told = false;
    LumoLog::print_log(ok ? "ZLumo logout success.\n" : "ZLumo logout failed.\n");
    LumoLog::print_log("ZLumo output: " + reply + "\n");
    ZLumoMessage message;
    message.set_name(ZLUMO_CALLBACK_USER_LOGOUT);
    message.set_parameter(ZLUMO_PARAM_KEY_USER_LOGOUT_STATUS, ok ? 0 : 1);
    notify_login(NoticeKind::Logout, message);
}

void ZLumo::onConnect_successs() { LumoLog::print_log("ZLumo connect success."); }

void ZLumo::onConnect_failed() {
    LumoLog::print_log("ZLumo connect failed.\n");
    start_retry_timer(g_retry_after_failure.load());
}

void ZLumo::onSend_time_out() {
    LumoLog::print_log("ZLumo onSend_time_out.\n");
    start_retry_timer(g_retry_after_time_out.load());
}

void ZLumo::onDisconnect() { LumoLog::print_log("ZLumo disconnect success.\n"); }

void ZLumo::onSend_requestMessage_callback(bool ok, const std::string& reply) {
    LumoLog::print_log(ok ? "ZLumo send message success.\n" : "ZLumo send message failed.\n");
    LumoLog::print_log("output: " + reply + "\n");
}

void ZLumo::onReceive_new_messages(const std::string& messages) {
    LumoLog::print_log("ZLumo onReceive new msgs: ");
    if (messages.empty()) return;
    Json::Value root;
    if (!parse_json_text(messages, root) || !root.isObject() || !root.isMember("data")) return;
    const Json::Value& data = root["data"];
    if (!data.isArray()) return;
    for (const Json::Value& element : data) {
        if (!element.isObject() || !element.isMember("name") || !element.isMember("data")) continue;
        const Json::Value& content = element["data"];
        const std::string text = content.isObject() ? styled_text(content) : std::string();
        LumoLog::log_info("ZLumo server msgs:%s", text.c_str());
        ZLumoMessage message;
        message.set_name(ZLUMO_CALLBACK_LUMO);
        message.set_parameter(ZLUMO_PARAM_KEY_LUMO_SERVER_CONTENT, text.data(), static_cast<int>(text.size()));
        notify_push(message);
    }
}

void ZLumo::onUnbind() {
    // The account was unbound: the cookie goes from the file and the setting.
    save_zquss(std::string());
    Global::get_instance()->set_parameter(ZLUMO_USER_ZQUSS, std::string());
}

// ---- speech provider

void ZLumo::voice_wake_up_start() {}

void ZLumo::voice_wake_up_success(const std::string&) {
    if (!m_callback.load()) return;
    ZLumoMessage message;
    message.set_name(ZLUMO_CALLBACK_WAKEUP);
    message.set_parameter(ZLUMO_PARAM_KEY_WAKEUP_STATUS, 0);
    notify(NoticeKind::WakeUp, message);
    AutoTest::notify_device_status(AutoTest::WAIT_ASR);
}

void ZLumo::voice_wake_up_failed() { voice_wake_up_failed_with(0, std::string()); }

// "唤醒失败", then the wake-up instance's text when it gave one (the model file and the
// cause), with its code as the sub-code.
void ZLumo::voice_wake_up_failed_with(int code, const std::string& description) {
    if (!m_callback.load()) return;
    ZLumoMessage message;
    message.set_name(ZLUMO_CALLBACK_FINAL);
    message.set_parameter(ZLUMO_PARAM_KEY_ERROR_CODE, kFinalSpeechFailed);
    message.set_parameter(ZLUMO_PARAM_KEY_SUB_ERROR_CODE, code);
    const std::string text = description.empty() ? std::string("唤醒失败") : "唤醒失败: " + description;
    message.set_parameter(ZLUMO_PARAM_KEY_ERROR_DESC, text.data(), static_cast<int>(text.size()));
    notify(NoticeKind::WakeUpFailed, message);
    AutoTest::notify_device_status(AutoTest::WAIT_WAKEUP);
}

void ZLumo::voice_recognize_result_finish(const std::string& text, const std::string& speech_id,
                                          const std::string& client_msg_id, bool send) {
    LumoLog::print_log("语音识别结果: " + text + "\n");
    // The text query, or the end just below, is the request's end; a text that waits for its
    // answer in the stream is not.
    if (send || text.empty()) m_recognising = false;
    m_state_machine.set_voice_state(4);
    // An empty text (noise only) is no query: the exchange ends here.
    if (send && !text.empty()) send_message(text, speech_id, client_msg_id);
    if (!m_callback.load()) return;
    asr_notice(4, &text);
    AutoTest::notify_asr_result(text);
    if (text.empty()) finish();
}

void ZLumo::voice_recognize_result_finish(const std::string& text) {
    LumoLog::write_log_to_file(kResultLog, "语音识別結果: " + text + "\n");
    m_state_machine.set_voice_state(4);
}

void ZLumo::voice_lumo_service_result_finish(const std::string& answer, const std::string& voice_sn, bool confirm) {
    m_recognising = false;
    msg_send_complete(answer, std::vector<SmartPointer<LumoMessage>>());
    Json::Value root;
    const bool parsed = parse_json_text(answer, root);
    int timeuse = 0;
    if (parsed && JsonObject::parse(root, "timeuse", &timeuse)) LumoLog::log_debug("预测预取服务端时间:%d", timeuse);
    if (!confirm || !parsed) return;
    std::string logid, session_id, client_msg_id;
    JsonObject::parse(root, "logid", &logid);
    JsonObject::parse(root, "session_id", &session_id);
    JsonObject::parse(root, "client_msg_id", &client_msg_id);
    LumoMessageManager::sharedInstance()->send_voice_confirm_request(logid, session_id, client_msg_id, voice_sn);
}

void ZLumo::voice_recongize_result_start() {
    m_state_machine.set_voice_state(2);
    asr_notice(1);
    LumoLog::print_log("voice_recongize_result_start()---------------\n");
}

void ZLumo::voice_recognize_result_vad_end() { asr_notice(2); }

void ZLumo::voice_engine_start(std::string text) {
    m_recognising = true;
    asr_notice(0, &text);
}

void ZLumo::voice_recongize_result_flush_data(const std::string& text) {
    m_state_machine.set_voice_state(3);
    asr_notice(3, &text);
}

void ZLumo::voice_recongize_result_meter_level(int level) { asr_notice(5, nullptr, level < 0 ? 0 : level); }

void ZLumo::voice_recongize_result_cancel() {
    m_recognising = false;
    m_state_machine.set_voice_state(6);
    asr_notice(6);
}

void ZLumo::abandon_recognition(const char* command) {
    // Only a recognition whose own end has not been told. Its provider is gone (the delivery
    // that was in it has returned), so none comes.
    if (!m_recognising.exchange(false) || !m_callback.load()) return;
    ZLumoMessage message;
    message.set_name(ZLUMO_CALLBACK_FINAL);
    message.set_parameter(ZLUMO_PARAM_KEY_ERROR_CODE, kFinalSpeechFailed);
    message.set_parameter(ZLUMO_PARAM_KEY_SUB_ERROR_CODE, 0);
    const std::string text = std::string("语音识别错误信息:code:0,desc:recognition abandoned by ") + command;
    message.set_parameter(ZLUMO_PARAM_KEY_ERROR_DESC, text.data(), static_cast<int>(text.size()));
    notify(NoticeKind::RecognitionAbandoned, message);
    AutoTest::notify_device_status(AutoTest::WAIT_WAKEUP);
}

void ZLumo::voice_recongize_result_error(int code, const std::string& description) {
    m_recognising = false;
    if (!m_callback.load()) return;
    ZLumoMessage message;
    message.set_name(ZLUMO_CALLBACK_FINAL);
    message.set_parameter(ZLUMO_PARAM_KEY_ERROR_CODE, kFinalSpeechFailed);
    message.set_parameter(ZLUMO_PARAM_KEY_SUB_ERROR_CODE, code == kQuietRecognitionError ? 0 : code);
    const std::string text = "语音识别错误信息:code:" + std::to_string(code) + ",desc:" + description;
    message.set_parameter(ZLUMO_PARAM_KEY_ERROR_DESC, text.data(), static_cast<int>(text.size()));
    notify(NoticeKind::RecognitionFailed, message);
    AutoTest::notify_asr_result("");
    AutoTest::notify_device_status(AutoTest::WAIT_WAKEUP);
}

// ---- synthesis manager

// Each runs whole inside the count that release waits for: the state moves on after the
// notice, when the application may already be releasing the object.
void ZLumo::voice_synthesize_begin(const std::string& sentence_id) {
    CallCount counted(m_calls);
    m_state_machine.set_tts_state(0);
    tts_notice(0, sentence_id);
}

void ZLumo::voice_synthesize_audio_data(const char* data, unsigned length, unsigned char_count,
                                        const std::string& sentence_id) {
    CallCount counted(m_calls);
    m_state_machine.set_tts_state(1);
    const int bytes = length > static_cast<unsigned>(INT_MAX) ? INT_MAX : static_cast<int>(length);
    const int count = char_count > static_cast<unsigned>(INT_MAX) ? INT_MAX : static_cast<int>(char_count);
    tts_notice(1, sentence_id, data, bytes, count);
}

void ZLumo::voice_synthesize_finish(const std::string& sentence_id) {
    CallCount counted(m_calls);
    m_state_machine.set_tts_state(2);
    tts_notice(2, sentence_id);
    m_state_machine.set_tts_state(3);
}

void ZLumo::start_failed(const std::string& description) {
    CallCount counted(m_calls);
    ZLumoMessage message;
    message.set_name(ZLUMO_CALLBACK_FINAL);
    message.set_parameter(ZLUMO_PARAM_KEY_ERROR_CODE, ZLUMO_FINAL_CODE_START_FAILED);
    message.set_parameter(ZLUMO_PARAM_KEY_ERROR_DESC, description.data(), static_cast<int>(description.size()));
    notify(NoticeKind::StartFailed, message);
}

void ZLumo::voice_synthesize_load_failed(int, const std::string& description) { start_failed(description); }

void ZLumo::voice_synthesize_failed(int, std::string& description, const std::string& sentence_id) {
    CallCount counted(m_calls);
    // The failure is the sentence's one end: synthesis is idle again.
    m_state_machine.set_tts_state(3);
    ZLumoMessage message;
    message.set_name(ZLUMO_CALLBACK_FINAL);
    message.set_parameter(ZLUMO_PARAM_KEY_ERROR_CODE, kFinalSynthesisFailed);
    message.set_parameter(ZLUMO_PARAM_KEY_ERROR_DESC, description.data(), static_cast<int>(description.size()));
    message.set_parameter(ZLUMO_PARAM_KEY_TTS_STRING_INDEX, sentence_id.data(), static_cast<int>(sentence_id.size()));
    notify(t_abandoning_sentences ? NoticeKind::SynthesisAbandoned : NoticeKind::SynthesisFailed, message);
}

// ---- message manager

namespace {
// Ends the text query's exchange however the handling of its outcome goes: memory may run out
// on the way, and the application waits for the end all the same.
template <typename F>
struct ExchangeEnd {
    F end;
    ~ExchangeEnd() {
        try {
            end();
        } catch (...) {
            log_caught_exception("the end of a text query");
        }
    }
};
template <typename F>
ExchangeEnd<F> exchange_end(F end) {
    return ExchangeEnd<F>{end};
}
}  // namespace

void ZLumo::msg_send_complete(const std::string& answer, const std::vector<SmartPointer<LumoMessage>>&) {
    CallCount counted(m_calls);
    const auto end = exchange_end([this] { finish(); });
    ZLumoMessage message;
    message.set_name(ZLUMO_CALLBACK_LUMO);
    message.set_parameter(ZLUMO_PARAM_KEY_LUMO_SERVER_CONTENT, answer.data(), static_cast<int>(answer.size()));
    notify(NoticeKind::Answer, message);
    LumoLog::write_log_to_file(kResultLog, "lumoServiceContent : " + answer + "\n");
}

void ZLumo::msg_send_fail() { msg_send_fail_because(std::string()); }

// 10006 with "text query failed" and the cause, then the exchange's end.
void ZLumo::msg_send_fail_because(const std::string& cause) {
    CallCount counted(m_calls);
    const auto end = exchange_end([this] { finish(); });
    if (m_callback.load()) {
        ZLumoMessage message;
        message.set_name(ZLUMO_CALLBACK_FINAL);
        message.set_parameter(ZLUMO_PARAM_KEY_ERROR_CODE, kFinalQueryFailed);
        const std::string text = cause.empty() ? std::string("text query failed") : "text query failed: " + cause;
        message.set_parameter(ZLUMO_PARAM_KEY_ERROR_DESC, text.data(), static_cast<int>(text.size()));
        notify(NoticeKind::QueryFailed, message);
        AutoTest::notify_device_status(AutoTest::WAIT_WAKEUP);
    }
}

void ZLumo::finish() {
    if (!m_callback.load()) return;
    final_notice(kFinalExchangeEnded);
    AutoTest::notify_device_status(AutoTest::WAIT_WAKEUP);
}

void ZLumo::send_message(const std::string& text, const std::string& speech_id, const std::string& client_msg_id) {
    LumoMessageManager* manager = LumoMessageManager::sharedInstance();
    SmartPointer<LumoMessage> record = manager->createMessage(text, speech_id, client_msg_id, DPD_MESSAGE_QUERY_TYPE_DEFAULT);
    manager->set_send_msg_callback(this);
    manager->sendHttpMessage(record);
}

// ---- application requests

void ZLumo::send_http_request(ZLumoMessage& message) {
    // Let go however the building ends (a failed allocation throws), and before the post: a
    // request refused for want of a thread is told on this thread, whose listener may post again.
    struct RequestLock {
        pthread_mutex_t* mutex;
        ~RequestLock() { unlock(); }
        void unlock() {
            if (mutex) pthread_mutex_unlock(mutex);
            mutex = nullptr;
        }
    } locked{&m_request_lock};
    pthread_mutex_lock(&m_request_lock);
    LumoLog::print_log("before send_http_request-------------\n");
    const int type = int_param(message, ZLUMO_PARAM_KEY_HTTP_REQUEST_TYPE);
    std::unique_ptr<HttpRequest> owned(new HttpRequest);
    HttpRequest* request = owned.get();
    request->set_id(type);
    CompleteCallback& completion = complete_callback();
    completion.set_callback(m_callback.load());
    request->set_compelet_callback(&completion);

    // Bytes of their exact length: an alarm body goes unchanged, zero bytes and all.
    const std::string body = bytes_or_empty(message, ZLUMO_PARAM_KEY_HTTP_REQUEST_BODY);
    std::string client_msg_id;
    if (!text_param(message, ZLUMO_PARAM_KEY_CLIENT_MSG_ID, &client_msg_id)) client_msg_id = HttpUtility::randomUUID();

    const char* pool = "HTTP";
    if (type != 0) {
        // Any type but the alarm has no URL: its transfer fails, and the application hears so.
        if (type == 1) request->set_url(Global::get_instance()->service_url(ZLUMO_ALARM_URL).c_str());
        if (!body.empty()) request->set_post_body(body.data(), static_cast<int>(body.size()));
    } else {
        std::string status;
        DeviceProvider::get_instance()->get_device_status(status);
        Json::Value status_value;
        if (!status.empty() && parse_json_text(status, status_value)) sync_device_status(styled_text(status_value));

        std::string url = setting(ZLUMO_EVENT_SERVER_URL);
        // The event body carries the cookie and the appkey.
        request->set_credential_setting(url.empty() ? "service_base_url" : "event_server_url");
        if (url.empty()) url = Global::get_instance()->service_url(ZLUMO_EVENT_URL);
        request->set_url(url.c_str());
        Json::Value event;
        if (!body.empty() && parse_json_text(body, event)) {
            std::string cuid, event_body;
            Global::get_instance()->get_parameter(ZLUMO_DEVICEID, cuid, true);
            EventModel::get_event_body(event_body, cuid, client_msg_id, styled_text(event));
            Json::Value logged;
            parse_json_text(event_body, logged);
            LumoLog::print_log("ZLumo Events http request: " + loggable_text(logged) + "\n");
            request->set_post_body(event_body.data(), static_cast<int>(event_body.size()));
        }
        pool = "SERIAL_HTTP";
    }
    Task* task = new HttpTask(request);
    owned.release();
    task->set_priority(PRIORITY_NORMAL);
    locked.unlock();
    ThreadPoolDispatcher::post(pool, task);
    LumoLog::print_log("after send_http_request-------------\n");
}

void ZLumo::execute_http_request(const std::string& url, const std::string& headers, const std::string& body,
                                 int method, const std::string& token) {
    // Owned until a task holds it: a throw on the way frees it.
    std::unique_ptr<HttpRequest> owned(new HttpRequest);
    HttpRequest* request = owned.get();
    request->set_id(2);
    request->method = method;
    request->set_time_out(kHttpTimeOut);
    request->set_url(url.c_str());
    request->set_request_token(token);
    if (!body.empty()) request->set_post_body(body.data(), static_cast<int>(body.size()));
    CompleteCallback& completion = complete_callback();
    completion.set_callback(m_callback.load());
    request->set_compelet_callback(&completion);

    Json::Value members;
    if (parse_json_text(headers, members) && members.isObject()) {
        for (const std::string& name : members.getMemberNames()) {
            const Json::Value& value = members[name];
            if (value.isObject() || value.isArray() || value.isNull()) continue;
            // Header values may be credentials: only the name is logged.
            LumoLog::log_info("key ============ %s", name.c_str());
            std::string text = value.isBool() ? (value.asBool() ? "true" : "false") : value.asString();
            request->add_header(name.c_str(), text.c_str(), static_cast<int>(text.size()));
        }
    }
    Task* task = new HttpTask(request);
    owned.release();
    task->set_priority(PRIORITY_NORMAL);
    ThreadPoolDispatcher::post("PRIOR_HTTP", task);
}

void ZLumo::sync_device_status(const std::string& device_status) {
    LumoImMessageManager* push = LumoImMessageManager::get_instance();
    if (push && !push->isLogin()) return;
    ZLumoDeviceInfo info;
    if (!setting(ZLUMO_DEVICE_ID).empty()) Global::get_instance()->get_parameter(ZLUMO_DEVICEID, info.device_id, true);
    info.type = "speaker";
    info.name = setting(ZLUMO_DEVICE_NAME);
    info.device_version = setting(ZLUMO_DEVICE_VERSION);
    info.software_version = setting(ZLUMO_DEVICE_SOFTWARE_VERSION);
    info.sys_version = setting(ZLUMO_DEVICE_SYS_VERSION);
    info.mac = setting(ZLUMO_DEVICE_MAC_ADDRESS);
    info.sn = setting(ZLUMO_DEVICE_SN);
    info.cuid = setting(ZLUMO_DEVICE_CUID);
    info.ip = setting(ZLUMO_DEVICE_IP);
    info.owner_userid = setting(ZLUMO_DEVICE_OWNER_USER_ID);
    info.userid = setting(ZLUMO_DEVICE_USER_ID);
    info.volume = HttpUtility::convertIntFromString(setting(ZLUMO_DEVICE_VOLUME));
    info.mute = HttpUtility::convertIntFromString(setting(ZLUMO_DEVICE_MUTE)) == 1;
    info.charging = HttpUtility::convertIntFromString(setting(ZLUMO_DEVICE_CHARGING)) == 1;
    info.charge_level = HttpUtility::convertIntFromString(setting(ZLUMO_DEVICE_CHARGE_LEVEL));
    info.ssid = setting(ZLUMO_DEVICE_SSID);
    info.online_status = true;
    info.device_status = Json::Value(device_status);
    info.curr_time = LumoLog::get_timestamp_sincefrom_1970();
    if (push) LumoLog::print_log("im sync_device_status: " + push->sync_status(&info));
}

}  // namespace zlumo
