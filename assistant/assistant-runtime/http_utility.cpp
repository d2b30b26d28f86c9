// Single DES is kept for the old modes the helpers offer; OpenSSL 3 marks its API deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "http_utility.h"

#include <sys/random.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <sstream>

#include <openssl/des.h>
#include <openssl/evp.h>

#include "lumo_global.h"
#include "lumo_log.h"

namespace {

// Default stream formatting applies, so a double keeps six significant digits: 1234567.0 becomes
// "1.23457e+06".
template <typename T>
std::string stream_text(T value, const char* invalid) {
    std::ostringstream out;
    out << value;
    if (out.fail()) return invalid;
    return out.str();
}

// Leading blanks are skipped and reading stops at the first character that does not fit: "12abc"
// gives 12. A number too large for T sets the fail bit and gives 0, not the clamped limit the
// stream stored.
template <typename T>
T stream_number(const std::string& text) {
    std::istringstream in(text);
    T value{};
    in >> value;
    if (in.fail()) return T{};
    return value;
}

// Bytes from the operating system's random source.
void random_bytes(unsigned char* out, size_t length) {
    // getrandom may return fewer bytes than asked for, so the loop goes on from where it stopped;
    // a failed call adds nothing and is repeated.
    size_t done = 0;
    while (done < length) {
        ssize_t got = getrandom(out + done, length - done, 0);
        if (got > 0) done += static_cast<size_t>(got);
    }
}

bool is_hex_digit(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// ---- DES

using Block = DES_cblock;

// Cuts the 8-byte key part at offset and fills what the key lacks with zeros: for a 10-byte key,
// offset 8 gives two key bytes and six zeros.
void key_block(const std::string& key, size_t offset, Block& out) {
    memset(out, 0, sizeof(Block));
    if (offset < key.size()) memcpy(out, key.data() + offset, std::min<size_t>(8, key.size() - offset));
}

struct DesKeys {
    DES_key_schedule k1, k2, k3;
};

// Uses the first 8 bytes of the key and sets k1 alone; k2 and k3 stay uninitialised, so such keys
// may go only to the non-triple paths. The unchecked call accepts a key whatever its parity bits.
void single_key(const std::string& key, DesKeys& keys) {
    Block block;
    key_block(key, 0, block);
    DES_set_key_unchecked(&block, &keys.k1);
}

// The key's length decides how the three parts are made. From 24 bytes on they are three
// successive blocks; a 12-byte key gives bytes 0 to 7, then bytes 8 to 11 with four zeros, then
// the first block again.
void triple_key(const std::string& key, DesKeys& keys) {
    Block b1, b2, b3;
    key_block(key, 0, b1);
    if (key.size() >= 16) {
        key_block(key, 8, b2);
        key_block(key, 16, b3);
    } else if (key.size() >= 8) {
        key_block(key, 8, b2);
        key_block(key, 0, b3);
    } else {
        key_block(key, 0, b2);
        key_block(key, 0, b3);
    }
    DES_set_key_unchecked(&b1, &keys.k1);
    DES_set_key_unchecked(&b2, &keys.k2);
    DES_set_key_unchecked(&b3, &keys.k3);
}

// The setting must have exactly the wanted length; otherwise the result is false and out is left
// unwritten, so callers must stop there.
bool setting_bytes(const char* key, size_t length, unsigned char* out) {
    std::string value;
    zlumo::Global::get_instance()->get_parameter(key, value);
    if (value.size() != length) return false;
    memcpy(out, value.data(), length);
    return true;
}

// Fills up to the next multiple of block: 13 bytes with block 8 get three zeros. A length that
// already fits, 0 included, gets none.
std::string zero_padded(const std::string& bytes, size_t block) {
    std::string padded = bytes;
    if (padded.size() % block) padded.append(block - padded.size() % block, '\0');
    return padded;
}

// Each 8-byte block is worked on by itself, without a vector. Padding is not taken off again: 5
// bytes encrypt to 8, and decrypting those gives the 5 bytes followed by three zeros.
std::string des_ecb(const std::string& text, const DesKeys& keys, bool triple, int enc) {
    std::string in = zero_padded(text, 8);
    std::string out(in.size(), '\0');
    for (size_t i = 0; i < in.size(); i += 8) {
        Block src, dst;
        memcpy(src, in.data() + i, 8);
        if (triple) {
            DES_ecb3_encrypt(&src, &dst, const_cast<DES_key_schedule*>(&keys.k1),
                             const_cast<DES_key_schedule*>(&keys.k2),
                             const_cast<DES_key_schedule*>(&keys.k3), enc);
        } else {
            DES_ecb_encrypt(&src, &dst, const_cast<DES_key_schedule*>(&keys.k1), enc);
        }
        memcpy(&out[i], dst, 8);
    }
    return out;
}

std::string des_cbc(const std::string& in_bytes, DesKeys& keys, bool triple, int enc) {
    // The cipher calls write the chaining state back into iv, so every run needs its own copy read
    // fresh from the setting.
    Block iv;
    if (!setting_bytes(zlumo::ZLUMO_DES_IV, 8, iv)) return std::string();
    std::string in = zero_padded(in_bytes, 8);
    std::string out(in.size(), '\0');
    auto src = reinterpret_cast<const unsigned char*>(in.data());
    auto dst = reinterpret_cast<unsigned char*>(&out[0]);
    if (triple) {
        DES_ede3_cbc_encrypt(src, dst, static_cast<long>(in.size()), &keys.k1, &keys.k2, &keys.k3, &iv, enc);
    } else {
        DES_ncbc_encrypt(src, dst, static_cast<long>(in.size()), &keys.k1, &iv, enc);
    }
    return out;
}

std::string des_run(const std::string& text, const std::string& key, int mode, int enc) {
    DesKeys keys;
    switch (mode) {
        case 0:
        case 1:
            single_key(key, keys);
            return des_ecb(text, keys, false, enc);
        case 5:
            triple_key(key, keys);
            return des_ecb(text, keys, true, enc);
        case 2:
        case 6: {
            mode == 2 ? single_key(key, keys) : triple_key(key, keys);
            // The added zero byte marks where the text ends, so 8 bytes of text become 9 and then
            // 16 after padding.
            if (enc == DES_ENCRYPT) return des_cbc(text + std::string(1, '\0'), keys, mode == 6, enc);
            std::string plain = des_cbc(text, keys, mode == 6, enc);
            // Cuts at the first zero byte, which drops end mark and padding together; a text with
            // a zero byte inside comes back only up to it. Without one, find gives npos and the
            // whole text is kept.
            return plain.substr(0, plain.find('\0'));
        }
        // CFB with 8-bit feedback works byte by byte, so the result is as long as the input and
        // needs neither padding nor an end mark.
        case 3: {
            single_key(key, keys);
            Block iv;
            if (!setting_bytes(zlumo::ZLUMO_DES_IV, 8, iv)) return std::string();
            std::string out(text.size(), '\0');
            if (text.empty()) return out;
            DES_cfb_encrypt(reinterpret_cast<const unsigned char*>(text.data()),
                            reinterpret_cast<unsigned char*>(&out[0]), 8,
                            static_cast<long>(text.size()), &keys.k1, &iv, enc);
            return out;
        }
        // A mode without a case, 4 for instance, gives empty text, the same result as a missing
        // vector.
        default:
            return std::string();
    }
}

// Expects input in whole 16-byte blocks, because the cipher's own padding is switched off and the
// final step fails on a remainder; the encrypting caller pads and the decrypting one refuses other
// lengths. Of a longer key the first 16 bytes count.
std::string aes_run(const std::string& in, const std::string& key, bool encrypt) {
    unsigned char iv[16];
    if (key.size() < 16 || !setting_bytes(zlumo::ZLUMO_AES_IV, 16, iv)) return std::string();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return std::string();
    std::string out;
    try {
        // One block more than the input, since the update step may need that much room. If memory
        // runs out, the context has to be freed before the early return.
        out.assign(in.size() + 16, '\0');
    } catch (const std::bad_alloc&) {
        zlumo::LumoLog::log_error(encrypt ? "Unable to allocate memory for encrypt_string"
                                          : "Unable to allocate memory for decrypt_string");
        EVP_CIPHER_CTX_free(ctx);
        return std::string();
    }
    int length = 0, tail = 0;
    auto k = reinterpret_cast<const unsigned char*>(key.data());
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, k, iv, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(&out[0]), &length,
                               reinterpret_cast<const unsigned char*>(in.data()),
                               static_cast<int>(in.size())) == 1 &&
              EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(&out[length]), &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return std::string();
    // Drops the spare block, leaving just the bytes the two steps reported.
    out.resize(static_cast<size_t>(length + tail));
    return out;
}

}  // namespace

std::string HttpUtility::convertToString(int value) { return stream_text(value, "invalid int"); }
std::string HttpUtility::convertToString(long value) { return stream_text(value, "invalid long"); }
std::string HttpUtility::convertToString(double value) { return stream_text(value, "invalid double"); }

std::string HttpUtility::convertToString(long long value) {
    // The longest value, "-9223372036854775808", takes 20 characters and the terminator, well
    // within 32.
    char text[32];
    snprintf(text, sizeof(text), "%lld", value);
    return text;
}

int HttpUtility::convertIntFromString(const std::string& text) { return stream_number<int>(text); }
long HttpUtility::convertLongFromString(const std::string& text) { return stream_number<long>(text); }
long long HttpUtility::converLongLongFromString(const std::string& text) {
    return stream_number<long long>(text);
}
double HttpUtility::convertDoubleFromString(const std::string& text) {
    return stream_number<double>(text);
}

std::string HttpUtility::randomUUID() {
    static const char kDigits[] = "0123456789abcdef";
    unsigned char draws[17];
    random_bytes(draws, sizeof(draws));
    std::string id;
    for (int step = 0; step < 16; ++step) {
        // The remainder lies in 0 to 254, and its two halves give two digits: 167 is 10 and 7, so
        // "a7".
        unsigned r = draws[step] % 255u;
        if (step == 6) {
            id += '4';
            id += kDigits[r % 15];
        } else if (step == 8) {
            // The seventeenth draw serves this digit alone, so it does not depend on the draw
            // behind its neighbour.
            id += "89ab"[draws[16] % 4];
            id += kDigits[r % 15];
        } else {
            id += kDigits[r >> 4];
            id += kDigits[r & 15];
        }
        // Each step adds two digits, so dashes after 4, 6, 8 and 10 steps give the 8-4-4-4-12
        // grouping.
        if (step == 3 || step == 5 || step == 7 || step == 9) id += '-';
    }
    return id;
}

std::string HttpUtility::get_curr_time_ms() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    // Widened before the multiplication, so that the milliseconds fit even where time_t has 32
    // bits.
    return convertToString(static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000);
}

long long HttpUtility::subtract_time(const timeval* from, const timeval* to) {
    if (!from || !to) return -1;
    // The microsecond part may be negative and then borrows from the seconds: from 1 s 900000 µs
    // to 3 s 100000 µs is 2000 - 800 = 1200. An earlier second time gives a negative result, so -1
    // can also be a real difference.
    return (static_cast<long long>(to->tv_sec) - from->tv_sec) * 1000 +
           (static_cast<long long>(to->tv_usec) - from->tv_usec) / 1000;
}

// Every character of separators splits on its own, and empty pieces are dropped: "a,,b;c" with
// ",;" gives a, b and c. Without separators the result is empty, not the whole text.
std::vector<std::string> HttpUtility::split(std::string text, std::string separators) {
    std::vector<std::string> pieces;
    if (separators.empty()) return pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of(separators, start);
        if (end == std::string::npos) end = text.size();
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::string HttpUtility::URLEncode(const std::string& text) {
    std::string out;
    out.reserve(text.size() * 3);
    // Read as unsigned so that the shift below gives 0 to 15 for bytes from 0x80 up too.
    // Everything but ASCII letters and digits is escaped: a space becomes "%20", a hyphen "%2D".
    for (unsigned char c : text) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += static_cast<char>(toHex(c >> 4));
            out += static_cast<char>(toHex(c & 15));
        }
    }
    return out;
}

std::string HttpUtility::URLDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '+') {
            // A plus sign is read as a space, although URLEncode writes a space as "%20".
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() &&
                   is_hex_digit(static_cast<unsigned char>(text[i + 1])) &&
                   is_hex_digit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(fromHex(static_cast<unsigned char>(text[i + 1])) * 16 +
                                     fromHex(static_cast<unsigned char>(text[i + 2])));
            // Skips the two digits; the loop's own step passes the percent sign. An incomplete
            // escape such as "%4G" or a final "%" is copied unchanged.
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Expects 0 to 15 and gives upper-case digits: 11 becomes 'B'.
unsigned char HttpUtility::toHex(unsigned char value) {
    return static_cast<unsigned char>(value > 9 ? value - 10 + 'A' : value + '0');
}

unsigned char HttpUtility::fromHex(unsigned char digit) {
    if (digit >= '0' && digit <= '9') return static_cast<unsigned char>(digit - '0');
    if (digit >= 'A' && digit <= 'F') return static_cast<unsigned char>(digit - 'A' + 10);
    if (digit >= 'a' && digit <= 'f') return static_cast<unsigned char>(digit - 'a' + 10);
    // The same result as for the digit '0', which is why URLDecode tests both characters before it
    // calls this.
    return 0;
}

void HttpUtility::change(char* buffer, int length) {
    if (!buffer) return;
    // Inverting twice restores the bytes, so one call undoes another of the same length.
    for (int i = 0; i < length; ++i) buffer[i] = static_cast<char>(~buffer[i]);
}

std::string HttpUtility::DES_Encrypt(const std::string& text, const std::string& key, int mode) {
    return des_run(text, key, mode, DES_ENCRYPT);
}

std::string HttpUtility::DES_Decrypt(const std::string& text, const std::string& key, int mode) {
    return des_run(text, key, mode, DES_DECRYPT);
}

std::string HttpUtility::AES_CBC_Encrypt(const std::string& text, const std::string& key) {
    std::string in = text;
    in += '\0';
    // The zero byte is added before padding, so a 16-byte text becomes 17 and then 32 bytes.
    return aes_run(zero_padded(in, 16), key, true);
}

// The zeros added when encrypting stay in the result: "Hello" comes back as 16 bytes, 11 of them
// zero.
std::string HttpUtility::AES_CBC_Decrypt(const std::string& text, const std::string& key) {
    if (text.empty() || text.size() % 16) return std::string();
    return aes_run(text, key, false);
}

namespace zlumo {

std::string md5_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1) return "";
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, so that a byte such as 0x0A keeps its leading zero as "0a".
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 15];
    }
    return hex;
}

}  // namespace zlumo
