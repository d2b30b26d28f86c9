// How the sample's Chinese text model phrases what an assistant says: the major phrases of each
// sentence, which the acoustic back end speaks one block after another, so that the first of them
// is what a listener waits for before the first audio.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "whole_engine_reader.h"

namespace {

class WholeEnginePhrasing : public ::testing::Test, protected acoustic_test::WholeEngineReader {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(open_engine(true, true)); }
    void TearDown() override { close_engine(); }
};

// Syllables per major phrase, "6 10": of the recorded phrases ("jin1 tian1 / wo3 ...", one
// utterance), or of a text written with "/" between its phrases, one character a syllable and
// the marks 、，。；：！？ not counted.
std::string counts_of_syllables(const std::string& phrases) {
    std::string out;
    int n = 0;
    size_t at = 0;
    while (at <= phrases.size()) {
        const size_t end = std::min(phrases.find(' ', at), phrases.size());
        const std::string token = phrases.substr(at, end - at);
        if (token == "/") {
            out += std::to_string(n) + " ";
            n = 0;
        } else if (!token.empty()) {
            ++n;
        }
        at = end + 1;
    }
    return out + std::to_string(n);
}

std::string counts_of_text(const std::string& utf8) {
    static const std::vector<std::string> marks = {"、", "，", "。", "；", "：", "！", "？"};
    std::string out;
    int n = 0;
    for (size_t at = 0; at < utf8.size();) {
        if (utf8[at] == '/') {
            out += std::to_string(n) + " ";
            n = 0;
            ++at;
            continue;
        }
        size_t len = 1;
        const unsigned char c = static_cast<unsigned char>(utf8[at]);
        if (c >= 0xF0) len = 4;
        else if (c >= 0xE0) len = 3;
        else if (c >= 0xC0) len = 2;
        bool mark = false;
        for (const std::string& m : marks) mark = mark || utf8.compare(at, m.size(), m) == 0;
        if (!mark) ++n;
        at += len;
    }
    return out + std::to_string(n);
}

// Major breaks at the marks inside a sentence and where a clause-level break is heard: after a
// time phrase before its subject, after a pronoun object before a time phrase. Short sentences
// and breaks that the listener hears only as minor ones (before a preposition, after a number
// that counts) stay in one phrase.
TEST_F(WholeEnginePhrasing, AssistantAnswersBreakWhereAListenerHearsAMajorBreak) {
    const char* const cases[] = {
        "今天下午三点/我们在公司门口见面吧。",
        "请提醒我/明天早上七点给妈妈打电话。",
        "您明天上午十点/在会议室有一个会议。",
        "明天的天气多云，/西风轻微，/气温适宜。",
        "明天北京晴转多云，/最高气温二十五度，/最低气温十五度。",
        "好的，/已为您设置明天早上七点的闹钟。",
        "你好，/世界。",
        // Rows the clause rules leave whole.
        "我们在银行门口见面。",
        "我们明天下午三点开会。",
        "今天天气很好。",
        "今天上海的空气质量良好。",
        "现在为您播放周杰伦的歌曲。",
        "北京欢迎你。",
        "一行人来了。",
        "我有三个苹果。",
    };
    for (const char* c : cases) {
        std::string text = c;
        for (size_t at; (at = text.find('/')) != std::string::npos;) text.erase(at, 1);
        const std::string got = phrases(acoustic_test::gb18030(text));
        EXPECT_EQ(counts_of_text(c), counts_of_syllables(got)) << c << "\n" << got;
    }
}

// A long sentence without a mark is cut into major phrases a block holds, none of them long.
TEST_F(WholeEnginePhrasing, ALongSentenceWithoutMarksIsCutIntoShortPhrases) {
    const std::string text =
        "我们明天下午在银行门口见面今天天气很好北京欢迎你长城我们明天下午在银行门口见面今天天气很好北京欢迎"
        "你长城我们明天下午在银行";
    const std::string got = phrases(acoustic_test::gb18030(text));
    const std::string counts = counts_of_syllables(got);
    int total = 0, phrases_seen = 0;
    for (size_t at = 0; at < counts.size();) {
        const size_t end = std::min(counts.find(' ', at), counts.size());
        const int n = std::stoi(counts.substr(at, end - at));
        EXPECT_LE(n, 20) << got;
        total += n;
        ++phrases_seen;
        at = end + 1;
    }
    EXPECT_EQ(61, total) << got;
    EXPECT_GE(phrases_seen, 4) << got;
}

}  // namespace
