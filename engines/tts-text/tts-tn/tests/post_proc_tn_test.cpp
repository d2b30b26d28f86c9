/*
 * Tests the passes that turn normalised text into input for the synthesiser's utterance records.
 * The first cuts one segment off the source and rewrites marks as tags, the second spells Latin
 * letters and digits as Chinese syllables, and the third drops characters the dictionary does not
 * know and counts the rest. The last test chains them and feeds the result to TN2Utterance. The
 * filter looks words up through a globally installed table of functions, which the tests set and
 * must clear again.
 */
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "etts_test_support.h"
#include "map_data.h"
#include "post_proc_tn.h"
#include "tts_text.h"
#include "utterance_tn.h"

namespace {

class PostProc : public etts_test::EngineMemory {
protected:
    // What one cut yields: the rewritten segment, and the source text still to be processed.
    struct Segment {
        bool ok;
        std::string target, next;
    };
    // The pass gets a writable, terminated copy of the source.
    Segment cut(const std::string& source) {
        std::vector<char> src(source.begin(), source.end());
        src.push_back('\0');
        // Both outputs start full of 'x', so a buffer the call leaves untouched cannot pass for an
        // empty string.
        std::vector<char> target(PostProcTN::kTargetBytes, 'x'), next(PostProcTN::kSenNextBytes, 'x');
        Segment s;
        s.ok = pp_.tn_text_normalize(src.data(), target.data(), next.data());
        s.target = target.data();
        s.next = next.data();
        return s;
    }
    // The spelled text, and beside it the Latin letters it came from, in source order.
    struct Letters {
        bool ok;
        std::string target, letters;
    };
    Letters spell(const std::string& source) {
        std::vector<char> target(PostProcTN::kTargetBytes), letters(PostProcTN::kLetterBytes);
        Letters l;
        l.ok = pp_.ReplaceLetterWord(source.c_str(), target.data(), letters.data());
        l.target = target.data();
        l.letters = letters.data();
        return l;
    }
    PostProcTN pp_;
};

// A sentence mark ends the segment only once there is text before it: "。中文。" stays whole, while
// "中文。再见" leaves 再见 for the next call. A line break cuts too, but writes no tag. Blanks and quotes
// right after the cut are swallowed, while a second mark, as in "ok!? more", starts the remainder.
TEST_F(PostProc, SegmentCut) {
    // A blank between Chinese characters becomes "#", and one next to a Latin letter becomes "|".
    // Of two blanks between characters the first gives "#" and the second "|". Blanks that follow
    // a punctuation tag are dropped.
    struct Case {
        // The reading of ＃ depends on its neighbours: 号 after "号1", 井 in 按＃键, "-" between 号 and a
        // digit, and nothing between ordinary characters. ☆ vanishes at the start but leaves "|"
        // between two characters.
        std::string source, target, next;
    } cases[] = {
        {"\xD6\xD0\xCE\xC4\xA1\xA3\xD4\xD9\xBC\xFB" /* 中文。再见 */, "\xD6\xD0\xCE\xC4<punc=ju>" /* 中文<punc=ju> */, "\xD4\xD9\xBC\xFB" /* 再见 */},
        {"\xA1\xA3\xD6\xD0\xCE\xC4\xA1\xA3" /* 。中文。 */, "<punc=ju>\xD6\xD0\xCE\xC4<punc=ju>" /* <punc=ju>中文<punc=ju> */, ""},
        {"<punc=english>abc", "", "<punc=english>abc"},
        {"\xD6\xD0 \xCE\xC4" /* 中 文 */, "\xD6\xD0#\xCE\xC4" /* 中#文 */, ""},
        {"\xD6\xD0 a" /* 中 a */, "\xD6\xD0|a" /* 中|a */, ""},
        {"a b", "a|b", ""},
        {"\xD6\xD0  \xCE\xC4" /* 中  文 */, "\xD6\xD0#|\xCE\xC4" /* 中#|文 */, ""},
        {"\xD6\xD0<punc=tnend> a" /* 中<punc=tnend> a */, "\xD6\xD0<punc=tnend>|a" /* 中<punc=tnend>|a */, ""},
        {"\xBA\xC5" "1\xA3\xA3" /* 号1＃ */, "\xBA\xC5" "1\xBA\xC5" /* 号1号 */, ""},
        {"\xB0\xB4\xA3\xA3\xBC\xFC" /* 按＃键 */, "\xB0\xB4\xBE\xAE\xBC\xFC" /* 按井键 */, ""},
        {"\xBA\xC5\xA3\xA3" "1" /* 号＃1 */, "\xBA\xC5-1" /* 号-1 */, ""},
        {"\xD6\xD0\xA3\xA3\xCE\xC4" /* 中＃文 */, "\xD6\xD0\xCE\xC4" /* 中文 */, ""},
        {"\xA1\xEE\xD6\xD0" /* ☆中 */, "\xD6\xD0" /* 中 */, ""},
        {"\xD6\xD0\xA1\xEE\xCE\xC4" /* 中☆文 */, "\xD6\xD0|\xCE\xC4" /* 中|文 */, ""},
        {"\xA2\xD9" /* ① */, "|\xD2\xBB|" /* |一| */, ""},
        {"\xA2\xD0" /* ⑿ */, "|\xCA\xAE\xB6\xFE|" /* |十二| */, ""},
        {"\xA2\xAA" /* ⅹ */, "|\xCA\xAE|" /* |十| */, ""},
        {"(\xD6\xD0)" /* (中) */, "|<punc=zuokuo>\xD6\xD0|<punc=youkuo>" /* |<punc=zuokuo>中|<punc=youkuo> */, ""},
        {"\xA3\xA8\xD6\xD0\xA3\xA9" /* （中） */, "|<punc=zuokuo>\xD6\xD0|<punc=youkuo>" /* |<punc=zuokuo>中|<punc=youkuo> */, ""},
        {"\xA1\xB0\xD6\xD0\xA1\xB1" /* “中” */, "<punc=zuoyin>\xD6\xD0<punc=youyin>" /* <punc=zuoyin>中<punc=youyin> */, ""},
        {"\xD6\xD0\xA1\xAD" /* 中… */, "\xD6\xD0#<punc=shenglue>" /* 中#<punc=shenglue> */, ""},
        {"\xD6\xD0\xA3\xAC\xCE\xC4\xA1\xA2\xD7\xD6" /* 中，文、字 */, "\xD6\xD0#<punc=dou>\xCE\xC4#<punc=dun>\xD7\xD6" /* 中#<punc=dou>文#<punc=dun>字 */, ""},
        {"\xD6\xD0 \xA3\xBA  \xCE\xC4" /* 中 ：  文 */, "\xD6\xD0##<punc=mao>\xCE\xC4" /* 中##<punc=mao>文 */, ""},
        {"<pause=*>" "\xD6\xD0" /* 中 */, "*" "\xD6\xD0" /* 中 */, ""},
        {"\xD6\xD0<punc=PLB>\xCE\xC4<punc=DHE>" /* 中<punc=PLB>文<punc=DHE> */, "\xD6\xD0\xCE\xC4" /* 中文 */, ""},
        {"<abc", "<punc=zuoshu>abc", ""},
        {"<py=zhong1>\xD6\xD0</py>" /* <py=zhong1>中</py> */, "<py=zhong1>\xD6\xD0</py>" /* <py=zhong1>中</py> */, ""},
        {"<py=zhong1>\xD6\xD0" /* <py=zhong1>中 */, "<punc=zuoshu>py=zhong1<punc=youshu>" "\xD6\xD0" /* 中 */, ""},
        {"<orgLen=3><punc=tnbegin>ab", "<orgLen=3><punc=tnbegin>ab", ""},
        {"ab\r\ncd", "ab", "cd"},
        {"ab\ncd", "ab", "cd"},
        {"a-b", "a <punc=pozhe>b", ""},
        {"a@b 1@", "a@b|1 ", ""},
        {"a\tb/c\"d$e|f>", "a|b|c|d$e|f<punc=youshu>", ""},
        {"\xD6\xD0\xA1\xA3 \"'\xCF\xC2" /* 中。 "'下 */, "\xD6\xD0<punc=ju>" /* 中<punc=ju> */, "\xCF\xC2" /* 下 */},
        {"ok!? more", "ok<punc=tan>", "? more"},
    };
    // Tags are treated by kind. A py tag survives only with its closing tag, otherwise its angle
    // brackets turn into zuoshu and youshu marks. PLB and DHE frames are removed, and a pause tag
    // shrinks to its bare symbol, so <pause=*> becomes "*".
    for (const Case& c : cases) {
        // An empty target is no failure: "<punc=english>abc" moves wholly into next and the call
        // still succeeds.
        Segment s = cut(c.source);
        EXPECT_TRUE(s.ok) << c.source;
        EXPECT_EQ(c.target, s.target) << c.source;
        EXPECT_EQ(c.next, s.next) << c.source;
    }
}

// Covers the counted limits, where the surplus moves to next, and the byte limits, where the call
// fails. One "(" grows into a tag of 13 bytes, so 800 of them need more than 10400 bytes of
// target.
TEST_F(PostProc, SegmentLimits) {
    // A letter run ends at 40 letters, a segment at 255 letters or 1023 syllables.
    Segment run = cut(std::string(41, 'A'));
    EXPECT_EQ(std::string(40, 'A'), run.target);
    EXPECT_EQ("A", run.next);
    std::string pairs;
    // 130 pairs make 260 letters. The 255 allowed are 127 whole pairs and one A, so the remainder
    // starts with the B of that pair.
    for (int i = 0; i < 130; ++i) pairs += "AB ";
    Segment many = cut(pairs);
    // Only letters are counted, because the target also holds the separators made from the blanks.
    EXPECT_EQ(255u, std::count_if(many.target.begin(), many.target.end(), [](char ch) { return ch == 'A' || ch == 'B'; }));
    EXPECT_EQ('B', many.next[0]);
    std::string chars;
    // One character more than the limit: 1023 of them fill 2046 bytes and the last is left over.
    for (int i = 0; i < 1024; ++i) chars += "\xD6\xD0" /* 中 */;
    Segment syl = cut(chars);
    EXPECT_EQ(2046u, syl.target.size());
    EXPECT_EQ("\xD6\xD0" /* 中 */, syl.next);
    // Output or remainder that would not fit fails the segment.
    EXPECT_FALSE(cut(std::string(800, '(')).ok);
    // Here the cut comes right after 。 and the remainder is what overflows: 4096 bytes fail and
    // 4095 pass, which leaves room for a terminator in 4096.
    EXPECT_FALSE(cut("\xD6\xD0\xA1\xA3" /* 中。 */ + std::string(4096, 'a')).ok);
    EXPECT_TRUE(cut("\xD6\xD0\xA1\xA3" /* 中。 */ + std::string(4095, 'a')).ok);
}

// A letter run becomes one letter tag around a py tag and its characters. W takes three syllables
// and X two, joined by "&", while a blank parts one letter from the next. Syllables vary with
// position: the last syllable of W is wlc1 before another W and wlc5 at the end of the run, and W
// after another letter can start with 大 instead of 搭.
TEST_F(PostProc, LetterPass) {
    struct Case {
        // Letters are gathered across runs without separators, so "a#B" makes two letter tags but
        // the single string "aB".
        std::string source, target, letters;
    } cases[] = {
        {"OK", "<letter><py=ol1/kl4>\xC5\xB7 \xBF\xCB</py></letter>" /* <letter><py=ol1/kl4>欧 克</py></letter> */, "OK"},
        {"CCTV", "<letter><py=cl1/cl1/tl1/vl4>\xCB\xBC \xCB\xBC \xCC\xDF \xCE\xB4</py></letter>" /* <letter><py=cl1/cl1/tl1/vl4>思 思 踢 未</py></letter> */, "CCTV"},
        {"b", "<letter><py=bl4>\xB1\xD8</py></letter>" /* <letter><py=bl4>必</py></letter> */, "b"},
        {"a", "<letter><py=al1>\xDA\xC0</py></letter>" /* <letter><py=al1>诶</py></letter> */, "a"},
        {"M", "<letter><py=ml5>\xB0\xA4</py></letter>" /* <letter><py=ml5>挨</py></letter> */, "M"},
        {"W", "<letter><py=wla1/wlb5/wlc5>\xB4\xEE&\xB2\xBB&\xC1\xEF</py></letter>" /* <letter><py=wla1/wlb5/wlc5>搭&不&溜</py></letter> */, "W"},
        {"X", "<letter><py=xla2/xlb5>\xB0\xA7&\xBF\xCB</py></letter>" /* <letter><py=xla2/xlb5>哀&克</py></letter> */, "X"},
        {"qq", "<letter><py=ql1/ql1>\xD3\xC5 \xD3\xC5</py></letter>" /* <letter><py=ql1/ql1>优 优</py></letter> */, "qq"},
        {"WW", "<letter><py=wla1/wlb5/wlc1/wla1/wlb5/wlc5>\xB4\xEE&\xB2\xBB&\xC1\xEF \xB4\xEE&\xB2\xBB&\xC1\xEF</py></letter>" /* <letter><py=wla1/wlb5/wlc1/wla1/wlb5/wlc5>搭&不&溜 搭&不&溜</py></letter> */, "WW"},
        {"XX", "<letter><py=xla2/xlb5/xla4/xlb5>\xB0\xA7&\xBF\xCB \xB0\xA7&\xBF\xCB</py></letter>" /* <letter><py=xla2/xlb5/xla4/xlb5>哀&克 哀&克</py></letter> */, "XX"},
        {"AX", "<letter><py=al1/xla2/xlb4>\xDA\xC0 \xB0\xA7&\xBF\xCB</py></letter>" /* <letter><py=al1/xla2/xlb4>诶 哀&克</py></letter> */, "AX"},
        {"XAW", "<letter><py=xla2/xlb5/al1/wla1/wlb5/wlc5>\xB0\xA7&\xBF\xCB \xDA\xC0 \xB4\xF3&\xB2\xBB&\xC1\xEF</py></letter>" /* <letter><py=xla2/xlb5/al1/wla1/wlb5/wlc5>哀&克 诶 大&不&溜</py></letter> */, "XAW"},
        {"a#B", "<letter><py=al1>\xDA\xC0</py></letter>#<letter><py=bl4>\xB1\xD8</py></letter>" /* <letter><py=al1>诶</py></letter>#<letter><py=bl4>必</py></letter> */, "aB"},
        {"12", "\xD2\xBB&\xB6\xFE" /* 一&二 */, ""},
        {"\xD6\xD0" /* 中 */"$@-/=>%", "\xD6\xD0" /* 中 */, ""},
        {"<punc=ju><py=a1>" "\xD6\xD0</py>" /* 中</py> */, "<punc=ju><py=a1>" "\xD6\xD0</py>" /* 中</py> */, ""},
        {"<1", "\xD0\xA1\xD3\xDA\xD2\xBB" /* 小于一 */, ""},
        {"\xD6\xD0" /* 中 */ "\xD6", "\xD6\xD0" /* 中 */, ""},
        {"&| +*", "&| +*", ""},
    };
    // Text outside letter runs follows its own rules. Digits are read one by one without a letter
    // tag, "<" before a digit is read 小于, and existing tags pass through. A lead byte with nothing
    // after it is dropped, as are several symbols, while "&", "|", "+", "*" and blanks stay.
    for (const Case& c : cases) {
        Letters l = spell(c.source);
        EXPECT_TRUE(l.ok) << c.source;
        EXPECT_EQ(c.target, l.target) << c.source;
        EXPECT_EQ(c.letters, l.letters) << c.source;
    }
    // Digits read with the dictionaries' own digit table.
    etts::MapData dict;
    std::vector<char> target(PostProcTN::kTargetBytes), letters(PostProcTN::kLetterBytes);
    // A MapData that was only constructed is enough, because its digit strings do not come from
    // the archive. "10" is read digit by digit, not as ten.
    ASSERT_TRUE(pp_.ReplaceLetterWord("10", target.data(), letters.data(), &dict));
    EXPECT_STREQ("\xD2\xBB&\xC1\xE3" /* 一&零 */, target.data());
}

TEST_F(PostProc, LetterPassLimits) {
    // One letter more than a segment may hold.
    EXPECT_FALSE(spell(std::string(256, 'A')).ok);
    std::string runs;
    // Each run is short here; it is the 100 runs together, 300 letters with their tags, that fail.
    for (int i = 0; i < 100; ++i) runs += "AAA ";
    EXPECT_FALSE(spell(runs).ok);
    char word[80], tag[PostProcTN::kLetterTagBytes];
    // W is the hardest case for the tag buffer, as it needs three syllables: 70 of them ask for
    // 210.
    memset(word, 'W', 70);
    word[70] = '\0';
    EXPECT_FALSE(pp_.LetterToChinese(word, tag));
    // A digit inside the word makes the conversion fail, whatever its length.
    strcpy(word, "a1");
    EXPECT_FALSE(pp_.LetterToChinese(word, tag));
    // The longest run a segment lets through fits its tag.
    memset(word, 'W', 40);
    // 40 is the run length at which tn_text_normalize cuts. Raising that limit means checking that
    // kLetterTagBytes still holds the longer tag.
    word[40] = '\0';
    EXPECT_TRUE(pp_.LetterToChinese(word, tag));
}

// The set lives outside the fixture because the lookup below is a plain function with no access to
// it. Each test that uses it assigns the whole set first, so no words carry over.
std::set<std::string>& known_words() {
    static std::set<std::string> words;
    return words;
}
// Follows the index convention the filter relies on: negative means unknown, and 0 already counts
// as found. The handle is ignored, which lets the tests pass null.
int stand_in_index(void*, const char* word) { return known_words().count(word) ? 0 : -1; }

// A removed character takes its pinyin along: 中国 with zhong1/guo2 keeps only 中 and zhong1. When
// nothing is left inside a py or letter tag, the tag goes too. The "&" between characters stays
// even if its left neighbour is dropped.
TEST_F(PostProc, DictionaryFilter) {
    known_words() = {"\xD6\xD0" /* 中 */, "\xCE\xC4" /* 文 */, "\xDA\xC0" /* 诶 */};
    etts_analyser_ops ops{};
    ops.ta_get_word_index = stand_in_index;
    etts_set_analyser_ops(&ops);
    struct Case {
        std::string input, output;
        // Counts the Chinese characters kept. Letters, digits and marks pass without being
        // counted, so the last row keeps most of its text and still gives 0.
        int kept;
    } cases[] = {
        {"\xD6\xD0\xB9\xFA\xCE\xC4" /* 中国文 */, "\xD6\xD0\xCE\xC4" /* 中文 */, 2},
        {"<py=zhong1/guo2>\xD6\xD0\xB9\xFA</py>" /* <py=zhong1/guo2>中国</py> */, "<py=zhong1>\xD6\xD0</py>" /* <py=zhong1>中</py> */, 1},
        {"<py=guo2/zhong1>\xB9\xFA&\xD6\xD0</py>" /* <py=guo2/zhong1>国&中</py> */, "<py=zhong1>&\xD6\xD0</py>" /* <py=zhong1>&中</py> */, 1},
        {"<py=guo2>\xB9\xFA</py>\xD6\xD0" /* <py=guo2>国</py>中 */, "\xD6\xD0" /* 中 */, 1},
        {"<letter><py=bl4>\xB1\xD8</py></letter>\xD6\xD0" /* <letter><py=bl4>必</py></letter>中 */, "\xD6\xD0" /* 中 */, 1},
        {"<letter><py=al1>\xDA\xC0</py></letter>" /* <letter><py=al1>诶</py></letter> */, "<letter><py=al1>\xDA\xC0</py></letter>" /* <letter><py=al1>诶</py></letter> */, 1},
        {"a1&|#<>/=$+* %~", "a1&|#<>/=$+* ", 0},
    };
    for (const Case& c : cases) {
        // The filter only removes text in these cases, so the input's length plus a terminator is
        // enough room.
        std::vector<char> out(c.input.size() + 1);
        EXPECT_EQ(c.kept, pp_.DeleteNonDict(c.input.c_str(), out.data(), nullptr)) << c.input;
        EXPECT_EQ(c.output, out.data()) << c.input;
    }
    // With no functions installed there is nothing to look words up in, so the filter keeps every
    // character and counts both.
    etts_set_analyser_ops(nullptr);
    char out[16];
    EXPECT_EQ(2, pp_.DeleteNonDict("\xD6\xD0\xB9\xFA" /* 中国 */, out, nullptr));
    EXPECT_STREQ("\xD6\xD0\xB9\xFA" /* 中国 */, out);
}

TEST_F(PostProc, OrgLen) {
    // Counts source bytes: 2 for "ab", 4 from orgLen in place of the text up to tnend, and 1 for
    // "c".
    EXPECT_EQ(7, pp_.GetOrgLen("ab<punc=tnbegin><orgLen=4>" "\xB6\xFE\xC1\xE3" /* 二零 */ "<punc=tnend>c"));
    // Without a tnend the text after orgLen is taken as covered by it, giving 2 + 4.
    EXPECT_EQ(6, pp_.GetOrgLen("ab<orgLen=4>xyz"));
    // An unclosed tag ends the count at the text before it.
    EXPECT_EQ(2, pp_.GetOrgLen("ab<punc"));
    EXPECT_EQ(-1, pp_.GetOrgLen(std::string(10240, 'a').c_str()));
    // The longest plain text that can still be measured; one byte more returns -1.
    EXPECT_EQ(10239, pp_.GetOrgLen(std::string(10239, 'a').c_str()));
}

}  // namespace

namespace {

// The three passes and the conversion, as the engine runs them on one segment.
TEST_F(PostProc, PassesFeedTheConversion) {
    // The spelling syllables must be listed as well, because the filter runs after the letter pass
    // and would otherwise drop 欧 or 搭.
    known_words() = {"\xD6\xD0" /* 中 */, "\xC5\xB7" /* 欧 */, "\xBF\xCB" /* 克 */, "\xB4\xEE" /* 搭 */, "\xB2\xBB" /* 不 */, "\xC1\xEF" /* 溜 */, "\xD2\xBB" /* 一 */, "\xB6\xFE" /* 二 */};
    etts_analyser_ops ops{};
    ops.ta_get_word_index = stand_in_index;
    etts_set_analyser_ops(&ops);
    char source[] = "\xD6\xD0 OK\xB9\xFAw12\xA1\xA3\xCF\xC2" /* 中 OK国w12。下 */;
    std::vector<char> target(PostProcTN::kTargetBytes), next(PostProcTN::kSenNextBytes),
        letters(PostProcTN::kLetterBytes), spelled(PostProcTN::kTargetBytes), filtered(PostProcTN::kTargetBytes);
    // Each pass reads the buffer the one before it filled: target, then spelled, then filtered.
    // The letters skip the filter and go straight to the conversion.
    ASSERT_TRUE(pp_.tn_text_normalize(source, target.data(), next.data()));
    ASSERT_TRUE(pp_.ReplaceLetterWord(target.data(), spelled.data(), letters.data()));
    int count = pp_.DeleteNonDict(spelled.data(), filtered.data(), nullptr);
    // The table is global, so it is cleared before the assertions that could end the test early.
    etts_set_analyser_ops(nullptr);
    EXPECT_STREQ("\xCF\xC2" /* 下 */, next.data());
    EXPECT_STREQ("OKw", letters.data());
    ASSERT_EQ(8, count);  // 中 欧 克 搭 不 溜 一 二; 国 is no dictionary word
    // One record more than the count, because index 0 is a head record and the syllables start at
    // 1.
    std::vector<etts::Utterance_syllable> utt(static_cast<size_t>(count) + 1);
    memset(utt.data(), 0, utt.size() * sizeof(etts::Utterance_syllable));
    UtteranceTN tn;
    ASSERT_TRUE(tn.TN2Utterance(filtered.data(), letters.data(), utt.data(), count + 1));
    EXPECT_EQ(etts::PAUSE_PHRASE_FORCE, utt[1].pauseType);  // the blank before a letter
    // A letter is attached to the first record of its spelling. O and K take one record each,
    // while w covers records 4 to 6.
    EXPECT_EQ('O', utt[2].letter);
    EXPECT_STREQ("kl4", utt[3].zhuyin);
    EXPECT_EQ('w', utt[4].letter);
    EXPECT_STREQ("wlc5", utt[6].zhuyin);
    EXPECT_STREQ("\xB6\xFE" /* 二 */, utt[8].syllable);
    // The mark that ended the segment lands on the last syllable before it.
    EXPECT_EQ(etts::PUNC_JU, utt[8].puncArr[0]);
}

}  // namespace
