/*
 * Checks the rules that turn a word's letters into phones, and the step that splits phones into
 * syllables with a stress digit. The tests go from single pattern matches through whole words to
 * rule sets loaded from an archive. Rules travel as one flat block of records with a separate
 * count, built by lts_rules or read by ltsp_init, and letter_to_sp needs both. Its output is
 * already syllabified, in the same form that lex_syllabify_c gives for bare phones.
 */
#include <string>
#include <vector>

#include "eng_lts.h"
#include "g2p_test_support.h"
#include "lts_rules_writer.h"

namespace {

using g2ptool::LtsRule;

// Syllabified phones of word, "<null>" when refused.
std::string sound_out(const std::vector<LtsRule>& rules, const char* word, int size = 256) {
    std::string bytes = g2ptool::lts_rules(rules);
    // The buffer starts full of 'x', so an empty string after a refusal shows that letter_to_sp
    // cleared it.
    std::vector<char> out(static_cast<size_t>(size) + 1, 'x');
    std::string w = word;
    char* r = etts::letter_to_sp(&bytes[0], &w[0], out.data(), size, static_cast<int>(rules.size()));
    if (!r) {
        EXPECT_EQ('\0', out[0]) << word;
        return "<null>";
    }
    return r;
}

std::string syllabify(const std::string& phones, int size = 1024) {
    std::vector<char> out(static_cast<size_t>(size), 'x');
    std::string p = phones;
    // Null means that the result did not fit; phones that cannot be handled come back as the text
    // "()".
    char* r = etts::lex_syllabify_c(&p[0], out.data(), size);
    return r ? r : "<null>";
}

TEST(EngLts, PatternsMatchAtTheStartOfTheText) {
    // A match may stop before the text ends, so "ab" fits "abc" and an empty pattern fits too. A
    // star accepts zero repeats, which is why "A*" matches "bcd" while "A+" does not, and both
    // signs also work after a plain letter.
    struct Case { const char* text; const char* pattern; int want; } cases[] = {
        {"abc", "", 1},     {"abc", "ab", 1},    {"xbc", "ab", 0},   {"", "a", 0},  // the end matches nothing
        {"bcd", "A*", 1},   {"bcd", "A*b", 1},   {"bcd", "A+", 0},   {"ecd", "A+", 1},
        {"aeib", "A*b", 1}, {"aeic", "A*b", 0},  {"aab", "a+b", 1},  {"b", "a+b", 0},
        {"#abc", "#", 1},   {"abc", "#", 0},     {"yx", "D", 1},     {"ax", "D", 0},
        {"st#", "B*#", 1},  {"st", "K", 1},
    };
    for (const Case& c : cases) {
        std::string t = c.text, p = c.pattern;
        EXPECT_EQ(c.want, etts::context_match(&t[0], &p[0])) << c.text << " / " << c.pattern;
    }
    // The end of the text fits no rule item, and an empty rule item fits no letter.
    struct Item { char actual, rule; int want; } items[] = {
        {'a', 'a', 1}, {'a', 'b', 0}, {'#', '#', 1}, {'a', '#', 0}, {'\0', 'A', 0}, {'u', 'A', 1},
        {'b', 'A', 0}, {'j', 'G', 1}, {'t', 'J', 1}, {'a', 'L', 0}, {'a', '\0', 0},
    };
    for (const Item& i : items) EXPECT_EQ(i.want, etts::item_match(i.actual, i.rule)) << i.actual << i.rule;
    char org[] = "#cat", des[8];
    // The return value is the length, 4 here, without the terminator.
    EXPECT_EQ(4, etts::str_reverse(org, des));
    EXPECT_STREQ("tac#", des);
}

TEST(EngLts, RulesSoundOutWords) {
    std::vector<LtsRule> rules = g2ptool::sample_lts_rules();
    // A digit or an apostrophe refuses the whole word, whereas an empty word is valid and gives
    // empty text.
    struct Case { const char* word; const char* want; } cases[] = {
        {"cake", "k ey k 1"},   // a right context with B+ and a silent final e
        {"CaKe", "k ey k 1"},   // upper case is sounded out like lower case
        {"yes", "y eh s 1"},    // a left text of # matches at the first letter ...
        {"may", "m ae 1,iy 0"}, // ... and nowhere else
        {"b4t", "<null>"},      {"it's", "<null>"}, {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.want, sound_out(rules, c.word)) << c.word;
    EXPECT_EQ("<null>", sound_out(rules, std::string(301, 'a').c_str()));
    EXPECT_EQ("<null>", sound_out(rules, "cake", 8));  // "k ey k 1" needs 9 bytes
    // The text has eight characters and the ninth byte holds the terminator.
    EXPECT_EQ("k ey k 1", sound_out(rules, "cake", 9));
    std::string w = "cake";
    char out[16] = "x";
    // Without rules the call returns null and still empties the output, which held "x" before.
    EXPECT_EQ(nullptr, etts::letter_to_sp(nullptr, &w[0], out, sizeof out, 1));
    EXPECT_STREQ("", out);
}

TEST(EngLts, RuleFilesCannotHangOrOverrun) {
    // Nothing matches b: the letter is skipped. A rule that consumes nothing still moves on.
    EXPECT_EQ("ae 1", sound_out({{"", "a", "", " ae"}}, "bab"));
    // The rule fires once at each of the two letters. With no vowel among the phones they form one
    // syllable, which gets stress 1.
    EXPECT_EQ("x x 1", sound_out({{"", "", "", " x"}}, "ab"));
    // Fields that fill their width are read to it, not into the next field or record.
    std::vector<LtsRule> full = {{"", "abcdefgh", "i", "  ae  ae ae"}, {"q", "z", "", ""}, {"", "i", "", " ih"}};
    // The first rule takes eight letters because an i follows, and yields three ae with the extra
    // spaces dropped. The i then gives ih, so four vowels make four syllables.
    EXPECT_EQ("ae 1,ae 0,ae 0,ih 0", sound_out(full, "abcdefghi"));
    // Phones of 300 letters pass the 500-character phone text.
    EXPECT_EQ("<null>", sound_out({{"", "a", "", " aa"}}, std::string(300, 'a').c_str()));
    // Patterns that branch at every letter: the word is refused once its matching budget is spent.
    std::vector<LtsRule> hostile = {{"A*A*A*x", "a", "A*A*A*x", " aa"}, {"", "a", "", " ah"}};
    EXPECT_EQ("<null>", sound_out(hostile, std::string(120, 'a').c_str()));
    // The same rules work on a short word: the first finds no x in its contexts and fails within
    // the budget, so the second gives ah for each letter.
    EXPECT_EQ("ah 1,ah 0", sound_out(hostile, "aa"));
}

TEST(EngLts, Syllables) {
    // The two inputs sit on either side of the limit: 99 phones give 99 syllables, the first with
    // stress 1 and the rest with 0, while 100 phones are refused with "()".
    std::string ah99, ah100, want99 = "ah 1";
    for (int i = 0; i < 99; ++i) ah99 += " ah";
    for (int i = 1; i < 99; ++i) want99 += ",ah 0";
    ah100 = ah99 + " ah";
    struct Case { std::string phones; std::string want; } cases[] = {
        {"b ah t er", "b ah t 1,er 0"},
        {"  b   ah ", "b ah 1"},
        {"", ""},
        {"th aa m p s aa n", "th aa m p 1,s aa n 0"},  // sonority rises after p: break before s
        {"ah k pau ah", "ah k pau 1,ah 0"},             // pau ends the vowel search
        {"k s", "k s 1"},                               // no vowel: one syllable
        {ah99, want99},
        {ah100, "()"},
        {"b abcde", "()"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.want, syllabify(c.phones)) << c.phones;
    EXPECT_EQ("<null>", syllabify("b ah t er", 13));
    // The result has 13 characters, so 14 bytes are the least that hold it with its terminator.
    EXPECT_EQ("b ah t 1,er 0", syllabify("b ah t er", 14));

    // A feature is returned as a character code. An unknown or empty phone gives 0, and so does a
    // type outside the table, such as 8 or -1.
    struct Feat { const char* phone; int type; int want; } feats[] = {
        {"iy", etts::PhoneSetFeatType_VC, '+'}, {"sh", etts::PhoneSetFeatType_CTYPE, 'f'},
        {"w", etts::PhoneSetFeatType_CVOX, '+'}, {"dx", 0, 0}, {"", 0, 0}, {"t", 8, 0}, {"t", -1, 0},
    };
    for (const Feat& f : feats) {
        std::string p = f.phone;
        EXPECT_EQ(f.want, etts::get_phone_set_feat(&p[0], f.type)) << f.phone;
    }
    // Ranks run from 5 down to 1. The syllabic "el" ranks with the vowel "aa", and an unknown
    // phone falls to the lowest rank.
    struct Son { const char* phone; int want; } sons[] = {{"aa", 5}, {"el", 5}, {"l", 4}, {"m", 3}, {"b", 2}, {"p", 1}, {"zz", 1}};
    for (const Son& s : sons) {
        std::string p = s.phone;
        EXPECT_EQ(s.want, etts::ph_sonority_c(&p[0])) << s.phone;
    }
}

class EngLtsLoad : public g2ptest::G2pMemory {
protected:
    // On success the rules stay usable after the file is closed, and the caller releases them with
    // lstp_free.
    int load_rules(const std::string& member, etts::THANDLE* rules, int* count) {
        std::string path = dir_.file("text.dat");
        zltest::write_file(path, ettstool::build_archive({{"EngLTSP.dat", member, false}}));
        etts::tts_handle = fopen(path.c_str(), "rb");
        etts::tts_handle_offset = 0;
        etts::tts_handle_len = 0;
        int rc = etts::ltsp_init("null:EngLTSP.dat", rules, count);
        fclose(etts::tts_handle);
        etts::tts_handle = nullptr;
        return rc;
    }
};

TEST_F(EngLtsLoad, RuleCountFollowsTheMemberLength) {
    std::string all = g2ptool::lts_rules(g2ptool::sample_lts_rules());
    etts::THANDLE rules = nullptr;
    int count = -1;
    ASSERT_EQ(0, load_rules(all + "extra", &rules, &count));  // a partial record is dropped
    EXPECT_EQ(static_cast<int>(g2ptool::sample_lts_rules().size()), count);
    std::string w = "cake";
    char out[32];
    // The count from the load must go along with the rules, since the block is passed without its
    // length.
    EXPECT_STREQ("k ey k 1", etts::letter_to_sp(rules, &w[0], out, sizeof out, count));
    EXPECT_EQ(0, etts::lstp_free(rules));

    // One rule fits in 35 bytes but none in 33, so a record takes 34 or 35 bytes.
    ASSERT_EQ(0, load_rules(all.substr(0, 35), &rules, &count));
    EXPECT_EQ(1, count);
    etts::lstp_free(rules);
    // Known values are set again so that the checks below can show that a failed load leaves both
    // outputs alone.
    rules = nullptr;
    count = -1;
    EXPECT_EQ(1, load_rules(all.substr(0, 33), &rules, &count));  // no whole rule: nothing to hold
    EXPECT_EQ(nullptr, rules);
    EXPECT_EQ(-1, count);
    std::string path = dir_.file("text.dat");
    // The archive is built by hand because load_rules stores its member under the expected name.
    // Here that name is absent, which gives 12 and not the 1 for a member without a whole rule.
    zltest::write_file(path, ettstool::build_archive({{"EnG2p.dat", all, false}}));
    etts::tts_handle = fopen(path.c_str(), "rb");
    etts::tts_handle_offset = 0;
    etts::tts_handle_len = 0;
    EXPECT_EQ(12, etts::ltsp_init("null:EngLTSP.dat", &rules, &count));
    fclose(etts::tts_handle);
    etts::tts_handle = nullptr;
    // Freeing null is accepted and reports success.
    EXPECT_EQ(0, etts::lstp_free(nullptr));
}

}  // namespace
