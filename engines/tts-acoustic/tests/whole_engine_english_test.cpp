// English assistant answers as the whole engine reads them, with both languages loaded and the
// sample's Chinese text model (the writers' rules and lexicon): the words of every English
// utterance and the syllables of every Chinese one, taken on their way to the acoustic back end.
#include <gtest/gtest.h>

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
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

using acoustic_test::debian_lexicon;

// The sample's text models; english: the English voice loaded beside the Chinese one.
class EnglishAnswers : public ::testing::TestWithParam<bool>, protected acoustic_test::WholeEngineReader {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(open_engine(true, GetParam())); }
    void TearDown() override { close_engine(); }
};

struct Row {
    const char* text;
    const char* read;
};

// English answers of an assistant (weather, news, calendar, music, smart home), UTF-8: with the
// English voice loaded every word, number and sign is read in English, in one utterance per
// sentence or clause.
const Row kEnglishRows[] = {
    // A number after a stop, a colon or a comma stays in the English run.
    {"See Fig. 3 for details.", "en: see figure three for details"},
    {"Vol. 2 is sold out.", "en: volume two is sold out"},
    {"Temperature: 25 degrees.", "en: temperature | en: twenty five degrees"},
    {"It is late. 3 people left.", "en: it is late | en: three people left"},
    {"January 1, 2025.", "en: january first | en: two thousand twenty five"},
    {"Jan. 15, 2025 is a Wednesday.", "en: january fifteenth | en: two thousand twenty five is a wednesday"},
    {"Name: John\nAge: 42", "en: name | en: john | en: age | en: forty two"},
    {"See page 12, line 3.", "en: see page twelve | en: line three"},
    {"Your order shipped. 1234567890123456 is the tracking number. Thank you.",
     "en: your order shipped | en: one two three four five six seven eight nine zero one two three four five six is "
     "the tracking number | en: thank you"},
    // Signs and money.
    {"It costs \u20ac200.", "en: it costs two hundred euros"},
    {"It costs \u20ac200.50 now.", "en: it costs two hundred euros and fifty cents now"},
    {"It costs \u20ac2.5 million.", "en: it costs two point five million euros"},
    {"It cost $2.5 billion.", "en: it cost two point five billion dollars"},
    {"It costs \uffe125 now.", "en: it costs twenty five pounds now"},
    {"You are #1.", "en: you are number one"},
    {"It rose 5% today.", "en: it rose five percent today"},
    // Numbers before a comma, years and quantities.
    {"It happened in 2025, I think.", "en: it happened in two thousand twenty five | en: i think"},
    {"About 45000, he said.", "en: about forty five thousand | en: he said"},
    {"It is 1,234 miles.", "en: it is one thousand two hundred and thirty four miles"},
    {"We sold 4000 cars.", "en: we sold four thousand cars"},
    {"About 1500 people came.", "en: about one thousand five hundred people came"},
    {"It was 2008.", "en: it was two thousand eight"},
    {"Born in 1998.", "en: born in nineteen ninety eight"},
    {"The year 1905 was cold.", "en: the year nineteen oh five was cold"},
    {"Music of the 1990s.", "en: music of the nineteen nineties"},
    {"In the 80s it was fun.", "en: in the eighties it was fun"},
    {"World War II ended.", "en: world war two ended"},
    {"The code is 0042.", "en: the code is zero zero four two"},
    // Telephone numbers, scores, ranges, dates, fractions.
    {"Call 555-0123 now.", "en: call five five five zero one two three now"},
    {"Call 400-820-8820 today.", "en: call four zero zero eight two zero eight eight two zero today"},
    {"The score was 3-2.", "en: the score was three to two"},
    {"Open 5-10 minutes.", "en: open five to ten minutes"},
    {"The meeting is on 2024-12-31.", "en: the meeting is on december thirty first two thousand twenty four"},
    {"Add 1/2 cup of milk.", "en: add one half cup of milk"},
    {"He ran 1/4 mile.", "en: he ran one quarter mile"},
    // Units and temperatures.
    {"It is 72\u00b0F outside.", "en: it is seventy two degrees fahrenheit outside"},
    {"It is 25\u00b0C today.", "en: it is twenty five degrees celsius today"},
    {"The low is -5 degrees.", "en: the low is minus five degrees"},
    {"Run 100m fast.", "en: run one hundred meters fast"},
    {"It weighs 15 kg.", "en: it weighs fifteen kilograms"},
    {"Drive 25 km.", "en: drive twenty five kilometers"},
    {"It is 3.5 km away.", "en: it is three point five kilometers away"},
    {"I have 2 GB left.", "en: i have two gigabytes left"},
    // Times.
    {"It is 11:05 now.", "en: it is eleven oh five now"},
    {"The show starts at 21:00.", "en: the show starts at twenty one hundred"},
    {"It is 10:00 now.", "en: it is ten o clock now"},
    {"Meet at 7:00 pm.", "en: meet at seven pm"},
    {"The show starts at 19:30.", "en: the show starts at nineteen thirty"},
    // Addresses and abbreviations.
    {"Visit www.example.com today.", "en: visit w w w dot example dot com today"},
    {"Mail john@example.com today.", "en: mail john at example dot com today"},
    {"The CIA uses AI.", "en: the c i a uses a i"},
    {"The NBA final starts at 8 pm.", "en: the n b a final starts at eight pm"},
    {"Mr. Smith called.", "en: mister smith called"},
    {"OK, I set a timer for 10 minutes.", "en: o k | en: i set a timer for ten minutes"},
    {"HOW ARE YOU TODAY.", "en: how are you today"},  // capitals throughout are words
    {"The range is 100-200 dollars.", "en: the range is one hundred to two hundred dollars"},
    {"It takes 10 min.", "en: it takes ten minutes"},
    {"Wake me at 09:00.", "en: wake me at nine o clock"},
    {"Use 5 m of rope.", "en: use five meters of rope"},
    {"Bake it 5 g more.", "en: bake it five g more"},  // a lone g is no unit
    // Possessives, a.m. and p.m., days, a road's number.
    {"Today's high is 75\u00b0F.", "en: todays high is seventy five degrees fahrenheit"},
    {"It's late and that's fine.", "en: it is late and that is fine"},
    {"Let's go.", "en: let us go"},
    {"Your flight departs at 6:45 a.m. sharp.", "en: your flight departs at six forty five a m sharp"},
    {"The game starts at 7:00 p.m. on ESPN.", "en: the game starts at seven p m on e s p n"},
    {"It will be sunny on Fri. and cold.", "en: it will be sunny on friday and cold"},
    {"Traffic on I-95 is heavy.", "en: traffic on i ninety five is heavy"},
    {"The temperature is -3\u00b0C.", "en: the temperature is minus three degrees celsius"},
    {"Your order #12345 has shipped.", "en: your order number twelve thousand three hundred and forty five has shipped"},
    {"The Lakers beat the Celtics 112-108.",
     "en: the lakers beat the celtics one hundred and twelve to one hundred and eight"},
    {"Add 2 cups of flour and 1/3 cup of sugar.", "en: add two cups of flour and one third cup of sugar"},
    {"The 2024 Olympics were held in Paris.", "en: the two thousand twenty four olympics were held in paris"},
    {"This song is from the album 1989 by Taylor Swift.",
     "en: this song is from the album nineteen eighty nine by taylor swift"},
    {"It costs 1200.", "en: it costs one thousand two hundred"},
    {"He scored 1500 points.", "en: he scored one thousand five hundred points"},
    {"I was born in 1990 and she in 1995.", "en: i was born in nineteen ninety and she in nineteen ninety five"},
    {"Playing Symphony No. 5.", "en: playing symphony number five"},
    {"No. I do not know.", "en: no | en: i do not know"},
    {"Dial 911 in an emergency.", "en: dial nine one one in an emergency"},
    {"Call 1-800-555-1234 for support.", "en: call one eight zero zero five five five one two three four for support"},
    // Weekday ranges, flights, dates with a slash, heights, stations, sums, a.m. and p.m. at the end.
    {"Sunset is at 7:15 p.m.", "en: sunset is at seven fifteen p m"},
    {"NASA will launch the rocket on Dec 12 at 9:30 p.m.",
     "en: nasa will launch the rocket on december twelfth at nine thirty p m"},
    {"Your alarm is set for 6:30 a.m.", "en: your alarm is set for six thirty a m"},
    {"The forecast for Mon-Fri shows highs near 75\u00b0F.",
     "en: the forecast for monday to friday shows highs near seventy five degrees fahrenheit"},
    {"The office is open Mon-Fri, 9 a.m. to 5 p.m.",
     "en: the office is open monday to friday | en: nine a m to five p m"},
    {"Flight UA 857 to Shanghai was delayed by 3 hours.",
     "en: flight u a eight five seven to shanghai was delayed by three hours"},
    {"Your flight DL 405 departs from Gate B12 at 8:05 a.m.",
     "en: your flight d l four oh five departs from gate b twelve at eight oh five a m"},
    {"Tesla & Ford both cut prices this week.", "en: tesla and ford both cut prices this week"},
    {"Your meeting with Sarah is on 12/18 at 2 p.m.", "en: your meeting with sarah is on december eighteenth at two p m"},
    {"The party is on Friday 7/4.", "en: the party is on friday july fourth"},
    {"The pharmacy on Main St. is open 24/7.", "en: the pharmacy on main street is open twenty four seven"},
    {"We fly to St. Louis tomorrow.", "en: we fly to saint louis tomorrow"},
    {"I live on Main St.", "en: i live on main street"},
    {"Call the office at (555) 123-4567 before 5 p.m.",
     "en: call the office at five five five one two three four five six seven before five p m"},
    {"Tuning to 101.1 FM.", "en: tuning to one oh one point one f m"},
    {"Tuning to 98.5 FM.", "en: tuning to ninety eight point five f m"},
    {"Your Wi-Fi speed is 300 Mbps.", "en: your wi fi speed is three hundred megabits per second"},
    {"The washer will finish in 1 h 20 min.", "en: the washer will finish in one hour twenty minutes"},
    {"Tom Brady is 6'4\" tall.", "en: tom brady is six feet four inches tall"},
    {"The sum is 5 + 3 = 8.", "en: the sum is five plus three equals eight"},
    {"Expect showers between 2-4 p.m. today.", "en: expect showers between two and four p m today"},
    {"Your flight AA100 lands at 6:20 p.m.", "en: your flight a a one hundred lands at six twenty p m"},
    {"Your dentist is at 3rd Ave. and Pine St.", "en: your dentist is at third avenue and pine street"},
    {"The concert is from 8pm to 11pm on Sat.", "en: the concert is from eight pm to eleven pm on saturday"},
    {"We meet on Sun. at noon.", "en: we meet on sunday at noon"},
    {"The temperature is 21\u00b0C, 70\u00b0F.",
     "en: the temperature is twenty one degrees celsius | en: seventy degrees fahrenheit"},
    {"The score was 3-2 between them.", "en: the score was three to two between them"},
    // An answer that starts with a number.
    {"5 + 3 = 8.", "en: five plus three equals eight"},
    {"3 new messages are waiting.", "en: three new messages are waiting"},
    {"10 minutes left on your timer.", "en: ten minutes left on your timer"},
    {"The NATO summit opens today.", "en: the nato summit opens today"},
    // Rows the rules above must leave as they were.
    {"The ESPN show and the HTML page.", "en: the e s p n show and the h t m l page"},
    {"Add 1/2 cup of milk on top.", "en: add one half cup of milk on top"},
    {"It is 5'11 now.", "en: it is five eleven now"},
    {"Gate 405 is open.", "en: gate four hundred and five is open"},
    {"The score was 52-48 at 8 a.m. today.", "en: the score was fifty two to forty eight at eight a m today"},
    {"Bake it 5 g more.", "en: bake it five g more"},
    {"Playing \"Summer of '69\" by Bryan Adams.", "en: playing summer of sixty nine by bryan adams"},
    {"The (5) and (2019) marks.", "en: the five and two thousand nineteen marks"},
    {"You have 3 new messages.", "en: you have three new messages"},
    {"The 21st time.", "en: the twenty first time"},
    {"Dr. Smith is here.", "en: doctor smith is here"},
    {"Pay $1,200 today.", "en: pay one thousand two hundred dollars today"},
    {"It costs $12.50 now.", "en: it costs twelve dollars fifty cents now"},
    {"On 3/4/2015 we met.", "en: on the third of april two thousand fifteen we met"},
};

// Chinese sentences with Latin letters, digits and signs: the English run rule must not take
// their numbers.
const Row kChineseRows[] = {
    {"现在是10:30。", "zh: xian4 zai4 shi4 shi2 dian3 san1 shi2 fen1"},
    {"气温-5度。", "zh: qi4 wen1 ling2 xia4 wu3 du4"},
    {"我有2个苹果。", "zh: wo3 you3 liang3 ge4 ping2 guo3"},
    {"距离3 km。", "zh: ju4 li2 san1 gong1 li3"},
    {"温度是25°C，很热。", "zh: wen1 du4 shi4 er4 shi2 wu3 du4 hen3 re4"},  // one word after the number: no English run
};

TEST_P(EnglishAnswers, AnswersReadAsAListenerExpects) {
    if (GetParam()) {
        for (const Row& r : kEnglishRows) EXPECT_EQ(r.read, read(acoustic_test::gb18030(r.text))) << r.text;
        EXPECT_EQ("zh: wo3 mai3 le5 | en: iphone twelve", read(acoustic_test::gb18030("我买了iPhone 12。")));
        EXPECT_EQ("zh: jin1 tian1 | en: p m two point five | zh: zhi3 shu4 shi4 ba1 shi2", read(acoustic_test::gb18030("今天PM2.5指数是80。")));
        EXPECT_EQ("zh: qing3 fang3 wen4 | en: w w w dot example dot com | zh: liao2 jie3 xiang2 qing2",
                  read(acoustic_test::gb18030("请访问www.example.com了解详情。")));
    }
    for (const Row& r : kChineseRows) EXPECT_EQ(r.read, read(acoustic_test::gb18030(r.text))) << r.text;
}




INSTANTIATE_TEST_SUITE_P(Voices, EnglishAnswers, ::testing::Values(true, false));

std::vector<short> g_samples;
int collect(char* data, unsigned int bytes, int, void*) {
    for (unsigned int i = 0; i + 1 < bytes; i += 2)
        g_samples.push_back(static_cast<short>(static_cast<unsigned char>(data[i]) |
                                               (static_cast<unsigned char>(data[i + 1]) << 8)));
    return 0;
}

// The Mandarin stand-in voice that zlumo-sample-resources --offline-voice writes is heard: a
// Chinese answer gives a signal well above the quiet of a silent one (peak and RMS of 16-bit
// samples), and the "small" voice of the unit tests stays the quiet one it was.
TEST(StandInVoice, MandarinAnswerIsAudible) {
    struct Voice {
        const char* preset;
        bool audible;
    } voices[] = {{"stand-in", true}, {"small", false}};
    for (const Voice& v : voices) {
        zltest::TempDir dir;
        acoustic_test::WholeEngineFiles files = acoustic_test::write_whole_engine_models(dir.path(), htstool::preset(v.preset));
        ASSERT_TRUE(ettstool::write_bytes(files.chs_text,
                                          tntool::text_model(ettstool::whole_engine_chs_text_members(debian_lexicon()))));
        etts_set_stages(nullptr);
        etts_install_shipped_stages();
        t_handle h = 0;
        ASSERT_EQ(0, zq_etts_engine_init(files.chs_text.c_str(), files.chs_speech.c_str(), &h));
        ASSERT_EQ(0, zq_etts_set_param(h, TTS_PARAM_OUTPUT_CALLBACK, reinterpret_cast<unsigned long>(collect)));
        g_samples.clear();
        const std::string text = acoustic_test::gb18030("今天天气很好，最高气温二十五度。");
        EXPECT_EQ(0, zq_etts_synthesis(h, text.c_str(), static_cast<int>(text.size()), nullptr));
        EXPECT_EQ(0, zq_etts_engine_uninit(h));
        etts_set_stages(nullptr);
        etts_set_pinyin_ops(nullptr);
        etts_set_analyser_ops(nullptr);
        ASSERT_GT(g_samples.size(), 8000u) << v.preset;
        int peak = 0;
        double energy = 0;
        for (short x : g_samples) {
            peak = std::max(peak, std::abs(static_cast<int>(x)));
            energy += static_cast<double>(x) * x;
        }
        const double rms = std::sqrt(energy / static_cast<double>(g_samples.size()));
        printf("%s voice: peak %d, RMS %.1f over %zu samples\n", v.preset, peak, rms, g_samples.size());
        EXPECT_EQ(v.audible, peak >= 4000 && rms >= 400) << v.preset << ": peak " << peak << ", RMS " << rms;
        EXPECT_LT(peak, 32767) << v.preset << ": clipped";
    }
}

}  // namespace
