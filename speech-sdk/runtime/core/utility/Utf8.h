#pragma once
// Strict UTF-8 checks and repair for texts handed to an application, shared by both layers (header
// only, so that the assistant's runtime needs no link to the speech runtime for it).
#include <cstddef>
#include <string>

namespace zqs {
namespace utf8 {

// Length of the strict UTF-8 sequence at p (at most n bytes), 0 when none starts there: no
// overlong forms, no surrogates, nothing past U+10FFFF.
inline size_t sequenceAt(const unsigned char* p, size_t n) {
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    size_t length = 0;
    unsigned least = 0;
    unsigned code = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2, least = 0x80, code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3, least = 0x800, code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4, least = 0x10000, code = c & 0x07;
    } else {
        return 0;
    }
    if (n < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

inline bool isValid(const char* bytes, size_t length) {
    if (!bytes) return length == 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < length;) {
        const size_t k = sequenceAt(p + i, length - i);
        if (k == 0) return false;
        i += k;
    }
    return true;
}

// The text with one U+FFFD for every byte that starts no sequence; valid text as it is.
inline std::string repaired(const std::string& text) {
    if (isValid(text.data(), text.size())) return text;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size();) {
        const size_t k = sequenceAt(p + i, text.size() - i);
        if (k > 0) {
            out.append(text, i, k);
            i += k;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

}  // namespace utf8
}  // namespace zqs
