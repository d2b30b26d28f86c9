/*
 * Writes log records to a file in the current directory and, for some kinds, echoes them to the
 * console. log_record formats the message, adds time and place and appends it; console_line prints
 * only while the console level is not 0.
 */
#include "Log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace SPEECH {

namespace {
int g_console_level = 0;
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
    std::fflush(stdout);
}

void log_record(LogKind kind, const char* file, int line, const char* func, const char* fmt, ...) {
    FILE* fp = std::fopen(kind == kLogInternalInfo ? "INFO_LOG" : "ERROR_LOG", "a+");
    if (fp == nullptr) return;  // a library never ends its host over a log file

    // Longer messages are cut to 511 characters plus the terminator.
    char msg[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);

    // The reentrant forms give the same text as asctime(localtime(time)).
    std::time_t now = std::time(nullptr);
    std::tm tm_now{};
    // asctime_r ends its text with a newline, so a record breaks after the time.
    char when[64] = "";
    if (localtime_r(&now, &tm_now) == nullptr || asctime_r(&tm_now, when) == nullptr) when[0] = '\0';

    switch (kind) {
        case kLogInternalError:
            std::fprintf(fp, "INTERNAL ERROR-TIME:%s - FILE:%s LINE:%d FUNC:%s] == %s\n", when, file, line, func, msg);
            console_line("[INTERNAL ERROR: FILE:%s LINE:%d FUNC:%s] \n\t\t %s\n", file, line, func, msg);
            break;
        case kLogError:
            // This kind goes to the file alone and gets no newline of its own; the caller's
            // message has to bring one.
            std::fprintf(fp, "ERROR-TIME:%s - FILE:%s LINE:%d FUNC:%s] == %s", when, file, line, func, msg);
            break;
        case kLogInternalInfo:
            console_line("INTERNAL INFO-TIME:%s - FILE:%s LINE:%d FUNC:%s] == %s\n", when, file, line, func, msg);
            std::fprintf(fp, "INTERNAL INFO-TIME:%s - FILE:%s LINE:%d FUNC:%s] == %s\n", when, file, line, func, msg);
            break;
    }
    std::fclose(fp);
}

}  // namespace SPEECH
