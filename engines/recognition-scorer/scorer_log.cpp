/*
 * Builds the scorer's report lines and sends them to a log file, to standard output or to both.
 * Errors and notices share one formatter for time, place and message, while fatal records are laid
 * out separately and go to the file alone. The console level gates only the console copies; file
 * records are written whatever its value.
 */
#include "scorer_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace SCORER_NS {
namespace {

int g_console_level = 0;

// asctime() text of the local time (it ends with its own newline).
void local_time_text(char* out, size_t n) {
    std::time_t now = std::time(nullptr);
    std::tm tm_now{};
    localtime_r(&now, &tm_now);
    char buf[64];
    // The text's own newline stays in, so each record breaks after the time.
    if (!asctime_r(&tm_now, buf)) buf[0] = 0;
    std::snprintf(out, n, "%s", buf);
}

void append_line(const char* path, const char* text) {
    // Opening and closing for each record means the text has left the stdio buffer before the call
    // returns.
    if (FILE* f = std::fopen(path, "a+")) {
        std::fputs(text, f);
        std::fclose(f);
    }
}

}  // namespace

int set_console_level(int level) {
    g_console_level = level;
    return 0;
}

void console_line(const char* fmt, ...) {
    if (g_console_level == 0) return;
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
}

namespace {

// One report line: the record format takes the time, file, line, function and message.
void format_record(char* rec, size_t n, const char* record_fmt, const char* file, int line, const char* func,
                   const char* fmt, va_list ap) {
    char msg[512];
    // A message over 511 characters is cut: one of 600 loses its last 89.
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    char when[64];
    local_time_text(when, sizeof when);
    std::snprintf(rec, n, record_fmt, when, file, line, func, msg);
}

}  // namespace

void matrix_error(const char* file, int line, const char* func, const char* fmt, ...) {
    char rec[1024];
    va_list ap;
    va_start(ap, fmt);
    // This call uses up ap, so the console copy below takes the message from rec instead of
    // formatting it again.
    format_record(rec, sizeof rec, "INTERNAL ERROR-TIME:%s - FILE:%s LINE:%d FUNC:%s] == %s\n", file, line, func, fmt, ap);
    va_end(ap);
    append_line("ERROR_LOG", rec);
    // The message is the record's last field.
    const char* msg = std::strstr(rec, "] == ") + 5;
    console_line("[INTERNAL ERROR: FILE:%s LINE:%d FUNC:%s] \n\t\t %s", file, line, func, msg);
}

void matrix_notice(const char* file, int line, const char* func, const char* fmt, ...) {
    char rec[1024];
    va_list ap;
    va_start(ap, fmt);
    format_record(rec, sizeof rec, "INTERNAL INFO-TIME:%s - FILE:%s LINE:%d FUNC:%s] == %s\n", file, line, func, fmt, ap);
    va_end(ap);
    // Passing rec through "%s" keeps a percent sign in the message from being read as a format.
    console_line("%s", rec);
    append_line("INFO_LOG", rec);
}

void scorer_fatal(const char* file, int line, const char* func, const char* msg) {
    char when[64];
    local_time_text(when, sizeof when);
    char rec[1024];
    std::snprintf(rec, sizeof rec, "ERROR-TIME:%s - FILE:%s LINE:%d FUNC:%s] == %s", when, file, line, func, msg);
    append_line("ERROR_LOG", rec);
}

void check_error(const char* func, int line, const char* msg) {
    console_line("[%s:%d %s] %s\n", func, line, "ERROR", msg);
}

}  // namespace SCORER_NS
