#pragma once
// The speech SDK's process-wide log: six levels, one line layout, one sink (standard error
// or a file moved aside to ".bak" at its size limit). Nothing is written until a level is set.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

namespace zqs {

enum {
    ZQS_LOG_LEVEL_FATAL = 1,
    ZQS_LOG_LEVEL_ERROR = 2,
    ZQS_LOG_LEVEL_WARN = 3,
    ZQS_LOG_LEVEL_INFO = 4,
    ZQS_LOG_LEVEL_DEBUG = 5,
    ZQS_LOG_LEVEL_TRACE = 6,
};

// Read and set from every thread.
extern std::atomic<int> s_log_level;

void set_log_level(int level);
int get_current_log_level();
inline bool can_log(int level) { return s_log_level.load(std::memory_order_relaxed) >= level; }

// Text after the last "/" (searched from the second character on); empty for null.
std::string get_file_name(const char* path);
// Size of the file at path, or 0xFFFFFFFF when it cannot be examined.
uint32_t get_file_size(const char* path);

// Bytes a line may take, line feed and terminating zero included.
constexpr size_t kLogLineBufferSize = 2048;
// Bytes of one unit of open_log_file's size.
constexpr int64_t kLogFileSizeUnit = 524288;

class LogFile {
public:
    // Writes one finished line to the sink.
    static void log(const char* text);
    // Opens (and empties) the file unless one is open; size in units, 0 = never rotate.
    static void open_log_file(const char* path, int size);
    static void close_log_file();
};

// Text made safe for one log line: control characters and the backslash become escapes
// (\n, \r, \t, \\, \xHH); other bytes stay.
std::string escape_log_text(const std::string& text);

// Formats one line ("[LEVEL]-[stamp][file:line]text\n", the text escaped as above after its
// own trailing line feeds are dropped) and hands it to LogFile::log.
void log_line(int level, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace zqs

// Arguments are not evaluated when the level is off.
#define ZQS_LOG(level, ...)                                              \
    do {                                                                 \
        if (::zqs::can_log(level)) ::zqs::log_line(level, __FILE__, __LINE__, __VA_ARGS__); \
    } while (0)
#define ZQS_LOG_FATAL(...) ZQS_LOG(::zqs::ZQS_LOG_LEVEL_FATAL, __VA_ARGS__)
#define ZQS_LOG_ERROR(...) ZQS_LOG(::zqs::ZQS_LOG_LEVEL_ERROR, __VA_ARGS__)
#define ZQS_LOG_WARN(...) ZQS_LOG(::zqs::ZQS_LOG_LEVEL_WARN, __VA_ARGS__)
#define ZQS_LOG_INFO(...) ZQS_LOG(::zqs::ZQS_LOG_LEVEL_INFO, __VA_ARGS__)
#define ZQS_LOG_DEBUG(...) ZQS_LOG(::zqs::ZQS_LOG_LEVEL_DEBUG, __VA_ARGS__)
#define ZQS_LOG_TRACE(...) ZQS_LOG(::zqs::ZQS_LOG_LEVEL_TRACE, __VA_ARGS__)
