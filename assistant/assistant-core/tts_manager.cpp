/*
 * Drives the speech SDK's synthesis instance and turns its messages into calls on one result sink.
 * Text goes out as a posted queue command; results come back through a static listener into
 * dispatch, which chooses the sink call by message name. The map of open sentences ties the two
 * directions together: a sentence is counted before its post, and whoever takes that count down
 * tells its end. One mutex guards the shared fields and is released before a post or a sink call.
 * The load sequence registers the listener, so it has to run before sentences are queued for their
 * results to arrive.
 */
#include "tts_manager.h"

#include <sys/stat.h>

#include <cerrno>

#include <ctime>
#include <fstream>
#include <map>

#include "core/utility/Memory/MemoryRetry.h"
#include "core_common.h"
#include "http_utility.h"
#include "lumo_file.h"
#include "lumo_global.h"
#include "lumo_log.h"
#include "zqs/ZQSSDKMessage.h"
#include "zqs/ZQSpeechSDK.h"

namespace zlumo {

namespace {
// A sentence's one end, once it is closed: told even while memory is short for a moment, as
// nothing else would end it.
template <typename F>
void tell_end(F&& tell) {
    if (!zqs::Memory::retryWhileMemoryShort(tell))
        LumoLog::log_unallocated(LumoLog::LOG_LEVEL_ERROR, "a sentence's end could not be told: memory ran out");
}

const char* const kTTSCore = "TTSCore";
const char* const kTimingLog = "vad_ttsSynthesize.log";
const char* const kToneFile = "tts_tone.log";
// Handed to the instance as listener data; not read.
const char TTS_USER_PARAM[] = "TTS engine";

const char* const kLoadConfig = "tts.cmd.load_config";
const char* const kSentenceId = "tts.sentence_id.string";
const char* const kErrorCode = "zqs.error_code.int32_t";
const char* const kErrorMessage = "zqs.error_message.string";

// Used when the ZLUMO_TTS_SPEED setting is empty; a setting with text is converted and sent
// without a range check here.
constexpr int kDefaultSpeed = 5;

// Wall time, because the queueing moment is compared with LumoLog::m_lumo_result_time. The
// first-audio time is taken from monotonic_timeval instead, so setting the clock does not distort
// it.
timeval wall_now() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return now;
}

// Holds the mutex for a scope, so early returns and exceptions release it too. Copying is deleted
// because a second object would unlock the same mutex again.
class Locked {
public:
    explicit Locked(pthread_mutex_t* lock) : m_lock(lock) { pthread_mutex_lock(m_lock); }
    ~Locked() { pthread_mutex_unlock(m_lock); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    pthread_mutex_t* m_lock;
};

std::string text_param(const zqs::ZQSSDKMessage& message, const char* key) {
    std::string value;
    message.get_parameter(key, value);
    return value;
}

// The value starts at 0, so a message whose error code get_parameter leaves untouched reads as a
// success in dispatch.
int int_param(const zqs::ZQSSDKMessage& message, const char* key) {
    int value = 0;
    message.get_parameter(key, value);
    return value;
}

}  // namespace

TTSManager* TTSManager::mgr = nullptr;
pthread_once_t TTSManager::m_init_once = PTHREAD_ONCE_INIT;

namespace {
// Uses of a result sink on this thread: a sink cleared from inside its own use does not wait
// for that use.
thread_local int t_sink_uses = 0;
}  // namespace

// Takes the sink pointer under the lock and counts the use, then lets the lock go, so the sink
// runs unlocked and may call back into the manager. The count is what
// set_tts_manager_result_notify waits on before it lets a cleared sink be released. With no sink
// set nothing is counted, and the destructor tests the same pointer, so the counts stay balanced.
// Construct and destroy it on one thread, as t_sink_uses is per thread.
class TTSManager::SinkUse {
public:
    explicit SinkUse(TTSManager* manager) : m_manager(manager) {
        Locked lock(&manager->manager_lock);
        sink = manager->result_sink;
        if (!sink) return;
        ++manager->sink_uses;
        ++t_sink_uses;
    }
    ~SinkUse() {
        if (!sink) return;
        Locked lock(&m_manager->manager_lock);
        --t_sink_uses;
        if (--m_manager->sink_uses == 0) pthread_cond_broadcast(&m_manager->sink_idle);
    }
    SinkUse(const SinkUse&) = delete;
    SinkUse& operator=(const SinkUse&) = delete;

    TTSManagerResultNotify* sink = nullptr;

private:
    TTSManager* m_manager;
};

TTSManager::TTSManager() {
    pthread_mutex_init(&manager_lock, nullptr);
    pthread_cond_init(&sink_idle, nullptr);
}

// The once-control is reset together with mgr: otherwise pthread_once would not run init again and
// a later get_instance would return null. No other thread may be using the manager or calling
// get_instance meanwhile.
TTSManager::~TTSManager() {
    pthread_cond_destroy(&sink_idle);
    pthread_mutex_destroy(&manager_lock);
    mgr = nullptr;
    m_init_once = PTHREAD_ONCE_INIT;
}

void TTSManager::init() {
    if (!mgr) mgr = new TTSManager;
}

TTSManager* TTSManager::get_instance() {
    pthread_once(&m_init_once, &TTSManager::init);
    return mgr;
}

// Asked for by name at each use instead of being kept in a field, so no pointer to a released
// instance stays behind here. Callers must handle null.
zqs::ZQSpeechSDK* TTSManager::instance() {
    std::string error;
    zqs::ZQSpeechSDK* tts = zqs::ZQSpeechSDK::get_instance(kTTSCore, error);
    if (!tts) LumoLog::log_error("no synthesis instance: " + error);
    return tts;
}

// When error is given it is overwritten on success as well, so the return value, not an empty
// text, tells whether the post was accepted.
bool TTSManager::post(zqs::ZQSSDKMessage& message, std::string* error) {
    std::string text;
    zqs::ZQSpeechSDK* tts = instance();
    bool ok = tts && tts->post(message, text);
    if (!tts) text = "no synthesis instance";
    if (error) *error = text;
    return ok;
}

// The folder is stored before the load because the load ends in reload_tts_engine_data, which
// reads resource_dir and not the argument. The lock is dropped first, since that reload takes the
// same non-recursive mutex and would otherwise block on itself.
void TTSManager::set_tts_resource_file_path(const std::string& folder) {
    std::string dir = folder.empty() ? std::string("./resources/") : folder;
    {
        Locked lock(&manager_lock);
        resource_dir = dir;
    }
    load_voice_synthesize_engine(dir);
}

namespace {

// True when nothing is at the path (a file there that cannot be read is a voice that fails).
bool absent(const std::string& path) {
    struct stat info;
    // ENOTDIR covers a path whose folder part is a plain file. Another error, such as EACCES on
    // the folder, counts as present, so the load's failure is then reported as a real one.
    return stat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

}  // namespace

// Posts configuration, then the Chinese voice, then its English data, and finally restores the
// saved voice and the speed. The listener is registered before the load commands so that their
// answers reach dispatch. Chinese goes before English because dispatch uses the Chinese failure to
// recognise the English one as its echo. File names are appended directly to the folder, so it
// needs its trailing slash: "/res" would give "/reszq_etts_text.dat". Without an instance the
// posts are skipped, but the saved voice type is still read and written back.
void TTSManager::load_voice_synthesize_engine(const std::string& given) {
    const std::string folder = given.empty() ? std::string("./resources/") : given;
    zqs::ZQSpeechSDK* tts = instance();
    if (tts) {
        std::string error;
        zqs::ZQSSDKMessage first(kLoadConfig);
        tts->post(first, error);
        tts->set_event_listener(&TTSManager::tts_listener, const_cast<char*>(TTS_USER_PARAM));
        zqs::ZQSSDKMessage version("zqs.cmd.get_event_manager_version");
        tts->post(version, error);
        zqs::ZQSSDKMessage pid(kLoadConfig);
        pid.set_parameter("tts.param.pid.string", std::string("138"));
        // Online synthesis at the service host of "config.json", when it names one.
        std::string base;
        Global::get_instance()->get_parameter(ZLUMO_SERVICE_BASE_URL, base);
        if (!base.empty()) pid.set_parameter("tts.param.server_url.string", base + "/text2audio");
        tts->post(pid, error);
        const std::string text = folder + "zq_etts_text.dat", speech = folder + "zq_etts_speech_female.dat";
        const std::string text_en = folder + "zq_etts_text_en.dat", speech_en = folder + "zq_etts_speech_female_en.dat";
        zqs::ZQSSDKMessage chinese("tts.cmd.load_offline_engine");
        chinese.set_parameter("tts.param.chinese_text_data.string", text);
        chinese.set_parameter("tts.param.chinese_speech_data.string", speech);
        {
            // Filled in before the post, because the answer is handled on another thread and may
            // come before post returns. Clearing chinese_voice_failed keeps a failure of an
            // earlier load from hiding an English failure of this one.
            Locked lock(&manager_lock);
            loading_voice = text + ", " + speech;
            loading_english_voice = text_en + ", " + speech_en;
            chinese_voice_failed = false;
            // The speech file alone decides whether the voice counts as absent. With the speech
            // file there and the text file missing, the load's failure is reported to the sink.
            chinese_voice_absent = absent(speech);
            english_voice_absent = absent(speech_en);
        }
        tts->post(chinese, error);
        zqs::ZQSSDKMessage english("tts.cmd.load_offline_engine_english_data");
        english.set_parameter("tts.param.english_text_data.string", text_en);
        english.set_parameter("tts.param.english_speech_data.string", speech_en);
        tts->post(english, error);
    }
    // The load above names the female files, so a saved male voice takes effect here, through a
    // reload of the data and then its speaker.
    switch_tts_engine_type(get_curr_tts_engine_type());

    std::string speed_text;
    Global::get_instance()->get_parameter(ZLUMO_TTS_SPEED, speed_text);
    set_tts_engine_speed(speed_text.empty() ? kDefaultSpeed : HttpUtility::convertIntFromString(speed_text));
}

std::string TTSManager::tone_file_path() { return state_file_path(kToneFile); }

bool TTSManager::save_tts_engine_type(_ttsEngineType type) {
    return write_state_file(tone_file_path(), std::to_string(static_cast<int>(type)));
}

// A tone file that cannot be read, or a number outside 0 to 4, gives the female voice: "3" returns
// TTS_ENGINE_TYPE_3, "7" returns TTS_ENGINE_TYPE_FEMALE.
_ttsEngineType TTSManager::get_curr_tts_engine_type() {
    std::string line;
    if (!read_state_file(tone_file_path(), 127, line)) return TTS_ENGINE_TYPE_FEMALE;
    int type = HttpUtility::convertIntFromString(line);
    return type < 0 || type > 4 ? TTS_ENGINE_TYPE_FEMALE : static_cast<_ttsEngineType>(type);
}

// Changes the voice data first and the speaker after it, so that the speaker number is set with
// its matching data requested. A type outside 0 to 4 changes nothing here, while
// set_tts_engine_voice_type turns it into 0 and saves that.
void TTSManager::switch_tts_engine_type(int type) {
    if (type == 0) {
        reload_tts_engine_data(false, false);
        set_tts_engine_voice_type(0);
    } else if (type >= 1 && type <= 4) {
        reload_tts_engine_data(false, true);
        set_tts_engine_voice_type(type);
    }
}

// Sends one setting per message. The result of the post is dropped, so a caller does not learn of
// a refusal.
void TTSManager::load_config_int(const char* key, int value) {
    zqs::ZQSSDKMessage message(kLoadConfig);
    message.set_parameter(key, value);
    post(message);
}

// Sets and saves the speaker but leaves the voice data as it is; switch_tts_engine_type does both.
// The type is saved even when the post fails, so the next load still picks it up.
void TTSManager::set_tts_engine_voice_type(int type) {
    if (type < 0 || type > 4) type = 0;
    load_config_int("tts.param.speaker.int", type);
    save_tts_engine_type(static_cast<_ttsEngineType>(type));
}

void TTSManager::set_tts_engine_pitch(int pitch) { load_config_int("tts.param.pitch.int", pitch); }
void TTSManager::set_tts_engine_speed(int speed) { load_config_int("tts.param.speed.int", speed); }
void TTSManager::set_tts_engine_volume(int volume) { load_config_int("tts.param.volume.int", volume); }

// The folder is copied under the lock and the posts are made without it. Two posts are needed
// because the Chinese and the English speech data are separate files.
void TTSManager::reload_tts_engine_data(bool skip, bool male) {
    if (skip) return;
    std::string dir;
    {
        Locked lock(&manager_lock);
        dir = resource_dir;
    }
    zqs::ZQSSDKMessage message("tts.cmd.reload_offline_engine_data");
    message.set_parameter("tts.param.path_generic.string",
                          dir + (male ? "zq_etts_speech_male.dat" : "zq_etts_speech_female.dat"));
    post(message);
    message.set_parameter("tts.param.path_generic.string",
                          dir + (male ? "zq_etts_speech_male_en.dat" : "zq_etts_speech_female_en.dat"));
    post(message);
}

// To release a sink, clear it with null first: that is the one call that waits. Passing another
// sink just swaps the pointer, and a delivery already begun may still be running in the old one.
void TTSManager::set_tts_manager_result_notify(TTSManagerResultNotify* notify) {
    Locked lock(&manager_lock);
    // Set before the wait, so new uses find null and are not counted. The wait gives up the mutex,
    // which the ending uses need to lower the count. A sink clearing itself from its own callback,
    // with no other use running, has 1 use in total and 1 on this thread; 1 > 1 is false, so it
    // does not wait for itself.
    result_sink = notify;
    // The sink goes (the client is released): a synthesis delivery still inside it on another
    // thread ends first, so none reaches the client once this returns. What it had queued is
    // no longer its own to end.
    if (!notify) {
        open_sentences.clear();
        while (sink_uses > t_sink_uses) pthread_cond_wait(&sink_idle, &manager_lock);
    }
}

void TTSManager::set_tts_logid(const std::string& id) {
    Locked lock(&manager_lock);
    log_id = id;
}

// A sentence is opened, posted, and then ended either here when the post is refused or later by
// dispatch. Ids may repeat, and each queueing is owed its own end.
void TTSManager::send_voice_text_to_tts_engine(const std::string& text, const std::string& sentence_id) {
    zqs::ZQSSDKMessage message("tts.cmd.queue_sentence");
    std::string bytes = text;
    bytes.push_back('\0');
    // The terminating zero is part of the data and of the length: "abc" is sent as 4 bytes.
    message.set_parameter("tts.text.zqs_shared_ptr<uint8_t>", bytes.data(), static_cast<int>(bytes.size()));
    message.set_parameter(kSentenceId, sentence_id);
    LumoLog::print_log("set ZLUMO_PARAM_KEY_TTS_STRING_INDEX ============" + sentence_id + "\n");

    // Timed from before the post: the engine's first audio may come before post returns.
    {
        Locked lock(&manager_lock);
        ttsSynthesizeStartTime = monotonic_timeval();
        first_output_pending = true;
        // Counted before the post, because dispatch drops the events of a sentence that is not
        // open and the first ones may come before post returns.
        ++open_sentences[sentence_id];
    }
    std::string error;
    if (!post(message, &error)) {
        // The instance is kept (with its listener and configuration); the sentence still ends,
        // with its failure.
        try {
            // Writing the log may throw; that is caught so that the sentence below still gets its
            // end.
            LumoLog::print_log(std::map<std::string, std::string>{{"failed voice syn", error}});
        } catch (...) {
            log_caught_exception("the log line of a sentence the engine refused");
        }
        {
            Locked lock(&manager_lock);
            // This sentence will bring no audio, so a later chunk must not be timed from its
            // start.
            first_output_pending = false;
        }
        // False means the sentence was already ended, for instance by a stop or by
        // end_open_sentences on another thread; telling its failure too would end it twice.
        if (!close_sentence(sentence_id)) return;
        SinkUse use(this);
        if (use.sink) tell_end([&] { use.sink->voice_synthesize_failed(-1, error, sentence_id); });
        return;
    }
    // The sentence is the engine's now and ends with its notice: what follows is only timing,
    // and must not make the post look refused.
    try {
        const timeval queued_wall = wall_now();
        // The exchange lets one sentence take the flag, so the wait is logged once for each time
        // the flag is set. A negative wait, as after the wall clock was set back, is not written.
        if (LumoLog::m_bFirst_lumoResult_ttsSynthesize.exchange(false)) {
            LumoLog::write_log_to_file(kTimingLog, "tts_begin_synthesize\n");
            const timeval result_time = LumoLog::m_lumo_result_time.get();
            long long wait = HttpUtility::subtract_time(&result_time, &queued_wall);
            if (wait >= 0) LumoLog::write_log_to_file(kTimingLog, "wait_tts_start_time:" + std::to_string(wait) + "ms\n");
        }
    } catch (...) {
        log_caught_exception("the timing of a queued sentence");
    }
}

// A snapshot, good for dropping late events. It must not decide who tells an end, because the
// sentence can close right after the lock is released; close_sentence decides that.
bool TTSManager::sentence_open(const std::string& id) {
    Locked lock(&manager_lock);
    return open_sentences.count(id) > 0;
}

// Finds and lowers the count in one locked step, so of two threads ending the same queueing just
// one gets true. An id queued twice has count 2: the first close leaves 1, the second removes the
// entry, and a third returns false.
bool TTSManager::close_sentence(const std::string& id) {
    Locked lock(&manager_lock);
    auto at = open_sentences.find(id);
    if (at == open_sentences.end()) return false;
    if (--at->second == 0) open_sentences.erase(at);
    return true;
}

void TTSManager::end_open_sentences(const std::string& why) {
    std::map<std::string, int> open;
    {
        Locked lock(&manager_lock);
        // Swapping empties the shared map in one step: these sentences now belong to this call,
        // and an engine notice that comes later finds them closed. A sentence queued by the sink
        // during the loop goes into the fresh map and is not ended here.
        open.swap(open_sentences);
    }
    SinkUse use(this);
    for (const auto& sentence : open) {
        for (int i = 0; i < sentence.second; ++i) {
            LumoLog::log_info("sentence \"%s\" ends: %s", sentence.first.c_str(), why.c_str());
            // Copied for each call because the sink takes the description by non-const reference
            // and may change it.
            std::string description = why;
            if (use.sink) tell_end([&] { use.sink->voice_synthesize_failed(-1, description, sentence.first); });
        }
    }
}

// A refused command is logged under failure_key and goes no further; the caller is not told.
void TTSManager::platform_command(const char* log_text, const char* command, const char* failure_key) {
    LumoLog::print_log(log_text);
    zqs::ZQSSDKMessage message("zqs.cmd.platform.custom.command");
    message.set_parameter("zqs.platform.custom.command.name.string", std::string(command));
    std::string error;
    if (!post(message, &error)) LumoLog::print_log(std::map<std::string, std::string>{{failure_key, error}});
}

void TTSManager::stop_tts_engine() {
    platform_command("停止tts", "zqs.cmd.stop", "failed voice stop ");
    // Stopped sentences end with the stop, untold as before: none is ended again later.
    Locked lock(&manager_lock);
    // Emptied even when the stop command was refused. Events that still arrive for these sentences
    // find nothing open and are dropped.
    open_sentences.clear();
}
// Pausing leaves open_sentences alone, since a paused sentence still waits for its end.
void TTSManager::pause_tts_engine() { platform_command("暂停tts", "zqs.cmd.pause", "failed voice pause"); }
void TTSManager::resume_tts_engine() { platform_command("继续tts", "zqs.cmd.resume", "failed voice resume"); }

// Uses mgr directly instead of get_instance, so a message that comes after the manager was
// destroyed does not create a new one.
void TTSManager::tts_listener(zqs::ZQSSDKMessage& message, void*) {
    SpeechListenerScope scope;
    if (mgr) mgr->dispatch(message);
}

// Runs for each audio chunk but measures once per pending start: the flag is taken under the lock
// and the logs are written after it. The start is that of the latest queued sentence, so with
// sentences queued at 1000 and 1200 ms and first audio at 1500 ms, 300 is recorded. An elapsed
// time of 0 gives no time record, just the first-output line.
void TTSManager::first_audio_timing() {
    long long elapsed = 0;
    std::string id;
    {
        Locked lock(&manager_lock);
        if (!first_output_pending) return;
        first_output_pending = false;
        const timeval now = monotonic_timeval();
        elapsed = HttpUtility::subtract_time(&ttsSynthesizeStartTime, &now);
        id = log_id;
    }
    if (elapsed > 0) {
        Json::Value record(Json::objectValue);
        record["behavior"] = "tts_synthesize";
        record["tts_synthesize_time"] = static_cast<Json::Int64>(elapsed);
        if (!id.empty()) record["logid"] = id;
        LumoLog::get_instance()->click_log(CLICK_TYPE_TTS_TIME, record);
        LumoLog::write_log_to_file(kTimingLog, "tts_synthesize_time:" + std::to_string(elapsed) + "ms\n");
    }
    LumoLog::write_log_to_file(kTimingLog, "ttsSynthesize_first_output\n\n");
}

// Runs on the SDK's thread for each message; a name that matches no branch is ignored. The SinkUse
// spans the whole method, so a sink being cleared on another thread outlives whichever call is
// made here.
void TTSManager::dispatch(zqs::ZQSSDKMessage& message) {
    const std::string& name = message.name;
    const std::string id = text_param(message, kSentenceId);
    SinkUse use(this);
    TTSManagerResultNotify* sink = use.sink;
    if (name == "zqs.return.get_event_manager_version") {
        text_param(message, "zqs.event_manager_version_info.string");
    } else if (name == "tts.event.synth_start") {
        if (sink && sentence_open(id)) sink->voice_synthesize_begin(id);
    } else if (name == "tts.event.data") {
        if (!sentence_open(id)) return;  // ended already: its audio comes too late to be told
        // Called before the chunk's length is looked at, so an empty chunk also ends the timing.
        first_audio_timing();
        const char* data = nullptr;
        int length = 0;
        message.get_parameter(zqs::DATA_CHUNK, data, length);
        const int count = int_param(message, "tts.character_count.int");
        if (data && length > 0) {
            if (sink) sink->voice_synthesize_audio_data(data, static_cast<unsigned>(length), static_cast<unsigned>(count), id);
        } else {
            LumoLog::print_log("ZQS_TTS_EVENT_AUDIO_DATA: lenngth is zero or negative. \n\n\n");
        }
    } else if (name == "tts.event.synth_finish" ||
               (name == "tts.event.stop" && !id.empty() && int_param(message, kErrorCode) != 0)) {
        // A sentence that no engine could finish, or that found no engine at all (the run then
        // stops with the sentence named), ends with its failure alone: one end per sentence.
        const int code = int_param(message, kErrorCode);
        if (!close_sentence(id)) return;  // ended already (its instance was released)
        // Tested after the close, so a sentence that finishes while no sink is set still leaves
        // open_sentences.
        if (!sink) return;
        tell_end([&] {
            if (code != 0) {
                // Read inside the lambda so that running out of memory while copying the text is
                // also covered by tell_end.
                std::string description = text_param(message, kErrorMessage);
                sink->voice_synthesize_failed(code, description, id);
            } else {
                sink->voice_synthesize_finish(id);
            }
        });
    } else if (name == "tts.event.error") {
        // Only logged: the core moves the sentence on to its next engine, or ends it with a
        // finish that carries the error.
        const int code = int_param(message, kErrorCode);
        std::string description = text_param(message, kErrorMessage);
        LumoLog::print_log("tts_event_error: request_time = " + text_param(message, "tts.request_time.string") +
                           " ,err_code = " + std::to_string(code) + " ,err_sn = " + id + " ,err_desc" + description +
                           "\n\n");
    } else if (name == "tts.return.offline_engine_load" || name == "tts.return.offline_engine_load_english_data") {
        const int code = int_param(message, kErrorCode);
        if (code == 0) return;
        const bool english = name != "tts.return.offline_engine_load";
        std::string files;
        bool echo = false;
        bool none = false;
        {
            // Sorts a failed load into three cases: an echo of the Chinese failure, a voice that
            // is not there, or a real failure. With no voice files at all, the Chinese answer sets
            // chinese_voice_failed and logs the online notice, and the English answer is then
            // taken as the echo. English data failing after a good Chinese load goes on to the
            // other two tests.
            Locked lock(&manager_lock);
            files = english ? loading_english_voice : loading_voice;
            none = english ? english_voice_absent : chinese_voice_absent;
            if (english) {
                echo = chinese_voice_failed;
            } else {
                chinese_voice_failed = true;
            }
        }
        if (echo) {
            // The engine did not load, so neither could its English data: told once, as the voice's.
            LumoLog::print_log("offline voice: English data not loaded: the engine did not load\n");
            return;
        }
        if (none) {
            // No voice was asked for (or it comes later, loaded by the application): online.
            LumoLog::log_info("offline voice: none in the resources (%s): online synthesis", files.c_str());
            return;
        }
        const std::string description =
            "offline voice: cannot load " + files + ": " + text_param(message, kErrorMessage);
        // Whatever the log switches, when there is a write folder: without a network the
        // device cannot speak.
        if (LumoLog::get_instance()->get_write_folder().empty()) {
            LumoLog::log_error(description);
        } else {
            LumoLog::log(LumoLog::LOG_LEVEL_ERROR, description);
        }
        // Called without tell_end, because no sentence waits for this notice to end.
        if (sink) sink->voice_synthesize_load_failed(code, description);
    } else if (name == "tts.return.queue_sentence") {
        const int code = int_param(message, kErrorCode);
        std::string description = text_param(message, kErrorMessage);
        LumoLog::print_log("tts_result_queue_sentnce: err_code = " + std::to_string(code) + ",err_desc= " +
                           description + "\n\n");
        // If send_voice_text_to_tts_engine saw its post refused for the same queueing, both paths
        // try to close it and just the one that succeeds tells the failure.
        if (!close_sentence(id)) return;
        if (sink) tell_end([&] { sink->voice_synthesize_failed(code, description, id); });
    }
}

}  // namespace zlumo
