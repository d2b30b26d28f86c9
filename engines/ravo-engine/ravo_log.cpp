/*
 * Turns diagnostic text into "RAVO: ..." lines on standard output, gated by an integer level that
 * is read afresh at each call. One macro body is expanded twice, at global scope over classic_copy
 * and inside ravo_engine over wakeup_copy, so the two function sets behave alike but share no
 * level and no number buffers. A LOG or LOGF call tests its level, builds one line in a stack
 * buffer and hands it to emit, which adds the prefix and the line end. N2S fills a rotating buffer
 * whatever the level is, because its result is an argument evaluated before LOG runs its test.
 * Error prints on its own path but obeys the global level.
 */
#include "ravo_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kJoinBytes = 4096;   // 4095 bytes and the terminator
constexpr int kErrorBytes = 4100;  // one error line of at most 4099 bytes

// State behind one set of log functions. level points at the public debugLevel variable, so a
// direct assignment to that variable and a SetLogLevel call have the same effect.
struct LogCopy {
    int* level;
    // Twenty bytes hold any 32-bit value: "-2147483648" takes 11 characters and the terminator.
    char int_texts[10][20];
    // Holds 29 characters, such as a sign, 21 integer digits, the point and six decimals; snprintf
    // cuts longer texts.
    char real_texts[10][30];
    int int_next = 0;
    int real_next = 0;
};

// A null text prints as an empty one. The line end is added here, so texts should arrive without
// their own.
void emit(const char* text) { std::printf("%s: %s\n", "RAVO", text ? text : ""); }

// Joins up to five texts with sep; only called when the level is non-zero.
void join_and_emit(const char* const* texts, int count, char sep) {
    char line[kJoinBytes];
    // snprintf returns the length the whole text needs, not what was stored, so used can exceed
    // the buffer. A first text of 5000 bytes gives used = 5000, the loop below is skipped and the
    // line keeps 4095 bytes.
    int used = std::snprintf(line, sizeof line, "%s", texts[0] ? texts[0] : "");
    // The bound on used keeps sizeof line - used from wrapping around, since that subtraction is
    // unsigned; at least two bytes are left for each append.
    for (int i = 1; i < count && used < kJoinBytes - 1; ++i) {
        int n = std::snprintf(line + used, sizeof line - used, "%c%s", sep, texts[i] ? texts[i] : "");
        if (n < 0) break;
        used += n;
    }
    emit(line);
}

void format_and_emit(const char* format, va_list ap) {
    char line[kJoinBytes];
    int n = std::vsnprintf(line, sizeof line, format ? format : "", ap);
    if (n < 0) return;
    // The stored length is measured again because n counts the uncut message and may lie beyond
    // the buffer. Trailing line ends go so that emit does not produce blank lines.
    size_t len = std::strlen(line);
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = '\0';
    emit(line);
}

// Returns a pointer into the copy's own ring, so nobody frees it. Slot 9 is followed by slot 0,
// and the eleventh call overwrites the first text.
const char* int_text(LogCopy& c, int value) {
    char* slot = c.int_texts[c.int_next];
    c.int_next = (c.int_next + 1) % 10;
    std::snprintf(slot, sizeof c.int_texts[0], "%d", value);
    return slot;
}

const char* real_text(LogCopy& c, double value) {
    char* slot = c.real_texts[c.real_next];
    c.real_next = (c.real_next + 1) % 10;
    std::snprintf(slot, sizeof c.real_texts[0], "%.6f", value);
    return slot;
}

}  // namespace

int debugLevel = 0;
Error error;

namespace ravo_engine {
int debugLevel = 0;
}

namespace {
// Each copy takes the address of its level variable; the qualified names keep the two variables of
// the same name apart.
LogCopy classic_copy{&::debugLevel, {}, {}};
LogCopy wakeup_copy{&ravo_engine::debugLevel, {}, {}};
}  // namespace

// COPY is the LogCopy the generated functions work on. The LOG overloads with several texts differ
// from the single-text one by their final char separator. They test the level before building the
// array, so a silent call costs one comparison plus the evaluation of its arguments.
#define RAVO_DEFINE_LOG_SET(COPY)                                                           \
    int SetLogLevel(int level) {                                                            \
        *COPY.level = level;                                                                \
        return 0;                                                                           \
    }                                                                                       \
    void LOG(const char* text) {                                                            \
        if (*COPY.level != 0) emit(text);                                                   \
    }                                                                                       \
    void LOG(const char* a, const char* b, char sep) {                                      \
        if (*COPY.level == 0) return;                                                       \
        const char* t[] = {a, b};                                                           \
        join_and_emit(t, 2, sep);                                                           \
    }                                                                                       \
    void LOG(const char* a, const char* b, const char* c, char sep) {                       \
        if (*COPY.level == 0) return;                                                       \
        const char* t[] = {a, b, c};                                                        \
        join_and_emit(t, 3, sep);                                                           \
    }                                                                                       \
    void LOG(const char* a, const char* b, const char* c, const char* d, char sep) {        \
        if (*COPY.level == 0) return;                                                       \
        const char* t[] = {a, b, c, d};                                                     \
        join_and_emit(t, 4, sep);                                                           \
    }                                                                                       \
    void LOG(const char* a, const char* b, const char* c, const char* d, const char* e,    \
             char sep) {                                                                    \
        if (*COPY.level == 0) return;                                                       \
        const char* t[] = {a, b, c, d, e};                                                  \
        join_and_emit(t, 5, sep);                                                           \
    }                                                                                       \
    void LOGF(const char* format, ...) {                                                    \
        if (*COPY.level == 0) return;                                                       \
        va_list ap;                                                                         \
        va_start(ap, format);                                                               \
        format_and_emit(format, ap);                                                        \
        va_end(ap);                                                                         \
    }                                                                                       \
    const char* N2S(int value) { return int_text(COPY, value); }                            \
    const char* N2S(double value) { return real_text(COPY, value); }

RAVO_DEFINE_LOG_SET(classic_copy)

namespace ravo_engine {
RAVO_DEFINE_LOG_SET(wakeup_copy)
}  // namespace ravo_engine

#undef RAVO_DEFINE_LOG_SET

const char* Error::GetLevelInfo(short level) {
    switch (level) {
        case 0: return "REPAIR";
        case 1: return "WARNING";
        case 2: return "SERIOUS";
        case 3: return "HORRIBLE";
        default: return "OK";
    }
}

// The text is checked before the level, so the return value tells whether there was a message, not
// whether it was printed. The test reads the global level; the one in ravo_engine has no influence
// here.
int Error::PrintError(const char* msg, short level) {
    if (msg == nullptr || msg[0] == '\0') return 0;
    if (::debugLevel == 0) return 1;
    char line[kErrorBytes];
    int n = std::snprintf(line, sizeof line, "RAVO: %s  %s\n", GetLevelInfo(level), msg);
    // A cut line has lost its line end, so the last character before the terminator, index 4098,
    // is replaced by one. With level 1 the prefix "RAVO: WARNING  " takes 15 bytes, so messages up
    // to 4083 bytes stay whole.
    if (n >= static_cast<int>(sizeof line)) line[sizeof line - 2] = '\n';  // cut, still one line
    std::fputs(line, stdout);
    return 1;
}

int Error::SetError(const char*, short) { return 1; }
int Error::Free() { return 1; }
