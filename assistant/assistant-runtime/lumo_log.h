#pragma once
// The assistant client's logger: level-tagged lines to one main log file (or standard
// output), time-stamped side logs, rotation at 10 MiB; silent until "config.json" switches it
// on. It also uploads statistics records and keeps the timing record of the latest
// recognition request.
#include <sys/time.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include <json/json.h>

#include "lumo_http.h"

namespace zlumo {

// A value read and written from several threads.
template <typename T>
class Guarded {
public:
    T get() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_value;
    }
    void set(const T& value) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_value = value;
    }
    // Changes the value in place under the lock.
    template <typename F>
    void update(F&& change) {
        std::lock_guard<std::mutex> lock(m_lock);
        change(m_value);
    }

private:
    mutable std::mutex m_lock;
    T m_value{};
};

// Timing record of one recognition request.
struct ASRLumoServiceStatData {
    ASRLumoServiceStatData() { reset(); }
    void reset();

    std::string log_id;
    std::string speech_id;
    int64_t asr_time;
    int64_t lumo_server_time;
    int64_t lumo_client_time;
    int64_t vad_time;
    int32_t recog_type;
    int32_t vad_type;
};

class GuardedStatData : public Guarded<ASRLumoServiceStatData> {
public:
    void reset() {
        update([](ASRLumoServiceStatData& data) { data.reset(); });
    }
};

enum _eClickType : int32_t {
    CLICK_TYPE_ASR_FAIL = 106,
    CLICK_TYPE_WAKEUP = 107,
    CLICK_TYPE_IPC = 108,
    CLICK_TYPE_110 = 110,
    CLICK_TYPE_TTS_TIME = 4000,
    CLICK_TYPE_ASR_LUMO_TIME = 4001,
    CLICK_TYPE_MUSIC_PLAY = 4002,
};

extern const char* const key_behavior;
extern const char* const value_music_play;
extern const char* const key_music_startPlay_time;
extern const char* const key_music_log_id;
extern const char* const key_tts_synthesize_time;
extern const char* const key_tts_logid;
extern const char* const value_voice_wakeup_behavior;
extern const char* const key_wakeup_time;
extern const char* const value_IPC_Socket;
extern const char* const key_ipc_time;
extern const char* const value_prevNext_music_request;
extern const char* const key_music_httpRequest_time;

class LumoLog : public HttpCompleteCallback {
public:
    enum _LOG_LEVEL_TYPE {
        LOG_LEVEL_FATAL = 1,
        LOG_LEVEL_ERROR = 2,
        LOG_LEVEL_WARN = 3,
        LOG_LEVEL_INFO = 4,
        LOG_LEVEL_DEBUG = 5,
    };

    static LumoLog* get_instance();
    static void release_instance();

    // Level functions: write only when logging is on and the threshold reaches the level.
    // The formatted forms cut their text to kMaxMessage bytes.
    static void log_fatal(const std::string& text);
    static void log_error(const std::string& text);
    static void log_warn(const std::string& text);
    static void log_info(const std::string& text);
    static void log_debug(const std::string& text);
    static void log_fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void log_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void log_warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void log_info(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void log_debug(const char* format, ...) __attribute__((format(printf, 1, 2)));

    // DEBUG line whatever the threshold, when logging is on.
    static void print_log(const std::string& text);
    // One INFO line for maps of one to three entries; nothing otherwise.
    static void print_log(const std::map<std::string, std::string>& values);
    // One main log line, no switch or threshold test. Line feeds ending the text are dropped;
    // any other control character in it is escaped (\n, \r, \t, \xHH), so outside text
    // pasted into a line cannot forge lines.
    static void log(const _LOG_LEVEL_TYPE& level, const std::string& text);
    static void set_log_level(_LOG_LEVEL_TYPE level) { m_threshold = level; }
    // A level line, when logging is on and the threshold reaches the level, formatted in fixed
    // buffers and written to the open main log (or standard output) without allocating: the
    // exception guards log with it while memory may have run out. Never throws; a line that
    // cannot be written is dropped.
    static void log_unallocated(int level, const char* text) noexcept;
    // Text from outside (servers, peers) made safe for one log line: control characters and
    // the backslash are written as escapes (\n, \r, \t, \\, \xHH); other bytes stay.
    static std::string escaped(const std::string& text);
    // Appends to a side log in the write folder, when logging is on; the line feeds ending
    // the text stay, any other control character is escaped as in log.
    static void write_log_to_file(const std::string& file_name, const std::string& text);
    static void write_current_time(const char* file_name, const std::string& text);

    static std::string get_curr_time();
    static std::string get_curr_system_time();
    static std::string format_time(long long ms);
    static int64_t get_timestamp_sincefrom_1970();
    static const char* type_2_string(int level);
    static long long get_file_size(const std::string& path);

    // The writable folder (prefixed without a separator to log and state file names) and the
    // main log's file name (empty: "tarven.log").
    void set_write_folder(const std::string& folder, const std::string& log_file_name);
    std::string get_write_folder() const;
    void set_click_log_url(const std::string& url);
    std::string click_logUrl() const;

    // Statistics upload: builds one record and queues it on the "HTTP" pool.
    void click_log(_eClickType type, const Json::Value& content);
    Json::Value commonPostParameters() const;

    void complete(bool success, const char* headers, int headers_length, const char* body,
                  int body_length, int id) override;
    using HttpCompleteCallback::complete;
    void start_request(HttpRequest*) override {}

    static constexpr size_t kMaxMessage = 4068;
    static constexpr long long kRotateSize = 10LL * 1024 * 1024;

    // Switches and threshold, set by the configuration reader and read by every thread.
    static std::atomic<bool> m_bSupport_DebugLog;
    static std::atomic<bool> m_bWriteToConsole;
    static std::atomic<int> m_threshold;

    // Statistics state, written by the recognition provider and read by uploads and the
    // synthesis manager.
    static GuardedStatData m_statData;
    static Guarded<timeval> m_lumo_result_time;
    static std::atomic<bool> m_bFirst_lumoResult_ttsSynthesize;

private:
    LumoLog() = default;
    static void log_at(int level, const std::string& text);
    static void log_formatted(int level, const char* format, va_list args);
    std::string main_log_path() const;

    // Guards the three texts below (they are set from the application's thread).
    mutable std::mutex m_field_lock;
    std::string m_click_log_url;
    std::string m_write_folder;
    std::string m_log_file_name;

    static std::mutex m_thread_lock;   // main log
    static std::mutex m_thread_lock2;  // side logs; never held together with m_thread_lock
    // Kept for the whole process (never destroyed), since pool workers may log while exit
    // handlers run.
    static std::map<std::string, FILE*>& m_mapFiles;
    static FILE* s_outputlog_handle;
    static std::string& s_outputlog_path;
};

// Logs the exception being handled as "<where> threw an exception: <what>" (inside a catch
// block only), allocating nothing; never throws.
void log_caught_exception(const char* where) noexcept;

// Runs work on the calling thread; whatever it throws stops here and is logged with `where`,
// so that no exception leaves a library thread or comes back out of the application's
// callback. True when the work returned normally.
template <typename F>
bool run_guarded(const char* where, F&& work) {
    try {
        work();
        return true;
    } catch (...) {
        log_caught_exception(where);
    }
    return false;
}

}  // namespace zlumo
