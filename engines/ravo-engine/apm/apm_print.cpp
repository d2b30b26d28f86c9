/*
 * Sends messages to LOGF through a fixed format, so percent signs print literally.
 */
#include "apm_print.h"

#include "ravo_log.h"

namespace ravo_apm {

void apm_print(const char* text) { ::LOGF("%s", text ? text : ""); }

}  // namespace ravo_apm
