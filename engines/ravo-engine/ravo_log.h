#pragma once
// Diagnostics of the offline recognition engines. Lines are "RAVO: <text>" on standard output
// and appear only while the copy's level is non-zero: at the default level 0 a library linked
// into an application writes nothing to its standard output or error, failures included. Two
// independent copies exist: the global one serves the classic engine and its audio processing
// module, the one in ravo_engine serves the DNN wake-up engine. Both levels start at 0. Not
// thread-safe: the engines are called one at a time under the voice input pipeline's engine
// mutex.

// Level of the classic engine's log; 0 = silent.
extern int debugLevel;

// Sets the classic engine's level; returns 0. Exported.
__attribute__((visibility("default"))) int SetLogLevel(int level);

// Prints "RAVO: text" when the level is non-zero.
void LOG(const char* text);
// Joins the texts with sep between them (at most 4095 bytes kept) and logs the result.
void LOG(const char* a, const char* b, char sep);
void LOG(const char* a, const char* b, const char* c, char sep);
void LOG(const char* a, const char* b, const char* c, const char* d, char sep);
void LOG(const char* a, const char* b, const char* c, const char* d, const char* e, char sep);
// Formats a message (at most 4095 bytes kept, trailing line ends dropped) and logs it; the
// formatting is skipped while the level is 0.
void LOGF(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Decimal ("%d") and six-decimal ("%.6f") texts in ten rotating buffers per overload; a text
// stays valid until ten further calls of the same overload, so use it within one LOG statement.
const char* N2S(int value);
const char* N2S(double value);

// Grades the classic engine's messages. Levels 0..3 are "REPAIR", "WARNING", "SERIOUS" and
// "HORRIBLE"; like every engine line they print only at a non-zero log level.
class Error {
public:
    // The level's name, "OK" for a level outside 0..3.
    static const char* GetLevelInfo(short level);
    // Prints "RAVO: <level name>  <msg>"; 0 for a null or empty text, else 1 (printed or not).
    int PrintError(const char* msg, short level);
    // Kept for callers of the original interface; does nothing, returns 1.
    int SetError(const char* msg, short level);
    int Free();
};

// The classic engine's one error reporter.
extern Error error;

namespace ravo_engine {

// Level of the DNN wake-up engine's log; 0 = silent. Nothing in the library raises it.
extern int debugLevel;

int SetLogLevel(int level);
void LOG(const char* text);
void LOG(const char* a, const char* b, char sep);
void LOG(const char* a, const char* b, const char* c, char sep);
void LOG(const char* a, const char* b, const char* c, const char* d, char sep);
void LOG(const char* a, const char* b, const char* c, const char* d, const char* e, char sep);
void LOGF(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* N2S(int value);
const char* N2S(double value);

}  // namespace ravo_engine
