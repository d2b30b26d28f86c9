// The module's own diagnostics: plain lines on standard output.
#pragma once

namespace ravo_apm {

void apm_print(const char* text);

}  // namespace ravo_apm
