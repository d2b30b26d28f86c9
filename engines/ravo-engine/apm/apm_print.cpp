#include "apm_print.h"

#include <cstdio>

namespace ravo_apm {

void apm_print(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

}  // namespace ravo_apm
