/*
 * Checks the MD5 digest and its conversion to hexadecimal text. Encode_MD5 writes 16 raw bytes and
 * MiWen2Str turns them into lower-case digits, so the known digests test the two together. The
 * limits of both output buffers are then tested apart.
 */
#include "ravo_md5.h"
#include "engine_log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string digest_text(const std::string& data) {
    namespace_ravo::PKI pki;
    // One byte more than the digest, because a buffer of exactly 16 is refused.
    char digest[17];
    EXPECT_EQ(pki.Encode_MD5(data.data(), static_cast<int>(data.size()), digest, sizeof digest), 16);
    char text[33];
    EXPECT_EQ(pki.MiWen2Str(digest, 16, text, sizeof text), 32);
    return text;
}

// The lengths matter as well as the texts. MD5 works on blocks of 64 bytes and appends at least 9,
// so the 62-character input needs a second block for its padding alone, and the 80-character one
// has data in two.
TEST(Md5, Rfc1321Suite) {
    struct Case {
        std::string in;
        const char* md5;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) EXPECT_EQ(digest_text(c.in), c.md5) << c.in;
}

TEST(Md5, OutputLimits) {
    EngineLogOn log_on;  // the engine's lines are read below
    namespace_ravo::PKI pki;
    char out[16];
    std::memset(out, 'x', sizeof out);
    testing::internal::CaptureStdout();
    EXPECT_EQ(pki.Encode_MD5("abc", 3, out, sizeof out), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ravo_line("olen is over\n"));
    EXPECT_EQ(std::string(out, sizeof out), std::string(16, '\0'));  // cleared

    // 0x0A needs its leading zero, and 0xFF is negative where char is signed, so it must not widen
    // to more than two digits.
    const char bytes[] = {0x0A, static_cast<char>(0xFF)};
    char text[8];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(pki.MiWen2Str(bytes, 2, text, sizeof text), 4);
    EXPECT_STREQ(text, "0aff");
    // Never written past the text buffer, even for a longer input.
    char small[5];
    std::memset(small, 'x', sizeof small);
    // With room for 3, one digit pair and the terminator are written and the last two bytes keep
    // their x. The result is still 4, the length of the full text, so it does not tell how much
    // was stored.
    EXPECT_EQ(pki.MiWen2Str(bytes, 2, small, 3), 4);
    EXPECT_EQ(std::string(small, 5), std::string("0a\0xx", 5));
    EXPECT_EQ(pki.MiWen2Str(bytes, 0, text, sizeof text), 0);
    EXPECT_EQ(text[0], '\0');
}

}  // namespace
