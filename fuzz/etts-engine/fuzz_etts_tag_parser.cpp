// The inline tag parser and punctuation lookup over arbitrary text.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tag_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text.push_back('\0');
    static char tag[256], value[3840];
    std::vector<char> target(text.size() + 1);
    char* p = &text[0];
    // Walk the text tag by tag as the English front end steps over tags.
    while (p && *p) {
        char* next = ParseTag(p, tag, value, target.data());
        etts::GetPuncType(value);
        p = next ? next : p + 1;
    }
    return 0;
}
