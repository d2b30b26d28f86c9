/*
 * Encrypts and decrypts byte buffers on libcrypto, with RSA keys read from PEM text and with
 * AES-128-CBC under a key and IV that the object holds. The RSA side keeps no state: a key comes
 * out of create_rsa and goes through rsa_run in either direction. The AES side needs
 * init_parameter and both setters first, in whatever order, after which aes_run does the work for
 * both directions. The RSA and AES runs report failure as -1.
 */
#include "lumo_link_rsa.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "lumo_log.h"

using zlumo::LumoLog;

// Freeing a null context does nothing, so an object whose init_parameter never ran can be
// destroyed too.
LumoLinkRSA::~LumoLinkRSA() {
    EVP_CIPHER_CTX_free(m_encrypt_ctx);
    EVP_CIPHER_CTX_free(m_decrypt_ctx);
    OPENSSL_cleanse(m_aes_key, sizeof(m_aes_key));
}

bool LumoLinkRSA::init_parameter() {
    // A context that already exists is kept, so a second call creates just what the first could
    // not.
    if (!m_encrypt_ctx) m_encrypt_ctx = EVP_CIPHER_CTX_new();
    if (!m_decrypt_ctx) m_decrypt_ctx = EVP_CIPHER_CTX_new();
    return m_encrypt_ctx && m_decrypt_ctx;
}

EVP_PKEY* LumoLinkRSA::create_rsa(const char* pem, bool is_public) {
    BIO* bio = pem ? BIO_new_mem_buf(pem, -1) : nullptr;
    if (!bio) {
        LumoLog::log_error("FAILED TO CREATE KEY BIO");
        return nullptr;
    }
    EVP_PKEY* key = is_public ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr)
                              : PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    // The PEM readers also accept other key types, such as EC, which would fail later in the RSA
    // calls.
    if (key && EVP_PKEY_base_id(key) != EVP_PKEY_RSA) {
        EVP_PKEY_free(key);
        key = nullptr;
    }
    if (!key) {
        ERR_clear_error();
        LumoLog::log_error("FAILED TO CREATE RSA");
    }
    return key;
}

namespace {

int rsa_run(int length, const unsigned char* data, unsigned char* out, size_t out_capacity, EVP_PKEY* key,
            bool encrypt) {
    // The capacity has to hold a full modulus in both directions: a 2048-bit key needs 256 bytes,
    // even to decrypt to 5 bytes of text.
    if (!key || !data || !out || length < 0 || out_capacity < static_cast<size_t>(EVP_PKEY_get_size(key))) return -1;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    if (!ctx) return -1;
    size_t written = out_capacity;
    bool ok = (encrypt ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_decrypt_init(ctx)) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
              (encrypt ? EVP_PKEY_encrypt(ctx, out, &written, data, static_cast<size_t>(length))
                       : EVP_PKEY_decrypt(ctx, out, &written, data, static_cast<size_t>(length))) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok ? static_cast<int>(written) : -1;
}

}  // namespace

int LumoLinkRSA::encrypt_rsa(int length, const unsigned char* data, unsigned char* out, size_t out_capacity,
                             EVP_PKEY* key) {
    int result = rsa_run(length, data, out, out_capacity, key, true);
    if (result < 0) print_last_rsa_error("PUBLIC ENCRYPT FAILED");
    LumoLog::log_debug("encrypted length [%d]", result);
    return result;
}

int LumoLinkRSA::decrypt_rsa(int length, const unsigned char* data, unsigned char* out, size_t out_capacity,
                             EVP_PKEY* key) {
    int result = rsa_run(length, data, out, out_capacity, key, false);
    if (result < 0) print_last_rsa_error("Private Decrypt failed");
    return result;
}

void LumoLinkRSA::print_last_rsa_error(const char* text) {
    char error[256] = {};
    // This takes the oldest entry of the thread's error queue; the rest is dropped so that it is
    // not reported for a later call.
    ERR_error_string_n(ERR_get_error(), error, sizeof(error));
    ERR_clear_error();
    LumoLog::log_error("%s RSA ERROR: %s\n", text ? text : "", error);
}

int LumoLinkRSA::aes_run(const unsigned char* data, int length, unsigned char** out, bool encrypt) {
    if (!out) return -1;
    *out = nullptr;
    EVP_CIPHER_CTX* ctx = encrypt ? m_encrypt_ctx : m_decrypt_ctx;
    // The upper bound keeps length + 16, the largest possible result, within an int.
    if (!ctx || !m_key_set || !m_iv_set || !data || length < 0 || length > INT32_MAX - 16) return -1;
    // One spare block either way: libcrypto may write a whole block past the input while it
    // holds back the last one.
    auto* buffer = static_cast<unsigned char*>(malloc(static_cast<size_t>(length) + 16));
    if (!buffer) return -1;
    int written = 0, tail = 0;
    // Each run starts again from the stored IV, so nothing carries over between calls. With
    // padding, 16 input bytes encrypt to 32 and 20 bytes also to 32; decryption fails in the final
    // step when the padding does not fit.
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, m_aes_key, m_aes_iv, encrypt ? 1 : 0) == 1 &&
              EVP_CipherUpdate(ctx, buffer, &written, data, length) == 1 &&
              EVP_CipherFinal_ex(ctx, buffer + written, &tail) == 1;
    if (!ok) {
        free(buffer);
        return -1;
    }
    *out = buffer;
    return written + tail;
}

int LumoLinkRSA::aes_encrypt(const unsigned char* data, int length, unsigned char** out) {
    return aes_run(data, length, out, true);
}

int LumoLinkRSA::aes_decrypt(const unsigned char* data, int length, unsigned char** out) {
    return aes_run(data, length, out, false);
}

bool LumoLinkRSA::generate_aes_key(unsigned char** key, unsigned char** iv) {
    if (!key || !iv) return false;
    *key = static_cast<unsigned char*>(malloc(16));
    *iv = static_cast<unsigned char*>(malloc(16));
    if (*key && *iv && RAND_bytes(*key, 16) == 1 && RAND_bytes(*iv, 16) == 1) return true;
    free(*key);
    free(*iv);
    *key = *iv = nullptr;
    return false;
}

int LumoLinkRSA::set_aes_key(const unsigned char* key, size_t length) {
    // A wrong length leaves the former key in force, and the return value does not tell.
    if (key && length == 16) {
        memcpy(m_aes_key, key, 16);
        m_key_set = true;
    }
    return 0;
}

int LumoLinkRSA::set_aes_iv(const unsigned char* iv, size_t length) {
    if (iv && length == 16) {
        memcpy(m_aes_iv, iv, 16);
        m_iv_set = true;
    }
    return 0;
}
