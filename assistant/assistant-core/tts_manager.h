#pragma once
// The assistant client's driver of the speech SDK's synthesis instance ("TTSCore"): loads it
// with the offline voice data of the resource folder, keeps the chosen voice in "tts_tone.log"
// across restarts, sets speaker and speed, queues sentences, stops, pauses and resumes, and
// turns the instance's results into calls on one result interface.
#include <pthread.h>
#include <sys/time.h>

#include <map>
#include <string>

namespace zqs {
class ZQSSDKMessage;
class ZQSpeechSDK;
}  // namespace zqs

namespace zlumo {

// Implemented by the main object; called on a thread of the speech SDK's pool, one message
// at a time, with no lock of the manager held (it may queue the next sentence).
class TTSManagerResultNotify {
public:
    virtual ~TTSManagerResultNotify() = default;
    virtual void voice_synthesize_begin(const std::string& sentence_id) = 0;
    // The bytes belong to the caller and are valid only during the call.
    virtual void voice_synthesize_audio_data(const char* data, unsigned length, unsigned char_count,
                                             const std::string& sentence_id) = 0;
    virtual void voice_synthesize_finish(const std::string& sentence_id) = 0;
    // Queueing or synthesising the sentence failed.
    virtual void voice_synthesize_failed(int error_code, std::string& description, const std::string& sentence_id) = 0;
    // The offline voice the start named did not load; the description names its files and
    // the engine's cause.
    virtual void voice_synthesize_load_failed(int error_code, const std::string& description) {
        (void)error_code;
        (void)description;
    }
};

// The voice: 0 the female data with speaker 0; 1 to 4 the male data with that speaker.
enum _ttsEngineType : int {
    TTS_ENGINE_TYPE_FEMALE = 0,
    TTS_ENGINE_TYPE_1 = 1,
    TTS_ENGINE_TYPE_2 = 2,
    TTS_ENGINE_TYPE_3 = 3,
    TTS_ENGINE_TYPE_4 = 4,
};

class TTSManager {
public:
    // Referenced weakly by the speech state machine, which hands the folder on only when the
    // manager is part of the program.
    static TTSManager* get_instance() __attribute__((weak));
    virtual ~TTSManager();

    // The folder ("./resources/" when empty, joined to file names without a separator), then
    // the load sequence.
    void set_tts_resource_file_path(const std::string& folder) __attribute__((weak));
    void load_voice_synthesize_engine(const std::string& folder);
    bool save_tts_engine_type(_ttsEngineType type);
    _ttsEngineType get_curr_tts_engine_type();
    void switch_tts_engine_type(int type);
    void set_tts_engine_voice_type(int type);
    void set_tts_engine_pitch(int pitch);
    void set_tts_engine_speed(int speed);
    void set_tts_engine_volume(int volume);
    void reload_tts_engine_data(bool skip, bool male);

    static void tts_listener(zqs::ZQSSDKMessage& message, void* data);

    void set_tts_manager_result_notify(TTSManagerResultNotify* notify);
    void set_tts_logid(const std::string& log_id);
    void send_voice_text_to_tts_engine(const std::string& text, const std::string& sentence_id);
    void stop_tts_engine();
    // Ends each sentence queued and not yet ended with its failure (why): the synthesis
    // instance is gone, and with it the end that sentence was waiting for.
    void end_open_sentences(const std::string& why);
    void pause_tts_engine();
    void resume_tts_engine();

    // The tone file's path in the logger's write folder.
    static std::string tone_file_path();

private:
    TTSManager();
    static void init();
    // The synthesis instance, or null (with the SDK's reason logged).
    zqs::ZQSpeechSDK* instance();
    // Posts; false (the reason in *error) when the instance is missing or refused it.
    bool post(zqs::ZQSSDKMessage& message, std::string* error = nullptr);
    void load_config_int(const char* key, int value);
    void platform_command(const char* log_text, const char* command, const char* failure_key);
    void dispatch(zqs::ZQSSDKMessage& message);
    void first_audio_timing();
    // Whether the sentence is open; close takes its end (false when it had ended).
    bool sentence_open(const std::string& id);
    bool close_sentence(const std::string& id);

    // One use of the result sink, counted so that clearing the sink waits for it.
    class SinkUse;

    // Guards the fields below, shared by the application's thread and the listener.
    pthread_mutex_t manager_lock;
    TTSManagerResultNotify* result_sink = nullptr;
    // Uses of the sink in progress, and their end.
    int sink_uses = 0;
    pthread_cond_t sink_idle;
    bool first_output_pending = true;
    std::string resource_dir = "./resources/";
    // The files of the Chinese voice being loaded, for the load's failure notice.
    std::string loading_voice;
    std::string loading_english_voice;
    // The Chinese voice of the last load failed: the English data's failure that follows is its echo.
    bool chinese_voice_failed = false;
    // The resources hold no such voice (its speech data file is absent): the device speaks
    // online, and the load's failure is no start failure.
    bool chinese_voice_absent = false;
    bool english_voice_absent = false;
    std::string log_id;
    timeval ttsSynthesizeStartTime{};  // monotonic
    // Sentences queued and not yet ended, by id (a count, as two may share one): each ends
    // once, by the engine or by end_open_sentences, and what comes of one already ended is not told.
    std::map<std::string, int> open_sentences;

    static TTSManager* mgr;
    static pthread_once_t m_init_once;
};

}  // namespace zlumo
