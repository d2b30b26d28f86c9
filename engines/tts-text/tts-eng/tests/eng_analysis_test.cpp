/*
 * Checks the English analysis steps one after another: cutting token text into word elements,
 * tagging words with a maximum-entropy model plus tag bigrams, placing phrase breaks, and writing
 * the context label of each phone. The models are small ones built in memory, so that each
 * expected tag or break can be traced to a few chosen weights or counts. The fixture links one
 * library record to one engine record, and the helpers build the utterance tree that a step needs
 * without running the steps before it. Sentence data gathers in the engine's m_TextInfo, which
 * tests clear where they read it for a second sentence.
 */
#include <cstring>
#include <string>
#include <vector>

#include "eng_analysis.h"
#include "eng_text_support.h"
#include "eng_text_writer.h"
#include "tts_engine.h"

namespace {

using etts::TENGLISHTEXT;

// Only starts the capture; the caller has to end it with GetCapturedStdout, since the test
// framework allows one stdout capture at a time.
std::string quiet_log_start() {
    testing::internal::CaptureStdout();
    return "";
}

// Holds the records that the analysis calls share. Syllables, tags and models are put in by hand,
// so a failure points at the step under test and not at an earlier one.
class EngAnalysis : public engtest::EngText {
protected:
    void SetUp() override {
        EngText::SetUp();
        // The engine keeps a pointer to lib_, so models that a test hangs into lib_ later are seen
        // without another call.
        eng_.m_nEnTextlib = &lib_;
    }
    void TearDown() override {
        if (pos_model_.m_nMePosModel) {
            // The record is needed to find its buffer, so the buffer goes first. All of this comes
            // before the base TearDown, while stack_ can still be used.
            auto* me = static_cast<etts::ME_t*>(pos_model_.m_nMePosModel);
            mem_stack_release_buf(me->buf, 0, MEM_TEXT_ENG_INIT, stack_);
            mem_stack_release_buf(me, 0, MEM_TEXT_ENG_INIT, stack_);
            mem_stack_release_buf(pos_model_.m_pBigram, 0, MEM_TEXT_ENG_INIT, stack_);
        }
        EngText::TearDown();
    }
    // Loads a tagger model and bigram member through the archive into lib_.
    int load_tagger(const std::string& me, const std::string& bigram) {
        std::string path = dir_.file("pos.dat");
        zltest::write_file(path, ettstool::build_archive({{"EngPosTag.dat", me, false}, {"EngBiagram.dat", bigram, false}}));
        // The loader reads its members from this global stream, so the archive has to be open
        // before the two calls below and is closed straight after them.
        etts::tts_handle = fopen(path.c_str(), "rb");
        etts::tts_handle_offset = 0;
        etts::tts_handle_len = 0;
        etts::THANDLE h = nullptr;
        int rc = etts::me_postag_initial("null:EngPosTag.dat", &h);
        // The same handle is passed on, so that the bigram table joins the record that the tagger
        // model was loaded into.
        if (rc == 0) rc = etts::me_bigram_initial("null:EngBiagram.dat", &h);
        fclose(etts::tts_handle);
        etts::tts_handle = nullptr;
        if (h) {
            // Only the outer record is copied and released; the buffers it points to live on
            // through pos_model_ until TearDown returns them.
            pos_model_ = *static_cast<etts::MePosTagModel*>(h);
            mem_stack_release_buf(h, 0, MEM_TEXT_ENG_INIT, stack_);
            lib_.m_hPosMeModel = &pos_model_;
        }
        return rc;
    }
    // Equal counts and equal transitions favour no tag, which leaves the decision to the
    // maximum-entropy model alone.
    static std::string flat_bigram() {
        return g2ptool::bigram_member(std::vector<int32_t>(39, 10), std::vector<std::vector<int32_t>>(40, std::vector<int32_t>(40, 1)));
    }
    // The text is copied into a writable, terminated buffer because the call takes a plain char
    // pointer. The checks are EXPECT and not ASSERT, as ASSERT cannot be used in a function that
    // returns a value.
    TUTTERANCE* words(const std::string& tokens) {
        TUTTERANCE* u = nullptr;
        EXPECT_EQ(0, AllocUtterance("", &u, stack_));
        std::vector<char> t(tokens.begin(), tokens.end());
        t.push_back(0);
        EXPECT_EQ(0, etts::eng_text_to_utterance(t.data(), u, &eng_));
        return u;
    }
    static std::vector<std::string> texts(Element* e) {
        std::vector<std::string> out;
        for (; e; e = e->m_pNext) out.push_back(e->m_szDesc);
        return out;
    }
    static std::vector<std::string> tags(TUTTERANCE* u) {
        std::vector<std::string> out;
        for (Element* w = u->m_pWord; w; w = w->m_pNext) out.push_back(w->m_Content.m_pWordContent->m_Pos.m_szDesc);
        return out;
    }
    // A syllable of the named lexicon phones under word.
    void syllable(TUTTERANCE* u, Element* word, const std::vector<std::string>& phones, int stress) {
        // A phone is passed as one byte, its position in the lexicon phone table plus 51: position
        // 0 becomes 51 and position 39 becomes 90. A name that is not in the table adds no byte.
        std::string codes;
        for (const std::string& p : phones)
            for (int c = 0; c < 40; ++c)
                if (p == etts::s_Phone_Set_US_Lexcion[c]) codes.push_back(static_cast<char>(c + 51));
        ASSERT_NE(nullptr, etts::add_syllable_phone(word, u, stack_, stress, &codes[0]));
        // The mark goes on the word's first syllable even when a later one was just added. A word
        // of three syllables therefore reads 1, 0, 0 before phrasing.
        word->m_pChild->m_Content.m_pSylContent->m_cPauseType = 1;
    }
    // There is no length check, so t has to fit the tag field with its terminator.
    void tag(Element* w, const char* t) { strcpy(w->m_Content.m_pWordContent->m_Pos.m_szDesc, t); }
    // Labels of the whole tree: phrasing without a model (only the sentence end), then labels.
    int label(TUTTERANCE* u) {
        // Labels are built from the phrase levels, so phrasing runs first and its error code is
        // returned without trying the labels.
        int rc = etts::eng_crf_phrase(&eng_, u);
        return rc ? rc : etts::eng_phoneme(&lib_, u, stack_);
    }
    etts::ENGLISHTEXTLIBHANDLE lib_{};
    etts::MePosTagModel pos_model_{};
};

TEST_F(EngAnalysis, WordElementsFromTokenText) {
    // The cases pin down these rules: a word is split after 18 characters, so 20 letters give 18
    // and 2; a pause mark inside a word vanishes without splitting it; a punctuation mark makes no
    // word of its own; and an unknown mark such as <b> loses its opening bracket and stays as
    // text. A last word counts without a space after it, but not when a punctuation mark ends the
    // text.
    struct Case {
        std::string tokens;
        std::vector<std::string> words;
    } cases[] = {
        {"abcdefghijklmnopqrst ", {"abcdefghijklmnopqr", "st"}},
        {"run<pause=|>away ", {"runaway"}},
        {"word <punc=dou> next ", {"word", "next"}},
        {"a <b> c", {"a", "b>", "c"}},
        {"<punc=dou> <punc=ju> ", {}},
        {"  x", {"x"}},
        {"tail<punc=ju>", {}},
    };
    for (const Case& c : cases) {
        TUTTERANCE* u = words(c.tokens);
        EXPECT_EQ(c.words, texts(u->m_pWord)) << c.tokens;
        EXPECT_EQ(c.words.size(), eng_.m_TextInfo.m_uWordAmount) << c.tokens;
        // The next case compares the word amount with its own words only, so the count has to
        // start from zero.
        eng_.m_TextInfo = {};
    }
    // One word more than the 255 that the long-sentence test gets through. The call is made
    // directly because words() expects success.
    std::string many;
    for (int i = 0; i < 256; ++i) many += "w ";
    TUTTERANCE* u = nullptr;
    ASSERT_EQ(0, AllocUtterance("", &u, stack_));
    quiet_log_start();
    EXPECT_EQ(2, etts::eng_text_to_utterance(&many[0], u, &eng_));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(nullptr, u->m_pWord) << "no word element before the count is refused";
}

TEST_F(EngAnalysis, TaggerPicksWordTagsAndKeepsProbabilities) {
    // Tag 13 is "dt", 28 is "of", and 6, "nn", is what a word outside the list gets, here "cat".
    ASSERT_EQ(0, load_tagger(g2ptool::sample_postag_member({{"the", 13}, {"of", 28}}, 6), flat_bigram()));
    TUTTERANCE* u = words("the cat of the ");
    ASSERT_EQ(0, etts::me_pos_tagger(&eng_, u));
    EXPECT_EQ((std::vector<std::string>{"dt", "nn", "of", "dt"}), tags(u));
    const etts::ENWORDINFO& w0 = eng_.m_TextInfo.m_pWordInfo[0];
    EXPECT_EQ(39, w0.m_cPosAmount);
    double total = 0;
    // The probabilities of the 39 candidates are normalised, so they add up to 1 within rounding.
    for (int c = 0; c < 39; ++c) total += w0.m_PosCand[c].m_pProb;
    EXPECT_NEAR(1.0, total, 1e-9);
    EXPECT_GT(w0.m_PosCand[13].m_pProb, 0.9);
    // Candidates stay in id order and are not sorted by probability: slot 38 holds id 38, and slot
    // 13 can be read as "dt" above.
    EXPECT_EQ(38, w0.m_PosCand[38].m_cID);

    // No weight at all: every tag ties and the lowest id wins.
    ASSERT_EQ(0, load_tagger(g2ptool::me_model_member(8, {}), flat_bigram()));
    // Without this the new sentence would be added to the data of the first one.
    eng_.m_TextInfo = {};
    u = words("one ");
    ASSERT_EQ(0, etts::me_pos_tagger(&eng_, u));
    EXPECT_EQ((std::vector<std::string>{"vbd"}), tags(u));
}

TEST_F(EngAnalysis, TagBigramsDecideWhenTheWordsDoNot) {
    // No ME weights: every tag is equally likely for every word, and the bigram table alone
    // picks the path. Each count below would pick another path if the table were read wrong.
    std::vector<int32_t> counts(39, 10);
    counts[29] = 1000;  // "to": a large denominator of transitions from it (the last word has none)
    counts[30] = 0;     // "cd": the smallest count, the start rows' common denominator
    std::vector<std::vector<int32_t>> m(40, std::vector<int32_t>(40, 0));  // m[current][previous]
    m[6][39] = 50;    // a sentence starts with "nn"
    m[39][22] = 500;  // the unused row 39: read as the start it would start with "rb"
    m[13][6] = 80;    // "dt" after "nn"
    m[6][22] = 200;   // "nn" after "rb": read the other way round "rb" would follow "nn"
    m[29][13] = 30;   // "to" after "dt" beats "cd" after "dt" by the shared denominator C[dt];
    m[30][13] = 20;   // divided by its own count instead, "cd" would win
    ASSERT_EQ(0, load_tagger(g2ptool::me_model_member(8, {}), g2ptool::bigram_member(counts, m)));
    TUTTERANCE* u = words("x y z ");
    ASSERT_EQ(0, etts::me_pos_tagger(&eng_, u));
    // The path follows the filled cells: start to 6 with 50, 6 to 13 with 80, then 13 to 29 with
    // 30 against 20 for 13 to 30. The three words have no weights, so their texts play no part.
    EXPECT_EQ((std::vector<std::string>{"nn", "dt", "to"}), tags(u));
}

// Uses the largest word count that is accepted. Had the scores sunk to zero, the tags would tie
// and could no longer follow the words, which is why both ends of the sentence are checked.
TEST_F(EngAnalysis, LongSentenceScoresDoNotUnderflow) {
    // Every word is weakly "nn" except "the"; 255 words multiply far below the double range.
    ASSERT_EQ(0, load_tagger(g2ptool::sample_postag_member({{"the", 13}}, 6), flat_bigram()));
    std::string text;
    // Even positions are "dog" and odd ones "the", so words 1 and 253 must be "dt", while words 0
    // and 254 must be "nn".
    for (int i = 0; i < 255; ++i) text += i % 2 ? "the " : "dog ";
    TUTTERANCE* u = words(text);
    ASSERT_EQ(255, u->m_cWordAmount);
    ASSERT_EQ(0, etts::me_pos_tagger(&eng_, u));
    std::vector<std::string> t = tags(u);
    EXPECT_EQ("nn", t.front());
    EXPECT_EQ("dt", t[1]);
    EXPECT_EQ("dt", t[253]);
    EXPECT_EQ("nn", t.back());
}

// Each copy of a good member gets a single damaged spot, so a refusal can only come from that
// spot.
TEST_F(EngAnalysis, TaggerModelTableIsChecked) {
    std::string good = g2ptool::sample_postag_member({{"the", 13}}, 6);
    std::string backwards = good;
    // This is 1048576, far more than the member's length.
    int32_t big = 1 << 20;
    memcpy(&backwards[4], &big, 4);  // list 1 starts past the member
    std::string past = good;
    past[1939 + 8] = static_cast<char>(216);  // the last template's lists run past the table
    std::string descending = good;
    int32_t early = 2000;
    memcpy(&descending[8], &early, 4);
    for (const std::string* m : {&backwards, &past, &descending}) EXPECT_EQ(12, load_tagger(*m, flat_bigram()));
    // The undamaged member must still load after three refusals, which shows that the damage
    // caused them and that they do not block a later load.
    EXPECT_EQ(0, load_tagger(good, flat_bigram()));
}

// Gives every word one syllable and every phone the same break mark, so the differences between
// the levels come from generate_phrase alone.
TEST_F(EngAnalysis, PhraseLevelsFromBreakMarks) {
    TUTTERANCE* u = words("a b c d e f g ");
    for (Element* w = u->m_pWord; w; w = w->m_pNext) syllable(u, w, {"ah"}, 0);
    // The mark is an int16 reached through an untyped pointer, so it has to be written with
    // exactly that width.
    for (Element* ph = u->m_pPhone; ph; ph = ph->m_pNext) *static_cast<int16_t*>(ph->m_Content.m_pPhoneContent->m_pProsody) = 2;
    ASSERT_EQ(0, etts::generate_phrase(u));
    std::string levels;
    for (Element* s = u->m_pSyllable; s; s = s->m_pNext) levels += std::to_string(s->m_Content.m_pSylContent->m_cPauseType);
    EXPECT_EQ("2232324", levels);
    // Read from the levels 2, 2, 3, 2, 3, 2, 4: all seven are at least 2 and end a minor phrase,
    // three are at least 3 and end a major phrase, and the single 4 ends the sentence.
    EXPECT_EQ(7, u->m_cMinorPhraseAmount);
    EXPECT_EQ(3, u->m_cMajorPhraseAmount);
    EXPECT_EQ(1, u->m_cSentenceAmount);

    testing::internal::CaptureStdout();
    EXPECT_EQ(21, etts::eng_crf_phrase(&eng_, nullptr));
    // Position 0 means that the message is the first thing printed.
    EXPECT_EQ(0u, testing::internal::GetCapturedStdout().find("ERROR [+21] CrfPhrase"));

    TUTTERANCE* bare = words("x ");
    EXPECT_EQ(8, etts::eng_crf_phrase(&eng_, bare)) << "a last word without phones";
}

// The phrase model as the loader takes it from a combined resource block.
struct PhraseModel {
    etts::THANDLE handle = nullptr;
    // Stays -1 unless the loader has run, so a test has to check rc before it uses the handle.
    int rc = -1;
    explicit PhraseModel(const std::vector<g2ptool::MeFeature>& features) {
        g2ptool::EnTextResBlock b = g2ptool::en_text_res_block("lexicon", "pos", "bigram",
                                                                g2ptool::me_model_member(36, features), "lts");
        etts::ENTEXTRES res;
        // The copy below is bytewise, so the two layouts must at least agree in size.
        static_assert(sizeof res == sizeof b.fields, "ten fields");
        memcpy(&res, b.fields, sizeof res);
        rc = etts::me_phrase_initial(b.data.data(), &res, &handle);  // the block may go: the model is a copy
    }
    // The handle dies with this object, so lib_.m_hMEPphrase must not be used once the object is
    // gone.
    ~PhraseModel() { etts::me_phrase_free(handle); }
};

TEST_F(EngAnalysis, PhraseModelLoadsFromTheResourceBlock) {
    // The number of blocks in use serves as a leak check: it must be higher while the model is
    // loaded and back at this value after each free or refused load.
    const uint32_t before = stack_->my_text_eng_init_mem_block_manage.my_used_list.u_cur_used_list_cnt;
    {
        PhraseModel m({{2, "w0_big_1", 5.0f}});
        ASSERT_EQ(0, m.rc);
        auto* me = static_cast<etts::ME_t*>(m.handle);
        EXPECT_EQ(36, me->nFeatureNumber);
        EXPECT_EQ(215, me->nFileListNumber);
        // The list table in the record has to match the first bytes of the model's own buffer.
        EXPECT_EQ(0, memcmp(&me->m_pFileList, me->buf, sizeof me->m_pFileList));
        EXPECT_LT(before, stack_->my_text_eng_init_mem_block_manage.my_used_list.u_cur_used_list_cnt);
    }
    EXPECT_EQ(before, stack_->my_text_eng_init_mem_block_manage.my_used_list.u_cur_used_list_cnt);

    // Short regions and lists outside the region are refused; nothing is kept.
    std::string model = g2ptool::me_model_member(36, {{2, "w0_big_1", 5.0f}});
    std::string outside = model;
    // Replaces the start of list 1 by 1048576, well outside the region.
    int32_t far = 1 << 20;
    memcpy(&outside[4], &far, 4);
    for (const std::string& region : {model.substr(0, 2011), outside}) {
        g2ptool::EnTextResBlock b = g2ptool::en_text_res_block("", "", "", region, "");
        etts::ENTEXTRES res;
        memcpy(&res, b.fields, sizeof res);
        etts::THANDLE h = nullptr;
        EXPECT_EQ(12, etts::me_phrase_initial(b.data.data(), &res, &h));
        // A refused load must leave the caller's handle null, so there is nothing to free.
        EXPECT_EQ(nullptr, h);
    }
    etts::THANDLE h = nullptr;
    etts::ENTEXTRES res{};
    EXPECT_EQ(12, etts::me_phrase_initial(nullptr, &res, &h));
    // Freeing a null handle is a success, which PhraseModel relies on when its load has failed.
    EXPECT_EQ(0, etts::me_phrase_free(nullptr));
    EXPECT_EQ(before, stack_->my_text_eng_init_mem_block_manage.my_used_list.u_cur_used_list_cnt);
}

TEST_F(EngAnalysis, MaximumEntropyPhrasingTemplates) {
    // "world" (the third word) is the only word whose context gives each template's string;
    // every word has its own tag and syllable count.
    struct Row {
        // A feature string names positions relative to the word: w_2 is two words before, w0 the
        // word itself, w2 two after. The letter w stands for the text, p for the tag and l for the
        // syllable count. The last digit is the outcome, 1 for a break. For "world", l_2_1 is
        // "hello" with one syllable, and two words after it lies beyond the sentence, which reads
        // END or a count of 0.
        int templ;
        const char* feature;
    } rows[] = {
        {0, "w_2_hello_1"}, {1, "w_1_big_1"}, {2, "w0_world_1"}, {3, "w1_end_1"}, {4, "w2_END_1"},
        {5, "w_2_hello_w_1_big_1"}, {6, "w_1_big_w0_world_1"}, {7, "w0_world_w1_end_1"}, {8, "w1_end_w2_END_1"},
        {9, "p_2_dt_1"}, {10, "p_1_nn_1"}, {11, "p0_vb_1"}, {12, "p1_jj_1"}, {13, "p2_END_1"},
        {14, "p_2_dt_p_1_nn_1"}, {15, "p_1_nn_p0_vb_1"}, {16, "p0_vb_p1_jj_1"}, {17, "p1_jj_p2_END_1"},
        {18, "l_2_1_1"}, {19, "l_1_2_1"}, {20, "l0_3_1"}, {21, "l1_4_1"}, {22, "l2_0_1"},
        {23, "l_2_1_l_1_2_1"}, {24, "l_1_2_l0_3_1"}, {25, "l0_3_l1_4_1"}, {26, "l1_4_l2_0_1"},
        {27, "p_2_dt_l_2_1_1"}, {28, "p_1_nn_l_1_2_1"}, {29, "p0_vb_l0_3_1"}, {30, "p1_jj_l1_4_1"},
        {31, "p2_END_l2_0_1"},
        {32, "p_2_dt_l_2_1_p_1_nn_l_1_2_1"}, {33, "p_1_nn_l_1_2_p0_vb_l0_3_1"}, {34, "p0_vb_l0_3_p1_jj_l1_4_1"},
        {35, "p1_jj_l1_4_p2_END_l2_0_1"},
    };
    static const char* const tags[] = {"dt", "nn", "vb", "jj"};
    auto levels = [&](const std::vector<g2ptool::MeFeature>& features) {
        // A new model is built for each call, so that exactly one weighted feature, or none, is in
        // force.
        PhraseModel m(features);
        EXPECT_EQ(0, m.rc);
        lib_.m_hMEPphrase = m.handle;
        TUTTERANCE* u = words("hello big world end ");
        int i = 0;
        for (Element* w = u->m_pWord; w; w = w->m_pNext, ++i) {
            tag(w, tags[i]);
            // Word i gets i + 1 syllables, 1 to 4, so that each count names one word only.
            for (int k = 0; k <= i; ++k) syllable(u, w, {"ah"}, 1);
        }
        EXPECT_EQ(0, etts::me_phrase(&eng_, u));
        // The model is destroyed when the lambda returns, so the library must let go of it first.
        lib_.m_hMEPphrase = nullptr;
        std::string out;
        for (Element* s = u->m_pSyllable; s; s = s->m_pNext) out += std::to_string(s->m_Content.m_pSylContent->m_cPauseType);
        return out;
    };
    // Syllable levels of the four words (1, 2, 3 and 4 syllables): a break after "world" is the 2.
    ASSERT_EQ("1101001004", levels({})) << "without weights no break";
    // Each string is tried twice, under its own template and under the next one, where template 35
    // wraps round to 0. The second try must change nothing, which shows that the template number
    // is part of the lookup.
    for (const Row& r : rows) {
        EXPECT_EQ("1101021004", levels({{r.templ, r.feature, 5.0f}})) << r.templ << " " << r.feature;
        // The same string under a neighbouring template is not looked up there.
        EXPECT_EQ("1101001004", levels({{(r.templ + 1) % 36, r.feature, 5.0f}})) << r.templ << " " << r.feature;
    }
}

TEST_F(EngAnalysis, MaximumEntropyPhrasing) {
    // Every word is "nn" with one syllable, so the two features ending in 0 give each word 1.5
    // against a break. "big" has 5.0 and 0.1 for one and breaks; "hello" has only 0.1 and does
    // not.
    PhraseModel m({{2, "w0_big_1", 5.0f}, {12, "p0_nn_0", 1.0f}, {20, "l0_1_0", 0.5f}, {35, "p1_nn_l1_1_p2_nn_l2_1_1", 0.1f}});
    ASSERT_EQ(0, m.rc);
    lib_.m_hMEPphrase = m.handle;
    TUTTERANCE* u = words("hello big world end ");
    for (Element* w = u->m_pWord; w; w = w->m_pNext) {
        tag(w, "nn");
        syllable(u, w, {"ah"}, 1);
    }
    ASSERT_EQ(0, etts::me_phrase(&eng_, u));
    std::string levels;
    for (Element* s = u->m_pSyllable; s; s = s->m_pNext) levels += std::to_string(s->m_Content.m_pSylContent->m_cPauseType);
    EXPECT_EQ("1214", levels);
    // The levels 2 and 4 each end a minor phrase, so "hello big" and "world end" are counted.
    EXPECT_EQ(2, u->m_cMinorPhraseAmount);

    TUTTERANCE* extra = words("a b ");
    // The chain still holds two words, so the stated amount is now too small; the call has to
    // notice this rather than run past its count.
    extra->m_cWordAmount = 1;
    EXPECT_EQ(-1, etts::me_phrase(&eng_, extra)) << "a chain longer than the word count";
    testing::internal::CaptureStdout();
    EXPECT_EQ(21, etts::me_phrase(nullptr, u));
    EXPECT_EQ(0u, testing::internal::GetCapturedStdout().find("ERROR [+21] me_phrase"));
    lib_.m_hMEPphrase = nullptr;
}

TEST_F(EngAnalysis, OneWordLabelsMatchTheBackEndFormat) {
    TUTTERANCE* u = words("hi ");
    tag(u->m_pWord, "uh");
    syllable(u, u->m_pWord, {"hh", "ay"}, 1);
    // Two phones in one syllable are the smallest complete tree, small enough to compare whole
    // labels.
    ASSERT_EQ(0, label(u));
    std::vector<std::string> l = texts(u->m_pPhone);
    // The two spoken phones plus a pause at each end.
    ASSERT_EQ(4u, l.size());
    // A label opens with five phones, two before, the current one and two after, where X means
    // that there is none. The first pause thus has X^X in front and "hh" and "ay" behind it. After
    // the exclamation mark comes the place in the syllable from both ends: "hh" has 1_2, "ay" has
    // 2_1 and a pause 0_0.
    EXPECT_EQ("X^X-sil+hh=ay!0_0/A:0_0_0/B:0-0-0@0-0&0-0#0-0$0-0!0-0;0-0|X/C:1+0+2/D:X_0/E:X+0@0+0&0+0#0+0/F:uh_1/G:0_0/"
              "H:0=0@0=0|X/I:1_1/J:1+1-1",
              l[0]);
    EXPECT_EQ("X^sil-hh+ay=sil!1_2/A:0_0_0/B:1-0-2@1-1&1-1#1-1$0-0!1-1;1-1|ay/C:0+0+0/D:X_0/E:uh+1@1+1&0+0#1+1/F:X_0/"
              "G:0_0/H:1=1@1=1|X/I:0_0/J:1+1-1",
              l[1]);
    EXPECT_EQ(0u, l[2].find("sil^hh-ay+sil=X!2_1/"));
    EXPECT_EQ(0u, l[3].find("hh^ay-sil+X=X!0_0/A:1_0_2/B:0-0-0@"));
    EXPECT_EQ(4, u->m_uPhoneAmount);
    EXPECT_EQ(4, u->m_pSentence->m_uPhoneAmount);
    EXPECT_EQ(3, u->m_pMajorPhrase->m_uSyllableAmount) << "two phones and the opening pause";
    for (Element* ph = u->m_pPhone; ph; ph = ph->m_pNext) EXPECT_EQ(u->m_pSyllable, ph->m_pParent);
    // The opening pause has no syllable before it, so it becomes the first child of the syllable
    // that follows.
    EXPECT_EQ(u->m_pPhone, u->m_pSyllable->m_pChild);
}

// The vowel of "the" depends on the next word: before "apple", which starts with a vowel, "ah"
// turns into "iy"; before "pear" and at the end of the sentence it stays "ah".
TEST_F(EngAnalysis, PausesAtBreaksAndTheBeforeVowels) {
    TUTTERANCE* u = words("the apple the pear the ");
    const std::vector<std::vector<std::string>> prons = {{"dh", "ah"}, {"ae", "p", "l"}, {"dh", "ah"}, {"p", "eh", "r"}, {"dh", "ah"}};
    size_t i = 0;
    for (Element* w = u->m_pWord; w; w = w->m_pNext, ++i) {
        tag(w, i % 2 ? "nn" : "dt");
        syllable(u, w, prons[i], i % 2);
    }
    ASSERT_EQ(0, etts::post_lts(u));
    std::vector<std::string> ph = texts(u->m_pPhone);
    EXPECT_EQ((std::vector<std::string>{"dh", "iy", "ae", "p", "l", "dh", "ah", "p", "eh", "r", "dh", "ah"}), ph);
    // Breaks after "apple" and "pear".
    Element* apple_last = u->m_pWord->m_pNext->m_pNext->m_pChild->m_pChild->m_pPrev;
    Element* pear_last = u->m_pWord->m_pNext->m_pNext->m_pNext->m_pNext->m_pChild->m_pChild->m_pPrev;
    *static_cast<int16_t*>(apple_last->m_Content.m_pPhoneContent->m_pProsody) = 2;
    *static_cast<int16_t*>(pear_last->m_Content.m_pPhoneContent->m_pProsody) = 2;
    ASSERT_EQ(0, label(u));
    const int phones = 12;
    // Each minor phrase ends in a pause and one more opens the sentence: 12 phones, 3 phrases and
    // 1 give 16.
    EXPECT_EQ(phones + u->m_cMinorPhraseAmount + 1, u->m_uPhoneAmount);
    std::vector<std::string> names;
    // By now m_szDesc holds the label, so the phone's own name has to be read from m_Pron.
    for (Element* e = u->m_pPhone; e; e = e->m_pNext) names.push_back(e->m_Content.m_pPhoneContent->m_Pron.m_szDesc);
    EXPECT_EQ((std::vector<std::string>{"sil", "dh", "iy", "ae", "p", "l", "sp", "dh", "ah", "p", "eh", "r", "sp", "dh",
                                        "ah", "sil"}),
              names);
    Element* sp = u->m_pPhone;
    // Six steps from the opening pause lead past dh, iy, ae, p and l to the short pause after
    // "apple".
    for (int k = 0; k < 6; ++k) sp = sp->m_pNext;
    // A pause has zeros in its own syllable group B and X as its vowel, while the neighbours are
    // still described: the next syllable has 2 phones, and the word before is tagged "nn".
    EXPECT_NE(std::string::npos, std::string(sp->m_szDesc).find("/B:0-0-0@0-0&0-0#0-0$0-0!0-0;0-0|X/C:0+0+2/D:nn_1/")) << sp->m_szDesc;
    EXPECT_EQ(u->m_pWord->m_pNext->m_pChild, sp->m_pParent) << "a pause belongs to the syllable before it";
    // "ae p l": the syllable's first label vowel stands on its last phone too.
    EXPECT_NE(std::string::npos, std::string(sp->m_pPrev->m_szDesc).find("|ae/C:")) << sp->m_pPrev->m_szDesc;
}

TEST_F(EngAnalysis, SyllableLimitsAndBadArguments) {
    TUTTERANCE* u = words("long ");
    tag(u->m_pWord, "nn");
    // A syllable of 25 phones must be refused with an error code and not written past its limit;
    // the 15 vowels below test a syllable that is shorter but still refused.
    syllable(u, u->m_pWord, std::vector<std::string>(25, "t"), 1);
    EXPECT_EQ(2, label(u));
    TUTTERANCE* vowels = words("v ");
    syllable(vowels, vowels->m_pWord, std::vector<std::string>(15, "ah"), 1);
    EXPECT_EQ(2, label(vowels));
    testing::internal::CaptureStdout();
    EXPECT_EQ(21, etts::eng_phoneme(&lib_, nullptr, stack_));
    // This word was given no syllables, so there is nothing to label, and the result is the same
    // code as for a null utterance.
    EXPECT_EQ(21, etts::eng_phoneme(&lib_, words("x "), stack_));
    etts::ENLABELHANDLE none{};
    EXPECT_EQ(21, etts::eng_label_to_str(&none, nullptr, stack_));
    // One capture covers the three failing calls above, so the messages are searched for anywhere
    // in the log.
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, log.find("ERROR [+21] eng_phoneme"));
    EXPECT_NE(std::string::npos, log.find("ERROR [+21] eng_label_to_str"));
    // "el" and "em" count as vowels although they are spelled like consonants. A feature number
    // outside the table or an empty phone name gives 0 instead of a feature character.
    EXPECT_EQ('+', etts::get_phone_feat("el", etts::PhoneSetFeatType_VC));
    EXPECT_EQ(0, etts::get_phone_feat("el", 8));
    EXPECT_EQ(0, etts::get_phone_feat("", 0));
    EXPECT_TRUE(etts::is_vowel_eng("em"));
    EXPECT_FALSE(etts::is_vowel_eng("iu"));
}

}  // namespace
