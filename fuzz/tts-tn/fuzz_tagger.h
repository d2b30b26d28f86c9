#pragma once
// A tagger for the normaliser's fuzz targets: every character a word; tags cycle so that the
// numbers the context readers test come up.
#include <cstdint>
#include <cstring>

#include "pos_token.h"

inline int fuzz_tag(void*, const char* text, pos_token_t* tokens, int capacity, int type) {
    if (!text || !tokens || type != 1) return 0;
    int n = 0;
    for (const char* p = text; *p; ++n) {
        int len = static_cast<unsigned char>(*p) >= 0x80 && p[1] ? 2 : 1;
        if (n >= capacity) return 0;
        memcpy(tokens[n].buffer, p, static_cast<size_t>(len));
        tokens[n].buffer[len] = '\0';
        tokens[n].type = static_cast<uint32_t>(20 + static_cast<unsigned char>(*p) % 10);
        p += len;
    }
    return n;
}
