#pragma once
// The scorer's report lines: matrix errors and notices (appended to "ERROR_LOG" / "INFO_LOG"
// in the working directory), the kernel checks' "[func:line ERROR] msg" lines and the model
// reader's records. A report file that cannot be opened only loses its line. The copies meant
// for a console reach standard output only while the console level is raised (0 at start): a
// library linked into an application writes nothing to its standard output by default.
#include "scorer_build.h"

namespace SCORER_NS {

// Level of the console copies; 0 = silent. Returns 0.
int set_console_level(int level);
// Prints the formatted text on standard output while the console level is non-zero.
void console_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// "INTERNAL ERROR-TIME:..." to ERROR_LOG and "[INTERNAL ERROR: ...]" as a console copy.
void matrix_error(const char* file, int line, const char* func, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
// "INTERNAL INFO-TIME:..." as a console copy and to INFO_LOG.
void matrix_notice(const char* file, int line, const char* func, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
// "ERROR-TIME:..." record of a failure that ends the model reader's or the network's call
// (the caller then returns its failure value instead of ending the process).
void scorer_fatal(const char* file, int line, const char* func, const char* msg);
// "[func:line ERROR] msg" as a console copy.
void check_error(const char* func, int line, const char* msg);

}  // namespace SCORER_NS

#define ZL_MATRIX_ERROR(func, ...) ::SCORER_NS::matrix_error("matrix", __LINE__, func, __VA_ARGS__)
#define ZL_MATRIX_NOTICE(func, ...) ::SCORER_NS::matrix_notice("matrix", __LINE__, func, __VA_ARGS__)
#define ZL_SCORER_FATAL(file, func, msg) ::SCORER_NS::scorer_fatal(file, __LINE__, func, msg)
#define ZL_SCORER_NOTICE(file, func, ...) ::SCORER_NS::matrix_notice(file, __LINE__, func, __VA_ARGS__)
