// The module's own diagnostics: lines of the classic engine's log, silent at its default level.
#pragma once

namespace ravo_apm {

void apm_print(const char* text);

}  // namespace ravo_apm
