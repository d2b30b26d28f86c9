/*
 * Turns bytes into Base64 text and back, six bits at a time, with one alphabet for both
 * directions.
 */
#include "core/utility/StatisticUploaders/base64.h"

namespace zqs {

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kAlphabet. Any other character, "=" included, gives -1, which ends the decoding.
int valueOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

std::string base64Encode(const unsigned char* bytes, size_t length) {
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < length; i += 3) {
        unsigned v = static_cast<unsigned>(bytes[i]) << 16 | static_cast<unsigned>(bytes[i + 1]) << 8 | bytes[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes are left over. The single byte 0x4D gives v = 0x4D0000, so indices 19 and
    // 16 and the text "TQ==".
    if (i < length) {
        unsigned v = static_cast<unsigned>(bytes[i]) << 16;
        if (i + 1 < length) v |= static_cast<unsigned>(bytes[i + 1]) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < length ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string base64Decode(const std::string& text) {
    std::string out;
    unsigned accumulator = 0;
    int bits = 0;
    for (char c : text) {
        int v = valueOf(c);
        if (v < 0) break;
        accumulator = (accumulator << 6) | static_cast<unsigned>(v);
        bits += 6;
        // At most one byte becomes complete per character. In "TQ==", 12 bits are in after "Q": 8
        // go out, and the 4 left over are dropped at the "=".
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((accumulator >> bits) & 0xFF);
        }
    }
    return out;
}

}  // namespace zqs
