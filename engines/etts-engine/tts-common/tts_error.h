#pragma once
// Result codes of the synthesis engine, its error line and the timing hooks its stages call.

// The engine's exported flat functions keep their plain names.
#define ETTS_EXPORT extern "C" __attribute__((visibility("default")))

enum _TAG_TTS_ERR_CODE {
    TTS_ERR_NONE = 0,
    TTS_ERR_PARTIAL_SYNTH = 1,
    TTS_ERR_CONFIG = 2,
    TTS_ERR_RESOURCE = 3,
    TTS_ERR_HANDLE = 4,
    TTS_ERR_PARMAM = 5,
    TTS_ERR_MEMORY = 6,
    TTS_ERR_TOO_MANY_TEXT = 7,
    TTS_ERR_RUN_TIME = 8,
    TTS_ERR_NO_TEXT = 9,
    TTS_ERR_INIT_STATUS = 11,
};

// Level of the engine's diagnostics; 0 (the start) = silent, so that a library linked into an
// application writes nothing to its standard output. Returns 0.
int ttsSetLogLevel(int level);
// Prints a formatted diagnostic text (debug dumps, tool messages) on standard output while the
// level is non-zero.
void ttsLOG(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes "ERROR [+id] name" and the expanded format (%c %d %f %s) as one line of at most
// 999 characters to standard output while the level is non-zero.
ETTS_EXPORT void ttsERROR(int nerrorid, const char* pfunctionname, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

struct time_used {
    char flag_time_interval;
    double db_start_time;
};

// Hooks the stages call around their steps; they record nothing.
void time_Init(time_used* t);
void time_module_begin(time_used* t, int module_name);
void time_module_end(time_used* t, int module_name);
void time_output_toFile(time_used* t);

void time_set_start_time_value(time_used* t);
// Seconds since the mark; clears the mark. -1 without a mark, on a null record or when the
// clock ran backwards.
int time_calc_time_interval(time_used* t, double& seconds);
int time_init_time_interval(time_used* t);

extern time_used* g_time_used;
