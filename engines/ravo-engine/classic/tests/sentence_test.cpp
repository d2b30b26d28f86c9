/*
 * Checks the confidence that SENTENCE works out from its phrases, its text helpers and
 * UniqueSortSentences against values worked out by hand. The fixture builds sentences in pool
 * memory, a test hangs phrases on them in utterance order, and TearDown releases those that were
 * passed to keep(). The text tests work on plain strings and need no fixture. Their inputs show
 * the layout the helpers parse: an optional confidence with a decimal point, an optional grammar
 * id, then words and "sil" marks.
 */
#include "sentence.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

class Sentences : public ::testing::Test {
protected:
    void SetUp() override { RegisterPhrasePool(); }
    void TearDown() override {
        for (SENTENCE* s : made_) ReleaseSentence(s);
    }
    // The sentence is built by placement new in pool memory, so it must go back through
    // ReleaseSentence, not delete. make() does not register it: a sentence that is not handed to
    // keep() is not released by TearDown.
    SENTENCE* make(const std::string& text, int score = 0) {
        SENTENCE* s = new (MemPool::Alloc1d(1, sizeof(SENTENCE))) SENTENCE();
        std::snprintf(s->text, sizeof s->text, "%s", text.c_str());
        s->score = score;
        return s;
    }
    SENTENCE* keep(SENTENCE* s) {
        made_.push_back(s);
        return s;
    }
    // Appends a phrase at the end (in utterance order).
    void phrase(SENTENCE* s, const char* word, int score, int lmla, int start, int end, bool labelled = false) {
        PHRASENode* p = static_cast<PHRASENode*>(mem.Alloc1d(PHRASE_MEM));
        // ASSERT_* returns from this helper alone, which is why it is void; the calling test runs
        // on after a failure here.
        ASSERT_NE(p, nullptr);
        new (p) PHRASENode();
        std::snprintf(p->word, sizeof p->word, "%s", word);
        p->score = score, p->lmla = lmla, p->start = static_cast<int16_t>(start), p->end = static_cast<uint16_t>(end);
        p->labelled = labelled ? 1 : 0;
        p->phone = 4;
        ASSERT_NE(s->phrases.AddInTail(p), nullptr);
    }
    std::vector<SENTENCE*> made_;
};

TEST_F(Sentences, ConfidenceOfAWordSegment) {
    struct Case {
        int perFrame;
        float want;
    } cases[] = {{-300, 0.8755556f}, {-800, 0.22f}, {-100, 0.98f}};
    // The -100 in each score cancels against lmla -100, so a phrase of 10 frames (10 to 19, both
    // ends counted) contributes perFrame x 10. For -300 that gives 1.3822223 - 0.0016888889 x 300
    // = 0.8755556; -800 and -100 would fall outside the range and come out as 0.22 and 0.98. The
    // -5000 of the silence must not enter.
    for (const Case& c : cases) {
        SENTENCE* s = keep(make("1.00 -1 w "));
        phrase(s, "sil", -5000, 0, 0, 9);
        phrase(s, "", c.perFrame * 10 - 100, -100, 10, 19);   // first phone of the word
        phrase(s, "w", c.perFrame * 10 - 100, -100, 20, 29);  // its last phone, with the word
        EXPECT_NEAR(s->CalSure(0), c.want, 1e-5) << c.perFrame;
        EXPECT_STREQ(s->text, "-1 w ");
        EXPECT_NEAR(s->CalSure(1), c.want, 1e-5);
    }
    // No word phrase: "1.00 " stays and the confidence 1.
    SENTENCE* s = keep(make("1.00 "));
    phrase(s, "sil", -100, 0, 0, 4);
    phrase(s, "sil", -100, 0, 5, 9);
    EXPECT_FLOAT_EQ(s->CalSure(0), 1.0f);
    EXPECT_STREQ(s->text, "1.00 ");
    // One phrase: unchanged.
    SENTENCE* one = keep(make("1.00 w "));
    phrase(one, "w", -100000, 0, 0, 4);
    EXPECT_FLOAT_EQ(one->CalSure(0), 1.0f);
}

TEST_F(Sentences, LabelledWordsWeighMore) {
    SENTENCE* s = keep(make("1.00 a b "));
    phrase(s, "sil", 0, 0, 0, 9);
    // Weight 1.5 applies to score and frames alike: -6000 x 1.5 = -9000 over 15 frames, plus -2000
    // over 10. Both averages are -440 here, so the expected confidence is about 0.639.
    phrase(s, "a", -6000, 0, 10, 19, true);  // -600 a frame, weight 1.5
    phrase(s, "b", -2000, 0, 20, 29);        // -200 a frame
    // B / W = (-900 - 200) / 2.5 = -440; A / F = (-9000 - 2000) / 25 = -440.
    EXPECT_NEAR(s->CalSure(0), 1.3822223 + 0.0016888889 * -440, 1e-5);
}

TEST(SentenceText, Forms) {
    char out[4096];
    // A sil between words becomes a full-width comma, the last one a full stop, and the leading
    // one vanishes.
    EXPECT_STREQ(SENTENCE::GetTxtIme("sil w1 sil w2 sil", out, false), "w1\xef\xbc\x8cw2\xe3\x80\x82");
    EXPECT_EQ(SENTENCE::GetGramID("1.00 65536 sil abc"), 65536);
    EXPECT_EQ(SENTENCE::GetGramID("7 sil abc"), 7);
    EXPECT_EQ(SENTENCE::GetGramID(""), -1);
    EXPECT_STREQ(SENTENCE::GetTxt("3 sil abc sil", out, true), "abc");
    EXPECT_STREQ(SENTENCE::GetTxt("3 sil abc sil", out, false), "silabcsil");
    // Two bytes of text are too little for a result, where the three of "abc" above are enough.
    EXPECT_EQ(SENTENCE::GetTxt("3 sil ab sil", out, true), nullptr);
    EXPECT_EQ(SENTENCE::GetTxt("3 abc", out, false), nullptr);
    // A tag runs from its colon through the next space, so w1 and w2 end up joined.
    EXPECT_STREQ(SENTENCE::DeleteTag("w1:_GW w2 w3:x", out), "w1w2 w3");
    EXPECT_STREQ(SENTENCE::replace_sil("  silsilasilsilbsil", out), "a,b.");
    EXPECT_STREQ(SENTENCE::GetCore("1.00 12 word sil", out), "word");
    EXPECT_STREQ(SENTENCE::GetCore("12\tword", out), "word");
    EXPECT_EQ(SENTENCE::GetCore("1.00 12 sil", out), nullptr);
    EXPECT_FLOAT_EQ(SENTENCE::GetConfidence("0.75 12 w"), 0.75f);
    EXPECT_FLOAT_EQ(SENTENCE::GetConfidence("12 w"), -1.0f);
    EXPECT_FLOAT_EQ(SENTENCE::GetConfidence(""), 0.0f);
    EXPECT_EQ(SENTENCE::DeleteTag(nullptr, out), nullptr);
    EXPECT_EQ(SENTENCE::GetTxtIme("", out, false), nullptr);
}

TEST(SentenceText, LongTextsAreCutAtACharacterBoundary) {
    std::string big = "sil ";
    for (int i = 0; i < 600; ++i) big += "\xe4\xb8\x80";  // 1800 bytes of three-byte characters
    char out[4096];
    ASSERT_NE(SENTENCE::GetTxt(big.c_str(), out, true), nullptr);
    // 1023 is divisible by 3, so 341 whole characters fit below a 1024-byte limit although out is
    // larger.
    EXPECT_EQ(std::strlen(out), 1023u - 1023u % 3);
    ASSERT_NE(SENTENCE::GetTxtIme(big.c_str(), out, false), nullptr);
    EXPECT_EQ(std::strlen(out) % 3, 0u);
    char small[8] = "ab";
    // "ab" and one character take 5 bytes; the second would make 8 and leave no room for the
    // terminator, so it is dropped whole.
    SENTENCE::Append(small, sizeof small, "\xe4\xb8\x80\xe4\xb8\x81");
    EXPECT_STREQ(small, "ab\xe4\xb8\x80");
}

TEST_F(Sentences, EqualTextsGiveOneResultBestFirst) {
    SENTENCE* arr[4] = {make("1.00 a ", -500), make("1.00 b ", -100), make("1.00 a ", -300), make("1.00 c ", -300)};
    const int n = UniqueSortSentences(arr, 4);
    ASSERT_EQ(n, 3);
    EXPECT_STREQ(arr[0]->text, "1.00 b ");
    // "a" and "c" tie at -300, so their order is left open and the loop below looks for "a" by its
    // text.
    EXPECT_EQ(arr[1]->score, -300);
    EXPECT_EQ(arr[2]->score, -300);
    // Of the two "a", the better (-300) survives.
    int a = 0;
    for (int i = 0; i < n; ++i) a += std::strcmp(arr[i]->text, "1.00 a ") == 0 ? arr[i]->score : 0;
    EXPECT_EQ(a, -300);
    // Just the n survivors are kept, so TearDown does not touch the duplicate that was dropped.
    for (int i = 0; i < n; ++i) keep(arr[i]);
}

}  // namespace
