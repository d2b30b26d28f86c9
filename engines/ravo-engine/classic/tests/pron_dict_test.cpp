/*
 * Tests the compiled dictionary PRONDICT, its compiler MakeDict and the plain-text user list USER.
 * Dictionary text is turned into a section, written to a file and read back, and ParsePhrase then
 * fills a LIST with one buffer per alternative pronunciation. A buffer holds the phone count in
 * byte 0, the phone numbers from byte 1 and a word-end flag for phone i at kPronFlagBase + i. The
 * fixtures register NODE_MEM with the shared mem before any list is filled. The log level is also
 * shared, so tests that raise it set it back.
 */
#include "pron_dict.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ravo_log.h"
#include "res_container.h"
#include "resource_packer.h"
#include "quiet_output.h"
#include "temp_dir.h"
#include "tests/engine_log.h"

namespace {

// The position decides the phone number, counted from 1: "sil" is 1, "sp" 2, "*" 3 and "a" 4.
const std::vector<std::string> kPhones = {"sil", "sp", "*", "a", "b", "c", "d", "e", "f", "g", "h"};

// Words in byte order; "\xe4\xb8\x80" and "\xe4\xba\x8c" are three-byte characters.
const char* kDictText =
    "0 a b\n"
    "a a\n"
    "ab c d\n"
    "b b\n"
    "b c\n"
    "c c\n"
    "hi h a\n"
    "x e\n"
    "x f\n"
    "\xe4\xb8\x80 d e\n"
    "\xe4\xb8\x80 f\n"
    "\xe4\xba\x8c g\n"
    "\xe4\xba\x8c h\n"
    "\xe4\xba\x8c a b c\n";

// Number of a phone as the dictionary stores it: "c" sits at index 5 and gives 6. 0 means unknown,
// as no listed phone has that number.
uint8_t ph(const std::string& name) {
    for (size_t i = 0; i < kPhones.size(); ++i)
        if (kPhones[i] == name) return static_cast<uint8_t>(i + 1);
    return 0;
}

// Phones of a pronunciation buffer as names, with "|" after each phone flagged as a word end.
std::string spell(const unsigned char* buf) {
    // Expects numbers from 1 to the size of kPhones, since each is lowered by 1 to index the
    // names. A buffer with count 2, phones 7 and 8 and a flag on the second gives "d e|".
    std::string s;
    for (int i = 1; i <= buf[0]; ++i) {
        s += kPhones[buf[i] - 1];
        if (buf[kPronFlagBase + i]) s += "|";
        if (i < buf[0]) s += " ";
    }
    return s;
}

// Spells the buffers in list order, which the tests compare too. The head node carries no data, so
// the walk starts at head.next.
std::vector<std::string> alternatives(LIST& list) {
    std::vector<std::string> out;
    for (NODE* n = list.head.next; n != nullptr; n = n->next) out.push_back(spell(static_cast<unsigned char*>(n->pData)));
    return out;
}

// Gives each test a dictionary built from kDictText and read through a resource file, as section
// f_5.
class Dict : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes first because the list nodes filled by ParsePhrase are taken from this pool.
        mem.AddMemChuckType(NODE_MEM, 1024);
        std::string section, error;
        ASSERT_TRUE(ravo_tools::dict_section(kDictText, kPhones, &section, &error)) << error;
        ravo_tools::ResourcePacker packer;
        ASSERT_TRUE(packer.add("f_5", section));
        ASSERT_TRUE(packer.write(dir.file("res.bin")));
        // The part after the colon names the section inside the container.
        ASSERT_EQ(dict.Read((dir.file("res.bin") + ":f_5").c_str()), 1);
    }
    // Empties the list while the dictionary still exists, as the nodes point at buffers that
    // ParsePhrase supplied.
    void TearDown() override {
        list.Free(0);
        dict.Free();
    }
    zltest::TempDir dir;
    PRONDICT dict;
    LIST list;
};

TEST_F(Dict, LooksUpWordsAndTheirPronunciations) {
    // One more than the names, because number 0 is reserved: 11 phones give 12.
    EXPECT_EQ(dict.m_monophone.m_count, kPhones.size() + 1);
    EXPECT_EQ(dict.m_monophone.m_silIdx, 1);
    EXPECT_EQ(dict.m_monophone.m_teeIdx, 2);
    EXPECT_EQ(dict.m_monophone.m_wildIdx, 3);
    char* prons[10];
    int n = 0;
    dict.GetWdPron("\xe4\xba\x8c", prons, 10, n);
    ASSERT_EQ(n, 3);
    // The third pronunciation is "a b c": its count 3 comes first, so the phone "c" is at index 3.
    EXPECT_EQ(prons[2][0], 3);
    EXPECT_EQ(static_cast<uint8_t>(prons[2][3]), ph("c"));
    // The third argument is the room in prons; with 2 the third pronunciation is left out and n
    // reports 2.
    dict.GetWdPron("\xe4\xba\x8c", prons, 2, n);
    EXPECT_EQ(n, 2);
    for (const char* w : {"0", "a", "ab", "b", "c", "hi", "x", "\xe4\xb8\x80"}) EXPECT_NE(dict.GetWdIdx(w), nullptr) << w;
    // Misses chosen around the sorted words: before the first, between neighbours ("aa" lies
    // between "a" and "ab", the three-byte one between the two in the dictionary) and after the
    // last ASCII word. "A" shows that this lookup does not fold case.
    for (const char* w : {"", "A", "aa", "z", "\xe4\xb8\x81"}) EXPECT_EQ(dict.GetWdIdx(w), nullptr) << w;
    // n still holds 2 from the call before, so the 0 proves that a miss resets it.
    dict.GetWdPron("zz", prons, 10, n);
    EXPECT_EQ(n, 0);
}

TEST_F(Dict, ExpandsPhrasesIntoAlternatives) {
    // The alternatives are given in the exact order expected. Earlier words vary fastest: all
    // combinations with the last word's first pronunciation come before those with its second.
    // With limit 1, "xx" still gets both forms of the first "x", but the second "x" would make 4
    // and so adds only its first form.
    struct Case {
        const char* text;
        int limit;
        std::vector<std::string> alts;
    } cases[] = {
        // Two pronunciations then three: pronunciation 1 of the last word on the first two.
        {"\xe4\xb8\x80\xe4\xba\x8c", 100,
         {"d e| g|", "f| g|", "d e| h|", "f| h|", "d e| a b c|", "f| a b c|"}},
        {"\xe4\xb8\x80:\xe4\xba\x8c", 100, {"d e|", "f|"}},    // a colon ends the phrase
        {"AB", 100, {"c d|"}},                                 // runs are looked up in lower case
        {"ba", 100, {"b| a|", "c| a|"}},                       // not a word: spelled
        {"0, hi!", 100, {"a b| h a|"}},                        // digits and separators
        {"xx", 1, {"e| e|", "f| e|"}},                         // over the limit: first pronunciation only
        {"b \xe4\xba\x8c", 1, {"b| g|", "c| g|"}},
    };
    // The list is not freed between cases, so each call also has to replace what the previous
    // phrase left in it.
    for (const Case& c : cases) {
        EXPECT_EQ(dict.ParsePhrase(c.text, &list, c.limit), static_cast<int>(c.alts.size())) << c.text;
        EXPECT_EQ(alternatives(list), c.alts) << c.text;
    }
}

TEST_F(Dict, RefusesPhrasesItCannotSpell) {
    const std::string too_long(256, ' ');
    // "xhi": "x" spells, "h" does not; the word "hi" after it does not make the phrase good.
    for (const std::string& text :
         {std::string("a\xe4\xb8\x81"), std::string("az"), std::string("a<b"), std::string("xhi"), too_long}) {
        // Fills the list with a good phrase first, so that the count of 0 below shows the refused
        // phrase emptied it.
        ASSERT_EQ(dict.ParsePhrase("a", &list, 100), 1);
        EXPECT_EQ(dict.ParsePhrase(text.c_str(), &list, 100), 0) << text;
        EXPECT_EQ(list.nNum, 0) << text;
    }
    EXPECT_EQ(dict.ParsePhrase(("a" + std::string(254, ' ')).c_str(), &list, 100), 1);  // 255 bytes fit
}

TEST_F(Dict, APhraseThatWouldOutgrowTheRingIsRefused) {
    // 3 x 3 x 3 x 3 x 3 x 3 = 729 live alternatives fit in the ring; one more word of three
    // would need 1458 further slots and hand out slots of the phrase a second time.
    std::string six, seven;
    for (int i = 0; i < 6; ++i) six += "\xe4\xba\x8c";
    seven = six + "\xe4\xba\x8c";
    // The limit of 100000 is far above 729 and 2187, so the ring size alone decides here.
    EXPECT_EQ(dict.ParsePhrase(six.c_str(), &list, 100000), 729);
    std::vector<std::string> alts = alternatives(list);
    // The first entry uses the first pronunciation everywhere and the last entry the last one, so
    // both ends of the expansion are in place.
    EXPECT_EQ(alts.front(), "g| g| g| g| g| g|");
    EXPECT_EQ(alts.back(), "a b c| a b c| a b c| a b c| a b c| a b c|");
    // Raised so that the warning about the refused phrase reaches the captured output.
    SetLogLevel(1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(dict.ParsePhrase(seven.c_str(), &list, 100000), 0);
    std::string out = testing::internal::GetCapturedStdout();
    SetLogLevel(0);
    EXPECT_EQ(list.nNum, 0);
    EXPECT_NE(out.find("WARNING"), std::string::npos) << out;
}

TEST_F(Dict, AnAlternativeNeverPassesTheBufferLength) {
    // 64 one-phone words fit; "ab" adds two phones per step, so the 64th "ab" would reach 128.
    std::string text;
    // 64 times 3 bytes is 192, below the 255-byte limit for a phrase, so the buffer length is what
    // stops it.
    for (int i = 0; i < 64; ++i) text += "ab ";
    ASSERT_EQ(dict.ParsePhrase(text.c_str(), &list, 100), 1);
    const unsigned char* buf = static_cast<unsigned char*>(list.head.next->pData);
    // 63 words of two phones make 126. The 64th is left out whole, and the phrase still counts as
    // parsed.
    EXPECT_EQ(buf[0], 126);
    EXPECT_EQ(buf[kPronFlagBase + 126], 1);
    // Nothing of the word that did not fit may leave a flag behind.
    EXPECT_EQ(buf[kPronFlagBase + 127], 0);
}

// At the classic engine's default log level the compiler and the reader tell a failure by
// their results only, whatever its severity: nothing reaches the host's output or error.
TEST(DictCompiler, FailuresWriteNothingToTheHostsOutput) {
    // The test relies on the default level, so a test that raised it and did not restore it would
    // be noticed here.
    ASSERT_EQ(debugLevel, 0);
    zltest::TempDir dir;
    std::string phones;
    for (const std::string& p : kPhones) phones += p + "\n";
    zltest::write_file(dir.file("phones.txt"), phones);
    zltest::write_file(dir.file("dict.txt"), kDictText);
    // 304 letters before the first blank put this line over the 255-byte limit.
    zltest::write_file(dir.file("bad.txt"), std::string("word") + std::string(300, 'x') + " a b\n");
    zltest::write_file(dir.file("damaged.bin"), std::string(40, '\x7f'));
    // One call with its expected result. The lambdas hold dir by reference, so it has to live
    // until the loop below is done.
    struct Case {
        const char* what;
        std::function<int()> call;
        int expected;
    };
    const Case cases[] = {
        {"compile without phones",
         [&] { return PRONDICT::MakeDict(dir.file("dict.txt").c_str(), dir.file("none").c_str(), dir.file("o.bin").c_str()) ? 1 : 0; }, 0},
        {"compile a missing text",
         [&] { return PRONDICT::MakeDict(dir.file("none").c_str(), dir.file("phones.txt").c_str(), dir.file("o.bin").c_str()) ? 1 : 0; }, 0},
        {"compile a damaged text",
         [&] { return PRONDICT::MakeDict(dir.file("bad.txt").c_str(), dir.file("phones.txt").c_str(), dir.file("o.bin").c_str()) ? 1 : 0; }, 0},
        {"compile a good text",  // its counts are debug lines
         [&] { return PRONDICT::MakeDict(dir.file("dict.txt").c_str(), dir.file("phones.txt").c_str(), dir.file("d.bin").c_str()) ? 1 : 0; }, 1},
        {"read a missing dictionary", [&] { return PRONDICT().Read(dir.file("none").c_str()) > 0 ? 1 : 0; }, 0},
        {"read a damaged dictionary", [&] { return PRONDICT().Read(dir.file("damaged.bin").c_str()) > 0 ? 1 : 0; }, 0},
        {"print into a missing folder", [&] { return PRONDICT().Print(dir.file("no/such/out.txt").c_str()); }, 0},
    };
    for (const Case& c : cases) {
        // -1 matches neither expected value, so a call that did not run cannot pass.
        int result = -1;
        // Captures both streams, as a message on either one would reach the host.
        const zltest::CapturedOutput o = zltest::capture_output([&] { result = c.call(); });
        EXPECT_EQ(result, c.expected) << c.what;
        EXPECT_EQ(o.out, "") << c.what;
        EXPECT_EQ(o.err, "") << c.what;
    }
}

// Compares three ways to the same data: the file from MakeDict must equal the packer's section
// byte for byte, and Print must give the source text back.
TEST(DictCompiler, MakeDictWritesWhatTheReaderAndThePackerAgreeOn) {
    EngineLogOn log_on;  // the engine's lines are read below
    zltest::TempDir dir;
    std::string phones;
    for (const std::string& p : kPhones) phones += p + "\n";
    zltest::write_file(dir.file("phones.txt"), phones);
    zltest::write_file(dir.file("dict.txt"), kDictText);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(PRONDICT::MakeDict(dir.file("dict.txt").c_str(), dir.file("phones.txt").c_str(), dir.file("d.bin").c_str()));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("line: 14\n"), std::string::npos);
    // The 14 lines hold 9 different words, because "b", "x" and the two three-byte words have
    // several pronunciations.
    EXPECT_NE(out.find("words num: 9\n"), std::string::npos);
    EXPECT_NE(out.find("pron num: 14\n"), std::string::npos);
    std::string packed;
    ASSERT_TRUE(ravo_tools::dict_section(kDictText, kPhones, &packed));
    EXPECT_EQ(zltest::read_file(dir.file("d.bin")), packed);
    PRONDICT dict;
    ASSERT_EQ(dict.Read(dir.file("d.bin").c_str()), 1);
    testing::internal::CaptureStdout();
    ASSERT_EQ(dict.Print(dir.file("print.txt").c_str()), 1);
    testing::internal::GetCapturedStdout();
    // The round trip is exact because kDictText is already in byte order with single blanks.
    EXPECT_EQ(zltest::read_file(dir.file("print.txt")), kDictText);
    dict.Free();

    // Input pairs that MakeDict has to refuse; each breaks one rule and is otherwise well formed.
    struct Bad {
        std::string dict, phones;
    } bad[] = {
        {"b a\na b\n", phones},                         // words out of order
        {"a " + std::string(260, 'b') + "\n", phones},  // line over 255 bytes
        {"a b\n", ""},                                  // no phone list
        {"a b\n", std::string(30, 'p') + "\n"},         // a name the dictionary cannot hold
    };
    for (const Bad& b : bad) {
        zltest::write_file(dir.file("bad.txt"), b.dict);
        zltest::write_file(dir.file("bad-phones.txt"), b.phones);
        // Logging is on in this test, so the capture keeps the refusal messages out of the test
        // output.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(PRONDICT::MakeDict(dir.file("bad.txt").c_str(), dir.file("bad-phones.txt").c_str(), dir.file("o.bin").c_str()));
        testing::internal::GetCapturedStdout();
    }
    // The input is good here; the output path lies in a folder that does not exist.
    EXPECT_FALSE(PRONDICT::MakeDict(dir.file("dict.txt").c_str(), dir.file("phones.txt").c_str(), (dir.file("no") + "/x/y").c_str()));
}

TEST(DictReader, DamagedSectionsFailCleanly) {
    mem.AddMemChuckType(NODE_MEM, 1024);
    zltest::TempDir dir;
    std::string good;
    ASSERT_TRUE(ravo_tools::dict_section(kDictText, kPhones, &good));
    // Writes the bytes as a bare section file, without a container, and reads them with a fresh
    // PRONDICT so that no state passes from one damaged input to the next.
    auto read = [&](const std::string& bytes) {
        zltest::write_file(dir.file("d.bin"), bytes);
        PRONDICT d;
        int r = d.Read(dir.file("d.bin").c_str());
        d.Free();
        return r;
    };
    ASSERT_EQ(read(good), 1);
    // Cuts the section at every length short of the full one; each cut must be refused, including
    // the empty file.
    for (size_t n = 0; n < good.size(); ++n) EXPECT_EQ(read(good.substr(0, n)), 0) << n;
    // Patches one 32-bit value in a copy. It holds good by reference, so after good is replaced
    // further down it patches the new layout.
    auto with_int = [&](size_t at, int32_t v) {
        std::string b = good;
        std::memcpy(&b[at], &v, 4);
        return b;
    };
    // The header starts at byte 256 and has 14 integers of 4 bytes, so the block after it starts
    // at 256 + 56 = 312. Offsets in the header count from the start of the block.
    const size_t h = 256, block = 312;
    int32_t h2, h6;
    // Header integers 2 and 6 hold where the pronunciation index and the pronunciation records
    // start.
    std::memcpy(&h2, &good[h + 8], 4);
    std::memcpy(&h6, &good[h + 24], 4);
    const std::string cases[] = {
        with_int(h + 40, 100000),                 // word count past the block
        with_int(h + 40, -1),
        with_int(h + 40, 0x20000001),             // words x 8 wraps to 8 in 32 bits
        with_int(h + 40, 0x7FFFFFFF),             // and to -8
        with_int(h, 0x7FFFFFF0),                  // word index start far past the block
        with_int(h + 48, 1000000),                // block length past the section
        with_int(h + 44, 255),                    // too many phones
        with_int(h + 20, 1 << 20),                // word text end outside
        with_int(block, 1 << 20),                 // word text offset outside
        with_int(block + 4, 0x00FF0000 | 7),      // pronunciation count past the index
        with_int(block + h2, 1 << 20),            // pronunciation record outside
    };
    for (const std::string& c : cases) EXPECT_EQ(read(c), 0);

    std::string b = good;
    // A record begins with its phone count, so the byte after it is the first phone number; the
    // list ends at 11.
    b[block + h6 + 1] = static_cast<char>(200);  // a phone number beyond the list
    EXPECT_EQ(read(b), 0);
    b = good;
    b[block + h6] = static_cast<char>(128);  // more phones than a buffer holds
    EXPECT_EQ(read(b), 0);
    // The word index placed last in the block reads as before; a word count whose size wraps
    // in 32 bits would walk past the block's end from there.
    int32_t head[14];
    std::memcpy(head, &good[h], sizeof head);
    const std::string blk = good.substr(block, static_cast<size_t>(head[12]));
    const int32_t idx = head[2];  // the word index ends where the pronunciation index starts
    // Puts the rest of the block first and the word index behind it. The bytes before and after
    // the block stay as they are.
    std::string moved = good.substr(0, block) + blk.substr(static_cast<size_t>(idx)) + blk.substr(0, static_cast<size_t>(idx)) +
                        good.substr(block + blk.size());
    // The header integers that hold offsets into the block and so have to follow the move.
    const int32_t shift[] = {0, 2, 4, 5, 6};
    for (int k : shift) {
        // The word index now starts at the block length minus its own size; everything else moves
        // down by that size. Integer 2, equal to idx before, becomes 0.
        const int32_t v = k == 0 ? head[12] - idx : head[k] - idx;
        std::memcpy(&moved[h + 4 * static_cast<size_t>(k)], &v, 4);
    }
    good = moved;
    // The moved layout has to be valid itself, or the refusals below would prove nothing.
    EXPECT_EQ(read(good), 1);
    // Times 8 these counts wrap to 8, 8 and -8 in 32 bits, so a check in 32 bits would let them
    // pass.
    for (int32_t words : {0x20000001, 0x40000001, 0x7FFFFFFF}) EXPECT_EQ(read(with_int(h + 40, words)), 0) << words;
    PRONDICT d;
    EXPECT_EQ(d.Read((dir.file("missing.bin")).c_str()), 0);
}

// Sets up a phone list and an empty user list; each test reads or adds its own entries.
class User : public ::testing::Test {
protected:
    void SetUp() override {
        mem.AddMemChuckType(NODE_MEM, 1024);
        // Read returns the count with the reserved number 0 included: 6 names give 7, and "x" is
        // number 6.
        ASSERT_EQ(phones.Read(write("phones.txt", "sil\nsp\np1\np2\np3\nx\n").c_str()), 7);
    }
    void TearDown() override {
        list.Free(0);
        user.Free();
        phones.Free();
    }
    // Returns the full path so that a file can be written and read in one expression.
    std::string write(const std::string& name, const std::string& text) {
        zltest::write_file(dir.file(name), text);
        return dir.file(name);
    }
    zltest::TempDir dir;
    MONOPHONE phones;
    USER user;
    LIST list;
};

// Like spell, but m_names is indexed by the number itself, as its slot 0 is reserved. Number 0
// stands for an unknown phone and prints as "?".
std::string spell_user(const unsigned char* buf, const MONOPHONE& phones) {
    std::string s;
    for (int i = 1; i <= buf[0]; ++i) {
        s += buf[i] ? phones.m_names[buf[i]] : "?";
        if (buf[kPronFlagBase + i]) s += "|";
        if (i < buf[0]) s += " ";
    }
    return s;
}

TEST_F(User, ParsesUserPronunciations) {
    ravo_tools::ResourcePacker packer;
    ASSERT_TRUE(packer.add("f_6",
                           "  w\tp1 p2 sp p3\n"
                           "wa\t p1\n"
                           "wb\tp2 p3 sp\n"
                           "wb\tp1\n"
                           "wb\t\tp3  p3\n"
                           "no tab here\n"
                           "zz\tp1 qq\n"));
    ASSERT_TRUE(packer.write(dir.file("res.bin")));
    ASSERT_EQ(user.Read((dir.file("res.bin") + ":f_6").c_str()), 1);
    // Seven lines less the one without a tab, which is skipped.
    EXPECT_EQ(user.m_num, 6);
    // Checks that the returned count agrees with the nodes in the list, then gives the spelled
    // alternatives.
    auto parse = [&](const char* text) {
        int n = user.ParsePhrase(text, &phones, &list);
        std::vector<std::string> out;
        for (NODE* p = list.head.next; p != nullptr; p = p->next) out.push_back(spell_user(static_cast<unsigned char*>(p->pData), phones));
        EXPECT_EQ(n, static_cast<int>(out.size())) << text;
        return out;
    };
    // "sp" is not stored as a phone; it flags the phone before it as a word end. The last phone
    // gets no flag unless an "sp" follows it.
    EXPECT_EQ(parse("w"), std::vector<std::string>{"p1 p2| p3"});
    EXPECT_EQ(parse("wa:tail"), std::vector<std::string>{"p1"});
    // The hit first, then its neighbours with the same word.
    std::vector<std::string> wb = parse("wb");
    ASSERT_EQ(wb.size(), 3u);
    // Counted rather than compared by position, since the search may hit any of the three "wb"
    // entries first.
    EXPECT_EQ(std::count(wb.begin(), wb.end(), std::string("p2 p3|")), 1);
    EXPECT_EQ(std::count(wb.begin(), wb.end(), std::string("p3 p3")), 1);
    SetLogLevel(1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(parse("zz"), std::vector<std::string>{"p1 ?"});  // unknown phone: number 0, reported
    std::string out = testing::internal::GetCapturedStdout();
    SetLogLevel(0);
    EXPECT_NE(out.find("USER::ParsePron: can't find the monophone qq"), std::string::npos) << out;
    EXPECT_TRUE(parse("nothing").empty());
    EXPECT_TRUE(parse(std::string(256, 'w').c_str()).empty());
    int index = 0;
    EXPECT_EQ(user.GetWdPron("no", index), nullptr);
    // A miss sets the index to -1 as well as returning null. "no" is missing because its line had
    // no tab.
    EXPECT_EQ(index, -1);
    // The blank after the tab in the source line is trimmed.
    EXPECT_STREQ(user.GetWdPron("wa", index), "p1");
}

// Two separate limits: 303 bytes of text and 127 phones. Too much text is refused, too many phones
// are cut.
TEST_F(User, PronunciationLimits) {
    std::string text;
    for (int i = 0; i < 101; ++i) text += "p1 ";
    ASSERT_EQ(text.size(), 303u);
    ASSERT_EQ(user.ParsePron(text.c_str(), &phones, &list), 1);
    EXPECT_EQ(static_cast<unsigned char*>(list.head.next->pData)[0], 101);
    // Emptied by hand so that the count of 0 after the refused call says something about that
    // call.
    list.Free(0);
    EXPECT_EQ(user.ParsePron((text + "p").c_str(), &phones, &list), 0);  // 304 bytes
    EXPECT_EQ(list.nNum, 0);
    text.clear();
    // 150 times 2 is 300 bytes, within the text limit, so the phone limit is the one that acts.
    for (int i = 0; i < 150; ++i) text += "x ";
    ASSERT_EQ(user.ParsePron(text.c_str(), &phones, &list), 1);  // 150 phones: the rest dropped
    const unsigned char* buf = static_cast<unsigned char*>(list.head.next->pData);
    EXPECT_EQ(buf[0], 127);
    // The last slot holds a real phone, so the buffer is filled up to its end.
    EXPECT_EQ(buf[127], phones.GetIdx("x"));
}

// A user list is optional: Read returns 1 even when it loads nothing, so m_num is what tells the
// outcome.
TEST_F(User, MissingOrOversizeSectionsLeaveTheListEmpty) {
    EXPECT_EQ(user.Read(dir.file("none.bin").c_str()), 1);
    EXPECT_EQ(user.m_num, 0);
    // The last case has a good line before the long one and still ends with 0 entries: one
    // oversize line discards the whole list.
    const std::string cases[] = {
        std::string(256, 'w') + "\tp1\n",                       // word over 255 bytes
        "w\t" + std::string(600, 'p') + "\n",                   // word and pronunciation over 510
        "a\tp1\n" + std::string(5000, 'x') + "\n",              // line over 4095 bytes
    };
    for (const std::string& c : cases) {
        EXPECT_EQ(user.Read(write("u.txt", c).c_str()), 1);
        EXPECT_EQ(user.m_num, 0);
    }
    // Both parts at 255 bytes add up to exactly 510, the largest entry accepted.
    EXPECT_EQ(user.Read(write("u.txt", std::string(255, 'w') + "\t" + std::string(255, 'p') + "\n").c_str()), 1);
    EXPECT_EQ(user.m_num, 1);
}

TEST_F(User, WritesTheWordsWithoutPronunciation) {
    EXPECT_EQ(user.AddWdNonPron("one"), 1);
    EXPECT_EQ(user.AddWdNonPron("two"), 1);
    ASSERT_EQ(user.WriteWdNonPron(dir.file("non.txt").c_str()), 1);
    EXPECT_EQ(zltest::read_file(dir.file("non.txt")), "one\ntwo\n");
    // The folder is missing, so the file cannot be opened and the result is 0.
    EXPECT_EQ(user.WriteWdNonPron((dir.file("no") + "/x").c_str()), 0);
    // Free also drops the collected words; the next write succeeds and replaces the old file with
    // an empty one.
    user.Free();
    ASSERT_EQ(user.WriteWdNonPron(dir.file("non.txt").c_str()), 1);
    EXPECT_EQ(zltest::read_file(dir.file("non.txt")), "");
}

}  // namespace
