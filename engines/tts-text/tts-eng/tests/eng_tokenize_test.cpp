/*
 * Checks the step that turns a normalised segment into token text: contractions and signs as
 * words, numbers, dates, times, money and telephone numbers as they are spoken, and punctuation as
 * tags. Most cases go through eng_text_tokenize and compare its output with runs of blanks
 * squeezed into one. Further tests call the parts directly: the queue of sections that a text is
 * cut into, the cleaning step and the single readers. Queues come from the fixture's memory stack
 * and are given back by the test that made them.
 */
#include <string>
#include <vector>

#include "eng_text_support.h"

namespace {

// No lexicon is loaded by default. A test whose result depends on known words has to call
// load_lexicon() first.
class EngTokenise : public engtest::EngText {
protected:
    // The token text of a segment with runs of blanks as one, or "FAIL <code>".
    std::string tok(const std::string& text) {
        std::vector<char> src(text.begin(), text.end());
        src.push_back('\0');
        std::vector<char> out(etts::kEngTokenBytes, '\0');
        int rc = etts::eng_text_tokenize(&eng_, src.data(), out.data());
        // Keeps the output with its blanks as written, for the test that checks its true length.
        raw_ = out.data();
        return rc == 0 ? words(out.data()) : "FAIL " + std::to_string(rc);
    }
    std::string raw_;
};

TEST_F(EngTokenise, WordsSignsAndPunctuation) {
    // Needed for words in capitals: "DATA" is in the lexicon and stays a word, while "NBA" is not
    // and is spelled letter by letter.
    load_lexicon();
    // The same sign is read by its neighbours: "*" is "multiply" between numbers and "asterisk"
    // between letters, and "-" is "minus" before a number and "to" between two. Digits in brackets
    // depend on their count and on what follows: "(555)" before a number is read digit by digit,
    // "(55)" becomes a country code, and "(2019)" alone is a year.
    struct Case {
        const char* text;
        const char* tokens;
    } cases[] = {
        {"it's", "it is"},
        {"we're", "we are"},
        {"can't", "can not"},
        {"they'll", "they will"},
        {"I'm", "I am"},
        {"don't", "do not"},
        {"isn't", "is not"},
        {"won't", "will not"},
        {"doesn't", "does not"},
        {"Don't", "Do not"},
        {"WON'T", "Will not"},
        {"shan't", "shall not"},
        {"I'd", "I would"},
        {"you've", "you have"},
        {"we'd've", "we would have"},
        {"NBA", "N B A"},
        {"DATA", "DATA"},  // the lexicon holds it
        {"Nba", "Nba"},
        {"5%", "five percent"},
        {"-5", "minus five"},
        {"15*20", "fifteen multiply twenty"},
        {"a*b", "a asterisk b"},
        {"13-20", "thirteen to twenty"},
        {"6/3", "six over three"},
        {"3*4", "three multiply four"},
        {"3 Apr", "the third of April"},
        {"2500", "two thousand five hundred"},
        {"250", "two hundred and fifty"},
        {"a < b", "a smaller b"},
        {"a > b", "a larger b"},
        {"<a>", "a"},
        {"\"hi\"", "<punc=zuoyin>hi <punc=zuoyin>"},
        {"hello, world.", "hello <punc=dou>world <punc=ju>"},
        {"a: b; c? d", "a <punc=mao>b <punc=fen>c <punc=wen>d"},
        {"[x]", "<punc=zuokuo>x <punc=youkuo>"},
        {"wow! (yes)", "wow yes"},
        {"1~2", "one arrive two"},
        {"1=1", "one equals one"},
        {"2+2", "two plus two"},
        {"5 + 3 = 8", "five plus three equals eight"},
        {"Tesla & Ford", "Tesla and Ford"},
        {"(555) 123-4567", "five five five one two three four five six seven"},
        {"(5) and (2019)", "five and two thousand nineteen"},
        {"(55) 123-4567", "country code fifty five area code one two three four five six seven"},
        {"Tel.123456", "telephone number area code one two three four five six"},
        {"Tel me", "telephone me"},
        {"+86 13912345678", "country code eighty six area code one three nine one two three four five six seven eight"},
        {"(86) 13912345678", "country code eighty six area code one three nine one two three four five six seven eight"},
        {"x\xD6\xD0y", "x y"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.tokens, tok(c.text)) << c.text;
}

TEST_F(EngTokenise, NumberReadings) {
    // Four digits may be a year or an amount: "1998" is read in pairs and "2500" as thousands.
    // Commas count only in proper groups of three, so "12,345" is one number and "12,34" is two.
    // Cents of zero are not spoken, as in "$1,850.00". Up to 15 digits a number gets scale words;
    // from 16 on it is read digit by digit, and an ordinal ending such as "th" is then lost.
    struct Case {
        const char* text;
        const char* tokens;
    } cases[] = {
        {"123", "one hundred and twenty three"},
        {"21st", "twenty first"},
        {"1998", "nineteen ninety eight"},
        {"3.14", "three point one four"},
        {"$12.50", "twelve dollars fifty cents"},
        {"$1.01", "one dollar one cent"},
        {"$1", "one dollar"},
        {"$0.5", "fifty cents"},  // one figure after the point is tenths of a dollar
        {"$1,850.00", "one thousand eight hundred and fifty dollars"},
        {"$5 apples", "five dollars apples"},
        {"$1,200", "one thousand two hundred dollars"},
        {"3/4/2015", "the third of April two thousand fifteen"},
        {"3-4/2015", "the third of April two thousand fifteen"},
        {"4th", "fourth"},
        {"12th", "twelfth"},
        {"19th", "nineteenth"},
        {"100th", "one hundredth"},
        {"1000th", "one thousandth"},
        {"1234th", "one thousand two hundred and thirty fourth"},
        {"1,234th", "one thousand two hundred and thirty fourth"},
        {"0", "zero"},
        {"10", "ten"},
        {"100", "one hundred"},
        {"1,000,000", "one million"},
        {"12,345", "twelve thousand three hundred and forty five"},
        {"1,234,567", "one million two hundred and thirty four thousand five hundred and sixty seven"},
        {"12,34", "twelve thirty four"},
        {"1234567890", "one billion two hundred and thirty four million five hundred and sixty seven thousand eight "
                       "hundred and ninety"},
        {"1234567890123", "one trillion two hundred and thirty four billion five hundred and sixty seven million eight "
                          "hundred and ninety thousand one hundred and twenty three"},
        {"100000000000", "one hundred billion"},
        {"999999999999999", "nine hundred and ninety nine trillion nine hundred and ninety nine billion nine hundred "
                            "and ninety nine million nine hundred and ninety nine thousand nine hundred and ninety nine"},
        // Past the largest scale word: digit by digit, never a smaller number.
        {"1234567890123456", "one two three four five six seven eight nine zero one two three four five six"},
        {"12345678901234567890", "one two three four five six seven eight nine zero one two three four five six seven "
                                 "eight nine zero"},
        {"1000000000000000th", "one zero zero zero zero zero zero zero zero zero zero zero zero zero zero zero"},
        {"1900", "nineteen hundred"},
        {"2000", "two thousand"},
        {"2005", "two thousand five"},
        {"10:30", "ten thirty"},
        {"10:05", "ten oh five"},
        {"1:02:03", "one hour two minutes three seconds"},
        {"1:01:00", "one hour one minute zero second"},
        // A colon without minutes behind the number: the number and the colon.
        {"Step 2: open", "Step two <punc=mao>open"},
        {"at 5:", "at five <punc=mao>"},
        {"Chapter 3:Intro", "Chapter three <punc=mao>Intro"},
        {"1:02:", "one oh two <punc=mao>"},
        {"0107 x", "zero one zero seven x"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.tokens, tok(c.text)) << c.text;
}

TEST_F(EngTokenise, SectionsAndCleaning) {
    std::string sixty(60, 'a');
    // A run of letters is cut after 49, so 60 letters give tokens of 49 and 11.
    EXPECT_EQ(std::string(49, 'a') + " " + std::string(11, 'a'), tok(sixty));
    // Signs that have no reading leave an empty text, and that counts as success.
    EXPECT_EQ("", tok("!)"));
    char text[] = "a1,b";
    // The queue can be built without a session. It is cut where the kind of character changes, so
    // letters, digits and each sign get their own section.
    etts::SECTION* q = etts::text_to_queue(nullptr, text, stack_);
    ASSERT_NE(nullptr, q);
    std::vector<std::string> got;
    for (etts::SECTION* s = q; s; s = s->m_pNext) got.push_back(s->szChar);
    EXPECT_EQ((std::vector<std::string>{"a", "1", ",", "b"}), got);
    EXPECT_EQ(etts::NUMBERSYMBOL, q->m_pNext->m_nMark);
    // The caller owns the queue and must give it back to the same stack it was built from.
    etts::free_queue(q, stack_);
    // Cleaning works in place. The digits 1 and 2 turn into blanks, which with the blanks around
    // them makes four; the "<" that opens no tag turns into a blank too; the real tag stays, and
    // the blanks at the end go.
    char dirty[] = "ab 12 <punc=ju> x<y  ";
    etts::re_regular(dirty);
    EXPECT_STREQ("ab    <punc=ju> x y", dirty);
    testing::internal::CaptureStdout();
    // Source and target are the same buffer here, which is harmless because the null session is
    // refused with 21.
    EXPECT_EQ(21, etts::eng_text_tokenize(nullptr, text, text));
    testing::internal::GetCapturedStdout();
}

TEST_F(EngTokenise, OversizeReadingsAreDropped) {
    // Spelled capitals beyond the token text's size: whole words are kept, the rest dropped.
    std::string many;
    // Spelled out, each "NBA " takes at least six bytes, so the whole would need about 12,000.
    for (int i = 0; i < 2000; ++i) many += "NBA ";
    std::string t = tok(many);
    // One byte is kept for the terminating zero. The unsqueezed text is measured, because the
    // squeezed one would hide an overrun made of blanks.
    EXPECT_LE(raw_.size(), static_cast<size_t>(etts::kEngTokenBytes - 1));
    // The text must end on a complete spelling, so the cut falls between words and never inside
    // one.
    EXPECT_EQ("N B A", t.substr(t.size() - 5));
    // A telephone reading beyond the scratch buffer is dropped and the walk goes on.
    std::string digits(49, '7'), phone = "Tel." + digits;
    for (int i = 0; i < 4; ++i) phone += "-" + digits;
    // Only the digits are lost. The words for "Tel." stay, and the text behind the number is still
    // read.
    EXPECT_EQ("telephone number end", tok(phone + " end"));
}

TEST_F(EngTokenise, Readers) {
    // The buffer is emptied between most readers, so that each expected text is one reader's own
    // work.
    char out[etts::kEngScratchBytes] = {};
    char zero[] = "0", four[] = "1234", year2[] = "15", sept[] = "Sept", nine[] = "09", odd[] = "Foo";
    // Four digits are too many for this reader, and it answers with null.
    EXPECT_EQ(nullptr, etts::str_turn(four, out));
    // Zero gives no words here, although the full tokeniser reads "0" as "zero"; a caller must
    // handle a lone zero itself.
    EXPECT_EQ("", words(etts::number_read(zero, out)));
    out[0] = '\0';
    // A year of two figures is placed in this century: 15 is read as 2015.
    EXPECT_EQ("two thousand fifteen", words(etts::year_read(year2, out, stack_)));
    out[0] = '\0';
    EXPECT_EQ("September", words(etts::month_read(sept, out, stack_)));
    out[0] = '\0';
    // "09" and "Sept" must lead to the same full name; the leading zero does not matter.
    EXPECT_EQ("September", words(etts::month_read(nine, out, stack_)));
    out[0] = '\0';
    // An unknown month name is passed through as it stands, so no text is lost.
    EXPECT_EQ("Foo", words(etts::month_read(odd, out, stack_)));
    out[0] = '\0';
    char normal[] = "0107";
    // Read digit by digit, which keeps the leading zero that a reading as an amount would lose.
    EXPECT_EQ("zero one zero seven", words(etts::number_to_normal(normal, out, stack_)));
    // A number counts as a month here, while the name check in the next line accepts no digits.
    EXPECT_EQ(1, etts::month_def(nine));
    EXPECT_EQ(0, etts::month_name_def("9"));
    // Phone numbers: 800 first, a letter section ends the reading before it.
    char tel[] = "800-123 now";
    etts::SECTION* q = etts::text_to_queue(nullptr, tel, stack_);
    out[0] = '\0';
    // Returns the section where the reading stopped, here the blank before "now", so that a caller
    // can go on from there without losing text.
    etts::SECTION* last = etts::phone_number_read(q, out, stack_);
    EXPECT_EQ("area code eight hundred one two three", words(out));
    EXPECT_STREQ(" ", last->szChar);
    etts::free_queue(q, stack_);
    // A time whose form is unknown gives no reading.
    char t[] = "5:30";
    q = etts::text_to_queue(nullptr, t, stack_);
    // Overwrites the mark of the first section to force a form the reader does not know. It then
    // returns null, and the queue still belongs to the test and is freed as usual.
    q->m_nMark = 3;
    EXPECT_EQ(nullptr, etts::time_number(q, out, stack_));
    etts::free_queue(q, stack_);
}

}  // namespace
