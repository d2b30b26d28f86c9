/*
 * Checks eng_text_normalize, which takes the first segment off a text, expands abbreviations in it
 * and reports where the rest begins and whether that rest goes on in English. The helper runs one
 * text through a fresh source and target buffer and returns copies of the results, so that a table
 * of cases can be compared field by field. The other tests cover how the language setting treats
 * double-byte characters, the size limit of the working text, refused arguments and the length
 * count that leaves tags out.
 */
#include <string>
#include <vector>

#include "eng_text_support.h"

namespace {

// The session record eng_ and the progress record pos_ come from the base fixture, which sets the
// language type to 3 before each test.
class EngNormalise : public engtest::EngText {
protected:
    struct Result {
        int rc;
        std::string segment, rest;
        bool english;
    };
    // Normalises one text. The results are copied into strings before the buffers go, because next
    // may point into the source.
    Result run(const std::string& text) {
        std::vector<char> src(text.begin(), text.end());
        src.push_back('\0');
        // A second copy of the source, compared after the call, proves that abbreviations are
        // expanded in the target and not in place.
        std::vector<char> before = src;
        // Filled with zeros, so reading it as a string ends properly even if the call wrote
        // nothing.
        std::vector<char> target(etts::kEngSegmentBytes, '\0');
        char* next = nullptr;
        bool english = false;
        testing::internal::CaptureStdout();
        int rc = etts::eng_text_normalize(&eng_, src.data(), target.data(), &next, &english);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(before, src) << "the source is never written";
        return {rc, target.data(), next ? next : "<null>", english};
    }
};

TEST_F(EngNormalise, SegmentsAndRest) {
    // The flag is true where the rest goes on in English, and false where nothing is left or
    // Chinese text follows. So "Hi. 5 apples" gives true, but "Hi. 5" directly before a Chinese
    // character gives false, as the number then belongs to the Chinese text. A stop or comma
    // between digits, as in "3.14" and "3,000", does not end the segment.
    struct Case {
        std::string text, segment, rest;
        bool english;
    } cases[] = {
        {"Dr. Smith is here.", "doctor Smith is here.", "", false},
        {"e.g. apples", "for example apples", "", false},
        // An abbreviation is a whole word: inside a word the full stop ends the sentence.
        {"soft. drinks", "soft.", "drinks", true},
        {"Come back. Now go.", "Come back.", "Now go.", true},
        {"Turn left.", "Turn left.", "", false},
        {"Call Jack.", "Call Jack.", "", false},
        {"I met Omar. Yes", "I met Omar.", "Yes", true},
        {"ten ft. away", "ten feet away", "", false},
        {"(Dr. Who)", "(doctor Who)", "", false},
        {"Ft. x", "feet x", "", false},
        {"FT. x", "feet x", "", false},
        {"Hello, world", "Hello,", "world", true},
        {"3,000 people", "3,000 people", "", false},
        {"Note: here", "Note:", "here", true},
        {"10:30 today", "10:30 today", "", false},
        {"Hi. \"Yes", "Hi.", "Yes", true},
        // A number after a stop is still the English run's, up to the tag that closes the run;
        // text past it, or a number the Chinese text holds, is not.
        {"Hi. 5 apples", "Hi.", "5 apples", true},
        {"Hi. 5 apples<pause=|><punc=tnend>", "Hi.", "5 apples<pause=|><punc=tnend>", true},
        {"Vol. 2 is out<punc=tnend>", "volume 2 is out", "", false},
        {"Hi. #1 hit<punc=tnend>", "Hi.", "#1 hit<punc=tnend>", true},
        {"Hi. 5\xB8\xF6", "Hi.", "5\xB8\xF6", false},
        {"Hi. 5<punc=tnbegin>x", "Hi.", "5<punc=tnbegin>x", false},
        {"Hi. (", "Hi.", "", false},
        {"a\tb", "a|b", "", false},
        {"a  b", "a b", "", false},
        {" a", "a", "", false},
        {"3.14 is pi", "3.14 is pi", "", false},
        {"ok!go", "ok!", "go", true},
        {"a\r\nb", "a b", "", false},
        {"world\nagain", "world again", "", false},
        {"one\r\n\r\ntwo", "one two", "", false},
        {"Title:\nbody", "Title:", "body", true},
        {"Tel.139 x", "Tel.139 x", "", false},
        {"Hotel.5 x", "Hotel.", "5 x", true},
        {"<punc=tnbegin><orgLen=3><punc=english>abc<pause=|><punc=tnend>\xA1\xA3", "abc", "\xA1\xA3", false},
        {"ab<punc=tnbegin><orgLen=2>\xB6\xFE", "ab", "<punc=tnbegin><orgLen=2>\xB6\xFE", false},
        {"x<y", "x<y", "", false},
    };
    for (const Case& c : cases) {
        Result r = run(c.text);
        EXPECT_EQ(0, r.rc);
        EXPECT_EQ(c.segment, r.segment) << c.text;
        EXPECT_EQ(c.rest, r.rest) << c.text;
        EXPECT_EQ(c.english, r.english) << c.text;
    }
}

TEST_F(EngNormalise, DoubleByteCharactersByLanguage) {
    // The literal is split because a hex escape takes in every hex digit that follows, and "c" and
    // "d" are hex digits.
    Result r = run("ab\xD6\xD0" "cd");
    EXPECT_EQ("ab", r.segment);
    EXPECT_EQ("\xD6\xD0" "cd", r.rest);
    // With type 3 the double-byte character ends the segment; with type 2 it is dropped and the
    // letters on both sides join up.
    pos_.m_language_type = 2;
    EXPECT_EQ("abcd", run("ab\xD6\xD0" "cd").segment);
}

TEST_F(EngNormalise, WorkingTextBounds) {
    std::string text;
    // Gives 600 bytes of input, more than one segment takes, so the segment stops at 503.
    for (int i = 0; i < 300; ++i) text += "a ";
    EXPECT_EQ(503u, run(text).segment.size());
    // An expansion that would pass the working text is not applied: the full stop ends it.
    Result r = run(std::string(499, 'a') + " e.g. x");
    // The letters and the blank fill 500 bytes, and "for example" would bring that to 511. The
    // abbreviation therefore stays as written, and its first full stop ends the segment like any
    // other.
    EXPECT_EQ(std::string(499, 'a') + " e.", r.segment);
    EXPECT_EQ("g. x", r.rest);
}

TEST_F(EngNormalise, BadArguments) {
    char text[] = "abc";
    char target[16];
    char* next = nullptr;
    testing::internal::CaptureStdout();
    // Both calls also pass null for the language flag; the code 21 comes from the missing session
    // and the missing text.
    EXPECT_EQ(21, etts::eng_text_normalize(nullptr, text, target, &next, nullptr));
    EXPECT_EQ(21, etts::eng_text_normalize(&eng_, nullptr, target, &next, nullptr));
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, log.find("text_analysis_eng"));
}

TEST_F(EngNormalise, InputLength) {
    const char text[] = "ab<pause=|>\xD6\xD0<orgLen=7>c";
    // The two tags add nothing: the 4 is made up of a, b, the double-byte character counted once,
    // and c.
    EXPECT_EQ(4, etts::calc_ori_entext_len(text, text + sizeof text - 1));
    EXPECT_EQ(-1, etts::calc_ori_entext_len(text, text + 4));  // inside a tag
    // An empty range gives -1, not 0, so a caller cannot take it for a length.
    EXPECT_EQ(-1, etts::calc_ori_entext_len(text, text));
}

}  // namespace
