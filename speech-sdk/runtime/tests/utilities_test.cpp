/*
 * Checks the utility functions against fixed tables and, for the substring search, against
 * std::search over random input. The tests share no state, and those that need files make their
 * own temporary directory. Many cases pin down the edges that callers lean on: null and empty
 * input, zero bytes inside text, malformed escapes and broken UTF-8.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "core/utility/utilities.h"
#include "temp_dir.h"

using namespace zqs;

TEST(ErrorCodes, PackAndSplit) {
    // The domain fills the high 16 bits and the code the low 16: 1 * 65536 + 2 = 65538. A negative
    // code must not spill into the domain, which is why 32767 with -32768 packs to 0x7FFF8000.
    EXPECT_EQ(encode_error(1, 2), 65538);
    EXPECT_EQ(encode_error(-1, -1), -1);
    EXPECT_EQ(encode_error(-2, 5), static_cast<int>(0xFFFE0005u));
    struct { int packed; short domain, code; } cases[] = {{-1, -1, -1}, {65538, 1, 2}, {0x7FFF8000, 32767, -32768}};
    for (auto& c : cases) {
        short d = 0, k = 0;
        decode_error(c.packed, d, k);
        EXPECT_EQ(d, c.domain) << c.packed;
        EXPECT_EQ(k, c.code) << c.packed;
        EXPECT_EQ(encode_error(d, k), c.packed);
    }
}

TEST(Dates, CompareCountsThirtyDayMonths) {
    // A month counts as 30 days: (3 - 2) * 30 + (1 - 28) = 3, though the calendar says 2. The 31st
    // of January thus equals the 1st of February. Text that does not parse counts as 0-0-0.
    EXPECT_EQ(compare_dates("2016-3-1", "2016-2-28"), 3);
    EXPECT_EQ(compare_dates("2016-1-31", "2016-2-1"), 0);
    EXPECT_EQ(compare_dates("2017-1-1", "2016-1-1"), 365);
    EXPECT_EQ(compare_dates("garbage", "0-0-1"), -1);
}

TEST(Dates, TextForms) {
    std::string date = get_gmt_date();
    int y = 0, m = 0, d = 0;
    ASSERT_EQ(sscanf(date.c_str(), "%d-%d-%d", &y, &m, &d), 3);
    EXPECT_GE(y, 2016);
    EXPECT_EQ(date.find("-0"), std::string::npos);  // no leading zeros
    std::string stamp = get_gmt_time();
    int Y, M, D, h, mi, s, ms;
    ASSERT_EQ(sscanf(stamp.c_str(), "%d-%d-%d %d:%d:%d.%d", &Y, &M, &D, &h, &mi, &s, &ms), 7);
    // Comparing lengths pins the zero padding, which sscanf would accept either way.
    EXPECT_EQ(stamp.size(), std::string("2016-05-18 10:03:04.123").size());
    uint64_t t1 = get_monotonic_time();
    uint64_t t2 = get_monotonic_time();
    EXPECT_LE(t1, t2);
}

TEST(UrlCoding, EncodeAndDecode) {
    const char* text = "a b&c/\xC3\xA9";
    EXPECT_EQ(URLEncode(text, strlen(text)), "a%20b%26c%2F%C3%A9");
    EXPECT_EQ(URLEncode("AZaz09-._~", 10), "AZaz09-._~");
    EXPECT_EQ(URLEncode(nullptr, 3), "");
    EXPECT_EQ(URLEncodedKEV("k y", "v=1"), "k%20y=v%3D1");
    // One malformed escape empties the whole result: "100%" gives nothing, not "100". A decoded
    // zero byte ends the result early, so "ab%00cd" gives "ab".
    struct { const char* in; std::string out; } cases[] = {
        {"a+b%41", "a b" "A"}, {"100%", ""}, {"%4", ""}, {"%zz", ""}, {"%e9%C3", "\xE9\xC3"}, {"ab%00cd", "ab"}, {"", ""}};
    for (auto& c : cases) EXPECT_EQ(URLDecode(c.in, strlen(c.in)), c.out) << c.in;
    EXPECT_TRUE(ishex('f') && ishex('F') && ishex('0'));
    EXPECT_FALSE(ishex('g') || ishex(' '));
}

TEST(Search, BoyerMooreMatchesStdSearch) {
    const char* text = "xabcabc";
    EXPECT_EQ(boyer_moore(text, 7, "abc", 3), text + 1);
    EXPECT_EQ(boyer_moore(text, 7, "", 0), nullptr);
    EXPECT_EQ(boyer_moore(nullptr, 7, "abc", 3), nullptr);
    EXPECT_EQ(boyer_moore(text, 7, "abcd", 4), nullptr);
    // Small alphabets give many partial matches, which exercise the good-suffix table.
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; ++round) {
        // The pattern has at least one character, because std::search finds an empty one at the
        // start while boyer_moore() returns null for it. The text may be empty or shorter than the
        // pattern.
        std::string hay(rng() % 40, 'a'), pat(1 + rng() % 6, 'a');
        for (char& c : hay) c = static_cast<char>('a' + rng() % 3);
        for (char& c : pat) c = static_cast<char>('a' + rng() % 3);
        auto it = std::search(hay.begin(), hay.end(), pat.begin(), pat.end());
        const char* expected = it == hay.end() ? nullptr : hay.data() + (it - hay.begin());
        ASSERT_EQ(boyer_moore(hay.data(), hay.size(), pat.data(), pat.size()), expected) << hay << " / " << pat;
    }
}

TEST(Text, EndsWithCloneMd5) {
    EXPECT_TRUE(str_ends_with("file.wav", 8, ".wav", 4));
    EXPECT_FALSE(str_ends_with("wav", 3, ".wav", 4));
    EXPECT_FALSE(str_ends_with(nullptr, 0, "", 0));
    char* copy = clone_str("hello");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "hello");
    free(copy);
    EXPECT_EQ(clone_str(nullptr), nullptr);
    EXPECT_EQ(MD5Encode("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(MD5Encode(""), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Text, Utf8Stepping) {
    const char* zh = "\xE4\xB8\xAD";  // one Chinese character
    EXPECT_EQ(UTF8StrLen(zh, 2), 0);
    EXPECT_EQ(UTF8StrLen(zh, 3), 1);
    EXPECT_EQ(UTF8StrLen("a\xE4\xB8\xAD" "b", 5), 3);
    EXPECT_EQ(UTF8StrLen("ab\0cd", 5), 2);
    EXPECT_EQ(UTF8StrLen("\x80\x80", 2), 2);  // stray continuation bytes count one each
    EXPECT_EQ(UTF8StrLen(nullptr, 4), 0);
    const char* s = "a\xE4\xB8\xAD" "b";
    EXPECT_EQ(ptrToUTF8SymbolOffset(0, s, 5), s);
    EXPECT_EQ(ptrToUTF8SymbolOffset(1, s, 5), s + 1);
    EXPECT_EQ(ptrToUTF8SymbolOffset(2, s, 5), s + 4);
    // The text has three symbols, numbered 0 to 2, so symbol 3 is past the end and gives null.
    EXPECT_EQ(ptrToUTF8SymbolOffset(3, s, 5), nullptr);
    const char* z = "ab\0cd";
    EXPECT_EQ(ptrToUTF8SymbolOffset(5, z, 5), z + 2);  // stops at a zero byte
    EXPECT_EQ(ptrToUTF8SymbolOffset(0, nullptr, 5), nullptr);
}

TEST(Files, ReadAllAndSize) {
    zltest::TempDir dir;
    std::string big(3000, 'x');
    ASSERT_TRUE(zltest::write_file(dir.file("f"), big + std::string("\0tail", 5)));
    // The content ends at the first zero byte: 3000 of the 3005 bytes come back.
    EXPECT_EQ(read_all_content(dir.file("f")), big);
    EXPECT_EQ(read_all_content(dir.file("missing")), "");
    EXPECT_EQ(read_all_content(""), "");
    FILE* f = fopen(dir.file("f").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    fseek(f, 10, SEEK_SET);
    EXPECT_EQ(getFileSize(f), 3005);
    EXPECT_EQ(ftell(f), 10);
    fclose(f);
}

// Word lists are stored with each byte inverted. Inverting twice gives the original, so this step
// makes input for the decoder.
static std::string complemented(const std::string& s) {
    std::string out = s;
    for (char& c : out) c = static_cast<char>(~static_cast<unsigned char>(c));
    return out;
}

TEST(Files, WakeupWordList) {
    zltest::TempDir dir;
    struct { std::string plain; std::vector<std::string> words; } cases[] = {
        {"a,b,,c\r\nrest", {"a", "b", "", "c"}},
        {",x,\r\n", {"", "x", ""}},
        {"a,b,c", {}},
        {"", {}},
    };
    for (auto& c : cases) {
        ASSERT_TRUE(zltest::write_file(dir.file("w"), complemented(c.plain)));
        std::vector<std::string> words{"kept"};
        // Words are added behind those already in the vector. Only the first line counts, and
        // without its CR LF end nothing is added; empty fields between commas stay as empty words.
        decode_wakeup_words(dir.file("w"), words);
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), c.words.begin(), c.words.end());
        EXPECT_EQ(words, expected) << c.plain;
    }
}

TEST(Utilities, ValidUtf8ReplacesEachByteThatStartsNoSequence) {
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
        {"a\x80" "b", "a" + fffd + "b"},
        {"\xC0\xAF", fffd + fffd},
        {"\xED\xA0\x80", fffd + fffd + fffd},
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"ok\xE4\xB8", "ok" + fffd + fffd},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    // An overlong form, a surrogate, a value above U+10FFFF and a cut sequence are replaced byte
    // by byte: the two bytes left of a three-byte character become two U+FFFD.
    for (const auto& c : cases) {
        EXPECT_EQ(validUTF8(c.in), c.out);
        EXPECT_EQ(isValidUTF8(c.in.data(), c.in.size()), c.in == c.out);
    }
    EXPECT_TRUE(isValidUTF8(nullptr, 0));
}
