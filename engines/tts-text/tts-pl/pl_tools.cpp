#include "pl_tools.h"

#include <cstdio>
#include <cstring>

namespace etts {

char* col_cpy(char*& p, const char* src) {
    char* start = p;
    size_t n = strlen(src) + 1;
    memcpy(p, src, n);
    p += n;
    return start;
}

char* col_cpy(char*& p, int num) {
    char text[16];
    snprintf(text, sizeof text, "%d", num);
    return col_cpy(p, text);
}

}  // namespace etts
