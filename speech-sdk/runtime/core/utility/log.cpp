#include "core/utility/log.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstring>

#include "core/utility/Threads/Synchronization/AppMutex.h"
#include "core/utility/private_file.h"
#include "core/utility/utilities.h"

namespace zqs {

std::atomic<int> s_log_level{0};

void set_log_level(int level) { s_log_level.store(level, std::memory_order_relaxed); }

int get_current_log_level() { return s_log_level.load(std::memory_order_relaxed); }

std::string get_file_name(const char* path) {
    if (!path) return std::string();
    const char* slash = path[0] ? strrchr(path + 1, '/') : nullptr;
    return slash ? std::string(slash + 1) : std::string(path);
}

uint32_t get_file_size(const char* path) {
    struct stat st;
    if (!path || stat(path, &st) != 0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(st.st_size);
}

namespace {

// The sink's state. Function-local so that logging from other static constructors works.
struct LogSink {
    Threads::Synchronization::AppMutex mutex{false};
    FILE* file = nullptr;
    std::string name;
    std::string backup;  // made at the open, so that a rotation allocates nothing
    int64_t limit = 0;  // bytes; 0 = no rotation
};

LogSink& sink() {
    static LogSink* s = new LogSink;  // never destroyed: threads may log during exit
    return *s;
}

const char* level_name(int level) {
    switch (level) {
        case ZQS_LOG_LEVEL_FATAL: return "FATAL";
        case ZQS_LOG_LEVEL_ERROR: return "ERROR";
        case ZQS_LOG_LEVEL_WARN: return "WARN";
        case ZQS_LOG_LEVEL_INFO: return "INFO";
        case ZQS_LOG_LEVEL_DEBUG: return "DEBUG";
        default: return "TRACE";
    }
}

}  // namespace

void LogFile::log(const char* text) {
    if (!text) return;
    LogSink& s = sink();
    Threads::Synchronization::AppLock lock(&s.mutex);
    if (!s.file) {
        fputs(text, stderr);
        fflush(stderr);
        return;
    }
    uint32_t size = get_file_size(s.name.c_str());
    if (s.limit != 0 && static_cast<int64_t>(size) >= s.limit) {
        fclose(s.file);
        rename(s.name.c_str(), s.backup.c_str());
        s.file = open_private_file(s.name, PrivateOpen::kTruncate);
        if (!s.file) {
            fputs(text, stderr);
            fflush(stderr);
            return;
        }
    }
    fputs(text, s.file);
    fflush(s.file);
}

void LogFile::open_log_file(const char* path, int size) {
    if (!path) return;
    LogSink& s = sink();
    Threads::Synchronization::AppLock lock(&s.mutex);
    if (s.file) return;
    s.name = path;
    s.backup = s.name + ".bak";
    // 64-bit, so a large size cannot overflow into a negative or tiny limit.
    s.limit = size > 0 ? static_cast<int64_t>(size) * kLogFileSizeUnit : 0;
    s.file = open_private_file(path, PrivateOpen::kTruncate);
}

void LogFile::close_log_file() {
    LogSink& s = sink();
    Threads::Synchronization::AppLock lock(&s.mutex);
    if (!s.file) return;
    fclose(s.file);
    s.file = nullptr;
    s.name.clear();
    s.backup.clear();
}

std::string escape_log_text(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\\': out += "\\\\"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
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

namespace {

// escape_log_text into a fixed buffer: as much of the text as fits whole escapes; the length
// written.
size_t escape_into(const char* text, size_t length, char* out, size_t room) {
    static const char kHex[] = "0123456789abcdef";
    size_t used = 0;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        char escape[4];
        size_t n = 2;
        escape[0] = '\\';
        switch (c) {
            case '\n': escape[1] = 'n'; break;
            case '\r': escape[1] = 'r'; break;
            case '\t': escape[1] = 't'; break;
            case '\\': escape[1] = '\\'; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    escape[1] = 'x';
                    escape[2] = kHex[c >> 4];
                    escape[3] = kHex[c & 0xF];
                    n = 4;
                } else {
                    escape[0] = static_cast<char>(c);
                    n = 1;
                }
        }
        if (used + n > room) break;
        memcpy(out + used, escape, n);
        used += n;
    }
    return used;
}

}  // namespace

// Allocates nothing, so that it may log while memory runs out (the exception guards use it).
void log_line(int level, const char* file, int line, const char* format, ...) {
    char text[kLogLineBufferSize];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (n < 0) return;
    size_t length = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
    // The line's own end is added below; any other line feed or control character in the text
    // (recognised speech, server replies) is shown escaped, so it cannot start a forged line.
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;

    char buf[kLogLineBufferSize];
    char stamp[64];
    format_gmt_time(stamp, sizeof stamp);
    const char* slash = file && file[0] ? strrchr(file + 1, '/') : nullptr;
    const char* base = slash ? slash + 1 : (file ? file : "");
    int head = snprintf(buf, sizeof buf, "[%s]-[%s][%s:%d]", level_name(level), stamp, base, line);
    if (head < 0) return;
    size_t used = static_cast<size_t>(head);
    // Room for the text: the line feed and the zero byte always fit, so a long line is
    // cut but never glued to the next one.
    const size_t textEnd = sizeof buf - 2;
    if (used < textEnd) {
        used += escape_into(text, length, buf + used, textEnd - used);
    } else {
        used = textEnd;
    }
    buf[used] = '\n';
    buf[used + 1] = '\0';
    LogFile::log(buf);
}

}  // namespace zqs
