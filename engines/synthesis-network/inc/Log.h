#pragma once
// Diagnostic records of the synthesis network runtime: appended to "ERROR_LOG" and
// "INFO_LOG" in the working directory, copied to standard output while the console level is
// raised (0 at start, silent: a library linked into an application writes nothing to its
// standard output by default). Reporting never stops the program; a log file that cannot be
// opened drops the record.

namespace SPEECH {

enum LogKind { kLogInternalError = 0, kLogError = 1, kLogInternalInfo = 2 };

// Writes one record; the message is formatted into 512 characters (longer ones are cut).
void log_record(LogKind kind, const char* file, int line, const char* func, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));

// Level of the console copies and of the runtime's plain diagnostic lines; 0 = silent.
// Returns 0.
int set_console_level(int level);
// Prints the formatted text on standard output while the console level is non-zero.
void console_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace SPEECH

// FILE names the reporting source relative to the library root; each source defines
// ZL_SN_LOG_FILE before including this header when it reports.
#define LOG_INTERNAL_ERROR(...) \
    ::SPEECH::log_record(::SPEECH::kLogInternalError, ZL_SN_LOG_FILE, __LINE__, __func__, __VA_ARGS__)
#define LOG_ERROR(...) ::SPEECH::log_record(::SPEECH::kLogError, ZL_SN_LOG_FILE, __LINE__, __func__, __VA_ARGS__)
#define LOG_INTERNAL_INFO(...) \
    ::SPEECH::log_record(::SPEECH::kLogInternalInfo, ZL_SN_LOG_FILE, __LINE__, __func__, __VA_ARGS__)

// The same with a fixed line, where the record's place is part of the log form callers know.
#define LOG_INTERNAL_ERROR_AT(line, ...) \
    ::SPEECH::log_record(::SPEECH::kLogInternalError, ZL_SN_LOG_FILE, line, __func__, __VA_ARGS__)
#define LOG_ERROR_AT(line, ...) ::SPEECH::log_record(::SPEECH::kLogError, ZL_SN_LOG_FILE, line, __func__, __VA_ARGS__)
#define LOG_INTERNAL_INFO_AT(line, ...) \
    ::SPEECH::log_record(::SPEECH::kLogInternalInfo, ZL_SN_LOG_FILE, line, __func__, __VA_ARGS__)
