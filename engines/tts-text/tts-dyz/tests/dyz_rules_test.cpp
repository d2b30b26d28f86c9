/*
 * Checks the rule passes that settle readings in a sentence: tone changes, merging of a neutral er
 * into the syllable before it, and hand-written rules read from text. A sentence is an array of
 * zeroed word records filled by words(); a pass edits it in place, and readings() flattens it so
 * that one string comparison covers the whole sentence. The PolyphoneWords tests start one step
 * earlier, from one record per character, and follow the conversion to words and back around the
 * er merge. Texts are GBK bytes written as hex escapes, two bytes to a character.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dyz_rules.h"
#include "dyz_test_support.h"
#include "utterance_syllable.h"

namespace {

using dyztest::readings;
using etts::ArtificialRule;
using etts::Utterance_word_dyz;

// One word of a test sentence. The pause is the numeric PAUSE_type that follows the word, so it
// decides whether a change may reach into the next word.
struct Word {
    std::string text;      // GBK
    std::string readings;  // one per syllable, separated by spaces
    int pause;
};

// Tags and erIndex stay zero here, and set_word marks each reading as ZY_TA_DICT_SYLL, a source
// that the passes may overwrite. Tests that need a protected reading change zyTypeArr afterwards.
std::vector<Utterance_word_dyz> words(const std::vector<Word>& in) {
    std::vector<Utterance_word_dyz> out = dyztest::blank_words(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        dyztest::set_word(out[i], in[i].text, in[i].readings);
        out[i].pauseType = static_cast<etts::PAUSE_type>(in[i].pause);
    }
    return out;
}

// yi becomes yi2 before a fourth tone and yi4 before tones one to three; it stays yi1 before a
// neutral tone, before yue, at the end, or after di unless wan follows. bu becomes bu2 before a
// fourth tone, even across a word pause, where yi and third tones stay. Third tones are judged by
// the tones as they were: in wo3 hen3 hao3 both wo3 and hen3 stand before a third tone, giving wo2
// hen2 hao3.
TEST(ToneSandhi, Cases) {
    struct Case {
        const char* what;
        std::vector<Word> in;
        const char* expected;
    } cases[] = {
        {"yi before wan", {{"\xD2\xBB\xCD\xF2", "yi1 wan4", 4}}, "yi2 wan4"},
        {"yi after di and before wan", {{"\xB5\xDA\xD2\xBB\xCD\xF2", "di4 yi1 wan4", 4}}, "di4 yi2 wan4"},
        {"yi before qian", {{"\xD2\xBB\xC7\xA7", "yi1 qian1", 4}}, "yi4 qian1"},
        {"yi before dian and a numeral", {{"\xD2\xBB\xB5\xE3\xCE\xE5", "yi1 dian3 wu3", 4}}, "yi1 dian2 wu3"},
        {"yi before yue", {{"\xD2\xBB\xD4\xC2", "yi1 yue4", 4}}, "yi1 yue4"},
        {"yi after di", {{"\xB5\xDA\xD2\xBB\xCC\xEC", "di4 yi1 tian1", 4}}, "di4 yi1 tian1"},
        {"yi before a fourth tone", {{"\xD2\xBB\xB8\xF6", "yi1 ge4", 4}}, "yi2 ge4"},
        {"yi before a first tone", {{"\xD2\xBB\xCC\xEC", "yi1 tian1", 4}}, "yi4 tian1"},
        {"yi before a second tone", {{"\xD2\xBB\xC4\xEA", "yi1 nian2", 4}}, "yi4 nian2"},
        {"yi before a third tone", {{"\xD2\xBB\xC6\xF0", "yi1 qi3", 4}}, "yi4 qi3"},
        {"yi before a neutral tone", {{"\xD2\xBB\xB5\xC4", "yi1 de5", 4}}, "yi1 de5"},
        {"yi last", {{"\xCC\xEC\xD2\xBB", "tian1 yi1", 4}}, "tian1 yi1"},
        {"yi before a word pause", {{"\xD2\xBB", "yi1", 1}, {"\xB8\xF6", "ge4", 4}}, "yi1 ge4"},
        {"yi before a forced syllable pause", {{"\xD2\xBB", "yi1", 5}, {"\xB8\xF6", "ge4", 4}}, "yi2 ge4"},
        {"bu inside a word", {{"\xB2\xBB\xCA\xC7", "bu4 shi4", 4}}, "bu2 shi4"},
        {"bu across a word pause", {{"\xB2\xBB", "bu4", 1}, {"\xCA\xC7", "shi4", 4}}, "bu2 shi4"},
        {"bu across a phrase pause", {{"\xB2\xBB", "bu4", 2}, {"\xCA\xC7", "shi4", 4}}, "bu4 shi4"},
        {"three third tones", {{"\xCE\xD2\xBA\xDC\xBA\xC3", "wo3 hen3 hao3", 4}}, "wo2 hen2 hao3"},
        {"third tones across a word pause", {{"\xCE\xD2", "wo3", 1}, {"\xBA\xC3", "hao3", 4}}, "wo3 hao3"},
        // A forced syllable pause (5) blocks the third-tone and bu changes; yi still changes.
        {"third tones across a forced syllable pause", {{"\xCE\xD2", "wo3", 5}, {"\xBA\xC3", "hao3", 4}}, "wo3 hao3"},
        {"bu across a forced syllable pause", {{"\xB2\xBB", "bu4", 5}, {"\xCA\xC7", "shi4", 4}}, "bu4 shi4"},
        {"yi before a first tone across a forced syllable pause", {{"\xD2\xBB", "yi1", 5}, {"\xCC\xEC", "tian1", 4}},
         "yi4 tian1"},
        {"n becomes en", {{"\xE0\xC5\xBA\xC3", "n2 hao1", 4}}, "en2 hao1"},
        {"en and ng stay", {{"\xE0\xC5\xE0\xC5", "en2 ng2", 4}}, "en2 ng2"},
    };
    // No rule text is loaded, so the tone changes do not depend on ReadText.
    ArtificialRule rules;
    for (const Case& c : cases) {
        auto w = words(c.in);
        // The result is 1 for sentences that stay as they were too, so it cannot be used to tell
        // whether a reading changed.
        EXPECT_EQ(1, rules.ToneCorrect(w.data(), static_cast<int>(w.size())));
        EXPECT_EQ(c.expected, readings(w)) << c.what;
    }
}

TEST(ToneSandhi, ForcedReadingKeepsItsTone) {
    auto w = words({{"\xCE\xD2\xBA\xC3", "wo3 hao3", 4}});
    // Without this mark wo3 would become wo2, since both third tones stand in one word. A forced
    // reading must survive the pass.
    w[0].zyTypeArr[0] = etts::ZY_TN_FORCE;
    ArtificialRule().ToneCorrect(w.data(), 1);
    EXPECT_EQ("wo3 hao3", readings(w));
}

TEST(ToneSandhi, HelpersAndLists) {
    // Starts at a value that is no tone, so the 3 below can only come from GetTone.
    int t = -7;
    EXPECT_EQ(1, ArtificialRule::GetTone("hao3", t));
    EXPECT_EQ(3, t);
    // A reading without a final digit has no tone and is reported as -1.
    EXPECT_EQ(-1, ArtificialRule::GetTone("hao", t));
    EXPECT_EQ(1, ArtificialRule::IsMatch("\xD2\xBB", ArtificialRule::preStr));
    EXPECT_EQ(-1, ArtificialRule::IsMatch("\xD4\xC2", ArtificialRule::preStr));
    // IsMatch answers -1 for a text outside the list, but a hit is more than a yes: the results 1
    // and 31 differ by entry, so callers should test against -1.
    EXPECT_EQ(31, ArtificialRule::IsMatch("\xC0\xEF", ArtificialRule::postStr));
    auto w = words({{"\xCE\xD2\xBA\xC3", "wo3 hao3", 2}});
    // A result of 0 means equal. Syllable 0 stands inside the word and counts as a syllable pause,
    // while syllable 1 ends the word and carries the word's own pause 2.
    EXPECT_EQ(0, ArtificialRule::PauseCmp(w.data(), etts::PAUSE_SYLLABLE, 0, 0));
    EXPECT_EQ(0, ArtificialRule::PauseCmp(w.data(), etts::PAUSE_PHRASE, 0, 1));
}

// The r goes in before the tone digit, so hua1 and er5 give huar1 with the tone of the first
// syllable. erIndex remembers where the er stood, which the way back to records needs in order to
// drop the merged one.
TEST(Erhua, NeutralErJoinsTheSyllableBefore) {
    ArtificialRule rules;
    auto w = words({{"\xBB\xA8\xB6\xF9", "hua1 er5", 4}});
    EXPECT_EQ(1, rules.ErhuaCorrect(w.data(), 1));
    EXPECT_STREQ("huar1", w[0].zyArr[0]);
    EXPECT_EQ(1, w[0].erIndex);
    // Across words: the place in its own word is 0, recorded as -1.
    w = words({{"\xBB\xA8", "hua1", 0}, {"\xB6\xF9", "er5", 4}});
    rules.ErhuaCorrect(w.data(), 2);
    EXPECT_STREQ("huar1", w[0].zyArr[0]);
    // The merged reading is in word 0, but the mark is in word 1, where the er was. A plain 0
    // would look like a word without a merge, which is what the unchanged cases below expect.
    EXPECT_EQ(-1, w[1].erIndex);
    // Three reasons to leave er alone: its tone is not neutral, no syllable stands before it, or
    // the joined form (ng with r) is not an erhua syllable.
    struct Case {
        const char* what;
        std::vector<Word> in;
    } unchanged[] = {
        {"er2", {{"\xBB\xA8\xB6\xF9", "hua1 er2", 4}}},
        {"first syllable", {{"\xB6\xF9\xBB\xA8", "er5 hua1", 4}}},
        {"no erhua syllable", {{"\xE0\xC5\xB6\xF9", "ng2 er5", 4}}},
    };
    for (const Case& c : unchanged) {
        auto x = words(c.in);
        // Copied as text before the call, because the pass edits the words in place.
        const std::string before = readings(x);
        rules.ErhuaCorrect(x.data(), 1);
        EXPECT_EQ(before, readings(x)) << c.what;
        EXPECT_EQ(0, x[0].erIndex) << c.what;
    }
}


// Record 0, then one record per GBK character with its reading and pause.
std::vector<etts::Utterance_syllable> records(const std::string& text, const std::vector<std::string>& zy,
                                              const std::vector<int>& pause) {
    std::vector<etts::Utterance_syllable> r(1 + text.size() / 2);
    // Zeroing also ends the strings: syllable gets two bytes below and relies on the zero after
    // them.
    memset(static_cast<void*>(r.data()), 0, sizeof(etts::Utterance_syllable) * r.size());
    // A recognisable reading in record 0 lets a test see that the conversions leave the head
    // alone.
    snprintf(r[0].zhuyin, sizeof r[0].zhuyin, "head");
    for (size_t i = 1; i < r.size(); ++i) {
        r[i].syllable[0] = text[2 * (i - 1)];
        r[i].syllable[1] = text[2 * (i - 1) + 1];
        snprintf(r[i].zhuyin, sizeof r[i].zhuyin, "%s", zy[i - 1].c_str());
        r[i].zyType = etts::ZY_TA_DICT_SYLL;
        r[i].pauseType = static_cast<etts::PAUSE_type>(pause[i - 1]);
        // A pause other than 0 closes a word. The pauses 0 1 1 0 4 therefore split five characters
        // into words of two, one and two.
        r[i].syntaxType = pause[i - 1] ? etts::SYNTAX_BASIC_WORD : etts::SYNTAX_SYLLABLE;
    }
    return r;
}

// Covers both kinds of merge in one sentence: er inside its word (erIndex 1) and er opening the
// next word (erIndex -1). Six records with the head become three words, and two merges bring six
// records down to four.
TEST(PolyphoneWords, TwoErhuaMergesComeBackTwoRecordsShorter) {
    // 花儿 | 儿 opening the next prosodic word after 花, then 好.
    auto r = records("\xBB\xA8\xB6\xF9\xBB\xA8\xB6\xF9\xBA\xC3", {"hua1", "er5", "hua1", "er5", "hao3"}, {0, 1, 1, 0, 4});
    // The mark is put on the er record, which disappears, to show that it moves to the merged
    // record instead of being lost.
    r[2].nPunc = 1;
    r[2].puncArr[0] = 2;
    std::vector<Utterance_word_dyz> w(256);
    etts::UtteranceDYZ conv;
    const int n = conv.Utterance2DYZ(r.data(), 6, w.data(), 256, 1);
    ASSERT_EQ(3, n);
    ArtificialRule().ErhuaCorrect(w.data(), n);
    EXPECT_EQ(1, w[0].erIndex);
    EXPECT_EQ(-1, w[2].erIndex);
    // count goes in as the number of records, head included, and comes back reduced by the merges.
    int count = 6;
    ASSERT_TRUE(conv.DYZ2Utterance(w.data(), n, r.data(), count));
    ASSERT_EQ(4, count);
    EXPECT_STREQ("head", r[0].zhuyin);
    EXPECT_STREQ("huar1", r[1].zhuyin);
    EXPECT_EQ(etts::PAUSE_WORD, r[1].pauseType);  // the pause and marks of the merged record
    EXPECT_EQ(1, r[1].nPunc);
    EXPECT_STREQ("huar1", r[2].zhuyin);
    // This pause also comes from the er record. The first hua had pause 0 and takes 1, while this
    // one had 1 and takes 0.
    EXPECT_EQ(etts::PAUSE_SYLLABLE, r[2].pauseType);
    EXPECT_STREQ("hao3", r[3].zhuyin);
}

TEST(PolyphoneWords, Limits) {
    etts::UtteranceDYZ conv;
    std::vector<Utterance_word_dyz> w(256);
    std::string text;
    for (int i = 0; i < 256; ++i) text += "\xBA\xC3";
    // With the head this makes 257 records. Passing 256 leaves out the last character, which is
    // the difference between 255 words and one too many.
    auto r = records(text, std::vector<std::string>(256, "hao3"), std::vector<int>(256, 1));
    EXPECT_EQ(255, conv.Utterance2DYZ(r.data(), 256, w.data(), 256, 0));   // 255 words
    EXPECT_EQ(-1, conv.Utterance2DYZ(r.data(), 257, w.data(), 256, 0));    // 256 words
    // No pause closes a word now, so the characters run together and the length of the word's text
    // becomes the limit instead of the word count.
    r = records(text, std::vector<std::string>(256, "hao3"), std::vector<int>(256, 0));
    EXPECT_EQ(-1, conv.Utterance2DYZ(r.data(), 257, w.data(), 256, 1));    // one word of 512 bytes
    EXPECT_EQ(1, conv.Utterance2DYZ(r.data(), 128, w.data(), 256, 1));     // 254 bytes fit
    // A head without characters is an empty sentence with 0 words, not an error.
    EXPECT_EQ(0, conv.Utterance2DYZ(r.data(), 1, w.data(), 256, 1));
}

const std::string kXing = "\xD0\xD0";
const std::string kChang = "\xB3\xA4";
const std::string kRen = "\xC8\xCB";

// A block is one character on its own line, then rules of ten fields split by bars, then a blank
// line. A field of -1 sets no condition. The third block repeats the first one's character, so a
// reading of heng2 would show that the wrong block was used.
std::string rule_member() {
    return kXing + "\n-1|-1|hang2|-1|NULL|-1|-1|-1|-1|-1\n-1|-1|xing2|-1|-1|-1|-1|-1|-1|-1\n\n" + kChang +
           "\n1|0|zhang3|-1|-1|-1|-1|-1|-1|" + kRen + "\n\n" + kXing + "\n-1|-1|heng2|-1|-1|-1|-1|-1|-1|-1\n";
}

// Blocks are tried by character and rules in order, and the first rule that matches decides. This
// is the opposite of the polyphone table, where a later match replaces an earlier one.
TEST(HandRules, FirstMatchingRuleOfTheFirstBlock) {
    ArtificialRule rules;
    const std::string m = rule_member();
    ASSERT_TRUE(rules.ReadText(m.data(), static_cast<long>(m.size())));
    // The repeated character is kept as a block of its own, so it counts here although its rule is
    // not reached.
    EXPECT_EQ(3, rules.drSize);
    EXPECT_EQ(1, rules.drArray[1].rules[0].searchFlag);
    auto w = words({{kXing + kRen, "x1 ren2", 4}});
    EXPECT_EQ(1, rules.RunRule(w.data(), 1));
    EXPECT_EQ("hang2 ren2", readings(w));  // "NULL": the sentence start
    // Now ren stands before the character, so the sentence-start rule fails and the second rule,
    // which has no conditions, gives xing2.
    w = words({{kRen + kXing, "ren2 x1", 4}});
    rules.RunRule(w.data(), 1);
    EXPECT_EQ("ren2 xing2", readings(w));
    w = words({{kRen, "ren2", 1}, {kChang, "chang2", 4}});
    rules.RunRule(w.data(), 2);
    EXPECT_EQ("ren2 zhang3", readings(w));  // the search list holds the character before
    // The same character alone has nothing before it for the search list to find, so its reading
    // stays.
    w = words({{kChang, "chang2", 4}});
    rules.RunRule(w.data(), 1);
    EXPECT_EQ("chang2", readings(w));
    // Readings from the table, a dictionary word or a pinyin note are kept.
    for (etts::ZY_type src : {etts::ZY_DYZ_TBL, etts::ZY_TA_DICT_WORD, etts::ZY_TN_FORCE}) {
        // Built again for each source, because a run may change the words.
        w = words({{kXing + kRen, "x1 ren2", 4}});
        w[0].zyTypeArr[0] = src;
        rules.RunRule(w.data(), 1);
        EXPECT_EQ("x1 ren2", readings(w)) << src;
    }
    EXPECT_EQ(-1, rules.RunRule(nullptr, 1));
    EXPECT_TRUE(rules.Free());
    EXPECT_EQ(0, rules.drSize);
}

const std::string kDa = "\xB4\xF3";   // 大
const std::string kHao = "\xBA\xC3";  // 好
const std::string kYin = "\xD2\xF8";  // 银

// 人 (r) | 长大 (v) | 好 (a), the polyphone 长 read chang2.
std::vector<Utterance_word_dyz> tagged_sentence() {
    // The tags r, v and a differ from each other, so a rule that looks at the wrong word fails.
    auto w = words({{kRen, "ren2", 1}, {kChang + kDa, "chang2 da4", 1}, {kHao, "hao3", 4}});
    snprintf(w[0].tagStr, sizeof w[0].tagStr, "r");
    snprintf(w[1].tagStr, sizeof w[1].tagStr, "v");
    snprintf(w[2].tagStr, sizeof w[2].tagStr, "a");
    return w;
}

// Each rule sets one kind of condition and leaves the others at -1, so the result hangs on it
// alone. nextStr and preStr look at neighbouring characters: after chang comes da from the same
// word, not hao. pareStr must equal the whole word, and the tag fields compare whole words as
// well. In the search field, single characters are counted by character, but a list with a longer
// item is compared with whole words.
TEST(HandRules, EachConditionOfARule) {
    // Fields: nForward, nBackWard, pinyin, nextStr, preStr, pareStr, tag, nextTag, preTag, search.
    struct Case {
        std::string rule;
        bool matches;
    } cases[] = {
        {"-1|-1|zhang3|-1|-1|" + kChang + kDa + "|-1|-1|-1|-1", true},
        {"-1|-1|zhang3|-1|-1|" + kChang + "|-1|-1|-1|-1", false},
        {"-1|-1|zhang3|" + kDa + "|-1|-1|-1|-1|-1|-1", true},
        {"-1|-1|zhang3|" + kHao + "|-1|-1|-1|-1|-1|-1", false},
        {"-1|-1|zhang3|-1|" + kRen + "|-1|-1|-1|-1|-1", true},
        {"-1|-1|zhang3|-1|" + kDa + "|-1|-1|-1|-1|-1", false},
        {"-1|-1|zhang3|-1|NULL|-1|-1|-1|-1|-1", false},
        {"-1|-1|zhang3|-1|-1|-1|v|-1|-1|-1", true},
        {"-1|-1|zhang3|-1|-1|-1|a|-1|-1|-1", false},
        {"-1|-1|zhang3|-1|-1|-1|-1|a|-1|-1", true},
        {"-1|-1|zhang3|-1|-1|-1|-1|r|-1|-1", false},
        {"-1|-1|zhang3|-1|-1|-1|-1|-1|r|-1", true},
        {"-1|-1|zhang3|-1|-1|-1|-1|-1|a|-1", false},
        {"1|-1|zhang3|-1|-1|-1|-1|-1|-1|" + kRen, true},             // the character before
        {"0|2|zhang3|-1|-1|-1|-1|-1|-1|" + kHao, true},              // two characters after
        {"0|1|zhang3|-1|-1|-1|-1|-1|-1|" + kHao, false},             // only one after
        {"1|0|zhang3|-1|-1|-1|-1|-1|-1|" + kYin + kDa + " " + kRen, true},   // words: the one before
        {"0|1|zhang3|-1|-1|-1|-1|-1|-1|" + kYin + kDa + " " + kRen, false},  // the one after is 好
        {"0|1|zhang3|-1|-1|-1|-1|-1|-1|" + kYin + kDa + " " + kHao, true},
    };
    for (const Case& c : cases) {
        ArtificialRule rules;
        const std::string m = kChang + "\n" + c.rule + "\n";
        ASSERT_TRUE(rules.ReadText(m.data(), static_cast<long>(m.size()))) << c.rule;
        auto w = tagged_sentence();
        // The last two arguments are the word and the syllable within it. A match is 0 here, not
        // the 1 that RunRule returns.
        EXPECT_EQ(c.matches ? 0 : -1, rules.MatchRule(rules.drArray[0], w.data(), 3, 1, 0)) << c.rule;
        EXPECT_EQ(c.matches ? "ren2 zhang3 da4 hao3" : "ren2 chang2 da4 hao3", readings(w)) << c.rule;
    }
}

TEST(HandRules, CursorsCrossWordEnds) {
    auto w = tagged_sentence();
    char s[10];
    // The cursor is a word index and an offset within the word, and a successful step moves both.
    // The Str functions count the offset in bytes, the PY functions in syllables.
    int index = 1, offset = 0;
    ASSERT_TRUE(ArtificialRule::GetPreStr(w.data(), 3, index, offset, s));
    EXPECT_EQ(kRen, s);
    EXPECT_EQ(0, index);
    // A failed step leaves the word index where it was, so the cursor still points into the
    // sentence.
    EXPECT_FALSE(ArtificialRule::GetPreStr(w.data(), 3, index, offset, s));  // the sentence start
    EXPECT_EQ(0, index);
    index = 1;
    // Byte 2 is the word's second character, so the next step has to leave the word.
    offset = 2;
    ASSERT_TRUE(ArtificialRule::GetNextStr(w.data(), 3, index, offset, s));
    EXPECT_EQ(kHao, s);
    EXPECT_EQ(2, index);
    EXPECT_EQ(0, offset);
    EXPECT_FALSE(ArtificialRule::GetNextStr(w.data(), 3, index, offset, s));
    index = 1;
    offset = 1;  // the syllable cursor: 大
    ASSERT_TRUE(ArtificialRule::GetNextPY(w.data(), 3, index, offset, s));
    EXPECT_STREQ("hao3", s);
    // Starts from where GetNextPY left the cursor, at hao, and so steps back over the word end to
    // the second syllable.
    ASSERT_TRUE(ArtificialRule::GetPrePy(w.data(), 3, index, offset, s));
    EXPECT_STREQ("da4", s);
    EXPECT_EQ(1, offset);
    // The tag functions take the word index as a plain number and fail at the first or last word.
    EXPECT_FALSE(ArtificialRule::GetPreTag(w.data(), 3, 0, s));
    ASSERT_TRUE(ArtificialRule::GetPreTag(w.data(), 3, 1, s));
    EXPECT_STREQ("r", s);
    EXPECT_FALSE(ArtificialRule::GetNextTag(w.data(), 3, 2, s));
    // An array rather than a literal, because DelEndSpace cuts the text in place; it returns the
    // length that is left.
    char line[] = "text \t\r\n";
    EXPECT_EQ(4, ArtificialRule::DelEndSpace(line));
    EXPECT_STREQ("text", line);
}

// A refusal covers the whole text: one bad line makes ReadText return false, even when the block
// line before it is good.
TEST(HandRules, ReaderRefusesWhatBreaksTheLimits) {
    const std::string ok = "-1|-1|xing2|-1|-1|-1|-1|-1|-1|-1\n";
    // Each text goes past one limit by its count: 21 blocks, 11 rules in a block, or 51 items in a
    // search list. The opening of items51 holds nine fields, so the list is the tenth and the
    // field count is right.
    std::string blocks21, rules11 = kXing + "\n", items51 = kXing + "\n1|1|xing2|-1|-1|-1|-1|-1|-1|";
    for (int i = 0; i < 21; ++i) blocks21 += kXing + "\n" + ok + "\n";
    for (int i = 0; i < 11; ++i) rules11 += ok;
    for (int i = 0; i < 51; ++i) items51 += (i ? " " : "") + kRen;
    struct Case {
        std::string text;
        bool good;
    } cases[] = {
        {kXing + "\n" + ok, true},
        {blocks21, false},
        {rules11, false},
        {kXing + "\n-1|-1|xing2|-1|-1|-1|-1|-1|-1\n", false},        // nine fields
        {kXing + "\n-1|-1|xing2|-1|-1|-1|-1|-1|-1|-1|-1\n", false},  // eleven
        {kXing + "\n-1|-1||-1|-1|-1|-1|-1|-1|-1\n", false},          // an empty field
        {kXing + "\n-1|-1|xingxingxi2|-1|-1|-1|-1|-1|-1|-1\n", false},
        {items51 + "\n", false},
        {"abc\n" + ok, false},  // a block line that is not one character
    };
    for (const Case& c : cases) {
        ArtificialRule r;
        // The message shows the first 40 bytes, as the texts with too many blocks or rules are
        // long.
        EXPECT_EQ(c.good, r.ReadText(c.text.data(), static_cast<long>(c.text.size()))) << c.text.substr(0, 40);
    }
}

}  // namespace
