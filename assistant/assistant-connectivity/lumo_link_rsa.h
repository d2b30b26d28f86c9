#pragma once
// Cryptographic helpers of the link server: RSA keys from PEM text with PKCS#1 v1.5
// encryption and decryption, and AES-128-CBC (PKCS#7) over byte buffers with a key and IV the
// object holds, on libcrypto. Encryption and decryption refuse to run until both the key and
// the IV have been set: the object holds no key of its own.
#include <cstddef>

#include <openssl/evp.h>

class LumoLinkRSA {
public:
    LumoLinkRSA() = default;
    ~LumoLinkRSA();
    LumoLinkRSA(const LumoLinkRSA&) = delete;
    LumoLinkRSA& operator=(const LumoLinkRSA&) = delete;

    // Creates both cipher contexts; false when that fails.
    bool init_parameter();
    // A public key ("BEGIN PUBLIC KEY") or a private key (PKCS#1 or PKCS#8) read from the
    // zero-terminated PEM text; null unless it is an RSA key. The caller frees it with
    // EVP_PKEY_free.
    static EVP_PKEY* create_rsa(const char* pem, bool is_public);
    // PKCS#1 v1.5; the output length, or -1 (also when `out_capacity` is below the key size).
    static int encrypt_rsa(int length, const unsigned char* data, unsigned char* out, size_t out_capacity,
                           EVP_PKEY* key);
    static int decrypt_rsa(int length, const unsigned char* data, unsigned char* out, size_t out_capacity,
                           EVP_PKEY* key);
    static void print_last_rsa_error(const char* text);

    // Allocate the result with malloc for the caller, who frees it; the result length, or -1.
    int aes_encrypt(const unsigned char* data, int length, unsigned char** out);
    int aes_decrypt(const unsigned char* data, int length, unsigned char** out);
    // 16 random bytes each, allocated with malloc for the caller; false on failure.
    static bool generate_aes_key(unsigned char** key, unsigned char** iv);
    // Copy 16 bytes; any other length is ignored. Both return 0.
    int set_aes_key(const unsigned char* key, size_t length);
    int set_aes_iv(const unsigned char* iv, size_t length);

private:
    int aes_run(const unsigned char* data, int length, unsigned char** out, bool encrypt);
    unsigned char m_aes_key[16] = {};
    unsigned char m_aes_iv[16] = {};
    bool m_key_set = false;
    bool m_iv_set = false;
    EVP_CIPHER_CTX* m_encrypt_ctx = nullptr;
    EVP_CIPHER_CTX* m_decrypt_ctx = nullptr;
};
