// The hand-over's AES text wrappers, the hex helper, the text and hex helpers, the discovery
// reply, the hand-over record and the process helpers.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link_support.h"
#include "lumo_global.h"
#include "smart_multcast_ctrl.h"
#include "zlumo_link_util.h"

using namespace zlumo;

namespace {

// The bytes come back with their padding still on, which lets the tests check it. A refused call
// returns 0 and so gives an empty string.
std::string decrypt_text(const std::string& base64, size_t capacity = 1024) {
    std::vector<unsigned char> out(capacity);
    uint16_t n = decryt(out.data(), out.size(), base64, linktest::kIv, 16, linktest::kKey, 16);
    return std::string(reinterpret_cast<const char*>(out.data()), n);
}

TEST(LinkAes, AcknowledgementIsOnePaddedBlockMatchingGolden) {
    std::string sealed = encryt("10000", 5, linktest::kIv, 16, linktest::kKey, 16);
    // Made once with `openssl enc -aes-128-cbc` over the same key and IV.
    EXPECT_EQ(sealed, "HVmSIFddhQzrP9cTvtyzLQ==");
    EXPECT_EQ(decrypt_text(sealed), std::string("10000") + std::string(11, '\x0b'));
}

TEST(LinkAes, WholeBlockGetsAFullPaddingBlock) {
    // PKCS#7 pads even a full block, here with sixteen bytes of value 16, so that the last byte
    // can always be read as a padding count.
    std::string sealed = encryt("ABCDEFGHIJKLMNOP", 16, linktest::kIv, 16, linktest::kKey, 16);
    std::string plain = decrypt_text(sealed);
    ASSERT_EQ(plain.size(), 32u);
    EXPECT_EQ(plain, std::string("ABCDEFGHIJKLMNOP") + std::string(16, '\x10'));
}

TEST(LinkAes, TextAfterAZeroByteIsEncryptedAsZeros) {
    // The count of 5 still sets the size and the padding, 16 - 5 = 11, but c and d come back as
    // zeros.
    std::string plain = decrypt_text(encryt("ab\0cd", 5, linktest::kIv, 16, linktest::kKey, 16));
    EXPECT_EQ(plain, std::string("ab\0\0\0", 5) + std::string(11, '\x0b'));
}

TEST(LinkAes, UnusableKeysAndSmallBuffersAreRefused) {
    EXPECT_EQ(encryt("x", 1, linktest::kIv, 15, linktest::kKey, 16), "");
    EXPECT_EQ(encryt("x", 1, linktest::kIv, 16, linktest::kKey, 17), "");
    std::string sealed = encryt("ABCDEFGHIJKLMNOP", 16, linktest::kIv, 16, linktest::kKey, 16);
    unsigned char out[16];
    // 32 bytes would not fit.
    EXPECT_EQ(decryt(out, sizeof(out), sealed, linktest::kIv, 16, linktest::kKey, 16), 0);
    // 0 is the answer for an empty message as well as for an unusable key, so the return value
    // does not tell them apart.
    EXPECT_EQ(decryt(out, sizeof(out), "", linktest::kIv, 16, linktest::kKey, 16), 0);
    EXPECT_EQ(decryt(out, sizeof(out), sealed, linktest::kIv, 16, linktest::kKey, 0), 0);
}

TEST(LinkAes, DecryptDropsATrailingPartialBlock) {
    std::string sealed = encryt("ABCDEFGHIJKLMNOP", 16, linktest::kIv, 16, linktest::kKey, 16);
    std::vector<unsigned char> bytes = base64_decode(sealed);
    // 21 bytes are one whole block and 5 of the next. The first CBC block needs only the key and
    // IV, so it still decrypts in full.
    bytes.resize(16 + 5);
    EXPECT_EQ(decrypt_text(base64_encode(bytes.data(), bytes.size())), "ABCDEFGHIJKLMNOP");
}

TEST(LinkBase64, DecodingStopsAtPaddingOrAForeignCharacter) {
    // stopped tells an end found inside the text from a text that ran out. "TWE=" stops at its
    // padding, while "TW" just ends: its 12 bits give one byte and the 4 left over are dropped.
    // Nothing after a line break is read, so the second "TWFu" adds nothing.
    struct Case {
        const char* text;
        const char* bytes;
        bool stopped;
    } cases[] = {
        {"TWFu", "Man", false}, {"TWE=", "Ma", true}, {"TQ==", "M", true}, {"TWFu\nTWFu", "Man", true},
        {"TW", "M", false},     {"", "", false},      {"=TWFu", "", true},
    };
    for (const Case& c : cases) {
        bool stopped = false;
        std::vector<unsigned char> out = base64_decode(c.text, &stopped);
        EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes) << c.text;
        EXPECT_EQ(stopped, c.stopped) << c.text;
    }
    const unsigned char all[] = {0xFB, 0xFF, 0x00, 0x7F};
    EXPECT_EQ(base64_encode(all, 4), "+/8Afw==");
}

// The settings live in the process-wide Global, so they are cleared after each test; otherwise the
// refusal test could find a key that another test had set.
class HelperSettings : public testing::Test {
protected:
    void TearDown() override {
        Global::get_instance()->set_parameter(ZLUMO_LINK_HELPER_AES_KEY, "");
        Global::get_instance()->set_parameter(ZLUMO_LINK_HELPER_AES_IV, "");
    }
    // Tests call this themselves rather than through SetUp, because one of them first needs the
    // settings empty. The key's 48 hex digits make the 24 bytes of an AES-192 key.
    static void configure() {
        Global::get_instance()->set_parameter(ZLUMO_LINK_HELPER_AES_KEY,
                                              "000102030405060708090A0B0C0D0E0F1011121314151617");
        Global::get_instance()->set_parameter(ZLUMO_LINK_HELPER_AES_IV, "fedcba9876543210");
    }
};

TEST_F(HelperSettings, EncryptStringOfSixteenBytesGivesGoldenHex) {
    configure();
    std::string out;
    ASSERT_TRUE(CRijndael::EncryptString("ABCDEFGHIJKLMNOP", out));
    // `openssl enc -aes-192-cbc` of the same bytes, key and IV.
    EXPECT_EQ(out, "3437E2C2AA4BA79DDC18C7EF9A7F1EF726F50193E4ABAE5021DFECC7E488F46E");
}

TEST_F(HelperSettings, EncryptStringRefusesWithoutSettingsOrWhenTooLong) {
    std::string out = "untouched";
    EXPECT_FALSE(CRijndael::EncryptString("abc", out));
    EXPECT_EQ(out, "untouched");
    EXPECT_NE(linktest::log_text().find("AES helper key or IV is not configured."), std::string::npos);
    configure();
    // 143 bytes pad to 144, which print as the 288 digits checked below. 144 would pad to 160, so
    // it is the first length refused.
    EXPECT_FALSE(CRijndael::EncryptString(std::string(144, 'a'), out));
    EXPECT_TRUE(CRijndael::EncryptString(std::string(143, 'a'), out));
    EXPECT_EQ(out.size(), 288u);
    // The length is right for a key, but G is no hex digit.
    Global::get_instance()->set_parameter(ZLUMO_LINK_HELPER_AES_KEY, std::string(48, 'G'));
    EXPECT_FALSE(CRijndael::EncryptString("abc", out));
}

TEST(LinkText, PaddingData2BlockPadsAndTerminates) {
    unsigned char out[33];
    ASSERT_EQ(PaddingData2Block("abc", out, sizeof(out)), 16);
    EXPECT_EQ(memcmp(out, "abc", 3), 0);
    for (int i = 3; i < 16; ++i) EXPECT_EQ(out[i], 13);
    EXPECT_EQ(out[16], 0);
    ASSERT_EQ(PaddingData2Block("0123456789abcdef", out, sizeof(out)), 32);
    EXPECT_EQ(out[31], 16);
    // The 32 padded bytes alone would fit, but the closing zero needs a 33rd.
    EXPECT_EQ(PaddingData2Block("0123456789abcdef", out, 32), -1);
}

TEST(LinkText, SplitKeepsEmptyPieces) {
    // There is one piece more than there are separators, even at the ends of the text: ",a," gives
    // three and "" gives one.
    struct Case {
        const char* text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a,b", {"a", "b"}},   {"a,,b", {"a", "", "b"}}, {"", {""}},
        {",a,", {"", "a", ""}}, {"abc", {"abc"}},
    };
    for (const Case& c : cases) EXPECT_EQ(split(c.text, ","), c.pieces) << c.text;
    // A longer separator is matched as a whole; taking each colon by itself would leave an empty
    // piece between 1 and 2.
    EXPECT_EQ(split("1::2", "::"), (std::vector<std::string>{"1", "2"}));
}

TEST(LinkText, HexConversionsRoundTrip) {
    const unsigned char bytes[] = {0x00, 0xAB, 0x7f, 0xff};
    std::string hex;
    // This helper writes lowercase digits and CharStr2HexStr uppercase, so their results cannot be
    // compared as text. Reading back accepts both, even mixed.
    convertUnCharToStr(hex, bytes, 4);
    EXPECT_EQ(hex, "00ab7fff");
    EXPECT_EQ(CRijndael::CharStr2HexStr(bytes, 4), "00AB7FFF");
    std::vector<unsigned char> back;
    ASSERT_TRUE(convertStrToUnChar("00AB7fFF", back));
    EXPECT_EQ(back, std::vector<unsigned char>(bytes, bytes + 4));
    // An odd count of digits and a character outside hex are both refused. back held four bytes
    // before, so finding it empty shows that old bytes do not outlast a failure.
    EXPECT_FALSE(convertStrToUnChar("abc", back));
    EXPECT_FALSE(convertStrToUnChar("zz", back));
    EXPECT_TRUE(back.empty());
}

TEST(LinkDiscoveryReply, LayoutForDeviceAbcAndApp12) {
    const unsigned char mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    // After the 8-byte header come fields of type, length and value. Bytes 2 and 3 carry the
    // total, 8 + 5 + 8 + 4 + 3 + 6 + 4 = 38, low byte first. The port has the same order: 40008 is
    // 0x9C48, sent as 48 9C. The version argument 2 stands both in the header and in its own
    // field.
    std::vector<unsigned char> reply = build_discovery_reply(2, "abc", "12", mac, "192.168.7.21");
    const std::vector<unsigned char> expected = {
        0x88, 0x99, 38, 0, 2, 10, 0, 1,           // header
        3, 3, 'a', 'b', 'c',                       // device id
        7, 6, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55,  // MAC
        8, 2, '1', '2',                            // app id
        9, 1, 2,                                   // version
        10, 4, 192, 168, 7, 21,                    // address
        11, 2, 0x48, 0x9C,                         // port 40008
    };
    EXPECT_EQ(reply, expected);
}

TEST(LinkDiscoveryReply, AddressPartsLengthsAndVersion) {
    const unsigned char mac[6] = {};
    std::vector<unsigned char> none = build_discovery_reply(3, "", "", mac, "");
    // Empty ids keep their type and length bytes, so the reply is 38 - 3 - 2 = 33 bytes long and
    // the version field starts at 8 + 2 + 8 + 2 = 20.
    ASSERT_EQ(none.size(), 33u);
    EXPECT_EQ(none[4], 3);
    EXPECT_EQ(none[20], 9);
    EXPECT_EQ(none[22], 3);
    EXPECT_EQ(std::vector<unsigned char>(none.begin() + 25, none.begin() + 29), (std::vector<unsigned char>{0, 0, 0, 0}));
    // The total keeps both bytes once it passes 255.
    std::vector<unsigned char> wide = build_discovery_reply(2, std::string(200, 'd'), std::string(100, 'a'), mac, "1.2");
    // 300 bytes of ids on top of the 33 make 333, or 0x014D, so the high byte of the total is 1.
    ASSERT_EQ(wide.size(), 333u);
    EXPECT_EQ(wide[2] | wide[3] << 8, 333);
    // Counted from the end: the port field takes four bytes, and before it lies the address, whose
    // missing parts are zeros.
    EXPECT_EQ(std::vector<unsigned char>(wide.end() - 8, wide.end() - 4), (std::vector<unsigned char>{1, 2, 0, 0}));
    // A field's length is one byte, so 256 cannot be written and no reply is built.
    EXPECT_TRUE(build_discovery_reply(2, std::string(256, 'd'), "", mac, "").empty());
}

TEST(LinkHandoverRecord, ParsesAndRefusesBadLengths) {
    // record("abc", "xy") is 15 bytes: 8 unread, the id's length at 8, the id at 9 to 11, the
    // cookie's length at 12 and the cookie at 13 and 14. Bytes after the cookie do not matter to
    // this parser, unlike to decode_handover_message.
    struct Case {
        std::string record;
        bool valid;
        const char* id;
        const char* zquss;
    } cases[] = {
        {linktest::record("abc", "xy"), true, "abc", "xy"},
        {linktest::record("abc", "xy", "\x03\x03\x03"), true, "abc", "xy"},
        {linktest::record("", "xy"), false, "", ""},
        {linktest::record("abc", ""), false, "abc", ""},
        {linktest::record("abc", "xy").substr(0, 14), false, "abc", ""},  // cookie cut short
        {linktest::record("abc", "xy").substr(0, 11), false, "", ""},     // id cut short
        {linktest::record("abc", "xy").substr(0, 12), false, "abc", ""},  // no cookie length
        {std::string(8, '\0'), false, "", ""},
    };
    for (const Case& c : cases) {
        // The stale text shows that both outputs are reset. An id read in full stays when the
        // cookie then fails, so a caller must go by the return value.
        std::string id = "stale", zquss = "stale";
        bool valid = SmartMultcastCtrl::anly_account_information(
            reinterpret_cast<const unsigned char*>(c.record.data()), c.record.size(), id, zquss);
        EXPECT_EQ(valid, c.valid) << c.record.size();
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(zquss, c.zquss);
    }
    EXPECT_NE(linktest::log_text().find("TarvenId's len less than 0."), std::string::npos);
    EXPECT_NE(linktest::log_text().find("Zquss's len less than 0."), std::string::npos);
}

TEST(LinkHandoverRecord, MessageIsDecodedOnlyWithKeyAndWithinTheRecordBuffer) {
    std::string id, zquss;
    std::string message = linktest::seal(linktest::record("abc", "xy"));
    // `openssl enc -aes-128-cbc -nopad` of the same zero-padded record, key and IV.
    EXPECT_EQ(message, "3MdaP/BXS+jkmj8lQ/VusA==");
    EXPECT_TRUE(SmartMultcastCtrl::decode_handover_message(message, linktest::kIv, linktest::kKey, id, zquss));
    EXPECT_EQ(id, "abc");
    EXPECT_EQ(zquss, "xy");
    // The outputs still hold abc and xy from the call before, so finding them empty below shows
    // that a refusal clears them.
    EXPECT_FALSE(SmartMultcastCtrl::decode_handover_message(message, "", linktest::kKey, id, zquss));
    EXPECT_FALSE(SmartMultcastCtrl::decode_handover_message(message, linktest::kIv, "", id, zquss));
    EXPECT_TRUE(id.empty() && zquss.empty());
    // 256 decrypted bytes fit the record buffer, 272 do not.
    std::string fits = linktest::seal(linktest::record("abc", std::string(256 - 13, 'c')));
    // 13 bytes come before the cookie, so 243 cookie bytes fill the 256. One more needs a 17th
    // block, which makes 272.
    EXPECT_TRUE(SmartMultcastCtrl::decode_handover_message(fits, linktest::kIv, linktest::kKey, id, zquss));
    std::string over = linktest::seal(linktest::record("abc", std::string(257 - 13, 'c')));
    EXPECT_FALSE(SmartMultcastCtrl::decode_handover_message(over, linktest::kIv, linktest::kKey, id, zquss));
    // Lengths claiming more than the record holds.
    std::string claims = linktest::record("abc", "xy");
    // Byte 8 is the id's length. It now claims 200 in a record of 16 bytes after padding, so it
    // must be checked before the id is read.
    claims[8] = static_cast<char>(200);
    EXPECT_FALSE(SmartMultcastCtrl::decode_handover_message(linktest::seal(claims), linktest::kIv, linktest::kKey, id, zquss));
    EXPECT_FALSE(SmartMultcastCtrl::decode_handover_message(std::string(1023, 'A'), linktest::kIv, linktest::kKey, id, zquss));
}

// What follows the cookie is what a sender writes: zeros to the block's end or PKCS#7.
TEST(LinkHandoverRecord, PaddingIsWhatASenderWrites) {
    using linkwriter::Padding;
    const std::string cookie = "cookie";  // a 20-byte record: 12 bytes after it in its last block
    // With 13 bytes before it, a 19-byte cookie ends exactly at 32. PKCS#7 then adds a block of
    // sixteen 16s, but zero padding adds none, so a further block of zeros is refused.
    const struct {
        std::string message;
        bool taken;
    } cases[] = {
        {linktest::seal(linktest::record("abc", cookie), Padding::kZeros), true},
        {linktest::seal(linktest::record("abc", cookie), Padding::kPkcs7), true},
        // Filling its blocks: no zeros at all, or a whole block of sixteen 16s.
        {linktest::seal(linktest::record("abc", std::string(19, 'c')), Padding::kZeros), true},
        {linktest::seal(linktest::record("abc", std::string(19, 'c')), Padding::kPkcs7), true},
        {linktest::seal(linktest::record("abc", cookie, std::string(12, 'p'))), false},
        {linktest::seal(linktest::record("abc", cookie, std::string(11, '\0') + "\x01")), false},
        {linktest::seal(linktest::record("abc", cookie, std::string(12, '\x0b'))), false},
        {linktest::seal(linktest::record("abc", cookie, std::string(12, '\0') + std::string(16, '\0'))), false},
        {linktest::seal(linktest::record("abc", std::string(19, 'c'), std::string(16, '\0'))), false},
        {linktest::seal(linktest::record("abc", std::string(19, 'c'), std::string(16, '\x0f'))), false},
    };
    for (const auto& c : cases) {
        std::string id, zquss;
        EXPECT_EQ(SmartMultcastCtrl::decode_handover_message(c.message, linktest::kIv, linktest::kKey, id, zquss), c.taken)
            << c.message;
        EXPECT_EQ(SmartMultcastCtrl::handover_record_arrived(c.message, linktest::kIv, linktest::kKey), c.taken);
    }
    EXPECT_NE(linktest::log_text().find("Hand-over record's padding is not what a sender writes; refused."),
              std::string::npos);
}

// A captured message with any one bit of its ciphertext changed is refused: the changed block
// decrypts to noise, and the next one has the bit changed where the padding or the cookie tells.
TEST(LinkHandoverRecord, EverySingleBitFlipOfARecordedMessageIsRefused) {
    using linkwriter::Padding;
    // The 48-byte record has no padding at all when zeros are used, so there a garbled last block
    // can be caught only by the checks on the cookie itself.
    const struct {
        std::string id, zquss;
    } records[] = {
        {"account-000000000001", std::string(83, 'Z')},    // 113 bytes: 1 in its last block
        {"account-000000000002", std::string(181, 'Z')},   // 211 bytes: 3 in its last block
        {"acct", std::string(34, 'Z')},                     // fills its three blocks
    };
    for (const auto& r : records) {
        for (Padding padding : {Padding::kZeros, Padding::kPkcs7}) {
            // The writer's steps are taken one by one, as seal returns Base64 and the flips must
            // hit the raw ciphertext.
            const std::string bytes = linkwriter::handover_record(r.id, r.zquss);
            const std::string cipher = linkwriter::encrypt_record(linkwriter::pad_record(bytes, padding),
                                                                  linktest::kKey, linktest::kIv);
            std::string id, zquss;
            // The unchanged message must pass first, or refusing the flipped ones would prove
            // nothing.
            ASSERT_TRUE(SmartMultcastCtrl::decode_handover_message(linkwriter::base64(cipher), linktest::kIv,
                                                                   linktest::kKey, id, zquss));
            ASSERT_EQ(zquss, r.zquss);
            size_t taken = 0;
            // Each bit takes its turn: 113 bytes pad to 128, which makes 1024 flips. Key, IV and
            // records are fixed, so the noise is the same in each run.
            for (size_t bit = 0; bit < cipher.size() * 8; ++bit) {
                std::string flipped = cipher;
                flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
                const std::string message = linkwriter::base64(flipped);
                // Decoder and judge are both asked, and an acceptance by either adds 1 and fails
                // the test.
                taken += SmartMultcastCtrl::decode_handover_message(message, linktest::kIv, linktest::kKey, id, zquss);
                taken += SmartMultcastCtrl::judge_handover_message(message, linktest::kIv, linktest::kKey) ==
                         SmartMultcastCtrl::Verdict::kAccept;
            }
            EXPECT_EQ(taken, 0u) << bytes.size() << " bytes, of " << cipher.size() * 8 << " flips";
        }
    }
}

// The server closes at once what can no longer become a record, and waits for the rest of
// what still can.
TEST(LinkHandoverRecord, MessagesAreJudgedAsTheyArrive) {
    using V = SmartMultcastCtrl::Verdict;
    std::string zero_id = linktest::record("abc", "xy");
    zero_id[8] = 0;
    std::string zero_cookie = linktest::record("abc", "xy");
    zero_cookie[12] = 0;
    const std::string whole = linktest::seal(linktest::record("abc", "xy"));
    // The 66 record bytes pad to 80, or 108 characters. The first 64 characters give 48 bytes,
    // three whole blocks that end inside the cookie.
    const std::string longer = linktest::seal(linktest::record("abcdefghijklmnop", std::string(40, 'c')));
    // A padding sign or a character outside Base64 ends the message, and that turns waiting into
    // refusal: 64 characters of longer wait, but the same 64 with a line break are refused. After
    // a whole record the line break does no harm.
    const struct {
        std::string message;
        V verdict;
    } cases[] = {
        {"", V::kWait},
        {whole, V::kAccept},
        {whole + "\r\n", V::kAccept},
        {whole.substr(0, 10), V::kWait},
        {longer.substr(0, 64), V::kWait},                   // whole blocks, fields run past them
        {longer.substr(0, 63) + "=", V::kRefuse},           // ended before its blocks are whole
        {longer.substr(0, 64) + "\n", V::kRefuse},          // ended with fields running past
        {"\x16\x03\x01\x02", V::kRefuse},                 // first bytes are no Base64
        {"GET / HTTP/1.1\r\n", V::kRefuse},
        {"{\"a\":1}", V::kRefuse},
        {linktest::seal(zero_id), V::kRefuse},
        {linktest::seal(zero_cookie), V::kRefuse},
        {linktest::seal(linktest::record("abc", "x\ry")), V::kRefuse},
        {linktest::seal(linktest::record("abc", "x\ny")), V::kRefuse},
        {linktest::seal(linktest::record("abc", "xy", "junk")), V::kRefuse},
        {std::string(SmartMultcastCtrl::kMaxMessage, 'A'), V::kRefuse},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SmartMultcastCtrl::judge_handover_message(c.message, linktest::kIv, linktest::kKey), c.verdict)
            << c.message;
}

TEST(LinkHandoverRecord, MessageIsCompleteOnceItsBlocksAreWhole) {
    std::string two = linktest::seal(linktest::record("abcdefghijklmnop", "xy"));  // 32 bytes
    ASSERT_EQ(two.size(), 44u);
    EXPECT_TRUE(SmartMultcastCtrl::handover_message_complete(two));
    // 22 characters already decode to 16 bytes, but the group is cut.
    EXPECT_FALSE(SmartMultcastCtrl::handover_message_complete(two.substr(0, 22)));
    // 40 characters are ten whole groups but only 30 bytes, not a multiple of 16.
    EXPECT_FALSE(SmartMultcastCtrl::handover_message_complete(two.substr(0, 40)));
    EXPECT_FALSE(SmartMultcastCtrl::handover_message_complete(""));
    // 48 is a multiple of both 3 and 16, so no = marks the end and the size alone must tell. No
    // key is passed in, so it does not matter that these bytes are no record.
    std::string three = linktest::seal(std::string(48, 'q'));
    ASSERT_EQ(three.size(), 64u);
    EXPECT_TRUE(SmartMultcastCtrl::handover_message_complete(three));
    EXPECT_TRUE(SmartMultcastCtrl::handover_message_complete(three + "\r\n"));
}

TEST(LinkHandoverRecord, OnlyPrintableIdsAndCookieOctetsAreTaken) {
    // A space is fine in an id but not in a cookie, which also refuses double quotes, commas,
    // semicolons and backslashes. The cases refuse control characters and bytes above 0x7F in
    // both.
    struct Case {
        std::string id, zquss;
        bool valid;
    } cases[] = {
        {"abc", "xy", true},
        {"user name 7", "ZQUSS-a.b_c~d!#$%&'()*+-./:<=>?@[]^_`{|}~", true},
        {"abc", "a\rb", false}, {"abc", "a\nb", false}, {"abc", "a;b", false}, {"abc", "a,b", false},
        {"abc", "a b", false},   {"abc", "a\"b", false}, {"abc", "a\\b", false}, {"abc", "a\tb", false},
        {"abc", "\x80\x81", false}, {"abc", std::string("a\0b", 3), false},
        {"a\nb", "xy", false},  {"a\x7f", "xy", false}, {"\xe5\xa4\xa9", "xy", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SmartMultcastCtrl::valid_account_id(c.id) && SmartMultcastCtrl::valid_cookie_value(c.zquss), c.valid)
            << c.id << " / " << c.zquss;
        std::string id = "stale", zquss = "stale";
        std::string message = linktest::seal(linktest::record(c.id, c.zquss));
        EXPECT_EQ(SmartMultcastCtrl::decode_handover_message(message, linktest::kIv, linktest::kKey, id, zquss), c.valid);
        // One bad field empties both outputs, even when the other field was good.
        EXPECT_EQ(id, c.valid ? c.id : "");
        EXPECT_EQ(zquss, c.valid ? c.zquss : "");
    }
}

// A record is judged once whole: a prefix of whole blocks whose fields run past it is not one.
TEST(LinkHandoverRecord, RecordArrivesOnlyWhenItsFieldsAreWhole) {
    std::string message = linktest::seal(linktest::record("account-0123456789", std::string(100, 'c')));
    ASSERT_EQ(message.size(), 172u);
    // The record is 128 bytes, with its cookie running from 28 to the end. 64 characters give 48
    // bytes and 128 give 96, whole blocks both times, but the cookie is cut and the record has not
    // arrived.
    EXPECT_TRUE(SmartMultcastCtrl::handover_message_complete(message.substr(0, 64)));
    EXPECT_FALSE(SmartMultcastCtrl::handover_record_arrived(message.substr(0, 64), linktest::kIv, linktest::kKey));
    EXPECT_FALSE(SmartMultcastCtrl::handover_record_arrived(message.substr(0, 128), linktest::kIv, linktest::kKey));
    EXPECT_TRUE(SmartMultcastCtrl::handover_record_arrived(message, linktest::kIv, linktest::kKey));
    EXPECT_FALSE(SmartMultcastCtrl::handover_record_arrived(message, "", linktest::kKey));
    EXPECT_FALSE(SmartMultcastCtrl::handover_record_arrived("", linktest::kIv, linktest::kKey));
}

TEST(LinkProcess, ExecuteReturnsTheExitStatus) {
    EXPECT_EQ(execute({"sh", "-c", "exit 3"}), 3);
    EXPECT_EQ(execute({"true"}), 0);
    // -1 means that there was nothing to start. A program that cannot be found gives 127 instead,
    // as it does in a shell.
    EXPECT_EQ(execute({}), -1);
    EXPECT_EQ(execute({"/nonexistent/program"}), 127);
    EXPECT_NE(linktest::log_text().find("execvp(): No such file or directory"), std::string::npos);
    // A child ended by a signal has no exit status, so 1 is returned in its place. The log line
    // tells this from a plain exit with 1.
    EXPECT_EQ(execute({"sh", "-c", "kill -9 $$"}), 1);
    EXPECT_NE(linktest::log_text().find("Child may have been killed."), std::string::npos);
}

TEST(LinkProcess, ExecuteCommandPassesWordsAsArgumentsNotShellCode) {
    zltest::TempDir dir;
    std::string marker = dir.file("made");
    // With a shell this would also create the marker file.
    EXPECT_EQ(execute_command("echo", "%s", ("x;touch " + marker).c_str()), 0);
    // The words "x;touch" and the path both went to echo as arguments, so nothing made the file.
    EXPECT_FALSE(zltest::file_exists(marker));
    EXPECT_EQ(execute_command("test", "%s %s", "-d", dir.path().c_str()), 0);
    // The directory exists but is no regular file, so test exits with 1, which is returned and
    // logged with the command.
    EXPECT_EQ(execute_command("test", "%s %s", "-f", dir.path().c_str()), 1);
    EXPECT_NE(linktest::log_text().find("Execute command failed(1): test -f "), std::string::npos);
}

TEST(LinkProcess, ForkCleanupTableHoldsSixteen) {
    std::vector<int> fds;
    // All sixteen must be taken, so this counts on a table that nothing has filled before.
    for (int i = 0; i < kMaxCleanupFds; ++i) {
        // Not close-on-exec: only the clean-up table closes them in the child.
        int fd = open("/dev/null", O_RDONLY);
        ASSERT_GE(fd, 0);
        fds.push_back(fd);
        EXPECT_EQ(register_fd_cleanup_on_fork(fd), 0);
    }
    // The table will not take this one, so close-on-exec is what keeps it out of the child started
    // below.
    int extra = open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(register_fd_cleanup_on_fork(extra), -1);
    EXPECT_NE(linktest::log_text().find("Trying to register more than 16 fds for cleanup on fork"), std::string::npos);
    // The child closes the registered descriptors before the program starts.
    std::string probe = "test ! -e /proc/self/fd/" + std::to_string(fds[0]);
    // /proc/self is the child's own entry there, so exit 0 means that the first registered
    // descriptor is closed in the child.
    EXPECT_EQ(execute({"sh", "-c", probe}), 0);
    // Here this closes the parent's own copies, so it must come after the child's check. fcntl()
    // then fails on each of them.
    cleanup_fds();
    for (int fd : fds) EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    close(extra);
}

TEST(LinkProcess, SafeAllocatorsReturnNullInsteadOfEnding) {
    EXPECT_EQ(safe_strdup(nullptr), nullptr);
    EXPECT_NE(linktest::log_text().find("safe_strdup called with NULL"), std::string::npos);
    char* text = nullptr;
    EXPECT_EQ(safe_asprintf(&text, "%d-%s", 7, "x"), 3);
    EXPECT_STREQ(text, "7-x");
    free(text);
    auto* block = static_cast<unsigned char*>(safe_malloc(8));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(block[i], 0);
    // Growing may move the block, so the old pointer is replaced at once and only the new one is
    // freed.
    block = static_cast<unsigned char*>(safe_realloc(block, 64));
    ASSERT_NE(block, nullptr);
    free(block);
}

}  // namespace
