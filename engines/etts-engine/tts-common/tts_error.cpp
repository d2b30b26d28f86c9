/*
 * Prints the engine's diagnostics and measures single time intervals. Both print functions share
 * g_log_level and return at once while it is 0. The interval calls work on a caller's time_used
 * record: time_set_start_time_value sets a mark, and time_calc_time_interval uses it up, so each
 * measurement needs a new mark.
 */
#include "tts_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sys/time.h>

time_used* g_time_used = nullptr;

namespace {

constexpr int kMaxLine = 999;

// Appends text to the line, cutting at the line limit.
void put(char* line, int& len, const char* text, int n) {
    // Keeps len at 999 or below, so the closing zero always has a byte. With len at 990, a text of
    // 20 characters is cut to 9.
    if (n > kMaxLine - len) n = kMaxLine - len;
    if (n <= 0) return;
    memcpy(line + len, text, static_cast<size_t>(n));
    len += n;
}

int g_log_level = 0;

// This is calendar time, which can be set back while an interval runs; time_calc_time_interval
// checks for that.
double wall_seconds() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

}  // namespace

int ttsSetLogLevel(int level) {
    g_log_level = level;
    return 0;
}

void ttsLOG(const char* format, ...) {
    if (g_log_level == 0 || format == nullptr) return;
    va_list ap;
    va_start(ap, format);
    vprintf(format, ap);
    va_end(ap);
    fflush(stdout);
}

// Expands the format by hand into one bounded line. A conversion outside %c, %d, %f and %s takes
// no argument, so "%5d" prints as written and a later conversion would receive the argument meant
// for it.
void ttsERROR(int nerrorid, const char* pfunctionname, const char* format, ...) {
    if (g_log_level == 0) return;
    char line[kMaxLine + 1];
    char tmp[512];
    int len = 0;
    int n = snprintf(tmp, sizeof tmp, "ERROR [+%d] ", nerrorid);
    put(line, len, tmp, n);
    if (pfunctionname) put(line, len, pfunctionname, static_cast<int>(strlen(pfunctionname)));
    va_list ap;
    va_start(ap, format);
    for (const char* p = format ? format : ""; *p; ++p) {
        if (*p != '%') {
            put(line, len, p, 1);
            continue;
        }
        if (p[1] == '\0') break;  // a trailing % is dropped
        ++p;
        switch (*p) {
            case 'c': {
                char c = static_cast<char>(va_arg(ap, int));
                put(line, len, &c, 1);
                break;
            }
            case 'd':
                n = snprintf(tmp, sizeof tmp, "%d", va_arg(ap, int));
                put(line, len, tmp, n);
                break;
            case 'f':
                // Narrowing to float limits the precision: 123456789.0 prints as 123456792.000000.
                n = snprintf(tmp, sizeof tmp, "%f", static_cast<double>(static_cast<float>(va_arg(ap, double))));
                put(line, len, tmp, n);
                break;
            case 's': {
                const char* s = va_arg(ap, const char*);
                if (!s) s = "(null)";
                put(line, len, s, static_cast<int>(strlen(s)));
                break;
            }
            default:  // other conversions print as written
                put(line, len, p - 1, 2);
                break;
        }
    }
    va_end(ap);
    line[len] = '\0';
    printf("%s\n", line);
    fflush(stdout);
}

void time_Init(time_used*) {}
void time_module_begin(time_used*, int) {}
void time_module_end(time_used*, int) {}
void time_output_toFile(time_used*) {}

void time_set_start_time_value(time_used* t) {
    if (!t) return;
    t->db_start_time = wall_seconds();
    t->flag_time_interval = 1;
}

int time_calc_time_interval(time_used* t, double& seconds) {
    if (!t || !t->flag_time_interval) return -1;
    // The mark is cleared before the clock is checked, so a failed reading uses it up too. On -1
    // the caller's seconds stay unchanged.
    t->flag_time_interval = 0;
    double now = wall_seconds();
    if (now < t->db_start_time) return -1;
    seconds = now - t->db_start_time;
    return 0;
}

int time_init_time_interval(time_used* t) {
    if (!t) return -1;
    t->flag_time_interval = 0;
    return 0;
}
