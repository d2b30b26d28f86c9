/*
 * Tests how phones in context are packed into a 64-bit key and how the phone list is read, from
 * plain text or from the scrambled names of a dictionary. Numbers start at 1, because entry 0 is
 * reserved and means not found or absent. The reads therefore return the number of names plus one,
 * and 0 on failure.
 */
#include "monophone.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "res_container.h"
#include "resource_packer.h"
#include "temp_dir.h"

namespace {

TEST(PhoneEncoding, PacksAndUnpacksContexts) {
    // Left, centre and right take one byte each above an empty lowest byte: 3, 7, 9 becomes
    // 0x03070900. In the five-phone form below, these are the middle three of the five bytes.
    uint64_t key = PhoneEncoding::Index(3, 7, 9);
    EXPECT_EQ(key & 0xFFFFFFFFu, 0x03070900u);
    EXPECT_EQ(key >> 32, 0u);
    EXPECT_EQ(PhoneEncoding::CentralMonoPhn(key), 7);
    uint8_t l = 0, c = 0, r = 0;
    PhoneEncoding::MonoPhns(key, &l, &c, &r);
    EXPECT_EQ(l, 3);
    EXPECT_EQ(c, 7);
    EXPECT_EQ(r, 9);
    uint8_t p[5] = {};
    PhoneEncoding::MonoPhns(0x0102030405ull, &p[0], &p[1], &p[2], &p[3], &p[4]);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(p[i], i + 1);
    PhoneEncoding::MonoPhns(PhoneEncoding::Index(255, 254, 253), &l, &c, &r);
    EXPECT_EQ(l + c + r, 255 + 254 + 253);
}

// In the first case the blank line is skipped and the blanks after sil are cut, which gives a 1,
// sp 2, sil 3, * 4 and b 5. With the reserved entry the count is 6.
TEST(MonoPhone, PlainListNumbersNamesAndSpecials) {
    zltest::TempDir dir;
    struct Case {
        std::string text;
        int count, tee, sil, wild;
    } cases[] = {
        {"a\nsp\n\nsil  \n*\nb\n", 6, 2, 3, 4},
        {"a\nsil\nb\n", 4, 0, 2, 0},
        {"sp\nx\nsp\n", 4, 3, 0, 0},  // a name listed twice: the later number counts
        {"", 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        zltest::write_file(dir.file("p.txt"), c.text);
        MONOPHONE m;
        EXPECT_EQ(m.Read(dir.file("p.txt").c_str()), c.count) << c.text;
        EXPECT_EQ(m.m_teeIdx, c.tee) << c.text;
        EXPECT_EQ(m.m_silIdx, c.sil) << c.text;
        EXPECT_EQ(m.m_wildIdx, c.wild) << c.text;
        EXPECT_EQ(m.m_names[0], nullptr);
        m.Free();
        EXPECT_EQ(m.m_count, 0);
    }
    zltest::write_file(dir.file("p.txt"), "a\nsil\n");
    MONOPHONE m;
    ASSERT_EQ(m.Read(dir.file("p.txt").c_str()), 3);
    EXPECT_STREQ(m.m_names[2], "sil");
    EXPECT_EQ(m.GetIdx("sil"), 2);
    EXPECT_EQ(m.GetIdx("zz"), 0);
    // A list that cannot be read fails and leaves the list as it was.
    EXPECT_EQ(m.Read(dir.file("missing.txt").c_str()), 0);
    EXPECT_EQ(m.m_count, 3);
    m.Free();
}

// A name may have 63 characters, and a list 254 names, which with the reserved entry gives 255.
// Going past a limit fails the whole read instead of dropping the line.
TEST(MonoPhone, PlainListLimitsFailTheRead) {
    zltest::TempDir dir;
    std::string many;
    for (int i = 0; i < 255; ++i) many += "p" + std::to_string(i) + "\n";
    std::string fits;
    for (int i = 0; i < 254; ++i) fits += "p" + std::to_string(i) + "\n";
    struct Case {
        std::string text;
        int result;
    } cases[] = {
        {std::string(63, 'x') + "\n", 2},
        {std::string(64, 'x') + "\n", 0},
        {"a\n" + std::string(5000, 'y') + "\nb\n", 0},
        {fits, 255},
        {many, 0},
    };
    for (const Case& c : cases) {
        zltest::write_file(dir.file("p.txt"), c.text);
        MONOPHONE m;
        EXPECT_EQ(m.Read(dir.file("p.txt").c_str()), c.result) << c.text.size();
        m.Free();
    }
}

// Names as a dictionary stores them: scrambled, NUL-ended.
std::string stored_names(const std::string& plain) { return ravo_tools::scramble(plain); }

// The lengths are given to std::string because the texts hold NUL bytes, where a plain literal
// would end. A limit of 4 on a, b, c covers two names of two bytes, so asking for three fails.
TEST(MonoPhone, ReadsScrambledNamesFromADictionary) {
    zltest::TempDir dir;
    struct Case {
        std::string bytes;
        int n;
        long limit;
        int result;
    } cases[] = {
        {std::string("sp\0sil\0*\0a\0", 11), 4, -1, 5},
        {std::string("sp\0\0sil\0", 8), 2, -1, 3},           // an empty name is not counted
        {std::string("a\0b\0c\0", 6), 2, -1, 3},             // stops after n names
        {std::string("a\0b\0", 4), 3, -1, 0},                // bytes end before n names
        {std::string("a\0b\0c\0", 6), 3, 4, 0},              // ... or the section does
        {std::string(29, 'x') + std::string(1, '\0'), 1, -1, 2},
        {std::string(30, 'x') + std::string(1, '\0'), 1, -1, 0},  // names are at most 29 bytes
        {std::string("a\0", 2), 255, -1, 0},                 // at most 254 phones
        {std::string(), 0, -1, 1},
    };
    for (const Case& c : cases) {
        zltest::write_file(dir.file("n.bin"), stored_names(c.bytes));
        // Opened in binary mode, since scrambled bytes may look like line ends. The caller keeps
        // ownership of the file and closes it.
        FILE* f = std::fopen(dir.file("n.bin").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        MONOPHONE m;
        EXPECT_EQ(m.ReadFromDict(f, c.n, c.limit), c.result) << c.n;
        std::fclose(f);
        if (c.result == 0) {
            // A failed read on a fresh list must leave no half-filled table.
            EXPECT_EQ(m.m_names, nullptr);
        }
        m.Free();
    }
    zltest::write_file(dir.file("n.bin"), stored_names(std::string("x\0sp\0sil\0*\0", 11)));
    FILE* f = std::fopen(dir.file("n.bin").c_str(), "rb");
    MONOPHONE m;
    // Without the last argument no section end applies, as with -1 above.
    ASSERT_EQ(m.ReadFromDict(f, 4), 5);
    std::fclose(f);
    EXPECT_EQ(m.m_teeIdx, 2);
    EXPECT_EQ(m.m_silIdx, 3);
    EXPECT_EQ(m.m_wildIdx, 4);
    EXPECT_STREQ(m.m_names[1], "x");
    m.Free();
}

}  // namespace
