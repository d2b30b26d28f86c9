// The link server's package header and its RSA and AES helpers.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <gtest/gtest.h>

#include "link_support.h"
#include "link_package.h"
#include "lumo_link_applayer.h"
#include "lumo_link_rsa.h"

namespace {

using Package = lumoLink::LumoLinkAppLayerPackageProcess;

// The length field goes in as given, so a test can claim a size that its bytes do not have. The
// version is fixed at 7, which the unpack test reads back.
std::string package(uint32_t length_field, uint32_t command, const std::string& payload, uint16_t magic = 0x9988) {
    return linkwriter::link_package(length_field, command, payload, 7, magic);
}

// The pointer is good only while the string lives, so the tests pass named strings.
const unsigned char* bytes_of(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

TEST(LinkPackage, OutgoingPackageMatchesGoldenBytes) {
    unsigned char buffer[1024];
    // 26 is the 24-byte header plus the two bytes of "hi".
    ASSERT_EQ(Package::pack_send_package_buffer(buffer, sizeof(buffer), "hi", 1002), 26);
    // Numbers lie low byte first: the magic 0x9988 starts as 88 99, and command 1002, 0x03EA, is
    // EA 03 at offset 8.
    const unsigned char expected[26] = {0x88, 0x99, 3, 0, 2, 0, 0, 0, 0xEA, 0x03, 0, 0, 1, 0, 0, 0, 0, 0,
                                        0,    0,    0, 0, 1, 0, 'h', 'i'};
    EXPECT_EQ(memcmp(buffer, expected, sizeof(expected)), 0);
    // The header counts against the buffer: 24 + 1000 fills 1024 exactly, and one byte more gives
    // -1 rather than a cut package.
    EXPECT_EQ(Package::pack_send_package_buffer(buffer, sizeof(buffer), std::string(1000, 'p'), 0), 1024);
    EXPECT_EQ(Package::pack_send_package_buffer(buffer, sizeof(buffer), std::string(1001, 'p'), 0), -1);
    EXPECT_EQ(Package::pack_send_package_buffer(buffer, 25, "hi", 0), -1);
}

TEST(LinkPackage, UnpackReadsTheTotalLengthAndStopsAtZero) {
    // The second package has five payload bytes, a zero and a letter after "abc", so its total is
    // 24 + 5 = 29.
    std::string two = package(24, 1001, "") + package(29, 5, std::string("abc\0z", 5));
    size_t consumed = 0;
    std::string text;
    uint32_t command = 0;
    ASSERT_TRUE(Package::unpack_received_package_buffer(bytes_of(two), two.size(), consumed, text, command));
    EXPECT_EQ(consumed, 24u);
    EXPECT_EQ(command, 1001u);
    EXPECT_EQ(text, "");
    EXPECT_EQ(Package::_m_version.load(), 7);
    // The second call starts where the first said it ended, at 24. consumed covers all 29 bytes
    // although the text stops at the zero; advancing by the text's size would land inside the
    // package.
    ASSERT_TRUE(Package::unpack_received_package_buffer(bytes_of(two) + 24, two.size() - 24, consumed, text, command));
    EXPECT_EQ(consumed, 29u);
    EXPECT_EQ(command, 5u);
    EXPECT_EQ(text, "abc");
}

TEST(LinkPackage, BadHeadersAreTold) {
    // The length field is judged by itself: 23 is less than a header and bad, 1025 is too long
    // although only 24 bytes are there, and 30 with 27 bytes present means that more must come.
    struct Case {
        std::string bytes;
        Package::Status status;
    } cases[] = {
        {package(24, 1, ""), Package::Status::kComplete},
        {package(24, 1, "").substr(0, 23), Package::Status::kIncomplete},
        {package(30, 1, "abc"), Package::Status::kIncomplete},
        {package(24, 1, "", 0x8899), Package::Status::kBad},
        {package(23, 1, ""), Package::Status::kBad},
        {package(1025, 1, ""), Package::Status::kTooLong},
        {package(0xFFFFFFFF, 1, ""), Package::Status::kTooLong},
        {package(1024, 1, std::string(1000, 'x')), Package::Status::kComplete},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Package::check_package(bytes_of(c.bytes), c.bytes.size()), c.status) << c.bytes.size();
        size_t consumed = 0;
        std::string text;
        uint32_t command = 0;
        // Unpacking must agree with check_package: it succeeds for a complete package and for no
        // other status.
        EXPECT_EQ(Package::unpack_received_package_buffer(bytes_of(c.bytes), c.bytes.size(), consumed, text, command),
                  c.status == Package::Status::kComplete);
    }
    Package::Header h;
    std::string wrong = package(24, 1, "", 0x1234);
    EXPECT_FALSE(Package::unpack_header(bytes_of(wrong), wrong.size(), h));
    EXPECT_EQ(Package::big_little_enian_uint16(0x1234), 0x3412);
    EXPECT_EQ(Package::big_little_enian_uint32(0x12345678u), 0x78563412u);
}

struct KeyPair {
    std::string public_pem, private_pem;
};

// Both strings stay empty when the key cannot be made, which the caller checks first. The 256-byte
// sizes in the RSA test rest on the 2048 bits chosen here.
KeyPair make_key_pair() {
    KeyPair pair;
    EVP_PKEY* key = EVP_RSA_gen(2048);
    if (!key) return pair;
    BIO* pub = BIO_new(BIO_s_mem());
    BIO* priv = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(pub, key);
    // With no cipher and no passphrase the private key is written as plain PEM, so create_rsa
    // needs no password to read it.
    PEM_write_bio_PrivateKey(priv, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    // BIO_get_mem_data points into the BIO's own memory, with no closing zero, so the text is
    // copied by length before BIO_free releases it.
    long n = BIO_get_mem_data(pub, &data);
    pair.public_pem.assign(data, static_cast<size_t>(n));
    n = BIO_get_mem_data(priv, &data);
    pair.private_pem.assign(data, static_cast<size_t>(n));
    BIO_free(pub);
    BIO_free(priv);
    EVP_PKEY_free(key);
    return pair;
}

TEST(LinkRsa, PemKeysEncryptAndDecrypt) {
    KeyPair pair = make_key_pair();
    ASSERT_FALSE(pair.public_pem.empty());
    EVP_PKEY* pub = LumoLinkRSA::create_rsa(pair.public_pem.c_str(), true);
    EVP_PKEY* priv = LumoLinkRSA::create_rsa(pair.private_pem.c_str(), false);
    ASSERT_NE(pub, nullptr);
    ASSERT_NE(priv, nullptr);
    const std::string secret = "the session key";
    unsigned char sealed[256], opened[256];
    int n = LumoLinkRSA::encrypt_rsa(static_cast<int>(secret.size()), bytes_of(secret), sealed, sizeof(sealed), pub);
    ASSERT_EQ(n, 256);
    int m = LumoLinkRSA::decrypt_rsa(n, sealed, opened, sizeof(opened), priv);
    ASSERT_EQ(m, static_cast<int>(secret.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(opened), static_cast<size_t>(m)), secret);
    // Too small an output, and a tampered ciphertext.
    EXPECT_EQ(LumoLinkRSA::encrypt_rsa(3, sealed, opened, 100, pub), -1);
    sealed[10] ^= 1;
    EXPECT_EQ(LumoLinkRSA::decrypt_rsa(n, sealed, opened, sizeof(opened), priv), -1);
    EXPECT_NE(linktest::log_text().find("Private Decrypt failed RSA ERROR: "), std::string::npos);
    EVP_PKEY_free(pub);
    EVP_PKEY_free(priv);
}

TEST(LinkRsa, TextThatIsNoKeyGivesNull) {
    EXPECT_EQ(LumoLinkRSA::create_rsa("not a key", true), nullptr);
    EXPECT_EQ(LumoLinkRSA::create_rsa("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", true), nullptr);
    EXPECT_EQ(LumoLinkRSA::create_rsa(nullptr, false), nullptr);
    EXPECT_NE(linktest::log_text().find("FAILED TO CREATE RSA"), std::string::npos);
    EXPECT_NE(linktest::log_text().find("FAILED TO CREATE KEY BIO"), std::string::npos);
}

TEST(LinkRsa, AesRoundTripAndKeyLengths) {
    LumoLinkRSA rsa;
    ASSERT_TRUE(rsa.init_parameter());
    const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const unsigned char iv[16] = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    unsigned char* out = nullptr;
    // No key is held until one is set.
    EXPECT_EQ(rsa.aes_encrypt(key, 16, &out), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(rsa.set_aes_key(key, 16), 0);
    EXPECT_EQ(rsa.set_aes_iv(iv, 16), 0);
    int n = rsa.aes_encrypt(key, 16, &out);
    // Sixteen bytes fill a block, so the padding takes a second one and 32 come out.
    ASSERT_EQ(n, 32);
    std::vector<unsigned char> first(out, out + n);
    unsigned char* plain = nullptr;
    ASSERT_EQ(rsa.aes_decrypt(out, n, &plain), 16);
    EXPECT_EQ(memcmp(plain, key, 16), 0);
    free(out);
    free(plain);
    // A 15-byte key is ignored: the same ciphertext comes out.
    EXPECT_EQ(rsa.set_aes_key(iv, 15), 0);
    // set_aes_key returned 0 for the short key too, so only the ciphertext shows which key is
    // held.
    ASSERT_EQ(rsa.aes_encrypt(key, 16, &out), 32);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 32), first);
    free(out);
    // A damaged padding fails cleanly.
    std::vector<unsigned char> broken = first;
    // The last block holds only padding, and a change to a CBC block garbles its whole plaintext.
    // Key, IV and text are fixed, so each run gives the same result.
    broken[31] ^= 0x55;
    EXPECT_EQ(rsa.aes_decrypt(broken.data(), 32, &plain), -1);
    // plain still held the pointer freed above, so null here shows that a failed call resets it.
    EXPECT_EQ(plain, nullptr);
    unsigned char *k = nullptr, *v = nullptr;
    // Both buffers belong to the caller, who releases them with free().
    ASSERT_TRUE(LumoLinkRSA::generate_aes_key(&k, &v));
    EXPECT_NE(memcmp(k, v, 16), 0);
    free(k);
    free(v);
}

}  // namespace
