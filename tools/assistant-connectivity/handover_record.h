#pragma once
// The companion app's hand-over message: the record (8 bytes the device does not read, the
// account id and the ZQUSS cookie, each after its length byte), padded to whole 16-byte
// blocks, AES-128-CBC encrypted with the shared key and IV and sent as standard Base64.
#include <cstddef>
#include <string>

#include "zlumo_link_util.h"

namespace linkwriter {

// How the sender fills the last block: zeros to its end (none when the record fills it), or
// PKCS#7 (always 1 to 16 bytes).
enum class Padding { kZeros, kPkcs7 };

inline std::string handover_record(const std::string& id, const std::string& zquss,
                                   const std::string& unread = std::string(8, '\x5a')) {
    std::string bytes = unread.substr(0, 8);
    bytes.resize(8, '\0');
    bytes += static_cast<char>(id.size());
    bytes += id;
    bytes += static_cast<char>(zquss.size());
    bytes += zquss;
    return bytes;
}

inline std::string pad_record(const std::string& bytes, Padding padding) {
    std::string padded = bytes;
    if (padding == Padding::kZeros) {
        padded.resize((bytes.size() + 15) / 16 * 16, '\0');
    } else {
        const size_t n = 16 - bytes.size() % 16;
        padded.append(n, static_cast<char>(n));
    }
    return padded;
}

// The ciphertext bytes (before Base64) of the padded record; empty when the key or IV is not
// 16 bytes.
inline std::string encrypt_record(const std::string& padded, const std::string& key, const std::string& iv) {
    if (key.size() != 16 || iv.size() != 16 || padded.size() % 16 != 0) return std::string();
    zlumo::CRijndael cipher;
    cipher.MakeKey(reinterpret_cast<const unsigned char*>(key.data()), reinterpret_cast<const unsigned char*>(iv.data()),
                   16, 16);
    std::string out(padded.size(), '\0');
    cipher.Encrypt(reinterpret_cast<const unsigned char*>(padded.data()), reinterpret_cast<unsigned char*>(&out[0]),
                   padded.size(), zlumo::CRijndael::CBC);
    return out;
}

inline std::string base64(const std::string& bytes) {
    return zlumo::base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// The message as sent: Base64 of the encrypted, padded record bytes.
inline std::string handover_message(const std::string& record_bytes, const std::string& key, const std::string& iv,
                                    Padding padding = Padding::kZeros) {
    return base64(encrypt_record(pad_record(record_bytes, padding), key, iv));
}

}  // namespace linkwriter
