/*
 * Computes a raw MD5 digest with mbedTLS and, as a separate step, spells bytes as hex text. Both
 * methods clear the whole output first, so unused bytes stay zero.
 */
#include "ravo_md5.h"
#include "ravo_log.h"

#include <mbedtls/md5.h>

#include <cstdio>
#include <cstring>

namespace namespace_ravo {

int PKI::Encode_MD5(const char* data, int data_len, char* out, int out_len) {
    if (out != nullptr && out_len > 0) std::memset(out, 0, static_cast<size_t>(out_len));
    if (out_len <= 16 || out == nullptr) {
        ::LOGF("olen is over\n");
        return -1;
    }
    // Null data or a negative length is hashed as empty input, not refused.
    if (data == nullptr || data_len < 0) data_len = 0;
    unsigned char digest[16];
    mbedtls_md5_ret(reinterpret_cast<const unsigned char*>(data ? data : ""),
                    static_cast<size_t>(data_len), digest);
    std::memcpy(out, digest, 16);
    return 16;
}

int PKI::MiWen2Str(const char* bytes, int len, char* text, int text_len) {
    static const char kHex[] = "0123456789abcdef";
    if (text != nullptr && text_len > 0) std::memset(text, 0, static_cast<size_t>(text_len));
    if (len <= 0 || bytes == nullptr || text == nullptr) return 2 * len;
    // Both digits of a byte must fit. With text_len 33, 16 bytes fill 32 places and the last zero
    // terminates the text; with 32 there is no terminator.
    for (int i = 0; i < len && 2 * i + 1 < text_len; ++i) {
        // Unsigned, so that bytes from 0x80 up give a table index of 0 to 15.
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        text[2 * i] = kHex[b >> 4];
        text[2 * i + 1] = kHex[b & 0x0F];
    }
    return 2 * len;
}

}  // namespace namespace_ravo
