// Text, time, cipher and JSON helpers.
#include <gtest/gtest.h>

#include <set>

#include "http_utility.h"
#include "lumo_global.h"
#include "lumo_json.h"

namespace {

// Pins the text, time, cipher, JSON and UTF-8 helpers by literal inputs and expected outputs. The
// cipher tests share the Ciphers fixture: the initialization vectors are settings in the
// zlumo::Global singleton, written anew before each of these tests, so a test that needs another
// vector sets it before it encrypts or decrypts. Round trips hold the lengths and the padding,
// published vectors the algorithms themselves. The JSON tests reuse their target variables from
// call to call, so the order of their lines matters: a target's old value shows whether a refusal
// wrote a zero or left it alone.
TEST(HttpUtility, ConversionsFollowStreamRules) {
    EXPECT_EQ(HttpUtility::convertToString(2.5), "2.5");
    // A stream's default precision is six significant digits, so the rest of the number is lost.
    EXPECT_EQ(HttpUtility::convertToString(3.14159265), "3.14159");
    EXPECT_EQ(HttpUtility::convertToString(1e10), "1e+10");
    EXPECT_EQ(HttpUtility::convertToString(-42), "-42");
    EXPECT_EQ(HttpUtility::convertToString(-9000000000LL), "-9000000000");

    // Leading blanks are skipped and text after the number is ignored. The last value does not fit
    // an int and must give 0, where a plain stream extraction would store the largest int.
    const struct { const char* text; int value; } ints[] = {
        {"12abc", 12}, {"abc", 0}, {" 7", 7}, {"", 0}, {"-3x", -3}, {"99999999999", 0}};
    for (const auto& c : ints) EXPECT_EQ(HttpUtility::convertIntFromString(c.text), c.value) << c.text;
    EXPECT_EQ(HttpUtility::converLongLongFromString("9000000000 rest"), 9000000000LL);
    EXPECT_DOUBLE_EQ(HttpUtility::convertDoubleFromString("2.25kg"), 2.25);
}

TEST(HttpUtility, SubtractTimeTruncatesTowardZero) {
    // 3.1 s less 1.9 s is 1200 ms: the microseconds have to borrow from the seconds.
    timeval from{1, 900000}, to{3, 100000};
    EXPECT_EQ(HttpUtility::subtract_time(&from, &to), 1200);
    // 999 microseconds are less than a millisecond in either direction. Rounding down would turn
    // the negative difference into -1, which is also the answer for a null pointer.
    timeval a{5, 0}, b{5, 999};
    EXPECT_EQ(HttpUtility::subtract_time(&a, &b), 0);
    EXPECT_EQ(HttpUtility::subtract_time(&b, &a), 0);
    EXPECT_EQ(HttpUtility::subtract_time(nullptr, &a), -1);
    EXPECT_EQ(HttpUtility::subtract_time(&a, nullptr), -1);
}

TEST(HttpUtility, SplitDropsEmptyPieces) {
    // The second argument is a set of separator characters, not one separator string.
    EXPECT_EQ(HttpUtility::split("a,,b;c,", ",;"), (std::vector<std::string>{"a", "b", "c"}));
    // Without separators the result is empty; the text does not come back as one piece.
    EXPECT_TRUE(HttpUtility::split("abc", "").empty());
    EXPECT_TRUE(HttpUtility::split("", ",").empty());
}

TEST(HttpUtility, UrlEscaping) {
    // The tilde is escaped too, and the hexadecimal digits are upper case. A blank is written as
    // %20, though URLDecode below reads a plus sign as a blank as well.
    EXPECT_EQ(HttpUtility::URLEncode("a~b"), "a%7Eb");
    EXPECT_EQ(HttpUtility::URLEncode("a b/\xE4"), "a%20b%2F%E4");
    EXPECT_EQ(HttpUtility::URLDecode("a%41+b"), "aA b");
    // A percent sign that two hexadecimal digits do not follow stays in the text as it is, along
    // with what comes after it.
    EXPECT_EQ(HttpUtility::URLDecode("100%"), "100%");
    EXPECT_EQ(HttpUtility::URLDecode("x%4"), "x%4");
    EXPECT_EQ(HttpUtility::URLDecode("%zz"), "%zz");
    EXPECT_EQ(HttpUtility::toHex(11), 'B');
    EXPECT_EQ(HttpUtility::fromHex('C'), 12);
    // change() inverts the bits of as many bytes as it is told: 0x0f becomes 0xf0 and 0x00 becomes
    // 0xff, while the third byte, past the length of 2, must stay.
    char bytes[3] = {0x0f, 0x00, 0x55};
    HttpUtility::change(bytes, 2);
    EXPECT_EQ(bytes[0], static_cast<char>(0xf0));
    EXPECT_EQ(bytes[1], static_cast<char>(0xff));
    EXPECT_EQ(bytes[2], 0x55);
}

TEST(HttpUtility, RandomUuidShape) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        std::string id = HttpUtility::randomUUID();
        ASSERT_EQ(id.size(), 36u);
        for (int dash : {8, 13, 18, 23}) EXPECT_EQ(id[dash], '-') << id;
        // In a random UUID this digit is the version, 4. The digit at index 19 starts with the
        // bits 10, which leaves 8, 9, a and b.
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(HttpUtility, Md5HexMatchesTheRfcVectors) {
    EXPECT_EQ(zlumo::md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(zlumo::md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

// Supplies vectors of exactly one block, 16 bytes for AES and 8 for DES. Nothing resets them
// afterwards, so a test outside this fixture must not count on their values.
class Ciphers : public ::testing::Test {
protected:
    void SetUp() override {
        zlumo::Global::get_instance()->set_parameter(zlumo::ZLUMO_AES_IV, std::string("0123456789abcdef"));
        zlumo::Global::get_instance()->set_parameter(zlumo::ZLUMO_DES_IV, std::string("iv-bytes"));
    }
};

TEST_F(Ciphers, AesPadsTheTerminatorAndDecryptsBack) {
    const std::string key = "sixteen byte key";
    // The terminating zero is encrypted with the text: 15 + 1 bytes fill one block, while 16 + 1
    // need a second one, padded with zeros. Decryption does not strip them, so the 16 letters come
    // back with 16 zeros behind them.
    std::string fifteen(15, 'a'), sixteen(16, 'b');
    std::string c15 = HttpUtility::AES_CBC_Encrypt(fifteen, key);
    std::string c16 = HttpUtility::AES_CBC_Encrypt(sixteen, key);
    EXPECT_EQ(c15.size(), 16u);
    EXPECT_EQ(c16.size(), 32u);
    EXPECT_EQ(HttpUtility::AES_CBC_Decrypt(c15, key), fifteen + std::string(1, '\0'));
    EXPECT_EQ(HttpUtility::AES_CBC_Decrypt(c16, key), sixteen + std::string(16, '\0'));
    // Cipher text that is not a whole number of blocks is refused with an empty string, and so is
    // a key of the wrong length in the next line.
    EXPECT_TRUE(HttpUtility::AES_CBC_Decrypt(c15.substr(0, 15), key).empty());
    EXPECT_TRUE(HttpUtility::AES_CBC_Encrypt("x", "short").empty());
}

TEST_F(Ciphers, AesWithoutAnIvSettingRefuses) {
    // Nine bytes instead of 16: the setting is there but unusable, and the result must be empty
    // rather than text encrypted under some other vector.
    zlumo::Global::get_instance()->set_parameter(zlumo::ZLUMO_AES_IV, std::string("too short"));
    EXPECT_TRUE(HttpUtility::AES_CBC_Encrypt("text", "sixteen byte key").empty());
}

TEST_F(Ciphers, DesModesRoundTripWithTheirLengths) {
    const std::string text = "hello des!";  // 10 bytes
    // Modes 0, 1 and 5 fill the 10 bytes up to 16 with zeros and give those zeros back. Modes 2
    // and 6 encrypt the terminator too, 11 bytes filled up to 16, and end the decrypted text at
    // the first zero. Mode 3 works byte by byte, so its length stays 10.
    const struct { int mode; const char* key; size_t cipher_length; std::string plain; } cases[] = {
        {0, "key", 16, text + std::string(6, '\0')},
        {1, "an8bytek-and-more", 16, text + std::string(6, '\0')},
        {2, "key", 16, text},
        {3, "key", 10, text},
        {5, "twenty-four-byte-key-123", 16, text + std::string(6, '\0')},
        {5, "sixteen-byte-key", 16, text + std::string(6, '\0')},
        {6, "key", 16, text},
    };
    for (const auto& c : cases) {
        std::string cipher = HttpUtility::DES_Encrypt(text, c.key, c.mode);
        EXPECT_EQ(cipher.size(), c.cipher_length) << c.mode;
        EXPECT_NE(cipher.substr(0, 8), text.substr(0, 8)) << c.mode;
        EXPECT_EQ(HttpUtility::DES_Decrypt(cipher, c.key, c.mode), c.plain) << c.mode;
    }
    // Mode 4 lies between modes that work, so a check of the range alone would let it through.
    for (int mode : {4, 7, -1}) {
        EXPECT_TRUE(HttpUtility::DES_Encrypt(text, "key", mode).empty()) << mode;
        EXPECT_TRUE(HttpUtility::DES_Decrypt(text, "key", mode).empty()) << mode;
    }
}

TEST_F(Ciphers, TripleDesWithOneRepeatedKeyEqualsSingleDes) {
    // Encrypt-decrypt-encrypt with k1 = k2 = k3 is single DES: the key schedule is right.
    EXPECT_EQ(HttpUtility::DES_Encrypt("8 bytes!", "k", 5), HttpUtility::DES_Encrypt("8 bytes!", "k", 0));
    // Here the three equal key parts are written out. The one-letter key above also needs a short
    // key to be filled up alike in both modes.
    EXPECT_EQ(HttpUtility::DES_Encrypt("8 bytes!", "abcdefghabcdefghabcdefgh", 5),
              HttpUtility::DES_Encrypt("8 bytes!", "abcdefgh", 0));
}

// Bytes from hexadecimal text.
std::string bytes(const std::string& hex) {
    std::string out;
    // Two digits make a byte, so "2b7e" gives 0x2b and 0x7e. A single digit left at the end is
    // dropped, and std::stoi throws on a pair that holds no number.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Published known answers: a round trip alone passes with a wrong key schedule, mode or vector.
TEST_F(Ciphers, AesCbcMatchesSp800_38aF21) {
    const std::string key = bytes("2b7e151628aed2a6abf7158809cf4f3c");
    // Replaces the fixture's vector; it has to be set before the first call that encrypts.
    zlumo::Global::get_instance()->set_parameter(zlumo::ZLUMO_AES_IV, bytes("000102030405060708090a0b0c0d0e0f"));
    const std::string plain = bytes(
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const std::string cipher = bytes(
        "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
        "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
    std::string encrypted = HttpUtility::AES_CBC_Encrypt(plain, key);
    // 64 bytes and the terminator make 65, which fill five blocks of 16. The published vector
    // knows only the first four, hence the comparison of 64 bytes below.
    ASSERT_EQ(encrypted.size(), 80u);  // the four blocks, then the terminator's block
    EXPECT_EQ(encrypted.substr(0, 64), cipher);
    // The published cipher text has no terminator block, yet all 64 bytes must come back:
    // decryption neither expects nor removes padding.
    EXPECT_EQ(HttpUtility::AES_CBC_Decrypt(cipher, key), plain);
}

TEST_F(Ciphers, DesModesMatchFips81AndTripleDesSp800_67And800_20) {
    // FIPS 81 appendix examples: key 0123456789abcdef, "Now is the time for all ".
    const std::string now = "Now is the time for all ";
    const std::string fips_key = bytes("0123456789abcdef"), fips_iv = bytes("1234567890abcdef");
    // SP 800-67 example: three keys, "The qufck brown fox jump".
    const std::string tdea_key = bytes("0123456789abcdef23456789abcdef01456789abcdef0123");
    // SP 800-20 known answers: all keys 0101010101010101 (variable plaintext) or
    // 8001010101010101 (variable key); the TCBC vectors take a zero vector.
    const std::string kat_key = bytes("010101010101010101010101010101010101010101010101");
    const std::string kat_key2 = bytes("800101010101010180010101010101018001010101010101");
    // With a zero vector the first CBC block equals the ECB block, so the TCBC row shares its
    // cipher text with the TECB row of the same key. Its decrypted text is the single byte 0x80,
    // because the seven zeros after it end the text.
    const struct {
        const char* source;
        int mode;
        std::string key, iv, plain, cipher;
        // Decryption of the published cipher text; CBC modes end the text at its first zero.
        std::string decrypted;
    } cases[] = {
        {"FIPS 81 ECB", 0, fips_key, fips_iv, now, bytes("3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53"), now},
        {"FIPS 81 ECB", 1, fips_key + "ignored", fips_iv, now, bytes("3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53"), now},
        {"FIPS 81 CBC", 2, fips_key, fips_iv, now, bytes("e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6"), now},
        {"SP 800-20 ECB", 0, kat_key.substr(0, 8), fips_iv, bytes("8000000000000000"), bytes("95f8a5e5dd31d900"),
         bytes("8000000000000000")},
        {"SP 800-67 TECB", 5, tdea_key, fips_iv, "The qufck brown fox jump",
         bytes("a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900"), "The qufck brown fox jump"},
        {"SP 800-20 TECB", 5, kat_key, fips_iv, bytes("8000000000000000"), bytes("95f8a5e5dd31d900"), bytes("8000000000000000")},
        {"SP 800-20 TECB", 5, kat_key2, fips_iv, bytes("0000000000000000"), bytes("95a8d72813daa94d"), bytes("0000000000000000")},
        {"SP 800-20 TCBC", 6, kat_key, std::string(8, '\0'), bytes("8000000000000000"), bytes("95f8a5e5dd31d900"), "\x80"},
    };
    for (const auto& c : cases) {
        // The vector belongs to the row, so it is set before both calls. The ECB rows match their
        // published values whatever it holds.
        zlumo::Global::get_instance()->set_parameter(zlumo::ZLUMO_DES_IV, c.iv);
        std::string encrypted = HttpUtility::DES_Encrypt(c.plain, c.key, c.mode);
        // CBC modes encrypt the terminating zero too: one block more than the vector.
        ASSERT_GE(encrypted.size(), c.cipher.size()) << c.source;
        EXPECT_EQ(encrypted.substr(0, c.cipher.size()), c.cipher) << c.source << " mode " << c.mode;
        // For the 24 bytes of the FIPS text, mode 2 gives 32 bytes and mode 0 gives 24.
        EXPECT_EQ(encrypted.size(), c.cipher.size() + ((c.mode == 2 || c.mode == 6) ? 8 : 0)) << c.source;
        // Decrypts the published cipher text, not the output from above, so that two errors that
        // cancel each other out cannot pass.
        EXPECT_EQ(HttpUtility::DES_Decrypt(c.cipher, c.key, c.mode), c.decrypted) << c.source << " mode " << c.mode;
    }
}

// FIPS 81 gives no example of 8-bit feedback: the mode is checked against its definition over
// the single-DES block cipher that the published ECB example pins, and against the first byte
// that its 64-bit feedback example implies (the first cipher byte is the same in every width).
TEST_F(Ciphers, DesCfbIsEightBitFeedbackOverTheBlockCipher) {
    const std::string key = bytes("0123456789abcdef"), iv = bytes("1234567890abcdef");
    const std::string plain = "Now is the time for all ";
    zlumo::Global::get_instance()->set_parameter(zlumo::ZLUMO_DES_IV, iv);
    // The shift register starts as the vector and stays eight bytes long: each round drops its
    // oldest byte and appends the cipher byte just made.
    std::string expected, shift = iv;
    for (char p : plain) {
        // Mode 0 is the bare block cipher. Only the first byte of its output masks the plain byte;
        // the other seven are thrown away.
        std::string block = HttpUtility::DES_Encrypt(shift, key, 0);
        ASSERT_EQ(block.size(), 8u);
        char c = static_cast<char>(p ^ block[0]);
        expected += c;
        shift = shift.substr(1) + c;
    }
    std::string encrypted = HttpUtility::DES_Encrypt(plain, key, 3);
    EXPECT_EQ(encrypted, expected);
    ASSERT_FALSE(encrypted.empty());
    // The letter N is 0x4e, so the first masking byte must be 0xbd: 0x4e ^ 0xbd = 0xf3.
    EXPECT_EQ(static_cast<unsigned char>(encrypted[0]), 0xf3);  // FIPS 81 64-bit CFB: f3096249c7f46e51
    EXPECT_EQ(HttpUtility::DES_Decrypt(expected, key, 3), plain);
}

TEST(JsonParser, AcceptsOnlyItsType) {
    Json::Value number(3.5), whole(7), text("t"), flag(true), array(Json::arrayValue), object(Json::objectValue);
    // Starts at a value other than zero, so that the zero written by a refusal can be seen.
    int i = 9;
    // A number with a fraction is no integer: it is refused, not cut to 3. The whole double 7.0 is
    // accepted further down.
    EXPECT_FALSE(zlumo::JsonParser::parse(number, &i));
    EXPECT_EQ(i, 0);
    EXPECT_TRUE(zlumo::JsonParser::parse(whole, &i));
    EXPECT_EQ(i, 7);
    double d = 0;
    EXPECT_TRUE(zlumo::JsonParser::parse(number, &d));
    EXPECT_DOUBLE_EQ(d, 3.5);
    EXPECT_FALSE(zlumo::JsonParser::parse(text, &d));
    EXPECT_EQ(d, 0.0);
    std::string s = "old";
    EXPECT_FALSE(zlumo::JsonParser::parse(whole, &s));
    EXPECT_EQ(s, "");
    bool b = false;
    EXPECT_TRUE(zlumo::JsonParser::parse(flag, &b));
    EXPECT_TRUE(b);
    EXPECT_FALSE(zlumo::JsonParser::parse(whole, &b));
    long long big = 0;
    // 2 to the power of 40 fits a long long but not an int, so the same value is taken here and
    // refused for i below.
    EXPECT_TRUE(zlumo::JsonParser::parse(Json::Value(Json::Int64(1) << 40), &big));
    EXPECT_EQ(big, 1LL << 40);
    EXPECT_FALSE(zlumo::JsonParser::parse(Json::Value(Json::Int64(1) << 40), &i));
    unsigned long long u = 1;
    EXPECT_FALSE(zlumo::JsonParser::parse(Json::Value(-1), &u));
    EXPECT_EQ(u, 0u);
    // Past the range of the type read: refused with the zero, never thrown or cut.
    big = 5;
    // 2 to the power of 63 is one more than the largest long long, but it fits the unsigned type
    // two lines on.
    EXPECT_FALSE(zlumo::JsonParser::parse(Json::Value(Json::UInt64(1) << 63), &big));
    EXPECT_EQ(big, 0);
    EXPECT_TRUE(zlumo::JsonParser::parse(Json::Value(Json::UInt64(1) << 63), &u));
    EXPECT_EQ(u, 1ULL << 63);
    float f = 1;
    // Finite as a double, yet far past the largest float, about 3.4e38.
    EXPECT_FALSE(zlumo::JsonParser::parse(Json::Value(1e300), &f));
    EXPECT_EQ(f, 0.0f);
    EXPECT_TRUE(zlumo::JsonParser::parse(Json::Value(2.5), &f));
    EXPECT_EQ(f, 2.5f);
    i = 9;
    // This is 2 to the power of 32, whose lower 32 bits are all zero. Cutting it would also give
    // 0, so only the return value tells a refusal from a cut.
    EXPECT_FALSE(zlumo::JsonParser::parse(Json::Value(Json::UInt64(4294967296ULL)), &i));
    EXPECT_EQ(i, 0);
    EXPECT_TRUE(zlumo::JsonParser::parse(Json::Value(7.0), &i));
    EXPECT_EQ(i, 7);

    // A Json::Value target differs from the plain types: a refusal leaves it as it was. The last
    // argument says which kind is wanted, true for an array and false for an object.
    Json::Value out("untouched");
    EXPECT_FALSE(zlumo::JsonParser::parse(array, &out, false));
    EXPECT_EQ(out.asString(), "untouched");
    EXPECT_TRUE(zlumo::JsonParser::parse(array, &out, true));
    EXPECT_TRUE(out.isArray());
    EXPECT_TRUE(zlumo::JsonParser::parse(object, &out, false));
    EXPECT_TRUE(out.isObject());
}

TEST(JsonObject, AbsentMembersAndNonObjectsLeaveTheTargetAlone) {
    Json::Value object;
    object["n"] = 5;
    object["s"] = "x";
    int n = 42;
    EXPECT_FALSE(zlumo::JsonObject::parse(object, "absent", &n));
    EXPECT_EQ(n, 42);
    EXPECT_TRUE(zlumo::JsonObject::parse(object, "n", &n));
    EXPECT_EQ(n, 5);
    // The member exists but has the wrong type, so the target is zeroed as JsonParser does it; an
    // absent member, as above, leaves the old value.
    EXPECT_FALSE(zlumo::JsonObject::parse(object, "s", &n));
    EXPECT_EQ(n, 0);
    // jsoncpp throws when asked for a member of an array; the reader does not.
    n = 42;
    Json::Value array(Json::arrayValue);
    array.append(1);
    EXPECT_FALSE(zlumo::JsonObject::parse(array, "n", &n));
    EXPECT_FALSE(zlumo::JsonObject::parse(Json::Value(Json::objectValue), "n", &n));
    EXPECT_EQ(n, 42);
}

// The assistant's names forward to the one bounded reader, whose cases its own tests hold: the
// same limits, the value on success, and on a refusal the target untouched and the cause named.
TEST(ParseJsonText, ForwardsToTheBoundedReader) {
    EXPECT_EQ(zlumo::kMaxJsonDepth, zljson::kMaxDepth);
    EXPECT_EQ(zlumo::kMaxJsonTextBytes, zljson::kMaxTextBytes);
    // One bracket more than the limit, so the text is refused for its depth alone; it is well
    // formed otherwise.
    const size_t past = static_cast<size_t>(zlumo::kMaxJsonDepth) + 1;
    Json::Value out("untouched");
    std::string error;
    // Starts as true, so that a call that threw would fail the next check as well.
    bool parsed = true;
    EXPECT_NO_THROW(parsed = zlumo::parse_json_text(std::string(past, '[') + std::string(past, ']'), out, &error));
    EXPECT_FALSE(parsed);
    EXPECT_EQ(out, Json::Value("untouched"));
    EXPECT_NE(error.find("nested deeper"), std::string::npos) << error;
    EXPECT_FALSE(zlumo::parse_json_text("]", out));
    ASSERT_TRUE(zlumo::parse_json_text("[\"a\xff\"]", out));
    EXPECT_EQ(out[0].asString(), "a\xff");  // parsing keeps bytes; the hand-over replaces them
}

TEST(ValidUtf8, ReplacesEachByteThatStartsNoSequence) {
    const std::string fffd = "\xEF\xBF\xBD";
    // A lead byte whose successor does not fit is replaced alone, and the bytes after it are
    // judged afresh: after E0 the second byte must be at least A0, so E0 80 AF gives three marks.
    // A cut sequence likewise gets one mark for each byte. Literals such as "\x80" "b" are split
    // because b would otherwise be read as a further hexadecimal digit.
    const struct {
        const char* what;
        std::string in;
        std::string out;
    } cases[] = {
        {"ASCII", "plain text", "plain text"},
        {"two, three and four bytes", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
        {"largest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"stray continuation", "a\x80" "b", "a" + fffd + "b"},
        {"byte FF", "\xFF", fffd},
        {"overlong slash", "\xC0\xAF", fffd + fffd},
        {"overlong three bytes", "\xE0\x80\xAF", fffd + fffd + fffd},
        {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        {"past U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"cut at the end", "ok\xE4\xB8", "ok" + fffd + fffd},
        {"cut before ASCII", "\xE4" "a", fffd + "a"},
        {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zlumo::valid_utf8(c.in), c.out) << c.what;
        // Ties the two functions together: a text is valid exactly when the repair changes
        // nothing.
        EXPECT_EQ(zlumo::is_valid_utf8(c.in.data(), c.in.size()), c.in == c.out) << c.what;
        EXPECT_TRUE(zlumo::is_valid_utf8(zlumo::valid_utf8(c.in).data(), zlumo::valid_utf8(c.in).size())) << c.what;
    }
}

}  // namespace
