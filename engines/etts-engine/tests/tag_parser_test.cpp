/*
 * Checks the parser for inline tags in the text, and the punctuation, character and string
 * helpers. A tag is split into name, value and enclosed target, and the returned pointer tells
 * where the text goes on; null means that no valid tag stands at the start. The helper tests pin
 * down what is easily mixed up: byte order, character boundaries in GBK text, and whether a result
 * counts from 0 or 1.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tag_parser.h"

namespace {

struct Parsed {
    bool ok;
    std::string name, value, target, rest;
};

// Parses a writable copy and turns the results into strings before that copy goes away. The static
// buffers keep their content between calls, so after a failure the name, value and target may be
// left over from an earlier tag; check ok first.
Parsed parse(const char* text) {
    std::string buf(text);
    static char tag[256], value[3840], target[4096];
    char* r = ParseTag(&buf[0], tag, value, target);
    Parsed p{r != nullptr, tag, value, target, r ? std::string(r) : ""};
    return p;
}

TEST(ParseTagTest, SingleAndPairedTags) {
    struct Case { const char* text; bool ok; const char* name; const char* value; const char* target; const char* rest; };
    // Some tags stand alone, others enclose a target up to their closing tag. The target is
    // returned as it is, so the py tag inside letter is left for another call. Further equals
    // signs are dropped from a value, turning a=b=c into abc.
    const Case cases[] = {
        {"<pause=#>x", true, "pause", "#", "", "x"},
        {"<punc=ju>", true, "punc", "ju", "", ""},
        {"<py=hao3>\xBA\xC3</py>tail", true, "py", "hao3", "\xBA\xC3", "tail"},
        {"<letter><py=al1>A</py></letter>!", true, "letter", "", "<py=al1>A</py>", "!"},
        {"<silratio=a=b=c>", true, "silratio", "abc", "", ""},
        {"<orgLen=4>", false, "", "", "", ""},   // not in the engine's tag set
        {"<pause=#", false, "", "", "", ""},     // no closing bracket
        {"pause=#>", false, "", "", "", ""},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.text);
        EXPECT_EQ(c.ok, p.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(c.name, p.name) << c.text;
        EXPECT_EQ(c.value, p.value) << c.text;
        EXPECT_EQ(c.target, p.target) << c.text;
        EXPECT_EQ(c.rest, p.rest) << c.text;
    }
}

TEST(ParseTagTest, MissingClosingTagIsReported) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(parse("<py=hao3>\xBA\xC3").ok);
    // The log line is compared whole, with its number and both line ends, so a change to the
    // message must be made here too.
    EXPECT_EQ("ERROR [+22] ParseTagWrong tag format\n\n", testing::internal::GetCapturedStdout());
}

TEST(ParseTagTest, OverlongNameOrValueFails) {
    std::string name = "<" + std::string(256, 'n') + ">";
    std::string value = "<pause=" + std::string(3840, 'v') + ">";
    std::string fits = "<pause=" + std::string(3839, 'v') + ">";
    EXPECT_FALSE(parse(name.c_str()).ok);
    EXPECT_FALSE(parse(value.c_str()).ok);
    // 3839 characters and the closing zero exactly fill the value buffer of 3840; one more
    // character is refused.
    EXPECT_TRUE(parse(fits.c_str()).ok);
}

TEST(PuncTable, Lookup) {
    // The whole string is looked up: a single ellipsis half is type 14, but two in a row match no
    // entry and give 0, as the empty string does.
    struct Case { const char* text; unsigned type; } cases[] = {
        {"\xA3\xAC", 2}, {"[", 16}, {"]", 17}, {"\xA1\xAD\xA1\xAD", 0}, {"\xA1\xAD", 14}, {"", 0}, {"\xA1\xA3", 4},
    };
    for (const Case& c : cases) EXPECT_EQ(c.type, etts::GetPuncType(c.text)) << c.text;
    // The null entry marks the end of the table, right behind type 17.
    EXPECT_EQ(nullptr, etts::PUNC_set[18]);
}

TEST(TextHelpers, CharactersAndLists) {
    const char* t = "a\xC4\xE3" "b";
    EXPECT_EQ(t + 1, NextChar(t));
    EXPECT_EQ(t + 3, NextChar(t + 1));
    EXPECT_EQ(t + 1, PrevChar(t, t + 3));
    EXPECT_EQ(t, PrevChar(t, t));
    EXPECT_EQ(0xC4E3, GetWord(t + 1));
    EXPECT_EQ(0xE3C4, GetReverseWord(t + 1));
    const char* list = "\xA3\xAC\xA1\xA3\xA3\xBF";
    // The result counts characters from 1, so the second one gives 2 and 0 is free to mean not
    // found. ChnSymIndex below counts from 0.
    EXPECT_EQ(2, IsInSBCWordList(0xA1A3, list));
    // AC A1 does occur in the bytes, but as the end of one character and the start of the next.
    EXPECT_EQ(0, IsInSBCWordList(0xACA1, list));  // not on a character boundary
    EXPECT_EQ(1, IsMatching("\xA1\xA3", list));
    EXPECT_EQ(0, IsMatching("\xAC\xA1", list));
    EXPECT_EQ(3, IsMatching2("\xA3\xBF", list, 2));
    EXPECT_EQ(0, IsMatching2("\xA3\xBF", list, 3));
    EXPECT_EQ(2, IsMatching3("bbb", "aaabbbccc", 3));
    EXPECT_EQ(1, InStrSBC(list, 0xA3BF));
    EXPECT_EQ(-1, InStrSBCA(list, 0xACA1));
    const unsigned short codes[] = {1, 7, 9};
    EXPECT_EQ(2, ChnSymIndex(9, codes, 3));
    EXPECT_EQ(1, IsDigit("\xA3\xB5"));
    // A3 BA is the full-width colon, the code right after the full-width 9.
    EXPECT_EQ(0, IsDigit("\xA3\xBA"));
    EXPECT_EQ(1, IsDigit("7"));
}

TEST(TextHelpers, CaseNumbersAndSplitting) {
    EXPECT_EQ(0, StrcmpNoCaseType("AbC", "aBc"));
    EXPECT_LT(StrcmpNoCaseType("abc", "abd"), 0);
    EXPECT_EQ(0, StrncmpNoCaseType("ABx", "aby", 2));
    EXPECT_EQ(1, StrncmpNoCaseType("a", "a", 128));
    char low[] = "AB\xB0\x41";
    EXPECT_STREQ("ab\xB0\x61", Lower(low));
    // Rounds downwards, where a plain cast to an integer would give -2.
    EXPECT_EQ(-3.0, floorint(-2.5));
    char buf[40] = "keep";
    EXPECT_STREQ("-12", IntToStr(-12, buf, 10));
    EXPECT_STREQ("ff", IntToStr(255, buf, 16));
    EXPECT_STREQ("101", IntToStr(5, buf, 2));
    EXPECT_STREQ("101", IntToStr(5, buf, 8));  // other bases leave the buffer
    char pieces[4][64];
    // The result is the index of the last piece, not the number of pieces: three pieces give 2.
    EXPECT_EQ(2, SplitValue("al1/bl4/x", pieces, 4));
    EXPECT_STREQ("bl4", pieces[1]);
    EXPECT_STREQ("x", pieces[2]);
    const char* text = "xxKEYyyKEY";
    // The match that ends right before the position is returned, although another one lies ahead.
    EXPECT_EQ(text + 2, IsOccurAround(text, text + 5, text + 9, "KEY"));
    const char* ahead = "abKEY";
    EXPECT_EQ(ahead + 2, IsOccurAround(ahead, ahead + 1, ahead + 4, "KEY"));
    // The end pointer names the last byte that may belong to a match: KEY ends at offset 4, so a
    // limit of 3 misses it.
    EXPECT_EQ(nullptr, IsOccurAround(ahead, ahead + 1, ahead + 3, "KEY"));
    EXPECT_EQ(1, IsInString('y', text));
}

}  // namespace
