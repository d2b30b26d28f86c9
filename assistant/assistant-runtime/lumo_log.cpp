/*
 * Writes stamped log lines to the console or to a main log file, and other text to separately
 * named files in the same folder. The level helpers check the debug switch and the threshold, then
 * hand over to log, which checks neither itself. The main log's handle is shared under
 * m_thread_lock and the named files under m_thread_lock2, while the folder and names sit in the
 * instance behind its field lock. log_unallocated is a second way into the main log that formats
 * in stack buffers.
 */
#include "lumo_log.h"

#include "lumo_file.h"

#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <exception>

namespace zlumo {

std::atomic<bool> LumoLog::m_bSupport_DebugLog{false};
std::atomic<bool> LumoLog::m_bWriteToConsole{false};
// A line passes when its level number is not above this one, so raising it lets more through.
std::atomic<int> LumoLog::m_threshold{5};
std::mutex LumoLog::m_thread_lock;
std::mutex LumoLog::m_thread_lock2;
// The map is created on the heap and never deleted, so lines logged while other static objects are
// being destroyed still find it; s_outputlog_path is held the same way.
std::map<std::string, FILE*>& LumoLog::m_mapFiles = *new std::map<std::string, FILE*>();
FILE* LumoLog::s_outputlog_handle = nullptr;
std::string& LumoLog::s_outputlog_path = *new std::string();

namespace {
std::mutex g_instance_lock;
LumoLog* g_instance = nullptr;
// Counts the changes of the write folder; the open main log's count is the one it was opened
// under, so that a line written without allocating never goes to the file of an old folder.
std::atomic<unsigned> g_folder_changes{0};
unsigned g_open_folder = 0;  // with m_thread_lock held

// Writes the fraction with leading zeros: 1234 microseconds give ".001234" with micro set and
// ".001" without.
std::string local_time_text(const timeval& tv, const char* layout, bool micro) {
    struct tm parts;
    time_t seconds = tv.tv_sec;
    localtime_r(&seconds, &parts);
    char head[64];
    strftime(head, sizeof(head), layout, &parts);
    char text[96];
    if (micro) {
        snprintf(text, sizeof(text), "%s.%06ld", head, static_cast<long>(tv.tv_usec));
    } else {
        snprintf(text, sizeof(text), "%s.%03ld", head, static_cast<long>(tv.tv_usec / 1000));
    }
    return text;
}
}  // namespace

LumoLog* LumoLog::get_instance() {
    std::lock_guard<std::mutex> lock(g_instance_lock);
    if (!g_instance) g_instance = new LumoLog();
    return g_instance;
}

// A pointer got earlier must not be used after this. The next get_instance makes a new object,
// without the folder and names set on the old one; the switches, the threshold and the open files
// are static and stay.
void LumoLog::release_instance() {
    std::lock_guard<std::mutex> lock(g_instance_lock);
    delete g_instance;
    g_instance = nullptr;
}

void LumoLog::log_at(int level, const std::string& text) {
    if (!m_bSupport_DebugLog.load() || m_threshold.load() < level) return;
    log(static_cast<_LOG_LEVEL_TYPE>(level), text);
}

void LumoLog::log_formatted(int level, const char* format, va_list args) {
    if (!m_bSupport_DebugLog.load() || m_threshold.load() < level || !format) return;
    // Longer messages are cut to kMaxMessage bytes; the extra byte holds the terminator.
    char text[kMaxMessage + 1];
    vsnprintf(text, sizeof(text), format, args);
    log(static_cast<_LOG_LEVEL_TYPE>(level), text);
}

// These overloads take finished text, so a percent sign in it is printed as it stands.
void LumoLog::log_fatal(const std::string& text) { log_at(LOG_LEVEL_FATAL, text); }
void LumoLog::log_error(const std::string& text) { log_at(LOG_LEVEL_ERROR, text); }
void LumoLog::log_warn(const std::string& text) { log_at(LOG_LEVEL_WARN, text); }
void LumoLog::log_info(const std::string& text) { log_at(LOG_LEVEL_INFO, text); }
void LumoLog::log_debug(const std::string& text) { log_at(LOG_LEVEL_DEBUG, text); }

// Overloads taking a printf format. A string literal picks these over the std::string ones, so a
// percent sign in a literal is read as a conversion; pass outside text as an argument to "%s" or
// as a std::string.
#define ZL_FORMATTED_LEVEL(name, level)          \
    void LumoLog::name(const char* format, ...) { \
        va_list args;                             \
        va_start(args, format);                   \
        log_formatted(level, format, args);       \
        va_end(args);                             \
    }
ZL_FORMATTED_LEVEL(log_fatal, LOG_LEVEL_FATAL)
ZL_FORMATTED_LEVEL(log_error, LOG_LEVEL_ERROR)
ZL_FORMATTED_LEVEL(log_warn, LOG_LEVEL_WARN)
ZL_FORMATTED_LEVEL(log_info, LOG_LEVEL_INFO)
ZL_FORMATTED_LEVEL(log_debug, LOG_LEVEL_DEBUG)
#undef ZL_FORMATTED_LEVEL

namespace {

// Control characters as escapes; with backslashes too when asked.
std::string escape_controls(const std::string& text, bool backslash) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    // Read as unsigned, so bytes from 0x80 up, as in UTF-8 text, are not taken for control
    // characters. An escape byte 0x1B becomes "\x1b".
    for (unsigned char c : text) {
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // Doubling the backslash keeps a real line feed apart from a backslash and an "n"
                // that were already in the text.
                if (c == '\\' && backslash) {
                    out += "\\\\";
                } else if (c < 0x20 || c == 0x7F) {
                    out += "\\x";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

// One log line's text: the line feeds the caller ended it with are set aside in ending,
// any other control character is escaped, so text from servers or peers pasted into it
// cannot start a line of its own. Backslashes stay, so text already escaped reads the same.
std::string one_line(const std::string& text, std::string* ending) {
    // For "a", line feed, "b", CR, LF the last other character is at index 2, so body is 3: ending
    // gets the CR LF and the inner line feed is escaped. Text made up only of line ends gives body
    // 0.
    size_t body = text.find_last_not_of("\r\n");
    body = body == std::string::npos ? 0 : body + 1;
    if (ending) *ending = text.substr(body);
    return escape_controls(text.substr(0, body), false);
}

}  // namespace

std::string LumoLog::escaped(const std::string& text) { return escape_controls(text, true); }

// Looks only at the debug switch: the threshold does not hold this line back.
void LumoLog::print_log(const std::string& text) {
    if (m_bSupport_DebugLog.load()) log(LOG_LEVEL_DEBUG, text);
}

void LumoLog::print_log(const std::map<std::string, std::string>& values) {
    if (!m_bSupport_DebugLog.load()) return;
    auto it = values.begin();
    // Pairs come out in key order. An empty map, or one with more than three entries, logs
    // nothing.
    switch (values.size()) {
        case 1: {
            const auto& a = *it;
            log_info("%s = %s", a.first.c_str(), a.second.c_str());
            break;
        }
        case 2: {
            const auto& a = *it++;
            const auto& b = *it;
            log_info("%s = %s, %s = %s", a.first.c_str(), a.second.c_str(), b.first.c_str(),
                     b.second.c_str());
            break;
        }
        case 3: {
            const auto& a = *it++;
            const auto& b = *it++;
            const auto& c = *it;
            log_info("%s = %s, %s = %s, %s = %s", a.first.c_str(), a.second.c_str(),
                     b.first.c_str(), b.second.c_str(), c.first.c_str(), c.second.c_str());
            break;
        }
        default:
            break;
    }
}

std::string LumoLog::main_log_path() const {
    std::lock_guard<std::mutex> lock(m_field_lock);
    std::string name = m_log_file_name.empty() ? "tarven.log" : m_log_file_name;
    // Joined without a separator, so the folder must end with its own slash.
    return m_write_folder + name;
}

void LumoLog::log(const _LOG_LEVEL_TYPE& level, const std::string& text) {
    if (text.empty()) return;
    // Lock order: m_thread_lock, then the instance's field lock (inside main_log_path).
    std::lock_guard<std::mutex> lock(m_thread_lock);
    std::string stamp = get_curr_time();
    const std::string shown = one_line(text, nullptr);
    // Console output replaces the file; a main log already open is left open.
    if (m_bWriteToConsole.load()) {
        printf("[%5s]-[%24s]-----%s\n", type_2_string(level), stamp.c_str(), shown.c_str());
        fflush(stdout);
        return;
    }
    // Read before the path. If the folder changes between the two, the stored count is the older
    // one and log_unallocated will not trust the handle; read afterwards, an old path could be
    // paired with the new count.
    const unsigned folder = g_folder_changes.load();
    // Takes the instance lock and the field lock while m_thread_lock is held, so code holding
    // either of them, LumoLog's destructor included, must not log.
    std::string path = get_instance()->main_log_path();
    if (s_outputlog_handle && s_outputlog_path != path) {
        // The folder changed: later lines belong to the new file.
        fclose(s_outputlog_handle);
        s_outputlog_handle = nullptr;
    }
    if (!s_outputlog_handle) {
        s_outputlog_handle = open_append_file(path);
        s_outputlog_path = path;
    }
    g_open_folder = folder;
    // A failed open drops this line; the handle stays null, so the next call tries again.
    if (!s_outputlog_handle) return;
    fprintf(s_outputlog_handle, "[%5s]-[%24s]-----%s\n", type_2_string(level), stamp.c_str(), shown.c_str());
    fflush(s_outputlog_handle);
    // Checked after each write. The open stream follows the renamed file until it is closed, and
    // the next line opens a fresh one. An earlier "_bkp" is replaced, so one old file is kept.
    if (get_file_size(path) >= kRotateSize) {
        rename(path.c_str(), (path + "_bkp").c_str());
        fclose(s_outputlog_handle);
        s_outputlog_handle = nullptr;
    }
}

// Neither the threshold nor console mode applies here.
void LumoLog::write_log_to_file(const std::string& file_name, const std::string& text) {
    if (!m_bSupport_DebugLog.load()) return;
    std::string path = get_instance()->get_write_folder() + file_name;
    if (path.empty()) return;
    std::lock_guard<std::mutex> lock(m_thread_lock2);
    auto it = m_mapFiles.find(path);
    // Here the size is checked before writing and only for a file already in the map, so one that
    // is too large when first opened gets one more line before it is moved aside.
    if (it != m_mapFiles.end() && get_file_size(path) >= kRotateSize) {
        rename(path.c_str(), (path + "_bkp").c_str());
        fclose(it->second);
        m_mapFiles.erase(it);
        it = m_mapFiles.end();
    }
    if (it == m_mapFiles.end()) {
        FILE* file = open_append_file(path);
        if (!file) return;
        it = m_mapFiles.emplace(path, file).first;
    }
    // Callers end their lines themselves.
    std::string ending;
    // The ending goes back on unescaped: "done" with a line feed stays one finished line, while
    // text without one runs into the next entry.
    std::string line = "[" + get_curr_time() + "]  " + one_line(text, &ending) + ending;
    fwrite(line.data(), 1, line.size(), it->second);
    fflush(it->second);
}

void LumoLog::write_current_time(const char* file_name, const std::string& text) {
    if (!file_name) return;
    write_log_to_file(file_name, text + get_curr_time() + "\n");
}

std::string LumoLog::get_curr_time() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return local_time_text(tv, "%Y-%m-%d %H:%M:%S", true);
}

std::string LumoLog::get_curr_system_time() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return local_time_text(tv, "%Y-%m-%d-%H:%M:%S", true);
}

std::string LumoLog::format_time(long long ms) {
    timeval tv;
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    // Division rounds toward zero, so times before 1970 leave a negative remainder: -1 ms gives 0
    // s and -1000 us, turned here into -1 s and 999000 us.
    if (tv.tv_usec < 0) {
        tv.tv_sec -= 1;
        tv.tv_usec += 1000000;
    }
    return local_time_text(tv, "%Y-%m-%d %H:%M:%S", false);
}

int64_t LumoLog::get_timestamp_sincefrom_1970() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

const char* LumoLog::type_2_string(int level) {
    switch (level) {
        case LOG_LEVEL_FATAL: return "FATAL";
        case LOG_LEVEL_ERROR: return "ERROR";
        // Padded to five characters so that the columns line up.
        case LOG_LEVEL_WARN: return "WARN ";
        case LOG_LEVEL_INFO: return "INFO ";
        case LOG_LEVEL_DEBUG: return "DEBUG";
        default: return "UNKWN";
    }
}

long long LumoLog::get_file_size(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return -1;
    return static_cast<long long>(info.st_size);
}

void LumoLog::set_write_folder(const std::string& folder, const std::string& log_file_name) {
    std::lock_guard<std::mutex> lock(m_field_lock);
    m_write_folder = folder;
    m_log_file_name = log_file_name;
    // Raised after the fields are set and under the same lock. Setting the same folder again
    // counts too; the next log call then brings g_open_folder up to date.
    ++g_folder_changes;
}

std::string LumoLog::get_write_folder() const {
    std::lock_guard<std::mutex> lock(m_field_lock);
    return m_write_folder;
}

void LumoLog::set_click_log_url(const std::string& url) {
    std::lock_guard<std::mutex> lock(m_field_lock);
    m_click_log_url = url;
}

std::string LumoLog::click_logUrl() const {
    std::lock_guard<std::mutex> lock(m_field_lock);
    return m_click_log_url;
}

void LumoLog::log_unallocated(int level, const char* text) noexcept {
    if (!text || !text[0] || !m_bSupport_DebugLog.load() || m_threshold.load() < level) return;
    // As one_line: the trailing line feeds dropped, other control characters escaped.
    static const char kHex[] = "0123456789abcdef";
    char shown[kMaxMessage + 1];
    size_t length = strlen(text);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
    size_t used = 0;
    // Leaves room for the longest escape, four bytes, and the terminator; longer text is cut here,
    // never in the middle of an escape.
    for (size_t i = 0; i < length && used + 4 < sizeof(shown); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\r' || c == '\t') {
            shown[used++] = '\\';
            shown[used++] = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
        } else if (c < 0x20 || c == 0x7F) {
            shown[used++] = '\\';
            shown[used++] = 'x';
            shown[used++] = kHex[c >> 4];
            shown[used++] = kHex[c & 0xF];
        } else {
            shown[used++] = static_cast<char>(c);
        }
    }
    // No control characters are left by now, so if log takes the text over below, its own escaping
    // changes nothing.
    shown[used] = '\0';
    timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm parts;
    time_t seconds = tv.tv_sec;
    localtime_r(&seconds, &parts);
    char head[64];
    strftime(head, sizeof(head), "%Y-%m-%d %H:%M:%S", &parts);
    char stamp[96];
    snprintf(stamp, sizeof(stamp), "%s.%06ld", head, static_cast<long>(tv.tv_usec));
    // The lock and the string built for log can both throw, and an exception leaving a noexcept
    // function would end the process.
    try {
        {
            // The inner block releases the lock before log is called, since log takes the same
            // non-recursive mutex and would deadlock.
            std::lock_guard<std::mutex> lock(m_thread_lock);
            FILE* out = m_bWriteToConsole.load() ? stdout
                        : g_open_folder == g_folder_changes.load() ? s_outputlog_handle
                                                                   : nullptr;
            if (out) {
                fprintf(out, "[%5s]-[%24s]-----%s\n", type_2_string(level), stamp, shown);
                fflush(out);
                return;
            }
        }
        // No main log open yet (or only that of an old folder): opening it needs its path,
        // which allocates. Tried all the same;
        // if memory has run out, the line is dropped.
        log(static_cast<_LOG_LEVEL_TYPE>(level), std::string(shown, used));
    } catch (...) {
    }
}

// Call only from inside a catch handler: the bare throw rethrows the current exception to learn
// its type, and with none in flight it ends the process.
void log_caught_exception(const char* where) noexcept {
    char text[LumoLog::kMaxMessage + 1];
    // The outer try catches what the inner handlers may throw themselves, such as an exception
    // from what(); nothing is logged then.
    try {
        try {
            throw;
        } catch (const std::exception& e) {
            snprintf(text, sizeof(text), "%s threw an exception: %s", where ? where : "?", e.what());
        } catch (...) {
            snprintf(text, sizeof(text), "%s threw an exception of unknown type", where ? where : "?");
        }
    } catch (...) {
        return;
    }
    LumoLog::log_unallocated(LumoLog::LOG_LEVEL_ERROR, text);
}

}  // namespace zlumo
