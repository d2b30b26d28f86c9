/*
 * Checks the step that turns tagged, normalised GBK text into an array of syllable records.
 * Characters fill the records from index 1, while record 0 is a head that collects marks standing
 * before the first character. Pause signs, punctuation tags and pinyin tags do not take records of
 * their own; they change the record they belong to. The text must supply exactly one character for
 * each record after the head, and the tests cover both that contract and the tag parser beneath
 * it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "utterance_tn.h"

namespace {

using etts::Utterance_syllable;

// Runs the conversion on a zeroed array of nUtt records.
struct Conversion {
    // The converter's own verdict; the tests on bad input expect false.
    bool ok;
    // Holds one record more than the converter is told about, so the last one reveals a write past
    // the end.
    std::vector<Utterance_syllable> utt;
};
Conversion convert(const char* txt, int nUtt, const char* letters = "") {
    Conversion c;
    c.utt.assign(static_cast<size_t>(nUtt) + 1, Utterance_syllable{});
    // Clears every byte, whatever initial values the record type gives itself, so that 0 or an
    // empty string means not written.
    std::memset(c.utt.data(), 0, c.utt.size() * sizeof(Utterance_syllable));
    // A new converter for each call keeps one case from affecting the next.
    UtteranceTN tn;
    c.ok = tn.TN2Utterance(txt, letters, c.utt.data(), nUtt);
    return c;
}

// The signs rank as & 5, blank 6, | 7 and # 8. A stronger sign after a weaker one raises the
// pause, and a weaker one leaves it, so "| " stays at 7. The & sign is the exception: it sets 5
// even after # or a comma tag. A comma alone gives 8, one pozhe mark gives no pause and two give
// 8. The * sign goes to the separate pausePLType field.
TEST(TN2Utterance, PausesAndPunctuation) {
    struct Case {
        const char* txt;
        int nUtt;
        int record;
        int pause, pl, nPunc, lastPunc;
    } cases[] = {
        {"<punc=zuoyin>" "\xD6\xD0\xCE\xC4" /* 中文 */, 3, 0, 0, 0, 1, etts::PUNC_ZUOYIN},
        {"\xD6\xD0" /* 中 */ "<punc=dou> " "\xCE\xC4" /* 文 */, 3, 1, 8, 0, 1, etts::PUNC_DOU},
        {"\xD6\xD0" /* 中 */ "<punc=dou>&" "\xCE\xC4" /* 文 */, 3, 1, 5, 0, 1, etts::PUNC_DOU},
        {"\xD6\xD0" /* 中 */ "#|" "\xCE\xC4" /* 文 */, 3, 1, 8, 0, 0, 0},
        {"\xD6\xD0" /* 中 */ "| #" "\xCE\xC4" /* 文 */, 3, 1, 8, 0, 0, 0},
        {"\xD6\xD0" /* 中 */ "#&" "\xCE\xC4" /* 文 */, 3, 1, 5, 0, 0, 0},
        {"\xD6\xD0" /* 中 */ "&#" "\xCE\xC4" /* 文 */, 3, 1, 8, 0, 0, 0},
        {"\xD6\xD0" /* 中 */ "&|" "\xCE\xC4" /* 文 */, 3, 1, 7, 0, 0, 0},
        {"\xD6\xD0" /* 中 */ "| " "\xCE\xC4" /* 文 */, 3, 1, 7, 0, 0, 0},
        {"\xD6\xD0" /* 中 */ "*" "\xCE\xC4" /* 文 */, 3, 1, 0, 9, 0, 0},
        {"\xD6\xD0" /* 中 */ "<punc=pozhe>" "\xCE\xC4" /* 文 */, 3, 1, 0, 0, 1, etts::PUNC_POZHE},
        {"\xD6\xD0" /* 中 */ "<punc=pozhe><punc=pozhe>" "\xCE\xC4" /* 文 */, 3, 1, 8, 0, 2, etts::PUNC_POZHE},
        {"\xD6\xD0" /* 中 */ "<orgLen=12>" "\xCE\xC4" /* 文 */, 3, 1, 0, 0, 0, 0},
        {"\xD6\xD0" /* 中 */ "<punc=POIB>" "\xCE\xC4" /* 文 */, 3, 1, 0, 0, 1, etts::POIB},
        {"|" "\xD6\xD0" /* 中 */, 2, 0, 7, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Conversion r = convert(c.txt, c.nUtt);
        ASSERT_TRUE(r.ok) << c.txt;
        const Utterance_syllable& u = r.utt[static_cast<size_t>(c.record)];
        EXPECT_EQ(c.pause, u.pauseType) << c.txt;
        EXPECT_EQ(c.pl, u.pausePLType) << c.txt;
        EXPECT_EQ(c.nPunc, u.nPunc) << c.txt;
        // Without marks there is no last entry, and the index would be -1.
        if (c.nPunc) {
            EXPECT_EQ(c.lastPunc, u.puncArr[c.nPunc - 1]) << c.txt;
        }
    }
    Conversion two = convert("<punc=zuoyin>" "\xD6\xD0\xCE\xC4" /* 中文 */, 3);
    // The opening quotation mark belongs to the head, whose syllable stays empty, so the
    // characters start at record 1.
    EXPECT_STREQ("", two.utt[0].syllable);
    EXPECT_STREQ("\xD6\xD0" /* 中 */, two.utt[1].syllable);
    EXPECT_STREQ("\xCE\xC4" /* 文 */, two.utt[2].syllable);
}

TEST(TN2Utterance, ElevenMarksKeepTheFirstTen) {
    std::string txt = "\xD6\xD0" /* 中 */;
    // Ten marks fill the record's list, and the full stop that follows is the eleventh.
    for (int i = 0; i < 10; ++i) txt += "<punc=zuokuo>";
    txt += "<punc=ju>";
    Conversion r = convert(txt.c_str(), 2);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(10, r.utt[1].nPunc);
    EXPECT_EQ(etts::PUNC_ZUOKUO, r.utt[1].puncArr[9]);
    EXPECT_EQ(0, r.utt[1].pauseType);  // the dropped full stop sets no pause either
}

TEST(TN2Utterance, LettersAndForcedPinyin) {
    // Each pinyin item begins with its letter in lower case, and the list "AB" gives the letters
    // themselves, one taken for each letter read. A letter spoken as a single syllable gets the
    // tag "Ng".
    Conversion ab = convert("<letter><py=al1/bl4>\xDA\xC0 \xB1\xD8</py></letter>" /* <letter><py=al1/bl4>诶 必</py></letter> */, 3, "AB");
    ASSERT_TRUE(ab.ok);
    const Utterance_syllable& a = ab.utt[1];
    const Utterance_syllable& b = ab.utt[2];
    EXPECT_EQ('A', a.letter);
    EXPECT_EQ(etts::TAG_TN_FORCE, a.tagType);
    EXPECT_STREQ("Ng", a.tagStr);
    EXPECT_EQ(etts::ZY_TN_FORCE, a.zyType);
    EXPECT_STREQ("al1", a.zhuyin);
    // The blank between the two characters gives the first its word pause.
    EXPECT_EQ(etts::PAUSE_WORD_FORCE, a.pauseType);
    EXPECT_STREQ("\xDA\xC0" /* 诶 */, a.syllable);
    EXPECT_EQ('B', b.letter);
    EXPECT_STREQ("Ng", b.tagStr);
    EXPECT_STREQ("bl4", b.zhuyin);

    Conversion wx = convert("<letter><py=wla1/wlb5/wlc1/xla2/xlb4>\xB4\xEE&\xB2\xBB&\xC1\xEF \xB0\xA7&\xBF\xCB</py></letter>" /* <letter><py=wla1/wlb5/wlc1/xla2/xlb4>搭&不&溜 哀&克</py></letter> */, 6, "WX");
    ASSERT_TRUE(wx.ok);
    // The first syllable of a letter carries the letter, and its further syllables carry 256 minus
    // its code. For W, code 87, that is 169, or -87 where char is signed. Such values lie outside
    // the letter ranges, so the later full-width replacement leaves those syllables alone.
    const char w2 = static_cast<char>(256 - 'W'), x2 = static_cast<char>(256 - 'X');
    const char letters[] = {'W', w2, w2, 'X', x2};
    // The & sign joins the syllables of one letter with 5, the blank between the letters gives 6,
    // and the last syllable has no pause.
    const int pauses[] = {5, 5, 6, 5, 0};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(letters[i], wx.utt[static_cast<size_t>(i + 1)].letter) << i;
        EXPECT_STREQ("n", wx.utt[static_cast<size_t>(i + 1)].tagStr) << i;
        EXPECT_EQ(pauses[i], wx.utt[static_cast<size_t>(i + 1)].pauseType) << i;
    }
    EXPECT_STREQ("xlb4", wx.utt[5].zhuyin);

    Conversion py = convert("<py=zhong1>\xD6\xD0</py>" /* <py=zhong1>中</py> */, 2);
    ASSERT_TRUE(py.ok);
    // Outside a letter block the pinyin is forced in the same way, but the record gets neither a
    // letter nor a tag.
    EXPECT_EQ(0, py.utt[1].letter);
    EXPECT_EQ(etts::TAG_NULL, py.utt[1].tagType);
    EXPECT_STREQ("", py.utt[1].tagStr);
    EXPECT_EQ(etts::ZY_TN_FORCE, py.utt[1].zyType);
    EXPECT_STREQ("zhong1", py.utt[1].zhuyin);
}

// The count includes the head, so two characters need exactly 3 records, and both 2 and a larger
// number are refused. The letter list must also last: with "A" alone the second letter has nothing
// to take. Records inside the array are not checked after a failure; the one behind it is.
TEST(TN2Utterance, ContractViolationsFailWithoutWritingPastTheArray) {
    struct Case {
        const char* txt;
        int nUtt;
        const char* letters;
    } cases[] = {
        {"\xD6\xD0\xCE\xC4" /* 中文 */, 2, ""},                                        // more characters than records
        {"\xD6\xD0" /* 中 */, 3, ""},                                          // fewer
        {"a" "\xD6\xD0" /* 中 */, 2, ""},                                      // stray ASCII
        {"\xD6\xD0" /* 中 */ "<punc=nosuch>", 2, ""},
        {"\xD6\xD0" /* 中 */ "<punc=ju", 2, ""},                               // unclosed
        {"<py=zhong1>\xD6\xD0" /* <py=zhong1>中 */, 2, ""},                               // no closing tag
        {"<py=zhong1/guo2>\xD6\xD0</py>" /* <py=zhong1/guo2>中</py> */, 2, ""},                     // items and characters differ
        {"<py=zhongzhongz1>\xD6\xD0</py>" /* <py=zhongzhongz1>中</py> */, 2, ""},                    // an item over 9 characters
        {"<letter><py=al1/bl4>\xDA\xC0 \xB1\xD8</py></letter>" /* <letter><py=al1/bl4>诶 必</py></letter> */, 3, "A"},    // letter list used up
        {"<letter>\xDA\xC0</letter>" /* <letter>诶</letter> */, 2, "A"},                        // no pinyin tag inside
        {"\xD6", 2, ""},                                        // a lone first byte
    };
    for (const Case& c : cases) {
        Conversion r = convert(c.txt, c.nUtt, c.letters);
        EXPECT_FALSE(r.ok) << c.txt;
        // The spare record behind the array stays untouched.
        EXPECT_STREQ("", r.utt.back().syllable) << c.txt;
    }
}

TEST(TN2Utterance, RuleTextTagsDoNotCostTheSentence) {
    // Tags that rule text may carry: pause marks are applied, silence and unknown tags skipped
    // (an unknown one with a warning line); the characters around them are all kept.
    struct Case {
        const char* txt;
        int pause;  // of the first character
        bool warned;
    } cases[] = {
        {"\xD6\xD0<silratio=130>\xCE\xC4" /* 中<silratio=130>文 */, 0, false},
        {"\xD6\xD0<sil=200>\xCE\xC4", 0, false},
        {"\xD6\xD0<pause=|>\xCE\xC4", etts::PAUSE_PHRASE_FORCE, false},
        {"\xD6\xD0<pause=#>\xCE\xC4", etts::PAUSE_INTONATION_PHRASE_FORCE, false},
        {"\xD6\xD0<pause=xy>\xCE\xC4", 0, false},
        {"\xD6\xD0<speed=5>\xCE\xC4", 0, true},
        {"\xD6\xD0<volume>\xCE\xC4", 0, true},
    };
    for (const Case& c : cases) {
        // Output is captured for each case apart, so a warning is tied to the tag that caused it.
        testing::internal::CaptureStdout();
        Conversion r = convert(c.txt, 3);
        std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(r.ok) << c.txt;
        EXPECT_STREQ("\xD6\xD0", r.utt[1].syllable) << c.txt;
        EXPECT_STREQ("\xCE\xC4", r.utt[2].syllable) << c.txt;
        EXPECT_EQ(c.pause, r.utt[1].pauseType) << c.txt;
        // The warning has to stand at the very start of the output. Where none is expected, find()
        // gives npos or a later position, and the comparison yields false.
        EXPECT_EQ(c.warned, log.find("ERROR [+22] UtteranceTN::TN2UtteranceWarning! tag <") == 0) << "[" << log << "]";
    }
    // A broken pinyin tag still fails: its characters cannot be given their readings.
    EXPECT_FALSE(convert("<py=zhong1>\xD6\xD0<py>", 2).ok);
}

TEST(UtteranceTNParts, ParseTagAndSplitValue) {
    UtteranceTN tn;
    char tag[UtteranceTN::kTagBytes], value[UtteranceTN::kTagBytes], target[UtteranceTN::kTagBytes];
    const char* text = "<orgLen=12>x";
    // The result points just behind the closing bracket; "<orgLen=12>" has 11 bytes.
    EXPECT_EQ(text + 11, tn.ParseTag(text, tag, value, target));
    EXPECT_STREQ("orgLen", tag);
    EXPECT_STREQ("12", value);
    const char* py = "<py=a1/b2>\xD6\xD0\xCE\xC4</py>rest" /* <py=a1/b2>中文</py>rest */;
    // A pinyin tag is taken with its closing tag, so the result points after "</py>" and target
    // gets the characters between them.
    const char* after = tn.ParseTag(py, tag, value, target);
    ASSERT_NE(nullptr, after);
    EXPECT_STREQ("rest", after);
    EXPECT_STREQ("a1/b2", value);
    EXPECT_STREQ("\xD6\xD0\xCE\xC4" /* 中文 */, target);
    // An unknown tag gives null here, although the conversion above skips the same tag and keeps
    // the sentence.
    EXPECT_EQ(nullptr, tn.ParseTag("<speed=5>", tag, value, target));

    char items[UtteranceTN::kPinyinSlots][UtteranceTN::kPinyinSlotBytes];
    // An empty value still counts as one empty item.
    EXPECT_EQ(1, tn.SplitValue("", items));
    EXPECT_STREQ("", items[0]);
    // Two slashes in a row produce an empty item in the middle, so items keep their positions
    // relative to the characters.
    EXPECT_EQ(3, tn.SplitValue("a1//c3", items));
    EXPECT_STREQ("", items[1]);
    EXPECT_STREQ("c3", items[2]);
    // An item too long for its slot is refused, not shortened.
    EXPECT_EQ(-1, tn.SplitValue(std::string(16, 'a').c_str(), items));
    std::string many;
    // Builds 257 one-letter items joined by slashes, more than the slots can take.
    for (int i = 0; i < 257; ++i) many += i ? "/a" : "a";
    EXPECT_EQ(-1, tn.SplitValue(many.c_str(), items));
}

}  // namespace
