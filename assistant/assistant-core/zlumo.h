#pragma once
// The assistant client's main object: runs each command of the application on the caller's
// thread (logging and files, the speech engines through the state machine, microphone PCM,
// synthesis, text queries, events and HTTP requests, device information, statistics, the
// speech SDK's release) and turns the results of the layers below into notifications for the
// application's callback.
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "LumoMessage.h"
#include "ZLumoSDK.h"
#include "lumo_http.h"
#include "lumo_im_message_manager.h"
#include "lumo_message_manager.h"
#include "lumo_timer.h"
#include "smart_multcast_ctrl.h"
#include "speech_provider.h"
#include "state_machine.h"
#include "tts_manager.h"
#include "zlumo_notices.h"

namespace zlumo {

class ZLumo : public SpeechProviderCallback,
              public TTSManagerResultNotify,
              public HttpCompleteCallback,
              public MsgSendComplete,
              public ZLumoImMessageManagerListener,
              public ZLumoLinkListener,
              public LumoTimerNotify {
public:
    // The facade's entry points are referenced weakly: a program without the main object
    // (the facade's own tests bring a stand-in) still links, and the facade refuses commands.
    static ZLumo* get_instance() __attribute__((weak));
    // Deletes the object once its listener calls have ended; a later get_instance makes a new one.
    // Refused (logged, nothing released) inside a callback of the client.
    static void release() __attribute__((weak));
    // True while this thread is inside a call of the application's callback.
    static bool in_application_callback() __attribute__((weak));
    void set_callback(IZLumoSDKCallback* callback) __attribute__((weak));
    // Runs one command; *result (when given) becomes 0 or -1.
    void post(ZLumoMessage& message, int* result) __attribute__((weak));
    // The session cookie: a non-empty token is exchanged for it at the assistant service,
    // otherwise the one kept in "zquss.log" is used; either way the push channel logs in with it.
    void imLogin(const std::string& token) __attribute__((weak));
    // The push channel's login with the plain device id as both texts; false when a text is empty.
    bool imLogin(const std::string& id, const std::string& device_id);
    void imLogout();
    void requestZqussInfo(const std::string& token);
    // "zquss.log" in the logger's write folder (mode 0600): the cookie alone, no line end.
    bool save_zquss(const std::string& zquss);
    // The first line (at most 255 characters); false, and the text untouched, without a file.
    bool read_zquss(std::string& zquss);
    // Starts the local-network hand-over (once) and refreshes its listener, key, IV and ids.
    void fetchZqussFromMateApp();
    // Tests shorten the push login retries (seconds; 30 after a failure, 5 after a time-out).
    static void set_login_retry_delays(double after_failure, double after_time_out);
    // For tests: called with true as a START or CLEANUP begins its work, false as it ends.
    static std::atomic<void (*)(bool)> command_probe;
    // The assistant request sent as the recognition request's chunk parameter.
    static std::string get_voice_chunk_parm(std::string client_msg_id) __attribute__((weak));

    void set_work_state(WorkState state) { m_state_machine.set_work_state(state); }
    void set_voice_state(VoiceState state) { m_state_machine.set_voice_state(state); }
    StateMachine& state_machine() { return m_state_machine; }

    // A text query to the assistant service; its answer or failure comes back to this object.
    void send_message(const std::string& text, const std::string& speech_id, const std::string& client_msg_id);
    void send_http_request(ZLumoMessage& message);
    void execute_http_request(const std::string& url, const std::string& headers, const std::string& body,
                              int method, const std::string& token);
    void sync_device_status(const std::string& device_status);

    // Speech provider (speech SDK pool threads).
    void voice_wake_up_start() override;
    void voice_wake_up_success(const std::string& word) override;
    void voice_wake_up_failed() override;
    void voice_wake_up_failed_with(int code, const std::string& description) override;
    void voice_recognize_result_finish(const std::string& text, const std::string& speech_id,
                                       const std::string& client_msg_id, bool send) override;
    void voice_recognize_result_finish(const std::string& text) override;
    void voice_lumo_service_result_finish(const std::string& answer, const std::string& voice_sn,
                                          bool confirm) override;
    void voice_recongize_result_start() override;
    void voice_recognize_result_vad_end() override;
    void voice_engine_start(std::string text) override;
    void voice_recongize_result_flush_data(const std::string& text) override;
    void voice_recongize_result_meter_level(int level) override;
    void voice_recongize_result_cancel() override;
    void voice_recongize_result_error(int code, const std::string& description) override;

    // The session cookie's token exchange (its handling belongs with the push login).
    void complete(bool success, const char* headers, int headers_length, const char* body, int body_length,
                  int id) override;
    // The cookie exchange's reply could not be read (memory ran out): the stored cookie logs in,
    // as after a failed exchange; failing that, the login is told as failed and tried again.
    void cookie_exchange_failed();
    using HttpCompleteCallback::complete;
    void start_request(HttpRequest* request) override;

    // Synthesis manager (speech SDK pool thread).
    void voice_synthesize_begin(const std::string& sentence_id) override;
    void voice_synthesize_audio_data(const char* data, unsigned length, unsigned char_count,
                                     const std::string& sentence_id) override;
    void voice_synthesize_finish(const std::string& sentence_id) override;
    void voice_synthesize_failed(int error_code, std::string& description, const std::string& sentence_id) override;
    void voice_synthesize_load_failed(int error_code, const std::string& description) override;
    // Final ZLUMO_FINAL_CODE_START_FAILED with the description.
    void start_failed(const std::string& description);
    // Final ZLUMO_FINAL_CODE_SPEECH_FAILED for a recognition that the command's release of the
    // speech engines ended before its own end was told.
    void abandon_recognition(const char* command);

    // Message manager ("PRIOR_HTTP" workers, or the answer path's thread).
    void msg_send_complete(const std::string& answer, const std::vector<SmartPointer<LumoMessage>>& messages) override;
    void msg_send_fail() override;
    void msg_send_fail_because(const std::string& cause) override;

    // Push channel (its network thread, or a "PRIOR_HTTP" worker).
    void login_callback(bool ok, const std::string& reply) override;
    void login_err_callback(int status, const std::string& message) override;
    void logout_callback(bool ok, const std::string& reply) override;
    void onConnect_successs() override;
    void onConnect_failed() override;
    void onSend_time_out() override;
    void onDisconnect() override;
    void onSend_requestMessage_callback(bool ok, const std::string& reply) override;
    void onReceive_new_messages(const std::string& messages) override;
    void onUnbind() override;

    // Local-network hand-over (its server thread).
    void get_link_tarvenid(const std::string& id) override;
    void get_link_zquss(const std::string& zquss) override;
    void get_audition_param(const std::string& text) override;

    // Push login retry (the timer thread).
    void time_is_up(LumoTimer* timer) override;

    ~ZLumo() override;

private:
    ZLumo();
    ZLumo(const ZLumo&) = delete;
    ZLumo& operator=(const ZLumo&) = delete;
    static void init();
    static void destroy();

    void finish();
    // Calls the application's callback (on_event) when one is set; release waits for calls
    // in progress.
    void notify(NoticeKind kind, ZLumoMessage& message);
    void final_notice(int code);
    void asr_notice(int status, const std::string* text = nullptr, int level = -1);
    void tts_notice(int status, const std::string& sentence_id, const char* data = nullptr, int length = 0,
                    int char_count = 0);
    bool auto_test_on() const { return m_callback.load() != nullptr; }

    void dispatch(const char* name, ZLumoMessage& message, int& out);
    // START and CLEANUP never run at once: one thread holds the turn. A START, CLEANUP or PCM
    // block posted from any notice is taken at once into the one queue of taken commands, done
    // in its order by whichever thread holds the turn before it gives the turn up (a worker
    // takes the turn when nobody holds it), never on the notice's own thread.
    int take_from_notice(const char* name, ZLumoMessage& message);
    // Waits for the turn (no command running, none taken); `releases` says whether the command
    // leaves the speech SDK released.
    void begin_command(bool releases);
    // Runs the taken commands (also those their notices take meanwhile), then gives the turn up.
    void finish_commands();
    // A PCM block taken earlier; refused (logged) when the speech SDK is released meanwhile.
    void push_taken_pcm(const std::string& bytes);
    // Whole frames go on, in blocks the speech stages take; the rest waits for the next block.
    void push_pcm(const char* data, int length);
    void forget_pcm_carry();
    void write_file_config(ZLumoMessage& message);
    // The start command's parameters, copied (a deferred start outlives the message).
    struct StartRequest {
        int after = 0;
        int support = 0;
        std::string resources;
        std::string config;
        std::string content_types;
        bool has_content_types = false;
    };
    static StartRequest start_request_of(ZLumoMessage& message);
    void start(const StartRequest& request);
    // Runs a start or cleanup whose post has answered already: what it throws is told (final
    // ZLUMO_FINAL_CODE_START_FAILED).
    void run_told(const char* name, const std::function<void()>& command);
    // Returns once no command taken from a notice is left to run (and, with `turn`, once no
    // thread holds the turn).
    void wait_for_deferred_commands(bool turn = false);
    void synthesis(ZLumoMessage& message);
    void device_info(ZLumoMessage& message);
    void music_statistics(ZLumoMessage& message);
    void cleanup();
    void do_http_request(ZLumoMessage& message);

    void notify_login(NoticeKind kind, ZLumoMessage& message);
    void notify_push(ZLumoMessage& message);
    void login_notice(bool ok, const std::string& error);
    // Reads "zquss.log": a cookie logs in, none empties the setting and logs out.
    void stored_cookie_fallback();
    // Takes a new cookie unless it is the current one while logged in; true when taken.
    bool take_cookie(const std::string& zquss);
    void push_login();
    // A login token that came before the service's address was known: exchanged at the start
    // that reads the settings, or told as a failed login when they name no service.
    void take_pending_token();
    bool token_pending();
    // Replaces any pending retry with one due after the given seconds.
    void start_retry_timer(double seconds);

    StateMachine m_state_machine;
    std::atomic<IZLumoSDKCallback*> m_callback{nullptr};
    std::atomic<int> m_calls{0};
    // The application has been told that the push login succeeded and has heard of no failure
    // since: a re-login of the channel (after a lost heartbeat or connection) is not a new login.
    std::atomic<bool> m_login_told{false};
    // Set until the first start and by the speech SDK's release: speech commands are refused
    // until the next start (a sentence or a block taken then would never be told of).
    std::atomic<bool> m_speech_released{true};
    // A recognition started (its status 0 told) whose end is not told yet.
    std::atomic<bool> m_recognising{false};
    pthread_mutex_t m_request_lock;
    // Largest block handed to the speech stages at once (half a second of 16 kHz PCM), made
    // of whole 10 ms frames.
    static constexpr int kMaxPcmBlock = 16000;
    static constexpr size_t kPcmFrame = 320;
    std::mutex m_deferred_lock;
    std::condition_variable m_deferred_done;
    // The commands taken from notices, not yet done (queued, or the one running).
    int m_deferred = 0;
    // The commands taken from notices, each with its name (null for a PCM block).
    std::deque<std::pair<const char*, std::function<void()>>> m_taken;
    // A thread holds the turn: a START or CLEANUP runs, or the taken commands are being done.
    bool m_turn_held = false;
    // The speech SDK is released once the command holding the turn and those taken have run.
    bool m_released_after = false;
    std::mutex m_pcm_lock;
    std::string m_pcm_pending;  // the start of the next frame
    // Guards the pending retry timer. A one-shot timer is deleted by the timer thread after
    // it fires, so the pointer is forgotten as it fires, never deleted stale.
    std::mutex m_token_lock;
    std::string m_pending_token;
    std::mutex m_retry_lock;
    LumoTimer* m_retry_timer = nullptr;

    static ZLumo* mZLumo;
    static pthread_once_t m_init_once;
    static pthread_once_t m_destroy_once;
};

}  // namespace zlumo
