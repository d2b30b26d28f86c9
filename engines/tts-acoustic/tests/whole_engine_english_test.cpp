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
    // The parameter goes in as the second argument of open_engine and decides whether the English
    // voice is loaded. A fatal assertion inside a helper function only returns from that helper,
    // so the macro is needed to stop here as well. GoogleTest then skips the test body, and no row
    // is read on an engine that did not open.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(open_engine(true, GetParam())); }
    // GoogleTest calls TearDown even when SetUp ended in a fatal failure. close_engine must
    // therefore cope with an engine that open_engine left half open, not just with one that has
    // read its rows.
    void TearDown() override { close_engine(); }
};

// One sentence and the reading expected for it. Both members point at string literals, which live
// as long as the program, so nothing is owned or freed. EXPECT_EQ compares text only when one side
// is a string object. Two bare char pointers would be compared by address, so whatever is set
// against these members has to be a string class.
struct Row {
    const char* text;
    // The whole reading on one line. Utterances are joined by " | ", and each starts with "en: "
    // or "zh: " and then has its words or syllables with one space between them. English is in
    // lower case without punctuation, and a Chinese syllable ends in its tone digit, 5 for the
    // neutral tone as in de5. The match is exact, so a changed split fails a row as surely as a
    // changed word: "January 1, 2025." must give two utterances, while the comma in "1,234 miles"
    // must give no split.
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

// Answers of the families an assistant says most (weather, news, calendar, music, smart home):
// ordinals, times, dates, money with short scales, percentages, negatives, versions, models,
// records, addresses, ranges, mixed numbers, units and rates, codes and mail addresses.
const Row kAnswerFamilyRows[] = {
    {"Tomorrow's high is 82\u00b0F with winds of 10-15 mph.", "en: tomorrows high is eighty two degrees fahrenheit with winds of ten to fifteen miles per hour"},
    {"Tonight it drops to -5\u00b0C.", "en: tonight it drops to minus five degrees celsius"},
    {"Expect 2-3 inches of snow by noon.", "en: expect two to three inches of snow by noon"},
    {"The chance of rain is 40%, up 10 percentage points.", "en: the chance of rain is forty percent | en: up ten percentage points"},
    {"Humidity is at 65% and the UV index is 7.", "en: humidity is at sixty five percent and the u v index is seven"},
    {"It feels like minus five degrees this morning.", "en: it feels like minus five degrees this morning"},
    {"Sunrise is at 6:42 a.m. and sunset at 5:18 p.m.", "en: sunrise is at six forty two a m and sunset at five eighteen p m"},
    {"Wind gusts could reach 45 mph after 3pm.", "en: wind gusts could reach forty five miles per hour after three pm"},
    {"It was the 3rd warmest January on record.", "en: it was the third warmest january on record"},
    {"Rainfall this month is 2 1/2 inches.", "en: rainfall this month is two and a half inches"},
    {"Pollen is high from 9am-5pm.", "en: pollen is high from nine am to five pm"},
    {"Visibility is under 1 mi this morning.", "en: visibility is under one mile this morning"},
    {"The low tonight is -12\u00b0F.", "en: the low tonight is minus twelve degrees fahrenheit"},
    {"The company raised $2.5M in its first round.", "en: the company raised two point five million dollars in its first round"},
    {"The app hit 3k downloads in an hour.", "en: the app hit three thousand downloads in an hour"},
    {"The deal is worth $4bn.", "en: the deal is worth four billion dollars"},
    {"Inflation rose 0.3 percentage points to 3.2%.", "en: inflation rose zero point three percentage points to three point two percent"},
    {"Apple released iOS 17.2 today.", "en: apple released i o s seventeen point two today"},
    {"The RTX 4090 is sold out.", "en: the r t x forty ninety is sold out"},
    {"The new A15 chip is faster.", "en: the new a fifteen chip is faster"},
    {"Arsenal won 3-1 at home.", "en: arsenal won three to one at home"},
    {"The Yankees have a 10-2 record.", "en: the yankees have a ten and two record"},
    {"The 101st Airborne returned home.", "en: the one hundred and first airborne returned home"},
    {"She finished 22nd in the race.", "en: she finished twenty second in the race"},
    {"The 2nd round starts on Jan. 5.", "en: the second round starts on january fifth"},
    {"The summit is on 5 January 2025.", "en: the summit is on the fifth of january two thousand twenty five"},
    {"The law takes effect on 2025-01-05.", "en: the law takes effect on january fifth two thousand twenty five"},
    {"Stocks fell 2.4% on Monday.", "en: stocks fell two point four percent on monday"},
    {"The budget is $1.2 trillion.", "en: the budget is one point two trillion dollars"},
    {"Lunch with Amy is at noon on the 14th.", "en: lunch with amy is at noon on the fourteenth"},
    {"You have 3 events today, the first at 9 a.m.", "en: you have three events today | en: the first at nine a m"},
    {"Your call with Mark is at 4:15 p.m. tomorrow.", "en: your call with mark is at four fifteen p m tomorrow"},
    {"Pay day is the 1st of every month.", "en: pay day is the first of every month"},
    {"Reminder set for 7:45 pm tomorrow.", "en: reminder set for seven forty five pm tomorrow"},
    {"Your trip is from Jan. 5 to Jan. 9.", "en: your trip is from january fifth to january ninth"},
    {"Your shift is 9am-5pm today.", "en: your shift is nine am to five pm today"},
    {"The party starts at 12 noon.", "en: the party starts at twelve noon"},
    {"Playing Top 40 hits from the 2010s.", "en: playing top forty hits from the twenty tens"},
    {"Now playing track 3 at volume 7.", "en: now playing track three at volume seven"},
    {"This album has 12 songs and runs 45 min.", "en: this album has twelve songs and runs forty five minutes"},
    {"Playing Maroon 5 on Spotify.", "en: playing maroon five on spotify"},
    {"Playing your playlist in MP3 at 320 kbps.", "en: playing your playlist in m p three at three hundred and twenty kilobits per second"},
    {"Playing songs by U2.", "en: playing songs by u two"},
    {"The song is 3:45 long.", "en: the song is three forty five long"},
    {"The thermostat is set to 68\u00b0F.", "en: the thermostat is set to sixty eight degrees fahrenheit"},
    {"Your Wi-Fi 6 router supports 5G.", "en: your wi fi six router supports five g"},
    {"The washer used 1.2 kWh today.", "en: the washer used one point two kilowatt hours today"},
    {"Your download speed is 95 MB/s.", "en: your download speed is ninety five megabytes per second"},
    {"The TV is set to 4K on HDMI 2.", "en: the t v is set to four k on h d m i two"},
    {"Your PS5 controller is at 20% battery.", "en: your p s five controller is at twenty percent battery"},
    {"Use the USB-C cable.", "en: use the u s b c cable"},
    {"The door code is abc12345.", "en: the door code is a b c one two three four five"},
    {"Add 8 oz of cheese and 2 lb of beef.", "en: add eight ounces of cheese and two pounds of beef"},
    {"Send it to a.b@qq.com today.", "en: send it to a dot b at q q dot com today"},
    {"The bulb in Apt 4B is out.", "en: the bulb in apartment four b is out"},
    {"Deliver it to 221B Baker St.", "en: deliver it to two twenty one b baker street"},
    {"Update the hub to v2.1.3 now.", "en: update the hub to version two point one point three now"},
    {"The garage door is 12 ft wide.", "en: the garage door is twelve feet wide"},
    {"Your iOS app needs 2 GB of space.", "en: your i o s app needs two gigabytes of space"},
    {"The fridge is at 37\u00b0F and the freezer at 0\u00b0F.", "en: the fridge is at thirty seven degrees fahrenheit and the freezer at zero degrees fahrenheit"},
    // Inside a Chinese answer the address and the name stay whole.
    {"\u8bf7\u53d1\u90ae\u4ef6\u5230a.b@qq.com\u3002", "zh: qing3 fa1 you2 jian4 dao4 | en: a dot b at q q dot com"},
    {"\u6211\u7684iOS\u7248\u672c\u662f17.2\u3002", "zh: wo3 de5 | en: i o s | zh: ban2 ben3 shi4 shi2 qi1 dian3 er4"},
    // Rows the rules above must leave as they were, or read by the same rule elsewhere.
    {"The V8 engine is loud.", "en: the v eight engine is loud"},
    {"Run a 5K on Sunday.", "en: run a five k on sunday"},
    {"The 1080P screen is bright.", "en: the ten eighty p screen is bright"},
    {"Stream it at 1080p.", "en: stream it at ten eighty p"},
    {"Room 305B is free.", "en: room three oh five b is free"},
    {"It costs $5M.", "en: it costs five million dollars"},
    {"It costs $300k.", "en: it costs three hundred thousand dollars"},
    {"Sales hit 2.5M units.", "en: sales hit two point five million units"},
    {"The code abc123 works.", "en: the code a b c one two three works"},
    {"Mail bob@gmail.com now.", "en: mail bob at gmail dot com now"},
    {"It is 5 pm.", "en: it is five pm"},
    {"The 2000s were fun.", "en: the two thousands were fun"},
    {"In the 2020s it rained.", "en: in the twenty twenties it rained"},
    {"The wind is 5 m/s.", "en: the wind is five meters per second"},
    {"Install v2 today.", "en: install v two today"},
    {"Use the MP3 file.", "en: use the m p three file"},
    {"It is 9-5 every day.", "en: it is nine to five every day"},
    {"The low is -5\u00b0C, the high 3\u00b0C.", "en: the low is minus five degrees celsius | en: the high three degrees celsius"},
    {"The score was 10-2.", "en: the score was ten to two"},
    {"Add 1 1/4 cups of milk.", "en: add one and a quarter cups of milk"},
    {"Add 2 3/4 cups of milk.", "en: add two and three quarters cups of milk"},
    {"The 5 best songs of May.", "en: the five best songs of may"},
    {"Meet me on May 5 at noon.", "en: meet me on may fifth at noon"},
    {"The 5 January meeting moved.", "en: the fifth of january meeting moved"},
    {"Call me on the 5 January.", "en: call me on the fifth of january"},
    {"The GTX 1080 is old.", "en: the g t x ten eighty is old"},
    {"The NBA 2025 season starts.", "en: the n b a two thousand twenty five season starts"},
    {"The TV uses 300W of power.", "en: the t v uses three hundred watts of power"},
    {"She lives at 10 Downing St.", "en: she lives at ten downing street"},
    {"Apt. 12 is empty.", "en: apartment twelve is empty"},
    // More of the same families: rates, records, vanity numbers, times written with a.m. and
    // p.m. on both sides of a dash, inches, cents, signed rises, ordinals that start an answer.
    {"Today's high is 31\u00b0C, with a low of 18\u00b0C.", "en: todays high is thirty one degrees celsius | en: with a low of eighteen degrees celsius"},
    {"Expect 0.5 in. of rain overnight.", "en: expect zero point five inches of rain overnight"},
    {"Winds are 5 to 10 km/h.", "en: winds are five to ten kilometers per hour"},
    {"It will feel like 105\u00b0F this afternoon.", "en: it will feel like one hundred and five degrees fahrenheit this afternoon"},
    {"The S&P 500 rose 1.2% today.", "en: the s and p five hundred rose one point two percent today"},
    {"Unemployment fell to 3.9%, down 0.2 points.", "en: unemployment fell to three point nine percent | en: down zero point two points"},
    {"Bitcoin topped $100,000 on Tuesday.", "en: bitcoin topped one hundred thousand dollars on tuesday"},
    {"The fine was \u20ac1.5bn.", "en: the fine was one point five billion euros"},
    {"Your meeting is at 3:30 PM.", "en: your meeting is at three thirty p m"},
    {"Your next event is on Jan. 20 at 10 a.m.", "en: your next event is on january twentieth at ten a m"},
    {"The 3rd quarter report is due Mar. 31.", "en: the third quarter report is due march thirty first"},
    {"Set an alarm for 6 a.m. tomorrow.", "en: set an alarm for six a m tomorrow"},
    {"Playing the Top 10 songs of 2024.", "en: playing the top ten songs of two thousand twenty four"},
    {"This track is 4:05 long.", "en: this track is four oh five long"},
    {"Playing Taylor Swift's 1989 album.", "en: playing taylor swifts nineteen eighty nine album"},
    {"The living room is 72\u00b0F.", "en: the living room is seventy two degrees fahrenheit"},
    {"Your fridge uses 1.5 kWh a day.", "en: your fridge uses one point five kilowatt hours a day"},
    {"Your Nest thermostat runs firmware 6.2.1.", "en: your nest thermostat runs firmware six point two point one"},
    {"Your Galaxy S24 is at 15%.", "en: your galaxy s twenty four is at fifteen percent"},
    {"It is 14 lb 6 oz.", "en: it is fourteen pounds six ounces"},
    {"The trail is 3.2 mi long.", "en: the trail is three point two miles long"},
    {"He is 6 ft 2 in tall.", "en: he is six feet two inches tall"},
    {"The Warriors won 121-115.", "en: the warriors won one hundred and twenty one to one hundred and fifteen"},
    {"Their record is 45-37.", "en: their record is forty five and thirty seven"},
    {"The match ended 2-2.", "en: the match ended two to two"},
    {"The office is at 1600 Pennsylvania Ave.", "en: the office is at sixteen hundred pennsylvania avenue"},
    {"Call 1-800-FLOWERS today.", "en: call one eight hundred flowers today"},
    {"The price dropped from $999 to $799.", "en: the price dropped from nine hundred and ninety nine dollars to seven hundred and ninety nine dollars"},
    {"Your speed is 500 Mb/s.", "en: your speed is five hundred megabits per second"},
    {"The pool is 25 m long and 2 m deep.", "en: the pool is twenty five meters long and two meters deep"},
    {"The storm is 200 mi off the coast.", "en: the storm is two hundred miles off the coast"},
    {"Mix 3/4 cup of sugar.", "en: mix three quarters cup of sugar"},
    {"Roads close from 10 p.m.-6 a.m.", "en: roads close from ten p m to six a m"},
    {"It is -40\u00b0F in Fairbanks.", "en: it is minus forty degrees fahrenheit in fairbanks"},
    {"1st place goes to Kenya.", "en: first place goes to kenya"},
    {"This is the 11th time.", "en: this is the eleventh time"},
    {"The 112th Congress met.", "en: the one hundred and twelfth congress met"},
    {"The store closes at midnight.", "en: the store closes at midnight"},
    {"Lunch is at 12:00 p.m.", "en: lunch is at twelve p m"},
    {"Christmas is on Dec. 25th.", "en: christmas is on december twenty fifth"},
    {"The exam is on Jan 5th.", "en: the exam is on january fifth"},
    {"The app costs $0.99.", "en: the app costs ninety nine cents"},
    {"Shares fell 3.5% while bonds rose +0.4%.", "en: shares fell three point five percent while bonds rose plus zero point four percent"},
    {"Windows 11 is ready to install.", "en: windows eleven is ready to install"},
    {"Your Bluetooth 5.3 headset is connected.", "en: your bluetooth five point three headset is connected"},
    {"CO2 levels are at 420 ppm.", "en: c o two levels are at four hundred and twenty parts per million"},
    {"The COVID-19 rules ended.", "en: the covid nineteen rules ended"},
    {"Your AirPods Pro 2 are at 80%.", "en: your airpods pro two are at eighty percent"},
    {"Turn the A/C to 72 degrees.", "en: turn the a c to seventy two degrees"},
    {"Keep it between 24\u00b0C and 26\u00b0C.", "en: keep it between twenty four degrees celsius and twenty six degrees celsius"},
    {"The game is at 7:30 tonight.", "en: the game is at seven thirty tonight"},
    {"The Chiefs lead 21-14 at the half.", "en: the chiefs lead twenty one to fourteen at the half"},
    {"It is 5 \u00b0 warmer today.", "en: it is five degrees warmer today"},
    {"Your Xbox Series X is updating.", "en: your xbox series x is updating"},
    {"It will snow 4-6 in. tonight.", "en: it will snow four to six inches tonight"},
    {"The sale ends 11/30.", "en: the sale ends november thirtieth"},
    {"Your rent of $1,850.00 is due.", "en: your rent of one thousand eight hundred and fifty dollars is due"},
    {"The flight is 2 hr 15 min.", "en: the flight is two hours fifteen minutes"},
    {"The speed limit is 65 mph.", "en: the speed limit is sixty five miles per hour"},
    {"Playing Episode 12 of Season 3.", "en: playing episode twelve of season three"},
    // Initials with stops (the U.S., D.C.) and everyday answers.
    {"Expect a high of 28 degrees and a low of 16.", "en: expect a high of twenty eight degrees and a low of sixteen"},
    {"There is a 70% chance of storms after 4 p.m.", "en: there is a seventy percent chance of storms after four p m"},
    {"The air quality index is 152, which is unhealthy.", "en: the air quality index is one hundred and fifty two | en: which is unhealthy"},
    {"Sunset tonight is at 8:12.", "en: sunset tonight is at eight twelve"},
    {"The Dow fell 350 points, or 0.9%.", "en: the dow fell three hundred and fifty points | en: or zero point nine percent"},
    {"Gas prices average $3.45 a gallon.", "en: gas prices average three dollars forty five cents a gallon"},
    {"The population passed 8 billion.", "en: the population passed eight billion"},
    {"Your next meeting is Thursday at 2:30.", "en: your next meeting is thursday at two thirty"},
    {"You have no events on Sat., Mar. 8.", "en: you have no events on saturday | en: march eighth"},
    {"Your timer for 25 minutes has started.", "en: your timer for twenty five minutes has started"},
    {"Playing the No. 1 song in the U.S.", "en: playing the number one song in the u s"},
    {"Playing Adele's 21.", "en: playing adeles twenty one"},
    {"Setting the volume to 30%.", "en: setting the volume to thirty percent"},
    {"The bedroom light is at 50% brightness.", "en: the bedroom light is at fifty percent brightness"},
    {"The robot vacuum has 2 hrs of battery left.", "en: the robot vacuum has two hours of battery left"},
    {"Your router's 2.4 GHz band is off.", "en: your routers two point four gigahertz band is off"},
    {"The washer finishes at 3:15 pm.", "en: the washer finishes at three fifteen pm"},
    {"The package weighs 2.5 lbs.", "en: the package weighs two point five pounds"},
    {"Your car has 120 mi of range.", "en: your car has one hundred and twenty miles of range"},
    {"Turn left in 500 ft.", "en: turn left in five hundred feet"},
    {"The U.S. economy grew 2.8% in 2024.", "en: the u s economy grew two point eight percent in two thousand twenty four"},
    {"She flew to Washington, D.C. on Monday.", "en: she flew to washington | en: d c on monday"},
    // Ranges of percentages, PINs, a light's kelvin, hours and minutes written short.
    {"The forecast calls for 1-2 in. of rain.", "en: the forecast calls for one to two inches of rain"},
    {"Tickets start at $49.99.", "en: tickets start at forty nine dollars ninety nine cents"},
    {"The Fed held rates at 5.25%-5.5%.", "en: the fed held rates at five point two five percent to five point five percent"},
    {"Sales rose 12% year over year to $3.1B.", "en: sales rose twelve percent year over year to three point one billion dollars"},
    {"Your appointment is on Tuesday, Feb. 4th at 11 a.m.", "en: your appointment is on tuesday | en: february fourth at eleven a m"},
    {"The 4th of July falls on a Friday.", "en: the fourth of july falls on a friday"},
    {"Playing the 100 greatest hits of the '80s.", "en: playing the one hundred greatest hits of the eighties"},
    {"Your PIN is 4821.", "en: your pin is four eight two one"},
    {"Set the lights to 2700K.", "en: set the lights to twenty seven hundred kelvin"},
    {"The heater draws 1500W.", "en: the heater draws one thousand five hundred watts"},
    {"Your Model Y has 80% charge and 240 mi of range.", "en: your model y has eighty percent charge and two hundred and forty miles of range"},
    {"It is 98.6\u00b0F.", "en: it is ninety eight point six degrees fahrenheit"},
    {"The film runs 2h 15m.", "en: the film runs two hours fifteen minutes"},
    {"Preheat the oven to 400\u00b0F.", "en: preheat the oven to four hundred degrees fahrenheit"},
    {"Your upload is 45% done.", "en: your upload is forty five percent done"},
    {"Drive 5 km and turn in 200m.", "en: drive five kilometers and turn in two hundred meters"},
    {"The 4K TV is on.", "en: the four k t v is on"},
    {"Insert the SIM card and restart.", "en: insert the sim card and restart"},
    // Rows those rules must leave as they were.
    {"Please sign in.", "en: please sign in"},
    {"Rain starts in 3 days.", "en: rain starts in three days"},
    {"He came in 2nd.", "en: he came in second"},
    {"I learned C++ today.", "en: i learned c today"},
    {"It is 5 in the morning.", "en: it is five in the morning"},
    {"Your rent of $12.5 is due.", "en: your rent of twelve dollars fifty cents is due"},
    {"It costs $1.01 now.", "en: it costs one dollar one cent now"},
    {"The 2nd and 3rd places went to Japan.", "en: the second and third places went to japan"},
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

// Runs once for each parameter value, and SetUp opens one engine for the whole run, so the rows
// are read one after another on the same engine. A row that leaves state behind can therefore
// change the reading of a later one. The checks are EXPECT, so one wrong row does not hide the
// rest, and the source text is streamed into the message because the reading alone may not show
// which row failed.
TEST_P(EnglishAnswers, AnswersReadAsAListenerExpects) {
    // The two English tables and the three mixed sentences expect "en:" utterances, so they are
    // run just for the parameter that loads the English voice. Rows that must hold with either set
    // of voices belong below this block.
    if (GetParam()) {
        // The conversion keeps the signs of the table intact, as GB18030 has a code for every
        // Unicode character, the euro, degree and full-width pound signs among them. The message
        // prints the UTF-8 text and not the converted bytes, so a failure stays readable in a
        // terminal. "Bake it 5 g more." stands in this table twice and must read the same at both
        // points of the engine's run.
        for (const Row& r : kEnglishRows) EXPECT_EQ(r.read, read(acoustic_test::gb18030(r.text))) << r.text;
        // Many rows work as pairs that hold a rule from both sides, so a new rule should be
        // checked against its neighbours. "The score was 10-2." must give "ten to two", but "a
        // 10-2 record" gives "ten and two". "On 5 January 2025" gains a "the" before "fifth",
        // while "The 5 January meeting" already has one and must not get a second. "$12.50" names
        // dollars and cents, but "$0.99" drops the zero dollars and gives only "ninety nine
        // cents".
        for (const Row& r : kAnswerFamilyRows) EXPECT_EQ(r.read, read(acoustic_test::gb18030(r.text))) << r.text;
        // A number that follows a Latin word belongs to the English run, so 12 is "twelve" and not
        // shi2 er4. Compare the iOS row of the table, where Chinese words stand between the name
        // and 17.2 and the number is read in Chinese. The name itself stays one word here, while
        // iOS is spelled letter by letter.
        EXPECT_EQ("zh: wo3 mai3 le5 | en: iphone twelve", read(acoustic_test::gb18030("我买了iPhone 12。")));
        // The run changes language twice within one sentence. 2.5 touches the Latin letters and is
        // read in English with its point, while 80 comes after a Chinese word and is read as ba1
        // shi2. Both numbers are plain digits in the input, so only their surroundings decide the
        // language.
        EXPECT_EQ("zh: jin1 tian1 | en: p m two point five | zh: zhi3 shu4 shi4 ba1 shi2", read(acoustic_test::gb18030("今天PM2.5指数是80。")));
        // The address has no space on either side, so the Chinese characters alone must end the
        // English run. Within it www is spelled, each dot is spoken, and the other parts are read
        // as words. The first character after the address is the one read le5 in the iPhone
        // sentence. Here it is part of a longer word and must be liao, in the second tone because
        // a third tone follows.
        EXPECT_EQ("zh: qing3 fang3 wen4 | en: w w w dot example dot com | zh: liao2 jie3 xiang2 qing2",
                  read(acoustic_test::gb18030("请访问www.example.com了解详情。")));
    }
    // Stands outside the condition, so these rows run with and without the English voice and must
    // read the same both times. They hold numbers and units that Chinese has to keep: "3 km" ends
    // in gong1 li3, -5 becomes "ling2 xia4 wu3", and 2 before a measure word is liang3 and not
    // er4. The comma in the last row gives no new utterance, unlike the commas between clauses in
    // the English tables.
    for (const Row& r : kChineseRows) EXPECT_EQ(r.read, read(acoustic_test::gb18030(r.text))) << r.text;
}




// A TEST_P body runs only for the values given here. With the default naming the suffix is the
// index and not the value: /0 is the run with the English voice and /1 the run without it. Each
// value gets a fixture object of its own and so its own SetUp and TearDown, and swapping the
// values would swap what the two names stand for.
INSTANTIATE_TEST_SUITE_P(Voices, EnglishAnswers, ::testing::Values(true, false));

// Samples of the answer being synthesised, in order of arrival. They sit at namespace scope
// because the callback is a plain function that can capture nothing and leaves its pointer
// argument unused. There is no lock, so the vector may be read only when no more callbacks can
// come, which the test below ensures by closing the engine first. Whoever starts a synthesis has
// to empty it before.
std::vector<short> g_samples;
// Output callback that appends one block of sound to g_samples. It copies the values out, so the
// engine's buffer need not outlive the call. The size is in bytes, two for each sample, and the
// block must start on a sample boundary, as nothing is carried over from one call to the next.
int collect(char* data, unsigned int bytes, int, void*) {
    // Puts each sample together from its low byte and then its high byte, whatever the byte order
    // of the machine: 0x34 0x12 gives 0x1234, and 0xFF 0xFF gives -1 after the cast to short. The
    // casts to unsigned char matter where char is signed, since a low byte of 0x80 or more would
    // otherwise be sign-extended and overwrite the high half. Testing i + 1 also handles an empty
    // block, where bytes - 1 would wrap round to a huge unsigned number, and ignores a single byte
    // left at the end.
    for (unsigned int i = 0; i + 1 < bytes; i += 2)
        g_samples.push_back(static_cast<short>(static_cast<unsigned char>(data[i]) |
                                               (static_cast<unsigned char>(data[i + 1]) << 8)));
    return 0;
}

// The Mandarin stand-in voice that zlumo-sample-resources --offline-voice writes is heard: a
// Chinese answer gives a signal well above the quiet of a silent one (peak and RMS of 16-bit
// samples), and the "small" voice of the unit tests stays the quiet one it was.
TEST(StandInVoice, MandarinAnswerIsAudible) {
    // The quiet voice serves as the control. The same sentence and the same limits are used for
    // both, so limits loose enough to call any sound audible would fail on the second entry, and
    // limits too strict would fail on the first.
    struct Voice {
        // Looked up with htstool::preset to build the voice, and also put into the messages and
        // the printed line, as both passes share the same assertions and could not be told apart
        // without it.
        const char* preset;
        bool audible;
    } voices[] = {{"stand-in", true}, {"small", false}};
    // Each pass writes its own models and starts and stops its own engine. What outlives a pass is
    // global: the sample vector and the installed stage, pinyin and analyser tables, so these are
    // cleared by hand. A failed ASSERT leaves the whole test and not just the pass, so the second
    // voice is then not tried.
    for (const Voice& v : voices) {
        // Declared inside the loop, so the two voices never share a directory and neither can pick
        // up the other's models. It is destroyed at the end of the pass, after the engine has been
        // closed, so the model files are there for as long as the engine may read from them.
        zltest::TempDir dir;
        // The voice is the only thing that differs between the passes. Of the paths returned, only
        // the Chinese text and speech files are used below.
        acoustic_test::WholeEngineFiles files = acoustic_test::write_whole_engine_models(dir.path(), htstool::preset(v.preset));
        // Puts the text model with the rules and the lexicon at the path the helper returned. It
        // has to come after that call, which supplies the path, and before the engine is
        // initialised from it. A failed write ends the test at once, as the sound measured later
        // would not come from the intended model.
        ASSERT_TRUE(ettstool::write_bytes(files.chs_text,
                                          tntool::text_model(ettstool::whole_engine_chs_text_members(debian_lexicon()))));
        // Drops stages that an earlier test in this process may have set. It must come before the
        // install, because the other way round it would remove the stages just installed.
        etts_set_stages(nullptr);
        // The stages are needed down to the sound itself here, unlike in EnglishAnswers, where the
        // words are taken before they reach the acoustic back end. They are in place before the
        // engine is created and stay until it is closed.
        etts_install_shipped_stages();
        // Filled in by the init call through its address and passed by value from then on.
        t_handle h = 0;
        // Just the Chinese pair of files is given, so the sentence below must not need an English
        // voice. ASSERT is used because none of the later calls has an engine to work on if this
        // one fails.
        ASSERT_EQ(0, zq_etts_engine_init(files.chs_text.c_str(), files.chs_speech.c_str(), &h));
        // The parameter call takes a number, so the function's address is passed as an unsigned
        // long. That needs a platform where unsigned long is as wide as a pointer, as on Linux. It
        // must be set before the synthesis, or no samples reach g_samples, hence the ASSERT.
        ASSERT_EQ(0, zq_etts_set_param(h, TTS_PARAM_OUTPUT_CALLBACK, reinterpret_cast<unsigned long>(collect)));
        // Without this the second pass would be measured over the samples of both voices. The peak
        // of the audible voice, at least 4000 when its pass succeeded, would still be in the
        // vector and could make the quiet voice count as audible.
        g_samples.clear();
        // Only Chinese characters and punctuation, with the number written out in characters, so
        // the Mandarin voice can say all of it. The converted text is kept in a variable because
        // the next call needs both its pointer and its length.
        const std::string text = acoustic_test::gb18030("今天天气很好，最高气温二十五度。");
        // The length is in bytes of the converted text and not in characters: these 16 characters,
        // punctuation included, take two bytes each in GB18030, so 32 is passed, where the UTF-8
        // form would have 48. EXPECT and not ASSERT, so that a failed synthesis still reaches the
        // calls below that close the engine and reset the global tables.
        EXPECT_EQ(0, zq_etts_synthesis(h, text.c_str(), static_cast<int>(text.size()), nullptr));
        // Closed while the stages are still installed, so the engine can use them during its
        // shutdown. From here on no callback can add samples, and g_samples can be measured.
        // EXPECT again, so that the resets run in either case.
        EXPECT_EQ(0, zq_etts_engine_uninit(h));
        // The resets come before the checks on the sound, because the ASSERT on the sample count
        // may leave the test, and the tables would then stay set for whichever test runs next in
        // this process.
        etts_set_stages(nullptr);
        // The pinyin and analyser operations have setters of their own, so they are put back to
        // null one by one beside the stages.
        etts_set_pinyin_ops(nullptr);
        etts_set_analyser_ops(nullptr);
        // Guards the measurements as well as the length. With no samples the RMS would be 0 / 0,
        // which is not a number and fails every comparison, and the peak would stay 0. The quiet
        // voice, which is expected to miss the limits, would then pass without having made a
        // sound.
        ASSERT_GT(g_samples.size(), 8000u) << v.preset;
        // Wider than a sample on purpose: the magnitude of -32768 is 32768, which does not fit in
        // a short.
        int peak = 0;
        // A sum of squares outgrows a 32-bit int quickly, as two samples of -32768 already give
        // 2147483648, one more than it can hold. A double adds these whole numbers exactly up to 2
        // to the power 53, which is over eight million samples at full scale.
        double energy = 0;
        for (short x : g_samples) {
            // Negative swings count as much as positive ones, so a signal from -5000 to 3000 has a
            // peak of 5000. Both arguments of std::max have to be int for its template to resolve.
            peak = std::max(peak, std::abs(static_cast<int>(x)));
            // The cast on the first factor makes the product a double before it is added: -200
            // contributes 40000.
            energy += static_cast<double>(x) * x;
        }
        // Root of the mean square. Samples of 300 and -400 give an energy of 250000, a mean of
        // 125000 and an RMS of about 353.6, against a peak of 400. The average level is not
        // subtracted, so a constant offset in the signal would count as loudness. The vector
        // cannot be empty here because of the ASSERT on its size.
        const double rms = std::sqrt(energy / static_cast<double>(g_samples.size()));
        // Printed for a passing voice too, so the distance to the limits below can be seen
        // whenever a voice or a limit is changed.
        printf("%s voice: peak %d, RMS %.1f over %zu samples\n", v.preset, peak, rms, g_samples.size());
        // Both limits must be reached to count as audible, and the result has to equal the
        // expectation in either direction. The RMS keeps a lone click from passing: one sample of
        // 20000 among 10000 samples, the rest zero, has a high peak but an RMS of only 200. The
        // quiet voice needs to miss just one limit, so a peak of 5000 with an RMS of 300 is right
        // for it and wrong for the audible one.
        EXPECT_EQ(v.audible, peak >= 4000 && rms >= 400) << v.preset << ": peak " << peak << ", RMS " << rms;
        // Holds for both voices. A peak of 32766 is the highest that passes, as a sample of 32767,
        // -32767 or -32768 lies at the end of the 16-bit range, where a louder signal would have
        // been cut off.
        EXPECT_LT(peak, 32767) << v.preset << ": clipped";
    }
}

}  // namespace
