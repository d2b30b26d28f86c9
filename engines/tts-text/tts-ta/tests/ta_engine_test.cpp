/*
 * Drives the analysis stage on a small dictionary, a tag table and a hand-made CRF, packed into a
 * temporary archive. Records go through ProcessUtt, where type 2 takes the dictionary road, 1 the
 * lattice and 0 the CRF, and come back with readings, tags and word ends. Steps of that path are
 * also called alone: building the sentence, cutting it into chunks, tagging, filling in readings
 * and the repair passes. Tests that need data call load_engine first; the engine is freed after
 * each test.
 */
#include <cstring>

#include "crf_model_writer.h"
#include "polyphone_tbl.h"
#include "ta_engine.h"
#include "ta_fixture.h"
#include "tts_text.h"

namespace {

using etts::TAEngine;
using etts::Utterance_syllable;
using tatest::gbk;
using V = std::vector<std::string>;

// Every single character the tests use has an entry, so that the repair pass keeps words whole.
std::vector<std::string> dict_lines() {
    // Some values are a frequency plus a name bit: 16389 is 16384 + 5, 65541 is 65536 + 5 and
    // 131077 is 131072 + 5. 行 has two readings with the counts n1v9, so a test can see which one
    // is picked; 空 is a word without a reading.
    return {"中\t5\tzhong1+n|n5",
            "国\t5\tguo2+n|n5",
            "中国\t20\tzhong1guo2+ns|ns9",
            "人\t5\tren2+n|n5",
            "民\t5\tmin2+n|n5",
            "人民\t20\tren2min2+n|n9",
            "银\t5\tyin2+n|n5",
            "行\t5\thang2+n+xing2+v|n1v9",
            "银行\t20\tyin2hang2+n|n9",
            "工\t5\tgong1+n|n5",
            "作\t5\tzuo4+v|v5",
            "员\t5\tyuan2+n|n5",
            "工作人员\t20\tgong1zuo4ren2yuan2+n|n9",
            "好\t5\thao3+a|a9",
            "王\t16389\twang2+nr|nr5",
            "小\t65541\txiao3+a|a5",
            "明\t131077\tming2+a|a5",
            "空\t1\t0+0|a1"};
}

// A CRF that gives every character the label of its lattice state; with a character given,
// that character is labelled a word of its own.
std::string identity_crf(const std::string& alone = "") {
    // With all 16 transitions zero, a character's label depends on the features alone. U00 looks
    // at column 1 of the current row, the lattice state, and each state adds 2.0 to the label of
    // the same name.
    tatool::CrfModelSpec spec;
    spec.feature_dim = 2;
    spec.labels = {"L", "M", "R", "S"};
    spec.templates = {"U00:%x[0,1]", "B"};
    spec.transitions.assign(16, 0);
    const char* states[4] = {"L", "M", "R", "S"};
    for (int i = 0; i < 4; ++i) {
        std::vector<int16_t> w(4, 0);
        w[i] = tatool::crf_weight_code(2.0);
        spec.features.push_back({0, states[i], w});
    }
    // U01 looks at the character itself and goes in before B, which makes it template 1. Its 3.0
    // for S outweighs the 2.0 of the lattice state.
    if (!alone.empty()) {
        spec.templates.insert(spec.templates.begin() + 1, "U01:%x[0,0]");
        spec.features.push_back({1, alone, {0, 0, 0, tatool::crf_weight_code(3.0)}});
    }
    return tatool::build_crf_model(spec);
}

class TaEngineTest : public tatest::TaData {
protected:
    // This also runs after tests that loaded nothing, so freeing an empty engine has to work.
    void TearDown() override {
        ta_.ta_engine_free();
        TaData::TearDown();
    }
    // The CRF member is optional: ta_initial succeeds without it and only the flag tells. A failed
    // ASSERT in here leaves this helper, not the calling test.
    void load_engine(bool crf, const std::string& alone = "") {
        std::vector<ettstool::ArchiveMember> m = {{"seg.gbk.dict", seg_member(dict_lines()), false},
                                                  {"trans_tag_freq", tag_member(), false}};
        if (crf) m.push_back({"crf.model", identity_crf(alone), false});
        write_archive("text.dat", m);
        ASSERT_TRUE(ta_.ta_initial("text.dat", 0));
        ASSERT_EQ(crf, ta_.is_ta_exist_crf_model());
    }
    // Record 0, then one record per character; "，" attaches code 2 to the character before.
    static std::vector<Utterance_syllable> records(const std::string& utf8_text) {
        // Record 0 has no character of its own and takes signs that stand before the first one. A
        // GBK character uses two bytes; an ASCII one gets a forced reading, because the test
        // dictionary has none for it.
        std::string g = gbk(utf8_text);
        std::vector<Utterance_syllable> r(1);
        memset(&r[0], 0, sizeof r[0]);
        for (size_t i = 0; i < g.size();) {
            if (g.compare(i, 2, "\xA3\xAC") == 0) {
                r.back().puncArr[r.back().nPunc++] = 2;
                i += 2;
                continue;
            }
            Utterance_syllable s;
            memset(&s, 0, sizeof s);
            if (static_cast<unsigned char>(g[i]) < 0x80) {
                s.letter = g[i];
                snprintf(s.zhuyin, sizeof s.zhuyin, "ei1");
                s.zyType = etts::ZY_TN_FORCE;
                i += 1;
            } else {
                s.syllable[0] = g[i];
                s.syllable[1] = g[i + 1];
                i += 2;
            }
            r.push_back(s);
        }
        return r;
    }
    std::vector<pos_token_t> tokens(size_t n) {
        std::vector<pos_token_t> t(n);
        memset(static_cast<void*>(t.data()), 0, sizeof(pos_token_t) * n);
        return t;
    }
    TAEngine ta_;
};

TEST_F(TaEngineTest, DictionaryRoadWritesReadingsTagsAndWordEnds) {
    load_engine(false);
    std::vector<Utterance_syllable> r = records("中国人，好");
    snprintf(r[3].zhuyin, sizeof r[3].zhuyin, "ren4");
    r[3].zyType = etts::ZY_TN_FORCE;
    ASSERT_TRUE(ta_.ProcessUtt(r.data(), static_cast<int>(r.size()), 2));
    EXPECT_STREQ("zhong1", r[1].zhuyin);
    // A reading taken from a word of several syllables is marked differently from that of a
    // one-syllable word, which 好 shows below.
    EXPECT_EQ(etts::ZY_TA_DICT_WORD, r[1].zyType);
    EXPECT_STREQ("guo2", r[2].zhuyin);
    EXPECT_STREQ("ren4", r[3].zhuyin);  // forced: kept, but tagged by the analyser
    EXPECT_EQ(etts::ZY_TN_FORCE, r[3].zyType);
    EXPECT_STREQ("n", r[3].tagStr);
    EXPECT_STREQ("hao3", r[4].zhuyin);
    EXPECT_EQ(etts::ZY_TA_DICT_SYLL, r[4].zyType);
    EXPECT_STREQ("ns", r[1].tagStr);
    EXPECT_EQ(etts::TAG_TA_DICT, r[1].tagType);
    // Index 0 is not checked. 中国 is one word, so 中 has no word end, while 国, 人 and 好 each close a
    // word; the comma after 人 does not raise its value.
    int pause[] = {0, 0, 1, 1, 1};
    int syntax[] = {0, 0, 1, 1, 1};
    for (int i = 1; i < 5; ++i) {
        EXPECT_EQ(pause[i], r[i].pauseType) << i;
        EXPECT_EQ(syntax[i], r[i].syntaxType) << i;
        EXPECT_EQ(r[i].pauseType, r[i].pauseType_ta) << i;
    }
    // The lattice road gives the same words here.
    std::vector<Utterance_syllable> l = records("中国人，好");
    // This run gets fresh records because the one before has written its results into r.
    ASSERT_TRUE(ta_.ProcessUtt(l.data(), static_cast<int>(l.size()), 1));
    EXPECT_STREQ("ren2", l[3].zhuyin);
    EXPECT_EQ(etts::ZY_TA_DICT_SYLL, l[3].zyType);
    // Type 3 names no road and is refused.
    EXPECT_FALSE(ta_.ProcessUtt(l.data(), static_cast<int>(l.size()), 3));
}

TEST_F(TaEngineTest, RefusesContradictoryReadingFlags) {
    load_engine(false);
    std::vector<Utterance_syllable> r = records("中国");
    // Flag and reading must go together: a forced flag needs a reading, and in the next case a
    // reading needs a flag.
    r[1].zyType = etts::ZY_TN_FORCE;  // no reading
    EXPECT_FALSE(ta_.ProcessUtt(r.data(), static_cast<int>(r.size()), 2));
    r = records("中国");
    snprintf(r[2].zhuyin, sizeof r[2].zhuyin, "guo2");  // a reading without the flag
    EXPECT_FALSE(ta_.ProcessUtt(r.data(), static_cast<int>(r.size()), 2));
    r = records("犇");  // no reading for a character of a word without entry
    EXPECT_FALSE(ta_.ProcessUtt(r.data(), static_cast<int>(r.size()), 2));
}

TEST_F(TaEngineTest, LongRunsAreCutAfterFifteenSyllables) {
    load_engine(false);
    std::vector<Utterance_syllable> r = records("abcdefghijklmnopqrst");
    // The twenty letters form one run, cut after 15, so word ends fall on 15 and on the last. The
    // phrase pause set here beforehand must come out as 1 like the other word ends.
    r[15].pauseType = etts::PAUSE_PHRASE;
    ASSERT_TRUE(ta_.ProcessUtt(r.data(), static_cast<int>(r.size()), 2));
    for (int i = 1; i <= 20; ++i) {
        int want = (i == 15 || i == 20) ? 1 : 0;
        EXPECT_EQ(want, r[i].syntaxType) << i;
        EXPECT_EQ(want, r[i].pauseType) << i;
        EXPECT_EQ(want, r[i].pauseType_ta) << i;
    }
}

TEST_F(TaEngineTest, BuildsTheAnalysisSentence) {
    etts::UtteranceTA u;
    std::vector<Utterance_syllable> r = records("中W国好");
    // W is read with three syllables: the further records hold the negated letter.
    Utterance_syllable extra = r[2];
    extra.letter = etts::continued_letter('W');
    // After this 中 is record 1, W takes 2 to 4, 国 is 5 and 好 is 6.
    r.insert(r.begin() + 3, 2, extra);
    r[0].puncArr[r[0].nPunc++] = 10;  // an opening quote before the sentence
    // A forced pause without a sign becomes 、 in the sentence, while 好 has its own comma and gets
    // nothing extra. The codes 16 and 17 given to 中 leave no trace in the sentence.
    r[5].pauseType = etts::PAUSE_INTONATION_PHRASE_FORCE;
    r[6].pauseType = etts::PAUSE_INTONATION_PHRASE_FORCE;
    r[6].puncArr[r[6].nPunc++] = 2;
    r[1].puncArr[r[1].nPunc++] = 16;
    r[1].puncArr[r[1].nPunc++] = 17;
    char sentence[1024];
    int idx[1024];
    // The opening quote, 中, the bracket, W, 国, the pause mark, 好 and the comma make eight units.
    // Type 0 leaves out the bracket before the letter and gives seven.
    ASSERT_EQ(8, u.Utterance2TA(r.data(), static_cast<int>(r.size()), sentence, idx, 2));
    EXPECT_EQ(gbk("“中[W国、好，"), sentence);
    // The index holds byte offsets: the quote takes 0 and 1, 中 2 and 3, the bracket 4. The three
    // records of W share offset 5, and 国 follows at 6.
    EXPECT_EQ(2, idx[1]);
    EXPECT_EQ(5, idx[2]);
    EXPECT_EQ(5, idx[3]);
    EXPECT_EQ(5, idx[4]);
    EXPECT_EQ(6, idx[5]);
    ASSERT_EQ(7, u.Utterance2TA(r.data(), static_cast<int>(r.size()), sentence, idx, 0));
    EXPECT_EQ(gbk("“中W国、好，"), sentence);
    // Too long for the 1023-byte sentence.
    std::vector<Utterance_syllable> big = records(std::string(512 * 3, 'x').substr(0, 0));
    // 512 characters of two bytes make 1024 bytes, one more than fits beside the terminator.
    for (int i = 0; i < 512; ++i) big.push_back(records("中")[1]);
    EXPECT_EQ(-1, u.Utterance2TA(big.data(), static_cast<int>(big.size()), sentence, idx, 2));
    big.resize(513);
    // 1025 is one past the record limit. The array holds just 513, so the call has to give up
    // before it reads beyond them.
    EXPECT_EQ(-1, u.Utterance2TA(big.data(), 1025, sentence, idx, 2));
}

TEST_F(TaEngineTest, TagAndWordServices) {
    load_engine(false);
    std::vector<pos_token_t> t = tokens(8);
    std::string s = gbk("银行好");
    ASSERT_EQ(2, ta_.Tag(s.c_str(), t.data(), 8, 2));
    EXPECT_EQ(gbk("银行"), t[0].buffer);
    // Offsets count bytes, so 好 starts at 4, behind the two characters of 银行.
    EXPECT_EQ(4u, t[1].offset);
    EXPECT_STREQ("yin2hang2", t[0].pinyin);
    // Failure is told by 0, not by a list cut to the slots given.
    EXPECT_EQ(0, ta_.Tag(s.c_str(), t.data(), 1, 2));  // more words than slots
    EXPECT_EQ(0, ta_.Tag(s.c_str(), t.data(), 8, 3));
    std::string letters(300, 'a');
    EXPECT_EQ(0, ta_.Tag(letters.c_str(), t.data(), 8, 2));  // a term of 256 bytes or more
    // GetWdEntry is given no size, so the caller must provide room for the entry text; 0+0| needs
    // five bytes with its NUL.
    char entry[8];
    EXPECT_EQ(ta_.ta_get_word_index(gbk("空").c_str()), ta_.GetWdEntry(gbk("空").c_str(), entry));
    EXPECT_STREQ("0+0|", entry);
    EXPECT_EQ(-1, ta_.GetWdEntry(gbk("犇").c_str(), entry));
    EXPECT_STREQ("", entry);
    // The normaliser's table entry.
    etts_analyser_ops ops{};
    etts_fill_analyser_ops(&ops);
    ASSERT_NE(nullptr, ops.ta_get_word_index);
    EXPECT_EQ(ta_.ta_get_word_index(gbk("中国").c_str()), ops.ta_get_word_index(&ta_, gbk("中国").c_str()));
    EXPECT_EQ(0, ops.is_ta_exist_crf_model(&ta_));
    EXPECT_EQ(2, ops.Tag(&ta_, s.c_str(), t.data(), 8, 2));
    // Through the table a null analyser gives 0.
    EXPECT_EQ(0, ops.ta_initial(nullptr, "text.dat", 0));
    EXPECT_NE(nullptr, ops.dyz_create);  // the polyphone engine's entries too
    EXPECT_NE(nullptr, ops.dyz_process_utt);
    // The rule table's text form asks the dictionary whether a word is one of its own.
    etts::PolyphoneTbl tbl;
    EXPECT_TRUE(tbl.inTBL(&ta_, gbk("银行").c_str()));
    EXPECT_FALSE(tbl.inTBL(&ta_, gbk("空").c_str()));     // not longer than 3 bytes
    EXPECT_FALSE(tbl.inTBL(&ta_, gbk("空空").c_str()));   // not in the dictionary
    EXPECT_TRUE(tbl.Correct((gbk("银行") + "/n/yin2hang2").c_str(), &ta_));
}

TEST_F(TaEngineTest, ReadsWordsWithoutEntryCharacterByCharacter) {
    load_engine(false);
    std::vector<pos_token_t> t = tokens(1);
    std::string w = gbk("王小明");
    snprintf(t[0].buffer, sizeof t[0].buffer, "%s", w.c_str());
    t[0].length = static_cast<uint32_t>(w.size());
    // The token comes in with an empty reading and 王小明 has no entry, so the readings of its three
    // characters are joined.
    ASSERT_TRUE(ta_.UpdatePinyin(t.data(), 1, 2));
    EXPECT_STREQ("wang2xiao3ming2", t[0].pinyin);
    std::string many;
    for (int i = 0; i < 170; ++i) many += gbk("行");
    // 254 bytes are 127 whole characters, so the cut splits none and the word stays below 256
    // bytes. 行 is then read xing2, the reading listed with v, whose count is 9 against 1 for n.
    snprintf(t[0].buffer, sizeof t[0].buffer, "%s", many.substr(0, 254).c_str());
    t[0].length = 254;
    // A reading left in the token would be taken as the word's own, which the next case does on
    // purpose.
    t[0].pinyin[0] = 0;
    ASSERT_TRUE(ta_.UpdatePinyin(t.data(), 1, 1));
    EXPECT_EQ(0, strncmp(t[0].pinyin, "xing2xing2", 10)) << t[0].pinyin;
    // A dictionary reading is cut to the word's syllables.
    snprintf(t[0].buffer, sizeof t[0].buffer, "%s", gbk("行").c_str());
    t[0].length = 2;
    snprintf(t[0].pinyin, sizeof t[0].pinyin, "xing2hang2");
    ASSERT_TRUE(ta_.UpdatePinyin(t.data(), 1, 2));
    EXPECT_STREQ("xing2", t[0].pinyin);
    snprintf(t[0].buffer, sizeof t[0].buffer, "%s", gbk("银行").c_str());
    t[0].length = 4;
    // One syllable for two characters is not filled up from the single characters; a reading that
    // is too short fails.
    snprintf(t[0].pinyin, sizeof t[0].pinyin, "yin2");
    EXPECT_FALSE(ta_.UpdatePinyin(t.data(), 1, 2));
}

TEST_F(TaEngineTest, DomainDictionariesByPath) {
    load_engine(false);
    write_archive("dom.dat", {{"seg.gbk.dict", seg_member({"银行家\t1\tyin2hang2jia1+n|n1"}), false}});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const std::string too_long(115, 'd');
    // Archive and member names are joined by a colon, so a prefix may not hold one. An empty
    // prefix, one with a control character and one of 115 bytes are refused as well, by loading
    // and deleting alike.
    for (const char* bad : {"", "a:b", "a\x01", too_long.c_str()}) {
        EXPECT_FALSE(ta_.ta_initial(bad, 1)) << bad;
        EXPECT_FALSE(ta_.ta_engine_del_dict(bad)) << bad;
    }
    EXPECT_FALSE(ta_.ta_engine_del_dict(nullptr));
    // The two streams are joined so that the check does not depend on which one gets the message.
    std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, log.find("ERROR")) << log;
    // The refused prefixes have left the main dictionary alone on the stack.
    EXPECT_EQ(1, ta_.wdSeg.ta_get_dict()->GetSize());
    ASSERT_TRUE(ta_.ta_initial("dom.dat", 1));
    // Loading the same path twice stacks it twice. Each delete takes one copy off, so two deletes
    // succeed and the third fails.
    ASSERT_TRUE(ta_.ta_initial("dom.dat", 1));
    EXPECT_EQ(3, ta_.wdSeg.ta_get_dict()->GetSize());
    EXPECT_GE(ta_.ta_get_word_index(gbk("银行家").c_str()), 0);
    EXPECT_TRUE(ta_.ta_engine_del_dict("dom.dat"));
    EXPECT_EQ(2, ta_.wdSeg.ta_get_dict()->GetSize());
    EXPECT_EQ(-1, ta_.ta_get_word_index(gbk("银行家").c_str()));  // the second copy added nothing
    EXPECT_TRUE(ta_.ta_engine_del_dict("dom.dat"));
    EXPECT_FALSE(ta_.ta_engine_del_dict("dom.dat"));
}

TEST_F(TaEngineTest, ChunksOfTheCrfInput) {
    std::string s = gbk("中国ABC银行，。好（“人");
    std::vector<etts::sent_chunk_msg> c(s.size() + 10);
    // 中国 takes bytes 0 to 3, ABC 4 to 6 and 银行 7 to 10. Seven chunks come from the text itself; a
    // closing sign and the end chunk are added after 人.
    int n = etts::crf_sword_analysis_sent(&s[0], c.data(), static_cast<int>(c.size()), 1);
    ASSERT_EQ(9, n);
    int types[] = {0, 3, 0, 1, 0, 1, 0, 1, 4};
    for (int i = 0; i < n; ++i) EXPECT_EQ(types[i], c[i].chunk_type) << i;
    EXPECT_EQ(etts::PAUSE_TYPE, c[3].sign_type);  // "，。" is one run
    EXPECT_EQ(etts::SMALL_TYPE, c[5].sign_type);  // "（“" only minor signs
    EXPECT_EQ(4, c[1].ori_start_index);
    EXPECT_EQ(6, c[1].ori_end_index);
    EXPECT_EQ(4, c[1].predict_start_index);
    EXPECT_STREQ("a", c[1].p_trans_text);
    // ABC shrinks to one letter in the text for the CRF, so 银行 moves from 7 to 5 there. End
    // indexes include the last byte, hence 8.
    EXPECT_EQ(5, c[2].predict_start_index);
    EXPECT_EQ(8, c[2].predict_end_index);
    EXPECT_EQ(-1, c[7].ori_start_index);  // the sign without text of its own
    EXPECT_STREQ(".", c[7].p_trans_text);
    // The array is filled again below, so the copies it points to are released first.
    etts::crf_free_chunks(c.data(), n);
    std::string plain = gbk("中国");
    // Even a sentence without signs gives three chunks: the text, the added sign and the end.
    ASSERT_EQ(3, etts::crf_sword_analysis_sent(&plain[0], c.data(), 12, 1));
    EXPECT_EQ(4, c[1].predict_start_index);
    etts::crf_free_chunks(c.data(), 3);
    EXPECT_EQ(-1, etts::crf_sword_analysis_sent(&s[0], c.data(), 4, 1));
}

TEST_F(TaEngineTest, CrfRoadCutsTagsAndPutsEnglishBack) {
    load_engine(true);
    std::string s = gbk("中国人民银行工作人员");
    std::vector<pos_token_t> t = tokens(10);
    // The return value is the number of units, ten characters here, not of words. The four words
    // start at bytes 0, 4, 8 and 12, and the slot behind them is marked by length 0 and type 21.
    ASSERT_EQ(10, ta_.Tag_crf(s.c_str(), t.data(), 10));
    EXPECT_EQ(gbk("中国"), t[0].buffer);
    EXPECT_EQ(gbk("工作人员"), t[3].buffer);
    EXPECT_EQ(12u, t[3].offset);
    EXPECT_EQ(8u, t[3].length);
    EXPECT_EQ(0u, t[4].length);
    EXPECT_EQ(21u, t[4].type);
    EXPECT_EQ(-1, ta_.Tag_crf(s.c_str(), t.data(), 9));  // the unit count must match
    std::string e = gbk("中国ABC银行");
    char line[2048];
    ASSERT_EQ(0, ta_.crf_segword_control(e.c_str(), line, sizeof line, 1));
    std::vector<pos_token_t> u = tokens(7);
    // Two characters, three letters and two characters make seven units. The letters went through
    // the CRF as a single a and are put back as ABC.
    ASSERT_EQ(7, ta_.Tag_crf(e.c_str(), u.data(), 7));
    EXPECT_STREQ("ABC", u[1].buffer);
    EXPECT_EQ(gbk("银行"), u[2].buffer);
    // Mode 0 leaves the line as the CRF saw it, with the placeholder letter, the added full stop
    // and a newline.
    ASSERT_EQ(0, ta_.crf_segword_control(e.c_str(), line, sizeof line, 0));
    EXPECT_EQ(gbk("中国 a 银行 . \n"), line);
    std::string letters(300, 'a');
    std::vector<pos_token_t> w = tokens(300);
    EXPECT_EQ(-1, ta_.Tag_crf(letters.c_str(), w.data(), 300));  // a word of 256 bytes or more
    // Through the records, one reading per syllable.
    std::vector<Utterance_syllable> r = records("中国人民");
    ASSERT_TRUE(ta_.ProcessUtt(r.data(), static_cast<int>(r.size()), 0));
    EXPECT_STREQ("min2", r[4].zhuyin);
    EXPECT_EQ(1, r[2].pauseType);
}

TEST_F(TaEngineTest, CrfLabelsOverrideTheLattice) {
    load_engine(true, gbk("中"));
    std::string s = gbk("中国人民");
    std::vector<pos_token_t> t = tokens(4);
    // The lattice alone would give 中国. With 中 labelled a word of its own, 国 is left over and
    // becomes a word too, while 人民 stays whole.
    ASSERT_EQ(4, ta_.Tag_crf(s.c_str(), t.data(), 4));
    EXPECT_EQ(gbk("中"), t[0].buffer);
    EXPECT_EQ(gbk("国"), t[1].buffer);
    EXPECT_EQ(gbk("人民"), t[2].buffer);
}

TEST_F(TaEngineTest, RepairPasses) {
    load_engine(false);
    char out[TAEngine::kRepairOut];
    struct Case {
        const char* in;
        const char* want;
    } seg[] = {
        {"中3 好", "中 3 好 "},
        {"AB CD 好", "ABCD 好 "},
        {"中犇", "中 犇 "},
    };
    // 中3 and 中犇 have no entry and are split into their characters, while neighbouring ASCII pieces
    // are joined. The result puts a blank after each word, the last one included.
    for (const Case& c : seg) {
        ASSERT_EQ(0, ta_.ForceSeg(gbk(c.in).c_str(), out)) << c.in;
        EXPECT_EQ(gbk(c.want), out) << c.in;
    }
    // 银 and 行 are joined because 银行 is an entry; 银 and 好 stay apart. The blank in front is part of
    // the expected result and differs between the three cases.
    ASSERT_EQ(0, ta_.ForceUnite(gbk(" 银行 好 银 行 ").c_str(), out));
    EXPECT_EQ(gbk(" 银行 好 银行"), out);
    ASSERT_EQ(0, ta_.ForceUnite(gbk("银行 银 好").c_str(), out));
    EXPECT_EQ(gbk(" 银行 银 好"), out);
    ASSERT_EQ(0, ta_.ForceUnite(gbk("银 好").c_str(), out));
    EXPECT_EQ(gbk("银 好"), out);
    // The last argument is the offset in the longer term where the match may begin; from 2 only b
    // is left.
    EXPECT_TRUE(ta_.IsInTerm("ab", "xab", 1));
    EXPECT_FALSE(ta_.IsInTerm("ab", "xab", 2));
    // This line is one byte longer than the longest accepted.
    EXPECT_EQ(-1, ta_.ForceSeg(std::string(1024, 'a').c_str(), out));
}

}  // namespace
