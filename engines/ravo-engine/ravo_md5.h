#pragma once
// MD5 digest (RFC 1321) and its lowercase hexadecimal text, for the resource container's
// integrity check. The digest catches damaged data; it authenticates nothing.

namespace namespace_ravo {

class PKI {
public:
    // Clears out_len bytes of out and writes the 16-byte digest of data_len bytes of data.
    // Returns 16; -1 (after printing "olen is over") when out_len is 16 or less.
    int Encode_MD5(const char* data, int data_len, char* out, int out_len);
    // Clears text_len bytes of text, then writes each byte as two lowercase hex digits.
    // Returns 2 * len; never writes past text_len (digits that do not fit are dropped).
    int MiWen2Str(const char* bytes, int len, char* text, int text_len);
};

}  // namespace namespace_ravo
