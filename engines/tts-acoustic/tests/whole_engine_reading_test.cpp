// What the whole engine reads, with both languages loaded, through the shipped stage table and
// the writers' text models: the words of every English utterance and the syllables of every
// Chinese one, taken on their way to the acoustic back end.
#include <gtest/gtest.h>

#include <iconv.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "chinese_lexicon.h"
#include "etts_data_writer.h"
#include "etts_stage_install.h"
#include "hts_voice_writer.h"
#include "temp_dir.h"
#include "tn_data_writer.h"
#include "tts_engine.h"
#include "tts_text.h"
#include "whole_engine_models.h"
#include "whole_engine_reader.h"
#include "whole_engine_text.h"
#include "zq_etts.h"

namespace {

// Starts a fresh engine for each test and lets derived fixtures choose its data through two
// virtual switches. gtest calls SetUp once the object is fully built, so an override in a derived
// class is the one that SetUp sees; called from a constructor of this class, the base answers
// would be used. The reader is a protected base, so test bodies can call read() while the engine's
// handle and files stay out of outside reach. As it stands, the fixture runs with the writer's
// small Chinese dictionary and with both voices.
class WholeEngineReading : public ::testing::Test, protected acoustic_test::WholeEngineReader {
protected:
    // An ASSERT inside open_engine leaves that function alone, so the wrapper is what makes SetUp
    // itself stop and report it. gtest then skips the test body, and no read() runs on an engine
    // that did not start.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(open_engine(with_lexicon(), with_english())); }
    // Runs after a failed SetUp too. The stage table is shared by the process, so the recording
    // block is taken out here and not left for whichever test comes next.
    void TearDown() override { close_engine(); }
    // False keeps the Chinese text model that write_whole_engine_models wrote; true makes
    // open_engine write that file again with the Debian lexicon before the engine reads it.
    virtual bool with_lexicon() const { return false; }
    // False skips the English initialisation; the English files are written either way, since one
    // call writes all four.
    virtual bool with_english() const { return true; }
};

// English answers with numbers, times, money, signs and abbreviations are read as the English
// front end reads them alone: no number is lost or sent to the Chinese voice.
TEST_F(WholeEngineReading, EnglishAnswersKeepTheirNumbersInEnglish) {
    // The rows set the same sign against different uses. A colon splits "Step 2: open the box"
    // into two utterances but not 10:30, and a full stop ends "Come back." but not "Dr.", "Jan."
    // or the 3 of 3.5. In 3/4/2015 the day comes first, the third of april, while 12/31/2024 can
    // only have its month first, since there is no month 31. NBA in capitals is spelled, nba in
    // the web address is read as a word.
    struct Case {
        // Plain ASCII, whose bytes are the same in GB18030, so these rows go to read() without the
        // gb18030() conversion that the UTF-8 rows of the Chinese tests need.
        const char* text;
        // The whole string that read() returns: lower case, a language tag per utterance and " | "
        // between utterances. A number sent to the Chinese voice would show up as a "zh: " part
        // and a lost one as missing words, so an exact match rules out both. 13912345678 is
        // grouped by thousands, 13, 912, 345 and 678, and comes out as a quantity, where the
        // Chinese rows read the same digits as a telephone number.
        const char* read;
    } cases[] = {
        {"Your meeting with Anna is at 10:30 tomorrow in room 25.",
         "en: your meeting with anna is at ten thirty tomorrow in room twenty five"},
        {"It costs $12.50 now.", "en: it costs twelve dollars fifty cents now"},
        {"Pay $1,200 today.", "en: pay one thousand two hundred dollars today"},
        {"We have 25 cats.", "en: we have twenty five cats"},
        {"It's 3.5 feet.", "en: it is three point five feet"},
        {"It rose 5% today.", "en: it rose five percent today"},
        {"Dr. Smith is here.", "en: doctor smith is here"},
        {"Ten ft. away.", "en: ten feet away"},
        {"We met on Jan. 5 at noon.", "en: we met on january fifth at noon"},
        {"Born in 1998.", "en: born in nineteen ninety eight"},
        {"The 21st time.", "en: the twenty first time"},
        {"Call 13912345678 now.",
         "en: call thirteen billion nine hundred and twelve million three hundred and forty five thousand six "
         "hundred and seventy eight now"},
        {"Meet me at 5:45 or 6 pm.", "en: meet me at five forty five or six pm"},
        {"On 3/4/2015 we met.", "en: on the third of april two thousand fifteen we met"},
        {"Due 12/31/2024.", "en: due the thirty first of december two thousand twenty four"},
        {"Use the NBA site, e.g. nba.com.", "en: use the n b a site | en: for example nba dot com"},
        {"Come back. Now go.", "en: come back | en: now go"},
        {"Step 2: open the box", "en: step two | en: open the box"},
        {"The high is 21 degrees, the low 12.", "en: the high is twenty one degrees | en: the low twelve"},
        {"Hello there, how are you today.", "en: hello there | en: how are you today"},
    };
    // All rows share one engine, and read() empties the record first, so no row sees the
    // utterances of the row before. EXPECT lets the loop go on after a mismatch, and the text is
    // printed with it because the source line reported is the same for each row.
    for (const Case& c : cases) EXPECT_EQ(c.read, read(c.text)) << c.text;
}

// A Chinese sentence stays Chinese, its numbers read by the Chinese rules, and English words
// inside it go to the English front end.
TEST_F(WholeEngineReading, ChineseSentencesKeepTheirNumbersInChinese) {
    // 今天下午3点我们在公司门口见面吧。
    EXPECT_EQ("zh: jin1 tian1 xia4 wu3 san1 dian3 wo3 men5 zai4 gong1 si1 men2 kou3 jian4 mian4 ba5",
              read("\xBD\xF1\xCC\xEC\xCF\xC2\xCE\xE7" "3\xB5\xE3\xCE\xD2\xC3\xC7\xD4\xDA\xB9\xAB\xCB\xBE"
                   "\xC3\xC5\xBF\xDA\xBC\xFB\xC3\xE6\xB0\xC9\xA1\xA3"));
    // 你好，Hello there。
    EXPECT_EQ("zh: ni3 hao3 | en: hello there", read("\xC4\xE3\xBA\xC3\xA3\xAC" "Hello there\xA1\xA3"));
}

// The whole engine with the Chinese lexicon written from Debian's data (jieba's words and tags,
// go-pinyin's readings of characters).
class WholeEngineChinese : public WholeEngineReading {
protected:
    // Only the lexicon changes: with_english() still returns true from the base, so English runs
    // inside a Chinese sentence have a voice to go to. The lexicon lines are read once for the
    // process, while the model file is written again whenever an engine is opened.
    bool with_lexicon() const override { return true; }
};

// Compares a full syllable string per sentence, so one changed tone, word or number rule fails the
// row. The tones are those spoken, after the changes that neighbours cause: 一 is yi2 before a
// fourth tone (一样), yi4 before the other full tones (一只, 一行, 一起), and yi1 as an ordinal, at the
// end of a number or at the end of a word (第一天, 十一个人, 统一). 不 is bu2 before a fourth tone, as in
// 不对, and bu4 in 不好.
TEST_F(WholeEngineChinese, OrdinarySentencesAreReadSyllableBySyllable) {
    // Digits are expected as the Chinese rules expand them. 120元 becomes 一百二十元, with 一 already
    // changed to yi4 before bai3, while 13912345678 after 请拨打 is read digit by digit, its 1s as
    // yao1. A year is read by digits but its month and day as numbers, so 2024年5月1日 gives er4
    // ling2 er4 si4 nian2 wu3 yue4 yi1 ri4. A percentage puts 百分之 in front: 2.5% is bai3 fen1 zhi1
    // er4 dian3 wu3.
    struct Case {
        // Held as UTF-8, which stays readable in a failure message; it has to be converted row by
        // row, because read() passes its bytes to the engine unchanged.
        const char* text;  // UTF-8
        // The digit 5 marks the neutral tone, as in le5 and de5. An English run splits its
        // sentence: "我的iPhone 6坏了。" gives a zh, an en and a zh entry, and the 6 goes with the
        // English word as "six". The long row without a mark is a single entry all the same, since
        // it is cut into phrases and not into utterances.
        const char* read;
    } cases[] = {
        {"你好，世界。", "zh: ni2 hao3 shi4 jie4"},  // 3-3 tone change
        // Polyphones inside words.
        {"银行的行长今天来了。", "zh: yin2 hang2 de5 hang2 zhang3 jin1 tian1 lai2 le5"},
        {"他在银行工作。", "zh: ta1 zai4 yin2 hang2 gong1 zuo4"},
        {"长城很长。", "zh: chang2 cheng2 hen3 chang2"},
        {"他重新开始了。", "zh: ta1 chong2 xin1 kai1 shi3 le5"},
        {"这个很重要。", "zh: zhe4 ge5 hen3 zhong4 yao4"},
        // 一 and 不 before the tones that change them.
        {"一个人去。", "zh: yi2 ge4 ren2 qu4"},
        {"一起走吧。", "zh: yi4 qi3 zou3 ba5"},
        {"不要去。", "zh: bu2 yao4 qu4"},
        {"不是我。", "zh: bu2 shi4 wo3"},
        {"一行人来了。", "zh: yi4 xing2 ren2 lai2 le5"},
        {"一样好。", "zh: yi2 yang4 hao3"},
        {"一只猫。", "zh: yi4 zhi1 mao1"},
        {"不对。", "zh: bu2 dui4"},
        {"不好。", "zh: bu4 hao3"},
        {"第一天。", "zh: di4 yi1 tian1"},
        {"十一个人。", "zh: shi2 yi1 ge4 ren2"},
        {"我们统一。", "zh: wo3 men5 tong3 yi1"},
        {"我选一。", "zh: wo3 xuan3 yi1"},
        // 只 as a measure word and as "only".
        {"两只猫。", "zh: liang3 zhi1 mao1"},
        {"我有2只猫。", "zh: wo3 you3 liang3 zhi1 mao1"},
        {"我只有一个。", "zh: wo3 zhi2 you3 yi2 ge4"},  // zhi3 you3, the first third tone changed
        {"他有12只猫。", "zh: ta1 you3 shi2 er4 zhi1 mao1"},
        {"这只猫很好。", "zh: zhe4 zhi1 mao1 hen3 hao3"},
        {"船只很多。", "zh: chuan2 zhi1 hen3 duo1"},
        {"只是这样。", "zh: zhi3 shi4 zhe4 yang4"},
        {"我只要这个。", "zh: wo3 zhi3 yao4 zhe4 ge5"},
        {"我有2个苹果。", "zh: wo3 you3 liang3 ge4 ping2 guo3"},
        {"来了2个人。", "zh: lai2 le5 liang3 ge4 ren2"},  // 个人 is a word: the rule table decides
        {"我有2块钱。", "zh: wo3 you3 liang3 kuai4 qian2"},
        {"2号楼。", "zh: er4 hao4 lou2"},
        // Numbers, dates, times, money, telephone numbers, percentages, units.
        {"我们明天下午三点开会。", "zh: wo3 men5 ming2 tian1 xia4 wu3 san1 dian3 kai1 hui4"},
        {"今天是2024年5月1日。", "zh: jin1 tian1 shi4 er4 ling2 er4 si4 nian2 wu3 yue4 yi1 ri4"},
        {"现在是10:30。", "zh: xian4 zai4 shi4 shi2 dian3 san1 shi2 fen1"},
        {"这件衣服120元。", "zh: zhe4 jian4 yi1 fu5 yi4 bai3 er4 shi2 yuan2"},
        {"价格是3.5元。", "zh: jia4 ge2 shi4 san1 dian3 wu3 yuan2"},
        {"请拨打13912345678。", "zh: qing3 bo1 da3 yao1 san1 jiu3 yao1 er4 san1 si4 wu3 liu4 qi1 ba1"},
        {"增长了5%。", "zh: zeng1 zhang3 le5 bai3 fen1 zhi1 wu3"},
        {"增长了2.5%。", "zh: zeng1 zhang3 le5 bai3 fen1 zhi1 er4 dian3 wu3"},
        {"今天气温25度。", "zh: jin1 tian1 qi4 wen1 er4 shi2 wu3 du4"},
        {"会议在3楼。", "zh: hui4 yi4 zai4 san1 lou2"},
        {"我们一共有三万人。", "zh: wo3 men5 yi2 gong4 you3 san1 wan4 ren2"},
        // Measure words, scales and units: 两 for a 2 before one, 多 for a "+".
        {"我买了两斤苹果。", "zh: wo3 mai3 le5 liang3 jin1 ping2 guo3"},
        {"我买了2斤苹果。", "zh: wo3 mai3 le5 liang3 jin1 ping2 guo3"},
        {"他2岁了。", "zh: ta1 liang3 sui4 le5"},
        {"我有3个苹果。", "zh: wo3 you3 san1 ge4 ping2 guo3"},
        {"来了10+人。", "zh: lai2 le5 shi2 duo1 ren2"},
        {"来了2万人。", "zh: lai2 le5 liang3 wan4 ren2"},
        {"下了2毫米雨。", "zh: xia4 le5 liang3 hao2 mi3 yu3"},
        {"跑了2公里。", "zh: pao3 le5 liang3 gong1 li3"},
        {"有2千人。", "zh: you3 liang3 qian1 ren2"},
        {"来了3万人。", "zh: lai2 le5 san1 wan4 ren2"},
        {"北京欢迎你。", "zh: bei3 jing1 huan1 ying2 ni3"},
        {"这样不行。", "zh: zhe4 yang4 bu4 xing2"},
        {"行人很多。", "zh: xing2 ren2 hen3 duo1"},
        // A long sentence without a mark: phrased so that its phrases fit the utterance tree.
        {"我们明天下午在银行门口见面今天天气很好北京欢迎你长城我们明天下午在银行门口见面今天天气很好北京欢迎"
         "你长城我们明天下午在银行",
         "zh: wo3 men5 ming2 tian1 xia4 wu3 zai4 yin2 hang2 men2 kou3 jian4 mian4 jin1 tian1 tian1 qi4 hen3 hao3 bei3 "
         "jing1 huan1 ying2 ni3 chang2 cheng2 wo3 men5 ming2 tian1 xia4 wu3 zai4 yin2 hang2 men2 kou3 jian4 mian4 jin1 "
         "tian1 tian1 qi4 hen3 hao3 bei3 jing1 huan1 ying2 ni3 chang2 cheng2 wo3 men5 ming2 tian1 xia4 wu3 zai4 yin2 "
         "hang2"},
        // English runs inside a Chinese sentence, with their stops, numbers and abbreviations.
        {"请访问www.example.com了解详情。",
         "zh: qing3 fang3 wen4 | en: w w w dot example dot com | zh: liao2 jie3 xiang2 qing2"},
        {"我的iPhone 6坏了。", "zh: wo3 de5 | en: iphone six | zh: huai4 le5"},
        {"他是Dr. Smith的学生。", "zh: ta1 shi4 | en: doctor smith | zh: de5 xue2 sheng1"},
    };
    // A reading is recorded on the way to the back end, so a row also runs the shipped synthesis,
    // with its audio thrown away. A nonzero return code puts "failed" and the code in front of the
    // reading, which makes the row fail even when its syllables are right.
    for (const Case& c : cases) EXPECT_EQ(c.read, read(acoustic_test::gb18030(c.text))) << c.text;
}

// The lexicon writer on small texts in the three packages' forms: a word's syllables choose
// among its characters' readings, a word the syllable list lacks takes its characters' own
// weightiest syllables (很长: 长 chang) or their most common readings (行人: 行 xíng), a
// measure word that counts takes its counting tone (两只: 只 zhī), tags become the analyser's,
// counts become weights of 1 to 1023 without property bits (a count as it stands would set the
// surname and given-name bits of 只, 101442), and what GBK or the syllable table cannot hold is
// left out.
TEST(ChineseLexicon, WordsTakeTheReadingsTheirSyllablesName) {
    // One word per line with its count and tag. Thirteen rows go in: eight words of two characters
    // that stay, the single characters 行, 人 and 只, then 罕见 with a count of 99, and AT&T. 罕见 falls
    // under the cut while 很长 with 150 stays, so the default cut lies above 99 and no higher than
    // 150. Where a character has a row here, its count and tag go to its own entry: 行 9000 v gives
    // weight 547 and tag v.
    const std::string jieba =
        "银行 21172 n\n行长 769 n\n行人 500 n\n行 9000 v\n人 9000 n\n长城 2238 ns\n很长 150 nrt\n"
        "罕见 99 a\nAT&T 300 eng\n两只 2566 m\n只有 5622 c\n船只 1140 n\n只 101442 d\n";
    // Has the form of a Go source map: a code point in hexadecimal and its readings with tone
    // marks, separated by commas. The order counts, because 行人 has no row in the syllable list and
    // so takes the first reading of 行, xing2. The marks come out as digits behind the syllable,
    // and the ü of 女 comes out as v, in nv3.
    const std::string table = "var PinyinDict = map[int]string{\n\t0x94F6: \"yín\",\n\t0x884C: \"xíng,háng\",\n"
                              "\t0x957F: \"zhǎng,cháng\",\n\t0x57CE: \"chéng\",\n\t0x5F88: \"hěn\",\n"
                              "\t0x4EBA: \"rén\",\n\t0x5973: \"nǚ\",\n\t0x20000: \"hē\",\n\t0x7F55: \"hǎn\",\n"
                              "\t0x89C1: \"jiàn\",\n\t0x4E24: \"liǎng\",\n\t0x53EA: \"zhǐ,zhī\",\n"
                              "\t0x6709: \"yǒu\",\n\t0x8239: \"chuán\",\n}\n";
    // Syllables without tones, and a weight. They choose among the marked readings: 银行 needs hang,
    // so 行 is hang2 there. For 长 alone there are two rows and the heavier wins, chang at 13911
    // against zhang at 9175, which also settles 很长, a word this list lacks. For 只 the list cannot
    // decide, since zhǐ and zhī are both zhi without a tone; the counting use does, giving zhi1 in
    // 两只 and 船只 but zhi3 in 只有.
    const std::string syllables = "银行\tyin hang\t21172\n行长\thang zhang\t769\n长城\tchang cheng\t2238\n"
                                  "长\tzhang\t9175\n长\tchang\t13911\n两只\tliang zhi\t2072\n"
                                  "只有\tzhi you\t50276\n船只\tchuan zhi\t400\n只\tzhi\t38748\n";
    // Holds the writer's message when it cannot make a lexicon. The call with an empty word list
    // at the end of the test uses the same variable again.
    std::string error;
    // Counts what became of the input. lexicon_readings passes null in its place, so a caller can
    // do without it.
    ettstool::ChineseLexiconReport report;
    // The options are the defaults, the same that debian_lexicon() uses for the full data, so a
    // change of default moves this test and the whole-engine tests together. No toned list is
    // passed: the readings here come from the table and the syllable list alone. The lines come
    // back with the word in GB18030 and tabs between the fields.
    const std::vector<std::string> lines =
        ettstool::chinese_lexicon_lines(jieba, table, syllables, ettstool::ChineseLexiconOptions{}, &error, &report);
    // Stops here when the writer reports an error, since the checks that follow would only say
    // again that its lines are wrong.
    ASSERT_EQ("", error);
    std::vector<std::string> readable;
    // Turns the word of each line back into UTF-8, so that the expected list can be written, and a
    // mismatch printed, in readable characters. The order of the lines is kept, because the
    // comparison depends on it.
    for (const std::string& l : lines) {
        // The word ends at the first tab; what follows is ASCII (weight, syllables, tags) and
        // needs no conversion.
        const size_t tab = l.find('\t');
        // A two-byte GB18030 character grows to three bytes in UTF-8, so twice the length of the
        // whole line leaves room to spare for the word alone.
        std::string utf8(l.size() * 2 + 4, '\0');
        // iconv_open takes the target first and the source second, so this is the opposite
        // direction of gb18030(). A descriptor per line also means that no conversion state
        // carries over from one word to the next.
        iconv_t cd = iconv_open("UTF-8", "GB18030");
        // iconv wants a pointer to a non-const input pointer but does not write to the input
        // bytes, hence the cast.
        char* in = const_cast<char*>(l.data());
        // iconv moves this pointer forward as it writes, just as it moves in and lowers both
        // counts, so the four are set up anew for each line.
        char* at = &utf8[0];
        // Limits the input to the bytes before the tab. 银行 is four bytes, so in_left is 4 and
        // iconv writes the six bytes of its UTF-8 form.
        size_t in_left = tab, out_left = utf8.size();
        iconv(cd, &in, &in_left, &at, &out_left);
        iconv_close(cd);
        // out_left is the room that iconv did not use, so the difference is the converted length,
        // 6 for 银行. The zero bytes behind it are cut off; left in, they would make the strings
        // differ from the expected ones.
        utf8.resize(utf8.size() - out_left);
        // substr(tab) starts with the tab itself, so the rebuilt line keeps its three fields.
        readable.push_back(utf8 + l.substr(tab));
    }
    // Two blocks in a fixed order: the words as the word list gives them, then the characters by
    // rising code point, 两 (4E24) first and 长 (957F) last. The weights agree with 1 + 60 ln(count
    // + 1), rounded: 150 gives 302, 9000 gives 547 and 101442 gives 693. A character without a row
    // in the word list stands at 43, the value for a count of 1, with the tag n. The words end in
    // 9 and the characters in 5, and jieba's nrt has become nr.
    EXPECT_EQ((std::vector<std::string>{
                  "银行\t599\tyin2hang2+n|n9", "行长\t400\thang2zhang3+n|n9", "行人\t374\txing2ren2+n|n9",
                  "长城\t464\tchang2cheng2+ns|ns9", "很长\t302\then3chang2+nr|nr9",
                  // 只 counts in a numeral word and a noun, and is "only" elsewhere.
                  "两只\t472\tliang3zhi1+m|m9", "只有\t519\tzhi3you3+c|c9", "船只\t423\tchuan2zhi1+n|n9",
                  "两\t43\tliang3+n|n5", "人\t547\tren2+n|n5", "只\t693\tzhi3+d|d5", "城\t43\tcheng2+n|n5",
                  "女\t43\tnv3+n|n5", "很\t43\then3+n|n5", "有\t43\tyou3+n|n5", "罕\t43\than3+n|n5",
                  "船\t43\tchuan2+n|n5", "行\t547\txing2+v|v5", "见\t43\tjian4+n|n5", "银\t43\tyin2+n|n5",
                  "长\t43\tchang2+n|n5"}),
              readable);
    // Counts the words of more than one character: 银行, 行长, 行人, 长城, 很长, 两只, 只有 and 船只. 行, 人 and 只
    // have rows in the word list too but are not among these.
    EXPECT_EQ(8u, report.words);
    // The characters come from the reading table and not from the word list: 女 is in no jieba row
    // and still counts.
    EXPECT_EQ(13u, report.characters);  // not U+20000, which GBK lacks
    // A word under the cut is left out without being counted here. Of the 13 rows, 8 are words
    // that stay, 3 are single characters and 1 is 罕见, which leaves 1.
    EXPECT_EQ(1u, report.skipped);  // AT&T; 罕见 is rarer than the cut
    // Tone marks to digits.
    for (const auto& t : std::vector<std::pair<const char*, const char*>>{
             {"háng", "hang2"}, {"lüè", "lve4"}, {"nǚ", "nv3"}, {"de", "de5"}, {"ê", ""}, {"xyz", ""}})
        EXPECT_EQ(t.second, ettstool::tone_digits(t.first)) << t.first;
    // An empty word list is enough to fail although the table and the syllables are good: the
    // result is empty and not a lexicon of single characters. An empty list is also the sign of
    // failure that debian_lexicon() and open_engine look for.
    EXPECT_TRUE(ettstool::chinese_lexicon_lines("", table, syllables, {}, &error).empty());
    // The wording is part of the check. debian_lexicon() prints the error text of its own call as
    // the test failure, so such a message has to name the cause by itself.
    EXPECT_EQ("the word list holds no words", error);
}

// The readings of the words (of two or more characters) that the lexicon writer makes of its
// sources, with the toned word list given (or none).
std::vector<std::string> lexicon_readings(const std::string& jieba, const std::string& table,
                                          const std::string& syllables, const std::string& toned) {
    // Local to the call and checked at the end. What was collected is returned even after an
    // error, so the caller's comparison still runs and its message appears beside this one.
    std::string error;
    std::vector<std::string> out;
    // Null stands for the report, which is not wanted, and is needed to reach the toned list
    // behind it. An empty toned string means that there is no such list, and each character then
    // takes its first reading that fits the syllable list.
    for (const std::string& l : ettstool::chinese_lexicon_lines(jieba, table, syllables,
                                                                ettstool::ChineseLexiconOptions{}, &error, nullptr, toned)) {
        // A line is word, weight and reading, so the first tab ends the word and the second stands
        // before the syllables. The second search starts one place behind the first tab; from t1
        // itself it would find the same tab again.
        const size_t t1 = l.find('\t'), t2 = l.find('\t', t1 + 1);
        // A GBK character is two bytes, so t1 is 2 for a lone character and at least 4 for a word,
        // and the test keeps the words. The reading lies between the second tab and the plus sign.
        // In the line for 银行 with weight 599 and yin2hang2, t1 is 4, t2 is 8 and the plus sign is
        // at 18, so 18 - 8 - 1 = 9 characters are taken, the whole of yin2hang2.
        if (t1 > 2) out.push_back(l.substr(t2 + 1, l.find('+') - t2 - 1));
    }
    // EXPECT and not ASSERT, because a failed ASSERT returns without a value and so does not
    // compile in a function that returns one.
    EXPECT_EQ("", error);
    return out;
}

// The toned word list sets the tones of words it holds under a traditional spelling (为 as 爲):
// of several readings (those whose syllables the syllable list names, if any) the one with the
// fewest neutral tones, then the last; a full tone the reading table lacks (星期 qi2) rules a
// reading out; words with 一 or 不 keep their characters' readings; without the list the first
// fitting reading of each character holds.
TEST(ChineseLexicon, WordsTakeTheirTonesFromTheTonedList) {
    // The counts are above the cut, so all six words stay, in this order. That leaves the readings
    // as the one thing the two expected lists below can differ in.
    const std::string jieba = "成为 35966 v\n着急 1000 a\n东西 5000 n\n暖和 500 a\n不是 9000 c\n星期 5000 t\n";
    // The order of the readings decides what a word gets without the toned list: 为 starts with wèi
    // and 着 with zhāo, so 成为 is then cheng2wei4 and 着急 zhao1ji2. zhe and huo carry no tone mark
    // and stand for the neutral tone. 期 has qī alone, so a toned row with another full tone for it
    // finds nothing here to rest on.
    const std::string table = "var PinyinDict = map[int]string{\n\t0x6210: \"chéng\",\n\t0x4E3A: \"wèi,wéi\",\n"
                              "\t0x7740: \"zhāo,zháo,zhe\",\n\t0x6025: \"jí\",\n\t0x4E1C: \"dōng\",\n"
                              "\t0x897F: \"xī\",\n\t0x6696: \"nuǎn\",\n\t0x548C: \"hé,huo\",\n"
                              "\t0x4E0D: \"bù\",\n\t0x662F: \"shì\",\n\t0x661F: \"xīng\",\n\t0x671F: \"qī\",\n}\n";
    // Each word has one row, which narrows its characters to the readings with these syllables. 着急
    // with zhao shuts out zhe but leaves zhao1 and zhao2 to be decided by tone. 暖和 is given as
    // nuan he, while the toned list knows it with huo only; no toned reading fits the row, so the
    // toned one is taken all the same and huo5 comes out.
    const std::string syllables = "成为\tcheng wei\t100\n着急\tzhao ji\t100\n东西\tdong xi\t100\n"
                                  "暖和\tnuan he\t100\n不是\tbu shi\t100\n星期\txing qi\t100\n";
    // A header ends at the line of three dots, and behind it come word, tab and syllables with
    // digits. 成爲 has to be matched to 成为 and 東西 to 东西. The three rows of 東西 give xi1, xi5 and
    // xyz9: the last is no syllable, and xi1 wins over the later xi5 because it has fewer neutral
    // tones. For 着急 neither row has a neutral tone, so the later one wins, with zhao2.
    const std::string toned = "# Rime dictionary\n---\nname: terra_pinyin\n...\n\n成爲\tcheng2 wei2\n"
                              "着急\tzhao1 ji2\n着急\tzhao2 ji2\n東西\tdong1 xi1\n東西\tdong1 xi5\n"
                              "暖和\tnuan3 huo5\n不是\tbu2 shi4\n不是\tbu4 shi5\n東西\tdong1 xyz9\n星期\txing1 qi2\n";
    // Varies the toned list while the three other inputs stay fixed, so a difference between the
    // two results below can come from that list only.
    auto words = [&](const std::string& list) { return lexicon_readings(jieba, table, syllables, list); };
    // The list changes three words, to cheng2wei2, zhao2ji2 and nuan3huo5. 不是 has two toned rows,
    // bu2 shi4 and bu4 shi5, and takes neither: it stays bu4shi4 from its characters. The change
    // of 不 before a fourth tone appears only when the engine speaks, as in 不是我, which the sentence
    // test expects as bu2 shi4 wo3.
    EXPECT_EQ((std::vector<std::string>{"cheng2wei2", "zhao2ji2", "dong1xi1", "nuan3huo5", "bu4shi4", "xing1qi1"}),
              words(toned));
    // Here 和 gives he2, as the syllable list names he and hé stands first in the table. 东西, 不是 and
    // 星期 come out the same with the toned list and without it.
    EXPECT_EQ((std::vector<std::string>{"cheng2wei4", "zhao1ji2", "dong1xi1", "nuan3he2", "bu4shi4", "xing1qi1"}),
              words(""));
}

// A word rarer than the cut stays where the syllable list weighs it at least 1000 (重启, 睡不着;
// 罕用 at 999 does not), 着 after 不 in a word is zhao2 whatever tone the lists give, a doubled
// verb takes the reading with its second syllable light (看看 kan4 kan5, not kan1 kan1), and 髮
// read fa3 alone is fa4 (理发), where a light reading beside it stays (头发 tou2 fa5).
TEST(ChineseLexicon, RareWordsTheSyllableListWeighsStay) {
    // The first three words lie under the cut with counts of 68, 3 and 50, so the weights in the
    // syllable list decide about them. The last three stay by their counts here, although 理发
    // weighs 481 in that list and 头发 900, both below 1000.
    const std::string jieba = "重启 68 v\n睡不着 3 v\n罕用 50 a\n看看 6297 v\n理发 3000 v\n头发 5000 n\n";
    // 重 starts with zhòng and 发 with fā, so taking the first reading would give zhong4 and fa1. fà
    // is listed here but no toned row says fa4, while the fa3 that the toned rows do say is not
    // among these readings; the fa4 of 理发 therefore comes from the rule for 髮 and not from a match
    // of the two lists.
    const std::string table = "var PinyinDict = map[int]string{\n\t0x91CD: \"zhòng,chóng\",\n\t0x542F: \"qǐ\",\n"
                              "\t0x7761: \"shuì\",\n\t0x4E0D: \"bù\",\n\t0x7740: \"zhāo,zháo,zhe\",\n"
                              "\t0x7F55: \"hǎn\",\n\t0x7528: \"yòng\",\n\t0x770B: \"kàn,kān\",\n"
                              "\t0x7406: \"lǐ\",\n\t0x53D1: \"fā,fà\",\n\t0x5934: \"tóu\",\n}\n";
    // The limit is tried from just below: 999 drops 罕用, while 1508 keeps 睡不着, whose count is only
    // 3. The syllables still choose readings as well, and chong qi makes 重启 chong2qi3. For 看看 they
    // decide nothing, since kàn and kān are both kan.
    const std::string syllables = "重启\tchong qi\t4107\n睡不着\tshui bu zhao\t1508\n罕用\than yong\t999\n"
                                  "看看\tkan kan\t59859\n理发\tli fa\t481\n头发\ttou fa\t900\n";
    // By the number of neutral tones alone, kan1 kan1 would beat kan4 kan5 and tou2 fa3 would beat
    // tou2 fa5, each with none against one. Both lose, so the rules for doubled verbs and for 髮
    // have to come before that count. Neither bu5 nor zhao1 of 睡不着 is kept: 不 goes back to bu4
    // from its own reading, and 着 behind it is set to zhao2.
    const std::string toned = "---\nname: terra_pinyin\n...\n\n重啓\tchong2 qi3\n睡不着\tshui4 bu5 zhao1\n"
                              "看看\tkan1 kan1\n看看\tkan4 kan5\n理髮\tli3 fa3\n頭髮\ttou2 fa3\n頭髮\ttou2 fa5\n";
    // Five readings for six words: 罕用 is missing between 睡不着 and 看看. The readings stand in the
    // order of the word list, so a word kept or dropped by mistake changes the list and fails the
    // comparison.
    EXPECT_EQ((std::vector<std::string>{"chong2qi3", "shui4bu4zhao2", "kan4kan5", "li3fa4", "tou2fa5"}),
              lexicon_readings(jieba, table, syllables, toned));
}

// The Chinese voice alone: English runs are spelled in Chinese letters, their numbers read by
// the Chinese rules.
class WholeEngineChineseOnly : public WholeEngineChinese {
protected:
    // The Debian lexicon stays on through the base class, so this fixture and its parent use the
    // same Chinese lexicon and differ in the English voice alone. open_engine leaves out the
    // English initialisation, and Latin letters then have no voice but the Chinese one.
    bool with_english() const override { return false; }
};

// Assistant answers with the sample text model's rules and data: each row's syllables with both
// voices loaded and, where they differ, with the Chinese voice alone.
struct AnswerRow {
    // The same character comes in different company from row to row. 得 is dei3 where it means must
    // (你得走了), de5 behind a verb (他跑得很快) and de2 before 了 (他得了冠军). 为 is wei4 before the person
    // something is done for (他为我们唱歌) and wei2 in 成为 or before a value (湿度为72%). 还 is huan2 with a
    // book and hai2 in 还有三天. A change to a rule for one of them has to be checked against the
    // other rows with that character.
    const char* text;  // UTF-8
    // What read() gives with both voices loaded. A Latin run is an entry of its own, so 5G网络 is
    // three entries, with the 5 left to the Chinese voice. Codes and short names in Chinese text
    // can stay Chinese: G123次, CA1234将于 and QQ are spelled there, the digits of the codes one by
    // one, and these rows need no second reading. In "Call CA1234 now." the English voice keeps
    // the code and says twelve thirty four.
    const char* both;
    // Set where the text has Latin letters that the English voice would take. Alone, the Chinese
    // voice spells them in syllables of its own, hl1 el1 ll1 ll1 ol4 for Hello, with three for a W
    // (wla1 wlb5 wlc1) and two for an X (xla2 xlb5). The letters no longer split the sentence, so
    // 我在Ｈｅｌｌｏ公司 is one entry here and three with both voices.
    const char* chinese_only;  // null: as with both
};
// Neighbouring rows put the same digit or sign to different uses, so a rule widened for one row
// can break another. A 2 is liang3 before a measure word (2次) but er4 in an ordinal (第2次), in 12个
// and in 2.5. A 1 is yi1 in 1路 and yi2 in 1次 and 1路程. A minus is 零下 before degrees, 负 in -5%, 到 in
// 3-5天, 减 in 10-3=7, and silent in the pick-up code 8-3-5012.
const AnswerRow kAnswers[] = {
    // Full-width digits, letters and the ideographic space.
    {"价格是１２３元。", "zh: jia4 ge2 shi4 yi4 bai3 er4 shi2 san1 yuan2", nullptr},
    {"今天２０２４年１２月３１日。", "zh: jin1 tian1 er4 ling2 er4 si4 nian2 shi2 er4 yue4 san1 shi2 yi1 ri4", nullptr},
    {"温度是２５度。", "zh: wen1 du4 shi4 er4 shi2 wu3 du4", nullptr},
    {"我在Ｈｅｌｌｏ公司。", "zh: wo3 zai4 | en: hello | zh: gong1 si1", "zh: wo3 zai4 hl1 el1 ll1 ll1 ol4 gong1 si1"},
    {"Ｈｅｌｌｏ　ｗｏｒｌｄ。", "en: hello world", "zh: hl1 el1 ll1 ll1 ol4 wla1 wlb5 wlc1 ol1 rl1 ll1 dl4"},
    {"你好，世界！", "zh: ni2 hao3 shi4 jie4", nullptr},
    // Temperatures: a minus or 零下 before degrees, ranges, Fahrenheit; 25度 and 10度 stay.
    {"哈尔滨今天最低气温-18℃。", "zh: ha1 er3 bin1 jin1 tian1 zui4 di1 qi4 wen1 ling2 xia4 shi2 ba1 du4", nullptr},
    {"气温-5度。", "zh: qi4 wen1 ling2 xia4 wu3 du4", nullptr},
    {"零下3℃。", "zh: ling2 xia4 san1 du4", nullptr},
    {"今天35℃。", "zh: jin1 tian1 san1 shi2 wu3 du4", nullptr},
    {"今天35.5℃。", "zh: jin1 tian1 san1 shi2 wu2 dian3 wu3 du4", nullptr},
    {"明天-5~-1℃。", "zh: ming2 tian1 ling2 xia4 wu3 dao4 ling2 xia4 yi2 du4", nullptr},
    {"气温18~25℃。", "zh: qi4 wen1 shi2 ba1 dao4 er4 shi2 wu3 du4", nullptr},
    {"纽约72°F。", "zh: niu3 yue1 qi1 shi2 er4 hua2 shi4 du4", nullptr},
    {"温差10度。", "zh: wen1 cha1 shi2 du4", nullptr},
    // Telephone, service, room and code numbers digit by digit with 幺; 120元 and 1234元 stay
    // quantities.
    {"请拨打010-62345678。", "zh: qing3 bo1 da3 ling2 yao1 ling2 liu4 er4 san1 si4 wu3 liu4 qi1 ba1", nullptr},
    {"电话是010-6234-5678。", "zh: dian4 hua4 shi4 ling2 yao1 ling2 liu4 er4 san1 si4 wu3 liu4 qi1 ba1", nullptr},
    {"客服电话400-820-8820。", "zh: ke4 fu2 dian4 hua4 si4 ling2 ling2 ba1 er4 ling2 ba1 ba1 er4 ling2", nullptr},
    {"报警请拨打110。", "zh: bao4 jing3 qing3 bo1 da3 yao1 yao1 ling2", nullptr},
    {"急救电话120。", "zh: ji2 jiu4 dian4 hua4 yao1 er4 ling2", nullptr},
    {"拨打12345市民热线。", "zh: bo1 da3 yao1 er4 san1 si4 wu3 shi4 min2 re4 xian4", nullptr},
    {"请拨打95588咨询。", "zh: qing3 bo1 da3 jiu2 wu2 wu3 ba1 ba1 zi1 xun2", nullptr},
    {"请拨打139 1234 5678。", "zh: qing3 bo1 da3 yao1 san1 jiu3 yao1 er4 san1 si4 wu3 liu4 qi1 ba1", nullptr},
    {"我的电话是13912345678。", "zh: wo3 de5 dian4 hua4 shi4 yao1 san1 jiu3 yao1 er4 san1 si4 wu3 liu4 qi1 ba1", nullptr},
    {"我住在1203房间。", "zh: wo3 zhu4 zai4 yao1 er4 ling2 san1 fang2 jian1", nullptr},
    {"我们在1203室。", "zh: wo3 men5 zai4 yao1 er4 ling2 san1 shi4", nullptr},
    {"我的QQ是123456789。", "zh: wo3 de5 ql1 ql1 shi4 yao1 er4 san1 si4 wu3 liu4 qi1 ba1 jiu3", nullptr},
    {"验证码是385916。", "zh: yan4 zheng4 ma3 shi4 san1 ba1 wu2 jiu3 yao1 liu4", nullptr},
    {"号码是1234。", "zh: hao4 ma3 shi4 yao1 er4 san1 si4", nullptr},
    {"这件衣服120元。", "zh: zhe4 jian4 yi1 fu5 yi4 bai3 er4 shi2 yuan2", nullptr},
    {"这台电脑1234元。", "zh: zhe4 tai2 dian4 nao3 yi4 qian1 er4 bai3 san1 shi2 si4 yuan2", nullptr},
    // Dates with "-" and "/", beside the fraction 1/3.
    {"今天是2024-12-31。", "zh: jin1 tian1 shi4 er4 ling2 er4 si4 nian2 shi2 er4 yue4 san1 shi2 yi1 ri4", nullptr},
    {"今天是2024/12/31。", "zh: jin1 tian1 shi4 er4 ling2 er4 si4 nian2 shi2 er4 yue4 san1 shi2 yi1 ri4", nullptr},
    {"今天是2024-12-31，明天是2025/1/1。", "zh: jin1 tian1 shi4 er4 ling2 er4 si4 nian2 shi2 er4 yue4 san1 shi2 yi1 ri4 ming2 tian1 shi4 er4 ling2 er4 wu3 nian2 yi1 yue4 yi1 ri4", nullptr},
    {"12-25号见。", "zh: shi2 er4 yue4 er4 shi2 wu3 ri4 jian4", nullptr},
    {"今年是2024年。", "zh: jin1 nian2 shi4 er4 ling2 er4 si4 nian2", nullptr},
    {"2月14日。", "zh: er4 yue4 shi2 si4 ri4", nullptr},
    {"三分之一是1/3。", "zh: san1 fen1 zhi1 yi1 shi4 san1 fen1 zhi1 yi1", nullptr},
    // Thousands separators and currencies.
    {"一共1,000,000人。", "zh: yi2 gong4 yi4 bai3 wan4 ren2", nullptr},
    {"花了1,234元。", "zh: hua1 le5 yi4 qian1 er4 bai3 san1 shi2 si4 yuan2", nullptr},
    {"共计￥1,234.50。", "zh: gong4 ji4 yi4 qian1 er4 bai3 san1 shi2 si4 dian3 wu3 ling2 yuan2", nullptr},
    {"价格￥199。", "zh: jia4 ge2 yi4 bai3 jiu3 shi2 jiu3 yuan2", nullptr},
    {"价格$100。", "zh: jia4 ge2 yi4 bai3 mei3 yuan2", nullptr},
    {"HK$200。", "zh: er4 bai3 gang3 yuan2", nullptr},
    {"欧元€200。", "zh: ou1 yuan2 er4 bai3 ou1 yuan2", nullptr},
    {"英镑￡2.5。", "zh: ying1 bang4 er4 dian3 wu3 ying1 bang4", nullptr},
    // Scales, hours, times, products and units.
    {"今天3000亿。", "zh: jin1 tian1 san1 qian1 yi4", nullptr},
    {"房价每平米5万。", "zh: fang2 jia4 mei3 ping2 mi3 wu3 wan4", nullptr},
    {"下午2点见。", "zh: xia4 wu3 liang2 dian3 jian4", nullptr},
    {"下午2点30分。", "zh: xia4 wu3 liang2 dian3 san1 shi2 fen1", nullptr},
    {"12点。", "zh: shi2 er4 dian3", nullptr},
    {"现在是10:30。", "zh: xian4 zai4 shi4 shi2 dian3 san1 shi2 fen1", nullptr},
    {"下午3:05出发。", "zh: xia4 wu3 san1 dian3 ling2 wu3 fen1 chu1 fa1", nullptr},
    {"7×24小时服务。", "zh: qi1 cheng2 er4 shi2 si4 xiao3 shi2 fu2 wu4", nullptr},
    {"时速120km/h。", "zh: shi2 su4 yi4 bai3 er4 shi2 gong1 li3 mei3 xiao3 shi2", nullptr},
    {"身高175cm。", "zh: shen1 gao1 yi4 bai3 qi1 shi2 wu3 li2 mi3", nullptr},
    {"体重60kg。", "zh: ti3 zhong4 liu4 shi2 qian1 ke4", nullptr},
    {"跑了5.5km。", "zh: pao3 le5 wu2 dian3 wu3 gong1 li3", nullptr},
    {"长3m。", "zh: chang2 san1 mi3", nullptr},
    {"距离2.5公里。", "zh: ju4 li2 er4 dian3 wu3 gong1 li3", nullptr},
    // Ordinals never read 两; 2次 and 2个 still do, 2.5 and ranges stay.
    {"第2次。", "zh: di4 er4 ci4", nullptr},
    {"我有2次机会。", "zh: wo3 you3 liang3 ci4 ji1 hui4", nullptr},
    {"他考了第2名，我考了2次。", "zh: ta1 kao3 le5 di4 er4 ming2 wo3 kao3 le5 liang3 ci4", nullptr},
    {"第12个。", "zh: di4 shi2 er4 ge4", nullptr},
    {"第1名。", "zh: di4 yi1 ming2", nullptr},
    {"我有2个苹果。", "zh: wo3 you3 liang3 ge4 ping2 guo3", nullptr},
    {"等了2天。", "zh: deng3 le5 liang3 tian1", nullptr},
    {"比分3:2。", "zh: bi3 fen1 san1 bi3 er4", nullptr},
    {"比赛2比1。", "zh: bi3 sai4 er4 bi3 yi1", nullptr},
    {"休息3-5天。", "zh: xiu1 xi5 san1 dao4 wu3 tian1", nullptr},
    {"增长了-5%。", "zh: zeng1 zhang3 le5 fu4 bai3 fen1 zhi1 wu3", nullptr},
    {"增长了12.5%。", "zh: zeng1 zhang3 le5 bai3 fen1 zhi1 shi2 er4 dian3 wu3", nullptr},
    // Latin letters with digits: the English voice reads them where it is loaded; alone, the
    // Chinese voice spells the letters and reads the numbers (PM2.5 beside 2.5).
    {"我买了iPhone 12。", "zh: wo3 mai3 le5 | en: iphone twelve", "zh: wo3 mai3 le5 il1 pl1 hl1 ol1 nl1 el4 shi2 er4"},
    {"今天PM2.5指数是80。", "zh: jin1 tian1 | en: p m two point five | zh: zhi3 shu4 shi4 ba1 shi2", "zh: jin1 tian1 pl1 ml4 er4 dian3 wu3 zhi3 shu4 shi4 ba1 shi2"},
    {"PM2.5是2.5。", "en: p m two point five | zh: shi4 er4 dian3 wu3", "zh: pl1 ml4 er4 dian3 wu3 shi4 er4 dian3 wu3"},
    {"2.5倍。", "zh: er4 dian3 wu3 bei4", nullptr},
    {"5G网络。", "zh: wu3 | en: g | zh: wang3 luo4", "zh: wu3 gl4 wang3 luo4"},
    // Polyphones in words take the toned list's tones; 得 地 着 长 为 alone follow the hand rules.
    {"他成为了冠军。", "zh: ta1 cheng2 wei2 le5 guan4 jun1", nullptr},
    {"我认为这样很好。", "zh: wo3 ren4 wei2 zhe4 yang4 hen3 hao3", nullptr},
    {"作为一名老师。", "zh: zuo4 wei2 yi4 ming2 lao3 shi1", nullptr},
    {"他当选为主席。", "zh: ta1 dang1 xuan3 wei2 zhu3 xi2", nullptr},
    {"别着急。", "zh: bie2 zhao2 ji2", nullptr},
    {"他睡着了。", "zh: ta1 shui4 zhao2 le5", nullptr},
    {"我睡不着。", "zh: wo3 shui4 bu4 zhao2", nullptr},
    {"目的是什么。", "zh: mu4 di4 shi4 shen2 me5", nullptr},
    {"的确如此。", "zh: di2 que4 ru2 ci3", nullptr},
    {"这首歌曲很好听。", "zh: zhe4 shou3 ge1 qu3 hen3 hao3 ting1", nullptr},
    {"她的头发很长。", "zh: ta1 de5 tou2 fa5 hen3 chang2", nullptr},
    {"我的爱好是音乐。", "zh: wo3 de5 ai4 hao4 shi4 yin1 yue4", nullptr},
    {"今天很暖和。", "zh: jin1 tian1 hen3 nuan3 huo5", nullptr},
    {"他跑得很快。", "zh: ta1 pao3 de5 hen3 kuai4", nullptr},
    {"你得走了。", "zh: ni3 dei3 zou3 le5", nullptr},
    {"他快乐地唱歌。", "zh: ta1 kuai4 le4 de5 chang4 ge1", nullptr},
    {"树上长着果子。", "zh: shu4 shang4 zhang3 zhe5 guo3 zi5", nullptr},
    {"一行五人。", "zh: yi4 xing2 wu3 ren2", nullptr},
    {"我买了东西。", "zh: wo3 mai3 le5 dong1 xi1", nullptr},
    {"这是行为。", "zh: zhe4 shi4 xing2 wei2", nullptr},
    {"什么时候。", "zh: shen2 me5 shi2 hou4", nullptr},
    {"在地上。", "zh: zai4 di4 shang5", nullptr},
    {"他成为冠军。", "zh: ta1 cheng2 wei2 guan4 jun1", nullptr},
    // Codes of capitals and digits in Chinese text, spelled and read digit by digit; in an
    // English sentence the English voice keeps them.
    {"本次航班CA1234将于14:30起飞。", "zh: ben3 ci4 hang2 ban1 cl1 al4 yao1 er4 san1 si4 jiang1 yu2 shi2 si4 dian3 san1 shi2 fen1 qi3 fei1", nullptr},
    {"G123次列车。", "zh: gl4 yao1 er4 san1 ci4 lie4 che1", nullptr},
    {"车牌号京A12345。", "zh: che1 pai2 hao4 jing1 al1 yao1 er4 san1 si4 wu3", nullptr},
    // The four-byte yen and pound signs.
    {"订单金额为¥58.8。", "zh: ding4 dan1 jin1 e2 wei2 wu3 shi2 ba1 dian3 ba1 yuan2", nullptr},
    {"英镑£20。", "zh: ying1 bang4 er4 shi2 ying1 bang4", nullptr},
    {"Call CA1234 now.", "en: call c a twelve thirty four now", "zh: cl1 al1 ll1 ll4 cl1 al4 yi4 qian1 er4 bai3 san1 shi2 si4 nl1 ol1 wla1 wlb5 wlc5"},
    // Weather, reminders, news and offers.
    {"明天风力3-4级，湿度65%。", "zh: ming2 tian1 feng1 li4 san1 dao4 si4 ji2 shi1 du4 bai3 fen1 zhi1 liu4 shi2 wu3", nullptr},
    {"已将空调调到26℃。", "zh: yi3 jiang1 kong1 tiao2 tiao2 dao4 er4 shi2 liu4 du4", nullptr},
    {"温度在-10℃到5℃之间。", "zh: wen1 du4 zai4 ling2 xia4 shi2 du4 dao4 wu3 du4 zhi1 jian1", nullptr},
    {"明天8:00提醒你开会。", "zh: ming2 tian1 ba1 dian3 ti2 xing3 ni3 kai1 hui4", nullptr},
    {"营收1,234.5亿元。", "zh: ying2 shou1 yi4 qian1 er4 bai3 san1 shi2 si4 dian3 wu3 yi4 yuan2", nullptr},
    {"上证指数报3,150.25点。", "zh: shang4 zheng4 zhi3 shu4 bao4 san1 qian1 yi4 bai3 wu3 shi2 dian3 er4 wu2 dian3", nullptr},
    {"大约有2000多人。", "zh: da4 yue1 you3 liang3 qian1 duo1 ren2", nullptr},
    {"已经播放了2首歌。", "zh: yi3 jing1 bo1 fang4 le5 liang3 shou3 ge1", nullptr},
    {"邮编100080。", "zh: you2 bian1 yao1 ling2 ling2 ling2 ba1 ling2", nullptr},
    {"我要打12315投诉。", "zh: wo3 yao4 da3 yao1 er4 san1 yao1 wu3 tou2 su4", nullptr},
    {"打8折。", "zh: da3 ba1 zhe2", nullptr},
    {"满200减30。", "zh: man3 er4 bai3 jian3 san1 shi2", nullptr},
    // Angles, bracketed area codes, service numbers in groups, and characters alone.
    {"角度是45°。", "zh: jiao3 du4 shi4 si4 shi2 wu3 du4", nullptr},
    {"请拨打(010)62345678。", "zh: qing3 bo1 da3 ling2 yao1 ling2 liu4 er4 san1 si4 wu3 liu4 qi1 ba1", nullptr},
    {"客服电话400 820 8820。", "zh: ke4 fu2 dian4 hua4 si4 ling2 ling2 ba1 er4 ling2 ba1 ba1 er4 ling2", nullptr},
    {"他还没来。", "zh: ta1 hai2 mei2 lai2", nullptr},
    {"首都是北京。", "zh: shou3 du1 shi4 bei3 jing1", nullptr},
    {"我们都是学生。", "zh: wo3 men5 dou1 shi4 xue2 sheng1", nullptr},
    {"他出差了。", "zh: ta1 chu1 chai1 le5", nullptr},
    {"这个很便宜。", "zh: zhe4 ge5 hen3 pian2 yi5", nullptr},
    {"他长大了。", "zh: ta1 zhang3 da4 le5", nullptr},
    {"我们调查一下。", "zh: wo3 men5 diao4 cha2 yi2 xia4", nullptr},
    // More answers: 为 before a number, full tones where the toned list also has a neutral one.
    {"明天白天晴，最高温度28度，最低温度16度，东南风2级。", "zh: ming2 tian1 bai2 tian1 qing2 zui4 gao1 wen1 du4 er4 shi2 ba1 du4 zui4 di1 wen1 du4 shi2 liu4 du4 dong1 nan2 feng1 er4 ji2", nullptr},
    {"今天的紫外线指数为7，建议涂抹防晒霜。", "zh: jin1 tian1 de5 zi3 wai4 xian4 zhi3 shu4 wei2 qi1 jian4 yi4 tu2 mo3 fang2 shai4 shuang1", nullptr},
    {"美元兑人民币汇率为7.25。", "zh: mei3 yuan2 dui4 ren2 min2 bi4 hui4 lv4 wei2 qi1 dian3 er4 wu3", nullptr},
    {"今天是12月28日，星期日。", "zh: jin1 tian1 shi4 shi2 er4 yue4 er4 shi2 ba1 ri4 xing1 qi1 ri4", nullptr},
    {"已为您设定30分钟后的提醒。", "zh: yi3 wei4 nin2 she4 ding4 san1 shi2 fen1 zhong1 hou4 de5 ti2 xing3", nullptr},
    {"这部手机售价5999元。", "zh: zhe4 bu4 shou3 ji1 shou4 jia4 wu3 qian1 jiu2 bai3 jiu3 shi2 jiu3 yuan2", nullptr},
    {"营业时间为9:00-21:00。", "zh: ying2 ye4 shi2 jian1 wei2 jiu2 dian3 dao4 er4 shi2 yi1 dian3", nullptr},
    {"快递预计3-5个工作日送达。", "zh: kuai4 di4 yu4 ji4 san1 dao4 wu3 ge4 gong1 zuo4 ri4 song4 da2", nullptr},
    {"查询余额请按1，人工服务请按0。", "zh: cha2 xun2 yu2 e2 qing3 an4 yi1 ren2 gong1 fu2 wu4 qing3 an4 ling2", nullptr},
    // Blood pressure high over low; dates with / and no year where the month or what follows
    // tells a date, fractions otherwise.
    {"您的血压是120/80，属于正常范围。", "zh: nin2 de5 xue4 ya1 shi4 yi4 bai3 er4 shi2 bi3 ba1 shi2 shu3 yu2 zheng4 chang2 fan4 wei2", nullptr},
    {"您的会议安排在12/25上午10点。", "zh: nin2 de5 hui4 yi4 an1 pai2 zai4 shi2 er4 yue4 er4 shi2 wu3 ri4 shang4 wu3 shi2 dian3", nullptr},
    {"截止日期是12/5。", "zh: jie2 zhi3 ri4 qi1 shi4 shi2 er4 yue4 wu3 ri4", nullptr},
    {"5/8上午开会。", "zh: wu3 yue4 ba1 ri4 shang4 wu3 kai1 hui4", nullptr},
    {"3/15号见。", "zh: san1 yue4 shi2 wu3 ri4 jian4", nullptr},
    {"完成了3/4的工作。", "zh: wan2 cheng2 le5 si4 fen1 zhi1 san1 de5 gong1 zuo4", nullptr},
    {"2/3的时间在路上。", "zh: san1 fen1 zhi1 er4 de5 shi2 jian1 zai4 lu4 shang4", nullptr},
    // 还 returns a book (还书), 还得 must still (not a name); 为 is wei2 in 设为, 为人 and before
    // 人民币 and after 评 or 选, wei4 before 人民 and 人们 or a person; 一觉 is a sleep; 教 alone
    // teaches; 得 alone before 了 got.
    {"这周六是11月30号，记得去还书。", "zh: zhe4 zhou1 liu4 shi4 shi2 yi1 yue4 san1 shi2 hao4 ji4 de5 qu4 huan2 shu1", nullptr},
    {"我们一起去还书吧。", "zh: wo3 men5 yi4 qi3 qu4 huan2 shu1 ba5", nullptr},
    {"还有三天。", "zh: hai2 you3 san1 tian1", nullptr},
    {"闹钟已设为明早6:30。", "zh: nao4 zhong1 yi3 she4 wei2 ming2 zao3 liu4 dian3 san1 shi2 fen1", nullptr},
    {"您还得去银行一趟。", "zh: nin2 hai2 dei3 qu4 yin2 hang2 yi2 tang4", nullptr},
    {"他为人很好，大家都喜欢他。", "zh: ta1 wei2 ren2 hen3 hao3 da4 jia1 dou1 xi3 huan1 ta1", nullptr},
    {"为人民服务。", "zh: wei4 ren2 min2 fu2 wu4", nullptr},
    {"为人们服务。", "zh: wei4 ren2 men5 fu2 wu4", nullptr},
    {"兑换为人民币。", "zh: dui4 huan4 wei2 ren2 min2 bi4", nullptr},
    {"他被评为优秀员工。", "zh: ta1 bei4 ping2 wei2 you1 xiu4 yuan2 gong1", nullptr},
    {"我们要为人民服务。", "zh: wo3 men5 yao4 wei4 ren2 min2 fu2 wu4", nullptr},
    {"他为我们唱歌。", "zh: ta1 wei4 wo3 men5 chang4 ge1", nullptr},
    // Ordinary characters are no name: 进一 in 打进一球 is no surname and given name.
    {"本场比赛第85分钟打进一球。", "zh: ben2 chang3 bi3 sai4 di4 ba1 shi2 wu3 fen1 zhong1 da3 jin4 yi4 qiu2", nullptr},
    {"我睡了一觉，感觉好多了。", "zh: wo3 shui4 le5 yi2 jiao4 gan3 jue2 hao3 duo1 le5", nullptr},
    {"我觉得很好。", "zh: wo3 jue2 de5 hen3 hao3", nullptr},
    {"你来教他怎么用吧。", "zh: ni3 lai2 jiao1 ta1 zen3 me5 yong4 ba5", nullptr},
    {"他教数学。", "zh: ta1 jiao1 shu4 xue2", nullptr},
    {"他在教室里。", "zh: ta1 zai4 jiao4 shi4 li3", nullptr},
    {"宗教信仰。", "zh: zong1 jiao4 xin4 yang3", nullptr},
    {"他得了第1名。", "zh: ta1 de2 le5 di4 yi1 ming2", nullptr},
    {"这个结果很难得。", "zh: zhe4 ge5 jie2 guo3 hen3 nan2 de2", nullptr},
    // Two of a unit reads 两 (2h, 2km), 12h and 2.5h not.
    {"倒计时2h，请做好准备。", "zh: dao3 ji4 shi2 liang3 xiao3 shi2 qing3 zuo4 hao3 zhun3 bei4", nullptr},
    {"他连续工作了8h。", "zh: ta1 lian2 xu4 gong1 zuo4 le5 ba1 xiao3 shi2", nullptr},
    {"跑了12h。", "zh: pao3 le5 shi2 er4 xiao3 shi2", nullptr},
    {"用了2.5h。", "zh: yong4 le5 er4 dian3 wu3 xiao3 shi2", nullptr},
    {"跑了2km。", "zh: pao3 le5 liang3 gong1 li3", nullptr},
    {"跑了22km。", "zh: pao3 le5 er4 shi2 er4 gong1 li3", nullptr},
    // Scores after 以, ratios with three digits after the colon, scales with 元, pick-up codes
    // in groups, rates, numbers too long to count.
    {"他在第3局以21:19获胜。", "zh: ta1 zai4 di4 san1 ju2 yi3 er4 shi2 yi1 bi3 shi2 jiu3 huo4 sheng4", nullptr},
    {"以2:1领先。", "zh: yi3 er4 bi3 yi1 ling3 xian1", nullptr},
    {"美元兑日元汇率为1:150。", "zh: mei3 yuan2 dui4 ri4 yuan2 hui4 lv4 wei2 yi1 bi3 yi4 bai3 wu3 shi2", nullptr},
    {"比例尺1:10000。", "zh: bi3 li4 chi3 yi1 bi3 yi2 wan4", nullptr},
    {"今年的票房已经突破了500亿元。", "zh: jin1 nian2 de5 piao4 fang2 yi3 jing1 tu1 po4 le5 wu2 bai3 yi4 yuan2", nullptr},
    {"投资2亿元。", "zh: tou2 zi1 liang3 yi4 yuan2", nullptr},
    {"营收1.5亿元。", "zh: ying2 shou1 yi1 dian3 wu3 yi4 yuan2", nullptr},
    {"您的取件码是8-3-5012。", "zh: nin2 de5 qu3 jian4 ma3 shi4 ba1 san1 wu3 ling2 yao1 er4", nullptr},
    {"取件码是123456。", "zh: qu3 jian4 ma3 shi4 yao1 er4 san1 si4 wu3 liu4", nullptr},
    {"下载速度达到了100Mbps。", "zh: xia4 zai3 su4 du4 da2 dao4 le5 yi4 bai3 zhao4 bi3 te4 mei2 miao3", nullptr},
    {"您的运单号为1234567890123456789，请注意查收。", "zh: nin2 de5 yun4 dan1 hao4 wei2 yao1 er4 san1 si4 wu3 liu4 qi1 ba1 jiu3 ling2 yao1 er4 san1 si4 wu3 liu4 qi1 ba1 jiu3 qing3 zhu4 yi4 cha2 shou1", nullptr},
    // Mail and web addresses: the English voice reads them where it is loaded; alone, the
    // Chinese voice reads 艾特 and 点.
    {"请发送邮件至service@example.com。", "zh: qing3 fa1 song4 you2 jian4 zhi4 | en: service at example dot com", "zh: qing3 fa1 song4 you2 jian4 zhi4 sl1 el1 rl1 vl1 il1 cl1 el4 ai4 te0 el1 xla2 xlb5 al1 ml1 pl1 ll1 el4 dian3 cl1 ol1 ml4"},
    {"详情请访问www.weather.com.cn。", "zh: xiang2 qing2 qing3 fang3 wen4 | en: w w w dot weather dot com dot c n", "zh: xiang2 qing2 qing3 fang3 wen4 wla1 wlb5 wlc1 wla1 wlb5 wlc1 wla1 wlb5 wlc5 dian3 wla1 wlb5 wlc1 el1 al1 tl1 hl1 el1 rl4 dian3 cl1 ol1 ml4 dian3 cl1 nl4"},
    // Times after 以 (a score only with a win or a loss after it), 还得了 got, 一觉醒来 a sleep,
    // potential complements (跑得了 liao3), a code after a colon, sums, a 2 with a blank before its
    // measure word, a web address with its scheme and path.
    {"会议以9:30开始。", "zh: hui4 yi4 yi3 jiu2 dian3 san1 shi2 fen1 kai1 shi3", nullptr},
    {"会议在9:30开始。", "zh: hui4 yi4 zai4 jiu2 dian3 san1 shi2 fen1 kai1 shi3", nullptr},
    {"会议于14:00举行。", "zh: hui4 yi4 yu2 shi2 si4 dian3 ju3 xing2", nullptr},
    {"从8:00到17:30营业。", "zh: cong2 ba1 dian3 dao4 shi2 qi1 dian3 san1 shi2 fen1 ying2 ye4", nullptr},
    {"他还得了奖。", "zh: ta1 hai2 de2 le5 jiang3", nullptr},
    {"一觉醒来天已经亮了。", "zh: yi2 jiao4 xing3 lai2 tian1 yi3 jing1 liang4 le5", nullptr},
    {"他跑得了吗？", "zh: ta1 pao3 de5 liao3 ma5", nullptr},
    {"我来得了。", "zh: wo3 lai2 de5 le5", nullptr},
    {"我受不了了。", "zh: wo3 shou4 bu4 liao3 le5", nullptr},
    {"验证码是6位数字：395012。", "zh: yan4 zheng4 ma3 shi4 liu4 wei4 shu4 zi4 san1 jiu2 wu3 ling2 yao1 er4", nullptr},
    {"5+3=8。", "zh: wu3 jia1 san1 deng3 yu2 ba1", nullptr},
    {"我买了2 个苹果。", "zh: wo3 mai3 le5 liang3 ge4 ping2 guo3", nullptr},
    {"官网是https://www.zlumo.cn/help。", "zh: guan1 wang3 shi4 | en: w w w dot zlumo dot c n | zh: xie2 gang1 | en: help", "zh: guan1 wang3 shi4 wla1 wlb5 wlc1 wla1 wlb5 wlc1 wla1 wlb5 wlc5 dian3 zl1 ll1 ul1 ml1 ol4 dian3 cl1 nl4 xie2 gang1 hl1 el1 ll1 pl4"},
    // Weather, news, calendar, music and smart-home answers: ranges, temperatures, money,
    // percentages, units, flights and trains, scores, versions, heights and polyphones (为 after a
    // measure or a setting and before a number, 曲 a song, 重启, 长得, 数一数, 切换).
    {"今天北京晴转多云，气温-3到8度，北风3级。", "zh: jin1 tian1 bei3 jing1 qing2 zhuan3 duo1 yun2 qi4 wen1 ling2 xia4 san1 dao4 ba1 du4 bei3 feng1 san1 ji2", nullptr},
    {"上海明天有小雨，最高气温12℃，最低气温7℃。", "zh: shang4 hai3 ming2 tian1 you3 xiao2 yu3 zui4 gao1 qi4 wen1 shi2 er4 du4 zui4 di1 qi4 wen1 qi1 du4", nullptr},
    {"广州今天的空气质量指数为45，空气质量优。", "zh: guang3 zhou1 jin1 tian1 de5 kong1 qi4 zhi4 liang4 zhi3 shu4 wei2 si4 shi2 wu3 kong1 qi4 zhi4 liang4 you1", nullptr},
    {"本周末降温明显，最低气温将降至零下5度。", "zh: ben3 zhou1 mo4 jiang4 wen1 ming2 xian3 zui4 di1 qi4 wen1 jiang1 jiang4 zhi4 ling2 xia4 wu3 du4", nullptr},
    {"明天降水概率为80%，出门记得带伞。", "zh: ming2 tian1 jiang4 shui3 gai4 lv4 wei2 bai3 fen1 zhi1 ba1 shi2 chu1 men2 ji4 de5 dai4 san3", nullptr},
    {"今天紫外线强度较弱，湿度为72%。", "zh: jin1 tian1 zi3 wai4 xian4 qiang2 du4 jiao4 ruo4 shi1 du4 wei2 bai3 fen1 zhi1 qi1 shi2 er4", nullptr},
    {"未来三天气温在15~22℃之间，适合出行。", "zh: wei4 lai2 san1 tian1 qi4 wen1 zai4 shi2 wu3 dao4 er4 shi2 er4 du4 zhi1 jian1 shi4 he2 chu1 xing2", nullptr},
    {"台风\"海葵\"预计于9月3日登陆，风力达12级。", "zh: tai2 feng1 hai3 kui2 yu4 ji4 yu2 jiu3 yue4 san1 ri4 deng1 lu4 feng1 li4 da2 shi2 er4 ji2", nullptr},
    {"今天日出时间为6:12，日落时间为18:45。", "zh: jin1 tian1 ri4 chu1 shi2 jian1 wei2 liu4 dian3 shi2 er4 fen1 ri4 luo4 shi2 jian1 wei2 shi2 ba1 dian3 si4 shi2 wu3 fen1", nullptr},
    {"成都今天PM2.5浓度为35微克每立方米。", "zh: cheng2 du1 jin1 tian1 | en: p m two point five | zh: nong2 du4 wei2 san1 shi2 wu3 wei1 ke4 mei3 li4 fang1 mi3", "zh: cheng2 du1 jin1 tian1 pl1 ml4 er4 dian3 wu3 nong2 du4 wei2 san1 shi2 wu3 wei1 ke4 mei3 li4 fang1 mi3"},
    {"今晚到明天，华北地区有大到暴雨，局部降雨量可达100毫米。", "zh: jin1 wan3 dao4 ming2 tian1 hua2 bei3 di4 qu1 you3 da4 dao4 bao4 yu3 ju2 bu4 jiang4 yu3 liang4 ke3 da2 yi4 bai3 hao2 mi3", nullptr},
    {"哈尔滨今天最低气温-25℃，请注意防寒保暖。", "zh: ha1 er3 bin1 jin1 tian1 zui4 di1 qi4 wen1 ling2 xia4 er4 shi2 wu3 du4 qing3 zhu4 yi4 fang2 han2 bao3 nuan3", nullptr},
    {"现在室外温度是27.5度，体感温度30度。", "zh: xian4 zai4 shi4 wai4 wen1 du4 shi4 er4 shi2 qi1 dian3 wu3 du4 ti3 gan3 wen1 du4 san1 shi2 du4", nullptr},
    {"明天的能见度只有500米，高速可能会封闭。", "zh: ming2 tian1 de5 neng2 jian4 du4 zhi2 you3 wu2 bai3 mi3 gao1 su4 ke3 neng2 hui4 feng1 bi4", nullptr},
    {"昆明今天气温12到24摄氏度，早晚温差较大。", "zh: kun1 ming2 jin1 tian1 qi4 wen1 shi2 er4 dao4 er4 shi2 si4 she4 shi4 du4 zao2 wan3 wen1 cha1 jiao4 da4", nullptr},
    {"据新华社报道，2024年我国GDP增长5.2%。", "zh: ju4 xin1 hua2 she4 bao4 dao4 er4 ling2 er4 si4 nian2 wo3 guo2 | en: g d p | zh: zeng1 zhang3 bai3 fen1 zhi1 wu2 dian3 er4", "zh: ju4 xin1 hua2 she4 bao4 dao4 er4 ling2 er4 si4 nian2 wo3 guo2 gl1 dl1 pl4 zeng1 zhang3 bai3 fen1 zhi1 wu2 dian3 er4"},
    {"今年上半年，全国新能源汽车销量达到494.4万辆。", "zh: jin1 nian2 shang4 ban4 nian2 quan2 guo2 xin1 neng2 yuan2 qi4 che1 xiao1 liang4 da2 dao4 si4 bai3 jiu3 shi2 si4 dian3 si4 wan4 liang4", nullptr},
    {"国足今晚以2:1战胜对手，取得小组第1名。", "zh: guo2 zu2 jin1 wan3 yi3 er4 bi3 yi1 zhan4 sheng4 dui4 shou3 qu3 de2 xiao2 zu3 di4 yi1 ming2", nullptr},
    {"上证指数今天收于3,089.26点，上涨0.85%。", "zh: shang4 zheng4 zhi3 shu4 jin1 tian1 shou1 yu2 san1 qian1 ling2 ba1 shi2 jiu2 dian3 er4 liu4 dian3 shang4 zhang3 bai3 fen1 zhi1 ling2 dian3 ba1 wu3", nullptr},
    {"本次地震震级为5.8级，震源深度10公里。", "zh: ben3 ci4 di4 zhen4 zhen4 ji2 wei2 wu2 dian3 ba1 ji2 zhen4 yuan2 shen1 du4 shi2 gong1 li3", nullptr},
    {"第33届夏季奥运会于2024年7月26日在巴黎开幕。", "zh: di4 san1 shi2 san1 jie4 xia4 ji4 ao4 yun4 hui4 yu2 er4 ling2 er4 si4 nian2 qi1 yue4 er4 shi2 liu4 ri4 zai4 ba1 li2 kai1 mu4", nullptr},
    {"中国队在男子4×100米接力中获得银牌。", "zh: zhong1 guo2 dui4 zai4 nan2 zi5 si4 cheng2 yi4 bai3 mi3 jie1 li4 zhong1 huo4 de2 yin2 pai2", nullptr},
    {"截至昨天，全国累计接种疫苗超过34亿剂次。", "zh: jie2 zhi4 zuo2 tian1 quan2 guo2 lei3 ji4 jie1 zhong4 yi4 miao2 chao1 guo4 san1 shi2 si4 yi4 ji4 ci4", nullptr},
    {"这部电影上映3天，票房突破了8亿元。", "zh: zhe4 bu4 dian4 ying3 shang4 ying4 san1 tian1 piao4 fang2 tu1 po4 le5 ba1 yi4 yuan2", nullptr},
    {"今年高考报名人数为1342万人。", "zh: jin1 nian2 gao1 kao3 bao4 ming2 ren2 shu4 wei2 yi4 qian1 san1 bai3 si4 shi2 er4 wan4 ren2", nullptr},
    {"湖人以108比102击败了勇士。", "zh: hu2 ren2 yi3 yi4 bai3 ling2 ba1 bi3 yi4 bai3 ling2 er4 ji1 bai4 le5 yong3 shi4", nullptr},
    {"油价今晚24时起每吨上调110元。", "zh: you2 jia4 jin1 wan3 er4 shi2 si4 shi2 qi3 mei3 dun1 shang4 tiao2 yi4 bai3 yi1 shi2 yuan2", nullptr},
    {"央行宣布下调存款准备金率0.5个百分点。", "zh: yang1 hang2 xuan1 bu4 xia4 tiao2 cun2 kuan3 zhun3 bei4 jin1 lv4 ling2 dian3 wu3 ge4 bai3 fen1 dian3", nullptr},
    {"该公司第三季度营收为128.6亿美元，同比增长17%。", "zh: gai1 gong1 si1 di4 san1 ji4 du4 ying2 shou1 wei2 yi4 bai3 er4 shi2 ba1 dian3 liu4 yi4 mei3 yuan2 tong2 bi3 zeng1 zhang3 bai3 fen1 zhi1 shi2 qi1", nullptr},
    {"全长1,068公里的高铁今天正式通车。", "zh: quan2 chang2 yi4 qian1 ling2 liu4 shi2 ba1 gong1 li3 de5 gao1 tie3 jin1 tian1 zheng4 shi4 tong1 che1", nullptr},
    {"您明天上午10:00有一个会议。", "zh: nin2 ming2 tian1 shang4 wu3 shi2 dian3 you3 yi2 ge4 hui4 yi4", nullptr},
    {"提醒您，下周三是您妈妈的生日。", "zh: ti2 xing3 nin2 xia4 zhou1 san1 shi4 nin2 ma1 ma5 de5 sheng1 ri4", nullptr},
    {"今天是2025年1月1日，星期三，农历腊月初二。", "zh: jin1 tian1 shi4 er4 ling2 er4 wu3 nian2 yi1 yue4 yi1 ri4 xing1 qi1 san1 nong2 li4 la4 yue4 chu1 er4", nullptr},
    {"您的航班MU5138将于明天8:35从北京首都机场起飞。", "zh: nin2 de5 hang2 ban1 ml1 ul4 wu3 yao1 san1 ba1 jiang1 yu2 ming2 tian1 ba1 dian3 san1 shi2 wu3 fen1 cong2 bei3 jing1 shou3 du1 ji1 chang3 qi3 fei1", nullptr},
    {"G1234次列车于14:05到达南京南站，请提前30分钟检票。", "zh: gl4 yao1 er4 san1 si4 ci4 lie4 che1 yu2 shi2 si4 dian3 ling2 wu3 fen1 dao4 da2 nan2 jing1 nan2 zhan4 qing3 ti2 qian2 san1 shi2 fen1 zhong1 jian3 piao4", nullptr},
    {"距离春节还有15天。", "zh: ju4 li2 chun1 jie2 hai2 you3 shi2 wu3 tian1", nullptr},
    {"您预订的酒店入住时间是3月8日下午2点以后。", "zh: nin2 yu4 ding4 de5 jiu3 dian4 ru4 zhu4 shi2 jian1 shi4 san1 yue4 ba1 ri4 xia4 wu3 liang2 dian3 yi3 hou4", nullptr},
    {"我已为您设置了明天早上6:30的闹钟。", "zh: wo3 yi3 wei4 nin2 she4 zhi4 le5 ming2 tian1 zao3 shang5 liu4 dian3 san1 shi2 fen1 de5 nao4 zhong1", nullptr},
    {"今年的国庆假期是10月1日至7日，共7天。", "zh: jin1 nian2 de5 guo2 qing4 jia4 qi1 shi4 shi2 yue4 yi1 ri4 zhi4 qi1 ri4 gong4 qi1 tian1", nullptr},
    {"会议定在下周五下午3点半，地点在3楼会议室。", "zh: hui4 yi4 ding4 zai4 xia4 zhou1 wu3 xia4 wu3 san1 dian3 ban4 di4 dian3 zai4 san1 lou2 hui4 yi4 shi4", nullptr},
    {"您的快递已到达驿站，取件码是5-2-1036。", "zh: nin2 de5 kuai4 di4 yi3 dao4 da2 yi4 zhan4 qu3 jian4 ma3 shi4 wu3 er4 yao1 ling2 san1 liu4", nullptr},
    {"你要乘坐的K528次列车晚点了20分钟。", "zh: ni3 yao4 cheng2 zuo4 de5 kl4 wu3 er4 ba1 ci4 lie4 che1 wan2 dian3 le5 er4 shi2 fen1 zhong1", nullptr},
    {"明天是重阳节，记得给长辈打个电话。", "zh: ming2 tian1 shi4 chong2 yang2 jie2 ji4 de5 gei3 zhang3 bei4 da3 ge4 dian4 hua4", nullptr},
    {"您的日程：9:00晨会，11:30午餐，15:00客户拜访。", "zh: nin2 de5 ri4 cheng2 jiu2 dian3 chen2 hui4 shi2 yi1 dian3 san1 shi2 fen1 wu3 can1 shi2 wu2 dian3 ke4 hu4 bai4 fang3", nullptr},
    {"今天是2月29日，四年才有一次。", "zh: jin1 tian1 shi4 er4 yue4 er4 shi2 jiu3 ri4 si4 nian2 cai2 you3 yi2 ci4", nullptr},
    {"请在12月15日前还清信用卡账单，共计2,356.8元。", "zh: qing3 zai4 shi2 er4 yue4 shi2 wu3 ri4 qian2 huan2 qing1 xin4 yong4 ka3 zhang4 dan1 gong4 ji4 liang3 qian1 san1 bai3 wu3 shi2 liu4 dian3 ba1 yuan2", nullptr},
    {"从家到公司大约需要45分钟，全程18.6公里。", "zh: cong2 jia1 dao4 gong1 si1 da4 yue1 xu1 yao4 si4 shi2 wu3 fen1 zhong1 quan2 cheng2 shi2 ba1 dian3 liu4 gong1 li3", nullptr},
    {"本次行程预计花费1小时20分钟。", "zh: ben3 ci4 xing2 cheng2 yu4 ji4 hua1 fei4 yi4 xiao3 shi2 er4 shi2 fen1 zhong1", nullptr},
    {"您的体检预约在4月12日上午8:00，请空腹前往。", "zh: nin2 de5 ti2 jian3 yu4 yue1 zai4 si4 yue4 shi2 er4 ri4 shang4 wu3 ba1 dian3 qing3 kong1 fu4 qian2 wang3", nullptr},
    {"这个月您一共有6个会议，已经完成了4个。", "zh: zhe4 ge5 yue4 nin2 yi2 gong4 you3 liu4 ge4 hui4 yi4 yi3 jing1 wan2 cheng2 le5 si4 ge4", nullptr},
    {"正在为您播放周杰伦的《七里香》。", "zh: zheng4 zai4 wei4 nin2 bo1 fang4 zhou1 jie2 lun2 de5 qi1 li3 xiang1", nullptr},
    {"这首歌发行于2004年，时长4分59秒。", "zh: zhe4 shou3 ge1 fa1 xing2 yu2 er4 ling2 ling2 si4 nian2 shi2 chang2 si4 fen1 wu3 shi2 jiu3 miao3", nullptr},
    {"已为您切换到下一首歌曲。", "zh: yi3 wei4 nin2 qie1 huan4 dao4 xia4 yi4 shou3 ge1 qu3", nullptr},
    {"音量已调到60%。", "zh: yin1 liang4 yi3 tiao2 dao4 bai3 fen1 zhi1 liu4 shi2", nullptr},
    {"这张专辑一共收录了12首歌曲。", "zh: zhe4 zhang1 zhuan1 ji2 yi2 gong4 shou1 lu4 le5 shi2 er4 shou3 ge1 qu3", nullptr},
    {"为您播放音乐频道FM97.4。", "zh: wei4 nin2 bo1 fang4 yin1 yue4 pin2 dao4 | en: f m ninety seven point four", "zh: wei4 nin2 bo1 fang4 yin1 yue4 pin2 dao4 fl1 ml4 jiu3 shi2 qi1 dian3 si4"},
    {"这首歌在排行榜上已经连续8周排名第1。", "zh: zhe4 shou3 ge1 zai4 pai2 hang2 bang3 shang4 yi3 jing1 lian2 xu4 ba1 zhou1 pai2 ming2 di4 yi1", nullptr},
    {"正在播放的是贝多芬的第5交响曲。", "zh: zheng4 zai4 bo1 fang4 de5 shi4 bei4 duo1 fen1 de5 di4 wu3 jiao1 xiang2 qu3", nullptr},
    {"你可以说\"下一首\"或者\"单曲循环\"来控制播放。", "zh: ni3 ke2 yi3 shuo1 xia4 yi4 shou3 huo4 zhe3 dan1 qu3 xun2 huan2 lai2 kong4 zhi4 bo1 fang4", nullptr},
    {"这首歌的作曲者是一位90后音乐人。", "zh: zhe4 shou3 ge1 de5 zuo4 qu3 zhe3 shi4 yi2 wei4 jiu3 shi2 hou4 yin1 yue4 ren2", nullptr},
    {"好的，已为您随机播放20首轻音乐。", "zh: hao3 de5 yi3 wei4 nin2 sui2 ji1 bo1 fang4 er4 shi2 shou3 qing1 yin1 yue4", nullptr},
    {"这位歌手的新专辑将于6月18日发行，售价68元。", "zh: zhe4 wei4 ge1 shou3 de5 xin1 zhuan1 ji2 jiang1 yu2 liu4 yue4 shi2 ba1 ri4 fa1 xing2 shou4 jia4 liu4 shi2 ba1 yuan2", nullptr},
    {"演唱会门票价格为380元到1280元不等。", "zh: yan3 chang4 hui4 men2 piao4 jia4 ge2 wei2 san1 bai3 ba1 shi2 yuan2 dao4 yi4 qian1 er4 bai3 ba1 shi2 yuan2 bu4 deng3", nullptr},
    {"你收藏的歌单里还有35首歌没听过。", "zh: ni3 shou1 cang2 de5 ge1 dan1 li3 hai2 you3 san1 shi2 wu3 shou3 ge1 mei2 ting1 guo4", nullptr},
    {"已为您把空调调到26度，模式为制冷。", "zh: yi3 wei4 nin2 ba3 kong1 tiao2 tiao2 dao4 er4 shi2 liu4 du4 mo2 shi4 wei2 zhi4 leng3", nullptr},
    {"客厅的灯已经打开，亮度为80%。", "zh: ke4 ting1 de5 deng1 yi3 jing1 da3 kai1 liang4 du4 wei2 bai3 fen1 zhi1 ba1 shi2", nullptr},
    {"扫地机器人已开始清扫，预计需要40分钟。", "zh: sao3 di4 ji1 qi4 ren2 yi3 kai1 shi3 qing1 sao3 yu4 ji4 xu1 yao4 si4 shi2 fen1 zhong1", nullptr},
    {"卧室的湿度是45%，已为您打开加湿器。", "zh: wo4 shi4 de5 shi1 du4 shi4 bai3 fen1 zhi1 si4 shi2 wu3 yi3 wei4 nin2 da3 kai1 jia1 shi1 qi4", nullptr},
    {"热水器已设置为55℃，大约15分钟后就能用了。", "zh: re4 shui3 qi4 yi3 she4 zhi4 wei2 wu3 shi2 wu3 du4 da4 yue1 shi2 wu3 fen1 zhong1 hou4 jiu4 neng2 yong4 le5", nullptr},
    {"窗帘已经关上一半了。", "zh: chuang1 lian2 yi3 jing1 guan1 shang5 yi2 ban4 le5", nullptr},
    {"冰箱冷藏室温度为4℃，冷冻室为-18℃。", "zh: bing1 xiang1 leng3 cang2 shi4 wen1 du4 wei2 si4 du4 leng3 dong4 shi4 wei2 ling2 xia4 shi2 ba1 du4", nullptr},
    {"已为您定时，洗衣机将在2小时后开始工作。", "zh: yi3 wei4 nin2 ding4 shi2 xi3 yi1 ji1 jiang1 zai4 liang3 xiao3 shi2 hou4 kai1 shi3 gong1 zuo4", nullptr},
    {"您家的电表本月用电量为235.6度。", "zh: nin2 jia1 de5 dian4 biao3 ben3 yue4 yong4 dian4 liang4 wei2 er4 bai3 san1 shi2 wu2 dian3 liu4 du4", nullptr},
    {"空调已经运行了3个小时，耗电2.4千瓦时。", "zh: kong1 tiao2 yi3 jing1 yun4 xing2 le5 san1 ge4 xiao3 shi2 hao4 dian4 er4 dian3 si4 qian1 wa3 shi2", nullptr},
    {"门锁电量只剩下10%，请及时更换电池。", "zh: men2 suo3 dian4 liang4 zhi3 sheng4 xia5 bai3 fen1 zhi1 shi2 qing3 ji2 shi2 geng1 huan4 dian4 chi2", nullptr},
    {"已为您关闭全屋的灯光，晚安。", "zh: yi3 wei4 nin2 guan1 bi4 quan2 wu1 de5 deng1 guang1 wan3 an1", nullptr},
    {"电视音量已调大两格。", "zh: dian4 shi4 yin1 liang4 yi3 tiao2 da4 liang3 ge2", nullptr},
    {"空气净化器已切换到睡眠模式，风速为1档。", "zh: kong1 qi4 jing4 hua4 qi4 yi3 qie1 huan4 dao4 shui4 mian2 mo2 shi4 feng1 su4 wei2 yi1 dang4", nullptr},
    {"智能音箱的固件已升级到3.2.1版本。", "zh: zhi4 neng2 yin1 xiang1 de5 gu4 jian4 yi3 sheng1 ji2 dao4 san1 dian3 er4 dian3 yi1 ban2 ben3", nullptr},
    {"路由器已重启，当前网速为300Mbps。", "zh: lu4 you2 qi4 yi3 chong2 qi3 dang1 qian2 wang3 su4 wei2 san1 bai3 zhao4 bi3 te4 mei2 miao3", nullptr},
    {"北京到上海的距离约为1,200公里。", "zh: bei3 jing1 dao4 shang4 hai3 de5 ju4 li2 yue1 wei2 yi4 qian1 er4 bai3 gong1 li3", nullptr},
    {"珠穆朗玛峰的高度是8848.86米。", "zh: zhu1 mu4 lang3 ma3 feng1 de5 gao1 du4 shi4 ba1 qian1 ba1 bai3 si4 shi2 ba1 dian3 ba1 liu4 mi3", nullptr},
    {"1公斤等于1000克。", "zh: yi4 gong1 jin1 deng3 yu2 yi4 qian1 ke4", nullptr},
    {"一年有365天，闰年有366天。", "zh: yi4 nian2 you3 san1 bai3 liu4 shi2 wu3 tian1 run4 nian2 you3 san1 bai3 liu4 shi2 liu4 tian1", nullptr},
    {"3的平方是9。", "zh: san1 de5 ping2 fang1 shi4 jiu3", nullptr},
    {"100除以4等于25。", "zh: yi4 bai3 chu2 yi3 si4 deng3 yu2 er4 shi2 wu3", nullptr},
    {"地球到月球的平均距离约为38万公里。", "zh: di4 qiu2 dao4 yue4 qiu2 de5 ping2 jun1 ju4 li2 yue1 wei2 san1 shi2 ba1 wan4 gong1 li3", nullptr},
    {"他的身高是1米85，体重75公斤。", "zh: ta1 de5 shen1 gao1 shi4 yi4 mi3 ba1 wu3 ti3 zhong4 qi1 shi2 wu3 gong1 jin1", nullptr},
    {"这家店的地址是人民路128号。", "zh: zhe4 jia1 dian4 de5 di4 zhi3 shi4 ren2 min2 lu4 yi4 bai3 er4 shi2 ba1 hao4", nullptr},
    {"长江全长约6300公里，是中国第一长河。", "zh: chang2 jiang1 quan2 chang2 yue1 liu4 qian1 san1 bai3 gong1 li3 shi4 zhong1 guo2 di4 yi1 chang2 he2", nullptr},
    {"他长得很高，个子比他哥哥还高。", "zh: ta1 zhang3 de5 hen3 gao1 ge4 zi5 bi3 ta1 ge1 ge5 hai2 gao1", nullptr},
    {"这个问题很重要，我们得重视。", "zh: zhe4 ge5 wen4 ti2 hen3 zhong4 yao4 wo3 men5 dei3 zhong4 shi4", nullptr},
    {"请不要着急，慢慢说。", "zh: qing3 bu2 yao4 zhao2 ji2 man4 man4 shuo1", nullptr},
    {"这件事情的结果让大家都很快乐。", "zh: zhe4 jian4 shi4 qing2 de5 jie2 guo3 rang4 da4 jia1 dou1 hen3 kuai4 le4", nullptr},
    {"他的发音很标准，普通话说得很好。", "zh: ta1 de5 fa1 yin1 hen3 biao1 zhun3 pu3 tong1 hua4 shuo1 de5 hen3 hao3", nullptr},
    {"这里交通很便利，附近有3个地铁站。", "zh: zhe4 li3 jiao1 tong1 hen3 bian4 li4 fu4 jin4 you3 san1 ge4 di4 tie3 zhan4", nullptr},
    {"这只小狗只有3个月大。", "zh: zhe4 zhi1 xiao2 gou3 zhi2 you3 san1 ge4 yue4 da4", nullptr},
    {"数一数，一共有几个人？", "zh: shu3 yi4 shu3 yi2 gong4 you3 ji3 ge5 ren2", nullptr},
    {"他为了这次比赛准备了很长时间。", "zh: ta1 wei4 le5 zhe4 ci4 bi3 sai4 zhun3 bei4 le5 hen3 chang2 shi2 jian1", nullptr},
    {"音乐让人快乐，也让人放松。", "zh: yin1 yue4 rang4 ren2 kuai4 le4 ye3 rang4 ren2 fang4 song1", nullptr},
    // Rows the rules above must not change: 还得 must, 得了 got, 以 before a score, invalid times,
    // 为 for a person, 长 long, 曲线, 不着, 数学, dates with dots, a colon that no code word leads.
    {"你还得了解一下。", "zh: ni3 hai2 dei3 liao2 jie3 yi2 xia4", nullptr},
    {"比分25:23。", "zh: bi3 fen1 er4 shi2 wu3 bi3 er4 shi2 san1", nullptr},
    {"现在是24:00。", "zh: xian4 zai4 shi4 er4 shi2 si4 dian3", nullptr},
    {"10-3=7。", "zh: shi2 jian3 san1 deng3 yu2 qi1", nullptr},
    {"请访问www.weather.com.cn。", "zh: qing3 fang3 wen4 | en: w w w dot weather dot com dot c n", "zh: qing3 fang3 wen4 wla1 wlb5 wlc1 wla1 wlb5 wlc1 wla1 wlb5 wlc5 dian3 wla1 wlb5 wlc1 el1 al1 tl1 hl1 el1 rl4 dian3 cl1 ol1 ml4 dian3 cl1 nl4"},
    {"服务器地址是192.168.1.1。", "zh: fu2 wu4 qi4 di4 zhi3 shi4 yi4 bai3 jiu3 shi2 er4 dian3 yi4 bai3 liu4 shi2 ba1 dian3 yi1 dian3 yi1", nullptr},
    {"你得了吧。", "zh: ni3 de2 le5 ba5", nullptr},
    {"来了2个人。", "zh: lai2 le5 liang3 ge4 ren2", nullptr},
    {"身高1米8。", "zh: shen1 gao1 yi4 mi3 ba1", nullptr},
    {"跑了2公里。", "zh: pao3 le5 liang3 gong1 li3", nullptr},
    {"2 点见。", "zh: liang2 dian3 jian4", nullptr},
    {"已为你设置好了。", "zh: yi3 wei4 ni3 she4 zhi4 hao3 le5", nullptr},
    {"他为大家唱了一首歌。", "zh: ta1 wei4 da4 jia1 chang4 le5 yi4 shou3 ge1", nullptr},
    {"公司为员工提供午餐。", "zh: gong1 si1 wei4 yuan2 gong1 ti2 gong1 wu3 can1", nullptr},
    {"他得了冠军。", "zh: ta1 de2 le5 guan4 jun1", nullptr},
    {"这条路很长。", "zh: zhe4 tiao2 lu4 hen3 chang2", nullptr},
    {"这条曲线很平滑。", "zh: zhe4 tiao2 qu1 xian4 hen3 ping2 hua2", nullptr},
    {"价格：199元。", "zh: jia4 ge2 yi4 bai3 jiu3 shi2 jiu3 yuan2", nullptr},
    {"时间：9:30。", "zh: shi2 jian1 jiu2 dian3 san1 shi2 fen1", nullptr},
    {"今天是2024.12.31。", "zh: jin1 tian1 shi4 er4 ling2 er4 si4 nian2 shi2 er4 yue4 san1 shi2 yi1 ri4", nullptr},
    {"请访问http://example.com。", "zh: qing3 fang3 wen4 | en: example dot com", "zh: qing3 fang3 wen4 el1 xla2 xlb5 al1 ml1 pl1 ll1 el4 dian3 cl1 ol1 ml4"},
    {"身高1米5。", "zh: shen1 gao1 yi4 mi3 wu3", nullptr},
    {"跑了100米。", "zh: pao3 le5 yi4 bai3 mi3", nullptr},
    {"他跑得了，我也来得了。", "zh: ta1 pao3 de5 liao3 wo3 ye3 lai2 de5 liao3", nullptr},
    {"我听不着。", "zh: wo3 ting1 bu4 zhao2", nullptr},
    {"用不着担心。", "zh: yong4 bu4 zhao2 dan1 xin1", nullptr},
    {"我数了数，一共5个。", "zh: wo3 shu3 le5 shu3 yi2 gong4 wu3 ge4", nullptr},
    {"数学很难。", "zh: shu4 xue2 hen3 nan2", nullptr},
    {"第2 个。", "zh: di4 er4 ge4", nullptr},
    {"会议从9:30开到11:00。", "zh: hui4 yi4 cong2 jiu2 dian3 san1 shi2 fen1 kai1 dao4 shi2 yi1 dian3", nullptr},
    {"他以100:98险胜。", "zh: ta1 yi3 yi4 bai3 bi3 jiu3 shi2 ba1 xian3 sheng4", nullptr},
    {"温度为零下5度。", "zh: wen1 du4 wei2 ling2 xia4 wu3 du4", nullptr},
    {"比分是3:2。", "zh: bi3 fen1 shi4 san1 bi3 er4", nullptr},
    {"全场比赛以1:1结束。", "zh: quan2 chang3 bi3 sai4 yi3 yi1 bi3 yi1 jie2 shu4", nullptr},
    // More answers: 1 naming a route, a gear or a key and 一 naming a weekday keep their first tone
    // (1路, 1档, 周一) where a count does not (1次, 每周一次); a decimal's last 1 likewise (30.1万);
    // 得 before an adverb after a person is must (我们得赶紧走), after a verb or an adjective the
    // particle (气得说不出话, 热得很).
    {"今天夜间有阵雨，气温18℃~23℃，东北风4到5级。", "zh: jin1 tian1 ye4 jian1 you3 zhen4 yu3 qi4 wen1 shi2 ba1 du4 dao4 er4 shi2 san1 du4 dong1 bei3 feng1 si4 dao4 wu3 ji2", nullptr},
    {"明天白天多云，最高温度31度，最低温度22度。", "zh: ming2 tian1 bai2 tian1 duo1 yun2 zui4 gao1 wen1 du4 san1 shi2 yi1 du4 zui4 di1 wen1 du4 er4 shi2 er4 du4", nullptr},
    {"深圳今天的AQI为58，空气质量良。", "zh: shen1 zhen4 jin1 tian1 de5 | en: a q i | zh: wei2 wu3 shi2 ba1 kong1 qi4 zhi4 liang4 liang2", "zh: shen1 zhen4 jin1 tian1 de5 al1 ql1 il4 wei2 wu3 shi2 ba1 kong1 qi4 zhi4 liang4 liang2"},
    {"今天的降雨量达到了25.6毫米。", "zh: jin1 tian1 de5 jiang4 yu3 liang4 da2 dao4 le5 er4 shi2 wu2 dian3 liu4 hao2 mi3", nullptr},
    {"本周气温逐渐回升，周末最高可达35度以上。", "zh: ben3 zhou1 qi4 wen1 zhu2 jian4 hui2 sheng1 zhou1 mo4 zui4 gao1 ke3 da2 san1 shi2 wu3 du4 yi3 shang4", nullptr},
    {"北京时间今天凌晨3点，美联储宣布加息25个基点。", "zh: bei3 jing1 shi2 jian1 jin1 tian1 ling2 chen2 san1 dian3 mei3 lian2 chu3 xuan1 bu4 jia1 xi1 er4 shi2 wu3 ge4 ji1 dian3", nullptr},
    {"今年前11个月，全国快递业务量突破1,500亿件。", "zh: jin1 nian2 qian2 shi2 yi1 ge4 yue4 quan2 guo2 kuai4 di4 ye4 wu4 liang4 tu1 po4 yi4 qian1 wu2 bai3 yi4 jian4", nullptr},
    {"比亚迪上个月卖出了30.1万辆新能源车。", "zh: bi3 ya4 di2 shang4 ge4 yue4 mai4 chu1 le5 san1 shi2 dian3 yi1 wan4 liang4 xin1 neng2 yuan2 che1", nullptr},
    {"中国女排以3比0战胜日本队。", "zh: zhong1 guo2 nv3 pai2 yi3 san1 bi3 ling2 zhan4 sheng4 ri4 ben3 dui4", nullptr},
    {"截至发稿时，恒生指数下跌1.2%，报17,562点。", "zh: jie2 zhi4 fa1 gao3 shi2 heng2 sheng1 zhi3 shu4 xia4 die2 bai3 fen1 zhi1 yi1 dian3 er4 bao4 yi2 wan4 qi1 qian1 wu2 bai3 liu4 shi2 er4 dian3", nullptr},
    {"您的航班CZ3456延误了，预计起飞时间为19:40。", "zh: nin2 de5 hang2 ban1 cl1 zl4 san1 si4 wu3 liu4 yan2 wu4 le5 yu4 ji4 qi3 fei1 shi2 jian1 wei2 shi2 jiu2 dian3 si4 shi2 fen1", nullptr},
    {"D2208次列车将于10:15从3号站台发车。", "zh: dl4 er4 er4 ling2 ba1 ci4 lie4 che1 jiang1 yu2 shi2 dian3 shi2 wu3 fen1 cong2 san1 hao4 zhan4 tai2 fa1 che1", nullptr},
    {"下周一上午9点半，您需要参加季度总结会。", "zh: xia4 zhou1 yi1 shang4 wu3 jiu2 dian3 ban4 nin2 xu1 yao4 can1 jia1 ji4 du4 zong3 jie2 hui4", nullptr},
    {"今天是农历正月十五，元宵节快乐！", "zh: jin1 tian1 shi4 nong2 li4 zheng1 yue4 shi2 wu3 yuan2 xiao1 jie2 kuai4 le4", nullptr},
    {"您设置的倒计时还剩5分30秒。", "zh: nin2 she4 zhi4 de5 dao3 ji4 shi2 hai2 sheng4 wu3 fen1 san1 shi2 miao3", nullptr},
    {"后天是您的结婚纪念日，别忘了准备礼物。", "zh: hou4 tian1 shi4 nin2 de5 jie2 hun1 ji4 nian4 ri4 bie2 wang4 le5 zhun3 bei4 li3 wu4", nullptr},
    {"这首《晴天》的演唱者是周杰伦，收录在2003年的专辑《叶惠美》中。", "zh: zhe4 shou3 qing2 tian1 de5 yan3 chang4 zhe3 shi4 zhou1 jie2 lun2 shou1 lu4 zai4 er4 ling2 ling2 san1 nian2 de5 zhuan1 ji2 ye4 hui4 mei3 zhong1", nullptr},
    {"你想听的这首歌时长3分45秒，已经开始播放了。", "zh: ni3 xiang3 ting1 de5 zhe4 shou3 ge1 shi2 chang2 san1 fen1 si4 shi2 wu3 miao3 yi3 jing1 kai1 shi3 bo1 fang4 le5", nullptr},
    {"当前播放列表共有48首歌曲，总时长2小时36分钟。", "zh: dang1 qian2 bo1 fang4 lie4 biao3 gong4 you3 si4 shi2 ba1 shou3 ge1 qu3 zong3 shi2 chang2 liang3 xiao3 shi2 san1 shi2 liu4 fen1 zhong1", nullptr},
    {"已为您调低音量至30%。", "zh: yi3 wei4 nin2 tiao2 di1 yin1 liang4 zhi4 bai3 fen1 zhi1 san1 shi2", nullptr},
    {"已将卧室空调设为睡眠模式，温度28℃。", "zh: yi3 jiang1 wo4 shi4 kong1 tiao2 she4 wei2 shui4 mian2 mo2 shi4 wen1 du4 er4 shi2 ba1 du4", nullptr},
    {"热水已经烧好了，水温98℃。", "zh: re4 shui3 yi3 jing1 shao1 hao3 le5 shui3 wen1 jiu3 shi2 ba1 du4", nullptr},
    {"烤箱预热到180度需要大约10分钟。", "zh: kao3 xiang1 yu4 re4 dao4 yi4 bai3 ba1 shi2 du4 xu1 yao4 da4 yue1 shi2 fen1 zhong1", nullptr},
    {"您家本月的水费是45.5元，电费是218.3元。", "zh: nin2 jia1 ben3 yue4 de5 shui3 fei4 shi4 si4 shi2 wu2 dian3 wu3 yuan2 dian4 fei4 shi4 er4 bai3 yi1 shi2 ba1 dian3 san1 yuan2", nullptr},
    {"扫地机器人的电量还有65%，可以继续工作约1小时。", "zh: sao3 di4 ji1 qi4 ren2 de5 dian4 liang4 hai2 you3 bai3 fen1 zhi1 liu4 shi2 wu3 ke2 yi3 ji4 xu4 gong1 zuo4 yue1 yi4 xiao3 shi2", nullptr},
    {"全屋共有12个智能设备在线，2个设备离线。", "zh: quan2 wu1 gong4 you3 shi2 er4 ge4 zhi4 neng2 she4 bei4 zai4 xian4 liang3 ge4 she4 bei4 li2 xian4", nullptr},
    {"这个快递的重量是2.5公斤，运费12元。", "zh: zhe4 ge5 kuai4 di4 de5 zhong4 liang4 shi4 er4 dian3 wu3 gong1 jin1 yun4 fei4 shi2 er4 yuan2", nullptr},
    {"从北京南站到上海虹桥站，最快只要4小时18分钟。", "zh: cong2 bei3 jing1 nan2 zhan4 dao4 shang4 hai3 hong2 qiao2 zhan4 zui4 kuai4 zhi3 yao4 si4 xiao3 shi2 shi2 ba1 fen1 zhong1", nullptr},
    {"这道题的答案是3/5。", "zh: zhe4 dao4 ti2 de5 da2 an4 shi4 wu3 fen1 zhi1 san1", nullptr},
    {"他今年25岁，比我大2岁。", "zh: ta1 jin1 nian2 er4 shi2 wu3 sui4 bi3 wo3 da4 liang3 sui4", nullptr},
    {"这部电视剧一共有40集，每集45分钟。", "zh: zhe4 bu4 dian4 shi4 ju4 yi2 gong4 you3 si4 shi2 ji2 mei3 ji2 si4 shi2 wu3 fen1 zhong1", nullptr},
    {"您的会员将于2025年3月31日到期。", "zh: nin2 de5 hui4 yuan2 jiang1 yu2 er4 ling2 er4 wu3 nian2 san1 yue4 san1 shi2 yi1 ri4 dao4 qi1", nullptr},
    {"今天的汇率是1美元兑换7.18元人民币。", "zh: jin1 tian1 de5 hui4 lv4 shi4 yi4 mei3 yuan2 dui4 huan4 qi1 dian3 yi1 ba1 yuan2 ren2 min2 bi4", nullptr},
    {"这家餐厅人均消费约120元，评分4.8分。", "zh: zhe4 jia1 can1 ting1 ren2 jun1 xiao1 fei4 yue1 yi4 bai3 er4 shi2 yuan2 ping2 fen1 si4 dian3 ba1 fen1", nullptr},
    {"电梯现在在18楼，正在下行。", "zh: dian4 ti1 xian4 zai4 zai4 shi2 ba1 lou2 zheng4 zai4 xia4 xing2", nullptr},
    {"您的步数今天已经达到了10,086步。", "zh: nin2 de5 bu4 shu4 jin1 tian1 yi3 jing1 da2 dao4 le5 yi2 wan4 ling2 ba1 shi2 liu4 bu4", nullptr},
    {"这款手机的屏幕尺寸是6.7英寸，电池容量5000mAh。", "zh: zhe4 kuan3 shou3 ji1 de5 ping2 mu4 chi3 cun4 shi4 liu4 dian3 qi1 ying1 cun4 dian4 chi2 rong2 liang4 wu3 qian1 hao2 an1 shi2", nullptr},
    {"每天喝8杯水对身体好。", "zh: mei3 tian1 he1 ba1 bei1 shui3 dui4 shen1 ti3 hao3", nullptr},
    {"我们还是早点出发吧，路上可能会堵车。", "zh: wo3 men5 hai2 shi4 zao2 dian3 chu1 fa1 ba5 lu4 shang4 ke3 neng2 hui4 du3 che1", nullptr},
    {"他把这件事处理得很好。", "zh: ta1 ba3 zhe4 jian4 shi4 chu2 li3 de5 hen3 hao3", nullptr},
    {"这首歌的调子很好听。", "zh: zhe4 shou3 ge1 de5 diao4 zi5 hen3 hao3 ting1", nullptr},
    {"这个地方我只来过一次。", "zh: zhe4 ge5 di4 fang1 wo3 zhi3 lai2 guo4 yi2 ci4", nullptr},
    {"他们正在调查事故原因。", "zh: ta1 men5 zheng4 zai4 diao4 cha2 shi4 gu4 yuan2 yin1", nullptr},
    {"我们得赶紧走了，不然就来不及了。", "zh: wo3 men5 dei3 gan2 jin3 zou3 le5 bu4 ran2 jiu4 lai2 bu4 ji2 le5", nullptr},
    {"这本书我看了三遍。", "zh: zhe4 ben3 shu1 wo3 kan4 le5 san1 bian4", nullptr},
    {"你的快递已经发出，单号是SF1234567890。", "zh: ni3 de5 kuai4 di4 yi3 jing1 fa1 chu1 dan1 hao4 shi4 sl1 fl4 yao1 er4 san1 si4 wu3 liu4 qi1 ba1 jiu3 ling2", nullptr},
    {"为了您的安全，请系好安全带。", "zh: wei4 le5 nin2 de5 an1 quan2 qing3 xi4 hao3 an1 quan2 dai4", nullptr},
    {"这种药每天吃3次，每次2片。", "zh: zhe4 zhong3 yao4 mei3 tian1 chi1 san1 ci4 mei3 ci4 liang3 pian4", nullptr},
    {"每周一次。", "zh: mei3 zhou1 yi2 ci4", nullptr},
    {"星期一见。", "zh: xing1 qi1 yi1 jian4", nullptr},
    {"长长的头发。", "zh: chang2 chang2 de5 tou2 fa5", nullptr},
    {"圆周率是3.14。", "zh: yuan2 zhou1 lv4 shi4 san1 dian3 yi1 si4", nullptr},
    {"用时0.1秒。", "zh: yong4 shi2 ling2 dian3 yi1 miao3", nullptr},
    {"增长了0.1%。", "zh: zeng1 zhang3 le5 bai3 fen1 zhi1 ling2 dian3 yi1", nullptr},
    {"价格是3.1元。", "zh: jia4 ge2 shi4 san1 dian3 yi1 yuan2", nullptr},
    {"他唱得很好。", "zh: ta1 chang4 de5 hen3 hao3", nullptr},
    {"问题得到了解决。", "zh: wen4 ti2 de2 dao4 le5 jie3 jue2", nullptr},
    {"他气得说不出话来。", "zh: ta1 qi4 de5 shuo1 bu4 chu1 hua4 lai2", nullptr},
    {"他病得很重。", "zh: ta1 bing4 de5 hen3 zhong4", nullptr},
    {"我饿得不行。", "zh: wo3 e4 de5 bu4 xing2", nullptr},
    {"天气热得很。", "zh: tian1 qi4 re4 de5 hen3", nullptr},
    {"雨下得很大。", "zh: yu3 xia4 de5 hen3 da4", nullptr},
    {"风刮得很猛。", "zh: feng1 gua1 de5 hen3 meng3", nullptr},
    {"他的字写得很漂亮。", "zh: ta1 de5 zi4 xie3 de5 hen3 piao1 liang4", nullptr},
    {"今天风大得很。", "zh: jin1 tian1 feng1 da4 de5 hen3", nullptr},
    {"时间过得真快。", "zh: shi2 jian1 guo4 de5 zhen1 kuai4", nullptr},
    {"风速为1档。", "zh: feng1 su4 wei2 yi1 dang4", nullptr},
    {"我住1号楼。", "zh: wo3 zhu4 yi1 hao4 lou2", nullptr},
    {"他在1楼。", "zh: ta1 zai4 yi1 lou2", nullptr},
    {"坐1路公交车。", "zh: zuo4 yi1 lu4 gong1 jiao1 che1", nullptr},
    {"我去了1次。", "zh: wo3 qu4 le5 yi2 ci4", nullptr},
    {"今天是1号。", "zh: jin1 tian1 shi4 yi1 hao4", nullptr},
    {"请按1键。", "zh: qing3 an4 yi1 jian4", nullptr},
    {"一楼到了。", "zh: yi1 lou2 dao4 le5", nullptr},
    {"坐地铁1号线到人民广场。", "zh: zuo4 di4 tie3 yi1 hao4 xian4 dao4 ren2 min2 guang2 chang3", nullptr},
    {"我有1个苹果。", "zh: wo3 you3 yi2 ge4 ping2 guo3", nullptr},
    {"走了1路程。", "zh: zou3 le5 yi2 lu4 cheng2", nullptr},
    {"请选择1档或2档。", "zh: qing3 xuan3 ze2 yi1 dang4 huo4 er4 dang4", nullptr},
    // Ranges of percentages and seasons (10%-20%, 2023-2024赛季), and polyphones in words: 行李,
    // 队长, 着陆, 乐队, 理发 fa4, 调整 and 声调, 看看 kan4 kan5, 头发 fa5.
    {"预计等待5-10分钟。", "zh: yu4 ji4 deng3 dai4 wu3 dao4 shi2 fen1 zhong1", nullptr},
    {"门票价格在20-30元之间。", "zh: men2 piao4 jia4 ge2 zai4 er4 shi2 dao4 san1 shi2 yuan2 zhi1 jian1", nullptr},
    {"涨幅在10%-20%之间。", "zh: zhang3 fu2 zai4 bai3 fen1 zhi1 shi2 dao4 bai3 fen1 zhi1 er4 shi2 zhi1 jian1", nullptr},
    {"距离约1.5-2公里。", "zh: ju4 li2 yue1 yi1 dian3 wu3 dao4 liang3 gong1 li3", nullptr},
    {"营业时间9:00-12:00，14:00-18:00。", "zh: ying2 ye4 shi2 jian1 jiu2 dian3 dao4 shi2 er4 dian3 shi2 si4 dian3 dao4 shi2 ba1 dian3", nullptr},
    {"同比下降2.3个百分点。", "zh: tong2 bi3 xia4 jiang4 er4 dian3 san1 ge4 bai3 fen1 dian3", nullptr},
    {"2023-2024赛季，湖人队排名第7。", "zh: er4 ling2 er4 san1 dao4 er4 ling2 er4 si4 sai4 ji4 hu2 ren2 dui4 pai2 ming2 di4 qi1", nullptr},
    {"本周六、周日有雨。", "zh: ben3 zhou1 liu4 zhou1 ri4 you3 yu3", nullptr},
    {"12月24日至26日放假。", "zh: shi2 er4 yue4 er4 shi2 si4 ri4 zhi4 er4 shi2 liu4 ri4 fang4 jia4", nullptr},
    {"从8月1日起实施新规定。", "zh: cong2 ba1 yue4 yi1 ri4 qi3 shi2 shi1 xin1 gui1 ding4", nullptr},
    {"这是播放列表里的第2首歌。", "zh: zhe4 shi4 bo1 fang4 lie4 biao3 li3 de5 di4 er4 shou3 ge1", nullptr},
    {"已为您打开1号灯和2号灯。", "zh: yi3 wei4 nin2 da3 kai1 yi1 hao4 deng1 he2 er4 hao4 deng1", nullptr},
    {"风扇已调到3档。", "zh: feng1 shan4 yi3 tiao2 dao4 san1 dang4", nullptr},
    {"今天最高气温37℃，请注意防暑降温。", "zh: jin1 tian1 zui4 gao1 qi4 wen1 san1 shi2 qi1 du4 qing3 zhu4 yi4 fang2 shu3 jiang4 wen1", nullptr},
    {"明天早晨有雾，能见度不足200米。", "zh: ming2 tian1 zao3 chen2 you3 wu4 neng2 jian4 du4 bu4 zu2 er4 bai3 mi3", nullptr},
    {"今天风力较大，阵风可达7级。", "zh: jin1 tian1 feng1 li4 jiao4 da4 zhen4 feng1 ke3 da2 qi1 ji2", nullptr},
    {"今天的日期是11月11日。", "zh: jin1 tian1 de5 ri4 qi1 shi4 shi2 yi1 yue4 shi2 yi1 ri4", nullptr},
    {"这双鞋打完折是299元。", "zh: zhe4 shuang1 xie2 da3 wan2 zhe2 shi4 er4 bai3 jiu3 shi2 jiu3 yuan2", nullptr},
    {"您的话费余额为23.5元。", "zh: nin2 de5 hua4 fei4 yu2 e2 wei2 er4 shi2 san1 dian3 wu3 yuan2", nullptr},
    {"这个月的流量还剩1.2GB。", "zh: zhe4 ge5 yue4 de5 liu2 liang4 hai2 sheng4 yi1 dian3 er4 | en: g b", "zh: zhe4 ge5 yue4 de5 liu2 liang4 hai2 sheng4 yi1 dian3 er4 gl1 bl4"},
    {"现在是北京时间下午4点15分。", "zh: xian4 zai4 shi4 bei3 jing1 shi2 jian1 xia4 wu3 si4 dian3 shi2 wu3 fen1", nullptr},
    {"您的包裹重量为0.8千克。", "zh: nin2 de5 bao1 guo3 zhong4 liang4 wei2 ling2 dian3 ba1 qian1 ke4", nullptr},
    {"这个视频的播放量已经超过了1亿次。", "zh: zhe4 ge5 shi4 pin2 de5 bo1 fang4 liang4 yi3 jing1 chao1 guo4 le5 yi2 yi4 ci4", nullptr},
    {"您乘坐的是3号车厢12F座。", "zh: nin2 cheng2 zuo4 de5 shi4 san1 hao4 che1 xiang1 shi2 er4 | en: f | zh: zuo4", "zh: nin2 cheng2 zuo4 de5 shi4 san1 hao4 che1 xiang1 shi2 er4 fl5 zuo4"},
    {"这次考试他得了98分。", "zh: zhe4 ci4 kao3 shi4 ta1 de2 le5 jiu3 shi2 ba1 fen1", nullptr},
    {"今天的天气适合晾晒衣服。", "zh: jin1 tian1 de5 tian1 qi4 shi4 he2 liang4 shai4 yi1 fu5", nullptr},
    {"这本书一共有356页。", "zh: zhe4 ben3 shu1 yi2 gong4 you3 san1 bai3 wu3 shi2 liu4 ye4", nullptr},
    {"地铁2号线的首班车是5:30。", "zh: di4 tie3 er4 hao4 xian4 de5 shou3 ban1 che1 shi4 wu2 dian3 san1 shi2 fen1", nullptr},
    {"今天是2024年的第100天。", "zh: jin1 tian1 shi4 er4 ling2 er4 si4 nian2 de5 di4 yi4 bai3 tian1", nullptr},
    {"利率为1.5%~2%。", "zh: li4 lv4 wei2 bai3 fen1 zhi1 yi1 dian3 wu3 dao4 bai3 fen1 zhi1 er4", nullptr},
    {"涨幅在10-20%之间。", "zh: zhang3 fu2 zai4 bai3 fen1 zhi1 shi2 dao4 bai3 fen1 zhi1 er4 shi2 zhi1 jian1", nullptr},
    {"2019~2020学年。", "zh: er4 ling2 yi1 jiu3 dao4 er4 ling2 er4 ling2 xue2 nian2", nullptr},
    {"下降了5%，-3%。", "zh: xia4 jiang4 le5 bai3 fen1 zhi1 wu3 fu4 bai3 fen1 zhi1 san1", nullptr},
    {"请带好您的行李，注意脚下安全。", "zh: qing3 dai4 hao3 nin2 de5 xing2 li3 zhu4 yi4 jiao3 xia4 an1 quan2", nullptr},
    {"这个行业发展很快。", "zh: zhe4 ge5 hang2 ye4 fa1 zhan3 hen3 kuai4", nullptr},
    {"他是我们的队长。", "zh: ta1 shi4 wo3 men5 de5 dui4 zhang3", nullptr},
    {"孩子们都在健康成长。", "zh: hai2 zi5 men5 dou1 zai4 jian4 kang1 cheng2 zhang3", nullptr},
    {"这份报告需要长期跟踪。", "zh: zhe4 fen4 bao4 gao4 xu1 yao4 chang2 qi1 gen1 zong1", nullptr},
    {"请不要重复操作。", "zh: qing3 bu2 yao4 chong2 fu4 cao1 zuo4", nullptr},
    {"我们重新开始吧。", "zh: wo3 men5 chong2 xin1 kai1 shi3 ba5", nullptr},
    {"你还是早点休息吧。", "zh: ni3 hai2 shi4 zao2 dian3 xiu1 xi5 ba5", nullptr},
    {"请按时归还图书。", "zh: qing3 an4 shi2 gui1 huan2 tu2 shu1", nullptr},
    {"他慢慢地走了过来。", "zh: ta1 man4 man4 de5 zou3 le5 guo4 lai2", nullptr},
    {"这个地方很安静。", "zh: zhe4 ge5 di4 fang1 hen3 an1 jing4", nullptr},
    {"飞机已经安全着陆。", "zh: fei1 ji1 yi3 jing1 an1 quan2 zhuo2 lu4", nullptr},
    {"他看着窗外发呆。", "zh: ta1 kan4 zhe5 chuang1 wai4 fa1 dai1", nullptr},
    {"这支乐队很受欢迎。", "zh: zhe4 zhi1 yue4 dui4 hen3 shou4 huan1 ying2", nullptr},
    {"我下午要去理发。", "zh: wo3 xia4 wu3 yao4 qu4 li3 fa4", nullptr},
    {"我们发现了一个问题。", "zh: wo3 men5 fa1 xian4 le5 yi2 ge4 wen4 ti2", nullptr},
    {"这里的交通很方便。", "zh: zhe4 li3 de5 jiao1 tong1 hen3 fang1 bian4", nullptr},
    {"系统正在调整参数。", "zh: xi4 tong3 zheng4 zai4 tiao2 zheng3 can1 shu4", nullptr},
    {"这首歌的声调很高。", "zh: zhe4 shou3 ge1 de5 sheng1 diao4 hen3 gao1", nullptr},
    {"最新的数据显示，销量增长了15%。", "zh: zui4 xin1 de5 shu4 ju4 xian3 shi4 xiao1 liang4 zeng1 zhang3 le5 bai3 fen1 zhi1 shi2 wu3", nullptr},
    {"这个问题的答案只有一个。", "zh: zhe4 ge5 wen4 ti2 de5 da2 an4 zhi2 you3 yi2 ge4", nullptr},
    {"他只是说说而已。", "zh: ta1 zhi3 shi4 shuo1 shuo1 er2 yi3", nullptr},
    {"长城是世界文化遗产。", "zh: chang2 cheng2 shi4 shi4 jie4 wen2 hua4 yi2 chan3", nullptr},
    {"今天的会议很重要。", "zh: jin1 tian1 de5 hui4 yi4 hen3 zhong4 yao4", nullptr},
    {"我们一起为他加油吧。", "zh: wo3 men5 yi4 qi3 wei4 ta1 jia1 you2 ba5", nullptr},
    {"小明已经长大成人了。", "zh: xiao3 ming2 yi3 jing1 zhang3 da4 cheng2 ren2 le5", nullptr},
    {"您可以随便看看。", "zh: nin2 ke2 yi3 sui2 bian4 kan4 kan5", nullptr},
    {"这座桥长500米。", "zh: zhe4 zuo4 qiao2 chang2 wu2 bai3 mi3", nullptr},
    {"她的脸上露出了笑容。", "zh: ta1 de5 lian3 shang4 lu4 chu1 le5 xiao4 rong2", nullptr},
    {"你想想办法。", "zh: ni3 xiang3 xiang5 ban4 fa3", nullptr},
    {"我们走走吧。", "zh: wo3 men5 zou3 zou5 ba5", nullptr},
    {"人人都有。", "zh: ren2 ren2 dou1 you3", nullptr},
    {"天天开心。", "zh: tian1 tian1 kai1 xin1", nullptr},
    {"这个发型很好看。", "zh: zhe4 ge5 fa4 xing2 hen3 hao3 kan4", nullptr},
    {"我们等等他吧。", "zh: wo3 men5 deng2 deng3 ta1 ba5", nullptr},
    {"妈妈来了。", "zh: ma1 ma5 lai2 le5", nullptr},
};

// Runs the answer table with both voices. What stands round a number chooses its reading: 120 is
// yao1 er4 ling2 after 急救电话 and yi4 bai3 er4 shi2 before 元. A slash makes a date in 12/25上午, a
// fraction in 3/4的工作, where the lower number is said first, and 比 in the blood pressure 120/80. A
// colon after 以 is a score in 以21:19获胜 and a time in 以9:30开始, so the words behind the number count
// as well as those before it.
TEST_F(WholeEngineChinese, AssistantAnswersReadAsListenersExpect) {
    // The tones of words such as 着急 and 成为 depend on the toned list. Without it a word takes its
    // characters' first fitting readings, zhao1 ji2 for 着急, and many rows would fail for a reason
    // their messages do not show. ASSERT therefore ends the test before the loop and names the
    // package to install.
    ASSERT_TRUE(std::ifstream(ettstool::kRimeTerraPinyinPath).good())
        << "no " << ettstool::kRimeTerraPinyinPath << " (scripts/install-deps.sh test installs rime-data-terra-pinyin)";
    // Tones change across digits as they do across words, so a failing row can come from the tone
    // step as well as from a number rule. 95588 is jiu2 wu2 wu3 ba1 ba1, where the third tones
    // before another third tone rise, and 5999元 has jiu2 before bai3 but jiu3 before shi2. Zeros
    // have rules of their own: 10,086 says ling2 once for its two zeros, and ￥1,234.50 keeps its
    // last zero behind the point.
    for (const AnswerRow& row : kAnswers) EXPECT_EQ(row.both, read(acoustic_test::gb18030(row.text))) << row.text;
}

// Runs the same table without the English voice. Rows with a null second reading must come out
// exactly as they do with both voices, so they also show that loading the English voice leaves
// such text alone. In the others the numbers beside letters turn Chinese: the 12 of iPhone 12 is
// shi2 er4 and not twelve, and PM2.5 ends in er4 dian3 wu3.
TEST_F(WholeEngineChineseOnly, AssistantAnswersReadAsListenersExpect) {
    // Checked again, because a filter can run this test without the other one. good() on a stream
    // just opened tells that the file could be opened; its content is not looked at.
    ASSERT_TRUE(std::ifstream(ettstool::kRimeTerraPinyinPath).good())
        << "no " << ettstool::kRimeTerraPinyinPath << " (scripts/install-deps.sh test installs rime-data-terra-pinyin)";
    for (const AnswerRow& row : kAnswers)
        EXPECT_EQ(row.chinese_only ? row.chinese_only : row.both, read(acoustic_test::gb18030(row.text))) << row.text;
}

// With the Chinese voice alone an English sentence is spelled in Chinese letters: a number too
// long to count in it is read digit by digit, and the answer goes on after it.
TEST_F(WholeEngineChineseOnly, AnEnglishSentenceWithALongNumberKeepsTheRestOfTheAnswer) {
    // Three sentences give three entries, so a number that ended the synthesis would leave the
    // last one missing. The sixteen digits are read one by one, each 1 as yao1, and the letters of
    // "is" follow in the same entry. A shorter number stays a quantity for this voice: 1234 in
    // "Call CA1234 now." is yi4 qian1 er4 bai3 san1 shi2 si4. Each word is spelled as a run of its
    // own whose last letter takes tone 4, as in yl1 ol1 ul1 rl4 for "Your". The text is ASCII and
    // needs no conversion.
    EXPECT_EQ("zh: yl1 ol1 ul1 rl4 ol1 rl1 dl1 el1 rl4 sl1 hl1 il1 pl1 pl1 el1 dl4 | zh: yao1 er4 san1 si4 wu3 liu4 qi1 "
              "ba1 jiu3 ling2 yao1 er4 san1 si4 wu3 liu4 il1 sl4 tl1 hl1 el4 tl1 rl1 al1 cl1 kl1 il1 nl1 gl4 nl1 ul1 ml1 "
              "bl1 el1 rl4 | zh: tl1 hl1 al1 nl1 kl4 yl1 ol1 ul4",
              read("Your order shipped. 1234567890123456 is the tracking number. Thank you."));
}

}  // namespace
